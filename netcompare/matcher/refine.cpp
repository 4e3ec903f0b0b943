// Colour refinement: every pass recomputes the colours of devices from their
// nets and of nets from their devices, sorts the objects by colour and pairs
// each class that holds exactly one object of each circuit.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/frontend/sorting.h"
#include "netcompare/matcher/match_state.h"

namespace zov {

namespace {
int32_t wrap_add(int32_t a, uint32_t b) { return int32_t(uint32_t(a) + b); }

uint32_t tree_gate_colour(const DeviceRecord* node, int c) {
  if (node->left && node->right) {
    uint32_t a = tree_gate_colour(node->left, c);
    uint32_t b = tree_gate_colour(node->right, c);
    return (node->flags & DEV_SERIES_NODE) ? a * b : a + b;
  }
  NetRecord* g = node->pin_count > 1 ? node->pins[1].net : nullptr;
  if (!g) return 0;
  return uint32_t(c == 0 ? g->colour0 : g->colour1);
}

// The sort works on a packed copy of the keys (both colours and the record),
// so that its comparisons do not chase pointers through the records; the
// order it makes, ties included, is that of the same quicksort on the list.
struct ColourKey {
  int32_t c0, c1;
  void* record;
};

void sort_keys(std::vector<ColourKey>& v, long first, long last, uint32_t& alt) {
  while (first < last) {
    median_of_three_to_front(v, first, last, [](const ColourKey& x, const ColourKey& y) {
      return x.c0 != y.c0 ? x.c0 < y.c0 : x.c1 < y.c1;
    });
    const ColourKey pivot = v[size_t(first)];
    long b = first;
    for (long i = first + 1; i <= last; ++i) {
      const ColourKey& x = v[size_t(i)];
      bool left;
      if (x.c0 != pivot.c0) left = x.c0 < pivot.c0;
      else if (x.c1 != pivot.c1) left = x.c1 < pivot.c1;
      else left = (alt++ & 1) != 0;
      if (left) std::swap(v[size_t(++b)], v[size_t(i)]);
    }
    std::swap(v[size_t(first)], v[size_t(b)]);
    if (b - first < last - b) {
      sort_keys(v, first, b - 1, alt);
      first = b + 1;
    } else {
      sort_keys(v, b + 1, last, alt);
      last = b - 1;
    }
  }
}

template <class T>
void sort_by_colour(std::vector<T*>& v, long first, long last, uint32_t& alt) {
  static std::vector<ColourKey> keys;
  keys.resize(size_t(last - first + 1));
  for (long i = first; i <= last; ++i) {
    T* x = v[size_t(i)];
    keys[size_t(i - first)] = {x->colour0, x->colour1, x};
  }
  sort_keys(keys, 0, last - first, alt);
  for (long i = first; i <= last; ++i) v[size_t(i)] = static_cast<T*>(keys[size_t(i - first)].record);
}

template <class T>
void set_fresh_colours(T* a, T* b) {
  int32_t c0 = next_match_random(0);
  int32_t c1 = next_match_random(1);
  a->colour0 = b->colour0 = c0;
  a->colour1 = b->colour1 = c1;
}

// The equivalent object recorded for a first-netlist object's name.
void* equivalent_of(void* first, const char* name, bool device) {
  SubcktRecord* c0 = db().flat[0];
  LabelRecord* l = static_cast<LabelRecord*>(
      lookup_name(device ? device_text_table(c0) : c0->object_texts, name));
  if (!l)
    fatal_error(device ? "^Internal error. match_devices().<<%s>> is equivalence net.\nBut it "
                         "doesn't exist in labels[0]."
                       : "^Internal error. match_nets().<<%s>> is equivalence net.\nBut it "
                         "doesn't exist in labels[0].",
                name);
  (void)first;
  return l->other;
}

void match_net_pair(NetRecord* a, NetRecord* b) {
  MatchState& M = ms();
  M.last_progress = M.pass;
  count_matched_net(3, 1);
  a->flags |= NET_MATCHED;
  b->flags |= NET_MATCHED;
  a->partner = b;
  b->partner = a;
  set_fresh_colours(a, b);
  add_frontier_devices(b);
  add_frontier_devices(a);
  M.net_matched = true;
  if (run().debug_level == 8) {
    print_message("MATCHED NETS: %s = %s\n", b->name, a->name);
    print_message("Color[0]: %d = %d\n", b->colour0, a->colour0);
    print_message("Color[1]: %d = %d\n", b->colour1, a->colour1);
    print_message("Pins: %d = %d\n", b->connection_count, a->connection_count);
  }
}

void match_device_pair(DeviceRecord* a, DeviceRecord* b) {
  MatchState& M = ms();
  M.last_progress = M.pass;
  count_matched_device(a, 3, 1);
  a->flags |= DEV_MATCHED;
  b->flags |= DEV_MATCHED;
  a->partner = b;
  b->partner = a;
  set_fresh_colours(a, b);
  add_frontier_nets(a);
  add_frontier_nets(b);
  M.dev_matched = true;
  if (run().debug_level == 8) {
    print_message("MATCHED DEVICES: %s = %s\n", b->name, a->name);
    print_message("Color[0]: %d = %d\n", b->colour0, a->colour0);
    print_message("Color[1]: %d = %d\n", b->colour1, a->colour1);
  }
}

void match_nets(std::vector<NetRecord*>& v) {
  size_t i = 0;
  while (i < v.size()) {
    size_t j = i + 1;
    while (j < v.size() && v[j]->colour0 == v[i]->colour0 && v[j]->colour1 == v[i]->colour1) ++j;
    if (j - i == 1) {
      v[i]->colour0 = v[i]->colour1 = 0;
    } else if (j - i == 2) {
      NetRecord *a = v[i], *b = v[i + 1];
      bool ok = (a->flags & 1) != (b->flags & 1) && a->colour0 != 0 && a->colour0 != 1;
      bool ea = a->flags & NET_EQUIV, eb = b->flags & NET_EQUIV;
      if (ok && ea != eb) ok = false;
      if (ok && ea) {
        NetRecord* first = (a->flags & 1) ? b : a;
        NetRecord* second = first == a ? b : a;
        ok = equivalent_of(first, first->name, false) == second;
      }
      if (ok) match_net_pair(a, b);
      else a->colour0 = a->colour1 = b->colour0 = b->colour1 = 0;
    }
    i = j;
  }
}

}  // namespace

bool model_names_differ(const DeviceRecord* a, const DeviceRecord* b) {
  bool check = (a->model && (a->model->flags & MF_MODEL)) || (b->model && (b->model->flags & MF_MODEL));
  if (!check) return false;
  const char* na = a->model ? a->model->name : "";
  const char* nb = b->model ? b->model->name : "";
  return std::strcmp(na, nb) != 0;
}

namespace {
void match_devices(std::vector<DeviceRecord*>& v) {
  size_t i = 0;
  while (i < v.size()) {
    size_t j = i + 1;
    while (j < v.size() && v[j]->colour0 == v[i]->colour0 && v[j]->colour1 == v[i]->colour1) ++j;
    if (j - i == 1) {
      v[i]->colour0 = v[i]->colour1 = 0;
    } else if (j - i == 2) {
      DeviceRecord *a = v[i], *b = v[i + 1];
      auto zero = [&]() { a->colour0 = a->colour1 = b->colour0 = b->colour1 = 0; };
      bool ok = (a->flags & 1) != (b->flags & 1) && a->colour0 != 0 && a->colour0 != 1 &&
                device_type_of(a) == device_type_of(b);
      bool ea = a->flags & DEV_EQUIV, eb = b->flags & DEV_EQUIV;
      if (ok && ea != eb) ok = false;
      if (ok && ea) {
        DeviceRecord* first = (a->flags & 1) ? b : a;
        DeviceRecord* second = first == a ? b : a;
        ok = equivalent_of(first, first->name, true) == second;
      }
      if (!ok) {
        zero();
      } else if (model_names_differ(a, b)) {
        // left as they are
      } else if (((a->flags ^ b->flags) & DEV_PSEUDO) ||
                 ((a->flags & DEV_PSEUDO) && a->member_count != b->member_count)) {
        zero();
      } else {
        match_device_pair(a, b);
      }
    }
    i = j;
  }
}
}  // namespace

void sort_devices_by_colour(std::vector<DeviceRecord*>& v) {
  if (v.size() > 1) sort_by_colour(v, 0, long(v.size()) - 1, ms().alt_dev);
}

void sort_nets_by_colour(std::vector<NetRecord*>& v) {
  if (v.size() > 1) sort_by_colour(v, 0, long(v.size()) - 1, ms().alt_net);
}

namespace {
void add_device_sums(DeviceRecord* d) {
    const DeviceTemplate* t = d->templ;
    uint32_t s0 = 0, s1 = 0;
    bool pseudo = d->flags & DEV_PSEUDO;
    for (int p = 0; p < d->pin_count && t && p < t->pin_count; ++p) {
      uint32_t w0 = uint32_t(t->weights0[p]), w1 = uint32_t(t->weights1[p]);
      if (pseudo && p == 1) {
        s0 += w0 ^ tree_gate_colour(d, 0);
        s1 += w1 ^ tree_gate_colour(d, 1);
        continue;
      }
      NetRecord* n = d->pins[p].net;
      if (!n) continue;
      s0 += w0 ^ uint32_t(n->colour0);
      s1 += w1 ^ uint32_t(n->colour1);
    }
    d->colour0 = wrap_add(d->colour0, s0);
    d->colour1 = wrap_add(d->colour1, s1);
}

void add_net_sums(NetRecord* n) {
    uint32_t s0 = 0, s1 = 0;
    for (ConnectionNode* c = n->connections; c; c = c->next) {
      const DeviceRecord* d = c->device;
      s0 += c->weight0 * uint32_t(d->colour0);
      s1 += c->weight1 * uint32_t(d->colour1);
    }
    n->colour0 = wrap_add(n->colour0, s0);
    n->colour1 = wrap_add(n->colour1, s1);
}
}  // namespace

void refine_device_colours(std::vector<DeviceRecord*>& list, bool local) {
  MatchState& M = ms();
  ++(local ? M.local_dev_ref : M.global_dev_ref);
  for (DeviceRecord* d : list) add_device_sums(d);
  sort_devices_by_colour(list);
  match_devices(list);
}

void refine_net_colours(std::vector<NetRecord*>& list, bool local) {
  MatchState& M = ms();
  ++(local ? M.local_net_ref : M.global_net_ref);
  for (NetRecord* n : list) add_net_sums(n);
  sort_nets_by_colour(list);
  match_nets(list);
}

namespace {
// The classes of equal colours of a whole list, each object knowing its own.
template <class T>
struct Classes {
  std::vector<std::vector<T*>> members;
  std::vector<char> queued;
  std::vector<int32_t> touched;

