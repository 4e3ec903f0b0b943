// The distance checks on a large random layer: MIN_SPACING and MIN_WIDTH over
// rectangles and 45-degree polygons, the layer checked whole as one panel.
// Prints the time of the polygon construction and of each check, edges per
// second, the error lines found and the figures they make, and the peak
// memory.  Arguments: a list of figure counts to run instead of the default
// (e.g. "checker_bench 20000").
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "platform/program.h"
#include "verify/checker/errlines.h"
#include "verify/checker/spacing.h"
#include "verify/checker/state.h"
#include "verify/checker/tests/support/layers.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/tests/kit/figures.h"
#include "verify/runtime/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time during a run cannot distort a
// result.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using bench::peak_kb;

// Rectangles of 1..100 grid units on a grid of 4 internal units covering
// about half the area, or 45-degree polygons of the same reach.
checker::CheckLayer make_layer(int64_t n, bool octilinear, int16_t index, double* seconds) {
  // The fixed seed gives the same layer on each run of a build, so times and error counts can be
  // compared between runs.
  std::mt19937 rng(7);
  // A rectangle side averages about 51 grid units, so the square gets twice the summed area of n
  // such figures. For n = 100000 that is a side of 22807 grid units.
  int64_t side = int64_t(std::sqrt(double(n) * 51.0 * 51.0 * 2.0));
  std::uniform_int_distribution<int64_t> pos(0, side);
  std::vector<engine::FRACTURE_LINE> lines;
  for (int64_t i = 0; i < n; ++i) {
    geokit::Ring r = octilinear ? geokit::translated(geokit::random_octilinear(rng, 60), pos(rng), pos(rng))
                                : geokit::random_rect(rng, side, 100);
    // Scaling by 4 puts each vertex on a multiple of 4 internal units. Polygon numbers start at 1,
    // not 0.
    geokit::append_ring_lines(lines, geokit::scaled(r, 4), index, int32_t(i + 1));
  }
  // One panel over the whole layer.
  int32_t* w = engine::panel.panel_window;
  // The order is left, right, top, bottom, in internal units, hence the factor 4. The extra 200
  // grid units leave room for figures that start near the far edge; a side of 22807 gives 92028.
  w[0] = -1000, w[1] = int32_t((side + 200) * 4), w[2] = w[1], w[3] = -1000;
  checker::set_tree_box(w[0], w[1], w[2], w[3]);
  // The clock starts after the random figures are made, so the build time covers loading, sorting
  // and polygon construction, but not the generator.
  auto t0 = Clock::now();
  int32_t a = runtime::create_virtual_array("FL_BENCH", engine::kFractureLineBytes);
  // Lines go in by blocks of at most 4096, the last one shorter: 10000 lines make blocks of 4096,
  // 4096 and 1808.
  for (size_t i = 0; i < lines.size(); i += 4096)
    runtime::add_items(a, int32_t(std::min<size_t>(4096, lines.size() - i)), lines.data() + i, "bench--1");
  engine::sort_fracture_line_array(a);
  checker::CheckLayer layer = chk_support::polygon_layer(a, index, "BENCH");
  runtime::release_virtual_array(a, "bench--5");
  *seconds = seconds_since(t0);
  return layer;
}

// Counted up by the output_figure callback that bench_main installs. It is a global because that
// callback captures nothing.
int32_t figures_written = 0;

// Runs linesout itself to turn the error lines into figures. The seconds were taken by the caller
// beforehand, so this work is not part of the printed check time.
void report(const char* what, const checker::CheckLayer& layer, int32_t lines, double seconds) {
  int32_t edges = runtime::number_of_items(layer.vert, "bench--7");
  int32_t found = runtime::number_of_items(lines, "bench--8");
  // Without this reset the count would include the figures of earlier checks.
  figures_written = 0;
  checker::CheckLayer out;
  out.index = 9;
  out.name = "ERR";
  checker::linesout(out, 1, lines, 0, 1);
  std::printf("%-36s %9d edges %8.2f s %10.0f edges/s %8d error lines %7d figures  peak %5ld MB\n", what, int(edges),
              seconds, seconds > 0 ? edges / seconds : 0.0, int(found), int(figures_written), peak_kb() / 1024);
  std::fflush(stdout);
}

void run_set(int64_t n, bool octilinear) {
  const char* kind = octilinear ? "45-degree" : "rectangles";
  double build = 0;
  checker::CheckLayer layer = make_layer(n, octilinear, 3, &build);
  std::printf("%s %lld: %d polygons built in %.2f s\n", kind, (long long)n,
              int(runtime::number_of_items(layer.poly, "bench--9")), build);
  char what[96];
  {
    int32_t lines = runtime::create_virtual_array("ERRL_SPACE", checker::kErrorLineBytes);
    checker::SpacingParameters p;
    p.distance = 12;  // three grid steps
    auto t0 = Clock::now();
    // The layer is passed as both operands, so its spacing is measured against itself.
    checker::check_space(layer, layer, p, lines, 0, false);
    double s = seconds_since(t0);
    std::snprintf(what, sizeof what, "%s %lld MIN_SPACING 12", kind, (long long)n);
    report(what, layer, lines, s);
    runtime::release_virtual_array(lines, "bench--10");
  }
  // Each mode gets its own error line array, so the counts of width and notch errors stay apart.
  for (int mode : {checker::kWidthMode, checker::kNotchMode}) {
    int32_t lines = runtime::create_virtual_array("ERRL_WIDTH", checker::kErrorLineBytes);
    auto t0 = Clock::now();
    checker::check_width(layer, 12, mode, 0, lines, 0);
    double s = seconds_since(t0);
    std::snprintf(what, sizeof what, "%s %lld %s 12", kind, (long long)n,
                  mode == checker::kWidthMode ? "MIN_WIDTH" : "MIN_NOTCH");
    report(what, layer, lines, s);
    runtime::release_virtual_array(lines, "bench--11");
  }
  // A zero handle means there is no array to release. The layer owns these arrays, and releasing
  // them here keeps them from piling up over the sizes.
  for (int32_t* a : {&layer.poly, &layer.chain, &layer.vert, &layer.layer_tree, &layer.poly_tree})
    if (*a) runtime::release_virtual_array(*a, "bench--12");
}

int bench_main(int argc, char** argv) {
  runtime::init_heap(200, 0, 8, 1 << 20, 1024.0, 1);
  runtime::init_virtual_arrays("", "", 200, 4, 4096, 0, 8192.0);
  // Both tolerances are 4 internal units, which is one grid step of the layers made by make_layer.
  engine::set_filter_tolerance(4);
  engine::input_pass.smooth_tolerance = 4;
  // The figures are only counted, so no output file adds to the work.
  checker::checker_services.output_figure = [](int, int16_t, int16_t, int16_t, int32_t, const int32_t*,
                                               const char*) { ++figures_written; };
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100000};
  for (int64_t n : sizes) {
    run_set(n, false);
    run_set(n, true);
  }
  runtime::close_virtual_arrays();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(bench_main, argc, argv); }
