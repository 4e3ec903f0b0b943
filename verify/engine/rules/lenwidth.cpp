/*
 * Measures the width and length of a device's ID polygon lying between two terminal connections.
 * lenwidth first tries lenw0, which wants a four-point polygon with two opposite sides on the
 * terminals, and otherwise measures how much of the boundary runs along them. In both ways the
 * length is the area divided by the width, and width 0 means that no measure was found. Terminal
 * polygons are looked up by connection, so the lists must be sorted by sort_once first. Chain
 * points are read into static buffers that later calls reuse, so these functions must not run in
 * parallel.
 */
#include "verify/engine/rules/lenwidth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/measure.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/rules/devform.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// Chain points of a layer's polygon list, read into reused buffers.
struct ChainReader {
  std::vector<VERTEX_TYPE> raw;
  std::vector<L_POSITION> points;
  // The returned reference points to the reader's own buffer and holds until its next read. Code
  // that needs several chains at once therefore uses one reader for each. An empty chain gives an
  // empty list.
  const std::vector<L_POSITION>& read(int32_t layer, int32_t chain_index, const char* where) {
    const LAYER_STATUS& s = layer_status(layer);
    CHAIN_LIST chain;
    runtime::get_item(s.Chai, chain_index, &chain, where);
    points.clear();
    if (chain.count <= 0) return points;
    raw.resize(size_t(chain.count));
    runtime::get_items(s.Vert, chain.first, chain.count, raw.data(), chain.count, where);
    points.reserve(raw.size());
    for (const VERTEX_TYPE& v : raw) points.push_back(L_POSITION{v.x, v.y});
    return points;
  }
};

POLYGON_INSTANCE instance_of(const POLYGON_LIST& p) {
  POLYGON_INSTANCE i;
  // Relies on POLYGON_LIST beginning with the same layout as POLYGON_INSTANCE; a field added at
  // the front of only one of them would break it.
  std::memcpy(&i, &p, sizeof i);
  return i;
}

// The polygon's area from its layer's chains and vertices.
double id_area(int32_t layer, const POLYGON_LIST& p) {
  const LAYER_STATUS& s = layer_status(layer);
  // The absolute value makes the result independent of the sign polyarea returns.
  return std::fabs(polyarea(instance_of(p), s.Chai, s.Vert, 0, "lenwidth--area"));
}

double side_length(L_POSITION a, L_POSITION b) {
  // Converting to double before subtracting keeps far-apart coordinates from overflowing 32 bits.
  if (a.x == b.x) return std::fabs(double(b.y) - a.y);
  if (a.y == b.y) return std::fabs(double(b.x) - a.x);
  return std::hypot(double(b.x) - a.x, double(b.y) - a.y);
}

bool boxes_meet(const int32_t a[4], const int32_t b[4]) {
  // left, right, top, bottom; touching counts.
  return a[0] <= b[1] && b[0] <= a[1] && a[3] <= b[2] && b[3] <= a[2];
}

// The polygon list of the layer sorted by connection, once per layer form.
void sort_once(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  // getbycon searches by connection and needs this order. The flag belongs to the layer status, so
  // copy_layer hands it on, which fits because the copied list keeps its order.
  if (s.device_measure || !s.Poly) return;
  runtime::sort_polygons_by_connect(s.Poly);
  s.device_measure = 1;
}

LENWIDTH_RESULT from_width(double width, double area) {
  LENWIDTH_RESULT r;
  // Avoids the division by zero; callers take a result with width 0 as not measured. An area of
  // 200 with width 20 gives length 10.
  if (width == 0) return r;
  r.width = width;
  r.length = area / width;
  return r;
}

}  // namespace

