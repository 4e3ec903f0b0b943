/*
 * Puts the state shared by runtime, engine and compiler back to its defaults, ending with design
 * rules as the rule kind.
 */
#include "rulecomp/rulecomp.h"
#include "verify/engine/framework/borders.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

void reset_rule_compiler() {
  runtime::reset_runtime();
  engine::reset_borders();
  engine::reset_listings();
  tables = Tables{};
  passes = Passes{};
  st = Statements{};
  params = rf::RuleParameters{};
  reset_value_statements();
  set_rule_kind(rf::kDesignRules);
}

}  // namespace rulecomp
