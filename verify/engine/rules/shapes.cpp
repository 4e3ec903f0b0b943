#include "verify/engine/rules/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "verify/engine/framework/boxes.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/rules/decide.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

LAYER_STATUS& st(int32_t layer) { return layer_status(layer); }

std::vector<VERTEX_TYPE> smoothing_buffer;
bool smoothing_buffer_taken = false;

PolygonSet make_set(int32_t layer, int which) {
  PolygonSet s;
  if (layer == 0) return s;
  s.polygons = runtime::create_virtual_array(which == 1 ? "TEMP_P1" : "TEMP_P2", kPolygonListBytes);
  s.chains = runtime::create_virtual_array(which == 1 ? "TEMP_C1" : "TEMP_C2", sizeof(CHAIN_LIST));
  s.vertices = runtime::create_virtual_array(which == 1 ? "TEMP_V1" : "TEMP_V2", kVertexTypeBytes);
  return s;
}

void install(int32_t layer, PolygonSet s, const char* where) {
  if (layer == 0) return;
  newpoly(layer, s.polygons, s.chains, s.vertices, FINISHED, where);
}

void copy_into(const POLYGON_LIST& p, int32_t layer, PolygonSet to, int32_t to_layer) {
  PolygonCopy c;
  c.source = p;
  c.source_chains = st(layer).Chai;
  c.source_vertices = st(layer).Vert;
  c.polygons = to.polygons;
  c.chains = to.chains;
  c.vertices = to.vertices;
  c.new_layer = int16_t(to_layer);
  copypoly(c);
}

std::vector<L_POSITION> chain_of(int32_t layer, int32_t chain_index) {
  CHAIN_LIST chain;
  runtime::get_item(st(layer).Chai, chain_index, &chain, "chain_of--1");
  std::vector<VERTEX_TYPE> v(size_t(std::max(chain.count, 0)));
  if (chain.count > 0) runtime::get_items(st(layer).Vert, chain.first, chain.count, v.data(), chain.count, "chain_of--2");
  std::vector<L_POSITION> pts;
  pts.reserve(v.size());
  for (const VERTEX_TYPE& x : v) pts.push_back({x.x, x.y});
  return pts;
}

double cross(const L_POSITION& o, const L_POSITION& a, const L_POSITION& b) {
  return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

// The rings of a polygon: its outline first, then its holes.
using Rings = std::vector<std::vector<L_POSITION>>;

// 1 inside the region the rings bound (even-odd), 0 on a ring, -1 outside.
int point_in_rings(const L_POSITION& q, const Rings& rings) {
  bool in = false;
  for (const std::vector<L_POSITION>& v : rings)
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
      const L_POSITION& a = v[j];
      const L_POSITION& b = v[i];
      if (cross(a, b, q) == 0 && std::min(a.x, b.x) <= q.x && q.x <= std::max(a.x, b.x) &&
          std::min(a.y, b.y) <= q.y && q.y <= std::max(a.y, b.y))
        return 0;
      if ((a.y > q.y) != (b.y > q.y) && q.x < a.x + (double(b.x) - a.x) * (double(q.y) - a.y) / (double(b.y) - a.y))
        in = !in;
    }
  return in ? 1 : -1;
}

template <class Visit>
void for_each_edge(const Rings& rings, Visit visit) {
  for (const std::vector<L_POSITION>& v : rings)
    for (size_t i = 0; i < v.size(); ++i) visit(v[i], v[(i + 1) % v.size()]);
}

bool slanted(const L_POSITION& a, const L_POSITION& b) { return a.x != b.x && a.y != b.y; }

// Where a figure of a cell and one of its parent meet, the parent keeps
// only what the cell's figure leaves of its own: the two share a slanted
// edge, whose ends the subtraction rounded onto the grid, off the cell's
// edge by a unit or so.  Two slanted edges lie along each other when the
// part of one beside the other stays within that much of it for longer
// than that.
bool edges_along(const L_POSITION& p, const L_POSITION& q, const L_POSITION& r, const L_POSITION& t) {
  constexpr double kNear = 2.0;
  const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, length = std::hypot(dx, dy);
  if (length <= kNear) return false;
  const double sr = ((double(r.x) - p.x) * dx + (double(r.y) - p.y) * dy) / length;
  const double st = ((double(t.x) - p.x) * dx + (double(t.y) - p.y) * dy) / length;
  const double from = std::max(0.0, std::min(sr, st)), to = std::min(length, std::max(sr, st));
  if (to - from <= kNear || st == sr) return false;
  const double dr = cross(p, q, r) / length, dt = cross(p, q, t) / length;
  auto off = [&](double s) { return std::fabs(dr + (dt - dr) * (s - sr) / (st - sr)); };
  return off(from) <= kNear && off(to) <= kNear;
}

double union_area(const std::vector<const Rings*>& polygons);

// Whether v lies less than a unit beside the edge from p to q, within its
// length, and off it: only a slanted edge passes so near a grid point.
bool just_beside(const L_POSITION& v, const L_POSITION& p, const L_POSITION& q) {
  const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, length2 = dx * dx + dy * dy;
  if (length2 == 0) return false;
  const double c = cross(p, q, v);
  if (c == 0 || c * c >= length2) return false;
  const double along = (double(v.x) - p.x) * dx + (double(v.y) - p.y) * dy;
  return along > 0 && along < length2;
}

bool beside_an_edge(const L_POSITION& v, const Rings& rings) {
  bool near = false;
  for_each_edge(rings, [&](const L_POSITION& p, const L_POSITION& q) { near = near || just_beside(v, p, q); });
  return near;
}

