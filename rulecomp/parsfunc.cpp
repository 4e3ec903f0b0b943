// The operands of the shape checks and selections of the layer assignment:
// range lists, circle parameters, hole area fractions, EXTENT, node
// specifications, the two-step TOUCHING and OVERLAPPING and IN_CELL; and the
// two small value readers that the bridge statement uses too.
#include <cstring>
#include <string>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// The optional "NOT = R2" after the operands.
void optional_second_result(Action* a, token_record* second) {
  token_record t;
  // A line that ends here simply has no second result, and out_layer_2 is left alone.
  if (!get_token(&t)) return;
  if (t.type == KEY_WORD && t.value == kwNOT) {
    delim_token('=');
    token_record r;
    a->out_layer_2 = int16_t(target_layer_operand(&r, a, 0, 0, 1, "Layer name expected."));
    if (second) *second = r;
    return;
  }
  // Any other token is put back, so the caller's end-of-line check still sees it.
  back_up_token();
}

// A negated check delivers its layer through the second output, with no first one. The result
// layer must already be in out_layer when this runs. Because out_layer_2 is then taken, the
// parsers read a trailing NOT only when the check is not negated.
void negate(Action* a) {
  a->out_layer_2 = a->out_layer;
  a->out_layer = 0;
}

// Each entry takes four doubles, 32 bytes: X minimum, X maximum, Y minimum, Y maximum. Entry 2
// thus starts at kRanges + 64. The caller must keep entry below kMaxRanges.
void parse_range_pair(Action* a, int entry) {
  delim_token_across_lines('(');
  double x_min, x_max, y_min, y_max;
  min_max_values(0, &x_min, &x_max, "X");
  delim_token(',');
  min_max_values(0, &y_min, &y_max, "Y");
  delim_token(')');
  const int at = act::kRanges + 32 * entry;
  a->set_f64(at, x_min);
  a->set_f64(at + 8, x_max);
  a->set_f64(at + 16, y_min);
  a->set_f64(at + 24, y_max);
}

}  // namespace

// Accepts a plain number or a quotient: "3/4" gives 0.75. A zero denominator is reported before
// the division.
double real_ratio_token(const char* name) {
  token_record t;
  double v = real_token(&t, "%s expected.", name);
  if (optional_delimiter('/')) {
    token_record d;
    double denominator = real_token(&d, "%s denominator expected.", name);
    if (denominator == 0) report_token_error(&d, "%s denominator expected.", name);
    v /= denominator;
  }
  return v;
}

// A single value sets both ends, so "5" means 5 to 5 and "2:7" means 2 to 7. With ratio set, each
// end may itself be a quotient: "1/2:3/4" gives 0.5 to 0.75.
void min_max_values(int ratio, double* minimum, double* maximum, const char* name) {
  token_record t;
  if (ratio) *minimum = real_ratio_token(format_text("Minimum %s", name));
  else *minimum = real_token(&t, "Minimum %s expected.", name);
  if (optional_delimiter(':')) {
    if (ratio) *maximum = real_ratio_token(format_text("Maximum %s", name));
    else *maximum = real_token(&t, "Maximun dimension expected.");
  } else {
    *maximum = *minimum;
  }
}

void parse_range_list(int negated, Action* a) {
  // RECTANGLES delivers through the second output even without a NOT, so it is also barred from a
  // trailing second result further down.
  if (negated || a->opcode == rf::kRECTANGLES) negate(a);
  delim_token('(');
  OptionResult none;
  a->in_layer_1 = int16_t(read_check_layer(nullptr, 0, &none));
  // ASPECT_RATIO has one size limit ahead of its ranges.
  if (a->opcode == rf::kASPECT_RATIO) {
    token_record t;
    a->set_f64(act::kMaxDimension, real_token(&t, "Maximum X or Y dimension expected."));
    delim_token(',');
  }
  int count = 0;
  for (;;) {
    parse_range_pair(a, count);
    ++count;
    token_record t;
    if (!get_token_across_lines(&t)) abort_run(", or ) expected.");
    if (is_delimiter(t, ')')) break;
    if (!is_delimiter(t, ',')) report_token_error(&t, ", or ) expected.");
    // Tested after a comma and before the next pair is read, so no pair is written past the last
    // slot. A list of exactly kMaxRanges pairs ends at its parenthesis and passes.
    if (count >= act::kMaxRanges)
      report_token_error(&t, "More than %d %s.", act::kMaxRanges,
                         a->opcode == rf::kASPECT_RATIO ? "ratios" : "ranges");
  }
  a->set_i16(act::kRangeCount, int16_t(count));
  if (!negated && a->opcode != rf::kRECTANGLES) optional_second_result(a, nullptr);
  int16_t long_reach = 0;
  if (a->opcode == rf::kASPECT_RATIO) {
    // Here the size limit alone decides; the pairs are not compared with the reach.
    long_reach = a->f64(act::kMaxDimension) > passes.max_box_reach;
  } else {
    for (int k = 0; k < count && !long_reach; ++k) {
      const int at = act::kRanges + 32 * k;
      // Offsets 8 and 24 are the X and Y maxima. One range beyond the reach sets the flag for the
      // whole action, and the loop then stops.
      if (a->f64(at + 8) > passes.max_box_reach || a->f64(at + 24) > passes.max_box_reach) long_reach = 1;
    }
  }
  a->set_i16(act::kRangeLongReach, long_reach);
  expect_end_of_line(";");
}

