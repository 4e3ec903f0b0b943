// What GEOCHK does at the engine's hook sites: the error-pass accumulation of
// error lines, the four panel hooks, the choice of the spacing method, and
// the stops at the places only the extractor reaches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "verify/checker/chkrun.h"
#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/doact.h"
#include "verify/engine/rules/layerops.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prepout.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;

namespace {

struct PanelHookState {
  int32_t saved_total = 0;
};
PanelHookState panel_hooks;

rf::Action action_of_operation(int32_t operation, const char* where) {
  rf::Action a{};
  const std::vector<int32_t>& index = engine::rule_load.action_index;
  const int32_t actions = engine::loaded_rules.ACTIONS;
  if (operation > 0 && size_t(operation) < index.size() && actions) {
    const int32_t k = index[size_t(operation)];
    if (k >= 0 && k < runtime::number_of_items(actions, where)) {
      runtime::get_item(actions, k, &a, where);
      if (a.operation_number == operation) return a;
    }
  }
  // Without the index: the last action of that number.
  bool found = false;
  const int32_t n = actions ? runtime::number_of_items(actions, where) : 0;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action b;
    runtime::get_item(actions, k, &b, where);
    if (b.operation_number == operation) a = b, found = true;
  }
  if (!found) runtime::abort_run("Internal error %s", where);
  return a;
}

// The operation number of the action that makes a layer.
int32_t operation_making(int16_t layer) {
  const rf::LayerId& r = engine::layer_record(layer, "panlrest--12");
  if (r.last_operation > 0) return r.last_operation;
  const int32_t actions = engine::loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items(actions, "panlrest--13") : 0;
  int32_t operation = 0;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action a;
    runtime::get_item(actions, k, &a, "panlrest--14");
    if (a.out_layer == layer || a.out_layer_2 == layer) operation = a.operation_number;
  }
  return operation;
}

CheckLayer output_layer(int16_t layer) {
  CheckLayer c;
  c.index = layer;
  c.name = engine::get_layer_name(layer);
  const rf::LayerId& r = engine::layer_record(layer, "panlrest--15");
  if (r.editor_layer_count > 0) std::memcpy(&c.editor_layer, reinterpret_cast<const uint8_t*>(&r) + 35, 2);
  return c;
}

int32_t minimum_error_length(const rf::Action& a) {
  return int32_t(std::trunc(a.f64(rf::act::kValue2) * engine::input_pass.input_scale));
}

void check_panel_call(int32_t pass, int kind, const engine::CELL_RECORDS& cell, const char* pass_error,
                      const char* kind_error, const char* cell_error) {
  if (pass < 0) runtime::abort_run("Internal error %s", pass_error);
  if (kind_error && (kind & 0x8000)) runtime::abort_run("Internal error %s", kind_error);
  if (cell.cell_number < 0) runtime::abort_run("Internal error %s", cell_error);
}

// The extractor-only places.
void stop_start_cell(int32_t cell) {
  runtime::abort_run("Intenal error dummylvs start for cell %s\n", engine::get_cell_name(cell));
}
void stop_close_cell(int32_t cell) {
  runtime::abort_run("Intenal error dummylvs close for cell %s\n", engine::get_cell_name(cell));
}
void stop_skip_cell(int32_t cell) {
  runtime::abort_run("Intenal error dummylvs skip for cell %s\n", engine::get_cell_name(cell));
}
void stop_tabulate(int32_t cell, int32_t nodes, int32_t numbers) {
  runtime::abort_run("Internal error dummylvs tabulate_tavo_numbers_and_nodes\ncell %s, iv_nodes=%d, iv_numbers=%d\n",
                     engine::get_cell_name(cell), int(nodes), int(numbers));
}
void stop_zarn_need(const rf::Action&) { runtime::abort_run("Intenal error dummylvs set_zarn_need\n"); }
void stop_antenna(rf::Action) {
  runtime::abort_run("Intenal error dummylvs antenna pass\n");
}
void stop_output_device(const rf::Action&, engine::DEV_CANDIDATE&, int32_t, int32_t, int32_t) {
  runtime::abort_run("Intenal error dummylvs output_device\n");
}
void no_stamp_errors() {}
// The input pass needs nothing of the checker: MIN_FILL lays out its windows
// when it first runs.
void after_input_pass() {}

}  // namespace

int64_t reported_error_total() {
  int64_t errors = 0;
  engine::sum_error_counts(&errors, nullptr);
  return errors;
}

void start_error_check() {
  checker_state.accumulation.assign(5001, AccumulationEntry{});
}

