/*
 * Starts PATCOMP by handing patcomp_main to platform::run_entry, whose result becomes the exit
 * code.
 */
#include "platform/program.h"
#include "tools/patcomp/patcomp.h"

int main(int argc, char** argv) { return platform::run_entry(patcomp_main, argc, argv); }
