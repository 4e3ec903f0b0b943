/*
 * Keeps the run's progress display: it times cells and passes, and prints what is under work, how
 * much is done and how long the rest may take. All of it shares the one progress object, which
 * also remembers what was last shown, so that a call prints only what has changed. show_progress
 * is the usual way in: it drops calls that come too soon, books the time, writes the periodic
 * report when due, then the header, the panel line and the text. The cell, pass and repass are
 * read from driver and the shares done from panel, so both must be up to date before a call.
 */
#include "verify/engine/framework/progress.h"

#include <cmath>
#include <cstdio>

#include "platform/console.h"
#include "platform/sysinfo.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

ProgressState progress;

void define_run_timers() {
  init_timers(30, 10);
  const char* labels[] = {"Total", "Disc swaps", "Initial setup", "Input", "Reinput", "Output", "Sorts"};
  // The order of the labels must match the numbers that get_swap_timer to get_sort_timer return in
  // the header.
  for (int k = 0; k < 7; ++k) label_timer(k, labels[k], 0, 1);
  set_part_timer(get_swap_timer(), "!Swaps");
  if (run_options.stack_timers) set_swap_stack_timer(get_swap_timer());
  else set_swap_timer(get_swap_timer());
  start_timer(0);
}

// The report interval is given in minutes, the refresh interval in seconds: 0.5 and 2 stand for 30
// s and 2 s. With a report interval of 0, show_progress writes no periodic report.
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
  // Both limits must be undercut. Up to 100 megabytes asked the second decides: for 64, less than
  // 63 must be granted. Above that the first does: for 200, less than 198.
  if (!(granted < std::round(asked * 1038090.24) && granted < (asked - 1) * 1048576.0)) return;
  print_log_and_console("    You requested %.1f Meg memory, and the system allocated %.1f\n", asked, granted / 1048576.0);
  print_log_and_console("    You can try to fix the problem or proceed with the run.\n");
  const int log = run.log_stream;
  print_wrapped_text(1, log, "%s",
                     "    Usually, the problem can be cured by ending other programs that hold much memory.  If "
                     "that doesn't work, check the memory limits of your session (ulimit -v) and the swap space "
                     "of the system.");
  print_wrapped_text(1, log, "    This message is written on your log file, %s", run_options.log_file);
  const int key = ask_choice("Do you want to proceed anyway(`Y/`N)", "YN", 'N');
  if (key != 'Y' && key != 'y') {
    run.short_crash_report = 1;
    abort_run("Run canceled.");
  }
}

