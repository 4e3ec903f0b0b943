// Filters, parasitic deletion, series and parallel merges, logic collapse and
// the reduction driver.  Every step changes the flat circuit in place;
// removed devices and nets stay in the arena, reachable from the lists and
// the pseudo devices' trees.
#include "netcompare/frontend/reduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/messages.h"

namespace zov {

namespace {
bool is_transistor(int t) { return t >= 0 && t <= 15; }
bool is_two_terminal_kind(int t) { return (t >= 16 && t <= 23) || (t >= 25 && t <= 28); }
bool has_substrate(int t) {
  return t == 1 || (t >= 4 && t <= 7) || (t >= 12 && t <= 15) || t == 17 || t == 19 || t == 21 ||
         t == 23 || t == 26 || t == 28;
}
bool is_cap(int t) { return t == 18 || t == 19 || t == 25 || t == 26; }
bool is_res_ind(int t) { return (t >= 20 && t <= 23) || t == 27 || t == 28; }
bool is_pseudo(const DeviceRecord* d) { return d->flags & DEV_PSEUDO; }
bool drawn(const DeviceRecord* d) { return d->flags & DEV_DRAWN; }
bool no_params(const DeviceRecord* d) { return d->flags & DEV_NO_PARAMS; }
uint32_t model_flags(const DeviceRecord* d) { return d->model ? d->model->flags : 0; }
NetRecord* pin_net(const DeviceRecord* d, int i) { return i < d->pin_count ? d->pins[i].net : nullptr; }
int cur() { return db().current; }

void bad_type() { fatal_error("^Internal error. Invalid device type"); }

std::string next_running_name() {
  return std::to_string(++db().running_number[cur()]);
}

void connect_copied_pin(DeviceRecord* nd, int i, DeviceRecord* old, int j) {
  NetRecord* n = pin_net(old, j);
  if (!n) return;
  ++n->connection_count;
  add_connection(n, nd, i);
}

}  // namespace

void unlink_pin(DeviceRecord* d, int i) {
  PinSlot& p = d->pins[i];
  if (p.net && p.node()) unlink_connection(p.net, &p.link);
  p.link.device = nullptr;
}

const char* filter_reason_text(int reason) {
  static const char* t[] = {"",
                            "UNCONNECTED DEVICE",
                            "SHORTED DEVICE",
                            "ONE TERMINAL CONNECT DEVICE",
                            "TWO TERMINAL CONNECT DEVICE",
                            "GATE TO GND/PWR",
                            "SOURCE AND DRAIN TO GND/PWR"};
  return reason >= 0 && reason <= 6 ? t[reason] : "";
}

void collect_pseudo_leaves(DeviceRecord* p, std::vector<DeviceRecord*>& out) {
  if (!p->left) {
    out.push_back(p);
    return;
  }
  collect_pseudo_leaves(p->left, out);
  if (p->right) collect_pseudo_leaves(p->right, out);
}

void remove_net(SubcktRecord* c, NetRecord* n) {
  if (n->flags & NET_REMOVED) return;
  n->flags |= NET_REMOVED;
  unlink_entry(c->nets, n);
  --c->net_totals[1];
}

namespace {
void delete_net(SubcktRecord* c, NetRecord* n) {
  if (n->flags & NET_REMOVED) return;
  n->flags |= NET_REMOVED;
  unlink_entry(c->nets, n);
  DbState& D = db();
  n->next_listed = nullptr;
  if (D.deleted_tail[cur()]) D.deleted_tail[cur()]->next_listed = n;
  else D.deleted_nets[cur()] = n;
  D.deleted_tail[cur()] = n;
  --c->net_totals[1];
  ++c->net_totals[2];
}

void unlink_member_gates(SubcktRecord* c, DeviceRecord* p) {
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(p, leaves);
  for (DeviceRecord* l : leaves) {
    NetRecord* g = pin_net(l, 1);
    if (g && l->pins[1].node()) {
      unlink_connection(g, &l->pins[1].link);
      l->pins[1].link.device = nullptr;
      if (g->connection_count == 0) delete_net(c, g);
    }
  }
}

void filter_out_device(SubcktRecord* c, DeviceRecord* d, int reason) {
  for (int i = 0; i < d->pin_count; ++i) {
    if (is_pseudo(d) && i == 1) {
      unlink_member_gates(c, d);
      continue;
    }
    NetRecord* n = pin_net(d, i);
    unlink_pin(d, i);
    if (n && n->connection_count == 0) delete_net(c, n);
  }
  d->flags |= DEV_DELETED;
  unlink_entry(c->devices, d);
  if (reason > 0) d->colour0 = reason;
  d->filter_reason = int8_t(reason);
  DbState& D = db();
  d->next_listed = nullptr;
  if (D.filtered_tail[cur()]) D.filtered_tail[cur()]->next_listed = d;
  else D.filtered[cur()] = d;
  D.filtered_tail[cur()] = d;
  int t = device_type_of(d);
  count_device(c, 1, t, -1);
  count_device(c, 2, t, 1);
  if (is_pseudo(d)) count_device(c, 7, t, -1);
}

void delete_device(SubcktRecord* c, DeviceRecord* d) {
  for (int i = 0; i < d->pin_count; ++i) unlink_pin(d, i);
  d->flags |= DEV_DELETED;
  unlink_entry(c->devices, d);
  count_device(c, 1, device_type_of(d), -1);
}

// A local net with exactly one connection.
bool dangling(const NetRecord* n) {
  return n && (n->flags & NET_KIND) == NET_LOCAL && n->connection_count == 1;
}

int count_dangling_pins(const DeviceRecord* d) {
  int k = 0;
  for (int i = 0; i < d->pin_count; ++i) {
    if (is_pseudo(d) && i == 1) {
      std::vector<DeviceRecord*> leaves;
      collect_pseudo_leaves(const_cast<DeviceRecord*>(d), leaves);
      bool all = !leaves.empty();
      for (DeviceRecord* l : leaves)
        if (!(l->pins[1].net && l->pins[1].net->connection_count == 1)) all = false;
      if (all) ++k;
      continue;
    }
    if (dangling(pin_net(d, i))) ++k;
  }
  return k;
}

bool same_net(const DeviceRecord* d, int a, int b) {
  return pin_net(d, a) && pin_net(d, a) == pin_net(d, b);
}

bool power_net(const NetRecord* n) { return n && (n->flags & PAD_POWER); }
bool ground_net(const NetRecord* n) { return n && (n->flags & PAD_GROUND); }
bool p_type(int t) { return t == 7 || t == 9 || t == 11 || t == 13 || t == 15; }
}  // namespace

namespace {
// One pass of the filters; with `count`, each device's model also counts it
// first among the instances before filtering (as count_model_instances()
// with pass 0 would, on the table as it is before the pass).
bool filter_pass(SubcktRecord* c, bool count) {
  bool changed = false;
  // The devices in the table's order, listed first: each record and then
  // its pins are loaded a few ahead of their turn (a filtered device leaves
  // the table alone; no other one is taken out or put in meanwhile).
  std::vector<DeviceRecord*, HugePageAllocator<DeviceRecord*>> all;
  all.reserve(size_t(std::max(c->dev_totals[1], 0)));
  list_entries<DeviceRecord>(c->devices, all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i + 8 < all.size()) prefetch_device_record(all[i + 8]);
    if (i + 4 < all.size()) prefetch_device_pins(all[i + 4]);
    DeviceRecord* d = all[i];
    if (count && d->model) ++d->model->instances_before;
    int t = device_type_of(d);
    if (t < 0 || t > 28) bad_type();
    uint32_t f = model_flags(d);
    int k = count_dangling_pins(d);
    int reason = 0;
    if (is_two_terminal_kind(t)) {
      if ((f & MF_OPEN) && k == 2) reason = 1;
      else if ((f & MF_ONE_CNCT) && k == 1) reason = 3;
      else if ((f & MF_SHRT) && same_net(d, 0, 1)) reason = 2;
    } else if (is_transistor(t)) {
      if ((f & MF_OPEN) && k > 2) reason = 1;
      else if ((f & MF_ONE_CNCT) && k == 2) reason = 3;
      else if ((f & MF_TWO_CNCT) && k == 1) reason = 4;
      else if ((f & MF_SHRT) && !is_pseudo(d) && same_net(d, 0, 2)) reason = 2;
      else if ((f & MF_GATE_NET) && !is_pseudo(d) && t >= 6) {
        NetRecord* g = pin_net(d, 1);
        if (p_type(t) ? power_net(g) : ground_net(g)) reason = 5;
      } else if (!(f & MF_GATE_NET) && (f & MF_SD_NET) && t >= 6) {
        NetRecord *a = pin_net(d, 0), *b = pin_net(d, 2);
        if (p_type(t) ? (power_net(a) && power_net(b)) : (ground_net(a) && ground_net(b)))
          reason = 6;
      }
    }
    if (reason) {
      filter_out_device(c, d, reason);
      changed = true;
    }
  }
  return changed;
}
}  // namespace

