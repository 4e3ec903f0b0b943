#include "verify/checker/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/checker/arrays.h"
#include "verify/checker/errlines.h"
#include "verify/checker/vtree.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/resize.h"
#include "verify/engine/rules/shapes.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/runtime/runtime.h"

namespace checker {

using engine::CHAIN_LIST;
using engine::POLYGON_LIST;
using engine::VERTEX_TYPE;

namespace {

std::vector<CHAIN_LIST> read_chains(const CheckLayer& layer, const POLYGON_LIST& p) {
  return read_range<CHAIN_LIST>(layer.chain, p.first_chain, p.chain_count, "chains--1");
}

// Copies one polygon with its chains and vertices to the output arrays, on
// the output layer, through the geometry core's copy; the copy gets no
// search tree of its own.
void copy_polygon(const CheckLayer& layer, POLYGON_LIST p, const PolygonOutput& out) {
  engine::PolygonCopy request;
  request.source = p;
  request.source_chains = layer.chain;
  request.source_vertices = layer.vert;
  request.polygons = out.poly;
  request.chains = out.chain;
  request.vertices = out.vert;
  request.new_layer = out.layer;
  engine::copypoly(request);
  const int32_t at = runtime::number_of_items(out.poly, "copypoly--3") - 1;
  POLYGON_LIST copy;
  runtime::get_item(out.poly, at, &copy, "copypoly--4");
  copy.field_84 = 0;
  copy.field_88 = -1;
  copy.field_92 = 0;
  runtime::set_item(out.poly, at, &copy, "copypoly--5");
}

// A point on the seam between two panels belongs to one of them only: to the
// panel on its right and to the panel below it.  The outer edges of the grid
// belong to the panels along them.
bool inside_window(int32_t x, int32_t y) {
  const int32_t* w = engine::panel.panel_window;
  const int32_t* g = engine::panel_grid.processed_box;
  const bool right_ok = x < w[1] || (x == w[1] && w[1] >= g[1]);
  const bool bottom_ok = y > w[3] || (y == w[3] && w[3] <= g[3]);
  return x >= w[0] && right_ok && y <= w[2] && bottom_ok;
}

// A side lying along a seam is the other panel's: the one whose left or top
// edge the seam is.
bool side_on_other_panels_seam(const VERTEX_TYPE& a, const VERTEX_TYPE& b) {
  const int32_t* w = engine::panel.panel_window;
  const int32_t* g = engine::panel_grid.processed_box;
  if (a.y == b.y && a.y == w[3] && w[3] > g[3]) return true;
  if (a.x == b.x && a.x == w[1] && w[1] < g[1]) return true;
  return false;
}

bool short_side(const VERTEX_TYPE& a, const VERTEX_TYPE& b, int32_t limit) {
  int64_t dx = std::llabs(int64_t(b.x) - a.x), dy = std::llabs(int64_t(b.y) - a.y);
  if (dx == 0) return dy < limit;
  if (dy == 0) return dx < limit;
  return double(dx) * double(dx) + double(dy) * double(dy) < double(limit) * double(limit);
}

// The vertex buffer of one chain; a chain of more vertices than the buffer
// can hold goes to the panel-failure hook, which redoes the panel smaller.
std::vector<VERTEX_TYPE> read_chain(const CheckLayer& layer, const CHAIN_LIST& c) {
  try {
    return read_range<VERTEX_TYPE>(layer.vert, c.first, c.count, "checksid--2");
  } catch (const std::bad_alloc&) {
    runtime::call_memory_failure_hook(82, "Too many vertices");
    throw;
  }
}

template <class F>
void for_each_chain(const CheckLayer& layer, F&& f) {
  int32_t polygons = runtime::number_of_items(layer.poly, "checksid--1");
  for (int32_t k = 0; k < polygons; ++k) {
    POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "checksid--3");
    for (const CHAIN_LIST& c : read_chains(layer, p)) {
      std::vector<VERTEX_TYPE> v = read_chain(layer, c);
      if (!f(v)) return;
    }
  }
}

// 180 degrees in vertex-angle units.
constexpr int32_t kStraight = 1073741760;

// An edge of at most two of the design's ticks each way: what the rounding
// of two cuts of one edge, each to the tick, leaves between them.
bool rounding_step(const VERTEX_TYPE& a, const VERTEX_TYPE& b) {
  const int64_t step = 2 * int64_t(std::max(1, engine::input_pass.drc_units_per_tick));
  return std::llabs(int64_t(b.x) - a.x) <= step && std::llabs(int64_t(b.y) - a.y) <= step;
}

// Twice the signed area a closed chain encloses.
double chain_area2(const std::vector<VERTEX_TYPE>& v) {
  double a = 0;
  for (size_t j = 0; j < v.size(); ++j) {
    const VERTEX_TYPE& p = v[j];
    const VERTEX_TYPE& q = v[(j + 1) % v.size()];
    a += double(p.x) * q.y - double(q.x) * p.y;
  }
  return a;
}

// The chain's loops where it touches itself.  Two figures that meet at a
// point only are two figures; where panel edges cut them and the pieces are
// joined again, the rounding of the cuts may leave them one chain that
// passes the point twice, a tick or two apart.  Such a chain is split at the
// two vertices into two loops, each around a figure of its own (both wind
// as the chain does: a narrow slot, whose loop would wind the other way, is
// no such point), and each loop's angles are taken anew.
std::vector<std::vector<VERTEX_TYPE>> touching_loops(const std::vector<VERTEX_TYPE>& v) {
  const size_t n = v.size();
  if (n < 6) return {v};
  // The vertices by squares of the step's size: two vertices a step apart
  // at most lie in one square or in neighbouring ones.
  const int64_t step = 2 * int64_t(std::max(1, engine::input_pass.drc_units_per_tick));
  auto square = [&](const VERTEX_TYPE& q, int64_t dx, int64_t dy) {
    auto floor_div = [&](int64_t c) { return c >= 0 ? c / step : -((-c + step - 1) / step); };
    return std::pair<int64_t, int64_t>{floor_div(q.x) + dx, floor_div(q.y) + dy};
  };
  std::vector<std::pair<std::pair<int64_t, int64_t>, size_t>> squares(n);
  for (size_t j = 0; j < n; ++j) squares[j] = {square(v[j], 0, 0), j};
  std::sort(squares.begin(), squares.end());
  const double whole = chain_area2(v);
  for (size_t s = 0; s < n; ++s) {
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const auto key = square(v[s], dx, dy);
        for (auto it =
                 std::lower_bound(squares.begin(), squares.end(), std::make_pair(key, size_t(0)));
             it != squares.end() && it->first == key; ++it) {
          const size_t t = it->second;
          if (t <= s || !rounding_step(v[s], v[t])) continue;
          const size_t i = s, j = t;
          if (j - i < 3 || n - (j - i) < 3) continue;
          if (v[i].x == v[j].x && v[i].y == v[j].y) continue;
          std::vector<VERTEX_TYPE> first(v.begin() + long(i), v.begin() + long(j));
          std::vector<VERTEX_TYPE> second(v.begin() + long(j), v.end());
          second.insert(second.end(), v.begin(), v.begin() + long(i));
          const double a1 = chain_area2(first), a2 = chain_area2(second);
          if (a1 == 0 || a2 == 0 || (a1 > 0) != (whole > 0) || (a2 > 0) != (whole > 0)) continue;
          std::vector<std::vector<VERTEX_TYPE>> loops;
          for (std::vector<VERTEX_TYPE>* part : {&first, &second}) {
            const size_t m = part->size();
            std::vector<VERTEX_TYPE> anew = *part;
            for (size_t k = 0; k < m; ++k) {
              const VERTEX_TYPE& a = (*part)[(k + m - 1) % m];
              const VERTEX_TYPE& b = (*part)[(k + 1) % m];
              int32_t in = 0, next = 0;
              anew[k].angle = engine::vertangl(
                  engine::L_POSITION{a.x, a.y}, engine::L_POSITION{anew[k].x, anew[k].y},
                  engine::L_POSITION{b.x, b.y}, &in, &next, "!checkang");
            }
            for (std::vector<VERTEX_TYPE>& l : touching_loops(anew)) loops.push_back(std::move(l));
          }
          return loops;
        }
      }
  }
  return {v};
}

