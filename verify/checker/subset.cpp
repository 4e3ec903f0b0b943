/*
 * Narrows the loaded rules to what the run is asked to do and closes the gaps left in the pass
 * numbers. setargs puts real editor layers in place of dummy arguments, drop_quick_actions removes
 * what the quick pass method leaves undone, and subset walks the actions backwards from their
 * results, keeps the chosen ones with what they depend on, and hands the list to decrpass. They
 * share the layer records and pass count in loaded_rules and the user's choice in rule_selection,
 * which has to be filled before they run. A choice that cannot be met ends the run; no error is
 * returned.
 */
#include "verify/checker/subset.h"

#include "verify/checker/chkrun.h"

#include <algorithm>
#include <cstring>

#include "formats/rulefile.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;
using engine::loaded_rules;
using engine::run_options;

RuleSelection rule_selection;

void reset_subset() { rule_selection = RuleSelection{}; }

namespace {

// Works on a copy: changes to the returned actions reach the array only when a caller writes the
// list back. A count of zero or less gives an empty list.
std::vector<rf::Action> read_actions(int32_t actions) {
  const int32_t n = runtime::number_of_items(actions, "subset--20");
  std::vector<rf::Action> out(size_t(n > 0 ? n : 0));
  for (int32_t k = 0; k < n; ++k) runtime::get_item(actions, k, &out[size_t(k)], "subset--21");
  return out;
}

// Puts the list in place of the action array's contents.
void replace_actions(int32_t actions, const std::vector<rf::Action>& list) {
  const int32_t temp = runtime::create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
  for (size_t k = 0; k < list.size(); ++k) {
    rf::Action a = list[k];
    // Dropped actions leave holes in the numbering, so each action gets its new position as its
    // index.
    a.action_index = int32_t(k);
    runtime::add_item(temp, &a, "subset--22");
  }
  // A protected array is unprotected just for the move and protected again afterwards, so the
  // caller finds it in the state it left it in.
  const bool kept = runtime::is_virtual_array_protected(actions);
  if (kept) runtime::unprotect_virtual_array(actions, "subset--23");
  runtime::move_virtual_array(actions, temp, "subset--24");
  if (kept) runtime::protect_virtual_array(actions, "subset--25");
}

const char* argument_kind(int kind) { return kind == 2 ? " TEXT" : kind == 3 ? " IDENTIFIERS" : ""; }

std::string argument_name(int k) { return "%" + std::to_string(k); }

[[noreturn]] void refuse_two_layers() {
  runtime::print_wrapped_text(1, runtime::run.log_stream, "%s",
                              "     You cannot have two rules layers taking input from the same TAVO layer.");
  runtime::abort_run_without_dump("Run canceled.");
}

void list_remaining(int32_t actions, const char* title) {
  // Without a log stream nothing is listed. Layer 0 is skipped, since it stands for no layer.
  const int stream = runtime::run.log_stream;
  if (!stream) return;
  runtime::print_log("%s\n", title);
  for (const rf::Action& a : read_actions(actions)) engine::print_action(a, stream, 0);
  for (int k = 1; k < engine::layer_count(); ++k) engine::print_layer_record(k, loaded_rules.layers[size_t(k)]);
}

bool layer_listing_asked() { return run_options.debug[3] != 0; }

}  // namespace

