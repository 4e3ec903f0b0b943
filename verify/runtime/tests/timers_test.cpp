/*
 * Exercises the runtime's timers: starting and stopping, the push and pop stack, the report,
 * duration formats, sort timers and addition groups. The fixture sets up the timer table and
 * labels timer 0 before each test, and a test labels the other timers it uses. Reports are written
 * to a log in the temporary directory, which is closed before it is read back so that the text is
 * complete. Tests that need a different table size reset the runtime and initialize the timers
 * again.
 */
#include "support.h"

#include <time.h>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

void sleep_ms(int ms) {
  // The whole delay goes into the nanosecond field, which must stay below one second, so ms has to
  // be less than 1000.
  struct timespec ts {0, long(ms) * 1000000L};
  nanosleep(&ts, nullptr);
}

class TimersTest : public RuntimeTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since it resets the runtime and would undo the timer
    // table made here.
    RuntimeTest::SetUp();
    init_timers(20, 10);
    label_timer(0, "Total", 0, 0);
  }
};

TEST_F(TimersTest, ATimerStartsOnlyWhileItsBaseRuns) {
  // The third argument names the base, so timer 2 depends on timer 1. Starting it while timer 1 is
  // idle is silently ignored, not an error.
  label_timer(2, "Input", 1, 0);
  label_timer(1, "Pass", 0, 0);
  start_timer(2);
  EXPECT_EQ(is_timer_running(2), 0);
  start_timer(1);
  start_timer(2);
  EXPECT_EQ(is_timer_running(2), 1);
  stop_timer(2);
  stop_timer(1);
}

TEST_F(TimersTest, OnTopTimeLeavesOutTheTimeAboveIt) {
  label_timer(3, "A", 0, 0);
  label_timer(4, "B", 0, 0);
  push_timer(3);
  sleep_ms(30);
  push_timer(4);
  sleep_ms(60);
  pop_timer(4);
  pop_timer(3);
  run.log_stream = open_text_write("t.log");
  report_timers("Running time:", run.log_stream, 0, 1, 0, 0, 1, 0);
  close_all_text_writes();
  std::string text = read("t.log");
  EXPECT_NE(text.find("Running time:\n"), std::string::npos);
  EXPECT_NE(text.find("                             B"), std::string::npos);
  EXPECT_NE(text.find("A TOP"), std::string::npos);
  EXPECT_NE(text.find(" ALL TOP\n"), std::string::npos);  // B was on top all its time
  // Timer 3 runs on while timer 4 is above it, so its full time is about 30 + 60 = 90 ms; the
  // bound leaves a little room for clock rounding.
  EXPECT_GE(get_timer_milliseconds(3), 85);
}

TEST_F(TimersTest, PoppingAnotherTimerStopsNamingBoth) {
  label_timer(5, "Outer", 0, 0);
  label_timer(6, "Inner", 0, 0);
  push_timer(5);
  push_timer(6);
  stops([] { pop_timer(5); });
  EXPECT_NE(console().find("Attempt to pop timer Outer(#5), when top of stack is Inner(#6)"),
            std::string::npos);
  // The failed pop left the run stopped with timers on the stack; the reset gives the next case an
  // empty stack.
  reset_runtime();
  init_timers(3, 2);
  stops([] { pop_top_timer(); });
  EXPECT_NE(console().find("Pop timers before they are started."), std::string::npos);
}

TEST_F(TimersTest, Durations) {
  // Seconds are rounded before they are split, so 59.6 carries into a full minute and 3599.7 into
  // a full hour. The last flag forces the hour field even when it is 0.
  EXPECT_STREQ(format_hms(59.6, 0, 0), "1:00");
  EXPECT_STREQ(format_hms(3599.7, 0, 0), "1:00:00");
  EXPECT_STREQ(format_hms(61, 0, 1), "0:01:01");
  EXPECT_STREQ(format_duration(125000), "2:05");
  // The digits as "%ld:%02ld" and "%ld:%02ld:%02ld" give them, past a day
  // and below zero too.
  const struct {
    // Part seconds are cut off, so 999 ms shows as 0:00. For negative times each field keeps its
    // own sign: -100 seconds is -1 minute and -40 seconds, printed as "-1:-40".
    int64_t ms;
    const char* text;
  } cases[] = {{0, "0:00"},           {999, "0:00"},          {9000, "0:09"},         {600000, "10:00"},
               {3599000, "59:59"},    {3600000, "1:00:00"},   {36061000, "10:01:01"}, {360000000, "100:00:00"},
               {-100000, "-1:-40"},   {-5000, "0:-5"}};
  for (const auto& c : cases) EXPECT_STREQ(format_duration(c.ms), c.text) << c.ms;
  EXPECT_STREQ(format_timer_time(7), "0:00");
  // The result is rounded to the nearest millisecond; cutting off would give 1234.
  EXPECT_EQ(seconds_to_milliseconds(1.2345), 1235);
}

