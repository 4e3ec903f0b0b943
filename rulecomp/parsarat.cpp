// The two statements that describe a check by keyword parameters in braces:
// AREA_RATIO (area-ratio rules) and BRIDGE (design rules).
#include <cstring>
#include <string>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// One layer list of AREA_RATIO; returns the count and whether the statement's
// closing '}' ended it.
int area_ratio_layers(const char* what, int16_t* layers, double* weights, const token_record& keyword,
                      bool* closed) {
  *closed = false;
  token_record t;
  // A list in parentheses may run over several lines; without them it stops at the end of the
  // line.
  const bool parenthesis = optional_delimiter('(');
  int count = 0;
  for (;;) {
    int got = parenthesis ? get_token_across_lines(&t) : get_token(&t);
    if (!got) {
      if (parenthesis) abort_run("Unexpected end of file.");
      break;
    }
    // Without parentheses the brace that closes the statement can also end the list. It is used up
    // here, so closed has to tell the caller.
    if (is_delimiter(t, '}')) {
      if (parenthesis) report_token_error(&t, "Closing \")\" for %s list expected.", what);
      *closed = true;
      break;
    }
    if (is_delimiter(t, ')')) {
      if (!parenthesis) report_token_error(&t, "No opening \"(\"; therefore no closing \")\" expected.");
      token_record c;
      // Looks one token past the parenthesis. A closing brace is taken and reported through
      // closed; anything else goes back for the caller.
      if (get_token(&c)) {
        if (is_delimiter(c, '}')) *closed = true;
        else back_up_token();
      }
      break;
    }
    if (is_delimiter(t, ',') || is_delimiter(t, ';')) continue;
    // Guards the writes to layers and weights below, which hold kMaxRatioLayers entries.
    if (count >= act::kMaxRatioLayers) report_token_error(&t, "At most %d %s layers allowed.", act::kMaxRatioLayers, what);
    double weight = 1.0;
    // A number before a layer is its weight, and the star is optional: "2.5*A" and "2.5 A" both
    // give 2.5, while plain "A" gives 1. Where weights is null, a number is pushed back and fails
    // as a layer name.
    if (weights && (t.type == INTEGER || t.type == NUMBER)) {
      weight = token_number(&t);
      optional_delimiter('*');
    } else {
      back_up_token();
    }
    token_record l;
    // Passing parenthesis on lets a layer name stand on the line after its weight, but only within
    // a parenthesised list.
    layers[count] = int16_t(layer_operand(&l, parenthesis, "Layer name expected."));
    if (weights) weights[count] = weight;
    ++count;
  }
  if (count == 0) {
    // With no token read there is nothing in t to point at, so the error is placed on the
    // statement's keyword.
    if (t.type == NO_SYMBOL) report_token_error(&keyword, "At least one layer name expected.");
    report_token_error(&t, "At least one layer name expected.");
  }
  return count;
}

}  // namespace

