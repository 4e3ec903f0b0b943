// The editor as a program, for what only shows in whole runs: the start-up
// line, questions that a batch run cannot ask, and journals replayed at the
// next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;

namespace {

e2e::RunOptions options(const e2e::TempDir& t, std::vector<std::string> args) {
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = t.path() + "/home";
  o.args = std::move(args);
  return o;
}

struct EditorSession : ::testing::Test {
  e2e::TempDir t;
  void SetUp() override { fs::create_directories(fs::path(t.path()) / "home" / "AUXIL"); }
};

// --help and a first argument that is no cell name give the usage text;
// neither starts a session.
TEST_F(EditorSession, HelpAndABadFirstArgumentGiveTheUsage) {
  struct Case {
    std::string arg;
    int code;
    bool on_stdout;
  };
  for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"--frobnicate", 10, false}}) {
    e2e::RunResult r = e2e::run("tavo32", t, options(t, {c.arg}));
    EXPECT_EQ(r.exit_code, c.code) << c.arg;
    const std::string& where = c.on_stdout ? r.out : r.err;
    EXPECT_NE(where.find("Usage: tavo32 CELL"), std::string::npos) << c.arg << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("Begin processing"), std::string::npos) << c.arg;
    EXPECT_FALSE(t.exists("-H.JOU"));
  }
}

