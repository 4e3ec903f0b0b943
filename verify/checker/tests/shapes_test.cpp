// The one-polygon checks: MAXQUAD, MINAREA (with deferral at the panel
// border), MIN_SIDE and MIN_ANGLE / MAX_ANGLE.
#include "verify/checker/shapes.h"

#include <cmath>

#include "verify/engine/framework/panel_grid.h"

#include "verify/checker/tests/fixture.h"
#include "verify/runtime/runtime.h"

using geokit::rect;
using geokit::Rings;

namespace chk_test {
namespace {

constexpr int32_t kDegree = 5965232;

class ShapesTest : public CheckerTest {
 protected:
  checker::PolygonOutput output() {
    checker::PolygonOutput o;
    o.poly = runtime::create_virtual_array("QUAD_ERR_P", engine::kPolygonListBytes);
    o.chain = runtime::create_virtual_array("QUAD_ERR_C", 8);
    o.vert = runtime::create_virtual_array("QUAD_ERR_V", engine::kVertexTypeBytes);
    o.layer = 12;
    return o;
  }
  Rings written(const checker::PolygonOutput& o) {
    return geokit::canonical(geokit::rings_from_polygon_lists(o.poly, o.chain, o.vert));
  }
  // Vertex angles of convex polygons (the layer status fills them in a run).
  void set_angles(const checker::CheckLayer& layer) {
    int32_t n = runtime::number_of_items(layer.vert, "t");
    for (int32_t i = 0; i < n; ++i) {
      engine::VERTEX_TYPE v, a, b;
      runtime::get_item(layer.vert, i, &v, "t");
      runtime::get_item(layer.vert, v.last, &a, "t");
      runtime::get_item(layer.vert, v.next, &b, "t");
      double ax = double(a.x) - v.x, ay = double(a.y) - v.y, bx = double(b.x) - v.x, by = double(b.y) - v.y;
      double c = (ax * bx + ay * by) / std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by));
      v.angle = int32_t(std::lround(std::acos(c) * 180.0 / M_PI * kDegree));
      runtime::set_item(layer.vert, i, &v, "t");
    }
  }
};

TEST_F(ShapesTest, MaxQuadKeepsSmallQuadrilateralsOnly) {
  checker::CheckLayer layer = layer_of({rect(0, 0, 10, 10), rect(20, 0, 31, 10), {{50, 0}, {50, 10}, {60, 0}},
                                        rect(100, 0, 130, 30), geokit::reversed(rect(110, 10, 120, 20)),
                                        {{200, 0}, {206, 8}, {212, 0}, {206, -8}}});
  checker::PolygonOutput o = output();
  checker::check_qu(layer, 10, o);
  // The 10 x 10 square and the diamond of sides 10 pass; an 11-unit side, a
  // triangle and a polygon with a hole are written.
  Rings want = geokit::canonical({rect(20, 0, 31, 10), {{50, 0}, {50, 10}, {60, 0}}, rect(100, 0, 130, 30),
                                  geokit::reversed(rect(110, 10, 120, 20))});
  EXPECT_EQ(written(o), want) << geokit::to_text(written(o));
  EXPECT_EQ(geokit::check_vertex_rings(o.poly, o.chain, o.vert), "");
  for (const auto& p : geokit::read_items<engine::POLYGON_LIST>(o.poly)) EXPECT_EQ(+p.header.layer, 12);
  EXPECT_EQ(checker::checker_state.total_errors, 0) << "no error count";
}

// A small quadrilateral that panel edges cut when it was stored comes back
// with a vertex that the rounding moved off its slanted edge by less than a
// tick: it is still a quadrilateral.  A vertex a tick or more off is a
// corner.  With an operation, a polygon the panel window cuts goes to the
// repass, where it is measured whole.
TEST_F(ShapesTest, MaxQuadTakesACutVertexForNoCornerAndLeavesCutPolygonsToTheRepass) {
  const geokit::Ring rejoined = {{0, 0}, {50, 48}, {100, 97}, {200, 0}, {100, -97}};
  const geokit::Ring bent = {{300, 0}, {350, 50}, {400, 97}, {500, 0}, {400, -97}};
  checker::CheckLayer layer = layer_of({rejoined, bent});
  checker::PolygonOutput o = output();
  checker::check_qu(layer, 150, o);
  EXPECT_EQ(written(o), geokit::canonical({bent})) << geokit::to_text(written(o));

  set_window(0, 50, 50, 0);
  checker::CheckLayer cut = layer_of({rect(10, 10, 20, 20), rect(45, 10, 60, 22), rect(30, 30, 40, 31)}, 4, "Q");
  checker::PolygonOutput later = output();
  checker::check_qu(cut, 11, later, 6);
  EXPECT_EQ(written(later), geokit::Rings{}) << geokit::to_text(written(later));
  ASSERT_EQ(checker::checker_state.inter_panel_devices.size(), 1u);
  EXPECT_EQ(checker::checker_state.repass_operations, (std::vector<int16_t>{6}));
}

