#include "verify/engine/geometry/filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/filtlink.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/geometry/scan_state.h"
#include "verify/engine/geometry/timer_stack.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/virtual.h"

namespace engine {

ScanState scan;

namespace {

// A side of a stored figure, by its cell and its ends in the cell's frame
// (x, y top, x, y bottom), and the edge it was made from (a point and the
// direction; none, edge[3] 0, where two scans made it from other edges).
struct SideEdge {
  int32_t used;
  int32_t key[5];
  int32_t edge[4];
};
static_assert(sizeof(SideEdge) == 40);

uint64_t side_hash(const int32_t key[5]) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int k = 0; k < 5; ++k) h = (h ^ uint32_t(key[k])) * 0x100000001B3ull;
  return h ^ (h >> 29);
}

struct FilterState {
  int redo = 0;
  int32_t rounds = 0;
  // Widest bend (horizontal move at its height) made in this scan, and the
  // bends of the rounds before it that the current re-filter inherits.
  int64_t scan_bend = 0;
  int64_t inherited_bends = 0;
  // The lines come from a snap (see allow_turned_over_regions).
  bool snapped = false;
  int32_t slope_changes = 0;
  int32_t base_tolerance = 0;
  int32_t current_tolerance = 0;
  TimerIdStack timer;
  TimerIdStack stack_timer;
  int64_t filter_calls = 0;
  int64_t logic_calls = 0;
  int64_t input_polygon_calls = 0;
  int32_t input_cell = 0;
  int reading_main = 0;
  int subtract_subcells = 0;
  int window_operand = -1;
  bool exact_merge = false;  // see ExactMerge
  // See KeepCutTips: an end (x, y) and the direction (dx, dy) of each line
  // that bounds a tip a seam cut off, sorted.
  std::vector<std::array<int32_t, 4>> tip_lines;
  // See note_emitted_edge: by a line's ends (x, y top, x, y bottom), the
  // edge (a point and the direction) of each bent line this scan made, and
  // of those the round before made.
  std::map<std::array<int32_t, 4>, std::array<int32_t, 4>> emitted_edges, carried_edges;
  // The scan that noted emitted_edges ran to its end (a panel that failed
  // in mid-scan leaves them to no round).
  bool edges_complete = false;
  // See note_side_edge: the edge of each bent side a scan made into
  // figures (SideEdge), in a hash table of the run's virtual arrays (open
  // addressing, a power of two of slots, at most half of them used), so
  // that it comes under the run's memory bound; the serial tells the table
  // of this run.
  int32_t side_array = 0;
  int32_t side_serial = 0;
  int32_t side_slots = 0;
  int32_t side_count = 0;
  int32_t layer_count = 5002;
  std::vector<int32_t> first_polygon;
  std::vector<int32_t> last_polygon;
  int complex_warned = 0;
  int16_t complex_banner = 0;
};

FilterState fs;

// Per-slice work of the walk.
struct Walk {
  // What a line's count changes (kept apart so that a line can be undone).
  struct Counting {
    int32_t counts[3] = {0, 0, 0};  // input A, input B, merge or input-polygon count
    int result = 0;
    int border_inside = 0;
    int neg_open[3] = {0, 0, 0};
    int32_t neg_x[3] = {0, 0, 0};
    SliceLine* neg_line[3] = {nullptr, nullptr, nullptr};
    int32_t counters[4] = {0, 0, 0, 0};  // input-polygon tallies (kept over the scan)
  } c;
  int64_t prev_x = 0;              // x of the previous line taken
  SliceLine* prev_geometry = nullptr;  // previous geometry line (input-polygon tallies)
  SliceLine* last_boundary = nullptr;  // latest line that bounds the result below the slice top
  // Rounded x of the previous line taken (it may have left the slice since).
  bool have_prev = false;
  int32_t prev_line_x = 0;
  // Split decision of the group of lines at one rounded x.
  bool have_group = false;
  int32_t group_x = 0;
  bool group_split = false;
  int32_t last_event_x = 0;
  bool any_event = false;
};
Walk w;

// Walking only what changes.  While the active list holds vertical lines
// only, a line that neither begins nor ends at the slice top, had no event
// and keeps its state, and meets the counts it met the last time it was
// walked, does exactly what it did then: such runs of lines are stepped
// over.  The lines that may not be stepped over are the new lines, the lines
// that end here, the lines walked in the last slice that have not settled,
// and the places where a line left the list; the lines within the tolerance
// of these are walked too, so that slivers and groups at one x see the same
// neighbours as in a full walk.
struct Skipping {
  int vertical_walks = 0;   // slices in a row with vertical lines only
  bool fast = false;        // this walk steps over settled runs
  bool last_slanted = false;  // the last walk left slanted lines in the list
  std::vector<std::pair<SliceLine*, int32_t>> walked;  // lines walked (and serials)
  std::vector<int32_t> dirty_x;  // sorted x where lines must be walked
  std::vector<int32_t> merged_x;  // room for sorting them
  size_t next_dirty = 0;
  bool enabled = true;
  int64_t runs = 0;         // runs stepped over
};
Skipping sk;

// Slices in a row with vertical lines only before the index is built (it
// costs one pass over the active list).
constexpr int kVerticalWalksBeforeIndex = 4;

double user(int64_t v) { return double(v) * input_pass.output_scale; }

inline int sign_of_input(const SliceLine* l) {
  if (l->input == 0) return scan.sign[0];
  if (l->input == 1) return scan.sign[1];
  return 1;
}

inline int f_of(int a, int b) { return scan.f[(a ? 2 : 0) + (b ? 1 : 0)]; }

// The new line n goes before the active line a at the slice top.
bool take_new_first(SliceLine* n, SliceLine* a) {
  if (n->x_cur != a->x_cur) return n->x_cur < a->x_cur;
  if (!is_vertical(a)) {
    int e = compare_x_at_y(geometry_of(n), geometry_of(a), scan.y_top);
    if (e != 0) return e < 0;
  }
  if (a->y_bottom == scan.y_top) return false;  // an active line that ends here goes first
  int cs = compare_direction_slopes(n->dx, n->dy, a->dx, a->dy);
  if (cs != 0) return cs == 1;
  if (scan.operation == kInputPolygonOperation) return w.c.counts[2] < -1 || w.c.counts[2] > 1;
  return coincident_first(n, a);
}

// Puts an event into the chain: in x order, and among events at one x bottom
// events first, two top events by slope (1 first), two bottom events by
// slope (2 first), parallel ones +1 first.
void chain_event(SliceLine* l) {
  int32_t x = event_x(l);
  SliceLine* tail = event_tail();
  SliceLine* after = tail;
  for (SliceLine* p = cold(tail).prev_event; p != event_head(); p = cold(p).prev_event) {
    int32_t px = event_x(p);
    bool first;
    if (px != x) {
      first = px > x;
    } else {
      bool lb = l->flags & kBottomEvent, pb = p->flags & kBottomEvent;
      int at = lb == pb ? compare_at_slice_top(l, p) : 0;
      if (lb != pb) {
        first = lb;
      } else if (at != 0) {
        first = at < 0;  // lines that only round to one x keep their order
      } else {
        int cs = compare_direction_slopes(l->dx, l->dy, p->dx, p->dy);
        if (cs != 0) first = lb ? cs == 2 : cs == 1;
        else first = boundary_state(l) == 1 && boundary_state(p) != 1;
      }
    }
    if (!first) break;
    after = p;
  }
  link_before(kEventLinks, l, after);
}

// Where the placed cells' figures are subtracted, a line that stops bounding
// the result has its vertex rounded a unit outward from where it passes the
// slice top.  At a crossing with a line that begins there (a cell's side),
// that line, walked next, has its vertex at the rounded crossing itself, a
// unit left of the other: the two meet at one point, so the first is taken
// back to it (when that keeps it right of the events before it).
bool take_back_outward_vertex(int32_t x) {
  if (!fs.subtract_subcells) return false;
  SliceLine* last = cold(event_tail()).prev_event;
  if (last == event_head() || !(last->flags & kBottomEvent) || (last->flags & kTopEvent)) return false;
  SUPER_VERTEX& v = cold(last).bottom_vertex;
  if (v.x != w.last_event_x || v.x - int64_t(last->x_cur) != 1 || x != last->x_cur) return false;
  SliceLine* before = cold(last).prev_event;
  if (before != event_head() && event_x(before) > x) return false;
  unlink_from(kEventLinks, last);
  v.x = x;
  chain_event(last);
  w.last_event_x = x;
  return true;
}

void insert_event(SliceLine* l) {
  int32_t x = event_x(l);
  if (w.any_event && x < w.last_event_x && !take_back_outward_vertex(x)) {
    SliceLine* last = cold(event_tail()).prev_event;
    runtime::print_log("last_end_x=%0.5f, from line %ld, current_x=%0.5f, from line %ld\n",
                       user(w.last_event_x), long(cold(last).line_serial), user(x),
                       long(cold(l).line_serial));
    runtime::print_log("ytop=%0.5f\n", user(scan.y_top));
    runtime::abort_run("Internal error filter--10");
  }
  w.last_event_x = x;
  w.any_event = true;
  chain_event(l);
}

void remove_event(SliceLine* l) { unlink_from(kEventLinks, l); }

// The chain's two anchors are cleared whole once; a slice changes no more on
// them than the chain's links (an event goes in before the tail or after the
// head, and the walks along the chain stop at the anchors), so at every
// later slice the links, flags and x are set again.
void reset_event_chain() {
  static bool cleared = false;
  if (!cleared) {
    for (SliceRecord* r : {&scan.event_head, &scan.event_tail}) std::memset(static_cast<void*>(r), 0, sizeof(SliceRecord));
    cleared = true;
  }
  for (SliceRecord* r : {&scan.event_head, &scan.event_tail}) {
    r->hot.flags = kAnchor | kTopEvent;
    r->cold.prev_event = r->cold.next_event = nullptr;
  }
  cold(event_head()).top_vertex.x = -2147483647;
  cold(event_tail()).top_vertex.x = 2147483646;
  join_ends(kEventLinks, event_head(), event_tail());
}

// A negative region wider than the tolerance is bad input (a figure drawn
// the wrong way round).  Once lines have been bent at crossings, in this scan
// or in the rounds whose output it re-merges, negative regions are the bends'
// leftovers: a bend moves a shallow line sideways by many units although it
// moves it by less than one unit across, so no width tells them apart.
// Lines that a snap moved leave them too, where a figure thinner than a grid
// step turned over: a long one is as wide as it is long.
int64_t negative_allowance() {
  if (fs.scan_bend > 0 || fs.inherited_bends > 0 || fs.snapped) return int64_t(1) << 40;
  return fs.current_tolerance;
}

[[noreturn]] void negative_region_failure(int index, SliceLine* current) {
  int32_t x = current->x_cur;
  runtime::print_log("Negative inside region from %0.5f to %0.5f (Interval=%0.5f, eps=%0.5f)\n",
                     user(w.c.neg_x[index]), user(x), user(int64_t(x) - w.c.neg_x[index]),
                     user(negative_allowance()));
  runtime::print_log("iab=%d\n", index == 2 ? 0 : index);
  show_slice_line(w.c.neg_line[index], "Region on", 1, 0);
  show_slice_line(current, "current_ptr", 1, 0);
  runtime::abort_run("Internal error filter--8, %s, call %d, Slice=%0.5f, %ld", scan.name,
                     int(fs.filter_calls), user(scan.y_top), long(cold(current).line_serial));
}

void check_open_negatives() {
  for (int i = 0; i < 3; ++i) {
    if (!w.c.neg_open[i]) continue;
    runtime::print_log("Negative inside region from %0.5f to end of slice\n", user(w.c.neg_x[i]));
    runtime::print_log("iab=%d\n", i == 2 ? 0 : i);
    show_slice_line(w.c.neg_line[i], "Region on", 1, 0);
    runtime::abort_run("Internal error filter--11, %s, Slice=%0.5f, %ld", scan.name, user(scan.y_top),
                       long(w.c.neg_line[i] ? cold(w.c.neg_line[i]).line_serial : 0));
  }
}

inline void track_negative(int index, SliceLine* l) {
  if (w.c.counts[index] < 0) {
    if (!w.c.neg_open[index]) {
      w.c.neg_open[index] = 1;
      w.c.neg_x[index] = l->x_cur;
      w.c.neg_line[index] = l;
    }
  } else {
    w.c.neg_open[index] = 0;
  }
}

inline int tally_index(int32_t count) {
  return count == -1 ? 0 : count == 0 ? 1 : count == 1 ? 2 : 3;
}

// The line's new boundary state from the counts.
int transition(SliceLine* l) {
  switch (scan.operation) {
    case kMergeOperation: {
      int32_t c = w.c.counts[2], n = c + l->side;
      w.c.counts[2] = n;
      track_negative(2, l);
      if (c <= 0 && n >= 1) return 1;
      if (c >= 1 && n <= 0) return -1;
      return 0;
    }
    case kInputPolygonOperation: {
      int32_t c = w.c.counts[2], n = c + l->side;
      w.c.counts[2] = n;
      SliceLine* p = w.prev_geometry;
      if (p && p->x_cur == l->x_cur && p->dx == l->dx && p->dy == l->dy && cold(p).tally > 0)
        w.c.counters[cold(p).tally - 1] -= 1;  // the predecessor's tally is taken back
      int t = tally_index(n);
      w.c.counters[t] += 1;
      cold(l).tally = t + 1;
      if (c == 0 && n != 0) return 1;
      if (c != 0 && n == 0) return -1;
      return 0;
    }
    default: {
      int old = w.c.result;
      if (l->input == -1) {
        w.c.border_inside ^= 1;
      } else if (l->input == 0 || l->input == 1) {
        w.c.counts[l->input] += l->side;
        track_negative(l->input, l);
      } else {
        runtime::abort_run("Internal error filter--7");
      }
      int r = f_of(w.c.counts[0] != 0, w.c.counts[1] != 0);
      if (scan.has_border && !w.c.border_inside) r = 0;
      w.c.result = r;
      return r - old;
    }
  }
}

void copy_text_line(SliceLine* l) {
  if (scan.output_lines == 0) return;
  bool keep = true;
  if (scan.operation >= 0) {
    if (l->input == 0) keep = f_of(1, w.c.counts[1] != 0) == 1;
    else if (l->input == 1) keep = f_of(w.c.counts[0] != 0, 1) == 1;
  }
  if (!keep) return;
  FRACTURE_LINE out = cold(l).line;
  int32_t c1 = out.carry_1, c2 = out.carry_2;
  std::memset(reinterpret_cast<unsigned char*>(&out) + kLineHeaderOffset, 0, 36 + 2 + 2);
  out.carry_1 = c1;
  out.carry_2 = c2;
  out.layer = scan.output_layer;
  out.polygon_number = runtime::next_number(2);
  add_made_line(out);
}

// Whether a line that begins at the slice top with boundary state `state`
// goes on from a boundary of the same state that ends there at that very
// point: the two pieces of one edge that a cut parted (the pieces of a
// figure stored panel by panel and merged again).
bool continues_boundary(SliceLine* b, int state, bool straight = false) {
  if (b->y_top != scan.y_top) return false;
  auto ends_at = [&](SliceLine* m) {
    return m != b && m->y_bottom == scan.y_top && m->x_bottom == b->x_top && m->prev_state == state &&
           (!straight || (m->dx == b->dx && m->dy == b->dy));
  };
  for (SliceLine* m = b->prev_active; m && !is_anchor(m) && m->x_cur >= b->x_top - 1; m = m->prev_active)
    if (ends_at(m)) return true;
  for (SliceLine* m = b->next_active; m && !is_anchor(m) && m->x_cur <= b->x_top + 1; m = m->next_active)
    if (ends_at(m)) return true;
  return false;
}

// Whether boundaries e and l (l about to take state r) both pass the slice
// top uncut with the states they had above, and no line between them ends
// there: the region between them goes on from above as it was.
bool passes_as_pair(const SliceLine* e, const SliceLine* l, int r) {
  if (e->y_top <= scan.y_top || e->prev_state != e->state) return false;
  if (l->y_top <= scan.y_top || l->state != r) return false;
  for (const SliceLine* m = e->next_active; m != l; m = m->next_active)
    if (!m || is_anchor(m) || m->y_bottom == scan.y_top) return false;
  return true;
}

// Whether the line is one of a tip that a seam cut off (KeepCutTips), by
// either end (a piece split off at a crossing keeps the other).
bool bounds_cut_tip(const SliceLine* l) {
  auto known = [](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    return std::binary_search(fs.tip_lines.begin(), fs.tip_lines.end(), std::array<int32_t, 4>{x, y, dx, dy});
  };
  return known(l->x_top, l->y_top, l->dx, l->dy) || known(l->x_bottom, l->y_bottom, l->dx, l->dy);
}

