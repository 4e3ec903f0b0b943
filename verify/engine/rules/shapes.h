// Shape selections that sort the polygons of one layer into a "yes" and a
// "no" layer (RECTANGLES, BOUNDS, ASPECT_RATIO, IS_BOX by the box of each
// polygon, IS_CIRCLE by how well it approximates a circle,
// HOLE_AREA_FRACTION by the share of its outline taken by holes), the grid
// selection of OFFGRID, SMOOTH, and newpoly, which installs polygon arrays
// as a layer's polygon form.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "formats/rulefile.h"
#include "verify/engine/geometry/records.h"

namespace engine {

void dorect(const formats::rulefile::Action& action);    // RECTANGLES, BOUNDS, ASPECT_RATIO, IS_BOX
void docircle(const formats::rulefile::Action& action);  // IS_CIRCLE
void dohole(const formats::rulefile::Action& action);    // HOLE_AREA_FRACTION
void dosmooth(formats::rulefile::Action action);         // SMOOTH

// One range of a box selection: width and height limits (database units,
// or for ASPECT_RATIO the ratio interval in least / greatest).
struct RectRange {
  double least_width, greatest_width, least_height, greatest_height;
};
struct RatioRange {
  double least, greatest;
};

// The selections.  operation > 0 defers polygons cut by the panel window
// (in a cell of more than one panel) to the repass.  Each set is three
// arrays: polygons, chains, vertices (0 for an absent layer).
struct PolygonSet {
  int32_t polygons = 0, chains = 0, vertices = 0;
};
// Leaves a figure that the panel window cuts to the repass of the pass:
// the operation runs again there on the layer's figures of the connection.
void defer_to_repass(int32_t operation, int32_t layer, int32_t connection);
// Marks a layer for the repass of the pass: the repass reads its figures.
void mark_repass_layer(int32_t layer);
// A listener of what is left to the repass while it is set: kind 0 a
// defer_to_repass(operation, layer, connection), kind 1 a
// mark_repass_layer(layer).  The panel loop keeps what a panel leaves this
// way, to leave it again for a panel whose contents repeat it.
using RepassRecorder = void (*)(int kind, int32_t operation, int32_t layer, int32_t connection);
void set_repass_recorder(RepassRecorder recorder);
// Whether the operation judges a figure of the connection here: always in a
// pass, in a repass only a figure the operation left to it when what it
// makes are errors (`outputs`, its result layers; none for error lines).  The
// repass reads the figures of every connection left by any operation, and an
// error judged already in a panel would be written and counted twice; a
// result that later actions of the repass may read is made for every figure.
// Given the box of the figure (left, right, top, bottom) for an operation
// that left only the figures the panel window cut, a figure inside the
// window of a panel of the pass was judged there, though another figure of
// its connection went to the repass.
bool judged_here(int32_t operation, int32_t connection, std::initializer_list<int32_t> outputs = {},
                 const int64_t* figure_box = nullptr);
void check_re(int32_t layer, int32_t opcode, int32_t operation, int32_t range_count, const RectRange* ranges,
              const RatioRange* ratios, int32_t yes_layer, int32_t no_layer, PolygonSet yes, PolygonSet no);
void check_ci(int32_t layer, int32_t operation, double least_radius, double greatest_radius, int32_t least_count,
              int32_t greatest_count, int fit_mode, double eps, int32_t yes_layer, int32_t no_layer, PolygonSet yes,
              PolygonSet no);
void check_ho(int32_t layer, int32_t operation, double least_fraction, double greatest_fraction, int32_t yes_layer,
              int32_t no_layer, PolygonSet yes, PolygonSet no);
// Polygons with a vertex off the grid (internal units) into the arrays.
void check_gr(int32_t layer, int32_t operation, int32_t output_layer, int32_t grid, int32_t polygons,
              int32_t chains, int32_t vertices);
// 1 when (x, y) lies on the grid within the tolerance.
int on_grid(int32_t x, int32_t y, int32_t grid, int32_t tolerance);

// Smoothing of one polygon into the output arrays, with the buffer taken for
// the largest chain.
void set_smoothing_buffer(int32_t largest_vertex_count);
void free_smoothing_buffer();
void smoothp(const POLYGON_LIST& polygon, int32_t source_chains, int32_t source_vertices, int32_t output_layer,
             int32_t polygons, int32_t chains, int32_t vertices, int32_t size, int kind, const char* where);

// Installs P, C, V (taken over and released) as the layer's polygon form
// with the vertex state; an empty P leaves the layer empty.
void newpoly(int32_t layer, int32_t polygons, int32_t chains, int32_t vertices, int32_t vertex_state,
             const char* where);

void reset_shapes();

}  // namespace engine
