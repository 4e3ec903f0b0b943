// Symmetry breaking: when a cycle stops making progress one pair of a class
// of equal colours is matched by force (through an equivalence, the user's
// choice or arbitrarily) and the match spreads through the frontiers.  After
// the cycles, matched pairs whose neighbourhoods disagree are undone and the
// match is run again.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/matcher/match_state.h"
#include "platform/console.h"

namespace zov {

namespace {
const char* first_text(SubcktRecord* c, const char* name, bool device = false) {
  return first_object_text(device ? device_text_table(c) : c->object_texts, name);
}

// Class order: first-netlist members first, then by the class rule.
bool net_class_precedes(const NetRecord* x, const NetRecord* y) {
  uint32_t bx = x->flags & 1, by = y->flags & 1;
  if (bx != by) return bx < by;
  bool ex = x->flags & NET_EQUIV, ey = y->flags & NET_EQUIV;
  int cmp = ctl().comparison;
  if (cmp == CMP_LVL) return x->size_sum > y->size_sum;
  if (ex || ey) {
    if (ex && !ey) return true;
    if (!ex) return false;
    return std::strcmp(x->name, y->name) > 0;
  }
  if (cmp == CMP_ZOV && bx == 1) {
    bool lx = x->flags & NET_LABELLED, ly = y->flags & NET_LABELLED;
    if (lx != ly) return lx;
    if (lx) {
      const char* tx = first_text(db().flat[1], x->name);
      const char* ty = first_text(db().flat[1], y->name);
      if (!tx) fatal_error("^Internal error. <<%s>> not found in labels[0]", x->name);
      if (!ty) fatal_error("^Internal error. <<%s>> not found in labels[0]", y->name);
      return std::strcmp(tx, ty) > 0;
    }
    return x->size_sum > y->size_sum;
  }
  return x->size_sum > y->size_sum;
}

bool device_class_precedes(const DeviceRecord* x, const DeviceRecord* y) {
  uint32_t bx = x->flags & 1, by = y->flags & 1;
  if (bx != by) return bx < by;
  int t = device_type_of(x);
  if (t != device_type_of(y) || t == 24) return false;
  bool dx = x->flags & DEV_DRAWN, dy = y->flags & DEV_DRAWN;
  bool cap = t == 18 || t == 19 || t == 25 || t == 26;
  if (dx && dy) return cap ? x->width < y->width : x->length + x->width < y->length + y->width;
  if (!dx && !dy) return x->value < y->value;
  return false;
}

// Where the class rule orders the members of each netlist's part by one
// number (no equivalence names or labels among the nets, one device type
// and one kind of size among the devices), the member's number: smaller
// first.  False where the rule needs the records themselves.
bool class_number(const NetRecord* x, double& key, uint32_t& kind) {
  kind = 0;
  key = -double(x->size_sum);  // greater sums first
  if (ctl().comparison == CMP_LVL) return true;
  if (x->flags & NET_EQUIV) return false;
  return !(ctl().comparison == CMP_ZOV && (x->flags & 1) && (x->flags & NET_LABELLED));
}

bool class_number(const DeviceRecord* x, double& key, uint32_t& kind) {
  const int t = device_type_of(x);
  if (t == 24) return false;
  const bool drawn = x->flags & DEV_DRAWN;
  const bool cap = t == 18 || t == 19 || t == 25 || t == 26;
  // The sums as the rule takes them, in single precision.
  const float k = !drawn ? x->value : cap ? x->width : x->length + x->width;
  if (k != k) return false;
  key = double(k);
  kind = uint32_t(t + 1) * 2u + (drawn ? 1u : 0u);
  return true;
}

// How far ahead the scans of a class ask for the records they read next: a
// class of the whole list is read member after member, each a record
// elsewhere, and a record's flags, colours and sizes may lie on two lines.
constexpr size_t kClassAhead = 16;
inline void ask_ahead(const NetRecord* x) {
  __builtin_prefetch(&x->flags);
  __builtin_prefetch(&x->size_sum);
}
inline void ask_ahead(const DeviceRecord* x) {
  __builtin_prefetch(&x->flags);
  __builtin_prefetch(&x->value);
}

// The members of a class in a stable order (a stable sort keeps large
// classes of equal keys in linear-logarithmic time).  Where the rule is an
// order by one number in each part, that order is the only stable one, and
// it is made from the numbers, read once from each record, in place of
// comparisons that read two records each.
template <class T, class P>
void class_sort(std::vector<T*>& v, size_t first, size_t end, P precedes) {
  struct Member {
    uint32_t bit;
    double key;
    T* x;
  };
  uint32_t kinds[2] = {0, 0};
  double keys[2] = {0, 0};
  bool seen[2] = {false, false};
  bool plain = true, alike = true;
  for (size_t i = first; plain && i < end; ++i) {
    if (i + kClassAhead < end) ask_ahead(v[i + kClassAhead]);
    T* x = v[i];
    double key;
    uint32_t kind;
    const uint32_t bit = x->flags & 1;
    plain = class_number(x, key, kind);
    if (seen[bit] && kinds[bit] != kind) plain = false;
    if (seen[bit] && keys[bit] != key) alike = false;
    seen[bit] = true;
    kinds[bit] = kind;
    keys[bit] = key;
  }
  if (!plain) {
    std::stable_sort(v.begin() + long(first), v.begin() + long(end), precedes);
    return;
  }
  // Each part of one number (a class of identical devices): the first
  // netlist's members come first, each part in its order.
  if (alike) {
    // The stable partition, without the buffer the library's takes for
    // every class: the second netlist's members wait in one kept aside.
    static std::vector<T*> second;
    second.clear();
    size_t w = first;
    for (size_t i = first; i < end; ++i) {
      T* x = v[i];
      if ((x->flags & 1) == 0) v[w++] = x;
      else second.push_back(x);
    }
    std::copy(second.begin(), second.end(), v.begin() + long(w));
    return;
  }
  static std::vector<Member> members;
  members.clear();
  for (size_t i = first; i < end; ++i) {
    if (i + kClassAhead < end) ask_ahead(v[i + kClassAhead]);
    T* x = v[i];
    double key;
    uint32_t kind;
    class_number(x, key, kind);
    members.push_back({x->flags & 1, key, x});
  }
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.bit != b.bit ? a.bit < b.bit : a.key < b.key;
  });
  for (size_t i = first; i < end; ++i) v[i] = members[i - first].x;
}

