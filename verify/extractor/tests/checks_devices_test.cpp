// Device checks: ID polygons that made several devices, and the device
// records kept in step with the connectivity core's renumbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/tests/figlookup_fixture.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/extractor/checks.h"

namespace {

using namespace engine;

// Device records are built here as raw bytes at fixed offsets, so these tests depend on the exact
// layout of the 352-byte device and 26-byte part records.
class DeviceCheckTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because the cells and arrays below are made in the design it
    // sets up.
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
    runtime::init_timers(40, 8);
    const int32_t top = add_cell("TOP");
    add_box(top, kMetal, 0, 0, 100, 100, 1, 1);
    finish(top);
    devices_ = runtime::create_virtual_array("DEVICES", 352);
    parts_ = runtime::create_virtual_array("DEVICE PARTS", 26);
    open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    extractor::reset_checks();
    fig_test::DesignTest::TearDown();
  }
  // Writes one device record, leaving unnamed fields zero. The figure number defaults to the
  // instance number, so devices differ in it unless a test passes the same figure for all.
  void add_device(int16_t type, int32_t connection, int32_t node, int32_t instance, int32_t cell = 0,
                  int32_t first_part = 0, int32_t figure = -1) {
    if (figure < 0) figure = instance;
    uint8_t r[352] = {};
    // Many of these offsets are odd, so the fields are copied bytewise instead of through typed
    // pointers.
    std::memcpy(r + 344, &cell, 4);
    std::memcpy(r + 49, &first_part, 4);
    const int16_t layer = kPoly;
    // The order is left, right, top, bottom: the first test expects it back as (1, 0) and (3, 2),
    // a thousandth of these values.
    const int32_t box[4] = {1000, 3000, 2000, 0};
    std::memcpy(r + 34, &instance, 4);
    std::memcpy(r + 42, &type, 2);
    std::memcpy(r + 67, &layer, 2);
    std::memcpy(r + 69, &figure, 4);
    std::memcpy(r + 73, &connection, 4);
    std::memcpy(r + 77, &node, 4);
    std::memcpy(r + 121, box, 16);
    runtime::add_item(devices_, r, "t");
  }
  // Reads a 4-byte field at a byte offset; 73 is the connection, 77 the node and 81 the stamp.
  int32_t field(int32_t index, int offset) {
    uint8_t r[352];
    runtime::get_item(devices_, index, r, "t");
    int32_t v;
    std::memcpy(&v, r + offset, 4);
    return v;
  }
  int32_t devices_ = 0, parts_ = 0;
};

// The first two devices share connection 40 and node 7, so they form a group of two and count as
// one duplicate. The third, on connection 41, must stay out of the report.
TEST_F(DeviceCheckTest, DevicesOfTwoTypesFromOnePolygonAreReportedAndTheRunGoesOn) {
  add_device(1, 40, 7, 1);
  add_device(2, 40, 7, 2);
  add_device(1, 41, 8, 3);
  extractor::checkdev();
  EXPECT_EQ(extractor::get_duplicate_device_count(), 1);
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "A device ID polygon on layer POLY, node 7, has generated more than one")) << log;
  EXPECT_TRUE(has(log, "    Device type 1, instance 1\n")) << log;
  EXPECT_TRUE(has(log, "    Device type 2, instance 2\n")) << log;
  EXPECT_FALSE(has(log, "instance 3")) << log;
  EXPECT_TRUE(has(log, "The polygon is bounded by lower left=(1, 0), upper right = (3, 2)")) << log;
  EXPECT_TRUE(has(console(), "Device checks done.")) << console();
  EXPECT_TRUE(has(command_text(), "Duplicate device")) << console();
}

