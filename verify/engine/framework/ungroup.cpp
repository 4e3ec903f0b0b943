/*
 * Decides cell by cell what is dissolved into its parents. The rules' lists are first written into
 * the cell records as danger and flatten_request marks; decide_flattening then turns the requests,
 * the instance counts and the component counts into the ungrouped flag, and checkinc takes that
 * flag back where an IN_CELL rule names the cell. The requests must be stored before the decision,
 * which reads them from the record. The answer for a single layer is separate: it rests on danger,
 * the layer settings and the ungroup mode, not on ungrouped.
 */
#include "verify/engine/framework/ungroup.h"

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

struct UngroupState {
  std::vector<int32_t> instances;  // per cell, made on first use
  bool all_said = false;
};
UngroupState us;

int32_t cell_count() { return input_pass.CELLS ? number_of_items_or_zero(input_pass.CELLS) : 0; }

// With which 0 the matching cells get their danger mark, otherwise which itself is stored as
// flatten_request. Patterns are applied in list order over the same field, and one that matches no
// cell gets the warning.
void apply_list(const std::vector<std::string>& list, int which, const char* warning) {
  const int16_t mode = loaded_rules.ungroup_mode;
  for (const std::string& pattern : list) {
    bool matched = false;
    for (int32_t k = 0; k < cell_count(); ++k) {
      CELL_RECORDS r = get_cell_record(k, "ungroup--1");
      if (!match_wildcard(pattern.c_str(), r.cell_name)) continue;
      matched = true;
      // In mode 3 the list names the exceptions: the caller has just set danger to 1 everywhere,
      // and a listed cell goes back to 0, which makes the mode answer "flattened". In mode 4 a
      // listed cell gets 1 and is kept.
      if (which == 0) r.danger = mode == 3 ? 0 : 1;
      else r.flatten_request = uint8_t(which);
      set_cell_record(r, "ungroup--2");
      // A cell named exactly like the pattern ends the scan; otherwise it goes on, as a wildcard
      // may match further cells.
      if (pattern == r.cell_name) break;
    }
    if (!matched) print_log_and_console(warning, pattern.c_str());
  }
}

// Counts placement records, not copies in the expanded layout: a cell placed twice in a parent
// that is itself placed three times counts 2, not 6.
void count_instances() {
  const int32_t n = cell_count();
  // The extra entry keeps the vector non-empty even without cells, because an empty vector means
  // that nothing has been counted yet.
  us.instances.assign(size_t(n) + 1, 0);
  for (int32_t k = 0; k < n; ++k) {
    const CELL_RECORDS r = get_cell_record(k, "setflatd--1");
    for (int32_t i = 0; i < r.subcells.count; ++i) {
      SUBCELL_INSTANCE s;
      get_item(input_pass.SUB0, r.subcells.first + i, &s, "setflatd--2");
      if (s.cell < 0 || s.cell >= n) abort_run("internal error setflatd--");
      us.instances[size_t(s.cell)] += 1;
    }
  }
}

}  // namespace

void apply_ungroup_rules() {
  const int16_t mode = loaded_rules.ungroup_mode;
  if (mode == 3)
    for (int32_t k = 0; k < cell_count(); ++k) {
      CELL_RECORDS r = get_cell_record(k, "ungroup--3");
      r.danger = 1;
      set_cell_record(r, "ungroup--4");
    }
  if (mode == 3 || mode == 4)
    apply_list(loaded_rules.danger, 0,
               mode == 3 ? "***********WARNING--Ungroup requested for non-existent cell %s\n"
                         : "***********WARNING--Danger specified for non-existent cell %s\n");
  apply_list(loaded_rules.flattens, 1, "***********WARNING--FLATTEN requested for non-existent cell %s\n");
  // NOFLATTEN is applied second and overwrites the same field, so a cell matched by both lists is
  // kept.
  apply_list(loaded_rules.no_flattens, 2, "***********WARNING--NOFLATTEN requested for non-existent cell %s\n");
  loaded_rules.flattens.clear();
  loaded_rules.no_flattens.clear();
}

