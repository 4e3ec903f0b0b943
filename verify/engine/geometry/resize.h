// Resizing polygons: every polygon of a layer becomes a closed chain of
// offset edges, written as fracture lines that a merge turns into the sized
// layer.  A vertex becomes one mitred point, two bevel points when the corner
// is sharper than the bloat angle, or two points joined back through the
// vertex itself when the corner turns the other way.  Shrinking runs the same
// construction on reversed outlines inside an enclosing rectangle, but for a
// rectangle, and a figure of axis-parallel sides whose sides moved inward
// keep its shape, which shrink by themselves into the lines that merge would
// give.
// The angle routines serve the vertex classification of the polygon forms as well.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/records.h"

namespace engine {

constexpr int32_t kAngleUnitsPerDegree = 5965232;  // 2^31 / 360, rounded down

struct UnitVector {
  double x, y;
};
struct OffsetPoints {
  L_POSITION first, second;  // equal for a mitred corner
};

// The distance and bloat angle of the resize under way.
void set_resize_distance(int32_t e);
void set_bloat_angle(double degrees);

void resize_layer(int32_t polygons, int32_t chains, int32_t points, int shrink, int32_t output_lines,
                  int16_t output_layer);
// Shrinking a layer: the sorted lines that bound the shrunk figures, into
// output_lines (empty on entry), for the merge that makes them polygons.
void shrink_layer(int32_t polygons, int32_t chains, int32_t points, int32_t output_lines, int16_t output_layer);
void resize_polygon(int32_t chains, int32_t points, int32_t first_chain, int32_t chain_count,
                    const POLYGON_HEADER& header, int shrink, int32_t output_lines, int16_t output_layer);
OffsetPoints offset_vertex(L_POSITION v, L_POSITION previous, L_POSITION next);
// which: 0 the previous edge, 1 the next edge.
L_POSITION offset_along_normal(L_POSITION v, L_POSITION other, UnitVector u, int which);
void add_edge_line(L_POSITION from, L_POSITION to, const POLYGON_HEADER& header, int16_t output_layer,
                   int32_t output_lines);

// Interior angle in degrees (0..360) between the vectors to the previous and
// to the next point, with its cosine and sine.
double vertangx(int64_t vpx, int64_t vpy, int64_t vnx, int64_t vny, double* cosine, double* sine);
// Directions and angle at a vertex in 1/5965232-degree units; where may be
// null or begin with "!" to skip the checks of a 0 and a 180-degree angle.
int32_t vertangl(L_POSITION previous, L_POSITION vertex, L_POSITION next, int32_t* last_direction,
                 int32_t* next_direction, const char* where);
int direction_angle_class(int64_t dx, int64_t dy);
UnitVector unitvec(int64_t dx, int64_t dy);

void reset_resize();

}  // namespace engine
