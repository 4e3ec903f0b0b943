// GROUP: the fully selected components move into a new cell, placed where
// they were.
#include <algorithm>
#include <cstring>
#include <string>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/cellio.h"
#include "editor/database/celltab.h"
#include "editor/database/delete.h"
#include "editor/database/editops.h"
#include "editor/database/select.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// 1 and 2 answer in advance the question about replacing an existing cell file; 3 introduces the
// position.
const KeywordTable kGroupKeywords = {{1, "YES"}, {1, "TRUE"}, {2, "NO"}, {2, "FALSE"}, {3, "AT"}};

// Rounds v to a multiple of step: up (toward +infinity) or down.
int32_t round_to(int32_t v, int32_t step, bool up) {
  // A step of 1 or less needs no rounding, and the test keeps a zero step from reaching the
  // division.
  if (step <= 1) return v;
  // Division truncates toward zero, so only one direction per sign still needs a step. With step
  // 10, 23 gives 20 and becomes 30 for up; -23 gives -20, which already suits up and becomes -30
  // for down.
  int64_t q = v / step * int64_t(step);
  if (up && q < v) q += step;
  if (!up && q > v) q -= step;
  return int32_t(std::clamp<int64_t>(q, -kDrawingLimit, kDrawingLimit));
}

}  // namespace

