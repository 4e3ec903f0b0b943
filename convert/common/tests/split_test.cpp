// Long figures cut into pieces: every piece within the limit, and the
// pieces cover the figure exactly (same total area, each inside it, and for
// wires checked dot by dot).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "convert/common/split.h"
#include "tests/tools/random_outlines.h"
#include "verify/engine/geometry/tests/kit/kit.h"

using namespace convert;
using namespace outlines;

namespace {

int64_t twice_area(const std::vector<Point>& ring) {
  int64_t s = 0;
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    s += int64_t(ring[i].x) * ring[i + 1].y - int64_t(ring[i + 1].x) * ring[i].y;
  return s;
}

std::vector<Point> closed(std::vector<Point> v) {
  v.push_back(v.front());
  return v;
}

std::vector<Point> circle(int n, double r) {
  std::vector<Point> v;
  for (int i = 0; i < n; ++i)
    v.push_back({int32_t(std::lround(r * std::cos(2 * M_PI * i / n))), int32_t(std::lround(r * std::sin(2 * M_PI * i / n)))});
  return closed(v);
}

std::vector<Point> comb(int teeth) {
  std::vector<Point> v = {{0, 0}, {teeth * 20 + 10, 0}, {teeth * 20 + 10, 10}};
  for (int k = teeth - 1; k >= 0; --k) {
    int32_t x = k * 20 + 10;
    v.push_back({x + 10, 10});
    v.push_back({x + 10, 50});
    v.push_back({x, 50});
    v.push_back({x, 10});
  }
  v.push_back({0, 10});
  return closed(v);
}

}  // namespace

