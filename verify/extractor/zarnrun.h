// ZARN the program: its main and command line, the run driver and close-up,
// the netlist writer, subcircuit cells and device pins, the device output and
// the run state they share.
//
// Cell record fields the extractor keeps (CELL_RECORDS, cells.h):
//   subcircuit_number (16)   1-based declaration number when the cell is a subcircuit
//   definition_number (18)   the subcircuit list number (either kind), 0 none
//   device_cell_number (28)  1-based declaration number when the cell is a device cell
//   pin_nodes (545)          first index and count of the cell's pins in "CELL PINS"
//   extractor_585[4], [5]    (601, 605) first index and count of its value texts in "VALUE TEXT"
//   extractor_729            node of a device cell itself (0 until looked up)
//   extractor_733[0]         the cell is or holds a device cell
//   extractor_733[1]         the cell holds subcircuits
#pragma once

#include <cstdint>
#include <string>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"

namespace extractor {

constexpr const char* kProgramName = "ZARN";
constexpr const char* kVersionText = "Version 1.57";
constexpr double kVersionNumber = 1.57;
constexpr const char* kCompilerName = "RULESZARN";
constexpr const char* kRulesTitle = "RULES-TO-ZARN FILE";
constexpr int16_t kRulesKind = 228;
constexpr const char* kScratchBase = "$ZARNVIRT.000";
constexpr const char* kCommandRecord = "ZARN1CMD.$$$";

// Exit codes: the run finished, or nothing it wrote may be trusted (a crash,
// a stop on an error, a canceled run).
constexpr int kExitFinished = 0;
constexpr int kExitFailed = 10;

// The extractor's own options, filled from its command line; never written to
// a file.
struct EXTRACTOR_OPTIONS {
  uint8_t show_devices = 0;        // SHOWDEVICES: "Final devices", "Final cell devices"
  uint8_t device_names = 1;        // per-type device-name table of the netlist writer
  uint8_t show_locations = 1;      // device location listing in the degree report
  uint8_t free_text = 0;           // FREETEXT: every named node's text into the netlist
  uint8_t duplicate_id_check = 1;  // NODUPIDCHECK, DUPIDCHECK
  uint8_t auto_subcircuits = 0;    // AUTOSUBCIRCUITS
  char netlist_file[518] = {};     // empty: no netlist
  char degree_file[260] = {};      // empty: no degree report
  int16_t netlist_log_level = 0;   // LOGEXT-
  int16_t show_node_bits = 1;      // TYPESHOWNODES=: 1, 2 list items, 4 outline
  int16_t outline_layer = 99;      // OUTLINENODESLAYER=
  char outline_log_name[259] = {}; // LOGP9K-; nothing reads it
};
extern EXTRACTOR_OPTIONS extractor_options;

// The switches of the extractor's run that its command line sets beside the
// engine's RUN_OPTIONS (the node-information file name and the clear-layers
// switch live there).
struct ExtractorSwitches {
  uint8_t ecc = 1;                 // electrical checks (NOSHORTS, NOECC)
  uint8_t ecc_opens = 1;           // NOOPEN
  uint8_t ecc_unattached = 1;      // NOUNATTACHED
  uint8_t ecc_unconnected = 1;     // NOUNCONNECTED
  int8_t label_source = -1;        // 1 texts in the cells, 2 the net list; -1 unset until the end of the parse
  uint8_t full_flatten = 1;        // PARTFLATTEN clears it
  int32_t search_depth = 50;       // SEARCHDEPTH=
  int8_t device_test = -1;         // DEVICES; -1 unset until the end of the parse, then 0
  char no_connection_label[8] = {};  // "NC" with DEVICES
  uint8_t multiple_ids = 1;        // MULTIIDS
  int16_t node_file_flags = 8;     // 1 NODEFILE, 2 PRINTNODES, 8 always
  uint8_t node_names = 1;          // ALPHANODES, NOALPAHNODES
  uint8_t show_tavo = 0;           // SHOWTAVO: accepted, nothing reads it
  char node_prefix[6] = {};        // NODE=, at most 5 characters
  char subcircuit_list_file[260] = {};  // SUBCIRCUITLIST=
  char net_list_file[260] = {};         // NET1=
  uint8_t delete_node_info = 1;    // DELP1K, NODELP1K
};
extern ExtractorSwitches extractor_switches;

// Run state shared by main, the engine hooks and the close-up.
struct ZarnRunState {
  uint8_t run_stage = 2;        // 2 starting, 1 running, 0 ended (or stopped by the user)
  uint8_t run_finished = 0;     // set just before "Done."
  uint8_t crash_detail = 0;     // 1: the stop explained itself; the crash report is short
  int32_t device_test_state = 0;  // the device-test switch, copied after the node-information file
  uint8_t rules_loaded = 0;
  int64_t memory_at_start = 0;  // bytes the memory probe found
  int32_t node_file = 0;        // binary stream of the node file (.LIS), 0 none
  int32_t node_info_stream = 0; // binary stream of the node-information file (.P1K), 0 none
  int32_t degree_stream = 0;    // text stream of the degree report (.DEG), 0 none
  std::string program_file;     // argv[0]
  std::string full_rules_path;
  std::string command_line;     // as given, after the program name
};
extern ZarnRunState zarn_run;

// The device arrays, made by main: "DEVICES" (352), "DEVICE PARTS" (26),
// "DEVICE TEXT" (14), "VALUE TEXT" (4), "CELL PINS" (14).  0 before main
// made them.
struct DeviceArrays {
  int32_t DEVICES = 0;
  int32_t DEVICE_PARTS = 0;
  int32_t DEVICE_TEXT = 0;
  int32_t VALUE_TEXT = 0;
  int32_t CELL_PINS = 0;
  // The circuit being written: device-cell instances (29-byte items, filled by
  // the device-cell check) and their pin nodes (i32); 0 outside a cell.
  int32_t SUBCIR_INST = 0;
  int32_t SUBC_INST_PINS = 0;
};
extern DeviceArrays device_arrays;

#pragma pack(push, 1)
// "CELL PINS": one per declared pin of each device cell, in pin order; all 0
// for a pin that was not found.
struct CELL_PIN {
  int16_t layer;
  int32_t pin_number;
  int32_t node;
  int32_t connection;
};
// "SUBCIR INST": one device-cell instance of the circuit being written.
struct SUBCIRCUIT_INSTANCE {
  int32_t device_cell_number;
  int32_t node;
  int32_t cell;
  uint8_t flag;
  int32_t first_pin;
  int32_t pin_count;
  int32_t x, y;
};
#pragma pack(pop)
static_assert(sizeof(CELL_PIN) == 14);
static_assert(sizeof(SUBCIRCUIT_INSTANCE) == 29);

// ---- main and command line ----
// The program entry: argv[1..] are the command line.  Returns the exit code.
int zarn_main(int argc, char** argv);
// Parses the whole command line into the engine's run options and the
// extractor's options and switches; record receives the 355-byte file record
// of the run files (may be null).
void ncmdline(EXTRACTOR_OPTIONS& options, int argc, const char* program, const char* version,
              const char* rules_extension, const char* log_extension, void* record);
// The command line as given, after the program name.
const char* get_command_line();
// Bytes the memory probe at start found available.
int64_t get_memory_at_start();

// ---- run driver and close-up ----
void run_extraction(const char* title, int16_t kind, double version);
// The close-up hook: 0 when the run finished, 10 otherwise.
int close_up_run();
void generate_outline();
void rerun_hint(const char* program, const char* node_info_name);
void write_run_record(int32_t stream, const char* title, int16_t kind, double version, const char* rules_file,
                      const char* design_file, const char* third_file);
// The engine's per-pass device need: nothing to do in the extractor.
void set_zarn_need(const formats::rulefile::Action& action);

// ---- netlist writer ----
void netout(const char* netlist_file);
void start_cell_circuit(int32_t cell);
void close_cell_circuit(int32_t cell);
void skip_cell_circuit(int32_t cell);
// Circuit table, end mark and final header; the finished file replaces the
// earlier netlist.
void close_netlist();
bool netlist_open();
// A cell is a circuit when the netlist is open and it is the top cell or a
// subcircuit.
bool is_circuit(const engine::CELL_RECORDS& cell);
// The found-devices table (one count per operation number of the device
// actions): cleared by the run driver, counted by the device output
// (output_device).
void clear_found_devices();
void count_found_device(int16_t operation);
int32_t found_device_count(int16_t operation);
// The per-type device names (34 characters), empty for an unnamed type.
const char* device_type_name(int32_t type);

// ---- subcircuits, pins, value texts, stamp errors ----
void setcells();
// The declaration's name, or "UNDEFINED SUBCIRCUIT DEVICE %d".
const char* subcircuit_name(int32_t list_number);
// The declaration (1-based) from the rule file's "Subckts".
formats::rulefile::SubcktRecord get_subcircuit(int32_t list_number);
int32_t subcircuit_count();
void set_cell_pins(engine::CELL_RECORDS& cell);
void collect_value_texts(int32_t value_list, engine::CELL_RECORDS& cell, int16_t layer);
void start_stamp_errors();
void add_stamp_error(int16_t layer, int32_t node, int32_t stamp);
void report_stamp_errors();
// "Final devices" and "Final cell devices".
void list_devices(const char* title);
void list_device_cell_instances(const char* title);

// ---- engine hooks ----
// Opcodes 29 and 30 go to the device steps; any other stops the run.
void dozarn(formats::rulefile::Action action);
void install_extractor_hooks();

// Module state back to its start, for tests that run zarn_main in-process.
void reset_extractor();

}  // namespace extractor