// Whether two polygons are one figure: they share area (an edge of one
// crosses an edge of the other, or one lies in the other) or a stretch of
// a slanted edge.  Stretches of axis-parallel edges are joined apart.
bool polygons_join(const Rings& a, const Rings& b) {
  if (a.empty() || b.empty() || a[0].size() < 3 || b[0].size() < 3) return false;
  bool joined = false, grazed = false;
  for_each_edge(a, [&](const L_POSITION& p, const L_POSITION& q) {
    if (joined) return;
    for_each_edge(b, [&](const L_POSITION& r, const L_POSITION& t) {
      if (joined) return;
      const double d1 = cross(p, q, r), d2 = cross(p, q, t), d3 = cross(r, t, p), d4 = cross(r, t, q);
      // Edges that cross only because a corner of one lies a fraction of a
      // unit beside the other meet at that corner, and the areas tell
      // whether the rings share any: a slanted side that the panels' clip
      // cut at a point rounded off it, where the rest of the side is not at
      // hand to set it straight again, passes so near a corner that lies on
      // the whole side.
      if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        if (just_beside(r, p, q) || just_beside(t, p, q) || just_beside(p, r, t) || just_beside(q, r, t))
          grazed = true;
        else
          joined = true;
      } else if (slanted(p, q) && slanted(r, t) && edges_along(p, q, r, t)) joined = true;
    });
  });
  if (joined) return true;
  // No edges cross.  Rings that do not meet lie one in the other or apart:
  // a vertex of one tells on which side of the other it lies.  Rings that
  // meet at a vertex may share area all the same, their edges passing from
  // inside to outside through the vertex (a diamond whose corners lie on
  // two corners of a box that holds its middle): there the areas tell.  The
  // rings' vertices lie on the grid and their edges meet at vertices only,
  // so the area they share, when any, is at least half a square unit.  A
  // corner a fraction of a unit beside an edge of the other meets it there.
  bool meet = grazed;
  auto inside = [&meet](const Rings& x, const Rings& y) {
    int side = 0;
    for (const std::vector<L_POSITION>& ring : x)
      for (const L_POSITION& v : ring) {
        const int at = beside_an_edge(v, y) ? 0 : point_in_rings(v, y);
        if (at == 0) meet = true;
        else if (side == 0) side = at;
        if (side > 0 || (side < 0 && meet)) return side > 0;
      }
    return side > 0;
  };
  const bool within = inside(a, b) || inside(b, a);
  if (within || !meet) return within;
  const double apart = union_area({&a}) + union_area({&b});
  return apart - union_area({&a, &b}) > 0.25 + apart * 1e-12;
}

// The area the polygons cover together, slab by slab between the x of
// every vertex and of every crossing of two edges: inside a slab the
// edges keep their order, so the length covered changes linearly and its
// value halfway across gives the slab's area.
double union_area(const std::vector<const Rings*>& polygons) {
  struct Edge {
    double x1, y1, x2, y2;
    size_t polygon;
  };
  std::vector<Edge> edges;
  std::vector<double> xs;
  for (size_t k = 0; k < polygons.size(); ++k)
    for_each_edge(*polygons[k], [&](const L_POSITION& a, const L_POSITION& b) {
      xs.push_back(a.x);
      if (a.x == b.x) return;
      const bool forward = a.x < b.x;
      edges.push_back({double(forward ? a.x : b.x), double(forward ? a.y : b.y), double(forward ? b.x : a.x),
                       double(forward ? b.y : a.y), k});
    });
  auto y_at = [](const Edge& e, double x) { return e.y1 + (e.y2 - e.y1) * (x - e.x1) / (e.x2 - e.x1); };
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const Edge &e = edges[i], &f = edges[j];
      if (e.polygon == f.polygon || (e.y1 == e.y2 && f.y1 == f.y2)) continue;
      const double from = std::max(e.x1, f.x1), to = std::min(e.x2, f.x2);
      if (from >= to) continue;
      const double a = y_at(e, from) - y_at(f, from), b = y_at(e, to) - y_at(f, to);
      if ((a < 0 && b > 0) || (a > 0 && b < 0)) xs.push_back(from + (to - from) * a / (a - b));
    }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  double area = 0;
  std::vector<std::pair<double, double>> spans;
  std::vector<double> ys;
  for (size_t s = 0; s + 1 < xs.size(); ++s) {
    const double x = (xs[s] + xs[s + 1]) / 2;
    spans.clear();
    for (size_t k = 0; k < polygons.size(); ++k) {
      ys.clear();
      for (const Edge& e : edges)
        if (e.polygon == k && e.x1 < x && x < e.x2) ys.push_back(y_at(e, x));
      std::sort(ys.begin(), ys.end());
      for (size_t i = 0; i + 1 < ys.size(); i += 2) spans.push_back({ys[i], ys[i + 1]});
    }
    std::sort(spans.begin(), spans.end());
    double covered = 0, low = 0, high = 0;
    bool open = false;
    for (auto [b, t] : spans) {
      if (!open || b > high) {
        if (open) covered += high - low;
        low = b, high = t, open = true;
      } else {
        high = std::max(high, t);
      }
    }
    if (open) covered += high - low;
    area += covered * (xs[s + 1] - xs[s]);
  }
  return area;
}

// The whole figure a polygon of a layer belongs to, as far as the panel's
// read window shows it.  A figure is stored in an earlier pass as the pieces
// that the panel edges of that pass cut, each a polygon of its own; pieces
// that share a stretch of an axis-parallel edge, as the two sides of a cut
// do, are one figure.  A figure of a parent cell is stored as what the
// figures of its cells leave of it, beside them: figures that overlap or
// share a stretch of a slanted edge are one figure as well.
struct WholeFigure {
  int64_t left, right, top, bottom;
  bool cut = false;  // reaches the edge of the read window: it may go on beyond
  size_t group = 0;  // the figure, among the figures of the layer
};

struct WholeFigures {
  std::vector<WholeFigure> of;              // by polygon
  std::vector<std::vector<size_t>> pieces;  // by figure: its polygons
  std::vector<Rings> rings;                 // by polygon
  std::vector<int8_t> rectangle;            // by figure: -1 not yet known
};

