#include "verify/engine/geometry/keeplist.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <vector>

#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/filter.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct Cursor {
  int32_t array = 0;
  const FRACTURE_LINE* buffer = nullptr;
  int32_t count = 0;
  int32_t next_index = 0;
  int32_t next_y_top = kNoLine;
  uint8_t has_lines = 0;
  int32_t lines_read = 0;
  int32_t input = 0;
  int32_t sign = 1;
  int slot = 0;
  // The page run open at the moment.
  const FRACTURE_LINE* run = nullptr;
  int32_t run_first = 0;
  int32_t run_count = 0;
};

enum Anchor { kActiveHead, kActiveTail, kNewHead, kNewTail, kWaitHead, kWaitTail, kAnchorCount };

struct KeepListState {
  Cursor lists[3];
  int buffer_mode = 0;
  // The pool: a table of free records (a stack) and the batches they live in.
  int pool_allocated = 0;
  int pool_buffer_mode = 0;
  int64_t heap_mark = 0;
  SliceLine** table = nullptr;
  int32_t capacity = 0;
  int32_t free_count = 0;
  int32_t created = 0;
  int32_t next_batch = 0;
  int batches_growing = 0;
  int32_t line_counter = 0;
  int32_t vertex_counter = 1;
  SliceLine* slanted_head = nullptr;
  SliceRecord anchors[kAnchorCount];
  int timer_init = 0, timer_batch1 = 0, timer_batch2 = 0;
};

KeepListState k;

constexpr int32_t kSmallestHalvedBatch = 64;

// The index of an all-vertical active list (see keeplist.h).  A vertical
// line never changes its x, so the lines by x stay valid while it is on.
//
// The lines by x are buckets of equal width over a range of x: a bucket
// keeps the first of its lines in list order, and a bit per bucket says
// whether it has one.  The list itself is in x order, so the first line at
// or after an x is found from the first line of its bucket (or of the next
// bucket that has lines).  A line that comes or goes changes at most its
// own bucket's first line, found from its neighbours in the list.  A line
// beyond the range (x below it goes to the first bucket, above it to the
// last, which stays right but slow) or buckets grown too full make the
// buckets stale: they are laid out again from the list at the next search.
struct VerticalIndex {
  bool on = false;
  bool stale = true;
  int64_t low = 0;  // x of the first bucket's left side
  int shift = 0;    // bucket width 1 << shift
  int32_t buckets = 0;
  int32_t lines = 0;  // lines in the list while the index is on
  std::vector<SliceLine*> first;
  std::vector<uint64_t> used;
  // Lower ends, a max-heap of groups of lines with one lower end: lines
  // that come one after the other with the same lower end (a row of
  // figures) join one group.  A line that has gone or changed its lower end
  // is dropped when its group is met.
  struct Bottom {
    int32_t y;
    int32_t first;  // the group's first member
    bool operator<(const Bottom& o) const { return y < o.y; }
  };
  struct Member {
    SliceLine* line;
    int32_t serial;
    int32_t next;  // the next member of the group, or of the free members; -1 none
  };
  std::vector<Bottom> bottoms;
  std::vector<Member> members;
  int32_t free_member = -1;
  // The group that a line with lower end open_y joins (none after a group
  // left the heap): its last member.
  int32_t open_y = 0;
  int32_t open_last = -1;
  std::vector<int32_t> removed_x;

  int32_t new_member(SliceLine* s) {
    int32_t m = free_member;
    if (m >= 0) free_member = members[size_t(m)].next;
    else {
      m = int32_t(members.size());
      members.emplace_back();
    }
    members[size_t(m)] = Member{s, cold(s).line_serial, -1};
    return m;
  }
  void add_bottom(SliceLine* s) {
    if (open_last >= 0 && open_y == s->y_bottom) {
      const int32_t m = new_member(s);
      members[size_t(open_last)].next = m;
      open_last = m;
      return;
    }
    const int32_t m = new_member(s);
    bottoms.push_back({s->y_bottom, m});
    std::push_heap(bottoms.begin(), bottoms.end());
    open_y = s->y_bottom;
    open_last = m;
  }
  // Takes the top group out of the heap; its members go on the free list
  // once `each` has seen every one that still stands.
  template <class Each>
  void pop_group(Each&& each) {
    const Bottom b = bottoms.front();
    std::pop_heap(bottoms.begin(), bottoms.end());
    bottoms.pop_back();
    open_last = -1;
    int32_t m = b.first;
    while (m >= 0) {
      Member& e = members[size_t(m)];
      const int32_t next = e.next;
      if (standing(e, b.y)) each(e);
      e.next = free_member;
      free_member = m;
      m = next;
    }
  }
  static bool standing(const Member& e, int32_t y) {
    return (e.line->flags & kInActive) && cold(e.line).line_serial == e.serial && e.line->y_bottom == y;
  }
  void clear_bottoms() {
    bottoms.clear();
    members.clear();
    free_member = -1;
    open_last = -1;
  }

