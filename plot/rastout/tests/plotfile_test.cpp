// The plot vector file codec: the plot blocks field by field, and a written
// hierarchy read back whole -- every record kind, long chains across blocks,
// the cell table's corners and levels, the positions in the header.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/plotfile.h"
#include "platform/files.h"
#include "plot/rastout/testtool/plotbuild.h"
#include "tests/e2e/harness.h"

namespace fp = formats::plotfile;
namespace pk = formats::packfile;

// Each block is encoded into a raw byte buffer, checked at a few fixed offsets and then decoded.
// The offsets pin the layout itself: a round trip alone would still pass if encoder and decoder
// moved a field together.
TEST(PlotBlocks, ConfigParamsLayersPatternsRoundTrip) {
  fp::PlotterConfig c;
  c.x_dpi = 300, c.y_dpi = 150, c.page_width = 8000, c.page_length = -11000, c.roll_length = 5;
  c.x_offset = 6, c.top_offset = 7, c.options = 0x1234, c.units = 1, c.roll = 1, c.plotter_type = 7;
  c.paper_index = 3, c.paper_name = "JB4";
  uint8_t cb[fp::kConfigSize];
  fp::encode_config(c, cb);
  EXPECT_EQ(cb[40], 7);
  EXPECT_EQ(formats::load_u16le(cb + 36), 0x1234);
  fp::PlotterConfig c2 = fp::decode_config(cb);
  // A negative page length has to keep its sign through the stored form.
  EXPECT_EQ(c2.page_length, -11000);
  EXPECT_EQ(c2.paper_name, "JB4");
  EXPECT_EQ(c2.options, 0x1234);

  fp::PlotParams p;
  p.fscale = 0.125, p.filter = 40, p.nx = 2, p.ny = 3, p.rotation = 1, p.array_mode = 2, p.text_options = 16 + 4;
  p.window[0] = -5, p.window[3] = 99, p.dots = 2, p.cell_labels = 1, p.div = 1000, p.dither = 1;
  p.plotter_name = "HP650";
  p.colours[5][3] = 77;
  p.pens[9] = {1, 6, 1, {2, 3, 4, 5}};
  uint8_t pb[fp::kParamSize];
  fp::encode_params(p, pb);
  // Weights start at byte 41 with colour 2 and lie four bytes apart, so colour 5 is at 41 + 12 =
  // 53.
  EXPECT_EQ(pb[41 + 4 * (5 - 2)], 77);  // the weight of colour 5
  // Pens take seven bytes each from byte 366. Pen 9 starts at 366 + 63 = 429, and its second
  // value, the 6 set above, is byte 430.
  EXPECT_EQ(pb[366 + 7 * 9 + 1], 6);
  EXPECT_EQ(formats::load_u32le(pb + 481), 1000u);  // unaligned
  fp::PlotParams p2 = fp::decode_params(pb, fp::kParamSize);
  EXPECT_EQ(p2.fscale, 0.125);
  EXPECT_EQ(p2.plotter_name, "HP650");
  EXPECT_EQ(p2.pens[9].cell[3], 5);
  EXPECT_EQ(p2.dither, 1);
  // A shorter block reads what lies beyond it as nothing.
  fp::PlotParams p3 = fp::decode_params(pb, fp::kParamSize485);
  EXPECT_EQ(p3.dither, 0);
  EXPECT_EQ(p3.plotter_name, "");
  EXPECT_EQ(p3.div, 1000);

  fp::LayerEntry l{12, "METAL1", 9, -1, -1};
  uint8_t lb[fp::kLayerSize];
  fp::encode_layer(l, lb);
  // A -1 is stored as the byte 255, so the decoder has to restore the sign; the pattern check
  // below would otherwise see 255.
  EXPECT_EQ(lb[13], 255);
  fp::LayerEntry l2 = fp::decode_layer(lb);
  EXPECT_EQ(l2.name, "METAL1");
  EXPECT_EQ(l2.pattern, -1);

  fp::PatternEntry e;
  e.number = 4;
  e.rows[0] = 0x000001;   // the leftmost pixel: bit 0 of the first byte
  e.rows[23] = 0x800000;  // the rightmost: bit 7 of the third byte
  uint8_t eb[fp::kPatternSize];
  fp::encode_pattern(e, eb);
  EXPECT_EQ(eb[4], 0x01);
  // Rows follow the four leading bytes, three bytes a row: row 23 starts at 4 + 69 = 73 and its
  // third byte is 75.
  EXPECT_EQ(eb[4 + 3 * 23 + 2], 0x80);
  fp::PatternEntry e2 = fp::decode_pattern(eb);
  EXPECT_TRUE(e2.pixel(0, 0));
  EXPECT_TRUE(e2.pixel(23, 23));
  EXPECT_FALSE(e2.pixel(0, 1));
}

