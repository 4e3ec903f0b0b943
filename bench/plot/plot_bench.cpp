// plot_bench [MB]: writes a plot vector file of about MB megabytes (default
// 32): a few thousand cells of 100 figures each placed once over the plot in
// every orientation, and an array of a small leaf cell spread over the whole
// plot.  It then renders the file with RASTOUT into a colour bitmap (about
// 8000 x 8000 pixels) and into a LaserJet stream at a small memory budget, so
// that the display list is walked once per band; reports the time, the plot
// file's MB/s and the bands per second of each run.  Uses the programs of the
// same build (build/bench/bin).  TAVO_BENCH_KEEP set keeps the files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "plot/rastout/testtool/plotbuild.h"

namespace {

namespace pk = formats::packfile;

struct Timing {
  double seconds = 0;
  int bands = 0;
};

Timing run(const std::string& dir, const std::vector<std::string>& argv) {
  platform::SpawnOptions o;
  o.working_dir = dir;
  o.stdin_null = true;
  o.stdout_file = dir + "/bench.out";
  auto t0 = std::chrono::steady_clock::now();
  int rc = platform::run_program(argv, o);
  Timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "%s ended with %d\n", argv[0].c_str(), rc);
    std::exit(1);
  }
  std::string out = platform::read_file(dir + "/bench.out").value_or("");
  size_t at = out.rfind("Begin pass ");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "Begin pass %*d of %d", &t.bands);
  return t;
}

plotbuild::Item box(int layer, int x, int y, int w, int h) {
  plotbuild::Item b;
  b.layer = layer;
  b.box[0] = x, b.box[1] = y, b.box[2] = x + w, b.box[3] = y + h;
  return b;
}

plotbuild::Item poly(int layer, std::vector<formats::plotfile::Point> pts, int kind = pk::kPoly) {
  plotbuild::Item p;
  p.kind = kind;
  p.layer = layer;
  p.points = std::move(pts);
  if (kind != pk::kLine) p.points.push_back(p.points.front());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  double target_mb = argc > 1 ? std::atof(argv[1]) : 32.0;
  // Each cell of 100 figures takes about 9.9 kB of records.
  int cells = std::max(1, int(target_mb * 1e6 / 9900.0));
  int side = 1;
  while (side * side < cells) ++side;

  plotbuild::Plot p;
  p.header.ticks_per_unit = 1000;
  p.config.plotter_type = 11;
  p.config.x_dpi = p.config.y_dpi = 400;
  // A page 8000 dots wide and tall enough for the whole plot (the array and
  // the turned cells reach a little beyond the square of placements).
  p.config.page_width = 20000;
  p.config.page_length = 30000;
  p.params.fscale = 20000.0 / (double(side) * 10000.0);
  p.params.plotter_name = "BENCH";
  plotbuild::default_colours(p.params);
  p.layers = {{0, "FRAME", 0, 0, 0}, {1, "DIFF", 3, 1, 1}, {2, "POLY", 4, 2, 2}, {3, "METAL", 6, 3, 3}};
  auto pattern = [](int n, bool (*on)(int, int)) {
    formats::plotfile::PatternEntry e;
    e.number = uint8_t(n);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 24; ++c)
        if (on(r, c)) e.rows[r] |= 1u << c;
    return e;
  };
  p.patterns = {pattern(0, [](int, int) { return false; }), pattern(1, [](int, int) { return true; }),
                pattern(2, [](int r, int c) { return (r + c) % 4 == 0; }),
                pattern(3, [](int r, int c) { return r % 3 == 0 || c % 6 == 0; })};
  plotbuild::Cell top;
  top.name = "TOP";
  for (int i = 0; i < cells; ++i) {
    plotbuild::Cell c;
    c.name = "C" + std::to_string(i);
    for (int k = 0; k < 100; ++k) {
      int x = (k % 10) * 1000, y = (k / 10) * 1000;
      switch (k % 4) {
        case 0: c.items.push_back(box(1, x, y, 800, 600 + (i % 7) * 40)); break;
        case 1: c.items.push_back(poly(2, {{x, y}, {x + 900, y}, {x + 900, y + 300}, {x + 300, y + 300},
                                           {x + 300, y + 900}, {x, y + 900}})); break;
        case 2: c.items.push_back(poly(3, {{x, y}, {x + 700, y + 100}, {x + 500, y + 900}, {x + 100, y + 600}}));
                break;
        default: c.items.push_back(poly(1, {{x, y}, {x + 900, y + 900}, {x + 400, y + 200}}, pk::kLine)); break;
      }
    }
    p.cells.push_back(c);
    plotbuild::Item place;
    place.kind = pk::kCell;
    place.cell = c.name;
    place.orientation = i % 8;
    place.x = (i % side) * 10000 + (i % 8 == 0 ? 0 : 5000);
    place.y = (i / side) * 10000 + 5000;
    top.items.push_back(place);
  }
  // The leaf cell's array puts about 16 elements in every 10000-unit square
  // of the plot, so every band enters tens of thousands of array elements.
  plotbuild::Cell leaf;
  leaf.name = "VIA";
  leaf.items = {box(3, 0, 0, 600, 600), box(1, 100, 100, 400, 400), box(2, 700, 0, 900, 900),
                poly(3, {{0, 700}, {600, 700}, {300, 1000}})};
  p.cells.push_back(leaf);
  plotbuild::Item array;
  array.kind = pk::kArray;
  array.cell = leaf.name;
  array.nx = array.ny = side * 4;
  array.span_x = array.span_y = side * 10000;
  array.x = 0;
  array.y = side * 10000 + 5000;
  top.items.push_back(array);
  p.cells.insert(p.cells.begin(), top);

  char tmpl[] = "/tmp/tavo-plot-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  plotbuild::Builder(p).write(dir + "/BIG.VEC");
  p.config.plotter_type = 4;
  p.config.x_dpi = p.config.y_dpi = 300;
  plotbuild::Builder(p).write(dir + "/BIGLJ.VEC");
  double mb = double(*platform::file_size(dir + "/BIG.VEC")) / 1e6;
  std::printf("Plot file: %.1f MB, %d cells of 100 figures, an array of %d x %d leaf cells\n", mb, cells,
              array.nx, array.ny);

  std::string bin = TAVO_BIN_DIR;
  Timing bmp = run(dir, {bin + "/rastout", "BIG", "-m:64"});
  double out_mb = double(*platform::file_size(dir + "/BIG.BMP")) / 1e6;
  std::printf("rastout colour bitmap  %7.2f s  %3d bands  %6.2f bands/s  %7.1f MB/s of plot file  (%.1f MB bitmap)\n",
              bmp.seconds, bmp.bands, bmp.bands / bmp.seconds, mb / bmp.seconds, out_mb);
  Timing lj = run(dir, {bin + "/rastout", "BIGLJ", "-m:4"});
  std::printf("rastout LaserJet, 4 MB %7.2f s  %3d bands  %6.2f bands/s  %7.1f MB/s of plot file read per band\n",
              lj.seconds, lj.bands, lj.bands / lj.seconds, mb * lj.bands / lj.seconds);
  if (std::getenv("TAVO_BENCH_KEEP"))
    std::printf("Files kept in %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
