// The extraction proper (the run driver) and ZARN's close-up: the crash
// report, the run summaries, the release of the scratch files and, after a
// finished run, the outline file made by OUTLGEN from the node-information
// file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "platform/files.h"
#include "platform/process.h"
#include "verify/engine/framework/auxsearch.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/engine_run.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_loop.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/output.h"
#include "verify/extractor/checks.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using engine::run_options;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// Runs as the engine's after_panel_size step. An empty netlist name, left by NONETLIST or NOZARN,
// skips the netlist, but the cells are matched either way.
void after_input_pass_steps() {
  // The netlist, then the cells matched to the declarations.
  if (extractor_options.netlist_file[0]) netout(extractor_options.netlist_file);
  setcells();
}

void before_cells_steps() { clear_found_devices(); }

}  // namespace

// Installed as the device_need hook; being empty, it adds no layer needs for an action.
void set_zarn_need(const formats::rulefile::Action&) {}

// The title, kind and version go no further than the run record in the node file. The checks at
// the end depend on what the cell passes left behind, so they must stay after run_engine.
void run_extraction(const char* title, int16_t kind, double version) {
  // The input pass, then the netlist and the subcircuit matching, then the
  // panel grid of the top cell and every cell through the passes.
  engine::EngineRun er;
  // The engine calls the two steps below at its own points in the run, so they must be set before
  // run_engine.
  er.design_file = run_options.design_file;
  er.design_file_2 = "";
  er.read_texts = 1;
  er.after_panel_size = after_input_pass_steps;
  er.before_cells = before_cells_steps;
  engine::run_engine(er);

  // Closing here is what completes the netlist: one still open when close_up_run is reached is
  // dropped by abandon_netlist.
  if (netlist_open()) close_netlist();
  checkdev();
  // The name is empty after NOSAVECONNECTIONS, NOOUTLINE or NOP9K, and generate_outline tests the
  // same field. For chip.P1K the second name passed is chip.P11.
  if (run_options.node_info_file[0]) {
    engine::self_stamp_cells(-1);
    writepr1(run_options.node_info_file, runtime::change_extension(run_options.node_info_file, "P11"));
  }
  // Copied this late so that the terminal summary in close_up_run appears for runs that got
  // through the cells; a run stopped earlier keeps the reset value.
  zarn_run.device_test_state = extractor_switches.device_test;
  // The stream is open if NODEFILE was given, which is also the flag that calls allnodes below.
  if (zarn_run.node_file)
    write_run_record(zarn_run.node_file, title, kind, version, run_options.rules_file, run_options.design_file, "");
  if (extractor_switches.node_file_flags & 1) allnodes();

  const engine::RunWide& w = engine::run_wide;
  if (w.show_node_count > 0) {
    print_log("*************************Selected nodes at end of run.***************\n");
    // A bit mask: 1 or 2 asks for the item list, with bit 2 also passed on to list_node_items, and
    // 4 asks for the outline. A value of 5 gives both the list and the outline.
    const int bits = extractor_options.show_node_bits;
    for (int k = 0; k < w.show_node_count; ++k) {
      const int32_t node = w.show_nodes[k];
      print_log("\n***********Node %d*************\n\n", int(node));
      if (bits & 3) {
        const int32_t items = list_node_items(engine::driver.top_cell, node, bits & 2);
        print_log("***Node %d had %d items.\n\n", int(node), int(items));
      }
      if (bits & 4)
        outline_node(engine::driver.top_cell, node, extractor_options.outline_layer, 0, 0, "Outlining Node %d",
                     int(node));
    }
  }
  // Asked here and not at the start, because ecc_off may have changed since the command line was
  // read.
  if (ecc_on()) zov3();
  if (extractor_options.show_devices) list_devices("Final devices");
  // Stage 0 says that the extraction is over. A stop after this point, for example while the
  // command file's trailer is written, prints no crash banner, yet it still returns kExitFailed
  // because run_finished is not set.
  zarn_run.run_stage = 0;
}

