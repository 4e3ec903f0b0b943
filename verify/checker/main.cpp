/*
 * Hands geochk_main to the platform's entry wrapper, whose result becomes the exit status.
 */
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "verify/checker/chkrun.h"

int main(int argc, char** argv) {
  platform::keep_freed_memory();
  return platform::run_entry(checker::geochk_main, argc, argv);
}
