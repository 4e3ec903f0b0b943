/*
 * Writes blocks of drawing records in memory, reads them back and compares, then damages the bytes
 * to see them refused. The writer wants a fixed order: begin a block, add its records, end it,
 * then finish with the header and cell table. The offset that beginning a block returns must be
 * put in the cell's table entry, because that is how the block is tied to its cell.
 */
#include <gtest/gtest.h>

#include "formats/showbin.h"

using namespace formats::showbin;

namespace {

Record base(uint8_t type) {
  Record r;
  r.type = type;
  r.id = 7;
  r.tag = 42;
  r.layer = 3;
  r.area = 1.5f;
  r.perimeter = 5.0f;
  r.bbox[0] = -1;
  r.bbox[1] = -2;
  r.bbox[2] = 3;
  r.bbox[3] = 4;
  return r;
}

// Offsets of the records of a block, from their length fields.
std::vector<size_t> lengths(const std::vector<uint8_t>& b, size_t at) {
  std::vector<size_t> out;
  for (;;) {
    // The length is 16 bits, low byte first, and counts itself, so adding it leads to the next
    // record. A length of 2 has no room for content and marks the end of the block. The walk has
    // no other stop, so it needs a complete block.
    size_t n = size_t(b[at]) | size_t(b[at + 1]) << 8;
    if (n == 2) return out;
    out.push_back(n);
    at += n;
  }
}

TEST(ShowBin, EveryKindOfRecordReadsBack) {
  Writer w;
  int32_t block = w.begin_block();
  Record box = base(1);
  box.as_box = true;
  Record boxpoly = base(2);
  // The outline is closed by repeating the first point, so a box has five points, not four.
  boxpoly.points = {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}};
  Record wire = base(3);
  wire.width = 20;
  wire.length = 1.02f;
  wire.wire_type = 2;
  wire.points = {{0, 0}, {500, 0}, {500, 500}};
  wire.selection = 1;
  wire.has_selection = true;
  wire.start_flag = 1;
  wire.point_flags = {0, 1};
  Record text = base(6);
  text.points = {{10, 20}};
  text.text = "A\nB";
  text.text_size = 100;
  text.justification = 9;
  Record cell = base(5);
  cell.points = {{2000, 0}};
  cell.cell = 2;
  Record array = base(7);
  array.points = {{5000, 0}};
  array.cell = 2;
  array.columns = 3;
  array.rows = 2;
  array.span_x = 600;
  array.span_y = 400;
  for (const Record* r : {&box, &boxpoly, &wire, &text, &cell, &array}) w.add(*r);
  w.end_block();
  Header h;
  h.version = 1;
  h.current_cell = 1;
  h.div = 1000;
  h.resolution = 5;
  CellEntry top;
  top.name = "TOP";
  top.written = 1;
  top.block_offset = block;
  // Not marked as written and given no offset: the cell is in the table, but the file still has
  // one block.
  CellEntry sub;
  sub.name = "SUB";
  sub.library = 2;
  std::vector<uint8_t> bytes = w.finish(h, {top, sub});

  // The first block starts at a fixed place, although the header and table are handed over later.
  // The literal offsets below rely on this 72.
  EXPECT_EQ(block, 72);
  // A box as a box is 40 bytes, as a polygon 90 (five points); the wire's
  // selection record follows it; a text "A", line break, "B" is 61.
  EXPECT_EQ(lengths(bytes, 72), (std::vector<size_t>{40, 90, 74, 8, 61, 52, 68}));
  File f = read(bytes);
  EXPECT_EQ(f.header.version, 1);
  // The count was never set in h; it comes from the two table entries given to finish.
  EXPECT_EQ(f.header.entry_count, 2);
  EXPECT_EQ(f.header.resolution, 5);
  ASSERT_EQ(f.table.size(), 2u);
  EXPECT_EQ(f.table[1].name, "SUB");
  EXPECT_EQ(f.table[1].library, 2);
  ASSERT_EQ(f.blocks.size(), 1u);
  const std::vector<Record>& got = f.blocks[0].second;
  // Seven lengths but six records: the 8-byte selection record is folded into the wire before it.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[0].as_box);
  EXPECT_EQ(got[1].points.size(), 5u);
  EXPECT_EQ(got[2].points[2].y, 500);
  EXPECT_TRUE(got[2].has_selection);
  EXPECT_EQ(got[2].point_flags, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(got[3].text, "A\nB");
  EXPECT_EQ(got[3].justification, 9);
  EXPECT_EQ(got[5].span_y, 400);
  EXPECT_EQ(got[4].tag, 42);
  EXPECT_FLOAT_EQ(got[2].length, 1.02f);
  // The text's line count at 52.
  size_t text_at = 72 + 40 + 90 + 74 + 8;
  EXPECT_EQ(bytes[text_at + 52], 2);
}

TEST(ShowBin, DamagedFilesAreRefused) {
  Writer w;
  int32_t block = w.begin_block();
  Record box = base(1);
  box.as_box = true;
  w.add(box);
  w.end_block();
  CellEntry top;
  top.name = "TOP";
  top.written = 1;
  top.block_offset = block;
  const std::vector<uint8_t> good = w.finish(Header{}, {top});
  // The whole file must read first, or the throws below would prove nothing about the cuts.
  EXPECT_NO_THROW(read(good));
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
    EXPECT_THROW(read(b), formats::FormatError) << cut;
  }
  std::vector<uint8_t> b = good;
  // This is the low byte of the first record's length, 40 when undamaged. The high byte stays 0,
  // so the record now claims 200 bytes.
  b[72] = 200;  // a record longer than its block
  EXPECT_THROW(read(b), formats::FormatError);
  // Start again from the undamaged bytes, so that the next refusal has a single cause.
  b = good;
  b[72] = 10;  // shorter than the common part
  EXPECT_THROW(read(b), formats::FormatError);
}

}  // namespace
