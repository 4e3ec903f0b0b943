#include "verify/engine/rules/prepout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/grid.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;
namespace rf = formats::rulefile;

namespace {

constexpr int32_t kMaxPoints = 200;
constexpr int32_t kDirectPoints = 100;

struct PrepState {
  rf::LayerId layer{};
  int16_t layer_index = 0;
  int16_t operation = 0;
  int16_t acute_mark_layer = -1;
  int32_t acute_count = 0;
  bool acute_marks_told = false;
  int32_t clip_nesting = 0;
  // A figure inside the window cut into pieces to be written (at its holes,
  // or for its many points) is one error: its pieces after the first go on
  // with it.
  int32_t split_nesting = 0;
  int32_t split_items = 0;
  int32_t prepout_calls = 0;
  int64_t figures = 0;
  // 0 until set: one database unit (the finest point the editor keeps).
  int32_t snap_grid = 0;
  int32_t tick_size = 0;
};
PrepState ps;
struct PanelStart {
  bool noted = false;
  int64_t figures = 0;
  int32_t acute_count = 0;
  bool acute_marks_told = false;
};
PanelStart prep_start;

int32_t database_unit() { return input_pass.drc_units_per_tick > 0 ? input_pass.drc_units_per_tick : 1; }
int32_t snap_grid() { return ps.snap_grid > 0 ? ps.snap_grid : database_unit(); }
int32_t tick_size() { return ps.tick_size > 0 ? ps.tick_size : database_unit(); }

// The location text grows by one step at each level and is cut to 160.
std::string step(const char* where, const char* here) {
  std::string s = std::string(where ? where : "") + "==>" + here;
  if (s.size() > 160) s.resize(160);
  return s;
}

int32_t items(int32_t array) { return array ? number_of_items(array, "prepout--items") : 0; }

// The points of one chain, from positions or from vertices.
std::vector<int32_t> chain_points(int32_t chains, int32_t chain_index, int32_t vertices, int32_t positions,
                                  const char* where) {
  CHAIN_LIST c;
  get_item(chains, chain_index, &c, where);
  std::vector<int32_t> xy;
  xy.reserve(size_t(2 * c.count + 2));
  for (int32_t k = 0; k < c.count; ++k) {
    if (positions) {
      L_POSITION p;
      get_item(positions, c.first + k, &p, where);
      xy.push_back(p.x);
      xy.push_back(p.y);
    } else {
      VERTEX_TYPE v;
      get_item(vertices, c.first + k, &v, where);
      xy.push_back(v.x);
      xy.push_back(v.y);
    }
  }
  return xy;
}

int step_class(int64_t dx, int64_t dy) {
  if (dx == 0) return 2;
  if (dy == 0) return 0;
  if (dx == dy) return 1;
  if (dx == -dy) return 3;
  return 8;
}


// One reduction round; returns the new n.
int32_t reduce_round(int type, int32_t n, int32_t* xy) {
  auto same = [&](int32_t a, int32_t b) { return xy[2 * a] == xy[2 * b] && xy[2 * a + 1] == xy[2 * b + 1]; };
  int cls = 16;
  int64_t rdx = 0, rdy = 0;
  if (type == 2) {
    while (n >= 1 && same(n - 1, n)) --n;
    if (n < 3) return 0;
    rdx = int64_t(xy[2 * n]) - xy[2 * (n - 1)];
    rdy = int64_t(xy[2 * n + 1]) - xy[2 * (n - 1) + 1];
    cls = step_class(rdx, rdy);
  }
  int32_t w = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int64_t dx = int64_t(xy[2 * i]) - (w >= 0 ? xy[2 * w] : 0);
    const int64_t dy = int64_t(xy[2 * i + 1]) - (w >= 0 ? xy[2 * w + 1] : 0);
    const int c = step_class(dx, dy);
    bool drop = false;
    if (dx == 0 && dy == 0) drop = true;
    else if (c != 8 && c == cls) drop = true;
    else if (c == 8 && cls == 8 && rdx * dy - rdy * dx == 0) drop = true;
    if (drop && w > 0) --w;
    else if (drop) w = -1;
    ++w;
    xy[2 * w] = xy[2 * i];
    xy[2 * w + 1] = xy[2 * i + 1];
    if (!(dx == 0 && dy == 0)) {
      cls = c;
      if (c == 8) rdx = dx, rdy = dy;
    }
  }
  n = w;
  if (n < (type == 2 ? 3 : 1)) return 0;
  if (type == 2) {
    xy[2 * n] = xy[0];
    xy[2 * n + 1] = xy[1];
  }
  return n;
}

