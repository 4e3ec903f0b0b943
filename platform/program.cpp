/*
 * Turns a return or a thrown ProgramExit into one exit code; other exceptions pass through,
 * skipping the flushes.
 */
#include "platform/program.h"

#include <cstdio>
#include <iostream>

namespace platform {

int run_entry(ProgramEntry entry, int argc, char** argv) {
  int code;
  try {
    code = entry(argc, argv);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  return code;
}

}  // namespace platform