// Writes the title, the version, the kind and then an array of file records. A reader has to take
// them in this order, which differs from the order of the parameters. Stream 0 means that no file
// is open, and nothing is written.
void write_run_record(int32_t stream, const char* title, int16_t kind, double version, const char* rules_file,
                      const char* design_file, const char* third_file) {
  if (stream == 0) return;
  // The extra byte is the terminating zero, which marks the end of the title for a reader: a title
  // of 10 characters takes 11 bytes.
  runtime::write_binary(stream, title, int32_t(std::strlen(title) + 1));
  runtime::write_binary(stream, &version, 8);
  runtime::write_binary(stream, &kind, 2);
  std::vector<formats::rulefile::InputFileRecord> records;
  const char* names[3] = {rules_file, design_file, third_file};
  const char* extensions[3] = {"LL", "POK", ""};
  for (int k = 0; k < 3; ++k) {
    // Missing names are left out and leave no blank record. run_extraction passes an empty third
    // name, so its array has two records.
    if (!names[k] || !names[k][0]) continue;
    runtime::file_date_record d;
    std::snprintf(d.file_name, sizeof d.file_name, "%s", runtime::complete_file_name(names[k], "", extensions[k]));
    // The record is meant to show which input the run used, so a file whose date cannot be read
    // stops the run.
    if (!runtime::get_file_date(&d)) runtime::abort_run("File %s does not exist.", d.file_name);
    formats::rulefile::InputFileRecord r;
    // The struct goes to disk as raw bytes; clearing it first keeps stray memory out of fields
    // that are not set below.
    std::memset(&r, 0, sizeof r);
    // The length is that of the destination, so the source field must be at least as long.
    std::memcpy(r.file_name, d.file_name, sizeof r.file_name);
    std::memcpy(r.date_text, d.date_text, sizeof r.date_text);
    r.date = d.date;
    r.seconds = d.seconds;
    r.size = d.size;
    records.push_back(r);
  }
  runtime::write_heap_array(stream, records.data(), int(sizeof(formats::rulefile::InputFileRecord)),
                            int32_t(records.size()));
}

// Tells the user how to repeat just the outline step. Without the node-information file that step
// has no input, so the hint is left out.
void rerun_hint(const char* program, const char* node_info_name) {
  if (!platform::is_regular_file(node_info_name)) return;
  std::string stem = node_info_name;
  const size_t dot = stem.find_last_of('.'), slash = stem.find_last_of('/');
  // A dot counts as the start of an extension if it stands after the last slash: /a.b/chip.P1K
  // becomes /a.b/chip, while /a.b/chip stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.erase(dot);
  runtime::print_wrapped_text(1, runtime::run.log_stream,
                              "If you can fix the problem, you can generate the .P9K file without repeating the entire "
                              "run by typing %s\t%s",
                              program, stem.c_str());
  print_log_and_console("\n");
  runtime::pause_with_text("Press <Enter> to continue.");
}

// Called by close_up_run for a finished run, after the binary files are closed. A failure here is
// reported in the log and does not change the exit code, which was chosen earlier.
void generate_outline() {
  if (!run_options.node_info_file[0]) {
    print_log_and_console("No P9K file generated by user request.\n");
    return;
  }
  const std::string outline = runtime::change_extension(run_options.node_info_file, "P9K");
  // Derived back from the outline's name so that both share one stem: chip.P1K gives chip.P9K and
  // then chip.P1K again.
  const std::string node_info = runtime::change_extension(outline.c_str(), "P1K");
  // Drops the four characters of ".P9K", so chip.P9K becomes chip; this relies on change_extension
  // having just put that ending there.
  const std::string base = outline.substr(0, outline.size() - 4);
  const std::string program = engine::find_aux_program("outlgen");
  if (program.empty()) {
    print_log_and_console("**********Outliner (.P9K) file not generated.\n");
    rerun_hint("outlgen", node_info.c_str());
    return;
  }
  if (platform::is_regular_file(outline)) {
    const std::string kept = runtime::change_extension(outline.c_str(), "P99");
    // The previous backup is removed first to free its name. Once the old outline is renamed, the
    // existence test after the program has run speaks for a newly made file.
    platform::remove_file(kept);
    if (platform::rename_file(outline, kept)) print_log_and_console("Existing %s renamed %s\n", outline.c_str(), kept.c_str());
  }
  print_log_and_console("Generating %s for use with TAVO outliner\nat %s %s.\n", outline.c_str(),
                        runtime::format_time_of_day(), runtime::get_date_text());
  // Everything written so far is on disk before the other program runs.
  if (runtime::run.log_stream) runtime::reopen_text_write(runtime::run.log_stream);
  // Started directly with the base name as its one argument: no shell sees
  // the design's file name.
  const int code = platform::run_program({program, base});
  // Two tests are needed, since a program can report success without leaving a file. A negative
  // code means that it could not be started, a positive one that it ran and failed.
  if (code != 0 || !platform::is_regular_file(outline)) {
    if (code < 0) print_log_and_console("Could not start %s\n", program.c_str());
    print_log_and_console("**********P9K generation failed., %s\n", outline.c_str());
    rerun_hint("outlgen", node_info.c_str());
    runtime::pause_with_text("Press <Enter> to continue.");
    return;
  }
  print_log_and_console("%s generated.\n", outline.c_str());
  // Reached after success alone. The failure paths return earlier and keep the node-information
  // file, which the hinted rerun needs.
  if (extractor_switches.delete_node_info) {
    platform::remove_file(node_info);
    // Looks for the file again, so the message tells what is on disk and not what was attempted.
    if (platform::is_regular_file(node_info)) print_log_and_console("Could not delete %s\n", node_info.c_str());
    else print_log_and_console("%s deleted.\n", node_info.c_str());
  } else {
    print_log_and_console("%s kept by user request.\n", node_info.c_str());
  }
}

