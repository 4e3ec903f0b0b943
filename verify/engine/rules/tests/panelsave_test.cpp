// A failed panel puts the run back as it was at the panel's start: figure
// arrays and connection arrays cut back, the panel's own arrays released,
// the finders' state cleared, the fill windows restored; nothing with the
// quick method.
#include <string>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/panelsave.h"
#include "verify/runtime/runtime.h"

using namespace geokit;

namespace {

// Holds the current fill windows; the access functions given to the engine in SetUp read and
// replace it.
std::vector<int32_t> g_windows;

// Builds four layer entries, of which 1 to 3 are used, with the figure and connection arrays that
// a panel adds to. The tests compare item counts, not contents.
class PanelSaveTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    engine::reset_panelsave();
    engine::create_layer_status_table(6);
    engine::loaded_rules.layers.resize(4);
    for (int l = 1; l < 4; ++l)
      std::snprintf(engine::loaded_rules.layers[size_t(l)].layer_name, 44, "L%d", l);
    // Layers 1 and 3 keep connectivity; layer 2 has no CONNECT_ array.
    engine::loaded_rules.layers[1].needs[2] = 2;
    engine::loaded_rules.layers[3].needs[2] = 2;
    auto& d = engine::driver;
    d.POLY1 = runtime::create_virtual_array("POLY1", 84);
    d.BOX1 = runtime::create_virtual_array("BOX1", 54);
    d.TEXT1 = runtime::create_virtual_array("TEXT1", 52);
    // Must follow the needs settings above, since they decide which layers get a connection array.
    engine::create_connect_pass_arrays();
    g_windows = {0, 10, 10, 0};
    // The first function hands out a copy for saving and the second puts a saved copy back.
    engine::set_fill_window_access({[] { return g_windows; }, [](const std::vector<int32_t>& w) { g_windows = w; }});
  }
  void TearDown() override {
    engine::reset_panelsave();
    GeometryTest::TearDown();
  }
  // The item size is asked of the array, so one helper fills arrays of any item width; the byte
  // value has no meaning.
  static void add(int32_t array, int count) {
    std::vector<uint8_t> item(size_t(runtime::item_size(array, "t")), 7);
    for (int i = 0; i < count; ++i) runtime::add_item(array, item.data(), "t");
  }
  static int32_t n(int32_t array) { return runtime::number_of_items(array, "t"); }
};

TEST_F(PanelSaveTest, AFailedPanelLeavesExactlyTheCountsOfItsStart) {
  auto& d = engine::driver;
  engine::ConnectPassArrays& c = engine::connect_pass_arrays();
  ASSERT_NE(c.cell_layer[1], 0);
  ASSERT_EQ(c.cell_layer[2], 0);
  engine::clear_panel_start_counts();
  // These are the counts to return to: 3, 2, 1, 4 and 5. Layer 3's array stays empty, so a start
  // count of zero is covered too.
  add(d.POLY1, 3), add(d.BOX1, 2), add(d.TEXT1, 1), add(c.cell_layer[1], 4), add(c.cross_layer, 5);
  engine::save_panel_start();
  // Taken after the save and before the panel's work, so that arrays made from here on can be told
  // from older ones.
  const int64_t mark = runtime::next_tick();
  engine::create_panel_connection_arrays();
  add(d.POLY1, 10), add(d.BOX1, 10), add(d.TEXT1, 10), add(c.cell_layer[1], 10), add(c.cell_layer[3], 2);
  add(c.cross_layer, 10), add(c.panel_layer[1], 3);
  engine::add_connected_pair(1, 3);
  g_windows = {5, 6, 7, 8};
  // Both arrays are younger than the mark, yet only the one created with a mark of its own is
  // released. Age alone does not condemn an array.
  const int32_t scratch = runtime::create_virtual_array_with_mark("PANEL WORK", 8, 1);
  const int32_t kept = runtime::create_virtual_array("KEPT", 8);
  engine::restore_panel_start(mark);
  EXPECT_EQ(n(d.POLY1), 3);
  EXPECT_EQ(n(d.BOX1), 2);
  EXPECT_EQ(n(d.TEXT1), 1);
  EXPECT_EQ(n(c.cell_layer[1]), 4);
  EXPECT_EQ(n(c.cell_layer[3]), 0);
  EXPECT_EQ(n(c.cross_layer), 5);
  // The handle itself is zeroed, not just the array emptied; the retry below relies on this to
  // create it anew.
  EXPECT_EQ(c.panel_layer[1], 0);
  EXPECT_EQ(c.panel_nodes, 0);
  EXPECT_EQ(engine::is_pair_connected(1, 3), 0);
  EXPECT_EQ(g_windows, (std::vector<int32_t>{0, 10, 10, 0}));
  EXPECT_FALSE(runtime::virtual_array_exists(scratch));
  EXPECT_TRUE(runtime::virtual_array_exists(kept));
  for (int32_t a : {d.POLY1, d.BOX1, d.TEXT1}) EXPECT_FALSE(runtime::is_virtual_array_protected(a));
  // The pass's pair arrays stay out of reach of the panel's clean-up.
  for (int32_t a : {c.cell_layer[1], c.cross_layer}) EXPECT_TRUE(runtime::is_virtual_array_protected(a));
  // Runs a release over the whole span since the mark, as a later clean-up would; the protected
  // pair array has to survive it.
  runtime::release_virtual_arrays_between(mark, runtime::run.time_tick + 1, "t");
  EXPECT_TRUE(runtime::virtual_array_exists(c.cell_layer[1]));
  // The retry of the panel starts afresh: its arrays can be made again.
  engine::create_panel_connection_arrays();
  EXPECT_NE(c.panel_layer[1], 0);
  engine::release_connect_pass_arrays();
}

TEST_F(PanelSaveTest, TheQuickMethodLeavesTheArraysAsTheyAre) {
  // Set before the save, so that both the save and the restore run under the quick method.
  engine::run_options.pass_method = 2;
  auto& d = engine::driver;
  engine::save_panel_start();
  const int64_t mark = runtime::next_tick();
  add(d.POLY1, 4);
  add(engine::connect_pass_arrays().cell_layer[1], 2);
  engine::restore_panel_start(mark);
  // Both arrays were empty at the start, so a restore that cut them back would give 0 here.
  EXPECT_EQ(n(d.POLY1), 4);
  EXPECT_EQ(n(engine::connect_pass_arrays().cell_layer[1]), 2);
  engine::release_connect_pass_arrays();
}

}  // namespace