// The top cell holds one polygon, line, text, placement and array, and the leaf holds a box, so
// one file exercises the header, the tables and these record kinds together.
TEST(PlotFileRoundTrip, HierarchyWithEveryRecordKind) {
  e2e::TempDir dir;
  plotbuild::Plot p;
  p.config.plotter_type = 11;
  p.params.plotter_name = "BMP";
  p.layers = {{0, "FRAME", 0, 0, 0}, {1, "POLY", 3, 1, 1}};
  fp::PatternEntry solid;
  solid.number = 1;
  for (uint32_t& r : solid.rows) r = 0xFFFFFF;
  p.patterns = {fp::PatternEntry{}, solid};
  plotbuild::Cell top, leaf;
  top.name = "TOP";
  leaf.name = "LEAF";
  plotbuild::Item box;
  box.layer = 1, box.box[0] = 0, box.box[1] = 0, box.box[2] = 10, box.box[3] = 20;
  leaf.items.push_back(box);
  plotbuild::Item big;  // a polygon of 600 points runs over several chain records and blocks
  big.kind = pk::kPoly, big.layer = 1;
  // The y values run 0, 7, 1, 8, 2 and so on, so neighbouring points differ in both coordinates
  // and a point lost or swapped where a chain continues breaks the comparison below.
  for (int i = 0; i < 600; ++i) big.points.push_back({i, (i * 7) % 13});
  big.points.push_back(big.points.front());
  top.items.push_back(big);
  plotbuild::Item line;
  line.kind = pk::kLine, line.layer = 1, line.points = {{0, 0}, {5, 5}, {9, 0}};
  top.items.push_back(line);
  plotbuild::Item text;
  // The carriage return is part of the string and counts towards the stored length of 21.
  text.kind = pk::kText, text.layer = 1, text.size = 30, text.orientation = 5, text.text = "A\rLONGER LINE OF TEXT";
  text.box[2] = 300, text.box[3] = 60;
  top.items.push_back(text);
  plotbuild::Item place;
  place.kind = pk::kCell, place.cell = "LEAF", place.orientation = 1, place.x = 100, place.y = 50;
  top.items.push_back(place);
  plotbuild::Item array;
  array.kind = pk::kArray, array.cell = "LEAF", array.orientation = 6, array.nx = 4, array.ny = 2;
  array.x = -40, array.y = 400, array.span_x = 80, array.span_y = 60;
  top.items.push_back(array);
  // TOP has to come first because the builder makes cell 0 the top cell. It may still place LEAF,
  // which follows it, since placements are resolved by name.
  p.cells = {top, leaf};
  std::string path = dir.file("R.VEC");
  plotbuild::Builder b(p);
  b.write(path);

  fp::PlotFile f(path);
  EXPECT_EQ(f.header().file_flag, "VEC^32");
  EXPECT_EQ(f.header().file_kind, 2);
  EXPECT_EQ(f.header().flags, fp::kVecFlags);
  // The blocks follow the cell table without gaps: two entries of 124 bytes, then 51, 808, two
  // layers of 20 and two patterns of 76. The file therefore ends 1299 bytes after the start of the
  // cell table, which the size check confirms.
  EXPECT_EQ(f.header().plotter_config_pos, f.header().cell_table_pos + 2 * 124);
  EXPECT_EQ(f.header().plot_param_pos, f.header().plotter_config_pos + 51);
  EXPECT_EQ(f.header().layer_pos, f.header().plot_param_pos + 808);
  EXPECT_EQ(f.header().pattern_pos, f.header().layer_pos + 2 * 20);
  EXPECT_EQ(platform::file_size(path), uint64_t(f.header().pattern_pos + 2 * 76));
  EXPECT_EQ(f.params().plotter_name, "BMP");
  ASSERT_EQ(f.layers().size(), 2u);
  EXPECT_EQ(f.layers()[1].name, "POLY");
  EXPECT_TRUE(f.patterns()[1].pixel(12, 12));

  ASSERT_EQ(f.cells().size(), 2u);
  // TOP is one level above the deepest cell it places, and LEAF places nothing, so it stays at 0.
  EXPECT_EQ(f.cells()[0].level, 1);
  EXPECT_EQ(f.cells()[1].level, 0);
  // The corner of each orientation is the lower corner of the turned box.
  for (int o = 0; o < 8; ++o) {
    // The builder fills the corners with the same orient_box, so this proves that they are stored
    // and read back in the right slots, not that the turning itself is right.
    int32_t t[4];
    fp::orient_box(t, f.cells()[1].box, o);
    EXPECT_EQ(f.cells()[1].corner[o][0], t[0]);
    EXPECT_EQ(f.cells()[1].corner[o][1], t[1]);
  }
  // The geometry was added to TOP before the placements, so the builder's two passes keep the
  // order of the items and the indices below match it.
  std::vector<fp::PlotItem> items = f.items(0);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, pk::kPoly);
  EXPECT_EQ(items[0].points, big.points);
  EXPECT_EQ(items[1].kind, pk::kLine);
  EXPECT_EQ(items[1].points, line.points);
  EXPECT_EQ(items[2].kind, pk::kText);
  EXPECT_EQ(items[2].text.text, text.text);
  EXPECT_EQ(items[2].text.length, text.text.size());
  EXPECT_EQ(items[2].text.orientation, 5);
  EXPECT_EQ(items[2].text.size, 30);
  EXPECT_EQ(items[3].kind, pk::kCell);
  EXPECT_EQ(items[3].cell, 1);
  EXPECT_EQ(items[3].orientation, 1);
  // The placed box: the leaf turned a quarter and moved to (100, 50).
  EXPECT_EQ(items[3].box[0], 80);
  // The leaf's box is 10 wide and 20 high. Turned, it spans x from -20 to 0, and adding 100 gives
  // 80 to 100.
  EXPECT_EQ(items[3].box[2], 100);
  EXPECT_EQ(items[4].kind, pk::kArray);
  EXPECT_EQ(items[4].array.nx, 4);
  EXPECT_EQ(items[4].array.span_y, 60);
  EXPECT_EQ(items[4].array.orientation, 6);
  EXPECT_EQ(f.items(1).size(), 1u);
}

// The writer is opened on an existing name, given a record and then discarded. The old contents
// must survive, and the directory listing shows that no extra file stays behind.
TEST(PlotFileRoundTrip, AFailedWriteLeavesTheOldFile) {
  e2e::TempDir dir;
  dir.write("OLD.VEC", "old contents");
  fp::PlotWriter w;
  ASSERT_TRUE(w.open(dir.file("OLD.VEC")));
  w.records().add_end();
  w.discard();
  EXPECT_EQ(dir.read("OLD.VEC"), "old contents");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"OLD.VEC"});
}

// The first file fails from its opening bytes on. The second starts with the right flag but is
// only 60 bytes long and zero after the flag, so a matching flag alone must not be enough to
// accept a file.
TEST(PlotFileRoundTrip, DamagedFilesAreRefusedWithAReason) {
  e2e::TempDir dir;
  dir.write("X.VEC", std::string(200, 'x'));
  EXPECT_THROW(fp::PlotFile(dir.file("X.VEC")), fp::PlotFileError);
  std::string short_header = "VEC^32";
  short_header.resize(60, '\0');
  dir.write("S.VEC", short_header);
  EXPECT_THROW(fp::PlotFile(dir.file("S.VEC")), fp::PlotFileError);
}
