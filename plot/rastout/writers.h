// Printer and plotter output: each finished band is sent in the language of
// the plotter type -- IBM Proprinter and Epson LQ column graphics, HP PCL 5
// raster graphics (LaserJet, PaintJet and colour DeskJet), HP-GL/2 with the
// Raster Transfer Language and PJL (HP 650C), Epson ESC/P2 raster graphics --
// or placed into a bitmap file; pages end by the type's rules.
#pragma once

#include <cstdint>
#include <vector>

namespace rastout {

struct WriterState {
  bool page_started = false;   // the colour writers' page-start flag
  bool laser_started = false;  // the LaserJet's once-per-run start
  bool colours_ready = false;
  int64_t page_rows = 0;
  int phase = 0;               // dither phase
  // Bitmap files.
  int64_t file_size = 0;
  int64_t placed = 0;
  int columns = 0;  // the band width of the file's rows (its first page's)
  // Row buffers.
  std::vector<uint8_t> row;         // one output row (column bytes, nibbles or bits)
  std::vector<uint8_t> packed;
  std::vector<uint8_t> planes[4];
  std::vector<uint8_t> expanded[4];  // the device rows of one image row
  int multiplier = 1;
};
extern WriterState writer;
void reset_writers();

void alloc_row_buffers(int page_width, int head);
void write_band(int rows, int columns);
void end_plot_page(int last);
void write_device(const void* bytes, int64_t count);
void send_bytes(std::initializer_list<int> bytes);
void send_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void plotter_specific_init(int type, int columns);

// Row routines.
int pack_row(const uint8_t* row, uint8_t* out, int length);
void split_bit_planes(const uint8_t* row, std::vector<uint8_t>* planes, int pixels);
void transpose_8x8(const uint8_t* columns, uint8_t* rows, int row_length);

// Bitmap files (types 11 and 12).
void write_color_bmp_band(int rows, int columns);
void write_mono_bmp_band(int rows, int columns);
void pack_nibbles(const uint8_t* pixels, uint8_t* out, int count);
void pack_bits(const uint8_t* pixels, uint8_t* out, int count);

}  // namespace rastout
