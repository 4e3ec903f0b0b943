/*
 * Draws boxes, edge lists, lines and fill spans by ORing colour bytes into two byte planes, then
 * turns the planes into colour indices for the window. The kernels share bip, which holds the
 * raster and its refresh state, and kt, which holds the layer colours, planes and fills.
 * resize_graphics_image must run before any drawing, because dot() depends on the base and stride
 * it sets. Drawing adds bits and never removes them, so erasing means clear_bip and a redraw.
 * translate_image starts the update, passing the whole picture or the padded refresh box through
 * b_translate_image to put_on_screen.
 */
#include "editor/command/console.h"
#include "editor/ui/bitimage.h"

#include "platform/ui/console.h"
#include "editor/ui/rubber.h"

#include <algorithm>
#include <cstring>

#include "editor/command/journal.h"
#include "editor/ui/palette.h"
#include "editor/ui/draw.h"
#include "editor/ui/view.h"

namespace editor::ui {

BitImage bip;
KernelTables kt;

using db::asmScaleLength;
using db::asmScreenX;
using db::asmScreenY;
using db::scale_coord;

// Returns 0 for a size that is not positive as well as for an unchanged one. A real change empties
// both planes and the picture, so the contents have to be drawn again.
int resize_graphics_image(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  if (width == bip.width && height == bip.height) return 0;
  bip.width = width;
  bip.height = height;
  // Rounds to a multiple of four with at least six spare bytes per row: width 640 gives 648. The
  // spare bytes hold the guard columns, so column -1 of one row and column width of the row before
  // do not collide.
  bip.stride = (width + 9) & ~3;
  // Distance from a dot in plane 0 to the same dot in plane 1. It spans the six guard rows above
  // and the height, so the guard rows below plane 0 overlap those above plane 1. With height 480
  // and stride 648 it is 486 * 648 + 8 = 314936.
  bip.plane1_offset = (height + 6) * bip.stride + 8;
  bip.size = (2 * height + 6) * bip.stride + 8;
  // Room for both planes with their guard rows, and a margin before row -6
  // so that column -1 of the first guard row is inside the buffer.
  bip.buffer.assign(size_t(2 * height + 24) * size_t(bip.stride) + 64, 0);
  bip.base = bip.buffer.data() + 16;
  int s = bip.stride;
  // Address steps to the eight neighbours, from right through down, left and up, as rows grow
  // downwards. The order matches the direction codes 0 to 7 of kdx and kdy in asmDrawEdges.
  int32_t steps[8] = {1, s + 1, s, s - 1, -1, -s - 1, -s, 1 - s};
  std::memcpy(bip.neighbour, steps, sizeof steps);
  bip.screen.assign(size_t(width) * size_t(height), 0);
  // A new picture holds no rubber band.
  reset_rubber();
  // A nonzero offset marks a layer drawn in plane 1. It depends on the height, so it has to follow
  // the new size; layers in plane 0 keep 0.
  for (int l = 1; l < 256; ++l)
    if (kt.layer_plane_offset[l]) kt.layer_plane_offset[l] = bip.plane1_offset;
  view_resized();
  return 1;
}

void release_bit_image() {
  bip = BitImage{};
}

// ---- kernels ------------------------------------------------------------------------------

namespace {

// Takes byte k modulo 4 of a colour, so unequal bytes give an alternating dot pattern. Negative
// positions work too: -1 selects byte 3.
inline uint8_t byte_of(uint32_t bits, int k) { return uint8_t(bits >> (8 * (k & 3))); }

inline void or_dot(int x, int y, int32_t plane, uint8_t v) {
  if (v) *(dot(x, y) + plane) |= v;
}

// Clamps to one dot outside the raster, not to its border. A side cut off by the window thus falls
// on a guard row or column and does not appear as a false edge. Returns false when nothing
// remains.
bool clamp_box(int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
  x0 = std::max(x0, -1);
  x1 = std::min(x1, int32_t(bip.width));
  y0 = std::max(y0, -1);
  y1 = std::min(y1, int32_t(bip.height));
  return x0 <= x1 && y0 <= y1;
}

// The stipple dots of a row between x0 and x1 (both excluded), walking the
// pattern's step map from x0.
void stipple_row(int y, int32_t x0, int32_t x1, int pattern, int32_t plane, uint8_t v) {
  if (pattern <= 0 || pattern > 100 || x1 - x0 < 2) return;
  // The double modulo keeps negative rows in range: row -1 uses pattern row 23. Rows are 32 bytes
  // apart, of which 24 are indexed.
  const uint8_t* row = kt.stipple_table[pattern] + 32 * (((y % 24) + 24) % 24);
  int32_t x = x0;
  for (;;) {
    // The entry at the current column is the distance to the next dot: at column 10 a step of 4
    // draws column 14, whose own entry is read next. A step of 0 would never advance, so it ends
    // the row, as does a value with both top bits set.
    uint8_t step = row[((x % 24) + 24) % 24];
    if ((step & 0xc0) == 0xc0 || step == 0) return;
    x += step;
    if (x >= x1) return;
    or_dot(x, y, plane, v);
  }
}

// A 5 by 5 square of highlight bits around (cx, cy); skip: 0 none, 1 the
// centre row, 2 the centre column, 3 the diagonal x - cx = y - cy, 4 the
// other diagonal.
void mark_square(int32_t cx, int32_t cy, int skip) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      if ((skip == 1 && dy == 0) || (skip == 2 && dx == 0) || (skip == 3 && dx == dy) || (skip == 4 && dx == -dy))
        continue;
      int32_t x = cx + dx, y = cy + dy;
      if (x < -1 || x > bip.width || y < -1 || y > bip.height) continue;
      *dot(x, y) |= 1;
    }
}

