// The node-selection classifier of NODE_SELECT belongs to the extractor's
// node search; until it exists the dispatcher reaches this stub, which stops
// the run plainly.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

void donode(const formats::rulefile::Action& action, int32_t polygons_1, int32_t chains_1, int32_t vertices_1,
            int32_t layer_1, int32_t polygons_2, int32_t chains_2, int32_t vertices_2, int32_t layer_2);

}  // namespace engine
