/*
 * Hands the command line to delconv_main through platform::run_entry.
 */
#include "platform/program.h"
#include "tools/delconv/delconv.h"

int main(int argc, char** argv) { return platform::run_entry(delconv_main, argc, argv); }
