#include <cstdio>
#include <cstring>

#include "netcompare/matcher/matcher.h"
#include "platform/program.h"

namespace {

// The help a user asks for first prints the usage, not a command line error.
int lvs_entry(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("FORMAT:lvs <control_file> <first_netlist> <second_netlist> [options] [@option_file]\n");
    return 0;
  }
  return zov::zov_main(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return platform::run_entry(lvs_entry, argc, argv); }