bool filter_devices_pass(SubcktRecord* c) { return filter_pass(c, false); }

void filter_devices(SubcktRecord* c) {
  while (filter_devices_pass(c)) {
  }
}

void count_and_filter_devices(SubcktRecord* c) {
  if (!filter_pass(c, true)) return;
  filter_devices(c);
}

void delete_small_parasitics(SubcktRecord* c) {
  float cap_limit = ctl().types[25].delete_below, res_limit = ctl().types[27].delete_below;
  if (run().duz) {
    // The post-processor keeps its parasitics for the flat netlist: only
    // those below their thresholds go, to the filtered list.
    if (cap_limit == 0 && res_limit == 0) return;
    for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
      int t = device_type_of(d);
      if (t < 25) return;
      float limit = t <= 26 ? cap_limit : res_limit;
      if (!drawn(d) && d->value != 0 && d->value < limit) filter_out_device(c, d, 0);
    });
    return;
  }
  if (!c->dev_counts[0][25] && !c->dev_counts[0][26] && !c->dev_counts[0][27] &&
      !c->dev_counts[0][28])
    return;
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    int t = device_type_of(d);
    if (t < 25) return;
    float limit = t <= 26 ? cap_limit : res_limit;
    if (!drawn(d) && d->value != 0 && d->value < limit)
      delete_device(c, d);
    else
      filter_out_device(c, d, 0);
  });
}

void mark_unconnected_nets(SubcktRecord* c) {
  bool debug1 = run().opt.debug1;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if (n->connection_count == 0) {
      n->flags |= NET_NO_CONNECTION;
      ++c->net_totals[6];
      // Nothing can pair a net without connections but its name: the
      // comparer leaves it out of both netlists and lists it in the report
      // (-d1 deletes it unlisted).  The post-processor keeps its nets.
      if (debug1) {
        remove_net(c, n);
      } else if (!run().duz) {
        remove_net(c, n);
        db().left_out_nets[cur()].push_back(n);
      }
    } else if ((n->flags & NET_KIND) == NET_LOCAL && n->connection_count == 1) {
      n->flags |= NET_ONE_CONNECTION;
      ++c->net_totals[7];
    }
  });
  if (debug1) {
    static const char* labels[3][2] = {
        {"Schematic", "Layout"}, {"Schematic_1", "Schematic_2"}, {"Layout_1", "Layout_2"}};
    int row = ctl().comparison == CMP_SVS ? 1 : ctl().comparison == CMP_LVL ? 2 : 0;
    print_message("Unconnected nets deleted from %s netlist : %d\n", labels[row][cur()],
                  int(c->net_totals[6]));
  }
}

// ---------------------------------------------------------------- merges

namespace {
struct PairEntry {
  DeviceRecord* d;
  NetRecord* a;
  NetRecord* b;
  // The sort keys, so that its comparisons do not chase pointers: the
  // sequences of the two nets (taken with them), of the model and of the
  // gate net (taken when the sort starts).
  int32_t ka = 0, kb = 0, km = 0, kg = 0;
  // The device's hash and type: the table's order after a pass of merges
  // is worked out from them without loading the records again.
  uint32_t hash = 0;
  int32_t type = 0;
};

// Lists as long as a netlist's devices take pages of their own, given back
// whole when freed.
using PairList = std::vector<PairEntry, HugePageAllocator<PairEntry>>;

int32_t seq(const EntryHeader* e) { return e ? e->sequence : -1; }

struct PackedPairKey {
  uint64_t hi, lo;  // the nets' sequences; the model's and the gate's
  uint32_t at;
};

uint64_t pack_two(int32_t x, int32_t y) {
  return (uint64_t(uint32_t(x) ^ 0x80000000u) << 32) | (uint32_t(y) ^ 0x80000000u);
}

PackedPairKey packed_key(const PairEntry& e, uint32_t at) {
  return {pack_two(e.ka, e.kb), pack_two(e.km, e.kg), at};
}

unsigned bit_width_of(uint64_t x) { return x ? unsigned(64 - __builtin_clzll(x)) : 0; }

// Sorts the places of entries into `sorted` by one number per entry: the
// four keys, each from -1 up, side by side above the entry's place in
// `places`.  false, and nothing done, when they do not fit in 64 bits.
bool sort_in_one_number(const PairEntry* all, const uint32_t* places, size_t n,
                        std::vector<uint32_t>& sorted) {
  int32_t top[4] = {-1, -1, -1, -1};
  for (size_t i = 0; i < n; ++i) {
    const PairEntry& e = all[places[i]];
    if (e.ka < -1 || e.kb < -1 || e.km < -1 || e.kg < -1) return false;
    top[0] = std::max(top[0], e.ka);
    top[1] = std::max(top[1], e.kb);
    top[2] = std::max(top[2], e.km);
    top[3] = std::max(top[3], e.kg);
  }
  unsigned width[4], total = bit_width_of(n - 1);
  const unsigned place_bits = total;
  for (int k = 0; k < 4; ++k) total += width[k] = bit_width_of(uint64_t(int64_t(top[k]) + 1));
  if (total > 64) return false;
  std::vector<uint64_t> keys;
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const PairEntry& e = all[places[i]];
    uint64_t x = uint64_t(int64_t(e.ka) + 1);
    x = (x << width[1]) | uint64_t(int64_t(e.kb) + 1);
    x = (x << width[2]) | uint64_t(int64_t(e.km) + 1);
    x = (x << width[3]) | uint64_t(int64_t(e.kg) + 1);
    keys[i] = place_bits ? (x << place_bits) | i : x;
  }
  std::sort(keys.begin(), keys.end());
  const uint64_t place_mask = place_bits ? (uint64_t(1) << place_bits) - 1 : 0;
  for (size_t i = 0; i < n; ++i) sorted[i] = places[size_t(keys[i] & place_mask)];
  return true;
}