constexpr size_t kRunAhead = 16;

template <class T>
size_t run_end(const std::vector<T*>& v, size_t i) {
  size_t j = i + 1;
  // The lists are scanned class after class: the records are asked for
  // ahead of the scan, with the lines the class's sort reads next.
  while (j < v.size() && v[j]->colour0 == v[i]->colour0 && v[j]->colour1 == v[i]->colour1) {
    if (j + kRunAhead < v.size()) ask_ahead(v[j + kRunAhead]);
    ++j;
  }
  return j;
}

template <class T>
size_t first_second(const std::vector<T*>& v, size_t i, size_t j) {
  size_t k = i;
  while (k < j && !(v[k]->flags & 1)) ++k;
  return k;
}

void match_net_by_break(NetRecord* a, NetRecord* b, uint32_t how) {
  MatchState& M = ms();
  // Fresh colours drawn for the second-netlist member and copied.
  NetRecord* s = (b->flags & 1) ? b : a;
  NetRecord* f = s == a ? b : a;
  s->colour0 = next_match_random(0);
  s->colour1 = next_match_random(1);
  f->colour0 = s->colour0;
  f->colour1 = s->colour1;
  count_matched_net(3, 1);
  if (how) count_matched_net(how == NET_SYMMETRY ? 4 : 5, 1);
  a->flags |= NET_MATCHED | how;
  b->flags |= NET_MATCHED | how;
  note_matched(a, b);
  a->partner = b;
  b->partner = a;
  M.broken_net[0] = a;
  M.broken_net[1] = b;
  M.forced_net = true;
  M.net_matched = true;
}

void match_device_by_break(DeviceRecord* a, DeviceRecord* b, uint32_t how) {
  MatchState& M = ms();
  DeviceRecord* s = (b->flags & 1) ? b : a;
  DeviceRecord* f = s == a ? b : a;
  s->colour0 = next_match_random(0);
  s->colour1 = next_match_random(1);
  f->colour0 = s->colour0;
  f->colour1 = s->colour1;
  count_matched_device(a, 3, 1);
  if (how) count_matched_device(a, how == DEV_SYMMETRY ? 4 : 5, 1);
  a->flags |= DEV_MATCHED | how;
  b->flags |= DEV_MATCHED | how;
  note_matched(a, b);
  a->partner = b;
  b->partner = a;
  M.broken_dev[0] = a;
  M.broken_dev[1] = b;
  M.forced_dev = true;
  M.dev_matched = true;
}

