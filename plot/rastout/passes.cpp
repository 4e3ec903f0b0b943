/*
 * Cuts the plot into page columns, pages and bands, and replays the display list once for each
 * band that is drawn. plot_passes sets the frame and the band window, draw_plot_cell walks the
 * cells and sends figures to the scan conversion, and the filled band goes to the writer. Labels
 * are sized once by size_cell_labels, which must run before drawing because the walk indexes
 * passes.labels by cell number. The counting pass (mode 2) must come before the drawing pass (mode
 * 1), which needs its band total to recognise the last page. Page counts and memplan.n_lines must
 * stay unchanged between the two.
 */
#include "plot/rastout/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "plot/rastout/font.h"
#include "plot/rastout/header.h"
#include "plot/rastout/memplan.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/run.h"
#include "plot/rastout/scan.h"
#include "plot/rastout/stream.h"
#include "plot/rastout/tables.h"
#include "plot/rastout/writers.h"

namespace rastout {

namespace fp = formats::plotfile;
namespace pk = formats::packfile;

PassState passes;
void reset_passes() { passes = PassState{}; }

namespace {

const char* const kKindNames[8] = {"", " BOX ", " POLY", " WIRE", " LINE", " CELL", " TEXT", "ARRAY"};

int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A dot of the plot in database units, rounded down or up.  A damaged plot's
// page column can start far left of the origin at a scale near zero: the
// quotient then passes any integer's range and saturates.
int64_t to_units(double v) {
  // The limit lies well below the 64-bit maximum of about 9.2e18, so the cast is defined and a box
  // corner can still be added without overflow. A NaN, as from 0 / 0, becomes 0.
  constexpr double kLimit = 4e18;
  return v != v ? 0 : int64_t(std::clamp(v, -kLimit, kLimit));
}
int64_t floor_units(int64_t dot, double scale) { return to_units(std::floor(double(dot) / scale)); }
int64_t ceil_units(int64_t dot, double scale) { return to_units(std::ceil(double(dot) / scale)); }

// Halving that rounds toward minus infinity.
int64_t floor_half(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Sizes a label of n characters for a box of width w and height h, starting
// from size, so that its text length stays within the longer side.
void fit_label(int64_t big, int n, int32_t& size, int32_t& width) {
  width = text_length(size, n);
  if (width <= big) return;
  // Inverts the 3/4 ratio of text_length. For big = 100, n = 10 and size 40 the first width is
  // 300; s2 becomes 400 / 30 = 13, whose width of 98 fits.
  int32_t s2 = clamp32((4 * big) / (3 * int64_t(n)));
  // One size smaller; a damaged file's box of negative size gives the
  // smallest size there is.
  const int32_t smaller = s2 > INT32_MIN ? s2 - 1 : s2;
  if (s2 <= size) {
    size = s2;
    width = text_length(s2, n);
    if (width > big) size = smaller, width = text_length(smaller, n);
  } else {
    size = smaller;
    width = text_length(smaller, n);
  }
}

// The plot coordinate range whose dots fall in [first, last] of the page or
// band: from the guess lo (hi) widen, or narrow, as the dot rounding says.
template <class Pixel>
int64_t lowest_edge(int64_t guess, int64_t bound, Pixel pixel) {
  // Smallest v with pixel(v) >= 0, but not above the guess.
  if (guess <= bound) return bound;
  // The search reaches at most 2^40 units below the guess, and relies on pixel never decreasing as
  // v grows.
  int64_t a = std::max<int64_t>(bound, guess - (int64_t(1) << 40)), b = guess;
  if (pixel(a) >= 0) return std::max<int64_t>(a, bound);
  // Even the guess lies before the first dot, so it is kept rather than moved up.
  if (pixel(b) < 0) return b;
  // Throughout the loop pixel(a) < 0 <= pixel(b); when the two are neighbours, b is the smallest
  // coordinate that qualifies.
  while (b - a > 1) {
    int64_t m = a + (b - a) / 2;
    (pixel(m) >= 0 ? b : a) = m;
  }
  return std::max<int64_t>(b, bound);
}

// Mirror image of lowest_edge: it searches upward from the guess and keeps pixel(a) <= last <
// pixel(b), so a is the answer.
template <class Pixel>
int64_t highest_edge(int64_t guess, int64_t bound, int32_t last, Pixel pixel) {
  // Largest v with pixel(v) <= last, but not below the guess.
  if (guess >= bound) return bound;
  int64_t a = guess, b = std::min<int64_t>(bound, guess + (int64_t(1) << 40));
  if (pixel(b) <= last) return std::min<int64_t>(b, bound);
  if (pixel(a) > last) return a;
  while (b - a > 1) {
    int64_t m = a + (b - a) / 2;
    (pixel(m) <= last ? a : b) = m;
  }
  return std::min<int64_t>(a, bound);
}

// The edge searches can step outside 32 bits, so coordinates saturate before conversion instead of
// wrapping to the other side.
int32_t pixel_x(int64_t v) { return x_to_pixel(clamp32(v)); }
int32_t pixel_y(int64_t v) { return y_to_pixel(clamp32(v)); }

}  // namespace

// Takes three quarters of size times count and rounds to an even number: s = 10, n = 4 gives 123
// >> 2 = 30, plus 1 is 31, made even 30. The product is formed in 64 bits and the result
// saturates.
int32_t text_length(int32_t s, int n) {
  int64_t v = ((3 * (int64_t(s) * n + 1)) >> 2) + 1;
  return clamp32(v & ~int64_t(1));
}

// Builds one record per cell, in cell order. A cell skipped below keeps its empty record, so the
// indexes still match and neither fits nor enabled is set.
void size_cell_labels() {
  // The smallest label grows as the scale shrinks: fscale 0.5 gives 100 + 10 = 110 units. A scale
  // of zero gives a huge minimum, which suppresses labels instead of dividing by zero.
  double units = plot.fscale > 0 ? 50.0 / plot.fscale : 1e18;
  passes.smallest_label = clamp32(10 + int64_t(std::min(units, 1e12)));
  passes.labels.assign(plot.cells.size(), LabelRecord{});
  for (size_t i = 0; i < plot.cells.size(); ++i) {
    const fp::CellEntry& c = plot.cells[i];
    LabelRecord& l = passes.labels[i];
    if (!(c.used & 4)) continue;
    int n = int(c.name.size());
    if (n == 0) continue;
    int64_t w = int64_t(c.box[2]) - c.box[0], h = int64_t(c.box[3]) - c.box[1];
    int64_t small = std::min(w, h), big = std::max(w, h);
    // The cap keeps size times n below 250 million, well inside 32 bits.
    int32_t size = clamp32(std::min<int64_t>(small, 250000000 / (n + 1)));
    int32_t width;
    fit_label(big, n, size, width);
    l.size = size;
    l.width = width;
    l.length = n;
    // enabled ignores the size because array labels are fitted to the array's box, not the cell's;
    // fits is the test for a label on a single cell.
    l.enabled = plot.cell_labels;
    l.fits = plot.cell_labels && size >= passes.smallest_label;
    l.name = c.name;
  }
}

// Writes the cell name and the element counts as two lines meeting at the middle of the box, along
// its longer side. Nothing is drawn when the smallest label size does not fit.
void draw_array_label(const uint8_t* r, const int32_t box_in[4], int mode) {
  fp::ArrayRecord a = fp::decode_array(r);
  int cell = placed_cell(r);
  int64_t x1 = box_in[0], y1 = box_in[1], x2 = box_in[2], y2 = box_in[3];
  // Mode 2 uses only the interior left after cutting one cell off each side, so fewer than 3
  // elements either way leave no room. When the two orientations differ in parity, the cell's
  // width and height trade places.
  if (mode == 2) {
    if (a.nx < 3 || a.ny < 3) return;
    const int32_t* cb = plot.cells[size_t(cell)].box;
    int64_t wc = int64_t(cb[2]) - cb[0], hc = int64_t(cb[3]) - cb[1];
    if ((a.orientation % 2) == (walk.cur.t.orient % 2))
      x1 += wc, y1 += hc, x2 -= wc, y2 -= hc;
    else
      x1 += hc, y1 += wc, x2 -= hc, y2 -= wc;
  }
  int64_t W = x2 - x1, H = y2 - y1;
  // Two lines share the shorter side, so each side must hold two of the smallest labels; the size
  // below starts from half the shorter side for the same reason.
  int64_t least = 2 * int64_t(passes.smallest_label);
  if (W < least || H < least) return;
  std::string line1 = plot.cells[size_t(cell)].name;
  char buf[40];
  std::snprintf(buf, sizeof buf, "(%dx%d)", a.nx, a.ny);
  std::string line2 = buf;
  int n = int(std::max(line1.size(), line2.size()));
  if (n == 0) return;
  int64_t big = std::max(W, H);
  int32_t size = clamp32(std::min<int64_t>((W >= H ? H : W) / 2, 250000000 / (n + 1)));
  int32_t width;
  fit_label(big, n, size, width);
  if (size < passes.smallest_label) return;
  for (int k = 0; k < 2; ++k) {
    const std::string& text = k == 0 ? line1 : line2;
    int64_t w = text_length(size, int(text.size()));
    // With y1 = 0, H = 100 and size 20, the name takes 30 to 50 and the counts 50 to 70.
    int64_t o = k == 0 ? size : 0;
    int32_t lb[4];
    int orientation;
    if (H <= W) {
      lb[0] = clamp32(x1 + floor_half(W - w));
      lb[2] = clamp32(int64_t(lb[0]) + w);
      lb[1] = clamp32(y1 + H / 2 - o);
      lb[3] = clamp32(int64_t(lb[1]) + size);
      orientation = 0;
    } else {
      lb[0] = clamp32(x1 + W / 2 - o);
      lb[2] = clamp32(int64_t(lb[0]) + size);
      lb[1] = clamp32(y1 + floor_half(H - w));
      lb[3] = clamp32(int64_t(lb[1]) + w);
      orientation = 1;
    }
    convert_text(text, size, int(text.size()), orientation, lb, 0, true);
  }
}

// Walks the cell tree without recursion: pushing an instance makes the following records come from
// the placed cell, and its end record returns to the parent. The loop ends at the end record of
// depth 0.
void draw_plot_cell() {
  start_top_cell();
  bool outlines = tables.has_layer[0] && tables.layer[0].pen >= 0;
  for (;;) {
    int slots;
    const uint8_t* r = next_pak_record(&slots);
    int kind = r[0];
    if (kind == pk::kEnd) {
      if (walk.depth == 0) return;
      // The level that just ended belongs to an array, so its cell is replayed for the next
      // element; the level is popped only when no element remains.
      if (walk.cur.array_level == walk.depth) {
        if (!next_array_element()) pop_array_instance();
      } else {
        pop_instance();
      }
      continue;
    }
    int32_t rbox[4];
    fp::rec_box(r, rbox);
    bool clip = walk.cur.clip;
    // A record lying wholly inside the window needs no clipping. The test uses the untransformed
    // box, so the window must be in the current cell's coordinates.
    if (clip) {
      const int32_t* w = walk.cur.window;
      if (rbox[0] >= w[0] && rbox[1] >= w[1] && rbox[2] <= w[2] && rbox[3] <= w[3]) clip = false;
    }
    if (run.debug_level > 10000)
      std::printf("%s: depth=%d  clip=%d  clip1=%d\n", kKindNames[kind], walk.depth, walk.cur.clip ? 1 : 0,
                  clip ? 1 : 0);
    int depth = walk.depth;
    if (kind == pk::kCell) {
      // Outlines appear on the levels above outline_depth, and at plot_depth, where the cell is
      // not opened and its frame stands for its contents.
      if ((depth < plot.outline_depth || depth == plot.plot_depth) && outlines) {
        int32_t box[4];
        transform_box(box, rbox);
        convert_box(box, 0, clip);
      }
      int cell = placed_cell(r);
      const LabelRecord& l = passes.labels[size_t(cell)];
      if (depth == plot.plot_depth && l.fits) {
        int32_t box[4], lb[4];
        transform_box(box, rbox);
        int64_t W = int64_t(box[2]) - box[0], H = int64_t(box[3]) - box[1];
        int orientation;
        // A box taller than wide gets the label turned, so size runs along x and width along y.
        // floor_half centres it, also when the difference is negative.
        if (H > W) {
          lb[0] = clamp32(box[0] + floor_half(W - l.size));
          lb[2] = clamp32(int64_t(lb[0]) + l.size);
          lb[1] = clamp32(box[1] + floor_half(H - l.width));
          lb[3] = clamp32(int64_t(lb[1]) + l.width);
          orientation = 1;
        } else {
          lb[0] = clamp32(box[0] + floor_half(W - l.width));
          lb[2] = clamp32(int64_t(lb[0]) + l.width);
          lb[1] = clamp32(box[1] + floor_half(H - l.size));
          lb[3] = clamp32(int64_t(lb[1]) + l.size);
          orientation = 0;
        }
        convert_text(l.name, l.size, l.length, orientation, lb, 0, true);
      }
      if (depth < plot.plot_depth) push_cell_instance(r, clip);
      continue;
    }
    if (kind == pk::kArray) {
      int cell = placed_cell(r);
      if (outlines) {
        int32_t box[4];
        transform_box(box, rbox);
        if (depth < plot.outline_depth || depth == plot.plot_depth) convert_box(box, 0, clip);
        if (passes.labels[size_t(cell)].enabled) {
          if (depth == plot.plot_depth || plot.array_mode == 1)
            draw_array_label(r, box, 3);
          else if (plot.array_mode == 2)
            draw_array_label(r, box, 2);
        }
      }
      // With array_mode 1 the frame and label replace the elements, so the array is not entered at
      // any depth.
      if (depth < plot.plot_depth && plot.array_mode != 1) push_array_instance(r, clip);
      continue;
    }
    int layer = fp::rec_layer(r);
    // The range check must come first, since visible has just 256 entries.
    if (layer > 255 || !passes.visible[layer] || depth > plot.plot_depth) continue;
    switch (kind) {
      case pk::kBox: {
        int32_t box[4];
        transform_box(box, rbox);
        convert_box(box, layer, clip);
        break;
      }
      case pk::kPoly:
      case pk::kWire:
      case pk::kLine: {
        int32_t width = fp::rec_i32(r, 44);
        int count = read_chain(passes.points);
        transform_points(passes.points.data(), count);
        convert_polygon(kind, width, passes.points.data(), count, layer, clip);
        break;
      }
      case pk::kText: {
        int32_t box[4];
        transform_box(box, rbox);
        fp::TextRecord t = fp::decode_text(r, slots);
        int o = fp::compose(walk.cur.t.orient, t.orientation);
        // The stated length may exceed the text actually decoded, so the smaller one is used.
        int length = std::min<int>(t.length, int(t.text.size()));
        convert_text(t.text, t.size, length, o, box, layer, clip);
        break;
      }
      default: break;
    }
  }
}

void draw_band() {
  for (bool& v : passes.visible) v = true;
  draw_plot_cell();
}

// Raises nx and ny where needed and never lowers them. Overlaps as large as the page leave no
// forward step, so the counts then stay as they were.
void cover_plot_with_pages() {
  if (plot.too_large || plot.lx_plot_dots <= 0 || plot.ly_plot_dots <= 0) return;
  constexpr int64_t kMostPages = 65535;
  // Pages across: each further column starts an overlap before the last one ends.
  int64_t width = (int64_t(plot.lx_plot_dots) + 7) / 8 * 8;
  int64_t step = int64_t(plot.lx_page_dots) - plot.lx_overlap;
  if (width > plot.lx_page_dots && step > 0) {
    // For a width of 2000 dots, pages of 800 and an overlap of 50, step is 750 and n = 1 + 1949 /
    // 750 = 3: the columns start at 0, 750 and 1500.
    int64_t n = 1 + (width - plot.lx_page_dots + step - 1) / step;
    plot.nx = int(std::max<int64_t>(plot.nx, std::min(n, kMostPages)));
  }
  // Pages down: the first page's length, then the continuation pages'.
  int64_t height = plot.ly_plot_dots;
  step = int64_t(plot.ly1_page_dots) - plot.ly_overlap;
  if (height > plot.ly_page_dots && step > 0) {
    int64_t n = 1 + (height - plot.ly_page_dots + step - 1) / step;
    plot.ny = int(std::max<int64_t>(plot.ny, std::min(n, kMostPages)));
  }
}

// Both modes run the same loops, so the counting pass numbers the bands exactly as the drawing
// pass does.
int plot_passes(int mode) {
  passes.band_counter = 0;
  int64_t rows = 0;
  int64_t rounded_width = (int64_t(plot.lx_plot_dots) + 7) / 8 * 8;
  int band_height = std::max(memplan.n_lines, 1);
  bool told = false;
  int32_t prev_x1 = -1;
  for (int ix = 0; ix < plot.nx; ++ix) {
    // A page narrower than the overlap starts each page column further left;
    // a damaged resolution's overlap would carry that past any integer.
    int32_t x0 = ix == 0 ? 0 : clamp32(int64_t(prev_x1) + 1 - plot.lx_overlap);
    int32_t x1 = int32_t(std::min<int64_t>(int64_t(x0) + plot.lx_page_dots, rounded_width) - 1);
    prev_x1 = x1;
    // Earlier columns already reached the right edge; prev_x1 is updated before this test so the
    // next column still has a starting point.
    if (x1 < x0) continue;
    frame.x0 = x0;
    // W and H hold the last valid index, not a count, which is why write_band receives each plus
    // one.
    frame.W = x1 - x0;
    frame.Wd = frame.W;
    // Division by the scale only estimates the window's edge; the search then settles it with the
    // same rounding that places dots, so figures on a band's border are not missed.
    int64_t xlo = floor_units(x0, plot.x_scale) + plot.box[0];
    xlo = lowest_edge(xlo, plot.box[0], pixel_x);
    int64_t xhi = ceil_units(x1, plot.x_scale) + plot.box[0];
    xhi = highest_edge(xhi, plot.box[2], x1 - x0, pixel_x);
    int32_t prev_y1 = -1;
    for (int iy = 0; iy < plot.ny; ++iy) {
      int32_t y0 = iy == 0 ? 0 : clamp32(int64_t(prev_y1) + 1 - plot.ly_overlap);
      int length = iy == 0 ? plot.ly_page_dots : plot.ly1_page_dots;
      int32_t last_row = int32_t(std::min<int64_t>(int64_t(y0) + length, plot.ly_plot_dots) - 1);
      prev_y1 = last_row;
      bool any = false;
      // start is 64-bit so that adding the band height near the 32-bit limit cannot wrap and loop
      // forever.
      for (int64_t start = y0; start <= last_row; start += band_height) {
        int32_t end = int32_t(std::min<int64_t>(start + band_height - 1, last_row));
        frame.band_start = int32_t(start);
        frame.H = end - int32_t(start);
        frame.Hd = frame.H;
        int64_t ylo = floor_units(start, plot.y_scale) + plot.box[1];
        ylo = lowest_edge(ylo, plot.box[1], pixel_y);
        int64_t yhi = ceil_units(end, plot.y_scale) + plot.box[1];
        yhi = highest_edge(yhi, plot.box[3], frame.H, pixel_y);
        walk.band_window[0] = clamp32(xlo);
        walk.band_window[1] = clamp32(ylo);
        walk.band_window[2] = clamp32(xhi);
        walk.band_window[3] = clamp32(yhi);
        passes.band_counter += 1;
        rows += frame.H + 1;
        any = true;
        if (mode == 1) {
          // Primitives only add bits, so the previous band's dots would otherwise show through.
          band.clear();
          if (run.spawned && !told) {
            std::printf("You can minimize this window and continue work on your layout \n"
                        "while waiting for the plot to finish.\n\n");
            told = true;
          }
          std::printf("Begin pass %d of %d\r", passes.band_counter, passes.band_total);
          if (run.debug) std::printf("\n");
          std::fflush(stdout);
          draw_band();
          std::printf("Write pass %d of %d\r", passes.band_counter, passes.band_total);
          if (run.debug) std::printf("\n");
          std::fflush(stdout);
          write_band(frame.H + 1, frame.W + 1);
        } else if (run.debug) {
          double t = plot.ticks != 0 ? plot.ticks : 1;
          std::printf("Pass %2d   Page %2d   tbox=(%.3f,%.3f)-(%.3f,%.3f)\n", passes.band_counter,
                      ix * plot.ny + iy + 1, walk.band_window[0] / t, walk.band_window[1] / t,
                      walk.band_window[2] / t, walk.band_window[3] / t);
          std::printf("                    lbox=(%d,%d)-(%d,%d)\n", x0, int(start), x1, end);
        }
      }
      // A page is closed only if it had a band, and the last page is recognised by the total from
      // the counting pass.
      if (mode == 1 && any) end_plot_page(passes.band_counter == passes.band_total ? 1 : 0);
    }
  }
  passes.band_total = passes.band_counter;
  if (mode == 2) passes.page_rows = rows;
  return passes.band_counter;
}

}  // namespace rastout
