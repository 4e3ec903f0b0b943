// Connectivity: the touch finders against a brute-force reference on
// generated layouts, the connection through a third layer, texts, and the
// grouping of pairs into transforms.
#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/connect.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::CONNECTED_PAIR;
using engine::FLAGGED_CONNECTION;
using engine::FRACTURE_LINE;
using engine::TRANSFORM_SET;

namespace {

// ---- Reference --------------------------------------------------------------------------------------

using i128 = __int128;

int64_t cross(const Pt& o, const Pt& a, const Pt& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
int sgn(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
bool on_segment(const Pt& p, const Pt& a, const Pt& b) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}
bool segments_meet(const Pt& a, const Pt& b, const Pt& c, const Pt& d) {
  const int d1 = sgn(cross(c, d, a)), d2 = sgn(cross(c, d, b)), d3 = sgn(cross(a, b, c)), d4 = sgn(cross(a, b, d));
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && on_segment(a, c, d)) || (d2 == 0 && on_segment(b, c, d)) || (d3 == 0 && on_segment(c, a, b)) ||
         (d4 == 0 && on_segment(d, a, b));
}
// Strictly inside or on the boundary.
bool point_in_ring(const Pt& p, const Ring& r) {
  bool in = false;
  for (size_t i = 0; i < r.size(); ++i) {
    const Pt& a = r[i];
    const Pt& b = r[(i + 1) % r.size()];
    if (sgn(cross(a, b, p)) == 0 && on_segment(p, a, b)) return true;
    if ((a.y > p.y) != (b.y > p.y)) {
      // x of the edge at p.y compared with p.x, exactly.
      const i128 lhs = i128(p.x - a.x) * (b.y - a.y);
      const i128 rhs = i128(b.x - a.x) * (p.y - a.y);
      if ((b.y > a.y) ? lhs < rhs : lhs > rhs) in = !in;
    }
  }
  return in;
}
bool rings_touch(const Ring& a, const Ring& b) {
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j)
      if (segments_meet(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()])) return true;
  return point_in_ring(a[0], b) || point_in_ring(b[0], a);
}

struct UnionFind {
  std::vector<int> p;
  explicit UnionFind(size_t n) : p(n) { std::iota(p.begin(), p.end(), 0); }
  int find(int i) { return p[size_t(i)] == i ? i : p[size_t(i)] = find(p[size_t(i)]); }
  void join(int a, int b) {
    a = find(a), b = find(b);
    if (a != b) p[size_t(std::max(a, b))] = std::min(a, b);
  }
  std::vector<int> classes() {
    std::vector<int> out(p.size());
    for (size_t i = 0; i < p.size(); ++i) out[i] = find(int(i));
    return out;
  }
};

template <class T>
std::vector<T> all(int32_t array) {
  std::vector<T> out;
  if (!array) return out;
  out.resize(size_t(runtime::number_of_items(array, "t")));
  if (!out.empty()) runtime::get_items(array, 0, int32_t(out.size()), out.data(), int32_t(out.size()), "t");
  return out;
}

// ---- Fixtures ---------------------------------------------------------------------------------------

class ConnectTest : public GeometryTest {
 protected:
  // The figures as one sorted line array: figure k has polygon, connection
  // and node number base + k + 1.
  int32_t lines_of_figures(const Rings& figures, int16_t layer, int32_t base = 0, const char* name = "FL_T") {
    std::vector<FRACTURE_LINE> lines;
    for (size_t k = 0; k < figures.size(); ++k) {
      const size_t from = lines.size();
      append_ring_lines(lines, figures[k], layer, base + int32_t(k) + 1);
      for (size_t i = from; i < lines.size(); ++i) {
        const int32_t n = base + int32_t(k) + 1;
        std::memcpy(reinterpret_cast<uint8_t*>(&lines[i]) + 22, &n, 4);
        lines[i].inside_panel = 1;
      }
    }
    return make_line_array(lines, name);
  }
  static FRACTURE_LINE text_line(int32_t x, int32_t y, int32_t text, int16_t layer) {
    FRACTURE_LINE l{};
    l.text_number = text;
    l.layer = layer;
    l.polygon_number = l.connect_number = 1000 + text;
    l.x_top = l.x_bottom = x;
    l.y_top = l.y_bottom = y;
    l.slope_class = 2;
    l.leg = 1;
    return l;
  }
  static UnionFind classes_of(size_t n, const std::vector<std::pair<int32_t, int32_t>>& pairs) {
    UnionFind u(n);
    for (const auto& [a, b] : pairs) u.join(a - 1, b - 1);
    return u;
  }
  static std::vector<std::pair<int32_t, int32_t>> flagged_pairs(int32_t array) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const FLAGGED_CONNECTION c : all<FLAGGED_CONNECTION>(array)) out.push_back({int32_t(c.first), int32_t(c.second)});
    return out;
  }
  int32_t flagged(const char* name = "CONNECT_PANEL_T") {
    return runtime::create_virtual_array(name, sizeof(FLAGGED_CONNECTION));
  }
};

}  // namespace