// The polygons of a layer joined into figures.
struct FigureSets {
  std::vector<size_t> parent;
  explicit FigureSets(size_t n) : parent(n) {
    for (size_t k = 0; k < n; ++k) parent[k] = k;
  }
  size_t find(size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  }
  void join(size_t a, size_t b) { parent[find(b)] = find(a); }
};

bool off_slope(const L_POSITION& a, const L_POSITION& b) {
  const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
  return dx != 0 && dy != 0 && dx != dy && dx != -dy;
}

// The figures whose slanted sides the panels that stored their pieces cut
// at vertices rounded off them, each by its set of pieces: the rings of the
// pieces merged with those sides straight again.  The pieces of a layer
// whose numbers are not nets carry a number each, and the layer's
// refiltering leaves them apart; judged by their own edges, a side bent at
// a cut passed a fraction of a unit beyond the corner of another figure
// that the whole side runs through, and the two were taken for one.  Pieces
// whose lines one straightened side joins are one figure as well.  Nothing
// else that the run numbers or counts moves on for these merges.
std::map<size_t, Rings> straightened_figures(int32_t layer, const std::vector<POLYGON_LIST>& polygons,
                                             const std::vector<Rings>& rings, FigureSets& sets) {
  std::map<size_t, Rings> figures;
  const size_t n = polygons.size();
  bool any_slanted = false;
  for (size_t k = 0; k < n && !any_slanted; ++k)
    for_each_edge(rings[k], [&](const L_POSITION& a, const L_POSITION& b) { any_slanted |= off_slope(a, b); });
  if (!any_slanted) return figures;
  const char* where = "straightened_figures";
  const int32_t lines = runtime::create_virtual_array("STRAIGHT_FL", kFractureLineBytes);
  std::vector<size_t> owner;  // by line: its polygon
  int32_t counter = 1;
  for (size_t k = 0; k < n; ++k) {
    if (polygons[k].text_number != 0 || polygons[k].chain_count <= 0) continue;
    POLYGON_INSTANCE p;
    std::memcpy(&p, &polygons[k], sizeof p);
    fracture_polygon(p, st(layer).Chai, st(layer).Vert, driver.current_cell, lines, &counter, where);
    owner.resize(size_t(runtime::number_of_items_or_zero(lines)), k);
  }
  auto read_lines = [&] {
    std::vector<FRACTURE_LINE> v(size_t(runtime::number_of_items_or_zero(lines)));
    if (!v.empty()) runtime::get_items(lines, 0, int32_t(v.size()), v.data(), int32_t(v.size()), where);
    return v;
  };
  const std::vector<FRACTURE_LINE> before = read_lines();
  straighten_panel_cut_edges(lines, true);
  const std::vector<FRACTURE_LINE> after = read_lines();
  runtime::release_virtual_array(lines, where);
  if (after.size() == before.size()) return figures;
  // Each line before by its number (the fracture numbered them one by one).
  std::map<int32_t, size_t> by_number;
  for (size_t i = 0; i < before.size(); ++i) by_number[before[i].line_number] = i;
  std::vector<uint8_t> kept(before.size(), 0), changed(n, 0);
  std::vector<size_t> after_owner(after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const size_t at = by_number.at(after[i].line_number);
    kept[at] = 1;
    after_owner[i] = owner[at];
  }
  std::multimap<std::pair<int32_t, int32_t>, size_t> gone_from;  // by top
  for (size_t i = 0; i < before.size(); ++i)
    if (!kept[i]) {
      gone_from.emplace(std::make_pair(before[i].x_top, before[i].y_top), i);
      changed[owner[i]] = 1;
    }
  // A side made straight goes on from its old lower end through the lines
  // it took the place of, down to its new one.
  std::vector<uint8_t> taken(before.size(), 0);
  for (size_t i = 0; i < after.size(); ++i) {
    const FRACTURE_LINE& l = after[i];
    const FRACTURE_LINE& was = before[by_number.at(l.line_number)];
    if (l.x_bottom == was.x_bottom && l.y_bottom == was.y_bottom) continue;
    changed[after_owner[i]] = 1;
    std::vector<std::pair<int32_t, int32_t>> from = {{was.x_bottom, was.y_bottom}};
    while (!from.empty()) {
      const auto at = from.back();
      from.pop_back();
      for (auto [g, end] = gone_from.equal_range(at); g != end; ++g) {
        const FRACTURE_LINE& m = before[g->second];
        if (taken[g->second] || m.side != l.side || m.y_bottom < l.y_bottom) continue;
        taken[g->second] = 1;
        sets.join(after_owner[i], owner[g->second]);
        if (m.x_bottom != l.x_bottom || m.y_bottom != l.y_bottom) from.push_back({m.x_bottom, m.y_bottom});
      }
    }
  }
  for (size_t k = 0; k < n; ++k)
    if (changed[k]) figures[sets.find(k)];
  // The numbers and counters that the merges take, given back.
  const int32_t polygon_counter = get_cell_polygon_counter();
  const int32_t next_polygon = runtime::peek_next_number(2);
  const int32_t rounds = round_counter();
  for (auto& [root, figure] : figures) {
    const int32_t mine = runtime::create_virtual_array("STRAIGHT_FL", kFractureLineBytes);
    for (size_t i = 0; i < after.size(); ++i)
      if (sets.find(after_owner[i]) == root) runtime::add_item(mine, &after[i], where);
    sort_fracture_line_array(mine);
    const int32_t super_vertices = runtime::create_virtual_array("STRAIGHT_SV", kSuperVertexBytes);
    filter_fracture_lines(mine, super_vertices, layer, where);
    const int32_t p = runtime::create_virtual_array("STRAIGHT_POLY", kPolygonListBytes);
    const int32_t c = runtime::create_virtual_array("STRAIGHT_CHAIN", sizeof(CHAIN_LIST));
    const int32_t v = runtime::create_virtual_array("STRAIGHT_VERT", kVertexTypeBytes);
    construct_polygon_lists(super_vertices, p, c, v, int16_t(layer), POLYGON_HEADER{}, 0, 4, where);
    // Every ring of the merged polygons, the outlines of all of them first:
    // they do not overlap, so that the inside is where an odd number of
    // rings surround a point.
    const int32_t count = runtime::number_of_items_or_zero(p);
    Rings holes;
    for (int32_t q = 0; q < count; ++q) {
      POLYGON_LIST made;
      runtime::get_item(p, q, &made, where);
      for (int32_t r = 0; r < made.chain_count; ++r) {
        CHAIN_LIST chain;
        runtime::get_item(c, made.first_chain + r, &chain, where);
        std::vector<VERTEX_TYPE> vs(size_t(std::max(chain.count, 0)));
        if (chain.count > 0) runtime::get_items(v, chain.first, chain.count, vs.data(), chain.count, where);
        std::vector<L_POSITION> ring;
        for (const VERTEX_TYPE& x : vs) ring.push_back({x.x, x.y});
        (r == 0 ? figure : holes).push_back(std::move(ring));
      }
    }
    figure.insert(figure.end(), holes.begin(), holes.end());
    for (int32_t a : {super_vertices, p, c, v, mine}) runtime::release_virtual_array(a, where);
  }
  set_cell_polygon_counter(polygon_counter);
  runtime::start_numbering(2, next_polygon);
  set_round_counter(rounds);
  return figures;
}

