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
#include "netcompare/matcher/colour_sort.h"
#include "netcompare/matcher/match_state.h"

namespace zov {

namespace {
// How far ahead the passes over the whole lists ask for the records they
// will read next: the lists are in colour order, so every record is a fresh
// cache line.  The records lie in the arena wherever their names and pins
// left room, not on line boundaries, so a pass asks for the line of the
// field it reads, not for the record's start.
constexpr size_t kAhead = 16;
// The loops that do little with each record (read its colours, set its
// class) ask for it further ahead, as the memory's delay is most of their
// time.
constexpr size_t kFarAhead = 64;

int32_t wrap_add(int32_t a, uint32_t b) { return int32_t(uint32_t(a) + b); }

struct Colours {
  int32_t c0, c1;
};
// The colours of a device or net as refinement has them now (see
// g_copy_leads).
Colours colours_now(const DeviceRecord* x);
Colours colours_now(const NetRecord* x);

// The gate colours of a collapse tree, both channels in one walk: the
// product of a series node's children, the sum of a parallel node's, a leaf's
// gate net.  With keep_below every node below the root keeps its values (in
// its own colours, which nothing else reads on a member) for
// spread_gate_context().
void tree_gate_colours(DeviceRecord* node, uint32_t& v0, uint32_t& v1, bool keep = false,
                       bool keep_below = false) {
  if (node->left && node->right) {
    uint32_t a0, a1, b0, b1;
    tree_gate_colours(node->left, a0, a1, keep_below, keep_below);
    tree_gate_colours(node->right, b0, b1, keep_below, keep_below);
    bool series = node->flags & DEV_SERIES_NODE;
    v0 = series ? a0 * b0 : a0 + b0;
    v1 = series ? a1 * b1 : a1 + b1;
  } else {
    NetRecord* g = node->pin_count > 1 ? node->pins[1].net : nullptr;
    const Colours c = g ? colours_now(g) : Colours{0, 0};
    v0 = uint32_t(c.c0);
    v1 = uint32_t(c.c1);
  }
  if (keep) {
    node->colour0 = int32_t(v0);
    node->colour1 = int32_t(v1);
  }
}

// The gate nets of a collapse tree's members.
template <class F>
void for_each_gate_net(const DeviceRecord* node, F f) {
  while (node->left && node->right) {
    for_each_gate_net(node->left, f);
    node = node->right;
  }
  f(node->pin_count > 1 ? node->pins[1].net : nullptr);
}

// Nets whose gate weights changed, collected while classes settle.
std::vector<NetRecord*>* g_reweighed = nullptr;

// A member's gate reaches the tree's colour through the colours of the gates
// in series with it (the tree's colour is a sum of products, and this is its
// factor): the gate connection's weight carries that factor, so that the
// gates of a collapsed tree are told apart by what stands beside them.
// Without it every gate of a parallel set of stacks (the drivers of a bus)
// gets the same share of the tree and the enables of different drivers stay
// alike, whatever is matched.  The factor does not depend on how the two
// netlists happened to nest their stacks.
void spread_gate_context(DeviceRecord* node, int c, uint32_t factor, uint32_t weight) {
  while (node->left && node->right) {
    if (node->flags & DEV_SERIES_NODE) {
      uint32_t l = uint32_t(c == 0 ? node->left->colour0 : node->left->colour1);
      uint32_t r = uint32_t(c == 0 ? node->right->colour0 : node->right->colour1);
      spread_gate_context(node->left, c, factor * r, weight);
      factor *= l;
    } else {
      spread_gate_context(node->left, c, factor, weight);
    }
    node = node->right;
  }
  ConnectionNode* n = node->pin_count > 1 ? node->pins[1].node() : nullptr;
  if (!n) return;
  uint32_t w = weight ^ (factor * 0x9E3779B1u);
  uint32_t& slot = c == 0 ? n->weight0 : n->weight1;
  if (slot == w) return;
  slot = w;
  if (g_reweighed && node->pins[1].net) g_reweighed->push_back(node->pins[1].net);
}

// Whether a collapse tree has both series and parallel nodes.  In a tree of
// one kind every member may take any other's place, so the factors tell its
// gates apart no better than their own colours do, and its gates keep the
// pin's weight.
unsigned tree_kinds(const DeviceRecord* x) {
  if (!x->left || !x->right) return 0;
  unsigned k = (x->flags & DEV_SERIES_NODE) ? 2u : 1u;
  k |= tree_kinds(x->left);
  return k == 3 ? k : k | tree_kinds(x->right);
}

bool mixed_tree(const DeviceRecord* d) { return tree_kinds(d) == 3; }

// Both channels of a pseudo device's gate colour, its gate weights set.
void pseudo_gate_colours(DeviceRecord* d, uint32_t& g0, uint32_t& g1) {
  const DeviceTemplate* t = d->templ;
  bool weighted = t && t->pin_count > 1;
  if (!weighted || !(d->flags & DEV_MIXED_TREE)) {
    tree_gate_colours(d, g0, g1);
    return;
  }
  tree_gate_colours(d, g0, g1, false, true);
  spread_gate_context(d, 0, 1, uint32_t(t->weights0[1]));
  spread_gate_context(d, 1, 1, uint32_t(t->weights1[1]));
}

// The sort works on a copy of the keys (both colours and the record, see
// colour_sort.h), so that its comparisons do not chase pointers through the
// records; the order it makes, ties included, is that of the same quicksort
// on the list.

// The keys of v[first..last] are read from the records, or taken from
// `given` (the colours of those entries in their order, from whoever has
// them at hand); `kept` receives the sorted keys.
template <class T>
void sort_by_colour(std::vector<T*>& v, long first, long last, uint32_t& alt,
                    const std::vector<uint64_t>* given = nullptr, std::vector<uint64_t>* kept = nullptr) {
  static std::vector<ColourKey> keys;
  const size_t n = size_t(last - first + 1);
  keys.resize(n);
  if (given) {
    const uint64_t* g = given->data();
    for (size_t i = 0; i < n; ++i) keys[i] = {g[i], v[size_t(first) + i]};
  } else {
    for (long i = first; i <= last; ++i) {
      if (i + long(kFarAhead) <= last) __builtin_prefetch(&v[size_t(i) + kFarAhead]->colour0);
      T* x = v[size_t(i)];
      const Colours c = colours_now(x);
      keys[size_t(i - first)] = {key_of(c.c0, c.c1), x};
    }
  }
  sort_colour_keys(keys.data(), n, alt);
  for (long i = first; i <= last; ++i) v[size_t(i)] = static_cast<T*>(keys[size_t(i - first)].record);
  if (kept) {
    kept->resize(n);
    for (size_t i = 0; i < n; ++i) (*kept)[i] = keys[i].key;
  }
}

// The keys of a whole-list pass, taken as each record gets its new colour
// (while it is at hand) and sorted as sort_by_colour() sorts.
std::vector<ColourKey> g_pass_keys;

// The colours a pass that matched nothing left its list with, in the list's
// order, for the measure of progress that reads them next: while the list is
// the one the pass sorted (see list_colour_keys()), its colours are still
// these, since a pass that pairs nothing changes the colours of no object of
// its kind after its sort but those it sets to zero here too.
struct LeftKeys {
  std::vector<uint64_t> keys;
  bool valid = false;
};
LeftKeys g_dev_left, g_net_left;

// The keys of a whole list as its last sort left them, in its order, for
// the next sort of the whole list, so that they need not be read again from
// the scattered records.  From settle_finish() to the next forced pair's
// settling only breaks run, which match one pair (its entries leave the list
// with their keys when it is compacted) and order members within a class of
// equal keys (which leaves every place's key as it was).  From the settling's
// sort to settle_finish() the list stays in that order, and the keys hold
// where the colours are still those of the entry's class then, which
// settle_finish() checks on the objects the settling gave colours to.
struct SortedKeys {
  std::vector<uint64_t> keys;
  bool valid = false;
};
SortedKeys g_dev_sorted, g_net_sorted;

// A compact copy of the circuit for the passes over whole lists: every
// device's pins and every net's connections as indices into two small
// arrays of colours, so that a pass reads a few hundred kilobytes in place of
// the scattered records and their chains of connections.  The records keep
// the colours; the arrays follow every colour that refinement sets and are
// read again from the records when a cycle of passes starts (the symmetry
// stage and the suspicious-match check set colours of their own).  Objects
// the copy cannot follow take the records' way: collapsed devices (their gate
// colour comes from the tree), the nets on a tree whose gate weights move,
// and what the initial matches paired (the power nets' long chains are not
// walked; the suspicious-match check may give them back to refinement).
using PinRef = CompactRef;
struct CompactCircuit {
  std::vector<DeviceRecord*> devs;
  std::vector<NetRecord*> nets;
  std::vector<uint32_t> dev_at, net_at;  // where each object's references start
  std::vector<PinRef> pins, conns;       // a device's nets, a net's devices
  // Nonzero: taken from the records; a device's kOwnMixed: a collapsed tree
  // whose gate weights move, which its nets cannot follow in the copy.
  std::vector<uint8_t> dev_own, net_own;
  std::vector<Colours> dev_col, net_col;
  // A collapsed device whose tree has one kind of node: where its gate's
  // program starts in tree_ops (-1 for any other device), which holds the
  // gate pin's two weights, then the tree in postfix order (a net's index,
  // kNoGate, kSeriesNode or kParallelNode) up to kTreeEnd.  Its other pins
  // are its references, as any device's.
  std::vector<int32_t> dev_tree;
  std::vector<uint32_t> tree_ops;
};
CompactCircuit g_cc;
constexpr uint8_t kOwn = 1, kOwnMixed = 3;
constexpr uint32_t kNoGate = 0xFFFFFFFFu, kSeriesNode = 0xFFFFFFFEu, kParallelNode = 0xFFFFFFFDu,
                   kTreeEnd = 0xFFFFFFFCu;
constexpr int kTreeStack = 64;  // deeper trees take the records' way

// Within a cycle of passes the copy's colours lead: a pass over a whole list
// sets them in the copy alone, not in the scattered records, and whatever
// reads a colour in the cycle reads it from the copy; the records take them
// over when the cycle ends (write_back_compact_colours()).
bool g_copy_leads = false;

template <class T>
Colours colours_now_of(const T* x) {
  if (g_copy_leads && x->compact_index >= 0) {
    const auto& col = std::is_same_v<T, DeviceRecord> ? g_cc.dev_col : g_cc.net_col;
    return col[size_t(x->compact_index)];
  }
  return {x->colour0, x->colour1};
}

// The record of an object takes its colours from the copy, for the steps of
// a cycle that read and keep the record's.
template <class T>
void pull_colours(T* x) {
  const Colours c = colours_now_of(x);
  x->colour0 = c.c0;
  x->colour1 = c.c1;
}

Colours colours_now(const DeviceRecord* x) { return colours_now_of(x); }
Colours colours_now(const NetRecord* x) { return colours_now_of(x); }

// The gate pin's share of the sums of device k of the copy, when it is a
// collapsed one: the tree's gate colours as tree_gate_colours() takes them
// (the product of a series node's children, the sum of a parallel node's),
// mixed with the pin's weights.
void add_tree_term(size_t k, uint32_t& s0, uint32_t& s1) {
  const int32_t at = g_cc.dev_tree[k];
  if (at < 0) return;
  const uint32_t* op = g_cc.tree_ops.data() + at;
  const uint32_t w0 = op[0], w1 = op[1];
  // Two gates under one node (the stacks of two-input gates): the node's
  // value at once.
  if (op[2] < kTreeEnd && op[3] < kTreeEnd && (op[4] == kSeriesNode || op[4] == kParallelNode) &&
      op[5] == kTreeEnd) {
    const Colours& a = g_cc.net_col[op[2]];
    const Colours& b = g_cc.net_col[op[3]];
    const bool series = op[4] == kSeriesNode;
    s0 += w0 ^ (series ? uint32_t(a.c0) * uint32_t(b.c0) : uint32_t(a.c0) + uint32_t(b.c0));
    s1 += w1 ^ (series ? uint32_t(a.c1) * uint32_t(b.c1) : uint32_t(a.c1) + uint32_t(b.c1));
    return;
  }
  uint32_t v0[kTreeStack], v1[kTreeStack];
  int n = 0;
  for (op += 2; *op != kTreeEnd; ++op) {
    const uint32_t x = *op;
    if (x == kSeriesNode || x == kParallelNode) {
      --n;
      const bool series = x == kSeriesNode;
      v0[n - 1] = series ? v0[n - 1] * v0[n] : v0[n - 1] + v0[n];
      v1[n - 1] = series ? v1[n - 1] * v1[n] : v1[n - 1] + v1[n];
    } else if (x == kNoGate) {
      v0[n] = v1[n] = 0;
      ++n;
    } else {
      const Colours& c = g_cc.net_col[x];
      v0[n] = uint32_t(c.c0);
      v1[n] = uint32_t(c.c1);
      ++n;
    }
  }
  s0 += w0 ^ v0[0];
  s1 += w1 ^ v1[0];
}

// Writes device d's gate program into the copy; false (and nothing kept)
// when a gate net is not the copy's or the tree is too deep.
bool add_tree_program(const DeviceRecord* d, CompactCircuit& k) {
  const size_t start = k.tree_ops.size();
  const DeviceTemplate* t = d->templ;
  k.tree_ops.push_back(uint32_t(t->weights0[1]));
  k.tree_ops.push_back(uint32_t(t->weights1[1]));
  int depth = 0, most = 0, level = 0;
  bool fits = true;
  auto walk = [&](auto& self, const DeviceRecord* node) -> void {
    if (!fits) return;
    if (node->left && node->right) {
      if (++level > 4 * kTreeStack) {
        fits = false;
        return;
      }
      self(self, node->left);
      self(self, node->right);
      --level;
      k.tree_ops.push_back((node->flags & DEV_SERIES_NODE) ? kSeriesNode : kParallelNode);
      --depth;
      return;
    }
    const NetRecord* g = node->pin_count > 1 ? node->pins[1].net : nullptr;
    if (!g) {
      k.tree_ops.push_back(kNoGate);
    } else {
      const int32_t x = g->compact_index;
      if (x < 0 || size_t(x) >= k.nets.size() || k.nets[size_t(x)] != g) {
        fits = false;
        return;
      }
      k.tree_ops.push_back(uint32_t(x));
    }
    most = std::max(most, ++depth);
  };
  walk(walk, d);
  if (!fits || most > kTreeStack) {
    k.tree_ops.resize(start);
    return false;
  }
  k.tree_ops.push_back(kTreeEnd);
  return true;
}

// While forced pairs settle, the objects put_colours() gave colours to, in
// turn (repeats and all): settle_finish() tells from them whether the
// lists' keys kept from their last sort still hold (see SortedKeys).
bool g_track_recolours = false;
std::vector<DeviceRecord*> g_recoloured_devs;
std::vector<NetRecord*> g_recoloured_nets;

template <class T>
void put_colours(T* x, int32_t c0, int32_t c1) {
  x->colour0 = c0;
  x->colour1 = c1;
  if (g_track_recolours) {
    if constexpr (std::is_same_v<T, DeviceRecord>) g_recoloured_devs.push_back(x);
    else g_recoloured_nets.push_back(x);
  }
  if (x->compact_index >= 0) {
    auto& col = std::is_same_v<T, DeviceRecord> ? g_cc.dev_col : g_cc.net_col;
    col[size_t(x->compact_index)] = {c0, c1};
  }
}

// The compact indices of the objects of the list that a pass of each kind
// sorted last, in its order: the next pass over the same list takes them
// from here instead of from the scattered records, once they are checked
// against the list (other steps reorder and shorten the lists).
// The list as the sort left it is kept too, with whether every id was then
// its object's place in the copy: while the copy is the same one, a list
// equal to it has those ids, which a comparison of the two lists in turn
// tells without looking each id up in the copy.
struct PassOrder {
  std::vector<int32_t> ids;
  std::vector<void*> list_after;
  bool ids_hold = false;
  uint64_t copy_made = 0;
  // The pass's list holds the objects of the last pass over this kind (in
  // the order that pass sorted them into).
  bool same_set = false;
};
PassOrder g_dev_order, g_net_order;
// Counts the copies made and dropped, so that an order knows its copy.
uint64_t g_copy_count = 0;

// Whether ids[i] is the place in the copy (table) of list[i], for every i.
template <class T>
bool ids_fit(const std::vector<T*>& list, const std::vector<T*>& table, const std::vector<int32_t>& ids) {
  const size_t n = list.size();
  if (ids.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (ids[i] < 0 || size_t(ids[i]) >= table.size() || table[size_t(ids[i])] != list[i]) return false;
  return true;
}

// ids_fit() for the order of the last pass over this kind of list.
template <class T>
bool order_fits(const std::vector<T*>& list, const std::vector<T*>& table, const PassOrder& order) {
  if (order.copy_made != g_copy_count || !order.ids_hold) return ids_fit(list, table, order.ids);
  return list.size() == order.list_after.size() &&
         (list.empty() || std::memcmp(list.data(), order.list_after.data(), list.size() * sizeof(void*)) == 0);
}

// Each key of a pass carries its object's place in the list before the sort
// in its low half and the object's id in the copy (order.ids) in its high
// half, so that the ids follow the sort without being looked up again.
template <class T>
void sort_pass_keys(std::vector<T*>& v, uint32_t& alt, PassOrder& order) {
  const size_t n = v.size();
  ColourKey* keys = g_pass_keys.data();
  const int32_t* ids = order.ids.data();
  for (size_t i = 0; i < n; ++i) keys[i].at = i | size_t(uint32_t(ids[i])) << 32;
  sort_colour_keys(keys, n, alt);
  // The new order is gathered into the copy the next pass checks its list
  // against, and the list takes it from there.
  order.list_after.resize(n);
  T* const* before = v.data();
  void** after = order.list_after.data();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&before[uint32_t(keys[i + kAhead].at)]);
    const size_t at = keys[i].at;
    after[i] = before[uint32_t(at)];
    order.ids[i] = int32_t(uint32_t(at >> 32));
  }
  if (n != 0) std::memcpy(static_cast<void*>(v.data()), after, n * sizeof(void*));
  // Ids that fitted the list before the sort fit it after.
}

template <class T>
void set_fresh_colours(T* a, T* b) {
  int32_t c0 = next_match_random(0);
  int32_t c1 = next_match_random(1);
  put_colours(a, c0, c1);
  put_colours(b, c0, c1);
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
  note_matched(a, b);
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
  note_matched(a, b);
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

// The end of the class that starts at i: from the sorted keys when the caller
// has them (the colours of v in v's order), else from the records.
template <class T>
size_t class_end(const std::vector<T*>& v, size_t i, const ColourKey* keys) {
  size_t j = i + 1;
  if (keys) {
    while (j < v.size() && keys[j].key == keys[i].key) ++j;
  } else {
    while (j < v.size() && v[j]->colour0 == v[i]->colour0 && v[j]->colour1 == v[i]->colour1) ++j;
  }
  return j;
}

// The classes are found from the sorted keys when the caller has them (the
// colours of v in v's order, which follow the colours this sets), else from
// the records.
void match_nets(std::vector<NetRecord*>& v, ColourKey* keys = nullptr) {
  size_t i = 0;
  while (i < v.size()) {
    const size_t j = class_end(v, i, keys);
    if (j - i > 2) {
      i = j;
      continue;
    }
    if (j - i == 1) {
      put_colours(v[i], 0, 0);
      if (keys) keys[i].key = key_of(0, 0);
    } else if (j - i == 2) {
      NetRecord *a = v[i], *b = v[i + 1];
      pull_colours(a);
      pull_colours(b);
      bool ok = (a->flags & 1) != (b->flags & 1) && a->colour0 != 0 && a->colour0 != 1;
      bool ea = a->flags & NET_EQUIV, eb = b->flags & NET_EQUIV;
      if (ok && ea != eb) ok = false;
      if (ok && ea) {
        NetRecord* first = (a->flags & 1) ? b : a;
        NetRecord* second = first == a ? b : a;
        ok = equivalent_of(first, first->name, false) == second;
      }
      if (ok) {
        match_net_pair(a, b);
      } else {
        put_colours(a, 0, 0);
        put_colours(b, 0, 0);
        if (keys) keys[i].key = keys[i + 1].key = key_of(0, 0);
      }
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
// The classes are found from the sorted keys when the caller has them (the
// colours of v in v's order, which follow the colours this sets), else from
// the records.
void match_devices(std::vector<DeviceRecord*>& v, ColourKey* keys = nullptr) {
  size_t i = 0;
  while (i < v.size()) {
    const size_t j = class_end(v, i, keys);
    if (j - i > 2) {
      i = j;
      continue;
    }
    if (j - i == 1) {
      put_colours(v[i], 0, 0);
      if (keys) keys[i].key = key_of(0, 0);
    } else if (j - i == 2) {
      DeviceRecord *a = v[i], *b = v[i + 1];
      pull_colours(a);
      pull_colours(b);
      auto zero = [&]() {
        put_colours(a, 0, 0);
        put_colours(b, 0, 0);
        if (keys) keys[i].key = keys[i + 1].key = key_of(0, 0);
      };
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
        uint32_t g0, g1;
        pseudo_gate_colours(d, g0, g1);
        s0 += w0 ^ g0;
        s1 += w1 ^ g1;
        continue;
      }
      NetRecord* n = d->pins[p].net;
      if (!n) continue;
      const Colours c = colours_now(n);
      s0 += w0 ^ uint32_t(c.c0);
      s1 += w1 ^ uint32_t(c.c1);
    }
    put_colours(d, wrap_add(d->colour0, s0), wrap_add(d->colour1, s1));
}

void add_net_sums(NetRecord* n) {
    uint32_t s0 = 0, s1 = 0;
    for (ConnectionNode* c = n->connections; c; c = c->next) {
      const Colours k = colours_now(c->device);
      s0 += c->weight0 * uint32_t(k.c0);
      s1 += c->weight1 * uint32_t(k.c1);
    }
    put_colours(n, wrap_add(n->colour0, s0), wrap_add(n->colour1, s1));
}
}  // namespace

namespace {
// Where each object of a pass finds its references in the compact copy, or
// -1 for one that takes the records' way: from the last pass's order when
// the list is still the one it sorted, else from the records (read ahead of
// the sums, so that the sums do not wait for each record in turn).  The
// order's ids become those of this list.
std::vector<int32_t> g_pass_slots;
constexpr size_t kRecordsAhead = 32;

template <class T>
void take_pass_slots(const std::vector<T*>& list, const std::vector<T*>& table,
                     const std::vector<uint8_t>& own, PassOrder& order) {
  const size_t n = list.size();
  g_pass_slots.resize(n);
  std::vector<int32_t>& ids = order.ids;
  const bool same = order_fits(list, table, order);
  if (!same) {
    ids.resize(n);
    for (size_t i = 0; i < n; ++i) {
      if (i + kRecordsAhead < n) __builtin_prefetch(&list[i + kRecordsAhead]->compact_index);
      ids[i] = list[i]->compact_index;
    }
    order.ids_hold = ids_fit(list, table, ids);
    order.copy_made = g_copy_count;
  }
  order.same_set = same;
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = ids[i];
    g_pass_slots[i] = k < 0 || own[size_t(k)] ? -1 : k;
  }
}
}  // namespace

namespace {
// Object k of the copy and its record take their colours plus the sums over
// its references, each neighbour's colour mixed with the reference's weights
// (devices by exclusive-or, nets by product): the records' way in the copy.
template <class Record, class Mix>
const Colours& add_compact_sums(Record* r, size_t k, const std::vector<PinRef>& refs, const std::vector<uint32_t>& at,
                                const std::vector<Colours>& neighbours, std::vector<Colours>& colours, Mix mix) {
  uint32_t s0 = 0, s1 = 0;
  for (const PinRef *p = refs.data() + at[k], *e = refs.data() + at[k + 1]; p < e; ++p) {
    const Colours& c = neighbours[size_t(p->index)];
    s0 += mix(p->w0, uint32_t(c.c0));
    s1 += mix(p->w1, uint32_t(c.c1));
  }
  if constexpr (std::is_same_v<Record, DeviceRecord>)
    if (g_cc.dev_tree[k] >= 0) add_tree_term(k, s0, s1);
  Colours& own = colours[k];
  own.c0 = wrap_add(own.c0, s0);
  own.c1 = wrap_add(own.c1, s1);
  if (!g_copy_leads) {
    r->colour0 = own.c0;
    r->colour1 = own.c1;
  }
  return own;
}
}  // namespace

namespace {
// Marks the copy's objects that a pass over a list refines, in the copy's
// order: a pass over most of the copy adds the sums in that order, reading
// each object's references one after another, where the list's order (by
// colour) would read them scattered.  A colour depends on the other kind's
// colours only, so the order does not change it.  False when the list is
// short beside the copy, its objects are not all the copy's, or it holds
// one twice.
struct PassMarks {
  std::vector<uint32_t> marks;
  uint32_t mark = 0;
  // The marks of the last pass and its answer, kept for a pass over the
  // same objects.
  bool known = false, answer = false;
  uint64_t copy_made = 0;
};
PassMarks g_dev_marks, g_net_marks;

bool mark_pass_objects(size_t n, size_t copy_size, PassMarks& m, bool same_set) {
  if (!g_copy_leads || n < 1024 || n * 4 < copy_size) {
    m.known = false;
    return false;
  }
  if (same_set && m.known && m.copy_made == g_copy_count && m.marks.size() == copy_size) return m.answer;
  m.known = true;
  m.copy_made = g_copy_count;
  m.answer = false;
  m.marks.resize(copy_size);
  if (++m.mark == 0) {
    std::fill(m.marks.begin(), m.marks.end(), 0u);
    m.mark = 1;
  }
  const int32_t* slot = g_pass_slots.data();
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = slot[i];
    if (k < 0) continue;
    // Twice in the list: the list's order, which adds its sums twice too.
    if (m.marks[size_t(k)] == m.mark) return false;
    m.marks[size_t(k)] = m.mark;
  }
  m.answer = true;
  return true;
}

constexpr size_t kColoursAhead = 32;

// A pass in the copy's order: the sums of the marked objects, then those of
// the objects that take the records' way, in the list's order, then the
// keys in the list's order.
template <class T, class Mix, class Own>
void refine_in_copy_order(std::vector<T*>& list, const PassMarks& m, const std::vector<PinRef>& refs,
                          const std::vector<uint32_t>& at, const std::vector<Colours>& neighbours,
                          std::vector<Colours>& colours, Mix mix, Own own_way) {
  constexpr bool devices = std::is_same_v<T, DeviceRecord>;
  const size_t copy_size = m.marks.size();
  for (size_t k = 0; k < copy_size; ++k) {
    if (m.marks[k] != m.mark) continue;
    uint32_t s0 = 0, s1 = 0;
    for (const PinRef *p = refs.data() + at[k], *e = refs.data() + at[k + 1]; p < e; ++p) {
      const Colours& c = neighbours[size_t(p->index)];
      s0 += mix(p->w0, uint32_t(c.c0));
      s1 += mix(p->w1, uint32_t(c.c1));
    }
    if constexpr (devices)
      if (g_cc.dev_tree[k] >= 0) add_tree_term(k, s0, s1);
    Colours& own = colours[k];
    own.c0 = wrap_add(own.c0, s0);
    own.c1 = wrap_add(own.c1, s1);
  }
  const size_t n = list.size();
  const int32_t* slot = g_pass_slots.data();
  for (size_t i = 0; i < n; ++i) {
    if (slot[i] >= 0) continue;
    own_way(list[i]);
    g_pass_keys[i].key = key_of(list[i]->colour0, list[i]->colour1);
    g_pass_keys[i].at = i;
  }
  // The list is in colour order, the colours in the copy's: each is read
  // from a place of its own, asked for ahead.
  for (size_t i = 0; i < n; ++i) {
    if (i + kColoursAhead < n && slot[i + kColoursAhead] >= 0)
      __builtin_prefetch(&colours[size_t(slot[i + kColoursAhead])]);
    const int32_t k = slot[i];
    if (k < 0) continue;
    const Colours& c = colours[size_t(k)];
    g_pass_keys[i].key = key_of(c.c0, c.c1);
    g_pass_keys[i].at = i;
  }
}

// How a reference's weight mixes with its neighbour's colour: by exclusive-or
// in a device's sums, by product in a net's.
struct MixDevice {
  uint32_t operator()(uint32_t w, uint32_t c) const { return w ^ c; }
};
struct MixNet {
  uint32_t operator()(uint32_t w, uint32_t c) const { return w * c; }
};

// A pass over a list of devices or nets: the new colours, in the copy's
// order when the list holds most of the copy, else in the list's, then the
// sort and the pairs.
template <class T>
void refine_list(std::vector<T*>& list, bool local) {
  constexpr bool devices = std::is_same_v<T, DeviceRecord>;
  MatchState& M = ms();
  if constexpr (devices) ++(local ? M.local_dev_ref : M.global_dev_ref);
  else ++(local ? M.local_net_ref : M.global_net_ref);
  const std::vector<T*>* table;
  const std::vector<uint8_t>* own_flags;
  const std::vector<PinRef>* refs;
  const std::vector<uint32_t>* at;
  const std::vector<Colours>* neighbours;
  std::vector<Colours>* colours;
  PassOrder* order;
  PassMarks* marks;
  if constexpr (devices) {
    table = &g_cc.devs, own_flags = &g_cc.dev_own, refs = &g_cc.pins, at = &g_cc.dev_at;
    neighbours = &g_cc.net_col, colours = &g_cc.dev_col, order = &g_dev_order, marks = &g_dev_marks;
  } else {
    table = &g_cc.nets, own_flags = &g_cc.net_own, refs = &g_cc.conns, at = &g_cc.net_at;
    neighbours = &g_cc.dev_col, colours = &g_cc.net_col, order = &g_net_order, marks = &g_net_marks;
  }
  const std::conditional_t<devices, MixDevice, MixNet> mix;
  auto own_way = [](T* x) {
    if constexpr (devices) add_device_sums(x);
    else add_net_sums(x);
  };
  LeftKeys& left = devices ? g_dev_left : g_net_left;
  left.valid = false;
  const size_t n = list.size();
  g_pass_keys.resize(n);
  take_pass_slots(list, *table, *own_flags, *order);
  if (mark_pass_objects(n, table->size(), *marks, order->same_set)) {
    refine_in_copy_order(list, *marks, *refs, *at, *neighbours, *colours, mix, own_way);
  } else {
    const int32_t* slot = g_pass_slots.data();
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        const T* y = list[i + kAhead];
        if (slot[i + kAhead] >= 0) __builtin_prefetch(refs->data() + (*at)[size_t(slot[i + kAhead])]);
        else if constexpr (!devices) __builtin_prefetch(y->connections);
        if (!g_copy_leads || slot[i + kAhead] < 0) __builtin_prefetch(y, 1);
      }
      if constexpr (!devices)
        if (i + kAhead / 4 < n && slot[i + kAhead / 4] < 0)
          if (const ConnectionNode* c = list[i + kAhead / 4]->connections) __builtin_prefetch(c->device);
      T* x = list[i];
      const int32_t k = slot[i];
      if (k < 0) {
        own_way(x);
        g_pass_keys[i].key = key_of(x->colour0, x->colour1);
      } else {
        const Colours& c = add_compact_sums(x, size_t(k), *refs, *at, *neighbours, *colours, mix);
        g_pass_keys[i].key = key_of(c.c0, c.c1);
      }
      g_pass_keys[i].at = i;
    }
  }
  bool& matched = devices ? M.dev_matched : M.net_matched;
  const bool matched_before = matched;
  matched = false;
  if constexpr (devices) {
    sort_pass_keys(list, M.alt_dev, *order);
    match_devices(list, g_pass_keys.data());
  } else {
    sort_pass_keys(list, M.alt_net, *order);
    match_nets(list, g_pass_keys.data());
  }
  if (!matched) {
    left.keys.resize(n);
    for (size_t i = 0; i < n; ++i) left.keys[i] = g_pass_keys[i].key;
    left.valid = true;
  }
  matched = matched || matched_before;
}
}  // namespace