namespace {

TEST_F(ConnectTest, SmallCasesOfOneLayer) {
  struct Case {
    const char* what;
    Ring a, b;
    bool connected;
  } cases[] = {
      {"shared edge", rect(0, 0, 10, 10), rect(10, 0, 20, 10), true},
      {"gap of one", rect(0, 0, 10, 10), rect(11, 0, 20, 10), false},
      {"corner point", rect(0, 0, 10, 10), rect(10, 10, 20, 20), true},
      {"stacked, shared horizontal edge", rect(0, 0, 10, 10), rect(2, 10, 8, 20), true},
      {"stacked with a gap", rect(0, 0, 10, 10), rect(2, 11, 8, 20), false},
      {"inside", rect(0, 0, 100, 100), rect(40, 40, 60, 60), true},
      {"diagonal edges apart", {{0, 0}, {0, 10}, {10, 0}}, {{6, 6}, {6, 16}, {16, 6}}, false},
      {"diagonal edges meeting", {{0, 0}, {0, 10}, {10, 0}}, {{5, 5}, {5, 15}, {15, 5}}, true},
      {"crossing bars", rect(0, 10, 100, 20), rect(40, 0, 50, 100), true},
  };
  for (const Case& c : cases) {
    Ring a = c.a, b = c.b;
    if (twice_area(a) > 0) a = reversed(a);
    if (twice_area(b) > 0) b = reversed(b);
    const int32_t lines = lines_of_figures({a, b}, 3);
    const int32_t out = flagged();
    engine::connect_within_lines(lines, 1, out, 0, 0, 0, "test");
    EXPECT_EQ(runtime::number_of_items(out, "t") > 0, c.connected) << c.what;
    EXPECT_EQ(rings_touch(a, b), c.connected) << "reference: " << c.what;
  }
}

// Connection classes of random rectangles, 45-degree and any-angle figures
// equal those of a brute-force union-find over every two figures.
TEST_F(ConnectTest, ClassesOfGeneratedLayoutsEqualTheBruteForceReference) {
  std::mt19937 rng(1717);
  for (int round = 0; round < 6; ++round) {
    Rings figures;
    for (int k = 0; k < 250; ++k) {
      Ring r;
      if (round >= 4) {
        // Long wires, across in one round and mostly one way in the other,
        // with small contacts among them.
        const int64_t at = int64_t(rng() % 600), from = int64_t(rng() % 300), length = 100 + int64_t(rng() % 300);
        if (k % 5 == 0) r = random_rect(rng, 600, 8);
        else if (round == 4 && k % 2) r = rect(at, from, at + 2, from + length);
        else r = rect(from, at, from + length, at + 2);
        figures.push_back(r);
        continue;
      }
      switch (k % 4) {
        case 0:
        case 1: r = random_rect(rng, 600, 60); break;
        case 2: r = translated(random_octilinear(rng, 40), int64_t(rng() % 560), int64_t(rng() % 560)); break;
        default: r = translated(random_any_angle(rng, 40), int64_t(rng() % 560), int64_t(rng() % 560)); break;
      }
      if (twice_area(r) > 0) r = reversed(r);
      figures.push_back(r);
    }
    const int32_t lines = lines_of_figures(figures, 2);
    const int32_t out = flagged();
    const int32_t nodes = flagged("PANEL_NODE_CONNECTIONS");
    engine::connect_within_lines(lines, 1, out, nodes, 0, 0, "test");
    UnionFind found = classes_of(figures.size(), flagged_pairs(out));
    UnionFind nodes_found = classes_of(figures.size(), flagged_pairs(nodes));
    UnionFind reference(figures.size());
    for (size_t i = 0; i < figures.size(); ++i)
      for (size_t j = i + 1; j < figures.size(); ++j)
        if (rings_touch(figures[i], figures[j])) reference.join(int(i), int(j));
    EXPECT_EQ(found.classes(), reference.classes()) << "round " << round;
    EXPECT_EQ(nodes_found.classes(), reference.classes()) << "round " << round;
    runtime::release_virtual_array(lines, "t");
    runtime::release_virtual_array(out, "t");
    runtime::release_virtual_array(nodes, "t");
  }
}

// Two layers through a third: metal and poly are connected only where a
// contact lies on both; the contact joins the node only with its output.
TEST_F(ConnectTest, TwoLayersMeetOnlyThroughTheThird) {
  const int32_t metal = lines_of_figures({rect(0, 0, 100, 10), rect(0, 50, 100, 60)}, 1, 0, "FL_M");
  const int32_t poly = lines_of_figures({rect(40, 0, 50, 100)}, 2, 10, "FL_P");
  // One contact on the lower crossing, one on poly alone.
  const int32_t contact = lines_of_figures({rect(42, 2, 48, 8), rect(42, 30, 48, 40)}, 3, 20, "FL_C");
  const int32_t nodes = flagged("PANEL_NODE_CONNECTIONS");
  engine::connect_line_sets(metal, poly, contact, flagged("A"), flagged("B"), 0, nodes, 0, 0, 1, "test");
  std::set<std::pair<int32_t, int32_t>> got;
  for (const auto& p : flagged_pairs(nodes)) got.insert(p);
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{1, 11}}));
  // With the contacts kept, both contacts on poly join its node.
  const int32_t kept = flagged("PANEL_NODE_CONNECTIONS2");
  engine::connect_line_sets(metal, poly, contact, 0, 0, flagged("C"), kept, 0, 0, 1, "test");
  got.clear();
  for (const auto& p : flagged_pairs(kept)) got.insert(p);
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{1, 11}, {1, 21}, {11, 21}}));
  // Without a third layer the crossings connect directly.
  const int32_t direct = flagged("PANEL_NODE_CONNECTIONS3");
  engine::connect_line_sets(metal, poly, 0, 0, 0, 0, direct, 0, 0, 1, "test");
  got.clear();
  for (const auto& p : flagged_pairs(direct)) got.insert(p);
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{1, 11}, {2, 11}}));
}