// The parameters may come in any order up to the closing parenthesis. R, N and EPS are required,
// while the polygon side has a default.
void parse_circle_operands(int negated, Action* a) {
  if (negated) negate(a);
  delim_token('(');
  OptionResult none;
  a->in_layer_1 = int16_t(read_check_layer(nullptr, 0, &none));
  // The same code that POLYOUTSIDE sets, so leaving out both side words equals writing that one.
  a->set_u8(act::kPolygonSide, 2);
  static const char* const words[] = {"", "R", "N", "EPS", "POLYINSIDE", "POLYOUTSIDE"};
  bool given[6] = {};
  token_record t;
  for (;;) {
    if (!get_token_across_lines(&t)) abort_run("\")\" or circle parameter keyword expected.");
    if (is_delimiter(t, ')')) break;
    // The result indexes words, given and the switch below, so the three must change together.
    int w = match_keyword(0, 0, t.text, 5, words);
    if (w < 0) report_token_error(&t, "Ambiguous keyword.");
    if (w == 0 || t.type == DELIMITER) {
      if (t.type == IDENTIFIER)
        report_token_error(&t, "\")\" or circle parameter keyword expected.\nMisspelled keyword?");
      report_token_error(&t, "\")\" or circle parameter keyword expected.");
    }
    if (given[w]) report_token_error(&t, "%s already specified.", words[w]);
    // The two side words exclude each other, in either order.
    if (w == 4 && given[5]) report_token_error(&t, "%s already specified.", words[5]);
    if (w == 5 && given[4]) report_token_error(&t, "%s already specified.", words[4]);
    given[w] = true;
    // Words 1 to 3 take a value; the side words 4 and 5 stand alone.
    if (w <= 3) delim_token('=');
    token_record v;
    switch (w) {
      case 1: {
        double low = number_operand(&v, "Minimium radius expected.");
        delim_token(':');
        double high = number_operand(&v, "Maximum radius expected.");
        if (high < low) report_token_error(&v, "Maximum radius less then minimum.");
        a->set_f64(act::kMinRadius, low);
        a->set_f64(act::kMaxRadius, high);
        break;
      }
      case 2: {
        int32_t low = int_token(&v, "Number of sides expected.");
        // Without an upper limit the count is open at the top: "N = 8" accepts 8 or more sides, "N
        // = 8:16" accepts 8 to 16.
        int32_t high = 2147483647;
        if (optional_delimiter(':')) high = int_token(&v, "Maximum number of sides expected.");
        a->set_i32(act::kMinSides, low);
        a->set_i32(act::kMaxSides, high);
        break;
      }
      case 3:
        a->set_f64(act::kVertexTolerance, real_token(&v, "Vertex tolerance value expected."));
        break;
      case 4: a->set_u8(act::kPolygonSide, 1); break;
      case 5: a->set_u8(act::kPolygonSide, 2); break;
      default: abort_run("Internal error parsfunc--1");
    }
    optional_delimiter(',');
  }
  bool missing = false;
  // Names each missing parameter before the one error, which points at the closing parenthesis
  // still held in t.
  for (int w = 1; w <= 3; ++w) {
    if (!given[w]) {
      print_log_and_console("%s not specified.\n", words[w]);
      missing = true;
    }
  }
  if (missing) report_token_error(&t, "Missing specification.");
  if (!negated) optional_second_result(a, nullptr);
  // Compares the diameter, not the radius: a maximum radius of 30 counts as 60. It has to wait for
  // the end of the loop, since R may come last.
  a->set_u8(act::kCircleLongReach, 2.0 * a->f64(act::kMaxRadius) > passes.max_circle_reach ? 1 : 0);
  expect_end_of_line(";");
}

