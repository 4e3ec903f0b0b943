/*
 * Checks what the runtime prints and how it ends a run: the console cursor, fatal stops with their
 * close-up hook, word wrap, the ring of formatting buffers, banners, and the split of messages
 * between log and console. A fatal stop prints its message, calls the hook once and ends with the
 * hook's code, which stops hands back to the test. State such as the cursor, the ring position and
 * the warning count lasts from call to call, so the order of calls within a test matters.
 */
#include "support.h"
#include <cstdio>
#include <cstring>
#include <string>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class MessagesTest : public RuntimeTest {};

// The cursor follows what the console was given: a line break starts a new
// row, a carriage return goes back to column 1, a backspace one column back.
TEST_F(MessagesTest, ConsoleCursorFollowsTheTextWritten) {
  const struct {
    const char* text;
    int column, rows;
  } cases[] = {
      {"", 1, 0},           {"abc", 4, 0},        {"abc\n", 1, 1},      {"a\nbc\nde", 3, 2},
      {"\n\n\n", 1, 3},  {"abc\rd", 2, 0},    {"ab\bc", 3, 0},      {"\b\bx", 2, 0},
      {"x\ny\rzz\b", 2, 1},
  };
  for (const auto& c : cases) {
    // The line break puts the cursor in column 1 whatever the last case left, and the row is read
    // after it so that only the case's own breaks count.
    console_write("\n");
    const int row = console_row();
    console_write(c.text);
    EXPECT_EQ(console_column(), c.column) << c.text;
    EXPECT_EQ(console_row() - row, c.rows) << c.text;
  }
  console_write("\nabc");
  console_write("de");
  // Five characters in two writes leave the cursor in column 6, so the column carries over from
  // one write to the next.
  EXPECT_EQ(console_column(), 6);
}

TEST_F(MessagesTest, AbortRunCallsTheCloseUpOnceAndEndsWithItsCode) {
  EXPECT_EQ(stops([] { abort_run("Disc %s.", "full"); }), 7);
  EXPECT_EQ(rt_test::g_close_ups, 1);
  EXPECT_EQ(console(), "Disc full.\n\n");
  EXPECT_EQ(is_stop_under_way(), 1);
}

TEST_F(MessagesTest, EmptyMessagePrintsNothingButStillClosesUp) {
  EXPECT_EQ(stops([] { abort_run("%s", ""); }), 7);
  EXPECT_EQ(rt_test::g_close_ups, 1);
  EXPECT_EQ(console(), "");
}

TEST_F(MessagesTest, FatalErrorInsideTheCloseUpEndsWithTenAndNoSecondCloseUp) {
  // The hook fails while the first stop is under way. The second abort must not call the hook
  // again, or the two would go round without end, so it prints its text and ends with 10 at once.
  rt_test::g_close_up_action = [] { abort_run("Second trouble"); };
  EXPECT_EQ(stops([] { abort_run("First trouble"); }), 10);
  EXPECT_EQ(rt_test::g_close_ups, 1);
  EXPECT_EQ(console(), "First trouble\n\nSecond trouble");
}

TEST_F(MessagesTest, StopStartsANewLineWhenTheCursorIsNotInColumnOne) {
  print_console("partial");
  stops([] { abort_run("Stop"); });
  // The line break after partial comes from the stop itself, since the cursor stood in column 8.
  EXPECT_EQ(console(), "partial\nStop\n\n");
}

TEST_F(MessagesTest, FinishAndAbortWithoutDumpSetTheRunBytes) {
  stops([] { finish_run("Done."); });
  EXPECT_EQ(run.run_finished, 1);
  EXPECT_EQ(run.crash_report_level, 0);
  EXPECT_EQ(run.short_crash_report, 0);
  reset_runtime();
  stops([] { abort_run_without_dump("Bad data"); });
  EXPECT_EQ(run.run_finished, 0);
  EXPECT_EQ(run.crash_report_level, 1);
  EXPECT_EQ(run.short_crash_report, 1);
}

TEST_F(MessagesTest, WordWrapBreaksAtBlanksNewlinesOrTheWidth) {
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {std::string(79, 'a'), std::string(79, 'a') + "\n"},
      {std::string(80, 'b'), std::string(79, 'b') + "\nb\n"},
      {"short\nwith newline", "short\nwith newline\n"},
      {std::string(10, 'c') + "\n" + std::string(75, 'd'),
       std::string(10, 'c') + "\n" + std::string(75, 'd') + "\n"},
      {std::string(70, 'e') + "     " + std::string(20, 'f'),
       std::string(70, 'e') + "    \n" + std::string(20, 'f') + "\n"},
  };
  // A line holds 79 characters: 80 letters b leave one over. A newline in the text starts the
  // count afresh, so 10 and 75 letters need no further break. A break among blanks uses up one of
  // them, which leaves four of the five behind the letters e.
  for (const Case& c : cases) {
    clear_console();
    print_wrapped_text(1, 0, "%s", c.text.c_str());
    EXPECT_EQ(console(), c.out) << c.text;
  }
  clear_console();
  print_wrapped_text_with_prefix(1, 0, "> ", "%s", std::string(80, 'x').c_str());
  // The prefix counts towards the width and is repeated on the next line: 2 + 77 make 79, and 3 of
  // the 80 letters remain.
  EXPECT_EQ(console(), "> " + std::string(77, 'x') + "\n> xxx\n");
  clear_console();
  print_wrapped_line(1, 0, "", "a\tb");
  EXPECT_EQ(console(), "a b\n");
}

