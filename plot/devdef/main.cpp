/*
 * Runs devdef_main on the command line through platform::run_entry, returning its result.
 */
#include "platform/program.h"
#include "plot/devdef/devdef.h"

int main(int argc, char** argv) { return platform::run_entry(devdef_main, argc, argv); }