// Rounds the sum down to an even number before halving, which gives the floor for negative sums as
// well: -3 becomes -4 and then -2, where plain division would give -1. The sum is 64 bits wide so
// that it cannot overflow.
int32_t middle(int32_t a, int32_t b) { return int32_t(((int64_t(a) + b) & ~int64_t(1)) / 2); }

}  // namespace

void asmClearBip(uint8_t mask) {
  if (console.view_off || bip.width == 0 || bip.height == 0) return;
  // Mask 0 wipes both planes with one memset that starts at row 0 and runs through the last row of
  // plane 1. Other masks are ANDed into plane 0 alone; 254, for example, removes the highlight bit
  // and leaves the colours.
  if (mask == 0) {
    std::memset(row_address(0), 0, size_t(bip.size) + 8);
    return;
  }
  for (int y = 0; y < bip.height; ++y) {
    uint8_t* r = row_address(y);
    for (int x = 0; x < bip.stride - 8 && x < bip.width + 1; ++x) r[x] &= mask;
  }
}

void asmDrawBox(const uint8_t* rec, bool marks_only, const DrawTransform& t, bool clip, uint32_t colour_bits) {
  if (console.view_off || bip.width == 0) return;
  // The record type decides where the colour comes from. Types 1 and 3 use their layer's tables;
  // type 1 takes its side marks from byte 24, type 3 from the low byte of colour_bits. Type 0
  // draws the frame bit, type 6 the highlight bit with four marks. Other types use colour_bits,
  // with highlight and marks added when selected.
  int type = rec[0] & 15;
  int fill = 0, marks = 0;
  uint32_t colour = colour_bits;
  int32_t plane = 0;
  if (type == 0) {
    colour = 0x02020202;
  } else if (type == 1 || type == 3) {
    int layer = rec[6];
    fill = kt.layer_fill[layer];
    colour = kt.layer_pixel_bits[layer];
    plane = kt.layer_plane_offset[layer];
    marks = type == 1 ? (rec[24] & 15) : int(colour_bits & 0xff);
  } else if (type == 6) {
    colour = 0x00000001;
    marks = 15;
  } else {
    if (rec[1] & kt.select_mask) {
      marks = 15;
      colour |= kt.select_bits;
    }
  }
  int32_t b[4];
  std::memcpy(b, rec + 8, 16);
  int32_t o[4];
  db::orient_box(b, o, t.orientation);
  // The offset is added in drawing units, after orientation and before scaling.
  int32_t x0 = scale_coord(o[0] + t.dx), y0 = scale_coord(o[1] + t.dy);
  int32_t x1 = scale_coord(o[2] + t.dx), y1 = scale_coord(o[3] + t.dy);
  if (clip && !clamp_box(x0, y0, x1, y1)) return;
  if (!clip) {
    // Unclipped boxes lie inside the view; the guard dots take any rounding.
    x0 = std::max(x0, -1);
    y0 = std::max(y0, -1);
    x1 = std::min(x1, int32_t(bip.width));
    y1 = std::min(y1, int32_t(bip.height));
    if (x0 > x1 || y0 > y1) return;
  }
  if (!marks_only) {
    if (fill == 1) {
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) or_dot(x, y, plane, byte_of(colour, x));
    } else {
      // Anchors the dash pattern to an even column, so boxes starting on different columns stay in
      // step. With x0 = 5, even is 6: column 6 takes byte 0 and column 7 byte 1. The end columns
      // use byte 0 whatever their parity.
      int32_t even = (x0 + 1) & ~1;
      if (even < x0) even = x0;
      for (int32_t y : {y0, y1}) {
        for (int32_t x = x0; x <= x1; ++x) {
          uint8_t v = (x == x0 || x == x1) ? byte_of(colour, 0) : byte_of(colour, x - even);
          or_dot(x, y, plane, v);
        }
        if (y0 == y1) break;
      }
      if (fill == 0) {
        // The sides of an unfilled box alternate between bytes 0 and 1, again counted from an even
        // row.
        int32_t ey = y0 & 1 ? y0 + 1 : y0;
        for (int32_t y = ey; y < y1; ++y) {
          uint8_t v = byte_of(colour, (y - ey) & 1);
          or_dot(x0, y, plane, v);
          if (x1 != x0) or_dot(x1, y, plane, v);
        }
      } else {
        // A stippled box gets sides in byte 0 of the colour, and the pattern fills the columns
        // strictly between them.
        for (int32_t y = y0 + 1; y < y1; ++y) {
          or_dot(x0, y, plane, byte_of(colour, 0));
          or_dot(x1, y, plane, byte_of(colour, 0));
          stipple_row(y, x0, x1, fill, plane, byte_of(colour, 0));
        }
      }
    }
  }
  // Mark bits are 8 left, 2 right, 4 upper and 1 lower side. The squares sit at the middle of the
  // clamped side: rows -50 to 100 are cut to -1 to 100, which puts the mark at row 49. The skip
  // argument leaves the side's own line uncovered.
  int m = marks & kt.mark_mask;
  if (m) {
    if (m & 8) mark_square(x0, middle(y0, y1), 2);
    if (m & 2) mark_square(x1, middle(y0, y1), 2);
    if (m & 4) mark_square(middle(x0, x1), y0, 1);
    if (m & 1) mark_square(middle(x0, x1), y1, 1);
  }
}

