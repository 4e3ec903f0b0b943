// EDIT, P_EDIT and T_EDIT push a cell onto the edit stack; EXIT and QUIT of a
// subcell pop it again.  P_EDIT and T_EDIT edit an instance in place, in the
// frame of the cell around it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

struct InstanceHit {
  int cell = -1;
  Pt offset;
  int orientation = 0;
  std::vector<int> path;  // cell numbers down to the instance (-1 an array level)
};
// The instance under a search box (stored units): the shallowest instance
// level holding a hit; cell -1 when nothing is hit.
InstanceHit find_instance_at(const int32_t box[4]);

void exec_edit_cmd(int token);
// Pops the top level: 7 EXIT (keep the changes), 8 QUIT (drop them).
void end_cell_edit(int how);

// Moves a record into (or, with inverse, out of) an instance frame.
void convert_record(uint8_t* rec, Pt offset, int orientation, bool inverse);

}  // namespace editor::db
