/*
 * Starts outside programs for the DOS and SPAWN commands, and opens and closes nested command
 * shells. exec_dos_cmd parses and journals the command string before run_program launches it; DOS
 * then serves the windows until the program ends, while SPAWN leaves its process id in dos.spawned
 * for reap_spawned to collect. exec_shell_cmd saves the menu and base level on files.shells and
 * makes a new level the base, and leave_shell undoes this in reverse, so the two must be paired.
 */
#include "editor/command/dos.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/ui/ui.h"

namespace editor {

DosState dos;

void reset_dos() { dos = DosState{}; }

namespace {

constexpr int kMaxCommand = 2030;
constexpr int kMaxShells = 8;

// Splits a command for a direct start: blanks separate words, double quotes
// keep blanks inside a word.
std::vector<std::string> split_words(const std::string& s) {
  // The flag any records that a word has begun even if it has no characters, so a "b c" "" gives
  // three words: a, b c and an empty one. A quote left open takes the rest of the text into its
  // word without an error.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
      continue;
    }
    cur += c;
    any = true;
  }
  if (any) out.push_back(cur);
  return out;
}

}  // namespace

void reap_spawned() {
  for (size_t i = 0; i < dos.spawned.size();) {
    int st;
    pid_t r = ::waitpid(dos.spawned[i], &st, WNOHANG);
    // A result of 0 means the child still runs, so it is kept; a negative one means it can no
    // longer be waited for. The index stays put after an erase because the next entry moves into
    // its place.
    if (r == dos.spawned[i] || r < 0) dos.spawned.erase(dos.spawned.begin() + long(i));
    else ++i;
  }
}

void run_program(const std::string& command, bool wait, bool /*minimised*/, bool direct) {
  reap_spawned();
  platform::SpawnOptions o;
  // The editor's own input (a terminal or a script) stays the editor's: a
  // started program reads the terminal only when there is one.
  o.stdin_null = !platform::stdin_is_terminal();
  dos.started_ms = platform::ui::now_ms();
  pid_t pid;
  if (direct) {
    std::vector<std::string> argv = split_words(command);
    if (argv.empty()) argv.push_back(platform::command_shell());
    pid = platform::start_program(argv, o);
  } else if (command.empty()) {
    pid = platform::start_program({platform::command_shell()}, o);
  } else {
    pid = platform::start_shell(command, o);
  }
  if (pid < 0) error("CreateProcess() failed");
  if (!wait) {
    dos.spawned.push_back(pid);
    return;
  }
  // The waiter: wakes the wait loop when it starts and when the program has
  // ended; the loop keeps serving the windows meanwhile.
  platform::ui::Hwnd w = main_window();
  // The waiter thread writes to this local by reference, so every way out of the function must
  // join the thread first.
  std::atomic<int> code{-1};
  // Registered before the thread exists and removed by the thread after its last post, so that
  // both messages fall within the registration.
  platform::ui::add_external_poster();
  std::thread waiter([w, pid, &code] {
    platform::ui::post_message(w, platform::ui::WM_USER + 4, 0, 0);
    code = platform::wait_program(pid);
    platform::ui::post_message(w, platform::ui::WM_USER + 4, 1, 0);
    platform::ui::remove_external_poster();
  });
  try {
    ModelessLoop("DOS-IDLE");
  } catch (...) {
    // Destroying a thread that is still joinable would end the whole editor. The join also means
    // that an exception is passed on only after the program has ended.
    waiter.join();
    throw;
  }
  waiter.join();
  dos.last_exit = code;
}