// The list ends at the first entry whose code has bit 0x80, so that terminator is required. Hidden
// entries and those without flag bit 1 get no mark.
void asmMarkSelectedSides(const EdgeEntry* e) {
  for (; !(e->code & 0x80); ++e) {
    if (!(e->flags & 1) || e->hidden) continue;
    int c = e->code;
    if (c == 0 || c == 4) {
      mark_square(middle(e->x0, e->x1), e->y0, 1);
    } else if (c == 2 || c == 6) {
      mark_square(e->x0, middle(e->y0, e->y1), 2);
    } else if (c < 8) {
      // From the lower end (larger row) half the row span along the edge.
      int32_t lx = e->y0 > e->y1 ? e->x0 : e->x1, ly = std::max(e->y0, e->y1);
      int32_t ux = e->y0 > e->y1 ? e->x1 : e->x0;
      // On a 45 degree edge columns and rows change equally, so half the row span serves for both.
      // From (10, 20) up to (16, 14) half is 3 and the centre (13, 17).
      int32_t half = (std::max(e->y0, e->y1) - std::min(e->y0, e->y1)) >> 1;
      int32_t cx = lx + (ux > lx ? half : -half), cy = ly - half;
      mark_square(cx, cy, ux > lx ? 4 : 3);
    } else if (c < 16) {
      // Codes 8 to 15 have no fixed slope, so the full square is drawn. Below, code 17 marks the
      // first end and code 16 the second.
      mark_square(int32_t((int64_t(e->x0) + e->x1) / 2), int32_t((int64_t(e->y0) + e->y1) / 2), 0);
    } else if (c == 17) {
      mark_square(e->x0, e->y0, 0);
    } else if (c == 16) {
      mark_square(e->x1, e->y1, 0);
    }
  }
}

