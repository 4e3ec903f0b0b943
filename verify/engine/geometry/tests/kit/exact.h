// Exact distance tests between integer segments, for brute-force references:
// squared distances in 128-bit integers, the distance to a line taken as
// cross^2 / length^2, so no rounding can decide a case at the rule's edge.
#pragma once

#include <algorithm>
#include <cstdint>

#include "verify/engine/geometry/tests/kit/figures.h"

namespace geokit {

using i128 = __int128;

struct Seg {
  Pt a, b;
};

inline i128 cross(Pt o, Pt a, Pt b) {
  return i128(a.x - o.x) * (b.y - o.y) - i128(a.y - o.y) * (b.x - o.x);
}

inline bool on_segment(Pt p, const Seg& s) {
  return cross(s.a, s.b, p) == 0 && std::min(s.a.x, s.b.x) <= p.x && p.x <= std::max(s.a.x, s.b.x) &&
         std::min(s.a.y, s.b.y) <= p.y && p.y <= std::max(s.a.y, s.b.y);
}

inline bool intersect(const Seg& s, const Seg& t) {
  const i128 d1 = cross(t.a, t.b, s.a), d2 = cross(t.a, t.b, s.b);
  const i128 d3 = cross(s.a, s.b, t.a), d4 = cross(s.a, s.b, t.b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  return on_segment(s.a, t) || on_segment(s.b, t) || on_segment(t.a, s) || on_segment(t.b, s);
}

// Is the point nearer than d to the segment?
inline bool point_near(Pt p, const Seg& s, int64_t d) {
  const i128 dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const i128 len2 = dx * dx + dy * dy;
  const i128 t = i128(p.x - s.a.x) * dx + i128(p.y - s.a.y) * dy;
  const i128 d2 = i128(d) * d;
  if (len2 == 0 || t <= 0) return i128(p.x - s.a.x) * (p.x - s.a.x) + i128(p.y - s.a.y) * (p.y - s.a.y) < d2;
  if (t >= len2) return i128(p.x - s.b.x) * (p.x - s.b.x) + i128(p.y - s.b.y) * (p.y - s.b.y) < d2;
  const i128 c = cross(s.a, s.b, p);
  return c * c < d2 * len2;
}

inline bool segments_near(const Seg& s, const Seg& t, int64_t d) {
  if (intersect(s, t)) return true;
  return point_near(s.a, t, d) || point_near(s.b, t, d) || point_near(t.a, s, d) || point_near(t.b, s, d);
}

}  // namespace geokit