// The corners of a chain as the figure has them.  Where a panel edge cut a
// stored figure, its pieces join again with the rounding of each cut: a step
// of a tick or two between two vertices.  The step's two vertices are one
// corner, and where that corner lies on the straight line between its
// neighbours, within the rounding, it is where an edge was cut and no corner
// at all.  Where both cuts rounded alike, the pieces join in one vertex that
// the rounding moved off the slanted edge it cut, by less than a tick: no
// corner either.  The angles are taken anew between the corners that stay.
std::vector<VERTEX_TYPE> figure_corners(const std::vector<VERTEX_TYPE>& v) {
  const size_t n = v.size();
  if (n <= 3) return v;
  std::vector<VERTEX_TYPE> kept;
  std::vector<uint8_t> stepped;
  for (size_t j = 0; j < n; ++j) {
    if (n > 4 && j > 0 && !kept.empty() && !stepped.back() && kept.back().vertex_number == v[j - 1].vertex_number &&
        rounding_step(v[j - 1], v[j])) {
      stepped.back() = 1;
      continue;
    }
    kept.push_back(v[j]);
    stepped.push_back(0);
  }
  if (n > 4 && kept.size() > 1 && !stepped.front() && !stepped.back() &&
      kept.back().vertex_number == v[n - 1].vertex_number && rounding_step(v[n - 1], v[0])) {
    stepped.front() = 1;
    kept.pop_back();
    stepped.pop_back();
  }
  const int32_t tick = std::max(1, engine::input_pass.drc_units_per_tick);
  const double tolerance = 2.0 * tick;
  auto slanted = [](const VERTEX_TYPE& a, const VERTEX_TYPE& b) { return a.x != b.x && a.y != b.y; };
  std::vector<VERTEX_TYPE> out;
  for (size_t j = 0; j < kept.size(); ++j) {
    const VERTEX_TYPE& a = kept[(j + kept.size() - 1) % kept.size()];
    const VERTEX_TYPE& b = kept[(j + 1) % kept.size()];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, length = std::sqrt(dx * dx + dy * dy);
    const double off = length == 0 ? 0.0 : std::fabs(dx * (double(kept[j].y) - a.y) - dy * (double(kept[j].x) - a.x)) / length;
    if (stepped[j] && kept.size() > 3 && off <= tolerance) continue;
    if (!stepped[j] && kept.size() > 3 && off < tick && slanted(a, kept[j]) && slanted(kept[j], b) &&
        (dx * (double(kept[j].x) - a.x) + dy * (double(kept[j].y) - a.y)) > 0 &&
        (dx * (double(b.x) - kept[j].x) + dy * (double(b.y) - kept[j].y)) > 0)
      continue;
    out.push_back(kept[j]);
  }
  if (out.size() == n) return v;
  if (out.size() < 3) return v;
  const size_t m = out.size();
  std::vector<VERTEX_TYPE> corners = out;
  for (size_t j = 0; j < m; ++j) {
    const VERTEX_TYPE& a = out[(j + m - 1) % m];
    const VERTEX_TYPE& b = out[(j + 1) % m];
    int32_t in = 0, next = 0;
    corners[j].angle = engine::vertangl(engine::L_POSITION{a.x, a.y}, engine::L_POSITION{out[j].x, out[j].y},
                                        engine::L_POSITION{b.x, b.y}, &in, &next, "!checkang");
  }
  return corners;
}

