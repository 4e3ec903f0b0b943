// Adapting the loaded rules to the run before any pass: the dummy arguments
// bound to the editor layers of LAYERS= (setargs), the quick method's
// reduction of the action list (drop_quick_actions), the DO= rule subset
// (subset) and the closing of the gaps it leaves in the pass numbering
// (decrpass).  All of them change the action array and the layer records in
// place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace checker {

// The DO= selection and the LAYERS= arguments of the command line.
struct RuleSelection {
  std::vector<int16_t> numbers;      // a negative number excludes that rule
  std::vector<std::string> names;    // rule-set names, upper case, without "-"
  bool exclude_names = false;        // the names were written with "-"
  std::vector<int16_t> arguments;    // editor layers of dummy arguments 1..9
  uint8_t allow_quick = 0;           // ALLOWQUICK
};
extern RuleSelection rule_selection;

constexpr int kMaxDoRules = 100;
constexpr int kMaxDoRuleSets = 10;
constexpr int kMaxArguments = 9;

void setargs();
void drop_quick_actions(int32_t actions);
void subset(int32_t actions, int count, const int16_t* numbers);
void decrpass(int32_t actions);
// One pass field of a layer record after the passes in between were dropped.
int16_t renumber_pass_field(int16_t field, const std::vector<int32_t>& decrement, int16_t last_pass);

void reset_subset();

}  // namespace checker
