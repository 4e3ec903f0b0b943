/*
 * Holds the cell table and adds, walks and removes the records behind it. Records of the level
 * being edited lie in positive pages and are walked by their lengths. Those of a loaded cell lie
 * in non-positive pages as blocks linked both ways, and the cell entry names only the last block,
 * where append_block and release_cell_blocks work. The box functions fold record boxes into the
 * cell's box and derive its eight oriented corners, which instance_origin relies on, so the
 * corners must follow each change of a box.
 */
#include "editor/database/celltab.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "editor/command/console.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

CellTableState ct;

void reset_celltab() { ct = CellTableState{}; }

// Returns the new cell's number. Growing the table can move the entries, so a CellEntry reference
// taken before this call must be fetched again afterwards.
int new_cell_entry(const std::string& name) {
  if (ct.count >= kMaxCells) crash("More then %d cells in use", kMaxCells);
  if (ct.count >= int(ct.cells.size())) {
    // The table grows 128 entries at a time, as the design grows.
    ct.cells.reserve(ct.cells.size() + 128);
    ct.cells.resize(std::min<size_t>(ct.cells.size() + 128, kMaxCells + 1));
  }
  CellEntry& e = ct.cells[size_t(ct.count)];
  e = CellEntry{};
  e.name = name;
  return ct.count++;
}

int find_cell(const std::string& name) {
  for (int i = 0; i < ct.count; ++i)
    if (ct.cells[size_t(i)].name == name) return i;
  return -1;
}

CellEntry& cell(int n) { return ct.cells[size_t(n)]; }

// Stores the low x and low y of the box in each of the eight orientations, so that an origin can
// be found from a placed box without turning the box again.
void compute_corners(CellEntry& e) {
  for (int o = 0; o < 8; ++o) {
    int32_t b[4];
    orient_box(e.box, b, o);
    e.corner[o][0] = b[0];
    e.corner[o][1] = b[1];
  }
}

void instance_box(const CellEntry& e, int o, Pt origin, int32_t out[4]) { orient_box_at(e.box, out, origin, o); }

// A span covers all pitches, so the last column lies at span * (cols - 1) / cols: span 400 with 4
// columns gives 300, and a cell box from 0 to 50 becomes 0 to 350. A negative span extends the low
// side instead. The array is built unturned and oriented as a whole at the end.
void array_box(const CellEntry& e, int o, Pt origin, int32_t cols, int32_t rows, int32_t span_x, int32_t span_y,
               int32_t out[4]) {
  int32_t b[4] = {e.box[0], e.box[1], e.box[2], e.box[3]};
  int64_t gx = cols > 0 ? int64_t(span_x) * (cols - 1) / cols : 0;
  int64_t gy = rows > 0 ? int64_t(span_y) * (rows - 1) / rows : 0;
  // The sums are made in 64 bits and held at the 32-bit ends, so an oversized array cannot wrap
  // round to a small box.
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  b[0] = clamp(b[0] + std::min<int64_t>(gx, 0));
  b[2] = clamp(b[2] + std::max<int64_t>(gx, 0));
  b[1] = clamp(b[1] + std::min<int64_t>(gy, 0));
  b[3] = clamp(b[3] + std::max<int64_t>(gy, 0));
  orient_box_at(b, out, origin, o);
}

// An array stores its origin; for a single cell it is the box corner minus the cell's corner in
// that orientation. This holds only while the record's box matches the cell's current box.
Pt instance_origin(const CellEntry& e, const uint8_t* r) {
  if (rec_type(r) == cf::kArray) return {rec_i32(r, 40), rec_i32(r, 44)};
  int o = r[24] & 7;
  return {int32_t(rec_i32(r, 8) - e.corner[o][0]), int32_t(rec_i32(r, 12) - e.corner[o][1])};
}

// ---- raw records ----------------------------------------------------------------------

int32_t rec_i32(const uint8_t* r, int at) {
  int32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}
void rec_set_i32(uint8_t* r, int at, int32_t v) { std::memcpy(r + at, &v, 4); }
uint16_t rec_u16(const uint8_t* r, int at) {
  uint16_t v;
  std::memcpy(&v, r + at, 2);
  return v;
}
void rec_set_u16(uint8_t* r, int at, uint16_t v) { std::memcpy(r + at, &v, 2); }

