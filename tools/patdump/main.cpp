/*
 * Passes patdump_main and the command line to platform::run_entry, returning its result.
 */
#include "platform/program.h"
#include "tools/patdump/patdump.h"

int main(int argc, char** argv) { return platform::run_entry(patdump_main, argc, argv); }
