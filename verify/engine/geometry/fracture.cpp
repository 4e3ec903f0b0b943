/*
 * Does the arithmetic behind the sweep over fracture lines: reducing a direction, ordering lines,
 * finding x at a height and sorting. remainder stores the reduced dx and dy that the slope
 * comparisons and x calculations read, so it has to run again when a line's ends change its slope.
 * The x at a height is formed as a fraction with a positive denominator, which lets comparisons
 * cross-multiply exactly; rounding comes last. Both sorts share one comparator that falls back on
 * before().
 */
#include "verify/engine/geometry/fracture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "verify/engine/framework/dumps.h"
#include "verify/runtime/runtime.h"

namespace engine {

// Divides both extents by their gcd: (6, -4) becomes (3, -2) with class 8, and (5, -5) becomes (1,
// -1) with class 1. For zero height it returns 0 and leaves the outputs untouched, so test the
// result before reading them.
int reduce_direction(int64_t ex, int64_t ey, int32_t* dx, int32_t* dy, int32_t* slope_class) {
  if (ey == 0) return 0;
  if (ex == 0) {
    *dx = 0;
    *dy = ey < 0 ? -1 : 1;
    *slope_class = 2;
    return 1;
  }
  int64_t g = std::gcd(ex < 0 ? -ex : ex, ey < 0 ? -ey : ey);
  *dx = int32_t(ex / g);
  *dy = int32_t(ey / g);
  if (*dy == -1 && *dx == 1) *slope_class = 1;
  else if (*dy == -1 && *dx == -1) *slope_class = 3;
  else *slope_class = 8;
  return 1;
}

void remainder(FRACTURE_LINE& line) {
  int64_t ex = int64_t(line.x_bottom) - line.x_top;
  int64_t ey = int64_t(line.y_bottom) - line.y_top;
  int32_t dx = 0, dy = 0, c = 0;
  // A line of zero height has no usable slope and ends the run. The first message means the ends
  // coincide, the second that the line is horizontal.
  if (!reduce_direction(ex, ey, &dx, &dy, &c)) {
    show_fracture_line(line, "", 1, 0);
    runtime::abort_run(ex == 0 ? "Internal error remainder--1" : "Internal error remainder--2");
  }
  line.dx = dx;
  line.dy = dy;
  line.slope_class = c;
}

// Cross-multiplies instead of dividing: (-1, -1) against (1, -1) gives the products 1 and -1, so
// the first lies left and the result is 1. This relies on both dy having the same sign.
int compare_direction_slopes(int64_t dxa, int64_t dya, int64_t dxb, int64_t dyb) {
  if ((dxa == 0 && dya == 0) || (dxb == 0 && dyb == 0)) return 0;
  int s = sign_of_difference(dxa, dyb, dxb, dya);
  if (s == 0) return 0;
  return s > 0 ? 1 : 2;
}

int compare_slopes(const FRACTURE_LINE& a, const FRACTURE_LINE& b) {
  return compare_direction_slopes(a.dx, a.dy, b.dx, b.dy);
}

// Comparing the pairs is enough only because dx and dy are already reduced.
int same_slope(const FRACTURE_LINE& a, const FRACTURE_LINE& b) {
  return a.dx == b.dx && a.dy == b.dy;
}

bool before(const FRACTURE_LINE& a, const FRACTURE_LINE& b) {
  if (a.y_top != b.y_top) return a.y_top > b.y_top;
  if (a.x_top != b.x_top) return a.x_top < b.x_top;
  int c = compare_slopes(a, b);
  if (c != 0) return c == 1;
  return a.side > b.side;
}

Rational exact_x_at_y(const LineGeometry& g, int32_t y) {
  if (y == g.y_top || g.dx == 0 || g.dy == 0) return Rational{g.x_top, 1};
  if (y == g.y_bottom) return Rational{g.x_bottom, 1};
  int128 den = -int128(g.dy);  // > 0
  // From top (0, 10) with direction (3, -2), y = 7 gives den 2 and num 0 - (-3) * 3 = 9, so x is
  // 9/2. The fraction is not reduced.
  int128 num = int128(g.x_top) * den - int128(int64_t(y) - g.y_top) * g.dx;
  if (den < 0) {  // a line drawn upward; not met in sorted arrays
    den = -den;
    num = -num;
  }
  return Rational{num, den};
}

int32_t x_at_y(const LineGeometry& g, int32_t y, double* exact) {
  if (y == g.y_top || g.dx == 0 || g.dy == 0) {
    if (exact) *exact = g.x_top;
    return g.x_top;
  }
  if (y == g.y_bottom) {
    if (exact) *exact = g.x_bottom;
    return g.x_bottom;
  }
  {
    // Most points lie well away from a half: floating point decides them.
    int64_t rise = int64_t(y) - g.y_top;
    // Below 2^24 the product rise * dx is exact in a double, leaving only tiny errors from the
    // division and the sum. These could tip the rounding only near a half, so fractions from
    // 0.49999 to 0.50001 go on to the integer paths.
    if (rise > -(int64_t(1) << 24) && rise < (int64_t(1) << 24) && g.dx > -(1 << 24) && g.dx < (1 << 24)) {
      double xd = double(g.x_top) + double(rise) * double(g.dx) / double(g.dy);
      double f = xd - std::floor(xd);
      if ((f < 0.49999 || f > 0.50001) && xd > -2147483000.0 && xd < 2147483000.0) {
        if (exact) *exact = xd;
        return int32_t(f < 0.5 ? std::floor(xd) : std::floor(xd) + 1.0);
      }
    }
  }
  {
    // The usual case in 64 bits: x top * den - (y - y top) * dx.
    int64_t den = -int64_t(g.dy), a = 0, b = 0, num = 0;
    // An overflow, a very large numerator or an upward line fails this test and falls through to
    // the 128-bit fraction below.
    if (den > 0 && !__builtin_mul_overflow(int64_t(g.x_top), den, &a) &&
        !__builtin_mul_overflow(int64_t(y) - g.y_top, int64_t(g.dx), &b) &&
        !__builtin_sub_overflow(a, b, &num) && num < (int64_t(1) << 62) && num > -(int64_t(1) << 62)) {
      if (exact) *exact = double(num) / double(den);
      int64_t q = num / den, rem = num % den;
      if (rem < 0) rem = -rem;
      // The direction comes from num because q may already be 0: -1/2 has q = 0 and must become
      // -1, just as -9/2 goes from -4 to -5.
      if (2 * rem >= den) q += num < 0 ? -1 : 1;
      if (q > 2147483647) q = 2147483647;
      if (q < -2147483647) q = -2147483647;
      return int32_t(q);
    }
  }
  Rational r = exact_x_at_y(g, y);
  if (exact) *exact = rational_to_double(r);
  // 2147483646.5 as a rational: 4294967293 / 2.
  if (2 * r.num > int128(4294967293LL) * r.den) return 2147483647;
  if (2 * r.num < -int128(4294967293LL) * r.den) return -2147483647;
  return int32_t(round_divide(r.num, r.den));
}

namespace {
// x of the line at y as num / den with den > 0 (den 1 for vertical lines and
// text points).
inline void x_fraction(const LineGeometry& g, int32_t y, int128* num, int128* den) {
  if (g.dx == 0 || g.dy == 0) {
    *num = g.x_top;
    *den = 1;
    return;
  }
  int128 d = -int128(g.dy);
  int128 n = int128(g.x_top) * d - int128(int64_t(y) - g.y_top) * g.dx;
  if (d < 0) {
    d = -d;
    n = -n;
  }
  *num = n;
  *den = d;
}
}  // namespace

int compare_x_at_y(const LineGeometry& a, const LineGeometry& b, int32_t y) {
  int128 na, da, nb, db;
  x_fraction(a, y, &na, &da);
  x_fraction(b, y, &nb, &db);
  // Both denominators are positive, so cross-multiplying keeps the order: 9/2 against 4/1 compares
  // 9 with 8.
  int128 l = na * db, r = nb * da;
  return (l > r) - (l < r);
}

int32_t x_at_y_floor(const LineGeometry& g, int32_t y) {
  Rational r = exact_x_at_y(g, y);
  return int32_t(floor_divide(r.num, r.den));
}

int32_t x_at_y_ceil(const LineGeometry& g, int32_t y) {
  Rational r = exact_x_at_y(g, y);
  return int32_t(ceil_divide(r.num, r.den));
}

int passes_integer_x(const LineGeometry& g, int32_t y) {
  Rational r = exact_x_at_y(g, y);
  return r.num % r.den == 0;
}

int lines_within_tolerance(const LineGeometry& a, const LineGeometry& b, int32_t tol) {
  int32_t low = a.y_bottom > b.y_bottom ? a.y_bottom : b.y_bottom;
  int32_t high = a.y_top < b.y_top ? a.y_top : b.y_top;
  // The distance between two straight lines changes linearly with y, so its largest size over the
  // common range occurs at one of these two heights; nothing between them needs testing.
  for (int32_t y : {low, high}) {
    Rational xa = exact_x_at_y(a, y), xb = exact_x_at_y(b, y);
    // |xa - xb| <= tol, exactly.
    int128 diff = xa.num * xb.den - xb.num * xa.den;
    if (diff < 0) diff = -diff;
    if (diff > int128(tol) * xa.den * xb.den) return 0;
  }
  return 1;
}

namespace {

struct FractureLineBefore {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    // The tops decide nearly every pair: the whole records are read only
    // when they are equal.
    int32_t ya, yb, xa, xb;
    std::memcpy(&ya, a + offsetof(FRACTURE_LINE, y_top), 4);
    std::memcpy(&yb, b + offsetof(FRACTURE_LINE, y_top), 4);
    if (ya != yb) return ya > yb;
    std::memcpy(&xa, a + offsetof(FRACTURE_LINE, x_top), 4);
    std::memcpy(&xb, b + offsetof(FRACTURE_LINE, x_top), 4);
    if (xa != xb) return xa < xb;
    FRACTURE_LINE la, lb;
    std::memcpy(&la, a, sizeof la);
    std::memcpy(&lb, b, sizeof lb);
    return before(la, lb);
  }
  // The top, higher first, then its x, left first, as one number.
  uint64_t key(const unsigned char* r) const {
    int32_t y, x;
    std::memcpy(&y, r + offsetof(FRACTURE_LINE, y_top), 4);
    std::memcpy(&x, r + offsetof(FRACTURE_LINE, x_top), 4);
    // Flipping the sign bit makes signed order match unsigned order, and inverting y puts higher
    // tops first: y = 1 yields a smaller upper half than y = 0. The key must agree with the first
    // two tests of the comparison above.
    return (uint64_t(~(uint32_t(y) ^ 0x80000000u)) << 32) | (uint32_t(x) ^ 0x80000000u);
  }
};

}  // namespace

