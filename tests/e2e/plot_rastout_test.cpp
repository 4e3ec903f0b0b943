// RASTOUT end to end: plot vector files made by the test writer (plottext)
// rendered to bitmaps, checked pixel by pixel, and to every printer family,
// whose streams are read back and must show the same picture; golden bytes of
// each family; the hierarchy with every transformation; the device, the
// prompts, the device memory file; and every error with its message and exit
// code.  Most runs call the renderer's entry in this process, which also shows
// that one run leaves nothing behind for the next; devices, pipes, runs spawned
// by the editor (/i) and a smoke test of both programs run the real binaries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/files.h"
#include "plot/rastout/rastout.h"
#include "plot/rastout/testtool/decode.h"
#include "plot/rastout/testtool/plottext.h"
#include "tests/e2e/harness.h"

using plotdecode::Picture;

namespace {

// One database unit is one dot: 100 dots per inch at 10 mils a unit.
const char kBase[] =
    "header ticks=100\n"
    "params scale=10 texts=8 labels=0\n"
    "layer 1 colour=3 pattern=1\n"
    "layer 2 colour=4 pattern=2\n"
    "layer 3 colour=6 pattern=1\n"
    "pattern 0 clear\n"
    "pattern 1 solid\n"
    "pattern 2 checker\n";

std::string config(int type, const std::string& more = "") {
  return "config type=" + std::to_string(type) + " dpi=100 page=2000,2000 " + more + "\n";
}

// Writes NAME.VEC in dir from a description.
void make_plot(const e2e::TempDir& dir, const std::string& name, const std::string& description) {
  try {
    plottext::write_plot(description, dir.file(name + ".VEC"));
  } catch (const std::exception& e) {
    FAIL() << name << ": " << e.what();
  }
}

// Writes NAME.VEC in dir with the real test tool plotmake.
void make_plot_with_tool(const e2e::TempDir& dir, const std::string& name, const std::string& description) {
  dir.write(name + ".txt", description);
  e2e::RunOptions o;
  o.args = {name + ".txt", name + ".VEC"};
  e2e::RunResult r = e2e::run_path(e2e::test_bin_dir() + "/plotmake", dir, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Runs RASTOUT's entry in this process.  The variables that steer a run are
// cleared unless the case sets them, as in the clean environment of a real
// run, and a run must close every descriptor it opened.
e2e::RunResult render(const e2e::TempDir& dir, std::vector<std::string> args, e2e::RunOptions o = {}) {
  o.args = std::move(args);
  o.unset_env = {"QZ_DEBUG", "NO_PLOT", "TAVO_HOME", "TAVO_USER"};
  int before = e2e::open_descriptors();
  e2e::RunResult r = e2e::run_in_process(rastout_main, "rastout", dir, o);
  EXPECT_EQ(e2e::open_descriptors(), before) << "descriptors left open by rastout "
                                             << (o.args.empty() ? "" : o.args.front());
  return r;
}

// Runs the real program, for what only a process shows: devices, pipes, the
// editor's /i runs and the exit code of the binary.
e2e::RunResult rastout_process(const e2e::TempDir& dir, std::vector<std::string> args, e2e::RunOptions o = {}) {
  o.args = std::move(args);
  return e2e::run("rastout", dir, o);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Plot palette index from the device codes of each family.
int from_bmp(int v) { return v == 7 ? 0 : v == 0 ? 1 : v + 1; }
int from_pcl(int v) {
  const int k[8] = {0, 4, 3, 2, 6, 7, 5, 1};
  return k[v & 7];
}
int from_escp2(int v) {
  switch (v) {
    case 8: return 0;
    case 0: return 1;
    case 4: return 2;
    case 6: return 3;
    case 5: return 4;
    case 2: return 5;
    case 3: return 6;
    case 1: return 7;
    default: return -1;
  }
}

Picture rows_picture(const std::vector<std::vector<int>>& rows, int w, int h, int (*map)(int)) {
  Picture p;
  p.resize(w, h);
  for (int y = 0; y < h && y < int(rows.size()); ++y)
    for (int x = 0; x < w && x < int(rows[size_t(y)].size()); ++x) p.set(x, y, map(rows[size_t(y)][size_t(x)]));
  return p;
}

// A plot of 64 x 40 dots: a solid box, a checkered rectangle, a diagonal
// polygon, a line, a wire outline and a text, on three colours.
std::string family_plot(int type) {
  return std::string(kBase) + config(type) +
         "header limit=0,0,64,40\n"
         "cell TOP\n"
         "  box 1 2 2 20 12\n"
         "  poly 2 24 4 40 4 40 20 24 20\n"
         "  poly 3 44 2 62 2 53 20\n"
         "  line 1 2 38 62 26\n"
         "  outline 3 3 2 16 20 16 20 22 2 22\n"
         "  text 2 0 6 4 26 40 36 AB3\n"
         "end\n";
}

}  // namespace

// The real programs once: plotmake writes the same file as the in-process
// writer, and RASTOUT's entry run after runs that stop half-way, trace, prompt
// and render other families gives the same output, and says the same, as the
// real program.
TEST(RastoutSmoke, RealProgramsAgreeWithInProcessRuns) {
  e2e::TempDir dir;
  make_plot_with_tool(dir, "REAL", family_plot(5));
  make_plot(dir, "SAME", family_plot(5));
  ASSERT_EQ(dir.read("REAL.VEC"), dir.read("SAME.VEC"));
  e2e::RunResult real = rastout_process(dir, {"REAL", "-m:16"});
  ASSERT_EQ(real.exit_code, 0) << real.out << real.err;

  make_plot(dir, "BAD", family_plot(5) + "patch top=5\n");
  EXPECT_EQ(render(dir, {"BAD", "-m:16"}).exit_code, 10);
  make_plot(dir, "BIG", std::string(kBase) + "config type=10 dpi=360 page=8000,11000\nparams scale=10 depth=0 "
                                             "labels=1 array=2 texts=4 halos=1 dots=2\n"
                                             "header limit=0,0,64,40\ncell TOP\n  array E 0 2 2 0 0 30 20\nend\n"
                                             "cell E\n  box 2 0 0 20 10\nend\n");
  e2e::RunOptions traced;
  traced.env["QZ_DEBUG"] = "20000";
  EXPECT_EQ(render(dir, {"BIG", "-m:2"}, traced).exit_code, 0);
  e2e::RunOptions typed;
  typed.input = "nosuch\nBIG\n";
  EXPECT_EQ(render(dir, {"-r", "-d"}, typed).exit_code, 10);
  for (int type : {1, 2, 4, 7, 11, 12}) {
    std::string name = "T" + std::to_string(type);
    make_plot(dir, name, family_plot(type));
    EXPECT_EQ(render(dir, {name, "-m:2"}).exit_code, 0) << type;
  }
  std::string real_bytes = dir.read("REAL.DOT");
  ASSERT_TRUE(platform::remove_file(dir.file("REAL.DOT")));
  e2e::RunResult again = render(dir, {"REAL", "-m:16"});
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(dir.read("REAL.DOT"), real_bytes);
  // The free memory and the time taken differ from run to run.
  auto steady = [](std::string out) {
    for (auto [from, to] : {std::pair{"System reports: ", " Mbytes"}, std::pair{"Elapsed time: ", " Seconds"}}) {
      size_t at = out.find(from), end = out.find(to, at);
      if (at != std::string::npos && end != std::string::npos) out.erase(at, end - at);
    }
    return out;
  };
  EXPECT_EQ(steady(again.out), steady(real.out));
  EXPECT_EQ(again.err, real.err);
}

TEST(RastoutBitmap, SmallColourPlotPixelByPixel) {
  e2e::TempDir dir;
  make_plot(dir, "PIC",
            std::string(kBase) + config(11) +
                "header limit=0,0,24,12\n"
                "cell TOP\n"
                "  box 1 2 2 9 6\n"
                "  poly 2 12 2 20 2 20 10 12 10\n"
                "end\n");
  e2e::RunResult r = render(dir, {"pic", "-m:16"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Output written to: PIC.BMP\n"));
  EXPECT_FALSE(has(r.out, "cat "));
  plotdecode::Bitmap b = plotdecode::read_bitmap(dir.read("PIC.BMP"));
  ASSERT_EQ(b.width, 24);
  ASSERT_EQ(b.height, 12);
  EXPECT_EQ(b.bits, 4);
  EXPECT_EQ(b.data_offset, 118u);
  EXPECT_EQ(b.file_size, 118u + 12 * 12);
  EXPECT_EQ(b.palette[0], 0xFFFFFFu);  // white
  EXPECT_EQ(b.palette[3], 0xFF0000u);  // red
  // Row r shows the file's y = 12 - r: the picture's top is the design's top.
  std::string expect;
  for (int row = 0; row < 12; ++row) {
    int y = 12 - row;
    for (int x = 0; x < 24; ++x) {
      char c = '.';
      if (x >= 2 && x <= 9 && y >= 2 && y <= 6) c = 'G';
      bool border = x == 12 || x == 20 || y == 2 || y == 10;
      if (x >= 12 && x <= 20 && y >= 2 && y <= 10 && (border || (x + row) % 2 == 0)) c = 'R';
      expect += c;
    }
    expect += '\n';
  }
  EXPECT_EQ(b.indices.text(".YGR"), expect);
}

TEST(RastoutBitmap, WidthsPaddingAndResolutionOfBothBitmaps) {
  // A page of 1,003 by 400 dots on a plot larger than the page.
  e2e::TempDir dir;
  std::string body = std::string(kBase) + "header limit=0,0,1200,500\ncell TOP\n  box 1 0 0 1200 500\nend\n";
  make_plot(dir, "C", body + "config type=11 dpi=300 units=0 page=1003,400\nparams scale=3.3333334\n");
  make_plot(dir, "M", body + "config type=12 dpi=300 units=0 page=1003,400\nparams scale=3.3333334\n");
  for (const char* name : {"C", "M"}) {
    e2e::RunResult r = render(dir, {name});
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  plotdecode::Bitmap c = plotdecode::read_bitmap(dir.read("C.BMP"));
  EXPECT_EQ(c.width, 1000);
  EXPECT_EQ(c.x_ppm, 11811);
  EXPECT_EQ(c.y_ppm, 11811);
  EXPECT_EQ(c.file_size, uint32_t(118 + 500 * c.height));
  plotdecode::Bitmap m = plotdecode::read_bitmap(dir.read("M.BMP"));
  EXPECT_EQ(m.width, 1008);
  EXPECT_EQ(m.bits, 1);
  EXPECT_EQ(m.data_offset, 62u);
  EXPECT_EQ(m.file_size, uint32_t(62 + 128 * m.height));
  EXPECT_EQ(m.palette[0], 0xFFFFFFu);
  EXPECT_EQ(m.palette[1], 0u);
  // The filled box covers the page (its 400 rows): every pixel black but
  // the last five of each row, which lie beyond the plot.
  for (int y = 0; y < 400; y += 37) {
    EXPECT_EQ(m.indices.at(1002, y), 1) << y;
    for (int x = 1003; x < 1008; ++x) EXPECT_EQ(m.indices.at(x, y), 0) << x << "," << y;
  }
  std::string data = dir.read("M.BMP");
  size_t top = 62 + size_t(m.height - 1) * 128;  // the top row is the file's last
  EXPECT_EQ(uint8_t(data[top + 125]), 0xE0);
  EXPECT_EQ(data[top + 126], 0);  // the two padding bytes
  EXPECT_EQ(data[top + 127], 0);
}

// A plot larger than its page is cut into as many pages as it takes, each
// drawn whole: the bitmap holds them one below the other, column by column
// with their quarter-inch overlaps, every page showing exactly its part of
// the picture that one large page shows.
TEST(RastoutBitmap, APlotLargerThanThePageIsCutIntoWholePages) {
  e2e::TempDir dir;
  const std::string body = std::string(kBase) +
                           "header limit=0,0,96,40\n"
                           "cell TOP\n"
                           "  box 1 2 2 30 38\n"
                           "  poly 2 40 5 90 5 90 35 40 35\n"
                           "  box 3 60 20 95 39\n"
                           "end\n";
  make_plot(dir, "WHOLE", body + "config type=11 dpi=100 units=0 page=2000,2000\n");
  make_plot(dir, "PAGES", body + "config type=11 dpi=100 units=0 page=64,32\n");
  for (const char* name : {"WHOLE", "PAGES"}) {
    e2e::RunResult r = render(dir, {name, "-m:16"});
    ASSERT_EQ(r.exit_code, 0) << name << r.out;
  }
  plotdecode::Bitmap whole = plotdecode::read_bitmap(dir.read("WHOLE.BMP"));
  plotdecode::Bitmap pages = plotdecode::read_bitmap(dir.read("PAGES.BMP"));
  ASSERT_EQ(whole.width, 96);
  ASSERT_EQ(whole.height, 40);
  // 64 dots a page across with 25 of overlap: columns 0-63 and 39-95; 32
  // rows a page down: rows 0-31, 7-38 and 14-39.
  struct Page {
    int x0, x1, y0, y1;
  };
  const Page order[] = {{0, 63, 0, 31},  {0, 63, 7, 38},  {0, 63, 14, 39},
                        {39, 95, 0, 31}, {39, 95, 7, 38}, {39, 95, 14, 39}};
  ASSERT_EQ(pages.width, 64);
  ASSERT_EQ(pages.height, 2 * (32 + 32 + 26));
  int row = 0, wrong = 0;
  std::string first;
  for (const Page& p : order) {
    for (int y = p.y0; y <= p.y1; ++y, ++row)
      for (int x = 0; x < pages.width; ++x) {
        int want = p.x0 + x <= p.x1 ? whole.indices.at(p.x0 + x, y) : 0;
        if (pages.indices.at(x, row) != want && wrong++ == 0)
          first = "file row " + std::to_string(row) + " column " + std::to_string(x);
      }
  }
  EXPECT_EQ(wrong, 0) << "first at " << first;
  // The three layers' colours and the paper are all in the picture.
  std::set<int> colours;
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width; ++x) colours.insert(whole.indices.at(x, y));
  EXPECT_EQ(colours.size(), 4u);
}

TEST(RastoutFamilies, EveryPrinterShowsTheSamePicture) {
  e2e::TempDir dir;
  std::map<int, std::string> out;
  for (int type : {1, 2, 4, 5, 7, 10, 11, 12}) {
    std::string name = "F" + std::to_string(type);
    make_plot(dir, name, family_plot(type));
    e2e::RunResult r = render(dir, {name, "-m:16"});
    ASSERT_EQ(r.exit_code, 0) << type << r.out;
    out[type] = dir.read(name + (type >= 11 ? ".BMP" : ".DOT"));
    if (type < 11) {
      // Said in the terms of this system: a device file, cat or lp.
      EXPECT_TRUE(has(r.out, "Send this file to your printer/plotter unchanged, with cat or lp -o raw.\n"));
      EXPECT_TRUE(has(r.out, "Example: cat " + name + ".DOT > /dev/usb/lp0\n"));
      EXPECT_FALSE(has(r.out, "COPY/B"));
      EXPECT_FALSE(has(r.out, "LPT1"));
    }
  }
  // Monochrome: the three dot printers against the monochrome bitmap.
  Picture mono = plotdecode::read_bitmap(out[12]).indices;
  ASSERT_EQ(mono.width, 64);
  ASSERT_EQ(mono.height, 40);
  int dots = 0;
  for (int v : mono.px) dots += v;
  EXPECT_GT(dots, 400);
  EXPECT_EQ(plotdecode::read_dot_matrix(out[1], false, 64, 40), mono);
  EXPECT_EQ(plotdecode::read_dot_matrix(out[2], true, 64, 40), mono);
  Picture laser = rows_picture(plotdecode::read_pcl_rows(out[4]), 64, 40, [](int v) { return v; });
  EXPECT_EQ(laser, mono);
  // Colour: the PCL and ESC/P2 streams against the colour bitmap.
  Picture colour = plotdecode::read_bitmap(out[11]).indices;
  for (int& v : colour.px) v = from_bmp(v);
  EXPECT_EQ(rows_picture(plotdecode::read_pcl_rows(out[5]), 64, 40, from_pcl), colour);
  EXPECT_EQ(rows_picture(plotdecode::read_pcl_rows(out[7]), 64, 40, from_pcl), colour);
  EXPECT_EQ(rows_picture(plotdecode::read_escp2_rows(out[10]), 64, 40, from_escp2), colour);
  // Text is black, the red checker and the green box keep their colours.
  EXPECT_EQ(colour.at(5, 30), 3);
  // The bytes of each family as they were when checked by eye.
  for (auto& [type, bytes] : out) {
    std::string golden = "plot/golden/F" + std::to_string(type) + (type >= 11 ? ".BMP" : ".DOT");
    if (std::getenv("PLOT_GOLDEN_UPDATE")) platform::write_file_atomic(e2e::data_path(golden), bytes);
    EXPECT_EQ(bytes, platform::read_file(e2e::data_path(golden)).value_or("")) << golden;
  }
}

TEST(RastoutFamilies, JobAndPageSequences) {
  e2e::TempDir dir;
  // Three pages down on a type 5 printer: ESC E before each page and once more.
  std::string three = std::string(kBase) +
                      "config type=5 dpi=100 page=800,400\nparams scale=10 ny=3\nheader limit=0,0,64,70\n"
                      "cell TOP\n  box 1 0 0 64 70\nend\n";
  make_plot(dir, "P5", three);
  ASSERT_EQ(render(dir, {"P5"}).exit_code, 0);
  std::string p5 = dir.read("P5.DOT");
  size_t resets = 0;
  for (size_t at = 0; (at = p5.find("\033E", at)) != std::string::npos; ++at) ++resets;
  EXPECT_EQ(resets, 4u);
  EXPECT_EQ(p5.rfind("\033*rC\033E"), p5.size() - 6);
  // HP 650C: the PJL job lines, HP-GL/2 sizes and the end of job.
  make_plot(dir, "P7", family_plot(7));
  ASSERT_EQ(render(dir, {"P7"}).exit_code, 0);
  std::string p7 = dir.read("P7.DOT");
  const std::string pjl =
      "\033%-12345X@PJL JOB NAME = \"TAVO\"\n@PJL SET COLORSPACE=DEVICE\n@PJL SET RENDERINTENT=SATURATION\n"
      "@PJL SET PALETTESOURCE=SOFTWARE\n@PJL ENTER LANGUAGE = HPGL2\n";
  EXPECT_EQ(pjl.size(), 152u);
  EXPECT_EQ(p7.substr(0, pjl.size()), pjl);
  EXPECT_TRUE(has(p7, "\033E\033%0BBP5,1;PS2032,2032;\033%0A\033*v6W"));
  EXPECT_EQ(p7.substr(p7.size() - 32), "\033%-12345X@PJL EOJ NAME = \"TAVO\"\n");
  // ESC/P2 at 360 dots per inch: unit 10, an 11,000-mil page is 4,140 units.
  make_plot(dir, "P10", std::string(kBase) + "config type=10 dpi=360 page=8000,11000\nparams scale=10\n"
                                             "header limit=0,0,64,40\ncell TOP\n box 1 0 0 64 40\nend\n");
  ASSERT_EQ(render(dir, {"P10"}).exit_code, 0);
  std::string p10 = dir.read("P10.DOT");
  EXPECT_EQ(p10.substr(0, 2), "\033@");
  EXPECT_TRUE(has(p10, std::string("\033(U\001\000\012", 6)));
  EXPECT_TRUE(has(p10, std::string("\033(C\002\000\x2c\x10", 7)));
  EXPECT_EQ(p10.substr(p10.size() - 3), "\014\033E");
  // LaserJet: a band of 13 rows is sent as 16.
  make_plot(dir, "P4", std::string(kBase) + "config type=4 dpi=100 page=640,130\nparams scale=10\n"
                                            "header limit=0,0,64,13\ncell TOP\n box 1 0 0 64 13\nend\n");
  ASSERT_EQ(render(dir, {"P4"}).exit_code, 0);
  std::vector<std::vector<int>> rows = plotdecode::read_pcl_rows(dir.read("P4.DOT"));
  EXPECT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[15], std::vector<int>(64, 0));
}

TEST(RastoutFamilies, DotMatrixPageFeeds) {
  e2e::TempDir dir;
  // Epson LQ: a page exactly full feeds nothing more; 40 rows go as 24 + 16.
  make_plot(dir, "E", std::string(kBase) + "config type=2 dpi=100 page=640,400\nparams scale=10\n"
                                           "header limit=0,0,64,40\ncell TOP\n box 1 0 0 64 40\nend\n");
  ASSERT_EQ(render(dir, {"E"}).exit_code, 0);
  std::string e = dir.read("E.DOT");
  EXPECT_TRUE(has(e, std::string("\033J\030\r", 4)));
  EXPECT_EQ(e.substr(e.size() - 4), std::string("\033J\020\r", 4));
  // Proprinter: a page exactly full feeds one page more at its end.
  make_plot(dir, "I", std::string(kBase) + "config type=1 dpi=100 page=640,400\nparams scale=10\n"
                                           "header limit=0,0,64,40\ncell TOP\n box 1 0 0 64 40\nend\n");
  ASSERT_EQ(render(dir, {"I"}).exit_code, 0);
  std::string i = dir.read("I.DOT");
  EXPECT_EQ(i.substr(i.size() - 2), "\0332");
  size_t feeds = 0;
  for (size_t at = i.find("\033J\030\r"); at != std::string::npos; at = i.find("\033J\030", at + 1)) ++feeds;
  EXPECT_EQ(feeds, 5u + 5u);  // five stripes, then five more for the whole page
}

TEST(RastoutHierarchy, EveryTransformationAndArrayMode) {
  // A leaf of one asymmetric L placed in all eight orientations, nested once
  // more inside a turned and mirrored cell, and arrayed in every mode; the
  // plot drawn twice -- as placements and as the same shapes flattened by
  // hand -- must match.
  std::string placed = std::string(kBase) + config(11) +
                       "header limit=0,0,120,90\n"
                       "cell TOP\n"
                       "  place L 0 10 10\n  place L 1 30 10\n  place L 2 40 20\n  place L 3 50 20\n"
                       "  place L 4 60 20\n  place L 5 80 20\n  place L 6 90 10\n  place L 7 100 10\n"
                       "  place MID 5 30 60\n"
                       "end\n"
                       "cell MID\n  place L 1 0 0\nend\n"
                       "cell L\n  poly 1 0 0 8 0 8 3 3 3 3 10 0 10\nend\n";
  auto shape = [](int o, int dx, int dy) {
    const int pts[6][2] = {{0, 0}, {8, 0}, {8, 3}, {3, 3}, {3, 10}, {0, 10}};
    std::string s = "  poly 1";
    for (auto& p : pts) {
      int x = p[0], y = p[1], X, Y;
      switch (o) {
        case 0: X = x, Y = y; break;
        case 1: X = -y, Y = x; break;
        case 2: X = -x, Y = -y; break;
        case 3: X = y, Y = -x; break;
        case 4: X = x, Y = -y; break;
        case 5: X = -y, Y = -x; break;
        case 6: X = -x, Y = y; break;
        default: X = y, Y = x; break;
      }
      s += " " + std::to_string(X + dx) + " " + std::to_string(Y + dy);
    }
    return s + "\n";
  };
  // A placement puts the leaf's origin at its point, turned by its code.
  std::string flat = std::string(kBase) + config(11) + "header limit=0,0,120,90\ncell TOP\n" + shape(0, 10, 10) +
                     shape(1, 30, 10) + shape(2, 40, 20) + shape(3, 50, 20) + shape(4, 60, 20) + shape(5, 80, 20) +
                     shape(6, 90, 10) + shape(7, 100, 10);
  // L inside MID (turned once) inside TOP (code 5 at (30, 60)): turned by
  // compose(5, 1) = 6 about the same origin.
  flat += shape(6, 30, 60);
  flat += "end\n";
  e2e::TempDir dir;
  make_plot(dir, "H", placed);
  make_plot(dir, "FLAT", flat);
  ASSERT_EQ(render(dir, {"H"}).exit_code, 0);
  ASSERT_EQ(render(dir, {"FLAT"}).exit_code, 0);
  Picture h = plotdecode::read_bitmap(dir.read("H.BMP")).indices;
  Picture f = plotdecode::read_bitmap(dir.read("FLAT.BMP")).indices;
  EXPECT_EQ(h.text(".YGR"), f.text(".YGR"));

  // Arrays: full, border-only and blank give 9, 8 and 0 elements of a 3 x 3.
  for (int mode : {3, 2, 1}) {
    std::string a = std::string(kBase) + config(11) + "params array=" + std::to_string(mode) +
                    "\nheader limit=0,0,100,100\ncell TOP\n  array E 0 3 3 10 90 60 60\nend\n"
                    "cell E\n  box 1 0 0 10 10\nend\n";
    std::string name = "A" + std::to_string(mode);
    make_plot(dir, name, a);
    ASSERT_EQ(render(dir, {name}).exit_code, 0);
    Picture p = plotdecode::read_bitmap(dir.read(name + ".BMP")).indices;
    int blocks = 0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) blocks += p.at(15 + 20 * c, 100 - (95 - 20 * r)) == 2;
    EXPECT_EQ(blocks, mode == 3 ? 9 : mode == 2 ? 8 : 0) << mode;
  }
}

TEST(RastoutHierarchy, OutlinesLabelsAndDepthLimits) {
  e2e::TempDir dir;
  std::string body = std::string(kBase) + config(11) +
                     "layer 0 colour=1 pattern=0\n"
                     "header limit=0,0,400,200\n"
                     "cell TOP\n  place CELLNAME 0 20 20\nend\n"
                     "cell CELLNAME\n  box 1 100 100 110 110\n  box 3 0 0 300 150\nend\n";
  make_plot(dir, "D0", body + "params depth=0 labels=1\n");
  make_plot(dir, "D1", body + "params depth=5 labels=1\n");
  e2e::RunResult r0 = render(dir, {"D0"});
  ASSERT_EQ(r0.exit_code, 0) << r0.out;
  EXPECT_TRUE(has(r0.out, "Cell labels enabled.\nCell depth limit=0.  Outline depth limit: None.  No filter.\n"));
  ASSERT_EQ(render(dir, {"D1"}).exit_code, 0);
  Picture at0 = plotdecode::read_bitmap(dir.read("D0.BMP")).indices;
  Picture at1 = plotdecode::read_bitmap(dir.read("D1.BMP")).indices;
  // At depth 0 the placement is its outline and label only: no blue box, but
  // black text (the label) inside the outline.
  int blue0 = 0, blue1 = 0, black0 = 0;
  for (int v : at0.px) blue0 += v == 5, black0 += v == 7;
  for (int v : at1.px) blue1 += v == 5;
  EXPECT_EQ(blue0, 0);
  EXPECT_GT(blue1, 1000);
  EXPECT_GT(black0, 300 * 2 + 150 * 2);
}

TEST(RastoutInput, AcceptsPackedDesignFilesAndOlderParameterBlocks) {
  e2e::TempDir dir;
  std::string body = family_plot(11);
  // A packed design file's tag: any database version, 366 parameter bytes.
  make_plot(dir, "PAK", body + "patch tag=PAK^32 dbase=7\n");
  e2e::RunResult r = render(dir, {"PAK"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // A 485-byte block carries no plotter name: nothing is remembered, even with /i.
  make_plot(dir, "OLD", family_plot(4) + "patch flags=0\n");
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = dir.path();
  platform::make_directory(dir.file("settings"));
  r = rastout_process(dir, {"OLD", "/dev/null", "-i"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Deleting OLD.VEC\n"));
  EXPECT_TRUE(platform::list_directory(dir.file("settings")).empty());
}

TEST(RastoutSettings, ResolutionPromptOverrideAndMultiplier) {
  e2e::TempDir dir;
  std::string body = std::string(kBase) + "header limit=0,0,64,40\ncell TOP\n box 1 0 0 64 40\nend\n";
  make_plot(dir, "Q", body + "config type=11 dpi=0 page=2000,2000\n");
  e2e::RunOptions in;
  in.input = "  abc\n0\n 300 \n";
  e2e::RunResult r = render(dir, {"Q"}, in);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter resolution in dots per inch:    Error expected integer -- try again: "));
  EXPECT_TRUE(has(r.out, "Plotter resolution set to 300 DPI.\n"));
  r = render(dir, {"Q"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "**** exit ****\n"));
  // /r:300 with four dots a pixel reports 600; typed 300 reports 300.
  make_plot(dir, "M2", body + "config type=11 dpi=600 page=2000,2000\nparams dots=2\n");
  r = render(dir, {"M2", "-r:300"});
  EXPECT_TRUE(has(r.out, "Plotter resolution set to 600 DPI.\nEach image pixel is 2 x 2 = 4 plotter pixels.\n"));
  make_plot(dir, "M0", body + "config type=11 dpi=0 page=2000,2000\nparams dots=2\n");
  in.input = "300\n";
  r = render(dir, {"M0"}, in);
  EXPECT_TRUE(has(r.out, "Plotter resolution set to 300 DPI.\n"));
  // Unequal resolutions: /r is ignored and nothing is asked.
  make_plot(dir, "U", body + "config type=1 dpi=120,72 page=2000,2000\n");
  r = render(dir, {"U", "/r"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "120 DPI Horizontal  72 DPI Vertical\n"));
  // A colour bitmap with a pixel multiplier of 2 is twice as wide and high.
  ASSERT_EQ(render(dir, {"M2"}).exit_code, 0);
  plotdecode::Bitmap b = plotdecode::read_bitmap(dir.read("M2.BMP"));
  EXPECT_EQ(b.width, 2 * 192);
  EXPECT_EQ(b.height, 2 * 120);
}

TEST(RastoutSettings, SummaryLinesOfTheHeader) {
  e2e::TempDir dir;
  std::string body = std::string(kBase) + "header limit=0,0,64,40\ncell TOP\n box 1 0 0 64 40\nend\n";
  make_plot(dir, "S", body + "config type=11 dpi=100 page=8000,10000 name=A4\nparams depth=60 outline=3 filter=250 "
                             "div=100 halos=1 texts=4\n");
  e2e::RunResult r = render(dir, {"S"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "\nRASTOUT version 4.27\n\n"));
  EXPECT_TRUE(has(r.out, "Plotter class 11 => \"COLOR BITMAP (.BMP)\"\n"));
  EXPECT_TRUE(has(r.out, "Page size A4: 8.000 x 10.000 inches = 203.2 x 254.0 mm\n\n"));
  EXPECT_TRUE(has(r.out, "Text halos on.  Use 4 text orientations.  Cell labels disabled.\n"));
  EXPECT_TRUE(has(r.out, "Cell depth limit: None.  Outline depth limit=3.  Filter size=2.5.\n"));
  EXPECT_TRUE(has(r.out, " Seconds\n\nOutput written to: S.BMP\n"));
  // A page size whose text reaches 79 characters takes two lines.
  make_plot(dir, "L", body + "config type=11 dpi=1 page=2000000000,2000000000 name=LONGNAME\n");
  r = render(dir, {"L"});
  EXPECT_TRUE(has(r.out, "Page size LONGNAME:\n   2000000.000 x 2000000.000 inches"));
}

TEST(RastoutDebug, DumpsTraceAndNoPlot) {
  e2e::TempDir dir;
  make_plot(dir, "G", family_plot(11));
  e2e::RunOptions o;
  o.env["QZ_DEBUG"] = "20000";
  e2e::RunResult r = render(dir, {"G"}, o);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "dwPlatformId=2\n"));
  EXPECT_TRUE(has(r.out, "PAK_HDR:\n          file_flag: VEC^32\n"));
  EXPECT_TRUE(has(r.out, "PLOTTER CONFIG:\n      lx_dots_per_inch: 100\n"));
  EXPECT_TRUE(has(r.out, "CELL TABLE:\n  #(stat): 1st rec depth  name\n  0(0004):       1     0  TOP\n"));
  EXPECT_TRUE(has(r.out, "layer   2  pat=2=2\n"));
  EXPECT_TRUE(has(r.out, "Pattern #2"));
  EXPECT_TRUE(has(r.out, "Pass  1   Page  1   tbox="));
  EXPECT_TRUE(has(r.out, " BOX : depth=0  clip=1  clip1=0\n"));
  EXPECT_TRUE(has(r.out, "1: max_rp=1  y_lines=40\n"));
  o.env["QZ_DEBUG"] = "1";
  o.env["NO_PLOT"] = "1";
  dir.write("G.BMP", "earlier picture");
  r = render(dir, {"G"}, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_FALSE(has(r.out, "Begin pass"));
  EXPECT_EQ(dir.read("G.BMP"), "earlier picture");
}

TEST(RastoutErrors, CommandLineFlags) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool usage;
  } cases[] = {
      {{"a", "b", "c"}, "Too many parameters\n", true},
      {{"-x"}, "Invalid option flag: /x \n", true},
      {{"-m"}, "Error in /m:nn flag -- :nn missing\n", false},
      {{"-m:"}, "Error in /m:nn flag -- nn (line count) missing\n", false},
      {{"-m:1"}, "Error in /m:nn flag -- nn out of range [2:2000]\n", false},
      {{"-m:2001"}, "Error in /m:nn flag -- nn out of range [2:2000]\n", false},
      {{"-r:721"}, "Error in /r:nn flag -- nn out of range [0:720]\n", false},
      {{"-mx"}, "Missing ':' in /m:nn flag\n", false},
      {{"-m:32x"}, "Invalid character 'x' ':' in /m:nn flag\n", false},
      {{"-d/m"}, "Error in /m:nn flag -- :nn missing\n", false},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = render(dir, c.args);
    EXPECT_EQ(r.exit_code, 10) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(has(r.out, "Usage: RASTOUT [[path/]vec_file_name [device_name]]"), c.usage) << c.err;
  }
  e2e::RunResult h = rastout_process(dir, {"/h"});
  EXPECT_EQ(h.exit_code, 10);
  // Devices as this system has them: no ports or shares of another system.
  EXPECT_TRUE(has(h.out, "Example: RASTOUT topcell /dev/usb/lp0 /m:32\n"));
  for (const char* foreign : {"LPT1", "lpt1", "BIGPLOTS", "COPY/B", ".BAT"}) EXPECT_FALSE(has(h.out, foreign)) << foreign;
  EXPECT_EQ(h.err, "");
}

TEST(RastoutErrors, PlotFileProblems) {
  e2e::TempDir dir;
  e2e::RunResult r = render(dir, {"missing"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file missing.VEC\nSystem reports: No such file or directory\n"));
  // The prompt asks again for a name that does not open, and ends at the end of input.
  make_plot(dir, "GOOD", family_plot(11));
  e2e::RunOptions o;
  o.input = "\"nosuch\"\n  good  \n";
  r = render(dir, {}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter plot file name: Could not open file nosuch.VEC\nSystem reports: No such file or "
                         "directory\n-- Try again or type <Ctrl>-C to exit.\n\n\aEnter plot file name: "));
  r = render(dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter plot file name: **** exit ****\n"));

  struct Case {
    std::string patch, message;
  } cases[] = {
      {"patch tag=NOTVEC\n", "X.VEC is not a valid binary vector file\n\n"},
      {"patch dbase=2\n", "X.VEC was written by an incompatible TAVO version:\n    TAVO-32 version 4.88\n\n"},
      {"patch celltable=99999999\n", "Error reading file X.VEC\n"},
      {"patch pages=500000\n", "Error reading file X.VEC\n"},
      {"patch cells=0\n", "X.VEC is not a valid binary vector file\n"},
      {"patch top=5\n", "X.VEC is not a valid binary vector file\n"},
      {"config type=13\n", "Unsupported plotter type: 13\n\n"},
      {"config type=3\n", "PDF file obsolete\n"},
      {"config type=6\n", "Unsupported plotter type: VERSATEC COLOR PLOTTER[6]\n\n"},
      {"config type=9\n", "Unsupported plotter type: HP 650 OR 650C USING MONOCHROME RTL[9]\n\n"},
      {"params nx=2\n", "COLOR BITMAP (.BMP) uses bitmap output which requires NX=1 and NY=1\n"},
      {"params scale=0\n", "Plot cannot be scaled: 100 x 100 DPI at 0 mils per database unit\n"},
      {"params scale=1e-300\n", "Nothing to plot: the plot is 0 x 0 dots\n"},
  };
  for (const Case& c : cases) {
    make_plot(dir, "X", family_plot(11) + c.patch);
    dir.write("X.BMP", "earlier");
    r = render(dir, {"X"});
    EXPECT_EQ(r.exit_code, 10) << c.patch;
    EXPECT_TRUE(has(r.out, c.message)) << c.patch << r.out;
    EXPECT_EQ(dir.read("X.BMP"), "earlier") << c.patch;
  }
  // A plot that rounds to no dots, on pages narrower than their overlap, is
  // refused: its page columns and rows would step back before the plot and
  // print thousands of blank bands.
  make_plot(dir, "Z", std::string(kBase) + config(4, "page=100,100") + "params scale=1e-300 nx=40 ny=40\n" +
                          "header limit=0,0,64,40\ncell TOP\n  box 1 2 2 20 12\nend\n");
  r = render(dir, {"Z"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Nothing to plot: the plot is 0 x 0 dots\n")) << r.out;
  EXPECT_FALSE(dir.exists("Z.DOT"));
  // Damaged records: a polygon without its chain, and polygons that do not close.
  make_plot(dir, "C", family_plot(11));
  std::string data = dir.read("C.VEC");
  ASSERT_EQ(data[2048 + 32 * 2], 2);  // record 1 the box, record 2 the first polygon
  data[2048 + 32 * 4] = 1;            // its chain becomes a box
  dir.write("C.VEC", data);
  r = render(dir, {"C"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Missing polygon chain -- record type=1\n"));
  for (auto [shape, message] : {std::pair<std::string, std::string>{"openpoly 1 0 0 10 0 10 10 20 10",
                                                                    "Polygon conversion error 1\n"},
                                {"openpoly 1 0 0 10 5 20 0", "Polygon conversion error 2\n"}}) {
    make_plot(dir, "W", std::string(kBase) + config(11) + "header limit=0,0,30,30\ncell TOP\n " + shape + "\nend\n");
    r = render(dir, {"W"});
    EXPECT_EQ(r.exit_code, 10) << shape;
    EXPECT_TRUE(has(r.out, message)) << r.out;
    EXPECT_FALSE(dir.exists("W.BMP"));
  }
}

TEST(RastoutDevice, DevicesFilesAndTheDevicePrompt) {
  e2e::TempDir dir;
  make_plot(dir, "DEV", family_plot(4));
  // A character device takes the plot; no output file is made.
  e2e::RunResult r = rastout_process(dir, {"DEV", "/dev/null"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(dir.exists("DEV.DOT"));
  EXPECT_FALSE(has(r.out, "Output written to"));
  // An ordinary file is no device; a name that does not exist cannot be opened.
  dir.write("plain.txt", "keep me");
  r = rastout_process(dir, {"DEV", "plain.txt"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "plain.txt not recognized as a device\n"));
  EXPECT_EQ(dir.read("plain.txt"), "keep me");
  r = rastout_process(dir, {"DEV", "/no/such/port"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open device /no/such/port\nSystem reports: No such file or directory\n"));
  // A bitmap type never opens a device.
  make_plot(dir, "BM", family_plot(12));
  r = rastout_process(dir, {"BM", "/no/such/port"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.exists("BM.BMP"));
  // The device prompt: a file is refused, Enter plots to the file.
  e2e::RunOptions o;
  o.input = "plain.txt\n\n";
  r = rastout_process(dir, {"DEV", "/d"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "   or by just typing <Enter> to plot to file DEV.DOT\n\nEnter output device name: "));
  EXPECT_TRUE(has(r.out, "plain.txt not recognized as a device\n\n-- Try again or type <Ctrl>-C to exit.\n\n\a"));
  EXPECT_TRUE(dir.exists("DEV.DOT"));
  o.input = std::nullopt;
  r = rastout_process(dir, {"DEV", "/d"}, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter output device name: **** exit ****\n"));
}

TEST(RastoutDevice, PipeGetsTheSameBytesAsTheFileAndWaitsForItsReader) {
  e2e::TempDir dir;
  make_plot(dir, "PIPE", family_plot(5));
  ASSERT_EQ(render(dir, {"PIPE"}).exit_code, 0);
  std::string file_bytes = dir.read("PIPE.DOT");
  std::string fifo = dir.file("port");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // The reader comes late: the plotter counts as busy until it does.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, size_t(n));
      } else if (n == 0 && !got.empty()) {
        break;  // the writer closed
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ::close(fd);
  });
  e2e::RunResult r = rastout_process(dir, {"PIPE", "port"});
  reader.join();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Device busy.  Wait so far 0 seconds.  Press <Ctrl-C> to exit.\r"));
  EXPECT_EQ(got, file_bytes);
}

// The editor makes its settings directory as SETTINGS: a spawned plot to a
// device remembers the device there, replacing the plotter's earlier memory
// file whatever the case of its name, and the finished plot ends with 0.
TEST(RastoutDevice, DeviceIsRememberedInTheEditorsSettingsDirectory) {
  e2e::TempDir dir;
  platform::make_directory(dir.file("home"));
  platform::make_directory(dir.file("home/SETTINGS"));
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = dir.file("home");
  make_plot(dir, "SP", family_plot(7) + "params plotter=HP650C\n");
  e2e::RunResult r = rastout_process(dir, {"SP", "/dev/null", "-i"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Deleting SP.VEC\n"));
  EXPECT_EQ(platform::read_file(dir.file("home/SETTINGS/HP650C.cmd")).value_or(""),
            "global #rastout.dev = \"/dev/null\"\n");
  EXPECT_FALSE(dir.exists("home/settings"));
  // A memory file written as HP650C.CMD is the one rewritten.
  ASSERT_TRUE(platform::rename_file(dir.file("home/SETTINGS/HP650C.cmd"), dir.file("home/SETTINGS/HP650C.CMD")));
  make_plot(dir, "SP", family_plot(7) + "params plotter=HP650C\n");
  r = rastout_process(dir, {"SP", "/dev/zero", "-i"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(platform::list_directory(dir.file("home/SETTINGS")).size(), 1u);
  EXPECT_EQ(platform::read_file(dir.file("home/SETTINGS/HP650C.CMD")).value_or(""),
            "global #rastout.dev = \"/dev/zero\"\n");
}

TEST(RastoutDevice, SpawnedRunRemembersTheDeviceQuoted) {
  e2e::TempDir dir;
  platform::make_directory(dir.file("home"));
  platform::make_directory(dir.file("home/settings"));
  // A device whose name holds every quote, a macro sign and a control character.
  std::string hostile = "dev\"'~`%x\x01;y";
  ASSERT_EQ(::symlink("/dev/null", dir.file(hostile).c_str()), 0);
  make_plot(dir, "SP", family_plot(7) + "params plotter=HP650C\n");
  e2e::RunOptions o;
  o.env["TAVO_HOME"] = " \"" + dir.file("home") + "/\" ;/elsewhere";
  e2e::RunResult r = rastout_process(dir, {"SP", hostile, "-i"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "You can minimize this window and continue work on your layout \n"));
  EXPECT_TRUE(has(r.out, "Deleting SP.VEC\n"));
  EXPECT_FALSE(dir.exists("SP.VEC"));
  EXPECT_TRUE(has(r.out, "Plot complete -- This window will wait 20 seconds before closing.  \r"));
  EXPECT_TRUE(has(r.out, "Plot complete -- This window will wait 1 second before closing.  \r\n"));
  // The quote is the one the name leaves free once its backquotes go; the
  // macro sign is written "%-"; the control character is dropped.
  EXPECT_EQ(platform::read_file(dir.file("home/settings/HP650C.cmd")).value_or(""),
            "global #rastout.dev = `dev\"'~%-x;y`\n");
  // A plotter name from the file may not lead out of the settings directory.
  make_plot(dir, "ESC", family_plot(7) + "params plotter=../../x\n");
  r = rastout_process(dir, {"ESC", "/dev/null", "-i"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "Device not remembered: plotter name ../../x is not a file name\n"));
  // A fatal error after /i still shows the countdown.
  r = rastout_process(dir, {"nothing", "-i"}, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Plot complete -- This window will wait 20 seconds before closing."));
}
