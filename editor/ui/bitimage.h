// The bit image: the two-plane raster that every drawing routine of the
// editor ORs its colour bits into, kept in memory at the graphics window's
// size, and the raster kernels that draw boxes, edge lists, bands and spans
// into it.  One byte per dot in each plane: plane-0 bit 0 is the highlight
// bit, bit 1 the frame bit, bits 2-7 colours 2-7; plane-1 bits 0-7 are
// colours 8-15.  Six guard rows above and below and guard columns on both
// sides take what clipped drawing writes just outside the window.
//
// The screen update turns the raster into colour indices through the
// translation table (palette.h) into `screen`, the window's own picture,
// which tests read back or dump as a PPM file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/database/kernels.h"

namespace editor::ui {

using db::EdgeEntry;

struct BitImage {
  int width = 0, height = 0;  // raster_width, raster_height
  int stride = 0;             // bip_stride
  int32_t plane1_offset = 0;
  int32_t size = 0;  // bip_size
  std::vector<uint8_t> buffer;
  uint8_t* base = nullptr;  // byte of row -6, column 0 minus 8
  int32_t neighbour[8] = {};
  // The window's picture: one colour index per dot, row after row.
  std::vector<uint8_t> screen;
  // Dirty bookkeeping of the update.
  int32_t refresh_box[4] = {0, 0, 0, 0};
  int refresh_points = 0;
  bool partial_refresh = false;
  int redraw_flags = 0;
  int redraw_level = 0;
  bool undo_running = false;
  // The last rectangle put on the window (x, y, w, h), for tests.
  int last_update[4] = {0, 0, 0, 0};
  int updates = 0;
  bool refresh_suspended = false;
};
extern BitImage bip;

// Drawing state that the kernels read (owned by the view, the palette and
// the cell drawing).
struct KernelTables {
  uint32_t layer_pixel_bits[256] = {};
  int32_t layer_plane_offset[256] = {};
  uint8_t layer_fill[256] = {};
  uint8_t stipple_table[101][768] = {};
  uint8_t select_mask = 0x30;
  uint8_t mark_mask = 15;
  uint32_t select_bits = 0x01010101;
};
extern KernelTables kt;

// Sets the raster's size (the graphics window's client size); returns 0
// when nothing changed.
int resize_graphics_image(int width, int height);
void release_bit_image();

inline uint8_t* row_address(int y) { return bip.base + 8 + (y + 6) * bip.stride; }
inline uint8_t* dot(int x, int y) { return row_address(y) + x; }
inline uint8_t plane0(int x, int y) { return *dot(x, y); }
inline uint8_t plane1(int x, int y) { return *(dot(x, y) + bip.plane1_offset); }

// The kernels.
struct DrawTransform {
  int32_t dx = 0, dy = 0;
  int32_t box[4] = {0, 0, 0, 0};
  int orientation = 0;
};
void asmClearBip(uint8_t mask);
void asmDrawBox(const uint8_t* record, bool marks_only, const DrawTransform& t, bool clip, uint32_t colour_bits);
void asmMarkSelectedSides(const EdgeEntry* list);
void asmDrawEdges(const EdgeEntry* list, uint32_t pattern, int32_t plane_offset);
void asmDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int layer, bool clip);
void asmDrawScaledLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int layer, bool clip);
// One row's span of a layer's fill: solid from x0 to x1 inclusive, a
// stipple strictly between them.
void fill_span(int y, int32_t x0, int32_t x1, int layer, bool clip);
void asmTranslateImage(int x, int y, int w, int rows, uint8_t* dst, int dst_stride);

// The refresh bookkeeping and the update.
void clear_bip(uint8_t mask);
void add_refresh_box(const int32_t box[4]);
void add_refresh_point(int32_t x, int32_t y);
void reset_refresh();
void translate_image(bool flush);
void b_translate_image(int x, int y, int w, int h);

// The window's picture as a PPM file (the colours' values), and the colour
// index shown at a dot.
std::string screen_ppm();
// The value (0xRRGGBB) shown for a colour: its register as the window has it.
uint32_t colour_rgb(int colour);
// Puts a part of the picture on the window of a backend with a screen.
void put_on_screen(int x, int y, int w, int h);
int screen_colour(int x, int y);

}  // namespace editor::ui
