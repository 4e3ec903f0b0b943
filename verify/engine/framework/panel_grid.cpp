/*
 * Decides how large the panels of a run are and lays the grid of panel edges over one cell at a
 * time, keeping both in the shared panel_grid. set_panel_size takes the requested size, or shrinks
 * a trial size until the fullest panel fits the vertex limit, laying a trial grid for each
 * attempt. set_cell_panel_grid turns that size into counts and edges for a cell and pass, and may
 * move the edges into the gaps between repeated placements. The edge lookups answer for the grid
 * laid last, so it has to be laid before they are called, and laying the next one replaces it.
 */
#include "verify/engine/framework/panel_grid.h"

#include <algorithm>
#include <cmath>

#include "verify/engine/framework/borders.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_cache.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/grid.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

// The panel size holds for the run while the edges, steps and border belong to the last cell laid,
// so code that needs an older grid has to copy it first.
PanelGridState panel_grid;

// Whole panels are counted first, and one more is added when the rest exceeds 1% of a panel.
// Length 1000 with panel 300 leaves 100, above 3, which gives 4 panels with step 250. Length 903
// leaves 3, which gives 3 panels with step 301, slightly more than the size asked for.
int32_t count_panels(int64_t length, int32_t panel, bool single, int32_t repass, int32_t* step) {
  int64_t count = 1;
  if (panel > 0 && length > panel) {
    count = length / panel;
    // The 1% is an integer division, so for panels under 100 units it is 0 and a remainder of 1
    // already adds a panel.
    if (length % panel > panel / 100) ++count;
  }
  if (repass > 0 && count > 1) {
    if (single) {
      count = 1;
    } else {
      // The count is rounded after each repass, not once at the end: 10 becomes 7, then 5, then 4.
      // It stops at 1.
      for (int32_t k = 0; k < repass && count > 1; ++k) count = std::llround(double(count) / std::sqrt(2.0));
      count = std::max<int64_t>(count, 1);
    }
  }
  // The count is at least 1 here, so the division is defined. The step is truncated, 1000 over 3
  // giving 333, and the last panel takes up what is left because the edge list closes with the
  // true end.
  if (step) *step = int32_t(length / count);
  return int32_t(count);
}

