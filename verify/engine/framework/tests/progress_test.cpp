// The run's standard timers, the start line, the memory question and the
// time accounting per cell and pass.
#include <gtest/gtest.h>

#include "verify/engine/framework/progress.h"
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

}  // namespace
