// The run's standard timers, the start line, the memory question and the
// time accounting per cell and pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/tests/support.h"

namespace {

using namespace engine;

class ProgressTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    reset_progress();
  }
  void TearDown() override {
    reset_progress();
    FrameworkTest::TearDown();
  }
};

TEST_F(ProgressTest, StandardTimersAndIntervals) {
  define_run_timers();
  for (int k = 0; k <= 6; ++k) EXPECT_TRUE(runtime::is_timer_labelled(k)) << k;
  EXPECT_FALSE(runtime::is_timer_labelled(7));
  EXPECT_TRUE(runtime::is_timer_running(0));
  EXPECT_EQ(get_sort_timer(), 6);
  set_progress_intervals(1.5, 2.0);
  EXPECT_EQ(get_report_interval(), 90000);
  EXPECT_EQ(progress.refresh_interval_ms, 2000);
}

TEST_F(ProgressTest, StartLineGoesToLogAndConsole) {
  log_run_start();
  EXPECT_EQ(progress.start_line.rfind("Started ", 0), 0u);
  EXPECT_TRUE(has(progress.start_line, " Meg memory"));
  EXPECT_TRUE(has(console(), progress.start_line + "\n"));
  EXPECT_TRUE(has(log_text(), progress.start_line + "\n"));
}

TEST_F(ProgressTest, MemoryQuestionOnlyForARealShortfall) {
  run_options.memory_mb = 300;
  check_memory_granted(299.5 * 1048576);  // within a megabyte
  EXPECT_FALSE(has(console(), "You requested"));
  run_options.tavo = 1;  // started for the editor: never asked
  check_memory_granted(250 * 1048576.0);
  EXPECT_FALSE(has(console(), "You requested"));
  run_options.tavo = 0;
  // No terminal: the answer is the default N and the run is canceled.
  const std::string text = stops([] { check_memory_granted(250 * 1048576.0); });
  EXPECT_TRUE(has(text, "You requested 300.0 Meg memory, and the system allocated 250.0"));
  // The advice speaks of this system's memory limits, not another's.
  EXPECT_TRUE(has(text, "ulimit"));
  EXPECT_FALSE(has(text, "Windows"));
  EXPECT_TRUE(has(text, "Run canceled."));
}

TEST_F(ProgressTest, TimeBookedToThePreviousCellsAndPasses) {
  driver.current_cell = 1;
  driver.current_pass = 1;
  account_progress_time();
  EXPECT_GE(progress.cell_start, 0);
  EXPECT_GE(progress.pass_start, 0);
  driver.current_pass = 0;
  account_progress_time();
  EXPECT_EQ(progress.pass_start, -1);
  EXPECT_GE(progress.previous_passes_ms, 0);
  driver.current_cell = 2;
  account_progress_time();
  EXPECT_EQ(progress.previous_passes_ms, 0);
  EXPECT_EQ(progress.accounted_cell, 2);
}

// The extractor's one-line display overwrites its texts on a terminal only:
// a console that is captured or written to a file keeps a line per text.
TEST_F(ProgressTest, OneLineDisplayKeepsALinePerTextOffATerminal) {
  progress.one_line = 1;
  driver.current_cell = -1;
  show_progress("Reading.");
  show_progress("Pass wrap up.");
  const std::string text = console();
  EXPECT_TRUE(has(text, "Reading.\n")) << text;
  EXPECT_TRUE(has(text, "Pass wrap up.\n")) << text;
  EXPECT_FALSE(has(text, "Reading.Pass")) << text;
}

// The display's shares are whole thousandths and hundredths of a percent:
// written as printf's "%lg" writes them, and any other number by printf.
TEST(GeneralNumber, WritesWhatPrintfWrites) {
  auto expect_same = [](double v) {
    char want[64];
    std::snprintf(want, sizeof want, "%lg", v);
    std::string got;
    append_general_number(got, v);
    ASSERT_EQ(got, want) << v;
  };
  for (int k = 0; k <= 100000; ++k) {
    expect_same(k / 1000.0);
    expect_same(std::round(k / 1000.0 * 100000) / 1000 / 100);
    expect_same(k / 100.0);
  }
  for (double v : {999.999, 1000.0, 1234.5, 1e-4, 1.5e-5, 0.0004, -0.0, -2.5, 1e300, 1.0 / 3, 99.9999, 123456789.0,
                   std::nan(""), double(INFINITY)})
    expect_same(v);
}

// The panel lines of a pass under way, written as the formats of the
// display give them.
TEST_F(ProgressTest, PanelLinesOfAPassUnderWay) {
  driver.current_cell = -1;
  driver.current_pass = 2;
  driver.repass_number = 0;
  panel.done_fraction = 0.4567;
  panel.done_since_failure = 0.4567;
  panel.panel_time_ms = 61000;
  panel.area_share = 0.00003;
  show_progress("Reading.");
  panel.done_fraction = 0.5;
  panel.done_since_failure = 0.25;
  panel.area_share = 0.125;
  driver.repass_number = 3;
  show_progress("Reading.");
  const std::string text = console();
  EXPECT_TRUE(has(text, "45.67% of ")) << text;
  EXPECT_TRUE(has(text, " (pass 2) took 1:01 Est time to go for pass=1:12\n")) << text;
  EXPECT_TRUE(has(text, "Current panel is 0.003% of cell area; 45.67% of area done; Reading.\n")) << text;
  EXPECT_TRUE(has(text, "Last 25% of ")) << text;
  EXPECT_TRUE(has(text, " (pass 2-3) took 1:01 Est time to go for repass=2:02\n")) << text;
  EXPECT_TRUE(has(text, "Current panel is 12.5% of cell area; 50% of area done; Reading.\n")) << text;
}

}  // namespace
