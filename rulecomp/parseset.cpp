// The layer assignment: a declared layer, '=' and an operation whose result
// the layer receives (R = A AND B, R = BLOAT(A, 0.5), R = NOT ISBOX(...)).
// Each assignment becomes one action, or two for the operations that the
// engine performs in two steps.
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// The operations after '=' that a NOT may stand before.
bool negatable(int keyword) {
  // parse_assignment asks this for the keyword after NOT: NOT ISBOX is carried on as a negated
  // ISBOX, NOT BLOAT is an error. NOT before a layer name does not come here, as it is the
  // complement done by logical_operation.
  switch (keyword) {
    case kwMAXSPACING: case kwBOUNDS: case kwASPECTRATIO: case kwISBOX: case kwISCIRCLE:
    case kwHOLEAREAFRACTION: case kwNODE: case kwSAMEPOLYGON:
      return true;
    default:
      return false;
  }
}

// The operations of the table; the others are misspelled or misplaced words.
bool is_operation(int keyword) {
  // Apart from NOT, each keyword listed needs a case in operation(), or it ends in the default
  // error there. NOT is listed for the sake of NOT NOT, which then gets the message that it cannot
  // be preceded by NOT.
  switch (keyword) {
    case kwSHRINK: case kwBLOAT: case kwMINWIDTH: case kwMINNOTCH: case kwMINSIDE:
    case kwMINANGLE: case kwMAXANGLE: case kwMINSPACING: case kwMAXSPACING: case kwMAXQUAD:
    case kwOFFGRID: case kwSNAP: case kwSNAP45: case kwSMOOTH: case kwMINAREA: case kwISLANDS:
    case kwRECTANGLES: case kwBOUNDS: case kwASPECTRATIO: case kwISBOX: case kwISCIRCLE:
    case kwHOLEAREAFRACTION: case kwNODE: case kwSAMEPOLYGON: case kwMINFILL: case kwEXTENT:
    case kwEXTENTIN: case kwNOT:
      return true;
    default:
      return false;
  }
}

bool result_must_not_be_mask(int keyword) {
  // operation() refuses these keywords when the result layer has kind 1, the mask kind set by the
  // layer declaration.
  switch (keyword) {
    case kwMINWIDTH: case kwMINNOTCH: case kwMINSIDE: case kwMINANGLE: case kwMAXANGLE:
    case kwMINSPACING: case kwMAXSPACING:
      return true;
    default:
      return false;
  }
}

// The logical operation: copy, complement, AND, OR, XOR.
void logical_operation(Action* a) {
  // A sense of 1 takes the layer as it is and 0 takes its complement. R = NOT A AND B gives
  // sense_1 = 0, opcode AND and sense_2 = 1. One operator is read at most, so a further AND is
  // left for the end-of-line check of the caller.
  token_record t;
  must_get(&t, "Right side of assignment missing.");
  if (t.type == KEY_WORD && t.value == kwNOT) {
    a->sense_1 = 0;
  } else {
    a->sense_1 = 1;
    back_up_token();
  }
  token_record first;
  a->in_layer_1 = int16_t(layer_operand(&first, 0, "Layer name expected."));
  token_record op;
  bool ends = !get_token(&op);
  if (!ends && op.type == DELIMITER && op.text[0] == ';') {
    expect_end_of_line(";");
    ends = true;
  }
  if (ends) {
    // With a single operand the complement is expressed by the opcode. For R = NOT A the opcode
    // becomes kNOT and sense_1 goes back to 1, so that the inversion is not stated twice.
    if (a->sense_1 == 1) {
      a->opcode = rf::kASSIGN;
    } else {
      a->opcode = rf::kNOT;
      a->sense_1 = 1;
    }
    a->sense_2 = 0;
    a->in_layer_2 = 0;
    return;
  }
  if (op.type != KEY_WORD) report_token_error(&op, "Logical operator expected.");
  if (op.value == kwAND) a->opcode = rf::kAND;
  else if (op.value == kwOR) a->opcode = rf::kOR;
  else if (op.value == kwXOR) a->opcode = rf::kXOR;
  else report_token_error(&op, "Logical operator expected.");
  must_get(&t, "Second layer missing.");
  if (t.type == KEY_WORD && t.value == kwNOT) {
    a->sense_2 = 0;
  } else {
    a->sense_2 = 1;
    back_up_token();
  }
  token_record second;
  a->in_layer_2 = int16_t(layer_operand(&second, 0, "Layer name expected."));
  // Only the layer numbers are compared, so A AND NOT A is refused as well.
  if (a->in_layer_1 == a->in_layer_2)
    report_token_error(&second, "You cannot take the logical operation of a layer with itself.");
}

