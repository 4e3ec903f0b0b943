#include "platform/program.h"
#include "verify/extractor/zarnrun.h"

int main(int argc, char** argv) { return platform::run_entry(extractor::zarn_main, argc, argv); }
