// Device formation on small figure sets of one panel: length and width by
// the corner and the boundary method, transistors formed with their parts,
// the reasons of candidates that fail (counts, size limits), the detail limit
// of the log, and bridges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "formats/rulefile.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/geometry/measure.h"
#include "verify/engine/rules/lenwidth.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::LAYER_STATUS;
namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;

namespace {

// Layers of the fixture.
constexpr int kGate = 1, kDiff = 2, kFail = 3, kGood = 4, kPoly = 5;

struct Formed {
  engine::DEV_CANDIDATE candidate;
  std::vector<int32_t> components[3];
};
std::vector<Formed> g_formed;

void record_device(const rf::Action& a, engine::DEV_CANDIDATE& c, int32_t, int32_t, int32_t comp_list) {
  Formed f;
  f.candidate = c;
  auto read = [&](int32_t first, int32_t count, std::vector<int32_t>& out) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t v;
      runtime::get_item(comp_list, first + i, &v, "t");
      out.push_back(v);
    }
  };
  read(c.id_index, 1, f.components[0]);
  for (int k = 1; k <= a.i16(act::kTerminalCount) && k <= 2; ++k)
    read(c.components[k - 1].first, c.components[k - 1].count, f.components[k]);
  g_formed.push_back(f);
}

class DeviceTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    engine::create_layer_status_table(12);
    engine::loaded_rules.layers.resize(12);
    const char* names[] = {"", "GATE", "DIFF", "FAIL", "GOOD", "POLY", "L6", "L7", "L8", "L9", "L10", "L11"};
    for (int l = 1; l < 12; ++l) {
      rf::LayerId& r = engine::loaded_rules.layers[size_t(l)];
      std::snprintf(r.layer_name, sizeof r.layer_name, "%s", names[l]);
      r.first_pass = 1;
      r.last_pass = 2;
    }
    engine::driver.current_pass = 1;
    engine::driver.bloat_layers.assign(12, 0);
    engine::input_pass.input_scale = 1.0;
    engine::rule_load.touch_counts.clear();
    engine::panel_grid.columns = engine::panel_grid.rows = 1;
    const int32_t window[4] = {-100000, 100000, 100000, -100000};
    std::memcpy(engine::panel.panel_window, window, sizeof window);
    engine::panel_grid.column_edges = {window[0], window[1]};
    engine::panel_grid.row_edges = {window[2], window[3]};
    std::memcpy(engine::panel.read_window, window, sizeof window);
    engine::reset_devform();
    engine::reset_program_hooks();
    engine::program_hooks().output_device = record_device;
    // The figures keep the connection numbers they are given.
    engine::set_read_with_numbers_test([](int32_t) { return 1; });
    g_formed.clear();
  }
  void TearDown() override {
    engine::reset_devform();
    engine::reset_program_hooks();
    engine::reset_rule_load();
    engine::reset_cell_driver();
    GeometryTest::TearDown();
  }
  // Figure k gets polygon, connection and node number base + k + 1; holes
  // are listed as second rings of a figure.  The layer is given in polygon
  // form, as a later pass reads it.
  void set_layer(int layer, const std::vector<Rings>& figures, int32_t base = 0) {
    engine::delete_layer(layer);
    LAYER_STATUS& s = engine::layer_status(layer);
    const std::string name = std::to_string(layer);
    s.Poly = runtime::create_virtual_array(("POLY_L" + name).c_str(), engine::kPolygonListBytes);
    s.Chai = runtime::create_virtual_array(("CHAIN_L" + name).c_str(), 8);
    s.Vert = runtime::create_virtual_array(("VERT_L" + name).c_str(), engine::kVertexTypeBytes);
    for (size_t k = 0; k < figures.size(); ++k) {
      const int32_t n = base + int32_t(k) + 1;
      engine::POLYGON_LIST p{};
      p.header.layer = int16_t(layer);
      p.header.polygon_number = n;
      p.header.connection_number = n;
      p.header.node_number = n;
      p.first_chain = runtime::number_of_items(s.Chai, "t");
      p.first_vertex = runtime::number_of_items(s.Vert, "t");
      p.left = p.bottom = 2147483646;
      p.right = p.top = -2147483647;
      p.field_88 = -1;
      for (size_t j = 0; j < figures[k].size(); ++j) {
        Ring r = figures[k][j];
        // Outer rings clockwise, holes the other way.
        if ((twice_area(r) > 0) == (j == 0)) r = reversed(r);
        const engine::CHAIN_LIST chain{runtime::number_of_items(s.Vert, "t"), int32_t(r.size())};
        runtime::add_item(s.Chai, &chain, "t");
        for (const Pt& q : r) {
          engine::VERTEX_TYPE v{};
          v.x = int32_t(q.x);
          v.y = int32_t(q.y);
          v.header = p.header;
          runtime::add_item(s.Vert, &v, "t");
          if (j == 0) {
            const int32_t x = int32_t(q.x), y = int32_t(q.y);
            if (x < p.left) p.left = x;
            if (x > p.right) p.right = x;
            if (y > p.top) p.top = y;
            if (y < p.bottom) p.bottom = y;
          }
        }
        ++p.chain_count;
        p.vertex_count += int32_t(r.size());
      }
      p.rectangle = figures[k].size() == 1 && figures[k][0].size() == 4 ? 1 : 0;
      runtime::add_item(s.Poly, &p, "t");
    }
    s.vertex_state = engine::FINISHED;
    s.polygon_kind = engine::POLYGONS;
    s.polygon_count = int32_t(figures.size());
  }
  void set_rects(int layer, const Rings& rects, int32_t base = 0) {
    std::vector<Rings> figures;
    for (const Ring& r : rects) figures.push_back({r});
    set_layer(layer, figures, base);
  }
  // The polygon of the layer with the connection, in polygon form.
  engine::POLYGON_LIST polygon_of(int layer, int32_t connection) {
    EXPECT_TRUE(engine::prepare_vertices(layer, "t"));
    engine::refilter_layer(layer);
    for (const engine::POLYGON_LIST& p : read_items<engine::POLYGON_LIST>(engine::layer_status(layer).Poly))
      if (p.header.connection_number == connection) return p;
    std::string have;
    for (const engine::POLYGON_LIST& p : read_items<engine::POLYGON_LIST>(engine::layer_status(layer).Poly))
      have += " " + std::to_string(p.header.connection_number);
    ADD_FAILURE() << "no polygon " << connection << " on layer " << layer << ", have" << have;
    return engine::POLYGON_LIST{};
  }
  engine::LENWIDTH_RESULT measure(const Rings& gate_rings, const Ring& t1, const Ring& t2, int32_t tolerance,
                                  int strict = 0) {
    set_layer(kGate, {gate_rings});
    set_rects(kDiff, {t1, t2}, 10);
    EXPECT_TRUE(engine::prepare_vertices(kDiff, "t"));
    const engine::POLYGON_LIST gate = polygon_of(kGate, 1);
    return engine::lenwidth(kGate, gate, kDiff, kDiff, 11, 12, tolerance, strict, 0);
  }
  int touch_index() {
    engine::TouchCount t;
    const std::string name = "touchgroup[" + std::to_string(engine::rule_load.touch_counts.size()) + "]";
    t.group = runtime::create_virtual_array(name.c_str(), 8);
    t.pass = 1;
    t.opcode = rf::kDEVICE1;
    engine::rule_load.touch_counts.push_back(t);
    return int(engine::rule_load.touch_counts.size()) - 1;
  }
  // A transistor action: ID = GATE, component 1 the diffusion (two items),
  // component 2 the poly (one item); failures to FAIL.
  rf::Action transistor() {
    rf::Action a{};
    a.opcode = rf::kDEVICE1;
    a.pass = 1;
    a.operation_number = 7;
    a.in_layer_1 = kGate;
    a.out_layer = kFail;
    a.set_i16(act::kTerminalCount, 2);
    a.set_i16(act::kAreaComponent, -1);
    a.set_i16(act::kPlasmaComponent, -1);
    const struct {
      int layer, least, greatest;
    } comps[2] = {{kDiff, 2, 2}, {kPoly, 1, 1}};
    for (int k = 1; k <= 2; ++k) {
      const int t = act::terminal(k);
      a.set_i16(t + act::kTermLayer, int16_t(comps[k - 1].layer));
      a.set_u8(t + act::kTermGiven, 1);
      a.set_u8(t + act::kTermCountMode, 1);
      a.set_i32(t + act::kTermTouchMin, comps[k - 1].least);
      a.set_i32(t + act::kTermTouchMax, comps[k - 1].greatest);
      a.set_i16(t + act::kTermSerial, int16_t(touch_index()));
    }
    return a;
  }
  void form(rf::Action a) {
    a.opcode = a.opcode == rf::kBRIDGE1 || a.opcode == rf::kBRIDGE2 ? rf::kBRIDGE1 : rf::kDEVICE1;
    engine::dodev1(a);
    a.opcode = a.opcode == rf::kBRIDGE1 ? rf::kBRIDGE2 : rf::kDEVICE2;
    a.pass = 2;
    engine::driver.current_pass = 2;
    engine::dodev2(a);
  }
  std::set<int32_t> connections_on(int layer) {
    std::set<int32_t> out;
    const LAYER_STATUS& s = engine::layer_status(layer);
    if (s.Poly)
      for (const engine::POLYGON_LIST& p : read_items<engine::POLYGON_LIST>(s.Poly))
        out.insert(int32_t(p.header.connection_number));
    return out;
  }
  // The text with every run of blanks and line ends as one blank: the log
  // wraps long reasons.
  static std::string flat(const std::string& text) {
    std::string out;
    for (char ch : text) {
      const bool blank = ch == ' ' || ch == '\n';
      if (blank && !out.empty() && out.back() == ' ') continue;
      out += blank ? ' ' : ch;
    }
    return out;
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// ---- Length and width ---------------------------------------------------------------------------------

TEST_F(DeviceTest, LengthAndWidthByCornerAndBoundary) {
  // The boundary method takes edges within twice the tolerance as running
  // together, so its figures are wider than that.
  const Ring l_gate = {{0, 0}, {100, 0}, {100, 20}, {20, 20}, {20, 100}, {0, 100}};
  struct Case {
    const char* what;
    Rings gate;
    Ring t1, t2;
    int32_t tolerance;
    double length, width;
    int flag;
  } cases[] = {
      // Terminals on the two short sides: W = 2/2 + 2/2, L = 20 / W.
      {"2x10 gate, corner method", {rect(0, 0, 2, 10)}, rect(0, 10, 2, 14), rect(0, -4, 2, 0), 1, 10, 2, 0},
      {"tolerance 0 counts as 1", {rect(0, 0, 2, 10)}, rect(0, 10, 2, 14), rect(0, -4, 2, 0), 0, 10, 2, 0},
      // Both terminals on one side: no opposite pair, the boundary method
      // takes the abutting length 4 + 4 = 2W.
      {"same side falls back", {rect(0, 0, 100, 20)}, rect(0, 20, 40, 50), rect(60, 20, 100, 50), 1, 50, 40, 1},
      // Six corners: the boundary method at once.
      {"L-shaped gate", {l_gate}, rect(100, 0, 120, 20), rect(0, 100, 20, 120), 1, 180, 20, 1},
      // A hole: both chains count; 80 around the hole and 100 outside.
      {"gate with a hole", {rect(0, 0, 100, 100), rect(40, 40, 60, 60)}, rect(40, 40, 60, 60),
       rect(100, 0, 120, 100), 1, 9600.0 / 90.0, 90, 1},
      // Terminals that only touch the gate's corners measure nothing.
      {"corners only", {rect(0, 0, 10, 10)}, rect(10, 10, 12, 12), rect(-2, -2, 0, 0), 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const engine::LENWIDTH_RESULT r = measure(c.gate, c.t1, c.t2, c.tolerance);
    EXPECT_NEAR(r.length, c.length, 1e-9) << c.what;
    EXPECT_NEAR(r.width, c.width, 1e-9) << c.what;
    EXPECT_EQ(int(r.flag), c.flag) << c.what;
  }
  // Strict: a gate of two chains stops the run; corner only returns zeros.
  set_layer(kGate, {{rect(0, 0, 10, 10), rect(4, 4, 6, 6)}});
  set_rects(kDiff, {rect(4, 4, 6, 6), rect(10, 0, 12, 10)}, 10);
  ASSERT_TRUE(engine::prepare_vertices(kDiff, "t"));
  const engine::POLYGON_LIST holed = polygon_of(kGate, 1);
  ASSERT_EQ(int(holed.chain_count), 2);
  const engine::LENWIDTH_RESULT corner = engine::lenwidth(kGate, holed, kDiff, kDiff, 11, 12, 1, 0, 1);
  EXPECT_EQ(corner.width, 0);
  EXPECT_NE(stops([&] { engine::lenwidth(kGate, holed, kDiff, kDiff, 11, 12, 1, 1, 1); }).find(
                "Internal error lenwidth--8"),
            std::string::npos);
}

TEST_F(DeviceTest, BoundaryWidthIsTheSameWhereverTheTerminalsVerticesFall) {
  // A five-cornered gate (the boundary method) between a terminal along its
  // slanted side and one along its bottom.  The terminal along the slant is
  // drawn as it is, with its end a unit off the gate's corner (the point of
  // the grid a cut there leaves), and in two pieces that meet at a point of
  // the grid a fraction off the side (a seam through it): each time the
  // stretch of the gate's boundary along it is the whole side, so W and L
  // are the same.
  const Ring gate = {{0, 0}, {100, 0}, {100, 60}, {40, 100}, {0, 100}};
  const Ring bottom = rect(0, -20, 100, 0);
  const double width = (std::hypot(60.0, 40.0) + 100) / 2, length = 8800 / width;
  struct Case {
    const char* what;
    std::vector<Ring> slant;  // the pieces of the terminal along the slant
  } cases[] = {
      {"as drawn", {{{40, 100}, {120, 120}, {100, 60}}}},
      {"end a unit off the corner", {{{40, 100}, {120, 120}, {99, 61}}}},
      {"two pieces cut at a rounded point",
       {{{40, 100}, {71, 120}, {71, 79}}, {{71, 79}, {71, 120}, {120, 120}, {100, 60}}}},
  };
  for (const Case& c : cases) {
    std::vector<Rings> figures;
    for (const Ring& r : c.slant) figures.push_back({r});
    figures.push_back({bottom});
    set_layer(kDiff, figures, 10);
    // The pieces are one terminal: connection 11; the bottom one is 12.
    LAYER_STATUS& s = engine::layer_status(kDiff);
    for (int32_t k = 0; k < int32_t(figures.size()); ++k) {
      engine::POLYGON_LIST p;
      runtime::get_item(s.Poly, k, &p, "t");
      p.header.connection_number = p.header.node_number = k + 1 == int32_t(figures.size()) ? 12 : 11;
      runtime::set_item(s.Poly, k, &p, "t");
    }
    ASSERT_TRUE(engine::prepare_vertices(kDiff, "t"));
    set_layer(kGate, {{gate}});
    const engine::POLYGON_LIST g = polygon_of(kGate, 1);
    const engine::LENWIDTH_RESULT r = engine::lenwidth(kGate, g, kDiff, kDiff, 11, 12, 1, 0, 0);
    EXPECT_NEAR(r.width, width, 1e-9) << c.what;
    EXPECT_NEAR(r.length, length, 1e-9) << c.what;
    EXPECT_EQ(int(r.flag), 1) << c.what;
  }
  // A terminal that reaches a unit or two past the gate's corner onto the
  // next side adds nothing; one that stops a unit short of the corner of a
  // rectangle's side counts the whole side.
  const engine::LENWIDTH_RESULT past = measure({gate}, {{40, 100}, {120, 120}, {100, 60}, {101, 58}}, bottom, 1);
  EXPECT_NEAR(past.width, width, 1e-9);
  const engine::LENWIDTH_RESULT shy = measure({rect(0, 0, 100, 20)}, rect(0, 20, 40, 50), rect(60, 20, 99, 50), 1);
  EXPECT_NEAR(shy.width, 40, 1e-9);
  // A drain along a short slanted side whose end lies a unit past the
  // corner with a steep side: its edge comes within the tolerance of the
  // steep side only at the corner, which adds nothing there (it counts only
  // where it runs along a side, not over its whole extent beside it).
  const Ring steep = {{0, 193}, {616, 1}, {1469, 11934}, {0, 11934}, {0, 6000}};
  const engine::LENWIDTH_RESULT corner =
      measure({steep}, {{0, 193}, {617, 0}, {0, -100}}, rect(0, 11934, 1469, 12000), 1);
  EXPECT_NEAR(corner.width, (std::hypot(616.0, 192.0) + 1469) / 2, 1e-9);
}

TEST_F(DeviceTest, MissingTerminalStopsOrIsLoggedWhenLenient) {
  set_rects(kGate, {rect(0, 0, 2, 10)});
  // Terminal 1 on the top side; terminal 2 lies far away.
  set_rects(kDiff, {rect(0, 10, 2, 14), rect(50, 50, 60, 60)}, 10);
  ASSERT_TRUE(engine::prepare_vertices(kDiff, "t"));
  const engine::POLYGON_LIST gate = polygon_of(kGate, 1);
  EXPECT_NE(stops([&] { engine::lenw0(kGate, gate, kDiff, kDiff, 11, 12, 1, 0, 0); })
                .find("Internal error lenw0--21, connection 12 not found."),
            std::string::npos);
  engine::device_form_settings.lenient_measure = 1;
  const engine::LENWIDTH_RESULT r = engine::lenw0(kGate, gate, kDiff, kDiff, 11, 12, 1, 0, 0);
  EXPECT_EQ(r.width, 0);
  EXPECT_NE(console().find("Internal error lenw0--19, connection 12 not found."), std::string::npos);
  // A connection with no polygon at all is an inconsistency either way.
  EXPECT_NE(stops([&] { engine::lenwx(kGate, gate, kDiff, kDiff, 11, 99, 1, 0, 0); })
                .find("Internal error lenwx--6, connection 99 not found."),
            std::string::npos);
}

TEST_F(DeviceTest, SideOnChain) {
  // A clockwise 10x10 square.
  const engine::L_POSITION square[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const engine::L_POSITION diamond[4] = {{0, 10}, {10, 20}, {20, 10}, {10, 0}};
  struct Case {
    int32_t x1, y1, x2, y2;
    const engine::L_POSITION* chain;
    int32_t tolerance;
    int expected;
  } cases[] = {
      {0, 2, 0, 8, square, 1, 1},      // inside the left edge
      {1, 2, 1, 8, square, 1, 1},      // within 2t of it
      {3, 2, 3, 8, square, 1, 0},      // too far
      {0, 0, 0, 10, square, 1, 1},     // the whole edge (ranges widened by t)
      {0, 0, 0, 12, square, 1, 0},     // longer than the edge
      {2, 10, 8, 10, square, 1, 1},    // horizontal, along the top
      {2, 12, 8, 18, diamond, 1, 1},   // 45 degrees, along an edge
      {2, 14, 8, 20, diamond, 1, 0},   // parallel, 2 units off
      {2, 14, 8, 20, diamond, 2, 1},   // within a larger tolerance
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::side_on_chain(c.x1, c.y1, c.x2, c.y2, 4, c.chain, c.tolerance), c.expected)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " t" << c.tolerance;
  EXPECT_EQ(engine::side_on_chain(0, 0, 0, 10, 1, square, 1), 0);
}

// ---- Formation ----------------------------------------------------------------------------------------

// Three gates: one with its two diffusions and its poly, one with a single
// diffusion, one touching three.
TEST_F(DeviceTest, TransistorFormsWithItsPartsAndFailuresGiveTheirReasons) {
  engine::run_options.log_bad_devices = 10;
  set_rects(kGate, {rect(0, 0, 2, 10), rect(100, 0, 102, 10), rect(200, 0, 202, 10)});
  set_rects(kDiff,
            {rect(-5, 0, 0, 10), rect(2, 0, 7, 10),                        // 11, 12: gate 1
             rect(95, 0, 100, 10),                                          // 13: gate 2
             rect(195, 0, 200, 10), rect(202, 0, 207, 5), rect(202, 5, 207, 10)},  // 14..16: gate 3
            10);
  set_rects(kPoly, {rect(0, -2, 2, 12), rect(100, -2, 102, 12), rect(200, -2, 202, 12)}, 20);
  form(transistor());
  ASSERT_EQ(g_formed.size(), 1u);
  const Formed& f = g_formed[0];
  EXPECT_EQ(f.components[0], std::vector<int32_t>{1});
  EXPECT_EQ(f.components[1], (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(f.components[2], std::vector<int32_t>{21});
  EXPECT_EQ(int(f.candidate.polygon.header.connection_number), 1);
  EXPECT_EQ(int(f.candidate.centre_x), 1);
  EXPECT_EQ(int(f.candidate.centre_y), 5);
  EXPECT_EQ(int(f.candidate.manhattan), 1);
  EXPECT_EQ(engine::get_device_error_count(), 2);
  EXPECT_EQ(connections_on(kFail), (std::set<int32_t>{2, 3}));
  const std::string text = log();
  EXPECT_NE(text.find("ID polygon touches 1 items of component 1 (layer DIFF) -- 2 required"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ID polygon touches too many polygons of component 1 (layer DIFF)"), std::string::npos);
  EXPECT_EQ(count_of(text, "does not form a valid device."), 2);
  EXPECT_NE(text.find("ID polygon on layer GATE at"), std::string::npos);
}

// The size limits while gathering: a 3x3 gate measures L = W = 3.
TEST_F(DeviceTest, SizeLimitsNameEveryFailedConstraint) {
  engine::run_options.log_bad_devices = 10;
  struct Case {
    double width[2], length[2], ratio[2];
    const char* reason;  // null: the device forms
  } cases[] = {
      {{1, 2}, {4, 5}, {0, 0}, "ID polygon (L=3, W=3, L/W=1) does not meet width or length constraints."},
      {{1, 2}, {0, 0}, {0, 0}, "ID polygon (L=3, W=3, L/W=1) does not meet width constraint."},
      {{0, 0}, {0, 0}, {2, 3}, "ID polygon (L=3, W=3, L/W=1) does not meet length/width constraint."},
      {{4, 5}, {1, 2}, {2, 3},
       "ID polygon (L=3, W=3, L/W=1) does not meet width, length or length/width constraints."},
      {{3, 3}, {2, 4}, {0.5, 1.5}, nullptr},
  };
  for (const Case& c : cases) {
    engine::reset_devform();
    engine::rule_load.touch_counts.clear();
    g_formed.clear();
    set_rects(kGate, {rect(0, 0, 3, 3)});
    set_rects(kDiff, {rect(-4, 0, 0, 3), rect(3, 0, 7, 3)}, 10);
    set_rects(kPoly, {rect(0, -1, 3, 4)}, 20);
    engine::delete_layer(kFail);
    rf::Action a = transistor();
    a.set_u8(act::kSizeLimitsGiven, 1);
    a.set_i16(act::kWidthComponent1, 1);
    a.set_i16(act::kWidthComponent2, 1);
    for (int k = 0; k < 2; ++k) {
      a.set_f64(act::kWidthLimits + 8 * k, c.width[k]);
      a.set_f64(act::kLengthLimits + 8 * k, c.length[k]);
      a.set_f64(act::kLbywLimits + 8 * k, c.ratio[k]);
    }
    form(a);
    if (!c.reason) {
      ASSERT_EQ(g_formed.size(), 1u);
      EXPECT_NEAR(g_formed[0].candidate.length, 3, 1e-9);
      EXPECT_NEAR(g_formed[0].candidate.width, 3, 1e-9);
      EXPECT_EQ(int(g_formed[0].candidate.measured & 1), 1);
      continue;
    }
    EXPECT_TRUE(g_formed.empty()) << c.reason;
    EXPECT_NE(flat(log()).find(c.reason), std::string::npos) << c.reason << "\n" << log();
  }
}

TEST_F(DeviceTest, DetailLimitDetailsTheFirstAndCountsAll) {
  engine::run_options.log_bad_devices = 5;
  Rings gates;
  for (int k = 0; k < 7; ++k) gates.push_back(rect(20 * k, 0, 20 * k + 2, 10));
  set_rects(kGate, gates);
  set_rects(kPoly, {rect(-10, -2, 200, 12)}, 20);
  form(transistor());  // no diffusion at all: every gate fails
  EXPECT_EQ(engine::get_device_error_count(), 7);
  EXPECT_EQ(connections_on(kFail).size(), 7u);
  const std::string text = log();
  EXPECT_EQ(count_of(text, "does not form a valid device."), 5);
  EXPECT_EQ(count_of(text, "More than 5 ID polygons failed to form devices."), 1);
  EXPECT_NE(console().find("More than 5 ID polygons failed to form devices."), std::string::npos);
}

TEST_F(DeviceTest, GateCutByThePanelWindowWaitsForTheRepass) {
  engine::panel_grid.columns = 2;
  const int32_t window[4] = {0, 50, 100, -100};
  std::memcpy(engine::panel.panel_window, window, sizeof window);
  engine::cell_driver.inter_panel_devices = runtime::create_virtual_array("INTER PANEL DEVICES", 4);
  engine::cell_driver.repass_layers.assign(5001, 0);
  engine::cell_driver.must_repass_action.assign(10, 0);
  set_rects(kGate, {rect(10, 0, 12, 10), rect(48, 0, 52, 10)});
  set_rects(kDiff, {rect(5, 0, 10, 10), rect(12, 0, 17, 10), rect(43, 0, 48, 10), rect(52, 0, 57, 10)}, 10);
  set_rects(kPoly, {rect(10, -2, 12, 12), rect(48, -2, 52, 12)}, 20);
  form(transistor());
  ASSERT_EQ(g_formed.size(), 1u);
  EXPECT_EQ(int(g_formed[0].candidate.polygon.header.connection_number), 1);
  EXPECT_EQ(read_items<int32_t>(engine::cell_driver.inter_panel_devices), (std::vector<int32_t>{2, 13, 14, 22}));
  EXPECT_EQ(engine::cell_driver.must_repass_action[7], 1);
  EXPECT_EQ(engine::cell_driver.repass_layers[kGate], 1);
  EXPECT_EQ(engine::cell_driver.repass_layers[kPoly], 1);
  EXPECT_EQ(engine::get_device_error_count(), 0);
}

// In the extractor a cell below the top that is no subcircuit forms no
// devices; its output layers are marked skipped.
TEST_F(DeviceTest, NoDevicesInACellThatIsNoSubcircuit) {
  engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(engine::CELL_RECORDS));
  for (int32_t c = 0; c < 3; ++c) {
    engine::CELL_RECORDS r{};
    r.cell_number = c;
    r.subcircuit_number = int16_t(c == 2 ? 0 : 1);
    runtime::add_item(engine::input_pass.CELLS, &r, "t");
  }
  engine::driver.program_kind = 1;
  engine::driver.top_cell = 1;
  for (int32_t cell : {2, 1}) {
    engine::driver.current_cell = cell;
    engine::rule_load.touch_counts.clear();
    g_formed.clear();
    set_rects(kGate, {rect(0, 0, 2, 10)});
    set_rects(kDiff, {rect(-5, 0, 0, 10), rect(2, 0, 7, 10)}, 10);
    set_rects(kPoly, {rect(0, -2, 2, 12)}, 20);
    engine::delete_layer(kFail);
    form(transistor());
    EXPECT_EQ(g_formed.size(), cell == 2 ? 0u : 1u) << "cell " << cell;
    EXPECT_EQ(int(engine::layer_status(kFail).skipped), cell == 2 ? 1 : 0) << "cell " << cell;
  }
}

// ---- Bridges ----------------------------------------------------------------------------------------

TEST_F(DeviceTest, BridgesAreBoxesOfTheRightShapeBetweenTwoPosts) {
  engine::run_options.log_bad_devices = 10;
  const int kPost = 6;
  // 1: a 10x2 bridge with posts at both ends; 2: an L-shaped one.
  set_layer(kGate, {{rect(0, 0, 10, 2)}, {{{100, 0}, {110, 0}, {110, 2}, {102, 2}, {102, 10}, {100, 10}}}});
  set_rects(kPost, {rect(-2, 0, 0, 2), rect(10, 0, 12, 2), rect(98, 0, 100, 2), rect(110, 0, 112, 2)}, 10);
  struct Case {
    double length[2];
    std::set<int32_t> good, failed;
    const char* reason;
  } cases[] = {
      {{5, 20}, {1}, {2}, "Bridge segment is not a box"},
      {{12, 20}, {}, {1, 2}, "Not a proper bridge shape."},
  };
  for (const Case& c : cases) {
    engine::reset_devform();
    engine::rule_load.touch_counts.clear();
    engine::delete_layer(kFail);
    engine::delete_layer(kGood);
    rf::Action a{};
    a.opcode = rf::kBRIDGE1;
    a.pass = 1;
    a.in_layer_1 = kGate;
    a.out_layer = kFail;
    a.out_layer_2 = kGood;
    a.set_i16(act::kDeviceClass, 4);
    a.set_i16(act::kTerminalCount, 1);
    a.set_i16(act::kAreaComponent, -1);
    a.set_i16(act::kPlasmaComponent, -1);
    const int t = act::terminal(1);
    a.set_i16(t + act::kTermLayer, kPost);
    a.set_u8(t + act::kTermGiven, 1);
    a.set_u8(t + act::kTermCountMode, 1);
    a.set_i32(t + act::kTermTouchMin, 2);
    a.set_i32(t + act::kTermTouchMax, 2);
    a.set_i16(t + act::kTermSerial, int16_t(touch_index()));
    a.set_f64(act::kWidthLimits, 1);
    a.set_f64(act::kWidthLimits + 8, 3);
    a.set_f64(act::kLengthLimits, c.length[0]);
    a.set_f64(act::kLengthLimits + 8, c.length[1]);
    form(a);
    EXPECT_EQ(connections_on(kGood), c.good) << c.reason;
    EXPECT_EQ(connections_on(kFail), c.failed) << c.reason;
    EXPECT_NE(log().find(c.reason), std::string::npos) << c.reason;
    EXPECT_TRUE(g_formed.empty()) << "a bridge is no device record";
  }
}

// ---- Searches ---------------------------------------------------------------------------------------

TEST_F(DeviceTest, SearchesFindRunsAndRememberAnswers) {
  const int32_t names = runtime::create_virtual_array("NAMES", 18);
  for (int32_t c : {3, 5, 5, 5, 9}) {
    uint8_t r[18] = {};
    std::memcpy(r, &c, 4);
    runtime::add_item(names, r, "t");
  }
  struct Case {
    int32_t key, first, last, at, count;
  } cases[] = {
      {5, 0, -1, 1, 3}, {5, 0, -1, 1, 3}, {3, 0, -1, 0, 1}, {9, 0, 99, 4, 1},
      {4, 0, -1, 0, 0}, {5, 2, 3, 2, 2},  {9, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    const engine::IndexRange r = engine::gettbyco(names, c.key, c.first, c.last);
    EXPECT_EQ(r.first, c.at) << c.key << " in " << c.first << ".." << c.last;
    EXPECT_EQ(r.count, c.count) << c.key << " in " << c.first << ".." << c.last;
  }
  const int32_t associations = runtime::create_virtual_array("DEV_NODES", 20);
  for (int32_t c : {2, 4, 8}) {
    const engine::CONNECTION_ASSOCIATION a{c, c * 10, 0, 0, 0};
    runtime::add_item(associations, &a, "t");
  }
  engine::CONNECTION_ASSOCIATION out{};
  for (int32_t key : {8, 8, 2, 5, 5, 4}) {
    const int32_t at = engine::getconna(associations, key, &out);
    if (key == 5) {
      EXPECT_EQ(at, -1);
      EXPECT_EQ(out.connection, 0);
    } else {
      EXPECT_EQ(out.connection, key);
      EXPECT_EQ(out.node, key * 10);
      EXPECT_EQ(at, key == 2 ? 0 : key == 4 ? 1 : 2);
    }
  }
  // A changed array is searched again.
  const engine::CONNECTION_ASSOCIATION moved{9, 90, 0, 0, 0};
  runtime::set_item(associations, 2, &moved, "t");
  EXPECT_EQ(engine::getconna(associations, 8, nullptr), -1);
  EXPECT_EQ(engine::getconna(associations, 9, nullptr), 2);
}

TEST_F(DeviceTest, SearchesOftenRepeatedOnOneArrayFindWhatTheArrayHolds) {
  // Enough searches of one array as it stands that its keys are read whole;
  // every answer must stay that of the array, also after it changes.
  const int32_t associations = runtime::create_virtual_array("DEV_NODES", 20);
  for (int32_t k = 0; k < 3000; ++k) {
    const engine::CONNECTION_ASSOCIATION a{3 * k + 1, k, 0, 0, 0};
    runtime::add_item(associations, &a, "t");
  }
  const int32_t names = runtime::create_virtual_array("NAMES", 18);
  for (int32_t k = 0; k < 3000; ++k) {
    uint8_t r[18] = {};
    const int32_t c = k / 3;  // three names per connection
    std::memcpy(r, &c, 4);
    runtime::add_item(names, r, "t");
  }
  for (int round = 0; round < 2; ++round) {
    for (int32_t key = 0; key < 9000; key += 97) {
      engine::CONNECTION_ASSOCIATION out{};
      const int32_t at = engine::getconna(associations, key, &out);
      if (key % 3 == 1) {
        EXPECT_EQ(at, key / 3) << key;
        EXPECT_EQ(out.node, key / 3) << key;
      } else {
        EXPECT_EQ(at, -1) << key;
      }
      const int32_t c = key / 9;
      for (const auto& [first, last] : {std::pair{0, -1}, std::pair{300, 2000}}) {
        const engine::IndexRange r = engine::gettbyco(names, c, first, last);
        const int32_t lo = std::max(first, 3 * c), hi = std::min(last < 0 ? 2999 : last, 3 * c + 2);
        EXPECT_EQ(r.count, std::max(0, hi - lo + 1)) << c << " in " << first << ".." << last;
        if (hi >= lo) {
          EXPECT_EQ(r.first, lo) << c << " in " << first << ".." << last;
        }
      }
    }
    // The second round searches the changed arrays.
    for (int32_t k = 0; k < 3000; ++k) {
      const engine::CONNECTION_ASSOCIATION a{3 * k + 2, k, 0, 0, 0};
      runtime::set_item(associations, k, &a, "t");
    }
    EXPECT_EQ(engine::getconna(associations, 1, nullptr), -1);
    EXPECT_EQ(engine::getconna(associations, 2, nullptr), 0);
    for (int32_t k = 0; k < 3000; ++k) {
      const engine::CONNECTION_ASSOCIATION a{3 * k + 1, k, 0, 0, 0};
      runtime::set_item(associations, k, &a, "t");
    }
  }
}

TEST_F(DeviceTest, PartsSortByNodeThenConnection) {
  auto entry = [](int32_t node, int32_t connection) {
    engine::DEVICE_PART_ENTRY e{};
    e.association.node = node;
    e.association.connection = connection;
    return e;
  };
  engine::DEVICE_PART_ENTRY parts[] = {entry(7, 3), entry(2, 9), entry(7, 1), entry(2, 4)};
  EXPECT_TRUE(engine::sort_parts_by_node(4, parts));
  const int32_t expected[4][2] = {{2, 4}, {2, 9}, {7, 1}, {7, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i].association.node, expected[i][0]);
    EXPECT_EQ(parts[i].association.connection, expected[i][1]);
  }
  EXPECT_FALSE(engine::sort_parts_by_node(4, parts));
}

}  // namespace