void refine_device_colours(std::vector<DeviceRecord*>& list, bool local) { refine_list(list, local); }

void refine_net_colours(std::vector<NetRecord*>& list, bool local) { refine_list(list, local); }

namespace {
template <class T>
void list_colour_keys(const std::vector<T*>& list, const std::vector<T*>& table,
                      const std::vector<Colours>& col, const PassOrder& order, LeftKeys& left,
                      std::vector<uint64_t>& out) {
  const size_t n = list.size();
  // The list as the last pass of its kind sorted it, that pass having
  // matched nothing: its keys are those the pass left.  They are handed
  // over once.
  if (left.valid && left.keys.size() == n && order.list_after.size() == n &&
      (n == 0 || std::memcmp(list.data(), order.list_after.data(), n * sizeof(void*)) == 0)) {
    out.swap(left.keys);
    left.valid = false;
    return;
  }
  out.resize(n);
  const std::vector<int32_t>& ids = order.ids;
  if (order_fits(list, table, order)) {
    for (size_t i = 0; i < n; ++i) {
      const Colours& c = col[size_t(ids[i])];
      out[i] = key_of(c.c0, c.c1);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordsAhead < n) __builtin_prefetch(&list[i + kRecordsAhead]->colour0);
    const Colours c = colours_now(list[i]);
    out[i] = key_of(c.c0, c.c1);
  }
}
}  // namespace

