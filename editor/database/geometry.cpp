/*
 * Turns, cleans, encodes and measures the point lists of polygons, wires and lines.
 * build_vertex_record encodes a point list as steps of direction code and length and sets the
 * state bits and the box; expand_vertices adds the steps up again, and record_to_points reduces
 * that to plain points. Wire outlines and their boxes start from this expansion, so a record's
 * steps, half width and end type must be set before either is asked for. Cleaning is a separate
 * step that encoding does not run itself. Between calls only the orientation table and the mitre
 * cache are kept.
 */
#include "editor/database/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "editor/database/kernels.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// Unit steps of the direction codes, in eighths of a turn from +x towards +y. Much of the code
// relies on this order: odd codes are diagonals, code + 4 is the opposite direction, and code & 3
// names the axis regardless of sense.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr double kHalfRoot2 = 0.7071067811865475;

bool is_vertex_kind(uint8_t t) { return t == cf::kPolygon || t == cf::kWire || t == cf::kLine; }

struct OrientTable {
  int compose[8][8];
  OrientTable() {
    // Two unit vectors identify an orientation, so the entry is the one code that moves both as a
    // followed by b does. The order matters: 1 then 4 gives 5, but 4 then 1 gives 7.
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b) {
        Pt ex = orient_point(orient_point({1, 0}, a), b);
        Pt ey = orient_point(orient_point({0, 1}, a), b);
        for (int c = 0; c < 8; ++c)
          if (orient_point({1, 0}, c) == ex && orient_point({0, 1}, c) == ey) compose[a][b] = c;
      }
  }
};

// Built on the first call, and constant from then on.
const OrientTable& orient_table() {
  static const OrientTable t;
  return t;
}

}  // namespace

// The limits themselves are allowed: a coordinate of exactly 250000000 passes.
bool box_within_limits(const int32_t b[4]) {
  for (int i = 0; i < 4; ++i)
    if (b[i] < -kDrawingLimit || b[i] > kDrawingLimit) return false;
  return true;
}

namespace {

// Negation that wraps like the 32-bit machine arithmetic it stands for: the
// points of a damaged record can reach -2^31, where plain negation is undefined.
int32_t neg(int32_t v) { return int32_t(0u - uint32_t(v)); }

}  // namespace

// The turns come first and the negation last; the orientation table, inverse_orientation and
// orient_direction all depend on that order.
Pt orient_point(Pt p, int o) {
  for (int k = 0; k < (o & 3); ++k) p = {p.y, neg(p.x)};
  if (o & 4) p.y = neg(p.y);
  return p;
}

void orient_box(const int32_t b[4], int32_t out[4], int o) {
  // Turning can swap which corner is the lower one, hence the min and max below. Box (0, 0, 10, 5)
  // with orientation 1 has corners (0, 0) and (5, -10) and becomes (0, -10, 5, 0). Both corners
  // are read before out is written, so out may be the input box.
  Pt a = orient_point({b[0], b[1]}, o), c = orient_point({b[2], b[3]}, o);
  out[0] = std::min(a.x, c.x);
  out[1] = std::min(a.y, c.y);
  out[2] = std::max(a.x, c.x);
  out[3] = std::max(a.y, c.y);
}

void orient_box_at(const int32_t b[4], int32_t out[4], Pt off, int o) {
  // The box turns about the origin first; the offset is in the turned frame.
  orient_box(b, out, o);
  out[0] += off.x;
  out[1] += off.y;
  out[2] += off.x;
  out[3] += off.y;
}

int compose_orientation(int a, int b) { return orient_table().compose[a & 7][b & 7]; }

// Only the quarter turns 1 and 3 undo each other. The half turn and the four mirrored codes 4-7
// are their own inverses.
int inverse_orientation(int o) { return o == 1 ? 3 : o == 3 ? 1 : o; }

int orient_direction(int code, int o) {
  int hi = code & 8;
  int c = code & 7;
  // A quarter turn takes +x to -y, that is code 0 to 6, so each turn adds 6 modulo 8. The mirror
  // then reverses the sense: code 1 becomes 7, while 0 and 4 stay.
  c = (c + 6 * (o & 3)) % 8;
  if (o & 4) c = (8 - c) % 8;
  return hi | c;
}

