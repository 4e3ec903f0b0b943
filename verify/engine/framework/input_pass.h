// Run-wide values that the input pass fixes: the scales between user units,
// editor database units and the engine's internal units, the smoothing
// tolerance, and the editor-number array TAVO_NUMBERS that polygons refer to
// when they came from several editor components.
#pragma once

#include <cstdint>

namespace engine {

struct InputPassState {
  int32_t ticks_per_unit = 1000;     // editor database units per user unit
  int32_t drc_units_per_tick = 1;    // internal units per database unit
  double input_scale = 1.0;          // internal units per user unit
  double output_scale = 1.0;         // user units per internal unit
  double tolerance = 0.0;            // user units
  int32_t smooth_tolerance = 0;      // internal units
  int32_t TAVO_NUMBERS = 0;          // virtual array of int32 editor numbers
  int32_t CELLS = 0;                 // cell table, 844-byte CELL_RECORDS
  // The input arrays of every cell ("0" arrays) and the pair arrays that
  // later passes fill.
  int32_t PAIRS = 0, CONN_PAIRS = 0;
  int32_t POLY0 = 0, POS0 = 0, CHAIN0 = 0, SUB0 = 0, TEXT0 = 0, BOX0 = 0;
  int32_t REINDEX_CELLS = 0;
  int32_t LAYERS_IN_CELLS = 0;
  int32_t chip_box[4] = {0, 0, 0, 0};  // the main cell's box
  int32_t no_data_flag = 1;            // no cell gave a polygon or a box
  // BOX0 was given back once nothing could read it again (see
  // release_input_boxes); its cells' counts of set 0 stay as they were.
  bool boxes_released = false;
};

extern InputPassState input_pass;

void reset_input_pass();

// BOX0 for a read of `count` of its boxes.  A read of boxes after the array
// was given back is an internal error: the counts still name them.
int32_t input_boxes(int32_t count, const char* where);

}  // namespace engine
