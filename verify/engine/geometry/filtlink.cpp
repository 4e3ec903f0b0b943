/*
 * Turns the boundary events of one slice into linked super vertices, finished output lines and
 * pairs of equal polygon numbers, and later resolves those pairs into one number per polygon. The
 * slice step walks the event chain from left to right, groups the events by x and joins them two
 * by two; a line is written once its boundary ends. The steps share the scan record and the number
 * classes. The classes must be built from the complete set of pairs before lines, super vertices
 * or buffers are renumbered, because without classes a number stands for itself.
 */
#include "verify/engine/geometry/filtlink.h"

#include <cstring>
#include <new>
#include <numeric>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/scan_state.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// Polygon-number classes: union-find over first..last with path halving; the
// root of a class is its smallest number, so the representatives are those
// of the class-minimum rule without relabelling whole classes on a join.
struct PolygonLinks {
  // Parent of each number, indexed by the number minus first; an entry that holds its own index is
  // a root.
  std::vector<int32_t> base;
  int32_t first = 0;
  int32_t last = 0;
  // Set by the first join of two different classes; while it is 0 the renumbering passes return at
  // once.
  int in_use = 0;
};
PolygonLinks links;

int32_t find_root(int32_t i) {
  std::vector<int32_t>& b = links.base;
  while (b[size_t(i)] != i) {
    // Skips one parent per step: with 5 -> 3 -> 1, a search from 5 makes 1 the parent of 5 and
    // ends there.
    b[size_t(i)] = b[size_t(b[size_t(i)])];
    i = b[size_t(i)];
  }
  return i;
}

void join(int32_t i, int32_t j) {
  int32_t a = find_root(i), b = find_root(j);
  if (a == b) return;
  // The larger root goes under the smaller, so a parent is never above its child and no cycle can
  // form.
  if (a < b) links.base[size_t(b)] = a;
  else links.base[size_t(a)] = b;
  links.in_use = 1;
}

inline bool is_top(const SliceLine* l) { return l->flags & kTopEvent; }

inline int32_t top_x(SliceLine* l) { return cold(l).top_vertex.x; }
inline int32_t bottom_x(SliceLine* l) { return cold(l).bottom_vertex.x; }

// A top-event line links its own two vertices in its direction of travel:
// state +1 upward, -1 downward.
void link_own(SliceLine* l) {
  SUPER_VERTEX& t = cold(l).top_vertex;
  SUPER_VERTEX& b = cold(l).bottom_vertex;
  if (l->state == 1) {
    b.next = t.vertex_number;
    t.last = b.vertex_number;
  } else {
    t.next = b.vertex_number;
    b.last = t.vertex_number;
  }
}

void copy_slice_header(SliceLine* from, SliceLine* to) {
  std::memcpy(cold(to).slice_header, cold(from).slice_header, kSliceHeaderBytes);
}

// Number 0 means that no neighbour has been linked. A skipped vertex is exempt, since it shares
// its point with its partner.
void check_vertex(const SUPER_VERTEX& v, SliceLine* l, int number) {
  if (v.skipped) return;
  if (v.last == 0 || v.next == 0) {
    show_slice_line(l, "Bad line--", 1, 0);
    runtime::abort_run("Internal error filtlink--%d", number);
  }
}

// The smaller number goes first. An output array takes precedence over the buffer, and the count
// rises even when neither is given.
void add_pair(int32_t a, int32_t b) {
  POLY_PAIRS p{a < b ? a : b, a < b ? b : a};
  if (scan.output_pairs) runtime::add_item(scan.output_pairs, &p, "filtlink--pair");
  else if (scan.pair_buffer) scan.pair_buffer->push_back(p);
  scan.pair_count += 1;
}

// Clears what one slice's events left on a line that stays in the sweep.
void clear_events(SliceLine* l) {
  unlink_from(kEventLinks, l);
  l->flags &= uint8_t(~(kTopEvent | kBottomEvent));
}

// A line whose boundary ended without being written (its collinear
// continuation took it over).
void retire_line(SliceLine* l) {
  // A line that ends at the slice top leaves the sweep; a longer one stays and gets new vertex
  // numbers, since its old top vertex now belongs to the continuation.
  if (l->y_bottom == scan.y_top) {
    unlink_slice_line(&l);
    return;
  }
  clear_events(l);
  give_vertex_numbers(l);
}