  void build(const std::vector<T*>& sorted) {
    members.clear();
    size_t i = 0;
    while (i < sorted.size()) {
      size_t j = i + 1;
      while (j < sorted.size() && sorted[j]->colour0 == sorted[i]->colour0 &&
             sorted[j]->colour1 == sorted[i]->colour1)
        ++j;
      members.emplace_back(sorted.begin() + long(i), sorted.begin() + long(j));
      for (size_t k = i; k < j; ++k) sorted[k]->class_index = int32_t(members.size() - 1);
      i = j;
    }
    queued.assign(members.size(), 0);
    touched.clear();
  }
  void touch(T* x) {
    int32_t c = x->class_index;
    if (c < 0 || queued[size_t(c)]) return;
    queued[size_t(c)] = 1;
    touched.push_back(c);
  }
};

Classes<DeviceRecord> g_dev_classes;

// The nets a device's colour reads: its pins, and for a collapsed stack the
// gate nets of its members in place of its gate pin.
template <class F>
void for_each_device_net(const DeviceRecord* d, F f) {
  if (!(d->flags & DEV_PSEUDO)) {
    for (int p = 0; p < d->pin_count; ++p) f(d->pins[p].net);
    return;
  }
  std::vector<const DeviceRecord*> todo{d};
  while (!todo.empty()) {
    const DeviceRecord* x = todo.back();
    todo.pop_back();
    if (x->left && x->right) {
      todo.push_back(x->left);
      todo.push_back(x->right);
    } else {
      f(x->pin_count > 1 ? x->pins[1].net : nullptr);
    }
  }
  for (int p = 0; p < d->pin_count; ++p)
    if (p != 1) f(d->pins[p].net);
}
Classes<NetRecord> g_net_classes;

// Refines the touched classes as wholes: every member gets the sums of its
// neighbours, and a class whose members now differ is split.  The members of
// a split class are returned as changed; a part of one object of each
// netlist is a pair that refinement matches.
template <class T, class Sum, class Match>
void refine_touched(Classes<T>& k, Sum sum, Match match, std::vector<T*>& changed) {
  std::vector<int32_t> todo;
  todo.swap(k.touched);
  uint32_t& alt = std::is_same_v<T, DeviceRecord> ? ms().alt_dev : ms().alt_net;
  for (int32_t c : todo) {
    k.queued[size_t(c)] = 0;
    std::vector<T*>& v = k.members[size_t(c)];
    std::erase_if(v, [](T* x) { return (x->flags & NET_MATCHED) != 0; });  // the same bit for devices
    if (v.empty()) continue;
    for (T* x : v) sum(x);
    if (v.size() > 1) sort_by_colour(v, 0, long(v.size()) - 1, alt);
    bool split = v.front()->colour0 != v.back()->colour0 || v.front()->colour1 != v.back()->colour1;
    std::vector<T*> all;
    if (split) {
      all = v;
      // The first part keeps the class; each other part becomes a class of
      // its own (which moves the members' storage: v is not used after).
      size_t i = 0;
      while (i < all.size()) {
        size_t j = i + 1;
        while (j < all.size() && all[j]->colour0 == all[i]->colour0 && all[j]->colour1 == all[i]->colour1) ++j;
        if (i == 0) {
          k.members[size_t(c)].resize(j);
        } else {
          k.members.emplace_back(all.begin() + long(i), all.begin() + long(j));
          k.queued.push_back(0);
          for (size_t x = i; x < j; ++x) all[x]->class_index = int32_t(k.members.size() - 1);
        }
        i = j;
      }
      for (T* x : all) changed.push_back(x);
    }
    // Parts of exactly one object of each netlist are matched.
    if (!split) {
      if (v.size() == 2) match(v);  // v still stands: nothing was added
    } else {
      for (size_t x = 0; x < all.size();) {
        size_t y = x + 1;
        while (y < all.size() && all[y]->colour0 == all[x]->colour0 && all[y]->colour1 == all[x]->colour1) ++y;
        if (y - x == 2) {
          std::vector<T*> pair(all.begin() + long(x), all.begin() + long(y));
          match(pair);
        }
        x = y;
      }
    }
  }
}
}  // namespace

// After a forced pair, refines only the classes its change reaches: the
// classes of the unmatched neighbours of every object whose class changed,
// each class as a whole, until no class splits any more.  The partition that
// results is the one passes over the whole lists settle at, reached in time
// proportional to what changed.
void settle_after_break(DeviceRecord* const* devs, NetRecord* const* nets) {
  MatchState& M = ms();
  compact_devices(M.dev_list);
  compact_nets(M.net_list);
  sort_devices_by_colour(M.dev_list);
  sort_nets_by_colour(M.net_list);
  for (DeviceRecord* d : M.dev_list) d->class_index = -1;
  for (NetRecord* n : M.net_list) n->class_index = -1;
  g_dev_classes.build(M.dev_list);
  g_net_classes.build(M.net_list);
  std::vector<DeviceRecord*> changed_devs;
  std::vector<NetRecord*> changed_nets;
  for (int i = 0; i < 2; ++i) {
    if (devs && devs[i]) changed_devs.push_back(devs[i]);
    if (nets && nets[i]) changed_nets.push_back(nets[i]);
  }
  auto match_dev = [&](std::vector<DeviceRecord*>& v) {
    bool before = M.dev_matched;
    M.dev_matched = false;
    match_devices(v);
    if (M.dev_matched) changed_devs.push_back(v[0]), changed_devs.push_back(v[1]);
    M.dev_matched = M.dev_matched || before;
  };
  auto match_net = [&](std::vector<NetRecord*>& v) {
    bool before = M.net_matched;
    M.net_matched = false;
    match_nets(v);
    if (M.net_matched) changed_nets.push_back(v[0]), changed_nets.push_back(v[1]);
    M.net_matched = M.net_matched || before;
  };
  while (!changed_devs.empty() || !changed_nets.empty()) {
    for (DeviceRecord* d : changed_devs) {
      for_each_device_net(d, [](NetRecord* n) {
        if (n && !(n->flags & NET_MATCHED)) g_net_classes.touch(n);
      });
    }
    changed_devs.clear();
    for (NetRecord* n : changed_nets)
      for (ConnectionNode* c = n->connections; c; c = c->next)
        if (!(c->device->flags & DEV_MATCHED)) g_dev_classes.touch(c->device);
    changed_nets.clear();
    ++M.local_dev_ref;
    refine_touched(g_dev_classes, add_device_sums, match_dev, changed_devs);
    ++M.local_net_ref;
    refine_touched(g_net_classes, add_net_sums, match_net, changed_nets);
  }
  compact_devices(M.dev_list);
  compact_nets(M.net_list);
  sort_devices_by_colour(M.dev_list);
  sort_nets_by_colour(M.net_list);
}

void add_frontier_devices(NetRecord* n) {
  MatchState& M = ms();
  for (ConnectionNode* c = n->connections; c; c = c->next) {
    DeviceRecord* d = c->device;
    if (d->flags & (DEV_MATCHED | DEV_FRONTIER)) continue;
    if (d->flags & DEV_DELETED)
      fatal_error("^Internal error. add_frontier_devices(). Trying to add removed device <<%s>>.",
                  d->name);
    d->flags |= DEV_FRONTIER;
    M.dev_front.push_back(d);
  }
}

namespace {
void add_frontier_net(NetRecord* n, const char* where) {
  if (!n || (n->flags & (NET_MATCHED | NET_FRONTIER))) return;
  if (n->flags & NET_REMOVED)
    fatal_error("^Internal error. %s. Trying to add removed net <<%s>>.", where, n->name);
  n->flags |= NET_FRONTIER;
  ms().net_front.push_back(n);
}

void traverse_tree_add_frontiers(DeviceRecord* node) {
  if (node->left && node->right) {
    traverse_tree_add_frontiers(node->left);
    traverse_tree_add_frontiers(node->right);
    return;
  }
  add_frontier_net(node->pin_count > 1 ? node->pins[1].net : nullptr,
                   "traverse_tree_add_frontiers()");
}
}  // namespace

void add_frontier_nets(DeviceRecord* d) {
  if (d->flags & DEV_PSEUDO) {
    traverse_tree_add_frontiers(d);
    for (int p = 0; p < d->pin_count; ++p)
      if (p != 1) add_frontier_net(d->pins[p].net, "add_frontier_nets()2");
    return;
  }
  for (int p = 0; p < d->pin_count; ++p) add_frontier_net(d->pins[p].net, "add_frontier_nets()1");
}

void compact_devices(std::vector<DeviceRecord*>& list) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](DeviceRecord* d) { return (d->flags & DEV_MATCHED) != 0; }),
             list.end());
}

void compact_nets(std::vector<NetRecord*>& list) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](NetRecord* n) { return (n->flags & NET_MATCHED) != 0; }),
             list.end());
}

}  // namespace zov
