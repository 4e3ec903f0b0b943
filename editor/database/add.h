// ADD: one new component in the cell being edited — a box, polygon, wire,
// line, text, cell placement or array, or a circle, arc, ring or sector
// turned into a polygon (an arc into a wire).
#pragma once

#include <cstdint>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

// Circle kinds of ADD.
enum CircleKind : int { kCircle = 8, kArc = 9, kRing = 10, kSector = 11 };

struct CircleSpec {
  int kind = kCircle;
  int sides = 0;         // of a full circle (RING: the outer circle)
  int inner_sides = 0;   // RING
  int arc_sides = 0;     // ARC, SECTOR: sides of the arc
  int32_t radius = 0;    // RING: the outer radius
  int32_t inner = 0;     // RING: the inner radius
  double initial = 0;    // ARC, SECTOR: degrees, normalised
  double span = 0;
  int32_t grid = 1;      // the circle grid
};
// The points of a circle kind around the origin (stored units; closed for
// the polygon kinds).  Returns an error message or nullptr.
const char* polygonise_circle(const CircleSpec& s, std::vector<Pt>& out);
// Brings the angles into range; returns an error message or nullptr.
const char* normalise_angles(double& initial, double& final_angle, double& span);
// Three consecutive collinear points: "Radius too small -- change N_SIDES ?".
const char* check_side_lengths(const std::vector<Pt>& points);
// The point of a box that a text justification names.
Pt box_justify_point(int justification, const int32_t box[4]);

void exec_add_cmd();

}  // namespace editor::db
