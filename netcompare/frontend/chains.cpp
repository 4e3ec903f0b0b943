// Chain merging: series stacks of transistors become chain pseudo devices;
// parallel copies of one stack (same outer nets, same gate nets) are merged
// member by member into one stack of merged transistors.  A chain that finds
// no partner stays a collapsed stack or is dissolved back into its members.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"

namespace zov {

namespace {
// Folds transistors in series into pseudo devices, then looks for stacks that run in parallel and
// merges them. merge_transistor_chains repeats merge_chain_pass until nothing more folds, and
// find_series_paths then orders, sorts and groups the stacks. Folding can be undone: members leave
// the circuit and inner nets are parked in the removed_nets table, from where
// restore_member_device brings both back. The tables are picked by db().current, so it has to
// match the circuit being worked on.
int cur() { return db().current; }
// Gives null for a pin the device lacks, so comparing pin 3 of two three-pin devices compares null
// with null and counts as equal.
NetRecord* pin(const DeviceRecord* d, int i) { return i < d->pin_count ? d->pins[i].net : nullptr; }
// A missing net or model gets -1, which sorts it ahead of real entries with sequences from 0 up.
int32_t seq(const EntryHeader* e) { return e ? e->sequence : -1; }
// These types have a pin 3 that must be on the same net before two devices may share a stack.
bool four_pin(int t) { return t == 1 || (t >= 4 && t <= 7) || t == 14 || t == 15; }
bool chain_type(int t) { return (t >= 0 && t <= 7) || t == 10 || t == 11 || t == 14 || t == 15; }
bool is_pseudo(const DeviceRecord* d) { return d->flags & DEV_PSEUDO; }
// The first slots of db().chains take the chains recorded by add_chain; the removed nets sit two
// further on. With cur() at 1 that is slot 3, next to chain slot 1.
NameTable& removed_nets() { return db().chains[2 + cur()]; }

void connect_pin(DeviceRecord* d, int i, NetRecord* n) {
  if (!n) return;
  ++n->connection_count;
  add_connection(n, d, i);
}

void unlink_pseudo_or_member(SubcktRecord* c, DeviceRecord* d) { unlink_member_device(c, d, true); }

// A chain pseudo device leaves the circuit.
void leave_circuit(SubcktRecord* c, DeviceRecord* p) { unlink_member_device(c, p, false); }

// Moves the record itself between tables, so pointers to the net held by the stack's members stay
// usable. Totals 1 and 8 drop here and rise again in restore_net; the two functions must stay
// mirror images.
void remove_chain_net(SubcktRecord* c, NetRecord* n) {
  n->flags |= NET_REMOVED;
  unlink_entry(c->nets, n);
  if (!removed_nets().buckets) init_name_table(removed_nets(), sizeof(NetRecord), 16);
  relink_entry(removed_nets(), n);
  --c->net_totals[1];
  --c->net_totals[8];
}

// Does nothing for a net still in the circuit, so it can be called for every pin of every member,
// though neighbours in a stack share their inner nets.
void restore_net(SubcktRecord* c, NetRecord* n) {
  if (!(n->flags & NET_REMOVED)) return;
  if (!removed_nets().buckets || lookup_name(removed_nets(), n->name) != n)
    fatal_error("^Internal error. Deleted net <<%s>> does not exist in nets[%d].", n->name, cur());
  unlink_entry(removed_nets(), n);
  n->flags &= ~uint32_t(NET_REMOVED);
  relink_entry(c->nets, n);
  ++c->net_totals[1];
  ++c->net_totals[8];
}

// Reverses the removal of a member: the device goes back into the table and the totals, then each
// of its nets is restored if needed and connected again.
void restore_member_device(SubcktRecord* c, DeviceRecord* d) {
  d->flags &= ~uint32_t(DEV_DELETED);
  relink_entry(c->devices, d);
  int t = device_type_of(d);
  count_device(c, 1, t, 1);
  count_device(c, 8, t, 1);
  for (int i = 0; i < d->pin_count; ++i) {
    NetRecord* n = pin(d, i);
    if (!n) continue;
    restore_net(c, n);
    // A pin that still has a connection node is unlinked first, or the net would list this pin
    // twice and its connection count would be too high.
    if (d->pins[i].node()) unlink_pin(d, i);
    connect_pin(d, i, n);
  }
}

// Pin 1 is the gate. Takes the gates of all leaves off their nets, so that a stack about to be
// dissolved or merged away no longer counts as a connection there.
void unlink_member_gates_of_tree(DeviceRecord* p) {
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(p, leaves);
  for (DeviceRecord* l : leaves) unlink_pin(l, 1);
}

DeviceRecord* make_chain_pseudo_device(SubcktRecord* c, DeviceRecord* a, DeviceRecord* b, int fa, int fb) {
  DeviceRecord* p = make_pseudo_device(c, a, b, true, fa, fb);
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(p, leaves);
  // The count is stored in 16 bits, so it is capped at 32767 rather than wrapping to a negative
  // number.
  p->member_count = int16_t(std::min<size_t>(leaves.size(), 32767));
  return p;
}

bool merge_chain_pass(SubcktRecord* c) {
  bool changed = false;
  for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
    // A net with a third connection, or one that is not local, can be seen from outside the stack
    // and must not vanish into it.
    if ((n->flags & NET_KIND) != NET_LOCAL || n->connection_count != 2) return;
    ConnectionNode* ca = n->connections;
    ConnectionNode* cb = ca ? ca->next : nullptr;
    if (!cb) return;
    DeviceRecord *A = ca->device, *B = cb->device;
    int a = ca->pin, b = cb->pin;
    int t = device_type_of(A);
    if (A == B || t != device_type_of(B) || A->model != B->model || ((A->flags | B->flags) & DEV_NOC))
      return;
    // A device without a model gets no flags, and so fails the MF_CHAIN test below.
    uint32_t f = A->model ? A->model->flags : 0;
    // The shared net must join outer pins, 0 or 2; a net that reaches a gate is a signal, not the
    // middle of a stack.
    if (!chain_type(t) || !(f & MF_CHAIN) || a == 1 || b == 1) return;
    // Without MF_SWAP the outer pins are not interchangeable, which rules out folding for all
    // types but 6 and 7.
    if (!(t == 6 || t == 7) && !(f & MF_SWAP)) return;
    if (four_pin(t) && (a == 3 || b == 3 || pin(A, 3) != pin(B, 3))) return;
    // Picks the pin at the far end of each device: if A meets the net with pin 0, the stack
    // continues from its pin 2.
    int fa = a == 0 ? 2 : 0, fb = b == 0 ? 2 : 0;
    // If both far ends are on one net the stack would have the same net at both ends, so the pair
    // is left alone.
    if (pin(A, fa) == pin(B, fb)) return;
    make_chain_pseudo_device(c, A, B, fa, fb);
    unlink_pseudo_or_member(c, A);
    unlink_pseudo_or_member(c, B);
    remove_chain_net(c, n);
    changed = true;
  });
  return changed;
}

