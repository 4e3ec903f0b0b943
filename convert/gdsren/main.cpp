/*
 * Hands gdsren_main and the command line to the platform's runner and returns its result.
 */
#include "convert/gdsren/gdsren.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(gdsren_main, argc, argv); }
