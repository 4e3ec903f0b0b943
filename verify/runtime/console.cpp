/*
 * Reads keys and answers from the console and moves its cursor. Keys come from the current
 * KeySource: the terminal, whose escape sequences become single key codes, or a source set by a
 * caller. While the program works, poll_keyboard stores typed keys in a ring held in console and
 * check_escape looks for <ESC>; the line editor later empties that ring before it waits for new
 * keys. read_answer_line does the editing, and the ask functions wrap it or first read a single
 * key. A source that is not interactive is read line by line, without editing. The cursor position
 * is tracked beside the real one, so output that bypasses console_write must update it.
 */
#include "verify/runtime/console.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textutil.h"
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
  // The byte polled here is held in pending_, and take() hands it out before reading any other, so
  // asking whether a key waits does not lose it.
  bool key_waiting() override {
    if (pending_ != platform::kNoKey) return true;
    if (!interactive()) return false;
    pending_ = platform::poll_key();
    return pending_ != platform::kNoKey;
  }
  // Returns 0 when no key can come; callers take 0 as the end of input, so it must not be used for
  // a real key.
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
  // Backspace (127) becomes 8 and newline becomes 13, so callers need to test one code for each.
  int decode(int b) {
    if (b == 127) return 8;
    if (b == '\n') return 13;
    if (b != 27) return b;
    // A lone <ESC> and the start of a function key begin with the same byte; only a byte following
    // within 30 ms makes it a sequence.
    int c = take(30);
    if (c == platform::kNoKey) return 27;
    if (c == 't' || c == 'T') return kKeyAltT;
    if (c == 'v' || c == 'V') return kKeyAltV;
    if (c != '[' && c != 'O') {
      // This byte belongs to no known sequence: it is kept as the next key, so <ESC> followed by
      // "x" yields 27 and then "x".
      pending_ = c;
      return 27;
    }
    char params[16] = {};
    int n = 0;
    int final = platform::kNoKey;
    // Collects parameter bytes up to the final byte (0x40 to 0x7E). "ESC [ 1 ; 5 C" gives params
    // "1;5" and final 'C', which is Ctrl-Right. The bound of 12 bytes ends a broken sequence and
    // leaves params zero-terminated.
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
        // One or two leading digits select the key: "3~" gives 3, Delete, while "15~" gives 15,
        // which has no code here and returns -1.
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
  // -1 means not asked yet; the answer is then kept for the life of the object.
  int interactive_ = -1;
  int pending_ = platform::kNoKey;
};

TerminalKeys g_terminal;
KeySource* g_source = nullptr;
// The key source said that no key will come any more (a closed terminal or
// the end of a script): a question must then not ask again for ever.
bool g_keys_ended = false;

