#include "verify/engine/geometry/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/filter.h"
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
  // Shrinking: where the shrunk rectangles go, and the offset lines of the
  // rectangle under way.
  int32_t box_output = 0;
  std::vector<FRACTURE_LINE>* capture = nullptr;
  // The extent of the offset lines of those rectangles.
  bool boxes_seen = false;
  // The regions of the grown complement below the figures shrunk by
  // themselves that the merge would have begun (and numbered) by themselves.
  int32_t notches = 0;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
ResizeState rs;

int32_t round_away(double v) { return int32_t(std::llround(v)); }

// The corner after and the corner before corner i of an outline of n
// corners, without a division.
size_t next_of(size_t i, size_t n) { return i + 1 == n ? 0 : i + 1; }
size_t prev_of(size_t i, size_t n) { return i == 0 ? n - 1 : i - 1; }

L_POSITION moved(L_POSITION v, double dx, double dy) {
  return L_POSITION{round_away(double(v.x) + dx), round_away(double(v.y) + dy)};
}

void reduce(int64_t& x, int64_t& y) {
  // A level or an upright direction is a unit step, without a division.
  if (y == 0 || x == 0) {
    if (x != 0) x = x > 0 ? 1 : -1;
    if (y != 0) y = y > 0 ? 1 : -1;
    return;
  }
  int64_t g = std::gcd(x < 0 ? -x : x, y < 0 ? -y : y);
  if (g > 1) {
    x /= g;
    y /= g;
  }
}

void note_extent(const FRACTURE_LINE& l) {
  if (!rs.boxes_seen) {
    rs.boxes_seen = true;
    rs.x0 = rs.x1 = l.x_top;
    rs.y0 = l.y_bottom;
    rs.y1 = l.y_top;
  }
  rs.x0 = std::min<int64_t>({rs.x0, l.x_top, l.x_bottom});
  rs.x1 = std::max<int64_t>({rs.x1, l.x_top, l.x_bottom});
  rs.y1 = std::max<int64_t>(rs.y1, l.y_top);
  rs.y0 = std::min<int64_t>(rs.y0, l.y_bottom);
}

bool is_rectangle(const std::vector<L_POSITION>& p) {
  if (p.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const L_POSITION a = p[i], b = p[(i + 1) % 4];
    if ((a.x != b.x) == (a.y != b.y)) return false;  // slanted, or a repeated point
  }
  return true;
}

// A vertical offset side cut to the shrunk height, as the merge writes it:
// the slice header cleared, the layer, the side and what remains of it.
FRACTURE_LINE shrunk_side(FRACTURE_LINE l, int64_t top, int64_t bottom, int side) {
  const int32_t c1 = l.carry_1, c2 = l.carry_2;
  std::memset(reinterpret_cast<unsigned char*>(&l) + kLineSliceHeaderOffset, 0, kSliceHeaderBytes);
  l.layer = rs.layer;
  l.carry_1 = c1;
  l.carry_2 = c2;
  l.y_top = int32_t(top);
  l.y_bottom = int32_t(bottom);
  l.side = side;
  remainder(l);
  return l;
}

// A shrunk rectangle as the merge of its offset outline inside the enclosing
// rectangle gives it: the two offset sides, cut to the shrunk height, turned
// to bound the shrunk rectangle, and the header the merge writes.  The
// offset construction has run as for any polygon, so that every line and leg
// number is taken as before.  False when the offset sides are not where they
// must be; the lines then go to the merge.
bool write_shrunk_rectangle(const std::vector<L_POSITION>& p, const std::vector<FRACTURE_LINE>& offset) {
  int64_t left = p[0].x, right = p[0].x, top = p[0].y, bottom = p[0].y;
  for (const L_POSITION& v : p) {
    left = std::min<int64_t>(left, v.x);
    right = std::max<int64_t>(right, v.x);
    top = std::max<int64_t>(top, v.y);
    bottom = std::min<int64_t>(bottom, v.y);
  }
  const int64_t e = rs.e, xl = left + e, xr = right - e, yt = top - e, yb = bottom + e;
  const FRACTURE_LINE* sides[2] = {nullptr, nullptr};
  for (const FRACTURE_LINE& l : offset) {
    if (l.x_top != l.x_bottom || l.y_top != top || l.y_bottom != bottom) continue;
    if (l.x_top == xl && !sides[0]) sides[0] = &l;
    else if (l.x_top == xr && !sides[1]) sides[1] = &l;
  }
  if (!sides[0] || !sides[1]) return false;
  if (xl >= xr || yb >= yt) return true;  // nothing is left of it
  for (int k = 0; k < 2; ++k) {
    const FRACTURE_LINE l = shrunk_side(*sides[k], yt, yb, k == 0 ? 1 : -1);
    runtime::add_item(rs.box_output, &l, "resize--box");
  }
  return true;
}