// How a slanted line lies against the diagonal: 1 shallow (it runs farther
// than it rises), -1 steep, 0 exactly diagonal, upright or a text line.
int slant(int32_t dx, int32_t dy) {
  if (dx == 0) return 0;
  const int64_t run = dx < 0 ? -int64_t(dx) : int64_t(dx), rise = dy < 0 ? -int64_t(dy) : int64_t(dy);
  return run > rise ? 1 : run < rise ? -1 : 0;
}

// How far the point (x, y) lies from the line through l, as the magnitude of
// the cross product of l's direction with the way from l's top to the
// point: over |dy| the distance along the row, over the direction's length
// the distance across the line.
int128 offset_from_line(const SliceLine* l, int128 x, int128 y) {
  const int128 c = (y - l->y_top) * l->dx - (x - l->x_top) * l->dy;
  return c < 0 ? -c : c;
}

// Whether the line through l passes less than a unit from the point (x, y),
// measured across the line: the offset is less than the direction's length.
// An offset of 2^40 or more is farther than any length, and its square would
// not fit.
bool passes_within_unit(const SliceLine* l, int128 x, int128 y) {
  const int128 c = offset_from_line(l, x, y);
  return c < (int128(1) << 40) && c * c < int128(l->dx) * l->dx + int128(l->dy) * l->dy;
}

// The x of the vertex where line l begins or stops bounding the result at
// the slice top y in mid-line (x as the line gives it) when a line next to
// it begins or ends at this height at a point of the grid less than a unit
// from where l passes: that point, else x.  The unit is taken across l: a
// shallow line passes that close to a point of the row more than a unit
// along the row from it (but never farther along than its run over a row
// and a unit).  cell_lines: only a line of the layer's own (input 0) counts.
//
// The unit across is weighed in long double, not by passes_within_unit: at a
// point exactly a unit across (an offset of 13 from a line of direction
// (12, -5)) the rounded product may fall below the length and take the
// point, where the exact test leaves it.
int32_t vertex_at_neighbour_end(const SliceLine* l, int32_t y, int32_t x, bool cell_lines) {
  if (is_vertical(l) || y == l->y_top || y == l->y_bottom) return x;
  const LineGeometry g = geometry_of(l);
  if (passes_integer_x(g, y)) return x;
  const int128 den = l->dy < 0 ? -int128(l->dy) : int128(l->dy);
  const long double dx = g.dx, dy = g.dy;
  const long double run = (dx < 0 ? -dx : dx) / -dy;
  for (const SliceLine* m : {l->prev_active, l->next_active}) {
    if (!m || is_anchor(m) || (cell_lines && m->input != 0)) continue;
    for (const auto& [mx, my] : {std::pair{m->x_top, m->y_top}, std::pair{m->x_bottom, m->y_bottom}}) {
      if (my != y) continue;
      const int128 d = offset_from_line(l, mx, y);
      if (d < den) return mx;
      const long double along = static_cast<long double>(d) / static_cast<long double>(den);
      if (along < run + 1 && along * along * dy * dy < dx * dx + dy * dy) return mx;
    }
  }
  return x;
}

// The x of the vertex where line l begins or stops bounding the result at
// the slice top y while the placed cells' figures are subtracted from the
// layer (x as the line gives it).  A placed cell's line that does so in
// mid-line where a line of the layer next to it begins or ends, at a point
// of the grid less than a unit from where the cell's line passes, meets it
// there: that point is the crossing of the two as the merge of the layer
// rounded it.  Rounded on its own, the vertex would lie a unit off the
// layer's edge, and the parent's own part, merged with the cells again,
// would keep the edge bent there, where the merged figure's edge ran
// straight.
int32_t subtracted_vertex_x(const SliceLine* l, int32_t y, int32_t x) {
  if (l->input != 1) return x;
  return vertex_at_neighbour_end(l, y, x, true);
}

// The same in a merge, for any two lines: the parent's own part ends its
// side at such a crossing, beside the cell's side that goes on across the
// row, and merged with the cell again the figure has its vertex there, as
// the merge of the figures themselves has.
int32_t merged_vertex_x(const SliceLine* l, int32_t y, int32_t x) {
  if (scan.operation != kMergeOperation) return x;
  return vertex_at_neighbour_end(l, y, x, false);
}

// The edge a line lies on: the one it was bent off, else its own line.
LineGeometry edge_of(const SliceLine* l) {
  const super_fl& c = cold(const_cast<SliceLine*>(l));
  if (c.edge_dy == 0) return geometry_of(l);
  return LineGeometry{c.edge_x, c.edge_y, c.edge_x, c.edge_y, c.edge_dx, c.edge_dy};
}

// Whether two lines lie on one edge.
bool on_one_edge(const SliceLine* a, const SliceLine* b) {
  const LineGeometry ea = edge_of(a), eb = edge_of(b);
  return ea.dx == eb.dx && ea.dy == eb.dy &&
         (int64_t(eb.x_top) - ea.x_top) * ea.dy == (int64_t(eb.y_top) - ea.y_top) * ea.dx;
}

// The x where a bent line begins or stops bounding the result at the slice
// top y in mid-line, or is split there (x as the line gives it).  Where the
// edge the line was bent off passes a grid point exactly at y, near x, the
// vertex lies there, back on the edge: a corner of another figure on the
// edge, or an exact crossing of the edge with another, lies on that point,
// and a sweep that never bent the edge (the figures merged in a cell of
// their own, or merged in another order) puts the vertex there.  A bent
// line passes beside it by as much as the run of the edge over the row the
// bend was rounded to, and the vertex, rounded from it, would miss the
// point by that much.
int32_t edge_vertex_x(const SliceLine* l, int32_t y, int32_t x) {
  const super_fl& c = cold(const_cast<SliceLine*>(l));
  if (c.edge_dy == 0 || c.edge_dx == 0 || y == l->y_top || y == l->y_bottom) return x;
  const LineGeometry e = edge_of(l);
  const bool exact = passes_integer_x(e, y);
  const int32_t xe = x_at_y(e, y);
  const int64_t run =
      exact ? (int64_t(e.dx < 0 ? -e.dx : e.dx) + (-int64_t(e.dy)) - 1) / (-int64_t(e.dy)) + 1 : 1;
  if (xe == x || xe - int64_t(x) > run || x - int64_t(xe) > run) return x;
  if (!exact) {
    // Between grid points, the edge's own rounding at y, where the bent line
    // rounds to the next point beside it: a sweep that never bent the edge
    // (the piece was cut on the edge's exact point below the bend, in other
    // panels, or the figures merged in another order) takes that point, and
    // the line's rounding would put the vertex a unit off it.  Only where
    // nothing else lies within a unit of the two points, and not half way
    // between two, which no rounding takes alike in every frame.
    const Rational xr = exact_x_at_y(e, y);
    int128 m2 = xr.num % xr.den;
    if (m2 < 0) m2 = -m2;
    if (2 * m2 == xr.den) return x;
    const int32_t lo = std::min(x, xe), hi = std::max(x, xe);
    if (w.any_event && int64_t(w.last_event_x) >= int64_t(lo) - 1) return x;
    const SliceLine* p = l->prev_active;
    if (p && !is_anchor(p) && int64_t(p->x_cur) >= int64_t(lo) - 1) return x;
    const SliceLine* n = l->next_active;
    if (n && !is_anchor(n) && int64_t(n->x_cur) <= int64_t(hi) + 1) return x;
    const SliceLine* const new_tail = new_lines_tail();
    for (const SliceLine* m = cold(new_lines_head()).next_new; m && m != new_tail;
         m = cold(const_cast<SliceLine*>(m)).next_new)
      if (m != l && int64_t(m->x_cur) >= int64_t(lo) - 1 && int64_t(m->x_cur) <= int64_t(hi) + 1)
        return x;
    return xe;
  }
  // No other line passes between, nor at the point, but a line of the same
  // edge, which goes there as well, or one that begins or ends at the point
  // itself: a corner of another figure on the edge, where the edge's own
  // vertex lies too; and the events of the slice stay in order.
  auto ends_at_point = [&](const SliceLine* m) {
    return m->x_cur == xe && (m->y_top == y || m->y_bottom == y);
  };
  if (xe < x) {
    if (w.any_event && xe < w.last_event_x) return x;
    const SliceLine* m = l->prev_active;
    if (m && !is_anchor(m) && m->x_cur >= xe && !on_one_edge(l, m) && !ends_at_point(m)) return x;
    if (w.any_event && xe == w.last_event_x && !(m && !is_anchor(m) && ends_at_point(m))) return x;
  } else {
    // Every line the walk meets after this one up to the point, not only
    // the next: past a line of the same edge, one whose event lies between
    // would come behind the vertex.
    auto blocks = [&](const SliceLine* m) { return m != l && !on_one_edge(l, m) && !ends_at_point(m); };
    for (const SliceLine* m = l->next_active; m && !is_anchor(m) && m->x_cur <= xe; m = m->next_active)
      if (blocks(m)) return x;
    const SliceLine* const new_tail = new_lines_tail();
    for (const SliceLine* m = cold(new_lines_head()).next_new; m && m != new_tail && m->x_cur <= xe;
         m = cold(const_cast<SliceLine*>(m)).next_new)
      if (blocks(m)) return x;
  }
  return xe;
}

// Whether two slanted lines end on one vertical, both at their bottoms or
// both at their tops, more than the tolerance apart along it: the region
// between them stands there on an upright edge (the lines were cut where
// they cross it) with a base that wide, as the sweep finds the same region
// turned a quarter, its base then along a slice top, and keeps it.
// Measured across the slices only, the thin tip of a figure that pokes out
// of another's upright side was dropped as a sliver, while in a cell placed
// turned a quarter, or drawn that way, the same tip was kept.
bool stands_wide_on_vertical(const SliceLine* e, const SliceLine* l, int32_t tol) {
  if (is_vertical(e) || is_vertical(l)) return false;
  auto apart = [tol](int32_t a, int32_t b) { return int64_t(a) - b > tol || int64_t(b) - a > tol; };
  return (e->x_bottom == l->x_bottom && apart(e->y_bottom, l->y_bottom)) ||
         (e->x_top == l->x_top && apart(e->y_top, l->y_top));
}

// Whether a line of the second input that a logical operation emitted ends
// at (x, y) (see NoteCutPoints).
bool noted_cut_point(int32_t x, int32_t y) {
  const std::array<int32_t, 2> p{x, y};
  return std::find(scan.cut_points->begin(), scan.cut_points->end(), p) != scan.cut_points->end();
}

// Sliver cancellation: a boundary that begins within the tolerance of the
// opposite boundary next to it leaves no boundary; a region thinner than the
// tolerance at this height is dropped.  Only the nearest boundary to the left
// can close a sliver: a boundary beyond it would pair the outer edges of two
// figures and leave their inner edges without a region.  The nearest one
// either began here (its top event goes) or went on from above (it stops
// here: a bottom event), as two figures that share an edge and no longer
// overlap below this height.
int cancel_sliver(SliceLine* l, int r) {
  int32_t tol = fs.current_tolerance;
  SliceLine* e = w.last_boundary;
  if (!e || e->state == 0 || e->state == r) return 0;
  // A window's edge closes only a region of no width: what it cuts off a
  // figure is part of that figure however thin, beside the window's side or
  // between two edges of the figure that its top or bottom cuts short.
  if (fs.window_operand >= 0 || (fs.exact_merge && scan.operation == kMergeOperation)) tol = 0;
  // A cut tip is a region between its two lines: a gap between a tip's line
  // and another figure's edge that meets it closes as any other gap does.
  if (!fs.tip_lines.empty() && scan.operation == kMergeOperation && e->state > 0 &&
      (bounds_cut_tip(e) || bounds_cut_tip(l)))
    tol = 0;
  if (int64_t(e->x_cur) < int64_t(l->x_cur) - tol) return 0;
  if (!lines_within_tolerance(geometry_of(e), geometry_of(l), tol)) return 0;
  if (stands_wide_on_vertical(e, l, tol)) return 0;
  // Two boundaries that each go on from one above, as the edges of a figure
  // cut at this height do, bound the figure's continuation, not a new sliver.
  // (Two that begin at one point close the region above there: what opens
  // below is new, and goes if it is thin.)
  if (e->x_top != l->x_top && continues_boundary(e, e->state) && continues_boundary(l, r)) return 0;
  // So does, in the merge, a thin part of a figure one of whose edges was
  // cut here while the other passes on bounding it as above: an edge laid
  // twice over itself is cut where the copy that bounds passes to the other,
  // and the part goes on below as it does where the edge was drawn once.
  // (e has taken its state for this slice already, l not yet.)
  // Nor does it close a gap between two figures (e below 0) where one side of
  // it goes straight on across a cut at this height (the same edge, not one
  // that turns there) and the other passes on from above: it is the gap
  // above, which narrows to the point where a slanted edge meets the other
  // figure's corner, and closed from the cut down it would move that vertex
  // onto the cut's height.
  if (scan.operation == kMergeOperation && e->state != 0 && e->x_top != l->x_top) {
    const bool straight = e->state < 0;
    const bool e_on = continues_boundary(e, e->state, straight), l_on = continues_boundary(l, r, straight);
    const bool e_passes = e->y_top > scan.y_top && e->prev_state == e->state;
    const bool l_passes = l->y_top > scan.y_top && l->state == r;
    if ((e_on && l_passes) || (e_passes && l_on)) return 0;
  }
  // While the placed cells' figures are subtracted, a region that narrows
  // from above to the point where its two lines end together, below this
  // height, is the tip of the parent's own part (its slanted edge meets the
  // cell's edge there): closed from here down, its vertex would move onto a
  // slice top that another figure of the panel put at this height, off the
  // edge's line, and only in the panels that hold that figure.
  if (fs.subtract_subcells && e->x_bottom == l->x_bottom && e->y_bottom == l->y_bottom &&
      e->y_bottom < scan.y_top && e->y_top > scan.y_top && e->prev_state == e->state)
    return 0;
  // Nor does one that opens below the point where its two lines begin
  // together at this height in two directions, where a placed cell's line
  // bounded the part: a thin tip of the parent's own part between its edge
  // and the cell's slanted side, which meets that side along the piece
  // between the edge's crossings with it.  Dropped, the part met the cell's
  // figure at a point only and merged again the two stayed two figures,
  // where the flattened copy has one.  (Two lines laid over each other, as
  // where figures abut, still close.)
  if (fs.subtract_subcells && scan.cut_points && e->x_top == l->x_top && e->y_top == l->y_top &&
      e->y_top == scan.y_top && (e->dx != l->dx || e->dy != l->dy) &&
      noted_cut_point(e->x_top, e->y_top))
    return 0;
  // Of snapped lines, the widened tolerance takes up what the rounding of their
  // crossings leaves, not a part of a figure whose two edges pass this height
  // uncut, next to each other as above: such a part is only thin here because
  // another figure of the panel put a slice top at this height.
  if (fs.snapped && passes_as_pair(e, l, r)) return 0;
  e->flags |= kSliver;
  if (vertical_index_on()) sk.walked.emplace_back(e, cold(e).line_serial);
  if (e->flags & kTopEvent) {
    remove_event(e);
    e->flags &= uint8_t(~kTopEvent);
    e->state = 0;
    return 1;
  }
  if (e->prev_state != e->state || (e->flags & kBottomEvent)) return 0;
  e->state = 0;
  e->flags |= kBottomEvent;
  SUPER_VERTEX& v = cold(e).bottom_vertex;
  // In the merge the closed boundary stops where a line beside it begins or
  // ends less than a unit across from it: a parent's own part whose cut
  // along a cell's shallow side leaves such a gap meets the side at the
  // part's corner, where the merge of the whole figure has its vertex.
  v.x = fs.subtract_subcells ? subtracted_vertex_x(e, scan.y_top, x_at_y_outward(e, scan.y_top, nullptr))
                              : merged_vertex_x(e, scan.y_top, e->x_cur);
  v.y = scan.y_top;
  v.skipped = 0;
  chain_event(e);
  return 1;
}

// An upright line that is no bent piece of a slanted edge.
bool is_upright_edge(const SliceLine* l) {
  const super_fl& c = cold(const_cast<SliceLine*>(l));
  return is_vertical(l) && (c.edge_dy == 0 || c.edge_dx == 0);
}

