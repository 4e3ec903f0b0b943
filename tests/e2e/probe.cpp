// A stand-in program for the harness's own tests: prints its arguments, the
// variable named by PROBE_VAR, its standard input and working directory, may
// write a file, and ends with the code or the signal it is asked for.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("arg[%d]=%s\n", i, argv[i]);
  if (auto var = platform::get_env("PROBE_VAR"))
    std::printf("%s=%s\n", var->c_str(), platform::get_env_or(*var, "(unset)").c_str());
  std::string in;
  int c;
  while ((c = std::getchar()) != EOF) in += char(c);
  std::printf("stdin=[%s]\n", in.c_str());
  std::fprintf(stderr, "to stderr\n");
  if (auto f = platform::get_env("PROBE_WRITE"))
    platform::write_file_atomic(*f, "written\n");
  if (auto s = platform::get_env("PROBE_SIGNAL")) {
    std::fflush(nullptr);
    std::raise(std::atoi(s->c_str()));
  }
  return std::atoi(platform::get_env_or("PROBE_EXIT", "0").c_str());
}
