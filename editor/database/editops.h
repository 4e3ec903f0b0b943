// What the editing commands share: walking the records of the cell being
// edited, the per-page change chain (the records that the last command added
// or deleted, which UNDO flips), deletion marks, the selection chains and
// count, the undoable command, the USE and NEAR settings, and the hooks
// through which the display draws what a command changed and digitises what
// the command line left out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

// Filled by the display; empty hooks do nothing (headless runs).
struct EditHooks {
  std::function<void(const int32_t box[4])> redraw_box;  // an area to draw again
  std::function<void()> redraw_pages;                     // draw the changed records
};
extern EditHooks edit_hooks;

// The undoable command (its main command number) and what UNDO needs of it.
struct UndoState {
  int command = 0;     // 0: nothing to undo
  int count = 0;       // UNDOs given in a row since
  int level = -1;      // the edit level and cell the command ran in
  int cell = -1;
  bool embedded = false;  // the command selected its own components
  // The transformation of MOVE, MIRROR and ROTATE (reversed by UNDO).
  int orientation = 0;
  Pt offset;
  int mode = 0;  // 0 whole components, 1 sides, 2 vertices
};
extern UndoState undo;

// The components the last transforming command could not change (SELECT
// FAIL selects them): page and ID.
struct FailedRecord {
  int32_t vp = 0;
  int32_t id = 0;
};
extern std::vector<FailedRecord> fail_list;

// What new components get (USE) and the near box (NEAR).
struct UseState {
  int wire_type = 0;  // 0 extended ends, 1 flush ends
  int arc_type = 0;
  int n_sides = 32;
  int justification = 0;  // CC
  bool lower_case = false;
  int32_t near_units = -1;  // -1: DIV / 10 until NEAR sets it
  int near_dots = 0;
  // Per layer: bit 0 blanked in the cell being edited, bit 1 blanked inside
  // placed cells, bit 3 protected.
  uint8_t layer_flags[256] = {};
};
extern UseState use;
void reset_edit_ops();
// Before every command: the area to draw again starts empty.
void begin_edit_command();

// The name of a text justification code ("LB" for 9).
const char* justification_name(int code);

// The system macro values of the USE settings, the layer flags and the
// named lists.
std::optional<std::string> edit_value(const std::string& row, int index, const std::string& arg);

// The near half-width in database units.
int32_t near_half_width();

// A record of the cell being edited, as the walkers hand it over.
struct RecRef {
  int32_t vp = 0;
  uint8_t* page = nullptr;
  int slot = 0;
  uint8_t* rec = nullptr;
};
// Every record of the edit level (deleted ones too when asked), page by
// page in slot order; the page stays resident during the call.
void for_each_level_slot(const std::function<void(const RecRef&)>& f, bool with_deleted = false);
// The live records with a selection bit (0x30).
std::vector<RecRef> selected_records();

// Starts the change chains of the level afresh.
void reset_change_chains();
// Puts a record on its page's change chain.
void chain_record(const RecRef& r);
// Marks a record deleted and puts it on the change chain.
void delete_record(const RecRef& r);
// Flips the deleted mark of every record on the change chains (UNDO).
void flip_change_chains();
// Rebuilds every page's selection chain and the level's selected count
// from the records' state bytes.
void rebuild_selection();
// Stores a built record (with a new ID unless keep_id) and returns where.
RecRef add_record(const Component& c, bool keep_id, uint16_t exclude);

// The undoable command: set by a command that can be taken back; any
// command that calls clear_undo leaves nothing to undo.
void set_undoable(int command, bool embedded);
bool undo_available();

// Selection marks of one record.
bool rec_selected(const uint8_t* r);
bool rec_wholly_selected(const uint8_t* r);
// Selects (on) or unselects the whole record: every side, every point.
void set_record_selection(uint8_t* r, bool on);

// Records as they were before a command changed their marks (selection,
// protection): swapping them back and forth undoes and redoes the change.
struct RecordSnapshot {
  int32_t vp = 0;
  int slot = 0;
  int32_t id = 0;
  std::vector<uint8_t> bytes;
};
RecordSnapshot snapshot_record(const RecRef& r);
// Exchanges each record's bytes with its snapshot (links and the deleted
// mark stay); a record that is no longer where it was is left alone.
void swap_snapshots(std::vector<RecordSnapshot>& list);

// The point flag bytes of a POLYGON, WIRE or LINE for each of its points
// 0..segments (a point may have two bytes: the closing point of a polygon
// is its first point, the last point of a wire has its segment's byte and
// the end byte).
std::vector<std::vector<uint8_t*>> point_flag_bytes(uint8_t* r);
// Point flag transforms: on sets bit 0, off clears it; both keep the old
// bit 0 in bit 1.
void set_point_flag(std::vector<uint8_t*>& bytes, bool on);
void keep_point_flag(std::vector<uint8_t*>& bytes);
// The state of a vertex record from its point flags (some, all selected).
void recount_point_state(uint8_t* r);

// Clears every selection and push mark of a record (a copy going into
// another cell).
void clear_selection_marks(uint8_t* r);

// Grows the area to draw again (while fewer than 500 are pending).
void redraw_box(const int32_t box[4]);

}  // namespace editor::db
