// Braced expressions: "{2*(3+4)}" anywhere in a command line is evaluated and
// replaced by its value, as is a function call written where a word stands
// ("SIN(30)").  Values are numbers, points or texts.
#pragma once

#include <functional>
#include <string>

namespace editor {

// With the scan position on an opening bracket: evaluates up to the matching
// closer and puts the result in place of the bracketed text, between the two
// characters of wrapper when it is not empty ("()" for IF conditions).
void evaluate_braced_expression(const char* wrapper);
// With the scan position on a function name.
void evaluate_function_expression();
// Evaluates the text of an expression (for tests): the result text.
std::string evaluate_text(const std::string& expression);

// What the functions read of the design database: CELL, LIST_EXISTS,
// VALID_LAYER and the rounding step (database units).
struct ExprHooks {
  std::function<int(const std::string& cell)> cell;            // -1
  std::function<int(const std::string& list)> list_exists;     // 0
  std::function<double()> resolution_step;                     // 1
};
extern ExprHooks expr_hooks;

}  // namespace editor
