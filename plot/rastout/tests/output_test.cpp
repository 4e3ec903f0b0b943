// The output side: row packing, bit planes and stripe transposition of the
// printer writers, the bitmap packers, and the colour resolution table with
// its palettes, halos and pixel cells.
#include <gtest/gtest.h>

#include "plot/rastout/colors.h"
#include "plot/rastout/tests/fixture.h"
#include "plot/rastout/writers.h"

using namespace rastout;
using namespace rastout_test;

namespace {

std::vector<int> packed(std::vector<uint8_t> row) {
  std::vector<uint8_t> out(row.size() * 2 + 8);
  int n = pack_row(row.data(), out.data(), int(row.size()));
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(int8_t(out[size_t(i)]));
  return v;
}

}  // namespace

TEST(PackRow, RunsPairsAndLiterals) {
  std::vector<int> three = packed(std::vector<uint8_t>(300, 9));
  EXPECT_EQ(three, (std::vector<int>{-120, 9, -120, 9, -57, 9}));
  EXPECT_EQ(packed({5, 5, 7, 8}), (std::vector<int>{3, 5, 5, 7, 8}));
  EXPECT_EQ(packed({5, 5, 6, 6, 7, 7, 7}), (std::vector<int>{-1, 5, -1, 6, -2, 7}));
  // A literal stops where three equal bytes begin.
  EXPECT_EQ(packed({1, 2, 3, 3, 3}), (std::vector<int>{1, 1, 2, -2, 3}));
  // A pair at the very end is no run.
  EXPECT_EQ(packed({1, 4, 4}), (std::vector<int>{2, 1, 4, 4}));
  // A literal packet holds at most 121 bytes.
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 130; ++i) ramp.push_back(uint8_t(i));
  std::vector<int> p = packed(ramp);
  EXPECT_EQ(p[0], 120);
  EXPECT_EQ(p[122], 8);
}

TEST(PackRow, UnpacksToTheRow) {
  // Every packed row expands back to itself.
  uint32_t seed = 7;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> row(size_t(1 + trial % 97));
    for (uint8_t& b : row) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t((seed >> 16) % 3);
    }
    std::vector<uint8_t> out(row.size() * 2 + 8);
    int n = pack_row(row.data(), out.data(), int(row.size()));
    std::vector<uint8_t> back;
    for (int i = 0; i < n;) {
      int c = int8_t(out[size_t(i++)]);
      if (c >= 0) {
        for (int k = 0; k <= c; ++k) back.push_back(out[size_t(i++)]);
      } else {
        for (int k = 0; k <= -c; ++k) back.push_back(out[size_t(i)]);
        ++i;
      }
    }
    ASSERT_EQ(back, row) << trial;
  }
}

TEST(RowRoutines, BitPlanesTranspositionAndBitmapPacking) {
  std::vector<uint8_t> planes[4];
  for (auto& p : planes) p.assign(4, 0xAA);
  uint8_t row[10] = {1, 2, 3, 15, 0, 0, 0, 8, 4, 4};
  split_bit_planes(row, planes, 10);
  EXPECT_EQ(planes[0][0], 0xB0);  // codes 1, 3, 15
  EXPECT_EQ(planes[1][0], 0x70);  // codes 2, 3, 15
  EXPECT_EQ(planes[2][0], 0x10);
  EXPECT_EQ(planes[3][0], 0x11);
  EXPECT_EQ(planes[2][1], 0xC0);  // the two pixels past the first eight
  uint8_t cols[16] = {0x80, 0x80, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t rows[16];
  std::memset(rows, 0x55, sizeof rows);
  transpose_8x8(cols, rows, 2);
  EXPECT_EQ(rows[0], 0xC0);  // row 0: columns 0 and 1
  EXPECT_EQ(rows[2 * 7], 0x01);
  EXPECT_EQ(rows[1], 0);  // the blank second group
  uint8_t px[16] = {1, 0, 1, 0, 0, 0, 0, 1, 3, 4, 0, 0, 0, 0, 0, 15};
  uint8_t out[8];
  pack_bits(px, out, 8);
  EXPECT_EQ(out[0], 0xA1);
  pack_nibbles(px, out, 16);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[4], 0x34);
  EXPECT_EQ(out[7], 0x0F);
}

