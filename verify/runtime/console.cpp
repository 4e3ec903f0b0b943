#include "verify/runtime/console.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

ConsoleState console;

namespace {

// The terminal: keys read raw, without echo; the escape sequences of the
// function and keypad keys turned into the codes the design gives them.
class TerminalKeys : public KeySource {
 public:
  bool interactive() override {
    if (interactive_ < 0) interactive_ = platform::stdin_is_terminal() ? 1 : 0;
    return interactive_ == 1;
  }
  bool key_waiting() override {
    if (pending_ != platform::kNoKey) return true;
    if (!interactive()) return false;
    pending_ = platform::poll_key();
    return pending_ != platform::kNoKey;
  }
  int read_key() override {
    if (!interactive() && pending_ == platform::kNoKey) return 0;
    int b = take(-1);
    if (b == platform::kNoKey) return 0;
    return decode(b);
  }
  std::optional<std::string> read_line() override { return platform::read_line(); }

 private:
  int take(int timeout_ms) {
    if (pending_ != platform::kNoKey) {
      int k = pending_;
      pending_ = platform::kNoKey;
      return k;
    }
    return platform::read_key(timeout_ms);
  }
  int decode(int b) {
    if (b == 127) return 8;
    if (b == '\n') return 13;
    if (b != 27) return b;
    int c = take(30);
    if (c == platform::kNoKey) return 27;
    if (c == 't' || c == 'T') return kKeyAltT;
    if (c == 'v' || c == 'V') return kKeyAltV;
    if (c != '[' && c != 'O') {
      pending_ = c;
      return 27;
    }
    char params[16] = {};
    int n = 0;
    int final = platform::kNoKey;
    for (int i = 0; i < 12; ++i) {
      int d = take(30);
      if (d == platform::kNoKey) break;
      if (d >= 0x40 && d <= 0x7E) {
        final = d;
        break;
      }
      if (n < 15) params[n++] = char(d);
    }
    bool ctrl = std::strstr(params, ";5") != nullptr;
    switch (final) {
      case 'A': return kKeyUp;
      case 'B': return kKeyDown;
      case 'C': return ctrl ? kKeyCtrlRight : kKeyRight;
      case 'D': return ctrl ? kKeyCtrlLeft : kKeyLeft;
      case 'H': return kKeyHome;
      case 'F': return kKeyEnd;
      case 'M': return kKeyEnterPad;
      case '~': {
        int p = params[0] ? params[0] - '0' : 0;
        if (params[0] && params[1] >= '0' && params[1] <= '9') p = p * 10 + (params[1] - '0');
        if (p == 1 || p == 7) return kKeyHome;
        if (p == 4 || p == 8) return kKeyEnd;
        if (p == 2) return kKeyInsert;
        if (p == 3) return kKeyDelete;
        return -1;
      }
      default: return -1;
    }
  }
  int interactive_ = -1;
  int pending_ = platform::kNoKey;
};

TerminalKeys g_terminal;
KeySource* g_source = nullptr;

uint64_t coarse_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Cursor movement and attributes go to a real terminal only; a captured or
// redirected console gets the plain text.
bool ansi_console() {
  static int tty = -1;
  if (tty < 0) tty = platform::stdout_is_terminal() ? 1 : 0;
  return tty == 1 && !console_captured() && !key_source().cheap_poll();
}

void raw_out(const char* text) {
  std::fputs(text, stdout);
}

}  // namespace

std::optional<std::string> ScriptedKeys::read_line() {
  if (line_pos_ < lines_.size()) return lines_[line_pos_++];
  return std::nullopt;
}

void set_key_source(KeySource* source) { g_source = source; }
KeySource& key_source() { return g_source ? *g_source : g_terminal; }

// ---- Keys and <ESC> ----------------------------------------------------------------

int read_console_key() {
  console_flush();
  return key_source().read_key();
}

void poll_keyboard(const char* message) {
  KeySource& ks = key_source();
  if (!ks.interactive() || !ks.key_waiting()) return;
  int key = ks.read_key();
  if (key == 3) {
    if (message && *message) print_log_and_console("%s\n", message);
    abort_run("Program stopped by user ^c.");
  }
  if (key == 0) return;
  if (console.queue_count >= 256) {
    console_write("\a");
    return;
  }
  console.queue[(console.queue_oldest + console.queue_count) % 256] = key;
  console.queue_count += 1;
}

int next_answer_key() {
  if (console.queue_count > 0) {
    int key = console.queue[console.queue_oldest];
    console.queue_count -= 1;
    console.queue_oldest = console.queue_count == 0 ? 0 : (console.queue_oldest + 1) % 256;
    return key;
  }
  return read_console_key();
}

void check_escape(const char* message) {
  if (console.escape_check_off || console.escape_stop_done) return;
  if (console.escape_pressed && !console.escape_fatal) return;
  KeySource& ks = key_source();
  if (!ks.interactive()) return;
  if (!ks.cheap_poll()) {
    // A poll costs system calls; a long run writing many lines polls the
    // terminal at most every 50 ms.
    uint64_t now = coarse_ms();
    if (now - console.last_poll_ms < 50) return;
    console.last_poll_ms = now;
  }
  while (ks.key_waiting()) {
    int key = ks.read_key();
    if (key != 27) continue;
    run.crash_report_level = 0;
    console.escape_pressed = 1;
    bool has = message && *message;
    if (console.escape_fatal) {
      console.escape_stop_done = 1;
      abort_run("%s", has ? message : "**************Run stopped by <ESC>**************");
    }
    if (has) write_text_stream_echo(1, run.log_stream, "\n%s\n", message);
    else write_text_stream_echo(1, run.log_stream, "\n**************Run stopped by <ESC>****************\n");
  }
}

void set_escape_fatal(int flag) { console.escape_fatal = flag; }
void disable_escape_check() { console.escape_check_off = 1; }
void enable_escape_check() { console.escape_check_off = 0; }

// ---- Cursor and screen ----------------------------------------------------------------

void get_cursor_position(int* column, int* row) {
  if (column) *column = console_column();
  if (row) *row = console_row();
}

int get_cursor_column() { return console_column(); }
int get_cursor_row() { return console_row(); }

void set_cursor_position(int column, int row) {
  if (column < 1 || row < 1) abort_run("Cannot set cursor to (%d, %d)", column, row);
  if (ansi_console()) {
    console_flush();
    char b[48];
    int dy = row - console_row();
    if (dy < 0) std::snprintf(b, sizeof b, "\x1b[%dA", -dy), raw_out(b);
    if (dy > 0) std::snprintf(b, sizeof b, "\x1b[%dB", dy), raw_out(b);
    raw_out("\r");
    if (column > 1) std::snprintf(b, sizeof b, "\x1b[%dC", column - 1), raw_out(b);
  }
  set_console_position(column, row);
}

void clear_line_rest() {
  if (!ansi_console()) return;
  int column = console_column(), row = console_row();
  if (column <= 80) console_write(std::string(size_t(80 - column + 1), ' '));
  set_cursor_position(column, row);
}

void print_inverse_char(char c) {
  if (!ansi_console()) {
    console_write(std::string_view(&c, 1));
    return;
  }
  console_flush();
  raw_out("\x1b[7m");
  std::fputc(c, stdout);
  raw_out("\x1b[0m");
  set_console_position(console_column() + 1, console_row());
}

void clear_screen() {
  if (!ansi_console()) return;
  console_flush();
  raw_out("\x1b[2J");
}

void reset_console() {
  console = ConsoleState{};
}

}  // namespace runtime