TEST(SplitPolygon, PiecesStayWithinTheLimitAndCoverTheSameArea) {
  struct Case {
    const char* name;
    std::vector<Point> ring;
  };
  std::vector<Case> cases = {{"pad", circle(499, 40000.3)}, {"comb", comb(125)}, {"small comb", comb(3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Point>> pieces = split_polygon(c.ring, 199);
    ASSERT_FALSE(pieces.empty());
    int64_t sum = 0;
    std::set<std::pair<int32_t, int32_t>> corners;
    for (const Point& p : c.ring) corners.insert({p.x, p.y});
    for (const auto& p : pieces) {
      ASSERT_GE(p.size(), 4u);
      EXPECT_LE(p.size() - 1, 199u);
      EXPECT_TRUE(p.front() == p.back());
      int64_t a = twice_area(p);
      EXPECT_EQ(a > 0, twice_area(c.ring) > 0);  // same turning sense: no piece folded over
      sum += a;
      for (const Point& q : p) EXPECT_TRUE(corners.count({q.x, q.y}));  // no new points
    }
    EXPECT_EQ(sum, twice_area(c.ring));
    if (c.ring.size() - 1 <= 199) {
      EXPECT_EQ(pieces.size(), 1u);
    }
  }
}

TEST(SplitPolygon, OutlinesThatCrossThemselvesAreNotCut) {
  std::vector<Point> zigzag;
  for (int i = 0; i < 300; ++i) zigzag.push_back({i, i % 2});
  EXPECT_TRUE(split_polygon(closed(zigzag), 199).empty());
  // Any-angle sides that overlap: no diagonal, and no rectangles either.
  std::vector<Point> folded = {{0, 0}, {100, 0}, {50, 50}, {100, 100}, {0, 100}, {50, 50}, {100, 0}, {200, 0}, {100, 100}};
  EXPECT_TRUE(split_polygon(closed(folded), 6).empty());
}

namespace {

geokit::Ring ring_of(const std::vector<Point>& closed_ring) {
  geokit::Ring r;
  for (size_t i = 0; i + 1 < closed_ring.size(); ++i) r.push_back({closed_ring[i].x, closed_ring[i].y});
  return r;
}

}  // namespace

TEST(SplitPolygon, RandomManySidedOutlinesAreCoveredExactly) {
  std::mt19937 rng(31);
  struct Case {
    std::string name;
    std::vector<Point> ring;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 4; ++k)
    cases.push_back({"strip " + std::to_string(k),
                     closed(strip(rng, 150 + 60 * k, 0, 41000, 300 + 900 * k, 20 + 120 * k))});
  cases.push_back({"star", closed(star(rng, 420, {0, 0}, 20000, 0.3))});
  // Holes on the centre line, where the cut lines run level.
  std::vector<Point> outer = star(rng, 300, {0, 0}, 30000, 0.3);
  size_t left = 0;
  for (size_t i = 0; i < outer.size(); ++i)
    if (outer[i].y == 0 && outer[i].x < outer[left].x) left = i;
  // Chained: holes whose tops touch the centre line, joined along it.
  std::vector<std::vector<Point>> holes;
  for (int h = 0; h < 3; ++h) holes.push_back(hole({-8000 + 8000 * h, -1500}, 1500, 12 + 4 * h, M_PI / 2));
  cases.push_back({"chained holes", closed(with_chained_holes(outer, left, holes))});
  // Cut lines of their own, slanted.
  size_t m = outer.size();
  cases.push_back({"holes", closed(with_holes_on_rays(outer, {m / 8, m / 4, m / 2, 5 * m / 8, 7 * m / 8}, 900))});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.ring.size() - 1, 199u);
    std::vector<std::vector<Point>> pieces = split_polygon(c.ring, 199);
    ASSERT_FALSE(pieces.empty());
    // The corners of the outline; every other corner of a piece is a cut's,
    // and must be one that the editor keeps.
    std::set<std::array<int32_t, 6>> corners;
    size_t n = c.ring.size() - 1;
    for (size_t i = 0; i < n; ++i) {
      Point a = c.ring[(i + n - 1) % n], b = c.ring[i], d = c.ring[i + 1];
      corners.insert({a.x, a.y, b.x, b.y, d.x, d.y});
    }
    geokit::Rings whole = {ring_of(c.ring)}, cut;  // cut: the pieces
    for (const auto& p : pieces) {
      EXPECT_LE(p.size() - 1, 199u);
      ASSERT_TRUE(p.front() == p.back());
      cut.push_back(ring_of(p));
      size_t m = p.size() - 1;
      for (size_t i = 0; i < m; ++i) {
        Point a = p[(i + m - 1) % m], b = p[i], d = p[i + 1];
        if (corners.count({a.x, a.y, b.x, b.y, d.x, d.y})) continue;
        double ux = double(b.x) - a.x, uy = double(b.y) - a.y, wx = double(d.x) - b.x, wy = double(d.y) - b.y;
        EXPECT_GT(std::fabs(ux * wy - uy * wx), 1e-4 * std::hypot(ux, uy) * std::hypot(wx, wy))
            << "a corner the editor straightens at (" << b.x << "," << b.y << ")";
      }
    }
    // The oracle: at every sample point inside the outline exactly one piece
    // winds once, the way the outline does, and outside it none winds at all
    // (no gap, no overlap, no piece reaching out round a hole).
    geokit::Box box = geokit::box_of(whole, 1);
    int64_t sx = std::max<int64_t>(1, (box.right - box.left) / 211), sy = std::max<int64_t>(1, (box.top - box.bottom) / 211);
    std::vector<geokit::Rings> each;
    for (const geokit::Ring& r : cut) each.push_back({r});
    int wrong = 0;
    for (int64_t y = box.bottom; y < box.top; y += sy)
      for (int64_t x = box.left; x < box.right; x += sx) {
        int w = geokit::winding_of_rings(whole, x, y), covering = 0;
        for (const geokit::Rings& r : each) {
          int wp = geokit::winding_of_rings(r, x, y);
          if (wp != 0 && wp != (w != 0 ? w : 2)) ++wrong;
          covering += wp != 0;
        }
        if (covering != (w != 0)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SplitPolygon, ShapesWithHolesJoinedByCutLines) {
  // A keyhole: a square hole joined to the outside by a cut whose two sides
  // lie on each other.  Diagonals that keep clear of the cut cover it.
  std::vector<Point> key = {{0, 0}, {100, 0}, {100, 100}, {50, 100}, {50, 60}, {60, 60}, {60, 40}, {40, 40},
                            {40, 60}, {50, 60}, {50, 100}, {0, 100}};
  // Two holes reached from one point along one line, the second cut running
  // over the first in the same sense: no diagonal is safe there, so
  // rectangles cover it, none reaching into a hole.
  std::vector<Point> twice = {{0, 0}, {100, 0}, {100, 100}, {50, 100}, {50, 60}, {60, 60}, {60, 40}, {40, 40},
                              {40, 60}, {50, 60}, {50, 100}, {50, 30}, {55, 30}, {55, 20}, {45, 20}, {45, 30},
                              {50, 30}, {50, 100}, {0, 100}};
  for (const auto& [ring, holes] : {std::pair{key, 400}, std::pair{twice, 500}}) {
    auto pieces = split_polygon(closed(ring), 6);
    ASSERT_FALSE(pieces.empty());
    int64_t sum = 0;
    geokit::Rings cut;
    for (const auto& p : pieces) {
      EXPECT_LE(p.size() - 1, 6u);
      EXPECT_GT(twice_area(p), 0);
      sum += twice_area(p);
      cut.push_back(ring_of(p));
    }
    EXPECT_EQ(sum, 2 * (100 * 100 - holes));
    geokit::Rings whole = {ring_of(closed(ring))};
    for (int64_t y = -1; y <= 100; ++y)
      for (int64_t x = -1; x <= 100; ++x)
        EXPECT_EQ(geokit::winding_of_rings(whole, x, y), geokit::winding_of_rings(cut, x, y)) << x << "," << y;
    if (ring.size() == twice.size()) {
      for (const auto& p : pieces) EXPECT_EQ(p.size(), 5u);
    }
  }
}

namespace {

// Dots covered by a wire with square bends, as the editor draws it: each
// segment widened and lengthened by the half width at bends and extended ends.
std::set<std::pair<int, int>> wire_dots(const std::vector<Point>& line, int h, bool flush) {
  std::set<std::pair<int, int>> dots;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    Point a = line[i], b = line[i + 1];
    int before = (i > 0 || !flush) ? h : 0, after = (i + 2 < line.size() || !flush) ? h : 0;
    int x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    if (a.y == b.y) {
      x0 -= a.x < b.x ? before : after, x1 += a.x < b.x ? after : before, y0 -= h, y1 += h;
    } else {
      y0 -= a.y < b.y ? before : after, y1 += a.y < b.y ? after : before, x0 -= h, x1 += h;
    }
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) dots.insert({x, y});
  }
  return dots;
}

}  // namespace

TEST(SplitWire, PiecesCoverTheWireDotForDot) {
  // A staircase of 40 segments cut at 7: extended ends meet at square bends,
  // flush ends overlap by a segment.
  std::vector<Point> stairs;
  for (int i = 0; i <= 40; ++i) stairs.push_back({((i + 1) / 2) * 9, (i / 2) * 7});
  for (bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "flush" : "extended");
    bool ends = flush;
    auto pieces = split_wire(stairs, 2, ends, 7);
    EXPECT_EQ(ends, flush);
    ASSERT_GT(pieces.size(), 1u);
    std::set<std::pair<int, int>> got;
    for (const auto& p : pieces) {
      EXPECT_LE(p.size() - 1, 7u);
      auto d = wire_dots(p, 2, flush);
      got.insert(d.begin(), d.end());
    }
    EXPECT_EQ(got, wire_dots(stairs, 2, flush));
  }
  // Extended ends with no square bend to meet at: the ends are drawn out and
  // the wire is cut as a flush one, when its end segments allow it.
  std::vector<Point> zig;
  for (int i = 0; i <= 11; ++i) zig.push_back({i * 10, (i / 2) * 10});  // bends of 45 degrees
  bool flush = true;
  EXPECT_EQ(split_wire(zig, 2, flush, 4).size(), 4u);
  flush = false;
  auto drawn = split_wire(zig, 2, flush, 4);
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_TRUE(flush);
  EXPECT_TRUE(drawn.front().front() == (Point{-2, 0}));
  EXPECT_TRUE(drawn.back().back() == (Point{112, 50}));
  zig.back() = {115, 55};  // a last segment at 45 degrees cannot be drawn out exactly
  flush = false;
  EXPECT_TRUE(split_wire(zig, 2, flush, 4).empty());
  EXPECT_FALSE(flush);
}