int segment_direction(Pt p, Pt q) {
  // The differences are taken in 64 bits because two 32-bit coordinates can lie further apart than
  // 32 bits hold.
  int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
  if (dx == 0) return dy == 0 ? -1 : dy > 0 ? 2 : 6;
  if (dy == 0) return dx > 0 ? 0 : 4;
  if (dx == dy) return dx > 0 ? 1 : 5;
  if (dx == -dy) return dx > 0 ? 7 : 3;
  return 8;
}

int compare_directions(int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2) {
  int c1 = segment_direction({0, 0}, {dx1, dy1}), c2 = segment_direction({0, 0}, {dx2, dy2});
  if (c1 < 0 || c2 < 0) return 0;
  // Two coded directions compare exactly; the slope test is needed only when at least one is at
  // another angle.
  if (c1 != 8 && c2 != 8) {
    if (c1 == c2) return 1;
    if ((c1 + 4) % 8 == c2) return -1;
    return 0;
  }
  // Slopes with the first segment's steeper axis as the divisor.
  bool by_x = std::llabs(dx1) >= std::llabs(dy1);
  // Dividing by the first segment's longer axis keeps its slope within -1 to 1 and its divisor
  // away from zero. A second segment with no extent along that axis cannot be nearly parallel, so
  // it gives 0.
  double d1 = by_x ? dx1 : dy1, d2 = by_x ? dx2 : dy2;
  if (d2 == 0) return 0;
  double s1 = (by_x ? dy1 : dx1) / d1, s2 = (by_x ? dy2 : dx2) / d2;
  double diff = std::fabs(s1 - s2);
  if (diff > 0.0001) return 0;
  int sense = (int64_t(dx1) * dx2 + int64_t(dy1) * dy2) >= 0 ? 1 : -1;
  // Equal slopes in floating point are confirmed with whole numbers: (2, 1) and (4, 2) both reduce
  // to (2, 1) and give 1. Steps (20000, 1) and (1, 0) differ by 0.00005 in slope, so they skip
  // this test and give 2.
  if (diff <= 1e-9) {
    int64_t g1 = std::gcd(std::llabs(dx1), std::llabs(dy1)), g2 = std::gcd(std::llabs(dx2), std::llabs(dy2));
    int64_t a1 = dx1 / g1, b1 = dy1 / g1, a2 = dx2 / g2, b2 = dy2 / g2;
    if (a1 == a2 && b1 == b2) return 1;
    if (a1 == -a2 && b1 == -b2) return -1;
  }
  return 2 * sense;
}

// ---- cleaning ---------------------------------------------------------------------

int clean_points_with_flags(int kind, std::vector<Pt>& pts, std::vector<uint8_t>& flags) {
  bool closed = kind == 2;
  if (flags.size() < pts.size()) flags.resize(pts.size(), 0);
  // Leaves one flag per point. The extra entry that record_to_points adds for the end of a wire or
  // line is cut off here, so a caller that needs it must keep it aside.
  flags.resize(pts.size());
  // The closing point is taken off while cleaning, so that the first point can be tested like any
  // other; it is put back at the end.
  if (closed && pts.size() > 1 && pts.front() == pts.back()) {
    flags.front() |= flags.back() & 5;
    pts.pop_back();
    flags.pop_back();
  }
  bool changed = true;
  // Dropping a point can bring equal points together, so passes repeat until one changes nothing.
  // In the line (0, 0), (10, 0), (0, 0) the tip goes as a spike, and the next pass merges the two
  // points left.
  while (changed && !pts.empty()) {
    changed = false;
    size_t n = pts.size();
    // Repeated points.
    for (size_t i = 1; i < pts.size();) {
      if (pts[i] == pts[i - 1]) {
        flags[i - 1] |= flags[i] & 5;
        pts.erase(pts.begin() + long(i));
        flags.erase(flags.begin() + long(i));
      } else {
        ++i;
      }
    }
    if (closed && pts.size() > 1 && pts.front() == pts.back()) {
      flags.front() |= flags.back() & 5;
      pts.pop_back();
      flags.pop_back();
    }
    // Points between segments of one direction, spikes and near-parallels.
    for (size_t i = 0; i < pts.size() && pts.size() > 2;) {
      // The ends of a wire or line are never dropped as collinear; in a polygon the neighbours
      // wrap round, so each point is a candidate.
      bool inner = closed || (i > 0 && i + 1 < pts.size());
      if (!inner) {
        ++i;
        continue;
      }
      const Pt& p = pts[(i + pts.size() - 1) % pts.size()];
      const Pt& q = pts[i];
      const Pt& r = pts[(i + 1) % pts.size()];
      // Any nonzero result drops the point, reversals included. The index stays put after a drop,
      // so the following point is tested next against the same predecessor.
      if (compare_directions(q.x - p.x, q.y - p.y, r.x - q.x, r.y - q.y) != 0) {
        size_t keep = (i + pts.size() - 1) % pts.size();
        flags[keep] |= flags[i] & 5;
        pts.erase(pts.begin() + long(i));
        flags.erase(flags.begin() + long(i));
        changed = true;
      } else {
        ++i;
      }
    }
    if (pts.size() != n) changed = true;
  }
  if (closed) {
    // Fewer than three corners enclose no area, so the polygon vanishes. Otherwise the closing
    // point returns and is counted: a triangle gives 4.
    if (pts.size() < 3) {
      pts.clear();
      flags.clear();
      return 0;
    }
    pts.push_back(pts.front());
    flags.push_back(flags.front());
  }
  return int(pts.size());
}