uint64_t colour_key(int32_t c0, int32_t c1) { return key_of(c0, c1); }

void list_colour_keys(const std::vector<DeviceRecord*>& list, std::vector<uint64_t>& out) {
  list_colour_keys(list, g_cc.devs, g_cc.dev_col, g_dev_order, g_dev_left, out);
}

void list_colour_keys(const std::vector<NetRecord*>& list, std::vector<uint64_t>& out) {
  list_colour_keys(list, g_cc.nets, g_cc.net_col, g_net_order, g_net_left, out);
}

ChainCopy g_chains;
ChainCopy& chain_copy() { return g_chains; }

void build_compact_circuit() {
  MatchState& M = ms();
  CompactCircuit& k = g_cc;
  g_copy_leads = false;
  k = CompactCircuit{};
  ++g_copy_count;
  // The copy of the chains numbered the devices and nets in the order of
  // the lists; should the lists differ, the records take their places again
  // and every net goes the records' way.
  const bool nets_in_place = g_chains.nets == M.net_list;
  const bool devs_in_place = g_chains.devs == M.dev_list;
  k.devs = devs_in_place ? std::move(g_chains.devs) : M.dev_list;
  k.nets = nets_in_place ? std::move(g_chains.nets) : M.net_list;
  if (!nets_in_place) {
    for (NetRecord* n : g_chains.nets) n->compact_index = -1;
    for (size_t i = 0; i < k.nets.size(); ++i) k.nets[i]->compact_index = int32_t(i);
  }
  if (!devs_in_place) {
    for (DeviceRecord* d : g_chains.devs) d->compact_index = -1;
    for (size_t i = 0; i < k.devs.size(); ++i) k.devs[i]->compact_index = int32_t(i);
  }
  // The records are read ahead in stages: each step waits for the record
  // the last one found.
  const size_t nd = k.devs.size();
  k.dev_at.resize(nd + 1);
  // A device's pin is one of the connections the chains hold: reserved at
  // once, the array is not copied as it grows (nor left twice its size).
  k.pins.reserve(g_chains.entries.size());
  k.dev_own.resize(nd);
  k.dev_tree.resize(nd);
  for (size_t i = 0; i < nd; ++i) {
    if (i + 48 < nd) __builtin_prefetch(k.devs[i + 48]);
    if (i + 24 < nd) __builtin_prefetch(k.devs[i + 24]->pins);
    if (i + 8 < nd) {
      const DeviceRecord* x = k.devs[i + 8];
      for (int p = 0; p < x->pin_count && p < 4; ++p) __builtin_prefetch(x->pins[p].net);
    }
    DeviceRecord* d = k.devs[i];
    k.dev_at[i] = uint32_t(k.pins.size());
    k.dev_tree[i] = -1;
    const DeviceTemplate* t = d->templ;
    const bool pseudo = d->flags & DEV_PSEUDO;
    bool own = (d->flags & (DEV_MIXED_TREE | DEV_MATCHED)) != 0;
    for (int p = 0; !own && t && p < d->pin_count && p < t->pin_count; ++p) {
      if (pseudo && p == 1) {
        const size_t at = k.tree_ops.size();
        if (add_tree_program(d, k)) k.dev_tree[i] = int32_t(at);
        else own = true;
        continue;
      }
      NetRecord* n = d->pins[p].net;
      if (!n) continue;
      // An index is only taken when it is this copy's.
      const int32_t x = n->compact_index;
      if (x < 0 || size_t(x) >= k.nets.size() || k.nets[size_t(x)] != n) own = true;
      else k.pins.push_back({x, uint32_t(t->weights0[p]), uint32_t(t->weights1[p])});
    }
    if (own) {
      k.pins.resize(k.dev_at[i]);
      if (k.dev_tree[i] >= 0) k.tree_ops.resize(size_t(k.dev_tree[i]));
      k.dev_tree[i] = -1;
    }
    k.dev_own[i] = (d->flags & DEV_MIXED_TREE) ? kOwnMixed : own ? kOwn : 0;
  }
  k.dev_at[nd] = uint32_t(k.pins.size());
  // The nets' references are the chains' entries as they stand.
  const size_t nn = k.nets.size();
  const bool chains = nets_in_place && devs_in_place && g_chains.at.size() == nn + 1;
  if (chains) {
    k.net_at = std::move(g_chains.at);
    k.conns = std::move(g_chains.entries);
  } else {
    k.net_at.assign(nn + 1, 0);
  }
  k.net_own.resize(nn);
  const PinRef* conns = k.conns.data();
  for (size_t i = 0; i < nn; ++i) {
    if (i + kRecordsAhead < nn) __builtin_prefetch(k.nets[i + kRecordsAhead]);
    bool own = !chains || (k.nets[i]->flags & NET_MATCHED);
    const PinRef* e = conns + k.net_at[i + 1];
    for (const PinRef* p = conns + k.net_at[i]; !own && p < e; ++p)
      own = p->index < 0 || size_t(p->index) >= nd || k.dev_own[size_t(p->index)] == kOwnMixed;
    k.net_own[i] = own ? kOwn : 0;
  }
  g_chains = ChainCopy{};
  k.dev_col.resize(k.devs.size());
  k.net_col.resize(k.nets.size());
}