void exec_dos_cmd(int token) {
  const char* word = keyword_text(main_command_table(), token);
  if (dos.interpreter.empty()) dos.interpreter = platform::command_shell() + " -c ";
  journal_append("! %s ", word);
  if (peek_nonblank() == '=') ++sc.i_scan;
  std::string text = get_string_arg("~system command string");
  // Saved at once, since the later check for the end of the command scans on; the journal repeats
  // the text in the user's own quotes.
  char quote = sc.quote_used;
  size_t at = text.find_first_not_of(" \t");
  // For blank text this makes the substr below give an empty command, which starts a plain shell.
  if (at == std::string::npos) at = text.size();
  bool minimised = false, direct = false;
  // Leading marks are accepted in any order, with or without blanks between them. The text "^ - ls
  // -l" sets both flags and leaves "ls -l", whose own dash is kept because the loop stops at the
  // first other character.
  while (at < text.size() && (text[at] == '^' || text[at] == '-')) {
    if (text[at] == '^') minimised = true;
    else direct = true;
    ++at;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  std::string command = text.substr(at);
  // The interpreter text counts towards the limit even for a direct start: "/bin/sh -c " has 11
  // characters and leaves 2019 for the command.
  int limit = kMaxCommand - static_cast<int>(dos.interpreter.size());
  if (static_cast<int>(command.size()) > limit) error("DOS command line greater than %d characters long", limit);
  expect_end_of_command();
  journal_quoted(quote ? quote : '"', text);
  journal_append("~");
  // Written before the launch, so that the entry does not depend on how the program's run ends.
  journal_write("", 0, true);
  dos.last_command = command;
  run_program(command, token == kDos, minimised, direct);
}

void get_menu_arg(std::string& menu, std::string& submenu) {
  xget_token(kEmptyTable, kMenuName, "menu name");
  submenu.clear();
  if (sc.token_class == kStar) {
    // A star takes over only the current menu, not its submenu, which stays empty unless a colon
    // and a name follow.
    menu = session.menu.empty() ? "M1" : session.menu;
  } else if (sc.token_class == kName || sc.token_class == kString) {
    menu.assign(sc.name_text, static_cast<size_t>(sc.name_len));
  } else {
    error("Expected menu name or *");
  }
  if (peek_nonblank() == ':') {
    ++sc.i_scan;
    int n = get_name_arg(0, kMenuName, "submenu name");
    submenu.assign(sc.name_text, static_cast<size_t>(n));
  }
}

void exec_shell_cmd() {
  static const KeywordTable kShellKeywords{{1, "MENU"}, {2, "NAME"}};
  if (journal.off) error("Cannot execute SHELL command when log is off");
  std::string name, menu, submenu;
  bool with_menu = false;
  for (;;) {
    int t = xget_keyword(kShellKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class == kWord && t == 1) {
      get_menu_arg(menu, submenu);
      with_menu = true;
    } else if (sc.token_class == kWord && t == 2) {
      int n = get_name_arg(0, kShellName, "shell name");
      name.assign(sc.name_text, static_cast<size_t>(n));
      // Only named shells are compared, so several unnamed ones may be open together.
      for (const auto& s : files.shells)
        if (!s.name.empty() && s.name == name) error("Shell name '%s' already in use", name.c_str());
    } else {
      error("Expected MENU or NAME keyword or end of command");
    }
  }
  // Both depth checks come before the first change to files or session, so a refused SHELL leaves
  // the state as it was.
  if (static_cast<int>(files.shells.size()) >= kMaxShells) error("Shells nested more than %d deep", kMaxShells);
  if (files.cur >= kMaxLevels) error("Command files nested more than %d deep", kMaxLevels);
  CmdFileState::Shell sh;
  sh.name = name;
  sh.menu = session.menu;
  sh.submenu = session.submenu;
  sh.base = files.base;
  sh.line.assign(sc.cmd_line, static_cast<size_t>(sc.i_eol));
  files.shells.push_back(sh);
  if (with_menu) {
    session.menu = menu;
    session.submenu = submenu;
  }
  // The new level takes the base level's settings and becomes the base.
  Level& from = files.levels[files.base];
  ++files.cur;
  Level& to = files.levels[files.cur];
  to = Level{};
  to.view = from.view;
  to.xselect = from.xselect;
  to.flat_journal = from.flat_journal;
  to.screen_log = from.screen_log;
  to.detail = from.detail;
  files.base = files.cur;
  files.shell_level = static_cast<int>(files.shells.size());
  if (console.view_off) xset_view_off(0);
  journal_append("! SHELL");
  if (!name.empty()) journal_append(" NAME=%s", name.c_str());
  if (with_menu) {
    journal_append(" MENU=%s", menu.c_str());
    if (!submenu.empty()) journal_append(":%s", submenu.c_str());
  }
}

// Needs an open shell, and files.cur must stand at that shell's own level. If SHELL was given at
// level 2 with base 0, the shell ran with both at 3, and leaving sets cur to 2 and base to 0.
void leave_shell() {
  // A copy, because pop_back destroys the entry whose fields are still needed below.
  CmdFileState::Shell sh = files.shells.back();
  files.shells.pop_back();
  --files.cur;
  files.base = sh.base;
  files.shell_level = static_cast<int>(files.shells.size());
  session.menu = sh.menu;
  session.submenu = sh.submenu;
  if (!sh.menu.empty()) {
    journal_append(" MENU %s", sh.menu.c_str());
    if (!sh.submenu.empty()) journal_append(":%s", sh.submenu.c_str());
  }
}

}  // namespace editor
