// The geometry routines that every part of the database shares: the eight
// orientations and what they do to points, boxes, direction codes and vertex
// records; the vertex encoding of polygons, wires and lines and its
// expansion into point lists; direction codes and the test for collinear
// segments; cleaning point lists; wire outlines; and a few measures.
//
// Coordinates are stored units: y is the negative of what the user sees.
// Orientation code: bits 0-1 quarter turns, each (x, y) -> (y, -x); bit 2
// then negates y.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/cellfile.h"

namespace editor::db {

using formats::cellfile::Component;

struct Pt {
  int32_t x = 0, y = 0;
  bool operator==(const Pt&) const = default;
};

// Drawing limits: every component box lies within +-kDrawingLimit.
constexpr int32_t kDrawingLimit = 250000000;
bool box_within_limits(const int32_t box[4]);

Pt orient_point(Pt p, int orientation);
// The transformed corners, ordered so that x0 <= x1 and y0 <= y1.
void orient_box(const int32_t box[4], int32_t out[4], int orientation);
void orient_box_at(const int32_t box[4], int32_t out[4], Pt offset, int orientation);
// a followed by b, as one orientation; the inverse of o.
int compose_orientation(int a, int b);
int inverse_orientation(int o);
// A direction code 0-7 turned by the orientation (bit 3 kept).
int orient_direction(int code, int orientation);
// Turns the start point and every direction code of a vertex record.
void orient_vertices(Component& c, int orientation);

// Direction of the segment p -> q: 0-7, 8 any other angle, -1 zero length.
int segment_direction(Pt p, Pt q);
// Two segments given by their steps: 1 same direction, -1 opposite, 2 or -2
// nearly parallel (same or opposite sense), 0 otherwise.
int compare_directions(int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2);

// Kinds of point lists: 2 closed polygon (last point = first), 3 wire, 4 line.
// Drops repeated points and points between collinear or nearly parallel
// segments; returns the new count, 0 when a polygon keeps fewer than three
// points.  The flags version ORs the selection and push bits of a dropped
// point into the point kept.
int clean_polygon(int kind, std::vector<Pt>& points);
int clean_points_with_flags(int kind, std::vector<Pt>& points, std::vector<uint8_t>& flags);

// The segment list of a vertex record in an instance frame: code 16 for the
// start point, 0-7 or 8 for a segment ending at the point, 17 the closing end
// of a wire or line, 128 the end of the list.
struct SegEntry {
  uint8_t code = 0;
  uint8_t selected = 0;
  uint8_t segment = 0;  // centre-line segment; outline caps 250, 254, 255
  int32_t x = 0, y = 0;
};
std::vector<SegEntry> expand_vertices(const Component& c, Pt offset = {}, int orientation = 0);

// Points of a vertex record (segments + 1), their codes (8 for the first)
// and their flags (bits 0 and 2; one more entry for the end of a wire or
// line).  Returns the segment count.
int record_to_points(const Component& c, std::vector<Pt>& points, std::vector<int>* codes,
                     std::vector<uint8_t>* flags);
// Fills a POLYGON, WIRE or LINE record (type, layer, half width and end type
// set by the caller) from its points: flags has points.size() + 1 entries
// (the last for the end of a wire or line), codes may be empty (computed).
// A rectangle drawn as a polygon becomes a BOX.  Returns an error message or
// nullptr.
const char* build_vertex_record(Component& c, const std::vector<Pt>& points,
                                const std::vector<int>& codes, const std::vector<uint8_t>& flags);
void vertex_box(Component& c, const std::vector<Pt>& points);

// The outline polygon of a wire (closed: the first point repeated at the
// end), in an instance frame.
std::vector<Pt> wire_outline(const Component& c, Pt offset = {}, int orientation = 0);
// The wire's box from its outline (or its centre line grown by the half
// width where that is the same).
void wire_box(Component& c);

// Every inner point lies within snap_step / 2 + 2 of the line from the first
// point to the last.
bool points_near_line(const std::vector<Pt>& points, int32_t snap_step);
// The offset of length d along (dx, dy) (or along a direction code when
// code >= 0); true when the segment is at least d long.
bool offset_along(Pt& result, int32_t d, int32_t dx, int32_t dy, int code);

// Whether the segment from p to q meets the box (edges included).
bool segment_meets_box(Pt p, Pt q, const int32_t box[4]);

}  // namespace editor::db