bool devices_pairable(const DeviceRecord* a, const DeviceRecord* b) {
  if (device_type_of(a) != device_type_of(b)) return false;
  bool check = (a->model && (a->model->flags & MF_MODEL)) || (b->model && (b->model->flags & MF_MODEL));
  if (check && std::strcmp(a->model ? a->model->name : "", b->model ? b->model->name : "") != 0)
    return false;
  if ((a->flags ^ b->flags) & DEV_PSEUDO) return false;
  if ((a->flags & DEV_PSEUDO) && a->member_count != b->member_count) return false;
  return true;
}

// Which pins of a device share a net (a diode-connected transistor, a shorted
// one), read the same whichever way round the pins that its kind lets the
// suspicious-match check exchange stand.
uint32_t tie_pattern(const DeviceRecord* d) {
  int t = device_type_of(d), a = -1, b = -1;
  if ((t >= 0 && t <= 7) || t == 10 || t == 11 || t == 14 || t == 15) a = 0, b = 2;
  else if ((t >= 18 && t <= 23) || (t >= 25 && t <= 28)) a = 0, b = 1;
  int n = std::min(d->pin_count, 6);
  auto mask = [&](bool crossed) {
    auto at = [&](int i) { return !crossed ? i : i == a ? b : i == b ? a : i; };
    uint32_t m = 0, bit = 1;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j, bit <<= 1)
        if (d->pins[at(i)].net == d->pins[at(j)].net) m |= bit;
    return m;
  };
  return a < 0 ? mask(false) : std::min(mask(false), mask(true));
}

bool qualifies(int32_t c0) { return c0 != 0 && c0 != 1; }

bool break_net_symmetry(std::vector<NetRecord*>& v, bool whole_list, bool presorted = false) {
  size_t i = 0;
  while (i < v.size()) {
    size_t j = run_end(v, i);
    if (j - i >= 2 && qualifies(v[i]->colour0)) {
      if (!presorted) class_sort(v, i, j, net_class_precedes);
      size_t k = first_second(v, i, j);
      if (k > i && k < j) {
        for (size_t n = 0; i + n < k && k + n < j; ++n) {
          NetRecord *a = v[i + n], *b = v[k + n];
          if ((a->flags & 1) == (b->flags & 1) || ((a->flags | b->flags) & NET_MATCHED)) continue;
          // A class of the compacted whole list that is down to one member
          // of each netlist is one the next pass would pair by colour.
          match_net_by_break(a, b, whole_list && j - i == 2 ? 0u : uint32_t(NET_SYMMETRY));
          if (whole_list) {
            MatchState& M = ms();
            M.cont_start = long(i);
            M.cont_k = long(k);
            M.cont_end = long(j);
            M.cont_i = long(i + n + 1);
            M.cont_j = long(k + n + 1);
          }
          if (run().debug_level == 7) {
            print_to_log("BROKE NETS: %s = %s\n", a->name, b->name);
            std::printf("BROKE NETS: %s = %s\n", a->name, b->name);
          }
          return true;
        }
      }
    }
    i = j;
  }
  return false;
}

bool break_device_symmetry(std::vector<DeviceRecord*>& v, bool whole_list, bool presorted = false) {
  size_t i = 0;
  while (i < v.size()) {
    size_t j = run_end(v, i);
    if (j - i >= 2 && qualifies(v[i]->colour0)) {
      if (!presorted) class_sort(v, i, j, device_class_precedes);
      size_t k = first_second(v, i, j);
      if (k > i && k < j) {
        DeviceRecord *a = v[i], *b = v[k];
        // Colour refinement cannot see which pins of a device share a net
        // while those nets are alike (a ring of identical stages), so the
        // class may mix a diode-connected transistor with a shorted one:
        // of the second netlist's members the first tied like the first
        // member is taken, which is the first member itself when the class
        // holds one kind only.
        uint32_t tie = tie_pattern(a);
        for (size_t x = k; x < j; ++x)
          if (!(v[x]->flags & DEV_MATCHED) && tie_pattern(v[x]) == tie) {
            b = v[x];
            break;
          }
        if (!((a->flags | b->flags) & DEV_MATCHED) && devices_pairable(a, b)) {
          match_device_by_break(a, b, whole_list && j - i == 2 ? 0u : uint32_t(DEV_SYMMETRY));
          if (run().debug_level == 7) {
            print_to_log("BROKE DEVICES: %s = %s\n", a->name, b->name);
            std::printf("BROKE DEVICES: %s = %s\n", a->name, b->name);
          }
          return true;
        }
      }
    }
    i = j;
  }
  return false;
}

