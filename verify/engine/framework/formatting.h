// Names of cells and layers, numbers and points in the user's units for
// messages, logs and dumps.  The texts come from small rings: a name stays
// valid through the next 9 calls, a number through the next 39, a point
// through the next 14.  A caller copies what it keeps longer.
#pragma once

#include <cstdint>

#include "verify/engine/geometry/timer_stack.h"

namespace engine {

const char* format_user_unit(int32_t value);
const char* format_user_unit_trimmed(int32_t value);
const char* format_point(int32_t x, int32_t y);
const char* format_point_with_rotation(int32_t x, int32_t y, int16_t orientation);
const char* format_point_real(double x, double y);
const char* format_point_raw(double x, double y);
// "(x1,y1)<->(x2,y2)\n" in user units, from the runtime's formatting ring.
const char* format_segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The rule layer's name; its name with its editor layers ("POLY[3+0]", "VIA[7A]").
const char* get_layer_name(int layer);
const char* format_layer_name(int layer);
int layer_has_input_layer(int layer, int editor_layer);

// The cell's name, or its number when there is no such cell.
const char* get_cell_name(int32_t cell);
// The name cut to length characters, the last one replaced by the byte 175.
const char* get_cell_name_cut(int32_t cell, int length);

// A virtual array named prefix + the layer's name.
int32_t create_layer_array(int layer, const char* prefix, int item_size, uint8_t mark,
                           const char* where);

int32_t get_actions_array();

// The two timers of connection renumbering: one started and stopped, one
// pushed on the timer stack; 0 = not timed.
void set_renumber_timer(int timer);
void push_renumber_timer(int timer);
void pop_renumber_timer();
int get_renumber_timer();
void set_renumber_stack_timer(int timer);
void push_renumber_stack_timer(int timer);
void pop_renumber_stack_timer();
int get_renumber_stack_timer();

void reset_formatting();

}  // namespace engine
