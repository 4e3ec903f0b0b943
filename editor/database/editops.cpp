/*
 * Supplies the record-level operations that edit commands build on: walking a level's pages,
 * adding and deleting records, marking selection and reversing changes. Deletion sets bit 0x80 of
 * a record's first byte and leaves its bytes in place. Changed slots are linked per page from page
 * byte 3, so flip_change_chains can undo a command and, run again, redo it. Those chains must be
 * emptied by reset_change_chains before a new command records changes, or a flip would toggle the
 * earlier ones too. In-place edits go through snapshots, which swap with the live bytes instead.
 */
#include "editor/database/editops.h"

#include <algorithm>
#include <cstring>

#include "editor/command/dispatch.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/listcmd.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

EditHooks edit_hooks;
UndoState undo;
std::vector<FailedRecord> fail_list;
UseState use;

namespace {
int pending_redraws = 0;
}

// The installed edit_hooks are left alone, so callbacks survive a reset.
void reset_edit_ops() {
  undo = UndoState{};
  use = UseState{};
  fail_list.clear();
  pending_redraws = 0;
}

// A code is four times the horizontal row plus the vertical position: 6 is 1*4+2, "RT". The gaps
// at 3 and 7 and codes out of range fall back to "CC".
const char* justification_name(int code) {
  static const char* const names[] = {"CC", "CB", "CT", "", "RC", "RB", "RT", "", "LC", "LB", "LT"};
  return code >= 0 && code < 11 && names[code][0] ? names[code] : "CC";
}

// list_value gets the first say; the rows below are tried when it has no answer. An unknown row or
// a layer index outside 0 to 255 gives nullopt.
std::optional<std::string> edit_value(const std::string& row, int index, const std::string& arg) {
  if (auto v = list_value(row, arg)) return v;
  if (row == "USE.WIRE.TYPE") return int_text(use.wire_type == 0 ? 2 : 0);
  if (row == "USE.ARC.TYPE") return int_text(use.arc_type == 0 ? 2 : 0);
  if (row == "USE.N.SIDES") return int_text(use.n_sides);
  if (row == "USE.TEXT.JUST") return std::string(justification_name(use.justification));
  int bit = row == "LAYER.BLANKED.ROOT.*" || row == "BLANKED.ROOT.LAYERS" ? 1
            : row == "LAYER.BLANKED.CELL.*" || row == "BLANKED.CELL.LAYERS" ? 2
            : row == "LAYER.PROTECTED.*" || row == "PROTECTED.LAYERS"   ? 8
                                                                          : 0;
  if (!bit) return std::nullopt;
  if (row.compare(0, 6, "LAYER.") == 0) {
    if (index < 0 || index > 255) return std::nullopt;
    return std::string((use.layer_flags[index] & bit) ? "1" : "0");
  }
  // Runs of flagged layers are folded into ranges: layers 1, 2, 3 and 7 give "1:3+7". With no
  // layer flagged the result is a single blank, not an empty string.
  std::string list;
  for (int l = 0; l < 256;) {
    if (!(use.layer_flags[l] & bit)) {
      ++l;
      continue;
    }
    int e = l;
    while (e + 1 < 256 && (use.layer_flags[e + 1] & bit)) ++e;
    if (!list.empty()) list += "+";
    list += e > l ? int_text(l) + ":" + int_text(e) : int_text(l);
    l = e + 1;
  }
  return list.empty() ? std::string(" ") : list;
}

void begin_edit_command() { pending_redraws = 0; }

int32_t near_half_width() {
  // A negative near_units means unset and falls back to a tenth of util.div, at least 1. With div
  // 1000 and near_dots 5 the result is 100; with div 20 it is 5, because the dots win over 2.
  int32_t units = use.near_units >= 0 ? use.near_units : std::max<int32_t>(1, util.div / 10);
  // Without a display a screen dot is one database unit.
  return std::max<int32_t>(units, use.near_dots);
}

void for_each_level_slot(const std::function<void(const RecRef&)>& f, bool with_deleted) {
  // The last page is read once, so pages that the callback appends are not visited.
  int32_t last = store.max_page;
  for (int32_t vp = store.level_first + 1; vp <= last; ++vp)
    for_each_page_slot(vp, with_deleted, [&](uint8_t* page, int s, uint8_t* r) { f(RecRef{vp, page, s, r}); });
}