// A layer is swept by several connections of a panel; what was found for
// its lines must follow every change of them: lines rewritten in place (same
// count), and an array released and made again under the same number.
TEST_F(ConnectTest, ALayerThatChangedIsSweptAnew) {
  const Rings figures = {rect(0, 0, 10, 10), rect(10, 0, 20, 10)};
  auto make = [&] {
    std::vector<FRACTURE_LINE> lines = read_lines(lines_of_figures(figures, 3, 0, "FL_0"));
    lines.push_back(text_line(5, 5, 1, 3));  // a label on figure 1
    return make_line_array(lines, "FL_SWEPT");
  };
  auto pairs = [&](int32_t lines) {
    const int32_t out = flagged("SWEPT_PAIRS");
    engine::connect_within_lines(lines, 1, out, 0, 0, 0, "test");
    std::set<std::pair<int32_t, int32_t>> got;
    for (const auto& p : flagged_pairs(out)) got.insert(p);
    runtime::release_virtual_array(out, "t");
    return got;
  };
  const std::set<std::pair<int32_t, int32_t>> joined = {{1, 2}, {1, 1001}};
  int32_t lines = make();
  EXPECT_EQ(pairs(lines), joined);
  EXPECT_EQ(pairs(lines), joined);
  // Figure 2 moved off figure 1 and the label onto figure 2, in place.
  std::vector<FRACTURE_LINE> moved = read_lines(lines);
  for (FRACTURE_LINE& l : moved) {
    if (l.text_number != 0) l.x_top = l.x_bottom = 15;
    else if (l.polygon_number == 2) l.x_top += 5, l.x_bottom += 5;
  }
  runtime::set_items(lines, 0, int32_t(moved.size()), moved.data(), "t");
  EXPECT_EQ(pairs(lines), (std::set<std::pair<int32_t, int32_t>>{{2, 1001}}));
  // Released, and the first lines again in a new array.
  runtime::release_virtual_array(lines, "t");
  lines = make();
  EXPECT_EQ(pairs(lines), joined);
}

