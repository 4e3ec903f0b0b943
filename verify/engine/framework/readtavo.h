// The cell reader: one cell of the packed design into the engine's input
// records.  Boxes become BOX_INSTANCE items of BOX0, polygons POLYGON_INSTANCE
// items of POLY0 with their chains and points (rectilinear rings directly,
// all others through the scan-line core's input filter), cell instances
// SUBCELL_INSTANCE items of SUB0, texts TEXT_INSTANCE items of TEXT0.  Figures
// on editor layers that no rule reads are dropped.
#pragma once

#include <cstdint>

#include "formats/packfile.h"
#include "verify/engine/framework/cells.h"

namespace engine {

// Figures and texts per editor layer 0..255 of one cell or of the run.
struct LayerCounts {
  int32_t figures[256] = {};
  int32_t texts[256] = {};
};

struct ReadSource {
  formats::packfile::PackFile* file = nullptr;
  int file_index = 0;      // 0 first design, 1 second (editor layers + 1000)
  int32_t slot_base = 0;   // cell numbers of the file start here
  int32_t slot = 0;        // the cell's slot in the file's cell table
};

void start_input_vertices();
void end_input_vertices();

// Reads the cell of the record from its slot of the file.
void readtavo(int read_texts, CELL_RECORDS& cell, const ReadSource& source, LayerCounts* counts);

void add_box_instance(int16_t rule_layer, int32_t left, int32_t right, int32_t top, int32_t bottom,
                      int32_t minus_editor_number, int32_t boxes);
// kind 0: chosen from the layer and the text.
void add_text_instance(int editor_layer, const char* text, int32_t x, int32_t y, int16_t kind, int32_t cell,
                       int32_t editor_number);

// 1 when a rectilinear ring (count edges, count + 1 points) touches itself
// or has two vertical edges on its leftmost x.
int needs_polygon_filter(const int32_t* points, int32_t count);

// Bad polygons of the run so far.
int64_t bad_polygon_total();

void reset_readtavo();

}  // namespace engine
