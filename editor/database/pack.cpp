/*
 * Rewrites the edit level's records into consecutive pages, walks the cell hierarchy to mark what
 * is in use, and reads and builds property blocks. Packing copies records out, releases their
 * pages and lays them down again, leaving in packs.moves the old and new places of those that
 * moved. The walk starts at the edited cell's own records and goes down through placements,
 * leaving flags, levels and flattened counts in the cell table. The property routines all go
 * through read_property_block, so its limits on damaged data hold for each of them.
 */
#include "editor/database/pack.h"

#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::db {

PackState packs;

void pack_database() {
  // Every live record of the edit level, in page order, goes back into the
  // level's pages from the first one up, so that no page below the highest
  // is left released and the records keep their order.
  find_page_with_room(0, 0);
  next_flagged_page(0, 0, false);
  // The table describes the latest pack alone. A record that kept its page and slot gets no entry,
  // so a place not found here has not changed.
  packs.moves.clear();
  struct Held {
    int32_t page;
    uint8_t slot;
    std::vector<uint8_t> bytes;
  };
  // The records are copied out in full before a page is written, because the new pages reuse the
  // numbers of the ones being released. Byte 2 of a record holds its length in slots less one.
  std::vector<Held> held;
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
    if (!(flags_of(vp) & kPageAllocated)) continue;
    for_each_page_record(vp, [&](uint8_t* r) {
      uint8_t slot = uint8_t((r - pool_page(page_address(vp))) / kSlotBytes);
      held.push_back({vp, slot, std::vector<uint8_t>(r, r + (1 + r[2]) * kSlotBytes)});
    });
    release_page(vp);
  }
  int32_t vp = store.level_first;
  int32_t pool = 0;
  // Starting with a full page makes the first record open one, so an empty level opens none. Slot
  // 0 belongs to the page header, hence used = 1 after init_page. With 250 slots used, a record of
  // 8 would end at 258 and goes to the next page.
  int used = 256, last_sel = 0, last_disp = 0;
  for (Held& h : held) {
    int n = int(h.bytes.size() / kSlotBytes);
    if (used + n > 256) {
      ++vp;
      pool = page_address(vp);
      init_page(vp, pool);
      used = 1;
      last_sel = last_disp = 0;
    }
    uint8_t* page = pool_page(pool);
    uint8_t* d = page + used * kSlotBytes;
    std::memcpy(d, h.bytes.data(), h.bytes.size());
    // Bytes 4 and 5 are links inside the old page and mean nothing in the new one. They are
    // rebuilt below as two chains of slot numbers, one through records with a bit of 0x30 set and
    // one through those with a bit of 0x03. The page header's bytes 4 and 5 hold the heads, and
    // zero ends a chain.
    d[3] = d[4] = d[5] = 0;
    if (d[1] & 0x30) {
      if (last_sel) page[last_sel * kSlotBytes + 4] = uint8_t(used);
      else page[4] = uint8_t(used);
      last_sel = used;
      flags_of(vp) |= uint16_t(d[1] & 0x30);
    }
    if (d[1] & 0x03) {
      if (last_disp) page[last_disp * kSlotBytes + 5] = uint8_t(used);
      else page[5] = uint8_t(used);
      last_disp = used;
      flags_of(vp) |= uint16_t(d[1] & 0x03);
    }
    if (h.page != vp || h.slot != used) packs.moves.push_back({h.page, h.slot, vp, uint8_t(used)});
    used += n;
    free_of(vp) = int16_t(256 - used);
  }
  // With no records vp is still level_first, and the level has no pages above it.
  store.max_page = std::max(vp, store.level_first);
  // A page holding nothing but its header has 255 slots free and is not counted.
  packs.positive_pages = 0;
  for (int32_t p = store.level_first + 1; p <= store.max_page; ++p)
    if (free_of(p) < 255) ++packs.positive_pages;
  packs.other_pages = store.min_page <= 0 ? -store.min_page : 0;
  std::fill(std::begin(store.hint), std::end(store.hint), 0);
  clear_neg_hints();
}

