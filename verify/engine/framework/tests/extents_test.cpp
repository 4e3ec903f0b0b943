// Layer extents of cells: boxes grown per layer, input and current tables,
// and the boxes of placed cells taken in through their placements.
#include <gtest/gtest.h>

#include <cstring>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"

namespace {

using namespace engine;

class ExtentsTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    reset_extents();
    reset_loaded_rules();
    loaded_rules.layers.resize(3);
    loaded_rules.layers[1].extent_required = 1;  // layer 2 is not asked for
    input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
    input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
    input_pass.POLY0 = runtime::create_virtual_array("POLY0", sizeof(POLYGON_INSTANCE));
    input_pass.BOX0 = runtime::create_virtual_array("BOX0", sizeof(BOX_INSTANCE));
  }
  void TearDown() override {
    reset_extents();
    reset_loaded_rules();
    FrameworkTest::TearDown();
  }
  CELL_RECORDS add_cell(int32_t number) {
    CELL_RECORDS r{};
    r.cell_number = number;
    create_cell_extents(r, true);
    runtime::add_item(input_pass.CELLS, &r, "test");
    return r;
  }
  void add_box(CELL_RECORDS& c, int16_t layer, int32_t l, int32_t r, int32_t t, int32_t b) {
    BOX_INSTANCE x{};
    x.header.layer = layer;
    x.left = l, x.right = r, x.top = t, x.bottom = b;
    const int32_t at = runtime::add_item(input_pass.BOX0, &x, "test");
    if (c.box_items.count[0] == 0) c.box_items.first[0] = at;
    ++c.box_items.count[0];
  }
  void place(CELL_RECORDS& parent, int32_t child, int32_t x, int32_t y, int16_t orientation) {
    SUBCELL_INSTANCE s{};
    s.cell = child, s.x = x, s.y = y, s.orientation = orientation;
    const int32_t at = runtime::add_item(input_pass.SUB0, &s, "test");
    if (parent.subcells.count == 0) parent.subcells.first = at;
    ++parent.subcells.count;
  }
  static ExtentEntry at(uint32_t handle, int layer) { return (*extents_table(handle))[size_t(layer)]; }
};

TEST_F(ExtentsTest, ExtboxGrowsTheLayerAndSkipsInvertedBoxes) {
  CELL_RECORDS c = add_cell(0);
  extbox(c, 1, false, 0, 10, 20, 5, "t");
  extbox(c, 1, false, -5, 3, 30, 8, "t");
  extbox(c, 2, true, 10, 5, 1, 0, "t");  // right < left: nothing changes
  const ExtentEntry e = at(c.extents_now, 1);
  EXPECT_EQ(e.set, 1);
  EXPECT_EQ(e.left, -5);
  EXPECT_EQ(e.right, 10);
  EXPECT_EQ(e.top, 30);
  EXPECT_EQ(e.bottom, 5);
  EXPECT_EQ(at(c.extents_in, 1).set, 0);  // the input table only with the input flag
  EXPECT_EQ(at(c.extents_now, 2).set, 0);
  EXPECT_EQ(at(c.extents_now, 2).left, 2147483646);
  // The record went back to the table.
  EXPECT_EQ(+get_cell_record(0, "t").extents_now, +c.extents_now);
}

TEST_F(ExtentsTest, ExtboxWithoutTablesStops) {
  CELL_RECORDS c{};
  runtime::add_item(input_pass.CELLS, &c, "test");
  EXPECT_TRUE(has(stops([&] { extbox(c, 0, false, 0, 1, 1, 0, "here"); }), "Internal error extbox--1 at here"));
  create_cell_extents(c, false);
  EXPECT_TRUE(has(stops([&] { extbox(c, 0, true, 0, 1, 1, 0, "there"); }), "Internal error extbox--2 at there"));
}

TEST_F(ExtentsTest, ExtentTakesOwnFiguresAndPlacedCellsWithoutSettingTheirFlags) {
  CELL_RECORDS child = add_cell(0);
  CELL_RECORDS parent = add_cell(1);
  add_box(child, 1, 0, 10, 20, 0);
  add_box(child, 2, 100, 110, 5, 0);  // layer 2 not asked for: only entry 0
  extent(child, 0, input_pass.POLY0, input_pass.BOX0, "t");
  EXPECT_EQ(at(child.extents_in, 1).right, 10);
  EXPECT_EQ(at(child.extents_now, 0).right, 110);
  EXPECT_EQ(at(child.extents_now, 2).set, 0);

  // Turned a quarter counterclockwise and moved by (1000, 0): the layer-1
  // box 0..10 x 0..20 covers 980..1000 x 0..10.
  place(parent, 0, 1000, 0, 1);
  set_cell_record(parent, "t");
  extent(parent, 0, input_pass.POLY0, input_pass.BOX0, "t");
  const ExtentEntry e = at(parent.extents_now, 1);
  EXPECT_EQ(e.set, 0);  // figures only in the subcell
  EXPECT_EQ(e.left, 980);
  EXPECT_EQ(e.right, 1000);
  EXPECT_EQ(e.top, 10);
  EXPECT_EQ(e.bottom, 0);
  EXPECT_EQ(at(parent.extents_in, 1).left, 2147483646);  // input extents untouched

  // fixext sets the flags and takes in the input extents as well.
  fixext(parent, true);
  EXPECT_EQ(at(parent.extents_now, 1).set, 1);
  EXPECT_EQ(at(parent.extents_in, 1).set, 1);
  EXPECT_EQ(at(parent.extents_in, 1).left, 980);
  EXPECT_EQ(at(parent.extents_in, 2).set, 0);  // the child's own layer-2 entry was never set
}

TEST_F(ExtentsTest, ExtentOfAPlacedCellWithoutTablesStops) {
  CELL_RECORDS child{};
  child.cell_number = 0;
  runtime::add_item(input_pass.CELLS, &child, "test");
  CELL_RECORDS parent = add_cell(1);
  place(parent, 0, 0, 0, 0);
  EXPECT_TRUE(has(stops([&] { extent(parent, 1, 0, 0, "t"); }), "Internal error extent--3"));
  CELL_RECORDS bare{};
  EXPECT_TRUE(has(stops([&] { extent(bare, 0, 0, 0, "w"); }), "Internal error extent--4 at w"));
}

}  // namespace