void dopass3() {
  std::vector<AccumulationEntry>& table = checker_state.accumulation;
  const int layers = engine::layer_count();
  for (int l = 0; l < layers && size_t(l) < table.size(); ++l) {
    AccumulationEntry& e = table[size_t(l)];
    if (!e.array) continue;
    runtime::unprotect_virtual_array(e.array, "dopass3--1");
    const rf::Action a = action_of_operation(e.operation, "dopass3--3");
    if (a.operation_number != e.operation) runtime::abort_run("Internal error dopass3--3");
    if (runtime::number_of_items(e.array, "dopass3--4") > 0) {
      const int32_t lines = e.array;
      e.array = 0;  // the output below must not accumulate into it again
      linesout(output_layer(int16_t(l)), e.operation, lines, minimum_error_length(a), 2);
      runtime::release_virtual_array(lines, "dopass3--5");
    } else {
      runtime::release_virtual_array(e.array, "dopass3--5");
    }
    e = AccumulationEntry{};
  }
  table.clear();
}

void start_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell) {
  check_panel_call(pass, kind, cell, "panlrest--1", "panlrest--2", "panlrest--3");
  CheckerState& s = checker_state;
  // The first piece of a panel that failed starts from what the failed panel
  // started with: the errors its attempt found are not counted.  (The
  // figures it wrote and their counts the engine's output takes back.)
  if (engine::panel.consecutive_failures > 0) s.total_errors = panel_hooks.saved_total;
  panel_hooks.saved_total = s.total_errors;
  engine::save_raw_error_counts();
  save_fill_areas();
  int32_t box[4];
  if (s.quick_spacing) {
    // The panel window with the pass border around it, and the cell's box
    // with it: the trees take the vertices that can reach the panel, among
    // them the far ends of edges that cross it.
    const int64_t border = engine::panel_grid.pass_border;
    const int32_t* w = engine::panel.panel_window;
    const int32_t c[4] = {cell.cell_box[0], cell.cell_box[1], cell.cell_box[2], cell.cell_box[3]};
    const int64_t b[4] = {std::min<int64_t>(w[0], c[0]) - border, std::max<int64_t>(w[1], c[1]) + border,
                          std::max<int64_t>(w[2], c[2]) + border, std::min<int64_t>(w[3], c[3]) - border};
    for (int k = 0; k < 4; ++k) box[k] = int32_t(std::clamp<int64_t>(b[k], -2147483647, 2147483647));
  } else {
    const int64_t border = engine::panel_grid.pass_border;
    int64_t b[4] = {int64_t(cell.cell_box[0]) - border, int64_t(cell.cell_box[1]) + border,
                    int64_t(cell.cell_box[2]) + border, int64_t(cell.cell_box[3]) - border};
    const int64_t cut = engine::driver.cut_grid;
    if (cut > 0)
      for (int64_t& v : b) {
        const int64_t m = (std::llabs(v) + cut - 1) / cut * cut;
        v = v < 0 ? -m : m;
      }
    for (int k = 0; k < 4; ++k) box[k] = int32_t(std::clamp<int64_t>(b[k], -2147483647, 2147483647));
  }
  set_tree_box(box[0], box[1], box[2], box[3]);
  s.single_panel = engine::panel_is_whole_cell() ? 1 : 0;
}

void recover_error_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell) {
  check_panel_call(pass, kind, cell, "panlrest--4", nullptr, "panlrest--5");
  checker_state.total_errors = panel_hooks.saved_total;
  engine::restore_raw_error_counts();
  restore_fill_areas();
}

void do_error_pass_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell) {
  (void)pass;
  (void)kind;
  (void)cell;
  // The error pass reads its panel from the top cell through the engine's
  // reader, which the panel loop runs before the actions.
}

void end_panel(int32_t pass, int kind, const engine::CELL_RECORDS& cell) {
  check_panel_call(pass, kind, cell, "panlrest--10", nullptr, "panlrest--11");
  const int layers = engine::layer_count();
  for (int l = 1; l < layers; ++l) {
    const rf::LayerId& r = engine::layer_record(l, "panlrest--16");
    // Error lines are written after each check (dodrc); what a check left
    // here is written now.
    if (!r.is_output) continue;
    engine::LAYER_STATUS& st = engine::layer_status(l);
    if (st.polygon_kind != engine::ERROR_LINES || !st.ErrL) continue;
    const int64_t tick = runtime::next_tick();
    const int32_t operation = operation_making(int16_t(l));
    const rf::Action a = action_of_operation(operation, "panlrest--17");
    const int32_t lines = st.ErrL;
    st.ErrL = 0;
    linesout(output_layer(int16_t(l)), int16_t(operation), lines, minimum_error_length(a), 1);
    runtime::release_virtual_array(lines, "panlrest--18");
    runtime::release_virtual_arrays_between(tick, runtime::run.time_tick, "panlrest--19");
    runtime::release_heap_after(tick, "panlrest--20");
  }
  commit_fill_areas();
}

