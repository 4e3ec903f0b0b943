// The extractor's checks after the cells are run: the device checks and the
// device cells, the electrical checks (shorts, opens, labels, unconnected
// items, optional terminals), the node-information file and the node degree
// report, and the node search and listings at the end of the run.
// The run driver and the close-up call these.
#pragma once

#include <cstdint>
#include <string>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/figlookup.h"

namespace extractor {

// What the checks found; zeroed by main, printed by the close-up.
struct EccCounters {
  int32_t shorts = 0;
  int32_t open_fragments = 0;
  int32_t unattached_texts = 0;
  int32_t multiple_ids = 0;
  int32_t missing_ids = 0;
  int32_t unconnected_nodes = 0;
  int32_t optional_errors = 0;       // errors in optional connections
  int32_t hierarchy_violations = 0;  // device ID polygons violating the hierarchy
  int32_t duplicate_devices = 0;     // devices after the first of their ID polygon
  int32_t illegal_cell_connections = 0;  // connections to non-pin nodes of device cells
  uint8_t ecc_ran = 0;               // the electrical checks ran
  uint8_t ecc_off = 0;               // the rule set or its layers rule them out
};
EccCounters& ecc_counters();

// The switches of the checks.  Main fills them from its command line
// (the defaults are the command line's); the checks read nothing else of
// the options.
struct CheckSettings {
  uint8_t duplicate_ids = 1;     // NODUPIDCHECK / DUPIDCHECK
  uint8_t shorts = 1;            // NOSHORTS, NOECC
  uint8_t opens = 1;             // NOOPEN
  uint8_t unattached = 1;        // NOUNATTACHED
  uint8_t unconnected = 1;       // NOUNCONNECTED
  uint8_t optional_terminals = 0;  // DEVICES
  uint8_t multiple_ids = 1;      // MULTIIDS (on by default)
  uint8_t cell_texts_name_nodes = 0;  // design-cell texts name nodes
  uint8_t show_locations = 0;    // the degree report lists devices by location
  int node_file_flags = 0;       // bit 1: node file; bit 2: detailed listing
  std::string node_prefix;       // NODE=, at most 5 characters
  std::string nc_name;           // "NC" with DEVICES, else empty
  int32_t search_depth = 50;     // SEARCHDEPTH=
  int path_detail = 0;           // debug entry 7: 0, 1 or 2
  uint8_t list_labeled_nodes = 0;  // debug entry 19
  uint8_t search_trace = 0;      // debug entry 4
  uint8_t show_save = 0;         // SHOWSAVE
  std::string program_root = "ZARN";  // the node-information file's writer
  int32_t disjoint_nets = 0;     // the rule file's net lists (31-byte names), 0 none
  int32_t unconnected_nets = 0;
  int32_t nodes_stream = 0;      // binary stream of the node file (.LIS), 0 none
  int32_t degree_stream = 0;     // text stream of the degree report (.DEG), 0 none
};
CheckSettings& check_settings();

// Everything the checks keep between calls, for tests.
void reset_checks();

// ---- Device checks and device cells ---------------------------------------------------------
// Duplicate ID polygons over DEVICES; "Duplicate device instances." stops
// the run when two devices of one type came from one polygon.
void checkdev();
int32_t get_duplicate_device_count();
// The device-cell instances of the main cell (into "SUBCIR INST" and
// "SUBC INST PINS" of the circuit being written) and the illegal
// connections to device cells below this cell.
void readpasd(engine::CELL_RECORDS cell);
// The connectivity core's renumbering hook (kind 0 nodes, 1 connections,
// 2 stamps), installed as ProgramHooks::change_part_numbers.
void change_part_numbers(int32_t transforms, int kind);

// ---- Node-information file and degree report ------------------------------------------------
// Writes the whole node-information file to `path` (under a temporary name,
// renamed when complete; the previous file becomes `backup` when given).
void writepr1(const std::string& path, const std::string& backup = {});
// The per-circuit listing of the cell's devices by location, into the
// degree report when it is open and show locations is on.
void list_device_locations(int32_t cell);
// The pin degree report of one circuit: `pins` ("Device stamp list": i32
// pin node, i32 location index), `locations` ("Device locations").
void pin_degree_report(int32_t pins, int32_t locations, int stream, const char* title);

// ---- Electrical checks ----------------------------------------------------------------------
// Called by main after the rules are loaded: marks the checks off when the
// rule set asks for none or no layer carries node labels.
void ecc_allowed_check();
int ecc_ran();
// The check driver: shorts, opens, unconnected items, labels, optional terminals.
void zov3();

#pragma pack(push, 1)
// One labelled node of the main cell.
struct NODE_NAMES {
  char name[82];
  int32_t node;
  int32_t holder;
  int32_t tag;  // -1 none, -100 the no-connection tag
};
static_assert(sizeof(NODE_NAMES) == 94);

// One optional terminal label.
struct TERMINAL {
  int32_t figure;
  int32_t node;
  int32_t zero;
  int32_t or_group;
  int32_t xor_group;
  int32_t or_count;
  char name[82];
  int16_t touches;
};
static_assert(sizeof(TERMINAL) == 108);
#pragma pack(pop)

int32_t shorts(int32_t cell, int32_t* short_count);  // returns a NODE_NAMES array
void dups(int32_t cell, int32_t names);
void ashort(int32_t cell, int32_t node, const char* name_1, const char* name_2);
void labels(int32_t cell, int32_t xors, int32_t ors);
void unconn(int32_t cell, int32_t names);
void checkors(int32_t xors, int32_t ors);
int extrterm(const engine::FIGURE_INSTANCE& figure, TERMINAL* record);
// The tag of a name: -1 none, -100 prefix + "NC", else the number after
// the node prefix.
int32_t node_tag(const char* name, int want_terminals);

// ---- Node search ----------------------------------------------------------------------------
// Text flags: 1 texts found are logged, 2 also to the console, 4 written as
// texts on the outline layer.
int32_t outline_node(int32_t cell, int32_t node, int outline_layer, int label_on, int text_flags,
                     const char* format, ...) __attribute__((format(printf, 6, 7)));
int32_t outline_connection(int32_t cell, int32_t connection, int layer, int outline_layer, int label_on,
                           int text_flags, const char* format, ...) __attribute__((format(printf, 7, 8)));
int32_t list_node_items(int32_t cell, int32_t node, int polygon_listing);
// Appends FIGURE_INSTANCE items; node and connection -1 gather everything
// of the kinds (128 polygons, 256 boxes, text kinds 1-64) and layer asked.
void gather_node_figures(int32_t cell, int layer, int32_t node, int32_t connection, int32_t figures,
                         int kind_mask);
int node_has_figures(int32_t cell, int32_t node);
// The node listing into the log and the node file.
void allnodes();
void dispnode(int32_t cell, int32_t node);

}  // namespace extractor
