// The single-layer checks that look at one polygon at a time: MAXQUAD
// (check_qu) and MINAREA (check_ar) write offending polygons to the output
// layer; MIN_SIDE (checksid) and MIN_ANGLE / MAX_ANGLE (checkang) leave error
// lines.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/checker/state.h"

namespace checker {

// The output polygon form of MAXQUAD and MINAREA.
struct PolygonOutput {
  int32_t poly = 0;     // POLYGON_LIST (101)
  int32_t chain = 0;    // CHAIN_LIST (8)
  int32_t vert = 0;     // VERTEX_TYPE (82)
  int16_t layer = 0;    // the output layer
};

// limit in internal units (rounded half away from zero by the driver).  With
// an operation, a polygon that the panel's window cuts goes to the repass
// (as MINAREA's): a cut piece of a small quadrilateral is no quadrilateral.
void check_qu(CheckLayer& layer, int32_t limit, const PolygonOutput& out, int16_t operation = 0);
// area_limit in square internal units; defer_allowed when the rule's second
// value is 0.
void check_ar(CheckLayer& layer, const PolygonOutput& out, int16_t operation, bool defer_allowed,
              double area_limit);
void checksid(CheckLayer& layer, int32_t limit, int32_t error_lines);
// limit > 0: minimum angle; < 0: maximum angle (negated); 1/5965232 degree.
// defer_allowed: a polygon that the panel's window cuts goes to the repass
// (as MINAREA's), under the operation's number.
void checkang(CheckLayer& layer, int32_t limit, int32_t error_lines, int16_t operation = 0,
              bool defer_allowed = false);

// The figures of the layer that the panel's window does not hold strictly
// inside, left to the repass of the pass under the operation's number (a
// figure is its connection): by polygon, 1 for those left.  Only a slow pass
// over several panels defers.
std::vector<uint8_t> defer_cut_figures(const CheckLayer& layer, int16_t operation);

// Area of a polygon of the layer (outer chain less its holes), square
// internal units.
double polygon_area(const CheckLayer& layer, int32_t index);

}  // namespace checker
