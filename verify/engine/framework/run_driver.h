// Run-wide state of the run driver: the program kind and the cell and pass
// under work.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct RunDriverState {
  int32_t program_kind = 0;   // 1 extractor, 0 checker
  int32_t current_cell = 0;   // cell under work
  int32_t current_pass = 0;   // 1..pass count; 0 outside the pass loop and in the input pass
  int16_t pass_type = 0;
  int32_t repass_number = 0;  // 0 in the main sweep of a geometry pass
  int32_t top_cell = 0;
  // The current cell's polygon-number counter while there is no cell table.
  int32_t polygon_counter = 0;
  int32_t cut_grid = 0;                // internal units; 0 no cut grid
  int16_t slice_method = 0;            // 1: cell boxes are widened for bloat reach
  std::vector<uint8_t> bloat_layers;   // per rule layer: bloated in the pass under set-up
};

extern RunDriverState driver;

// The polygon-number counter of the current cell: the int32 at byte 237 of
// its CELL_RECORDS entry in CELLS.
int32_t get_cell_polygon_counter();
void set_cell_polygon_counter(int32_t value);

void reset_run_driver();

}  // namespace engine
