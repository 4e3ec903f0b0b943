/*
 * Carries the run's messages to the log and the console and turns a stop of the run into an
 * exception. The message routines format their arguments into a Formatted first, so the log and
 * the console get the same text from one pass over the arguments. Console text goes through
 * console_write, which moves the cursor column that the fatal stop later reads to place its line
 * breaks. The stop routines set flags in run, print the message word-wrapped, call the close-up
 * hook if it has not run yet and throw platform::ProgramExit. The state in run and g is shared
 * without locks.
 */
#include "verify/runtime/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/program.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

RunState run;

namespace {

// ring_index starts at -1 because advance_ring steps before it hands out, so the first text goes
// to buffer 0. Each buffer has one character more than kFormatBufferLength, for the terminating
// zero.
struct MessageState {
  CloseUpHook close_up = nullptr;
  MemoryFailureHook memory_failure = nullptr;
  HelpHook help = nullptr;
  ConsoleWriter writer = nullptr;
  void* writer_context = nullptr;
  int column = 1;
  int row = 1;
  char ring[kFormatRingSize][kFormatBufferLength + 1] = {};
  int ring_index = -1;
};
MessageState g;

// Exit code when the program has set no close-up hook: 0 after finish_run, 10 after the other
// stops.
int default_close_up() { return run.run_finished ? 0 : 10; }

void default_memory_failure(int code, const char* name) {
  abort_run("Failure %d, %s", code, name ? name : "");
}

// Returns the oldest buffer with its old text still in it. Index 19 is followed by 0, so a text is
// overwritten by the 20th call after the one that made it.
char* advance_ring() {
  g.ring_index += 1;
  if (g.ring_index >= kFormatRingSize) g.ring_index = 0;
  return g.ring[g.ring_index];
}

// The next buffer, cleared, for a caller that fills it itself.
char* next_ring_buffer() {
  char* b = advance_ring();
  // The terminator's place is cleared too, so a caller that fills all kFormatBufferLength
  // characters still has a terminated text.
  std::memset(b, 0, kFormatBufferLength + 1);
  return b;
}

// The log copy of every message routine; returns what the log write returned,
// or the text's length when no log is open.
int to_log(const Formatted& f) {
  // The finished text goes through "%s", so a percent sign in it is not read as a format a second
  // time.
  if (run.log_stream != 0) return write_text_stream(run.log_stream, "%s", f.c_str());
  return int(f.size());
}

void flush_log() {
  if (run.log_stream != 0) reopen_text_write(run.log_stream);
}

}  // namespace