  bool in_range(int32_t x) const {
    const int64_t d = int64_t(x) - low;
    return d >= 0 && (d >> shift) < buckets;
  }
  int32_t bucket(int32_t x) const {
    const int64_t d = int64_t(x) - low;
    if (d < 0) return 0;
    const int64_t b = d >> shift;
    return b < buckets ? int32_t(b) : buckets - 1;
  }
  void set_first(int32_t b, SliceLine* s) {
    first[size_t(b)] = s;
    if (s) used[size_t(b) >> 6] |= uint64_t(1) << (b & 63);
    else used[size_t(b) >> 6] &= ~(uint64_t(1) << (b & 63));
  }
  // The first bucket from b on that has lines, -1 when none.
  int32_t next_used(int32_t b) const {
    size_t w = size_t(b) >> 6;
    uint64_t bits = used[w] & (~uint64_t(0) << (b & 63));
    while (!bits) {
      if (++w == used.size()) return -1;
      bits = used[w];
    }
    return int32_t(w * 64 + size_t(__builtin_ctzll(bits)));
  }
};

VerticalIndex vx;

// Lays the buckets out again over the list's lines: about two buckets a
// line, over the list's x range widened by half of it on either side.
void lay_out_buckets() {
  SliceLine* tail = active_tail();
  SliceLine* p = active_head()->next_active;
  int32_t n = 0;
  int64_t lo = 0, hi = 0;
  for (SliceLine* q = p; q != tail; q = q->next_active) {
    if (n == 0) lo = q->x_cur;
    hi = q->x_cur;
    ++n;
  }
  const int64_t width = hi - lo + 1;
  int64_t want = 64;
  while (want < 2 * int64_t(n) && want < (int64_t(1) << 22)) want <<= 1;
  vx.low = lo - width / 2;
  const int64_t span = width + 2 * (width / 2) + 1;
  vx.shift = 0;
  while ((want << vx.shift) < span) ++vx.shift;
  vx.buckets = int32_t(want);
  vx.first.assign(size_t(want), nullptr);
  vx.used.assign(size_t((want + 63) / 64), 0);
  vx.lines = n;
  int32_t last = -1;
  for (SliceLine* q = p; q != tail; q = q->next_active) {
    const int32_t b = vx.bucket(q->x_cur);
    if (b != last) vx.set_first(b, q);
    last = b;
  }
  vx.stale = false;
}

void index_add(SliceLine* s) {
  ++vx.lines;
  if (!vx.stale) {
    if (!vx.in_range(s->x_cur) || vx.lines > 2 * vx.buckets) {
      vx.stale = true;
    } else {
      const int32_t b = vx.bucket(s->x_cur);
      const SliceLine* p = s->prev_active;
      if (is_anchor(p) || vx.bucket(p->x_cur) != b) vx.set_first(b, s);
    }
  }
  vx.add_bottom(s);
}

void index_remove(SliceLine* s) {
  --vx.lines;
  if (!vx.stale) {
    const int32_t b = vx.bucket(s->x_cur);
    if (vx.first[size_t(b)] == s) {
      SliceLine* n = s->next_active;
      vx.set_first(b, n && !is_anchor(n) && vx.bucket(n->x_cur) == b ? n : nullptr);
    }
  }
  vx.removed_x.push_back(s->x_cur);
}

SliceLine* anchor(Anchor a) { return &k.anchors[a].hot; }

void reset_anchor(Anchor a, int32_t x) {
  std::memset(static_cast<void*>(&k.anchors[a]), 0, sizeof(SliceRecord));
  SliceLine* s = anchor(a);
  s->flags = kAnchor;
  s->x_cur = s->x_top = s->x_bottom = x;
  s->y_top = 2147483646;
  s->y_bottom = -2147483647;
  s->dy = -1;
}

void reset_list_links() {
  reset_anchor(kActiveHead, kLowAnchorX);
  reset_anchor(kActiveTail, kHighAnchorX);
  anchor(kActiveHead)->next_active = anchor(kActiveTail);
  anchor(kActiveTail)->prev_active = anchor(kActiveHead);
  reset_anchor(kNewHead, kLowAnchorX);
  reset_anchor(kNewTail, kHighAnchorX);
  join_ends(kNewLinks, anchor(kNewHead), anchor(kNewTail));
  reset_anchor(kWaitHead, kLowAnchorX);
  reset_anchor(kWaitTail, kHighAnchorX);
  join_ends(kWaitingLinks, anchor(kWaitHead), anchor(kWaitTail));
  k.slanted_head = nullptr;
  stop_vertical_index();
}

// A line of the list outside the page run held: the run of its page.
[[gnu::noinline]] const FRACTURE_LINE* line_from_pages(Cursor& c, int32_t i) {
  int32_t got = 0;
  // Each list reads through its own lock slot, so one array may be read by
  // two lists at once (A op A).
  void* p = runtime::to_items_with_lock(c.array, c.slot, i, c.count - i, 0, &got, "keeplist--1");
  if (!p || got <= 0) runtime::abort_run("Internal error keeplist--1");
  c.run = static_cast<const FRACTURE_LINE*>(p);
  c.run_first = i;
  c.run_count = got;
  return c.run;
}

