// The run's standard timers, the start line with the memory available, the
// check that the memory granted is what was asked for, and the time
// accounting of the progress display per cell and pass.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct ProgressState {
  int64_t report_interval_ms = 0;
  int64_t refresh_interval_ms = 0;
  int32_t report_now = 0;
  std::string start_line;
  // Time of the previous cells and of the previous passes of this cell, and
  // the clocks at which the current cell and pass began (-1: none).
  int64_t previous_cells_ms = 0, previous_passes_ms = 0;
  int64_t cell_start = -1, pass_start = -1;
  int32_t accounted_cell = -1, accounted_pass = -1;
  // The display: when it was last redrawn and the report last written
  // (-1: never), what it last showed, and where the text column starts.
  int64_t last_refresh = -1, last_report = -1;
  int32_t shown_cell = -2, shown_pass = -1, shown_repass = -1;
  double shown_done = -1, shown_since = -1, shown_share = -1;
  int32_t header_shown = 0;
  int32_t text_column = 1, text_row = -1;
  int32_t screen_prepared = 0;
  // Each text overwrites the last on its line (the extractor sets it); only
  // on a terminal, elsewhere every text has a line of its own.
  int32_t one_line = 0;
  std::string cell_name, cell_name_cut;
  std::string line;  // the text of a line being written
};
extern ProgressState progress;

// 30 timers with a stack 10 deep; 0 "Total" (started), 1 "Disc swaps" (the
// virtual arrays' swap timer), 2 "Initial setup", 3 "Input", 4 "Reinput",
// 5 "Output", 6 "Sorts".
void define_run_timers();
inline int get_swap_timer() { return 1; }
inline int get_setup_timer() { return 2; }
inline int get_input_timer() { return 3; }
inline int get_reinput_timer() { return 4; }
inline int get_output_timer() { return 5; }
inline int get_sort_timer() { return 6; }

void set_progress_intervals(double report_minutes, double refresh_seconds);
int64_t get_report_interval();
void force_progress_report();

// "Started <date>, <time> with <n> Meg memory", kept and written to the log
// and the console.
void log_run_start();
// Asks whether to go on when the memory granted falls short of the HOG=
// request by more than 1% and more than a megabyte.
void check_memory_granted(double granted_bytes);
// Books the time of the cell and pass just left.
void account_progress_time();
// The console display of the cell, pass and repass under work, the share
// of the cell done and the time to go; text says what the run does now.
void show_progress(const char* text);
void show_progress_header();
// With LONGCASE: the periodic report of the run's times.
void write_progress_report();

void reset_progress();

// The number as printf's "%lg" writes it.
void append_general_number(std::string& out, double v);

}  // namespace engine