// Builds the action for a spacing check between two layers. MINSPACING fills the one action and
// leaves adding it to parse_assignment; MAXSPACING splits into two actions, adds them itself and
// clears st.add_at_end.
void spacing(int keyword, int negated, Action* a, const token_record& result) {
  st.spacing_seen = 1;
  const bool max_spacing = keyword == kwMAXSPACING;
  CheckOperands ops;
  ops.two_layers = 1;
  ops.layer_options = "/IN/OUT/CAP=X90,360";
  ops.layer_option_count = 3;
  // An option is reported by its position in this list, counted from 1, and the switch below
  // depends on these positions. The empty names in the MAXSPACING list hold places 15 to 17, which
  // are DET, ~DET and LENGTH in the other list, so CONN is 18 in both.
  ops.value_options =
      max_spacing
          ? "/INTER/~INTER/PERP/~PERP/C/~C/CROSS/~CROSS/T/~T/OVER/~OVER/END/~END////CONN/~CONN/+~CONN"
          : "/INTER/~INTER/PERP/~PERP/C/~C/CROSS/~CROSS/T/~T/OVER/~OVER/END/~END/DET/~DET/LENGTH=X/"
            "CONN/~CONN/+~CONN";
  ops.value_option_count = 19;
  a->opcode = max_spacing ? rf::kMAX_SPACING1 : rf::kMIN_SPACING;
  read_check_operands(&ops, max_spacing && !negated ? a : nullptr);
  a->in_layer_1 = int16_t(ops.layer_1);
  a->in_layer_2 = int16_t(ops.layer_2);
  a->set_f64(act::kValue, ops.value);
  a->sense_1 = a->sense_2 = 1;
  // The value -1 means that the option was not given, which lets the defaults below depend on the
  // other options whatever order they were written in.
  int end = 1, perp = -1, over = -1, cross = -1, tee = -1, inter = -1;
  int detail = st.detail_on, conn = 0;
  double cap[2] = {360.0, 360.0};
  int mode[2] = {0, 0};
  const OptionResult& v = ops.value_options_result;
  for (int k = 0; k < v.count; ++k) {
    switch (v.numbers[k]) {
      case 1: inter = 1; break;
      case 2: inter = 0; break;
      case 3: perp = 1; break;
      case 4: perp = 0; break;
      case 5: case 7: cross = 1; break;
      case 6: case 8: cross = 0; break;
      case 9: tee = 1; break;
      case 10: tee = 0; break;
      case 11: over = 1; break;
      case 12: over = 0; break;
      case 13: end = 1; break;
      case 14: end = 0; break;
      case 15: detail = 1; break;
      case 16: detail = 0; break;
      case 17: a->set_f64(act::kValue2, v.values[k].real_value); break;
      // CONN gives 1, ~CONN gives -1 and +~CONN gives 0. As 0 is also the starting value, the last
      // differs from giving no option only by setting conn_option_used.
      case 18:
        conn = 1;
        params.conn_option_used = 1;
        break;
      case 19: conn = -1; break;
      case 20:
        conn = 0;
        params.conn_option_used = 1;
        break;
      default:
        abort_run("Internal error parseset--10");
    }
  }
  // General options fill in the specific ones that were not given, and the order matters because
  // tee takes the value cross has just received. /INTER/~CROSS gives cross 0, tee 0 and over 1.
  if (cross == -1) cross = inter;
  if (tee == -1) tee = cross;
  if (over == -1) over = inter;
  const OptionResult* layer_options[2] = {&ops.options_1, &ops.options_2};
  for (int l = 0; l < 2; ++l) {
    const OptionResult& o = *layer_options[l];
    for (int k = 0; k < o.count; ++k) {
      switch (o.numbers[k]) {
        case 1: mode[l] = 1; break;
        case 2: mode[l] = 2; break;
        case 3: cap[l] = o.values[k].real_value; break;
        default: abort_run("Internal error parseset--9");
      }
    }
  }
  // What is still open depends on whether either layer has IN or OUT. With neither, all four
  // become 1; with /IN on one layer, perp, cross and tee become 0 and only over becomes 1.
  if (mode[0] == 0 && mode[1] == 0) {
    if (perp == -1) perp = 1;
    if (over == -1) over = 1;
    if (cross == -1) cross = 1;
    if (tee == -1) tee = 1;
  } else {
    if (perp == -1) perp = 0;
    if (over == -1) over = 1;
    if (cross == -1) cross = 0;
    if (tee == -1) tee = 0;
  }
  a->set_i16(act::kMode1, int16_t(mode[0]));
  a->set_i16(act::kMode2, int16_t(mode[1]));
  a->set_i16(act::kConnMode, int16_t(conn));
  a->set_i16(act::kPerp, int16_t(perp));
  a->set_i16(act::kOver, int16_t(over));
  a->set_i16(act::kCross, int16_t(cross));
  a->set_i16(act::kTee, int16_t(tee));
  a->set_i16(act::kEnd, int16_t(end));
  a->set_i16(act::kDetail, int16_t(detail));
  a->set_f64(act::kCap1, cap[0]);
  a->set_f64(act::kCap2, cap[1]);
  if (!max_spacing) return;
  st.add_at_end = 0;
  st.max_spacing_count += 1;
  // Both counters are stored in 16-bit fields of the action, which hold at most 32767.
  if (st.max_spacing_count > 32767 || st.terminal_serial_counter > 32767)
    report_token_error(&result, "More than %d two-step operations.", 32767);
  a->set_i16(act::kMaxSpacingNumber, int16_t(st.max_spacing_count));
  a->set_i16(act::kTwoStepIndex, int16_t(st.terminal_serial_counter++));
  // A negated check delivers its result through out_layer_2 with out_layer 0. This has to happen
  // before the copy below, which takes the result layers over.
  if (negated) {
    a->out_layer_2 = a->out_layer;
    a->out_layer = 0;
  }
  // The copy is made after the two numbers are set, so both steps carry the same ones. The second
  // step keeps the result layer and drops the second input; the first step then loses its result
  // layers, which is why the overwrite check is made on the second.
  Action second = *a;
  second.sense_1 = second.sense_2 = 1;
  second.in_layer_2 = 0;
  second.opcode = rf::kMAX_SPACING2;
  a->out_layer = a->out_layer_2 = 0;
  check_unused_overwrite(&second, result);
  add_action(*a, "parseset--11");
  add_action(second, "parseset--12");
}