// Lines are read one after the other, nearly always from the buffer or the
// run held: those are found here, the rest through the pages.
inline const FRACTURE_LINE* line_at(Cursor& c, int32_t i) {
  if (c.buffer) return &c.buffer[i];
  if (c.run && i >= c.run_first && i < c.run_first + c.run_count) return &c.run[i - c.run_first];
  return line_from_pages(c, i);
}

void close_run(Cursor& c) {
  if (c.run && c.array) {
    int32_t got = 0;
    runtime::to_items_with_lock(c.array, c.slot, 0, 0, 0, &got, "keeplist--2");  // frees the slot
  }
  c.run = nullptr;
  c.run_count = 0;
}

void free_pool() {
  if (k.pool_allocated) runtime::release_heap_after(k.heap_mark, "keeplist--3");
  k.pool_allocated = 0;
  k.pool_buffer_mode = 0;
  k.table = nullptr;
  k.capacity = k.free_count = k.created = k.next_batch = 0;
  k.batches_growing = 0;
}

void make_pool(int32_t extra, int64_t keep_free, int32_t first_batch, int buffer_mode) {
  free_pool();
  int detail = detail_timing_on();
  if (detail) runtime::make_timer("init fl list in clippoly", &k.timer_init, 0, 1, 1);
  k.heap_mark = runtime::next_tick();
  int32_t count = 0;
  int reserve = int(sizeof(SliceRecord)) + (extra > 0 ? extra : 0);
  void* table = runtime::try_malloc("Fracture line pointers", int(sizeof(SliceLine*)), reserve,
                                    keep_free, 40, 2147483647, &count, 1);
  uintptr_t t = (reinterpret_cast<uintptr_t>(table) + 7) & ~uintptr_t(7);
  k.table = reinterpret_cast<SliceLine**>(t);
  // One entry is lost to the alignment; two stay zero below and above.
  k.capacity = count - 3;
  k.free_count = 0;
  k.created = 0;
  k.next_batch = first_batch;
  k.batches_growing = 0;
  k.pool_allocated = 1;
  k.pool_buffer_mode = buffer_mode;
  if (detail) runtime::stop_timer(k.timer_init);
}

void carve_batch() {
  if (k.created >= k.capacity) abort_panel(1, "Too many lines in a horizontal slice.");
  int32_t n = k.next_batch;
  if (n < 1) n = 1;
  if (n > k.capacity - k.created) n = k.capacity - k.created;
  int detail = detail_timing_on();
  int* timer = k.created == 0 ? &k.timer_batch1 : &k.timer_batch2;
  if (detail) runtime::make_timer(k.created == 0 ? "init fl list--1" : "init fl list--2", timer, 0, 1, 1);
  void* block = runtime::must_malloc("Fracture line pointers", int(sizeof(SliceRecord)), int64_t(n) + 1, 1);
  uintptr_t b = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
  SliceRecord* records = reinterpret_cast<SliceRecord*>(b);
  for (int32_t i = n - 1; i >= 0; --i) k.table[k.free_count++] = &records[i].hot;
  k.created += n;
  // Each further batch is half the last while that stays large.  Once it
  // would be small the batches double instead: a scan that needs many more
  // lines than its input had (crossings, cut pieces) then takes a few of the
  // heap's allocations, which are only a few dozen, not one per line.  A
  // doubled batch takes at most half of what the heap has left.
  if (k.batches_growing || n / 2 < kSmallestHalvedBatch) {
    k.batches_growing = 1;
    int64_t room = runtime::heap_bytes_free() / int64_t(2 * sizeof(SliceRecord));
    int64_t next = std::min<int64_t>(int64_t(n) * 2, std::max<int64_t>(room, 1));
    k.next_batch = int32_t(std::min<int64_t>(next, 1 << 30));
  } else {
    k.next_batch = n / 2;
  }
  if (detail) runtime::stop_timer(*timer);
}

// a from list i before b from list j (i < j) when they begin at one height.
bool list_line_first(const FRACTURE_LINE& a, const Cursor& ca, const FRACTURE_LINE& b,
                     const Cursor& cb) {
  if (a.x_top != b.x_top) return a.x_top < b.x_top;
  int c = compare_slopes(a, b);
  if (c != 0) return c == 1;
  bool a_plain = a.side == ca.sign, b_plain = b.side == cb.sign;
  if (b_plain && !a_plain) return false;
  return true;
}

void copy_into_slice(SliceLine* s, const FRACTURE_LINE& line, int input) {
  super_fl& c = cold(s);
  std::memcpy(&c.line, &line, sizeof line);
  c.line.line_number = c.line_serial;
  s->x_top = s->x_cur = line.x_top;
  s->y_top = line.y_top;
  s->x_bottom = line.x_bottom;
  s->y_bottom = line.y_bottom;
  s->dx = line.dx;
  s->dy = line.dy;
  s->side = int8_t(line.side);
  s->input = int8_t(input);
  if (line.text_number != 0) s->flags |= kTextLine;
}