void acute(int32_t n, const int32_t* xy, int16_t mark_layer, int32_t tag, int16_t output_layer) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t i = j == 0 ? n - 1 : j - 1;
    const int32_t k = j + 1 == n ? 0 : j + 1;
    const int64_t ux = int64_t(xy[2 * i]) - xy[2 * j], uy = int64_t(xy[2 * i + 1]) - xy[2 * j + 1];
    const int64_t vx = int64_t(xy[2 * k]) - xy[2 * j], vy = int64_t(xy[2 * k + 1]) - xy[2 * j + 1];
    if ((ux == 0 && vy == 0) || (uy == 0 && vx == 0)) continue;
    if (ux * vx + uy * vy <= 0) continue;
    if (loaded_rules.parameters.log_acute && !run_options.no_log_acute)
      print_log("An acute angle was formed on output of TAVO layer %d at (%lg, %lg)\n", int(output_layer),
                xy[2 * j] * input_pass.output_scale, xy[2 * j + 1] * input_pass.output_scale);
    if (mark_layer != 0) {
      if (!ps.acute_marks_told) {
        print_log("The acute angle(s) will be marked on layer %d\n", int(mark_layer));
        ps.acute_marks_told = true;
      }
      const int32_t mark[] = {xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], xy[2 * k], xy[2 * k + 1]};
      write_cmd_figure(kCmdLine, figure_key{mark_layer, tag, 0}, 2, mark, "acute--");
    }
    ++ps.acute_count;
  }
}

void output_text_item(int16_t editor_layer, int16_t counting_key, int16_t operation, int32_t holder, int32_t x,
                      int32_t y, const char* where) {
  ++ps.figures;
  count_output_item(operation, counting_key);
  write_cmd_text(editor_layer, get_text_holder(holder), x, y, where);
}

// The two edge lines of a rectangle as the clip and split sweeps take it.
int32_t rectangle_lines(int32_t left, int32_t right, int32_t top, int32_t bottom, const char* where) {
  const int32_t rect = create_virtual_array("RECT", kFractureLineBytes);
  FRACTURE_LINE l{};
  l.layer = -3;
  l.polygon_number = 1;
  l.connect_number = 1;
  l.line_number = 1;
  set_edge_line(l, L_POSITION{left, bottom}, L_POSITION{left, top});
  add_item(rect, &l, where);
  l.line_number = 2;
  set_edge_line(l, L_POSITION{right, top}, L_POSITION{right, bottom});
  add_item(rect, &l, where);
  sort_fracture_line_array(rect);
  return rect;
}

// lines AND the rectangle into a new set of polygon instances.
void and_rectangle_into(int32_t lines, int16_t layer, int32_t left, int32_t right, int32_t top, int32_t bottom,
                        FIGURE_ARRAYS* out, const char* where) {
  const int32_t rect = rectangle_lines(left, right, top, bottom, where);
  const int32_t vertices = create_virtual_array("VERT_SPLIT", kSuperVertexBytes);
  set_window_operand(1);
  logical_operation(lines, rect, 0, vertices, layer, 5, nullptr, where);
  if (!out->polygons) out->polygons = create_virtual_array("TEMP_POLY", 84);
  if (!out->chains) out->chains = create_virtual_array("TEMP_CHAINS", 8);
  if (!out->positions) out->positions = create_virtual_array("SPLIT-V1", 8);
  {
    ExactPolygons exact;
    construct_polygon_instances(vertices, out->polygons, out->chains, out->positions, out->boxes, 0, 0, layer,
                                where);
  }
  release_virtual_array(vertices, where);
  release_virtual_array(rect, where);
}