// One stack with its two outer nets, a being the one with the lower sequence. The sums are a cheap
// signature of the gate nets: gate_sum ignores their order, ordered_sum weighs each by its
// position.
struct ChainEntry {
  DeviceRecord* d;
  NetRecord* a;
  NetRecord* b;
  std::vector<DeviceRecord*> leaves;  // in path order
  int64_t gate_sum = 1, ordered_sum = 1;
};

// Walks from net a through the members, each time taking an unused leaf on the current net and
// crossing to its other side. Gates with sequences 5 and 9 give gate_sum 1+5+9=15 and ordered_sum
// 1+5+18=24; in the order 9, 5 the first stays 15 and the second becomes 20.
void sign_chain(ChainEntry& e) {
  if (!is_pseudo(e.d)) fatal_error("^Internal error. This is not a pseudo device.");
  std::vector<DeviceRecord*> leaves;
  collect_pseudo_leaves(e.d, leaves);
  NetRecord* net = e.a;
  std::vector<bool> used(leaves.size(), false);
  for (size_t k = 0; k < leaves.size(); ++k) {
    size_t found = leaves.size();
    for (size_t j = 0; j < leaves.size(); ++j)
      if (!used[j] && (pin(leaves[j], 0) == net || pin(leaves[j], 2) == net)) {
        found = j;
        break;
      }
    if (found == leaves.size()) break;
    used[found] = true;
    DeviceRecord* l = leaves[found];
    net = pin(l, 0) == net ? pin(l, 2) : pin(l, 0);
    e.leaves.push_back(l);
  }
  // Leaves the walk could not reach are still added, so that leaf counts and gate sums cover the
  // whole stack.
  for (size_t j = 0; j < leaves.size(); ++j)
    if (!used[j]) e.leaves.push_back(leaves[j]);
  for (size_t k = 0; k < e.leaves.size(); ++k) {
    DeviceRecord* l = e.leaves[k];
    l->member_count = int16_t(k + 1);
    int32_t g = seq(pin(l, 1));
    e.gate_sum += g;
    e.ordered_sum += int64_t(k + 1) * g;
  }
}

// Settles what gate_sum only suggests: gates 5 and 9 add up to the same as 6 and 8, but the sorted
// lists differ.
std::vector<int32_t> sorted_gates(const ChainEntry& e) {
  std::vector<int32_t> v;
  for (DeviceRecord* l : e.leaves) v.push_back(seq(pin(l, 1)));
  std::sort(v.begin(), v.end());
  return v;
}

