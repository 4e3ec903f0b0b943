// The check dispatcher on layers in the engine's layer table: MINAREA hands
// the polygons a panel edge cuts to the engine's repass, and the stop after
// the error limit skips every later check.
#include <cstring>
#include <string>
#include <vector>

#include "verify/checker/chkrun.h"
#include "verify/checker/tests/fixture.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace rf = formats::rulefile;
using geokit::rect;

namespace chk_test {
namespace {

class DispatchTest : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    checker::reset_checker_run();
    engine::loaded_rules = engine::LoadedRules{};
    for (const char* name : {"", "A", "B", "M1", "SMALL"}) {
      rf::LayerId l{};
      std::snprintf(l.layer_name, sizeof l.layer_name, "%s", name);
      l.editor_layer_count = 1;
      const int16_t editor = 60;
      std::memcpy(reinterpret_cast<uint8_t*>(&l) + 35, &editor, 2);
      engine::loaded_rules.layers.push_back(l);
    }
    engine::create_layer_status_table(5002);
    engine::input_pass.input_scale = engine::input_pass.output_scale = 1.0;
    engine::CellDriverState& d = engine::cell_driver;
    d.inter_panel_devices = runtime::create_virtual_array("INTER PANEL DEVICES", 4);
    d.repass_layers.assign(5001, 0);
    d.must_repass_action.assign(10, 0);
  }
  void TearDown() override {
    engine::reset_cell_driver();
    engine::loaded_rules = engine::LoadedRules{};
    CheckerTest::TearDown();
  }
  // The layer's polygon form from the rings, as a pass leaves it.
  void put(int16_t index, const geokit::Rings& rings) {
    checker::CheckLayer c = layer_of(rings, index, engine::loaded_rules.layers[size_t(index)].layer_name);
    engine::LAYER_STATUS& s = engine::layer_status(index);
    s.Poly = c.poly, s.Chai = c.chain, s.Vert = c.vert;
    s.vertex_state = engine::FINISHED;
    s.polygon_kind = engine::POLYGONS;
  }
  static rf::Action action(int32_t opcode, int16_t operation, int16_t in, int16_t out, double value) {
    rf::Action a;
    std::memset(&a, 0, sizeof a);
    a.opcode = opcode;
    a.operation_number = operation;
    a.in_layer_1 = in;
    a.out_layer = out;
    a.action_index = 2;
    a.set_f64(rf::act::kValue, value);
    return a;
  }
};

TEST_F(DispatchTest, MinAreaHandsPolygonsCutByThePanelToTheRepass) {
  put(3, {rect(40, 2, 60, 10), rect(2, 20, 7, 25), rect(10, 20, 30, 40)});
  set_window(0, 50, 100, 0);
  checker::checker_state.slow_pass = 1;
  checker::dodrc(action(rf::kMINAREA, 7, 3, 4, 50.0));
  // The small square is written; the cut polygon waits for the repass.
  const engine::LAYER_STATUS& out = engine::layer_status(4);
  ASSERT_NE(out.Poly, 0);
  EXPECT_EQ(runtime::number_of_items(out.Poly, "t"), 1);
  const engine::CellDriverState& d = engine::cell_driver;
  ASSERT_EQ(runtime::number_of_items(d.inter_panel_devices, "t"), 1);
  EXPECT_EQ(d.must_repass_action[7], 1) << "by operation number";
  EXPECT_EQ(d.repass_layers[3], 1);
  EXPECT_TRUE(checker::checker_state.inter_panel_devices.empty()) << "handed over, not kept";
}

TEST_F(DispatchTest, AfterTheErrorLimitUnderStopOnMaxCountNothingRuns) {
  put(3, {rect(0, 0, 2, 100)});
  checker::checker_state.max_errors = 0;
  checker::checker_state.stop_on_max_count = 1;
  checker::dodrc(action(rf::kMIN_WIDTH, 1, 3, 4, 5.0));
  EXPECT_GT(checker::checker_state.total_errors, 0);
  EXPECT_EQ(checker::checker_state.stop, 1);
  EXPECT_NE(console().find("any further errors not reported."), std::string::npos) << console();
  const int32_t before = checker::checker_state.total_errors;
  put(1, {rect(0, 0, 2, 100)});
  checker::dodrc(action(rf::kMIN_WIDTH, 2, 1, 2, 5.0));
  EXPECT_EQ(checker::checker_state.total_errors, before);
  EXPECT_EQ(engine::layer_status(2).ErrL, 0) << "the second check never ran";
}

// A comb: five teeth 10 wide, 10 apart, on a bar; more vertices than a
// polygon without a tree has.
const geokit::Rings kComb = {rect(0, 0, 90, 10), rect(0, 0, 10, 50), rect(20, 0, 30, 50), rect(40, 0, 50, 50),
                             rect(60, 0, 70, 50), rect(80, 0, 90, 50)};

TEST_F(DispatchTest, ALayersTreesServeTheLaterChecksOfThePanelWhileItsArraysStayAsTheyWere) {
  set_window(-100, 200, 200, -100);
  checker::CheckStatistics& stats = checker::checker_state.statistics;
  // The error figures a check writes.
  auto run = [&](int32_t opcode, int16_t operation, int16_t out) {
    figures.clear();
    checker::dodrc(action(opcode, operation, 3, out, 15.0));
    return figure_texts();
  };
  // The notch errors of a layer whose trees are made for the notch check.
  put(3, kComb);
  const std::vector<std::string> fresh = run(rf::kMIN_NOTCH, 3, 2);
  ASSERT_FALSE(fresh.empty());
  const int64_t one_build = stats.vertices_in_polygon_trees;
  ASSERT_GT(one_build, 0);
  engine::delete_layer(3);
  engine::delete_layer(2);
  EXPECT_EQ(engine::layer_status(3).PolyT, 0);

  // Width, spacing, then notch on one layer: the polygon trees the width
  // check made serve the notch check, past the spacing check's layer tree.
  put(3, kComb);
  const int64_t before = stats.vertices_in_polygon_trees;
  EXPECT_FALSE(run(rf::kMIN_WIDTH, 1, 4).empty());
  const int32_t trees = engine::layer_status(3).PolyT;
  ASSERT_NE(trees, 0) << "kept with the layer";
  run(rf::kMIN_SPACING, 2, 1);
  EXPECT_NE(engine::layer_status(3).LayT, 0);
  EXPECT_EQ(run(rf::kMIN_NOTCH, 3, 2), fresh);
  EXPECT_EQ(engine::layer_status(3).PolyT, trees);
  EXPECT_EQ(stats.vertices_in_polygon_trees - before, one_build) << "made once";

  // A write into the vertices makes them anew: the next check builds its
  // trees again, and finds the same errors.
  const engine::LAYER_STATUS& s = engine::layer_status(3);
  engine::VERTEX_TYPE v;
  runtime::get_item(s.Vert, 0, &v, "t");
  runtime::set_item(s.Vert, 0, &v, "t");
  EXPECT_EQ(run(rf::kMIN_NOTCH, 3, 2), fresh);
  EXPECT_EQ(stats.vertices_in_polygon_trees - before, 2 * one_build);
  // delete_layer releases what the layer keeps.
  const int32_t kept = engine::layer_status(3).PolyT;
  engine::delete_layer(3);
  EXPECT_FALSE(runtime::virtual_array_exists(kept));
}

}  // namespace
}  // namespace chk_test