WholeFigures whole_figures(int32_t layer, const std::vector<POLYGON_LIST>& polygons, bool several_panels) {
  const size_t n = polygons.size();
  WholeFigures all;
  FigureSets sets(n);
  std::vector<size_t>& parent = sets.parent;
  auto find = [&](size_t k) { return sets.find(k); };
  all.rings.resize(n);
  for (size_t k = 0; k < n; ++k)
    if (polygons[k].text_number == 0)
      for (int32_t c = 0; c < polygons[k].chain_count; ++c)
        all.rings[k].push_back(chain_of(layer, polygons[k].first_chain + c));
  // The axis-parallel edges by line: vertical edges by their x, horizontal
  // ones by their y.
  struct Edge {
    bool vertical;
    int32_t at, low, high;
    size_t polygon;
  };
  std::vector<Edge> edges;
  for (size_t k = 0; k < n; ++k)
    for_each_edge(all.rings[k], [&](const L_POSITION& a, const L_POSITION& b) {
      if (a.x == b.x && a.y != b.y) edges.push_back({true, a.x, std::min(a.y, b.y), std::max(a.y, b.y), k});
      else if (a.y == b.y && a.x != b.x) edges.push_back({false, a.y, std::min(a.x, b.x), std::max(a.x, b.x), k});
    });
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    if (a.vertical != b.vertical) return a.vertical < b.vertical;
    if (a.at != b.at) return a.at < b.at;
    return a.low < b.low;
  });
  // Along one line, each edge that overlaps the edge reaching furthest so
  // far joins its polygon.
  for (size_t i = 0; i < edges.size();) {
    size_t j = i, reach = i;
    for (; j < edges.size() && edges[j].vertical == edges[i].vertical && edges[j].at == edges[i].at; ++j) {
      if (j > i && edges[j].low < edges[reach].high) parent[find(edges[j].polygon)] = find(edges[reach].polygon);
      if (edges[j].high > edges[reach].high) reach = j;
    }
    i = j;
  }
  // What is judged for sharing area: each polygon by its own rings, but the
  // pieces of a figure with a straightened side all together by the rings
  // of their merge.
  const std::map<size_t, Rings> straightened =
      several_panels ? straightened_figures(layer, polygons, all.rings, sets) : std::map<size_t, Rings>();
  struct Part {
    size_t polygon;
    int64_t left, right, top, bottom;
    const Rings* rings;
  };
  std::vector<Part> parts;
  parts.reserve(n);
  std::map<size_t, size_t> part_of_figure;
  for (size_t k = 0; k < n; ++k) {
    const POLYGON_LIST& p = polygons[k];
    const auto figure = straightened.empty() ? straightened.end() : straightened.find(find(k));
    if (figure == straightened.end()) {
      parts.push_back({k, p.left, p.right, p.top, p.bottom, &all.rings[k]});
      continue;
    }
    auto [at, fresh] = part_of_figure.try_emplace(figure->first, parts.size());
    if (fresh) {
      parts.push_back({k, p.left, p.right, p.top, p.bottom, &figure->second});
    } else {
      Part& f = parts[at->second];
      f.left = std::min<int64_t>(f.left, p.left), f.right = std::max<int64_t>(f.right, p.right);
      f.top = std::max<int64_t>(f.top, p.top), f.bottom = std::min<int64_t>(f.bottom, p.bottom);
    }
  }
  const size_t m = parts.size();
  std::vector<size_t> by_left(m);
  for (size_t k = 0; k < m; ++k) by_left[k] = k;
  std::sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return parts[a].left < parts[b].left; });
  for (size_t i = 0; i < m; ++i) {
    const Part& a = parts[by_left[i]];
    for (size_t j = i + 1; j < m && parts[by_left[j]].left < a.right; ++j) {
      const Part& b = parts[by_left[j]];
      if (b.bottom >= a.top || a.bottom >= b.top || b.left >= a.right) continue;
      if (find(a.polygon) == find(b.polygon)) continue;
      if (polygons_join(*a.rings, *b.rings)) parent[find(b.polygon)] = find(a.polygon);
    }
  }
  all.of.resize(n);
  all.pieces.resize(n);
  all.rectangle.assign(n, -1);
  std::vector<uint8_t> seen(n, 0);
  for (size_t k = 0; k < n; ++k) {
    const POLYGON_LIST& p = polygons[k];
    const size_t r = find(k);
    all.pieces[r].push_back(k);
    WholeFigure& w = all.of[r];
    if (!seen[r]) w = {p.left, p.right, p.top, p.bottom}, seen[r] = 1;
    w.left = std::min<int64_t>(w.left, p.left), w.right = std::max<int64_t>(w.right, p.right);
    w.top = std::max<int64_t>(w.top, p.top), w.bottom = std::min<int64_t>(w.bottom, p.bottom);
    w.group = r;
  }
  // One panel reads the whole cell: nothing is cut.
  const int32_t* rw = panel.read_window;
  const bool reads_part = several_panels && rw[1] > rw[0] && rw[2] > rw[3];
  for (size_t r = 0; r < n; ++r) {
    if (all.pieces[r].empty()) continue;
    WholeFigure& w = all.of[r];
    w.cut = reads_part && (w.left <= rw[0] || w.right >= rw[1] || w.top >= rw[2] || w.bottom <= rw[3]);
    if (all.pieces[r].size() == 1) {
      const POLYGON_LIST& p = polygons[all.pieces[r][0]];
      all.rectangle[r] = p.rectangle != 0 && p.chain_count == 1;
    }
  }
  for (size_t k = 0; k < n; ++k) all.of[k] = all.of[find(k)];
  return all;
}