void clear_member_positions(const ChainEntry& e) {
  for (DeviceRecord* l : e.leaves) l->member_count = 0;
}

// Adds b's size to a, as for two transistors in parallel; b is left unchanged. A member without
// parameters makes the result one without parameters.
void merge_into_member(DeviceRecord* a, DeviceRecord* b) {
  bool da = a->flags & DEV_DRAWN, dbw = b->flags & DEV_DRAWN;
  if ((a->flags | b->flags) & DEV_NO_PARAMS) {
    a->value = 0;
    a->flags |= DEV_NO_PARAMS;
  } else if (da && dbw && a->length == b->length) {
    a->width += b->width;
  } else if (da && dbw) {
    // With unequal lengths, total area s and total width over length g are both kept. L=1, W=4
    // with L=2, W=2 gives s=8 and g=5, so the length becomes about 1.26 and the width 6.32, whose
    // product is 8 and ratio 5.
    double s = double(a->length) * a->width + double(b->length) * b->width;
    double g = (a->length ? a->width / a->length : 0.0) + (b->length ? b->width / b->length : 0.0);
    a->length = float(g > 0 ? std::sqrt(s) / std::sqrt(g) : 0);
    a->width = float(std::sqrt(s) * std::sqrt(g));
  } else {
    // When either side has no drawn size, the two are added as plain values, a drawn one counting
    // as its area. A drawn 2 by 3 and a value of 10 give 16, and the result no longer counts as
    // drawn.
    double va = da ? double(a->length) * a->width : a->value;
    double vb = dbw ? double(b->length) * b->width : b->value;
    a->flags &= ~uint32_t(DEV_DRAWN);
    a->value = float(va + vb);
  }
}

NetRecord* shared_net(DeviceRecord* x, DeviceRecord* y) {
  for (int i : {0, 2})
    for (int j : {0, 2})
      if (pin(x, i) && pin(x, i) == pin(y, j)) return pin(x, i);
  return nullptr;
}

