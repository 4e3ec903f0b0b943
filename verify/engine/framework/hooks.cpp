/*
 * Holds the one hook table both programs fill; a reset empties it.
 */
#include "verify/engine/framework/hooks.h"

namespace engine {

namespace {
ProgramHooks hooks;
}

ProgramHooks& program_hooks() { return hooks; }
void reset_program_hooks() { hooks = ProgramHooks{}; }

}  // namespace engine
