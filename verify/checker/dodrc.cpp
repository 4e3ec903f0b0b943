// The check dispatcher and its drivers: every action of the checker's own
// opcodes comes here from the engine's dispatcher.  A driver turns the rule's
// user-unit values into internal units, brings its input layers into the
// form the check reads, makes the output layer's error lines or polygons and
// runs the check.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "verify/checker/chkrun.h"
#include "verify/checker/errlines.h"
#include "verify/checker/shapes.h"
#include "verify/checker/spacing.h"
#include "verify/checker/state.h"
#include "verify/checker/vtree.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/shapes.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;
using engine::layer_status;
using engine::LAYER_STATUS;

namespace {

double scale() { return engine::input_pass.input_scale; }

// Distances of width, notch, side and spacing rules are cut toward zero.
int32_t cut_units(double user) {
  const double v = std::trunc(user * scale());
  return int32_t(std::clamp(v, -2147483647.0, 2147483647.0));
}

// The search trees of a layer belong to the panel: made on first use, they
// stay with the layer's status entry (delete_layer releases them) for the
// later checks of the panel.  They serve a check only while the layer's
// polygon lists and vertices are the arrays they were made of, unchanged
// since the last check that held them (its own tree building is all a check
// writes of them).
struct HeldTrees {
  runtime::ArrayKey poly, vert;
  int32_t tree_vertex_count = 0;
};
std::vector<HeldTrees> held_trees;

HeldTrees& held_of(int16_t layer) {
  if (size_t(layer) >= held_trees.size()) held_trees.resize(size_t(layer) + 1);
  return held_trees[size_t(layer)];
}

bool trees_fit(const HeldTrees& h, const LAYER_STATUS& s) {
  return s.Poly && s.Vert && h.poly.array == s.Poly && h.vert.array == s.Vert &&
         runtime::array_key(s.Poly, "dodrc--13") == h.poly && runtime::array_key(s.Vert, "dodrc--14") == h.vert;
}

// The checks' view of a rule layer's status entry.
CheckLayer check_layer(int16_t layer) {
  CheckLayer c;
  c.index = layer;
  c.name = engine::get_layer_name(layer);
  const rf::LayerId& r = engine::layer_record(layer, "dodrc--4");
  int16_t first = 0;
  if (r.editor_layer_count > 0) std::memcpy(&first, reinterpret_cast<const uint8_t*>(&r) + 35, 2);
  c.editor_layer = first;
  const LAYER_STATUS& s = layer_status(layer);
  c.poly = s.Poly;
  c.chain = s.Chai;
  c.vert = s.Vert;
  LAYER_STATUS& held = layer_status(layer);
  if (held.LayT || held.PolyT) {
    const HeldTrees& h = held_of(layer);
    if (trees_fit(h, held)) {
      c.layer_tree = held.LayT;
      c.poly_tree = held.PolyT;
      c.tree_vertex_count = h.tree_vertex_count;
    } else {
      if (held.LayT) runtime::release_virtual_array_and_clear(&held.LayT, "dodrc--5");
      if (held.PolyT) runtime::release_virtual_array_and_clear(&held.PolyT, "dodrc--6");
    }
  }
  return c;
}

// After a check its layer's trees, those it found and those it made, go
// back to the layer's status entry, noted with the arrays as they are now.
void release_trees(CheckLayer& c) {
  if (c.index > 0 && c.index < engine::layer_status_entries() && (c.layer_tree || c.poly_tree)) {
    LAYER_STATUS& s = layer_status(c.index);
    if (s.Poly == c.poly && s.Vert == c.vert) {
      for (auto [kept, made] : {std::pair{&s.LayT, c.layer_tree}, std::pair{&s.PolyT, c.poly_tree}}) {
        if (*kept && *kept != made) runtime::release_virtual_array(*kept, "dodrc--15");
        *kept = made;
      }
      HeldTrees& h = held_of(c.index);
      h.poly = runtime::array_key(s.Poly, "dodrc--16");
      h.vert = runtime::array_key(s.Vert, "dodrc--17");
      h.tree_vertex_count = c.tree_vertex_count;
      c.layer_tree = c.poly_tree = 0;
      return;
    }
  }
  if (c.layer_tree) runtime::release_virtual_array(c.layer_tree, "dodrc--5");
  if (c.poly_tree) runtime::release_virtual_array(c.poly_tree, "dodrc--6");
  c.layer_tree = c.poly_tree = 0;
}

int32_t new_error_lines(int16_t out, const char* where) {
  engine::delete_layer(out);
  LAYER_STATUS& s = layer_status(out);
  s.polygon_kind = engine::ERROR_LINES;
  s.ErrL = engine::create_layer_array(out, "ERRL_", kErrorLineBytes, 1, where);
  return s.ErrL;
}

// The polygons a selection writes become the output layer's polygon form.
void install_polygons(int16_t out, PolygonOutput& set) {
  engine::delete_layer(out);
  LAYER_STATUS& s = layer_status(out);
  s.Poly = set.poly;
  s.Chai = set.chain;
  s.Vert = set.vert;
  s.polygon_count = runtime::number_of_items(set.poly, "dodrc--7");
  s.polygon_kind = engine::POLYGONS;
  s.vertex_state = engine::FINISHED;
}

void release_set(PolygonOutput& set) {
  for (int32_t* a : {&set.poly, &set.chain, &set.vert})
    if (*a) runtime::release_virtual_array(*a, "dodrc--8"), *a = 0;
}

PolygonOutput new_set(int16_t out, const char* p, const char* c, const char* v) {
  PolygonOutput set;
  set.poly = runtime::create_virtual_array_with_mark(p, engine::kPolygonListBytes, 1);
  set.chain = runtime::create_virtual_array_with_mark(c, 8, 1);
  set.vert = runtime::create_virtual_array_with_mark(v, engine::kVertexTypeBytes, 1);
  set.layer = out;
  return set;
}

// MINAREA leaves the polygons a panel edge cut for the engine's repass: their
// connection numbers go to its list, their layer and the action are marked.
void hand_deferred_polygons(const rf::Action& a) {
  CheckerState& s = checker_state;
  engine::CellDriverState& d = engine::cell_driver;
  if (!s.inter_panel_devices.empty() && d.inter_panel_devices) {
    // The dispatcher runs a repass's actions by operation number, and the
    // action judges there the figures it left.
    for (int32_t n : s.inter_panel_devices) engine::defer_to_repass(a.operation_number, 0, n);
    for (int16_t l : s.repass_layers) engine::mark_repass_layer(l);
  }
  s.inter_panel_devices.clear();
  s.repass_layers.clear();
  s.repass_operations.clear();
}

// The checks hold a layer's polygons, vertices and search trees in memory
// while they measure it.  A panel whose layers would not fit goes to the
// memory-failure hook, which runs the panel again in smaller pieces, instead
// of failing an allocation half way through a check.
struct CheckFailure {
  int code;
  const char* name;
};

CheckFailure failure_of(int32_t opcode) {
  switch (opcode) {
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: return {12, "12 Checking width, too many vertices"};
    case rf::kMIN_SPACING: case rf::kMAX_SPACING1: return {11, "11 Checking spacing, too many vertices"};
    default: return {51, "51 Too many vertices"};
  }
}

int64_t layer_vertices(int16_t layer) {
  if (layer <= 0 || layer >= engine::layer_status_entries()) return 0;
  const LAYER_STATUS& s = layer_status(layer);
  return s.Vert ? runtime::number_of_items(s.Vert, "dodrc--9") : 0;
}

// The vertex budget of a panel: the memory found at the start of the run
// over 492 bytes a vertex (its record, its share of the trees and the
// checks' copies).
void check_memory_for(const rf::Action& a) {
  const double budget = checker_run.memory_at_start / 492.0;
  if (budget <= 0) return;
  int64_t need = layer_vertices(a.in_layer_1);
  if (a.in_layer_2 && a.in_layer_2 != a.in_layer_1) need += layer_vertices(a.in_layer_2);
  if (double(need) > budget) {
    const CheckFailure f = failure_of(a.opcode);
    runtime::call_memory_failure_hook(f.code, f.name);
  }
}

// The error lines a check left on its output layer become error figures at
// once, tagged and counted with the check's operation number: several rules
// may report into one error layer within a panel, and each keeps its own.
void flush_error_lines(const rf::Action& a) {
  if (a.out_layer <= 0 || a.out_layer >= engine::layer_status_entries()) return;
  LAYER_STATUS& s = layer_status(a.out_layer);
  if (s.polygon_kind != engine::ERROR_LINES || !s.ErrL) return;
  const int32_t lines = s.ErrL;
  s.ErrL = 0;
  s.polygon_kind = engine::UNKNOWN;
  CheckLayer out;
  out.index = a.out_layer;
  out.name = engine::get_layer_name(a.out_layer);
  const rf::LayerId& r = engine::layer_record(a.out_layer, "dodrc--11");
  if (r.editor_layer_count > 0) std::memcpy(&out.editor_layer, reinterpret_cast<const uint8_t*>(&r) + 35, 2);
  const bool lengths = a.opcode == rf::kMIN_WIDTH || a.opcode == rf::kMIN_NOTCH || a.opcode == rf::kMIN_SPACING;
  linesout(out, a.operation_number, lines, lengths ? cut_units(a.f64(rf::act::kValue2)) : 0, 1);
  runtime::release_virtual_array(lines, "dodrc--12");
}

// The polygon form with vertex angles.  A layer read as polygons straight
// from the working set comes with angles marked as set but may still need
// its pieces joined (pieces of one figure saved by several panels): it is
// refiltered first, and the angles of what that built are computed anew.
int set_vertex_types_refiltered(int16_t layer) {
  const bool unfiltered = layer_status(layer).vertex_state == engine::UNFILTERED_VERT;
  if (!engine::prepare_vertices(layer, "setvert--")) return 0;
  if (unfiltered) layer_status(layer).angles_set = 0;
  return engine::set_vertex_types(layer);
}

// Whether a CONNECT of the layer ran in a pass before this one: its figures
// then carry the cell's connection numbers, by which the repass of the pass
// finds a figure that a panel left to it.  The rule compiler connects the
// layer of every MINAREA and MAXQUAD; a rule file of an older compiler
// connects it for MINAREA only without a border, and for MAXQUAD not at all.
bool connected_before_this_pass(int32_t layer) {
  const int32_t actions = engine::loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items(actions, "doarea--4") : 0;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action c;
    runtime::get_item(actions, k, &c, "doarea--5");
    if (c.pass >= engine::driver.current_pass) break;
    if (c.opcode == rf::kCONNECT && (c.in_layer_1 == layer || c.in_layer_2 == layer || c.in_layer_3 == layer))
      return true;
  }
  return false;
}

