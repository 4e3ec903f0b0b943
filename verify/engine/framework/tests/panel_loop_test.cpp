// The panel loop with failures put in: a failing panel is undone and run
// again in halves without leaving its figures twice, code 102 divides in y,
// a size that failed divides later panels first, and a panel that cannot be
// divided further stops the run with its texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panel_loop.h"
#include "verify/engine/framework/tests/support.h"

namespace {

using namespace engine;
using Window = std::array<int32_t, 4>;  // left, right, top, bottom

// What the fake steps saw and made.
std::vector<Window> reads;
std::vector<Window> outputs;  // one "figure" per finished panel
size_t saved_outputs = 0;
std::function<int(const Window&)> failure;  // the failure code for a panel, 0 none

Window current() {
  return Window{panel.panel_window[0], panel.panel_window[1], panel.panel_window[2], panel.panel_window[3]};
}

class PanelLoopTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    reset_panel_grid();
    reset_loaded_rules();
    reset_panel_loop();
    reset_program_hooks();
    reads.clear();
    outputs.clear();
    saved_outputs = 0;
    failure = [](const Window&) { return 0; };
    run_options.long_case = 1;
    run_options.display_interval = 0;
    input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
    cell_.cell_number = 0;
    cell_.cell_box[0] = 0, cell_.cell_box[1] = 800, cell_.cell_box[2] = 400, cell_.cell_box[3] = 0;
    runtime::add_item(input_pass.CELLS, &cell_, "test");
    driver.current_cell = 0;
    driver.current_pass = 1;
    loaded_rules.pass_count = 1;
    panel_grid.panel_width = 400;
    panel_grid.panel_height = 400;
    PanelSteps& s = panel_steps();
    s.read = [](int, const CELL_RECORDS&, const int32_t*, int32_t, const uint8_t*) { reads.push_back(current()); };
    s.save_start = [] { saved_outputs = outputs.size(); };
    s.restore_start = [](int64_t) { outputs.resize(saved_outputs); };
    s.actions = [](int16_t) {
      panel.rule_under_work = 7;
      outputs.push_back(current());  // a result made before the failure
      const int code = failure(current());
      if (code) abort_panel(code, "Too many lines in a horizontal slice.");
      panel.rule_under_work = 0;
      outputs.pop_back();
    };
    s.output = [] { outputs.push_back(current()); };
    s.create_connection_arrays = nullptr;
    s.connect_local = nullptr;
  }
  void TearDown() override {
    reset_program_hooks();
    reset_panel_loop();
    reset_panel_grid();
    reset_loaded_rules();
    FrameworkTest::TearDown();
  }
  // The panels tile the cell: no overlap, no gap, every area once.
  void expect_tiling() {
    int64_t area = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
      const Window& a = outputs[i];
      area += int64_t(a[1] - a[0]) * (a[2] - a[3]);
      for (size_t j = i + 1; j < outputs.size(); ++j) {
        const Window& b = outputs[j];
        const bool overlap = a[0] < b[1] && b[0] < a[1] && a[3] < b[2] && b[3] < a[2];
        EXPECT_FALSE(overlap) << "panel " << i << " and " << j;
      }
    }
    EXPECT_EQ(area, 800 * 400);
  }
  CELL_RECORDS cell_{};
};

TEST_F(PanelLoopTest, AFailingPanelIsHalvedAndLaterPanelsThatLargeAreDividedFirst) {
  // The first panel fails once, as a whole; its halves fit.
  int failures = 0;
  failure = [&](const Window& w) { return (w[1] - w[0] == 400 && failures++ == 0) ? 5 : 0; };
  static int recovered = 0;
  recovered = 0;
  program_hooks().recover_error_panel = [](int32_t, int, const CELL_RECORDS&) { ++recovered; };
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  EXPECT_EQ(recovered, 1);  // the program puts back what the failed attempt counted
  const std::vector<Window> expected = {{0, 200, 400, 0}, {200, 400, 400, 0}, {400, 600, 400, 0}, {600, 800, 400, 0}};
  EXPECT_EQ(outputs, expected);  // the failed panel's result is gone, nothing twice
  expect_tiling();
  // The second panel was divided before it was read: one failed read only.
  EXPECT_EQ(reads.size(), 5u);
  EXPECT_EQ(panel.width_limit, 400);
  const std::string text = console();
  EXPECT_TRUE(has(text, "Panel 1, from x=0 to 400, y=0 to 400 was too complex on rule 7, pass 1."));
  EXPECT_TRUE(has(text, "Failure 5, Too many lines in a horizontal slice."));
  EXPECT_TRUE(has(text, "Panel dimensions were 400 by 400"));
  EXPECT_TRUE(has(text, "New panel dimensions are 200 by 400"));
}