bool key_less(const PairEntry& x, const PairEntry& y) {
  if (x.ka != y.ka) return x.ka < y.ka;
  if (x.kb != y.kb) return x.kb < y.kb;
  return x.km != y.km ? x.km < y.km : x.kg < y.kg;
}

bool same_key(const PairEntry& x, const PairEntry& y) {
  return x.ka == y.ka && x.kb == y.kb && x.km == y.km && x.kg == y.kg;
}

// The places in the order of their keys when the entries have a few keys
// only (a bank of identical devices with a device or two beside it): the
// places of each key are taken in turn, each key's in the order of the
// table, into `sorted`.  false, and nothing done, with more keys.
bool sort_few_keys(const PairEntry* all, const uint32_t* places, size_t n,
                   std::vector<uint32_t>& sorted) {
  constexpr size_t kFew = 4;
  const PairEntry* keys[kFew];
  size_t count[kFew] = {};
  size_t distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    const PairEntry& e = all[places[i]];
    size_t k = 0;
    while (k < distinct && !same_key(*keys[k], e)) ++k;
    if (k == distinct) {
      if (distinct == kFew) return false;
      keys[distinct++] = &e;
    }
    ++count[k];
  }
  // The keys in their order, and where each key's places begin.
  size_t rank[kFew];
  for (size_t k = 0; k < distinct; ++k) rank[k] = k;
  std::sort(rank, rank + distinct, [&](size_t x, size_t y) { return key_less(*keys[x], *keys[y]); });
  size_t at[kFew];
  for (size_t r = 0, from = 0; r < distinct; ++r) {
    at[rank[r]] = from;
    from += count[rank[r]];
  }
  for (size_t i = 0; i < n; ++i) {
    const PairEntry& e = all[places[i]];
    size_t k = 0;
    while (!same_key(*keys[k], e)) ++k;
    sorted[at[k]++] = places[i];
  }
  return true;
}

// Puts the places of one type's entries (in the order of the table) in the
// order of their keys.  The entries carry their keys (pair_entry() takes
// them).
void sort_pair_places(const PairEntry* all, uint32_t* places, size_t n) {
  if (n < 2) return;
  // Entries with equal keys keep the order of the table, so a bank of
  // identical devices sorts in n log n and always merges the same way; in
  // order already (a bank alone between its nets), they stay as they are.
  bool in_order = true;
  for (size_t i = 1; i < n && in_order; ++i)
    if (key_less(all[places[i]], all[places[i - 1]])) in_order = false;
  if (in_order) return;
  std::vector<uint32_t> sorted;
  sorted.resize(n);
  // Key by key when there are a few; else the keys packed in one number
  // with the entry's place when they fit (they are sequences, small beside
  // the tables of a small circuit).
  if (!sort_few_keys(all, places, n, sorted) && !sort_in_one_number(all, places, n, sorted)) {
    // Else in two numbers that order as the four do, with each entry's
    // place, sorted; then the places are put in that order.
    std::vector<PackedPairKey> keys;
    keys.resize(n);
    for (size_t i = 0; i < n; ++i) keys[i] = packed_key(all[places[i]], uint32_t(i));
    std::sort(keys.begin(), keys.end(), [](const PackedPairKey& x, const PackedPairKey& y) {
      if (x.hi != y.hi) return x.hi < y.hi;
      return x.lo != y.lo ? x.lo < y.lo : x.at < y.at;
    });
    for (size_t i = 0; i < n; ++i) sorted[i] = places[keys[i].at];
  }
  std::copy(sorted.begin(), sorted.end(), places);
}

// The sort keys are the sequences of the two nets (in either order), of the
// model and, when `gate_key`, of the gate net.
PairEntry pair_entry(DeviceRecord* d, int p1, int p2, bool gate_key) {
  NetRecord* a = pin_net(d, p1);
  NetRecord* b = pin_net(d, p2);
  int32_t ka = seq(a), kb = seq(b);
  if (kb < ka) std::swap(a, b), std::swap(ka, kb);
  return {d, a, b, ka, kb, seq(d->model), gate_key ? seq(pin_net(d, 1)) : 0};
}

// One type's entries in the order they pair: places in the list of all.
struct TypeRun {
  PairEntry* entries;
  const uint32_t* places;
  size_t count;
  size_t size() const { return count; }
  PairEntry& operator[](size_t k) const { return entries[places[k]]; }
};

// The entries of one merge step, kept from one pass of the merges to the
// next.  A pass that neither grows nor folds the table leaves it in an order
// that follows from the order before: the entries left, in their order, and
// those the pass made, each at the head of its bucket's chain (the last made
// first).  So the next pass takes its entries from here rather than walking
// the table and loading every record again.
struct PairWork {
  PairList entries;  // the table's devices in its order, with their entries
  // The places of the entries by type, each type's in a range of its own.
  std::vector<uint32_t, HugePageAllocator<uint32_t>> places;
  size_t type_start[kDeviceTypes + 1] = {};
  PairList made;  // the entries of the devices the pass made, in the order made
  // The devices the pass made that are not yet in the table's chains.
  std::vector<EntryHeader*> pending;
  std::vector<DeviceRecord*, HugePageAllocator<DeviceRecord*>> all;  // the table's devices
  std::vector<uint64_t> order;  // order_after_pass()'s sort of the devices made
  bool derived = false;  // entries is the table as it stands
  TypeRun run(int t) {
    return {entries.data(), places.data() + type_start[t], type_start[t + 1] - type_start[t]};
  }
};

// The places of the entries by type, in the order of the table within each.
void group_by_type(PairWork& pw) {
  size_t count[kDeviceTypes] = {};
  for (const PairEntry& e : pw.entries) ++count[e.type];
  pw.type_start[0] = 0;
  for (int t = 0; t < kDeviceTypes; ++t) pw.type_start[t + 1] = pw.type_start[t] + count[t];
  size_t at[kDeviceTypes];
  for (int t = 0; t < kDeviceTypes; ++t) at[t] = pw.type_start[t];
  pw.places.resize(pw.entries.size());
  for (size_t i = 0; i < pw.entries.size(); ++i) pw.places[at[pw.entries[i].type]++] = uint32_t(i);
}

// The devices of the table in its order, each made an entry by `make` (none
// when it gives an entry without a device).  The table is walked first; the
// records, lying anywhere, are then loaded a few ahead of their turn.  When
// the last pass left the entries as the table stands, they are taken as
// they are.
template <class Make>
void collect_pair_entries(SubcktRecord* c, PairWork& pw, Make make) {
  if (!pw.derived) {
    // The lists take their room at once (the circuit counts its devices),
    // so that a long one is not copied and its pages not touched again as it
    // grows.
    auto& all = pw.all;
    all.clear();
    all.reserve(size_t(std::max(c->dev_totals[1], 0)));
    list_entries<DeviceRecord>(c->devices, all);
    pw.entries.clear();
    pw.entries.reserve(all.size());
    // An entry reads the record from its sequence to its template, and the
    // nets of its first three pins: only the lines of those are loaded.
    for (size_t i = 0; i < all.size(); ++i) {
      if (i + 8 < all.size()) {
        const DeviceRecord* r = all[i + 8];
        __builtin_prefetch(&r->sequence);
        __builtin_prefetch(reinterpret_cast<const char*>(&r->templ + 1) - 1);
      }
      if (i + 4 < all.size()) {
        const DeviceRecord* r = all[i + 4];
        if (r->pin_count > 0) {
          const PinSlot* last = r->pins + (r->pin_count < 3 ? r->pin_count : 3) - 1;
          __builtin_prefetch(r->pins);
          __builtin_prefetch(reinterpret_cast<const char*>(&last->net + 1) - 1);
        }
      }
      DeviceRecord* d = all[i];
      int t = device_type_of(d);
      if (t < 0 || t > 28) bad_type();
      PairEntry e = make(d, t);
      if (!e.d) continue;
      e.hash = d->hash;
      e.type = t;
      pw.entries.push_back(e);
    }
    decltype(pw.all)().swap(all);  // its pages go back before the pass makes more
  }
  group_by_type(pw);
}

