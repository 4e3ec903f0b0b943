// Panel counts along a side, the grid over a cell's box with its edges and
// pass border, and the grid accessors.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_cache.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/runtime/virtual.h"
#include "verify/engine/framework/tests/support.h"

namespace {

using namespace engine;

class PanelGridTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    reset_panel_grid();
    reset_loaded_rules();
    run_options.long_case = 1;  // no grid listing unless a test asks
  }
  void TearDown() override {
    reset_panel_grid();
    reset_loaded_rules();
    FrameworkTest::TearDown();
  }
};

TEST_F(PanelGridTest, CountPanelsSharesSmallRemaindersAndShrinksOnRepasses) {
  struct Case {
    int64_t length;
    int32_t panel;
    bool single;
    int32_t repass;
    int32_t count, step;
  };
  const Case cases[] = {
      {1001, 100, true, 0, 10, 100},  // remainder 1 is not above 100 / 100
      {1005, 100, true, 0, 11, 91},
      {50, 100, true, 0, 1, 50},
      {4000000000LL, 2147483647, true, 0, 2, 2000000000},
      {900, 100, false, 1, 6, 150},  // 9 / sqrt(2) = 6.36
      {900, 100, false, 2, 4, 225},  // 6 / sqrt(2) = 4.24
      {900, 100, true, 1, 1, 900},   // without MULTIREPASS a repass is one panel
      {150, 100, false, 3, 1, 150},
  };
  for (const Case& c : cases) {
    int32_t step = -1;
    EXPECT_EQ(count_panels(c.length, c.panel, c.single, c.repass, &step), c.count) << c.length << "/" << c.panel;
    EXPECT_EQ(step, c.step) << c.length << "/" << c.panel;
  }
}

TEST_F(PanelGridTest, GridEdgesPassBorderAndAccessors) {
  input_pass.input_scale = 1000;
  input_pass.output_scale = 0.001;
  panel_grid.panel_width = 100;
  panel_grid.panel_height = 2147483647;
  loaded_rules.pass_count = 2;
  run_options.pass_border[1] = 0.5;
  run_options.pass_border[2] = 1.0;
  CELL_RECORDS c{};
  c.cell_number = 3;
  c.cell_box[0] = 0, c.cell_box[1] = 1005, c.cell_box[2] = 400, c.cell_box[3] = 0;
  driver.cut_grid = 10;
  set_cell_panel_grid(c, 1, 0);
  EXPECT_EQ(panel_grid.pass_border, 502);  // 0.5 x 1000 + 2
  int32_t columns = 0, rows = 0;
  get_panel_grid_size(&columns, &rows);
  EXPECT_EQ(columns, 11);
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(is_single_panel());
  // Steps of 91 rounded to the cut grid of 10 from the edge before.
  EXPECT_EQ(panel_column_left(1), 0);
  EXPECT_EQ(panel_column_left(2), 90);
  EXPECT_EQ(panel_column_left(3), 180);
  EXPECT_EQ(panel_column_right(11), 1005);
  EXPECT_EQ(panel_row_top(1), 400);
  EXPECT_EQ(panel_row_bottom(1), 0);
  set_cell_panel_grid(c, 0, 0);
  EXPECT_EQ(panel_grid.pass_border, 1002);  // the largest of every pass
  set_cell_panel_grid(c, 2, 1);
  EXPECT_EQ(panel_grid.pass_border, 2);
  EXPECT_TRUE(is_single_panel());
  EXPECT_TRUE(has(stops([] { panel_column_left(2); }), "Internal error dopanels--1"));
  EXPECT_TRUE(has(stops([] { panel_column_right(0); }), "Internal error dopanels--2"));
  EXPECT_TRUE(has(stops([] { panel_row_top(2); }), "Internal error dopanels--3"));
  EXPECT_TRUE(has(stops([] { panel_row_bottom(-1); }), "Internal error dopanels--4"));
}

// A cut grid coarser than the panel step must not round neighbouring edges
// onto one another (0..1005 with panels of 47 on a grid of 100 gave columns
// whose right edge was not right of their left).
TEST_F(PanelGridTest, EdgesStayApartOnACoarseCutGrid) {
  struct Case {
    int32_t length, panel, grid;
  };
  const Case cases[] = {{1005, 47, 100}, {1005, 47, 0}, {100000, 333, 1000}, {1000, 999, 7}, {50, 10, 1000}};
  for (const Case& k : cases) {
    reset_panel_grid();
    panel_grid.panel_width = k.panel;
    panel_grid.panel_height = k.panel;
    driver.cut_grid = k.grid;
    CELL_RECORDS c{};
    c.cell_number = 1;
    c.cell_box[0] = 0, c.cell_box[1] = k.length, c.cell_box[2] = k.length, c.cell_box[3] = 0;
    set_cell_panel_grid(c, 1, 0);
    int32_t columns = 0, rows = 0;
    get_panel_grid_size(&columns, &rows);
    ASSERT_GE(columns, 1);
    ASSERT_EQ(columns, rows);
    EXPECT_EQ(panel_column_left(1), 0);
    EXPECT_EQ(panel_column_right(columns), k.length);
    EXPECT_EQ(panel_row_top(1), k.length);
    EXPECT_EQ(panel_row_bottom(rows), 0);
    for (int32_t i = 1; i <= columns; ++i) {
      EXPECT_LT(panel_column_left(i), panel_column_right(i)) << k.length << "/" << k.panel << "/" << k.grid;
      EXPECT_GT(panel_row_top(i), panel_row_bottom(i)) << k.length << "/" << k.panel << "/" << k.grid;
      if (i > 1) {
        EXPECT_EQ(panel_column_left(i), panel_column_right(i - 1));
        if (k.grid) {
          EXPECT_EQ(panel_column_left(i) % k.grid, 0);  // cuts lie on the grid
        }
      }
    }
    if (k.grid == 100) {
      EXPECT_EQ(columns, 11);
    }  // 100, 200, ..., 1000: as many cuts as the grid allows
  }
}

