// Stroke-font texts: TEXT records and the cell and array labels, scaled to
// fill their boxes (the number of lines and the longest line decide the
// character size), laid out for the eight text orientations and drawn as font
// strokes through the primitive set.
#pragma once

#include <cstdint>
#include <string>

namespace rastout {

// One glyph point as stored: byte 0 the x grid index (bits 0-5), pen up (bit
// 6) and last point (bit 7); byte 1 the y grid index.
struct GlyphPoint {
  uint8_t x = 0, y = 0;
};
constexpr uint8_t kPenUp = 0x40, kLastPoint = 0x80;

struct Font {
  uint16_t first[256] = {};   // index of each code's first point
  bool half_step[256] = {};
  GlyphPoint points[1024];
  int n_points = 0;
};
const Font& stroke_font();

struct FontState {
  int across_size = -1000;  // the glyph size the scale table was built for
  int along_size = -1000;
  int across_x[31] = {}, across_y[31] = {};
  int along_x[31] = {}, along_y[31] = {};
};
extern FontState font_state;
void reset_font();

// text: its bytes (CR between lines; the first NUL ends it); length: how many
// to draw; box: transformed, x1 < x2 and y1 < y2.
void convert_text(const std::string& text, int32_t size, int length, int orientation, const int32_t box[4],
                  int layer, bool clip);
void place_text_across(const std::string& text, int orientation, int length, int lines, int longest, int x1,
                       int y1, int x2, int y2, int layer, bool clip);
void place_text_along(const std::string& text, int orientation, int length, int lines, int longest, int x1,
                      int y1, int x2, int y2, int layer, bool clip);
void draw_char_across(int c, int orientation, int cx, int cy, int size, bool bold, int layer, bool clip);
void draw_char_along(int c, int orientation, int cx, int cy, int size, bool bold, int layer, bool clip);

}  // namespace rastout
