// Scan conversion and the raster primitives on small bands, checked pixel by
// pixel: boxes, axis-parallel and general polygons, wires, lines, stipples
// and font strokes in both primitive sets.
#include <gtest/gtest.h>

#include "plot/rastout/tests/fixture.h"

using namespace rastout;
using namespace rastout_test;

namespace {

void poly(std::vector<fp::Point> pts, int layer, int kind = 2, int32_t width = 0) {
  convert_polygon(kind, width, pts.data(), int(pts.size()), layer, true);
}

}  // namespace

TEST(ScanBox, CornersInAnyOrderDrawTheSameOutlineAndFill) {
  for (bool colour : {false, true}) {
    setup_band(colour, 9, 7);
    int32_t a[4] = {1, 1, 6, 5};
    convert_box(a, 1, true);
    std::string first = picture();
    setup_band(colour, 9, 7);
    int32_t b[4] = {6, 5, 1, 1};
    convert_box(b, 1, true);
    EXPECT_EQ(first, picture());
    EXPECT_EQ(first,
              "..........\n"
              ".######...\n"
              ".######...\n"
              ".######...\n"
              ".######...\n"
              ".######...\n"
              "..........\n"
              "..........\n");
  }
}

TEST(ScanBox, NarrowBoxesAndLayerZeroGetNoInterior) {
  setup_band(true, 9, 7);
  int32_t thin[4] = {1, 1, 3, 5};  // three columns: the interior is one column
  convert_box(thin, 1, true);
  // A two-column box (x1 = x2 - 1) is outline only.
  int32_t two[4] = {5, 1, 6, 5};
  convert_box(two, 1, true);
  int32_t zero[4] = {0, 0, 9, 7};
  convert_box(zero, 0, true);
  // The interior of the three-column box is filled: it keeps the outline's rows.
  EXPECT_EQ(band.plane(0, 3)[2], 0x08);
  // Layer 0's interior stays empty: only code 0's outline bit on the border.
  EXPECT_EQ(band.plane(0, 3)[4], 0);
  EXPECT_EQ(band.plane(0, 0)[4], 0x01);
}

TEST(ScanBox, ClippedAtTheBandEdgeAndSkippedBeyondIt) {
  setup_band(false, 9, 7);
  int32_t straddle[4] = {5, 3, 20, 30};
  convert_box(straddle, 1, true);
  EXPECT_TRUE(pixel(9, 7));
  EXPECT_TRUE(pixel(5, 3));
  setup_band(false, 9, 7);
  int32_t beyond[4] = {12, 1, 20, 5};
  convert_box(beyond, 1, true);
  EXPECT_EQ(picture().find('#'), std::string::npos);
}

TEST(ScanPolygon, RectangleFillsAllItsColumnsThroughTheAxisParallelFill) {
  setup_band(true, 9, 7);
  poly({{1, 1}, {6, 1}, {6, 5}, {1, 5}, {1, 1}}, 1);
  // Every pixel of the rectangle, the outline columns included, holds code 3.
  for (int y = 1; y <= 5; ++y)
    for (int x = 1; x <= 6; ++x) EXPECT_EQ(band.plane(0, y)[x], 0x08) << x << "," << y;
  EXPECT_EQ(band.plane(0, 0)[3], 0);
}

TEST(ScanPolygon, HolesStayEmptyAndDoubleTracesFillOnce) {
  setup_band(true, 20, 12);
  // Outer ring one way, inner ring the other: the hole stays empty.
  poly({{0, 0}, {12, 0}, {12, 12}, {0, 12}, {0, 0}, {3, 3}, {3, 9}, {9, 9}, {9, 3}, {3, 3}, {0, 0}}, 1);
  EXPECT_EQ(band.plane(0, 6)[6], 0);
  EXPECT_EQ(band.plane(0, 1)[1], 0x08);
  // Traced twice the same way: filled once, no conversion error.
  setup_band(true, 20, 12);
  poly({{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}}, 1);
  EXPECT_EQ(band.plane(0, 4)[4], 0x08);
}