// Returns 1 when one single edge of the closed chain covers the whole side within the tolerance. A
// side covered only by two edges together is not accepted.
int side_on_chain(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t n, const L_POSITION* chain,
                  int32_t tolerance) {
  if (n <= 1) return 0;
  const int64_t t = tolerance;
  const auto edge = [&](int32_t i, L_POSITION& a, L_POSITION& b) {
    a = chain[i];
    // The last point joins up with the first, so the chain need not repeat its starting point.
    b = chain[(i + 1) % n];
  };
  // The test is strict: with tolerance 1 only an exactly vertical or horizontal side enters this
  // branch, and with 0 none would.
  if (std::llabs(int64_t(x1) - x2) < t || std::llabs(int64_t(y1) - y2) < t) {
    // One axis-parallel test serves both orientations: u runs across the
    // side, v along it.
    const bool vertical = std::llabs(int64_t(x1) - x2) < t;
    const int64_t mid = vertical ? (int64_t(x1) + x2) / 2 : (int64_t(y1) + y2) / 2;
    const int64_t lo = vertical ? std::min(y1, y2) : std::min(x1, x2);
    const int64_t hi = vertical ? std::max(y1, y2) : std::max(x1, x2);
    for (int32_t i = 0; i < n; ++i) {
      L_POSITION a, b;
      edge(i, a, b);
      const int64_t ua = vertical ? a.x : a.y, ub = vertical ? b.x : b.y;
      const int64_t va = vertical ? a.y : a.x, vb = vertical ? b.y : b.x;
      // Both ends of the edge must lie within twice the tolerance of the side's line, which also
      // rules out edges that cross it.
      if (std::llabs(ua - mid) > 2 * t || std::llabs(ub - mid) > 2 * t) continue;
      // For t = 1, a side at x 100 from y 0 to 50 and an edge at x 102 from -10 to 50: the offset
      // 2 is allowed, -11 < 0 and 50 < 51, so the side is found.
      if (std::min(va, vb) - t < lo && hi < std::max(va, vb) + t) return 1;
    }
    return 0;
  }
  const int64_t sl = std::min(x1, x2), sr = std::max(x1, x2), sb = std::min(y1, y2), st = std::max(y1, y2);
  for (int32_t i = 0; i < n; ++i) {
    L_POSITION a, b;
    edge(i, a, b);
    const int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
    const int64_t el = std::min(ax, bx) - t, er = std::max(ax, bx) + t;
    const int64_t eb = std::min(ay, by) - t, et = std::max(ay, by) + t;
    // A cheap box test first: the edge's box, widened by t, must hold the whole side. Without it
    // the line test below would accept points beyond the edge's ends.
    if (!(el <= sl && sr <= er && eb <= sb && st <= et)) continue;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    // Distance to the edge's line along the axis the edge runs less in.
    const auto near = [&](int32_t px, int32_t py) {
      // Dividing by the larger difference keeps the slope at most 1. For the edge (0,0)-(10,20)
      // and the point (6,10), x comes to 5 and the distance is 1.
      if (std::fabs(dy) > std::fabs(dx)) {
        const double x = a.x + (double(py) - a.y) * dx / dy;
        return std::fabs(double(px) - x) <= double(t);
      }
      // Reached with dx 0 only when dy is 0 too, so an edge without length matches nothing.
      if (dx == 0) return false;
      const double y = a.y + (double(px) - a.x) * dy / dx;
      return std::fabs(double(py) - y) <= double(t);
    };
    if (near(x1, y1) && near(x2, y2)) return 1;
  }
  return 0;
}

