// Layer extents of the cells: for every rule layer (entry 0 for all layers
// together) the box its figures cover, once over the input figures ("Extents
// in") and once over everything the cell holds so far ("Extents now").  The
// EXTENT actions read them.  A cell record points to its two tables by
// handles (0: none).
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"

namespace engine {

struct ExtentEntry {
  uint8_t set = 0;  // 1 once a box has been added
  int32_t left = 2147483646;
  int32_t right = -2147483647;
  int32_t top = -2147483647;
  int32_t bottom = 2147483646;
};

// Makes the cell's tables (rule layer count + 1 entries, all empty): always
// "Extents now", "Extents in" when with_input is set.  The record is not
// stored.
void create_cell_extents(CELL_RECORDS& cell, bool with_input);
// The table behind a handle; 0 or an unknown handle gives null.
std::vector<ExtentEntry>* extents_table(uint32_t handle);

// Grows entry [layer] of the cell's "Extents now", and of "Extents in" when
// input is set, by the box, and stores the record in CELLS.
void extbox(CELL_RECORDS& cell, int layer, bool input, int32_t left, int32_t right, int32_t top,
            int32_t bottom, const char* where);
// The cell's extents from its figures of item set 0 (POLY0, BOX0) or 1
// (POLY1, BOX1) and from the current extents of the cells it places.
void extent(CELL_RECORDS& cell, int set, int32_t polygons, int32_t boxes, const char* where);
// Takes in the placed boxes of the cells' set entries: the input extents
// too when input is set.
void fixext(CELL_RECORDS& cell, bool input);

// The input pass's extents of a cell that has its tables: its input figures
// and the extents of the cells it places, whose own are already whole.
void input_extents(CELL_RECORDS& cell);

void reset_extents();

}  // namespace engine
