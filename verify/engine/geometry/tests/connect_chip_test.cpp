// Connection numbers of a whole design: cells cut into panels, the touch
// finder run per panel, the panel step and the cell step, and a parent that
// places a subcell several times.  The flat connection classes (every
// figure's number seen through its placements) equal a brute-force
// union-find over the flat figures.
#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::BOX_INSTANCE;
using engine::CELL_RECORDS;
using engine::FRACTURE_LINE;

namespace {

// Connects a two-level layout with the engine and checks the numbers by whether two boxes share
// one, not by their values. For each cell the fixture files boxes and panel zones, runs the finder
// and the local step panel by panel, then the whole-cell step, and reads the numbers back. It
// keeps them with the cell's boxes, and a later cell picks both up through its placements, so a
// subcell has to run before its parent. The virtual arrays are shared by the cells: each cell's
// range starts where the array ended when its run began.
struct Rect {
  int32_t l, b, r, t;
};
// The rectangles are closed, so a shared edge or corner counts: {0, 0, 10, 10} and {10, 10, 20,
// 20} touch, but a left edge at 11 would leave a gap.
bool touch(const Rect& a, const Rect& b) { return a.l <= b.r && b.l <= a.r && a.b <= b.t && b.b <= a.t; }

struct Placement {
  // Index into cells_ and final_, which run_cell fills by appending, so cells must be run in the
  // order of their numbers, starting at 0.
  int32_t cell;
  int32_t dx, dy;
  // Added to the subcell's connection numbers; the ranges of different placements and the parent's
  // own 1..n must not overlap, or unrelated boxes would look connected.
  int32_t base;
};

struct ChipUnionFind {
  std::vector<int> p;
  explicit ChipUnionFind(size_t n) : p(n) { std::iota(p.begin(), p.end(), 0); }
  int find(int i) { return p[size_t(i)] == i ? i : p[size_t(i)] = find(p[size_t(i)]); }
  // Joining two members of one class only points its root at itself, so repeats do no harm.
  void join(int a, int b) { p[size_t(find(a))] = find(b); }
};

class ConnectChipTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    engine::create_layer_status_table(4);
    engine::loaded_rules.layers.resize(3);
    for (int l = 1; l < 3; ++l) {
      std::snprintf(engine::loaded_rules.layers[size_t(l)].layer_name, 44, "M%d", l);
      engine::loaded_rules.layers[size_t(l)].needs[2] = 2;
    }
    engine::driver.current_pass = 1;
    auto& d = engine::driver;
    d.POLY1 = runtime::create_virtual_array("POLY1", 84);
    d.BOX1 = runtime::create_virtual_array("BOX1", 54);
    d.TEXT1 = runtime::create_virtual_array("TEXT1", 52);
    d.ZONES = runtime::create_virtual_array("ZONES", 49 + 1);
    d.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
    d.NODE_CONN = runtime::create_virtual_array("NODE_CONN", 8);
    d.STAMP_CONN = runtime::create_virtual_array("STAMP_CONN", 8);
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
  }

  // The cell's own boxes, numbered 1..n, filed by the panel that holds their
  // lower left corner; then its connect pass over a grid of nx by ny panels
  // of the given extent, reading the placed boxes of its subcells too.
  // Returns the cell's record.
  CELL_RECORDS run_cell(int32_t cell, const std::vector<Rect>& own, const std::vector<Placement>& placements,
                        int32_t extent, int nx, int ny) {
    auto& d = engine::driver;
    const int32_t pw = extent / nx, ph = extent / ny;
    auto panel_of = [&](const Rect& r) {
      // The division rounds down, so the clamp keeps leftover units in the last panel: 200 / 3
      // gives 66, and a left edge at 198 would otherwise land in column 3 of 0..2.
      const int ix = std::clamp(r.l / pw, 0, nx - 1), iy = std::clamp(r.b / ph, 0, ny - 1);
      return iy * nx + ix;
    };
    std::vector<int32_t> order(own.size());
    std::iota(order.begin(), order.end(), 0);
    // A zone describes its boxes by first index and count, so the boxes of one panel must lie next
    // to each other in BOX1.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return panel_of(own[size_t(a)]) < panel_of(own[size_t(b)]);
    });
    CELL_RECORDS c{};
    c.cell_number = cell;
    // The starts are taken before anything is added, so they mark where this cell's items begin
    // behind those of earlier cells.
    c.box_items.first[1] = runtime::number_of_items(d.BOX1, "t");
    c.box_items.count[1] = int32_t(own.size());
    c.zones.first = runtime::number_of_items(d.ZONES, "t");
    c.zones.count = nx * ny;
    c.conn_maps[0] = runtime::number_of_items(d.POLY_CONN, "t");
    c.conn_maps[2] = runtime::number_of_items(d.NODE_CONN, "t");
    c.conn_maps[4] = runtime::number_of_items(d.STAMP_CONN, "t");
    numbers_.assign(own.size(), 0);
    for (int32_t k : order) {
      const Rect& r = own[size_t(k)];
      BOX_INSTANCE b{};
      b.header.layer = 1;
      // Numbers follow the given order, not the sorted one, so box k is k + 1 wherever it is
      // filed.
      b.header.polygon_number = b.header.connection_number = b.header.node_number = k + 1;
      b.left = r.l, b.right = r.r, b.top = r.t, b.bottom = r.b;
      const int32_t at = runtime::add_item(d.BOX1, &b, "t");
      numbers_[size_t(k)] = at;  // the box's index, for reading back
    }
    for (int iy = 0; iy < ny; ++iy)
      for (int ix = 0; ix < nx; ++ix) {
        // ZONES holds records of 50 bytes; the zone is copied into a zeroed buffer of that size so
        // that the bytes behind it are defined.
        uint8_t raw[50] = {};
        engine::ZONE_RECORD z{};
        z.left = ix * pw, z.right = ix == nx - 1 ? extent : (ix + 1) * pw;
        z.bottom = iy * ph, z.top = iy == ny - 1 ? extent : (iy + 1) * ph;
        int32_t first = -1, count = 0;
        for (size_t i = 0; i < order.size(); ++i)
          if (panel_of(own[size_t(order[i])]) == iy * nx + ix) {
            // Position i in the sorted order is also the offset in BOX1, because the boxes were
            // added in that order.
            if (first < 0) first = c.box_items.first[1] + int32_t(i);
            ++count;
          }
        z.first_item = first < 0 ? 0 : first;
        z.item_count = count;
        std::memcpy(raw, &z, sizeof z);
        runtime::add_item(d.ZONES, raw, "t");
      }
    runtime::add_item(engine::input_pass.CELLS, &c, "t");
    d.current_cell = cell;
    engine::create_connect_pass_arrays();
    for (int iy = 0; iy < ny; ++iy)
      for (int ix = 0; ix < nx; ++ix) {
        const int32_t w[4] = {ix * pw, ix == nx - 1 ? extent : (ix + 1) * pw, iy == ny - 1 ? extent : (iy + 1) * ph,
                              iy * ph};  // left, right, top, bottom
        std::memcpy(engine::panel.panel_window, w, sizeof w);
        // The read window reaches one unit past the panel on each side.
        const int32_t grown[4] = {w[0] - 1, w[1] + 1, w[2] + 1, w[3] - 1};
        std::memcpy(engine::panel.read_window, grown, sizeof grown);
        const Rect window{w[0], w[3], w[1], w[2]};
        engine::create_panel_connection_arrays();
        std::vector<FRACTURE_LINE> lines;
        auto add = [&](const Rect& r, int32_t number) {
          // A box on a seam touches the windows on both sides and enters both panels, which is
          // what lets the later step join groups across the seam.
          if (!touch(r, window)) return;
          const size_t from = lines.size();
          append_ring_lines(lines, rect(r.l, r.b, r.r, r.t), 1, number);
          // Strict comparisons: a box that merely reaches the panel border is not inside, since it
          // may continue or touch something in the next panel.
          const int16_t inside = r.l > w[0] && r.r < w[1] && r.t < w[2] && r.b > w[3];
          for (size_t i = from; i < lines.size(); ++i) {
            // The node number is written at byte 22 of the line, and only for the lines just
            // appended, starting at from.
            std::memcpy(reinterpret_cast<uint8_t*>(&lines[i]) + 22, &number, 4);
            lines[i].inside_panel = inside;
          }
        };
        // The cell's own boxes with their numbers as they stand now.
        for (int32_t i = 0; i < int32_t(own.size()); ++i) {
          BOX_INSTANCE b;
          // Read back for each panel rather than taken from own, because a box spanning panels may
          // have been renumbered by an earlier one.
          runtime::get_item(d.BOX1, c.box_items.first[1] + i, &b, "t");
          add(Rect{b.left, b.bottom, b.right, b.top}, b.header.connection_number);
        }
        for (const Placement& p : placements)
          for (size_t k = 0; k < final_[size_t(p.cell)].size(); ++k) {
            // cells_ and final_ both keep the given order of the boxes, so the same k gives a box
            // and its number.
            const Rect& r = cells_[size_t(p.cell)][k];
            add(Rect{r.l + p.dx, r.b + p.dy, r.r + p.dx, r.t + p.dy}, final_[size_t(p.cell)][k] + p.base);
          }
        if (!lines.empty()) {
          const int32_t array = make_line_array(lines, "FL_M1");
          engine::connect_within_lines(array, 1, engine::connect_pass_arrays().panel_layer[1],
                                       engine::connect_pass_arrays().panel_nodes, 0, 0, "test");
          runtime::release_virtual_array(array, "t");
        }
        engine::connect_local();
      }
    engine::connect_whole_chip();
    engine::release_connect_pass_arrays();
    // The map's length is how much POLY_CONN grew during this run; the record was stored with a
    // length of zero and is written again below.
    c.conn_maps[1] = runtime::number_of_items(d.POLY_CONN, "t") - c.conn_maps[0];
    engine::set_cell_record(c, "t");
    // The final numbers of the cell's own boxes, in their given order.
    std::vector<int32_t> numbers(own.size());
    for (size_t k = 0; k < own.size(); ++k) {
      BOX_INSTANCE b;
      runtime::get_item(d.BOX1, numbers_[k], &b, "t");
      numbers[k] = b.header.connection_number;
    }
    cells_.push_back(own);
    final_.push_back(numbers);
    return c;
  }
  // A number seen from the cell: through its map of subcell numbers.
  int32_t mapped(const CELL_RECORDS& c, int32_t number) {
    int32_t pair[2];
    // The search is confined to this cell's part of POLY_CONN, the last index included. An empty
    // map starting at 0 would give the window 0 to -1, which getpair1 treats as the whole array,
    // hence the test of the count. A number without a pair stands for itself.
    const int32_t at = engine::getpair1(engine::driver.POLY_CONN, number, pair, c.conn_maps[0],
                                        c.conn_maps[0] + c.conn_maps[1] - 1);
    return at >= 0 && c.conn_maps[1] > 0 ? pair[1] : number;
  }
  std::vector<std::vector<Rect>> cells_;
  std::vector<std::vector<int32_t>> final_;
  std::vector<int32_t> numbers_;
};

