/*
 * Pins down the exact results of the runtime's small helpers for text, files, prompts and array
 * subscripts. The tests call the helpers directly and compare return values, output buffers, file
 * contents and console text. Calls that must end the run are wrapped in stops, after which the
 * test looks for the message in the console or the log.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class UtilityTest : public RuntimeTest {};

// A bar separates alternatives, so A*C|B* takes BX through its second half. *AB must fail on XABAB
// although the text ends in AB; a matcher that retried the star further along would return 1 here.
TEST_F(UtilityTest, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    int result;
  } cases[] = {
      {"A*", "AB", 1},   {"*B", "AB", 1},     {"A*C|B*", "BX", 1}, {"", "X", 1},
      {"*", "", 0},      {"*AB", "XABAB", 0}, {"A*B*C", "AXBYC", 1}, {"a*", "AB", 0},
      {"ABC", "ABC", 1}, {"AB", "ABC", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(match_wildcard(c.pattern, c.text), c.result) << c.pattern;
  EXPECT_EQ(match_wildcard_nocase("a*", "AB"), 1);
  EXPECT_EQ(is_prefix("", "x"), 1);
  EXPECT_EQ(is_suffix("long suffix", "x"), 0);
  EXPECT_EQ(is_suffix(".CMD", "RUN.CMD"), 1);
}

TEST_F(UtilityTest, ScanInt) {
  int32_t v = 0;
  EXPECT_EQ(scan_int("  -42x", &v), 1);
  EXPECT_EQ(v, -42);
  EXPECT_EQ(scan_int("+", &v), 0);
  EXPECT_EQ(scan_int("", &v), 0);
  // Ten digits exceed the int32_t maximum of 2147483647, so the scan has to report failure.
  EXPECT_EQ(scan_int("9999999999", &v), 0);
}

TEST_F(UtilityTest, Concatenation) {
  char out[16];
  concat2(10, out, "ABCD", "EFGH");
  EXPECT_STREQ(out, "ABCDEFGH");
  // The size counts the closing null: of 10 bytes, seven go to text, two to the dots and one to
  // the null.
  concat_cut2(10, "..", out, "ABCDEFG", "HIJK");
  EXPECT_STREQ(out, "ABCDEFG..");
  concat_cut2(10, "..", out, "ABCDEFGHIJKL", "M");
  EXPECT_STREQ(out, "ABCDEFG..");
  std::strcpy(out, "AB");
  // The target is also the first source, and the null part adds nothing.
  concat3(16, out, out, nullptr, "CD");
  EXPECT_STREQ(out, "ABCD");
  run.log_stream = open_text_write("run.log");
  stops([&] { concat2(10, out, "ABCDE", "FGHIJ"); });
  close_all_text_writes();
  EXPECT_NE(read("run.log").find("Length would be 10 characters; maximum=9"), std::string::npos);
}

TEST_F(UtilityTest, BackUpRenamesToTheBackupExtension) {
  write("RUN.CMD", "new");
  write("RUN.CM1", "old");
  back_up_file("RUN.CMD", "");
  EXPECT_FALSE(platform::exists("RUN.CMD"));
  EXPECT_EQ(read("RUN.CM1"), "new");
  write("NOEXT", "n");
  back_up_file_quietly("NOEXT", "");
  EXPECT_EQ(read("NOEXT.1"), "n");
  write("OUT.P99", "p");
  // In a three-character extension only the last character changes: CMD gives CM1, and P99 gives
  // P9A.
  back_up_file("OUT.P99", "");
  EXPECT_EQ(read("OUT.P9A"), "p");
  write("x.cm", "c");
  back_up_file("x.cm", "");
  EXPECT_EQ(read("x.cm1"), "c");
  write("given.txt", "g");
  back_up_file("given.txt", "BAKUP");
  EXPECT_EQ(read("given.BAK"), "g");
  back_up_file("missing.cmd", "");
  EXPECT_FALSE(platform::exists("missing.cm1"));
  write("long.json", "j");
  stops([] { back_up_file("long.json", ""); });
  EXPECT_NE(console().find("Attempt to back up illegal file name \"long.json\"."),
            std::string::npos);
}

TEST_F(UtilityTest, PauseWaitsOnlyOnATerminal) {
  pause_to_continue();  // not interactive: skipped
  EXPECT_EQ(console(), "");
  keys_.set_interactive(true);
  // The x is echoed but is no answer, so the prompt comes a second time and takes the q.
  keys_.add('x');
  keys_.add('q');
  pause(3, "Look");
  EXPECT_EQ(console(), "Lookx\nLookq\n");
  clear_console();
  pause(3, "Look");  // level 3 switched off by Q: only polls
  EXPECT_EQ(console(), "");
  keys_.add('s');
  EXPECT_EQ(stops([] { pause(0, nullptr); }), 7);
  EXPECT_NE(console().find("Press <Enter> to continue.s"), std::string::npos);
  EXPECT_NE(console().find("Program stoppped by user S"), std::string::npos);
  EXPECT_EQ(run.crash_report_level, 0);
}

TEST_F(UtilityTest, Subscripts) {
  int16_t high[2] = {1, 2};
  int16_t s[2];
  EXPECT_EQ(count_items(2, high), 6);
  // Upper bounds are inclusive and the last subscript runs fastest: there are (1+1)*(2+1) = 6
  // items, and item 5 is 1*3+2.
  EXPECT_EQ(index_to_subscripts(5, 2, high, s), 0);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(linear_index(2, high, s), 5);
  EXPECT_EQ(index_to_subscripts(6, 2, high, s), 1);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[1], -1);
  int16_t low[2] = {-1, 10}, hi[2] = {1, 12};
  EXPECT_EQ(count_items_bounded(2, low, hi), 9);
  int16_t b[2] = {0, 11};
  // Subscripts count from their lower bounds: (0+1)*3 + (11-10) = 4.
  int32_t item = linear_index_bounded(2, low, hi, b);
  EXPECT_EQ(item, 4);
  EXPECT_EQ(index_to_subscripts_bounded(item, 2, low, hi, s), 0);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 11);
  EXPECT_EQ(equal_bytes("abcdefg", "abcdefh", 6), 1);
  EXPECT_EQ(equal_bytes("abcdefg", "abcdefh", 7), 0);
}

TEST_F(UtilityTest, DateAndFileTests) {
  std::string date = get_date_text();
  EXPECT_NE(date.find(", "), std::string::npos);
  write("there.txt", "t");
  EXPECT_EQ(file_exists("there.txt"), 1);
  EXPECT_EQ(file_exists("THERE.TXT"), 1);
  EXPECT_EQ(file_exists("the*.txt"), 0);
}

}  // namespace