// Handles the checks on one layer with one value. The keyword first selects the options to read,
// then the opcode. The field kValue2 changes its meaning with the opcode: the bloat angle for
// SHRINK and BLOAT, LENGTH for MINWIDTH and MINNOTCH, BORDER for MINAREA.
void standard_check(int keyword, Action* a) {
  CheckOperands ops;
  switch (keyword) {
    case kwMINWIDTH: case kwMINNOTCH:
      ops.value_options = "/DET/~DET/LENGTH=X";
      ops.value_option_count = 2;
      break;
    case kwMINAREA:
      ops.value_options = "/BORDER=X";
      ops.value_option_count = 1;
      break;
    default:
      break;
  }
  read_check_operands(&ops, nullptr);
  a->in_layer_1 = int16_t(ops.layer_1);
  a->set_f64(act::kValue, ops.value);
  a->sense_1 = a->sense_2 = 1;
  const OptionResult& v = ops.value_options_result;
  switch (keyword) {
    case kwSHRINK: case kwBLOAT:
      a->opcode = keyword == kwSHRINK ? rf::kSHRINK : rf::kBLOAT;
      a->set_f64(act::kValue2, st.bloat_angle);
      break;
    case kwMINWIDTH: case kwMINNOTCH: {
      a->opcode = keyword == kwMINWIDTH ? rf::kMIN_WIDTH : rf::kMIN_NOTCH;
      int detail = st.detail_on;
      for (int k = 0; k < v.count; ++k) {
        if (v.numbers[k] == 1) detail = 1;
        else if (v.numbers[k] == 2) detail = 0;
        else if (v.numbers[k] == 3) a->set_f64(act::kValue2, v.values[k].real_value);
        else abort_run("Internal error parseset--8");
      }
      a->set_i16(act::kDetail, int16_t(detail));
      break;
    }
    case kwMINSIDE: a->opcode = rf::kMIN_SIDE; break;
    case kwMINANGLE: a->opcode = rf::kMIN_ANGLE; break;
    case kwMAXANGLE: a->opcode = rf::kMAX_ANGLE; break;
    case kwMAXQUAD:
      a->opcode = rf::kMAXQUAD;
      // Replaces the senses of 1 set above for all operations of this function; MAXQUAD alone runs
      // with 0.
      a->sense_1 = a->sense_2 = 0;
      break;
    case kwOFFGRID: a->opcode = rf::kOFFGRID; break;
    case kwSNAP: a->opcode = rf::kSNAP; break;
    case kwSNAP45: a->opcode = rf::kSNAP45; break;
    case kwSMOOTH: a->opcode = rf::kSMOOTH; break;
    case kwMINAREA: {
      a->opcode = rf::kMINAREA;
      // BORDER is mandatory for MINAREA, so the explanation is printed first and the error raised
      // after it.
      if (v.count == 0) {
        print_wrapped_text(1, run.log_stream, "%s",
                           "     The MIN_AREA rule must include \"/BORDER=<value>\" or "
                           "\"/BORDER=+<value>\"\n");
        print_wrapped_text(1, run.log_stream, "%s",
                           "     \"/BORDER = <value>\" sets the panel border at a minimum of <value>.  "
                           "\"/BORDER = +<value>\" adds <value> to whatever border other rules may "
                           "require.");
        print_wrapped_text(1, run.log_stream, "%s",
                           "    Polygons extending more than the border over panel boundaries may "
                           "give false alarm errors.");
        print_wrapped_text(1, run.log_stream, "%s",
                           "      You may specify \"/BORDER=0\".  This will use another computation "
                           "method, which allows polygons of any size with no possibility of false "
                           "alarms.  However, it runs considerably more slowly.");
        report_token_error(&ops.value_token, "/BORDER parameter missing.");
      }
      for (int k = 0; k < v.count; ++k) {
        if (v.numbers[k] != 1) abort_run("Internal error parseset--5");
        a->set_f64(act::kValue2, v.values[k].real_value);
        // The plus sign is looked for in the option's text, because the number alone does not show
        // it: /BORDER=+2 sets kMode1 to 1, /BORDER=2 leaves it alone.
        if (v.values[k].text[0] == '+') a->set_i16(act::kMode1, 1);
      }
      break;
    }
    default:
      abort_run("Internal error parseset--6");
  }
}