namespace {

// A size of 0 or less becomes 2147483647, the mark for whole chip, and a size too large for 32
// bits ends on the same mark. A tiny positive size becomes 1, so that it is not taken for no size
// at all.
int32_t to_internal(double user) {
  if (user <= 0) return 2147483647;
  const double v = std::trunc(user * input_pass.input_scale);
  return v >= 2147483647.0 ? 2147483647 : std::max<int32_t>(1, int32_t(v));
}

// Internal units back to user units, for messages only.
double user(int64_t internal) { return double(internal) * input_pass.output_scale; }

// The step between grid edges: the coarser of the cut grid and the smoothing
// tolerance, so that panel cuts never fall between grid points.
int32_t edge_grid() { return std::max(driver.cut_grid, input_pass.smooth_tolerance); }

// The edges of one side of the grid from start to end (downward when
// descending): each inner edge is the previous one plus the step, rounded to
// the grid; an edge that the rounding would put on or behind the previous
// one goes to the next grid line beyond it, and edges that reach the end are
// dropped, so that no panel has a width of 0 or less.
std::vector<int32_t> grid_edges(int32_t start, int32_t end, int32_t count, int32_t step, int32_t grid,
                                bool descending) {
  // Edges follow one another from the last rounded edge: from 0 to 100 with step 33 and grid 10,
  // if 33 goes to 30 and 63 to 60, the result is 0, 30, 60, 100. The last panel is then 40 wide,
  // since rounding differences gather there.
  std::vector<int32_t> edges{start};
  const int64_t dir = descending ? -1 : 1;
  for (int32_t i = 1; i < count; ++i) {
    const int64_t previous = edges.back();
    int64_t e = round_to_grid(int32_t(previous + dir * step), grid);
    // Multiplying by dir makes one test serve both directions: the product is positive only when
    // the edge lies beyond the previous one.
    if ((e - previous) * dir <= 0) {
      // The second try measures from the start instead of the previous edge, which helps when
      // earlier rounding has held the edges back.
      e = round_to_grid(int32_t(int64_t(start) + dir * int64_t(step) * i), grid);
      if ((e - previous) * dir <= 0 && grid > 0) {
        // The next grid line beyond the previous edge.
        const int64_t q = previous / grid;
        // Division truncates towards zero, so q * grid may lie on either side of a negative
        // previous edge. From -15 with grid 10 it is -10, already beyond going up, while going
        // down the loop moves it on to -20.
        int64_t g0 = q * grid;
        while ((g0 - previous) * dir <= 0) g0 += dir * grid;
        e = g0;
      }
    }
    // Later edges would lie further on still, so the whole rest is dropped, and the caller must
    // take its count from the list, not from the count it passed in.
    if ((e - previous) * dir <= 0 || (int64_t(end) - e) * dir <= 0) break;
    edges.push_back(int32_t(e));
  }
  // The end is added unrounded, so the grid covers the box exactly even when the box is off the
  // grid. The list has at least two entries, hence at least one panel.
  edges.push_back(end);
  return edges;
}

// ---- Panels over a lattice of placements ----------------------------------------------------

// Input vertices a panel over a lattice is made to hold: small panels, since
// every kind of panel (inside, edge, corner) is worked out once and the
// others repeat it.
constexpr int64_t kLatticePanelVertices = 4000;

// The x (or, with vertical, y) extents of everything of a placed cell,
// turned as it is placed, relative to its placement point.
void placed_extents(const CELL_RECORDS& placed, int16_t orientation, bool vertical,
                    std::vector<std::pair<int64_t, int64_t>>& out, bool with_subcells = true) {
  // The translation has no shift, so only the orientation acts and the extents stay relative to
  // the placement point.
  const translation turn{0, 0, orientation};
  auto note = [&](int32_t l, int32_t r, int32_t t, int32_t b) {
    int32_t box[4];
    transform_box(box, l, r, t, b, turn);
    // Vertical extents are stored as bottom, then top, because free_offset needs the lower value
    // first.
    if (vertical) out.emplace_back(box[3], box[2]);
    else out.emplace_back(box[0], box[1]);
  };
  // Set 0 is read from the arrays of the input pass and set 1 from the driver's own. A set whose
  // array number or item count is 0 adds nothing.
  for (int set = 0; set < 2; ++set) {
    const int32_t polys = set == 0 ? input_pass.POLY0 : driver.POLY1;
    const int32_t boxes = set == 0 ? input_boxes(placed.box_items.count[0], "lattice--2") : driver.BOX1;
    const int32_t texts = set == 0 ? input_pass.TEXT0 : driver.TEXT1;
    const int32_t np = placed.polygon_items.count[set], nb = placed.box_items.count[set];
    const int32_t nt = placed.text_items.count[set];
    if (polys && np > 0) {
      std::vector<POLYGON_INSTANCE> v(static_cast<size_t>(np));
      get_items(polys, placed.polygon_items.first[set], np, v.data(), np, "lattice--1");
      for (const POLYGON_INSTANCE& p : v) note(p.left, p.right, p.top, p.bottom);
    }
    if (boxes && nb > 0) {
      std::vector<BOX_INSTANCE> v(static_cast<size_t>(nb));
      get_items(boxes, placed.box_items.first[set], nb, v.data(), nb, "lattice--2");
      for (const BOX_INSTANCE& b : v) note(b.left, b.right, b.top, b.bottom);
    }
    if (texts && nt > 0) {
      std::vector<TEXT_INSTANCE> v(static_cast<size_t>(nt));
      get_items(texts, placed.text_items.first[set], nt, v.data(), nt, "lattice--3");
      // A text has no size, so it counts as a span of length 0, which still keeps an edge off its
      // point.
      for (const TEXT_INSTANCE& t : v) note(t.x, t.x, t.y, t.y);
    }
  }
  // A subcell counts with its whole box, without looking at what lies inside. Callers leave the
  // subcells out when testing a cell against its own figures, since the lattice placements would
  // otherwise cover the places the edges are meant for.
  if (with_subcells && placed.subcells.count > 0 && input_pass.SUB0) {
    std::vector<SUBCELL_INSTANCE> v(static_cast<size_t>(placed.subcells.count));
    get_items(input_pass.SUB0, placed.subcells.first, placed.subcells.count, v.data(), placed.subcells.count,
              "lattice--4");
    for (const SUBCELL_INSTANCE& sub : v) note(sub.box[0], sub.box[1], sub.box[2], sub.box[3]);
  }
}

// The place between two neighbouring placements, as an offset from a
// placement point in 0..pitch-1, that no figure of the placed cell crosses
// or touches, as far from them as can be and on the grid; -1 when every
// offset meets a figure.
int64_t free_offset(const std::vector<std::pair<int64_t, int64_t>>& extents, int64_t pitch, int32_t grid) {
  // With a pitch of 2 or less there is hardly room for an edge clear of both neighbours.
  if (pitch <= 2) return -1;
  std::vector<std::pair<int64_t, int64_t>> covered;
  for (auto [a, b] : extents) {
    // A figure as long as the pitch or longer meets its own repetition, so no offset is left.
    if (b - a >= pitch) return -1;
    // Folds each span into one pitch. With pitch 100 a span from -10 to 40 starts at 90 and ends
    // at 140, so it is stored as 90..99 and 0..40. The second modulo is needed because the first
    // is negative for a negative start.
    const int64_t s = ((a % pitch) + pitch) % pitch, e = s + (b - a);
    if (e < pitch) {
      covered.emplace_back(s, e);
    } else {
      covered.emplace_back(s, pitch - 1);
      covered.emplace_back(0, e - pitch);
    }
  }
  // Without any figure there is no gap to measure, and the caller keeps its ordinary grid.
  if (covered.empty()) return -1;
  std::sort(covered.begin(), covered.end());
  // Free open gaps between the covered closed spans, the last one wrapping
  // round to the first.
  int64_t best_from = 0, best_to = 0;
  // Carries the furthest end met so far, because a long span may reach past several later ones in
  // the sorted order.
  int64_t reach = covered[0].second;
  auto consider = [&](int64_t from, int64_t to) {
    if (to - from > best_to - best_from) best_from = from, best_to = to;
  };
  for (size_t k = 1; k < covered.size(); ++k) {
    if (covered[k].first > reach) consider(reach, covered[k].first);
    reach = std::max(reach, covered[k].second);
  }
  // The gap after the last span runs on into the next pitch, so the first span is seen one pitch
  // further along.
  consider(reach, covered[0].first + pitch);
  // The bounds of a gap are themselves touched by figures, so a gap narrower than 2 has no whole
  // offset strictly inside.
  if (best_to - best_from < 2) return -1;
  // For the spans 0..40 and 90..99 the widest gap is 40 to 90 and its middle 65. On a grid of 10
  // that becomes 60, still inside. On a grid of 100 it becomes 0, moves up to 100, passes 90 and
  // is given up.
  int64_t at = best_from + (best_to - best_from) / 2;
  if (grid > 1) {
    at = at / grid * grid;
    if (at <= best_from) at += grid;
    if (at >= best_to) return -1;
  }
  // The place may lie in the gap that wraps round, beyond the pitch, and is brought back into
  // 0..pitch-1.
  return at % pitch;
}

// The edges of one side of a grid over a lattice: from start to end
// (downward when descending), each inner edge k placements after the one
// before it, at the free offset.
std::vector<int32_t> lattice_edges(int32_t start, int32_t end, int64_t origin, int64_t offset, int64_t pitch,
                                   int64_t k, bool descending) {
  std::vector<int32_t> edges{start};
  // Edges lie k placements apart, so the panels between them hold the same pattern and can repeat
  // one another.
  const int64_t step = pitch * k;
  if (!descending) {
    int64_t e = origin + offset;
    // Moves up by whole pitches to the first gap strictly beyond start. From -340 with start 0 and
    // pitch 100 it adds 300 and 100 and arrives at 60.
    if (e <= start) e += (start - e) / pitch * pitch + pitch;
    for (; e < end; e += step)
      if (e > edges.back()) edges.push_back(int32_t(e));
  } else {
    int64_t e = origin + offset;
    // Going down, the first edge is the highest gap strictly below start. With start 1000, pitch
    // 100 and a gap at 60 it is 960, and with k = 3 the next ones are 660, 360 and 60.
    if (e >= start) e -= (e - start) / pitch * pitch + pitch;
    else e += (start - e - 1) / pitch * pitch;
    for (; e > end; e -= step)
      if (e < edges.back()) edges.push_back(int32_t(e));
  }
  edges.push_back(end);
  return edges;
}

// A cell whose placements form a lattice gets its panel edges between the
// placements, where no figure is cut, every few placements: its panels then
// repeat one another.  Left as it is when the panel size was given or no
// free place between the placements exists, and for a program that does not
// reuse panels.
void align_grid_to_lattice(const CELL_RECORDS& cell) {
  PanelGridState& g = panel_grid;
  if (!program_hooks().reuse_grid) return;
  if (loaded_rules.parameters.panel_size_given || loaded_rules.parameters.no_panels || run_options.panel_size_given)
    return;
  PlacementLattice lattice;
  // From here on each side is handled by itself, so one direction may be aligned while the other
  // keeps its ordinary edges.
  if (!placement_lattice(cell, &lattice)) return;
  SUBCELL_INSTANCE first;
  // The orientation of the first placement is used to turn the figures for the whole lattice.
  get_item(input_pass.SUB0, cell.subcells.first, &first, "lattice--5");
  const CELL_RECORDS placed = get_cell_record(lattice.cell, "lattice--6");
  // The placed cell's vertices: its own estimate, and no fewer than its own
  // figures give.
  const int64_t own = 4 * int64_t(placed.box_items.count[0]) + 8 * int64_t(placed.polygon_items.count[0]);
  const int64_t vertices = std::max<int64_t>({1, placed.vertex_estimate, own});
  // Placements per panel side: with 40 vertices in the placed cell the root of 4000 / 40 is 10, so
  // 10 by 10 placements give about 4000 vertices. A heavy cell still gets 1.
  const int64_t k = std::max<int64_t>(1, int64_t(std::sqrt(double(kLatticePanelVertices) / double(vertices))));
  const int32_t grid = edge_grid();
  const int32_t left = g.processed_box[0], right = g.processed_box[1];
  const int32_t top = g.processed_box[2], bottom = g.processed_box[3];
  for (int side = 0; side < 2; ++side) {
    const bool vertical = side == 1;
    const int64_t pitch = vertical ? lattice.dy : lattice.dx;
    const int32_t count = vertical ? lattice.ny : lattice.nx;
    const int32_t now = vertical ? g.rows : g.columns;
    if (pitch <= 0 || count < 2) continue;
    const int64_t step = vertical ? g.step_y : g.step_x;
    // Where the side was already cut, a panel may take no more placements than fit into the step
    // laid before, so that alignment does not undo the sizing. An uncut side has no such bound.
    const int64_t kk = now > 1 ? std::min<int64_t>(k, std::max<int64_t>(1, step / pitch)) : k;
    std::vector<std::pair<int64_t, int64_t>> extents;
    placed_extents(placed, first.orientation, vertical, extents);
    const int64_t offset = free_offset(extents, pitch, grid);
    if (offset < 0) continue;
    // An edge is the lattice origin plus the offset plus whole pitches, so it stays on the grid
    // only if origin and pitch are multiples of it too. Otherwise this side keeps its rounded
    // edges.
    if (grid > 1 && ((vertical ? lattice.y0 : lattice.x0) % grid != 0 || pitch % grid != 0)) continue;
    std::vector<int32_t> edges = vertical
                                     ? lattice_edges(top, bottom, lattice.y0, offset, pitch, kk, true)
                                     : lattice_edges(left, right, lattice.x0, offset, pitch, kk, false);
    // No edge cuts or touches a figure of the cell's own.
    std::vector<std::pair<int64_t, int64_t>> own;
    placed_extents(cell, 0, vertical, own, false);
    if (!own.empty()) {
      // Overlapping and touching spans are merged, so that a single look at the nearest span below
      // an edge decides.
      std::sort(own.begin(), own.end());
      std::vector<std::pair<int64_t, int64_t>> spans;
      for (const auto& e : own)
        if (!spans.empty() && e.first <= spans.back().second) spans.back().second = std::max(spans.back().second, e.second);
        else spans.push_back(e);
      std::vector<int32_t> kept{edges.front()};
      for (size_t k = 1; k + 1 < edges.size(); ++k) {
        const int64_t e = edges[k];
        // Finds the first span starting beyond the edge. The one before it is the last that starts
        // at or below the edge, and if it ends at or past the edge, the edge is dropped and its
        // two panels become one.
        auto at = std::upper_bound(spans.begin(), spans.end(), std::make_pair(e, INT64_MAX));
        if (at != spans.begin() && std::prev(at)->second >= e) continue;
        kept.push_back(edges[k]);
      }
      kept.push_back(edges.back());
      edges = std::move(kept);
    }
    // Fewer than three edges means no inner edge survived, and the ordinary grid is the better
    // choice.
    if (edges.size() < 3) continue;
    if (vertical) {
      g.row_edges = std::move(edges);
      g.rows = int32_t(g.row_edges.size()) - 1;
      // The nominal step only. The first and last panels, and those beside a dropped edge, differ
      // from it, so positions must come from the edge list.
      g.step_y = int32_t(pitch * kk);
    } else {
      g.column_edges = std::move(edges);
      g.columns = int32_t(g.column_edges.size()) - 1;
      g.step_x = int32_t(pitch * kk);
    }
  }
}

}  // namespace