void setargs() {
  const std::vector<int16_t>& given = rule_selection.arguments;
  // What one dummy argument was used for: the last rule layer that took it, the editor layer it
  // stands for, and the kind of use (1 drawn figures, 2 text, 3 identifiers). Layer 0 means the
  // argument was not used.
  struct Binding {
    int layer = 0;
    int16_t editor_layer = 0;
    int kind = 0;
  };
  Binding bound[kMaxArguments + 1];
  const int layers = engine::layer_count();
  auto bind = [&](int16_t& field, int layer, int kind, const char* where) {
    // A negative field -k stands for the k-th argument, counted from 1; other values are real
    // layers and stay as they are. With arguments {10, 25}, a field of -2 becomes 25.
    if (field >= 0) return;
    const int k = -field;
    if (k > int(given.size())) runtime::abort_run("Internal error %s", where);
    field = given[size_t(k - 1)];
    // The value is already in the field here; an argument number past the table is just not
    // recorded, so the checks below do not start from it.
    if (k > kMaxArguments) return;
    Binding& b = bound[k];
    b.layer = layer;
    b.editor_layer = field;
    // Use for drawn figures overrides an earlier text or identifier use; otherwise the first kind
    // seen is kept. The kind only words the message.
    if (kind == 1 || b.kind == 0) b.kind = kind;
  };
  for (int l = 1; l < layers; ++l) {
    rf::LayerId& r = loaded_rules.layers[size_t(l)];
    // The list is bound in a local copy, which must be copied back for the real layer numbers to
    // reach the record.
    int16_t list[5];
    std::memcpy(list, r.editor_layers, sizeof list);
    const int count = std::clamp<int>(r.editor_layer_count, 0, 5);
    for (int e = 0; e < count; ++e) bind(list[e], l, 1, "setargs--1");
    std::memcpy(r.editor_layers, list, sizeof list);
    int16_t text = r.text_layer, id = r.id_layer;
    bind(text, l, 2, "setargs--2");
    bind(id, l, 3, "setargs--3");
    r.text_layer = text;
    r.id_layer = id;
  }
  auto is_input = [&](int layer) { return layer > 0 && loaded_rules.layers[size_t(layer)].is_input != 0; };
  const int log = runtime::run.log_stream;
  // Each pair of arguments is compared once. Two arguments may name the same TAVO layer when they
  // belong to the same rule layer; it is refused only when two different input layers would read
  // it.
  for (int a = 1; a <= kMaxArguments; ++a)
    for (int b = a + 1; b <= kMaxArguments; ++b) {
      const Binding &x = bound[a], &y = bound[b];
      if (!is_input(x.layer) || !is_input(y.layer) || x.layer == y.layer) continue;
      if (x.editor_layer != y.editor_layer) continue;
      runtime::print_wrapped_text(
          1, log, "     You used both dummy arguments %s and %s (layers %s%s and %s%s) as input from TAVO layer %d.",
          argument_name(a).c_str(), argument_name(b).c_str(), engine::get_layer_name(x.layer),
          argument_kind(x.kind), engine::get_layer_name(y.layer), argument_kind(y.kind), int(x.editor_layer));
      refuse_two_layers();
    }
  // Compares every argument with all other input layers, including those whose numbers are fixed
  // in the rules. It also catches one argument used by two input layers: if %1 serves layers 3 and
  // 5, the binding holds 5 and the search finds 3.
  for (int a = 1; a <= kMaxArguments; ++a) {
    const Binding& x = bound[a];
    if (!is_input(x.layer)) continue;
    for (int j = 1; j < layers; ++j) {
      if (j == x.layer || !is_input(j)) continue;
      const rf::LayerId& r = loaded_rules.layers[size_t(j)];
      int16_t list[5];
      std::memcpy(list, r.editor_layers, sizeof list);
      const int count = std::clamp<int>(r.editor_layer_count, 0, 5);
      // Null means no match yet, while an empty string is a match among the drawn layers, which
      // the message leaves unqualified. The tests therefore check the pointer, not the text.
      const char* ending = nullptr;
      for (int e = 0; e < count && !ending; ++e)
        if (list[e] == x.editor_layer) ending = "";
      if (!ending && r.id_layer == x.editor_layer) ending = " identifiers";
      if (!ending && r.text_layer == x.editor_layer) ending = " text";
      if (!ending) continue;
      runtime::print_wrapped_text(
          1, log, "     You set dummy argument %s (layer %s) as input from TAVO layer %d.  Layer %d is already input to layer %s%s.",
          argument_name(a).c_str(), engine::get_layer_name(x.layer), int(x.editor_layer), int(x.editor_layer),
          engine::get_layer_name(j), ending);
      refuse_two_layers();
    }
  }
}