void quicksp(int window_word) {
  CheckerState& s = checker_state;
  const int32_t actions = engine::loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items(actions, "quicksp--1") : 0;
  bool any = false, length_set = false;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action a;
    runtime::get_item(actions, k, &a, "quicksp--2");
    if (a.opcode != rf::kMIN_WIDTH && a.opcode != rf::kMIN_NOTCH && a.opcode != rf::kMIN_SPACING &&
        a.opcode != rf::kMAX_SPACING1)
      continue;
    any = true;
    if (a.f64(rf::act::kValue2) != 0) length_set = true;
  }
  if (!any) {
    s.quick_spacing = 1;
    return;
  }
  if (!length_set && window_word == 0) {
    runtime::print_log("Quicker min spacing method will be used.\n");
    s.quick_spacing = 1;
  } else if (checker_run.quick_spacing_given) {
    runtime::print_log_and_console("****WARNING--Quicker min spacing method forced by command line override.\n");
    s.quick_spacing = 1;
  } else {
    s.quick_spacing = 0;
    runtime::print_log_and_console("Slower spacing method used because %s%s%s.\n",
                                   window_word ? "a chip subset is being run" : "",
                                   window_word && length_set ? " and \n" : "",
                                   length_set ? "a minimum error length was set" : "");
  }
}

namespace {

using engine::FIGURE_NUMBERS;

// One figure found below the top cell, described for the log.
struct LinkEnd {
  bool found = false;
  engine::ANY_INSTANCE item{};
  std::string text;
};

LinkEnd link_end(int32_t top_cell, int32_t number) {
  LinkEnd e;
  e.found = engine::find_and_outline_figure(top_cell, number, -1, 0, &e.item, nullptr) != 0;
  e.text = e.found ? engine::itemstr(&e.item) : runtime::format_text("%ld NOT FOUND", long(number));
  return e;
}

const FIGURE_NUMBERS& find_figure(const std::vector<FIGURE_NUMBERS>& figures, int32_t number) {
  auto it = std::lower_bound(figures.begin(), figures.end(), number,
                             [](const FIGURE_NUMBERS& f, int32_t n) { return f.polygon_number < n; });
  if (it == figures.end() || it->polygon_number != number) {
    runtime::print_log("Cannot find id=%ld in figures.\n", long(number));
    runtime::abort_run("Internal error findserl--2");
  }
  return *it;
}

std::vector<engine::CONNECTED_PAIR> pairs_of(int32_t pairs, int32_t first, int32_t count) {
  std::vector<engine::CONNECTED_PAIR> out(size_t(std::max(count, 0)));
  if (count > 0) runtime::get_items(pairs, first, count, out.data(), count, "checkon--3");
  return out;
}

}  // namespace

void prtlink(int32_t top_cell, int32_t a, int32_t b, const char* label) {
  const LinkEnd first = link_end(top_cell, a), second = link_end(top_cell, b);
  const std::string head = std::string(label) + " " + first.text + " <=> ";
  if (head.size() + second.text.size() > 79) {
    runtime::print_log("%s\n", head.c_str());
    runtime::print_log("     %s\n", second.text.c_str());
  } else {
    runtime::print_log("%s%s\n", head.c_str(), second.text.c_str());
  }
  if (!first.found || !second.found) return;
  const engine::POLYGON_HEADER& x = first.item.figure.polygon.header;
  const engine::POLYGON_HEADER& y = second.item.figure.polygon.header;
  // Touching figures share their node; on one layer their connection too
  // (a connection number is one layer's group, a node joins the layers).
  if (x.node_number != y.node_number)
    runtime::print_log("*************************LINK BETWEEN NODES****************\n");
  if (x.layer == y.layer && x.connection_number != y.connection_number)
    runtime::print_log("*************************LINK BETWEEN CONNECTIONS**********\n");
}

void prtlink_list(int32_t top_cell, int32_t pairs, int32_t first, int32_t count, const char* label) {
  if (label && *label) runtime::print_log("%s:\n", label);
  runtime::check_virtual_array_type(pairs, 8, "CONNECED_PAIRs", "prtlink--1");
  for (const engine::CONNECTED_PAIR& p : pairs_of(pairs, first, count)) {
    prtlink(top_cell, p.first, p.second, "");
    runtime::print_log("\n");
  }
}

