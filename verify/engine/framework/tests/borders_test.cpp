// The panel border of a pass derived from its actions, and the borders fixed
// for a run from the rule file's and the command line's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "formats/rulefile.h"
#include "platform/program.h"
#include "verify/engine/framework/borders.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/tests/support.h"

namespace {

namespace rf = formats::rulefile;

class Borders : public rt_test::RuntimeTest {
 protected:
  void SetUp() override {
    rt_test::RuntimeTest::SetUp();
    runtime::init_heap(50, 0, 8, 1000, 1.0, 1);
    runtime::init_virtual_arrays("", "$BORDERS.000", 20, 4, 4, 15, 16.0);
    actions_ = runtime::create_virtual_array("ACTIONS", rf::kActionSize);
    for (double& b : min_border_) b = 0.0;
    engine::BorderSource s;
    s.actions = actions_;
    s.pass_min_border = min_border_;
    engine::set_border_source(s);
  }
  void TearDown() override {
    engine::reset_borders();
    rt_test::RuntimeTest::TearDown();
  }
  void add(int opcode, int pass, int in1, int in2, int out, double value, double value2 = 0) {
    rf::Action a{};
    a.opcode = opcode;
    a.pass = int16_t(pass);
    a.in_layer_1 = int16_t(in1);
    a.in_layer_2 = int16_t(in2);
    a.out_layer = int16_t(out);
    a.set_f64(rf::act::kValue, value);
    a.set_f64(rf::act::kValue2, value2);
    runtime::add_item(actions_, &a, "test");
  }
  int32_t actions_ = 0;
  double min_border_[21];
};

TEST_F(Borders, ReachOfThePassActions) {
  add(rf::kAND, 1, 1, 2, 3, 0);
  add(rf::kOR, 1, 3, 2, 4, 0);
  EXPECT_EQ(engine::border(1), 0.0);
  min_border_[0] = 0.25;
  EXPECT_EQ(engine::border(1), 0.25);
  min_border_[0] = 0.0;
  // BLOAT by 1 at 90 degrees, then a width check of 2 on its result.
  add(rf::kBLOAT, 3, 1, 0, 5, 1.0, 90.0);
  EXPECT_NEAR(engine::border(3), std::sqrt(2.0), 1e-9);
  add(rf::kMIN_WIDTH, 3, 5, 0, 6, 2.0);
  EXPECT_NEAR(engine::border(3), 2.0 + std::sqrt(2.0), 1e-9);
  add(rf::kBLOAT, 5, 1, 0, 7, 1.0, 45.0);
  EXPECT_NEAR(engine::border(5), 1.0 / std::sin(22.5 * std::numbers::pi / 180.0), 1e-9);
  // Pass 0 derives over every action; a MINAREA border adds or sets a minimum.
  EXPECT_NEAR(engine::border(0), 2.0 + std::sqrt(2.0), 1e-9);
  rf::Action area{};
  area.opcode = rf::kMINAREA;
  area.pass = 7;
  area.set_f64(rf::act::kValue2, 3.0);
  area.set_i16(rf::act::kMode1, 1);
  runtime::add_item(actions_, &area, "test");
  add(rf::kSNAP, 7, 1, 0, 8, 0.5);
  EXPECT_NEAR(engine::border(7), 3.5, 1e-9);
}

TEST_F(Borders, FixedBordersOfARun) {
  add(rf::kAND, 1, 1, 2, 3, 0);
  add(rf::kMIN_WIDTH, 2, 1, 0, 4, 2.0);
  add(rf::kMIN_WIDTH, 3, 1, 0, 4, 2.0);
  double rule[21], options[21];
  for (int k = 0; k <= 20; ++k) rule[k] = options[k] = -1.0;
  rule[2] = 1.0;    // the rule file shortens pass 2
  rule[3] = 5.0;    // and lengthens pass 3,
  options[3] = -2.0;  // which the command line takes back
  engine::set_panel_borders(rule, options, 3, 0.001);
  EXPECT_EQ(options[1], 0.0);
  EXPECT_EQ(options[2], 1.0);
  EXPECT_EQ(options[3], 2.0);
  EXPECT_NE(console().find("Panel Border(pass 2)=1\n**************WARNING--computed border 2 shortened.\n"),
            std::string::npos) << console();
  // A positive border for a pass that needs none is refused.
  rule[1] = 0.5;
  options[1] = -1.0;
  try {
    engine::set_panel_borders(rule, options, 3, 0.001);
    ADD_FAILURE() << "no stop";
  } catch (const platform::ProgramExit&) {
  }
  EXPECT_NE(console().find("Attempt to increase pass 1 zero length border."), std::string::npos) << console();
}

}  // namespace

namespace {

// An engine run gives no source of its own: the border comes from the
// loaded rules' actions (it was 0 for every pass).
TEST_F(Borders, AnEngineRunDerivesFromTheLoadedRules) {
  engine::reset_borders();
  EXPECT_EQ(engine::border(1), 0.0);  // no rules loaded, no source
  add(rf::kMIN_WIDTH, 1, 1, 0, 2, 0.5);
  engine::loaded_rules.ACTIONS = actions_;
  EXPECT_NEAR(engine::border(1), 0.5, 1e-9);
  engine::reset_loaded_rules();
}

}  // namespace