// After a pass that kept the table's buckets: the entries in the order of
// the table as the pass left it.  Entries whose device was merged away have
// none.  The table's walk goes bucket by bucket; in a bucket, the devices
// made go in front, the last made first, of those left.
void order_after_pass(PairWork& pw, int32_t bucket_count) {
  PairList& e = pw.entries;
  size_t kept = 0;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].d) e[kept++] = e[i];
  const PairList& made = pw.made;
  const size_t n = made.size();
  const uint32_t mask = uint32_t(bucket_count - 1);
  // The made devices by bucket, the last made first (in a list kept from
  // pass to pass, written without being cleared first).
  std::vector<uint64_t>& order = pw.order;
  order.clear();
  order.reserve(n);
  for (size_t j = 0; j < n; ++j)
    order.push_back(uint64_t(made[j].hash & mask) << 32 | uint64_t(n - 1 - j));
  std::sort(order.begin(), order.end());
  // Each merge took two entries and made one: the list only shrinks, so the
  // two are merged from the back in place.
  size_t w = kept + n, k = kept, j = n;
  e.resize(w);
  while (j > 0) {
    const PairEntry& m = made[n - 1 - size_t(uint32_t(order[j - 1]))];
    if (k > 0 && (e[k - 1].hash & mask) >= (m.hash & mask)) {
      e[--w] = e[--k];
    } else {
      e[--w] = m;
      --j;
    }
  }
}

// A member merged away is referred to by nothing (the merged device's name
// keeps its name's text, not its record): its record and its pins are used
// again by the next merges.
void unlink_device(SubcktRecord* c, DeviceRecord* d) {
  for (int i = 0; i < d->pin_count; ++i) unlink_pin(d, i);
  d->flags |= DEV_DELETED;
  unlink_entry(c->devices, d);
  release_device(d);
}

bool either_model(const DeviceRecord* a, const DeviceRecord* b) {
  return a->model == b->model ||
         (a->model && b->model && (a->model->flags & MF_DMODEL) && (b->model->flags & MF_DMODEL));
}

ModelRecord* merged_model(const DeviceRecord* a, const DeviceRecord* b) {
  int t = device_type_of(a);
  if (is_transistor(t) || a->model == b->model) return a->model;
  if (t == 18 || t == 19) return get_builtin_model("CAPACITOR", "CAP", true);
  if (t == 20 || t == 21) return get_builtin_model("RESISTOR", "RES", true);
  if (t == 22 || t == 23) return get_builtin_model("INDUCTOR", "IND", true);
  if (t == 25 || t == 26) return get_builtin_model("PCAPACITOR", "PCAP", true);
  if (t == 27 || t == 28) return get_builtin_model("PRESISTOR", "PRES", true);
  return a->model;
}

uint64_t name_length(const DeviceRecord* d) {
  return d->name_join ? d->name_join->length() : std::strlen(d->name);
}

// 9 to the power n, as the name hash multiplies (modulo 2^32).
uint32_t hash_power(uint64_t n) {
  uint32_t result = 1, base = 9;
  for (; n; n >>= 1, base *= base)
    if (n & 1) result *= base;
  return result;
}

// Writes a joined name out: the members' names in order, straight into the
// name's place.  Each join knows its length, so each member's place is known
// from its first member's length, and the joins are walked level by level:
// the records, lying anywhere in memory, are loaded a few ahead of their
// turn (a depth-first walk would wait for each in turn, and a chain merged
// one device at a time nests as deep as it is long).
void write_joined_name(DeviceRecord* d) {
  size_t length = size_t(d->name_join->length());
  char* out = store_name_space(length);
  out[length] = '\0';
  struct Item {
    const NameJoin* join;
    uint64_t at;
  };
  std::vector<Item> level{{d->name_join, 0}}, next;
  while (!level.empty()) {
    next.clear();
    for (size_t i = 0; i < level.size(); ++i) {
      if (i + 16 < level.size()) __builtin_prefetch(level[i + 16].join);
      if (i + 8 < level.size()) {
        __builtin_prefetch(level[i + 8].join->first);
        __builtin_prefetch(level[i + 8].join->second);
      }
      const NameJoin& j = *level[i].join;
      uint64_t at = level[i].at;
      if (const NameJoin* f = j.first_join()) {
        next.push_back({f, at});
        at += f->length();
      } else {
        size_t n = std::strlen(j.first_name());
        std::memcpy(out + at, j.first_name(), n);
        at += n;
      }
      if (j.separator()) out[at++] = j.separator();
      if (const NameJoin* s = j.second_join()) {
        next.push_back({s, at});
      } else {
        std::memcpy(out + at, j.second_name(), std::strlen(j.second_name()));
      }
    }
    level.swap(next);
  }
  d->name = out;
  d->name_join = nullptr;
}

// The joins of the merged names live only while a merge step runs: their
// room is used again by the next step (the other netlist's), so that it is
// not taken and touched anew.
class JoinPool {
 public:
  NameJoin* take() {
    if (at_ == kChunk || chunks_.empty()) {
      if (at_ == kChunk) ++chunk_;
      at_ = 0;
      if (chunk_ == chunks_.size())
        chunks_.push_back(static_cast<NameJoin*>(huge_page_alloc(kChunk * sizeof(NameJoin))));
    }
    NameJoin* j = &chunks_[chunk_][at_++];
    *j = NameJoin{};
    return j;
  }
  // Every join taken is forgotten: none may be referred to any more.
  void clear() { chunk_ = at_ = 0; }

 private:
  static constexpr size_t kChunk = (size_t(2) << 20) / sizeof(NameJoin);
  std::vector<NameJoin*> chunks_;
  size_t chunk_ = 0, at_ = 0;
};

JoinPool& join_pool() {
  static JoinPool pool;
  return pool;
}

