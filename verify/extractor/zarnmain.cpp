// ZARN's main and its part of the command line: the order in which the run is
// set up, the rules loaded and the extraction started.  The run ends through
// the runtime's stop routines, which call the close-up (close_up_run) once;
// its result is the exit code.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/netlist_files.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prlist.h"
#include "verify/extractor/checks.h"
#include "verify/extractor/zarnlocal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using engine::run_options;
using runtime::print_log;
using runtime::print_log_and_console;

// These four objects hold the state that the extractor's files share. reset_extractor puts them
// back to their defaults, and zarn_main does that before anything else uses them.
EXTRACTOR_OPTIONS extractor_options;
ExtractorSwitches extractor_switches;
// run_stage, crash_detail and run_finished in here decide what close_up_run prints and returns, so
// a new step in zarn_main must keep them up to date.
ZarnRunState zarn_run;
// Holds the handles of the device arrays, which are valid once zarn_main has created the arrays,
// after the rules are loaded.
DeviceArrays device_arrays;

namespace {

// The extractor's keyword table; entry 0 is the reader's placeholder.
const char* const kZarnKeywords[] = {
    "",
    "NET2=",           "NORESISTORS",      "NO1END",         "NO2END",          "DEVICES",
    "NORESSHORT",      "TRACERESISTORS",   "RESISTORPREFIX=", "SUBCIRCUITLIST=", "ALPHANODES",
    "NOALPAHNODES",    "SPICELIST-",       "SHOWDEVICES",    "NONETLIST",       "NONODECOUNT",
    "NET1=",           "TEXTINCELL",       "SEARCHDEPTH=",   "NOSHORTS",        "NOOPEN",
    "NOUNATTACHED",    "NOUNCONNECTED",    "NODE=",          "MULTIIDS",        "NODEFILE",
    "PRINTNODES",      "NOSAVECONNECTIONS", "CLEARLAYERS",   "NOCLEARLAYERS",   "SAVETAVO-",
    "SHOWTAVO",        "NOECC",            "LOGEXT-",        "NOZARN",          "DELP1K",
    "NODELP1K",        "NOOUTLINE",        "FREETEXT",       "NOFREETEXT",      "PARTFLATTEN",
    "NODUPIDCHECK",    "DUPIDCHECK",       "AUTOSUBCIRCUITS", "NOAUTOSUBCIRCUITS", "TYPESHOWNODES=",
    "OUTLINENODESLAYER=", "LOGP9K-",       "NOP9K",          "SHOWLOCATIONS",   "NOSHOWLOCATIONS",
};
// The placeholder is not counted, so the table has 51 entries.
constexpr int kZarnKeywordCount = 50;
// Catches a keyword added without a new count. It cannot catch a shifted table: the case numbers
// in apply_keyword are positions in this list, so a keyword put in the middle renumbers those
// after it.
static_assert(sizeof kZarnKeywords / sizeof kZarnKeywords[0] == kZarnKeywordCount + 1);

// Names typed by the user keep their case (directories and stems are case
// sensitive here); only the blanks of the file's own name are stripped.
std::string strip_blanks(const char* text) { return runtime::strip_name_blanks(text); }

// Cuts a text that is too long and still ends it with a zero, so a caller that must not lose
// characters has to check the length first.
void set_text(char* field, size_t size, const std::string& text) { std::snprintf(field, size, "%s", text.c_str()); }

// The file named by a keyword's value, with its default extension; it must
// exist.
void existing_file_value(runtime::token_record* value, const char* extension, const char* message, char* field,
                         size_t size) {
  // The extension is added before both tests, so the name checked is exactly the name stored.
  const std::string name = runtime::add_missing_extension(strip_blanks(value->text).c_str(), extension);
  // Equality is refused too, because the terminating zero needs a place: a field of 100 takes
  // names of up to 99 characters.
  if (name.size() >= size) runtime::report_command_item_error(value, runtime::format_text(message, name.c_str()));
  if (!runtime::file_exists(name.c_str()))
    runtime::report_command_item_error(value, runtime::format_text(message, name.c_str()));
  set_text(field, size, name);
}

// Refuses a keyword's item.  A keyword given without a value is marked by
// where it stands on the command line.
[[noreturn]] void refuse(const runtime::token_record* value, int keyword, const char* message) {
  // A positive column means that the value has its own place on the command line, which the reader
  // can mark by itself.
  if (value->first_column > 0) runtime::report_command_item_error(value, message);
  std::string name = kZarnKeywords[keyword];
  // The ending is part of the table's spelling and not of a bare keyword: SAVETAVO- is looked for
  // as SAVETAVO.
  if (!name.empty() && (name.back() == '=' || name.back() == '-')) name.pop_back();
  std::string line = zarn_run.command_line;
  // The table is in capitals while the user may type either case. The copy keeps its length, so
  // positions found in it hold for the original line.
  for (char& c : line) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Accepts a match that stands as a word of its own and otherwise searches on from the next
  // character. In "chip rules SAVETAVO" the match is at index 11, so column 12 with length 8 is
  // marked, while the same letters inside XSAVETAVO are passed over.
  for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
    const bool starts = at == 0 || line[at - 1] == ' ';
    const size_t end = at + name.size();
    const bool ends = end == line.size() || line[end] == ' ' || line[end] == '=' || line[end] == '#';
    if (starts && ends) runtime::report_command_error(int(at) + 1, int(name.size()), message);
  }
  // Reached when the keyword is not found as a word; the run still stops, just without a marked
  // place.
  runtime::abort_run("%s", message);
}

