/*
 * Runs layerops_main by way of platform::run_entry.
 */
#include "platform/program.h"
#include "tools/layerops/layerops.h"

int main(int argc, char** argv) { return platform::run_entry(layerops_main, argc, argv); }
