// Length and width of a device from its ID polygon and two terminal items.
// The corner method (a four-cornered polygon with the terminals on two
// opposite sides) gives W as the mean length of those sides; the boundary
// method gives 2W as the length of the polygon's boundary that runs along
// the terminals.  Either way L = area / W.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/geometry/records.h"

namespace engine {

struct LENWIDTH_RESULT {
  double length = 0;  // database units
  double width = 0;
  uint8_t flag = 0;   // 1 when the boundary method gave a nonzero width
};

// strict: a polygon that is not one four-cornered chain stops the run;
// corner_only: the corner method's result, even zero, with no fallback.
// A tolerance of 0 counts as 1.
LENWIDTH_RESULT lenwidth(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                         int32_t connection_1, int32_t connection_2, int32_t tolerance, int strict, int corner_only);
// A device whose ID figure the engine holds as several polygons of one
// connection (pieces that touch at a corner or along a side): the boundary
// method over all their chains, L = their summed area / W.  One polygon is
// measured as by lenwidth.
LENWIDTH_RESULT lenwidth_of_polygons(int32_t id_layer, const std::vector<POLYGON_LIST>& polygons, int32_t layer_1,
                                     int32_t layer_2, int32_t connection_1, int32_t connection_2, int32_t tolerance);
LENWIDTH_RESULT lenw0(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                      int32_t connection_1, int32_t connection_2, int32_t tolerance, int strict, int corner_only);
LENWIDTH_RESULT lenwx(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                      int32_t connection_1, int32_t connection_2, int32_t tolerance, int strict, int corner_only);

// Summed overlap of one closed ID chain with the chains of `count` polygons
// of the terminal layer from `first` whose boxes meet the ID box.
double boundary_overlap(const L_POSITION* chain, int32_t points, const int32_t id_box[4], int32_t layer,
                        int32_t first, int32_t count, int32_t tolerance);
// 1 when the side (x1, y1)-(x2, y2) lies along the closed chain.
int side_on_chain(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t points, const L_POSITION* chain,
                  int32_t tolerance);

}  // namespace engine
