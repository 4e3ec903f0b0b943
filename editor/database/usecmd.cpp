// USE, NEAR, the PROTECT family (PROTECT, UNPROTECT, BLANK, UNBLANK) and
// SWAP; each keeps what it replaced so that UNDO can put it back.
#include "editor/database/usecmd.h"

#include <cstring>
#include <string>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/cellio.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/select.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {


// Entries that share a number are synonyms: JUSTIFICATION and TEXT_JUSTIFICATION both come back as
// 2, so exec_use_cmd handles them in one case.
const KeywordTable kUseKeywords = {{1, "LAYER"},    {2, "JUSTIFICATION"}, {2, "TEXT_JUSTIFICATION"},
                                   {3, "WIRE_TYPE"}, {4, "ARC_TYPE"},     {5, "N_SIDES"},
                                   {6, "LOWER_CASE"}};
const KeywordTable kNearKeywords = {{1, "UNITS"}, {2, "DOTS"}};
const KeywordTable kProtectKeywords = {{1, "ROOT"}, {2, "CELL"}, {3, "LAYERS"}, {4, "ALL"}, {5, "SELECT"}};
const KeywordTable kSwapKeywords = {{1, "LAYERS"}, {2, "CELLS"}};
const KeywordTable kAndKeyword = {{1, "AND"}};
const KeywordTable kYesNo = {{1, "YES"}, {1, "ENABLED"}, {2, "NO"}, {2, "DISABLED"}};

// One slot for each kind of undo. USE and NEAR share the use field, so the later of the two
// commands overwrites what the earlier one kept. The undo exchanges these values with the live
// ones instead of copying them, so the slot then holds the state that was undone.
struct UseUndo {
  UseState use;  // USE and NEAR: the values before
  int layer = 0;
  // PROTECT family: the layer flags and the records' marks before.
  uint8_t layer_flags[256] = {};
  std::vector<RecordSnapshot> marks;
  // SWAP: the records swapped and what they were.
  std::vector<RecordSnapshot> swapped;
};
UseUndo kept;

// The wire and arc types are not journalled as stored: a stored 0 is written as 2 and any other
// value as 0.
void journal_use() {
  journal_append("USE  LAYER=%s  TEXT_JUSTIFICATION=%s  WIRE_TYPE=%d  ARC_TYPE=%d  N_SIDES=%d  LOWER_CASE=%s  ",
                 layer_text(lt.current).c_str(), justification_name(use.justification), use.wire_type == 0 ? 2 : 0,
                 use.arc_type == 0 ? 2 : 0, use.n_sides, use.lower_case ? "ENABLED" : "DISABLED");
}

void journal_near() {
  // A negative near_units means that no width in units is set, so the journal gets the width that
  // near_half_width() works out.
  journal_number("NEAR  UNITS = ", use.near_units >= 0 ? use.near_units : near_half_width());
  journal_append("  DOTS = %d", use.near_dots);
}

}  // namespace