// Time is charged up to the moment of this call, not to the moment the cell or pass changed. A
// cell first seen at 1000 ms and found replaced at 4000 ms adds 3000 to previous_cells_ms.
void account_progress_time() {
  ProgressState& p = progress;
  const int64_t now = clock_milliseconds();
  if (driver.current_cell != p.accounted_cell) {
    if (p.cell_start >= 0) p.previous_cells_ms += now - p.cell_start;
    p.previous_passes_ms = 0;
    // Cleared so that the test below does not book the old cell's last pass under the new cell.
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

// The intervals and the start line go too, so set_progress_intervals has to be called again
// afterwards.
void reset_progress() { progress = ProgressState{}; }

}  // namespace engine

namespace engine {

namespace {

bool same(double a, double b) { return std::fabs(a - b) < 1e-12; }

// The digits of the number, as "%d" writes them.
void append_whole(std::string& out, int64_t v) {
  // The longest 64-bit number takes 20 characters with its sign.
  char digits[24];
  out.append(digits, runtime::write_whole_number(digits, v));
}

}  // namespace

void append_general_number(std::string& out, double v) {
  // A share of the display is a whole number of thousandths below 1000: its
  // digits without the trailing zeros, as %lg writes them at six significant
  // digits.  Any other number is left to printf.
  if (v >= 0 && v < 1000 && !std::signbit(v)) {
    const int64_t k = std::llround(v * 1000);
    // True only when three decimals give v exactly: 12.345 makes k 12345 and passes, while 0.1234
    // makes k 123 and goes to printf.
    if (double(k) / 1000 == v) {
      append_whole(out, k / 1000);
      int fraction = int(k % 1000);
      if (fraction != 0) {
        out += '.';
        int digits = 3;
        while (fraction % 10 == 0) fraction /= 10, --digits;
        char text[3];
        // Filled from the right so that inner zeros stay: 7.05 leaves fraction 50, cut to 5 with
        // two digits, and is written "05".
        for (int d = digits - 1; d >= 0; --d) text[d] = char('0' + fraction % 10), fraction /= 10;
        out.append(text, size_t(digits));
      }
      return;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%lg", v);
  out += text;
}

namespace {

void go_to_column_1() {
  if (console_column() != 1) print_console("\n");
}

}  // namespace

void show_progress_header() {
  ProgressState& p = progress;
  check_escape(nullptr);
  if (!get_message_console()) return;
  account_progress_time();
  // The names are fetched only when the cell changes. This must come before shown_cell is updated
  // below.
  if (driver.current_cell != p.shown_cell) {
    p.cell_name = get_cell_name(driver.current_cell);
    p.cell_name_cut = get_cell_name_cut(driver.current_cell, 10);
  }
  const double done = panel.done_fraction;
  const bool changed = driver.current_cell != p.shown_cell || driver.current_pass != p.shown_pass ||
                       driver.repass_number != p.shown_repass || !same(done, p.shown_done) || p.header_shown;
  if (!changed) return;
  p.shown_cell = driver.current_cell;
  p.shown_pass = driver.current_pass;
  p.shown_repass = driver.repass_number;
  p.shown_done = done;
  go_to_column_1();
  const char* name = p.cell_name.c_str();
  // At the very start or end there is nothing to extrapolate from, so only the cell, pass and
  // repass are named.
  if (done <= 0 || done > 0.999999) {
    if (driver.current_pass <= 0) print_console("Cell %s\n", name);
    else if (driver.repass_number <= 0) print_console("Cell %s, pass %d:\n", name, int(driver.current_pass));
    else print_console("Cell %s, pass %d, repass %d:\n", name, int(driver.current_pass), int(driver.repass_number));
    return;
  }
  const int64_t t = panel.panel_time_ms;
  const double f = panel.done_since_failure;
  // The remaining share at the pace so far: with done 0.5, f 0.25 and t 60000 ms, 0.5 * 60000 /
  // 0.25 gives 120000 ms. An f of 0 would divide by zero and gives 0 instead.
  const int64_t estimate = f > 0 ? std::llround((1 - done) * double(t) / f) : 0;
  const double percent = std::round(f * 10000) / 100;
  std::string pass_text;
  append_whole(pass_text, int(driver.current_pass));
  if (driver.repass_number > 0) {
    pass_text += '-';
    append_whole(pass_text, int(driver.repass_number));
  }
  const std::string took = format_duration(t);
  const std::string to_go = format_duration(estimate);
  // "%lg%% of %s (pass %s) took %s Est time to go for %s=%s\n", "Last " before it after a failure.
  std::string& line = p.line;
  line.clear();
  if (!same(f, done)) line += "Last ";
  append_general_number(line, percent);
  line += "% of ";
  line += p.cell_name_cut;
  line += " (pass ";
  line += pass_text;
  line += ") took ";
  line += took;
  line += " Est time to go for ";
  line += driver.repass_number > 0 ? "repass" : "pass";
  line += '=';
  line += to_go;
  line += '\n';
  print_console_text(line);
}

void show_progress(const char* text) {
  ProgressState& p = progress;
  const int64_t now = clock_milliseconds();
  const std::string t = text ? text : "";
  const bool moved = driver.current_cell != p.shown_cell || driver.current_pass != p.shown_pass ||
                     driver.repass_number != p.shown_repass;
  // Texts with these beginnings are held to the refresh interval; other texts are shown at once.
  const bool quiet_text = t.rfind("operation", 0) == 0 || t.rfind("Output", 0) == 0 || t.rfind("Connections", 0) == 0;
  if (!(p.report_now || moved || !quiet_text) && p.last_refresh >= 0 && now - p.last_refresh < p.refresh_interval_ms)
    return;
  p.last_refresh = now;
  check_escape(nullptr);
  // Cleared here so that only a report written during this call forces the header and panel line
  // out again.
  p.header_shown = 0;
  if (!get_message_console()) return;
  account_progress_time();
  if (run_options.long_case && !p.screen_prepared) {
    p.screen_prepared = 1;
    for (int k = 0; k < 25; ++k) print_console("\n");
    set_console_position(1, 8);
  }
  if (p.report_interval_ms > 0) {
    // The first call only starts the clock, so that the first report does not come at once unless
    // it was forced.
    if (p.last_report < 0 && !p.report_now) {
      p.last_report = now;
    } else if (p.report_now || now - p.last_report >= p.report_interval_ms || moved) {
      write_progress_report();
      print_console("\n");
      p.last_report = now;
      p.header_shown = 1;
      p.report_now = 0;
    }
  }
  const double done = panel.done_fraction;
  if (moved || !same(done, p.shown_done) || p.header_shown) show_progress_header();
  // show_progress_header may just have set shown_done to this value, so the panel line compares
  // with its own copy, shown_since.
  if (!same(done, p.shown_since) || !same(panel.area_share, p.shown_share) || p.header_shown) {
    p.shown_since = done;
    p.shown_share = panel.area_share;
    go_to_column_1();
    if ((done > 0 && done < 0.999999) || panel.area_share != 0) {
      // "Current panel is %lg%% of cell area; %lg%% of area done; "
      std::string& line = p.line;
      line = "Current panel is ";
      append_general_number(line, std::round(panel.area_share * 100000) / 1000);
      line += "% of cell area; ";
      append_general_number(line, std::round(done * 10000) / 100);
      line += "% of area done; ";
      print_console_text(line);
    }
    // The panel line has no line end: the text follows it, and later texts return to this column.
    p.text_column = console_column();
    p.text_row = console_row();
  }
  if (p.one_line && platform::stdout_is_terminal() && !console_captured()) {
    // Back over the last text when nothing else was written since.
    if (console_row() == p.text_row && console_column() > p.text_column) {
      set_cursor_position(p.text_column, p.text_row);
    } else {
      p.text_column = console_column();
      p.text_row = console_row();
    }
    print_console("%s", t.c_str());
    // Without this, the tail of a longer earlier text would stay behind a shorter one.
    clear_line_rest();
    return;
  }
  p.line = t;
  p.line += '\n';
  print_console_text(p.line);
}

void write_progress_report() {
  ProgressState& p = progress;
  if (!run_options.long_case) return;
  set_console_position(1, 8);
  if (program_hooks().warn_error_count) program_hooks().warn_error_count();
  // log_run_start makes and prints the line when there is none yet; later reports repeat the kept
  // one, with its original time and memory.
  if (p.start_line.empty()) {
    log_run_start();
  } else {
    print_console("\n%s\n", p.start_line.c_str());
    print_console("\n");
  }
  print_console("Doing cell %s\n", get_cell_name(driver.current_cell));
  if (p.previous_cells_ms) print_console("Pervious cells took %s\n", format_duration(p.previous_cells_ms));
  if (p.previous_passes_ms) print_console("Pervious passes (this cell) took %s\n", format_duration(p.previous_passes_ms));
  // Timer 0 is the total that define_run_timers starts; without timers a plain 0 is printed.
  print_console("Total time=%s at %s, %s\n", timers_exist() ? format_timer_time(0) : "0", format_time_of_day(),
                get_date_text());
  print_panel_grid(driver.current_cell);
  if (run.log_stream) print_log_flushed("%s", "");
}

}  // namespace engine