bool outside_window(const POLYGON_LIST& p) {
  const int32_t* w = engine::panel.panel_window;
  return p.right < w[0] || p.left > w[1] || p.bottom > w[2] || p.top < w[3];
}

}  // namespace

// The figures of the layer that the panel's window does not hold strictly
// inside are left to the repass of the pass, which reads them whole: their
// connections go to the list of figures cut by panel edges, with the
// operation and layer to run again.  A figure is its connection: the engine
// may hold it as several polygons (touching at a corner), and a polygon
// inside the window whose connection goes to the repass goes with it.  Only
// a slow pass over several panels defers; the result says which polygons
// are left to the repass.
std::vector<uint8_t> defer_cut_figures(const CheckLayer& layer, int16_t operation) {
  const int32_t polygons = runtime::number_of_items(layer.poly, "defer--1");
  std::vector<uint8_t> deferred(size_t(std::max(polygons, 0)), 0);
  if (!checker_state.slow_pass || checker_state.single_panel) return deferred;
  const int32_t* w = engine::panel.panel_window;
  std::vector<int32_t> cut;
  std::vector<int32_t> connection(deferred.size(), 0);
  // The polygon lists are read where they lie, a page run at a time.
  runtime::each_run<POLYGON_LIST>(layer.poly, 0, polygons, 0, "defer--2",
                                  [&](const POLYGON_LIST* run, int32_t n, int32_t at) {
                                    for (int32_t i = 0; i < n; ++i) {
                                      const POLYGON_LIST& p = run[i];
                                      const size_t k = size_t(at + i);
                                      connection[k] = int32_t(p.header.connection_number);
                                      if (outside_window(p)) continue;
                                      if (p.left > w[0] && p.right < w[1] && p.top < w[2] && p.bottom > w[3])
                                        continue;
                                      cut.push_back(connection[k]);
                                    }
                                  });
  if (cut.empty()) return deferred;
  std::sort(cut.begin(), cut.end());
  cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
  for (size_t k = 0; k < deferred.size(); ++k)
    deferred[k] = std::binary_search(cut.begin(), cut.end(), connection[k]) ? 1 : 0;
  auto mark = [](std::vector<int16_t>& list, int16_t value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
  };
  mark(checker_state.repass_operations, operation);
  mark(checker_state.repass_layers, layer.index);
  checker_state.inter_panel_devices.insert(checker_state.inter_panel_devices.end(), cut.begin(), cut.end());
  return deferred;
}

