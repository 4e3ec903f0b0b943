// The two programs run in this process: the command line, and one case of each
// class of error, which stops with its message and exit code 10 and leaves no
// output in place of the old one.
#include <sys/stat.h>

#include "rulecomp/tests/golden.h"
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace programs_test {

using rc_test::has_temporaries;

class Programs : public ::testing::Test {
 protected:
  void TearDown() override { rulecomp::reset_rule_compiler(); }
  e2e::RunResult run(platform::ProgramEntry entry, const char* name, std::vector<std::string> args) {
    rulecomp::reset_rule_compiler();
    runtime::set_console_writer(nullptr, nullptr);
    e2e::RunOptions o;
    o.args = std::move(args);
    return e2e::run_in_process(entry, name, dir_, o);
  }
  e2e::RunResult gcrules(std::vector<std::string> args) { return run(rulecomp::gcrules_main, "gcrules", std::move(args)); }
  e2e::TempDir dir_;
};

TEST_F(Programs, CommandLine) {
  dir_.copy_in(e2e::data_path("rulecomp/design.rul"), "DESIGN.RUL");
  ::mkdir(dir_.file("bb").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;     // in what was printed
    const char* written;  // a file the run writes, or ""
  };
  const Case cases[] = {
      {{}, 10, "Command parameters missing.", ""},
      {{"NOWHERE"}, 10, "NOWHERE.RUL does not exist.", ""},
      {{"DESIGN", "HOG=0"}, 10, "Memory value (in Meg) expected.", ""},
      {{"DESIGN", "HOG=-5"}, 10, "Memory value (in Meg) expected.", ""},
      {{"DESIGN", "HOG=abc"}, 10, "Memory value (in Meg) expected.", ""},
      {{"DESIGN", "USE=0"}, 10, "Memory value (in Kbytes) expected.", ""},
      {{"DESIGN", "USE=2048"}, 0, "Done.", "DESIGN.BB"},
      {{"DESIGN", "BBFILE=X.RLO"}, 10, "The extention .RLO is reserved for the log file", ""},
      {{"DESIGN", "BBFILE=*"}, 0, "Done.", "DESIGN.BB"},
      {{"DESIGN", "BBFILE=bb/"}, 0, "Done.", "bb/DESIGN.BB"},
      {{"DESIGN", "BBFILE=nodir/"}, 10, "Directory does not exist.", ""},
      {{"DESIGN", "BBFILE=bb"}, 10, "You specified an output file name which is the same as an existing directory.",
       ""},
      {{"DESIGN", "BBFILE=named"}, 0, "Done.", "named.BB"},
      {{"DESIGN", "PAUSE=CR"}, 0, "Done.", "DESIGN.BB"},
      {{"DESIGN", "PAUSE=X"}, 10, "Invalid value for PAUSE", ""},
      {{"DESIGN", "PAUSE"}, 10, "= expected next.", ""},
      {{"DESIGN", "COLOUR"}, 10, "Unknown command line key word.", ""},
      {{"DESIGN", "FLUSH", "SCRATCHDIRECTORY=bb", "NOVIRTUALMEMEORY"}, 0, "Done.", "DESIGN.BB"},
  };
  for (const Case& c : cases) {
    for (const char* f : {"DESIGN.BB", "bb/DESIGN.BB", "named.BB"}) platform::remove_file(dir_.file(f));
    e2e::RunResult r = gcrules(c.args);
    std::string shown = c.args.empty() ? std::string("(none)") : c.args.back();
    EXPECT_EQ(r.exit_code, c.code) << shown << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << shown << "\n" << r.out;
    if (*c.written) {
      EXPECT_TRUE(dir_.exists(c.written)) << shown;
    }
    if (c.code != 0) {
      EXPECT_FALSE(dir_.exists("DESIGN.BB")) << shown;
    }
  }
  e2e::RunResult r = gcrules({"DESIGN", "USE=2048"});
  EXPECT_NE(dir_.read("DESIGN.RLO").find("Total free memory at start=2,097,152"), std::string::npos);
  EXPECT_NE(dir_.read("DESIGN.RLO").find("Command line was:\n DESIGN USE=2048\n"), std::string::npos);
  EXPECT_FALSE(has_temporaries(dir_));
  // RULESZARN names its output with LLFILE=.
  dir_.copy_in(e2e::data_path("rulecomp/extract.rul"), "EXTRACT.RUL");
  r = run(rulecomp::ruleszarn_main, "ruleszarn", {"EXTRACT", "LLFILE=bb/cmos"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir_.exists("bb/cmos.LL"));
  EXPECT_FALSE(dir_.exists("EXTRACT.LL"));
  r = run(rulecomp::ruleszarn_main, "ruleszarn", {"EXTRACT", "BBFILE=x"});
  EXPECT_NE(r.out.find("Unknown command line key word."), std::string::npos) << r.out;
}

TEST_F(Programs, EveryClassOfErrorStopsAndKeepsTheOldOutput) {
  dir_.copy_in(e2e::data_path("rulecomp/design.rul"), "GOOD.RUL");
  ASSERT_EQ(gcrules({"GOOD"}).exit_code, 0);
  const std::string good_bb = dir_.read("GOOD.BB"), good_tag = dir_.read("GOOD.TAG");
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      // A word the statement does not take, marked in its line.
      {"INPUT LAYER 1 A\nSCRATCH LAYER S\nS = A AND A\n", "S = A AND <A>"},
      // The order of statements.
      {"INPUT LAYER 1 A\nINPUT LAYER 2 B\nSTAMP A BY B MULTI = 0\nCONNECT A\n", "CONNECT rule in wrong place."},
      // The layer state.
      {"INPUT LAYER 1 A\nSCRATCH LAYER S\nS = S\n", "Layer was never generated."},
      // A missing included file.
      {"INCLUDE MISSING\n", "File does not exist."},
      // The rule review: no choice for dangerous operations.
      {"INPUT LAYER 1 A\nOUTPUT LAYER 9 R\nR = A\n", "Run canceled."},
      // The whole-file settings.
      {"INPUT LAYER 1 A\nALLSAFE\nPANELX 10\n", "You specified only the X panel dimension."},
      // A source that ends inside a statement.
      {"INPUT LAYER 1 A\nOUTPUT LAYER 9 R\nR = MIN_FILL { A, 0.5,\n", "Unexpected end of file"},
      // A source of comments only.
      {"! nothing\n", "is empty."},
  };
  for (const Case& c : cases) {
    dir_.write("GOOD.RUL", c.source);
    e2e::RunResult r = gcrules({"GOOD"});
    EXPECT_EQ(r.exit_code, 10) << c.source << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.source << r.out;
    EXPECT_NE(dir_.read("GOOD.RLO").find(c.message), std::string::npos) << c.source;
    EXPECT_EQ(dir_.read("GOOD.BB"), good_bb) << c.source;
    EXPECT_EQ(dir_.read("GOOD.TAG"), good_tag) << c.source;
    EXPECT_FALSE(has_temporaries(dir_)) << c.source;
  }
}

}  // namespace programs_test
}  // namespace
