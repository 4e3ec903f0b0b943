// The routines ZARN fills into the engine's hook table, and its dispatcher
// of the opcodes only the extractor runs (the device steps).
#include "formats/rulefile.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/remempty.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/layerops.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace rf = formats::rulefile;

namespace {

void no_fills() {}
void no_error_pass() { runtime::abort_run("Internal error start_error_check, an error pass in the extractor"); }
void no_error_pass_end() { runtime::abort_run("Internal error end_error_check, an error pass in the extractor"); }
void no_warn_error_count() {}
// The node tables belong to the second node-information file, which nothing
// on zarn's command line names (SAVETAVO is refused): reaching this is a
// fault of the run.
void stop_tabulate(int32_t cell, int32_t nodes, int32_t numbers) {
  runtime::abort_run("Internal error tabulate--1, node tables for cell %s, iv_nodes=%d, iv_numbers=%d\n",
                     engine::get_cell_name(cell), int(nodes), int(numbers));
}

int32_t last_cell = -1;

}  // namespace

void dozarn(rf::Action action) {
  // The device steps read the cell's number ranges: refreshed once per cell.
  const int32_t cell = engine::driver.current_cell;
  if (cell != last_cell) {
    engine::CELL_RECORDS c = engine::get_cell_record(cell, "dozarn--1");
    engine::setrange(c, engine::driver.POLY1, engine::driver.BOX1, engine::driver.TEXT1);
    engine::set_cell_record(c, "dozarn--2");
    last_cell = cell;
  }
  switch (action.opcode) {
    case rf::kDEVICE1:
    case rf::kDEVICE2:
      device_step(action);
      break;
    default:
      runtime::abort_run("Internal error dolvs--4");
  }
}

void install_extractor_hooks() {
  last_cell = -1;
  engine::ProgramHooks& h = engine::program_hooks();
  h.node_prefix = extractor_switches.node_prefix;
  h.skip_cell_circuit = skip_cell_circuit;
  h.start_cell_circuit = start_cell_circuit;
  h.close_cell_circuit = close_cell_circuit;
  h.start_stamp_errors = start_stamp_errors;
  h.report_stamp_errors = report_stamp_errors;
  h.add_stamp_error = add_stamp_error;
  h.tabulate_tavo_numbers_and_nodes = stop_tabulate;
  h.start_error_check = no_error_pass;
  h.end_error_check = no_error_pass_end;
  h.check_fills = no_fills;
  h.program_opcodes = dozarn;
  h.warn_error_count = no_warn_error_count;
  h.select_error_file = engine::select_input_error_file;
  h.write_bad_polygon = engine::write_bad_input_polygon;
  h.report_bad_error_items = engine::report_bad_error_items;
  h.close_error_file = engine::close_error_file;
  install_device_hooks(h);
  engine::SetneedHooks need;
  need.device_need = set_zarn_need;
  // Each pass's action list gets a DELETE after the last reader of every
  // temporary layer, so that layers are freed as soon as they are done.
  need.rebuild_actions = engine::insdelet;
  engine::set_setneed_hooks(need);
}

}  // namespace extractor
