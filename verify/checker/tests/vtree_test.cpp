// Vertex trees and the last step of an error segment: quadrants and shared
// leaves, the near-vertex search against a brute-force distance test, the
// searches kept from edge to edge or answered from one walk against a search
// from the root, and cutting error lines to the panel window.
#include "verify/checker/vtree.h"

#include <algorithm>
#include <array>
#include <random>

#include "verify/checker/tests/fixture.h"
#include "verify/runtime/runtime.h"

using checker::ERROR_LINE;
using checker::make_error_line;
using checker::TreeNode;
using engine::VERTEX_TYPE;

namespace chk_test {
namespace {

class VertexTreeTest : public CheckerTest {
 protected:
  static VERTEX_TYPE vertex(int32_t x, int32_t y) {
    VERTEX_TYPE v{};
    v.x = x;
    v.y = y;
    v.header.polygon_number = 1;
    return v;
  }
};

TEST_F(VertexTreeTest, TheTreeBoxIsAPowerOfTwoSquareWithItsRadius) {
  checker::set_tree_box(10, 110, 60, 0);
  const int32_t* b = checker::checker_state.tree_box;
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[1], 138);
  EXPECT_EQ(b[2], 128);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(checker::checker_state.tree_radius, 91);  // 128 * sqrt(2) / 2 = 90.5
  // 128 -> 64 -> 32 -> 16 -> 8 -> 4: depth limit 6.
  EXPECT_EQ(checker::tree_depth_limit(), 6);
}

TEST_F(VertexTreeTest, MidlinesBelongToTheLeftAndBottomHalvesAndEqualPointsShareALeaf) {
  // A box whose midpoint is floor(-5 / 2) = -3 in both directions.
  checker::checker_state.tree_box[0] = -5;
  checker::checker_state.tree_box[1] = 0;
  checker::checker_state.tree_box[2] = 0;
  checker::checker_state.tree_box[3] = -5;
  std::vector<VERTEX_TYPE> v = {vertex(-3, -3), vertex(-2, -2)};
  std::vector<TreeNode> nodes;
  int32_t entered = 0;
  checker::make_tree(v, 0, checker::kLayerTreeLink, nodes, &entered, "test");
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(nodes[0].slot[2], ~0) << "(-3, -3) is left-bottom";
  EXPECT_EQ(nodes[0].slot[1], ~1) << "(-2, -2) is right-top";
  // Many vertices at one point in a deep tree: one leaf chain.
  checker::set_tree_box(0, 1 << 20, 1 << 20, 0);
  std::vector<VERTEX_TYPE> same = {vertex(77, 77), vertex(5, 5), vertex(77, 77), vertex(77, 77), vertex(78, 77)};
  checker::make_tree(same, 100, checker::kPolygonTreeLink, nodes, &entered, "test");
  std::vector<int32_t> found;
  checker::find_near_vertices(nodes, found, 0, {77, 77}, {77, 77});
  // One leaf chain, newest first: the three equal points, and (78, 77) too,
  // which meets them in a box of the depth limit (side 4).
  ASSERT_NE(std::find(found.begin(), found.end(), 104), found.end());
  std::vector<int32_t> chain;
  for (int32_t k = 104; k >= 0; k = same[size_t(k - 100)].tree[checker::kPolygonTreeLink]) chain.push_back(k);
  EXPECT_EQ(chain, (std::vector<int32_t>{104, 103, 102, 100}));
  // Vertices without a polygon number stay out.
  std::vector<VERTEX_TYPE> none = {vertex(1, 1)};
  none[0].header.polygon_number = 0;
  checker::make_tree(none, 0, checker::kLayerTreeLink, nodes, &entered, "test");
  EXPECT_EQ(entered, 0);
}

TEST_F(VertexTreeTest, TheSearchFindsEveryVertexNearAnEdge) {
  // Vertices scattered, or walked in small steps as a polygon's corners come
  // (the tree is entered from the last vertex's place), some on midlines.
  for (const bool walked : {false, true}) {
    std::mt19937 rng(17);
    checker::set_tree_box(-500, 500, 500, -500);
    std::uniform_int_distribution<int32_t> coordinate(-500, 500);
    std::vector<VERTEX_TYPE> v;
    checker::Point at{0, 0};
    const int32_t* box = checker::checker_state.tree_box;
    const int32_t mid = (box[0] + box[1]) / 2;  // the square's midlines in both directions
    for (int i = 0; i < 2000; ++i) {
      if (!walked || i % 50 == 0) {
        at = {coordinate(rng), coordinate(rng)};
      } else {
        const int32_t step = int32_t(rng() % 9) - 4;
        if (rng() % 2) at.x = std::clamp(at.x + step, -500, 500);
        else at.y = std::clamp(at.y + step, -500, 500);
        if (rng() % 8 == 0) at.x = rng() % 2 ? mid : (box[0] + mid) / 2;  // onto a midline
        if (rng() % 8 == 0) at.y = rng() % 2 ? mid : (box[3] + mid) / 2;
      }
      v.push_back(vertex(at.x, at.y));
    }
    std::vector<TreeNode> nodes;
    checker::make_tree(v, 0, checker::kLayerTreeLink, nodes, nullptr, "test");
    // Each vertex lies in the leaf that the midlines lead to from the root: a
    // point on a midline in the left or bottom half.
    for (size_t k = 0; k < v.size(); ++k) {
      int64_t left = box[0], right = box[1], top = box[2], bottom = box[3];
      int32_t slot = 0;
      for (int32_t node = 0;;) {
        const int64_t mx = (left + right) >> 1, my = (top + bottom) >> 1;
        const bool east = v[k].x > mx, north = v[k].y > my;
        slot = nodes[size_t(node)].slot[(east ? 1 : 0) + (north ? 0 : 2)];
        if (slot <= 0) break;
        node = slot;
        (east ? left : right) = mx;
        (north ? bottom : top) = my;
      }
      bool there = false;
      for (int32_t n = ~slot; slot < 0 && n >= 0 && !there; n = v[size_t(n)].tree[checker::kLayerTreeLink])
        there = n == int32_t(k);
      ASSERT_TRUE(there) << (walked ? "walked " : "scattered ") << "vertex " << k << " (" << v[k].x << ","
                         << v[k].y << ")";
    }
    for (int round = 0; round < 200; ++round) {
      checker::Point p{coordinate(rng), coordinate(rng)}, q{coordinate(rng), coordinate(rng)};
      if (walked && round % 2 == 0) {  // among the walked vertices
        const VERTEX_TYPE& near = v[rng() % v.size()];
        p = {near.x, near.y};
        q = {near.x + int32_t(rng() % 41) - 20, near.y + int32_t(rng() % 41) - 20};
      }
      if (round % 3 == 0) q.y = p.y;
      if (round % 3 == 1) q.x = p.x;
      double d = double(rng() % 40);
      std::vector<int32_t> found;
      checker::find_near_vertices(nodes, found, d, p, q);
      std::vector<uint8_t> seen(v.size(), 0);
      for (int32_t leaf : found)
        for (int32_t k = leaf; k >= 0; k = v[size_t(k)].tree[checker::kLayerTreeLink]) seen[size_t(k)] = 1;
      for (size_t k = 0; k < v.size(); ++k) {
        if (!checker::point_close_to_line({v[k].x, v[k].y}, p, q, d, 0, nullptr, true)) continue;
        EXPECT_TRUE(seen[k]) << (walked ? "walked " : "scattered ") << "vertex (" << v[k].x << "," << v[k].y
                             << ") near edge (" << p.x << "," << p.y << ")-(" << q.x << "," << q.y << ") d " << d;
      }
    }
  }
}

TEST_F(VertexTreeTest, ASearcherKeptFromEdgeToEdgeFindsWhatASearchFromTheRootFinds) {
  // Rectangles' corners on a grid, some at one point, in a deep tree; the
  // edges walked in order, each near the last, with jumps far away, oblique
  // edges and searches that touch midlines or leave the tree box.  The kept
  // descent must give the same leaves in the same order, and the same count
  // of visited boxes, as a search from the root for every edge.
  std::mt19937 rng(29);
  checker::set_tree_box(0, 4096, 4096, 0);
  std::vector<VERTEX_TYPE> v;
  for (int i = 0; i < 3000; ++i) {
    const int32_t x = int32_t(rng() % 4096), y = int32_t(rng() % 4096);
    v.push_back(vertex(x, y));
    if (i % 7 == 0) v.push_back(vertex(x, y));
  }
  std::vector<TreeNode> nodes;
  checker::make_tree(v, 0, checker::kLayerTreeLink, nodes, nullptr, "test");
  checker::NearVertexSearch near(nodes);
  checker::Point at{2048, 2048};
  for (int round = 0; round < 3000; ++round) {
    checker::Point next = at;
    const int32_t step = int32_t(rng() % 64) - 32;
    switch (rng() % 8) {
      case 0: next = {int32_t(rng() % 4200) - 50, int32_t(rng() % 4200) - 50}; break;
      case 1: next = {at.x + step, at.y + int32_t(rng() % 9) - 4}; break;
      case 2: next = {2048, at.y}; break;  // onto the root's midline
      case 3: next = {at.x, at.y + step}; break;
      default: if (rng() % 2) next.x += step; else next.y += step;
    }
    const double d = double(rng() % 24);
    std::vector<int32_t> kept, fresh;
    const int64_t visits = checker::checker_state.statistics.node_visits;
    near.find(kept, d, at, next);
    const int64_t kept_visits = checker::checker_state.statistics.node_visits - visits;
    checker::find_near_vertices(nodes, fresh, d, at, next);
    const int64_t fresh_visits = checker::checker_state.statistics.node_visits - visits - kept_visits;
    ASSERT_EQ(kept, fresh) << "edge " << round << " (" << at.x << "," << at.y << ")-(" << next.x << ","
                           << next.y << ") d " << d;
    ASSERT_EQ(kept_visits, fresh_visits) << "edge " << round;
    at = next;
  }
}

// The search as the tree's order defines it, node by node: a node met is
// visited, its leaves listed in slot order (left-top, right-top, left-bottom,
// right-bottom), then its children whose boxes meet the search box, in the
// same order; an oblique edge's search leaves out a node whose midpoint is
// farther from the edge's line than the node's radius and the distance.
void search_by_order(const std::vector<TreeNode>& nodes, int32_t node, checker::TreeBox b, int32_t radius,
                     const checker::TreeBox& search, checker::Point p, checker::Point q, double d,
                     std::vector<int32_t>& found, int64_t& visits) {
  ++visits;
  auto meets = [&](const checker::TreeBox& c) {
    return c.left <= search.right && c.right >= search.left && c.bottom <= search.top && c.top >= search.bottom;
  };
  if (!meets(b)) return;
  auto floor_half = [](int64_t sum) { return int32_t(sum >= 0 ? sum / 2 : -((-sum + 1) / 2)); };
  const int32_t mx = floor_half(int64_t(b.left) + b.right), my = floor_half(int64_t(b.top) + b.bottom);
  if (p.x != q.x && p.y != q.y && !checker::point_close_to_line({mx, my}, p, q, double(radius) + d, 0, nullptr, false))
    return;
  for (const int32_t slot : nodes[size_t(node)].slot)
    if (slot < 0) found.push_back(~slot);
  for (int s = 0; s < 4; ++s) {
    const int32_t slot = nodes[size_t(node)].slot[s];
    if (slot <= 0) continue;
    const checker::TreeBox c{s & 1 ? mx : b.left, s & 1 ? b.right : mx, s & 2 ? my : b.top, s & 2 ? b.bottom : my};
    if (meets(c)) search_by_order(nodes, slot, c, int32_t((int64_t(radius) + 1) / 2), search, p, q, d, found, visits);
  }
}

TEST_F(VertexTreeTest, ASearchFindsTheLeavesInTheTreesOrderAndVisitsTheBoxesItMeets) {
  // Trees whose box has odd and negative midline sums, vertices scattered
  // and clustered, searched by level, upright and oblique edges, small and
  // wide, some beyond the tree box: the leaves, their order and the count of
  // visited boxes are those of the walk by the tree's order.
  std::mt19937 rng(53);
  for (const auto& box : {std::array<int32_t, 4>{-3001, 1000, 2000, -1999}, std::array<int32_t, 4>{7, 900, 611, 3}}) {
    checker::set_tree_box(box[0], box[1], box[2], box[3]);
    const int32_t* tb = checker::checker_state.tree_box;
    const int32_t side = tb[1] - tb[0];
    std::vector<VERTEX_TYPE> v;
    for (int i = 0; i < 2500; ++i) {
      const bool cluster = i % 3 == 0;
      const int32_t x = tb[0] + 1 + int32_t(rng() % uint32_t(cluster ? 64 : side - 1));
      const int32_t y = tb[3] + 1 + int32_t(rng() % uint32_t(cluster ? 64 : side - 1));
      v.push_back(vertex(x, y));
    }
    std::vector<TreeNode> nodes;
    checker::make_tree(v, 0, checker::kLayerTreeLink, nodes, nullptr, "test");
    for (int round = 0; round < 800; ++round) {
      const int32_t reach = round % 10 == 0 ? side : 200;
      checker::Point p{tb[0] - 20 + int32_t(rng() % uint32_t(side + 40)), tb[3] - 20 + int32_t(rng() % uint32_t(side + 40))};
      checker::Point q{p.x + int32_t(rng() % uint32_t(2 * reach)) - reach, p.y + int32_t(rng() % uint32_t(2 * reach)) - reach};
      if (round % 3 == 0) q.y = p.y;
      if (round % 3 == 1) q.x = p.x;
      const double d = double(rng() % 30);
      std::vector<int32_t> found, expected;
      const int64_t before = checker::checker_state.statistics.node_visits;
      checker::find_near_vertices(nodes, found, d, p, q);
      const int64_t visits = checker::checker_state.statistics.node_visits - before;
      int64_t expected_visits = 0;
      search_by_order(nodes, 0, {tb[0], tb[1], tb[2], tb[3]}, checker::checker_state.tree_radius,
                      checker::NearVertexSearch::search_box(d, p, q), p, q, d, expected, expected_visits);
      ASSERT_EQ(found, expected) << "edge " << round << " (" << p.x << "," << p.y << ")-(" << q.x << "," << q.y
                                 << ") d " << d;
      ASSERT_EQ(visits, expected_visits) << "edge " << round;
    }
  }
}

TEST_F(VertexTreeTest, ThePolygonsEdgesAnsweredFromOneWalkFindWhatASearchFromTheRootFinds) {
  // Small polygons near one another, some with an oblique edge, some huge or
  // reaching out of the tree box, some whose area misses every vertex: each
  // edge's answer from the walk over its polygon's area must be the leaves,
  // in order, and the count of visited boxes of a search from the root.
  std::mt19937 rng(41);
  checker::set_tree_box(0, 4096, 4096, 0);
  std::vector<VERTEX_TYPE> v;
  for (int i = 0; i < 3000; ++i) {
    const int32_t x = int32_t(rng() % 4096), y = int32_t(rng() % 4096);
    v.push_back(vertex(x, y));
    if (i % 5 == 0) v.push_back(vertex(x, y));
  }
  std::vector<TreeNode> nodes;
  checker::make_tree(v, 0, checker::kLayerTreeLink, nodes, nullptr, "test");
  checker::NearVertexSearch near(nodes);
  checker::Point at{2048, 2048};
  for (int round = 0; round < 1500; ++round) {
    if (rng() % 6 == 0) at = {int32_t(rng() % 4300) - 100, int32_t(rng() % 4300) - 100};
    else at = {at.x + int32_t(rng() % 80) - 40, at.y + int32_t(rng() % 80) - 40};
    const bool huge = rng() % 20 == 0;
    const int32_t w = 1 + int32_t(rng() % (huge ? 3000 : 40)), h = 1 + int32_t(rng() % (huge ? 3000 : 40));
    std::vector<checker::Point> corners = {{at.x, at.y}, {at.x + w, at.y}, {at.x + w, at.y + h}, {at.x, at.y + h}};
    if (round % 3 == 1) corners[2].x += 7;  // an oblique edge or two
    if (round % 3 == 2) {                   // an L
      corners = {{at.x, at.y}, {at.x + w, at.y}, {at.x + w, at.y + h / 2}, {at.x + w / 2, at.y + h / 2},
                 {at.x + w / 2, at.y + h}, {at.x, at.y + h}};
    }
    if (round % 7 == 3) {  // a staircase of many steps: a walk over a wide area answers each edge
      const int steps = 10 + int(rng() % 50);
      const int32_t step = 1 + int32_t(rng() % (huge ? 60 : 12));
      corners.clear();
      for (int k = 0; k < steps; ++k) {
        corners.push_back({at.x + k * step, at.y + k * step});
        corners.push_back({at.x + (k + 1) * step, at.y + k * step});
      }
      corners.push_back({at.x + steps * step, at.y + steps * step});
      corners.push_back({at.x, at.y + steps * step});
    }
    const double d = double(rng() % 24);
    checker::TreeBox area{};
    bool any = false;
    for (size_t j = 0; j < corners.size(); ++j) {
      const checker::Point p = corners[j], q = corners[(j + 1) % corners.size()];
      if (p.x != q.x && p.y != q.y) continue;
      const checker::TreeBox b = checker::NearVertexSearch::search_box(d, p, q);
      area = any ? checker::TreeBox{std::min(area.left, b.left), std::max(area.right, b.right),
                                    std::max(area.top, b.top), std::min(area.bottom, b.bottom)}
                 : b;
      any = true;
    }
    ASSERT_TRUE(any);
    near.gather(area);
    for (size_t j = 0; j < corners.size(); ++j) {
      const checker::Point p = corners[j], q = corners[(j + 1) % corners.size()];
      std::vector<int32_t> gathered, fresh;
      const int64_t visits = checker::checker_state.statistics.node_visits;
      near.find_gathered(gathered, d, p, q);
      const int64_t gathered_visits = checker::checker_state.statistics.node_visits - visits;
      checker::find_near_vertices(nodes, fresh, d, p, q);
      const int64_t fresh_visits = checker::checker_state.statistics.node_visits - visits - gathered_visits;
      ASSERT_EQ(gathered, fresh) << "polygon " << round << " edge " << j << " (" << p.x << "," << p.y << ")-("
                                 << q.x << "," << q.y << ") d " << d;
      ASSERT_EQ(gathered_visits, fresh_visits) << "polygon " << round << " edge " << j;
    }
    // An ordinary search between polygons leaves the walk's answers alone.
    std::vector<int32_t> between;
    near.find(between, d, at, {at.x + 30, at.y});
  }
}

TEST_F(VertexTreeTest, ErrorLinesAreCutToThePanelWindow) {
  set_window(0, 100, 100, 0);
  struct Case {
    ERROR_LINE line;
    int kept;
    std::string want;
    int border;
  };
  const Case cases[] = {
      // Along the window's top edge: full length, on the border.
      {make_error_line(10, 100, 60, 100), 1, "(10,100)-(60,100)", 1},
      // Inside.
      {make_error_line(10, 50, 60, 40), 1, "(10,50)-(60,40)", 0},
      // A 45-degree line crossing the left edge; a shallow one cut where its
      // carrier, y = 51 + round(3x / 10) (51 = 53 - round(5 * 3 / 10)), meets
      // the edge.  The flag tells which end the window cut.
      {make_error_line(-10, 60, 20, 30), 1, "(0,50)-(20,30)", 1 | checker::kBorderCut1},
      {make_error_line(-5, 50, 5, 53), 1, "(5,53)-(0,51)", 1 | checker::kBorderCut2},
      // Above the window, and touching it in one point only; also a shallow
      // line whose carrier meets the top edge a unit beside its end there.
      {make_error_line(10, 120, 60, 110), 0, "", 0},
      {make_error_line(-10, 110, 0, 100), 0, "", 0},
      {make_error_line(71, 121, 100, 100), 0, "", 0},
  };
  for (const Case& c : cases) {
    ERROR_LINE l = c.line;
    EXPECT_EQ(checker::clip_line_to_window(l), c.kept) << text_of(c.line);
    if (c.kept) {
      EXPECT_EQ(text_of(l), c.want);
      EXPECT_EQ(l.border, c.border) << c.want;
    }
  }
}

// A shallow line (from a layout) through the corner where four panels meet,
// at (426000,224000): the panels left below and right above keep its two
// halves, ending at the corner or, where the carrier crosses the edge, a
// unit beside it, and the one right below nothing.  The one
// left above cuts the line at its bottom edge where the carrier crosses it,
// a unit left of the corner, and at its right edge at the corner: it keeps
// nothing either, not a unit of line along its edge, which held for the end
// of the pass would take the end of one half at the corner from the other.
TEST_F(VertexTreeTest, ALineThroughTheCornerOfFourPanelsIsCutToTwoHalves) {
  const ERROR_LINE line = make_error_line(433600, 225600, 418400, 222400);
  struct Case {
    int32_t window[4];
    int kept;
    std::string want;
  } const cases[] = {
      {{396000, 426000, 224000, 188800}, 1, "(425999,224000)-(418400,222400)"},
      {{426000, 456000, 259200, 224000}, 1, "(433600,225600)-(426000,224000)"},
      {{426000, 456000, 224000, 188800}, 0, ""},
      {{396000, 426000, 259200, 224000}, 0, ""},
  };
  ASSERT_EQ(line.displacement, 134316);
  for (const Case& c : cases) {
    set_window(c.window[0], c.window[1], c.window[2], c.window[3]);
    ERROR_LINE l = line;
    EXPECT_EQ(checker::clip_line_to_window(l), c.kept) << c.want;
    if (c.kept) {
      EXPECT_EQ(text_of(l), c.want);
      EXPECT_EQ(l.border, 1 | (c.window[3] == 224000 ? checker::kBorderCut2 : checker::kBorderCut1)) << c.want;
    }
  }
}

// Two parts of one slanted error edge (from a layout), each on the edge's
// carrier with ends that rounding put off it, reach across a seam at
// x = 2048.  Cut between their own ends they would end at y = 340526 and
// 340524 on the seam, and the panels on its two sides would keep different
// ones of them; cut on the carrier, all four pieces end at one point.
TEST_F(VertexTreeTest, PartsOfOneEdgeAreCutAtOnePointOfASeam) {
  const ERROR_LINE edge = make_error_line(-9600, 324800, 22400, 368000);
  std::vector<ERROR_LINE> parts = {make_error_line(8000, 348560, 1343, 339574),
                                   make_error_line(6893, 347066, 1087, 339227)};
  for (ERROR_LINE& p : parts) {
    p.dx = edge.dx;
    p.dy = edge.dy;
    p.displacement = edge.displacement;
  }
  for (const bool left : {true, false}) {
    set_window(left ? -30000 : 2048, left ? 2048 : 40000, 400000, 300000);
    for (const ERROR_LINE& p : parts) {
      ERROR_LINE l = p;
      ASSERT_EQ(checker::clip_line_to_window(l), 1) << text_of(p);
      EXPECT_EQ(left ? l.x1 : l.x2, 2048) << text_of(p);
      EXPECT_EQ(left ? l.y1 : l.y2, 340525) << text_of(p);
      EXPECT_EQ(l.border, 1 | (left ? checker::kBorderCut1 : checker::kBorderCut2)) << text_of(p);
    }
  }
}

TEST_F(VertexTreeTest, StoredLinesCountOnlyWhenLongEnough) {
  int32_t a = error_line_array();
  int counted = -1;
  // A 3-4-5 line against a minimum of 10: stored, not counted.
  EXPECT_EQ(checker::clip(make_error_line(0, 0, 3, 4), make_error_line(10, 0, 13, 4), a, 10, &counted), 1);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(lines_of(a).size(), 2u);
  EXPECT_EQ(checker::clip(make_error_line(0, 0, 0, 10), make_error_line(10, 0, 13, 4), a, 10, &counted), 1);
  EXPECT_EQ(counted, 1);
  // Nothing in the window: nothing stored.
  set_window(100, 200, 200, 100);
  EXPECT_EQ(checker::clip(make_error_line(0, 0, 3, 4), make_error_line(10, 0, 13, 4), a, 0, &counted), 0);
  const int32_t steps[] = {0, 0, 3, 4, 3, 9};
  EXPECT_EQ(checker::polyline_long_enough(10, 3, steps), 1);  // 5 + 5
  EXPECT_EQ(checker::polyline_long_enough(11, 3, steps), 0);
}

TEST(ErrorLengthTest, PiecesOfALineThatSeamsCutMeasureAsTheLine) {
  // A slanted error line 3200.3 units long (so just long enough for a
  // minimum of 3200), cut by a seam at a point rounded 1.4 units off it:
  // its legs, each cut toward zero, make 295 + 2904 = 3199.
  const int32_t cut[] = {114381, 365014, 114177, 364800, 112165, 362705};
  EXPECT_EQ(checker::polyline_long_enough(3200, 3, cut), 0);
  EXPECT_EQ(checker::joined_polyline_long_enough(3200, 3, cut), 1);
  EXPECT_EQ(checker::joined_polyline_long_enough(3201, 3, cut), 0);
  // Cut by two seams, as by three panels in a row.
  const int32_t twice[] = {0, 0, 1001, 1000, 2000, 2001, 3001, 3000};
  EXPECT_EQ(checker::joined_polyline_long_enough(4243, 4, twice), 1);
  EXPECT_EQ(checker::joined_polyline_long_enough(4244, 4, twice), 0);
  // Real corners keep their legs: an L of 1000 + 1000 (its chord is 1414),
  // a bend of three units (legs 5 + 5, chord 8), and a line that goes back
  // along itself.
  const int32_t corner[] = {0, 0, 1000, 0, 1000, 1000};
  EXPECT_EQ(checker::joined_polyline_long_enough(2000, 3, corner), 1);
  EXPECT_EQ(checker::joined_polyline_long_enough(2001, 3, corner), 0);
  const int32_t bend[] = {0, 0, 4, 3, 8, 0};
  EXPECT_EQ(checker::joined_polyline_long_enough(10, 3, bend), 1);
  const int32_t back[] = {0, 0, 1000, 0, 500, 1};
  EXPECT_EQ(checker::joined_polyline_long_enough(1500, 3, back), 1);
  EXPECT_EQ(checker::joined_polyline_long_enough(1501, 3, back), 0);
}

TEST_F(VertexTreeTest, TheLayerTreeSetsTheLinksOfTheStoredVerticesAsATreeOfTheirCopy) {
  // Rectangles enough for several pages of vertices (some sharing corners,
  // so that leaves hold chains), a large polygon among them, and a panel
  // window that the quick method leaves far vertices out of.
  geokit::Rings rings;
  for (int k = 0; k < 300; ++k) {
    const int32_t x = (k % 20) * 30, y = (k / 20) * 30;
    rings.push_back(geokit::rect(x, y, x + (k % 3 == 0 ? 30 : 20), y + 20));
  }
  geokit::Ring comb = {{0, -100}, {0, -60}};
  for (int k = 1; k <= 8; ++k) {
    comb.push_back({40 * k - 20, -60});
    comb.push_back({40 * k - 20, -40});
    comb.push_back({40 * k, -40});
    comb.push_back({40 * k, -60});
  }
  comb.push_back({400, -100});
  rings.push_back(comb);
  for (const int quick : {0, 1}) {
    checker::CheckLayer layer = layer_of(rings);
    set_window(100, 300, 250, -50);
    checker::checker_state.quick_spacing = quick;
    const int32_t n = runtime::number_of_items(layer.vert, "t");
    ASSERT_GT(n, 2 * runtime::kPageItemBytes / engine::kVertexTypeBytes);
    std::vector<VERTEX_TYPE> copy(static_cast<size_t>(n));
    runtime::get_items(layer.vert, 0, n, copy.data(), n, "t");
    for (VERTEX_TYPE& v : copy) v.tree[checker::kLayerTreeLink] = 12345;  // set anew where entered
    std::vector<TreeNode> nodes;
    int32_t entered = 0;
    checker::make_tree(copy, 0, checker::kLayerTreeLink, nodes, &entered, "t");
    ASSERT_EQ(checker::prepare_layer_tree(layer), 1);
    EXPECT_EQ(layer.tree_vertex_count, entered);
    if (quick)
      EXPECT_LT(entered, n);
    else
      EXPECT_EQ(entered, n);
    std::vector<VERTEX_TYPE> stored(static_cast<size_t>(n));
    runtime::get_items(layer.vert, 0, n, stored.data(), n, "t");
    int32_t changed = 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t want = copy[size_t(k)].tree[checker::kLayerTreeLink];
      const int32_t got = stored[size_t(k)].tree[checker::kLayerTreeLink];
      // A vertex left out keeps the link it had.
      if (want == 12345)
        EXPECT_EQ(got, -1) << k;
      else
        EXPECT_EQ(got, want) << k;
      if (want >= 0) ++changed;
      // The rest of each vertex stays as it was (copied out: the packed
      // fields may stand unaligned).
      const int32_t other_got = stored[size_t(k)].tree[checker::kPolygonTreeLink];
      const int32_t other_want = copy[size_t(k)].tree[checker::kPolygonTreeLink];
      EXPECT_EQ(other_got, other_want) << k;
      const int32_t x_got = stored[size_t(k)].x, x_want = copy[size_t(k)].x;
      EXPECT_EQ(x_got, x_want) << k;
    }
    EXPECT_GT(changed, 0) << "shared corners make leaf chains";
    const int32_t m = runtime::number_of_items(layer.layer_tree, "t");
    ASSERT_EQ(size_t(m), nodes.size());
    std::vector<TreeNode> stored_nodes(static_cast<size_t>(m));
    runtime::get_items(layer.layer_tree, 0, m, stored_nodes.data(), m, "t");
    for (size_t k = 0; k < nodes.size(); ++k)
      for (int q = 0; q < 4; ++q)
        EXPECT_EQ(stored_nodes[k].slot[q], nodes[k].slot[q]) << k << " " << q;
  }
}

