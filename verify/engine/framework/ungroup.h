// Which cells are flattened into their parents instead of being processed
// once on their own: from the rules' ungroup mode and cell lists, from the
// run options and the instance and component counts, with IN_CELL actions
// keeping the cells they name.
#pragma once

#include <cstdint>

#include "verify/engine/framework/cells.h"

namespace engine {

void apply_ungroup_rules();
void set_cell_flattening(CELL_RECORDS& cell);
void free_instance_counts();
void checkinc();
int is_cell_ungrouped(int32_t cell);
int is_flattened_for_layer(int32_t cell, int layer);
// All three in the order the input pass runs them, every cell stored.
void decide_flattening();

void reset_ungroup();

}  // namespace engine
