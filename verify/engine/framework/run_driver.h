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
  // The work arrays of the passes, made once per run by process_cells: the
  // "1" item sets, the zone records and zone pyramids, node names and the
  // connection maps; 0 where the run has none.
  int32_t POLY1 = 0, POS1 = 0, CHAIN1 = 0, TEXT1 = 0, BOX1 = 0, ZONES = 0;
  int32_t ZZONES[6] = {}, SZONES[6] = {};
  int32_t NAMED_NODES = 0, TEXT_CONNECTIONS = 0, POLY_CONN = 0, NODE_CONN = 0, STAMP_CONN = 0;
  int32_t PIN_NODES = 0, TAVO_NODES = 0, TAVO_NODE_NUMBERS = 0;
  int32_t last_cell_index = 0;
};

extern RunDriverState driver;

// The polygon-number counter of the current cell: the int32 at byte 237 of
// its CELL_RECORDS entry in CELLS.
int32_t get_cell_polygon_counter();
void set_cell_polygon_counter(int32_t value);

void reset_run_driver();

}  // namespace engine
