#include "verify/engine/geometry/figure_sets.h"

#include "verify/engine/framework/input_pass.h"
#include "verify/runtime/runtime.h"

namespace engine {

FIGURE_ARRAYS figure_set(int set) {
  const InputPassState& s = input_pass;
  if (set == 0) return FIGURE_ARRAYS{s.POLY0, s.CHAIN0, s.POS0, s.BOX0, s.TEXT0};
  return FIGURE_ARRAYS{s.POLY1, s.CHAIN1, s.POS1, s.BOX1, s.TEXT1};
}

void set_figure_set(int set, const FIGURE_ARRAYS& a) {
  InputPassState& s = input_pass;
  if (set == 0) {
    s.POLY0 = a.polygons, s.CHAIN0 = a.chains, s.POS0 = a.positions, s.BOX0 = a.boxes, s.TEXT0 = a.texts;
  } else {
    s.POLY1 = a.polygons, s.CHAIN1 = a.chains, s.POS1 = a.positions, s.BOX1 = a.boxes, s.TEXT1 = a.texts;
  }
}

int32_t cell_count() { return input_pass.CELLS ? runtime::number_of_items_or_zero(input_pass.CELLS) : 0; }

}  // namespace engine
