/*
 * Turns polygon lists, chains and points into fracture lines, and clips and measures the results.
 * fraclay and newlines leave their result in the layer's status entry and set its state words to
 * match the arrays, while refrac and clipfrac write into arrays the caller hands in. Lines are
 * sorted before a layer is reported as BY_Y and before the logical operation of the clip, since
 * both depend on that order. The area is summed from lines fractured into a temporary array; the
 * perimeter is walked along the chain points and needs no lines.
 */
#include "verify/engine/geometry/layerfrac.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// A zero handle counts as an empty array, so callers can test one number for both cases.
int32_t items(int32_t array) { return array ? runtime::number_of_items_or_zero(array) : 0; }

std::vector<L_POSITION> chain_points(int32_t points, const CHAIN_LIST& chain, const char* where) {
  std::vector<L_POSITION> p(static_cast<size_t>(chain.count));
  if (chain.count == 0) return p;
  // The item size tells the two point forms apart: VERTEX_TYPE records are read whole and reduced
  // to x and y, anything else is read straight as L_POSITION.
  if (runtime::item_size(points, where) == kVertexTypeBytes) {
    std::vector<VERTEX_TYPE> v(static_cast<size_t>(chain.count));
    runtime::get_items(points, chain.first, chain.count, v.data(), chain.count, where);
    for (size_t i = 0; i < v.size(); ++i) p[i] = L_POSITION{v[i].x, v[i].y};
  } else {
    runtime::get_items(points, chain.first, chain.count, p.data(), chain.count, where);
  }
  return p;
}

}  // namespace

// Tries the cheapest source first: lines that exist are only sorted, an unfinished vertex form
// goes to refilter_layer when the rules need the layer, and only then is the polygon list
// fractured. Empty arrays are released on the way, so a handle that stays set stands for real
// content.
int fraclay(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  if (s.FL && items(s.FL) == 0) runtime::release_virtual_array_and_clear(&s.FL, "fraclay--1");
  if (s.FL) {
    // The sort is skipped when the state already says BY_Y, so code that changes the order of FL
    // must change line_state too.
    if (s.line_state != BY_Y) sort_fracture_line_array(s.FL);
    s.line_state = BY_Y;
    return 1;
  }
  if (s.Vert && items(s.Vert) == 0) runtime::release_virtual_array_and_clear(&s.Vert, "fraclay--2");
  if (!s.Vert) return 0;
  if (s.vertex_state != FINISHED && !loaded_rules.layers.empty()) {
    const formats::rulefile::LayerId& id = layer_record(layer, "fraclay--9");
    // The layer record is looked at only when rules are loaded. With neither of the first two
    // needs set, the layer falls through to plain fracturing of its polygon list.
    if (id.needs[0] || id.needs[1]) {
      if (!refilter_layer(layer)) return 0;
      return items(layer_status(layer).FL) > 0 ? 1 : 0;
    }
  }
  if (!s.Poly || items(s.Poly) == 0) return 0;
  s.FL = create_layer_array(layer, "FL_", kFractureLineBytes, 0, "fraclay");
  runtime::sort_polygons_by_connect(s.Poly);
  // One counter is handed to every call by address and is not set back between polygons or runs.
  int32_t counter = 1;
  const int32_t n = items(s.Poly);
  // The polygon lists are read in runs.
  // The polygon lists are read in runs, and their lines added in runs.
  constexpr int32_t kRun = 1024;
  // The buffer is tested after each whole polygon, so it can pass 4096 lines before it is written;
  // the 64 extra places reserved below take up a small overrun without a new allocation.
  constexpr size_t kLineRun = 4096;
  std::vector<POLYGON_LIST> run;
  std::vector<FRACTURE_LINE> lines;
  lines.reserve(kLineRun + 64);
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(s.Poly, at, count, run.data(), count, "fraclay--3");
    for (const POLYGON_LIST& p : run) {
      POLYGON_INSTANCE inst;
      // The instance is the leading part of the list record, so copying its size in bytes is
      // enough.
      std::memcpy(&inst, &p, sizeof inst);
      fracture_polygon_lines(inst, s.Chai, s.Vert, driver.current_cell, &counter, lines, "fraclay--4");
      if (lines.size() >= kLineRun) {
        runtime::add_items(s.FL, int32_t(lines.size()), lines.data(), "fraclay--4");
        lines.clear();
      }
    }
  }
  if (!lines.empty()) runtime::add_items(s.FL, int32_t(lines.size()), lines.data(), "fraclay--4");
  // Polygons may yield no lines at all. The array is then given back, so that FL is zero for an
  // empty layer.
  if (items(s.FL) == 0) {
    runtime::release_virtual_array_and_clear(&s.FL, "fraclay--5");
    return 0;
  }
  sort_fracture_line_array(s.FL);
  s.line_state = BY_Y;
  return 1;
}