void drop_compact_circuit() {
  g_dev_left.valid = g_net_left.valid = false;
  g_copy_leads = false;
  for (DeviceRecord* d : g_cc.devs) d->compact_index = -1;
  for (NetRecord* n : g_cc.nets) n->compact_index = -1;
  g_cc = CompactCircuit{};
  ++g_copy_count;
  g_dev_order = PassOrder{};
  g_net_order = PassOrder{};
}

void refresh_compact_colours() {
  g_dev_left.valid = g_net_left.valid = false;
  g_dev_sorted.valid = g_net_sorted.valid = false;
  CompactCircuit& k = g_cc;
  for (size_t i = 0; i < k.devs.size(); ++i) {
    if (i + kAhead < k.devs.size()) __builtin_prefetch(&k.devs[i + kAhead]->colour0);
    k.dev_col[i] = {k.devs[i]->colour0, k.devs[i]->colour1};
  }
  for (size_t i = 0; i < k.nets.size(); ++i) {
    if (i + kAhead < k.nets.size()) __builtin_prefetch(&k.nets[i + kAhead]->colour0);
    k.net_col[i] = {k.nets[i]->colour0, k.nets[i]->colour1};
  }
  g_copy_leads = true;
}

void write_back_compact_colours() {
  g_dev_left.valid = g_net_left.valid = false;
  if (!g_copy_leads) return;
  g_copy_leads = false;
  CompactCircuit& k = g_cc;
  for (size_t i = 0; i < k.devs.size(); ++i) {
    if (i + kAhead < k.devs.size()) __builtin_prefetch(&k.devs[i + kAhead]->colour0, 1);
    k.devs[i]->colour0 = k.dev_col[i].c0;
    k.devs[i]->colour1 = k.dev_col[i].c1;
  }
  for (size_t i = 0; i < k.nets.size(); ++i) {
    if (i + kAhead < k.nets.size()) __builtin_prefetch(&k.nets[i + kAhead]->colour0, 1);
    k.nets[i]->colour0 = k.net_col[i].c0;
    k.nets[i]->colour1 = k.net_col[i].c1;
  }
}

