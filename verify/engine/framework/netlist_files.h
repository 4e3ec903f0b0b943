// The extractor's two small list files, read during the input pass: the
// sub-circuit list (SUBCIRCUITLIST=), pairing cell names with sub-circuit
// names and pin prefixes, and the net list (NET1=), naming nets and pads at
// points of the main cell, each entry becoming two texts of the main cell so
// that the extraction sees them as labels.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

#pragma pack(push, 1)
struct SUB_CIRCUIT {
  char cell_name[33];
  int32_t subcircuit_holder;
  int32_t pin_prefix_holder;  // 0 none
};
struct NET_ENTRY {
  char net_name[21];
  int32_t editor_layer;
  int32_t x, y;  // internal units
  char pad_id[21];
};
#pragma pack(pop)
static_assert(sizeof(SUB_CIRCUIT) == 41);
static_assert(sizeof(NET_ENTRY) == 54);

struct NetlistFiles {
  int32_t SUB_CIRCUITS = 0;         // virtual array of SUB_CIRCUIT
  int32_t default_pin_prefix = 0;   // text holder, 0 none
  // The files the extractor's command line named (SUBCIRCUITLIST=, NET1=);
  // empty when none.  The input pass reads them.
  std::string subcircuit_list_file;
  std::string net_list_file;
};
extern NetlistFiles netlist_files;

// Reads the sub-circuit list into SUB_CIRCUITS (an earlier one released).
// Kept to the end of the run; nothing reads it after the check.
void readsubc(const char* file_name);
// A new virtual array of NET_ENTRY with the file's entries.
int32_t readlist(const char* file_name);
// Adds each net list entry to the main cell as a net-name text and a pad
// text; with debug switch 6 the entries are also drawn into the current
// command output between "!Net text" and "!End Net text".
void net_text(const char* file_name, int32_t main_cell);

void reset_netlist_files();

}  // namespace engine
