// The run driver: every cell of the design from the bottom of the hierarchy
// up, each through the passes of the rule file in order, with the program's
// routines called at the hook sites.  Item numbering of the cells (countite)
// lives here too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"

namespace engine {

// The engine routines the driver hands a pass to: the panel loop (kind 1
// geometry, 2 connect; list and layers select the figures of a repass) and
// the whole-chip connection after a connect pass.  They are the engine's
// own (run_panel_grid, connect_whole_chip) unless a test puts others there.
struct PassRunners {
  void (*run_panel_grid)(CELL_RECORDS& cell, int32_t pass, int kind, int32_t list, const uint8_t* layers);
  void (*connect_whole_chip)();
  PassRunners();
};

struct CellDriverState {
  PassRunners runners;
  // Connection numbers of the figures a panel's clip window cut: filled by
  // the panel work, read back by the repasses.  0 outside a geometry pass.
  int32_t inter_panel_devices = 0;
  // Per layer: its figures are read again in the next repass.
  std::vector<uint8_t> repass_layers;
  // Per action: flagged for the next repass (must) and run in this one.
  std::vector<uint8_t> must_repass_action, repass_action;
  // The figures left to the next repass and to the one under way, each as
  // its operation (high half) and connection number: a repass reads every
  // figure of a listed connection on a flagged layer, and an operation
  // judges there only the figures it left, the others being judged already.
  std::vector<uint64_t> deferred_figures, repass_figures;
  // The windows of the panels of the pass (not of its repasses) that
  // finished: a figure that lies inside one was judged whole there.
  std::vector<std::array<int32_t, 4>> pass_windows;
  // The connect pass's arrays: per rule layer its "CONNECT_" array (0 for a
  // layer that is not connected), and "CROSS_LAYER"; 0 outside the pass.
  std::vector<int32_t> connect_arrays;
  int32_t cross_layer = 0;
  // The cell that process_cells runs through its passes last; -1 when the
  // cells are not run by process_cells.
  int32_t last_cell_to_run = -1;
};
extern CellDriverState cell_driver;

// Creates the work arrays and runs every cell once, level by level.
void process_cells();
// One cell through all passes.
void docell(CELL_RECORDS& cell);
// Numbers the items of set 0 or 1 of the cell from start + 1: polygons,
// boxes, texts, then (from 0 only) a block per subcell instance as large as
// its cell's total.  Returns the last number given.
int32_t countite(CELL_RECORDS& cell, int set, int32_t start, int32_t polygons_numbered, int32_t boxes_numbered,
                 int32_t texts_numbered);
bool wants_pass_display(int32_t pass, int32_t cell);
// The type bits of a pass: 1 for pass 1 without actions, else the first
// action's type, ORed with the types of the following actions of the pass
// unless it is a connect pass (2).
int16_t pass_type_of(int32_t pass);
void do_geometry_pass(CELL_RECORDS& cell);
void dopass2(CELL_RECORDS& cell);
// Sorts an array of int32 ascending and drops repeated values.
void unique_sort_int_array(int32_t& array);

void reset_cell_driver();

}  // namespace engine