template <class T, class P>
bool break_by_labels(std::vector<T*>& v, P precedes, bool device) {
  MatchState& M = ms();
  size_t i = 0;
  while (i < v.size()) {
    size_t j = run_end(v, i);
    if (j - i >= 3 && v[i]->colour0 != 0) {
      class_sort(v, i, j, precedes);
      size_t k = first_second(v, i, j);
      for (size_t a = i; a < k; ++a) {
        T* x = v[a];
        if (!(x->flags & (device ? uint32_t(DEV_EQUIV) : uint32_t(NET_EQUIV))) || (x->flags & NET_MATCHED)) continue;
        SubcktRecord* c0 = db().flat[0];
        auto* l = static_cast<LabelRecord*>(
            lookup_name(device ? device_text_table(c0) : c0->object_texts, x->name));
        if (!l)
          fatal_error(device ? "^Internal error. <<%s>> is equivalence device.\nBut it doesn't "
                               "exist in labels[0]."
                             : "^Internal error. <<%s>> is equivalence net.\nBut it doesn't exist "
                               "in labels[0].",
                      x->name);
        for (size_t b = k; b < j; ++b) {
          T* y = v[b];
          if (static_cast<void*>(y) != l->other || !(y->flags & 1) || (y->flags & NET_MATCHED))
            continue;
          if constexpr (std::is_same_v<T, DeviceRecord>) {
            if (device_type_of(x) != device_type_of(y)) continue;
            match_device_by_break(x, y, DEV_BY_LABEL);
            if (run().debug_level == 7)
              print_to_log("Made forced device label match between %s and %s.\n", x->name, y->name);
          } else {
            match_net_by_break(x, y, NET_BY_LABEL);
            if (run().debug_level == 7)
              print_to_log("Made forced net label match between %s and %s.\n", x->name, y->name);
          }
          --M.remaining_equivalences;
          return true;
        }
      }
    }
    i = j;
  }
  return false;
}

// Interactive picking from standard input.
std::optional<std::string> ask(const char* prompt) {
  std::fflush(stdout);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::optional<std::string> line = platform::read_line();
  if (line && line->size() > 39) line->resize(39);
  return line;
}

struct EndOfInput {};

