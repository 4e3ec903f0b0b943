/*
 * Enters outlgen_main through platform::run_entry with the arguments unchanged.
 */
#include "platform/program.h"
#include "tools/outlgen/outlgen.h"

int main(int argc, char** argv) { return platform::run_entry(outlgen_main, argc, argv); }
