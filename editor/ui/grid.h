// The three nested grids of the graphics window and the GRID command.
#pragma once

#include <cstdint>
#include <vector>

namespace editor::ui {

struct Grid {
  int colour = 4;
  bool on = true;
  int style = 0;  // 0 DOTS, 1 LINES, 2 CROSSES
  int32_t step = 1000;  // grid 1: database units; grids 2, 3: multiples
  bool operator==(const Grid&) const = default;
};

struct GridState {
  Grid grids[3];
  Grid undo[3];
  int undo_grid = -1;
  // Computed for the view.
  int first = -1, last = -1;  // grids shown (0-based), -1 none
  int64_t d = 0;              // the first shown grid's step, database units
  int style[3] = {0, 0, 0};
  int64_t multiple[3] = {1, 1, 1};  // of d
  std::vector<int32_t> cols, rows;  // screen positions of the multiples of d
  std::vector<int64_t> col_index, row_index;
};
extern GridState grid;

void reset_grids();
void exec_grid_cmd();
void undo_grid_cmd();

}  // namespace editor::ui
