/*
 * Answers three measuring questions in integer layout coordinates. The point test settles a
 * rectangle from its box; other polygons are fractured into a temporary line array, whose
 * crossings with the horizontal through the point are summed from the left. The vertex fetch
 * reduces either storage form to plain positions. The overlap measure takes a short route when the
 * first segment is nearly axis-parallel and otherwise compares both segments at the ends of their
 * common extent. The three share no state and do not call each other.
 */
#include "verify/engine/geometry/measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

namespace engine {

int inpoly(int32_t x, int32_t y, const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
           const char* where) {
  if (polygon.rectangle)
    return (polygon.left <= x && x <= polygon.right && polygon.bottom <= y && y <= polygon.top) ? 1 : 0;
  int32_t lines = runtime::create_virtual_array("AREA_LINES", kFractureLineBytes);
  // A local counter keeps this temporary fracturing from advancing the running line number.
  int32_t counter = 1;
  fracture_polygon(polygon, chains, points, cell, lines, &counter, where);
  struct OnOff {
    Rational x;
    int side;
  };
  std::vector<OnOff> crossings;
  const int32_t n = runtime::number_of_items(lines, where);
  for (int32_t i = 0; i < n; ++i) {
    FRACTURE_LINE l;
    runtime::get_item(lines, i, &l, where);
    if (l.text_number || l.y_bottom > y || l.y_top < y) continue;
    // The crossing stays an exact fraction, as rounding on a slanted edge could move it past the
    // point. A rising edge has side 1 and adds -1, so the sum may be negative inside: test it
    // against 0.
    crossings.push_back(OnOff{exact_x_at_y(geometry_of(l), y), -l.side});
  }
  runtime::release_virtual_array(lines, where);
  if (crossings.empty()) return 0;
  std::stable_sort(crossings.begin(), crossings.end(),
                   [](const OnOff& a, const OnOff& b) { return compare_rational(a.x, b.x) < 0; });
  const Rational px{int128(x), 1};
  int count = 0;
  for (const OnOff& c : crossings) {
    const int cmp = compare_rational(c.x, px);
    // With crossings at 0 and 10, x = 0 still takes the first crossing and x = 10 stops before the
    // second, so both ends count as inside.
    if (count != 0 ? cmp >= 0 : cmp > 0) break;
    count += c.side;
  }
  return count;
}

L_POSITION* getvert(int32_t layer, int32_t first, int32_t count, L_POSITION* buffer, const char* where) {
  const int32_t vertices = layer_status(layer).Vert;
  const int size = runtime::item_size(vertices, where);
  if (size != kVertexTypeBytes && size != 8) runtime::abort_run("Internal error getvert--7");
  // At least one record is requested, so a count of 0 still yields a buffer the caller must free.
  if (!buffer) buffer = static_cast<L_POSITION*>(runtime::must_malloc(where, 8, count > 0 ? count : 1, 0));
  if (count <= 0) return buffer;
  if (size == 8) {
    runtime::get_items(vertices, first, count, buffer, count, where);
    return buffer;
  }
  std::vector<VERTEX_TYPE> v(static_cast<size_t>(count));
  runtime::get_items(vertices, first, count, v.data(), count, where);
  for (int32_t i = 0; i < count; ++i) buffer[i] = L_POSITION{v[size_t(i)].x, v[size_t(i)].y};
  return buffer;
}

double overlap_length(int32_t x1a, int32_t y1a, int32_t x1b, int32_t y1b, int32_t x2a, int32_t y2a, int32_t x2b,
                      int32_t y2b, int32_t tolerance) {
  const int64_t t = 2 * int64_t(tolerance);
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  // One nearly axis-parallel segment: the other must lie within t of its mid
  // line, and the common extent along the axis is the overlap.
  auto axis_case = [&](int64_t a1, int64_t a2, int64_t b1, int64_t b2, int64_t c1, int64_t c2, int64_t d1,
                       int64_t d2) -> double {
    const int64_t m = (a1 + a2) / 2;
    if (mag(c1 - m) > t || mag(c2 - m) > t) return 0.0;
    int64_t v = std::min(std::max(b1, b2), std::max(d1, d2)) - std::max(std::min(b1, b2), std::min(d1, d2));
    return v < 0 ? 0.0 : double(v);
  };
  // The test is strict: with tolerance 0 even an exactly vertical segment goes on to the general
  // case.
  if (mag(int64_t(x1a) - x1b) < t) return axis_case(x1a, x1b, y1a, y1b, x2a, x2b, y2a, y2b);
  if (mag(int64_t(y1a) - y1b) < t) return axis_case(y1a, y1b, x1a, x1b, y2a, y2b, x2a, x2b);
  const double l1x = std::min(x1a, x1b), h1x = std::max(x1a, x1b), l1y = std::min(y1a, y1b), h1y = std::max(y1a, y1b);
  const double l2x = std::min(x2a, x2b), h2x = std::max(x2a, x2b), l2y = std::min(y2a, y2b), h2y = std::max(y2a, y2b);
  // No tolerance widens the boxes here; passing this test also ensures lo <= hi below.
  if (h1x < l2x || h2x < l1x || h1y < l2y || h2y < l1y) return 0.0;
  const bool along_y = mag(int64_t(x1a) - x1b) < mag(int64_t(y1a) - y1b);
  // The other coordinate of a segment at a value of the measuring axis.
  auto other = [&](double ua, double va, double ub, double vb, double u) {
    if (ub == ua) return va;
    return va + (vb - va) * (u - ua) / (ub - ua);
  };
  double lo, hi;
  double s1[4], s2[4];  // u a, v a, u b, v b
  if (along_y) {
    lo = std::max(l1y, l2y);
    hi = std::min(h1y, h2y);
    double a[4] = {double(y1a), double(x1a), double(y1b), double(x1b)};
    double b[4] = {double(y2a), double(x2a), double(y2b), double(x2b)};
    std::memcpy(s1, a, sizeof a);
    std::memcpy(s2, b, sizeof b);
  } else {
    lo = std::max(l1x, l2x);
    hi = std::min(h1x, h2x);
    double a[4] = {double(x1a), double(y1a), double(x1b), double(y1b)};
    double b[4] = {double(x2a), double(y2a), double(x2b), double(y2b)};
    std::memcpy(s1, a, sizeof a);
    std::memcpy(s2, b, sizeof b);
  }
  const double v1lo = other(s1[0], s1[1], s1[2], s1[3], lo), v2lo = other(s2[0], s2[1], s2[2], s2[3], lo);
  const double v1hi = other(s1[0], s1[1], s1[2], s1[3], hi), v2hi = other(s2[0], s2[1], s2[2], s2[3], hi);
  // The gap, taken across the measuring axis, changes linearly, so checking both ends covers
  // everything between.
  if (std::fabs(v1lo - v2lo) > double(t) || std::fabs(v1hi - v2hi) > double(t)) return 0.0;
  const double length = hi - lo;
  // The length is that of the middle line, its ends truncated: (0,0)-(100,100) and (0,4)-(100,104)
  // with tolerance 5 give d = 102 - 2 = 100 and a result of about 141.4.
  const double d = std::trunc((v1hi + v2hi) / 2.0) - std::trunc((v1lo + v2lo) / 2.0);
  return std::sqrt(length * length + d * d);
}

}  // namespace engine
