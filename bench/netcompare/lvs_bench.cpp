// Generates a flat netlist of random logic and a 6-transistor memory array,
// writes a shuffled copy (lines in another order, every net and device
// renamed, drains and sources exchanged at random), compares the two with
// lvs and reports the seconds and the peak memory of each run.
//
//   lvs_bench [transistors...]     (default: 100000 1000000)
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

#include "platform/files.h"
#include "platform/process.h"

namespace {

struct Device {
  char kind;  // 'N' or 'P'
  int d, g, s, b;
};

struct Netlist {
  int nets = 0;
  std::vector<int> pins;
  std::vector<Device> devices;
  int new_net() { return nets++; }
};

constexpr int kVdd = 0, kVss = 1;

void inverter(Netlist& n, int a, int y) {
  n.devices.push_back({'P', y, a, kVdd, kVdd});
  n.devices.push_back({'N', y, a, kVss, kVss});
}

Netlist generate(long transistors, unsigned seed) {
  std::mt19937_64 rng(seed);
  Netlist n;
  n.nets = 2;
  // 60% of the transistors in the memory array, the rest random logic.
  long cells = transistors * 6 / 10 / 6;
  long cols = 64;
  long rows = std::max(1L, cells / cols);
  std::vector<int> live;
  for (int i = 0; i < 64; ++i) {
    int p = n.new_net();
    n.pins.push_back(p);
    live.push_back(p);
  }
  auto pick = [&]() {
    // Mostly recent nets, sometimes any: a deep, irregular graph.
    size_t span = std::min<size_t>(live.size(), 2000);
    if (rng() % 8 == 0) return live[rng() % live.size()];
    return live[live.size() - 1 - rng() % span];
  };
  long logic = transistors - rows * cols * 6 - rows * 2 - cols * 4;
  size_t next_pin = 0;
  while (long(n.devices.size()) < logic) {
    int kind = int(rng() % 3);
    int y = n.new_net();
    // Every input pin drives something.
    int first = next_pin < n.pins.size() ? n.pins[next_pin++] : pick();
    if (kind == 0) {
      inverter(n, first, y);
    } else {
      int a = first, b = pick();
      while (b == a) b = pick();
      int mid = n.new_net();
      if (kind == 1) {  // NAND2
        n.devices.push_back({'P', y, a, kVdd, kVdd});
        n.devices.push_back({'P', y, b, kVdd, kVdd});
        n.devices.push_back({'N', y, a, mid, kVss});
        n.devices.push_back({'N', mid, b, kVss, kVss});
      } else {  // NOR2
        n.devices.push_back({'P', mid, a, kVdd, kVdd});
        n.devices.push_back({'P', y, b, mid, kVdd});
        n.devices.push_back({'N', y, a, kVss, kVss});
        n.devices.push_back({'N', y, b, kVss, kVss});
      }
    }
    live.push_back(y);
  }
  // Word lines driven from the logic, bit lines written from it; each driver
  // from a net of its own, as a decoder gives every row its own select.
  std::vector<int> sources(live.end() - std::min<long>(long(live.size()), rows + cols), live.end());
  std::shuffle(sources.begin(), sources.end(), rng);
  size_t next_source = 0;
  auto distinct = [&]() { return next_source < sources.size() ? sources[next_source++] : pick(); };
  std::vector<int> wl(static_cast<size_t>(rows)), bl(static_cast<size_t>(cols)), blb(static_cast<size_t>(cols));
  for (auto& w : wl) {
    w = n.new_net();
    inverter(n, distinct(), w);
  }
  for (long c = 0; c < cols; ++c) {
    bl[size_t(c)] = n.new_net();
    blb[size_t(c)] = n.new_net();
    inverter(n, distinct(), bl[size_t(c)]);
    inverter(n, bl[size_t(c)], blb[size_t(c)]);
  }
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < cols; ++c) {
      int q = n.new_net(), qb = n.new_net();
      inverter(n, q, qb);
      inverter(n, qb, q);
      n.devices.push_back({'N', bl[size_t(c)], wl[size_t(r)], q, kVss});
      n.devices.push_back({'N', blb[size_t(c)], wl[size_t(r)], qb, kVss});
    }
  for (int i = 0; i < 32; ++i) n.pins.push_back(live[live.size() - 1 - size_t(i)]);
  return n;
}

void write_netlist(const Netlist& n, const std::string& path, bool shuffled, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<int> net_name(size_t(n.nets)), dev_order(n.devices.size()), dev_name(n.devices.size());
  for (int i = 0; i < n.nets; ++i) net_name[size_t(i)] = i;
  for (size_t i = 0; i < n.devices.size(); ++i) dev_order[i] = dev_name[i] = int(i);
  if (shuffled) {
    std::shuffle(net_name.begin() + 2, net_name.end(), rng);
    std::shuffle(dev_order.begin(), dev_order.end(), rng);
    std::shuffle(dev_name.begin(), dev_name.end(), rng);
  }
  auto net = [&](int i) {
    if (i == kVdd) return std::string("VDD");
    if (i == kVss) return std::string("VSS");
    return (shuffled ? "S" : "N") + std::to_string(net_name[size_t(i)]);
  };
  std::ofstream out(path);
  out << "* generated netlist\n*.SCHMODEL NCH NMOS\n*.SCHMODEL PCH PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP";
  for (int p : n.pins) out << ' ' << net(p);
  out << "\n";
  for (int idx : dev_order) {
    const Device& d = n.devices[size_t(idx)];
    bool flip = shuffled && (rng() & 1);
    out << "M" << (shuffled ? "X" : "") << dev_name[size_t(idx)] << ' ' << net(flip ? d.s : d.d) << ' '
        << net(d.g) << ' ' << net(flip ? d.d : d.s) << ' ' << net(d.b) << ' '
        << (d.kind == 'N' ? "NCH" : "PCH") << " W=1U L=0.1U\n";
  }
  out << ".ENDS\n";
}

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
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  char tmpl[] = "/tmp/lvs-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string lvs = std::string(TAVO_BIN_DIR) + "/lvs";
  platform::write_file_atomic(dir + "/bench.zov", control_file());
  int failures = 0;
  for (long size : sizes) {
    Netlist n = generate(size, 12345u + unsigned(size));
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
    std::printf("lvs %8ld transistors (%zu nets): %7.2f s, peak memory %7.1f MB, exit %d, %s\n",
                long(n.devices.size()), size_t(n.nets), secs, double(ru.ru_maxrss) / 1024.0, code,
                clean ? "clean" : "NOT CLEAN");
    std::fflush(stdout);
    if (!clean) ++failures;
  }
  if (!std::getenv("LVS_BENCH_KEEP")) platform::run_program({"rm", "-rf", dir});
  else std::printf("kept %s\n", dir.c_str());
  return failures ? 1 : 0;
}
