// Vertex trees: quad trees of vertex points built per panel, one per large
// polygon (polygon trees) and one per layer (layer tree), through which the
// distance checks find the vertices near an edge.  Also the last step of every
// error segment: completed into an error line, cut to the panel window,
// measured against the minimum error length and stored.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/checker/edgedist.h"
#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/engine/geometry/records.h"

namespace checker {

// Four slots, left-top, right-top, left-bottom, right-bottom: 0 empty, a
// positive node index, or the complement of the vertex index heading a leaf.
struct TreeNode {
  int32_t slot[4];
};
static_assert(sizeof(TreeNode) == 16);

constexpr int kLayerTreeLink = 0;
constexpr int kPolygonTreeLink = 1;
constexpr int32_t kSmallPolygon = 10;  // polygons of at most this many vertices get no tree

int prepare_polygon_trees(CheckLayer& layer);
int prepare_layer_tree(CheckLayer& layer);

// Enters vertices[0 .. n) (vertex numbers first .. first + n - 1) into a new
// tree; returns the number of nodes beyond the root.
int32_t make_tree(std::vector<engine::VERTEX_TYPE>& vertices, int32_t first, int link,
                  std::vector<TreeNode>& nodes, int32_t* entered, const char* where);

// Appends to `found` the vertex heading each leaf whose box may lie within d of
// the edge p-q; returns the number found.
int32_t find_near_vertices(const std::vector<TreeNode>& nodes, std::vector<int32_t>& found, double d,
                           Point p, Point q);

int clip(ERROR_LINE line1, ERROR_LINE line2, int32_t array, int32_t minimum_length, int* counted);
int clip_line_to_window(ERROR_LINE& line);
int line_long_enough(const ERROR_LINE& line, int32_t minimum_length);
int polyline_long_enough(int32_t minimum_length, int32_t count, const int32_t* xy);

// The depth limit of the current tree box.
int tree_depth_limit();

}  // namespace checker
