/*
 * Turns shapes, placements and texts into the slot-based binary records of a cell file. A write
 * method has begin reset the shared buffer rec_, stores fields at fixed offsets, moves used_ past
 * variable data and lets finish_record pad the record and pass it to out_. Callers give y in
 * drawing axes, but records hold it negated, so codes and bounds refer to the flipped axis. Call
 * open first, as it sets the header options, and close last to commit.
 */
#include "convert/common/cellwriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/bytes.h"

namespace convert {

namespace fc = formats::cellfile;

namespace {

// Code of a step in stored axes (y already negated).
int stored_code(int64_t dx, int64_t sdy) {
  // Codes 0 to 7 go round in 45 degree steps from +x towards stored +y, so even codes are
  // axis-parallel and odd ones diagonal. Code 8 is even too and needs its own test.
  if (dx == 0 && sdy == 0) return -1;
  if (sdy == 0) return dx > 0 ? 0 : 4;
  if (dx == 0) return sdy > 0 ? 2 : 6;
  if (dx == sdy) return dx > 0 ? 1 : 5;
  if (dx == -sdy) return dx > 0 ? 7 : 3;
  return 8;
}

void put_i32(uint8_t* p, int64_t v) { formats::store_u32le(p, uint32_t(int32_t(v))); }

// Vertex extents of wires with diagonal sides or flush ends: at a vertex with
// incoming code i and outgoing code j the wire reaches x ± X[i][j] and
// y ± Y[i][j]; the letters stand for 0, w, d, m, d + w ('W') and d + 2w ('D').
const char* const kReachX[8] = {"0dwD0Dwd", "dmwWD0w0", "wwwwww0w", "DWwmd0w0",
                                "0Dwd0dwD", "D0w0dmwW", "ww0wwwww", "d0w0DWwm"};
// For w = 100, a bend from code 0 to code 1 reads 'd' in X and 'w' in Y, reaching 42 either way in
// x and 100 in y. Inner and outer corners mirror each other through the vertex.
const char* const kReachY[8] = {"wwww0www", "wmd0w0DW", "wd0dwD0D", "w0dmwWD0",
                                "0wwwwwww", "w0DWwmd0", "wD0Dwd0d", "wWD0w0dm"};

struct Reach {
  int64_t w, d, m;
  int64_t value(char c) const {
    switch (c) {
      case 'w':
        return w;
      case 'd':
        return d;
      case 'm':
        return m;
      case 'W':
        return d + w;
      case 'D':
        return d + 2 * w;
      default:
        return 0;
    }
  }
};

// d is w times tan 22.5 degrees, rounded and then raised to an even number; m is close to w / sqrt
// 2. For w = 100, 41 becomes d = 42 and m is 71.
Reach reach_for(int64_t w) {
  Reach r;
  r.w = w;
  int64_t d = int64_t(std::floor(double(w) * 0.41421356237309515 + 0.5)) + 1;
  r.d = d & ~int64_t(1);
  r.m = (r.d + w) / 2;
  return r;
}

int64_t round_away(double v) { return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

struct Line {
  double nx, ny, c;  // nx * x + ny * y = c
};

// Uses Cramer's rule. With unit normals det is the sine of the angle between the lines; parallel
// lines leave x and y unset.
bool intersect(const Line& a, const Line& b, double& x, double& y) {
  double det = a.nx * b.ny - a.ny * b.nx;
  if (std::fabs(det) < 1e-12) return false;
  x = (a.c * b.ny - b.c * a.ny) / det;
  y = (a.nx * b.c - b.nx * a.c) / det;
  return true;
}

}  // namespace

int direction_code(Point a, Point b) {
  return stored_code(int64_t(b.x) - a.x, -(int64_t(b.y) - a.y));
}

// Compares directions only, so parallel segments on different lines pass, as do opposite ones.
// Products of such differences can exceed 64 bits, hence __int128.
bool collinear(Point a, Point b, Point c, Point d) {
  __int128 dx1 = int64_t(b.x) - a.x, dy1 = int64_t(b.y) - a.y;
  __int128 dx2 = int64_t(d.x) - c.x, dy2 = int64_t(d.y) - c.y;
  if ((dx1 == 0 && dy1 == 0) || (dx2 == 0 && dy2 == 0)) return false;
  return dx1 * dy2 - dy1 * dx2 == 0;
}

// The positive dot product rejects a reversal at b and also zero-length steps, whose cross product
// is 0.
bool runs_on(Point a, Point b, Point c) {
  __int128 dx1 = int64_t(b.x) - a.x, dy1 = int64_t(b.y) - a.y;
  __int128 dx2 = int64_t(c.x) - b.x, dy2 = int64_t(c.y) - b.y;
  return dx1 * dy2 - dy1 * dx2 == 0 && dx1 * dx2 + dy1 * dy2 > 0;
}

// Quarter turns counterclockwise come first, then the y flip: orientation 5 takes (1, 0) to (0, 1)
// and then to (0, -1).
Point orient_vector(Point v, int orientation) {
  Point r;
  switch (orientation & 3) {
    case 0:
      r = v;
      break;
    case 1:
      r = {-v.y, v.x};
      break;
    case 2:
      r = {-v.x, -v.y};
      break;
    default:
      r = {v.y, -v.x};
      break;
  }
  if (orientation >= 4) r.y = -r.y;
  return r;
}

bool ConverterCellWriter::open(const std::string& path, const std::string& cell_name, uint16_t div) {
  fc::WriteOptions o;
  o.div = div;
  o.name = cell_name;
  if (kind_ == WriterKind::kGdsin) {
    o.header_size = fc::kHeaderSize;
    o.creator = "GDSIN 1.23";
    o.flags = 0xE000040C;
    o.format_version = 7;
    o.record_version = 4;
    o.write_page_count_high = true;
  } else {
    o.header_size = fc::kShortHeaderSize;
    o.creator = "CIFLOAD 1.03";
    o.flags = 0xC000000C;
    o.format_version = 0;
    o.record_version = 0;
    o.write_page_count_high = false;
  }
  path_ = path;
  return out_.open(path, o);
}

bool ConverterCellWriter::close(std::string_view backup) { return out_.commit(backup); }

// Clears only the first 64 bytes, so data beyond them must fill its own bytes. used_ starts at one
// full slot, which suits records that have fixed fields only.
void ConverterCellWriter::begin(uint8_t type, int layer) {
  std::memset(rec_, 0, 64);
  rec_[0] = type;
  rec_[6] = uint8_t(layer);
  used_ = fc::kSlotSize;
  entries_ = 0;
  codes_ = 0;
}

// Rounds used_ up to whole slots; byte 2 counts the slots after the first, so a one-slot record
// stores 0.
void ConverterCellWriter::finish_record() {
  size_t slots = (used_ - 1) / fc::kSlotSize + 1;
  // Bytes of the last slot beyond the data are 0.
  std::memset(rec_ + used_, 0, slots * fc::kSlotSize - used_);
  rec_[2] = uint8_t(slots - 1);
  out_.add_record(rec_);
}

// Appends the vertex entries of one step (dx, sdy in stored axes).  The
// class forces how a step along a segment is stored: 0 axis-parallel,
// 1 diagonal, 2 any angle, -1 by its own direction.
void ConverterCellWriter::append_step(int32_t dx, int32_t sdy, uint8_t mark, int cls) {
  // A zero step adds no entry, so entries can be fewer than steps.
  if (dx == 0 && sdy == 0) return;
  if (cls < 0) {
    int code = stored_code(dx, sdy);
    cls = code == 8 ? 2 : (code & 1) ? 1 : 0;
  }
  if (dx == 0 || sdy == 0) cls = 0;
  auto entry = [&](uint32_t len, uint8_t code, uint8_t m) {
    uint8_t* e = rec_ + used_;
    formats::store_u32le(e, len);
    e[4] = code;
    e[5] = m;
    used_ += fc::kVertexEntrySize;
    ++entries_;
  };
  uint32_t adx = uint32_t(dx < 0 ? -int64_t(dx) : dx), ady = uint32_t(sdy < 0 ? -int64_t(sdy) : sdy);
  if (cls == 0) {
    if (sdy == 0) {
      entry(adx, dx > 0 ? 0 : 4, mark);
    } else {
      entry(ady, sdy > 0 ? 2 : 6, mark);
    }
  } else if (cls == 1) {
    // A diagonal stores one length, taken from dy; dx only helps to pick the code, even when a
    // forced class meets unequal lengths.
    uint8_t code = dx > 0 ? (sdy > 0 ? 1 : 7) : (sdy > 0 ? 3 : 5);
    entry(ady, code, mark);
  } else {
    // Two entries make one step and only the first carries the mark: (30, -40) becomes 30 with the
    // positive x code, then 40 with the negative y code.
    entry(adx, dx > 0 ? fc::kCodeAnyDxPos : fc::kCodeAnyDxNeg, mark);
    entry(ady, sdy > 0 ? fc::kCodeAnyDyPos : fc::kCodeAnyDyNeg, 0);
  }
}

// The corners may come in either order. (0, 0) and (10, 20) are stored as 0, -20, 10, 0.
void ConverterCellWriter::write_box(int layer, Point a, Point b) {
  begin(fc::kBox, layer);
  put_i32(rec_ + 8, std::min(a.x, b.x));
  put_i32(rec_ + 12, std::min(-int64_t(a.y), -int64_t(b.y)));
  put_i32(rec_ + 16, std::max(a.x, b.x));
  put_i32(rec_ + 20, std::max(-int64_t(a.y), -int64_t(b.y)));
  finish_record();
}

// The last point must repeat the first, because only sides between listed points are written.
void ConverterCellWriter::write_polygon(int layer, const Point* p, int n) {
  int sides = n - 1;
  int64_t x0 = p[0].x, x1 = p[0].x, y0 = -int64_t(p[0].y), y1 = y0;
  uint16_t codes = 0;
  for (int i = 0; i < sides; ++i) {
    int c = direction_code(p[i], p[i + 1]);
    // Codes are merged by OR into a mask of bits, in which code 0 leaves no trace.
    if (c > 0) codes |= uint16_t(c);
  }
  for (int i = 1; i < n; ++i) {
    x0 = std::min<int64_t>(x0, p[i].x);
    x1 = std::max<int64_t>(x1, p[i].x);
    y0 = std::min<int64_t>(y0, -int64_t(p[i].y));
    y1 = std::max<int64_t>(y1, -int64_t(p[i].y));
  }
  bool axis = true;
  for (int i = 0; i < sides; ++i) {
    int c = direction_code(p[i], p[i + 1]);
    if (c < 0 || (c & 1) || c == 8) axis = false;
  }
  if (sides == 4 && axis) {
    begin(fc::kBox, layer);
  } else {
    begin(fc::kPolygon, layer);
    put_i32(rec_ + 40, p[0].x);
    put_i32(rec_ + 44, -int64_t(p[0].y));
    used_ = fc::kVertexDataOffset;
    for (int i = 0; i < sides; ++i)
      append_step(p[i + 1].x - p[i].x, -(p[i + 1].y - p[i].y), 0, -1);
    rec_[25] = uint8_t(sides);
    formats::store_u16le(rec_ + 36, codes);
  }
  put_i32(rec_ + 8, x0);
  put_i32(rec_ + 12, y0);
  put_i32(rec_ + 16, x1);
  put_i32(rec_ + 20, y1);
  finish_record();
}

// Bounds come from mitred outline corners if a step has any angle, from points widened by w for
// lines and for axis-parallel wires without flush ends, and otherwise from the reach tables. The
// first and last segment codes are read, so pass at least two points.
bool ConverterCellWriter::write_wire(int layer, int32_t half_width, const Point* pts, int n, bool flush) {
  // Work in stored axes.
  std::vector<Point> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[size_t(i)] = {pts[i].x, -pts[i].y};
  int segs = n - 1;
  std::vector<int> code(static_cast<size_t>(segs));
  bool any = false, diag = false;
  uint16_t codes = 0;
  for (int i = 0; i < segs; ++i) {
    int c = stored_code(int64_t(p[size_t(i + 1)].x) - p[size_t(i)].x, int64_t(p[size_t(i + 1)].y) - p[size_t(i)].y);
    // A repeated point counts as a step to the right, giving a valid table index.
    if (c < 0) c = 0;
    code[size_t(i)] = c;
    if (c == 8) any = true;
    if (c & 1) diag = true;
    codes |= uint16_t(c);
  }
  int64_t w = half_width;
  int64_t bx0 = INT64_MAX, by0 = INT64_MAX, bx1 = INT64_MIN, by1 = INT64_MIN;
  auto grow = [&](int64_t x, int64_t y, int64_t rx, int64_t ry) {
    bx0 = std::min(bx0, x - rx);
    bx1 = std::max(bx1, x + rx);
    by0 = std::min(by0, y - ry);
    by1 = std::max(by1, y + ry);
  };
  // Outline corners, for wires with steps at any angle.
  std::vector<Point> corners;
  if (w > 0 && any) {
    const size_t ns = static_cast<size_t>(segs);
    std::vector<double> u(ns), v(ns), c(ns);
    int64_t e = int64_t(std::floor(double(w) * 0.41421356237309515 + 0.5));
    for (int i = 0; i < segs; ++i) {
      double dx = double(p[size_t(i + 1)].x) - p[size_t(i)].x, dy = double(p[size_t(i + 1)].y) - p[size_t(i)].y;
      int k = code[size_t(i)];
      if (k == 8) {
        double len = std::sqrt(dx * dx + dy * dy);
        u[size_t(i)] = dx / len;
        v[size_t(i)] = dy / len;
        c[size_t(i)] = double(w);
      } else if (k & 1) {
        u[size_t(i)] = dx > 0 ? 0.7071067811865475 : -0.7071067811865475;
        v[size_t(i)] = dy > 0 ? 0.7071067811865475 : -0.7071067811865475;
        // Shifting a diagonal edge by the whole number w + e along an axis makes it meet
        // axis-parallel edges at whole coordinates. For w = 100 that is 141, or about 99.7 across.
        c[size_t(i)] = double(w + e) * 0.7071067811865475;
      } else {
        u[size_t(i)] = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        v[size_t(i)] = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        c[size_t(i)] = double(w);
      }
    }
    auto side = [&](int i, double sign) {
      double nx = -v[size_t(i)], ny = u[size_t(i)];
      return Line{nx, ny, nx * p[size_t(i)].x + ny * p[size_t(i)].y + sign * c[size_t(i)]};
    };
    Line start{u[0], v[0], u[0] * p[0].x + v[0] * p[0].y - (flush ? 0 : c[0])};
    int l = segs - 1;
    Line end{u[size_t(l)], v[size_t(l)],
             u[size_t(l)] * p[size_t(n - 1)].x + v[size_t(l)] * p[size_t(n - 1)].y + (flush ? 0 : c[size_t(l)])};
    auto corner = [&](const Line& a, const Line& b, Point fallback, double ox, double oy) {
      double x, y;
      // Segments that run straight on have parallel edges, so the corner is the vertex moved
      // sideways instead.
      if (!intersect(a, b, x, y)) {
        x = fallback.x + ox;
        y = fallback.y + oy;
      }
      return Point{int32_t(round_away(x)), int32_t(round_away(y))};
    };
    for (double sign : {1.0, -1.0}) {
      std::vector<Point> run;
      run.push_back(corner(start, side(0, sign), p[0], -v[0] * sign * c[0], u[0] * sign * c[0]));
      for (int i = 1; i < segs; ++i)
        run.push_back(corner(side(i - 1, sign), side(i, sign), p[size_t(i)], -v[size_t(i)] * sign * c[size_t(i)],
                             u[size_t(i)] * sign * c[size_t(i)]));
      run.push_back(corner(side(l, sign), end, p[size_t(n - 1)], -v[size_t(l)] * sign * c[size_t(l)],
                           u[size_t(l)] * sign * c[size_t(l)]));
      if (sign > 0) {
        corners = run;
      } else {
        // Adding the second side backwards makes the corners run round the outline in order.
        corners.insert(corners.end(), run.rbegin(), run.rend());
      }
    }
    for (const Point& q : corners) grow(q.x, q.y, 0, 0);
  } else if (w == 0 || (!diag && !flush)) {
    for (const Point& q : p) grow(q.x, q.y, w, w);
  } else {
    Reach r = reach_for(w);
    static const int kEndX[8] = {1, 2, 0, -2, -1, -2, 0, 2}, kEndY[8] = {0, 2, 1, 2, 0, -2, -1, -2};
    auto end_vec = [&](int k, int64_t& ex, int64_t& ey) {
      // 1: w, 2: m (with sign)
      ex = kEndX[k] == 0 ? 0 : (std::abs(kEndX[k]) == 1 ? w : r.m) * (kEndX[k] > 0 ? 1 : -1);
      ey = kEndY[k] == 0 ? 0 : (std::abs(kEndY[k]) == 1 ? w : r.m) * (kEndY[k] > 0 ? 1 : -1);
    };
    for (int k = 0; k < n; ++k) {
      // An end vertex uses its one segment as both incoming and outgoing code. Ends that are not
      // flush are first moved outward, so the same entry fits.
      int in = k == 0 ? code[0] : code[size_t(k - 1)];
      int out = k == n - 1 ? code[size_t(segs - 1)] : code[size_t(k)];
      int64_t x = p[size_t(k)].x, y = p[size_t(k)].y;
      if (!flush && k == 0) {
        int64_t ex, ey;
        end_vec(code[0], ex, ey);
        x -= ex;
        y -= ey;
      }
      if (!flush && k == n - 1) {
        int64_t ex, ey;
        end_vec(code[size_t(segs - 1)], ex, ey);
        x += ex;
        y += ey;
      }
      grow(x, y, r.value(kReachX[in][out]), r.value(kReachY[in][out]));
    }
  }
  // This comes before begin, so a wire out of range is refused without a partial record.
  if (bx0 < -kDrawingLimit || by0 < -kDrawingLimit || bx1 > kDrawingLimit || by1 > kDrawingLimit) return false;

  begin(w > 0 ? fc::kWire : fc::kLine, layer);
  rec_[24] = flush ? 1 : 0;
  put_i32(rec_ + 32, w);
  put_i32(rec_ + 40, p[0].x);
  put_i32(rec_ + 44, p[0].y);
  used_ = fc::kVertexDataOffset;
  for (int i = 0; i < segs; ++i)
    append_step(p[size_t(i + 1)].x - p[size_t(i)].x, p[size_t(i + 1)].y - p[size_t(i)].y, 0, -1);
  int centre_entries = entries_;
  if (!corners.empty()) {
    // The outline: out to the start cap, along one side, across the end
    // cap, back along the other side and across the start cap.
    size_t k = corners.size() / 2;  // corners per side: segs + 1
    auto cls_of = [&](int seg) { return code[size_t(seg)] == 8 ? 2 : (code[size_t(seg)] & 1) ? 1 : 0; };
    auto step = [&](Point a, Point b, uint8_t mark, int cls) { append_step(b.x - a.x, b.y - a.y, mark, cls); };
    step(p[0], corners[0], fc::kMarkStartCap, -1);
    // The mark is the segment number counted from 1; the forced class keeps corner rounding from
    // changing the storage form.
    for (size_t i = 1; i < k; ++i) step(corners[i - 1], corners[i], uint8_t(i), cls_of(int(i - 1)));
    step(corners[k - 1], corners[k], fc::kMarkEndCap, -1);
    for (size_t i = k + 1; i < 2 * k; ++i) {
      // The way back meets the segments in reverse: with two segments k is 3, and i = 4 and 5 give
      // seg 1 and 0.
      int seg = int(2 * k - 1 - i);
      step(corners[i - 1], corners[i], uint8_t(seg + 1), cls_of(seg));
    }
    step(corners[2 * k - 1], corners[0], fc::kMarkEnd, -1);
  }
  int outline = entries_ - centre_entries;
  rec_[25] = uint8_t(segs);
  // The direction mask is at most 15 and the outline entry count starts at bit 6, leaving it ten
  // bits. Mask 9 with 12 entries gives 9 + 768 = 777.
  formats::store_u16le(rec_ + 36, uint16_t(codes | (outline << 6)));
  put_i32(rec_ + 8, bx0);
  put_i32(rec_ + 12, by0);
  put_i32(rec_ + 16, bx1);
  put_i32(rec_ + 20, by1);
  finish_record();
  return true;
}

void ConverterCellWriter::write_cell_placement(int subcell, int orientation, Point at) {
  begin(fc::kCell, 0);
  // The 16-bit subcell number overwrites the layer byte set by begin.
  formats::store_u16le(rec_ + 6, uint16_t(subcell));
  rec_[24] = uint8_t(orientation);
  put_i32(rec_ + 8, at.x);
  put_i32(rec_ + 12, -int64_t(at.y));
  finish_record();
}

void ConverterCellWriter::write_array_placement(int subcell, int orientation, Point origin, int32_t columns,
                                                int32_t column_span, int32_t rows, int32_t row_span) {
  // A negative span becomes positive with the origin at the other end.
  if (column_span < 0 && columns > 1) {
    column_span = -column_span;
    Point v = orient_vector({column_span, 0}, orientation);
    // A span covers all columns, so the pitch is span / columns. Four columns over -400 from x = 0
    // stand at 0 down to -300; the origin moves by 100 - 400 = -300 and the span becomes 400.
    origin.x += v.x / columns - v.x;
    origin.y += v.y / columns - v.y;
  }
  if (row_span < 0 && rows > 1) {
    row_span = -row_span;
    Point v = orient_vector({0, row_span}, orientation);
    origin.x += v.x / rows - v.x;
    origin.y += v.y / rows - v.y;
  }
  begin(fc::kArray, 0);
  formats::store_u16le(rec_ + 6, uint16_t(subcell));
  rec_[24] = uint8_t(orientation);
  put_i32(rec_ + 32, columns);
  put_i32(rec_ + 36, rows);
  put_i32(rec_ + 40, origin.x);
  put_i32(rec_ + 44, -int64_t(origin.y));
  put_i32(rec_ + 48, column_span);
  put_i32(rec_ + 52, -int64_t(row_span));
  used_ = 56;
  finish_record();
}

void ConverterCellWriter::write_text(int layer, int32_t height, int orientation, int justification,
                                     const int32_t box[4], std::string_view text) {
  begin(fc::kText, layer);
  rec_[24] = uint8_t(orientation);
  rec_[25] = uint8_t(justification);
  put_i32(rec_ + 8, box[0]);
  // Negating y swaps the ends of the box: y from 10 to 30 is stored as -30 to -10.
  put_i32(rec_ + 12, -int64_t(box[3]));
  put_i32(rec_ + 16, box[2]);
  put_i32(rec_ + 20, -int64_t(box[1]));
  put_i32(rec_ + 32, height);
  size_t len = std::min(text.size(), fc::kMaxTextLength);
  // Longer text is cut; the stored length omits the closing zero, but used_ includes it.
  formats::store_u16le(rec_ + 36, uint16_t(len));
  std::memcpy(rec_ + fc::kTextDataOffset, text.data(), len);
  rec_[fc::kTextDataOffset + len] = 0;
  used_ = fc::kTextDataOffset + len + 1;
  finish_record();
}

}  // namespace convert
