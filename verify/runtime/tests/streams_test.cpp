/*
 * Drives the runtime's text output, binary and text input streams against real files and checks
 * the stream numbers returned, the bytes left on disc and the captured console text. A stream is a
 * small integer handed out by an open call and passed to the later reads, writes and closes. Open
 * streams, echo settings and run.log_stream are state that carries over from one call to the next
 * inside a test. Calls expected to abort the run are wrapped in stops(), after which the test goes
 * on and looks for the message in console(). Where a test goes on after such a stop,
 * reset_runtime() releases the open streams and clear_console() keeps earlier text out of the next
 * search.
 */
#include "support.h"

#include <algorithm>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

// Adds nothing to RuntimeTest beyond a group name; the temporary directory, the file helpers and
// the console capture are inherited.
class StreamsTest : public RuntimeTest {};

// ---- Text output ---------------------------------------------------------------------------

TEST_F(StreamsTest, TheEleventhTextOutputStopsTheRun) {
  // Numbers start at 1 and go up in order, so ten opens use up the table and the next one has to
  // stop.
  for (int k = 1; k <= 10; ++k)
    EXPECT_EQ(open_text_write(("out" + std::to_string(k) + ".txt").c_str()), k);
  stops([] { open_text_write("eleven.txt"); });
  EXPECT_NE(console().find("more than 10 text write files"), std::string::npos);
  EXPECT_NE(console().find("eleven.txt"), std::string::npos);
  close_text_write(4);
  EXPECT_EQ(is_text_write_open(4), 0);
}

TEST_F(StreamsTest, ConsoleOnlyWritesTouchNoFile) {
  // Stream -1 means the console alone. The return value counts characters after formatting: "to
  // console" plus the newline is 11.
  EXPECT_EQ(write_text_stream(-1, "to %s\n", "console"), 11);
  EXPECT_EQ(console(), "to console\n");
  EXPECT_TRUE(dir_.list().empty());
}

TEST_F(StreamsTest, EchoLevelsCopyIntoTheLog) {
  run.log_stream = open_text_write("run.log");
  int out = open_text_write("out.txt");
  // Level 1 copies a stream's text to the log but not to the console.
  set_text_echo(out, 1);
  write_text_stream(out, "copied\n");
  // Level 2 adds the console to the log copy. Although it is given with stream 0, it takes effect
  // on the next write to out, so "shown" lands in the file, the log and the console.
  set_text_echo(0, 2);
  write_text_stream(out, "shown\n");
  // Text written straight to the log must appear there once and stay off the console.
  write_text_stream(run.log_stream, "log line\n");
  close_all_text_writes();
  EXPECT_EQ(read("out.txt"), "copied\nshown\n");
  EXPECT_EQ(read("run.log"), "copied\nshown\nlog line\n");
  EXPECT_EQ(console(), "shown\n");
}

TEST_F(StreamsTest, ConsoleEchoStackHoldsTenLevels) {
  int out = open_text_write("out.txt");
  push_console_echo(1);
  write_text_stream(out, "echoed\n");
  pop_console_echo();
  write_text_stream(out, "quiet\n");
  EXPECT_EQ(console(), "echoed\n");
  // The earlier push was popped again, so nine pushes still fit and the tenth must stop.
  for (int k = 0; k < 9; ++k) push_console_echo(0);
  stops([] { push_console_echo(0); });
  EXPECT_NE(console().find("Previous echo stack more than 10 deep."), std::string::npos);
}

TEST_F(StreamsTest, ClosingTheLogLeavesMessagesOnTheConsole) {
  run.log_stream = open_text_write("run.log");
  close_text_write(run.log_stream);
  // The close must also zero run.log_stream. If the old number stayed, the next message would be
  // sent to a stream that is no longer open.
  EXPECT_EQ(run.log_stream, 0);
  print_log_and_console("after\n");
  EXPECT_EQ(console(), "after\n");
}

TEST_F(StreamsTest, WritingToBadStreamsStops) {
  stops([] { write_text_stream(0, "lost\n"); });
  EXPECT_NE(console().find("Unassigned stream number?"), std::string::npos);
  EXPECT_NE(console().find("Internal error textwrit--1"), std::string::npos);
  reset_runtime();
  clear_console();
  // Number 3 could belong to a text output but has not been opened here, so it gets a different
  // message from 0, which stands for no stream.
  stops([] { write_text_stream(3, "lost\n"); });
  EXPECT_NE(console().find("Attempt to write to unopened text output stream 3."),
            std::string::npos);
}