// The merged device is named after both members (A's name, the separator,
// B's name).  The name itself is written when the merges end, for the
// devices that are left; its hash, which places the device in the table, is
// worked out from the members' hashes now.
DeviceRecord* make_merged(SubcktRecord* c, DeviceRecord* a, DeviceRecord* b, char sep,
                          std::vector<EntryHeader*>* pending = nullptr) {
  DeviceRecord* m;
  if (sep == '/' || sep == '\\') {
    // Joined as paths: the join may change the names' separators.  The
    // device is put in the table as it is made, after those pending.
    if (pending && !pending->empty()) push_pending_entries(c->devices, *pending);
    if (a->name_join) write_joined_name(a);
    if (b->name_join) write_joined_name(b);
    std::string name = join_with_separator(a->name, b->name, sep);
    m = new_device(c->devices, name.c_str(), a->pin_count);
  } else {
    // The hash of A's name, the separator and B's name: A's hash moved past
    // the separator and B's name, the separator's past B's name, B's hash.
    const uint64_t b_length = name_length(b);
    const uint64_t tail = b_length + (sep ? 1 : 0);
    const uint32_t past_b = hash_power(b_length);
    uint32_t hash = a->hash * (sep ? past_b * 9u : past_b);
    if (sep) hash += uint32_t(static_cast<unsigned char>(sep)) * past_b;
    hash += b->hash;
    NameJoin* j = join_pool().take();
    j->first = a->name_join ? static_cast<const void*>(a->name_join) : a->name;
    j->second = b->name_join ? static_cast<const void*>(b->name_join) : b->name;
    j->bits = (a->name_join ? 1u : 0u) | (b->name_join ? 2u : 0u) |
              uint64_t(static_cast<unsigned char>(sep)) << 8 | (name_length(a) + tail) << 16;
    m = new_unnamed_device(c->devices, hash, a->pin_count, pending);
    m->name_join = j;
  }
  m->flags |= DEV_MERGED;
  if ((a->flags & DEV_USER_SIZE) && (b->flags & DEV_USER_SIZE)) m->flags |= DEV_USER_SIZE;
  m->x = a->x;
  m->y = a->y;
  m->templ = a->templ;
  m->model = merged_model(a, b);
  return m;
}

void set_no_params(DeviceRecord* m) {
  m->value = 0;
  m->flags |= DEV_NO_PARAMS;
}

double safe_div(double x, double y) { return y == 0 ? 0 : x / y; }

void combined_series(DeviceRecord* m, const DeviceRecord* a, const DeviceRecord* b) {
  double s = double(a->length) * a->width + double(b->length) * b->width;
  double q = safe_div(a->length, a->width) + safe_div(b->length, b->width);
  m->length = float(std::sqrt(q) * std::sqrt(s));
  m->width = float(q > 0 ? std::sqrt(s) / std::sqrt(q) : 0);
  m->flags |= DEV_DRAWN;
}

void combined_parallel(DeviceRecord* m, const DeviceRecord* a, const DeviceRecord* b) {
  double s = double(a->length) * a->width + double(b->length) * b->width;
  double g = safe_div(a->width, a->length) + safe_div(b->width, b->length);
  m->length = float(g > 0 ? std::sqrt(s) / std::sqrt(g) : 0);
  m->width = float(std::sqrt(s) * std::sqrt(g));
  m->flags |= DEV_DRAWN;
}

// Two drawn devices in series: one of the same width grows in length,
// otherwise the combined shape is worked out from both.
void drawn_series(DeviceRecord* m, const DeviceRecord* a, const DeviceRecord* b) {
  if (a->width == b->width) {
    m->length = float(double(a->length) + double(b->length));
    m->width = float(a->width);
    m->flags |= DEV_DRAWN;
  } else {
    combined_series(m, a, b);
  }
}

void series_values(DeviceRecord* m, DeviceRecord* a, DeviceRecord* b) {
  int t = device_type_of(a);
  if (no_params(a) || no_params(b)) return set_no_params(m);
  bool da = drawn(a), dbw = drawn(b);
  double LA = a->length, LB = b->length, WA = a->width, WB = b->width, VA = a->value, VB = b->value;
  if (is_cap(t)) {
    if (da && dbw) {
      m->length = float(LA + LB);
      m->width = float(WA + WB);
      m->flags |= DEV_DRAWN;
    } else if (da || dbw) {
      set_no_params(m);
    } else {
      m->length = float(LA + LB);
      m->width = float(WA + WB);
      m->value = float(safe_div(VA * VB, VA + VB));
    }
    return;
  }
  if (is_res_ind(t)) {
    if (da && dbw) {
      drawn_series(m, a, b);
    } else if (da || dbw) {
      set_no_params(m);
    } else {
      m->length = float(LA + LB);
      m->width = float(WA);
      m->value = float(VA + VB);
    }
    return;
  }
  if (da && dbw) return drawn_series(m, a, b);
  if (da) VA = LA * WA;
  if (dbw) VB = LB * WB;
  m->value = float(VA + VB);
}

void parallel_values(DeviceRecord* m, DeviceRecord* a, DeviceRecord* b) {
  int t = device_type_of(a);
  if (no_params(a) || no_params(b)) return set_no_params(m);
  bool da = drawn(a), dbw = drawn(b);
  double LA = a->length, LB = b->length, WA = a->width, WB = b->width, VA = a->value, VB = b->value;
  if (is_cap(t)) {
    if (da && dbw) {
      m->length = float(LA + LB);
      m->width = float(WA + WB);
      m->flags |= DEV_DRAWN;
    } else if (da || dbw) {
      set_no_params(m);
    } else {
      m->length = float(LA + LB);
      m->width = float(WA + WB);
      m->value = float(VA + VB);
    }
    return;
  }
  if (is_res_ind(t)) {
    if (da && dbw) {
      if (LA == LB) {
        m->length = float(LA);
        m->width = float(WA + WB);
        m->flags |= DEV_DRAWN;
      } else {
        combined_parallel(m, a, b);
      }
    } else if (da || dbw) {
      set_no_params(m);
    } else {
      m->length = float(LA);
      m->width = float(WA + WB);
      // Two values of 0 in parallel stay 0 instead of dividing by zero.
      m->value = float(safe_div(VA * VB, VA + VB));
    }
    return;
  }
  if (da && dbw) {
    if (LA == LB) {
      m->length = float(LA);
      m->width = float(WA + WB);
      m->flags |= DEV_DRAWN;
    } else {
      combined_parallel(m, a, b);
    }
    return;
  }
  if (da) VA = LA * WA;
  if (dbw) VB = LB * WB;
  m->value = float(VA + VB);
}

int far_pin(const DeviceRecord* d, int shared_pin) {
  int t = device_type_of(d);
  if (is_transistor(t)) return shared_pin == 0 ? 2 : 0;
  return shared_pin == 0 ? 1 : 0;
}

// Two devices whose ends are not alike (no swap) that follow each other in
// one direction are joined in that direction, whichever of them the shared
// net lists first: the joined device's first end is the first member's
// first end.
void keep_chain_direction(DeviceRecord*& A, int& a, DeviceRecord*& B, int& b) {
  int second_end = is_transistor(device_type_of(A)) ? 2 : 1;
  if (A->templ && A->templ->asymmetric && a != second_end && b == second_end) {
    std::swap(A, B);
    std::swap(a, b);
  }
}

