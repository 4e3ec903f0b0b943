// The two reviews after the source was read: the rule review warns about rule
// sets, drops actions whose results nothing uses, numbers the rest and
// refuses incomplete whole-file settings; the connection review makes sure
// that every layer whose nodes an action needs is connected.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rulecomp/rulecomp.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

namespace {

constexpr int kTableSize = rf::kMaxLayers + 1;

// True for a layer in the table that is neither input nor output. 0 and numbers beyond layer_count
// give false, so an action without an output layer is not taken for one with an unused result.
bool is_scratch(int l) {
  if (l <= 0 || l > tables.layer_count) return false;
  const LayerId& id = layer(l).id;
  return !id.is_input && !id.is_output;
}

// Both vectors are indexed by layer number. has_connect means that a CONNECT for the layer was
// seen or made; nodes_used means that an action or a node label needs its nodes. new_connections
// is the handle of a virtual array that review_connections creates and releases.
struct ConnectionReview {
  std::vector<uint8_t> has_connect, nodes_used;
  int32_t new_connections = 0;
};

void connect_layer(ConnectionReview& c, int l, const char* where) {
  if (l == 0) return;
  if (l < 0 || l > rf::kMaxLayers) abort_run("Internal error revconn--1, lay=%d at %s", l, where);
  // Set before the early return, so that a layer already connected still counts as used when
  // review_connections flags the contacts at its end.
  c.nodes_used[size_t(l)] = 1;
  if (c.has_connect[size_t(l)]) return;
  Action a{};
  a.opcode = rf::kCONNECT;
  a.in_layer_1 = a.in_layer_2 = int16_t(l);
  a.sense_1 = a.sense_2 = 1;
  a.pass = int16_t(layer(l).id.first_pass + 1);
  a.action_pass_type = 2;
  a.rules_line = 0;
  add_item(c.new_connections, &a, where);
  c.has_connect[size_t(l)] = 1;
}

void connect_layer_list(ConnectionReview& c, const Action& a, int count_offset, int layers_offset,
                        const char* where) {
  // The count is capped by the fixed size of the list, and a zero entry ends it early: a count of
  // 4 with entries 7, 9, 0, 5 connects 7 and 9.
  int n = std::min<int>(a.i16(count_offset), act::kMaxRatioLayers);
  for (int k = 0; k < n; ++k) {
    int l = a.i16(layers_offset + 2 * k);
    if (l == 0) break;
    connect_layer(c, l, where);
  }
}

}  // namespace

