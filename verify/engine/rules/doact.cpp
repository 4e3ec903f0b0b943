/*
 * Runs the actions of one pass on one cell inside one panel. doact walks the loaded action list in
 * order, leaves out what does not apply and sends the rest to the routine of their opcode. The
 * routines pass their results on through the shared layer table, while dispatch and panel hold the
 * number of the operation under way. Around an action doact sets up timers, debug output and a
 * page-write count, and undoes or compares them afterwards. A PanelFailure from an action first
 * clears this state and then goes on to the caller. reset_dispatch returns the shared state to its
 * starting values.
 */
#include "verify/engine/rules/doact.h"

#include <algorithm>

#include "formats/rulefile.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/decide.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/layerops.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/engine/rules/nodeselect.h"
#include "verify/engine/rules/output.h"
#include "verify/engine/rules/prlist.h"
#include "verify/engine/rules/shapes.h"
#include "verify/engine/rules/sizeconn.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

DispatchState dispatch;

namespace {

// The pass, cell and repass of the last "*****" line of the action log.
struct LastLogged {
  // With -1 in all three, the first logged action finds a difference and prints its heading line.
  int32_t pass = -1, cell = -1, repass = -1;
} last_logged;

// Flushing is done by reopening the log stream for writing; without a log stream nothing happens.
void flush_text_files() {
  if (runtime::run.log_stream) runtime::reopen_text_write(runtime::run.log_stream);
}

// Searches a fixed-size rule list. The count is clamped to 0..kDebugListMax so that a bad option
// value cannot read past the array, and the value is narrowed to the 16 bits the list holds.
bool listed(const int16_t* list, int count, int value) {
  return std::find(list, list + std::clamp(count, 0, int(kDebugListMax)), int16_t(value)) != list + std::clamp(count, 0, int(kDebugListMax));
}

bool cell_listed(int32_t cell) {
  const int count = std::clamp<int>(run_options.debug_cell_count, 0, kDebugListMax);
  return std::find(run_options.debug_cells, run_options.debug_cells + count, cell) != run_options.debug_cells + count;
}

// The detail timers of the pass's kind of work: creation, connection or
// error pass; their filters, sorts and polygon construction.
void select_detail_timers(int16_t panel_mode, bool on) {
  // The caller must pass the same flag to restore_detail_timers, since each push here needs its
  // pop there.
  if (!on) return;
  // The base picks a block of timer numbers and the offsets 2, 3 and 4 pick sort, filter and
  // polygon within it. A connection pass has base 30, so its sort, filter and polygon timers are
  // 32, 33 and 34.
  const int base = panel_mode == 2 ? 30 : (driver.pass_type & 4) ? 50 : 10;
  if (run_options.detail_timers) {
    push_filter_timer(base + 3);
    runtime::push_sort_timer(base + 2);
    push_polygon_timer(base + 4);
  } else {
    push_filter_stack_timer(base + 3);
    runtime::push_sort_stack_timer(base + 2);
    push_polygon_stack_timer(base + 4);
  }
}

// Pops exactly what select_detail_timers pushed. Both read run_options.detail_timers to choose the
// kind of timer, so that option must not change while an action runs.
void restore_detail_timers(bool on) {
  if (!on) return;
  if (run_options.detail_timers) {
    pop_filter_timer();
    runtime::pop_sort_timer();
    pop_polygon_timer();
  } else {
    pop_filter_stack_timer();
    runtime::pop_sort_stack_timer();
    pop_polygon_stack_timer();
  }
}

// Each routine gets the action by reference or as its own copy; results come back through the
// layer table, not as a return value. An opcode without a case ends the run.
void dispatch_action(const rf::Action& a) {
  switch (a.opcode) {
    case rf::kDEBUG: dodebug(a); break;
    case rf::kASSIGN: case rf::kIN_CELL: doassign(a); break;
    case rf::kDELETE: run_delete_action(a); break;
    case rf::kAND: case rf::kOR: case rf::kXOR: case rf::kNOT: dolog(a); break;
    case rf::kSHRINK: case rf::kBLOAT: dobloat2(a); break;
    case rf::kTOUCHING1: case rf::kOVERLAPPING1: dotouch1(a); break;
    case rf::kTOUCHING2: case rf::kOVERLAPPING2: dotouch2(a); break;
    case rf::kCONNECT: doconn(a); break;
    case rf::kATTACH_TEXT: dotext(a); break;
    case rf::kSNAP: case rf::kSNAP45: dosnap(a); break;
    case rf::kISLANDS: doisland(a); break;
    case rf::kSTAMP1: dostamp1(a); break;
    case rf::kSTAMP2: dostamp2(a); break;
    case rf::kOFFGRID: do_offg(a); break;
    case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX: dorect(a); break;
    case rf::kBRIDGE1: dodev1(a); break;
    case rf::kBRIDGE2: dodev2(a); break;
    case rf::kSMOOTH: dosmooth(a); break;
    case rf::kIS_CIRCLE: docircle(a); break;
    case rf::kHOLE_AREA_FRACTION: dohole(a); break;
    case rf::kNODE_SELECT: doclass(a, donode); break;
    case rf::kEXTENT: case rf::kEXTENT_IN: doextent(a); break;
    case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SIDE: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE:
    case rf::kMIN_SPACING: case rf::kRECTANGLES: case rf::kMAXQUAD: case rf::kDEVICE1: case rf::kDEVICE2:
    case rf::kMINAREA: case rf::kMAX_SPACING1: case rf::kMAX_SPACING2: case rf::kMIN_FILL: {
      // These opcodes belong to a single program, so the hook has to be installed before such an
      // action is reached; without it the run is aborted with the opcode in the message.
      const auto program = program_hooks().program_opcodes;
      if (!program) runtime::abort_run("Internal error doact--5, no program dispatcher for opcode %d", int(a.opcode));
      program(a);
      break;
    }
    default:
      runtime::abort_run("Internal error doact--4");
  }
}

bool drops_node_list(int32_t opcode) {
  // The ranges depend on the numeric order of the opcode constants. A new opcode placed between
  // kAND and kBLOAT, or between kSNAP and kISLANDS, joins the set without any change here.
  return (opcode >= rf::kAND && opcode <= rf::kBLOAT) || opcode == rf::kCONNECT || opcode == rf::kATTACH_TEXT ||
         (opcode >= rf::kSNAP && opcode <= rf::kISLANDS);
}

}  // namespace

