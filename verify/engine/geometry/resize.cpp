#include "verify/engine/geometry/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct ResizeState {
  int32_t e = 0;
  double bloat_angle = 45.0;
  int32_t line_counter = 0;  // from 1 in each resize_layer call
  int32_t leg_counter = 0;   // over all calls
  // The polygon and output of the resize_polygon call under way, for the
  // lines that offset_vertex adds itself.
  POLYGON_HEADER header{};
  int16_t layer = 0;
  int32_t output = 0;
};
ResizeState rs;

int32_t round_away(double v) { return int32_t(std::llround(v)); }

L_POSITION moved(L_POSITION v, double dx, double dy) {
  return L_POSITION{round_away(double(v.x) + dx), round_away(double(v.y) + dy)};
}

void reduce(int64_t& x, int64_t& y) {
  int64_t g = std::gcd(x < 0 ? -x : x, y < 0 ? -y : y);
  if (g > 1) {
    x /= g;
    y /= g;
  }
}

}  // namespace

void set_resize_distance(int32_t e) { rs.e = e < 0 ? -e : e; }
void set_bloat_angle(double degrees) { rs.bloat_angle = degrees; }

int direction_angle_class(int64_t dx, int64_t dy) {
  if (dy == 0 && dx != 0) return dx > 0 ? 0 : 180;
  if (dx == 0) return dy > 0 ? 90 : 270;
  if (dx == dy) return dx > 0 ? 45 : 225;
  if (dx == -dy) return dx > 0 ? 315 : 135;
  return -1;
}

UnitVector unitvec(int64_t dx, int64_t dy) {
  if (dx == 0 && dy == 0) runtime::abort_run("Internal error unitvec--");
  if (dx == 0) return UnitVector{0.0, dy > 0 ? 1.0 : -1.0};
  if (dy == 0) return UnitVector{dx > 0 ? 1.0 : -1.0, 0.0};
  double len = std::sqrt(double(dx) * double(dx) + double(dy) * double(dy));
  return UnitVector{double(dx) / len, double(dy) / len};
}

double vertangx(int64_t vpx, int64_t vpy, int64_t vnx, int64_t vny, double* cosine, double* sine) {
  double theta, c, s;
  if (int128(vpx) * vnx + int128(vpy) * vny == 0) {
    theta = 90.0;
    c = 0.0;
    s = 1.0;
  } else {
    double lp = std::sqrt(double(vpx) * double(vpx) + double(vpy) * double(vpy));
    double ln = std::sqrt(double(vnx) * double(vnx) + double(vny) * double(vny));
    c = (double(vnx) / ln) * (double(vpx) / lp) + (double(vny) / ln) * (double(vpy) / lp);
    double delta = c - 1.0;
    if (c > 1.0 + 1e-12) runtime::abort_run("Internal error vertangx--1, cosa=%lg, delta=%lg", c, delta);
    if (c > 1.0) c = 1.0;
    if (c > -1.0) {
      theta = std::acos(c) * 180.0 / M_PI;
      s = std::sqrt(1.0 - c * c);
    } else {
      if (c < -1.0000000001) runtime::abort_run("Internal error vertangx--2");
      theta = 180.0;
      c = -1.0;
      s = 0.0;
    }
  }
  // The turn is to the left of a clockwise outline: the corner is concave.
  if (int128(vnx) * vpy - int128(vpx) * vny > 0) {
    theta = 360.0 - theta;
    s = -s;
  }
  if (cosine) *cosine = c;
  if (sine) *sine = s;
  return theta;
}

