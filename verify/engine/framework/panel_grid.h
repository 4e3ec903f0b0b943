// Panel size and the panel grid of the current cell.  The geometry core reads
// the pass border: the border of the pass under work in internal units, at
// least 2.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"

namespace engine {

struct PanelGridState {
  int32_t panel_width = 2147483647;   // 2147483647: whole chip
  int32_t panel_height = 2147483647;
  int32_t pass_border = 2;
  // The current cell's grid: column edges left to right, row edges top to
  // bottom, the nominal panel size and the box the grid covers.
  int32_t columns = 0, rows = 0;
  std::vector<int32_t> column_edges, row_edges;
  int32_t step_x = 0, step_y = 0;
  int32_t processed_box[4] = {0, 0, 0, 0};  // left, right, top, bottom
  // The pass of the last grid made: the log gets the grid again on the first
  // grid of pass 1 after another pass.
  int32_t last_grid_pass = -1;
  // Automatic sizing: the main memory of the run (bytes), the vertices one
  // panel may hold, and when the sizing started and ended (ms, -1 none).
  double main_memory_bytes = 128.0 * 1048576.0;
  uint32_t vertex_limit = 0;
  int64_t sizing_start = -1, search_start = -1, search_end = -1;
};

extern PanelGridState panel_grid;

// Panels along one side of the given length: a remainder of up to 1% of a
// panel is shared out rather than making a thin extra panel.  A repass works
// one panel wide (single) or shrinks the count by sqrt(2) per repass.  step,
// when given, receives length / count.
int32_t count_panels(int64_t length, int32_t panel, bool single, int32_t repass, int32_t* step);

// The panel size of the whole run from the requested size in user units
// (0 or less: whole chip in that direction), or, with vertices_per_mb > 0,
// the size whose panels hold at most that many input vertices per megabyte
// of main memory.
void set_panel_size(double width, double height, int32_t vertices_per_mb = 0);
// The most input vertices one panel of the cell's grid holds (border included).
int64_t max_panel_vertices(const CELL_RECORDS& cell);
// Advice after a long automatic sizing.
void warn_default_panel_size();

// Lays the grid of panels over the cell's box (the top cell's box as narrowed
// by LEFT=, RIGHT=, TOP=, BOTTOM=) and sets the pass border: pass 0 takes
// the largest border of all passes, a repass the border 2.
void set_cell_panel_grid(const CELL_RECORDS& cell, int32_t pass, int32_t repass);
// The pass border in internal units: trunc(b x input_scale + 2).
int32_t pass_border_units(int32_t pass);

void print_panel_size(bool console, int32_t width, int32_t height);
void print_panel_grid(int32_t cell);

void get_panel_grid_size(int32_t* columns, int32_t* rows);
bool is_single_panel();
// Whether the panel under work is all of its cell: the grid is one panel and
// neither a failure nor a learned limit has divided it.  Figures cut by the
// edge of any other panel wait for the repass, which sees them whole.
bool panel_is_whole_cell();
int32_t panel_column_left(int32_t column);   // 1..columns
int32_t panel_column_right(int32_t column);
int32_t panel_row_top(int32_t row);          // 1..rows, counted from the top
int32_t panel_row_bottom(int32_t row);

void reset_panel_grid();

}  // namespace engine
