// The fatal stop seen from outside: a real process ends with the close-up
// hook's exit code.
#include "support.h"

namespace {

e2e::RunResult probe(const std::vector<std::string>& args) {
  e2e::TempDir dir;
  e2e::RunOptions opts;
  opts.args = args;
  return e2e::run_path(e2e::test_bin_dir() + "/runtime_probe", dir, opts);
}

TEST(ProcessTest, FatalStopEndsWithTheCloseUpCode) {
  e2e::RunResult r = probe({"stop"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "Stopped at probe--1.\n\nclose-up\n");
  r = probe({"finish"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Done.\n\nclose-up\n");
}

// A stop inside the close-up ends the run as a failed one, whatever the
// close-up would have said.
TEST(ProcessTest, StopInsideTheCloseUpEndsWithTen) {
  e2e::RunResult r = probe({"double"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "First trouble\n\nclose-up\nTrouble in the close-up");
}

TEST(ProcessTest, CommandTextComesFromTheArguments) {
  e2e::RunResult r = probe({"args", "a b", "c"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[ args \"a b\" c]\n");
}

std::vector<std::string> scratch_left(const e2e::TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& n : dir.list())
    if (n.find("VIRTSCRA") != std::string::npos) out.push_back(n);
  return out;
}

TEST(ProcessTest, ScratchFilesGoAfterAFatalStopAndAfterControlC) {
  for (const char* mode : {"scratch-stop", "scratch-int"}) {
    e2e::TempDir dir;
    e2e::RunOptions opts;
    opts.args = {mode};
    e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/runtime_probe", dir, opts);
    EXPECT_NE(r.out.find("scratch "), std::string::npos) << mode;
    EXPECT_NE(r.out.find("$VIRTSCRA-"), std::string::npos) << mode;
    EXPECT_EQ(r.exit_code, std::string(mode) == "scratch-stop" ? 3 : 128 + 2) << mode;
    EXPECT_TRUE(scratch_left(dir).empty()) << mode;
  }
}

}  // namespace
