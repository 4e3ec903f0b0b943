// OUTLGEN on node-information files written by the test tool p1kmake (through
// the codec's streaming writer, as the extractor writes them): the outline
// file against its golden dump, the name handling, and the fatal errors with
// the previous outline file left in place.
#include <gtest/gtest.h>

#include "tests/e2e/tools_test_util.h"

namespace {

using toolstest::file_text;
using toolstest::has;

void make_p1k(const e2e::TempDir& dir, const std::string& description, const std::string& out) {
  dir.write("description.txt", description);
  e2e::RunResult r = toolstest::run_test_tool("p1kmake", dir, {"description.txt", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

e2e::RunResult outlgen(const e2e::TempDir& dir, std::vector<std::string> args) {
  return toolstest::run_tool("outlgen", dir, std::move(args));
}

std::string p9kdump(const e2e::TempDir& dir, const std::string& file) {
  return toolstest::run_test_tool("p9kdump", dir, {file}).out;
}

}  // namespace

TEST(Outlgen, OutlineMatchesGolden) {
  e2e::TempDir dir;
  make_p1k(dir, file_text(e2e::data_path("tools/outline/chip.txt")), "CHIP.P1K");
  // The extractor passes the name in quotes; any extension is replaced.
  e2e::RunResult r = outlgen(dir, {"\"CHIP.xyz\""});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "Begin cell CHIP\nBegin cell INV\nDone" + std::string(57, ' ') + "\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"CHIP.P1K", "CHIP.P9K", "description.txt"}));
  std::string dump = p9kdump(dir, "CHIP.P9K");
  EXPECT_EQ(dump, file_text(e2e::data_path("tools/outline/chip.golden")));
  // What the golden shows: a cell without zones has -1 as its first zone;
  // two equal node pairs are written once; a polygon's chains and positions
  // end up contiguous although the .P1K file had them scattered.
  EXPECT_TRUE(has(dump, "cell 0 INV ranges 7 9 nodes 4 level 0 order 1 subs 0+0 zones -1+0 pairs 1+2\n"));
  EXPECT_TRUE(has(dump, "pairs at 1973 count 3\n"));
  EXPECT_TRUE(has(dump, "poly layer 2 node 3 [0 20 20 0] chains 1+2\n"));
  EXPECT_TRUE(has(dump, "chain 3+3\nchain 6+4\n"));
  EXPECT_TRUE(has(dump, "sub cell 0 at 100 200 orient 3 nodes 20 24 [100 400 300 200]\n"));
}

TEST(Outlgen, EmptyDesignAndDecimals) {
  e2e::TempDir dir;
  make_p1k(dir, "units 1\nsnap 3\ncell ONLY order=5\n", "one.p1k");
  ASSERT_EQ(outlgen(dir, {"one"}).exit_code, 0);
  std::string dump = p9kdump(dir, "one.P9K");
  EXPECT_TRUE(has(dump, "top 0 units 1 snap 3 decimals 1 half 1\n")) << dump;
  EXPECT_TRUE(has(dump, "cell 0 ONLY ranges 0 0 nodes 0 level 0 order 5 subs 0+0 zones -1+0 pairs 0+0\n")) << dump;
}

TEST(Outlgen, FatalErrors) {
  struct Case {
    const char* what;
    std::string description;
    std::string message;
  };
  std::vector<Case> cases = {
      {"wrong title", "title NODES\n", "Invalid header -- x.P1K is not a .P1K file\n"},
      {"box size", "badsize BOX_INSTANCE 50\n", "Size trap in pre_read_virtual_array(BOX_INSTANCE)  54!=50\n"},
      {"no chains", "cell C polys=0,1\npoly node=1 chains=0,0\n", "0 chain count trap in read_polygons()\n"},
      {"no positions", "cell C polys=0,1\npoly node=1 chains=0,1\nchain 0 0\n",
       "0 vertex count trap in read_polygons()\n"},
      {"range past the array", "cell C boxes=0,2\nbox node=1\n",
       "Invalid .P1K file x.P1K -- BOX_INSTANCE records out of range\n"},
      {"records used twice", "cell C boxes=0,1\ncell D boxes=0,1\nbox node=1\n",
       "Invalid .P1K file x.P1K -- its cells use more BOX_INSTANCE records than it holds\n"},
      {"placement of no cell", "cell C subs=0,1\nsub cell=7\n", "Invalid .P1K file x.P1K -- subcell of C places cell 7\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    make_p1k(dir, c.description, "x.P1K");
    dir.write("x.P9K", "the previous outline");
    e2e::RunResult r = outlgen(dir, {"x"});
    EXPECT_EQ(r.exit_code, 10) << c.what;
    EXPECT_TRUE(has(r.out, "******* Fatal Error *******\n" + c.message)) << c.what << "\n" << r.out;
    // The previous outline file stays; no temporary is left behind.
    EXPECT_EQ(dir.read("x.P9K"), "the previous outline") << c.what;
    EXPECT_EQ(dir.list().size(), 3u) << c.what;
  }
  e2e::TempDir dir;
  e2e::RunResult r = outlgen(dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "Bad arguement count\n");
  r = outlgen(dir, {"a", "b"});
  EXPECT_EQ(r.exit_code, 10);
  r = outlgen(dir, {"missing"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "******* Fatal Error *******\nCould not open file missing.P1K\n");
  dir.write("cut.P1K", std::string(500, '\0').replace(0, 21, "ZOV NODE INFORMATION "));
  r = outlgen(dir, {"cut"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "******* Fatal Error *******\nError reading file cut.P1K\n");
}