template <class T>
bool pick_symmetric(std::vector<T*>& v, bool device) {
  // What went to the console before (the banner, the pass lines) comes
  // before the listing, also when both streams go to one pipe.
  std::fflush(stdout);
  if (device) std::fputs("Going Interactive .....\n", stderr);
  std::fputs(device ? "Breaking symmetric devices.\n" : "Breaking symmetric nets.\n", stderr);
  std::fputs("Pick a choice from each circuit.\n", stderr);
  size_t i = 0;
  while (i < v.size()) {
    size_t j = run_end(v, i);
    if (j - i >= 3 && qualifies(v[i]->colour0)) {
      if constexpr (std::is_same_v<T, DeviceRecord>)
        class_sort(v, i, j, device_class_precedes);
      else
        class_sort(v, i, j, net_class_precedes);
      size_t k = first_second(v, i, j);
      size_t nf = k - i, ns = j - k;
      if (nf && ns) {
        auto shown = [&](T* x) {
          std::string s = x->name;
          if (x->flags & NET_LABELLED) {
            const char* t = first_text(db().flat[x->flags & 1], x->name, device);
            if (!t) fatal_error("^Internal error. <<%s>> is labeled net. It doesn't exist in labels[0].", x->name);
            s += format_text(device ? "{%s}" : "[%s]", t);
          }
          return s;
        };
        size_t row = 0;
        for (;;) {
          std::fprintf(stderr, "%-4s %-35s %-35s\n", "NO#", device ? "SCHEMATIC_DEVICE" : "SCHEMATIC_NET",
                       device ? "LAYOUT_DEVICE" : "LAYOUT_NET");
          size_t shown_rows = 0;
          while (shown_rows < 10 && (row < nf || row < ns)) {
            std::string l = row < nf ? shown(v[i + row]) : "";
            std::string r = row < ns ? shown(v[k + row]) : "";
            std::fprintf(stderr, "%-4d %-35.35s %-35.35s\n", int(row), l.c_str(), r.c_str());
            for (size_t off = 35; off < l.size() || off < r.size(); off += 35)
              std::fprintf(stderr, "%4s %-35.35s %-35.35s\n", "", off < l.size() ? l.c_str() + off : "",
                           off < r.size() ? r.c_str() + off : "");
            ++row;
            ++shown_rows;
          }
          auto more = ask("Some more choices[y]  : ");
          if (!more) throw EndOfInput{};
          bool exhausted = row >= nf && row >= ns;
          if (!more->empty() && ((*more)[0] == 'n' || (*more)[0] == 'N')) {
            long a = -1, b = -1;
            while (a < 0 || a >= long(nf)) {
              auto ans = ask("Schematic choice : ");
              if (!ans) throw EndOfInput{};
              a = std::atol(ans->c_str());
              if (a < 0 || a >= long(nf)) std::fputs("Wrong choice. Pick again\n", stderr);
            }
            for (;;) {
              auto ans = ask("Layout choice    : ");
              if (!ans) throw EndOfInput{};
              b = std::atol(ans->c_str());
              if (b < 0 || b >= long(ns)) {
                std::fputs(device ? "Wrong choice Pick again\n" : "Wrong choice. Pick again\n", stderr);
                continue;
              }
              if constexpr (std::is_same_v<T, DeviceRecord>) {
                // A device of another type can never be its partner.
                if (device_type_of(v[i + size_t(a)]) != device_type_of(v[k + size_t(b)])) {
                  std::fputs("The devices are of different types. Pick again\n", stderr);
                  continue;
                }
              }
              break;
            }
            if constexpr (std::is_same_v<T, DeviceRecord>)
              match_device_by_break(v[i + size_t(a)], v[k + size_t(b)], DEV_SYMMETRY);
            else
              match_net_by_break(v[i + size_t(a)], v[k + size_t(b)], NET_SYMMETRY);
            return true;
          }
          if (exhausted) break;
        }
      }
    }
    i = j;
  }
  return false;
}
}  // namespace

bool continuation_pairing() {
  MatchState& M = ms();
  std::vector<NetRecord*>& v = M.net_list;
  while (M.cont_i < M.cont_k && M.cont_j < M.cont_end && size_t(M.cont_j) < v.size()) {
    NetRecord *a = v[size_t(M.cont_i)], *b = v[size_t(M.cont_j)];
    ++M.cont_i;
    ++M.cont_j;
    if ((a->flags & 1) != (b->flags & 1) && !((a->flags | b->flags) & NET_MATCHED) &&
        a->colour1 == b->colour1) {
      // The last unmatched pair of its class is the one the next pass would
      // pair by colour alone: it is not a forced match.
      uint32_t how = NET_SYMMETRY;
      if (M.cont_i >= M.cont_k || M.cont_j >= M.cont_end) {
        int left[2] = {0, 0};
        for (long x = M.cont_start; x < M.cont_end && size_t(x) < v.size(); ++x)
          if (!(v[size_t(x)]->flags & NET_MATCHED)) ++left[v[size_t(x)]->flags & 1];
        if (left[0] == 1 && left[1] == 1) how = 0;
      }
      match_net_by_break(a, b, how);
      return true;
    }
  }
  return false;
}

namespace {
// Whether an equivalence is left that the breaks by labels could still use:
// one whose two objects are both unmatched.  The count of equivalences left
// only goes down for the pairs made through an equivalence; a labelled pair
// that refinement matched by its colours stays counted, and the count alone
// would keep the breaks from the settled classes for the rest of the run.
bool equivalence_pair_open() {
  if (ms().remaining_equivalences == 0) return false;
  bool open = false;
  for_each_entry<EquivEntry>(db().equivalences[0], [&](EquivEntry* e) {
    if (open || !e->first_object || !e->second_object) return;
    if (e->flags & 2) {
      open = !(static_cast<DeviceRecord*>(e->first_object)->flags & DEV_MATCHED) &&
             !(static_cast<DeviceRecord*>(e->second_object)->flags & DEV_MATCHED);
    } else {
      open = !(static_cast<NetRecord*>(e->first_object)->flags & NET_MATCHED) &&
             !(static_cast<NetRecord*>(e->second_object)->flags & NET_MATCHED);
    }
  });
  return open;
}
}  // namespace

