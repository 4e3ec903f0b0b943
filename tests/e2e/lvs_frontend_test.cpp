// The comparer's front end run end to end: command line, option files, the
// control file and its errors, the four SPICE dialects read and flattened
// (golden dumps of the tables and of the flat netlist).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::run_lvs;

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void copy_data(const e2e::TempDir& dir, const char* const* names) {
  for (; *names; ++names) dir.copy_in(e2e::data_path(std::string("lvs/") + *names), *names);
}

const char* const kNetlists[] = {"cdl_top.cdl",   "cdl_cells.inc",   "pspice_top.cir",
                                 "hspice_top.sp", "spice_top.sp",    "sky130_cells.cdl",
                                 "sky130_top.cdl", nullptr};

TEST(LvsCommandLine, TooFewFieldsPrintsUsage) {
  e2e::TempDir dir;
  auto r = run_lvs(dir, {"ctl", "a.cdl"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "! TAVO: ZOV    version 1.15")) << r.out;
  EXPECT_EQ(r.err, "Command line error.\nFORMAT:lvs <control_file> <first_netlist> <second_netlist>\n");
  std::string log = dir.read("zov.log");
  EXPECT_EQ(log.rfind("% lvs ctl a.cdl", 0), 0u) << log;
  // Asked for, the usage is all there is to say.
  r = run_lvs(dir, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "FORMAT:lvs <control_file> <first_netlist> <second_netlist> [options] [@option_file]\n");
  EXPECT_EQ(r.err, "");
}

TEST(LvsCommandLine, LpeTakesItsOwnCommandLine) {
  e2e::TempDir dir;
  e2e::RunOptions o;
  o.args = {"ctl"};
  auto r = e2e::run("lpe", dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "! TAVO: DUZ    version 1.14")) << r.out;
  EXPECT_EQ(r.err, "Command line error.\nFORMAT:lpe <control_file> <layout_netlist>\n");
  EXPECT_EQ(dir.read("duz.log").rfind("% lpe ctl", 0), 0u);
  o.args = {"ctl", "chip.lay"};
  r = e2e::run("lpe", dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.err, "<<ctl.zov>> cannot be opened for reading.")) << r.err;
}

TEST(LvsCommandLine, OptionFilesAndEnvironment) {
  e2e::TempDir dir;
  copy_data(dir, kNetlists);
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  // Names and options from a nested option file; comment lines are skipped.
  dir.write("args.opt", "* the files\nrun.zov cdl_top.cdl\n@more.opt\n");
  dir.write("more.opt", "cdl_top.cdl\n-f2 cdl\n-z 3\n");
  auto r = run_lvs(dir, {"@args.opt"}, {{"ZOV$LOG", "my.log"}});
  EXPECT_TRUE(contains(r.out, "FILENAME:cdl_top.cdl")) << r.out << r.err;
  EXPECT_TRUE(dir.exists("my.log"));
  EXPECT_FALSE(dir.exists("zov.log"));
  EXPECT_TRUE(contains(dir.read("my.log"), "% lvs run.zov cdl_top.cdl cdl_top.cdl -f2 cdl -z 3"));
  // A line of an option file that begins with a digit is refused.
  dir.write("bad.opt", "run.zov\n7up\n");
  r = run_lvs(dir, {"@bad.opt"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "Unknown command line option.")) << r.out;
  EXPECT_TRUE(contains(r.err, "There are 0 warning(s) and 1 error(s).")) << r.err;
}

TEST(LvsCommandLine, InputPathAndSlashOptions) {
  e2e::TempDir dir;
  copy_data(dir, kNetlists);
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .write(dir, "run.zov");
  // INP$PATH (with a trailing '/') is put in front of every input name.
  e2e::TempDir elsewhere;
  auto r = run_lvs(elsewhere, {"run", "cdl_top.cdl", "cdl_top.cdl", "/z", "3"},
                     {{"INP$PATH", dir.path() + "/"}});
  EXPECT_TRUE(contains(r.out, "FILENAME:cdl_top.cdl")) << r.out << r.err;
  // An absolute path never becomes an option.
  r = run_lvs(dir, {"run", "cdl_top.cdl", "cdl_top.cdl", dir.file("cdl_top.cdl")});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.err, "Unknown command line option.")) << r.err;
  // -t names the top subckt; a wrong one is reported with the option.
  r = run_lvs(dir, {"run", "cdl_top.cdl", "cdl_top.cdl", "-t", "NOPE"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.err, "Wrong TOPLEVEL subckt. Check -t option in command line.\nError token is  -t<<NOPE>>."))
      << r.err;
  r = run_lvs(dir, {"run", "cdl_top.cdl", "cdl_top.cdl", "-c", "XYZ"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.err, "Wrong comparison type. Check -c option in command line.\nError token is  -c<<XYZ>>."))
      << r.err;
  r = run_lvs(dir, {"run", "cdl_top.cdl", "cdl_top.cdl", "-d5"});
  EXPECT_TRUE(contains(r.err, "Not valid for <</d>> optional argument.")) << r.err;
  r = run_lvs(dir, {"run", "cdl_top.cdl", "cdl_top.cdl", "-o", "no/such/dir"});
  EXPECT_TRUE(contains(r.err, "Check -o option in command line.\nError token is  -o<<no/such/dir>>."))
      << r.err;
}

