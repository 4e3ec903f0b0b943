// Per-cell bookkeeping kept in the cell records: the removal of instances of
// empty cells after the input pass, and the node and connection number
// ranges of a cell.
#pragma once

#include "verify/engine/framework/cells.h"

namespace engine {

// Deletes from SUB0 every instance of an empty cell; a cell left with
// nothing becomes empty itself and disappears from its parents in turn.
void remempty();

// The local and full node and connection ranges of the cell from its own
// pass-result items (arrays POLY1, BOX1, TEXT1 of the given numbers) and its
// instances' ranges.
void setrange(CELL_RECORDS& cell, int32_t poly1, int32_t box1, int32_t text1);

}  // namespace engine
