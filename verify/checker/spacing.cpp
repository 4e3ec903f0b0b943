#include "verify/checker/spacing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/rulefile.h"
#include "verify/checker/arrays.h"
#include "verify/checker/edgedist.h"
#include "verify/checker/errlines.h"
#include "verify/checker/shapes.h"
#include "verify/checker/vtree.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/rules/shapes.h"
#include "verify/runtime/runtime.h"

namespace checker {

using engine::POLYGON_LIST;
using engine::VERTEX_TYPE;

namespace {

// cos(91 degrees): an edge of the vertex is measured only against an edge that
// it faces, at more than 91 degrees of direction.
const double kFacing = std::cos(91.0 * M_PI / 180.0);
constexpr double kWidthCap = 1.0;

Point at(const VERTEX_TYPE& v) { return {v.x, v.y}; }

// One polygon with its vertices in main memory, by vertex number.
struct PolygonVertices {
  POLYGON_LIST record{};
  int32_t index = 0;    // 0-based in the layer's polygon array
  std::vector<VERTEX_TYPE> vertices;
  const VERTEX_TYPE& operator[](int32_t number) const { return vertices[size_t(number - record.first_vertex)]; }
  bool has(int32_t number) const {
    return number >= record.first_vertex && number < record.first_vertex + record.vertex_count;
  }
  // Where a merge left the ring running back along one of its own edges (a
  // slit of no width, as where a hole joins the outline along a line a seam
  // crossed): for each edge, by its first vertex's place, the first vertices
  // of the edges that run back along it.  Empty when the ring has none.
  std::vector<std::vector<int32_t>> partings;
  // Where a merge left the outline and a hole, or two holes, touching at a
  // point (a corner of one part of the figure on a side of another part),
  // or a unit or two apart there as the merge of a figure cut by a seam
  // rounds it: for each vertex, by its place, the vertex of the other chain
  // there, else -1.  Empty when the polygon has none.
  std::vector<int32_t> touches;
};

constexpr double kOnEdgeLine = 0.49;  // a vertex this close to an edge's line lies on it

// A point in the frame of edge a0-a1: along it from a0, across it.
struct Along {
  double t, n, length;
};

Along along_edge(const VERTEX_TYPE& a0, const VERTEX_TYPE& a1, const VERTEX_TYPE& p) {
  const double dx = double(a1.x) - a0.x, dy = double(a1.y) - a0.y, l = std::sqrt(dx * dx + dy * dy);
  const double vx = double(p.x) - a0.x, vy = double(p.y) - a0.y;
  return {(dx * vx + dy * vy) / l, (dx * vy - dy * vx) / l, l};
}

// The direction of a level or an upright edge, as find_partings works it out
// for any edge: its angle in [0, pi) and that angle's cosine and sine.
struct EdgeDirection {
  double angle, ux, uy;
};
EdgeDirection direction_of(double dx, double dy) {
  double angle = std::atan2(dy, dx);
  if (angle < 0) angle += M_PI;
  if (angle >= M_PI) angle -= M_PI;
  return {angle, std::cos(angle), std::sin(angle)};
}
const EdgeDirection kLevel = direction_of(1.0, 0.0);
const EdgeDirection kUpright = direction_of(0.0, 1.0);

// Finds the edges of the polygon that the ring runs back along: two edges of
// opposite directions on one line whose extents overlap.  Each edge gets the
// other as running back along it.
void find_partings(PolygonVertices& p) {
  p.partings.clear();
  const size_t n = p.vertices.size();
  // An edge on its line; a level or an upright edge also keeps its extent
  // along that line (kind 1 level, 2 upright, 0 any other).
  struct Line {
    double angle, offset;
    int32_t index;
    int32_t kind, low, high;
  };
  std::vector<Line> lines;
  lines.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const VERTEX_TYPE& a0 = p.vertices[i];
    const VERTEX_TYPE& a1 = p[a0.next];
    if (a0.x == a1.x && a0.y == a1.y) continue;
    // Both edges of one direction share their angle, whichever way they
    // run: the angle and its cosine and sine are those of the first edge
    // of that direction.
    const int32_t x0 = a0.x, y0 = a0.y, x1 = a1.x, y1 = a1.y;  // the records are packed
    Line l{};
    l.index = int32_t(i);
    EdgeDirection d;
    if (y0 == y1) {
      d = kLevel;
      l.kind = 1;
      l.low = std::min(x0, x1);
      l.high = std::max(x0, x1);
    } else if (x0 == x1) {
      d = kUpright;
      l.kind = 2;
      l.low = std::min(y0, y1);
      l.high = std::max(y0, y1);
    } else {
      d = direction_of(double(a1.x) - a0.x, double(a1.y) - a0.y);
    }
    l.angle = d.angle;
    l.offset = d.ux * a0.y - d.uy * a0.x;
    lines.push_back(l);
  }
  auto radius_of = [&](const Line& l) {
    const VERTEX_TYPE& a0 = p.vertices[size_t(l.index)];
    return std::hypot(double(a0.x), double(a0.y));
  };
  // Near directions, then near offsets from the origin (which differ by as
  // much as the directions turn at the edges' distance from it): the lines
  // in runs of near directions, each run by offset.
  constexpr double kAngle = 1e-3, kOffset = 1.0;
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.angle < b.angle; });
  for (size_t run = 0, end = 0; run < lines.size(); run = end) {
    for (end = run + 1; end < lines.size() && lines[end].angle - lines[end - 1].angle <= kAngle; ++end) {
    }
    if (end - run < 2) continue;
    // A run of one direction turns by nothing, whatever its distance.
    const double turn = lines[end - 1].angle - lines[run].angle;
    double radius = 0;
    if (turn != 0)
      for (size_t k = run; k < end; ++k) radius = std::max(radius, radius_of(lines[k]));
    const double window = kOffset + turn * radius;
    std::sort(lines.begin() + long(run), lines.begin() + long(end),
              [](const Line& a, const Line& b) { return a.offset < b.offset; });
    for (size_t i = run; i < end; ++i) {
      for (size_t j = i + 1; j < end && lines[j].offset - lines[i].offset <= window; ++j) {
        // Two level or two upright edges whose extents along their line
        // do not overlap cannot run back along each other.
        if (lines[i].kind != 0 && lines[i].kind == lines[j].kind &&
            std::min(lines[i].high, lines[j].high) <= std::max(lines[i].low, lines[j].low))
          continue;
        int32_t a = lines[i].index, b = lines[j].index;
        // In the frame of the longer edge, the other's ends, or where they
        // lie beyond it the longer edge's ends in the other's frame, lie on
        // the line: a short edge's direction is rounded the more.
        auto length2 = [&](int32_t k) {
          const VERTEX_TYPE& k0 = p.vertices[size_t(k)];
          const VERTEX_TYPE& k1 = p[k0.next];
          return (double(k1.x) - k0.x) * (double(k1.x) - k0.x) + (double(k1.y) - k0.y) * (double(k1.y) - k0.y);
        };
        if (length2(b) > length2(a)) std::swap(a, b);
        const VERTEX_TYPE& a0 = p.vertices[size_t(a)];
        const VERTEX_TYPE& a1 = p[a0.next];
        const VERTEX_TYPE& b0 = p.vertices[size_t(b)];
        const VERTEX_TYPE& b1 = p[b0.next];
        const Along s = along_edge(a0, a1, b0), e = along_edge(a0, a1, b1);
        if (s.t <= e.t) continue;  // the same direction
        if (std::min(s.t, s.length) - std::max(e.t, 0.0) <= kOnEdgeLine) continue;  // no overlap
        auto on_line = [&](const Along& f, const VERTEX_TYPE& end_of_a) {
          if (f.t >= 0 && f.t <= f.length) return std::fabs(f.n) <= kOnEdgeLine;
          return std::fabs(along_edge(b0, b1, end_of_a).n) <= kOnEdgeLine;
        };
        // b runs back: its start lies toward a's end, its end toward a's start.
        if (!on_line(s, a1) || !on_line(e, a0)) continue;
        if (p.partings.empty()) p.partings.resize(n);
        p.partings[size_t(a)].push_back(int32_t(b0.vertex_number));
        p.partings[size_t(b)].push_back(int32_t(a0.vertex_number));
      }
    }
  }
}

