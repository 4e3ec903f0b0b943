// The panel loop: a geometry or connect pass of a cell runs panel by panel
// over the cell's panel grid.  Each panel is read with the pass border
// around it, has the pass's actions run on it, writes its results and makes
// its connections.  A panel that fails (abort_panel) is undone to its start
// and run again in two halves; the size at which panels failed is kept for
// the rest of the run, so that later panels that large are divided first.
#pragma once

#include <cstdint>

#include "verify/engine/framework/cells.h"

namespace engine {

// kind 1 geometry pass (results written after the actions), 2 connect pass
// (panel connection arrays before, local connections after).  list (0: none)
// and layer_flags select the figures of a repass.
void run_panel_grid(CELL_RECORDS& cell, int32_t pass, int kind, int32_t list, const uint8_t* layer_flags);
void one_panel(CELL_RECORDS& cell, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t spawned_by,
               int32_t pass, int kind, int32_t list, const uint8_t* layer_flags);
[[noreturn]] void panel_too_small();
void reset_panel_counter();
// Reports the virtual arrays made since the tick that are still there.
void check_panel_cleanup(int64_t start_tick);
// The current panel as a call line, its read window and the panel in user
// units, to the log.
void print_panel_window();

// The steps of a panel's work, the engine's own routines unless a test puts
// its own in their place.
struct PanelSteps {
  void (*read)(int mode, const CELL_RECORDS& cell, const int32_t* window, int32_t list, const uint8_t* layer_flags) =
      nullptr;
  void (*save_start)() = nullptr;
  void (*restore_start)(int64_t tick) = nullptr;
  void (*actions)(int16_t panel_mode) = nullptr;
  void (*output)() = nullptr;
  void (*create_connection_arrays)() = nullptr;
  void (*connect_local)() = nullptr;
};
PanelSteps& panel_steps();

void reset_panel_loop();

}  // namespace engine
