/*
 * Gives traygen_main to platform::run_entry; its result is the exit code.
 */
#include "platform/program.h"
#include "tools/traygen/traygen.h"

int main(int argc, char** argv) { return platform::run_entry(traygen_main, argc, argv); }
