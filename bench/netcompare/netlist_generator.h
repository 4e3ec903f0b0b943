// The generator of the comparer's benchmarks: a flat netlist of random
// logic (inverters, NAND2 and NOR2 gates) and a 64-column 6-transistor memory
// array, 60% of the transistors in the array.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

namespace lvs_bench {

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

}  // namespace lvs_bench