// A start-up error when no one can press <Enter> (no terminal, or a batch
// run) does not ask for it; the run ends with code 10.
TEST_F(EditorSession, AStartupErrorDoesNotAskForEnterWhenNoOneCanPressIt) {
  for (std::vector<std::string> args : {std::vector<std::string>{"TOP", "DIV=abc"},
                                        std::vector<std::string>{"TOP", "BATCH=ON", "DIV=abc"}}) {
    e2e::RunResult r = e2e::run("tavo32", t, options(t, args));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_NE(r.out.find("Non-numeric character"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Type <Enter>"), std::string::npos) << r.out;
  }
}

// A batch run that meets a question ends with code 20, and says which
// question went unanswered.
TEST_F(EditorSession, ABatchRunShowsTheQuestionItCouldNotAsk) {
  t.write("ASK.CMD", "ADD BOX LAYER 1 AT 0 0 10 10\nQUIT\n");
  e2e::RunResult r = e2e::run("tavo32", t, options(t, {"TOP", "BATCH=ON", "EXIT=ASK.CMD"}));
  EXPECT_EQ(r.exit_code, 20) << r.out;
  EXPECT_NE(r.out.find("User input required"), std::string::npos) << r.out;
  std::string jou = t.read("TOP.JOU");
  EXPECT_NE(jou.find("User input required"), std::string::npos) << jou;
  // The question itself: QUIT with changes asks whether to throw them away.
  const std::string question = "! Question: QUIT?: All work on cell TOP will be lost! Do you really want to QUIT?\n";
  EXPECT_NE(r.out.find(question), std::string::npos) << r.out;
  EXPECT_NE(jou.find(question), std::string::npos) << jou;
  // A question asked while a command file runs that does not echo (here
  // the pre-exit command queue failing at EXIT) shows on the console too.
  fs::remove(t.file("TOP.JOU"));
  t.write("ASK.CMD", "GLOBAL #TAVO.EXIT.ROOT \"NOSUCHCMD\"\nEXIT\n");
  r = e2e::run("tavo32", t, options(t, {"TOP", "BATCH=ON", "EXIT=ASK.CMD"}));
  EXPECT_EQ(r.exit_code, 20) << r.out;
  const std::string exit_question =
      "! User input required while non-interactive mode set\n"
      "! Question: EXIT ANYWAY?: Error executing pre-exit command queue. Exit anyway?\n"
      "! Setting exit code=20\n";
  EXPECT_NE(r.out.find(exit_question), std::string::npos) << r.out;
  EXPECT_NE(t.read("TOP.JOU").find(exit_question), std::string::npos) << t.read("TOP.JOU");
}

// LOG OFF in a command file of a directory whose name holds a blank: the
// journal runs the file again at recovery, so its path must come quoted.
TEST_F(EditorSession, LogOffJournalsAPathWithABlankSoThatRecoveryFindsIt) {
  fs::create_directories(fs::path(t.path()) / "my designs");
  t.write("my designs/SUB.CMD", "LOG OFF\nGLOBAL #X=\"from sub\"\n");
  e2e::RunOptions o = options(t, {"my designs/TOP"});
  const std::string show = "$- [%X]\n";
  o.input = "@SUB\n" + show;
  e2e::RunResult first = e2e::run("tavo32", t, o);
  ASSERT_EQ(first.exit_code, 5) << first.out;
  EXPECT_NE(first.out.find("[from sub]"), std::string::npos) << first.out;
  std::string jou = t.read("my designs/TOP.JOU");
  EXPECT_NE(jou.find("@\"" + t.path() + "/my designs/SUB.CMD\" LOG=OFF"), std::string::npos) << jou;

  o.input = "Y\n" + show;
  e2e::RunResult second = e2e::run("tavo32", t, o);
  EXPECT_EQ(second.exit_code, 5) << second.out;
  EXPECT_EQ(second.out.find("error:"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("[from sub]"), std::string::npos) << second.out;
}

// ADD.x rebuilds a text described by ITEM on the text's own layer.
TEST_F(EditorSession, AddMacroRebuildsATextOnItsLayer) {
  e2e::RunOptions o = options(t, {"TOP"});
  o.input =
      "ADD TEXT \"hi\" LAYER 5 SIZE 2 AT 0 0\nSELECT LAYERS 5 COMPONENTS ALL\nITEM GLOBAL #T\nUNSELECT ALL\n"
      "$ [%ADD.T]\n%ADD.T\nSELECT LAYERS 5 COMPONENTS ALL\n$ on layer 5: %N.SELECT\n";
  e2e::RunResult r = e2e::run("tavo32", t, o);
  EXPECT_EQ(r.exit_code, 5) << r.out;
  EXPECT_NE(r.out.find("[ADD TEXT=\"HI\" LAYER=5 SIZE="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("on layer 5: 2\n"), std::string::npos) << r.out;
}

// TEMPLATE writes every setting as the command that sets it: a template
// run in a new session brings back the same settings, display ones included.
TEST_F(EditorSession, ATemplateRunInANewSessionRestoresTheSettings) {
  e2e::RunOptions o = options(t, {"ONE"});
  o.input =
      "AUTOPAN OFF\nARROW MODE PAN\nFILL OFF\nDISPLAY CELL_LABELS=OFF\nSNAP STEP=0.5\nUSE WIRE_TYPE=0\n"
      "GRID 2 OFF\nARRAY DRAW_MODE=FULL\nTEXT LOWER_CASE=ENABLED\nBLANK ROOT LAYERS 4:6\nPROTECT LAYERS 9\n"
      "TEMPLATE \"A\"\n";
  e2e::RunResult first = e2e::run("tavo32", t, o);
  ASSERT_EQ(first.exit_code, 5) << first.out;
  std::string a = t.read("A.CMD");
  for (const char* line : {"AUTOPAN OFF", "ARROW MODE=PAN", "FILL MIXED OFF", "WIRE_TYPE=0",
                           "CELL_LABELS=OFF", "STEP=(0.500,0.500)", "GRID 2  OFF", "DRAW_MODE=FULL",
                           "LOWER_CASE=ENABLED", "BLANK ROOT LAYER 4:6\n", "PROTECT LAYER 9\n"})
    EXPECT_NE(a.find(line), std::string::npos) << line << "\n" << a;
  o.args = {"TWO"};
  o.input = "@A\nTEMPLATE \"B\"\n";
  e2e::RunResult second = e2e::run("tavo32", t, o);
  ASSERT_EQ(second.exit_code, 5) << second.out;
  EXPECT_EQ(second.out.find("error:"), std::string::npos) << second.out;
  EXPECT_EQ(t.read("B.CMD"), a);
}

}  // namespace
