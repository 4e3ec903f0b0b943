// The harness itself, run against a probe program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/program.h"
#include "tests/e2e/harness.h"

namespace {

// Checks both ways the harness runs a program. The subprocess tests steer the probe through PROBE_
// variables, while the in-process tests pass small entry functions that echo arguments,
// environment or input. Each test compares the captured results, and the in-process ones also
// check that this process gets its directory, variables or descriptors back.
std::string probe() { return e2e::test_bin_dir() + "/e2e_probe"; }

TEST(Harness, RunsProgramInFreshDirectoryWithNoInput) {
  e2e::TempDir t;
  e2e::RunOptions o;
  o.args = {"one", "two words"};
  // PROBE_VAR names the variable whose value the probe prints; the '$' in that name is one a shell
  // assignment would not accept.
  o.env = {{"PROBE_VAR", "TAVO$DEBUG"}, {"TAVO$DEBUG", "yes"}, {"PROBE_WRITE", "OUT.TXT"},
           {"PROBE_EXIT", "3"}};
  auto r = e2e::run_path(probe(), t, o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "arg[1]=one\narg[2]=two words\nTAVO$DEBUG=yes\nstdin=[]\n");
  EXPECT_EQ(r.err, "to stderr\n");
  EXPECT_EQ(t.read("OUT.TXT"), "written\n");
  EXPECT_EQ(t.list(), std::vector<std::string>{"OUT.TXT"});
}

TEST(Harness, InputSignalsAndACleanEnvironment) {
  e2e::TempDir t;
  e2e::RunOptions o;
  o.input = "line\n";
  o.env = {{"PROBE_VAR", "TAVO_HOME"}, {"PROBE_SIGNAL", "6"}};
  // Set in the parent only: with inherit_env false the child must still report it unset.
  setenv("TAVO_HOME", "/leaked", 1);
  auto r = e2e::run_path(probe(), t, o);
  unsetenv("TAVO_HOME");
  EXPECT_EQ(r.exit_code, 128 + 6);
  EXPECT_NE(r.out.find("TAVO_HOME=(unset)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stdin=[line\n]"), std::string::npos);
}

int entry(int argc, char** argv) {
  // The throw below may leave this line in stdout's buffer, so the capture has to include text not
  // yet flushed.
  std::printf("%d %s %s\n", argc, argv[1], getenv("IN_PROC"));
  std::fprintf(stderr, "err\n");
  throw platform::ProgramExit(10);
}

TEST(Harness, InProcessEntryGetsItsOwnDirectoryAndStreams) {
  e2e::TempDir t;
  e2e::RunOptions o;
  o.args = {"x"};
  o.env = {{"IN_PROC", "set"}};
  std::string cwd = std::filesystem::current_path();
  auto r = e2e::run_in_process(entry, "prog", t, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "2 x set\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(std::filesystem::current_path(), cwd);
  EXPECT_EQ(getenv("IN_PROC"), nullptr);
}

int first_line(int, char**) {
  char line[64] = "";
  // fgets may buffer input beyond the line it returns, and stdin's buffer outlives the run.
  if (std::fgets(line, sizeof line, stdin)) std::fputs(line, stdout);
  return 0;
}

TEST(Harness, InProcessRunReadsOnlyItsOwnInput) {
  // The first run leaves its second line unread; the next must not see it.
  e2e::TempDir t;
  e2e::RunOptions o;
  o.input = "one\nleft over\n";
  EXPECT_EQ(e2e::run_in_process(first_line, "prog", t, o).out, "one\n");
  o.input = "two\n";
  EXPECT_EQ(e2e::run_in_process(first_line, "prog", t, o).out, "two\n");
  o.input = std::nullopt;
  EXPECT_EQ(e2e::run_in_process(first_line, "prog", t, o).out, "");
}

int show_env(int, char**) {
  const char* a = getenv("IN_PROC_A");
  const char* b = getenv("IN_PROC_B");
  std::printf("%s %s\n", a ? a : "-", b ? b : "-");
  return 0;
}

TEST(Harness, InProcessRunGoesWithoutTheUnsetVariables) {
  // Unset for the run unless the run sets them, and put back afterwards.
  e2e::TempDir t;
  setenv("IN_PROC_A", "outer", 1);
  setenv("IN_PROC_B", "outer", 1);
  e2e::RunOptions o;
  o.unset_env = {"IN_PROC_A", "IN_PROC_B"};
  // IN_PROC_B is in both lists and env wins, hence "- given".
  o.env = {{"IN_PROC_B", "given"}};
  int before = e2e::open_descriptors();
  EXPECT_EQ(e2e::run_in_process(show_env, "prog", t, o).out, "- given\n");
  EXPECT_EQ(e2e::open_descriptors(), before);
  EXPECT_STREQ(getenv("IN_PROC_A"), "outer");
  EXPECT_STREQ(getenv("IN_PROC_B"), "outer");
  // The environment is shared by the whole process, so later tests would see these.
  unsetenv("IN_PROC_A");
  unsetenv("IN_PROC_B");
}

}  // namespace