// Milliseconds from a monotonic clock: only differences mean anything, and setting the system time
// does not disturb them.
uint64_t coarse_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Cursor movement and attributes go to a real terminal only; a captured or
// redirected console gets the plain text.
bool ansi_console() {
  // Only the terminal test is cached. Capture and the key source can change during a run, so they
  // are asked on each call.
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

// The pointer is kept, not owned: the source must outlive its use here. Null returns to the
// terminal.
void set_key_source(KeySource* source) { g_source = source; }
KeySource& key_source() { return g_source ? *g_source : g_terminal; }

// ---- Keys and <ESC> ----------------------------------------------------------------

int read_console_key() {
  // A prompt still in the buffer must be visible before the program waits for its answer.
  console_flush();
  return key_source().read_key();
}

// Takes at most one waiting key per call and stores it for next_answer_key. ^C is not stored but
// stops the run, after the message if there is one.
void poll_keyboard(const char* message) {
  KeySource& ks = key_source();
  if (!ks.interactive() || !ks.key_waiting()) return;
  int key = ks.read_key();
  if (key == 3) {
    if (message && *message) print_log_and_console("%s\n", message);
    abort_run("Program stopped by user ^c.");
  }
  if (key == 0) return;
  // The key has already been read, so with a full ring it is lost and the bell tells the user.
  if (console.queue_count >= 256) {
    console_write("\a");
    return;
  }
  // The free slot wraps around the ring: with the oldest key at 254 and 3 keys queued, the new one
  // goes to 257 % 256 = 1.
  console.queue[(console.queue_oldest + console.queue_count) % 256] = key;
  console.queue_count += 1;
}

// Keys typed ahead are used first, in the order typed; only an empty ring leads to a wait.
int next_answer_key() {
  if (console.queue_count > 0) {
    int key = console.queue[console.queue_oldest];
    console.queue_count -= 1;
    console.queue_oldest = console.queue_count == 0 ? 0 : (console.queue_oldest + 1) % 256;
    return key;
  }
  return read_console_key();
}

// Reads all waiting keys in search of <ESC>. The others are dropped, not queued as poll_keyboard
// would do.
void check_escape(const char* message) {
  if (console.escape_check_off || console.escape_stop_done) return;
  // Without the fatal flag one <ESC> is enough: it stays recorded and further polling would add
  // nothing.
  if (console.escape_pressed && !console.escape_fatal) return;
  KeySource& ks = key_source();
  if (!ks.interactive()) return;
  if (!ks.cheap_poll()) {
    // A poll costs system calls; a long run writing many lines polls the
    // terminal at most every 50 ms.
    uint64_t now = coarse_ms();
    // With the last poll at 1000, a call at 1030 returns at once and one at 1050 polls again.
    if (now - console.last_poll_ms < 50) return;
    console.last_poll_ms = now;
  }
  while (ks.key_waiting()) {
    if (ks.read_key() == 27) handle_escape_key(message);
  }
}

// With the fatal flag <ESC> ends the run here. Without it the key is only recorded in
// escape_pressed and reported, and the run goes on until other code acts on that flag.
void handle_escape_key(const char* message) {
  if (console.escape_check_off || console.escape_stop_done) return;
  if (console.escape_pressed && !console.escape_fatal) return;
  run.crash_report_level = 0;
  console.escape_pressed = 1;
  bool has = message && *message;
  if (console.escape_fatal) {
    // Set before the abort, so that an escape check reached while the run is being stopped returns
    // at once.
    console.escape_stop_done = 1;
    abort_run("%s", has ? message : "**************Run stopped by <ESC>**************");
  }
  if (has) write_text_stream_echo(1, run.log_stream, "\n%s\n", message);
  else write_text_stream_echo(1, run.log_stream, "\n**************Run stopped by <ESC>****************\n");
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

// Moves relative to the tracked row, so that row must be right beforehand. From row 10 to column 5
// of row 7 it sends 3 up, a carriage return and 4 right. Without a real terminal only the tracked
// position changes.
void set_cursor_position(int column, int row) {
  if (column < 1 || row < 1) abort_run("Cannot set cursor to (%d, %d)", column, row);
  if (ansi_console()) {
    // The sequences below go straight to stdout, so text written earlier has to leave the console
    // buffer first.
    console_flush();
    char b[48];
    int dy = row - console_row();
    if (dy < 0) std::snprintf(b, sizeof b, "\x1b[%dA", -dy), raw_out(b);
    if (dy > 0) std::snprintf(b, sizeof b, "\x1b[%dB", dy), raw_out(b);
    raw_out("\r");
    // Column 1 needs no move, and a count of 0 would be taken by terminals as 1.
    if (column > 1) std::snprintf(b, sizeof b, "\x1b[%dC", column - 1), raw_out(b);
  }
  set_console_position(column, row);
}

// Overwrites with blanks through column 80 and then returns: from column 78 it writes 80 - 78 + 1
// = 3 blanks.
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
  // The character did not pass through console_write, so the tracked column is advanced by hand.
  set_console_position(console_column() + 1, console_row());
}

void clear_screen() {
  if (!ansi_console()) return;
  console_flush();
  // This sequence erases without moving the cursor, so the tracked position stays valid.
  raw_out("\x1b[2J");
}

// Also empties the key ring and the answer history, as both live in console. The key source set by
// set_key_source stays.
void reset_console() {
  console = ConsoleState{};
  g_keys_ended = false;
}

}  // namespace runtime

