// Panel size and the panel grid of the current cell.  The geometry core reads
// the pass border: the border of the pass under work in internal units, at
// least 2.
#pragma once

#include <cstdint>

namespace engine {

struct PanelGridState {
  int32_t panel_width = 2147483647;   // 2147483647: whole chip
  int32_t panel_height = 2147483647;
  int32_t pass_border = 2;
};

extern PanelGridState panel_grid;

void reset_panel_grid();

}  // namespace engine
