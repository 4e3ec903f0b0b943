// Operations on fracture lines: the reduced slope, the sweep order `before`,
// the exact slope comparison, the x of a line at a height, and the sort
// instances of FRACTURE_LINE arrays and buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// The geometry of a line as the sweep reads it.
struct LineGeometry {
  int32_t x_top, y_top, x_bottom, y_bottom;
  int32_t dx, dy;  // reduced direction, dy < 0 (0, 0 for a text line)
};
inline LineGeometry geometry_of(const FRACTURE_LINE& l) {
  return LineGeometry{l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.dx, l.dy};
}

// Sets slope class, dx and dy from the ends.
void remainder(FRACTURE_LINE& line);
// Reduced direction of the ends (x bottom - x top, y bottom - y top) and its
// slope class; 0 when the line has zero height.
int reduce_direction(int64_t ex, int64_t ey, int32_t* dx, int32_t* dy, int32_t* slope_class);

// 0 when the directions are equal or either is (0, 0); 1 when, just below a
// common upper point, line a lies left of line b; 2 otherwise.
int compare_direction_slopes(int64_t dxa, int64_t dya, int64_t dxb, int64_t dyb);
int compare_slopes(const FRACTURE_LINE& a, const FRACTURE_LINE& b);
int same_slope(const FRACTURE_LINE& a, const FRACTURE_LINE& b);

// The sort order of fracture-line arrays.  Lines equal in every key (two
// texts at one point, duplicated shapes) are equal, not an error.
bool before(const FRACTURE_LINE& a, const FRACTURE_LINE& b);

// Exact x of a line at y.
Rational exact_x_at_y(const LineGeometry& g, int32_t y);
// x at y rounded half away from zero, clamped to +-2147483646.5 first; the
// ends give their own x exactly.  exact receives the unrounded value.
int32_t x_at_y(const LineGeometry& g, int32_t y, double* exact = nullptr);
inline int32_t x_at_y(const FRACTURE_LINE& l, int32_t y, double* exact = nullptr) {
  return x_at_y(geometry_of(l), y, exact);
}
// Sign of (x of a at y) - (x of b at y), exactly, without a division.
int compare_x_at_y(const LineGeometry& a, const LineGeometry& b, int32_t y);
// x at y rounded down or up (ends and vertical lines exactly).
int32_t x_at_y_floor(const LineGeometry& g, int32_t y);
int32_t x_at_y_ceil(const LineGeometry& g, int32_t y);
// 1 when the line passes exactly through an integer x at y.
int passes_integer_x(const LineGeometry& g, int32_t y);

// Over the common height range of two lines, the x distance at both limits is
// at most tol.
int lines_within_tolerance(const LineGeometry& a, const LineGeometry& b, int32_t tol);

// Sorts of FRACTURE_LINE records in the order `before`.
void sort_fracture_line_array(int32_t array);
void sort_fracture_line_buffer(int32_t count, FRACTURE_LINE* records);

// The figure a line draws, without the numbers it carries.
struct LineFigure {
  int32_t x_top, y_top, x_bottom, y_bottom, dx, dy, side;
  bool operator==(const LineFigure&) const = default;
};
inline LineFigure figure_of(const FRACTURE_LINE& l) {
  return LineFigure{l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.dx, l.dy, l.side};
}

// The lines of a line array in order, read in runs.
class LineRuns {
 public:
  explicit LineRuns(int32_t array);
  // The next line, or nullptr after the last.
  const FRACTURE_LINE* next();

 private:
  int32_t array_, count_;
  int32_t first_ = 0, got_ = 0, at_ = 0;
  std::vector<FRACTURE_LINE> run_;
};

}  // namespace engine