// Two lines of one rounded x at the slice top that share a point there: one
// begins or ends there, they pass the same exact point with other
// directions, or they cross before the next row (left to the crossing
// search, that crossing would be snapped a whole row lower, where a shallow
// line has moved far).  A line laid over the other (same direction, same
// point) shares it only where the point is exact: split at a rounded point,
// two lines that share a slanted edge would be bent to a staircase slice
// after slice.  Two upright edges laid over each other pass every slice top
// together and share no point between their ends: split there, they would
// be cut at every slice top of the panel while they overlap (a contact's
// side on the side of the metal shrunk by its enclosure), and where one of
// them begins or stops bounding the result the walk splits them anyway.  A
// bent piece of a slanted edge is no upright edge: its split points go back
// onto the edge.
bool share_point(const SliceLine* a, const SliceLine* b) {
  if (a->y_top == scan.y_top || a->y_bottom == scan.y_top) return true;
  if (b->y_top == scan.y_top || b->y_bottom == scan.y_top) return true;
  LineGeometry g = geometry_of(a), h = geometry_of(b);
  int here = compare_x_at_y(h, g, scan.y_top);
  if (here == 0) {
    if (a->dx != b->dx || a->dy != b->dy) return true;
    if (is_upright_edge(a) && is_upright_edge(b)) return false;
    return passes_integer_x(g, scan.y_top);
  }
  int32_t below = scan.y_top - 1;
  int there = compare_x_at_y(h, g, below);
  if (there == 0 || there == here) return false;
  // Of an upright line and a slanted one that cross nearer the row below
  // than this one, the grid point nearest the crossing lies on the upright
  // line in the row below, where the crossing search meets the two.  Turned
  // a quarter (a placed cell against its flattened copy), the upright line
  // is a level side, and the crossing is rounded along its row to that
  // point; shared here, the corner would lie a unit above it.
  if (is_vertical(a) != is_vertical(b)) {
    const SliceLine* s = is_vertical(a) ? b : a;
    const int32_t vx = is_vertical(a) ? a->x_top : b->x_top;
    int128 num = 2 * ((int128(vx) - s->x_top) * s->dy - (int128(scan.y_top) - s->y_top) * s->dx);
    int128 den = s->dx;
    if (den < 0) num = -num, den = -den;
    if (num < -den) return false;
  }
  // A steep line and a shallow one that cross nearer the row below, where
  // the steep one rounds to the column nearest the crossing: that grid point
  // in the row below is the nearest, where the crossing search meets them (at
  // the steep line's point, the nearer one).  Turned a quarter (a placed cell
  // against its flattened copy), the steep line is the shallow one and the
  // sweep meets the two at that point too; shared here, the corner would lie
  // a unit above it.
  if (slant(g.dx, g.dy) * slant(h.dx, h.dy) < 0) {
    Rational cx{0, 1}, cy{0, 1};
    if (line_intersection(&cx, &cy, g.x_top, g.y_top, g.dx, g.dy, h.x_top, h.y_top, h.dx, h.dy) >= 0 &&
        2 * (int128(scan.y_top) * cy.den - cy.num) > cy.den &&
        x_at_y(slant(g.dx, g.dy) < 0 ? g : h, below) == round_divide(cx.num, cx.den))
      return false;
  }
  // Two steep slanted lines that cross nearer the row below and round to one
  // x there too: the grid point nearest the crossing is that one in the row
  // below, where the crossing search meets them.  Shared here, the corner
  // would lie a unit above it, and a panel seam that cuts the lines between
  // the rows puts it in the row below.
  if (slant(g.dx, g.dy) < 0 && slant(h.dx, h.dy) < 0 && x_at_y(g, below) == x_at_y(h, below)) {
    auto apart = [&](int32_t y) {
      const int128 xg = int128(g.x_top) * g.dy + (int128(y) - g.y_top) * g.dx;
      const int128 xh = int128(h.x_top) * h.dy + (int128(y) - h.y_top) * h.dx;
      const int128 d = xg * h.dy - xh * g.dy;
      return d < 0 ? -d : d;
    };
    if (apart(scan.y_top) > apart(below)) return false;
  }
  return true;
}

// Whether the lines met at one rounded x of the slice top are split there to
// share the rounded point (decided once, at the first of them).  They are when
// any two of them share a point, and when the walk of the slice found that one
// of them begins or stops bounding the result there (a vertex of the result
// needs one exact point; the slice is then walked again with the group split).
// Lines that only come within rounding of each other and go on unchanged are
// left alone: snapping them would bend them, and two lines that meet at a
// shallow angle would be zipped together one row per round.
bool group_needs_split(SliceLine* first, SliceLine* next_active) {
  for (int32_t x : scan.forced_split_x)
    if (x == first->x_cur) return true;
  const SliceLine* group[64];
  int n = 0;
  group[n++] = first;
  SliceLine* const tail = active_tail();
  SliceLine* const new_tail = new_lines_tail();
  for (SliceLine* a = next_active; a != tail && n < 64; a = a->next_active) {
    if (a->y_bottom > scan.y_top) continue;  // dropped before it is met
    if (a->x_cur != first->x_cur) break;
    group[n++] = a;
  }
  for (SliceLine* m = cold(new_lines_head()).next_new; m != new_tail && n < 64; m = cold(m).next_new) {
    if (m->x_cur != first->x_cur) break;
    group[n++] = m;
  }
  if (n == 64) return true;
  for (int i = 0; i < n; ++i) {
    if (group[i]->flags & kTextLine) continue;
    for (int j = i + 1; j < n; ++j)
      if (!(group[j]->flags & kTextLine) && share_point(group[i], group[j])) return true;
  }
  return false;
}

// After a walk: a group of lines left whole at one rounded x, of which one
// begins or stops bounding the result there, must be split.  Returns 1 when
// such a group was found (the slice is walked again).  Only lines with an
// event can make a group count, and every one of them stands in the event
// chain: the chain is walked, not the whole active list.
int force_groups_with_events() {
  int found = 0;
  for (SliceLine* e = cold(event_head()).next_event; e != event_tail(); e = cold(e).next_event) {
    if (!(e->y_top > scan.y_top && e->y_bottom < scan.y_top)) continue;
    if (!(e->flags & (kTopEvent | kBottomEvent))) continue;
    SliceLine* before = e->prev_active;
    SliceLine* after = e->next_active;
    bool grouped = (!is_anchor(before) && before->x_cur == e->x_cur) ||
                   (!is_anchor(after) && after->x_cur == e->x_cur);
    if (!grouped) continue;
    bool known = false;
    for (int32_t x : scan.forced_split_x) known |= x == e->x_cur;
    if (!known) {
      scan.forced_split_x.push_back(e->x_cur);
      found = 1;
    }
  }
  return found;
}

// A line that passes the slice top is split there when the group of lines at
// its rounded x shares the rounded point (see above).
bool split_at_top(SliceLine* l, SliceLine* next_active) {
  if (!w.have_group || w.group_x != l->x_cur) {
    w.have_group = true;
    w.group_x = l->x_cur;
    // A group begins with this line unless the line before it has its x: a
    // group met inside was split as before.
    w.group_split = (w.have_prev && w.prev_line_x == l->x_cur) ? true : group_needs_split(l, next_active);
  }
  return w.group_split;
}

void process_line(SliceLine* l, SliceLine* next_active) {
  const int32_t y_top = scan.y_top;
  l->flags &= uint8_t(~(kTopEvent | kBottomEvent | kEndsHere));
  if (l->flags & kTextLine) {
    copy_text_line(l);
    unlink_slice_line(&l);
    return;
  }
  bool ends = l->y_bottom == y_top;
  if (!ends && l->y_top > y_top && split_at_top(l, next_active)) {
    // It touches a neighbour's point here: both must have a vertex there.
    splitfl(y_top, nullptr, l, new_lines_head(), "filter--4");
    ends = true;
  }
  if (!ends) {
    if (l->y_bottom > scan.y_bottom) scan.y_bottom = l->y_bottom;
    if (!is_vertical(l)) {
      l->next_slanted = slanted_chain_head();
      slanted_chain_head() = l;
    }
  }
  for (int i = 0; i < 3; ++i)
    if (w.c.neg_open[i] && int64_t(l->x_cur) - w.c.neg_x[i] > negative_allowance())
      negative_region_failure(i, l);
  if (vertical_index_on()) {
    super_fl& c = cold(l);
    std::memcpy(c.before_counts, w.c.counts, sizeof c.before_counts);
    c.before_result = int8_t(w.c.result);
    c.before_border = int8_t(w.c.border_inside);
    sk.walked.emplace_back(l, c.line_serial);
  }
  Walk::Counting saved = w.c;
  int r = ends ? 0 : transition(l);
  if (r != 0 && int64_t(l->x_cur) <= w.prev_x + fs.current_tolerance && cancel_sliver(l, r)) {
    l->flags |= kSliver;
    if (scan.operation == kInputPolygonOperation && cold(l).tally > 0) {
      w.c.counters[cold(l).tally - 1] -= 1;
      cold(l).tally = 0;
    }
    r = 0;
  }
  if (r != 0 && l->state == -r) {
    // A boundary that changes sides: the upper piece ends here and the lower
    // piece, met next, begins the boundary of the other state.
    splitfl(y_top, nullptr, l, new_lines_head(), "filter--9");
    w.c = saved;
    cold(l).tally = 0;
    r = 0;
    ends = true;
  }
  int old_state = l->state;
  bool top = r != 0 && old_state == 0;
  bool bottom = r == 0 && old_state != 0;
  l->prev2_state = l->prev_state;
  l->prev_state = l->state;
  l->state = int8_t(r);
  if (ends) l->flags |= kEndsHere;
  if (top) {
    l->flags |= kTopEvent;
    SUPER_VERTEX& v = cold(l).top_vertex;
    v.x = fs.subtract_subcells ? subtracted_vertex_x(l, y_top, l->x_cur) : merged_vertex_x(l, y_top, l->x_cur);
    if (v.x == l->x_cur) v.x = edge_vertex_x(l, y_top, v.x);
    v.y = y_top;
    v.skipped = 0;
    insert_event(l);
  } else if (bottom) {
    l->flags |= kBottomEvent;
    SUPER_VERTEX& v = cold(l).bottom_vertex;
    const int32_t own = fs.subtract_subcells ? x_at_y_outward(l, y_top, nullptr) : l->x_cur;
    v.x = fs.subtract_subcells ? subtracted_vertex_x(l, y_top, own) : merged_vertex_x(l, y_top, own);
    if (v.x == own) v.x = edge_vertex_x(l, y_top, v.x);
    v.y = y_top;
    v.skipped = 0;
    insert_event(l);
  }
  w.prev_x = l->x_cur;
  w.have_prev = true;
  w.prev_line_x = l->x_cur;
  // A line that ends here takes no part in this slice's tallies.
  if (!ends) w.prev_geometry = l;
  if (r != 0) w.last_boundary = l;
  if (r == 0 && ends && !bottom) unlink_slice_line(&l);
}

// The counts after line l, from those before it (what transition() does to
// them, without its other work).
void count_past(Walk::Counting* c, const SliceLine* l) {
  if (scan.operation == kMergeOperation) {
    c->counts[2] += l->side;
    return;
  }
  if (l->input == -1) c->border_inside ^= 1;
  else c->counts[l->input] += l->side;
  int r = f_of(c->counts[0] != 0, c->counts[1] != 0);
  if (scan.has_border && !c->border_inside) r = 0;
  c->result = r;
}

// A line that does the same as the last time it was walked, while its
// counts are the same.  Lines that lie on one another are split at every
// slice top (they share their points) and are never settled.
bool settled(const SliceLine* l) {
  if (!is_vertical(l) || (l->flags & (kTopEvent | kBottomEvent | kEndsHere | kTextLine | kSliver)) ||
      l->state != l->prev_state || l->prev_state != l->prev2_state || l->y_bottom >= scan.y_top ||
      l->y_top <= scan.y_top)
    return false;
  const SliceLine* p = l->prev_active;
  const SliceLine* n = l->next_active;
  return (is_anchor(p) || p->x_cur != l->x_cur) && (is_anchor(n) || n->x_cur != l->x_cur);
}

// Where the walk at active line a may go on: past a run of settled lines
// whose counts are unchanged, with the walk's state set as the run would
// have left it.  nullptr when a must be walked.
SliceLine* skip_settled(SliceLine* a) {
  if (!settled(a)) return nullptr;
  const int64_t margin = int64_t(fs.current_tolerance) + 2;
  if (w.have_prev && int64_t(a->x_cur) <= int64_t(w.prev_line_x) + margin) return nullptr;
  if (w.c.neg_open[0] || w.c.neg_open[1] || w.c.neg_open[2]) return nullptr;
  int64_t dirty = int64_t(1) << 40;
  while (sk.next_dirty < sk.dirty_x.size() && int64_t(sk.dirty_x[sk.next_dirty]) < int64_t(a->x_cur) - margin)
    sk.next_dirty += 1;
  if (sk.next_dirty < sk.dirty_x.size()) dirty = sk.dirty_x[sk.next_dirty];
  SliceLine* n = cold(new_lines_head()).next_new;
  if (n != new_lines_tail() && n->x_cur < dirty) dirty = n->x_cur;
  const int64_t limit = dirty - margin;
  if (int64_t(a->x_cur) >= limit) return nullptr;
  const super_fl& ca = cold(a);
  if (std::memcmp(ca.before_counts, w.c.counts, sizeof ca.before_counts) != 0 ||
      ca.before_result != w.c.result || ca.before_border != w.c.border_inside)
    return nullptr;
  SliceLine* r = limit > INT32_MAX ? active_tail() : first_active_at_or_after(int32_t(limit));
  SliceLine* last = r->prev_active;
  if (r == a || is_anchor(last)) return nullptr;
  Walk::Counting c = w.c;
  const super_fl& cl = cold(last);
  std::memcpy(c.counts, cl.before_counts, sizeof c.counts);
  c.result = cl.before_result;
  c.border_inside = cl.before_border;
  count_past(&c, last);
  if (c.counts[0] < 0 || c.counts[1] < 0 || c.counts[2] < 0) return nullptr;
  w.c = c;
  w.prev_x = last->x_cur;
  w.have_prev = true;
  w.prev_line_x = last->x_cur;
  w.have_group = true;
  w.group_x = last->x_cur;
  w.group_split = false;
  // The nearest boundary to the left matters only within the tolerance of
  // the lines walked next; one farther away is as good as none.
  w.last_boundary = nullptr;
  for (SliceLine* p = last; p != a->prev_active && int64_t(p->x_cur) >= int64_t(r->x_cur) - margin;
       p = p->prev_active) {
    if (p->state != 0) {
      w.last_boundary = p;
      break;
    }
  }
  sk.runs += 1;
  return r;
}

// Decides how the coming walk goes: a full walk, or one that steps over
// settled runs (first walk of a slice top, vertical lines only, index on).
void plan_walk(bool first_walk) {
  sk.fast = false;
  bool vertical = sk.enabled && scan.operation != kInputPolygonOperation && !sk.last_slanted;
  for (SliceLine* m = cold(new_lines_head()).next_new; vertical && m != new_lines_tail(); m = cold(m).next_new)
    vertical = is_vertical(m);
  if (!vertical) {
    if (vertical_index_on()) stop_vertical_index();
    sk.vertical_walks = 0;
    sk.walked.clear();
    return;
  }
  if (!vertical_index_on()) {
    if (++sk.vertical_walks >= kVerticalWalksBeforeIndex) start_vertical_index();
    sk.walked.clear();
    return;
  }
  if (!first_walk) {
    sk.walked.clear();
    return;
  }
  sk.dirty_x.clear();
  for (const auto& [l, serial] : sk.walked)
    if ((l->flags & kInActive) && cold(l).line_serial == serial && !settled(l)) sk.dirty_x.push_back(l->x_cur);
  sk.walked.clear();
  // The lines walked come in the order of the list, by x, and the lines of
  // each group that ends here in the order they came in: a few runs to merge.
  take_ending_and_removed_x(scan.y_top, &sk.dirty_x);
  sort_x_runs(&sk.dirty_x, &sk.merged_x);
  sk.next_dirty = 0;
  sk.fast = true;
}

void walk_slice() {
  int32_t counters[4];
  std::memcpy(counters, w.c.counters, sizeof counters);
  w = Walk{};
  std::memcpy(w.c.counters, counters, sizeof counters);
  w.prev_x = -(int64_t(1) << 40);
  slanted_chain_head() = nullptr;
  reset_event_chain();
  SliceLine* tail = active_tail();
  SliceLine* new_tail = new_lines_tail();
  SliceLine* a = active_head()->next_active;
  for (;;) {
    while (a != tail && a->y_bottom > scan.y_top) {
      SliceLine* next = a->next_active;
      unlink_slice_line(&a);
      a = next;
    }
    if (sk.fast && a != tail) {
      if (SliceLine* r = skip_settled(a)) {
        a = r;
        continue;
      }
    }
    SliceLine* n = cold(new_lines_head()).next_new;
    if (n != new_tail && a != tail && a->y_top > scan.y_top && a->y_bottom < scan.y_top &&
        (n->x_cur == a->x_cur || n->x_cur == edge_vertex_x(a, scan.y_top, a->x_cur))) {
      // A new line starts where the active line passes, or where the edge
      // that a bent line was bent off passes exactly: split it there.
      splitfl(scan.y_top, nullptr, a, new_lines_head(), "filter--2");
      n = cold(new_lines_head()).next_new;
    }
    if (a == tail && n == new_tail) break;
    SliceLine* l;
    if (n != new_tail && (a == tail || take_new_first(n, a))) {
      l = n;
      pop_new_line(n);
      insert_active_before(n, a);
    } else {
      l = a;
      a = a->next_active;
      // The walk is a chase along the list: fetch the line after next early.
      __builtin_prefetch(a->next_active);
    }
    process_line(l, a);
  }
}