// Collects the parameters in whatever order they come, each at most once, into a single action.
// Each list is read into local arrays first and then copied to the offsets for its keyword.
void parse_area_ratio(const token_record& keyword) {
  // Makes the star a delimiter so that a weight like 2*A splits into number, star and name. The
  // pop_delimiters at the end must match it, or later statements would be split the same way.
  push_delimiters_with("*");
  Action a{};
  a.opcode = rf::kAREA_RATIO;
  a.rules_line = int16_t(keyword.line);
  delim_token('{');
  static const char* const words[] = {"", "GATELAYERS", "ANTENNALAYERS", "GROUNDLAYERS"};
  bool given[4] = {};
  token_record t;
  for (;;) {
    if (!get_token_across_lines(&t) || is_delimiter(t, '}')) break;
    // A delimiter cannot be a keyword and counts as no match. The result k is 1 to 3, negative
    // when the word is ambiguous.
    int k = t.type == DELIMITER ? 0 : match_keyword(0, 0, t.text, 3, words);
    if (k < 0) report_token_error(&t, "Ambiguous keyword.");
    if (k == 0) {
      if (t.type == IDENTIFIER) report_token_error(&t, "\"}\" or parameter keyword expected.\nMisspelled keyword?");
      report_token_error(&t, "\"}\" or parameter keyword expected.");
    }
    if (given[k]) report_token_error(&t, "%s already specified.", words[k]);
    given[k] = true;
    delim_token('=');
    int16_t layers[act::kMaxRatioLayers] = {};
    double weights[act::kMaxRatioLayers] = {};
    bool closed = false;
    static const char* const texts[] = {"", "gate", "antenna", "ground"};
    // Ground layers carry no weights, hence the null pointer.
    int n = area_ratio_layers(texts[k], layers, k == 3 ? nullptr : weights, keyword, &closed);
    // kRatioLists has one row per keyword, counted from 0: first the offset of the count, then
    // that of the first layer.
    const int count_offset = act::kRatioLists[k - 1][0];
    const int layer_offset = act::kRatioLists[k - 1][1];
    a.set_i16(count_offset, int16_t(n));
    for (int j = 0; j < n; ++j) {
      // Layers take 2 bytes each and weights 8, so entry j = 3 lies 6 and 24 bytes past its start.
      a.set_i16(layer_offset + 2 * j, layers[j]);
      if (k != 3) a.set_f64((k == 1 ? act::kRatioWeights1 : act::kRatioWeights2) + 8 * j, weights[j]);
    }
    // The list has already taken the closing brace; reading on would swallow the start of the next
    // statement.
    if (closed) {
      t.type = DELIMITER;
      break;
    }
    optional_delimiters(",;");
  }
  optional_delimiters(",;");
  bool missing = false;
  // Only the gate and antenna lists are required. Both are looked at before the error, so one run
  // names everything that is missing.
  for (int k = 1; k <= 2; ++k) {
    if (!given[k]) {
      print_log_and_console("%s layer not specified.\n", words[k]);
      missing = true;
    }
  }
  if (missing) report_token_error(&t, "Error in AREA_RATIO specification.");
  pop_delimiters();
  add_action(a, "parsarat--");
  st.area_ratio_seen = 1;
}