// Finds the vertices of the polygon that lie within kTouchReach of a vertex
// of another of its chains.
constexpr int32_t kTouchReach = 2;
void find_touches(PolygonVertices& p) {
  p.touches.clear();
  if (p.record.chain_count < 2) return;
  const size_t n = p.vertices.size();
  // The chain of each vertex, by walking the rings.
  std::vector<int32_t> chain(n, -1);
  int32_t chains = 0;
  for (size_t i = 0; i < n; ++i) {
    if (chain[i] >= 0) continue;
    size_t k = i;
    for (size_t steps = 0; steps <= n && chain[k] < 0; ++steps) {
      chain[k] = chains;
      const int32_t next = p.vertices[k].next;
      if (!p.has(next)) break;
      k = size_t(next - p.record.first_vertex);
    }
    ++chains;
  }
  if (chains < 2) return;
  // The vertices by x, then y; each looks for a vertex of another chain in
  // the square around it.
  std::vector<std::pair<std::pair<int64_t, int64_t>, int32_t>> by_place(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = p.vertices[i].x, y = p.vertices[i].y;  // the records are packed
    by_place[i] = {{x, y}, int32_t(i)};
  }
  std::sort(by_place.begin(), by_place.end());
  for (size_t i = 0; i < n; ++i) {
    const VERTEX_TYPE& a = p.vertices[i];
    // The nearest such vertex, the first by place of those as near.
    int32_t found = -1;
    int64_t nearest = 0;
    for (int64_t x = int64_t(a.x) - kTouchReach; x <= int64_t(a.x) + kTouchReach; ++x) {
      auto at = std::lower_bound(by_place.begin(), by_place.end(),
                                 std::make_pair(std::make_pair(x, int64_t(a.y) - kTouchReach), int32_t(-1)));
      for (; at != by_place.end() && at->first.first == x && at->first.second <= int64_t(a.y) + kTouchReach; ++at) {
        if (chain[size_t(at->second)] == chain[i]) continue;
        const int64_t dx = x - a.x, dy = at->first.second - a.y, d = dx * dx + dy * dy;
        if (found < 0 || d < nearest) {
          found = p.vertices[size_t(at->second)].vertex_number;
          nearest = d;
        }
      }
    }
    if (found < 0) continue;
    if (p.touches.empty()) p.touches.assign(n, -1);
    p.touches[i] = found;
  }
}

// The polygon's record (from the layer's records read before) and its
// vertices, into the buffer the polygon held before.
void read_polygon(const CheckLayer& layer, const std::vector<POLYGON_LIST>& records, int32_t index,
                  PolygonVertices& out) {
  out.index = index;
  out.record = records[size_t(index)];
  const int32_t first = out.record.first_vertex, count = out.record.vertex_count;
  out.vertices.resize(size_t(count > 0 ? count : 0));
  if (count > 0) {
    if (runtime::item_size(layer.vert, "check_wi--3") == int(sizeof(VERTEX_TYPE)) && first >= 0 &&
        int64_t(first) + count <= runtime::number_of_items(layer.vert, "check_wi--3")) {
      runtime::get_items(layer.vert, first, count, out.vertices.data(), count, "check_wi--3");
    } else {
      for (int32_t i = 0; i < count; ++i)
        runtime::get_item(layer.vert, first + i, &out.vertices[size_t(i)], "check_wi--3");
    }
  }
  out.partings.clear();
  out.touches.clear();
}

ERROR_SIDE_HEADER side_header(const POLYGON_LIST& p) { return {p.header, p.from_device}; }

void log_pair(int order, const POLYGON_LIST& pa, Point a0, Point a1, const POLYGON_LIST& pb, Point b0, Point b1) {
  int32_t s1[4] = {a0.x, a0.y, a1.x, a1.y};
  int32_t s2[4] = {b0.x, b0.y, b1.x, b1.y};
  logerr(checker_state.operation, order, side_header(pa), s1, side_header(pb), s2);
}

// Whether edge a faces edge b: their directions are more than 91 degrees
// apart.  Edges at a right angle or less never do, and need no lengths.
[[gnu::always_inline]] inline bool facing(Point a0, Point a1, Point b0, Point b1) {
  double ax = double(a1.x) - a0.x, ay = double(a1.y) - a0.y;
  double bx = double(b1.x) - b0.x, by = double(b1.y) - b0.y;
  const double dot = ax * bx + ay * by;
  if (!(dot < 0)) return false;
  // Two level or upright edges that run against each other point opposite
  // ways: 180 degrees apart.
  if ((ax == 0 || ay == 0) && (bx == 0 || by == 0)) return true;
  double n = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
  return n > 0 && dot / n < kFacing;
}

bool perpendicular(Point a0, Point a1, Point b0, Point b1) {
  // Differences of 33 bits: their products need more than 64.
  return (__int128(a1.x) - a0.x) * (__int128(b1.x) - b0.x) + (__int128(a1.y) - a0.y) * (__int128(b1.y) - b0.y) == 0;
}

// An edge with the vertices before and after it along its polygon.
struct Edge {
  Point a0, a1, before, after;
};

template <class Vertex, class Vertices>
Edge edge_of(const Vertex& v0, const Vertex& v1, const Vertices& at_number) {
  return {at(v0), at(v1), at(at_number(v0.last)), at(at_number(v1.next))};
}

