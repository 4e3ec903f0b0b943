// The merge of one layer (filter_fracture_lines): slicing, the sliver rule,
// bends at crossings and the redo rounds, and the linking of events into
// polygons with their numbers.
#include "verify/engine/geometry/tests/kit/kit.h"

#include <algorithm>
#include <initializer_list>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/filtlink.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::SUPER_VERTEX;

namespace {

class MergeTest : public GeometryTest {
 protected:
  struct Result {
    std::vector<FRACTURE_LINE> lines;
    std::vector<SUPER_VERTEX> vertices;
    Rings rings;
    std::string error;
  };
  Result merge(const Rings& input, int16_t layer = 3) {
    int32_t lines = make_line_array(input, layer);
    int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
    engine::filter_fracture_lines(lines, vertices, layer, "merge test");
    Result r;
    r.lines = read_lines(lines);
    r.vertices = read_vertices(vertices);
    r.rings = rings_from_super_vertices(r.vertices, &r.error);
    return r;
  }
  // One scan of the merge with its pair array (the slice polygon numbers
  // before they are resolved).
  std::vector<engine::POLY_PAIRS> scan_pairs(const Rings& input, std::vector<FRACTURE_LINE>* out) {
    int32_t lines = make_line_array(input, 3);
    int32_t output = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
    int32_t pairs = runtime::create_virtual_array("PAIRS", 8);
    int32_t layer = 0;
    engine::init_one_line_list(lines, 0, 5000, 1, &layer);
    engine::scan_slices(layer, 0, engine::kMergeOperation, output, 0, pairs, nullptr, nullptr, nullptr,
                        nullptr, nullptr, "pairs");
    engine::free_line_lists();
    if (out) *out = read_lines(output);
    return read_items<engine::POLY_PAIRS>(pairs);
  }
};

// A ring turned the way the kit's boxes turn.
Ring turned_as_boxes(const Ring& r) {
  return (twice_area(r) > 0) != (twice_area(rect(0, 0, 1, 1)) > 0) ? reversed(r) : r;
}

// Turn o of a point: the four quarter turns (o % 4), each also mirrored (o >= 4).
Pt orient(Pt p, int o) {
  if (o >= 4) p = Pt{-p.x, p.y};
  for (int i = 0; i < o % 4; ++i) p = Pt{-p.y, p.x};
  return p;
}

// The figures in turn o, each turned the way the kit's boxes turn.
Rings oriented(const Rings& figures, int o) {
  Rings input;
  for (const Ring& r : figures) {
    Ring t;
    for (Pt p : r) t.push_back(orient(p, o));
    input.push_back(turned_as_boxes(t));
  }
  return input;
}

// A merge that gives one sound ring through each of the corners, turned o.
template <class MergeResult>
void expect_one_ring_through(const MergeResult& m, int o, std::initializer_list<Pt> corners) {
  EXPECT_EQ(m.error, "");
  ASSERT_EQ(m.rings.size(), 1u) << to_text(m.rings);
  EXPECT_EQ(check_rings(m.rings), "") << to_text(m.rings);
  for (Pt corner : corners)
    EXPECT_NE(std::find(m.rings[0].begin(), m.rings[0].end(), orient(corner, o)), m.rings[0].end())
        << to_text(m.rings);
}

TEST_F(MergeTest, ARectangleGivesTwoLinesAndItsFourCorners) {
  Result r = merge({rect(0, 0, 10, 5)});
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(+r.lines[0].polygon_number, +r.lines[1].polygon_number);
  EXPECT_EQ(+r.lines[0].layer, 3);
  ASSERT_EQ(r.vertices.size(), 4u);
  // The corners lie apart, so no vertex stands in for another.
  for (const SUPER_VERTEX& v : r.vertices) EXPECT_EQ(+v.skipped, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(canonical(r.rings), canonical({rect(0, 0, 10, 5)})) << to_text(r.rings);
  EXPECT_EQ(check_rings(r.rings), "");
}

TEST_F(MergeTest, AbuttingAndStackedRectanglesBecomeOne) {
  // Side by side: at the common edge the entering line is taken first.
  Result side = merge({rect(0, 0, 10, 10), rect(10, 0, 20, 10)});
  EXPECT_EQ(canonical(side.rings), canonical({rect(0, 0, 20, 10)})) << to_text(side.rings);
  EXPECT_EQ(side.lines.size(), 2u);
  // Stacked: the two collinear pieces of each side leave as one line.
  Result stacked = merge({rect(0, 0, 10, 10), rect(0, 10, 10, 20)});
  EXPECT_EQ(canonical(stacked.rings), canonical({rect(0, 0, 10, 20)})) << to_text(stacked.rings);
  ASSERT_EQ(stacked.lines.size(), 2u);
  EXPECT_EQ(+stacked.lines[0].y_top, 20);
  EXPECT_EQ(+stacked.lines[0].y_bottom, 0);
  // Overlapping copies of one figure.
  Result copies = merge({rect(0, 0, 10, 10), rect(0, 0, 10, 10), rect(2, 2, 8, 8)});
  EXPECT_EQ(canonical(copies.rings), canonical({rect(0, 0, 10, 10)}));
}

TEST_F(MergeTest, AUShapeJoinsItsTwoPronesUnderTheSmallerNumber) {
  Ring u = {{0, 10}, {3, 10}, {3, 3}, {7, 3}, {7, 10}, {10, 10}, {10, 0}, {0, 0}};
  std::vector<FRACTURE_LINE> scanned;
  auto pairs = scan_pairs({u}, &scanned);
  // The prongs join where the gap between them closes; the outer lines meet
  // again at the bottom with the same two numbers.
  ASSERT_FALSE(pairs.empty());
  for (const engine::POLY_PAIRS& p : pairs) {
    EXPECT_EQ(+p.first, +pairs[0].first);
    EXPECT_EQ(+p.second, +pairs[0].second);
  }
  EXPECT_LT(+pairs[0].first, +pairs[0].second);
  int32_t first_number = runtime::peek_next_number(2);
  Result r = merge({u});
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(+r.lines[0].polygon_number, first_number) << "the smaller of the two";
  EXPECT_EQ(engine::first_polygon(3), first_number);
  EXPECT_EQ(engine::last_polygon(3), first_number + 1);
  for (const FRACTURE_LINE& l : r.lines) {
    EXPECT_EQ(+l.polygon_number, +r.lines[0].polygon_number);
    EXPECT_EQ(+l.connect_number, +l.polygon_number);
  }
  for (const SUPER_VERTEX& v : r.vertices) EXPECT_EQ(+v.header.polygon_number, +r.lines[0].polygon_number);
  EXPECT_EQ(canonical(r.rings), canonical({u}));
}

TEST_F(MergeTest, AStaircaseEdgeLinksThroughItsSteps) {
  Ring stairs = {{0, 0}, {0, 15}, {5, 15}, {5, 10}, {10, 10}, {10, 5}, {15, 5}, {15, 0}};
  Result r = merge({stairs});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(canonical(r.rings), canonical({stairs})) << to_text(r.rings);
  EXPECT_EQ(check_rings(r.rings), "");
}

TEST_F(MergeTest, ManyFiguresMeetingAtOnePointAreLinkedThere) {
  // Forty wedges that share their apex: eighty boundaries begin at one point,
  // more than a fixed group of events would hold.
  Rings fan;
  for (int64_t i = 0; i < 40; ++i) {
    Ring wedge = {{0, 200}, {4 * i + 2, 0}, {4 * i, 0}};
    if ((twice_area(wedge) > 0) != (twice_area(rect(0, 0, 1, 1)) > 0)) wedge = reversed(wedge);
    fan.push_back(wedge);
  }
  Result r = merge(fan);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
  std::set<int32_t> numbers;
  for (const FRACTURE_LINE& l : r.lines) numbers.insert(+l.polygon_number);
  EXPECT_EQ(numbers.size(), 40u) << "wedges that only touch stay apart";
  Box box = box_of(fan, 1);
  int wrong = 0;
  for (int64_t y = box.bottom; y < box.top; y += 3)
    for (int64_t x = box.left; x < box.right; ++x)
      wrong += winding_of_rings(r.rings, x, y) != (winding_of_rings(fan, x, y) != 0 ? 1 : 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(MergeTest, AGapOrOverlapBelowTheToleranceLeavesNoBoundary) {
  engine::set_filter_tolerance(2);
  Result gap = merge({rect(0, 0, 10, 10), rect(11, 0, 20, 10)});
  EXPECT_EQ(canonical(gap.rings), canonical({rect(0, 0, 20, 10)})) << to_text(gap.rings);
  // A gap as wide as the tolerance is still dropped; a wider one stays.
  Result at_tolerance = merge({rect(0, 0, 10, 10), rect(12, 0, 20, 10)});
  EXPECT_EQ(canonical(at_tolerance.rings), canonical({rect(0, 0, 20, 10)}));
  Result wider = merge({rect(0, 0, 10, 10), rect(13, 0, 20, 10)});
  EXPECT_EQ(canonical(wider.rings), canonical({rect(0, 0, 10, 10), rect(13, 0, 20, 10)}));
  // The tolerance goes back to its base after each scan.
  engine::widen_filter_tolerance(5);
  EXPECT_EQ(engine::current_filter_tolerance(), 5);
  merge({rect(0, 0, 1, 1)});
  EXPECT_EQ(engine::current_filter_tolerance(), 2);
  EXPECT_EQ(engine::get_filter_tolerance(), 2);
}

TEST_F(MergeTest, AFigureDrawnTheWrongWayRoundStopsTheRun) {
  engine::set_filter_tolerance(2);
  std::string out = stops([&] { merge({reversed(rect(0, 0, 10, 10))}); });
  EXPECT_NE(out.find("Internal error filter--8"), std::string::npos) << out;
  EXPECT_NE(log().find("Negative inside region from"), std::string::npos);
  // Narrower than the tolerance it is let through (and makes nothing).
  Result thin = merge({reversed(rect(0, 0, 2, 10))});
  EXPECT_TRUE(thin.lines.empty());
}

TEST_F(MergeTest, ACrossingAtAFractionBendsALineAndTheNextRoundIsClean) {
  // (0,10)-(7,0) and (5,10)-(0,0) cross at (2.92, 5.83).
  Rings input = {{{0, 10}, {7, 0}, {0, 0}}, {{5, 10}, {5, 0}, {0, 0}}};
  std::vector<FRACTURE_LINE> first;
  scan_pairs(input, &first);
  EXPECT_EQ(engine::redo_flag(), 1);
  bool bent_at_6 = false;
  for (const FRACTURE_LINE& l : first) bent_at_6 |= l.y_bottom == 6 || l.y_top == 6;
  EXPECT_TRUE(bent_at_6) << "the slice ends at the crossing rounded up";
  // Below zero the crossing (at -4.17) is rounded up as well, not toward zero.
  Rings low = {translated(input[0], 0, -10), translated(input[1], 0, -10)};
  std::vector<FRACTURE_LINE> low_first;
  scan_pairs(low, &low_first);
  bool bent_at_minus_4 = false;
  for (const FRACTURE_LINE& l : low_first) bent_at_minus_4 |= l.y_bottom == -4 || l.y_top == -4;
  EXPECT_TRUE(bent_at_minus_4);
  Result r = merge(input);
  EXPECT_EQ(engine::round_counter(), 1) << "one round had to move lines, the next was clean";
  EXPECT_EQ(engine::redo_flag(), 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
  Box box = box_of(input, 1);
  for (int64_t y = box.bottom; y < box.top; ++y) {
    for (int64_t x = box.left; x < box.right; ++x) {
      if (distance_to_edges(input, x, y) > 1.0) {
        EXPECT_EQ(winding_of_rings(r.rings, x, y), winding_of_rings(input, x, y) != 0) << x << "," << y;
      }
    }
  }
}

TEST_F(MergeTest, ABentEdgeBoundsTheMergedFigureFromItsExactPointOnALevelSide) {
  // A parallelogram's 45-degree sides end on a bottom side that a shallow
  // edge of a quadrilateral, (251200, 158400) to (204800, 155200), crosses
  // exactly at (228000, 156800); just above, the parallelogram's right side
  // crosses that edge at a fraction, and the edge is bent there by two and
  // a half units.  Swept upside down the exact point comes first, else the
  // bend: the merged figure's corner lies on that point in both.  (A vertex
  // rounded from the bent line missed it by two units, and the
  // figure, snapped to a half step in x there, went otherwise than where
  // the bend never came first.)
  const Ring parallelogram = {{227200, 156800}, {203200, 180800}, {206400, 180800}, {230400, 156800}};
  const Ring quad = {{251200, 158400}, {251200, 113600}, {214400, 116800}, {204800, 155200}};
  // The four orientations that keep the bottom side level: there the corner
  // is where the edge begins to bound the merged figure at that height.
  for (const auto& [sx, sy] : {std::pair{1, 1}, std::pair{-1, 1}, std::pair{1, -1}, std::pair{-1, -1}}) {
    auto turn = [&](Pt p) { return Pt{sx * p.x, sy * p.y}; };
    Rings input;
    for (const Ring& r : {parallelogram, quad}) {
      Ring turned;
      for (Pt p : r) turned.push_back(turn(p));
      if ((twice_area(turned) > 0) != (twice_area(rect(0, 0, 1, 1)) > 0)) turned = reversed(turned);
      input.push_back(turned);
    }
    SCOPED_TRACE(::testing::Message() << "x times " << sx << ", y times " << sy);
    Result r = merge(input);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.rings.size(), 1u) << to_text(r.rings);
    EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
    const Pt corner = turn({228000, 156800});
    EXPECT_NE(std::find(r.rings[0].begin(), r.rings[0].end(), corner), r.rings[0].end()) << to_text(r.rings);
  }
}

TEST_F(MergeTest, ABentLineMeetsASideWhereItsEdgeCrossesItOnTheGrid) {
  // A triangle whose edge (184000, 209600) to (203200, 176000) passes the
  // grid point (196800, 187200) exactly, merged with the parts of a box that
  // the triangle leaves: one of them has its corner on the edge's rounded
  // crossing with the box's top, (193143, 193600), which bends the edge
  // there.  The bent line crosses the box's right side a quarter unit above
  // the exact point; snapped to the row above, the merged figure had its
  // corner at (196800, 187201), and the side from there to the box's top
  // was a unit short of the side the figure has when the box is merged with
  // the triangle whole.
  const Ring triangle = {{184000, 209600}, {203200, 176000}, {182400, 185600}};
  const Ring below = {{188800, 174400}, {196800, 174400}, {196800, 178954}, {188800, 182646}};
  const Ring beside = {{196800, 187200}, {196800, 193600}, {193143, 193600}};
  Rings input;
  for (const Ring& r : {triangle, below, beside})
    input.push_back(turned_as_boxes(r));
  Result r = merge(input);
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.rings.size(), 1u) << to_text(r.rings);
  EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
  const Ring& got = r.rings[0];
  EXPECT_NE(std::find(got.begin(), got.end(), Pt{196800, 187200}), got.end()) << to_text(r.rings);
  EXPECT_EQ(std::find(got.begin(), got.end(), Pt{196800, 187201}), got.end()) << to_text(r.rings);
}

TEST_F(MergeTest, ABentLineMeetsABoxSideWhereItsEdgeLeavesTheBoxOnTheGrid) {
  // A quadrilateral whose edge (62400, 17600) to (40000, 51200) leaves a
  // box through its right side at the grid point (59200, 22400) exactly,
  // and a triangle whose sides cross that edge higher up at fractions,
  // (47152.94, 40470.59) and (50057.14, 36114.29): merged all at once, the
  // edge is bent at the rounded crossings and its lower piece passes the
  // box's side a fifth of a unit above the exact point.  Snapped to the row
  // above, the corner lay at (59200, 22401) and the box's side below it was
  // a unit short of the side that the figures give merged one after the
  // other (the box with the quadrilateral first).
  const Ring quad = {{22400, 35200}, {27200, 57600}, {40000, 51200}, {62400, 17600}};
  const Ring box = rect(51200, 17600, 59200, 28800);
  const Ring triangle = {{48000, 46400}, {59200, 38400}, {46400, 35200}};
  Rings input;
  for (const Ring& r : {quad, box, triangle})
    input.push_back(turned_as_boxes(r));
  Result r = merge(input);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
  bool exact = false, above = false;
  for (const Ring& ring : r.rings) {
    exact = exact || std::find(ring.begin(), ring.end(), Pt{59200, 22400}) != ring.end();
    above = above || std::find(ring.begin(), ring.end(), Pt{59200, 22401}) != ring.end();
  }
  EXPECT_TRUE(exact) << to_text(r.rings);
  EXPECT_FALSE(above) << to_text(r.rings);
}

TEST_F(MergeTest, MaxIterationsStopsAFilterThatKeepsMovingLines) {
  // Three figures that need three rounds with bends (found by search).
  engine::set_filter_tolerance(4);
  engine::input_pass.smooth_tolerance = 4;
  Rings input = {{{56, 112}, {84, 64}, {44, 16}}, {{120, 84}, {28, 20}, {4, 28}}, {{60, 108}, {88, 28}, {48, 0}}};
  merge(input);
  ASSERT_EQ(engine::round_counter(), 3);
  engine::run_options.max_iterations = 2;
  std::snprintf(engine::run_options.log_file, sizeof engine::run_options.log_file, "%s", "RUN.LOG");
  std::string out = stops([&] { merge(input); });
  EXPECT_NE(out.find("There is a very complex panel at"), std::string::npos);
  EXPECT_NE(out.find("The program has already done 2 iterations"), std::string::npos);
  EXPECT_NE(out.find("MAX_ITERATIONS = <value>, where value is greater than 2"), std::string::npos);
  EXPECT_NE(out.find("See MAX_ITERATIONS in the program's documentation"), std::string::npos);
  EXPECT_EQ(out.find("TECHNICAL SUPPORT"), std::string::npos);
  EXPECT_NE(out.find("**** THIS MESSAGE IS ON YOUR LOG FILE, RUN.LOG ****"), std::string::npos);
  EXPECT_NE(out.find("Run aborted."), std::string::npos);
}

// A figure's side made from a bent line keeps its edge, by cell and the
// side's ends, for the walks that read the figure again; the table grows
// past its first slots, and a run begins without the last run's sides.
TEST_F(MergeTest, AStoredSideGivesBackTheEdgeItWasMadeFrom) {
  auto note = [](int32_t cell, int32_t i, const std::array<int32_t, 4>& edge) {
    engine::driver.current_cell = cell;
    FRACTURE_LINE out{};
    out.x_top = i;
    out.y_top = 2 * i + 1;
    out.x_bottom = i + 5;
    out.y_bottom = 2 * i;
    std::memcpy(out.reserved_1, edge.data(), 8);
    std::memcpy(out.reserved_2, edge.data() + 2, 8);
    engine::note_side_edge(out);
  };
  auto edge_of_side = [](int32_t cell, int32_t i) {
    std::array<int32_t, 4> e{};
    if (!engine::side_edge(cell, i, 2 * i + 1, i + 5, 2 * i, e.data())) return std::array<int32_t, 4>{};
    return e;
  };
  auto edge_for = [](int32_t cell, int32_t i) { return std::array<int32_t, 4>{i + cell, 2 * i, 5, -1}; };
  constexpr int32_t kSides = 3000;  // several times the first slots
  for (int32_t i = 0; i < kSides; ++i)
    for (int32_t cell : {1, 2}) note(cell, i, edge_for(cell, i));
  for (int32_t i = 0; i < kSides; ++i)
    for (int32_t cell : {1, 2}) ASSERT_EQ(edge_of_side(cell, i), edge_for(cell, i)) << cell << " " << i;
  EXPECT_EQ(edge_of_side(3, 7), (std::array<int32_t, 4>{})) << "another cell's side";
  // The same edge from another of its points keeps the side's edge; another
  // edge leaves the side none, whichever scan comes last.
  note(1, 10, {11 + 10, 20 - 2, 5, -1});
  EXPECT_EQ(edge_of_side(1, 10), edge_for(1, 10));
  note(1, 11, {11, 22, 4, -1});
  EXPECT_EQ(edge_of_side(1, 11), (std::array<int32_t, 4>{}));
  note(1, 11, edge_for(1, 11));
  EXPECT_EQ(edge_of_side(1, 11), (std::array<int32_t, 4>{}));
  EXPECT_EQ(edge_of_side(2, 11), edge_for(2, 11));
  engine::forget_side_edges();
  EXPECT_EQ(edge_of_side(2, 11), (std::array<int32_t, 4>{}));
  note(2, 11, edge_for(2, 11));
  EXPECT_EQ(edge_of_side(2, 11), edge_for(2, 11));
}

TEST_F(MergeTest, TheTenthRoundWarnsOncePerRun) {
  EXPECT_EQ(engine::check_filter_rounds(9), 1);
  EXPECT_EQ(console().find("WARNING"), std::string::npos);
  EXPECT_EQ(engine::check_filter_rounds(10), 1);
  EXPECT_NE(console().find("*****WARNING*****"), std::string::npos);
  EXPECT_NE(console().find("This may lead to a very serious increase in running time."), std::string::npos);
  size_t size = console().size();
  EXPECT_EQ(engine::check_filter_rounds(10), 1);
  EXPECT_EQ(console().size(), size) << "not repeated";
  EXPECT_EQ(engine::check_filter_rounds(100), 1);
  EXPECT_EQ(engine::check_filter_rounds(101), 0);
}

TEST_F(MergeTest, EquivalencesKeepTheSmallestNumberOfEachClass) {
  std::vector<engine::POLY_PAIRS> pairs = {{5, 9}, {3, 9}, {7, 8}, {8, 10}};
  engine::equi(0, pairs.data(), int32_t(pairs.size()), 1, 10);
  std::vector<int32_t> reps;
  for (int32_t n = 1; n <= 11; ++n) reps.push_back(engine::polygon_representative(n));
  EXPECT_EQ(reps, (std::vector<int32_t>{1, 2, 3, 4, 3, 6, 7, 7, 3, 7, 11}));
  engine::free_polygon_links();
  EXPECT_EQ(engine::polygon_representative(9), 9) << "no classes after the tables are freed";
  // With at most one number there is nothing to resolve.
  engine::equi(0, nullptr, 0, 4, 4);
  EXPECT_EQ(engine::polygon_representative(4), 4);
  EXPECT_NE(stops([&] { engine::equi(0, pairs.data(), 1, 4, 4); }).find("Internal error equi--6A"),
            std::string::npos);
  EXPECT_NE(stops([&] { engine::equi(0, pairs.data(), 1, 1, 8); }).find("Internal error equi--8"),
            std::string::npos);
  EXPECT_NE(stops([&] { engine::equi(0, pairs.data(), 1, 6, 10); }).find("Internal error in polygon numbers."),
            std::string::npos);
}

TEST_F(MergeTest, BorderLinesEncloseThePanelAndTheLinesWithAMargin) {
  engine::panel.panel_window[0] = 100;  // left, right, top, bottom
  engine::panel.panel_window[1] = 200;
  engine::panel.panel_window[2] = 300;
  engine::panel.panel_window[3] = 150;
  int32_t a = make_line_array({rect(50, 160, 120, 400)}, 1, "FL_A");
  engine::input_pass.smooth_tolerance = 3;
  engine::panel_grid.pass_border = 7;
  FRACTURE_LINE left{}, right{};
  engine::bordrlin(&left, &right, a, 0);
  EXPECT_EQ(+left.x_top, 50 - 15);
  EXPECT_EQ(+left.x_bottom, 50 - 15);
  EXPECT_EQ(+left.y_top, 400 + 15);
  EXPECT_EQ(+left.y_bottom, 150 - 15);
  EXPECT_EQ(+left.side, 1);
  EXPECT_EQ(+right.x_top, 200 + 15);
  EXPECT_EQ(+right.side, -1);
  EXPECT_EQ(+left.layer, -2);
  EXPECT_EQ(+left.polygon_number, -2);
  EXPECT_EQ(+left.leg, -2);
  EXPECT_EQ(+left.slope_class, 2);
  engine::panel_grid.pass_border = 40;
  engine::bordrlin(&left, &right, a, 0);
  EXPECT_EQ(+left.x_top, 50 - 40) << "the pass border when larger";
}

}  // namespace

TEST_F(MergeTest, AGapBesideACutTipClosesAsElsewhere) {
  // A triangle stored in two pieces, cut at y = 20000 below its tip at
  // (0, 40000), and a figure beside it whose edge runs along the triangle's
  // slanted left side, parting from it by 8 units at its lower end.  The
  // tip's piece comes back whole, and the gap between the side and the
  // figure beside it, under the tolerance, closes as it does where no seam
  // cut the triangle: one figure.  (Kept open, such a gap joined the two
  // figures' pieces into a ring that ran along the side and back, or left
  // them apart.)
  engine::set_filter_tolerance(16);
  const Ring tip = {{0, 40000}, {15000, 20000}, {10000, 20000}};
  const Ring base = {{10000, 20000}, {15000, 20000}, {30000, 0}, {20000, 0}};
  const Ring beside = {{0, 30000}, {5000, 30000}, {14992, 10000}, {0, 10000}};
  Rings input;
  for (Ring r : {tip, base, beside}) {
    if ((twice_area(r) > 0) != (twice_area(rect(0, 0, 1, 1)) > 0)) r = reversed(r);
    input.push_back(r);
  }
  int32_t lines = make_line_array(input, 3);
  int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
  {
    const engine::KeepCutTips tips(lines);
    ASSERT_TRUE(tips.any()) << "the tip's piece is known as cut";
    engine::filter_fracture_lines(lines, vertices, 3, "merge test");
  }
  std::string error;
  const Rings r = rings_from_super_vertices(read_vertices(vertices), &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(r.size(), 1u) << to_text(r);
  EXPECT_EQ(check_rings(r), "") << to_text(r);
  EXPECT_EQ(winding_of_rings(r, 600, 39000), 1) << "the tip is kept";
}

TEST_F(MergeTest, AThinTipOfAFigureLaidTwiceOverItselfGoesOnPastASliceTop) {
  // A thin triangle drawn twice, one copy over the other (as a placed cell's
  // figure is read once from the cell and once from the cell placed in it),
  // its tip pointing down, and beside it another figure whose corner makes a
  // slice top where the triangle's sides lie 9 units apart, under the
  // tolerance.  Along a copied edge the copy that bounds the region passes
  // from one to the other, and the edge is cut at the slice top; the part
  // below, down to the tip, is the figure going on, not a sliver, as it is
  // where the triangle is drawn once.  (Dropped as a sliver, the tip lost its
  // last 1600 units, and the round the drop made redo cut an upward tip of
  // the same kind elsewhere.)
  engine::set_filter_tolerance(16);
  const Ring down = {{272000, 331200}, {289600, 363200}, {288000, 360000}};
  const Ring beside = {{276800, 300800}, {281600, 328000}, {302400, 332800}};
  const Ring up = {{145600, 12800}, {128000, -19200}, {129600, -16000}};
  const Ring up_beside = {{140800, 43200}, {136000, 16000}, {115200, 11200}};
  for (int copies : {1, 2}) {
    SCOPED_TRACE(copies == 1 ? "each figure once" : "each figure twice");
    Rings input;
    for (const Ring& r : {down, beside, up, up_beside})
      for (int k = 0; k < copies; ++k) input.push_back(turned_as_boxes(r));
    const Result r = merge(input);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
    EXPECT_EQ(canonical(r.rings),
              canonical({turned_as_boxes(down), turned_as_boxes(beside), turned_as_boxes(up),
                         turned_as_boxes(up_beside)}))
        << to_text(r.rings);
    // Inside the tips, 800 units from their points.
    EXPECT_EQ(winding_of_rings(r.rings, 272442, 332000), 1) << "the downward tip goes on below the slice top";
    EXPECT_EQ(winding_of_rings(r.rings, 145158, 12000), 1) << "the upward tip is kept";
  }
}

TEST_F(MergeTest, ARoundThatRedoesTheMergeKeepsAThinTipWhoseSideTheRoundBeforeSplit) {
  // The upward tip of a thin triangle drawn twice, beside a figure whose
  // corner makes a slice top where the tip's sides lie 9 units apart: the
  // copies of the side that passes an exact point there are split at it.
  // Two figures crossing at a fraction far off make the merge go round
  // again, on the lines the first round wrote, one side of the tip in two
  // pieces; the tip is kept as in the first round, not taken for a sliver
  // as high as the upper piece.
  engine::set_filter_tolerance(16);
  const Ring up = {{145600, 12800}, {128000, -19200}, {129600, -16000}};
  const Ring beside = {{140800, 43200}, {136000, 16000}, {115200, 11200}};
  Rings input = {turned_as_boxes(up), turned_as_boxes(up), turned_as_boxes(beside), turned_as_boxes(beside)};
  // (0,10000)-(7000,0) and (5000,10000)-(0,0) cross at (2916.7, 5833.3),
  // moved from 300000 on.
  for (Ring r : Rings{{{0, 10000}, {7000, 0}, {0, 0}}, {{5000, 10000}, {5000, 0}, {0, 0}}}) {
    for (Pt& p : r) p.x += 300000, p.y += 300000;
    input.push_back(turned_as_boxes(r));
  }
  const Result r = merge(input);
  EXPECT_GT(engine::round_counter(), 0) << "the crossing makes the merge go round again";
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(check_rings(r.rings), "") << to_text(r.rings);
  EXPECT_EQ(winding_of_rings(r.rings, 145158, 12000), 1) << to_text(r.rings);
  EXPECT_EQ(winding_of_rings(r.rings, 144771, 11300), 1) << to_text(r.rings);
}

TEST_F(MergeTest, AWindowCutOfASideThroughAFiguresOwnCornerKeepsTheCornerOnTheSide) {
  // A triangle whose side (272000, 230400) to (283520, 213120) passes
  // exactly through the corner (278400, 220800) of another triangle: merged
  // with a third figure, they make one ring that touches itself there.  The
  // window's top at 224000 cuts the side at 276266.67, which rounds to
  // 276267: the lower piece passes a third of a unit beside the corner.  The
  // round that merges the cut lines again met the piece with the corner's
  // sides a unit off the corner, and the window's piece had a notch and a
  // hole a unit apart there, which tiny panels judged as other angles than
  // one panel, whose figure the window does not cut.
  const Ring triangle = {{272000, 230400}, {297600, 192000}, {272000, 217600}};
  const Ring corner = {{278400, 236800}, {294400, 220800}, {278400, 220800}};
  const Ring slant = {{283200, 204800}, {283200, 212800}, {305600, 235200}, {305600, 227200}};
  Rings input;
  for (const Ring& r : {triangle, corner, slant})
    input.push_back(turned_as_boxes(r));
  const Result m = merge(input);
  ASSERT_EQ(m.rings.size(), 1u) << to_text(m.rings);
  const int32_t lines = make_line_array(m.rings, 3);
  // The window's two upright sides, as the output's clip gives them.
  const int32_t window = runtime::create_virtual_array("RECT", engine::kFractureLineBytes);
  FRACTURE_LINE side{};
  side.layer = -3;
  side.polygon_number = side.connect_number = side.line_number = 1;
  engine::set_edge_line(side, engine::L_POSITION{262496, 196704}, engine::L_POSITION{262496, 224000});
  runtime::add_item(window, &side, "test");
  side.line_number = 2;
  engine::set_edge_line(side, engine::L_POSITION{292896, 224000}, engine::L_POSITION{292896, 196704});
  runtime::add_item(window, &side, "test");
  engine::sort_fracture_line_array(window);
  const int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
  engine::set_window_operand(1);
  engine::logical_operation(lines, window, 0, vertices, 3, 5, nullptr, "test");
  std::string error;
  const Rings got = rings_from_super_vertices(read_vertices(vertices), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(check_rings(got), "") << to_text(got);
  ASSERT_EQ(got.size(), 1u) << "no hole beside the corner: " << to_text(got);
  EXPECT_EQ(std::count(got[0].begin(), got[0].end(), Pt{278400, 220800}), 2) << to_text(got);
  for (const Pt& off : {Pt{278400, 220801}, Pt{278401, 220800}})
    EXPECT_EQ(std::find(got[0].begin(), got[0].end(), off), got[0].end()) << to_text(got);
  EXPECT_NE(std::find(got[0].begin(), got[0].end(), Pt{276267, 224000}), got[0].end()) << to_text(got);
}

TEST_F(MergeTest, ASideBentAboveAnotherFiguresCornerMeetsTheCornerInEveryTurn) {
  // A triangle's side (5000, 4100) to (3400, 4900) passes exactly through
  // the box corner (4200, 4500); a parallelogram's side crosses it just above
  // at (4133.33, 4533.33), where the merge bends the side to (4133, 4533).
  // The merged figure is one ring through the corner twice, the small gap
  // between the three figures a notch that touches the box's corner.  Swept
  // with the box's top level and the bend coming first, the bent side missed
  // the corner by a unit (at x 4199, where its edge passes 4200 exactly): the
  // gap became a hole of its own beside the corner, and SHRINK and MIN_SIDE
  // saw other corners than in the other turns.
  const Rings figures = {{{2100, 4000}, {3200, 5100}, {4700, 5100}, {3600, 4000}},
                         {{5000, 6000}, {5000, 4100}, {3400, 4900}},
                         {{2000, 4500}, {4200, 4500}, {4200, 1100}, {2000, 1100}}};
  const Ring want = {{2000, 1100}, {2000, 4500}, {2600, 4500}, {3200, 5100}, {3691, 5100}, {5000, 6000},
                     {5000, 4100}, {4200, 4500}, {4133, 4533}, {4100, 4500}, {4200, 4500}, {4200, 1100}};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    const Rings input = oriented(figures, o);
    Ring turned_want;
    for (Pt p : want) turned_want.push_back(orient(p, o));
    const Result m = merge(input);
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(check_rings(m.rings), "") << to_text(m.rings);
    EXPECT_EQ(canonical(m.rings), canonical({turned_as_boxes(turned_want)})) << to_text(m.rings);
  }
}

TEST_F(MergeTest, AThinTipPokingOutOfASideIsKeptOrDroppedAlikeInEveryTurn) {
  // A thin triangle whose tip pokes out of a box's side: the tip's two sides
  // cross the box's side a little apart, so that the tip stands on it with a
  // base of that width, and a fraction of a unit narrower across the sweep
  // where the side is upright.  Measured across the slices only, a tip on an
  // upright side was dropped as a sliver, and the same tip on a level side,
  // the cell turned a quarter, was kept: a placed cell lost the tip that its
  // flattened copy kept, and the gate it made was measured narrow.  A base
  // wider than the tolerance (17.6 units, 16 for a tick) keeps the tip in
  // every turn; a narrower one (12 units) leaves a sliver in every turn.
  engine::set_filter_tolerance(16);
  const Ring tip = {{48000, 33600}, {46400, 35200}, {20800, 65600}};
  struct Case {
    int32_t box_left;
    Pt inside;  // between the tip's sides, beyond the box
    bool kept;
  };
  for (const Case& c : {Case{22400, {22000, 64182}, true}, Case{21891, {21500, 64773}, false}}) {
    for (int o = 0; o < 8; ++o) {
      SCOPED_TRACE(::testing::Message() << "box side at " << c.box_left << ", orientation " << o);
      const Rings input = oriented({tip, rect(c.box_left, 51200, 41600, 67200)}, o);
      const Result m = merge(input);
      EXPECT_EQ(m.error, "");
      ASSERT_EQ(m.rings.size(), 1u) << to_text(m.rings);
      EXPECT_EQ(check_rings(m.rings), "") << to_text(m.rings);
      const Pt in = orient(c.inside, o);
      EXPECT_EQ(winding_of_rings(m.rings, in.x, in.y), c.kept ? 1 : 0) << to_text(m.rings);
      // The triangle's body beyond the box is kept either way.
      const Pt far = orient({38400, 44800}, o);
      EXPECT_EQ(winding_of_rings(m.rings, far.x, far.y), 1) << to_text(m.rings);
    }
  }
}

TEST_F(MergeTest, ASteepSideCrossingABoxSideMeetsItAtTheNearestPointInEveryTurn) {
  // A triangle's steep side (70400, 83200) to (33600, 73600) crosses the
  // box's top at (45866.67, 76800): the merged corner is (45867, 76800), the
  // grid point nearest the crossing, in every turn.  Where the top is
  // upright, the sweep met the two lines at one rounded point of the row
  // above the crossing (two thirds of a unit off) and joined them there, a
  // unit off the corner of the other turns.
  const Rings figures = {{{70400, 83200}, {70400, 65600}, {33600, 73600}}, rect(33600, 70400, 56000, 76800)};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    const Rings input = oriented(figures, o);
    expect_one_ring_through(merge(input), o, {Pt{45867, 76800}, Pt{48320, 70400}});
  }
}

TEST_F(MergeTest, TwoShallowSidesCrossingMeetAtOnePointInEveryTurn) {
  // Two triangles whose shallow sides (7200, 32400) to (39200, 10000) and
  // (18400, 16400) to (55200, 13200) cross at (31710.64, 15242.55): the
  // merged corner is (31711, 15243) in every turn.  Where both sides are
  // shallow, the sweep took the row 15243 and the point of the steeper side
  // there, (31710, 15243), while turned a quarter, both sides steep, it took
  // the column 31711 and the height of the side nearer the crossing.
  const Rings figures = {{{7200, 32400}, {8800, 14800}, {39200, 10000}},
                         {{18400, 16400}, {55200, 13200}, {64800, 16400}}};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    const Rings input = oriented(figures, o);
    expect_one_ring_through(merge(input), o, {Pt{31711, 15243}});
  }
}

TEST_F(MergeTest, TwoShallowSidesCutAboveTheirCrossingMeetWhereTheWholeSidesMeetInEveryTurn) {
  // A triangle's shallow side (3200, 73600) to (28800, 60800) and a
  // quadrilateral's shallow side (30400, 65600) to (14400, 56000) cross at
  // (25309.09, 62545.45): the merged corner is (25309, 62545) in every turn.
  // Where the other sides of the two figures cut both sides above the
  // crossing (at exact points of them), the pieces were not judged as the
  // whole sides are, and the sweep took (25310, 62545) on the triangle's
  // side; swept the other way up the whole sides meet first, at the corner.
  // At column 25309 the triangle's side lies half way between two rows.
  const Rings figures = {{{3200, 97600}, {28800, 60800}, {3200, 73600}},
                         {{19200, 91200}, {38400, 92800}, {30400, 65600}, {14400, 56000}}};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    expect_one_ring_through(merge(oriented(figures, o)), o, {Pt{25309, 62545}});
  }
}

