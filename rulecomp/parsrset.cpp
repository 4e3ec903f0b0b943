// Rule sets and the whole-file settings and lists that produce no actions:
// RULESET and the switches of its sets, MINMEMORY, WIREWIDTH, COMMENT,
// FLATTEN and NOFLATTEN, SAVE and NOSAVE.
#include <cstring>
#include <string>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// The stored name is a fixed-size field, so its size goes along with it.
std::string rule_set_name(int k) {
  return rf::fixed_text(params.rule_sets[k].name, sizeof params.rule_sets[k].name);
}

// MINMEMORY and WIREWIDTH: an optional '=' and a positive value.
double positive_value(const char* missing, const char* or_equal, const char* value_missing,
                      const char* not_legal, const char* not_positive) {
  token_record t;
  if (!get_token(&t)) must_get(&t, "%s", missing);
  // An equals sign is the one delimiter allowed, so "MINMEMORY 64" and "MINMEMORY = 64" both give
  // 64.
  if (t.type == DELIMITER) {
    if (t.text[0] != '=') report_token_error(&t, "%s", or_equal);
    if (!get_token(&t)) must_get(&t, "%s", value_missing);
  }
  double v;
  // The last branch gives v no value, so the code relies on report_token_error not returning.
  if (t.type == INTEGER) v = double(t.value);
  else if (t.type == NUMBER) v = token_number(&t);
  else report_token_error(&t, "%s", not_legal);
  // Refuses zero, negative values and NaN.
  if (!(v > 0)) report_token_error(&t, "%s", not_positive);
  return v;
}

}  // namespace

// The size must be the item size of the array, since get_item fills a buffer of that many bytes.
// The search is linear and stops at the first match.
bool name_listed(int32_t array, const char* name, size_t size) {
  std::vector<char> item(size);
  const int32_t n = number_of_items(array, "namelist--1");
  for (int32_t k = 0; k < n; ++k) {
    get_item(array, k, item.data(), "namelist--2");
    if (std::strncmp(item.data(), name, size) == 0) return true;
  }
  return false;
}

// Returns the index of the set, or -1. Declaring a set compares names exactly, while switching one
// ignores case. The index is valid for both params.rule_sets and st.rule_set_on.
int find_rule_set(const char* name, int case_blind) {
  for (int k = 0; k < params.rule_set_count && k < rf::kMaxRuleSets; ++k) {
    std::string n = rule_set_name(k);
    if (case_blind ? equal_nocase(n.c_str(), name) : n == name) return k;
  }
  return -1;
}

void parse_rule_set_names(const token_record& keyword) {
  // Tested once for the statement itself and again for each name, because a single statement can
  // fill the table partway through.
  if (params.rule_set_count >= rf::kMaxRuleSets)
    report_token_error(&keyword, "%d rule sets (the maximum) have already been specified.", rf::kMaxRuleSets);
  int found = 0;
  token_record t;
  while (get_token(&t)) {
    if (t.type != IDENTIFIER) report_token_error(&t, "Rule set name expected.");
    if (params.rule_set_count >= rf::kMaxRuleSets)
      report_token_error(&t, "%d rule sets (the maximum) have already been specified.", rf::kMaxRuleSets);
    if (std::strlen(t.text) > 31) report_token_error(&t, "A rule set name must be at most %d characters.", 31);
    // A name cannot serve as both a layer and a rule set.
    if (find_layer_by_name(t.text)) report_token_error(&t, "%s has been used as a layer name.", t.text);
    if (find_rule_set(t.text, 0) >= 0)
      report_token_error(&t, "\"%s\" has already been used as a rule set name", t.text);
    rf::RuleSetEntry& e = params.rule_sets[params.rule_set_count];
    rf::set_fixed_text(e.name, sizeof e.name, t.text);
    e.ever_on = 0;
    // Raised only after the entry is filled, so the old count is the index of the new set.
    params.rule_set_count = int16_t(params.rule_set_count + 1);
    ++found;
    optional_delimiters(";,");
  }
  if (found == 0) report_token_error(&keyword, "No rule set names found.");
}

void parse_rule_set_switch(const token_record& name) {
  int k = find_rule_set(name.text, 1);
  // The caller must have recognised the name as a rule set already, so a miss is an internal
  // error, not a mistake in the rules.
  if (k < 0) abort_run("Internal error parsonof--");
  token_record t;
  if (!get_token(&t)) must_get(&t, "ON or OFF expected.");
  if (std::strcmp(t.text, "ON") == 0) {
    // Switching a set to the state it is already in is an error, for ON and OFF alike.
    if (st.rule_set_on[k]) report_token_error(&t, "Rule set %s is already on.", name.text);
    st.rule_set_on[k] = 1;
    // OFF does not clear this flag. It records that the set was on at some point, while
    // st.rule_set_on holds the current state.
    params.rule_sets[k].ever_on = 1;
  } else if (std::strcmp(t.text, "OFF") == 0) {
    if (!st.rule_set_on[k]) report_token_error(&t, "Rule set %s is not on.", name.text);
    st.rule_set_on[k] = 0;
  } else {
    report_token_error(&t, "ON or OFF expected.");
  }
  expect_end_of_line(";");
}

