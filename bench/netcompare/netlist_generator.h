// The generators of the comparer's benchmarks: a flat netlist of random
// logic (inverters, NAND2 and NOR2 gates) and a 64-column 6-transistor memory
// array, 60% of the transistors in the array; identical inverter chains; and
// the writer of a netlist, as it is or as a shuffled, renamed copy.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <random>
#include <vector>

namespace lvs_bench {

struct Device {
  char kind;  // 'N' or 'P' (d, g, s, b), or 'R' or 'C' (between d and s)
  int d, g, s, b;
};

struct Netlist {
  int nets = 0;
  std::vector<int> pins;
  std::vector<Device> devices;
  int new_net() { return nets++; }
};

inline constexpr int kVdd = 0, kVss = 1;

inline void inverter(Netlist& n, int a, int y) {
  n.devices.push_back({'P', y, a, kVdd, kVdd});
  n.devices.push_back({'N', y, a, kVss, kVss});
}

inline Netlist generate(long transistors, unsigned seed) {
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

// Identical chains of four inverters, each from a net of its own: a circuit
// whose every part is symmetric with every other.
inline Netlist chains(long transistors) {
  Netlist n;
  n.nets = 2;
  for (long c = 0; c < transistors / 8; ++c) {
    int a = n.new_net();
    for (int k = 0; k < 4; ++k) {
      int y = n.new_net();
      inverter(n, a, y);
      a = y;
    }
  }
  return n;
}

// A memory array alone: rows of 64 six-transistor cells, every word line
// and bit line pair driven by an inverter from a net of its own, so that
// every cell is symmetric with every other.
inline Netlist memory_array(long transistors) {
  Netlist n;
  n.nets = 2;
  long cols = 64, rows = std::max(1L, transistors / 6 / cols);
  std::vector<int> wl, bl, blb;
  for (long r = 0; r < rows; ++r) {
    wl.push_back(n.new_net());
    inverter(n, n.new_net(), wl.back());
  }
  for (long c = 0; c < cols; ++c) {
    bl.push_back(n.new_net());
    blb.push_back(n.new_net());
    inverter(n, n.new_net(), bl.back());
    inverter(n, bl.back(), blb.back());
  }
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < cols; ++c) {
      int q = n.new_net(), qb = n.new_net();
      inverter(n, q, qb);
      inverter(n, qb, q);
      n.devices.push_back({'N', bl[size_t(c)], wl[size_t(r)], q, kVss});
      n.devices.push_back({'N', blb[size_t(c)], wl[size_t(r)], qb, kVss});
    }
  return n;
}

// A chain of resistors in series between two pins (an RC line's R).
inline Netlist resistor_chain(long resistors) {
  Netlist n;
  n.nets = 2;
  int a = n.new_net();
  n.pins.push_back(a);
  for (long k = 0; k < resistors; ++k) {
    int b = n.new_net();
    n.devices.push_back({'R', a, -1, b, -1});
    a = b;
  }
  n.pins.push_back(a);
  return n;
}

// Identical transistors in parallel (the fingers of one wide transistor).
inline Netlist fingers(long transistors) {
  Netlist n;
  n.nets = 2;
  int d = n.new_net(), g = n.new_net(), s = n.new_net();
  n.pins = {d, g, s};
  for (long k = 0; k < transistors; ++k) n.devices.push_back({'N', d, g, s, kVss});
  return n;
}

// Identical capacitors in parallel (decoupling).
inline Netlist parallel_capacitors(long capacitors) {
  Netlist n;
  n.nets = 2;
  int a = n.new_net();
  n.pins = {a};
  for (long k = 0; k < capacitors; ++k) n.devices.push_back({'C', a, -1, kVss, -1});
  return n;
}

// One wire moved: the gate of the middle transistor goes to the net that
// drives a transistor a third of the netlist away.
inline void move_one_wire(Netlist& n) {
  size_t at = n.devices.size() / 2, from = n.devices.size() / 6;
  // Banks and chains have one gate net, or none: the middle device's
  // second end goes to a net of its own.
  int g0 = n.devices[0].g;
  if (n.devices[at].kind == 'R' || n.devices[at].kind == 'C' ||
      std::all_of(n.devices.begin(), n.devices.end(), [g0](const Device& d) { return d.g == g0; })) {
    n.devices[at].s = n.new_net();
    return;
  }
  int to = n.devices[from].g;
  while (to == n.devices[at].g || to == kVdd || to == kVss) to = n.devices[++from % n.devices.size()].g;
  n.devices[at].g = to;
}

// Writes the netlist in CDL (which SPICE readers take as well); a shuffled
// copy has its lines in another order, every net and device renamed and
// drains and sources exchanged at random.
inline void write_netlist(const Netlist& n, const std::string& path, bool shuffled, unsigned seed) {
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
    std::string name(1, shuffled ? 'S' : 'N');
    name += std::to_string(net_name[size_t(i)]);
    return name;
  };
  std::ofstream out(path);
  out << "* generated netlist\n*.SCHMODEL NCH NMOS\n*.SCHMODEL PCH PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP";
  for (int p : n.pins) out << ' ' << net(p);
  out << "\n";
  for (int idx : dev_order) {
    const Device& d = n.devices[size_t(idx)];
    bool flip = shuffled && (rng() & 1);
    if (d.kind == 'R' || d.kind == 'C') {
      out << d.kind << (shuffled ? "X" : "") << dev_name[size_t(idx)] << ' ' << net(d.d) << ' ' << net(d.s)
          << (d.kind == 'R' ? " 1K\n" : " 1P\n");
      continue;
    }
    out << "M" << (shuffled ? "X" : "") << dev_name[size_t(idx)] << ' ' << net(flip ? d.s : d.d) << ' '
        << net(d.g) << ' ' << net(flip ? d.d : d.s) << ' ' << net(d.b) << ' '
        << (d.kind == 'N' ? "NCH" : "PCH") << " W=1U L=0.1U\n";
  }
  out << ".ENDS\n";
}

}  // namespace lvs_bench
