// The raster primitives: the only routines that write pixels into the band
// buffer.  Two sets share six entry points -- runs, lines, rectangles,
// trapezoids and font strokes -- and one of them is installed in the slots
// before the first band: the monochrome set (8 rows a byte, one colour) for
// the dot-matrix printers and the LaserJet, the colour set (two byte planes,
// one bit per colour code) for everything else.  The scan conversion and the
// texts call only the slots.
//
// Every routine clips when asked to; it also clips on its own when a figure
// reaches outside the band although the caller said it would not (a damaged
// plot file can say anything about its boxes), so nothing is ever written
// outside the band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rastout {

struct StripEdge;

// The frame of the band being drawn.
struct Frame {
  int32_t W = 0, H = 0;  // last column and last row of the band
  double Wd = 0, Hd = 0;
  int32_t x0 = 0;          // first dot column of the band's page column
  int32_t band_start = 0;  // the band's first row, in dots of the plot
};
extern Frame frame;

// The band buffer.  Monochrome: stripes of 8 rows, one byte per column, row
// 8s in the high bit, stripe -3 first.  Colour: per row two planes of one
// byte per pixel, row -5 first.
struct BandBuffer {
  bool colour = false;
  int row_bytes = 0;  // page width in dots + 5
  int rows = 0;       // band height in rows (n_lines)
  std::vector<uint8_t> bytes;

  uint8_t& mono(int x, int y) { return bytes[size_t(((y >> 3) + 3) * row_bytes + x)]; }
  uint8_t* mono_stripe(int stripe) { return bytes.data() + size_t((stripe + 3) * row_bytes); }
  uint8_t* plane(int p, int y) { return bytes.data() + size_t(((y + 5) * 2 + p) * row_bytes); }
  void clear();
};
extern BandBuffer band;
void reset_prims();

struct PrimitiveSet {
  void (*draw_vline)(int x, int y1, int y2, int layer, bool clip);
  void (*draw_hline)(int x1, int y, int x2, int layer, bool clip);
  void (*draw_line)(double x1, double y1, double x2, double y2, int layer, bool clip);
  void (*fill_rect)(int x1, int y1, int x2, int y2, int layer, bool clip);
  void (*fill_trapezoid)(int x1, int x2, const StripEdge& lower, const StripEdge& upper, int layer, bool clip);
  void (*draw_stroke)(int x1, int y1, int x2, int y2, bool bold, int layer, bool clip);
};
extern PrimitiveSet prims;
void install_primitives(bool colour);

// Pattern phase of a band column and row.
inline int pattern_column(int x) { return int(((int64_t(frame.x0) + x) % 24 + 24) % 24); }
inline int pattern_row(int y) { return int(((int64_t(frame.band_start) + y) % 24 + 24) % 24); }

}  // namespace rastout