std::vector<RecRef> selected_records() {
  std::vector<RecRef> out;
  for_each_level_slot([&](const RecRef& r) {
    if (rec_selected(r.rec)) out.push_back(r);
  });
  return out;
}

// Clearing the head byte is enough. Link bytes left in the records are stale but unreachable, and
// chain_record overwrites them before use.
void reset_change_chains() {
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
    uint16_t& f = flags_of(vp);
    if (!(f & kPageChain)) continue;
    f &= uint16_t(~kPageChain);
    if (page_resident(vp) || (f & kPageAllocated)) pool_page(page_address(vp))[3] = 0;
  }
}

namespace {
bool on_chain(const uint8_t* page, int slot) {
  // Slot 0 is the page header, so a link of 0 ends the chain. The guard stops the walk if the
  // links ever form a loop.
  int guard = 0;
  for (int s = page[3]; s && guard < 256; s = page[s * kSlotBytes + 3], ++guard)
    if (s == slot) return true;
  return false;
}
}  // namespace

void chain_record(const RecRef& r) {
  uint16_t& f = flags_of(r.vp);
  if (!(f & kPageChain)) {
    r.page[3] = 0;
    f |= kPageChain;
  }
  // New slots go in at the head: chaining 5 then 9 gives 9, 5, 0. Linking 5 again would point it
  // back at 9 and close a loop.
  if (on_chain(r.page, r.slot)) return;
  r.rec[3] = r.page[3];
  r.page[3] = uint8_t(r.slot);
}

void delete_record(const RecRef& r) {
  r.rec[0] |= 0x80;
  list_member_changed(r.rec, r.vp, true);
  flags_of(r.vp) |= kPageDeleted;
  chain_record(r);
  int32_t b[4];
  std::memcpy(b, r.rec + 8, 16);
  redraw_box(b);
}

void flip_change_chains() {
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
    uint16_t& f = flags_of(vp);
    if (!(f & kPageChain)) continue;
    uint8_t* page = pool_page(page_address(vp));
    int guard = 0;
    for (int s = page[3]; s && guard < 256; s = page[s * kSlotBytes + 3], ++guard) {
      uint8_t* r = page + s * kSlotBytes;
      r[0] ^= 0x80;
      if (rec_deleted(r)) f |= kPageDeleted;
      list_member_changed(r, vp, rec_deleted(r));
      int32_t b[4];
      std::memcpy(b, r + 8, 16);
      redraw_box(b);
    }
  }
  // Records that came back or went away change what counts as selected, so the selection chains
  // and the count are recomputed.
  rebuild_selection();
}

// Relinks the selected records of each allocated page in slot order, from page byte 4 through
// record byte 4, and recounts store.level_selected. Needed after selection or deleted bits change
// in bulk.
void rebuild_selection() {
  int32_t count = 0;
  for (int32_t vp = store.level_first + 1; vp <= store.max_page; ++vp) {
    uint16_t& f = flags_of(vp);
    if (!(f & kPageAllocated)) continue;
    f &= uint16_t(~kPageSelected);
    if (free_of(vp) >= 255) continue;
    uint8_t* page = pool_page(page_address(vp));
    page[4] = 0;
    int last = 0;
    // A free count of 255 leaves just the header slot, hence the skip above. With 250 free, slots
    // 1 to 5 are scanned.
    int used = 256 - free_of(vp);
    for (int s = 1; s < used;) {
      uint8_t* r = page + s * kSlotBytes;
      if (r[0] == 0) break;
      r[4] = 0;
      if (!rec_deleted(r) && (r[1] & 0x30)) {
        if (last) page[last * kSlotBytes + 4] = uint8_t(s);
        else page[4] = uint8_t(s);
        last = s;
        f |= uint16_t(r[1] & 0x30);
        ++count;
      }
      // Byte 2 counts the slots after the first: a record at slot 1 with 2 there fills 1 to 3, and
      // the next starts at 4.
      s += 1 + r[2];
    }
  }
  store.level_selected = count;
}

