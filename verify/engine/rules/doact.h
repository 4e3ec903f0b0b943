// The action dispatcher: the actions of the current pass for the current
// cell inside the current panel, each handed to the routine of its opcode.
// Opcodes that only one program understands go to the program's own
// dispatcher through program_hooks().program_opcodes.
#pragma once

#include <cstdint>

namespace engine {

// panel_mode 2 in the connection passes, 1 in the others.
void doact(int16_t panel_mode);

}  // namespace engine
