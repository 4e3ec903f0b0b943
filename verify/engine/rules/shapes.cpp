#include "verify/engine/rules/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/rules/decide.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

LAYER_STATUS& st(int32_t layer) { return layer_status(layer); }

std::vector<VERTEX_TYPE> smoothing_buffer;
bool smoothing_buffer_taken = false;

PolygonSet make_set(int32_t layer, int which) {
  PolygonSet s;
  if (layer == 0) return s;
  s.polygons = runtime::create_virtual_array(which == 1 ? "TEMP_P1" : "TEMP_P2", kPolygonListBytes);
  s.chains = runtime::create_virtual_array(which == 1 ? "TEMP_C1" : "TEMP_C2", sizeof(CHAIN_LIST));
  s.vertices = runtime::create_virtual_array(which == 1 ? "TEMP_V1" : "TEMP_V2", kVertexTypeBytes);
  return s;
}

void install(int32_t layer, PolygonSet s, const char* where) {
  if (layer == 0) return;
  newpoly(layer, s.polygons, s.chains, s.vertices, FINISHED, where);
}

void copy_into(const POLYGON_LIST& p, int32_t layer, PolygonSet to, int32_t to_layer) {
  PolygonCopy c;
  c.source = p;
  c.source_chains = st(layer).Chai;
  c.source_vertices = st(layer).Vert;
  c.polygons = to.polygons;
  c.chains = to.chains;
  c.vertices = to.vertices;
  c.new_layer = int16_t(to_layer);
  copypoly(c);
}

// Walks the polygons of the layer: disjoint from the panel skipped, those
// cut by the panel window deferred to the repass when an operation is given
// and the cell has more than one panel; judge says whether one passes (1),
// fails (0) or takes no part (-1).
template <class Judge>
void select_polygons(int32_t layer, int32_t operation, int32_t yes_layer, int32_t no_layer, PolygonSet yes,
                     PolygonSet no, Judge judge) {
  const int32_t n = runtime::number_of_items_or_zero(st(layer).Poly);
  const bool several_panels = !panel_is_whole_cell();
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(st(layer).Poly, i, &p, "select--1");
    const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
    const int relation = relate_boxes(box, panel.panel_window, nullptr);
    if (relation == 0) continue;
    // A repass sees the whole figure: it is judged there, never deferred again.
    if (several_panels && operation > 0 && relation == 1 && driver.repass_number == 0) {
      CellDriverState& cd = cell_driver;
      if (size_t(operation) >= cd.must_repass_action.size()) cd.must_repass_action.resize(size_t(operation) + 1, 0);
      cd.must_repass_action[size_t(operation)] = 1;
      if (size_t(layer) < cd.repass_layers.size()) cd.repass_layers[size_t(layer)] = 1;
      if (cd.inter_panel_devices)
        runtime::add_item(cd.inter_panel_devices, &p.header.connection_number, "select--2");
      continue;
    }
    const int verdict = judge(p);
    if (verdict < 0) continue;
    if (verdict) {
      if (yes_layer) copy_into(p, layer, yes, yes_layer);
    } else if (no_layer) {
      copy_into(p, layer, no, no_layer);
    }
  }
}

std::vector<L_POSITION> chain_of(int32_t layer, int32_t chain_index) {
  CHAIN_LIST chain;
  runtime::get_item(st(layer).Chai, chain_index, &chain, "chain_of--1");
  std::vector<VERTEX_TYPE> v(size_t(std::max(chain.count, 0)));
  if (chain.count > 0) runtime::get_items(st(layer).Vert, chain.first, chain.count, v.data(), chain.count, "chain_of--2");
  std::vector<L_POSITION> pts;
  pts.reserve(v.size());
  for (const VERTEX_TYPE& x : v) pts.push_back({x.x, x.y});
  return pts;
}

double to_database(double user) { return user * input_pass.input_scale; }

}  // namespace

// ---- newpoly ------------------------------------------------------------------------------------------

void newpoly(int32_t layer, int32_t polygons, int32_t chains, int32_t vertices, int32_t vertex_state,
             const char* where) {
  const uint8_t danger = st(layer).danger;
  delete_layer(layer);
  st(layer).danger = danger;
  if (runtime::number_of_items_or_zero(polygons) == 0) {
    for (int32_t a : {polygons, chains, vertices})
      if (a) runtime::release_virtual_array(a, where);
    return;
  }
  LAYER_STATUS& s = st(layer);
  s.Poly = create_layer_array(layer, "POLY_", kPolygonListBytes, 1, where);
  s.Chai = create_layer_array(layer, "CHAIN_", sizeof(CHAIN_LIST), 1, where);
  s.Vert = create_layer_array(layer, "VERT_", kVertexTypeBytes, 1, where);
  runtime::move_virtual_array(s.Poly, polygons, where);
  runtime::move_virtual_array(s.Chai, chains, where);
  runtime::move_virtual_array(s.Vert, vertices, where);
  const int32_t n = runtime::number_of_items(s.Poly, where);
  const int16_t l = int16_t(layer);
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, i, &p, where);
    p.header.layer = l;
    runtime::set_item(s.Poly, i, &p, where);
  }
  s.vertex_state = vertex_state;
  s.polygon_kind = POLYGONS;
  s.polygon_count = n;
}