bool merge_series_pair(SubcktRecord* c, NetRecord* n) {
  ConnectionNode* ca = n->connections;
  ConnectionNode* cb = ca ? ca->next : nullptr;
  if (!ca || !cb) return false;
  DeviceRecord *A = ca->device, *B = cb->device;
  int a = ca->pin, b = cb->pin;
  if (A == B || (A->flags | B->flags) & DEV_NOC) return false;
  int t = device_type_of(A);
  if (t != device_type_of(B)) return false;
  if (t < 0 || t > 28) bad_type();
  uint32_t f = model_flags(A);
  if (!(f & MF_SMERGE)) return false;
  bool same_model = A->model == B->model;
  auto far_differ = [&]() { return pin_net(A, far_pin(A, a)) != pin_net(B, far_pin(B, b)); };
  bool ok = false;
  if (t == 0 || t == 2 || t == 3 || t == 10 || t == 11) {
    ok = (f & MF_SWAP) && same_model && a != 1 && b != 1 && pin_net(A, 1) == pin_net(B, 1) &&
         far_differ();
  } else if (t == 1 || t == 4 || t == 5 || t == 14 || t == 15) {
    ok = (f & MF_SWAP) && same_model && a != 1 && b != 1 && a != 3 && b != 3 &&
         pin_net(A, 1) == pin_net(B, 1) && pin_net(A, 3) == pin_net(B, 3) && far_differ();
  } else if (t == 6 || t == 7) {
    ok = same_model && a != 1 && b != 1 && a != 3 && b != 3 &&
         (A->width == B->width || (f & MF_DSIZE)) && pin_net(A, 1) == pin_net(B, 1) &&
         pin_net(A, 3) == pin_net(B, 3) && far_differ();
  } else if (t == 18 || t == 25) {
    ok = either_model(A, B) && far_differ() && ((f & MF_SWAP) || a != b);
  } else if (t == 19 || t == 26) {
    ok = either_model(A, B) && a != 2 && b != 2 && pin_net(A, 2) == pin_net(B, 2) && far_differ() &&
         ((f & MF_SWAP) || a != b);
  } else if (t == 20 || t == 22 || t == 27) {
    ok = either_model(A, B) && far_differ();
  } else if (t == 21 || t == 23 || t == 28) {
    ok = either_model(A, B) && a != 2 && b != 2 && pin_net(A, 2) == pin_net(B, 2) && far_differ();
  }
  if (!ok) return false;
  keep_chain_direction(A, a, B, b);
  DeviceRecord* m = make_merged(c, A, B, ctl().series_char);
  series_values(m, A, B);
  if (is_transistor(t)) {
    connect_copied_pin(m, 0, A, far_pin(A, a));
    connect_copied_pin(m, 1, A, 1);
    connect_copied_pin(m, 2, B, far_pin(B, b));
    if (has_substrate(t)) connect_copied_pin(m, 3, A, 3);
  } else {
    connect_copied_pin(m, 0, A, far_pin(A, a));
    connect_copied_pin(m, 1, B, far_pin(B, b));
    if (has_substrate(t)) connect_copied_pin(m, 2, A, 2);
  }
  unlink_device(c, A);
  unlink_device(c, B);
  remove_net(c, n);
  --c->net_totals[8];
  count_device(c, 1, t, -1);
  count_device(c, 8, t, -1);
  return true;
}

bool merge_series_devices(SubcktRecord* c) {
  bool changed = false;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if ((n->flags & NET_KIND) == NET_LOCAL && n->connection_count == 2 && merge_series_pair(c, n))
      changed = true;
  });
  return changed;
}

bool same_pins(const DeviceRecord* a, const DeviceRecord* b, int count) {
  for (int i = 0; i < count; ++i)
    if (pin_net(a, i) != pin_net(b, i)) return false;
  return true;
}

bool parallel_rule(const DeviceRecord* A, const DeviceRecord* B, int t) {
  uint32_t f = model_flags(A);
  if (!(f & MF_PMERGE) && t != 6 && t != 7) return false;
  bool same_model = A->model == B->model;
  bool swap = f & MF_SWAP;
  auto eq = [&](int i) { return pin_net(A, i) == pin_net(B, i); };
  switch (t) {
    case 0: case 2: case 3:
      return same_model && (swap ? eq(1) : same_pins(A, B, 3));
    case 1: case 4: case 5:
      return same_model && (swap ? eq(1) && eq(3) : same_pins(A, B, 4));
    case 6: case 7:
      return same_model && eq(1) && eq(3) && (f & MF_PMERGE) &&
             (A->length == B->length || (f & MF_DSIZE));
    case 8: case 9: case 10: case 11:
      return same_model && (swap ? eq(1) : same_pins(A, B, 3));
    case 12: case 13: case 14: case 15:
      return same_model && (swap ? eq(1) && eq(3) : same_pins(A, B, 4));
    case 16: return same_model && same_pins(A, B, 2);
    case 17: return same_model && same_pins(A, B, 3);
    case 18: case 25: return either_model(A, B) && (swap || same_pins(A, B, 2));
    case 19: case 26: return either_model(A, B) && (swap ? eq(2) : same_pins(A, B, 3));
    case 20: case 22: case 27: return either_model(A, B);
    case 21: case 23: case 28: return either_model(A, B) && eq(2);
    default: return false;
  }
}

