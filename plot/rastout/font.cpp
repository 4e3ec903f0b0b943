/*
 * Draws text as stroke glyphs that fill a given box. convert_text turns the box into band pixels,
 * folds the orientation to the set in use and decides whether strokes need clipping, then sends
 * even orientations to the across routines and odd ones to the along routines. These take the
 * glyph size from the number of lines and the character spacing from the longest line, and draw
 * each character about its own centre. The two directions keep separate scale tables in
 * font_state, rebuilt when the glyph size changes, and the strokes go out through
 * prims.draw_stroke.
 */
#include "plot/rastout/font.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/scan.h"

namespace rastout {

FontState font_state;
// The scale tables are matched by glyph size alone, so a change of resolution needs this reset
// before the next glyph; otherwise a table built for the old resolution stays in use.
void reset_font() { font_state = FontState{}; }

namespace {

// Rounds down for negative quotients too, where C++ division rounds toward zero: -7 / 2 gives -4,
// not -3.
int floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return int(q);
}

// The offsets of the 31 grid indices for glyph size s; dx and dy are the
// resolutions along the pixel axes of the glyph's x and y.
void build_scale(int s, int dx, int dy, int xs[31], int ys[31]) {
  // A very low box can give a size of 0 or less; at 0 each offset becomes floor(15 / 31) = 0 and
  // the glyph shrinks to its centre.
  s = std::max(s, 0);
  ys[15] = xs[15] = 0;
  for (int k = 1; k <= 15; ++k) {
    // Adding 15 rounds k * s / 31 to the nearest pixel, and the other half is the negated copy, so
    // the table is symmetric about index 15. Size 31 gives ys[0] = 480 / 31 = 15 and ys[30] = -15.
    ys[15 - k] = floor_div(15 + int64_t(k) * s, 31);
    ys[15 + k] = -ys[15 - k];
    if (plot.square || dx <= 0 || dy <= 0) {
      xs[15 + k] = ys[15 - k];
    } else {
      // The same rounding with the width scaled by dx / dy, which keeps the glyph's proportions
      // when dots are not square: size 31 with dx 200 and dy 100 reaches 94550 / 3100 = 30 dots at
      // k = 15.
      xs[15 + k] = floor_div(floor_div(int64_t(31) * dy, 2) + int64_t(k) * s * dx, int64_t(31) * dy);
    }
    xs[15 - k] = -xs[15 + k];
  }
}

bool descender(int c) { return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y'; }

// Walks a glyph, placing each grid point by place(X, Y) -> (x, y).
template <class Place>
void draw_glyph(int c, const int xs[31], const int ys[31], bool bold, int layer, bool clip, Place place) {
  const Font& f = stroke_font();
  unsigned code = unsigned(c) & 0xFF;
  // The shift is negative and is subtracted from Y below. At size 31 it is -6 - 5 = -11, so in
  // orientation 0 a descender moves 11 pixels toward larger y.
  int shift = descender(int(code)) ? ys[21] - ys[10] : 0;
  bool half = f.half_step[code];
  int i = f.first[code];
  bool have_prev = false, after_pen_up = false;
  int px = 0, py = 0;
  for (;; ++i) {
    const GlyphPoint& g = f.points[i];
    // Six bits can hold 63, but the scale tables end at index 30.
    int gx = std::min(g.x & 0x3F, 30), gy = std::min(g.y & 0x3F, 30);
    int X = half ? ((xs[gx] + xs[std::min(gx + 1, 30)]) >> 1) : xs[gx];
    int Y = ys[gy] - shift;
    int x, y;
    place(X, Y, x, y);
    if (g.x & kPenUp) {
      // Makes the next stroke count even when it has no length, so a dot survives at small sizes;
      // other strokes that collapse to one pixel are skipped.
      after_pen_up = true;
    } else if (have_prev && (after_pen_up || x != px || y != py)) {
      prims.draw_stroke(px, py, x, y, bold, layer, clip);
      after_pen_up = false;
    }
    px = x, py = y;
    have_prev = true;
    // This is the loop's only exit, so the points of each code must end with a kLastPoint entry.
    if (g.x & kLastPoint) break;
  }
}

void place_point(int orientation, int cx, int cy, int X, int Y, int& x, int& y) {
  switch (orientation & 7) {
    case 0: x = cx + X, y = cy + Y; break;
    case 2: x = cx - X, y = cy - Y; break;
    case 4: x = cx + X, y = cy - Y; break;
    case 6: x = cx - X, y = cy + Y; break;
    case 1: x = cx - Y, y = cy - X; break;
    case 3: x = cx + Y, y = cy + X; break;
    case 5: x = cx - Y, y = cy + X; break;
    default: x = cx + Y, y = cy - X; break;
  }
}

// Lines and the longest line in bytes, the first NUL ending the text.
void count_lines(const std::string& text, int& lines, int& longest) {
  // "AB\rCDE" gives 2 lines and a longest of 3. An empty text gives 1 and 0, and the placing
  // routines return on that 0 before dividing by it.
  lines = 1;
  longest = 0;
  int run = 0;
  for (char ch : text) {
    if (ch == 0) break;
    if (ch == '\r') {
      ++lines;
      run = 0;
      continue;
    }
    longest = std::max(longest, ++run);
  }
}

// Whether a glyph of the scale xs, ys centred on (cx, cy) can set a dot of
// the band: its strokes stay within the scale's reach of the centre (a
// descender's shift and a bold stroke's extra dot included), whichever way
// the glyph is turned.
bool glyph_meets_band(const int xs[31], const int ys[31], int cx, int cy) {
  // At size 31 on square dots the reach is 15 + 3 * 15 + 2 = 62, so a centre at x = -62 is still
  // drawn and one at -63 is not.
  int64_t reach = std::max<int64_t>(std::abs(int64_t(xs[30])), std::abs(int64_t(xs[0]))) +
                  3 * std::max<int64_t>(std::abs(int64_t(ys[0])), std::abs(int64_t(ys[30]))) + 2;
  return int64_t(cx) + reach >= 0 && int64_t(cx) - reach <= frame.W && int64_t(cy) + reach >= 0 &&
         int64_t(cy) - reach <= frame.H;
}

}  // namespace

void draw_char_across(int c, int orientation, int cx, int cy, int size, bool bold, int layer, bool clip) {
  FontState& fs = font_state;
  if (size != fs.across_size) {
    build_scale(size, plot.x_dpi, plot.y_dpi, fs.across_x, fs.across_y);
    fs.across_size = size;
  }
  // A glyph wholly off the band sets no dot: its strokes are cut to the band.
  if (clip && !glyph_meets_band(fs.across_x, fs.across_y, cx, cy)) return;
  draw_glyph(c, fs.across_x, fs.across_y, bold, layer, clip,
             [&](int X, int Y, int& x, int& y) { place_point(orientation, cx, cy, X, Y, x, y); });
}

void draw_char_along(int c, int orientation, int cx, int cy, int size, bool bold, int layer, bool clip) {
  FontState& fs = font_state;
  if (size != fs.along_size) {
    // The resolutions are swapped against draw_char_across because the glyph's X runs along the
    // pixel y axis here.
    build_scale(size, plot.y_dpi, plot.x_dpi, fs.along_x, fs.along_y);
    fs.along_size = size;
  }
  if (clip && !glyph_meets_band(fs.along_x, fs.along_y, cx, cy)) return;
  draw_glyph(c, fs.along_x, fs.along_y, bold, layer, clip,
             [&](int X, int Y, int& x, int& y) { place_point(orientation, cx, cy, X, Y, x, y); });
}

void place_text_across(const std::string& text, int orientation, int length, int lines, int longest, int x1,
                       int y1, int x2, int y2, int layer, bool clip) {
  if (longest < 1) return;
  // A line takes 5/4 of the size, the last one without its gap. With 45 rows inside the box and 2
  // lines the size is 180 / 9 = 20, and 20 + 25 fills the 45 rows.
  int size = (4 * (y2 - y1 - 1)) / (5 * lines - 1);
  int width = x2 - x1 - 1;
  int e = y2 - 1;
  bool bold = size > 15;
  int glyph = size;
  if (bold) --width, --e, glyph = size - 1;
  // An odd size has a middle pixel, so the glyph lies evenly about its centre; bold size 17 goes
  // to 16 and then 15.
  if (glyph % 2 == 0) --glyph;
  bool down = orientation == 0 || orientation == 6;
  int row = down ? y1 + 1 + size / 2 : e - size / 2;
  int column = 0;
  int n = std::min<int>(length, int(text.size()));
  for (int i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[size_t(i)]);
    if (ch == '\r') {
      row += down ? (5 * size) / 4 : -(5 * size) / 4;
      column = 0;
      continue;
    }
    int k = (orientation == 0 || orientation == 4) ? column : longest - 1 - column;
    // The centre of cell k when the width is split into longest cells: width 60, longest 3 and x1
    // = 0 give 11, 31 and 51. Shorter lines keep the same cells and leave the rest empty.
    int cx = int((int64_t(k) * width) / longest + width / (2 * longest) + x1 + 1);
    draw_char_across(ch, orientation, cx, row, glyph, bold, layer, clip);
    ++column;
  }
}

