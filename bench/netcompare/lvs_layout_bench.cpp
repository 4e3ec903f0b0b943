// Generates the benchmark circuit of lvs_bench as a schematic and as the
// extracted netlist of its layout (devices in another order, nodes numbered
// at random, drains and sources exchanged at random, the pins labelled),
// compares the two with lvs and post-processes the layout with lpe; reports
// the seconds and the peak memory of each run.
//
//   lvs_layout_bench [transistors...]     (default: 100000 1000000)
//
// An argument rc:N post-processes instead an RC line of N segments, each a
// wire resistor of one square with a capacitor below the deletion threshold
// at its end: lpe deletes the capacitors and merges the resistors in series
// into one.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "bench/netcompare/netlist_generator.h"
#include "formats/extfile.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

using namespace lvs_bench;
namespace ef = formats::extfile;

std::string net_name(int i) {
  if (i == kVdd) return "VDD";
  if (i == kVss) return "VSS";
  std::string name = "N";
  name += std::to_string(i);
  return name;
}

// Devices are named by their place in the netlist and keep its order, while write_layout shuffles
// them. The sizes W=1U L=0.1U go with a = 1 and b = 0.1 there; the factor of a million between
// them is the 1MEG that control_file sets. Change one and the others must follow.
void write_schematic(const Netlist& n, const std::string& path) {
  std::ofstream out(path);
  out << "* generated netlist\n*.SCHMODEL NCH NMOS\n*.SCHMODEL PCH PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP";
  for (int p : n.pins) out << ' ' << net_name(p);
  out << "\n";
  for (size_t i = 0; i < n.devices.size(); ++i) {
    const Device& d = n.devices[i];
    out << "M" << i << ' ' << net_name(d.d) << ' ' << net_name(d.g) << ' ' << net_name(d.s) << ' '
        << net_name(d.b) << ' ' << (d.kind == 'N' ? "NCH" : "PCH") << " W=1U L=0.1U\n";
  }
  out << ".ENDS\n";
}