// Leaves the chosen size in panel_grid for all later grids. The columns and rows worked out for a
// requested size serve the log alone, since set_cell_panel_grid counts again for each cell.
void set_panel_size(double width, double height, int32_t vertices_per_mb) {
  PanelGridState& g = panel_grid;
  const CELL_RECORDS top = get_cell_record(driver.top_cell, "set_panel_size--1");
  const int64_t W = int64_t(top.cell_box[1]) - top.cell_box[0];
  const int64_t H = int64_t(top.cell_box[2]) - top.cell_box[3];
  const int64_t V = top.vertex_estimate;
  const char* name = get_cell_name(driver.top_cell);
  g.sizing_start = clock_milliseconds();
  int32_t columns = 1, rows = 1;
  int64_t m = 0;
  if (vertices_per_mb <= 0) {
    g.panel_width = to_internal(width);
    g.panel_height = to_internal(height);
    columns = count_panels(W, g.panel_width, true, 0, nullptr);
    rows = count_panels(H, g.panel_height, true, 0, nullptr);
  } else {
    int timer = 0;
    if (timers_exist()) {
      find_free_timers(1, &timer, 1, "set_panel_size--2");
      label_timer(timer, "Set panel size", 0, 1);
      start_timer(timer);
    }
    g.search_start = clock_milliseconds();
    print_log_and_console("Computing panel size...\n");
    // The limit is the vertices per megabyte times the megabytes of main memory: 1000 with 128 MB
    // gives 128000. It is kept at 1 or more because it is a divisor below.
    const double limit = std::max(1.0, std::round(double(vertices_per_mb) * g.main_memory_bytes / 1048576.0));
    g.vertex_limit = uint32_t(std::min(limit, 4294967295.0));
    const int64_t n = std::max<int64_t>(1, std::llround(double(V) / limit));
    print_log("\n     Cell %s has approximately %s vertices,\n", name, format_int64_commas(V));
    print_log("Setting %s average vertices/panel yields ", format_int64_commas(int64_t(limit)));
    print_log("%s panels.\n", format_int64_commas(n));
    // A side with one panel gets the whole-chip mark instead of its length, so that the size does
    // not cut that direction in other cells either.
    auto sizes = [&] {
      g.panel_width = columns == 1 || W <= 0 ? 2147483647 : int32_t(W / columns);
      g.panel_height = rows == 1 || H <= 0 ? 2147483647 : int32_t(H / rows);
    };
    if (n > 1 && W > 0 && H > 0) {
      const double r = double(H) / double(W);
      // Picks columns and rows whose panels come out roughly square: for 8 panels on a cell twice
      // as high as wide, 2 columns and 4 rows.
      columns = int32_t(std::max<int64_t>(1, std::llround(std::sqrt(double(n) / r))));
      rows = int32_t(std::max<int64_t>(1, std::llround(columns * r)));
    }
    sizes();
    // Pass 0 asks for the largest border of all passes, so the size found suits each of them.
    const int32_t border = pass_border_units(0);
    while (true) {
      // Tested before each attempt, which also ends the search: panels shrink from try to try, and
      // once one is narrower than its border the run is given up.
      if (g.panel_width < border || g.panel_height < border) {
        print_wrapped_text(1, run.log_stream,
                           "    The program cannot assign a reasonable panel size.  See your log file %s for details.",
                           run_options.log_file);
        print_log("     You requested %s vertices/per panel.  (If you didn't input a panel size, this is the default "
                  "for the %.1f Meg main memory you have available.)   This leads to a panel size of %lg by %lg or "
                  "smaller, compared to a panel border of %lg.   If you want this, you must input panel size "
                  "explicitly.  (Read the panel size section of your manual first.)\n",
                  format_int64_commas(int64_t(limit)), g.main_memory_bytes / 1048576.0, user(g.panel_width),
                  user(g.panel_height), user(border));
        print_log("     Most likely, something is wrong.  Is %.1f Meg main memory what you intended?\n",
                  g.main_memory_bytes / 1048576.0);
        // The memory probe keeps its first answer: the memory the run started with.
        const double at_start = double(find_heap_size(0, 0));
        if (at_start > 0)
          print_log("     The total memory available at the start of this run was %.1f Meg.  If this is less than you "
                    "expected, try rebooting.  The default is to allocate half the memeory available, to a maximum of "
                    "128 Meg, to main memory.  See the MAIN_MEMORY and MAIN_HOG command line options.\n",
                    at_start / 1048576.0);
        run.short_crash_report = 1;
        abort_run("Run canceled.");
      }
      print_log_and_console("Try panel size ");
      print_panel_size(true, g.panel_width, g.panel_height);
      // Lays the trial grid into panel_grid using the size just set, so sizes() has to run before
      // it.
      m = max_panel_vertices(top);
      print_log("%s max vertices in one panel\n", format_int64_commas(m));
      if (m <= int64_t(limit)) break;
      // A panel more than twice as long as wide is cut across its long side only: 1000 by 300
      // becomes 500 by 300. An uncut side carries the whole-chip mark and so counts as very long,
      // which makes it next in line.
      if (int64_t(g.panel_height) * 2 < g.panel_width) {
        columns *= 2;
      } else if (int64_t(g.panel_width) * 2 < g.panel_height) {
        rows *= 2;
      } else if (columns == 1 && rows == 1) {
        if (W >= H) columns = 2;
        else rows = 2;
      } else {
        // Both counts grow by the root of 2, about doubling the panels: 5 by 5 becomes 7 by 7. The
        // +1 forces progress where rounding would stand still, as with 1.
        columns = std::max<int32_t>(int32_t(std::llround(columns * 1.414213562)), columns + 1);
        rows = std::max<int32_t>(int32_t(std::llround(rows * 1.414213562)), rows + 1);
      }
      sizes();
    }
    if (timer) stop_timer(timer);
    g.search_end = clock_milliseconds();
  }
  print_log("Requested Panel size ");
  print_panel_size(false, g.panel_width, g.panel_height);
  print_log("%s by ", format_long_commas(columns));
  print_log("%s panels in cell %s\n", format_long_commas(rows), name);
  print_log("Approximately %s average input vertices/panel in cell %s\n",
            format_int64_commas(std::llround(double(V) / (double(columns) * rows))), name);
  print_log("Approximately %s input vertices in cell %s\n", format_int64_commas(V), name);
  // m stays 0 when the size was requested, since no trial was made, and the line is left out.
  if (m > 0) print_log("Approximately %s maximum input vertices/panel in cell %s\n\n", format_int64_commas(m), name);
}

