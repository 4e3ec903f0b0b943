// The node search through placed cells, the node under a point and the node
// listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/engine/framework/tests/figlookup_fixture.h"
#include "verify/engine/rules/nodeselect.h"
#include "verify/extractor/checks.h"

namespace {

using namespace engine;

// TOP places MID (base 100) at (10000, 0); MID places LEAF (base 10) at
// (0, 2000) turned half; LEAF places BOTTOM (base 5) at (100, 100).
// BOTTOM's box is node 1 there, 116 in TOP.  TOP also has its own box
// (node 3) and a text alone on node 4.
class NodeSearchTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
    top_ = add_cell("TOP");
    const int32_t mid = add_cell("MID"), leaf = add_cell("LEAF"), bottom = add_cell("BOTTOM");
    add_box(top_, kMetal, 0, 0, 1000, 1000, 3, 3);
    add_text(top_, kMetal, 5000, 5000, "ALONE", NET_LIST_NODE, 4, 4);
    place(top_, mid, 10000, 0, 0, 100);
    place(mid, leaf, 0, 2000, 2, 10);
    add_box(mid, kPoly, 0, 0, 10, 10, 2, 2);
    place(leaf, bottom, 100, 100, 0, 5);
    add_box(bottom, kMetal, 0, 0, 400, 200, 1, 1);
    add_text(bottom, kMetal, 10, 10, "DEEP", NET_LIST_NODE, 1, 1);
    finish(top_);
    open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    extractor::reset_checks();
    fig_test::DesignTest::TearDown();
  }
  int32_t top_ = 0;
};

TEST_F(NodeSearchTest, NodeThreeLevelsDownIsOutlinedInPlacedPosition) {
  EXPECT_EQ(extractor::outline_node(top_, 116, 50, 1, 1, "Node %d here", 116), 2);  // the box and its text
  EXPECT_EQ(extractor::node_has_figures(top_, 116), 1);
  EXPECT_EQ(extractor::node_has_figures(top_, 4), 0);   // a text alone
  EXPECT_EQ(extractor::node_has_figures(top_, 999), 0);
  const std::string text = command_text();
  // BOTTOM's box at (100,100) in LEAF, turned half and moved to (10000, 2000).
  EXPECT_TRUE(has(text, "!Node 116 here\n")) << text;
  EXPECT_TRUE(has(text, "ADD LINE LAYER=50 AT (9.5,1.9)(9.9,1.9)(9.9,1.7)(9.5,1.7)(9.5,1.9)") ||
              has(text, "LAYER=50 AT (9.5,1.7)")) << text;
  EXPECT_TRUE(has(text, "!End Node 116 here")) << text;
  EXPECT_TRUE(has(log_text(), "\"DEEP\" at (9.89, 1.89)")) << log_text();
}

TEST_F(NodeSearchTest, GatheringKeepsToItsKindsLayerAndConnection) {
  const int32_t figures = runtime::create_virtual_array("FIGURES", int(sizeof(FIGURE_INSTANCE)));
  extractor::gather_node_figures(top_, kMetal, 116, -1, figures, kBoxKind);
  EXPECT_EQ(runtime::number_of_items(figures, "t"), 1);
  FIGURE_INSTANCE f;
  runtime::get_item(figures, 0, &f, "t");
  EXPECT_EQ(+f.figure, 116);  // BOTTOM's figure 1 through three bases
  EXPECT_EQ(+f.kind, kBoxKind);
  extractor::gather_node_figures(top_, kPoly, 116, -1, figures, kBoxKind | 0x7f);
  EXPECT_EQ(runtime::number_of_items(figures, "t"), 1);
  // Everything on metal: TOP's box and text, BOTTOM's box and text.
  runtime::cut_back_virtual_array(figures, 0, "t");
  extractor::gather_node_figures(top_, kMetal, -1, -1, figures, kBoxKind | 0x7f);
  EXPECT_EQ(runtime::number_of_items(figures, "t"), 4);
  runtime::cut_back_virtual_array(figures, 0, "t");
  extractor::gather_node_figures(top_, -1, -1, 102, figures, kBoxKind);
  EXPECT_EQ(runtime::number_of_items(figures, "t"), 1);  // MID's poly box by connection
}