// Closed boxes [x0, x1] x [y0, y1], each a side of a figure or a side moved.
struct Seg {
  int64_t x0, x1, y0, y1;  // x0 <= x1, y0 <= y1
};

// Whether the moved sides still bound a figure of the figure's shape: no
// moved side comes nearer than e to a side (two boxes are nearer than e when
// one grown by e - 1 meets the other), and no two moved sides meet but the
// neighbours at their common corner.  moved[j] and sides[j] belong to side j
// of an outline of n >= 4 sides.  A sweep along the axis in which the boxes
// are shorter: each box, as it comes in, is tried against the boxes of the
// other kind still open there (for the distance), a moved side against the
// moved sides open there.  A figure whose long sides stand over one another
// in great numbers along both axes would make this quadratic: past a budget
// of tries it is left to the merge (false).
// Small figures try every pair, which costs less than the sweep.
constexpr size_t kPairwiseCorners = 32;

bool moved_sides_keep_shape(const std::vector<Seg>& moved, const std::vector<Seg>& sides, int64_t e) {
  const size_t n = moved.size();
  if (n <= kPairwiseCorners) {
    // Two closed boxes are nearer than e > 0 when along both axes each
    // begins less than e beyond the other's end, and they meet when each
    // begins at or before the other's end.  Every pair is tried without a
    // branch: only whether some pair fails counts.
    for (size_t j = 0; j < n; ++j) {
      const Seg& m = moved[j];
      if (e > 0) {
        const int64_t x0 = m.x0 - e, x1 = m.x1 + e, y0 = m.y0 - e, y1 = m.y1 + e;
        bool near = false;
        for (size_t k = 0; k < n; ++k) {
          const Seg& s = sides[k];
          near |= (s.x0 < x1) & (s.x1 > x0) & (s.y0 < y1) & (s.y1 > y0);
        }
        if (near) return false;
      }
      // Moved sides meet only their neighbours, side n - 1 being side 0's.
      bool meet = false;
      for (size_t k = j + 2, end = j == 0 ? n - 1 : n; k < end; ++k) {
        const Seg& o = moved[k];
        meet |= (o.x0 <= m.x1) & (m.x0 <= o.x1) & (o.y0 <= m.y1) & (m.y0 <= o.y1);
      }
      if (meet) return false;
    }
    return true;
  }
  struct Box {
    int64_t a0, a1, b0, b1;  // along the sweep, across it
    uint32_t kind, j;        // 0 moved side grown, 1 side, 2 moved side
  };
  static std::vector<Box> boxes;
  static std::vector<uint32_t> open[3];
  boxes.clear();
  int64_t along_x = 0, along_y = 0;
  for (size_t j = 0; j < n; ++j) {
    along_x += moved[j].x1 - moved[j].x0 + sides[j].x1 - sides[j].x0;
    along_y += moved[j].y1 - moved[j].y0 + sides[j].y1 - sides[j].y0;
  }
  const bool sweep_x = along_x <= along_y;
  auto add = [&](const Seg& s, int64_t grow, uint32_t kind, size_t j) {
    const int64_t x0 = s.x0 - grow, x1 = s.x1 + grow, y0 = s.y0 - grow, y1 = s.y1 + grow;
    boxes.push_back(sweep_x ? Box{x0, x1, y0, y1, kind, uint32_t(j)} : Box{y0, y1, x0, x1, kind, uint32_t(j)});
  };
  for (size_t j = 0; j < n; ++j) {
    add(moved[j], e - 1, 0, j);
    add(sides[j], 0, 1, j);
    add(moved[j], 0, 2, j);
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& p, const Box& q) { return p.a0 < q.a0; });
  for (auto& o : open) o.clear();
  int64_t budget = 32 * int64_t(boxes.size()) + 1024;
  // Tries box t against the boxes open in list k that it meets (those left
  // behind by the sweep are dropped); false at the first that counts.
  auto clear_of = [&](const Box& t, uint32_t k) {
    std::vector<uint32_t>& list = open[k];
    for (size_t i = 0; i < list.size();) {
      const Box& o = boxes[list[i]];
      if (o.a1 < t.a0) {
        list[i] = list.back();
        list.pop_back();
        continue;
      }
      ++i;
      if (o.b0 > t.b1 || o.b1 < t.b0) continue;
      if (k == 2 && (o.j == t.j || o.j == next_of(t.j, n) || t.j == next_of(o.j, n))) continue;
      return false;
    }
    budget -= int64_t(list.size()) + 1;
    return true;
  };
  for (uint32_t b = 0; b < boxes.size(); ++b) {
    const Box& t = boxes[b];
    if (t.kind == 0 && !clear_of(t, 1)) return false;
    if (t.kind == 1 && !clear_of(t, 0)) return false;
    if (t.kind == 2 && !clear_of(t, 2)) return false;
    if (budget < 0) return false;
    open[t.kind].push_back(b);
  }
  return true;
}

