// Panel processing state and the panel-failure hook.  A heap or slice-pool
// shortage inside a panel calls abort_panel, which carries the failure back
// to the panel driver as a PanelFailure exception; the driver undoes the
// panel and runs it again in smaller pieces.  Outside a panel, or during a
// repass, the run cannot recover and stops.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// The panel's recovery point is reached with this exception.
struct PanelFailure {
  int code;
};

struct PanelState {
  int32_t panel_counter = 0;
  int32_t panel_number = 0;
  // Panel under work (internal units): left, right, top, bottom.
  int32_t panel_window[4] = {0, 0, 0, 0};
  int32_t read_window[4] = {0, 0, 0, 0};        // widened by the pass border
  // The panel window moved out at each edge where the panel lies on the
  // cell's box edge (on_cell_edge: left, right, top, bottom), so that results
  // that grow beyond the cell are kept.
  int32_t output_clip_window[4] = {0, 0, 0, 0};
  uint8_t on_cell_edge[4] = {0, 0, 0, 0};
  int32_t accumulated_border = 0;
  int32_t in_panel = 0;       // 1 while a panel's work is under way
  std::string failure_text;   // the text abort_panel received
  // The rule being executed; -1 while a result layer is written (the layer
  // is then output_layer), 0 otherwise.
  int32_t rule_under_work = 0;
  int32_t output_layer = 0;
  // Panel sizes that failed: panels as wide or as high are divided before
  // they are read.  The learned limits hold for the run; the repass limits
  // for one repass call.
  int32_t width_limit = 2147483647, height_limit = 2147483647;
  int32_t repass_width_limit = 2147483647, repass_height_limit = 2147483647;
  int32_t previous_call_repass = 0;
  int32_t consecutive_failures = 0;
  // The cell and pass of the last panel, for the accumulated border.
  int32_t last_cell = -1, last_pass = -1;
  // Progress of the pass: the panel's share of the cell area, the share of
  // the cell finished, the share finished and the panel time spent since
  // the last failure.
  double area_share = 0;
  double done_fraction = 0, done_since_failure = 0;
  int64_t panel_time_ms = 0;
  int32_t cleanup_reports = 0;  // unreleased-array reports so far in the run
};

extern PanelState panel;

// The memory-failure and panel-failure hook (runtime::set_memory_failure_hook
// takes it as it stands).  Never returns.
[[noreturn]] void abort_panel(int code, const char* text);

void reset_panels();

}  // namespace engine
