// Preparing and writing figures for the editor: result polygons are cut,
// split, clipped, snapped and reduced, and written with their tags.
#pragma once

#include <cstdint>

namespace engine {

// One figure of type (1 polygon, 2 box, 3 text, 4 line) on an editor layer
// with its tag (the operation number), counted under counting_key; n points
// (at most 200) as x, y pairs.
void output_figure(int type, int16_t editor_layer, int16_t tag, int16_t counting_key, int32_t n,
                   const int32_t* xy, const char* where);

}  // namespace engine
