/*
 * Carries the dialogue with the user over the platform's ui backend: messages, prompts, questions,
 * the text window and the switches for drawing and busy state. Functions that ask first pass their
 * question to check_interactive, which ends the program with exit code 20 in batch mode, and deal
 * with the end of input themselves. The shared ConsoleState tells whether an error is on display,
 * which holds back later messages, whether a listing waits to be dismissed, and whether drawing is
 * off. request_command closes the listing and clears the error before it reads the next command.
 */
#include "editor/command/console.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/program.h"
#include "platform/ui/console.h"

namespace editor {

ConsoleState console;
// While this is set, crash() adds the system's own error text to its message and clears it.
bool io_error_pending = false;

void reset_console() {
  console = ConsoleState{};
  io_error_pending = false;
}

namespace {

platform::ui::Backend& ui() { return platform::ui::backend(); }

// While the user is asked on a screen, drawing is on, so that the picture
// being asked about shows; it is switched off again afterwards.
struct ShowWhileAsking {
  bool was_off = false;
  ShowWhileAsking() {
    // With drawing already on or without a screen there is nothing to switch, and the destructor
    // then leaves the state alone.
    if (!console.view_off || !ui().has_screen()) return;
    was_off = true;
    // xset_view_off redraws only when some bit is set, so this one forces a picture even if
    // nothing was deferred.
    console.deferred |= 1;
    xset_view_off(0);
  }
  ~ShowWhileAsking() {
    // As a destructor this also runs when the question is left by an exception, such as a
    // cancelled command.
    if (was_off) xset_view_off(1);
  }
};

// Text longer than limit is cut to limit characters, and a formatting failure gives an empty
// string. The extra byte in the buffer is for the terminator vsnprintf writes.
std::string vformat(const char* fmt, va_list ap, size_t limit) {
  std::string s(limit + 1, '\0');
  int n = std::vsnprintf(s.data(), s.size(), fmt, ap);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > limit) n = static_cast<int>(limit);
  s.resize(static_cast<size_t>(n));
  return s;
}

}  // namespace

// ---- status box -------------------------------------------------------------

void print(int, std::string_view text) {
  if (console.error_on_display) return;
  size_t b = 0;
  while (b < text.size() && console.out_line <= 2) {
    size_t e = text.find('\n', b);
    if (e == std::string_view::npos) {
      ui().write(text.substr(b));
      console.out_col += static_cast<int>(text.size() - b);
      return;
    }
    ui().write(text.substr(b, e - b));
    ui().write("\n");
    ++console.out_line;
    console.out_col = 0;
    b = e + 1;
  }
}

void print_char(int colour, char c) { print(colour, std::string_view(&c, 1)); }

void status_prompt(int line, int, std::string_view text) {
  ui().end_line();
  ui().write(text);
  console.out_line = line;
  console.out_col = static_cast<int>(text.size());
}

void clear_status_line_(int) {
  if (console.error_on_display) return;
  ui().end_line();
}

void clear_message_area() {
  if (console.error_on_display) return;
  ui().end_line();
  console.out_line = 1;
  console.out_col = 0;
}

void clear_command_area() {
  // Called for its side effect of remembering the present prompt; whether it changed does not
  // matter here.
  compute_command_prompt();
  ui().end_line();
}

std::string command_prompt() {
  // A prompt set by a command wins from level 2 on. Otherwise the prompt is built from the hooks,
  // and with none installed it reads "Layer 0; Sel=0> ".
  if (console.prompt_level >= 2 && !console.prompt_text.empty()) return console.prompt_text;
  std::string layer = hooks.current_layer_text ? hooks.current_layer_text() : "0";
  int sel = hooks.selected_count ? hooks.selected_count() : 0;
  if (files.shell_level > 0)
    return strprintf("Shell=%d; Layer %s; Sel=%d> ", files.shell_level, layer.c_str(), sel);
  return strprintf("Layer %s; Sel=%d> ", layer.c_str(), sel);
}