// The cut through the median hole centre, across the axis in which the
// centres spread more.
int32_t choose_hole_cut(const POLYGON_INSTANCE& p, int32_t chains, int32_t vertices, int32_t positions,
                        int* direction, const char* where) {
  if ((vertices != 0) == (positions != 0)) abort_run("Internal error--%s==>prepout--8", where);
  std::vector<int32_t> xs, ys;
  for (int32_t c = 1; c < p.chain_count; ++c) {
    std::vector<int32_t> xy = chain_points(chains, p.first_chain + c, vertices, positions, where);
    if (xy.empty()) continue;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (size_t k = 0; k + 1 < xy.size(); k += 2) {
      x0 = std::min(x0, xy[k]), x1 = std::max(x1, xy[k]);
      y0 = std::min(y0, xy[k + 1]), y1 = std::max(y1, xy[k + 1]);
    }
    xs.push_back(roundcut(int32_t((int64_t(x0) + x1) / 2), x0, x1, ' ', 0));
    ys.push_back(roundcut(int32_t((int64_t(y0) + y1) / 2), y0, y1, ' ', 0));
  }
  if (xs.empty()) {
    *direction = 0;
    return 0;
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  const bool cut_x = int64_t(ys.back()) - ys.front() > int64_t(xs.back()) - xs.front();
  *direction = cut_x ? 1 : 2;
  const int32_t value = cut_x ? xs[xs.size() / 2] : ys[ys.size() / 2];
  if (driver.cut_grid && round_to_cut_grid(value) != value) warn_off_grid_cut(value, cut_x ? 'X' : 'Y', ps.layer_index);
  return value;
}

void current_cell_box(int32_t* box) {
  std::memcpy(box, output_window(), 4 * sizeof(int32_t));
  if (input_pass.CELLS && driver.current_cell >= 0 &&
      driver.current_cell < number_of_items(input_pass.CELLS, "prepout--cell")) {
    const CELL_RECORDS cell = get_cell_record(driver.current_cell, "prepout--cell");
    std::memcpy(box, cell.cell_box, 4 * sizeof(int32_t));
  }
}

bool inside_window(const POLYGON_INSTANCE& p, const int32_t* w) {
  return p.left >= w[0] && p.right <= w[1] && p.top <= w[2] && p.bottom >= w[3];
}

// The instance's points: the total of its chains (the count the instance
// carries may be stale after a clamp, the chains are not).
int32_t point_count(const POLYGON_INSTANCE& p) { return p.position_count; }

}  // namespace

int32_t snap_value(int32_t v, int32_t snap) {
  if (snap == 2) return v & ~int32_t(1);
  const int64_t half = snap / 2;
  int64_t w = v > 0 ? int64_t(v) + half : int64_t(v) - half;
  w -= w % snap;
  return int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
}

const int32_t* output_window() {
  const int32_t* c = panel.output_clip_window;
  if (c[1] > c[0] && c[2] > c[3]) return c;
  return panel.panel_window;
}

bool panel_owns_point(int32_t x, int32_t y) {
  const int32_t* w = output_window();
  int32_t cell[4];
  current_cell_box(cell);
  const bool in_x = (x > w[0] || (x == w[0] && w[0] <= cell[0])) && x <= w[1];
  const bool in_y = (y > w[3] || (y == w[3] && w[3] <= cell[3])) && y <= w[2];
  return in_x && in_y;
}

void set_acute_mark_layer(int16_t layer) { ps.acute_mark_layer = layer; }
int32_t acute_angle_count() { return ps.acute_count; }
int64_t output_figure_count() { return ps.figures; }
void add_output_figure_count(int64_t figures) { ps.figures += figures; }
void set_output_grid(int32_t snap_grid, int32_t tick_size) {
  ps.snap_grid = snap_grid;
  ps.tick_size = tick_size;
}
int32_t output_snap_grid() { return snap_grid(); }

int32_t red(int32_t snap, int type, int32_t n, int32_t* xy) {
  if (snap <= 0) abort_run("Internal error red--1, snap=%ld\n", long(snap));
  if (snap != 1)
    for (int32_t k = 0; k <= n; ++k) {
      xy[2 * k] = snap_value(xy[2 * k], snap);
      xy[2 * k + 1] = snap_value(xy[2 * k + 1], snap);
    }
  for (;;) {
    std::vector<int32_t> before(xy, xy + 2 * (n + 1));
    const int32_t m = reduce_round(type, n, xy);
    if (m == 0) return 0;
    if (m == n && std::equal(before.begin(), before.end(), xy)) return n;
    n = m;
  }
}