// A figure of axis-parallel sides, one outline and more than four corners,
// shrinks by itself too where its sides, each moved inward by the distance,
// still bound a figure of the same shape: every side keeps its direction and
// a length, no side comes nearer than the distance to a side of the figure
// (the shrunk figure is what lies that far inside it), and the moved sides
// do not meet but at their corners.  Each vertical side of the shrunk figure
// is then the part of its side's offset line between the corners, as the
// merge leaves it.  Below a side along the bottom with the figure above and
// a concave corner at both ends a region of the grown complement begins that
// the merge would number by itself: such sides are counted, and as many
// numbers are taken after the merge, so that the later polygon numbers stay
// where they were.  p is the outline as the
// offset construction ran on it (turned over, counter-clockwise), and
// edge_line[j] the index in offset of the line of side j, from p[j] to
// p[j + 1], or -1.  False when the figure must go to the merge.
bool write_shrunk_manhattan(const std::vector<L_POSITION>& p, const std::vector<FRACTURE_LINE>& offset,
                            const std::vector<int32_t>& edge_line) {
  const size_t n = p.size();
  const int64_t e = rs.e;
  // Inward of a counter-clockwise outline is to the left of each side.
  int128 area2 = 0;
  for (size_t j = 0; j < n; ++j) {
    const L_POSITION a = p[j], b = p[next_of(j, n)];
    area2 += int128(a.x) * b.y - int128(b.x) * a.y;
  }
  if (area2 <= 0) return false;
  struct Side {
    int64_t dx, dy;     // the direction's signs
    int64_t at;         // x of a vertical side, y of a horizontal one, moved inward
  };
  // Buffers kept from figure to figure, as resize_polygon's are; the memory
  // of a figure of very many corners is not kept for the rest.
  static std::vector<Side> side;
  static std::vector<int64_t> cx, cy;
  static std::vector<Seg> moved, sides;
  static std::vector<FRACTURE_LINE> shrunk;
  struct Trim {
    ~Trim() {
      constexpr size_t kKeptCorners = 4096;
      if (side.capacity() > kKeptCorners) std::vector<Side>().swap(side);
      if (cx.capacity() > kKeptCorners) std::vector<int64_t>().swap(cx);
      if (cy.capacity() > kKeptCorners) std::vector<int64_t>().swap(cy);
      if (moved.capacity() > kKeptCorners) std::vector<Seg>().swap(moved);
      if (sides.capacity() > kKeptCorners) std::vector<Seg>().swap(sides);
      if (shrunk.capacity() > kKeptCorners) std::vector<FRACTURE_LINE>().swap(shrunk);
    }
  } trim;
  side.resize(n);
  for (size_t j = 0; j < n; ++j) {
    const L_POSITION a = p[j], b = p[next_of(j, n)];
    Side& t = side[j];
    t.dx = (b.x > a.x) - (b.x < a.x);
    t.dy = (b.y > a.y) - (b.y < a.y);
    if (t.dx != 0) t.at = int64_t(a.y) + e * t.dx;   // left of (dx, 0) is (0, dx)
    else t.at = int64_t(a.x) - e * t.dy;            // left of (0, dy) is (-dy, 0)
  }
  // The shrunk corners: corner j between side j - 1 and side j.
  cx.resize(n);
  cy.resize(n);
  for (size_t j = 0; j < n; ++j) {
    const Side& in = side[prev_of(j, n)];
    const Side& out = side[j];
    if ((in.dx != 0) == (out.dx != 0)) return false;
    cx[j] = in.dx == 0 ? in.at : out.at;
    cy[j] = in.dx != 0 ? in.at : out.at;
  }
  moved.resize(n);
  sides.resize(n);
  shrunk.clear();
  for (size_t j = 0; j < n; ++j) {
    const size_t k = next_of(j, n);
    const int64_t ddx = cx[k] - cx[j], ddy = cy[k] - cy[j];
    if ((ddx > 0) - (ddx < 0) != side[j].dx || (ddy > 0) - (ddy < 0) != side[j].dy) return false;
    moved[j] = Seg{std::min(cx[j], cx[k]), std::max(cx[j], cx[k]), std::min(cy[j], cy[k]), std::max(cy[j], cy[k])};
    const L_POSITION a = p[j], b = p[k];
    sides[j] = Seg{std::min<int64_t>(a.x, b.x), std::max<int64_t>(a.x, b.x), std::min<int64_t>(a.y, b.y),
                   std::max<int64_t>(a.y, b.y)};
  }
  if (!moved_sides_keep_shape(moved, sides, e)) return false;
  // Bottom sides (rightward, the figure above) between two concave corners.
  auto concave = [&](size_t j) {  // a right turn at corner j of the outline
    const Side& in = side[prev_of(j, n)];
    const Side& out = side[j];
    return in.dx * out.dy - in.dy * out.dx < 0;
  };
  int32_t notches = 0;
  for (size_t j = 0; j < n; ++j)
    if (side[j].dx > 0 && concave(j) && concave(next_of(j, n))) ++notches;
  // The vertical sides' offset lines, where the construction put them.
  for (size_t j = 0; j < n; ++j) {
    if (side[j].dx != 0) continue;
    const int32_t at = edge_line[j];
    if (at < 0) return false;
    const FRACTURE_LINE& l = offset[size_t(at)];
    const size_t k = next_of(j, n);
    const int64_t top = std::max(cy[j], cy[k]), bottom = std::min(cy[j], cy[k]);
    if (l.x_top != side[j].at || l.x_bottom != side[j].at || l.y_top < top || l.y_bottom > bottom) return false;
    // A side going down has the figure to its right.
    shrunk.push_back(shrunk_side(l, top, bottom, side[j].dy < 0 ? 1 : -1));
  }
  if (!shrunk.empty()) runtime::add_items(rs.box_output, int32_t(shrunk.size()), shrunk.data(), "resize--manhattan");
  rs.notches += notches;
  return true;
}