// Whether the pieces of a figure together fill its box.  Where a cell's
// figure was taken from its parent's, the rounding leaves slivers along
// the slanted edges the two share, a unit or two wide: each such edge is
// an edge of both pieces, so the slivers cover less than a unit along
// every slanted edge of the pieces.
bool figure_is_rectangle(WholeFigures& all, const WholeFigure& f) {
  int8_t& known = all.rectangle[f.group];
  if (known < 0) {
    std::vector<const Rings*> pieces;
    double slanted_length = 0;
    for (size_t k : all.pieces[f.group]) {
      pieces.push_back(&all.rings[k]);
      for_each_edge(all.rings[k], [&](const L_POSITION& a, const L_POSITION& b) {
        if (slanted(a, b)) slanted_length += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
      });
    }
    const double box = (double(f.right) - f.left) * (double(f.top) - f.bottom);
    known = box - union_area(pieces) <= slanted_length + box * 1e-12;
  }
  return known != 0;
}

// Whether the panel judges a polygon of the layer, a piece of the figure f:
// not when it lies apart from the panel window, nor when the figure reaches
// out of the window, an operation is given and the cell has more than one
// panel; such a figure is deferred to the repass, which sees it whole and
// judges it there, never deferring it again.
bool judged_in_panel(const POLYGON_LIST& p, const WholeFigure& f, int32_t operation, int32_t layer, bool several_panels) {
  const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
  if (relate_boxes(box, panel.panel_window, nullptr) == 0) return false;
  const int32_t* w = panel.panel_window;
  const bool inside = f.left > w[0] && f.right < w[1] && f.top < w[2] && f.bottom > w[3];
  if (several_panels && operation > 0 && !inside && driver.repass_number == 0) {
    defer_to_repass(operation, layer, p.header.connection_number);
    return false;
  }
  return true;
}

// Walks the polygons of the layer: disjoint from the panel skipped, figures
// that reach out of the panel window deferred to the repass when an
// operation is given and the cell has more than one panel; judge says
// whether one passes (1), fails (0) or takes no part (-1).  With whole set,
// a polygon is judged as the whole figure it is a piece of: judge is given
// the figure and whether it is a rectangle (asked only when needed).
template <class Judge>
void select_polygons(int32_t layer, int32_t operation, int32_t yes_layer, int32_t no_layer, PolygonSet yes,
                     PolygonSet no, bool whole, Judge judge) {
  const int32_t n = runtime::number_of_items_or_zero(st(layer).Poly);
  const bool several_panels = !panel_is_whole_cell();
  std::vector<POLYGON_LIST> polygons(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) runtime::get_item(st(layer).Poly, i, &polygons[size_t(i)], "select--1");
  WholeFigures figures;
  if (whole) figures = whole_figures(layer, polygons, several_panels);
  for (int32_t i = 0; i < n; ++i) {
    const POLYGON_LIST& p = polygons[size_t(i)];
    WholeFigure f{p.left, p.right, p.top, p.bottom};
    if (whole) f = figures.of[size_t(i)];
    if (!judged_in_panel(p, f, operation, layer, several_panels)) continue;
    const int64_t box[4] = {f.left, f.right, f.top, f.bottom};
    if (!judged_here(operation, p.header.connection_number, {yes_layer, no_layer}, box)) continue;
    auto rectangle = [&] { return whole ? figure_is_rectangle(figures, f) : p.rectangle != 0 && p.chain_count == 1; };
    const int verdict = judge(p, f, rectangle);
    if (verdict < 0) continue;
    if (verdict) {
      if (yes_layer) copy_into(p, layer, yes, yes_layer);
    } else if (no_layer) {
      copy_into(p, layer, no, no_layer);
    }
  }
}

double to_database(double user) { return user * input_pass.input_scale; }

uint64_t deferred_key(int32_t operation, int32_t connection) {
  return (uint64_t(uint32_t(operation)) << 32) | uint32_t(connection);
}

}  // namespace

namespace {
RepassRecorder repass_recorder = nullptr;
}  // namespace

void set_repass_recorder(RepassRecorder recorder) { repass_recorder = recorder; }

void mark_repass_layer(int32_t layer) {
  CellDriverState& cd = cell_driver;
  if (layer < 0 || size_t(layer) >= cd.repass_layers.size()) return;
  if (repass_recorder) repass_recorder(1, 0, layer, 0);
  cd.repass_layers[size_t(layer)] = 1;
}

void defer_to_repass(int32_t operation, int32_t layer, int32_t connection) {
  CellDriverState& cd = cell_driver;
  if (repass_recorder) repass_recorder(0, operation, layer, connection);
  if (size_t(operation) >= cd.must_repass_action.size()) cd.must_repass_action.resize(size_t(operation) + 1, 0);
  cd.must_repass_action[size_t(operation)] = 1;
  if (layer > 0 && size_t(layer) < cd.repass_layers.size()) cd.repass_layers[size_t(layer)] = 1;
  if (cd.inter_panel_devices) runtime::add_item(cd.inter_panel_devices, &connection, "select--2");
  if (operation > 0) cd.deferred_figures.push_back(deferred_key(operation, connection));
}