RecRef add_record(const Component& c, bool keep_id, uint16_t exclude) {
  std::vector<uint8_t> buf(static_cast<size_t>(kPageBytes));
  encode_record(c, buf.data());
  // A component on a protected or blanked layer is protected or blanked.
  if (!rec_places_cell(buf.data())) {
    // Layer flag 8 becomes record bit 0x04 and flag 1 becomes 0x08. Either one also deselects the
    // new record, whatever the component asked for.
    uint8_t f = use.layer_flags[buf[6]];
    if (f & 8) buf[1] = uint8_t(buf[1] | 0x04);
    if (f & 1) buf[1] = uint8_t(buf[1] | 0x08);
    if (buf[1] & 0x0c) set_record_selection(buf.data(), false);
  }
  uint8_t* dst = insert_component(buf.data(), uint16_t(exclude | kPageDeleted), !keep_id);
  // The store's room page is where insert_component just put the record, so it must be read before
  // another insertion.
  uint8_t* page = pool_page(store.room_pool);
  RecRef r{store.room_vp, page, int((dst - page) / kSlotBytes), dst};
  int32_t b[4];
  std::memcpy(b, dst + 8, 16);
  redraw_box(b);
  if (c.id > store.level_ids) store.level_ids = c.id;
  return r;
}

void set_undoable(int command, bool embedded) {
  undo.command = command;
  undo.count = 0;
  undo.embedded = embedded;
  undo.level = ct.level;
  undo.cell = ct.cur.cell;
  dispatch.undo_cleared = false;
}

// The level and cell must match those noted by set_undoable, since the change chains describe the
// level that was edited.
bool undo_available() {
  return undo.command != 0 && !dispatch.undo_cleared && undo.level == ct.level && undo.cell == ct.cur.cell;
}

// In byte 1, 0x10 alone means partly selected and 0x30 wholly selected; this accepts both.
bool rec_selected(const uint8_t* r) { return !rec_deleted(r) && (r[1] & 0x30) != 0; }
bool rec_wholly_selected(const uint8_t* r) { return !rec_deleted(r) && (r[1] & 0x30) == 0x30; }

namespace {

// The point flag bytes of a vertex record: first point, each centre-line
// segment's end point, last point.
std::vector<uint8_t*> point_flags(uint8_t* r) {
  std::vector<uint8_t*> out;
  out.push_back(r + 38);
  int segments = r[25];
  int e = 0;
  for (int s = 0; s < segments; ++s) {
    // Entries are 6 bytes, and bit 8 of byte 4 marks a segment that takes two. If the second of
    // three segments is such a one, the flags sit in entries 0, 1 and 3.
    uint8_t* entry = r + cf::kVertexDataOffset + 6 * e;
    out.push_back(entry + 5);
    e += (entry[4] & 8) ? 2 : 1;
  }
  out.push_back(r + 39);
  return out;
}

}  // namespace

// Groups the flag bytes by point, so that copies of one point change together. Three segments give
// four groups, the last holding two bytes. In a polygon the first and last groups are the same
// bytes; setting both would shift the state twice and lose the previous one.
std::vector<std::vector<uint8_t*>> point_flag_bytes(uint8_t* r) {
  std::vector<uint8_t*> f = point_flags(r);  // first, each segment's end, last
  size_t n = f.size() - 2;                   // segments
  std::vector<std::vector<uint8_t*>> out(n + 1);
  out[0].push_back(f[0]);
  for (size_t i = 1; i <= n; ++i) out[i].push_back(f[i]);
  out[n].push_back(f[n + 1]);
  if (rec_type(r) == cf::kPolygon && n > 0) {
    // The closing point is the first point.
    out[0].insert(out[0].end(), out[n].begin(), out[n].end());
    out[n] = out[0];
  }
  return out;
}

// Bit 0 is the current state and bit 1 the one before. Turning off 0x05 gives 0x06: bit 0 moves to
// bit 1 and bit 2 stays.
void set_point_flag(std::vector<uint8_t*>& bytes, bool on) {
  for (uint8_t* b : bytes) *b = uint8_t((*b & ~3) | (on ? 1 : 0) | ((*b & 1) << 1));
}

void keep_point_flag(std::vector<uint8_t*>& bytes) {
  for (uint8_t* b : bytes) *b = uint8_t((*b & ~2) | ((*b & 1) << 1));
}

