// Scan conversion: boxes and point lists (polygons, wire outlines, lines) in
// plot coordinates turned into calls of the primitive set for the band being
// drawn -- the rounding to the pixel grid, the decisions whether a figure lies
// outside the band and whether the primitives must clip, the non-zero winding
// fill of axis-parallel and general polygons, and the per-column bounds of a
// trapezoid's edges.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/plotfile.h"

namespace rastout {

// One non-vertical edge of a polygon in fractional band coordinates.
struct StripEdge {
  double x1 = 0, y1 = 0;  // left end
  double x2 = 0, y2 = 0;  // right end
  double slope = 0;
  double y_left = 0, y_right = 0;  // at the current strip's boundaries
  int32_t slope_int = 0;
  int32_t slope_frac = 0;  // in 1/500,000,000
  int32_t slope_sign = 0;  // +1 rising, -1 falling, 0 horizontal
  int32_t winding = 0;     // +1 toward smaller x, -1 otherwise
};

constexpr int64_t kFixed = 500000000;  // fixed-point steps per pixel

// Per-column bounds of trapezoids, with five guard entries before column 0.
struct ColumnBounds {
  std::vector<int32_t> lower, upper;
  int32_t* low(int x) { return lower.data() + 5 + x; }
  int32_t* up(int x) { return upper.data() + 5 + x; }
};
extern ColumnBounds bounds;

int32_t x_to_pixel(int32_t x);
int32_t y_to_pixel(int32_t y);
int32_t x_length_to_pixels(int32_t l);
int32_t y_length_to_pixels(int32_t l);

void convert_box(const int32_t box[4], int layer, bool clip);
void convert_polygon(int kind, int32_t width, const formats::plotfile::Point* points, int count, int layer,
                     bool clip);
// Writes one row number per column first .. last into table (by column).
void edge_to_column_bounds(int32_t* table, int first, int last, const StripEdge& e, double d);

int edge_direction(int64_t dx, int64_t dy);

}  // namespace rastout