// Unlike differing types, a repeated type ends the run. The count is the devices beyond the first,
// 3 - 1 = 2, yet all three instances are listed.
TEST_F(DeviceCheckTest, ThreeDevicesOfOneTypeFromOnePolygonStopTheRun) {
  add_device(1, 40, 7, 1);
  add_device(1, 40, 7, 2);
  add_device(1, 40, 7, 3);
  const std::string said = stops([] { extractor::checkdev(); });
  EXPECT_TRUE(has(said, "Duplicate device instances.")) << said;
  EXPECT_EQ(extractor::get_duplicate_device_count(), 2);
  EXPECT_EQ(count_of(log_text(), "    Device type 1, instance"), 3) << log_text();
}

// Devices whose keys are equal in every field are listed in the order of
// the runtime's sort (a heap sort in the page for 25 records or more), as
// the report always gave them.
TEST_F(DeviceCheckTest, DevicesOfEqualKeysAreListedInTheRuntimesOrder) {
  // Figure 5 is passed for all thirty, so only the instance number tells the records apart.
  for (int32_t k = 1; k <= 30; ++k) add_device(1, 40, 7, k, 0, 0, 5);
  std::vector<int32_t> expected;
  {
    // A copy is sorted to learn the expected order, leaving the device array in its original order
    // for checkdev.
    const int32_t copy = runtime::create_virtual_array("COPY", 352);
    for (int32_t k = 0; k < 30; ++k) {
      uint8_t r[352];
      runtime::get_item(devices_, k, r, "t");
      runtime::add_item(copy, r, "t");
    }
    runtime::sort_devices_by_numbers(copy);
    for (int32_t k = 0; k < 30; ++k) {
      uint8_t r[352];
      runtime::get_item(copy, k, r, "t");
      int32_t instance;
      std::memcpy(&instance, r + 34, 4);
      expected.push_back(instance);
    }
    runtime::release_virtual_array(copy, "t");
  }
  std::vector<int32_t> in_order(expected);
  std::sort(in_order.begin(), in_order.end());
  // If the sort left equal records in place, the test could not tell sorted output from unsorted.
  ASSERT_NE(expected, in_order) << "the heap sort should move equal records";
  // All devices have one type, so checkdev ends the run; stops lets the test go on and read the
  // log.
  stops([] { extractor::checkdev(); });
  const std::string log = log_text();
  size_t at = 0;
  for (int32_t instance : expected) {
    const std::string line = "    Device type 1, instance " + std::to_string(instance) + "\n";
    // Each search starts after the last hit, so lines that are present but in another order fail.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << log;
    at = found + line.size();
  }
}

// Type, connection and node agree, and only the cell differs, which must be enough to keep the two
// apart.
TEST_F(DeviceCheckTest, EqualNumbersInDifferentCellsAreNoGroup) {
  add_device(1, 40, 7, 1, 0);
  add_device(1, 40, 7, 2, 3);  // another cell's polygon with the same number
  extractor::checkdev();
  EXPECT_EQ(extractor::get_duplicate_device_count(), 0);
  EXPECT_TRUE(has(console(), "Device checks done.")) << console();
}

// These two devices would stop the run if checked, so a missing start message shows that the whole
// check was skipped.
TEST_F(DeviceCheckTest, WithoutTheCheckNothingIsWritten) {
  add_device(1, 40, 7, 1);
  add_device(1, 40, 7, 2);
  extractor::check_settings().duplicate_ids = 0;
  extractor::checkdev();
  EXPECT_FALSE(has(console(), "Start device checks.")) << console();
}