namespace {

// Which legs of a line lie along the panel window's bottom or right edge
// where a panel of the grid lies beyond it; empty when there are none.  The
// outer edges of the grid belong to the panels along them; a repass and the
// figures joined at the end of a pass write their lines whole.
std::vector<uint8_t> legs_on_other_panels_seam(int32_t legs, const std::vector<int32_t>& xy) {
  std::vector<uint8_t> on;
  if (!panel.in_panel || driver.repass_number != 0) return on;
  const int32_t* w = panel.panel_window;
  const int32_t* g = panel_grid.processed_box;
  bool any = false;
  on.assign(size_t(std::max(legs, 0)), 0);
  for (int32_t k = 0; k < legs; ++k) {
    const int32_t x1 = xy[size_t(2 * k)], y1 = xy[size_t(2 * k + 1)];
    const int32_t x2 = xy[size_t(2 * k + 2)], y2 = xy[size_t(2 * k + 3)];
    const bool level = y1 == y2 && x1 != x2, upright = x1 == x2 && y1 != y2;
    on[size_t(k)] = (level && y1 == w[3] && w[3] > g[3]) || (upright && x1 == w[1] && w[1] < g[1]);
    any = any || on[size_t(k)];
  }
  if (!any) on.clear();
  return on;
}

// One figure.  polygon_outline: the line is the outline of a polygon's piece
// (outpoly), whose sides along the window are its own; any other line that
// is counted is an error line, whose legs along a seam the panels on both
// sides find.
void write_figure(int type, int16_t editor_layer, int16_t tag, int16_t counting_key, int32_t points,
                  const int32_t* xy, const char* where, bool polygon_outline) {
  ++ps.figures;
  const bool open_line = type == 5;
  if (type == 4 || type == 5) type = 3;
  if (type != 2 && type != 3) abort_run("Internal error tavoout--1 at %s", where ? where : "");
  // n: the legs of the figure; a polygon closes back to its first point.
  int32_t n = type == 2 ? points : points - 1;
  if (n < 0) n = 0;
  if (n > kMaxPoints) abort_run("Internal error tavoout--2 at %s, %d legs", where ? where : "", int(n));
  std::vector<int32_t> pts(size_t(2 * (n + 1)));
  if (type == 2) {
    std::copy(xy, xy + 2 * n, pts.begin());
    if (n > 0) pts[size_t(2 * n)] = xy[0], pts[size_t(2 * n + 1)] = xy[1];
  } else if (n > 0) {
    std::copy(xy, xy + 2 * (n + 1), pts.begin());
  }
  const int32_t legs = n;
  std::vector<int32_t> snapped;
  if (legs > 0 && counting_key != 0) snapped = pts;
  // The legs of an error line, open or closed, along a seam: the panels on
  // both sides find them, and only the panel below the seam or on its right
  // writes them (the count goes on taking the figure whole in each panel).
  // The sides of a polygon's piece along a seam are its own, and are kept.
  const bool error_line = type == 3 && !polygon_outline && counting_key != 0;
  std::vector<uint8_t> on_seam = error_line ? legs_on_other_panels_seam(legs, pts) : std::vector<uint8_t>{};
  std::vector<int32_t> unreduced = on_seam.empty() ? std::vector<int32_t>{} : pts;
  // A ring left without a leg on a seam is one line from the leg after it
  // round to the leg before it.
  if (!on_seam.empty() && !open_line && unreduced[0] == unreduced[size_t(2 * legs)] &&
      unreduced[1] == unreduced[size_t(2 * legs + 1)]) {
    const int32_t after = int32_t(std::find(on_seam.begin(), on_seam.end(), 1) - on_seam.begin() + 1) % legs;
    unreduced.resize(size_t(2 * legs));
    std::rotate(unreduced.begin(), unreduced.begin() + 2 * after, unreduced.end());
    unreduced.push_back(unreduced[0]);
    unreduced.push_back(unreduced[1]);
    std::rotate(on_seam.begin(), on_seam.begin() + after, on_seam.end());
  }
  n = n > 0 ? red(snap_grid(), type, n, pts.data()) : 0;
  if (n != 0 && counting_key != 0) {
    if (ps.split_nesting > 0 && ps.split_items++ > 0) continue_error_figure();
    count_output_item(tag, counting_key);
    if (open_line)
      note_error_line_piece(tag, counting_key, n + 1, pts.data(), snap_grid());
    else
      note_error_piece(tag, counting_key, n + 1, pts.data(), snap_grid());
  } else if (legs > 0 && counting_key != 0) {
    const int32_t snap = snap_grid();
    if (snap != 1)
      for (int32_t& v : snapped) v = snap_value(v, snap);
    note_uncounted_error_piece(tag, counting_key, legs + 1, snapped.data(), snap);
  }
  const figure_key key{editor_layer, tag, counting_key};
  if (type == 3 && !on_seam.empty()) {
    for (int32_t from = 0; from < legs;) {
      if (on_seam[size_t(from)]) {
        ++from;
        continue;
      }
      int32_t to = from;
      while (to < legs && !on_seam[size_t(to)]) ++to;
      std::vector<int32_t> part(unreduced.begin() + 2 * from, unreduced.begin() + 2 * (to + 1));
      const int32_t m = red(snap_grid(), type, to - from, part.data());
      if (m > 0) write_cmd_figure(kCmdWire, key, m, part.data(), where);
      from = to;
    }
    return;
  }
  if (type == 3) {
    write_cmd_figure(kCmdWire, key, n, pts.data(), where);
    return;
  }
  if (n == 0) return;
  if (ps.acute_mark_layer >= 0) acute(n, pts.data(), ps.acute_mark_layer, loaded_rules.parameters.acute_tag, editor_layer);
  write_cmd_figure(kCmdPoly, key, n, pts.data(), where);
}

}  // namespace

