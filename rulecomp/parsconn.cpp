// Connectivity and its side conditions: CONNECT, STAMP, ATTACH TEXT, LABEL and
// MUST LABEL, the net-name lists UNCONNECTED and DISJOINT, the danger/safe
// choices, and the statements that skip lines meant for other versions.
#include <cstring>
#include <string>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

// Adds the names of one statement to array, either a list in braces that may span lines or the
// rest of a single line. Names from earlier statements stay in the array.
void net_names(int32_t array) {
  // Net names keep the case they were written in. Capitalizing, delimiters and skip characters are
  // reader settings that outlast this function, so all three are put back after the loop.
  set_token_capitalize(0);
  push_delimiters("(){},=;/");
  set_skip_characters(";");
  token_record t;
  // Here must_get serves to report the missing token, since nothing was left to read.
  if (!get_token(&t)) must_get(&t, "Net specification missing.");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  int names = 0;
  for (;;) {
    int got = braces ? get_token_across_lines(&t) : get_token(&t);
    if (!got) break;
    if (braces && is_delimiter(t, '}')) {
      expect_end_of_line(";");
      break;
    }
    if (t.text[0] == 0) report_token_error(&t, "Input net name expected.");
    // One byte of the item is kept for the terminating zero.
    if (std::strlen(t.text) > size_t(rf::kNetNameSize - 1))
      report_token_error(&t, "A net name must be at most %d characters.", rf::kNetNameSize - 1);
    char item[rf::kNetNameSize] = {};
    rf::set_fixed_text(item, sizeof item, t.text);
    add_item(array, item, "parsnets--1");
    ++names;
  }
  set_skip_characters("");
  pop_delimiters();
  set_token_capitalize(1);
  // Reached by an empty pair of braces; it comes after the reader settings are restored.
  if (names == 0) report_token_file_error(0, 0, "No net specification found.");
}

// count_format must contain exactly one integer conversion, which receives the number of names.
void list_nets(int echo, int stream, int32_t array, const char* count_format) {
  const int32_t n = number_of_items(array, "parsnets--2");
  write_text_stream_echo(echo, stream, count_format, int(n));
  if (n == 0) return;
  // Unlike the lines around it, the case note goes through print_log and so does not follow echo
  // or stream.
  if (params.case_sensitive) print_log("Names are case sensitive.\n");
  else print_log("Names are NOT case sensitive.\n");
  write_text_stream_echo(echo, stream, "                      Net Name\n");
  for (int32_t k = 0; k < n; ++k) {
    char item[rf::kNetNameSize];
    get_item(array, k, item, "parsnets--3");
    // Forces an end of string, because the item is printed with %s.
    item[rf::kNetNameSize - 1] = 0;
    write_text_stream_echo(echo, stream, "%30s\n", item);
  }
}

}  // namespace