// The part of f within d of e and the part of e within d of f; false when
// either is missing (each measured with its own side and options).
bool error_parts(const Edge& e, int e_side, const EdgeOptions& e_options, const Edge& f, int f_side,
                 const EdgeOptions& f_options, double d, Point part_f[2], Point part_e[2]) {
  return edge_error_part(e.a0, e.a1, f.a0, f.a1, d, e_side, e.before, e.after, e_options, &part_f[0], &part_f[1]) &&
         edge_error_part(f.a0, f.a1, e.a0, e.a1, d, f_side, f.before, f.after, f_options, &part_e[0], &part_e[1]);
}

// The parts of an edge that bound the figure: where the ring runs back
// along the edge, the edge is parted at the vertices where the return begins
// and ends, the part run over both ways bounds nothing, and a part that
// begins or ends at such a vertex has there the vertex's other edge for its
// neighbour, as the outline would without the return.
void edge_pieces(const PolygonVertices& p, const VERTEX_TYPE& v0, std::vector<Edge>& out) {
  const VERTEX_TYPE& v1 = p[v0.next];
  const Edge whole = edge_of(v0, v1, [&](int32_t n) -> const VERTEX_TYPE& { return p[n]; });
  out.assign(1, whole);
  if (p.partings.empty()) return;
  const std::vector<int32_t>& back = p.partings[size_t(v0.vertex_number - p.record.first_vertex)];
  if (back.empty()) return;
  struct Stop {
    double t;
    const VERTEX_TYPE* at;
  };
  std::vector<Stop> stops;
  std::vector<std::pair<double, double>> covered;
  const double length = along_edge(v0, v1, v1).t;
  for (int32_t b : back) {
    const VERTEX_TYPE& b0 = p[b];
    const VERTEX_TYPE& b1 = p[b0.next];
    const double t0 = along_edge(v0, v1, b0).t, t1 = along_edge(v0, v1, b1).t;
    covered.push_back({std::min(t0, t1), std::max(t0, t1)});
    for (const VERTEX_TYPE* w : {&b0, &b1}) {
      const double t = w == &b0 ? t0 : t1;
      if (t > kOnEdgeLine && t < length - kOnEdgeLine) stops.push_back({t, w});
    }
  }
  std::sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.t < b.t; });
  // A stop's neighbour: its edge that leaves the line.
  auto neighbour = [&](const VERTEX_TYPE& w) {
    const VERTEX_TYPE& prev = p[w.last];
    return at(std::fabs(along_edge(v0, v1, prev).n) > kOnEdgeLine ? prev : p[w.next]);
  };
  out.clear();
  double t = 0;
  Point from = whole.a0, before = whole.before;
  for (size_t k = 0; k <= stops.size(); ++k) {
    const bool last = k == stops.size();
    const double to_t = last ? length : stops[k].t;
    const Point to = last ? whole.a1 : at(*stops[k].at);
    if (to_t - t > kOnEdgeLine && !(to == from)) {
      const double mid = (t + to_t) / 2;
      bool run_back = false;
      for (auto [lo, hi] : covered) run_back |= lo < mid && mid < hi;
      if (!run_back) out.push_back({from, to, before, last ? whole.after : neighbour(*stops[k].at)});
    }
    if (!last) {
      t = to_t;
      from = to;
      before = neighbour(*stops[k].at);
    }
  }
}

// An edge with its neighbours; in notch mode, where an end touches another
// chain of the polygon, the neighbour there is that chain's edge on from the
// touch: the outline goes on into the other chain as the merge of one panel
// leaves it, one ring through the point, so that a notch beside the touch
// is bounded there as in one panel, whether the merge of pieces cut by
// seams parted the ring at the point or a unit or two apart.
Edge touching_edge(const PolygonVertices& p, const VERTEX_TYPE& v0, const VERTEX_TYPE& v1) {
  Edge e = edge_of(v0, v1, [&](int32_t n) -> const VERTEX_TYPE& { return p[n]; });
  if (p.touches.empty()) return e;
  const int32_t at0 = p.touches[size_t(v0.vertex_number - p.record.first_vertex)];
  const int32_t at1 = p.touches[size_t(v1.vertex_number - p.record.first_vertex)];
  if (at0 >= 0) e.before = at(p[p[at0].last]);
  if (at1 >= 0) e.after = at(p[p[at1].next]);
  return e;
}

// The error line of a part of an edge, on the carrier of the edge itself:
// the parts of one edge, whose rounded ends put them a unit off its line,
// merge however the panels part it, and the parts of two edges stay apart.
ERROR_LINE line_of(const Point part[2], const Edge& edge) {
  ERROR_LINE line = make_error_line(part[0].x, part[0].y, part[1].x, part[1].y);
  const ERROR_LINE carrier = make_error_line(edge.a0.x, edge.a0.y, edge.a1.x, edge.a1.y);
  if ((line.x1 == line.x2 && line.y1 == line.y2) || (carrier.dx == 0 && carrier.dy == 0)) return line;
  // Its ends in the order of the carrier.
  if ((int64_t(line.x2) - line.x1) * carrier.dx + (int64_t(line.y2) - line.y1) * carrier.dy < 0) {
    std::swap(line.x1, line.x2);
    std::swap(line.y1, line.y2);
  }
  line.dx = carrier.dx;
  line.dy = carrier.dy;
  line.displacement = carrier.displacement;
  return line;
}

struct WidthCheck {
  CheckLayer& layer;
  int32_t limit;
  int mode;
  int det;
  int32_t error_lines;
  int32_t minimum_length;
  StoredLines stored{};

  [[noreturn]] void wrong_polygon(const PolygonVertices& e, const VERTEX_TYPE& e1, const VERTEX_TYPE& e2,
                                  const PolygonVertices& p, const VERTEX_TYPE& v) {
    runtime::print_log("ipl=%d, ipp=%d\n", int(e.index + 1), int(p.index + 1));
    runtime::print_log("vl[%d]=%s.ipoly=%d\n", int(e1.vertex_number), engine::format_point(e1.x, e1.y),
                       int(e1.polygon_index));
    runtime::print_log("vl[%d]=%s.ipoly=%d\n", int(e2.vertex_number), engine::format_point(e2.x, e2.y),
                       int(e2.polygon_index));
    runtime::print_log("vp[%d]=%s.ipoly=%d\n", int(v.vertex_number), engine::format_point(v.x, v.y),
                       int(v.polygon_index));
    runtime::abort_run("Internal error check_wi--1");
  }

