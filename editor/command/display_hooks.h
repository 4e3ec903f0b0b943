// What the editing commands ask of the display, through hooks that the
// display fills in when it is linked (empty: the command goes on without a
// picture).  Coordinates are stored units.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "editor/command/args.h"

namespace editor {

struct DisplayHooks {
  // The components inside this box changed: they are drawn again when the
  // command ends.
  std::function<void(const int32_t box[4])> changed_box;
  // Everything must be drawn again (the edited cell changed as a whole).
  std::function<void()> redraw;
  // The selection changed: the marks are drawn again.
  std::function<void()> highlight;
  // The command ended: the window is brought up to date.
  std::function<void()> update;
  // Digitises a figure with the mouse when a command's coordinates are not
  // on the line: kind 0 point, 1 box (two corners, ordered), 2 polygon
  // (closed: the first point repeated), 3 wire, 4 line, 13 displacement (two
  // points; extra 1 horizontal only, 2 vertical only), 15 a point with the
  // NEAR box around it, 5 to 11 the point where a cell, text, array or
  // circle figure (the ADD command's component types) is placed, its
  // outline dragged along; layer is the layer whose colour the rubber band
  // takes.  Returns the number of points, 0
  // when none can be had (the caller then reports as for a batch run).
  std::function<int(int kind, std::vector<Point>& points, int layer, int32_t extra)> digitise;
  // The layer (of a polygon or wire) and the wire half-width a command sets
  // for the figure it is about to read; the next figure read takes them and
  // clears them.
  int figure_layer = 0;
  int32_t figure_half_width = 0;
  // The outline of what a displacement being read moves (MOVE or COPY of
  // the selection), as closed point lists: its rubber band shows it moved
  // along with the pointer.  For a point where a figure is placed (kinds 5
  // to 11), the figure's outline about the point.
  std::vector<std::vector<Point>> moved_outline;
};
extern DisplayHooks display_hooks;

}  // namespace editor
