// Command errors.  error() never returns: it shows the message and the
// command line with the faulty token between "<<" and ">>", records both in
// the journal, abandons the command (and, inside command files, the files
// themselves unless one declared an ERROR.CMD handler) and returns into the
// outermost message loop by throwing CommandError, which EventLoop catches.
#pragma once

#include <string>

namespace editor {

// The return into EventLoop: value 1 asks the pump for the next command,
// value 2 runs the line now in cmd_line (an error handler's line).
struct CommandError {
  int value;
};

struct LastError {
  int line = 0;  // 0: typed at the base level
  std::string file;
  std::string message;
  std::string marked_line;
  int mark_open = -1, mark_close = -1;
};

struct ErrorState {
  LastError last;
  bool error_shown = false;
  bool cancel = false;
  bool in_error = false;
};
extern ErrorState errs;
void reset_errors();

// The format is the program's own; a text from outside is passed as "%s".
// A format starting with the character 1 reports "Command Cancelled"; one
// starting with '^' is a soft error.
[[noreturn]] void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with a message already formatted.
[[noreturn]] void error_text(const std::string& message);
[[noreturn]] void cancel_command();

void unwind_command_files();
// Closes command files down to the base level or to the first level with an
// ERROR.CMD handler, whose line it puts into cmd_line; returns the value for
// the return into EventLoop (2 when a handler is to run).
int unwind_to_handler();
void exec_error_cmd();
void clear_error_shown();
std::string system_error_text();

// A start-up error: reported on the text window; ends the editor with exit
// code 10.  (The session start owns it.)
[[noreturn]] void startup_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace editor
