// The device output: a candidate with its items becomes a device record with
// its parts, its type chosen by the counts of its indexed terminals and its
// pins taken from the pin group of that type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/tests/kit/kit.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/extractor/devout.h"
#include "verify/extractor/netrecords.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;

// Sets up one device rule by hand in the global rule and layer tables, with pin groups for one,
// two and three source/drain items. output() then feeds a single candidate through output_device,
// and the tests read the record back from device_arrays with read_device and read_part. A test
// that needs another rule changes action before it calls output().
class ZarnDeviceOutput : public geokit::GeometryTest {
 protected:
  void SetUp() override {
    geokit::GeometryTest::SetUp();
    extractor::reset_extractor();
    // Four entries, 0 to 3, so that layers 1, 2 and 3 named in the action exist.
    engine::loaded_rules.layers.resize(4);
    extractor::DeviceArrays& d = extractor::device_arrays;
    // The last argument is the size of one item in bytes and must match the record stored, as 4
    // does for the int32_t items of DEV_COMP_LIST below.
    d.DEVICES = runtime::create_virtual_array("DEVICES", 352);
    d.DEVICE_PARTS = runtime::create_virtual_array("DEVICE PARTS", 26);
    d.DEVICE_TEXT = runtime::create_virtual_array("DEVICE TEXT", 14);
    // Three pin groups: one, two or three source/drain items.
    engine::rule_load.PIN_CHAINS = runtime::create_virtual_array("PIN_CHAINS", 8);
    engine::rule_load.PIN_LIST = runtime::create_virtual_array("PIN_LIST", 6);
    // first is where the next group starts in PIN_LIST. Each group holds one gate pin and sd
    // source/drain pins, so the groups are {0, 2}, {2, 3} and {5, 4} as first index and count.
    int32_t first = 0;
    for (int sd = 1; sd <= 3; ++sd) {
      rf::PinGroupRecord g{first, 1 + sd};
      runtime::add_item(engine::rule_load.PIN_CHAINS, &g, "test--1");
      rf::PinRecord gate{1, 0};
      runtime::add_item(engine::rule_load.PIN_LIST, &gate, "test--2");
      for (int k = 0; k < sd; ++k) {
        rf::PinRecord p{2, 0};
        runtime::add_item(engine::rule_load.PIN_LIST, &p, "test--3");
      }
      first += 1 + sd;
    }
    // Whatever isn't set below reads as 0, the terminals' count mode included, which the
    // node-counting test changes to 2.
    std::memset(&action, 0, sizeof action);
    action.opcode = rf::kDEVICE2;
    action.operation_number = 3;
    action.in_layer_1 = 1;
    // The base number: the device type is this plus the index of the chosen pin group, so two
    // source/drain items, which pick group 1, give type 6.
    action.set_i16(act::kDeviceNumber, 5);
    action.set_i16(act::kTerminalCount, 2);
    action.set_i32(act::kPinGroupFirst, 0);
    action.set_i32(act::kPinGroupCount, 3);
    action.set_i16(act::kAreaComponent, -1);
    action.set_i16(act::kPlasmaComponent, -1);
    action.set_i16(act::terminal(1) + act::kTermLayer, 2);
    action.set_i32(act::terminal(1) + act::kTermTouchMin, 1);
    action.set_i32(act::terminal(1) + act::kTermTouchMax, 1);
    action.set_i16(act::terminal(2) + act::kTermLayer, 3);
    action.set_i32(act::terminal(2) + act::kTermTouchMin, 1);
    action.set_i32(act::terminal(2) + act::kTermTouchMax, 3);
    // The source/drain count picks the pin group.
    action.set_i16(act::kVariableCount, 1);
    action.set_i16(act::kVariableComponents, 2);
  }
  void TearDown() override {
    extractor::reset_extractor();
    geokit::GeometryTest::TearDown();
  }

