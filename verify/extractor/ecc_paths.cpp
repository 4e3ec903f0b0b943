// The figure links of a shorted node: which of the node's figures touch
// which, as the connect rules join them.  The connect passes keep no figure
// pairs (a run without shorts would pay for them on every touching pair of
// the design); the analysis of a short finds the links of that one node when
// it needs them, from the figures as the passes left them, and adds them to
// the run's figure pairs for the path search.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/records.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;

namespace {

constexpr int kConnectOpcode = 14;
constexpr int kKeepContacts = 52;  // byte of the CONNECT action

struct Point {
  int64_t x, y;
};

struct Edge {
  Point a, b;
  int64_t low, high;  // y range
};

// One figure placed into the cell the analysis looks at.
struct Shape {
  int32_t number = 0;  // figure number; 0 for a contact that is no figure of the node
  int16_t layer = 0;
  bool text = false;
  int64_t left = 0, right = 0, bottom = 0, top = 0;
  std::vector<std::vector<Point>> rings;  // polygons and boxes; none for a text
  // The outline's edges, and for a large outline (a merged rail) the edges
  // by horizontal band, so that a small figure meets only its neighbours.
  std::vector<Edge> edges;
  std::vector<std::vector<uint32_t>> bands;
  int64_t band_height = 1;
};

constexpr size_t kBandedEdges = 32;

void index_edges(Shape& s) {
  for (const std::vector<Point>& ring : s.rings)
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
      s.edges.push_back({ring[j], ring[i], std::min(ring[j].y, ring[i].y), std::max(ring[j].y, ring[i].y)});
  if (s.edges.size() <= kBandedEdges) return;
  const size_t count = std::min<size_t>(1024, s.edges.size() / 4);
  s.band_height = std::max<int64_t>(1, (s.top - s.bottom) / int64_t(count) + 1);
  s.bands.assign(count, {});
  for (size_t e = 0; e < s.edges.size(); ++e) {
    const size_t from = size_t((s.edges[e].low - s.bottom) / s.band_height);
    const size_t to = std::min(count - 1, size_t((s.edges[e].high - s.bottom) / s.band_height));
    for (size_t k = from; k <= to; ++k) s.bands[k].push_back(uint32_t(e));
  }
}

// Each edge of the shape whose y range may meet [low, high]; an edge that
// spans several bands can come more than once.
template <class F>
void edges_near(const Shape& s, int64_t low, int64_t high, F&& each) {
  if (s.bands.empty()) {
    for (const Edge& e : s.edges)
      if (e.low <= high && low <= e.high) each(e);
    return;
  }
  const int64_t last = int64_t(s.bands.size()) - 1;
  const int64_t from = std::clamp<int64_t>((low - s.bottom) / s.band_height, 0, last);
  const int64_t to = std::clamp<int64_t>((high - s.bottom) / s.band_height, 0, last);
  for (int64_t k = from; k <= to; ++k)
    for (const uint32_t e : s.bands[size_t(k)]) {
      const Edge& edge = s.edges[e];
      if (edge.low <= high && low <= edge.high) each(edge);
    }
}

// The ways two layers join, from the rule file's CONNECT actions.
struct ConnectRules {
  std::vector<std::pair<int16_t, int16_t>> direct;     // touching figures join
  std::vector<std::array<int16_t, 3>> through;         // A and B join where both touch a C figure
  bool joins(int16_t a, int16_t b) const {
    if (a == b) return true;
    for (const auto& [x, y] : direct)
      if ((x == a && y == b) || (x == b && y == a)) return true;
    return false;
  }
};

ConnectRules connect_rules() {
  ConnectRules r;
  const int32_t n = loaded_rules.ACTIONS ? runtime::number_of_items(loaded_rules.ACTIONS, "nodelinks--1") : 0;
  for (int32_t i = 0; i < n; ++i) {
    formats::rulefile::Action a;
    runtime::get_item(loaded_rules.ACTIONS, i, &a, "nodelinks--2");
    if (a.opcode != kConnectOpcode) continue;
    const int16_t A = a.in_layer_1, B = a.in_layer_2, C = a.in_layer_3;
    if (A == B) {
      if (C != 0 && C != A) r.direct.push_back({A, C});
      continue;
    }
    if (C == 0 || C == A || C == B) {
      r.direct.push_back({A, B});
      continue;
    }
    r.through.push_back({A, B, C});
    if (a.u8(kKeepContacts)) r.direct.push_back({A, C}), r.direct.push_back({B, C});
  }
  return r;
}

void widen(Shape& s, const Point& p) {
  s.left = std::min(s.left, p.x), s.right = std::max(s.right, p.x);
  s.bottom = std::min(s.bottom, p.y), s.top = std::max(s.top, p.y);
}

Shape shape_of(const ANY_INSTANCE& a) {
  Shape s;
  s.left = s.bottom = INT64_MAX, s.right = s.top = INT64_MIN;
  if (a.kind == kPolygonKind) {
    const POLYGON_INSTANCE& p = a.figure.polygon;
    s.layer = p.header.layer;
    const translation placed = any_placement(a);
    for (int32_t c = 0; c < p.chain_count; ++c) {
      CHAIN_LIST chain{};
      runtime::get_item(driver.CHAIN1, p.first_chain + c, &chain, "nodelinks--3");
      std::vector<L_POSITION> points(size_t(std::max(chain.count, 0)));
      if (chain.count > 0)
        runtime::get_items(driver.POS1, chain.first, chain.count, points.data(), chain.count, "nodelinks--4");
      std::vector<Point> ring;
      for (const L_POSITION& q : points) {
        const int32_t in[2] = {q.x, q.y};
        int32_t out[2];
        transform_point(out, in, &placed, "nodelinks--5");
        ring.push_back({out[0], out[1]});
        widen(s, ring.back());
      }
      if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
      if (!ring.empty()) s.rings.push_back(std::move(ring));
    }
  } else if (a.kind == kBoxKind) {
    const BOX_INSTANCE& b = a.figure.box;  // placed already
    s.layer = b.header.layer;
    s.rings.push_back({{b.left, b.bottom}, {b.right, b.bottom}, {b.right, b.top}, {b.left, b.top}});
    for (const Point& p : s.rings.back()) widen(s, p);
  } else {
    const TEXT_INSTANCE& t = a.figure.text;
    s.layer = t.header.layer;
    s.text = true;
    widen(s, {t.x, t.y});
  }
  index_edges(s);
  return s;
}

// The side of the line a-b that c lies on (+1 left, -1 right, 0 on it).
int orientation(const Point& a, const Point& b, const Point& c) {
  return sign_of_difference(b.x - a.x, c.y - a.y, b.y - a.y, c.x - a.x);
}

bool on_segment(const Point& a, const Point& b, const Point& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool segments_meet(const Point& a, const Point& b, const Point& c, const Point& d) {
  const int o1 = orientation(a, b, c), o2 = orientation(a, b, d);
  const int o3 = orientation(c, d, a), o4 = orientation(c, d, b);
  if (o1 != o2 && o3 != o4) return true;
  return (o1 == 0 && on_segment(a, b, c)) || (o2 == 0 && on_segment(a, b, d)) ||
         (o3 == 0 && on_segment(c, d, a)) || (o4 == 0 && on_segment(c, d, b));
}

long double point_segment_distance(const Point& p, const Point& a, const Point& b) {
  const long double dx = b.x - a.x, dy = b.y - a.y;
  const long double len = dx * dx + dy * dy;
  long double t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
  t = std::clamp<long double>(t, 0, 1);
  const long double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Within the tolerance of each other (squared distance), or meeting.
bool segments_near(const Point& a, const Point& b, const Point& c, const Point& d, int64_t tolerance) {
  if (segments_meet(a, b, c, d)) return true;
  if (tolerance <= 0) return false;
  const long double t2 = (long double)tolerance * tolerance;
  return point_segment_distance(a, c, d) <= t2 || point_segment_distance(b, c, d) <= t2 ||
         point_segment_distance(c, a, b) <= t2 || point_segment_distance(d, a, b) <= t2;
}

// Inside the figure or on its outline (even-odd over its rings, so a hole
// is outside).
bool inside(const Shape& s, const Point& p, int64_t tolerance) {
  if (s.edges.empty() || p.x < s.left - tolerance || p.x > s.right + tolerance || p.y < s.bottom - tolerance ||
      p.y > s.top + tolerance)
    return false;
  bool near = false;
  const long double t2 = (long double)tolerance * tolerance;
  edges_near(s, p.y - tolerance, p.y + tolerance, [&](const Edge& e) {
    if (near) return;
    if (orientation(e.a, e.b, p) == 0 && on_segment(e.a, e.b, p)) near = true;
    else if (tolerance > 0 && point_segment_distance(p, e.a, e.b) <= t2) near = true;
  });
  if (near) return true;
  // Crossings to the right of p; every edge that spans p.y lies in p.y's
  // band, once.
  bool in = false;
  auto cross = [&](const Edge& e) {
    const Point& a = e.a;
    const Point& b = e.b;
    if ((a.y > p.y) == (b.y > p.y)) return;
    const __int128 lhs = __int128(p.x - a.x) * (b.y - a.y);
    const __int128 rhs = __int128(b.x - a.x) * (p.y - a.y);
    if ((b.y > a.y) ? lhs < rhs : lhs > rhs) in = !in;
  };
  if (s.bands.empty()) {
    for (const Edge& e : s.edges) cross(e);
  } else {
    const int64_t k = std::clamp<int64_t>((p.y - s.bottom) / s.band_height, 0, int64_t(s.bands.size()) - 1);
    for (const uint32_t e : s.bands[size_t(k)]) cross(s.edges[e]);
  }
  return in;
}

bool boxes_meet(const Shape& a, const Shape& b, int64_t t) {
  return a.left <= b.right + t && b.left <= a.right + t && a.bottom <= b.top + t && b.bottom <= a.top + t;
}

bool touch(const Shape& a, const Shape& b, int64_t t) {
  if (!boxes_meet(a, b, t)) return false;
  if (a.text && b.text) return false;
  if (a.text) return inside(b, {a.left, a.bottom}, t);
  if (b.text) return inside(a, {b.left, b.bottom}, t);
  // The edges of the smaller outline against the nearby edges of the larger.
  const Shape& big = a.edges.size() >= b.edges.size() ? a : b;
  const Shape& small = &big == &a ? b : a;
  for (const Edge& e : small.edges) {
    const int64_t l = std::min(e.a.x, e.b.x) - t, r = std::max(e.a.x, e.b.x) + t;
    if (r < big.left || l > big.right) continue;
    bool met = false;
    edges_near(big, e.low - t, e.high + t, [&](const Edge& f) {
      if (met || std::max(f.a.x, f.b.x) < l || std::min(f.a.x, f.b.x) > r) return;
      met = segments_near(e.a, e.b, f.a, f.b, t);
    });
    if (met) return true;
  }
  // No outlines meet: one lies wholly inside the other, or they are apart.
  if (!a.edges.empty() && inside(b, a.edges[0].a, 0)) return true;
  if (!b.edges.empty() && inside(a, b.edges[0].a, 0)) return true;
  return false;
}

}  // namespace

int32_t save_node_links(int32_t cell, const std::vector<FIGURE_INSTANCE>& figures) {
  if (figures.size() < 2) return 0;
  std::vector<int32_t> numbers;
  numbers.reserve(figures.size());
  for (const FIGURE_INSTANCE& f : figures) numbers.push_back(+f.figure);
  std::vector<ANY_INSTANCE> records(numbers.size());
  std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(ANY_INSTANCE));
  find_figures_by_number(cell, int32_t(numbers.size()), numbers.data(), records.data());
  std::vector<Shape> shapes;
  Shape node_box;
  node_box.left = node_box.bottom = INT64_MAX, node_box.right = node_box.top = INT64_MIN;
  for (size_t k = 0; k < records.size(); ++k) {
    if (records[k].kind == 0) continue;
    Shape s = shape_of(records[k]);
    s.number = numbers[k];
    if (s.left > s.right) continue;
    widen(node_box, {s.left, s.bottom}), widen(node_box, {s.right, s.top});
    shapes.push_back(std::move(s));
  }
  if (shapes.size() < 2) return 0;
  const ConnectRules rules = connect_rules();
  const int64_t t = std::max<int32_t>(0, get_filter_tolerance());
  // The contacts of the rules that join through a third layer, where they
  // are no figures of the node: every such figure over the node's box.
  std::vector<int16_t> contact_layers;
  for (const auto& r : rules.through) contact_layers.push_back(r[2]);
  std::sort(contact_layers.begin(), contact_layers.end());
  contact_layers.erase(std::unique(contact_layers.begin(), contact_layers.end()), contact_layers.end());
  std::sort(numbers.begin(), numbers.end());
  // A contact layer that the run did not keep (the layer clearing drops what
  // no later step needs) leaves only the two layers it joined: for the path
  // they join where they touch.
  ConnectRules effective = rules;
  for (const int16_t layer : contact_layers) {
    bool kept = false;
    FigureWalk w;
    w.texts = false;
    w.layer = layer;
    w.visit = [&](const WalkFigure& f) {
      kept = true;
      ANY_INSTANCE a;
      std::memset(static_cast<void*>(&a), 0, sizeof a);
      a.kind = int16_t(f.kind);
      a.x = f.placement.x, a.y = f.placement.y, a.orientation = f.placement.orientation;
      std::memcpy(a.figure.bytes, f.mapped.bytes, sizeof a.figure.bytes);
      const bool p = f.kind == kPolygonKind;
      Shape probe;
      probe.left = p ? f.mapped.polygon.left : f.mapped.box.left;
      probe.right = p ? f.mapped.polygon.right : f.mapped.box.right;
      probe.top = p ? f.mapped.polygon.top : f.mapped.box.top;
      probe.bottom = p ? f.mapped.polygon.bottom : f.mapped.box.bottom;
      if (!boxes_meet(probe, node_box, t)) return true;
      const int32_t number = f.stored.polygon_number + f.base;
      if (std::binary_search(numbers.begin(), numbers.end(), number)) return true;  // a figure of the node
      Shape s = shape_of(a);
      s.number = 0;
      shapes.push_back(std::move(s));
      return true;
    };
    walk_figures(cell, w);
    if (kept) continue;
    for (const auto& r : rules.through)
      if (r[2] == layer) effective.direct.push_back({r[0], r[1]});
  }
  // Touching figures, by a sweep over their boxes from the left.
  std::vector<size_t> order(shapes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shapes[a].left < shapes[b].left; });
  std::vector<CONNECTED_PAIR> links;
  std::vector<std::vector<size_t>> on_contact(shapes.size());
  auto contact_joins = [&](int16_t layer, int16_t contact) {
    for (const auto& r : rules.through)
      if (r[2] == contact && (r[0] == layer || r[1] == layer)) return true;
    return false;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    if ((i & 1023) == 0) runtime::poll_keyboard("nodelinks");
    const Shape& a = shapes[order[i]];
    for (size_t j = i + 1; j < order.size() && shapes[order[j]].left <= a.right + t; ++j) {
      const Shape& b = shapes[order[j]];
      if (a.number == 0 && b.number == 0) continue;
      if (a.number != 0 && b.number != 0) {
        const bool joined = (a.text || b.text) ? a.layer == b.layer : effective.joins(a.layer, b.layer);
        if (!joined || !touch(a, b, t)) continue;
        links.push_back({std::min(a.number, b.number), std::max(a.number, b.number)});
        continue;
      }
      // A contact and a figure of the node.
      const size_t contact = a.number == 0 ? order[i] : order[j];
      const size_t figure = a.number == 0 ? order[j] : order[i];
      if (shapes[figure].text || !contact_joins(shapes[figure].layer, shapes[contact].layer)) continue;
      if (touch(a, b, t)) on_contact[contact].push_back(figure);
    }
  }
  for (size_t c = 0; c < shapes.size(); ++c) {
    const std::vector<size_t>& touching = on_contact[c];
    for (size_t i = 0; i < touching.size(); ++i)
      for (size_t j = i + 1; j < touching.size(); ++j) {
        const Shape& a = shapes[touching[i]];
        const Shape& b = shapes[touching[j]];
        bool joined = false;
        for (const auto& r : rules.through)
          joined = joined || (r[2] == shapes[c].layer && ((r[0] == a.layer && r[1] == b.layer) ||
                                                         (r[0] == b.layer && r[1] == a.layer)));
        if (joined) links.push_back({std::min(a.number, b.number), std::max(a.number, b.number)});
      }
  }
  if (links.empty()) return 0;
  std::sort(links.begin(), links.end(), [](const CONNECTED_PAIR& a, const CONNECTED_PAIR& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  links.erase(std::unique(links.begin(), links.end(),
                          [](const CONNECTED_PAIR& a, const CONNECTED_PAIR& b) {
                            return a.first == b.first && a.second == b.second;
                          }),
              links.end());
  if (!input_pass.PAIRS) runtime::abort_run("Internal error nodelinks--7");
  runtime::add_items(input_pass.PAIRS, int32_t(links.size()), links.data(), "nodelinks--6");
  return int32_t(links.size());
}

}  // namespace extractor
