// The statements that set one value each: sizes and tolerances of the run,
// the editor layers of special results, the error limit, the debug and
// detail switches, the node listing, the panel borders and sizes, and the
// inclusion of another rule file.
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// Marks which special layers were given, indexed by the which argument of parse_special_layer (1
// to 3); slot 0 stays unused. A flag is needed because 0 is a legal layer number, so the stored
// value could not show that a statement was already read.
struct ValueState {
  bool special_given[4] = {};
};
ValueState vs;

// The common value form: an optional '=' and the value token.
token_record value_token(const char* missing, const char* or_equal, const char* missing_after) {
  // Both "= 5" and "5" leave the token 5 in t. Only one leading '=' is skipped: a second delimiter
  // is returned as it is, and the caller refuses it by its type.
  token_record t;
  if (!get_token(&t)) must_get(&t, "%s", missing);
  if (t.type == DELIMITER) {
    if (t.text[0] != '=') report_token_error(&t, "%s", or_equal);
    if (!get_token(&t)) must_get(&t, "%s", missing_after);
  }
  return t;
}

// Takes integer and real tokens alike. No return follows the error report, so the function relies
// on report_token_error not coming back, and callers use the result without testing for failure.
double number_of(token_record& t, const char* not_legal) {
  if (t.type == INTEGER || t.type == NUMBER) return token_number(&t);
  report_token_error(&t, "%s", not_legal);
}

// Both bounds are inclusive and must fit int16_t, since the callers narrow the result. With low at
// 0 or 1, the -1 that stands for "not set" cannot be entered.
int32_t layer_number_value(const char* missing, int low, int high) {
  token_record t = value_token(missing, "Layer number (or =) expected.", "Layer number missing.");
  if (t.type != INTEGER || t.value < low || t.value > high) report_token_error(&t, "Not a legal layer number.");
  return t.value;
}

}  // namespace

void parse_pad_size() {
  token_record t = value_token("Pad dimension missing.", "Pad dimension (or =) expected.", "Pad dimension missing.");
  double v = number_of(t, "Not a legal pad dimension.");
  // The negated comparison refuses a NaN too. As an accepted size is above 0, a 0 in
  // params.pad_size can stand for "not given yet", which the next check uses.
  if (!(v > 0)) report_token_error(&t, "Pad dimesnion must be positive.");
  if (params.pad_size != 0) report_token_error(&t, "Pad dimension has already been set.");
  params.pad_size = v;
  expect_end_of_line(";");
}

void parse_cut_resolution() {
  token_record t = value_token("Resolution missing.", "Resolution (or =) expected.", "Resolution missing.");
  double v = number_of(t, "Not a legal resolution.");
  if (!(v > 0)) report_token_error(&t, "Resolution must be positive.");
  if (params.cut_resolution != 0) abort_run("Cut resolution has already been set.");
  params.cut_resolution = v;
}

void parse_max_count() {
  token_record t = value_token("Max error count missing missing", "Max error count (or =) expected.",
                               "Max error count missing missing");
  if (t.type != INTEGER || t.value < 0) report_token_error(&t, "Not a maximum error count.");
  params.max_count = t.value;
}

void parse_bloat_angle() {
  token_record t = value_token("Angle missing.", "Angle (or =) expected.", "Angle missing.");
  double v = number_of(t, "Not a legal angle.");
  if (!(v > 0 && v < 180)) report_token_error(&t, "Angle must be >0, <180.");
  st.bloat_angle = v;
  expect_end_of_line(";");
}

void parse_acute_warning_layer() {
  token_record t = value_token("Layer number missing", "Layer number (or =) expected.", "Layer number missing.");
  if (t.type != INTEGER || t.value < -1 || t.value > 255) report_token_error(&t, "Not a legal layer number.");
  // Here 99 stands for "not set yet" and -1 for a canceled warning. The canceled case is tested
  // first to get its own message; otherwise it would be reported as a layer already set to -1.
  if (params.acute_warning_layer == -1)
    report_token_error(&t, "Acute angle warning has been canceled with NO_WARN_ACUTE.\n");
  if (params.acute_warning_layer != 99)
    report_token_error(&t, "Acute angle warning layer has already been set to %d.\n",
                       int(params.acute_warning_layer));
  params.acute_warning_layer = int16_t(t.value);
  expect_end_of_line(";");
}

