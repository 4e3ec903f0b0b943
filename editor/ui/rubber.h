// Rubber bands: the figure being digitised, drawn straight onto the
// window's picture with an exclusive-or pen so that drawing it again takes
// it away.  Each kind remembers what it drew and, when the pointer moves,
// redraws only the lines that changed.  The raster underneath is never
// touched: an update of the window from the raster draws the remembered
// lines again over what it repainted.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/command/args.h"

namespace editor::ui {

// One line in window dots, from its start to its end (the end dot is not
// drawn, as with a pen's line).
struct SketchLine {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool hidden = false;
  bool operator==(const SketchLine&) const = default;
};

// A circle in window dots, kept as the square it lies in: its centre is
// the square's middle, its radius half the side.
struct SketchCircle {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool hidden = false;
  bool operator==(const SketchCircle&) const = default;
};

enum SketchKind { kSketchBox, kSketchFigure, kSketchCrosshair, kSketchSpacer, kSketchMoved, kSketchMarker, kSketchKinds };

struct RubberState {
  std::vector<SketchLine> shown[kSketchKinds];
  std::vector<SketchCircle> circles[kSketchKinds];
  int colour[kSketchKinds] = {};
};
extern RubberState rubber;

void reset_rubber();
// The layer's sketch colour (white without a layer).
int sketch_colour(int layer);
// Draws the lines of the new list that differ from the remembered ones and
// erases the remembered ones that differ; with erase_old false the new list
// is only drawn.  The new list is remembered.
void sketch_vector_table(SketchKind kind, const std::vector<SketchLine>& lines, bool erase_old, int colour);
// The same for a kind that shows circles beside its lines: each circle is
// drawn dot by dot on the window (each dot of it once, so that drawing it
// again takes it away), and only the circles that differ from the
// remembered ones at the same place are drawn and erased.  A circle whose
// square reaches past the window system's coordinates (+-32765) is not
// drawn.
void sketch_circles(SketchKind kind, const std::vector<SketchLine>& lines, const std::vector<SketchCircle>& circles,
                    bool erase_old, int colour);
// The dots of a circle, each once, in no particular order.
std::vector<std::pair<int, int>> circle_dots(const SketchCircle& c);
// A box being digitised between two database points: four sides, and four
// more one dot inside for cursor types above 2 when the box is more than
// two dots each way.
void sketch_box(Point a, Point b, int layer);
// The figure's segments through the database points.
void sketch_polyline(const std::vector<Point>& points, int layer);
// A wire being digitised through the database points (the last one is the
// pointer's): the two sides of each segment and the vertex shape at each
// vertex when the half-width is more than about a dot, else the centre line.
// Under a 45 or 90 degree snap angle the vertex shape is an octagon (a
// square for 90) and the sides touch its faces; otherwise it is a circle and
// the sides are offset square to the segment.
void sketch_wire(const std::vector<Point>& points, int layer, int32_t half_width);
// The spacer around the pointer while a figure on a layer is digitised with
// SPACER on: a circle at the spacing plus the wire half-width from the
// point and, for styles 2 to 4, a square, a square with ticks on the axes or
// a cross with ticks.  Shown only when the spacing is at least three dots
// and the shape no larger than the window can sensibly take.
void sketch_spacer(Point p, int layer, int32_t half_width);
// An outline (closed database point lists) moved by (dx, dy): what a MOVE
// or COPY being digitised drags along.
void sketch_moved_outline(const std::vector<std::vector<Point>>& outline, int64_t dx, int64_t dy, int layer);
// The point marker: while a point is digitised with the cursor snapping,
// the pointer is hidden and this mark, in the shape of the CURSOR type,
// shows where the point falls on the snap grid.
void sketch_marker(Point p);
// The shape of CURSOR type 1 to 5 as lines about its hot spot (0, 0), in
// dots: what the marker draws.
std::vector<SketchLine> cursor_shape(int type);
// Whole-window lines through a database point: kind 1 horizontal only, 2
// vertical only, 3 both.
void sketch_crosshair(Point p, int kind);
// Takes one kind's remembered lines off the window.
void erase_sketch(SketchKind kind);
void erase_all_sketches();
// After the window was repainted from the raster over this rectangle: the
// remembered lines are drawn again there.
void redraw_sketches(int x, int y, int w, int h);

}  // namespace editor::ui
