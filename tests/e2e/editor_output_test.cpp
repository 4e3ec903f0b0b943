// The editor's output files read back by the programs that take them: a
// Stream file from STREAM through GDSDUMP and GDSIN back into cells, a CIF
// file from CIF back through CIFLOAD, and the plot vector file from PLOT
// through the plot file codec.  A round trip that keeps every figure is the
// test: the cells that come back are compared with the cells that went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "formats/plotdef.h"
#include "formats/plotfile.h"
#include "formats/stipfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/plotter_fixture.h"

namespace {

std::string cellmake(const e2e::TempDir& dir, const std::string& fixture) {
  dir.copy_in(e2e::data_path("editor/output/" + fixture), "design.cells");
  e2e::RunOptions m;
  m.args = {"design.cells"};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/cellmake", dir, m);
  return r.exit_code == 0 ? "" : r.out + r.err;
}

// Runs the editor on TOP with the given command lines typed.
e2e::RunResult editor(const e2e::TempDir& dir, const std::string& commands,
                      std::map<std::string, std::string> env = {}) {
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH"};
  o.input = commands;
  std::string home = dir.scratch() + "/home";
  std::filesystem::create_directories(home + "/AUXIL");
  o.env = std::move(env);
  o.env["TAVO_HOME"] = home;
  return e2e::run("tavo32", dir, o);
}

// The components of a cell as celldump lists them, without the lines that
// name the file or its writer; a text's box is the reader's own measure of
// the text and is left out too.
std::vector<std::string> components(const e2e::TempDir& dir, const std::string& cel) {
  e2e::RunOptions d;
  d.args = {cel};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/celldump", dir, d);
  std::vector<std::string> out;
  std::stringstream s(r.out);
  std::string line;
  while (std::getline(s, line)) {
    if (line.rfind("file ", 0) == 0 || line.rfind("header ", 0) == 0) continue;
    if (line.rfind("TEXT ", 0) == 0) {
      size_t b = line.find(" box=("), e = line.find(')', b);
      if (b != std::string::npos && e != std::string::npos) line.erase(b, e + 1 - b);
    }
    out.push_back(line);
  }
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(EditorStream, RoundTripThroughGdsinKeepsEveryFigure) {
  e2e::TempDir dir;
  ASSERT_EQ(cellmake(dir, "design.cells"), "");
  e2e::RunResult r = editor(dir, "STREAM ARCHIVE\nLEAVE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "! Units=(1.0000e-03,1.0000e-09)  Output => ")) << r.out;
  std::string sf = dir.read("TOP.SF");
  ASSERT_FALSE(sf.empty());
  EXPECT_EQ(sf.size() % 2048, 0u);

  e2e::TempDir back;
  back.copy_in(dir.file("TOP.SF"), "TOP.SF");
  e2e::RunOptions dump;
  dump.args = {"TOP.SF"};
  e2e::RunResult d = e2e::run("gdsdump", back, dump);
  ASSERT_EQ(d.exit_code, 0) << d.out;
  std::string listing = back.read("TOP.DMP");
  EXPECT_TRUE(has(listing, "LIBNAME]  TOP.DB")) << listing;
  EXPECT_TRUE(has(listing, "FONTS]")) << listing;
  EXPECT_TRUE(has(listing, "COLROW]  3  2")) << listing;
  back.write("TOP.DMP", "");

  e2e::RunOptions in;
  in.args = {"TOP.SF", "-D"};
  for (int pass = 1; pass <= 2; ++pass) {
    e2e::RunResult g = e2e::run("gdsin", back, in);
    ASSERT_EQ(g.exit_code, 0) << "pass " << pass << ": " << g.out;
  }
  for (const char* cel : {"TOP.CEL", "B.CEL", "C.CEL"}) {
    std::vector<std::string> sent = components(dir, cel);
    EXPECT_GE(sent.size(), 2u) << cel;
    EXPECT_EQ(components(back, cel), sent) << cel;
  }
}

TEST(EditorCif, RoundTripThroughCifload) {
  e2e::TempDir dir;
  ASSERT_EQ(cellmake(dir, "design.cells"), "");
  e2e::RunResult r = editor(dir,
                            "LAYERS 1 CIF=CMF\nLAYERS 2 CIF=CPG\nLAYERS 3 CIF=CAA\nLAYERS 4 NAME=WELL CIF=CWN\n"
                            "LAYERS 5 CIF=CTX\nCIF SCALE=100 TEXT=94\nLEAVE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string cif = dir.read("TOP.CIF");
  ASSERT_FALSE(cif.empty()) << r.out;
  EXPECT_TRUE(has(cif, "(! CIF translation of TOP);\n(! TAVO-32 version 4.88);\n(! translated ")) << cif;
  EXPECT_TRUE(has(cif, "(LAYER  4  CIF=\"CWN\" ! WELL);\n")) << cif;
  EXPECT_TRUE(has(cif, "(#2 C);\n(#3 B);\n(#4 TOP);\n\nDS#4 1/10; 9 TOP;\n")) << cif;
  // Boxes are polygons; the flush wire is pulled in by half its width; texts
  // in mode 94 stand at the centre of their box.
  EXPECT_TRUE(has(cif, "LCMF;\nP 0 0 100 0 100 100 0 100;\n")) << cif;
  EXPECT_FALSE(has(cif, "\nB")) << cif;
  EXPECT_TRUE(has(cif, "W20 0 10 0 490;\n")) << cif;
  EXPECT_TRUE(has(cif, "94 HELLO 250 50 CTX;\n")) << cif;
  // A 3 x 2 array: a row symbol and a column symbol; a 2 x 1 array only a row.
  EXPECT_TRUE(has(cif, "C10 T10000 0;\n")) << cif;
  EXPECT_TRUE(has(cif, "DS#9 1/10;\nC3;\nC3 T200 0;\nC3 T400 0;\nDF;\nDS#10 1/10;\nC9;\nC9 T0 200;\nDF;\n")) << cif;
  EXPECT_TRUE(has(cif, "C11 R0 -1 T-5000 0;\n")) << cif;
  EXPECT_TRUE(has(cif, "DS#11 1/10;\nC2;\nC2 T400 0;\nDF;\nC4;  E\n")) << cif;
  // The long staircase continues on indented lines of at most 78 characters.
  std::stringstream lines(cif);
  std::string line;
  int continued = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 78u) << line;
    if (line.rfind("   ", 0) == 0) ++continued;
  }
  EXPECT_GE(continued, 1) << cif;

  e2e::TempDir back;
  back.copy_in(dir.file("TOP.CIF"), "TOP.CIF");
  back.write("layers.lay", "L: CMF 1\nL: CPG 2\nL: CAA 3\nL: CWN 4\nL: CTX 5\n");
  e2e::RunOptions in;
  in.args = {"TOP.CIF"};
  in.input = "\nlayers\n";
  e2e::RunResult p1 = e2e::run("cifload", back, in);
  ASSERT_EQ(p1.exit_code, 0) << p1.out;
  in.input = "\n\n\n";
  e2e::RunResult p2 = e2e::run("cifload", back, in);
  ASSERT_EQ(p2.exit_code, 0) << p2.out;
  EXPECT_TRUE(has(p2.out, "Conversion complete")) << p2.out;

  // C comes back as it went out.
  std::vector<std::string> c_sent = components(dir, "C.CEL");
  EXPECT_EQ(c_sent.size(), 2u);
  EXPECT_EQ(components(back, "C.CEL"), c_sent);
  // B: the box and the extended wire unchanged; the flush wire comes back
  // as an extended wire over the same area; the line has no CIF layer.
  std::vector<std::string> b = components(back, "B.CEL");
  std::vector<std::string> b_sent = components(dir, "B.CEL");
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(b[0], b_sent[0]);
  EXPECT_EQ(b[1], b_sent[1]);
  EXPECT_TRUE(has(b[2], "WIRE layer=3 box=(-10,-500,10,0)")) << b[2];
  EXPECT_TRUE(has(b[2], "end=0")) << b[2];
  // TOP: plain, turned and mirrored placements and the geometry unchanged;
  // the arrays come back as calls of their array symbols.
  std::vector<std::string> top = components(back, "TOP.CEL");
  std::vector<std::string> top_sent = components(dir, "TOP.CEL");
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(top.at(k + 4), top_sent.at(k + 2)) << k;
  for (const std::string& l : top_sent) {
    if (l.rfind("BOX", 0) == 0 || l.rfind("POLYGON", 0) == 0) {
      EXPECT_NE(std::find(top.begin(), top.end(), l), top.end()) << l;
    }
  }
}

using e2e::plotter;

TEST(EditorPlot, VectorFileReadsBackAndRenders) {
  namespace pl = formats::plotfile;
  namespace sf = formats::stipfile;
  e2e::TempDir dir;
  ASSERT_EQ(cellmake(dir, "design.cells"), "");
  std::string home = dir.scratch() + "/home";
  plotter(home, "LASER", 4, 300);
  plotter(home, "BITMAP", 12, 100);
  // A stipple file with pattern 5 (a diagonal) only.
  sf::StippleFile st;
  st.compiled[5] = true;
  for (int r = 0; r < 24; ++r) st.tiles[5].set(r, r);
  std::vector<uint8_t> sti = sf::encode_stipple_file(st);
  platform::write_file_atomic(home + "/AUXIL/DIAG.STI", std::string(sti.begin(), sti.end()));

  e2e::RunResult r = editor(dir,
                            "LAYERS 1 PEN 1\nLAYERS 2 PEN 5\nLAYERS 3 PEN 7\nLAYERS 4 PEN 5\nLAYERS 5 PEN 1\n"
                            "PLOT PLOTTER=LASER PATTERN=DIAG FILE=WITH ALL=300\n"
                            "PLOT PLOTTER=LASER FILE=WITHOUT ALL=300\n"
                            "PLOT PLOTTER=BITMAP FILE=BITMAP ALL\n\n"
                            "LEAVE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "! Output written to file ")) << r.out;

  pl::PlotFile with(dir.file("WITH.VEC"));
  EXPECT_EQ(with.header().file_flag, "VEC^32");
  EXPECT_EQ(with.config().plotter_type, 4);
  EXPECT_EQ(with.config().x_dpi, 300);
  EXPECT_EQ(with.config().page_width, 8000);
  EXPECT_EQ(with.config().paper_name, "A");
  EXPECT_DOUBLE_EQ(with.params().fscale, 0.3);
  EXPECT_EQ(with.params().whole, 15);
  EXPECT_EQ(with.params().div, 1000);
  EXPECT_EQ(with.params().plotter_name, "LASER");
  // Layer 0 and every layer that holds something; a pen the stipple file
  // does not define becomes 0.
  std::map<int, int> pens;
  for (const pl::LayerEntry& l : with.layers()) pens[l.layer] = l.pattern;
  EXPECT_EQ(pens.count(0), 1u);
  EXPECT_EQ(pens[1], 1);
  EXPECT_EQ(pens[2], 5);
  EXPECT_EQ(pens[3], 0);
  EXPECT_EQ(pens[4], 5);
  EXPECT_EQ(pens[6], -1);  // no pen
  std::vector<int> numbers;
  for (const pl::PatternEntry& p : with.patterns()) numbers.push_back(p.number);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 5}));
  for (const pl::PatternEntry& p : with.patterns()) {
    if (p.number == 1) {
      EXPECT_EQ(p.rows[7], 0xffffffu);
    }
    if (p.number == 5) {
      EXPECT_TRUE(p.pixel(3, 3));
      EXPECT_FALSE(p.pixel(3, 4));
    }
  }
  // The top cell: its arrays as one record each, not their elements.
  int arrays = 0, places = 0;
  for (const pl::PlotItem& it : with.items(0)) {
    if (it.kind == formats::packfile::kArray) ++arrays;
    if (it.kind == formats::packfile::kCell) ++places;
  }
  EXPECT_EQ(arrays, 2);
  EXPECT_EQ(places, 3);
  bool hello = false, line = false;
  for (size_t c = 0; c < with.cells().size(); ++c)
    for (const pl::PlotItem& it : with.items(int(c))) {
      hello = hello || (it.kind == formats::packfile::kText && it.text.text == "HELLO" && it.text.size == 100);
      line = line || it.kind == formats::packfile::kLine;
    }
  EXPECT_TRUE(hello);
  EXPECT_TRUE(line);