void parse_bad_poly_layer() {
  int32_t v = layer_number_value("Layer number missing", 0, 255);
  // -1 marks the layer as not given. review_rules turns a remaining -1 into 99, so this test works
  // only while statements are still being read, before that review.
  if (params.bad_poly_layer != -1)
    report_token_file_error(0, 0, "Bad poly layer has already been set to %d\n.", int(params.bad_poly_layer));
  params.bad_poly_layer = int16_t(v);
  expect_end_of_line(";");
}

void parse_skipped_poly_layer() {
  int32_t v = layer_number_value("Layer number missing", 1, 255);
  if (params.skipped_poly_layer != -1)
    report_token_file_error(0, 0, "Bad poly layer has already been set to %d\n.",
                            int(params.skipped_poly_layer));
  params.skipped_poly_layer = int16_t(v);
}

void parse_special_layer(int which) {
  static const char* const names[] = {"", "Error layer", "Special error layer", "Cell device outline layer"};
  if (which < 1 || which > 3) abort_run("Internal error parsspec--");
  if (vs.special_given[which]) report_token_file_error(0, 0, "%s has already been set.", names[which]);
  token_record t = value_token("Layer number missing", "Layer number (or =) expected.", "Layer number missing.");
  if (t.type != INTEGER || t.value < 0 || t.value > 255) report_token_error(&t, "Not a legal layer number.");
  // The outline layer must not share an editor layer with a declared layer, as review_rules later
  // adds a separate layer for it. The comparison covers the layers in the table at this point.
  if (which == 3) {
    for (int k = 1; k <= tables.layer_count; ++k) {
      const LayerId& id = tables.layers[size_t(k)].id;
      for (int e = 0; e < id.editor_layer_count && e < 5; ++e)
        if (id.editor_layers[e] == t.value)
          report_token_error(&t, "Layer %d already in use as %s", int(t.value), rf::layer_name(id).c_str());
    }
  }
  vs.special_given[which] = true;
  if (which == 1) params.error_layer = int16_t(t.value);
  else if (which == 2) params.path_layer = int16_t(t.value);
  else params.device_mask_layer = int16_t(t.value);
}

void parse_max_reach(int keyword) {
  token_record t = value_token("Reach missing", "Max reach (or =) expected.", "Max reach missing.");
  double v = number_of(t, "Not a legal max reach.");
  if (v < 0) report_token_error(&t, "Not a legal max reach.");
  if (keyword == kwMAXREACH) passes.max_reach = v;
  else if (keyword == kwMAXBOXREACH) passes.max_box_reach = v;
  else if (keyword == kwMAXCIRCLEREACH) passes.max_circle_reach = v;
  else abort_run("Internal error parsreac--");
  expect_end_of_line(";");
}

// Sets one entry of a border table: "(3) = 0.5" sets the entry of pass 3, while "0.5" or "= 0.5"
// sets entry 0. Separate given flags are kept because 0 is a legal border and cannot serve as a
// mark for "not set".
void parse_border(int keyword) {
  if (keyword != kwBORDER && keyword != kwMINBORDER) abort_run("Internal error parsbord--");
  // The tables stand unaligned in the settings block.
  char* table = reinterpret_cast<char*>(keyword == kwBORDER ? &params.pass_border : &params.pass_min_border);
  uint8_t* given = keyword == kwBORDER ? st.border_given : st.min_border_given;
  token_record t;
  if (!get_token(&t)) must_get(&t, "Border missing.");
  int entry = 0;
  if (t.type == DELIMITER && t.text[0] == '(') {
    token_record p;
    int32_t pass = int_token(&p, "Pass number expected.");
    if (pass < 1 || pass > rf::kMaxPasses)
      report_token_error(&p, "Pass number must be between 1 and %d\n", rf::kMaxPasses);
    if (given[pass]) report_token_error(&p, "Pass %d border has already been set.", int(pass));
    delim_token(')');
    entry = pass;
    if (!get_token(&t)) must_get(&t, "Border missing.");
  }
  if (t.type == DELIMITER) {
    if (t.text[0] != '=') report_token_error(&t, "Border (or \"=\" or \"(\") expected.");
    if (!get_token(&t)) must_get(&t, "Border missing.");
  }
  double v = number_of(t, "Not a legal border.");
  if (v < 0) report_token_error(&t, "Border must be positive or zero.");
  // Only entry 0 can fail here, as a repeated pass number was refused when it was read.
  if (given[entry]) report_token_error(&t, "Border has already been set.");
  given[entry] = 1;
  // Entries are 8 bytes apart, so pass 3 lands at byte 24. Storing through an unaligned double
  // pointer would be undefined behavior, hence the memcpy.
  std::memcpy(table + 8 * entry, &v, 8);
  expect_end_of_line(";");
}

