// The sizing, touching, stamping and connecting actions on layers of one
// panel: sized layers against the raster oracle and against the exact offset
// figures, the count selections of TOUCHING.2, the STAMP.2 separation and the
// CONNECT cases.
#include <cmath>
#include <cstring>
#include <set>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "formats/rulefile.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/sizeconn.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::LAYER_STATUS;
namespace rf = formats::rulefile;

namespace {

class SizeConnTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    engine::create_layer_status_table(12);
    engine::loaded_rules.layers.resize(12);
    for (int l = 1; l < 12; ++l) {
      rf::LayerId& r = engine::loaded_rules.layers[size_t(l)];
      std::snprintf(r.layer_name, sizeof r.layer_name, "L%d", l);
      r.first_pass = 1;
      r.last_pass = 1;
      r.needs[2] = 2;  // connectivity kept
    }
    engine::driver.current_pass = 1;
    engine::driver.bloat_layers.assign(12, 0);
    engine::input_pass.input_scale = 1.0;
    engine::rule_load.touch_counts.clear();
  }
  void TearDown() override {
    engine::reset_rule_load();
    GeometryTest::TearDown();
  }
  // Figure k of the rings gets polygon, connection and node number base + k + 1.
  void set_layer(int layer, const Rings& figures, int32_t base = 0, bool merged = true) {
    std::vector<FRACTURE_LINE> lines;
    for (size_t k = 0; k < figures.size(); ++k) {
      Ring r = figures[k];
      if (twice_area(r) > 0) r = reversed(r);
      const size_t from = lines.size();
      const int32_t n = base + int32_t(k) + 1;
      append_ring_lines(lines, r, int16_t(layer), n);
      for (size_t i = from; i < lines.size(); ++i) std::memcpy(reinterpret_cast<uint8_t*>(&lines[i]) + 22, &n, 4);
    }
    engine::delete_layer(layer);
    LAYER_STATUS& s = engine::layer_status(layer);
    s.FL = make_line_array(lines, ("FL_L" + std::to_string(layer)).c_str());
    s.line_state = merged ? engine::BY_Y : engine::RAW;
  }
  static rf::Action action(int opcode, int a, int b, int out1, int out2 = 0) {
    rf::Action x{};
    x.opcode = opcode;
    x.pass = 1;
    x.in_layer_1 = int16_t(a);
    x.in_layer_2 = int16_t(b);
    x.out_layer = int16_t(out1);
    x.out_layer_2 = int16_t(out2);
    return x;
  }
  static rf::Action sizing(bool shrink, int a, int out, double distance, double angle = 0.0) {
    rf::Action x = action(shrink ? 8 : 9, a, 0, out);
    x.set_f64(52, distance);
    x.set_f64(60, angle);
    return x;
  }
  int touch_index(int opcode) {
    engine::TouchCount t;
    t.group = runtime::create_virtual_array(("touchgroup[" + std::to_string(engine::rule_load.touch_counts.size()) + "]").c_str(), 8);
    t.pass = 1;
    t.opcode = opcode;
    engine::rule_load.touch_counts.push_back(t);
    return int(engine::rule_load.touch_counts.size()) - 1;
  }
  std::vector<FRACTURE_LINE> lines_of_layer(int layer) { return read_lines(engine::layer_status(layer).FL); }
  std::set<int32_t> connections_of(int layer) {
    std::set<int32_t> out;
    for (const FRACTURE_LINE& l : lines_of_layer(layer)) {
      EXPECT_EQ(int(l.layer), layer);
      out.insert(int32_t(l.connect_number));
    }
    return out;
  }
  // Area of the layer's polygons.
  double area_of(int layer) {
    if (!engine::prepare_vertices(layer, "test")) return 0;
    const LAYER_STATUS& s = engine::layer_status(layer);
    double area = 0;
    for (const engine::POLYGON_LIST& p : read_items<engine::POLYGON_LIST>(s.Poly)) {
      engine::POLYGON_INSTANCE i;
      std::memcpy(&i, &p, sizeof i);
      area += engine::polyarea(i, s.Chai, s.Vert, 0, "t");
    }
    return area;
  }
};

