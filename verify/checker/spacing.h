// The distance rules: MIN_WIDTH and MIN_NOTCH (check_width), MIN_SPACING and
// MAX_SPACING.1 (check_space).  Every edge of a polygon is compared with the
// vertices that the vertex trees find near it; for a vertex close enough its
// edges are measured against the edge, and a violation is stored as two
// error lines, the part of each edge within the rule distance of the other.
#pragma once

#include <cstdint>

#include "verify/checker/state.h"

namespace checker {

// The spacing parameters of a MIN_SPACING or MAX_SPACING.1 action: the 54
// bytes of the action record from its value on.
struct SpacingParameters {
  double distance = 0;         // user units
  double minimum_length = 0;   // "/L="
  int16_t side1 = 0, side2 = 0;  // 0 either, 1 "/In", 2 "/Out"
  int16_t conn = 0;            // 0 both, 1 connected pairs only, -1 unconnected only
  int16_t perpendicular = 0, over = 0, cross = 0, tee = 0, end = 0, det = 0;
  double cap1 = 360.0, cap2 = 360.0;
  int16_t touch_index = 0;
  int16_t index = 0;
};
constexpr int kSpacingParameterBytes = 54;

SpacingParameters decode_spacing_parameters(const uint8_t* bytes);

constexpr int kWidthMode = 1;
constexpr int kNotchMode = 2;

// limit and minimum length in internal units.  With an operation, a figure
// that the panel's window cuts is measured across in the repass, whole (width
// mode): two sides of it that meet beyond what the panel reads are adjacent
// there, and are not measured against each other.
void check_width(CheckLayer& layer, int32_t limit, int mode, int det, int32_t error_lines,
                 int32_t minimum_length, int16_t operation = 0);

// error_lines: 0 in maximum mode; touch_group: the 4-byte connection numbers
// of maximum mode, else 0.
void check_space(CheckLayer& layer1, CheckLayer& layer2, const SpacingParameters& parameters,
                 int32_t error_lines, int32_t touch_group, bool maximum_mode);

}  // namespace checker