TEST_F(VertexTreeTest, PolygonTreesGoOnlyToLargePolygons) {
  geokit::Ring big = {{0, 0}, {0, 10}};
  for (int k = 1; k <= 6; ++k) {
    big.push_back({4 * k - 2, 10});
    big.push_back({4 * k - 2, 12});
    big.push_back({4 * k, 12});
    big.push_back({4 * k, 10});
  }
  big.push_back({30, 10});
  big.push_back({30, 0});
  checker::CheckLayer layer = layer_of({big, geokit::rect(100, 0, 110, 10)});
  ASSERT_EQ(checker::prepare_polygon_trees(layer), 1);
  int32_t polygons = runtime::number_of_items(layer.poly, "t");
  ASSERT_EQ(polygons, 2);
  int32_t trees = 0;
  for (int32_t k = 0; k < polygons; ++k) {
    engine::POLYGON_LIST p;
    runtime::get_item(layer.poly, k, &p, "t");
    if (p.vertex_count > checker::kSmallPolygon) {
      EXPECT_EQ(+p.field_88, 0);
      EXPECT_EQ(+p.field_92, +p.vertex_count);
      EXPECT_EQ(+p.field_84, runtime::number_of_items(layer.poly_tree, "t"));
      ++trees;
    } else {
      EXPECT_EQ(+p.field_88, -1);
    }
  }
  EXPECT_EQ(trees, 1);
  ASSERT_EQ(checker::prepare_layer_tree(layer), 1);
  EXPECT_EQ(layer.tree_vertex_count, runtime::number_of_items(layer.vert, "t"));
  checker::CheckLayer empty;
  empty.name = "EMPTY";
  EXPECT_EQ(checker::prepare_polygon_trees(empty), 0);
  EXPECT_EQ(checker::prepare_layer_tree(empty), 0);
}

}  // namespace
}  // namespace chk_test