TEST_F(TimersTest, HiddenLabelsShowOnceTheTimerRan) {
  // A leading '!' keeps an unused timer out of the report. Once the timer has run, the line
  // appears without the mark.
  label_timer(7, "!Hidden", 0, 0);
  run.log_stream = open_text_write("a.log");
  report_timers("", run.log_stream, 0, 0, 0, 0, 0, 0);
  close_all_text_writes();
  EXPECT_EQ(read("a.log").find("Hidden"), std::string::npos);
  start_timer(7);
  stop_timer(7);
  run.log_stream = open_text_write("b.log");
  report_timers("", run.log_stream, 0, 0, 0, 0, 0, 0);
  close_all_text_writes();
  std::string text = read("b.log");
  EXPECT_NE(text.find("Hidden"), std::string::npos);
  EXPECT_EQ(text.find("!Hidden"), std::string::npos);
}

TEST_F(TimersTest, SortTimerStacks) {
  set_sort_timer(1);
  for (int k = 0; k < 10; ++k) push_sort_timer(10 + k);
  EXPECT_EQ(get_current_sort_timer(), 19);
  // As many pops as pushes bring back timer 1, the one chosen by set_sort_timer.
  for (int k = 0; k < 10; ++k) pop_sort_timer();
  EXPECT_EQ(get_current_sort_timer(), 1);
  push_sort_stack_timer(4);
  pop_sort_stack_timer();
  EXPECT_EQ(get_current_sort_stack_timer(), 0);
}

TEST_F(TimersTest, AdditionGroups) {
  label_timer(1, "One", 0, 0);
  label_timer(2, "Two", 0, 0);
  for (int k = 1; k <= 10; ++k) form_timer_group_2(k, ("Group" + std::to_string(k)).c_str(), 1, 2, 0);
  // The eleventh group only prints a message and is left out; the run goes on, so stops() is not
  // used.
  form_timer_group_2(11, "Eleventh", 1, 2, 0);
  EXPECT_NE(console().find("Attempt to form more then 10 timer addition groups with Eleventh"),
            std::string::npos);
  start_timer(1);
  stop_timer(1);
  run.log_stream = open_text_write("g.log");
  report_timers("", run.log_stream, 0, 0, 0, 0, 0, 0);
  close_all_text_writes();
  std::string text = read("g.log");
  EXPECT_NE(text.find("Group10"), std::string::npos);
  EXPECT_EQ(text.find("Eleventh"), std::string::npos);
  reset_runtime();
  init_timers(3, 2);
  form_timer_group_2(1, "G", 1, 2, 0);
  // Group 1 already has the label "G", and giving it another one ends the run.
  stops([] { form_timer_group_2(1, "H", 1, 2, 0); });
  EXPECT_NE(console().find("Duplicate add groups label."), std::string::npos);
}

TEST_F(TimersTest, MisuseStops) {
  stops([] { start_timer(99); });
  EXPECT_NE(console().find("Attempt to start timer 99 of 0-20."), std::string::npos);
  label_timer(8, "Eight", 0, 0);
  stops([] { label_timer(8, "Again", 0, 0); });
  EXPECT_NE(console().find("Run canceled."), std::string::npos);
  int t = 0;
  reset_runtime();
  init_timers(2, 2);
  // Timer 1 is handed out through t, and the last argument has it started at once. That is why the
  // start_timer call below draws a warning, which does not stop the run.
  make_timer("made", &t, 0, 0, 1);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(is_timer_running(1), 1);
  start_timer(1);
  EXPECT_NE(console().find("WARNING--Attempt to start timer 1, made, still running."), std::string::npos);
}

}  // namespace