uint32_t float_bits(float x) {
  if (x == 0) x = 0;  // -0 and 0 alike
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

uint64_t mix_key(uint64_t h, uint64_t x) {
  h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

uint64_t pointer_key(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// Pairs devices between the same two nets (runs of the sorted entries).  A
// device joins the first device before it in its run that is still unpaired
// and may join it, not only its neighbour: the rules are equivalences, so
// every class of devices that may join ends as one device whatever the
// order of the table (with neighbours only, one device of another size
// between two alike would keep them apart in one order and not in another).
// `key` is the same for any two devices that may join; it only narrows the
// search.
// A bank of devices between the same nets is a long run whose records and
// pins lie anywhere in memory: the devices a few places ahead are loaded
// step by step (record, then its pins, then its neighbours in the table's
// chain and the pins' neighbours in their nets' lists) while the present one
// merges.  Inlined always: as a call of its own it does nothing the
// compiler must keep (it only reads and starts loads), and the call is
// dropped before it could be inlined.
[[gnu::always_inline]] inline void prefetch_ahead(const TypeRun& v, size_t k) {
  if (k + 16 < v.size()) prefetch_device_record(v[k + 16].d);
  if (k + 8 < v.size()) {
    const DeviceRecord* d = v[k + 8].d;
    prefetch_device_pins(d);
    __builtin_prefetch(d->name_join ? static_cast<const void*>(d->name_join) : d->name);
  }
  if (k + 4 < v.size()) {
    const DeviceRecord* d = v[k + 4].d;
    __builtin_prefetch(d->prev, 1);
    __builtin_prefetch(d->next, 1);
    for (int i = 0; i < d->pin_count; ++i)
      if (const ConnectionNode* n = d->pins[i].node()) {
        __builtin_prefetch(n->prev, 1);
        __builtin_prefetch(n->next, 1);
      }
  }
}

template <class Key, class Joins, class Join>
bool pair_in_runs(const TypeRun& v, Key key, Joins joins, Join join) {
  bool changed = false;
  for (size_t i = 0; i < v.size();) {
    size_t end = i + 1;
    while (end < v.size() && v[end].a == v[i].a && v[end].b == v[i].b) ++end;
    if (end - i == 2) {
      if (joins(v[i].d, v[i + 1].d)) {
        join(v[i], v[i + 1]);
        changed = true;
      }
    } else if (end - i > 2) {
      std::unordered_map<uint64_t, std::vector<size_t>> waiting;
      // A bank of identical devices asks for one key throughout: the last
      // key's list is kept at hand (the map's elements stay where they are).
      uint64_t last_key = 0;
      std::vector<size_t>* last = nullptr;
      for (size_t k = i; k < end; ++k) {
        prefetch_ahead(v, k);
        const uint64_t h = key(v[k].d);
        if (!last || h != last_key) {
          last = &waiting[h];
          last_key = h;
        }
        std::vector<size_t>& w = *last;
        auto it = std::find_if(w.begin(), w.end(), [&](size_t j) { return joins(v[j].d, v[k].d); });
        if (it == w.end()) {
          w.push_back(k);
          continue;
        }
        join(v[*it], v[k]);
        w.erase(it);
        changed = true;
      }
    }
    i = end;
  }
  return changed;
}

bool merge_parallel_devices(SubcktRecord* c, PairWork& pw) {
  bool changed = false;
  auto entry_of = [](DeviceRecord* d, int t) {
    return pair_entry(d, 0, is_two_terminal_kind(t) ? 1 : 2, true);
  };
  collect_pair_entries(c, pw, entry_of);
  EntryHeader** const buckets = c->devices.buckets;
  const int32_t bucket_count = c->devices.bucket_count;
  pw.made.clear();
  pw.made.reserve(pw.entries.size() / 2);  // a merge takes two entries and makes one
  for (int t = 0; t < kDeviceTypes; ++t) {
    TypeRun v = pw.run(t);
    if (v.size() < 2 || t == 24) continue;
    sort_pair_places(pw.entries.data(), pw.places.data() + pw.type_start[t], v.size());
    // Models that merge across models count as one.
    auto key = [t](const DeviceRecord* d) {
      uint64_t h = d->model && (d->model->flags & MF_DMODEL) ? 0 : pointer_key(d->model);
      if (is_transistor(t)) h = mix_key(h, pointer_key(pin_net(d, 1)));
      if ((t == 6 || t == 7) && !(model_flags(d) & MF_DSIZE)) h = mix_key(h, float_bits(d->length));
      return h;
    };
    auto joins = [t](const DeviceRecord* A, const DeviceRecord* B) {
      return !((A->flags | B->flags) & DEV_NOC) && !is_pseudo(A) && !is_pseudo(B) &&
             parallel_rule(A, B, t);
    };
    auto join = [c, t, &pw, &entry_of](PairEntry& x, PairEntry& y) {
      DeviceRecord *A = x.d, *B = y.d;
      DeviceRecord* m = make_merged(c, A, B, ctl().parallel_char, &pw.pending);
      parallel_values(m, A, B);
      for (int p = 0; p < A->pin_count; ++p) connect_copied_pin(m, p, A, p);
      unlink_device(c, A);
      unlink_device(c, B);
      count_device(c, 1, t, -1);
      count_device(c, 8, t, -1);
      PairEntry e = entry_of(m, t);
      e.hash = m->hash;
      e.type = t;
      pw.made.push_back(e);
      x.d = y.d = nullptr;
    };
    if (pair_in_runs(v, key, joins, join)) changed = true;
  }
  // The pass only unlinks devices it did not make: those it made go in
  // now, in the order made.
  push_pending_entries(c->devices, pw.pending);
  // A table that grew (or was folded) walks in another order: the next
  // pass walks it.
  pw.derived = c->devices.buckets == buckets && c->devices.bucket_count == bucket_count;
  if (pw.derived) order_after_pass(pw, bucket_count);
  return changed;
}
}  // namespace

void merge_series_parallel(SubcktRecord* c) {
  {
    // The lists of entries are given back before the names are written.
    bool changed;
    PairWork pw;
    do {
      changed = merge_series_devices(c);
      if (changed) pw.derived = false;  // the series merges changed the table
      if (merge_parallel_devices(c, pw)) changed = true;
    } while (changed);
  }
  for_each_entry<DeviceRecord>(c->devices, [](DeviceRecord* d) {
    if (d->name_join) write_joined_name(d);
  });
  join_pool().clear();
}

// ---------------------------------------------------------------- collapse

namespace {
bool same_device_size(const DeviceRecord* a, const DeviceRecord* b) {
  if ((a->flags | b->flags) & DEV_MIXED_SIZES) return false;
  if (no_params(a) && no_params(b) && !is_pseudo(a) && !is_pseudo(b)) return true;
  auto has = [](const DeviceRecord* d) { return !no_params(d) || is_pseudo(d); };
  if (!has(a) || !has(b)) return false;
  if (!drawn(a) && !drawn(b)) return a->value == b->value;
  return drawn(a) && drawn(b) && a->length == b->length && a->width == b->width;
}

void set_pseudo_size(DeviceRecord* p, const DeviceRecord* a, const DeviceRecord* b) {
  auto has = [](const DeviceRecord* d) { return !no_params(d) || is_pseudo(d); };
  bool ok = !((a->flags | b->flags) & DEV_MIXED_SIZES) && is_transistor(device_type_of(a)) &&
            is_transistor(device_type_of(b)) && has(a) && has(b);
  if (ok && drawn(a) && drawn(b) && a->length == b->length && a->width == b->width) {
    p->length = a->length;
    p->width = a->width;
    p->flags |= DEV_DRAWN;
  } else if (ok && !drawn(a) && !drawn(b) && a->value == b->value) {
    p->value = a->value;
  } else {
    p->flags |= DEV_MIXED_SIZES;
  }
}


}  // namespace

void unlink_member_device(SubcktRecord* c, DeviceRecord* d, bool chain_step) {
  for (int i = 0; i < d->pin_count; ++i)
    if (i != 1) unlink_pin(d, i);
  d->flags |= DEV_DELETED;
  unlink_entry(c->devices, d);
  int t = device_type_of(d);
  count_device(c, 1, t, -1);
  if (is_pseudo(d)) count_device(c, 7, t, -1);
  else if (chain_step) count_device(c, 8, t, -1);
}

DeviceRecord* make_pseudo_device(SubcktRecord* c, DeviceRecord* a, DeviceRecord* b, bool series,
                                 int a_far, int b_far) {
  std::string name = next_running_name();
  DeviceRecord* p = new_device(c->devices, name.c_str(), a->pin_count);
  p->templ = a->templ;
  p->model = a->model;
  p->x = a->x;
  p->y = a->y;
  p->left = a;
  p->right = b;
  p->flags |= uint32_t(DEV_PSEUDO | DEV_NO_PARAMS) | (series ? uint32_t(DEV_SERIES_NODE) : 0u);
  int t = device_type_of(a);
  // Series: the far ends of the two members; parallel: A's own pins.
  connect_copied_pin(p, 0, a, a_far);
  if (series) connect_copied_pin(p, 2, b, b_far);
  else connect_copied_pin(p, 2, a, 2);
  if (t == 1 || (t >= 4 && t <= 7) || t == 14 || t == 15) connect_copied_pin(p, 3, a, 3);
  set_pseudo_size(p, a, b);
  count_device(c, 1, t, 1);
  count_device(c, 7, t, 1);
  return p;
}

namespace {

bool collapse_types(int t) {
  return (t >= 0 && t <= 7) || t == 10 || t == 11 || t == 14 || t == 15;
}
}  // namespace

bool collapse_series_logic(SubcktRecord* c) {
  bool changed = false;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if ((n->flags & NET_KIND) != NET_LOCAL || n->connection_count != 2) return;
    ConnectionNode* ca = n->connections;
    ConnectionNode* cb = ca->next;
    if (!cb) return;
    DeviceRecord *A = ca->device, *B = cb->device;
    int a = ca->pin, b = cb->pin;
    if (A == B || A->model != B->model || ((A->flags | B->flags) & DEV_NOC)) return;
    int t = device_type_of(A);
    if (t != device_type_of(B) || !collapse_types(t)) return;
    uint32_t f = model_flags(A);
    if (!(f & MF_SERIES) || a == 1 || b == 1) return;
    if (t == 0 || t == 2 || t == 3 || t == 10 || t == 11) {
      if (!(f & MF_SWAP)) return;
    } else {
      if (t != 6 && t != 7 && !(f & MF_SWAP)) return;
      if (a == 3 || b == 3 || pin_net(A, 3) != pin_net(B, 3)) return;
    }
    if (!same_device_size(A, B) && !(f & MF_DCOLLAPSE)) return;
    keep_chain_direction(A, a, B, b);
    int fa = a == 0 ? 2 : 0, fb = b == 0 ? 2 : 0;
    if (pin_net(A, fa) == pin_net(B, fb)) return;
    make_pseudo_device(c, A, B, true, fa, fb);
    unlink_member_device(c, A);
    unlink_member_device(c, B);
    remove_net(c, n);
    changed = true;
  });
  return changed;
}