// Tells whether the prompt differs from the one seen at the previous call, so a second call in a
// row without a change returns false.
bool compute_command_prompt() {
  static std::string last;
  std::string p = command_prompt();
  if (p == last) return false;
  last = p;
  return true;
}

void show_command_line() {
  // A line typed by the user is already in the transcript as it was typed.
  if (console.typed_line) return;
  ui().end_line();
  ui().write(command_prompt());
  ui().write(std::string_view(sc.cmd_line + sc.command_start,
                              static_cast<size_t>(sc.i_eol - sc.command_start)));
  ui().write("\n");
}

void screen_log(std::string_view text, int) {
  if (console.error_on_display) return;
  ui().end_line();
  ui().write(text);
  ui().write("\n");
  console.out_line = 1;
  console.out_col = 0;
}

void show_error(std::string_view marked_line, std::string_view message) {
  // On a screen an error of several lines (a load error with its cell
  // stack) is more than the message lines hold: it is a listing.
  if (ui().has_screen() && message.find('\n') != std::string_view::npos) {
    ui().end_line();
    ui().clear_text();
    ui().text_write(kWhite, std::string(marked_line) + "\n");
    ui().text_write(kWarningColor, "error: ");
    ui().text_write(kNormalColor, std::string(message) + "\n");
    SetCrtMode(2);
    // Makes end_listing hold the text until the user has confirmed it, which happens before the
    // next command is read.
    console.listing = true;
    return;
  }
  ui().end_line();
  ui().write(marked_line);
  ui().write("\nerror: ");
  ui().write(message);
  ui().write("\n");
}

void show_posted_error(std::string_view where, std::string_view marked_line,
                       std::string_view message) {
  ui().end_line();
  ui().write(where);
  ui().write("\n");
  show_error(marked_line, message);
}

// ---- questions ----------------------------------------------------------------

void check_interactive(std::string_view question) {
  // Outside batch mode this returns at once, so callers can pass each question through here before
  // they ask it.
  if (!console.batch) return;
  // The question that could not be asked, on one line without its marks.
  std::string q;
  for (char c : question) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '\n' || u == '\t') c = ' ';
    else if (u < 32) continue;
    // Runs of blanks shrink to one and leading blanks go, while other control characters, box
    // marks among them, were dropped above. "\nSave?\t\nNow " becomes "Save? Now" once the
    // trailing blank is cut.
    if (c == ' ' && (q.empty() || q.back() == ' ')) continue;
    q += c;
  }
  while (!q.empty() && q.back() == ' ') q.pop_back();
  if (q.size() > 200) q = q.substr(0, 197) + "...";
  // The journal's comments show on the console as well, also when a
  // command file that does not echo asked the question.
  // An error shown before (the one that led to the question) keeps them off
  // the message lines no longer.
  cur_level().screen_log = true;
  console.error_on_display = false;
  journal_append("~~");
  journal_append("! User input required while non-interactive mode set");
  if (!q.empty()) journal_append("~! Question: %s", q.c_str());
  journal_append("~! Setting exit code=20");
  journal_append("~");
  throw platform::ProgramExit(20);
}

// For input that ended while a question was open. In attended batch mode it turns plain batch mode
// on, so check_interactive throws; otherwise it returns and the caller must handle the missing
// answer.
void no_one_answers(std::string_view question) {
  if (!console.attended_batch) return;
  console.batch = true;
  check_interactive(question);
}

int request_command() {
  end_listing();
  check_interactive(command_prompt());
  console.error_on_display = false;
  set_busy_cursor(-20);
  clear_command_area();
  console.interrupt_enabled = console.interrupt_requested = false;
  for (;;) {
    std::string prompt = command_prompt();
    console.reading_command = true;
    // The flag is cleared by a destructor so that it does not stay set when read_line throws.
    auto line = [&] {
      struct Done {
        ~Done() { console.reading_command = false; }
      } done;
      return ui().read_line(prompt);
    }();
    if (!line) {
      no_one_answers(prompt);
      // No one is left to type: end as a closed window would, keeping the
      // journal so that the next start can recover the session.
      journal_append("~`! End of console input");
      journal_append("~");
      throw SessionEndReturn{5};
    }
    int n = static_cast<int>(line->size());
    if (n == 0) continue;
    // The same limit as for lines from command files, which store at most kMaxLine + 1 characters.
    if (n > kMaxLine + 1) n = kMaxLine + 1;
    set_command_line(line->data(), n);
    return n;
  }
}

