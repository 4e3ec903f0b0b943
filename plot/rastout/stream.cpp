/*
 * Walks the display list of a plot file for one band. Record numbers become a block and a slot in
 * a small cache, and records are taken from there one after another, filtered by kind, depth and
 * the band window. The window is carried into each cell's own coordinates, so record boxes are
 * compared without being transformed. Entering a placed cell or array saves the current instance
 * with its resume record, and leaving restores both. All of this works on the globals cache and
 * walk: the two alloc functions must run and walk.band_window must be set before start_top_cell.
 */
#include "plot/rastout/stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/memplan.h"
#include "plot/rastout/run.h"

namespace rastout {

namespace fp = formats::plotfile;
namespace pk = formats::packfile;

BlockCache cache;
Walk walk;

// Leaves both globals without storage, so the alloc functions must run again before any record is
// read; until then get_pak_block finds an empty index and ends in damaged().
void reset_stream() {
  cache = BlockCache{};
  walk = Walk{};
}

namespace {

[[noreturn]] void damaged() { fatal("%s is not a valid binary vector file\n", run.plot_name.c_str()); }

// Kinds whose byte 1 counts continuation records.
bool has_continuation(int kind) {
  return kind == pk::kPoly || kind == pk::kWire || kind == pk::kLine || kind == pk::kText || kind == pk::kArray ||
         kind == pk::kChain || kind == pk::kPad;
}

// Sums in 64 bits, kept in 32 the way the file's own arithmetic wraps.
int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The band window moved by -(dx, dy) and turned back by the inverse of o.
void window_for(int32_t out[4], int32_t dx, int32_t dy, int o) {
  // This is transform_box backwards: that one turns and then shifts, so here the shift comes off
  // first and the turn second. With orientation 0 and dx = 50, a band of x 100..200 becomes
  // 50..150 in cell coordinates.
  const int32_t* w = walk.band_window;
  int32_t moved[4] = {wrap(int64_t(w[0]) - dx), wrap(int64_t(w[1]) - dy), wrap(int64_t(w[2]) - dx),
                      wrap(int64_t(w[3]) - dy)};
  if (o != 0)
    fp::orient_box(out, moved, fp::inverse(o));
  else
    std::memcpy(out, moved, sizeof moved);
}

// The record after the current one in stream order, whatever its kind.
const uint8_t* take_record(int* slots) {
  // The next block is fetched only when another record is wanted, so a record that ends its block
  // leaves left at 0 and the old slot in place.
  if (walk.left <= 0) {
    walk.block += 1;
    walk.slot = get_pak_block(walk.block);
    walk.left = kBlockRecords;
  }
  // With left = 60, three records are used up and the address is 96 bytes into the block. The
  // pointer leads into the cache itself and holds only until that slot is refilled, so a caller
  // has to decode what it needs before a fetch that may reuse the slot.
  const uint8_t* r = slot_bytes(walk.slot) + size_t(kBlockRecords - walk.left) * kSlotBytes;
  int n = has_continuation(r[0]) ? 1 + r[1] : 1;
  // A record with its continuations must end within its block, because callers read all its slots
  // through one pointer.
  if (n > walk.left) damaged();
  walk.left -= n;
  // From here walk.record names the record after this one, which is what save_instance stores as
  // the place to resume.
  walk.record += n;
  *slots = n;
  return r;
}

bool outside(const int32_t box[4], const int32_t w[4]) {
  return box[0] > w[2] || box[2] < w[0] || box[1] > w[3] || box[3] < w[1];
}

}  // namespace

void alloc_instance_stacks() {
  const fp::Header& h = plot.hdr;
  int64_t size = slot_size(run.plot_slot);
  // The blocks announced by the header must fit into the file; a negative size skips that
  // comparison and leaves only the sign checks.
  if (h.n_pages < 0 || h.dbase_pos < 0 ||
      (size >= 0 && int64_t(h.dbase_pos) + int64_t(h.n_pages) * kBlockBytes > size)) {
    files.sys_error = 0;
    fatal_file_error("Error reading file %s", run.plot_name.c_str());
  }
  must_alloc(cache.index, size_t(h.n_pages));
  // The stacks are sized from the nesting level of the top cell: level 3 gives 10 entries.
  // save_instance stops the run when the instance stack is full, which also catches cells that
  // place each other in a circle.
  int level = plot.cells[size_t(h.top_cell)].level;
  size_t room = size_t(2 * level + 4);
  must_alloc(walk.stack, room);
  must_alloc(walk.arrays, room);
}

void alloc_block_cache() {
  must_alloc(cache.data, size_t(memplan.max_rp) * kBlockBytes);
  // One entry more than there are slots, since slots count from 1 and 0 in the block index means
  // not cached.
  must_alloc(cache.stamp, size_t(memplan.max_rp) + 1);
  cache.block_of.assign(size_t(memplan.max_rp) + 1, -1);
  cache.max_rp = memplan.max_rp;
  cache.counter = 0;
  // No block can start at -1, so the first read always seeks.
  cache.last_pos = -1;
}

// A hit only renews the slot's stamp; a miss fills a free slot or the one with the smallest stamp.
// A miss may therefore overwrite bytes to which an earlier record pointer still leads.
int get_pak_block(int64_t block) {
  if (block < 0 || block >= int64_t(cache.index.size())) damaged();
  // Before the counter can overflow, stamps and counter are halved. The + 1 keeps a used slot from
  // looking free, and the + 2 keeps the counter ahead: at 1,000,000,001 the counter becomes
  // 500,000,002, while the highest possible stamp, 1,000,000,000, becomes 500,000,001. Neighbours
  // such as 10 and 11 may both become 6, which only blurs which of them is replaced first.
  if (++cache.counter > kStampLimit) {
    for (int s = 1; s <= cache.max_rp; ++s)
      if (cache.stamp[size_t(s)]) cache.stamp[size_t(s)] = cache.stamp[size_t(s)] / 2 + 1;
    cache.counter = cache.counter / 2 + 2;
  }
  int slot = cache.index[size_t(block)];
  if (slot > 0) {
    cache.stamp[size_t(slot)] = cache.counter;
    return slot;
  }
  slot = 0;
  for (int s = 1; s <= cache.max_rp; ++s) {
    if (cache.stamp[size_t(s)] == 0) {
      slot = s;
      break;
    }
    if (slot == 0 || cache.stamp[size_t(s)] < cache.stamp[size_t(slot)]) slot = s;
  }
  // The block that loses its slot must be forgotten in the index, or a later lookup would return
  // the new block's bytes for it.
  if (cache.block_of[size_t(slot)] >= 0) cache.index[size_t(cache.block_of[size_t(slot)])] = 0;
  cache.block_of[size_t(slot)] = block;
  int64_t pos = int64_t(plot.hdr.dbase_pos) + block * kBlockBytes;
  // Blocks read in file order need no seek. This relies on nothing else moving the position of
  // this file between two block reads.
  if (pos != cache.last_pos) xfseek(run.plot_slot, pos, SEEK_SET, fatal_file_error);
  xfread(cache.data.data() + size_t(slot - 1) * kBlockBytes, kBlockBytes, run.plot_slot, fatal_file_error);
  cache.last_pos = pos + kBlockBytes;
  cache.reads += 1;
  cache.index[size_t(block)] = uint16_t(slot);
  cache.stamp[size_t(slot)] = cache.counter;
  return slot;
}

// Record 130 lies in block 2, which starts at record 126, so left becomes 63 - 4 = 59. The block
// is fetched at once, which makes walk.slot valid for the next take_record.
void position_stream(int64_t r) {
  if (r < 0) damaged();
  walk.block = r / kBlockRecords;
  walk.slot = get_pak_block(walk.block);
  walk.left = int(kBlockRecords - (r - kBlockRecords * walk.block));
  walk.record = r;
}

const uint8_t* next_pak_record(int* slots) {
  for (;;) {
    const uint8_t* r = take_record(slots);
    int kind = r[0];
    // The end record is returned before any filter, so that the caller learns of the cell's end at
    // every depth and window.
    if (kind == pk::kEnd) return r;
    bool returned = (kind >= pk::kBox && kind <= pk::kArray);
    if (!returned) continue;
    // Shapes, texts and arrays have fields past the first slot.
    if (*slots < 2 && kind != pk::kBox && kind != pk::kCell) damaged();
    // Below the plotted depth shapes are dropped, but cells and arrays still come through and the
    // caller decides about them. With plot_depth 0 the shapes of the top cell, at depth 0, are
    // kept and those one level down are not.
    if (walk.depth > plot.plot_depth && kind != pk::kCell && kind != pk::kArray) continue;
    // Without clip the instance needs no box tests, and its window may be stale, as it is not
    // computed then.
    if (!walk.cur.clip) return r;
    int32_t box[4];
    fp::rec_box(r, box);
    if (outside(box, walk.cur.window)) continue;
    return r;
  }
}

// Must be called while the stream stands right behind the polygon's record. The first chain record
// sets the total for the whole polygon, and the totals of later ones are ignored.
int read_chain(std::vector<fp::Point>& points) {
  points.clear();
  int64_t total = -1;
  while (total < 0 || int64_t(points.size()) < total) {
    int slots;
    const uint8_t* c = take_record(&slots);
    if (c[0] == pk::kPad) continue;
    if (c[0] != pk::kChain) fatal("Missing polygon chain -- record type=%d", c[0]);
    fp::ChainHead ch = fp::decode_chain_head(c);
    if (total < 0) total = ch.total;
    // A chain holds 8 bytes of head and 8 per point, so a single slot of 32 bytes has room for 3
    // points and two slots for 7. The check keeps chain_point within the record.
    if (8 + 8 * size_t(ch.points) > size_t(slots) * kSlotBytes) damaged();
    // Points beyond the total are dropped, even if the last record claims more.
    for (size_t k = 0; k < ch.points && int64_t(points.size()) < total; ++k) points.push_back(fp::chain_point(c, k));
    // Ends the loop for a total of zero or less; a negative total would otherwise look like one
    // not yet read.
    if (total <= 0) break;
  }
  return int(points.size());
}

// Turns about the cell's origin first and shifts second; transform_points keeps the same order, so
// boxes and points of one record stay together. Sums wrap at 32 bits.
void transform_box(int32_t out[4], const int32_t box[4]) {
  fp::orient_box(out, box, walk.cur.t.orient);
  out[0] = wrap(int64_t(out[0]) + walk.cur.t.dx);
  out[2] = wrap(int64_t(out[2]) + walk.cur.t.dx);
  out[1] = wrap(int64_t(out[1]) + walk.cur.t.dy);
  out[3] = wrap(int64_t(out[3]) + walk.cur.t.dy);
}

void transform_points(fp::Point* p, int count) {
  const Transform& t = walk.cur.t;
  for (int i = 0; i < count; ++i) {
    fp::Point q = fp::orient_point(t.orient, p[i]);
    p[i] = {wrap(int64_t(q.x) + t.dx), wrap(int64_t(q.y) + t.dy)};
  }
}

int placed_cell(const uint8_t* record) {
  // The number comes from the file and is used as an index into plot.cells, hence the check of
  // both ends.
  int32_t c = fp::rec_i32(record, 8);
  if (c < 0 || c >= int32_t(plot.cells.size())) damaged();
  return c;
}

// Begins a pass over the band: the top cell has no shift, only the plot's rotation, so its window
// is the band window turned back. An array_level of -1 says that no array is open.
void start_top_cell() {
  walk.depth = 0;
  walk.cur = Instance{};
  walk.cur.cell = plot.hdr.top_cell;
  walk.cur.array_level = -1;
  walk.cur.clip = true;
  walk.cur.t = Transform{0, 0, plot.rot_code};
  position_stream(plot.cells[size_t(walk.cur.cell)].first_record);
  fp::orient_box(walk.cur.window, walk.band_window, fp::inverse(plot.rot_code));
}

// Has to run before the stream is repositioned, since walk.record is the place to come back to.
// walk.cur itself stays as it is, so the new instance inherits the transform and array level until
// the caller replaces them.
void save_instance() {
  if (walk.depth >= int(walk.stack.size())) damaged();
  Instance& e = walk.stack[size_t(walk.depth)];
  e = walk.cur;
  e.resume = walk.record;
  walk.depth += 1;
}

void push_cell_instance(const uint8_t* r, bool clip) {
  int cell = placed_cell(r);
  save_instance();
  walk.cur.cell = cell;
  position_stream(plot.cells[size_t(cell)].first_record);
  int32_t box[4];
  fp::rec_box(r, box);
  // The placement box is in the parent's coordinates and must be turned by the parent's
  // orientation, before that is replaced by the composed one below.
  if (walk.cur.t.orient != 0) fp::orient_box(box, box, walk.cur.t.orient);
  int o = fp::compose(walk.cur.t.orient, r[2]);
  const fp::CellEntry& ce = plot.cells[size_t(cell)];
  walk.cur.t.orient = o;
  // Shifts the cell so that its corner for the composed orientation falls on the low corner of the
  // placement box. With a parent dx of 1000, a box starting at 200 and a corner at 30, dx becomes
  // 1170, and the cell's x of 30 lands on 1200.
  walk.cur.t.dx = wrap(int64_t(walk.cur.t.dx) + box[0] - ce.corner[o][0]);
  walk.cur.t.dy = wrap(int64_t(walk.cur.t.dy) + box[1] - ce.corner[o][1]);
  walk.cur.clip = clip;
  if (clip) window_for(walk.cur.window, walk.cur.t.dx, walk.cur.t.dy, o);
}

namespace {

// The clip window and the wholly-inside test of an array element.
void clip_array_element() {
  ArrayState& a = walk.array;
  // Starts from the array's own flag for each element, because the test below may have switched
  // clip off for the previous one.
  walk.cur.clip = a.clip;
  if (!a.clip) return;
  window_for(walk.cur.window, walk.cur.t.dx, walk.cur.t.dy, a.orient);
  const int32_t* b = plot.cells[size_t(a.cell)].box;
  const int32_t* w = walk.cur.window;
  if (w[0] <= b[0] && w[2] >= b[2] && w[1] <= b[1] && w[3] >= b[3]) walk.cur.clip = false;
}

int32_t round_away(double v) {
  // Halves go away from zero, 2.5 to 3 and -2.5 to -3. The limits keep the conversion to 64 bits
  // defined for huge values.
  double r = std::round(v);
  if (r > 4e18) r = 4e18;
  if (r < -4e18) r = -4e18;
  return wrap(int64_t(r));
}

}  // namespace

namespace {

// An element's offset along one axis from the array's base point: its index
// times the step, rounded half away from zero, before the 32-bit wrap.
int64_t step_offset(int64_t k, double step) {
  double r = std::round(double(k) * step);
  return int64_t(std::clamp(r, -4e18, 4e18));
}

// The smallest k of [a, b] for which pred holds, pred being false up to some
// k and true from there on; b + 1 when it never holds.
template <class Pred>
int64_t first_true(int64_t a, int64_t b, Pred pred) {
  // Everything below a is known to be false and everything above b true; when the two cross, a is
  // the first true index.
  while (a <= b) {
    int64_t m = a + (b - a) / 2;
    if (pred(m))
      b = m - 1;
    else
      a = m + 1;
  }
  return a;
}

// The indices 0 .. n-1 whose offset lies in [lo, hi]: a run, as the offset
// moves one way with the index.  Empty when first > last.
void meeting_run(int32_t n, double step, int64_t lo, int64_t hi, int32_t& first, int32_t& last) {
  auto off = [step](int64_t k) { return step_offset(k, step); };
  int64_t f, l;
  // For five elements at step 10 and the range 15..35, the offsets 0, 10, 20, 30, 40 give first =
  // 2 and last = 3. A negative step makes the offsets fall, so the two limits swap roles. A step
  // of 0 gives either all indices or none.
  if (step >= 0) {
    f = first_true(0, n - 1, [&](int64_t k) { return off(k) >= lo; });
    l = first_true(0, n - 1, [&](int64_t k) { return off(k) > hi; }) - 1;
  } else {
    f = first_true(0, n - 1, [&](int64_t k) { return off(k) <= hi; });
    l = first_true(0, n - 1, [&](int64_t k) { return off(k) < lo; }) - 1;
  }
  first = int32_t(f);
  last = int32_t(l);
}

// Columns run along x when the composed orientation is even, rows along the
// other axis; each index moves its element along its own axis only.
int column_axis(const ArrayState& a) { return (a.orient & 1) ? 1 : 0; }
double column_step(const ArrayState& a) { return a.col_step[column_axis(a)]; }
double row_step(const ArrayState& a) { return a.row_step[1 - column_axis(a)]; }

// What an element of the cell can draw lies within this box.  The stream is
// left where it was.
const int32_t* cell_extent(int cell) {
  // The scan of a cell's records is done once and kept, as the extent is in cell coordinates and
  // does not depend on the band or the placement.
  if (walk.extents.size() != plot.cells.size()) {
    walk.extents.assign(plot.cells.size(), {0, 0, 0, 0});
    walk.extent_known.assign(plot.cells.size(), 0);
  }
  std::array<int32_t, 4>& e = walk.extents[size_t(cell)];
  if (walk.extent_known[size_t(cell)]) return e.data();
  const int32_t* b = plot.cells[size_t(cell)].box;
  // An inverted table box counts as empty and is not joined; the extent then starts from the first
  // drawable record.
  bool any = b[0] <= b[2] && b[1] <= b[3];
  if (any) std::copy(b, b + 4, e.begin());
  const int64_t record = walk.record, block = walk.block;
  const int left = walk.left;
  // Reads with take_record, not next_pak_record, whose depth and window filters would leave
  // records out of the extent.
  position_stream(plot.cells[size_t(cell)].first_record);
  for (;;) {
    int slots;
    const uint8_t* r = take_record(&slots);
    int kind = r[0];
    if (kind == pk::kEnd) break;
    if (kind < pk::kBox || kind > pk::kArray) continue;
    int32_t box[4];
    fp::rec_box(r, box);
    if (!any) {
      std::copy(box, box + 4, e.begin());
      any = true;
      continue;
    }
    e[0] = std::min(e[0], box[0]), e[1] = std::min(e[1], box[1]);
    e[2] = std::max(e[2], box[2]), e[3] = std::max(e[3], box[3]);
  }
  if (!any) e = {1, 1, 0, 0};  // nothing to draw: an empty box
  walk.extent_known[size_t(cell)] = 1;
  walk.record = record, walk.block = block, walk.left = left;
  // The scan may have pushed the old block out of its slot, so the slot is looked up again by
  // block number. With left at 0 the next take_record fetches the following block anyway.
  if (left > 0) walk.slot = get_pak_block(block);
  return e.data();
}

// The columns and rows of the elements whose extent meets the band window:
// no other element can draw anything in this band.
void find_meeting_elements(ArrayState& a) {
  int32_t ob[4];
  fp::orient_box(ob, cell_extent(a.cell), a.orient);
  const int32_t* w = walk.band_window;
  const int64_t base[2] = {a.base_x, a.base_y};
  auto run = [&](int axis, int32_t n, double step, int32_t& first, int32_t& last) {
    // An element at offset d covers base + d + ob low to base + d + ob high, and solving for d
    // gives the two limits. For a window of 100..199, an extent of 0..20 and base 0, d must lie in
    // 80..199; at step 50 these are the elements 2 and 3. The 64-bit sums cannot wrap.
    int64_t lo = int64_t(w[axis]) - ob[axis + 2] - base[axis];
    int64_t hi = int64_t(w[axis + 2]) - ob[axis] - base[axis];
    meeting_run(n, step, lo, hi, first, last);
  };
  int cx = column_axis(a);
  run(cx, a.nx, column_step(a), a.col_lo, a.col_hi);
  run(1 - cx, a.ny, row_step(a), a.row_lo, a.row_hi);
}

// The first index after k, up to hi, whose offset differs from k's; hi + 1
// when there is none.  Elements at one offset draw the same dots, and
// drawing only adds dots, so one of them is enough: an array whose count is
// far beyond its span then costs what its distinct places cost.
int32_t next_place(int32_t k, int32_t hi, double step) {
  if (k >= hi) return hi + 1;
  int64_t here = step_offset(k, step);
  // The neighbour is tried first, as steps of one unit or more need no search. At step 0.25 the
  // offsets of 0 and 1 are both 0 and that of 2 is 1, so the search goes from 0 to 2.
  if (step_offset(int64_t(k) + 1, step) != here) return k + 1;
  return int32_t(first_true(int64_t(k) + 2, hi, [&](int64_t j) { return step_offset(j, step) != here; }));
}

int32_t next_row(const ArrayState& a) {
  // With the border only, the first row is drawn whole and the next one in
  // part, and the last row is drawn whole whatever its place.
  if (plot.array_mode == 2 && a.row == 0) return 1;
  int32_t k = next_place(a.row, a.row_hi, row_step(a));
  // A jump over rows of equal offset must not pass the last row, which is drawn whole while the
  // rows before it are not.
  if (plot.array_mode == 2 && a.row < a.last_row) k = std::min(k, a.last_row);
  return k;
}

// From the current column and row on, the first element to enter; false when
// none is left.
bool settle_element(ArrayState& a) {
  // Repeats until column and row are both usable, since each correction can break the other: the
  // jump to the last column may go past col_hi, which then leads to the next row. An empty column
  // run uses up the rows and returns false.
  for (;;) {
    if (a.row > a.row_hi) return false;
    if (a.col > a.col_hi) {
      a.row = next_row(a);
      a.col = a.col_lo;
      continue;
    }
    // Array mode 2 draws the elements of the border only.
    if (plot.array_mode == 2 && a.row != 0 && a.row != a.last_row && a.col != 0 && a.col != a.last_col) {
      a.col = a.last_col;
      continue;
    }
    return true;
  }
}

// Enters the current element of the innermost array.
void enter_element() {
  ArrayState& a = walk.array;
  // The base is already in plot coordinates, so the shift is set afresh and not added to the
  // previous element's. Of the two products one is zero on each axis, so the result agrees with
  // the offsets that find_meeting_elements searched.
  walk.cur.t.dx = wrap(int64_t(a.base_x) + round_away(a.row * a.row_step[0] + a.col * a.col_step[0]));
  walk.cur.t.dy = wrap(int64_t(a.base_y) + round_away(a.row * a.row_step[1] + a.col * a.col_step[1]));
  walk.cur.t.orient = a.orient;
  // Needs the shift set above, from which it derives the element's window.
  clip_array_element();
  position_stream(plot.cells[size_t(a.cell)].first_record);
}

}  // namespace

bool push_array_instance(const uint8_t* r, bool clip) {
  // Everything needed from r is decoded here, because measuring the cell's extent further down can
  // refill the cache slot it points into.
  fp::ArrayRecord ar = fp::decode_array(r);
  int cell = placed_cell(r);
  if (ar.nx < 1 || ar.ny < 1) return false;
  ArrayState a;
  a.cell = cell;
  a.clip = clip;
  fp::Point base{ar.x, ar.y};
  transform_points(&base, 1);
  int o = fp::compose(walk.cur.t.orient, ar.orientation);
  a.base_x = base.x;
  a.base_y = base.y;
  a.orient = o;
  a.nx = ar.nx;
  a.ny = ar.ny;
  a.last_col = ar.nx - 1;
  a.last_row = ar.ny - 1;
  // The pitch stays fractional and is rounded only per element, so errors do not add up: a span of
  // 10 over 4 columns gives 2.5 and the offsets 0, 3, 5, 8.
  double cs = double(ar.span_x) / ar.nx, rs = double(ar.span_y) / ar.ny;
  // Unturned, columns advance toward larger x and rows toward smaller y; each case turns both
  // steps by a further quarter. Orientations from 4 on also mirror y, which the line after the
  // switch applies.
  switch (o & 3) {
    case 0: a.col_step[0] = cs, a.col_step[1] = 0, a.row_step[0] = 0, a.row_step[1] = -rs; break;
    case 1: a.col_step[0] = 0, a.col_step[1] = cs, a.row_step[0] = rs, a.row_step[1] = 0; break;
    case 2: a.col_step[0] = -cs, a.col_step[1] = 0, a.row_step[0] = 0, a.row_step[1] = rs; break;
    default: a.col_step[0] = 0, a.col_step[1] = -cs, a.row_step[0] = -rs, a.row_step[1] = 0; break;
  }
  if (o >= 4) a.col_step[1] = -a.col_step[1], a.row_step[1] = -a.row_step[1];
  // Depends on the base, orientation, counts and steps filled in above.
  find_meeting_elements(a);
  a.col = a.col_lo;
  a.row = a.row_lo;
  // Nothing has been pushed yet and the stream is back where it was, so on false the caller goes
  // on with the next record and must not pop.
  if (!settle_element(a)) return false;

  // The outer array's current column and row exist only in walk.array, which is about to be
  // overwritten.
  if (walk.cur.array_level >= 0) walk.arrays[size_t(walk.cur.array_level)] = walk.array;
  save_instance();
  // Taken after save_instance has raised the depth, so an array placed in the top cell gets level
  // 1; the saved instance keeps the outer level.
  walk.cur.array_level = walk.depth;
  walk.cur.cell = cell;
  walk.array = a;
  enter_element();
  walk.arrays[size_t(walk.cur.array_level)] = walk.array;
  return true;
}

// Moves on within the same stack entry, without a push or pop. On false the array is still open,
// and pop_array_instance is what closes it.
bool next_array_element() {
  ArrayState& a = walk.array;
  a.col = next_place(a.col, a.col_hi, column_step(a));
  if (!settle_element(a)) return false;
  enter_element();
  return true;
}

// Restores transform, window and clip together with the stream position, fetching the block again
// if it has left the cache.
void pop_instance() {
  walk.depth -= 1;
  const Instance& e = walk.stack[size_t(walk.depth)];
  walk.cur = e;
  position_stream(e.resume);
}

void pop_array_instance() {
  pop_instance();
  // The restored instance names the level of the array around it, if any, and that array's
  // progress becomes current again.
  if (walk.cur.array_level >= 0) walk.array = walk.arrays[size_t(walk.cur.array_level)];
}

void dump_pak_header() {
  const fp::Header& h = plot.hdr;
  // Lengths are printed in units; the 1 avoids a division by zero when the file gives no ticks.
  double t = plot.ticks != 0 ? plot.ticks : 1;
  std::printf("PAK_HDR:\n");
  std::printf("          file_flag: %s\n", h.file_flag.c_str());
  std::printf("            version: %s\n", h.version.c_str());
  std::printf("      dbase_version: %d\n", h.dbase_version);
  std::printf("           top_cell: %d\n", h.top_cell);
  std::printf("     ticks_per_unit: %d\n", h.ticks_per_unit);
  std::printf("            n_pages: %d\n", h.n_pages);
  std::printf("            n_cells: %d\n", h.n_cells);
  std::printf("           n_layers: %d\n", h.n_layers);
  std::printf("         n_patterns: %d\n", h.n_patterns);
  std::printf("          dbase_pos: %d\n", h.dbase_pos);
  std::printf("     cell_table_pos: %d\n", h.cell_table_pos);
  std::printf("          layer_pos: %d\n", h.layer_pos);
  std::printf("        pattern_pos: %d\n", h.pattern_pos);
  std::printf(" plotter_config_pos: %d\n", h.plotter_config_pos);
  std::printf("     plot_param_pos: %d\n", h.plot_param_pos);
  std::printf("              flags: %04x\n", unsigned(h.flags));
  std::printf("          limit_box: (%.3f, %.3f)-(%.3f, %.3f)\n", h.limit_box[0] / t, h.limit_box[1] / t,
              h.limit_box[2] / t, h.limit_box[3] / t);
  std::printf("             border: %.3f\n", h.border / t);
  std::printf("         resolution: %.3f\n", h.resolution / t);
  std::printf("\n");
  std::printf("PLOTTER CONFIG:\n");
  std::printf("      lx_dots_per_inch: %d\n", plot.x_dpi);
  std::printf("      ly_dots_per_inch: %d\n", plot.y_dpi);
  std::printf("  lx_page_size_in_mils: %d\n", plot.lx_page_mils);
  std::printf("  ly_page_size_in_mils: %d\n", plot.ly_page_mils);
  std::printf(" ly1_page_size_in_mils: %d\n", plot.ly1_page_mils);
  std::printf("  lx_page_size_in_dots: %d\n", plot.lx_page_dots);
  std::printf("  ly_page_size_in_dots: %d\n", plot.ly_page_dots);
  std::printf(" ly1_page_size_in_dots: %d\n", plot.ly1_page_dots);
  std::printf("    lx_overlap_in_dots: %d\n", plot.lx_overlap);
  std::printf("    ly_overlap_in_dots: %d\n", plot.ly_overlap);
  std::printf("                  roll: %d\n", plot.roll ? 1 : 0);
  std::printf("          plotter_type: %d\n", plot.plotter_type);
  std::printf("\n");
  std::printf("PLOT PARAMETERS:\n");
  std::printf("                fscale: %f\n", plot.fscale);
  std::printf("                   Nxy: (%d,%d)\n", plot.nx, plot.ny);
  std::printf("              rot_code: %d\n", plot.rot_code);
  std::printf("                filter: %.3f\n", double(plot.filter) / plot.display_unit);
  std::printf("            plot_depth: %d\n", plot.plot_depth);
  std::printf("         outline_depth: %d\n", plot.outline_depth);
  std::printf("            array_mode: %d\n", plot.array_mode);
  std::printf("\n");
  std::printf("COMPUTED PARAMETERS:\n");
  std::printf("  lx_plot_size_in_dots: %d\n", plot.lx_plot_dots);
  std::printf("  ly_plot_size_in_dots: %d\n", plot.ly_plot_dots);
  std::printf("               n_lines: %d\n", memplan.n_lines);
  std::printf("\n");
}

void dump_cell_table() {
  std::printf("CELL TABLE:\n");
  std::printf("  #(stat): 1st rec depth  name\n");
  for (size_t i = 0; i < plot.cells.size(); ++i) {
    const fp::CellEntry& c = plot.cells[i];
    std::printf("%3d(%04x):%8d %5d  %s\n", int(i), c.used, c.first_record, c.level, c.name.c_str());
  }
}

}  // namespace rastout