// The argument is 1 for the x dimension, 2 for y and 3 for a vertex count. Dimensions and vertices
// exclude each other in either order: -1.0 marks a dimension not given, 0 a vertex count not
// given. A single dimension passes here and is refused by review_rules.
void parse_panel_size(int which) {
  if (which < 1 || which > 3) abort_run("Internal error parspanl--1");
  optional_delimiter('=');
  token_record t;
  if (!get_token(&t)) must_get(&t, "Panel size missing.");
  params.panel_size_given = 1;
  const bool dimension_set = params.panel_x != -1.0 || params.panel_y != -1.0;
  if (which == 3) {
    if (t.type != INTEGER) report_token_error(&t, "Not a legal number of vertices.");
    if (dimension_set) {
      print_log_and_console("Specify panel size by dimension or vertices, not both.\n");
      report_token_error(&t, "A panel dimension has already been set.");
    }
    params.panel_vertices = t.value;
  } else {
    double v = number_of(t, "Not a legal panel dimension.");
    if (!(v > 0)) report_token_error(&t, "Panel dimesnion must be positive.");
    if (params.panel_vertices != 0) {
      print_log_and_console("Specify panel size by dimension or vertices, not both.\n");
      report_token_error(&t, "Panel vertices already have been set.");
    }
    const double old = which == 1 ? params.panel_x : params.panel_y;
    if (old != -1.0) report_token_error(&t, "Panel %c dimension has already been set.", which == 1 ? 'x' : 'y');
    if (which == 1) params.panel_x = v;
    else params.panel_y = v;
  }
  expect_end_of_line(";");
}

void parse_detail() {
  token_record t;
  if (!get_token(&t) || t.type != IDENTIFIER ||
      (std::strcmp(t.text, "ON") != 0 && std::strcmp(t.text, "OFF") != 0)) {
    if (t.type == NO_SYMBOL) must_get(&t, "Invalid detail option.");
    report_token_error(&t, "Invalid detail option.");
  }
  st.detail_on = std::strcmp(t.text, "ON") == 0 ? 1 : 0;
}

void parse_debug() {
  token_record t;
  if (!get_token(&t) || t.type != IDENTIFIER ||
      (std::strcmp(t.text, "ON") != 0 && std::strcmp(t.text, "OFF") != 0)) {
    if (t.type == NO_SYMBOL) must_get(&t, "Invalid debug option.");
    report_token_error(&t, "Invalid debug option.");
  }
  // The switch stands where the engine reads it (the first sense); a DEBUG
  // action names no layer.
  Action a{};
  // out_layer stays 0, so is_scratch in the rule review is false for it and the action is not
  // dropped as unused.
  a.opcode = rf::kDEBUG;
  a.sense_1 = std::strcmp(t.text, "ON") == 0 ? 1 : 0;
  add_action(a, "parse_debug");
}

void parse_list_nodes() {
  token_record t;
  if (!get_token(&t) || std::strcmp(t.text, "NODES") != 0) {
    if (t.type == NO_SYMBOL) must_get(&t, "\"NODES\" expected.");
    report_token_error(&t, "\"NODES\" expected.");
  }
  params.list_nodes = 1;
  expect_end_of_line(";");
}

void parse_include() {
  // A file name keeps its directories and its letter case.
  push_delimiters_without(":\\/");
  set_token_capitalize(0);
  token_record t;
  int got = get_token(&t);
  // Both reader settings are put back before the result is tested, so the errors and the
  // end-of-line check below already run with the usual delimiters and capitals.
  set_token_capitalize(1);
  pop_delimiters();
  if (!got) must_get(&t, "Name of file to include expected.");
  for (char* p = t.text; *p; ++p)
    if (*p == '\\') *p = '/';
  expect_end_of_line(";");
  include_rules_file(t);
}

// vs is private to this source, so reset_rule_compiler needs this call; without it a second run in
// the same process would report the special layers as already set.
void reset_value_statements() { vs = ValueState{}; }

}  // namespace rulecomp