bool judged_here(int32_t operation, int32_t connection, std::initializer_list<int32_t> outputs,
                 const int64_t* figure_box) {
  if (driver.repass_number == 0 || operation <= 0) return true;
  for (int32_t layer : outputs)
    if (layer != 0 && !(layer > 0 && layer < layer_count() && loaded_rules.layers[size_t(layer)].is_error_layer))
      return true;
  const std::vector<uint64_t>& left = cell_driver.repass_figures;
  if (!std::binary_search(left.begin(), left.end(), deferred_key(operation, connection))) return false;
  if (!figure_box) return true;
  const int64_t* f = figure_box;
  for (const std::array<int32_t, 4>& w : cell_driver.pass_windows)
    if (f[0] > w[0] && f[1] < w[1] && f[2] < w[2] && f[3] > w[3]) return false;
  return true;
}

// ---- newpoly ------------------------------------------------------------------------------------------

void newpoly(int32_t layer, int32_t polygons, int32_t chains, int32_t vertices, int32_t vertex_state,
             const char* where) {
  const uint8_t danger = st(layer).danger;
  delete_layer(layer);
  st(layer).danger = danger;
  if (runtime::number_of_items_or_zero(polygons) == 0) {
    for (int32_t a : {polygons, chains, vertices})
      if (a) runtime::release_virtual_array(a, where);
    return;
  }
  LAYER_STATUS& s = st(layer);
  s.Poly = create_layer_array(layer, "POLY_", kPolygonListBytes, 1, where);
  s.Chai = create_layer_array(layer, "CHAIN_", sizeof(CHAIN_LIST), 1, where);
  s.Vert = create_layer_array(layer, "VERT_", kVertexTypeBytes, 1, where);
  runtime::move_virtual_array(s.Poly, polygons, where);
  runtime::move_virtual_array(s.Chai, chains, where);
  runtime::move_virtual_array(s.Vert, vertices, where);
  const int32_t n = runtime::number_of_items(s.Poly, where);
  const int16_t l = int16_t(layer);
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, i, &p, where);
    p.header.layer = l;
    runtime::set_item(s.Poly, i, &p, where);
  }
  s.vertex_state = vertex_state;
  s.polygon_kind = POLYGONS;
  s.polygon_count = n;
}

// ---- Box selections -----------------------------------------------------------------------------------

void check_re(int32_t layer, int32_t opcode, int32_t operation, int32_t range_count, const RectRange* ranges,
              const RatioRange* ratios, int32_t yes_layer, int32_t no_layer, PolygonSet yes, PolygonSet no) {
  if (opcode != rf::kRECTANGLES && opcode != rf::kBOUNDS && opcode != rf::kIS_BOX && opcode != rf::kASPECT_RATIO)
    runtime::abort_run("Internal error check_re--1");
  // A figure cut by the edge of what the panel reads reaches further than
  // the panel border, which is wider than every range.
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, true,
                  [&](const POLYGON_LIST&, const WholeFigure& f, auto rectangle) -> int {
    if (f.cut && operation == 0) return false;
    const double w = double(f.right) - f.left, h = double(f.top) - f.bottom;
    for (int32_t r = 0; r < range_count; ++r) {
      if (opcode == rf::kASPECT_RATIO) {
        if (h <= 0) continue;
        const double ratio = w / h;
        if (ratio >= ratios[r].least && ratio <= ratios[r].greatest) return true;
      } else if (ranges[r].least_width <= w && w <= ranges[r].greatest_width && ranges[r].least_height <= h &&
                 h <= ranges[r].greatest_height) {
        // Only a rectangle passes RECTANGLES and IS_BOX.
        return (opcode != rf::kRECTANGLES && opcode != rf::kIS_BOX) || rectangle();
      }
    }
    return false;
  });
}

void dorect(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  // A layer read as polygons from the working set comes with its angles
  // marked as set, its figures still in the pieces the panels of placed
  // cells stored: they are joined first, as for the other checks of whole
  // figures, and the angles of what that built are computed anew.
  const bool unfiltered = st(in).vertex_state == UNFILTERED_VERT;
  if (!prepare_vertices(in, "dorect--")) return;
  if (unfiltered) st(in).angles_set = 0;
  if (!set_vertex_types(in)) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const int32_t count = std::clamp<int32_t>(a.i16(rf::act::kRangeCount), 0, rf::act::kMaxRanges);
  std::vector<RectRange> ranges(size_t(count) + 1);
  std::vector<RatioRange> ratios(size_t(count) + 1);
  for (int32_t r = 0; r < count; ++r) {
    const int at = rf::act::kRanges + 32 * r;
    const double lw = a.f64(at), gw = a.f64(at + 8), lh = a.f64(at + 16), gh = a.f64(at + 24);
    switch (a.opcode) {
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kIS_BOX:
        ranges[size_t(r)] = {double(round_half_away(to_database(lw))), double(round_half_away(to_database(gw))),
                             double(round_half_away(to_database(lh))), double(round_half_away(to_database(gh)))};
        break;
      case rf::kASPECT_RATIO:
        ratios[size_t(r)] = {gh != 0 ? lw / gh : 0.0, lh != 0 ? gw / lh : HUGE_VAL};
        break;
      default:
        runtime::abort_run("Internal error dorect--1");
    }
  }
  const int32_t operation = a.i16(rf::act::kRangeLongReach) ? a.operation_number : 0;
  check_re(in, a.opcode, operation, count, ranges.data(), ratios.data(), a.out_layer, a.out_layer_2, yes, no);
  install(a.out_layer, yes, "dorect--");
  install(a.out_layer_2, no, "dorect--");
}

// ---- Circles ------------------------------------------------------------------------------------------