void output_figure(int type, int16_t editor_layer, int16_t tag, int16_t counting_key, int32_t points,
                   const int32_t* xy, const char* where) {
  write_figure(type, editor_layer, tag, counting_key, points, xy, where, false);
}

void outpoly(const rf::LayerId& layer, const POLYGON_INSTANCE& p, int32_t chains, int32_t vertices,
             int32_t positions, int16_t operation, const char* where) {
  const int type = layer.layer_kind == 2 ? 4 : 2;
  const int16_t editor_layer = layer.editor_layer_count > 0 ? layer.editor_layers[0] : 0;
  const int16_t index = ps.layer_index;
  if (p.chain_count == 0) {
    if (p.text_number == 0) abort_run("Internal error outpoly--");
    output_text_item(editor_layer, index, operation, p.text_number, p.left, p.bottom, where);
    return;
  }
  if (point_count(p) > kMaxPoints) abort_run("Internal error outpoly--1");
  if (p.chain_count != 1) abort_run("Internal error outpoly--2");
  if ((vertices != 0) == (positions != 0)) abort_run("Internal error outpoly--2A");
  std::vector<int32_t> xy = chain_points(chains, p.first_chain, vertices, positions, where);
  const int32_t n = int32_t(xy.size() / 2);
  if (n > kMaxPoints) abort_run("Internal error outpoly--1");
  if (n == 0) return;
  xy.push_back(xy[0]);
  xy.push_back(xy[1]);
  write_figure(type, editor_layer, operation, index, type == 4 ? n + 1 : n, xy.data(), where, type == 4);
}

namespace {

// How far beyond one side of the window a point of a clipped ring may lie:
// the sweep may put a vertex up to `slack` off its exact place across the
// side's direction, and a vertex so moved along a shallow edge that crosses
// the side lands as much farther out as the edge is shallow.  Beyond is the
// point's distance past the side, along its step to a neighbour (towards
// the inside) and across the step along the side; 0 when the point is not
// beyond the side by more than the slack, -1 when nothing explains it.
int64_t explained_overshoot(int64_t beyond, const std::vector<std::pair<int64_t, int64_t>>& steps,
                            int64_t slack) {
  if (beyond <= slack) return 0;
  for (const auto& [along, across] : steps)
    if (along >= beyond && across != 0 && std::abs(across) * beyond <= slack * along) return beyond;
  return -1;
}

}  // namespace