void reweigh_matched_pseudo_devices() {
  MatchState& M = ms();
  std::erase_if(M.pseudo_roots, [](DeviceRecord* d) {
    if (!(d->flags & DEV_MATCHED)) return false;
    uint32_t g0, g1;
    pseudo_gate_colours(d, g0, g1);
    // Once every gate is matched the weights are read no more.
    bool open = false;
    for_each_gate_net(d, [&](NetRecord* n) { open = open || (n && !(n->flags & NET_MATCHED)); });
    return !open;
  });
}

void collect_pseudo_roots(bool from_list) {
  MatchState& M = ms();
  M.pseudo_roots.clear();
  auto take = [&](DeviceRecord* d) {
    if (!(d->flags & DEV_PSEUDO)) return;
    if (mixed_tree(d)) {
      d->flags |= DEV_MIXED_TREE;
      M.pseudo_roots.push_back(d);
    } else {
      d->flags &= ~DEV_MIXED_TREE;
    }
  };
  if (from_list) {
    for (DeviceRecord* d : M.dev_list) take(d);
    return;
  }
  for (int i = 0; i < 2; ++i) for_each_entry<DeviceRecord>(db().flat[i]->devices, take);
}

namespace {
template <class T>
void compact_unmatched(std::vector<T*>& list, uint32_t matched, std::vector<uint64_t>* keys = nullptr);


// Sorts a whole list, from the kept keys when they are its own.
template <class T>
void sort_whole_list(std::vector<T*>& list, uint32_t matched, uint32_t& alt, SortedKeys& sk,
                     SortedKeys* keep) {
  const bool have = sk.valid && sk.keys.size() == list.size();
  sk.valid = false;
  compact_unmatched(list, matched, have ? &sk.keys : nullptr);
  if (keep) keep->valid = false;
  if (list.size() > 1)
    sort_by_colour(list, 0, long(list.size()) - 1, alt, have ? &sk.keys : nullptr, keep ? &keep->keys : nullptr);
  else if (keep)
    keep->keys.assign(list.size(), list.empty() ? 0 : key_of(colours_now(list[0]).c0, colours_now(list[0]).c1));
  if (keep) keep->valid = true;
}

// The classes of equal colours of the whole lists while forced pairs settle,
// each object knowing its own; matched members are dropped as they are met.
template <class T>
struct Classes {
  std::vector<std::vector<T*>> members;
  std::vector<std::vector<T*>> hit;  // members next to a change, per class
  std::vector<int32_t> live;          // unmatched members, per class
  std::vector<int32_t> touched;
  size_t cursor = 0;  // classes before it have nothing left to break
  int64_t sorted_class = -1;  // the class the last break sorted
  // Where the next break in the sorted class reads each netlist's members:
  // the members before are matched or gone to another class, so a class
  // broken pair by pair is read once, not once per pair.
  int64_t read_class = -1;
  size_t read[2] = {0, 0};

