// Logical operations on layers: the boolean table of the fourteen operations
// with the signs that order coincident lines, logical_operation over two
// sorted fracture-line arrays, and the normalisation of one input figure
// into clean polygon instances.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/geometry/records.h"

namespace engine {

struct BooleanRow {
  int f[4];  // f(A, B) for (0,0), (0,1), (1,0), (1,1)
  int inputs;
  int sign_a, sign_b;
  const char* meaning;
};

// Rows 0..13; -1 (the merge) has signs +1, +1.
const BooleanRow& boolean_row(int operation);

// Combines A and B (either may be 0) into out_lines / out_vertices with the
// output layer.  Accepts operations 0 and 4..13.  With a shortcut out, a
// result equal to one input unchanged is not written: the out gets 1 (A) or
// 2 (B), else 0.
void logical_operation(int32_t a_lines, int32_t b_lines, int32_t out_lines, int32_t out_vertices,
                       int32_t out_layer, int operation, int* shortcut, const char* name);

// The sweep of one logical operation (0..13) without the checks and the
// empty-input shortcuts of logical_operation; its result is re-filtered when
// the sweep had to move lines.
void logical_sweep(int32_t a_lines, int32_t b_lines, int32_t out_lines, int32_t out_vertices,
                   int32_t out_layer, int operation, const char* name);

// Turns one input figure, given as fracture lines (which may overlap
// themselves), into clean polygon instances, chains, positions and boxes.
// lines is sorted and reused as work space; output and pairs are work
// buffers.  Returns 1 when the figure was not simple.
int filter_input_polygon(std::vector<FRACTURE_LINE>& lines, std::vector<FRACTURE_LINE>& output,
                         std::vector<POLY_PAIRS>& pairs, int32_t polygons, int32_t chains,
                         int32_t positions, int32_t boxes, int32_t texts, int32_t editor_number,
                         int16_t layer);

// Stops the run over an input figure that needs a sixth round of
// normalisation: a data error at the figure's top point (x, y).
[[noreturn]] void report_bad_input_figure(int32_t x, int32_t y, int16_t layer);

// Appends lines to a layer's array with the layer set.
void append_lines_to_layer(int32_t destination, int32_t source, int16_t layer);

}  // namespace engine