// Both fractions are held to 0 to 1 with the ends included, and each error points at its own
// token. A "/ BORDER = value" may follow the second fraction, inside the parentheses.
void parse_hole_fraction_operands(int negated, Action* a) {
  if (negated) negate(a);
  delim_token('(');
  OptionResult none;
  a->in_layer_1 = int16_t(read_check_layer(nullptr, 0, &none));
  token_record low_token, high_token;
  double low = number_operand(&low_token, "Minimium hole area fraction expected.");
  delim_token(',');
  if (low < 0 || low > 1) report_token_error(&low_token, "Minimum hole fraction between 0 and 1 expected.");
  double high = number_operand(&high_token, "Maximum hole area fraction expected.");
  if (high < 0 || high > 1) report_token_error(&high_token, "Maximum hole fraction between 0 and 1 expected.");
  a->set_f64(act::kMinFraction, low);
  a->set_f64(act::kMaxFraction, high);
  if (optional_delimiter('/')) {
    token_record w;
    must_get(&w, "BORDER expected.");
    if (std::strcmp(w.text, "BORDER") != 0) report_token_error(&w, "BORDER expected.");
    delim_token('=');
    token_record v;
    a->set_f64(act::kFractionBorder, number_operand(&v, "Border expected."));
  }
  delim_token(')');
  if (!negated) optional_second_result(a, nullptr);
  expect_end_of_line(";");
}

void parse_extent_operand(Action* a) {
  delim_token('(');
  token_record t;
  a->in_layer_1 = int16_t(layer_operand(&t, 0, "Layer name expected."));
  delim_token(')');
  expect_end_of_line(";");
  // Besides filling the action, the statement marks the layer's own record as an EXTENT operand.
  layer(a->in_layer_1).s.extent_operand = 1;
}

// NODE takes a number, a position or, in extraction rules only, a quoted label, and then an
// optional list of layers. SAMEPOLYGON takes a position with its one layer and nothing more. The
// caller must have set out_layer before this runs, because negate moves it.
void parse_node_operands(int negated, int keyword, Action* a) {
  const bool same_polygon = keyword == kwSAMEPOLYGON;
  if (keyword != kwNODE && keyword != kwSAMEPOLYGON) abort_run("Internal error parsnode--");
  const char* prompt = same_polygon ? "Position expected."
                       : rule_kind() == rf::kExtractionRules
                           ? "Node label in \"s, position, or node number expected."
                           : "Node number or position expected.";
  st.node_seen = 1;
  a->opcode = rf::kNODE_SELECT;
  a->action_pass_type = 1;
  a->set_u8(act::kNodeMode, same_polygon ? 2 : 1);
  if (negated) negate(a);
  delim_token('(');
  token_record t;
  must_get(&t, "%s", prompt);
  // Cleared for SAMEPOLYGON, whose closing parenthesis is consumed together with the position; the
  // list loop would otherwise look for another one.
  bool layers_follow = true;
  if (is_delimiter(t, '(')) {
    token_record v;
    a->set_f64(act::kNodeX, number_operand(&v, "X value expected."));
    delim_token(',');
    a->set_f64(act::kNodeY, number_operand(&v, "Y value expected."));
    delim_token(')');
    optional_delimiter(',');
    token_record l;
    int position = layer_operand(&l, 1, "Layer name expected.");
    // The position layer and every layer in the list are marked this way, so any new form that
    // names a layer needs the same call.
    set_needs_connect(position);
    a->set_i16(act::kNodePositionLayer, int16_t(position));
    if (same_polygon) {
      delim_token(')');
      layers_follow = false;
    }
  } else if (same_polygon) {
    report_token_error(&t, "%s", prompt);
  } else if (t.type == INTEGER) {
    a->set_i32(act::kNodeNumber, t.value);
  } else if (t.type == ASTRING && rule_kind() == rf::kExtractionRules) {
    // An overlong label is reported here, before it is stored in the action's fixed field.
    if (std::strlen(t.text) > size_t(act::kMaxNodeLabel))
      report_token_error(&t, "Node label must be at most %s characters.", "80");
    a->set_text(act::kNodeLabel, t.text, act::kMaxNodeLabel);
  } else {
    report_token_error(&t, "%s", prompt);
  }
  int count = 0;
  while (layers_follow) {
    // The result is the place of the delimiter in the set, so 1 is the closing parenthesis and a
    // comma goes on. "5)" names no layers and "5, M1, M2)" names two.
    int which = delim_set_token(")," );
    if (which == 1) break;
    token_record l;
    int n = layer_operand(&l, 1, "Layer name expected.");
    if (count >= act::kMaxNodeLayers)
      report_token_error(&l, "At most %d layers may be named in a node specification.",
                         act::kMaxNodeLayers);
    set_needs_connect(n);
    a->set_i16(act::kNodeLayers + 2 * count, int16_t(n));
    ++count;
    a->set_i16(act::kNodeLayerCount, int16_t(count));
  }
  // The layer given with a position counts as naming a layer here, so only a negated number or
  // label without a list is refused.
  if (negated && count == 0 && a->i16(act::kNodePositionLayer) == 0)
    report_token_error(&t, "You cannot use a NOT option without explicitly naming layers.");
  if (!negated) {
    token_record n;
    if (get_token(&n)) {
      if (n.type == KEY_WORD && n.value == kwNOT) {
        if (count == 0)
          report_token_error(&n, "You cannot use a NOT option without explicitly naming layers.");
        // The NOT is put back because optional_second_result reads it again itself.
        back_up_token();
        optional_second_result(a, nullptr);
      } else {
        back_up_token();
      }
    }
  }
  expect_end_of_line(";");
}