// Sends the keyword to the code that reads its operands. The caller must have set a->out_layer
// already, since the mask test looks that layer up before any operand is read.
void operation(int keyword, int negated, const token_record& op_token, Action* a,
               const token_record& result) {
  if (result_must_not_be_mask(keyword) && layer(a->out_layer).id.layer_kind == 1)
    report_token_error(&result, "A mask layer connot be set to this operation.");
  switch (keyword) {
    case kwSHRINK: case kwBLOAT: case kwMINWIDTH: case kwMINNOTCH: case kwMINSIDE:
    case kwMINANGLE: case kwMAXANGLE: case kwMAXQUAD: case kwOFFGRID: case kwSNAP: case kwSNAP45:
    case kwSMOOTH: case kwMINAREA:
      standard_check(keyword, a);
      break;
    case kwMINSPACING: case kwMAXSPACING:
      spacing(keyword, negated, a, result);
      break;
    case kwISLANDS: {
      a->opcode = rf::kISLANDS;
      a->sense_1 = a->sense_2 = 1;
      // The parentheses are optional around the layer, but an opened one must be closed.
      bool parenthesis = optional_delimiter('(');
      token_record t;
      a->in_layer_1 = int16_t(layer_operand(&t, 0, "Layer name expected."));
      if (parenthesis) delim_token(')');
      break;
    }
    case kwRECTANGLES: case kwBOUNDS: case kwASPECTRATIO: case kwISBOX:
      a->opcode = keyword == kwRECTANGLES ? rf::kRECTANGLES
                : keyword == kwBOUNDS     ? rf::kBOUNDS
                : keyword == kwISBOX      ? rf::kIS_BOX
                                          : rf::kASPECT_RATIO;
      a->sense_1 = a->sense_2 = 1;
      parse_range_list(negated, a);
      break;
    case kwISCIRCLE:
      a->opcode = rf::kIS_CIRCLE;
      a->sense_1 = a->sense_2 = 1;
      parse_circle_operands(negated, a);
      break;
    case kwHOLEAREAFRACTION:
      a->opcode = rf::kHOLE_AREA_FRACTION;
      a->sense_1 = a->sense_2 = 1;
      parse_hole_fraction_operands(negated, a);
      break;
    case kwNODE: case kwSAMEPOLYGON:
      // No opcode is set in this case; the keyword is passed on with the operands to tell NODE
      // from SAMEPOLYGON.
      st.connect_barrier = 1;
      a->sense_1 = a->sense_2 = 1;
      parse_node_operands(negated, keyword, a);
      break;
    case kwMINFILL:
      a->opcode = rf::kMIN_FILL;
      a->sense_1 = a->sense_2 = 1;
      parse_min_fill(a);
      break;
    case kwEXTENT:
      a->opcode = rf::kEXTENT;
      a->sense_1 = a->sense_2 = 1;
      parse_extent_operand(a);
      params.extent_used = 1;
      break;
    case kwEXTENTIN:
      a->opcode = rf::kEXTENT_IN;
      a->sense_1 = a->sense_2 = 1;
      params.extent_used = 1;
      break;
    default:
      report_token_error(&op_token, "This word misspelled or misplaced.");
  }
}

}  // namespace

