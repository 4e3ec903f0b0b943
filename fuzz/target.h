// A fuzz target feeds arbitrary bytes to one reader of the suite, through
// the code the programs run.  The targets build two ways: each as a libFuzzer
// program in the fuzz build (make fuzz), and all into the corpus replay test
// of the normal test build, which runs every saved input once so that a crash
// that was mended stays mended.
//
// A target returns normally for every input the reader refuses with its own
// error: the reader's error types are caught, nothing else is.  A crash, a
// sanitizer report, an exception of another kind, a hang or an allocation
// far beyond the input's size is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/program.h"

namespace fuzz {

using TargetFn = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  TargetFn fn;
};
std::vector<Target>& targets();

struct Registration {
  Registration(const char* name, TargetFn fn) { targets().push_back({name, fn}); }
};

// The input as a file of the given name in this process's scratch
// directory, which is also made the working directory; returns the path.
std::string write_input(const std::string& file_name, const uint8_t* data, size_t size);
// The scratch directory (created on first use, removed at exit).
const std::string& scratch_dir();
// Removes every file of the scratch directory but the input files named.
void clean_scratch();

// Runs a program's entry in-process with the arguments given (argv[0] is the
// program's name), standard input and output going nowhere; gives the exit
// code.  A ProgramExit is the program's stop and counts as an exit.
int run_program(platform::ProgramEntry entry, const std::vector<std::string>& argv);

}  // namespace fuzz

// Registers a target by name: the libFuzzer program of the target calls it
// for every input, the replay test for every saved input.
#define TAVO_FUZZ_TARGET(name, fn) static ::fuzz::Registration fuzz_registration_##name(#name, fn);
