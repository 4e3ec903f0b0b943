// Polygon construction from super vertices: instances, boxes and polygon
// lists, rectangles and leg classes, editor numbers, smoothing.
#include "verify/engine/geometry/tests/kit/kit.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::SUPER_VERTEX;

namespace {

class ConstructTest : public GeometryTest {
 protected:
  // Merges the figures into super vertices.
  int32_t vertices_of(const Rings& figures, const std::vector<FRACTURE_LINE>* lines = nullptr) {
    int32_t a = lines ? make_line_array(*lines) : make_line_array(figures, 3);
    int32_t v = runtime::create_virtual_array("VERT_", engine::kSuperVertexBytes);
    engine::filter_fracture_lines(a, v, 3, "construct test");
    return v;
  }
  struct Instances {
    int32_t polygons, chains, positions, boxes;
    std::vector<engine::POLYGON_INSTANCE> polys() const { return read_items<engine::POLYGON_INSTANCE>(polygons); }
    Rings rings() const { return rings_from_instances(polygons, chains, positions, boxes); }
  };
  Instances instances(int32_t vertices, bool with_boxes) {
    Instances i{runtime::create_virtual_array("POLY1", 84), runtime::create_virtual_array("CHAIN1", 8),
                runtime::create_virtual_array("POS1", 8),
                with_boxes ? runtime::create_virtual_array("BOX1", 54) : 0};
    engine::construct_polygon_instances(vertices, i.polygons, i.chains, i.positions, i.boxes, 0, 12, 5, "test");
    return i;
  }
  struct Lists {
    int32_t polygons, chains, vertices;
    std::vector<engine::POLYGON_LIST> polys() const { return read_items<engine::POLYGON_LIST>(polygons); }
  };
  Lists lists(int32_t super_vertices, engine::POLYGON_HEADER header = {}) {
    Lists l{runtime::create_virtual_array("POLY_", 101), runtime::create_virtual_array("CHAIN_", 8),
            runtime::create_virtual_array("VERT_", 82)};
    engine::construct_polygon_lists(super_vertices, l.polygons, l.chains, l.vertices, 5, header, 0, 4, "test");
    return l;
  }
};

TEST_F(ConstructTest, ASquareIsABoxOrARectanglePolygonAndAHoleIsNot) {
  Instances with_box = instances(vertices_of({rect(0, 0, 8, 8)}), true);
  auto boxes = read_items<engine::BOX_INSTANCE>(with_box.boxes);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(with_box.polys().empty());
  EXPECT_EQ(runtime::number_of_items(with_box.chains, "t"), 0) << "the chain is taken back for a box";
  EXPECT_EQ(+boxes[0].header.layer, 5);
  EXPECT_EQ(+boxes[0].header.editor_reference, -12);
  Instances no_box = instances(vertices_of({rect(0, 0, 8, 8)}), false);
  ASSERT_EQ(no_box.polys().size(), 1u);
  EXPECT_EQ(+no_box.polys()[0].rectangle, 1);
  EXPECT_EQ(+no_box.polys()[0].leg_classes, 0);
  Rings holed = {rect(0, 0, 10, 10), reversed(rect(3, 3, 6, 6))};
  Instances h = instances(vertices_of(holed), true);
  auto p = h.polys();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(+p[0].rectangle, 0);
  EXPECT_EQ(+p[0].chain_count, 2);
  EXPECT_EQ(+p[0].position_count, 8);
  EXPECT_EQ(+p[0].left, 0);
  EXPECT_EQ(+p[0].right, 10) << "the box is the outer chain's";
  EXPECT_EQ(+p[0].top, 10);
  EXPECT_EQ(+p[0].bottom, 0);
  EXPECT_EQ(canonical(h.rings()), canonical(holed));
  EXPECT_EQ(check_rings(h.rings()), "");
}

TEST_F(ConstructTest, BoxesAmongPolygonsLeaveTheirChainsAndPointsInPlace) {
  // Squares that become boxes between figures of four points that do not
  // (a diamond, a square with a hole, a square's hole of four points), in
  // either order: every polygon's chains and points are its own, with no
  // gap or leftover where a box went out.
  const Ring diamond = {{5, 10}, {10, 5}, {5, 0}, {0, 5}};
  auto moved = [](Ring r, int64_t dx) {
    for (auto& q : r) q.x += dx;
    return r;
  };
  const Rings figures = {rect(20, 0, 28, 8),     moved(diamond, 40),        rect(60, 0, 70, 10),
                         reversed(rect(63, 3, 66, 6)), rect(80, 0, 84, 4), moved(diamond, 100),
                         moved(diamond, 120),    rect(140, 0, 150, 10),     reversed(rect(142, 2, 148, 8)),
                         rect(160, 0, 162, 2)};
  Instances with_box = instances(vertices_of(figures), true);
  EXPECT_EQ(runtime::number_of_items(with_box.boxes, "t"), 3);
  const auto polys = with_box.polys();
  ASSERT_EQ(polys.size(), 5u);
  int32_t chains = 0, points = 0;
  for (const engine::POLYGON_INSTANCE& p : polys) {
    EXPECT_EQ(+p.first_chain, chains);
    EXPECT_EQ(+p.first_position, points);
    chains += p.chain_count;
    points += p.position_count;
  }
  EXPECT_EQ(runtime::number_of_items(with_box.chains, "t"), chains);
  EXPECT_EQ(runtime::number_of_items(with_box.positions, "t"), points);
  EXPECT_EQ(canonical(with_box.rings()), canonical(figures));
  // Without boxes the same polygons come out, squares included.
  Instances no_box = instances(vertices_of(figures), false);
  EXPECT_EQ(no_box.polys().size(), 8u);
  EXPECT_EQ(canonical(no_box.rings()), canonical(figures));
}

TEST_F(ConstructTest, LegClassesTellFortyFiveDegreesFromOtherSlopes) {
  Instances diamond = instances(vertices_of({{{5, 10}, {10, 5}, {5, 0}, {0, 5}}}), true);
  ASSERT_EQ(diamond.polys().size(), 1u);
  EXPECT_EQ(+diamond.polys()[0].rectangle, 0);
  EXPECT_EQ(+diamond.polys()[0].leg_classes, 1);
  // A 30-degree leg (dx 7, dy 4 is close; dy/dx = 4/7) is "any other slope".
  Instances triangle = instances(vertices_of({{{0, 4}, {7, 0}, {0, 0}}}), true);
  ASSERT_EQ(triangle.polys().size(), 1u);
  EXPECT_EQ(+triangle.polys()[0].leg_classes, 8);
  Instances both = instances(vertices_of({{{0, 10}, {10, 10}, {20, 0}, {7, 4}, {0, 0}}}), true);
  ASSERT_EQ(both.polys().size(), 1u);
  EXPECT_EQ(+both.polys()[0].leg_classes, 9);
}

TEST_F(ConstructTest, PolygonListsNumberFreshlyAndCloseTheirRings) {
  engine::driver.polygon_counter = 40;
  Lists first = lists(vertices_of({rect(0, 0, 4, 4), rect(10, 0, 14, 4)}));
  auto p = first.polys();
  ASSERT_EQ(p.size(), 2u);
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(+p[i].header.polygon_number, int32_t(41 + i));
    EXPECT_EQ(+p[i].header.connection_number, +p[i].header.polygon_number);
    EXPECT_EQ(+p[i].header.node_number, +p[i].header.polygon_number);
    EXPECT_EQ(+p[i].header.layer, 5);
    EXPECT_EQ(+p[i].field_88, -1);
    EXPECT_EQ(+p[i].origin_tag, 4);
    EXPECT_EQ(+p[i].rectangle, 1);
  }
  EXPECT_EQ(engine::driver.polygon_counter, 42) << "stored back for the cell";
  Lists second = lists(vertices_of({{{0, 0}, {0, 6}, {3, 6}, {3, 3}, {6, 3}, {6, 0}}}));
  ASSERT_EQ(second.polys().size(), 1u);
  EXPECT_EQ(+second.polys()[0].header.polygon_number, 43) << "the next call goes on counting";
  EXPECT_EQ(check_vertex_rings(first.polygons, first.chains, first.vertices), "");
  EXPECT_EQ(check_vertex_rings(second.polygons, second.chains, second.vertices), "");
  auto v = read_items<engine::VERTEX_TYPE>(second.vertices);
  for (const engine::VERTEX_TYPE& x : v) {
    EXPECT_EQ(+x.tree[0], -1);
    EXPECT_EQ(+x.polygon_index, 1);
    EXPECT_EQ(+x.header.polygon_number, 43);
  }
  // A header with a connection number is the polygons' own.
  engine::POLYGON_HEADER given{};
  given.connection_number = 900;
  given.stamp_number = 5;
  Lists kept = lists(vertices_of({rect(0, 0, 4, 4)}), given);
  ASSERT_EQ(kept.polys().size(), 1u);
  EXPECT_EQ(+kept.polys()[0].header.connection_number, 900);
  EXPECT_EQ(+kept.polys()[0].header.stamp_number, 5);
  EXPECT_EQ(+kept.polys()[0].header.polygon_number, 1) << "numbered within the list";
}