// States go back one slice: the walk is repeated after lines were moved.
void roll_back_states() {
  for (SliceLine* p = active_head()->next_active; p != active_tail(); p = p->next_active) {
    p->state = p->prev_state;
    p->prev_state = p->prev2_state;
    p->flags &= uint8_t(~(kTopEvent | kBottomEvent | kEndsHere));
    cold(p).prev_event = cold(p).next_event = nullptr;
    cold(p).tally = 0;
  }
}

SliceLine* make_border_line(const FRACTURE_LINE& line) {
  SliceLine* s = new_slice_line();
  super_fl& c = cold(s);
  c.line = line;
  c.line.line_number = c.line_serial;
  s->x_top = s->x_cur = line.x_top;
  s->y_top = line.y_top;
  s->x_bottom = line.x_bottom;
  s->y_bottom = line.y_bottom;
  s->dx = 0;
  s->dy = -1;
  s->side = int8_t(line.side);
  s->input = -1;
  return s;
}

// Widest horizontal move made in this scan (the negative-region check reads it).
void note_bend(SliceLine* m, int32_t y, int32_t x) {
  Rational e = exact_x_at_y(geometry_of(m), y);
  int128 d = int128(x) * e.den - e.num;
  if (d < 0) d = -d;
  int64_t bend = int64_t(ceil_divide(d, e.den));
  if (bend > fs.scan_bend) fs.scan_bend = bend;
}

[[noreturn]] void moving_vertical_line(SliceLine* m) {
  show_slice_line(m, "Moving", 1, 0);
  runtime::abort_run("Internal error filtbott--1, call %d", int(fs.filter_calls));
}

// Keeps the line's own line as its edge before its ends move.
void remember_edge(SliceLine* m) {
  super_fl& c = cold(m);
  if (c.edge_dy != 0) return;
  c.edge_x = m->x_top;
  c.edge_y = m->y_top;
  c.edge_dx = m->dx;
  c.edge_dy = m->dy;
}

// Sets the line's top or bottom x and its direction from the new ends.
void set_end_x(SliceLine* m, bool top, int32_t x) {
  remember_edge(m);
  if (top) {
    m->x_top = x;
    cold(m).line.x_top = x;
  } else {
    m->x_bottom = x;
    cold(m).line.x_bottom = x;
  }
  int32_t dx = 0, dy = 0, c = 0;
  reduce_direction(int64_t(m->x_bottom) - m->x_top, int64_t(m->y_bottom) - m->y_top, &dx, &dy, &c);
  if (dx != m->dx || dy != m->dy) note_slope_change();
  m->dx = dx;
  m->dy = dy;
  cold(m).line.dx = dx;
  cold(m).line.dy = dy;
  cold(m).line.slope_class = c;
}

// Moves line m to pass through (x, y), y strictly below the slice top.
void move_line(SliceLine* m, int32_t y, int32_t x, const char* name) {
  note_bend(m, y, x);
  if (is_vertical(m)) moving_vertical_line(m);
  if (y == m->y_bottom) set_end_x(m, false, x);
  else splitfl(y, &x, m, nullptr, name);
  m->x_cur = x_at_y(geometry_of(m), scan.y_top);
}

// Whether the edge of bent line m rounds to x at height y, a unit or less
// from the line's own rounded point, and not half way between two points.
bool rounds_back_to_edge(const SliceLine* m, int32_t y, int32_t x) {
  if (cold(const_cast<SliceLine*>(m)).edge_dy == 0) return false;
  const LineGeometry e = edge_of(m);
  if (e.dx == 0) return false;
  const Rational xe = exact_x_at_y(e, y);
  int128 r = xe.num % xe.den;
  if (r < 0) r = -r;
  if (2 * r == xe.den) return false;
  const int32_t here = x_at_y(geometry_of(m), y);
  return x_at_y(e, y) == x && here - int64_t(x) <= 1 && x - int64_t(here) <= 1;
}

// Makes line m continue below the slice top from (x, slice top).  A line
// that begins there has its top moved; one that passes is split there, its
// upper piece ending at its own rounded point and the lower piece beginning
// at x: the boundary takes a short horizontal step along the slice top,
// which the slices above never see.  A bent line whose edge rounds to x
// there ends its upper piece at x instead (see rounds_back_to_edge).
void move_below_top(SliceLine* m, int32_t x, const char* name) {
  const int32_t y = scan.y_top;
  LineGeometry g = geometry_of(m);
  int32_t here = x_at_y(g, y);
  if (here == x && passes_integer_x(g, y)) return;
  note_bend(m, y, x);
  if (is_vertical(m)) moving_vertical_line(m);
  if (m->y_top == y) {
    // It waits to be met again as a new line of this slice top, so that the
    // walk splits a line passing the new point there before it.
    remove_from_active(m);
    m->state = m->prev_state;
    m->prev_state = m->prev2_state;
    m->flags &= uint8_t(~(kTopEvent | kBottomEvent | kEndsHere));
    unlink_from(kEventLinks, m);
    cold(m).tally = 0;
    set_end_x(m, true, x);
    m->x_cur = x;
    append_waiting_line(m);
  } else {
    // A line bent off its edge whose edge itself rounds to x here ends at x:
    // a sweep that never bent the edge splits it at that point, and the step
    // from the line's own rounded point would leave the corner a unit off it.
    if (here != x && rounds_back_to_edge(m, y, x)) here = x;
    SliceLine* lower = splitfl(y, &here, m, nullptr, name);
    if (here != x) set_end_x(lower, true, x);
  }
}

struct Crossing {
  SliceLine* c;
  SliceLine* d;
  Rational y, x;
  int128 y_rounded;  // the height rounded half away from zero
  bool on_edges;     // (x, y) is the grid point where the lines' edges cross
};

// A crossing of a bent line with another line is taken at the point of the
// grid nearest to where the edges they lie on cross, when both lines pass
// less than a unit from that point, in mid-line, one of them rounding to it
// (or, bent, both rounding beside it with no third line near), and it lies
// in a row searched below the slice top y_top (candidate or higher); both
// lines meet there.
// The bent line passes beside its edge by the rounding of its bends, and the
// crossing of the two lines slides along them by many times that where they
// are nearly parallel: rounded from it, the corner would lie units off the
// point, on a side that depends on which crossings the sweep met first, and
// a sweep that never bent the edge (the figures merged flat, or a turned
// cell swept the other way) rounds the crossing of the edges themselves.  A
// crossing of the edges half way between grid points is left to the lines:
// no rounding of it is the same in every frame.  Nor is a point in the row of
// a line's end moved to: a line bent there already, to meet a third line, or
// ends on a corner of its own.  There the crossing of the edges is taken
// when it is a point of the grid less than a unit from the crossing of the
// lines.
// Two lines that lie on their edges are taken there only when both are
// shallow: a sweep of the figure turned a quarter, where both are steep,
// rounds their crossing to the nearest column of this frame (its row) and
// takes the height the line nearer the crossing rounds to there.  When that
// height is the row the crossing rounds to here, and neither line rounds
// to the column at that height, the two meet at that point as they meet
// turned; the rounded x of one of them along the row would lie a unit or
// more beside it.
void edge_crossing(Crossing& k, int32_t y_top, int32_t candidate) {
  const bool unbent = cold(k.c).edge_dy == 0 && cold(k.d).edge_dy == 0;
  if (unbent && !(slant(k.c->dx, k.c->dy) > 0 && slant(k.d->dx, k.d->dy) > 0)) return;
  const LineGeometry ec = edge_of(k.c), ed = edge_of(k.d);
  Rational x{0, 1}, y{0, 1};
  if (line_intersection(&x, &y, ec.x_top, ec.y_top, ec.dx, ec.dy, ed.x_top, ed.y_top, ed.dx, ed.dy) < 0) return;
  auto half_way = [](const Rational& r) {
    int128 m = r.num % r.den;
    if (m < 0) m = -m;
    return 2 * m == r.den;
  };
  if (!half_way(x) && !half_way(y)) {
    const int128 ex = round_divide(x.num, x.den), ey = round_divide(y.num, y.den);
    // The line passes less than a unit from the point, in mid-line: the
    // cross product of its direction with the way to the point is less than
    // the direction's length.
    auto passes_near = [ex, ey](const SliceLine* l) {
      return ey < l->y_top && ey > l->y_bottom && passes_within_unit(l, ex, ey);
    };
    auto off_edge = [](const SliceLine* l) {
      const LineGeometry e = edge_of(l);
      return (int128(l->x_top) - e.x_top) * e.dy != (int128(l->y_top) - e.y_top) * e.dx ||
             (int128(l->x_bottom) - e.x_top) * e.dy != (int128(l->y_bottom) - e.y_top) * e.dx;
    };
    // And the point is where one of the two lines rounds to at that height,
    // or, one of them bent off its edge, at that column: moved anywhere
    // else, the two could pass a third line there.  A shallow line crosses a
    // row over many columns, and its rounding at the height may lie units
    // beside a point it passes within a unit of; in a cell turned a quarter
    // the same line is steep and rounds to the point at the height.  Two
    // lines on their edges cross where the edges do and keep the rounding at
    // the height.
    auto rounds_at_column = [ex, ey](const SliceLine* l) {
      const LineGeometry g = geometry_of(l);
      if (g.dx == 0) return false;
      const int128 n = (ex - g.x_top) * g.dy, d = g.dx;
      return g.y_top + (d < 0 ? round_divide(-n, -d) : round_divide(n, d)) == ey;
    };
    // Of two shallow lines on their edges: the height at column ex of the
    // line nearer the crossing (of two as near at other heights, neither)
    // is the row ey.  Two lines that round to one height there meet at it,
    // as the turned sweep finds them at one point of its row.  A height half
    // way between rows rounds toward the crossing: rounded the same way in
    // every frame, not by the side of the line's top it lies on, which a
    // piece of the edge split above the column and the whole edge see
    // apart.
    auto turned_rounding = [ex, ey, &y, &k]() {
      int128 best = -1, height = 0;
      for (const SliceLine* l : {k.c, k.d}) {
        const LineGeometry g = geometry_of(l);
        const int128 n = (ex - g.x_top) * g.dy, d = g.dx;
        const int128 num = d < 0 ? -n : n, den = d < 0 ? -d : d;
        int128 rise = floor_divide(num, den);
        const int128 twice = 2 * (num - rise * den);
        if (twice > den || (twice == den && (2 * (g.y_top + rise) + 1) * y.den < 2 * y.num)) rise += 1;
        const int128 h = g.y_top + rise;
        int128 off = h * y.den - y.num;
        if (off < 0) off = -off;
        if (off == best && h != height) return false;
        if (best < 0 || off < best) best = off, height = h;
      }
      const int32_t row = int32_t(ey);
      return height == ey && x_at_y(geometry_of(k.c), row) != ex && x_at_y(geometry_of(k.d), row) != ex;
    };
    // Pieces of edges that lie on their edges (split at exact points above)
    // are judged as the whole edges are: the sweep of another frame meets
    // the crossing on the edges before any split, and takes it there.
    auto rounded_to = [ex, ey, unbent, &k, &rounds_at_column, &off_edge, &turned_rounding]() {
      if (unbent) return turned_rounding();
      const int32_t y = int32_t(ey);
      if (x_at_y(geometry_of(k.c), y) == ex || x_at_y(geometry_of(k.d), y) == ex) return true;
      if (!off_edge(k.c) && !off_edge(k.d))
        return slant(k.c->dx, k.c->dy) > 0 && slant(k.d->dx, k.d->dy) > 0 && turned_rounding();
      return rounds_at_column(k.c) || rounds_at_column(k.d);
    };
    const bool on_grid = ex > -(int128(1) << 31) && ex < (int128(1) << 31);
    // Or, where one of the lines was bent off its edge and both round to
    // within a unit of the point at that height, no line beside the two (the
    // next three each way that reach below the slice top) comes within a
    // unit of the row's stretch from their rounded points to the point: the
    // two meet there passing nothing.  Which pieces of two bent lines the
    // sweep holds depends on the order it met their other crossings in, and
    // so on the frame; two pieces lying on their edges cross where the edges
    // do, and are rounded from there alike in every frame.
    auto clear_beside = [ex, ey, y_top, &k, &off_edge]() {
      const int32_t y = int32_t(ey);
      const int32_t xc = x_at_y(geometry_of(k.c), y), xd = x_at_y(geometry_of(k.d), y);
      if (ex - xc > 1 || xc - ex > 1 || ex - xd > 1 || xd - ex > 1) return false;
      if (!off_edge(k.c) && !off_edge(k.d)) return false;
      const int128 lo = std::min<int128>({ex, xc, xd}) - 1, hi = std::max<int128>({ex, xc, xd}) + 1;
      for (SliceLine* from : {k.c, k.d})
        for (int side = 0; side < 2; ++side) {
          int seen = 0;
          for (SliceLine* m = side ? from->next_active : from->prev_active; m && !is_anchor(m) && seen < 3;
               m = side ? m->next_active : m->prev_active) {
            if (m == k.c || m == k.d || m->y_bottom >= y_top) continue;
            ++seen;
            if (m->y_bottom > y || m->y_top < y) return false;
            const Rational xm = exact_x_at_y(geometry_of(m), y);
            if (int128(lo) * xm.den <= xm.num && xm.num <= int128(hi) * xm.den) return false;
          }
        }
      return true;
    };
    if (ey >= candidate && ey < y_top && on_grid && passes_near(k.c) && passes_near(k.d) &&
        (rounded_to() || clear_beside())) {
      k.x = Rational{ex, 1};
      k.y = Rational{ey, 1};
      k.on_edges = true;
      return;
    }
  }
  if (x.num % x.den != 0 || y.num % y.den != 0) return;
  const int128 ex = x.num / x.den, ey = y.num / y.den;
  auto within_unit = [](int128 e, const Rational& r) {
    int128 d = e * r.den - r.num;
    if (d < 0) d = -d;
    return d < r.den;
  };
  if (!within_unit(ex, k.x) || !within_unit(ey, k.y)) {
    // Farther off, the point is still taken where each of the two lines
    // passes less than a unit beside it: a bend rounded high up a long
    // shallow edge carries the line that fraction of a unit off its edge,
    // which a crossing at a narrow angle draws out along the other line.
    if (ey > y_top || ey < k.c->y_bottom || ey < k.d->y_bottom || ey < candidate) return;
    auto passes_near = [&](const SliceLine* m) {
      if (is_vertical(m)) return int128(m->x_top) == ex;
      return offset_from_line(m, ex, ey) < int128(-int64_t(m->dy));
    };
    if (!passes_near(k.c) || !passes_near(k.d)) return;
  }
  k.x = Rational{ex, 1};
  k.y = Rational{ey, 1};
}

// A bent line b meets its neighbour m at m's lower end when the two begin at
// one point, b passes less than a unit beside that end in mid-line, and the
// sliver of the row between them there lies outside both (the one on the
// left bounds its inside on its left, the other on its right): m is a piece
// of the same edge that an earlier sweep bent to a corner there (at the grid
// point nearest where two edges cross, which b's own bend misses), and the
// figures the two bound meet along that edge.  Passing by, b would leave a
// crack along it that the figure the earlier sweep made whole has nowhere:
// a placed cell's part of a figure, bent in the parent's sweep, beside the
// parent's own part, cut from the corner the merge of both took.
bool meets_end_of_same_edge(SliceLine* b, SliceLine* m, int32_t y_top, int32_t candidate, Crossing* k) {
  if (is_vertical(b) || cold(b).edge_dy == 0) return false;
  if (m->x_top != b->x_top || m->y_top != b->y_top) return false;
  const int32_t ey = m->y_bottom, ex = m->x_bottom;
  if (ey < candidate || ey >= y_top || ey <= b->y_bottom || ey >= b->y_top) return false;
  const LineGeometry gb = geometry_of(b);
  const int32_t xb = x_at_y(gb, ey);
  if (xb == ex && passes_integer_x(gb, ey)) return false;
  const SliceLine* left = xb < ex ? b : m;
  const SliceLine* right = xb < ex ? m : b;
  if (left->side >= 0 || right->side <= 0) return false;
  if (!passes_within_unit(b, ex, ey)) return false;
  *k = Crossing{b, m, Rational{ey, 1}, Rational{ex, 1}, ey, true};
  return true;
}

