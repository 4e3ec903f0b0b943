// Long figures cut into pieces: every piece within the limit, and the
// pieces cover the figure exactly (same total area, each inside it, and for
// wires checked dot by dot).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "convert/common/split.h"

using namespace convert;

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

TEST(SplitPolygon, ShapesWithHolesGoInAsRectangles) {
  // A keyhole: a square hole joined to the outside by a cut whose two sides
  // lie on each other.  No diagonal is free of it, so rectangles cover it.
  std::vector<Point> key = {{0, 0}, {100, 0}, {100, 100}, {50, 100}, {50, 60}, {60, 60}, {60, 40}, {40, 40},
                            {40, 60}, {50, 60}, {50, 100}, {0, 100}};
  auto pieces = split_polygon(closed(key), 6);
  ASSERT_FALSE(pieces.empty());
  int64_t sum = 0;
  for (const auto& p : pieces) {
    ASSERT_EQ(p.size(), 5u);
    sum += std::abs(twice_area(p));
    // No rectangle reaches into the hole.
    int32_t x0 = std::min(p[0].x, p[2].x), x1 = std::max(p[0].x, p[2].x);
    int32_t y0 = std::min(p[0].y, p[2].y), y1 = std::max(p[0].y, p[2].y);
    EXPECT_FALSE(x0 < 60 && x1 > 40 && y0 < 60 && y1 > 40);
  }
  EXPECT_EQ(sum, 2 * (100 * 100 - 20 * 20));
  EXPECT_LE(pieces.size(), 4u);  // bands that run on stay one rectangle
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
