// Layout machinery: orientation algebra, pattern step maps, the layer masks,
// the memory plan, label sizes, the stroke font's layout, and the record
// stream's block cache and array walk on a real plot file.
#include <gtest/gtest.h>

#include "plot/rastout/files.h"
#include "plot/rastout/font.h"
#include "plot/rastout/memplan.h"
#include "plot/rastout/passes.h"
#include "plot/rastout/run.h"
#include "plot/rastout/testtool/plotbuild.h"
#include "plot/rastout/tests/fixture.h"
#include "tests/e2e/harness.h"

using namespace rastout;
using namespace rastout_test;

TEST(Orientation, ComposeIsApplyingOneAfterTheOther) {
  fp::Point p{3, 7};
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(fp::orient_point(fp::inverse(a), fp::orient_point(a, p)), p) << a;
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(fp::orient_point(fp::compose(a, b), p), fp::orient_point(a, fp::orient_point(b, p))) << a << b;
  }
  EXPECT_EQ(fp::compose(4, 1), 5);  // a turn inside a mirrored placement
  // orient_box turns a box as its corners turn, and keeps it ordered.
  int32_t box[4] = {1, 2, 5, 9};
  for (int c = 0; c < 8; ++c) {
    int32_t out[4];
    fp::orient_box(out, box, c);
    fp::Point a = fp::orient_point(c, {1, 2}), b = fp::orient_point(c, {5, 9});
    EXPECT_EQ(out[0], std::min(a.x, b.x));
    EXPECT_EQ(out[1], std::min(a.y, b.y));
    EXPECT_EQ(out[2], std::max(a.x, b.x));
    EXPECT_EQ(out[3], std::max(a.y, b.y));
  }
}

TEST(Patterns, StepMapOfASingleDotAndTurnedStripes) {
  setup_band(true, 10, 10);
  const StepMap& dot = tables.steps[3];
  EXPECT_EQ(dot[5], 24);  // column 0: row 5 is the only set row
  EXPECT_EQ(dot[0], 5);
  EXPECT_EQ(dot[4], 1);
  for (int c = 1; c < 24; ++c)
    for (int r = 0; r < 24; ++r) EXPECT_EQ(dot[size_t(c * 24 + r)], 0);
  // The column bytes: stripe 0 of column 0 holds row 5 as bit 0x04.
  EXPECT_EQ(tables.bitmaps[3][0], 0x04);
  // Vertical stripes become horizontal ones on a quarter-turned plot.
  StepMap steps;
  PatternBits bits;
  fp::PatternEntry stripes = pattern(2, [](int, int c) { return c % 4 == 0; });
  for (int rot : {1, 3, 5, 7}) {
    plot.rot_code = rot;
    make_step_map(steps, bits, stripes);
    // Every column alike, every fourth row set: rows 3 and 7 of the first stripe.
    for (int c = 0; c < 24; ++c) {
      EXPECT_EQ(steps[size_t(c * 24)], 3);
      EXPECT_EQ(bits[size_t(c)], 0x11);
    }
  }
}

TEST(Layers, ColourCodesGiveTheirMasks) {
  setup_band(true, 4, 4);
  struct Case {
    int code;
    uint8_t fill, outline, high;
  } cases[] = {{1, 0xFF, 0xFF, 0}, {2, 0x04, 0x02, 0}, {3, 0x08, 0x08, 0}, {9, 0x02, 0x02, 1}, {15, 0x80, 0x80, 1}};
  for (const Case& c : cases) {
    fp::LayerEntry e;
    e.layer = 7;
    e.colour = uint8_t(c.code);
    set_layer(e);
    EXPECT_EQ(tables.fill_mask[7], c.fill) << c.code;
    EXPECT_EQ(tables.outline_mask[7], c.outline) << c.code;
    EXPECT_EQ(tables.high_plane[7], c.high) << c.code;
  }
  // A pattern number beyond the table leaves the layer unfilled.
  fp::LayerEntry e;
  e.layer = 8;
  e.pattern = 40;
  set_layer(e);
  EXPECT_FALSE(tables.filled(8));
}