// Returns the length of the answer, which is stored with a terminating zero. size counts that
// zero: with size 10, nine characters fit and ten are an error.
int request_data(char* out, int size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string q = vformat(fmt, ap, 8100);
  va_end(ap);
  check_interactive(q);
  console.error_on_display = false;
  clear_message_area();
  ShowWhileAsking shown;
  auto line = ui().read_line(q);
  if (!line) {
    no_one_answers(q);
    cancel_command();
  }
  if (ui().cancelled()) cancel_command();
  if (static_cast<int>(line->size()) >= size)
    error("Input string more than %d characters long", size - 1);
  std::memcpy(out, line->data(), line->size());
  out[line->size()] = 0;
  return static_cast<int>(line->size());
}

char request_char(const char* answers, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string q = vformat(fmt, ap, 8100);
  va_end(ap);
  check_interactive(q);
  int rejected = 0;
  ShowWhileAsking shown;
  for (;;) {
    clear_message_area();
    auto line = ui().read_line(q);
    if (!line) no_one_answers(q);
    // After eleven rejected answers the next line cancels the command whatever it says, which
    // keeps a stream of wrong input from looping without end.
    if (!line || rejected > 10) cancel_command();
    // An empty line counts as a carriage return, so a caller accepts plain Enter by listing '\r'.
    // The result is the character as spelled in answers, not as typed.
    char k = line->empty() ? '\r' : (*line)[0];
    for (const char* a = answers; *a; ++a)
      if (std::toupper(static_cast<unsigned char>(*a)) == std::toupper(static_cast<unsigned char>(k)))
        return *a;
    ++rejected;
  }
}

void add_command_history(std::string_view line) {
  size_t b = line.find_first_not_of(" \t");
  // Blank lines and comments are not kept, nor is a line equal to the one added last. At 129
  // entries the oldest is dropped, which leaves 128.
  if (b == std::string_view::npos || line[b] == '!') return;
  if (line == console.last_added) return;
  console.last_added = std::string(line);
  console.history.push_back(console.last_added);
  if (console.history.size() > 128) console.history.erase(console.history.begin());
}

// ---- text window ----------------------------------------------------------------

int tprintf(int colour, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap, 8100);
  va_end(ap);
  tputs(colour, s);
  return static_cast<int>(s.size());
}

void tputs(int colour, std::string_view text) {
  // Without a screen the text is the transcript, as it always was.
  if (!ui().has_screen()) {
    ui().write(text);
    return;
  }
  bool graphics = console.crt_mode == 1;
  if (graphics) {
    if (!console.command_text_begun) ui().clear_text();
    console.command_text_begun = true;
    // The count runs over all calls within one command, until begin_command_text resets it. Once
    // it passes two newlines the text no longer fits the message lines and becomes a listing in
    // text mode.
    for (char c : text) console.command_text_lines += c == '\n';
  }
  ui().text_write(colour, text);
  if (graphics && console.command_text_lines > 2) {
    SetCrtMode(2);
    // Set after SetCrtMode, to mark the text as waiting for end_listing.
    console.listing = true;
  }
}

// The previous value is restored rather than false, so nested scopes work.
InterruptEnabled::InterruptEnabled() : was(console.interrupt_enabled) { console.interrupt_enabled = true; }
InterruptEnabled::~InterruptEnabled() { console.interrupt_enabled = was; }

bool take_interrupt_request() {
  bool r = console.interrupt_requested;
  console.interrupt_requested = false;
  return r;
}

void begin_command_text() {
  console.command_text_begun = false;
  console.command_text_lines = 0;
}