namespace {

// Needs the rules for the layer names and error flags, and the count arrays made late in the
// setup; a run stopped before either prints nothing here.
void print_layer_summaries() {
  if (!zarn_run.rules_loaded || !engine::have_layer_output_counts()) return;
  // The first pass takes the non-error layers and the second the error layers, each with its own
  // total.
  for (int error_layers = 0; error_layers < 2; ++error_layers) {
    print_log_and_console(error_layers ? "*********The Error Layer Outputs were:\n"
                                       : "*********The Non-error Layer Outputs were:\n");
    // Sixty-four bits wide because the sum can outgrow the counts: two layers of 1,500,000,000
    // figures make 3,000,000,000, which is above the 32-bit limit of 2,147,483,647.
    int64_t total = 0;
    for (int l = 1; l < engine::layer_count(); ++l) {
      // Both sides are reduced to true or false, so any nonzero flag marks an error layer.
      if ((engine::loaded_rules.layers[size_t(l)].is_error_layer != 0) != (error_layers != 0)) continue;
      const int32_t c = engine::get_layer_output_count(int16_t(l));
      if (!c) continue;
      total += c;
      print_log_and_console("     %s figures output to layer %s\n", runtime::format_long_commas(c),
                            engine::get_layer_name(l));
    }
    print_log_and_console(error_layers ? "     %s total figures output to error layers.\n"
                                       : "     %s total figures output to non-error layers.\n",
                          runtime::format_int64_commas(total));
  }
  print_log_and_console("     %s device ID polygons did not form valid devices.\n",
                        runtime::format_long_commas(device_id_failures()));
}

// Tells three cases apart: checks switched off, checks on and run, and checks on but not reached
// because the run stopped before them.
void print_check_summaries() {
  const EccCounters& c = ecc_counters();
  if (!ecc_on()) {
    print_log_and_console("ECC checks not done.\n");
  } else if (ecc_ran()) {
    print_log_and_console("*********The ECC checks found:\n");
    print_log_and_console("     %d Shorts\n", int(c.shorts));
    // With shorts present the other counts are held back, as the full checks wait until the shorts
    // are gone; the message further down says so.
    if (c.shorts == 0) {
      print_log_and_console("     %d Open circuit fragments.\n", int(c.open_fragments));
      print_log_and_console("     %d Unattached text pieces.\n", int(c.unattached_texts));
      print_log_and_console("     %d Figures with multiple identifiers.\n", int(c.multiple_ids));
      print_log_and_console("     %d Figures with missing identifiers.\n", int(c.missing_ids));
      print_log_and_console("     %d Nodes containing figures marked unconnected.\n", int(c.unconnected_nodes));
    }
  } else {
    print_log_and_console("*********The ECC checks were not done.\n");
  }
  if (c.shorts) print_log_and_console("You must remove the short(s) before the complete ECC checks can be run.\n");
  else if (ecc_on())
    print_log_and_console("     %d Device ID polygons violating the design hierarchy.\n", int(c.hierarchy_violations));
  // This is the copy made in run_extraction and not the switch itself, so a run that stopped
  // before the copy makes no claim about terminals.
  if (zarn_run.device_test_state) {
    if (c.shorts) print_log_and_console("You must remove the short(s) before the complete test can be run.\n");
    else print_log_and_console("     %d device terminal mis-connections.\n", int(c.optional_errors));
  }
  const int32_t shared = duplicate_device_count();
  if (shared < 0) print_log_and_console("Checks for devices sharing ID polygons not done.\n");
  else print_log_and_console("%d devices are on shared ID polygons.\n", int(shared));
}

}  // namespace

