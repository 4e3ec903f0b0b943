/*
 * Sets dots, lines, fills and font strokes in the band buffer, with one set of functions for each
 * buffer layout. The monochrome set packs 8 rows of a column into one byte of a stripe; the colour
 * set uses a byte per dot in a chosen plane and adds layer masks to it. The geometry is shared:
 * templates clip and step, and call back into the set that stores the dots. Callers go through
 * prims, which install_primitives must have set to match the band's layout. Coordinates are
 * relative to frame, whose W and H are the last valid column and row. Since drawing only adds
 * bits, the order of figures does not matter, but the band must be cleared first.
 */
#include "plot/rastout/prims.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plot/rastout/scan.h"
#include "plot/rastout/tables.h"

namespace rastout {

Frame frame;
BandBuffer band;
PrimitiveSet prims;

// Leaves the monochrome set installed, so a colour plot has to call install_primitives again after
// a reset.
void reset_prims() {
  frame = Frame{};
  band = BandBuffer{};
  install_primitives(false);
}

void BandBuffer::clear() { std::memset(bytes.data(), 0, bytes.size()); }

namespace {

// Mask tables of the monochrome set, by row within a stripe.
inline uint8_t start_mask(int i) { return uint8_t(0xFF >> i); }
// The top bit is the first row of a stripe. Rows 2 to 5 give 0x3F from start_mask and 0xFC from
// here, and their AND is 0x3C.
inline uint8_t end_mask(int i) { return uint8_t((0xFF << (7 - i)) & 0xFF); }

// ---- geometry shared by both sets -----------------------------------------------------

// A vertical run clipped to the band; false when nothing is left.
bool clip_vrun(int x, int& y1, int& y2) {
  // W and H are themselves valid positions, so only values beyond them are rejected.
  if (x < 0 || x > frame.W || y1 > frame.H || y2 < 0) return false;
  y1 = std::max(y1, 0);
  y2 = std::min(y2, frame.H);
  return true;
}

bool clip_hrun(int& x1, int y, int& x2) {
  if (y < 0 || y > frame.H || x1 > frame.W || x2 < 0) return false;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, frame.W);
  return true;
}

bool in_band(double x, double y) { return x >= 0 && x <= frame.Wd && y >= 0 && y <= frame.Hd; }

// Cuts a segment to 0 .. W by 0 .. H; false when it lies wholly beyond a side.
bool clip_segment(double& x1, double& y1, double& x2, double& y2) {
  auto cut = [](double& a1, double& b1, double& a2, double& b2, double lo, double hi) {
    // Rejecting segments beyond one side first also protects the division below: an end that needs
    // cutting then has its other end at a different coordinate.
    if ((a1 < lo && a2 < lo) || (a1 > hi && a2 > hi)) return false;
    for (double* e : {&a1, &a2}) {
      double& a = *e;
      double& b = e == &a1 ? b1 : b2;
      double other_a = e == &a1 ? a2 : a1, other_b = e == &a1 ? b2 : b1;
      double side = a < lo ? lo : a > hi ? hi : a;
      if (side != a) {
        b = b + (side - a) * (other_b - b) / (other_a - a);
        a = side;
      }
    }
    return true;
  };
  // The same cut serves both axes with the coordinates swapped. The second works on the ends
  // already trimmed in x, so a segment passing a corner outside is rejected there.
  return cut(x1, y1, x2, y2, 0, frame.Wd) && cut(y1, x1, y2, x2, 0, frame.Hd);
}

// Walks a line between fractional points in fixed point, calling set(x, y).
template <class Set>
void walk_line(double x1, double y1, double x2, double y2, bool clip, Set set) {
  // A false clip is only a hint: any end outside the band turns clipping on, because set writes
  // without checking.
  if (!clip && !(in_band(x1, y1) && in_band(x2, y2))) clip = true;
  if (clip && !clip_segment(x1, y1, x2, y2)) return;
  double dx = x2 - x1, dy = y2 - y1;
  if (std::fabs(dy) <= std::fabs(dx) || (dx == 0 && dy == 0)) {
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    double slope = x2 > x1 ? (y2 - y1) / (x2 - x1) : 0;
    // Only whole columns between the fractional ends are visited; a line from 1.2 to 1.8 contains
    // none and sets nothing.
    int64_t c = int64_t(std::ceil(x1)), last = int64_t(std::floor(x2));
    if (c > last) return;
    double y = y1 + (double(c) - x1) * slope;
    bool rising = slope >= 0;
    int64_t r, f;
    // Starting half a unit up makes the carry round to the nearest row. A rising line at y = 3.7
    // starts with r = 3 and f at 1.2 units, and the first carry moves it to row 4; a falling line
    // mirrors this from the row above.
    if (rising) {
      r = int64_t(std::floor(y));
      f = int64_t((y - double(r)) * double(kFixed) + double(kFixed / 2));
    } else {
      r = int64_t(std::ceil(y));
      f = int64_t(double(kFixed / 2) - (y - double(r)) * double(kFixed));
    }
    int64_t step = int64_t(std::fabs(slope) * double(kFixed) + 0.5);
    for (; c <= last; ++c) {
      // The slope is at most 1 here, so one carry per column is enough.
      if (f >= kFixed) r += rising ? 1 : -1, f -= kFixed;
      set(int(c), int(r));
      f += step;
    }
    return;
  }
  // Steep lines step by row instead, so each row gets a dot and no gaps appear.
  if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
  double slope = (y2 - y1) / (x2 - x1);  // |slope| > 1, x2 != x1 here
  bool grows = slope > 0;
  double inv = 1.0 / slope;
  int64_t r = int64_t(std::ceil(y1)), last = int64_t(std::floor(y2));
  // These are the outermost whole columns within the two ends. If the rounded walk begins or
  // finishes in another column, an extra dot is set there.
  int64_t start_col = grows ? int64_t(std::ceil(x1)) : int64_t(std::floor(x1));
  int64_t end_col = grows ? int64_t(std::floor(x2)) : int64_t(std::ceil(x2));
  if (r > last) return;
  double x = x1 + (double(r) - y1) * inv;
  int64_t c, f;
  if (grows) {
    c = int64_t(std::floor(x));
    f = int64_t((x - double(c)) * double(kFixed) + double(kFixed / 2));
  } else {
    c = int64_t(std::ceil(x));
    f = int64_t(double(kFixed / 2) - (x - double(c)) * double(kFixed));
  }
  int64_t step = int64_t(double(kFixed) / std::fabs(slope) + 0.5);
  bool first = true;
  int64_t col = c;
  for (; r <= last; ++r) {
    if (f >= kFixed) c += grows ? 1 : -1, f -= kFixed;
    if (first) {
      if (c != start_col) set(int(start_col), int(std::round(y1)));
      first = false;
    }
    set(int(c), int(r));
    col = c;
    f += step;
  }
  if (col != end_col) set(int(end_col), int(std::round(y2)));
}

// A font stroke between integer points: runs for the straight ones, a dot,
// or a midpoint walk; set_block(x, y) sets one pixel or, bold, a 2 x 2 block.
template <class VRun, class HRun, class Set>
void walk_stroke(int x1, int y1, int x2, int y2, bool bold, bool clip, VRun vrun, HRun hrun, Set set) {
  // Bold strokes also cover the next column and row, so the limits further down shrink by one to
  // keep the 2 x 2 block inside the band.
  int b = bold ? 1 : 0;
  if (x1 == x2 && y1 != y2) {
    int lo = std::min(y1, y2), hi = std::max(y1, y2);
    vrun(x1, lo, hi + b, clip);
    if (bold) vrun(x1 + 1, lo, hi + 1, clip);
    return;
  }
  if (y1 == y2 && x1 != x2) {
    int lo = std::min(x1, x2), hi = std::max(x1, x2);
    hrun(lo, y1, hi + b, clip);
    if (bold) hrun(lo, y1 + 1, hi + 1, clip);
    return;
  }
  int wmax = frame.W - b, hmax = frame.H - b;
  if (x1 == x2 && y1 == y2) {
    if (!clip && (x1 < 0 || x1 > wmax || y1 < 0 || y1 > hmax)) clip = true;
    if (clip && (x1 < 0 || x1 >= frame.W - 2 || y1 < 0 || y1 >= frame.H - 2)) return;
    set(x1, y1);
    if (bold) set(x1 + 1, y1), set(x1, y1 + 1), set(x1 + 1, y1 + 1);
    return;
  }
  int64_t ax = x1, ay = y1, bx = x2, by = y2;
  auto inside = [&](int64_t x, int64_t y) { return x >= 0 && x <= wmax && y >= 0 && y <= hmax; };
  // The callbacks for dots do no checking, so clipping is forced here too. Straight runs above
  // pass clip on, since their callbacks check for themselves.
  if (!clip && !(inside(ax, ay) && inside(bx, by))) clip = true;
  if (clip) {
    if ((ax < 0 && bx < 0) || (ax > wmax && bx > wmax) || (ay < 0 && by < 0) || (ay > hmax && by > hmax)) return;
    // Ends are cut in whole numbers, first to the columns, then to the rows; dxdy is taken afresh
    // from the ends already moved.
    double dydx = double(by - ay) / double(bx - ax != 0 ? bx - ax : 1);
    for (int64_t* e : {&ax, &bx}) {
      int64_t& x = *e;
      int64_t& y = e == &ax ? ay : by;
      int64_t side = x < 0 ? 0 : x > wmax ? wmax : x;
      if (side != x) {
        y -= int64_t(double(x - side) * dydx);
        x = side;
      }
    }
    if ((ay < 0 && by < 0) || (ay > hmax && by > hmax)) return;
    // Cutting in x can bring both ends to the same row, hence the substitute divisor of 1.
    double dxdy = double(bx - ax) / double(by - ay != 0 ? by - ay : 1);
    for (int64_t* e : {&ay, &by}) {
      int64_t& y = *e;
      int64_t& x = e == &ay ? ax : bx;
      int64_t side = y < 0 ? 0 : y > hmax ? hmax : y;
      if (side != y) {
        x -= int64_t(double(y - side) * dxdy);
        y = side;
      }
    }
    // Integer rounding can leave an end just outside after both cuts; the stroke is then dropped
    // rather than written out of range.
    if (!inside(ax, ay) || !inside(bx, by)) return;
  }
  int64_t dx = bx - ax, dy = by - ay;
  bool x_major = std::llabs(dx) >= std::llabs(dy);
  // The ends are swapped so that the longer direction always counts upward; only the minor step s
  // carries a sign.
  if (x_major ? dx < 0 : dy < 0) std::swap(ax, bx), std::swap(ay, by), dx = -dx, dy = -dy;
  int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  int64_t m = x_major ? ax : ay, n = x_major ? ay : ax;
  int64_t s = minor < 0 ? -1 : 1, dm = std::llabs(minor), err = 0;
  auto put = [&](int64_t a, int64_t c) {
    int px = int(x_major ? a : c), py = int(x_major ? c : a);
    set(px, py);
    if (bold) set(px + 1, py), set(px, py + 1), set(px + 1, py + 1);
  };
  put(m, n);
  for (int64_t k = 0; k < major; ++k) {
    ++m;
    err += dm;
    // Midpoint rule: with major = 5 and dm = 2, err passes 2 at the second and fourth steps, so
    // the minor coordinate runs 0, 0, 1, 1, 2, 2 and ends exactly on the last point.
    if (err > major / 2) err -= major, n += s;
    put(m, n);
  }
}

// Per-column bounds of a trapezoid clamped to the band; calls column(x, lo, hi).
template <class Column>
void trapezoid_columns(int x1, int x2, const StripEdge& lower, const StripEdge& upper, Column column) {
  // Columns are limited before the bound tables are used, because those hold little more than one
  // page width.
  x1 = std::max(x1, 0);
  x2 = std::min(x2, frame.W);
  if (x1 > x2) return;
  if (lower.slope_sign == 0 && upper.slope_sign == 0) {
    // The edge rows themselves are left out: a lower edge at 10 and an upper edge at 20 fill rows
    // 11 to 19.
    int lo = int(std::trunc(lower.y1 + 1.5)), hi = int(std::trunc(upper.y1 - 0.5));
    lo = std::max(lo, 0);
    hi = std::min(hi, frame.H);
    if (lo <= hi)
      for (int x = x1; x <= x2; ++x) column(x, lo, hi);
    return;
  }
  // Sloped edges are first turned into a low and a high row per column. The offsets 0.5 and -0.5
  // pull both bounds inward, and a column whose bounds cross gets nothing.
  edge_to_column_bounds(bounds.low(0), x1, x2, lower, 0.5);
  edge_to_column_bounds(bounds.up(0), x1, x2, upper, -0.5);
  for (int x = x1; x <= x2; ++x) {
    int lo = std::max(*bounds.low(x), 0), hi = std::min(*bounds.up(x), frame.H);
    if (lo <= hi) column(x, lo, hi);
  }
}

// ---- the monochrome set ---------------------------------------------------------------

void mono_set(int x, int y) { band.mono(x, y) |= uint8_t(0x80 >> (y & 7)); }

// Needs y1 <= y2, both inside the band. For rows 5 to 20 the first byte gets 0x07, stripe 1 is
// filled whole, and the last byte gets 0xF8.
void mono_column_run(int x, int y1, int y2) {
  int s1 = y1 >> 3, s2 = y2 >> 3;
  if (s1 == s2) {
    band.mono(x, y1) |= uint8_t(start_mask(y1 & 7) & end_mask(y2 & 7));
    return;
  }
  band.mono(x, y1) |= start_mask(y1 & 7);
  for (int s = s1 + 1; s < s2; ++s) band.mono_stripe(s)[x] = 0xFF;
  band.mono(x, y2) |= end_mask(y2 & 7);
}

// Clips when asked to or when the run sticks out, so a wrong hint costs only the test. The layer
// is unused, as this layout has a single plane.
void mono_vline(int x, int y1, int y2, int, bool clip) {
  if (y1 > y2) return;
  if (!clip && (x < 0 || x > frame.W || y1 < 0 || y2 > frame.H)) clip = true;
  if (clip && !clip_vrun(x, y1, y2)) return;
  mono_column_run(x, y1, y2);
}

void mono_hline(int x1, int y, int x2, int, bool clip) {
  if (x1 > x2) return;
  if (!clip && (y < 0 || y > frame.H || x1 < 0 || x2 > frame.W)) clip = true;
  if (clip && !clip_hrun(x1, y, x2)) return;
  // All columns of one row share the same bit of the same stripe, so a single mask serves the
  // whole run.
  uint8_t bit = uint8_t(0x80 >> (y & 7));
  uint8_t* s = band.mono_stripe(y >> 3);
  for (int x = x1; x <= x2; ++x) s[x] |= bit;
}

void mono_line(double x1, double y1, double x2, double y2, int, bool clip) {
  walk_line(x1, y1, x2, y2, clip, mono_set);
}

// One column of a stippled fill in the monochrome layout.
void mono_fill_column(int x, int y1, int y2, const uint8_t* bits) {
  // The pattern repeats every 24 rows, stored as three groups of 24 column bytes. g is the group
  // for the stripe holding y1, and each further stripe moves on by one, returning to 0 after 2.
  int pc = pattern_column(x);
  int g = tables.stripe_offset[pattern_row(y1)] / 24;
  int s1 = y1 >> 3, s2 = y2 >> 3;
  uint8_t b = bits[g * 24 + pc];
  if (s1 == s2) {
    band.mono(x, y1) |= uint8_t(b & start_mask(y1 & 7) & end_mask(y2 & 7));
    return;
  }
  band.mono(x, y1) |= uint8_t(b & start_mask(y1 & 7));
  for (int s = s1 + 1; s < s2; ++s) {
    g = (g + 1) % 3;
    band.mono_stripe(s)[x] |= bits[g * 24 + pc];
  }
  g = (g + 1) % 3;
  band.mono(x, y2) |= uint8_t(bits[g * 24 + pc] & end_mask(y2 & 7));
}

// Trims the corners in place, and returns false when nothing of the rectangle is left in the band.
bool clamp_rect(int& x1, int& y1, int& x2, int& y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, frame.W);
  y2 = std::min(y2, frame.H);
  return x1 <= x2 && y1 <= y2;
}