// The crossings between neighbours (in the order at the slice top) whose
// height rounds to the candidate or above, in list order.  A higher
// candidate only narrows the rows searched, so the crossings of a higher one
// are those of this list that round to it or above: one search serves every
// raise of the candidate until lines are moved.
void find_crossings(int32_t y_top, int32_t candidate, std::vector<Crossing>* all) {
  SliceLine* prev = nullptr;
  // Where each line lies a row below the candidate, in floating point: a pair
  // whose gap there is over a unit has kept its order and is not looked at
  // exactly.
  const double low = double(candidate) - 1.0;
  double prev_low = 0;
  SliceLine* const tail = active_tail();
  for (SliceLine* p = active_head()->next_active; p != tail; p = p->next_active) {
    if (p->y_bottom >= y_top) continue;
    double p_low = is_vertical(p) ? double(p->x_top)
                                  : double(p->x_top) + (low - double(p->y_top)) * double(p->dx) / double(p->dy);
    if (prev) {
      Crossing k{};
      if (meets_end_of_same_edge(prev, p, y_top, candidate, &k) ||
          meets_end_of_same_edge(p, prev, y_top, candidate, &k)) {
        all->push_back(k);
        prev = p;
        prev_low = p_low;
        continue;
      }
    }
    bool apart = prev && p->x_cur > prev->x_cur && p_low - prev_low > 1.0;
    if (prev && !apart && !(is_vertical(prev) && is_vertical(p))) {
      SliceLine* d = is_vertical(prev) ? p : prev;
      SliceLine* c = d == prev ? p : prev;
      Crossing k{c, d, {0, 1}, {0, 1}, 0, false};
      if (newcross(c, d, y_top, candidate - 1, &k.y, &k.x)) {
        edge_crossing(k, y_top, candidate);
        k.y_rounded = round_divide(k.y.num, k.y.den);
        if (k.y_rounded >= candidate) all->push_back(k);
      }
    }
    prev = p;
    prev_low = p_low;
  }
}

// The highest of the crossings that round to the candidate or above (the
// first of equal ones); nullptr when there is none.
const Crossing* highest_crossing(const std::vector<Crossing>& all, int32_t candidate) {
  const Crossing* best = nullptr;
  for (const Crossing& k : all)
    if (k.y_rounded >= candidate && (!best || compare_rational(k.y, best->y) > 0)) best = &k;
  return best;
}

std::vector<Crossing> crossing_work;

// In subtract-subcells mode, where the two lines of a crossing meet at
// height y: the crossing's own x rounded, px, unless a line passes exactly
// through a point of this height a unit or less from it (it ends there, or a
// crossing just moved it there): that line keeps its point (the one nearer
// the exact crossing of two such), and the other meets it there.  Moved to
// the rounded crossing, both would cross a third line that ends at the point
// just above it again, or each other just below it when the exact line
// begins there, and each meeting would drag the lines a unit further along.
// kept tells whether a line's exact point was taken.
int32_t subtract_meeting_x(const Crossing& k, int32_t y, bool* kept) {
  const int32_t px = int32_t(round_divide(k.x.num, k.x.den));
  int32_t keep_x = px;
  int128 keep_off = -1;
  for (SliceLine* m : {k.c, k.d}) {
    LineGeometry g = geometry_of(m);
    if (!passes_integer_x(g, y)) continue;
    const int32_t xe = x_at_y(g, y);
    if (xe - int64_t(px) > 1 || px - int64_t(xe) > 1) continue;
    int128 off = int128(xe) * k.x.den - k.x.num;
    if (off < 0) off = -off;
    if (keep_off < 0 || off < keep_off) keep_x = xe, keep_off = off;
  }
  if (kept) *kept = keep_off >= 0;
  return keep_x;
}

// The point of the slice top where the two lines of a crossing just below it
// meet: in normal mode the rounded point of the line that passes nearer the
// exact crossing (the other line's on a tie), in subtract-subcells mode that
// of subtract_meeting_x.
void meet_at_top(const Crossing& k) {
  const int32_t y = scan.y_top;
  int32_t px;
  if (fs.subtract_subcells) {
    px = subtract_meeting_x(k, y, nullptr);
  } else {
    int32_t rc = x_at_y(geometry_of(k.c), y), rd = x_at_y(geometry_of(k.d), y);
    int128 dc = int128(rc) * k.x.den - k.x.num, dd = int128(rd) * k.x.den - k.x.num;
    if (dc < 0) dc = -dc;
    if (dd < 0) dd = -dd;
    px = dd > dc ? rc : rd;
  }
  move_below_top(k.c, px, "filtbott--6");
  move_below_top(k.d, px, "filtbott--7");
}

}  // namespace

int compare_at_slice_top(SliceLine* a, SliceLine* b) {
  if (is_vertical(a) && is_vertical(b)) return (a->x_top > b->x_top) - (a->x_top < b->x_top);
  return compare_x_at_y(geometry_of(a), geometry_of(b), scan.y_top);
}

bool coincident_first(const SliceLine* a, const SliceLine* b) {
  if (scan.operation == kInputPolygonOperation) return false;
  return a->side == sign_of_input(a) && b->side == -sign_of_input(b);
}

// ---- Crossings ------------------------------------------------------------------------------------

int line_intersection(Rational* x, Rational* y, int32_t x1, int32_t y1, int64_t dx1, int64_t dy1,
                      int32_t x2, int32_t y2, int64_t dx2, int64_t dy2) {
  int128 d = int128(dx1) * dy2 - int128(dx2) * dy1;
  if (d == 0) return -1;
  int128 n = (int128(x2) - x1) * dy1 * dy2 + int128(y1) * dx1 * dy2 - int128(y2) * dx2 * dy1;
  int128 yn = n, yd = d;
  if (yd < 0) {
    yn = -yn;
    yd = -yd;
  }
  *y = Rational{yn, yd};
  // x on line 1 at that height.
  int128 xd = d * dy1;
  int128 xn = int128(x1) * d * dy1 + (n - int128(y1) * d) * dx1;
  if (xd < 0) {
    xn = -xn;
    xd = -xd;
  }
  *x = Rational{xn, xd};
  return 1;
}

int newcross(SliceLine* l1, SliceLine* l2, int32_t y_top, int32_t y_low, Rational* y,
             Rational* x) {
  if (l1->y_bottom > y_low) y_low = l1->y_bottom;
  if (l2->y_bottom > y_low) y_low = l2->y_bottom;
  if (y_low >= y_top) return 0;
  LineGeometry g1 = geometry_of(l1), g2 = geometry_of(l2);
  int st = compare_x_at_y(g1, g2, y_top);
  if (st == 0) return 0;
  int sl = compare_x_at_y(g1, g2, y_low);
  if (sl == 0 || sl == st) return 0;
  if (line_intersection(x, y, l1->x_top, l1->y_top, l1->dx, l1->dy, l2->x_top, l2->y_top, l2->dx,
                        l2->dy) < 0) {
    runtime::print_log("slopes equal, y_top, y_bot= %0.5f, %0.5f\n", user(y_top), user(y_low));
    show_slice_line(l1, "New crossing of", 1, 0);
    show_slice_line(l2, "", 0, 0);
    runtime::print_log("y_top=%0.5f, y_bot=%0.5f\n", user(y_top), user(y_low));
    runtime::print_log("top x=%0.5f, %0.5f\n", user(x_at_y(g1, y_top)), user(x_at_y(g2, y_top)));
    runtime::print_log("bottom x=%0.5f, %0.5f\n", user(x_at_y(g1, y_low)), user(x_at_y(g2, y_low)));
    runtime::abort_run("Internal error newcross--3");
  }
  if (compare_rational(*y, Rational{y_low, 1}) < 0 || compare_rational(*y, Rational{y_top, 1}) > 0)
    return 0;
  return 1;
}

int filtbott(int32_t y_top, int32_t* y_bottom, int* resort) {
  int moved_any = 0;
  *resort = 0;
  int32_t candidate = *y_bottom;
  bool searched = false;
  // A line that a crossing exactly on a grid column moved onto that point of
  // the candidate's row, alone (step 1), and that the next move, the
  // nearest-point rule at a crossing with a third line, drew off along the
  // row to the third line's point, which that line passes exactly and keeps
  // (step 2).  Put back by the first crossing with nothing else moved in
  // between, the line would be drawn off again by the second, for ever.
  // The exact crossing of the edges may lie units from where the lines
  // cross (two sides of a sliver tip cross at the tip's corner, beyond a
  // side of another figure that cuts the tip off within a unit of it): the
  // lines meet at the third line's point instead, the point that the sweeps
  // of the figures in other frames take.
  struct Pull {
    int step = 0;
    SliceLine* line = nullptr;
    int32_t y = 0, x = 0;
  } pull;
  for (int guard = 0;; ++guard) {
    if (guard > 1000000) runtime::abort_run("Internal error filtbott--5, call %d", int(fs.filter_calls));
    if (!searched) {
      crossing_work.clear();
      find_crossings(y_top, candidate, &crossing_work);
      searched = true;
    }
    const Crossing* best = highest_crossing(crossing_work, candidate);
    if (!best) break;
    *resort = 1;
    if (best->y_rounded >= y_top) {
      // The crossing rounds to the slice top itself.  Bent a row lower, a
      // shallow line would be moved along the other line by its whole run
      // over that row, and from there it meets the next line of a fan just
      // below the new top again: it would be dragged down the fan one row
      // per line.  Both lines meet at one point of the slice top instead, and
      // the slice is walked again with them.
      meet_at_top(*best);
      resort_active_lines(active_head(), y_top);
      *y_bottom = candidate;
      return 1;
    }
    int32_t yp = int32_t(ceil_divide(best->y.num, best->y.den));
    if (yp >= y_top) yp = int32_t(floor_divide(best->y.num, best->y.den));
    if (yp != candidate) {
      candidate = yp;
      continue;
    }
    // Every crossing left lies at the candidate or less than half a unit
    // below it: make each pair meet at one point of the candidate's height.
    size_t kept = 0;
    for (const Crossing& k : crossing_work)
      if (k.y_rounded >= candidate) crossing_work[kept++] = k;
    crossing_work.resize(kept);
    bool moved = false;
    for (const Crossing& k : crossing_work) {
      LineGeometry gc = geometry_of(k.c), gd = geometry_of(k.d);
      if (fs.subtract_subcells || k.on_edges) pull.step = 0;
      if (fs.subtract_subcells) {
        bool kept = false;
        const int32_t px = subtract_meeting_x(k, candidate, &kept);
        // A line that ends a unit below this height, a unit or less from the
        // rounded crossing (a crossing just below moved it there), is met at
        // its end: moved up to the crossing, the pair would cross the next
        // line that ends there a unit higher again, one unit up per meeting.
        if (!kept) {
          SliceLine* ending = nullptr;
          for (SliceLine* m : {k.c, k.d})
            if (m->y_bottom == candidate - 1 && m->x_bottom - int64_t(px) <= 1 && px - int64_t(m->x_bottom) <= 1)
              ending = m;
          SliceLine* other = ending == k.c ? k.d : k.c;
          if (ending && !is_vertical(other) && other->y_bottom <= ending->y_bottom &&
              other->y_top > ending->y_bottom) {
            move_line(other, ending->y_bottom, ending->x_bottom, other == k.c ? "filtbott--3" : "filtbott--4");
            moved = true;
            break;
          }
        }
        for (SliceLine* m : {k.c, k.d}) {
          LineGeometry g = geometry_of(m);
          if (x_at_y(g, candidate) == px && passes_integer_x(g, candidate)) continue;
          move_line(m, candidate, px, m == k.c ? "filtbott--3" : "filtbott--4");
          moved = true;
        }
      } else if (k.on_edges) {
        // Both lines meet at the point where their edges cross.
        const int32_t to = int32_t(k.x.num);
        for (SliceLine* m : {k.c, k.d}) {
          LineGeometry g = geometry_of(m);
          if (x_at_y(g, candidate) == to && passes_integer_x(g, candidate)) continue;
          move_line(m, candidate, to, "filtbott--2");
          moved = true;
        }
      } else {
        int32_t rc = x_at_y(gc, candidate), rd = x_at_y(gd, candidate);
        if (rc == rd) continue;
        // A crossing exactly on a grid column is met there, on the grid
        // point nearest the crossing (the row lies less than half a unit
        // from it, and so from both lines along the column).  A sweep of the
        // figure turned a quarter round (a placed cell merged in its own
        // frame, against the flattened copy) meets the crossing on its exact
        // row at that point.  Taken from the nearer line's rounded point, a
        // shallow pair would put it a unit or more along the row.
        Rational cx = k.x, cy{0, 1};
        if (cold(k.c).edge_dy != 0 || cold(k.d).edge_dy != 0) {
          const LineGeometry ec = edge_of(k.c), ed = edge_of(k.d);
          if (line_intersection(&cx, &cy, ec.x_top, ec.y_top, ec.dx, ec.dy, ed.x_top, ed.y_top, ed.dx, ed.dy) < 0 ||
              round_divide(cy.num, cy.den) != candidate)
            cx = k.x;
        }
        if (cx.num % cx.den == 0) {
          const int128 ex = cx.num / cx.den;
          if (ex != rc || ex != rd) {
            // The pair's crossing puts a line back on the point that the
            // crossing with a third line drew it off (see Pull): the other
            // line of the pair meets the two there instead, so that all
            // three meet at the third line's point.
            SliceLine* partner = nullptr;
            if (pull.step == 2 && pull.y == candidate && pull.x == ex)
              partner = pull.line == k.c ? k.d : pull.line == k.d ? k.c : nullptr;
            if (partner) {
              const LineGeometry gp = geometry_of(partner), gl = geometry_of(pull.line);
              if (x_at_y(gp, candidate) == ex && passes_integer_x(gp, candidate) &&
                  passes_integer_x(gl, candidate) && x_at_y(gl, candidate) != ex) {
                move_line(partner, candidate, x_at_y(gl, candidate), "filtbott--10");
                pull.step = 0;
                moved = true;
                break;
              }
            }
            SliceLine* put = nullptr;
            int count = 0;
            for (SliceLine* m : {k.c, k.d}) {
              LineGeometry g = geometry_of(m);
              if (x_at_y(g, candidate) == ex && passes_integer_x(g, candidate)) continue;
              move_line(m, candidate, int32_t(ex), m == k.c ? "filtbott--8" : "filtbott--9");
              put = m;
              ++count;
            }
            pull = count == 1 ? Pull{1, put, candidate, int32_t(ex)} : Pull{};
            moved = true;
            break;
          }
        }
        // The line whose rounded point lies farther from the exact crossing
        // moves to the other's point (the neighbour c on a tie).
        int128 dc = int128(rc) * k.x.den - k.x.num, dd = int128(rd) * k.x.den - k.x.num;
        if (dc < 0) dc = -dc;
        if (dd < 0) dd = -dd;
        const bool tie = dc == dd;
        // Where a line was bent off its edge, which point lies nearer is
        // judged from the crossing of the edges, when that lies within a unit
        // of the lines' own: bent at a crossing with an edge that a cell's
        // merge took away, the line would tie with the other or pass it, and
        // move it a unit off a 45-degree side.  That judgement never moves a
        // line that came in on its edge and passes exactly through its point
        // of the row: that point lies on the edge itself, and so on the grid
        // in every frame the figure is swept in (a cell's figures turned
        // against the flattened copy), where a bent line's point does not.
        // Judged from the edges in a cell's frame, a 45-degree side whose
        // point lay a little farther from the edges' crossing than the bent
        // line's was moved a unit off its slope, where the flattened copy,
        // sweeping the bent line as a shallow one, moved that line instead.
        if (cold(k.c).edge_dy != 0 || cold(k.d).edge_dy != 0) {
          Rational ex{0, 1}, ey{0, 1};
          const LineGeometry ec = edge_of(k.c), ed = edge_of(k.d);
          auto within_unit = [](const Rational& a, const Rational& b) {
            return compare_rational(a, Rational{b.num + b.den, b.den}) < 0 &&
                   compare_rational(a, Rational{b.num - b.den, b.den}) > 0;
          };
          if (line_intersection(&ex, &ey, ec.x_top, ec.y_top, ec.dx, ec.dy, ed.x_top, ed.y_top, ed.dx, ed.dy) >= 0 &&
              within_unit(ex, k.x) && within_unit(ey, k.y)) {
            int128 fc = int128(rc) * ex.den - ex.num, fd = int128(rd) * ex.den - ex.num;
            if (fc < 0) fc = -fc;
            if (fd < 0) fd = -fd;
            const bool c_stays = fc < fd;
            SliceLine* edge_mover = c_stays ? k.d : k.c;
            const bool exact =
                cold(edge_mover).edge_dy == 0 && passes_integer_x(c_stays ? gd : gc, candidate);
            if (fc != fd && !exact) {
              dc = c_stays ? 0 : 1;
              dd = c_stays ? 1 : 0;
            }
          }
        }
        // Of two points as near the lines' own crossing, the line that came
        // in on its edge and passes exactly through its point stays there
        // when the other, bent off its own edge, passes beside its point: a
        // 45-degree side crossed half-way between two points of the row by a
        // side that the flattened copy's merge bent was moved a unit off its
        // slope (the neighbour c moving on a tie), and SNAP45 cut the corner.
        if (tie) {
          const bool bent_c = cold(k.c).edge_dy != 0, bent_d = cold(k.d).edge_dy != 0;
          const bool on_c = passes_integer_x(gc, candidate), on_d = passes_integer_x(gd, candidate);
          if (!bent_c && on_c && bent_d && !on_d) {
            dc = 0;
            dd = 1;
          } else if (!bent_d && on_d && bent_c && !on_c) {
            dc = 1;
            dd = 0;
          }
        }
        SliceLine* mover = dd > dc ? k.d : k.c;
        SliceLine* stayer = mover == k.d ? k.c : k.d;
        int32_t to = mover == k.d ? rc : rd;
        const bool drawn_off = pull.step == 1 && pull.line == mover && pull.y == candidate &&
                               pull.x == (mover == k.d ? rd : rc) &&
                               passes_integer_x(geometry_of(stayer), candidate);
        pull.step = drawn_off ? 2 : 0;
        move_line(mover, candidate, to, "filtbott--2");
        // The line that stays passes the candidate's height only near its
        // rounded point; unless it passes exactly through it, it is bent
        // there too (less than half a unit), so that both lines meet at one
        // point.  Else the two cross again just below that height and the
        // next slice, which cannot bend above its own top, drags the moved
        // line along the other one a unit further each time.
        if (!passes_integer_x(geometry_of(stayer), candidate))
          move_line(stayer, candidate, to, "filtbott--2");
        moved = true;
      }
      if (moved) break;
    }
    if (!moved) break;
    moved_any = 1;
    resort_active_lines(active_head(), y_top);
    searched = false;
  }
  *y_bottom = candidate;
  return moved_any;
}

