#include "verify/engine/framework/progress.h"

#include <cmath>
#include <cstdio>

#include "platform/sysinfo.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

ProgressState progress;

void define_run_timers() {
  init_timers(30, 10);
  const char* labels[] = {"Total", "Disc swaps", "Initial setup", "Input", "Reinput", "Output", "Sorts"};
  for (int k = 0; k < 7; ++k) label_timer(k, labels[k], 0, 1);
  set_part_timer(get_swap_timer(), "!Swaps");
  if (run_options.stack_timers) set_swap_stack_timer(get_swap_timer());
  else set_swap_timer(get_swap_timer());
  start_timer(0);
}

void set_progress_intervals(double report_minutes, double refresh_seconds) {
  progress.report_interval_ms = seconds_to_milliseconds(report_minutes * 60.0);
  progress.refresh_interval_ms = seconds_to_milliseconds(refresh_seconds);
}

int64_t get_report_interval() { return progress.report_interval_ms; }
void force_progress_report() { progress.report_now = 1; }

void log_run_start() {
  const double mb = double(platform::memory_available()) / 1048576.0;
  char memory[32];
  std::snprintf(memory, sizeof memory, "%.1f", mb);
  progress.start_line = std::string("Started ") + get_date_text() + ", " + format_time_of_day() + " with " + memory +
                        " Meg memory";
  print_log_and_console("%s\n", progress.start_line.c_str());
}

void check_memory_granted(double granted) {
  if (run_options.tavo) return;
  const double asked = run_options.memory_mb;
  if (!(granted < std::round(asked * 1038090.24) && granted < (asked - 1) * 1048576.0)) return;
  print_log_and_console("    You requested %.1f Meg memory, and the system allocated %.1f\n", asked, granted / 1048576.0);
  print_log_and_console("    You can try to fix the problem or proceed with the run.\n");
  const int log = run.log_stream;
  print_wrapped_text(1, log, "%s",
                     "    Usually, the problem can be cured by rebooting.  If that doesn't work, check the Windows "
                     "virtual memory setting.  (Click, start, then Settings, then Control Panel, then System.  At "
                     "system, click the \"Performance\" tab, then the \"Virtual Memory\" button.)");
  if (asked >= 256)
    print_wrapped_text(1, log, "%s",
                       "    Note that some versions of Windows will refuse to allocate more than 256 Meg to one DOS "
                       "box job.");
  print_wrapped_text(1, log, "    This message is written on your log file, %s", run_options.log_file);
  const int key = ask_choice("Do you want to proceed anyway(`Y/`N)", "YN", 'N');
  if (key != 'Y' && key != 'y') {
    run.short_crash_report = 1;
    abort_run("Run canceled.");
  }
}

void account_progress_time() {
  ProgressState& p = progress;
  const int64_t now = clock_milliseconds();
  if (driver.current_cell != p.accounted_cell) {
    if (p.cell_start >= 0) p.previous_cells_ms += now - p.cell_start;
    p.previous_passes_ms = 0;
    p.pass_start = -1;
    p.accounted_pass = -1;
    p.accounted_cell = driver.current_cell;
    p.cell_start = driver.current_cell >= 0 ? now : -1;
  }
  if (driver.current_pass != p.accounted_pass) {
    if (p.pass_start >= 0) p.previous_passes_ms += now - p.pass_start;
    p.accounted_pass = driver.current_pass;
    p.pass_start = driver.current_pass > 0 ? now : -1;
  }
}

void reset_progress() { progress = ProgressState{}; }

}  // namespace engine
