// Match preparation: both netlists flattened, filtered and preprocessed, the
// equivalences read, the tables folded to one chain, the arrays of colour
// refinement built and the initial matches made; then the cycles of passes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"
#include "platform/env.h"

namespace zov {

namespace {
MatchState* g_ms = new MatchState;

void prepare_netlists() {
  DbState& D = db();
  bool schematic[2] = {ctl().comparison != CMP_LVL, ctl().comparison == CMP_SVS};
  const char* flat_text[2] = {"running flat on first netlist", "running flat on second netlist"};
  const char* proc_text[2] = {"processing first netlist", "processing second netlist"};
  for (int i = 0; i < 2; ++i) {
    reset_netlist_tables();
    D.current = i;
    print_message("Running flat on %s netlist....\n", netlist_label(i));
    SubcktRecord* c = schematic[i] ? build_flat_schematic() : build_flat_layout();
    count_and_filter_devices(c);
    int level = i == 0 ? 3 : 4;
    if (run().debug_level == level) dump_flat_netlist(D.block.subckts);
    if (run().debug_level == 7) {
      log_memory_usage(flat_text[i]);
      log_device_net_totals(c, 0, flat_text[i]);
    }
    print_message("Preprocessing %s netlist....\n", netlist_label(i));
    preprocess_netlist(c);
    filter_devices(c);
    count_model_instances(c, 1);
    mark_unconnected_nets(c);
    if (run().debug_level == level) dump_flat_netlist(D.block.subckts);
    save_netlist_block(i);
    if (run().debug_level == 7) {
      log_memory_usage(proc_text[i]);
      log_device_net_totals(c, 1, proc_text[i]);
    }
  }
  D.current_subckt = nullptr;
  switch (ctl().text_mode) {
    case TEXT_EQUIV:
      print_message("Parsing equivalence file....\n");
      read_equivalence_file(ctl().equivalence_file.value_or(""));
      break;
    case TEXT_AUTO: make_label_equivalences(); break;
    default: break;
  }
  dump_recognized_equivalences();
  g_ms->remaining_equivalences = D.equivalences[0].entry_count;
  for (int i = 0; i < 2; ++i) {
    NetlistBlock& b = D.saved[i];
    for (NameTable* t : {&b.params, &b.models, &b.nets, &b.pads, &b.subckts}) resize_name_table(*t, 1);
    SubcktRecord* c = D.flat[i];
    for (NameTable* t : {&c->parameters, &c->models, &c->labels, &c->devices, &c->nets})
      resize_name_table(*t, 1);
  }
  // Device size sums order the members of symmetric net classes; the walk
  // of the chains that takes them also records the chains for the compact
  // copy of the circuit, in its terms.  First the devices and nets in the
  // order the lists of the comparison hold them, each knowing its place.
  ChainCopy& copy = chain_copy();
  copy = ChainCopy{};
  size_t dev_count = 0, net_count = 0;
  for (int i = 0; i < 2; ++i) {
    dev_count += size_t(std::max(D.flat[i]->devices.entry_count, 0));
    net_count += size_t(std::max(D.flat[i]->nets.entry_count, 0));
  }
  std::vector<DeviceRecord*>& devs = copy.devs;
  std::vector<NetRecord*>& nets = copy.nets;
  devs.reserve(dev_count);
  nets.reserve(net_count);
  size_t connections = 0;
  for (int i = 0; i < 2; ++i) {
    for_each_entry<DeviceRecord>(D.flat[i]->devices, [&](DeviceRecord* d) {
      d->compact_index = int32_t(devs.size());
      devs.push_back(d);
    });
    for_each_entry<NetRecord>(D.flat[i]->nets, [&](NetRecord* n) {
      n->compact_index = int32_t(nets.size());
      nets.push_back(n);
      connections += size_t(std::max(n->connection_count, 0));
    });
  }
  // The counts only size the arrays: a chain longer than its count still
  // goes in whole.
  copy.at.reserve(nets.size() + 1);
  copy.entries.reserve(connections);
  std::vector<CompactRef>& entries = copy.entries;
  const size_t nd = devs.size();
  // A chain is walked node after node, each waiting for the one before;
  // the heads of the next chains, and their first devices, are asked for
  // ahead in stages.
  const size_t nn = nets.size();
  for (size_t i = 0; i < nn; ++i) {
    if (i + 16 < nn) __builtin_prefetch(nets[i + 16]);
    if (i + 8 < nn) __builtin_prefetch(nets[i + 8]->connections);
    if (i + 4 < nn)
      if (const ConnectionNode* c = nets[i + 4]->connections) __builtin_prefetch(c->device);
    NetRecord* n = nets[i];
    copy.at.push_back(uint32_t(entries.size()));
    long double sum = 0;
    for (ConnectionNode* c = n->connections; c; c = c->next) {
      DeviceRecord* d = c->device;
      sum += (d->flags & DEV_DRAWN) ? (long double)d->length + d->width : (long double)d->value;
      // The pin's template weights, which refinement reads from here.
      const DeviceTemplate* t = d->templ;
      bool known = t && c->pin < t->pin_count;
      c->weight0 = known ? uint32_t(t->weights0[c->pin]) : 0;
      c->weight1 = known ? uint32_t(t->weights1[c->pin]) : 0;
      const int32_t x = d->compact_index;
      const bool listed = x >= 0 && size_t(x) < nd && devs[size_t(x)] == d;
      entries.push_back({listed ? x : -1, c->weight0, c->weight1});
    }
    // Only the order matters: a sum beyond the int's range (a hostile or
    // unscaled value) takes the range's end.
    n->size_sum = !(sum > -2147483648.0L) ? INT32_MIN : sum >= 2147483647.0L ? INT32_MAX : int32_t(sum);
  }
  copy.at.push_back(uint32_t(copy.entries.size()));
}

void collect_match_arrays() {
  MatchState& M = *g_ms;
  DbState& D = db();
  size_t dcap = size_t(D.flat[0]->dev_totals[1] + D.flat[1]->dev_totals[1]);
  size_t ncap = size_t(D.flat[0]->net_totals[1] + D.flat[1]->net_totals[1]);
  M.dev_list.clear();
  M.net_list.clear();
  M.dev_front.clear();
  M.net_front.clear();
  M.dev_list.reserve(dcap);
  M.dev_front.reserve(dcap);
  M.net_list.reserve(ncap);
  M.net_front.reserve(ncap);
  // The walk of the chains listed both tables in this order just before.
  const ChainCopy& copy = chain_copy();
  M.dev_list.assign(copy.devs.begin(), copy.devs.end());
  if (M.dev_list.size() != dcap) fatal_error("^Internal error. Device count is different.");
  M.net_list.assign(copy.nets.begin(), copy.nets.end());
  if (M.net_list.size() != ncap) fatal_error("^Internal error. Net count is different.");
  collect_pseudo_roots(true);
}

void make_initial_matches() {
  MatchState& M = *g_ms;
  DbState& D = db();
  M.dev_matched = M.net_matched = false;
  for_each_entry<EquivEntry>(D.equivalences[0], [&](EquivEntry* e) {
    if (!(e->flags & 1) || !e->first_object || !e->second_object) return;
    int32_t c0, c1;
    if (e->flags & 2) {
      auto* a = static_cast<DeviceRecord*>(e->first_object);
      auto* b = static_cast<DeviceRecord*>(e->second_object);
      if (device_type_of(a) != device_type_of(b) || (a->flags & DEV_MATCHED) ||
          (b->flags & DEV_MATCHED))
        return;
      count_matched_device(a, 3, 1);
      count_matched_device(a, 5, 1);
      c0 = next_match_random(0);
      c1 = next_match_random(1);
      a->colour0 = b->colour0 = c0;
      a->colour1 = b->colour1 = c1;
      a->flags |= DEV_MATCHED | DEV_BY_LABEL;
      b->flags |= DEV_MATCHED | DEV_BY_LABEL;
      note_matched(a, b);
      a->partner = b;
      b->partner = a;
      add_frontier_nets(a);
      add_frontier_nets(b);
      --M.remaining_equivalences;
      M.dev_matched = true;
      if (run().debug_level == 7)
        print_to_log("Made initial device label match between %s and %s[%s].\n", a->name, b->name,
                     e->other_name);
    } else {
      auto* a = static_cast<NetRecord*>(e->first_object);
      auto* b = static_cast<NetRecord*>(e->second_object);
      if ((a->flags & NET_MATCHED) || (b->flags & NET_MATCHED)) return;
      count_matched_net(3, 1);
      count_matched_net(5, 1);
      c0 = next_match_random(0);
      c1 = next_match_random(1);
      a->colour0 = b->colour0 = c0;
      a->colour1 = b->colour1 = c1;
      a->flags |= NET_MATCHED | NET_BY_LABEL;
      b->flags |= NET_MATCHED | NET_BY_LABEL;
      note_matched(a, b);
      a->partner = b;
      b->partner = a;
      add_frontier_devices(a);
      add_frontier_devices(b);
      --M.remaining_equivalences;
      M.net_matched = true;
      if (run().debug_level == 7)
        print_to_log("Made initial net label match between %s[%s] and %s[%s].\n", a->name, e->name,
                     b->name, e->other_name);
    }
  });
}

int stage3_devices() { return db().flat[0]->dev_totals[3]; }
int stage3_nets() { return db().flat[0]->net_totals[3]; }

// The progress measure of a pass.
bool count_colour_blocks() {
  MatchState& M = *g_ms;
  // parts: the classes with every object of colour 0 counted as a class of
  // its own (it is alone in its class, which is why it has colour 0).
  auto measure = [](auto& list, int& classes, int& nulls, int& parts) {
    classes = 0;
    nulls = 0;
    parts = 0;
    static std::vector<uint64_t> keys;
    list_colour_keys(list, keys);
    const uint64_t zero = colour_key(0, 0);
    const size_t n = keys.size();
    size_t i = 0;
    while (i < n) {
      size_t j = i + 1;
      while (j < n && keys[j] == keys[i]) ++j;
      ++classes;
      parts += keys[i] == zero ? int(j - i) : 1;
      if (keys[i] == zero) nulls = int(j - i);
      i = j;
    }
  };
  int nc, nn, dc, dn, np, dp;
  measure(M.net_list, nc, nn, np);
  measure(M.dev_list, dc, dn, dp);
  if (run().debug_level == 7) {
    print_message("BLOCKS = Net: %d   Device: %d   Total: %d\n", nc, dc, nc + dc);
    print_message("NULLS = Net: %d   Device: %d   Total: %d\n", nn, dn, nn + dn);
  }
  // Progress is a finer partition.  Objects without a partner get colour 0
  // and share one class until the next pass sets them apart again, so a
  // count of runs would swing between two values and call every other pass
  // progress.
  int nulls = nn + dn, classes = np + dp;
  M.measured_classes = classes;
  if (M.nulls.armed) {
    if (nulls == 0) {
      M.nulls.armed = false;
    } else {
      if (M.nulls.last_pass == 0) {
        M.nulls.last_pass = M.global_pass;
        M.nulls.best = 0;
      } else if (M.nulls.last_pass != M.global_pass - 1) {
        M.nulls.best = 0;
      }
      bool up = nulls > M.nulls.best;
      M.nulls.best = nulls;
      M.nulls.last_pass = M.global_pass;
      if (!up) M.nulls.armed = false;
      return up;
    }
  }
  if (M.classes.last_pass != M.global_pass - 1) M.classes.best = 0;
  bool up = classes > M.classes.best;
  M.classes.best = classes;
  M.classes.last_pass = M.global_pass;
  return up;
}

void colour_reset() {
  MatchState& M = *g_ms;
  M.classes.last_pass = M.nulls.last_pass = 0;
  M.forced_mode = true;
  M.sym_counter = 0;
  M.peak_classes = 0;  // the classes start over
  for (DeviceRecord* d : M.dev_list) d->colour0 = d->colour1 = 1;
  for (NetRecord* n : M.net_list) n->colour0 = n->colour1 = 1;
  M.baseline_dev = stage3_devices();
  M.baseline_net = stage3_nets();
}

void clear_frontiers() {
  MatchState& M = *g_ms;
  for (DeviceRecord* d : M.dev_front) d->flags &= ~uint32_t(DEV_FRONTIER);
  for (NetRecord* n : M.net_front) n->flags &= ~uint32_t(NET_FRONTIER);
  M.dev_front.clear();
  M.net_front.clear();
}

// A pass that matched nothing counts towards the stop, unless it split the
// lists into more classes than any pass since the last match: refinement
// along long identical rows (chains of hundreds of cells, each row like every
// other) takes hundreds of passes before anything can be paired, and stopping
// then would leave the whole circuit unmatched.  The count of classes can
// only grow so far, so passes that swing between two counts (objects without
// a partner, zeroed and refined again) still come to the stop.
void update_no_change(int dev_before, int net_before, bool measured = false) {
  MatchState& M = *g_ms;
  if (stage3_devices() != dev_before || stage3_nets() != net_before) {
    M.no_change = 0;
    M.peak_classes = 0;
    return;
  }
  if (measured && M.measured_classes > M.peak_classes) {
    M.peak_classes = M.measured_classes;
    M.no_change = 0;
    return;
  }
  if (++M.no_change > 100) M.stop = true;
}

// The symmetry stage; false when nothing was left to break.
bool symmetry_stage(int dev_before, int net_before) {
  MatchState& M = *g_ms;
  if (M.sym_counter == 0) {
    if (stage3_devices() == M.baseline_dev && stage3_nets() == M.baseline_net) M.sym_counter = 1;
    else M.reset_requested = true;
  } else if (M.sym_counter < 15) {
    ++M.sym_counter;
  } else {
    M.reset_requested = true;
  }
  print_message("Checking for symmetry .....\n");
  M.forced_net = M.forced_dev = false;
  if (!break_symmetry()) return false;
  clear_frontiers();
  for (bool first = true;; first = false) {
    if (!first) {
      // The next pair comes from the settled classes; the user's choices and
      // the equivalences look at the whole lists.
      if (!break_settled_symmetry()) {
        settle_finish(true);
        M.continuation = false;
        if (!break_symmetry()) break;
      }
    }
    // The forced pair's change spreads through the classes it reaches; when
    // they stand, no unmatched object has a reason to change colour, and the
    // next pair is broken at once, without passes over the whole lists.
    if (M.forced_dev) {
      M.forced_dev = false;
      settle_after_break(M.broken_dev, nullptr);
    } else if (M.forced_net) {
      M.forced_net = false;
      settle_after_break(nullptr, M.broken_net);
    }
    ++M.colour_save;
  }
  settle_finish();
  update_no_change(dev_before, net_before);
  return true;
}

// One cycle of passes.
void run_cycle(int& dev_before, int& net_before) {
  MatchState& M = *g_ms;
  M.pass = 1;
  M.last_progress = 0;
  M.h_pending = true;
  refresh_compact_colours();
  for (;;) {
    M.dev_matched = M.net_matched = false;
    dev_before = stage3_devices();
    net_before = stage3_nets();
    refine_device_colours(M.dev_list, false);
    reweigh_matched_pseudo_devices();
    refine_net_colours(M.net_list, false);
    if (M.dev_matched) compact_devices(M.dev_list);
    if (M.net_matched) compact_nets(M.net_list);
    print_pass_line();
    bool went_local = false, measured = false;
    if (M.forced_mode) {
      if (M.h < M.pass) M.forced_mode = false;
      else M.last_progress = M.pass;
    } else if (ctl().local_matching && M.global_dev_ref > 10 && M.global_net_ref > 10 &&
               M.dev_front.size() > 10 && M.net_front.size() > 10) {
      print_message("Going local .....\n");
      went_local = true;
      int d0 = stage3_devices(), n0 = stage3_nets();
      do {
        M.dev_matched = M.net_matched = false;
        compact_devices(M.dev_front);
        if (!M.dev_front.empty()) refine_device_colours(M.dev_front, true);
        compact_nets(M.net_front);
        if (!M.net_front.empty()) refine_net_colours(M.net_front, true);
      } while (M.dev_matched || M.net_matched);
      if (stage3_devices() != d0 || stage3_nets() != n0) {
        compact_devices(M.dev_list);
        compact_nets(M.net_list);
      }
    }
    if (M.pass > M.last_progress) {
      if (M.h_pending) {
        M.h = M.pass < 4 ? 4 : M.pass;
        M.h_pending = false;
      }
      if (went_local) {
        sort_nets_by_colour(M.net_list);
        sort_devices_by_colour(M.dev_list);
      }
      measured = true;
      if (count_colour_blocks()) M.last_progress = M.pass;
    }
    ++M.pass;
    ++M.global_pass;
    update_no_change(dev_before, net_before, measured);
    if (M.global_pass - 1 > M.max_pass) M.stop = true;
    if (M.stop) return;
    if (M.dev_list.empty() && M.net_list.empty()) {
      print_pass_line();
      return;
    }
    if (M.pass - M.last_progress >= ctl().no_progress_limit) return;
  }
}
}  // namespace

MatchState& ms() { return *g_ms; }

void reset_match_state() {
  delete g_ms;
  g_ms = new MatchState;
}

void count_matched_device(DeviceRecord* d, int stage, int delta) {
  int t = device_type_of(d);
  for (int i = 0; i < 2; ++i) count_device(db().flat[i], stage, t, delta);
}

void note_matched(const void* a, const void* b) {
  g_ms->matched_log.push_back(a);
  g_ms->matched_log.push_back(b);
}

void count_matched_net(int stage, int delta) {
  for (int i = 0; i < 2; ++i) db().flat[i]->net_totals[stage] += delta;
}

void print_pass_line() {
  MatchState& M = *g_ms;
  print_message("Pass #%-3d : Devices matched: %-6d of %-6d  Nets matched: %-6d of %-6d\n",
                M.global_pass, 2 * stage3_devices(), M.device_total, 2 * stage3_nets(),
                M.net_total);
}

void match_netlists() {
  MatchState& M = *g_ms;
  if (auto v = platform::get_env("MAX_PASS")) M.max_pass = std::atoi(v->c_str());
  std::printf("MAX_PASS=%d\n", int(M.max_pass));
  prepare_netlists();
  collect_match_arrays();
  if (run().debug_level == 7) log_memory_usage("AFTER COLOR LIST");
  M.device_total = int(M.dev_list.size());
  M.net_total = int(M.net_list.size());
  make_initial_matches();
  build_compact_circuit();
  if (M.dev_matched) compact_devices(M.dev_list);
  if (M.net_matched) compact_nets(M.net_list);
  int rematches = 3;
  int dev_before = 0, net_before = 0;
  for (;;) {
    run_cycle(dev_before, net_before);
    write_back_compact_colours();
    M.nulls.armed = true;
    bool done = M.stop || (M.dev_list.empty() && M.net_list.empty());
    if (!done) {
      if (M.reset_requested) {
        M.reset_requested = false;
        colour_reset();
        continue;
      }
      if (symmetry_stage(dev_before, net_before)) continue;
    }
    print_message("Checking for suspicious matches .....\n");
    check_suspicious_matches();
    print_pass_line();
    SubcktRecord* c0 = db().flat[0];
    if ((c0->dev_totals[9] || c0->net_totals[9]) && rematches > 0) {
      print_message("Rematching .....\n");
      reset_for_rematch();
      M.peak_classes = 0;
      --rematches;
      continue;
    }
    drop_compact_circuit();
    print_message("Done .....\n\n");
    check_pad_connections();
    compare_matched_parameters();
    if (run().debug_level == 7) {
      print_to_log("local_break=%d global_break=%d global_color_save=%d\n", M.local_break,
                   M.global_break, M.colour_save);
      print_to_log("local_matches[dev+net]=%d+%d global_matches[dev+net]=%d+%d\n",
                   M.local_dev_ref, M.local_net_ref, M.global_dev_ref, M.global_net_ref);
      print_to_log("suspicious_dev_matches=%d+%d suspicious_net_matches=%d+%d\n",
                   int(c0->dev_totals[9]), int(db().flat[1]->dev_totals[9]),
                   int(c0->net_totals[9]), int(db().flat[1]->net_totals[9]));
    }
    return;
  }
}

}  // namespace zov
