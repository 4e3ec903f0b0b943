// Preparing and writing figures for the editor: a result polygon reaches the
// editor with at most 200 points, one chain and no holes.  Holes are opened
// by cuts through them, large polygons are split, polygons that straddle the
// panel window are clipped to it, and every figure is written through
// output_figure, which closes the ring, snaps the points to the output grid,
// removes needless points, counts the figure and marks acute angles.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/figure_sets.h"

namespace engine {

// One figure of type 2 (polygon), 4 (line, written as a wire) or 5 (an open
// line, whose ends stay two ends where they meet) on an editor layer, tagged
// with the operation number and counted under counting_key (a rule layer; 0
// counts nothing).  points x, y pairs: a polygon gives its
// corners (the closing point is implied; at most 200), a line every point
// (at most 201, so at most 200 legs).
void output_figure(int type, int16_t editor_layer, int16_t tag, int16_t counting_key, int32_t points,
                   const int32_t* xy, const char* where);

// One polygon of a layer (its layer is the instance's) through the
// preparation path.
void output_polygon_instance(const POLYGON_INSTANCE& instance, int32_t chains, int32_t positions,
                             const char* where);
// A layer's polygon-list form through the preparation path.
void prepare_and_output(const formats::rulefile::LayerId& layer, int16_t layer_index, int16_t operation,
                        const char* where);
// One instance, or every item of a polygon list or instance array: exactly
// one of vertices (VERTEX_TYPE) and positions (L_POSITION) holds the points.
void prepout(const POLYGON_INSTANCE& instance, int32_t chains, int32_t vertices, int32_t positions,
             const char* where);
void prepout_polygon_list(int32_t polygons, int32_t chains, int32_t vertices, int32_t positions,
                          const char* where);

// Splits a polygon into the part inside the window (second == nullptr), or
// into two halves by a cut: direction 0 chooses (across the longer side of
// the window, at its middle on the cut grid), 1 cuts at x = coordinate, 2 at
// y = coordinate.  The new sets are made here; the caller releases them.
void splitpol(int16_t layer, const POLYGON_INSTANCE& instance, int32_t chains, int32_t vertices,
              int32_t positions, FIGURE_ARRAYS* first, FIGURE_ARRAYS* second, int32_t left, int32_t right,
              int32_t top, int32_t bottom, int direction, int32_t coordinate, const char* where);
// Pulls boxes and points that reach (by at most two ticks) beyond the window
// back onto it.
void clamp_item_boxes(const FIGURE_ARRAYS& set, int32_t left, int32_t right, int32_t top, int32_t bottom);
// One polygon clipped to a box into a new set "CLIP_" (with a box array or
// without one).
void clip_polygon_keep_boxes(POLYGON_INSTANCE instance, int32_t chains, int32_t positions, FIGURE_ARRAYS* out,
                             int32_t left, int32_t right, int32_t top, int32_t bottom, const char* where);
void clip_polygon_no_boxes(POLYGON_INSTANCE instance, int32_t chains, int32_t positions, FIGURE_ARRAYS* out,
                           int32_t left, int32_t right, int32_t top, int32_t bottom, const char* where);
// Writes one prepared instance (at most 200 points, one chain; or a text).
void outpoly(const formats::rulefile::LayerId& layer, const POLYGON_INSTANCE& instance, int32_t chains,
             int32_t vertices, int32_t positions, int16_t operation, const char* where);

// The window a panel's results are cut to: the panel window, widened at the
// cell's outer edges so that results reaching beyond the cell (a bloat) are
// kept whole (the panel driver's output clip window when it has one).
const int32_t* output_window();

// Whether the current panel owns a point (a text's position): the panel
// window holds it, its left and bottom edges excluded unless they are the
// current cell's own.  Of panels that share a seam exactly one owns a point
// on it, so a text is written once.
bool panel_owns_point(int32_t x, int32_t y);

// Snaps n + 1 points to the grid and removes repeated and collinear points;
// returns the new leg count (0: the figure vanished).  type 2 polygon, 3 line.
int32_t red(int32_t snap, int type, int32_t n, int32_t* xy);
// One coordinate on the grid snap (> 0): the nearest multiple, halves away
// from zero.
int32_t snap_value(int32_t v, int32_t snap);

// The editor layer on which acute angles of written polygons are marked
// (negative: no acute check; 0: logged and counted but not marked).
void set_acute_mark_layer(int16_t layer);
int32_t acute_angle_count();
// Figures written through output_figure and the text writer.
int64_t output_figure_count();
// Adds figures written for the editor elsewhere (a repeated panel's).
void add_output_figure_count(int64_t figures);
// The output snap grid and the tick size (internal units; until set, or when
// 0, one database unit).
void set_output_grid(int32_t snap_grid, int32_t tick_size);
// The grid output_figure snaps the points of figures to.
int32_t output_snap_grid();

// Back to the state of a run's start (tests), and after a failed panel: the
// clip nesting and the prepared layer are forgotten.
void reset_prepout();
void save_prepout_panel_start();
void recover_prepout_after_panel_failure();

}  // namespace engine
