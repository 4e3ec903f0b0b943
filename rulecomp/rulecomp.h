// The rule compiler, one source built as GCRULES (design rules, .BB) and
// RULESZARN (extraction rules, .LL).  It reads a rule source file statement by
// statement through the runtime's token reader, builds the layer table and
// the action list, reviews the rules, places the actions into passes, lists
// the result into its log and writes the compiled rule file.
//
// This header holds the compiler's tables and state (one struct per module,
// each with its reset) and the routines the modules call of each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/rulefile.h"
#include "verify/runtime/tokens.h"

namespace rulecomp {

namespace rf = formats::rulefile;
namespace act = formats::rulefile::act;
using rf::Action;
using rf::LayerId;
using runtime::token_record;

// ---- Statement keywords ------------------------------------------------------------------------

enum Keyword : int32_t {
  kwREM = 0, kwNOT, kwAND, kwOR, kwXOR, kwCONST, kwINPUT, kwOUTPUT, kwMODIFY, kwSCRATCH,
  kwLAYER = 10, kwLAYERS, kwERRORS, kwRENAME, kwDELETE, kwSHRINK, kwBLOAT, kwMINWIDTH, kwMINNOTCH,
  kwMINSIDE, kwMINANGLE = 20, kwMAXANGLE, kwMINSPACING, kwDEBUG, kwPANELX, kwPANELY, kwRECTANGLES,
  kwBADPOLY, kwGEOMETRY, kwMAXCOUNT, kwINCLUDE = 30, kwSKIPPEDPOLY, kwOFFGRID, kwNDIV, kwSWAPX,
  kwSWAPY, kwDETAIL, kwMAXQUAD, kwTOUCHING, kwBORDER, kwBLOATANGLE = 40, kwDANGERCELL,
  kwERRORLAYER, kwCONNECT, kwLABEL, kwMUST, kwDISJOINT, kwUNCONNECTED, kwPATHLAYER, kwALLDANGER,
  kwCUTRESOLUTION = 50, kwSNAP, kwSNAP45, kwATTACH, kwPADSIZE, kwOVERLAPPING, kwSTAMP, kwISLANDS,
  kwLIST, kw286ONLY, kwAAONLY = 60, kwENDAA, kwWARNACUTE, kwDEVICE, kwRESISTOR, kwTRANSISTOR,
  kwPINS, kwSUBCIRCUIT, kwMINAREA, kwALLSAFE, kwSAFECELL = 70, kwSAVE, kwNOSAVE, kwFLATTEN,
  kwNOFLATTEN, kwCAPACITOR, kwDANGERLAYER, kwSAFELAYER, kwBOUNDS, kwASPECTRATIO, kwISBOX = 80,
  kwBRIDGE, kwCOMMENT, kwINCELL, kwMAXREACH, kwMAXBOXREACH, kw2ONLY, kw4ONLY, kw3ONLY, kwEND3,
  kwPDRANTENNALAYER = 90, kwPDRGROUNDLAYER, kwPDRDEVICELAYER, kwAVRATIO, kwPVRATIO, kwASRATIO,
  kwPSRATIO, kwDEVICELAYER, kwSMOOTH, kwDEVICECELL, kwRULESET = 100, kwNOECC, kwUSECASE,
  kwNOCASE, kwMINBORDER, kwOOPSLAYERS, kwNOMASK, kwCHECKINPUT, kwNOCHECKINPUT, kwNORUL,
  kwSTOPONMAXCOUNT = 110, kwALLOWQUICK, kwISCIRCLE, kwMAXCIRCLEREACH, kwHOLEAREAFRACTION,
  kwMAXSPACING, kwNODE, kwSAMEPOLYGON, kwNOHIERWARNING, kwAREARATIO, kwNOWARNACUTE = 120,
  kwMINFILL, kwPANELVERTICES, kwNOPANELS, kwWIREWIDTH, kwNOLOGACUTE, kwEXTENT, kwEXTENTIN,
  kwMINMEMORY = 128
};
constexpr int kKeywordCount = 129;

// Rule kinds admitting a keyword (bits): D design, E extraction, A area ratio.
constexpr uint8_t kD = 1, kE = 2, kA = 4;
struct KeywordEntry {
  const char* text;
  uint8_t kinds;
};
extern const KeywordEntry kKeywords[kKeywordCount];
const char* keyword_text(int keyword);

// ---- Layer table ---------------------------------------------------------------------------------

// The compiler's bookkeeping of a layer, beside its LAYER_ID part.
struct LayerState {
  int16_t version_count = 0;
  int16_t stamp_action = 0;     // action_serial + 1 of a STAMP.1 whose second step is pending
  int16_t stamped_by = 0;       // the same on the STAMP.1's outputs
  int32_t produced_kind = 0;    // 1 layer output, 2 error output
  int32_t ever_generated = 0;
  int32_t currently_set = 0;
  int32_t read_since_set = 0;
  int16_t connect_pass = 0;
  int16_t stamp_done_pass = 0;
  int16_t stamp_pass = 0;
  int16_t stamp_group = 0;
  int16_t used_number = 0;      // number in the compiled file; 0 = not written
  int32_t tag_number = 0;
  uint8_t needs_connect = 0;
  uint8_t used_in_device = 0;
  uint8_t used_in_spacing = 0;
  uint8_t is_connected = 0;
  uint8_t used_to_stamp = 0;
  uint8_t stamp_group_set = 0;  // stamp_group holds the group of the layer's first STAMP
  int32_t layer_number = 0;
  int16_t version_pass = 0;
  int16_t last_read_pass = 0;
  int32_t defined_line = 0;     // 0 or less for generated layers
  uint8_t extent_operand = 0;
  // The earliest pass of a check that must see the layer's figures whole,
  // joined by their connection from the pieces that panels stored.
  int16_t whole_figure_pass = 0;
};

struct LayerRecord {
  LayerId id{};
  LayerState s{};
};

struct Tables {
  std::vector<LayerRecord> layers;  // 0 .. kMaxLayers; record 0 stays zero
  std::unordered_map<std::string, int> numbers;  // layer number by name
  int32_t layer_count = 0;
  int16_t used_layer_count = 0;
  int32_t actions = 0;              // virtual array "Actions"
  int32_t action_serial = 0;        // the next action_serial
  std::string statement_text;       // the statement under way (at most 80 characters)
};
extern Tables tables;

void create_layer_table();
LayerRecord& layer(int number);  // stops on a number outside 0..layer_count
int add_layer(const LayerId& record, int line, const char* where);
// A new version of the layer for an action that writes it in the pass; sets
// *copy_serial_taken when the copy of the earlier contents took the next
// serial number, so that the action must take one after it.
int new_layer_version(int layer, int pass, int* copy_serial_taken = nullptr);
int make_layer_version(int layer, Action* copy, int pass, const char* suffix);
int layer_available(int layer, int pass, int write);
int find_layer(const token_record& token);
int find_layer_by_name(const char* name);
const char* layer_name(int number);
const char* layer_name_with_editor_layers(int number);
int is_input_layer(int number);
void set_needs_connect(int number);
void mark_layer_read(int number);
void mark_action_operands_read(const Action& a);
void number_used_layers(const std::vector<uint8_t>& flags);
void assign_connect_groups();
void mark_error_layers();
int rule_kind();

// ---- Action list ---------------------------------------------------------------------------------

void add_action(Action a, const char* where);
void add_connect_actions();
void insert_stamp_step(int mark);  // mark: the STAMP.1's action_serial + 1
void replace_layer_in_action(Action* a, int old_layer, int new_layer, int inputs, int outputs);
Action get_action(int32_t index, const char* where);
void put_action(int32_t index, const Action& a, const char* where);
int32_t action_count();
void set_rule_set_membership(Action* a);
// The layers an action reads besides in_layer_1..3 (text layers, terminals,
// node layers), up to the first 0 or the list's bound; calls f(layer).
template <class F>
void for_each_terminal_layer(const Action& a, F f);
// Every layer an action reads: its inputs, terminals, node layers and the
// layers of its area-ratio lists (each layer once per mention, zeros left out).
template <class F>
void for_each_read_layer(const Action& a, F f);

// ---- Passes --------------------------------------------------------------------------------------

struct Passes {
  int32_t highest_pass = 0;
  int32_t max_connect_pass = 0;
  double max_reach = 10000.0;
  double max_box_reach = 10.0;
  double max_circle_reach = 10.0;
  int32_t tag_count = 0;
  int32_t acute_tag = 0;
  int32_t step_passes = 0;  // virtual array "Step passes"
};
extern Passes passes;

void pass_action(Action* a);
void area_ratio_pass(int count, const int16_t* list, int* pass);
void mark_outputs_written(const Action& a, int layer, int pass);
// The pass from which an output that the action writes in the pass may be read.
int output_ready_pass(const Action& a, int pass);
// Whether the action writes layer contents (rather than error lines) into
// its outputs.
bool writes_contents(const Action& a);
void mark_inputs_read(const Action& a);
void mark_area_layers(const Action& a);
void assign_passes();
void sort_actions(int32_t array);
double largest_border();
double action_reach(const Action& a);
void set_compiler_border_source();

// ---- Statements ----------------------------------------------------------------------------------

struct Statements {
  uint8_t allowed[kKeywordCount] = {};
  std::string rule_kind_word;
  uint8_t connect_seen = 0, stamp_seen = 0, connect_barrier = 0, spacing_seen = 0;
  uint8_t area_ratio_seen = 0, node_seen = 0, in_cell_seen = 0;
  uint8_t rule_set_on[10] = {};
  uint8_t argument_used[10] = {};
  uint8_t add_at_end = 0;
  int32_t terminal_serial_counter = 0;
  int32_t max_spacing_count = 0;
  int16_t device_number_counter = 0;
  int32_t device_statement_count = 0;
  int16_t label_layer_count = 0;
  int16_t danger_safe_state = 0;
  int16_t detail_on = 0;
  double bloat_angle = 44.9;
  int16_t rule_argument_count = 0;
  uint8_t border_given[21] = {};
  uint8_t min_border_given[21] = {};
  int32_t input_file_count = 0;
  // Virtual arrays of the compiler.
  int32_t named_constants = 0, disjoint_nets = 0, unconnected_nets = 0, input_files = 0;
  int32_t danger_safe = 0, flatten = 0, no_flatten = 0, pin_groups = 0, pin_list = 0;
  int32_t saved_layers = 0, device_names = 0, subckts = 0, subc_pins = 0, dev_spec = 0;
  int32_t pattern_holders = 0;
};
extern Statements st;

// The settings block written raw into the compiled file.
extern rf::RuleParameters params;

void init_rule_tables();
void open_rules_source(const char* file_name);
void read_statements();
void record_input_file(const char* file_name);
void include_rules_file(const token_record& token);
void parse_constants();
double real_token(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
// The value of an INTEGER or NUMBER token, the number read from its text with
// the nearest double (also stored as the token's real value).
double token_number(token_record* token);
// A number token (no constant) with the value of token_number.
double number_operand(token_record* token, const char* format, ...) RT_PRINTF(2, 3);
rf::InputFileRecord get_rules_file_record();
// Whether the token is the delimiter c.
inline bool is_delimiter(const runtime::token_record& t, char c) {
  return t.type == runtime::DELIMITER && t.text[0] == c;
}
// Whether a serial array of fixed-size names (size bytes each) holds name.
bool name_listed(int32_t array, const char* name, size_t size);

// Layer operands and states (operand module).
int get_layer_operand(token_record* token, int zero_allowed, int across, const char* message);
int layer_operand(token_record* token, int across, const char* message);
int layer_operand_or_none(token_record* token, int across, const char* message);
int connectable_layer_operand(token_record* token, int across, int use, const char* message);
int find_readable_layer(token_record* token);
void check_layer_readable(const token_record& token, int layer);
int target_layer_operand(token_record* token, const Action* a, int zero_allowed, int across,
                         int use, const char* message);
void check_unused_overwrite(const Action* a, const token_record& token);
void check_unused_overwrite_layer(const Action* a, int layer, const token_record& token);

// Option lists.
struct OptionResult {
  int count = 0;
  int numbers[22] = {};
  token_record values[22];
};
int parse_options(const char* table, int maximum, OptionResult* result);

// The operand list of width and spacing style checks.
struct CheckOperands {
  // Layer option tables (nullptr or "" for none) and their maximum counts.
  const char* layer_options = nullptr;
  int layer_option_count = 0;
  const char* value_options = nullptr;
  int value_option_count = 0;
  int two_layers = 0;
  // Results.
  int layer_1 = 0, layer_2 = 0;
  OptionResult options_1, options_2, value_options_result;
  token_record value_token;
  double value = 0;
};
void read_check_operands(CheckOperands* ops, Action* a);
int read_check_layer(const char* table, int count, OptionResult* result);

// Statement parsers.
void parse_assignment();
void parse_range_list(int negated, Action* a);
void parse_circle_operands(int negated, Action* a);
void parse_hole_fraction_operands(int negated, Action* a);
void parse_extent_operand(Action* a);
void parse_node_operands(int negated, int keyword, Action* a);
void parse_touching_operands(Action* first, Action* second, token_record* result,
                             token_record* second_result);
int find_touch_index(const Action& a);
void parse_in_cell_operands(Action* a);
double real_ratio_token(const char* name);
void min_max_values(int ratio, double* minimum, double* maximum, const char* name);
void parse_min_fill(Action* a);
void parse_rule_set_names(const token_record& keyword);
void parse_rule_set_switch(const token_record& name);
int find_rule_set(const char* name, int case_blind);
void parse_min_memory();
void parse_wire_width();
void parse_comment_prefixes();
void parse_flatten_list(const token_record& keyword);
void parse_save_list(const token_record& keyword);
void parse_layer_declaration(int keyword);
void read_cell_name(token_record* token);
void check_cell_name(const token_record& token, int allow_main);
void parse_connect();
void parse_stamp();
void parse_attach_text();
void parse_label_layers(int must);
void parse_danger_safe_layers(int keyword);
void parse_all_danger_safe(int keyword);
void parse_danger_safe_cells(int keyword);
void parse_unconnected_nets();
void parse_disjoint_nets();
void parse_version_only(int keyword);
void list_unconnected_nets(int echo, int stream);
void list_disjoint_nets(int echo, int stream);
void list_comment_prefixes(int echo, int stream);
void parse_pad_size();
void parse_cut_resolution();
void parse_max_count();
void parse_bloat_angle();
void parse_special_layer(int which);
void parse_skipped_poly_layer();
void parse_bad_poly_layer();
void parse_acute_warning_layer();
void parse_border(int keyword);
void parse_max_reach(int keyword);
void parse_panel_size(int which);
void parse_detail();
void parse_debug();
void parse_list_nodes();
void parse_include();
void parse_transistor();
void parse_capacitor();
void parse_device();
// The layer of every pin of a general device's pin groups (DEVICE2 only).
std::vector<int> device_pin_layers(const Action& a);
void parse_device_cell(int keyword);
void parse_area_ratio(const token_record& keyword);
void parse_bridge(const token_record& keyword);

// Reviews.
void review_rules();
int review_connections();

// Listings.
void list_layer_table(int stream);
void list_constants(int stream);
void list_actions_by_pass();
void list_connection_groups();
void list_layer_records(const char* text);
void print_layer_table_state(const char* heading);
void list_compiler_action(const Action& a, int console);
void set_compiler_listing_source();

// The compiled file.
struct CompiledFile {
  std::string title;
  int16_t kind_code = 0;
  double version = 0;
};
void build_rule_file(rf::RuleFile* file, const CompiledFile& what);
void write_tag_file(const rf::RuleFile& file, int stream);

// Resets every module of the compiler (and the runtime), for tests and for a
// second compilation in one process.
void reset_rule_compiler();
void set_rule_kind(int kind);
void reset_value_statements();

// The two programs.
int gcrules_main(int argc, char** argv);
int ruleszarn_main(int argc, char** argv);

// ---- Inline helpers ---------------------------------------------------------------------------------

template <class F>
void for_each_terminal_layer(const Action& a, F f) {
  switch (a.opcode) {
    case rf::kATTACH_TEXT:
      for (int k = 0; k < act::kMaxTextLayers; ++k) {
        int l = a.i16(act::kTextLayers + 2 * k);
        if (l == 0) break;
        f(l);
      }
      break;
    case rf::kDEVICE1: case rf::kDEVICE2: case rf::kBRIDGE1: case rf::kBRIDGE2: {
      int n = a.i16(act::kTerminalCount);
      if (n > act::kMaxTerminals) n = act::kMaxTerminals;
      for (int k = 1; k <= n; ++k) {
        int l = a.i16(act::terminal(k) + act::kTermLayer);
        if (l) f(l);
      }
      break;
    }
    default:
      break;
  }
}

template <class F>
void for_each_read_layer(const Action& a, F f) {
  if (a.opcode != rf::kDEBUG) {
    if (a.in_layer_1) f(int(a.in_layer_1));
    if (a.in_layer_2) f(int(a.in_layer_2));
    if (a.in_layer_3) f(int(a.in_layer_3));
  }
  for_each_terminal_layer(a, [&](int l) { f(l); });
  if (a.opcode == rf::kNODE_SELECT) {
    if (a.i16(act::kNodePositionLayer)) f(int(a.i16(act::kNodePositionLayer)));
    int n = std::min<int>(a.i16(act::kNodeLayerCount), act::kMaxNodeLayers);
    for (int k = 0; k < n; ++k)
      if (a.i16(act::kNodeLayers + 2 * k)) f(int(a.i16(act::kNodeLayers + 2 * k)));
  }
  if (a.opcode == rf::kAREA_RATIO) {
    for (const auto& l : act::kRatioLists) {
      int n = std::min<int>(a.i16(l[0]), act::kMaxRatioLayers);
      for (int k = 0; k < n; ++k)
        if (a.i16(l[1] + 2 * k)) f(int(a.i16(l[1] + 2 * k)));
    }
  }
}

}  // namespace rulecomp