void drop_quick_actions(int32_t actions) {
  const std::vector<rf::Action> all = read_actions(actions);
  std::vector<rf::Action> kept;
  bool warned = false;
  bool seen_bridge = false, seen_islands = false, seen_touch = false, seen_overlap = false;
  bool seen_max_spacing = false, seen_fill = false, seen_area = false, seen_hole = false;
  int16_t banners = 0;
  const int log = runtime::run.log_stream;
  // One warning per kind of rule, however many such actions there are. Setting warned here is what
  // later brings up the question whether to proceed.
  auto warn_once = [&](bool& seen, const char* text) {
    if (seen) return;
    seen = true;
    warned = true;
    runtime::print_warning_banner(&banners);
    runtime::print_wrapped_text(1, log, "%s", text);
  };
  for (rf::Action a : all) {
    // A continue inside this switch goes to the next action of the loop, so the action is left out
    // of the kept list. Only opcodes that reach the default go on to the tests below.
    switch (a.opcode) {
      case rf::kBRIDGE1: case rf::kBRIDGE2:
        warn_once(seen_bridge, "    You selected the QUICKPASS option with a rule set containing BRIDGE rule(s).  The bridge selection will not be done.");
        continue;
      case rf::kISLANDS:
        warn_once(seen_islands, "    You selected the QUICKPASS option with a rule set containing INSLANDS rule(s).  The islands rule(s) will not be done.");
        continue;
      case rf::kTOUCHING1: case rf::kTOUCHING2:
        warn_once(seen_touch, "    You selected the QUICKPASS option with a rule set containing TOUCH rule(s).  The touch rule(s) will not be done.");
        continue;
      case rf::kOVERLAPPING1: case rf::kOVERLAPPING2:
        warn_once(seen_overlap, "    You selected the QUICKPASS option with a rule set containing OVERLAP rule(s).  The overlap rule(s) will not be done.");
        continue;
      case rf::kMAX_SPACING1: case rf::kMAX_SPACING2:
        warn_once(seen_max_spacing, "    You selected the QUICKPASS option with a rule set containing MAX_SPACING rule(s).  The MAX_SPACING rule(s) will not be done.");
        continue;
      case rf::kMIN_FILL:
        warn_once(seen_fill, "    You selected the QUICKPASS option with a rule set containing MIN_FILL rule(s).  The MIN_FILL rule(s) will not be done.");
        continue;
      case rf::kSTAMP2: continue;
      default: break;
    }
    // Dropped without a warning, like STAMP2 above.
    if (a.action_pass_type == 2) continue;
    // These two kinds stay in the list; a zero border only earns a warning. The seen flag is
    // tested here as well because the second paragraph is printed outside warn_once and would
    // otherwise repeat.
    if (a.opcode == rf::kMINAREA && a.f64(rf::act::kValue2) == 0 && !seen_area) {
      warn_once(seen_area, "    You selected the QUICKPASS option with a rule set containing a MINAREA rule with /BORDER=0.   This can result in numberous false alarms at panel boundries.");
      runtime::print_wrapped_text(1, log, "%s", "    Usually, you should not use  QUICKPASS with such rules unless the entire chip can be done in one panel.");
    }
    if (a.opcode == rf::kHOLE_AREA_FRACTION && a.f64(rf::act::kFractionBorder) == 0 && !seen_hole) {
      warn_once(seen_hole, "    You selected the QUICKPASS option with a rule set containing a HOLE_AREA_FRACTION rule with /BORDER=0.   This can result in numberous mis-classifications at panel boundries.");
      runtime::print_wrapped_text(1, log, "%s", "    Usually, you should not use  QUICKPASS with such rules unless the entire chip can be done in one panel.");
    }
    a.pass = 1;
    kept.push_back(a);
  }
  // The actions and layer records are already changed when the question below is asked. That does
  // no harm to a refusal, because any answer but Y ends the run.
  replace_actions(actions, kept);
  for (size_t l = 1; l < loaded_rules.layers.size(); ++l) {
    rf::LayerId& r = loaded_rules.layers[l];
    r.first_pass = r.ready_pass = r.last_pass = 1;
  }
  loaded_rules.pass_count = 1;
  if (warned && !rule_selection.allow_quick && !loaded_rules.parameters.allow_quick) {
    runtime::print_log_and_console("The QUICKPASS option may have deleted or altered more rules than you intended.\n");
    if (runtime::ask_choice("Do you want to proceed anyway(`Y/`N)", "YN", 'N') != 'Y') {
      clear_crashed_state();
      runtime::abort_run("Run canceled.");
    }
  }
}