TEST(MemoryPlan, CasesOfThePlan) {
  MemPlan p;
  const int64_t kMiB = 1048576;
  // A colour plot of 5000 lines with a small cache fits in one band.
  ASSERT_TRUE(compute_plan(true, 11, 1000, 5000, 10, 64 * kMiB, p));
  EXPECT_EQ(p.label, 1);
  EXPECT_EQ(p.n_lines, 5000);
  EXPECT_EQ(p.max_rp, 10);  // ten blocks need ten slots, below the minimum of 16
  // An Epson LQ band is always a multiple of 24 rows.
  for (int64_t h : {100, 5000, 123457}) {
    ASSERT_TRUE(compute_plan(false, 2, 3000, h, 500, 4 * kMiB, p)) << h;
    EXPECT_EQ(p.n_lines % 24, 0) << h;
    EXPECT_EQ(p.head, 24);
  }
  // A tall plot in a small budget is cut into parts and keeps a partial cache.
  ASSERT_TRUE(compute_plan(true, 11, 4000, 100000, 100000, 16 * kMiB, p));
  EXPECT_EQ(p.label, 4);
  EXPECT_LT(p.n_lines, 100000);
  EXPECT_GE(p.n_lines, 200);
  EXPECT_LE(int64_t(p.n_lines) * (2 * 4000 + 18), 3 * (16 * kMiB) / 4);
  // Too small a budget for the fewest rows fails.
  EXPECT_FALSE(compute_plan(true, 11, 200000, 100000, 10, 2 * kMiB, p));
  // A huge page width cannot wrap the arithmetic into a plan.
  EXPECT_FALSE(compute_plan(true, 11, 1000000000, 1000000000, 1, 64 * kMiB, p));
}

TEST(Labels, TextLengthAndFitting) {
  EXPECT_EQ(text_length(200, 8), 1200);
  EXPECT_EQ(text_length(166, 8), 996);
  setup_band(true, 10, 10);
  plot.fscale = 1;
  plot.cell_labels = true;
  fp::CellEntry c;
  c.name = "ABCDEFGH";
  c.used = 4;
  c.box[2] = 1000, c.box[3] = 200;
  plot.cells = {c};
  size_cell_labels();
  EXPECT_EQ(passes.smallest_label, 60);
  EXPECT_EQ(passes.labels[0].size, 166);
  EXPECT_EQ(passes.labels[0].width, 996);
  EXPECT_TRUE(passes.labels[0].fits);
  plot.cells[0].used = 0;
  size_cell_labels();
  EXPECT_FALSE(passes.labels[0].enabled);
}

TEST(Font, LinesBoldAndDescenders) {
  setup_band(true, 200, 60);
  // Two lines, the longest two characters: both lines laid out in two cells.
  int32_t box[4] = {10, 10, 60, 40};
  convert_text("AB\rC", 10, 4, 0, box, 1, true);
  std::string two = picture();
  EXPECT_NE(two.find('#'), std::string::npos);
  // A tall box gives a bold glyph: pixels come in 2 x 2 blocks.
  setup_band(true, 200, 60);
  int32_t tall[4] = {10, 5, 40, 55};
  convert_text("I", 10, 1, 0, tall, 1, true);
  int wide_rows = 0;
  for (int y = 0; y <= 60; ++y) {
    int n = 0;
    for (int x = 0; x <= 200; ++x) n += band.plane(1, y)[x] == 0xFF;
    wide_rows += n >= 4;
  }
  EXPECT_GT(wide_rows, 0);
  // "g" is the capital glyph moved down by 11/31 of its size.
  auto lowest = [] {
    int last = -1;
    for (int y = 0; y <= frame.H; ++y)
      for (int x = 0; x <= frame.W; ++x)
        if (band.plane(1, y)[x]) last = y;
    return last;
  };
  setup_band(true, 200, 60);
  draw_char_across('G', 0, 50, 30, 31, false, 1, true);
  int capital = lowest();
  setup_band(true, 200, 60);
  draw_char_across('g', 0, 50, 30, 31, false, 1, true);
  EXPECT_EQ(lowest() - capital, 11);
  // A box a few pixels high draws dots at the cell centres.
  setup_band(true, 200, 60);
  int32_t flat[4] = {10, 10, 60, 11};
  convert_text("AB", 10, 2, 0, flat, 1, true);
  int dots = 0;
  for (char ch : picture()) dots += ch == '#';
  EXPECT_GE(dots, 1);
  EXPECT_LE(dots, 2);
}