// Labels pair with the figures of their own layer that they lie on or in,
// never with one another.
TEST_F(ConnectTest, LabelsPairOnlyWithFiguresOfTheirLayer) {
  std::vector<FRACTURE_LINE> lines = read_lines(lines_of_figures({rect(0, 0, 10, 10), rect(10, 0, 20, 10)}, 3, 0, "FL_0"));
  lines.push_back(text_line(5, 5, 1, 3));    // inside figure 1
  lines.push_back(text_line(10, 4, 2, 3));   // on the edge the two share
  lines.push_back(text_line(15, 5, 3, 3));   // two labels at one point of figure 2
  lines.push_back(text_line(15, 5, 4, 3));
  lines.push_back(text_line(50, 50, 5, 3));  // on nothing
  lines.push_back(text_line(5, 6, 6, 7));    // over figure 1, another layer
  const int32_t array = make_line_array(lines, "FL_LABELS");
  const int32_t out = flagged("LABEL_PAIRS");
  engine::connect_within_lines(array, 1, out, 0, 0, 0, "test");
  std::set<std::pair<int32_t, int32_t>> got;
  for (const auto& p : flagged_pairs(out)) got.insert(p);
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{1, 2}, {1, 1001}, {1, 1002}, {2, 1002}, {2, 1003}, {2, 1004}}));
}

// A layer that several connections of a panel sweep records the pairs of
// its figures among themselves once into the same outputs; another output,
// lines changed since, the figure-pair output or a new panel record them
// again.
TEST_F(ConnectTest, ALayersOwnPairsGoOnceIntoTheSameOutputs) {
  const int32_t metal = lines_of_figures({rect(0, 0, 10, 10), rect(10, 0, 20, 10)}, 1, 0, "FL_M");
  const int32_t poly = lines_of_figures({rect(5, 0, 8, 30)}, 2, 10, "FL_P");
  const int32_t metal_out = flagged("CONNECT_PANEL_M"), poly_out = flagged("CONNECT_PANEL_P");
  const int32_t nodes = flagged("PANEL_NODE_CONNECTIONS");
  auto count = [](int32_t a) { return runtime::number_of_items(a, "t"); };
  auto pairs = [](int32_t a) {
    std::set<std::pair<int32_t, int32_t>> got;
    for (const auto& p : flagged_pairs(a)) got.insert(p);
    return got;
  };
  const std::set<std::pair<int32_t, int32_t>> own = {{1, 2}}, with_poly = {{1, 2}, {1, 11}};
  engine::connect_line_sets(metal, poly, 0, metal_out, poly_out, 0, nodes, 0, 0, 1, "test");
  EXPECT_EQ(pairs(metal_out), own);
  EXPECT_EQ(pairs(nodes), with_poly);
  // The metal again, second in another connection and alone: only the
  // pair with the poly is recorded again.
  engine::connect_line_sets(poly, metal, 0, poly_out, metal_out, 0, nodes, 0, 0, 1, "test");
  engine::connect_within_lines(metal, 1, metal_out, nodes, 0, 0, "test");
  EXPECT_EQ(count(metal_out), 1);
  EXPECT_EQ(count(nodes), 3);
  EXPECT_EQ(pairs(nodes), with_poly);
  // Other outputs.
  const int32_t other_out = flagged("CONNECT_PANEL_M2"), other_nodes = flagged("PANEL_NODE_CONNECTIONS2");
  engine::connect_within_lines(metal, 1, other_out, nodes, 0, 0, "test");
  EXPECT_EQ(pairs(other_out), own);
  engine::connect_within_lines(metal, 1, metal_out, other_nodes, 0, 0, "test");
  EXPECT_EQ(pairs(other_nodes), own);
  EXPECT_EQ(count(metal_out), 2);
  // The figure-pair output keeps every sweep's pairs.
  const int32_t serials = runtime::create_virtual_array("PAIRS", 8);
  engine::connect_within_lines(metal, 1, metal_out, nodes, serials, 0, "test");
  EXPECT_EQ(count(serials), 1);
  EXPECT_EQ(count(metal_out), 3);
  // The lines written again in place.
  const std::vector<FRACTURE_LINE> same = read_lines(metal);
  runtime::set_items(metal, 0, int32_t(same.size()), same.data(), "t");
  engine::connect_within_lines(metal, 1, metal_out, nodes, 0, 0, "test");
  EXPECT_EQ(count(metal_out), 4);
  engine::connect_within_lines(metal, 1, metal_out, nodes, 0, 0, "test");
  EXPECT_EQ(count(metal_out), 4);
  // A new panel.
  engine::clear_connected_pairs();
  engine::connect_within_lines(metal, 1, metal_out, nodes, 0, 0, "test");
  EXPECT_EQ(count(metal_out), 5);
  EXPECT_EQ(pairs(metal_out), own);
}