double polygon_area(const CheckLayer& layer, int32_t index) {
  POLYGON_LIST p;
  runtime::get_item(layer.poly, index, &p, "polyarea--1");
  engine::POLYGON_INSTANCE instance;
  static_assert(sizeof instance <= sizeof p);
  std::memcpy(&instance, &p, sizeof instance);
  return engine::polyarea(instance, layer.chain, layer.vert, 0, "polyarea--2");
}

void check_qu(CheckLayer& layer, int32_t limit, const PolygonOutput& out, int16_t operation) {
  if (!prepare_polygon_trees(layer)) return;
  int32_t polygons = runtime::number_of_items(layer.poly, "check_qu--1");
  const double limit2 = double(limit) * double(limit);
  const std::vector<uint8_t> deferred =
      operation > 0 ? defer_cut_figures(layer, operation) : std::vector<uint8_t>(size_t(std::max(polygons, 0)), 0);
  for (int32_t k = 0; k < polygons; ++k) {
    if (deferred[size_t(k)]) continue;
    POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "check_qu--2");
    if (!engine::judged_here(operation, p.header.connection_number, {out.layer})) continue;
    bool passes = false;
    // A quadrilateral that panel edges cut when it was stored comes back
    // whole with the rounding of the cuts: its corners are what counts.
    std::vector<VERTEX_TYPE> v;
    if (p.chain_count == 1 && p.vertex_count == 4)
      v = read_range<VERTEX_TYPE>(layer.vert, p.first_vertex, 4, "check_qu--3");
    else if (p.chain_count == 1 && p.vertex_count > 4)
      v = figure_corners(read_chain(layer, read_chains(layer, p).front()));
    if (v.size() == 4) {
      passes = true;
      for (size_t i = 0; i < 4 && passes; ++i) {
        int64_t dx = std::llabs(int64_t(v[(i + 1) % 4].x) - v[i].x);
        int64_t dy = std::llabs(int64_t(v[(i + 1) % 4].y) - v[i].y);
        if (dx == 0) passes = dy <= limit;
        else if (dy == 0) passes = dx <= limit;
        else passes = double(dx) * double(dx) + double(dy) * double(dy) <= limit2;
      }
    }
    if (!passes) copy_polygon(layer, p, out);
  }
}

void check_ar(CheckLayer& layer, const PolygonOutput& out, int16_t operation, bool defer_allowed,
              double area_limit) {
  if (!prepare_polygon_trees(layer)) return;
  int32_t polygons = runtime::number_of_items(layer.poly, "check_ar--1");
  const double scale = engine::input_pass.output_scale;
  // Cut by the panel border: measured whole in the repass.
  const std::vector<uint8_t> deferred =
      defer_allowed ? defer_cut_figures(layer, operation) : std::vector<uint8_t>(size_t(std::max(polygons, 0)), 0);
  for (int32_t k = 0; k < polygons; ++k) {
    POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "check_ar--2");
    if (outside_window(p) || deferred[size_t(k)] || !engine::judged_here(operation, p.header.connection_number, {out.layer})) continue;
    double area = polygon_area(layer, k);
    if (checker_state.area_trace)
      runtime::print_log("Polygon %ld, area=%lg\n", long(p.header.polygon_number), area * scale * scale);
    if (area < area_limit) copy_polygon(layer, p, out);
  }
}