// Returns the length of one ID chain that runs along the terminal polygons first to first + count
// - 1. It collects ranges per ID edge, joins them, and then adds up their true lengths.
double boundary_overlap(const L_POSITION* id_chain, int32_t id_points, const int32_t id_box[4], int32_t layer,
                        int32_t first, int32_t count, int32_t tolerance) {
  if (id_points < 2 || count <= 0) return 0;
  const LAYER_STATUS& s = layer_status(layer);
  static ChainReader reader;
  // The stretches of each ID edge that the terminal's edges run along, as
  // ranges of the edge's longer axis.  The overlap is measured on the ID
  // edge itself and the stretches of one edge are joined, so that where the
  // terminal's vertices fall (a unit off the gate's corner where a cut or a
  // turned cell rounded them, or a piece ending where the next begins) does
  // not change the total.
  struct Range {
    double lo, hi;
  };
  static std::vector<std::vector<Range>> runs;
  // One empty list for each ID edge; the static vector is cleared here for every call.
  runs.assign(size_t(id_points), {});
  // Twice the tolerance serves for the distance from the line, the gaps joined and the corners
  // rounded below.
  const double t = 2.0 * double(tolerance);
  const auto along_y = [](L_POSITION c1, L_POSITION c2) {
    return std::llabs(int64_t(c2.y) - c1.y) > std::llabs(int64_t(c2.x) - c1.x);
  };
  // The part of the terminal's edge a-b that lies within t of the line of
  // the ID edge c1-c2 (measured across the edge's longer axis u), as a range
  // of u; false when none.
  const auto near_part = [&](L_POSITION a, L_POSITION b, L_POSITION c1, L_POSITION c2, Range* out) {
    const bool y = along_y(c1, c2);
    // u is the longer axis of the ID edge, so du is nonzero as long as the edge has a length; the
    // caller leaves out edges without one.
    const double u1 = y ? c1.y : c1.x, v1 = y ? c1.x : c1.y, du = (y ? c2.y : c2.x) - u1,
                 dv = (y ? c2.x : c2.y) - v1;
    const double ua = y ? a.y : a.x, va = y ? a.x : a.y, ub = y ? b.y : b.x, vb = y ? b.x : b.y;
    // Offset from the line at the two ends; linear along the terminal's edge.
    const double da = va - (v1 + (ua - u1) * dv / du), db = vb - (v1 + (ub - u1) * dv / du);
    double s0 = 0, s1 = 1;
    // Equal offsets mean parallel edges: the whole edge is near or none of it, and the division
    // below would be by zero.
    if (da == db) {
      if (std::fabs(da) > t) return false;
    } else {
      // Solves for the fractions where the offset passes -t and t. With t = 2, the ID edge
      // (0,0)-(100,0) and the terminal edge (20,0)-(60,4), the offsets are 0 and 4, the fractions
      // clip to 0..0.5 and the range is 20..40.
      double p = (-t - da) / (db - da), q = (t - da) / (db - da);
      if (p > q) std::swap(p, q);
      s0 = std::max(s0, p);
      s1 = std::min(s1, q);
      if (s0 > s1) return false;
    }
    const double w0 = ua + (ub - ua) * s0, w1 = ua + (ub - ua) * s1;
    // Clipped to the ID edge itself; edges that meet only at a point leave an empty range and give
    // false.
    out->lo = std::max(std::min(w0, w1), std::min(u1, u1 + du));
    out->hi = std::min(std::max(w0, w1), std::max(u1, u1 + du));
    return out->hi > out->lo;
  };
  for (int32_t k = 0; k < count; ++k) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, first + k, &p, "boundary_overlap--1");
    // Entries with a text number are passed over here, as in lenw0.
    if (p.text_number != 0) continue;
    const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
    if (!boxes_meet(box, id_box)) continue;
    for (int32_t c = 0; c < p.chain_count; ++c) {
      const std::vector<L_POSITION>& pts = reader.read(layer, p.first_chain + c, "boundary_overlap--2");
      const int32_t m = int32_t(pts.size());
      if (m < 2) continue;
      for (int32_t i = 0; i < m; ++i) {
        const L_POSITION a = pts[size_t(i)], b = pts[size_t((i + 1) % m)];
        for (int32_t j = 0; j < id_points; ++j) {
          const L_POSITION c1 = id_chain[j], c2 = id_chain[(j + 1) % id_points];
          if (c1.x == c2.x && c1.y == c2.y) continue;
          // overlap_length decides whether the two edges run together at all; its length is not
          // used, since the range is measured on the ID edge.
          if (overlap_length(a.x, a.y, b.x, b.y, c1.x, c1.y, c2.x, c2.y, tolerance) <= 0) continue;
          Range r;
          if (near_part(a, b, c1, c2, &r)) runs[size_t(j)].push_back(r);
        }
      }
    }
  }
  double sum = 0;
  for (int32_t j = 0; j < id_points; ++j) {
    std::vector<Range>& r = runs[size_t(j)];
    if (r.empty()) continue;
    const L_POSITION c1 = id_chain[j], c2 = id_chain[(j + 1) % id_points];
    const bool y = along_y(c1, c2);
    const double e_lo = std::min(y ? c1.y : c1.x, y ? c2.y : c2.x), e_hi = std::max(y ? c1.y : c1.x, y ? c2.y : c2.x);
    // Turns a stretch of the longer axis into true length. An edge from (0,0) to (30,40) is 50
    // long over 40 units of y, so each unit counts 1.25.
    const double per_unit = side_length(c1, c2) / (e_hi - e_lo);
    // The joining below compares with the last joined range only, so the ranges must be in order
    // of their start.
    std::sort(r.begin(), r.end(),
              [](const Range& u, const Range& v) { return u.lo < v.lo || (u.lo == v.lo && u.hi < v.hi); });
    size_t n = 0;
    for (const Range& q : r) {
      // With t = 2, the ranges 0..40 and 42..100 become 0..100. Overlapping ranges are joined too,
      // so no stretch counts twice. The list is packed in place, which works because n never
      // passes the element being read.
      if (n > 0 && q.lo <= r[n - 1].hi + t)
        r[n - 1].hi = std::max(r[n - 1].hi, q.hi);
      else
        r[n++] = q;
    }
    for (size_t k = 0; k < n; ++k) {
      double lo = r[k].lo, hi = r[k].hi;
      // Ends close to a corner are drawn to it: with t = 2, a range of 1..99 on an edge of 0..100
      // counts as the full 100.
      if (lo - e_lo <= t) lo = e_lo;
      if (e_hi - hi <= t) hi = e_hi;
      // A sliver of a unit or two beside a corner is the terminal's rounding,
      // not a stretch it runs along.
      if (hi - lo <= t && !(lo == e_lo && hi == e_hi)) continue;
      sum += (hi - lo) * per_unit;
    }
  }
  return sum;
}

