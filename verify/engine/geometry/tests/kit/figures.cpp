/*
 * Builds polygons as lists of integer points, from given sizes or from a random generator, and
 * turns them into fracture lines. A ring is closed implicitly: the last point joins the first, so
 * loops over legs step with an index modulo the size. Apart from random_rect, whose result is
 * clockwise by construction, the random makers pass their figure through clockwise, which goes by
 * the sign of twice_area. lines_of hands rings one by one to append_ring_lines, which goes on
 * filling and numbering one vector. The only state that lasts between calls is the caller's
 * generator.
 */
#include "verify/engine/geometry/tests/kit/figures.h"

#include <algorithm>

#include "verify/engine/geometry/fracture.h"

namespace geokit {

using engine::FRACTURE_LINE;

namespace {

// Positive when b lies left of the direction o to a, negative when right, 0 when the three are
// collinear: (0,0), (1,0), (0,1) gives 1. The products are 64-bit, so coordinate differences must
// stay well below 2^31.
int64_t cross(const Pt& o, const Pt& a, const Pt& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

Ring rect(int64_t left, int64_t bottom, int64_t right, int64_t top) {
  return Ring{{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

Ring reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// A negative factor turns the ring by half a circle and keeps its orientation, since both axes
// flip.
Ring scaled(Ring r, int64_t factor) {
  for (Pt& p : r) {
    p.x *= factor;
    p.y *= factor;
  }
  return r;
}

Ring translated(Ring r, int64_t dx, int64_t dy) {
  for (Pt& p : r) {
    p.x += dx;
    p.y += dy;
  }
  return r;
}

void append_ring_lines(std::vector<FRACTURE_LINE>& out, const Ring& ring, int16_t layer,
                       int32_t polygon_number) {
  int32_t leg = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[(i + 1) % ring.size()];
    // Horizontal legs are passed over before leg is raised, so the leg numbers of a ring run 1, 2,
    // 3 without gaps.
    if (a.y == b.y) continue;
    FRACTURE_LINE l{};
    // The number comes from the size of the whole vector, so rings appended later carry on the odd
    // series: 1, 3, 5.
    l.line_number = int32_t(out.size()) * 2 + 1;
    l.layer = layer;
    l.polygon_number = polygon_number;
    l.connect_number = polygon_number;
    l.leg = ++leg;
    // Sorting the ends by height loses the direction of the leg; side, set below from a and b,
    // keeps it.
    const Pt& top = a.y > b.y ? a : b;
    const Pt& bottom = a.y > b.y ? b : a;
    l.x_top = int32_t(top.x);
    l.y_top = int32_t(top.y);
    l.x_bottom = int32_t(bottom.x);
    l.y_bottom = int32_t(bottom.y);
    l.side = b.y > a.y ? 1 : -1;
    engine::remainder(l);
    out.push_back(l);
  }
}

// The ends are stored as given, so the caller must pass the higher one as top. Line, polygon and
// leg numbers stay 0.
FRACTURE_LINE make_line(int32_t x_top, int32_t y_top, int32_t x_bottom, int32_t y_bottom, int32_t side,
                        int16_t layer) {
  FRACTURE_LINE l{};
  l.layer = layer;
  l.x_top = x_top;
  l.y_top = y_top;
  l.x_bottom = x_bottom;
  l.y_bottom = y_bottom;
  l.side = side;
  engine::remainder(l);
  return l;
}

std::vector<FRACTURE_LINE> lines_of(const Rings& rings, int16_t layer) {
  std::vector<FRACTURE_LINE> out;
  int32_t n = 0;
  for (const Ring& r : rings) append_ring_lines(out, r, layer, ++n);
  return out;
}

// Shoelace sum over the closed ring. rect(0, 0, 2, 1) gives -2 - 2 + 0 + 0 = -4: area 2,
// clockwise. An empty ring gives 0.
int64_t twice_area(const Ring& ring) {
  int64_t a = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt& p = ring[i];
    const Pt& q = ring[(i + 1) % ring.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

Ring simplified(Ring r) {
  bool changed = true;
  while (changed && r.size() >= 3) {
    changed = false;
    for (size_t i = 0; i < r.size() && r.size() >= 3; ++i) {
      size_t n = r.size();
      const Pt& a = r[(i + n - 1) % n];
      const Pt& b = r[i];
      const Pt& c = r[(i + 1) % n];
      // Repeated points and points on a straight run go; a spike that turns
      // back stays (it is a fault the checker reports).
      bool straight = cross(a, b, c) == 0 && (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) > 0;
      // The dot product tells a run from a spike when cross is 0: (0,0), (2,0), (5,0) gives 2 * 3
      // = 6 and loses its middle point, while (0,0), (5,0), (2,0) gives 5 * -3 = -15 and keeps it.
      if (b == a || straight) {
        // The erase invalidates a, b and c and gives the neighbours new partners, so the scan
        // starts again from the first point.
        r.erase(r.begin() + long(i));
        changed = true;
        break;
      }
    }
  }
  return r;
}

// ---- Random figures ----------------------------------------------------------------------------------

namespace {
int64_t uniform(std::mt19937& rng, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}
Ring clockwise(Ring r) {
  if (twice_area(r) > 0) std::reverse(r.begin(), r.end());
  return r;
}
}  // namespace

Ring random_rect(std::mt19937& rng, int64_t extent, int64_t max_size) {
  int64_t w = uniform(rng, 1, max_size), h = uniform(rng, 1, max_size);
  int64_t x = uniform(rng, 0, std::max<int64_t>(0, extent - w));
  int64_t y = uniform(rng, 0, std::max<int64_t>(0, extent - h));
  return rect(x, y, x + w, y + h);
}

Ring random_manhattan(std::mt19937& rng, int64_t extent) {
  // A skyline over a few columns, then turned by a random quarter or mirror.
  int columns = int(uniform(rng, 1, 4));
  int64_t width = std::max<int64_t>(columns, extent / 2);
  std::vector<int64_t> xs;
  for (int i = 0; i <= columns; ++i) xs.push_back(uniform(rng, 0, width));
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  // When every draw fell on the same x there is no column left, so one of width 1 or more takes
  // its place.
  if (xs.size() < 2) xs = {0, 1 + uniform(rng, 0, width)};
  int64_t base = 0;
  Ring r;
  r.push_back(Pt{xs[0], base});
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    int64_t h = uniform(rng, 1, std::max<int64_t>(1, extent / 2));
    r.push_back(Pt{xs[i], base + h});
    r.push_back(Pt{xs[i + 1], base + h});
  }
  r.push_back(Pt{xs.back(), base});
  // Bit 0 swaps the axes and bit 1 flips y, so 0 to 3 give no change, a diagonal mirror, an
  // upside-down mirror and a quarter turn. The two mirrors reverse the orientation, which
  // clockwise restores below.
  int turn = int(uniform(rng, 0, 3));
  for (Pt& p : r) {
    if (turn & 1) std::swap(p.x, p.y);
    if (turn & 2) p.y = -p.y;
  }
  r = simplified(clockwise(r));
  return translated(r, uniform(rng, 0, extent / 2) + extent, uniform(rng, 0, extent / 2) + extent);
}

Ring random_octilinear(std::mt19937& rng, int64_t extent) {
  int kind = int(uniform(rng, 0, 3));
  int64_t x = uniform(rng, 0, extent / 2), y = uniform(rng, 0, extent / 2);
  int64_t w = uniform(rng, 2, std::max<int64_t>(2, extent / 2));
  int64_t h = uniform(rng, 2, std::max<int64_t>(2, extent / 2));
  Ring r;
  if (kind == 0) {  // a rectangle with 45-degree cut corners
    // A cut takes at most half the shorter side, so two cuts on one side can meet but not pass
    // each other. Cuts of 0 or cuts that meet leave repeated points, which simplified removes.
    int64_t m = std::min(w, h) / 2;
    int64_t c[4];
    for (int64_t& v : c) v = uniform(rng, 0, m);
    r = {{x + c[0], y + h}, {x + w - c[1], y + h}, {x + w, y + h - c[1]}, {x + w, y + c[2]},
         {x + w - c[2], y},  {x + c[3], y},        {x, y + c[3]},        {x, y + h - c[0]}};
  } else if (kind == 1) {  // a diamond
    int64_t d = std::max<int64_t>(1, std::min(w, h) / 2);
    r = {{x + d, y + 2 * d}, {x + 2 * d, y + d}, {x + d, y}, {x, y + d}};
  } else if (kind == 2) {  // a parallelogram leaning at 45 degrees
    int64_t s = uniform(rng, 0, 1) ? 1 : -1;
    r = {{x, y}, {x + s * h, y + h}, {x + s * h + w, y + h}, {x + w, y}};
  } else {  // a right isosceles triangle
    r = {{x, y}, {x, y + w}, {x + w, y}};
  }
  return simplified(clockwise(r));
}

// Draws again until the points span an area, so extent must be at least 1: with 0 all points
// coincide and the loop never ends.
Ring random_any_angle(std::mt19937& rng, int64_t extent) {
  for (;;) {
    int n = int(uniform(rng, 3, 4));
    std::vector<Pt> pts;
    for (int i = 0; i < n; ++i) pts.push_back(Pt{uniform(rng, 0, extent), uniform(rng, 0, extent)});
    // Convex hull (monotone chain) keeps the figure simple.
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3) continue;
    Ring hull;
    // The first pass builds the lower chain, the second the upper one from the reversed points.
    // start keeps the second pass from popping points of the first.
    for (int pass = 0; pass < 2; ++pass) {
      size_t start = hull.size();
      for (const Pt& p : pts) {
        while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
        hull.push_back(p);
      }
      // The last point of each chain is also the first of the other, so it is dropped here.
      hull.pop_back();
      std::reverse(pts.begin(), pts.end());
    }
    if (hull.size() < 3 || twice_area(hull) == 0) continue;
    return clockwise(hull);
  }
}


}  // namespace geokit
