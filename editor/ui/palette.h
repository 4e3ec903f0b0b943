// The sixteen colours of the display: names, values, priority levels and
// inkdrops; the translation table that decides which colour a dot shows
// where several layers overlap it; the per-layer dot bits and fill codes;
// the stipple patterns; and the COLOR, FILL, OUTLINE and PATTERN commands.
//
// There is no palette device here: the display shows colour j as index j,
// as on a display without a palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor::ui {

struct Colour {
  uint8_t r = 0, g = 0, b = 0, level = 8;
  char name[16] = {};
  bool one_defined = false;
  uint8_t one = 0;
  bool four_defined = false;
  uint8_t four[4] = {0, 0, 0, 0};
  bool operator==(const Colour&) const = default;
};

enum FillMode : uint8_t { kFillAllOn = 1, kFillAllOff = 2, kFillMixedOn = 3, kFillMixedOff = 4 };

struct PaletteState {
  Colour colours[16];
  uint8_t colour_index[16] = {};
  bool trans_valid = false;
  std::vector<uint8_t> trans;  // 12 tables of 65,536 entries
  uint8_t fill_mode = kFillMixedOn;
  uint8_t outline_depth = 100;
  bool pattern_loaded[101] = {};
  int highest_pattern = 1;
  std::string stipple_name;
  // The values loaded in the colour registers (what the window shows); they
  // differ from the table only while a colour blinks.
  uint8_t registers[16][3] = {};
  // Kept for UNDO.
  int undo_colour = -1;
  Colour undo_entry;
  uint8_t undo_fill = 0, undo_outline = 0;
};
extern PaletteState pal;

void reset_palette();
// Colours from the settings that the root cell brought (values and names;
// levels and inkdrops from the colour-register block), or the defaults.
void load_colours_from_settings();
void store_colours_in_settings();

// The translation table, rebuilt when it is out of date.
const uint8_t* palette_trans_table();
void make_image_trans_table();
int colour_of_index(uint8_t index);
// The dot bits of a colour in its plane (one byte).
uint8_t colour_dot_bits(int colour);
inline bool colour_in_plane1(int colour) { return colour >= 8; }
void set_layer_pixels();
bool set_layer_patterns();
// Sets the register of a colour to a value (BLINK).
void set_color_register(int colour, uint8_t r, uint8_t g, uint8_t b);
void set_color_registers();

void exec_color_cmd();
void undo_color_cmd();
void exec_fill_cmd();
void set_fill_mode(uint8_t mode);
void undo_fill_cmd();
void exec_outline_cmd();
void set_outline_depth(int depth);
void undo_outline_cmd();
void exec_pattern_cmd();
// Reads a stipple file (".STI" added); a command error leaves the patterns
// as they were.
void load_stipple_file(const std::string& name);

}  // namespace editor::ui