namespace {

inline bool on_raster(int32_t x, int32_t y) { return x >= -1 && x <= bip.width && y >= -1 && y <= bip.height; }

// C++ division rounds towards zero; the Bresenham offsets in asmDrawEdges start from a negative
// error and need the floor, so that -1 / 4 gives -1 and not 0.
int64_t floor_div64(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

void asmDrawEdges(const EdgeEntry* e, uint32_t pattern, int32_t plane) {
  if (console.view_off || bip.width == 0) return;
  // The two low bytes of the pattern alternate along an edge. Horizontal and vertical edges choose
  // by absolute column or row, so overlapping ones agree on each dot; sloped edges count from
  // their starting end.
  uint8_t b[2] = {byte_of(pattern, 0), byte_of(pattern, 1)};
  for (; !(e->code & 0x80); ++e) {
    int c = e->code;
    if (e->hidden || c >= 16) continue;
    int32_t x0 = e->x0, y0 = e->y0, x1 = e->x1, y1 = e->y1;
    if (c == 0 || c == 4) {
      // An edge that runs against the direction its code states is not drawn. The vertical and
      // diagonal branches apply the same test.
      if ((c == 0 && x1 < x0) || (c == 4 && x1 > x0)) continue;
      int32_t l = std::min(x0, x1), r = std::max(x0, x1);
      l = std::max(l, -1);
      r = std::min(r, int32_t(bip.width));
      if (y0 < -1 || y0 > bip.height) continue;
      for (int32_t x = l; x <= r; ++x) or_dot(x, y0, plane, b[x & 1]);
    } else if (c == 2 || c == 6) {
      if ((c == 2 && y1 < y0) || (c == 6 && y1 > y0)) continue;
      int32_t t = std::max(std::min(y0, y1), -1), u = std::min(std::max(y0, y1), int32_t(bip.height));
      if (x0 < -1 || x0 > bip.width) continue;
      for (int32_t y = t; y <= u; ++y) or_dot(x0, y, plane, b[y & 1]);
    } else if (c < 8) {
      static const int kdx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, kdy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
      if ((x1 - x0) * kdx[c] < 0 || (y1 - y0) * kdy[c] < 0) continue;
      // From the upper end (smaller row), which gets the first byte.
      int32_t ux = y0 < y1 ? x0 : x1, uy = std::min(y0, y1);
      int32_t sx = (y0 < y1 ? x1 : x0) > ux ? 1 : -1;
      int64_t n = std::llabs(int64_t(y1) - y0);
      // Only the rows of the raster are walked.
      int64_t k0 = std::max<int64_t>(0, -1 - int64_t(uy)), k1 = std::min<int64_t>(n, int64_t(bip.height) - uy);
      for (int64_t k = k0; k <= k1; ++k) {
        int64_t x = ux + sx * k, y = uy + k;
        // The column is clamped to just outside the raster before it is narrowed to 32 bits, so a
        // far-off value cannot wrap round and land inside.
        if (on_raster(int32_t(std::clamp<int64_t>(x, -2, bip.width + 1)), int32_t(y))) or_dot(int32_t(x), int32_t(y), plane, b[k & 1]);
      }
    } else {
      // Starting from the smaller x gives the same dots whichever end the list names first.
      if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
      }
      int64_t dx = int64_t(x1) - x0, dy = std::abs(int64_t(y1) - y0);
      int32_t sy = y1 >= y0 ? 1 : -1;
      bool xmajor = dx >= dy;
      int64_t major = xmajor ? dx : dy, minor = xmajor ? dy : dx;
      // Bresenham from the end with the smaller x: the error starts at minus
      // half the major length and the minor step is taken when it reaches
      // zero; after k steps the minor offset is floor((e0 + k minor) / major)
      // + 1, so only the steps that reach the raster are walked.
      int64_t e0 = -(major >> 1);
      int64_t k0 = 0, k1 = major;
      if (xmajor) {
        k0 = std::max<int64_t>(k0, -1 - int64_t(x0));
        k1 = std::min<int64_t>(k1, int64_t(bip.width) - x0);
      } else if (sy > 0) {
        k0 = std::max<int64_t>(k0, -1 - int64_t(y0));
        k1 = std::min<int64_t>(k1, int64_t(bip.height) - y0);
      } else {
        // The row falls as k grows here, so y0 - k lies within -1 to height when k runs from y0 -
        // height to y0 + 1.
        k0 = std::max<int64_t>(k0, int64_t(y0) - bip.height);
        k1 = std::min<int64_t>(k1, int64_t(y0) + 1);
      }
      for (int64_t k = k0; k <= k1; ++k) {
        // With major 5 and minor 2, e0 is -2 and the offsets for k = 0 to 5 are 0, 1, 1, 1, 2, 2.
        // Lengths 0 and 1 are handled apart: 0 would divide by zero, and 1 has e0 = 0, which would
        // already give offset 1 at k = 0.
        int64_t m = major <= 1 ? k * minor : floor_div64(e0 + k * minor, major) + 1;
        int64_t x = xmajor ? x0 + k : x0 + m;
        int64_t y = xmajor ? y0 + sy * m : y0 + sy * k;
        if (x >= -1 && x <= bip.width && y >= -1 && y <= bip.height) or_dot(int32_t(x), int32_t(y), plane, b[k & 1]);
      }
    }
  }
}

void fill_span(int y, int32_t x0, int32_t x1, int layer, bool clip) {
  int f = kt.layer_fill[layer];
  if (y < -1 || y > bip.height) return;
  uint32_t colour = kt.layer_pixel_bits[layer];
  int32_t plane = kt.layer_plane_offset[layer];
  if (clip) {
    // A stipple excludes its start column, so it begins at -1 to be able to reach column 0; a
    // solid fill includes its start and begins at 0. A layer with fill 0 draws nothing in this
    // function.
    if (x0 <= 0) x0 = f == 1 ? 0 : -1;
    if (x1 >= bip.width) x1 = bip.width - 1;
  }
  if (x1 < x0) return;
  if (f == 1) {
    for (int32_t x = std::max(x0, -1); x <= std::min(x1, int32_t(bip.width)); ++x)
      or_dot(x, y, plane, byte_of(colour, x));
  } else if (f >= 2) {
    stipple_row(y, x0, x1, f, plane, byte_of(colour, 0));
  }
}

// Fills a whole rectangle, corners included, and expects them in ascending order: clamp_box
// rejects a reversed pair.
void asmDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int layer, bool clip) {
  if (console.view_off || bip.width == 0) return;
  if (clip && !clamp_box(x0, y0, x1, y1)) return;
  if (!clip && !clamp_box(x0, y0, x1, y1)) return;
  int f = kt.layer_fill[layer];
  uint32_t colour = kt.layer_pixel_bits[layer];
  int32_t plane = kt.layer_plane_offset[layer];
  for (int32_t y = y0; y <= y1; ++y) {
    if (f == 1) {
      for (int32_t x = x0; x <= x1; ++x) or_dot(x, y, plane, byte_of(colour, x));
    } else {
      // Widened by one on both sides because stipple_row leaves out its end columns.
      stipple_row(y, x0 - 1, x1 + 1, f, plane, byte_of(colour, 0));
    }
  }
}

void asmDrawScaledLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int layer, bool clip) {
  asmDrawLine(scale_coord(x0), scale_coord(y0), scale_coord(x1), scale_coord(y1), layer, clip);
}

void asmTranslateImage(int x, int y, int w, int rows, uint8_t* dst, int dst_stride) {
  const uint8_t* table = palette_trans_table();
  for (int r = 0; r < rows; ++r) {
    int row = y + r;
    const uint8_t* p0 = dot(0, row);
    const uint8_t* p1 = p0 + bip.plane1_offset;
    for (int i = 0; i < w; ++i) {
      int col = x + i;
      // The table has one 65536-entry block per diagonal phase, indexed by both plane bytes.
      // Column 5, row 10 has phase 3; with plane bytes 4 and 1 the index is 3 * 65536 + 4 + 256 =
      // 196868. Coordinates must not be negative, which b_translate_image ensures.
      int phase = (col + row) % 12;
      dst[size_t(r) * size_t(dst_stride) + size_t(i)] =
          table[size_t(phase) * 65536 + p0[col] + 256u * p1[col]];
    }
  }
}

// ---- update -------------------------------------------------------------------------------

void clear_bip(uint8_t mask) {
  if (mask != 254 && draw_state_eip_active()) bip.redraw_level = std::max(bip.redraw_level, 4);
  bip.redraw_flags |= 1;
  if (bip.width == 0 || bip.height == 0) return;
  asmClearBip(mask);
}