int clean_polygon(int kind, std::vector<Pt>& pts) {
  std::vector<uint8_t> flags(pts.size(), 0);
  return clean_points_with_flags(kind, pts, flags);
}

// ---- vertex records --------------------------------------------------------------

namespace {

// One step of the centre line.
void append_vertex(Component& c, uint8_t flag, int64_t dx, int64_t dy, int given) {
  // A zero step adds no entry, but build_vertex_record takes its segment count from the points, so
  // repeated points should be cleaned out beforehand.
  if (dx == 0 && dy == 0) return;
  // A given code supplies only the axis; the sense comes from the sign of the step. It must
  // therefore lie on the step's own axis. 255 means not given.
  int code = given >= 0 && given != 255 ? (given & ~4) : segment_direction({0, 0}, {int32_t(dx), int32_t(dy)});
  if (given >= 0 && given != 255 && given >= 8) code = 8;
  if (code == 8 || code >= 8) {
    if (dx == 0 || dy == 0) {
      code = dx == 0 ? 2 : 0;
    } else {
      // Any other angle takes two entries, x then y. The flags go on the x entry alone, which is
      // where expand_vertices looks for them.
      c.vertices.push_back({uint32_t(std::llabs(dx)), uint8_t(dx > 0 ? cf::kCodeAnyDxPos : cf::kCodeAnyDxNeg), flag});
      c.vertices.push_back({uint32_t(std::llabs(dy)), uint8_t(dy > 0 ? cf::kCodeAnyDyPos : cf::kCodeAnyDyNeg), 0});
      return;
    }
  }
  int axis = code & 3;
  // The length is the extent along one axis, also for diagonals, where both extents are equal.
  // Step (5, -5) has axis 3 and dy = -5, so it is stored as code 7 with length 5.
  int64_t len = axis == 0 ? dx : dy;
  if (len < 0) {
    code = axis + 4;
    len = -len;
  } else {
    code = axis;
  }
  c.vertices.push_back({uint32_t(len), uint8_t(code), flag});
}

}  // namespace

