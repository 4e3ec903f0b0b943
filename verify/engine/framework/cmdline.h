// The command line shared by the extractor and the checker: the three
// positional names (rules, design, output command file), the general table of
// 101 keywords read into RUN_OPTIONS, the run log, the consistency rules of the
// panel-size keywords and the value parsers for boxes and layer-name lists.
//
// A program's own command-line routine calls, in this order: set_program_names;
// the reader set-up with general_keywords() first and its own table second;
// set_run_defaults; parse_run_files; parse_general_keyword for every general
// keyword (its own keywords it handles itself); resolve_panel_options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/engine/framework/run_options.h"
#include "verify/runtime/tokens.h"

namespace engine {

constexpr int kGeneralKeywords = 101;

// The general table, entry 0 an empty placeholder, entries 1..101 in table
// order (keyword numbers are these positions).
const char* const* general_keywords();

void set_program_names(const char* program, const char* version);
void free_program_names();
const char* get_run_program_name();
// The program banner into the log (when open) and onto the console.
void print_run_banner();

// The positional names and the run log.  full_rules_path receives the rules
// file as found along DRC_PATH.
void parse_run_files(RUN_OPTIONS& options, const char* rules_extension, const char* log_extension,
                     std::string* full_rules_path);
// The design files named on the command line, for the rule file's input check.
const std::vector<std::string>& run_input_files();

// One general keyword (1..101) with its value token and subscripts.
void parse_general_keyword(RUN_OPTIONS& options, int keyword, runtime::token_record* value,
                           int subscript_count, const int32_t* subscripts);

// After all keywords: thresholds, pause mode, the panel size from the given
// combination, the memory fraction.
void resolve_panel_options(RUN_OPTIONS& options);

// "(" x y ")" "(" x y ")" boxes, stored left, right, top, bottom; first is the
// item after "=", the list ends at the first item after a box that is not "(".
void parse_box_list(const char* list_name, int maximum, int16_t* count, double (*boxes)[4],
                    runtime::token_record* first);
// "(" names ")"; names into 32-character slots.
void parse_layer_list(const char* list_name, int maximum, int16_t* count, char (*names)[kLayerNameSlot],
                      runtime::token_record* first);

void reset_cmdline();

}  // namespace engine