bool break_settled_symmetry() {
  if (ctl().interactive || equivalence_pair_open()) return false;
  MatchState& M = ms();
  M.continuation = false;
  // Near the last matches first, as between passes.
  compact_nets(M.net_front);
  sort_nets_by_colour(M.net_front);
  if (break_net_symmetry(M.net_front, false)) return true;
  compact_devices(M.dev_front);
  sort_devices_by_colour(M.dev_front);
  if (break_device_symmetry(M.dev_front, false)) return true;
  return break_in_settled_classes(
      [](std::vector<NetRecord*>& v, bool sorted) { return break_net_symmetry(v, true, sorted); },
      [](std::vector<DeviceRecord*>& v, bool sorted) { return break_device_symmetry(v, true, sorted); },
      [](NetRecord* a, NetRecord* b, bool last) {
        match_net_by_break(a, b, last ? 0u : uint32_t(NET_SYMMETRY));
        if (run().debug_level == 7) {
          print_to_log("BROKE NETS: %s = %s\n", a->name, b->name);
          std::printf("BROKE NETS: %s = %s\n", a->name, b->name);
        }
      });
}

bool break_symmetry() {
  MatchState& M = ms();
  sort_nets_by_colour(M.net_front);
  sort_devices_by_colour(M.dev_front);
  if (ctl().interactive) {
    M.continuation = false;
    try {
      compact_nets(M.net_front);
      if (!M.net_front.empty() && pick_symmetric(M.net_front, false)) return true;
      compact_devices(M.dev_front);
      if (!M.dev_front.empty() && pick_symmetric(M.dev_front, true)) return true;
      compact_nets(M.net_list);
      if (pick_symmetric(M.net_list, false)) return true;
      compact_devices(M.dev_list);
      if (pick_symmetric(M.dev_list, true)) return true;
      return false;
    } catch (const EndOfInput&) {
      // End of input ends the interactive mode; breaking goes on by itself.
      std::fputs("\n", stderr);
      ctl().interactive = false;
    }
  }
  if (M.remaining_equivalences != 0) {
    compact_nets(M.net_front);
    if (break_by_labels(M.net_front, net_class_precedes, false)) return true;
    compact_devices(M.dev_front);
    if (break_by_labels(M.dev_front, device_class_precedes, true)) return true;
    compact_nets(M.net_list);
    if (break_by_labels(M.net_list, net_class_precedes, false)) return true;
    compact_devices(M.dev_list);
    if (break_by_labels(M.dev_list, device_class_precedes, true)) return true;
  }
  M.continuation = false;
  ++M.local_break;
  compact_nets(M.net_front);
  if (break_net_symmetry(M.net_front, false)) return true;
  compact_devices(M.dev_front);
  if (break_device_symmetry(M.dev_front, false)) return true;
  ++M.global_break;
  --M.local_break;
  M.continuation = true;
  compact_nets(M.net_list);
  if (break_net_symmetry(M.net_list, true)) return true;
  M.continuation = false;
  compact_devices(M.dev_list);
  return break_device_symmetry(M.dev_list, true);
}

// ---------------------------------------------------------------- suspicious