// Formats into small_ and goes to big_ only when the text did not fit. text_ points into this
// object's own small_ or big_, so what c_str() and view() return lasts only as long as the object.
Formatted::Formatted(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given and a long text needs a second pass, so each pass works
  // on a copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small_, sizeof small_, format, copy);
  va_end(copy);
  // A negative result is a formatting error, which leaves an empty text.
  if (n < 0) {
    small_[0] = 0;
    n = 0;
  }
  // n does not count the terminating zero: 2047 characters still fit small_, 2048 do not.
  if (size_t(n) < sizeof small_) {
    text_ = small_;
    size_ = size_t(n);
    return;
  }
  // One character more for the zero that vsnprintf writes; the resize after the second pass takes
  // it off again, so size_ counts the text alone.
  big_.resize(size_t(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(big_.data(), big_.size(), format, copy);
  va_end(copy);
  big_.resize(size_t(n));
  text_ = big_.c_str();
  size_ = big_.size();
}

// ---- Hooks ------------------------------------------------------------------

void set_close_up_hook(CloseUpHook hook) { g.close_up = hook; }
void set_memory_failure_hook(MemoryFailureHook hook) { g.memory_failure = hook; }
void set_help_hook(HelpHook hook) { g.help = hook; }

// The default hook stops the run, but a hook set by the program may return, and then this call
// returns too.
void call_memory_failure_hook(int code, const char* name) {
  (g.memory_failure ? g.memory_failure : default_memory_failure)(code, name);
}

void call_help_hook() {
  if (g.help) g.help();
}

// The first call runs the hook and returns its exit code; later calls return 10 without running
// it.
int call_close_up_hook_once() {
  if (run.close_up_called) return 10;
  // Set before the call, so that a stop raised inside the hook does not enter the hook again.
  run.close_up_called = 1;
  return (g.close_up ? g.close_up : default_close_up)();
}

// ---- Console ----------------------------------------------------------------

void set_console_writer(ConsoleWriter writer, void* context) {
  g.writer = writer;
  g.writer_context = context;
}

// Sends the text on, then moves the cursor over it. Each byte other than a line break, carriage
// return or backspace counts as one column, a tab included.
void console_write(std::string_view text) {
  if (text.empty()) return;
  if (g.writer) {
    g.writer(text.data(), text.size(), g.writer_context);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // Most texts hold no carriage return or backspace: the column follows
  // from the last line break, found without a look at every character.
  const char* data = text.data();
  const size_t n = text.size();
  if (!std::memchr(data, '\r', n) && !std::memchr(data, '\b', n)) {
    const void* last = memrchr(data, '\n', n);
    if (!last) {
      g.column += int(n);
      return;
    }
    g.row += int(std::count(data, data + n, '\n'));
    // For "ab\ncd" the break is at offset 2 of 5, so the column becomes 1 + (5 - 2 - 1) = 3, the
    // place after "cd".
    g.column = 1 + int(data + n - static_cast<const char*>(last) - 1);
    return;
  }
  for (char c : text) {
    if (c == '\n') {
      g.column = 1;
      g.row += 1;
    } else if (c == '\r') {
      g.column = 1;
    } else if (c == '\b') {
      // A backspace in column 1 stays there, so the column does not fall below 1.
      if (g.column > 1) g.column -= 1;
    } else {
      g.column += 1;
    }
  }
}

bool console_captured() { return g.writer != nullptr; }

void console_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  console_write(f.view());
}

void console_flush() {
  // A caller's writer has received its text already; only stdout holds anything back.
  if (!g.writer) std::fflush(stdout);
}

int console_column() { return g.column; }
int console_row() { return g.row; }

void set_console_position(int column, int row) {
  g.column = column < 1 ? 1 : column;
  g.row = row < 1 ? 1 : row;
}

// ---- Fatal stop ---------------------------------------------------------------

[[noreturn]] void abort_run_text(std::string_view message) {
  // A string of its own gives the terminated text that "%s" needs below.
  std::string text(message);
  int code = 10;
  if (run.in_stop) {
    // A fatal error while the stop is under way: the message goes out bare.
    console_write(text);
    console_flush();
    throw platform::ProgramExit(10);
  }
  // Set before anything is printed: an error raised while printing, or inside the close-up hook,
  // comes back here and leaves by the short way above.
  run.in_stop = 1;
  if (console_column() != 1) print_log_and_console("\n");
  if (!text.empty()) {
    // With messages going to the console the column is 1 by now, so a message of 79 characters (79
    // + 1 = 80) follows directly, while one of 80 gets an empty line before it.
    if (run.message_console == 1 && int(text.size()) + console_column() > 80) console_write("\n");
    // The leading 1 puts the message on the console even when message_console is off.
    print_wrapped_text(1, run.log_stream, "%s", text.c_str());
    print_log_and_console("\n");
  }
  // When the hook has already run before this stop, the exit code stays 10.
  if (!run.close_up_called) code = call_close_up_hook_once();
  console_flush();
  throw platform::ProgramExit(code);
}

void abort_run(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  abort_run_text(f.view());
}

void finish_run(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  // The flags must be set before abort_run_text, because the close-up hook runs inside it: the
  // default hook reads run_finished to choose exit code 0.
  run.run_finished = 1;
  run.crash_report_level = 0;
  run.short_crash_report = 0;
  abort_run_text(f.view());
}

void abort_run_without_dump(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  // Clears a finish noted earlier, so the default close-up hook returns 10 here.
  run.run_finished = 0;
  run.crash_report_level = 1;
  run.short_crash_report = 1;
  abort_run_text(f.view());
}

// close_up_called can be set without in_stop, when call_close_up_hook_once is called outside
// abort_run_text.
int is_stop_under_way() { return (run.in_stop || run.close_up_called) ? 1 : 0; }

// Keeps at most 80 characters of the name; null gives an empty name.
void set_routine_name(const char* name) {
  copy_cut_text(run.routine_name, sizeof run.routine_name, name ? name : "");
}

void clear_routine_name() { run.routine_name[0] = 0; }
const char* get_routine_name() { return run.routine_name; }

// ---- Messages -----------------------------------------------------------------

#define RT_FORMAT(var, fmt)  \
  va_list ap_;               \
  va_start(ap_, fmt);        \
  Formatted var(fmt, ap_);   \
  va_end(ap_)

// RT_FORMAT declares ap_ in the routine's own scope, so it can stand only once there. After it the
// text no longer depends on the arguments.
int print_log(const char* format, ...) {
  RT_FORMAT(f, format);
  return to_log(f);
}

int print_log_and_console(const char* format, ...) {
  RT_FORMAT(f, format);
  int r = to_log(f);
  if (run.message_console == 1) console_write(f.view());
  return r;
}

// The caller's flag alone decides about the console here, whatever message_console says.
int print_log_and_console_if(int console, const char* format, ...) {
  RT_FORMAT(f, format);
  int r = to_log(f);
  if (console) console_write(f.view());
  return r;
}

int print_log_flushed(const char* format, ...) {
  RT_FORMAT(f, format);
  int r = to_log(f);
  flush_log();
  return r;
}

// Writes to the console without asking message_console.
int print_log_flushed_and_console(const char* format, ...) {
  RT_FORMAT(f, format);
  int r = to_log(f);
  flush_log();
  console_write(f.view());
  return r;
}

int print_log_flushed_and_console_if(int console, const char* format, ...) {
  RT_FORMAT(f, format);
  int r = to_log(f);
  flush_log();
  if (console) console_write(f.view());
  return r;
}

// Returns the text's length even when the console is off and nothing was written.
int print_console(const char* format, ...) {
  RT_FORMAT(f, format);
  if (run.message_console == 1) console_write(f.view());
  return int(f.size());
}

int print_console_text(std::string_view text) {
  if (run.message_console == 1) console_write(text);
  return int(text.size());
}

void set_message_console(int flag) { run.message_console = flag != 0; }
int get_message_console() { return run.message_console; }

// ---- Word wrap --------------------------------------------------------------

void print_wrapped_line(int console, int stream, const char* prefix, const char* line) {
  // A copy, since tabs are turned into blanks: each then takes the one column that wrap_text
  // counted for it.
  std::string text(line);
  for (char& c : text)
    if (c == '\t') c = ' ';
  bool bare = prefix == nullptr || prefix[0] == 0;
  // Without a stream the line goes to the console even when console is 0, so it is not lost.
  if (console || stream == 0) {
    if (bare) console_printf("%s\n", text.c_str());
    else console_printf("%s%s\n", prefix, text.c_str());
  }
  if (stream != 0) {
    if (bare) write_text_stream(stream, "%s\n", text.c_str());
    else write_text_stream(stream, "%s%s\n", prefix, text.c_str());
  }
}

namespace {

// Cuts lines off the front until the rest fits the width, preferring a line break, then the last
// blank, then a hard cut. With width 10, "aaaa bbbbb cc" gives "aaaa" and "bbbbb cc": the blank
// after the second word lies outside the 10 characters searched.
void wrap_text(int console, int stream, const char* prefix, std::string_view text) {
  // A prefix of 4 characters leaves 75. The lower limit of 1 makes each hard cut remove something,
  // so the loop ends even under a very long prefix.
  const size_t width = size_t(79 - int(std::strlen(prefix)) > 1 ? 79 - std::strlen(prefix) : 1);
  std::string line;
  while (text.size() > width) {
    size_t nl = text.substr(0, width).find('\n');
    if (nl != std::string_view::npos) {
      line.assign(text.substr(0, nl));
      print_wrapped_line(console, stream, prefix, line.c_str());
      text.remove_prefix(nl + 1);
      continue;
    }
    size_t blank = text.substr(0, width).rfind(' ');
    if (blank != std::string_view::npos) {
      line.assign(text.substr(0, blank));
      print_wrapped_line(console, stream, prefix, line.c_str());
      text.remove_prefix(blank + 1);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      continue;
    }
    line.assign(text.substr(0, width));
    print_wrapped_line(console, stream, prefix, line.c_str());
    text.remove_prefix(width);
  }
  // The rest goes out in one piece; line breaks inside it are kept, and the prefix stands only
  // before its first line.
  if (!text.empty()) {
    line.assign(text);
    print_wrapped_line(console, stream, prefix, line.c_str());
  }
}

}  // namespace

void print_wrapped_text(int console, int stream, const char* format, ...) {
  RT_FORMAT(f, format);
  wrap_text(console, stream, "", f.view());
}

void print_wrapped_text_with_prefix(int console, int stream, const char* prefix,
                                    const char* format, ...) {
  RT_FORMAT(f, format);
  wrap_text(console, stream, prefix ? prefix : "", f.view());
}

// ---- Formatting ring ----------------------------------------------------------

char* format_text_v(const char* format, va_list args) {
  // Formatted apart first: an argument may be a text of the buffer reused.
  // The text is always terminated, so nothing beyond it is cleared.
  Formatted f(format, args);
  char* b = advance_ring();
  // A longer text is cut to 2001 characters, which leaves the last place of the buffer for the
  // zero.
  size_t n = f.size() < size_t(kFormatBufferLength) ? f.size() : size_t(kFormatBufferLength);
  std::memcpy(b, f.c_str(), n);
  b[n] = 0;
  return b;
}

char* format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* b = format_text_v(format, ap);
  va_end(ap);
  return b;
}

char* get_format_buffer() { return next_ring_buffer(); }

// The digits come out lowest first and are then copied in reverse: -305 writes '-', collects 5, 0,
// 3 and puts out 305. The caller supplies the room, at most 20 characters.
char* write_whole_number(char* out, int64_t v) {
  uint64_t u = uint64_t(v);
  if (v < 0) {
    *out++ = '-';
    // Negating as unsigned gives the right size even for the smallest int64_t, whose positive
    // value does not fit int64_t.
    u = 0 - u;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + u % 10);
    u /= 10;
  } while (u > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}
int get_format_buffer_length() { return kFormatBufferLength; }

// ---- Banners ------------------------------------------------------------------

namespace {
// Counts the call and is true only when that takes the counter to 1; without a counter each call
// is due.
bool banner_due(int16_t* counter) {
  if (!counter) return true;
  *counter += 1;
  return *counter == 1;
}
}  // namespace

void print_warning_banner(int16_t* counter) {
  if (!banner_due(counter)) return;
  print_log_and_console("\n*****WARNING*****WARNING*****WARNING*****WARNING*****WARNING***\n");
  print_log_and_console("*****WARNING*****WARNING*****WARNING*****WARNING*****WARNING***\n");
  print_log_and_console("*****WARNING*****WARNING*****WARNING*****WARNING*****WARNING***\n");
  // Reached only when the banner was printed, so repeats held back by the counter are not counted.
  run.warning_count += 1;
}

void print_error_banner(int16_t* counter) {
  if (!banner_due(counter)) return;
  print_log_and_console("\n*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n");
  print_log_and_console("*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n");
  print_log_and_console("*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR*****ERROR***\n");
}

int get_warning_count() { return run.warning_count; }

void reset_messages() {
  // time_tick starts again at 1 as well, so marks taken earlier no longer fit. The hooks and the
  // console writer stay set.
  run = RunState{};
  ConsoleWriter w = g.writer;
  void* ctx = g.writer_context;
  CloseUpHook c = g.close_up;
  MemoryFailureHook m = g.memory_failure;
  HelpHook h = g.help;
  g.column = 1;
  g.row = 1;
  g.ring_index = -1;
  std::memset(g.ring, 0, sizeof g.ring);
  g.writer = w;
  g.writer_context = ctx;
  g.close_up = c;
  g.memory_failure = m;
  g.help = h;
}

}  // namespace runtime