TEST(ScanPolygon, BowTieIsSplitAtTheCrossingAndBothLobesFill) {
  setup_band(true, 24, 20);
  poly({{0, 0}, {20, 16}, {20, 0}, {0, 16}, {0, 0}}, 1);
  // Left lobe (around x = 3, y = 8) and right lobe (x = 17, y = 8) are filled;
  // above and below the crossing near the middle column stays empty.
  EXPECT_EQ(band.plane(0, 8)[3], 0x08);
  EXPECT_EQ(band.plane(0, 8)[17], 0x08);
  EXPECT_EQ(band.plane(0, 2)[10], 0);
  EXPECT_EQ(band.plane(0, 14)[10], 0);
}

TEST(ScanPolygon, SubPixelPolygonsAndThinWiresDrawOnlyTheirOutline) {
  setup_band(true, 9, 7);
  poly({{2, 2}, {2, 6}, {2, 2}}, 1);  // no width at all
  EXPECT_EQ(band.plane(0, 4)[2], 0x08);
  // A wire of width 0.8 dots is not filled; the diagonal outline still draws.
  setup_band(true, 30, 30);
  plot.x_scale = plot.y_scale = 0.1;
  poly({{0, 0}, {200, 100}, {200, 200}, {0, 100}, {0, 0}}, 1, 3, 8);
  int filled = 0;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x) filled += band.plane(0, y)[x] != 0;
  setup_band(true, 30, 30);
  plot.x_scale = plot.y_scale = 0.1;
  poly({{0, 0}, {200, 100}, {200, 200}, {0, 100}, {0, 0}}, 1, 3, 9);
  int wider = 0;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x) wider += band.plane(0, y)[x] != 0;
  EXPECT_GT(wider, filled);
}

TEST(ScanPolygon, LineIsNeverFilled) {
  setup_band(true, 9, 7);
  poly({{1, 1}, {6, 1}, {6, 5}, {1, 5}}, 1, 4);
  EXPECT_EQ(band.plane(0, 3)[3], 0);
  EXPECT_EQ(band.plane(0, 1)[3], 0x08);
}

TEST(Primitives, MonochromeVerticalRunsWriteWholeStripes) {
  setup_band(false, 3, 23);
  prims.draw_vline(0, 3, 5, 1, false);
  EXPECT_EQ(band.mono(0, 0), 0x10 | 0x08 | 0x04);
  prims.draw_vline(1, 6, 17, 1, false);
  EXPECT_EQ(band.mono(1, 0), 0x03);
  EXPECT_EQ(band.mono(1, 8), 0xFF);
  EXPECT_EQ(band.mono(1, 16), 0xC0);
}

TEST(Primitives, StipplesFollowThePagePositionAcrossBands) {
  // Rows 0-11 in one band and 12-23 in the next give the same picture as
  // rows 0-23 in one band.
  setup_band(true, 23, 23);
  prims.fill_rect(0, 0, 23, 23, 4, false);
  std::string whole = picture();
  std::string halves;
  for (int start : {0, 12}) {
    setup_band(true, 23, 11);
    frame.band_start = start;
    prims.fill_rect(0, 0, 23, 11, 4, false);
    halves += picture();
  }
  EXPECT_EQ(whole, halves);
  // The single-dot pattern sets row 5 of column 0 of the repeat, nothing else.
  EXPECT_EQ(whole.find('#'), size_t(5 * 25));
  EXPECT_EQ(whole.rfind('#'), size_t(5 * 25));
}

TEST(Primitives, SolidStippleFillsEveryPixelInBothSets) {
  for (bool colour : {false, true}) {
    setup_band(colour, 30, 30);
    prims.fill_rect(2, 3, 28, 27, 1, false);
    int n = 0;
    for (int y = 0; y <= 30; ++y)
      for (int x = 0; x <= 30; ++x) n += pixel(x, y);
    EXPECT_EQ(n, 27 * 25);
  }
}

TEST(Primitives, ColourPixelsAccumulateTheirCodes) {
  setup_band(true, 5, 5);
  prims.fill_rect(1, 1, 1, 1, 1, false);  // code 3
  prims.fill_rect(1, 1, 1, 1, 3, false);  // code 9: stripes, column 1 is clear
  prims.fill_rect(0, 0, 0, 0, 1, false);
  prims.fill_rect(0, 0, 0, 0, 3, false);  // stripes set column 0
  EXPECT_EQ(band.plane(0, 0)[0], 0x08);
  EXPECT_EQ(band.plane(1, 0)[0], 0x02);
  EXPECT_EQ(band.plane(1, 1)[1], 0);
}