void check_ci(int32_t layer, int32_t operation, double least_radius, double greatest_radius, int32_t least_count,
              int32_t greatest_count, int fit_mode, double eps, int32_t yes_layer, int32_t no_layer, PolygonSet yes,
              PolygonSet no) {
  if (fit_mode != 1 && fit_mode != 2) runtime::abort_run("Internal error check_ci--1");
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, false, [&](const POLYGON_LIST& p, const WholeFigure&, auto) -> int {
    if (p.chain_count != 1) return false;
    const std::vector<L_POSITION> pts = chain_of(layer, p.first_chain);
    const int32_t n = int32_t(pts.size());
    if (n < 3 || n < least_count || n > greatest_count) return false;
    double least_side = HUGE_VAL, greatest_side = -HUGE_VAL;
    double sx = 0, sy = 0;
    for (int32_t i = 0; i < n; ++i) {
      const L_POSITION& prev = pts[size_t((i + n - 1) % n)];
      const L_POSITION& cur = pts[size_t(i)];
      const double side = round_half_away(std::hypot(double(cur.x) - prev.x, double(cur.y) - prev.y));
      least_side = std::min(least_side, side);
      greatest_side = std::max(greatest_side, side);
      if (greatest_side - least_side > 2 * eps) return false;
      sx += cur.x;
      sy += cur.y;
    }
    const double cx = round_half_away(sx / n), cy = round_half_away(sy / n);
    double low, high;
    if (fit_mode == 1) {
      low = least_radius - eps;
      high = greatest_radius + eps;
    } else {
      const double c = std::cos(std::numbers::pi / n);
      low = round_half_away(least_radius / c - eps);
      high = round_half_away(eps + greatest_radius / c);
    }
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    for (const L_POSITION& v : pts) {
      const double d = round_half_away(std::hypot(v.x - cx, v.y - cy));
      if (d < low || d > high) return false;
      least = std::min(least, d);
      greatest = std::max(greatest, d);
    }
    return greatest - least <= 2 * eps;
  });
}

void docircle(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  if (!prepare_vertices(in, "docircle--")) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const double least = round_half_away(to_database(a.f64(rf::act::kMinRadius)));
  const double greatest = round_half_away(to_database(a.f64(rf::act::kMaxRadius)));
  const double eps = round_half_away(to_database(a.f64(rf::act::kVertexTolerance)));
  const int32_t operation = a.u8(rf::act::kCircleLongReach) ? a.operation_number : 0;
  check_ci(in, operation, least, greatest, a.i32(rf::act::kMinSides), a.i32(rf::act::kMaxSides),
           a.u8(rf::act::kPolygonSide), eps, a.out_layer, a.out_layer_2, yes, no);
  install(a.out_layer, yes, "docircle--");
  install(a.out_layer_2, no, "docircle--");
}

// ---- Holes --------------------------------------------------------------------------------------------

void check_ho(int32_t layer, int32_t operation, double least_fraction, double greatest_fraction, int32_t yes_layer,
              int32_t no_layer, PolygonSet yes, PolygonSet no) {
  const int32_t chains = st(layer).Chai, vertices = st(layer).Vert;
  select_polygons(layer, operation, yes_layer, no_layer, yes, no, false, [&](const POLYGON_LIST& p, const WholeFigure&, auto) -> int {
    // Text records take no part: neither output gets them.
    if (p.text_number != 0) return -1;
    if (p.chain_count <= 1) return least_fraction == 0;
    if (least_fraction == 1) return 0;
    POLYGON_INSTANCE whole;
    std::memcpy(&whole, &p, sizeof whole);
    const double area = polyarea(whole, chains, vertices, driver.current_cell, "check_ho--2");
    POLYGON_INSTANCE outer = whole;
    outer.chain_count = 1;
    const double outline = polyarea(outer, chains, vertices, driver.current_cell, "check_ho--3");
    if (outline <= 0) return 0;
    const double fraction = (outline - area) / outline;
    return least_fraction <= fraction && fraction <= greatest_fraction;
  });
}

void dohole(const rf::Action& a) {
  const int32_t in = a.in_layer_1;
  if (!prepare_vertices(in, "dohole--")) return;
  const PolygonSet yes = make_set(a.out_layer, 1), no = make_set(a.out_layer_2, 2);
  const int32_t operation = a.f64(rf::act::kFractionBorder) == 0 ? a.operation_number : 0;
  check_ho(in, operation, a.f64(rf::act::kMinFraction), a.f64(rf::act::kMaxFraction), a.out_layer, a.out_layer_2,
           yes, no);
  install(a.out_layer, yes, "dohole--");
  install(a.out_layer_2, no, "dohole--");
}

// ---- Grid ---------------------------------------------------------------------------------------------

int on_grid(int32_t x, int32_t y, int32_t grid, int32_t tolerance) {
  if (grid <= 0) return 1;
  const int64_t rx = std::llabs(int64_t(x) - int64_t(grid) * (x / grid));
  const int64_t ry = std::llabs(int64_t(y) - int64_t(grid) * (y / grid));
  // With a tolerance of 0 (one editor step is one database unit) only an
  // exact multiple is on the grid.
  if (tolerance <= 0) return rx == 0 && ry == 0;
  return rx < tolerance && ry < tolerance;
}

void check_gr(int32_t layer, int32_t operation, int32_t output_layer, int32_t grid, int32_t polygons,
              int32_t chains, int32_t vertices) {
  const int32_t tolerance =
      int32_t(input_pass.input_scale / double(std::max(input_pass.ticks_per_unit, 1)) / 2.0);
  PolygonSet out;
  out.polygons = polygons;
  out.chains = chains;
  out.vertices = vertices;
  // Off-grid polygons fail the judgement and go to the one output.
  select_polygons(layer, operation, 0, output_layer, PolygonSet{}, out, false, [&](const POLYGON_LIST& p, const WholeFigure&, auto) -> int {
    for (int32_t c = 0; c < p.chain_count; ++c)
      for (const L_POSITION& v : chain_of(layer, p.first_chain + c))
        if (!on_grid(v.x, v.y, grid, tolerance)) return false;
    return true;
  });
}

