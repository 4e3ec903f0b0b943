// Logical operations on layers and the normalisation of input figures.
#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/panels.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;

namespace {

class LogicTest : public GeometryTest {
 protected:
  struct Out {
    int32_t lines = 0, vertices = 0;
    Rings rings;
    std::vector<FRACTURE_LINE> read;
  };
  Out run(int32_t a, int32_t b, int op, int* shortcut = nullptr, int32_t layer = 7) {
    Out o;
    o.lines = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
    o.vertices = runtime::create_virtual_array("VERT_OUT", engine::kSuperVertexBytes);
    engine::logical_operation(a, b, o.lines, o.vertices, layer, op, shortcut, "logic test");
    o.read = read_lines(o.lines);
    o.rings = rings_from_super_vertices(read_vertices(o.vertices));
    return o;
  }
  int32_t empty() { return runtime::create_virtual_array("FL_EMPTY", engine::kFractureLineBytes); }
  // Samples the box every `step` units, away from the inputs' edges by
  // `margin`, and counts the samples where the rings are not `kept` less
  // `taken` (the first few are reported).
  static int samples_off_the_difference(const Ring& kept, const Ring& taken, const Rings& rings, const Box& near,
                                        int step, double margin) {
    const Raster want_a = raster_of_rings({kept}, near), want_b = raster_of_rings({taken}, near);
    const Raster got = raster_of_rings(rings, near);
    int wrong = 0;
    for (int64_t y = near.bottom; y < near.top; y += step)
      for (int64_t x = near.left; x < near.right; x += step) {
        if (distance_to_edges({kept, taken}, x, y) < margin) continue;
        const bool want = want_a.at(x, y) && !want_b.at(x, y);
        if (got.at(x, y) != want && ++wrong <= 3) ADD_FAILURE() << "at (" << x << ", " << y << ")";
      }
    return wrong;
  }
};

TEST_F(LogicTest, EmptyInputsNeedNoSweep) {
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  Out and_empty = run(empty(), a, 5);
  EXPECT_TRUE(and_empty.read.empty()) << "A AND B with A empty writes nothing";
  Out or_empty = run(a, empty(), 10);
  ASSERT_EQ(or_empty.read.size(), 2u) << "A OR B with B empty copies A";
  for (const FRACTURE_LINE& l : or_empty.read) EXPECT_EQ(+l.layer, 7) << "with the output layer";
  Out or_absent = run(a, 0, 10);
  EXPECT_EQ(or_absent.read.size(), 2u) << "B absent counts as empty for a two-input operation";
  int shortcut = -1;
  Out cut = run(a, empty(), 10, &shortcut);
  EXPECT_EQ(shortcut, 1) << "the result is A";
  EXPECT_TRUE(cut.read.empty());
  cut = run(empty(), a, 10, &shortcut);
  EXPECT_EQ(shortcut, 2) << "the result is B";
  cut = run(empty(), empty(), 10, &shortcut);
  EXPECT_EQ(shortcut, 0) << "nothing to take";
  EXPECT_TRUE(cut.read.empty());
  // A AND NOT B with B empty is A; B AND NOT A with A empty is B.
  EXPECT_EQ(canonical(run(a, empty(), 9).rings), Rings{});
  EXPECT_EQ(run(a, empty(), 9).read.size(), 2u);
}

TEST_F(LogicTest, ComplementsOfNothingGiveTheBorderRectangle) {
  engine::panel.panel_window[0] = 0;
  engine::panel.panel_window[1] = 100;
  engine::panel.panel_window[2] = 50;
  engine::panel.panel_window[3] = 0;
  Rings border = {rect(-2, -2, 102, 52)};  // grown by the pass border of 2
  EXPECT_EQ(canonical(run(empty(), empty(), 4).rings), canonical(border)) << "NOT (A AND B)";
  EXPECT_EQ(canonical(run(0, 0, 11).rings), canonical(border)) << "NOT (A OR B)";
  EXPECT_EQ(canonical(run(0, 0, 0).rings), canonical(border)) << "NOT A";
  // NOT A of a figure: the border rectangle with the figure as a hole.
  int32_t a = make_line_array({rect(10, 10, 20, 20)}, 1, "FL_A");
  Out hole = run(a, 0, 0);
  EXPECT_EQ(canonical(hole.rings), canonical({rect(-2, -2, 102, 52), reversed(rect(10, 10, 20, 20))}))
      << to_text(hole.rings);
  EXPECT_EQ(check_rings(hole.rings), "");
}

TEST_F(LogicTest, AAndNotBWithACommonEdgeLeavesNoSliver) {
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  int32_t b = make_line_array({rect(0, 0, 4, 10)}, 2, "FL_B");
  Out o = run(a, b, 9);
  EXPECT_EQ(canonical(o.rings), canonical({rect(4, 0, 10, 10)})) << to_text(o.rings);
  for (const FRACTURE_LINE& l : o.read) EXPECT_NE(+l.x_top, 0) << "no line left at the common edge";
  // The same from the other side, and with the right edges common.
  Out right = run(a, make_line_array({rect(6, 0, 10, 10)}, 2, "FL_B2"), 9);
  EXPECT_EQ(canonical(right.rings), canonical({rect(0, 0, 6, 10)}));
  Out b_not_a = run(make_line_array({rect(0, 0, 4, 10)}, 1, "FL_A3"), a, 7);
  EXPECT_EQ(canonical(b_not_a.rings), canonical({rect(4, 0, 10, 10)}));
  // Abutting figures: AND gives nothing, OR one rectangle, XOR both.
  int32_t left = make_line_array({rect(0, 0, 5, 10)}, 1, "FL_L");
  int32_t other = make_line_array({rect(5, 0, 10, 10)}, 2, "FL_R");
  EXPECT_TRUE(run(left, other, 5).read.empty());
  EXPECT_EQ(canonical(run(left, other, 10).rings), canonical({rect(0, 0, 10, 10)}));
  EXPECT_EQ(canonical(run(left, other, 13).rings), canonical({rect(0, 0, 10, 10)}));
}

// A column of contacts whose left sides lie on the left side of a metal
// strip, and far off a stair of small figures whose tops make slice tops
// all along the contacts' height.  The sweep leaves the upright sides laid
// over each other whole between those slice tops: the results are the
// contacts, the stair and the strip with its holes, and each contact's
// side comes out as one line.
TEST_F(LogicTest, UprightSidesLaidOverEachOtherPassManySliceTopsWhole) {
  const Rings contacts = {rect(0, 0, 10, 10), rect(0, 20, 10, 30), rect(0, 40, 10, 50)};
  Rings stair;
  for (int k = 0; k < 48; ++k) stair.push_back(rect(1000 + 20 * k, k + 1, 1010 + 20 * k, k + 3));
  Rings a_rings = contacts;
  a_rings.insert(a_rings.end(), stair.begin(), stair.end());
  const Rings strip = {rect(0, -5, 30, 55)};
  struct Case {
    int op;
    Rings want;
    const char* what;
  };
  const Case cases[] = {
      {5, contacts, "A AND B: the contacts"},
      {9, stair, "A AND NOT B: the stair alone"},
      {7, {}, "B AND NOT A: the strip with the contacts cut out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Out o = run(make_line_array(a_rings, 1, "FL_A"), make_line_array(strip, 2, "FL_B"), c.op);
    if (c.op == 7) {
      // The strip with three holes on its left side, checked by samples.
      const Box near = box_of(strip);
      const Raster got = raster_of_rings(o.rings, near), holes = raster_of_rings(contacts, near);
      Rings edges = contacts;
      edges.push_back(strip[0]);
      int wrong = 0;
      for (int64_t y = near.bottom; y < near.top; ++y)
        for (int64_t x = near.left; x < near.right; ++x)
          if (distance_to_edges(edges, x, y) >= 0.5 && got.at(x, y) == holes.at(x, y)) ++wrong;
      EXPECT_EQ(wrong, 0) << to_text(o.rings);
      continue;
    }
    EXPECT_EQ(canonical(o.rings), canonical(c.want)) << to_text(o.rings);
    int at_zero = 0;
    for (const FRACTURE_LINE& l : o.read) at_zero += l.x_top == 0 && l.x_bottom == 0;
    EXPECT_EQ(at_zero, c.op == 5 ? 3 : 0) << "one line per contact's left side";
  }
}

TEST_F(LogicTest, AnOverlapThinnerThanTheToleranceIsDropped) {
  engine::set_filter_tolerance(2);
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  int32_t b = make_line_array({rect(9, 0, 20, 10)}, 2, "FL_B");
  EXPECT_TRUE(run(a, b, 5).read.empty()) << to_text(run(a, b, 5).rings);
  int32_t c = make_line_array({rect(7, 0, 20, 10)}, 2, "FL_C");
  EXPECT_EQ(canonical(run(a, c, 5).rings), canonical({rect(7, 0, 10, 10)}));
}

TEST_F(LogicTest, BadLayersAndOperationsStopTheRun) {
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  int32_t out = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
  engine::set_layer_count(20);
  EXPECT_NE(stops([&] { engine::logical_operation(a, a, out, 0, 21, 5, nullptr, "bad"); })
                .find("Internal error filter--26 at bad. out_lay=21"),
            std::string::npos);
  EXPECT_NE(stops([&] { engine::logical_operation(a, a, out, 0, -1, 5, nullptr, "bad"); })
                .find("Internal error filter--26"),
            std::string::npos);
  for (int op : {1, 2, 3, 14, -1})
    EXPECT_NE(stops([&] { engine::logical_operation(a, a, out, 0, 3, op, nullptr, "bad"); })
                  .find("Internal error filter--29, error--op=" + std::to_string(op) + " ant bad"),
              std::string::npos);
}

TEST_F(LogicTest, AnOperationOnOneLayerTwiceCountsBothInputs) {
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  EXPECT_EQ(canonical(run(a, a, 5).rings), canonical({rect(0, 0, 10, 10)})) << "A AND A is A";
  EXPECT_TRUE(run(a, a, 13).read.empty()) << "A XOR A is nothing";
  EXPECT_TRUE(run(a, a, 9).read.empty()) << "A AND NOT A is nothing";
}

TEST_F(LogicTest, TheSubtractModeIsClearedOnEveryWayOut) {
  int32_t a = make_line_array({rect(0, 0, 10, 10)}, 1, "FL_A");
  int32_t b = make_line_array({rect(3, 3, 6, 6)}, 2, "FL_B");
  engine::set_subtract_subcells(1);
  Out o = run(a, b, 9);
  EXPECT_EQ(engine::get_subtract_subcells(), 0);
  EXPECT_EQ(canonical(o.rings), canonical({rect(0, 0, 10, 10), reversed(rect(3, 3, 6, 6))}));
  engine::set_subtract_subcells(1);
  run(a, empty(), 9);
  EXPECT_EQ(engine::get_subtract_subcells(), 0) << "the shortcut way";
  engine::set_subtract_subcells(1);
  stops([&] { run(a, b, 2); });
  EXPECT_EQ(engine::get_subtract_subcells(), 0) << "a stop";
  engine::set_subtract_subcells(1);
  engine::panel.in_panel = 1;
  runtime::must_malloc("ballast", 1, runtime::heap_bytes_free() - 30000, 0);
  std::vector<Ring> many;
  for (int i = 0; i < 200; ++i) many.push_back(rect(10 * i, 0, 10 * i + 5, 10));
  int32_t wide = make_line_array(many, 1, "FL_W");
  bool failed = false;
  try {
    run(wide, b, 5);
  } catch (const engine::PanelFailure&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(engine::get_subtract_subcells(), 0) << "a panel failure";
}

// A parent's merged figure less the placed cell's figure it holds: the
// merge rounded the crossing of the parent's edge with the cell's, so the
// merged edge to that vertex runs nearly along the cell's edge, parting from
// it by a unit at most.  What stays is the parent's figure beyond the cell's,
// with the thin notch between the two edges left open up to the crossing.
TEST_F(LogicTest, TheMainCellsPartLessAPlacedCellKeepsANotchAtARoundedCrossing) {
  engine::set_filter_tolerance(16);
  const Ring merged = {{134400, 264000}, {171200, 236800}, {172800, 233600}, {155245, 240781}, {110400, 206400},
                       {129600, 243200}, {136000, 246400}, {144469, 245190}, {137600, 248000}};
  const Ring placed = {{110400, 206400}, {129600, 243200}, {136000, 246400}, {158400, 243200}};
  int32_t a = make_line_array({merged}, 1, "FL_A");
  int32_t b = make_line_array({placed}, 2, "FL_B");
  engine::set_subtract_subcells(1);
  Out o = run(a, b, 9);
  ASSERT_EQ(check_rings(o.rings), "") << to_text(o.rings);
  // Samples of the notch and of the figure beside it, away from the edges.
  const Box near{141000, 245000, 146000, 246000};
  EXPECT_EQ(samples_off_the_difference(merged, placed, o.rings, near, 7, 20), 0) << to_text(o.rings);
}

// A thin triangle less its copy whose tip the rounding put a unit lower,
// as a panel's own part of a placed cell's figure is made: the sides of the
// two cross just above the tips, each pair nearly in line.  Each crossing
// met at the rounded crossing made the pair cross the next side a unit
// higher again: the tips were dragged up the sides a unit per meeting, bent
// hundreds of units off them, and the pieces used up a tight panel's lines.
TEST_F(LogicTest, ATriangleLessItsCopyWithATipAUnitOffStaysSmall) {
  const Ring main_part = {{193600, 70400}, {194446, 70158}, {192950, 66502}};
  const Ring placed = {{193600, 70400}, {194446, 70158}, {192950, 66501}};
  int32_t a = make_line_array({main_part}, 1, "FL_A");
  int32_t b = make_line_array({placed}, 2, "FL_B");
  engine::panel.in_panel = 1;
  runtime::must_malloc("ballast", 1, runtime::heap_bytes_free() - 40000, 0);
  engine::set_subtract_subcells(1);
  Out o;
  bool failed = false;
  try {
    o = run(a, b, 9);
  } catch (const engine::PanelFailure&) {
    failed = true;
  }
  EXPECT_FALSE(failed) << "six lines need a few dozen slice lines at most";
  EXPECT_LE(o.read.size(), 6u) << to_text(o.rings);
  // Nothing is left beyond a unit of the copy's sides.
  const Box near{192900, 66450, 194500, 70450};
  const Raster got = raster_of_rings(o.rings, near);
  for (int64_t y = near.bottom; y < near.top; y += 5)
    for (int64_t x = near.left; x < near.right; x += 5)
      if (got.at(x, y) && distance_to_edges({placed}, x, y) > 2) {
        ADD_FAILURE() << "left at (" << x << ", " << y << ")";
        return;
      }
}

TEST_F(LogicTest, CarriedValuesStayOnlyWhereTheOperationKeepsAnInput) {
  std::vector<FRACTURE_LINE> lines = lines_of({rect(0, 0, 10, 10)}, 1);
  for (FRACTURE_LINE& l : lines) {
    l.carry_1 = -77;
    l.carry_2 = 0;
  }
  int32_t a = make_line_array(lines, "FL_A");
  int32_t b = make_line_array({rect(5, 0, 20, 10)}, 2, "FL_B");
  for (const FRACTURE_LINE& l : run(a, b, 10).read) {
    if (l.x_top == 0) {
      EXPECT_EQ(+l.carry_1, -77) << "OR keeps them";
    }
  }
  for (const FRACTURE_LINE& l : run(a, b, 13).read) EXPECT_EQ(+l.carry_1, 0) << "XOR does not";
  for (const FRACTURE_LINE& l : run(a, b, 9).read) {
    if (l.x_top == 0) {
      EXPECT_EQ(+l.carry_1, -77) << "A AND NOT B keeps A's";
    }
  }
}

// ---- Input figures -------------------------------------------------------------------------------

class InputFigureTest : public GeometryTest {
 protected:
  struct Out {
    int not_simple = 0;
    Rings rings;
    std::vector<engine::POLYGON_INSTANCE> polygons;
    std::vector<engine::BOX_INSTANCE> boxes;
  };
  Out normalise(const Ring& figure, bool with_boxes = true) {
    std::vector<FRACTURE_LINE> lines, output;
    std::vector<engine::POLY_PAIRS> pairs;
    append_ring_lines(lines, figure, 4);
    int32_t polys = runtime::create_virtual_array("POLY0", 84);
    int32_t chains = runtime::create_virtual_array("CHAIN0", 8);
    int32_t pos = runtime::create_virtual_array("POS0", 8);
    int32_t boxes = with_boxes ? runtime::create_virtual_array("BOX0", 54) : 0;
    Out o;
    o.not_simple = engine::filter_input_polygon(lines, output, pairs, polys, chains, pos, boxes, 0, 31, 4);
    engine::free_line_lists();
    o.rings = rings_from_instances(polys, chains, pos, boxes);
    o.polygons = read_items<engine::POLYGON_INSTANCE>(polys);
    o.boxes = read_items<engine::BOX_INSTANCE>(boxes);
    return o;
  }
};

TEST_F(InputFigureTest, ARectangleComesBackAsItselfEitherWayRound) {
  for (bool reverse : {false, true}) {
    Ring r = rect(0, 0, 10, 6);
    Out o = normalise(reverse ? reversed(r) : r);
    EXPECT_EQ(o.not_simple, 0);
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(+o.boxes[0].left, 0);
    EXPECT_EQ(+o.boxes[0].right, 10);
    EXPECT_EQ(+o.boxes[0].top, 6);
    EXPECT_EQ(+o.boxes[0].bottom, 0);
    EXPECT_EQ(+o.boxes[0].header.layer, 4);
    EXPECT_EQ(+o.boxes[0].header.editor_reference, -31) << "the figure's editor number";
  }
  Out poly = normalise(rect(0, 0, 10, 6), false);
  ASSERT_EQ(poly.polygons.size(), 1u) << "without a box array: a polygon that is a rectangle";
  EXPECT_EQ(+poly.polygons[0].rectangle, 1);
  EXPECT_EQ(canonical(poly.rings), canonical({rect(0, 0, 10, 6)}));
}

TEST_F(InputFigureTest, AFigureEightBecomesCleanPolygonsAndIsNotSimple) {
  Ring eight = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  Out o = normalise(eight);
  EXPECT_EQ(o.not_simple, 1);
  EXPECT_EQ(check_rings(o.rings), "") << to_text(o.rings);
  Rings want = {{{0, 10}, {5, 5}, {0, 0}}, {{10, 10}, {10, 0}, {5, 5}}};
  EXPECT_EQ(canonical(o.rings), canonical(want)) << to_text(o.rings);
  // A star crosses itself twice over: its centre is covered twice.
  Ring star = {{0, 6}, {12, 6}, {2, 0}, {6, 10}, {10, 0}};
  Out s = normalise(scaled(star, 2));
  EXPECT_EQ(s.not_simple, 1);
  EXPECT_EQ(check_rings(s.rings), "") << to_text(s.rings);
  Box box = box_of({scaled(star, 2)});
  for (int64_t y = box.bottom; y < box.top; ++y)
    for (int64_t x = box.left; x < box.right; ++x) {
      if (distance_to_edges({scaled(star, 2)}, x, y) < 1.0) continue;
      EXPECT_EQ(winding_of_rings(s.rings, x, y), winding_of_rings({scaled(star, 2)}, x, y) != 0) << x << "," << y;
    }
  // A figure that only touches itself at a corner is two polygons too.
  Ring touching = {{0, 0}, {0, 5}, {5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}, {5, 0}};
  Out t = normalise(touching);
  EXPECT_EQ(t.not_simple, 1);
  EXPECT_EQ(canonical(t.rings), canonical({rect(0, 0, 5, 5), rect(5, 5, 10, 10)}));
}

TEST_F(InputFigureTest, ANonRectangularFigureKeepsItsShape) {
  Ring l_shape = {{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}};
  Out o = normalise(l_shape);
  EXPECT_EQ(o.not_simple, 0);
  ASSERT_EQ(o.polygons.size(), 1u);
  EXPECT_EQ(+o.polygons[0].rectangle, 0);
  EXPECT_EQ(canonical(o.rings), canonical({l_shape}));
}

TEST_F(InputFigureTest, AFigureThatKeepsMovingIsReportedAsBadInput) {
  std::string out = stops([] { engine::report_bad_input_figure(1500, -250, 4); });
  EXPECT_NE(out.find("Bad input figure on layer 4 at (1500., -250.)"), std::string::npos) << out;
  EXPECT_EQ(out.find("Internal error"), std::string::npos);
}

// A parent's figure less a placed cell's triangle whose corner lies a
// fraction of a unit above the parent's slanted edge (the parent rounded the
// edge's end where another cell's side cut it): the triangle's side from that
// corner crosses the edge just below the corner's row.  Met at the rounded
// crossing, a unit beside the corner, the two crossed again just below, and
// each meeting moved them a unit further: the corner was dragged a thousand
// units along the row, and the parent's part took in ground of neither.
TEST_F(LogicTest, TheMainCellsPartLessAPlacedCellKeepsACornerJustAboveItsEdge) {
  const Ring main_part = {{140800, 105333}, {158400, 102400}, {140800, 100800}};
  const Ring placed = {{148800, 104000}, {158400, 102400}, {154000, 101771}};
  int32_t a = make_line_array({main_part}, 1, "FL_A");
  int32_t b = make_line_array({placed}, 2, "FL_B");
  engine::set_subtract_subcells(1);
  Out o = run(a, b, 9);
  ASSERT_EQ(check_rings(o.rings), "") << to_text(o.rings);
  for (const Ring& r : o.rings)
    for (const Pt& p : r) EXPECT_LE(p.y, 105333) << to_text(o.rings);
  const Box near{140800, 100800, 158400, 105333};
  EXPECT_EQ(samples_off_the_difference(main_part, placed, o.rings, near, 23, 4), 0) << to_text(o.rings);
}

// A parent's merged figure less a placed cell's thin triangle whose upright
// side meets the parent's slanted edge: the merge put the notch's vertex
// where the two cross, rounded, and what stays of the parent narrows to that
// point.  Another figure of the panel puts a slice top five units above it,
// where the tip is three units wide: the tip still ends at the vertex, on
// the slanted edge, as it does without that figure.
TEST_F(LogicTest, TheMainCellsPartLessAPlacedCellKeepsItsTipBelowAnotherFiguresRow) {
  engine::set_filter_tolerance(16);
  const Ring merged = {{361600, 233600}, {358724, 200527}, {369600, 182400}, {358400, 180800},
                       {355200, 206400}, {358400, 201067}, {358400, 211200}};
  const Ring placed = {{361600, 233600}, {358400, 196800}, {358400, 211200}};
  for (const bool other : {false, true}) {
    std::vector<Ring> a_rings = {merged}, b_rings = {placed};
    if (other) {
      // Laid in both, the other figure leaves nothing; only its row stays.
      a_rings.push_back(rect(390000, 195200, 392000, 201072));
      b_rings.push_back(rect(390000, 195200, 392000, 201072));
    }
    int32_t a = make_line_array(a_rings, 1, "FL_A");
    int32_t b = make_line_array(b_rings, 2, "FL_B");
    engine::set_subtract_subcells(1);
    Out o = run(a, b, 9);
    ASSERT_EQ(check_rings(o.rings), "") << to_text(o.rings);
    bool tip = false;
    for (const Ring& r : o.rings)
      for (const Pt& p : r) {
        EXPECT_FALSE(p.x == 358400 && p.y > 201067 && p.y < 201100) << "with the other figure: " << other << "\n"
                                                                    << to_text(o.rings);
        tip |= p.x == 358400 && p.y == 201067;
      }
    EXPECT_TRUE(tip) << "with the other figure: " << other << "\n" << to_text(o.rings);
  }
}

}  // namespace
