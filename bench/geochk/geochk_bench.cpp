// GEOCHK against KLayout on layouts like a real chip's: a flat layout of
// rectangles on three layers (1,000,000 by default) and one cell of 50
// rectangles arrayed n x n (100 x 100 and 300 x 300).  Each layout is
// written as a GDSII file, read with gdsin, packed by the editor's DRC
// command and checked by geochk with width, spacing, AND and AND NOT rules;
// when klayout is installed the same rules run in its batch DRC,
// single-threaded, flat and deep.  The script compare.sh beside this file
// does the runs and prints the times, peak memories and error counts side
// by side; this program writes the layouts for it.
//   geochk_bench                     runs compare.sh with the default sizes
//   geochk_bench flat N FILE.gds     N random rectangles, flat
//   geochk_bench array N FILE.gds    a cell of 50 rectangles arrayed N x N
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "formats/streamfile.h"
#include "platform/program.h"

namespace {

namespace gds = formats::stream;

struct Rect {
  int16_t layer;
  int32_t l, b, r, t;
};

// Rectangles of 0.2 to 2 microns (database unit 1 nm) on layers 1-3,
// spread so that they cover about half of the area.
std::vector<Rect> rectangles(int64_t n, int32_t side, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> at(0, side - 2000), size(200, 2000), layer(1, 3);
  std::vector<Rect> out(static_cast<size_t>(n));
  for (Rect& x : out) {
    x.layer = int16_t(layer(rng));
    x.l = at(rng), x.b = at(rng);
    x.r = x.l + size(rng), x.t = x.b + size(rng);
  }
  return out;
}

bool begin(gds::StreamWriter& w, const std::string& path) {
  if (!w.open(path)) return false;
  w.int2(gds::HEADER, {600});
  const std::vector<int16_t> date = {2026, 1, 1, 0, 0, 0, 2026, 1, 1, 0, 0, 0};
  w.int2(gds::BGNLIB, date);
  w.ascii(gds::LIBNAME, "BENCH");
  w.real8(gds::UNITS, {0.001, 1e-9});
  return true;
}

void structure(gds::StreamWriter& w, const std::string& name) {
  const std::vector<int16_t> date = {2026, 1, 1, 0, 0, 0, 2026, 1, 1, 0, 0, 0};
  w.int2(gds::BGNSTR, date);
  w.ascii(gds::STRNAME, name);
}

void boundary(gds::StreamWriter& w, const Rect& x) {
  w.empty(gds::BOUNDARY);
  w.int2(gds::LAYER, {x.layer});
  w.int2(gds::DATATYPE, {0});
  w.int4(gds::XY, {x.l, x.b, x.r, x.b, x.r, x.t, x.l, x.t, x.l, x.b});
  w.empty(gds::ENDEL);
}

bool finish(gds::StreamWriter& w) {
  w.empty(gds::ENDLIB);
  return w.commit();
}

int write_flat(int64_t n, const std::string& path) {
  gds::StreamWriter w;
  if (!begin(w, path)) return 1;
  structure(w, "TOP");
  const int32_t side = int32_t(std::sqrt(double(n)) * 1560.0) + 2000;
  for (const Rect& x : rectangles(n, side, 7)) boundary(w, x);
  w.empty(gds::ENDSTR);
  return finish(w) ? 0 : 1;
}

int write_array(int32_t n, const std::string& path) {
  gds::StreamWriter w;
  if (!begin(w, path)) return 1;
  structure(w, "LEAF");
  for (const Rect& x : rectangles(50, 12000, 11)) boundary(w, x);
  w.empty(gds::ENDSTR);
  structure(w, "TOP");
  const int32_t pitch = 12000;
  w.empty(gds::AREF);
  w.ascii(gds::SNAME, "LEAF");
  w.int2(gds::COLROW, {int16_t(n), int16_t(n)});
  w.int4(gds::XY, {0, 0, n * pitch, 0, 0, n * pitch});
  w.empty(gds::ENDEL);
  w.empty(gds::ENDSTR);
  return finish(w) ? 0 : 1;
}

int bench_main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "flat") return write_flat(std::atoll(argv[2]), argv[3]);
  if (argc >= 4 && std::string(argv[1]) == "array") return write_array(std::atoi(argv[2]), argv[3]);
  if (argc > 1) {
    std::fprintf(stderr, "usage: geochk_bench [flat N FILE.gds | array N FILE.gds]\n");
    return 2;
  }
  const std::string script = std::string(TAVO_SOURCE_DIR) + "/bench/geochk/compare.sh";
  const std::string command = "sh '" + script + "' '" + TAVO_BIN_DIR + "' '" + TAVO_BIN_DIR + "/../bench/geochk_bench'";
  const int rc = std::system(command.c_str());
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(bench_main, argc, argv); }