// ---- Box selections -----------------------------------------------------------------------------------

void check_re(int32_t layer, int32_t opcode, int32_t operation, int32_t range_count, const RectRange* ranges,
              const RatioRange* ratios, int32_t yes_layer, int32_t no_layer, PolygonSet yes, PolygonSet no) {
  if (opcode != rf::kRECTANGLES && opcode != rf::kBOUNDS && opcode != rf::kIS_BOX && opcode != rf::kASPECT_RATIO)
    runtime::abort_run("Internal error check_re--1");
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, [&](const POLYGON_LIST& p) -> int {
    const double w = double(p.right) - p.left, h = double(p.top) - p.bottom;
    if ((opcode == rf::kRECTANGLES || opcode == rf::kIS_BOX) && !p.rectangle) return false;
    for (int32_t r = 0; r < range_count; ++r) {
      if (opcode == rf::kASPECT_RATIO) {
        if (h <= 0) continue;
        const double ratio = w / h;
        if (ratio >= ratios[r].least && ratio <= ratios[r].greatest) return true;
      } else if (ranges[r].least_width <= w && w <= ranges[r].greatest_width && ranges[r].least_height <= h &&
                 h <= ranges[r].greatest_height) {
        return true;
      }
    }
    return false;
  });
}

void dorect(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  if (!set_vertex_types(in)) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const int32_t count = std::clamp<int32_t>(a.i16(rf::act::kRangeCount), 0, rf::act::kMaxRanges);
  std::vector<RectRange> ranges(size_t(count) + 1);
  std::vector<RatioRange> ratios(size_t(count) + 1);
  for (int32_t r = 0; r < count; ++r) {
    const int at = rf::act::kRanges + 32 * r;
    const double lw = a.f64(at), gw = a.f64(at + 8), lh = a.f64(at + 16), gh = a.f64(at + 24);
    switch (a.opcode) {
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kIS_BOX:
        ranges[size_t(r)] = {double(round_half_away(to_database(lw))), double(round_half_away(to_database(gw))),
                             double(round_half_away(to_database(lh))), double(round_half_away(to_database(gh)))};
        break;
      case rf::kASPECT_RATIO:
        ratios[size_t(r)] = {gh != 0 ? lw / gh : 0.0, lh != 0 ? gw / lh : HUGE_VAL};
        break;
      default:
        runtime::abort_run("Internal error dorect--1");
    }
  }
  const int32_t operation = a.i16(rf::act::kRangeLongReach) ? a.operation_number : 0;
  check_re(in, a.opcode, operation, count, ranges.data(), ratios.data(), a.out_layer, a.out_layer_2, yes, no);
  install(a.out_layer, yes, "dorect--");
  install(a.out_layer_2, no, "dorect--");
}

// ---- Circles ------------------------------------------------------------------------------------------

void check_ci(int32_t layer, int32_t operation, double least_radius, double greatest_radius, int32_t least_count,
              int32_t greatest_count, int fit_mode, double eps, int32_t yes_layer, int32_t no_layer, PolygonSet yes,
              PolygonSet no) {
  if (fit_mode != 1 && fit_mode != 2) runtime::abort_run("Internal error check_ci--1");
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, [&](const POLYGON_LIST& p) -> int {
    if (p.chain_count != 1) return false;
    const std::vector<L_POSITION> pts = chain_of(layer, p.first_chain);
    const int32_t n = int32_t(pts.size());
    if (n < 3 || n < least_count || n > greatest_count) return false;
    double least_side = HUGE_VAL, greatest_side = -HUGE_VAL;
    double sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
      const L_POSITION& prev = pts[size_t((i + n - 1) % n)];
      const L_POSITION& cur = pts[size_t(i)];
      const double side = round_half_away(std::hypot(double(cur.x) - prev.x, double(cur.y) - prev.y));
      least_side = std::min(least_side, side);
      greatest_side = std::max(greatest_side, side);
      if (greatest_side - least_side > 2 * eps) return false;
      sx += cur.x;
      sy += cur.y;
    }
    const double cx = round_half_away(sx / n), cy = round_half_away(sy / n);
    double low, high;
    if (fit_mode == 1) {
      low = least_radius - eps;
      high = greatest_radius + eps;
    } else {
      const double c = std::cos(std::numbers::pi / n);
      low = round_half_away(least_radius / c - eps);
      high = round_half_away(eps + greatest_radius / c);
    }
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    for (const L_POSITION& v : pts) {
      const double d = round_half_away(std::hypot(v.x - cx, v.y - cy));
      if (d < low || d > high) return false;
      least = std::min(least, d);
      greatest = std::max(greatest, d);
    }
    return greatest - least <= 2 * eps;
  });
}

