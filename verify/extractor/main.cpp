/*
 * Hands the command line to extractor::zarn_main through platform::run_entry and returns its
 * status.
 */
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "verify/extractor/zarnrun.h"

int main(int argc, char** argv) {
  platform::keep_freed_memory();
  return platform::run_entry(extractor::zarn_main, argc, argv);
}
