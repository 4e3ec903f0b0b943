/*
 * Locates a companion file of the running program and returns its path, or an empty string after
 * telling the user how to make it findable. The executable's own directory is tried first, then
 * the directories listed in TAVO_HOME, in order. A failed search also sets a flag in the shared
 * run state, which nothing here clears again.
 */
#include "verify/engine/framework/auxsearch.h"

#include <cctype>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {
// Nonzero logs the executable's directory, the first candidate and the file found; the TAVO_HOME
// directories tried in between are not logged.
int trace = 0;

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values other than EOF, which a plain char
  // above 127 can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void set_aux_search_trace(int flag) { trace = flag; }

// The name is looked up in lower case only, while the directories keep their case.
std::string find_aux_program(const char* name) {
  const std::string self = platform::self_executable();
  const std::string directory = platform::directory_of(self);
  if (trace) print_log("program execution directory=%s\n", directory.c_str());
  const auto home = platform::get_env("TAVO_HOME");
  const std::string program = lower(name ? name : "");
  const std::string candidate = platform::join_path(directory, program);
  if (trace) print_log("Search for aux file(s):\n%s\n", candidate.c_str());
  std::string found;
  if (platform::is_regular_file(candidate)) {
    found = candidate;
  } else if (home) {
    // The first hit wins: if the list holds a then b and both have the file, the one in a is
    // returned.
    for (const std::string& dir : platform::split_path_list(*home)) {
      const std::string there = platform::join_path(dir, program);
      if (platform::is_regular_file(there)) {
        found = platform::absolute_path(there);
        break;
      }
    }
  }
  if (found.empty()) {
    print_wrapped_text(get_message_console(), run.log_stream,
                       "A needed auxiliary file was not found.  See your log file %s for details.",
                       run_options.log_file);
    // A null first argument says that the variable is not set, which selects the other wording of
    // the advice.
    explain_missing_aux_program(home ? home->c_str() : nullptr, "TAVO_HOME", program.c_str());
    return "";
  }
  if (trace) print_log("AUX file %s, found.\n", found.c_str());
  return found;
}

void explain_missing_aux_program(const char* value, const char* variable, const char* name) {
  run.short_crash_report = 1;
  // The program's names are released once its command line is read, and the
  // extractor looks for OUTLGEN at its close-up: the running program's own
  // file name then names it, so that the advice never reads "as ." or "or  is".
  std::string me = lower(get_run_program_name());
  if (me.empty()) me = platform::file_name_of(platform::self_executable());
  const int log = run.log_stream;
  print_wrapped_text(0, log,
                     "     Auxilary file %s not found.  Either it is not on your disk or %s is not looking for it in "
                     "the right place.\n",
                     name, me.c_str());
  print_wrapped_text(0, log, "You can tell %s where to find auxilary file %s 2 ways:", me.c_str(), name);
  print_wrapped_text(0, log, "    1)  Simply put %s in the same directory as %s.", name, me.c_str());
  // Only null counts as unset; a variable set to an empty string takes the second wording.
  if (!value)
    print_wrapped_text(0, log,
                       "    2)  Set environment variable %s to a path containing the location of %s  (You do not have "
                       "%s set.)",
                       variable, name, variable);
  else
    print_wrapped_text(0, log,
                       "    2)  Set environment variable %s to a path containing the location of %s.  (You have %s "
                       "set to %s)",
                       variable, name, variable, value);
  print_log("\n");
}

}  // namespace engine