// Fills one action from the parameters, then stores it twice, as kBRIDGE1 and kBRIDGE2. The layer,
// limit and terminal data are the same in both; only the second carries the output layers.
void parse_bridge(const token_record& keyword) {
  Action a{};
  a.opcode = rf::kBRIDGE1;
  a.set_i16(act::kDeviceClass, rf::kClassBridge);
  a.set_i16(act::kAreaComponent, -1);
  a.set_i16(act::kPlasmaComponent, -1);
  a.sense_1 = a.sense_2 = 1;
  a.set_i16(act::kTerminalCount, 1);
  delim_token('{');
  static const char* const words[] = {"",      "BRIDGE",         "POSTS",    "NOTBRIDGE",    "WIDTH",
                                      "LENGTH", "L/W",           "POINTTOLERANCE", "ISBRIDGE", "POSTTOLERANCE"};
  bool given[10] = {};
  for (;;) {
    // With the slash taken out of the delimiters, L/W arrives as one word. The usual set is
    // restored before the value is read, so the change covers only the keyword.
    push_delimiters_without("/");
    token_record t;
    int got = get_token_across_lines(&t);
    pop_delimiters();
    if (!got || is_delimiter(t, '}')) break;
    int k = t.type == DELIMITER ? 0 : match_keyword(0, 0, t.text, 9, words);
    if (k < 0) report_token_error(&t, "Ambiguous keyword.");
    if (k == 0) {
      if (t.type == IDENTIFIER)
        report_token_error(&t, "\"}\" or bridge parameter keyword expected.\nMisspelled keyword?");
      report_token_error(&t, "\"}\" or bridge parameter keyword expected.");
    }
    if (given[k]) report_token_error(&t, "%s already specified.", words[k]);
    given[k] = true;
    delim_token('=');
    token_record l;
    double low, high;
    switch (k) {
      case 1:
        a.in_layer_1 = int16_t(layer_operand(&l, 0, "Bridge layer name expected."));
        // The two parameters can come in either order, so each case compares against the other,
        // and only once that one has been given.
        if (given[2] && a.i16(act::terminal(1)) == a.in_layer_1)
          report_token_error(&l, "BRIDGE and POSTS set to the same layer.");
        break;
      case 2:
        a.set_i16(act::terminal(1), int16_t(layer_operand(&l, 0, "Posts layer name expected.")));
        if (given[1] && a.i16(act::terminal(1)) == a.in_layer_1)
          report_token_error(&l, "BRIDGE and POSTS set to the same layer.");
        break;
      case 3:
        a.out_layer = int16_t(target_layer_operand(&l, &a, 0, 0, 1, "NOT BRIDGE layer name expected."));
        break;
      case 8:
        a.out_layer_2 = int16_t(target_layer_operand(&l, &a, 0, 0, 1, "IS BRIDGE) layer name expected."));
        break;
      case 4: case 5: case 6: {
        min_max_values(k == 6, &low, &high, k == 4 ? "width" : k == 5 ? "length" : "length/width");
        const int offset = k == 4 ? act::kWidthLimits : k == 5 ? act::kLengthLimits : act::kLbywLimits;
        // The lower limit lies at the offset and the upper one 8 bytes after it.
        a.set_f64(offset, low);
        a.set_f64(offset + 8, high);
        break;
      }
      case 7:
        a.set_f64(act::kPointTolerance, real_token(&l, "Point tolerance value expected."));
        break;
      case 9:
        a.set_f64(act::kPostTolerance, real_token(&l, "Post tolerance value expected."));
        break;
      default:
        abort_run("Internal error parsbrig--1");
    }
    optional_delimiters(",;");
  }
  bool missing = false;
  if (!given[1]) { print_log_and_console("Bridge %s layer not specified.\n", "BRIDGE"); missing = true; }
  if (!given[2]) { print_log_and_console("Bridge %s layer not specified.\n", "POSTS"); missing = true; }
  if (!given[4]) { print_log_and_console("Bridge %s not specified.\n", "WIDTH"); missing = true; }
  if (!given[5]) { print_log_and_console("Bridge %s not specified.\n", "LENGTH"); missing = true; }
  // Either output layer is enough; the statement fails only when neither was given.
  if (!given[3] && !given[8]) {
    print_log_and_console("Neither the IS_BRIDGE or NOT_BRIDGE output layers were specified.\n");
    missing = true;
  }
  if (missing) report_token_error(&keyword, "Error in BRIDGE specification.");
  const int t1 = act::terminal(1);
  a.set_u8(t1 + act::kTermGiven, 1);
  a.set_u8(t1 + act::kTermCountMode, 1);
  // Equal minimum and maximum ask for exactly 2.
  a.set_i32(t1 + act::kTermTouchMin, 2);
  a.set_i32(t1 + act::kTermTouchMax, 2);
  // The number is stored in 16 bits and taken before the counter moves on, so 32767 is the last
  // one given out. parse_stamp draws its groups from the same counter.
  if (st.terminal_serial_counter > 32767) report_token_error(&keyword, "More than %d stamp groups and device layers.", 32767);
  a.set_i16(t1 + act::kTermSerial, int16_t(st.terminal_serial_counter++));
  // Here the counter is raised before use, so the limit is already reached at 32767: from 32766
  // the device gets 32767, and the next one fails.
  if (st.device_number_counter >= 32767) report_token_error(&keyword, "More than %d device types.", 32767);
  st.device_number_counter = int16_t(st.device_number_counter + 1);
  a.set_i16(act::kDeviceNumber, st.device_number_counter);
  // The copy has to be made before the output layers are cleared, otherwise the second action
  // would lose them too.
  Action second = a;
  second.opcode = rf::kBRIDGE2;
  a.out_layer = a.out_layer_2 = 0;
  mark_action_operands_read(a);
  add_action(a, "parsbrig--");
  add_action(second, "parsbrig--");
  // The two actions count as one device statement.
  st.device_statement_count += 1;
  expect_end_of_line(";");
}

}  // namespace rulecomp
