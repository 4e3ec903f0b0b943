// Single-record dumps that the geometry core writes to the run log on its
// failure paths, and the drawings of fracture lines into the debug command
// file (CMD-), which the user loads into the editor to see them.
#pragma once

#include "verify/engine/geometry/records.h"

namespace engine {

extern const char* const kFractureLineHeading;

// Two rows for the line, then "------------"; a line whose top lies below its
// bottom or whose dx, dy do not match its ends stops the run when stop is set.
void print_fracture_line(const FRACTURE_LINE& line, int stop);
void show_fracture_line(const FRACTURE_LINE& line, const char* title, int heading, int stop);

// The debug command file: opened by the program's main when CMD- is given
// (0: none, and nothing is drawn).
void open_debug_cmd_file(const char* file_name);
int32_t debug_cmd_stream();
void close_debug_cmd_file();

// One line as an editor LINE on the layer, with its number at its middle and
// "T"/"B" labels at its ends on layer + 30 when the line is tall enough for
// them; coordinates times CMDSCALE, texts of CMDSIZE (not below CMDMINSIZE).
void draw_fracture_line(const FRACTURE_LINE& line, int layer);
// The same with small fixed labels at the ends only.
void draw_fracture_line_small(const FRACTURE_LINE& line, int layer);
// Every line of a fracture-line array between comment lines naming the
// title, the array and the cell; lines with side -1 go on second_layer.
// small: the small form of each line.
void draw_fracture_line_array(const char* title, int32_t lines, int32_t cell, int layer, int second_layer,
                              int small);
// A LINE from (x, y) to (x + dx, y + dy), internal units, after "!<title>".
void draw_segment(const char* title, int layer, int32_t x, int32_t y, int32_t dx, int32_t dy);

void reset_dumps();

}  // namespace engine
