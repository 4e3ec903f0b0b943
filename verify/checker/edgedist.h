// Edge distance geometry of the width, notch and spacing checks: how close a
// vertex lies to an edge, and which part of one edge lies within the rule
// distance of another, with the side restriction, strict or inclusive
// comparison and the spacing options.
//
// Edges run from a vertex to its next vertex; the interior of a polygon lies on
// the right of its edges (outer chains run clockwise), so side 1 ("inside")
// is the right-hand side of an edge and side 2 ("outside") the left-hand side;
// side 0 is either.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/records.h"

namespace checker {

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Options of edge_error_part.
struct EdgeOptions {
  bool cross = false;   // crossing edges count
  bool tee = false;     // an edge ending on the other counts (T)
  bool over = false;    // overlapping collinear edges count
  bool end = false;     // collinear edges meeting end to end count
  bool inclusive = false;
  double cap = 360.0;   // degrees; 360: no cap
};

// 1 when p lies within d of the segment a-b on the allowed side.  `where`
// (when given) receives 0 when p projects onto the segment, 1 when it lies
// beyond a's end, 2 beyond b's end.
int point_close_to_line(Point p, Point a, Point b, double d, int side, int* where, bool inclusive);

// 1 when a part of edge b0-b1 lies within d of edge a0-a1 under the options;
// the part is returned as a segment on b, in b's own order.  before_a and
// after_a are the vertices before a0 and after a1 along a's polygon (used
// only when a side is given).
int edge_error_part(Point a0, Point a1, Point b0, Point b1, double d, int side, Point before_a,
                    Point after_a, const EdgeOptions& options, Point* part0, Point* part1);

// 1 when the two polygons belong to the same net (the stamp number when not
// zero, else the node number), -1 otherwise.
int connection_relation(const engine::POLYGON_HEADER& h1, const engine::POLYGON_HEADER& h2);

}  // namespace checker