bool write_layout(const Netlist& n, const std::string& path, unsigned seed) {
  std::mt19937_64 rng(seed);
  // node[i] is the layout's number for net i: a random permutation of 1 to n.nets, so no two nets
  // share a number, 0 is not used, and max_node below is exact.
  std::vector<int32_t> node(size_t(n.nets));
  std::iota(node.begin(), node.end(), 1);
  std::shuffle(node.begin(), node.end(), rng);
  std::vector<size_t> order(n.devices.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  FILE* fp = std::fopen(path.c_str(), "w+b");
  if (!fp) return false;
  ef::Writer w(fp);
  // The empty first entry puts PCH at index 1 and NCH at index 2, the values given to device_type
  // below.
  w.open({{}, {"PCH", 1, ef::kWidthLength}, {"NCH", 2, ef::kWidthLength}});
  ef::CircuitEntry top;
  top.name = "TOP";
  top.max_node = n.nets;
  w.begin_circuit(top);
  int32_t number = 0;
  for (size_t idx : order) {
    const Device& d = n.devices[idx];
    // Drain and source trade places in about half of the devices. That leaves the circuit
    // electrically the same, so the comparison has to accept either order; gate and bulk keep
    // their positions in r.nodes.
    bool flip = rng() & 1;
    ef::Record r;
    r.type = ef::kDevInst;
    r.device_type = d.kind == 'P' ? 1 : 2;
    r.shape = ef::kShapeBox;
    r.vertices = 4;
    r.a = 1;
    r.b = 0.1f;
    r.number = ++number;
    // Spreads the devices over a grid 1000 wide so that each has its own position: number 2500
    // lands at x = 500, y = 2.
    r.x = double(number % 1000);
    r.y = double(number / 1000);
    r.nodes = {node[size_t(flip ? d.s : d.d)], node[size_t(d.g)], node[size_t(flip ? d.d : d.s)],
               node[size_t(d.b)]};
    w.write(r);
  }
  // Labels a net's random node number with the name the schematic uses. Among the nets, the pins
  // and the two supplies get such a label; the rest have to be matched by their connections.
  auto text = [&](int net) {
    ef::Record t;
    t.type = ef::kNodeText;
    t.value = node[size_t(net)];
    t.text = net_name(net);
    w.write(t);
  };
  for (int p : n.pins) text(p);
  text(kVdd);
  text(kVss);
  w.end_circuit();
  bool ok = w.close(0);
  // fclose stands to the left of && so that the file is closed even when w.close reported failure.
  return std::fclose(fp) == 0 && ok;
}

// The RC line: segment k is a resistor from node k + 1 to node k + 2 and a
// 0.5 fF capacitor from node k + 2 to ground (node 1 here, labelled GND).
bool write_rc_line(long segments, const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "w+b");
  if (!fp) return false;
  ef::Writer w(fp);
  w.open({{}, {"RWIRE", 1, ef::kWidthLength}, {"CPAR", 2, ef::kAreaPerimeter}});
  ef::CircuitEntry top;
  top.name = "TOP";
  // Node 1 is ground and the line takes nodes 2 to segments + 2. With k counted from 0, three
  // segments give resistors 2-3, 3-4 and 4-5, so the highest node is 5.
  top.max_node = int32_t(segments + 2);
  w.begin_circuit(top);
  int32_t number = 0;
  for (long k = 0; k < segments; ++k) {
    ef::Record r;
    r.type = ef::kDevInst;
    r.device_type = 1;
    r.shape = ef::kShapeBox;
    r.vertices = 4;
    r.a = 1;
    r.b = 1;
    r.number = ++number;
    r.x = double(k);
    r.nodes = {int32_t(k + 2), int32_t(k + 3)};
    w.write(r);
    // The copy keeps the resistor's position and shape; type, sizes, number and nodes are
    // replaced. Both kinds draw on one counter, so segment k holds devices 2k + 1 and 2k + 2.
    ef::Record c = r;
    c.device_type = 2;
    c.a = 0.5f;
    c.b = 0;
    c.number = ++number;
    c.nodes = {int32_t(k + 3), 1};
    w.write(c);
  }
  for (auto [node, name] : {std::pair<int32_t, const char*>{1, "GND"}, {2, "IN"}}) {
    ef::Record t;
    t.type = ef::kNodeText;
    t.value = node;
    t.text = name;
    w.write(t);
  }
  ef::Record t;
  t.type = ef::kNodeText;
  t.value = int32_t(segments + 2);
  t.text = "OUT";
  w.write(t);
  w.end_circuit();
  bool ok = w.close(0);
  return std::fclose(fp) == 0 && ok;
}

// Takes the sample control file and replaces the lines that begin with one of three keys, passing
// the others through unchanged. A key that the sample lacks is not added.
std::string control_file() {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/examples/lvs/sample.zov");
  std::string text, line;
  auto key = [&](const char* k) { return line.rfind(k, 0) == 0; };
  while (std::getline(in, line)) {
    if (key("TYPE_OF_COMPARISON")) line = "TYPE_OF_COMPARISON ZOV";
    else if (key("SECOND_SCHEMATIC_FILE_FORMAT")) line = "SECOND_SCHEMATIC_FILE_FORMAT CDL";
    else if (key("SCALE_MOSFET_LENGTH_AND_WIDTH")) line = "SCALE_MOSFET_LENGTH_AND_WIDTH 1MEG";
    text += line + "\n";
  }
  return text;
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  int code = -1;
  std::string out;
};