  // Edge edge_e of polygon e against edge f of polygon p: 1 when a counted
  // error was stored.
  int measure(const PolygonVertices& e, const Edge& edge_e, const PolygonVertices& p, const Edge& f) {
    EdgeOptions options;
    options.cap = kWidthCap;
    Point part_f[2], part_e[2];
    if (!error_parts(edge_e, mode, options, f, mode, options, limit, part_f, part_e)) return 0;
    int counted = 0;
    if (!clip(line_of(part_f, f), line_of(part_e, edge_e), error_lines, minimum_length, &counted, &stored)) return 0;
    if (det) log_pair(0, e.record, part_e[0], part_e[1], p.record, part_f[0], part_f[1]);
    return counted;
  }

  // Edge e1 -> next of polygon e against vertex `number` of polygon p.
  void vertex_edge(const PolygonVertices& e, int32_t e1_number, const PolygonVertices& p, int32_t number) {
    const bool same = &e == &p;
    const VERTEX_TYPE& e1 = e[e1_number];
    const VERTEX_TYPE& e2 = e[e1.next];
    if (same && (number == e1.vertex_number || number == e2.vertex_number)) return;
    const VERTEX_TYPE& v = p[number];
    if (e1.polygon_index != e.index + 1 || e2.polygon_index != e.index + 1 || v.polygon_index != p.index + 1)
      wrong_polygon(e, e1, e2, p, v);
    const VERTEX_TYPE& prev = p[v.last];
    const VERTEX_TYPE& next = p[v.next];
    Point E1 = at(e1), E2 = at(e2), V = at(v);
    bool adjacent_in = same && mode == kWidthMode &&
                       (prev.vertex_number == e1.vertex_number || prev.vertex_number == e2.vertex_number);
    bool adjacent_out = same && mode == kWidthMode &&
                        (next.vertex_number == e1.vertex_number || next.vertex_number == e2.vertex_number);
    bool use_in = !adjacent_in && facing(at(prev), V, E1, E2);
    bool use_out = !adjacent_out && facing(V, at(next), E1, E2);
    if (!use_in && !use_out) return;
    ++checker_state.statistics.detailed_tests;
    if (!point_close_to_line(V, E1, E2, limit, mode, nullptr, false)) return;
    int counted_any = 0;
    if (mode == kNotchMode && (!e.partings.empty() || !p.partings.empty())) {
      // Edges that the ring runs back along are measured by their parts.
      std::vector<Edge> e_pieces, f_pieces;
      edge_pieces(e, e1, e_pieces);
      for (int edge = 0; edge < 2; ++edge) {
        if (edge == 0 ? !use_in : !use_out) continue;
        edge_pieces(p, edge == 0 ? prev : v, f_pieces);
        for (const Edge& f : f_pieces)
          for (const Edge& edge_e : e_pieces) counted_any |= measure(e, edge_e, p, f);
      }
    } else {
      const Edge edge_e = touching_edge(e, e1, e2);
      for (int edge = 0; edge < 2; ++edge) {
        if (edge == 0 ? !use_in : !use_out) continue;
        counted_any |= measure(e, edge_e, p, edge == 0 ? touching_edge(p, prev, v) : touching_edge(p, v, next));
      }
    }
    if (counted_any) add_errors(1);
  }

  // Every edge of polygon b against the near vertices of polygon a.
  void points_against_edges(const PolygonVertices& a, const PolygonVertices& b) {
    const POLYGON_LIST& ar = a.record;
    const POLYGON_LIST& br = b.record;
    if (ar.field_88 < 0 || ar.vertex_count <= kSmallPolygon) {
      for (int32_t i = 0; i < ar.vertex_count; ++i) {
        for (int32_t j = 0; j < br.vertex_count; ++j) {
          vertex_edge(b, br.first_vertex + j, a, ar.first_vertex + i);
          if (past_max_count()) return;
        }
      }
      return;
    }
    if (ar.vertex_count < 4) runtime::abort_run("Internal error check_wi--4");
    std::vector<TreeNode> nodes = read_range<TreeNode>(layer.poly_tree, ar.field_88, ar.field_84, "check_wi--5");
    std::vector<int32_t> found;
    NearVertexSearch near(nodes);
    // The searches of the polygon's edges are answered from one walk of the
    // tree over the box that holds all of them (an oblique edge's searches
    // the tree itself).
    {
      TreeBox area{};
      bool any = false;
      for (int32_t j = 0; j < br.vertex_count; ++j) {
        const VERTEX_TYPE& e1 = b.vertices[size_t(j)];
        const VERTEX_TYPE& e2 = b[e1.next];
        if (e1.x != e2.x && e1.y != e2.y) continue;
        const TreeBox box = NearVertexSearch::search_box(limit, at(e1), at(e2));
        area = any ? TreeBox{std::min(area.left, box.left), std::max(area.right, box.right),
                             std::max(area.top, box.top), std::min(area.bottom, box.bottom)}
                   : box;
        any = true;
      }
      if (any) near.gather(area);
    }
    for (int32_t j = 0; j < br.vertex_count; ++j) {
      const VERTEX_TYPE& e1 = b.vertices[size_t(j)];
      const VERTEX_TYPE& e2 = b[e1.next];
      found.clear();
      near.find_gathered(found, limit, at(e1), at(e2));
      for (int32_t leaf : found) {
        for (int32_t number = leaf; number >= 0; number = a[number].tree[kPolygonTreeLink]) {
          if (!a.has(number)) runtime::abort_run("Internal error check_wi--6");
          vertex_edge(b, e1.vertex_number, a, number);
          if (past_max_count()) return;
        }
      }
    }
  }

  void polygon_pair(const PolygonVertices& a, const PolygonVertices& b) {
    points_against_edges(a, b);
    if (&a != &b && !past_max_count()) points_against_edges(b, a);
  }

  // A rectangle is measured across directly: its sides are the error lines.
  void rectangle(const PolygonVertices& p) {
    const VERTEX_TYPE& v0 = p.vertices[0];
    const VERTEX_TYPE& next = p[v0.next];
    const VERTEX_TYPE& prev = p[v0.last];
    auto length = [](const VERTEX_TYPE& a, const VERTEX_TYPE& b) {
      return std::max(std::llabs(int64_t(b.x) - a.x), std::llabs(int64_t(b.y) - a.y));
    };
    auto store = [&](const VERTEX_TYPE& a0, const VERTEX_TYPE& a1, const VERTEX_TYPE& b0, const VERTEX_TYPE& b1) {
      int counted = 0;
      if (!clip(make_error_line(a0.x, a0.y, a1.x, a1.y), make_error_line(b0.x, b0.y, b1.x, b1.y), error_lines,
                minimum_length, &counted))
        return;
      if (det) log_pair(0, p.record, at(a0), at(a1), p.record, at(b0), at(b1));
      if (counted) add_errors(1);
    };
    if (length(v0, next) < limit) store(prev, v0, next, p[next.next]);
    if (length(prev, v0) < limit) store(v0, next, p[prev.last], prev);
  }
};

}  // namespace