// Looks through the actions made so far for a first step with the same opcode, the same two layers
// in the same order and the same text, and returns its touch index, or -1. Texts are compared by
// content, not by holder number.
int find_touch_index(const Action& a) {
  const int32_t n = action_count();
  std::string text = a.i32(act::kTouchText) ? get_text_holder(a.i32(act::kTouchText)) : "";
  for (int32_t i = 0; i < n; ++i) {
    Action e = get_action(i, "parstouc--1");
    if (e.opcode != a.opcode || e.in_layer_1 != a.in_layer_1 || e.in_layer_2 != a.in_layer_2)
      continue;
    // A first step made for another TEXT string relates other figures.
    std::string other = e.i32(act::kTouchText) ? get_text_holder(e.i32(act::kTouchText)) : "";
    if (other != text) continue;
    return e.i16(act::kTouchIndex);
  }
  return -1;
}

void parse_touching_operands(Action* first, Action* second, token_record* result,
                             token_record* second_result) {
  *first = Action{};
  *second = Action{};
  // Both tokens are cleared first, so second_result stays cleared when the statement names no
  // second result.
  clear_token(result);
  clear_token(second_result);
  // The statement becomes two actions. The first carries the opcode, the layers and the text; the
  // second carries those too, plus the outputs and the count limits.
  second->out_layer = int16_t(target_layer_operand(result, second, 0, 0, 1,
                                                   "Misspelled keyword or undeclared layer name."));
  delim_token('=');
  first->sense_1 = first->sense_2 = second->sense_1 = second->sense_2 = 1;
  token_record t;
  int a_layer = layer_operand(&t, 0, "Layer name expected.");
  first->in_layer_1 = second->in_layer_1 = int16_t(a_layer);
  token_record op;
  must_get(&op, "\"TOUCHING\" or \"OVERLAPPING\" expected.");
  bool negated = false;
  if (op.type == KEY_WORD && op.value == kwNOT) {
    negated = true;
    must_get(&op, "\"TOUCHING\"or \"OVERLAPPING\" expected.");
  }
  if (op.type == KEY_WORD && op.value == kwTOUCHING) {
    first->opcode = rf::kTOUCHING1;
    second->opcode = rf::kTOUCHING2;
  } else if (op.type == KEY_WORD && op.value == kwOVERLAPPING) {
    first->opcode = rf::kOVERLAPPING1;
    second->opcode = rf::kOVERLAPPING2;
  } else {
    report_token_error(&op, "\"TOUCHING\" or \"OVERLAPPING\" expected.");
  }
  // -1 marks that no count was given. It cannot clash with a real limit, since those are held to 0
  // to 32767.
  second->set_i16(act::kTouchCountMin, -1);
  second->set_i16(act::kTouchCountMax, -1);
  token_record c;
  must_get(&c, "Layer name expected.");
  if (c.type == INTEGER) {
    if (c.value < 0 || c.value > 32767)
      report_token_error(&c, "A touch count must be between 0 and %d.", 32767);
    // A lone count is both limits: "3" means 3 to 3, "2:5" means 2 to 5.
    int32_t low = c.value, high = c.value;
    if (optional_delimiter(':')) {
      token_record u;
      high = int_token(&u, "Upper limit expected.");
      if (high < 0 || high > 32767) report_token_error(&u, "A touch count must be between 0 and %d.", 32767);
      if (high < low) report_token_error(&u, "Upper limit is less than lower limit.");
    }
    second->set_i16(act::kTouchCountMin, int16_t(low));
    second->set_i16(act::kTouchCountMax, int16_t(high));
  } else {
    // Not a count, so the token is put back to be read as the second layer.
    back_up_token();
  }
  token_record b;
  int b_layer = layer_operand(&b, 0, "Layer name expected.");
  first->in_layer_2 = second->in_layer_2 = int16_t(b_layer);
  bool text_given = false;
  token_record w;
  if (get_token(&w)) {
    if (w.type == IDENTIFIER && std::strcmp(w.text, "TEXT") == 0) {
      delim_token('=');
      token_record s;
      must_get(&s, "TEXT string expected.");
      if (s.type != ASTRING) report_token_error(&s, "TEXT string expected.");
      int32_t holder = add_text_holder(s.text, nullptr);
      // Both steps refer to the same text holder.
      first->set_i32(act::kTouchText, holder);
      second->set_i32(act::kTouchText, holder);
      text_given = true;
    } else {
      back_up_token();
    }
  }
  // A layer may be related to itself only when a TEXT string is given.
  if (b_layer == a_layer && !text_given)
    report_token_error(&b, "TOUCHING/OVERLAPPING operations are not allowed between a layer and "
                           "itself.");
  if (negated) negate(second);
  else optional_second_result(second, second_result);
  // Needs the opcode, layers and text of the first step to be set already. Count limits and NOT
  // belong to the second step, so "R1 = A TOUCHING B" and "R2 = A NOT TOUCHING 2 B" can share one
  // first step.
  int index = find_touch_index(*first);
  if (index >= 0) {
    *first = Action{};
    // With the first action emptied, the second is tied to the earlier first step by that step's
    // index.
    second->set_i16(act::kTouchIndex, int16_t(index));
  } else {
    // The index is stored in 16 bits, so 32767 is the last one that fits.
    if (st.terminal_serial_counter > 32767)
      report_token_error(&b, "More than %d two-step operations.", 32767);
    int16_t k = int16_t(st.terminal_serial_counter++);
    first->set_i16(act::kTouchIndex, k);
    second->set_i16(act::kTouchIndex, k);
  }
  expect_end_of_line(";");
}