void refrac(int32_t chains, int32_t vertices, int32_t positions, int32_t first_chain, int32_t chain_count,
            const POLYGON_HEADER& header, int16_t from_device, int16_t layer, int32_t output_lines, int sort,
            const char* where) {
  // Exactly one of the two point arrays must be given: none leaves nothing to fracture, and both
  // would leave the point form undecided.
  if (!vertices && !positions) runtime::abort_run("Internal error refrac--1 at %s", where);
  if (vertices && positions) runtime::abort_run("Internal error refrac--2 at %s", where);
  static int timer = 0;
  const int timed = detail_timing_on();
  if (timed) {
    if (timer == 0) runtime::make_timer("refracture polygon", &timer, 0, 1, 2);
    runtime::push_timer(timer);
  }
  // Only the header and the device number are filled in; the other fields stay zero, because the
  // chains are passed by range beside the instance.
  POLYGON_INSTANCE p{};
  p.header = header;
  p.from_device = from_device;
  fracture_chains(layer, nullptr, p, 0, driver.current_cell, nullptr, 0, chains, first_chain, chain_count,
                  vertices ? vertices : positions, output_lines, vertices ? 2 : 1, where);
  // Without the flag the output stays unsorted, so a caller that adds several chains in turn can
  // sort once at the end.
  if (sort) sort_fracture_line_array(output_lines);
  if (timed) runtime::pop_timer(timer);
}

void newlines(int32_t lines, int32_t vertices, int32_t layer, int32_t line_form, int32_t polygon_form,
              const char* where) {
  // delete_layer zeroes the whole entry, so the flag has to be read before it and put back after.
  const uint8_t danger = layer_status(layer).danger;
  delete_layer(layer);
  LAYER_STATUS& s = layer_status(layer);
  s.danger = danger;
  if (lines && items(lines) > 0) {
    s.FL = create_layer_array(layer, "FL_", kFractureLineBytes, 0, "fraclay");
    runtime::move_virtual_array(s.FL, lines, where);
    if (vertices) {
      s.Vert = create_layer_array(layer, "VERT_", kVertexTypeBytes, 0, "fraclay");
      runtime::move_virtual_array(s.Vert, vertices, where);
    }
    s.line_state = line_form;
    s.vertex_state = polygon_form;
  } else {
    // An empty result still gets a definite state: RAW lines with no array, and no vertices. The
    // arrays handed in are released here, since the layer does not take them over.
    s.line_state = RAW;
    s.vertex_state = NO_VERT;
    if (lines) {
      runtime::release_virtual_array(lines, where);
      if (vertices) runtime::release_virtual_array(vertices, where);
    }
  }
  s.polygon_kind = POLYGONS;
}

void clipfrac(int32_t lines, int32_t x0, int32_t x1, int32_t y1, int32_t y0, const char* where) {
  if (!lines || items(lines) == 0) return;
  FRACTURE_LINE first;
  // The layer number of the first line is passed on for the output, so the array should hold lines
  // of a single layer.
  runtime::get_item(lines, 0, &first, where);
  int32_t rect = runtime::create_virtual_array("RECT", kFractureLineBytes);
  // The rectangle is given by its two upright edges only: side 1 at x0 opens it and side -1 at x1
  // closes it, both running from y1 at the top to y0 at the bottom.
  for (int side : {1, -1}) {
    FRACTURE_LINE l{};
    l.layer = -3;
    l.line_number = side == 1 ? 1 : 2;
    l.polygon_number = 1;
    l.connect_number = 1;
    l.x_top = l.x_bottom = side == 1 ? x0 : x1;
    l.y_top = y1;
    l.y_bottom = y0;
    l.side = side;
    remainder(l);
    runtime::add_item(rect, &l, where);
  }
  // Both inputs are sorted before the operation, and the result is sorted again after it has
  // replaced the old lines.
  sort_fracture_line_array(rect);
  sort_fracture_line_array(lines);
  int32_t out = runtime::create_virtual_array("TEMP_FL", kFractureLineBytes);
  logical_operation(rect, lines, out, 0, first.layer, 5, nullptr, "clipfrac--4");
  runtime::move_virtual_array(lines, out, where);
  runtime::release_virtual_array(rect, where);
  sort_fracture_line_array(lines);
}

