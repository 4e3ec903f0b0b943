/*
 * Runs qz_icon_main through platform::run_entry, whose result becomes the exit code.
 */
#include "platform/program.h"
#include "tools/qz_icon/qz_icon.h"

int main(int argc, char** argv) { return platform::run_entry(qz_icon_main, argc, argv); }
