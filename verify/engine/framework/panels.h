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
  int32_t output_clip_window[4] = {0, 0, 0, 0};
  int32_t accumulated_border = 0;
  int32_t in_panel = 0;       // 1 while a panel's work is under way
  std::string failure_text;   // the text abort_panel received
  int32_t rule_under_work = 0;
};

extern PanelState panel;

// The memory-failure and panel-failure hook (runtime::set_memory_failure_hook
// takes it as it stands).  Never returns.
[[noreturn]] void abort_panel(int code, const char* text);

void reset_panels();

}  // namespace engine
