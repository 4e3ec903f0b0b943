// The node selection of the rule language (the class operation NODE_SELECT)
// and the search for the node or connection under a point, which it uses.
// A layer is split into the polygons of the selected node, connection or
// named nodes and the rest.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

// The node (want_node 1) or connection (0) of the first polygon or box on
// the rule layer that contains the point (internal units, edges included)
// below the cell, in the cell's numbering; -1 when there is none.
int32_t node_at_point(int32_t cell, int32_t x, int32_t y, int layer, int want_node);

// The classifier of NODE_SELECT: the selected polygons go to the first
// output, the others to the second; an output layer 0 receives nothing.
void donode(const formats::rulefile::Action& action, int32_t polygons_1, int32_t chains_1, int32_t vertices_1,
            int32_t layer_1, int32_t polygons_2, int32_t chains_2, int32_t vertices_2, int32_t layer_2);
// Releases the selection caches of the cell; called at the end of each cell.
void free_node_selection();

}  // namespace engine