// The convex figure with every edge moved out (or in) by e along its normal.
std::vector<std::pair<double, double>> offset_convex(const Ring& clockwise, double e) {
  const size_t n = clockwise.size();
  struct Line {
    double px, py, dx, dy;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < n; ++i) {
    const Pt& a = clockwise[i];
    const Pt& b = clockwise[(i + 1) % n];
    const double dx = double(b.x - a.x), dy = double(b.y - a.y), len = std::hypot(dx, dy);
    // Clockwise with y up: the outside lies to the left of the direction.
    const double nx = -dy / len, ny = dx / len;
    lines.push_back({double(a.x) + e * nx, double(a.y) + e * ny, dx, dy});
  }
  std::vector<std::pair<double, double>> out;
  for (size_t i = 0; i < n; ++i) {
    const Line& p = lines[(i + n - 1) % n];
    const Line& q = lines[i];
    const double det = p.dx * q.dy - p.dy * q.dx;
    const double t = ((q.px - p.px) * q.dy - (q.py - p.py) * q.dx) / det;
    out.push_back({p.px + t * p.dx, p.py + t * p.dy});
  }
  return out;
}
double shoelace(const std::vector<std::pair<double, double>>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& u = p[i];
    const auto& v = p[(i + 1) % p.size()];
    a += u.first * v.second - v.first * u.second;
  }
  return std::fabs(a) / 2;
}
double perimeter(const std::vector<std::pair<double, double>>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i)
    s += std::hypot(p[(i + 1) % p.size()].first - p[i].first, p[(i + 1) % p.size()].second - p[i].second);
  return s;
}

// Right angles: the sized layer is the square dilation (BLOAT) or erosion
// (SHRINK) of the figures, sample point by sample point.
TEST_F(SizeConnTest, RightAngleSizingEqualsTheRasterOracle) {
  std::mt19937 rng(8104);
  for (int round = 0; round < 5; ++round) {
    Rings figures;
    for (int k = 0; k < 3; ++k) figures.push_back(translated(random_manhattan(rng, 30), rng() % 20, rng() % 20));
    const int32_t e = 1 + int32_t(rng() % 3);
    set_layer(1, figures, 0, false);
    engine::dobloat2(sizing(false, 1, 2, e));
    set_layer(1, figures, 0, false);
    engine::dobloat2(sizing(true, 1, 3, e));
    EXPECT_EQ(+engine::layer_status(2).danger, 1);
    EXPECT_EQ(engine::driver.bloat_layers[2], 1);
    EXPECT_EQ(engine::driver.bloat_layers[3], 0);
    const Box b = box_of(figures, e + 2);
    const Raster in = raster_of_rings(figures, b);
    const Raster grown = raster_of_lines(lines_of_layer(2), b);
    const Raster shrunk = raster_of_lines(lines_of_layer(3), b);
    for (int64_t y = b.bottom; y < b.top; ++y)
      for (int64_t x = b.left; x < b.right; ++x) {
        bool any = false, all = true;
        for (int64_t v = y - e; v <= y + e; ++v)
          for (int64_t u = x - e; u <= x + e; ++u) {
            const bool inside = u >= b.left && u < b.right && v >= b.bottom && v < b.top && in.at(u, v);
            any = any || inside;
            all = all && inside;
          }
        ASSERT_EQ(grown.at(x, y), any) << "bloat " << e << " at " << x << "," << y << " of " << to_text(figures);
        ASSERT_EQ(shrunk.at(x, y), all) << "shrink " << e << " at " << x << "," << y << " of " << to_text(figures);
      }
  }
}

// 45-degree and any-angle figures: the sized area is the exact offset
// figure's, within the rounding of its corners to the grid (each offset edge
// moves by at most half a unit: half the perimeter in area).
TEST_F(SizeConnTest, SlantedSizingHasTheOffsetFiguresArea) {
  std::mt19937 rng(45);
  for (int round = 0; round < 12; ++round) {
    Ring r;
    if (round % 2 == 0) {
      // A convex octagon with 45-degree corners cut off.
      const int64_t w = 40 + rng() % 40, h = 40 + rng() % 40, c = 5 + rng() % 10;
      r = {{0, c}, {0, h - c}, {c, h}, {w - c, h}, {w, h - c}, {w, c}, {w - c, 0}, {c, 0}};
    } else {
      r = scaled(random_any_angle(rng, 30), 4);
    }
    if (twice_area(r) > 0) r = reversed(r);
    const double e = 2 + double(rng() % 3);
    for (bool shrink : {false, true}) {
      set_layer(1, {r}, 0, false);
      engine::dobloat2(sizing(shrink, 1, 2, e));
      const auto expected = offset_convex(r, shrink ? -e : e);
      const double want = shoelace(expected), got = area_of(2);
      EXPECT_NEAR(got, want, perimeter(expected) * 0.5) << (shrink ? "shrink " : "bloat ") << e << " of " << to_text({r});
      // The raster oracle over the layer's lines counts the same area.
      const Raster raster = raster_of_lines(lines_of_layer(2), box_of({r}, int64_t(e) + 4));
      double pixels = 0;
      for (uint8_t bit : raster.bits) pixels += bit;
      EXPECT_NEAR(pixels, want, perimeter(expected) * 0.5) << (shrink ? "shrink " : "bloat ") << e;
    }
  }
}