namespace {

uint8_t resolve(int v, int phase) {
  if (!colours.ready[size_t(v)]) make_colour_entry(v);
  return colours.table[size_t(phase) * 65536 + size_t(v)];
}

}  // namespace

TEST(ColourTable, WeightsTiesTextAndBackground) {
  setup_band(true, 10, 10);
  std::memset(plot.params, 0, sizeof plot.params);
  plot.params[41 + 4 * (3 - 2)] = 5;  // colour 3 weight 5
  plot.params[41 + 4 * (9 - 2)] = 5;  // colour 9 weight 5
  plot.params[41 + 4 * (4 - 2)] = 7;
  build_color_table();
  for (int k = 0; k < kPhases; ++k) {
    EXPECT_EQ(resolve(0, k), 0);
    EXPECT_EQ(resolve(1, k), k % 2);          // code 0 alone: a 50 % pattern
    EXPECT_EQ(resolve(0xFF00 | 0x08, k), 1);  // text over anything
    EXPECT_EQ(resolve(0x00FF, k), 1);         // colour code 1
    EXPECT_EQ(resolve(0x0008 | 0x0200, k), k % 2 == 0 ? 3 : 9);  // a tie alternates
    EXPECT_EQ(resolve(0x0018 | 0x0200, k), 4);  // the heavier colour wins
    EXPECT_EQ(resolve(0x0009, k), 3);           // code 0 yields
    EXPECT_EQ(resolve(0x0006, k), 16);          // a code-2 outline hides its fill
  }
  // Five colours of equal weight print as colour 1.
  std::memset(plot.params, 0, sizeof plot.params);
  build_color_table();
  EXPECT_EQ(resolve(0x0008 | 0x0020 | 0x0040 | 0x0080 | 0x0400, 3), 1);
  EXPECT_EQ(resolve(0x0008 | 0x0020 | 0x0040 | 0x0080, 3), 7);  // four: phase 3 takes the fourth
}

TEST(ColourTable, DitherPhaseShiftsFromRowToRow) {
  setup_band(true, 11, 3);
  std::memset(plot.params, 0, sizeof plot.params);
  build_color_table();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) band.plane(0, y)[x] = 0x01;
  int next = map_band_colors(3, 12, 0);
  EXPECT_EQ(next, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(band.plane(0, y)[x], (x + y) % 2) << x << "," << y;
}

TEST(ColourTable, EveryColumnTakesItsOwnPhaseAtAnyWidth) {
  setup_band(true, 40, 1);
  std::memset(plot.params, 0, sizeof plot.params);
  build_color_table();
  // Four colours of equal weight: each phase picks another of them.
  const uint8_t fill = 0x08 | 0x20 | 0x40 | 0x80;
  for (int columns : {1, 5, 12, 13, 25, 40})
    for (int phase : {0, 7, 11}) {
      for (int x = 0; x < 40; ++x) band.plane(0, 0)[x] = fill, band.plane(1, 0)[x] = 0;
      map_row_colors(0, phase, columns);
      for (int x = 0; x < 40; ++x) {
        uint8_t want = x < columns ? resolve(fill, (phase + x) % kPhases) : fill;
        EXPECT_EQ(band.plane(0, 0)[x], want) << columns << " " << phase << " " << x;
      }
    }
}

TEST(ColourTable, StartPhaseStaysInTheCycleLeftOfTheOrigin) {
  // A page narrower than the overlap puts the next page column's first dot
  // left of the plot's origin.
  setup_band(true, 8, 1);
  const struct { int32_t x0, band_start; int phase; } cases[] = {
      {0, 0, 0}, {5, 10, 3}, {-1, 0, 11}, {-40, 0, 8}, {-12, 0, 0}, {-40, 3, 11},
      {INT32_MIN, 0, int((int64_t(INT32_MIN) % 12 + 12) % 12)}, {INT32_MAX, INT32_MAX, int((2 * int64_t(INT32_MAX)) % 12)}};
  for (const auto& c : cases) {
    frame.x0 = c.x0, frame.band_start = c.band_start;
    EXPECT_EQ(start_phase(), c.phase) << c.x0 << " " << c.band_start;
  }
}