struct DispatchState {
  uint8_t announced = 0;
};
DispatchState dispatch;

}  // namespace

void dospace(const rf::Action& a) {
  engine::delete_layer(a.out_layer);
  if (!set_vertex_types_refiltered(a.in_layer_1)) return;
  if (a.in_layer_2 && a.opcode == rf::kMIN_SPACING && !set_vertex_types_refiltered(a.in_layer_2)) return;
  const int32_t lines = new_error_lines(a.out_layer, "dospace--3");
  CheckLayer l1 = check_layer(a.in_layer_1);
  checker_state.operation = a.operation_number;
  if (a.opcode == rf::kMIN_SPACING) {
    SpacingParameters p = decode_spacing_parameters(a.bytes() + rf::act::kValue);
    if (a.in_layer_2 && a.in_layer_2 != a.in_layer_1) {
      CheckLayer l2 = check_layer(a.in_layer_2);
      check_space(l1, l2, p, lines, 0, false);
      release_trees(l2);
    } else {
      check_space(l1, l1, p, lines, 0, false);
    }
  } else {
    int mode = kWidthMode;
    if (a.opcode == rf::kMIN_NOTCH) mode = kNotchMode;
    else if (a.opcode != rf::kMIN_WIDTH) runtime::print_log_and_console("Internal error do_spacing_checks-1\n");
    check_width(l1, cut_units(a.f64(rf::act::kValue)), mode, a.i16(rf::act::kDetail),
                lines, cut_units(a.f64(rf::act::kValue2)), a.operation_number);
  }
  release_trees(l1);
  hand_deferred_polygons(a);
}

