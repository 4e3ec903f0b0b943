// Loading the compiled rule file into the run: the header and rule-source
// checks, the layer records, the settings block with the command-line
// overrides, the saved layers and the action list, the pass and touch tables,
// the connected-layer marks and the layer status table.  Every failure stops
// the run; a foreign, incompatible or refused file is a user error that ends
// with "Run canceled.".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/rules/prlist.h"

namespace engine {

// One touch index of the action list: the group array the cell driver makes
// ("touchgroup[%d]"), the pass and first input layer of the operation that
// fills it, its opcode, and whether its pairs are sorted.
struct TouchCount {
  int32_t group = 0;
  int32_t pass = 0;
  int16_t layer = 0;
  int32_t opcode = 0;
  uint8_t sorted = 0;
};

// What the loader keeps beside the loaded rules.
struct RuleLoadState {
  int32_t INPUT_SPECS = 0;          // 4-byte items: the "spec hold" of the file
  int32_t DEVICE_NAMES = 0;         // 35-byte device class names
  int32_t PIN_CHAINS = 0, PIN_LIST = 0, SUBCKTS = 0, SUBC_PINS = 0;  // extractor only
  int32_t largest_operation = 0;
  std::vector<int32_t> action_index;     // largest operation + 1 entries, zeroed
  std::vector<TouchCount> touch_counts;  // empty: no touch table
  formats::rulefile::InputFileRecord rules_source{};
  std::vector<formats::rulefile::InputFileRecord> input_files;
  int32_t operation_timer_base = 320;   // "Actions total"; operation n is timed on base + n
  std::vector<std::vector<int32_t>> pass_timers;  // passes + 1 rows of 6; empty: none
  int32_t crash_code = 0;           // 2 source missing, 3 source changed, 4 incompatible
  std::string crash_message;
  // DO= of the checker's command line: the rule sets to run (select) or to
  // leave out (exclude); filled by the program before loading.
  std::vector<std::string> do_select, do_exclude;
  // DO= rule numbers of the command line (a subset run lists itself).
  std::vector<int16_t> do_rule_numbers;
  // Scratch file of the store the loader sets up; empty: the program's own.
  std::string scratch_name;
  int32_t page_buffers = 0;         // of the scratch store, from the memory split
  // The crash state a failed DO check leaves for the close-up (2: a crash
  // report follows).
  int32_t crash_state = 0;
};

extern RuleLoadState rule_load;

// Loads the rule file named by the run options.  free_memory is the run's
// memory budget in bytes; title and kind are what this program expects
// ("RULES-TO-DRC FILE" 245 for the checker, "RULES-TO-ZARN FILE" 228 for the
// extractor); compiler names the rule compiler in messages.  The DISJOINT and
// UNCONNECTED net lists go into the holders when they are given.
void load_rule_file(double free_memory, const char* title, const char* compiler, int16_t kind,
                    int32_t* disjoint, int32_t* unconnected);

// The ungroup mode and the danger, flatten and no-flatten cell lists of the
// rule file into the loaded rules.
void read_ungroup_rules(const formats::rulefile::RuleFile& file);
// The rule-set states from the DO= lists; a name the rules do not name, or
// name without using, stops the run.
void apply_do_rule_sets(formats::rulefile::RuleParameters& parameters);

// The pass count and the touch table from the action list.
void initpass();
// Marks the layers that CONNECT and STAMP read as connected.
void setelec();

formats::rulefile::InputFileRecord get_rules_source_info();
int32_t get_operation_timer_base();
// 0 without pass timers; else the pass's timer in column min(repass, 5).
int32_t get_pass_timer(int pass, int repass);
int32_t get_touch_group_array(int touch_index);

void reset_rule_load();

}  // namespace engine