bool event_first(SliceLine* a, SliceLine* b, SliceLine* carried) {
  if (cold(a).unpaired && cold(b).unpaired) runtime::abort_run("Internal error filtlink--10");
  // The carried line reaches the point from the left, so it sorts after the lines above the point
  // and before those below it.
  if (a == carried) return is_top(b);
  if (b == carried) return !is_top(a);
  if (is_top(a) == is_top(b)) {
    // Around the point, counter-clockwise from the east: the lines above from
    // right to left, then those below from left to right.  Lines that only
    // round to the point go by where they really pass the slice top.
    int at = compare_at_slice_top(a, b);
    if (at != 0) return is_top(a) ? at < 0 : at > 0;
    int cs = compare_direction_slopes(a->dx, a->dy, b->dx, b->dy);
    if (cs != 0) return cs == 1;
    // Lines laid over each other in the same direction: the one with boundary state 1 goes before
    // the one with -1.
    return boundary_state(a) == 1 && boundary_state(b) == -1;
  }
  return !is_top(a);
}

// True when the inside lies on the clockwise side of the line as seen from the point. Such a line
// at the head of the sorted group must pair with the last one, not with the next.
bool special(SliceLine* e) {
  return (!is_top(e) && e->prev_state == 1) || (is_top(e) && e->state == -1);
}

}  // namespace

// ---- Output ---------------------------------------------------------------------------------------

void emit_fracture_line(SliceLine* l) {
  if (is_anchor(l)) runtime::abort_run("Internal error filtlink--3");
  if (l->flags & kTextLine) runtime::abort_run("Internal error filtlink--");
  super_fl& c = cold(l);
  // The line is made where it waits to be added to its array, when it goes
  // to one.
  FRACTURE_LINE local;
  FRACTURE_LINE& out = scan.output_lines ? scan.lines_made.emplace_back(c.line) : (local = c.line);
  out.x_top = c.top_vertex.x;
  out.y_top = c.top_vertex.y;
  out.x_bottom = c.bottom_vertex.x;
  out.y_bottom = c.bottom_vertex.y;
  // The boundary being closed ran above this slice, so its side is the state from before the
  // slice.
  out.side = l->prev_state;
  // The copy of the slice header overwrites both carry values, so they are saved first and put
  // back only for the operations and inputs that keep them.
  int32_t c1 = out.carry_1, c2 = out.carry_2;
  std::memcpy(reinterpret_cast<unsigned char*>(&out) + kLineSliceHeaderOffset, c.slice_header,
              kSliceHeaderBytes);
  if (keeps_carry_values(scan.operation, l->input)) {
    out.carry_1 = c1;
    out.carry_2 = c2;
  } else {
    out.carry_1 = out.carry_2 = 0;
  }
  out.connect_number = out.polygon_number;
  remainder(out);
  // Rounded ends can give the written line another reduced slope than the swept one, which makes a
  // repeat of the scan necessary.
  if (out.dx != l->dx || out.dy != l->dy) note_slope_change();
  note_emitted_edge(out, l);
  store_edge(out, l);
  if (scan.output_vertices) note_side_edge(out);
  if (scan.output_buffer) scan.output_buffer->push_back(out);
  for (SUPER_VERTEX* v : {&c.top_vertex, &c.bottom_vertex}) {
    std::memcpy(&v->header, reinterpret_cast<unsigned char*>(&out) + kLineHeaderOffset, 36);
    v->from_device = out.header_short;
  }
  // The run of made lines goes to the array once it is full (out is not
  // used after this).
  if (scan.output_lines && scan.lines_made.size() >= 256) add_made_lines_and_vertices();
  if (scan.output_vertices) {
    add_made_vertex(c.top_vertex);
    add_made_vertex(c.bottom_vertex);
  }
  if (scan.cut_points && l->input == 1 && scan.operation != kMergeOperation)
    for (const SUPER_VERTEX* v : {&c.top_vertex, &c.bottom_vertex}) scan.cut_points->push_back({v->x, v->y});
  scan.line_count += 1;
  // A line that goes on below the slice top may begin another boundary later. It needs new vertex
  // numbers, because the present ones belong to the line just written.
  if (l->y_bottom == scan.y_top) {
    unlink_slice_line(&l);
  } else {
    clear_events(l);
    give_vertex_numbers(l);
  }
}