TEST(Font, FoldingOfTextOrientations) {
  setup_band(true, 100, 100);
  int32_t box[4] = {20, 20, 80, 40};
  plot.text_orientations = 2;
  convert_text("F", 10, 1, 6, box, 1, true);
  std::string six_as_zero = picture();
  setup_band(true, 100, 100);
  plot.text_orientations = 8;
  convert_text("F", 10, 1, 4, box, 1, true);  // 4 is drawn as 0 with eight orientations
  EXPECT_EQ(six_as_zero, picture());
}

namespace {

// Opens a plot written from a model and reads what the stream needs.
void open_plot(const e2e::TempDir& dir, const plotbuild::Plot& p, int slots) {
  std::string path = dir.file("T.VEC");
  plotbuild::Builder(p).write(path);
  reset_rastout();
  run.plot_name = path;
  run.plot_slot = xfopen(path, "s0rb", fatal_file_error);
  testing::internal::CaptureStdout();
  read_vec_header();
  read_pattern_table();
  read_layer_table();
  testing::internal::GetCapturedStdout();
  alloc_instance_stacks();
  memplan.max_rp = slots;
  alloc_block_cache();
}

plotbuild::Plot many_blocks(int cells) {
  plotbuild::Plot p;
  p.config.plotter_type = 11;
  p.config.x_dpi = p.config.y_dpi = 100;
  p.config.page_width = p.config.page_length = 1000;
  p.params.fscale = 1;
  for (int i = 0; i < cells; ++i) {
    plotbuild::Cell c;
    c.name = "C" + std::to_string(i);
    for (int k = 0; k < 60; ++k) {
      plotbuild::Item b;
      b.layer = 1;
      b.box[0] = k, b.box[1] = k, b.box[2] = k + 5, b.box[3] = k + 5;
      c.items.push_back(b);
    }
    p.cells.push_back(c);
  }
  return p;
}

}  // namespace

TEST(BlockCache, LeastRecentlyUsedSlotIsRefilled) {
  e2e::TempDir dir;
  open_plot(dir, many_blocks(30), 16);
  ASSERT_GE(plot.hdr.n_pages, 30);
  for (int b = 0; b < 16; ++b) get_pak_block(b);
  EXPECT_EQ(cache.reads, 16);
  get_pak_block(0);           // block 0 is used again
  get_pak_block(16);          // refills the slot of block 1, the least recent
  EXPECT_EQ(cache.index[1], 0);
  EXPECT_NE(cache.index[0], 0);
  EXPECT_EQ(cache.reads, 17);
  // Near the stamp limit the stamps are halved and keep their order.
  cache.counter = kStampLimit;
  get_pak_block(2);
  EXPECT_LT(cache.counter, kStampLimit);
  get_pak_block(17);  // the least recent is still block 3
  EXPECT_EQ(cache.index[3], 0);
  EXPECT_NE(cache.index[2], 0);
  reset_files();
}

TEST(BlockCache, EveryBlockReadOnceWhenAllFit) {
  e2e::TempDir dir;
  plotbuild::Plot p = many_blocks(20);
  open_plot(dir, p, 20 + 5);
  for (int pass = 0; pass < 3; ++pass)
    for (int b = 0; b < plot.hdr.n_pages; ++b) get_pak_block(b);
  EXPECT_EQ(cache.reads, plot.hdr.n_pages);
  reset_files();
}

TEST(ArrayWalk, BorderModeVisitsTheBorderAndElementsRoundAwayFromZero) {
  e2e::TempDir dir;
  plotbuild::Plot p = many_blocks(0);
  plotbuild::Cell top, leaf;
  top.name = "TOP";
  leaf.name = "LEAF";
  plotbuild::Item b;
  b.layer = 1;
  b.box[2] = b.box[3] = 4;
  leaf.items.push_back(b);
  plotbuild::Item a;
  a.kind = formats::packfile::kArray;
  a.cell = "LEAF";
  a.nx = 3, a.ny = 3, a.x = 0, a.y = 0, a.span_x = 75, a.span_y = 75;  // 25 per element
  top.items.push_back(a);
  p.cells = {top, leaf};
  open_plot(dir, p, 4);
  walk.band_window[0] = walk.band_window[1] = -1000;
  walk.band_window[2] = walk.band_window[3] = 1000;
  for (int mode : {2, 3}) {
    plot.array_mode = mode;
    start_top_cell();
    int slots;
    const uint8_t* r = next_pak_record(&slots);
    ASSERT_EQ(r[0], formats::packfile::kArray);
    ASSERT_TRUE(push_array_instance(r, true));
    int visits = 1;
    while (next_array_element()) ++visits;
    EXPECT_EQ(visits, mode == 2 ? 8 : 9);
  }
  // Half-unit element offsets: 12.5 rounds to 13, -12.5 to -13.
  plot.array_mode = 3;
  walk.array = ArrayState{};
  walk.array.cell = 1;
  walk.array.last_col = 1;
  walk.array.col_step[0] = 12.5;
  walk.array.row_step[1] = -12.5;
  walk.array.last_row = 1;
  walk.array.col_hi = walk.array.row_hi = 1;
  walk.cur.t = Transform{};
  ASSERT_TRUE(next_array_element());
  EXPECT_EQ(walk.cur.t.dx, 13);
  ASSERT_TRUE(next_array_element());
  EXPECT_EQ(walk.cur.t.dy, -13);
  reset_files();
}

