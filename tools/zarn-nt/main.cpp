/*
 * Runs legacy_launcher_main through platform::run_entry, whose result becomes the process exit
 * code.
 */
#include "platform/program.h"
#include "tools/zarn-nt/launcher.h"

int main(int argc, char** argv) { return platform::run_entry(legacy_launcher_main, argc, argv); }
