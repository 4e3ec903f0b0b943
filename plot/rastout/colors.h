// Colour resolution and dithering: every pixel of a colour band holds the set
// of colour codes that painted it; before the band is sent, text halos are
// cleared, the set is resolved to one output colour by the colours' weights
// (ties dithered over a 12-phase cycle), mapped through the plotter type's
// device palette, and with a pixel multiplier above 1 each image pixel
// becomes a cell of device pixels.  The whole decision is one table lookup a
// pixel; a colour set's entry is made the first time a pixel holds it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rastout {

constexpr int kPhases = 12;

struct ColourState {
  std::vector<uint8_t> table;  // kPhases x 65536, by phase and colour set
  std::vector<uint8_t> ready;  // by colour set: its entries are made
  int weight[17] = {};         // of the output colours 2-16
  std::vector<std::array<uint8_t, 256>> remaps;  // the device maps, in order
  uint8_t solid[17] = {};      // device code of each output colour
  uint8_t cell[17][4] = {};    // 2 x 2 cells of device codes
  int multiplier = 1;          // the cells' size: device pixels per image pixel
};
extern ColourState colours;
void reset_colors();

void alloc_color_table();
// Starts the table for the plot's colour weights: no entry made yet.
void build_color_table();
// Makes the entries of colour set v, through the device maps so far.
void make_colour_entry(int v);
// palette: device codes by plot palette index 0-15.
void set_device_palette(const uint8_t palette[16]);
// Maps every entry through the device palette's solid codes.
void remap_color_table();
void clear_text_halo(int row, int columns);
int map_band_colors(int rows, int columns, int phase);
void map_row_colors(int row, int phase, int columns);
// Writes the device rows of one mapped image row into rows[0 .. m-1].
void expand_pixel_cells(int row, int columns, std::vector<uint8_t>* rows);
// The phase a colour writer starts its run with, from its first band's frame.
int start_phase();

}  // namespace rastout
