#include "netcompare/matcher/matcher.h"
#include "platform/program.h"

int main(int argc, char** argv) { return platform::run_entry(zov::zov_main, argc, argv); }