// Walks the actions and queues a CONNECT for each layer whose nodes are needed and which has none
// so far, then flags contacts in a second walk. New actions wait in a separate array so that the
// list does not change while it is walked. Returns 1 if connections were added, otherwise 0.
int review_connections() {
  ConnectionReview c;
  c.has_connect.assign(kTableSize, 0);
  c.nodes_used.assign(kTableSize, 0);
  for (int k = 1; k <= tables.layer_count; ++k)
    if (tables.layers[size_t(k)].id.net_label_kind) c.nodes_used[size_t(k)] = 1;
  c.new_connections = create_virtual_array("NEW CONNECTIONS", rf::kActionSize);
  const int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action a = get_action(i, "revconn--2");
    switch (a.opcode) {
      case rf::kCONNECT:
        // An explicit CONNECT counts from its place in the list onward; a layer needed by an
        // earlier action has already got one queued.
        for (int l : {int(a.in_layer_1), int(a.in_layer_2), int(a.in_layer_3)})
          if (l > 0 && l <= rf::kMaxLayers) c.has_connect[size_t(l)] = 1;
        break;
      case rf::kTOUCHING1: case rf::kOVERLAPPING1: case rf::kMIN_WIDTH: case rf::kMIN_NOTCH:
      case rf::kMIN_SPACING: case rf::kMAX_SPACING1: case rf::kSTAMP1:
        connect_layer(c, a.in_layer_1, "revconn--3");
        connect_layer(c, a.in_layer_2, "revconn--4");
        break;
      case rf::kISLANDS: case rf::kSNAP: case rf::kSNAP45:
        connect_layer(c, a.in_layer_1, "revconn--5");
        break;
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX:
        if (a.i16(act::kRangeLongReach)) connect_layer(c, a.in_layer_1, "revconn--6");
        break;
      case rf::kIS_CIRCLE:
        if (a.u8(act::kCircleLongReach)) connect_layer(c, a.in_layer_1, "revconn--7");
        break;
      case rf::kMINAREA:
        connect_layer(c, a.in_layer_1, "revconn--8");
        break;
      case rf::kMIN_ANGLE: case rf::kMAX_ANGLE:
        connect_layer(c, a.in_layer_1, "revconn--25");
        break;
      case rf::kHOLE_AREA_FRACTION:
        if (a.f64(act::kFractionBorder) == 0) connect_layer(c, a.in_layer_1, "revconn--9");
        break;
      case rf::kDEVICE1: case rf::kBRIDGE1: {
        int count = std::min<int>(a.i16(act::kTerminalCount), act::kMaxTerminals);
        // The upper bound is inclusive: a count of 3 visits slots 0 to 3. connect_layer skips a
        // slot whose layer is 0.
        for (int k = 0; k <= count; ++k) connect_layer(c, a.i16(act::terminal(k) + act::kTermLayer), "revconn--10");
        break;
      }
      case rf::kDEVICE2:
        for (int l : device_pin_layers(a)) connect_layer(c, l, "revconn--11");
        break;
      case rf::kNODE_SELECT: {
        int position = a.i16(act::kNodePositionLayer);
        if (position > 0) c.nodes_used[size_t(position)] = 1;
        int count = std::min<int>(a.i16(act::kNodeLayerCount), act::kMaxNodeLayers);
        for (int k = 0; k < count; ++k) {
          int l = a.i16(act::kNodeLayers + 2 * k);
          if (l > 0) c.nodes_used[size_t(l)] = 1;
        }
        break;
      }
      case rf::kAREA_RATIO:
        for (const auto& l : act::kRatioLists) connect_layer_list(c, a, l[0], l[1], "revconn--16");
        break;
      default:
        if (a.opcode < 0 || a.opcode >= rf::kOpcodeCount) {
          list_compiler_action(a, 1);
          abort_run("Unaccounted for action at revconn.");
        }
        break;
    }
  }
  int added = 0;
  if (number_of_items(c.new_connections, "revconn--20") > 0) {
    copy_virtual_array(tables.actions, c.new_connections, "revconn--21");
    added = 1;
  }
  release_virtual_array(c.new_connections, "revconn--22");
  const int32_t total = action_count();
  // This needs its own walk because nodes_used is complete only after the first: a CONNECT may
  // stand before the action that needs the nodes of its third layer. get_action hands out a copy,
  // so the changed action must be put back.
  for (int32_t i = 0; i < total; ++i) {
    Action a = get_action(i, "revconn--23");
    if (a.opcode != rf::kCONNECT || a.in_layer_3 <= 0 || !c.nodes_used[size_t(a.in_layer_3)]) continue;
    a.set_u8(act::kKeepContacts, 1);
    put_action(i, a, "revconn--24");
  }
  return added;
}

