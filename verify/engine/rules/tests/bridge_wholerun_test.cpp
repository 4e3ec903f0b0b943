// A bridge check in a design-rule deck, run by the checker on a design drawn
// by the editor: a box between two posts of the right size is a bridge, an
// L-shaped figure or a box that is too short is not, and each lands on its
// result layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace bridge_wholerun {

using e2e::inside;
using e2e::Outline;
using e2e::outlines_on;
const auto run_args = e2e::run_with_home;

std::string boxes(int layer, const std::vector<std::vector<int>>& rects) {
  std::string s = "USE LAYER " + std::to_string(layer) + "\n";
  for (const auto& r : rects)
    s += "ADD BOX AT (" + std::to_string(r[0]) + "," + std::to_string(r[1]) + ")(" + std::to_string(r[2]) + "," +
         std::to_string(r[3]) + ")\n";
  return s;
}

TEST(BridgeRun, BridgesAndNotBridgesOnTheirLayers) {
  e2e::TempDir dir;
  // Metal 2: a 20x2 bridge at y 0, an L at y 20, a 3x2 box at y 40; vias
  // flush with the ends of each.
  const std::string draw = boxes(10, {{0, 0, 20, 2}, {0, 40, 3, 42}}) +
                           "USE LAYER 10\nADD POLY AT (0,20)(20,20)(20,22)(2,22)(2,30)(0,30)\n" +
                           boxes(9, {{0, 0, 2, 2}, {18, 0, 20, 2}, {0, 20, 2, 22}, {18, 20, 20, 22},
                                     {0, 40, 1, 42}, {2, 40, 3, 42}}) +
                           "DRC\n";
  dir.write("MAKE.CMD", draw);
  e2e::RunResult drawn = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.out;
  dir.write("RULES.rul",
            "INPUT LAYERS {\n 9 VIA\n 10 METAL2\n}\n"
            "OUTPUT ERROR LAYER 66 BRIDGE_ERR\nOUTPUT LAYER 67 GOOD_BRIDGE\nALLSAFE\n"
            "BRIDGE { BRIDGE = METAL2, POSTS = VIA, WIDTH = 1:3, LENGTH = 5:30,\n"
            "         NOT_BRIDGE = BRIDGE_ERR, IS_BRIDGE = GOOD_BRIDGE }\n");
  e2e::RunResult compiled = run_args("gcrules", dir, {"RULES"});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  e2e::RunResult r = run_args("geochk", dir, {"RULES", "TOP", "OUT", "HOG=32", "LOGBADDEVICES=10"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  const std::vector<Outline> good = outlines_on(cmd, 67), bad = outlines_on(cmd, 66);
  EXPECT_TRUE(inside(good, 10, 1)) << cmd;
  EXPECT_FALSE(inside(good, 1, 25));
  EXPECT_FALSE(inside(good, 1.5, 41));
  EXPECT_FALSE(inside(bad, 10, 1));
  EXPECT_TRUE(inside(bad, 1, 25)) << cmd;
  EXPECT_TRUE(inside(bad, 1.5, 41));
  const std::string log = dir.read("OUT.DLO");
  EXPECT_NE(log.find("Bridge segment is not a box"), std::string::npos) << log;
  EXPECT_NE(log.find("Not a proper bridge shape."), std::string::npos) << log;
}

}  // namespace bridge_wholerun
}  // namespace
