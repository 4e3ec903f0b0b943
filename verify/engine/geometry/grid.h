// Grid rounding and snapping: rounding of single coordinates to a grid, the
// choice of a panel or polygon cut on the rule set's cut grid with its
// warning, and the snapping of fracture-line arrays with its check.
#pragma once

#include <cstdint>

namespace engine {

// The multiple of step nearest to value, halves away from zero; step 0
// returns the value.
int32_t round_to_grid(int32_t value, int32_t step);
int32_t round_to_cut_grid(int32_t value);
// A cut position on the cut grid within [low, high] near value, else value
// itself (warned about when axis is not a blank).
int32_t roundcut(int32_t value, int32_t low, int32_t high, char axis, int32_t layer);
void warn_off_grid_cut(int32_t value, char axis, int32_t layer);
// Appends the snapped lines to output; 1 when an end of a slanted line moved.
int snap_lines(int32_t output, int32_t input, int32_t grid, int keep_diagonals);
// Reports the line ends that are off the grid.
void check_snapped_lines(int32_t lines, int32_t grid, int32_t layer);

}  // namespace engine