void clamp_item_boxes(const FIGURE_ARRAYS& set, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  // The clip's filter may leave an edge as far out as its tolerance and the
  // margin of its sweep (figure edges a tick or two beyond a panel edge), and
  // a vertex on a shallow edge that crosses the window's side farther out
  // (see explained_overshoot).
  const int64_t slack = 2 * int64_t(tick_size()) + int64_t(std::max<int32_t>(0, current_filter_tolerance())) + 2;
  const int32_t n = items(set.polygons);
  for (int32_t k = 0; k < n; ++k) {
    POLYGON_INSTANCE p;
    get_item(set.polygons, k, &p, "splitpol--1");
    if (p.left >= left && p.right <= right && p.top <= top && p.bottom >= bottom) continue;
    // The points of each chain, and how far beyond each side the points
    // reach that the slack and their edges explain (left, bottom, right, top).
    const int32_t chain_count = p.chain_count;
    std::vector<std::vector<L_POSITION>> rings(size_t(std::max<int32_t>(0, chain_count)));
    int64_t reach[4] = {slack, slack, slack, slack};
    for (int32_t c = 0; c < p.chain_count; ++c) {
      CHAIN_LIST chain;
      get_item(set.chains, p.first_chain + c, &chain, "splitpol--7");
      std::vector<L_POSITION>& ring = rings[size_t(c)];
      const int32_t count = chain.count;
      ring.resize(size_t(std::max<int32_t>(0, count)));
      for (int32_t i = 0; i < chain.count; ++i) get_item(set.positions, chain.first + i, &ring[size_t(i)], "splitpol--8");
      static const char* const kPointFailures[4] = {"Internal error splitpol--10", "Internal error splitpol--11",
                                                    "Internal error splitpol--12", "Internal error splitpol--13"};
      const size_t m = ring.size();
      for (size_t i = 0; i < m; ++i) {
        const L_POSITION q = ring[i];
        const L_POSITION ends[2] = {ring[(i + m - 1) % m], ring[(i + 1) % m]};
        // Per side: the point's distance beyond it, and each step to a
        // neighbour as (inward, along the side).
        const int64_t beyond[4] = {int64_t(left) - q.x, int64_t(bottom) - q.y, int64_t(q.x) - right,
                                   int64_t(q.y) - top};
        for (int side = 0; side < 4; ++side) {
          if (beyond[side] <= slack) continue;
          std::vector<std::pair<int64_t, int64_t>> steps;
          for (const L_POSITION& e : ends) {
            const int64_t dx = int64_t(e.x) - q.x, dy = int64_t(e.y) - q.y;
            if (side == 0) steps.push_back({dx, dy});
            if (side == 1) steps.push_back({dy, dx});
            if (side == 2) steps.push_back({-dx, dy});
            if (side == 3) steps.push_back({-dy, dx});
          }
          const int64_t explained = explained_overshoot(beyond[side], steps, slack);
          if (explained < 0) abort_run("%s", kPointFailures[side]);
          reach[side] = std::max(reach[side], explained);
        }
      }
    }
    auto pull = [&](int32_t& v, bool low_side, int32_t edge, int64_t limit, const char* message) {
      if (low_side ? v >= edge : v <= edge) return false;
      if ((low_side ? int64_t(edge) - v : int64_t(v) - edge) > limit) abort_run("%s", message);
      v = edge;
      return true;
    };
    // The records are packed: their fields are pulled through aligned copies.
    int32_t box[4] = {p.left, p.bottom, p.right, p.top};
    pull(box[0], true, left, reach[0], "Internal error splitpol--3");
    pull(box[1], true, bottom, reach[1], "Internal error splitpol--4");
    pull(box[2], false, right, reach[2], "Internal error splitpol--5");
    pull(box[3], false, top, reach[3], "Internal error splitpol--6");
    p.left = box[0], p.bottom = box[1], p.right = box[2], p.top = box[3];
    set_item(set.polygons, k, &p, "splitpol--2");
    for (int32_t c = 0; c < p.chain_count; ++c) {
      CHAIN_LIST chain;
      get_item(set.chains, p.first_chain + c, &chain, "splitpol--7");
      for (int32_t i = 0; i < chain.count; ++i) {
        L_POSITION q = rings[size_t(c)][size_t(i)];
        int32_t x = q.x, y = q.y;
        bool changed = pull(x, true, left, reach[0], "Internal error splitpol--10");
        changed |= pull(y, true, bottom, reach[1], "Internal error splitpol--11");
        changed |= pull(x, false, right, reach[2], "Internal error splitpol--12");
        changed |= pull(y, false, top, reach[3], "Internal error splitpol--13");
        q.x = x, q.y = y;
        if (changed) set_item(set.positions, chain.first + i, &q, "splitpol--9");
      }
    }
  }
}

