// The action dispatcher: the actions of the current pass for the current
// cell inside the current panel, each handed to the routine of its opcode.
// Opcodes that only one program understands go to the program's own
// dispatcher through program_hooks().program_opcodes.
#pragma once

#include <cstdint>

#include "verify/engine/framework/show_filter.h"

namespace engine {

struct DispatchState {
  // The operation number of the action under way (0 outside actions).
  int32_t current_operation = 0;
  // "CC": the layer pairs already connected in this call (connection passes).
  int32_t CC = 0;
  // Above 0 while a panel must fit in memory: an action that writes pages to
  // the scratch file gives the panel up (code mode + 100) to be divided.
  int32_t panel_retry_mode = 0;
  // The run's display filter; null or empty lets every cell qualify.
  const show_filter* display_filter = nullptr;
};

extern DispatchState dispatch;

// panel_mode 2 in the connection passes, 1 in the others.
void doact(int16_t panel_mode);

void reset_dispatch();

}  // namespace engine
