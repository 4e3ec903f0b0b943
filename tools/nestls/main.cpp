/*
 * Passes the arguments to nestls_main through platform::run_entry.
 */
#include "platform/program.h"
#include "tools/nestls/nestls.h"

int main(int argc, char** argv) { return platform::run_entry(nestls_main, argc, argv); }