void end_listing() {
  if (!console.listing) return;
  // Cleared before waiting, so a nested call during the wait returns at once.
  console.listing = false;
  if (ui().has_screen() && console.crt_mode == 2)
    ui().wait_text("Press <Enter> or <Left & Right> mouse buttons to continue.");
  SetCrtMode(1);
  begin_command_text();
}

// Returns one of answers, which must be in upper case, since the key is converted before the
// comparison. When input ends, the last character of answers is the result, so the string must not
// be empty and should end with the harmless choice.
char get_term_char(const char* answers, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string q = vformat(fmt, ap, 8100);
  va_end(ap);
  check_interactive(q);
  if (ui().has_screen()) {
    // On a screen the question is asked in the text window, which shows
    // for it, and one key answers.
    int was = console.crt_mode;
    SetCrtMode(2);
    for (;;) {
      ui().text_write(kNormalColor, q);
      ui().flush();
      int k = ui().read_key();
      if (k < 0) {
        if (was == 1) SetCrtMode(1);
        return answers[std::strlen(answers) - 1];
      }
      unsigned char c = static_cast<unsigned char>(k);
      ui().text_write(kNormalColor, c >= 32 && c < 127 ? std::string(1, char(c)) + "\n" : std::string("\n"));
      char u = char(std::toupper(c));
      // The test for zero is needed because strchr also finds the terminator of answers.
      if (u && std::strchr(answers, u)) {
        if (was == 1) SetCrtMode(1);
        return u;
      }
      error_beep();
    }
  }
  for (;;) {
    auto line = ui().read_line(q);
    if (!line) {
      no_one_answers(q);
      return answers[std::strlen(answers) - 1];
    }
    // An empty line counts as a blank, so Enter is accepted when answers holds a blank.
    char k = static_cast<char>(std::toupper(static_cast<unsigned char>(line->empty() ? ' ' : (*line)[0])));
    if (std::strchr(answers, k) && k) return k;
    error_beep();
  }
}

void term_pause(int seconds) {
  // Nobody watches a headless countdown: it is skipped.
  namespace pu = platform::ui;
  pu::Hwnd w = main_window();
  if (seconds <= 0 || !ui().has_screen() || !w) return;
  int countdown = seconds, ticks = 0;
  auto show = [&] {
    status_prompt(2, 1, strprintf("PAUSE  %d", countdown));
    ui().flush();
  };
  show();
  // Four ticks a second; Enter ends the pause, Esc stops the countdown.
  pu::set_timer(w, 5, 250);
  bool done = false;
  while (!done) {
    pu::Message m;
    if (!pu::get_message(m)) {  // the program is ending
      // The quit message has been taken out of the queue here, so it is posted again for the outer
      // loop to see.
      pu::post_quit_message(int(m.wparam));
      break;
    }
    if (m.msg == pu::WM_TIMER && m.hwnd == w && m.wparam == 5) {
      // Every fourth tick takes one second off: a pause of 3 shows 2 after tick 4, 1 after tick 8,
      // and ends at tick 12.
      if (++ticks % 4 == 0 && --countdown < 1) done = true;
      else if (ticks % 4 == 0) show();
      continue;
    }
    if (m.msg == pu::WM_KEYDOWN && m.wparam == 0x0D) {
      done = true;
      continue;
    }
    if (m.msg == pu::WM_KEYDOWN && m.wparam == 0x1B) {
      // During start or end of the session Esc also leaves a request behind that outlasts this
      // pause.
      if ((session.end_in_progress || session.starting) && !session.pause_requested) session.pause_requested = true;
      done = true;
      continue;
    }
    // The character message belonging to the Esc key is swallowed; other messages are dispatched,
    // so the windows keep working during the pause.
    if (m.msg == pu::WM_CHAR && m.wparam == 0x1B) continue;
    pu::dispatch_message(m);
  }
  pu::kill_timer(w, 5);
  ui().drop_typeahead();  // the key that ended the pause is no command
  ui().end_line();
}

// ---- boxes ------------------------------------------------------------------------

