// Figures looked up by node and figure number across placed cells.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "verify/engine/framework/tests/figlookup_fixture.h"

namespace {

using namespace engine;

// TOP holds a metal box (node 5) and a text on node 7 only; it places LEAF
// twice, turned a quarter at (10000, 0) with base 10 and plain at (0, 5000)
// with base 20.  LEAF holds a polygon (node 3) and a box (node 4); through
// the first placement LEAF's node 3 (13) is joined to TOP's node 5.
class FigLookupTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    top_ = add_cell("TOP");
    leaf_ = add_cell("LEAF");
    add_box(top_, kMetal, 0, 0, 1000, 1000, 5, 5);  // figure 1
    add_text(top_, kMetal, 3000, 3000, "ONLYTEXT", NET_LIST_NODE, 7, 7);  // figure 2
    place(top_, leaf_, 10000, 0, 1, 10);
    place(top_, leaf_, 0, 5000, 0, 20);
    add_polygon(leaf_, kMetal, {{0, 0}, {2000, 0}, {2000, 500}, {0, 500}}, 3, 3);  // leaf figure 1
    add_box(leaf_, kPoly, 100, 100, 200, 900, 4, 4);                              // leaf figure 2
    map_node(top_, 13, 5);
    finish(top_);
  }
  int32_t top_ = 0, leaf_ = 0;
};

TEST_F(FigLookupTest, NodeFiguresAreFoundThroughMappedPlacementsAndPlaced) {
  const int32_t figures = runtime::create_virtual_array("ANY", int(sizeof(ANY_INSTANCE)));
  const int32_t stack = runtime::create_virtual_array("STACK", int(sizeof(IN_STACK)));
  EXPECT_EQ(collect_node_figures(top_, 5, figures, stack), 2);
  ANY_INSTANCE box, polygon;
  runtime::get_item(figures, 0, &box, "t");
  runtime::get_item(figures, 1, &polygon, "t");
  EXPECT_EQ(+(box.kind), kBoxKind);
  EXPECT_EQ(+(box.first_stack), 0);
  EXPECT_EQ(+(box.stack_count), 1);
  EXPECT_EQ(+(polygon.kind), kPolygonKind);
  EXPECT_EQ(+(polygon.cell), leaf_);
  EXPECT_EQ(+(polygon.base), 10);
  EXPECT_EQ(+(polygon.stack_count), 2);
  EXPECT_EQ(+(polygon.figure.polygon.header.node_number), 5);
  EXPECT_EQ(+(polygon.figure.polygon.header.polygon_number), 11);  // leaf figure 1 plus the base
  // A quarter turn takes (0..2000, 0..500) to (-500..0, 0..2000), then the offset.
  EXPECT_EQ(+(polygon.figure.polygon.left), 9500);
  EXPECT_EQ(+(polygon.figure.polygon.right), 10000);
  EXPECT_EQ(+(polygon.figure.polygon.bottom), 0);
  EXPECT_EQ(+(polygon.figure.polygon.top), 2000);
  // The second placement's polygon keeps its own node.
  EXPECT_EQ(collect_node_figures(top_, 23, figures, 0), 1);
}

TEST_F(FigLookupTest, NodeBoxesSpanThePlacedFiguresAndTextsAloneGiveTheEmptyBox) {
  int32_t box[4];
  get_node_box(top_, 5, box);
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 10000);
  EXPECT_EQ(box[2], 2000);
  EXPECT_EQ(box[3], 0);
  get_node_box(top_, 7, box);
  EXPECT_EQ(0, std::memcmp(box, kEmptyBox, sizeof box));
  get_node_box(top_, 999, box);
  EXPECT_EQ(0, std::memcmp(box, kEmptyBox, sizeof box));
}

TEST_F(FigLookupTest, FiguresByNumberFillTheirPlacesAndLeaveMissingOnesUntouched) {
  const int32_t wanted[4] = {22, 2, 4444, 11};
  std::vector<ANY_INSTANCE> records(4);
  std::memset(records.data(), 0x5a, records.size() * sizeof(ANY_INSTANCE));
  EXPECT_EQ(find_figures_by_number(top_, 4, wanted, records.data()), 3);
  EXPECT_EQ(+(records[0].kind), kBoxKind);
  EXPECT_EQ(+(records[0].cell), leaf_);
  EXPECT_EQ(+(records[0].figure.box.left), 100);  // the plain placement at (0, 5000)
  EXPECT_EQ(+(records[0].figure.box.bottom), 5100);
  EXPECT_EQ(+(records[1].kind), NET_LIST_NODE);
  EXPECT_EQ(+(records[1].figure.text.x), 3000);
  EXPECT_EQ(+(records[2].kind), 0x5a5a);  // untouched
  EXPECT_EQ(+(records[3].kind), kPolygonKind);
  ANY_INSTANCE one;
  EXPECT_EQ(find_figure_by_number(top_, 4444, &one), 0);
  // With layer -1 the figure is only found and copied, nothing is drawn.
  open_cmd_output("OUT.CMD", 0, 0);
  EXPECT_EQ(find_and_outline_figure(top_, 1, -1, 0, &one, nullptr), 1);
  EXPECT_EQ(+(one.kind), kBoxKind);
  EXPECT_EQ(find_and_outline_figure(top_, 21, 9, 0, nullptr, "here"), 1);
  const std::string text = command_text();
  EXPECT_EQ(count_of(text, "ADD LINE LAYER=9"), 1) << text;
  EXPECT_NE(text.find("(0,5)(2,5)(2,5.5)(0,5.5)(0,5)"), std::string::npos) << text;
}