void append_new(SliceLine* s) { link_before(kNewLinks, s, anchor(kNewTail)); }

void link_failure(SliceLine* s, const char* what) {
  runtime::print_log("Internal error %s, %s\n", "Keeplist--", what);
  show_slice_line(s, "Bad link from", 1, 0);
  super_fl& c = cold(s);
  if (c.prev_new) show_slice_line(c.prev_new, "Back link:", 0, 0);
  else runtime::print_log("NULL last_new_link\n");
  if (c.next_new) show_slice_line(c.next_new, "Forward link:", 0, 0);
  else runtime::print_log("NULL next_new_link\n");
  runtime::print_log("Complete new list\n");
  for (SliceLine* p = anchor(kNewHead); p; p = cold(p).next_new) {
    show_slice_line(p, "", 0, 0);
    if (p == anchor(kNewTail)) break;
  }
  runtime::abort_run("Run aborted.");
}

void check_new_links() {
  SliceLine* head = anchor(kNewHead);
  SliceLine* tail = anchor(kNewTail);
  for (SliceLine* p = head;; p = cold(p).next_new) {
    super_fl& c = cold(p);
    if (p != head) {
      if (!c.prev_new) link_failure(p, "NULL last link");
      if (cold(c.prev_new).next_new != p) link_failure(p, "Bad backward link.");
    }
    if (p == tail) break;
    if (!c.next_new) link_failure(p, "NULL next link.");
    if (cold(c.next_new).prev_new != p) link_failure(p, "Bad forward link.");
  }
}

// Sort key at y of the lines of a list: x rounded, then exact, then slope,
// then the boundary state (+1 first).
bool goes_before_at(SliceLine* b, SliceLine* a, int32_t y) {
  if (b->x_cur != a->x_cur) return b->x_cur < a->x_cur;
  if (!(is_vertical(a) && is_vertical(b))) {
    int e = compare_x_at_y(geometry_of(b), geometry_of(a), y);
    if (e != 0) return e < 0;
  }
  int cs = compare_direction_slopes(b->dx, b->dy, a->dx, a->dy);
  if (cs != 0) return cs == 1;
  if (coincident_first(b, a)) return true;
  if (coincident_first(a, b)) return false;
  return boundary_state(b) == 1 && boundary_state(a) == -1;
}

}  // namespace

// ---- Opening the lists -----------------------------------------------------------------------

int32_t init_line_lists(int32_t array1, int32_t array2, int32_t array3, int32_t extra,
                        int64_t keep_free, int sign1, int sign2, int sign3, int32_t* layer1,
                        int32_t* layer2, int32_t* layer3, int32_t buffer_count,
                        const FRACTURE_LINE* buffer) {
  for (Cursor& c : k.lists) close_run(c);
  const int32_t arrays[3] = {array1, array2, array3};
  const int signs[3] = {sign1, sign2, sign3};
  int32_t* layers[3] = {layer1, layer2, layer3};
  k.buffer_mode = buffer != nullptr;
  int64_t total = 0;
  for (int n = 0; n < 3; ++n) {
    Cursor& c = k.lists[n];
    c = Cursor{};
    c.input = n;
    c.slot = n;
    c.sign = signs[n];
    if (n == 1 && buffer) {
      c.buffer = buffer;
      c.count = buffer_count;
      c.input = 1;
    } else if (arrays[n] != 0) {
      runtime::check_virtual_array_type(arrays[n], kFractureLineBytes, "FRACTURE_LINES",
                                        "keeplist--4");
      c.array = arrays[n];
      c.count = runtime::number_of_items(arrays[n], "keeplist--5");
    }
    total += c.count;
    if (c.count > 0) {
      const FRACTURE_LINE* first = line_at(c, 0);
      c.next_y_top = first->y_top;
      c.has_lines = 1;
      if (layers[n]) *layers[n] = first->layer;
      close_run(c);
    } else if (layers[n]) {
      *layers[n] = 0;
    }
  }
  reset_list_links();
  if (buffer) {
    if (!k.pool_allocated || !k.pool_buffer_mode) make_pool(extra, keep_free, 609, 1);
  } else {
    int64_t first = 2 + total;
    if (first > 2147483647) first = 2147483647;
    make_pool(extra, keep_free, int32_t(first), 0);
  }
  return k.capacity;
}

int32_t init_one_line_list(int32_t array, int32_t extra, int64_t keep_free, int sign,
                           int32_t* layer) {
  return init_line_lists(array, 0, 0, extra, keep_free, sign, 1, 1, layer, nullptr, nullptr, 0,
                         nullptr);
}

int32_t init_two_line_lists(int32_t array1, int32_t array2, int32_t extra, int64_t keep_free,
                            int sign1, int sign2, int32_t* layer1, int32_t* layer2) {
  return init_line_lists(array1, array2, 0, extra, keep_free, sign1, sign2, 1, layer1, layer2,
                         nullptr, 0, nullptr);
}