TEST_F(ConnectTest, TouchingAndOverlappingFindDifferentPairs) {
  const int32_t a = lines_of_figures({rect(0, 0, 10, 10), rect(30, 0, 40, 10)}, 1, 0, "FL_A");
  const int32_t b = lines_of_figures({rect(10, 0, 20, 10), rect(35, 5, 50, 20)}, 2, 10, "FL_B");
  const int32_t touching = runtime::create_virtual_array("touchgroup[1]", 8);
  const int32_t overlapping = runtime::create_virtual_array("touchgroup[2]", 8);
  engine::find_touching(a, b, touching, 1, nullptr, "test");
  engine::find_touching(a, b, overlapping, 0, nullptr, "test");
  std::set<std::pair<int32_t, int32_t>> t, o;
  for (const CONNECTED_PAIR& p : all<CONNECTED_PAIR>(touching)) t.insert({p.first, p.second});
  for (const CONNECTED_PAIR& p : all<CONNECTED_PAIR>(overlapping)) o.insert({p.first, p.second});
  EXPECT_EQ(t, (std::set<std::pair<int32_t, int32_t>>{{1, 11}, {2, 12}}));
  EXPECT_EQ(o, (std::set<std::pair<int32_t, int32_t>>{{2, 12}}));
}

// A slanted edge through the top corner of a 45-degree diamond only touches
// it.  The piece of the figure right of a vertical seam at x=153600 ends at
// the cut on y=152533, rounded from 152533.33 towards the outside: its edge
// passes a sixth of a unit above the corner, within what the rounding can
// move it, and the two do not overlap there either.  A corner one grid step
// (16) inside the edge overlaps it, whole or cut.
TEST_F(ConnectTest, AnEdgeASeamCutTurnedOverACornerDoesNotOverlapIt) {
  const Ring whole = {{176000, 171200}, {161600, 182400}, {144000, 179200}, {147200, 147200}};
  const Ring cut = {{176000, 171200}, {161600, 182400}, {153600, 180945}, {153600, 152533}};
  auto diamond = [](int32_t up) {
    return Ring{{166400, 163200 + up}, {164800, 161600 + up}, {166400, 160000 + up}, {168000, 161600 + up}};
  };
  struct Case {
    const Ring* figure;
    int32_t up;
    bool overlap;
  };
  const Case cases[] = {{&whole, 0, false}, {&cut, 0, false}, {&whole, 16, true}, {&cut, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.figure == &whole ? "whole" : "cut") + ", corner up " + std::to_string(c.up));
    const int32_t a = lines_of_figures({*c.figure}, 1, 0, "FL_A");
    const int32_t b = lines_of_figures({diamond(c.up)}, 2, 10, "FL_B");
    const int32_t touching = runtime::create_virtual_array("touchgroup[1]", 8);
    const int32_t overlapping = runtime::create_virtual_array("touchgroup[2]", 8);
    engine::find_touching(a, b, touching, 1, nullptr, "test");
    engine::find_touching(a, b, overlapping, 0, nullptr, "test");
    EXPECT_EQ(all<CONNECTED_PAIR>(touching).size(), 1u);
    EXPECT_EQ(all<CONNECTED_PAIR>(overlapping).size(), c.overlap ? 1u : 0u);
    for (int32_t array : {a, b, touching, overlapping}) runtime::release_virtual_array(array, "t");
  }
}

TEST_F(ConnectTest, TextsAttachToTheFigureUnderThem) {
  const int32_t layer = lines_of_figures({rect(0, 0, 100, 100), rect(50, 0, 150, 100)}, 4);
  std::vector<FRACTURE_LINE> texts = {text_line(10, 10, 1, 9), text_line(75, 50, 2, 9), text_line(500, 500, 3, 9)};
  const int32_t text_lines = make_line_array(texts, "TEXTS");
  int32_t attached = 0, remaining = 0;
  engine::attach_texts(layer, text_lines, &attached, &remaining, "test");
  ASSERT_NE(attached, 0);
  ASSERT_NE(remaining, 0);
  std::map<int32_t, int32_t> on;  // text -> connection
  for (const FRACTURE_LINE& l : read_lines(attached)) {
    EXPECT_EQ(l.layer, 4);
    on[l.text_number] = l.connect_number;
  }
  // Over both figures the smaller connection number wins.
  EXPECT_EQ(on, (std::map<int32_t, int32_t>{{1, 1}, {2, 1}}));
  ASSERT_EQ(read_lines(remaining).size(), 1u);
  EXPECT_EQ(read_lines(remaining)[0].text_number, 3);
  // No text on any figure: no attached array at all.
  const int32_t far = make_line_array(std::vector<FRACTURE_LINE>{text_line(900, 900, 4, 9)}, "FAR");
  engine::attach_texts(layer, far, &attached, &remaining, "test");
  EXPECT_EQ(attached, 0);
  EXPECT_NE(remaining, 0);
}