TEST_F(MergeTest, ASteepSideCrossingAShallowSideNearTheRowBelowMeetsItAtTheNearestPointInEveryTurn) {
  // A triangle's steep side crosses another triangle's shallow side at
  // (2224.09, 7814.48), a little nearer the row below the slice top that the
  // crossing makes: the merged corner is (2224, 7814), the grid point nearest
  // the crossing, in every turn.  Where both sides rounded to one point of
  // that slice top, the sweep joined them there, at (2225, 7815) in half of
  // the turns.
  const Rings figures = {{{-42400, -40640}, {32160, 40320}, {-86080, 37120}},
                         {{4480, 9920}, {-5120, 960}, {4160, 640}}};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    expect_one_ring_through(merge(oriented(figures, o)), o, {Pt{2224, 7814}});
  }
}

TEST_F(MergeTest, ASliverTipCutOffByASideIsDroppedAlikeInEveryTurn) {
  // A thin triangle's tip (106, 138) pokes out of another triangle's side
  // (115, 18) to (106, 229), which passes the tip's row at x 109.88: beyond
  // it the tip is a third of a unit thick, and the merged ring passes
  // (110, 138) without it in every turn.  In two turns the sweep bent the
  // tip's upper side to (110, 138), where the cutting side ends its piece,
  // and the crossing of the tip's two sides, exactly at its corner, put it
  // back there: the two moves undid each other until the merge stopped.
  const Rings figures = {{{106, 138}, {280, 153}, {297, 140}}, {{115, 18}, {261, 165}, {106, 229}}};
  const Ring want = {{106, 229}, {261, 165}, {246, 150}, {280, 153}, {297, 140}, {236, 139}, {115, 18}, {110, 138}};
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    Ring turned_want;
    for (Pt p : want) turned_want.push_back(orient(p, o));
    const Result m = merge(oriented(figures, o));
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(check_rings(m.rings), "") << to_text(m.rings);
    EXPECT_EQ(canonical(m.rings), canonical({turned_as_boxes(turned_want)})) << to_text(m.rings);
  }
}