TEST_F(SizeConnTest, ShrinkingAwayEveryFigureLeavesAnEmptyLayer) {
  set_layer(1, {rect(0, 0, 4, 100), rect(10, 0, 13, 50)}, 0, false);
  engine::dobloat2(sizing(true, 1, 2, 2.0));
  EXPECT_TRUE(lines_of_layer(2).empty());
  EXPECT_NE(log().find("    Resulting layer L2 is empty.\n"), std::string::npos);
  // An empty input deletes the output.
  set_layer(3, {rect(0, 0, 10, 10)});
  engine::dobloat2(sizing(false, 4, 3, 1.0));
  EXPECT_EQ(engine::layer_status(3).FL, 0);
}

// TOUCHING.1 fills the group; TOUCHING.2 splits A by the number of touched
// items.  A: 1 touches two B items, 2 touches one, 3 touches none.
TEST_F(SizeConnTest, TouchingSelectsByTheCountOfTouchedItems) {
  const Rings a = {rect(0, 0, 10, 10), rect(20, 0, 30, 10), rect(40, 0, 50, 10)};
  const Rings b = {rect(10, 0, 12, 5), rect(5, 10, 8, 14), rect(25, 2, 27, 4)};
  struct Case {
    int16_t minimum, maximum;
    std::set<int32_t> first, second;
  } cases[] = {
      {-1, 0, {1, 2}, {3}},     // no count condition: touching or not
      {0, 0, {3}, {1, 2}},      // exactly the polygons that touch nothing
      {2, 5, {1}, {2, 3}},
      {1, 1, {2}, {1, 3}},
  };
  for (const Case& c : cases) {
    set_layer(1, a);
    set_layer(2, b, 10);
    const int index = touch_index(10);
    rf::Action one = action(10, 1, 2, 0);
    one.set_i16(52, int16_t(index));
    engine::dotouch1(one);
    rf::Action two = action(11, 1, 0, 3, 4);
    two.set_i16(52, int16_t(index));
    two.set_i16(58, c.minimum);
    two.set_i16(60, c.maximum);
    engine::dotouch2(two);
    EXPECT_EQ(connections_of(3), c.first) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(connections_of(4), c.second) << c.minimum << ".." << c.maximum;
    EXPECT_EQ(connections_of(1), (std::set<int32_t>{1, 2, 3})) << "A stays whole";
  }
  // An empty group: the whole layer goes to output 1 with minimum 0.
  set_layer(1, a);
  const int index = touch_index(10);
  rf::Action two = action(11, 1, 0, 3, 4);
  two.set_i16(52, int16_t(index));
  engine::dotouch2(two);
  EXPECT_EQ(connections_of(3), (std::set<int32_t>{1, 2, 3}));
  EXPECT_TRUE(connections_of(4).empty());
  // A copy shares no array with A.
  EXPECT_NE(engine::layer_status(3).FL, engine::layer_status(1).FL);
}

TEST_F(SizeConnTest, OverlappingNeedsCommonArea) {
  set_layer(1, {rect(0, 0, 10, 10), rect(20, 0, 30, 10)});
  set_layer(2, {rect(10, 0, 15, 10), rect(25, 5, 35, 15)}, 10);
  const int index = touch_index(12);
  rf::Action one = action(12, 1, 2, 0);
  one.set_i16(52, int16_t(index));
  engine::dotouch1(one);
  rf::Action two = action(13, 1, 0, 3, 4);
  two.set_i16(52, int16_t(index));
  two.set_i16(58, 1);
  two.set_i16(60, 100);
  engine::dotouch2(two);
  EXPECT_EQ(connections_of(3), (std::set<int32_t>{2}));
  EXPECT_EQ(connections_of(4), (std::set<int32_t>{1}));
}

TEST_F(SizeConnTest, StampSeparatesManyNetsAndNoNet) {
  set_layer(1, {rect(0, 0, 10, 10), rect(20, 0, 30, 10), rect(40, 0, 50, 10)});
  // Stamp numbers as the cell's connection step leaves them.
  LAYER_STATUS& s = engine::layer_status(1);
  std::vector<FRACTURE_LINE> lines = read_lines(s.FL);
  for (FRACTURE_LINE& l : lines) {
    const int32_t stamp = l.connect_number == 1 ? -1 : l.connect_number == 2 ? 7 : 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&l) + 26, &stamp, 4);
  }
  runtime::cut_back_virtual_array(s.FL, 0, "t");
  runtime::add_items(s.FL, int32_t(lines.size()), lines.data(), "t");
  engine::dostamp2(action(28, 1, 0, 3, 4));
  EXPECT_EQ(connections_of(3), (std::set<int32_t>{1}));
  EXPECT_EQ(connections_of(4), (std::set<int32_t>{3}));
  // Both outputs on one layer collect MULTI and NONE together.
  engine::dostamp2(action(28, 1, 0, 5, 5));
  EXPECT_EQ(connections_of(5), (std::set<int32_t>{1, 3}));
}

