// MIN_FILL: a grid of windows over the top cell, the area of a layer that
// falls into each, added up panel by panel, and the windows whose filled
// fraction falls short reported after the pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "verify/checker/arrays.h"
#include "verify/checker/chkrun.h"
#include "verify/checker/state.h"
#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;

namespace {

struct FillWindow {
  int32_t left, right, top, bottom;
  double filled = 0;
};

struct FillState {
  std::vector<FillWindow> windows;            // "FILLS": every MIN_FILL action's run
  std::map<int32_t, std::pair<int32_t, int32_t>> made;  // action index -> first window, count
  std::vector<std::pair<int32_t, double>> pending;       // this panel's areas
  int32_t errors = 0;                         // windows reported in the run
};
FillState fill;

int32_t R(double user) { return round_half_away(user * engine::input_pass.input_scale); }
double user(int32_t v) { return double(v) * engine::input_pass.output_scale; }

// Signed twice-area of a ring clipped to a box (Sutherland-Hodgman on the
// four sides); outer chains and holes run opposite ways, so the sum over a
// polygon's chains is its area inside the box.
double clipped_ring_area(std::vector<std::pair<double, double>> ring, const int32_t box[4]) {
  auto clip_side = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
      const auto& a = ring[i];
      const auto& b = ring[(i + 1) % n];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    ring.swap(out);
  };
  const double l = box[0], r = box[1], t = box[2], b = box[3];
  auto at_x = [](const std::pair<double, double>& p, const std::pair<double, double>& q, double x) {
    return std::make_pair(x, p.second + (q.second - p.second) * (x - p.first) / (q.first - p.first));
  };
  auto at_y = [](const std::pair<double, double>& p, const std::pair<double, double>& q, double y) {
    return std::make_pair(p.first + (q.first - p.first) * (y - p.second) / (q.second - p.second), y);
  };
  clip_side([&](const auto& p) { return p.first >= l; }, [&](const auto& p, const auto& q) { return at_x(p, q, l); });
  if (ring.empty()) return 0;
  clip_side([&](const auto& p) { return p.first <= r; }, [&](const auto& p, const auto& q) { return at_x(p, q, r); });
  if (ring.empty()) return 0;
  clip_side([&](const auto& p) { return p.second >= b; }, [&](const auto& p, const auto& q) { return at_y(p, q, b); });
  if (ring.empty()) return 0;
  clip_side([&](const auto& p) { return p.second <= t; }, [&](const auto& p, const auto& q) { return at_y(p, q, t); });
  double twice = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& p = ring[i];
    const auto& q = ring[(i + 1) % ring.size()];
    twice += p.first * q.second - q.first * p.second;
  }
  return twice;
}

double area_in_box(const engine::LAYER_STATUS& s, const engine::POLYGON_LIST& p, const int32_t box[4]) {
  // A polygon whose box lies within the measured box counts whole, measured
  // by the geometry core.
  if (p.left >= box[0] && p.right <= box[1] && p.top <= box[2] && p.bottom >= box[3]) {
    engine::POLYGON_INSTANCE instance;
    std::memcpy(&instance, &p, sizeof instance);
    return engine::polyarea(instance, s.Chai, s.Vert, 0, "dofillin--3");
  }
  double twice = 0;
  for (const engine::CHAIN_LIST& c : read_range<engine::CHAIN_LIST>(s.Chai, p.first_chain, p.chain_count, "fill--3")) {
    std::vector<engine::VERTEX_TYPE> v = read_range<engine::VERTEX_TYPE>(s.Vert, c.first, c.count, "fill--4");
    // Measured from the box's lower left corner, the products of the sum
    // are no larger than the box and round the least.
    std::vector<std::pair<double, double>> ring;
    ring.reserve(v.size());
    for (const auto& x : v) ring.emplace_back(double(x.x) - box[0], double(x.y) - box[3]);
    const int32_t at_origin[4] = {0, int32_t(int64_t(box[1]) - box[0]), int32_t(int64_t(box[2]) - box[3]), 0};
    twice += clipped_ring_area(std::move(ring), at_origin);
  }
  return std::fabs(twice) / 2.0;
}