void set_cell_flattening(CELL_RECORDS& c) {
  if (c.cell_number < 0 || c.cell_number == driver.top_cell) return;
  const char* name = c.cell_name;
  // Tested before the requests and the device cell check, so it overrides a NOFLATTEN; checkinc
  // can still undo it afterwards.
  if (run_options.flatten_all) {
    c.ungrouped = 1;
    if (!us.all_said) {
      us.all_said = true;
      print_log_and_console(driver.program_kind == 1
                                ? "All subcells will be ungrouped (except possibly subcircuits and IN_CELL rules).\n"
                                : "All subcells will be ungrouped (except possibly IN_CELL rules).\n");
    }
    return;
  }
  // Counted at the first cell that needs it and held until free_instance_counts; placements
  // changed in between would not be seen.
  if (us.instances.empty()) count_instances();
  const int32_t n = us.instances[size_t(c.cell_number)];
  if (n == 0) return;
  if (c.flatten_request == 1) {
    print_log_and_console("Cell %s will be ungrouped, as called for by the rules file.\n", name);
    c.ungrouped = 1;
    return;
  }
  if (c.flatten_request == 2) {
    print_log_and_console("Cell %s will NOT be ungrouped, as called for by the rules file.\n", name);
    c.ungrouped = 0;
    return;
  }
  if (run_options.debug[12]) print_log("%d instances of %s\n", int(n), name);
  // Device cells are exempt from the two thresholds below, but not from an explicit FLATTEN
  // request or flatten_all above.
  if (c.device_cell_number != 0) return;
  if (n <= run_options.nflatten_threshold) {
    c.ungrouped = 1;
    if (n == 1) print_log_and_console("Cell %s appears only once, and will be ungrouped.\n", name);
    else print_log_and_console("Cell %s appears only %d times, and will be ungrouped.\n", name, int(n));
    return;
  }
  // With a threshold of 5, three boxes and two polygons give 5 and the cell is ungrouped.
  // Placements inside the cell do not count as components.
  const long components = long(c.box_items.count[0]) + long(c.polygon_items.count[0]);
  if (components <= run_options.cflatten_threshold) {
    c.ungrouped = 1;
    if (components == 1) print_log_and_console("Cell %s has only one component, and will be ungrouped.\n", name);
    else print_log_and_console("Cell %s has only %ld components, and will be ungrouped.\n", name, components);
  }
}

void free_instance_counts() { us.instances = {}; }

// Works on the stored records, so it has to run after the flattening decisions are written back; a
// later decision would set the flag again.
void checkinc() {
  if (!loaded_rules.ACTIONS) return;
  const int32_t n = number_of_items(loaded_rules.ACTIONS, "checkinc--1");
  for (int32_t k = 0; k < n; ++k) {
    formats::rulefile::Action a;
    get_item(loaded_rules.ACTIONS, k, &a, "checkinc--2");
    if (a.opcode != 38) continue;
    const std::string pattern = a.text(52, 400);
    bool matched = false;
    for (int32_t c = 0; c < cell_count(); ++c) {
      CELL_RECORDS r = get_cell_record(c, "checkinc--3");
      const bool hit = pattern == "@DEV" ? r.device_cell_number != 0 : match_wildcard(pattern.c_str(), r.cell_name) != 0;
      if (!hit) continue;
      matched = true;
      // A cell that is kept anyway still counts as a match, which suppresses the warning below.
      if (!r.ungrouped) continue;
      print_log_and_console("Cell %s will NOT be ungrouped, because of an IN_CELL rule.\n", r.cell_name);
      r.ungrouped = 0;
      set_cell_record(r, "checkinc--4");
    }
    if (matched) continue;
    if (pattern.find_first_of("*|") == std::string::npos && (pattern.empty() || pattern[0] != '@')) {
      print_log_and_console("****************WARNING cell \"%s\" in rule:\n     ", pattern.c_str());
      print_action(a, run.log_stream, get_message_console());
      print_log_and_console("is not in the chip.\n");
    } else {
      print_wrapped_text(get_message_console(), run.log_stream,
                         "****************WARNING there are no cells inthe chip matching \"%s\" in rule:",
                         pattern.c_str());
      print_action(a, run.log_stream, get_message_console());
    }
  }
}

int is_cell_ungrouped(int32_t cell) {
  if (cell == driver.top_cell || cell < 0 || cell >= cell_count()) return 0;
  return get_cell_record(cell, "ungroup--5").ungrouped;
}

// The first test that applies decides: top cell or layer 0, device cell or subcircuit, the layer's
// own setting with danger before safe, and last the ungroup mode. A negative layer or one past the
// table has no setting and goes straight to the mode.
int is_flattened_for_layer(int32_t cell, int layer) {
  if (cell == driver.top_cell || layer == 0) return 0;
  const CELL_RECORDS r = get_cell_record(cell, "ungroup--6");
  // A cell the rules declare a device cell or a subcircuit is a circuit of
  // its own: its figures stay in it, whatever the danger settings say, so
  // that its devices are formed there and not in its parents.
  if (r.device_cell_number != 0 || r.subcircuit_number != 0) return 0;
  if (layer > 0 && layer < layer_count()) {
    const formats::rulefile::LayerId& l = loaded_rules.layers[size_t(layer)];
    if (l.danger_layer) return 0;
    if (l.safe_layer) return 1;
  }
  switch (loaded_rules.ungroup_mode) {
    case 2: return 1;
    case 1: return 0;
    default: return r.danger ? 0 : 1;
  }
}

void decide_flattening() {
  for (int32_t k = 0; k < cell_count(); ++k) {
    CELL_RECORDS r = get_cell_record(k, "ungroup--7");
    // Changes just this local copy, which is why the record is stored right after.
    set_cell_flattening(r);
    set_cell_record(r, "ungroup--8");
  }
  free_instance_counts();
  checkinc();
}

void reset_ungroup() { us = UngroupState{}; }

}  // namespace engine