std::vector<Rect> random_boxes(std::mt19937& rng, int n, int32_t extent, int32_t size) {
  std::vector<Rect> out;
  for (int i = 0; i < n; ++i) {
    // Sides run from 2 to size + 1, and the right and top edges end at extent - 1 at most. The
    // extent must be larger than size + 1, or the remainder below could divide by zero.
    const int32_t w = 2 + int32_t(rng() % uint32_t(size)), h = 2 + int32_t(rng() % uint32_t(size));
    const int32_t l = int32_t(rng() % uint32_t(extent - w)), b = int32_t(rng() % uint32_t(extent - h));
    out.push_back(Rect{l, b, l + w, b + h});
  }
  return out;
}

TEST_F(ConnectChipTest, PanelsCellsAndPlacementsGiveTheFlatClasses) {
  // The fixed seed makes the layout the same on every run.
  std::mt19937 rng(2417);
  // The subcell: 70 boxes in 200 x 200, cut into 3 x 2 panels.
  const std::vector<Rect> sub = random_boxes(rng, 70, 200, 30);
  run_cell(0, sub, {}, 200, 3, 2);
  // The parent: 60 boxes of its own in 500 x 500, four placements of the
  // subcell that overlap each other and the parent's boxes, 4 x 3 panels.
  const std::vector<Rect> own = random_boxes(rng, 60, 500, 40);
  const int32_t n_sub = int32_t(sub.size()), n_own = int32_t(own.size());
  std::vector<Placement> places;
  const int32_t offsets[4][2] = {{0, 0}, {150, 20}, {290, 250}, {60, 290}};
  // With 60 own boxes and 70 in the subcell the bases are 60, 130, 200 and 270, so the placements
  // use 61..130, 131..200, 201..270 and 271..340.
  for (int k = 0; k < 4; ++k) places.push_back(Placement{0, offsets[k][0], offsets[k][1], n_own + k * n_sub});
  const CELL_RECORDS parent = run_cell(1, own, places, 500, 4, 3);

  // Flat figures and their numbers seen from the parent.
  std::vector<Rect> flat = own;
  // The parent's own boxes come first in both lists and already carry final numbers; placed boxes
  // still need the parent's map.
  std::vector<int32_t> number = final_[1];
  for (const Placement& p : places)
    for (int32_t k = 0; k < n_sub; ++k) {
      const Rect& r = sub[size_t(k)];
      flat.push_back(Rect{r.l + p.dx, r.b + p.dy, r.r + p.dx, r.t + p.dy});
      number.push_back(mapped(parent, final_[0][size_t(k)] + p.base));
    }
  ChipUnionFind reference(flat.size());
  for (size_t i = 0; i < flat.size(); ++i)
    for (size_t j = i + 1; j < flat.size(); ++j)
      if (touch(flat[i], flat[j])) reference.join(int(i), int(j));
  size_t joined = 0;
  for (size_t i = 0; i < flat.size(); ++i)
    for (size_t j = i + 1; j < flat.size(); ++j) {
      const bool same = reference.find(int(i)) == reference.find(int(j));
      // Comparing equality with equality catches a missed connection as well as a false one.
      ASSERT_EQ(number[i] == number[j], same) << "figures " << i << " and " << j;
      joined += same;
    }
  // Guards against a layout so sparse that the comparison would prove little: more than 340 pairs
  // must share a class.
  EXPECT_GT(joined, flat.size()) << "the layout connects many figures";
  // The subcell's own classes equal its brute force too.
  ChipUnionFind sub_reference(sub.size());
  for (size_t i = 0; i < sub.size(); ++i)
    for (size_t j = i + 1; j < sub.size(); ++j)
      if (touch(sub[i], sub[j])) sub_reference.join(int(i), int(j));
  // Cell 0 has no placements, so its numbers are compared directly, without base or map.
  for (size_t i = 0; i < sub.size(); ++i)
    for (size_t j = i + 1; j < sub.size(); ++j)
      ASSERT_EQ(final_[0][i] == final_[0][j], sub_reference.find(int(i)) == sub_reference.find(int(j)));
}

}  // namespace
