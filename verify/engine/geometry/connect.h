// Connectivity inside a panel and connection numbers across panels, cells
// and the chip: what the panel loop and the run driver call.
#pragma once

#include <cstdint>

namespace engine {

// Run start.
void alloc_connection_caches();
void clear_connection_caches();
void alloc_polygon_ranges();
// run_panel_grid, before the first panel of a pass.
void reset_panel_connection_counter();
// Start and end of a connect-pass panel.
void create_panel_connection_arrays();
void connect_local();
// After a connect pass, for the current cell.
void connect_whole_chip();
// Sorts a pair array from the index on, drops repeated pairs, cuts it back.
void clnpairs(int32_t pairs, int32_t first_index);

}  // namespace engine