// Called once by the runtime when the run stops, whether finished or not, and its result is the
// exit code. The order matters: messages and summaries first, while the arrays and the log are
// open, then the closing of arrays and files, then the outline, and the log last.
int close_up_run() {
  ZarnRunState& z = zarn_run;
  // A stop that explained itself while the run was under way ("Run
  // canceled." at the memory question, "Run aborted." for the input) was
  // caused by the user or the input: no crash report.
  if (runtime::run.short_crash_report) z.crash_detail = 1;
  // Moving to stage 0 suppresses the crash banner for a stop that has explained itself. The exit
  // code is still kExitFailed, since it depends on the finished flags. A routine name means that
  // the stop came from inside a routine, and the banner stays.
  if (z.run_stage == 1 && z.crash_detail && !runtime::run.routine_name[0]) z.run_stage = 0;
  const bool finished = z.run_finished != 0 || runtime::run.run_finished != 0;
  int result = finished ? kExitFinished : kExitFailed;
  runtime::set_write_check(0);
  // Ends the reopening after each write that zarn_main turns on for the flush option.
  runtime::set_reopen_after_write(0);
  runtime::set_console_echo(0);
  // Normally the record is closed by ncmdline and removed by zarn_main. A run stopped while
  // reading its command line gets to neither, so both are done here, the closing before the
  // removal.
  runtime::close_command_record();
  platform::remove_file(kCommandRecord);

  const char* banner = "*****CRASH*******CRASH*******CRASH*******CRASH*******CRASH*****\n";
  bool skip_to_outline = false;
  // The stage is 2 while the command line is read, 1 from the log's banner to the end of the
  // extraction, and 0 after that. Nonzero without a finished flag therefore means that the run
  // broke off.
  if (z.run_stage != 0 && !finished) {
    print_log_and_console("\n%s", banner);
    print_log_and_console("%s", banner);
    print_log_and_console("%s", banner);
    if (run_options.pause_mode != 0) runtime::pause_with_text("Press <Enter> to continue.");
    if (runtime::run.routine_name[0]) print_log_and_console("At %s\n", runtime::run.routine_name);
    // A stop that has given its own reason gets neither the last operation nor the array list, and
    // the summaries are skipped too.
    if (z.crash_detail) {
      skip_to_outline = true;
    } else {
      engine::log_last_operation();
      if (runtime::virtual_arrays_initialized()) runtime::list_virtual_arrays(runtime::run.log_stream, 0, "At close up.");
    }
    result = kExitFailed;
  }
  if (!skip_to_outline) {
    if (!z.crash_detail && runtime::virtual_arrays_initialized()) {
      if (run_options.show_virtual_arrays) runtime::list_virtual_arrays(runtime::run.log_stream, 0, "At close up.");
      if (run_options.show_heap) runtime::print_heap_usage("At close up.");
    }
    // The flag is asked for once the rules are in; before that there are no answers to doubt.
    if (z.rules_loaded && engine::run_danger_flag()) {
      const char* line = "*************DANGER***DANGER********DANGER************\n";
      print_log_and_console("%s%s%s", line, line, line);
      print_log_and_console("This run may have incorrect answers----READ your log file.\n");
    }
    // Stage 2 ended on the command line, so there are no counts or timings to report.
    if (z.run_stage != 2) {
      print_layer_summaries();
      print_check_summaries();
      runtime::print_scratch_usage();
      if (runtime::run.log_stream)
        runtime::report_timers("Running time:", runtime::run.log_stream, 0, 0, run_options.min_percent,
                               run_options.min_top_percent, 0, run_options.detail_timers || run_options.stack_timers);
    }
    if (runtime::virtual_arrays_initialized()) {
      // A step cut short may have left arrays locked, so the check is turned off before the arrays
      // are closed.
      if (z.run_stage != 0) runtime::set_unlock_check(0);
    }
  }
  // The netlist of a run that did not finish is never left half written.
  abandon_netlist();
  // Stays after the summaries and array lists above, which still read the arrays.
  if (runtime::virtual_arrays_initialized()) runtime::close_virtual_arrays();
  runtime::close_all_binaries();
  // The binary files are closed by now, so the outline program reads complete files.
  if (finished) generate_outline();
  print_log("Run concluded at %s %s\n", runtime::format_time_of_day(), runtime::get_date_text());
  runtime::close_all_text_writes();
  // The stream has just been closed; zero marks that there is no log to write to.
  runtime::run.log_stream = 0;
  // Mode 2 pauses after any run, mode 1 after one that did not finish.
  if (run_options.pause_mode == 2 || (run_options.pause_mode == 1 && !finished)) runtime::pause_to_continue();
  return result;
}

}  // namespace extractor
