/*
 * Checks how Escape, ^C and other keys act during a check, a timed pause and a poll, and how the
 * cursor column follows the output. The state under test is runtime::console, while
 * this->console() is the text captured by the fixture. That state lasts from call to call, so a
 * test with several cases resets the runtime between them. The terminal is off unless a test turns
 * it on.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class ConsoleTest : public RuntimeTest {};

TEST_F(ConsoleTest, EscapeStopsThePassOnce) {
  keys_.set_interactive(true);
  // One check reads past the 'a' and still finds the Escape behind it.
  keys_.add('a');
  keys_.add(27);
  check_escape("");
  EXPECT_EQ(runtime::console.escape_pressed, 1);
  EXPECT_EQ(run.crash_report_level, 0);
  EXPECT_EQ(this->console(), "\n**************Run stopped by <ESC>****************\n");
  keys_.add(27);
  check_escape("");
  EXPECT_EQ(keys_.keys_left(), 1u);  // later checks do nothing
}

TEST_F(ConsoleTest, FatalEscapeEndsTheRun) {
  keys_.set_interactive(true);
  set_escape_fatal(1);
  keys_.add(27);
  stops([] { check_escape(""); });
  EXPECT_NE(this->console().find("**************Run stopped by <ESC>**************"),
            std::string::npos);
}

TEST_F(ConsoleTest, AnEscapeDuringATimedPauseIsHandledAsAnyOther) {
  keys_.set_interactive(true);
  keys_.add(27);
  keys_.add(13);
  pause_seconds(30, "Pausing 30 seconds to show input.  <Enter> to continue.");
  EXPECT_EQ(runtime::console.escape_pressed, 1);
  EXPECT_NE(this->console().find("Run stopped by <ESC>"), std::string::npos);
  EXPECT_NE(this->console().find("Proceeding...\n"), std::string::npos);
  // Made fatal, it ends the run; switched off, it is passed over.
  reset_runtime();
  // Must follow the reset: once an Escape has been noted, later checks do nothing.
  set_escape_fatal(1);
  keys_.add(27);
  stops([] { pause_seconds(30, "Pausing"); });
  EXPECT_NE(this->console().find("**************Run stopped by <ESC>**************"),
            std::string::npos);
  reset_runtime();
  disable_escape_check();
  keys_.add(27);
  pause_seconds(30, "Pausing");
  EXPECT_EQ(runtime::console.escape_pressed, 0);
}

TEST_F(ConsoleTest, NoKeysAreReadWhenNotATerminal) {
  keys_.add(27);
  check_escape("");
  poll_keyboard("");
  EXPECT_EQ(runtime::console.escape_pressed, 0);
  EXPECT_EQ(keys_.keys_left(), 1u);
}

TEST_F(ConsoleTest, PollQueuesKeysAndStopsOnControlC) {
  keys_.set_interactive(true);
  // One key more than the queue holds: 256 are kept and the last is refused with a bell. Keys come
  // out oldest first.
  for (int k = 0; k < 257; ++k) keys_.add('a' + k % 26);
  for (int k = 0; k < 257; ++k) poll_keyboard("");
  EXPECT_EQ(runtime::console.queue_count, 256);
  EXPECT_EQ(this->console(), "\a");
  EXPECT_EQ(next_answer_key(), 'a');
  EXPECT_EQ(next_answer_key(), 'b');
  // ^C acts at once, though 254 keys are still waiting in the queue.
  keys_.add(3);
  stops([] { poll_keyboard("Stopping"); });
  EXPECT_NE(this->console().find("Stopping\n"), std::string::npos);
  EXPECT_NE(this->console().find("Program stopped by user ^c."), std::string::npos);
}

TEST_F(ConsoleTest, CursorColumnFollowsTheOutput) {
  // Columns count from 1, so three characters lead to column 4.
  EXPECT_EQ(get_cursor_column(), 1);
  console_write("abc");
  EXPECT_EQ(get_cursor_column(), 4);
  console_write("\n");
  EXPECT_EQ(get_cursor_column(), 1);
}

}  // namespace