TEST(Primitives, LinesSlopeOneIsShallowSteeperGetsItsEnds) {
  setup_band(true, 20, 20);
  prims.draw_line(0, 0, 10, 10, 1, false);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(band.plane(0, i)[i], 0x08);
  setup_band(true, 20, 20);
  prims.draw_line(0.3, 0.2, 5.3, 5.20005, 1, false);  // slope just above 1
  EXPECT_EQ(band.plane(0, 1)[1], 0x08);
  EXPECT_EQ(band.plane(0, 5)[5], 0x08);
}

TEST(Primitives, ClippedLinesBeyondTheBandDrawNothing) {
  setup_band(true, 20, 20);
  prims.draw_line(-10, 2, -3, 8, 1, true);
  EXPECT_EQ(picture().find('#'), std::string::npos);
  prims.draw_line(2.5, 4, 8.5, 4, 1, true);
  EXPECT_EQ(band.plane(0, 4)[2], 0);
  EXPECT_EQ(band.plane(0, 4)[3], 0x08);
}

TEST(Primitives, BoldDotNearTheRightEdge) {
  setup_band(true, 20, 20);
  prims.draw_stroke(18, 0, 18, 0, true, 1, true);  // W - 2: dropped
  EXPECT_EQ(picture().find('#'), std::string::npos);
  prims.draw_stroke(17, 0, 17, 0, true, 1, true);  // W - 3: four pixels
  EXPECT_EQ(band.plane(1, 0)[17], 0xFF);
  EXPECT_EQ(band.plane(1, 0)[18], 0xFF);
  EXPECT_EQ(band.plane(1, 1)[17], 0xFF);
  EXPECT_EQ(band.plane(1, 1)[18], 0xFF);
}

TEST(Primitives, DamagedBoxesCannotWriteOutsideTheBand) {
  // A figure far outside, drawn without clipping as a damaged file could
  // ask, is clipped all the same.
  for (bool colour : {false, true}) {
    setup_band(colour, 9, 7);
    prims.draw_vline(-5, -100, 100, 1, false);
    prims.draw_hline(-100, 3, 100, 1, false);
    prims.fill_rect(-100, -100, 100, 100, 1, false);
    prims.draw_line(-1000, -1000, 1000, 1000, 1, false);
    prims.draw_stroke(-50, -50, 60, 40, true, 1, false);
    EXPECT_TRUE(pixel(9, 7));
  }
}

TEST(EdgeBounds, HalfPixelHeightsRoundByDirection) {
  setup_band(true, 10, 10);
  StripEdge rising;
  rising.x1 = 0, rising.y1 = 0.0, rising.x2 = 10, rising.y2 = 10, rising.slope = 1;
  rising.slope_int = 1, rising.slope_frac = 0, rising.slope_sign = 1;
  int32_t t[11];
  edge_to_column_bounds(t, 0, 4, rising, 0.0);
  for (int x = 0; x <= 4; ++x) EXPECT_EQ(t[x], x);
  StripEdge half = rising;
  half.y1 = 0.5, half.slope = 0, half.slope_int = 0, half.slope_sign = 0;
  edge_to_column_bounds(t, 0, 2, half, 0.5);
  EXPECT_EQ(t[0], 2);  // trunc(0.5 + 1.5)
  edge_to_column_bounds(t, 0, 2, half, -0.5);
  EXPECT_EQ(t[0], 0);  // trunc(0.5 - 0.5)
}

TEST(Rounding, PixelsRoundHalfAwayFromZero) {
  setup_band(true, 10, 10);
  plot.x_scale = 0.5;
  EXPECT_EQ(x_to_pixel(3), 2);    // 1.5 -> 2
  EXPECT_EQ(x_to_pixel(-3), -2);  // -1.5 -> -2
  EXPECT_EQ(x_to_pixel(0), 0);
  EXPECT_EQ(edge_direction(0, 0), 0);
  EXPECT_EQ(edge_direction(-3, 0), 4);
  EXPECT_EQ(edge_direction(0, 2), 2);
  EXPECT_EQ(edge_direction(2, -2), 7);
  EXPECT_EQ(edge_direction(-2, 2), 3);
  EXPECT_EQ(edge_direction(3, 1), 8);
}