// An error in an option echoes the command line with the option, or the
// value at fault, marked, so that the user sees which one was refused.
TEST(LvsCommandLine, OptionErrorsMarkTheField) {
  e2e::TempDir dir;
  copy_data(dir, kNetlists);
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .write(dir, "run.zov");
  struct Case {
    std::vector<std::string> options;
    const char* message;
    const char* echo;
  };
  const Case cases[] = {
      {{"stray"}, "Unknown command line option.", "run cdl_top.cdl cdl_top.cdl <<stray>>"},
      {{"-z", "0", "-x", "foo"}, "Unknown command line option.", "cdl_top.cdl -z 0 <<-x>> foo"},
      {{"-d", "5"}, "Not valid for <</d>> optional argument.", "cdl_top.cdl -d <<5>>"},
      {{"-eMAYBE"}, "Expected either <<YES>> or <<NO>>.", "cdl_top.cdl <<-eMAYBE>>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "cdl_top.cdl", "cdl_top.cdl"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = run_lvs(dir, args);
    EXPECT_EQ(r.exit_code, 10) << c.echo;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(contains(r.out, c.echo)) << r.out;
  }
}

// An argument is one field whole: names with blanks, commas or '=' in them
// (a directory "my dir") are taken as given, for lvs and lpe alike, while
// the lines of an option file are still split into fields.
TEST(LvsCommandLine, ArgumentsWithBlanksAreOneField) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("lvs/cdl_top.cdl"), "my dir/a,b=c.cdl");
  dir.copy_in(e2e::data_path("lvs/cdl_cells.inc"), "cdl_cells.inc");
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .write(dir, "my dir/run.zov");
  dir.write("out dir/keep", "");
  auto r = run_lvs(dir, {"my dir/run", "my dir/a,b=c.cdl", "my dir/a,b=c.cdl", "-o", "out dir"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("out dir/results.rep")) << r.out << r.err;
  r = run_lvs(dir, {"my dir/run", "my dir/a,b=c.cdl", "my dir/a,b=c.cdl", "-oout dir/"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  dir.write("args.opt", "-f2 cdl -z 0\n");
  r = run_lvs(dir, {"my dir/run", "my dir/a,b=c.cdl", "my dir/a,b=c.cdl", "@args.opt", "-o", "out dir"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  e2e::RunOptions o;
  o.args = {"my dir/run", "my dir/no such.lay"};
  r = e2e::run("lpe", dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.err, "<<my dir/no such.lay>> cannot be opened for reading.")) << r.out << r.err;
}

TEST(LvsControlFile, CommentsCaseAndErrors) {
  e2e::TempDir dir;
  copy_data(dir, kNetlists);
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "cdl").set("SECOND_SCHEMATIC_FILE_FORMAT", "Cdl");
  // Every keyword line preceded by comments and blank lines, some in lower
  // case, with '=' and ',' between keyword and value.
  std::string text;
  std::istringstream lines(c.text());
  std::string line;
  int i = 0;
  while (std::getline(lines, line)) {
    text += "* comment\n\n# another\n";
    if (++i % 3 == 0) {
      for (char& ch : line) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      size_t sp = line.find(' ');
      line = line.substr(0, sp) + " = " + line.substr(sp + 1);
    } else if (i % 3 == 1) {
      line[line.find(' ')] = ',';
    }
    text += line + "\n";
  }
  text += "EXTRA_LINE YES\n";
  dir.write("commented.zov", text);
  auto r = run_lvs(dir, {"commented", "cdl_top.cdl", "cdl_top.cdl", "-z", "3"});
  EXPECT_TRUE(contains(r.out, "FILENAME:cdl_top.cdl")) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "ERROR #")) << r.out;

  // One missing line: every later line names the keyword expected there,
  // until the 15-error stop.
  std::string missing;
  std::istringstream all(c.text());
  for (size_t k = 0; std::getline(all, line); ++k)
    if (k != 9) missing += line + "\n";
  dir.write("missing.zov", missing);
  r = run_lvs(dir, {"missing", "cdl_top.cdl", "cdl_top.cdl"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "ERROR #1 : Expected <<FORCE_ALL_LAYOUT_LABELS_TO_UPPER_CASE>>")) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR #15 : ")) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR #16")) << r.out;
  EXPECT_TRUE(contains(r.err, "Too many errors. ZOV run cancelled.")) << r.err;

  // Wrong values of each kind.
  ControlFile bad;
  bad.set("SCHEMATIC_FILE_FORMAT", "CDL")
      .set("USE_LOCAL_MATCHING", "MAYBE")
      .set("SPECIAL_CHARACTER_FOR_VIRTUAL_CONNECTIONS", "ab")
      .set("NUMBER_OF_PINS_FOR_BIPOLAR", "5")
      .set("NUMBER_OF_PINS_FOR_DIODE", "4")
      .set("SCALE_CHARACTER_FOR_RESISTORS", "kk")
      .set("SET_NO_PROGRESS_LIMIT", "1.2.3");
  bad.write(dir, "bad.zov");
  r = run_lvs(dir, {"bad", "cdl_top.cdl", "cdl_top.cdl"});
  EXPECT_EQ(r.exit_code, 10);
  for (const char* m : {"Expected reply is either <<YES>> or <<NO>>", "Expecting single character.",
                        "Expected reply is <<*>>, <<3>> or <<4>>",
                        "Expected reply is <<*>>, <<2>> or <<3>>", "Error evaluating numeric token."})
    EXPECT_TRUE(contains(r.out, m)) << m << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "USE_LOCAL_MATCHING")) << r.out;
  EXPECT_TRUE(contains(r.out, "<<MAYBE>>")) << r.out;
  EXPECT_TRUE(contains(r.err, "There are 0 warning(s) and 6 error(s).\nCannot run ZOV.")) << r.err;

  ControlFile wrong_type;
  wrong_type.set("TYPE_OF_COMPARISON", "XYZ").write(dir, "type.zov");
  r = run_lvs(dir, {"type.zov", "cdl_top.cdl", "cdl_top.cdl"});
  EXPECT_TRUE(contains(r.err, "FATAL ERROR :Wrong comparison type.")) << r.err;
}