  // The colours of the classes build() made, as keys, and their number.
  std::vector<uint64_t> built_keys;
  size_t built = 0;

  // keys: the colours of the sorted list's entries, as keys, in its order.
  void build(const std::vector<T*>& sorted, const std::vector<uint64_t>& keys) {
    members.clear();
    live.clear();
    built_keys.clear();
    const size_t n = sorted.size();
    size_t i = 0;
    while (i < n) {
      size_t j = i + 1;
      while (j < n && keys[j] == keys[i]) ++j;
      members.emplace_back(sorted.begin() + long(i), sorted.begin() + long(j));
      live.push_back(int32_t(j - i));
      built_keys.push_back(keys[i]);
      const int32_t c = int32_t(members.size() - 1);
      for (size_t k = i; k < j; ++k) {
        if (k + kFarAhead < n) __builtin_prefetch(&sorted[k + kFarAhead]->class_index);
        // Mostly the number of the last build still: the record is then
        // only read, and its line stays clean.
        T* x = sorted[k];
        if (x->class_index != c) x->class_index = c;
      }
      i = j;
    }
    hit.assign(members.size(), {});
    built = members.size();
    touched.clear();
    cursor = 0;
    sorted_class = -1;
    read_class = -1;
  }
  void clear() {
    built_keys = {};
    built = 0;
    members = {};
    hit = {};
    live = {};
    touched = {};
    cursor = 0;
    sorted_class = -1;
    read_class = -1;
  }
  void touch(T* x) {
    int32_t c = x->class_index;
    if (c < 0) return;
    std::vector<T*>& h = hit[size_t(c)];
    if (h.empty()) touched.push_back(c);
    h.push_back(x);
  }
  int32_t add(std::vector<T*> v) {
    live.push_back(int32_t(v.size()));
    members.push_back(std::move(v));
    hit.emplace_back();
    int32_t c = int32_t(members.size() - 1);
    for (T* x : members.back()) x->class_index = c;
    return c;
  }
  // Members are dropped from a class lazily: matched ones, and those split
  // off into another class.
  std::vector<T*>& compacted(size_t c) {
    std::vector<T*>& v = members[c];
    if (v.size() != size_t(live[c])) {
      std::erase_if(v, [c](T* x) { return (x->flags & NET_MATCHED) != 0 || x->class_index != int32_t(c); });
      if (read_class == int64_t(c)) read_class = -1;
    }
    return v;
  }
  void matched(T* x) {
    if (x->class_index >= 0 && size_t(x->class_index) < live.size()) --live[size_t(x->class_index)];
  }
};

Classes<DeviceRecord> g_dev_classes;
Classes<NetRecord> g_net_classes;
bool g_settling = false;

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

template <class T>
bool same_colour(const T* a, const T* b) {
  return a->colour0 == b->colour0 && a->colour1 == b->colour1;
}

// Refines the touched classes: the members next to a change get the sums of
// their neighbours and the class splits by the result.  Members that saw no
// change keep their colour (they would all have got the same sum); when every
// member saw one, the largest part keeps the old colour.  The parts that got
// a new colour are returned as changed, and a part of one object of each
// netlist is a pair that refinement matches.
template <class T, class Sum, class Match>
void refine_touched(Classes<T>& k, Sum sum, Match match, std::vector<T*>& changed) {
  std::vector<int32_t> todo;
  todo.swap(k.touched);
  uint32_t& alt = std::is_same_v<T, DeviceRecord> ? ms().alt_dev : ms().alt_net;
  std::vector<T*> h;
  std::vector<std::pair<size_t, size_t>> parts;
  std::vector<int32_t> to_match;
  for (int32_t c : todo) {
    h.clear();
    h.swap(k.hit[size_t(c)]);
    std::erase_if(h, [](T* x) { return (x->flags & NET_MATCHED) != 0; });  // the same bit for devices
    std::sort(h.begin(), h.end());
    h.erase(std::unique(h.begin(), h.end()), h.end());
    if (h.empty()) continue;
    const int32_t old0 = h.front()->colour0, old1 = h.front()->colour1;
    size_t rest = size_t(k.live[size_t(c)]) - h.size();
    for (T* x : h) sum(x);
    if (h.size() > 1) sort_by_colour(h, 0, long(h.size()) - 1, alt);
    parts.clear();
    for (size_t i = 0; i < h.size();) {
      size_t j = i + 1;
      while (j < h.size() && same_colour(h[j], h[i])) ++j;
      parts.push_back({i, j});
      i = j;
    }
    size_t keep = parts.size();  // the part that keeps the class, if any
    if (rest == 0) {
      keep = 0;
      for (size_t p = 1; p < parts.size(); ++p)
        if (parts[p].second - parts[p].first > parts[keep].second - parts[keep].first) keep = p;
      for (size_t x = parts[keep].first; x < parts[keep].second; ++x) {
        h[x]->colour0 = old0;
        h[x]->colour1 = old1;
      }
      if (parts.size() == 1) continue;  // no split: nothing changed
      k.members[size_t(c)].assign(h.begin() + long(parts[keep].first), h.begin() + long(parts[keep].second));
      if (k.sorted_class == c) k.sorted_class = -1;
      if (k.read_class == c) k.read_class = -1;
      k.live[size_t(c)] = int32_t(k.members[size_t(c)].size());
    } else {
      k.live[size_t(c)] = int32_t(rest);
    }
    if (k.live[size_t(c)] == 2) to_match.push_back(c);
    for (size_t p = 0; p < parts.size(); ++p) {
      if (p == keep) continue;
      int32_t n = k.add(std::vector<T*>(h.begin() + long(parts[p].first), h.begin() + long(parts[p].second)));
      if (k.members[size_t(n)].size() == 2) to_match.push_back(n);
      for (size_t x = parts[p].first; x < parts[p].second; ++x) changed.push_back(h[x]);
    }
  }
  for (int32_t c : to_match) {
    std::vector<T*>& v = k.compacted(size_t(c));
    if (v.size() == 2 && !((v[0]->flags | v[1]->flags) & NET_MATCHED)) {
      std::vector<T*> pair = v;
      match(pair);
    }
  }
}
}  // namespace