// No node-information file, and so no outline file.
void no_node_info() { run_options.node_info_file[0] = 0; }

// k is the position in kZarnKeywords. Settings are written at once, so of two opposite keywords
// the later one wins: DELP1K followed by NODELP1K keeps the file.
void apply_keyword(EXTRACTOR_OPTIONS& x, ExtractorSwitches& s, int k, runtime::token_record* value) {
  switch (k) {
    // These words are in the table, so the reader knows them, but giving one stops the run.
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 12:
      refuse(value, k, "Internal error ncmdline--1");
    case 5:
      // DEVICES asks for the terminal test and also turns on multiple identifiers and sets the
      // label for terminals without a connection.
      s.device_test = 1;
      s.multiple_ids = 1;
      set_text(s.no_connection_label, sizeof s.no_connection_label, "NC");
      break;
    case 9:
      existing_file_value(value, "CIR", "Subcircuit list file %s does not exist.", s.subcircuit_list_file,
                          sizeof s.subcircuit_list_file);
      break;
    case 10: s.node_names = 1; break;
    case 11: s.node_names = 0; break;
    case 13: x.show_devices = 1; break;
    // An empty name is the sign for "no netlist", tested in after_input_pass_steps.
    case 14: x.netlist_file[0] = 0; break;
    case 15: x.degree_file[0] = 0; break;
    case 16:
      existing_file_value(value, "NET", "Net list file %s does not exist.", s.net_list_file, sizeof s.net_list_file);
      // Takes effect while no source has been chosen. TEXTINCELL sets its value without this test,
      // so it wins over NET1= in either order.
      if (s.label_source < 0) s.label_source = 2;
      break;
    case 17: s.label_source = 1; break;
    case 18:
      if (value->type != runtime::INTEGER) runtime::report_command_item_error(value, "Integer search depth expected.");
      s.search_depth = value->value;
      break;
    case 19: s.ecc = 0; break;
    case 20: s.ecc_opens = 0; break;
    case 21: s.ecc_unattached = 0; break;
    case 22: s.ecc_unconnected = 0; break;
    // Bit 1 makes zarn_main open the .LIS file and run_extraction call allnodes. The bits are
    // added with OR, so NODEFILE and PRINTNODES can be given together.
    case 23:
      if (std::strlen(value->text) > 5)
        runtime::report_command_item_error(value, "Node prefix most be at most 5 characters.");
      set_text(s.node_prefix, sizeof s.node_prefix, value->text);
      break;
    case 24: s.multiple_ids = 1; break;
    case 25: s.node_file_flags = int16_t(s.node_file_flags | 1); break;
    case 26: s.node_file_flags = int16_t(s.node_file_flags | 2); break;
    // Three spellings with one effect: without the node-information file there is nothing to make
    // an outline from.
    case 27: case 37: case 48: no_node_info(); break;
    case 28: run_options.clear_layers = 1; break;
    case 29: run_options.clear_layers = 0; break;
    case 30: refuse(value, k, "TAVO connection file not implimented.");
    case 31: s.show_tavo = 1; break;
    case 32: s.ecc = 0; break;
    case 33:
      // The bare keyword means level 1, while an integer value sets its own level.
      if (value->text[0] == 0) x.netlist_log_level = 1;
      else if (value->type == runtime::INTEGER) x.netlist_log_level = int16_t(value->value);
      else runtime::report_command_item_error(value, "Integer LOG_EXT switch expected.");
      break;
    case 34:
      // Has the effect of NONETLIST and NONODECOUNT together.
      x.netlist_file[0] = 0;
      x.degree_file[0] = 0;
      break;
    case 35: s.delete_node_info = 1; break;
    case 36: s.delete_node_info = 0; break;
    case 38: x.free_text = 1; break;
    case 39: x.free_text = 0; break;
    case 40: s.full_flatten = 0; break;
    case 41: x.duplicate_id_check = 0; break;
    case 42: x.duplicate_id_check = 1; break;
    case 43: x.auto_subcircuits = 1; break;
    case 44: x.auto_subcircuits = 0; break;
    case 45:
      if (value->type != runtime::INTEGER || value->value < 1 || value->value > 7)
        runtime::report_command_item_error(value, "Integer bewteen 1 and 3 expected.");
      x.show_node_bits = int16_t(value->value);
      break;
    case 46:
      if (value->type != runtime::INTEGER || value->value < 1 || value->value > 255)
        runtime::report_command_item_error(value, "Integer bewteen 1 and 255 expected.");
      x.outline_layer = int16_t(value->value);
      x.show_node_bits = int16_t(x.show_node_bits | 2);
      break;
    case 47: {
      // Without a value the name comes from the output command file, so out.CMD gives out.9LO.
      // This needs parse_run_files to have filled that name already.
      std::string name = value->text[0] ? strip_blanks(value->text)
                                        : std::string(runtime::change_extension(run_options.output_cmd_file, "9LO"));
      name = runtime::add_missing_extension(name.c_str(), "9LO");
      // Tested after the extension is added, so the limit covers the whole name.
      if (name.size() > 258) runtime::report_command_item_error(value, "File name too long.");
      set_text(x.outline_log_name, sizeof x.outline_log_name, name);
      break;
    }
    case 49: x.show_locations = 1; break;
    case 50: x.show_locations = 0; break;
    default: runtime::abort_run("Internal error ncmdline--1");
  }
}

}  // namespace