TEST(LvsReaders, GoldenDumpsOfEachDialect) {
  struct Case {
    const char* file;
    const char* format;
    const char* top;
  } cases[] = {{"cdl_top.cdl", "CDL", "TOP"},       {"pspice_top.cir", "PSPICE", "TOP"},
               {"hspice_top.sp", "HSPICE", "TOP"},  {"spice_top.sp", "SPICE", "TOP"},
               {"sky130_top.cdl", "CDL", "AND2"}};
  for (const Case& c : cases) {
    e2e::TempDir dir;
    copy_data(dir, kNetlists);
    dir.copy_in(e2e::source_dir() + "/examples/lvs/sample.zov", "sample.zov");
    auto r = run_lvs(dir, {"sample", c.file, c.file, "-z", "3", "-f*", c.format, "-t*", c.top});
    std::string out = r.out.substr(0, r.out.find("Preprocessing first schematic netlist....\n"));
    // The pass limit line belongs to the matcher, not to the dumps.
    size_t max_pass = out.find("MAX_PASS=");
    if (max_pass != std::string::npos) out.erase(max_pass, out.find('\n', max_pass) + 1 - max_pass);
    out += "Preprocessing first schematic netlist....\n";
    std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
    std::string golden_path = e2e::data_path("lvs/golden/" + stem + ".dump");
    if (std::getenv("TAVO_UPDATE_GOLDEN")) std::ofstream(golden_path) << out;
    EXPECT_EQ(out, slurp(golden_path)) << c.file << "\n" << r.err;
  }
}

