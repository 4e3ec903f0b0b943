// Runs the suite's programs for tests: each run gets a fresh temporary working
// directory, a chosen argument list, environment and standard input (none by
// default, as in CI), and gives back the exit code, what the program printed
// and the files it wrote.  Programs run as subprocesses from the build's bin
// directory, or in-process through their entry routine for fast tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/program.h"

namespace e2e {

std::string bin_dir();       // where the built programs are
std::string test_bin_dir();  // where the test programs and test-only tools are
std::string source_dir();   // the source tree
std::string data_path(const std::string& rel);  // tests/data/<rel>

// A temporary directory removed with everything in it at the end of the test
// (kept when TAVO_KEEP_TEMP is set, for looking at a failure).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return work_; }
  std::string file(const std::string& name) const;  // path() + "/" + name
  void write(const std::string& name, const std::string& contents) const;
  void copy_in(const std::string& from, const std::string& name) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;
  std::vector<std::string> list() const;  // names in the working directory, sorted
  const std::string& scratch() const { return scratch_; }  // outside the working directory

 private:
  std::string root_, work_, scratch_;
};

struct RunOptions {
  std::vector<std::string> args;             // without the program name
  std::map<std::string, std::string> env;    // added or replaced variables
  // Variables an in-process run goes without unless env sets them, as a
  // subprocess's clean environment does.
  std::vector<std::string> unset_env;
  bool inherit_env = false;  // false: only PATH, HOME, LANG and the sanitizer settings
  std::optional<std::string> input;          // standard input; none: /dev/null
  int timeout_seconds = 120;
};

struct RunResult {
  int exit_code = -1;   // 128 + signal when a signal ended it
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs bin_dir()/program in dir.
RunResult run(const std::string& program, const TempDir& dir, const RunOptions& opts = {});
// Runs a program at an explicit path in dir.
RunResult run_path(const std::string& path, const TempDir& dir, const RunOptions& opts = {});

// Calls a program's entry in this process, in dir, with the environment
// changes and standard input of opts, its standard output and error captured;
// everything is put back afterwards.  ProgramExit gives the exit code.
RunResult run_in_process(platform::ProgramEntry entry, const std::string& argv0,
                         const TempDir& dir, const RunOptions& opts = {});

// How many descriptors this process has open: the same before and after an
// in-process run that closed everything it opened.
int open_descriptors();

}  // namespace e2e
