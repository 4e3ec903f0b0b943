// The node-information file read back by its codec and turned into outlines
// by OUTLGEN, and the node degree report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/nodeinfo.h"
#include "tests/e2e/harness.h"
#include "verify/engine/framework/tests/figlookup_fixture.h"
#include "verify/extractor/checks.h"

namespace {

using namespace engine;
namespace ni = formats::nodeinfo;

class NodeFilesTest : public fig_test::DesignTest {
 protected:
  // The check settings are shared by the tests in the process, so they are reset before a test as
  // well as after it; a test that leaves degree_stream or show_locations set then cannot change
  // the next one.
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
  }
  void TearDown() override {
    extractor::reset_checks();
    fig_test::DesignTest::TearDown();
  }
  // TOP is added first and so is cell 0, LEAF is cell 1. The figures are one of each kind: a box
  // and a text in TOP, a polygon in LEAF and one placement, which gives the counts the read-back
  // test expects. LEAF is placed with base 10, so its node 1 counts as node 11 in TOP.
  void small_design() {
    const int32_t top = add_cell("TOP");
    const int32_t leaf = add_cell("LEAF");
    add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);
    add_text(top, kMetal, 100, 100, "VDD", NET_LIST_NODE, 5, 5);
    place(top, leaf, 3000, 0, 0, 10);
    add_polygon(leaf, kPoly, {{0, 0}, {2000, 0}, {2000, 500}, {0, 500}}, 1, 1);
    finish(top);
  }
};

TEST_F(NodeFilesTest, NodeInformationFileReadsBackAndOutlgenTurnsItIntoOutlines) {
  small_design();
  // Set before the write, because the header takes its pass number from the driver.
  driver.current_pass = 3;
  extractor::writepr1(path("CHIP.P1K"));
  EXPECT_TRUE(has(console(), "Writing file ")) << console();
  EXPECT_TRUE(has(console(), "File written ")) << console();
  ni::NodeInfoReader in;
  in.open(path("CHIP.P1K"));
  EXPECT_EQ(in.header().pass, 3);
  EXPECT_EQ(in.header().units_per_user, 1000);
  EXPECT_EQ(in.header().top_cell, 0);
  EXPECT_EQ(in.header().written_by, "ZARN version 1.57");
  // The counts from here on follow from small_design; adding a figure or a cell there changes
  // them.
  EXPECT_EQ(in.array(ni::kCellRecords).count, 2);
  EXPECT_EQ(in.array(ni::kPolygons).count, 1);
  EXPECT_EQ(in.array(ni::kBoxes).count, 1);
  EXPECT_EQ(in.array(ni::kTexts).count, 1);
  EXPECT_EQ(in.array(ni::kSubcells).count, 1);
  EXPECT_EQ(in.array(ni::kLayerIds).count, 3);
  // Item 1 is the second cell added. Its name is read as a C string from the field's offset, so it
  // has to end in a zero byte within the record.
  const std::vector<uint8_t> cell = in.read_items(ni::kCellRecords, 1, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell.data()) + ni::field::kCellName), "LEAF");
  // The label's characters lie in an array of their own, which is searched whole so that the test
  // does not depend on where in it the label starts.
  const std::vector<uint8_t> chars = in.read_items(ni::kTextChars, 0, in.array(ni::kTextChars).count);
  EXPECT_NE(std::string(chars.begin(), chars.end()).find("VDD"), std::string::npos);

  // The program runs in the directory that holds CHIP.P1K and gets only the base name; it has to
  // form both the input name and CHIP.P9K from that.
  e2e::RunOptions options;
  options.args = {"CHIP"};
  const e2e::RunResult r = e2e::run("outlgen", dir_, options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(dir_.exists("CHIP.P9K")) << r.out << r.err;
}

TEST_F(NodeFilesTest, AFileThatCannotBeWrittenStopsTheRun) {
  small_design();
  const std::string said = stops([&] { extractor::writepr1(path("missing/CHIP.P1K")); });
  EXPECT_TRUE(has(said, "Could not open file")) << said;
  EXPECT_FALSE(dir_.exists("missing"));
}