namespace {

// The touch index an action reads, or -1; the kinds that cannot take part in
// a subset stop the run with the given text.
std::vector<int16_t> touch_indexes(const rf::Action& a, const char* stop) {
  // An empty list means the action has no touch index. The two steps of a pair carry the same
  // index, which is how subset ties a second step to the first step that must run before it. Most
  // kinds give one index, a device action one for each of its terminals.
  switch (a.opcode) {
    case rf::kTOUCHING1: case rf::kTOUCHING2: case rf::kOVERLAPPING1: case rf::kOVERLAPPING2:
    case rf::kSTAMP1: case rf::kSTAMP2:
      return {a.i16(rf::act::kTouchIndex)};
    case rf::kMAX_SPACING1: case rf::kMAX_SPACING2:
      return {a.i16(rf::act::kTwoStepIndex)};
    case rf::kDEVICE1: case rf::kDEVICE2: {
      std::vector<int16_t> out;
      // Entries 1..count; each carries its touch index in its last two bytes.
      const int n = std::clamp<int>(a.i16(rf::act::kTerminalCount), 0, rf::act::kMaxTerminals);
      for (int k = 1; k <= n; ++k) out.push_back(a.i16(rf::act::terminal(k) + rf::act::kTermSerial));
      return out;
    }
    case rf::kBRIDGE1: case rf::kBRIDGE2:
      return {a.i16(146)};
    case rf::kMASK: case rf::kAREA_RATIO:
      runtime::abort_run("%s", stop);
    default:
      return {};
  }
}

}  // namespace

