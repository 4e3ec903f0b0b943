// The editor's console as the command language uses it: the status box (the
// command line and two message lines), the text window, the questions, the
// message boxes, the crash stop, and the display switches the command cycle
// touches (graphics or text mode, drawing off, busy cursor).  Everything here
// runs on the backend of platform/ui; without a display the status box and
// the text window are a transcript and the questions read input lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace editor {

// Console colours.
enum : int { kBlack = 0, kWhite = 1, kYellow = 2, kGreen = 3, kRed = 4, kCyan = 5, kBlue = 6,
             kMagenta = 7 };
constexpr int kNormalColor = kGreen;
constexpr int kQuestionColor = kYellow;
constexpr int kWarningColor = kRed;

struct ConsoleState {
  int out_line = 1;           // output position of print
  int out_col = 0;
  bool error_on_display = false;
  bool cancel = false;
  bool batch = false;         // non-interactive: input needed ends with code 20
  bool attended_batch = false;  // BATCH: the end of input ends with code 20
  bool beep_off = false;
  int crt_mode = 0;           // 1 graphics, 2 text
  bool view_off = false;      // drawing switched off
  unsigned deferred = 0;      // redraws deferred while drawing is off
  int busy_code = 100;
  bool prompt_refresh = false;
  std::string prompt_text;    // PROMPT command's text ("" none)
  int prompt_level = 0;       // PROMPT is in force while this is 2 or more
  bool typed_line = false;    // the running line was typed by the user
  bool reading_command = false;  // the command line is being typed (shortcuts apply)
  bool crashing = false;
  bool interrupt_enabled = false, interrupt_requested = false;
  // The text window's output of the running command: whether it began, its
  // lines, and whether it became a listing (text mode until the user has
  // read it).
  bool command_text_begun = false;
  int command_text_lines = 0;
  bool listing = false;
  // History.
  std::vector<std::string> history;
  std::string last_added;
};
extern ConsoleState console;
void reset_console();

// Status box output.
void print(int colour, std::string_view text);
void print_char(int colour, char c);
void status_prompt(int line, int colour, std::string_view text);
void clear_status_line_(int n);
void clear_message_area();
void clear_command_area();
bool compute_command_prompt();
std::string command_prompt();
void show_command_line();
void screen_log(std::string_view text, int lines);
// The error display: the marked line on status line 1, "error: " and the
// message on status line 2.
void show_error(std::string_view marked_line, std::string_view message);
void show_posted_error(std::string_view where, std::string_view marked_line,
                       std::string_view message);

// Questions.  request_command puts the line into the scanner's cmd_line.
int request_command();
int request_data(char* out, int size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
char request_char(const char* answers, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add_command_history(std::string_view line);

// Text window.
int tprintf(int colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tputs(int colour, std::string_view text);
char get_term_char(const char* answers, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void term_pause(int seconds);
// Before each command: its text output starts afresh.  Output of more
// lines than the two message lines hold turns into a listing in the text
// window, which end_listing lets the user page through until Enter.
void begin_command_text();
void end_listing();
// While one lives, Esc may stop what runs (a long listing or report): the
// interrupt is enabled, and take_interrupt_request tells (once) whether Esc
// came.
struct InterruptEnabled {
  bool was;
  InterruptEnabled();
  ~InterruptEnabled();
};
bool take_interrupt_request();

// Message boxes.
struct BoxRequest {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  int default_button = 255;
};
int GetBoxButton(const BoxRequest& box);
bool confirm_quit(const std::string& cell);
int confirm_end_session();
bool confirm_exit_anyway();
int report_save_failure(int cells);
// The fatal stop: shows the message and ends the editor with exit code 10.
[[noreturn]] void crash(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
extern bool io_error_pending;

// When no one can answer: in non-interactive mode the journal records it and
// the editor ends with exit code 20.
void check_interactive(std::string_view question = {});
// A question met the end of input: in attended batch mode the run ends as in
// non-interactive mode.
void no_one_answers(std::string_view question = {});
void error_beep();

void SetCrtMode(int mode);
int xset_view_off(int off);
int set_busy_cursor(int code);

}  // namespace editor
