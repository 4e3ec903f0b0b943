// Whole runs of the checker (the editor draws the design, gcrules compiles
// the rules, geochk checks): BLOAT and SHRINK result layers against the
// raster oracle for right-angle figures and against the exact offset
// figure's area for 45-degree and any-angle ones, in one panel and in many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"
#include "verify/engine/geometry/tests/kit/figures.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace sizeconn_wholerun {

using e2e::inside;
using e2e::Outline;
using e2e::outlines_on;
const auto run_args = e2e::run_with_home;

using geokit::Pt;
using geokit::Ring;
using geokit::Rings;

std::vector<Outline> outlines_of(const Rings& rings) {
  std::vector<Outline> o;
  for (const Ring& r : rings) {
    Outline w;
    for (const Pt& p : r) w.push_back({double(p.x), double(p.y)});
    o.push_back(w);
  }
  return o;
}

// Largest of the x and y distances from the point to the nearest edge
// (right-angle edges only).
double square_distance_to_edges(const Rings& rings, double x, double y) {
  double best = 1e300;
  for (const Ring& r : rings)
    for (size_t i = 0; i < r.size(); ++i) {
      const double x0 = double(r[i].x), y0 = double(r[i].y);
      const double x1 = double(r[(i + 1) % r.size()].x), y1 = double(r[(i + 1) % r.size()].y);
      const double dx = std::max({0.0, std::min(x0, x1) - x, x - std::max(x0, x1)});
      const double dy = std::max({0.0, std::min(y0, y1) - y, y - std::max(y0, y1)});
      best = std::min(best, std::max(dx, dy));
    }
  return best;
}

std::string editor_polygons(int layer, const Rings& rings) {
  std::string s = "USE LAYER " + std::to_string(layer) + "\n";
  for (const Ring& r : rings) {
    s += "ADD POLY AT ";
    for (const Pt& p : r) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    s += "\n";
  }
  return s;
}

// The convex clockwise figure with every edge moved out by e.
double offset_area(const Ring& clockwise, double e, double* perimeter) {
  const size_t n = clockwise.size();
  struct Line {
    double px, py, dx, dy;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < n; ++i) {
    const Pt& a = clockwise[i];
    const Pt& b = clockwise[(i + 1) % n];
    const double dx = double(b.x - a.x), dy = double(b.y - a.y), len = std::hypot(dx, dy);
    lines.push_back({double(a.x) - e * dy / len, double(a.y) + e * dx / len, dx, dy});
  }
  std::vector<std::pair<double, double>> p;
  for (size_t i = 0; i < n; ++i) {
    const Line& u = lines[(i + n - 1) % n];
    const Line& v = lines[i];
    const double t = ((v.px - u.px) * v.dy - (v.py - u.py) * v.dx) / (u.dx * v.dy - u.dy * v.dx);
    p.push_back({u.px + t * u.dx, u.py + t * u.dy});
  }
  double a = 0;
  *perimeter = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& s = p[i];
    const auto& q = p[(i + 1) % n];
    a += s.first * q.second - q.first * s.second;
    *perimeter += std::hypot(q.first - s.first, q.second - s.second);
  }
  return std::fabs(a) / 2;
}

