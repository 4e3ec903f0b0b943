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

TEST(ProcessTest, StopInsideTheCloseUpEndsWithOne) {
  e2e::RunResult r = probe({"double"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "First trouble\n\nclose-up\nTrouble in the close-up");
}

TEST(ProcessTest, CommandTextComesFromTheArguments) {
  e2e::RunResult r = probe({"args", "a b", "c"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[ args \"a b\" c]\n");
}

}  // namespace