// Measures a four-point polygon whose opposite sides lie on the two terminals. The width is the
// mean of those sides. A gate of 10 by 20 with its long sides on the terminals has width 20, area
// 200 and length 10. Any other shape gives zero.
LENWIDTH_RESULT lenw0(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                      int32_t connection_1, int32_t connection_2, int32_t tolerance, int, int) {
  // A tolerance of 0 would fail the strict comparisons in side_on_chain even for an exact fit, so
  // 1 is the least used.
  const int32_t t = tolerance == 0 ? 1 : tolerance;
  LENWIDTH_RESULT zero;
  if (polygon.chain_count != 1) return zero;
  static ChainReader id_reader, reader_1, reader_2;
  const std::vector<L_POSITION>& id = id_reader.read(id_layer, polygon.first_chain, "lenw0--1");
  if (id.size() != 4) return zero;
  sort_once(layer_1);
  sort_once(layer_2);
  const IndexRange r1 = getbycon(layer_status(layer_1).Poly, connection_1, 0, -1);
  if (r1.count == 0) runtime::abort_run("Internal error lenw0--6, connection %ld not found.", long(connection_1));
  const IndexRange r2 = getbycon(layer_status(layer_2).Poly, connection_2, 0, -1);
  if (r2.count == 0) runtime::abort_run("Internal error lenw0--7, connection %ld not found.", long(connection_2));
  // Widened by the tolerance, so a terminal that rounding has moved a unit away is still looked
  // at.
  const int32_t wide[4] = {polygon.left - t, polygon.right + t, polygon.top + t, polygon.bottom - t};
  const double area = id_area(id_layer, polygon);
  bool seen_1 = false;
  for (int32_t k1 = 0; k1 < r1.count; ++k1) {
    POLYGON_LIST p1;
    runtime::get_item(layer_status(layer_1).Poly, r1.first + k1, &p1, "lenw0--8");
    if (p1.text_number != 0) continue;
    const int32_t box1[4] = {p1.left, p1.right, p1.top, p1.bottom};
    if (!boxes_meet(box1, wide)) continue;
    seen_1 = true;
    for (int32_t c1 = 0; c1 < p1.chain_count; ++c1) {
      const std::vector<L_POSITION>& chain1 = reader_1.read(layer_1, p1.first_chain + c1, "lenw0--9");
      // Every side is tried against terminal 1; side + 2 is then the opposite one, which must lie
      // on terminal 2.
      for (int side = 0; side < 4; ++side) {
        const L_POSITION a0 = id[size_t(side)], a1 = id[size_t((side + 1) % 4)];
        if (!side_on_chain(a0.x, a0.y, a1.x, a1.y, int32_t(chain1.size()), chain1.data(), t)) continue;
        const L_POSITION b0 = id[size_t((side + 2) % 4)], b1 = id[size_t((side + 3) % 4)];
        bool seen_2 = false;
        for (int32_t k2 = 0; k2 < r2.count; ++k2) {
          POLYGON_LIST p2;
          runtime::get_item(layer_status(layer_2).Poly, r2.first + k2, &p2, "lenw0--10");
          if (p2.text_number != 0) continue;
          const int32_t box2[4] = {p2.left, p2.right, p2.top, p2.bottom};
          if (!boxes_meet(box2, wide)) continue;
          seen_2 = true;
          for (int32_t c2 = 0; c2 < p2.chain_count; ++c2) {
            const std::vector<L_POSITION>& chain2 = reader_2.read(layer_2, p2.first_chain + c2, "lenw0--11");
            if (!side_on_chain(b0.x, b0.y, b1.x, b1.y, int32_t(chain2.size()), chain2.data(), t)) continue;
            return from_width(side_length(a0, a1) / 2 + side_length(b0, b1) / 2, area);
          }
        }
        // Terminal 2 is near but does not lie along the opposite side. The search ends here with
        // zero, and lenwidth can go on to the boundary method.
        if (seen_2) return zero;
        // No polygon of connection 2 came near the device. The lenient setting logs this and
        // returns zero; otherwise the run ends.
        if (device_form_settings.lenient_measure) {
          runtime::print_log_and_console("Internal error lenw0--19, connection %ld not found.\n",
                                         long(connection_2));
          return zero;
        }
        runtime::abort_run("Internal error lenw0--21, connection %ld not found.", long(connection_2));
      }
    }
  }
  // Terminal 1 nowhere near the polygon is an error, while a terminal that is near but covers no
  // side falls through to zero.
  if (!seen_1) runtime::abort_run("Internal error lenw0--13, connection %ld not found.", long(connection_1));
  return zero;
}