// After a forced pair, refines only what its change reaches: the classes of
// the unmatched neighbours of every object whose class changed, on a
// worklist, until no class splits any more.  The classes are kept from one
// forced pair to the next until settle_finish().
void settle_after_break(DeviceRecord* const* devs, NetRecord* const* nets) {
  MatchState& M = ms();
  bool just_built = !g_settling;
  if (!g_settling) {
    g_settling = true;
    sort_whole_list(M.dev_list, DEV_MATCHED, M.alt_dev, g_dev_sorted, &g_dev_sorted);
    sort_whole_list(M.net_list, NET_MATCHED, M.alt_net, g_net_sorted, &g_net_sorted);
    g_dev_classes.build(M.dev_list, g_dev_sorted.keys);
    g_net_classes.build(M.net_list, g_net_sorted.keys);
    g_recoloured_devs.clear();
    g_recoloured_nets.clear();
    g_track_recolours = true;
  }
  // The frontiers collect the unmatched neighbours of this pair's matches,
  // where the next pair is looked for first.
  for (DeviceRecord* d : M.dev_front) d->flags &= ~uint32_t(DEV_FRONTIER);
  for (NetRecord* n : M.net_front) n->flags &= ~uint32_t(NET_FRONTIER);
  M.dev_front.clear();
  M.net_front.clear();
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
    if (M.dev_matched) {
      changed_devs.push_back(v[0]), changed_devs.push_back(v[1]);
      g_dev_classes.matched(v[0]), g_dev_classes.matched(v[1]);
    }
    M.dev_matched = M.dev_matched || before;
  };
  auto match_net = [&](std::vector<NetRecord*>& v) {
    bool before = M.net_matched;
    M.net_matched = false;
    match_nets(v);
    if (M.net_matched) {
      changed_nets.push_back(v[0]), changed_nets.push_back(v[1]);
      g_net_classes.matched(v[0]), g_net_classes.matched(v[1]);
    }
    M.net_matched = M.net_matched || before;
  };
  // A class that the pair leaves with one member of each netlist is one that
  // refinement pairs by itself.
  auto pair_last = [&](auto& k, auto match, auto* const* broken) {
    auto try_class = [&](size_t c) {
      if (c >= k.members.size() || k.live[c] != 2) return;
      auto& v = k.compacted(c);
      if (v.size() == 2) {
        auto pair = v;
        match(pair);
      }
    };
    if (just_built) {
      for (size_t c = 0; c < k.members.size(); ++c)
        if (k.live[c] == 2) try_class(c);
    } else if (broken) {
      for (int i = 0; i < 2; ++i)
        if (broken[i] && broken[i]->class_index >= 0) try_class(size_t(broken[i]->class_index));
    }
  };
  if (!just_built)
    for (int i = 0; i < 2; ++i) {
      if (devs && devs[i]) g_dev_classes.matched(devs[i]);
      if (nets && nets[i]) g_net_classes.matched(nets[i]);
    }
  pair_last(g_dev_classes, match_dev, devs);
  pair_last(g_net_classes, match_net, nets);
  // A gate whose neighbours in a collapse tree changed reads the tree
  // through another weight: it is refined again, also when the tree itself
  // is matched (and so never refined again).
  std::vector<NetRecord*> reweighed;
  g_reweighed = &reweighed;
  // Also when a fatal error leaves through here.
  struct Unset {
    ~Unset() { g_reweighed = nullptr; }
  } unset;
  auto touch_reweighed = [&]() {
    for (NetRecord* n : reweighed)
      if (!(n->flags & NET_MATCHED)) g_net_classes.touch(n);
    reweighed.clear();
  };
  while (!changed_devs.empty() || !changed_nets.empty()) {
    for (DeviceRecord* d : changed_devs)
      for_each_device_net(d, [](NetRecord* n) {
        if (n && !(n->flags & NET_MATCHED)) g_net_classes.touch(n);
      });
    changed_devs.clear();
    for (NetRecord* n : changed_nets)
      for (ConnectionNode* c = n->connections; c; c = c->next) {
        DeviceRecord* d = c->device;
        if (!(d->flags & DEV_MATCHED)) {
          g_dev_classes.touch(d);
        } else if ((d->flags & DEV_MIXED_TREE) && c->pin == 1) {
          uint32_t g0, g1;
          pseudo_gate_colours(d, g0, g1);
        }
      }
    changed_nets.clear();
    touch_reweighed();
    ++M.local_dev_ref;
    refine_touched(g_dev_classes, add_device_sums, match_dev, changed_devs);
    touch_reweighed();
    ++M.local_net_ref;
    refine_touched(g_net_classes, add_net_sums, match_net, changed_nets);
  }
}