// A figure with its corners on the grid covers a whole number of half units
// squared, but where seams cut its slanted sides the panels' pieces add up
// to that only within the rounding of their sums, a little over or short.
// A filled area that near a half unit squared is taken as that, so that a
// window exactly at its bound passes in every panelling as in one panel.
// The slack is a billionth of the window, at most a tenth of a unit squared.
double filled_on_grid(double filled, double window_area) {
  const double halves = std::nearbyint(filled * 2.0);
  const double slack = std::min(0.1, 1e-9 * window_area);
  return std::fabs(filled * 2.0 - halves) <= 2.0 * slack ? halves / 2.0 : filled;
}

const engine::ExtentEntry* extent_entry(uint32_t handle, int layer) {
  std::vector<engine::ExtentEntry>* t = engine::extents_table(handle);
  if (!t || layer < 0 || size_t(layer) >= t->size()) return nullptr;
  return &(*t)[size_t(layer)];
}

}  // namespace

std::vector<FillBox> lay_out_fill_windows(int64_t l, int64_t r, int64_t t, int64_t b, int64_t xp, int64_t yp,
                                          int64_t dx, int64_t dy) {
  auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -2147483647, 2147483647)); };
  std::vector<FillBox> out;
  if (xp == 0) {
    out.push_back({clamp32(l), clamp32(r), clamp32(t), clamp32(b)});
    return out;
  }
  if (yp <= 0 || dx <= 0 || dy <= 0 || xp < 0) return out;
  // Row by row from the top, left to right; the last row and column are
  // pulled back to end on the box's edges.
  for (int64_t top_y = t;; top_y -= yp) {
    int64_t wb = top_y - dy, wt = top_y;
    const bool last_row = wb <= b;
    if (last_row) wb = b, wt = b + dy;
    for (int64_t left_x = l;; left_x += xp) {
      int64_t wl = left_x, wr = left_x + dx;
      const bool last = wr >= r;
      if (last) wr = r, wl = r - dx;
      out.push_back({clamp32(wl), clamp32(wr), clamp32(wt), clamp32(wb)});
      if (last) break;
    }
    if (last_row) break;
  }
  return out;
}

void fillin0(rf::Action& a) {
  if (fill.made.count(a.action_index)) return;
  const engine::CELL_RECORDS top = engine::get_cell_record(engine::driver.top_cell, "fillin0--1");
  int32_t box[4] = {top.cell_box[0], top.cell_box[1], top.cell_box[2], top.cell_box[3]};
  const uint8_t mode = a.u8(rf::act::kFillBox);
  auto take = [&](const engine::ExtentEntry* e) {
    if (!e) return;
    box[0] = e->left, box[1] = e->right, box[2] = e->top, box[3] = e->bottom;
  };
  switch (mode) {
    case 1: break;
    case 2: take(extent_entry(top.extents_in, 0)); break;
    case 3: take(extent_entry(top.extents_now, a.in_layer_1)); break;
    case 4: take(extent_entry(top.extents_now, a.in_layer_2)); break;
    default: runtime::abort_run("Internal error fillin0--");
  }
  int64_t l = int64_t(box[0]) - R(a.f64(rf::act::kLeftMargin));
  int64_t r = int64_t(box[1]) + R(a.f64(rf::act::kRightMargin));
  int64_t t = int64_t(box[2]) + R(a.f64(rf::act::kTopMargin));
  int64_t b = int64_t(box[3]) - R(a.f64(rf::act::kBottomMargin));
  const int32_t first = int32_t(fill.windows.size());
  const int64_t xp = R(a.f64(rf::act::kWindowX)), yp = R(a.f64(rf::act::kWindowY));
  const int64_t dx = R(a.f64(rf::act::kStepX)), dy = R(a.f64(rf::act::kStepY));
  if (xp != 0 && (yp <= 0 || dx <= 0 || dy <= 0)) runtime::abort_run("Internal error fillin0--");
  for (const FillBox& w : lay_out_fill_windows(l, r, t, b, xp, yp, dx, dy))
    fill.windows.push_back({w[0], w[1], w[2], w[3], 0});
  const int32_t count = int32_t(fill.windows.size()) - first;
  fill.made[a.action_index] = {first, count};
  if (a.u8(rf::act::kShowPanels)) {
    runtime::print_log("-------------------------------------\n");
    engine::print_action(a, runtime::run.log_stream, 0);
    runtime::print_log("      Left      Right        Top     Bottom\n");
    for (int32_t k = first; k < first + count; ++k) {
      const FillWindow& w = fill.windows[size_t(k)];
      runtime::print_log("%10.3f %10.3f %10.3f %10.3f\n", user(w.left), user(w.right), user(w.top), user(w.bottom));
    }
  }
}

