// The layout side of the comparer and of its parasitic post-processor: the
// layout netlist text (model cards, labels, the name of the extracted
// netlist), the extracted netlist read into one flat circuit with its devices
// built from the extractor's measurements, the labels, virtual connections and
// pads of the flat layout, the P8K file that ties the layout's numbered nets
// and devices to what the comparison found, and the flat SPICE netlist.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "netcompare/frontend/netdb.h"

namespace zov {

// What is kept of one netlist's extracted netlist between opening it at the
// .EXT line and reading its records when the netlist is flattened.
struct ExtractedNetlist {
  std::string name;  // as opened
  formats::extfile::Reader reader;
  formats::extfile::Header header;
  std::vector<formats::extfile::CircuitEntry> circuits;
  std::vector<formats::extfile::DeviceEntry> devices;
  bool open = false;
};

// The P8K file of one layout netlist, built in memory from preprocessing on
// and written (through a temporary name) when it is complete.
struct P8kFile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool started = false;
};

struct LayoutState {
  ExtractedNetlist ext[2];
  P8kFile p8k[2];
  uint32_t label_phase = 0;   // 0 until the first .EXT line, then 16
  int32_t virtual_labels = 0;  // virtual labels of the circuit being labelled
  ModelRecord* ad_npn_model = nullptr;
  // Nets that a virtual connection joined, by old name: the new net's name.
  std::map<std::string, std::string> joined[2];
};

LayoutState& layout();
void reset_layout();

// Layout netlist text.
void parse_layout_netlist(const std::string& file);
// The .EXT line: opens and checks the extracted netlist of the current netlist.
void open_extracted_netlist(const std::string& name);
// The top circuit of a netlist's extracted netlist: its name and its highest
// node number.
std::string extracted_top_name(int index);
int32_t extracted_top_max_node(int index);

// The flat layout circuit of the current netlist.
SubcktRecord* build_flat_layout();

// Device construction (shared by the record reader).
bool is_parameter_text(const std::string& text);
bool apply_value_text(DeviceRecord* d, const std::string& text);
// Expands an instance of a device type bound to a subckt by its model card.
void expand_layout_subckt(ModelRecord* m, int32_t number, const std::vector<int32_t>& nodes,
                          double x, double y);

// Labels, virtual connections and pads.
void process_layout_labels(SubcktRecord* c);
void attach_layout_pads(SubcktRecord* c);
void mark_layout_power_ground(SubcktRecord* c);
void join_virtual_nets(SubcktRecord* c, LabelRecord* label);
// Joins the nets of several labels into one virtual connection under the
// first label.
void join_labelled_nets(SubcktRecord* c, const std::vector<LabelRecord*>& labels);
void remove_label_entry(SubcktRecord* c, const char* name, int row);
// The virtual connections of the name-equivalence file (several layout labels
// on one side), read while the layout is flattened.
void read_virtual_equivalences(SubcktRecord* c, const std::string& file);
int check_pad_connections();

// P8K file.
void write_p8k_file(SubcktRecord* c);
void complete_p8k_file(int index);
int decode_pseudo_node(const char* name, std::vector<int32_t>* members);
void dump_p8k_file(int index);

// Flat SPICE netlist of the layout circuit (netlist 1).
void write_flat_spice_netlist(FILE* f);
const char* netlist_format_name(int format);

}  // namespace zov