void doact(int16_t panel_mode) {
  const int32_t actions = loaded_rules.ACTIONS;
  const int32_t pass = driver.current_pass, cell = driver.current_cell, repass = driver.repass_number;
  const bool extractor = driver.program_kind == 1;
  // Node numbers and texts may have changed since the last panel (a pass's
  // connections are settled between passes): the node-name list is built
  // again when asked.
  drop_current_node_list();
  if (!extractor) runtime::print_log("Cell %s, pass %d:\n", get_cell_name(cell), int(pass));
  show_progress_header();
  // Only connection passes need the pair array. It lives for this one call, so both the normal end
  // and the failure path below have to release it.
  if (panel_mode == 2) dispatch.CC = runtime::create_virtual_array("CC", 8);
  const int32_t n = runtime::number_of_items_or_zero(actions);
  const int log_actions = run_options.log_actions;
  const bool debugging = run_options.debug_rule_count > 0 || run_options.flush_rule_count > 0;
  // Worked out once per call, because cell and filter stay the same for all its actions. An empty
  // cell list admits every cell, and so does a filter that is null or has no layers, boxes or
  // nodes; a filter with entries must pass this cell.
  const bool cell_qualifies =
      debugging && (run_options.debug_cell_count == 0 || cell_listed(cell)) &&
      (!dispatch.display_filter || dispatch.display_filter->layer_count + dispatch.display_filter->box_count +
                                        dispatch.display_filter->node_count == 0 ||
       passes_show_filter(dispatch.display_filter, 0, 0, nullptr, nullptr));
  // These remember what this call itself switched on, so that switches_off leaves alone a setting
  // made elsewhere, such as the stream chosen by a DEBUG action.
  bool debug_on = false, reopen_on = false;
  // What the action under way has running, for its end or its failure.
  struct Running {
    int32_t action_timer = 0, total_timer = 0;
    bool stacked = false, detail = false;
  } running;
  // Stops timers by what was recorded at their start, not by the present options. Resetting
  // running at the end makes a second call harmless.
  auto stop_action_timers = [&] {
    if (running.action_timer > 0) {
      if (running.stacked)
        runtime::pop_timer(running.action_timer);
      else
        runtime::stop_timer(running.action_timer);
    }
    if (running.total_timer > 0) runtime::stop_timer(running.total_timer);
    restore_detail_timers(running.detail);
    running = Running{};
  };
  auto switches_off = [&] {
    const bool whole_cell = run_options.debug_cell_count > 0 && run_options.debug_rule_count == 0;
    if (debug_on && !whole_cell) runtime::set_debug_stream(0, "doact--flags");
    debug_on = false;
    if (reopen_on) runtime::set_reopen_after_write(0);
    reopen_on = false;
  };
  try {
    for (int32_t i = 0; i < n; ++i) {
      rf::Action a;
      runtime::get_item(actions, i, &a, "doact--1");
      // The list must be ordered by pass: earlier passes are stepped over and the first later one
      // ends the loop, so an action stored out of order would never run.
      if (a.pass < pass) continue;
      if (a.pass > pass) break;
      // Actions with pass type 4 run in the top cell only.
      if (cell != driver.top_cell && a.action_pass_type == 4) continue;
      if (skipact(a)) continue;
      if (repass > 0 && a.operation_number > 0) {
        // On a repass a numbered action runs only if its table entry is nonzero; a number beyond
        // the table counts as zero. The DELETE actions made by insdelet carry negative numbers, so
        // they skip this test and run on every repass.
        const std::vector<uint8_t>& table = cell_driver.repass_action;
        if (size_t(a.operation_number) >= table.size() || table[size_t(a.operation_number)] == 0) continue;
      }
      bool debug_this = false, flush_this = false;
      if (cell_qualifies) {
        debug_this = listed(run_options.debug_rules, run_options.debug_rule_count, a.operation_number);
        flush_this = listed(run_options.flush_rules, run_options.flush_rule_count, a.operation_number);
        if (debug_this) {
          runtime::set_debug_stream(runtime::run.log_stream, "doact--flags");
          debug_on = true;
        }
        if (flush_this) {
          runtime::set_reopen_after_write(1);
          reopen_on = true;
        }
      }
      dispatch.current_operation = a.operation_number;
      panel.rule_under_work = a.operation_number;
      // The heading is printed only when pass, cell or repass differs from the last one logged, so
      // further panels of the same cell do not repeat it.
      if (log_actions > 0 && (pass != last_logged.pass || cell != last_logged.cell || repass != last_logged.repass)) {
        if (repass > 0)
          runtime::print_log("*****************Pass %d, repass %d, cell %s[%ld]\n", int(pass), int(repass),
                             get_cell_name(cell), long(cell));
        else
          runtime::print_log("*****************Pass %d, cell %s[%ld]\n", int(pass), get_cell_name(cell), long(cell));
        last_logged = {pass, cell, repass};
        flush_text_files();
      }
      if (a.operation_number > 0 || !extractor)
      show_progress(runtime::format_text("operation #%-4d", int(a.operation_number)));
    // Taken before the action so that the test after it sees only the pages written in between.
    const int64_t writes_before = runtime::get_page_write_count();
      const bool stack = run_options.stack_timers != 0;
      if (a.timer_id > 0) {
        if (stack)
          runtime::push_timer(a.timer_id);
        else
          runtime::start_timer(a.timer_id);
        running.action_timer = a.timer_id;
        running.stacked = stack;
      }
      const int32_t total = get_operation_timer_base();
      // The total timer is used only when it has a label, and it runs beside the action's own
      // timer.
      if (total > 0 && runtime::is_timer_labelled(total)) {
        runtime::start_timer(total);
        running.total_timer = total;
      }
      const bool detail = run_options.detail_pass > 0 && run_options.detail_pass == pass &&
                          (run_options.detail_timers || run_options.stack_timers);
      select_detail_timers(panel_mode, detail);
      running.detail = detail;
      // The action is printed and flushed before it runs, so the log already names it if it ends
      // the run. A listed debug or flush rule also gets the layer states, even with action logging
      // off.
      if (log_actions > 0 || debug_this || flush_this) {
        print_action(a, runtime::run.log_stream, (log_actions & 4) ? 1 : 0);
        if ((log_actions & 2) || debug_this || flush_this) print_layer_states(0, "Before action.");
        flush_text_files();
      }
      // The list is dropped before the action changes nodes or texts, so a later request builds it
      // from the new state.
      if (drops_node_list(a.opcode)) drop_current_node_list();
      for (int32_t o : {int32_t(a.out_layer), int32_t(a.out_layer_2)}) note_action_output(o);
      dispatch_action(a);
      // Output 0 means no layer, and the range test keeps the index inside the layer table.
      for (int32_t o : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
        if (o > 0 && o < layer_count()) loaded_rules.layers[size_t(o)].last_operation = a.operation_number;
      // Pages written during the action show that the panel did not fit in memory. With retry mode
      // 1 the panel is given up with code 101; with mode 0 the writes are accepted.
      if (dispatch.panel_retry_mode > 0 && runtime::get_page_write_count() > writes_before)
        abort_panel(dispatch.panel_retry_mode + 100, "disc swap required.");
      runtime::check_escape("");
      stop_action_timers();
      switches_off();
      if (log_actions & 8) print_action(a, runtime::run.log_stream, 0);
      if (log_actions & 2) print_layer_states(0, "After action");
      if (log_actions > 0) flush_text_files();
      // Escape leaves the loop after the action has been closed off, so the normal clean-up below
      // still runs.
      if (runtime::console.escape_pressed) break;
    }
  } catch (const PanelFailure&) {
    // A panel given up inside an action leaves nothing of the dispatcher
    // running: timers, switches and the pair array go back, so that the
    // panel's pieces start as the panel did.  The failure has stopped every
    // timer and the panel driver pops the timer stack back to the panel's
    // mark; only the work modules' timer selections are restored here.
    restore_detail_timers(running.detail);
    running = Running{};
    switches_off();
    dispatch.current_operation = 0;
    panel.rule_under_work = 0;
    free_smoothing_buffer();
    // The failure may already have released the array, so its existence is checked first; the
    // handle is set to 0 in either case.
    if (dispatch.CC && runtime::virtual_array_exists(dispatch.CC))
      runtime::release_virtual_array_and_clear(&dispatch.CC, "doact2--");
    dispatch.CC = 0;
    throw;
  }
  switches_off();
  dispatch.current_operation = 0;
  panel.rule_under_work = 0;
  if (panel_mode == 2 && dispatch.CC) runtime::release_virtual_array_and_clear(&dispatch.CC, "doact2--");
}

// The pair array goes first, because assigning a fresh DispatchState would lose its handle. The
// initialized test allows a call when the virtual arrays are not set up. Clearing last_logged
// makes the next logged action print its heading again.
void reset_dispatch() {
  if (dispatch.CC && runtime::virtual_arrays_initialized()) runtime::release_virtual_array_and_clear(&dispatch.CC, "doact--9");
  dispatch = DispatchState{};
  last_logged = LastLogged{};
}

}  // namespace engine