void parse_min_memory() {
  params.min_memory = positive_value("Memory.", "Memeory in Meg (or =) expected.", "Memory value missing.",
                                     "Not a legal memory value.", "Min memory must be positive.");
}

void parse_wire_width() {
  params.wire_width = positive_value("Width.", "Wire width (or =) expected.", "Wire width missing.",
                                     "Not a legal width.", "Wire width must be positive.");
}

// Takes prefixes up to the end of the line. The count lives in params, so the limit of 4 covers
// all COMMENT statements together. Seven characters and the terminator fill the 8-byte slot.
void parse_comment_prefixes() {
  token_record t;
  while (get_token(&t)) {
    if (params.comment_prefix_count >= 4) report_token_error(&t, "More than %d comment prefixes.", 4);
    if (std::strlen(t.text) > 7) report_token_error(&t, "Comment prefix longer than %d characters.", 7);
    rf::set_fixed_text(params.comment_prefixes[params.comment_prefix_count], 8, t.text);
    params.comment_prefix_count = int16_t(params.comment_prefix_count + 1);
  }
}

void list_comment_prefixes(int echo, int stream) {
  write_text_stream_echo(echo, stream, "%d comment prefixes.\n", int(params.comment_prefix_count));
  for (int k = 0; k < params.comment_prefix_count && k < 4; ++k)
    write_text_stream_echo(echo, stream, "    %s\n", rf::fixed_text(params.comment_prefixes[k], 8).c_str());
}

// Serves both keywords. The names follow on one line or stand in braces, where they may run over
// several lines.
void parse_flatten_list(const token_record& keyword) {
  const bool flatten = keyword.value == kwFLATTEN;
  token_record t;
  if (!get_token(&t)) must_get(&t, "Cell name (or {) expected");
  const bool braces = is_delimiter(t, '{');
  // The token was the first name, so it goes back for the loop to read.
  if (!braces) back_up_token();
  int names = 0;
  for (;;) {
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) break;
    if (is_delimiter(t, '}')) {
      if (names == 0) report_token_error(&t, "At least one cell name expected.");
      break;
    }
    if (is_delimiter(t, ',') || is_delimiter(t, ';')) continue;
    if (std::strlen(t.text) > 32) report_token_error(&t, "Not a legal cell name");
    // Both lists are searched whichever keyword is in use, so a cell can be in only one of them,
    // and only once.
    if (name_listed(st.flatten, t.text, rf::kCellNameItemSize)) report_token_error(&t, "Cell has already been set FLATTEN.");
    if (name_listed(st.no_flatten, t.text, rf::kCellNameItemSize)) report_token_error(&t, "Cell has already been set NOFLATTEN.");
    // Cleared first so that the bytes after the name are defined, since the item is added to the
    // list as a whole.
    char item[rf::kCellNameItemSize] = {};
    rf::set_fixed_text(item, sizeof item, t.text);
    add_item(flatten ? st.flatten : st.no_flatten, item, "parsflat--3");
    ++names;
  }
  expect_end_of_line(";");
}

void parse_save_list(const token_record& keyword) {
  const bool save = keyword.value == kwSAVE;
  // Once one kind has been used, the other is refused for the rest of the rules. Repeating the
  // same kind is fine and adds to the list.
  if (save && params.save_layers == 2)
    report_token_error(&keyword, "Nosaves for specific layer(s) have already been requested.\nYou cannot "
                                 "mix SAVE and NOSAVE");
  if (!save && params.save_layers == 1)
    report_token_error(&keyword, "Saves for specific layer(s) have already been requested.\nYou cannot "
                                 "mix SAVE and NOSAVE");
  // SAVE and NOSAVE fill the same list, st.saved_layers; this value, 1 or 2, tells which of them
  // it means.
  params.save_layers = save ? 1 : 2;
  token_record t;
  if (!get_token(&t)) must_get(&t, "Layer specification missing.");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  // This is a setting of the token reader, not of this list, so it must be undone after the loop.
  // Both ways out of the loop lead to that reset.
  set_skip_characters(";");
  int layers = 0;
  for (;;) {
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) break;
    if (braces && is_delimiter(t, '}')) {
      expect_end_of_line("");
      break;
    }
    // The token was read only to find the end of the list. It goes back so that get_layer_operand
    // can read the operand from its start.
    back_up_token();
    token_record l;
    int n = get_layer_operand(&l, 0, braces, "Layer name expected.");
    int16_t item = int16_t(n);
    add_item(st.saved_layers, &item, "parsesav--1");
    ++layers;
    optional_delimiter(',');
  }
  set_skip_characters("");
  if (layers == 0) report_token_file_error(0, 0, "No layer specification found.");
}

}  // namespace rulecomp