SpacingParameters decode_spacing_parameters(const uint8_t* b) {
  auto f64 = [&](int offset) {
    double v;
    std::memcpy(&v, b + offset - formats::rulefile::act::kValue, 8);
    return v;
  };
  auto i16 = [&](int offset) {
    int16_t v;
    std::memcpy(&v, b + offset - formats::rulefile::act::kValue, 2);
    return v;
  };
  namespace act = formats::rulefile::act;
  SpacingParameters p;
  p.distance = f64(act::kValue);
  p.minimum_length = f64(act::kValue2);
  p.side1 = i16(act::kMode1);
  p.side2 = i16(act::kMode2);
  p.conn = i16(act::kConnMode);
  p.perpendicular = i16(act::kPerp);
  p.over = i16(act::kOver);
  p.cross = i16(act::kCross);
  p.tee = i16(act::kTee);
  p.end = i16(act::kEnd);
  p.det = i16(act::kDetail);
  p.cap1 = f64(act::kCap1);
  p.cap2 = f64(act::kCap2);
  p.touch_index = i16(act::kTwoStepIndex);
  p.index = i16(act::kMaxSpacingNumber);
  return p;
}

void check_width(CheckLayer& layer, int32_t limit, int mode, int det, int32_t error_lines, int32_t minimum_length,
                 int16_t operation) {
  if (!prepare_polygon_trees(layer)) return;
  const bool whole = mode == kWidthMode && operation > 0;
  const std::vector<uint8_t> deferred = whole ? defer_cut_figures(layer, operation) : std::vector<uint8_t>();
  runtime::reduce_virtual_array_buffers("starting check_width");
  const std::vector<POLYGON_LIST> records = read_all<POLYGON_LIST>(layer.poly, "check_wi--7");
  const int32_t polygons = int32_t(records.size());
  // The polygons by connection number, then by place in the layer.
  std::vector<std::pair<int32_t, int32_t>> by_connection(records.size());
  for (int32_t k = 0; k < polygons; ++k) {
    const int32_t connection = records[size_t(k)].header.connection_number;
    by_connection[size_t(k)] = {connection, k + 1};
  }
  std::sort(by_connection.begin(), by_connection.end());
  std::vector<int32_t> order(size_t(polygons) * 2);
  for (int32_t k = 0; k < polygons; ++k) {
    order[size_t(k) * 2] = by_connection[size_t(k)].first;
    order[size_t(k) * 2 + 1] = by_connection[size_t(k)].second;
  }
  by_connection = {};
  WidthCheck check{layer, limit, mode, det, error_lines, minimum_length};
  PolygonVertices p, q;
  for (int32_t k = 0; k < polygons && !past_max_count(); ++k) {
    int32_t connection = order[size_t(k) * 2];
    const int32_t index = order[size_t(k) * 2 + 1] - 1;
    if (whole && (deferred[size_t(index)] || !engine::judged_here(operation, connection))) continue;
    read_polygon(layer, records, index, p);
    if (mode == kNotchMode) {
      find_partings(p);
      find_touches(p);
    }
    const bool small = p.record.rectangle || p.record.vertex_count < 4;
    if (!(mode == kNotchMode && small)) {
      if (mode == kWidthMode && p.record.rectangle) check.rectangle(p);
      else check.polygon_pair(p, p);
    }
    if (past_max_count()) break;
    if (mode != kNotchMode) continue;
    for (int32_t j = k + 1; j < polygons && order[size_t(j) * 2] == connection; ++j) {
      read_polygon(layer, records, order[size_t(j) * 2 + 1] - 1, q);
      find_partings(q);
      find_touches(q);
      check.polygon_pair(p, q);
      if (past_max_count()) break;
    }
  }
  runtime::reduce_virtual_array_buffers("after check_width");
}

namespace {

// What the spacing check reads of a vertex, by vertex number: the searches
// visit the vertices of a layer in the tree's order, so the fewer bytes one
// takes the more of them stay near at hand.
struct PointVertex {
  int32_t x, y;
  int32_t last, next;
  int32_t link;           // the next vertex of the layer tree's leaf, or -1
  int32_t polygon_index;  // 1-based in the layer's polygon array
  int32_t connection;     // the connection number of its polygon
};

Point at(const PointVertex& v) { return {v.x, v.y}; }

// The layer's vertices (an array of VERTEX_TYPEs), read where they lie page
// after page, each with its polygon's connection number: the search tests
// it first for every vertex it finds.
std::vector<PointVertex> read_points(int32_t array, const std::vector<POLYGON_LIST>& polygons, const char* where) {
  const int32_t n = runtime::number_of_items(array, where);
  std::vector<PointVertex> out;
  out.reserve(size_t(n > 0 ? n : 0));
  if (n <= 0) return out;
  runtime::reset_next_item(array, 0, where);
  int32_t got = 0;
  while (const void* page = runtime::to_next_items(array, 0, &got, where)) {
    const VERTEX_TYPE* v = static_cast<const VERTEX_TYPE*>(page);
    for (int32_t i = 0; i < got; ++i) {
      const int32_t p = v[i].polygon_index;
      const int32_t connection =
          p >= 1 && size_t(p) <= polygons.size() ? int32_t(polygons[size_t(p - 1)].header.connection_number) : 0;
      out.push_back(
          PointVertex{v[i].x, v[i].y, v[i].last, v[i].next, v[i].tree[kLayerTreeLink], v[i].polygon_index, connection});
    }
  }
  runtime::unlock(array, 0, where);
  if (int32_t(out.size()) != n) runtime::abort_run("Internal error %s", where);
  return out;
}

struct SpaceCheck {
  std::vector<POLYGON_LIST> polygons1, polygons2;
  std::vector<PointVertex> vertices1, vertices2;
  std::vector<TreeNode> nodes1, nodes2;
  // Layer 2's records: layer 1's when one layer is checked against itself.
  const std::vector<POLYGON_LIST>* polygons2_of = &polygons2;
  const std::vector<PointVertex>* vertices2_of = &vertices2;
  const std::vector<TreeNode>* nodes2_of = &nodes2;
  bool one_layer = false;
  int32_t distance = 0;
  int32_t minimum_length = 0;
  int conn = 0;
  const SpacingParameters* parameters = nullptr;
  int32_t error_lines = 0;
  int32_t touch_group = 0;
  bool maximum = false;
  StoredLines stored;

  // The options of the edge layer's and of the point layer's edges in pass
  // 1 (edges of layer 1) or pass 2.
  void pass_options(int pass, EdgeOptions& edge_options, EdgeOptions& point_options) const {
    const bool first = pass == 1;
    edge_options = EdgeOptions();
    edge_options.cross = parameters->cross != 0;
    edge_options.tee = parameters->tee != 0;
    edge_options.over = parameters->over != 0;
    edge_options.end = parameters->end != 0;
    edge_options.inclusive = maximum;
    point_options = edge_options;
    edge_options.cap = first ? parameters->cap1 : parameters->cap2;
    point_options.cap = first ? parameters->cap2 : parameters->cap1;
  }

