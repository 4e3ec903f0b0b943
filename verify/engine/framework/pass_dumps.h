// The pass dumps of SHOWPASS= and SUMMPASS=: every cell's figures of a
// figure set (or their counts per layer) after a pass, the partial print of
// SHOWBOX= (the figures of a cell and of everything placed in it that lie on
// the shown layers, carry the shown nodes and touch the shown boxes, in the
// top cell's coordinates), and the cells' number maps.
#pragma once

#include <cstdint>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/show_filter.h"
#include "verify/engine/framework/transl.h"

namespace engine {

// The run's show filter from SHOWLAYERS=, SHOWBOX= and SHOWNODES=.
show_filter run_show_filter();

// set 0 the input figures, 1 the pass results; cell -1: every cell in use.
// detail 0 counts only.
void print_pass_cells(int set, int32_t cell, const char* title, int detail);
void print_pass_summary(int set, int32_t cell, const char* title);
void print_subcell_item(const SUBCELL_INSTANCE& instance, const char* title);
void print_cell_connections(const CELL_RECORDS& cell, const char* title);
void print_node_connections(const CELL_RECORDS& cell, const int32_t* nodes, int node_count, const char* title);

void partial_print(int set, int32_t top_cell, int detail, show_filter filter, const char* title);
void printscs(const subcell_stack& stack, const char* title);

}  // namespace engine