// Finds the number of the region around a gap by walking left to the nearest line with state 1
// whose boundary does not end here. With two gaps side by side, the second may find the right side
// of the first, which already carries the region's number.
int32_t first_active_polygon(SliceLine* p) {
  for (SliceLine* a = p->prev_active; a && !is_anchor(a); a = a->prev_active) {
    if (!(a->flags & kBottomEvent) && a->state == 1) {
      int32_t n = slice_polygon_number(a);
      if (n == 0) {
        show_slice_line(a, "Bad line--", 1, 0);
        runtime::abort_run("Internal error filtlink--11");
      }
      return n;
    }
  }
  show_slice_line(p, "Bad line--", 1, 0);
  runtime::abort_run("Internal error filtlink--12");
}

// Joins two events that bound the same piece of inside. Two tops open a region or a gap, two
// bottoms close one, and a top with a bottom carries the boundary on. Either order of arguments
// will do, as each case sorts them itself.
void link_event_pair(SliceLine* p, SliceLine* q) {
  const bool pt = is_top(p), qt = is_top(q);
  if (pt && qt) {
    int at = top_x(p) == top_x(q) ? compare_at_slice_top(p, q) : 0;
    // Puts the left line in p. At equal x the position at the slice top decides, then the slope;
    // the bottom case tests for the opposite slope result because its lines lie above the point.
    bool swap = top_x(p) == top_x(q)
                    ? (at != 0 ? at > 0 : compare_direction_slopes(p->dx, p->dy, q->dx, q->dy) == 2)
                    : top_x(q) < top_x(p);
    if (swap) std::swap(p, q);
    // Inside and outside must change across each of the two lines in opposite ways, so equal
    // states mean that the slice is inconsistent.
    if (p->state == q->state) {
      show_slice_line(p, "", 1, 0);
      show_slice_line(q, "", 0, 0);
      runtime::abort_run("Internal error filtlink--15");
    }
    link_own(p);
    link_own(q);
    SUPER_VERTEX& pv = cold(p).top_vertex;
    SUPER_VERTEX& qv = cold(q).top_vertex;
    if (pv.x == qv.x) qv.skipped = 1;
    // Closes the chain in the direction of travel. With p at state 1 and vertices numbered 1 (p
    // bottom), 2 (p top), 3 (q top) and 4 (q bottom), next runs 1, 2, 3, 4.
    if (p->state != 1) {
      qv.next = pv.vertex_number;
      pv.last = qv.vertex_number;
    } else {
      pv.next = qv.vertex_number;
      qv.last = pv.vertex_number;
    }
    if (p->state == 1 && q->state == -1) {
      // The top of a new region.
      unsigned char* h = cold(p).slice_header;
      int32_t c1, c2;
      std::memcpy(&c1, h + kSliceCarry1Offset, 4);
      std::memcpy(&c2, h + kSliceCarry2Offset, 4);
      // Clears what an earlier boundary left in the header, except the two carry values, before
      // the region gets its own number and q a copy.
      std::memset(h, 0, kSliceHeaderBytes);
      std::memcpy(h + kSliceCarry1Offset, &c1, 4);
      std::memcpy(h + kSliceCarry2Offset, &c2, 4);
      set_slice_polygon_number(p, runtime::next_number(2));
      set_slice_layer_and_text(p, scan.output_layer);
      copy_slice_header(p, q);
    } else {
      // The top of a gap inside a region.
      set_slice_polygon_number(p, first_active_polygon(p));
      set_slice_layer_and_text(p, scan.output_layer);
      copy_slice_header(p, q);
    }
    check_vertex(pv, p, 20);
    check_vertex(qv, q, 21);
    if (slice_polygon_number(p) < 1 || slice_polygon_number(q) < 1) {
      show_slice_line(p, "Bad line--", 1, 0);
      runtime::abort_run("Internal error filtlink--20");
    }
    return;
  }
  if (!pt && !qt) {
    int at = bottom_x(p) == bottom_x(q) ? compare_at_slice_top(p, q) : 0;
    bool swap = bottom_x(p) == bottom_x(q)
                    ? (at != 0 ? at > 0 : compare_direction_slopes(p->dx, p->dy, q->dx, q->dy) == 1)
                    : bottom_x(q) < bottom_x(p);
    if (swap) std::swap(p, q);
    if (p->prev_state == q->prev_state) {
      show_slice_line(p, "", 1, 0);
      show_slice_line(q, "", 0, 0);
      runtime::abort_run("Internal error filtlink--16");
    }
    SUPER_VERTEX& pv = cold(p).bottom_vertex;
    SUPER_VERTEX& qv = cold(q).bottom_vertex;
    if (pv.x == qv.x) qv.skipped = 1;
    if (p->prev_state != 1) {
      pv.next = qv.vertex_number;
      qv.last = pv.vertex_number;
    } else {
      qv.next = pv.vertex_number;
      pv.last = qv.vertex_number;
    }
    int32_t np = slice_polygon_number(p), nq = slice_polygon_number(q);
    // Two arms of a U start as separate regions, say 4 and 7. Where the gap between them closes,
    // its sides carry 4 and 7, and the pair (4, 7) records that they are one polygon.
    if (np != nq) add_pair(np, nq);
    check_vertex(pv, p, 24);
    check_vertex(qv, q, 25);
    // Writing comes last: it copies the vertices with their links and may take the line out of the
    // sweep.
    emit_fracture_line(p);
    emit_fracture_line(q);
    return;
  }
  // A continuation: the boundary goes on from the line that ends its
  // boundary here into the line that begins one.
  SliceLine* t = pt ? p : q;
  SliceLine* b = pt ? q : p;
  // The inside must stay on the same side where one line takes over from the other.
  if (t->state != b->prev_state) {
    show_slice_line(b, "bottom", 1, 0);
    show_slice_line(t, "top", 0, 0);
    runtime::abort_run("Internal error filtlink--17");
  }
  SUPER_VERTEX& bv = cold(b).bottom_vertex;
  SUPER_VERTEX& tv = cold(t).top_vertex;
  bool same_point = bv.x == tv.x;
  if (same_point) bv.skipped = 1;
  link_own(t);
  if (t->state != 1) {
    bv.next = tv.vertex_number;
    tv.last = bv.vertex_number;
  } else {
    tv.next = bv.vertex_number;
    bv.last = tv.vertex_number;
  }
  // The new line inherits the polygon number and layer, so one boundary keeps one number down its
  // whole length.
  copy_slice_header(b, t);
  if (slice_polygon_number(b) < 1) {
    show_slice_line(b, "Bottom end, top end", 1, 0);
    show_slice_line(t, "", 0, 0);
    runtime::print_log("slice polygon=%d\n", int(slice_polygon_number(b)));
    runtime::abort_run("Internal error filtlink--18");
  }
  check_vertex(bv, b, 22);
  check_vertex(tv, t, 23);
  if (same_point && t->dx == b->dx && t->dy == b->dy) {
    // Two collinear pieces of one edge leave as one line.
    cold(t).top_vertex = cold(b).top_vertex;
    link_own(t);
    retire_line(b);
    return;
  }
  emit_fracture_line(b);
}

