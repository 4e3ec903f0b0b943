// Flattening decisions: rule lists, run options, instance and component
// counts, IN_CELL actions, and the per-layer answer.
#include <gtest/gtest.h>

#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/ungroup.h"

namespace {

// Flattening is decided in two ways here. decide_flattening writes a flag into each cell record
// from counts, run options and rules, while is_flattened_for_layer answers for one cell and layer
// from the lists that apply_ungroup_rules has taken in. Each test first builds its cells with
// make, then sets options or rules, and only then runs the decisions, because both look cells up
// in the store. Expected reasons are read from the console.
class UngroupTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_loaded_rules();
    engine::reset_ungroup();
    start_store();
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
    engine::input_pass.SUB0 = runtime::create_virtual_array("SUB0", 50);
    engine::loaded_rules.layers.resize(3);
    // Layer 1 is safe and layer 2 is danger, so a test can tell answers forced by the layer from
    // those that come from the mode and the name list.
    engine::loaded_rules.layers[1].safe_layer = 1;
    engine::loaded_rules.layers[2].danger_layer = 1;
  }
  void TearDown() override {
    engine::reset_loaded_rules();
    engine::reset_ungroup();
    // These numbers belong to this test's store and must not outlive it.
    engine::input_pass.CELLS = engine::input_pass.SUB0 = 0;
    fw_test::FrameworkTest::TearDown();
  }
  // Cell k is placed places[k] times by the last cell (the main cell) and has boxes[k] boxes.
  void make(const std::vector<const char*>& names, const std::vector<int>& places, const std::vector<int>& boxes) {
    // places may be one shorter than names, since the main cell is never placed.
    const int n = int(names.size());
    for (int k = 0; k < n; ++k) {
      engine::CELL_RECORDS r{};
      r.cell_number = k;
      std::snprintf(r.cell_name, sizeof r.cell_name, "%s", names[size_t(k)]);
      r.box_items.count[0] = boxes[size_t(k)];
      if (k == n - 1) {
        // The instances start at 0 because SUB0 is still empty, so make can run only once in a
        // test.
        r.subcells.first = 0;
        for (int c = 0; c < n - 1; ++c)
          for (int p = 0; p < places[size_t(c)]; ++p) {
            engine::SUBCELL_INSTANCE s{};
            s.cell = c;
            runtime::add_item(engine::input_pass.SUB0, &s, "t");
            r.subcells.count += 1;
          }
      }
      // The record is stored after its instances are counted; the main cell's stored copy would
      // otherwise hold a count of 0.
      runtime::add_item(engine::input_pass.CELLS, &r, "t");
    }
    engine::driver.top_cell = n - 1;
  }
  // Reads the record anew from the store, so it sees the flag as the last decision left it.
  int ungrouped(int cell) { return engine::get_cell_record(cell, "t").ungrouped; }
};

TEST_F(UngroupTest, CountsDecideWithTheThresholds) {
  make({"ONCE", "TWICE_BIG", "TWICE_SMALL", "TOP"}, {1, 2, 2}, {9, 9, 0, 0});
  // ONCE is placed once, which meets this limit despite its 9 boxes. TWICE_SMALL is placed twice
  // but its 0 components meet the other limit. TWICE_BIG, with 2 placements and 9 boxes, exceeds
  // both and stays.
  engine::run_options.nflatten_threshold = 1;
  engine::run_options.cflatten_threshold = 0;
  engine::decide_flattening();
  EXPECT_EQ(ungrouped(0), 1);
  EXPECT_EQ(ungrouped(1), 0);
  EXPECT_EQ(ungrouped(2), 1);
  // The main cell has no placements and no boxes, within both limits, and is still kept.
  EXPECT_EQ(ungrouped(3), 0) << "never the main cell";
  EXPECT_TRUE(has(console(), "Cell ONCE appears only once, and will be ungrouped.\n"));
  EXPECT_TRUE(has(console(), "Cell TWICE_SMALL has only 0 components, and will be ungrouped.\n"));
}

TEST_F(UngroupTest, RuleListsAndInCellActions) {
  make({"A", "B", "TOP"}, {2, 2}, {9, 9, 0});
  engine::loaded_rules.ungroup_mode = 3;
  engine::loaded_rules.danger = {"A"};
  engine::loaded_rules.flattens = {"B", "NOSUCH"};
  engine::apply_ungroup_rules();
  EXPECT_TRUE(has(console(), "***********WARNING--FLATTEN requested for non-existent cell NOSUCH\n"));
  EXPECT_EQ(engine::is_flattened_for_layer(0, 3), 1) << "mode 3: A is listed";
  EXPECT_EQ(engine::is_flattened_for_layer(1, 3), 0);
  // The layer outranks the list: unlisted B is flattened on the safe layer, and listed A is not on
  // the danger layer below.
  EXPECT_EQ(engine::is_flattened_for_layer(1, 1), 1) << "a safe layer";
  EXPECT_EQ(engine::is_flattened_for_layer(0, 2), 0) << "a danger layer";
  EXPECT_EQ(engine::is_flattened_for_layer(2, 3), 0) << "the main cell";

  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(formats::rulefile::Action)));
  formats::rulefile::Action in_cell{};
  in_cell.opcode = 38;
  // The action names B in its text field, which makes it the IN_CELL rule that protects that cell.
  in_cell.set_text(52, "B", 32);
  runtime::add_item(engine::loaded_rules.ACTIONS, &in_cell, "t");
  engine::decide_flattening();
  EXPECT_TRUE(has(console(), "Cell B will be ungrouped, as called for by the rules file.\n"));
  EXPECT_TRUE(has(console(), "Cell B will NOT be ungrouped, because of an IN_CELL rule.\n"));
  // The FLATTEN request and the IN_CELL rule both report on B, and the IN_CELL rule wins.
  EXPECT_EQ(ungrouped(1), 0);
}

TEST_F(UngroupTest, FlattenAllAndTheFourthMode) {
  make({"A", "B", "TOP"}, {2, 2}, {9, 9, 0});
  // Both cells have 2 placements and 9 boxes, and this option ungroups them without any rule
  // naming them.
  engine::run_options.flatten_all = 1;
  engine::decide_flattening();
  EXPECT_EQ(ungrouped(0), 1);
  EXPECT_EQ(ungrouped(1), 1);
  EXPECT_TRUE(has(console(), "All subcells will be ungrouped (except possibly IN_CELL rules).\n"));
  // Mode 4 turns the list of mode 3 round: listed A is kept and unlisted B is flattened.
  engine::loaded_rules.ungroup_mode = 4;
  engine::loaded_rules.danger = {"A"};
  engine::apply_ungroup_rules();
  EXPECT_EQ(engine::is_flattened_for_layer(0, 3), 0);
  EXPECT_EQ(engine::is_flattened_for_layer(1, 3), 1);
}

}  // namespace
