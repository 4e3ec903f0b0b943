// HIDERUN: starts a program with its parameters and ends with the program's
// exit code, so that scripts can run the editor without a window of its own.
// The program is started with its argument vector as given; nothing goes
// through a shell.
#include "tools/hiderun/hiderun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

int hiderun_main(int argc, char** argv) {
  // "/?" asks for the usage; any other word with a '/' is a program's path.
  std::string first = argc > 1 ? argv[1] : "";
  if (argc < 2 || first[0] == '?' || first == "/?" || first == "-?") {
    if (argc < 2) std::printf("Command line error: Missing program name\n");
    std::printf("HIDERUN version %.2f\n", 0.01);
    std::printf("HIDERUN is used in batch files to launch TAVO as a minimized window.\n\n");
    std::printf(
        "Usage: HIDERUN program_name [program_parameters]\n or:   HIDERUN /? to print this message\nExample: "
        "HIDERUN TAVO cell_name PAUSE=0 EXIT=do_something.cmd\n");
    return 10;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::fflush(stdout);
  errno = 0;
  pid_t pid = platform::start_program(args);
  if (pid < 0) {
    int error = errno;
    std::printf("\aCould not start program %s\n", args[0].c_str());
    if (error) std::printf("System reports: %s\n", std::strerror(error));
    return 10;
  }
  int code = platform::wait_program(pid);
  return code < 0 ? 10 : code;
}
