/*
 * Decides whether a figure is printed, and prints the filter's layer and box lists. A figure must
 * pass the layer, node and box tests in turn, but within one list a single match is enough.
 */
#include "verify/engine/framework/show_filter.h"

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/runtime/runtime.h"

namespace engine {

int passes_show_filter(const show_filter* f, int layer, int32_t node, const int32_t* box, const int32_t* point) {
  if (!f) return 1;
  if (f->layer_count > 0 && layer > 0) {
    bool found = false;
    // The second bound keeps the loop inside the array when the count exceeds its size.
    for (int i = 0; i < f->layer_count && i < 10; ++i) found = found || f->layers[i] == layer;
    if (!found) return 0;
  }
  if (f->node_count > 0 && node > 0) {
    bool found = false;
    for (int i = 0; i < f->node_count && i < 10; ++i) found = found || f->nodes[i] == node;
    if (!found) return 0;
  }
  // A figure given with neither box nor point cannot be placed, so the box list does not reject
  // it.
  if (f->box_count <= 0 || (!box && !point)) return 1;
  for (int i = 0; i < f->box_count && i < 5; ++i) {
    const int32_t* b = f->boxes[i];
    if (box && relate_boxes(box, b, nullptr) != 0) return 1;
    // The point is used only without a box. Edges count as inside: with limits 0, 5, 5, 0 the
    // point (5, 5) passes and (6, 5) does not.
    if (!box && point[0] >= b[0] && point[0] <= b[1] && point[1] <= b[2] && point[1] >= b[3]) return 1;
  }
  return 0;
}

void print_show_filter(const show_filter& f) {
  if (f.layer_count > 0) {
    runtime::print_log("Only layers:");
    for (int i = 0; i < f.layer_count && i < 10; ++i) runtime::print_log(" %s", format_layer_name(f.layers[i]));
    runtime::print_log("\n");
  }
  if (f.box_count > 0) {
    runtime::print_log("In boxes:\n");
    for (int i = 0; i < f.box_count && i < 5; ++i)
      print_box(f.boxes[i][0], f.boxes[i][1], f.boxes[i][2], f.boxes[i][3], "");
    runtime::print_log("\n");
  }
}

}  // namespace engine
