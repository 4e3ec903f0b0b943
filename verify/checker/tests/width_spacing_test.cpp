// The distance rules on small figures: minimum width (rectangles measured
// directly and polygons through their edges), notch within a polygon and
// between polygons of one connection, spacing between figures, at corners, on
// 45-degree and other slopes, at the panel border, the maximum mode, and the
// error limit.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "verify/checker/spacing.h"
#include "verify/checker/tests/fixture.h"
#include "verify/checker/vtree.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/runtime/runtime.h"

using geokit::rect;
using geokit::Rings;

namespace chk_test {
namespace {

class WidthSpacingTest : public CheckerTest {
 protected:
  // Runs MIN_WIDTH or MIN_NOTCH and returns the sorted error lines.
  std::vector<std::string> width(const Rings& rings, int32_t limit, int mode = checker::kWidthMode) {
    checker::CheckLayer layer = layer_of(rings);
    errl = error_line_array();
    checker::check_width(layer, limit, mode, 0, errl, 0);
    return line_texts(errl);
  }
  std::vector<std::string> space(const Rings& rings, const checker::SpacingParameters& p) {
    checker::CheckLayer layer = layer_of(rings);
    errl = error_line_array();
    checker::check_space(layer, layer, p, errl, 0, false);
    return line_texts(errl);
  }
  // The figures written for the error lines.
  std::vector<std::string> written() {
    checker::CheckLayer out;
    out.index = 9;
    out.name = "ERR";
    figures.clear();
    checker::checker_state.output_snap_grid = 0;  // no stretching of unit legs
    checker::linesout(out, 1, errl, 0, 1);
    std::vector<std::string> f = figure_texts();
    std::sort(f.begin(), f.end());
    return f;
  }
  static checker::SpacingParameters spacing(double d) {
    checker::SpacingParameters p;
    p.distance = d;
    return p;
  }
  int32_t errl = 0;
};

using Lines = std::vector<std::string>;

TEST_F(WidthSpacingTest, ARectangleIsMeasuredAcrossDirectly) {
  // 4 x 10 with a width of 5: the two long sides, one error.
  EXPECT_EQ(width({rect(0, 0, 4, 10)}, 5), (Lines{"(0,10)-(0,0)", "(4,10)-(4,0)"}));
  EXPECT_EQ(checker::checker_state.total_errors, 1);
  // 4 x 4: both ways, two errors.
  checker::checker_state.total_errors = 0;
  EXPECT_EQ(width({rect(0, 0, 4, 4)}, 5), (Lines{"(0,0)-(4,0)", "(0,4)-(0,0)", "(0,4)-(4,4)", "(4,4)-(4,0)"}));
  EXPECT_EQ(checker::checker_state.total_errors, 2);
  // At the limit: nothing.
  checker::checker_state.total_errors = 0;
  EXPECT_EQ(width({rect(0, 0, 5, 10)}, 5), Lines{});
  EXPECT_EQ(checker::checker_state.total_errors, 0);
}

TEST_F(WidthSpacingTest, ANarrowArmOfAPolygonIsAWidthError) {
  // An L whose horizontal arm is 3 high and whose vertical arm is 8 wide:
  // with a width of 5 only the horizontal arm is too narrow.  The arm's top
  // edge is measured from the inner corner (8, 3) on; the bottom edge from 4,
  // where it comes within 5 of that corner.
  Rings l = {{{0, 0}, {0, 20}, {8, 20}, {8, 3}, {20, 3}, {20, 0}}};
  Lines got = width(l, 5);
  EXPECT_EQ(got, (Lines{"(4,0)-(20,0)", "(8,3)-(20,3)"}));
  EXPECT_EQ(written(), (Lines{"4,0 20,0", "8,3 20,3"}));
  // At width 3 the arm passes.
  EXPECT_EQ(width(l, 3), Lines{});
}

TEST_F(WidthSpacingTest, NotchesAreMeasuredOutsideWithinOneConnection) {
  // A U with a slot 3 wide.
  Rings u = {{{0, 0}, {0, 20}, {10, 20}, {10, 5}, {13, 5}, {13, 20}, {23, 20}, {23, 0}}};
  EXPECT_EQ(width(u, 5, checker::kNotchMode), (Lines{"(10,20)-(10,5)", "(13,20)-(13,5)"}));
  EXPECT_EQ(width(u, 3, checker::kNotchMode), Lines{});
  // A rectangle never against itself; two rectangles 3 apart only when they
  // share a connection.
  EXPECT_EQ(width({rect(0, 0, 2, 20)}, 5, checker::kNotchMode), Lines{});
  checker::CheckLayer two = layer_of({rect(0, 0, 10, 10), rect(13, 0, 23, 10)});
  errl = error_line_array("ERRL_TWO");
  checker::check_width(two, 5, checker::kNotchMode, 0, errl, 0);
  EXPECT_EQ(line_texts(errl), Lines{});
  for (int32_t k = 0; k < 2; ++k) {
    engine::POLYGON_LIST p;
    runtime::get_item(two.poly, k, &p, "t");
    p.header.connection_number = 5;
    runtime::set_item(two.poly, k, &p, "t");
  }
  checker::check_width(two, 5, checker::kNotchMode, 0, errl, 0);
  EXPECT_EQ(line_texts(errl), (Lines{"(10,10)-(10,0)", "(13,10)-(13,0)"}));
}

// A merge of pieces cut by seams can leave a hole joined to the outline by
// a slit of no width: the ring runs down a line into the hole, around it and
// back up the same line in one edge.  The notch check measures such a ring
// as the outline and the hole it stands for: the long edge parted where the
// return begins and ends, the part run over both ways left out.
TEST_F(WidthSpacingTest, ARingThatRunsBackAlongItsOwnEdgeHasTheNotchesOfItsFigure) {
  // A square with a slot 3 wide down from its top and a thin triangular
  // hole whose east side lies on the line of the slot's east wall, 2 below
  // the slot: the hole's west side, seen from its lowest corner, leans less
  // toward the line than the slot's west wall does.  Upright, and turned a
  // quarter so that the line the ring runs back along is level.
  for (const bool quarter : {false, true}) {
    auto placed = [&](geokit::Pt q) { return quarter ? geokit::Pt{-q.y, q.x} : q; };
    auto placed_rings = [&](Rings rings) {
      for (auto& ring : rings)
        for (auto& q : ring) q = placed(q);
      return rings;
    };
    const Rings outline = placed_rings({{{0, 0}, {0, 30}, {12, 30}, {12, 22}, {15, 22}, {15, 30}, {30, 30}, {30, 0}},
                                        {{15, 10}, {14, 18}, {15, 20}}});
    ASSERT_FALSE(width(outline, 5, checker::kNotchMode).empty());
    const Lines figure = written();
    // The same figure as one ring: from the slot's corner down the wall's
    // line to the hole, around it, and from its lowest corner back up the
    // line to the top in one edge, over the slot's corner.  Built from a ring of as
    // many vertices, its vertices moved.
    const std::vector<geokit::Pt> keyhole = {{0, 0},   {0, 30},  {12, 30}, {12, 22}, {15, 22}, {15, 20},
                                             {14, 18}, {15, 10}, {15, 30}, {30, 30}, {30, 0}};
    for (size_t turn = 0; turn < 2; ++turn) {
      checker::CheckLayer layer = layer_of(placed_rings(
          {{{0, 0}, {0, 30}, {5, 30}, {5, 25}, {10, 25}, {10, 20}, {15, 20}, {15, 15}, {20, 15}, {22, 5}, {20, 0}}}));
      engine::POLYGON_LIST p;
      runtime::get_item(layer.poly, 0, &p, "t");
      const int32_t count = p.vertex_count, first = p.first_vertex;
      ASSERT_EQ(count, int32_t(keyhole.size()));
      // Along the ring from the vertex at the origin (the ring given first,
      // then each start one vertex on, so that the long edge is met as an
      // edge and as the edges of its vertices).
      std::vector<engine::VERTEX_TYPE> v(keyhole.size());
      for (size_t i = 0; i < v.size(); ++i) runtime::get_item(layer.vert, first + int32_t(i), &v[i], "t");
      int32_t at = first;
      while (v[size_t(at - first)].x != 0 || v[size_t(at - first)].y != 0)
        at = v[size_t(at - first)].next;
      for (size_t k = 0; k < keyhole.size(); ++k) {
        engine::VERTEX_TYPE& w = v[size_t(at - first)];
        const geokit::Pt q = placed(keyhole[(k + turn * 5) % keyhole.size()]);
        w.x = int32_t(q.x);
        w.y = int32_t(q.y);
        at = w.next;
      }
      for (size_t i = 0; i < v.size(); ++i) runtime::set_item(layer.vert, first + int32_t(i), &v[i], "t");
      errl = error_line_array(turn ? "ERRL_TURN" : "ERRL_KEY");
      checker::check_width(layer, 5, checker::kNotchMode, 0, errl, 0);
      EXPECT_EQ(written(), figure) << "start " << turn << (quarter ? ", turned a quarter" : "");
    }
  }
}

TEST_F(WidthSpacingTest, SpacingBetweenFacingEdgesAndAtCorners) {
  // The facing sides, and the collinear top and bottom sides across the gap
  // (5 from the gap's ends).
  EXPECT_EQ(space({rect(0, 0, 10, 10), rect(13, 0, 23, 10)}, spacing(5)),
            (Lines{"(10,10)-(10,0)", "(13,0)-(15,0)", "(13,10)-(13,0)", "(13,10)-(15,10)", "(8,0)-(10,0)",
                   "(8,10)-(10,10)"}));
  // Chained at the corners: one U-shaped figure on each side of the gap.
  EXPECT_EQ(written(), (Lines{"15,0 13,0 13,10 15,10", "8,0 10,0 10,10 8,10"}));
  EXPECT_EQ(space({rect(0, 0, 10, 10), rect(15, 0, 25, 10)}, spacing(5)), Lines{}) << "at the distance";
  // Corner to corner, 3 and 3 apart (4.24): a unit of each edge near the
  // corners, chained into two corner figures.
  space({rect(0, 0, 10, 10), rect(13, 13, 23, 23)}, spacing(5));
  EXPECT_EQ(written(), (Lines{"10,9 10,10 9,10", "13,14 13,13 14,13"}));
  // Corners 4 and 4 apart (5.66) are clear.
  EXPECT_EQ(space({rect(0, 0, 10, 10), rect(14, 14, 24, 24)}, spacing(5)), Lines{});
}

// The same two edges are measured from each vertex near them, in both
// directions: each error line is stored once all the same, with the error
// count and the figures as before.
TEST_F(WidthSpacingTest, EachErrorLineIsStoredOnce) {
  checker::SpacingParameters with_p = spacing(5);
  with_p.perpendicular = 1;
  struct Case {
    const char* name;
    Rings rings;
    bool width;
    checker::SpacingParameters p;
    size_t lines;
    int32_t errors;
  } cases[] = {
      {"facing sides", {rect(0, 0, 10, 10), rect(13, 0, 23, 10)}, false, spacing(5), 6, 8},
      {"corners", {rect(0, 0, 10, 10), rect(13, 13, 23, 23)}, false, spacing(5), 4, 4},
      {"bar end at a side, with P", {rect(0, 0, 20, 4), rect(8, 7, 12, 20)}, false, with_p, 6, 2},
      {"narrow arm", {{{0, 0}, {0, 20}, {8, 20}, {8, 3}, {20, 3}, {20, 0}}}, true, {}, 2, 3},
  };
  for (const Case& c : cases) {
    checker::checker_state.total_errors = 0;
    const Lines distinct = c.width ? width(c.rings, 5) : space(c.rings, c.p);
    EXPECT_EQ(lines_of(errl).size(), distinct.size()) << c.name;
    EXPECT_EQ(distinct.size(), c.lines) << c.name;
    EXPECT_EQ(checker::checker_state.total_errors, c.errors) << c.name;
  }
  // Two layers, each side measured in its own pass.
  checker::CheckLayer a = layer_of({rect(0, 0, 10, 10)}, 3, "A");
  checker::CheckLayer b = layer_of({rect(13, 0, 23, 10), rect(0, 13, 10, 23)}, 4, "B");
  checker::SpacingParameters p = spacing(5);
  p.side1 = 2;
  errl = error_line_array("ERRL_TWO");
  checker::check_space(a, b, p, errl, 0, false);
  EXPECT_EQ(lines_of(errl).size(), line_texts(errl).size());
  EXPECT_EQ(line_texts(errl).size(), 4u);
}

TEST_F(WidthSpacingTest, SpacingOnFortyFiveDegreeAndOtherSlopes) {
  // Two triangles with parallel 45-degree sides 8 / sqrt(2) = 5.66 apart.
  Rings t = {{{0, 0}, {0, 10}, {10, 0}}, {{-2, 20}, {20, 20}, {20, -2}}};
  EXPECT_EQ(space(t, spacing(5)), Lines{});
  Lines got = space(t, spacing(6));
  // The whole of the smaller side, and its shadow (4,14)-(14,4) on the other
  // grown by sqrt(36 - 32) = 2 along the side (1.41 in x and y) at each end.
  EXPECT_EQ(got, (Lines{"(0,10)-(10,0)", "(3,15)-(15,3)"}));
  // Slope 1:2: sides on 2x + y = 20 and 2x + y = 30, 10 / sqrt(5) = 4.47 apart.
  Rings s = {{{0, 0}, {0, 20}, {10, 0}}, {{5, 20}, {15, 20}, {15, 0}}};
  EXPECT_EQ(space(s, spacing(4)), Lines{});
  space(s, spacing(5));
  // Both slanted sides carry error lines (within rounding of their carriers);
  // the corner at (10, 0) also brings a piece of the bottom side.
  int on_first = 0, on_second = 0;
  for (const auto& l : lines_of(errl)) {
    int64_t s1 = 2 * int64_t(l.x1) + l.y1, s2 = 2 * int64_t(l.x2) + l.y2;
    if (std::abs(s1 - 20) <= 1 && std::abs(s2 - 20) <= 1 && l.y1 != l.y2) ++on_first;
    if (std::abs(s1 - 30) <= 1 && std::abs(s2 - 30) <= 1 && l.y1 != l.y2) ++on_second;
  }
  EXPECT_GT(on_first, 0) << testing::PrintToString(line_texts(errl));
  EXPECT_GT(on_second, 0) << testing::PrintToString(line_texts(errl));
}

// A slanted side facing two boxes: its error parts against the boxes' sides
// and corners overlap, and their ends rounded to the grid lie up to a unit
// off the side, on lines of their own.  Each part keeps the side's carrier,
// so that they merge into one straight figure along the side instead of
// chaining into figures that zigzag across it.
TEST_F(WidthSpacingTest, ErrorPartsOfOneSlantedEdgeKeepItsCarrierAndMerge) {
  space({{{0, 0}, {31, 7}, {31, 0}}, rect(3, 5, 9, 30), rect(11, 8, 20, 30)}, spacing(5));
  const checker::ERROR_LINE side = checker::make_error_line(0, 0, 31, 7);
  int on_side = 0;
  for (const auto& l : lines_of(errl)) {
    if (l.y1 == l.y2 || l.x1 == l.x2) continue;
    ++on_side;
    EXPECT_EQ(std::tuple(l.dx, l.dy, l.displacement), std::tuple(side.dx, side.dy, side.displacement))
        << text_of(l);
  }
  EXPECT_GE(on_side, 3);
  EXPECT_EQ(written(), (Lines{"20,10 20,8 11,8 11,30 14,30", "24,5 1,0", "3,6 3,5 9,5 9,30 6,30"}));
}

TEST_F(WidthSpacingTest, OneConnectionIsNotASpacingErrorAndConnModesSelectPairs) {
  checker::CheckLayer layer = layer_of({rect(0, 0, 10, 10), rect(13, 0, 23, 10)});
  for (int32_t k = 0; k < 2; ++k) {
    engine::POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "t");
    p.header.connection_number = 4;
    runtime::set_item(layer.poly, k, &p, "t");
  }
  errl = error_line_array();
  checker::check_space(layer, layer, spacing(5), errl, 0, false);
  EXPECT_EQ(line_texts(errl), Lines{});
  // Two layers: /+CONN keeps only pairs of one net, /~CONN only the others.
  auto two_layers = [&](int conn, int32_t node_b) {
    checker::CheckLayer a = layer_of({rect(0, 0, 10, 10)}, 3, "A");
    checker::CheckLayer b = layer_of({rect(13, 0, 23, 10)}, 4, "B");
    for (checker::CheckLayer* l : {&a, &b}) {
      engine::POLYGON_LIST p;
      runtime::get_item(l->poly, 0, &p, "t");
      p.header.node_number = l == &a ? 6 : node_b;
      runtime::set_item(l->poly, 0, &p, "t");
    }
    checker::SpacingParameters p = spacing(5);
    p.conn = int16_t(conn);
    int32_t lines = error_line_array("ERRL_CONN");
    checker::check_space(a, b, p, lines, 0, false);
    return line_texts(lines).size();
  };
  EXPECT_GT(two_layers(0, 6), 0u);
  EXPECT_GT(two_layers(1, 6), 0u);
  EXPECT_EQ(two_layers(-1, 6), 0u);
  EXPECT_EQ(two_layers(1, 7), 0u);
  EXPECT_GT(two_layers(-1, 7), 0u);
  // The quick method cannot tell nets apart: every pair counts.
  checker::checker_state.quick_pass = 1;
  EXPECT_GT(two_layers(1, 7), 0u);
}

TEST_F(WidthSpacingTest, PerpendicularEdgesCountOnlyWithP) {
  // A bar whose end faces the side of another: its end vertices' side edges
  // are perpendicular to the checked edge.
  Rings t = {rect(0, 0, 20, 4), rect(8, 7, 12, 20)};
  checker::SpacingParameters with_p = spacing(5);
  with_p.perpendicular = 1;
  Lines all = space(t, with_p);
  Lines without = space(t, spacing(5));
  // Without P the bar's end (8,7)-(12,7) and its reach on the other's side.
  EXPECT_EQ(without, (Lines{"(4,4)-(16,4)", "(8,7)-(12,7)"}));
  EXPECT_GT(all.size(), without.size());
}

// Edges of two layers that cross, with no end of either near the other:
// going from vertices to the edges near them the check does not meet the
// pair, yet with CROSS it makes an error part as it does where an end lies
// near.  Such a pair comes of a panel's read window too, which leaves out
// the figure or the end beyond its border that lay near in one panel: the
// lines inside the window are those of the whole figures.
TEST_F(WidthSpacingTest, CrossingEdgesOfTwoLayersAreMeasuredWithNoEndNearTheOther) {
  checker::SpacingParameters p = spacing(40);
  p.perpendicular = p.over = p.cross = p.tee = p.end = 1;  // a rule without sides
  auto lines = [&](const Rings& a, const Rings& b) {
    checker::CheckLayer la = layer_of(a, 3, "A");
    checker::CheckLayer lb = layer_of(b, 4, "B");
    int32_t out = error_line_array("ERRL_CROSS");
    checker::check_space(la, lb, p, out, 0, false);
    return line_texts(out);
  };
  // A strip of B at 45 degrees across the corner of a box of A, its ends far
  // off: it crosses A's left and top sides.
  const Rings box = {rect(0, 0, 1000, 1000)};
  const Rings strip = {{{-500, 300}, {1500, 2300}, {1540, 2300}, {-460, 300}}};
  const Lines across = lines(box, strip);
  auto on = [&](const Lines& l, const char* line) { return std::count(l.begin(), l.end(), line) > 0; };
  EXPECT_EQ(across, (Lines{"(0,817)-(0,703)", "(0,857)-(0,743)", "(143,1000)-(257,1000)", "(183,1000)-(297,1000)",
                           "(240,1040)-(160,960)", "(280,1040)-(200,960)", "(40,800)-(-40,720)",
                           "(40,840)-(-40,760)"}));
  const struct {
    const char* what;
    Rings a, b;          // whole
    Rings a_cut, b_cut;  // as the panel reads them
    int32_t right;       // of the panel window
    const char* line;    // a line inside the window
  } cases[] = {
      {"a box of A with a bump beside a box of B, the bump beyond the border",
       {{{810, 2160}, {810, 2260}, {890, 2260}, {890, 2310}, {920, 2310}, {920, 2260}, {930, 2260}, {930, 2160}}},
       {rect(860, 2200, 930, 2320)}, {rect(810, 2160, 930, 2260)}, {rect(860, 2200, 930, 2320)}, 849,
       "(820,2260)-(849,2260)"},
      {"a strip of B across the side of a box of A, its end near the side beyond the border",
       {rect(590, 1220, 700, 1500)}, {{{520, 1320}, {520, 1360}, {620, 1460}, {620, 1420}}},
       {rect(590, 1220, 700, 1500)}, {{{520, 1320}, {520, 1360}, {650, 1490}, {650, 1450}}}, 573,
       "(573,1373)-(550,1350)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_window(-100000, c.right, 100000, -100000);
    checker::set_tree_box(-100000, 100000, 100000, -100000);
    const Lines whole = lines(c.a, c.b);
    EXPECT_TRUE(on(whole, c.line)) << testing::PrintToString(whole);
    EXPECT_EQ(lines(c.a_cut, c.b_cut), whole);
  }
}

TEST_F(WidthSpacingTest, ErrorLinesAreCutAtThePanelBorderAndFlagged) {
  Rings pair = {rect(0, 0, 10, 10), rect(13, 0, 23, 10)};
  // The window ends between the figures: only the first figure's lines, none
  // at the border.
  set_window(0, 11, 100, -100);
  space(pair, spacing(5));
  std::vector<std::string> texts;
  for (const auto& l : lines_of(errl)) {
    EXPECT_EQ(l.border, 0) << text_of(l);
    texts.push_back(text_of(l));
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(texts, (Lines{"(10,10)-(10,0)", "(8,0)-(10,0)", "(8,10)-(10,10)"}));
  // The window's right edge on the facing side: the lines touching it carry
  // the border flag.
  set_window(0, 10, 100, -100);
  space(pair, spacing(5));
  for (const auto& l : lines_of(errl)) EXPECT_EQ(l.border, 1) << text_of(l);
  // A window edge through the lines cuts them there.
  set_window(0, 9, 100, -100);
  EXPECT_EQ(space(pair, spacing(5)), (Lines{"(8,0)-(9,0)", "(8,10)-(9,10)"}));
}

TEST_F(WidthSpacingTest, MaximumModeListsPolygonsWithANeighbourWithinTheDistance) {
  checker::CheckLayer a = layer_of({rect(0, 0, 10, 10), rect(100, 0, 110, 10)}, 3, "A");
  checker::CheckLayer b = layer_of({rect(15, 0, 25, 10), rect(200, 0, 210, 10)}, 4, "B");
  int32_t touch = runtime::create_virtual_array("touchgroup[1]", 4);
  checker::check_space(a, b, spacing(5), 0, touch, true);
  std::vector<int32_t> got(size_t(runtime::number_of_items(touch, "t")));
  for (size_t i = 0; i < got.size(); ++i) runtime::get_item(touch, int32_t(i), &got[i], "t");
  std::sort(got.begin(), got.end());
  got.erase(std::unique(got.begin(), got.end()), got.end());
  ASSERT_EQ(got.size(), 1u) << "the distance itself counts in maximum mode";
  engine::POLYGON_LIST first;
  runtime::get_item(a.poly, 0, &first, "t");
  EXPECT_EQ(got[0], first.left == 0 ? 1 : 2);
}

TEST_F(WidthSpacingTest, SideModesOutsideTheirRangeStopTheRun) {
  checker::CheckLayer layer = layer_of({rect(0, 0, 10, 10), rect(13, 0, 23, 10)});
  errl = error_line_array();
  checker::SpacingParameters p = spacing(5);
  p.side1 = 3;
  EXPECT_NE(stops([&] { checker::check_space(layer, layer, p, errl, 0, false); }).find("Internal error check_sp--8"),
            std::string::npos);
  p.side1 = 0;
  p.side2 = -1;
  EXPECT_NE(stops([&] { checker::check_space(layer, layer, p, errl, 0, false); }).find("Internal error check_sp--9"),
            std::string::npos);
  EXPECT_NE(stops([&] { checker::point_close_to_line({0, 0}, {0, 0}, {1, 0}, 1, 4, nullptr, false); })
                .find("Invalid check type 4"),
            std::string::npos);
}

TEST_F(WidthSpacingTest, TheErrorLimitEndsTheCheckAtTheFirstCountedError) {
  checker::checker_state.stop_on_max_count = 1;
  checker::checker_state.max_errors = 0;
  width({rect(0, 0, 2, 10), rect(20, 0, 22, 10), rect(40, 0, 42, 10)}, 5);
  EXPECT_EQ(checker::checker_state.total_errors, 1);
  EXPECT_EQ(lines_of(errl).size(), 2u);
}

// A small figure whose edges have no vertex of another figure near them is
// passed over whole; a neighbour near any one of its sides, or near a corner,
// must still be found, from the figure's edges and not only from the
// neighbour's (a box beside the middle of a long bar has no vertex near the
// box).  The figures around lie apart from everything.
TEST_F(WidthSpacingTest, ANeighbourNearOneSideOfAFigureAmongFiguresApartIsFound) {
  // Figures apart all round the pair, the cells of the grid over their
  // vertices far smaller than the pair.
  Rings apart;
  for (int i = -6; i <= 10; ++i)
    for (int j = -6; j <= 10; ++j)
      if (i < -2 || i > 4 || j < -2 || j > 4) apart.push_back(rect(20 * i, 20 * j, 20 * i + 4, 20 * j + 4));
  EXPECT_EQ(space(apart, spacing(5)), Lines{});
  struct Case {
    const char* name;
    Rings pair;
    Lines lines;
  } cases[] = {
      {"box above a bar", {rect(0, 0, 40, 4), rect(18, 7, 22, 11)}, {"(14,4)-(26,4)", "(18,7)-(22,7)"}},
      {"box below a bar", {rect(0, 0, 40, 4), rect(18, -7, 22, -3)}, {"(14,0)-(26,0)", "(18,-3)-(22,-3)"}},
      {"box right of a bar", {rect(0, 0, 4, 40), rect(7, 18, 11, 22)}, {"(4,26)-(4,14)", "(7,22)-(7,18)"}},
      {"box left of a bar", {rect(0, 0, 4, 40), rect(-7, 18, -3, 22)}, {"(-3,22)-(-3,18)", "(0,26)-(0,14)"}},
      {"corners", {rect(0, 0, 40, 4), rect(43, 7, 47, 11)}, {"(39,4)-(40,4)", "(40,4)-(40,3)", "(43,7)-(44,7)", "(43,8)-(43,7)"}},
  };
  for (const Case& c : cases) {
    Rings rings = apart;
    rings.insert(rings.end(), c.pair.begin(), c.pair.end());
    EXPECT_EQ(space(rings, spacing(5)), c.lines) << c.name;
    // Two layers, each figure alone on its own: the bar's and the box's
    // connection numbers are alike there, and still the pair is measured.
    checker::CheckLayer a = layer_of({c.pair[0]}, 3, "A");
    checker::CheckLayer b = layer_of({c.pair[1]}, 4, "B");
    errl = error_line_array("ERRL_TWO");
    checker::check_space(a, b, spacing(5), errl, 0, false);
    EXPECT_EQ(line_texts(errl), c.lines) << c.name << ", two layers";
  }
}

TEST_F(WidthSpacingTest, LargePolygonsUseTheirTreesAndFindTheSameErrors) {
  // A comb of 13 teeth 3 wide with gaps 4 wide (54 vertices: a polygon tree),
  // and a zigzag of 45-degree and any-angle legs.
  geokit::Ring comb = {{0, 0}, {0, 20}};
  for (int k = 0; k < 12; ++k) {
    int32_t x = 7 * k;
    for (geokit::Pt p : {geokit::Pt{x + 3, 20}, {x + 3, 5}, {x + 7, 5}, {x + 7, 20}}) comb.push_back(p);
  }
  comb.push_back({87, 20});
  comb.push_back({87, 0});
  geokit::Ring zig = {{0, 100}, {0, 112}};
  for (int k = 0; k < 8; ++k) zig.push_back({6 * k + 3, 108 + (k % 3) * 2});
  zig.push_back({50, 112});
  zig.push_back({50, 100});
  for (int k = 7; k >= 0; --k) zig.push_back({6 * k + 2, 103 + (k % 2) * 3});
  for (const geokit::Rings& rings : {geokit::Rings{comb}, geokit::Rings{zig}}) {
    const bool is_comb = rings[0] == comb;
    for (int mode : {checker::kWidthMode, checker::kNotchMode}) {
      checker::CheckLayer with_tree = layer_of(rings, 3, "T");
      int32_t a = error_line_array("ERRL_A");
      checker::check_width(with_tree, 5, mode, 0, a, 0);
      engine::POLYGON_LIST p;
      runtime::get_item(with_tree.poly, 0, &p, "t");
      ASSERT_GT(+p.vertex_count, checker::kSmallPolygon);
      EXPECT_GE(+p.field_88, 0) << "a tree was built";
      // The same polygon compared vertex by vertex, without a tree.
      checker::CheckLayer direct = layer_of(rings, 4, "D");
      direct.poly_tree = runtime::create_virtual_array("NO_TREES", 16);
      int32_t b = error_line_array("ERRL_B");
      checker::check_width(direct, 5, mode, 0, b, 0);
      if (is_comb || mode == checker::kWidthMode) {
        EXPECT_FALSE(line_texts(a).empty()) << "mode " << mode;
      }
      EXPECT_EQ(line_texts(a), line_texts(b)) << "mode " << mode;
    }
  }
  // Every inner tooth: both sides from the top to the gaps' bottom.
  checker::CheckLayer layer = layer_of({comb});
  errl = error_line_array();
  checker::check_width(layer, 5, checker::kWidthMode, 0, errl, 0);
  Lines w = line_texts(errl);
  for (int k = 1; k < 12; ++k) {
    std::string left = "(" + std::to_string(7 * k) + ",20)-(" + std::to_string(7 * k) + ",5)";
    std::string right = "(" + std::to_string(7 * k + 3) + ",20)-(" + std::to_string(7 * k + 3) + ",5)";
    EXPECT_NE(std::find(w.begin(), w.end(), left), w.end()) << left;
    EXPECT_NE(std::find(w.begin(), w.end(), right), w.end()) << right;
  }
}

}  // namespace
}  // namespace chk_test