namespace {
NetRecord* partner_or_null(NetRecord* n) { return n && (n->flags & NET_MATCHED) ? n->partner : nullptr; }

bool pins_agree(DeviceRecord* d, int p, DeviceRecord* q, int r) {
  NetRecord* x = p < d->pin_count ? d->pins[p].net : nullptr;
  NetRecord* y = r < q->pin_count ? q->pins[r].net : nullptr;
  NetRecord* want = (y && (y->flags & NET_MATCHED)) ? y : nullptr;
  return partner_or_null(x) == want;
}

bool straight_or_crossed(DeviceRecord* d, DeviceRecord* q, int a, int b) {
  return (pins_agree(d, a, q, a) && pins_agree(d, b, q, b)) ||
         (pins_agree(d, a, q, b) && pins_agree(d, b, q, a));
}

// The gate structure of a collapse tree as the other circuit sees it: a leaf
// stands for its gate net (a first-netlist net through its partner, an
// unmatched net for nothing, as the pin checks take it), a series or parallel
// node for the sorted list of its children, with nested nodes of the same kind
// flattened.  The tree's colour is commutative and associative in the same
// way, so a stack written in another order keeps its form, while gate nets
// moved between the branches of a tree change it.
void gate_form(const DeviceRecord* node, bool first_netlist, std::string& out) {
  if (!node->left || !node->right) {
    NetRecord* g = node->pin_count > 1 ? node->pins[1].net : nullptr;
    const void* key = first_netlist ? static_cast<const void*>(partner_or_null(g))
                                    : (g && (g->flags & NET_MATCHED) ? g : nullptr);
    // As the C library prints a pointer ("%p"), without its formatter.
    if (!key) {
      out += "(nil)";
      return;
    }
    char buf[2 + 2 * sizeof(uintptr_t)];
    auto r = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(key), 16);
    out += "0x";
    out.append(buf, size_t(r.ptr - buf));
    return;
  }
  bool series = node->flags & DEV_SERIES_NODE;
  std::vector<const DeviceRecord*> todo = {node->left, node->right}, members;
  while (!todo.empty()) {
    const DeviceRecord* n = todo.back();
    todo.pop_back();
    if (n->left && n->right && bool(n->flags & DEV_SERIES_NODE) == series) {
      todo.push_back(n->left);
      todo.push_back(n->right);
    } else {
      members.push_back(n);
    }
  }
  std::vector<std::string> forms(members.size());
  for (size_t i = 0; i < members.size(); ++i) gate_form(members[i], first_netlist, forms[i]);
  std::sort(forms.begin(), forms.end());
  out += series ? "S(" : "P(";
  for (const std::string& f : forms) out += f + ",";
  out += ")";
}

bool gate_trees_agree(const DeviceRecord* d, const DeviceRecord* p) {
  std::string a, b;
  gate_form(d, true, a);
  gate_form(p, false, b);
  return a == b;
}

bool device_suspicious(DeviceRecord* d, DeviceRecord* p) {
  int t = device_type_of(d);
  if (d->flags & DEV_PSEUDO) {
    if (!(p->flags & DEV_PSEUDO) || p->member_count != d->member_count) return true;
    // The gates are checked too: a pair matched on colour alone (two pseudo
    // devices alone in their class before their gate nets were told apart)
    // may stand for different logic.
    if (!gate_trees_agree(d, p)) return true;
    if (t == 0 || t == 2 || t == 3 || t == 10 || t == 11) return !straight_or_crossed(d, p, 0, 2);
    if (t == 1 || (t >= 4 && t <= 7) || t == 14 || t == 15)
      return !(straight_or_crossed(d, p, 0, 2) && pins_agree(d, 3, p, 3));
    return false;
  }
  switch (t) {
    case 0: case 2: case 3: case 10: case 11:
      return !(pins_agree(d, 1, p, 1) && straight_or_crossed(d, p, 0, 2));
    case 1: case 4: case 5: case 6: case 7: case 14: case 15:
      return !(pins_agree(d, 1, p, 1) && pins_agree(d, 3, p, 3) && straight_or_crossed(d, p, 0, 2));
    case 18: case 20: case 22: case 25: case 27:
      return !straight_or_crossed(d, p, 0, 1);
    case 19: case 21: case 23: case 26: case 28:
      return !(straight_or_crossed(d, p, 0, 1) && pins_agree(d, 2, p, 2));
    default:
      for (int i = 0; i < d->pin_count; ++i)
        if (!pins_agree(d, i, p, i)) return true;
      return false;
  }
}

void undo_device(DeviceRecord* d, int circuit) {
  SubcktRecord* c = db().flat[circuit];
  int t = device_type_of(d);
  ++c->dev_totals[9];
  for (int i = 0; i < d->pin_count; ++i)
    if (!((d->flags & DEV_PSEUDO) && i == 1) && d->pins[i].net) d->pins[i].net->flags |= NET_SUSPICIOUS;
  d->colour0 = d->colour1 = 1;
  d->flags &= ~uint32_t(DEV_MATCHED);
  count_device(c, 3, t, -1);
  if (d->flags & DEV_SYMMETRY) {
    count_device(c, 4, t, -1);
    d->flags &= ~uint32_t(DEV_SYMMETRY);
  }
  if (d->flags & DEV_BY_LABEL) {
    count_device(c, 5, t, -1);
    d->flags &= ~uint32_t(DEV_BY_LABEL);
  }
}