void docircle(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  if (!prepare_vertices(in, "docircle--")) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const double least = round_half_away(to_database(a.f64(rf::act::kMinRadius)));
  const double greatest = round_half_away(to_database(a.f64(rf::act::kMaxRadius)));
  const double eps = round_half_away(to_database(a.f64(rf::act::kVertexTolerance)));
  const int32_t operation = a.u8(rf::act::kCircleLongReach) ? a.operation_number : 0;
  check_ci(in, operation, least, greatest, a.i32(rf::act::kMinSides), a.i32(rf::act::kMaxSides),
           a.u8(rf::act::kPolygonSide), eps, a.out_layer, a.out_layer_2, yes, no);
  install(a.out_layer, yes, "docircle--");
  install(a.out_layer_2, no, "docircle--");
}

// ---- Holes --------------------------------------------------------------------------------------------

void check_ho(int32_t layer, int32_t operation, double least_fraction, double greatest_fraction, int32_t yes_layer,
              int32_t no_layer, PolygonSet yes, PolygonSet no) {
  const int32_t chains = st(layer).Chai, vertices = st(layer).Vert;
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, [&](const POLYGON_LIST& p) -> int {
    // Text records take no part: neither output gets them.
    if (p.text_number != 0) return -1;
    if (p.chain_count <= 1) return least_fraction == 0;
    if (least_fraction == 1) return 0;
    POLYGON_INSTANCE whole;
    std::memcpy(&whole, &p, sizeof whole);
    const double area = polyarea(whole, chains, vertices, driver.current_cell, "check_ho--2");
    POLYGON_INSTANCE outer = whole;
    outer.chain_count = 1;
    const double outline = polyarea(outer, chains, vertices, driver.current_cell, "check_ho--3");
    if (outline <= 0) return 0;
    const double fraction = (outline - area) / outline;
    return least_fraction <= fraction && fraction <= greatest_fraction;
  });
}

void dohole(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  if (!prepare_vertices(in, "dohole--")) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const int32_t operation = a.f64(rf::act::kFractionBorder) == 0 ? a.operation_number : 0;
  check_ho(in, operation, a.f64(rf::act::kMinFraction), a.f64(rf::act::kMaxFraction), a.out_layer, a.out_layer_2,
           yes, no);
  install(a.out_layer, yes, "dohole--");
  install(a.out_layer_2, no, "dohole--");
}

// ---- Grid ---------------------------------------------------------------------------------------------

int on_grid(int32_t x, int32_t y, int32_t grid, int32_t tolerance) {
  if (grid <= 0) return 1;
  const int64_t rx = std::llabs(int64_t(x) - int64_t(grid) * (x / grid));
  const int64_t ry = std::llabs(int64_t(y) - int64_t(grid) * (y / grid));
  // With a tolerance of 0 (one editor step is one database unit) only an
  // exact multiple is on the grid.
  if (tolerance <= 0) return rx == 0 && ry == 0;
  return rx < tolerance && ry < tolerance;
}

void check_gr(int32_t layer, int32_t operation, int32_t output_layer, int32_t grid, int32_t polygons,
              int32_t chains, int32_t vertices) {
  const int32_t tolerance =
      int32_t(input_pass.input_scale / double(std::max(input_pass.ticks_per_unit, 1)) / 2.0);
  PolygonSet out;
  out.polygons = polygons;
  out.chains = chains;
  out.vertices = vertices;
  // Off-grid polygons fail the judgement and go to the one output.
  select_polygons(layer, operation, 0, output_layer, PolygonSet{}, out, [&](const POLYGON_LIST& p) -> int {
    for (int32_t c = 0; c < p.chain_count; ++c)
      for (const L_POSITION& v : chain_of(layer, p.first_chain + c))
        if (!on_grid(v.x, v.y, grid, tolerance)) return false;
    return true;
  });
}

// ---- Smoothing ----------------------------------------------------------------------------------------

