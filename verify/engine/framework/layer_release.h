// Release of the layers' work arrays: one layer when an action deletes it,
// every layer after each panel's output and at the end of each pass, so that
// the next panel starts empty.  Also the number that the panel output gives
// to the next result figure, and the listing of the layer status table.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"

namespace engine {

// The DELETE action: the arrays of the action's first input layer.
void run_delete_action(formats::rulefile::Action action);
// delete_layer of every rule layer from 1 to the layer count - 1.
void clear_layers();

// The number the next result figure takes as its figure, connection and
// node number; the run driver sets it to 1 when a cell starts.
void set_output_figure_number(int32_t number);
int32_t get_output_figure_number();
// The number for one result figure; the next one is 1 higher.
int32_t take_output_figure_number();

// The layer status table, one line pair per layer that holds anything, to
// the log (and the console when console is 1).
void print_layer_states(int console, const char* title);

void reset_layer_release();

}  // namespace engine