TEST_F(ShapesTest, MinAreaWritesPolygonsBelowTheLimit) {
  checker::CheckLayer layer = layer_of({rect(0, 0, 10, 10), rect(20, 0, 29, 10), rect(40, 0, 60, 20)});
  checker::PolygonOutput o = output();
  checker::checker_state.single_panel = 1;
  checker::check_ar(layer, o, 3, true, 100.0);
  EXPECT_EQ(written(o), geokit::canonical({rect(20, 0, 29, 10)})) << "an area equal to the limit passes";
  // A hole does not count.
  checker::CheckLayer holed = layer_of({rect(0, 0, 12, 12), geokit::reversed(rect(2, 2, 10, 10))}, 4, "H");
  EXPECT_DOUBLE_EQ(checker::polygon_area(holed, 0), 144.0 - 64.0);
}

TEST_F(ShapesTest, MinAreaDefersPolygonsCutByThePanelBorder) {
  set_window(0, 50, 50, 0);
  checker::CheckLayer layer = layer_of({rect(10, 10, 15, 15), rect(45, 10, 60, 12), rect(100, 100, 101, 101)});
  checker::PolygonOutput o = output();
  checker::check_ar(layer, o, 6, true, 100.0);
  EXPECT_EQ(written(o), geokit::canonical({rect(10, 10, 15, 15)}));
  ASSERT_EQ(checker::checker_state.inter_panel_devices.size(), 1u);
  EXPECT_EQ(checker::checker_state.repass_operations, (std::vector<int16_t>{6}));
  EXPECT_EQ(checker::checker_state.repass_layers, (std::vector<int16_t>{layer.index}));
  // Without deferral it is measured on the spot.
  checker::PolygonOutput now = output();
  checker::check_ar(layer, now, 6, false, 100.0);
  EXPECT_EQ(written(now), geokit::canonical({rect(10, 10, 15, 15), rect(45, 10, 60, 12)}));
}

TEST_F(ShapesTest, MinSideReportsEveryShortSideTwice) {
  checker::CheckLayer square = layer_of({rect(0, 0, 10, 10)});
  int32_t errl = error_line_array();
  checker::checksid(square, 10, errl);
  EXPECT_EQ(line_texts(errl), std::vector<std::string>{});
  checker::CheckLayer small = layer_of({rect(0, 0, 9, 9)}, 4, "S");
  checker::checksid(small, 10, errl);
  EXPECT_EQ(line_texts(errl),
            (std::vector<std::string>{"(0,0)-(9,0)", "(0,9)-(0,0)", "(0,9)-(9,9)", "(9,9)-(9,0)"}));
  EXPECT_EQ(checker::checker_state.total_errors, 8);
  // A 45-degree side of length 7.07 against 8.
  checker::CheckLayer diamond = layer_of({{{0, 5}, {5, 10}, {10, 5}, {5, 0}}}, 5, "D");
  int32_t d = error_line_array("ERRL_D");
  checker::checksid(diamond, 8, d);
  EXPECT_EQ(line_texts(d).size(), 4u);
}

TEST_F(ShapesTest, AnglesBelowOrAboveTheLimitGiveBothSides) {
  checker::CheckLayer layer = layer_of({rect(0, 0, 10, 10), {{100, 0}, {100, 10}, {120, 0}}});
  set_angles(layer);
  int32_t errl = error_line_array();
  // MIN_ANGLE 90: the rectangle's right angles equal the limit; the triangle's
  // two acute corners fail.
  checker::checkang(layer, 90 * kDegree, errl);
  EXPECT_EQ(line_texts(errl),
            (std::vector<std::string>{"(100,0)-(120,0)", "(100,10)-(100,0)", "(100,10)-(120,0)"}));
  EXPECT_EQ(checker::checker_state.total_errors, 4);
  // MAX_ANGLE 80: every corner of the rectangle and the triangle's right angle.
  int32_t over = error_line_array("ERRL_MAX");
  checker::checker_state.total_errors = 0;
  checker::checkang(layer, -80 * kDegree, over);
  EXPECT_EQ(checker::checker_state.total_errors, 10);
  // A corner outside the panel window is left to its own panel.
  set_window(-5, 5, 5, -5);
  int32_t window = error_line_array("ERRL_WIN");
  checker::checker_state.total_errors = 0;
  checker::checkang(layer, -80 * kDegree, window);
  EXPECT_EQ(checker::checker_state.total_errors, 2) << "only the corner at (0, 0)";
  EXPECT_EQ(line_texts(window), (std::vector<std::string>{"(0,0)-(5,0)", "(0,5)-(0,0)"}));
}

