// GCRULES and RULESZARN as a user runs them: the files a compilation writes,
// the compiled files compared field by field with checked-in dumps, the
// command line, and one case of each class of error, which stops with its
// message and exit code 10 and leaves no output in place of the old one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "rulecomp/tests/golden.h"
#include "tests/e2e/harness.h"

namespace {

using rc_test::expect_golden;
using rc_test::has_temporaries;

// The argument list is taken by value and moved into the options, so a test can pass a braced list
// directly.
e2e::RunResult run(const char* program, const e2e::TempDir& dir, std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  return e2e::run(program, dir, o);
}

// A failing ruledump is recorded with EXPECT, because ASSERT needs a function that returns void;
// whatever text was printed still goes back to the caller for comparison.
std::string dump(const e2e::TempDir& dir, const std::string& file) {
  e2e::RunOptions o;
  o.args = {"--stable", file};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/ruledump", dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.out;
}

// The string from must not be empty, since an empty match is found at each position and the loop
// would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the search string
  // is not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(RuleCompilers, DesignRulesCompile) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/design.rul"), "DESIGN.RUL");
  e2e::RunResult r = run("gcrules", dir, {"DESIGN"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Done."), std::string::npos);
  // Comparing the whole listing catches a stray extra file as well as a missing output.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"DESIGN.BB", "DESIGN.RLO", "DESIGN.RUL", "DESIGN.TAG"}));
  expect_golden(dump(dir, "DESIGN.BB"), "design.dump");
  // The tag file without its first two lines, which name the rules file.
  std::string tag = dir.read("DESIGN.TAG");
  // rfind with position 0 can match just at the start of the text, so this is a prefix test; it
  // stops before the creation time, which changes from run to run.
  EXPECT_EQ(tag.rfind("!Rule file " + dir.path() + "/DESIGN.RUL, created ", 0), 0u) << tag;
  EXPECT_NE(tag.find("GLOBAL #DRC.RULES=\"" + dir.path() + "/DESIGN\"\n\n"), std::string::npos) << tag;
  // The first empty line ends the part that depends on the temporary directory and the time;
  // adding 2 steps over both newlines, so the golden text starts with the next line.
  expect_golden(tag.substr(tag.find("\n\n") + 2), "design.tag");
  std::string log = dir.read("DESIGN.RLO");
  EXPECT_NE(log.find("Command line was:"), std::string::npos);
  EXPECT_NE(log.find("13 actions, requiring 5 passes."), std::string::npos) << log;
  EXPECT_NE(log.find("Connected layers form one group."), std::string::npos);
  // A second run keeps the previous log.
  r = run("gcrules", dir, {"DESIGN"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("DESIGN.RL1"));
  EXPECT_FALSE(has_temporaries(dir));
}

TEST(RuleCompilers, ExtractionRulesCompile) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/extract.rul"), "EXTRACT.RUL");
  e2e::RunResult r = run("ruleszarn", dir, {"EXTRACT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"EXTRACT.LL", "EXTRACT.RLO", "EXTRACT.RUL"}));
  expect_golden(dump(dir, "EXTRACT.LL"), "extract.dump");
  std::string log = dir.read("EXTRACT.RLO");
  // Unlike the GCRULES log above, this log must not contain the command line.
  EXPECT_EQ(log.find("Command line was:"), std::string::npos);
  EXPECT_NE(log.find("3 device cells or subcircuit cells defined."), std::string::npos) << log;
  EXPECT_NE(log.find("2 disjoint nets."), std::string::npos);
  EXPECT_NE(log.find("1 comment prefixes."), std::string::npos);
  // LLFILE= names the output, as BBFILE= does for GCRULES.
  ::mkdir(dir.file("out").c_str(), 0755);
  r = run("ruleszarn", dir, {"EXTRACT", "LLFILE=out/cmos"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("out/cmos.LL"));
}

TEST(RuleCompilers, TheExampleRulesCompile) {
  e2e::TempDir dir;
  dir.copy_in(e2e::source_dir() + "/examples/rules/cmos_drc.rul", "cmos_drc.rul");
  dir.copy_in(e2e::source_dir() + "/examples/rules/cmos_ext.rul", "cmos_ext.rul");
  e2e::RunResult r = run("gcrules", dir, {"cmos_drc"});
  // EXPECT lets the RULESZARN half run even when this compilation fails.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("cmos_drc.BB"));
  EXPECT_TRUE(dir.exists("cmos_drc.TAG"));
  r = run("ruleszarn", dir, {"cmos_ext"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("cmos_ext.LL"));
  // By now r holds the RULESZARN run, so the search for warnings covers that output.
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

TEST(RuleCompilers, AFailedCompilationKeepsTheOldOutput) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/design.rul"), "GOOD.RUL");
  ASSERT_EQ(run("gcrules", dir, {"GOOD"}).exit_code, 0);
  // Both outputs are read before the source is overwritten, to have the old bytes for the
  // comparison after the failed run.
  const std::string good_bb = dir.read("GOOD.BB"), good_tag = dir.read("GOOD.TAG");
  // The third line combines layer A with itself, which the compiler refuses.
  dir.write("GOOD.RUL", "INPUT LAYER 1 A\nSCRATCH LAYER S\nS = A AND A\n");
  e2e::RunResult r = run("gcrules", dir, {"GOOD", "PAUSE=CRASH"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("S = A AND <A>"), std::string::npos) << r.out;
  // The log does change in a failed run: it receives the marked line, while the .BB and .TAG files
  // keep their old contents.
  EXPECT_NE(dir.read("GOOD.RLO").find("S = A AND <A>"), std::string::npos);
  EXPECT_EQ(dir.read("GOOD.BB"), good_bb);
  EXPECT_EQ(dir.read("GOOD.TAG"), good_tag);
  EXPECT_FALSE(has_temporaries(dir));
}

TEST(RuleCompilers, TwoCompilationsInOneDirectory) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/design.rul"), "ONE.RUL");
  dir.copy_in(e2e::data_path("rulecomp/design.rul"), "TWO.RUL");
  dir.copy_in(e2e::data_path("rulecomp/extract.rul"), "THREE.RUL");
  platform::SpawnOptions o;
  o.working_dir = dir.path();
  o.stdin_null = true;
  // The three processes share this output file and its text is not examined; exit codes and
  // written files decide the test.
  o.stdout_file = dir.scratch() + "/out";
  // Each program is started before the first wait, so that the compilations can overlap in the
  // directory.
  pid_t a = platform::start_program({e2e::bin_dir() + "/gcrules", "ONE"}, o);
  pid_t b = platform::start_program({e2e::bin_dir() + "/gcrules", "TWO"}, o);
  pid_t c = platform::start_program({e2e::bin_dir() + "/ruleszarn", "THREE"}, o);
  EXPECT_EQ(platform::wait_program(a), 0);
  EXPECT_EQ(platform::wait_program(b), 0);
  EXPECT_EQ(platform::wait_program(c), 0);
  // ONE and TWO are copies of the same source, so their dumps may differ just in the name; once
  // TWO is rewritten to ONE they must be equal.
  EXPECT_EQ(dump(dir, "ONE.BB"), replace_all(dump(dir, "TWO.BB"), "TWO", "ONE"));
  EXPECT_TRUE(dir.exists("THREE.LL"));
  EXPECT_FALSE(has_temporaries(dir));
}

}  // namespace
