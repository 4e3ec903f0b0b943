// The helper of bench/netcompare/lvs_vs_netgen.sh.
//
//   lvs_pairs gen random|chains|memory|rchain|fingers|caps <devices> <dir>
//       writes dir/a.cdl (the netlist), dir/b.cdl (a shuffled, renamed copy)
//       and dir/c.cdl (a shuffled, renamed copy with one wire moved);
//   lvs_pairs time <file> <program> [arguments...]
//       runs the program and writes "<seconds> <peak memory in KB> <exit code>
//       <processor seconds>" to the file (the program's own output is left
//       to it).
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/netcompare/netlist_generator.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: lvs_pairs gen random|chains|memory|rchain|fingers|caps <devices> <dir>\n"
               "       lvs_pairs time <file> <program> [arguments...]\n");
  return 2;
}

int generate_pairs(const std::string& kind, long size, const std::string& dir) {
  using namespace lvs_bench;
  if (size < 8 || (kind != "random" && kind != "chains" && kind != "memory" && kind != "rchain" &&
                    kind != "fingers" && kind != "caps"))
    return usage();
  Netlist n = kind == "random"    ? generate(size, 12345u + unsigned(size))
              : kind == "chains"  ? chains(size)
              : kind == "memory"  ? memory_array(size)
              : kind == "rchain"  ? resistor_chain(size)
              : kind == "fingers" ? fingers(size)
                                  : parallel_capacitors(size);
  write_netlist(n, dir + "/a.cdl", false, 1);
  write_netlist(n, dir + "/b.cdl", true, 2);
  move_one_wire(n);
  write_netlist(n, dir + "/c.cdl", true, 2);
  std::printf("%zu %d\n", n.devices.size(), n.nets);
  return 0;
}

int time_program(const char* file, char** argv) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::execvp(argv[0], argv);
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0) return 127;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* f = std::fopen(file, "w");
  if (!f) return 127;
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::fprintf(f, "%.3f %ld %d %.3f\n", secs, long(ru.ru_maxrss), code, cpu);
  return std::fclose(f) == 0 ? 0 : 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string what = argv[1];
  if (what == "gen" && argc == 5) return generate_pairs(argv[2], std::atol(argv[3]), argv[4]);
  if (what == "time" && argc >= 4) return time_program(argv[2], argv + 3);
  return usage();
}
