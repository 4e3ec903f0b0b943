// Single-record dumps of the engine for debugging: boxes, a figure's
// identity numbers, polygons with their chains and points, boxes and texts of
// the cells, points, and the figure-number labels drawn into the command file.
#pragma once

#include <cstdint>

#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// A title beginning with '@' also goes to the console, without the '@'.
void print_box(int32_t left, int32_t right, int32_t top, int32_t bottom, const char* title);
// Bad numbers (connection or node 0 or less, stamp below 0) are counted.
void print_item_numbers(const POLYGON_HEADER& header, const char* title);
int32_t bad_id_count();
void reset_record_dumps();
void clear_bad_id_count();
// chains: CHAIN_LIST array; points: L_POSITION or VERTEX_TYPE array.
void print_polygon(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int with_points,
                   const char* title);
void print_box_item(const BOX_INSTANCE& box, const char* title);
void print_text_item(const TEXT_INSTANCE& text);
void print_point_pair(int console, const char* title, int32_t x, int32_t y);
// The "C<connection>,N<node>" label of a figure at its box corner (left,
// top) in the current command output; mark_type 1 node only, 2 connection only.
void write_id_label(int32_t left, int32_t top, int16_t rule_layer, const POLYGON_HEADER& header,
                    int mark_layer, double mark_size, int mark_type);

}  // namespace engine