TEST_F(PanelLoopTest, CodeOneHundredTwoDividesInYEvenWhenWide) {
  panel_grid.panel_width = 800;  // one panel, wider than high
  bool failed = false;
  failure = [&](const Window&) {
    if (failed) return 0;
    failed = true;
    return 102;
  };
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  const std::vector<Window> expected = {{0, 800, 400, 200}, {0, 800, 200, 0}};
  EXPECT_EQ(outputs, expected);
  EXPECT_EQ(panel.height_limit, 400);
  EXPECT_EQ(panel.width_limit, 2147483647);
  // A code below 10 on the same wide panel divides it in x.
  reset_panels();
  outputs.clear();
  failed = false;
  failure = [&](const Window&) {
    if (failed) return 0;
    failed = true;
    return 3;
  };
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  const std::vector<Window> in_x = {{0, 400, 400, 0}, {400, 800, 400, 0}};
  EXPECT_EQ(outputs, in_x);
}

TEST_F(PanelLoopTest, RepeatedFailuresDivideUntilAPartFits) {
  // Only panels of at most 100 x 100 fit: each failure halves again.
  failure = [](const Window& w) { return (w[1] - w[0] > 100 || w[2] - w[3] > 100) ? 20 : 0; };
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  EXPECT_EQ(outputs.size(), 32u);
  for (const Window& w : outputs) {
    EXPECT_LE(w[1] - w[0], 100);
    EXPECT_LE(w[2] - w[3], 100);
  }
  expect_tiling();
}

TEST_F(PanelLoopTest, APanelThatNeverFitsStopsWithTheTexts) {
  failure = [](const Window&) { return 4; };
  run_options.pass_border[1] = -1.0;  // the smallest border: 1 unit
  std::string text = stops([&] { run_panel_grid(cell_, 1, 1, 0, nullptr); });
  EXPECT_TRUE(has(text, "Panel is too small to subdivide further."));
  EXPECT_TRUE(has(text, "Run aborted."));
  EXPECT_FALSE(has(text, "Sometimes, data in large panels"));  // said only after pass 1
  EXPECT_FALSE(has(text, "right less than left"));  // a 1-unit panel is not halved into nothing
  reset_panels();
  driver.current_pass = 2;
  loaded_rules.pass_count = 2;
  text = stops([&] { run_panel_grid(cell_, 2, 1, 0, nullptr); });
  EXPECT_TRUE(has(text, "Sometimes, data in large panels")) << text.substr(text.size() - 600);
}

TEST_F(PanelLoopTest, NoRecoveryInARepassOrOutsideAPanel) {
  failure = [](const Window&) { return 6; };
  driver.repass_number = 1;
  const int32_t list = runtime::create_virtual_array("old interpanel", 4);
  std::string text = stops([&] { run_panel_grid(cell_, 1, 1, list, nullptr); });
  driver.repass_number = 0;
  EXPECT_TRUE(has(text, "The program cannot recover; the run must be restarted."));
  EXPECT_TRUE(has(text, "MULTI_REPASS"));
  EXPECT_TRUE(has(text, "Run aborted."));
  // Advice for this system: no product names, no support desk.
  EXPECT_FALSE(has(text, "TECHNICAL SUPPORT"));
  EXPECT_FALSE(has(text, "reboot"));
  EXPECT_FALSE(has(text, "multi-tasking OS"));
  reset_panels();
  text = stops([] { abort_panel(1, "Too many lines in a horizontal slice."); });
  EXPECT_TRUE(has(text, "Not enough memory to run."));
  EXPECT_TRUE(has(text, "Early failure 1, Too many lines in a horizontal slice."));
}

TEST_F(PanelLoopTest, ConnectPanelsMakeConnectionsAndWriteNothing) {
  static int made = 0, connected = 0;
  made = connected = 0;
  panel_steps().create_connection_arrays = [] { ++made; };
  panel_steps().connect_local = [] { ++connected; };
  run_panel_grid(cell_, 1, 2, 0, nullptr);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(connected, 2);
  EXPECT_TRUE(outputs.empty());
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  EXPECT_EQ(connected, 2);  // geometry panels make no local connections
  EXPECT_EQ(outputs.size(), 2u);
}

TEST_F(PanelLoopTest, ReadWindowHasTheBorderAndClipWindowReachesOutAtCellEdges) {
  run_options.pass_border[1] = 10;  // user units at scale 1: 12 units
  std::vector<Window> read_windows, clips;
  static std::vector<Window>* rw = nullptr;
  static std::vector<Window>* cw = nullptr;
  rw = &read_windows, cw = &clips;
  panel_steps().read = [](int, const CELL_RECORDS&, const int32_t* w, int32_t, const uint8_t*) {
    rw->push_back(Window{w[0], w[1], w[2], w[3]});
    const int32_t* c = panel.output_clip_window;
    cw->push_back(Window{c[0], c[1], c[2], c[3]});
  };
  run_panel_grid(cell_, 1, 1, 0, nullptr);
  ASSERT_EQ(read_windows.size(), 2u);
  EXPECT_EQ(read_windows[0], (Window{-12, 412, 412, -12}));
  EXPECT_EQ(clips[0], (Window{-12, 400, 412, -12}));  // the inner edge stays
  EXPECT_EQ(clips[1], (Window{400, 812, 412, -12}));
  EXPECT_EQ(+panel.on_cell_edge[0], 0);  // the last panel: right, top and bottom lie on the cell's edges
  EXPECT_EQ(+panel.on_cell_edge[1], 1);
}

}  // namespace
