// Console keys, <ESC> checking, the cursor and the one-key questions and line
// editor of the verification programs.
//
// Keys come from a key source: the terminal by default, or a scripted source
// that tests install.  A key is one code: the character (1-255) for ordinary
// keys, and for function and keypad keys minus the scan code the design gives
// them (left arrow -75).  When standard input is not a terminal there are no
// keys: nothing waits, <ESC> and ^C polls find none, pauses are skipped, and a
// question reads a line and takes its default at the end of the input.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

// Key codes of the keys that are not characters.
enum KeyCode : int {
  kKeyUp = -72, kKeyDown = -80, kKeyLeft = -75, kKeyRight = -77, kKeyHome = -71,
  kKeyEnd = -79, kKeyInsert = -82, kKeyDelete = -83, kKeyCtrlLeft = -115,
  kKeyCtrlRight = -116, kKeyAltT = -20, kKeyAltV = -47, kKeyEnterPad = -28,
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Keys can be typed (a terminal, or a test's script).
  virtual bool interactive() = 0;
  // A key is waiting; never blocks.
  virtual bool key_waiting() = 0;
  // The next key code; waits for one.  0 when there will be none.
  virtual int read_key() = 0;
  // A line for a question when not interactive; nullopt at the end of input.
  virtual std::optional<std::string> read_line() = 0;
  // Polls cost a system call: the terminal source is polled at most every
  // few milliseconds, a scripted one every time.
  virtual bool cheap_poll() { return false; }
};

// nullptr puts back the terminal.
void set_key_source(KeySource* source);
KeySource& key_source();

// A key source for tests: the keys given, then nothing; interactive.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::initializer_list<int> keys = {}) : keys_(keys) {}
  void add(int key) { keys_.push_back(key); }
  void add_text(const std::string& text) {
    for (unsigned char c : text) keys_.push_back(c);
  }
  bool interactive() override { return interactive_; }
  bool key_waiting() override { return pos_ < keys_.size(); }
  int read_key() override { return pos_ < keys_.size() ? keys_[pos_++] : 0; }
  std::optional<std::string> read_line() override;
  bool cheap_poll() override { return true; }
  void set_interactive(bool f) { interactive_ = f; }
  void add_line(const std::string& line) { lines_.push_back(line); }
  size_t keys_left() const { return keys_.size() - pos_; }

 private:
  std::vector<int> keys_;
  size_t pos_ = 0;
  std::vector<std::string> lines_;
  size_t line_pos_ = 0;
  bool interactive_ = true;
};

struct ConsoleState {
  int32_t escape_pressed = 0;
  int32_t escape_check_off = 0;
  int32_t escape_fatal = 0;
  int32_t escape_stop_done = 0;
  int queue[256] = {};
  int queue_count = 0;
  int queue_oldest = 0;
  std::string history;  // answers separated by the byte 255, oldest first
  uint64_t last_poll_ms = 0;
};
extern ConsoleState console;

// ---- Keys and <ESC> ----------------------------------------------------------------
int read_console_key();
void poll_keyboard(const char* message);
int next_answer_key();
void check_escape(const char* message);
// An <ESC> that a routine waiting for keys has read itself: handled exactly as
// check_escape handles one.
void handle_escape_key(const char* message);
void set_escape_fatal(int flag);
void disable_escape_check();
void enable_escape_check();

// ---- Cursor and screen (1-based) ----------------------------------------------------
void get_cursor_position(int* column, int* row);
int get_cursor_column();
int get_cursor_row();
void set_cursor_position(int column, int row);
void clear_line_rest();
void print_inverse_char(char c);
void clear_screen();

// ---- Prompts and questions -----------------------------------------------------------
void print_marked_text(const char* text, char mark);
void print_prompt_text(const char* text);
int ask_choice_with_enter(const char* prompt, const char* allowed, const char* need_enter,
                          int default_key);
int ask_choice(const char* prompt, const char* allowed, int default_key);
int ask_yes_no(const char* prompt);

// ---- Line editor (module "answers") -----------------------------------------------------
void read_answer_line(char* answer, const char* prompt, const char* initial, int upcase,
                      int strip_leading, int strip_trailing, int remove_all);
void ask_answer(char* answer, const char* prompt);
void ask_answer_upcased(char* answer, const char* prompt, const char* initial);
void ask_answer_trimmed(char* answer, const char* prompt, const char* initial);
void ask_answer_raw(char* answer, const char* prompt, const char* initial);
void add_answer_to_history(const char* answer);
int get_last_answer(char* text);

void reset_console();

}  // namespace runtime