void set_smoothing_buffer(int32_t largest) {
  smoothing_buffer.assign(size_t(std::max(largest, 1)) + 1, VERTEX_TYPE{});
  smoothing_buffer_taken = true;
}

void free_smoothing_buffer() {
  smoothing_buffer.clear();
  smoothing_buffer.shrink_to_fit();
  smoothing_buffer_taken = false;
}

void smoothp(const POLYGON_LIST& p, int32_t source_chains, int32_t source_vertices, int32_t output_layer,
             int32_t polygons, int32_t chains, int32_t vertices, int32_t size, int kind, const char* where) {
  if (!smoothing_buffer_taken) runtime::abort_run("Internal error smoothp--1 at %s", where);
  POLYGON_LIST out = p;
  out.header.layer = int16_t(output_layer);
  out.header.polygon_number = runtime::number_of_items(polygons, where) + 1;
  // Vertices name their polygon by its number in the output (1 for the first).
  const int32_t polygon_index = out.header.polygon_number;
  out.first_chain = runtime::number_of_items(chains, where);
  out.first_vertex = runtime::number_of_items(vertices, where);
  out.chain_count = 0;
  out.vertex_count = 0;
  bool rectangle_shape = false;
  for (int32_t c = 0; c < p.chain_count; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(source_chains, p.first_chain + c, &chain, where);
    if (size_t(chain.count) + 1 > smoothing_buffer.size()) runtime::abort_run("Internal error smoothp--2 at %s", where);
    if (chain.count > 0)
      runtime::get_items(source_vertices, chain.first, chain.count, smoothing_buffer.data(), chain.count, where);
    int32_t kept = 0;
    smooth_chain(nullptr, smoothing_buffer.data(), chain.count, &kept, size, kind, where);
    if (kept == 0) {
      if (c == 0) return;  // the outline vanished: the polygon goes
      continue;
    }
    const int32_t first = runtime::number_of_items(vertices, where);
    if (c == 0) {
      int32_t left = 2147483647, bottom = 2147483647, right = -2147483647, top = -2147483647;
      bool axis = kept == 4;
      for (int32_t i = 0; i < kept; ++i) {
        const int32_t x = smoothing_buffer[size_t(i)].x, y = smoothing_buffer[size_t(i)].y;
        const int32_t nx = smoothing_buffer[size_t((i + 1) % kept)].x, ny = smoothing_buffer[size_t((i + 1) % kept)].y;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
        axis = axis && (x == nx || y == ny);
      }
      out.left = left;
      out.right = right;
      out.top = top;
      out.bottom = bottom;
      rectangle_shape = axis;
    }
    for (int32_t i = 0; i < kept; ++i) {
      VERTEX_TYPE& v = smoothing_buffer[size_t(i)];
      v.vertex_number = first + i;
      v.last = i == 0 ? first + kept - 1 : first + i - 1;
      v.next = i + 1 == kept ? first : first + i + 1;
      v.tree[0] = v.tree[1] = -1;
      v.polygon_index = polygon_index;
      v.header = out.header;
      v.from_device = out.from_device;
    }
    runtime::add_items(vertices, kept, smoothing_buffer.data(), where);
    const CHAIN_LIST record{first, kept};
    runtime::add_item(chains, &record, where);
    ++out.chain_count;
    out.vertex_count += kept;
  }
  out.rectangle = rectangle_shape && out.chain_count == 1 ? 1 : 0;
  runtime::add_item(polygons, &out, where);
}

void dosmooth(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  if (!prepare_vertices(in, "dosmooth--")) {
    delete_layer(out);
    return;
  }
  const PolygonSet set = make_set(out, 1);
  const int32_t n = runtime::number_of_items(st(in).Poly, "dosmooth--1");
  int32_t largest = 0;
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(st(in).Poly, i, &p, "dosmooth--2");
    for (int32_t c = 0; c < p.chain_count; ++c) {
      CHAIN_LIST chain;
      runtime::get_item(st(in).Chai, p.first_chain + c, &chain, "dosmooth--3");
      largest = std::max(largest, chain.count);
    }
  }
  set_smoothing_buffer(largest);
  const int32_t size = round_half_away(to_database(a.f64(rf::act::kValue)));
  const int32_t chains = st(in).Chai, vertices = st(in).Vert;
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(st(in).Poly, i, &p, "dosmooth--4");
    if (p.text_number != 0) continue;
    smoothp(p, chains, vertices, out, set.polygons, set.chains, set.vertices, size, 2, "dosmooth--");
  }
  free_smoothing_buffer();
  newpoly(out, set.polygons, set.chains, set.vertices, FINISHED, "dosmooth--");
}

void reset_shapes() { free_smoothing_buffer(); }

}  // namespace engine