std::vector<SegEntry> expand_vertices(const Component& c, Pt off, int o) {
  std::vector<SegEntry> out;
  // The walk stays in the record's own frame; emit turns and shifts each point only for output, so
  // the running sum is unaffected.
  Pt p{c.x, c.y};
  auto emit = [&](uint8_t code, uint8_t sel, uint8_t seg, Pt at) {
    Pt q = orient_point(at, o);
    out.push_back({code, sel, seg, q.x + off.x, q.y + off.y});
  };
  emit(16, c.first_flags, 0, p);
  int seg = 0;
  size_t centre = c.vertices.size() - size_t(c.outline_entries());
  // The outline entries sit after the centre line and are left out. If the record claims more of
  // them than it has entries, the subtraction above has wrapped, and all entries are taken as
  // centre line.
  if (c.outline_entries() > int(c.vertices.size())) centre = c.vertices.size();
  for (size_t i = 0; i < centre; ++i) {
    const cf::VertexEntry& v = c.vertices[i];
    int code;
    if (v.code >= 8) {
      int64_t dx = v.code == cf::kCodeAnyDxNeg ? -int64_t(v.length) : int64_t(v.length);
      int64_t dy = 0;
      uint8_t flag = v.flags;
      // The y entry belongs to the same segment, so it is consumed here and the segment number
      // goes up once for the pair.
      if (i + 1 < centre && (c.vertices[i + 1].code == cf::kCodeAnyDyPos || c.vertices[i + 1].code == cf::kCodeAnyDyNeg)) {
        ++i;
        dy = c.vertices[i].code == cf::kCodeAnyDyNeg ? -int64_t(c.vertices[i].length) : int64_t(c.vertices[i].length);
      }
      p.x = int32_t(p.x + dx);
      p.y = int32_t(p.y + dy);
      code = 8;
      emit(uint8_t(code), flag, uint8_t(seg), p);
    } else {
      p.x = int32_t(p.x + int64_t(kDx[v.code]) * v.length);
      p.y = int32_t(p.y + int64_t(kDy[v.code]) * v.length);
      code = orient_direction(v.code, o);
      emit(uint8_t(code), v.flags, uint8_t(seg), p);
    }
    ++seg;
  }
  if ((c.type & 0x7f) != cf::kPolygon) emit(17, c.last_flags, uint8_t(seg > 0 ? seg - 1 : 0), p);
  out.push_back({128, 0, 0, 0, 0});
  return out;
}

int record_to_points(const Component& c, std::vector<Pt>& pts, std::vector<int>* codes,
                     std::vector<uint8_t>* flags) {
  pts.clear();
  if (codes) codes->clear();
  if (flags) flags->clear();
  for (const SegEntry& e : expand_vertices(c)) {
    // Entry 17 repeats the last point and only carries the end flags; these are added after the
    // loop as the extra flag entry.
    if (e.code == 128 || e.code == 17) continue;
    pts.push_back({e.x, e.y});
    if (codes) codes->push_back(e.code == 16 ? 8 : e.code);
    if (flags) flags->push_back(uint8_t(e.selected & 5));
  }
  if (flags) flags->push_back(uint8_t(c.last_flags & 5));
  return pts.empty() ? 0 : int(pts.size()) - 1;
}

void vertex_box(Component& c, const std::vector<Pt>& pts) {
  if (pts.empty()) return;
  int64_t x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
  for (const Pt& p : pts) {
    x0 = std::min<int64_t>(x0, p.x);
    y0 = std::min<int64_t>(y0, p.y);
    x1 = std::max<int64_t>(x1, p.x);
    y1 = std::max<int64_t>(y1, p.y);
  }
  // Only wires grow by the half width. The sums are 64-bit and clamped, so a huge record yields a
  // box at the 32-bit limits, which then fails the drawing limits test.
  int64_t w = (c.type & 0x7f) == cf::kWire ? c.half_width : 0;
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  c.box[0] = clamp(x0 - w);
  c.box[1] = clamp(y0 - w);
  c.box[2] = clamp(x1 + w);
  c.box[3] = clamp(y1 + w);
}

