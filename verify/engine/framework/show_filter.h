// The show filter of the pass dumps and the panel display: which rule
// layers, node numbers and boxes a printed figure must match.  Filled from
// SHOWLAYERS=, SHOWBOX= and SHOWNODES=; an empty list lets everything pass.
#pragma once

#include <cstdint>

namespace engine {

struct show_filter {
  int16_t layer_count = 0;
  int16_t layers[10] = {};
  int16_t box_count = 0;
  int32_t boxes[5][4] = {};  // left, right, top, bottom in internal units
  int16_t node_count = 0;
  int32_t nodes[10] = {};
};

// 1 when a figure passes (filter null: always).  A layer or node number of 0
// or less is not tested; box (left, right, top, bottom) and point may be null.
int passes_show_filter(const show_filter* filter, int layer, int32_t node, const int32_t* box,
                       const int32_t* point);
// "Only layers:" with the layer names, "In boxes:" with the boxes.
void print_show_filter(const show_filter& filter);

}  // namespace engine
