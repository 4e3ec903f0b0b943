// The engine run's refusal of an empty hook site, and the automatic panel
// size from the vertex count.
#include <gtest/gtest.h>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/engine_run.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/tests/support.h"

namespace {

using namespace engine;

// The first test calls check_program_hooks() with an empty hook table, then with a checker's full
// table, then with program_kind 1, which asks for three more hooks. The second builds a top cell
// of boxes in the run's arrays and lets set_panel_size() choose a panel from their vertices.
// Hooks, panel grid and rules are global, so they are cleared both before and after each test.
class EngineRunTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    reset_program_hooks();
    reset_panel_grid();
    reset_loaded_rules();
    reset_readpass();
    run_options.long_case = 1;
  }
  void TearDown() override {
    // The hook test sets this to 1; left so, it would make a later check in the same process ask
    // for the cell circuit hooks too.
    driver.program_kind = 0;
    reset_program_hooks();
    reset_panel_grid();
    reset_loaded_rules();
    FrameworkTest::TearDown();
  }
};

TEST_F(EngineRunTest, AHookSiteTheProgramLeavesEmptyIsRefused) {
  std::string text = stops([] { check_program_hooks(); });
  EXPECT_TRUE(has(text, "Internal error hooks--1")) << text;
  for (const char* name : {"program_opcodes", "after_input_pass", "start_error_check", "end_error_check",
                           "check_fills", "start_panel", "end_panel", "warn_error_count"})
    EXPECT_TRUE(has(text, name)) << name;
  ProgramHooks& h = program_hooks();
  h.program_opcodes = [](formats::rulefile::Action) {};
  h.after_input_pass = [] {};
  h.start_error_check = h.end_error_check = h.check_fills = h.warn_error_count = [] {};
  h.start_panel = h.end_panel = [](int32_t, int, const CELL_RECORDS&) {};
  check_program_hooks();  // the checker's table is whole
  driver.program_kind = 1;
  text = stops([] { check_program_hooks(); });
  for (const char* name : {"skip_cell_circuit", "start_cell_circuit", "close_cell_circuit"})
    EXPECT_TRUE(has(text, name)) << name;
}

TEST_F(EngineRunTest, AutomaticPanelSizeKeepsEveryPanelUnderTheVertexLimit) {
  input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
  input_pass.BOX0 = runtime::create_virtual_array("BOX0", sizeof(BOX_INSTANCE));
  input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
  CELL_RECORDS top{};
  top.cell_box[0] = 0, top.cell_box[1] = 4000, top.cell_box[2] = 1000, top.cell_box[3] = 0;
  // 40 x 10 boxes of 4 vertices; more of them in the left quarter.
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t y = 0; y < 10; ++y)
      for (int k = 0; k < (x < 10 ? 3 : 1); ++k) {
        BOX_INSTANCE b{};
        b.header.layer = 1;
        b.left = x * 100 + 10, b.right = x * 100 + 50, b.top = y * 100 + 50, b.bottom = y * 100 + 10;
        const int32_t at = runtime::add_item(input_pass.BOX0, &b, "t");
        // The cell keeps only the index of its first box and a count, so its boxes must lie one
        // after another in BOX0.
        if (top.box_items.count[0]++ == 0) top.box_items.first[0] = at;
      }
  // The left ten columns hold 300 boxes and the other thirty also 300, so 600 boxes give 2400
  // vertices. Half of them lie in a quarter of the width, so a panel sized from the average
  // density would exceed 100 there.
  top.vertex_estimate = 4 * top.box_items.count[0];
  runtime::add_item(input_pass.CELLS, &top, "t");
  panel_grid.main_memory_bytes = 1048576.0;
  set_panel_size(0, 0, 100);  // 100 vertices a panel
  EXPECT_LE(max_panel_vertices(top), 100);
  EXPECT_LT(panel_grid.panel_width, 4000);
  EXPECT_TRUE(has(console(), "Computing panel size..."));
  // Nothing to count: one panel.
  top.vertex_estimate = 0;
  runtime::set_item(input_pass.CELLS, 0, &top, "t");
  reset_panel_grid();
  // The reset before this clears the size found above and the memory figure with it, so the figure
  // is set again.
  panel_grid.main_memory_bytes = 1048576.0;
  top.box_items.count[0] = 0;
  runtime::set_item(input_pass.CELLS, 0, &top, "t");
  set_panel_size(0, 0, 100);
  EXPECT_EQ(panel_grid.panel_width, 2147483647);
  EXPECT_EQ(panel_grid.panel_height, 2147483647);
}

}  // namespace
