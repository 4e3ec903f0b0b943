/*
 * Turns boxes and polygons given in plot units into calls on the installed primitives for the
 * current band. Pixel numbers come from the scales in plot and the origin in frame, polygon
 * clipping and sloped edges from walk.band_window, so these must describe the same band before a
 * figure is converted. A polygon's outline is drawn first; if its layer is filled, the directions
 * of its edges select a rectangle fill or a trapezoid fill. Both fills follow the winding sum from
 * edge to edge, so the point list must repeat its first point at the end.
 */
#include "plot/rastout/scan.h"

#include <algorithm>
#include <cmath>

#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/stream.h"
#include "plot/rastout/tables.h"

namespace rastout {

namespace fp = formats::plotfile;
namespace pk = formats::packfile;

ColumnBounds bounds;

namespace {

// Pixel numbers far outside any band are held at a distance that still lies
// outside every band, so that what is left to compute cannot overflow.
constexpr int64_t kFar = int64_t(1) << 30;
int32_t hold(int64_t v) { return int32_t(std::clamp(v, -kFar, kFar)); }

// Rounds halves away from zero, so lengths of 3 and -3 at scale 0.5 give 2 and -2. The clamp keeps
// the conversion to int64_t defined and leaves room for the caller to subtract the frame origin.
int64_t round_scaled(int64_t d, double scale) {
  if (d == 0) return 0;
  double v = double(d) * scale;
  v = d > 0 ? v + 0.5 : v - 0.5;
  v = std::clamp(v, -4e18, 4e18);
  return int64_t(v);
}

// The Shell sort of the axis-parallel fill: gaps n/2, n/4, ..., 1.
template <class T, class Less>
void shell_sort(std::vector<T>& v, Less less) {
  size_t n = v.size();
  for (size_t gap = n / 2; gap > 0; gap /= 2)
    for (size_t i = gap; i < n; ++i) {
      T t = v[i];
      size_t j = i;
      for (; j >= gap && less(t, v[j - gap]); j -= gap) v[j] = v[j - gap];
      v[j] = t;
    }
}

struct RunEdge {
  int32_t lo = 0, hi = 0;  // columns
  int32_t row = 0;
  int32_t dir = 0;
};

// Cuts the polygon at each distinct pixel column of its corners and fills between horizontal edges
// in every strip. A rectangle over columns 2 to 8 and rows 1 to 5 has one strip; its edges at rows
// 1 and 5 have opposite dir, the sum returns to 0 at row 5, and fill_rect(2, 1, 8, 5) follows.
// Vertical edges only supply a column.
void fill_manhattan_polygon(const fp::Point* p, int count, int layer, bool clip) {
  const size_t n = static_cast<size_t>(count);
  std::vector<int32_t> cx(n), cy(n);
  for (int i = 0; i < count; ++i) cx[size_t(i)] = x_to_pixel(p[i].x), cy[size_t(i)] = y_to_pixel(p[i].y);
  std::vector<RunEdge> edges;
  std::vector<int32_t> columns;
  for (int i = 1; i < count; ++i) {
    int32_t a = cx[size_t(i - 1)], b = cx[size_t(i)];
    columns.push_back(a);
    if (a == b) continue;
    edges.push_back({std::min(a, b), std::max(a, b), cy[size_t(i)], b < a ? -1 : 1});
  }
  shell_sort(columns, [](int32_t a, int32_t b) { return a < b; });
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  std::vector<RunEdge> strip;
  for (size_t k = 0; k + 1 < columns.size(); ++k) {
    int32_t a = columns[k], b = columns[k + 1];
    strip.clear();
    for (const RunEdge& e : edges)
      if (e.lo <= a && e.hi >= b) strip.push_back(e);
    shell_sort(strip, [](const RunEdge& x, const RunEdge& y) { return x.row < y.row; });
    int sum = 0;
    int32_t start = 0;
    for (const RunEdge& e : strip) {
      if (sum == 0) {
        start = e.row;
        sum = e.dir;
        continue;
      }
      sum += e.dir;
      if (sum == 0) prims.fill_rect(a, start, b, e.row, layer, clip);
    }
    if (sum != 0) fatal("Polygon conversion error 1");
  }
}

// Works in unrounded band coordinates. Vertices cut the band into column strips, strips are
// shortened where edges cross, and each area between a winding sum leaving 0 and returning to it
// becomes a trapezoid.
void fill_polygon(const fp::Point* p, int count, int layer, bool clip) {
  const int32_t* w = walk.band_window;
  const size_t n = static_cast<size_t>(count);
  std::vector<double> fx(n), fy(n);
  for (int i = 0; i < count; ++i) {
    fx[size_t(i)] = double(int64_t(p[i].x) - w[0]) * plot.x_scale;
    fy[size_t(i)] = double(int64_t(p[i].y) - w[1]) * plot.y_scale;
  }
  std::vector<StripEdge> edges;
  for (int i = 1; i < count; ++i) {
    if (p[i - 1].x == p[i].x) continue;
    StripEdge e;
    size_t a = size_t(i - 1), b = size_t(i);
    e.winding = fx[b] < fx[a] ? 1 : -1;
    if (fx[b] < fx[a]) std::swap(a, b);
    e.x1 = fx[a], e.y1 = fy[a], e.x2 = fx[b], e.y2 = fy[b];
    e.slope = e.x2 != e.x1 ? (e.y2 - e.y1) / (e.x2 - e.x1) : 0;
    if (e.y2 == e.y1 || e.slope == 0) {
      e.slope = 0;
      e.slope_sign = 0;
    } else {
      // The slope is kept as a whole part and a non-negative fixed-point fraction, with the sign
      // apart: -1.25 becomes -1, a quarter of kFixed and sign -1. edge_to_column_bounds steps with
      // these three.
      double whole = std::trunc(e.slope);
      e.slope_int = int32_t(std::clamp(whole, -2e9, 2e9));
      double frac = e.slope - whole;
      if (e.slope > 0) {
        e.slope_sign = 1;
        e.slope_frac = int32_t(frac * double(kFixed) + 0.5);
      } else {
        e.slope_sign = -1;
        e.slope_frac = int32_t(0.5 - frac * double(kFixed));
      }
    }
    edges.push_back(e);
  }
  std::vector<int32_t> cuts;
  auto column_of = [](double x) { return int64_t(std::ceil(std::clamp(x, -4e18, 4e18))); };
  int64_t prev = count > 0 ? column_of(fx[0]) : 0;
  for (int i = 1; i < count; ++i) {
    // Strips are half open. Vertices at 2.3 and 7.8 give cuts 3 and 8, so columns 3 to 7 are
    // filled and no vertex lies between the first and last of them; the set of active edges
    // therefore holds for the whole strip.
    int64_t c = std::clamp<int64_t>(column_of(fx[size_t(i)]), 0, frame.W);
    if (c != prev) cuts.push_back(int32_t(c));
    prev = c;
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  if (cuts.size() < 2) return;

  std::vector<StripEdge*> active;
  auto y_at = [](const StripEdge& e, double x) { return e.slope_sign == 0 ? e.y1 : e.y1 + (x - e.x1) * e.slope; };
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    int32_t left = cuts[k];
    const int32_t end = cuts[k + 1];
    while (left < end) {
      int32_t right = end;
      active.clear();
      for (StripEdge& e : edges)
        if (e.x1 <= left && left < e.x2) active.push_back(&e);
      for (;;) {
        for (StripEdge* e : active) e->y_left = y_at(*e, left), e->y_right = y_at(*e, right);
        std::sort(active.begin(), active.end(), [](const StripEdge* a, const StripEdge* b) {
          return a->y_left < b->y_left || (a->y_left == b->y_left && a->y_right < b->y_right);
        });
        int32_t width = right - left;
        int64_t t = 0;
        for (size_t i = 1; i < active.size(); ++i) {
          const StripEdge& pe = *active[i - 1];
          const StripEdge& e = *active[i];
          if (e.y_right < pe.y_right) {
            // Edges in order at the left but reversed at the right cross inside the strip. With
            // width 10, a gap of 2 at the left and a reversal of 3 at the right, c is 10 * 3 / 5 =
            // 6, so the strip shrinks to 4 columns and is tested again.
            double den = (e.y_left - pe.y_left) + (pe.y_right - e.y_right);
            double c = den != 0 ? std::trunc(width * (pe.y_right - e.y_right) / den) : 0;
            t = std::max<int64_t>(t, int64_t(std::clamp(c, 0.0, double(width))));
          }
        }
        // At least one column must remain, or left would not advance and the outer loop would not
        // end.
        t = std::min<int64_t>(t, width - 1);
        if (t <= 0) break;
        right = int32_t(right - t);
      }
      int sum = 0;
      const StripEdge* first = nullptr;
      for (const StripEdge* e : active) {
        if (sum == 0) {
          first = e;
          sum = e->winding;
          continue;
        }
        sum += e->winding;
        // An area thinner than one row at both ends gets no fill; the outline is already drawn
        // there.
        if (sum == 0 &&
            !(e->y_left - first->y_left < 1.0 && e->y_right - first->y_right < 1.0))
          prims.fill_trapezoid(left, right - 1, *first, *e, layer, clip);
      }
      if (sum != 0) fatal("Polygon conversion error 2");
      left = right;
    }
  }
}

}  // namespace

// The distance from the plot's box is rounded before the frame origin is subtracted, so a
// coordinate falls on the same dot of the plot in every band.
int32_t x_to_pixel(int32_t x) {
  return hold(round_scaled(int64_t(x) - plot.box[0], plot.x_scale) - frame.x0);
}
int32_t y_to_pixel(int32_t y) {
  return hold(round_scaled(int64_t(y) - plot.box[1], plot.y_scale) - frame.band_start);
}
int32_t x_length_to_pixels(int32_t l) { return hold(round_scaled(l, plot.x_scale)); }
int32_t y_length_to_pixels(int32_t l) { return hold(round_scaled(l, plot.y_scale)); }

// Even codes are axis-parallel, odd codes are exact diagonals and 8 is any other slope. An edge of
// zero length gets 0. convert_polygon relies on these bit values.
int edge_direction(int64_t dx, int64_t dy) {
  if (dy == 0) return dx >= 0 ? 0 : 4;
  if (dx == 0) return dy > 0 ? 2 : 6;
  if (dx == dy) return dx > 0 ? 1 : 5;
  if (dx == -dy) return dx > 0 ? 7 : 3;
  return 8;
}

// Corners may come in any order. Even with clip false, the primitives are told to clip when the
// pixels leave the band. The fill takes only the columns between the two sides, so a box over
// columns 2 to 4 fills column 3, and a narrower one stays an outline.
void convert_box(const int32_t box[4], int layer, bool clip) {
  int32_t x1 = x_to_pixel(box[0]), y1 = y_to_pixel(box[1]);
  int32_t x2 = x_to_pixel(box[2]), y2 = y_to_pixel(box[3]);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (clip && (x1 > frame.W || x2 < 0 || y1 > frame.H || y2 < 0)) return;
  bool prim_clip = x1 < 0 || x2 > frame.W || y1 < 0 || y2 > frame.H;
  prims.draw_vline(x1, y1, y2, layer, prim_clip);
  prims.draw_vline(x2, y1, y2, layer, prim_clip);
  prims.draw_hline(x1, y1, x2, layer, prim_clip);
  prims.draw_hline(x1, y2, x2, layer, prim_clip);
  if (layer != 0 && tables.filled(layer) && x1 < x2 - 1 && y1 < y2 - 1)
    prims.fill_rect(x1 + 1, y1, x2 - 1, y2, layer, prim_clip);
}

void convert_polygon(int kind, int32_t width, const fp::Point* p, int count, int layer, bool clip) {
  if (count < 1) return;
  int32_t minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
  int codes = 0;
  std::vector<uint8_t> code(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    minx = std::min(minx, p[i].x), maxx = std::max(maxx, p[i].x);
    miny = std::min(miny, p[i].y), maxy = std::max(maxy, p[i].y);
    if (i > 0) {
      code[size_t(i)] = uint8_t(edge_direction(int64_t(p[i].x) - p[i - 1].x, int64_t(p[i].y) - p[i - 1].y));
      codes |= code[size_t(i)];
    }
  }
  const int32_t* w = walk.band_window;
  if (clip && (minx > w[2] || maxx < w[0] || miny > w[3] || maxy < w[1])) return;
  // The margin of 6 is in plot units, not pixels; a polygon closer than that to the window's edge
  // is drawn with clipping.
  bool prim_clip = clip && (int64_t(minx) < int64_t(w[0]) + 6 || int64_t(maxx) > int64_t(w[2]) - 6 ||
                            int64_t(miny) < int64_t(w[1]) + 6 || int64_t(maxy) > int64_t(w[3]) - 6);

  int32_t px = x_to_pixel(p[0].x), py = y_to_pixel(p[0].y);
  for (int i = 1; i < count; ++i) {
    int32_t qx = x_to_pixel(p[i].x), qy = y_to_pixel(p[i].y);
    switch (code[size_t(i)]) {
      case 0:
      case 4: prims.draw_hline(std::min(px, qx), py, std::max(px, qx), layer, prim_clip); break;
      case 2:
      case 6: prims.draw_vline(px, std::min(py, qy), std::max(py, qy), layer, prim_clip); break;
      default:
        // Sloped edges pass unrounded positions relative to the band window, while axis-parallel
        // edges use rounded pixels.
        prims.draw_line(double(int64_t(p[i - 1].x) - w[0]) * plot.x_scale,
                        double(int64_t(p[i - 1].y) - w[1]) * plot.y_scale,
                        double(int64_t(p[i].x) - w[0]) * plot.x_scale, double(int64_t(p[i].y) - w[1]) * plot.y_scale,
                        layer, prim_clip);
    }
    px = qx, py = qy;
  }

  if (!tables.filled(layer) || kind == pk::kLine) return;
  if (kind == pk::kWire) {
    // A wire no wider than 0.8 pixel keeps only its outline. Other kinds need an extent that
    // rounds to at least 1 pixel both ways.
    if (!(width * plot.x_scale > 0.8)) return;
  } else if (x_length_to_pixels(int32_t(std::min<int64_t>(int64_t(maxx) - minx, INT32_MAX))) < 1 ||
             y_length_to_pixels(int32_t(std::min<int64_t>(int64_t(maxy) - miny, INT32_MAX))) < 1) {
    return;
  }
  // Bit 1 marks a diagonal and bit 8 any other slope, so codes 0, 2, 4 and 6 together still pass,
  // while a single sloped edge selects fill_polygon.
  if ((codes & 9) == 0)
    fill_manhattan_polygon(p, count, layer, prim_clip);
  else
    fill_polygon(p, count, layer, prim_clip);
}

// Writes the edge's row, shifted by d and rounded, for columns first to last of the table, which
// must reach that far. On a flat edge only the sign of d counts, and the shift is one row: y1 =
// 4.3 gives 5 or 3.
void edge_to_column_bounds(int32_t* table, int first, int last, const StripEdge& e, double d) {
  if (e.slope_sign == 0) {
    double v = d > 0 ? std::trunc(e.y1 + 1.5) : std::trunc(e.y1 - 0.5);
    int32_t r = hold(int64_t(std::clamp(v, -4e18, 4e18)));
    for (int x = first; x <= last; ++x) table[x] = r;
    return;
  }
  double v = (double(first) - e.x1) * e.slope + e.y1 + d;
  v = std::clamp(v, -4e18, 4e18);
  int64_t r, f;
  if (e.slope_sign > 0) {
    r = int64_t(std::floor(v));
    f = int64_t((v - double(r)) * double(kFixed) + double(kFixed / 2));
  } else {
    // For a falling edge f measures the distance below r plus one half. At v = 4.3, r is 5 and f
    // is 1.2 times kFixed; the carry in the loop makes that row 4, the nearest.
    r = int64_t(std::ceil(v));
    f = int64_t(double(kFixed / 2) - (v - double(r)) * double(kFixed));
  }
  for (int x = first; x <= last; ++x) {
    if (f >= kFixed) r += e.slope_sign, f -= kFixed;
    table[x] = hold(r);
    f += e.slope_frac;
    r += e.slope_int;
  }
}

}  // namespace rastout
