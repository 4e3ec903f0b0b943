// GEOCHK started as a user and the editor start it: its command line, what a
// failed run leaves in the crash log DRCCRASH.LOG for the editor, and the
// exit codes (0 for a finished check, 10 for anything else).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"

namespace {

const auto run_args = e2e::run_with_home;

// A small rule file and a packed design written by the editor's DRC command.
void prepare(const e2e::TempDir& dir, const std::string& rules = "cmos_drc") {
  dir.copy_in(e2e::source_dir() + "/examples/rules/cmos_drc.rul", rules + ".rul");
  ASSERT_EQ(run_args("gcrules", dir, {rules}).exit_code, 0);
  dir.write("MAKE.CMD", "USE LAYER 8\nADD BOX AT 0 0 10 2\nDRC\n");
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH=ON", "EXIT=MAKE.CMD"};
  o.env["TAVO_HOME"] = e2e::bin_dir();
  e2e::RunResult r = e2e::run("tavo32", dir, o);
  ASSERT_TRUE(dir.exists("TOP.POK")) << r.out << r.err;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST(GeochkCrashLog, NoArgumentsLeaveTheMessagesAsCommentsAndCode10) {
  e2e::TempDir dir;
  e2e::RunResult r = run_args("geochk", dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("Command parameters missing."), std::string::npos) << r.out;
  const std::vector<std::string> log = lines_of(dir.read("DRCCRASH.LOG"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "GLOBAL #DRCCRASH.CODE=10");
  // Everything before the code line is a comment for the editor.
  bool saw_message = false, saw_banner = false;
  for (size_t k = 0; k + 1 < log.size(); ++k) {
    EXPECT_EQ(log[k].rfind("! ", 0), 0u) << log[k];
    saw_message |= log[k] == "! Command parameters missing.";
    saw_banner |= log[k].find("*****CRASH*****") != std::string::npos;
  }
  EXPECT_TRUE(saw_message && saw_banner) << dir.read("DRCCRASH.LOG");
  EXPECT_FALSE(dir.exists("$DRCTEMP.TXT"));
}

TEST(GeochkCrashLog, AMissingRulesFileIsACommandLineError) {
  e2e::TempDir dir;
  dir.write("TOP.POK", "");
  e2e::RunResult r = run_args("geochk", dir, {"NONE", "TOP", "OUT"});
  EXPECT_EQ(r.exit_code, 10);
  const std::string log = dir.read("DRCCRASH.LOG");
  EXPECT_NE(log.find("GLOBAL #DRCCRASH.CODE=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("COMMAND LINE ERROR"), std::string::npos) << log;
}

// A rule source edited after compiling is refused (no screen to ask on); the
// crash log names the source and the recompile line, quoted so that a name
// with blanks or quotes stays one argument, and the run exits with 10.
TEST(GeochkCrashLog, ARuleSourceEditedLaterGivesTheRecompileLine) {
  for (const std::string rules : {"cmos_drc", "o'brien drc"}) {
    e2e::TempDir dir;
    prepare(dir, rules);
    dir.write(rules + ".rul", dir.read(rules + ".rul") + "! edited\n");
    e2e::RunResult r = run_args("geochk", dir, {rules, "TOP", "OUT", "NOSCREEN"});
    EXPECT_EQ(r.exit_code, 10) << rules;
    const std::string log = dir.read("DRCCRASH.LOG");
    const std::string source = dir.path() + "/" + rules;
    EXPECT_NE(log.find("GLOBAL #DRCCRASH.CODE=3\n"), std::string::npos) << log;
    const char q = rules.find('\'') == std::string::npos ? '\'' : '~';
    EXPECT_NE(log.find(std::string("GLOBAL #DRCCRASH.RULES=") + q + "\"" + source + "\"" + q + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("GLOBAL #DRCCRASH.RULES.COMPILE=") + q + "GCRULES \"" + source + ".rul\"  BB_FILE=\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GLOBAL #DRCCRASH.LOG.FILE="), std::string::npos);
    // Canceled before the run began: the command file ends without result
    // variables after its trailer, apart from the crash message.
    const std::string cmd = dir.read("OUT.CMD");
    EXPECT_EQ(cmd.find(".FAILED=1"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find(".LOG.ERROR.COUNT"), std::string::npos) << cmd;
    EXPECT_NE(cmd.find("GLOBAL #DRCCRASH.MESSAGE = "), std::string::npos) << cmd;
  }
}

TEST(GeochkCommandLine, CheckerKeywordsAreReadOrRefusedWithTheirMessages) {
  e2e::TempDir dir;
  prepare(dir);
  std::vector<std::string> hundred_and_one = {"DO=("};
  for (int k = 1; k <= 101; ++k) hundred_and_one.push_back(std::to_string(k));
  hundred_and_one.push_back(")");
  struct Case {
    std::vector<std::string> items;
    const char* refusal;  // nullptr: accepted by the command line
  };
  const Case cases[] = {
      {{"DO=5", "7", "9", "SLOWPASS"}, nullptr},
      {{"DO=(5", "-7)"}, "Rules sets and rule numbers must all be preceded by \"-\" (to exclude)"},
      {{"DO=(A", "B)"}, nullptr},
      // A list in one argument, as the editor's DRC command passes it.
      {{"DO=(A B)"}, nullptr},
      {{"DO=(5 -7)"}, "Rules sets and rule numbers must all be preceded by \"-\" (to exclude)"},
      {{"LAYERS=(1,1001,255)"}, nullptr},
      {{"DO=SETA"}, "Integer rule number expected."},
      {{"DO=(A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K)"}, "More than 10 rule sets selected"},
      {hundred_and_one, "More than 100 rules selected"},
      {{"HIERARCHICAL=X", "QUICKPASS"}, "You cannot use  the QUICK option with hieratchical output."},
      {{"QUICKPASS", "HIERARCHICAL=X"}, "You cannot use hierarchical output with the QUICK option."},
      {{"HIERARCHICAL=ABCDEFGHIJ"}, "Suffix must be no more than 9 characters."},
      {{"LAYERS=(1", "1001", "255)"}, nullptr},
      {{"LAYERS=(0)"}, "Illegal layer number."},
      {{"LAYERS=(256)"}, "Illegal layer number."},
      {{"LAYERS=(1", "2", "3", "4", "5", "6", "7", "8", "9", "10)"}, "More than 9 dummy arguments"},
      {{"BORDER(21)=1"}, "Value may be entered for passes 1-20 only."},
      {{"SECONDCELL=NOPE"}, "TAVO cell file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cmos_drc", "TOP", "OUT"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    e2e::RunResult r = run_args("geochk", dir, args);
    std::string said = r.out + dir.read("OUT.DLO");
    const std::string items = c.items.front();
    if (c.refusal) {
      EXPECT_EQ(r.exit_code, 10) << items;
      EXPECT_NE(said.find(c.refusal), std::string::npos) << items << "\n" << said;
      EXPECT_NE(dir.read("DRCCRASH.LOG").find("GLOBAL #DRCCRASH.CODE="), std::string::npos);
    } else {
      // Past the command line: the output command file was opened.
      EXPECT_NE(said.find("TAVO output to"), std::string::npos) << items << "\n" << said;
    }
  }
}

}  // namespace

namespace {

// A rule file's dummy arguments take the editor layers of LAYERS=; an
// argument on a layer another input layer already reads is refused.
TEST(GeochkCommandLine, DummyArgumentsAreBoundToTheLayersGiven) {
  e2e::TempDir dir;
  dir.write("ARGS.rul",
            "INPUT LAYERS {\n  8 METAL1\n  %1 EXTRA\n}\n"
            "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\nALLSAFE\n"
            "WIDTH_ERRORS = MIN_WIDTH(EXTRA, 0.5)\n");
  ASSERT_EQ(run_args("gcrules", dir, {"ARGS"}).exit_code, 0);
  dir.write("MAKE.CMD", "USE LAYER 12\nADD BOX AT 0 0 10 0.3\nDRC\n");
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."};
  o.env["TAVO_HOME"] = e2e::bin_dir();
  e2e::run("tavo32", dir, o);
  ASSERT_TRUE(dir.exists("TOP.POK"));
  e2e::RunResult r = run_args("geochk", dir, {"ARGS", "TOP", "OUT", "LAYERS=(8)"});
  const std::string said = r.out + dir.read("OUT.DLO");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(said.find("You set dummy argument %1 (layer EXTRA) as input from TAVO layer 8."), std::string::npos) << said;
  EXPECT_NE(said.find("Layer 8 is already input to layer METAL1."), std::string::npos) << said;
  EXPECT_NE(said.find("Run canceled."), std::string::npos);
  r = run_args("geochk", dir, {"ARGS", "TOP", "OUT", "LAYERS=(12)"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(dir.read("OUT.CMD").find("LAYER=61 TAG="), std::string::npos) << "the narrow box on layer 12 is checked";
}

}  // namespace

namespace {

// The three names are taken whole from the arguments: a cell name with '#'
// (gdsin makes ROW#1) and an output directory with a blank in it.  In a
// parameter file the name must be quoted, and the message says so.
TEST(GeochkCommandLine, NamesWithDelimitersAndBlanksAreTakenWhole) {
  e2e::TempDir dir;
  prepare(dir);
  dir.copy_in(dir.file("TOP.POK"), "ROW#1.POK");
  std::filesystem::create_directory(dir.file("out dir"));
  e2e::RunResult r = run_args("geochk", dir, {"cmos_drc", "ROW#1", "out dir/OUT"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("out dir/OUT.CMD")) << r.out;
  EXPECT_TRUE(dir.exists("out dir/OUT.DLO")) << r.out;

  dir.write("ARGS.TXT", "cmos_drc ROW#1 OUT\n");
  r = run_args("geochk", dir, {"@ARGS.TXT"});
  EXPECT_EQ(r.exit_code, 10);
  // The message is word-wrapped on the console.
  EXPECT_NE(r.out.find("The name ends at \"#\": a name that holds one of the characters #=!()[]@"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("as in \"ROW#...\"."), std::string::npos) << r.out;
  dir.write("ARGS.TXT", "cmos_drc \"ROW#1\" OUT\n");
  r = run_args("geochk", dir, {"@ARGS.TXT"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
