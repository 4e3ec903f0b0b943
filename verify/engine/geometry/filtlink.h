// Linking fracture lines into polygons: the boundary events of each slice top
// become vertices and horizontal edges, every output region gets a slice
// polygon number, numbers that meet below are recorded as pairs, finished
// boundary lines are written with their two super vertices, and afterwards
// every number is replaced by the representative of its class.  Also the two
// border lines that the complementing operations sweep against.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/slice.h"

namespace engine {

// Links two events of one slice top.
void link_event_pair(SliceLine* p, SliceLine* q);
// Slice polygon number of the nearest live left boundary left of p.
int32_t first_active_polygon(SliceLine* p);

// The two border lines around the current panel box and every end of the A
// and B lines, grown by the larger of 5 x the smoothing tolerance and the
// pass border (at least 1).
void bordrlin(FRACTURE_LINE* left, FRACTURE_LINE* right, int32_t a_lines, int32_t b_lines);

// Resolves the pairs of one scan (from the pair array, or the buffer) into
// classes over first..last; the representative of a class is its smallest
// number.
void equi(int32_t pair_array, const POLY_PAIRS* pair_buffer, int32_t pair_count, int32_t first,
          int32_t last);
int32_t polygon_representative(int32_t n);
void free_polygon_links();

// Replace polygon (and connect) numbers by their representatives.
void repl_pno(int32_t lines);
void renumber_super_vertices(int32_t vertices);
// 1 when the lines of the buffer belong to more than one class.
int renumber_line_buffer(FRACTURE_LINE* buffer, int32_t count);

void reset_filtlink();

}  // namespace engine
