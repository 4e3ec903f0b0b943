// Figures too long for one component record, cut into pieces that cover
// exactly the same area: a polygon along diagonals between its own vertices
// (no new points, so nothing is rounded), a wire at its own vertices.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/common/cellwriter.h"

namespace convert {

// A closed outline (ring[0] == ring.back()) of more than max_sides sides cut
// into closed outlines of at most max_sides sides each, along diagonals that
// run inside the polygon, touch its outline only at their two ends and meet
// the sides there at clear corners (none that the editor would straighten).
// The outline may hold holes joined to it by cut lines.  A rectilinear
// outline that cannot be cut so comes back as rectangles of the same area.
// An outline within the limit comes back as it is; one that cannot be cut
// at all gives an empty list.
std::vector<std::vector<Point>> split_polygon(const std::vector<Point>& ring, int max_sides);

// The centre line of a wire of more than max_segments segments cut into
// wires of at most max_segments segments whose union is the wire's area.
// Flush ends (and lines, half_width 0): each piece but the first starts one
// segment back, so the piece before ends flush inside a segment that the
// next covers whole with the bend after it.  Extended ends: pieces meet at a
// square bend, where both extended ends fill exactly the corner square of
// the bend; without such bends, a wire whose end segments are axis-parallel
// has its ends drawn out by the half width and is cut as a flush one, and
// flush comes back true.  An empty list when no such cut exists.
std::vector<std::vector<Point>> split_wire(const std::vector<Point>& line, int32_t half_width, bool& flush,
                                           int max_segments);

}  // namespace convert
