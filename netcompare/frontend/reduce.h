// Reduction of a flat netlist before matching: device filters, parasitic
// deletion, series and parallel merges, logic collapse into pseudo devices,
// and the names of the objects they make.  Also the name-equivalence file.
#pragma once

#include <vector>

#include "netcompare/frontend/netdb.h"

namespace zov {

void filter_devices(SubcktRecord* c);
bool filter_devices_pass(SubcktRecord* c);
void delete_small_parasitics(SubcktRecord* c);
void mark_unconnected_nets(SubcktRecord* c);
void preprocess_netlist(SubcktRecord* c);
void merge_series_parallel(SubcktRecord* c);
void merge_transistor_chains(SubcktRecord* c);
bool collapse_series_logic(SubcktRecord* c);
bool collapse_parallel_logic(SubcktRecord* c);
void count_pseudo_members(SubcktRecord* c);
void collect_pseudo_leaves(DeviceRecord* p, std::vector<DeviceRecord*>& out);
void remove_net(SubcktRecord* c, NetRecord* n);
const char* filter_reason_text(int reason);

// Equivalences.
void read_equivalence_file(const std::string& name);
void make_label_equivalences();

}  // namespace zov
