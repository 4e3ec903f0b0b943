/*
 * Holds the run's options and their defaults. driver.program_kind must be set before
 * set_run_defaults, which reads it, and which clears run_wide whichever record it is given.
 */
#include "verify/engine/framework/run_options.h"

#include <cstring>

#include "verify/engine/framework/run_driver.h"

namespace engine {

RUN_OPTIONS run_options;
RunWide run_wide;

void set_run_defaults(RUN_OPTIONS& options) {
  options = RUN_OPTIONS{};
  run_wide = RunWide{};
  options.extractor_run = driver.program_kind == 1 ? 1 : 0;
  if (driver.program_kind == 0) std::strcpy(options.macro_prefix, "DRC");
  for (double& b : options.pass_border) b = -1.0;
}

int detail_timing_on() {
  return run_options.detail_timers && run_options.detail_pass == driver.current_pass &&
         driver.current_pass > 0;
}

void reset_run_options() {
  set_run_defaults(run_options);
}

}  // namespace engine