void doside(const rf::Action& a) {
  if (!engine::prepare_vertices(a.in_layer_1, "dorect--")) return;
  const int32_t lines = new_error_lines(a.out_layer, "doside--1");
  CheckLayer l1 = check_layer(a.in_layer_1);
  checksid(l1, cut_units(a.f64(rf::act::kValue)), lines);
  release_trees(l1);
}

void doangle(const rf::Action& a) {
  engine::delete_layer(a.out_layer);
  if (!set_vertex_types_refiltered(a.in_layer_1)) return;
  const int32_t lines = new_error_lines(a.out_layer, "doangle--1");
  int32_t limit = round_half_away(a.f64(rf::act::kValue) * 5965232.0);
  if (a.opcode == rf::kMAX_ANGLE) limit = -limit;
  CheckLayer l1 = check_layer(a.in_layer_1);
  checkang(l1, limit, lines, a.operation_number, true);
  release_trees(l1);
  hand_deferred_polygons(a);
}

void doquad(const rf::Action& a) {
  engine::delete_layer(a.out_layer);
  if (!engine::prepare_vertices(a.in_layer_1, "doquad--")) return;
  PolygonOutput set = new_set(a.out_layer, "QUAD_ERR_P", "QUAD_ERR_C", "QUAD_ERR_V");
  CheckLayer l1 = check_layer(a.in_layer_1);
  // Without the connection a figure left to the repass would not be found
  // there: each panel then judges what it holds.
  const int16_t operation = connected_before_this_pass(a.in_layer_1) ? a.operation_number : int16_t(0);
  check_qu(l1, round_half_away(a.f64(rf::act::kValue) * scale()), set, operation);
  release_trees(l1);
  hand_deferred_polygons(a);
  if (runtime::number_of_items(set.poly, "doquad--2") > 0) install_polygons(a.out_layer, set);
  else release_set(set);
}