// Blocks until the program ends, so runs never overlap and can share the names run.out and
// run.err.
Run run(const std::string& dir, std::vector<std::string> argv) {
  platform::SpawnOptions opts;
  opts.working_dir = dir;
  opts.stdout_file = dir + "/run.out";
  opts.stderr_file = dir + "/run.err";
  opts.stdin_null = true;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = platform::start_program(argv, opts);
  int status = 0;
  // wait4 fills this with the usage of the awaited child, not of the benchmark itself, so each run
  // has its own peak.
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A program killed by a signal gets 128 plus the signal number, as in a shell: signal 9 gives
  // 137. Any such code is nonzero and counts as a failure.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024.
  r.peak_mb = double(ru.ru_maxrss) / 1024.0;
  r.out = platform::read_file(dir + "/run.out").value_or("");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  bool rc_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("rc:", 0) == 0) rc_only = true;
    else sizes.push_back(std::atol(argv[i]));
  }
  // The default sizes apply when no argument is given at all; rc:1000 alone runs just the RC line,
  // and rc:1000 5000 runs both kinds.
  if (sizes.empty() && !rc_only) sizes = {100000, 1000000};
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/lvs-layout-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string bin = TAVO_BIN_DIR;
  platform::write_file_atomic(dir + "/bench.zov", control_file());
  platform::write_file_atomic(dir + "/top.lay",
                              "*.LAYMODEL PCH PMOS\n*.LAYMODEL NCH NMOS\n.EXT top\n");
  platform::write_file_atomic(dir + "/rc.lay",
                              "*.LAYMODEL CPAR PCAP C_AREA 1F C_PERIMETER 0\n"
                              "*.LAYMODEL RWIRE PRES OHMS_PER_SQUARE 10 R_CONTACT 0\n.EXT rc\n");
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("rc:", 0) != 0) continue;
    long segments = std::atol(arg.c_str() + 3);
    if (!write_rc_line(segments, dir + "/rc.ext")) {
      std::printf("cannot write the extracted netlist\n");
      return 1;
    }
    Run lpe = run(dir, {bin + "/lpe", "bench", "rc.lay"});
    std::printf("lpe %8ld RC segments: %7.2f s, peak memory %7.1f MB, exit %d\n", segments, lpe.seconds,
                lpe.peak_mb, lpe.code);
    std::fflush(stdout);
    if (lpe.code != 0) ++failures;
  }
  for (long size : sizes) {
    // The seed follows from the size, so repeated runs of one size measure the same circuit.
    Netlist n = generate(size, 12345u + unsigned(size));
    write_schematic(n, dir + "/top.cdl");
    if (!write_layout(n, dir + "/top.ext", 7u)) {
      std::printf("cannot write the extracted netlist\n");
      return 1;
    }
    Run lvs = run(dir, {bin + "/lvs", "bench", "top.cdl", "top.lay"});
    // Exit code 0 is not enough: the output must also be free of the mismatch message.
    bool clean = lvs.code == 0 && lvs.out.find("ZOV IS NOT CLEAN") == std::string::npos;
    // Prints the real device count, since generate adds whole gates and can pass its target: a
    // request for 100000 gives 100000 or 100002.
    std::printf("lvs %8ld transistors (%d nets), layout against schematic: %7.2f s, peak memory "
                "%7.1f MB, exit %d, %s\n",
                long(n.devices.size()), n.nets, lvs.seconds, lvs.peak_mb, lvs.code,
                clean ? "clean" : "NOT CLEAN");
    Run lpe = run(dir, {bin + "/lpe", "bench", "top.lay"});
    std::printf("lpe %8ld transistors: %7.2f s, peak memory %7.1f MB, exit %d\n",
                long(n.devices.size()), lpe.seconds, lpe.peak_mb, lpe.code);
    std::fflush(stdout);
    if (!clean || lpe.code != 0) ++failures;
  }
  if (!std::getenv("LVS_BENCH_KEEP")) platform::run_program({"rm", "-rf", dir});
  else std::printf("kept %s\n", dir.c_str());
  // A failed run does not stop the later ones; it shows up here as exit code 1.
  return failures ? 1 : 0;
}
