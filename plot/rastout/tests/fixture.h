// A band set up in memory for the drawing tests: one database unit is one
// dot, the plot box starts at (0, 0), the band is W + 1 columns by H + 1
// rows, and layers 1-4 are filled with solid, clear, vertical-stripe and
// single-dot patterns.
#pragma once

#include <string>

#include "formats/plotfile.h"
#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/rastout.h"
#include "plot/rastout/scan.h"
#include "plot/rastout/stream.h"
#include "plot/rastout/tables.h"

namespace rastout_test {

namespace fp = formats::plotfile;

inline fp::PatternEntry pattern(int number, bool (*on)(int row, int column)) {
  fp::PatternEntry e;
  e.number = uint8_t(number);
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c)
      if (on(r, c)) e.rows[r] |= 1u << c;
  return e;
}

// colour: the colour layout (else monochrome); codes: colour codes of layers 1-4.
inline void setup_band(bool colour, int W, int H, int rot_code = 4) {
  rastout::reset_rastout();
  using namespace rastout;
  plot.x_scale = plot.y_scale = 1.0;
  plot.x_dpi = plot.y_dpi = 100;
  plot.square = true;
  plot.rot_code = rot_code;
  plot.text_orientations = 8;
  plot.plotter_type = colour ? 11 : 4;
  install_primitives(colour);
  frame.W = W, frame.H = H, frame.Wd = W, frame.Hd = H;
  frame.x0 = 0, frame.band_start = 0;
  walk.band_window[0] = 0, walk.band_window[1] = 0, walk.band_window[2] = W, walk.band_window[3] = H;
  band.colour = colour;
  band.row_bytes = W + 1 + 8;
  band.rows = H + 1;
  if (colour)
    band.bytes.assign(size_t(H + 1 + 10) * 2 * size_t(band.row_bytes) + 8, 0);
  else
    band.bytes.assign(size_t((H + 8) / 8 + 6) * size_t(band.row_bytes) + 8, 0);
  bounds.lower.assign(size_t(W + 11), 0);
  bounds.upper.assign(size_t(W + 11), 0);
  std::vector<fp::PatternEntry> pats = {
      pattern(0, [](int, int) { return false; }), pattern(1, [](int, int) { return true; }),
      pattern(2, [](int, int c) { return c % 4 == 0; }), pattern(3, [](int r, int c) { return r == 5 && c == 0; })};
  for (int i = 0; i < 96; ++i) tables.stripe_offset[i] = 24 * ((i % 24) / 8);
  tables.bitmaps.resize(pats.size());
  tables.steps.resize(pats.size());
  tables.numbers.assign(pats.size(), 0);
  tables.max_pattern = 3;
  tables.no_patterns = false;
  tables.index.assign(4, 0);
  for (size_t i = 0; i < pats.size(); ++i) {
    tables.numbers[i] = pats[i].number;
    tables.index[pats[i].number] = int(i);
    make_step_map(tables.steps[i], tables.bitmaps[i], pats[i]);
  }
  // Layer 0 (outlines), 1 solid code 3, 2 clear code 4, 3 stripes code 9, 4 dot code 2.
  const int kCodes[5] = {0, 3, 4, 9, 2};
  const int kPatterns[5] = {0, 1, 0, 2, 3};
  for (int l = 0; l < 5; ++l) {
    fp::LayerEntry e;
    e.layer = uint8_t(l);
    e.colour = uint8_t(kCodes[l]);
    e.pattern = int8_t(kPatterns[l]);
    set_layer(e);
  }
  // Layer 2's pattern number 0: outlined, not filled.
}

// Whether a pixel is painted: any bit in the monochrome layout, any plane
// byte in the colour layout.
inline bool pixel(int x, int y) {
  using namespace rastout;
  if (band.colour) return band.plane(0, y)[x] != 0 || band.plane(1, y)[x] != 0;
  return (band.mono(x, y) & (0x80 >> (y & 7))) != 0;
}

// The band as rows of '#' and '.', row 0 first.
inline std::string picture() {
  std::string s;
  for (int y = 0; y <= rastout::frame.H; ++y) {
    for (int x = 0; x <= rastout::frame.W; ++x) s += pixel(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

}  // namespace rastout_test
