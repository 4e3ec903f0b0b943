// The options record of the engine programs, RUN_OPTIONS, filled from the
// command line.  One instance per run.  The geometry core reads a few of its
// fields (the filter's round limit, the detail timing switches, the log file
// name for advice texts); the command-line reader fills the rest.
#pragma once

#include <cstdint>

namespace engine {

struct RUN_OPTIONS {
  char log_file[258] = {};        // run log: the output command file with the log extension
  uint8_t detail_timers = 0;      // DETAILTIMERS-
  uint8_t stack_timers = 0;       // STACKTIMERS-
  int16_t detail_pass = 0;        // DETAILPASS=
  uint8_t multi_repass = 0;       // MULTIREPASS
  int32_t max_iterations = 100;   // MAXITERATIONS=: rounds of the fracture-line filter
  // Editor numbers of the components a polygon came from are kept in the
  // editor-number array when this is set.
  uint8_t keep_editor_numbers = 0;
  // Debug override of the smoothing height, in user units (0 = none).
  double smooth_height_override = 0.0;
};

extern RUN_OPTIONS run_options;

// Clears the record and sets the defaults.
void set_run_defaults(RUN_OPTIONS& options);

// 1 while detail timing is asked for the pass under work.
int detail_timing_on();

void reset_run_options();

}  // namespace engine