void exec_pack_cmd() {
  expect_end_of_command();
  pack_database();
  // A page counts as 8 K-bytes: 127 pages print as 1016 K-Bytes, 128 as 1.0 M-Bytes.
  double kb = 8.0 * (packs.positive_pages + packs.other_pages);
  if (kb > 1016)
    journal_append("PACK ! Data base requires %.1f M-Bytes.", kb / 1024);
  else
    journal_append("PACK ! Data base requires %.0f K-Bytes.", kb);
  clear_undo();
}

// ---- the hierarchy walk ------------------------------------------------------------

namespace {

int32_t saturate(int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); }

// Counts and marks recursively: visit handles one record and walk_cell one cell's records, each
// calling the other. The counts are 64-bit while they are summed and are capped when stored in the
// cell entry.
struct Walker {
  uint8_t* mask;
  int64_t visit(uint8_t* r, uint32_t& cell_flags) {
    if (rec_places_cell(r)) {
      mask[0] |= 4;
      int c = rec_u16(r, 6);
      walk_cell(c);
      // A placement counts as one itself plus the contents of each copy. An array of 3 by 2 of a
      // cell with 10 flattened components gives 1 + 60 = 61; a negative repeat count is taken as
      // 0.
      int64_t n = cell(c).flat_count;
      if (rec_type(r) == 7) n *= int64_t(std::max(rec_i32(r, 32), 0)) * std::max(rec_i32(r, 36), 0);
      return 1 + n;
    }
    if (mask[r[6]]) {
      // Adding 4 keeps the selecting bit, so a mask byte of 1 becomes 5 and still selects. The
      // flag goes to the cell that holds the component directly, not to the cells that place it.
      mask[r[6]] |= 4;
      cell_flags |= kCellMarkedLayers;
      return 1;
    }
    return 0;
  }
  void walk_cell(int c) {
    CellEntry& e = cell(c);
    // A cell placed many times is walked once and its stored count reused. The flag is set before
    // the descent, so a cell that led back to itself would not recurse without end.
    if (e.flags & kCellUsed) return;
    e.flags |= kCellUsed;
    int64_t count = 0;
    int level = 0;
    uint32_t flags = 0;
    for_each_block_record(c, [&](uint8_t* r) {
      count += visit(r, flags);
      // visit must come first: it has walked the placed cell, so that cell's level is up to date.
      // A cell without placements is at level 0, and one placing it at 1.
      if (rec_places_cell(r)) level = std::max(level, 1 + cell(rec_u16(r, 6)).level);
    });
    CellEntry& e2 = cell(c);
    e2.flags |= flags;
    e2.flat_count = saturate(count);
    e2.level = uint8_t(std::min(level, 255));
  }
};

}  // namespace

void mark_used_subcells(uint8_t* mask_in) {
  uint8_t all[256];
  uint8_t* mask = mask_in;
  if (!mask) {
    std::memset(all, 1, sizeof all);
    mask = all;
  }
  // walk_cell takes a set kCellUsed to mean finished, so flags left from an earlier walk must go
  // first or those cells would keep old counts.
  for (int c = 0; c < ct.count; ++c) cell(c).flags &= ~(kCellUsed | kCellMarkedLayers);
  Walker w{mask};
  int64_t count = 0;
  int level = 0;
  uint32_t flags = 0;
  // The edited cell is read from the store's edit level, not from its block in the cell table, so
  // unsaved changes count.
  for_each_level_record([&](uint8_t* r) {
    count += w.visit(r, flags);
    if (rec_places_cell(r)) level = std::max(level, 1 + cell(rec_u16(r, 6)).level);
  });
  CellEntry& e = cell(ct.cur.cell);
  e.flags |= kCellUsed | flags;
  e.flat_count = saturate(count);
  e.level = uint8_t(std::min(level, 255));
}

