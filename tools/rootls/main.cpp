/*
 * Runs rootls_main through platform::run_entry and exits with the value returned.
 */
#include "platform/program.h"
#include "tools/rootls/rootls.h"

int main(int argc, char** argv) { return platform::run_entry(rootls_main, argc, argv); }
