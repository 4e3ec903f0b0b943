// Point-in-polygon, vertex fetch and edge overlap: the small measuring
// routines of device formation and of the search for the node under a point.
#pragma once

#include <cstdint>

#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// Winding count of the polygon at the point, 0 outside; a point on the
// boundary counts as inside.
int inpoly(int32_t x, int32_t y, const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
           const char* where);
// The x, y of count vertices of the layer's vertex array from index first.
// Without a buffer one is taken from the heap under the caller's name (the
// caller frees it as the newest allocation).
L_POSITION* getvert(int32_t layer, int32_t first, int32_t count, L_POSITION* buffer, const char* where);
// Length over which two segments run within twice the tolerance of each
// other; 0 when they do not face each other.
double overlap_length(int32_t x1a, int32_t y1a, int32_t x1b, int32_t y1b, int32_t x2a, int32_t y2a, int32_t x2b,
                      int32_t y2b, int32_t tolerance);

}  // namespace engine