TEST_F(PanelGridTest, TopCellBoxNarrowedByTheCommandLine) {
  input_pass.input_scale = 10;
  driver.top_cell = 1;
  CELL_RECORDS c{};
  c.cell_number = 1;
  c.cell_box[0] = -100, c.cell_box[1] = 100, c.cell_box[2] = 100, c.cell_box[3] = -100;
  run_options.box_left = 2.5, run_options.box_top = 5;
  run_options.box_given = 1 | 8;
  set_cell_panel_grid(c, 1, 0);
  EXPECT_EQ(panel_grid.processed_box[0], 25);
  EXPECT_EQ(panel_grid.processed_box[1], 100);
  EXPECT_EQ(panel_grid.processed_box[2], 50);
  EXPECT_EQ(panel_grid.processed_box[3], -100);
  c.cell_number = 2;  // any other cell keeps its own box
  set_cell_panel_grid(c, 1, 0);
  EXPECT_EQ(panel_grid.processed_box[0], -100);
}

}  // namespace

namespace {

// The lattice of a cell's placements, asked again after the placements were
// written back in another order (as the zones sort them), some of them
// changed: the answer is the one the placements as they are now give.
TEST_F(PanelGridTest, ThePlacementLatticeIsThatOfThePlacementsInWhateverOrderTheyLie) {
  start_store();
  reset_panel_cache();
  input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
  std::vector<SUBCELL_INSTANCE> grid;
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 4; ++i) {
      SUBCELL_INSTANCE s{};
      s.cell = 2, s.orientation = 1, s.x = 100 + 7 * i, s.y = -50 + 5 * j;
      grid.push_back(s);
    }
  CELL_RECORDS cell{};
  cell.cell_number = 1;
  cell.subcells.count = int32_t(grid.size());
  cell.subcells.first = runtime::number_of_items(input_pass.SUB0, "test");
  runtime::add_items(input_pass.SUB0, cell.subcells.count, grid.data(), "test");
  PlacementLattice first;
  ASSERT_TRUE(placement_lattice(cell, &first));
  EXPECT_EQ(first.nx, 4);
  EXPECT_EQ(first.ny, 3);
  EXPECT_EQ(first.dx, 7);
  EXPECT_EQ(first.dy, 5);
  struct Case {
    const char* what;
    void (*change)(SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE& other);
    bool lattice;
  };
  const Case cases[] = {
      {"the same placements", [](SUBCELL_INSTANCE&, const SUBCELL_INSTANCE&) {}, true},
      {"one moved between two points", [](SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE&) { s.x += 3; }, false},
      {"one moved beyond the last column", [](SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE&) { s.x += 28; }, false},
      {"two on one point", [](SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE& o) { s.x = o.x, s.y = o.y; }, false},
      {"one turned", [](SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE&) { s.orientation = 2; }, false},
      {"one of another cell", [](SUBCELL_INSTANCE& s, const SUBCELL_INSTANCE&) { s.cell = 3; }, false},
  };
  for (const Case& c : cases) {
    // The lattice is found again from the placements in their first order.
    runtime::set_items(input_pass.SUB0, cell.subcells.first, cell.subcells.count, grid.data(), "test");
    ASSERT_TRUE(placement_lattice(cell, nullptr)) << c.what;
    std::vector<SUBCELL_INSTANCE> now(grid.rbegin(), grid.rend());
    std::swap(now[2], now[7]);
    c.change(now[5], now[9]);
    runtime::set_items(input_pass.SUB0, cell.subcells.first, cell.subcells.count, now.data(), "test");
    PlacementLattice l;
    EXPECT_EQ(placement_lattice(cell, &l), c.lattice) << c.what;
    if (c.lattice) {
      EXPECT_EQ(l.x0, first.x0) << c.what;
      EXPECT_EQ(l.y0, first.y0) << c.what;
      EXPECT_EQ(l.nx * 10 + l.ny, first.nx * 10 + first.ny) << c.what;
    }
  }
  reset_panel_cache();
}

}  // namespace