int32_t init_three_line_lists(int32_t array1, int32_t array2, int32_t array3, int32_t extra,
                              int64_t keep_free, int sign1, int sign2, int sign3,
                              int32_t* layer1, int32_t* layer2, int32_t* layer3) {
  return init_line_lists(array1, array2, array3, extra, keep_free, sign1, sign2, sign3, layer1,
                         layer2, layer3, 0, nullptr);
}

int32_t init_buffer_line_list(int32_t extra, int64_t keep_free, int sign, int32_t* layer,
                              int32_t count, const FRACTURE_LINE* buffer) {
  int32_t l = 0;
  int32_t cap = init_line_lists(0, 0, 0, extra, keep_free, 1, sign, 1, nullptr, &l, nullptr,
                                count, buffer);
  if (layer) *layer = l;
  return cap;
}

int32_t line_list_array(int n) {
  if (n < 1 || n > 3) runtime::abort_run("Internal error keeplist--10");
  return k.lists[n - 1].array;
}

void free_line_lists() {
  for (Cursor& c : k.lists) close_run(c);
  free_pool();
}

// ---- Reading ------------------------------------------------------------------------------------

int32_t next_slice_top() {
  int32_t y = kNoLine;
  for (const Cursor& c : k.lists)
    if (c.has_lines && c.next_y_top > y) y = c.next_y_top;
  return y;
}

int take_new_lines(int32_t y, SliceLine** head) {
  for (const Cursor& c : k.lists)
    if (c.has_lines && c.next_y_top > y) runtime::abort_run("Internal error keeplist--17");
  SliceLine* nh = anchor(kNewHead);
  join_ends(kNewLinks, nh, anchor(kNewTail));
  int took = 0;
  bool reading[3] = {false, false, false};
  for (int n = 0; n < 3; ++n) reading[n] = k.lists[n].has_lines && k.lists[n].next_y_top == y;
  for (;;) {
    int best = -1;
    const FRACTURE_LINE* best_line = nullptr;
    for (int n = 0; n < 3; ++n) {
      if (!reading[n]) continue;
      Cursor& c = k.lists[n];
      const FRACTURE_LINE* l = line_at(c, c.next_index);
      if (best < 0 || !list_line_first(*best_line, k.lists[best], *l, c)) {
        best = n;
        best_line = l;
      }
    }
    if (best < 0) break;
    Cursor& c = k.lists[best];
    SliceLine* s = new_slice_line();
    // The record may come from a fresh batch; the page run stays valid.
    copy_into_slice(s, *line_at(c, c.next_index), c.input);
    take_carried_edge(s);
    append_new(s);
    took = 1;
    c.next_index += 1;
    c.lines_read += 1;
    if (c.next_index >= c.count) {
      reading[best] = false;
      c.next_y_top = kNoLine;
      c.has_lines = 0;
      close_run(c);
    } else {
      const FRACTURE_LINE* next = line_at(c, c.next_index);
      if (next->y_top != y) {
        if (next->y_top > y) runtime::abort_run("Internal error keeplist--17");
        reading[best] = false;
        c.next_y_top = next->y_top;
        close_run(c);
      }
    }
  }
  // Waiting lines that begin here join at the end.
  int moved = 0;
  SliceLine* wt = anchor(kWaitTail);
  for (SliceLine* w = cold(anchor(kWaitHead)).waiting_next; w != wt;) {
    SliceLine* next = cold(w).waiting_next;
    if (w->y_top == y) {
      unlink_from(kWaitingLinks, w);
      w->x_cur = w->x_top;
      append_new(w);
      moved = 1;
    }
    w = next;
  }
  if (moved) resort_new_lines(nh, y);
  check_new_links();
  if (head) *head = nh;
  return took || moved;
}

// ---- Records --------------------------------------------------------------------------------------

void give_vertex_numbers(SliceLine* line) {
  if (k.vertex_counter > 2147483000) k.vertex_counter = 1;
  super_fl& c = cold(line);
  c.top_vertex.vertex_number = k.vertex_counter;
  c.bottom_vertex.vertex_number = k.vertex_counter + 1;
  k.vertex_counter += 2;
}

SliceLine* new_slice_line() {
  if (!k.pool_allocated) runtime::abort_run("Internal error keeplist--12");
  if (k.free_count == 0) carve_batch();
  SliceLine* s = k.table[--k.free_count];
  // The record is cleared with aligned 16-byte stores: a string store's
  // start-up cost is most of the clearing's time at this size.
  static_assert(sizeof(SliceRecord) % 64 == 0 && alignof(SliceRecord) == 64);
  __m128i* q = reinterpret_cast<__m128i*>(reinterpret_cast<SliceRecord*>(s));
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i < sizeof(SliceRecord) / 16; i += 4) {
    _mm_store_si128(q + i, zero);
    _mm_store_si128(q + i + 1, zero);
    _mm_store_si128(q + i + 2, zero);
    _mm_store_si128(q + i + 3, zero);
  }
  if (k.line_counter > 2147483000) k.line_counter = 0;
  k.line_counter += 2;
  cold(s).line_serial = k.line_counter;
  give_vertex_numbers(s);
  return s;
}

