#include "convert/common/split.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace convert {

namespace {

using Wide = __int128;

int sign(Wide v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Orientation of c against the line a -> b.
int orient(Point a, Point b, Point c) {
  Wide v = Wide(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
  return sign(v);
}

// c lies on the closed segment a-b (given that the three are collinear).
bool within(Point a, Point b, Point c) {
  return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
         c.y <= std::max(a.y, b.y);
}

// The closed segments a-b and c-d have a point in common.
bool touch(Point a, Point b, Point c, Point d) {
  int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  if (o1 != o2 && o3 != o4 && o1 * o2 <= 0 && o3 * o4 <= 0) {
    if (o1 != 0 || o2 != 0) return true;
  }
  if (o1 == 0 && within(a, b, c)) return true;
  if (o2 == 0 && within(a, b, d)) return true;
  if (o3 == 0 && within(c, d, a)) return true;
  if (o4 == 0 && within(c, d, b)) return true;
  return false;
}

// The point whose doubled coordinates are m lies strictly inside the ring
// (by crossings; the caller has made sure it is on no side).
bool inside_doubled(const std::vector<Point>& v, int64_t mx, int64_t my) {
  bool in = false;
  size_t n = v.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    int64_t xi = 2 * int64_t(v[i].x), yi = 2 * int64_t(v[i].y);
    int64_t xj = 2 * int64_t(v[j].x), yj = 2 * int64_t(v[j].y);
    if ((yi > my) != (yj > my)) {
      // x of the crossing compared with mx, without division.
      Wide lhs = Wide(mx - xi) * (yj - yi);
      Wide rhs = Wide(xj - xi) * (my - yi);
      bool right = (yj - yi) > 0 ? lhs < rhs : lhs > rhs;
      if (right) in = !in;
    }
  }
  return in;
}

Wide dot(Point a, Point b, Point c, Point d) {
  return Wide(int64_t(b.x) - a.x) * (int64_t(d.x) - c.x) + Wide(int64_t(b.y) - a.y) * (int64_t(d.y) - c.y);
}

// The side from vertex `from` to `far` runs along the line from `from` to `to`.
bool along(Point from, Point to, Point far) { return orient(from, to, far) == 0 && dot(from, to, from, far) > 0; }

// The lines of a-b and c-d are so nearly parallel that the editor takes
// two sides along them, meeting at a corner, as one straight side and drops
// the corner (it does so below a slope difference of 1/10,000).  A cut
// must make no such corner, or the piece loses a sliver beside the side:
// ten times the editor's limit keeps clear of it, whatever rounding the
// editor's own units bring.
bool nearly_parallel(Point a, Point b, Point c, Point d) {
  double ux = double(int64_t(b.x) - a.x), uy = double(int64_t(b.y) - a.y);
  double vx = double(int64_t(d.x) - c.x), vy = double(int64_t(d.y) - c.y);
  double cross = ux * vy - uy * vx;
  return std::fabs(cross) <= 1e-3 * std::hypot(ux, uy) * std::hypot(vx, vy);
}

// v[i] - v[j] runs inside the polygon, meets its outline only at its ends,
// and makes a clear corner with the four sides that meet it there.
bool diagonal(const std::vector<Point>& v, size_t i, size_t j) {
  size_t n = v.size();
  Point a = v[i], b = v[j];
  if (a == b || (i + 1) % n == j || (j + 1) % n == i) return false;
  for (size_t end : {i, j})
    for (size_t side : {(end + 1) % n, (end + n - 1) % n})
      if (nearly_parallel(a, b, v[end], v[side])) return false;
  for (size_t k = 0; k < n; ++k) {
    size_t k1 = (k + 1) % n;
    Point c = v[k], d = v[k1];
    if (k == i || k1 == i) {
      if (along(a, b, k == i ? d : c)) return false;
    } else if (k == j || k1 == j) {
      if (along(b, a, k == j ? d : c)) return false;
    } else if (touch(a, b, c, d)) {
      return false;
    }
  }
  return inside_doubled(v, int64_t(a.x) + b.x, int64_t(a.y) + b.y);
}

// No two sides of the ring cross or run along each other in the same sense,
// and no side folds back on the one before it.  Sides may run along each
// other in opposite senses (the cut lines that join holes to the outline,
// one side back along one or more others) and a vertex may lie on another
// side.
bool weakly_simple(const std::vector<Point>& v) {
  size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    Point a = v[i], b = v[(i + 1) % n], c = v[(i + 2) % n];
    if (a == b || (orient(a, b, c) == 0 && dot(a, b, b, c) < 0)) return false;
    for (size_t k = i + 2; k < n; ++k) {
      size_t k1 = (k + 1) % n;
      if (k1 == i) continue;
      Point c0 = v[k], c1 = v[k1];
      if (!touch(a, b, c0, c1)) continue;
      if (orient(a, b, c0) == 0 && orient(a, b, c1) == 0) {
        if (dot(a, b, c0, c1) < 0) continue;  // a cut line
        // The same sense: one may only go on where the other ends.
        Wide t0 = dot(a, b, a, c0), t1 = dot(a, b, a, c1);
        if (std::max<Wide>(0, t0) < std::min(dot(a, b, a, b), t1)) return false;
        continue;
      }
      // Elsewhere they may only touch at a vertex, not cross.
      if (orient(a, b, c0) * orient(a, b, c1) < 0 && orient(c0, c1, a) * orient(c0, c1, b) < 0) return false;
    }
  }
  return true;
}

Wide twice_area(const std::vector<Point>& v) {
  Wide s = 0;
  for (size_t i = 0, n = v.size(); i < n; ++i) {
    Point a = v[i], b = v[(i + 1) % n];
    s += Wide(a.x) * b.y - Wide(b.x) * a.y;
  }
  return s;
}

bool cut(const std::vector<Point>& v, int max_sides, std::vector<std::vector<Point>>& out) {
  size_t n = v.size();
  if (n <= size_t(max_sides)) {
    out.push_back(v);
    out.back().push_back(v.front());
    return true;
  }
  // A cut near the middle keeps the pieces few: start vertices spread round
  // the ring first, ends tried outward from the opposite vertex.  The tries
  // are bounded so that an outline without a usable diagonal fails soon.
  std::vector<size_t> starts;
  size_t spread = std::min<size_t>(n, 64);
  for (size_t s = 0; s < spread; ++s) starts.push_back(s * n / spread);
  for (size_t s = 0; s < n; ++s)
    if (std::find(starts.begin(), starts.begin() + std::ptrdiff_t(spread), s) == starts.begin() + std::ptrdiff_t(spread))
      starts.push_back(s);
  // A point that the outline passes more than once (where a cut line leaves
  // it for a hole and comes back) must keep all its passes in one piece:
  // split between two pieces, the holes would hang outside the piece that
  // got their rings.
  std::vector<std::pair<std::pair<int32_t, int32_t>, size_t>> at(n);
  for (size_t k = 0; k < n; ++k) at[k] = {{v[k].x, v[k].y}, k};
  std::sort(at.begin(), at.end());
  std::vector<std::vector<size_t>> passes;
  for (size_t k = 0; k < n;) {
    size_t e = k + 1;
    while (e < n && at[e].first == at[k].first) ++e;
    if (e - k > 1) {
      passes.emplace_back();
      for (size_t m = k; m < e; ++m) passes.back().push_back(at[m].second);
    }
    k = e;
  }
  auto keeps_passes = [&](size_t i, size_t j) {
    for (const std::vector<size_t>& p : passes) {
      size_t in = 0;
      for (size_t k : p) in += (k + n - i) % n <= (j + n - i) % n;
      if (in != 0 && in != p.size()) return false;
    }
    return true;
  };
  size_t budget = std::max<size_t>(20000, 8 * n);
  for (size_t i : starts) {
    for (size_t d = 0; d <= n / 2; ++d) {
      for (int side = 0; side < 2; ++side) {
        if (d == 0 && side == 1) continue;
        size_t off = side ? n / 2 - d : n / 2 + d;
        if (off < 2 || off > n - 2) continue;
        if (budget-- == 0) return false;
        size_t j = (i + off) % n;
        if (!keeps_passes(i, j) || !diagonal(v, i, j)) continue;
        std::vector<Point> p, q;
        for (size_t k = i;; k = (k + 1) % n) {
          p.push_back(v[k]);
          if (k == j) break;
        }
        for (size_t k = j;; k = (k + 1) % n) {
          q.push_back(v[k]);
          if (k == i) break;
        }
        return cut(p, max_sides, out) && cut(q, max_sides, out);
      }
    }
  }
  return false;
}

// A rectilinear outline that no diagonal can cut (a fill shape with holes
// joined to its outside by cut lines lying on each other) goes in as
// rectangles: the bands between the heights of its corners, each crossed by
// the outline's vertical sides in pairs (even-odd), touching stretches joined
// and a stretch that runs on in the next band kept as one rectangle.
bool rectangles(const std::vector<Point>& v, std::vector<std::vector<Point>>& out) {
  size_t n = v.size();
  std::vector<int32_t> ys;
  for (size_t i = 0; i < n; ++i) {
    Point a = v[i], b = v[(i + 1) % n];
    if (a.x != b.x && a.y != b.y) return false;
    ys.push_back(a.y);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  struct Open {
    int32_t x0, x1, y0;
  };
  std::vector<Open> open;
  auto close = [&](const Open& o, int32_t y1) {
    out.push_back({{o.x0, o.y0}, {o.x1, o.y0}, {o.x1, y1}, {o.x0, y1}, {o.x0, o.y0}});
  };
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    int64_t mid2 = int64_t(ys[k]) + ys[k + 1];  // twice the band's middle
    std::vector<int32_t> xs;
    for (size_t i = 0; i < n; ++i) {
      Point a = v[i], b = v[(i + 1) % n];
      if (a.x != b.x) continue;
      if ((2 * int64_t(a.y) > mid2) != (2 * int64_t(b.y) > mid2)) xs.push_back(a.x);
    }
    std::sort(xs.begin(), xs.end());
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      if (xs[i] == xs[i + 1]) continue;
      if (!runs.empty() && runs.back().second == xs[i]) runs.back().second = xs[i + 1];
      else runs.push_back({xs[i], xs[i + 1]});
    }
    std::vector<Open> next;
    for (auto [x0, x1] : runs) {
      auto same = std::find_if(open.begin(), open.end(),
                               [x0 = x0, x1 = x1](const Open& o) { return o.x0 == x0 && o.x1 == x1; });
      if (same != open.end()) {
        next.push_back(*same);
        open.erase(same);
      } else {
        next.push_back({x0, x1, ys[k]});
      }
    }
    for (const Open& o : open) close(o, ys[k]);
    open = std::move(next);
  }
  for (const Open& o : open) close(o, ys.back());
  return !out.empty();
}

}  // namespace

