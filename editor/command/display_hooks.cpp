/*
 * Defines the one shared hook table, whose callbacks start out empty.
 */
#include "editor/command/display_hooks.h"

namespace editor {

DisplayHooks display_hooks;

}  // namespace editor