  // Without a stipple file that defines patterns above 1, every pen is 0.
  pl::PlotFile without(dir.file("WITHOUT.VEC"));
  for (const pl::LayerEntry& l : without.layers()) {
    if (l.layer != 0 && l.layer != 6) {
      EXPECT_EQ(l.pattern, 0) << int(l.layer);
    }
  }
  ASSERT_EQ(without.patterns().size(), 1u);
  EXPECT_EQ(without.patterns()[0].number, 0);

  // The renderer takes the bitmap plot.
  e2e::RunOptions ro;
  ro.args = {"BITMAP.VEC"};
  ro.env["TAVO_HOME"] = home;
  e2e::RunResult rr = e2e::run("rastout", dir, ro);
  EXPECT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  EXPECT_TRUE(dir.exists("BITMAP.BMP")) << rr.out;
}

TEST(EditorStream, LowerCaseNamesAndScaledCoordinates) {
  e2e::TempDir dir;
  dir.write("design.cells", "cell A#1\nbox 1 0 -100 100 0\ncell TOP\nplace A#1 0 0 0\nbox 2 0 -3 3 0\n");
  e2e::RunOptions m;
  m.args = {"design.cells"};
  ASSERT_EQ(e2e::run_path(e2e::test_bin_dir() + "/cellmake", dir, m).exit_code, 0);
  // SCALE 2.5 microns a user unit in the 1 nm data base unit of a sample
  // file (the first STREAM writes one): 2.5 Stream units a database unit,
  // not a whole number, so each coordinate is rounded half away from zero,
  // and the user is told how many were.
  e2e::RunResult r = editor(dir, "STREAM ARCHIVE\nSTREAM ARCHIVE CASE=LOWER SCALE=2.5 SAMPLE=TOP\nLEAVE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "! 2 coordinates rounded to the Stream data base unit")) << r.out;
  std::string sf = dir.read("TOP.SF");
  EXPECT_EQ(sf.size() % 2048, 0u);
  e2e::RunOptions dump;
  dump.args = {"TOP.SF"};
  ASSERT_EQ(e2e::run("gdsdump", dir, dump).exit_code, 0);
  std::string listing = dir.read("TOP.DMP");
  EXPECT_TRUE(has(listing, "LIBNAME]  top.db")) << listing;
  EXPECT_TRUE(has(listing, "STRNAME]  top\\0")) << listing;
  EXPECT_TRUE(has(listing, "STRNAME]  a?1\\0")) << listing;
  EXPECT_TRUE(has(listing, "SNAME]  a?1\\0")) << listing;
  EXPECT_TRUE(has(listing, "XY]  (0, 0) (250, 0) (250, 250) (0, 250) (0, 0)")) << listing;
  EXPECT_TRUE(has(listing, "XY]  (0, 0) (8, 0) (8, 8) (0, 8) (0, 0)")) << listing;
}

namespace {

// DRC NOW with the real checker: the layers of the rule file's two
// arguments reach it as one list, its result file draws the errors and sets
// the exit macros, and EXIT then ends the session (the shipped
// _EXIT_TAVO.CMD): the error figures are not saved into the cell, what the
// user drew after the check is.
TEST(EditorDrc, NowWithArgumentLayersThenExit) {
  e2e::TempDir dir;
  dir.write("ARGS2.rul",
            "INPUT LAYERS {\n  8 METAL1\n  %1 EXTRA\n  %2 MORE\n}\n"
            "OUTPUT ERROR LAYER 61 EXTRA_ERRORS\nOUTPUT ERROR LAYER 62 MORE_ERRORS\nALLSAFE\n"
            "EXTRA_ERRORS = MIN_WIDTH(EXTRA, 0.5)\nMORE_ERRORS = MIN_WIDTH(MORE, 0.5)\n");
  e2e::RunOptions c;
  c.args = {"ARGS2"};
  c.env["TAVO_HOME"] = e2e::bin_dir();
  ASSERT_EQ(e2e::run("gcrules", dir, c).exit_code, 0);
  dir.write("S.CMD",
            "USE LAYER 12\nADD BOX AT 0 0 10 0.3\nUSE LAYER 13\nADD BOX AT 0 5 10 5.3\n"
            "DRC RULES=ARGS2 LAYERS 12 13 NOW\n"
            "IF (%DRC.FAILED != 0) {\n  $ the check failed\n}\n"
            "USE LAYER 1\nADD BOX AT 20 20 21 21\n"
            "EXIT\n");
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH=ON", "EXIT=S.CMD", "TMP=."};
  o.env["TAVO_HOME"] = e2e::bin_dir();
  e2e::RunResult r = e2e::run("tavo32", dir, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "the check failed")) << r.out;
  const std::string cmd = dir.read("DRC$OUT.CMD");
  EXPECT_TRUE(has(cmd, "LAYER=61 TAG=") && has(cmd, "LAYER=62 TAG=")) << "both arguments were checked\n" << cmd;
  std::string cel;
  for (const std::string& line : components(dir, "TOP.CEL")) cel += line + "\n";
  EXPECT_TRUE(has(cel, "layer=12 ") && has(cel, "layer=13 ") && has(cel, "layer=1 ")) << cel;
  EXPECT_FALSE(has(cel, "layer=61 ") || has(cel, "layer=62 ")) << cel;
}

}  // namespace