void mono_fill_rect(int x1, int y1, int x2, int y2, int layer, bool) {
  // A negative entry means the layer has no pattern, so it is tested before the bitmap is fetched.
  // The clip flag is ignored because the rectangle is always trimmed.
  if (tables.pattern_entry[layer] < 0 || !clamp_rect(x1, y1, x2, y2)) return;
  const uint8_t* bits = tables.bitmap(layer);
  for (int x = x1; x <= x2; ++x) mono_fill_column(x, y1, y2, bits);
}

void mono_fill_trapezoid(int x1, int x2, const StripEdge& lower, const StripEdge& upper, int layer, bool) {
  if (tables.pattern_entry[layer] < 0) return;
  const uint8_t* bits = tables.bitmap(layer);
  // trapezoid_columns delivers bounds already limited to the band, which mono_fill_column depends
  // on.
  trapezoid_columns(x1, x2, lower, upper, [&](int x, int lo, int hi) { mono_fill_column(x, lo, hi, bits); });
}

void mono_stroke(int x1, int y1, int x2, int y2, bool bold, int layer, bool clip) {
  walk_stroke(
      x1, y1, x2, y2, bold, clip, [&](int x, int a, int b, bool c) { mono_vline(x, a, b, layer, c); },
      [&](int a, int y, int b, bool c) { mono_hline(a, y, b, layer, c); }, mono_set);
}