// Kind 0 renumbers nodes, 1 connections and 2 stamps. One device and part belong to cell 5 and
// carry the same numbers as those of the current cell, to show that they are left alone.
TEST_F(DeviceCheckTest, RenumberingReachesDevicesAndPartsByKind) {
  add_device(1, 41, 8, 9, 5);  // a finished cell's device: its own numbering
  uint8_t other[26] = {};
  const int32_t other_numbers[3] = {8, 41, 0};
  std::memcpy(other, other_numbers, sizeof other_numbers);
  runtime::add_item(parts_, other, "t");
  // Both devices of cell 0 start at part 1, which leaves part 0 to the device of cell 5.
  add_device(1, 40, 7, 1, 0, 1);
  add_device(1, 41, 8, 2, 0, 1);
  int32_t got_other[3];
  // A part begins with its node, connection and stamp, four bytes each.
  const int32_t part[3] = {8, 41, 0};
  uint8_t p[26] = {};
  std::memcpy(p, part, sizeof part);
  runtime::add_item(parts_, p, "t");
  const int32_t transforms = runtime::create_virtual_array("TRANSFORM_SETs", int(sizeof(TRANSFORM_SET)));
  auto renumber = [&](int32_t from, int32_t to, int kind) {
    // The table is emptied first, so each call applies just one change.
    runtime::cut_back_virtual_array(transforms, 0, "t");
    const TRANSFORM_SET t{from, to, 0, 0};
    runtime::add_item(transforms, &t, "t");
    extractor::change_part_numbers(transforms, kind);
  };
  // Device 2 goes from node 8 to 3, while device 1 on node 7 has no entry and keeps its number.
  renumber(8, 3, 0);  // nodes
  EXPECT_EQ(field(2, 77), 3);
  EXPECT_EQ(field(1, 77), 7);
  renumber(41, 39, 1);  // connections
  EXPECT_EQ(field(2, 73), 39);
  // The stamp is looked up by connection, so this relies on the step before having turned 41 into
  // 39. Stamp 12 is written and the connection stays 39.
  renumber(39, 12, 2);  // stamps from connections
  EXPECT_EQ(field(2, 81), 12);
  EXPECT_EQ(field(2, 73), 39);
  EXPECT_EQ(field(0, 77), 8);  // the other cell's device and part keep theirs
  EXPECT_EQ(field(0, 73), 41);
  runtime::get_item(parts_, 0, other, "t");
  std::memcpy(got_other, other, sizeof got_other);
  EXPECT_EQ(got_other[0], 8);
  runtime::get_item(parts_, 1, p, "t");
  int32_t got[3];
  std::memcpy(got, p, sizeof got);
  // The part has followed all three steps: node 8 to 3, connection 41 to 39, stamp 0 to 12.
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(got[1], 39);
  EXPECT_EQ(got[2], 12);
  // A kind other than the three above must end in the internal error rather than be ignored.
  const std::string said = stops([&] { renumber(1, 2, 5); });
  EXPECT_TRUE(has(said, "Internal error chanpart--3")) << said;
}

}  // namespace

namespace {

// TOP places the device cell DEV (base 10).  DEV's marker box is its node 1,
// its pin is node 2 and node 3 is inside it.  TOP joins DEV's pin (12) to
// its node 5 and DEV's inside (13) to its node 6.
class DeviceCellTest : public fig_test::DesignTest {
 protected:
  static constexpr int kMarker = 2;
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
    engine::reset_rule_load();
    const int32_t top = add_cell("TOP"), dev = add_cell("DEV");
    add_box(top, kMetal, 0, 0, 500, 500, 5, 5);
    add_box(top, kMetal, 0, 1000, 500, 1500, 6, 6);
    place(top, dev, 2000, 0, 0, 10);
    add_box(dev, kMarker, 0, 0, 1000, 1000, 1, 1);
    add_box(dev, kMetal, 0, 0, 100, 100, 2, 2);
    add_box(dev, kMetal, 500, 500, 600, 600, 3, 3);
    map_node(top, 12, 5);
    map_node(top, 13, 6);
    finish(top);
    // Makes the marker layer the one that identifies device cells, so DEV's marker box supplies
    // the node of the instance.
    loaded_rules.parameters.device_mask_layer = kMarker;
    pins_ = runtime::create_virtual_array("CELL PINS", 14);
    uint8_t pin[14] = {};
    const int32_t node = 2;
    // The node number sits at byte 6 of the 14-byte pin record. Node 2 is the one declared pin,
    // which leaves node 3 as an inside node.
    std::memcpy(pin + 6, &node, 4);
    runtime::add_item(pins_, pin, "t");
    CELL_RECORDS d = get_cell_record(dev, "t");
    // Links DEV to the first entry of SUBCKTS, which is added below; pin_nodes then covers one pin
    // starting at item 0.
    d.device_cell_number = 1;
    d.pin_nodes = {0, 1};
    set_cell_record(d, "t");
    CELL_RECORDS t = get_cell_record(top, "t");
    t.extractor_733[0] = 1;
    set_cell_record(t, "t");
    engine::rule_load.SUBCKTS = runtime::create_virtual_array("Subckts", int(sizeof(formats::rulefile::SubcktRecord)));
    formats::rulefile::SubcktRecord def{};
    def.pattern = 1;
    runtime::add_item(engine::rule_load.SUBCKTS, &def, "t");
    instances_ = runtime::create_virtual_array("SUBCIR INST", 29);
    instance_pins_ = runtime::create_virtual_array("SUBC INST PINS", 4);
    open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    // The extractor's and the rules' state is reset while the base fixture is still up, the
    // reverse of the order in SetUp.
    extractor::reset_checks();
    engine::reset_rule_load();
    fig_test::DesignTest::TearDown();
  }
  int32_t pins_ = 0, instances_ = 0, instance_pins_ = 0;
};

