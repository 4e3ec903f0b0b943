// The zone pyramid of a cell: instances and zone records filed at the lowest
// level where they fit one zone, the zone records per level with their
// children, and the self-check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/zones.h"

namespace {

using namespace engine;

constexpr int32_t L = -2147483647, H = 2147483646;

class ZonesTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    reset_zones();
    reset_panel_grid();
    run_options.long_case = 1;
    input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
    input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
    driver.ZONES = runtime::create_virtual_array("ZONES", 60);
    for (int k = 0; k < 6; ++k) {
      driver.ZZONES[k] = runtime::create_virtual_array(("ZZONES[" + std::to_string(k) + "]").c_str(), 36);
      driver.SZONES[k] = runtime::create_virtual_array(("SZONES[" + std::to_string(k) + "]").c_str(), 36);
    }
    // A 200 x 200 cell in 2 x 2 panels.
    panel_grid.panel_width = panel_grid.panel_height = 100;
    cell_.cell_number = 0;
    cell_.cell_box[0] = 0, cell_.cell_box[1] = 200, cell_.cell_box[2] = 200, cell_.cell_box[3] = 0;
    runtime::add_item(input_pass.CELLS, &cell_, "test");
  }
  void TearDown() override {
    reset_zones();
    reset_panel_grid();
    FrameworkTest::TearDown();
  }
  void add_instance(int32_t cell, int32_t l, int32_t r, int32_t t, int32_t b) {
    SUBCELL_INSTANCE s{};
    s.cell = cell;
    s.box[0] = l, s.box[1] = r, s.box[2] = t, s.box[3] = b;
    const int32_t at = runtime::add_item(input_pass.SUB0, &s, "test");
    if (cell_.subcells.count++ == 0) cell_.subcells.first = at;
  }
  SUBCELL_INSTANCE instance(int32_t k) {
    SUBCELL_INSTANCE s;
    runtime::get_item(input_pass.SUB0, k, &s, "test");
    return s;
  }
  ZONE_ZONE zone(int32_t array, int32_t k) {
    ZONE_ZONE z;
    runtime::get_item(array, k, &z, "test");
    return z;
  }
  CELL_RECORDS cell_{};
};

TEST_F(ZonesTest, FindZoneIncludesEndsAndKnowsStrict) {
  ZoneGrid g;
  g.x = {L, 100, 200, H};
  g.y = {L, 50, H};
  struct Case {
    int32_t l, r, t, b;
    bool strict;
    int32_t zone;
  };
  const Case cases[] = {
      {10, 100, 20, 10, false, 0},     // touching x = 100 from the left
      {100, 150, 20, 10, false, 3},    // touching it from the right: ix 1
      {90, 110, 20, 10, false, -1},    // across the line
      {150, 160, 60, 55, false, 4},    // ix 1, iy 1
      {250, 260, 10, 0, false, 6},     // last column
      {98, 99, 20, 10, true, -1},      // within 2 units of the line
      {50, 97, 20, 10, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_zone(c.l, c.r, c.t, c.b, g, c.strict), c.zone) << c.l << ".." << c.r;
}

TEST_F(ZonesTest, InstancesFiledAtTheLowestLevelThatHoldsThem) {
  add_instance(5, 10, 20, 20, 10);      // A: level 0, zone (0,0)
  add_instance(6, 150, 160, 20, 10);    // B: level 0, zone (1,0) = 3
  add_instance(7, 90, 110, 20, 10);     // C: across the panel line, level 1
  add_instance(8, 50, 100, 160, 150);   // D: touching the line, zone (0,1) = 1
  set_cell_record(cell_, "test");
  rebuild_cell_zones(cell_, 1, "zzones test");
  EXPECT_EQ(+cell_.s_levels, 1);  // a 2 x 2 grid thins to one zone at level 1
  // Sorted by level and zone: A, D, B, then C.
  const int32_t order[] = {5, 8, 6, 7};
  const int32_t levels[] = {0, 0, 0, 1};
  const int32_t zones[] = {0, 1, 3, 0};
  for (int k = 0; k < 4; ++k) {
    const SUBCELL_INSTANCE s = instance(k);
    EXPECT_EQ(+s.cell, order[k]);
    EXPECT_EQ(+s.zone_level, levels[k]);
    EXPECT_EQ(+s.zone_index, zones[k]);
  }
  ASSERT_EQ(+cell_.s_zones[0].count, 3);
  const ZONE_ZONE z0 = zone(driver.SZONES[0], 0);
  EXPECT_EQ(+z0.left, L);
  EXPECT_EQ(+z0.right, 100);
  EXPECT_EQ(+z0.top, 100);
  EXPECT_EQ(+z0.bottom, L);
  EXPECT_EQ(+z0.content_count, 1);
  EXPECT_EQ(+z0.parent, 0);
  ASSERT_EQ(+cell_.s_zones[1].count, 1);
  const ZONE_ZONE top = zone(driver.SZONES[1], 0);
  EXPECT_EQ(+top.child_count, 3);
  EXPECT_EQ(+top.first_child, 0);
  EXPECT_EQ(+top.first_content, 3);
  EXPECT_EQ(+top.content_count, 1);
  EXPECT_EQ(zzonetest(0, ""), 1);
  // A rebuild replaces the cell's records instead of adding to them.
  rebuild_cell_zones(cell_, 1, "again");
  EXPECT_EQ(runtime::number_of_items(driver.SZONES[0], "test"), 3);
  EXPECT_EQ(runtime::number_of_items(driver.SZONES[1], "test"), 1);
}

TEST_F(ZonesTest, ARebuildFilesThePlacementsAsAFreshFilingWouldWhateverChangedSinceTheLast) {
  // Each pass rebuilds the zones over placements mostly as they were: the
  // rebuild after each change below leaves what a filing that remembers
  // nothing of the last one leaves.
  add_instance(5, 10, 20, 20, 10);
  add_instance(6, 150, 160, 20, 10);
  add_instance(7, 90, 110, 20, 10);
  add_instance(8, 50, 100, 160, 150);
  set_cell_record(cell_, "test");
  auto state = [&] {
    std::string text;
    auto put = [&](int32_t array, int32_t first, int32_t count) {
      const int size = runtime::item_size(array, "test");
      std::string item(size_t(size), '\0');
      for (int32_t k = first; k < first + count; ++k) {
        runtime::get_item(array, k, item.data(), "test");
        text += item;
      }
      text += '|';
    };
    put(input_pass.SUB0, cell_.subcells.first, cell_.subcells.count);
    for (int k = 0; k < 6; ++k) put(driver.SZONES[k], cell_.s_zones[k].first, cell_.s_zones[k].count);
    text += std::to_string(cell_.s_levels);
    return text;
  };
  auto fresh = [&] {
    // The same rebuild once the memory of the last filing is gone.
    const CELL_RECORDS kept = cell_;
    reset_zones();
    rebuild_cell_zones(cell_, 1, "fresh");
    const std::string text = state();
    return std::make_pair(text, kept);
  };
  rebuild_cell_zones(cell_, 1, "first");
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"a placement moved across a panel line",
       [&] {
         SUBCELL_INSTANCE s = instance(0);
         s.box[0] += 85, s.box[1] += 85;
         runtime::set_item(input_pass.SUB0, cell_.subcells.first, &s, "test");
       }},
      {"a zone record written over",
       [&] {
         ZONE_ZONE z = zone(driver.SZONES[0], cell_.s_zones[0].first);
         z.content_count += 1;
         runtime::set_item(driver.SZONES[0], cell_.s_zones[0].first, &z, "test");
       }},
      {"smaller panels", [&] { panel_grid.panel_width = panel_grid.panel_height = 50; }},
      {"nothing again", [] {}},
  };
  for (const Case& c : cases) {
    c.change();
    rebuild_cell_zones(cell_, 1, c.what);
    const std::string now = state();
    const auto want = fresh();
    EXPECT_TRUE(now == want.first) << c.what;
    EXPECT_EQ(zzonetest(0, ""), 1) << c.what;
  }
}