// The members keep their class numbers: the classes are only read while
// they are settled, and the next build numbers every object the lists hold
// again (the others are matched, and nothing asks for their class).
namespace {
// Whether every object of `given` (those the settling gave colours to) is
// matched or has the colours of the class the settling's build put it in,
// and so has the key its place in the list had then: an object that left
// its class went to one made later.
template <class T>
bool colours_kept(const std::vector<T*>& given, const Classes<T>& k) {
  for (const T* x : given) {
    if (x->flags & NET_MATCHED) continue;  // the same bit for devices
    const int32_t c = x->class_index;
    if (c < 0 || size_t(c) >= k.built) return false;
    const Colours now = colours_now(x);
    if (key_of(now.c0, now.c1) != k.built_keys[size_t(c)]) return false;
  }
  return true;
}
}  // namespace

void settle_finish(bool keep_keys) {
  if (!g_settling) {
    g_dev_sorted.valid = g_net_sorted.valid = false;
    return;
  }
  g_settling = false;
  g_track_recolours = false;
  if (!colours_kept(g_recoloured_devs, g_dev_classes)) g_dev_sorted.valid = false;
  if (!colours_kept(g_recoloured_nets, g_net_classes)) g_net_sorted.valid = false;
  g_recoloured_devs = {};
  g_recoloured_nets = {};
  MatchState& M = ms();
  g_dev_classes.clear();
  g_net_classes.clear();
  sort_whole_list(M.dev_list, DEV_MATCHED, M.alt_dev, g_dev_sorted, keep_keys ? &g_dev_sorted : nullptr);
  sort_whole_list(M.net_list, NET_MATCHED, M.alt_net, g_net_sorted, keep_keys ? &g_net_sorted : nullptr);
}

// The next class of the settled classes that holds unmatched members of both
// netlists (nets first); the pick() callback breaks it or refuses it.  A net
// class that an earlier break sorted (first netlist first) is read on from
// where that break stopped, and its first unmatched members of each netlist
// go to pair_net().
bool break_in_settled_classes(bool (*pick_net)(std::vector<NetRecord*>&, bool),
                              bool (*pick_dev)(std::vector<DeviceRecord*>&, bool),
                              void (*pair_net)(NetRecord*, NetRecord*, bool)) {
  if (!g_settling) return false;
  auto& nk = g_net_classes;
  for (; nk.cursor < nk.members.size(); ++nk.cursor) {
    const size_t c = nk.cursor;
    if (nk.live[c] < 2) continue;
    if (nk.sorted_class != int64_t(c)) break;
    std::vector<NetRecord*>& v = nk.members[c];
    if (nk.read_class != int64_t(c)) {
      nk.read_class = int64_t(c);
      nk.read[0] = nk.read[1] = 0;
    }
    NetRecord* at[2] = {nullptr, nullptr};
    for (uint32_t b = 0; b < 2; ++b) {
      size_t& r = nk.read[b];
      while (r < v.size() && ((v[r]->flags & 1) != b || (v[r]->flags & NET_MATCHED) ||
                              v[r]->class_index != int32_t(c)))
        ++r;
      if (r < v.size()) at[b] = v[r];
    }
    if (!at[0] || !at[1] || at[0]->colour0 == 0 || at[0]->colour0 == 1) continue;
    pair_net(at[0], at[1], nk.live[c] == 2);
    return true;
  }
  auto scan = [](auto& k, auto pick) {
    for (; k.cursor < k.members.size(); ++k.cursor) {
      auto& v = k.compacted(k.cursor);
      if (v.size() < 2) continue;
      bool has[2] = {false, false};
      for (auto* x : v) has[x->flags & 1] = true;
      if (!has[0] || !has[1]) continue;
      bool sorted = k.sorted_class == int64_t(k.cursor);
      k.sorted_class = int64_t(k.cursor);
      if (pick(v, sorted)) return true;
    }
    return false;
  };
  return scan(g_net_classes, pick_net) || scan(g_dev_classes, pick_dev);
}

void add_frontier_devices(NetRecord* n) {
  MatchState& M = ms();
  auto add = [&](DeviceRecord* d) {
    if (d->flags & (DEV_MATCHED | DEV_FRONTIER)) return;
    if (d->flags & DEV_DELETED)
      fatal_error("^Internal error. add_frontier_devices(). Trying to add removed device <<%s>>.",
                  d->name);
    d->flags |= DEV_FRONTIER;
    M.dev_front.push_back(d);
  };
  // The compact copy holds the net's devices in the order of its chain, and
  // their records can be asked for ahead, all at once, where the chain gives
  // them one after another (a power net's is as long as the circuit).
  const int32_t k = n->compact_index;
  if (k >= 0 && size_t(k) < g_cc.nets.size() && g_cc.nets[size_t(k)] == n && !g_cc.net_own[size_t(k)]) {
    const PinRef* p = g_cc.conns.data() + g_cc.net_at[size_t(k)];
    const PinRef* e = g_cc.conns.data() + g_cc.net_at[size_t(k) + 1];
    for (const PinRef* q = p; q < e && q < p + kAhead; ++q) __builtin_prefetch(g_cc.devs[size_t(q->index)]);
    for (; p < e; ++p) {
      if (p + kAhead < e) __builtin_prefetch(g_cc.devs[size_t(p[kAhead].index)]);
      add(g_cc.devs[size_t(p->index)]);
    }
    return;
  }
  for (ConnectionNode* c = n->connections; c; c = c->next) add(c->device);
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

namespace {
constexpr size_t kFewMatched = 8;

// Keeps the unmatched entries in their order.  Each entry's record is a
// fresh cache line (the lists are in colour order), so the records are asked
// for ahead of their turn.
// keys, when given, are the entries' keys in the list's order and are
// compacted with it.
template <class T>
void compact_unmatched(std::vector<T*>& list, uint32_t matched, std::vector<uint64_t>* keys) {
  MatchState& M = ms();
  uint64_t* at = nullptr;
  if constexpr (std::is_same_v<T, DeviceRecord>) {
    if (&list == &M.dev_list) at = &M.compacted_at[0];
    else if (&list == &M.dev_front) at = &M.compacted_at[1];
  } else {
    if (&list == &M.net_list) at = &M.compacted_at[2];
    else if (&list == &M.net_front) at = &M.compacted_at[3];
  }
  const size_t made = M.log_base + M.matched_log.size();
  const size_t since = at ? *at : 0;
  if (at) {
    *at = made;
    // What every list has been compacted past is not needed any more.
    const size_t done = std::min(std::min(M.compacted_at[0], M.compacted_at[1]),
                                 std::min(M.compacted_at[2], M.compacted_at[3]));
    if (done != ~size_t(0) && done >= M.log_base + 4096 && since >= done) {
      M.matched_log.erase(M.matched_log.begin(), M.matched_log.begin() + long(done - M.log_base));
      M.log_base = done;
    }
  }
  if (at && since == made) return;
  T** v = list.data();
  const size_t n = list.size();
  size_t w = 0;
  if (at && since < made && made - since <= kFewMatched) {
    // A few matches since the last compaction: only the entries they name
    // can be matched, and the records of the others are not read.
    const void* const* few = M.matched_log.data() + (since - M.log_base);
    const size_t k = made - since;
    uint64_t* kk = keys ? keys->data() : nullptr;
    for (size_t i = 0; i < n; ++i) {
      T* x = v[i];
      bool named = false;
      for (size_t j = 0; j < k; ++j) named |= few[j] == x;
      if (!named || !(x->flags & matched)) {
        if (kk) kk[w] = kk[i];
        v[w++] = x;
      }
    }
    list.resize(w);
    if (keys) keys->resize(w);
    return;
  }
  uint64_t* kk = keys ? keys->data() : nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordsAhead < n) __builtin_prefetch(&v[i + kRecordsAhead]->flags);
    T* x = v[i];
    if (!(x->flags & matched)) {
      if (kk) kk[w] = kk[i];
      v[w++] = x;
    }
  }
  list.resize(w);
  if (keys) keys->resize(w);
}
}  // namespace

void compact_devices(std::vector<DeviceRecord*>& list) { compact_unmatched(list, DEV_MATCHED); }

void compact_nets(std::vector<NetRecord*>& list) { compact_unmatched(list, NET_MATCHED); }

}  // namespace zov
