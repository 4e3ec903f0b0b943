/*
 * Takes a run from the packed design to processed cells. The input half checks the hooks, reads
 * the design, and derives the cut grid and panel size from the loaded rules; the cell half sets
 * the borders, makes the caches and runs the passes. The halves pass nothing to each other
 * directly: they share input_pass, loaded_rules and driver, so the input half must finish first.
 * The crash-report routine stands apart and only reads what the panel and driver state last held.
 */
#include "verify/engine/framework/engine_run.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/borders.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/dopass0.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panel_loop.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/connect.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

// Takes 64 bits so that a difference of two 32-bit coordinates can be passed in without overflow.
double user(int64_t v) { return double(v) * input_pass.output_scale; }

// The rule set's cut resolution on the design's database grid.
void set_cut_resolution() {
  const double rule = loaded_rules.parameters.cut_resolution;
  const double r = rule * double(input_pass.ticks_per_unit);
  // The 0.01 tolerance absorbs binary rounding of decimal rules. At 1000 ticks per unit a rule of
  // 0.005 gives 5 and passes; 0.0025 gives 2.5 and stops the run.
  if (std::fabs(r - std::round(r)) > 0.01) {
    print_log_and_console("The cut resolution %lg as invalid for this cell.\n", rule);
    print_log_and_console("The cut resolution must be an integral number of %lg\n",
                          input_pass.ticks_per_unit ? 1.0 / input_pass.ticks_per_unit : 0.0);
    // Set ahead of abort_run, because that call ends the run.
    run.short_crash_report = 1;
    abort_run("Run aborted.");
  }
  // With r = 5 and 10 units per tick the grid is 50. A units-per-tick of 0 counts as 1, so it
  // cannot turn the grid into 0.
  driver.cut_grid = int32_t(std::llround(r)) * std::max<int32_t>(1, input_pass.drc_units_per_tick);
  print_log("Cut resolution=%lg\n", rule);
}

void log_chip_box() {
  // The box is held as left, right, top, bottom, so the corners printed are (0, 3) for lower left
  // and (1, 2) for upper right.
  const int32_t* b = input_pass.chip_box;
  print_log("\nChip corner coordinates: (%lg, %lg)-(%lg, %lg)\n", user(b[0]), user(b[3]), user(b[1]), user(b[2]));
  const double w = user(int64_t(b[1]) - b[0]), h = user(int64_t(b[2]) - b[3]);
  print_log("     Size=%s by ", format_real_commas(w));
  print_log("%s, ", format_real_commas(h));
  print_log("area=%s\n", format_real_commas(w * h));
}

}  // namespace

void check_program_hooks() {
  const ProgramHooks& h = program_hooks();
  // Names are gathered before stopping, so one message lists the whole set of empty hooks that
  // this kind of program needs.
  std::vector<std::string> missing;
  auto need = [&](bool given, const char* name) {
    if (!given) missing.push_back(name);
  };
  need(h.program_opcodes != nullptr, "program_opcodes");
  if (driver.program_kind == 1) {
    need(h.skip_cell_circuit != nullptr, "skip_cell_circuit");
    need(h.start_cell_circuit != nullptr, "start_cell_circuit");
    need(h.close_cell_circuit != nullptr, "close_cell_circuit");
  } else {
    need(h.after_input_pass != nullptr, "after_input_pass");
    need(h.start_error_check != nullptr, "start_error_check");
    need(h.end_error_check != nullptr, "end_error_check");
    need(h.check_fills != nullptr, "check_fills");
    need(h.start_panel != nullptr, "start_panel");
    need(h.end_panel != nullptr, "end_panel");
    need(h.warn_error_count != nullptr, "warn_error_count");
  }
  if (missing.empty()) return;
  std::string names;
  for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
  abort_run("Internal error hooks--1, the program gives no routine for %s", names.c_str());
}

void engine_input(const EngineRun& r) {
  // Comes first so that an incomplete hook table stops the run before the design is read.
  check_program_hooks();
  do_input_pass(r.design_file, r.design_file_2 ? r.design_file_2 : "", r.read_texts);
  // Needs ticks_per_unit and drc_units_per_tick, hence its place after the input pass.
  set_cut_resolution();
  log_chip_box();
  const formats::rulefile::RuleParameters& p = loaded_rules.parameters;
  double px, py;
  int32_t pv;
  // Copied as bytes, which works at whatever alignment the fields have in the record. The sizes
  // are literal: the two panel sizes must stay 8 bytes wide and panel_vertices 4.
  std::memcpy(&px, reinterpret_cast<const char*>(&p) + offsetof(formats::rulefile::RuleParameters, panel_x), 8);
  std::memcpy(&py, reinterpret_cast<const char*>(&p) + offsetof(formats::rulefile::RuleParameters, panel_y), 8);
  std::memcpy(&pv, reinterpret_cast<const char*>(&p) + offsetof(formats::rulefile::RuleParameters, panel_vertices), 4);
  set_panel_size(px, py, pv);
  if (r.after_panel_size) r.after_panel_size();
}

void engine_cells(const EngineRun& r) {
  const formats::rulefile::RuleParameters& p = loaded_rules.parameters;
  set_panel_borders(reinterpret_cast<const char*>(&p) + offsetof(formats::rulefile::RuleParameters, pass_border),
                    run_options.pass_border, loaded_rules.pass_count, input_pass.input_scale);
  // Runs once the borders are set but before the ranges and caches are allocated.
  if (r.before_cells) r.before_cells();
  alloc_polygon_ranges();
  alloc_connection_caches();
  force_progress_report();
  if (r.run_cells) r.run_cells();
  else process_cells();
  warn_default_panel_size();
}

void run_engine(const EngineRun& r) {
  engine_input(r);
  engine_cells(r);
}

void log_last_operation() {
  // Panel number 0 means that no panel was started.
  if (panel.panel_number == 0) return;
  runtime::print_log("Last operation started was panel %d, pass %d, repass %d, Cell %s,\n", int(panel.panel_number),
                     int(driver.current_pass), int(driver.repass_number), get_cell_name(driver.current_cell));
  // A negative rule number marks work on an output layer instead of a rule; a layer of 0 or less
  // prints an empty name.
  if (panel.rule_under_work < 0)
    runtime::print_log("output layer %s.\n", panel.output_layer > 0 ? get_layer_name(panel.output_layer) : "");
  else
    runtime::print_log(", rule %d.\n", int(panel.rule_under_work));
  const int32_t* w = panel.panel_window;
  runtime::print_log("Panel was from x=%s to %s, y=%s to %s\n", format_user_unit(w[0]), format_user_unit(w[1]),
                     format_user_unit(w[3]), format_user_unit(w[2]));
  runtime::print_log("time_tick=%ld\n", long(runtime::run.time_tick));
  print_panel_window();
}

}  // namespace engine