// ---- Prompts, questions and the line editor ("answers") ----------------------------------------

namespace runtime {

namespace {

// Leaves out control codes, 127 and 255; the last separates the answers in the history.
bool typeable(int key) { return (key >= 32 && key <= 126) || (key >= 128 && key <= 254); }

int word_class(unsigned char c) {
  static const char* punct = " !\"#$%&'()*,-./:;<>?@[\\]^`{}~";
  // strchr also finds the terminating zero, so a zero character has to be excluded first.
  return (c != 0 && std::strchr(punct, c)) ? 1 : 0;
}

char swap_case(char c) {
  if (c >= 'a' && c <= 'z') return char(c - 32);
  if (c >= 'A' && c <= 'Z') return char(c + 32);
  return c;
}

int upper_key(int key) { return (key >= 'a' && key <= 'z') ? key - 32 : key; }

// Splits the history at character 255, oldest answer first. The last answer has no separator after
// it and is added after the loop; an empty history gives an empty list.
std::vector<std::string> history_list() {
  std::vector<std::string> out;
  std::string cur;
  for (char c : console.history) {
    if ((unsigned char)c == 255) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!console.history.empty()) out.push_back(cur);
  return out;
}

// The edit line on the screen: drawn only on a real terminal.
struct EditView {
  int start_column;
  int row;
  size_t shown = 0;
  // Redraws the whole line and blanks what is left of a longer one: after 7 characters, a line of
  // 4 is followed by 3 blanks.
  void draw(const std::string& line, size_t cursor) {
    if (!ansi_console()) return;
    set_cursor_position(start_column, row);
    console_write(line);
    if (shown > line.size()) console_write(std::string(shown - line.size(), ' '));
    shown = line.size();
    set_cursor_position(start_column + int(cursor), row);
  }
};

// Ends the screen line, trims the answer in place, records it and copies it out. answer must hold
// 81 bytes; the history receives the trimmed text.
void finish_answer(char* answer, std::string line, int upcase, int lead, int trail, int all) {
  console_write("\n");
  std::vector<char> b(line.begin(), line.end());
  b.push_back(0);
  trim_blanks(b.data(), upcase, lead, trail, all);
  add_answer_to_history(b.data());
  std::snprintf(answer, 81, "%s", b.data());
}

}  // namespace

// The character after a mark is shown inverse and the mark itself is not printed. A doubled mark
// shows one inverse mark, and a mark at the very end shows nothing.
void print_marked_text(const char* text, char mark) {
  for (const char* p = text; p && *p; ++p) {
    if (*p == mark && p[1]) {
      ++p;
      print_inverse_char(*p);
    } else if (*p != mark) {
      console_write(std::string_view(p, 1));
    }
  }
}

void print_prompt_text(const char* text) {
  std::string t(text ? text : "");
  if (t.size() > 511) t.resize(511);
  size_t start = 0;
  for (;;) {
    size_t nl = t.find('\n', start);
    clear_line_rest();
    // Each part keeps its newline, so the rest of every screen line is cleared before its text is
    // written. The text is cut at 511 characters.
    std::string part = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start + 1);
    print_marked_text(part.c_str(), '`');
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

void add_answer_to_history(const char* answer) {
  std::string a(answer ? answer : "");
  if (a.empty() || (a.size() == 1 && (unsigned char)a[0] == 255)) return;
  if (a.size() > 254) a.resize(254);
  std::string& h = console.history;
  // Drops the oldest answers until the new one and its separator fit in 255 characters: 10 new
  // characters with 250 stored would make 261, so the first answer goes.
  while (!h.empty() && a.size() + h.size() + 1 >= 256) {
    size_t sep = h.find(char(255));
    if (sep == std::string::npos) h.clear();
    else h.erase(0, sep + 1);
  }
  if (!h.empty()) h += char(255);
  h += a;
}

// text must hold 81 bytes. The result is the length of the whole history, not of this answer; 0
// means there is none.
int get_last_answer(char* text) {
  std::vector<std::string> all = history_list();
  std::snprintf(text, 81, "%s", all.empty() ? "" : all.back().c_str());
  return int(console.history.size());
}

// Edits one line of at most 79 characters, starting from initial, and leaves the result in answer
// (81 bytes). p is the cursor as an index into line and may stand beyond its end; the gap is
// filled with blanks when something is typed there.
void read_answer_line(char* answer, const char* prompt, const char* initial, int upcase,
                      int strip_leading, int strip_trailing, int remove_all) {
  std::string line(initial ? initial : "");
  if (line.size() > 79) line.resize(79);
  if (prompt && *prompt) print_prompt_text(format_text("%s? ", prompt));
  KeySource& ks = key_source();
  if (!ks.interactive()) {
    // Nothing can be typed: the answer is the next line of the input, or the
    // initial text at its end.
    auto got = ks.read_line();
    std::string a = got ? *got : line;
    if (a.size() > 80) a.resize(80);
    // Echoes the answer, so that the output shows it although nobody typed it.
    console_write(a);
    finish_answer(answer, a, upcase, strip_leading, strip_trailing, remove_all);
    return;
  }
  // Taken after the prompt is printed, as editing starts where the prompt ended.
  EditView view{console_column(), console_row()};
  size_t p = 0;
  bool insert_mode = false;
  std::vector<std::string> hist = history_list();
  int browse = -1;  // index into hist while browsing
  view.draw(line, line.size());
  p = line.size();
  // Without a real terminal draw() does nothing, so the initial text is written once here.
  if (!ansi_console()) console_write(line);
  for (;;) {
    int key = next_answer_key();
    if (key == 0) {  // no more keys: the line ends
      g_keys_ended = true;
      key = 13;
    }
    // Key 16 sends the next key past the editing commands straight to typing. Negative codes are
    // skipped, and a key that typeable refuses still changes nothing.
    if (key == 16) {
      do key = next_answer_key();
      while (key < 0);
      if (key == 0) key = 13;
      goto type_it;
    }
    switch (key) {
      case 3: abort_run("Program stopped by user ^c");
      case 13:
      case 10:
      case kKeyEnterPad:
        if (!ansi_console()) console_write("");
        finish_answer(answer, line, upcase, strip_leading, strip_trailing, remove_all);
        return;
      case 27:
        // The edited text is discarded: the answer is made from the single character 27.
        finish_answer(answer, "\x1b", upcase, strip_leading, strip_trailing, remove_all);
        return;
      case 8:
        if (p > 0) {
          --p;
          if (p < line.size()) {
            // Overwrite mode keeps the rest of the line in place. In "ABCD" with the cursor on C,
            // backspace gives "A CD", but "ACD" in insert mode; the last character is removed in
            // both.
            if (insert_mode || p == line.size() - 1) line.erase(p, 1);
            else line[p] = ' ';
          }
        }
        break;
      case kKeyDelete:
        if (p < line.size()) line.erase(p, 1);
        break;
      case kKeyInsert: insert_mode = !insert_mode; break;
      case kKeyLeft:
        if (p > 0) --p;
        break;
      case kKeyRight:
        // Moving right beyond the end lengthens the line with blanks. From the end of "AB", one
        // Right and then X give "AB X".
        if (p > line.size()) line.append(p - line.size(), ' ');
        if (p < 79) ++p;
        break;
      case kKeyHome: p = 0; break;
      // At or beyond the end, the End key goes to the start instead.
      case kKeyEnd: p = p >= line.size() ? 0 : line.size(); break;
      case kKeyCtrlRight:
        if (p < line.size()) {
          // Stops at the first character of the other class, or on the last one: from the start of
          // "AB CD" it reaches the blank, and the next press reaches C.
          int c = word_class((unsigned char)line[p]);
          while (p + 1 < line.size() && word_class((unsigned char)line[p]) == c) ++p;
        }
        break;
      case kKeyCtrlLeft:
        if (p > 0 && p <= line.size()) {
          // At the end there is no character under the cursor to classify, so it first steps onto
          // the last one.
          if (p == line.size()) --p;
          int c = word_class((unsigned char)line[p]);
          while (p > 0 && word_class((unsigned char)line[p]) == c) --p;
        }
        break;
      case 20:
        if (p > 0 && p < line.size()) std::swap(line[p - 1], line[p]);
        break;
      case kKeyAltT:
        if (p + 1 < line.size()) std::swap(line[p], line[p + 1]);
        break;
      case 22:
        for (size_t k = 0; k < p && k < line.size(); ++k) line[k] = swap_case(line[k]);
        break;
      case kKeyAltV:
        for (size_t k = p; k < line.size(); ++k) line[k] = swap_case(line[k]);
        break;
      case 21:
      case 24:
        line.clear();
        p = 0;
        break;
      case kKeyUp: {
        // The first Up takes the newest answer and further ones go back to the oldest, where it
        // stays. The line being edited is replaced and not kept.
        int next = browse < 0 ? int(hist.size()) - 1 : browse - 1;
        if (next >= 0 && !hist.empty()) {
          browse = next;
          line = hist[size_t(browse)];
          p = line.size();
        }
        break;
      }
      case kKeyDown:
        if (browse >= 0) {
          browse += 1;
          if (browse >= int(hist.size())) {
            // Down past the newest answer leaves browsing with an empty line.
            browse = -1;
            line.clear();
          } else {
            line = hist[size_t(browse)];
          }
          p = line.size();
        }
        break;
      default:
      type_it:
        if (!typeable(key)) break;
        if (p >= line.size()) {
          // Either limit keeps the line within 79 characters; the break skips the cursor step
          // below.
          if (line.size() >= 79 || p >= 79) {
            console_write("\a");
            break;
          }
          if (p > line.size()) line.append(p - line.size(), ' ');
          line += char(key);
        } else if (!insert_mode) {
          line[p] = char(key);
        } else {
          if (line.size() >= 79) {
            console_write("\a");
            break;
          }
          line.insert(p, 1, char(key));
        }
        ++p;
        // A line that would reach column 80 is wiped and continued at column 1 of a new row: with
        // a start column of 20 this happens at 60 characters. shown is cleared because nothing is
        // drawn there yet.
        if (ansi_console() && view.start_column + int(line.size()) >= 80) {
          view.draw(std::string(), 0);
          console_write("\n");
          view.start_column = 1;
          view.row = console_row();
          view.shown = 0;
        }
        break;
    }
    view.draw(line, p);
  }
}

void ask_answer(char* answer, const char* prompt) { read_answer_line(answer, prompt, "", 1, 1, 1, 0); }

void ask_answer_upcased(char* answer, const char* prompt, const char* initial) {
  read_answer_line(answer, prompt, initial, 1, 1, 1, 0);
}

void ask_answer_trimmed(char* answer, const char* prompt, const char* initial) {
  read_answer_line(answer, prompt, initial, 0, 1, 1, 0);
}

void ask_answer_raw(char* answer, const char* prompt, const char* initial) {
  read_answer_line(answer, prompt, initial, 0, 0, 0, 0);
}

// Returns the accepted key in upper case, so allowed must list letters as capitals. A default_key
// of 0 means there is no default. A prompt ending in character 255 suppresses the newline after
// the key.
int ask_choice_with_enter(const char* prompt, const char* allowed, const char* need_enter,
                          int default_key) {
  std::string p(prompt ? prompt : "");
  bool last_255 = !p.empty() && (unsigned char)p.back() == 255;
  if (!p.empty()) {
    if (default_key) {
      std::string pair = std::string("`") + char(default_key);
      size_t at = p.find(pair);
      // Puts brackets around the default's marked letter, all shown inverse: with default 'Y',
      // "`Yes" becomes "`[`Y`]es". Only the first match is changed.
      if (at != std::string::npos) p.replace(at, 2, "`[" + pair + "`]");
    }
    p += "? ";
  }
  auto accepted = [&](int key) {
    // Key 0 must be refused first: strchr would find it at the end of allowed, and it would equal
    // a missing default.
    return key != 0 && ((allowed && std::strchr(allowed, key)) || key == default_key);
  };
  auto list_choices = [&]() {
    clear_line_rest();
    console_write("Enter one of the following:");
    for (const char* a = allowed; a && *a; ++a) console_printf(" %c", *a);
    if (default_key && !(allowed && std::strchr(allowed, default_key)))
      console_printf(" %c", default_key);
    console_write(" and <Enter>.\n");
  };
  KeySource& ks = key_source();
  if (!ks.interactive()) {
    // Nothing can be typed: answers come line by line, and the end of the
    // input takes the default.
    if (!p.empty()) print_prompt_text(p.c_str());
    for (;;) {
      auto line = ks.read_line();
      if (!line) {
        if (default_key) {
          console_printf("%c\n", default_key);
          return default_key;
        }
        console_write("\n");
        abort_run("No answer at the end of the input.");
      }
      std::string a = *line;
      while (!a.empty() && a.back() == ' ') a.pop_back();
      // An empty line takes the default and "y" becomes 'Y'. A longer one such as "yes" becomes 0,
      // which is refused, and the next line is read.
      int key = a.empty() ? default_key : (a.size() == 1 ? upper_key((unsigned char)a[0]) : 0);
      if (accepted(key)) {
        console_printf("%c\n", key);
        return key;
      }
      list_choices();
    }
  }
  if (!p.empty()) print_prompt_text(p.c_str());
  // Cleared so that the end of keys seen by an earlier question does not decide this one.
  g_keys_ended = false;
  // Reads past the ring: keys typed ahead do not answer a single-key question, but stay queued for
  // the line editor.
  int key = read_console_key();
  if (key == 0) g_keys_ended = true;
  if (key == 3) abort_run("Program stopped by user ^C");
  if (key == 13 && default_key) key = default_key;
  key = upper_key(key);
  if (typeable(key)) console_write(std::string(1, char(key)));
  bool ok = accepted(key);
  // Keys in need_enter count only when <Enter> follows, so one stray keystroke cannot choose them.
  if (ok && need_enter && std::strchr(need_enter, key)) {
    int next = read_console_key();
    if (next != 13) {
      console_write("\n");
      clear_line_rest();
      console_printf("A \"%c\" requires an <Enter>", key);
      ok = false;
    }
  }
  clear_line_rest();
  if (!last_255) console_write("\n");
  // After a refused key the question is asked again through the line editor, so <Enter> must now
  // end the answer. That call may set g_keys_ended, which stops the loop on its next pass.
  while (!ok) {
    if (g_keys_ended) {
      // Nothing more can be typed: the default answers, or nothing does.
      if (default_key) {
        console_printf("%c\n", default_key);
        return default_key;
      }
      abort_run("No answer at the end of the input.");
    }
    list_choices();
    char line[81];
    read_answer_line(line, prompt, "", 1, 0, 0, 0);
    if (line[0] && !line[1]) key = upper_key((unsigned char)line[0]);
    if (!line[0] && default_key) key = default_key;
    ok = accepted(key);
  }
  return key;
}

int ask_choice(const char* prompt, const char* allowed, int default_key) {
  return ask_choice_with_enter(prompt, allowed, "", default_key);
}

// With no default, a bare <Enter> is no answer, and 0 can only mean N.
int ask_yes_no(const char* prompt) { return ask_choice(prompt, "YN", 0) == 'Y' ? 1 : 0; }

}  // namespace runtime
