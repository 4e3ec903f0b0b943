// Checks after matching: the sizes of matched device pairs against their
// models' tolerances, and for pseudo devices the pairing of their member
// transistors by gate net and the order of the members along the chains.
#include <algorithm>
#include <cmath>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/matcher/match_state.h"

namespace zov {

namespace {
// The equality test comes first so that two equal infinities pass: their difference is not a
// number and would fail the second test. A part of a zero x is a zero tolerance, so within_part()
// then accepts only another zero.
bool within(double x, double y, double t) { return x == y || std::fabs((long double)x - y) <= t; }

// Values and areas are compared relative to the first device's, with the
// model's tolerance when it gives one for them and 0.0005 otherwise: a
// value's unit (farads, ohms, square metres) says nothing about how close
// two of them must be.
bool within_part(double x, double y, double part) { return within(x, y, part * std::fabs(x)); }

// Sets DEV_PARAM_ERROR on d alone; a caller that wants it on p copies it. The tolerances are those
// of p's model, or 0.0005 without one. tolerance1 belongs to the length unless MF_AREATLR gives it
// to the area, and tolerance2 to the width unless MF_VALUETLR gives it to the value. Types outside
// the three branches below pass without a comparison.
void compare_device_parameters(DeviceRecord* d, DeviceRecord* p) {
  ModelRecord* m = p->model;
  float t1 = m ? m->tolerance1 : 0.0005f, t2 = m ? m->tolerance2 : 0.0005f;
  bool area = m && (m->flags & MF_AREATLR), valuetol = m && (m->flags & MF_VALUETLR);
  int t = device_type_of(d);
  auto unknown = [](DeviceRecord* x) { return (x->flags & DEV_NO_PARAMS) && !(x->flags & DEV_PSEUDO); };
  bool dd = d->flags & DEV_DRAWN, pd = p->flags & DEV_DRAWN;
  bool error = false;
  auto lw = [&]() {
    // With tolerance1 at 0.05 and a first length of 2 the lengths may differ by 0.1: 2.08 passes,
    // 2.2 does not. When the tolerance belongs to the area, the length has to agree within an
    // absolute 0.0005.
    if (!within(d->length, p->length, area ? 0.0005 : double(t1) * d->length)) return false;
    return within(d->width, p->width, valuetol ? 0.0005 : double(t2) * d->width);
  };
  if (t >= 0 && t <= 17) {
    if (unknown(d) || unknown(p)) {
      error = true;
    } else if (dd && pd) {
      error = !lw();
    } else {
      // One side may be drawn and the other given by its value: the drawn side's value becomes
      // width times length, and stays so in the record after the comparison.
      if (dd) d->value = d->width * d->length;
      if (pd) p->value = p->width * p->length;
      error = !within_part(d->value, p->value, area ? double(t1) : 0.0005);
    }
  } else if (t == 18 || t == 19 || t == 25 || t == 26) {
    // scale_device_parameters() leaves the area of a drawn device of these types in its width, so
    // the width alone is compared, as an area. A drawn device against one given by value counts as
    // an error.
    if ((d->flags | p->flags) & DEV_NO_PARAMS) error = true;
    else if (dd && pd) error = !within_part(d->width, p->width, area ? double(t1) : 0.0005);
    else if (!dd && !pd) error = !within_part(d->value, p->value, valuetol ? double(t2) : 0.0005);
    else error = true;
  } else if ((t >= 20 && t <= 23) || t == 27 || t == 28) {
    if ((d->flags | p->flags) & DEV_NO_PARAMS) error = true;
    else if (!dd && !pd) error = !within_part(d->value, p->value, valuetol ? double(t2) : 0.0005);
    else if (dd && pd) error = !lw();
    else error = true;
  }
  if (error) d->flags |= DEV_PARAM_ERROR;
}

// Flattens nested series nodes from left to right: series(series(a, b), c) gives a, b, c. It
// recurses into left children and loops along the right ones. A parallel group met on the way is
// added whole, as one entry.
void collect_series_members(DeviceRecord* node, std::vector<DeviceRecord*>& out) {
  while ((node->flags & DEV_SERIES_NODE) && node->left) {
    collect_series_members(node->left, out);
    if (!node->right) return;
    node = node->right;
  }
  out.push_back(node);
}

// The counterpart for parallel nodes: a series branch or a plain device ends the descent and is
// added as one entry, to be opened by collect_series_members() later.
void collect_parallel_members(DeviceRecord* node, std::vector<DeviceRecord*>& out) {
  while (!(node->flags & DEV_SERIES_NODE) && node->left && (node->flags & DEV_PSEUDO)) {
    collect_parallel_members(node->left, out);
    if (!node->right) return;
    node = node->right;
  }
  out.push_back(node);
}

NetRecord* pin(DeviceRecord* d, int i) { return i < d->pin_count ? d->pins[i].net : nullptr; }

// Walks the chain from net: the next member touching it at pin 0 or 2 is swapped into place and
// the walk goes on from that member's other end. From N0, the list {a: N1-N2, b: N0-N1} becomes b,
// a with positions 1 and 2. Where no member touches the net the walk ends, and the rest are
// numbered as they then lie, as is the whole list when net is null.
void order_chain(std::vector<DeviceRecord*>& a, size_t first, size_t end, NetRecord* net,
                 ChainCode base, int level) {
  size_t i = first;
  if (net) {
    for (size_t j = first; j < end; ++j) {
      for (size_t s = j; s < end; ++s) {
        DeviceRecord* d = a[s];
        if (pin(d, 0) == net || pin(d, 2) == net) {
          std::swap(a[i], a[s]);
          net = pin(d, 0) == net ? pin(d, 2) : pin(d, 0);
          ++i;
          break;
        }
      }
      if (i == j) break;
    }
  }
  for (size_t k = first; k < end; ++k) {
    a[k]->chain_code = base;
    a[k]->chain_code.pos[level - 1] = int32_t(k - first + 1);
    a[k]->chain_level = int8_t(level);
  }
}

// Gives every member of a collapse tree its chain position code and level.
void order_pseudo_tree(DeviceRecord* root, std::vector<DeviceRecord*>& out, NetRecord* start) {
  std::vector<DeviceRecord*> level;
  collect_series_members(root, level);
  order_chain(level, 0, level.size(), start, ChainCode{}, 1);
  std::vector<DeviceRecord*> groups = level;
  // Each turn opens the parallel groups left by the one before and numbers the series branches
  // inside them at level lv. Leaves go to out as soon as they are met.
  for (int lv = 2; lv <= 4 && !groups.empty(); ++lv) {
    std::vector<DeviceRecord*> next;
    for (DeviceRecord* g : groups) {
      if (!(g->flags & DEV_PSEUDO)) {
        out.push_back(g);
        continue;
      }
      std::vector<DeviceRecord*> par;
      collect_parallel_members(g, par);
      for (DeviceRecord* m : par) {
        // Members of a parallel group share its code, so their order among themselves is no
        // difference. In a group at position 3, two plain devices both get 3, while the members of
        // a series branch get 3,1 and 3,2.
        m->chain_code = g->chain_code;
        m->chain_level = g->chain_level;
        if (!(m->flags & DEV_PSEUDO)) {
          out.push_back(m);
          continue;
        }
        std::vector<DeviceRecord*> ser;
        collect_series_members(m, ser);
        order_chain(ser, 0, ser.size(), pin(m, 0), m->chain_code, lv);
        next.insert(next.end(), ser.begin(), ser.end());
      }
    }
    groups = next;
  }
  // Below level 4 every group takes its leaves with the group's code.
  for (DeviceRecord* g : groups) {
    if (!(g->flags & DEV_PSEUDO)) {
      out.push_back(g);
      continue;
    }
    std::vector<DeviceRecord*> leaves;
    collect_pseudo_leaves(g, leaves);
    for (DeviceRecord* l : leaves) {
      l->chain_code = g->chain_code;
      l->chain_level = g->chain_level;
      out.push_back(l);
    }
  }
}

bool critical(const NetRecord* n) { return n && (n->flags & (PAD_POWER | PAD_GROUND)); }

void compare_pseudo_parameters(DeviceRecord* d, DeviceRecord* p, bool similar) {
  NetRecord *d0 = pin(d, 0), *d2 = pin(d, 2), *p0 = pin(p, 0), *p2 = pin(p, 2);
  // Gives the end net of p that is matched to this end of d, or null when the two pseudo devices
  // do not meet there.
  auto corresponding = [&](NetRecord* end) -> NetRecord* {
    if (!end || !(end->flags & NET_MATCHED)) return nullptr;
    if (end->partner == p0) return p0;
    if (end->partner == p2) return p2;
    return nullptr;
  };
  NetRecord *ds = nullptr, *ps = nullptr;
  bool order = true, numbered_without = false;
  // Both chains have to be numbered from the same end, or equal chains would look reversed. A
  // power or ground end is preferred, then any end with a counterpart. Without a common end all
  // codes are made equal, which turns the order check off.
  if (critical(d0) && corresponding(d0)) {
    ds = d0;
    ps = corresponding(d0);
  } else if (critical(d2)) {
    ds = d2;
    ps = corresponding(d2);
    if (!ps) numbered_without = true;
  } else if (corresponding(d0)) {
    ds = d0;
    ps = corresponding(d0);
  } else if (corresponding(d2)) {
    ds = d2;
    ps = corresponding(d2);
  } else {
    order = false;
  }
  std::vector<DeviceRecord*> dm, pm;
  if (order) {
    order_pseudo_tree(d, dm, numbered_without ? nullptr : ds);
    order_pseudo_tree(p, pm, numbered_without ? nullptr : ps);
  } else {
    collect_pseudo_leaves(d, dm);
    collect_pseudo_leaves(p, pm);
    for (DeviceRecord* x : dm) x->chain_code = ChainCode{};
    for (DeviceRecord* x : pm) x->chain_code = ChainCode{};
  }
  std::vector<DeviceRecord*> all = dm;
  all.insert(all.end(), pm.begin(), pm.end());
  for (DeviceRecord* x : all) {
    NetRecord* g = pin(x, 1);
    // The colour field is reused for the gate net's colour, and all members with an unmatched gate
    // fall together under 0.
    x->colour0 = (g && (g->flags & NET_MATCHED)) ? g->colour0 : 0;
  }
  // Bit 0 of the flags is the netlist index, so within one gate colour the first netlist's members
  // come before the second's, each part in chain order and then by size.
  std::stable_sort(all.begin(), all.end(), [](DeviceRecord* x, DeviceRecord* y) {
    if (x->colour0 != y->colour0) return x->colour0 < y->colour0;
    if ((x->flags & 1) != (y->flags & 1)) return (x->flags & 1) < (y->flags & 1);
    if (!(x->chain_code == y->chain_code)) return x->chain_code < y->chain_code;
    return x->length + x->width < y->length + y->width;
  });
  // Similar members are checked only through the totals of the two pseudo devices. Otherwise
  // members are compared one by one, which needs every gate matched, so a single unmatched gate
  // ends the check before anything is paired.
  if (similar) compare_device_parameters(d, p);
  else
    for (DeviceRecord* x : all) {
      NetRecord* g = pin(x, 1);
      if (!g || !(g->flags & NET_MATCHED)) {
        d->flags |= DEV_PARAM_ERROR | DEV_NOT_CHECKED;
        return;
      }
    }
  size_t i = 0;
  while (i < all.size()) {
    size_t j = i + 1;
    while (j < all.size() && all[j]->colour0 == all[i]->colour0) ++j;
    size_t k = i;
    while (k < j && !(all[k]->flags & 1)) ++k;
    // Four members of one colour, two from each netlist, give i = 0, k = 2 and j = 4, and the
    // pairs are 0 with 2 and 1 with 3. Unequal counts end the pairing; pairs made in earlier
    // groups stay.
    size_t n0 = k - i, n1 = j - k;
    if (similar) {
      if (j - i == 1) {
        i = j;
        continue;
      }
      if (!n0 || !n1 || n0 != n1) return;
    } else if (j - i < 2 || !n0 || !n1 || n0 != n1) {
      d->flags |= DEV_PARAM_ERROR;
      return;
    }
    for (size_t r = 0; r < n0; ++r) {
      DeviceRecord *x = all[i + r], *y = all[k + r];
      x->partner = y;
      y->partner = x;
      x->flags |= DEV_MATCHED;
      y->flags |= DEV_MATCHED;
      note_matched(x, y);
      if (similar) continue;
      if (!(x->chain_code == y->chain_code)) {
        d->flags |= DEV_PARAM_ERROR;
        x->flags |= DEV_OUT_OF_ORDER;
        y->flags |= DEV_OUT_OF_ORDER;
      }
      // x comes from the first netlist, so the error lands there and is copied to y and to the
      // pseudo device, which is the one compare_matched_parameters() counts.
      compare_device_parameters(x, y);
      if (x->flags & DEV_PARAM_ERROR) {
        d->flags |= DEV_PARAM_ERROR;
        y->flags |= DEV_PARAM_ERROR;
      }
    }
    i = j;
  }
}
}  // namespace

// Needs the matching done, since it follows the partner links from the first netlist's devices. A
// pair is checked when either model asks for it, and a pseudo device matched to a plain one is an
// error without comparing sizes.
void compare_matched_parameters() {
  SubcktRecord *c0 = db().flat[0], *c1 = db().flat[1];
  for_each_entry<DeviceRecord>(c0->devices, [&](DeviceRecord* d) {
    if (!(d->flags & DEV_MATCHED) || !d->partner) return;
    DeviceRecord* p = d->partner;
    bool param = (d->model && (d->model->flags & MF_PARAM)) || (p->model && (p->model->flags & MF_PARAM));
    if (!param) return;
    bool dp = d->flags & DEV_PSEUDO, pp = p->flags & DEV_PSEUDO;
    if (!dp && !pp) compare_device_parameters(d, p);
    else if (dp && pp)
      compare_pseudo_parameters(d, p, !((d->flags | p->flags) & DEV_MIXED_SIZES));
    else d->flags |= DEV_PARAM_ERROR;
    if (!(d->flags & DEV_PARAM_ERROR)) return;
    int t = device_type_of(d);
    // Both netlists count the mismatch under the first device's type, so the two totals agree.
    count_device(c0, 6, t, 1);
    count_device(c1, 6, t, 1);
    if (((d->flags & DEV_NO_PARAMS) && !dp) || (d->flags & DEV_USER_SIZE)) count_device(c0, 11, t, 1);
    if (((p->flags & DEV_NO_PARAMS) && !pp) || (p->flags & DEV_USER_SIZE)) count_device(c1, 11, t, 1);
  });
}

}  // namespace zov
