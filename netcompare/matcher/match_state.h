// State shared by the matcher's modules: the four arrays colour refinement
// works on, the pass counters and the signals between the steps.
#pragma once

#include <vector>

#include "netcompare/frontend/netdb.h"

namespace zov {

// The matcher's own bit of a device's flags: a collapsed tree with both
// series and parallel nodes, whose gates carry weights of their own (set
// when the match arrays are collected, above the bits the database uses).
constexpr uint32_t DEV_MIXED_TREE = 0x80000000u;

const char* netlist_label(int index);

struct Tracker {
  int best = 0;
  int last_pass = 0;
  bool armed = true;
};

struct MatchState {
  std::vector<DeviceRecord*> dev_list, dev_front;
  std::vector<NetRecord*> net_list, net_front;
  int32_t max_pass = 1073741823;
  int device_total = 0, net_total = 0;
  int pass = 1, last_progress = 0, global_pass = 1;
  bool dev_matched = false, net_matched = false;
  int no_change = 0;
  // Classes counted by the last progress measure, and the most counted since
  // the last match.
  int measured_classes = 0, peak_classes = 0;
  bool stop = false;
  bool forced_mode = false;
  int h = 0;
  bool h_pending = true;
  int global_dev_ref = 0, global_net_ref = 0, local_dev_ref = 0, local_net_ref = 0;
  uint32_t alt_net = 0, alt_dev = 0;
  Tracker classes, nulls;
  int remaining_equivalences = 0;
  int sym_counter = 0;
  bool reset_requested = true;  // the first cycle end resets the colours
  int baseline_dev = 0, baseline_net = 0;
  DeviceRecord* broken_dev[2] = {nullptr, nullptr};
  NetRecord* broken_net[2] = {nullptr, nullptr};
  bool forced_net = false, forced_dev = false;
  bool continuation = false;
  long cont_start = 0, cont_k = 0, cont_end = 0, cont_i = 0, cont_j = 0;
  int colour_save = 0, local_break = 0, global_break = 0;
  // Collapsed devices whose gate weights a whole pass sets again after they
  // are matched, while any of their gates is unmatched.
  std::vector<DeviceRecord*> pseudo_roots;
  // Every object matched so far, in turn, and how many of them there were at
  // the last compaction of each of the four lists (device list, device
  // frontier, net list, net frontier): an object joins a list only while it
  // is unmatched, so the matched entries of a list are among those matched
  // since its last compaction.
  // The log keeps only what some list has not been compacted past: its
  // first entry is match number log_base.
  std::vector<const void*> matched_log;
  size_t log_base = 0;
  size_t compacted_at[4] = {~size_t(0), ~size_t(0), ~size_t(0), ~size_t(0)};
};

// Records a newly matched pair for the compaction of the lists; every step
// that sets an object's matched flag calls it.
void note_matched(const void* a, const void* b);

MatchState& ms();
void reset_match_state();

// Colour refinement (used by the symmetry stage too).
void refine_device_colours(std::vector<DeviceRecord*>& list, bool local);
void refine_net_colours(std::vector<NetRecord*>& list, bool local);
// Refines, after a forced pair (devices or nets, either may be null), the
// classes its change reaches until they are stable.  The classes are kept
// for the next pair until settle_finish(), which leaves the whole lists
// compacted and sorted by colour.
// The gate weights of matched collapsed devices, set again from their gates'
// colours (unmatched ones get theirs when refined).
void reweigh_matched_pseudo_devices();
// The compact copy of the circuit that the passes over whole lists read:
// built from the full lists once they are collected, its colours read again
// from the records before each cycle of passes.
// The nets' chains of connections as the size sums walked them, in the
// compact copy's terms: every device has its place in the device list the
// comparison collects next (its compact_index), every net its place in the
// net list, and a net's entries are its devices' places (-1 for a device the
// list will not hold) and pin weights in chain order.  The compact copy takes
// them over as they stand (it walks no chain again: a power net's is as long
// as the circuit).
struct CompactRef {
  int32_t index;
  uint32_t w0, w1;
};
struct ChainCopy {
  std::vector<NetRecord*> nets;
  std::vector<DeviceRecord*> devs;
  std::vector<uint32_t> at;  // where each net's entries start, and the end
  std::vector<CompactRef> entries;
};
ChainCopy& chain_copy();
void build_compact_circuit();
// From the refresh on, a cycle of passes keeps the colours of the objects in
// the copy there alone; the records take them over when the cycle ends.
void refresh_compact_colours();
void write_back_compact_colours();
void drop_compact_circuit();  // at the end of the match, the records still there
// The colours of a list's objects in its order, both in one number (equal
// when both are, see colour_key()): from the compact copy while the list is
// the one its last pass sorted, else from the records.  Only within a cycle
// of passes, where the copy follows the records.
void list_colour_keys(const std::vector<DeviceRecord*>& list, std::vector<uint64_t>& out);
void list_colour_keys(const std::vector<NetRecord*>& list, std::vector<uint64_t>& out);
uint64_t colour_key(int32_t c0, int32_t c1);
// From the device list when it still holds every device, else from the
// circuits.
void collect_pseudo_roots(bool from_list);
void settle_after_break(DeviceRecord* const* devs, NetRecord* const* nets);
// keep_keys: the breaks run next and then the next pair settles; the keys
// of the sorted lists are kept for its sort (see SortedKeys).
void settle_finish(bool keep_keys = false);
// The pick callbacks are told when the class is still in the order their
// last pick sorted it into (matches and splits only take members out); a
// net class in that order is read on lazily and its next pair handed to
// pair_net (told when it is the class's last pair).
bool break_in_settled_classes(bool (*pick_net)(std::vector<NetRecord*>&, bool),
                              bool (*pick_dev)(std::vector<DeviceRecord*>&, bool),
                              void (*pair_net)(NetRecord*, NetRecord*, bool));
// The next pair broken from the settled classes; false when none is left.
bool break_settled_symmetry();
void sort_devices_by_colour(std::vector<DeviceRecord*>& list);
void sort_nets_by_colour(std::vector<NetRecord*>& list);
void add_frontier_nets(DeviceRecord* d);
void add_frontier_devices(NetRecord* n);
void compact_devices(std::vector<DeviceRecord*>& list);
// Two devices that only their model names (checked by MODEL) keep apart.
bool model_names_differ(const DeviceRecord* a, const DeviceRecord* b);
void compact_nets(std::vector<NetRecord*>& list);
void count_matched_device(DeviceRecord* d, int stage, int delta);
void count_matched_net(int stage, int delta);
void print_pass_line();

// Symmetry and suspicious matches.
bool break_symmetry();
bool continuation_pairing();
void check_suspicious_matches();
void reset_for_rematch();

// After matching.
void compare_matched_parameters();

}  // namespace zov