  // The vertices of a layer by the cells of a grid over their extent, each
  // cell's in one run: which vertices lie in a box is known from the few
  // cells it meets.
  struct PointGrid {
    TreeBox bounds{};
    int64_t columns = 0, rows = 0, cell_width = 1, cell_height = 1;
    // What the test of a cell's vertices reads of each, kept in the cell's
    // run: a run is read straight through, not vertex by vertex over the
    // whole layer.
    struct Spot {
      int32_t x, y, connection;
    };
    std::vector<int32_t> first;  // by cell, the start of its run in `spots`; one more at the end
    std::vector<Spot> spots;

    explicit PointGrid(const std::vector<PointVertex>& vertices) {
      if (vertices.empty()) return;
      bounds = {vertices[0].x, vertices[0].x, vertices[0].y, vertices[0].y};
      for (const PointVertex& v : vertices)
        bounds = {std::min(bounds.left, v.x), std::max(bounds.right, v.x), std::max(bounds.top, v.y),
                  std::min(bounds.bottom, v.y)};
      columns = rows = std::clamp<int64_t>(int64_t(std::sqrt(double(vertices.size()) / 2.0)), 1, 4096);
      cell_width = (int64_t(bounds.right) - bounds.left) / columns + 1;
      cell_height = (int64_t(bounds.top) - bounds.bottom) / rows + 1;
      first.assign(size_t(columns * rows) + 1, 0);
      for (const PointVertex& v : vertices) ++first[size_t(cell(v.x, v.y)) + 1];
      for (size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
      spots.resize(vertices.size());
      std::vector<int32_t> next(first.begin(), first.end() - 1);
      for (const PointVertex& v : vertices) spots[size_t(next[size_t(cell(v.x, v.y))]++)] = Spot{v.x, v.y, v.connection};
    }
    int64_t column(int64_t x) const { return std::clamp<int64_t>((x - bounds.left) / cell_width, 0, columns - 1); }
    int64_t row(int64_t y) const { return std::clamp<int64_t>((y - bounds.bottom) / cell_height, 0, rows - 1); }
    int64_t cell(int64_t x, int64_t y) const { return row(y) * columns + column(x); }
  };

  // Whether no vertex of the point layer can make an error part with an
  // edge of ep: a vertex measured against an edge lies within the distance
  // of it, so inside the edge's search box and `area`, which holds them all,
  // and a vertex of ep's own connection is passed over when a layer is
  // checked against itself.  Most figures of a flat layout lie apart from
  // every other: their edges need no search of the tree.
  bool nothing_near(const PointGrid& grid, const TreeBox& area, const POLYGON_LIST& ep) const {
    if (grid.columns == 0 || area.right < grid.bounds.left || area.left > grid.bounds.right ||
        area.top < grid.bounds.bottom || area.bottom > grid.bounds.top)
      return true;
    for (int64_t r = grid.row(area.bottom), top = grid.row(area.top); r <= top; ++r)
      for (int64_t c = grid.column(area.left), right = grid.column(area.right); c <= right; ++c) {
        const size_t at = size_t(r * grid.columns + c);
        for (int32_t k = grid.first[at]; k < grid.first[at + 1]; ++k) {
          const PointGrid::Spot& v = grid.spots[size_t(k)];
          if (v.x >= area.left && v.x <= area.right && v.y >= area.bottom && v.y <= area.top &&
              !(one_layer && v.connection == ep.header.connection_number))
            return false;
        }
      }
    return true;
  }

  // Pass 1 (edges of layer 1, vertices of layer 2) or pass 2.
  void run_pass(int pass) {
    const bool first = pass == 1;
    const auto& edge_polygons = first ? polygons1 : *polygons2_of;
    const auto& edge_vertices = first ? vertices1 : *vertices2_of;
    const auto& point_polygons = first ? *polygons2_of : polygons1;
    const auto& point_vertices = first ? *vertices2_of : vertices1;
    const auto& nodes = first ? *nodes2_of : nodes1;
    const int edge_side = first ? parameters->side1 : parameters->side2;
    const int point_side = first ? parameters->side2 : parameters->side1;
    EdgeOptions edge_options, point_options;
    pass_options(pass, edge_options, point_options);
    const int log_order = one_layer ? 0 : pass;
    std::vector<int32_t> found;
    NearVertexSearch near(nodes);
    const PointGrid grid(point_vertices);
    std::vector<TreeBox> boxes;
    auto vertex_at = [&](int32_t n) -> const PointVertex& { return edge_vertices[size_t(n)]; };
    for (const POLYGON_LIST& ep : edge_polygons) {
      bool polygon_done = false;
      // The polygon's edges are searched for in one walk of the tree (an
      // oblique edge's searches the tree itself).  Each level or upright
      // edge's search box, by its place in the polygon.
      boxes.assign(size_t(ep.vertex_count > 0 ? ep.vertex_count : 0), TreeBox{});
      {
        TreeBox area{};
        bool any = false, all_level = true;
        for (int32_t j = 0; j < ep.vertex_count; ++j) {
          const PointVertex& e1 = edge_vertices[size_t(ep.first_vertex + j)];
          const Point a0 = at(e1), a1 = at(vertex_at(e1.next));
          if (a0.x != a1.x && a0.y != a1.y) {
            all_level = false;
            continue;
          }
          const TreeBox b = boxes[j] = NearVertexSearch::search_box(distance, a0, a1);
          if (!any) area = b;
          area = {std::min(area.left, b.left), std::max(area.right, b.right), std::max(area.top, b.top),
                  std::min(area.bottom, b.bottom)};
          any = true;
        }
        if (any && all_level && nothing_near(grid, area, ep)) continue;
        if (any) near.gather(area);
      }
      for (int32_t j = 0; j < ep.vertex_count && !polygon_done; ++j) {
        const PointVertex& e1 = edge_vertices[size_t(ep.first_vertex + j)];
        const PointVertex& e2 = edge_vertices[size_t(e1.next)];
        const Edge e = edge_of(e1, e2, vertex_at);
        found.clear();
        near.find_gathered(found, distance, e.a0, e.a1, &boxes[size_t(j)]);
        for (size_t leaf = 0; leaf < found.size() && !polygon_done; ++leaf) {
          for (int32_t number = found[leaf]; number >= 0;) {
            const PointVertex& v = point_vertices[size_t(number)];
            int32_t link = v.link;
            if (link == number) runtime::abort_run("Internal error check_sp--24");
            int result = vertex_edge(ep, e, point_polygons, point_vertices, v, edge_side,
                                     point_side, edge_options, point_options, log_order, pass);
            if (result == 2) {
              polygon_done = true;
              break;
            }
            if (past_max_count()) return;
            number = link;
          }
        }
      }
    }
  }