const char* build_vertex_record(Component& c, const std::vector<Pt>& pts, const std::vector<int>& codes,
                                const std::vector<uint8_t>& flags_in) {
  uint8_t t = c.type & 0x7f;
  size_t n = pts.size();
  std::vector<uint8_t> flags = flags_in;
  flags.resize(n + 1, 0);
  c.vertices.clear();
  c.x = pts.empty() ? 0 : pts[0].x;
  c.y = pts.empty() ? 0 : pts[0].y;
  c.first_flags = flags[0];
  c.last_flags = flags[n];
  int selected = 0, pushed = 0;
  for (size_t i = 1; i < n; ++i) {
    int given = i < codes.size() ? codes[i] : 255;
    // The flags of point i describe the segment ending there; those of point 0 and the extra last
    // entry go to first_flags and last_flags.
    append_vertex(c, flags[i], int64_t(pts[i].x) - pts[i - 1].x, int64_t(pts[i].y) - pts[i - 1].y, given);
    selected += flags[i] & 1;
    pushed += (flags[i] >> 2) & 1;
  }
  int segments = n > 0 ? int(n) - 1 : 0;
  c.count = uint8_t(segments);
  int all = segments;
  // Wires and lines also count their two ends, so a wire of 3 points is wholly selected at 2 + 2 =
  // 4 marks. A polygon has only its sides.
  if (t != cf::kPolygon) {
    selected += (flags[0] & 1) + (flags[n] & 1);
    pushed += ((flags[0] >> 2) & 1) + ((flags[n] >> 2) & 1);
    all = segments + 2;
  }
  c.state &= uint8_t(~0x70);
  if (selected) c.state |= 0x10;
  if (selected && selected == all) c.state |= 0x30;
  if (pushed) c.state |= 0x40;
  c.vertex_flags = 0;
  // The combined codes answer two questions at once: bit 0 is set by any diagonal, bit 3 by any
  // other angle.
  for (const cf::VertexEntry& v : c.vertices) c.vertex_flags |= v.code;
  bool diagonal = c.vertex_flags & 1, any_angle = c.vertex_flags & 8;
  if (t == cf::kPolygon || t == cf::kLine) {
    c.half_width = 0;
    vertex_box(c, pts);
    if (t == cf::kPolygon && n == 5 && !diagonal && !any_angle && c.vertices.size() == 4) {
      // A rectangle: kept as a BOX, its selected sides from its points.
      uint8_t sides = 0;
      if (c.state & 0x30) {
        for (size_t i = 1; i < n; ++i) {
          if (!(flags[i] & 1)) continue;
          const Pt& a = pts[i - 1];
          const Pt& b = pts[i];
          // Sides are told apart by the box computed just above: 8 at low x, 2 at high x, 4 at low
          // y, 1 at high y. In box (0, 0, 10, 5) the side from (10, 0) to (10, 5) sets 2.
          if (a.x == b.x) sides |= a.x == c.box[0] ? 8 : 2;
          else sides |= a.y == c.box[1] ? 4 : 1;
        }
      }
      c.type = uint8_t((c.type & 0x80) | cf::kBox);
      c.vertices.clear();
      c.vertex_flags = 0;
      c.x = c.y = 0;
      c.first_flags = c.last_flags = 0;
      c.count = 0;
      c.kind = sides;
    }
  } else {
    // Axis-parallel wires with extended ends fill exactly the centre line's box grown by the half
    // width; others need their outline.
    if (!diagonal && !any_angle && c.kind == 0) vertex_box(c, pts);
    else wire_box(c);
  }
  return box_within_limits(c.box) ? nullptr : "Component extends beyond drawing limits";
}

// ---- wire outlines ------------------------------------------------------------------