int GetBoxButton(const BoxRequest& box) {
  std::string question = box.title + ": " + box.text;
  check_interactive(question);
  platform::ui::BoxSpec spec{box.title, box.text, box.buttons, box.default_button,
                             console.attended_batch};
  ShowWhileAsking shown;
  int a = ui().message_box(spec);
  if (a < 0) no_one_answers(question);
  return a;
}

bool confirm_quit(const std::string& cell) {
  BoxRequest b{"QUIT?",
               "All work on cell \x06" + cell + "\x08 will be lost!\nDo you really want to QUIT? ",
               {"&Yes", "&No"},
               255};
  // Only the first button counts as yes, so an unanswered box keeps the cell.
  return GetBoxButton(b) == 0;
}

int confirm_end_session() {
  BoxRequest b{"END SESSION?",
               "Select\x06 Journal\x08 to end this TAVO session.  Only the .JOU file will be saved.  "
               "All changes you made during this session will be lost unless you use the .JOU file "
               "to recover them.\n \nSelect\x06 Cancel\x08 to continue this TAVO session.",
               {"&Journal", "&Cancel"},
               1};
  // The result is 0 for Journal and 1 for Cancel; callers also have to expect a negative number
  // when nobody answered.
  return GetBoxButton(b);
}

bool confirm_exit_anyway() {
  BoxRequest b{"EXIT ANYWAY?", "Error executing pre-exit command queue.\nExit anyway?",
               {"&Yes", "&No"}, 255};
  return GetBoxButton(b) == 0;
}

int report_save_failure(int cells) {
  BoxRequest b{"SAVE FAILED",
               strprintf("The final save of the cell data base failed for %d cell(s).  Before "
                         "exiting TAVO, please review the all the save error messages on the screen.",
                         cells),
               {"&Ok"},
               0};
  return GetBoxButton(b);
}

void crash(const char* fmt, ...) {
  // A second failure while the first is being reported ends the program at once instead of
  // recursing.
  if (console.crashing) throw platform::ProgramExit(10);
  console.crashing = true;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap, 4096);
  va_end(ap);
  if (io_error_pending) {
    msg += "\n\x08System reports: " + system_error_text();
    io_error_pending = false;
  }
  // The box is shown, not waited on: there is nothing left to decide.
  ui().end_line();
  ui().write("*** TAVO IS ABOUT TO CRASH ***\n");
  // The box marks in the message mean nothing in plain text, so they are taken out.
  std::string text = platform::ui::strip_box_marks(msg);
  ui().write(text);
  ui().write("\n");
  throw platform::ProgramExit(10);
}

void error_beep() {
  if (!console.beep_off) ui().beep();
}

// ---- display switches ---------------------------------------------------------------

void SetCrtMode(int mode) {
  if (mode < 0) mode = -mode;
  if (mode == console.crt_mode) return;
  console.crt_mode = mode;
  // Leaving text mode drops a waiting listing. A mode equal to the current one returned above, so
  // it leaves the flag as it was.
  if (mode != 2) console.listing = false;
  ui().set_text_mode(mode == 2);
}

int xset_view_off(int off) {
  bool o = off != 0;
  if (o == console.view_off) return off;
  // What was drawn while drawing was off reached neither the raster nor the
  // window: switched on, it is drawn now.  Either way the list starts afresh.
  unsigned bits = console.deferred | (hooks.take_deferred_redraw ? hooks.take_deferred_redraw() : 0u);
  console.deferred = 0;
  // The new state is stored before the redraw hook runs, so that the hook finds drawing switched
  // on.
  console.view_off = o;
  if (!o && bits && hooks.deferred_redraw) hooks.deferred_redraw(bits);
  return off;
}

int set_busy_cursor(int code) {
  bool busy_now = console.busy_code > 0;
  bool busy_new = code > 0;
  // A code that does not change between busy and idle is not stored and comes straight back.
  // Passing the result in later therefore restores the state: from idle at -20, a call with 5
  // returns -20, and a nested call with 7 returns 7 and leaves 5 in place.
  if (busy_now == busy_new) return code;
  int prev = console.busy_code;
  console.busy_code = code;
  ui().set_busy(busy_new);
  return prev;
}

}  // namespace editor
