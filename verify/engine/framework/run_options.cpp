#include "verify/engine/framework/run_options.h"

#include "verify/engine/framework/run_driver.h"

namespace engine {

RUN_OPTIONS run_options;

void set_run_defaults(RUN_OPTIONS& options) {
  options = RUN_OPTIONS{};
  options.max_iterations = 100;
}

int detail_timing_on() {
  return run_options.detail_timers && run_options.detail_pass == driver.current_pass &&
         driver.current_pass > 0;
}

void reset_run_options() { set_run_defaults(run_options); }

}  // namespace engine
