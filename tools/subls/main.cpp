/*
 * Gives subls_main to platform::run_entry and returns what that call returns.
 */
#include "platform/program.h"
#include "tools/subls/subls.h"

int main(int argc, char** argv) { return platform::run_entry(subls_main, argc, argv); }