void reset_refresh() {
  // An inverted box stands for empty: the first box added replaces all four limits, and
  // translate_image recognises the empty state by left exceeding right.
  bip.refresh_box[0] = bip.refresh_box[1] = db::kDrawingLimit;
  bip.refresh_box[2] = bip.refresh_box[3] = -db::kDrawingLimit;
  bip.refresh_points = 0;
  bip.partial_refresh = false;
  bip.redraw_level = 0;
}

void add_refresh_box(const int32_t b[4]) {
  if (bip.undo_running) return;
  bip.refresh_box[0] = std::min(bip.refresh_box[0], b[0]);
  bip.refresh_box[1] = std::min(bip.refresh_box[1], b[1]);
  bip.refresh_box[2] = std::max(bip.refresh_box[2], b[2]);
  bip.refresh_box[3] = std::max(bip.refresh_box[3], b[3]);
}

void add_refresh_point(int32_t x, int32_t y) {
  if (bip.undo_running) return;
  int32_t b[4] = {x, y, x, y};
  add_refresh_box(b);
  ++bip.refresh_points;
}

void b_translate_image(int x, int y, int w, int h) {
  w = (w + 1) & ~1;
  x = std::max(x, 0);
  y = std::max(y, 0);
  w = std::min(w, bip.width - x);
  h = std::min(h, bip.height - y);
  if (w <= 0 || h <= 0) return;
  bip.last_update[0] = x;
  bip.last_update[1] = y;
  bip.last_update[2] = w;
  bip.last_update[3] = h;
  ++bip.updates;
  if (console.view_off) return;
  asmTranslateImage(x, y, w, h, bip.screen.data() + size_t(y) * size_t(bip.width) + size_t(x), bip.width);
  // The rubber bands lie on the picture, not in the raster.
  redraw_sketches(x, y, w, h);
  // Comes last so that the window receives the translated dots with the rubber bands already over
  // them.
  put_on_screen(x, y, w, h);
}

