/*
 * Holds the state shared by the input pass and guards access to its input boxes.
 */
#include "verify/engine/framework/input_pass.h"

#include "verify/runtime/runtime.h"

namespace engine {

InputPassState input_pass;

void reset_input_pass() { input_pass = InputPassState{}; }

// A count of 0 passes even after the release, as there is nothing to read.
int32_t input_boxes(int32_t count, const char* where) {
  if (count > 0 && input_pass.boxes_released)
    runtime::abort_run("Internal error %s, input boxes read after they were given back", where);
  return input_pass.BOX0;
}

}  // namespace engine