// The line is passed as an argument and not as the format, so a percent sign typed by the user
// stays a plain character.
const char* get_command_line() { return runtime::format_text("%s", zarn_run.command_line.c_str()); }

int64_t get_memory_at_start() { return zarn_run.memory_at_start; }

// Works in a fixed order: defaults, then the run's files, then the names derived from them, then
// the keywords, and last the choices still open. Keywords can thus override any default, and
// derived names exist before a keyword clears them.
void ncmdline(EXTRACTOR_OPTIONS& x, int argc, const char* program, const char* version, const char* rules_extension,
              const char* log_extension, void* record) {
  engine::RUN_OPTIONS& o = run_options;
  ExtractorSwitches& s = extractor_switches;
  engine::set_program_names(program, version);
  // The banner goes out here because the usual one in zarn_main comes after this call, which does
  // not return in this case.
  if (argc <= 1) {
    engine::print_program_banner(0, 1, program, 0, version);
    runtime::abort_run("Command parameters missing.");
  }
  char text[runtime::kCommandTextMax + 1];
  runtime::get_command_line_text(text);
  // Kept for refuse, which searches it for a keyword's place, and for the log, which repeats it.
  zarn_run.command_line = text;
  runtime::init_command_reader2(text, nullptr, engine::kGeneralKeywords, engine::general_keywords(), kZarnKeywordCount,
                                kZarnKeywords, 1);
  runtime::open_command_record(kCommandRecord);

  engine::set_run_defaults(o);
  o.extractor_run = 1;
  s = ExtractorSwitches{};
  s.full_flatten = 1;
  s.multiple_ids = 1;
  // Minus one means "not chosen". It lets NET1= see whether TEXTINCELL came first, and it is
  // replaced after the keyword loop; device_test below works the same way.
  s.label_source = -1;
  s.search_depth = 50;
  s.ecc = s.ecc_opens = s.ecc_unattached = s.ecc_unconnected = 1;
  s.device_test = -1;
  engine::driver.slice_method = 1;
  s.node_names = 1;
  s.delete_node_info = 1;
  x = EXTRACTOR_OPTIONS{};
  x.device_names = 1;
  x.duplicate_id_check = 1;
  x.show_locations = 1;
  x.auto_subcircuits = 0;
  x.show_node_bits = 1;
  x.outline_layer = 99;

  // Has to come before the names below, which are built from the output command file and the
  // design file that it finds.
  engine::parse_run_files(o, rules_extension, log_extension, &zarn_run.full_rules_path);
  // With an output file out.CMD the netlist is out.EXT and the degree report out.DEG. The
  // node-information file takes the design file's stem instead.
  set_text(x.netlist_file, sizeof x.netlist_file, runtime::change_extension(o.output_cmd_file, "EXT"));
  set_text(x.degree_file, sizeof x.degree_file, runtime::change_extension(o.output_cmd_file, "DEG"));
  set_text(o.node_info_file, sizeof o.node_info_file, runtime::change_extension(o.design_file, "P1K"));
  s.node_file_flags = int16_t(s.node_file_flags | 8);

  for (;;) {
    runtime::token_record value;
    int16_t n = 0;
    int32_t subs[4] = {};
    int table = 0;
    // Zero ends the command line. The table number tells whose list the keyword is in, 1 for the
    // engine's general ones and 2 for the extractor's, since k by itself is ambiguous between
    // them.
    const int k = runtime::get_command_keyword_of_table(&value, &n, subs, 3, &table);
    if (k == 0) break;
    if (table == 1) engine::parse_general_keyword(o, k, &value, n, subs);
    else if (table == 2) apply_keyword(x, s, k, &value);
    else runtime::abort_run("Internal error ncmdline--");
  }
  // Waits until the loop is over, because panel options can depend on one another and may come in
  // any order.
  engine::resolve_panel_options(o);
  engine::netlist_files.subcircuit_list_file = s.subcircuit_list_file;
  engine::netlist_files.net_list_file = s.net_list_file;
  engine::free_program_names();
  // With neither TEXTINCELL nor NET1= given, the result is the same as for TEXTINCELL.
  if (s.label_source < 0) s.label_source = 1;
  if (s.device_test < 0) s.device_test = 0;
  // Closed here so that zarn_main can read the record back and copy it into the log.
  runtime::close_command_record();
  // The file record that parse_run_files filled is not used by the caller.
  if (record) std::memset(record, 0, 355);
}