namespace {

// Twice the left offset of a side: exact for axis sides, (m + w) on both
// axes for diagonal sides (m the mitre of the half width, rounded to even).
struct MitreCache {
  struct Entry {
    int32_t w = -1;
    int32_t m = 0;
    uint64_t stamp = 0;
  };
  Entry e[8];
  uint64_t clock = 0;
  int32_t mitre(int32_t w) {
    ++clock;
    int oldest = 0;
    for (int i = 0; i < 8; ++i) {
      if (e[i].w == w) {
        e[i].stamp = clock;
        return e[i].m;
      }
      // Entries never filled have stamp 0, so they are used up before a live width is replaced.
      if (e[i].stamp < e[oldest].stamp) oldest = i;
    }
    // The factor is tan 22.5 degrees, the setback where an axis side meets a diagonal one. For w =
    // 10, 4.14 rounds to 4 and stays 4; for w = 12, 4.97 rounds to 5 and becomes 6.
    int32_t m = int32_t(std::lround(w * 0.41421356237309515)) + 1;
    m &= ~1;
    e[oldest] = {w, m, clock};
    return m;
  }
};
// Every lookup writes to the cache, hits included, so outlines must not be built on two threads at
// once.
MitreCache mitre_cache;

struct L2 {
  int64_t x, y;
};

L2 left2(int code, int64_t w, int64_t m) {
  // Left of a direction (dx, dy) is (-dy, dx).
  int dx = kDx[code], dy = kDy[code];
  // Doubled offsets avoid fractions. For w = 10 and m = 4 a diagonal gets 14 on each axis, really
  // 7, which is a distance of about 9.9.
  if (code & 1) return {-int64_t(dy) * (m + w), int64_t(dx) * (m + w)};
  return {-int64_t(dy) * 2 * w, int64_t(dx) * 2 * w};
}

int64_t cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

// Twice the offset of the mitred corner between sides a and b on one side.
L2 mitre2(int a, int b, int64_t w, int64_t m, int sign) {
  L2 na = left2(a, w, m), nb = left2(b, w, m);
  na = {na.x * sign, na.y * sign};
  nb = {nb.x * sign, nb.y * sign};
  int64_t c = cross(kDx[a], kDy[a], kDx[b], kDy[b]);
  if (c == 0) return na;
  // Moves along side a from its offset line to where it crosses that of side b. For codes 0 then 1
  // with w = 10, m = 4: na = (0, 20), nb = (-14, 14), s = -8, giving (-8, 20), or (-4, 10) once
  // halved.
  int64_t s = cross(nb.x - na.x, nb.y - na.y, kDx[b], kDy[b]) / c;
  return {na.x + s * kDx[a], na.y + s * kDy[a]};
}

std::vector<Pt> octo_outline(const std::vector<Pt>& pts, const std::vector<int>& codes, int64_t w, bool flush) {
  int64_t m = mitre_cache.mitre(int32_t(w));
  size_t n = pts.size();
  std::vector<Pt> left(n), right(n);
  for (size_t k = 0; k < n; ++k) {
    // An end point has one side only, used for both a and b, so the corner becomes a plain offset.
    // This needs at least two points.
    int a = k == 0 ? codes[1] : codes[k];
    int b = k + 1 < n ? codes[k + 1] : codes[k];
    L2 l = mitre2(a, b, w, m, 1), r = mitre2(a, b, w, m, -1);
    int64_t ex = 0, ey = 0;
    if (!flush && (k == 0 || k + 1 == n)) {
      int d = k == 0 ? a : b;
      int64_t e = (d & 1) ? (m + w) : 2 * w;
      int sgn = k == 0 ? -1 : 1;
      ex = sgn * kDx[d] * e;
      ey = sgn * kDy[d] * e;
    }
    left[k] = {int32_t(pts[k].x + (l.x + ex) / 2), int32_t(pts[k].y + (l.y + ey) / 2)};
    right[k] = {int32_t(pts[k].x + (r.x + ex) / 2), int32_t(pts[k].y + (r.y + ey) / 2)};
  }
  // Left side forwards, right side backwards, then the first point again: 2n + 1 points.
  std::vector<Pt> out(left);
  for (size_t k = n; k-- > 0;) out.push_back(right[k]);
  out.push_back(out.front());
  return out;
}

std::vector<Pt> any_angle_outline(const std::vector<Pt>& pts, double w, bool flush) {
  size_t n = pts.size();
  struct Side {
    double ux, uy, nx, ny, d;
  };
  std::vector<Side> sides;
  for (size_t i = 1; i < n; ++i) {
    double dx = double(pts[i].x) - pts[i - 1].x, dy = double(pts[i].y) - pts[i - 1].y;
    int code = segment_direction(pts[i - 1], pts[i]);
    Side s{};
    double len = std::sqrt(dx * dx + dy * dy);
    s.ux = dx / len;
    s.uy = dy / len;
    s.d = w;
    if (code >= 0 && code < 8 && (code & 1)) {
      s.ux = kDx[code] * kHalfRoot2;
      s.uy = kDy[code] * kHalfRoot2;
      // Rounds the diagonal offset so that it is a multiple of one half on each axis: for w = 10,
      // 14.14 becomes 14, giving 7 on x and y as in octo_outline.
      s.d = std::round(w * std::sqrt(2.0)) * kHalfRoot2;
    } else if (code >= 0 && code < 8) {
      s.ux = kDx[code];
      s.uy = kDy[code];
    }
    s.nx = -s.uy;
    s.ny = s.ux;
    sides.push_back(s);
  }
  auto side_point = [&](size_t k, double sign) {
    double px = pts[k].x, py = pts[k].y;
    const Side& a = sides[k == 0 ? 0 : k - 1];
    const Side& b = sides[k + 1 < n ? k : k - 1];
    double ax = px + sign * a.nx * a.d, ay = py + sign * a.ny * a.d;
    double bx = px + sign * b.nx * b.d, by = py + sign * b.ny * b.d;
    double x = ax, y = ay;
    if (k == 0) {
      x = bx;
      y = by;
      if (!flush) {
        x -= b.ux * b.d;
        y -= b.uy * b.d;
      }
    } else if (k + 1 == n) {
      if (!flush) {
        x += a.ux * a.d;
        y += a.uy * a.d;
      }
    } else {
      double c = a.ux * b.uy - a.uy * b.ux;
      // Where the sides are practically parallel there is no usable crossing, and the point stays
      // on the first side's offset.
      if (std::fabs(c) > 1e-12) {
        double t = ((bx - ax) * b.uy - (by - ay) * b.ux) / c;
        x = ax + t * a.ux;
        y = ay + t * a.uy;
      }
    }
    return Pt{int32_t(std::floor(x + 0.5)), int32_t(std::floor(y + 0.5))};
  };
  std::vector<Pt> out;
  for (size_t k = 0; k < n; ++k) out.push_back(side_point(k, 1));
  for (size_t k = n; k-- > 0;) out.push_back(side_point(k, -1));
  out.push_back(out.front());
  return out;
}

}  // namespace

