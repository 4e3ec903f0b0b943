/*
 * Hands gcrules_main and the command line to platform::run_entry, returning its result.
 */
#include "platform/program.h"
#include "rulecomp/rulecomp.h"

int main(int argc, char** argv) { return platform::run_entry(rulecomp::gcrules_main, argc, argv); }
