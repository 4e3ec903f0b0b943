// Output of result layers: each panel's result layers become the cell's own
// figures (what the subcells already give is taken away), saved for the
// parent cells and written to the editor command file; the top cell of a
// flat run writes its result polygons prepared for the editor.  Subcell
// geometry that a cell's result lost is outlined in the cell's error file.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/figure_sets.h"

namespace engine {

// Once per panel of a geometry pass, after the actions.
void output1();
// Set "M" (and "O" for a danger layer) of a layer, unless "M" holds figures.
void get_figures(int32_t layer);
// A layer's own figures apart from those of its subcells.
void separate_layer_output(int32_t layer);
// Set "M" of a layer; the subcell lines are handed back in *subcell_lines
// when it is given (0 when there were none), else released.
void sepmain(int32_t layer, int32_t* subcell_lines);
void do_output(int32_t layer, bool save, bool output);
// Saves and/or writes a figure set inside the panel window; releases the
// set's five arrays and everything made after its start.
void output_figures(FIGURE_ARRAYS set, bool save, bool output, const char* name, int depth);
void output_outline_set(int32_t layer);
// The action dispatcher notes, before an action runs, the layers it writes:
// the output step takes no such layer for one that its placed cells cover
// until the panel's output is done.
void note_action_output(int32_t layer);

// The reader of a layer's geometry below the current cell (subcells only)
// inside a window, into fracture lines: the run framework's.  Without one
// the subcells give nothing.
using SubcellLayerReader = void (*)(int32_t cell, int32_t left, int32_t right, int32_t top, int32_t bottom,
                                    int32_t layer, int32_t lines, const char* where);
void set_subcell_layer_reader(SubcellLayerReader reader);

// The figure counter (next polygon and box number of the saved figures; the
// cell driver sets it per cell), the run's danger flag (some subcell geometry
// was lost: the close-up warns) and the layer under output (0 outside).
void set_figure_counter(int32_t next);
int32_t figure_counter();
bool run_danger_flag();
int32_t current_output_layer();

// Around each panel (the panel driver calls them): at its start the output
// state is noted and the command lines the panel writes are held; at its end
// they are written.  After a failed panel everything the panel changed here
// is put back (its held command lines dropped, the counts, the figure
// counter, the danger flag, the layer under output, a cell error file left
// current, the preparation path's state), so that the retry of its pieces
// writes and counts each figure once.
void start_panel_output();
void end_panel_output();
void recover_output_after_panel_failure();
void reset_output();

}  // namespace engine
