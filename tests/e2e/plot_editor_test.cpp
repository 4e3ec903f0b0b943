// A plot as a user makes one: the editor draws a few layers in their
// colours and writes the plot vector file with PLOT, RASTOUT renders it as a
// colour bitmap and as a monochrome bitmap, and every dot of the pictures is
// compared with the picture the design must give -- each layer in its own
// colour, the higher priority level on top where two overlap, white paper
// elsewhere.  Dots on the edge of a figure are left out: the outline and the
// rounding of the edge to the dot grid decide them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "formats/plotdef.h"
#include "formats/plotfile.h"
#include "formats/stipfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/plotter_fixture.h"

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

using e2e::plotter;

// A 4- or 1-bit bitmap read back: each dot's colour through the file's own
// palette; row 0 is the top of the picture.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<Rgb> dots;
  Rgb at(int x, int y) const { return dots[size_t(y) * size_t(width) + size_t(x)]; }
};

Bitmap read_bmp(const std::string& bytes) {
  Bitmap b;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 54 || p[0] != 'B' || p[1] != 'M') return b;
  uint32_t offset = formats::load_u32le(p + 10);
  int w = int32_t(formats::load_u32le(p + 18)), h = int32_t(formats::load_u32le(p + 22));
  int bits = formats::load_u16le(p + 28);
  size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
  if (offset + stride * size_t(h) > bytes.size()) return b;
  b.width = w, b.height = h;
  b.dots.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p + offset + stride * size_t(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      int index = bits == 4 ? (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4) : (row[x / 8] >> (7 - x % 8)) & 1;
      const uint8_t* q = p + 54 + 4 * index;
      b.dots[size_t(y) * size_t(w) + size_t(x)] = {q[2], q[1], q[0]};
    }
  }
  return b;
}

struct Figure {
  int x1, y1, x2, y2;  // user units
  Rgb colour;
};

// What the design shows at a point, in drawing order from the top; -1 when
// the point lies within margin of an edge.
int figure_at(const std::vector<Figure>& figs, double x, double y, double margin) {
  for (size_t i = 0; i < figs.size(); ++i) {
    const Figure& f = figs[i];
    bool near_x = std::abs(x - f.x1) < margin || std::abs(x - f.x2) < margin;
    bool near_y = std::abs(y - f.y1) < margin || std::abs(y - f.y2) < margin;
    bool in_x = x > f.x1 - margin && x < f.x2 + margin, in_y = y > f.y1 - margin && y < f.y2 + margin;
    if ((near_x && in_y) || (near_y && in_x)) return -1;
  }
  for (size_t i = 0; i < figs.size(); ++i)
    if (x > figs[i].x1 && x < figs[i].x2 && y > figs[i].y1 && y < figs[i].y2) return int(i);
  return int(figs.size());
}