SliceLine* splitfl(int32_t y, const int32_t* x, SliceLine* line, SliceLine* new_head, const char* name) {
  if (!(line->y_bottom < y && y < line->y_top)) {
    double ex = 0;
    int32_t px = x ? *x : x_at_y(geometry_of(line), y, &ex);
    runtime::print_log("Split at %s, x=%0.5f, %s,  y=%0.5f%s", name, user(px),
                       x ? "Determined" : "Calculated.", user(y), x ? "(Move ends)\n" : "(On line)\n");
    show_slice_line(line, "", 1, 0);
    runtime::print_log("y=%lg, must be >%lg and < %lg\n", user(y), user(line->y_bottom), user(line->y_top));
    runtime::abort_run("Internal error splitfl--1 at %s", name);
  }
  // A bent line split at its own point there goes back onto its edge.
  int32_t px = x ? *x : edge_vertex_x(line, y, x_at_y(geometry_of(line), y));
  if (!x && y == scan.y_top) line->x_cur = px;
  int32_t old_dx = line->dx, old_dy = line->dy;
  remember_edge(line);
  SliceLine* n = new_slice_line();
  super_fl& nc = cold(n);
  nc.line = cold(line).line;
  nc.edge_x = cold(line).edge_x;
  nc.edge_y = cold(line).edge_y;
  nc.edge_dx = cold(line).edge_dx;
  nc.edge_dy = cold(line).edge_dy;
  nc.line.line_number = nc.line_serial;
  n->x_top = n->x_cur = px;
  n->y_top = y;
  n->x_bottom = line->x_bottom;
  n->y_bottom = line->y_bottom;
  n->side = line->side;
  n->input = line->input;
  remove_event(line);
  line->flags &= uint8_t(~kTopEvent);
  line->flags |= kEndsHere;
  line->x_bottom = px;
  line->y_bottom = y;
  for (SliceLine* s : {line, n}) {
    int32_t dx = 0, dy = 0, c = 0;
    reduce_direction(int64_t(s->x_bottom) - s->x_top, int64_t(s->y_bottom) - s->y_top, &dx, &dy, &c);
    s->dx = dx;
    s->dy = dy;
    FRACTURE_LINE& l = cold(s).line;
    l.x_top = s->x_top;
    l.y_top = s->y_top;
    l.x_bottom = s->x_bottom;
    l.y_bottom = s->y_bottom;
    l.dx = dx;
    l.dy = dy;
    l.slope_class = c;
  }
  if (line->dx != old_dx || line->dy != old_dy || n->dx != old_dx || n->dy != old_dy)
    note_slope_change();
  if (x) append_waiting_line(n);
  else if (new_head) insert_new_line(n);
  else append_waiting_line(n);
  return n;
}

int32_t x_at_y_outward(SliceLine* l, int32_t y, int* moved) {
  if (moved) *moved = 0;
  LineGeometry g = geometry_of(l);
  if (y == l->y_top || y == l->y_bottom || is_vertical(l)) return x_at_y(g, y);
  if (passes_integer_x(g, y)) return x_at_y(g, y);
  if (moved) *moved = 1;
  bool up = (l->input == 0 && l->side == -1) || (l->input == 1 && l->side == 1);
  return up ? x_at_y_ceil(g, y) : x_at_y_floor(g, y);
}

// ---- The sweep ------------------------------------------------------------------------------------

void scan_slices(int32_t layer_a, int32_t layer_b, int operation, int32_t output_lines,
                 int32_t output_vertices, int32_t output_pairs,
                 std::vector<FRACTURE_LINE>* output_buffer, int32_t* line_count,
                 std::vector<POLY_PAIRS>* pair_buffer, int32_t* pair_count, int32_t counters[4],
                 const char* name) {
  runtime::check_virtual_array_type(output_lines, kFractureLineBytes, "0FRACTURE_LINES", "filter--12");
  runtime::check_virtual_array_type(output_vertices, kSuperVertexBytes, "0SUPER_VERTEXs", "filter--13");
  runtime::check_virtual_array_type(output_pairs, 8, "0POLY_PAIRS", "filter--14");
  scan.operation = operation;
  scan.layer_a = layer_a;
  scan.layer_b = layer_b;
  scan.output_lines = output_lines;
  scan.output_vertices = output_vertices;
  scan.output_pairs = output_pairs;
  // What a scan that failed left unadded goes with its arrays.
  scan.lines_made.clear();
  scan.vertices_made.clear();
  scan.vertices_array = output_vertices;
  scan.output_buffer = output_buffer;
  scan.pair_buffer = pair_buffer;
  scan.line_count = 0;
  scan.pair_count = 0;
  scan.name = name ? name : "";
  scan.sign[0] = scan.sign[1] = 1;
  scan.has_border = 0;
  for (int& v : scan.f) v = 0;
  // A scan that repeats the one before takes the edges of its bent lines.
  fs.carried_edges.clear();
  if (fs.redo && fs.edges_complete) fs.carried_edges.swap(fs.emitted_edges);
  fs.emitted_edges.clear();
  fs.edges_complete = false;
  fs.redo = 0;
  fs.slope_changes = 0;
  fs.scan_bend = 0;
  ensure_polygon_numbering();
  w = Walk{};
  sk.vertical_walks = 0;
  sk.fast = false;
  sk.last_slanted = false;
  sk.walked.clear();
  stop_vertical_index();
  if (counters)
    for (int i = 0; i < 4; ++i) counters[i] = 0;
  if (operation >= 0 && operation <= 13) {
    const BooleanRow& row = boolean_row(operation);
    for (int i = 0; i < 4; ++i) scan.f[i] = row.f[i];
    scan.sign[0] = row.sign_a;
    scan.sign[1] = row.sign_b;
  }
  int32_t y_top = 0;
  if (operation >= 0 && operation <= 13 && scan.f[0] == 1) {
    FRACTURE_LINE left{}, right{};
    bordrlin(&left, &right, line_list_array(1), line_list_array(2));
    insert_active_before(make_border_line(left), active_tail());
    insert_active_before(make_border_line(right), active_tail());
    scan.has_border = 1;
    y_top = left.y_top;
  }
  int timer = fs.timer.current, stack_timer = fs.stack_timer.current;
  if (timer > 0) runtime::start_timer(timer);
  if (stack_timer > 0) runtime::push_timer(stack_timer);
  bool first = true;
  int32_t bottom = 0;
  for (;;) {
    int32_t next = next_slice_top();
    if (first) {
      if (!scan.has_border) y_top = next;
      first = false;
    } else {
      y_top = bottom;
    }
    if (next > y_top) {
      runtime::abort_run("Internal error filter--1  ytop=%0.5f, ybot=%0.5f\n", user(y_top), user(next));
    }
    scan.y_top = y_top;
    scan.forced_split_x.clear();
    int rewalks = 0;
    int32_t slice_counters[4];
    std::memcpy(slice_counters, w.c.counters, sizeof slice_counters);
    for (;;) {
      std::memcpy(w.c.counters, slice_counters, sizeof slice_counters);
      SliceLine* head = nullptr;
      int took = take_new_lines(y_top, &head);
      if (!took && active_list_empty()) goto done;
      scan.y_bottom = next_slice_top();
      plan_walk(rewalks == 0);
      walk_slice();
      sk.last_slanted = slanted_chain_head() != nullptr;
      if (sk.fast) {
        // The lines stepped over did not raise the next slice top.
        int32_t b = highest_active_bottom_below(y_top);
        if (b != kNoLine && b > scan.y_bottom) scan.y_bottom = b;
      }
      check_open_negatives();
      if (force_groups_with_events()) {
        if (++rewalks > 100000) runtime::abort_run("Internal error filter--15, %s", scan.name);
        roll_back_states();
        continue;
      }
      int resort = 0;
      if (slanted_chain_head()) {
        int32_t yb = scan.y_bottom;
        if (filtbott(y_top, &yb, &resort)) {
          if (++rewalks > 100000) runtime::abort_run("Internal error filter--15, %s", scan.name);
          roll_back_states();
          continue;
        }
        scan.y_bottom = yb;
      }
      filtlink(event_head(), cold(event_tail()).prev_event);
      if (resort) {
        resort_active_lines(active_head(), scan.y_bottom);
      } else {
        for (SliceLine* p = slanted_chain_head(); p; p = p->next_slanted)
          p->x_cur = x_at_y(geometry_of(p), scan.y_bottom);
      }
      slanted_chain_head() = nullptr;
      break;
    }
    bottom = scan.y_bottom;
  }
done:
  add_made_lines_and_vertices();
  stop_vertical_index();
  sk.walked.clear();
  // Lines still waiting or active have no further slice: the inputs were
  // exhausted.  They are returned to the pool with it.
  if (counters)
    for (int i = 0; i < 4; ++i) counters[i] = w.c.counters[i];
  if (line_count) *line_count = scan.line_count;
  if (pair_count) *pair_count = scan.pair_count;
  if (timer > 0) runtime::stop_timer(timer);
  if (stack_timer > 0) runtime::pop_timer(stack_timer);
  fs.current_tolerance = fs.base_tolerance;
  fs.edges_complete = true;
}

// ---- Filtering ----------------------------------------------------------------------------------------

namespace {

void complex_panel_message() {
  runtime::print_log_and_console("There is a very complex panel at\nx = %lg to %lg, y=%lg to %lg\n",
                                 user(panel.panel_window[0]), user(panel.panel_window[1]),
                                 user(panel.panel_window[3]), user(panel.panel_window[2]));
}

}  // namespace

int check_filter_rounds(int32_t rounds) {
  if (rounds == 10 && !fs.complex_warned) {
    fs.complex_warned = 1;
    runtime::print_warning_banner(nullptr);
    complex_panel_message();
    runtime::print_wrapped_text(
        1, runtime::run.log_stream, "%s",
        "This may lead to a very serious increase in running time.   You may want to try "
        "smaller panels.  (This warning will NOT be repeated for future complex panels.)");
  }
  if (rounds <= run_options.max_iterations) return 1;
  complex_panel_message();
  runtime::print_log_and_console(
      "    The program has already done %d iterations of a complex algorithum.\n", int(rounds - 1));
  runtime::print_log_and_console(
      "    It is possible more iterations may work, at a large expense in running time.\n");
  runtime::print_log_and_console("Solutions:\n");
  runtime::print_log_and_console("     1) Try smaller panel sizes. THIS SHOULD BE TRIED FIRST\n");
  runtime::print_log_and_console(
      "     2) Set  MAX_ITERATIONS = <value>, where value is greater than %d, on the DRC command "
      "line.\n",
      int(run_options.max_iterations));
  runtime::print_log_and_console(
      "     3) See MAX_ITERATIONS in the program's documentation for what the limit trades.\n");
  runtime::print_log_and_console("**** THIS MESSAGE IS ON YOUR LOG FILE, %s ****\n", run_options.log_file);
  return 0;
}

namespace {
std::vector<std::array<int32_t, 4>> tip_lines_of(const std::vector<FRACTURE_LINE>& lines, bool split_sides_only);
std::vector<FRACTURE_LINE> lines_of(int32_t array);
bool has_line_off_upright(int32_t array);
}  // namespace

void filter_fracture_lines(int32_t lines, int32_t vertices, int32_t output_layer, const char* name) {
  runtime::check_virtual_array_type(lines, kFractureLineBytes, "0FRACTURE_LINES", "filter--15");
  runtime::check_virtual_array_type(vertices, kSuperVertexBytes, "0SUPER_VERTEXs", "filter--16");
  fs.filter_calls += 1;
  ensure_polygon_numbering();
  int32_t first = runtime::peek_next_number(2);
  note_first_polygon(output_layer, first);
  int32_t vertices_at_start = vertices ? runtime::number_of_items(vertices, "filter--16A") : 0;
  fs.rounds = 0;
  // A re-filter after a logical operation that bent lines inherits its bends.
  fs.inherited_bends = redo_flag() ? fs.scan_bend + 1 : 0;
  struct ClearBends {
    ~ClearBends() {
      fs.inherited_bends = 0;
      fs.snapped = false;
    }
  } clear_bends;
  // A round that redoes the merge keeps the tips the round before it kept:
  // where that round split a side of a thin tip in mid-edge, the piece
  // above would make the tip a sliver of its own height.
  struct RestoreTips {
    std::vector<std::array<int32_t, 4>> was;
    ~RestoreTips() { fs.tip_lines = std::move(was); }
  } restore_tips{fs.tip_lines};
  std::string scan_name = std::string("filter--17, ") + (name ? name : "");
  for (;;) {
    int32_t scratch = runtime::create_virtual_array("FILTER_SCRATCH", kFractureLineBytes);
    int32_t pairs = runtime::create_virtual_array("CONNECTED_POLYS", 8);
    int32_t layer = 0;
    init_one_line_list(lines, 0, 5000, 1, &layer);
    scan.output_layer = int16_t(output_layer);
    scan_slices(layer, 0, kMergeOperation, scratch, vertices, pairs, nullptr, nullptr, nullptr,
                nullptr, nullptr, scan_name.c_str());
    free_line_lists();
    if (fs.redo) {
      // The next round re-merges lines bent in this one: negative regions are
      // the bends' leftovers, not bad input.
      fs.inherited_bends += fs.scan_bend + 1;
      if (!check_filter_rounds(fs.rounds)) {
        runtime::release_virtual_array(scratch, "filter--18");
        runtime::release_virtual_array(pairs, "filter--19");
        runtime::abort_run("Run aborted.");
      }
      runtime::move_virtual_array(lines, scratch, "filter--20");
      if (vertices) runtime::cut_back_virtual_array(vertices, vertices_at_start, "filter--21");
      runtime::release_virtual_array(pairs, "filter--22");
      sort_fracture_line_array(lines);
      if (has_line_off_upright(lines)) {
        const std::vector<std::array<int32_t, 4>> split = tip_lines_of(lines_of(lines), true);
        if (!split.empty()) {
          fs.tip_lines.insert(fs.tip_lines.end(), split.begin(), split.end());
          std::sort(fs.tip_lines.begin(), fs.tip_lines.end());
          fs.tip_lines.erase(std::unique(fs.tip_lines.begin(), fs.tip_lines.end()), fs.tip_lines.end());
        }
      }
      continue;
    }
    int32_t last = runtime::get_last_number(2);
    note_last_polygon(output_layer, last);
    runtime::move_virtual_array(lines, scratch, "filter--23");
    equi(pairs, nullptr, 0, first, last);
    repl_pno(lines);
    if (vertices) renumber_super_vertices(vertices);
    free_polygon_links();
    runtime::release_virtual_array(pairs, "filter--24");
    break;
  }
}