// Widens each panel by the border and has the input counted in all the windows. Vertices near an
// inner edge count in both neighbours, as both would read them. The cell's grid in panel_grid is
// replaced on the way.
int64_t max_panel_vertices(const CELL_RECORDS& cell) {
  set_cell_panel_grid(cell, 0, 0);
  const PanelGridState g = panel_grid;
  const int32_t b = g.pass_border;
  std::vector<std::array<int32_t, 4>> windows;
  windows.reserve(size_t(g.rows) * size_t(g.columns));
  for (int32_t r = 0; r < g.rows; ++r)
    for (int32_t c = 0; c < g.columns; ++c)
      windows.push_back({int32_t(std::max<int64_t>(-2147483647, int64_t(g.column_edges[size_t(c)]) - b)),
                         int32_t(std::min<int64_t>(2147483646, int64_t(g.column_edges[size_t(c) + 1]) + b)),
                         int32_t(std::min<int64_t>(2147483646, int64_t(g.row_edges[size_t(r)]) + b)),
                         int32_t(std::max<int64_t>(-2147483647, int64_t(g.row_edges[size_t(r) + 1]) - b))});
  return most_in_windows(0, cell, windows, "dopanels--6");
}

void warn_default_panel_size() {
  const PanelGridState& g = panel_grid;
  if (loaded_rules.parameters.panel_size_given || loaded_rules.parameters.no_panels || run_options.panel_size_given)
    return;
  // The time runs from the start of sizing to this call, not to the end of the search. Under five
  // minutes, or with no sizing done, nothing is printed.
  if (g.sizing_start < 0 || clock_milliseconds() - g.sizing_start < 5 * 60 * 1000) return;
  int16_t count = 0;
  print_warning_banner(&count);
  print_wrapped_text(1, run.log_stream, "%s",
                     "    You used the default panel size.  This will provide a panel size that does allow your job "
                     "to run, but is unlikely to be the size that yields the fastest running time.");
  if (g.search_start >= 0 && g.search_end >= g.search_start)
    print_log_and_console("Setting the panel size took %s\n", format_duration(g.search_end - g.search_start));
  print_log_and_console("     See the panel size section in your manual.\n");
}

