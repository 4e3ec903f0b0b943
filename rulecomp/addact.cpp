// The action list: every statement that does something to layers hands its
// actions to add_action, which stamps the common fields, keeps the layer
// table's pass bookkeeping and appends the record to "Actions".
#include <algorithm>
#include <cstring>

#include "rulecomp/rulecomp.h"
#include "verify/engine/rules/tagfile.h"
#include "verify/runtime/runtime.h"

namespace rulecomp {

using namespace runtime;

Action get_action(int32_t index, const char* where) {
  Action a;
  get_item(tables.actions, index, &a, where);
  return a;
}

void put_action(int32_t index, const Action& a, const char* where) {
  set_item(tables.actions, index, &a, where);
}

int32_t action_count() { return number_of_items(tables.actions, "addact--19"); }

void set_rule_set_membership(Action* a) {
  int sets = params.rule_set_count < rf::kMaxRuleSets ? params.rule_set_count : rf::kMaxRuleSets;
  for (int k = 0; k < sets; ++k)
    if (st.rule_set_on[k]) a->in_rule_set[k] = 1;
}

namespace {

// The inputs whose pending second STAMP step must come first.
void insert_pending_stamps(const Action& a) {
  auto check = [](int l) {
    if (l <= 0 || l > tables.layer_count) return;
    int s = layer(l).s.stamped_by;
    if (s) insert_stamp_step(s);
  };
  if (a.opcode != rf::kDEBUG) {
    check(a.in_layer_1);
    check(a.in_layer_2);
    check(a.in_layer_3);
  }
  for_each_terminal_layer(a, check);
  if (a.opcode == rf::kSTAMP1 && a.in_layer_2 > 0) {
    int s = layer(a.in_layer_2).s.stamp_action;
    if (s) insert_stamp_step(s);
  }
}

// Whether some action of the list reads the layer or writes contents into
// it (error lines aside), so that writing it in another pass needs a version.
bool holds_contents(int l) {
  const int32_t n = action_count();
  for (int32_t i = 0; i < n; ++i) {
    Action e = get_action(i, "addact--27");
    bool found = false;
    for_each_read_layer(e, [&](int r) {
      if (r == l) found = true;
    });
    if (!found && writes_contents(e)) found = e.out_layer == l || e.out_layer_2 == l;
    if (found) return true;
  }
  return false;
}

}  // namespace

bool writes_contents(const Action& a) {
  return engine::contents_of_opcode(a.opcode) == 1 || a.opcode == rf::kSTAMP1;
}

void add_action(Action a, const char* where) {
  if (a.opcode == rf::kREM) return;
  if (a.opcode < 0 || a.opcode >= rf::kOpcodeCount) {
    list_compiler_action(a, 0);
    abort_run("Internal error addact--16");
  }
  if (a.rules_line == -1) {
    a.rules_line = 0;
  } else if (a.rules_line == 0) {
    int line = get_token_line_number();
    if (line > 32767)
      abort_run("A rules file line beyond line %d cannot be recorded in an action.", 32767);
    a.rules_line = int16_t(line);
  }
  // A pending second STAMP step goes first, and with a serial below this
  // action's: actions of one pass run in the order of their serials, and
  // this one reads what the step makes.
  if (a.opcode != rf::kSTAMP2) insert_pending_stamps(a);
  if (tables.action_serial >= 32767)
    abort_run("More than %d actions: the rules are too large to compile.", 32767);
  a.action_serial = int16_t(tables.action_serial++);

  const std::string saved_text = tables.statement_text;
  tables.statement_text = where ? std::string(where).substr(0, 80) : std::string();
  pass_action(&a);
  // Only a layer's contents have versions: error lines go to the editor as
  // each check finds them, so two checks may write one error layer.
  if (engine::contents_of_opcode(a.opcode) == 1) {
    for (int out : {int(a.out_layer), int(a.out_layer_2)}) {
      if (out <= 0 || layer_available(out, a.pass, 1)) continue;
      if (holds_contents(out)) {
        int copy_serial_taken = 0;
        new_layer_version(out, a.pass, &copy_serial_taken);
        if (copy_serial_taken) {
          if (tables.action_serial >= 32767)
            abort_run("More than %d actions: the rules are too large to compile.", 32767);
          a.action_serial = int16_t(tables.action_serial++);
        }
      } else {
        // Only error lines so far: the layer's contents start here.
        LayerRecord& r = layer(out);
        r.id.first_pass = int16_t(std::min<int>(r.id.first_pass, a.pass));
        r.id.ready_pass = int16_t(output_ready_pass(a, a.pass));
        r.s.version_pass = 0;
      }
    }
  }
  mark_inputs_read(a);
  if (a.opcode == rf::kSTAMP1) {
    LayerRecord& stamped = layer(a.in_layer_1);
    // The mark is the serial plus 1, so that the first action of all (serial
    // 0) is told apart from none.
    if (stamped.s.stamp_action == 0) stamped.s.stamp_action = int16_t(a.action_serial + 1);
    for (int out : {int(a.out_layer), int(a.out_layer_2)})
      if (out > 0) layer(out).s.stamped_by = stamped.s.stamp_action;
  }
  if (a.opcode == rf::kSTAMP1) {
    // The error layers are made by the second step; until it is inserted they
    // only count as made, so that they may be named.
    for (int out : {int(a.out_layer), int(a.out_layer_2)}) {
      if (out <= 0) continue;
      layer(out).s.ever_generated = 1;
      layer(out).s.currently_set = 1;
    }
  } else {
    if (a.out_layer > 0) mark_outputs_written(a, a.out_layer, a.pass);
    if (a.out_layer_2 > 0) mark_outputs_written(a, a.out_layer_2, a.pass);
    if (a.opcode == rf::kATTACH_TEXT) {
      if (a.in_layer_1 > 0) mark_outputs_written(a, a.in_layer_1, a.pass);
      for_each_terminal_layer(a, [&](int l) { mark_outputs_written(a, l, a.pass); });
    }
    if (a.opcode == rf::kAREA_RATIO) mark_area_layers(a);
  }
  const int kind = engine::contents_of_opcode(a.opcode);
  if (kind == 1) {
    if (a.out_layer > 0) layer(a.out_layer).s.produced_kind = 1;
    if (a.out_layer_2 > 0) layer(a.out_layer_2).s.produced_kind = 1;
  } else if (kind == 2) {
    if (a.out_layer > 0) layer(a.out_layer).s.produced_kind = 2;
  } else if (kind != 0) {
    list_compiler_action(a, 0);
    abort_run("Internal error addact--17");
  }
  if (kind == 1) {
    for (int out : {int(a.out_layer), int(a.out_layer_2)}) {
      if (out <= 0) continue;
      LayerRecord& r = layer(out);
      if (r.s.version_pass < a.pass) r.s.version_pass = a.pass;
    }
  }
  set_rule_set_membership(&a);
  add_item(tables.actions, &a, "addact--18");
  tables.statement_text = saved_text;
}

void add_connect_actions() {
  for (int k = 0; k <= tables.layer_count; ++k) {
    int s = tables.layers[size_t(k)].s.stamp_action;
    if (s) insert_stamp_step(s);
  }
  for (int k = 1; k <= tables.layer_count; ++k) {
    LayerRecord& r = tables.layers[size_t(k)];
    if (rule_kind() == rf::kExtractionRules && r.id.net_label_kind) r.s.needs_connect = 1;
    if (!r.s.needs_connect) continue;
    uint8_t conditional;
    if (r.s.connect_pass == 0) conditional = 0;
    else if (rule_kind() == rf::kAreaRatioRules && params.rule_set_count > 0) conditional = 1;
    // A connection of a later pass than a check that must see the figures
    // whole comes too late for it.
    else if (r.s.whole_figure_pass > 0 && r.s.connect_pass > r.s.whole_figure_pass) conditional = 0;
    else continue;
    Action a{};
    a.opcode = rf::kCONNECT;
    a.in_layer_1 = a.in_layer_2 = int16_t(k);
    a.conditional = conditional;
    a.sense_1 = a.sense_2 = 1;
    a.rules_line = -1;
    add_action(a, "addact--20");
  }
}

void insert_stamp_step(int mark) {
  const int serial = mark - 1;
  const int32_t n = action_count();
  int32_t found = -1;
  // Search outward from where the serial would stand in a list without
  // removals: downwards from serial - 1 and upwards from serial.  The copies
  // of rewritten layers carry serial 1 too; only the STAMP.1 is meant.
  auto is_it = [&](int32_t i) {
    if (i < 0 || i >= n) return false;
    Action e = get_action(i, "addact--12");
    return e.action_serial == serial && e.opcode == rf::kSTAMP1;
  };
  for (int32_t d = serial - 1, u = serial; d >= 0 || u < n; --d, ++u) {
    if (is_it(d)) {
      found = d;
      break;
    }
    if (is_it(u)) {
      found = u;
      break;
    }
  }
  if (found < 0) abort_run("Internal error addact--13");
  Action first = get_action(found, "addact--12");
  Action second{};
  second.opcode = rf::kSTAMP2;
  second.sense_1 = second.sense_2 = 1;
  second.in_layer_1 = first.in_layer_1;
  second.out_layer = first.out_layer;
  second.out_layer_2 = first.out_layer_2;
  second.set_i16(act::kStampGroup, first.i16(act::kStampGroup));
  second.rules_line = -1;
  first.out_layer = first.out_layer_2 = 0;
  put_action(found, first, "addact--14");
  layer(first.in_layer_1).s.stamp_action = 0;
  for (int out : {int(second.out_layer), int(second.out_layer_2)})
    if (out > 0) layer(out).s.stamped_by = 0;
  add_action(second, "addact--15");
}

void replace_layer_in_action(Action* a, int old_layer, int new_layer, int inputs, int outputs) {
  auto swap16 = [&](int offset) {
    if (a->i16(offset) == old_layer) a->set_i16(offset, int16_t(new_layer));
  };
  if (inputs) {
    if (a->opcode != rf::kDEBUG) {
      if (a->in_layer_1 == old_layer) a->in_layer_1 = int16_t(new_layer);
      if (a->in_layer_2 == old_layer) a->in_layer_2 = int16_t(new_layer);
      if (a->in_layer_3 == old_layer) a->in_layer_3 = int16_t(new_layer);
    }
    switch (a->opcode) {
      case rf::kATTACH_TEXT:
        for (int k = 0; k < act::kMaxTextLayers; ++k) {
          if (a->i16(act::kTextLayers + 2 * k) == 0) break;
          swap16(act::kTextLayers + 2 * k);
        }
        break;
      case rf::kDEVICE1: case rf::kDEVICE2: case rf::kBRIDGE1: case rf::kBRIDGE2: {
        int count = a->i16(act::kTerminalCount);
        if (count > act::kMaxTerminals) count = act::kMaxTerminals;
        for (int k = 1; k <= count; ++k) swap16(act::terminal(k) + act::kTermLayer);
        break;
      }
      case rf::kNODE_SELECT: {
        swap16(act::kNodePositionLayer);
        int count = a->i16(act::kNodeLayerCount);
        if (count > act::kMaxNodeLayers) count = act::kMaxNodeLayers;
        for (int k = 0; k < count; ++k) swap16(act::kNodeLayers + 2 * k);
        break;
      }
      case rf::kAREA_RATIO:
        list_compiler_action(*a, 0);
        abort_run("Internal error addact--6");
      default:
        if (a->opcode >= rf::kOpcodeCount || a->opcode < 0) {
          list_compiler_action(*a, 0);
          abort_run("Internal error addact--6");
        }
        break;
    }
  }
  if (outputs) {
    if (a->out_layer == old_layer) a->out_layer = int16_t(new_layer);
    if (a->out_layer_2 == old_layer) a->out_layer_2 = int16_t(new_layer);
  }
}

}  // namespace rulecomp
