#include "verify/checker/edgedist.h"

#include <algorithm>
#include <cmath>

#include "verify/checker/state.h"
#include "verify/runtime/messages.h"

namespace checker {

namespace {

constexpr double kOnLine = 0.49;  // a point this close to a line lies on it
// A vertex that a merge put where two edges cross lies on the grid, up to
// this far off the straight edges it parts (a rounding of each coordinate).
// Where a figure of a placed cell crosses one of the parent, the cell's
// edge is cut at such a vertex in one place and its flattened copy's at the
// same crossing rounded otherwise, and an edge that goes on from it turns a
// little: an edge that reaches no farther across that edge's line lies on
// its outside.
constexpr double kRoundedVertex = 0.75;
// A segment whose nearest distance squared exceeds d squared by no more than
// this share of it touches the circle of radius d (inclusive comparisons).
constexpr double kTouchingCircle = 1e-9;

bool less(double a, double b, bool inclusive) { return inclusive ? a <= b : a < b; }

[[noreturn]] void invalid_side(int side) {
  runtime::print_log_and_console("Invalid check type %d\n", side);
  runtime::abort_run("Internal error check_di--2");
}

// A point in the frame of an edge: t along it from its start, n across it
// (positive on its left).
struct FramePoint {
  double t, n;
};

struct Frame {
  double x0, y0, ux, uy, length;
  FramePoint to_frame(Point p) const {
    double vx = double(p.x) - x0, vy = double(p.y) - y0;
    return {ux * vx + uy * vy, ux * vy - uy * vx};
  }
  Point to_point(FramePoint f) const {
    return {round_half_away(x0 + f.t * ux - f.n * uy), round_half_away(y0 + f.t * uy + f.n * ux)};
  }
};

Frame frame_of(Point a0, Point a1) {
  double dx = double(a1.x) - a0.x, dy = double(a1.y) - a0.y;
  Frame f{double(a0.x), double(a0.y), 0, 0, 0};
  if (dy == 0) {
    f.length = std::fabs(dx);
    f.ux = dx < 0 ? -1 : 1;
  } else if (dx == 0) {
    f.length = std::fabs(dy);
    f.uy = dy < 0 ? -1 : 1;
  } else {
    f.length = std::sqrt(dx * dx + dy * dy);
    f.ux = dx / f.length;
    f.uy = dy / f.length;
  }
  return f;
}

FramePoint along(FramePoint a, FramePoint b, double s) { return {a.t + s * (b.t - a.t), a.n + s * (b.n - a.n)}; }

// The distance of point p from the segment p0-p1.
double from_segment(FramePoint p, FramePoint p0, FramePoint p1) {
  const double lt = p1.t - p0.t, ln = p1.n - p0.n, l2 = lt * lt + ln * ln;
  const double u = l2 == 0 ? 0 : std::clamp(((p.t - p0.t) * lt + (p.n - p0.n) * ln) / l2, 0.0, 1.0);
  return std::hypot(p.t - p0.t - u * lt, p.n - p0.n - u * ln);
}

// How near the segment b0-b1 comes to A, from (0, 0) to (L, 0) in A's frame.
double nearest_to_a(FramePoint b0, FramePoint b1, double L) {
  if ((b0.n < 0) != (b1.n < 0) && b0.n != b1.n) {
    const double t = b0.t + b0.n / (b0.n - b1.n) * (b1.t - b0.t);
    if (t >= 0 && t <= L) return 0;
  }
  return std::min({from_segment(b0, {0, 0}, {L, 0}), from_segment(b1, {0, 0}, {L, 0}), from_segment({0, 0}, b0, b1),
                   from_segment({L, 0}, b0, b1)});
}

// Whether x lies on the line of p0-p1 but for the roundings: within what
// they alone may put it off the line, x's own vertex's and those of p0 and
// p1, which turn the line the more the farther beyond them x lies (to at
// most ten roundings, less than half a step of the grid the figures are
// drawn on: a short neighbour's rounded end turns its line by that much
// some ten of its lengths out).
bool within_roundings(FramePoint p0, FramePoint p1, FramePoint x) {
  const double lt = p1.t - p0.t, ln = p1.n - p0.n, l2 = lt * lt + ln * ln;
  const double u = ((x.t - p0.t) * lt + (x.n - p0.n) * ln) / l2;
  const double off = (lt * (x.n - p0.n) - ln * (x.t - p0.t)) / std::sqrt(l2);
  return std::fabs(off) <= kRoundedVertex * std::min(1 + std::fabs(1 - u) + std::fabs(u), 10.0);
}

// Cuts the segment b0-b1 by the line through `origin` (on A's line) and q,
// keeping the part on A's side: at or beyond the line's t for a line through
// A's start, at or before it for a line through A's end.  false: nothing of
// the segment remains.
bool cut_by_line(FramePoint& b0, FramePoint& b1, FramePoint origin, FramePoint q, bool at_start,
                 int side, bool rounded_line = false) {
  double dt = q.t - origin.t, dn = q.n - origin.n;
  if (std::fabs(q.n) <= kOnLine) return true;
  if ((side == 1 && q.n >= 0) || (side == 2 && q.n <= 0)) return true;
  double norm = std::sqrt(dt * dt + dn * dn);
  auto signed_distance = [&](FramePoint p) { return (dt * (p.n - origin.n) - dn * (p.t - origin.t)) / norm; };
  double g0 = signed_distance(b0), g1 = signed_distance(b1);
  if (std::fabs(g0) <= kOnLine && std::fabs(g1) <= kOnLine) return false;
  double sign = dn > 0 ? 1.0 : -1.0;
  double k0 = at_start ? -g0 * sign : g0 * sign;
  double k1 = at_start ? -g1 * sign : g1 * sign;
  if (k0 < 0 && k1 < 0) return false;
  if (rounded_line) {
    // B running along the line lies on it when the two are one line but
    // for the roundings: the ends of the shorter within them of the longer's
    // line, whose direction the roundings change the less.  Whether such a B
    // runs a unit on the one side or the other is the rounding's, not the
    // layout's.  (A B across the line, as in a figure a few units wide, is
    // measured as it lies.)
    const double norm2 = norm * norm;
    const double u0 = ((b0.t - origin.t) * dt + (b0.n - origin.n) * dn) / norm2;
    const double u1 = ((b1.t - origin.t) * dt + (b1.n - origin.n) * dn) / norm2;
    const bool runs_along = std::fabs(u1 - u0) * norm > 10 * std::fabs(g1 - g0);
    const double bt = b1.t - b0.t, bn = b1.n - b0.n;
    const bool one_line = bt * bt + bn * bn > norm2
                              ? within_roundings(b0, b1, origin) && within_roundings(b0, b1, q)
                              : within_roundings(origin, q, b0) && within_roundings(origin, q, b1);
    if (runs_along && one_line) return false;
    // What remains of B beside the line, its end no farther from it than
    // the roundings could put it (near the line's points or far out along
    // it), is a stub the rounding made.
    if ((k0 < 0 && within_roundings(origin, q, b1)) || (k1 < 0 && within_roundings(origin, q, b0))) return false;
    // An end of B beyond the line by no more than the roundings could put
    // it there (B leaves a vertex that lies on the line but for them) keeps
    // B whole: the sliver a cut would take off at that end is the
    // rounding's, and a mirrored copy of the figure, rounded the other way,
    // has its vertex on the near side and keeps its B whole.
    if ((k0 < 0 && within_roundings(origin, q, b0)) || (k1 < 0 && within_roundings(origin, q, b1))) return true;
  }
  if (k0 < 0) b0 = along(b0, b1, k0 / (k0 - k1));
  else if (k1 < 0) b1 = along(b1, b0, k1 / (k1 - k0));
  return true;
}

// Moves end e of the segment along it toward o onto the circle of radius d
// around c; false when the segment does not reach the circle.  Inclusive, a
// segment that touches the circle reaches it: the frame's rounding leaves
// the square of its nearest distance a few parts in 1e12 either side of d's,
// which decides nothing, so a segment that much beyond the circle touches it
// at its nearest point.
bool onto_circle(FramePoint& e, FramePoint o, FramePoint c, double d, bool inclusive) {
  double ex = e.t - c.t, ey = e.n - c.n;
  double vx = o.t - e.t, vy = o.n - e.n;
  double a = vx * vx + vy * vy;
  if (a == 0) return false;
  double b = 2 * (ex * vx + ey * vy);
  double cc = ex * ex + ey * ey - d * d;
  double disc = b * b - 4 * a * cc;
  if (disc < 0) {
    // -disc / 4a is the square of the nearest distance less d squared.
    if (!inclusive || -disc > 4 * a * kTouchingCircle * d * d) return false;
    disc = 0;
  }
  double s = (-b - std::sqrt(disc)) / (2 * a);
  // Inclusive, a segment that ends on the circle (the point where it first
  // touched it) reaches it, rounding aside.
  if (inclusive && s > 1 && s <= 1 + kTouchingCircle) s = 1;
  if (s < 0 || s > 1) return false;
  e = along(e, o, s);
  return true;
}

}  // namespace

int point_close_to_line(Point p, Point a, Point b, double d, int side, int* where, bool inclusive) {
  if (side < 0 || side > 2) invalid_side(side);
  int near = 0;
  double px = p.x, py = p.y, ax = a.x, ay = a.y, bx = b.x, by = b.y;
  if (a.y == b.y || a.x == b.x) {
    // Horizontal or vertical: work along u, across v.
    bool horizontal = a.y == b.y;
    double pu = horizontal ? px : py, pv = horizontal ? py : px;
    double au = horizontal ? ax : ay, av = horizontal ? ay : ax;
    double bu = horizontal ? bx : by;
    bool forward = bu > au;
    if (horizontal) {
      // Toward +x the inside (right) lies below the line.
      bool above = pv > av, below = pv < av;
      if (side == 1 && (forward ? above : below)) return 0;
      if (side == 2 && (forward ? below : above)) return 0;
    } else {
      // Toward +y the inside (right) lies at greater x.
      bool right = pv > av, left = pv < av;
      if (side == 1 && (forward ? left : right)) return 0;
      if (side == 2 && (forward ? right : left)) return 0;
    }
    double across = std::fabs(pv - av);
    double lo = std::min(au, bu), hi = std::max(au, bu);
    if (!less(across, d, inclusive)) return 0;
    if (!(less(lo - d, pu, inclusive) && less(pu, hi + d, inclusive))) return 0;
    if (pu > lo && pu < hi) {
      if (where) *where = 0;
      return 1;
    }
    double beyond = pu <= lo ? lo - pu : pu - hi;
    double end_u = pu <= lo ? lo : hi;
    near = end_u == au ? 1 : 2;
    if (!less(beyond * beyond + across * across, d * d, inclusive)) return 0;
    if (where) *where = near;
    return 1;
  }
  // Oblique edge.
  if (!(less(std::min(ax, bx) - d, px, inclusive) && less(px, std::max(ax, bx) + d, inclusive) &&
        less(std::min(ay, by) - d, py, inclusive) && less(py, std::max(ay, by) + d, inclusive)))
    return 0;
  // The side and the distance from the line come from exact products: at
  // coordinates near the ends of the 32-bit range a product of differences
  // needs more than 64 bits, and the difference of two such squares loses
  // everything to rounding.
  const __int128 iex = __int128(b.x) - a.x, iey = __int128(b.y) - a.y;
  const __int128 ipx = __int128(p.x) - a.x, ipy = __int128(p.y) - a.y;
  const __int128 cross = iex * ipy - iey * ipx;
  if (side == 1 && cross > 0) return 0;
  if (side == 2 && cross < 0) return 0;
  const long double e2 = static_cast<long double>(iex * iex + iey * iey);
  const long double el = std::sqrt(e2);
  double e = double(el);
  double ap2 = double(static_cast<long double>(ipx * ipx + ipy * ipy));
  double g = double(static_cast<long double>(iex * ipx + iey * ipy) / el);
  const long double c = static_cast<long double>(cross);
  double j = double(c * c / e2);
  if (!less(j, d * d, inclusive)) return 0;
  if (g < 0 || g > e) {
    double bp2 = (px - bx) * (px - bx) + (py - by) * (py - by);
    if (!less(ap2, d * d, inclusive) && !less(bp2, d * d, inclusive)) return 0;
  }
  if (where) *where = g < 0 ? 1 : g > e ? 2 : 0;
  return 1;
}

int edge_error_part(Point a0, Point a1, Point b0, Point b1, double d, int side, Point before_a,
                    Point after_a, const EdgeOptions& o, Point* part0, Point* part1) {
  if (side < 0 || side > 2) invalid_side(side);
  if (a0 == a1 || b0 == b1) return 0;
  Frame f = frame_of(a0, a1);
  const double L = f.length;
  // 1. B in A's frame, ordered by t (by n when B is perpendicular to A).
  FramePoint e0 = f.to_frame(b0), e1 = f.to_frame(b1);
  double eps = 1e-9 * (1 + std::fabs(e0.t) + std::fabs(e1.t) + std::fabs(e0.n) + std::fabs(e1.n));
  bool parallel = std::fabs(e0.n - e1.n) <= eps;
  bool perpendicular = !parallel && std::fabs(e0.t - e1.t) <= eps;
  bool swapped = perpendicular ? e0.n > e1.n : e0.t > e1.t;
  if (swapped) std::swap(e0, e1);
  if (perpendicular) e1.t = e0.t;
  bool collinear = std::fabs(e0.n) <= kOnLine && std::fabs(e1.n) <= kOnLine;
  auto on_a = [&](FramePoint p) { return std::fabs(p.n) <= kOnLine && p.t >= -kOnLine && p.t <= L + kOnLine; };
  if (collinear) {
    // 2. Collinear edges.
    if (!o.over && e0.t <= L - kOnLine && e1.t > kOnLine) return 0;
    if (!o.end && (std::fabs(e0.t - L) <= kOnLine || std::fabs(e1.t) <= kOnLine)) return 0;
    if ((side == 1 && swapped) || (side == 2 && !swapped)) return 0;
  } else {
    // 3. B must reach the side that is checked; across a slanted A farther
    // than its line may lie off where its ends were rounded: a rounded
    // vertex from each end of A, growing beyond them as the line turns
    // about the other end, to at most ten roundings, as far out along a
    // neighbour's line (a short A's rounded end turns its line by units
    // some ten of its lengths out, where an edge that ends on the line's
    // other part beyond a covering figure may lie on either side of it).
    // (A horizontal or vertical edge keeps its direction however its ends
    // were rounded.)
    const bool slanted = a0.x != a1.x && a0.y != a1.y;
    auto reaches = [&](const FramePoint& p) {
      const double n = side == 1 ? -p.n : p.n;
      if (!slanted) return n >= kOnLine;
      const double beyond = std::max({0.0, -p.t, p.t - L});
      return n > std::min(kRoundedVertex * (1 + 2 * beyond / L), 10 * kRoundedVertex);
    };
    if (side != 0 && !reaches(e0) && !reaches(e1)) return 0;
  }
  if (!parallel && !collinear) {
    // 4. Touching and crossing edges.  Where a slanted edge ends at a
    // vertex a merge rounded onto the grid, a placed cell rounds it in its
    // own frame and the flattened copy otherwise (small panels' cuts, too,
    // otherwise than one panel), a unit apart: a slanted A
    // turns its line by that much, and a slanted B ends a unit short of or
    // beyond A.  An end of B exactly on A's side as drawn then lies outside
    // the on-line band in the one and inside it in the other; within the
    // roundings of A's line, with A or B slanted, it touches A.
    const bool slanted_a = a0.x != a1.x && a0.y != a1.y, slanted_b = b0.x != b1.x && b0.y != b1.y;
    auto touches_a = [&](FramePoint p) {
      if (on_a(p)) return true;
      return (slanted_a || slanted_b) && p.t >= -kOnLine && p.t <= L + kOnLine &&
             within_roundings({0, 0}, {L, 0}, p);
    };
    if (!o.tee && (touches_a(e0) || touches_a(e1))) return 0;
    // B across A's line: without CROSS a crossing of A itself is no error.
    // With a side B keeps only its part on that side, wherever it crosses
    // the line: how far its other end runs back alongside A must not bring
    // the part on the other side in.  Without a side both parts count.
    bool both_sides = (e0.n <= -kOnLine && e1.n >= kOnLine) || (e0.n >= kOnLine && e1.n <= -kOnLine);
    if (both_sides && (!o.cross || side != 0)) {
      if (perpendicular) {
        if (!o.cross && e0.t >= -kOnLine && e0.t <= L + kOnLine) return 0;
        if (side == 2) e0.n = 0;
        else if (side == 1) e1.n = 0;
      } else {
        double s = e0.n / (e0.n - e1.n);
        FramePoint crossing{e0.t + s * (e1.t - e0.t), 0.0};
        if (!o.cross && crossing.t >= -kOnLine && crossing.t <= L + kOnLine) return 0;
        if (side != 0) {
          const bool move_first = side == 2 ? e0.n < 0 : e0.n > 0;
          (move_first ? e0 : e1) = crossing;
          // Beyond an end of a slanted A, what B keeps on the checked side
          // may be a stub the roundings made: where a figure crossing the
          // side cuts a notch out of it, A ends at the one crossing and B
          // starts at the other, on A's line but for the rounding of both
          // (a placed cell's figure subtracted from the parent's rounds
          // them otherwise than the flattened copy).  Its end within those
          // roundings of the line, B keeps nothing.
          const FramePoint& kept = move_first ? e1 : e0;
          const bool slanted = a0.x != a1.x && a0.y != a1.y;
          const bool beyond = (kept.t < 0 && crossing.t < 0) || (kept.t > L && crossing.t > L);
          if (slanted && beyond && within_roundings({0, 0}, {L, 0}, kept)) return 0;
        }
      }
    }
  }
  // 5. Bounding lines: the caps and, with a side, A's neighbouring edges.
  FramePoint start{0, 0}, finish{L, 0};
  if (o.cap != 360.0) {
    double cx, cy;
    if (o.cap == 90.0) cx = 0, cy = 1;
    else if (o.cap == 180.0) cx = -1, cy = 0;
    else if (o.cap == 270.0) cx = 0, cy = -1;
    else {
      double r = o.cap * M_PI / 180.0;
      cx = std::cos(r), cy = std::sin(r);
    }
    // The second point is one unit out along the cap direction: a cap that
    // leans less than about 29 degrees toward A's line lies within the
    // on-line tolerance and cuts nothing (the width and notch checks' cap of
    // 1 degree thus leaves only the neighbour lines).
    if (side != 1) {
      if (!cut_by_line(e0, e1, start, {cx, cy}, true, side)) return 0;
      if (!cut_by_line(e0, e1, finish, {L - cx, cy}, false, side)) return 0;
    }
    if (side != 2) {
      if (!cut_by_line(e0, e1, start, {cx, -cy}, true, side)) return 0;
      if (!cut_by_line(e0, e1, finish, {L - cx, -cy}, false, side)) return 0;
    }
  }
  if (side != 0) {
    // A slanted neighbour runs through a vertex that may have been rounded
    // onto the grid where two edges cross.
    auto rounded = [](Point a, Point b) { return a.x != b.x && a.y != b.y; };
    if (!cut_by_line(e0, e1, start, f.to_frame(before_a), true, side, rounded(a0, before_a))) return 0;
    if (!cut_by_line(e0, e1, finish, f.to_frame(after_a), false, side, rounded(a1, after_a))) return 0;
  }
  // 6. B must come within the distance.
  double tmin = std::min(e0.t, e1.t), tmax = std::max(e0.t, e1.t);
  if (tmin > L + d || tmax < -d) return 0;
  auto beyond_band = [&](const FramePoint& a, const FramePoint& b) {
    if (o.inclusive) return (a.n > d && b.n > d) || (a.n < -d && b.n < -d);
    return (a.n >= d && b.n >= d) || (a.n <= -d && b.n <= -d);
  };
  if (beyond_band(e0, e1)) return 0;
  // 7. The part of B within the distance.
  if (parallel || collinear) {
    double h = std::fabs(e0.n);
    if (e0.t < 0 || e1.t >= L) {
      if (d * d < h * h) return 0;
      double r = std::sqrt(d * d - h * h);
      e0.t = std::max(e0.t, -r);
      e1.t = std::min(e1.t, L + r);
    }
    if (o.inclusive ? e1.t - e0.t < 0 : e1.t - e0.t <= 0) return 0;
  } else if (perpendicular) {
    double t = e0.t;
    double half = d;
    if (t < 0 || t > L) {
      double k = t < 0 ? -t : t - L;
      if (d * d < k * k) return 0;
      half = std::sqrt(d * d - k * k);
    }
    e0.n = std::max(e0.n, -half);
    e1.n = std::min(e1.n, half);
    if (e1.n - e0.n <= 0) return 0;
  } else {
    for (int end = 0; end < 2; ++end) {
      FramePoint& e = end == 0 ? e0 : e1;
      const FramePoint& other = end == 0 ? e1 : e0;
      if (std::fabs(e.n) > d) {
        double target = e.n > 0 ? d : -d;
        e = along(e, other, (target - e.n) / (other.n - e.n));
        e.n = target;
      }
    }
    for (int end = 0; end < 2; ++end) {
      FramePoint& e = end == 0 ? e0 : e1;
      const FramePoint& other = end == 0 ? e1 : e0;
      if (e.t >= 0 && e.t <= L) continue;
      double k = e.t < 0 ? -e.t : e.t - L;
      bool outside = k > d || std::fabs(e.n) > std::sqrt(d * d - k * k);
      // Inclusive, an end on the circle stays where it is: the frame of a
      // slanted edge rounds an end that lies exactly the distance from its
      // end a few parts in 1e12 to either side of the circle, and moved
      // onto it from beyond, a segment that leaves the circle there would
      // not reach it at all.
      if (outside && o.inclusive && k * k + e.n * e.n <= d * d * (1 + kTouchingCircle)) outside = false;
      if (!outside) continue;
      if (!onto_circle(e, other, e.t < 0 ? start : finish, d, o.inclusive)) return 0;
    }
    // B comes within the distance by more than a rounded vertex could turn
    // it: an end of a slanted edge at a crossing that a merge rounded turns
    // its line by up to that much, and a placed cell rounds it in its own
    // frame otherwise than the flattened copy.  A part within the distance
    // by less is the rounding's: as drawn, B's line passes exactly the
    // distance from A (through the end of A's neighbour line, or by A's end),
    // no nearer.
    if (!o.inclusive && nearest_to_a(e0, e1, L) > d - kRoundedVertex) return 0;
  }
  // 8. Back to the plane, in B's own order.
  Point p0 = f.to_point(e0), p1 = f.to_point(e1);
  if (swapped) std::swap(p0, p1);
  if (!o.inclusive && p0 == p1) return 0;
  *part0 = p0;
  *part1 = p1;
  return 1;
}

int connection_relation(const engine::POLYGON_HEADER& h1, const engine::POLYGON_HEADER& h2) {
  int32_t net1 = h1.stamp_number != 0 ? h1.stamp_number : h1.node_number;
  int32_t net2 = h2.stamp_number != 0 ? h2.stamp_number : h2.node_number;
  if (net1 < 0 || net2 < 0) return -1;
  return net1 == net2 ? 1 : -1;
}

}  // namespace checker