TEST_F(MessagesTest, FormattingRingKeepsTwentyTexts) {
  char* texts[21];
  for (int k = 0; k < 21; ++k) texts[k] = format_text("text %d", k);
  // The 21st text takes the buffer of the first, so a pointer from format_text holds its text
  // through the next 19 calls and no longer.
  EXPECT_EQ(texts[0], texts[20]);
  EXPECT_STREQ(texts[0], "text 20");
  for (int k = 1; k < 20; ++k) EXPECT_EQ(std::string(texts[k]), "text " + std::to_string(k));
  std::string big(9000, 'z');
  // A text that is too long for its buffer is cut to 2001 characters, without a stop.
  EXPECT_EQ(std::strlen(format_text("%s", big.c_str())), 2001u);
  EXPECT_EQ(get_format_buffer_length(), 2001);
}

// A buffer reused after a longer text holds only the new text; a text may be
// formatted from the very buffer it is about to take; get_format_buffer gives
// its buffer cleared after a long text had it.
TEST_F(MessagesTest, FormattingRingReusesBuffersCleanly) {
  const std::string big(3000, 'q');
  char* first = format_text("%s", big.c_str());
  // Together with the call before, these 19 fill the ring once, so the next text lands in the
  // buffer of first.
  for (int k = 0; k < 19; ++k) format_text("%d", k);
  char* again = format_text("ab%s", "c");
  EXPECT_EQ(again, first);
  EXPECT_STREQ(again, "abc");
  for (int k = 0; k < 19; ++k) format_text("%d", k);
  // The argument lies in the very buffer this call takes, so the result must not be written over
  // it before it has been read.
  char* own = format_text("<%s>", again);
  EXPECT_EQ(own, again);
  EXPECT_STREQ(own, "<abc>");
  format_text("%s", big.c_str());
  for (int k = 0; k < 19; ++k) format_text("%d", k);
  // The long text was put in this buffer 20 calls ago. The loop below runs to the length
  // inclusive, so the place of the closing NUL is checked too.
  char* cleared = get_format_buffer();
  bool all_zero = true;
  for (int k = 0; k <= get_format_buffer_length(); ++k) all_zero = all_zero && cleared[k] == 0;
  EXPECT_TRUE(all_zero);
}

// The bounded copy of names against printf's "%.*s" and "%s": texts shorter,
// as long as and longer than the cut and than the room.
TEST_F(MessagesTest, CutTextCopiesAsPrintfDoes) {
  for (size_t length : {0u, 1u, 19u, 20u, 21u, 30u, 31u, 80u, 81u, 200u}) {
    const std::string text(length, 'n');
    for (size_t room : {1u, 2u, 21u, 31u, 81u}) {
      for (int most : {0, 20, 30, 80, -1}) {
        char want[90], got[90];
        // Both buffers start with the same filler and are compared over their full 90 bytes, so a
        // copy that writes behind its closing NUL is noticed as well as a wrong text.
        std::memset(want, 'x', sizeof want);
        std::memset(got, 'x', sizeof got);
        if (most < 0) {
          std::snprintf(want, room, "%s", text.c_str());
          copy_cut_text(got, room, text.c_str());
        } else {
          std::snprintf(want, room, "%.*s", most, text.c_str());
          copy_cut_text(got, room, text.c_str(), size_t(most));
        }
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << length << " " << room << " " << most;
      }
    }
  }
}

TEST_F(MessagesTest, WarningBannerWithCounterPrintsOnce) {
  int16_t counter = 0;
  print_warning_banner(&counter);
  print_warning_banner(&counter);
  print_warning_banner(&counter);
  // The counter goes up with each call, but only the first prints and adds to the warning count.
  // Without a counter both calls print, which makes 1 + 2 = 3.
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(get_warning_count(), 1);
  print_warning_banner(nullptr);
  print_warning_banner(nullptr);
  EXPECT_EQ(get_warning_count(), 3);
  size_t banners = 0;
  for (size_t p = console().find("\n*****WARNING"); p != std::string::npos;
       p = console().find("\n*****WARNING", p + 1))
    ++banners;
  // Three banners of three lines each; the search matches the line break in front of a line, so
  // each line is found once.
  EXPECT_EQ(banners, 3u * 3u);
  int16_t errors = 0;
  clear_console();
  print_error_banner(&errors);
  print_error_banner(&errors);
  EXPECT_EQ(console(),
            "\n*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n"
            "*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n"
            "*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n");
}

TEST_F(MessagesTest, MessagesReachTheLogAndTheConsoleAsAsked) {
  run.log_stream = open_text_write("run.log");
  print_log("log only\n");
  print_log_and_console("both\n");
  // From here print_log_and_console writes to the log alone. The forced message and the fatal stop
  // still reach the console.
  set_message_console(0);
  print_log_and_console("log again\n");
  print_log_and_console_if(1, "forced\n");
  stops([] { abort_run("The end"); });
  close_all_text_writes();
  EXPECT_EQ(read("run.log"), "log only\nboth\nlog again\nforced\nThe end\n\n");
  EXPECT_EQ(console(), "both\nforced\nThe end\n");
}

TEST_F(MessagesTest, RoutineNameIsKeptForTheCrashReport) {
  set_routine_name(std::string(100, 'r').c_str());
  // A longer name is cut to 80 characters rather than refused.
  EXPECT_EQ(std::strlen(get_routine_name()), 80u);
  clear_routine_name();
  EXPECT_STREQ(get_routine_name(), "");
}

TEST_F(MessagesTest, LongMessagesAreNotCut) {
  std::string big(5000, 'q');
  run.log_stream = open_text_write("big.log");
  // Printing is not bound by the 2001 characters of a formatting buffer: all 5000 reach the file.
  print_log("%s", big.c_str());
  close_all_text_writes();
  EXPECT_EQ(read("big.log"), big);
}

}  // namespace
