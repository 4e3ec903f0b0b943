// Figures for the geometry tests and benchmarks: integer polygon point lists,
// their fracture lines, and random figures of each kind the engine meets
// (rectangles, Manhattan, 45-degree and any-angle polygons).  Needs no test
// framework, so the benchmarks build on it too.
#pragma once

#include <compare>
#include <cstdint>
#include <random>
#include <vector>

#include "verify/engine/geometry/records.h"

namespace geokit {

struct Pt {
  int64_t x, y;
  bool operator==(const Pt&) const = default;
  auto operator<=>(const Pt&) const = default;
};
using Ring = std::vector<Pt>;
using Rings = std::vector<Ring>;

// Rectangle as a clockwise ring (y up): top-left, top-right, bottom-right,
// bottom-left.
Ring rect(int64_t left, int64_t bottom, int64_t right, int64_t top);
Ring reversed(Ring r);
Ring scaled(Ring r, int64_t factor);
Ring translated(Ring r, int64_t dx, int64_t dy);
// Drops repeated points and points on a straight run.
Ring simplified(Ring r);
// Signed area times 2 (positive counter-clockwise with y up).
int64_t twice_area(const Ring& ring);

// Every leg of the ring that is not horizontal becomes a line: upward legs
// side +1, downward legs side -1.
void append_ring_lines(std::vector<engine::FRACTURE_LINE>& out, const Ring& ring, int16_t layer,
                       int32_t polygon_number = 1);
std::vector<engine::FRACTURE_LINE> lines_of(const Rings& rings, int16_t layer);
// One line from its ends, with its reduced slope.
engine::FRACTURE_LINE make_line(int32_t x_top, int32_t y_top, int32_t x_bottom, int32_t y_bottom,
                                int32_t side = 1, int16_t layer = 0);

Ring random_rect(std::mt19937& rng, int64_t extent, int64_t max_size);
// A simple rectilinear polygon (clockwise): a skyline turned a random way.
Ring random_manhattan(std::mt19937& rng, int64_t extent);
// A clockwise polygon with legs at 0, 45 and 90 degrees.
Ring random_octilinear(std::mt19937& rng, int64_t extent);
// A clockwise triangle or convex quadrilateral with any slopes.
Ring random_any_angle(std::mt19937& rng, int64_t extent);

}  // namespace geokit
