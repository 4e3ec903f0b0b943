// Many identical cells in rows, extracted from GDSII by zarn and compared by
// lvs with their schematic: rows of one kind are alike end to end, so colour
// refinement runs more than a hundred passes along them before anything can
// be paired, and only then does symmetry breaking tell the rows apart.  The
// comparison must go on through those passes, come out clean, and, with one
// wire cut, not clean with the cut net named.
#include <cstdlib>
#include <string>

#include "tests/e2e/zarn_flow.h"

namespace {

using namespace zarn_test;

// Six rows of a hundred cells: rows 0 and 3, 1 and 4, 2 and 5 are alike (the
// cells take turns, and a hundred is one more than a multiple of three).
constexpr int kRows = 6, kCols = 100;

// Generates, prepares and extracts; false when the case was skipped or failed.
bool extract(Flow& f, const Layout& l) {
  if (python3().empty()) return false;
  if (!f.generate(l)) return false;
  f.prepare();
  if (::testing::Test::HasFatalFailure()) return false;
  e2e::RunResult z = f.zarn({"NOSCREEN"});
  if (Flow::not_built(z)) return false;
  EXPECT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
  return z.exit_code == 0;
}

std::string count(int n) {
  std::string s = std::to_string(n);
  return ": " + s + std::string(15 - s.size(), ' ') + s;
}

TEST(LvsRows, LongIdenticalRowsCompareCleanHierarchicalAndFlat) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "hierarchical");
    Flow f;
    if (!extract(f, Layout{kRows, kCols, flat, ""})) {
      if (!::testing::Test::HasFailure()) GTEST_SKIP() << "the extractor is not built yet";
      return;
    }
    e2e::RunResult l = f.lvs();
    EXPECT_TRUE(clean(l, f.results)) << l.out << l.err << f.results;
    // Two transistors in an inverter, four in a NAND2 or NOR2: 2,000 in all.
    EXPECT_TRUE(contains(row(f.results, "NUMBER OF DEVICES BEFORE PREPROCESSING"), count(2000)))
        << f.results;
    // More than a hundred passes matched nothing before the rows were told
    // apart.
    EXPECT_TRUE(contains(l.out, "Pass #101")) << l.out;
  }
}

TEST(LvsRows, ACutWireInLongIdenticalRowsIsNamed) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  Flow f;
  // The wire from the first cell of row 0 into the second is cut: N0_0 falls
  // in two (its label, on both halves, also gives a label error).
  if (!extract(f, Layout{kRows, kCols, true, "open"})) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << "the extractor is not built yet";
    return;
  }
  e2e::RunResult l = f.lvs();
  EXPECT_EQ(l.exit_code, 1) << l.err;
  EXPECT_TRUE(contains(l.out, "ZOV IS NOT CLEAN")) << l.out;
  // The label on both halves names the open net and the two layout nets.
  size_t open = f.unmatched.find("**OPEN NETS**");
  ASSERT_NE(open, std::string::npos) << f.unmatched;
  EXPECT_NE(f.unmatched.find("\nN0_0 ", open), std::string::npos) << f.unmatched;
  // Every unmatched schematic object that has a name of its own (collapsed
  // stacks get numbers) is of row 0 or a rail.
  int named = 0;
  for (size_t at = 0; (at = f.unmatched.find("\nSCHEMATIC :", at)) != std::string::npos; ++at) {
    std::string name = f.unmatched.substr(at + 12, f.unmatched.find_first_of(" \n", at + 12) - at - 12);
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) continue;
    ++named;
    bool row0 = name.rfind("MX0_", 0) == 0 || name.rfind("N0_", 0) == 0 || name.rfind("B0_", 0) == 0 ||
                name == "IN0" || name == "OUT0" || name == "VDD" || name == "VSS";
    EXPECT_TRUE(row0) << name;
  }
  EXPECT_GT(named, 0) << f.unmatched;
  // The fault stays in its row: fewer than a row's transistors (about 333)
  // are left unmatched.
  std::string unmatched = row(f.results, "NUMBER OF DEVICES NOT MATCHED");
  EXPECT_FALSE(contains(unmatched, count(0))) << f.results;
  size_t colon = unmatched.find(':');
  ASSERT_NE(colon, std::string::npos) << f.results;
  EXPECT_LT(std::atoi(unmatched.c_str() + colon + 1), 300) << f.results;
}

}  // namespace