void unlink_slice_line(SliceLine** line) {
  SliceLine* s = *line;
  if (!s) return;
  unlink_from(kEventLinks, s);
  if (s->flags & kInActive) {
    if (vx.on) index_remove(s);
    s->flags &= uint8_t(~kInActive);
  }
  if (s->prev_active) {
    s->prev_active->next_active = s->next_active;
    if (s->next_active) s->next_active->prev_active = s->prev_active;
  }
  unlink_from(kNewLinks, s);
  unlink_from(kWaitingLinks, s);
  // A line leaves the sweep only when it ends at the slice top or above: it
  // never stands in the chain of slanted lines, which holds lines that go on.
  if (k.free_count >= k.created) runtime::abort_run("Internal error keeplist--11");
  k.table[k.free_count++] = s;
  *line = nullptr;
}

void append_waiting_line(SliceLine* line) { link_before(kWaitingLinks, line, anchor(kWaitTail)); }

SliceLine*& slanted_chain_head() { return k.slanted_head; }

// ---- Lists ----------------------------------------------------------------------------------------

SliceLine* active_head() { return anchor(kActiveHead); }
SliceLine* active_tail() { return anchor(kActiveTail); }
SliceLine* new_lines_head() { return anchor(kNewHead); }
SliceLine* new_lines_tail() { return anchor(kNewTail); }
int active_list_empty() { return anchor(kActiveHead)->next_active == anchor(kActiveTail); }

void remove_from_active(SliceLine* s) {
  if (!s->prev_active) return;
  if (s->flags & kInActive) {
    if (vx.on) index_remove(s);
    s->flags &= uint8_t(~kInActive);
  }
  s->prev_active->next_active = s->next_active;
  if (s->next_active) s->next_active->prev_active = s->prev_active;
  s->prev_active = s->next_active = nullptr;
}

void insert_active_before(SliceLine* line, SliceLine* at) {
  SliceLine* prev = at->prev_active;
  line->prev_active = prev;
  line->next_active = at;
  prev->next_active = line;
  at->prev_active = line;
  line->flags |= kInActive;
  if (vx.on) index_add(line);
}

void start_vertical_index() {
  stop_vertical_index();
  vx.on = true;
  // The buckets are laid out at the first search.
  vx.stale = true;
  vx.lines = 0;
  SliceLine* tail = active_tail();
  for (SliceLine* p = active_head()->next_active; p != tail; p = p->next_active) index_add(p);
}

void stop_vertical_index() {
  vx.on = false;
  vx.stale = true;
  vx.clear_bottoms();
  vx.removed_x.clear();
}

bool vertical_index_on() { return vx.on; }

SliceLine* first_active_at_or_after(int32_t x) {
  if (vx.stale) lay_out_buckets();
  const int32_t b = vx.next_used(vx.bucket(x));
  if (b < 0) return active_tail();
  SliceLine* p = vx.first[size_t(b)];
  while (!is_anchor(p) && p->x_cur < x) p = p->next_active;
  return p;
}

void take_ending_and_removed_x(int32_t y, std::vector<int32_t>* xs) {
  while (!vx.bottoms.empty() && vx.bottoms.front().y >= y)
    vx.pop_group([&](const VerticalIndex::Member& e) { xs->push_back(e.line->x_cur); });
  xs->insert(xs->end(), vx.removed_x.begin(), vx.removed_x.end());
  vx.removed_x.clear();
}

