// Layer fracturing, clipping and measures: a layer from polygon form into a
// sorted fracture-line array, single chains fractured again after a change,
// new line and vertex arrays installed as a layer's form, a line array
// clipped to a rectangle, and the area and perimeter of polygons.
#pragma once

#include <cstdint>

#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// 1 when the layer has sorted fracture lines afterwards, 0 when it is empty.
int fraclay(int32_t layer);
// Fractures chains given by VERTEX_TYPE points or by L_POSITION points
// (exactly one of the two) into output lines with the header and layer.
void refrac(int32_t chains, int32_t vertices, int32_t positions, int32_t first_chain, int32_t chain_count,
            const POLYGON_HEADER& header, int16_t from_device, int16_t layer, int32_t output_lines,
            int sort, const char* where);
// Makes the given arrays the layer's form (line form and polygon form as
// given); an empty line array leaves the layer in line form 1 without
// polygons.  The layer's danger flag is kept.
void newlines(int32_t lines, int32_t vertices, int32_t layer, int32_t line_form, int32_t polygon_form,
              const char* where);
// Clips a fracture-line array to the rectangle in place.
void clipfrac(int32_t lines, int32_t x0, int32_t x1, int32_t y1, int32_t y0, const char* where);
// Area of one polygon (instance or list record: the first 84 bytes).
double polyarea(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                const char* where);
// Perimeter: all chains with the flag set, else only the outer one.
double polyperi(const POLYGON_INSTANCE& polygon, int all_chains, int32_t chains, int32_t points,
                const char* where);

}  // namespace engine