// The sides of an angle error run to the next corners: a polygon that the
// panel's window cuts is left whole to the repass, like MINAREA's, and only
// the polygons inside the window are checked on the spot.
TEST_F(ShapesTest, AnglesOfAPolygonThePanelWindowCutsAreLeftToTheRepass) {
  set_window(0, 50, 50, 0);
  checker::CheckLayer layer =
      layer_of({{{10, 10}, {10, 20}, {30, 10}}, {{40, 10}, {40, 20}, {70, 10}}, {{100, 100}, {100, 110}, {120, 100}}});
  set_angles(layer);
  int32_t errl = error_line_array();
  checker::checkang(layer, 90 * kDegree, errl, 6, true);
  EXPECT_EQ(line_texts(errl), (std::vector<std::string>{"(10,10)-(30,10)", "(10,20)-(10,10)", "(10,20)-(30,10)"}));
  EXPECT_EQ(checker::checker_state.total_errors, 4);
  ASSERT_EQ(checker::checker_state.inter_panel_devices.size(), 1u) << "the triangle across the window's edge";
  EXPECT_EQ(checker::checker_state.repass_operations, (std::vector<int16_t>{6}));
  EXPECT_EQ(checker::checker_state.repass_layers, (std::vector<int16_t>{layer.index}));
  // In one panel, or in the repass, every corner is checked.
  checker::checker_state.single_panel = 1;
  checker::checker_state.total_errors = 0;
  checker::checkang(layer, 90 * kDegree, error_line_array("ERRL_ONE"), 6, true);
  EXPECT_EQ(checker::checker_state.total_errors, 6) << "the three acute corners within the window";
}
// Where panel edges cut a stored figure, its pieces join with the rounding
// of each cut: a step of a tick or two where a corner was, or a vertex on a
// straight edge.  The step's two vertices are the one corner between the
// sides on either side of it; the straight vertex is no corner.
TEST_F(ShapesTest, AnglesOfPiecesJoinedAtASeamAreTheFiguresOwn) {
  checker::CheckLayer layer = layer_of({{{0, 0}, {999, 1000}, {1001, 1000}, {2000, 0}, {1000, -1000}},
                                        {{3000, 0}, {3000, 10}, {3020, 10}, {3020, 0}, {3010, 0}}});
  set_angles(layer);
  int32_t errl = error_line_array();
  checker::checkang(layer, -91 * kDegree, errl);
  EXPECT_EQ(line_texts(errl), std::vector<std::string>{}) << "every corner is a right angle";
  EXPECT_EQ(checker::checker_state.total_errors, 0);
  // Below the limit the corner is reported once, along the sides that meet
  // at the step.
  int32_t acute = error_line_array("ERRL_ACUTE");
  checker::checkang(layer, 100 * kDegree, acute);
  EXPECT_EQ(checker::checker_state.total_errors, 2 * 8) << "the diamond's four corners and the box's four";
}

// Panels meet on seams; a corner or a side on a seam belongs to one of the
// two panels, so a design cut into panels reports it once.
TEST_F(ShapesTest, CornersAndSidesOnAPanelSeamAreReportedOnce) {
  int32_t* grid = engine::panel_grid.processed_box;
  grid[0] = 0, grid[1] = 100, grid[2] = 100, grid[3] = 0;
  struct Case {
    const char* what;
    geokit::Rings rings;
    int32_t a[4], b[4];  // the two panel windows: left, right, top, bottom
  };
  const Case cases[] = {
      {"corners on a vertical seam", {rect(50, 0, 80, 10)}, {0, 50, 100, 0}, {50, 100, 100, 0}},
      {"corners on a horizontal seam", {rect(0, 50, 10, 80)}, {0, 100, 100, 50}, {0, 100, 50, 0}},
  };
  for (const Case& c : cases) {
    checker::CheckLayer layer = layer_of(c.rings, 6, "SEAM");
    set_angles(layer);
    checker::checker_state.total_errors = 0;
    for (const int32_t* w : {c.a, c.b}) {
      set_window(w[0], w[1], w[2], w[3]);
      checker::checkang(layer, -80 * kDegree, error_line_array("ERRL_SEAM"));
    }
    EXPECT_EQ(checker::checker_state.total_errors, 8) << c.what << ": four corners, two sides each";
  }
  // A short side along the seam: the panel below owns its top edge.
  checker::CheckLayer small = layer_of({rect(0, 0, 9, 9)}, 7, "SMALL");
  checker::checker_state.total_errors = 0;
  const int32_t below[4] = {0, 100, 9, 0}, above[4] = {0, 100, 100, 9};
  for (const int32_t* w : {below, above}) {
    set_window(w[0], w[1], w[2], w[3]);
    checker::checksid(small, 10, error_line_array("ERRL_SIDE"));
  }
  EXPECT_EQ(checker::checker_state.total_errors, 8);
}

}  // namespace
}  // namespace chk_test