TEST(ColourTable, DevicePalettesAndCells) {
  setup_band(true, 10, 10);
  for (int k = 0; k < 16; ++k) plot.pens[k][1] = uint8_t(k < 9 ? k : 0);
  plot.pens[5][2] = 1;
  plot.pens[5][3] = 2, plot.pens[5][4] = 4, plot.pens[5][5] = 6, plot.pens[5][6] = 1;
  const uint8_t mono[16] = {1, 0, 1, 1, 1, 1, 1, 1, 1};
  set_device_palette(mono);
  EXPECT_EQ(colours.solid[1], 0);  // palette index 1 (white) prints white on the monochrome bitmap
  EXPECT_EQ(colours.solid[0], 1);  // palette index 0 (black) prints black
  EXPECT_EQ(colours.solid[16], 1);
  const uint8_t bmp[16] = {7, 0, 1, 2, 3, 4, 5, 6, 7};
  set_device_palette(bmp);
  EXPECT_EQ(colours.cell[5][0], 1);
  EXPECT_EQ(colours.cell[5][1], 3);
  EXPECT_EQ(colours.cell[16][1], 1);  // the checkerboard of colour 16
  colours.multiplier = 2;
  std::vector<uint8_t> rows[4];
  rows[0].assign(8, 0), rows[1].assign(8, 0);
  band.plane(0, 0)[0] = 5;
  band.plane(0, 0)[1] = 0;
  expand_pixel_cells(0, 2, rows);
  EXPECT_EQ(rows[0][0], 1);
  EXPECT_EQ(rows[0][1], 3);
  EXPECT_EQ(rows[1][0], 5);
  EXPECT_EQ(rows[1][1], 0);
}

TEST(ColourTable, KeptTablesFollowChangedWeightsAndPalettes) {
  // Plots run one after another in one process: each must see its own
  // weights and its own device palette, whatever the plot before it used.
  setup_band(true, 10, 10);
  std::memset(plot.params, 0, sizeof plot.params);
  for (int k = 0; k < 16; ++k) plot.pens[k][1] = uint8_t(k);
  const uint8_t a[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8_t b[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10};
  struct Step {
    int weight4;
    const uint8_t* palette;
    bool remap;
    uint8_t expected;  // colours 3 and 4 together, phase 0
  };
  const Step steps[] = {
      {0, a, true, 3}, {0, a, true, 3}, {0, b, true, 6}, {9, b, true, 5},
      {9, b, false, 4}, {9, a, true, 4}, {0, a, true, 3}, {0, a, false, 3},
  };
  for (const Step& s : steps) {
    plot.params[41 + 4 * (4 - 2)] = s.weight4;
    build_color_table();
    set_device_palette(s.palette);
    if (s.remap) remap_color_table();
    EXPECT_EQ(resolve(0x0018, 0), s.expected) << s.weight4 << " " << s.remap;
  }
  // A second remap maps the mapped table again, as it always did.
  plot.params[41 + 4 * (4 - 2)] = 0;
  build_color_table();
  set_device_palette(b);
  remap_color_table();
  remap_color_table();
  EXPECT_EQ(resolve(0x0018, 0), 3);
}

TEST(ColourTable, HaloClearsAroundTextButNeverText) {
  setup_band(true, 10, 10);
  for (int y = 0; y <= 10; ++y)
    for (int x = 0; x <= 10; ++x) band.plane(0, y)[x] = 0x08;
  band.plane(1, 5)[5] = 0xFF;
  band.plane(1, 5)[6] = 0xFF;
  for (int r = 0; r <= 10; ++r) clear_text_halo(r, 11);
  EXPECT_EQ(band.plane(1, 5)[5], 0xFF);
  EXPECT_EQ(band.plane(0, 3)[3], 0);
  EXPECT_EQ(band.plane(0, 7)[8], 0);
  EXPECT_EQ(band.plane(0, 2)[5], 0x08);
  EXPECT_EQ(band.plane(0, 5)[9], 0x08);
}
