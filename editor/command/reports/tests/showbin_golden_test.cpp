// The binary reports that the end-to-end case keeps as its expected output,
// read back through the codec: they must say what the design holds, so that
// an expectation rewritten from a faulty run is caught here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "formats/showbin.h"

namespace {

namespace sb = formats::showbin;

sb::File golden(const char* name) {
  std::ifstream f(std::string(TAVO_SOURCE_DIR) + "/tests/data/editor/cases/reports_binary/out/" + name,
                  std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return sb::read(bytes);
}

const std::vector<sb::Record>& block_of(const sb::File& f, const std::string& cell) {
  for (const sb::CellEntry& e : f.table)
    if (e.name == cell)
      for (const auto& [at, recs] : f.blocks)
        if (at == e.block_offset) return recs;
  static const std::vector<sb::Record> none;
  return none;
}

TEST(ShowBinaryReport, SelectedComponentsOfTheCell) {
  sb::File f = golden("SEL.SHB");
  EXPECT_EQ(f.header.version, 0);
  EXPECT_EQ(f.header.div, 1000);
  EXPECT_EQ(f.header.current_cell, 1);
  ASSERT_EQ(f.table.size(), 2u);
  EXPECT_EQ(f.table[0].name, "TOP");
  EXPECT_EQ(f.table[0].written, 1);
  EXPECT_EQ(f.table[1].written, 0);  // SUB: no ALL
  const std::vector<sb::Record>& r = block_of(f, "TOP");
  ASSERT_EQ(r.size(), 5u);  // the unselected array and box are left out
  // The box: a 40-byte record, y upward, its tag as a number.
  EXPECT_TRUE(r[0].as_box);
  EXPECT_EQ(r[0].tag, 42);
  EXPECT_EQ(r[0].selection, 2);
  EXPECT_EQ(r[0].bbox[1], 0);
  EXPECT_EQ(r[0].bbox[3], 200);
  EXPECT_FLOAT_EQ(r[0].area, 0.06f);
  // The polygon, partly selected: its closing point counts, and the
  // selection record marks the second point.
  EXPECT_EQ(r[1].type, 2);
  EXPECT_EQ(r[1].selection, 1);
  ASSERT_EQ(r[1].points.size(), 4u);
  EXPECT_EQ(r[1].points[2].y, 300);
  ASSERT_TRUE(r[1].has_selection);
  EXPECT_EQ(r[1].point_flags, (std::vector<uint8_t>{1, 0, 0}));
  // The wire with flush ends: type 0, its length without the width.
  EXPECT_EQ(r[2].wire_type, 0);
  EXPECT_EQ(r[2].width, 20);
  EXPECT_FLOAT_EQ(r[2].length, 1.0f);
  // The text of two lines.
  EXPECT_EQ(r[3].text, "A\nB");
  // The placement of SUB, turned.
  EXPECT_EQ(r[4].type, 5);
  EXPECT_EQ(r[4].cell, 2);
  EXPECT_EQ(r[4].orientation, 1);
  EXPECT_EQ(r[4].points[0].x, 2000);
}

TEST(ShowBinaryReport, AllWithBoxesAsPolygons) {
  sb::File f = golden("ALL.SHB");
  EXPECT_EQ(f.header.version, 1);
  ASSERT_EQ(f.table.size(), 2u);
  EXPECT_EQ(f.table[1].name, "SUB");
  EXPECT_EQ(f.table[1].written, 1);
  EXPECT_EQ(f.table[1].has_box, 1);
  const std::vector<sb::Record>& sub = block_of(f, "SUB");
  ASSERT_EQ(sub.size(), 1u);
  const std::vector<sb::Record>& top = block_of(f, "TOP");
  ASSERT_EQ(top.size(), 7u);
  for (const sb::Record* b : {&sub[0], &top[0], &top[6]}) {
    EXPECT_EQ(b->type, 2);
    EXPECT_FALSE(b->as_box);
    ASSERT_EQ(b->points.size(), 5u);
    EXPECT_EQ(b->points[0].x, b->points[4].x);
    EXPECT_EQ(b->points[0].y, b->points[4].y);
  }
  // The array: its row span in the user's sense.
  EXPECT_EQ(top[5].type, 7);
  EXPECT_EQ(top[5].columns, 3);
  EXPECT_EQ(top[5].span_y, 400);
}

}  // namespace

namespace {

std::string bytes_of(const char* name) {
  std::ifstream f(std::string(TAVO_SOURCE_DIR) + "/tests/data/editor/cases/reports_binary/out/" + name,
                  std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The journal's form of each report, run again, writes the same bytes.
TEST(ShowBinaryReport, JournalFormWritesTheSameFile) {
  EXPECT_EQ(bytes_of("ALL.SHB"), bytes_of("ALL2.SHB"));
  EXPECT_EQ(bytes_of("SEL.SHB"), bytes_of("SEL2.SHB"));
  EXPECT_FALSE(bytes_of("SEL.SHB").empty());
}

}  // namespace