bool collapse_parallel_logic(SubcktRecord* c) {
  bool changed = false;
  PairWork pw;
  collect_pair_entries(c, pw, [](DeviceRecord* d, int t) {
    return collapse_types(t) ? pair_entry(d, 0, 2, false) : PairEntry{};
  });
  for (int t = 0; t < kDeviceTypes; ++t) {
    TypeRun v = pw.run(t);
    if (v.size() < 2) continue;
    sort_pair_places(pw.entries.data(), pw.places.data() + pw.type_start[t], v.size());
    // The model, and the size unless the model collapses any sizes.
    auto key = [](const DeviceRecord* d) {
      uint64_t h = pointer_key(d->model);
      if (model_flags(d) & MF_DCOLLAPSE) return h;
      if (d->flags & DEV_MIXED_SIZES) return mix_key(h, pointer_key(d));
      if (no_params(d) && !is_pseudo(d)) return mix_key(h, 1);
      if (drawn(d)) return mix_key(mix_key(h, 2), (uint64_t(float_bits(d->length)) << 32) | float_bits(d->width));
      return mix_key(mix_key(h, 3), float_bits(d->value));
    };
    auto joins = [t](const DeviceRecord* A, const DeviceRecord* B) {
      uint32_t f = model_flags(A);
      bool ok = !((A->flags | B->flags) & DEV_NOC) && A->model == B->model &&
                (f & MF_PARALLEL) && (same_device_size(A, B) || (f & MF_DCOLLAPSE));
      if (ok && t != 6 && t != 7 && !(f & MF_SWAP))
        ok = pin_net(A, 0) == pin_net(B, 0) && pin_net(A, 2) == pin_net(B, 2);
      if (ok && !(t == 0 || t == 2 || t == 3 || t == 10 || t == 11))
        ok = pin_net(A, 3) == pin_net(B, 3);
      return ok;
    };
    auto join = [c](PairEntry& x, PairEntry& y) {
      DeviceRecord *A = x.d, *B = y.d;
      make_pseudo_device(c, A, B, false, 0, 2);
      unlink_member_device(c, A);
      unlink_member_device(c, B);
    };
    if (pair_in_runs(v, key, joins, join)) changed = true;
  }
  return changed;
}

void count_pseudo_members(SubcktRecord* c) {
  for_each_entry<DeviceRecord>(c->devices, [](DeviceRecord* p) {
    if (!is_pseudo(p)) return;
    std::vector<DeviceRecord*> leaves;
    collect_pseudo_leaves(p, leaves);
    p->member_count = int16_t(leaves.size() > 32767 ? 32767 : leaves.size());
    for (DeviceRecord* l : leaves)
      if (ConnectionNode* n = l->pins[1].node()) n->device = p;
  });
}

namespace {
// Merged and virtual objects of a layout get running-number names, so that
// the P8K file and the reports can give their old names back.
bool names_merged_objects() {
  int cmp = ctl().comparison;
  return run().duz || cmp == CMP_LVL || (cmp == CMP_ZOV && cur() == 1);
}

bool number_merged_nets(SubcktRecord* c) {
  std::vector<NetRecord*> todo;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    if (!(n->flags & NET_RENAMED) && (n->flags & NET_VIRTUAL) && !(n->flags & NET_MERGED))
      todo.push_back(n);
  });
  for (NetRecord* n : todo) {
    std::string old = n->name;
    std::string name = next_running_name();
    rename_net(c, n, name.c_str());
    new_flagged_text(db().pseudo_names[cur()], name.c_str(), old.c_str(), 1);
    n->flags &= ~uint32_t(NET_LABELLED);
    n->flags |= NET_RENAMED;
  }
  return !todo.empty();
}

// A member that leaves the table keeps its place out of it: only its name
// changes.
void rename_member(DeviceRecord* d, const std::string& name) {
  d->name = store_name(name.c_str());
  d->hash = hash_name(d->name);
}

void name_pseudo_members(DeviceRecord* node, std::string& list) {
  if (node->left) {
    name_pseudo_members(node->left, list);
    if (node->right) name_pseudo_members(node->right, list);
    return;
  }
  if (!list.empty()) list += '$';
  list += node->name;
  if ((node->flags & DEV_MERGED) && !(node->flags & DEV_RENAMED)) {
    std::string old = node->name;
    std::string name = next_running_name();
    rename_member(node, name);
    new_flagged_text(db().pseudo_names[cur()], name.c_str(), old.c_str(), 2);
    node->flags |= DEV_RENAMED;
  }
}

bool number_merged_devices(SubcktRecord* c) {
  std::vector<DeviceRecord*> todo;
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    if (!(d->flags & DEV_RENAMED) && (d->flags & (DEV_MERGED | DEV_PSEUDO))) todo.push_back(d);
  });
  for (DeviceRecord* d : todo) {
    if (d->flags & DEV_PSEUDO) {
      std::string members;
      name_pseudo_members(d, members);
      new_flagged_text(db().pseudo_names[cur()], d->name, members.c_str(), 2);
    } else {
      std::string old = d->name;
      std::string name = next_running_name();
      rename_device(c, d, name.c_str());
      new_flagged_text(db().pseudo_names[cur()], name.c_str(), old.c_str(), 2);
    }
    d->flags |= DEV_RENAMED;
  }
  return !todo.empty();
}
}  // namespace

void name_merged_nets(SubcktRecord* c) {
  while (number_merged_nets(c)) {
  }
}

void name_merged_devices(SubcktRecord* c) {
  while (number_merged_devices(c)) {
  }
}

void preprocess_netlist(SubcktRecord* c) {
  bool naming = names_merged_objects();
  merge_series_parallel(c);
  delete_small_parasitics(c);
  merge_series_parallel(c);
  int level = run().debug_level;
  if (level == 6) log_device_net_totals(c, 1, "merging");
  merge_transistor_chains(c);
  if (naming) name_merged_nets(c);
  if (level == 7) log_device_net_totals(c, 1, "chain merging");
  while (collapse_series_logic(c)) {
  }
  if (level == 7) log_device_net_totals(c, 1, "series collapse");
  while (collapse_parallel_logic(c)) {
  }
  if (level == 7) log_device_net_totals(c, 1, "parallel collapse");
  if (ctl().logic_equivalences) {
    while (collapse_series_logic(c)) {
    }
    if (level == 7) log_device_net_totals(c, 1, "series collapse");
  }
  count_pseudo_members(c);
  if (naming) {
    name_merged_devices(c);
    write_p8k_file(c);
  }
}

}  // namespace zov