namespace {

// From this many places on, sorting by bytes beats comparisons.
constexpr size_t kRadixXs = 512;

// Sorts the places by their bytes, lowest first (the sign bit turned so
// that negative places come first), through room; a byte that every place
// shares is passed over.
void radix_sort_xs(std::vector<int32_t>& v, std::vector<int32_t>& room) {
  const size_t n = v.size();
  uint32_t counts[4][256] = {};
  for (const int32_t x : v) {
    const uint32_t u = uint32_t(x) ^ 0x80000000u;
    ++counts[0][u & 0xFF];
    ++counts[1][(u >> 8) & 0xFF];
    ++counts[2][(u >> 16) & 0xFF];
    ++counts[3][u >> 24];
  }
  room.resize(n);
  int32_t* from = v.data();
  int32_t* to = room.data();
  for (int pass = 0; pass < 4; ++pass) {
    uint32_t* c = counts[pass];
    const int shift = pass * 8;
    if (c[(uint32_t(from[0]) ^ 0x80000000u) >> shift & 0xFF] == n) continue;
    uint32_t at = 0;
    for (int d = 0; d < 256; ++d) {
      const uint32_t k = c[d];
      c[d] = at;
      at += k;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint32_t u = uint32_t(from[i]) ^ 0x80000000u;
      to[c[(u >> shift) & 0xFF]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != v.data()) v.swap(room);
}

}  // namespace

void sort_x_runs(std::vector<int32_t>* xs, std::vector<int32_t>* room) {
  std::vector<int32_t>& v = *xs;
  const size_t n = v.size();
  if (n < 2) return;
  // Where each run in order begins, and the end.
  size_t runs = 1;
  for (size_t i = 1; i < n; ++i) runs += v[i] < v[i - 1];
  if (runs == 1) return;
  // Many short runs: nothing to gain over merging them; a long list goes
  // by its bytes, a short one by comparisons.
  if (runs > 64 || runs * 8 > n) {
    if (n >= kRadixXs) radix_sort_xs(v, *room);
    else std::sort(v.begin(), v.end());
    return;
  }
  std::vector<size_t> starts;
  starts.reserve(runs + 1);
  starts.push_back(0);
  for (size_t i = 1; i < n; ++i)
    if (v[i] < v[i - 1]) starts.push_back(i);
  starts.push_back(n);
  room->resize(n);
  std::vector<int32_t>* from = xs;
  std::vector<int32_t>* to = room;
  while (starts.size() > 2) {
    size_t kept = 0;
    size_t r = 0;
    for (; r + 2 < starts.size(); r += 2) {
      std::merge(from->begin() + std::ptrdiff_t(starts[r]), from->begin() + std::ptrdiff_t(starts[r + 1]),
                 from->begin() + std::ptrdiff_t(starts[r + 1]), from->begin() + std::ptrdiff_t(starts[r + 2]),
                 to->begin() + std::ptrdiff_t(starts[r]));
      starts[kept++] = starts[r];
    }
    if (r + 1 < starts.size()) {
      // An odd run left over is copied as it is.
      std::copy(from->begin() + std::ptrdiff_t(starts[r]), from->begin() + std::ptrdiff_t(starts[r + 1]),
                to->begin() + std::ptrdiff_t(starts[r]));
      starts[kept++] = starts[r];
    }
    starts[kept++] = n;
    starts.resize(kept);
    std::swap(from, to);
  }
  if (from != xs) xs->swap(*room);
}

int32_t highest_active_bottom_below(int32_t y) {
  while (!vx.bottoms.empty()) {
    VerticalIndex::Bottom& b = vx.bottoms.front();
    if (b.y < y) {
      // Members that have gone leave the group's head; the group stays while
      // one stands.
      vx.open_last = -1;
      while (b.first >= 0 && !VerticalIndex::standing(vx.members[size_t(b.first)], b.y)) {
        const int32_t m = b.first;
        b.first = vx.members[size_t(m)].next;
        vx.members[size_t(m)].next = vx.free_member;
        vx.free_member = m;
      }
      if (b.first >= 0) return b.y;
    }
    vx.pop_group([](const VerticalIndex::Member&) {});
  }
  return kNoLine;
}

void insert_new_line(SliceLine* line) {
  SliceLine* tail = anchor(kNewTail);
  SliceLine* p = cold(anchor(kNewHead)).next_new;
  while (p != tail) {
    bool first;
    if (line->x_top != p->x_top) {
      first = line->x_top < p->x_top;
    } else {
      int cs = compare_direction_slopes(line->dx, line->dy, p->dx, p->dy);
      if (cs != 0) first = cs == 1;
      else if (coincident_first(line, p)) first = true;
      else if (coincident_first(p, line)) first = false;
      else first = line->side > p->side;
    }
    if (first) break;
    p = cold(p).next_new;
  }
  link_before(kNewLinks, line, p);
}

void pop_new_line(SliceLine* line) { unlink_from(kNewLinks, line); }

int resort_active_lines(SliceLine* anchor_line, int32_t y) {
  SliceLine* tail = active_tail();
  // A vertical line keeps its x: only slanted ones are computed again.
  for (SliceLine* p = anchor_line->next_active; p != tail; p = p->next_active)
    if (!is_vertical(p)) p->x_cur = x_at_y(geometry_of(p), y);
  int exchanged = 0;
  SliceLine* p = anchor_line->next_active;
  if (p == tail) return 0;
  p = p->next_active;
  while (p != tail) {
    SliceLine* a = p->prev_active;
    if (!a) runtime::abort_run("Internal error resortp.cod");
    if (a != anchor_line && !is_anchor(a) && goes_before_at(p, a, y)) {
      // Exchange a and p, then look again at p's new predecessor.
      SliceLine* before_a = a->prev_active;
      SliceLine* after_p = p->next_active;
      before_a->next_active = p;
      p->prev_active = before_a;
      p->next_active = a;
      a->prev_active = p;
      a->next_active = after_p;
      after_p->prev_active = a;
      exchanged = 1;
      continue;  // p stays; its predecessor changed
    }
    p = p->next_active;
  }
  return exchanged;
}

int resort_new_lines(SliceLine* head, int32_t y) {
  SliceLine* tail = anchor(kNewTail);
  for (SliceLine* p = cold(head).next_new; p != tail; p = cold(p).next_new)
    p->x_cur = x_at_y(geometry_of(p), y);
  int exchanged = 0;
  SliceLine* p = cold(head).next_new;
  if (p == tail) return 0;
  p = cold(p).next_new;
  while (p != tail) {
    SliceLine* a = cold(p).prev_new;
    if (!a) runtime::abort_run("Internal error resortp.cod");
    if (a != head && goes_before_at(p, a, y)) {
      SliceLine* before_a = cold(a).prev_new;
      SliceLine* after_p = cold(p).next_new;
      cold(before_a).next_new = p;
      cold(p).prev_new = before_a;
      cold(p).next_new = a;
      cold(a).prev_new = p;
      cold(a).next_new = after_p;
      cold(after_p).prev_new = a;
      exchanged = 1;
      continue;
    }
    p = cold(p).next_new;
  }
  return exchanged;
}

int32_t slice_lines_in_use() { return k.created - k.free_count; }
int32_t slice_pool_capacity() { return k.capacity; }

// ---- Slice polygon header ------------------------------------------------------------------------

int32_t slice_polygon_number(SliceLine* l) {
  int32_t n;
  std::memcpy(&n, cold(l).slice_header + kSlicePolygonOffset, 4);
  return n;
}

void set_slice_polygon_number(SliceLine* l, int32_t n) {
  std::memcpy(cold(l).slice_header + kSlicePolygonOffset, &n, 4);
}

void set_slice_layer_and_text(SliceLine* l, int16_t layer) {
  int32_t zero = 0;
  std::memcpy(cold(l).slice_header + kSliceTextOffset, &zero, 4);
  std::memcpy(cold(l).slice_header + kSliceLayerOffset, &layer, 2);
}

// ---- Dumps -------------------------------------------------------------------------------------------

namespace {
void print_vertex_row(const char* title, const SUPER_VERTEX& v) {
  runtime::print_log("%s %s number=%ld last=%ld next=%ld%s\n", title, format_point(v.x, v.y),
                     long(v.vertex_number), long(v.last), long(v.next), v.skipped ? " skipped" : "");
}
}  // namespace

void show_slice_line(SliceLine* s, const char* title, int heading, int stop) {
  if (title && *title) runtime::print_log("%s\n", title);
  if (heading)
    runtime::print_log(
        "    Line Polygon                       Top/              On was  Slice\n"
        "  Number  Number Leg Layer           Bottom           dc Off is Polygon ?\n");
  if (!s) {
    if (stop) runtime::abort_run("super_fl pointer is NULL");
    runtime::print_log("super_fl pointer is NULL\n");
    return;
  }
  if (is_anchor(s)) {
    runtime::print_log("\n**********Anchor***********\n");
    return;
  }
  super_fl& c = cold(s);
  FRACTURE_LINE l = c.line;
  l.x_top = s->x_top;
  l.y_top = s->y_top;
  l.x_bottom = s->x_bottom;
  l.y_bottom = s->y_bottom;
  l.dx = s->dx;
  l.dy = s->dy;
  l.side = s->side;
  print_fracture_line(l, 0);
  runtime::print_log("   %d %d %d %s%s%s%s%s  polygon %ld\n", int(s->state), int(s->prev_state),
                     int(s->prev2_state), is_anchor(s) ? "A" : "", (s->flags & kTopEvent) ? "T" : "",
                     (s->flags & kBottomEvent) ? "B" : "", (s->flags & kEndsHere) ? "E" : "",
                     c.unpaired ? "U" : "", long(slice_polygon_number(s)));
  int16_t layer;
  std::memcpy(&layer, c.slice_header + kSliceLayerOffset, 2);
  runtime::print_log("       slice_bottom_x=%s,   slice_layer=%d\n", format_user_unit(s->x_cur),
                     int(layer));
  print_vertex_row("   Top vertex", c.top_vertex);
  print_vertex_row("Bottom vertex", c.bottom_vertex);
  if (s->y_top < s->y_bottom) {
    if (stop) runtime::abort_run("Negative height line.");
    runtime::print_log("*****************Negative height line.\n");
  } else if (s->y_top == s->y_bottom && !(s->flags & kTextLine)) {
    runtime::print_log("*****************Zero height line.\n");
  }
  runtime::print_log("\n");
}

void print_slice_links(SliceLine* first, const char* title) {
  if (title && *title) runtime::print_log("%s\n", title);
  if (!first) {
    runtime::print_log("End links start with NULL\n");
    return;
  }
  SliceLine* p = first;
  show_slice_line(p, "", 1, 0);
  for (p = p->next_active; p && !is_anchor(p); p = p->next_active) show_slice_line(p, "", 0, 0);
  if (p) show_slice_line(p, "", 0, 0);
}

void reset_keeplist() {
  k.~KeepListState();
  new (&k) KeepListState();
  reset_list_links();
}

}  // namespace engine