// Parses one assignment, looking ahead far enough to choose the form and then putting tokens back
// so that the chosen parser starts where it expects to. st.add_at_end starts at 1 and is cleared
// by the forms that add their own actions (IN_CELL, TOUCHING or OVERLAPPING, and MAXSPACING);
// without that the last line would add one more action.
void parse_assignment() {
  Action a{};
  st.add_at_end = 1;
  int line = get_token_line_number();
  // The field has 16 bits, so lines beyond 32767 are all recorded as 32767.
  a.rules_line = int16_t(line > 32767 ? 32767 : line);
  token_record result;
  a.out_layer = int16_t(target_layer_operand(&result, &a, 0, 0, 1,
                                             "Undeclared layer name or misspelled keyword."));
  delim_token('=');
  token_record t;
  must_get(&t, "Unexpected end of assignemnt.");
  if (t.type == KEY_WORD && !st.allowed[t.value])
    report_token_error(&t, "%s is not a valid %s operation.", t.text, st.rule_kind_word.c_str());
  if (st.node_seen && !(t.type == KEY_WORD && (t.value == kwNODE || t.value == kwSAMEPOLYGON)))
    report_token_error(&t, "\"NODE\" or \"SAME_POLYGON\" operations must be the last operations in "
                           "the rule set.");
  // A layer name alone does not tell the form, so the token after it is read too. If there is
  // none, only the name is put back, since the failed read took nothing.
  if (t.type == IDENTIFIER) {
    enum class Form { logical, in_cell, touching } form = Form::logical;
    token_record next;
    if (!get_token(&next)) {
      back_up_token();
    } else if (next.type == KEY_WORD && next.value == kwINCELL) {
      if (st.stamp_seen)
        report_token_error(&next, "STAMP and IN_CELL rules cannot be used in the same rule set.");
      st.in_cell_seen = 1;
      // Four tokens have been read, as in R = A INCELL, and putting all of them back makes the
      // operand parser start again at the result layer. The touching form does the same, with five
      // for R = A NOT TOUCHING.
      for (int k = 0; k < 4; ++k) back_up_token();
      form = Form::in_cell;
    } else if (next.type == KEY_WORD && (next.value == kwTOUCHING || next.value == kwOVERLAPPING)) {
      for (int k = 0; k < 4; ++k) back_up_token();
      form = Form::touching;
    } else if (next.type == KEY_WORD && next.value == kwNOT) {
      token_record third;
      if (!get_token(&third)) {
        back_up_token();
        back_up_token();
      } else if (third.type == KEY_WORD && (third.value == kwTOUCHING || third.value == kwOVERLAPPING)) {
        for (int k = 0; k < 5; ++k) back_up_token();
        form = Form::touching;
      } else {
        // A NOT after the first layer that leads to no touching form is an error in any case. An
        // unknown third word gets its own message here; otherwise the three tokens go back and
        // logical_operation reports the missing operator.
        if (find_layer(third) == 0) report_token_error(&third, "Misspelled keyword or undefined layer.");
        for (int k = 0; k < 3; ++k) back_up_token();
      }
    } else {
      back_up_token();
      back_up_token();
    }
    switch (form) {
      case Form::logical:
        logical_operation(&a);
        // Marking comes before the overwrite check, so in A = A AND B the layer A already counts
        // as read when the check looks at it.
        mark_action_operands_read(a);
        check_unused_overwrite(&a, result);
        break;
      case Form::in_cell:
        parse_in_cell_operands(&a);
        mark_action_operands_read(a);
        add_action(a, "parseset--3");
        st.add_at_end = 0;
        break;
      case Form::touching: {
        Action first, second;
        token_record r1, r2;
        // This form yields two actions and two result tokens. Both results are checked against the
        // second action, and the actions are added in the order of the steps.
        parse_touching_operands(&first, &second, &r1, &r2);
        mark_action_operands_read(first);
        mark_action_operands_read(second);
        check_unused_overwrite(&second, r1);
        check_unused_overwrite(&second, r2);
        add_action(first, "parseset--1");
        add_action(second, "parseset--2");
        st.add_at_end = 0;
        break;
      }
    }
  } else if (t.type == KEY_WORD) {
    int keyword = t.value;
    int negated = 0;
    token_record op = t;
    // NOT is either part of an operation or a complement. In R = NOT ISBOX(...) the next keyword
    // takes over and negated becomes 1; in R = NOT A AND B both tokens go back and
    // logical_operation reads the NOT itself.
    if (keyword == kwNOT) {
      token_record next;
      if (get_token(&next)) {
        if (next.type == KEY_WORD) {
          // The test near the top saw only the word NOT, so the operation behind it needs its own
          // test against the rule kind.
          if (!st.allowed[next.value])
            report_token_error(&next, "%s is not a valid %s operation.", next.text,
                               st.rule_kind_word.c_str());
          if (!negatable(next.value)) {
            if (is_operation(next.value) || next.value == kwUNCONNECTED)
              report_token_error(&next, "\"%s\" cannot be preceeded by \"NOT\".", next.text);
            report_token_error(&next, "This word misspelled or misplaced.");
          }
          keyword = next.value;
          op = next;
          negated = 1;
        } else {
          back_up_token();
          back_up_token();
        }
      } else {
        back_up_token();
      }
    }
    if (keyword == kwNOT) {
      logical_operation(&a);
      mark_action_operands_read(a);
      check_unused_overwrite(&a, result);
    } else {
      if (!is_operation(keyword)) report_token_error(&op, "This word misspelled or misplaced.");
      operation(keyword, negated, op, &a, result);
      mark_action_operands_read(a);
      // MAXSPACING is left out because spacing() has made this check on its second action and
      // cleared the result layers of a. For the others the result may be in out_layer_2 if
      // out_layer is 0, so the token is given whichever is set.
      if (keyword != kwMAXSPACING) {
        token_record r = result;
        r.value = a.out_layer ? a.out_layer : a.out_layer_2;
        check_unused_overwrite(&a, r);
      }
    }
  } else {
    report_token_error(&t, "Layer name or keyword expected.");
  }
  expect_end_of_line(";");
  // A one-action assignment is added only here, after its end of line has been accepted.
  if (st.add_at_end) add_action(a, "parseset--13");
}

}  // namespace rulecomp