  // Two edges of the two layers that cross each other lie within any
  // distance of each other, and yet neither need have an end near the
  // other: the passes, which go from vertices to the edges near them, find
  // such a pair only where an end of one happens to lie near the other.
  // Where a panel's read window leaves out that end (or the figure that
  // makes it), the error part is lost in that panel, and in one panel an
  // end farther off loses it as well.  With CROSS (without it a crossing
  // makes no error part), every pair of crossing edges, one of them
  // horizontal or vertical, that no end brought to the passes is measured
  // here as pass 1 measures it; edges at right angles only with P, as in
  // the passes.  Two slanted edges that cross are left to the passes: the
  // parts of a slanted edge from several pairs are rounded onto carriers
  // that part where the edge's own ends were rounded a unit off its line,
  // as the merge of a placed cell's figures rounds them otherwise than its
  // flattened copy, and such parts are written and counted apart.
  struct CrossingEdge {
    int32_t start;    // the edge's first vertex, by number
    int32_t polygon;  // 0-based in the layer's polygon array
    TreeBox box;
    bool slanted;
  };

  // The edges of a layer by the cells of a grid that their boxes meet.
  struct EdgeGrid {
    const std::vector<CrossingEdge>& edges;
    TreeBox bounds{};
    int64_t columns = 0, rows = 0, cell_width = 1, cell_height = 1;
    std::vector<std::vector<int32_t>> cells;
    std::vector<int32_t> seen;  // by edge: the last lookup that met it
    int32_t lookups = 0;

    explicit EdgeGrid(const std::vector<CrossingEdge>& e) : edges(e), seen(e.size(), -1) {
      size_t count = 0;
      for (const CrossingEdge& c : edges) {
        if (count++ == 0) bounds = c.box;
        bounds = {std::min(bounds.left, c.box.left), std::max(bounds.right, c.box.right),
                  std::max(bounds.top, c.box.top), std::min(bounds.bottom, c.box.bottom)};
      }
      if (count == 0) return;
      columns = rows = std::clamp<int64_t>(int64_t(std::sqrt(double(count))), 1, 512);
      cell_width = (int64_t(bounds.right) - bounds.left) / columns + 1;
      cell_height = (int64_t(bounds.top) - bounds.bottom) / rows + 1;
      cells.resize(size_t(columns * rows));
      for (size_t k = 0; k < edges.size(); ++k) {
        const TreeBox& b = edges[k].box;
        for (int64_t r = row(b.bottom); r <= row(b.top); ++r)
          for (int64_t c = column(b.left); c <= column(b.right); ++c)
            cells[size_t(r * columns + c)].push_back(int32_t(k));
      }
    }
    int64_t column(int64_t x) const { return std::clamp<int64_t>((x - bounds.left) / cell_width, 0, columns - 1); }
    int64_t row(int64_t y) const { return std::clamp<int64_t>((y - bounds.bottom) / cell_height, 0, rows - 1); }

    // The edges whose boxes meet the box, in their own order.
    void find(const TreeBox& b, std::vector<int32_t>& out) {
      out.clear();
      if (cells.empty() || b.right < bounds.left || b.left > bounds.right || b.top < bounds.bottom ||
          b.bottom > bounds.top)
        return;
      ++lookups;
      for (int64_t r = row(b.bottom); r <= row(b.top); ++r)
        for (int64_t c = column(b.left); c <= column(b.right); ++c)
          for (int32_t k : cells[size_t(r * columns + c)]) {
            if (seen[size_t(k)] == lookups) continue;
            seen[size_t(k)] = lookups;
            const TreeBox& o = edges[size_t(k)].box;
            if (o.left <= b.right && o.right >= b.left && o.bottom <= b.top && o.top >= b.bottom) out.push_back(k);
          }
      std::sort(out.begin(), out.end());
    }
  };

  static std::vector<CrossingEdge> crossing_edges(const std::vector<POLYGON_LIST>& polygons,
                                                  const std::vector<PointVertex>& vertices) {
    std::vector<CrossingEdge> out;
    for (size_t k = 0; k < polygons.size(); ++k) {
      const POLYGON_LIST& p = polygons[k];
      for (int32_t j = 0; j < p.vertex_count; ++j) {
        const int32_t number = p.first_vertex + j;
        const Point a = at(vertices[size_t(number)]), b = at(vertices[size_t(vertices[size_t(number)].next)]);
        if (a == b || !edge_reaches_panel(a, b)) continue;
        out.push_back({number, int32_t(k),
                       {std::min(a.x, b.x), std::max(a.x, b.x), std::max(a.y, b.y), std::min(a.y, b.y)},
                       a.x != b.x && a.y != b.y});
      }
    }
    return out;
  }

  static int orientation(Point a, Point b, Point p) {
    const __int128 c = (__int128(b.x) - a.x) * (__int128(p.y) - a.y) - (__int128(b.y) - a.y) * (__int128(p.x) - a.x);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
  }

  // Edge ce of layer 1 against edge cf of layer 2, when they cross.
  void crossing_pair(const CrossingEdge& ce, const CrossingEdge& cf, const EdgeOptions& e_options,
                     const EdgeOptions& f_options) {
    if (ce.slanted && cf.slanted) return;
    const POLYGON_LIST& ep = polygons1[size_t(ce.polygon)];
    const POLYGON_LIST& fp = polygons2[size_t(cf.polygon)];
    const PointVertex& e1 = vertices1[size_t(ce.start)];
    const PointVertex& e2 = vertices1[size_t(e1.next)];
    const PointVertex& f1 = vertices2[size_t(cf.start)];
    const PointVertex& f2 = vertices2[size_t(f1.next)];
    const Point E1 = at(e1), E2 = at(e2), F1 = at(f1), F2 = at(f2);
    if (orientation(E1, E2, F1) * orientation(E1, E2, F2) >= 0) return;
    if (orientation(F1, F2, E1) * orientation(F1, F2, E2) >= 0) return;
    if (!parameters->perpendicular && perpendicular(E1, E2, F1, F2)) return;
    if (conn != 0 && connection_relation(fp.header, ep.header) != conn) return;
    // The passes measured the pair where an end of one lies near the other.
    const int side1 = parameters->side1, side2 = parameters->side2;
    if (point_close_to_line(F1, E1, E2, distance, side1, nullptr, false) ||
        point_close_to_line(F2, E1, E2, distance, side1, nullptr, false) ||
        point_close_to_line(E1, F1, F2, distance, side2, nullptr, false) ||
        point_close_to_line(E2, F1, F2, distance, side2, nullptr, false))
      return;
    ++checker_state.statistics.detailed_tests;
    const Edge e = edge_of(e1, e2, [&](int32_t n) -> const PointVertex& { return vertices1[size_t(n)]; });
    const Edge f = edge_of(f1, f2, [&](int32_t n) -> const PointVertex& { return vertices2[size_t(n)]; });
    Point part_f[2], part_e[2];
    if (!error_parts(e, side1, e_options, f, side2, f_options, distance, part_f, part_e)) return;
    int counted = 0;
    if (!clip(line_of(part_e, e), line_of(part_f, f), error_lines, minimum_length, &counted, &stored)) return;
    if (parameters->det) log_pair(1, ep, part_e[0], part_e[1], fp, part_f[0], part_f[1]);
    if (counted) add_errors(1);
  }