// Reads keyword and value pairs until the end of the command. Values go straight into use and
// lt.current as they are parsed, so both are copied before the loop; the copies reach the undo
// slot once the whole line has been accepted. An empty line is valid and just journals the current
// settings.
void exec_use_cmd() {
  UseState before = use;
  int layer_before = lt.current;
  for (;;) {
    int k = xget_keyword(kUseKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    if (k <= 0) error("Unrecognizable keyword");
    switch (k) {
      case 1: lt.current = get_layer_arg(0, "layer name or number"); break;
      case 2: use.justification = get_justification_arg(); break;
      case 3: use.wire_type = get_wire_type_arg(); break;
      case 4: use.arc_type = get_wire_type_arg(); break;
      case 5: use.n_sides = get_int_arg(3, 198, "the number of sides used to approximate circle"); break;
      case 6: {
        int t = xget_keyword(kYesNo, kKeyword, "^Enable lower case in TEXT (Y or N)? ");
        if (sc.token_class != kWord || t <= 0) error("Expected YES/ENABLED or NO/DISABLED keyword");
        use.lower_case = t == 1;
        break;
      }
      default: break;
    }
  }
  journal_use();
  kept.use = before;
  kept.layer = layer_before;
  set_undoable(65, false);
}

void exec_near_cmd() {
  UseState before = use;
  bool any = false;
  for (;;) {
    int k = xget_keyword(kNearKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord || k <= 0) error("Expected UNITS or DOTS keyword");
    any = true;
    if (k == 1) use.near_units = get_distance_arg(0, 10 * util.div, "near box halfwidth in units");
    else use.near_dots = get_int_arg(0, 20, "near box halfwidth in dots");
  }
  // Unlike USE, NEAR without a keyword is an error.
  if (!any) error("Expected UNITS or DOTS keyword");
  journal_near();
  kept.use = before;
  set_undoable(45, false);
}

namespace {

// Applies layer flag changes to the components of the current cell.
void mark_components(const uint8_t mask[256], uint8_t bits, bool set, bool selected_only) {
  // Translates layer flag bits into the marks a record carries in byte 1: bit 8 (protect) becomes
  // 0x04 and bit 1 (blank at the root) becomes 0x08. Bit 2 has no mark, so BLANK CELL, with bits =
  // 2, leaves mark at 0 and returns below without visiting a record.
  uint8_t mark = 0;
  if (bits & 8) mark |= 0x04;
  if (bits & 1) mark |= 0x08;
  if (!mark && !selected_only) return;
  reset_change_chains();
  for_each_level_slot([&](const RecRef& r) {
    uint8_t* rec = r.rec;
    // With SELECT, either selection bit (0x30) qualifies a record and the mask is ignored.
    // Otherwise the layer in byte 6 decides, except for placed cells: their bytes 6 and 7 hold a
    // cell number, so they are looked up under layer 0.
    if (selected_only) {
      if (!(rec[1] & 0x30)) return;
    } else if (!(rec_places_cell(rec) ? mask[0] : mask[rec[6]])) {
      return;
    }
    // Works out the final byte first so that unchanged records get no snapshot, chain or redraw.
    // Setting a mark also deselects: 0x14 with mark 0x04 gives 0x04, which differs and is
    // processed, while a record already at 0x04 is skipped.
    uint8_t want = set ? uint8_t(rec[1] | mark) : uint8_t(rec[1] & ~mark);
    if (set && (rec[1] & 0x30)) want = uint8_t(want & ~0x30);
    if (want == rec[1]) return;
    // The snapshot has to precede both the deselection and the new mark, since undo restores the
    // record from it.
    kept.marks.push_back(snapshot_record(r));
    if (set && (rec[1] & 0x30)) set_record_selection(rec, false);
    rec[1] = set ? uint8_t(rec[1] | mark) : uint8_t(rec[1] & ~mark);
    chain_record(r);
    int32_t b[4];
    std::memcpy(b, rec + 8, 16);
    redraw_box(b);
  });
  rebuild_selection();
}

}  // namespace

// Parsing fills mask with the layers concerned, or sets select for the selected components. The
// layer flags are then updated and mark_components carries the change to the records of the
// current cell. The undo slot is refilled after parsing and the selection check, so a command that
// stops there leaves the previous one intact.
void exec_protect_cmd(int token) {
  bool un = token == 30 || token == 31;
  bool protect = token == 31 || token == 33;
  const char* word = token == 33 ? "PROTECT" : token == 31 ? "UNPROTECT" : token == 32 ? "BLANK" : "UNBLANK";
  // Flag bits of a layer: 8 protected, 1 blank at the root, 2 blank in cells. Plain BLANK and
  // UNBLANK act on 1 and 2 together; ROOT or CELL narrows them to one bit.
  uint8_t bits = protect ? 8 : 3;
  uint8_t mask[256];
  std::memset(mask, 0, sizeof mask);
  bool given = false, select = false;
  std::string journal = std::string(word) + " ";
  int k = xget_keyword(kProtectKeywords, kKeyword, "");
  if (sc.token_class == kWord && (k == 1 || k == 2)) {
    if (k == 2 && protect) error("Incompatible keywords (UN)PROTECT / CELL");
    if (!protect) bits = k == 1 ? 1 : 2;
    journal += std::string(k == 1 ? "ROOT" : "CELL") + " ";
    k = xget_keyword(kProtectKeywords, kKeyword, "");
    if (!(sc.token_class == kWord && k == 3)) error("Expected LAYER keyword");
  }
  if (sc.token_class == kWord && k > 0) {
    if (k == 1 || k == 2) error("Keyword out of order");
    given = true;
    if (k == 3) {
      // The words so far are written before the layer list is read, and the string is emptied so
      // that the later write does not repeat them.
      journal_append("%sLAYERS ", journal.c_str());
      journal.clear();
      get_layer_list_arg(mask, true);
    } else if (k == 4) {
      // Layer 0 is included, so ALL also reaches placed cells, which mark_components looks up
      // under mask[0].
      std::memset(mask, 1, sizeof mask);
      journal += "ALL ";
    } else {
      if (token == 31) error("Incompatible keywords -- UNPROTECT / SELECT");
      if (token == 30) error("Incompatible keywords -- UNBLANK / SELECT");
      select = true;
      journal += "SELECT ";
    }
  } else if (sc.token_class == kWord) {
    error("Unrecognizable keyword");
  } else if (sc.token_class != kEnd) {
    error("Unrecognizable keyword");
  } else {
    // The end token was consumed while looking for a keyword; it is handed back for
    // expect_end_of_command.
    sc.push_back = true;
  }
  expect_end_of_command();
  if (select) {
    bool embedded = false;
    if (!require_selection("NEAR", embedded)) return;
  }
  if (!given) {
    // The layers that carry the flag (or, for the UN commands, do not).
    if (!protect) bits = 1;
    // Without a layer list the command reports the layers already in the requested state, as runs,
    // and applies itself to them. With BLANK and the flag on layers 3, 4, 5 and 9 the text is
    // "3:5, 9" and count is 4. The layer flags stay as they were, but components on these layers
    // can still gain or lose their marks.
    std::string list;
    int count = 0;
    for (int l = 0; l < 256;) {
      bool has = (use.layer_flags[l] & bits) != 0;
      if (has == un) {
        ++l;
        continue;
      }
      int e = l;
      while (e + 1 < 256 && ((use.layer_flags[e + 1] & bits) != 0) != un) ++e;
      if (!list.empty()) list += ", ";
      list += e > l ? strprintf("%d:%d", l, e) : strprintf("%d", l);
      for (int m = l; m <= e; ++m) mask[m] = 1;
      count += e - l + 1;
      l = e + 1;
    }
    if (!count) {
      journal_append("%s ! null layer-list", journal.c_str());
      return;
    }
    journal_append("%sROOT LAYER %s", journal.c_str(), list.c_str());
  } else if (!journal.empty()) {
    journal_append("%s", journal.c_str());
  }
  kept.marks.clear();
  std::memcpy(kept.layer_flags, use.layer_flags, sizeof kept.layer_flags);
  // SELECT marks individual components, so the flags of their layers stay untouched.
  if (!select) {
    for (int l = 0; l < 256; ++l) {
      if (!mask[l]) continue;
      use.layer_flags[l] = un ? uint8_t(use.layer_flags[l] & ~bits) : uint8_t(use.layer_flags[l] | bits);
    }
  }
  mark_components(mask, bits, !un, select);
  set_undoable(33, false);
}

void exec_swap_cmd() {
  int k = xget_keyword(kSwapKeywords, kKeyword, "");
  if (sc.token_class != kWord || k <= 0) error("Expected LAYERS or CELLS keyword");
  auto expect_and = [] {
    int a = xget_keyword(kAndKeyword, kKeyword, "");
    if (sc.token_class != kWord || a != 1) error("Expected AND-keyword");
  };
  bool embedded = false;
  kept.swapped.clear();
  if (k == 1) {
    int a = get_layer_arg(0, "first layer name or number");
    expect_and();
    int b = get_layer_arg(0, "second layer name or number");
    expect_end_of_command();
    if (a == 0 || b == 0) error("Cannot swap to/from layer 0");
    std::string opts = "LAYERS " + layer_text(a) + "+" + layer_text(b) + " NEAR";
    if (!require_selection(opts.c_str(), embedded)) return;
    journal_append("SWAP LAYERS %s AND %s", layer_text(a).c_str(), layer_text(b).c_str());
    reset_change_chains();
    for (const RecRef& r : selected_records()) {
      // Placed cells are passed over because byte 6 is part of their cell number there and could
      // equal one of the layer numbers by chance.
      if (!rec_wholly_selected(r.rec) || rec_places_cell(r.rec)) continue;
      if (r.rec[6] != a && r.rec[6] != b) continue;
      kept.swapped.push_back(snapshot_record(r));
      // One pass exchanges both ways: with layers 3 and 7, a record on 3 moves to 7 and one on 7
      // moves to 3.
      r.rec[6] = uint8_t(r.rec[6] == a ? b : a);
      chain_record(r);
      int32_t bx[4];
      std::memcpy(bx, r.rec + 8, 16);
      redraw_box(bx);
    }
    ct.cur.changed = true;
    set_undoable(22, embedded);
    return;
  }
  // Both names arrive in sc.name_text, so the first is copied out before the second is read.
  int la = get_name_arg(0, kCellName, "first cell name");
  std::string first(sc.name_text, size_t(la));
  expect_and();
  int lb = get_name_arg(0, kCellName, "second cell name");
  std::string second(sc.name_text, size_t(lb));
  expect_end_of_command();
  if (!require_selection("CELL * AT", embedded)) return;
  int ca = find_cell(first);
  if (ca < 0) {
    journal_append("~! Cell ");
    journal_quoted('"', first);
    journal_append(" not in use");
    error_beep();
    return;
  }
  int cb = find_cell(second);
  if (cb >= 0 && (cell(cb).flags & level_bit(ct.level)))
    error("Nesting error -- Cell %s is (or contains a cell) being edited.", second.c_str());
  // The first cell must already be in use, but the second may be new: it is loaded here, or loaded
  // again if its entry is known without its contents and a file exists. This comes before the
  // loop, which computes boxes from cell(cb).
  if (cb < 0) cb = load_placed_cell(second);
  else if (!cell(cb).in_memory() && (cell(cb).flags & kCellNotLoaded) && find_cell_file(second) >= 0)
    reload_placed_cell(cb);
  journal_append("SWAP CELLS %s AND %s", first.c_str(), second.c_str());
  reset_change_chains();
  int failed = 0;
  for (const RecRef& r : selected_records()) {
    if (!rec_places_cell(r.rec)) continue;
    int now = rec_u16(r.rec, 6);
    if (now != ca && now != cb) continue;
    int other = now == ca ? cb : ca;
    RecordSnapshot snap = snapshot_record(r);
    Component c = decode_record(r.rec);
    // The origin is derived from the cell placed now, and the new box is built around that same
    // origin. The placement point therefore stays where it was while the box takes the size of the
    // other cell.
    Pt origin = instance_origin(cell(now), r.rec);
    int32_t nb[4];
    if (c.type == cf::kCell) instance_box(cell(other), c.kind & 7, origin, nb);
    else array_box(cell(other), c.kind & 7, origin, c.columns, c.rows, c.span_x, c.span_y, nb);
    // A box beyond the limits is counted and its record left alone; the loop goes on so that the
    // message can give the total.
    if (!box_within_limits(nb)) {
      ++failed;
      continue;
    }
    kept.swapped.push_back(std::move(snap));
    rec_set_u16(r.rec, 6, uint16_t(other));
    std::memcpy(r.rec + 8, nb, 16);
    cell(other).flags |= kCellUsed;
    // One bit per editing level, counted down from 0x4000: level 1 sets 0x2000, level 2 sets
    // 0x1000.
    cell(other).placed_by |= uint16_t(0x4000 >> ct.level);
    chain_record(r);
    redraw_box(nb);
  }
  // The swap is all or nothing for the records. Those already changed are put back from their
  // snapshots, and undo.command becomes 0, a value undo_use_cmd does nothing for.
  if (failed) {
    swap_snapshots(kept.swapped);
    kept.swapped.clear();
    journal_append("~!***** Swap failed for %d cell(s) *****", failed);
    journal_append("~");
    error_beep();
    undo.command = 0;
    return;
  }
  CellEntry& here = cell(ct.cur.cell);
  // A cell ranks at least one above what it contains. The level can rise here but not fall: with
  // cb at 2 a cell at 2 becomes 3, while with cb at 0 it stays at 2.
  here.level = uint8_t(std::max<int>(here.level, cell(cb).level + 1));
  ct.cur.changed = true;
  set_undoable(22, embedded);
}

// Each case trades the kept state for the live one, so running the same undo again brings the
// command's result back.
void undo_use_cmd(int command) {
  switch (command) {
    case 65: {
      UseState now = use;
      int layer_now = lt.current;
      use = kept.use;
      lt.current = kept.layer;
      kept.use = now;
      kept.layer = layer_now;
      journal_append(" ! ");
      journal_use();
      break;
    }
    case 45: {
      UseState now = use;
      // Just the two NEAR fields are restored, although the whole UseState was kept; other USE
      // settings keep their present values.
      use.near_units = kept.use.near_units;
      use.near_dots = kept.use.near_dots;
      kept.use = now;
      journal_append(" ! ");
      journal_near();
      break;
    }
    case 33: {
      uint8_t now[256];
      std::memcpy(now, use.layer_flags, sizeof now);
      std::memcpy(use.layer_flags, kept.layer_flags, sizeof now);
      std::memcpy(kept.layer_flags, now, sizeof now);
      swap_snapshots(kept.marks);
      break;
    }
    case 22: swap_snapshots(kept.swapped); break;
    default: break;
  }
}

void reset_use_cmds() { kept = UseUndo{}; }

}  // namespace editor::db
