// Per-cell geometry keeping: which layers are worth keeping between passes
// and the compaction of the cells' stored figures to them, the self stamps
// of a cell's figures, the widening of cell boxes for bloat reach passed up
// to every placing cell, and the extractor's error-check hooks.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/layer_status.h"

namespace engine {

// One byte per rule layer (layer_count bytes), 1 = keep.
void decide_kept_layers(uint8_t* flags);
// Once per run, when the clear-layers option is set: decides and logs the
// kept layers and compacts the stored figures (clearpas).  Returns 1 when
// it ran.
int clear_unkept_layers();
// Compacts figure set 1 of every cell in use to the kept layers.
void clearpas(const uint8_t* keep);

// Every figure in the given ranges of a figure set whose stamp number is 0
// takes its node number as stamp.
void self_stamp_figures(const FIGURE_ARRAYS& set, int32_t polygon_first, int32_t polygon_count,
                        int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count);

// Every figure of the cell's figure set 1 without a stamp takes its node
// number; -1: every cell in use.
void self_stamp_cell(int32_t cell);
void self_stamp_cells(int32_t cell);

// With slice method 1, grows the cell's box over its figures on the layers
// to be bloated and passes the growth up; 1 when the box grew.
int widen_cell_box_for_bloat(int32_t cell);
void propagate_cell_box(int32_t cell);

// The area of a cell's bounding box.
double cellarea(int32_t cell);

// The extractor runs no error passes: either hook stops the run.
[[noreturn]] void start_error_check(const char* cell_name);
[[noreturn]] void end_error_check(const char* cell_name);

void reset_cellkeep();

}  // namespace engine
