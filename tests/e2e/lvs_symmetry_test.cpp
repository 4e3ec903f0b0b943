// Symmetric circuits whose right answer is known, compared end to end with a
// shuffled, renamed copy (clean, every device and net matched) and with a
// copy that has one wire moved (not clean): identical inverter chains, a
// memory array of identical cells and a bus of identical drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::run_lvs;

struct Mos {
  char kind;  // 'N', 'P'
  int d, g, s;
};

// Nets 0 and 1 are VDD and VSS.
struct Circuit {
  int nets = 2;
  std::vector<Mos> devices;
  int net() { return nets++; }
  void inverter(int a, int y) {
    devices.push_back({'P', y, a, 0});
    devices.push_back({'N', y, a, 1});
  }
};

Circuit chains(int count, int length) {
  Circuit c;
  for (int i = 0; i < count; ++i) {
    int a = c.net();
    for (int k = 0; k < length; ++k) {
      int y = c.net();
      c.inverter(a, y);
      a = y;
    }
  }
  return c;
}

// Rows x columns of six-transistor cells; every word line and bit line
// pair has a driver of its own on a net of its own.
Circuit memory_array(int rows, int cols) {
  Circuit c;
  std::vector<int> wl, bl, blb;
  for (int r = 0; r < rows; ++r) {
    wl.push_back(c.net());
    c.inverter(c.net(), wl.back());
  }
  for (int k = 0; k < cols; ++k) {
    bl.push_back(c.net());
    blb.push_back(c.net());
    c.inverter(c.net(), bl.back());
    c.inverter(bl.back(), blb.back());
  }
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      int q = c.net(), qb = c.net();
      c.inverter(q, qb);
      c.inverter(qb, q);
      c.devices.push_back({'N', bl[size_t(k)], wl[size_t(r)], q});
      c.devices.push_back({'N', blb[size_t(k)], wl[size_t(r)], qb});
    }
  return c;
}

// Identical drivers, each an inverter and a pass transistor onto a bus line
// of its own under one shared enable, each line read by an inverter.
Circuit bus(int drivers) {
  Circuit c;
  int enable = c.net();
  for (int i = 0; i < drivers; ++i) {
    int data = c.net(), x = c.net(), line = c.net();
    c.inverter(data, x);
    c.devices.push_back({'N', line, enable, x});
    c.inverter(line, c.net());
  }
  return c;
}

// Tristate drivers onto one bus line, each with an enable and a data input
// of its own: the pull-down stacks (data and enable in series) of all
// drivers collapse into one parallel device, the pull-up stacks (data and
// inverted enable) into another.  Which enable stands in series with which
// data input is all that tells the drivers apart.
Circuit tristate_bus(int drivers) {
  Circuit c;
  int line = c.net();
  for (int i = 0; i < drivers; ++i) {
    int enable = c.net(), inverted = c.net(), data = c.net(), up = c.net(), down = c.net();
    c.inverter(enable, inverted);
    c.devices.push_back({'P', up, inverted, 0});
    c.devices.push_back({'P', line, data, up});
    c.devices.push_back({'N', line, data, down});
    c.devices.push_back({'N', down, enable, 1});
  }
  c.inverter(line, c.net());
  return c;
}

// The circuit in CDL; a shuffled copy has its lines in another order, other
// names and drains and sources exchanged at random.
std::string netlist(const Circuit& c, bool shuffled, const std::string& nmos = "N") {
  std::mt19937 rng(17);
  std::vector<int> name(size_t(c.nets)), order(c.devices.size());
  for (int i = 0; i < c.nets; ++i) name[size_t(i)] = i;
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  if (shuffled) {
    std::shuffle(name.begin() + 2, name.end(), rng);
    std::shuffle(order.begin(), order.end(), rng);
  }
  auto net = [&](int i) {
    if (i < 2) return std::string(i == 0 ? "VDD" : "VSS");
    return (shuffled ? "S" : "N") + std::to_string(name[size_t(i)]);
  };
  std::string s = "*.SCHMODEL " + nmos + " NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP\n";
  for (int i : order) {
    const Mos& m = c.devices[size_t(i)];
    bool flip = shuffled && (rng() & 1);
    s += "M" + std::string(shuffled ? "X" : "") + std::to_string(i) + " " + net(flip ? m.s : m.d) + " " +
         net(m.g) + " " + net(flip ? m.d : m.s) + " " + (m.kind == 'N' ? "VSS " + nmos : std::string("VDD P")) +
         " W=1U L=1U\n";
  }
  return s + ".ENDS\n";
}

struct Outcome {
  e2e::RunResult r;
  std::string results;
};