std::vector<std::vector<Point>> split_polygon(const std::vector<Point>& ring, int max_sides) {
  std::vector<std::vector<Point>> out;
  if (ring.size() < 4 || !(ring.front() == ring.back()) || max_sides < 3) return out;
  std::vector<Point> v(ring.begin(), ring.end() - 1);
  if (int(v.size()) <= max_sides) {
    out.push_back(ring);
    return out;
  }
  if (weakly_simple(v) && cut(v, max_sides, out)) {
    // The pieces turn the way the outline turns and add up to its area, so
    // they cover it with neither gap nor overlap.
    Wide whole = twice_area(v), sum = 0;
    bool same_sense = true;
    for (const std::vector<Point>& p : out) {
      Wide a = twice_area(std::vector<Point>(p.begin(), p.end() - 1));
      same_sense = same_sense && sign(a) == sign(whole);
      sum += a;
    }
    if (same_sense && sum == whole) return out;
  }
  out.clear();
  if (!rectangles(v, out)) out.clear();
  return out;
}

namespace {

std::vector<std::vector<Point>> cut_wire(const std::vector<Point>& line, int32_t half_width, bool flush,
                                         size_t max_segments) {
  std::vector<std::vector<Point>> out;
  size_t last = line.size() - 1;
  size_t s = 0;
  while (last - s > max_segments) {
    size_t e = s + max_segments;
    if (!flush && half_width > 0) {
      // Back to a square bend.
      while (e > s) {
        Point a = line[e - 1], b = line[e], c = line[e + 1];
        Wide dot = Wide(int64_t(b.x) - a.x) * (int64_t(c.x) - b.x) + Wide(int64_t(b.y) - a.y) * (int64_t(c.y) - b.y);
        if (dot == 0) break;
        --e;
      }
      if (e == s) return {};
    }
    out.emplace_back(line.begin() + std::ptrdiff_t(s), line.begin() + std::ptrdiff_t(e) + 1);
    s = (flush && half_width > 0) ? e - 1 : e;
  }
  out.emplace_back(line.begin() + std::ptrdiff_t(s), line.end());
  return out;
}

// The end point p moved away from its neighbour q by a, along an
// axis-parallel end segment; false when the segment is not axis-parallel or
// the point would leave the 32-bit range.
bool extend(Point& p, Point q, int32_t a) {
  int64_t x = p.x, y = p.y;
  if (p.y == q.y && p.x != q.x) x += p.x > q.x ? a : -a;
  else if (p.x == q.x && p.y != q.y) y += p.y > q.y ? a : -a;
  else return false;
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  p = {int32_t(x), int32_t(y)};
  return true;
}

}  // namespace

std::vector<std::vector<Point>> split_wire(const std::vector<Point>& line, int32_t half_width, bool& flush,
                                           int max_segments) {
  if (line.size() < 2 || max_segments < 2) return {};
  if (line.size() - 1 <= size_t(max_segments)) return {line};
  std::vector<std::vector<Point>> out = cut_wire(line, half_width, flush, size_t(max_segments));
  if (!out.empty() || flush || half_width <= 0) return out;
  // Extended ends without a square bend to meet at: the same wire with its
  // ends drawn out by the half width has flush ends, and flush ends can be
  // cut anywhere.
  std::vector<Point> drawn = line;
  size_t n = drawn.size();
  if (!extend(drawn[0], drawn[1], half_width) || !extend(drawn[n - 1], drawn[n - 2], half_width)) return {};
  out = cut_wire(drawn, half_width, true, size_t(max_segments));
  if (!out.empty()) flush = true;
  return out;
}

}  // namespace convert