void checkon() {
  if (runtime::console_column() != 1) runtime::print_log_and_console("\n");
  runtime::print_log_and_console("Checking connections for consistency.\n");
  const int32_t top = engine::driver.top_cell;
  // The pairs of the top cell: its figures and all it places, in its numbering.
  const engine::CELL_RECORDS cell = engine::get_cell_record(top, "checkon--1");
  const int32_t pairs = engine::input_pass.PAIRS;
  const int32_t first = cell.pairs.first, count = cell.pairs.count;
  const int32_t numbers = engine::collect_cell_node_numbers(top, "checkon--2");
  std::vector<FIGURE_NUMBERS> figures(size_t(runtime::number_of_items(numbers, "checkon--4")));
  if (!figures.empty())
    runtime::get_items(numbers, 0, int32_t(figures.size()), figures.data(), int32_t(figures.size()), "checkon--5");
  runtime::release_virtual_array(numbers, "checkon--6");
  std::stable_sort(figures.begin(), figures.end(),
                   [](const FIGURE_NUMBERS& x, const FIGURE_NUMBERS& y) { return x.polygon_number < y.polygon_number; });
  int32_t errors = 0;
  for (const engine::CONNECTED_PAIR& p : pairs_of(pairs, first, count)) {
    const FIGURE_NUMBERS& a = find_figure(figures, p.first);
    const FIGURE_NUMBERS& b = find_figure(figures, p.second);
    if (a.node_number != b.node_number || (a.layer == b.layer && a.connection_number != b.connection_number)) {
      ++errors;
      prtlink(top, p.first, p.second, "Error");
    }
  }
  if (errors) {
    prtlink_list(top, pairs, first, count, "Final links");
    runtime::abort_run("Internal error in computing connections--run aborted.");
  }
  if (engine::run_options.debug[4] >= 2) prtlink_list(top, pairs, first, count, "Final links");
}

namespace {

// A panel's results may be used again shifted when nothing of the checker
// ties them to their place: the quick spacing method (trees over the panel,
// not the cell), no stop at the error limit, and error figures snapped to
// the output grid, which a shift must keep.
int32_t reuse_grid() {
  const CheckerState& s = checker_state;
  if (!s.quick_spacing || s.stop_on_max_count || s.stop) return 0;
  return std::max<int32_t>(1, error_snap_grid());
}

int64_t reuse_state_mark() {
  const CheckerState& s = checker_state;
  int64_t mark = s.error_log ? runtime::number_of_items(s.error_log, "reuse--1") : 0;
  for (const AccumulationEntry& e : s.accumulation)
    if (e.array) mark += 1 + runtime::number_of_items(e.array, "reuse--2");
  return mark + int64_t(s.inter_panel_devices.size()) + int64_t(s.repass_operations.size()) +
         int64_t(s.repass_layers.size()) + s.stop;
}

int64_t reuse_error_total() { return checker_state.total_errors; }
void reuse_add_errors(int64_t count) { add_errors(int32_t(count)); }

}  // namespace

void install_checker_hooks() {
  engine::ProgramHooks& h = engine::program_hooks();
  h.after_input_pass = after_input_pass;
  h.start_error_check = start_error_check;
  h.end_error_check = dopass3;
  h.check_fills = checkfil;
  h.start_panel = start_panel;
  h.end_panel = end_panel;
  h.recover_error_panel = recover_error_panel;
  h.program_opcodes = dodrc;
  h.warn_error_count = warn_error_count;
  h.reuse_grid = reuse_grid;
  h.reuse_state_mark = reuse_state_mark;
  h.reuse_error_total = reuse_error_total;
  h.reuse_add_errors = reuse_add_errors;
  h.start_stamp_errors = no_stamp_errors;
  h.report_stamp_errors = no_stamp_errors;
  h.start_cell_circuit = stop_start_cell;
  h.close_cell_circuit = stop_close_cell;
  h.skip_cell_circuit = stop_skip_cell;
  h.tabulate_tavo_numbers_and_nodes = stop_tabulate;
  h.do_antenna_pass = stop_antenna;
  h.output_device = stop_output_device;
  // Bad input figures of a cell are drawn into the cell's error file.
  h.select_error_file = engine::select_input_error_file;
  h.write_bad_polygon = engine::write_bad_input_polygon;
  h.report_bad_error_items = engine::report_bad_error_items;
  h.close_error_file = engine::close_error_file;
  engine::SetneedHooks need;
  need.device_need = stop_zarn_need;
  // Each pass's action list gets a DELETE after the last reader of every
  // temporary layer, so that layers are freed as soon as they are done.
  need.rebuild_actions = engine::insdelet;
  engine::set_setneed_hooks(need);

  CheckerServices& svc = checker_services;
  // The engine's figure writer counts every figure it writes on an error
  // layer under its tag (error and raw count), so the error figures of the
  // checks are not counted a second time here.
  svc.count_errors = nullptr;
  svc.output_figure = [](int type, int16_t editor_layer, int16_t tag, int16_t layer, int32_t points,
                         const int32_t* xy, const char* where) {
    engine::output_figure(type, editor_layer, tag, layer, points, xy, where);
  };
  svc.continue_figure = [] { engine::continue_error_figure(); };
  svc.print_action = [](int16_t operation) {
    engine::print_action(action_of_operation(operation, "prtact--1"), runtime::run.log_stream, 0);
  };
}

}  // namespace checker