namespace {

// The boundary method over the chains of one or more ID polygons of one
// connection: 2W is the length of their boundaries that runs along the
// terminals, L the summed area / W.
LENWIDTH_RESULT boundary_width(int32_t id_layer, const POLYGON_LIST* polygons, size_t count, int32_t layer_1,
                               int32_t layer_2, int32_t connection_1, int32_t connection_2, int32_t tolerance) {
  const int32_t t = tolerance == 0 ? 1 : tolerance;
  sort_once(id_layer);
  sort_once(layer_1);
  sort_once(layer_2);
  const IndexRange r1 = getbycon(layer_status(layer_1).Poly, connection_1, 0, -1);
  if (r1.count == 0) runtime::abort_run("Internal error lenwx--5, connection %ld not found.", long(connection_1));
  const IndexRange r2 = getbycon(layer_status(layer_2).Poly, connection_2, 0, -1);
  if (r2.count == 0) runtime::abort_run("Internal error lenwx--6, connection %ld not found.", long(connection_2));
  static ChainReader id_reader;
  double sum = 0, area = 0;
  for (size_t k = 0; k < count; ++k) {
    const POLYGON_LIST& polygon = polygons[k];
    const int32_t id_box[4] = {polygon.left, polygon.right, polygon.top, polygon.bottom};
    for (int32_t c = 0; c < polygon.chain_count; ++c) {
      // This reader is a different one from that inside boundary_overlap, so the chain stays
      // intact during both calls.
      const std::vector<L_POSITION>& chain = id_reader.read(id_layer, polygon.first_chain + c, "lenwx--7");
      const int32_t n = int32_t(chain.size());
      sum += boundary_overlap(chain.data(), n, id_box, layer_1, r1.first, r1.count, t);
      sum += boundary_overlap(chain.data(), n, id_box, layer_2, r2.first, r2.count, t);
    }
    area += id_area(id_layer, polygon);
  }
  if (sum == 0) return LENWIDTH_RESULT{};
  // The two terminals together cover the width twice, hence the half. Overlaps of 30 and 50 give
  // width 40, and with an area of 400 the length is 10. Two equal polygons of width 20 and area
  // 200 give the same result.
  return from_width(sum / 2, area);
}

}  // namespace