void filtlink(SliceLine* chain_head, SliceLine* newest) {
  (void)newest;
  SliceLine* tail = event_tail();
  std::vector<SliceLine*>& group = scan.group;
  if (redo_flag()) {
    // Only the bottom-event lines are written; nothing is linked.
    group.clear();
    // The lines are collected first because writing one unlinks it from the chain being walked.
    for (SliceLine* e = cold(chain_head).next_event; e != tail; e = cold(e).next_event)
      if (e->flags & kBottomEvent) group.push_back(e);
    for (SliceLine* e : group) emit_fracture_line(e);
  } else {
    // The line left over at one x, whose boundary runs on along the slice top to the next x. A
    // lone event at x 100 waits here and pairs with one at 250, which makes a horizontal edge.
    SliceLine* carried = nullptr;
    SliceLine* e = cold(chain_head).next_event;
    while (e != tail && event_x(e) < 2147483645) {
      int32_t x = event_x(e);
      group.clear();
      if (carried) group.push_back(carried);
      // The walk moves past the whole group before any pair is joined, so lines that joining
      // unlinks cannot break it.
      while (e != tail && event_x(e) == x) {
        cold(e).unpaired = 0;
        group.push_back(e);
        e = cold(e).next_event;
      }
      size_t n = group.size();
      SliceLine* c = carried;
      carried = nullptr;
      if (n == 1) {
        cold(group[0]).unpaired = 1;
        carried = group[0];
        continue;
      }
      if (n == 2) {
        link_event_pair(group[0], group[1]);
        continue;
      }
      // Insertion sort around the point. Groups of two skip it, because the pairing orders its own
      // two lines.
      for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && event_first(group[j], group[j - 1], c); --j)
          std::swap(group[j], group[j - 1]);
      // Start of the pairing, chosen so that each pair encloses a wedge of inside and figures
      // touching at the point stay apart. With four lines, 0 gives (0,1) and (2,3), while 1 gives
      // (1,2) and (3,0).
      int s;
      if (c && group[0] == c) s = special(group[1]) ? 0 : 1;
      else s = special(group[0]) ? 1 : 0;
      for (size_t i = size_t(s) + 1; i < n; i += 2) link_event_pair(group[i - 1], group[i]);
      if (n % 2 == 1) {
        // With an odd count one line has no partner here: the last for start 0, the first for
        // start 1.
        SliceLine* left = s == 0 ? group[n - 1] : group[0];
        cold(left).unpaired = 1;
        carried = left;
      } else if (s == 1) {
        link_event_pair(group[n - 1], group[0]);
      }
    }
  }
  // Whatever stays in the chain stays in the sweep without its events.
  for (SliceLine* e = cold(chain_head).next_event; e != tail;) {
    SliceLine* next = cold(e).next_event;
    cold(e).prev_event = cold(e).next_event = nullptr;
    e->flags &= uint8_t(~(kTopEvent | kBottomEvent));
    e = next;
  }
  join_ends(kEventLinks, chain_head, tail);
}