// Area and ratio are printed only when both sides are real sizes, as the whole-chip mark would
// give meaningless figures.
void print_panel_size(bool console, int32_t width, int32_t height) {
  const int c = console ? 1 : 0;
  if (width == 2147483647) print_log_and_console_if(c, "Whole chip by ");
  else print_log_and_console_if(c, "%s by ", format_real_commas(user(width)));
  if (height == 2147483647) print_log_and_console_if(c, "Whole chip\n");
  else print_log_and_console_if(c, "%s\n", format_real_commas(user(height)));
  if (width != 2147483647 && height != 2147483647)
    print_log_and_console_if(c, "%lg by %lg, area=%s, Y/X=%lg\n", user(width), user(height),
                             format_real_commas(user(width) * user(height)), double(height) / double(width));
}

// A border of 0.5 at a scale of 1000 gives 502: the added 2 is headroom beyond the rule's own
// reach.
int32_t pass_border_units(int32_t pass) {
  auto units = [](double b) {
    const double v = std::trunc(b * input_pass.input_scale + 2.0);
    return v >= 2147483647.0 ? 2147483647 : int32_t(v);
  };
  auto border_of = [&](int32_t p) {
    // The options hold the borders of passes up to 20, and later ones are worked out by border.
    if (p <= 20) return units(run_options.pass_border[p]);
    return units(border(p));
  };
  if (pass > 0) return border_of(pass);
  // Starting from 2 keeps the least border even when there is no pass to look at.
  int32_t b = 2;
  for (int32_t p = 1; p <= loaded_rules.pass_count; ++p) b = std::max(b, border_of(p));
  return b;
}