bool is_manhattan(const std::vector<L_POSITION>& p) {
  const size_t n = p.size();
  if (n < 6 || n % 2) return false;
  for (size_t i = 0; i < n; ++i) {
    const size_t i1 = next_of(i, n);
    const L_POSITION a = p[i], b = p[i1], c = p[next_of(i1, n)];
    if ((a.x != b.x) == (a.y != b.y)) return false;           // slanted, or a repeated point
    if ((a.x != b.x) == (b.x != c.x)) return false;           // two sides in one direction
  }
  return true;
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
  if ((lx == 0) != (ly == 0) && (nx == 0) != (ny == 0) && (lx == 0) != (nx == 0)) {
    // A level side meeting an upright one, as at most corners of a layout:
    // whole quarter turns, and a right angle, concave where the outline
    // turns left.
    if (last_direction) *last_direction = int32_t(int64_t(direction_angle_class(lx, ly)) * kAngleUnitsPerDegree);
    if (next_direction) *next_direction = int32_t(int64_t(direction_angle_class(nx, ny)) * kAngleUnitsPerDegree);
    const bool concave = int128(lx) * ny - int128(nx) * ly > 0;
    return (concave ? 270 : 90) * kAngleUnitsPerDegree;
  }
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
  auto fill = [&](FRACTURE_LINE& l) {
    set_line_header(l, header);
    l.layer = output_layer;
    set_edge_line(l, from, to);
    l.line_number = ++rs.line_counter;
    l.leg = ++rs.leg_counter;
  };
  // A captured line is made where it is kept.
  if (rs.capture) {
    fill(rs.capture->emplace_back());
    return;
  }
  FRACTURE_LINE l{};
  fill(l);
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
  // Buffers kept from figure to figure: sizing runs one figure at a time.
  static std::vector<L_POSITION> p;
  static std::vector<FRACTURE_LINE> offset;
  static std::vector<int32_t> edge_line;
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
    offset.clear();
    // A figure of axis-parallel sides shrinks by itself only where its
    // corners at 90 degrees are mitred.
    const bool direct = shrink && rs.box_output && rs.e > 0 && chain_count == 1;
    const bool box = direct && is_rectangle(p);
    const bool manhattan = direct && !box && rs.bloat_angle - 0.1 <= 90.0 && is_manhattan(p);
    if (box || manhattan) rs.capture = &offset;
    struct EndCapture {
      ~EndCapture() { rs.capture = nullptr; }
    } end_capture;
    if (manhattan) edge_line.assign(size_t(n), -1);
    auto edge = [&](int32_t j, L_POSITION from, L_POSITION to) {
      const size_t before = offset.size();
      add_edge_line(from, to, header, output_layer, output_lines);
      if (manhattan && offset.size() == before + 1) edge_line[size_t(j)] = int32_t(before);
    };
    L_POSITION first_of_first{}, last_second{};
    for (int32_t i = 0; i < n; ++i) {
      OffsetPoints o = offset_vertex(p[size_t(i)], p[prev_of(size_t(i), size_t(n))], p[next_of(size_t(i), size_t(n))]);
      if (i == 0) first_of_first = o.first;
      else edge(i - 1, last_second, o.first);
      last_second = o.second;
    }
    edge(n - 1, last_second, first_of_first);
    if (box || manhattan) {
      rs.capture = nullptr;
      for (const FRACTURE_LINE& l : offset) note_extent(l);
      const bool done = box ? write_shrunk_rectangle(p, offset) : write_shrunk_manhattan(p, offset, edge_line);
      if (!done && !offset.empty())
        runtime::add_items(output_lines, int32_t(offset.size()), offset.data(), "resize--box lines");
    }
  }
  // The memory of a figure of very many corners is not kept for the rest.
  constexpr size_t kKeptCorners = 4096;
  if (p.capacity() > kKeptCorners) std::vector<L_POSITION>().swap(p);
  if (offset.capacity() > kKeptCorners) std::vector<FRACTURE_LINE>().swap(offset);
  if (edge_line.capacity() > kKeptCorners) std::vector<int32_t>().swap(edge_line);
}

