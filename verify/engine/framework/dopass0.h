// The input pass: the packed design (one file, or two for the checker's
// second design) becomes the cell table CELLS, renumbered so that a cell's
// number is its index, and the input arrays of every cell; the run's scales
// are chosen here, the finest at which the design still fits.
#pragma once

#include <cstdint>

namespace engine {

// read_texts: 1 in the extractor, 0 in the checker.
void do_input_pass(const char* design_file, const char* design_file_2, int read_texts);

// Stops the run unless the file is a packed design of the current layout
// made for the checkers.
void paktype(const char* file_name);

void set_default_action_tolerances();
void check_input_has_data(const char* design_file, const char* design_file_2);

}  // namespace engine
