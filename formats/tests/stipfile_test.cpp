#include <gtest/gtest.h>

#include <random>

#include "formats/stipfile.h"

using namespace formats;
using namespace formats::stipfile;

namespace {

// The 24 cells of a row written as '1' and '0'.
uint32_t row_of(const char* cells) {
  uint32_t r = 0;
  for (int j = 0; cells[j]; ++j)
    if (cells[j] == '1') r |= 1u << j;
  return r;
}

std::vector<int> steps(uint32_t row) {
  uint8_t map[24];
  encode_step_map(row, 24, map);
  return std::vector<int>(map, map + 24);
}

}  // namespace

TEST(StippleFile, StepMapsPointToTheNextSetCell) {
  // One set cell every four columns: 4 from each set cell, 3, 2, 1 between.
  std::vector<int> s = steps(row_of("100010001000100010001000"));
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[3], 1);
  EXPECT_EQ(s[20], 4);  // wraps round to column 0
  EXPECT_EQ(s[23], 1);
  // A single set cell is 24 away from itself.
  EXPECT_EQ(steps(row_of("000000000001"))[11], 24);
  EXPECT_EQ(steps(0), std::vector<int>(24, kNoDot));
  // Rows rebuild from their maps, whatever they hold.
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    uint32_t row = rng() & 0xFFFFFF;
    uint8_t map[24];
    encode_step_map(row, 24, map);
    EXPECT_EQ(decode_step_map(map, 24), row);
  }
  uint8_t bad[24] = {};
  EXPECT_THROW(decode_step_map(bad, 24), FormatError);  // a zero step never ends
}

TEST(StippleFile, PatternRecordsAndSwatches) {
  Tile t;
  for (int i = 0; i < 24; i += 2) t.set(i, i);
  std::vector<uint8_t> rec = encode_pattern(t);
  ASSERT_EQ(rec.size(), size_t(kPatternSize));
  EXPECT_EQ(int32_t(load_u32le(rec.data() + 24)), 32);
  EXPECT_EQ(int32_t(load_u32le(rec.data() + 23 * 32 + 24)), -736);
  EXPECT_EQ(rec[1 * 32], kNoDot);  // row 1 is empty
  Tile back = decode_pattern(rec.data(), 24);
  EXPECT_EQ(back.rows, t.rows);

  Swatch hollow = hollow_swatch();
  EXPECT_EQ(hollow[1], 0x3F);       // row 1: pixels 2-7
  EXPECT_EQ(hollow[16 + 1], 0xFF);  // pixels 8-15
  EXPECT_EQ(hollow[5], 0x20);       // pixel 2
  EXPECT_EQ(hollow[16 + 5], 0x01);  // pixel 15
  EXPECT_EQ(hollow[0], 0);
  EXPECT_EQ(hollow[15], 0);
  Swatch solid = solid_swatch();
  EXPECT_EQ(solid[7], 0x3F);
  EXPECT_EQ(solid[16 + 7], 0xFF);
  Swatch s = pattern_swatch(t);
  EXPECT_EQ(s[2], 0x20 | 0x10);     // cell (0, 0) at pixel 3 of row 2
  EXPECT_EQ(s[4], 0x20 | 0x04);     // cell (2, 2) at pixel 5 of row 4
  EXPECT_EQ(pattern_swatch(Tile{}), hollow);
}

TEST(StippleFile, FileLayoutAndRoundTrip) {
  StippleFile f;
  f.compiled[2] = true;
  f.tiles[2].rows.fill(row_of("100010001000100010001000"));
  f.compiled[100] = true;
  f.tiles[100].set(5, 7);
  f.compiled[50] = true;  // compiled, but without a set cell
  std::vector<uint8_t> bytes = encode_stipple_file(f);
  ASSERT_EQ(bytes.size(), 34u + 101 + 101 * 768 + 101 * 32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "--STIP--");
  EXPECT_EQ(bytes[10], 2);
  EXPECT_EQ(load_u16le(&bytes[12]), 101);
  EXPECT_DOUBLE_EQ(bits_to_double(load_u64le(&bytes[14])), 4.01);
  EXPECT_EQ(load_u32le(&bytes[22]), 34u);
  EXPECT_EQ(load_u32le(&bytes[26]), 135u);
  EXPECT_EQ(load_u32le(&bytes[30]), 77703u);
  StippleImage img = decode_stipple_file(bytes);
  EXPECT_EQ(img.header.tag, kTag);
  ASSERT_EQ(img.presence.size(), 101u);
  EXPECT_EQ(img.presence[2], 1);
  EXPECT_EQ(img.presence[100], 1);
  EXPECT_EQ(img.presence[50], 0);
  EXPECT_EQ(img.presence[0], 0);
  EXPECT_EQ(img.patterns[50][0], kNoDot);   // stored with empty step maps
  EXPECT_EQ(img.patterns[51][0], 0);        // not compiled: zeros
  EXPECT_EQ(decode_pattern(img.patterns[100].data(), 24).rows, f.tiles[100].rows);
  // Swatches: 0 hollow, 1 solid, 50 the hollow square alone.
  const uint8_t* sw = bytes.data() + 77703;
  Swatch hollow = hollow_swatch();
  EXPECT_TRUE(std::equal(hollow.begin(), hollow.end(), sw));
  EXPECT_TRUE(std::equal(hollow.begin(), hollow.end(), sw + 50 * 32));
  EXPECT_EQ(sw[51 * 32 + 1], 0);
  // Tables that run past the file are refused.
  bytes.resize(1000);
  EXPECT_THROW(decode_stipple_file(bytes), FormatError);
}

TEST(StippleFile, OldTwelveByTwelvePatterns) {
  // "**STIP**": 12 row records of 16 bytes, the step map in the first 12.
  std::vector<uint8_t> rec(kOldPatternSize, 0);
  for (int i = 0; i < 12; ++i) encode_step_map(i % 3 == 0 ? 0x801u : 0u, 12, rec.data() + i * 16);
  Tile t = decode_pattern(rec.data(), 12);
  EXPECT_EQ(t.size, 12);
  EXPECT_TRUE(t.cell(0, 0));
  EXPECT_TRUE(t.cell(3, 11));
  EXPECT_FALSE(t.cell(1, 0));
}