void exec_mark_subcells_cmd() {
  static const KeywordTable kMark{{1, "LAYERS"}};
  int t = xget_keyword(kMark, kKeyword, "");
  uint8_t mask[256];
  bool list = false;
  if (sc.token_class == kWord && t == 1) {
    list = true;
    journal_append("MARK_SUBCELLS");
    journal_append("  LAYER");
    get_layer_list_arg(mask, true);
    expect_end_of_command();
  } else if (sc.token_class != kEnd) {
    error("Expected layers keyword or end of command");
  } else {
    journal_append("MARK_SUBCELLS");
  }
  mark_used_subcells(list ? mask : nullptr);
  // With a layer list, a cell is marked when it holds a component on a listed layer itself;
  // without one, when the walk reached it. Cells that fail the test lose an earlier mark, and cell
  // 0 ends unmarked either way.
  for (int c = 0; c < ct.count; ++c) {
    CellEntry& e = cell(c);
    bool on = (e.flags & (list ? kCellMarkedLayers : kCellUsed)) != 0;
    if (on) e.flags |= kCellMarked;
    else e.flags &= ~kCellMarked;
  }
  cell(0).flags &= ~kCellMarked;
  clear_undo();
}

void exec_keep_library_cells_cmd() {
  int t = xget_keyword(kOnOffAskTable, kKeyword, "");
  int v = session.keep_library_cells;
  if (sc.token_class == kWord && t > 0) {
    // The setting is 1 for ON, 0 for OFF and -1 for ASK. With no keyword v keeps the present
    // value, which is journaled, and the saved previous value then equals it, so undo changes
    // nothing.
    v = t == 1 ? 1 : t == 2 ? 0 : -1;
    expect_end_of_command();
  } else if (sc.token_class != kEnd) {
    error("Expected ON, OFF or ASK keyword");
  }
  settings.keep_library_cells_prev = session.keep_library_cells;
  session.keep_library_cells = v;
  settings.keep_library_cells = v;
  journal_append("KEEP_LIBRARY_CELLS=%s", v == 1 ? "YES" : v == 0 ? "NO" : "ASK");
  set_undoable(kKeepLibraryCells, false);
}

void undo_keep_library_cells_cmd() {
  int v = settings.keep_library_cells_prev;
  // The old and new values change places, so undoing twice brings the setting back.
  settings.keep_library_cells_prev = session.keep_library_cells;
  session.keep_library_cells = v;
  settings.keep_library_cells = v;
  journal_append(" ! KEEP_LIBRARY_CELLS=%s", v == 1 ? "YES" : v == 0 ? "NO" : "ASK");
}

// ---- properties -----------------------------------------------------------------------

std::vector<PropertyEntry> read_property_block(const std::vector<uint8_t>& b) {
  std::vector<PropertyEntry> out;
  if (b.size() < 4) return out;
  // The block starts with the total size of its entries, low byte first, then their count and a
  // zero. Each entry is its own length, the property number, the text and a NUL, so the text AB
  // makes an entry of 5 bytes.
  size_t total = size_t(b[0]) | size_t(b[1]) << 8;
  size_t end = std::min(b.size(), 4 + total);
  for (size_t at = 4; at + 2 < end;) {
    size_t len = b[at];
    // A length below 3 cannot hold an entry, and a length of 0 would keep the loop in place for
    // ever. Reading stops there, or where an entry runs past the end, and the entries already read
    // are returned.
    if (len < 3 || at + len > end) break;
    PropertyEntry p;
    p.number = b[at + 1];
    p.text.assign(reinterpret_cast<const char*>(b.data() + at + 2), len - 3);
    out.push_back(std::move(p));
    at += len;
  }
  return out;
}

namespace {

const char* kind_name(int t) {
  static const char* const names[] = {"COMPONENT", "BOX", "POLYGON", "WIRE", "LINE", "CELL", "TEXT", "ARRAY"};
  return t >= 0 && t <= 7 ? names[t] : "COMPONENT";
}

std::string property_label(int n) {
  if (n >= 0 && n < 256 && settings.properties[n].name[0]) return settings.properties[n].name;
  return int_text(n);
}

}  // namespace