Component decode_record(const uint8_t* r) { return cf::decode_component(r, size_t(1 + r[2])); }

// Returns the length in slots. buf must have room for a whole page, as that is the limit passed
// on.
int encode_record(const Component& c, uint8_t* buf) { return cf::encode_component(c, buf, size_t(kPageBytes)); }

// ---- blocks -----------------------------------------------------------------------------
//
// A block: its link record (one slot) and its records, in one non-positive
// page.  Link record: byte 3 the slot of the first record; u16 at 12 and 14
// the slots of the previous and next block (0xffff none); i32 at 16 the page
// holding the block; u16 at 20 the slots of the block; u16 at 22 the cell;
// i32 at 24 and 28 the pages of the previous and next block.  Records link
// forward through byte 3 (0 ends the block).

namespace {

// Slot 0 can hold a block, so "none" needs a value beyond the slots 0 to 255.
constexpr uint16_t kNone = 0xffff;

struct Link {
  uint8_t* p;
  uint16_t prev_slot() const { return rec_u16(p, 12); }
  uint16_t next_slot() const { return rec_u16(p, 14); }
  int32_t prev_page() const { return rec_i32(p, 24); }
  int32_t next_page() const { return rec_i32(p, 28); }
  int slots() const { return rec_u16(p, 20); }
};

uint8_t* block_at(int32_t vp, int slot) { return slot_at(page_address(vp), slot); }

// Links are slot numbers within the page, so they shift with the block: moved from slot 40 to 30,
// a link of 45 becomes 35. A 0 ends a chain and must stay 0.
void adjust_links(uint8_t* blk, int delta) {
  int n = rec_u16(blk, 20);
  if (blk[3]) blk[3] = uint8_t(blk[3] + delta);
  for (int s = 1; s < n;) {
    uint8_t* r = blk + s * kSlotBytes;
    if (r[3]) r[3] = uint8_t(r[3] + delta);
    if (r[4]) r[4] = uint8_t(r[4] + delta);
    if (r[5]) r[5] = uint8_t(r[5] + delta);
    s += 1 + r[2];
  }
}

// Removes the block at (vp, slot) from its page, moving the blocks above it
// down; returns the map of moved slots.
std::map<int, int> remove_block(int32_t vp, int slot) {
  int32_t pool = page_address(vp);
  lock_page(pool);
  uint8_t* page = pool_page(pool);
  int n = rec_u16(page + slot * kSlotBytes, 20);
  int used = 256 - free_of(vp);
  std::map<int, int> moved;
  // Notes the new place of each block above the gap: removing 20 slots at slot 10 sends the block
  // at 30 to 10, and a next one at 35 to 15.
  for (int s = slot + n; s < used;) {
    int m = rec_u16(page + s * kSlotBytes, 20);
    if (m <= 0) break;
    moved[s] = s - n;
    s += m;
  }
  std::memmove(page + slot * kSlotBytes, page + (slot + n) * kSlotBytes, size_t(used - slot - n) * kSlotBytes);
  std::memset(page + (used - n) * kSlotBytes, 0, size_t(n) * kSlotBytes);
  free_of(vp) = int16_t(free_of(vp) + n);
  for (auto [from, to] : moved) {
    uint8_t* b = page + to * kSlotBytes;
    adjust_links(b, to - from);
  }
  // A second pass, run when each moved block is in place. Links to neighbours in this page are
  // translated through moved before they are followed.
  for (auto [from, to] : moved) {
    uint8_t* b = page + to * kSlotBytes;
    Link l{b};
    uint16_t ps = l.prev_slot(), ns = l.next_slot();
    int32_t pp = l.prev_page(), np = l.next_page();
    if (ps != kNone && pp == vp && moved.count(ps)) ps = uint16_t(moved[ps]), rec_set_u16(b, 12, ps);
    if (ns != kNone && np == vp && moved.count(ns)) ns = uint16_t(moved[ns]), rec_set_u16(b, 14, ns);
    if (ps != kNone) rec_set_u16(block_at(pp, ps), 14, uint16_t(to));
    if (ns != kNone) {
      rec_set_u16(block_at(np, ns), 12, uint16_t(to));
    } else {
      // Without a next block this is the end of its cell's chain, which the cell entry addresses
      // directly, so the entry has to follow the move.
      CellEntry& e = cell(rec_u16(b, 22));
      e.last_block_slot = uint8_t(to);
    }
  }
  unlock_page(pool);
  clear_neg_hints();
  return moved;
}

}  // namespace