void dofillin(rf::Action a) {
  fillin0(a);
  if (!engine::prepare_vertices(a.in_layer_1, "dofillin--")) return;
  const engine::CELL_RECORDS cell = engine::get_cell_record(engine::driver.current_cell, "dofillin--1");
  const int32_t* w = engine::panel.panel_window;
  const int32_t* grid = engine::panel_grid.processed_box;
  int32_t clip[4] = {w[0], w[1], w[2], w[3]};
  // The outermost panels also take in the margins beyond the cell.
  if (w[0] <= grid[0]) clip[0] = cell.cell_box[0] - R(a.f64(rf::act::kLeftMargin));
  if (w[1] >= grid[1]) clip[1] = cell.cell_box[1] + R(a.f64(rf::act::kRightMargin));
  if (w[2] >= grid[2]) clip[2] = cell.cell_box[2] + R(a.f64(rf::act::kTopMargin));
  if (w[3] <= grid[3]) clip[3] = cell.cell_box[3] - R(a.f64(rf::act::kBottomMargin));
  const engine::LAYER_STATUS& s = engine::layer_status(a.in_layer_1);
  const std::vector<engine::POLYGON_LIST> polygons = read_all<engine::POLYGON_LIST>(s.Poly, "dofillin--2");
  const auto [first, count] = fill.made[a.action_index];
  for (int32_t k = first; k < first + count; ++k) {
    const FillWindow& fw = fill.windows[size_t(k)];
    const int32_t window[4] = {fw.left, fw.right, fw.top, fw.bottom};
    int32_t common[4];
    if (!engine::relate_boxes(window, clip, common)) continue;
    double area = 0;
    for (const engine::POLYGON_LIST& p : polygons) {
      if (p.text_number != 0) continue;
      if (p.right < common[0] || p.left > common[1] || p.bottom > common[2] || p.top < common[3]) continue;
      area += area_in_box(s, p, common);
    }
    if (area != 0) fill.pending.emplace_back(k, area);
  }
}

void save_fill_areas() { fill.pending.clear(); }
void restore_fill_areas() { fill.pending.clear(); }

void commit_fill_areas() {
  for (const auto& [k, area] : fill.pending)
    if (k >= 0 && size_t(k) < fill.windows.size()) fill.windows[size_t(k)].filled += area;
  fill.pending.clear();
}