Outcome compare(const std::string& first, const std::string& second) {
  e2e::TempDir dir;
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL");
  c.write(dir, "run.zov");
  dir.write("a.cdl", first);
  dir.write("b.cdl", second);
  Outcome out{run_lvs(dir, {"run", "a.cdl", "b.cdl"}), ""};
  out.results = dir.read("out/results.rep");
  return out;
}

std::string row(const std::string& results, const std::string& label) {
  size_t at = results.find(label);
  if (at == std::string::npos) return "";
  return results.substr(at, results.find('\n', at) - at);
}

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

struct Case {
  const char* name;
  Circuit circuit;
  // Forced net and device matches of a clean run: one per member of a
  // symmetric class but the last, which colour refinement pairs by itself.
  const char* forced_nets;
  const char* forced_devices;
  // Where the moved wire shows: unmatched devices, or (when the devices
  // still pair up) unmatched nets.
  const char* moved_shows = "NUMBER OF DEVICES NOT MATCHED";
};

TEST(LvsSymmetry, SymmetricCircuitsMatchTheirShuffledCopiesAndFindAMovedWire) {
  const Case cases[] = {
      {"chains", chains(40, 4), ": 38             38", ": 1              1"},
      {"memory array", memory_array(8, 8), ": 0              0", ": 14             14"},
      {"bus", bus(16), ": 14             14", ": 1              1"},
      {"tristate bus of 4", tristate_bus(4), ": 3              3", ": 0              0",
       "NUMBER OF NETS NOT MATCHED"},
      {"tristate bus of 12", tristate_bus(12), ": 11             11", ": 0              0",
       "NUMBER OF NETS NOT MATCHED"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Circuit& c = k.circuit;
    Outcome same = compare(netlist(c, false), netlist(c, true));
    EXPECT_EQ(same.r.exit_code, 0) << same.r.err;
    EXPECT_FALSE(contains(same.r.out, "ZOV IS NOT CLEAN")) << same.r.out;
    EXPECT_TRUE(contains(same.r.out, "Checking for symmetry .....")) << same.r.out;
    // Every device, as preprocessing left them (a collapsed stack is one).
    std::string after = row(same.results, "NUMBER OF DEVICES AFTER PREPROCESSING");
    ASSERT_NE(after.find(':'), std::string::npos) << same.results;
    std::string devices = after.substr(after.find(':'));
    if (std::string(k.moved_shows) == "NUMBER OF DEVICES NOT MATCHED") {
      std::string all = std::to_string(c.devices.size());
      EXPECT_TRUE(contains(devices, ": " + all + std::string(15 - all.size(), ' ') + all)) << same.results;
    }
    EXPECT_TRUE(contains(row(same.results, "NUMBER OF DEVICES MATCHED"), devices)) << same.results;
    EXPECT_TRUE(contains(row(same.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << same.results;
    EXPECT_TRUE(contains(row(same.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << same.results;
    EXPECT_TRUE(contains(row(same.results, "NUMBER OF FORCED NET MATCHES"), k.forced_nets)) << same.results;
    EXPECT_TRUE(contains(row(same.results, "NUMBER OF FORCED DEVICE MATCHES"), k.forced_devices)) << same.results;

    // One gate moved to the input of the first driver.
    Circuit moved = c;
    moved.devices[moved.devices.size() / 2].g = moved.devices.front().g;
    Outcome diff = compare(netlist(c, false), netlist(moved, true));
    EXPECT_EQ(diff.r.exit_code, 1) << diff.r.err;
    EXPECT_TRUE(contains(diff.r.out, "ZOV IS NOT CLEAN")) << diff.r.out;
    EXPECT_FALSE(contains(row(diff.results, k.moved_shows), ": 0              0")) << diff.results;
  }
}

// Models compared by name (MATCH_MOSFET_MODELS YES) that differ between the
// netlists: no NMOS transistor can be paired, every net and PMOS still is.
TEST(LvsSymmetry, ModelNamesThatDifferLeaveTheirDevicesUnmatched) {
  const Case cases[] = {
      {"chains", chains(40, 4), "", ""},
      {"memory array", memory_array(8, 8), "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Circuit& c = k.circuit;
    Outcome r = compare(netlist(c, false), netlist(c, true, "NX"));
    EXPECT_EQ(r.r.exit_code, 1) << r.r.err;
    EXPECT_TRUE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
    size_t n = size_t(std::count_if(c.devices.begin(), c.devices.end(), [](const Mos& m) { return m.kind == 'N'; }));
    std::string count = std::to_string(n);
    count += std::string(15 - count.size(), ' ') + count;
    EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES NOT MATCHED"), ": " + count)) << r.results;
    EXPECT_TRUE(contains(row(r.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << r.results;
  }
}

}  // namespace
