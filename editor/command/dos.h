// Started programs and nested command levels: DOS runs a shell command line
// and waits for it (a waiter thread posts to the message queue when the
// program ends, while the editor keeps serving its windows); SPAWN starts it
// and returns at once; SHELL opens a nested interactive command level with
// its own name and menu, which RETURN closes again.
#pragma once

#include <string>
#include <vector>

namespace editor {

struct DosState {
  std::string interpreter;  // "$SHELL -c ", built on first use
  std::string last_command;
  uint64_t started_ms = 0;
  std::vector<int> spawned;  // SPAWN's programs, reaped as they end
  int last_exit = -1;        // exit code of the last DOS program
};
extern DosState dos;
void reset_dos();

void exec_dos_cmd(int token);
// Starts the command (direct: without the shell); with wait, returns when
// the program has ended.
void run_program(const std::string& command, bool wait, bool minimised, bool direct);
void exec_shell_cmd();
// RETURN at the base level of a shell.
void leave_shell();
// MENU name[:submenu] or *.
void get_menu_arg(std::string& menu, std::string& submenu);
// Reaps the spawned programs that have ended (the exit clean-up too).
void reap_spawned();

}  // namespace editor
