/*
 * Carries out DELETE, UNGROUP and UNDO on the level being edited. DELETE and UNGROUP share one
 * order: check the selection and the end of the command, write the journal line, reset the change
 * chains, alter records, rebuild the selection, and leave a command number with set_undoable. UNDO
 * picks its way back by such a number; for 2 and 20, the numbers left here, it flips the chains
 * filled since their reset. The reset must therefore come before the first record is added or
 * deleted.
 */
#include "editor/database/delete.h"

#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/pack.h"
#include "editor/database/select.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"
#include "editor/database/usecmd.h"

namespace editor::db {

namespace cf = formats::cellfile;

void exec_delete_cmd() {
  bool embedded = false;
  if (!require_selection("NEAR", embedded)) return;
  expect_end_of_command();
  journal_append("DELETE");
  reset_change_chains();
  // A record with just some of its sides or vertices selected is in this list too, but it stays:
  // DELETE takes whole records.
  for (const RecRef& r : selected_records())
    if (rec_wholly_selected(r.rec)) delete_record(r);
  rebuild_selection();
  ct.cur.changed = true;
  set_undoable(2, embedded);
}

// Goes down one level per call. A cell placement becomes copies of the cell's records, moved into
// its frame; an array becomes one cell placement per element, which a second UNGROUP can break up
// further.
void exec_ungroup_cmd() {
  bool embedded = false;
  if (!require_selection("CELL * AT", embedded)) return;
  expect_end_of_command();
  std::vector<RecRef> placements = selected_records();
  // The whole selection is checked before the first change, so a mixed selection is refused with
  // nothing altered.
  for (const RecRef& r : placements)
    if (!rec_places_cell(r.rec)) error("Non-cell non-array component selected");
  journal_append("UNGROUP");
  reset_change_chains();
  // Copied first, deleted afterwards: the new records go into pages
  // without deleted records, so the places kept stay valid.
  struct Placement {
    RecRef at;
    Component c;
  };
  std::vector<Placement> list;
  for (const RecRef& r : placements) list.push_back({r, decode_record(r.rec)});
  for (const Placement& p : list) {
    const Component& pc = p.c;
    int sub = pc.cell;
    const CellEntry& e = cell(sub);
    std::vector<std::pair<Pt, int>> frames;  // offset, orientation
    Pt origin = instance_origin(e, p.at.rec);
    if (rec_type(p.at.rec) == cf::kCell) {
      frames.push_back({origin, pc.kind & 7});
    } else {
      for (int32_t j = 0; j < std::max(1, pc.rows); ++j)
        for (int32_t i = 0; i < std::max(1, pc.columns); ++i) {
          // Multiplying before dividing keeps rounding from adding up: a span of 100 in 3 columns
          // puts the elements at 0, 33 and 66. A count of zero gives one element with no step.
          Pt step{int32_t(pc.columns ? int64_t(i) * pc.span_x / pc.columns : 0),
                  int32_t(pc.rows ? int64_t(j) * pc.span_y / pc.rows : 0)};
          // Spans are kept in the array's own frame, so the step is turned before it is added to
          // the origin.
          Pt turned = orient_point(step, pc.kind & 7);
          frames.push_back({{int32_t(int64_t(origin.x) + turned.x), int32_t(int64_t(origin.y) + turned.y)}, pc.kind & 7});
        }
    }
    if (rec_type(p.at.rec) == cf::kArray) {
      // One placement per element.
      for (const auto& [off, o] : frames) {
        Component c;
        c.type = cf::kCell;
        c.cell = uint16_t(sub);
        c.kind = uint8_t(o);
        instance_box(e, o, off, c.box);
        if (!box_within_limits(c.box)) error("Component extends beyond drawing limits");
        add_record(c, false, 0);
      }
      continue;
    }
    // The parts are gathered as copies first, so that no record is added while the walk over the
    // cell's blocks is still running.
    std::vector<Component> parts;
    for_each_block_record(sub, [&](uint8_t* r) {
      if (!rec_deleted(r)) parts.push_back(decode_record(r));
    });
    for (Component c : parts) {
      std::vector<uint8_t> buf(static_cast<size_t>(kPageBytes));
      encode_record(c, buf.data());
      int t = rec_type(buf.data());
      if (t < cf::kBox || t > cf::kArray) crash("Unimplemented type trap in ungroup_cell()");
      // A plain cell placement has exactly one frame, so frames[0] is the whole transform.
      if (!transform_record(buf.data(), Transform{frames[0].second, frames[0].first}))
        error("Component extends beyond drawing limits");
      clear_selection_marks(buf.data());
      Component moved = decode_record(buf.data());
      moved.list_bits = 0;
      if (rec_places_cell(buf.data())) cell(moved.cell).flags |= kCellUsed;
      add_record(moved, false, 0);
    }
  }
  for (const Placement& p : list) delete_record(p.at);
  rebuild_selection();
  ct.cur.changed = true;
  set_undoable(20, embedded);
}

void exec_undo_cmd() {
  expect_end_of_command();
  journal_append("UNDO");
  if (!undo_available()) {
    journal_append("~~!***** Cannot undo *****");
    error_beep();
    return;
  }
  switch (undo.command) {
    // Case 20 is UNGROUP: one flip takes the added parts away and brings the deleted placements
    // back.
    case 1: case 2: case 20: case 21: case 38: flip_change_chains(); break;
    case 3: case 4: undo_selection(); break;
    case 9: case 10: case 11: case 12: undo_transform(); break;
    case 22: case 33: case 45: case 65: undo_use_cmd(undo.command); break;
    case kLayers: undo_layers_cmd(); break;
    case kKeepLibraryCells: undo_keep_library_cells_cmd(); break;
    default: break;
  }
  ++undo.count;
  ct.cur.changed = true;
}

}  // namespace editor::db