namespace {

// The vertices of a chain where it passes a point it passes again and goes
// on straight, within a unit across the line of its neighbours: a notch
// that closes at a corner which a long side runs through.  The side is one
// side through that point.
std::vector<uint8_t> straight_pinches(const std::vector<VERTEX_TYPE>& v) {
  const size_t n = v.size();
  std::vector<uint8_t> straight(n, 0);
  if (n < 5) return straight;
  std::vector<std::pair<std::pair<int32_t, int32_t>, size_t>> at(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = v[i].x, y = v[i].y;  // the vertices are packed
    at[i] = {{x, y}, i};
  }
  std::sort(at.begin(), at.end());
  for (size_t k = 0; k + 1 < n; ++k) {
    if (at[k].first != at[k + 1].first) continue;
    for (size_t i : {at[k].second, at[k + 1].second}) {
      const VERTEX_TYPE& p = v[(i + n - 1) % n];
      const VERTEX_TYPE& q = v[i];
      const VERTEX_TYPE& r = v[(i + 1) % n];
      const double dx = double(r.x) - p.x, dy = double(r.y) - p.y;
      const double c = (double(q.x) - p.x) * dy - (double(q.y) - p.y) * dx;
      const double along = (double(q.x) - p.x) * dx + (double(q.y) - p.y) * dy;
      if (c * c < dx * dx + dy * dy && along > 0 && along < dx * dx + dy * dy) straight[i] = 1;
    }
  }
  return straight;
}

}  // namespace

void checksid(CheckLayer& layer, int32_t limit, int32_t error_lines) {
  if (!layer.poly) return;
  for_each_chain(layer, [&](const std::vector<VERTEX_TYPE>& v) {
    const std::vector<uint8_t> through = straight_pinches(v);
    for (size_t j = 0; j < v.size(); ++j) {
      if (through[j]) continue;
      const VERTEX_TYPE& a = v[j];
      size_t end = (j + 1) % v.size();
      for (size_t steps = 0; through[end] && steps < v.size(); ++steps) end = (end + 1) % v.size();
      const VERTEX_TYPE& b = v[end];
      if (!short_side(a, b, limit) || side_on_other_panels_seam(a, b)) continue;
      ERROR_LINE line = make_error_line(a.x, a.y, b.x, b.y);
      if (clip_line_to_window(line)) {
        runtime::add_item(error_lines, &line, "checksid--4");
        add_errors(2);
      }
      if (past_max_count()) return false;
    }
    return true;
  });
}

void checkang(CheckLayer& layer, int32_t limit, int32_t error_lines, int16_t operation, bool defer_allowed) {
  if (!layer.poly) return;
  const int32_t polygons = runtime::number_of_items(layer.poly, "checkang--1");
  // The error of a corner is its two sides, which run on to the next
  // corners: a figure that a panel edge cuts is checked whole in the repass,
  // so that no side is cut at a seam into pieces that count apart or that no
  // panel writes.
  const std::vector<uint8_t> deferred =
      defer_allowed ? defer_cut_figures(layer, operation) : std::vector<uint8_t>(size_t(std::max(polygons, 0)), 0);
  for (int32_t k = 0; k < polygons; ++k) {
    if (deferred[size_t(k)]) continue;
    POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "checkang--2");
    if (!engine::judged_here(operation, p.header.connection_number)) continue;
    std::vector<std::vector<VERTEX_TYPE>> loops;
    for (const CHAIN_LIST& chain : read_chains(layer, p))
      for (std::vector<VERTEX_TYPE>& loop : touching_loops(read_chain(layer, chain))) loops.push_back(std::move(loop));
    for (const std::vector<VERTEX_TYPE>& loop : loops) {
      const std::vector<VERTEX_TYPE> v = figure_corners(loop);
      const size_t n = v.size();
      for (size_t j = 0; j < n; ++j) {
        const VERTEX_TYPE& c = v[j];
        if (!inside_window(c.x, c.y) || c.angle == kStraight) continue;
        bool fails = limit > 0 ? c.angle < limit : c.angle > -int64_t(limit);
        if (!fails) continue;
        const VERTEX_TYPE& a = v[(j + n - 1) % n];
        const VERTEX_TYPE& b = v[(j + 1) % n];
        if (clip(make_error_line(a.x, a.y, c.x, c.y), make_error_line(c.x, c.y, b.x, b.y), error_lines, 0, nullptr))
          add_errors(2);
        if (past_max_count()) return;
      }
    }
  }
}

}  // namespace checker