void set_cell_panel_grid(const CELL_RECORDS& cell, int32_t pass, int32_t repass) {
  PanelGridState& g = panel_grid;
  g.pass_border = repass > 0 ? 2 : pass_border_units(pass);
  std::copy(cell.cell_box, cell.cell_box + 4, g.processed_box);
  // Only the top cell is narrowed, each side on its own bit, and sides not given keep the cell's
  // box.
  if (cell.cell_number == driver.top_cell) {
    auto edge = [](double v) { return int32_t(std::trunc(v * input_pass.input_scale)); };
    if (run_options.box_given & 1) g.processed_box[0] = edge(run_options.box_left);
    if (run_options.box_given & 4) g.processed_box[1] = edge(run_options.box_right);
    if (run_options.box_given & 8) g.processed_box[2] = edge(run_options.box_top);
    if (run_options.box_given & 16) g.processed_box[3] = edge(run_options.box_bottom);
  }
  const int32_t left = g.processed_box[0], right = g.processed_box[1];
  const int32_t top = g.processed_box[2], bottom = g.processed_box[3];
  const bool single = !run_options.multi_repass;
  // A box narrowed until its sides cross counts as length 0 and gets one panel.
  g.columns = count_panels(std::max<int64_t>(0, int64_t(right) - left), g.panel_width, single, repass, &g.step_x);
  g.rows = count_panels(std::max<int64_t>(0, int64_t(top) - bottom), g.panel_height, single, repass, &g.step_y);
  // Edges on the grid, each beyond the one before: a grid coarser than the
  // step would otherwise round neighbouring edges onto one another.
  const int32_t grid = edge_grid();
  g.column_edges = grid_edges(left, right, g.columns, g.step_x, grid, false);
  // grid_edges may have dropped edges, so the count follows the list. The lookups rely on count
  // being one less than the number of edges.
  g.columns = int32_t(g.column_edges.size()) - 1;
  g.row_edges = grid_edges(top, bottom, g.rows, g.step_y, grid, true);
  g.rows = int32_t(g.row_edges.size()) - 1;
  // The trial grids of sizing come with pass 0 and repasses with repass above 0, so both keep the
  // plain grid.
  if (pass > 0 && repass == 0) align_grid_to_lattice(cell);
  // Has to be read before last_grid_pass is overwritten in the next line.
  const bool first_of_pass_1 = pass == 1 && g.last_grid_pass != 1;
  g.last_grid_pass = pass;
  if (!run_options.long_case) {
    // The log gets the grid once per run of pass 1; the console every time.
    const int log = run.log_stream;
    if (!first_of_pass_1) run.log_stream = 0;
    print_panel_grid(cell.cell_number);
    run.log_stream = log;
  }
}

