// The scan-line core on large random layers: the merge of one layer and the
// AND, OR and XOR of two, on 100,000 and 1,000,000 random rectangles and on
// 100,000 any-angle triangles and quadrilaterals, each layer swept whole as
// one panel.  Prints the wall and processor time of each operation, input
// fracture lines per second of processor time, output lines, the rounds that
// had to re-merge bent lines, and the peak memory of the process.
// Arguments: a list of sizes to run instead of the default (e.g.
// "geometry_bench 20000").
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "platform/program.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/engine/geometry/tests/kit/figures.h"
#include "verify/runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine::FRACTURE_LINE;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Processor time of the process: on a shared machine the wall time of one
// operation varies with the load, its processor time far less.
double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

using bench::peak_kb;

// Rectangles of 1..100 grid units on a grid of 4 internal units, spread so
// that they cover about half of the area: a dense chip layer.
std::vector<FRACTURE_LINE> rectangles(int64_t n, unsigned seed, int16_t layer) {
  std::mt19937 rng(seed);
  int64_t side = int64_t(std::sqrt(double(n) * 51.0 * 51.0 * 2.0));
  std::vector<FRACTURE_LINE> out;
  out.reserve(size_t(2 * n));
  for (int64_t i = 0; i < n; ++i)
    geokit::append_ring_lines(out, geokit::scaled(geokit::random_rect(rng, side, 100), 4), layer, int32_t(i + 1));
  return out;
}

// Triangles and convex quadrilaterals of any slopes spanning up to 60 units.
std::vector<FRACTURE_LINE> any_angle(int64_t n, unsigned seed, int16_t layer) {
  std::mt19937 rng(seed);
  int64_t side = int64_t(std::sqrt(double(n) * 30.0 * 30.0 * 2.0));
  std::uniform_int_distribution<int64_t> pos(0, side);
  std::vector<FRACTURE_LINE> out;
  for (int64_t i = 0; i < n; ++i) {
    geokit::Ring r = geokit::translated(geokit::random_any_angle(rng, 60), pos(rng), pos(rng));
    geokit::append_ring_lines(out, geokit::scaled(r, 4), layer, int32_t(i + 1));
  }
  return out;
}

int32_t to_array(const std::vector<FRACTURE_LINE>& lines, const char* name, double* sort_seconds) {
  int32_t a = runtime::create_virtual_array(name, engine::kFractureLineBytes);
  for (size_t i = 0; i < lines.size(); i += 4096) {
    size_t k = std::min<size_t>(4096, lines.size() - i);
    runtime::add_items(a, int32_t(k), lines.data() + i, "bench--1");
  }
  auto t0 = Clock::now();
  engine::sort_fracture_line_array(a);
  *sort_seconds = seconds_since(t0);
  return a;
}

// A checksum of the output lines (ends, side, polygon number, in array
// order), so that two builds of the sweep can be shown to give one result.
uint32_t checksum(int32_t array) {
  uint64_t h = 1469598103934665603ull;
  int32_t n = runtime::number_of_items(array, "bench--9");
  std::vector<FRACTURE_LINE> chunk(4096);
  for (int32_t i = 0; i < n; i += 4096) {
    int32_t got = runtime::get_items(array, i, std::min<int32_t>(4096, n - i), chunk.data(), 4096, "bench--10");
    for (int32_t j = 0; j < got; ++j) {
      const FRACTURE_LINE& l = chunk[size_t(j)];
      for (int32_t v : {l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.side, l.polygon_number}) {
        h ^= uint32_t(v);
        h *= 1099511628211ull;
      }
    }
  }
  return uint32_t(h ^ (h >> 32));
}

void report(const char* what, int64_t lines_in, int32_t array_out, double seconds, double cpu) {
  int32_t lines_out = runtime::number_of_items(array_out, "b");
  std::printf("%-32s %9lld lines in %9d out %8.2f s (cpu %8.2f s) %10.0f lines/cpu-s %3d rounds  peak %5ld MB  sum %08x\n",
              what, (long long)lines_in, int(lines_out), seconds, cpu,
              cpu > 0 ? double(lines_in) / cpu : 0.0, int(engine::round_counter()), peak_kb() / 1024,
              unsigned(checksum(array_out)));
  std::fflush(stdout);
}

void run_set(const char* label, int64_t n, bool any) {
  double sort_a = 0, sort_b = 0;
  auto la = any ? any_angle(n, 1, 1) : rectangles(n, 1, 1);
  auto lb = any ? any_angle(n, 2, 2) : rectangles(n, 2, 2);
  int64_t na = int64_t(la.size()), nb = int64_t(lb.size());
  int32_t a = to_array(la, "FL_A", &sort_a);
  int32_t b = to_array(lb, "FL_B", &sort_b);
  la.clear();
  la.shrink_to_fit();
  lb.clear();
  lb.shrink_to_fit();
  std::printf("%s: %lld figures a layer, %lld + %lld lines, sorted in %.2f s\n", label, (long long)n,
              (long long)na, (long long)nb, sort_a + sort_b);
  {
    int32_t copy = runtime::create_virtual_array("FL_MERGE", engine::kFractureLineBytes);
    runtime::copy_virtual_array(copy, a, "bench--2");
    int32_t vertices = runtime::create_virtual_array("VERT_MERGE", engine::kSuperVertexBytes);
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    engine::filter_fracture_lines(copy, vertices, 1, "merge");
    double s = seconds_since(t0), c = cpu_seconds() - c0;
    char what[96];
    std::snprintf(what, sizeof what, "%s merge", label);
    report(what, na, copy, s, c);
    runtime::release_virtual_array(copy, "bench--3");
    runtime::release_virtual_array(vertices, "bench--4");
  }
  for (int op : {5, 10, 13}) {
    int32_t out = runtime::create_virtual_array("FL_OUT", engine::kFractureLineBytes);
    int32_t vertices = runtime::create_virtual_array("VERT_OUT", engine::kSuperVertexBytes);
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    engine::logical_operation(a, b, out, vertices, 3, op, nullptr, "bench");
    double s = seconds_since(t0), c = cpu_seconds() - c0;
    const char* name = op == 5 ? "AND" : op == 10 ? "OR" : "XOR";
    char what[96];
    std::snprintf(what, sizeof what, "%s %s", label, name);
    report(what, na + nb, out, s, c);
    runtime::release_virtual_array(out, "bench--5");
    runtime::release_virtual_array(vertices, "bench--6");
  }
  runtime::release_virtual_array(a, "bench--7");
  runtime::release_virtual_array(b, "bench--8");
}

int bench_main(int argc, char** argv) {
  runtime::init_heap(200, 0, 8, 1 << 20, 1024.0, 1);
  runtime::init_virtual_arrays("", "", 200, 4, 4096, 0, 8192.0);
  engine::set_filter_tolerance(4);
  engine::input_pass.smooth_tolerance = 4;
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) {
    run_set("rectangles 100k", 100000, false);
    run_set("rectangles 1M", 1000000, false);
    run_set("any-angle 100k", 100000, true);
  } else {
    for (int64_t n : sizes) {
      char label[64];
      std::snprintf(label, sizeof label, "rectangles %lld", (long long)n);
      run_set(label, n, false);
      std::snprintf(label, sizeof label, "any-angle %lld", (long long)n);
      run_set(label, n, true);
    }
  }
  runtime::close_virtual_arrays();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(bench_main, argc, argv); }