std::vector<Pt> wire_outline(const Component& c, Pt off, int o) {
  std::vector<Pt> pts;
  std::vector<int> codes;
  record_to_points(c, pts, &codes, nullptr);
  if (pts.size() < 2) {
    // A wire of one point: the square of its half width.
    Pt p = pts.empty() ? Pt{c.x, c.y} : pts[0];
    int32_t w = c.half_width;
    pts = {{p.x - w, p.y - w}, {p.x + w, p.y - w}, {p.x + w, p.y + w}, {p.x - w, p.y + w}, {p.x - w, p.y - w}};
  } else {
    bool any = false;
    for (size_t i = 1; i < codes.size(); ++i) any = any || codes[i] >= 8;
    bool flush = c.kind == 1;
    // A single segment at another angle sends the whole wire through the floating-point version.
    pts = any ? any_angle_outline(pts, c.half_width, flush) : octo_outline(pts, codes, c.half_width, flush);
  }
  for (Pt& p : pts) {
    // Turning the finished outline, after rounding, gives a placed wire the same shape in every
    // orientation.
    Pt q = orient_point(p, o);
    p = {q.x + off.x, q.y + off.y};
  }
  return pts;
}

void wire_box(Component& c) {
  std::vector<Pt> pts;
  std::vector<int> codes;
  record_to_points(c, pts, &codes, nullptr);
  bool plain = c.kind == 0;
  for (size_t i = 1; i < codes.size(); ++i) plain = plain && codes[i] < 8 && !(codes[i] & 1);
  if (plain && !pts.empty()) {
    vertex_box(c, pts);
    return;
  }
  std::vector<Pt> o = wire_outline(c);
  int32_t hw = c.half_width;
  // The outline already includes the width, so vertex_box must see a line of zero width; both
  // fields are put back afterwards.
  c.half_width = 0;
  uint8_t t = c.type;
  c.type = cf::kLine;
  vertex_box(c, o);
  c.type = t;
  c.half_width = hw;
}

bool points_near_line(const std::vector<Pt>& pts, int32_t snap_step) {
  if (pts.size() < 3) return true;
  double t = snap_step / 2.0 + 2;
  const Pt& a = pts.front();
  const Pt& b = pts.back();
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  for (size_t i = 1; i + 1 < pts.size(); ++i) {
    double px = double(pts[i].x) - a.x, py = double(pts[i].y) - a.y;
    double ox, oy;
    if (dx == 0 && dy == 0) {
      ox = px;
      oy = py;
    } else {
      // The foot of the perpendicular is not limited to the stretch between the ends, so a point
      // on the line beyond either end also counts as near. The tolerance applies to x and y
      // separately: a snap step of 10 allows 7 on each.
      double s = (px * dx + py * dy) / (dx * dx + dy * dy);
      ox = px - s * dx;
      oy = py - s * dy;
    }
    if (std::fabs(ox) > t || std::fabs(oy) > t) return false;
  }
  return true;
}

