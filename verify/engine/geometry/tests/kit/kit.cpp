/*
 * Starts the runtime for geometry tests and checks engine results against simple reference code.
 * Input goes from rings through fracture lines into a sorted virtual array, and read_items copies
 * arrays back into vectors. Results are then either rebuilt into rings, which canonical makes
 * comparable, or sampled into a raster by winding number, which needs no chaining of edges.
 * check_rings and check_vertex_rings judge a result by itself, with no expected figure. The array
 * functions depend on the runtime state that SetUp creates; the ring, winding and raster functions
 * work on their arguments alone.
 */
#include "verify/engine/geometry/tests/kit/kit.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "platform/program.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/geometry/resize.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/filtlink.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/runtime/runtime.h"

namespace geokit {

using engine::FRACTURE_LINE;
using engine::SUPER_VERTEX;

void reset_engine_modules() {
  engine::reset_run_options();
  engine::reset_run_driver();
  engine::reset_panel_grid();
  engine::reset_panels();
  engine::reset_input_pass();
  engine::reset_keeplist();
  engine::reset_filter();
  engine::reset_filtlink();
  engine::reset_construct();
  engine::reset_loaded_rules();
  engine::reset_formatting();
  engine::reset_layer_status();
  engine::reset_refilter();
  engine::reset_resize();
  engine::reset_cellkeep();
  engine::reset_connect();
}

// The base fixture goes first, because RUN.LOG is opened by its bare name and log() later looks
// for it in the fixture's directory. The heap and the virtual arrays are started before the
// modules are reset.
void GeometryTest::SetUp() {
  rt_test::RuntimeTest::SetUp();
  runtime::init_heap(200, 0, 8, 1 << 20, 48.0, 1);
  runtime::init_virtual_arrays("", "", 400, 4, 48, 0, 256.0);
  reset_engine_modules();
  runtime::run.log_stream = runtime::open_text_write("RUN.LOG");
}

// Undoes SetUp in reverse: the modules are reset while the base fixture is still up.
void GeometryTest::TearDown() {
  reset_engine_modules();
  rt_test::RuntimeTest::TearDown();
}

std::string GeometryTest::stops(const std::function<void()>& f) {
  rt_test::RuntimeTest::stops(f);
  return console();
}

// Reopens the log stream before reading the file by its path. A read that yields no value comes
// back as an empty string.
std::string GeometryTest::log() const {
  runtime::reopen_text_write(runtime::run.log_stream);
  return platform::read_file(dir_.file("RUN.LOG")).value_or("");
}

// ---- Figures ----------------------------------------------------------------------------------------

int32_t make_line_array(const std::vector<FRACTURE_LINE>& lines, const char* name) {
  // An empty input still creates an array, so the caller gets a handle in either case; only the
  // add is left out. The sort comes last, once all the lines are in.
  int32_t a = runtime::create_virtual_array(name, engine::kFractureLineBytes);
  if (!lines.empty()) runtime::add_items(a, int32_t(lines.size()), lines.data(), "kit--1");
  engine::sort_fracture_line_array(a);
  return a;
}

int32_t make_line_array(const Rings& rings, int16_t layer, const char* name) {
  return make_line_array(lines_of(rings, layer), name);
}

// Copies a whole virtual array into a vector. Handle 0 stands for no array and gives an empty
// vector, so callers can pass on an optional array unchecked.
template <class T>
std::vector<T> read_items(int32_t array) {
  std::vector<T> out;
  if (array == 0) return out;
  int32_t n = runtime::number_of_items(array, "kit--2");
  out.resize(size_t(n));
  if (n > 0) runtime::get_items(array, 0, n, out.data(), n, "kit--3");
  return out;
}
// The template body is visible only in this source file, so each record type that other files read
// needs an instantiation here; without it their link fails.
template std::vector<FRACTURE_LINE> read_items<FRACTURE_LINE>(int32_t);
template std::vector<SUPER_VERTEX> read_items<SUPER_VERTEX>(int32_t);
template std::vector<engine::VERTEX_TYPE> read_items<engine::VERTEX_TYPE>(int32_t);
template std::vector<engine::POLYGON_LIST> read_items<engine::POLYGON_LIST>(int32_t);
template std::vector<engine::POLYGON_INSTANCE> read_items<engine::POLYGON_INSTANCE>(int32_t);
template std::vector<engine::BOX_INSTANCE> read_items<engine::BOX_INSTANCE>(int32_t);
template std::vector<engine::TEXT_INSTANCE> read_items<engine::TEXT_INSTANCE>(int32_t);
template std::vector<engine::CHAIN_LIST> read_items<engine::CHAIN_LIST>(int32_t);
template std::vector<engine::L_POSITION> read_items<engine::L_POSITION>(int32_t);
template std::vector<engine::POLY_PAIRS> read_items<engine::POLY_PAIRS>(int32_t);
template std::vector<int32_t> read_items<int32_t>(int32_t);

std::vector<FRACTURE_LINE> read_lines(int32_t array) { return read_items<FRACTURE_LINE>(array); }
std::vector<SUPER_VERTEX> read_vertices(int32_t array) { return read_items<SUPER_VERTEX>(array); }

// ---- Canonical forms ----------------------------------------------------------------------------------


Rings canonical(Rings rings) {
  Rings out;
  for (Ring& r : rings) {
    Ring s = simplified(r);
    if (s.empty()) continue;
    // Points compare by x, then y, so each ring starts at the lowest of its leftmost points.
    // Rotation leaves the direction alone: a ring and its reverse stay different.
    auto m = std::min_element(s.begin(), s.end());
    std::rotate(s.begin(), m, s.end());
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Rings rings_from_super_vertices(const std::vector<SUPER_VERTEX>& vertices, std::string* error) {
  // Vertices are grouped by polygon number, then by vertex number. The ordered maps make the order
  // of the rings independent of the input order. The pointers refer into the caller's vector,
  // which must not change during the call.
  std::map<int32_t, std::map<int32_t, const SUPER_VERTEX*>> by_polygon;
  for (const SUPER_VERTEX& v : vertices) {
    // Packed fields are read by value: no reference may bind to them.
    const int32_t polygon = v.header.polygon_number, number = v.vertex_number;
    auto& m = by_polygon[polygon];
    if (m.count(number) && error) *error += "vertex number used twice; ";
    // When a number is used twice the later vertex replaces the earlier one, and the walk goes on
    // with it.
    m[number] = &v;
  }
  Rings rings;
  for (auto& [polygon, m] : by_polygon) {
    // Shared by all the walks in one polygon, so each vertex belongs to one ring at most and only
    // unvisited numbers start a new one.
    std::set<int32_t> used;
    for (auto& [number, start] : m) {
      if (used.count(number)) continue;
      Ring ring;
      int32_t at = number;
      size_t steps = 0;
      for (;;) {
        auto it = m.find(at);
        // A link to an absent number ends the walk; the points gathered so far still form a ring.
        if (it == m.end()) {
          if (error) *error += "broken link in polygon " + std::to_string(polygon) + "; ";
          break;
        }
        // Coming back to the starting number is the normal close. Links 1 to 2 to 3 to 2 come back
        // to 2 instead, and that is reported.
        if (used.count(at)) {
          if (at != number && error) *error += "vertex met twice; ";
          break;
        }
        used.insert(at);
        const SUPER_VERTEX* v = it->second;
        if (!v->skipped) ring.push_back(Pt{v->x, v->y});
        at = v->next;
        if (++steps > m.size() + 1) break;
      }
      // A ring whose vertices were all skipped has no points and is left out.
      if (!ring.empty()) rings.push_back(ring);
    }
  }
  return rings;
}

namespace {
// The chains of polygon records (instances or lists) as rings of their
// points (positions or vertices).
template <class Polygon, class Point>
Rings chain_rings(int32_t polygons, int32_t chains, int32_t points) {
  // Each chain gives a ring of its own, so a polygon with two chains yields two rings. The chain
  // and point indexes are used directly and must lie within their arrays.
  Rings rings;
  auto ps = read_items<Polygon>(polygons);
  auto cs = read_items<engine::CHAIN_LIST>(chains);
  auto xs = read_items<Point>(points);
  for (const Polygon& p : ps)
    for (int32_t c = 0; c < p.chain_count; ++c) {
      const engine::CHAIN_LIST& ch = cs[size_t(p.first_chain + c)];
      Ring r;
      for (int32_t i = 0; i < ch.count; ++i) {
        const Point& q = xs[size_t(ch.first + i)];
        r.push_back(Pt{q.x, q.y});
      }
      rings.push_back(r);
    }
  return rings;
}
}  // namespace

// Boxes follow the polygons as four-point clockwise rings, so both kinds can be compared in one
// list.
Rings rings_from_instances(int32_t polygons, int32_t chains, int32_t positions, int32_t boxes) {
  Rings rings = chain_rings<engine::POLYGON_INSTANCE, engine::L_POSITION>(polygons, chains, positions);
  for (const auto& b : read_items<engine::BOX_INSTANCE>(boxes))
    rings.push_back(rect(b.left, b.bottom, b.right, b.top));
  return rings;
}

Rings rings_from_polygon_lists(int32_t polygon_lists, int32_t chains, int32_t vertices) {
  return chain_rings<engine::POLYGON_LIST, engine::VERTEX_TYPE>(polygon_lists, chains, vertices);
}

Rings rings_from_lines(const std::vector<FRACTURE_LINE>& lines, std::string* error) {
  // Directed segments: side +1 upward, side -1 downward.
  struct Seg {
    Pt from, to;
  };
  std::vector<Seg> segs;
  for (const FRACTURE_LINE& l : lines) {
    // Lines that carry a text number are no part of the boundary; winding_of_lines leaves them out
    // too.
    if (l.text_number != 0) continue;
    Pt top{l.x_top, l.y_top}, bottom{l.x_bottom, l.y_bottom};
    // Turns side back into a direction, the inverse of what append_ring_lines does.
    segs.push_back(l.side > 0 ? Seg{bottom, top} : Seg{top, bottom});
  }
  // At each height, the ends and starts met there pair up in x order: the
  // horizontal boundary runs between consecutive ones.
  struct End {
    int64_t x;
    int kind;  // 0 a segment arrives, 1 one leaves
    size_t seg;
  };
  std::map<int64_t, std::vector<End>> levels;
  for (size_t i = 0; i < segs.size(); ++i) {
    // Each segment is entered twice, as an arrival at the height where it ends and as a departure
    // where it starts.
    levels[segs[i].to.y].push_back(End{segs[i].to.x, 0, i});
    levels[segs[i].from.y].push_back(End{segs[i].from.x, 1, i});
  }
  // next[i] is the segment that follows segment i; SIZE_MAX means that none was found.
  std::vector<size_t> next(segs.size(), SIZE_MAX);
  for (auto& [y, ends] : levels) {
    // At equal x an arrival sorts before a departure, so segments that meet in a point pair up
    // without a horizontal leg between them.
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
      return a.x != b.x ? a.x < b.x : a.kind < b.kind;
    });
    if (ends.size() % 2 != 0 && error) *error += "odd number of ends at y=" + std::to_string(y) + "; ";
    // For rect(0, 0, 4, 2) the left side arrives at (0,2) and the right side leaves from (4,2), so
    // left is followed by right. At y = 0 right arrives at x = 4 and left leaves from x = 0, which
    // closes the ring.
    for (size_t i = 0; i + 1 < ends.size(); i += 2) {
      const End& a = ends[i];
      const End& b = ends[i + 1];
      // Two arrivals or two departures cannot follow each other. The pair is passed over and an
      // arrival in it keeps SIZE_MAX, so its chain stays open.
      if (a.kind == b.kind) {
        if (error) *error += "two ends of one kind paired at y=" + std::to_string(y) + "; ";
        continue;
      }
      size_t arriving = a.kind == 0 ? a.seg : b.seg;
      size_t leaving = a.kind == 0 ? b.seg : a.seg;
      next[arriving] = leaving;
    }
  }
  Rings rings;
  std::vector<bool> used(segs.size(), false);
  for (size_t s = 0; s < segs.size(); ++s) {
    if (used[s]) continue;
    Ring r;
    size_t at = s;
    while (at != SIZE_MAX && !used[at]) {
      used[at] = true;
      // Both ends are added, so segments that meet directly repeat a point; canonical removes such
      // repeats.
      r.push_back(segs[at].from);
      r.push_back(segs[at].to);
      at = next[at];
    }
    // A closed chain ends at the segment it began with. Any other end is a missing follower or a
    // segment already taken by a ring.
    if (at != s && error) *error += "open chain; ";
    rings.push_back(r);
  }
  return rings;
}

// ---- Oracle -------------------------------------------------------------------------------------------

int winding_of_rings(const Rings& rings, int64_t x, int64_t y) {
  // Sample point (x + 1/2, y + 1/2) doubled: (2x + 1, 2y + 1).
  int64_t px = 2 * x + 1, py = 2 * y + 1;
  // Adds up the edges left of the sample, +1 for upward and -1 for downward. In rect(0, 0, 4, 2)
  // the sample (1, 0) has only the upward left side to its left, so the result is 1; clockwise
  // rings count positive.
  int w = 0;
  for (const Ring& r : rings)
    for (size_t i = 0; i < r.size(); ++i) {
      const Pt& a = r[i];
      const Pt& b = r[(i + 1) % r.size()];
      if (a.y == b.y) continue;
      // Doubled vertex heights are even and py is odd, so a sample never lies level with a vertex
      // and the strict comparisons miss no edge.
      int64_t ay = 2 * a.y, by = 2 * b.y;
      if (!((ay < py && py < by) || (by < py && py < ay))) continue;
      // x of the edge at py, compared with px exactly: x = ax + (py - ay) * (bx - ax) / (by - ay).
      __int128 num = __int128(2 * a.x) * (by - ay) + __int128(py - ay) * (2 * b.x - 2 * a.x);
      __int128 den = by - ay;
      // Both sides are multiplied by den instead of dividing, which keeps the test exact; a
      // negative den turns the inequality round. The 128-bit type leaves room for the products.
      bool left = den > 0 ? num < __int128(px) * den : num > __int128(px) * den;
      if (left) w += b.y > a.y ? 1 : -1;
    }
  return w;
}

int winding_of_lines(const std::vector<FRACTURE_LINE>& lines, int64_t x, int64_t y) {
  int64_t px = 2 * x + 1, py = 2 * y + 1;
  int w = 0;
  for (const FRACTURE_LINE& l : lines) {
    if (l.text_number != 0) continue;
    int64_t yt = 2 * int64_t(l.y_top), yb = 2 * int64_t(l.y_bottom);
    // This also makes the divisor yt - yb positive, so the comparison below needs no second case
    // as in winding_of_rings. A line whose top is not above its bottom is never counted.
    if (!(yb < py && py < yt)) continue;
    __int128 num = __int128(2 * int64_t(l.x_top)) * (yt - yb) +
                   __int128(py - yt) * (2 * int64_t(l.x_top) - 2 * int64_t(l.x_bottom));
    __int128 den = yt - yb;
    if (num < __int128(px) * den) w += l.side;
  }
  return w;
}

Box box_of(const Rings& rings, int64_t margin) {
  // Starts inside out, so that the first point sets all four sides. If no point comes, left stays
  // above right and the result is an empty box, whatever the margin.
  Box b{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (const Ring& r : rings)
    for (const Pt& p : r) {
      b.left = std::min(b.left, p.x);
      b.right = std::max(b.right, p.x);
      b.bottom = std::min(b.bottom, p.y);
      b.top = std::max(b.top, p.y);
    }
  if (b.left > b.right) return Box{0, 0, 0, 0};
  return Box{b.left - margin, b.bottom - margin, b.right + margin, b.top + margin};
}

namespace {
// Stores the samples row by row from the bottom, in the order that Raster::at reads. Each sample
// runs through all the edges, so the time grows with box area times edge count; keep test figures
// small. A negative winding counts as covered too.
template <class Winding>
Raster raster_with(const Box& box, Winding winding) {
  Raster r;
  r.box = box;
  r.bits.assign(size_t((box.right - box.left) * (box.top - box.bottom)), 0);
  for (int64_t y = box.bottom; y < box.top; ++y)
    for (int64_t x = box.left; x < box.right; ++x)
      r.bits[size_t((y - box.bottom) * (box.right - box.left) + (x - box.left))] = winding(x, y) != 0;
  return r;
}
}  // namespace

Raster raster_of_rings(const Rings& rings, const Box& box) {
  return raster_with(box, [&](int64_t x, int64_t y) { return winding_of_rings(rings, x, y); });
}

Raster raster_of_lines(const std::vector<FRACTURE_LINE>& lines, const Box& box) {
  return raster_with(box, [&](int64_t x, int64_t y) { return winding_of_lines(lines, x, y); });
}

// Projects the sample on each edge and clamps to the edge's ends. For sample (0, 0) and edge
// (0,0)-(4,0), t is 0.5 * 4 / 16 = 0.125, the nearest point is (0.5, 0) and the distance 0.5.
// Without edges the result is 1e300, farther than any real distance.
double distance_to_edges(const Rings& rings, int64_t x, int64_t y) {
  double px = double(x) + 0.5, py = double(y) + 0.5;
  double best = 1e300;
  for (const Ring& r : rings)
    for (size_t i = 0; i < r.size(); ++i) {
      double ax = double(r[i].x), ay = double(r[i].y);
      double bx = double(r[(i + 1) % r.size()].x), by = double(r[(i + 1) % r.size()].y);
      double dx = bx - ax, dy = by - ay;
      double len = dx * dx + dy * dy;
      // An edge of zero length is measured as its single point, which avoids a division by 0.
      double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
      t = std::clamp(t, 0.0, 1.0);
      double qx = ax + t * dx - px, qy = ay + t * dy - py;
      best = std::min(best, std::sqrt(qx * qx + qy * qy));
    }
  return best;
}

// ---- Invariants -----------------------------------------------------------------------------------------


namespace {

int sign(__int128 v) { return (v > 0) - (v < 0); }
__int128 cross128(const Pt& o, const Pt& a, const Pt& b) {
  return __int128(a.x - o.x) * (b.y - o.y) - __int128(a.y - o.y) * (b.x - o.x);
}
// Tests only the bounding box of the segment, so the answer holds only for a p already known to be
// collinear with a and b.
bool on_segment(const Pt& a, const Pt& b, const Pt& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

}  // namespace

std::string check_rings(const Rings& rings) {
  std::ostringstream err;
  struct Edge {
    Pt a, b;
    size_t ring;
  };
  std::vector<Edge> edges;
  int64_t total = 0;
  for (size_t k = 0; k < rings.size(); ++k) {
    const Ring& r = rings[k];
    if (r.size() < 3) err << "ring " << k << " has " << r.size() << " points; ";
    for (size_t i = 0; i < r.size(); ++i) {
      const Pt& a = r[i];
      const Pt& b = r[(i + 1) % r.size()];
      // Zero-length legs are reported here and kept out of edges, since their cross products would
      // all be 0 and look collinear with everything.
      if (a == b) err << "ring " << k << " repeats (" << a.x << "," << a.y << "); ";
      else edges.push_back(Edge{a, b, k});
    }
    total += twice_area(r);
  }
  // Only the sum over all rings must be negative, so counter-clockwise holes are allowed: a 10 by
  // 10 outer ring gives -200, a 4 by 4 hole +32, in total -168.
  if (!rings.empty() && total >= 0) err << "the region is not clockwise (area*2=" << total << "); ";
  // Compares each pair of edges once, across rings as well as within one, so the time grows with
  // the square of the edge count.
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge& e = edges[i];
      const Edge& f = edges[j];
      int d1 = sign(cross128(e.a, e.b, f.a)), d2 = sign(cross128(e.a, e.b, f.b));
      int d3 = sign(cross128(f.a, f.b, e.a)), d4 = sign(cross128(f.a, f.b, e.b));
      // A crossing needs the ends of each edge strictly on both sides of the other. If an end lies
      // on the other edge one product is 0, so touching at a point passes.
      if (d1 * d2 < 0 && d3 * d4 < 0) {
        err << "edges (" << e.a.x << "," << e.a.y << ")-(" << e.b.x << "," << e.b.y << ") and ("
            << f.a.x << "," << f.a.y << ")-(" << f.b.x << "," << f.b.y << ") cross; ";
        continue;
      }
      if (d1 == 0 && d2 == 0) {
        // Collinear: they may share an end point, not a stretch.
        auto inside = [&](const Pt& a, const Pt& b, const Pt& p) {
          return on_segment(a, b, p) && !(p == a) && !(p == b);
        };
        // The inside test misses two equal edges, since they share both ends; the last two
        // conditions catch them in either direction. (0,0)-(4,0) and (2,0)-(6,0) overlap because
        // (2,0) is inside the first, while (4,0)-(6,0) only shares an end and passes.
        if (inside(e.a, e.b, f.a) || inside(e.a, e.b, f.b) || inside(f.a, f.b, e.a) ||
            inside(f.a, f.b, e.b) || (e.a == f.a && e.b == f.b) || (e.a == f.b && e.b == f.a))
          err << "edges (" << e.a.x << "," << e.a.y << ")-(" << e.b.x << "," << e.b.y << ") and ("
              << f.a.x << "," << f.a.y << ")-(" << f.b.x << "," << f.b.y << ") overlap; ";
        continue;
      }
    }
  return err.str();
}

std::string check_vertex_rings(int32_t polygon_lists, int32_t chains, int32_t vertices) {
  std::ostringstream err;
  auto ps = read_items<engine::POLYGON_LIST>(polygon_lists);
  auto cs = read_items<engine::CHAIN_LIST>(chains);
  auto vs = read_items<engine::VERTEX_TYPE>(vertices);
  for (size_t k = 0; k < ps.size(); ++k) {
    const auto& p = ps[k];
    int32_t total = 0;
    for (int32_t c = 0; c < p.chain_count; ++c) {
      if (p.first_chain + c >= int32_t(cs.size())) {
        err << "polygon " << k << " chain out of range; ";
        break;
      }
      const engine::CHAIN_LIST& ch = cs[size_t(p.first_chain + c)];
      total += ch.count;
      for (int32_t i = 0; i < ch.count; ++i) {
        int32_t at = ch.first + i;
        if (at >= int32_t(vs.size())) {
          err << "vertex out of range; ";
          break;
        }
        const engine::VERTEX_TYPE& v = vs[size_t(at)];
        // The first vertex points back to the last and the last forward to the first. In a chain
        // with first 10 and count 4, vertex 10 must have last 13 and next 11, and vertex 13 last
        // 12 and next 10.
        int32_t want_last = i == 0 ? ch.first + ch.count - 1 : at - 1;
        int32_t want_next = i == ch.count - 1 ? ch.first : at + 1;
        if (v.vertex_number != at || v.last != want_last || v.next != want_next)
          err << "polygon " << k << " vertex " << at << " links " << v.vertex_number << "/" << v.last
              << "/" << v.next << "; ";
      }
    }
    // vertex_count covers all chains of the polygon together, not just the first.
    if (total != p.vertex_count) err << "polygon " << k << " counts " << total << " of " << p.vertex_count << "; ";
  }
  // The geometry is checked in addition to the links, and its messages follow theirs; an empty
  // result means that both passed.
  std::string rings = check_rings(rings_from_polygon_lists(polygon_lists, chains, vertices));
  return err.str() + rings;
}

// For failure messages: rect(0, 0, 4, 2) prints as [(0,2) (4,2) (4,0) (0,0)], and several rings
// follow each other without a separator.
std::string to_text(const Rings& rings) {
  std::ostringstream s;
  for (const Ring& r : rings) {
    s << "[";
    for (size_t i = 0; i < r.size(); ++i) s << (i ? " " : "") << "(" << r[i].x << "," << r[i].y << ")";
    s << "]";
  }
  return s.str();
}

}  // namespace geokit
