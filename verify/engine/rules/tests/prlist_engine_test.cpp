// The engine's listings of a loaded rule file: the action list pass by pass,
// the layers it uses and the connection groups of the connected layers.
#include <gtest/gtest.h>

#include <string>

#include "formats/rulefile.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/prlist.h"

namespace {

namespace rf = formats::rulefile;

// Fixture that gives the listings a small rule file held in memory. SetUp clears the engine's
// global rule and listing state and builds the layer table, a test supplies its actions through
// actions(), and the listing is then read back from the log. TearDown clears the same state so
// that nothing carries over to the next test.
class EngineListings : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::reset_listings();
    const char* names[] = {"", "POLY", "METAL", "VIA", "DIFF", "GATE"};
    // Entry 0 stays blank, because layer numbers in the actions start at 1.
    for (int k = 0; k < 6; ++k) {
      rf::LayerId l{};
      rf::set_fixed_text(l.layer_name, 44, names[k]);
      if (k > 0) {
        l.editor_layer_count = 1;
        l.editor_layers[0] = int16_t(k);
        l.used_index = int16_t(k);
        // Layers 1 to 4 are inputs and 5 is the output, which leaves the scratch list empty.
        l.is_input = k <= 4;
        l.is_output = k == 5;
      }
      engine::loaded_rules.layers.push_back(l);
    }
    // The selected count stays zero, so the name prints with a tilde, as DIFF[4~].
    engine::loaded_rules.layers[4].cell_spec_count = 2;  // DIFF not in two cell patterns
    // Items are 4-byte text handles, and the listing prints the patterns in the order they are
    // added here.
    engine::rule_load.INPUT_SPECS = runtime::create_virtual_array("spec hold", 4);
    for (const char* p : {"PAD*", "ESD*"}) {
      int32_t h = runtime::add_text_holder(p, nullptr);
      runtime::add_item(engine::rule_load.INPUT_SPECS, &h, "t");
    }
  }
  void TearDown() override {
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::reset_listings();
    fw_test::FrameworkTest::TearDown();
  }
  // Builds a fresh ACTIONS array on each call. Fields not set here stay zero, and the output is
  // layer 5 for every opcode.
  void actions(std::initializer_list<std::array<int, 5>> list) {  // opcode, pass, op number, in1, in2
    engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(rf::Action)));
    for (auto [opcode, pass, op, in1, in2] : list) {
      rf::Action a{};
      a.opcode = opcode;
      a.pass = int16_t(pass);
      a.operation_number = int16_t(op);
      a.in_layer_1 = int16_t(in1);
      a.in_layer_2 = int16_t(in2);
      a.out_layer = 5;
      runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
    }
  }
};

TEST_F(EngineListings, ActionsPassByPassLayersAndConnectionGroups) {
  // Two CONNECTs joining POLY-METAL and VIA-METAL make one group; a DEVICE.2
  // pin on DIFF is warned about.
  actions({{rf::kCONNECT, 1, 1, 1, 2}, {rf::kAND, 1, 2, 1, 3}, {rf::kCONNECT, 2, 3, 3, 2},
           {rf::kDEVICE2, 2, 4, 4, 0}});
  // Items are copied out and in, so the changed DEVICE.2 action (index 3) must be written back.
  // Its pin group points at the single PIN_CHAINS record added below.
  rf::Action device;
  runtime::get_item(engine::loaded_rules.ACTIONS, 3, &device, "t");
  device.set_i32(rf::act::kPinGroupFirst, 0);
  device.set_i32(rf::act::kPinGroupCount, 1);
  runtime::set_item(engine::loaded_rules.ACTIONS, 3, &device, "t");
  engine::rule_load.PIN_CHAINS = runtime::create_virtual_array("PIN_CHAINS", 8);
  engine::rule_load.PIN_LIST = runtime::create_virtual_array("PIN_LIST", 6);
  rf::PinGroupRecord group{0, 1};
  runtime::add_item(engine::rule_load.PIN_CHAINS, &group, "t");
  rf::PinRecord pin{0, 0};
  runtime::add_item(engine::rule_load.PIN_LIST, &pin, "t");

  engine::list_actions_and_layers();
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "4 actions, requiring 2 passes.\nPass 1.  Process input and:\n")) << log;
  EXPECT_LT(log.find("   2. "), log.find("Pass 2:\n")) << log;
  EXPECT_LT(log.find("Pass 2:\n"), log.find("   3. ")) << log;
  EXPECT_TRUE(has(log, "\nInput layers used:\n     POLY[1]\n     METAL[2]\n     VIA[3]\n     DIFF[4~] not in:\n"
                       "     PAD*\n     ESD*\n"))
      << log;
  EXPECT_TRUE(has(log, "\nOutput layers used:\n     GATE[5]\n\nScratch layers used:\n\n")) << log;
  // Both CONNECTs name METAL, so 1-2 and 3-2 merge into group 1.
  EXPECT_TRUE(has(log, "Connected layers form one group.\nConnection group 1:\n    POLY[1]\n    METAL[2]\n    VIA[3]\n\n"))
      << log;
  EXPECT_TRUE(has(log, "*********WARNING: Layer DIFF[4~], which contains pins,\nis not connected to any other layer.\n"))
      << log;
  // GATE is the output layer of both CONNECTs and still counts as unconnected, since an output
  // layer joins no group.
  EXPECT_TRUE(has(log, "Unconnected layers:\n    DIFF[4~]\n    GATE[5]\n\n")) << log;
}

TEST_F(EngineListings, OnePassNoHeadersAndTheLayerTable) {
  // Both actions sit in pass 1, so no pass heading is expected.
  actions({{rf::kAND, 1, 1, 1, 2}, {rf::kDELETE, 1, -1, 1, 0}});
  EXPECT_FALSE(engine::output_actions());
  engine::list_layers("in the rules");
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "2 actions, requiring one pass.\n")) << log;
  EXPECT_FALSE(has(log, "Pass 1.")) << log;
  // The table has six entries, but blank entry 0 is not counted.
  EXPECT_TRUE(has(log, "5 layers in the rules\n1: Layer POLY Input Passes (0, 0) <=> 0\n")) << log;
  EXPECT_TRUE(has(log, "5: Layer GATE Output Passes")) << log;
}

}  // namespace
