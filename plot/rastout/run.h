// RASTOUT's run: the settings of one run (command line and environment), the
// output choice and the order of the phases.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace rastout {

struct RunState {
  uint64_t start_ms = 0;
  int debug_level = 0;       // QZ_DEBUG
  bool debug = false;        // level non-zero
  bool spawned = false;      // /i
  bool prompt_device = false;  // /d
  int64_t memory_mb = 0;     // /m, 0: automatic
  int resolution = -1;       // /r: -1 none, 0 ask
  bool device = false;       // the output is an opened device
  bool bitmap = false;       // plotter type 11 or 12
  int device_fd = -1;
  int plot_slot = 0;
  int out_slot = 0;
  std::string plot_name;     // as opened
  std::string device_name;   // as given or typed
  std::string output_name;   // the .DOT or .BMP file
  bool wait_at_exit = false;   // wait_before_close registered
  bool close_at_exit = false;  // close_plot_device registered
};
extern RunState run;
void reset_run();

// Closes the device when one is open (an exit routine).
void close_plot_device();

}  // namespace rastout