void resize_layer(int32_t polygons, int32_t chains, int32_t points, int shrink, int32_t output_lines,
                  int16_t output_layer) {
  rs.line_counter = 0;
  rs.boxes_seen = false;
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
  if (!shrink || (after == before && !rs.boxes_seen)) return;
  int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
  if (rs.boxes_seen) {
    x0 = rs.x0;
    x1 = rs.x1;
    y0 = rs.y0;
    y1 = rs.y1;
  }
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

void shrink_layer(int32_t polygons, int32_t chains, int32_t points, int32_t output_lines, int16_t output_layer) {
  // The shrunk figures are the holes of the grown complement inside the
  // enclosing rectangle: merge, drop the rectangle, turn the rest over.  A
  // rectangle shrinks by itself, so only the other figures need the merge;
  // the shrunk rectangles join the holes with the number of the region
  // around them.
  const int32_t boxes = runtime::create_virtual_array("SHRUNK_BOXES", kFractureLineBytes);
  rs.notches = 0;
  {
    rs.box_output = boxes;
    struct EndBoxes {
      ~EndBoxes() { rs.box_output = 0; }
    } end_boxes;
    resize_layer(polygons, chains, points, 1, output_lines, output_layer);
  }
  sort_fracture_line_array(output_lines);
  filter_fracture_lines(output_lines, 0, output_layer, "shrink--1");
  for (int32_t k = 0; k < rs.notches; ++k) runtime::next_number(2);
  const int32_t turned = runtime::create_virtual_array("TEMP_FL", kFractureLineBytes);
  int32_t around = 0;
  std::vector<FRACTURE_LINE> run, kept;
  constexpr int32_t kRun = 2048;
  const int32_t n = runtime::number_of_items(output_lines, "shrink--2");
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(output_lines, at, count, run.data(), count, "shrink--3");
    kept.clear();
    for (FRACTURE_LINE l : run) {
      if (l.leg == -2) {
        around = l.polygon_number;
        continue;
      }
      l.side = -l.side;
      kept.push_back(l);
    }
    if (!kept.empty()) runtime::add_items(turned, int32_t(kept.size()), kept.data(), "shrink--4");
  }
  const int32_t m = runtime::number_of_items(boxes, "shrink--5");
  for (int32_t at = 0; at < m; at += kRun) {
    const int32_t count = std::min(kRun, m - at);
    run.resize(size_t(count));
    runtime::get_items(boxes, at, count, run.data(), count, "shrink--6");
    for (FRACTURE_LINE& l : run) l.polygon_number = l.connect_number = around;
    runtime::add_items(turned, count, run.data(), "shrink--7");
  }
  runtime::release_virtual_array(boxes, "shrink--8");
  runtime::move_virtual_array(output_lines, turned, "shrink--9");
  sort_fracture_line_array(output_lines);
}

void reset_resize() { rs = ResizeState{}; }

}  // namespace engine
