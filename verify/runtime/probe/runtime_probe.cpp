// A small program on the runtime library for the tests that need a real
// process: its fatal stop, its exit code and what it leaves behind.
//   runtime_probe stop            abort_run; the close-up returns 3
//   runtime_probe finish          finish_run; the close-up returns 0
//   runtime_probe double          the close-up itself stops the run
//   runtime_probe args ...        prints the rebuilt command text
#include <cstring>
#include <string>

#include "platform/program.h"
#include "verify/runtime/runtime.h"

namespace {

int g_mode_double = 0;

int close_up() {
  runtime::console_write("close-up\n");
  runtime::close_all_text_writes();
  if (g_mode_double) runtime::abort_run("Trouble in the close-up");
  return runtime::run.run_finished ? 0 : 3;
}

int probe_main(int argc, char** argv) {
  runtime::set_close_up_hook(close_up);
  runtime::set_command_arguments(argc, argv);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stop") runtime::abort_run("Stopped at %s.", "probe--1");
  if (mode == "finish") runtime::finish_run("Done.");
  if (mode == "double") {
    g_mode_double = 1;
    runtime::abort_run("First trouble");
  }
  if (mode == "args") {
    char text[runtime::kCommandTextMax + 1];
    runtime::get_command_line_text(text);
    runtime::console_printf("[%s]\n", text);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(probe_main, argc, argv); }