TEST_F(NodeSearchTest, PointOnABoxEdgeFindsItsNodeAndNothingGivesMinusOne) {
  EXPECT_EQ(node_at_point(top_, 1000, 500, kMetal, 1), 3);   // right edge of TOP's box
  EXPECT_EQ(node_at_point(top_, 9700, 1800, kMetal, 1), 116);
  EXPECT_EQ(node_at_point(top_, 9700, 1800, kMetal, 0), 116);
  EXPECT_EQ(node_at_point(top_, 3000, 3000, kMetal, 1), -1);
  EXPECT_EQ(node_at_point(top_, 500, 500, kPoly, 1), -1);
  EXPECT_TRUE(has(log_text(), "    Node 116 Connection 116\n")) << log_text();
}

TEST_F(NodeSearchTest, NodeListingNamesLabelsAndMarksUnlabelledNodes) {
  extractor::check_settings().node_file_flags = 3;
  extractor::allnodes();
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "Cell TOP has 4 seperate nodes.")) << log;
  EXPECT_TRUE(has(log, "Node ******Not labeled*****[3] consists of:")) << log;
  EXPECT_TRUE(has(log, "Node DEEP[116] consists of:")) << log;
  EXPECT_TRUE(has(log, "    DEEP at (9.89, 1.89) on layer METAL")) << log;
  EXPECT_TRUE(has(log, "    Subcell BOTTOM[1]")) << log;
  EXPECT_EQ(extractor::list_node_items(top_, 116, 0), 2);
  EXPECT_TRUE(has(log_text(), "Node 116 is bounded by x = 9.500 <=> 9.900, y = 1.700 <=> 1.900")) << log_text();
}

// The listing of every node gathers the figures in one walk; each node
// reads as it does when listed alone.
TEST_F(NodeSearchTest, ListingOfAllNodesEqualsEachNodeListedAlone) {
  extractor::check_settings().node_file_flags = 3;
  extractor::allnodes();
  const std::string all = log_text();
  const std::string marker = "seperate nodes.\n";
  ASSERT_NE(all.find(marker), std::string::npos) << all;
  const std::string listed = all.substr(all.find(marker) + marker.size());
  const int32_t numbers = engine::collect_node_numbers(top_);
  const int32_t n = runtime::number_of_items(numbers, "t");
  ASSERT_EQ(n, 4);
  const size_t before = log_text().size();
  for (int32_t k = 0; k < n; ++k) {
    int32_t node;
    runtime::get_item(numbers, k, &node, "t");
    extractor::dispnode(top_, node);
  }
  EXPECT_EQ(log_text().substr(before), listed);
}

// The listing of selected nodes: polygons with their points when asked,
// placed as their boxes are, else only how many points they have.
class NodeItemsTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
    top_ = add_cell("TOP");
    const int32_t child = add_cell("CHILD");
    place(top_, child, 3000, 0, 0, 10);
    add_polygon(child, kMetal, {{0, 0}, {0, 200}, {400, 200}, {400, 100}, {200, 100}, {200, 0}}, 1, 1);
    finish(top_);
    open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    extractor::reset_checks();
    fig_test::DesignTest::TearDown();
  }
  int32_t top_ = 0;
};

TEST_F(NodeItemsTest, PolygonPointsAreListedWhenAsked) {
  EXPECT_EQ(extractor::list_node_items(top_, 11, 0), 1);
  std::string log = log_text();
  EXPECT_TRUE(has(log, "      6 points.")) << log;
  EXPECT_FALSE(has(log, "3.4, 0.1")) << log;
  EXPECT_EQ(extractor::list_node_items(top_, 11, 1), 1);
  log = log_text();
  // The corner (400, 100) of CHILD, placed at (3000, 0).
  EXPECT_TRUE(has(log, "3.4, 0.1")) << log;
  EXPECT_TRUE(has(log, "Node 11 is bounded by x = 3.000 <=> 3.400, y = 0.000 <=> 0.200")) << log;
}

}  // namespace
