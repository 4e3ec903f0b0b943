// COPY, MOVE, MIRROR and ROTATE: the selected components of the cell being
// edited are transformed all or nothing, and the change is kept for UNDO.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

// A transformation: p becomes orient(p, orientation) + offset.
struct Transform {
  int orientation = 0;
  Pt offset;
};
Transform inverse_transform(const Transform& t);
// Transforms one whole record in place; false (record unchanged) when it
// would leave the drawing area.
bool transform_record(uint8_t* rec, const Transform& t);
// Moves the selected edges of a box by the displacement; false when the
// box would become empty or leave the drawing area.
bool move_box_sides(uint8_t* rec, Pt d);

// Applies t to the listed selected records (page, slot) all or nothing:
// wholly selected ones are transformed, boxes with some sides selected move
// those sides by d, other figures with some sides (or, in vertex mode, some
// vertices) selected are reshaped into new records.  Returns the number
// that failed (0: every record changed); in_place gets the records changed
// where they stand.
struct SlotRef {
  int32_t vp = 0;
  int slot = 0;
};
int transform_records(const std::vector<SlotRef>& recs, const Transform& t, bool sides, Pt d,
                      std::vector<SlotRef>* in_place, bool vertex_mode);

// A typed x (axis 0) or y (axis 1) position in stored units; digitised
// when the line has none.
int32_t read_axis_coordinate(int axis);

// token: 9 COPY, 10 MOVE, 11 MIRROR, 12 ROTATE.
void exec_transform_cmd(int token);
// UNDO of MOVE, MIRROR, ROTATE and COPY.
void undo_transform();

}  // namespace editor::db
