/*
 * Keeps the list of fuzz targets, gives each process a scratch directory, and runs program entries
 * inside the process. A target writes its input first, which also enters and cleans the directory,
 * and then runs the program that reads it. The directory and the set of input names are shared by
 * all targets of the process.
 */
#include "fuzz/target.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace fuzz {

// A local static, because targets register from static initialisers in other source files, whose
// order is not fixed. The list is built by whichever call comes first.
std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

namespace {

std::set<std::string>& inputs() {
  static std::set<std::string> names;
  return names;
}

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}

}  // namespace

const std::string& scratch_dir() {
  // Kept to the end of the process: the exit handler removes it.
  static const std::string& dir = *new std::string([] {
    // Memory-backed when the machine has it: a run writes a file per input.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/tavo-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("tavo fuzz: mkdtemp");
      std::abort();
    }
    std::atexit(remove_scratch);
    return tmpl;
  }());
  return dir;
}

void clean_scratch() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch_dir(), ec)) {
    if (inputs().count(e.path().filename().string())) continue;
    std::filesystem::remove_all(e.path(), ec);
  }
}

std::string write_input(const std::string& file_name, const uint8_t* data, size_t size) {
  const std::string& dir = scratch_dir();
  // Done for each input, since a program run earlier in this process may have changed the working
  // directory.
  if (::chdir(dir.c_str()) != 0) std::abort();
  // The name goes in before the cleaning, which spares the names in this set. A target can
  // therefore write several inputs in turn without losing the earlier ones.
  inputs().insert(file_name);
  clean_scratch();
  std::string path = dir + "/" + file_name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  out.close();
  // Checked after the close, so that a failed final flush is noticed too.
  if (!out) std::abort();
  return path;
}

int run_program(platform::ProgramEntry entry, const std::vector<std::string>& argv_in) {
  // Flush before descriptor 1 is switched, or output still buffered here would go to /dev/null.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int saved_in = ::dup(0), saved_out = ::dup(1);
  int null_in = ::open("/dev/null", O_RDONLY);
  int null_out = ::open("/dev/null", O_WRONLY);
  ::dup2(null_in, 0);
  ::dup2(null_out, 1);
  ::close(null_in);
  ::close(null_out);
  ::__fpurge(stdin);
  std::clearerr(stdin);
  std::cin.clear();

  // A program may alter its arguments, so it gets writable copies. The pointers refer into args,
  // which must not change until the run is over.
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = platform::run_entry(entry, int(args.size()), argv.data());

  // Flush while descriptor 1 is still /dev/null, or the program's leftover output would appear on
  // the real one.
  std::cout.flush();
  std::fflush(nullptr);
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ::__fpurge(stdin);
  // Reading /dev/null leaves end-of-file set, which would otherwise carry over to the next reader
  // of standard input.
  std::clearerr(stdin);
  std::cin.clear();
  return code;
}

}  // namespace fuzz