// ---- Small state -------------------------------------------------------------------------------------

void add_made_lines_and_vertices() {
  if (!scan.lines_made.empty()) {
    runtime::add_items(scan.output_lines, int32_t(scan.lines_made.size()), scan.lines_made.data(), "filtlink--emit");
    scan.lines_made.clear();
  }
  if (!scan.vertices_made.empty()) {
    runtime::add_items(scan.vertices_array, int32_t(scan.vertices_made.size()), scan.vertices_made.data(),
                       "filtlink--vertices");
    scan.vertices_made.clear();
  }
}

void ensure_polygon_numbering() {
  // Polygon numbers start at 1 in a run that has not numbered any yet.
  if (runtime::peek_next_number(2) < 1) runtime::start_numbering(2, 1);
}

void set_filter_tolerance(int32_t t) {
  fs.base_tolerance = t;
  fs.current_tolerance = t;
}
void widen_filter_tolerance(int32_t t) {
  if (t > fs.current_tolerance) fs.current_tolerance = t;
}
int32_t get_filter_tolerance() { return fs.base_tolerance; }
int32_t current_filter_tolerance() { return fs.current_tolerance; }
void allow_turned_over_regions() { fs.snapped = true; }

void note_slope_change() {
  fs.slope_changes += 1;
  if (!fs.redo) {
    fs.redo = 1;
    fs.rounds += 1;
    scan.output_vertices = 0;  // no more vertices in this scan
  }
}
int redo_flag() { return fs.redo; }

void note_emitted_edge(const FRACTURE_LINE& out, const SliceLine* from) {
  if (out.dx == 0 || out.text_number != 0 || out.y_top == out.y_bottom) return;
  const super_fl& c = cold(const_cast<SliceLine*>(from));
  if (c.edge_dy == 0 && out.dx == from->dx && out.dy == from->dy) return;
  const LineGeometry e = edge_of(from);
  if (e.dx == 0 || e.dy == 0) return;
  // Only a line that stays within a row's run of its edge at both ends.
  const int64_t run = (int64_t(e.dx < 0 ? -e.dx : e.dx) + (-int64_t(e.dy)) - 1) / (-int64_t(e.dy)) + 1;
  for (const auto& [x, y] : {std::pair{out.x_top, out.y_top}, std::pair{out.x_bottom, out.y_bottom}}) {
    const Rational xe = exact_x_at_y(e, y);
    int128 d = int128(x) * xe.den - xe.num;
    if (d < 0) d = -d;
    if (d > int128(run) * xe.den) return;
  }
  fs.emitted_edges.emplace(std::array<int32_t, 4>{out.x_top, out.y_top, out.x_bottom, out.y_bottom},
                           std::array<int32_t, 4>{e.x_top, e.y_top, e.dx, e.dy});
}

namespace {
// Whether the line from (x0, y0) to (x1, y1) stays within a row's run of
// the edge at both ends.
bool near_edge(const LineGeometry& e, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (e.dx == 0 || e.dy == 0) return false;
  const int64_t run = (int64_t(e.dx < 0 ? -e.dx : e.dx) + (-int64_t(e.dy)) - 1) / (-int64_t(e.dy)) + 1;
  for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y1}}) {
    const Rational xe = exact_x_at_y(e, y);
    int128 d = int128(x) * xe.den - xe.num;
    if (d < 0) d = -d;
    if (d > int128(run) * xe.den) return false;
  }
  return true;
}
}  // namespace

// The edge goes with the line into the next operation: a grid point of it
// in the record's first reserved block, its reduced direction in the second
// (both zero when the line lies on its own edge).  The records never leave
// the run.
void store_edge(FRACTURE_LINE& out, const SliceLine* from) {
  int32_t e4[4] = {0, 0, 0, 0};
  if (out.dx != 0 && out.text_number == 0 && out.y_top != out.y_bottom) {
    const LineGeometry e = edge_of(from);
    const bool own = e.dx == out.dx && e.dy == out.dy &&
                     (int64_t(out.x_top) - e.x_top) * e.dy == (int64_t(out.y_top) - e.y_top) * e.dx;
    if (!own && near_edge(e, out.x_top, out.y_top, out.x_bottom, out.y_bottom)) {
      e4[0] = e.x_top;
      e4[1] = e.y_top;
      e4[2] = e.dx;
      e4[3] = e.dy;
    }
  }
  std::memcpy(out.reserved_1, e4, 8);
  std::memcpy(out.reserved_2, e4 + 2, 8);
}

namespace {
// The side table of this run, or none (a table of an earlier run in the
// process went with its virtual arrays).
bool side_table_open() {
  if (fs.side_array == 0) return false;
  if (runtime::virtual_array_exists(fs.side_array) &&
      runtime::get_virtual_array_serial(fs.side_array) == fs.side_serial)
    return true;
  fs.side_array = fs.side_serial = fs.side_slots = fs.side_count = 0;
  return false;
}

int32_t new_side_table(int32_t slots) {
  const int32_t a = runtime::create_virtual_array("SIDE EDGES", int(sizeof(SideEdge)));
  runtime::protect_virtual_array(a, "filter--41");
  const SideEdge empty{};
  const std::vector<SideEdge> room(size_t(std::min(slots, 1024)), empty);
  for (int32_t at = 0; at < slots; at += int32_t(room.size()))
    runtime::add_items(a, std::min(int32_t(room.size()), slots - at), room.data(), "filter--42");
  return a;
}

// The slot of the key in the table, or of the empty slot where it goes.
int32_t side_slot(int32_t array, int32_t slots, const int32_t key[5], SideEdge* item) {
  int32_t k = int32_t(side_hash(key) & uint64_t(slots - 1));
  for (;;) {
    runtime::get_item(array, k, item, "filter--43");
    if (!item->used || std::memcmp(item->key, key, sizeof item->key) == 0) return k;
    k = (k + 1) & (slots - 1);
  }
}

void put_side(const SideEdge& e) {
  SideEdge at;
  const int32_t k = side_slot(fs.side_array, fs.side_slots, e.key, &at);
  if (!at.used) fs.side_count += 1;
  runtime::set_item(fs.side_array, k, &e, "filter--44");
}

// Twice the slots, the sides moved over.
void grow_side_table() {
  const int32_t old = fs.side_array, old_slots = fs.side_slots;
  fs.side_slots = old_slots * 2;
  fs.side_array = new_side_table(fs.side_slots);
  fs.side_serial = runtime::get_virtual_array_serial(fs.side_array);
  fs.side_count = 0;
  std::vector<SideEdge> batch(1024);
  for (int32_t at = 0; at < old_slots; at += int32_t(batch.size())) {
    const int32_t n = std::min(int32_t(batch.size()), old_slots - at);
    runtime::get_items(old, at, n, batch.data(), n, "filter--45");
    for (int32_t k = 0; k < n; ++k)
      if (batch[size_t(k)].used) put_side(batch[size_t(k)]);
  }
  runtime::unprotect_virtual_array(old, "filter--46");
  runtime::release_virtual_array(old, "filter--46");
}
}  // namespace

// A side that a scan makes into a figure leaves its edge beside the cell's
// stored figures, for the walks that read the figure again (in the cell or
// placed in another): the stored figure keeps only the rounded ends.
void note_side_edge(const FRACTURE_LINE& out) {
  int32_t e4[4];
  std::memcpy(e4, out.reserved_1, 8);
  std::memcpy(e4 + 2, out.reserved_2, 8);
  if (e4[3] == 0) return;
  if (!side_table_open()) {
    fs.side_slots = 1024;
    fs.side_array = new_side_table(fs.side_slots);
    fs.side_serial = runtime::get_virtual_array_serial(fs.side_array);
  }
  SideEdge e{1, {driver.current_cell, out.x_top, out.y_top, out.x_bottom, out.y_bottom}, {e4[0], e4[1], e4[2], e4[3]}};
  SideEdge at;
  const int32_t k = side_slot(fs.side_array, fs.side_slots, e.key, &at);
  if (at.used) {
    if (std::memcmp(at.edge, e.edge, sizeof e.edge) == 0 || at.edge[3] == 0) return;
    // Another edge for the same side: either would depend on which scan
    // came last, so the side keeps none.
    const LineGeometry a{at.edge[0], at.edge[1], at.edge[0], at.edge[1], at.edge[2], at.edge[3]};
    const LineGeometry b{e4[0], e4[1], e4[0], e4[1], e4[2], e4[3]};
    const bool same_edge = a.dx == b.dx && a.dy == b.dy &&
                           (int64_t(b.x_top) - a.x_top) * a.dy == (int64_t(b.y_top) - a.y_top) * a.dx;
    if (same_edge) return;
    std::memset(at.edge, 0, sizeof at.edge);
    runtime::set_item(fs.side_array, k, &at, "filter--44");
    return;
  }
  runtime::set_item(fs.side_array, k, &e, "filter--44");
  fs.side_count += 1;
  if (int64_t(fs.side_count) * 2 > fs.side_slots) grow_side_table();
}

void forget_side_edges() {
  if (side_table_open()) {
    runtime::unprotect_virtual_array(fs.side_array, "filter--47");
    runtime::release_virtual_array(fs.side_array, "filter--47");
  }
  fs.side_array = fs.side_serial = fs.side_slots = fs.side_count = 0;
}

bool side_edge(int32_t cell, int32_t x_top, int32_t y_top, int32_t x_bottom, int32_t y_bottom, int32_t edge[4]) {
  if (!side_table_open()) return false;
  const int32_t key[5] = {cell, x_top, y_top, x_bottom, y_bottom};
  SideEdge at;
  side_slot(fs.side_array, fs.side_slots, key, &at);
  if (!at.used || at.edge[3] == 0) return false;
  std::memcpy(edge, at.edge, sizeof at.edge);
  return true;
}

// A line that comes in as the piece of an edge an earlier operation bent or
// cut takes that edge back, when it still lies beside it (an operation that
// moves lines, a sizing, leaves it on its own).
void take_carried_edge(SliceLine* line) {
  if (line->dx == 0) return;
  const FRACTURE_LINE& l = cold(line).line;
  int32_t e4[4];
  std::memcpy(e4, l.reserved_1, 8);
  std::memcpy(e4 + 2, l.reserved_2, 8);
  if (e4[3] != 0) {
    const LineGeometry e{e4[0], e4[1], e4[0], e4[1], e4[2], e4[3]};
    if (near_edge(e, line->x_top, line->y_top, line->x_bottom, line->y_bottom)) {
      super_fl& c = cold(line);
      c.edge_x = e4[0];
      c.edge_y = e4[1];
      c.edge_dx = e4[2];
      c.edge_dy = e4[3];
    }
  }
  if (fs.carried_edges.empty()) return;
  const auto it =
      fs.carried_edges.find(std::array<int32_t, 4>{line->x_top, line->y_top, line->x_bottom, line->y_bottom});
  if (it == fs.carried_edges.end()) return;
  super_fl& c = cold(line);
  c.edge_x = it->second[0];
  c.edge_y = it->second[1];
  c.edge_dx = it->second[2];
  c.edge_dy = it->second[3];
}
int32_t round_counter() { return fs.rounds; }
void set_round_counter(int32_t rounds) { fs.rounds = rounds; }
int32_t slope_change_count() { return fs.slope_changes; }

NoteCutPoints::NoteCutPoints(std::vector<std::array<int32_t, 2>>* into) : was_(scan.cut_points) {
  scan.cut_points = into;
}
NoteCutPoints::~NoteCutPoints() { scan.cut_points = was_; }

void set_subtract_subcells(int flag) { fs.subtract_subcells = flag; }
int get_subtract_subcells() { return fs.subtract_subcells; }
void set_window_operand(int input) { fs.window_operand = input; }

namespace {
// The ends and directions of the lines that bound the thin tips KeepCutTips
// keeps, sorted; with split_sides_only only the tips one of whose sides is
// split in mid-edge.
std::vector<std::array<int32_t, 4>> tip_lines_of(const std::vector<FRACTURE_LINE>& lines, bool split_sides_only) {
  auto key = [](int32_t x, int32_t y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); };
  std::vector<std::pair<uint64_t, size_t>> tops;
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].text_number == 0) tops.emplace_back(key(lines[k].x_top, lines[k].y_top), k);
  std::sort(tops.begin(), tops.end());
  auto starting_at = [&](int32_t x, int32_t y) {
    const uint64_t at = key(x, y);
    auto first = std::lower_bound(tops.begin(), tops.end(), std::make_pair(at, size_t(0)));
    auto last = first;
    while (last != tops.end() && last->first == at) ++last;
    return std::make_pair(first, last);
  };
  std::vector<std::array<int32_t, 4>> tips;
  auto keep = [&](const FRACTURE_LINE& l) {
    tips.push_back({l.x_top, l.y_top, l.dx, l.dy});
    tips.push_back({l.x_bottom, l.y_bottom, l.dx, l.dy});
  };
  // A cut along x at x keeps its vertical edges between the two tip sides'
  // ends y1 and y2, on both sides.
  auto keep_cut_edges = [&](int32_t x, int32_t y1, int32_t y2) {
    const int32_t low = std::min(y1, y2), high = std::max(y1, y2);
    for (const FRACTURE_LINE& v : lines)
      if (v.text_number == 0 && v.x_top == x && v.x_bottom == x && v.y_bottom <= high && v.y_top >= low &&
          v.y_top > v.y_bottom)
        keep(v);
  };
  // The line that goes on from l's lower end across a cut: same side, same
  // direction in x (across a cut along x not the cut's own vertical edge).
  auto going_on = [&](const FRACTURE_LINE& l, bool across_x) -> const FRACTURE_LINE* {
    auto [first, last] = starting_at(l.x_bottom, l.y_bottom);
    for (auto at = first; at != last; ++at) {
      const FRACTURE_LINE& m = lines[at->second];
      if (m.side != l.side || (across_x && m.x_top == m.x_bottom)) continue;
      if ((m.x_bottom > m.x_top) == (l.x_bottom > l.x_top) && (m.x_bottom < m.x_top) == (l.x_bottom < l.x_top))
        return &m;
    }
    return nullptr;
  };
  for (size_t i = 0; i < tops.size();) {
    size_t j = i;
    while (j < tops.size() && tops[j].first == tops[i].first) ++j;
    for (size_t p = i; p < j; ++p)
      for (size_t q = p + 1; q < j; ++q) {
        const FRACTURE_LINE& a = lines[tops[p].second];
        const FRACTURE_LINE& b = lines[tops[q].second];
        if (a.side == b.side) continue;
        // The inside lies between them: just below the point the line on the
        // left has the inside on its right.  Two that bound outside between
        // them are the edges of a figure that a piece of another's lacks
        // (the piece and the figure overlap there), and their slivers go.
        const int64_t run_a = int64_t(a.x_bottom) - a.x_top, fall_a = int64_t(a.y_top) - a.y_bottom;
        const int64_t run_b = int64_t(b.x_bottom) - b.x_top, fall_b = int64_t(b.y_top) - b.y_bottom;
        const __int128 left_of = __int128(run_a) * fall_b - __int128(run_b) * fall_a;
        if (left_of == 0 || (left_of < 0 ? a.side : b.side) != 1) continue;
        const bool across_x = a.x_bottom == b.x_bottom;
        if (!across_x && a.y_bottom != b.y_bottom) {
          // One side of a tip split in mid-edge (where an earlier merge put
          // a vertex on it) above the other's end: the piece below goes on
          // along the same edge, and the tip is as thin as where the side
          // was left whole.
          const FRACTURE_LINE& s = a.y_bottom > b.y_bottom ? a : b;
          auto [first, last] = starting_at(s.x_bottom, s.y_bottom);
          for (auto at = first; at != last; ++at) {
            const FRACTURE_LINE& m = lines[at->second];
            if (m.side != s.side || m.dx != s.dx || m.dy != s.dy) continue;
            for (const FRACTURE_LINE* l : {&a, &b, &m}) keep(*l);
            break;
          }
          continue;
        }
        if (split_sides_only) continue;
        const FRACTURE_LINE* on_a = going_on(a, across_x);
        const FRACTURE_LINE* on_b = on_a ? going_on(b, across_x) : nullptr;
        if (!on_b) continue;
        for (const FRACTURE_LINE* l : {&a, &b, on_a, on_b}) keep(*l);
        if (!across_x) continue;
        keep_cut_edges(a.x_bottom, a.y_bottom, b.y_bottom);
      }
    i = j;
  }
  if (split_sides_only) {
    std::sort(tips.begin(), tips.end());
    tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
    return tips;
  }
  // The tip below a cut along y, or beside a cut along x with its point
  // below the cut's ends: two lines with the inside between them that end
  // at one point and begin on one cut, where lines of the same side and
  // direction come from beyond it.
  std::vector<std::pair<uint64_t, size_t>> bottoms;
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].text_number == 0 && lines[k].x_top != lines[k].x_bottom)
      bottoms.emplace_back(key(lines[k].x_bottom, lines[k].y_bottom), k);
  std::sort(bottoms.begin(), bottoms.end());
  std::vector<std::pair<uint64_t, size_t>> ends;
  for (size_t k = 0; k < lines.size(); ++k)
    if (lines[k].text_number == 0) ends.emplace_back(key(lines[k].x_bottom, lines[k].y_bottom), k);
  std::sort(ends.begin(), ends.end());
  // The line that comes to l's upper end across a cut: same side, same
  // direction in x (across a cut along x not the cut's own vertical edge).
  auto coming = [&](const FRACTURE_LINE& l, bool across_x) -> const FRACTURE_LINE* {
    const uint64_t at = key(l.x_top, l.y_top);
    for (auto it = std::lower_bound(ends.begin(), ends.end(), std::make_pair(at, size_t(0)));
         it != ends.end() && it->first == at; ++it) {
      const FRACTURE_LINE& m = lines[it->second];
      if (m.side != l.side || (across_x && m.x_top == m.x_bottom)) continue;
      if ((m.x_bottom > m.x_top) == (l.x_bottom > l.x_top) && (m.x_bottom < m.x_top) == (l.x_bottom < l.x_top))
        return &m;
    }
    return nullptr;
  };
  for (size_t i = 0; i < bottoms.size();) {
    size_t j = i;
    while (j < bottoms.size() && bottoms[j].first == bottoms[i].first) ++j;
    // With one of the two sides upright: the slanted one is listed, the
    // upright one is looked up among all the lines ending there.
    auto first = std::lower_bound(ends.begin(), ends.end(), std::make_pair(bottoms[i].first, size_t(0)));
    for (size_t p = i; p < j; ++p)
      for (auto at = first; at != ends.end() && at->first == bottoms[i].first; ++at) {
        const FRACTURE_LINE& a = lines[bottoms[p].second];
        const FRACTURE_LINE& b = lines[at->second];
        if (a.side == b.side || (b.x_top != b.x_bottom && at->second < bottoms[p].second)) continue;
        // Just above the point the line on the left has the inside on its
        // right.
        const int64_t run_a = int64_t(a.x_bottom) - a.x_top, fall_a = int64_t(a.y_top) - a.y_bottom;
        const int64_t run_b = int64_t(b.x_bottom) - b.x_top, fall_b = int64_t(b.y_top) - b.y_bottom;
        const __int128 left_of = __int128(run_a) * fall_b - __int128(run_b) * fall_a;
        if (left_of == 0 || (left_of > 0 ? a.side : b.side) != 1) continue;
        const bool across_x = a.x_top == b.x_top;
        if (!across_x && a.y_top != b.y_top) continue;
        const FRACTURE_LINE* on_a = coming(a, across_x);
        const FRACTURE_LINE* on_b = on_a ? coming(b, across_x) : nullptr;
        if (!on_b) continue;
        for (const FRACTURE_LINE* l : {&a, &b, on_a, on_b}) keep(*l);
        if (!across_x) continue;
        keep_cut_edges(a.x_top, a.y_top, b.y_top);
      }
    i = j;
  }
  std::sort(tips.begin(), tips.end());
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  return tips;
}
}  // namespace

