/*
 * Covers two binary formats: node information files, which hold a header, a fixed series of arrays
 * and a closing ungroup part, and the records of outline files. For the first, sample fills each
 * array with a recognisable byte pattern, and the whole-file encoder, the streaming writer, the
 * decoder and the seeking reader must agree on it. The streaming writer keeps state: header,
 * arrays in their fixed order with the promised number of items, ungroup part, commit. For the
 * outline, records are encoded singly and checked for size, section position and the offset of
 * their fields.
 */
#include <gtest/gtest.h>

#include "formats/nodeinfo.h"
#include "formats/outline.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats;
namespace ni = formats::nodeinfo;
namespace ol = formats::outline;

namespace {

ni::NodeInfo sample() {
  ni::NodeInfo f;
  f.header.written_by = "ZARN version 1.57";
  f.header.pass = 3;
  f.header.units_per_user = 1000;
  f.header.internal_per_unit = 4;
  f.header.half_internal = 2;
  f.header.internal_per_user = 4000;
  f.header.user_per_internal = 0.00025;
  f.header.top_cell = 2;
  f.header.top_box[2] = 777;
  for (int i = 0; i < ni::kArrayCount; ++i) {
    int size = ni::kArrays[size_t(i)].item_size;
    if (size == 0) size = 16;  // the text auxiliary records
    f.arrays[size_t(i)] = rulefile::SerialArray(size);
    // Array i gets i % 3 + 1 items, each filled with the byte i * 10 + k. Array 7 thus has two
    // items, of bytes 70 and 71, so a read from the wrong array or item shows at once.
    for (int k = 0; k < i % 3 + 1; ++k) {
      std::vector<uint8_t> item(size_t(size), uint8_t(i * 10 + k));
      f.arrays[size_t(i)].add(item.data());
    }
  }
  f.ungroup_mode = 3;
  std::vector<uint8_t> name(33, 'A');
  f.danger.add(name.data());
  return f;
}

}  // namespace

TEST(NodeInfo, WriterReaderAndWholeFileAgree) {
  e2e::TempDir dir;
  ni::NodeInfo f = sample();
  std::vector<uint8_t> bytes = ni::encode_node_info(f);
  // The closing space belongs to the title; it is the byte at 20 that the framing test replaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "ZOV NODE INFORMATION ");
  EXPECT_EQ(load_u32le(&bytes[96]), 100u);
  EXPECT_EQ(load_u32le(&bytes[104]), 1000u);
  EXPECT_EQ(load_u32le(&bytes[132]), 2u);
  EXPECT_EQ(load_u32le(&bytes[144]), 777u);
  EXPECT_EQ(bytes[407], 0);

  // The streaming writer, array by array, writes the same bytes.
  ni::NodeInfoWriter w;
  ASSERT_TRUE(w.open(dir.file("CHIP.P1K")));
  w.write_header(f.header);
  for (int i = 0; i < ni::kArrayCount; ++i) {
    const rulefile::SerialArray& a = f.arrays[size_t(i)];
    // Count and item size are declared before the items, and the arrays have to come in index
    // order. Items are put one at a time here, which must not change the bytes.
    w.begin_array(i, a.count, a.item_size);
    for (int32_t k = 0; k < a.count; ++k) w.put_items(a.item(k), 1);
  }
  w.write_ungroup(f.ungroup_mode, f.danger);
  ASSERT_TRUE(w.commit());
  // Comparing the whole file ties the streaming writer to encode_node_info, so a layout change has
  // to be made in both.
  EXPECT_EQ(dir.read("CHIP.P1K"), std::string(bytes.begin(), bytes.end()));

  ni::NodeInfo back = ni::decode_node_info(bytes);
  EXPECT_EQ(back.header.written_by, "ZARN version 1.57");
  EXPECT_DOUBLE_EQ(back.header.user_per_internal, 0.00025);
  EXPECT_EQ(back.ungroup_mode, 3);
  EXPECT_EQ(back.danger.count, 1);
  for (int i = 0; i < ni::kArrayCount; ++i) EXPECT_EQ(back.arrays[size_t(i)].items, f.arrays[size_t(i)].items) << i;

  // The seeking reader finds every array's items.
  ni::NodeInfoReader r;
  r.open(dir.file("chip.p1k"));  // found without regard to case
  EXPECT_EQ(r.header().top_cell, 2);
  EXPECT_EQ(r.array(ni::kBoxes).count, 2);
  EXPECT_EQ(r.array(ni::kTextAux).item_size, 16);
  std::vector<uint8_t> two = r.read_items(ni::kBoxes, 0, 2);
  // Two box items of 54 bytes each; the second begins at byte 54 with its own fill value.
  ASSERT_EQ(two.size(), 108u);
  EXPECT_EQ(two[0], 70);
  EXPECT_EQ(two[54], 71);
  EXPECT_EQ(r.read_items(ni::kPositions, 0, 1)[7], 60);
  // Item 1 exists but item 2 does not, so a range that runs over the end is refused as a whole.
  EXPECT_THROW(r.read_items(ni::kBoxes, 1, 2), ni::NodeInfoError);
}