// The boundary method for a single polygon. It leaves flag alone; lenwidth sets it.
LENWIDTH_RESULT lenwx(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                      int32_t connection_1, int32_t connection_2, int32_t tolerance, int, int) {
  return boundary_width(id_layer, &polygon, 1, layer_1, layer_2, connection_1, connection_2, tolerance);
}

// Chooses the method. With strict set, anything but one chain of four points aborts the run; with
// corner_only set, the boundary method is never used and such shapes give zero.
LENWIDTH_RESULT lenwidth(int32_t id_layer, const POLYGON_LIST& polygon, int32_t layer_1, int32_t layer_2,
                         int32_t connection_1, int32_t connection_2, int32_t tolerance, int strict,
                         int corner_only) {
  refilter_layer(id_layer);
  sort_once(id_layer);
  bool boundary = false;
  if (polygon.chain_count != 1) {
    if (strict) runtime::abort_run("Internal error lenwidth--8");
    if (corner_only) return LENWIDTH_RESULT{};
    boundary = true;
  }
  if (!boundary) {
    CHAIN_LIST chain;
    runtime::get_item(layer_status(id_layer).Chai, polygon.first_chain, &chain, "lenwidth--9");
    if (chain.count == 4) {
      const LENWIDTH_RESULT r = lenw0(id_layer, polygon, layer_1, layer_2, connection_1, connection_2, tolerance,
                                      strict, corner_only);
      // A zero from lenw0 normally leads on to the boundary method, but corner_only returns it as
      // the answer.
      if (corner_only || r.width != 0) return r;
    } else {
      if (strict) runtime::abort_run("Internal error lenwidth--10");
      if (corner_only) return LENWIDTH_RESULT{};
    }
  }
  LENWIDTH_RESULT r =
      lenwx(id_layer, polygon, layer_1, layer_2, connection_1, connection_2, tolerance, strict, corner_only);
  // The flag tells the caller that the width came from the boundary method; a result of zero is
  // not flagged.
  if (r.width != 0) r.flag = 1;
  return r;
}

// Several polygons are measured as one device: their overlaps and areas are summed before
// dividing. The four-point method is tried only for a single polygon, and an empty list gives
// zero.
LENWIDTH_RESULT lenwidth_of_polygons(int32_t id_layer, const std::vector<POLYGON_LIST>& polygons, int32_t layer_1,
                                     int32_t layer_2, int32_t connection_1, int32_t connection_2, int32_t tolerance) {
  if (polygons.empty()) return LENWIDTH_RESULT{};
  if (polygons.size() == 1)
    return lenwidth(id_layer, polygons[0], layer_1, layer_2, connection_1, connection_2, tolerance, 0, 0);
  refilter_layer(id_layer);
  LENWIDTH_RESULT r = boundary_width(id_layer, polygons.data(), polygons.size(), layer_1, layer_2, connection_1,
                                     connection_2, tolerance);
  if (r.width != 0) r.flag = 1;
  return r;
}

}  // namespace engine