void doarea(const rf::Action& a) {
  if (!set_vertex_types_refiltered(a.in_layer_1)) {
    engine::delete_layer(a.out_layer);
    return;
  }
  PolygonOutput set = new_set(a.out_layer, "TEMP_P1", "TEMP_C1", "TEMP_V1");
  CheckLayer l1 = check_layer(a.in_layer_1);
  const double limit = a.f64(rf::act::kValue) * scale() * scale();
  const bool defer_allowed = a.f64(rf::act::kValue2) == 0 || connected_before_this_pass(a.in_layer_1);
  check_ar(l1, set, a.operation_number, defer_allowed, limit);
  release_trees(l1);
  hand_deferred_polygons(a);
  if (runtime::number_of_items(set.poly, "doarea--3") > 0) {
    install_polygons(a.out_layer, set);
  } else {
    release_set(set);
    engine::delete_layer(a.out_layer);
  }
}

void domaxsp1(const rf::Action& a) {
  if (!set_vertex_types_refiltered(a.in_layer_1)) return;
  if (a.in_layer_2 && !set_vertex_types_refiltered(a.in_layer_2)) return;
  const int32_t group = engine::get_touch_group_array(a.i16(rf::act::kTwoStepIndex));
  SpacingParameters p = decode_spacing_parameters(a.bytes() + rf::act::kValue);
  CheckLayer l1 = check_layer(a.in_layer_1);
  if (a.in_layer_2 && a.in_layer_2 != a.in_layer_1) {
    CheckLayer l2 = check_layer(a.in_layer_2);
    check_space(l1, l2, p, 0, group, true);
    release_trees(l2);
  } else {
    check_space(l1, l1, p, 0, group, true);
  }
  release_trees(l1);
}

// The polygons of layer 1 whose connection numbers the first step did not
// find go to the output layer, the others to the second output layer.
void domaxsp2(const rf::Action& a) {
  const int32_t group = engine::get_touch_group_array(a.i16(rf::act::kTwoStepIndex));
  if (group) runtime::check_virtual_array_type(group, 4, "int", "domaxsp2--1");
  if (!engine::prepare_vertices(a.in_layer_1, "domaxsp2--")) {
    if (a.out_layer) engine::delete_layer(a.out_layer);
    if (a.out_layer_2) engine::delete_layer(a.out_layer_2);
    return;
  }
  std::vector<int32_t> found;
  if (group) {
    const int32_t n = runtime::number_of_items(group, "domaxsp2--2");
    found.resize(size_t(n));
    if (n) runtime::get_items(group, 0, n, found.data(), n * 4, "domaxsp2--3");
    std::sort(found.begin(), found.end());
  }
  const LAYER_STATUS& in = layer_status(a.in_layer_1);
  PolygonOutput no, yes;
  if (a.out_layer) no = new_set(a.out_layer, "MAXSP_NO_P", "MAXSP_NO_C", "MAXSP_NO_V");
  if (a.out_layer_2) yes = new_set(a.out_layer_2, "MAXSP_YES_P", "MAXSP_YES_C", "MAXSP_YES_V");
  const int32_t n = runtime::number_of_items(in.Poly, "domaxsp2--4");
  for (int32_t k = 0; k < n; ++k) {
    engine::POLYGON_LIST p;
    runtime::get_item(in.Poly, k, &p, "domaxsp2--5");
    const bool in_group = std::binary_search(found.begin(), found.end(), int32_t(p.header.connection_number));
    PolygonOutput& to = in_group ? yes : no;
    if (!to.poly) continue;
    engine::PolygonCopy c;
    c.source = p;
    c.source_chains = in.Chai;
    c.source_vertices = in.Vert;
    c.polygons = to.poly;
    c.chains = to.chain;
    c.vertices = to.vert;
    c.new_layer = to.layer;
    engine::copypoly(c);
  }
  if (a.out_layer) install_polygons(a.out_layer, no);
  if (a.out_layer_2) install_polygons(a.out_layer_2, yes);
}

