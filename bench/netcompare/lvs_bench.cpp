// Generates a flat netlist of random logic and a 6-transistor memory array,
// or of identical inverter chains, writes a shuffled copy (lines in another
// order, every net and device renamed, drains and sources exchanged at
// random), compares the two with lvs and reports the seconds and the peak
// memory of each run.  (bench/netcompare/lvs_vs_netgen.sh runs netgen-lvs
// beside it.)
//
//   lvs_bench [[chains:]transistors...]   (default: 100000 1000000 chains:100000)
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/netcompare/netlist_generator.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

using namespace lvs_bench;

std::string control_file() {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/examples/lvs/sample.zov");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("SECOND_SCHEMATIC_FILE_FORMAT", 0) == 0) line = "SECOND_SCHEMATIC_FILE_FORMAT CDL";
    text += line + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) cases.push_back(argv[i]);
  if (cases.empty()) cases = {"100000", "1000000", "chains:100000"};
  char tmpl[] = "/tmp/lvs-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string lvs = std::string(TAVO_BIN_DIR) + "/lvs";
  platform::write_file_atomic(dir + "/bench.zov", control_file());
  int failures = 0;
  for (const std::string& c : cases) {
    bool symmetric = c.rfind("chains:", 0) == 0;
    long size = std::atol(c.c_str() + (symmetric ? 7 : 0));
    Netlist n = symmetric ? chains(size) : generate(size, 12345u + unsigned(size));
    std::string a = dir + "/a.cdl", b = dir + "/b.cdl";
    write_netlist(n, a, false, 1);
    write_netlist(n, b, true, 2);
    platform::SpawnOptions opts;
    opts.working_dir = dir;
    opts.stdout_file = dir + "/lvs.out";
    opts.stderr_file = dir + "/lvs.err";
    opts.stdin_null = true;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = platform::start_program({lvs, "bench", "a.cdl", "b.cdl"}, opts);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string out = platform::read_file(dir + "/lvs.out").value_or("");
    bool clean = code == 0 && out.find("ZOV IS NOT CLEAN") == std::string::npos;
    std::printf("lvs %8ld transistors (%zu nets)%s: %7.2f s, peak memory %7.1f MB, exit %d, %s\n",
                long(n.devices.size()), size_t(n.nets), symmetric ? " in chains" : "", secs,
                double(ru.ru_maxrss) / 1024.0, code,
                clean ? "clean" : "NOT CLEAN");
    std::fflush(stdout);
    if (!clean) ++failures;
  }
  if (!std::getenv("LVS_BENCH_KEEP")) platform::run_program({"rm", "-rf", dir});
  else std::printf("kept %s\n", dir.c_str());
  return failures ? 1 : 0;
}