// Finishes the compiled tables in place, so it has to come after the last statement. The steps
// build on each other: step 5 drops actions and fills ever_read, step 8 adds the outputs of the
// actions left, and step 9 numbers the layers from the result.
void review_rules() {
  // 1. Rule sets still on, or never used.
  for (int k = 0; k < params.rule_set_count && k < rf::kMaxRuleSets; ++k) {
    std::string name = rf::fixed_text(params.rule_sets[k].name, sizeof params.rule_sets[k].name);
    if (st.rule_set_on[k]) print_log_and_console("***WARNING****Rule set %s was never turned off.\n", name.c_str());
    if (params.rule_sets[k].ever_on == 0)
      print_log_and_console("***WARNING****Rule set %s was never used.\n", name.c_str());
  }
  // 2. The outline layer of device cells.
  if (params.device_mask_layer != 0) {
    LayerId id{};
    rf::set_fixed_text(id.layer_name, sizeof id.layer_name, "`CELL_OUTLINES");
    id.is_input = 1;
    id.is_output = 1;
    id.editor_layer_count = 1;
    id.editor_layers[0] = params.device_mask_layer;
    id.text_layer = params.device_mask_layer;
    add_layer(id, 0, "review--1");
  }
  // 3. The oops layers.
  if (params.oops_layer_count == 0)
    for (int k = 0; k <= 54; ++k) params.oops_layers[k] = int16_t(200 + k);

  // next_reader holds i + 1 of the nearest later action that reads the layer, and 0 for none; the
  // shift keeps action 0 apart from "none". ever_read is not cleared when a layer is rewritten, so
  // it tells "never used" from "overwritten before being used".
  std::vector<int32_t> next_reader(kTableSize, 0);
  std::vector<uint8_t> ever_read(kTableSize, 0), written_later(kTableSize, 0);
  // 4. What extraction keeps in any case.
  if (rule_kind() == rf::kExtractionRules) {
    // These marks only count the layers as used for the numbering in step 9. They do not save an
    // action from being dropped, since that test looks at next_reader.
    for (int k = 1; k <= tables.layer_count; ++k) {
      const LayerId& id = tables.layers[size_t(k)].id;
      if (id.net_label_kind) ever_read[size_t(k)] = 1;
      for (int e = 0; e < id.editor_layer_count && e < 5; ++e)
        if (id.editor_layers[e] == params.device_mask_layer) ever_read[size_t(k)] = 1;
    }
    const int32_t n = number_of_items(st.subckts, "review--2");
    for (int32_t k = 0; k < n; ++k) {
      rf::SubcktRecord r;
      get_item(st.subckts, k, &r, "review--3");
      if (r.value_layer > 0 && r.value_layer <= tables.layer_count) ever_read[size_t(r.value_layer)] = 1;
    }
  }

  // 5. Backwards through the list: what nothing reads is dropped.
  const int32_t n = action_count();
  int32_t kept = create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
  // Going backwards, the readers of a layer are known before its writer is judged. A dropped
  // action does not record its own reads, so a whole chain falls in one pass: if action 5 goes
  // because nothing reads its result, action 3, whose scratch result only action 5 read, goes too.
  for (int32_t i = n - 1; i >= 0; --i) {
    Action a = get_action(i, "review--4");
    const int r = a.out_layer;
    if (a.opcode == rf::kATTACH_TEXT) {
      bool wanted = a.in_layer_1 > 0 && next_reader[size_t(a.in_layer_1)] != 0;
      bool listed = false;
      // The return inside ends the visit of one layer only, so each terminal layer without a later
      // reader gets its warning, while one wanted layer is enough to keep the action. The listed
      // flag makes sure the action itself is printed once.
      for_each_terminal_layer(a, [&](int l) {
        if (next_reader[size_t(l)]) {
          wanted = true;
          return;
        }
        if (!listed) list_compiler_action(a, 1);
        listed = true;
        print_log_and_console("***WARNING****Text attached to layer %s will never be used.\n", layer_name(l));
      });
      if (!wanted) {
        if (!listed) list_compiler_action(a, 1);
        print_log_and_console("***WARNING****Attach has no effect--it will be skipped.\n");
        continue;
      }
      for_each_terminal_layer(a, [&](int l) { ever_read[size_t(l)] = 1; });
    } else if (is_scratch(r) && next_reader[size_t(r)] == 0) {
      const std::string name = layer_name(r);
      if (a.opcode == rf::kDEVICE2) {
        if (ever_read[size_t(r)])
          print_wrapped_text(1, run.log_stream, "Scratch layer %s, set on line %d, is never used or is overwritten "
                                                "before being used.",
                             name.c_str(), a.rules_line);
        else
          print_log_and_console("Scratch layer %s, set on line %d, is never used.\n", name.c_str(), a.rules_line);
        list_compiler_action(a, 1);
        abort_run("Fatal error");
      }
      // The copies that keep a rewritten layer's earlier contents are the
      // compiler's own; one that nothing reads goes without a word.
      if (!(a.rules_line == 0 && a.opcode == rf::kASSIGN)) {
        if (ever_read[size_t(r)])
          print_wrapped_text(1, run.log_stream,
                             "***WARNING****Scratch layer %s, set on line %d, is never used or is overwritten before "
                             "being used.",
                             name.c_str(), a.rules_line);
        else
          print_log_and_console("***WARNING****Scratch layer %s, set on line %d, is never used.\n", name.c_str(),
                                a.rules_line);
        print_log_and_console("Action will be deleted:\n");
        list_compiler_action(a, 1);
      }
      continue;
    }
    if (is_scratch(r) && written_later[size_t(r)] && next_reader[size_t(r)] == 0) {
      print_log_and_console("Internal error review--7\nLayer %s, set on line %d, is never used.\n", layer_name(r),
                            a.rules_line);
      list_compiler_action(a, 1);
      abort_run("Run aborted.");
    }
    for_each_read_layer(a, [&](int l) {
      if (l <= 0 || l >= kTableSize) return;
      next_reader[size_t(l)] = i + 1;
      ever_read[size_t(l)] = 1;
    });
    for (int out : {int(a.out_layer), int(a.out_layer_2)}) {
      if (out <= 0) continue;
      // A write ends the need for earlier contents, so the reader is cleared. The exception is an
      // action that reads the layer it writes: its mark is i + 1 from the loop above, and the
      // writer of the earlier contents must stay.
      if (next_reader[size_t(out)] != i + 1) next_reader[size_t(out)] = 0;
      written_later[size_t(out)] = 1;
    }
    add_item(kept, &a, "review--5");
  }
  // 6, 7. The polygon layers not given.
  if (params.bad_poly_layer < 0) params.bad_poly_layer = 99;
  if (params.skipped_poly_layer < 0) params.skipped_poly_layer = 99;

  // 8. The kept actions in statement order, numbered.
  move_virtual_array(tables.actions, kept, "review--6");
  int32_t ordered = create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
  int16_t number = 0;
  // The kept actions were stored last to first, so reading them from the end restores the order:
  // 5, 3, 0 becomes 0, 3, 5, numbered 1, 2, 3.
  for (int32_t i = action_count() - 1; i >= 0; --i) {
    Action a = get_action(i, "review--8");
    if (a.opcode == rf::kDELETE) abort_run("Internal error review--12");
    a.operation_number = ++number;
    for (int out : {int(a.out_layer), int(a.out_layer_2)})
      if (out > 0) ever_read[size_t(out)] = 1;
    add_item(ordered, &a, "review--9");
  }
  move_virtual_array(tables.actions, ordered, "review--10");

  // 9. The layers written to the compiled file.
  number_used_layers(ever_read);

  // 10. Rule arguments.
  for (int k = 9; k >= 1; --k) {
    if (st.argument_used[k]) {
      st.rule_argument_count = int16_t(k);
      break;
    }
  }
  // The text is formatted first and then passed through "%s", so that the percent sign in it is
  // not taken for a conversion.
  for (int j = 1; j < st.rule_argument_count; ++j)
    if (!st.argument_used[j]) print_log_and_console("%s", format_text("*******WARNING--dummy argument %%%d skipped.\n", j));

  // 11. The handling of dangerous operations.
  if (st.danger_safe_state == 0) {
    if (rule_kind() == rf::kExtractionRules) {
      st.danger_safe_state = 2;
    } else {
      print_wrapped_text(1, run.log_stream, "%s",
                         "You did not specify how you want \"dangerous\" operations to be handled.  You have 4 "
                         "choices:");
      print_log_and_console("     1.  Specify ALLDANGER.\n");
      print_log_and_console("     2.  Specify ALLSAFE (meaning no danger).\n");
      print_wrapped_text(1, run.log_stream, "%s",
                         "     3.  Specify DANGER and name cells to be hangdled dangerously.  (The rest will be "
                         "handled safely.)");
      print_wrapped_text(1, run.log_stream, "%s",
                         "     4.  Specify  SAFE and name the cells to be ungrouped for dangerous operations.  (The "
                         "rest will be handled dangerously.)");
      print_log_and_console("\n");
      abort_run("Run canceled.");
    }
  }

  // 12. Device cells against the flatten and safe cells.
  bool canceled = false;
  const int32_t cells = number_of_items(st.subckts, "review--11");
  for (int32_t k = 0; k < cells; ++k) {
    rf::SubcktRecord r;
    get_item(st.subckts, k, &r, "review--12");
    // The message is itself the format string and takes the listed cell and then the subcircuit,
    // so its two %s must keep that order. A match only sets canceled, so that every conflict is
    // shown before the run ends.
    auto scan = [&](int32_t array, const char* message) {
      const int32_t m = number_of_items(array, "review--13");
      for (int32_t j = 0; j < m; ++j) {
        char name[rf::kCellNameItemSize];
        get_item(array, j, name, "review--14");
        name[rf::kCellNameItemSize - 1] = 0;
        if (match_wildcard(r.cells, name)) {
          print_wrapped_text(1, run.log_stream, message, name, r.name);
          canceled = true;
        }
      }
    };
    if (!r.flatten)
      scan(st.flatten, "You specified flattening cell %s, which constructs subcircuit %s--use the /FLATTEN option "
                       "in the device specification to allow flattening the cell and skipping the device.");
    if (st.danger_safe_state == 3 && !r.safe)
      scan(st.danger_safe, "You specified safe operations on cell %s, which constructs subcircuit %s--use the /SAFE "
                           "option in the device specification to allow safe operations on the subcircuit cell "
                           "(making the meaning of \"subcircuit\" unclear).");
  }
  if (canceled) abort_run("Rule output canceled.");

  // 13. Node labels in extraction rules.
  if (rule_kind() == rf::kExtractionRules && !params.no_ecc) {
    bool labels = false;
    for (int k = 1; k <= tables.layer_count; ++k)
      if (tables.layers[size_t(k)].id.net_label_kind) labels = true;
    if (!labels)
      print_wrapped_text(1, run.log_stream, "%s",
                         "***WARNING****No layers have been specified as having node labels.  No ECC errors will be "
                         "found. (You may avoid this warning by placing the line \"NO_ECC\" in your rules file.)");
  }

  // 14. Panel dimensions come in pairs.
  const bool x = params.panel_x != -1.0, y = params.panel_y != -1.0;
  if (x != y) {
    print_wrapped_text(1, run.log_stream,
                       "You specified only the %c panel dimension.  If you specify a panel dimension, you must "
                       "specify both.",
                       x ? 'X' : 'Y');
    abort_run("Run aborted.");
  }
  // With neither dimensions nor a vertex count given, the panel size falls back to 5000 vertices.
  // Testing x alone is enough, since x and y are equal once the check above has passed.
  if (!x && params.panel_vertices == 0) params.panel_vertices = 5000;
}

}  // namespace rulecomp
