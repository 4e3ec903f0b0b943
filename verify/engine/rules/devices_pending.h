// Device formation and the node-name list are the extractor's work; until
// it exists, the dispatcher reaches these routines, which stop the run
// plainly (or do nothing where nothing is to be done without them).
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

void bridge_first_step(formats::rulefile::Action action);   // BRIDGE.1
void bridge_second_step(formats::rulefile::Action action);  // BRIDGE.2
// Releases the current cell's node-name list; there is none yet.
void drop_current_node_list();

}  // namespace engine