TEST(LvsReaders, ARepeatedNameIsFoundInALargeCircuit) {
  // The names already read are asked through a filter before the table: a
  // name repeated far apart, among thousands, is still found.
  e2e::TempDir dir;
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .write(dir, "run.zov");
  std::string text = "*.SCHMODEL N NMOS\n.SUBCKT TOP A B\n";
  for (int k = 0; k < 3000; ++k) text += "M" + std::to_string(k) + " A B A VSS N W=1U L=1U\n";
  for (int k = 0; k < 3000; ++k) text += "C" + std::to_string(k) + " A B 1P\n";
  text += "M1234 A B A VSS N W=1U L=1U\nC2999 A B 1P\nC0 B A 2P\n.ENDS\n";
  dir.write("big.cdl", text);
  auto r = run_lvs(dir, {"run", "big.cdl", "big.cdl"});
  EXPECT_EQ(r.exit_code, 10);
  for (int line : {6003, 6004, 6005})
    EXPECT_TRUE(contains(r.out, "LINE :" + std::to_string(line) + " IN FILE :big.cdl\nERROR #" +
                                    std::to_string(line - 6002) + " : Multiple instances."))
        << line << r.out;
}

TEST(LvsReaders, LineErrorsAreCountedAndStopTheRun) {
  e2e::TempDir dir;
  ControlFile().set("SCHEMATIC_FILE_FORMAT", "SPICE").set("SECOND_SCHEMATIC_FILE_FORMAT", "SPICE")
      .write(dir, "run.zov");
  dir.write("bad.sp",
            "*.SCHMODEL N NMOS\n.SUBCKT TOP A\nM1 A A A A N\nM1 A A A A N\nM2 A A A A NOPE\n"
            "M3 A A A A N L=1.2.3\n*.SCHMODEL CX CAP C_AREA 1E-3\n.ENDS\n");
  auto r = run_lvs(dir, {"run", "bad.sp", "bad.sp"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "LINE :4 IN FILE :bad.sp\nERROR #1 : Multiple instances.")) << r.out;
  EXPECT_TRUE(contains(r.out, "Model referenced but not defined")) << r.out;
  EXPECT_TRUE(contains(r.out, "Error evaluating numeric token.")) << r.out;
  EXPECT_TRUE(contains(r.out, "C_PERIMETER value should be given.")) << r.out;
  EXPECT_TRUE(contains(r.err, "There are 0 warning(s) and 4 error(s).\nCannot run ZOV.")) << r.err;

  // A line too long to read is named by its own number, the first as well
  // as one after a comment.
  for (int line : {1, 3}) {
    std::string text = line == 1 ? "" : "* a comment\n*.SCHMODEL N NMOS\n";
    dir.write("long.sp", text + "*" + std::string(5000, 'x') + "\n.SUBCKT TOP A\n.ENDS\n");
    r = run_lvs(dir, {"run", "long.sp", "long.sp"});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_TRUE(contains(r.out + r.err, "LINE :" + std::to_string(line) + " IN FILE :long.sp\n")) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Line length is more than 4096 bytes.")) << r.err;
  }

  // Element lines outside a subckt and unbalanced .SUBCKT are fatal.
  dir.write("outside.sp", "*.SCHMODEL N NMOS\nM1 A B C D N\n");
  r = run_lvs(dir, {"run", "outside.sp", "outside.sp"});
  EXPECT_TRUE(contains(r.err, "FATAL ERROR :MOSFET was not declared within SUBCKT")) << r.err;
  dir.write("open.sp", ".SUBCKT TOP A\nR1 A B 1\n");
  r = run_lvs(dir, {"run", "open.sp", "open.sp"});
  EXPECT_TRUE(contains(r.err, "Unexpected .END before .ENDS")) << r.err;
  dir.write("undef.sp", ".SUBCKT TOP A\nX1 A CELL\n.ENDS\n");
  r = run_lvs(dir, {"run", "undef.sp", "undef.sp"});
  EXPECT_TRUE(contains(r.err, "Subckt <<CELL>> was refered at line# 2, but never defined.")) << r.err;
  dir.write("loop.sp", ".SUBCKT TOP A\nX1 A LOOP\n.ENDS\n.SUBCKT LOOP B\nX2 B TOP\n.ENDS\n");
  r = run_lvs(dir, {"run", "loop.sp", "loop.sp"});
  EXPECT_TRUE(contains(r.err, "Nested Subckts\n<<X2>> in subckt <<LOOP>> calls subckt <<TOP>>")) << r.err;
}

}  // namespace