  // The ID polygon's connection 100 on node 1, the gate 200 on node 2, and
  // the source/drain items 300.. on the given nodes.
  void output(const std::vector<int32_t>& sd_nodes) {
    comp = runtime::create_virtual_array("DEV_COMP_LIST", 4);
    assoc = runtime::create_virtual_array("DEV_NODES", 20);
    std::vector<int32_t> list = {100, 200};
    for (size_t k = 0; k < sd_nodes.size(); ++k) list.push_back(300 + int32_t(k));
    for (int32_t c : list) runtime::add_item(comp, &c, "test--4");
    auto add_assoc = [&](int32_t connection, int32_t node) {
      const int32_t rec[5] = {connection, node, 0, 0, 0};
      runtime::add_item(assoc, rec, "test--5");
    };
    add_assoc(100, 1);
    add_assoc(200, 2);
    for (size_t k = 0; k < sd_nodes.size(); ++k) add_assoc(300 + int32_t(k), sd_nodes[k]);
    engine::DEV_CANDIDATE candidate;
    std::memset(&candidate, 0, sizeof candidate);
    candidate.id_index = 0;
    candidate.one = 1;
    // Each entry is a start index in comp and a count. For output({3, 4}) comp is {100, 200, 300,
    // 301}, so the gate is {1, 1} and the source/drain items are {2, 2}.
    candidate.components[0] = {1, 1};
    candidate.components[1] = {2, int32_t(sd_nodes.size())};
    candidate.centre_x = 50;
    candidate.centre_y = 20;
    candidate.length = 4.0;
    candidate.width = 2.0;
    texts = runtime::create_virtual_array("DEV_TEXT", 14);
    extractor::output_device(action, candidate, assoc, texts, comp);
    // output_device fills in these counts, which were zero before the call; they are copied
    // because the candidate ends with this function.
    items = std::vector<int16_t>(candidate.items, candidate.items + 3);
    distinct = std::vector<int16_t>(candidate.distinct, candidate.distinct + 3);
    runtime::release_virtual_array(texts, "test--8");
    runtime::release_virtual_array(comp, "test--6");
    runtime::release_virtual_array(assoc, "test--7");
  }

  rf::Action action;
  int32_t comp = 0, assoc = 0, texts = 0;
  std::vector<int16_t> items, distinct;  // the candidate's counts for the ID polygon and components 1, 2
};

TEST_F(ZarnDeviceOutput, TheSourceDrainCountChoosesTheTypeAndPins) {
  output({3, 4});
  ASSERT_EQ(runtime::number_of_items(extractor::device_arrays.DEVICES, "t"), 1);
  const extractor::DeviceView d = extractor::read_device(0);
  EXPECT_EQ(d.type, 6);  // base 5, second pin group
  EXPECT_EQ(d.instance, 100);
  EXPECT_EQ(d.centre_x, 50);
  EXPECT_EQ(d.centre_y, 20);
  EXPECT_DOUBLE_EQ(d.length, 4.0);
  EXPECT_DOUBLE_EQ(d.width, 2.0);
  EXPECT_EQ(d.operation, 3);
  ASSERT_EQ(d.part_count, 4);
  struct Expect {
    int32_t node, connection;
    int16_t pin, layer;
  };
  // The ID polygon takes pin 0 and the terminals follow with the pins of their group in order; the
  // layers are those set in the action, 1 for the ID polygon, 2 for the gate and 3 for
  // source/drain.
  const Expect parts[] = {{1, 100, 0, 1}, {2, 200, 1, 2}, {3, 300, 2, 3}, {4, 301, 3, 3}};
  for (int k = 0; k < 4; ++k) {
    const extractor::PartView p = extractor::read_part(d.first_part + k);
    EXPECT_EQ(p.node, parts[k].node) << k;
    EXPECT_EQ(p.connection, parts[k].connection) << k;
    EXPECT_EQ(p.pin, parts[k].pin) << k;
    EXPECT_EQ(p.layer, parts[k].layer) << k;
  }
  EXPECT_EQ(extractor::found_device_count(3), 1);
}

TEST_F(ZarnDeviceOutput, ItemsOnOneNodeCountOnceInNodeCountingMode) {
  action.set_u8(act::terminal(2) + act::kTermCountMode, 2);
  // Three items on two nodes: two distinct items, the second pin group.
  output({7, 5, 7});
  const extractor::DeviceView d = extractor::read_device(0);
  EXPECT_EQ(d.type, 6);
  ASSERT_EQ(d.part_count, 4);
  // Parts 0 and 1 are the ID polygon and the gate. The source/drain parts come out by ascending
  // node, 5 before 7, although the list starts with 7.
  EXPECT_EQ(extractor::read_part(d.first_part + 2).node, 5);
  EXPECT_EQ(extractor::read_part(d.first_part + 3).node, 7);
  // items keeps the raw count 3, while distinct holds the 2 that chose the pin group.
  EXPECT_EQ(items, (std::vector<int16_t>{1, 1, 3}));
  EXPECT_EQ(distinct, (std::vector<int16_t>{1, 1, 2}));
}

TEST_F(ZarnDeviceOutput, TooFewItemsFormNoDevice) {
  action.set_i32(act::terminal(2) + act::kTermTouchMin, 2);
  engine::run_options.log_bad_devices = 10;
  // Taken before the run because the count may not start at zero; only the increase by one is
  // checked.
  const int32_t failed = engine::get_device_error_count();
  output({3});
  EXPECT_EQ(runtime::number_of_items(extractor::device_arrays.DEVICES, "t"), 0);
  EXPECT_EQ(runtime::number_of_items(extractor::device_arrays.DEVICE_PARTS, "t"), 0);
  EXPECT_EQ(engine::get_device_error_count(), failed + 1);
  EXPECT_NE(log().find("ID polygon touches 1 items of component 2 (layer "), std::string::npos) << log();
}

}  // namespace
