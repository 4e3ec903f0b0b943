// Starting other programs.  Programs are started with an argument vector and
// never through a shell; run_shell is for the commands whose job is to run a
// shell command line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
  std::string working_dir;                  // empty: the current directory
  std::vector<std::string> extra_env;       // "NAME=value" added to the environment
  bool replace_env = false;                 // extra_env is the whole environment
  std::optional<std::string> stdin_file;    // file to read as standard input
  std::optional<std::string> stdout_file;   // file to write standard output to
  std::optional<std::string> stderr_file;   // file to write standard error to
  bool stdin_null = false;                  // standard input from /dev/null
};

// Starts argv[0] (searched along PATH when it has no '/') and returns its
// process id, or -1 with errno set when it cannot be started.
pid_t start_program(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// Waits for a started process: its exit code, or 128 + the signal number
// when a signal ended it; -1 when it cannot be waited for.
int wait_program(pid_t pid);

// Starts a program and waits for it; -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// The shell for shell command lines: $SHELL, else /bin/sh.
std::string command_shell();
// Runs a command line through command_shell() -c, without waiting.
pid_t start_shell(const std::string& command, const SpawnOptions& opts = {});
// Runs a command line through command_shell() -c and waits for it.
int run_shell(const std::string& command, const SpawnOptions& opts = {});

// The absolute name of this program's executable, and its directory (with no
// trailing '/').
std::string self_executable();
std::string self_directory();

// A program along PATH (or the name itself when it holds a '/' and exists).
std::optional<std::string> find_program(const std::string& name);

}  // namespace platform