void add_property(std::vector<uint8_t>& b, const PropertyEntry& p, int type) {
  // All checks come before the first change to b, so a refused property leaves the block as it
  // was.
  std::vector<PropertyEntry> have = read_property_block(b);
  for (const PropertyEntry& e : have)
    if (e.number == p.number) error("Property %s specified twice", property_label(p.number).c_str());
  if (have.size() >= 100) error("More than %d properties specified for a single component", 100);
  // An entry's length is one byte: its text, the number and the NUL.
  if (p.text.size() > 252) error("Property string is more than %d characters long", 252);
  size_t sum = p.text.size() + 3;
  for (const PropertyEntry& e : have) sum += e.text.size() + 3;
  bool placement = type == 5 || type == 7;
  size_t limit = placement ? 512 : 126;
  // The sum is rounded down to even before the comparison: 127 bytes pass the limit of 126 and 128
  // do not. The four header bytes are not counted.
  if ((sum & ~size_t(1)) > limit)
    error(placement ? "A %s cannot have more than 512 bytes of property data"
                    : "A %s cannot have more than 126 bytes of property data",
          kind_name(type));
  if (b.size() < 4) b.assign(4, 0);
  size_t total = size_t(b[0]) | size_t(b[1]) << 8;
  // Cutting the block to its stated size drops bytes after the last entry, so the new one follows
  // directly where read_property_block looks for it.
  b.resize(4 + total);
  b.push_back(uint8_t(p.text.size() + 3));
  b.push_back(uint8_t(p.number));
  b.insert(b.end(), p.text.begin(), p.text.end());
  b.push_back(0);
  total += p.text.size() + 3;
  b[0] = uint8_t(total & 0xff);
  b[1] = uint8_t(total >> 8);
  b[2] = uint8_t(have.size() + 1);
  b[3] = 0;
}

int32_t tag_value(const std::vector<uint8_t>& b) {
  for (const PropertyEntry& e : read_property_block(b)) {
    if (e.number != settings.tag_property) continue;
    // Only a text made wholly of digits has a value: 12 gives 12, 12A gives 0, as does an empty
    // text. Capping after each digit keeps a long number from overflowing.
    int64_t v = 0;
    for (char c : e.text) {
      if (c < '0' || c > '9') return 0;
      v = std::min<int64_t>(v * 10 + (c - '0'), INT32_MAX);
    }
    return int32_t(v);
  }
  return 0;
}

int read_quoted_strings(std::string& out, const char* prompt, size_t max, const char* too_long, bool upper,
                        const char* between) {
  int strings = 0;
  for (;;) {
    xget_token(kEmptyTable, kKeyword, strings ? "" : prompt);
    if (sc.token_class != kString) {
      // The first token that is not a string ends the list and is put back for the caller to read.
      sc.push_back = true;
      break;
    }
    std::string s(sc.name_text, size_t(sc.name_len));
    for (char& c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 32 || u > 126) error("Unsupported character = %c <=> %d in text", c, int(u));
      if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    if (strings) {
      // The joining carriage return counts towards max: AB and CD make 5 characters.
      out += '\r';
      journal_append("%s", between);
    }
    out += s;
    if (out.size() > max) error(too_long, int(max));
    journal_quoted(choose_quote(s) ? choose_quote(s) : '"', s);
    ++strings;
  }
  return strings;
}

bool read_property_value(PropertyEntry& p) {
  p.number = get_property_arg(0, "property name or number");
  journal_append("PROP (%s=", property_label(p.number).c_str());
  p.text.clear();
  if (!read_quoted_strings(p.text, "property string", 512, "Property string is more than %d characters long", true,
                           ""))
    error("Expected \"property string\"");
  journal_append(")");
  // Blank text is still read and journaled; the result tells the caller that nothing but spaces
  // and carriage returns was given.
  return p.text.find_first_not_of(" \r") != std::string::npos;
}

}  // namespace editor::db