// ---- the colour set -------------------------------------------------------------------

void colour_column_run(int x, int y1, int y2, int plane, uint8_t value) {
  for (int y = y1; y <= y2; ++y) band.plane(plane, y)[x] |= value;
}

void colour_vrun(int x, int y1, int y2, int layer, bool clip, bool text) {
  if (y1 > y2) return;
  if (!clip && (x < 0 || x > frame.W || y1 < 0 || y2 > frame.H)) clip = true;
  if (clip && !clip_vrun(x, y1, y2)) return;
  // Text always goes to plane 1 with its own mask, while outlines use the plane and mask assigned
  // to their layer.
  if (text)
    colour_column_run(x, y1, y2, 1, tables.text_mask[layer]);
  else
    colour_column_run(x, y1, y2, tables.high_plane[layer], tables.outline_mask[layer]);
}

void colour_hrun(int x1, int y, int x2, int layer, bool clip, bool text) {
  if (x1 > x2) return;
  if (!clip && (y < 0 || y > frame.H || x1 < 0 || x2 > frame.W)) clip = true;
  if (clip && !clip_hrun(x1, y, x2)) return;
  uint8_t value = text ? tables.text_mask[layer] : tables.outline_mask[layer];
  uint8_t* row = band.plane(text ? 1 : tables.high_plane[layer], y);
  for (int x = x1; x <= x2; ++x) row[x] |= value;
}