TEST_F(StreamsTest, TextOutputBacksUpAndAppendKeeps) {
  write("RES.CMD", "old\n");
  // Opening an output renames an existing file first. With a three-letter extension the last
  // letter gives way to the digit, so RES.CMD becomes RES.CM1.
  int s = open_text_output("RES.CMD");
  write_text_stream(s, "new\n");
  close_text_write(s);
  EXPECT_EQ(read("RES.CM1"), "old\n");
  // Starts at -1 so that the 1 checked below can come only from the call.
  int existed = -1;
  s = open_text_append("RES.CMD", 1, &existed);
  EXPECT_EQ(existed, 1);
  write_text_stream(s, "more\n");
  // Brings the pending text to disc and leaves the stream open under the same number: the file can
  // be read in full here, and s is closed afterwards.
  reopen_text_write(s);
  EXPECT_EQ(read("RES.CMD"), "new\nmore\n");
  close_text_write(s);
  // With the second argument 1, a missing file stops the run instead of being created.
  stops([] { open_text_append("nothing.txt", 1, nullptr); });
  EXPECT_NE(console().find("Attempt to append to non-existent text file"), std::string::npos);
  EXPECT_EQ(open_text_output(""), 0);
}

TEST_F(StreamsTest, TextThatCannotReachTheDiscStopsTheRun) {
  // /dev/full is a Linux device that opens normally but refuses written data as if the disc were
  // full; without it the failure cannot be produced.
  if (!platform::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The text waits in the stream's buffer; the disc refuses it at the close.
  int s = open_text_write("/dev/full");
  write_text_stream(s, "a listing line\n");
  EXPECT_EQ(stops([&] { close_text_write(s); }), 7);
  EXPECT_NE(console().find("Error writing to file 1, /dev/full--cannot write:"), std::string::npos);
  EXPECT_NE(console().find("Run aborted--textwrit--3"), std::string::npos);
  // The slot must be released even though the close failed.
  EXPECT_EQ(is_text_write_open(s), 0);
  // A log that cannot be written: the stop still ends, on the console.
  reset_runtime();
  clear_console();
  run.log_stream = open_text_write("/dev/full");
  stops([] { print_log_flushed("a log line\n"); });
  // The stop reports through the log too, so the failed log has to be dropped; otherwise reporting
  // the error could run into the same error again.
  EXPECT_EQ(run.log_stream, 0);
  EXPECT_NE(console().find("Run aborted--textwrit--3"), std::string::npos);
}

TEST_F(StreamsTest, AnOutputNamedInAnotherCaseKeepsTheOldFile) {
  // The output opens the file as spelled on disc, so the old file must be
  // kept under its backup name, not overwritten.
  write("RUN.CMD", "precious\n");
  int s = open_text_output("run.cmd");
  write_text_stream(s, "new\n");
  close_text_write(s);
  // The backup takes its spelling from the file on disc, RUN.CMD, not from the name passed in.
  EXPECT_EQ(read("RUN.CM1"), "precious\n");
  EXPECT_EQ(read("run.cmd"), "new\n");
  write("OUT.BB", "old rules");
  s = open_binary_output("out.bb");
  close_binary(s);
  // A two-letter extension has room for the digit, so it is appended: OUT.BB becomes OUT.BB1.
  EXPECT_EQ(read("OUT.BB1"), "old rules");
  // A directory of the output's name is left where it is; the open fails.
  platform::make_directory(path("RESULTS"));
  stops([] { open_text_output("results"); });
  EXPECT_TRUE(platform::is_directory(path("RESULTS")));
  // RESULTS.1 would be the backup name for a name without an extension; finding it would mean the
  // directory had been renamed.
  EXPECT_FALSE(platform::exists(path("RESULTS.1")));
}

// ---- Binary streams ---------------------------------------------------------------------------

TEST_F(StreamsTest, TheSeventhBinaryStreamStops) {
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(open_binary_write(("b" + std::to_string(k)).c_str(), 1), k);
  stops([] { open_binary_write("b7", 1); });
  EXPECT_NE(console().find("Attempt to open more than 6 binary files simultaneously with b7."),
            std::string::npos);
  reset_runtime();
  for (int k = 1; k <= 6; ++k) open_binary_write(("b" + std::to_string(k)).c_str(), 1);
  close_binary(3);
  // Stream 3 is the one free slot among six, so the new file must reuse that number.
  EXPECT_EQ(open_binary_write("b7", 1), 3);
}

TEST_F(StreamsTest, ReadModes) {
  int w = open_binary_write("data.bin", 0);
  int32_t v = 0x01020304;
  write_binary(w, &v, 4);
  close_binary(w);
  int r = open_binary_read("data.bin");
  int32_t back = 0;
  // The fourth argument decides what a short read does. With 1, fewer bytes than asked for stop
  // the run; with 0 the count is returned; with 2, reading exactly at the end is accepted and
  // gives 0.
  EXPECT_EQ(read_binary(r, &back, 4, 1, "here"), 4);
  EXPECT_EQ(back, v);
  char more[8];
  EXPECT_EQ(read_binary(r, more, 8, 2, "here"), 0);
  EXPECT_EQ(read_binary(r, more, 8, 0, "here"), 0);
  // The file holds 4 bytes, so from offset 2 a request for 8 can deliver 2.
  seek_binary(r, 2);
  EXPECT_EQ(read_binary(r, more, 8, 0, "here"), 2);
  seek_binary(r, 2);
  stops([&] { read_binary(r, more, 8, 1, "loader--3"); });
  EXPECT_NE(console().find("Binary read on stream 1, file data.bin, at loader--3, unsuccessful."),
            std::string::npos);
  EXPECT_NE(console().find("2 bytes of 8 read."), std::string::npos);
}

TEST_F(StreamsTest, OverwritingNeedsReplace) {
  write("keep.bin", "keep");
  // A second argument of 0 refuses an existing file and must leave its contents alone; 1 empties
  // it, hence the size 0 below.
  stops([] { open_binary_write("keep.bin", 0); });
  EXPECT_EQ(read("keep.bin"), "keep");
  reset_runtime();
  int s = open_binary_write("keep.bin", 1);
  EXPECT_EQ(get_binary_size(s), 0);
}

TEST_F(StreamsTest, AFileOpenForWritingCannotBeOpenedAgain) {
  int s = open_binary_write("twice.bin", 0);
  write_binary(s, "abc", 3);
  // The check for an open file ignores case and comes before replacement, so even with replace set
  // this must stop.
  stops([] { open_binary_write("TWICE.BIN", 1); });
  EXPECT_NE(console().find("Run aborted--binfiles--3"), std::string::npos);
  EXPECT_NE(console().find("twice.bin is already open for writing."), std::string::npos);
  EXPECT_TRUE(platform::exists("twice.bin"));
  EXPECT_FALSE(platform::exists("TWICE.BIN"));
  // The same name with replace set: the file the other stream writes is not
  // deleted under it.
  clear_console();
  stops([] { open_binary_write("twice.bin", 1); });
  EXPECT_NE(console().find("Run aborted--binfiles--3"), std::string::npos);
  // The first stream has to survive both stops with its 3 bytes intact.
  close_binary(s);
  EXPECT_EQ(read("twice.bin"), "abc");
}

TEST_F(StreamsTest, StringsAndHeapArrays) {
  int s = open_binary_write("strings.bin", 0);
  write_binary_string(s, "");
  write_binary_string(s, "hello");
  int32_t items[3] = {1, 2, 3};
  write_heap_array(s, items, 4, 3);
  write_heap_array(s, nullptr, 8, 5);
  // A string takes 3 bytes besides its text and an array 6 besides its items. The null array takes
  // just those 6, whatever size and count are passed, making 35 in all.
  EXPECT_EQ(tell_binary(s), 3 + 8 + 6 + 12 + 6);
  close_binary(s);
  std::string bytes = read("strings.bin");
  // The explicit length is needed because a string built from the bare literal would end at the
  // first zero byte.
  EXPECT_EQ(bytes.substr(0, 3), std::string("\0\0\0", 3));
  s = open_binary_read("strings.bin");
  char text[16];
  EXPECT_EQ(read_binary_string(s, text, 16, "t"), 0);
  EXPECT_EQ(read_binary_string(s, text, 16, "t"), 5);
  EXPECT_STREQ(text, "hello");
  // The two strings took 3 + 8 = 11 of the 35 bytes, which leaves 24.
  EXPECT_EQ(get_binary_bytes_left(s), 24);
  // Offset 3 is just past the empty string, so the next read meets "hello", too long for the 4
  // bytes offered.
  seek_binary(s, 3);
  stops([&] { read_binary_string(s, text, 4, "short--1"); });
  EXPECT_NE(console().find("Attempt to read 5 bytes into 4 byte array at short--1."),
            std::string::npos);
}

TEST_F(StreamsTest, TraceFlagsAndMisuse) {
  run.log_stream = open_text_write("run.log");
  int s = open_binary_write("traced.bin", 0);
  push_binary_echo(s, 1);
  write_binary(s, "abcd", 4);
  push_binary_echo(s, 0);
  // Two pushes fit on a stream's trace stack; the third must stop.
  stops([&] { push_binary_echo(s, 1); });
  EXPECT_NE(console().find("Previous echo stack more than 3 deep."), std::string::npos);
  reset_runtime();
  // A second log name keeps run.log intact, since its trace line is checked below.
  run.log_stream = open_text_write("run2.log");
  stops([] { seek_binary(4, 0); });
  EXPECT_NE(console().find("Attempt to seek with binary stream 4, not open."), std::string::npos);
  close_all_text_writes();
  EXPECT_NE(read("run.log").find("Write 4 bytes to traced.bin at 0."), std::string::npos);
  // Asking for the name of a stream that is not open returns a placeholder and does not stop, so
  // it can be used while building error messages.
  EXPECT_STREQ(get_binary_name(0), "#0");
  EXPECT_STREQ(get_binary_name(5), "#5 UNDEFINED");
}

TEST_F(StreamsTest, BufferedReadsAndWritesMixOnOneStream) {
  int s = open_binary_write("mix.bin", 0);
  std::vector<int32_t> values(100000);
  for (size_t k = 0; k < values.size(); ++k) values[k] = int32_t(k * 3);
  for (int32_t v : values) write_binary(s, &v, 4);
  close_binary(s);
  s = open_binary_read_write("mix.bin");
  seek_binary(s, 4 * 5000);
  int32_t nine = 9;
  write_binary(s, &nine, 4);
  // Reads 12 bytes from 19996, across the value just written at 20000. The result must be 14997,
  // 9, 15003, so the read has to see the fresh write between its old neighbours.
  seek_binary(s, 4 * 4999);
  int32_t got[3];
  read_binary(s, got, 12, 1, "mix");
  EXPECT_EQ(got[0], 4999 * 3);
  EXPECT_EQ(got[1], 9);
  EXPECT_EQ(got[2], 5001 * 3);
  // The read ended at 20008; stepping back 4 gives 20004, where element 5001 starts.
  seek_binary_relative(s, -4);
  int32_t again;
  read_binary(s, &again, 4, 1, "mix");
  EXPECT_EQ(again, 5001 * 3);
  EXPECT_EQ(get_binary_size(s), 400000);
}

// ---- Text input ------------------------------------------------------------------------------

TEST_F(StreamsTest, LastLineWithoutNewlineAndRereadsAfterTheEnd) {
  write("in.txt", "first\r\nsecond");
  int s = open_text_read("in.txt", 80, 0, 0);
  char line[81];
  EXPECT_EQ(read_text_line(s, line), 1);
  EXPECT_STREQ(line, "first");
  // The final line counts as a full line without its newline; the end is reported by the following
  // call.
  EXPECT_EQ(read_text_line(s, line), 1);
  EXPECT_STREQ(line, "second");
  EXPECT_EQ(read_text_line(s, line), 0);
  // Echo is switched on after the end was first met, so the console shows just the marker for
  // reading again.
  set_read_echo(1);
  EXPECT_EQ(read_text_line(s, line), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(console(), "***REREAD after E-O-F\n");
  // Reads that hit the end do not add to the line count.
  EXPECT_EQ(get_lines_read(s), 2);
}

TEST_F(StreamsTest, BackingUpThroughTheRing) {
  write("ring.txt", "L1\nL2\nL3\nL4\n");
  // The third argument is the number of lines kept for backing up, here 3.
  int s = open_text_read("ring.txt", 80, 3, 0);
  char line[81];
  read_text_line(s, line);
  read_text_line(s, line);
  read_text_line(s, line);
  back_up_text_line(s);
  back_up_text_line(s);
  read_text_line(s, line);
  EXPECT_STREQ(line, "L2");
  read_text_line(s, line);
  EXPECT_STREQ(line, "L3");
  // Looks one line behind the current L3 without moving the reading position.
  EXPECT_EQ(get_previous_line(s, 1, line), 1);
  EXPECT_STREQ(line, "L2");
  back_up_text_line(s);
  back_up_text_line(s);
  back_up_text_line(s);
  // Three steps back from after L3 reach the start of L1 and use up the ring, so a fourth must
  // stop.
  stops([&] { back_up_text_line(s); });
  EXPECT_NE(console().find("3 lines"), std::string::npos);
}

TEST_F(StreamsTest, ErrorReportsMarkTheColumns) {
  write("marks.txt", "ABCDEFGHIJ\n");
  int s = open_text_read("marks.txt", 80, 1, 0);
  char line[81];
  read_text_line(s, line);
  // Columns count from 1: column 5 with width 3 brackets E, F and G.
  stops([&] { report_text_read_error(s, 5, 3, "Bad %s.", "thing"); });
  EXPECT_NE(console().find("line 1, column 5:\nABCD<EFG>HIJ\nBad thing."), std::string::npos);
  reset_runtime();
  clear_console();
  s = open_text_read("marks.txt", 80, 1, 0);
  read_text_line(s, line);
  // Column 12 lies past the 10 characters, so the empty marker is put at the end of the line. A
  // warning returns, so no stops() is needed.
  report_text_read_warning(s, 12, 1, "Odd.");
  EXPECT_NE(console().find("*****WARNING**** In file "), std::string::npos);
  EXPECT_NE(console().find("ABCDEFGHIJ<>\nOdd.\n"), std::string::npos);
}

TEST_F(StreamsTest, OverlongLinesAreAnErrorNamingTheLine) {
  write("long.txt", "short\n" + std::string(40, 'x') + "\n");
  // The limit of 20 includes the terminating zero, leaving 19 characters for text.
  int s = open_text_read("long.txt", 20, 0, 0);
  char line[21];
  read_text_line(s, line);
  stops([&] { read_text_line(s, line); });
  // The message names the file's path, so where the console breaks it
  // depends on the temporary directory.
  std::string said = console();
  std::replace(said.begin(), said.end(), '\n', ' ');
  EXPECT_NE(said.find("Line 2 of "), std::string::npos) << said;
  EXPECT_NE(said.find("is longer than 19 characters."), std::string::npos) << said;
  reset_runtime();
  // Exactly 19 characters must pass; the carriage return and newline do not count towards the
  // limit.
  write("exact.txt", std::string(19, 'y') + "\r\n");
  s = open_text_read("exact.txt", 20, 0, 0);
  EXPECT_EQ(read_text_line(s, line), 1);
  EXPECT_EQ(std::strlen(line), 19u);
}

TEST_F(StreamsTest, TextInputLimitsAndMisuse) {
  write("t.txt", "x\n");
  // One file may be open for reading on several streams at once, each with its own number.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(open_text_read("t.txt", 80, 0, 0), k);
  stops([] { open_text_read("t.txt", 80, 0, 0); });
  EXPECT_NE(console().find("Attempt to open more than 5 text read files"), std::string::npos);
  reset_runtime();
  clear_console();
  char line[8];
  stops([&] { read_text_line(0, line); });
  EXPECT_NE(console().find("Unassigned stream number?"), std::string::npos);
  stops([] { open_text_read("absent.txt", 80, 0, 0); });
}

TEST_F(StreamsTest, DebugOutput) {
  // Debug output starts on stream 0, which discards the text.
  debug_print(0, "nowhere\n");
  EXPECT_EQ(console(), "");
  set_debug_stream(-1, "");
  debug_print(0, "to console %d\n", 5);
  EXPECT_NE(console().find("to console 5\n"), std::string::npos);
  int out = open_text_write("debug.txt");
  clear_console();
  set_debug_stream(out, "here--1");
  set_debug_stream(out, "here--2");  // already current: nothing
  debug_print(0, "line\n");
  // Pushing 0 silences debug output until the pop brings back the stream in use before.
  push_debug_stream(0);
  debug_print(0, "hidden\n");
  pop_debug_stream();
  // A result of 1 means pushes and pops are balanced.
  EXPECT_EQ(check_debug_stack(), 1);
  close_text_write(out);
  // The notice appears once, for here--1, and the 1 after "debug" is the stream number of out.
  // Neither here--2 nor the push and pop leaves a trace.
  EXPECT_EQ(read("debug.txt"), "\n*-*-*Set debug 1 at here--1\nline\n");
  stops([] { set_debug_stream(9, ""); });
}

}  // namespace