// Follows the backward links from the last block and then reverses the list, so the blocks come
// out in the order they were appended. A cell without blocks gives an empty list.
std::vector<BlockRef> cell_blocks(int cell_no) {
  std::vector<BlockRef> out;
  const CellEntry& e = cell(cell_no);
  if (!e.in_memory()) return out;
  BlockRef b{e.last_block_page, e.last_block_slot};
  for (;;) {
    out.push_back(b);
    Link l{block_at(b.page, b.slot)};
    if (l.prev_slot() == kNone) break;
    b = {l.prev_page(), l.prev_slot()};
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void for_each_block_record(int cell_no, const std::function<void(uint8_t*)>& f) {
  for (const BlockRef& b : cell_blocks(cell_no)) {
    int32_t pool = page_address(b.page);
    lock_page(pool);
    uint8_t* page = pool_page(pool);
    for (int s = page[b.slot * kSlotBytes + 3]; s;) {
      uint8_t* r = page + s * kSlotBytes;
      // Read before the call, so f may change the record's link without derailing the walk.
      int next = r[3];
      f(r);
      s = next;
    }
    unlock_page(pool);
  }
}

void for_each_page_slot(int32_t vp, bool with_deleted, const std::function<void(uint8_t*, int, uint8_t*)>& f) {
  // A free count of 255 means that only the page's own slot 0 is taken, so there is nothing to
  // visit.
  if (vp <= 0 || !(flags_of(vp) & kPageAllocated) || free_of(vp) >= 255) return;
  int32_t pool = page_address(vp);
  lock_page(pool);
  uint8_t* page = pool_page(pool);
  int used = 256 - free_of(vp);
  for (int s = 1; s < used;) {
    uint8_t* r = page + s * kSlotBytes;
    if (r[0] == 0) break;
    // The length is taken before f runs, so a change to it in f does not affect where the next
    // record is looked for. A deleted record still occupies its slots and is stepped over by its
    // length.
    int n = 1 + r[2];
    if (with_deleted || !rec_deleted(r)) f(page, s, r);
    s += n;
  }
  unlock_page(pool);
}

void for_each_page_record(int32_t vp, const std::function<void(uint8_t*)>& f) {
  for_each_page_slot(vp, false, [&](uint8_t*, int, uint8_t* r) { f(r); });
}

void for_each_range_record(int32_t first, int32_t last, const std::function<void(uint8_t*)>& f) {
  for (int32_t vp = first; vp <= last; ++vp) for_each_page_record(vp, f);
}

// The level's records start one page after level_first and run to the highest page; deleted ones
// are skipped.
void for_each_level_record(const std::function<void(uint8_t*)>& f) {
  for_each_range_record(store.level_first + 1, store.max_page, f);
}

void append_block(int cell_no, const uint8_t* records, int slots) {
  BlockPlace at = find_block_room(1 + slots);
  int32_t pool = page_address(at.vp);
  lock_page(pool);
  uint8_t* page = pool_page(pool);
  uint8_t* link = page + at.slot * kSlotBytes;
  std::memset(link, 0, kSlotBytes);
  std::memcpy(link + kSlotBytes, records, size_t(slots) * kSlotBytes);
  free_of(at.vp) = int16_t(free_of(at.vp) - (1 + slots));
  flags_of(at.vp) |= kPageAllocated;
  // Forward links through byte 3; the drawing chains start empty.
  int prev = 0;
  // With the block at slot 10 and records of 2 and 3 slots, the link record points to 11, the
  // first record to 13, and the second keeps 0 as the end.
  for (int s = 1; s <= slots;) {
    uint8_t* r = link + s * kSlotBytes;
    int n = 1 + r[2];
    r[3] = 0;
    r[4] = r[5] = 0;
    if (prev) link[prev * kSlotBytes + 3] = uint8_t(at.slot + s);
    else link[3] = uint8_t(at.slot + s);
    prev = s;
    s += n;
  }
  rec_set_u16(link, 12, kNone);
  rec_set_u16(link, 14, kNone);
  rec_set_i32(link, 16, at.vp);
  rec_set_u16(link, 20, uint16_t(1 + slots));
  rec_set_u16(link, 22, uint16_t(cell_no));
  CellEntry& e = cell(cell_no);
  // Joins the new block to the old end of the chain in both directions. This must happen before
  // the entry is changed to name the new block.
  if (e.in_memory()) {
    uint8_t* last = block_at(e.last_block_page, e.last_block_slot);
    rec_set_u16(last, 14, uint16_t(at.slot));
    rec_set_i32(last, 28, at.vp);
    rec_set_u16(link, 12, e.last_block_slot);
    rec_set_i32(link, 24, e.last_block_page);
  }
  e.last_block_page = at.vp;
  e.last_block_slot = uint8_t(at.slot);
  e.has_blocks = true;
  e.flags &= ~kCellNotLoaded;
  unlock_page(pool);
}

void release_cell_blocks(int cell_no) {
  CellEntry& e = cell(cell_no);
  while (e.in_memory()) {
    int32_t vp = e.last_block_page;
    int slot = e.last_block_slot;
    // The previous block's place is read first, because remove_block overwrites this block's
    // memory.
    Link l{block_at(vp, slot)};
    uint16_t ps = l.prev_slot();
    int32_t pp = l.prev_page();
    std::map<int, int> moved = remove_block(vp, slot);
    if (ps == kNone) {
      e.last_block_page = 0;
      e.last_block_slot = 0;
      e.has_blocks = false;
      break;
    }
    // If the previous block lay higher in the same page, it has just slid down, and its old slot
    // number no longer finds it.
    if (pp == vp && moved.count(ps)) ps = uint16_t(moved[ps]);
    e.last_block_page = pp;
    e.last_block_slot = uint8_t(ps);
    uint8_t* prev = block_at(pp, ps);
    rec_set_u16(prev, 14, kNone);
    rec_set_i32(prev, 28, 0);
  }
  e.flags |= kCellNotLoaded;
  clear_neg_hints();
}

// ---- boxes ----------------------------------------------------------------------------

namespace {

struct BoxAcc {
  // Starts inside out, so the first record sets all four sides. Without any record, to() gives a
  // zero box and not these extremes.
  int64_t b[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  bool any = false;
  void add(const uint8_t* r) {
    any = true;
    for (int i = 0; i < 2; ++i) b[i] = std::min<int64_t>(b[i], rec_i32(r, 8 + 4 * i));
    for (int i = 2; i < 4; ++i) b[i] = std::max<int64_t>(b[i], rec_i32(r, 8 + 4 * i));
  }
  void to(int32_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = any ? int32_t(b[i]) : 0;
  }
};

}  // namespace

void level_box(int32_t out[4]) {
  BoxAcc acc;
  for_each_level_record([&](uint8_t* r) { acc.add(r); });
  acc.to(out);
}

// Relies on the boxes stored in the records and on the levels of the placed cells, so cells have
// to be recomputed from the deepest upwards.
void recompute_cell_box(int n) {
  CellEntry& e = cell(n);
  BoxAcc acc;
  int level = 0;
  auto visit = [&](uint8_t* r) {
    acc.add(r);
    if (rec_places_cell(r)) level = std::max(level, 1 + cell(rec_u16(r, 6)).level);
  };
  if (n == ct.cur.cell) for_each_level_record(visit);
  else for_each_block_record(n, visit);
  acc.to(e.box);
  e.level = uint8_t(std::min(level, 255));
  compute_corners(e);
}

}  // namespace editor::db

namespace editor::db {

// Gives the undeleted records of the level the IDs 1, 2, 3 and so on in page order, closing gaps:
// 4, 9, 12 become 1, 2, 3. level_ids then equals the highest ID in use.
void renumber_components() {
  int32_t n = 0;
  for_each_level_record([&n](uint8_t* r) {
    ++n;
    std::memcpy(r + 28, &n, 4);
  });
  store.level_ids = n;
}

}  // namespace editor::db