TEST(NodeInfo, FramingErrors) {
  ni::NodeInfo f = sample();
  std::vector<uint8_t> good = ni::encode_node_info(f);
  auto kind_of = [](const std::vector<uint8_t>& b) {
    try {
      ni::decode_node_info(b);
    } catch (const ni::NodeInfoError& e) {
      return int(e.kind);
    }
    return -1;
  };
  std::vector<uint8_t> b = good;
  b[20] = 'X';  // the title is compared whole
  EXPECT_EQ(kind_of(b), ni::NodeInfoError::kNotNodeInfo);
  b = good;
  // The ungroup part stands last and its one name takes 33 bytes, so 40 bytes fewer leave the file
  // without that name.
  b.resize(good.size() - 40);
  EXPECT_EQ(kind_of(b), ni::NodeInfoError::kShort);
  // The BOX_INSTANCE array with 50-byte items: the size trap names it.
  ni::NodeInfo wrong = f;
  // Box items are 54 bytes in this format. The item size is checked against the array it is meant
  // for, so the encoder refuses 50 even though the array itself is consistent.
  wrong.arrays[ni::kBoxes] = rulefile::SerialArray(50);
  std::vector<uint8_t> item(50, 1);
  wrong.arrays[ni::kBoxes].add(item.data());
  EXPECT_THROW(ni::encode_node_info(wrong), ni::NodeInfoError);
  try {
    ni::NodeInfoWriter w;
    e2e::TempDir dir;
    ASSERT_TRUE(w.open(dir.file("x.p1k")));
    w.write_header(f.header);
    // An array without items still has to be begun, because the writer goes by the sequence of
    // these calls.
    w.begin_array(ni::kLayerIds, 0, 135);
    EXPECT_THROW(w.begin_array(ni::kNodeNames, 0, 24), FormatError);  // ZONE comes first
    // The refused call above must leave the writer as it was, so the array that is due can still
    // be begun. It promises one zone and none is put, which blocks both the next array and the
    // commit.
    w.begin_array(ni::kZones, 1, 49);
    EXPECT_THROW(w.begin_array(ni::kNodeNames, 0, 24), FormatError);  // a zone is still owed
    EXPECT_FALSE(w.commit());
    // A failed commit must not leave a file under the final name.
    EXPECT_FALSE(dir.exists("x.p1k"));
  } catch (...) {
    // Exceptions not expected above end up here and fail the test.
    FAIL();
  }
}

TEST(Outline, RecordSizesAndHeader) {
  ByteWriter w;
  // The writer is cleared before each further record, so size() is the length of that record
  // alone.
  ol::encode_layer({"METAL", 1, 2}, w);
  EXPECT_EQ(w.size(), ol::kLayerSize);
  w.clear();
  ol::encode_cell(ol::Cell{}, w);
  EXPECT_EQ(w.size(), ol::kCellSize);
  w.clear();
  ol::encode_zone(ol::Zone{}, w);
  EXPECT_EQ(w.size(), ol::kZoneSize);
  w.clear();
  ol::encode_subcell(ol::Subcell{}, w);
  EXPECT_EQ(w.size(), ol::kSubcellSize);
  w.clear();
  ol::encode_box(ol::Box{}, w);
  EXPECT_EQ(w.size(), ol::kBoxSize);
  w.clear();
  ol::encode_polygon(ol::Polygon{}, w);
  EXPECT_EQ(w.size(), ol::kPolygonSize);

  ol::Header h;
  h.top_cell = 3;
  h.units_per_user = 100;
  // One count per section, except that the last one, 99, is checked below as the final value of
  // the header, at 104.
  h.count = {2, 3, 1, 4, 5, 6, 7, 8, 99};
  ol::lay_out_sections(h);
  // Sections follow the header without gaps: 108, then 2 layers of 40 bytes to 188, then 3 cells
  // of 403 bytes to 1397. The pairs come after 8 positions of 8 bytes.
  EXPECT_EQ(h.offset[ol::kLayers], 108);
  EXPECT_EQ(h.offset[ol::kCells], 108 + 80);
  EXPECT_EQ(h.offset[ol::kSubcells], 188 + 3 * 403);
  EXPECT_EQ(h.offset[ol::kPairs], h.offset[ol::kPositions] + 8 * 8);
  uint8_t head[ol::kHeaderSize];
  ol::encode_header(h, head);
  EXPECT_STREQ(reinterpret_cast<const char*>(head), "---.P9K FILE---");
  EXPECT_EQ(load_u32le(head + 104), 99u);
  ol::Header back = ol::decode_header(head);
  EXPECT_EQ(back.offset, h.offset);
  EXPECT_EQ(back.count, h.count);
  // Changes one character of the title, which is enough for the header to be refused.
  head[3] = 'X';
  EXPECT_THROW(ol::decode_header(head), FormatError);

  ol::Cell c;
  c.name = "NAND2";
  // -1 has to survive as a signed value.
  c.first_zone = -1;
  c.own.first_box = 4;
  c.own.value_32 = 9;  // zones only: a cell record stores 0
  w.clear();
  ol::encode_cell(c, w);
  ByteReader r(w.data().data(), w.size());
  ol::Cell cb = ol::decode_cell(r);
  EXPECT_EQ(cb.name, "NAND2");
  EXPECT_EQ(cb.first_zone, -1);
  EXPECT_EQ(cb.own.first_box, 4);
  EXPECT_EQ(cb.own.value_32, 0);
}

