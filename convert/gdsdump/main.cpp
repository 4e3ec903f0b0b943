/*
 * Hands the dump's entry function and command line to platform::run_entry.
 */
#include "convert/gdsdump/gdsdump.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(gdsdump_main, argc, argv); }