TEST_F(MergeTest, SidesThroughOnePointThatASeamCutsAtOneRoundedPointStayApart) {
  // A quadrilateral below and another above, whose sides meet at P only and
  // cross a seam at x = 135952, 48 units left of P, a third of a unit
  // apart: both crossings round to V, so the pieces between the seam and P
  // lie over each other, the inside on either side.  Merged so, they join
  // the two figures along that piece; parted again, the figures meet at P
  // only, as where no seam cut them.  Not parted where V lies on no seam,
  // or where a side bends at V by a unit or more.
  engine::set_filter_tolerance(16);
  const int32_t seam = 135952;
  auto pieces = [](int32_t v_y) {
    const Rings pieces = {
        // Below: the piece left of the seam and its tip beyond it.
        {{104000, 160000}, {135952, v_y}, {135952, 164731}, {121600, 144000}, {99200, 150400}},
        {{135952, v_y}, {136000, 164800}, {135952, 164731}},
        // Above: the piece left of the seam and the piece beyond it.
        {{113600, 161600}, {135952, v_y}, {135952, 169016}, {115200, 171200}},
        {{135952, v_y}, {136000, 164800}, {145600, 168000}, {135952, 169016}},
    };
    Rings input;
    for (Ring r : pieces) {
      if ((twice_area(r) > 0) != (twice_area(rect(0, 0, 1, 1)) > 0)) r = reversed(r);
      input.push_back(r);
    }
    return input;
  };
  auto merged = [&](int32_t v_y, const std::vector<int32_t>& cuts_x, int32_t* parted) {
    int32_t lines = make_line_array(pieces(v_y), 3);
    *parted = engine::part_sides_laid_over_at_cut(lines, cuts_x, {});
    engine::sort_fracture_line_array(lines);
    int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
    engine::filter_fracture_lines(lines, vertices, 3, "merge test");
    std::string error;
    const Rings r = rings_from_super_vertices(read_vertices(vertices), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(check_rings(r), "") << to_text(r);
    return r;
  };
  int32_t parted = 0;
  const Rings apart = merged(164793, {seam}, &parted);
  EXPECT_EQ(parted, 2);
  ASSERT_EQ(apart.size(), 2u) << to_text(apart);
  for (const Ring& r : apart) {
    EXPECT_EQ(std::count(r.begin(), r.end(), Pt{136000, 164800}), 1) << to_text(apart);
    EXPECT_EQ(std::count(r.begin(), r.end(), Pt{seam, 164793}), 0) << to_text(apart);
  }
  const struct {
    const char* what;
    int32_t v_y;
    std::vector<int32_t> cuts_x;
  } alone[] = {
      {"no seam at the point", 164793, {seam - 16}},
      {"bent a unit and more", 164795, {seam}},
  };
  for (const auto& c : alone) {
    const Rings joined = merged(c.v_y, c.cuts_x, &parted);
    EXPECT_EQ(parted, 0) << c.what;
    EXPECT_EQ(joined.size(), 1u) << c.what << "\n" << to_text(joined);
  }
}

TEST_F(MergeTest, APartTakenFromAFigureMergesBackAsTheWholeFigureDoes) {
  // A placed cell's triangle with a shallow lower side, and the parent's thin
  // triangle whose tip pokes 0.03 of a unit of 16000 through that side; the
  // parent's own part is the triangle less the cell's, cut where its sides
  // cross the cell's side, at (261108, 242790) and (261082, 242788), both a
  // fraction of a unit below or above the side.  Merged with the cell's
  // triangle, the part leaves a gap thinner than the tolerance between its
  // cut and the cell's side, closed as a sliver: the cell's side then ended at
  // its own rounded point, four units short of the part's corner, where the
  // merge of the whole triangle puts its vertex.  (Beside the cell's other
  // figures, the next round then took the side for a straight one and lost
  // the cut, and the figure, snapped to a half unit, lost the corner that the
  // flattened layout keeps.)
  engine::set_filter_tolerance(16);
  const Ring cell = {{257600, 265600}, {296000, 246400}, {249600, 241600}};
  const Ring whole = {{270400, 230400}, {281600, 212800}, {260800, 243200}};
  const Ring part = {{261108, 242790}, {270400, 230400}, {281600, 212800}, {261082, 242788}};
  const Result from_whole = merge({turned_as_boxes(cell), turned_as_boxes(whole)});
  const Result from_part = merge({turned_as_boxes(cell), turned_as_boxes(part)});
  for (const Result* r : {&from_whole, &from_part}) {
    EXPECT_EQ(r->error, "");
    EXPECT_EQ(check_rings(r->rings), "") << to_text(r->rings);
  }
  EXPECT_EQ(canonical(from_part.rings), canonical(from_whole.rings))
      << "from the part:\n" << to_text(from_part.rings) << "from the whole figure:\n" << to_text(from_whole.rings);
  ASSERT_EQ(from_part.rings.size(), 1u) << to_text(from_part.rings);
  const Ring& got = from_part.rings[0];
  EXPECT_NE(std::find(got.begin(), got.end(), Pt{261108, 242790}), got.end()) << to_text(from_part.rings);
}