void splitpol(int16_t layer, const POLYGON_INSTANCE& p, int32_t chains, int32_t vertices, int32_t positions,
              FIGURE_ARRAYS* first, FIGURE_ARRAYS* second, int32_t left, int32_t right, int32_t top, int32_t bottom,
              int direction, int32_t coordinate, const char* where) {
  if (layer < 1 || layer >= layer_count())
    abort_run("Internal error splitpol--15 at %s, out_layer=%d", where, int(layer));
  const int32_t lines = create_virtual_array("SPLIT_FL", kFractureLineBytes);
  refrac(chains, vertices, positions, p.first_chain, p.chain_count, p.header, p.from_device, layer, lines, 1, where);
  struct Box {
    int32_t l, r, t, b;
  };
  std::vector<Box> boxes;
  if (!second) {
    boxes.push_back({left, right, top, bottom});
  } else {
    int d = direction;
    if (d == 0) d = int64_t(top) - bottom < int64_t(right) - left ? 1 : 2;
    if (d == 1) {
      int32_t cut = coordinate;
      if (direction == 1) {
        if (cut < left || cut > right) {
          print_log("reqd_split=%s, clip left=%s, right=%s\n", format_text("%d", int(cut)),
                    format_text("%d", int(left)), format_text("%d", int(right)));
          abort_run("Internal error splitpol--16");
        }
      } else {
        cut = round_to_cut_grid(int32_t(left + (int64_t(right) - left) / 2));
        // A cut on the grid that misses the inside of the box would leave one
        // half the whole polygon: the exact middle is taken then.
        if (cut <= left || cut >= right) cut = int32_t(left + (int64_t(right) - left) / 2);
      }
      boxes.push_back({left, cut, top, bottom});
      boxes.push_back({cut, right, top, bottom});
    } else {
      int32_t cut = coordinate;
      if (direction == 2) {
        if (cut < bottom || cut > top) {
          print_log("reqd_split=%s, clip bottom=%s, top=%s\n", format_text("%d", int(cut)),
                    format_text("%d", int(bottom)), format_text("%d", int(top)));
          abort_run("Internal error splitpol--17");
        }
      } else {
        cut = round_to_cut_grid(int32_t(top - (int64_t(top) - bottom) / 2));
        if (cut <= bottom || cut >= top) cut = int32_t(top - (int64_t(top) - bottom) / 2);
      }
      boxes.push_back({left, right, top, cut});
      boxes.push_back({left, right, cut, bottom});
    }
  }
  FIGURE_ARRAYS* outs[2] = {first, second};
  for (size_t k = 0; k < boxes.size(); ++k) {
    *outs[k] = FIGURE_ARRAYS{};
    and_rectangle_into(lines, layer, boxes[k].l, boxes[k].r, boxes[k].t, boxes[k].b, outs[k], where);
    const int32_t* w = output_window();
    clamp_item_boxes(*outs[k], w[0], w[1], w[2], w[3]);
  }
  release_virtual_array(lines, where);
}

namespace {

void clip_polygon_to_box(POLYGON_INSTANCE p, int32_t chains, int32_t positions, FIGURE_ARRAYS* out, int32_t left,
                         int32_t right, int32_t top, int32_t bottom, bool with_boxes, const char* where) {
  if (right < left || top < bottom) {
    print_log("@Attempt to clip polygon with illegal bounds.\n");
    if (right < left) print_log("Right < left.\n");
    if (top < bottom) print_log("Top < bottom.\n");
    abort_run("Internal error clippoly--8 from %s", where);
  }
  ++ps.clip_nesting;
  const int32_t lines = create_virtual_array("TEMP_FL", kFractureLineBytes);
  int32_t counter = 1;
  fracture_polygon(p, chains, positions, driver.current_cell, lines, &counter, where);
  sort_fracture_line_array(lines);
  *out = FIGURE_ARRAYS{};
  out->polygons = create_virtual_array("CLIP_POLY", 84);
  out->chains = create_virtual_array("CLIP_CHAINS", 8);
  out->positions = create_virtual_array("CLIP_POS", 8);
  if (with_boxes) out->boxes = create_virtual_array("CLIP_BOX", 54);
  out->texts = create_virtual_array("CLIP_TEXT", 52);
  and_rectangle_into(lines, p.header.layer, left, right, top, bottom, out, where);
  release_virtual_array(lines, where);
  --ps.clip_nesting;
}

}  // namespace

void clip_polygon_keep_boxes(POLYGON_INSTANCE p, int32_t chains, int32_t positions, FIGURE_ARRAYS* out,
                             int32_t left, int32_t right, int32_t top, int32_t bottom, const char* where) {
  clip_polygon_to_box(p, chains, positions, out, left, right, top, bottom, true, where);
}

void clip_polygon_no_boxes(POLYGON_INSTANCE p, int32_t chains, int32_t positions, FIGURE_ARRAYS* out, int32_t left,
                           int32_t right, int32_t top, int32_t bottom, const char* where) {
  clip_polygon_to_box(p, chains, positions, out, left, right, top, bottom, false, where);
}

void prepout_polygon_list(int32_t polygons, int32_t chains, int32_t vertices, int32_t positions,
                          const char* where) {
  if (!polygons) return;
  const int size = item_size(polygons, where);
  if (size != kPolygonListBytes && size != 84) abort_run("Internal error prepout--7");
  const int32_t n = items(polygons);
  std::vector<unsigned char> record(size_t(size), 0);
  for (int32_t k = 0; k < n; ++k) {
    get_item(polygons, k, record.data(), where);
    POLYGON_INSTANCE p;
    std::memcpy(&p, record.data(), sizeof p);
    prepout(p, chains, vertices, positions, where);
  }
}