// Where each field of the outline records stands, as a viewer reads them.
TEST(Outline, FieldOffsets) {
  auto i32 = [](const ByteWriter& w, size_t at) { return int32_t(load_u32le(w.data().data() + at)); };
  ByteWriter w;
  ol::encode_layer({"POLY", 7, -3}, w);
  EXPECT_STREQ(reinterpret_cast<const char*>(w.data().data()), "POLY");
  EXPECT_EQ(i32(w, 32), 7);
  EXPECT_EQ(i32(w, 36), -3);

  ol::Cell c;
  c.name = "AB";
  int32_t v = 1;
  // Consecutive numbers give each field a value of its own, so two swapped fields would fail the
  // loop over the offsets below.
  for (int32_t* f : {&c.node_range, &c.conn_range, &c.node_count, &c.level, &c.order, &c.first_subcell,
                     &c.subcells, &c.first_zone, &c.zones, &c.first_pair, &c.pairs})
    *f = v++;
  c.own.box = {12, 13, 14, 15};
  v = 16;
  for (int32_t* f : {&c.own.first_polygon, &c.own.polygons, &c.own.first_chain, &c.own.chains,
                     &c.own.first_position, &c.own.positions, &c.own.first_box, &c.own.boxes})
    *f = v++;
  w.clear();
  ol::encode_cell(c, w);
  EXPECT_STREQ(reinterpret_cast<const char*>(w.data().data()), "AB");
  for (int k = 0; k < 11; ++k) EXPECT_EQ(i32(w, 36 + 4 * size_t(k)), k + 1) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(i32(w, 80 + 4 * size_t(k)), 12 + k) << k;
  // The bytes between the box and the eight numbers at 359 are zero in a cell record.
  for (size_t at = 96; at < 80 + 279; ++at) EXPECT_EQ(w.data()[at], 0) << at;
  for (int k = 0; k < 8; ++k) EXPECT_EQ(i32(w, 80 + 279 + 4 * size_t(k)), 16 + k) << k;

  ol::Zone z;
  z.value_32 = 41;
  z.value_36 = 42;
  w.clear();
  ol::encode_zone(z, w);
  // The same 279 bytes precede the eight numbers here as after offset 80 of a cell, so value_32
  // follows at 279 + 32 = 311. Unlike a cell, a zone stores it.
  EXPECT_EQ(i32(w, 311), 41);
  EXPECT_EQ(i32(w, 315), 42);

  w.clear();
  ol::encode_subcell({1, 2, 3, 4, 5, 6, {7, 8, 9, 10}}, w);
  EXPECT_EQ(i32(w, 0), 1);
  EXPECT_EQ(i32(w, 8), 3);
  // The fourth value is a single byte without padding, so the fields behind it stand at odd
  // offsets: 13, 17 and 21.
  EXPECT_EQ(w.data()[12], 4);
  EXPECT_EQ(i32(w, 13), 5);
  EXPECT_EQ(i32(w, 17), 6);
  EXPECT_EQ(i32(w, 21), 7);
  EXPECT_EQ(i32(w, 33), 10);

  w.clear();
  ol::encode_box({-2, 9, {1, 2, 3, 4}}, w);
  // The first value is stored in 16 bits and the next two bytes stay zero, so -2 is not
  // sign-extended: read as 32 bits it would be 65534.
  EXPECT_EQ(load_u16le(w.data().data()), 0xFFFE);
  EXPECT_EQ(load_u16le(w.data().data() + 2), 0);
  EXPECT_EQ(i32(w, 4), 9);
  EXPECT_EQ(i32(w, 8), 1);
  EXPECT_EQ(i32(w, 20), 4);

  w.clear();
  ol::encode_polygon({5, 6, {1, 2, 3, 4}, 30, 31}, w);
  EXPECT_EQ(i32(w, 4), 6);
  EXPECT_EQ(i32(w, 24), 30);
  EXPECT_EQ(i32(w, 28), 31);
}