// ---- Smoothing ----------------------------------------------------------------------------------------

void set_smoothing_buffer(int32_t largest) {
  smoothing_buffer.assign(size_t(std::max(largest, 1)) + 1, VERTEX_TYPE{});
  smoothing_buffer_taken = true;
}

void free_smoothing_buffer() {
  smoothing_buffer.clear();
  smoothing_buffer.shrink_to_fit();
  smoothing_buffer_taken = false;
}

void smoothp(const POLYGON_LIST& p, int32_t source_chains, int32_t source_vertices, int32_t output_layer,
             int32_t polygons, int32_t chains, int32_t vertices, int32_t size, int kind, const char* where) {
  if (!smoothing_buffer_taken) runtime::abort_run("Internal error smoothp--1 at %s", where);
  POLYGON_LIST out = p;
  out.header.layer = int16_t(output_layer);
  out.header.polygon_number = runtime::number_of_items(polygons, where) + 1;
  // Vertices name their polygon by its number in the output (1 for the first).
  const int32_t polygon_index = out.header.polygon_number;
  out.first_chain = runtime::number_of_items(chains, where);
  out.first_vertex = runtime::number_of_items(vertices, where);
  out.chain_count = 0;
  out.vertex_count = 0;
  bool rectangle_shape = false;
  for (int32_t c = 0; c < p.chain_count; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(source_chains, p.first_chain + c, &chain, where);
    if (size_t(chain.count) + 1 > smoothing_buffer.size()) runtime::abort_run("Internal error smoothp--2 at %s", where);
    if (chain.count > 0)
      runtime::get_items(source_vertices, chain.first, chain.count, smoothing_buffer.data(), chain.count, where);
    int32_t kept = 0;
    smooth_chain(nullptr, smoothing_buffer.data(), chain.count, &kept, size, kind, where);
    if (kept == 0) {
      if (c == 0) return;  // the outline vanished: the polygon goes
      continue;
    }
    const int32_t first = runtime::number_of_items(vertices, where);
    if (c == 0) {
      int32_t left = 2147483647, bottom = 2147483647, right = -2147483647, top = -2147483647;
      bool axis = kept == 4;
      for (int32_t i = 0; i < kept; ++i) {
        const int32_t x = smoothing_buffer[size_t(i)].x, y = smoothing_buffer[size_t(i)].y;
        const int32_t nx = smoothing_buffer[size_t((i + 1) % kept)].x, ny = smoothing_buffer[size_t((i + 1) % kept)].y;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
        axis = axis && (x == nx || y == ny);
      }
      out.left = left;
      out.right = right;
      out.top = top;
      out.bottom = bottom;
      rectangle_shape = axis;
    }
    for (int32_t i = 0; i < kept; ++i) {
      VERTEX_TYPE& v = smoothing_buffer[size_t(i)];
      v.vertex_number = first + i;
      v.last = i == 0 ? first + kept - 1 : first + i - 1;
      v.next = i + 1 == kept ? first : first + i + 1;
      v.tree[0] = v.tree[1] = -1;
      v.polygon_index = polygon_index;
      v.header = out.header;
      v.from_device = out.from_device;
    }
    runtime::add_items(vertices, kept, smoothing_buffer.data(), where);
    const CHAIN_LIST record{first, kept};
    runtime::add_item(chains, &record, where);
    ++out.chain_count;
    out.vertex_count += kept;
  }
  out.rectangle = rectangle_shape && out.chain_count == 1 ? 1 : 0;
  runtime::add_item(polygons, &out, where);
}

void dosmooth(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  if (!prepare_vertices(in, "dosmooth--")) {
    delete_layer(out);
    return;
  }
  // A layer of an earlier pass is smoothed as the figures its pieces make.
  // Smoothing takes out runs of short sides however long, so a figure that
  // reaches out of the panel window, where the panel may not see it, is
  // smoothed in the repass, which reads it whole.
  MergedFigures whole;
  if (st(in).refiltered) {
    const int32_t count = runtime::number_of_items_or_zero(st(in).Poly);
    std::vector<POLYGON_LIST> pieces(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) runtime::get_item(st(in).Poly, i, &pieces[size_t(i)], "dosmooth--7");
    const bool several_panels = !panel_is_whole_cell();
    const WholeFigures figures = whole_figures(in, pieces, several_panels);
    std::vector<uint8_t> here(pieces.size(), 0);
    for (size_t i = 0; i < pieces.size(); ++i)
      here[i] = judged_in_panel(pieces[i], figures.of[i], a.operation_number, in, several_panels) ? 1 : 0;
    whole = merge_whole_figures(in, "dosmooth--5", &here);
  }
  const int32_t polygons = whole.polygons ? whole.polygons : st(in).Poly;
  const int32_t chains = whole.polygons ? whole.chains : st(in).Chai;
  const int32_t vertices = whole.polygons ? whole.vertices : st(in).Vert;
  const PolygonSet set = make_set(out, 1);
  const int32_t n = runtime::number_of_items(polygons, "dosmooth--1");
  int32_t largest = 0;
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(polygons, i, &p, "dosmooth--2");
    for (int32_t c = 0; c < p.chain_count; ++c) {
      CHAIN_LIST chain;
      runtime::get_item(chains, p.first_chain + c, &chain, "dosmooth--3");
      largest = std::max(largest, chain.count);
    }
  }
  set_smoothing_buffer(largest);
  const int32_t size = round_half_away(to_database(a.f64(rf::act::kValue)));
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(polygons, i, &p, "dosmooth--4");
    if (p.text_number != 0) continue;
    smoothp(p, chains, vertices, out, set.polygons, set.chains, set.vertices, size, 2, "dosmooth--");
  }
  free_smoothing_buffer();
  release_whole_figures(whole, "dosmooth--6");
  newpoly(out, set.polygons, set.chains, set.vertices, FINISHED, "dosmooth--");
}

void reset_shapes() { free_smoothing_buffer(); }

}  // namespace engine