TEST_F(NodeFilesTest, PinDegreeReportCountsPinsPerNode) {
  input_pass.output_scale = 0.001;
  const int stream = runtime::open_text_write("CHIP.DEG");
  const int32_t pins = runtime::create_virtual_array("Device stamp list", 8);
  const int32_t locations = runtime::create_virtual_array("Device locations", 8);
  const int32_t at[4][2] = {{1000, 0}, {2000, 0}, {3000, 500}, {4000, 0}};
  for (const auto& p : at) runtime::add_item(locations, p, "t");
  // Each pair is a node and the index of its location. Node 5 has three pins with node 9 listed
  // among them, so the report has to group the pins itself: one node with 1 pin, one with 3.
  const int32_t pairs[4][2] = {{5, 2}, {9, 3}, {5, 0}, {5, 1}};
  for (const auto& p : pairs) runtime::add_item(pins, p, "t");
  extractor::pin_degree_report(pins, locations, stream, "TOP pin stamps");
  // An empty pin list gives a single line in place of the summary and the closing title.
  const int32_t none = runtime::create_virtual_array("Device stamp list", 8);
  extractor::pin_degree_report(none, locations, stream, "EMPTY pin stamps");
  runtime::close_text_write(stream);
  const std::string text = read("CHIP.DEG");
  EXPECT_TRUE(has(text, "TOP pin stamps:\nSummary:\nThere were 4 pins on 2 seperate nodes.\n")) << text;
  const size_t one = text.find("1 nodes with 1 pins\n"), three = text.find("1 nodes with 3 pins\n");
  // Both positions are asserted first, since npos is the largest size_t and a missing second line
  // would pass the order check below.
  ASSERT_NE(one, std::string::npos) << text;
  ASSERT_NE(three, std::string::npos) << text;
  EXPECT_LT(one, three);
  EXPECT_TRUE(has(text, "Node 5 appears in 3 device pins:")) << text;
  EXPECT_TRUE(has(text, "------------\nEnd TOP pin stamps\n")) << text;
  EXPECT_TRUE(has(text, "EMPTY pin stamps: No pin nodes.\n")) << text;
}

// The close-up hands the report a title it formatted among the run's
// passing texts; the report's own formatting of many nodes must not write
// over it before the closing line.
TEST_F(NodeFilesTest, PinDegreeReportEndsWithItsTitleAfterManyNodes) {
  input_pass.output_scale = 0.001;
  const int stream = runtime::open_text_write("CHIP.DEG");
  const int32_t pins = runtime::create_virtual_array("Device stamp list", 8);
  const int32_t locations = runtime::create_virtual_array("Device locations", 8);
  for (int32_t k = 0; k < 60; ++k) {
    const int32_t at[2] = {1000 * k, 0};
    runtime::add_item(locations, at, "t");
    const int32_t pair[2] = {k + 1, k};
    runtime::add_item(pins, pair, "t");
  }
  // The formatted title is passed straight on with no copy made here, so keeping it intact until
  // the closing line is up to the report.
  extractor::pin_degree_report(pins, locations, stream, runtime::format_text("%s pin stamps", "TOP"));
  runtime::close_text_write(stream);
  const std::string text = read("CHIP.DEG");
  EXPECT_TRUE(has(text, "TOP pin stamps:\nSummary:\nThere were 60 pins on 60 seperate nodes.\n")) << text;
  EXPECT_TRUE(has(text, "Node 60 appears in 1 device pins:\n")) << text;
  EXPECT_TRUE(has(text, "------------\nEnd TOP pin stamps\n")) << text;
}

TEST_F(NodeFilesTest, DevicesByLocationFillLinesOfThree) {
  small_design();
  const int stream = runtime::open_text_write("CHIP.DEG");
  extractor::check_settings().degree_stream = stream;
  extractor::check_settings().show_locations = 1;
  const int32_t devices = runtime::create_virtual_array("DEVICES", 352);
  for (int k = 0; k < 7; ++k) {
    // Records are built as raw bytes: the type at 42, x at 152, y at 156 and the cell at 344, with
    // the rest zero.
    uint8_t r[352] = {};
    const int16_t type = 1;
    // x falls from 7000 to 1000 as k rises, so the rising order expected below shows that the
    // listing sorts. Seven devices fill lines of three, three and one.
    const int32_t x = (7 - k) * 1000, y = 0, cell = 0;
    std::memcpy(r + 42, &type, 2);
    std::memcpy(r + 152, &x, 4);
    std::memcpy(r + 156, &y, 4);
    std::memcpy(r + 344, &cell, 4);
    runtime::add_item(devices, r, "t");
  }
  // The argument is the cell, matching the 0 stored in each record; the device array is not handed
  // over, so the listing has to find it itself.
  extractor::list_device_locations(0);
  runtime::close_text_write(stream);
  const std::string text = read("CHIP.DEG");
  EXPECT_TRUE(has(text, "---Cell TOP, 7 devices by location:\nType 1 (), 7 devices:\n"
                        "  (1, 0)  (2, 0)  (3, 0)\n  (4, 0)  (5, 0)  (6, 0)\n  (7, 0)\n"))
      << text;
}

}  // namespace