TEST_F(ConnectTest, StampTakesTheStampOrElseTheNodeOfTheOtherFigure) {
  const int32_t a = lines_of_figures({rect(0, 0, 10, 10)}, 1, 0, "FL_A");
  std::vector<FRACTURE_LINE> lines;
  append_ring_lines(lines, rect(5, 5, 20, 20), 2, 11);
  append_ring_lines(lines, rect(-5, -5, 2, 2), 2, 12);
  for (FRACTURE_LINE& l : lines) {
    const int32_t node = 70 + l.polygon_number, stamp = l.polygon_number == 11 ? 99 : 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&l) + 22, &node, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&l) + 26, &stamp, 4);
  }
  const int32_t b = make_line_array(lines, "FL_B");
  const int32_t out = runtime::create_virtual_array("touchgroup[3]", 8);
  engine::stamp(a, b, out, "test");
  std::set<std::pair<int32_t, int32_t>> got;
  for (const CONNECTED_PAIR& p : all<CONNECTED_PAIR>(out)) got.insert({p.first, p.second});
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{1, 99}, {1, 82}}));
}

TEST_F(ConnectTest, LayerPairsOfThePanelInEitherOrder) {
  EXPECT_EQ(engine::is_pair_connected(1, 2), 0);
  engine::add_connected_pair(1, 2);
  EXPECT_EQ(engine::is_pair_connected(2, 1), 1);
  EXPECT_NE(stops([] { engine::is_pair_connected(3, 3); }).find("Internal error addconn--10"), std::string::npos);
}

TEST_F(ConnectTest, GetPairFindsTheFirstPairOfANumberInsideTheWindow) {
  const int32_t pairs = runtime::create_virtual_array("PAIRS_T", 8);
  const CONNECTED_PAIR p[] = {{1, 10}, {3, 30}, {3, 31}, {7, 70}, {9, 90}};
  runtime::add_items(pairs, 5, p, "t");
  int32_t out[2];
  EXPECT_EQ(engine::getpair1(pairs, 3, out, 0, -1), 1);
  EXPECT_EQ(out[1], 30);
  EXPECT_EQ(engine::getpair1(pairs, 3, out, 0, -1), 1);  // the remembered answer
  EXPECT_EQ(engine::getpair1(pairs, 9, out, 0, 99), 4);
  EXPECT_EQ(engine::getpair1(pairs, 4, out, 0, -1), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(engine::getpair1(pairs, 9, out, 0, 3), -1);  // outside the window
  EXPECT_EQ(engine::getpair1(pairs, 1, out, 1, 4), -1);
  // A change of the array is seen.
  const CONNECTED_PAIR q{4, 40};
  runtime::set_item(pairs, 3, &q, "t");
  EXPECT_EQ(engine::getpair1(pairs, 4, out, 0, -1), 3);
}

// ---- Grouping ----------------------------------------------------------------------------------------

TEST_F(ConnectTest, PairsBecomeTransformsToTheSmallestNumberOfEachGroup) {
  const int32_t pairs = runtime::create_virtual_array("PAIRS_T", 8);
  const CONNECTED_PAIR p[] = {{3, 2}, {1, 2}, {5, 6}, {4, 4}, {2, 3}};
  runtime::add_items(pairs, 5, p, "t");
  const int32_t t = runtime::create_virtual_array("TRANSFORMS", sizeof(TRANSFORM_SET));
  engine::link_pair_array(t, pairs, 7);
  std::set<std::pair<int32_t, int32_t>> got;
  for (const TRANSFORM_SET& x : all<TRANSFORM_SET>(t)) {
    got.insert({int32_t(x.old_number), int32_t(x.new_number)});
    EXPECT_EQ(int(x.layer), 7);
    EXPECT_EQ(int(x.used), 0);
  }
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{2, 1}, {3, 1}, {6, 5}}));
}