void checkfil() {
  if (fill.windows.empty() && fill.made.empty()) return;
  commit_fill_areas();
  const engine::CELL_RECORDS top = engine::get_cell_record(engine::driver.top_cell, "checkfil--1");
  const double W = user(top.cell_box[1] - top.cell_box[0]) / 20.0;
  engine::push_outline_kind(4);
  const int32_t actions = engine::loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items(actions, "checkfil--2") : 0;
  for (int32_t i = 0; i < n; ++i) {
    rf::Action a;
    runtime::get_item(actions, i, &a, "checkfil--3");
    if (a.opcode != rf::kMIN_FILL || a.pass != engine::driver.current_pass) continue;
    auto it = fill.made.find(a.action_index);
    if (it == fill.made.end()) continue;
    const auto [first, count] = it->second;
    const engine::ExtentEntry* e = a.in_layer_2 ? extent_entry(top.extents_now, a.in_layer_2)
                                                : extent_entry(top.extents_in, 0);
    // Without extent tables (no EXTENT action asked for them) the top cell's
    // box stands for the extent of all layers.
    const bool have_tables = engine::extents_table(top.extents_in) || engine::extents_table(top.extents_now);
    const bool q = e ? (e->right >= e->left && e->top >= e->bottom)
                     : (!have_tables && top.cell_box[1] >= top.cell_box[0] && top.cell_box[2] >= top.cell_box[3]);
    const rf::LayerId& out = engine::layer_record(a.out_layer, "checkfil--4");
    int16_t editor_layer = 0;
    if (out.editor_layer_count > 0) std::memcpy(&editor_layer, reinterpret_cast<const uint8_t*>(&out) + 35, 2);
    const double required = a.f64(rf::act::kFillFraction);
    for (int32_t k = first; k < first + count; ++k) {
      const FillWindow& fw = fill.windows[size_t(k)];
      const double area = (double(fw.top) - fw.bottom) * (double(fw.right) - fw.left);
      const double filled = filled_on_grid(fw.filled, area);
      const double fraction = area > 0 ? filled / area : 0;
      if (fraction >= required) continue;
      if (fill.errors == 0) {
        int line = 0;
        auto note = [&](const char* text) {
          ++line;
          engine::write_cmd_text_item(editor_layer, 0, W, text, top.cell_box[0], top.cell_box[2] - line * R(W),
                                      "checkfil--5");
        };
        note("See bottom left corner");
        if (count > 1 && q) note("of effected panel");
        note("for min fill error messages.");
      }
      ++fill.errors;
      engine::count_output_item(a.operation_number, a.out_layer);
      int32_t place[4] = {fw.left, fw.right, fw.top, fw.bottom};
      if (!q) std::copy(top.cell_box, top.cell_box + 4, place);
      double s = a.f64(rf::act::kFillTextSize);
      if (s == 0) s = std::min(user(place[1] - place[0]), user(place[2] - place[3])) / 50.0;
      const int32_t x = place[0];
      int32_t y = place[3] + R(3.5999999999999996 * s);
      const bool indented = count > 1 && q;
      auto message = [&](const char* text) {
        engine::write_cmd_text_item(editor_layer, a.operation_number, s, text, x, y, "checkfil--6");
        runtime::print_log(indented ? "    %s\n" : "%s\n", text);
      };
      const double ou = engine::input_pass.output_scale;
      if (q) {
        runtime::print_log("Panel X= %lg <=> %lg, Y= %lg <=> %lg\n", user(fw.left), user(fw.right), user(fw.bottom),
                           user(fw.top));
        message(runtime::format_text("Area %lg, layer %s filled area %lg, fraction filled = %0.3f", area * ou * ou,
                                     engine::format_layer_name(a.in_layer_1), filled * ou * ou, fraction));
        y -= R(1.2 * s);
        const double need = area * ou * ou * required;
        message(runtime::format_text("Fraction %0.3f, or total %lg area SHOULD be filled", required, need));
        y -= R(1.2 * s);
        message(runtime::format_text("%lg additional area required.", need - filled * ou * ou));
        engine::outline_rectangle(fw.left, fw.right, fw.bottom, fw.top, editor_layer, nullptr);
      } else {
        if (a.in_layer_2) message(runtime::format_text("Layer %s is empty.", engine::format_layer_name(a.in_layer_2)));
        else message(runtime::format_text("Rule %d fill area bounds empty.", int(a.operation_number)));
        break;
      }
    }
    // The action's windows are done with; a later pass lays out its own.
    fill.made.erase(it);
  }
  engine::pop_outline_kind();
  if (fill.made.empty()) fill.windows.clear();
}

void reset_fill() { fill = FillState{}; }

}  // namespace checker
