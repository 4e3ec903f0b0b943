// The panel reader, the hot path of every pass: every panel of a cell's
// grid read into fracture lines, as the first pass reads it.  Two designs:
// a flat cell of 1,000,000 rectangles on three layers, and one cell of 50
// rectangles arrayed n x n (100 x 100 and 300 x 300: 0.5 and 4.5 million
// placed rectangles).  Prints for each the panels, the wall and processor
// time, the fracture lines made and the lines per second, the placements
// entered and passed over, and the peak memory of the process.
// Arguments: "flat N" or "array N" to run one design only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "platform/program.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

namespace {

using namespace engine;
using Clock = std::chrono::steady_clock;

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Both designs call this first. It drops the arrays and tables of the design before it and builds
// an empty database with three layers, so the designs can run one after another in one process.
void start_run() {
  runtime::reset_runtime();
  runtime::init_heap(200, 0, 8, 1 << 20, 1024.0, 1);
  runtime::init_virtual_arrays("", "", 400, 4, 4096, 0, 8192.0);
  runtime::init_text_holders(16);
  reset_loaded_rules();
  reset_readpass();
  reset_panel_grid();
  reset_zones();
  reset_input_pass();
  reset_run_driver();
  // Layers are numbered from 1, so three layers need four entries and entry 0 stays unnamed.
  loaded_rules.layers.resize(4);
  const char* names[] = {"", "DIFF", "POLY", "METAL"};
  for (int l = 1; l < 4; ++l) {
    std::strcpy(loaded_rules.layers[size_t(l)].layer_name, names[l]);
    loaded_rules.layers[size_t(l)].needs[2] = 1;
  }
  loaded_rules.pass_count = 1;
  run_options.pass_border[1] = 0.5;
  run_options.long_case = 1;
  create_layer_status_table(5002);
  // One user unit is 1000 internal units, and the two scales must stay inverse to each other.
  // Rectangle sizes of 200 to 2000 are therefore 0.2 to 2 user units.
  input_pass.input_scale = 1000, input_pass.output_scale = 0.001;
  input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
  input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
  input_pass.POLY0 = runtime::create_virtual_array("POLY0", sizeof(POLYGON_INSTANCE));
  input_pass.CHAIN0 = runtime::create_virtual_array("CHAIN0", 8);
  input_pass.POS0 = runtime::create_virtual_array("POS0", 8);
  input_pass.BOX0 = runtime::create_virtual_array("BOX0", sizeof(BOX_INSTANCE));
  input_pass.TEXT0 = runtime::create_virtual_array("TEXT0", sizeof(TEXT_INSTANCE));
  for (int k = 0; k < 6; ++k) {
    driver.ZZONES[k] = runtime::create_virtual_array(("ZZONES[" + std::to_string(k) + "]").c_str(), sizeof(ZONE_ZONE));
    driver.SZONES[k] = runtime::create_virtual_array(("SZONES[" + std::to_string(k) + "]").c_str(), sizeof(ZONE_ZONE));
  }
  driver.current_pass = 1;
}

// Appends the boxes to the shared BOX0 array and records in the cell where they lie and what area
// they span. The caller adds the cell record to CELLS afterwards, when these fields are filled.
void add_boxes(CELL_RECORDS& c, const std::vector<BOX_INSTANCE>& boxes) {
  // The start index must be read before the boxes are appended, as it is the item count up to
  // then.
  c.box_items.first[0] = runtime::number_of_items(input_pass.BOX0, "bench");
  c.box_items.count[0] = int32_t(boxes.size());
  runtime::add_items(input_pass.BOX0, int32_t(boxes.size()), boxes.data(), "bench");
  // The order is left, right, top, bottom. The box starts inside out, so the first rectangle
  // replaces all four values.
  int32_t box[4] = {2147483646, -2147483647, -2147483647, 2147483646};
  for (const BOX_INSTANCE& b : boxes) {
    box[0] = std::min<int32_t>(box[0], b.left), box[1] = std::max<int32_t>(box[1], b.right);
    box[2] = std::max<int32_t>(box[2], b.top), box[3] = std::min<int32_t>(box[3], b.bottom);
  }
  std::memcpy(c.cell_box, box, sizeof box);
}

// Rectangles of 0.2 to 2 user units on three layers, about half the area.
std::vector<BOX_INSTANCE> rectangles(int64_t n, int32_t side, unsigned seed) {
  std::mt19937 rng(seed);
  // The lower left corner stays 2000 below side, the largest size, so no rectangle reaches past
  // side. With side 12000 a corner is at most 10000 and a right edge at most 12000. The side must
  // not be under 2000.
  std::uniform_int_distribution<int32_t> at(0, side - 2000), size(200, 2000), layer(1, 3);
  std::vector<BOX_INSTANCE> out(static_cast<size_t>(n));
  int32_t number = 0;
  for (BOX_INSTANCE& b : out) {
    b = BOX_INSTANCE{};
    b.header.layer = int16_t(layer(rng));
    // The three numbers are equal and run from 1 to n within the cell.
    b.header.polygon_number = b.header.connection_number = b.header.node_number = ++number;
    b.left = at(rng), b.bottom = at(rng);
    b.right = b.left + size(rng), b.top = b.bottom + size(rng);
  }
  return out;
}

// Totals over all panels of one design. A line that falls in the windows of several panels counts
// once for each, so the sum can exceed the lines of the cell.
struct Result {
  int32_t panels = 0;
  double wall = 0, cpu = 0;
  int64_t lines = 0, followed = 0, pruned = 0;
};

// Reads every panel of the cell's grid and releases its layers after it.
Result read_all_panels(const CELL_RECORDS& cell) {
  Result r;
  set_cell_panel_grid(cell, 1, 0);
  // A copy of the global grid, so the loop bounds and edges hold still while the panels are read.
  const PanelGridState g = panel_grid;
  const Clock::time_point t0 = Clock::now();
  const double c0 = cpu_seconds();
  for (int32_t row = 0; row < g.rows; ++row)
    for (int32_t col = 0; col < g.columns; ++col) {
      const int32_t b = g.pass_border;
      // The window is the panel widened by the border on all four sides, so neighbours overlap.
      // Rows run from top to bottom, which is why the border is added to the first row edge and
      // subtracted from the next. With a border of 500, column edges 0 and 100000 give -500 to
      // 100500.
      const int32_t w[4] = {g.column_edges[size_t(col)] - b, g.column_edges[size_t(col) + 1] + b,
                            g.row_edges[size_t(row)] + b, g.row_edges[size_t(row) + 1] - b};
      read_panel(0, cell, w, 1, 0, nullptr, "bench");
      for (int l = 1; l < 4; ++l) {
        const LAYER_STATUS& s = layer_status(l);
        // The lines must be counted before clear_layers below. A layer with a zero handle has
        // none.
        if (s.FL) r.lines += runtime::number_of_items(s.FL, "bench");
      }
      // These statistics describe the last read only, so they are added up after each panel.
      r.followed += last_read_statistics().placements_followed;
      r.pruned += last_read_statistics().placements_pruned;
      clear_layers();
      ++r.panels;
    }
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = cpu_seconds() - c0;
  return r;
}

void report(const char* name, const Result& r) {
  // The rate divides by processor time, not wall time, so waiting for other processes does not
  // lower it.
  std::printf("%-22s panels %5d  wall %7.3f s  cpu %7.3f s  lines %10lld  %6.1f M lines/s  entered %8lld  passed %9lld\n",
              name, r.panels, r.wall, r.cpu, static_cast<long long>(r.lines), r.cpu > 0 ? r.lines / r.cpu / 1e6 : 0.0,
              static_cast<long long>(r.followed), static_cast<long long>(r.pruned));
}

void flat(int64_t n) {
  start_run();
  // The mean rectangle side is 1100, so the square grows with the root of n and the density stays
  // about equal. The added 2000 makes up for the margin that rectangles() keeps free: a million
  // gives 1102000.
  const int32_t side = int32_t(std::sqrt(double(n)) * 1100.0) + 2000;
  CELL_RECORDS c{};
  add_boxes(c, rectangles(n, side, 7));
  c.s_levels = 0;
  runtime::add_item(input_pass.CELLS, &c, "bench");
  set_panel_size(100, 100);  // 100 x 100 user units
  char name[64];
  std::snprintf(name, sizeof name, "flat %lld", static_cast<long long>(n));
  report(name, read_all_panels(c));
}

// Stores the 50 rectangles once, in leaf cell 0, and places that cell n x n times in top cell 1.
// The reader thus has to go through the placements to reach the figures.
void array(int32_t n) {
  start_run();
  CELL_RECORDS leaf{};
  add_boxes(leaf, rectangles(50, 12000, 11));
  leaf.cell_number = 0;
  leaf.s_levels = 0;
  runtime::add_item(input_pass.CELLS, &leaf, "bench");
  CELL_RECORDS top{};
  top.cell_number = 1;
  top.level = 1;
  std::vector<SUBCELL_INSTANCE> subs;
  subs.reserve(size_t(n) * size_t(n));
  // The pitch equals the side of the leaf's square, so neighbouring placements can touch but not
  // overlap.
  const int32_t pitch = 12000;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      SUBCELL_INSTANCE s{};
      s.cell = 0;
      s.x = i * pitch, s.y = j * pitch;
      // Steps of 50, the leaf's rectangle count, give each placement its own number range. For n =
      // 100, placement i = 1, j = 2 has base 5100.
      s.number_base = 50 * (i * n + j);
      const int32_t box[4] = {leaf.cell_box[0] + s.x, leaf.cell_box[1] + s.x, leaf.cell_box[2] + s.y,
                              leaf.cell_box[3] + s.y};
      std::memcpy(s.box, box, sizeof box);
      subs.push_back(s);
    }
  top.subcells.first = 0;
  top.subcells.count = int32_t(subs.size());
  runtime::add_items(input_pass.SUB0, int32_t(subs.size()), subs.data(), "bench");
  // The first placement is the lower left one and the last the upper right, so left and bottom
  // come from the front and right and top from the back. This relies on the loop order above.
  const int32_t box[4] = {subs.front().box[0], subs.back().box[1], subs.back().box[2], subs.front().box[3]};
  std::memcpy(top.cell_box, box, sizeof box);
  // The leaf went in first, so this record gets index 1, matching its cell_number and the top_cell
  // set below.
  runtime::add_item(input_pass.CELLS, &top, "bench");
  driver.top_cell = 1;
  set_panel_size(100, 100);
  rebuild_cell_zones(top, 1, "bench");
  // Fetched again after the zones are rebuilt, so the panels are read with the stored record and
  // not the local one filled above.
  top = get_cell_record(1, "bench");
  char name[64];
  std::snprintf(name, sizeof name, "array %d x %d", n, n);
  report(name, read_all_panels(top));
}

int bench_main(int argc, char** argv) {
  // A design name without a number, or an unknown word, falls through to the default three runs.
  if (argc >= 3 && std::strcmp(argv[1], "flat") == 0) {
    flat(std::atoll(argv[2]));
  } else if (argc >= 3 && std::strcmp(argv[1], "array") == 0) {
    array(std::atoi(argv[2]));
  } else {
    flat(1000000);
    array(100);
    array(300);
  }
  // Printed once for the process, so in a default run it is the highest of all three designs.
  std::printf("peak memory %lld kB\n", static_cast<long long>(bench::peak_kb()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(bench_main, argc, argv); }
