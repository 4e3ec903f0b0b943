// plotmake DESCRIPTION OUTPUT: writes a plot vector file from a text
// description (the directives are listed in plottext.h), for the renderer's
// tests; exit code 2 and a message on any error.
#include <cstdio>
#include <exception>

#include "platform/files.h"
#include "plot/rastout/testtool/plottext.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: plotmake DESCRIPTION OUTPUT\n");
    return 2;
  }
  auto description = platform::read_file(argv[1]);
  if (!description) {
    std::fprintf(stderr, "plotmake: cannot read %s\n", argv[1]);
    return 2;
  }
  try {
    plottext::write_plot(*description, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plotmake: %s\n", e.what());
    return 2;
  }
  return 0;
}