TEST_F(SizeConnTest, StampOneRecordsTheNetsUnderEachFigure) {
  set_layer(1, {rect(0, 0, 10, 10)});
  set_layer(2, {rect(5, 5, 20, 20), rect(100, 100, 110, 110)}, 10);
  const int index = touch_index(27);
  rf::Action one = action(27, 1, 2, 0);
  one.set_i16(52, int16_t(index));
  engine::dostamp1(one);
  const auto pairs = read_items<engine::L_POSITION>(engine::rule_load.touch_counts[size_t(index)].group);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].x, 1);
  EXPECT_EQ(pairs[0].y, 11);  // the node of the B figure, as it has no stamp
}

// CONNECT: one layer among itself, two layers directly, two through a third,
// and a repeat in the same panel that adds nothing.
TEST_F(SizeConnTest, ConnectFillsThePanelArrays) {
  engine::create_panel_connection_arrays();
  const engine::ConnectPassArrays& c = engine::connect_pass_arrays();
  set_layer(1, {rect(0, 0, 10, 10), rect(10, 0, 20, 10), rect(40, 0, 50, 10)});
  set_layer(2, {rect(45, 5, 60, 8)}, 10);
  set_layer(3, {rect(0, 20, 10, 30)}, 20);
  engine::doconn(action(14, 1, 1, 0));
  auto pairs = [](int32_t array) {
    std::set<std::pair<int32_t, int32_t>> out;
    if (!array) return out;
    const int32_t n = runtime::number_of_items(array, "t");
    for (int32_t i = 0; i < n; ++i) {
      engine::FLAGGED_CONNECTION f;
      runtime::get_item(array, i, &f, "t");
      out.insert({int32_t(f.first), int32_t(f.second)});
    }
    return out;
  };
  EXPECT_EQ(pairs(c.panel_layer[1]), (std::set<std::pair<int32_t, int32_t>>{{1, 2}}));
  engine::doconn(action(14, 1, 2, 0));
  EXPECT_EQ(pairs(c.panel_nodes), (std::set<std::pair<int32_t, int32_t>>{{1, 2}, {3, 11}}));
  const int32_t before = runtime::number_of_items(c.panel_nodes, "t");
  engine::doconn(action(14, 2, 1, 0));  // the same pair the other way round
  EXPECT_EQ(runtime::number_of_items(c.panel_nodes, "t"), before);
  // Through a third layer that lies apart from both: nothing joins.
  rf::Action through = action(14, 2, 3, 0);
  through.in_layer_3 = 1;
  engine::doconn(through);
  EXPECT_EQ(runtime::number_of_items(c.panel_nodes, "t"), before);
  // Figures read as they are (not merged) keep their own numbers.
  set_layer(4, {rect(0, 0, 10, 10), rect(5, 5, 15, 15)}, 30, false);
  engine::doconn(action(14, 4, 4, 0));
  EXPECT_EQ(pairs(c.panel_layer[4]), (std::set<std::pair<int32_t, int32_t>>{{31, 32}}));
  EXPECT_NE(stops([] { engine::connect_two(4, 4, 0, 0); }).find("Internal error doconn--4"), std::string::npos);
  engine::release_connect_pass_arrays();
}

// Layer numbers and touch indexes come from the compiled rule file: out of
// range they stop the run with a clear internal error, never a wild access.
TEST_F(SizeConnTest, LayersAndTouchIndexesOutOfRangeStopTheRun) {
  set_layer(1, {rect(0, 0, 10, 10)});
  set_layer(2, {rect(5, 5, 20, 20)}, 10);
  struct Case {
    rf::Action action;
    void (*run)(rf::Action);
    const char* message;
  };
  rf::Action bad_touch = action(10, 1, 2, 0);
  bad_touch.set_i16(52, 99);
  rf::Action negative_touch = action(11, 1, 0, 3, 4);
  negative_touch.set_i16(52, -1);
  const Case cases[] = {
      {sizing(false, 77, 2, 1.0), engine::dobloat2, "Internal error dobloat2--1, layer 77"},
      {sizing(false, 1, -3, 1.0), engine::dobloat2, "Internal error dobloat2--2, layer -3"},
      {bad_touch, engine::dotouch1, "Internal error dotouch1--3, touch index 99"},
      {negative_touch, engine::dotouch2, "Internal error dotouch2--4, touch index -1"},
      {action(27, 1, 300, 0), engine::dostamp1, "Internal error dostamp1--2, layer 300"},
      {action(14, 1, 2000, 0), engine::doconn, "Internal error doconn--2, layer 2000"},
  };
  for (const Case& c : cases)
    EXPECT_NE(stops([&] { c.run(c.action); }).find(c.message), std::string::npos) << c.message;
}

}  // namespace
