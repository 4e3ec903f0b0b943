// How a program ends.  Every main is a thin wrapper around the program's entry
// routine: the entry returns its exit code, and a stop deep inside the program
// throws ProgramExit, which the wrapper turns into that code once the program's
// close-up has run.  Tests call the entries in-process the same way.
#pragma once

#include <exception>

namespace platform {

struct ProgramExit : std::exception {
  int code;
  explicit ProgramExit(int c) : code(c) {}
  const char* what() const noexcept override { return "program exit"; }
};

using ProgramEntry = int (*)(int argc, char** argv);

// Calls entry and returns its exit code, or the code of a ProgramExit thrown
// out of it.  Output streams are flushed before returning.
int run_entry(ProgramEntry entry, int argc, char** argv);

}  // namespace platform