// Draws the figures on editor layer 1, runs BLOAT and SHRINK by d into
// layers 70 and 71, with and without many panels; returns the command files.
std::vector<std::string> run_sizing(const Rings& figures, double d) {
  e2e::TempDir dir;
  dir.write("MAKE.CMD", editor_polygons(1, figures) + "DRC\n");
  e2e::RunResult drawn = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  EXPECT_EQ(drawn.exit_code, 0) << drawn.out;
  char rules[512];
  std::snprintf(rules, sizeof rules,
                "INPUT LAYERS {\n 1 A\n}\nOUTPUT LAYER 70 GROWN\nOUTPUT LAYER 71 SHRUNK\nALLSAFE\n"
                "GROWN = BLOAT(A, %g)\nSHRUNK = SHRINK(A, %g)\n",
                d, d);
  dir.write("RULES.rul", rules);
  e2e::RunResult compiled = run_args("gcrules", dir, {"RULES"});
  EXPECT_EQ(compiled.exit_code, 0) << compiled.out;
  std::vector<std::string> out;
  for (bool panels : {false, true}) {
    std::vector<std::string> args = {"RULES", "TOP", "OUT", "HOG=32"};
    if (panels) args.insert(args.end(), {"PANELX=4", "PANELY=4"});
    e2e::RunResult r = run_args("geochk", dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    out.push_back(dir.read("OUT.CMD"));
  }
  return out;
}

TEST(SizeConnWholeRun, RightAngleBloatAndShrinkAreTheSquareDilationAndErosion) {
  std::mt19937 rng(81);
  Rings figures;
  for (int i = 0; i < 4; ++i) figures.push_back(geokit::random_manhattan(rng, 30));
  const double d = 1.5;
  const std::vector<Outline> in = outlines_of(figures);
  for (const std::string& cmd : run_sizing(figures, d)) {
    const std::vector<Outline> grown = outlines_on(cmd, 70), shrunk = outlines_on(cmd, 71);
    ASSERT_FALSE(grown.empty());
    ASSERT_FALSE(shrunk.empty());
    int wrong_grown = 0, wrong_shrunk = 0;
    for (double y = -4.125; y < 36; y += 0.25)
      for (double x = -4.125; x < 36; x += 0.25) {
        const bool a = inside(in, x, y);
        const double edge = square_distance_to_edges(figures, x, y);
        wrong_grown += inside(grown, x, y) != (a || edge < d);
        wrong_shrunk += inside(shrunk, x, y) != (a && edge > d);
      }
    EXPECT_EQ(wrong_grown, 0);
    EXPECT_EQ(wrong_shrunk, 0);
  }
}

TEST(SizeConnWholeRun, SlantedBloatAndShrinkHaveTheOffsetFiguresArea) {
  const struct {
    const char* name;
    Ring figure;
  } cases[] = {
      {"45-degree", {{0, 6}, {0, 24}, {6, 30}, {24, 30}, {30, 24}, {30, 6}, {24, 0}, {6, 0}}},
      {"any-angle", {{0, 0}, {4, 28}, {30, 22}, {26, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r = c.figure;
    if (geokit::twice_area(r) > 0) r = geokit::reversed(r);
    const double d = 2;
    double perimeter = 0, inner_perimeter = 0;
    const double want = offset_area(r, d, &perimeter), want_inner = offset_area(r, -d, &inner_perimeter);
    for (const std::string& cmd : run_sizing({r}, d)) {
      const std::vector<Outline> grown = outlines_on(cmd, 70), shrunk = outlines_on(cmd, 71);
      double area = 0, inner = 0;
      for (double y = -5.0625; y < 36; y += 0.125)
        for (double x = -5.0625; x < 36; x += 0.125) {
          area += inside(grown, x, y) ? 0.015625 : 0;
          inner += inside(shrunk, x, y) ? 0.015625 : 0;
        }
      EXPECT_NEAR(area, want, perimeter * 0.1) << cmd;
      EXPECT_NEAR(inner, want_inner, inner_perimeter * 0.1) << cmd;
    }
  }
}

// TOUCHING selects the figures of A by the B items they touch, the same in
// one panel and in many (figures cut by panel edges are still whole
// figures for the count).
TEST(SizeConnWholeRun, TouchingCountsTheItemsOfWholeFigures) {
  e2e::TempDir dir;
  const Rings a = {geokit::rect(0, 0, 10, 10), geokit::rect(20, 0, 30, 10), geokit::rect(40, 0, 50, 10),
                   geokit::rect(0, 20, 50, 30)};
  const Rings b = {geokit::rect(10, 2, 12, 5), geokit::rect(5, 10, 8, 14), geokit::rect(25, 2, 27, 4),
                   geokit::rect(45, 25, 60, 26), geokit::rect(1, 21, 2, 22)};
  dir.write("MAKE.CMD", editor_polygons(1, a) + editor_polygons(2, b) + "DRC\n");
  ASSERT_EQ(run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."}).exit_code, 0);
  dir.write("RULES.rul",
            "INPUT LAYERS {\n 1 A\n 2 B\n}\nOUTPUT LAYER 70 ANY\nOUTPUT LAYER 71 TWO\nOUTPUT LAYER 72 NONE\n"
            "ALLSAFE\nANY = A TOUCHING B\nTWO = A TOUCHING 2 B\nNONE = A NOT TOUCHING B\n");
  ASSERT_EQ(run_args("gcrules", dir, {"RULES"}).exit_code, 0);
  // Which figures of A each layer should hold: 2 items touch the first and
  // the bar, 1 the second, none the third.
  const std::vector<Outline> any = outlines_of({a[0], a[1], a[3]}), two = outlines_of({a[0], a[3]}),
                             none = outlines_of({a[2]});
  for (const char* panels : {"", "PANELX=7"}) {
    SCOPED_TRACE(panels);
    std::vector<std::string> args = {"RULES", "TOP", "OUT", "HOG=32"};
    if (*panels) args.insert(args.end(), {"PANELX=7", "PANELY=7"});
    e2e::RunResult r = run_args("geochk", dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string cmd = dir.read("OUT.CMD");
    const std::vector<Outline> got_any = outlines_on(cmd, 70), got_two = outlines_on(cmd, 71),
                               got_none = outlines_on(cmd, 72);
    int wrong = 0;
    for (double y = -0.75; y < 32; y += 0.5)
      for (double x = -0.75; x < 62; x += 0.5) {
        wrong += inside(got_any, x, y) != inside(any, x, y);
        wrong += inside(got_two, x, y) != inside(two, x, y);
        wrong += inside(got_none, x, y) != inside(none, x, y);
      }
    EXPECT_EQ(wrong, 0) << cmd;
  }
}

}  // namespace sizeconn_wholerun
}  // namespace