// Overwrites the shared state, stream numbers included, so it belongs before any file or array is
// opened. The tests call it around every case for the same reason: nothing may carry over.
void reset_extractor() {
  extractor_options = EXTRACTOR_OPTIONS{};
  extractor_switches = ExtractorSwitches{};
  zarn_run = ZarnRunState{};
  device_arrays = DeviceArrays{};
  ecc_counters() = EccCounters{};
  reset_checks();
  reset_netlist_writer();
  reset_subcircuits();
  engine::reset_netlist_files();
  engine::reset_dumps();
}

int zarn_main(int argc, char** argv) {
  // Declared first, so it is destroyed last, after the other locals that may still use the heap.
  runtime::HeapRelease release_heap;
  reset_extractor();
  engine::run_options = engine::RUN_OPTIONS{};
  // Set before the command line is read, because a missing parameter or a bad keyword already ends
  // the run through this hook.
  runtime::set_close_up_hook(close_up_run);
  runtime::set_memory_failure_hook(engine::abort_panel);
  runtime::set_command_arguments(argc, argv, 3);
  // argv may be empty or its first entry null, so there is a fallback name.
  zarn_run.program_file = argc > 0 && argv[0] ? argv[0] : "zarn";

  // 1. Program kind before the command line: the run defaults and the rule
  // loader depend on it.
  engine::driver.program_kind = 1;
  zarn_run.run_finished = 0;
  zarn_run.crash_detail = 0;
  // Stage 2 makes close_up_run leave out the summaries and timers if the run stops on the command
  // line.
  zarn_run.run_stage = 2;
  ecc_counters() = EccCounters{};
  runtime::run.time_tick = 1;
  runtime::set_write_check(0);
  runtime::set_console_echo(0);

  // 2. The command line.
  ncmdline(extractor_options, argc, kProgramName, kVersionText, "LL", "ZRL", nullptr);
  // Must follow ncmdline, since the hook table takes a copy of the node prefix that NODE= may have
  // set.
  install_extractor_hooks();
  engine::define_run_timers();
  engine::progress.one_line = 1;
  // Runs until the device arrays are made, and can start only after define_run_timers.
  runtime::start_timer(engine::get_setup_timer());

  // 3. The log: banner, command line and what the command reader recorded.
  if (run_options.no_screen) runtime::set_message_console(0);
  // From here on a stop is reported in full, with summaries and timers.
  zarn_run.run_stage = 1;
  engine::print_program_banner(runtime::run.log_stream, runtime::get_message_console(), kProgramName, 0, kVersionText);
  print_log("Command line was:\n");
  runtime::print_wrapped_text(0, runtime::run.log_stream, "%s", get_command_line());
  print_log("\n");
  // The record is closed by now. It is printed through "%s" because it contains text typed by the
  // user.
  if (const std::optional<std::string> rec = platform::read_file(kCommandRecord)) print_log("%s", rec->c_str());
  platform::remove_file(kCommandRecord);
  runtime::check_escape("");

  // 4. The degree report.  The node-information file is written whole at
  // the end of the run (under a temporary name, the earlier one kept).
  if (extractor_options.degree_file[0]) zarn_run.degree_stream = runtime::open_text_output(extractor_options.degree_file);

  // 5. Memory.
  const int64_t bytes = runtime::find_heap_size(run_options.memory_mb, 0);
  zarn_run.memory_at_start = bytes;
  engine::check_memory_granted(double(bytes));

  // 6. The node file.
  if (extractor_switches.node_file_flags & 1) {
    // Takes the log's stem, so run.ZRL gives run.LIS, and an earlier list is kept as run.LI1.
    const std::string lis = runtime::change_extension(run_options.log_file, "LIS");
    runtime::back_up_file_quietly(lis.c_str(), "LI1");
    zarn_run.node_file = runtime::open_binary_write(lis.c_str(), 1);
  }

  // 7. The heap.
  runtime::init_heap(50, 500000, 8, 128000, run_options.memory_mb, 0);

  // 8. The rules file was found by the command line; the run's start.
  print_log("Total free memory at start=%s (%s Meg)\n", runtime::format_int64_commas(bytes),
            runtime::format_real_decimals(double(bytes) / 1048576.0, 6));
  engine::log_run_start();
  runtime::print_file_date(run_options.design_file, "!Check TAVO file");
  print_log("\n");

  // 9. The compiled rules.
  engine::rule_load.scratch_name = kScratchBase;
  // The loader gets the addresses of the two net lists and fills them in place, which is why
  // set_check_settings leaves them alone.
  CheckSettings& checks = check_settings();
  engine::load_rule_file(double(bytes), kRulesTitle, kCompilerName, kRulesKind, &checks.disjoint_nets,
                         &checks.unconnected_nets);
  // Set after the loader has returned, so a run that stops during loading does not ask for layer
  // names or counts in the close-up.
  zarn_run.rules_loaded = 1;
  // Comes before ecc_allowed_check and the extraction, so that the checks find their switches in
  // place.
  set_check_settings();

  // 10. A pause to read the input.
  if (engine::run_wide.pause_given && (run_options.report_interval > 0 || run_options.long_case))
    runtime::pause_seconds(30, "Pausing %lg seconds to show input.  <Enter> to continue.");

  // 11. The rules must allow the electrical checks.
  if (extractor_switches.ecc) ecc_allowed_check();

  // 13. The output command file: an earlier one is kept as .CM1; the error files.
  engine::set_cmd_start_text(run_options.start_cmd);
  // Both texts are set before open_cmd_output opens the file.
  engine::set_cmd_end_text(run_options.end_cmd);
  std::string out = runtime::add_missing_extension(strip_blanks(run_options.output_cmd_file).c_str(), "CMD");
  // Must come before the open below, which starts a new file under the same name.
  runtime::back_up_file_quietly(out.c_str(), "CM1");
  if (run_options.cmd_debug) {
    engine::open_debug_cmd_file(run_options.cmd_debug_file);
    print_log("Special debug .CMD output to %s\n", run_options.cmd_debug_file);
  }
  engine::open_cmd_output(out.c_str(), 0, 0);
  // Slower, but what has been written is on disk if the run breaks off; close_up_run turns it off
  // again.
  if (run_options.flush) runtime::set_reopen_after_write(1);
  print_log("TAVO output to %s\n", out.c_str());
  // A cell's own error file is CELL.ERR, an earlier one kept as CELL.ER1.
  engine::set_error_file_extensions("ERR", "ER1");

  // 14. The device arrays and the output counts.
  DeviceArrays& d = device_arrays;
  // The number is the size of one record in bytes and has to agree with the struct that is read
  // and written through the array.
  d.DEVICES = runtime::create_virtual_array("DEVICES", 352);
  d.DEVICE_PARTS = runtime::create_virtual_array("DEVICE PARTS", 26);
  d.DEVICE_TEXT = runtime::create_virtual_array("DEVICE TEXT", 14);
  d.VALUE_TEXT = runtime::create_virtual_array("VALUE TEXT", 4);
  d.CELL_PINS = runtime::create_virtual_array("CELL PINS", 14);
  engine::alloc_output_counts();
  engine::alloc_layer_output_counts();
  // Setup ends here, so the extraction's time is not counted in it.
  runtime::stop_timer(engine::get_setup_timer());

  // 15. The extraction.
  run_extraction(kRulesTitle, kRulesKind, kVersionNumber);

  // 16. The command file's trailer; done.
  engine::write_cmd_trailer();
  engine::close_cmd_output(1);
  // Set after the trailer is written and the file closed. A failure in either leaves the run
  // unfinished, and close_up_run then makes no outline and returns kExitFailed.
  zarn_run.run_finished = 1;
  // Ends the run through close_up_run and does not come back, so a step added after this call
  // would not be run.
  runtime::finish_run("Done.");
}

}  // namespace extractor