void prepout(const POLYGON_INSTANCE& p, int32_t chains, int32_t vertices, int32_t positions, const char* where) {
  const int call = ++ps.prepout_calls;
  const int32_t* w = output_window();
  const int16_t layer = ps.layer_index ? ps.layer_index : p.header.layer;
  if (p.chain_count == 0) {
    // A text carried as a polygon stands at its box's left bottom corner.
    if (panel_owns_point(p.left, p.bottom)) outpoly(ps.layer, p, chains, vertices, positions, ps.operation, where);
    return;
  }
  if (inside_window(p, w)) {
    if (p.chain_count == 1 && point_count(p) <= kDirectPoints) {
      outpoly(ps.layer, p, chains, vertices, positions, ps.operation, where);
      return;
    }
    int direction = 0;
    int32_t coordinate = 0;
    if (p.chain_count > 1) coordinate = choose_hole_cut(p, chains, vertices, positions, &direction, where);
    // Every cut lies strictly inside the polygon's box (a hole lies inside
    // the outer chain), so each half is narrower than the whole and the
    // splitting ends.  A box too thin to cut across is cut along.
    if (direction == 0 && int64_t(p.right) - p.left < 2 && int64_t(p.top) - p.bottom >= 2) direction = 2,
        coordinate = int32_t(p.top - (int64_t(p.top) - p.bottom) / 2);
    else if (direction == 0 && int64_t(p.top) - p.bottom < 2 && int64_t(p.right) - p.left >= 2) direction = 1,
        coordinate = int32_t(p.left + (int64_t(p.right) - p.left) / 2);
    else if (direction == 0 && int64_t(p.top) - p.bottom < 2 && int64_t(p.right) - p.left < 2)
      abort_run("Internal error prepout--9, %d points in a box of one unit", int(point_count(p)));
    struct Split {
      Split() {
        if (ps.split_nesting++ == 0) ps.split_items = 0;
      }
      ~Split() { --ps.split_nesting; }
    } split;
    FIGURE_ARRAYS a, b;
    const std::string here = step(where, "prepout--3");
    splitpol(layer, p, chains, vertices, positions, &a, &b, p.left, p.right, p.top, p.bottom, direction, coordinate,
             here.c_str());
    prepout_polygon_list(a.polygons, a.chains, 0, a.positions, here.c_str());
    release_figure_arrays(&a, here.c_str());
    prepout_polygon_list(b.polygons, b.chains, 0, b.positions, here.c_str());
    release_figure_arrays(&b, here.c_str());
    return;
  }
  if (p.left < w[1] && w[0] < p.right && w[3] < p.top && p.bottom < w[2]) {
    FIGURE_ARRAYS a;
    const std::string here = step(where, format_text("call %d from %s==>prepout--26", call, where ? where : ""));
    splitpol(layer, p, chains, vertices, positions, &a, nullptr, w[0], w[1], w[2], w[3], 0, 0, here.c_str());
    prepout_polygon_list(a.polygons, a.chains, 0, a.positions, here.c_str());
    release_figure_arrays(&a, here.c_str());
  }
}

void output_polygon_instance(const POLYGON_INSTANCE& instance, int32_t chains, int32_t positions,
                             const char* where) {
  const int16_t layer = instance.header.layer;
  ps.layer = layer > 0 && layer < layer_count() ? loaded_rules.layers[size_t(layer)] : rf::LayerId{};
  ps.layer_index = layer;
  ps.operation = ps.layer.last_operation;
  const std::string here = step(where, "prepout--1");
  prepout(instance, chains, 0, positions, here.c_str());
}

void prepare_and_output(const rf::LayerId& layer, int16_t layer_index, int16_t operation, const char* where) {
  ps.layer = layer;
  ps.layer_index = layer_index;
  ps.operation = operation;
  const LAYER_STATUS& s = layer_status(layer_index);
  const std::string here = step(where, "prepout--2");
  prepout_polygon_list(s.Poly, s.Chai, s.Vert, 0, here.c_str());
}

void reset_prepout() {
  ps = PrepState{};
  prep_start = PanelStart{};
}

void save_prepout_panel_start() { prep_start = {true, ps.figures, ps.acute_count, ps.acute_marks_told}; }

void recover_prepout_after_panel_failure() {
  if (prep_start.noted) {
    ps.figures = prep_start.figures;
    ps.acute_count = prep_start.acute_count;
    ps.acute_marks_told = prep_start.acute_marks_told;
  }
  ps.clip_nesting = 0;
  ps.layer = rf::LayerId{};
  ps.layer_index = 0;
  ps.operation = 0;
}

}  // namespace engine