void sort_fracture_line_array(int32_t array) {
  runtime::sort_records<104, FractureLineBefore>(array, "sort_fracture_line_array");
}

// Array 0 counts as empty. The count is taken once, so lines added afterwards are not visited.
LineRuns::LineRuns(int32_t array) : array_(array), count_(array ? runtime::number_of_items(array, "line_runs") : 0) {}

const FRACTURE_LINE* LineRuns::next() {
  constexpr int32_t kRun = 1024;
  // All positions start at 0, so the first call loads a run as well; 2500 lines arrive as 1024,
  // 1024 and 452. A refill overwrites the buffer, so a returned pointer must not be kept across
  // calls.
  if (at_ == got_) {
    if (first_ + got_ >= count_) return nullptr;
    first_ += got_;
    got_ = std::min(kRun, count_ - first_);
    run_.resize(size_t(kRun));
    runtime::get_items(array_, first_, got_, run_.data(), got_, "line_runs--1");
    at_ = 0;
  }
  return &run_[size_t(at_++)];
}

void sort_fracture_line_buffer(int32_t count, FRACTURE_LINE* records) {
  runtime::FixedRecordOps<104, FractureLineBefore> ops{};
  runtime::sort_in_page(reinterpret_cast<unsigned char*>(records), count, ops);
}

}  // namespace engine