// Copies the components into the cell first and deletes them afterwards, since the copies are read
// straight from the records that full points to.
void exec_group_cmd() {
  bool embedded = false;
  if (!require_selection("NEAR", embedded)) return;
  std::vector<RecRef> full;
  for (const RecRef& r : selected_records())
    if (rec_wholly_selected(r.rec)) full.push_back(r);
  if (full.empty()) error("No fully selected components");
  int len = get_name_arg(0, kCellName, "cell name");
  std::string name(sc.name_text, size_t(len));
  int existing = find_cell(name);
  if (existing >= 0) {
    // A name already in the cell table can be taken over only while its entry is a bare reference:
    // not the cell being edited, not in memory, no level bits set and still marked as not loaded.
    const CellEntry& e = cell(existing);
    if (existing == ct.cur.cell || e.in_memory() || (e.flags & kLevelBits) || !(e.flags & kCellNotLoaded))
      error("Cell %s already in use.", name.c_str());
  }
  int k = xget_keyword(kGroupKeywords, kKeyword, "");
  bool yes = false;
  if (sc.token_class == kWord && (k == 1 || k == 2)) {
    yes = k == 1;
    k = xget_keyword(kGroupKeywords, kKeyword, "");
  }
  // AT may be left out; a token that is not AT goes back to the scanner, to be read as the
  // position.
  if (!(sc.token_class == kWord && k == 3)) sc.push_back = true;
  // The position: "*" for the lower-left corner of the components.
  int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const RecRef& r : full) {
    box[0] = std::min(box[0], rec_i32(r.rec, 8));
    box[1] = std::min(box[1], rec_i32(r.rec, 12));
    box[2] = std::max(box[2], rec_i32(r.rec, 16));
    box[3] = std::max(box[3], rec_i32(r.rec, 20));
  }
  Pt pos;
  xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class == kStar) {
    int32_t step = settings.resolution;
    // The lower-left corner is the least x and the greatest y. Each is rounded toward the inside
    // of the box: with a resolution of 10, a left edge of 23 gives 30 and a bottom edge of 47
    // gives 40.
    pos = {round_to(box[0], step, true), round_to(box[3], step, false)};
  } else {
    sc.push_back = true;
    std::vector<editor::Point> p;
    get_coordinates_arg(kPosition, p, false);
    pos = {p[0].x, p[0].y};
  }
  expect_end_of_command();
  // Every component must stay inside the drawing area relative to the
  // position.
  for (int i = 0; i < 4; ++i) {
    // Odd entries of box are y values. The difference is taken in 64 bits, so it cannot wrap
    // before the range test.
    int64_t v = int64_t(box[i]) - (i % 2 ? pos.y : pos.x);
    if (v < -kDrawingLimit || v > kDrawingLimit) error("Bad group position -- components overlap drawing boundary");
  }
  int lib = find_cell_file(name);
  if (lib >= 0 && !yes) {
    error_beep();
    char a = lib == 0 ? get_term_char("YN", "Cell %s already exists.\nDo you want to replace it (Y or N)? ", name.c_str())
                      : get_term_char("YN", "Cell %s already exists in %s\nDo you want to continue (Y or N)? ",
                                      name.c_str(), envs.libraries[size_t(lib)].path.c_str());
    if (a != 'Y') cancel_command();
  }
  journal_append("GROUP ");
  journal_quoted('"', name);
  // YES is journaled whenever a cell file exists, even if the user gave the answer at the prompt,
  // so that reading the line back does not ask again.
  journal_append(lib >= 0 ? " YES  AT" : "  AT");
  journal_coord(pos.x, pos.y);

  // The new cell's records, made relative to the position.
  int n = existing >= 0 ? existing : new_cell_entry(name);
  {
    CellEntry& e = cell(n);
    // The entry is reset in place and keeps its number, which is what placement records store to
    // name their cell.
    e = CellEntry{};
    e.name = name;
    e.library = 0;
  }
  std::vector<uint8_t> block;
  int slots = 0;
  int32_t id = 0;
  int level = 0;
  Transform to_cell{0, {int32_t(-int64_t(pos.x)), int32_t(-int64_t(pos.y))}};
  for (const RecRef& r : full) {
    // Byte 2 counts the slots after the first, so a record with 2 there is three slots long.
    std::vector<uint8_t> rec(r.rec, r.rec + size_t(1 + r.rec[2]) * kSlotBytes);
    clear_selection_marks(rec.data());
    rec[3] = rec[4] = rec[5] = 0;
    // The low six bits mark membership in named lists. Those lists know the original component, so
    // the copy must not carry them.
    rec[27] &= 0xc0;
    rec_set_i32(rec.data(), 28, ++id);
    if (!transform_record(rec.data(), to_cell)) error("Bad group position -- components overlap drawing boundary");
    // The new cell's level is one more than the deepest cell placed in it: placements of cells at
    // levels 0 and 2 give 3, and a group without placements stays at 0.
    if (rec_places_cell(rec.data())) level = std::max(level, 1 + cell(rec_u16(rec.data(), 6)).level);
    int k2 = 1 + rec[2];
    // A block holds at most 255 slots and a record is not split. With 250 slots filled, a record
    // of six goes into the next block.
    if (slots + k2 > 255) {
      append_block(n, block.data(), slots);
      block.clear();
      slots = 0;
    }
    block.insert(block.end(), rec.begin(), rec.end());
    slots += k2;
  }
  if (slots) append_block(n, block.data(), slots);
  CellEntry& e = cell(n);
  recompute_cell_box(n);
  e.level = uint8_t(std::min(level, 255));
  // Ids were given out from 1 without gaps, so the last one is also the number of components.
  e.highest_id = id;
  e.flat_count = id;
  e.flags = kCellChanged | kCellExited | kCellUsed;
  e.view[0] = ct.cur.view[0];
  // The view is moved by the position like the records, so it shows the same area in the new
  // cell's own coordinates.
  e.view[1] = ct.cur.view[1] - pos.x;
  e.view[2] = ct.cur.view[2] - pos.y;

  // The components go; a placement of the new cell takes their place.
  reset_change_chains();
  for (const RecRef& r : full) delete_record(r);
  Component c;
  c.type = cf::kCell;
  c.cell = uint16_t(n);
  instance_box(e, 0, pos, c.box);
  add_record(c, false, 0);
  CellEntry& here = cell(ct.cur.cell);
  // The current cell now places the new one, so its level must be at least one higher.
  here.level = uint8_t(std::max<int>(here.level, e.level + 1));
  e.placed_by |= uint16_t(0x4000 >> ct.level);
  rebuild_selection();
  ct.cur.changed = true;
  clear_undo();
  undo.command = 0;
}

}  // namespace editor::db
