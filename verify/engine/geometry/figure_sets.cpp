/*
 * Reads and stores back the five array handles of a figure set: set 0 lives in the input pass
 * state, any other number means the run driver's set.
 */
#include "verify/engine/geometry/figure_sets.h"

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/runtime/runtime.h"

namespace engine {

// Returns a copy of the handles, so a changed handle reaches the shared state only through
// set_figure_set.
FIGURE_ARRAYS figure_set(int set) {
  const InputPassState& s = input_pass;
  if (set == 0) return FIGURE_ARRAYS{s.POLY0, s.CHAIN0, s.POS0, input_boxes(1, "figure_set--1"), s.TEXT0};
  const RunDriverState& d = driver;
  return FIGURE_ARRAYS{d.POLY1, d.CHAIN1, d.POS1, d.BOX1, d.TEXT1};
}

void set_figure_set(int set, const FIGURE_ARRAYS& a) {
  InputPassState& s = input_pass;
  if (set == 0) {
    s.POLY0 = a.polygons, s.CHAIN0 = a.chains, s.POS0 = a.positions, s.BOX0 = a.boxes, s.TEXT0 = a.texts;
  } else {
    RunDriverState& d = driver;
    d.POLY1 = a.polygons, d.CHAIN1 = a.chains, d.POS1 = a.positions, d.BOX1 = a.boxes, d.TEXT1 = a.texts;
  }
}

// A zero CELLS handle counts as an empty table, without asking the runtime.
int32_t cell_count() { return input_pass.CELLS ? runtime::number_of_items_or_zero(input_pass.CELLS) : 0; }

}  // namespace engine
