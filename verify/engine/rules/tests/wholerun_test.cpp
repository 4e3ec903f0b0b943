// Whole runs of the checker on a design drawn by the editor: each logic
// action of a rule file compiled by gcrules writes its result layer, and the
// result's region is the raster oracle's for right-angle, 45-degree and
// any-angle figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"
#include "verify/engine/geometry/tests/kit/figures.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace wholerun {

using e2e::inside;
using e2e::Outline;
using e2e::outlines_on;
const auto run_args = e2e::run_with_home;

using geokit::Ring;
using geokit::Rings;

double distance_to_outlines(const Rings& rings, double x, double y) {
  double best = 1e300;
  for (const Ring& r : rings)
    for (size_t i = 0; i < r.size(); ++i) {
      const double x0 = double(r[i].x), y0 = double(r[i].y);
      const double x1 = double(r[(i + 1) % r.size()].x), y1 = double(r[(i + 1) % r.size()].y);
      const double dx = x1 - x0, dy = y1 - y0, len = dx * dx + dy * dy;
      double t = len > 0 ? ((x - x0) * dx + (y - y0) * dy) / len : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(x - x0 - t * dx, y - y0 - t * dy));
    }
  return best;
}

std::vector<Outline> outlines_of(const Rings& rings) {
  std::vector<Outline> o;
  for (const Ring& r : rings) {
    Outline w;
    for (const auto& p : r) w.push_back({double(p.x), double(p.y)});
    o.push_back(w);
  }
  return o;
}

std::string editor_polygons(int layer, const Rings& rings) {
  std::string s = "USE LAYER " + std::to_string(layer) + "\n";
  for (const Ring& r : rings) {
    s += "ADD POLY AT ";
    for (const auto& p : r) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    s += "\n";
  }
  return s;
}

TEST(WholeRun, LogicResultsOfTheCheckerHaveTheOraclesRegion) {
  struct Op {
    const char* rule;
    std::function<bool(bool, bool)> f;
  };
  const Op ops[] = {
      {"R = A AND B", [](bool a, bool b) { return a && b; }},
      {"R = A OR B", [](bool a, bool b) { return a || b; }},
      {"R = A XOR B", [](bool a, bool b) { return a != b; }},
      {"R = A AND NOT B", [](bool a, bool b) { return a && !b; }},
  };
  const struct {
    const char* name;
    Ring (*make)(std::mt19937&);
  } kinds[] = {
      {"right-angle", [](std::mt19937& g) { return geokit::random_manhattan(g, 30); }},
      {"45-degree", [](std::mt19937& g) { return geokit::scaled(geokit::random_octilinear(g, 14), 2); }},
      {"any-angle", [](std::mt19937& g) { return geokit::scaled(geokit::random_any_angle(g, 10), 3); }},
  };
  for (const auto& kind : kinds) {
    std::mt19937 rng(uint32_t(std::string(kind.name).size() * 101));
    Rings a, b;
    for (int i = 0; i < 3; ++i) a.push_back(kind.make(rng));
    for (int i = 0; i < 3; ++i) b.push_back(kind.make(rng));
    const std::vector<Outline> oa = outlines_of(a), ob = outlines_of(b);
    e2e::TempDir dir;
    dir.write("MAKE.CMD", editor_polygons(1, a) + editor_polygons(2, b) + "DRC\n");
    e2e::RunResult drawn = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.out;
    ASSERT_TRUE(dir.exists("TOP.POK")) << drawn.out;
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(kind.name) + ": " + op.rule);
      dir.write("RULES.rul", std::string("INPUT LAYERS {\n 1 A\n 2 B\n}\nOUTPUT LAYER 70 R\nALLSAFE\n") + op.rule + "\n");
      e2e::RunResult compiled = run_args("gcrules", dir, {"RULES"});
      ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
      e2e::RunResult r = run_args("geochk", dir, {"RULES", "TOP", "OUT", "HOG=32"});
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const std::vector<Outline> result = outlines_on(dir.read("OUT.CMD"), 70);
      // Samples on a grid of a quarter unit; any-angle results are rounded to
      // the design's resolution, so they are compared away from the edges.
      const double near = kind.name[0] == 'a' ? 0.05 : 0.0;
      Rings all = a;
      all.insert(all.end(), b.begin(), b.end());
      int wrong = 0;
      double area = 0, oracle_area = 0;
      for (double y = -2.125; y < 66; y += 0.25)
        for (double x = -2.125; x < 66; x += 0.25) {
          const bool want = op.f(inside(oa, x, y), inside(ob, x, y));
          const bool got = inside(result, x, y);
          area += got ? 0.0625 : 0;
          oracle_area += want ? 0.0625 : 0;
          if (near > 0 && distance_to_outlines(all, x, y) < near) continue;
          if (got != want) ++wrong;
        }
      EXPECT_EQ(wrong, 0);
      if (near == 0) {
        EXPECT_DOUBLE_EQ(area, oracle_area);
      }
    }
  }
}

}  // namespace wholerun
}  // namespace

namespace {
namespace wholerun {

// The four results of one rule file in one run (seven layers: a zone
// record's layer bitmap must hold the bit of every one).
TEST(WholeRun, FourResultLayersOfOneRuleFile) {
  e2e::TempDir dir;
  dir.write("MAKE.CMD", editor_polygons(1, {geokit::rect(0, 0, 10, 10)}) +
                            editor_polygons(2, {{{5, 0}, {10, 5}, {15, 0}}}) + "DRC\n");
  ASSERT_EQ(run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."}).exit_code, 0);
  dir.write("RULES.rul",
            "INPUT LAYERS {\n 1 A\n 2 B\n}\nOUTPUT LAYER 70 RAND\nOUTPUT LAYER 71 ROR\nOUTPUT LAYER 72 RXOR\n"
            "OUTPUT LAYER 73 RNOT\nALLSAFE\nRAND = A AND B\nROR = A OR B\nRXOR = A XOR B\nRNOT = A AND NOT B\n");
  ASSERT_EQ(run_args("gcrules", dir, {"RULES"}).exit_code, 0);
  e2e::RunResult r = run_args("geochk", dir, {"RULES", "TOP", "OUT", "HOG=32"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  for (int layer : {70, 71, 72, 73}) EXPECT_FALSE(outlines_on(cmd, layer).empty()) << layer;
}

}  // namespace wholerun
}  // namespace