void subset(int32_t actions, int count, const int16_t* numbers) {
  const RuleSelection& sel = rule_selection;
  // The sign of the first number sets the mode for all of them: positive numbers select, negative
  // ones exclude. With no numbers the names decide. With neither, the exclude mode runs with
  // nothing excluded, and only drops actions whose results go nowhere.
  const bool select_mode = (count > 0 && numbers[0] > 0) || (count == 0 && !sel.names.empty() && !sel.exclude_names);
  // The rule sets the names stand for.
  const rf::RuleParameters& rp = loaded_rules.parameters;
  std::vector<int> set_marks(rf::kMaxRuleSets, 0);
  const int sets = std::clamp<int>(rp.rule_set_count, 0, rf::kMaxRuleSets);
  for (const std::string& name : sel.names) {
    int found = -1;
    for (int s = 0; s < sets; ++s) {
      // The 33rd byte stays zero, so a set name that fills all 32 bytes is still terminated.
      char n[33] = {};
      std::memcpy(n, rp.rule_sets[s].name, 32);
      // The lengths must agree too, so a pattern cannot match a set name longer than itself. If
      // several sets match, the last one is taken.
      if (runtime::match_wildcard_nocase(name.c_str(), n) && std::strlen(n) == name.size()) found = s;
    }
    if (found < 0) {
      runtime::print_log_and_console("Rule set %s is not in the rules file.\n", name.c_str());
      set_canceled_state();
      runtime::abort_run("Run canceled.");
    }
    set_marks[size_t(found)] = sel.exclude_names ? -1 : 1;
  }
  auto in_list = [&](int16_t rule) {
    for (int k = 0; k < count; ++k)
      if (numbers[k] == rule) return true;
    return false;
  };
  auto in_marked_set = [&](const rf::Action& a, int mark) {
    for (int s = 0; s < rf::kMaxRuleSets; ++s)
      if (set_marks[size_t(s)] == mark && a.in_rule_set[s]) return true;
    return false;
  };
  const bool quick = run_options.pass_method == 2;
  const int layers = std::max(engine::layer_count(), 1);
  const int log = runtime::run.log_stream;
  std::vector<rf::Action> list = read_actions(actions);
  std::vector<uint8_t> available;
  // Normally runs once. In the quick pass method it repeats when actions with missing inputs were
  // removed, since what fed those actions may no longer be needed. Each repeat starts from a
  // shorter list, so the loop ends.
  for (;;) {
    int groups = 1, touches = 1;
    for (int l = 0; l < layers; ++l)
      groups = std::max(groups, loaded_rules.layers[size_t(l)].connect_group + 1);
    for (const rf::Action& a : list)
      for (int16_t t : touch_indexes(a, "Internal error subset--2")) touches = std::max(touches, t + 1);
    // Marks gathered from the actions kept so far, all of them later in the run. U: layers still
    // to be produced for a later reader; I: layers read; O: layers written; C and G: layers and
    // connect groups whose connections are used; T: touch indexes in use.
    std::vector<uint8_t> U(size_t(layers), 0), I(size_t(layers), 0), O(size_t(layers), 0), C(size_t(layers), 0);
    std::vector<uint8_t> G(size_t(groups), 0), T(size_t(touches), 0);
    auto group_of = [&](int layer) -> int {
      return layer > 0 && layer < layers ? loaded_rules.layers[size_t(layer)].connect_group : 0;
    };
    auto is_output_layer = [&](int layer) {
      return layer > 0 && layer < layers && loaded_rules.layers[size_t(layer)].is_output != 0;
    };
    std::vector<rf::Action> kept;
    // Going from last to first, every reader of a result is judged before its producer, so one
    // walk is enough to find all dependencies.
    for (size_t idx = list.size(); idx-- > 0;) {
      const rf::Action& a = list[idx];
      C[0] = 0;
      // mark_g sets G[0] for a layer without a connect group. Left standing, it would make every
      // connection between ungrouped layers look needed.
      G[0] = 0;
      // Excluded numbers arrive negative: -12 in the list excludes operation 12, hence the changed
      // sign in the search.
      bool selected = select_mode ? (in_marked_set(a, 1) || in_list(a.operation_number))
                                  : !(in_marked_set(a, -1) || in_list(int16_t(-a.operation_number)));
      bool needed = false;
      const int16_t in[3] = {a.in_layer_1, a.in_layer_2, a.in_layer_3};
      // A connection is needed through the connections later actions use, not through an output
      // layer. A stamp is judged by the groups of its first two inputs, and other actions by their
      // output layers and touch indexes.
      if (a.opcode == rf::kCONNECT) {
        for (int16_t l : in)
          if (l > 0 && l < layers && (C[size_t(l)] || G[size_t(group_of(l))])) needed = true;
      } else if (a.opcode == rf::kSTAMP1 || a.opcode == rf::kSTAMP2) {
        needed = G[size_t(group_of(in[0]))] || G[size_t(group_of(in[1]))];
      } else {
        for (int16_t o : {a.out_layer, a.out_layer_2})
          if (o > 0 && o < layers && U[size_t(o)]) needed = true;
        for (int16_t t : touch_indexes(a, "Internal error subset--2"))
          if (t > 0 && t < touches && T[size_t(t)]) needed = true;
      }
      const bool outputs = is_output_layer(a.out_layer) || is_output_layer(a.out_layer_2);
      // In exclude mode an action whose results are neither read later nor output is dropped
      // quietly, as its only readers may have been excluded.
      if (!select_mode && selected && !needed && !outputs) selected = false;
      if (!selected && !needed) continue;
      // Only select mode gets here, because the line above already cleared such a choice in
      // exclude mode. A rule the user asked for by name or number is not dropped silently; the run
      // stops instead.
      if (selected && !needed && a.opcode != rf::kMAX_SPACING1 && !outputs) {
        runtime::print_log_and_console("     You selected rule:\n");
        engine::print_action(a, log, 1);
        runtime::print_log_and_console("%s\n", a.opcode == rf::kCONNECT ? "     which generates a connection never used."
                                                                       : "     which generates a scratch layer never used.");
          set_canceled_state();
        runtime::abort_run("Run canceled.");
      }
      // The modes differ here: select mode brings in a needed rule that was not chosen, while
      // exclude mode refuses, since the user asked for it to be left out.
      if (!select_mode && needed && !selected) {
        runtime::print_log_and_console("     You excluded rule:\n");
        engine::print_action(a, log, 1);
        runtime::print_log_and_console("     which is needed by a later rule not excluded.\n");
          set_canceled_state();
        runtime::abort_run("Run canceled.");
      }
      // Keeping a second step with index 4 sets T[4], and the first step with index 4, met later
      // in this backward walk, is then found to be needed.
      for (int16_t t : touch_indexes(a, "Internal error subset--1, Unaccounted for subset calculation"))
        if (t > 0 && t < touches) T[size_t(t)] = 1;
      auto mark_c = [&](int16_t l) {
        if (l > 0 && l < layers) C[size_t(l)] = 1;
      };
      auto mark_g = [&](int16_t l) {
        if (l > 0 && l < layers) G[size_t(group_of(l))] = 1;
      };
      // Records which kept actions depend on connections, so that the earlier CONNECT actions
      // behind them are kept. An opcode without a case stops the run, so a new one has to be
      // entered here, even if it marks nothing.
      switch (a.opcode) {
        case rf::kTOUCHING1: case rf::kOVERLAPPING1: case rf::kMIN_WIDTH: case rf::kMIN_NOTCH:
        case rf::kMIN_SIDE: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE: case rf::kISLANDS: case rf::kSTAMP1:
          mark_c(in[0]), mark_c(in[1]), mark_g(in[0]), mark_g(in[1]);
          break;
        case rf::kMIN_SPACING: case rf::kMAX_SPACING1:
          mark_c(in[0]), mark_c(in[1]);
          // With a connection mode of 0 all pairs are measured, so the connect groups of the
          // inputs do not matter.
          if (a.i16(rf::act::kConnMode)) mark_g(in[0]), mark_g(in[1]);
          break;
        case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX:
          mark_c(in[0]);
          if (a.i16(52)) mark_g(in[0]);
          break;
        case rf::kIS_CIRCLE:
          mark_c(in[0]);
          if (a.u8(84)) mark_g(in[0]);
          break;
        // The single-layer selections read their input's geometry, nothing
        // of its connections; MAX_SPACING.2 reads the touch group that its
        // first step filled (marked above) and the polygons of its input.
        case rf::kMINAREA: case rf::kOFFGRID: case rf::kHOLE_AREA_FRACTION: case rf::kMAXQUAD:
        case rf::kSMOOTH: case rf::kIN_CELL: case rf::kMAX_SPACING2:
          mark_c(in[0]);
          break;
        case rf::kNODE_SELECT:
          mark_c(in[0]);
          if (a.u8(rf::act::kNodeMode) != 2) mark_g(in[0]);
          break;
        case rf::kBRIDGE1: {
          const int n = std::clamp<int>(a.i16(rf::act::kTerminalCount), 0, rf::act::kMaxTerminals);
          for (int k = 1; k <= n; ++k) mark_c(a.i16(rf::act::terminal(k) + rf::act::kTermLayer));
          break;
        }
        // No connection marks for these; their input layers are still marked as needed below.
        case rf::kASSIGN: case rf::kDELETE: case rf::kAND: case rf::kOR: case rf::kXOR: case rf::kNOT:
        case rf::kSHRINK: case rf::kBLOAT: case rf::kTOUCHING2: case rf::kOVERLAPPING2: case rf::kCONNECT:
        case rf::kSNAP: case rf::kSNAP45: case rf::kBRIDGE2: case rf::kMIN_FILL: case rf::kEXTENT:
        case rf::kEXTENT_IN:
          break;
        default:
          engine::print_action(a, log, 1);
          runtime::abort_run("Internal error subset--12");
      }
      for (int16_t o : {a.out_layer, a.out_layer_2})
        if (o > 0 && o < layers) O[size_t(o)] = 1;
      // The output is cleared before the inputs are set. An action that reads layers 3 and 4 and
      // writes 4 must leave 4 needed, so that the earlier producer of 4 is kept; the reverse order
      // would lose it.
      if (a.out_layer > 0 && a.out_layer < layers) U[size_t(a.out_layer)] = 0;
      for (int16_t l : in)
        if (l > 0 && l < layers) U[size_t(l)] = 1, I[size_t(l)] = 1;
      kept.push_back(a);
    }
    std::reverse(kept.begin(), kept.end());
    list = kept;
    // Earlier removals can leave an action without the layer it reads. This forward walk starts
    // with the input layers, adds the outputs of each action that can run, and drops actions with
    // an input not yet available. Layer 0 counts as available because it marks an unused input
    // field.
    if (quick) {
      available.assign(size_t(layers), 0);
      available[0] = 1;
      for (int l = 1; l < layers; ++l) available[size_t(l)] = loaded_rules.layers[size_t(l)].is_input ? 1 : 0;
      std::vector<rf::Action> reachable;
      for (const rf::Action& a : list) {
        const int16_t in[3] = {a.in_layer_1, a.in_layer_2, a.in_layer_3};
        bool ok = true;
        for (int16_t l : in)
          if (l < 0 || l >= layers || !available[size_t(l)]) ok = false;
        if (!ok) continue;
        for (int16_t o : {a.out_layer, a.out_layer_2})
          if (o > 0 && o < layers) available[size_t(o)] = 1;
        reachable.push_back(a);
      }
      if (reachable.size() != list.size()) {
        list = reachable;
        continue;
      }
      // This set also holds the input layers, so an input layer keeps its output flag here. In the
      // other pass methods it keeps the flag only if a kept action writes it.
      O = available;
    }
    for (int l = 1; l < layers; ++l) {
      rf::LayerId& r = loaded_rules.layers[size_t(l)];
      // The output flag has to be settled first, because the next line reads it to decide whether
      // the layer is used at all.
      if (!O[size_t(l)]) r.is_output = 0;
      if (!I[size_t(l)] && !r.is_output) r.used_index = 0;
    }
    break;
  }
  // The list must be stored before decrpass, which reads the actions from the array again.
  replace_actions(actions, list);
  decrpass(actions);
  runtime::print_log("Selected subset requires %ld operations\n", long(list.size()));
  engine::set_show_rules_lines(1);
  list_remaining(actions, "");
  engine::rule_load.action_index.assign(engine::rule_load.action_index.size(), 0);
  engine::initpass();
  if (layer_listing_asked()) list_remaining(actions, "after subset");
}

