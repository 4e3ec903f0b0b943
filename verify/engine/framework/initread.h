// The input layer index: for a figure or a text on an editor layer of the
// cell being read, the rule layer that receives it.  An input layer names up
// to five editor layers, a text layer and an identifier layer, and may be
// limited to cells by IN_CELL patterns (or kept out of cells by a NOT IN_CELL
// pattern).  Editor layers are 1-255 (first design file), 1001-1255 (second),
// 256 and 1256 for the cell-boundary box.  Built once at the start of the
// input pass and freed at its end.
#pragma once

#include <cstdint>

namespace engine {

constexpr int kEditorLayerSlots = 1257;

void build_input_layer_index();
int16_t rule_layer_of_figure(int editor_layer);
int16_t rule_layer_of_text(int editor_layer);
// 16 when the editor layer is the identifier layer of an input layer, else 76.
int identifier_layer_class(int editor_layer);
// Before each cell: the warnings of a cell meeting several IN_CELL patterns start again.
void start_cell_layer_warnings();
void free_input_layer_index();

}  // namespace engine
