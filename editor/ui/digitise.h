// Interactive digitising: figures taken point by point from mouse messages
// of the graphics window, each position snapped to the snap grid (or the
// resolution grid when the cursor does not snap) and each new segment
// turned by the snap angle.  Only messages already queued are read: with no
// user at a graphics window nothing arrives and the caller reports as for a
// batch run.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/command/args.h"
#include "editor/ui/input.h"

namespace editor::ui {

int iget(int kind, std::vector<Point>& points, int layer, int32_t extra);
// The database point shown at a dot, on the grid that digitising uses.
Point point_at_dot(int x, int y);
// The new vertex from the previous one under the snap angle.
Point apply_segment_rule(Point prev, Point pos);
// Intersection of line A (through a, direction code da) and line B (through
// b, direction db): 1 found, 2 the same line (a), 0 none.
int intersect_lines(Point& out, Point a, int da, Point b, int db);

}  // namespace editor::ui