void undo_nets(int circuit) {
  SubcktRecord* c = db().flat[circuit];
  for_each_entry<NetRecord>(c->nets, [c](NetRecord* n) {
    if (!(n->flags & NET_SUSPICIOUS)) return;
    ++c->net_totals[9];
    n->colour0 = n->colour1 = 1;
    if (n->flags & NET_MATCHED) {
      n->flags &= ~uint32_t(NET_MATCHED);
      n->partner = nullptr;
      --c->net_totals[3];
      if (n->flags & NET_SYMMETRY) {
        --c->net_totals[4];
        n->flags &= ~uint32_t(NET_SYMMETRY);
      }
      if (n->flags & NET_BY_LABEL) {
        --c->net_totals[5];
        n->flags &= ~uint32_t(NET_BY_LABEL);
      }
    }
  });
}
}  // namespace

void check_suspicious_matches() {
  SubcktRecord* c0 = db().flat[0];
  // Nets whose matched neighbourhoods disagree.
  std::vector<const void*> keys;
  for_each_entry<NetRecord>(c0->nets, [&](NetRecord* a) {
    if (!(a->flags & NET_MATCHED) || !a->partner) return;
    NetRecord* b = a->partner;
    if (a->connection_count == b->connection_count) return;
    keys.clear();
    for (ConnectionNode* c = a->connections; c; c = c->next)
      if ((c->device->flags & DEV_MATCHED) && c->device->partner) keys.push_back(c->device->partner);
    for (ConnectionNode* c = b->connections; c; c = c->next)
      if (c->device->flags & DEV_MATCHED) keys.push_back(c->device);
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size();) {
      size_t j = i;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      if (j - i != 2) {
        a->flags |= NET_SUSPICIOUS;
        b->flags |= NET_SUSPICIOUS;
        break;
      }
      i = j;
    }
  });
  for_each_entry<DeviceRecord>(c0->devices, [](DeviceRecord* d) {
    if (!(d->flags & DEV_MATCHED) || !d->partner) return;
    if (device_suspicious(d, d->partner)) {
      d->flags |= DEV_SUSPICIOUS;
      d->partner->flags |= DEV_SUSPICIOUS;
    }
  });
  for_each_entry<DeviceRecord>(c0->devices, [](DeviceRecord* d) {
    if (!(d->flags & DEV_MATCHED) || !(d->flags & DEV_SUSPICIOUS)) return;
    DeviceRecord* p = d->partner;
    undo_device(d, 0);
    if (p && (p->flags & DEV_SUSPICIOUS)) {
      undo_device(p, 1);
      p->partner = nullptr;
    }
    d->partner = nullptr;
  });
  undo_nets(0);
  undo_nets(1);
}

void reset_for_rematch() {
  MatchState& M = ms();
  for (DeviceRecord* d : M.dev_front) d->flags &= ~uint32_t(DEV_FRONTIER);
  for (NetRecord* n : M.net_front) n->flags &= ~uint32_t(NET_FRONTIER);
  M.dev_front.clear();
  M.net_front.clear();
  M.dev_list.clear();
  M.net_list.clear();
  for (int i = 0; i < 2; ++i) {
    SubcktRecord* c = db().flat[i];
    for_each_entry<DeviceRecord>(c->devices, [&](DeviceRecord* d) {
      if (d->flags & DEV_MATCHED) return;
      d->colour0 = d->colour1 = 1;
      d->flags &= ~uint32_t(DEV_SUSPICIOUS);
      M.dev_list.push_back(d);
    });
    c->dev_totals[9] = 0;
    for (int t = 0; t < kDeviceTypes; ++t) c->dev_counts[9][t] = 0;
  }
  for (int i = 0; i < 2; ++i) {
    SubcktRecord* c = db().flat[i];
    for_each_entry<NetRecord>(c->nets, [&](NetRecord* n) {
      if (n->flags & NET_MATCHED) return;
      n->colour0 = n->colour1 = 1;
      n->flags &= ~uint32_t(NET_SUSPICIOUS);
      M.net_list.push_back(n);
    });
    c->net_totals[9] = 0;
  }
  collect_pseudo_roots(false);
}

}  // namespace zov
