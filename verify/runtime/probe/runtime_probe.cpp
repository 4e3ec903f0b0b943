// A small program on the runtime library for the tests that need a real
// process: its fatal stop, its exit code and what it leaves behind.
//   runtime_probe stop            abort_run; the close-up returns 3
//   runtime_probe finish          finish_run; the close-up returns 0
//   runtime_probe double          the close-up itself stops the run
//   runtime_probe args ...        prints the rebuilt command text
//   runtime_probe scratch-stop    pages go to a scratch file, then a fatal stop
//   runtime_probe scratch-int     pages go to a scratch file, then ^C
#include <csignal>
#include <cstring>
#include <string>

#include "platform/program.h"
#include "verify/runtime/runtime.h"

namespace {

int g_mode_double = 0;

int close_up() {
  runtime::console_write("close-up\n");
  runtime::close_all_text_writes();
  runtime::close_virtual_arrays();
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
  if (mode == "scratch-stop" || mode == "scratch-int") {
    runtime::init_heap(50, 0, 8, 1000, 8.0, 1);
    runtime::init_virtual_arrays("", "", 10, 4, 4, 0, 64.0);
    int32_t a = runtime::create_virtual_array("PAGES", 32760);
    std::string item(32760, 'p');
    for (int k = 0; k < 20; ++k) runtime::add_item(a, item.data(), "probe--2");
    runtime::console_printf("scratch %s\n", runtime::get_scratch_file_path(1));
    runtime::console_flush();
    if (mode == "scratch-int") std::raise(SIGINT);
    runtime::abort_run("Stopped with scratch pages.");
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(probe_main, argc, argv); }