TEST_F(ConnectTest, GroupsTouchingThePanelBorderComeBackAsPairs) {
  int32_t panel = flagged();
  // 1-2-3 all inside; 5-6 where 6 reaches the border; 8-9 with 8 outside.
  const FLAGGED_CONNECTION p[] = {{1, 2, 1, 1}, {2, 3, 1, 1}, {5, 6, 1, 0}, {6, 5, 0, 1}, {8, 9, 0, 1}, {1, 2, 1, 1}};
  runtime::add_items(panel, 6, p, "t");
  const int32_t t = runtime::create_virtual_array("TRANSFORMS", sizeof(TRANSFORM_SET));
  const int32_t out = runtime::create_virtual_array("CONNECT_T", 8);
  engine::link_panel_connections(t, &panel, 2, out);
  EXPECT_EQ(panel, 0);
  std::set<std::pair<int32_t, int32_t>> inside, outside;
  for (const TRANSFORM_SET& x : all<TRANSFORM_SET>(t)) inside.insert({int32_t(x.old_number), int32_t(x.new_number)});
  for (const CONNECTED_PAIR& x : all<CONNECTED_PAIR>(out)) outside.insert({x.first, x.second});
  EXPECT_EQ(inside, (std::set<std::pair<int32_t, int32_t>>{{2, 1}, {3, 1}, {9, 8}}));
  EXPECT_EQ(outside, (std::set<std::pair<int32_t, int32_t>>{{6, 5}}));
  // Equal numbers in a panel's pairs are a fault of the finder.
  int32_t bad = flagged("BAD");
  const FLAGGED_CONNECTION b{4, 4, 1, 1};
  runtime::add_item(bad, &b, "t");
  EXPECT_NE(stops([&] { engine::link_panel_connections(t, &bad, 2, out); }).find("Internal error linklocl--6"),
            std::string::npos);
}

// Records of 12 bytes: a source number at 0, the number changed at 4, a tag
// at 8.  Each figure whose source number is the old number of a transform
// takes the new number of the first transform of that number, and that
// transform is marked used; transforms in their order of old numbers, with
// repeats, numbers below zero and numbers no figure has, among many figures.
TEST_F(ConnectTest, RenumberingGivesEachFigureTheFirstTransformOfItsNumber) {
  struct Rec {
    int32_t source, target, tag;
  };
  const std::vector<std::vector<TRANSFORM_SET>> tables = {
      {{-7, 1, 0, 0}, {2, 9, 0, 0}, {2, 8, 0, 0}, {5, 4, 0, 0}, {40, 3, 0, 0}},
      {{3, 30, 0, 0}},
      {{1, 10, 0, 0}, {1, 11, 0, 0}, {1, 12, 0, 0}, {6, 60, 0, 0}, {100000, 5, 0, 0}},
  };
  std::vector<Rec> figures;
  uint32_t seed = 12345;
  for (int32_t k = 0; k < 20000; ++k) {
    seed = seed * 1103515245u + 12345u;
    figures.push_back({int32_t((seed >> 16) % 12) - 8, -1, k});
  }
  figures.push_back({100000, -1, -1});
  for (size_t c = 0; c < tables.size(); ++c) {
    const auto& table = tables[c];
    const int32_t f = runtime::create_virtual_array("FIGS_R", sizeof(Rec));
    runtime::add_items(f, int32_t(figures.size()), figures.data(), "t");
    const int32_t t = runtime::create_virtual_array("TRANSFORMS", sizeof(TRANSFORM_SET));
    runtime::add_items(t, int32_t(table.size()), table.data(), "t");
    engine::RenumberRequest r;
    r.figures = f;
    r.first = 1;  // the first figure is left out
    r.count = int32_t(figures.size()) - 1;
    r.source_offset = 0;
    r.target_offset = 4;
    r.transforms = t;
    engine::renumber_connections(r);
    const auto got = all<Rec>(f);
    const auto used = all<TRANSFORM_SET>(t);
    std::vector<int> want_used(table.size(), 0);
    for (size_t k = 0; k < figures.size(); ++k) {
      int32_t want = -1;
      if (k > 0)
        for (size_t i = 0; i < table.size(); ++i)
          if (table[i].old_number == figures[k].source) {
            want = table[i].new_number;
            want_used[i] = 1;
            break;
          }
      EXPECT_EQ(got[k].target, want) << "table " << c << " figure " << k;
      EXPECT_EQ(got[k].source, figures[k].source);
      EXPECT_EQ(got[k].tag, figures[k].tag);
    }
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(int(used[i].used), want_used[i]) << "table " << c << " " << i;
    runtime::release_virtual_array(f, "t");
    runtime::release_virtual_array(t, "t");
  }
}

