/*
 * Aborts the run from either bridge step without reading its action; the message number tells
 * which step was reached.
 */
#include "verify/engine/rules/devices_pending.h"

#include "verify/runtime/messages.h"

namespace engine {

void bridge_first_step(formats::rulefile::Action) {
  runtime::abort_run("Internal error dobridge--1, BRIDGE is not built yet");
}

void bridge_second_step(formats::rulefile::Action) {
  runtime::abort_run("Internal error dobridge--2, BRIDGE is not built yet");
}

// Holds no state, so repeated calls change nothing.
void drop_current_node_list() {}

}  // namespace engine