void print_panel_grid(int32_t cell) {
  const PanelGridState& g = panel_grid;
  const int64_t width = int64_t(g.processed_box[1]) - g.processed_box[0];
  const int64_t height = int64_t(g.processed_box[2]) - g.processed_box[3];
  const char* name = get_cell_name(cell);
  const int32_t pass = driver.current_pass;
  if (g.columns == 1 && g.rows == 1) {
    if (pass == 1) {
      print_log_and_console("Cell %s, process area %s by ", name, format_real_commas(user(width)));
      print_log_and_console("%s\n", format_real_commas(user(height)));
    }
    return;
  }
  if (pass != 1 && !run_options.long_case) return;
  if (console_column() != 1) print_console("\n");
  print_log_and_console("Cell %s, process area %lg by %lg\n", name, user(width), user(height));
  print_log_and_console("Panel size: ");
  print_log_and_console("%lg by %lg, area=%s, Y/X=%lg\n", user(g.step_x), user(g.step_y),
                        format_real_commas(user(g.step_x) * user(g.step_y)),
                        g.step_x ? double(g.step_y) / double(g.step_x) : 0.0);
  print_log_and_console("(%s by ", format_long_commas(g.columns));
  print_log_and_console("%s=", format_long_commas(g.rows));
  print_log_and_console("%s panels.)\n", format_int64_commas(int64_t(g.columns) * g.rows));
}

