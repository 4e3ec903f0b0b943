// The PLOT command: the plot vector file for the plot renderer.
#pragma once

namespace editor::db {

void exec_plot_cmd();

}  // namespace editor::db