bool offset_along(Pt& r, int32_t d, int32_t dx, int32_t dy, int code) {
  if (code >= 0 && code < 8) {
    if (code & 1) {
      int32_t k = int32_t(std::lround(d * kHalfRoot2));
      r = {kDx[code] * k, kDy[code] * k};
      int64_t len = std::max(std::llabs(dx), std::llabs(dy));
      // With a code the direction is known even without a segment, so a zero step still yields the
      // offset and true.
      return dx == 0 && dy == 0 ? true : len * std::sqrt(2.0) >= d;
    }
    r = {kDx[code] * d, kDy[code] * d};
    return dx == 0 && dy == 0 ? true : std::max(std::llabs(dx), std::llabs(dy)) >= d;
  }
  double len = std::sqrt(double(dx) * dx + double(dy) * dy);
  if (len == 0) {
    r = {0, 0};
    return false;
  }
  // Halves round away from zero, so opposite directions give mirrored offsets.
  auto away = [](double v) { return int32_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
  double ex = dx * d / len, ey = dy * d / len;
  r = {away(ex), away(ey)};
  if (len >= d) return true;
  double rx = r.x - ex, ry = r.y - ey;
  // A segment slightly too short still passes if the rounded offset fits inside it. For d = 10 and
  // step (9, 4), length 9.85, the offset (9.14, 4.06) rounds to (9, 4), which fits.
  return std::sqrt(rx * rx + ry * ry) <= 5 && std::llabs(r.x) <= std::llabs(dx) && std::llabs(r.y) <= std::llabs(dy);
}

void orient_vertices(Component& c, int o) {
  if (!is_vertex_kind(c.type & 0x7f) || o == 0) return;
  Pt p = orient_point({c.x, c.y}, o);
  c.x = p.x;
  c.y = p.y;
  std::vector<cf::VertexEntry> out;
  size_t centre = c.vertices.size() - std::min<size_t>(c.vertices.size(), size_t(c.outline_entries()));
  for (size_t i = 0; i < c.vertices.size(); ++i) {
    cf::VertexEntry v = c.vertices[i];
    if (v.code < 8) {
      v.code = uint8_t(orient_direction(v.code, o));
      out.push_back(v);
      continue;
    }
    if (v.code == cf::kCodeAnyDxPos || v.code == cf::kCodeAnyDxNeg) {
      // An any-angle step: both entries are rebuilt from the turned step.
      int64_t dx = v.code == cf::kCodeAnyDxNeg ? -int64_t(v.length) : int64_t(v.length), dy = 0;
      if (i + 1 < c.vertices.size() &&
          (c.vertices[i + 1].code == cf::kCodeAnyDyPos || c.vertices[i + 1].code == cf::kCodeAnyDyNeg)) {
        ++i;
        dy = c.vertices[i].code == cf::kCodeAnyDyNeg ? -int64_t(c.vertices[i].length) : int64_t(c.vertices[i].length);
      }
      // A quarter turn swaps the extents, so turning the codes alone would not do: step (30, 10)
      // under orientation 1 becomes x 10, y -30. Both entries are written even when one is zero.
      Pt q = orient_point({int32_t(dx), int32_t(dy)}, o);
      out.push_back({uint32_t(std::llabs(q.x)), uint8_t(q.x >= 0 ? cf::kCodeAnyDxPos : cf::kCodeAnyDxNeg), v.flags});
      out.push_back({uint32_t(std::llabs(q.y)), uint8_t(q.y >= 0 ? cf::kCodeAnyDyPos : cf::kCodeAnyDyNeg), 0});
      continue;
    }
    out.push_back(v);
  }
  (void)centre;
  c.vertices = std::move(out);
  int32_t b[4];
  orient_box(c.box, b, o);
  std::copy(b, b + 4, c.box);
}

bool segment_meets_box(Pt p, Pt q, const int32_t b[4]) {
  // Liang-Barsky clipping of the segment against the box.
  double t0 = 0, t1 = 1, dx = double(q.x) - p.x, dy = double(q.y) - p.y;
  auto clip = [&](double pp, double qq) {
    // Parallel to this edge: the segment is either wholly on the inner side, the edge included, or
    // misses. A zero-length segment takes this path four times and becomes a point-in-box test.
    if (pp == 0) return qq >= 0;
    double r = qq / pp;
    // Negative pp enters the box and raises t0, positive pp leaves it and lowers t1. From (-10, 5)
    // to (10, 5) against (0, 0, 5, 10), t0 becomes 0.5 and t1 0.75, so they meet.
    if (pp < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  return clip(-dx, p.x - double(b[0])) && clip(dx, double(b[2]) - p.x) && clip(-dy, p.y - double(b[1])) &&
         clip(dy, double(b[3]) - p.y);
}

}  // namespace editor::db