void put_on_screen(int x, int y, int w, int h) {
  platform::ui::Backend& screen = platform::ui::backend();
  if (!screen.has_screen()) return;
  x = std::max(x, 0);
  y = std::max(y, 0);
  w = std::min(w, bip.width - x);
  h = std::min(h, bip.height - y);
  if (w <= 0 || h <= 0) return;
  // The colour values are rebuilt for each transfer, so a changed palette register shows up with
  // the next one.
  uint32_t rgb[256];
  for (int i = 0; i < 256; ++i) rgb[i] = colour_rgb(colour_of_index(uint8_t(i)));
  screen.put_image(x, y, w, h, bip.screen.data() + size_t(y) * size_t(bip.width) + size_t(x), size_t(bip.width), rgb);
}

uint32_t colour_rgb(int c) {
  const uint8_t* k = pal.registers[c < 0 || c > 15 ? 0 : c];
  uint32_t v = 0;
  // Spreads a register value of 0 to 63 over 0 to 255: 63 gives 252 + 3 = 255 and 32 gives 128 + 2
  // = 130. The first register byte ends up highest in the result.
  for (int i = 0; i < 3; ++i) v = (v << 8) | uint32_t(uint8_t(k[i] * 4 + k[i] / 16));
  return v;
}

void translate_image(bool flush) {
  if (flush) journal_text("~");
  // With the view off nothing is translated; the flag just records that an update was asked for.
  if (console.view_off) {
    bip.redraw_flags |= 0x20;
    return;
  }
  if (bip.width == 0) return;
  // Pending drawing and the grids must be in the raster before it is translated, or this update
  // would miss them.
  run_pending_eip_draw();
  draw_grids();
  // The partial path needs a box that is not empty and fewer than 500 points; otherwise the whole
  // picture is updated.
  if (bip.partial_refresh && bip.refresh_points < 500 && !draw_state_eip_placements() &&
      bip.refresh_box[0] <= bip.refresh_box[2]) {
    int32_t l = asmScreenX(bip.refresh_box[0]), r = asmScreenX(bip.refresh_box[2]);
    int32_t t = asmScreenY(bip.refresh_box[1]), b = asmScreenY(bip.refresh_box[3]);
    // Pads the box and aligns it to an even left and an odd right column, giving an even width:
    // columns 100 to 150 become 88 to 161, 74 dots. A box wholly outside the window leads to no
    // update at all.
    l = std::max(l - 11, 0) & ~1;
    r = std::min(r + 11, int32_t(bip.width) - 1) | 1;
    t = std::max(t - 11, 0);
    b = std::min(b + 16, int32_t(bip.height) - 1);
    if (l <= r && t <= b && r >= 0 && b >= 0 && l < bip.width && t < bip.height) {
      b_translate_image(l, t, r - l + 1, b - t + 1);
    }
    return;
  }
  b_translate_image(0, 0, bip.width, bip.height);
}

int screen_colour(int x, int y) {
  if (x < 0 || y < 0 || x >= bip.width || y >= bip.height) return -1;
  return colour_of_index(bip.screen[size_t(y) * size_t(bip.width) + size_t(x)]);
}

std::string screen_ppm() {
  std::string out = "P6\n" + std::to_string(bip.width) + " " + std::to_string(bip.height) + "\n255\n";
  for (int y = 0; y < bip.height; ++y)
    for (int x = 0; x < bip.width; ++x) {
      int c = screen_colour(x, y);
      uint32_t v = colour_rgb(c);
      // Sends the highest byte first, which is the red, green, blue order that the binary PPM
      // format expects.
      for (int i = 2; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 255));
    }
  return out;
}

}  // namespace editor::ui
