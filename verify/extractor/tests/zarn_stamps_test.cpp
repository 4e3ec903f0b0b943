// The over-stamped figures of a cell: grouped by layer and node as the
// connectivity core reports them, listed in the log at the end of the cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/rulefile.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/geometry/tests/kit/kit.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace {

namespace rf = formats::rulefile;

// Each test starts from cleared extractor state with four layer slots, so the layer numbers 1, 2
// and 3 used below print as POLY, METAL1 and DIFF.
class ZarnStamps : public geokit::GeometryTest {
 protected:
  void SetUp() override {
    geokit::GeometryTest::SetUp();
    extractor::reset_extractor();
    // Slot 0 stays without a name because layer numbers start at 1; the loop below names slots 1
    // to 3.
    engine::loaded_rules.layers.resize(4);
    for (int k = 1; k < 4; ++k)
      std::snprintf(engine::loaded_rules.layers[size_t(k)].layer_name, 44, "%s", k == 1 ? "POLY" : k == 2 ? "METAL1" : "DIFF");
  }
  void TearDown() override {
    extractor::reset_extractor();
    geokit::GeometryTest::TearDown();
  }
  // Builds a rule set of a single action with the given opcode. It has to run before
  // start_stamp_errors, because whether stamps are collected depends on the opcodes found in
  // ACTIONS.
  void rules_with(int32_t opcode) {
    engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(rf::Action)));
    rf::Action a;
    // The whole record is zeroed first, so that the opcode is the one field that carries a value.
    std::memset(&a, 0, sizeof a);
    a.opcode = opcode;
    runtime::add_item(engine::loaded_rules.ACTIONS, &a, "test--1");
  }
};

// The arguments are layer, node and figure: (2, 7, 11) is figure 11 on node 7 of METAL1. Layer 2
// has two nodes yet its heading is expected once, and a new heading comes with layer 3.
TEST_F(ZarnStamps, GroupedByLayerAndNode) {
  rules_with(rf::kSTAMP1);
  extractor::start_stamp_errors();
  extractor::add_stamp_error(2, 7, 11);
  extractor::add_stamp_error(2, 7, 12);
  extractor::add_stamp_error(2, 9, 13);
  extractor::add_stamp_error(3, 4, 14);
  extractor::report_stamp_errors();
  const std::string text = log();
  const std::string expected =
      "Over stamped items for cell 0, layer METAL1\n"
      "Node 7 is stamped with--\n     11\n     12\n"
      "Node 9 is stamped with--\n     13\n"
      "Over stamped items for cell 0, layer DIFF\n"
      "Node 4 is stamped with--\n     14\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The next cell starts with empty lists.
  extractor::start_stamp_errors();
  // The log still holds the first report, so the test looks for the sentence printed for an empty
  // list.
  extractor::report_stamp_errors();
  EXPECT_NE(log().find("There were no over stamped items in cell 0"), std::string::npos);
}

TEST_F(ZarnStamps, NothingWithoutAStampAction) {
  rules_with(rf::kCONNECT);
  extractor::start_stamp_errors();
  extractor::add_stamp_error(2, 7, 11);
  extractor::report_stamp_errors();
  EXPECT_EQ(log().find("stamped"), std::string::npos) << log();
  // Zero means that no such array exists: without a stamp action the list is not even created, and
  // the add and report calls must cope with that.
  EXPECT_EQ(runtime::find_virtual_array("MULTI STAMPS"), 0);
}

}  // namespace
