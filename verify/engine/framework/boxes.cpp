/*
 * Compares the edges of two rectangles to tell whether they are apart, nested or overlapping, and
 * works out the part they share.
 */
#include "verify/engine/framework/boxes.h"

#include <algorithm>

#include "verify/engine/framework/cells.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {
int trace = 0;
}

void set_box_relation_trace(int flag) { trace = flag; }

int relate_boxes(const int32_t* a, const int32_t* b, int32_t* result) {
  if (result)
    for (int k = 0; k < 4; ++k) result[k] = kEmptyBox[k];
  // Boxes that meet at an edge go on: x ranges 0..10 and 10..20 share the zero-width strip 10..10.
  if (b[1] < a[0] || a[1] < b[0] || a[2] < b[3] || b[2] < a[3]) {
    if (trace) runtime::print_log("Out of bounds.\n");
    return 0;
  }
  // An A that touches B's edge from inside gets 1, with A itself as the intersection.
  if (b[0] < a[0] && a[1] < b[1] && b[3] < a[3] && a[2] < b[2]) {
    if (result)
      for (int k = 0; k < 4; ++k) result[k] = a[k];
    return 2;
  }
  if (result) {
    result[0] = std::max(a[0], b[0]);
    result[1] = std::min(a[1], b[1]);
    result[2] = std::min(a[2], b[2]);
    result[3] = std::max(a[3], b[3]);
    if (trace)
      runtime::print_log("Partial in bounds\nIntersect box.\nLeft=%d, Right=%d, Top=%d, Bottom=%d\n", result[0],
                         result[1], result[2], result[3]);
  } else if (trace) {
    runtime::print_log("Partial in bounds\n");
  }
  return 1;
}

}  // namespace engine