  // The crossing edges of two layers that the passes did not measure.
  void run_crossings() {
    const std::vector<CrossingEdge> edges1 = crossing_edges(polygons1, vertices1);
    const std::vector<CrossingEdge> edges2 = crossing_edges(polygons2, vertices2);
    // Without P only a slanted edge and one at a right angle can make a pair.
    auto slanted = [](const CrossingEdge& c) { return c.slanted; };
    if (!parameters->perpendicular && std::none_of(edges1.begin(), edges1.end(), slanted) &&
        std::none_of(edges2.begin(), edges2.end(), slanted))
      return;
    EdgeOptions e_options, f_options;
    pass_options(1, e_options, f_options);
    std::vector<int32_t> found;
    EdgeGrid grid(edges2);
    for (const CrossingEdge& ce : edges1) {
      grid.find(ce.box, found);
      for (int32_t k : found) {
        crossing_pair(ce, edges2[size_t(k)], e_options, f_options);
        if (past_max_count()) return;
      }
    }
  }

  // 0 nothing, 1 an error, 2 (maximum mode, pass 1) the edge polygon is done.
  int vertex_edge(const POLYGON_LIST& ep, const Edge& e, const std::vector<POLYGON_LIST>& point_polygons,
                  const std::vector<PointVertex>& point_vertices,
                  const PointVertex& v, int edge_side, int point_side, const EdgeOptions& edge_options,
                  const EdgeOptions& point_options, int log_order, int pass) {
    const size_t point_polygon = size_t(v.polygon_index - 1);
    if (one_layer && v.connection == ep.header.connection_number) return 0;
    const POLYGON_LIST& pp = point_polygons[point_polygon];
    if (conn != 0 && connection_relation(pp.header, ep.header) != conn) return 0;
    const PointVertex& prev = point_vertices[size_t(v.last)];
    const PointVertex& next = point_vertices[size_t(v.next)];
    Point V = at(v);
    bool use_in = parameters->perpendicular || !perpendicular(at(prev), V, e.a0, e.a1);
    bool use_out = parameters->perpendicular || !perpendicular(V, at(next), e.a0, e.a1);
    if (!use_in && !use_out) return 0;
    ++checker_state.statistics.detailed_tests;
    if (!point_close_to_line(V, e.a0, e.a1, distance, edge_side, nullptr, maximum)) return 0;
    auto in_points = [&](int32_t n) -> const PointVertex& { return point_vertices[size_t(n)]; };
    int counted_any = 0;
    for (int edge = 0; edge < 2; ++edge) {
      if (edge == 0 ? !use_in : !use_out) continue;
      const Edge f = edge == 0 ? edge_of(prev, v, in_points) : edge_of(v, next, in_points);
      Point part_f[2], part_e[2];
      if (!error_parts(e, edge_side, edge_options, f, point_side, point_options, distance, part_f, part_e)) continue;
      if (maximum) {
        int32_t number = pass == 1 ? ep.header.connection_number : pp.header.connection_number;
        runtime::add_item(touch_group, &number, "check_sp--30");
        return pass == 1 ? 2 : 1;
      }
      int counted = 0;
      if (clip(line_of(part_e, e), line_of(part_f, f), error_lines, minimum_length, &counted, &stored)) {
        if (parameters->det) log_pair(log_order, ep, part_e[0], part_e[1], pp, part_f[0], part_f[1]);
        counted_any |= counted;
      }
    }
    if (counted_any) {
      add_errors(1);
      return 1;
    }
    return 0;
  }
};

}  // namespace

void check_space(CheckLayer& layer1, CheckLayer& layer2, const SpacingParameters& parameters, int32_t error_lines,
                 int32_t touch_group, bool maximum_mode) {
  if (touch_group) runtime::check_virtual_array_type(touch_group, 4, "int", "check_sp--1");
  const double scale = engine::input_pass.input_scale;
  SpaceCheck s;
  s.parameters = &parameters;
  s.distance = int32_t(std::trunc(parameters.distance * scale));
  s.minimum_length = int32_t(std::trunc(parameters.minimum_length * scale));
  s.conn = checker_state.quick_pass ? 0 : parameters.conn;
  s.error_lines = error_lines;
  s.touch_group = touch_group;
  s.maximum = maximum_mode;
  s.one_layer = layer1.index == layer2.index;
  if (!prepare_layer_tree(layer1) || !prepare_layer_tree(layer2)) return;
  if (s.one_layer && runtime::number_of_items(layer1.poly, "check_sp--2") < 2) return;
  if (parameters.side1 < 0 || parameters.side1 > 2) runtime::abort_run("Internal error check_sp--8");
  if (parameters.side2 < 0 || parameters.side2 > 2) runtime::abort_run("Internal error check_sp--9");
  s.polygons1 = read_all<POLYGON_LIST>(layer1.poly, "check_sp--13");
  s.vertices1 = read_points(layer1.vert, s.polygons1, "check_sp--14");
  s.nodes1 = read_all<TreeNode>(layer1.layer_tree, "check_sp--12");
  if (s.one_layer) {
    s.polygons2_of = &s.polygons1;
    s.vertices2_of = &s.vertices1;
    s.nodes2_of = &s.nodes1;
  } else {
    s.polygons2 = read_all<POLYGON_LIST>(layer2.poly, "check_sp--13");
    s.vertices2 = read_points(layer2.vert, s.polygons2, "check_sp--14");
    s.nodes2 = read_all<TreeNode>(layer2.layer_tree, "check_sp--12");
  }
  s.run_pass(1);
  bool symmetric = s.one_layer && parameters.side1 == parameters.side2 && parameters.cap1 == parameters.cap2;
  if (!symmetric && !past_max_count()) s.run_pass(2);
  if (!s.one_layer && !maximum_mode && parameters.cross != 0 && !past_max_count()) s.run_crossings();
  runtime::reduce_virtual_array_buffers("after check_space");
}

}  // namespace checker
