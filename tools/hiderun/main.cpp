/*
 * Starts hiderun_main through platform::run_entry and returns its result.
 */
#include "platform/program.h"
#include "tools/hiderun/hiderun.h"

int main(int argc, char** argv) { return platform::run_entry(hiderun_main, argc, argv); }