TEST(PlotFromEditor, ColourAndMonochromeBitmapsShowEveryLayerInItsColour) {
  namespace pl = formats::plotfile;
  namespace sf = formats::stipfile;
  e2e::TempDir dir;
  std::string home = dir.scratch() + "/home";
  const int kDpi = 100;
  plotter(home, "COLBMP", 11, kDpi);
  plotter(home, "MONOBMP", 12, kDpi);
  // A stipple file that defines a pattern above 1, so that pen 1 (solid) is kept.
  sf::StippleFile st;
  st.compiled[5] = true;
  for (int r = 0; r < 24; ++r) st.tiles[5].set(r, r);
  std::vector<uint8_t> sti = sf::encode_stipple_file(st);
  platform::write_file_atomic(home + "/AUXIL/FILLS.STI", std::string(sti.begin(), sti.end()));

  e2e::RunOptions o;
  o.args = {"TOP", "BATCH"};
  o.env["TAVO_HOME"] = home;
  o.input =
      "LAYERS 1 COLOR=YELLOW PEN 1\nLAYERS 2 COLOR=RED PEN 1\nLAYERS 3 COLOR=GREEN PEN 1\n"
      "LAYERS 4 COLOR=BLUE PEN 1\nLAYERS 5 COLOR=MAGENTA PEN 1\n"
      "COLOR RED LEVEL 10\n"
      "ADD BOX LAYER 1 AT 0 0 40 40\nADD BOX LAYER 2 AT 20 20 60 60\n"
      "ADD BOX LAYER 3 AT 70 0 100 30\nADD BOX LAYER 4 AT 0 70 30 100\nADD BOX LAYER 5 AT 70 70 100 100\n"
      "PLOT PLOTTER=COLBMP PATTERN=FILLS FILE=COL ALL=40\n"
      "PLOT PLOTTER=MONOBMP PATTERN=FILLS FILE=MONO ALL=40\n"
      "LEAVE\n";
  e2e::RunResult r = e2e::run("tavo32", dir, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The red box lies over the yellow one: its level is higher.
  const Rgb kYellow{255, 255, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kMagenta{255, 0, 255};
  std::vector<Figure> figs = {{20, 20, 60, 60, kRed},
                              {0, 0, 40, 40, kYellow},
                              {70, 0, 100, 30, kGreen},
                              {0, 70, 30, 100, kBlue},
                              {70, 70, 100, 100, kMagenta}};

  struct Case {
    const char* stem;
    bool colour;
  };
  for (Case c : {Case{"COL", true}, Case{"MONO", false}}) {
    SCOPED_TRACE(c.stem);
    pl::PlotFile vec(dir.file(std::string(c.stem) + ".VEC"));
    e2e::RunOptions ro;
    ro.args = {std::string(c.stem) + ".VEC"};
    ro.env["TAVO_HOME"] = home;
    e2e::RunResult rr = e2e::run("rastout", dir, ro);
    ASSERT_EQ(rr.exit_code, 0) << rr.out << rr.err;
    Bitmap bmp = read_bmp(dir.read(std::string(c.stem) + ".BMP"));
    ASSERT_GT(bmp.width, 0);

    // Dots per user unit, and the user point at the top left corner of the
    // picture: the plot window.
    double div = vec.params().div;
    double per_unit = kDpi * vec.params().fscale * 0.001 * div;
    const int32_t* box = vec.header().limit_box;
    double left = box[0] / div, top = box[3] / div;
    double margin = 2.0 / per_unit;
    int checked = 0, wrong = 0;
    std::string first_wrong;
    for (int y = 0; y < bmp.height; ++y)
      for (int x = 0; x < bmp.width; ++x) {
        double ux = left + (x + 0.5) / per_unit, uy = top - (y + 0.5) / per_unit;
        int f = figure_at(figs, ux, uy, margin);
        if (f < 0) continue;
        Rgb want = f == int(figs.size()) ? kWhite : c.colour ? figs[size_t(f)].colour : kBlack;
        ++checked;
        if (!(bmp.at(x, y) == want)) {
          if (wrong++ == 0)
            first_wrong = "dot (" + std::to_string(x) + "," + std::to_string(y) + ") at (" +
                          std::to_string(ux) + "," + std::to_string(uy) + ")";
        }
      }
    EXPECT_GT(checked, bmp.width * bmp.height / 2);
    EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
  }
}

TEST(PlotFromEditor, FourDotsCellsComeFromTheColourInkdrops) {
  // DOTS=4: each image pixel prints as the 2 x 2 cell of its colour's
  // FOUR_DOTS inkdrops, read from the pens the editor wrote.
  e2e::TempDir dir;
  std::string home = dir.scratch() + "/home";
  plotter(home, "COLBMP", 11, 100);
  namespace sf = formats::stipfile;
  sf::StippleFile st;
  st.compiled[5] = true;
  st.tiles[5].set(0, 0);
  std::vector<uint8_t> sti = sf::encode_stipple_file(st);
  platform::write_file_atomic(home + "/AUXIL/FILLS.STI", std::string(sti.begin(), sti.end()));
  e2e::RunOptions o;
  o.args = {"TOP", "BATCH"};
  o.env["TAVO_HOME"] = home;
  o.input =
      "LAYERS 1 COLOR=YELLOW PEN 1\n"
      "COLOR YELLOW FOUR_DOTS RED GREEN BLUE MAGENTA\n"
      "ADD BOX LAYER 1 AT 0 0 40 40\n"
      "PLOT PLOTTER=COLBMP PATTERN=FILLS FILE=FOUR DOTS=4 ALL=40\n"
      "LEAVE\n";
  e2e::RunResult r = e2e::run("tavo32", dir, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  e2e::RunOptions ro;
  ro.args = {"FOUR.VEC"};
  ro.env["TAVO_HOME"] = home;
  e2e::RunResult rr = e2e::run("rastout", dir, ro);
  ASSERT_EQ(rr.exit_code, 0) << rr.out << rr.err;
  Bitmap bmp = read_bmp(dir.read("FOUR.BMP"));
  ASSERT_GT(bmp.width, 40);
  // The middle of the box: two rows of the cell, red beside green and blue
  // beside magenta, repeating every two device pixels.
  const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kMagenta{255, 0, 255};
  int x = bmp.width / 2 / 2 * 2, y = bmp.height / 2 / 2 * 2;
  Rgb a = bmp.at(x, y), b = bmp.at(x + 1, y), c = bmp.at(x, y + 1), d = bmp.at(x + 1, y + 1);
  bool upright = a == kRed && b == kGreen && c == kBlue && d == kMagenta;
  bool flipped = a == kBlue && b == kMagenta && c == kRed && d == kGreen;
  EXPECT_TRUE(upright || flipped) << a.r << "," << a.g << "," << a.b << " " << b.r << "," << b.g << "," << b.b;
  for (int dy = 0; dy < 6; ++dy)
    for (int dx = 0; dx < 6; ++dx) EXPECT_TRUE(bmp.at(x + dx, y + dy) == bmp.at(x + dx % 2, y + dy % 2)) << dx << "," << dy;
}

TEST(PlotFromEditor, APlotFileGoesIntoTheDirectoryAsTyped) {
  // The scanner gives names in capitals; the directory is found as it is on
  // disk, as SHOW and TEMPLATE find it.
  e2e::TempDir dir;
  std::string home = dir.scratch() + "/home";
  plotter(home, "COLBMP", 11, 100);
  std::filesystem::create_directories(dir.file("plots"));
  e2e::RunOptions o;
  o.args = {"TOP"};
  o.env["TAVO_HOME"] = home;
  o.input =
      "LAYERS 1 PEN 1\nADD BOX LAYER 1 AT 0 0 40 40\n"
      "PLOT PLOTTER=COLBMP FILE=plots/first ALL=10\n"
      "SHOW ALL FILE=\"plots/first\"\n"
      "QUIT YES\n";
  e2e::RunResult r = e2e::run("tavo32", dir, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.exists("plots/FIRST.VEC")) << r.out;
  EXPECT_TRUE(dir.exists("plots/FIRST.SHO")) << r.out;
}

}  // namespace