int32_t vertangl(L_POSITION r0, L_POSITION r, L_POSITION r1, int32_t* last_direction,
                 int32_t* next_direction, const char* where) {
  auto direction = [](int64_t dx, int64_t dy) -> int32_t {
    int k = direction_angle_class(dx, dy);
    if (k >= 0) return int32_t(int64_t(k) * kAngleUnitsPerDegree);
    double a = std::atan2(double(dy), double(dx)) * 180.0 / M_PI;
    if (a < 0) a += 360.0;
    return int32_t(std::llround(a * kAngleUnitsPerDegree));
  };
  int64_t lx = int64_t(r.x) - r0.x, ly = int64_t(r.y) - r0.y;
  int64_t nx = int64_t(r1.x) - r.x, ny = int64_t(r1.y) - r.y;
  if (last_direction) *last_direction = direction(lx, ly);
  if (next_direction) *next_direction = direction(nx, ny);
  double theta = vertangx(-lx, -ly, nx, ny, nullptr, nullptr);
  int32_t angle = int32_t(std::llround(theta * kAngleUnitsPerDegree));
  if (where && where[0] != '!') {
    if (angle == 0) runtime::abort_run("Internal error vertangl--1 at %s", where);
    if (theta == 180.0) {
      runtime::print_log("180 degree angle found.\n");
      runtime::print_log("rlast=%s\n", format_point(r0.x, r0.y));
      runtime::print_log("    r=%s\n", format_point(r.x, r.y));
      runtime::print_log("rnext=%s\n", format_point(r1.x, r1.y));
      runtime::print_log("--last=(%lg, %lg), next=(%lg, %lg)\n", double(lx), double(ly), double(nx),
                         double(ny));
      runtime::print_log("last_spec=%d, next_spec=%d\n", direction_angle_class(lx, ly),
                         direction_angle_class(nx, ny));
      runtime::abort_run("Internal error vertangl--2 at %s", where);
    }
  }
  return angle;
}

void add_edge_line(L_POSITION from, L_POSITION to, const POLYGON_HEADER& header, int16_t output_layer,
                   int32_t output_lines) {
  if (from.y == to.y) return;
  FRACTURE_LINE l{};
  set_line_header(l, header);
  l.layer = output_layer;
  set_edge_line(l, from, to);
  l.line_number = ++rs.line_counter;
  l.leg = ++rs.leg_counter;
  runtime::add_item(output_lines, &l, "add_edge_line");
}

L_POSITION offset_along_normal(L_POSITION v, L_POSITION q, UnitVector u, int which) {
  const double e = rs.e;
  double ox, oy;
  if (v.y == q.y) {
    const bool rightward = which == 0 ? q.x < v.x : v.x < q.x;
    ox = 0.0;
    oy = rightward ? e : -e;
  } else if (which == 0) {
    ox = e * u.y;  // u turned by -90 degrees
    oy = -e * u.x;
  } else {
    ox = -e * u.y;  // u turned by +90 degrees
    oy = e * u.x;
  }
  L_POSITION p = moved(v, ox, oy);
  if (p.y != v.y) {
    if (which == 0) add_edge_line(p, v, rs.header, rs.layer, rs.output);
    else add_edge_line(v, p, rs.header, rs.layer, rs.output);
  }
  return p;
}

OffsetPoints offset_vertex(L_POSITION v, L_POSITION prev, L_POSITION next) {
  int64_t vpx = int64_t(prev.x) - v.x, vpy = int64_t(prev.y) - v.y;
  int64_t vnx = int64_t(next.x) - v.x, vny = int64_t(next.y) - v.y;
  reduce(vpx, vpy);
  reduce(vnx, vny);
  double c = 0, s = 0;
  double theta = vertangx(vpx, vpy, vnx, vny, &c, &s);
  UnitVector up = unitvec(vpx, vpy), un = unitvec(vnx, vny);
  const double e = rs.e;
  if (theta > 180.0) {
    L_POSITION a = offset_along_normal(v, prev, up, 0);
    L_POSITION b = offset_along_normal(v, next, un, 1);
    return OffsetPoints{a, b};
  }
  // A corner at the bloat angle is mitred.  Its angle comes out a little
  // above or below it: by floating point, by the orientation its cell is
  // placed in, and by the grid where one of its sides ends at a point that
  // was rounded onto it (where two figures cross, or where a panel seam of
  // an earlier pass cut the side).  Within this slack a corner is taken to
  // be at the angle, so that a figure is sized alike in every panelling and
  // placement.
  constexpr double kAngleSlack = 0.1;  // degrees
  if (theta < rs.bloat_angle - kAngleSlack) {
    double z = std::sqrt((c + 1.0) / 2.0), l = std::sqrt((1.0 - c) / 2.0);
    double bx = -(up.x * z - up.y * l), by = -(up.y * z + up.x * l);
    double bpx = -by, bpy = bx;
    double u = e * (1.0 - l) / z;
    if (up.y * bx - up.x * by < 0) u = -u;
    L_POSITION a = moved(v, e * bx + u * bpx, e * by + u * bpy);
    L_POSITION b = moved(v, e * bx - u * bpx, e * by - u * bpy);
    add_edge_line(a, b, rs.header, rs.layer, rs.output);
    return OffsetPoints{a, b};
  }
  double k;
  if (theta == 90.0) k = -e;
  else if (std::fabs(s) < 0.001 && c < 0) k = e * (s / 2 + 0.375 * s * s * s + 0.3125 * s * s * s * s * s);
  else k = -e * (c + 1.0) / s;
  double normal = up.x * un.y - up.y * un.x > 0 ? -e : e;
  L_POSITION p = moved(v, normal * -up.y + k * up.x, normal * up.x + k * up.y);
  return OffsetPoints{p, p};
}