// ---- Border lines ------------------------------------------------------------------------------------

void bordrlin(FRACTURE_LINE* left, FRACTURE_LINE* right, int32_t a_lines, int32_t b_lines) {
  // Makes two vertical lines that enclose the panel window and every input line. The extent begins
  // with the window, so it is valid even when both arrays are 0.
  int64_t x0 = panel.panel_window[0], x1 = panel.panel_window[1];
  int64_t y1 = panel.panel_window[2], y0 = panel.panel_window[3];
  for (int32_t array : {a_lines, b_lines}) {
    if (array == 0) continue;
    runtime::reset_next_item(array, 0, "filtlink--border");
    int32_t got = 0;
    while (const void* p = runtime::to_next_items(array, 0, &got, "filtlink--border")) {
      const FRACTURE_LINE* l = static_cast<const FRACTURE_LINE*>(p);
      for (int32_t i = 0; i < got; ++i) {
        int64_t xt = l[i].x_top, xb = l[i].x_bottom, yt = l[i].y_top, yb = l[i].y_bottom;
        if (xt < x0) x0 = xt;
        if (xb < x0) x0 = xb;
        if (xt > x1) x1 = xt;
        if (xb > x1) x1 = xb;
        // Only the top end is tested against the upper bound and the bottom end against the lower,
        // which relies on records keeping their top end above.
        if (yt > y1) y1 = yt;
        if (yb < y0) y0 = yb;
      }
    }
    runtime::unlock(array, 0, "filtlink--border");
  }
  // The margin is the largest of five smoothing tolerances, the pass border and 1. With tolerance
  // 10 and border 30 it is 50, so an extent of 0 to 1040 in x puts the lines at -50 and 1090.
  int64_t m = 5 * int64_t(input_pass.smooth_tolerance);
  if (panel_grid.pass_border > m) m = panel_grid.pass_border;
  if (m < 1) m = 1;
  FRACTURE_LINE l{};
  l.layer = -2;
  l.polygon_number = -2;
  l.connect_number = -2;
  l.leg = -2;
  l.slope_class = 2;
  l.dx = 0;
  l.dy = -1;
  l.y_top = int32_t(y1 + m);
  l.y_bottom = int32_t(y0 - m);
  *left = l;
  left->x_top = left->x_bottom = int32_t(x0 - m);
  left->side = 1;
  *right = l;
  right->x_top = right->x_bottom = int32_t(x1 + m);
  right->side = -1;
}

// ---- Equivalences ------------------------------------------------------------------------------------