// One placement must give one instance record with its pin, and one complaint about the connection
// to inside node 3.
TEST_F(DeviceCellTest, InstancesAreRecordedAndInsideConnectionsReported) {
  extractor::readpasd(get_cell_record(0, "t"));
  ASSERT_EQ(runtime::number_of_items(instances_, "t"), 1);
  uint8_t r[29];
  runtime::get_item(instances_, 0, r, "t");
  int32_t definition, node, cell, first, count, x;
  // The record is packed, with a single byte at offset 12 that puts the later numbers on odd
  // offsets.
  std::memcpy(&definition, r, 4);
  std::memcpy(&node, r + 4, 4);
  std::memcpy(&cell, r + 8, 4);
  std::memcpy(&first, r + 13, 4);
  std::memcpy(&count, r + 17, 4);
  std::memcpy(&x, r + 21, 4);
  EXPECT_EQ(definition, 1);
  EXPECT_EQ(node, 11);  // the marker box's node through the base
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(r[12], 1);
  // The single pin is item 0 of the pin array, with a count of 1.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 1);
  // The x of the placement, not of the marker box, which starts at 0 inside DEV.
  EXPECT_EQ(x, 2000);
  int32_t pin = 0;
  runtime::get_item(instance_pins_, 0, &pin, "t");
  EXPECT_EQ(pin, 5);  // DEV's pin joined to TOP's node 5
  const std::string log = log_text(), text = command_text();
  EXPECT_TRUE(has(log, "Node 6 in cell TOP is connected to non-pin node 3 in an instance of device"))
      << log;
  // Node 5 reaches DEV through its declared pin, so it must not be reported.
  EXPECT_FALSE(has(log, "Node 5 in cell TOP")) << log;
  EXPECT_TRUE(has(text, "!Illegal connection to cell device, node 6.")) << text;
  EXPECT_TRUE(has(text, "!Illegally  connected cell device, pseudo-node 11.")) << text;
  EXPECT_EQ(extractor::ecc_counters().illegal_cell_connections, 1);
}

// With nonpins set, the same connection to node 3 passes unreported, but the instance is still
// recorded.
TEST_F(DeviceCellTest, DefinitionsThatSkipThePinCheckAreNeverReported) {
  formats::rulefile::SubcktRecord def{};
  def.nonpins = 1;
  // Replaces the definition from SetUp, and must come before readpasd reads it.
  runtime::set_item(engine::rule_load.SUBCKTS, 0, &def, "t");
  extractor::readpasd(get_cell_record(0, "t"));
  EXPECT_FALSE(has(log_text(), "non-pin node")) << log_text();
  EXPECT_EQ(runtime::number_of_items(instances_, "t"), 1);
}

}  // namespace
