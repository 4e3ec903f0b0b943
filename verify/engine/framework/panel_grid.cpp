#include "verify/engine/framework/panel_grid.h"

namespace engine {

PanelGridState panel_grid;

void reset_panel_grid() { panel_grid = PanelGridState{}; }

}  // namespace engine