void resize_polygon(int32_t chains, int32_t points, int32_t first_chain, int32_t chain_count,
                    const POLYGON_HEADER& header, int shrink, int32_t output_lines, int16_t output_layer) {
  rs.header = header;
  rs.layer = output_layer;
  rs.output = output_lines;
  const bool vertex_points = runtime::item_size(points, "resize_polygon") == kVertexTypeBytes;
  std::vector<L_POSITION> p;
  for (int32_t c = 0; c < chain_count; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(chains, first_chain + c, &chain, "resize_polygon");
    const int32_t n = chain.count;
    if (n < 3) continue;
    void* block = runtime::must_malloc(vertex_points ? "Too many vertices in polygon" : "Too many points in polygon",
                                       vertex_points ? kVertexTypeBytes : 8, n, 201);
    p.resize(size_t(n));
    if (vertex_points) {
      auto* v = static_cast<VERTEX_TYPE*>(block);
      runtime::get_items(points, chain.first, n, v, n, "resize_polygon");
      for (int32_t i = 0; i < n; ++i) {
        VERTEX_TYPE one;
        std::memcpy(&one, reinterpret_cast<unsigned char*>(v) + size_t(i) * kVertexTypeBytes, sizeof one);
        p[size_t(i)] = L_POSITION{one.x, one.y};
      }
    } else {
      runtime::get_items(points, chain.first, n, block, n, "resize_polygon");
      std::memcpy(p.data(), block, size_t(n) * 8);
    }
    runtime::free_last_allocation("resize_polygon", block);
    if (shrink) std::reverse(p.begin(), p.end());
    L_POSITION first_of_first{}, last_second{};
    for (int32_t i = 0; i < n; ++i) {
      OffsetPoints o = offset_vertex(p[size_t(i)], p[size_t((i + n - 1) % n)], p[size_t((i + 1) % n)]);
      if (i == 0) first_of_first = o.first;
      else add_edge_line(last_second, o.first, header, output_layer, output_lines);
      last_second = o.second;
    }
    add_edge_line(last_second, first_of_first, header, output_layer, output_lines);
  }
}

void resize_layer(int32_t polygons, int32_t chains, int32_t points, int shrink, int32_t output_lines,
                  int16_t output_layer) {
  rs.line_counter = 0;
  const int32_t before = runtime::number_of_items(output_lines, "resize_layer");
  int32_t n = runtime::number_of_items(polygons, "resize_layer");
  POLYGON_HEADER last{};
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST poly;  // large enough for either polygon record
    runtime::get_item(polygons, i, &poly, "resize_layer");
    last = poly.header;
    resize_polygon(chains, points, poly.first_chain, poly.chain_count, poly.header, shrink, output_lines,
                   output_layer);
  }
  const int32_t after = runtime::number_of_items(output_lines, "resize_layer");
  if (!shrink || after == before) return;
  int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
  for (int32_t i = before; i < after; ++i) {
    FRACTURE_LINE l;
    runtime::get_item(output_lines, i, &l, "resize_layer");
    x0 = std::min<int64_t>({x0, l.x_top, l.x_bottom});
    x1 = std::max<int64_t>({x1, l.x_top, l.x_bottom});
    y1 = std::max<int64_t>(y1, l.y_top);
    y0 = std::min<int64_t>(y0, l.y_bottom);
  }
  const int64_t m = int64_t(rs.e) + 2;
  for (int side : {1, -1}) {
    FRACTURE_LINE l{};
    l.layer = output_layer;
    l.polygon_number = last.polygon_number;
    l.connect_number = last.connection_number;
    l.leg = -2;
    l.x_top = l.x_bottom = int32_t(side == 1 ? x0 - m : x1 + m);
    l.y_top = int32_t(y1 + m);
    l.y_bottom = int32_t(y0 - m);
    l.side = side;
    remainder(l);
    l.line_number = ++rs.line_counter;
    runtime::add_item(output_lines, &l, "resize_layer");
  }
}

void reset_resize() { rs = ResizeState{}; }

}  // namespace engine
