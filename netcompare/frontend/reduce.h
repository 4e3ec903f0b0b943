// Reduction of a flat netlist before matching: device filters, parasitic
// deletion, series and parallel merges, logic collapse into pseudo devices,
// and the names of the objects they make.  Also the name-equivalence file.
#pragma once

#include <vector>

#include "netcompare/frontend/netdb.h"

namespace zov {

void filter_devices(SubcktRecord* c);
// count_model_instances(c, 0) and then filter_devices(c), in one walk of the
// devices for the first pass.
void count_and_filter_devices(SubcktRecord* c);
bool filter_devices_pass(SubcktRecord* c);
void delete_small_parasitics(SubcktRecord* c);
void mark_unconnected_nets(SubcktRecord* c);
void preprocess_netlist(SubcktRecord* c);
void merge_series_parallel(SubcktRecord* c);
void merge_transistor_chains(SubcktRecord* c);
bool collapse_series_logic(SubcktRecord* c);
bool collapse_parallel_logic(SubcktRecord* c);
void count_pseudo_members(SubcktRecord* c);
void name_merged_nets(SubcktRecord* c);
void name_merged_devices(SubcktRecord* c);
void collect_pseudo_leaves(DeviceRecord* p, std::vector<DeviceRecord*>& out);
void remove_net(SubcktRecord* c, NetRecord* n);
const char* filter_reason_text(int reason);
// Shared by the collapse and chain steps.
void unlink_pin(DeviceRecord* d, int pin);
// A member leaves the circuit (its gate stays on the gate net); in the chain
// step a member that is no pseudo device also leaves the merge count.
void unlink_member_device(SubcktRecord* c, DeviceRecord* d, bool chain_step = false);
DeviceRecord* make_pseudo_device(SubcktRecord* c, DeviceRecord* a, DeviceRecord* b, bool series,
                                 int a_far, int b_far);

// Equivalences.
void read_equivalence_file(const std::string& name);
void make_label_equivalences();

}  // namespace zov