void equi(int32_t pair_array, const POLY_PAIRS* pair_buffer, int32_t pair_count, int32_t first,
          int32_t last) {
  links.in_use = 0;
  links.first = first;
  links.last = last;
  // With fewer than two numbers there is nothing to make equal, so a pair here is an internal
  // error.
  if (first >= last) {
    if (pair_array && runtime::number_of_items(pair_array, "equi--5") > 0)
      runtime::abort_run("Internal error equi--6");
    if (pair_count > 0) runtime::abort_run("Internal error equi--6A");
    return;
  }
  try {
    links.base.resize(size_t(int64_t(last) - first + 2));
  } catch (const std::bad_alloc&) {
    runtime::call_memory_failure_hook(41, "Polygon base");
    runtime::abort_run("Internal error equi--1\n");
  }
  std::iota(links.base.begin(), links.base.end(), 0);
  // Checks both numbers against the range before they become indices: with first 101, the pair
  // (104, 107) joins entries 3 and 6.
  auto take = [&](int32_t a, int32_t b, const char* above) {
    if (a > last || b > last) runtime::abort_run("%s", above);
    if (a < first || b < first) runtime::abort_run("Internal error in polygon numbers.\n");
    join(a - first, b - first);
  };
  if (pair_array) {
    runtime::reset_next_item(pair_array, 0, "equi--3");
    int32_t got = 0;
    while (const void* p = runtime::to_next_items(pair_array, 0, &got, "equi--4")) {
      const POLY_PAIRS* pp = static_cast<const POLY_PAIRS*>(p);
      for (int32_t i = 0; i < got; ++i) take(pp[i].first, pp[i].second, "Internal error equi--7");
    }
    runtime::unlock(pair_array, 0, "equi--4");
  }
  // The count may come from pairs written to the array, so it is ignored when there is no buffer.
  for (int32_t i = 0; i < pair_count && pair_buffer; ++i)
    take(pair_buffer[i].first, pair_buffer[i].second, "Internal error equi--8");
}

// Numbers outside first to last come back unchanged, as do all numbers while no classes are
// joined.
int32_t polygon_representative(int32_t n) {
  if (!links.in_use || n < links.first || n > links.last) return n;
  return find_root(n - links.first) + links.first;
}

// Ends the use of the classes but keeps the storage of base for the next build.
void free_polygon_links() {
  links.in_use = 0;
  links.first = links.last = 0;
}

void repl_pno(int32_t lines) {
  if (!links.in_use || lines == 0) return;
  runtime::check_virtual_array_type(lines, kFractureLineBytes, "FRACTURE_LINESs", "repl_pno--1");
  runtime::reset_next_item(lines, 0, "repl_pno--2");
  int32_t got = 0;
  while (void* p = runtime::to_next_items(lines, 0, &got, "repl_pno--3")) {
    FRACTURE_LINE* l = static_cast<FRACTURE_LINE*>(p);
    int changed = 0;
    for (int32_t i = 0; i < got; ++i) {
      int32_t n = polygon_representative(l[i].polygon_number);
      // The connect number is compared too, so a line whose polygon number is already right still
      // gets both set alike.
      if (n != l[i].polygon_number || n != l[i].connect_number) {
        l[i].polygon_number = n;
        l[i].connect_number = n;
        changed = 1;
      }
    }
    // The flag tells the array whether this block was altered.
    runtime::unlock(lines, changed, "repl_pno--4");
  }
}

void renumber_super_vertices(int32_t vertices) {
  if (!links.in_use || vertices == 0) return;
  runtime::check_virtual_array_type(vertices, kSuperVertexBytes, "SUPER_VERTEXs", "renumsv--1");
  runtime::reset_next_item(vertices, 0, "renumsv--2");
  int32_t got = 0;
  while (void* p = runtime::to_next_items(vertices, 0, &got, "renumsv--3")) {
    SUPER_VERTEX* v = static_cast<SUPER_VERTEX*>(p);
    int changed = 0;
    for (int32_t i = 0; i < got; ++i) {
      int32_t old = v[i].header.polygon_number;
      int32_t n = polygon_representative(old);
      if (n != old) {
        v[i].header.polygon_number = n;
        v[i].header.connection_number = n;
        changed = 1;
      }
    }
    runtime::unlock(vertices, changed, "renumsv--4");
  }
}

// Renumbers the buffer and returns 1 when its lines without text fall into more than one class: 5,
// 5, 9 gives 1 and 5, 5 gives 0. Lines with a text number are renumbered but do not count.
int renumber_line_buffer(FRACTURE_LINE* buffer, int32_t count) {
  int several = 0;
  int32_t first_class = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t n = polygon_representative(buffer[i].polygon_number);
    buffer[i].polygon_number = n;
    buffer[i].connect_number = n;
    if (buffer[i].text_number != 0) continue;
    if (first_class == 0) first_class = n;
    else if (n != first_class) several = 1;
  }
  return several;
}

void reset_filtlink() {
  // Rebuilding the object in place also releases the storage of base, which freeing the links does
  // not.
  links.~PolygonLinks();
  new (&links) PolygonLinks();
}

}  // namespace engine