void get_panel_grid_size(int32_t* columns, int32_t* rows) {
  *columns = panel_grid.columns;
  *rows = panel_grid.rows;
}

bool is_single_panel() { return panel_grid.columns == 1 && panel_grid.rows == 1; }

// A panel halved after a failure or a learned limit has a window smaller than the single grid
// panel, so comparing the window with the edges finds it out. The size tests protect the indexing
// when no grid has been laid.
bool panel_is_whole_cell() {
  if (!is_single_panel() || panel_grid.column_edges.size() < 2 || panel_grid.row_edges.size() < 2) return false;
  const int32_t* w = panel.panel_window;
  return w[0] == panel_grid.column_edges[0] && w[1] == panel_grid.column_edges[1] &&
         w[2] == panel_grid.row_edges[0] && w[3] == panel_grid.row_edges[1];
}

namespace {
// Edge k of a grid side; index must lie in 1..count.
int32_t grid_edge(const std::vector<int32_t>& edges, int32_t index, int32_t count, size_t k, int error) {
  if (index < 1 || index > count) abort_run("Internal error dopanels--%d", error);
  return edges[k];
}
}  // namespace

// Columns count from 1 and edges from 0, so panel c lies between edges c - 1 and c. For c = 0 the
// index wraps to a huge value, but the range check comes before it is used.
int32_t panel_column_left(int32_t c) { return grid_edge(panel_grid.column_edges, c, panel_grid.columns, size_t(c) - 1, 1); }
int32_t panel_column_right(int32_t c) { return grid_edge(panel_grid.column_edges, c, panel_grid.columns, size_t(c), 2); }
int32_t panel_row_top(int32_t r) { return grid_edge(panel_grid.row_edges, r, panel_grid.rows, size_t(r) - 1, 3); }
int32_t panel_row_bottom(int32_t r) { return grid_edge(panel_grid.row_edges, r, panel_grid.rows, size_t(r), 4); }

// Besides the grid this puts back whole-chip size and 128 MB of main memory, so settings made
// earlier must be made again.
void reset_panel_grid() { panel_grid = PanelGridState{}; }

}  // namespace engine
