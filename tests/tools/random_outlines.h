// Random many-sided outlines of the kinds real Stream files hold, for the
// tests of cutting long boundaries: tall strips whose long sides are chains
// of nearly vertical, nearly collinear sides, stars, and holes joined to an
// outline by cut lines as other tools write them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "convert/common/cellwriter.h"

namespace outlines {

using convert::Point;

// Drops the vertices whose two sides lie on one line, or so nearly that the
// editor would take them as one side: what a boundary keeps once read.
inline std::vector<Point> with_clear_corners(std::vector<Point> v) {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < v.size() && v.size() > 3; ++i) {
      Point a = v[(i + v.size() - 1) % v.size()], b = v[i], c = v[(i + 1) % v.size()];
      double ux = double(b.x) - a.x, uy = double(b.y) - a.y, wx = double(c.x) - b.x, wy = double(c.y) - b.y;
      if (std::fabs(ux * wy - uy * wx) <= 2e-3 * std::hypot(ux, uy) * std::hypot(wx, wy)) {
        v.erase(v.begin() + std::ptrdiff_t(i));
        changed = true;
      }
    }
  }
  return v;
}

// A tall strip whose two long sides are chains of nearly vertical sides,
// gently bent and jittered: long slanted sides and nearly collinear vertices.
inline std::vector<Point> strip(std::mt19937& rng, int n, int32_t x0, int32_t height, int32_t width, double bend,
                                double shake = 2) {
  std::uniform_real_distribution<double> jitter(-shake, shake);
  std::vector<Point> left, right;
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1);
    double x = x0 + bend * std::sin(M_PI * t);
    int32_t y = int32_t(std::lround(t * height));
    left.push_back({int32_t(std::lround(x + jitter(rng))), y});
    right.push_back({int32_t(std::lround(x + width + jitter(rng))), y});
  }
  std::vector<Point> v = left;
  v.insert(v.end(), right.rbegin(), right.rend());
  return with_clear_corners(v);
}

// A star: n points at random distances round a centre, squashed in y.
inline std::vector<Point> star(std::mt19937& rng, int n, Point c, double r, double squash) {
  std::uniform_real_distribution<double> radius(0.6 * r, r);
  std::vector<Point> v;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n, rr = radius(rng);
    v.push_back({int32_t(std::lround(c.x + rr * std::cos(a))), int32_t(std::lround(c.y + squash * rr * std::sin(a)))});
  }
  return with_clear_corners(v);
}

// A regular hole of n sides round c, turning against the outline, from
// the vertex at the angle start.
inline std::vector<Point> hole(Point c, double r, int n, double start) {
  std::vector<Point> v;
  for (int i = 0; i < n; ++i) {
    double a = start - 2 * M_PI * i / n;
    v.push_back({int32_t(std::lround(c.x + r * std::cos(a))), int32_t(std::lround(c.y + r * std::sin(a)))});
  }
  return v;
}

// The outline with holes joined as other tools write them: from the outline
// vertex k to the first hole, round it, straight on to the next, and at the
// end back to the outline along all the cut lines at once (one side running
// back along several).
inline std::vector<Point> with_chained_holes(const std::vector<Point>& outline, size_t k,
                                      const std::vector<std::vector<Point>>& holes) {
  std::vector<Point> v(outline.begin(), outline.begin() + std::ptrdiff_t(k) + 1);
  for (const auto& h : holes) {
    v.insert(v.end(), h.begin(), h.end());
    v.push_back(h.front());
  }
  v.push_back(outline[k]);
  v.insert(v.end(), outline.begin() + std::ptrdiff_t(k) + 1, outline.end());
  return v;
}

// A star outline (star-shaped about the origin) with a hole under each of
// the vertices ks, joined to it by a cut line of its own along the ray from
// the origin: to the hole, round it, and back the same way.
inline std::vector<Point> with_holes_on_rays(const std::vector<Point>& outline, const std::vector<size_t>& ks, double r) {
  std::vector<Point> v;
  for (size_t i = 0; i < outline.size(); ++i) {
    v.push_back(outline[i]);
    if (std::find(ks.begin(), ks.end(), i) == ks.end()) continue;
    double a = std::atan2(double(outline[i].y), double(outline[i].x));
    Point c{int32_t(std::lround(0.45 * outline[i].x)), int32_t(std::lround(0.45 * outline[i].y))};
    std::vector<Point> h = hole(c, r, 14, a);
    v.insert(v.end(), h.begin(), h.end());
    v.push_back(h.front());
    v.push_back(outline[i]);
  }
  return v;
}

}  // namespace outlines