void color_vline(int x, int y1, int y2, int layer, bool clip) { colour_vrun(x, y1, y2, layer, clip, false); }
void color_hline(int x1, int y, int x2, int layer, bool clip) { colour_hrun(x1, y, x2, layer, clip, false); }

void color_line(double x1, double y1, double x2, double y2, int layer, bool clip) {
  // Plane and mask are looked up once, since they stay the same for every dot of the line.
  int plane = tables.high_plane[layer];
  uint8_t value = tables.outline_mask[layer];
  walk_line(x1, y1, x2, y2, clip, [&](int x, int y) { band.plane(plane, y)[x] |= value; });
}

// One column of a stippled fill: only the set rows of the pattern column.
void colour_fill_column(int x, int y1, int y2, const uint8_t* steps, int plane, uint8_t value) {
  // Each entry is the distance from that pattern row to the next set one. With only rows 4 and 16
  // set, entry 3 is 1 and entries 4 and 16 are both 12. Zero in the first entry marks an empty
  // column; in other columns every step must be positive, or the loop would not advance.
  const uint8_t* col = steps + pattern_column(x) * 24;
  if (col[0] == 0) return;
  // Starting one row early lets the first step land on y1 itself when that row is set.
  int row = y1 - 1;
  int p = pattern_row(row);
  for (;;) {
    int step = col[p];
    row += step;
    if (row > y2) return;
    p = (p + step) % 24;
    band.plane(plane, row)[x] |= value;
  }
}

