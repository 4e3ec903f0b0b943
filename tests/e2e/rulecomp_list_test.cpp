// The rulelist test tool on rule sources: the layer table and the action list
// that a source compiles to, compared with a checked-in listing; and a rule
// error that ends with the marked line and exit code 10.
#include <gtest/gtest.h>

#include "rulecomp/tests/golden.h"
#include "tests/e2e/harness.h"

namespace {

using rc_test::expect_golden;

e2e::RunResult rulelist(const e2e::TempDir& dir, std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  return e2e::run_path(e2e::test_bin_dir() + "/rulelist", dir, o);
}

TEST(RuleList, DesignStatementsCompileToTheirRecords) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/list_design.rul"), "LIST_DESIGN.RUL");
  e2e::RunResult r = rulelist(dir, {"LIST_DESIGN.RUL"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_golden(r.out, "list_design.out");
  r = rulelist(dir, {"-passes", "LIST_DESIGN.RUL"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_golden(r.out, "list_design_passes.out");
}

TEST(RuleList, AnErrorShowsTheLineAndStops) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("rulecomp/list_error.rul"), "BAD.RUL");
  e2e::RunResult r = rulelist(dir, {"bad.rul"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("line 3, column 11:\nS = A AND <A>\nYou cannot take the logical operation of a layer "
                       "with itself."),
            std::string::npos)
      << r.out;
}

}  // namespace
