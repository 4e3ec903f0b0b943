// Whole runs of GEOCHK on generated layouts against a brute-force reference
// of the test's own: rectangles and 45-degree squares scattered without
// touching, some of them drawn in two cells placed turned and mirrored.  A
// figure must carry a width error exactly when it is narrower than the rule,
// and a spacing error exactly when one of its edges comes nearer than the
// rule to an edge of another figure (every pair of edges tried, in exact
// integer arithmetic), in one panel and cut into many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"
#include "verify/engine/geometry/tests/kit/exact.h"

namespace {

const auto run_args = e2e::run_with_home;

// Coordinates in tenths of a user unit.
using geokit::Pt;
using geokit::Ring;
using geokit::Seg;
using geokit::segments_near;
using geokit::cross;
using geokit::intersect;
using geokit::point_near;

constexpr int64_t kRule = 5;  // 0.5

std::vector<Seg> edges_of(const Ring& r) {
  std::vector<Seg> out;
  for (size_t i = 0; i < r.size(); ++i) out.push_back({r[i], r[(i + 1) % r.size()]});
  return out;
}

// Strictly inside a convex ring given counterclockwise.
bool inside(Pt p, const Ring& r) {
  for (const Seg& e : edges_of(r))
    if (cross(e.a, e.b, p) <= 0) return false;
  return true;
}

bool meet(const Ring& a, const Ring& b) {
  for (const Seg& e : edges_of(a))
    for (const Seg& f : edges_of(b))
      if (intersect(e, f)) return true;
  return inside(a[0], b) || inside(b[0], a);
}

struct Figure {
  Ring ring;         // counterclockwise, in the top cell
  bool narrow;       // by the reference
  int cell;          // 0 the top cell, 1 and 2 the placed cells
};

// The placements of the two cells: orientation (quarter turns, then y
// negated from 4 on) and offset, in tenths.
struct Placement {
  const char* words;
  int orientation;
  int64_t x, y;
};
const Placement kPlacements[] = {{"", 0, 0, 0}, {"R 1 MX ", 7, 70, -30}, {"R 2 MY ", 6, 120, 260}};

// A point of the top cell in a placed cell's own coordinates.
Pt unplace(Pt p, const Placement& pl) {
  int64_t x = p.x - pl.x, y = p.y - pl.y;
  if (pl.orientation >= 4) y = -y;
  for (int q = 0; q < (4 - (pl.orientation & 3)) % 4; ++q) {
    const int64_t nx = -y, ny = x;
    x = nx, y = ny;
  }
  return {x, y};
}

std::string number(int64_t tenths) {
  char s[32];
  std::snprintf(s, sizeof s, "%s%lld.%lld", tenths < 0 ? "-" : "", (long long)(std::llabs(tenths) / 10),
                (long long)(std::llabs(tenths) % 10));
  return s;
}

std::vector<Figure> generate(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Figure> out;
  int attempts = 0;
  while (out.size() < 70 && attempts++ < 5000) {
    const int64_t x = int64_t(rng() % 240), y = int64_t(rng() % 240);
    Figure f;
    if (rng() % 2) {
      const int64_t w = 1 + int64_t(rng() % 30), h = 1 + int64_t(rng() % 30);
      f.ring = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      f.narrow = std::min(w, h) < kRule;
    } else {
      // A square turned 45 degrees: its sides are a * sqrt(2) apart.
      const int64_t a = 1 + int64_t(rng() % 12);
      f.ring = {{x + a, y}, {x + 2 * a, y + a}, {x + a, y + 2 * a}, {x, y + a}};
      f.narrow = 2 * a * a < kRule * kRule;
    }
    f.cell = int(rng() % 3);
    bool clear = true;
    for (const Figure& g : out) clear = clear && !meet(f.ring, g.ring);
    if (clear) out.push_back(f);
  }
  return out;
}

std::string design_of(const std::vector<Figure>& figures) {
  std::string s;
  for (int cell = 1; cell <= 2; ++cell) {
    s += "EDIT CELL PART" + std::to_string(cell) + "\nUSE LAYER 8\n";
    for (const Figure& f : figures) {
      if (f.cell != cell) continue;
      s += "ADD POLYGON AT";
      for (const Pt& p : f.ring) {
        const Pt q = unplace(p, kPlacements[cell]);
        s += " (" + number(q.x) + "," + number(q.y) + ")";
      }
      s += "\n";
    }
    s += "EXIT\n";
  }
  s += "USE LAYER 8\n";
  for (const Figure& f : figures) {
    if (f.cell != 0) continue;
    s += "ADD POLYGON AT";
    for (const Pt& p : f.ring) s += " (" + number(p.x) + "," + number(p.y) + ")";
    s += "\n";
  }
  for (int cell = 1; cell <= 2; ++cell) {
    const Placement& pl = kPlacements[cell];
    s += "ADD CELL PART" + std::to_string(cell) + " " + pl.words + "AT " + number(pl.x) + " " + number(pl.y) + "\n";
  }
  return s;
}

// The figures on whose boundary an error figure of the layer lies: the
// middle of each of its legs within a hundredth of a unit of an edge.
std::set<size_t> marked(const std::string& cmd, int layer, const std::vector<Figure>& figures) {
  std::set<size_t> out;
  const std::string tag = "LAYER=" + std::to_string(layer) + " ";
  for (const std::string& line : e2e::joined_command_lines(cmd)) {
    if (line.rfind("ADD ", 0) != 0 || line.find(tag) == std::string::npos) continue;
    const auto points = e2e::points_of(line);
    for (size_t k = 0; k < points.size(); ++k) {
      const auto& a = points[k];
      const auto& b = points[std::min(k + 1, points.size() - 1)];
      // In thousandths, against edges in thousandths.
      const Pt m{std::llround((a.first + b.first) * 500), std::llround((a.second + b.second) * 500)};
      for (size_t i = 0; i < figures.size(); ++i)
        for (const Seg& e : edges_of(figures[i].ring))
          if (point_near(m, Seg{{e.a.x * 100, e.a.y * 100}, {e.b.x * 100, e.b.y * 100}}, 10)) out.insert(i);
    }
  }
  return out;
}

TEST(GeochkReference, WidthAndSpacingErrorsMarkExactlyTheFiguresTheReferenceFinds) {
  const char* rules =
      "INPUT LAYERS {\n  8 METAL1\n}\n"
      "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\nOUTPUT ERROR LAYER 62 SPACE_ERRORS\nALLSAFE\n"
      "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\nSPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n";
  int narrow = 0, near = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Figure> figures = generate(seed);
    std::set<size_t> too_narrow, too_near;
    for (size_t i = 0; i < figures.size(); ++i) {
      if (figures[i].narrow) too_narrow.insert(i);
      for (size_t j = i + 1; j < figures.size(); ++j) {
        bool n = false;
        for (const Seg& e : edges_of(figures[i].ring))
          for (const Seg& f : edges_of(figures[j].ring)) n = n || segments_near(e, f, kRule);
        if (n) too_near.insert(i), too_near.insert(j);
      }
    }
    narrow += int(too_narrow.size());
    near += int(too_near.size());

    e2e::TempDir dir;
    dir.write("RULES.rul", rules);
    e2e::RunResult c = run_args("gcrules", dir, {"RULES"});
    ASSERT_EQ(c.exit_code, 0) << c.out;
    const std::string design = design_of(figures);
    dir.write("MAKE.CMD", design + "DRC\n");
    e2e::RunResult d = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
    ASSERT_EQ(d.exit_code, 0) << d.out;
    for (const bool panels : {false, true}) {
      std::vector<std::string> args = {"RULES", "TOP", panels ? "MANY" : "ONE"};
      if (panels) args.insert(args.end(), {"PANELX=2.5", "PANELY=3"});
      e2e::RunResult r = run_args("geochk", dir, args);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const std::string cmd = dir.read(std::string(panels ? "MANY" : "ONE") + ".CMD");
      EXPECT_EQ(marked(cmd, 61, figures), too_narrow) << (panels ? "many panels" : "one panel") << "\n" << design;
      EXPECT_EQ(marked(cmd, 62, figures), too_near) << (panels ? "many panels" : "one panel") << "\n" << design;
    }
  }
  EXPECT_GT(narrow, 20) << "the layouts should hold narrow figures";
  EXPECT_GT(near, 20) << "the layouts should hold figures too near one another";
}

}  // namespace
