// The one place where a verification run ends, the message routines that write
// to the run log and the console, the word-wrapping printer, the WARNING and
// ERROR banners, the formatting ring, and the three hooks that the program
// linking this library supplies.
//
// A fatal stop calls the program's close-up hook once and then throws
// platform::ProgramExit with the hook's exit code, so a program's main (through
// platform::run_entry) and the tests see the stop as an exception.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#define RT_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace runtime {

// Library-wide run state, one instance per program.
struct RunState {
  int32_t log_stream = 0;        // text output stream of the run log; 0 = none
  int32_t message_console = 1;   // message routines also write to the console
  int32_t in_stop = 0;           // abort_run is under way
  int32_t close_up_called = 0;   // the close-up hook has been called
  char routine_name[81] = {};    // routine under way, for the crash report
  uint8_t run_finished = 0;      // 1 after finish_run
  uint8_t crash_report_level = 1;  // 0 none, 1 crash report, 2 reading the command line
  uint8_t short_crash_report = 0;  // data or user error: leave out the dumps
  int32_t warning_count = 0;
  // The run's event counter.  Every heap allocation, virtual-array creation
  // and timer push adds 1; a caller takes a mark with next_tick().  Kept in 64
  // bits so that a long run cannot wrap the tick ranges releases rely on.
  int64_t time_tick = 1;
};
extern RunState run;

// Adds 1 to time_tick and returns the new value (a mark).
inline int64_t next_tick() { return ++run.time_tick; }

// ---- Program hooks --------------------------------------------------------
using CloseUpHook = int (*)();                               // returns the exit code
using MemoryFailureHook = void (*)(int code, const char* name);
using HelpHook = void (*)();
// nullptr selects the library's default: the close-up returns 0 after
// finish_run and 1 otherwise; the memory failure stops with "Failure %d, %s";
// the help prints nothing.
void set_close_up_hook(CloseUpHook hook);
void set_memory_failure_hook(MemoryFailureHook hook);
void set_help_hook(HelpHook hook);
void call_memory_failure_hook(int code, const char* name);
void call_help_hook();

// ---- Console output -------------------------------------------------------
// Everything the library shows on the console goes through console_write,
// which keeps the cursor column and row (1-based) that the stop and the
// questions rely on.  Tests may capture the console with a writer of their own.
using ConsoleWriter = void (*)(const char* text, size_t n, void* context);
void set_console_writer(ConsoleWriter writer, void* context);  // nullptr: stdout
void console_write(std::string_view text);
bool console_captured();  // a writer of the caller's is set
void console_printf(const char* format, ...) RT_PRINTF(1, 2);
void console_flush();
int console_column();
int console_row();
void set_console_position(int column, int row);  // bookkeeping only

// ---- Fatal stop -----------------------------------------------------------
[[noreturn]] void abort_run(const char* format, ...) RT_PRINTF(1, 2);
[[noreturn]] void finish_run(const char* format, ...) RT_PRINTF(1, 2);
[[noreturn]] void abort_run_without_dump(const char* format, ...) RT_PRINTF(1, 2);
[[noreturn]] void abort_run_text(std::string_view message);
int is_stop_under_way();
void set_routine_name(const char* name);
void clear_routine_name();
const char* get_routine_name();
// Calls the close-up hook once (no matter how often asked) and returns its
// exit code; the second stop routine uses it too.
int call_close_up_hook_once();

// ---- Messages -------------------------------------------------------------
int print_log(const char* format, ...) RT_PRINTF(1, 2);
int print_log_and_console(const char* format, ...) RT_PRINTF(1, 2);
int print_log_and_console_if(int console, const char* format, ...) RT_PRINTF(2, 3);
int print_log_flushed(const char* format, ...) RT_PRINTF(1, 2);
int print_log_flushed_and_console(const char* format, ...) RT_PRINTF(1, 2);
int print_log_flushed_and_console_if(int console, const char* format, ...) RT_PRINTF(2, 3);
int print_console(const char* format, ...) RT_PRINTF(1, 2);
// The text written as it is, as print_console("%s", text) writes it.
int print_console_text(std::string_view text);
void set_message_console(int flag);
int get_message_console();

// Word-wrapped printing at 79 columns less the prefix.
void print_wrapped_text(int console, int stream, const char* format, ...) RT_PRINTF(3, 4);
void print_wrapped_text_with_prefix(int console, int stream, const char* prefix,
                                    const char* format, ...) RT_PRINTF(4, 5);
void print_wrapped_line(int console, int stream, const char* prefix, const char* line);

// ---- Formatting ring ------------------------------------------------------
// A returned text stays valid for 19 further calls of format_text or
// get_format_buffer.
constexpr int kFormatRingSize = 20;
constexpr int kFormatBufferLength = 2001;
char* format_text(const char* format, ...) RT_PRINTF(1, 2);
char* format_text_v(const char* format, va_list args);
char* get_format_buffer();
int get_format_buffer_length();
// Writes the digits of v as "%ld" does (a '-' first when negative) from out
// on, with no terminating zero, and returns where they end.
char* write_whole_number(char* out, int64_t v);

// ---- Banners --------------------------------------------------------------
void print_warning_banner(int16_t* counter);
void print_error_banner(int16_t* counter);
int get_warning_count();

// ---- Formatting helper ----------------------------------------------------
// printf into a work area of 2048 characters that grows when a text is longer,
// so that no message is cut or overruns its area.
class Formatted {
 public:
  Formatted(const char* format, va_list args);
  const char* c_str() const { return text_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {text_, size_}; }

 private:
  char small_[2048];
  std::string big_;
  const char* text_;
  size_t size_;
};

// Copies at most `most` characters of the text into out, cut to room - 1 and
// terminated: the text snprintf (out, room, "%.*s", most, text) writes.
inline void copy_cut_text(char* out, size_t room, const char* text, size_t most = size_t(-1)) {
  if (room == 0) return;
  size_t n = 0;
  const size_t limit = most < room - 1 ? most : room - 1;
  while (n < limit && text[n]) ++n;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// Resets the state of this module (tests).
void reset_messages();

}  // namespace runtime