// Accepts "CONNECT A", "CONNECT A B" and "CONNECT A B BY C", with an optional AND before the
// second layer. All the layers must pass the strict checks for connecting, because a connection
// alters each of them.
void parse_connect() {
  Action a{};
  a.opcode = rf::kCONNECT;
  a.sense_1 = a.sense_2 = 1;
  token_record first;
  a.in_layer_1 = int16_t(connectable_layer_operand(&first, 0, 2, "Layer name expected."));
  token_record t;
  if (get_token(&t)) {
    if (!(t.type == KEY_WORD && t.value == kwAND)) back_up_token();
  }
  // A single layer is stored as both inputs, so in_layer_2 is set whichever form was used.
  if (!get_token(&t) || is_delimiter(t, ';')) {
    // Only a token that was really read may go back; at the end of the line the type is NO_SYMBOL.
    // The semicolon is returned for the end-of-line check.
    if (t.type != NO_SYMBOL) back_up_token();
    a.in_layer_2 = a.in_layer_1;
  } else {
    back_up_token();
    token_record second;
    a.in_layer_2 = int16_t(connectable_layer_operand(&second, 0, 2, "Second layer name expected."));
    token_record by;
    if (get_token(&by)) {
      if (by.type == IDENTIFIER && std::strcmp(by.text, "BY") == 0) {
        token_record third;
        a.in_layer_3 = int16_t(connectable_layer_operand(&third, 0, 2, "Connecting layer name expected."));
        // The joining layer has to differ from both joined ones. The run stops after the corrected
        // two-layer form is shown.
        if (a.in_layer_3 == a.in_layer_1 || a.in_layer_3 == a.in_layer_2) {
          print_wrapped_text(1, run.log_stream, "%s",
                             "You cannnot use one of the layers being connected after the \"BY\".  "
                             "Assuming all the layer names are what you intended, the correct syntax "
                             "is:");
          print_log_and_console("     CONNECT %s %s\n", layer_name(a.in_layer_1), layer_name(a.in_layer_2));
          abort_run("Rules run aborted.");
        }
      } else {
        back_up_token();
      }
    }
  }
  mark_action_operands_read(a);
  expect_end_of_line(";");
  add_action(a, "parsconn--");
}

// Reads "STAMP A BY B" followed by MULTI=, NONE= or ERR= with an output layer. A layer may be
// stamped several times, but only the first stamp may name output layers, and all of its stamps
// share one group number.
void parse_stamp() {
  Action a{};
  a.opcode = rf::kSTAMP1;
  a.sense_1 = a.sense_2 = 1;
  token_record stamped;
  // A use of 0 lets a layer that was stamped earlier through, which the repeated stamp needs.
  a.in_layer_1 = int16_t(connectable_layer_operand(&stamped, 1, 0, "Layer name expected."));
  const LayerRecord& r = layer(a.in_layer_1);
  const bool stamped_before = r.s.stamp_pass != 0;
  token_record by;
  if (!get_token(&by) || !(by.type == IDENTIFIER && std::strcmp(by.text, "BY") == 0)) {
    if (by.type == NO_SYMBOL) must_get(&by, "BY expected.");
    report_token_error(&by, "BY expected.");
  }
  token_record stamping;
  // The stamping layer is only read, so it needs the read checks but not those for altering a
  // layer.
  a.in_layer_2 = int16_t(layer_operand(&stamping, 0, "Layer name expected."));
  bool multi = false, none = false;
  token_record w;
  const char* stamped_name = layer_name_with_editor_layers(a.in_layer_1);
  std::string shown = stamped_name;
  // MULTI and NONE may come in either order, each once. ERR sets both flags, so nothing more can
  // follow it but the end of the statement.
  while (!(multi && none)) {
    if (!get_token(&w)) break;
    if (is_delimiter(w, ';')) {
      back_up_token();
      break;
    }
    const bool is_multi = w.type == IDENTIFIER && std::strcmp(w.text, "MULTI") == 0;
    const bool is_none = w.type == IDENTIFIER && std::strcmp(w.text, "NONE") == 0;
    const bool is_err = w.type == IDENTIFIER && std::strcmp(w.text, "ERR") == 0;
    if (!is_multi && !is_none && !is_err) report_token_error(&w, "ERR, MULTI, or NONE expected.");
    if (is_multi) {
      if (multi) report_token_error(&w, "Multi-stamp layer already specified.");
      if (stamped_before)
        report_token_error(&w, "Multi-stamp layer was specified the first time layer %s was stamped.",
                           shown.c_str());
    } else if (is_none) {
      if (none) report_token_error(&w, "No stamp layer already specified.");
      if (stamped_before)
        report_token_error(&w, "No-stamp layer was specified the first time layer %s was stamped.",
                           shown.c_str());
    } else {
      if (stamped_before)
        report_token_error(&w, "Error layers were specified the first time layer %s was stamped.",
                           shown.c_str());
      // ERR fills both output slots and would overwrite a layer given before.
      if (multi || none) {
        if (multi) print_log_and_console("Multi-stamp layer already specified.\n");
        if (none) print_log_and_console("No stamp layer already specified.\n");
        report_token_error(&w, "(ERR specifies both no and multi stamps.)");
      }
    }
    delim_token('=');
    token_record l;
    int n = target_layer_operand(&l, &a, 1, 0, 1, "Layer name expected.");
    // The text 0 asks for no error layer.
    if (n < 0) n = 0;
    // The flag is set even when the layer is 0, so "MULTI=0" counts as given and passes the test
    // after the loop.
    if (is_multi || is_err) {
      a.out_layer = int16_t(n);
      multi = true;
    }
    if (is_none || is_err) {
      a.out_layer_2 = int16_t(n);
      none = true;
    }
  }
  // A first stamp needs MULTI or ERR; NONE alone is not enough. A repeated stamp could not name
  // them and is exempt.
  if (!stamped_before && !multi)
    report_token_error(&stamping, "At least the multi-stamp error layer must be specified.");
  int16_t group;
  // Reusing the earlier group ties the repeated stamp to the first; otherwise a new number is
  // taken.
  if (stamped_before && r.s.stamp_group_set) {
    group = r.s.stamp_group;
  } else {
    // The value 32767 is still handed out, being the largest that fits the 16-bit group. Terminals
    // of BRIDGE use up numbers from this counter as well.
    if (st.terminal_serial_counter > 32767)
      report_token_error(&stamped, "More than %d stamp groups and device layers.", 32767);
    group = int16_t(st.terminal_serial_counter++);
  }
  a.set_i16(act::kStampGroup, group);
  expect_end_of_line(";");
  mark_action_operands_read(a);
  add_action(a, "parstamp--");
}