TEST_F(ConstructTest, APolygonOfSkippedVerticesMakesNothing) {
  int32_t v = runtime::create_virtual_array("VERT_", engine::kSuperVertexBytes);
  for (int i = 0; i < 3; ++i) {
    SUPER_VERTEX s{};
    s.skipped = 1;
    s.x = i;
    s.y = i * i;
    s.vertex_number = 100 + i;
    s.next = 100 + (i + 1) % 3;
    s.last = 100 + (i + 2) % 3;
    s.header.polygon_number = 9;
    runtime::add_item(v, &s, "t");
  }
  Instances i = instances(v, true);
  EXPECT_TRUE(i.polys().empty());
  EXPECT_EQ(runtime::number_of_items(i.chains, "t"), 0);
  EXPECT_EQ(runtime::number_of_items(i.positions, "t"), 0);
}

TEST_F(ConstructTest, PolygonListingSortsVerticesByPolygonThenNumber) {
  // Shuffled vertices: polygon numbers close together (counted out), far
  // apart (compared), a polygon of many vertices, one of two.  The records
  // come back whole, by polygon and then vertex number, and one count a
  // polygon.
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> polygons;  // number, vertices
  };
  const Case cases[] = {
      {"close", {{3, 4}, {1, 4}, {2, 40}, {5, 2}, {4, 6}}},
      {"far apart", {{7, 4}, {2000000000, 3}, {1, 25}, {900000, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<SUPER_VERTEX> all;
    for (const auto& [number, count] : c.polygons)
      for (int32_t k = 0; k < count; ++k) {
        SUPER_VERTEX s{};
        s.vertex_number = 1000 - 3 * k;
        s.x = k;
        s.y = number % 1000;
        s.header.polygon_number = number;
        all.push_back(s);
      }
    std::mt19937 rng(5);
    std::shuffle(all.begin(), all.end(), rng);
    int32_t v = runtime::create_virtual_array("VERT_", engine::kSuperVertexBytes);
    for (const SUPER_VERTEX& s : all) runtime::add_item(v, &s, "t");
    int32_t largest = 0;
    int32_t counts = engine::list_polygons(v, &largest, "t");
    auto sorted = c.polygons;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> expected_counts;
    for (const auto& p : sorted) expected_counts.push_back(p.second);
    EXPECT_EQ(read_items<int32_t>(counts), expected_counts) << c.name;
    EXPECT_EQ(largest, *std::max_element(expected_counts.begin(), expected_counts.end())) << c.name;
    auto back = read_items<SUPER_VERTEX>(v);
    ASSERT_EQ(back.size(), all.size()) << c.name;
    size_t at = 0;
    for (const auto& [number, count] : sorted)
      for (int32_t k = count - 1; k >= 0; --k, ++at) {
        EXPECT_EQ(+back[at].header.polygon_number, number) << c.name << " at " << at;
        EXPECT_EQ(+back[at].vertex_number, 1000 - 3 * k) << c.name << " at " << at;
        EXPECT_EQ(+back[at].x, k) << c.name << " at " << at;
        EXPECT_EQ(+back[at].y, number % 1000) << c.name << " at " << at;
      }
  }
}

TEST_F(ConstructTest, BrokenVertexSetsStopTheRun) {
  int32_t v = runtime::create_virtual_array("VERT_", engine::kSuperVertexBytes);
  SUPER_VERTEX s{};
  s.vertex_number = 1;
  s.header.polygon_number = 3;
  runtime::add_item(v, &s, "t");
  EXPECT_NE(stops([&] { engine::list_polygons(v, nullptr, "t"); }).find("Internal error listpoly--6"),
            std::string::npos);
  runtime::add_item(v, &s, "t");
  EXPECT_NE(stops([&] { engine::list_polygons(v, nullptr, "t"); }).find("Internal error sortsupv--1"),
            std::string::npos);
  int32_t w = runtime::create_virtual_array("VERT_2", engine::kSuperVertexBytes);
  for (int i = 0; i < 2; ++i) {
    SUPER_VERTEX t{};
    t.vertex_number = 10 + i;
    t.next = 77;  // no such vertex
    t.last = 10 + (1 - i);
    t.header.polygon_number = 4;
    runtime::add_item(w, &t, "t");
  }
  EXPECT_NE(stops([&] { instances(w, true); }).find("Internal error getsubs.cod"), std::string::npos);
}

TEST_F(ConstructTest, EditorNumbersOfMergedComponentsAreKept) {
  engine::input_pass.TAVO_NUMBERS = runtime::create_virtual_array("TAVO_NUMBERS", 4);
  int32_t first = 2147483647;
  runtime::add_item(engine::input_pass.TAVO_NUMBERS, &first, "t");
  engine::run_options.keep_editor_numbers = 1;
  engine::set_input_layer_test([](int32_t) { return 1; });
  std::vector<FRACTURE_LINE> lines;
  append_ring_lines(lines, rect(0, 0, 10, 10), 3);
  for (FRACTURE_LINE& l : lines) l.carry_1 = -21;
  size_t half = lines.size();
  append_ring_lines(lines, rect(5, 5, 15, 15), 3);
  for (size_t i = half; i < lines.size(); ++i) lines[i].carry_1 = -34;
  Instances i = instances(vertices_of({}, &lines), false);
  auto p = i.polys();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(+p[0].header.editor_count, 2);
  ASSERT_EQ(+p[0].header.editor_reference, 1);
  auto numbers = read_items<int32_t>(engine::input_pass.TAVO_NUMBERS);
  EXPECT_EQ(numbers, (std::vector<int32_t>{2147483647, 21, 34}));
  // One component: its one number, negated.
  lines.resize(half);
  Instances one = instances(vertices_of({}, &lines), false);
  ASSERT_EQ(one.polys().size(), 1u);
  EXPECT_EQ(+one.polys()[0].header.editor_reference, -21);
  EXPECT_EQ(+one.polys()[0].header.editor_count, 0);
}

// A polygon with few vertices whose components name many editor numbers
// keeps them all: the buffer grows instead of stopping the run.
TEST_F(ConstructTest, ManyEditorNumbersOnFewVerticesAreAllKept) {
  engine::input_pass.TAVO_NUMBERS = runtime::create_virtual_array("TAVO_NUMBERS", 4);
  int32_t first = 2147483647;
  runtime::add_item(engine::input_pass.TAVO_NUMBERS, &first, "t");
  engine::run_options.keep_editor_numbers = 1;
  engine::set_input_layer_test([](int32_t) { return 1; });
  std::vector<FRACTURE_LINE> lines;
  std::vector<int32_t> expected;
  for (int k = 0; k < 2; ++k) {
    const int32_t at = runtime::number_of_items(engine::input_pass.TAVO_NUMBERS, "t");
    for (int32_t n = 0; n < 9; ++n) {
      const int32_t number = 100 * (k + 1) + n;
      runtime::add_item(engine::input_pass.TAVO_NUMBERS, &number, "t");
      expected.push_back(number);
    }
    const size_t from = lines.size();
    append_ring_lines(lines, rect(10 * k, 0, 10 * k + 10, 10), 3);
    for (size_t i = from; i < lines.size(); ++i) lines[i].carry_1 = at, lines[i].carry_2 = 9;
  }
  Instances i = instances(vertices_of({}, &lines), false);
  auto p = i.polys();
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(+p[0].header.editor_count, 18);
  auto numbers = read_items<int32_t>(engine::input_pass.TAVO_NUMBERS);
  std::vector<int32_t> kept(numbers.begin() + p[0].header.editor_reference,
                            numbers.begin() + p[0].header.editor_reference + 18);
  EXPECT_EQ(kept, expected);
}

TEST_F(ConstructTest, SmoothingDropsCollinearPointsAndSlivers) {
  // Pass 1 removes the point on a straight octilinear run even with h = 0.
  std::vector<engine::L_POSITION> square = {{0, 0}, {0, 5}, {0, 10}, {10, 10}, {10, 0}};
  int32_t n = 0;
  engine::smooth_chain(square.data(), nullptr, int32_t(square.size()), &n, 0, 1, "t");
  EXPECT_EQ(n, 4);
  // A three-point sliver whose middle lies less than h off the line vanishes.
  std::vector<engine::L_POSITION> sliver = {{0, 0}, {50, 1}, {100, 0}};
  engine::smooth_chain(sliver.data(), nullptr, 3, &n, 2, 1, "t");
  EXPECT_EQ(n, 0);
  // A plain triangle stays.
  std::vector<engine::VERTEX_TYPE> tri(3);
  tri[0].x = 0, tri[0].y = 0, tri[1].x = 50, tri[1].y = 40, tri[2].x = 100, tri[2].y = 0;
  engine::smooth_chain(nullptr, tri.data(), 3, &n, 2, 1, "t");
  EXPECT_EQ(n, 3);
  EXPECT_NE(stops([&] { engine::smooth_chain(square.data(), tri.data(), 3, &n, 2, 1, "here"); })
                .find("Internal error smoothc--1 at here"),
            std::string::npos);
  EXPECT_NE(stops([&] { engine::smooth_chain(square.data(), nullptr, 3, &n, 2, 3, "here"); })
                .find("Internal error smoothc--2 at here"),
            std::string::npos);
  EXPECT_EQ(engine::is_collinear_octilinear(0, 5, 0, 5), 1);
  EXPECT_EQ(engine::is_collinear_octilinear(3, 3, 2, 2), 1);
  EXPECT_EQ(engine::is_collinear_octilinear(1, 2, 2, 4), 0) << "collinear but not octilinear";
  EXPECT_EQ(engine::is_removable_vertex(1, 1, 2, -1, 2, 2, 5), 1);
  EXPECT_EQ(engine::is_removable_vertex(1, 1, 3, -1, 2, 2, 5), 0);
  EXPECT_EQ(engine::is_removable_vertex(10, 0, 0, 10, 1, 2, 5), 0) << "a long corner stays";
  EXPECT_EQ(engine::is_removable_vertex(10, 0, 10, 0, 1, 2, 5), 1) << "a long straight run goes";
  // Realigning the point after a removed jog on a horizontal run.
  engine::L_POSITION moved = engine::realign_next_vertex({0, 0}, {20, 0}, {21, 1}, {21, 10}, 2);
  EXPECT_EQ(+moved.x, 21);
  EXPECT_EQ(+moved.y, 0);
  // A long leg that leaves a vertical run at a shallow angle is no jog: the
  // point at its end stays (pulled onto the run's line it would cut the
  // figure's corner off, 9875 units away).
  moved = engine::realign_next_vertex({-40016, 321595}, {-40016, 321556}, {-49891, 294400}, {-69344, 294400}, 16);
  EXPECT_EQ(+moved.x, -49891);
  EXPECT_EQ(+moved.y, 294400);
  std::vector<engine::L_POSITION> piece = {{-40016, 321595}, {-40016, 321556}, {-49891, 294400}, {-69344, 294400},
                                           {-69344, 312333}};
  engine::smooth_chain(piece.data(), nullptr, 5, &n, 16, 1, "t");
  ASSERT_EQ(n, 4) << "the vertex 14 units off the chord goes";
  EXPECT_EQ(+piece[1].x, -49891);
  EXPECT_EQ(+piece[1].y, 294400);
}

// Chains of right angles: a leg as long as the tolerance keeps its corners,
// one unit shorter does not, in either form of the chain.
TEST_F(ConstructTest, SmoothingKeepsRightAnglesWithLegsOfTheTolerance) {
  using P = engine::L_POSITION;
  struct Case {
    const char* name;
    std::vector<P> chain;
    int32_t h;
    std::vector<P> expected;
  };
  const std::vector<P> bar = {{0, 0}, {0, 2}, {10, 2}, {10, 0}};
  const std::vector<P> ell = {{0, 0}, {0, 10}, {3, 10}, {3, 3}, {10, 3}, {10, 0}};
  const std::vector<P> notch = {{0, 0}, {0, 10}, {4, 10}, {4, 8}, {6, 8}, {6, 10}, {10, 10}, {10, 0}};
  const std::vector<Case> cases = {
      {"a bar as thick as the tolerance", bar, 2, bar},
      {"a bar thinner than the tolerance", bar, 3, {}},
      {"an L whose arm is the tolerance wide", ell, 3, ell},
      {"a notch as deep as the tolerance", notch, 2, notch},
      {"a notch shallower than the tolerance", notch, 3, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
      {"no tolerance", notch, 0, notch},
  };
  for (const Case& c : cases) {
    std::vector<P> points = c.chain;
    int32_t n = -1;
    engine::smooth_chain(points.data(), nullptr, int32_t(points.size()), &n, c.h, 1, "t");
    points.resize(size_t(std::max(n, 0)));
    EXPECT_EQ(points.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < std::min(points.size(), c.expected.size()); ++i)
      EXPECT_TRUE(points[i].x == c.expected[i].x && points[i].y == c.expected[i].y) << c.name << " point " << i;
    std::vector<engine::VERTEX_TYPE> vertices(c.chain.size());
    for (size_t i = 0; i < c.chain.size(); ++i) vertices[i].x = c.chain[i].x, vertices[i].y = c.chain[i].y;
    engine::smooth_chain(nullptr, vertices.data(), int32_t(vertices.size()), &n, c.h, 1, "t");
    EXPECT_EQ(size_t(std::max(n, 0)), c.expected.size()) << c.name << " as vertices";
  }
}

// A closed chain begun at its vertex first and smoothed with a tolerance of
// 16 units, its vertices listed in order of x, then y.
std::string smoothed_from(const std::vector<engine::L_POSITION>& joined, size_t first) {
  std::vector<engine::L_POSITION> chain(joined.begin() + long(first), joined.end());
  chain.insert(chain.end(), joined.begin(), joined.begin() + long(first));
  int32_t n = 0;
  engine::smooth_chain(chain.data(), nullptr, int32_t(chain.size()), &n, 16, 1, "t");
  chain.resize(size_t(n));
  std::sort(chain.begin(), chain.end(), [](const engine::L_POSITION& a, const engine::L_POSITION& b) {
    return std::make_pair(a.x, a.y) < std::make_pair(b.x, b.y);
  });
  std::string got;
  for (const engine::L_POSITION& p : chain) got += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return got;
}

TEST_F(ConstructTest, SmoothingKeepsAThinTipBesideAPointACutLeftOffItsSide) {
  // A thin triangle whose tip a seam cut off, joined again: its lower side
  // has the two vertices the seams' cuts rounded a fraction of a unit off
  // it, and the tip lies 12 units off the line from the first of them to
  // the triangle's far corner.  The cut's vertices go and the tip stays,
  // wherever the chain begins.
  const std::vector<engine::L_POSITION> joined = {
      {220800, 172800}, {246400, 148800}, {248000, 147200}, {241200, 153600}, {223936, 169848}};
  for (size_t first = 0; first < joined.size(); ++first) {
    EXPECT_EQ(smoothed_from(joined, first), "(220800,172800)(246400,148800)(248000,147200)")
        << "chain beginning at vertex " << first;
  }
}

TEST_F(ConstructTest, SmoothingKeepsTheEndOfA45DegreeSideAtAJogOfAUnit) {
  // A parent's 45-degree side ends where a placed cell's slanted side took
  // over, the cell's side passing a unit beside the side's end: of the two
  // points of the jog, the one on the cell's side goes, and the 45-degree
  // side keeps its direction up to the corner beyond (taking the side's end
  // instead would turn that corner off its right angle), wherever the chain
  // begins.
  const std::vector<engine::L_POSITION> joined = {{113600, 393600}, {123200, 384000}, {117746, 378546},
                                                  {117745, 378546}, {137600, 356800}, {100000, 356800}};
  for (size_t first = 0; first < joined.size(); ++first) {
    EXPECT_EQ(smoothed_from(joined, first),
              "(100000,356800)(113600,393600)(117746,378546)(123200,384000)(137600,356800)")
        << "chain beginning at vertex " << first;
  }
}

TEST_F(ConstructTest, SmoothingTakesTheJogOfACut45DegreeSideBackToTheCornerInEveryTurn) {
  // A small right triangle whose 45-degree side an upright seam cut a unit
  // above its lower end, read without the sliver beyond the cut: a jog of
  // the tolerance's length between the level side and the slanted one.  Of
  // the jog's ends the one on the slanted side goes and the other moves
  // along the level side to the triangle's corner, so that the slanted side
  // keeps its 45 degrees (taking the point on it alone turned it, and the
  // tip's angle with it), in every turn and mirror of the figure and
  // wherever the chain begins.
  using P = engine::L_POSITION;
  const std::vector<P> piece = {{321600, 73600}, {321600, 70400}, {318416, 70400}, {318416, 70416}};
  const std::vector<P> uncut = {{321600, 73600}, {321600, 70400}, {318400, 70400}};
  auto sorted_text = [](std::vector<P> points) {
    std::sort(points.begin(), points.end(),
              [](const P& a, const P& b) { return std::make_pair(a.x, a.y) < std::make_pair(b.x, b.y); });
    std::string s;
    for (const P& p : points) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
  };
  for (int turn = 0; turn < 8; ++turn) {
    auto moved = [turn](P p) {
      for (int k = 0; k < turn % 4; ++k) p = P{-p.y, p.x};
      if (turn >= 4) p.x = -p.x;
      return p;
    };
    std::vector<P> chain, expected;
    for (const P& p : piece) chain.push_back(moved(p));
    for (const P& p : uncut) expected.push_back(moved(p));
    // A mirror turns the chain's sense: it is walked backwards to keep it.
    if (turn >= 4) std::reverse(chain.begin(), chain.end());
    for (size_t first = 0; first < chain.size(); ++first)
      EXPECT_EQ(smoothed_from(chain, first), sorted_text(expected)) << "turn " << turn << ", chain beginning at vertex "
                                                                    << first;
  }
}

// The parent's own part of a layer, the merged figure less the placed cells'
// figures, may be a thin tip that stands on a cell's figure: smoothed alone,
// the triangle went whole where its corners on the cell's side were taken
// for slivers, while the figure merged whole (the flattened copy) kept its
// far corner and with it the tip.  The tip stays when its far corner stands
// off the line of the other two by the tolerance or more, as in the merged
// figure; a narrower one goes, as the merged figure's corner does, and so
// does a sliver that lies along the cell's side, and a tip that stands on no
// figure.  Tolerance 16 units.
TEST_F(ConstructTest, SmoothingKeepsATipStandingOnAPlacedFigureAsTheWholeFigureDoes) {
  using P = engine::L_POSITION;
  const Rings box = {rect(0, 0, 10000, 10000)};
  const Rings far_box = {rect(50000, 50000, 60000, 60000)};
  // A placed triangle; the parent's part below its shallow lower side: a
  // tip of the parent's thin triangle, from the two corners where its sides
  // leave the cell's side, and a sliver under a unit wide along that side
  // from where the merge bent it back to the cell's corner.
  const Rings triangle = {Ring{{217600, 305600}, {249600, 331200}, {246400, 318400}}};
  struct Case {
    const char* name;
    const Rings* placed;
    std::vector<P> chain;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"a tip as wide as the tolerance", &box, {{5000, 0}, {5016, 0}, {5008, -1000}}, 3},
      {"a tip a unit narrower", &box, {{5000, 0}, {5015, 0}, {5007, -1000}}, 0},
      {"a tip standing on no figure", &far_box, {{5000, 0}, {5016, 0}, {5008, -1000}}, 0},
      {"a sliver along the figure's side", &box, {{5000, 0}, {6000, 0}, {5500, -10}}, 0},
      {"a tip under a slanted side with a sliver to the cell's corner", &triangle,
       {{220480, 306880}, {217600, 305600}, {220465, 306873}, {220800, 305600}}, 3},
  };
  for (const Case& c : cases) {
    const engine::KeepTipsOnFigures tips(make_line_array(*c.placed, 3));
    std::vector<P> points = c.chain;
    int32_t n = -1;
    engine::smooth_chain(points.data(), nullptr, int32_t(points.size()), &n, 16, 1, "t");
    EXPECT_EQ(size_t(std::max(n, 0)), c.kept) << c.name;
  }
  // Without a placed figure the tip is smoothed away as before.
  std::vector<P> tip = {{5000, 0}, {5016, 0}, {5008, -1000}};
  int32_t n = -1;
  engine::smooth_chain(tip.data(), nullptr, 3, &n, 16, 1, "t");
  EXPECT_EQ(n, 0);
}

// The parent's own part where a placed cell's figure was taken away from
// it, the points where the cell's sides bound the part kept, wherever the
// chain begins.
// - A thin tip of the part ends on the cell's shallow side in a cut of 21
//   units, with the sweep's one-unit level step at its lower end: one end
//   of the step goes, and the cut's upper corner, 13 units off the line
//   from the tip's side to the step, stays, so that the part still meets
//   the cell along the cut.  (Taken away, the two met at a point only, and
//   merged again the tip stood alone.)
// - A box's upright side meets the cell's shallow side across a level step
//   of 4 units to the cut's corner: the corner goes across the step as
//   without the points, and the side stays upright.
TEST_F(ConstructTest, SmoothingKeepsTheCornersOfAShortCutAlongAPlacedCellsSide) {
  struct Case {
    const char* what;
    std::vector<engine::L_POSITION> chain;
    std::vector<std::array<int32_t, 2>> cut;
    // With the cut's points kept and without them (either end of the step).
    std::set<std::string> kept, without;
  };
  const Case cases[] = {
      {"a tip's short cut", {{222400, 307200}, {226885, 308695}, {226905, 308687}, {226906, 308687}, {206400, 300800}},
       {{226885, 308695}, {226905, 308687}},
       {"(206400,300800)(222400,307200)(226885,308695)(226906,308687)",
        "(206400,300800)(222400,307200)(226885,308695)(226905,308687)"},
       {"(206400,300800)(222400,307200)(226906,308687)", "(206400,300800)(222400,307200)(226905,308687)"}},
      {"a box's side across a step",
       {{148800, 241600}, {155200, 241600}, {155200, 202286}, {155204, 202286}, {148806, 201829}, {148800, 201829}},
       {{148806, 201829}, {155204, 202286}},
       {"(148800,201829)(148800,241600)(155200,202286)(155200,241600)"},
       {"(148800,201829)(148800,241600)(155200,202286)(155200,241600)"}},
  };
  for (const Case& c : cases) {
    for (size_t first = 0; first < c.chain.size(); ++first) {
      const std::string alone = smoothed_from(c.chain, first);
      EXPECT_EQ(c.without.count(alone), 1u) << c.what << ", beginning at vertex " << first << ": " << alone;
      const engine::KeepPoints keep(c.cut);
      const std::string got = smoothed_from(c.chain, first);
      EXPECT_EQ(c.kept.count(got), 1u) << c.what << " kept, beginning at vertex " << first << ": " << got;
    }
  }
}

// An outline that passes one point twice, where a tiny notch closes at a box's
// corner that a slanted side runs through: the side's vertex at the corner
// lies half a unit off the line of its neighbours, but taken away it would
// leave the side crossing the box.  Neither of the two vertices there goes,
// in either form of the chain, wherever the chain begins.
TEST_F(ConstructTest, SmoothingKeepsAPointTheOutlinePassesTwice) {
  using P = engine::L_POSITION;
  const std::vector<P> chain = {{80000, 65600}, {67200, 72000}, {66133, 72533}, {65600, 72000},
                                {67200, 72000}, {67200, 17600}, {80000, 17600}};
  for (size_t first = 0; first < chain.size(); ++first) {
    std::vector<P> points(chain.begin() + long(first), chain.end());
    points.insert(points.end(), chain.begin(), chain.begin() + long(first));
    std::vector<engine::VERTEX_TYPE> vertices(points.size());
    for (size_t i = 0; i < points.size(); ++i) vertices[i].x = points[i].x, vertices[i].y = points[i].y;
    int32_t n = -1, m = -1;
    engine::smooth_chain(points.data(), nullptr, int32_t(points.size()), &n, 16, 1, "t");
    engine::smooth_chain(nullptr, vertices.data(), int32_t(vertices.size()), &m, 16, 1, "t");
    EXPECT_EQ(n, 7) << "chain beginning at vertex " << first;
    EXPECT_EQ(m, 7) << "chain beginning at vertex " << first;
    int at_corner = 0;
    for (int32_t i = 0; i < std::max(n, 0); ++i) at_corner += points[size_t(i)].x == 67200 && points[size_t(i)].y == 72000;
    EXPECT_EQ(at_corner, 2) << "chain beginning at vertex " << first;
  }
}

}  // namespace