void recount_point_state(uint8_t* r) {
  std::vector<uint8_t*> f = point_flags(r);
  size_t n = f.size() - 2;
  int selected = 0, pushed = 0, all = int(n);
  size_t from = 1, to = n;
  // A polygon's first and last flags repeat its closing point, so just the segment ends count: 4
  // segments need 4 set flags to be wholly selected. Other shapes count all flags, segments plus
  // 2.
  if (rec_type(r) != cf::kPolygon) {
    from = 0;
    to = n + 1;
    all = int(n) + 2;
  }
  for (size_t i = from; i <= to; ++i) {
    selected += *f[i] & 1;
    pushed += (*f[i] >> 2) & 1;
  }
  r[1] = uint8_t(r[1] & ~0x70);
  if (selected) r[1] |= 0x10;
  if (selected && selected == all) r[1] |= 0x30;
  if (pushed) r[1] |= 0x40;
}

void set_record_selection(uint8_t* r, bool on) {
  uint8_t t = rec_type(r);
  if (t == cf::kBox) {
    // The old low four bits must be saved in byte 25 before the next line overwrites them.
    r[25] = uint8_t(r[24] & 0x0f);
    r[24] = uint8_t((r[24] & 0xf0) | (on ? 0x0f : 0));
  } else if (t == cf::kPolygon || t == cf::kWire || t == cf::kLine) {
    for (uint8_t* f : point_flags(r)) {
      uint8_t old = *f;
      *f = uint8_t((old & 0xfc) | (on ? 1 : 0) | ((old & 1) << 1));
    }
  }
  r[1] = uint8_t((r[1] & ~0x30) | (on ? 0x30 : 0));
}

RecordSnapshot snapshot_record(const RecRef& r) {
  RecordSnapshot ch;
  ch.vp = r.vp;
  ch.slot = r.slot;
  ch.id = rec_i32(r.rec, 28);
  ch.bytes.assign(r.rec, r.rec + size_t(1 + r.rec[2]) * kSlotBytes);
  return ch;
}

void swap_snapshots(std::vector<RecordSnapshot>& list) {
  for (RecordSnapshot& ch : list) {
    if (ch.vp <= store.level_first || ch.vp > store.max_page) continue;
    uint8_t* page = pool_page(page_address(ch.vp));
    uint8_t* r = page + ch.slot * kSlotBytes;
    // The slot may hold another record by now; a different id or size leaves it untouched.
    if (rec_i32(r, 28) != ch.id || size_t(1 + r[2]) * kSlotBytes != ch.bytes.size()) continue;
    std::vector<uint8_t> now(r, r + ch.bytes.size());
    // The link bytes and the deleted bit belong to the page as it is now. Restoring old ones would
    // break the chains or revive a deleted record.
    uint8_t links[3] = {r[3], r[4], r[5]};
    uint8_t head = r[0];
    std::memcpy(r, ch.bytes.data(), ch.bytes.size());
    r[0] = head;
    std::memcpy(r + 3, links, 3);
    // The list now holds the replaced bytes, so a second call reverses the first.
    ch.bytes = std::move(now);
    int32_t b[4];
    std::memcpy(b, r + 8, 16);
    redraw_box(b);
  }
  rebuild_selection();
}

// Unlike deselecting with set_record_selection, this also drops the remembered previous state and
// the 0x04 point and 0x40 record marks.
void clear_selection_marks(uint8_t* r) {
  uint8_t t = rec_type(r);
  if (t == cf::kBox) {
    r[24] = 0;
    r[25] = 0;
  } else if (t == cf::kPolygon || t == cf::kWire || t == cf::kLine) {
    for (uint8_t* f : point_flags(r)) *f = uint8_t(*f & ~0x07);
  }
  r[1] = uint8_t(r[1] & ~0x70);
}

void redraw_box(const int32_t box[4]) {
  // After 500 boxes further ones are dropped until begin_edit_command or reset_edit_ops restarts
  // the count.
  if (pending_redraws >= 500) return;
  ++pending_redraws;
  if (edit_hooks.redraw_box) edit_hooks.redraw_box(box);
}

}  // namespace editor::db