// Cuts the polygon into horizontal slabs at every line end and adds up the trapezoids between
// opening and closing lines. Holes need no special step, because their lines close and reopen the
// filled part within a slab.
double polyarea(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                const char* where) {
  if (polygon.rectangle)
    return (double(polygon.right) - polygon.left) * (double(polygon.top) - polygon.bottom);
  int32_t area_lines = runtime::create_virtual_array("AREA_LINES", kFractureLineBytes);
  int32_t counter = 1;
  fracture_polygon(polygon, chains, points, cell, area_lines, &counter, where);
  std::vector<FRACTURE_LINE> lines(static_cast<size_t>(items(area_lines)));
  if (!lines.empty())
    runtime::get_items(area_lines, 0, int32_t(lines.size()), lines.data(), int32_t(lines.size()), where);
  runtime::release_virtual_array(area_lines, where);
  std::vector<int32_t> heights;
  for (const FRACTURE_LINE& l : lines) {
    if (l.text_number) continue;
    heights.push_back(l.y_top);
    heights.push_back(l.y_bottom);
  }
  // Each distinct height is kept once, highest first. Between two neighbours no line begins or
  // ends, so every line in a slab crosses all of it.
  std::sort(heights.begin(), heights.end(), std::greater<int32_t>());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  auto x_at = [](const FRACTURE_LINE& l, int32_t y) {
    // The end points are returned exactly, which also keeps horizontal lines away from the
    // division. A line from (0,10) to (4,0) gives 2 at height 5.
    if (y == l.y_top) return double(l.x_top);
    if (y == l.y_bottom) return double(l.x_bottom);
    return double(l.x_top) + (double(y) - l.y_top) * (double(l.x_bottom) - l.x_top) /
                                 (double(l.y_bottom) - l.y_top);
  };
  double area = 0.0;
  struct Crossing {
    double hi, lo;
    int side;
    size_t index;
  };
  std::vector<Crossing> slab;
  for (size_t h = 0; h + 1 < heights.size(); ++h) {
    const int32_t y_hi = heights[h], y_lo = heights[h + 1];
    slab.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
      const FRACTURE_LINE& l = lines[i];
      // Keeps lines that span the whole slab. A horizontal line fails one of the two tests, as the
      // slab's top is above its bottom.
      if (l.text_number || l.y_top < y_hi || l.y_bottom > y_lo) continue;
      slab.push_back(Crossing{x_at(l, y_hi), x_at(l, y_lo), l.side, i});
    }
    std::sort(slab.begin(), slab.end(), [](const Crossing& a, const Crossing& b) {
      // Lines are ordered by their middle in the slab, so two that meet at one end still come in
      // the right order.
      return a.hi + a.lo < b.hi + b.lo;
    });
    int on = 0;
    double left_hi = 0, left_lo = 0;
    for (size_t k = 0; k < slab.size(); ++k) {
      const Crossing& c = slab[k];
      if (c.side != 1 && c.side != -1) runtime::abort_run("Internal error polyarea--12");
      // Sides must alternate, opening then closing; two of the same kind in a row mean broken
      // lines, and the run stops.
      if ((c.side == 1) == (on == 1)) {
        runtime::print_log("on=%d\n", on);
        print_fracture_line(lines[c.index], 0);
        runtime::abort_run("Internal error polyarea--11");
      }
      if (c.side == 1) {
        on = 1;
        left_hi = c.hi;
        left_lo = c.lo;
      } else {
        on = 0;
        // With a left edge at 0 and a right edge at 10 above and 14 below, a slab 5 high adds (10
        // + 14) / 2 * 5 = 60.
        area += ((c.hi - left_hi) + (c.lo - left_lo)) / 2.0 * (double(y_hi) - y_lo);
      }
    }
    if (on) runtime::abort_run("Internal error polyarea--13");
  }
  return area;
}

double polyperi(const POLYGON_INSTANCE& polygon, int all_chains, int32_t chains, int32_t points,
                const char* where) {
  if (polygon.text_number) return 0.0;
  if (polygon.rectangle)
    return 2.0 * ((double(polygon.right) - polygon.left) + (double(polygon.top) - polygon.bottom));
  runtime::check_virtual_array_type(chains, 8, "CHAIN_LISTs", where);
  if (runtime::item_size(points, where) == kVertexTypeBytes)
    runtime::check_virtual_array_type(points, kVertexTypeBytes, "VERTEX_TYPEs", where);
  else
    runtime::check_virtual_array_type(points, 8, "L_POSITIONs", where);
  double total = 0.0;
  const int32_t chain_count = polygon.chain_count;
  // The outer chain is taken to be the first one; the minimum keeps a polygon without chains at
  // zero.
  const int32_t n = all_chains ? chain_count : std::min<int32_t>(1, chain_count);
  for (int32_t c = 0; c < n; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(chains, polygon.first_chain + c, &chain, where);
    std::vector<L_POSITION> p = chain_points(points, chain, where);
    for (size_t i = 0; i < p.size(); ++i) {
      const L_POSITION& a = p[i];
      // The index wraps around, so the edge from the last point back to the first is counted
      // although it is not stored.
      const L_POSITION& b = p[(i + 1) % p.size()];
      double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
      // Upright and level edges take their length directly, without the rounding of a square root.
      if (dx == 0) total += std::fabs(dy);
      else if (dy == 0) total += std::fabs(dx);
      else total += std::sqrt(dx * dx + dy * dy);
    }
  }
  return total;
}

}  // namespace engine