// Reads "TEXT", the text layer and then the layers to attach to, either in braces over several
// lines or on one line.
void parse_attach_text() {
  Action a{};
  a.opcode = rf::kATTACH_TEXT;
  a.sense_1 = a.sense_2 = 1;
  token_record t;
  if (!get_token(&t) || !(t.type == IDENTIFIER && std::strcmp(t.text, "TEXT") == 0)) {
    if (t.type == NO_SYMBOL) must_get(&t, "\"TEXT\" expected.");
    report_token_error(&t, "\"TEXT\" expected.");
  }
  token_record text_layer;
  // The opcode set above matters here: it exempts these layers from the unused-overwrite check. As
  // a target the layer must still be alterable, and the next call also demands that it can be
  // read.
  a.in_layer_1 = int16_t(target_layer_operand(&text_layer, &a, 0, 0, 1, "Text layer name expected."));
  check_layer_readable(text_layer, a.in_layer_1);
  token_record first;
  if (!get_token(&first)) must_get(&first, "At least one layer name expected.");
  bool braces = false;
  if (first.type == DELIMITER) {
    if (first.text[0] != '{') report_token_error(&first, "Layer name or \"{\" expected.");
    braces = true;
  } else {
    back_up_token();
  }
  int count = 0;
  for (;;) {
    token_record e;
    if (braces) {
      if (!get_token_across_lines(&e)) abort_run("Layer name or \"}\" expected.");
      if (is_delimiter(e, '}')) break;
    } else {
      if (!get_token(&e)) break;
      // Without braces the semicolon is used up here, and the end-of-line check that follows still
      // runs.
      if (is_delimiter(e, ';')) break;
    }
    if (is_delimiter(e, ',')) continue;
    if (e.type != IDENTIFIER)
      report_token_error(&e, braces ? "Layer name or \"}\" expected." : "Layer name expected.");
    // The token was only a look ahead; target_layer_operand reads the name itself.
    back_up_token();
    token_record l;
    int n = target_layer_operand(&l, &a, 0, braces, 1, braces ? "Layer name or \"}\" expected." : "Layer name expected.");
    check_layer_readable(l, n);
    // Keeps the write below within the kMaxTextLayers slots of the action.
    if (count >= act::kMaxTextLayers)
      report_token_error(&l, "Text may be attached to at most %d layers.", act::kMaxTextLayers);
    // Each layer number takes 2 bytes. The count is not stored; slots that were not filled keep
    // the 0 from the cleared action.
    a.set_i16(act::kTextLayers + 2 * count, int16_t(n));
    ++count;
  }
  if (count == 0) report_token_file_error(0, 0, "At least one layer name expected.");
  expect_end_of_line(";");
  mark_action_operands_read(a);
  add_action(a, "parsattx--");
}