// The table needs an entry for each pass from 0 to last_pass. Negative fields are returned
// unchanged. A field past the last pass is lowered by the last entry and capped: with last_pass 6
// and a last entry of 3, 8 becomes 5, while 20 gives 17 and is cut to 6.
int16_t renumber_pass_field(int16_t field, const std::vector<int32_t>& decrement, int16_t last_pass) {
  if (last_pass <= 0 || decrement.empty()) return field;
  if (field > last_pass) {
    int32_t f = field - decrement[size_t(last_pass)];
    return int16_t(f > last_pass ? last_pass : f);
  }
  if (field < 0) return field;
  return int16_t(field - decrement[size_t(field)]);
}

void decrpass(int32_t actions) {
  std::vector<rf::Action> list = read_actions(actions);
  // Also keeps list.back() below valid; the pass count then stays as it was.
  if (list.empty()) return;
  int16_t last = 0;
  for (const rf::Action& a : list) last = std::max<int16_t>(last, int16_t(a.pass));
  // The pass count is included so that layer fields up to it still fall inside the table, even if
  // no remaining action runs that late.
  last = std::max<int16_t>(last, loaded_rules.pass_count);
  std::vector<int32_t> table(size_t(last) + 1, 0);
  int32_t previous = 1, d = 0;
  // Relies on actions in ascending pass order. d is the number of passes closed up so far: passes
  // 1, 3, 3, 6 become 1, 2, 2, 3, with table[3] = 1 and table[6] = 3. Passes 1 and 2 open no gap
  // of their own.
  for (rf::Action& a : list) {
    const int32_t q = a.pass;
    if (q != 1 && q != 2 && q != previous) {
      d += q - previous - 1;
      if (q >= 0 && q <= last) table[size_t(q)] = d;
    }
    previous = q;
    a.pass = int16_t(q - d);
  }
  for (size_t l = 1; l < loaded_rules.layers.size(); ++l) {
    rf::LayerId& r = loaded_rules.layers[l];
    r.first_pass = renumber_pass_field(r.first_pass, table, last);
    r.ready_pass = renumber_pass_field(r.ready_pass, table, last);
    r.last_pass = renumber_pass_field(r.last_pass, table, last);
  }
  const int32_t temp = runtime::create_virtual_array("TEMP_ACTIONS", rf::kActionSize);
  // Unlike replace_actions, this leaves action_index alone, as neither the number nor the order of
  // the actions changes here.
  for (const rf::Action& a : list) runtime::add_item(temp, &a, "decrpass--1");
  const bool kept = runtime::is_virtual_array_protected(actions);
  if (kept) runtime::unprotect_virtual_array(actions, "decrpass--2");
  runtime::move_virtual_array(actions, temp, "decrpass--3");
  if (kept) runtime::protect_virtual_array(actions, "decrpass--4");
  // The last action carries the highest pass, given the ascending order.
  loaded_rules.pass_count = list.back().pass;
  if (layer_listing_asked()) list_remaining(actions, "after subset selection");
}

}  // namespace checker