void parse_in_cell_operands(Action* a) {
  *a = Action{};
  token_record r;
  a->out_layer = int16_t(target_layer_operand(&r, a, 0, 0, 1,
                                              "Misspelled keyword or undeclared layer name."));
  delim_token('=');
  a->opcode = rf::kIN_CELL;
  a->sense_1 = a->sense_2 = 1;
  token_record t;
  a->in_layer_1 = int16_t(layer_operand(&t, 0, "Layer name expected."));
  token_record k;
  must_get(&k, "\"IN_CELL\" expected.");
  if (!(k.type == KEY_WORD && k.value == kwINCELL)) report_token_error(&k, "\"IN_CELL\" expected.");
  token_record cell;
  must_get(&cell, "Cell name expected.");
  // These four names are accepted only in extraction rules, where they skip the cell name check.
  // In other rules they are checked like an ordinary name.
  const bool special = rule_kind() == rf::kExtractionRules &&
                       (std::strcmp(cell.text, "@DEV") == 0 || std::strcmp(cell.text, "@SUB") == 0 ||
                        std::strcmp(cell.text, "@SUBDEV") == 0 || std::strcmp(cell.text, "@DEVSUB") == 0);
  if (!special) check_cell_name(cell, 1);
  a->set_text(act::kCellName, cell.text, act::kMaxCellNameText);
  expect_end_of_line(";");
}

}  // namespace rulecomp
