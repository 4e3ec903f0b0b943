// Per-cell geometry keeping: which layers are worth keeping between passes,
// the self stamps of a cell's figures, and the extractor's error-check hooks.
// The compaction of the cells' stored figures and the widening of cell boxes
// for bloat reach walk the cell table of the run driver and come with it.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/layer_status.h"

namespace engine {

// One byte per rule layer (layer_count bytes), 1 = keep.
void decide_kept_layers(uint8_t* flags);
// Once per run, when the clear-layers option is set: decides and logs the
// kept layers and hands the flags to the compaction (clearpas).  Returns 1
// when it ran.
using ClearpasHook = void (*)(const uint8_t* keep);
void set_clearpas_hook(ClearpasHook hook);
int clear_unkept_layers();

// Every figure in the given ranges of a figure set whose stamp number is 0
// takes its node number as stamp.
void self_stamp_figures(const FIGURE_ARRAYS& set, int32_t polygon_first, int32_t polygon_count,
                        int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count);

// The extractor runs no error passes: either hook stops the run.
[[noreturn]] void start_error_check(const char* cell_name);
[[noreturn]] void end_error_check(const char* cell_name);

void reset_cellkeep();

}  // namespace engine
