// zov_main: the order of a comparison run.
#include <ctime>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/layout.h"
#include "netcompare/frontend/reduce.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/messages.h"
#include "netcompare/frontend/readers.h"
#include "netcompare/matcher/match_state.h"
#include "netcompare/matcher/matcher.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"

namespace zov {

// Both entry points call this before anything else, because settings, messages and tables live
// behind argument-free accessors such as run(), msg(), db() and ctl() and would otherwise carry
// over from an earlier run in the same process.
void reset_run_state() {
  reset_layout();
  reset_messages();
  reset_lexer();
  reset_database();
  reset_control();
  reset_expressions();
}

namespace {
// The fallback applies only when the optional is unset; one that holds an empty string is passed
// on as it is.
void open_run_log(const std::optional<std::string>& name, const char* fallback) {
  msg().log = open_output_file(name ? *name : fallback);
}
}  // namespace

// The exit code tells the verdict as cmp does: 0 when the netlists match,
// 1 when they were compared and do not (ZOV IS NOT CLEAN); a run that fails
// ends with 10 through the fatal path.
int zov_main(int argc, char** argv) {
  reset_run_state();
  bool clean = false;
  try {
    read_environment();
    // The name is taken before the command line is parsed, so only what run() holds after
    // read_environment() decides which log is opened.
    open_run_log(run().zov_log, "zov.log");
    parse_zov_command_line(argc, argv);
    read_netlists();
    match_netlists();
    clean = write_result_files();
  } catch (...) {
    // Files are closed on the failing path too, and the bare throw passes the original exception
    // on to the caller, so no exit code is returned from here.
    close_run_files();
    throw;
  }
  close_run_files();
  return clean ? 0 : 1;
}

// Flattens a single layout netlist and writes it as a SPICE netlist, with no matching step. The
// result is 0 whenever the end is reached; failures leave as exceptions.
int duz_main(int argc, char** argv) {
  reset_run_state();
  try {
    RunSettings& R = run();
    R.duz = true;
    read_environment();
    open_run_log(R.duz_log, "duz.log");
    parse_duz_command_line(argc, argv);
    print_duz_banner();
    msg().start_time = std::time(nullptr);
    create_global_tables();
    R.control_file = apply_default_extension(R.control_file, ".zov");
    msg().control_name = R.control_file;
    std::printf("Parsing control file....\n");
    set_control_char_classes();
    read_control_file(R.control_file);
    // The layout is netlist 1 for the whole run, read as in layout versus
    // schematic; netlist 0 is never read.
    DbState& D = db();
    // Starting value for the check after parsing: unless the kind has become 2 by then,
    // report_command_format() is called.
    D.found_kind[1] = 1;
    ctl().comparison = CMP_ZOV;
    D.current = 1;
    set_cdl_char_classes();
    reset_netlist_tables();
    print_message("Parsing layout netlist....\n");
    R.netlist[1] = apply_default_extension(R.netlist[1], ".lay");
    msg().second_name = R.netlist[1];
    D.block.file_name = R.netlist[1];
    parse_layout_netlist(R.netlist[1]);
    save_netlist_block(1);
    // Must follow save_netlist_block(1), which fills the saved slot read here.
    D.read_block[1] = D.saved[1];
    if (R.debug_level == 7) log_memory_usage("LAYOUT NETLIST");
    if (D.found_kind[1] != 2) report_command_format();
    D.highest_node[1] = extracted_top_max_node(1);
    D.running_number[1] = D.highest_node[1];
    // A top named ADDER gives ADDER.p8k.
    D.p8k_name[1] = extracted_top_name(1) + ".p8k";
    reset_netlist_tables();
    print_message("Running flat on layout netlist....\n");
    // The record returned here is the one that all later counting, preprocessing and filtering
    // steps work on.
    SubcktRecord* c = build_flat_layout();
    count_and_filter_devices(c);
    if (R.debug_level == 4) dump_flat_netlist(D.block.subckts);
    if (R.debug_level == 7) {
      log_memory_usage("running flat on layout netlist");
      log_device_net_totals(c, 0, "running flat on layout netlist");
    }
    std::printf("Preprocessing layout netlist....\n");
    preprocess_netlist(c);
    filter_devices(c);
    count_model_instances(c, 1);
    if (R.debug_level == 4) dump_flat_netlist(D.block.subckts);
    mark_unconnected_nets(c);
    save_netlist_block(1);
    if (R.debug_level == 7) {
      log_memory_usage("processing layout netlist");
      log_device_net_totals(c, 1, "processing layout netlist");
    }
    const ControlSettings& S = ctl();
    // The dereference below relies on fatal_error() not returning when the name is unset.
    if (!S.spice_file_duz)
      fatal_error(
          "^OUTPUT_FILE_OF_SPICE_NETLIST and OUTPUT_FILE_NAME_EXTENSION_FOR_DUZ must be given in "
          "the control file.\nCannot run DUZ.");
    std::string name = *S.spice_file_duz;
    // An unset or empty directory leaves the name as given; otherwise directory out and name
    // top.spi are joined as out/top.spi before separators are normalized.
    if (S.output_directory && !S.output_directory->empty())
      name = join_with_separator(*S.output_directory, name, '/');
    name = platform::normalize_separators(name);
    platform::AtomicFile out;
    if (!out.open(name, false))
      fatal_error("^FATAL ERROR :<<%s>> cannot be opened for writing.", name.c_str());
    write_flat_spice_netlist(out.stream());
    // The closing message is printed only after the commit succeeds, so it never points the user
    // to an output that failed to complete.
    if (!out.commit())
      fatal_error("^FATAL ERROR :<<%s>> could not be written completely.", name.c_str());
    print_message("Check <<%s>> for a %s netlist.\n", name.c_str(), netlist_format_name(S.spice_format));
  } catch (...) {
    close_run_files();
    throw;
  }
  close_run_files();
  return 0;
}

}  // namespace zov