TEST_F(ZonesTest, CellWithoutInstancesAndASinglePanel) {
  panel_grid.panel_width = panel_grid.panel_height = 2147483647;
  set_cell_record(cell_, "test");
  rebuild_cell_zones(cell_, 1, "zzones test");
  EXPECT_EQ(+cell_.s_levels, 1);
  EXPECT_EQ(+cell_.s_zones[0].count, 0);
  EXPECT_EQ(+cell_.s_zones[1].count, 0);
  // One instance: in the single level-0 zone, the only child of level 1.
  add_instance(3, 10, 190, 190, 10);
  rebuild_cell_zones(cell_, 1, "zzones test");
  EXPECT_EQ(+cell_.s_zones[0].count, 1);
  EXPECT_EQ(+cell_.s_zones[1].count, 1);
  EXPECT_EQ(+zone(driver.SZONES[1], cell_.s_zones[1].first).child_count, 1);
}

TEST_F(ZonesTest, ZoneRecordsFiledFromLevelOneAndBadModeStops) {
  set_cell_record(cell_, "test");
  rebuild_cell_zones(cell_, 1, "grid");  // level 0 from the 2 x 2 panels
  auto add_record = [&](int32_t l, int32_t r, int32_t t, int32_t b) {
    uint8_t raw[60] = {};
    ZONE_RECORD head{};
    head.left = l, head.right = r, head.top = t, head.bottom = b;
    std::memcpy(raw, &head, sizeof head);
    const int32_t at = runtime::add_item(driver.ZONES, raw, "test");
    if (cell_.zones.count++ == 0) cell_.zones.first = at;
  };
  add_record(10, 20, 20, 10);
  add_record(90, 110, 20, 10);
  rebuild_cell_zones(cell_, 0, "records");
  EXPECT_EQ(+cell_.zz_levels, 1);
  EXPECT_EQ(+cell_.zz_zones[0].count, 0);  // level 0 is not used for records
  ASSERT_EQ(+cell_.zz_zones[1].count, 1);
  EXPECT_EQ(+zone(driver.ZZONES[1], cell_.zz_zones[1].first).content_count, 2);
  uint8_t raw[60];
  runtime::get_item(driver.ZONES, 1, raw, "test");
  ZONE_RECORD head;
  std::memcpy(&head, raw, sizeof head);
  EXPECT_EQ(+head.zone_level, 1);
  EXPECT_TRUE(has(stops([&] { rebuild_cell_zones(cell_, 2, "x"); }), "Internal error zzones--53"));
}

TEST_F(ZonesTest, SelfCheckNamesTheCallerOrAnswersZero) {
  add_instance(5, 10, 20, 20, 10);
  set_cell_record(cell_, "test");
  rebuild_cell_zones(cell_, 1, "t");
  // Move the instance out of its zone behind the index's back.
  SUBCELL_INSTANCE s = instance(0);
  s.box[1] = 150;
  runtime::set_item(input_pass.SUB0, 0, &s, "test");
  EXPECT_EQ(zzonetest(0, ""), 0);
  EXPECT_TRUE(has(stops([] { zzonetest(0, "docell--5"); }), "Internal error docell--5"));
}

}  // namespace