void dodrc(rf::Action a) {
  CheckerState& s = checker_state;
  const int32_t before = s.total_errors;
  if (s.stop) return;
  try {
    switch (a.opcode) {
      case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SPACING:
        check_memory_for(a);
        dospace(a);
        break;
      case rf::kMIN_SIDE: doside(a); break;
      case rf::kMIN_ANGLE: case rf::kMAX_ANGLE: doangle(a); break;
      case rf::kMAXQUAD: doquad(a); break;
      case rf::kMINAREA: doarea(a); break;
      case rf::kMAX_SPACING1:
        check_memory_for(a);
        domaxsp1(a);
        break;
      case rf::kMAX_SPACING2: domaxsp2(a); break;
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: engine::dorect(a); break;
      case rf::kMIN_FILL: dofillin(a); break;
      default: runtime::abort_run("Internal error dodrc--1");
    }
    flush_error_lines(a);
  } catch (const std::bad_alloc&) {
    const CheckFailure f = failure_of(a.opcode);
    runtime::call_memory_failure_hook(f.code, f.name);
    throw;
  }
  // Checks whose findings become figures are counted by the figure writer,
  // one error (and one raw error) per figure written, so that a figure
  // dropped or held for the end of the pass is not counted as well; only the
  // first step of MAX_SPACING, which writes nothing, counts what it found.
  const int32_t added = s.total_errors - before;
  if (a.operation_number > 0 && added != 0 && a.opcode == rf::kMAX_SPACING1)
    engine::incrememt_error_count(a.operation_number, 0, added, "dodrc--2");
  runtime::check_escape("");
  // The banner counts the errors as the summary does; under STOPONMAXCOUNT it
  // also comes when the checks stopped on their own count.
  const int64_t reported = reported_error_total();
  if ((reported > s.max_errors || (s.stop_on_max_count && s.total_errors > s.max_errors)) && !dispatch.announced) {
    dispatch.announced = 1;
    const char* line = "*****WARNING*****WARNING*****WARNING*****WARNING*****WARNING***\n";
    runtime::print_log_and_console("\n%s", line);
    runtime::print_log_and_console("%s", line);
    runtime::print_log_and_console("%s", line);
    runtime::reopen_text_write(0);
    if (s.stop_on_max_count) {
      runtime::print_log_and_console("*****Error count=%s, any further errors not reported.********\n\n",
                                     runtime::format_int64_commas(reported));
      s.stop = 1;
    } else {
      runtime::print_log_and_console("*****Error count=%s********\n\n", runtime::format_int64_commas(reported));
      engine::set_progress_intervals(engine::run_options.report_interval, engine::run_options.display_interval);
      engine::force_progress_report();
    }
  }
}

void docellq(int32_t top_cell) {
  // The quick method flattens every cell into the top cell (the main set
  // flatten-all before this), so the engine's traversal reads every cell
  // into its parent and checks the whole design in one pass over the top.
  (void)top_cell;
  engine::process_cells();
}

void warn_error_count() {
  const CheckerState& s = checker_state;
  const int64_t reported = reported_error_total();
  if (reported < s.max_errors) return;
  runtime::print_console("*****WARNING*****WARNING*****WARNING*****WARNING*****WARNING***\n");
  runtime::print_console("*****Error count=%s*********************************\n",
                         runtime::format_int64_commas(reported));
  runtime::print_wrapped_text(1, 0, "%s",
                              "You may stop this run by pressing <Esc>.  There will be a delay.  Pressing <Ctrl>C will loose data already generated.");
  runtime::reopen_text_write(0);
}

double get_memory_at_start() { return checker_run.memory_at_start; }

void reset_dispatch() { dispatch = DispatchState{}; }

}  // namespace checker