// Shared by LABEL and MUST LABEL; with must set, the word LABEL is still to be read.
void parse_label_layers(int must) {
  if (must) keyword_token(kwLABEL);
  token_record t;
  if (!get_token(&t)) must_get(&t, "Layer specification missing.");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  // Keeps a closing semicolon from being taken for a layer name. The setting is cleared on each
  // way out of the loop.
  set_skip_characters(";");
  int count = 0;
  for (;;) {
    token_record e;
    int got = braces ? get_token_across_lines(&e) : get_token(&e);
    if (!got) break;
    if (braces && is_delimiter(e, '}')) {
      // Cleared before the end-of-line check, so that the check can see the semicolon.
      set_skip_characters("");
      expect_end_of_line(";");
      break;
    }
    back_up_token();
    token_record l;
    int n = layer_operand(&l, braces, "Layer name expected.");
    // Marks the layer itself, 2 for MUST LABEL and 1 for LABEL; no action is added. A later
    // statement on the same layer replaces the mark.
    layer(n).id.net_label_kind = uint8_t(must ? 2 : 1);
    st.label_layer_count = int16_t(st.label_layer_count + 1);
    ++count;
    optional_delimiter(',');
  }
  set_skip_characters("");
  if (count == 0) report_token_file_error(0, 0, "No layer specification found.");
}

// Marks layers through find_layer alone, so a layer may be named before any rule has generated it.
void parse_danger_safe_layers(int keyword) {
  const bool safe = keyword == kwSAFELAYER;
  if (keyword != kwSAFELAYER && keyword != kwDANGERLAYER) abort_run("Internal error parsdang--, key=%d", keyword);
  token_record t;
  if (!get_token(&t)) must_get(&t, "Layer name (or {) expected");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  for (;;) {
    token_record e;
    int got = braces ? get_token_across_lines(&e) : get_token(&e);
    if (!got) break;
    if (braces && is_delimiter(e, '}')) {
      expect_end_of_line(";");
      break;
    }
    int n = e.type == IDENTIFIER ? find_layer(e) : 0;
    if (n == 0) report_token_error(&e, "Layer name expected.");
    LayerRecord& r = layer(n);
    std::string name = rf::layer_name(r.id);
    // A layer takes one of the two marks, once. Naming it twice in the same list fails here too.
    if (r.id.safe_layer) report_token_error(&e, "Layer %s already set safe.", name.c_str());
    if (r.id.danger_layer) report_token_error(&e, "Layer %s already set dangerous.", name.c_str());
    if (r.id.is_input) report_token_error(&e, "Layer %s is an input layer.", name.c_str());
    if (safe) r.id.safe_layer = 1;
    else r.id.danger_layer = 1;
    optional_delimiters(",;");
  }
}

void parse_all_danger_safe(int keyword) {
  // danger_safe_state records the one choice in force: 1 all dangerous, 2 all safe, 3 safe cells
  // listed, 4 dangerous cells listed. An "all" statement is accepted only while none of these has
  // been made.
  if (st.danger_safe_state == 1) report_token_file_error(0, 0, "Danger all has already been requested.");
  if (st.danger_safe_state == 2) report_token_file_error(0, 0, "All Safe has already been requested.");
  if (st.danger_safe_state == 3)
    report_token_file_error(0, 0, "Safe for specific cell(s) has already been requested.");
  if (st.danger_safe_state == 4)
    report_token_file_error(0, 0, "Danger for specific cell(s) has already been requested.");
  if (keyword == kwALLDANGER) st.danger_safe_state = 1;
  else if (keyword == kwALLSAFE) st.danger_safe_state = 2;
  else abort_run("Internal error parsflat--, key=%d", keyword);
  expect_end_of_line(";");
}