KeepCutTips::KeepCutTips(const std::vector<FRACTURE_LINE>& lines) : was_(std::move(fs.tip_lines)) {
  fs.tip_lines = tip_lines_of(lines, false);
}
namespace {
std::vector<FRACTURE_LINE> lines_of(int32_t array) {
  std::vector<FRACTURE_LINE> lines(size_t(array ? runtime::number_of_items_or_zero(array) : 0));
  if (!lines.empty())
    runtime::get_items(array, 0, int32_t(lines.size()), lines.data(), int32_t(lines.size()), "keeptips--1");
  return lines;
}

// Whether a line (not a text) of the array runs off the upright.  A tip is
// made by two lines with the inside between them that begin or end at one
// point, and at least one of the two is not upright: two upright lines
// beginning at one point have no inside between them (the one on the left
// is the one on the right), and only a line that is not upright is looked
// for as the side of a tip ending at a point.  Lines that are all upright
// make no tip, whatever their order.
bool has_line_off_upright(int32_t array) {
  const int32_t n = array ? runtime::number_of_items_or_zero(array) : 0;
  bool off = false;
  for (int32_t first = 0; first < n && !off;) {
    int32_t got = 0;
    const void* page = runtime::get_items_pointer(array, 0, first, n - first, 0, &got, "keeptips--2");
    const auto* run = static_cast<const FRACTURE_LINE*>(page);
    if (!run || got <= 0) return true;
    for (int32_t k = 0; k < got && !off; ++k) off = run[k].text_number == 0 && run[k].x_top != run[k].x_bottom;
    first += got;
  }
  if (n > 0) runtime::unlock(array, 0, "keeptips--3");
  return off;
}
}  // namespace
// Without a line off the upright there is no tip to keep.
KeepCutTips::KeepCutTips(int32_t line_array)
    : KeepCutTips(has_line_off_upright(line_array) ? lines_of(line_array) : std::vector<FRACTURE_LINE>()) {}
KeepCutTips::~KeepCutTips() { fs.tip_lines = std::move(was_); }
bool KeepCutTips::any() const { return !fs.tip_lines.empty(); }

ExactMerge::ExactMerge(bool on) : was_(fs.exact_merge) { fs.exact_merge = was_ || on; }
ExactMerge::~ExactMerge() { fs.exact_merge = was_; }

void set_filter_timer(int timer) { fs.timer.current = timer; }
void push_filter_timer(int timer) { fs.timer.push(timer); }
void pop_filter_timer() { fs.timer.pop(); }
void set_filter_stack_timer(int timer) { fs.stack_timer.current = timer; }
void push_filter_stack_timer(int timer) { fs.stack_timer.push(timer); }
void pop_filter_stack_timer() { fs.stack_timer.pop(); }

int64_t filter_call_count() { return fs.filter_calls; }
int64_t logic_call_count() { return fs.logic_calls; }
int64_t input_polygon_call_count() { return fs.input_polygon_calls; }
void count_logic_call() { fs.logic_calls += 1; }
void count_input_polygon_call() { fs.input_polygon_calls += 1; }
void count_filter_call() { fs.filter_calls += 1; }

void set_input_cell(int32_t cell) { fs.input_cell = cell; }
int32_t get_input_cell() { return fs.input_cell; }
void set_reading_main_cell(int flag) { fs.reading_main = flag; }
int is_reading_main_cell() { return fs.reading_main; }

void set_layer_count(int32_t count) { fs.layer_count = count; }
int32_t get_layer_count() { return fs.layer_count; }

void alloc_polygon_ranges(int32_t layer_count) {
  fs.first_polygon.assign(size_t(layer_count > 0 ? layer_count : 0), 0);
  fs.last_polygon.assign(size_t(layer_count > 0 ? layer_count : 0), 0);
}
void note_first_polygon(int32_t layer, int32_t number) {
  if (layer < 0) return;
  if (size_t(layer) >= fs.first_polygon.size()) {
    fs.first_polygon.resize(size_t(layer) + 1, 0);
    fs.last_polygon.resize(size_t(layer) + 1, 0);
  }
  fs.first_polygon[size_t(layer)] = number;
}
void note_last_polygon(int32_t layer, int32_t number) {
  if (layer < 0) return;
  if (size_t(layer) >= fs.last_polygon.size()) {
    fs.first_polygon.resize(size_t(layer) + 1, 0);
    fs.last_polygon.resize(size_t(layer) + 1, 0);
  }
  fs.last_polygon[size_t(layer)] = number;
}
int32_t first_polygon(int32_t layer) {
  return layer >= 0 && size_t(layer) < fs.first_polygon.size() ? fs.first_polygon[size_t(layer)] : 0;
}
int32_t last_polygon(int32_t layer) {
  return layer >= 0 && size_t(layer) < fs.last_polygon.size() ? fs.last_polygon[size_t(layer)] : 0;
}

void reset_filter() {
  fs.~FilterState();
  new (&fs) FilterState();
  w = Walk{};
  scan.operation = 0;
  scan.output_lines = scan.output_vertices = scan.output_pairs = 0;
  scan.output_buffer = nullptr;
  scan.pair_buffer = nullptr;
  scan.line_count = scan.pair_count = 0;
  scan.lines_made.clear();
  scan.vertices_made.clear();
  scan.vertices_array = 0;
  scan.group.clear();
  crossing_work.clear();
  sk.enabled = true;
  sk.runs = 0;
}

// ---- Sides laid over each other at a cut ------------------------------------------------------------

namespace {

// Whether v lies less than a unit from the line from p to f, measured along
// the cut v lies on: up and down on a cut along x, across on one along y.
bool within_unit_of_line(int32_t px, int32_t py, int32_t vx, int32_t vy, int32_t fx, int32_t fy, bool along_x) {
  const int128 cross = (int128(vy) - py) * (int128(fx) - px) - (int128(vx) - px) * (int128(fy) - py);
  int128 span = along_x ? int128(fx) - px : int128(fy) - py;
  if (span < 0) span = -span;
  return span != 0 && (cross < 0 ? -cross : cross) < span;
}

}  // namespace

int32_t part_sides_laid_over_at_cut(int32_t array, const std::vector<int32_t>& cuts_x,
                                    const std::vector<int32_t>& cuts_y) {
  const char* where = "part_sides_laid_over_at_cut";
  if (!array || (cuts_x.empty() && cuts_y.empty())) return 0;
  const int32_t n = runtime::number_of_items(array, where);
  if (n < 4) return 0;
  std::vector<FRACTURE_LINE> lines(static_cast<size_t>(n));
  runtime::get_items(array, 0, n, lines.data(), n, where);
  // The geometry lines by each of their ends that lie on a cut (only there
  // is anything parted), the points in order, each point's lines in the
  // order of the array, the top end before the bottom end.
  auto on_cut = [&](int32_t x, int32_t y) {
    return std::binary_search(cuts_x.begin(), cuts_x.end(), x) || std::binary_search(cuts_y.begin(), cuts_y.end(), y);
  };
  struct End {
    int32_t x, y;
    int64_t order;
  };
  std::vector<End> by_end;
  for (int32_t i = 0; i < n; ++i) {
    const FRACTURE_LINE& l = lines[size_t(i)];
    if (l.text_number != 0) continue;
    if (on_cut(l.x_top, l.y_top)) by_end.push_back({l.x_top, l.y_top, int64_t(i) * 2});
    if (on_cut(l.x_bottom, l.y_bottom)) by_end.push_back({l.x_bottom, l.y_bottom, int64_t(i) * 2 + 1});
  }
  std::sort(by_end.begin(), by_end.end(), [](const End& a, const End& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.order < b.order;
  });
  std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<int32_t>>> ends;
  for (size_t k = 0; k < by_end.size();) {
    size_t e = k + 1;
    while (e < by_end.size() && by_end[e].x == by_end[k].x && by_end[e].y == by_end[k].y) ++e;
    if (e - k >= 4) {
      std::vector<int32_t> ending;
      ending.reserve(e - k);
      for (size_t m = k; m < e; ++m) ending.push_back(int32_t(by_end[m].order / 2));
      ends.push_back({{by_end[k].x, by_end[k].y}, std::move(ending)});
    }
    k = e;
  }
  auto far_end = [&](int32_t i, int32_t vx, int32_t vy) {
    const FRACTURE_LINE& l = lines[size_t(i)];
    return l.x_top == vx && l.y_top == vy ? std::make_pair(l.x_bottom, l.y_bottom) : std::make_pair(l.x_top, l.y_top);
  };
  std::vector<bool> gone(size_t(n), false);
  std::vector<FRACTURE_LINE> joined;
  auto laid_over = [&](int32_t i, int32_t j) {
    const FRACTURE_LINE &a = lines[size_t(i)], &b = lines[size_t(j)];
    return a.x_top == b.x_top && a.y_top == b.y_top && a.x_bottom == b.x_bottom && a.y_bottom == b.y_bottom &&
           a.side == -b.side;
  };
  for (const auto& [v, ending] : ends) {
    if (ending.size() < 4) continue;
    const auto [vx, vy] = v;
    const bool along_x = std::binary_search(cuts_x.begin(), cuts_x.end(), vx);
    if (!along_x && !std::binary_search(cuts_y.begin(), cuts_y.end(), vy)) continue;
    // The cut's own edges there, of pieces not yet joined, go in pairs laid
    // over each other: they bound nothing, and go with the vertex.
    std::vector<int32_t> at, cut_edges;
    for (int32_t i : ending) (lines[size_t(i)].x_top == lines[size_t(i)].x_bottom ? cut_edges : at).push_back(i);
    if (at.size() != 4 || (!cut_edges.empty() && !along_x)) continue;
    std::vector<bool> paired(cut_edges.size(), false);
    for (size_t a = 0; a < cut_edges.size(); ++a)
      for (size_t b = a + 1; b < cut_edges.size() && !paired[a]; ++b)
        if (!paired[b] && laid_over(cut_edges[a], cut_edges[b])) paired[a] = paired[b] = true;
    if (std::find(paired.begin(), paired.end(), false) != paired.end()) continue;
    if (std::any_of(ending.begin(), ending.end(), [&](int32_t i) {
          return gone[size_t(i)] || lines[size_t(i)].layer != lines[size_t(at[0])].layer;
        }))
      continue;
    // The two pieces laid over each other, the inside on either side of them.
    int pairs = 0;
    size_t first = 0, second = 0;
    for (size_t a = 0; a < 4; ++a)
      for (size_t b = a + 1; b < 4; ++b) {
        if (laid_over(at[a], at[b])) ++pairs, first = a, second = b;
      }
    if (pairs != 1) continue;
    std::vector<int32_t> others;
    for (size_t a = 0; a < 4; ++a)
      if (a != first && a != second) others.push_back(at[a]);
    const auto [px, py] = far_end(at[first], vx, vy);
    // The piece beyond the cut that a laid-over piece goes straight on in:
    // of its side, its far end across the cut from the point, the vertex on
    // the cut within a unit of the line from the point to that end.
    auto going_on = [&, px = px, py = py, vx = vx, vy = vy](int32_t i) -> int32_t {
      int32_t found = -1;
      for (int32_t o : others) {
        if (lines[size_t(o)].side != lines[size_t(i)].side) continue;
        const auto [fx, fy] = far_end(o, vx, vy);
        if (!((py > vy && vy > fy) || (py < vy && vy < fy))) continue;
        if (!within_unit_of_line(px, py, vx, vy, fx, fy, along_x)) continue;
        if (found >= 0) return -1;
        found = o;
      }
      return found;
    };
    const int32_t on_first = going_on(at[first]), on_second = going_on(at[second]);
    if (on_first < 0 || on_second < 0 || on_first == on_second) continue;
    for (const auto& [piece, beyond] : {std::make_pair(at[first], on_first), std::make_pair(at[second], on_second)}) {
      FRACTURE_LINE l = lines[size_t(piece)];
      const auto [fx, fy] = far_end(beyond, vx, vy);
      if (py > fy) l.x_top = px, l.y_top = py, l.x_bottom = fx, l.y_bottom = fy;
      else l.x_top = fx, l.y_top = fy, l.x_bottom = px, l.y_bottom = py;
      std::memset(l.reserved_1, 0, sizeof l.reserved_1);
      std::memset(l.reserved_2, 0, sizeof l.reserved_2);
      remainder(l);
      joined.push_back(l);
      gone[size_t(piece)] = gone[size_t(beyond)] = true;
    }
    for (int32_t i : cut_edges) gone[size_t(i)] = true;
  }
  if (joined.empty()) return 0;
  std::vector<FRACTURE_LINE> kept;
  kept.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    if (!gone[size_t(i)]) kept.push_back(lines[size_t(i)]);
  kept.insert(kept.end(), joined.begin(), joined.end());
  runtime::cut_back_virtual_array(array, 0, where);
  runtime::add_items(array, int32_t(kept.size()), kept.data(), where);
  return int32_t(joined.size());
}

void set_settled_skipping(bool on) { sk.enabled = on; }
int64_t settled_runs_skipped() { return sk.runs; }

}  // namespace engine