namespace {

// A plot of one array of LEAF (a 5 x 5 box) in TOP, opened for the walk.
void open_array_plot(e2e::TempDir& dir, int32_t nx, int32_t ny, int32_t span_x, int32_t span_y) {
  plotbuild::Plot p = many_blocks(0);
  plotbuild::Cell top, leaf;
  top.name = "TOP";
  leaf.name = "LEAF";
  plotbuild::Item b;
  b.layer = 1;
  b.box[2] = b.box[3] = 4;
  leaf.items.push_back(b);
  plotbuild::Item a;
  a.kind = formats::packfile::kArray;
  a.cell = "LEAF";
  a.nx = nx, a.ny = ny, a.x = 0, a.y = 0, a.span_x = span_x, a.span_y = span_y;
  top.items.push_back(a);
  p.cells = {top, leaf};
  open_plot(dir, p, 4);
}

// The element offsets the walk enters in the band window given, in order;
// empty when the array is not entered at all.
std::vector<std::pair<int32_t, int32_t>> element_offsets(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi) {
  walk.band_window[0] = xlo, walk.band_window[1] = ylo, walk.band_window[2] = xhi, walk.band_window[3] = yhi;
  start_top_cell();
  int slots;
  const uint8_t* r = next_pak_record(&slots);
  std::vector<std::pair<int32_t, int32_t>> out;
  if (r[0] != formats::packfile::kArray || !push_array_instance(r, true)) return out;
  do out.emplace_back(walk.cur.t.dx, walk.cur.t.dy);
  while (next_array_element());
  return out;
}

}  // namespace

TEST(ArrayWalk, OnlyElementsMeetingTheBandAreEntered) {
  e2e::TempDir dir;
  // A million elements at a pitch of 10; the plot turns the cell's frame
  // upside down, so the rows go up the plot.
  open_array_plot(dir, 1000, 1000, 10000, 10000);
  for (int mode : {3, 2}) {
    plot.array_mode = mode;
    // Columns 10-12 (x 100-124) meet x 95-125, rows 10-20 meet y 95-205.
    auto seen = element_offsets(95, 95, 125, 205);
    if (mode == 2) {
      EXPECT_TRUE(seen.empty());  // no border element there
      continue;
    }
    std::vector<std::pair<int32_t, int32_t>> want;
    for (int row = 10; row <= 20; ++row)
      for (int col = 10; col <= 12; ++col) want.emplace_back(10 * col, 10 * row);
    EXPECT_EQ(seen, want);
  }
  // With the border only: the first row's elements in view, then those of
  // the first column.
  plot.array_mode = 2;
  auto seen = element_offsets(-3, -3, 13, 23);
  std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}, {10, 0}, {0, 10}, {0, 20}};
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(element_offsets(10005, 0, 20000, 100).empty());  // right of the array
  reset_files();
}

TEST(ArrayWalk, ElementsOnOnePlaceAreEnteredOnce) {
  e2e::TempDir dir;
  // A billion columns over a span of 4: five places, entered once each and
  // in order; the rows of a zero span are all one place.
  open_array_plot(dir, 1 << 30, 1 << 20, 4, 0);
  plot.array_mode = 3;
  auto seen = element_offsets(-100, -100, 100, 100);
  std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(seen, want);
  // With the border only the last column and the last row are still drawn.
  plot.array_mode = 2;
  seen = element_offsets(-100, -100, 100, 100);
  EXPECT_EQ(seen.size(), 12u);  // the first row, two of the second, the last row
  EXPECT_EQ(seen.front(), std::make_pair(0, 0));
  EXPECT_EQ(seen.back(), std::make_pair(4, 0));
  reset_files();
}