TEST_F(FigLookupTest, TopmostConnectionPrefersTheLeftOfEqualTopsAndNodeNumbersAreDistinct) {
  // Metal tops: TOP's box 1000, the turned polygon 2000, the plain one 5500.
  EXPECT_EQ(find_topmost_connection(top_, kMetal), 23);
  EXPECT_EQ(find_topmost_connection(top_, 7), 0);
  const int32_t numbers = collect_node_numbers(top_);
  std::vector<int32_t> got(size_t(runtime::number_of_items(numbers, "t")));
  runtime::get_items(numbers, 0, int32_t(got.size()), got.data(), int32_t(got.size()), "t");
  EXPECT_EQ(got, (std::vector<int32_t>{5, 7, 14, 23, 24}));
}

class TopmostTieTest : public fig_test::DesignTest {};

TEST_F(TopmostTieTest, EqualTopsGoToTheLeft) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 500, 0, 900, 1000, 1, 1);
  add_box(top, kMetal, 100, 0, 400, 1000, 2, 2);
  add_box(top, kMetal, 100, 500, 300, 1000, 3, 3);
  add_box(top, kMetal, 0, 0, 50, 999, 4, 4);
  finish(top);
  EXPECT_EQ(find_topmost_connection(top, kMetal), 3);
}

// The pieces of one figure, one connection, count as the figure: the piece
// at the top lies right of another figure as high, the figure's lower piece
// further left than both.
TEST_F(TopmostTieTest, AFigureInPiecesIsJudgedByItsWholeBox) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 0, 0, 200, 900, 1, 5);
  add_box(top, kMetal, 600, 900, 700, 1000, 2, 5);
  add_box(top, kMetal, 300, 500, 400, 1000, 3, 6);
  finish(top);
  EXPECT_EQ(find_topmost_connection(top, kMetal), 5);
}

// Figures level at the top and the left go to the box that ends further
// left, then higher, whatever order they were stored in; only boxes alike
// in every side go to the figure met last.  Each case is a cell of its own.
TEST_F(TopmostTieTest, LevelTopsAndLeftsGoToTheBoxEndingFurtherLeftThenHigher) {
  struct Box {
    int32_t l, b, r, t;
  };
  struct Case {
    const char* what;
    std::vector<Box> boxes;  // connections 1, 2, ... in stored order
    int32_t topmost;
  };
  const std::vector<Case> cases = {
      {"the narrower box first", {{100, 500, 300, 1000}, {100, 600, 900, 1000}}, 1},
      {"the narrower box last", {{100, 600, 900, 1000}, {100, 500, 300, 1000}}, 2},
      {"as narrow, the higher box first", {{100, 500, 300, 1000}, {100, 0, 300, 1000}}, 1},
      {"as narrow, the higher box last", {{100, 0, 300, 1000}, {100, 500, 300, 1000}}, 2},
      {"a lower box further left besides",
       {{100, 500, 300, 1000}, {100, 0, 300, 1000}, {100, 600, 900, 1000}, {0, 0, 50, 999}},
       1},
      {"boxes alike", {{100, 500, 300, 1000}, {100, 500, 300, 1000}}, 2},
  };
  std::vector<int32_t> cells;
  for (const Case& c : cases) {
    cells.push_back(add_cell(c.what));
    int32_t n = 0;
    for (const Box& b : c.boxes) ++n, add_box(cells.back(), kMetal, b.l, b.b, b.r, b.t, n, n);
  }
  finish(cells.front());
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(find_topmost_connection(cells[k], kMetal), cases[k].topmost) << cases[k].what;
}

// A quarter turn puts a cell's triangle and diamond level at the top and
// the left, the triangle's box reaching further right: the diamond is the
// topmost figure in either order of the two in the cell.
TEST_F(TopmostTieTest, ATurnedCellsFiguresLevelAtTheTopAndLeftGoToTheNarrowerBox) {
  const std::vector<L_POSITION> triangle = {{2400, 3300}, {3300, 1500}, {1100, 3300}};
  const std::vector<L_POSITION> diamond = {{3000, 3300}, {3300, 3000}, {3000, 2700}, {2700, 3000}};
  int32_t tops[2];
  for (int diamond_first = 0; diamond_first < 2; ++diamond_first) {
    tops[diamond_first] = add_cell(diamond_first ? "DIAMOND FIRST" : "TRIANGLE FIRST");
    const int32_t leaf = add_cell(diamond_first ? "LEAF2" : "LEAF1");
    place(tops[diamond_first], leaf, 5000, 5000, 1, 0);
    // The diamond is connection 2 in both.
    add_polygon(leaf, kMetal, diamond_first ? diamond : triangle, 1 + diamond_first, 1 + diamond_first);
    add_polygon(leaf, kMetal, diamond_first ? triangle : diamond, 2 - diamond_first, 2 - diamond_first);
  }
  finish(tops[0]);
  EXPECT_EQ(find_topmost_connection(tops[0], kMetal), 2);
  EXPECT_EQ(find_topmost_connection(tops[1], kMetal), 2);
}

}  // namespace