void find_series_paths(SubcktRecord* c) {
  std::vector<ChainEntry> entries;
  for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
    if (!is_pseudo(d) || !chain_type(device_type_of(d))) return;
    ChainEntry e{d, pin(d, 0), pin(d, 2), {}, 1, 1};
    // Every walk starts from the lower-numbered end, so parallel copies are read in the same
    // direction and their ordered sums can be compared.
    if (seq(e.b) < seq(e.a)) std::swap(e.a, e.b);
    entries.push_back(std::move(e));
  });
  for (ChainEntry& e : entries) sign_chain(e);
  // Brings possible copies next to each other. As ordered_sum comes after gate_sum, copies with
  // the same gate order are also adjacent within a run, which the prefix scan below relies on.
  std::stable_sort(entries.begin(), entries.end(), [](const ChainEntry& x, const ChainEntry& y) {
    if (device_type_of(x.d) != device_type_of(y.d)) return device_type_of(x.d) < device_type_of(y.d);
    if (seq(x.a) != seq(y.a)) return seq(x.a) < seq(y.a);
    if (seq(x.b) != seq(y.b)) return seq(x.b) < seq(y.b);
    if (x.leaves.size() != y.leaves.size()) return x.leaves.size() < y.leaves.size();
    if (x.gate_sum != y.gate_sum) return x.gate_sum < y.gate_sum;
    if (x.ordered_sum != y.ordered_sum) return x.ordered_sum < y.ordered_sum;
    return seq(x.d->model) < seq(y.d->model);
  });
  char pchar = ctl().parallel_char;
  size_t i = 0;
  while (i < entries.size()) {
    ChainEntry& first = entries[i];
    int t = device_type_of(first.d);
    // The group of parallel copies of this chain.
    std::vector<size_t> group = {i};
    size_t j = i + 1;
    while (j < entries.size() && device_type_of(entries[j].d) == t && entries[j].a == first.a &&
           entries[j].b == first.b && entries[j].leaves.size() == first.leaves.size() &&
           entries[j].gate_sum == first.gate_sum &&
           (!four_pin(t) || pin(entries[j].d, 3) == pin(first.d, 3)))
      ++j;
    std::vector<int32_t> gates = sorted_gates(first);
    // Stops at the first stack whose gates really differ, which keeps the group a run of
    // neighbouring entries.
    for (size_t k = i + 1; k < j; ++k) {
      if (sorted_gates(entries[k]) != gates) break;
      group.push_back(k);
    }
    bool all_dchain = true;
    for (size_t k : group)
      if (!entries[k].d->model || !(entries[k].d->model->flags & MF_DCHAIN)) all_dchain = false;
    bool out_of_order = false;
    // Stacks whose gates come in a different order are merged only if every model in the group has
    // MF_DCHAIN; otherwise just the leading entries with the first one's ordered_sum stay.
    if (!all_dchain) {
      size_t keep = 1;
      while (keep < group.size() && entries[group[keep]].ordered_sum == first.ordered_sum) ++keep;
      group.resize(keep);
    } else {
      for (size_t k : group)
        if (entries[k].ordered_sum != first.ordered_sum) out_of_order = true;
    }
    if (group.size() < 2) {
      DeviceRecord* p = first.d;
      uint32_t f = p->model ? p->model->flags : 0;
      // A stack without a partner stays folded when its model has MF_SERIES and its sizes are not
      // mixed, or MF_DCOLLAPSE permits mixed ones. Otherwise its members and inner nets return to
      // the circuit.
      if ((f & MF_SERIES) && ((f & MF_DCOLLAPSE) || !(p->flags & DEV_MIXED_SIZES))) {
        p->member_count = 0;
        p->colour0 = p->colour1 = 1;
        clear_member_positions(first);
      } else {
        unlink_member_gates_of_tree(p);
        leave_circuit(c, p);
        for (DeviceRecord* l : first.leaves) {
          l->member_count = 0;
          restore_member_device(c, l);
        }
      }
      ++i;
      continue;
    }
    // Merge the group member by member into the first chain.
    for (size_t k : group) unlink_member_gates_of_tree(entries[k].d);
    leave_circuit(c, first.d);
    // Only the first stack's members come back; those of the other stacks stay out, and their
    // sizes and names are added to these.
    for (DeviceRecord* l : first.leaves) restore_member_device(c, l);
    auto by_gate = [](const std::vector<DeviceRecord*>& v) {
      std::vector<DeviceRecord*> s = v;
      std::stable_sort(s.begin(), s.end(), [](DeviceRecord* x, DeviceRecord* y) {
        return seq(pin(x, 1)) < seq(pin(y, 1));
      });
      return s;
    };
    // Pairing by gate net instead of path position is what makes permuted stacks work: for paths
    // 5, 9 and 9, 5 the two members on gate 5 meet at position 0.
    std::vector<DeviceRecord*> base = by_gate(first.leaves);
    for (size_t pos = 0; pos < base.size(); ++pos) {
      DeviceRecord* keep = base[pos];
      std::string name = keep->name;
      for (size_t g = 1; g < group.size(); ++g) {
        DeviceRecord* other = by_gate(entries[group[g]].leaves)[pos];
        merge_into_member(keep, other);
        name = join_with_separator(name, other->name, pchar);
      }
      rename_device(c, keep, name.c_str());
      keep->flags |= DEV_MERGED;
    }
    // Inner nets are paired by path position, not by gate. Each net between neighbours in the
    // first stack takes on the names of its counterparts, joined with ':'.
    for (size_t pos = 1; pos < first.leaves.size(); ++pos) {
      NetRecord* n = shared_net(first.leaves[pos - 1], first.leaves[pos]);
      if (!n) fatal_error("^Internal error. Couldn't locate series path.");
      std::string name = n->name;
      for (size_t g = 1; g < group.size(); ++g) {
        const auto& ol = entries[group[g]].leaves;
        NetRecord* o = pos < ol.size() ? shared_net(ol[pos - 1], ol[pos]) : nullptr;
        if (o) name = join_with_separator(name, o->name, ':');
      }
      rename_net(c, n, name.c_str());
      n->flags |= NET_VIRTUAL;
    }
    clear_member_positions(first);
    for (size_t g = 1; g < group.size(); ++g) leave_circuit(c, entries[group[g]].d);
    if (out_of_order) {
      // The stored path tells later steps that these members were merged from stacks with
      // differing gate order.
      add_chain(db().chains[cur()], int32_t(first.leaves.size()), first.leaves.data());
      ++c->dev_totals[10];
    }
    // Entries dropped from the group are looked at again as the start of their own. If 4 and 5
    // merge and 6 was cut off for its gate order, the loop goes on at 6.
    i = group.back() + 1;
  }
}
}  // namespace

void merge_transistor_chains(SubcktRecord* c) {
  // The whole step is skipped unless a chain type or some device's model asks for chaining.
  bool any = false;
  for (int t = 0; t < kDeviceTypes; ++t)
    if (chain_type(t) && (ctl().types[t].flags & MF_CHAIN)) any = true;
  for_each_entry<DeviceRecord>(c->devices, [&any](DeviceRecord* d) {
    if (d->model && (d->model->flags & MF_CHAIN)) any = true;
  });
  if (!any) return;
  // A longer stack folds pair by pair: A and B become P, then P and C fold over the next net. Each
  // fold removes a net, so the loop ends.
  while (merge_chain_pass(c)) {
  }
  find_series_paths(c);
}

}  // namespace zov
