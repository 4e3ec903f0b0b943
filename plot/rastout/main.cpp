/*
 * Hands the command line to rastout_main through the platform's entry wrapper.
 */
#include "platform/program.h"
#include "plot/rastout/rastout.h"

int main(int argc, char** argv) { return platform::run_entry(rastout_main, argc, argv); }