void place_text_along(const std::string& text, int orientation, int length, int lines, int longest, int x1,
                      int y1, int x2, int y2, int layer, bool clip) {
  if (longest < 1) return;
  int size = (4 * (x2 - x1 - 1)) / (5 * lines - 1);
  int span = y2 - y1 - 1;
  bool bold = size > 15;
  int glyph = size;
  if (bold) --span, glyph = size - 1;
  if (glyph % 2 == 0) --glyph;
  bool right = orientation == 1 || orientation == 5;
  int col = right ? x1 + 1 + size / 2 : (bold ? x2 - 2 : x2 - 1) - size / 2;
  int count = 0;
  int n = std::min<int>(length, int(text.size()));
  for (int i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[size_t(i)]);
    if (ch == '\r') {
      col += right ? (5 * size) / 4 : -(5 * size) / 4;
      count = 0;
      continue;
    }
    int k = (orientation == 3 || orientation == 5) ? count : longest - 1 - count;
    int cy = int((int64_t(k) * span) / longest + span / (2 * longest) + y1 + 1);
    draw_char_along(ch, orientation, col, cy, glyph, bold, layer, clip);
    ++count;
  }
}

void convert_text(const std::string& text, int32_t size, int length, int orientation, const int32_t box[4],
                  int layer, bool clip) {
  int x1 = x_to_pixel(box[0]), y1 = y_to_pixel(box[1]);
  int x2 = x_to_pixel(box[2]), y2 = y_to_pixel(box[3]);
  int mx = x_length_to_pixels(size);
  int my = plot.square ? mx : y_length_to_pixels(size);
  int o = orientation & 7;
  // With 2 or 4 orientations the higher codes fold onto the lower ones, so 6 becomes 0 or 2.
  switch (plot.text_orientations) {
    case 2:
      o &= 1;
      if (o == 1 && plot.rot_code == 3) o = 3;
      break;
    case 4: o &= 3; break;
    case 8:
      if (plot.plotter_type < 100) o ^= 4;
      break;
    default: break;
  }
  if (clip && !(y1 < frame.H && y2 > 0 && x1 < frame.W && x2 > 0)) return;
  // Strokes are clipped only when the box comes within one character size plus 9 dots of a band
  // edge. With W = 1000 and mx = 20, a box from 30 to 970 needs no clipping in x, while x1 = 29
  // does.
  bool prim_clip = int64_t(x1) <= int64_t(mx) + 9 || int64_t(x2) >= int64_t(frame.W) - mx - 9 ||
                   int64_t(y1) <= int64_t(my) + 9 || int64_t(y2) >= int64_t(frame.H) - my - 9;
  int lines, longest;
  count_lines(text, lines, longest);
  // A text far larger than the band is drawn only where it meets the band;
  // its layout is computed in pixels of the band, which must not overflow.
  if (int64_t(x2) - x1 > (int64_t(1) << 26) || int64_t(y2) - y1 > (int64_t(1) << 26)) return;
  if (o % 2 == 0)
    place_text_across(text, o, length, lines, longest, x1, y1, x2, y2, layer, prim_clip);
  else
    place_text_along(text, o, length, lines, longest, x1, y1, x2, y2, layer, prim_clip);
}

}  // namespace rastout