void color_fill_rect(int x1, int y1, int x2, int y2, int layer, bool) {
  if (tables.pattern_entry[layer] < 0 || !clamp_rect(x1, y1, x2, y2)) return;
  const uint8_t* steps = tables.step_map(layer);
  int plane = tables.high_plane[layer];
  // Fills have their own mask, separate from the outline's, but go to the same plane.
  uint8_t value = tables.fill_mask[layer];
  for (int x = x1; x <= x2; ++x) colour_fill_column(x, y1, y2, steps, plane, value);
}

void color_fill_trapezoid(int x1, int x2, const StripEdge& lower, const StripEdge& upper, int layer, bool) {
  if (tables.pattern_entry[layer] < 0) return;
  const uint8_t* steps = tables.step_map(layer);
  int plane = tables.high_plane[layer];
  uint8_t value = tables.fill_mask[layer];
  trapezoid_columns(x1, x2, lower, upper,
                    [&](int x, int lo, int hi) { colour_fill_column(x, lo, hi, steps, plane, value); });
}

void color_stroke(int x1, int y1, int x2, int y2, bool bold, int layer, bool clip) {
  // Strokes are text, so the runs pass true for text and single dots write plane 1 directly; both
  // then use the same mask.
  uint8_t value = tables.text_mask[layer];
  walk_stroke(
      x1, y1, x2, y2, bold, clip, [&](int x, int a, int b, bool c) { colour_vrun(x, a, b, layer, c, true); },
      [&](int a, int y, int b, bool c) { colour_hrun(a, y, b, layer, c, true); },
      [&](int x, int y) { band.plane(1, y)[x] |= value; });
}

// Entries are matched to the members of PrimitiveSet by position, so both tables must keep its
// order.
const PrimitiveSet kMonoSet = {mono_vline, mono_hline, mono_line, mono_fill_rect, mono_fill_trapezoid, mono_stroke};
const PrimitiveSet kColourSet = {color_vline, color_hline, color_line, color_fill_rect, color_fill_trapezoid,
                                 color_stroke};

}  // namespace

// The choice must agree with band.colour, since the two layouts place the same dot at different
// bytes of the buffer.
void install_primitives(bool colour) { prims = colour ? kColourSet : kMonoSet; }

}  // namespace rastout