TEST_F(ConnectTest, LargeChainsGroupInNearLinearTime) {
  // 200000 numbers in one chain given in a scattered order.
  const int32_t pairs = runtime::create_virtual_array("PAIRS_T", 8);
  std::vector<CONNECTED_PAIR> p;
  for (int32_t i = 1; i < 200000; ++i) p.push_back({i + 1, i});
  std::mt19937 rng(5);
  std::shuffle(p.begin(), p.end(), rng);
  runtime::add_items(pairs, int32_t(p.size()), p.data(), "t");
  const int32_t t = runtime::create_virtual_array("TRANSFORMS", sizeof(TRANSFORM_SET));
  engine::link_pair_array(t, pairs, 1);
  const auto got = all<TRANSFORM_SET>(t);
  ASSERT_EQ(got.size(), 199999u);
  for (const TRANSFORM_SET& x : got) EXPECT_EQ(int32_t(x.new_number), 1);
}

TEST_F(ConnectTest, TouchCountsAndStampTransforms) {
  const int32_t touches = runtime::create_virtual_array("touchgroup[1]", 8);
  const CONNECTED_PAIR p[] = {{5, 1}, {5, 2}, {5, 1}, {7, 3}};
  runtime::add_items(touches, 4, p, "t");
  engine::chantouc(touches);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const CONNECTED_PAIR& x : all<CONNECTED_PAIR>(touches)) got.push_back({x.first, x.second});
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{5, 2}, {7, 1}}));
  // A stamping figure on two nets gets -1, one on one net that net.
  engine::driver.current_pass = 3;
  const int32_t stamps = runtime::create_virtual_array("touchgroup[2]", 8);
  const CONNECTED_PAIR s[] = {{4, 40}, {4, 41}, {6, 60}, {6, 60}};
  runtime::add_items(stamps, 4, s, "t");
  EXPECT_EQ(engine::stamp_transforms(stamps, 2, 27 << 16, 0), 0);  // another pass
  const int32_t t = engine::stamp_transforms(stamps, 3, 27 << 16, 0);
  ASSERT_NE(t, 0);
  std::vector<std::pair<int32_t, int32_t>> tr;
  for (const TRANSFORM_SET& x : all<TRANSFORM_SET>(t)) tr.push_back({int32_t(x.old_number), int32_t(x.new_number)});
  EXPECT_EQ(tr, (std::vector<std::pair<int32_t, int32_t>>{{4, -1}, {6, 60}}));
}

TEST_F(ConnectTest, PairArraysSortAndLoseRepeatsAtEverySize) {
  // Below and above the size where the pairs are sorted by digits, with
  // negative numbers and the ends of the range among them; the part of the
  // array before the first index stays as it was.
  const int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  for (const size_t n : {size_t(0), size_t(1), size_t(7), size_t(2047), size_t(2048), size_t(50000)}) {
    uint64_t seed = 12345 + n;
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return uint32_t(seed >> 33);
    };
    std::vector<CONNECTED_PAIR> p(n);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t r = next();
      // Mostly small numbers, so that repeats and shared digits occur.
      p[k].first = r % 8 == 0 ? extremes[r % 5] : int32_t(next() % 3000) - 1000;
      p[k].second = r % 16 == 1 ? extremes[(r >> 4) % 5] : int32_t(next() % 3000) - 1000;
    }
    const CONNECTED_PAIR head[] = {{9, 8}, {7, 6}};
    const int32_t pairs = runtime::create_virtual_array("PAIRS", 8);
    runtime::add_items(pairs, 2, head, "t");
    if (n > 0) runtime::add_items(pairs, int32_t(n), p.data(), "t");
    engine::clnpairs(pairs, 2);
    std::vector<std::pair<int32_t, int32_t>> want;
    for (const CONNECTED_PAIR& x : p) want.push_back({x.first, x.second});
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    want.insert(want.begin(), {{9, 8}, {7, 6}});
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const CONNECTED_PAIR& x : all<CONNECTED_PAIR>(pairs)) got.push_back({x.first, x.second});
    EXPECT_EQ(got, want) << n << " pairs";
    runtime::release_virtual_array(pairs, "t");
  }
}

}  // namespace