// Several statements of the same kind may follow each other and extend one list. A list cannot be
// mixed with the opposite kind or with an earlier "all" statement.
void parse_danger_safe_cells(int keyword) {
  const bool danger = keyword == kwDANGERCELL;
  if (st.danger_safe_state == 1) report_token_file_error(0, 0, "Danger all has already been requested.");
  if (st.danger_safe_state == 2) report_token_file_error(0, 0, "All Safe has already been requested.");
  if (danger && st.danger_safe_state == 3)
    report_token_file_error(0, 0, "SAFE for specific cell(s) have already been requested.\nYou cannot mix "
                                  "DANGER and SAFE");
  if (!danger && st.danger_safe_state == 4)
    report_token_file_error(0, 0, "Danger for specific cell(s) has already been requested.\nYou cannot mix "
                                  "DANGER and SAFE");
  // Set before the names are read. It also tells what st.danger_safe holds, since both kinds of
  // cell go into that one array.
  st.danger_safe_state = danger ? 4 : 3;
  token_record t;
  if (!get_token(&t)) must_get(&t, "Cell name (or {) expected");
  const bool braces = is_delimiter(t, '{');
  if (!braces) back_up_token();
  for (;;) {
    token_record e;
    int got = braces ? get_token_across_lines(&e) : get_token(&e);
    if (!got) break;
    if (braces && is_delimiter(e, '}')) {
      expect_end_of_line(";");
      break;
    }
    if (std::strlen(e.text) > 32) report_token_error(&e, "Not a legal cell name");
    // Looks through names from earlier statements as well as this one, so a cell can be listed
    // only once.
    if (name_listed(st.danger_safe, e.text, rf::kCellNameItemSize))
      report_token_error(&e, danger ? "Cell has already been set dangerous." : "Cell has already set SAFE.");
    char item[rf::kCellNameItemSize] = {};
    rf::set_fixed_text(item, sizeof item, e.text);
    add_item(st.danger_safe, item, "parsdang--3");
    optional_delimiters(",;");
  }
}

// Both statements share one reader and its rules; only the array that receives the names differs.
void parse_unconnected_nets() { net_names(st.unconnected_nets); }
void parse_disjoint_nets() { net_names(st.disjoint_nets); }

void list_unconnected_nets(int echo, int stream) {
  list_nets(echo, stream, st.unconnected_nets, "%d unconnected \"net\" names.\n");
}

void list_disjoint_nets(int echo, int stream) {
  list_nets(echo, stream, st.disjoint_nets, "%d disjoint nets.\n");
}

// Each keyword has its own end word: 286ONLY pairs with END286, 2ONLY with END2 and 4ONLY with
// END4. The word is needed only for the TOEND form.
void parse_version_only(int keyword) {
  const char* target = keyword == kw286ONLY ? "END286" : keyword == kw2ONLY ? "END2"
                     : keyword == kw4ONLY ? "END4" : nullptr;
  if (!target) abort_run("Internal error parsonly--");
  token_record t;
  // With nothing after the keyword, a skip of one line is requested.
  if (!get_token(&t)) {
    set_skip_lines(1);
    return;
  }
  // TOEND asks for skipping up to the end word instead of a fixed number of lines. The rest of its
  // own line is checked first, before the skip is set.
  if (t.type == IDENTIFIER && std::strcmp(t.text, "TOEND") == 0) {
    expect_end_of_line(";");
    set_skip_target(target);
    return;
  }
  report_token_error(&t, "\"TOEND\" (or nothing) expected.");
}

}  // namespace rulecomp
