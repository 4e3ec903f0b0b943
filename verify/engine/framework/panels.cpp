/*
 * Decides what a shortage does to the run and holds the one panel state shared by the engine.
 * abort_panel ends the run when no panel is under way or a repass is running; otherwise it throws
 * PanelFailure for the panel driver to catch. The code that sets in_panel must therefore have a
 * catch in place first.
 */
#include "verify/engine/framework/panels.h"

#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

PanelState panel;

void abort_panel(int code, const char* text) {
  // Copied before the stack unwinds, so the text outlives the caller's buffer; null is stored as
  // an empty string.
  panel.failure_text = text ? text : "";
  if (!panel.in_panel) {
    runtime::print_log_and_console("Not enough memory to run.\n");
    runtime::abort_run("Early failure %d, %s", code, panel.failure_text.c_str());
  }
  // The throw skips any stop calls still ahead in the interrupted work, so running timers are
  // ended here.
  runtime::stop_all_timers();
  if (driver.repass_number > 0) {
    int log = runtime::run.log_stream;
    runtime::print_log_and_console("Failure %d, %s\n", code, panel.failure_text.c_str());
    runtime::print_wrapped_text(
        1, log, "%s",
        "     The program experienced a panel failure while dealing with inter-panel results.  "
        "The program cannot recover; the run must be restarted.");
    runtime::print_wrapped_text(1, log, "%s",
                                "     To avoid getting the same failure again, try one or more of "
                                "the following:");
    runtime::print_wrapped_text(
        1, log,
        "     --**FIRST, check to see if the free memory given near the top of your log file, %s, "
        "is as much as you would expect given the memory in your machine.  If not, end the other "
        "programs that hold much memory and run again.",
        run_options.log_file);
    if (!run_options.multi_repass)
      runtime::print_wrapped_text(1, log, "%s", "     --Use the command line parameter MULTI_REPASS");
    runtime::print_wrapped_text(
        1, log, "%s",
        "     --Use the command line parameter HOG\t=\t<value\tin\tMeg> to increase the available "
        "memory.");
    runtime::print_wrapped_text(
        1, log, "%s",
        "     --Use the command line parameter MAIN_MEMORY=<x>, where <x> is something over .5, to "
        "allocate more memory for computation and less memory for avoiding disk swaps.  (.5 is the "
        "default.)    For machines with more than 256Meg, you also need to set MAIN_HOG to something "
        "more than 128.");
    runtime::print_wrapped_text(1, log, "%s", "     --Finally, you may have to install more memory.");
    runtime::print_wrapped_text(
        1, log,
        "***THIS MESSAGE APPEARS ON YOUR LOG FILE %s. READ IT BEFORE YOU REPORT THE FAILURE",
        run_options.log_file);
    // Must be set before abort_run, which doesn't come back.
    runtime::run.short_crash_report = 1;
    runtime::abort_run("Run aborted.");
  }
  throw PanelFailure{code};
}

// Also drops the learned size limits, which return to 2147483647, so no panel is divided in
// advance.
void reset_panels() { panel = PanelState{}; }

}  // namespace engine
