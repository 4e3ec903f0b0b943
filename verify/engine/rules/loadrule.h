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
};

extern RuleLoadState rule_load;

// Loads the rule file named by the run options.  free_memory is the run's
// memory budget in bytes; title and kind are what this program expects
// ("RULES-TO-DRC FILE" 245 for the checker, "RULES-TO-ZARN FILE" 228 for the
// extractor); compiler names the rule compiler in messages.  The DISJOINT and
// UNCONNECTED net lists go into the holders when they are given.
void load_rule_file(double free_memory, const char* title, const char* compiler, int16_t kind,
                    int32_t* disjoint, int32_t* unconnected);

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
