// GEOCHK's main and its part of the command line: the order in which the run
// is set up, the rules loaded and adapted, the design read and the passes
// started.  The run ends through the runtime's stop routines, which call the
// close-up (cleanup) once; its result is the exit code.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files.h"
#include "verify/checker/chkrun.h"
#include "verify/runtime/newheap.h"
#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/checker/subset.h"
#include "verify/engine/framework/borders.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/cmdline.h"
#include "verify/engine/framework/dopass0.h"
#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/engine_run.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prepout.h"
#include "verify/engine/rules/prlist.h"
#include "verify/engine/rules/sizeconn.h"
#include "verify/engine/rules/tagfile.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;
using engine::run_options;
using runtime::print_log;
using runtime::print_log_and_console;

// State shared by the functions below: cmdline fills in the choices, geochk_main and
// after_panel_size read them and add totals, and the end flags must be set before a stop routine
// is called, because cleanup runs inside that call.
CheckerRun checker_run;

// Needed before a planned stop, such as a canceled run or one with no rules left.
void clear_crashed_state() { checker_run.end.crashed = 0; }
void set_canceled_state() { checker_run.end.canceled = 1; }

// Assigning a fresh object puts every field back to its default, so a field added to CheckerRun
// needs no line here.
void reset_checker_run() { checker_run = CheckerRun{}; }

namespace {

// The position in this table is the keyword number that cmdline switches on: "DO=" is entry 2 and
// so case 2. Entry 0 is a filler, because number 0 means that no keyword is left. A new keyword
// goes at the end, or all the case labels after it must move.
const char* const kCheckerKeywords[] = {
    "",          "BORDER(0:1)=", "DO=",        "HIERARCHICAL=", "SLOWPASS",       "QUICKPASS",     "QUICKSPACING",
    "SECONDCELL=", "LAYERS=",    "INTERACTIVE", "STOPONMAXCOUNT", "ALLOWQUICK",   "NOHIERWARNING",
};
// Counts the keywords without the filler, so the last one, NOHIERWARNING, is number 12. It must
// grow together with the table.
constexpr int kCheckerKeywordCount = 12;

// Names typed by the user keep their case (directories and stems are case
// sensitive here); only the blanks of the file's own name are stripped.
void upcase_strip(char* text) {
  // The result is written back over the argument, terminator included, so it must fit in the
  // caller's buffer.
  const std::string stripped = runtime::strip_name_blanks(text);
  std::memcpy(text, stripped.c_str(), stripped.size() + 1);
}

// DO=: rule numbers, or in parentheses rule numbers and rule-set names.
void read_do_list(runtime::token_record* value) {
  // The selection is added to, not cleared, so a second DO= extends the first one and must agree
  // with it in sign.
  RuleSelection& sel = rule_selection;
  const bool list = value->type == runtime::DELIMITER && value->text[0] == '(';
  runtime::token_record item = *value;
  if (!list) {
    if (item.type != runtime::INTEGER || item.value == 0)
      runtime::report_command_item_error(&item, "Integer rule number expected.");
  } else if (!runtime::next_command_item(&item, 1, "\")\" expected.")) {
    // An opening parenthesis with nothing after it leaves the selection as it was.
    return;
  }
  // A selection either includes or excludes as a whole, so comparing with the first number and the
  // one flag for names is enough. With DO=(5,-7), 5 is stored first, so -7 arrives with exclude
  // true while numbers[0] <= 0 is false, and that is a conflict. DO=(-5,-ABC) passes. The first
  // item finds both lists empty and cannot conflict.
  auto sign_conflict = [&](bool exclude) {
    const bool have_numbers = !sel.numbers.empty(), have_names = !sel.names.empty();
    if (have_numbers && (sel.numbers[0] <= 0) != exclude) return true;
    if (have_names && sel.exclude_names != exclude) return true;
    return false;
  };
  // One loop serves both forms. A list runs to its closing parenthesis; without parentheses,
  // integers are taken for as long as they follow one another.
  for (;;) {
    if (list && item.type == runtime::DELIMITER && item.text[0] == ')') break;
    if (item.type == runtime::INTEGER) {
      // Zero has no sign to tell include from exclude, and sign_conflict would count it as
      // excluded.
      if (item.value == 0) runtime::report_command_item_error(&item, "Integer rule number expected.");
      if (int(sel.numbers.size()) >= kMaxDoRules)
        runtime::report_command_item_error(&item, runtime::format_text("More than %d rules selected", kMaxDoRules));
      if (sign_conflict(item.value < 0))
        runtime::report_command_item_error(
            &item, "Rules sets and rule numbers must all be preceded by \"-\" (to exclude)\nor all not preceded by \"-\" (to include).");
      // The store is 16 bits wide. The clamp keeps the sign of a larger number, which carries the
      // include or exclude meaning: -40000 becomes -32767 and not a positive number.
      sel.numbers.push_back(int16_t(std::clamp<int32_t>(item.value, -32767, 32767)));
    } else if (list) {
      std::string name = item.text;
      bool exclude = false;
      // The minus sign is taken off the name and kept only as the flag, so "-metal" ends up as
      // "METAL" with exclude_names set.
      if (!name.empty() && name[0] == '-') exclude = true, name.erase(0, 1);
      if (int(sel.names.size()) >= kMaxDoRuleSets)
        runtime::report_command_item_error(&item, runtime::format_text("More than %d rule sets selected", kMaxDoRuleSets));
      if (sign_conflict(exclude))
        runtime::report_command_item_error(
            &item, "Rules sets and rule numbers must all be preceded by \"-\" (to exclude)\nor all not preceded by \"-\" (to include).");
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      // Names are cut to 31 characters, so two names that differ only after that select the same
      // rule set.
      if (name.size() > 31) name.resize(31);
      sel.names.push_back(name);
      sel.exclude_names = exclude;
    } else {
      // Without parentheses, the first item that is not an integer belongs to whatever follows
      // DO=, so it is put back for the keyword loop in cmdline.
      runtime::back_up_command_item();
      break;
    }
    if (!runtime::next_command_item(&item, list ? 1 : 0, "\")\" expected.")) break;
  }
  // Counts the rule numbers only. A selection made of names alone leaves this at zero, which is
  // why after_panel_size tests both lists.
  run_options.rule_subset_count = int16_t(sel.numbers.size());
}

void read_layer_list(runtime::token_record* value) {
  RuleSelection& sel = rule_selection;
  if (!(value->type == runtime::DELIMITER && value->text[0] == '('))
    runtime::report_command_item_error(value, "\"(\" expected.");
  // Unlike DO=, a repeated LAYERS= replaces the earlier list.
  sel.arguments.clear();
  runtime::token_record item;
  for (;;) {
    // Running out of items before the closing parenthesis is an error, reported at the value where
    // the list began.
    if (!runtime::next_command_item(&item, 0, "")) runtime::report_command_item_error(value, "\")\" or argument expected.");
    if (item.type == runtime::DELIMITER && item.text[0] == ')') break;
    // Commas are skipped wherever they stand, so "(1,2)" and "(1 2)" give the same arguments.
    if (item.type == runtime::DELIMITER && item.text[0] == ',') continue;
    if (int(sel.arguments.size()) >= kMaxArguments) runtime::report_command_item_error(&item, "More than 9 dummy arguments");
    if (item.type != runtime::INTEGER) runtime::report_command_item_error(&item, "Integer layer number expected or \")\".");
    const int32_t v = item.value;
    // Numbers from 1001 on mean a layer of the second cell, so 1003 is its layer 3. The gap from
    // 256 to 1000 is refused, and what remains fits the 16-bit store.
    if (!((v >= 1 && v <= 255) || (v >= 1001 && v <= 1255))) {
      print_log_and_console("An argument must be and TAVO layer number between 1 and %d\n(or 1001 and %d for second cell).\n",
                            255, 1255);
      runtime::report_command_item_error(&item, "Illegal layer number.");
    }
    sel.arguments.push_back(int16_t(v));
  }
  run_options.layer_argument_count = int16_t(sel.arguments.size());
}

}  // namespace

// Reads the command line in one pass: first the run's files, then keywords until none is left.
// geochk_main passes run_options itself as o, so both names reach the same object here.
void cmdline(engine::RUN_OPTIONS& o, int argc) {
  run_options.pause_mode = 1;
  engine::set_program_names(kProgramName, kVersionText);
  if (argc <= 1) {
    engine::print_program_banner(0, 1, kProgramName, 0, kVersionText);
    runtime::abort_run("Command parameters missing.");
  }
  char text[runtime::kCommandTextMax + 1];
  runtime::get_command_line_text(text);
  runtime::init_command_reader2(text, nullptr, engine::kGeneralKeywords, engine::general_keywords(),
                                kCheckerKeywordCount, kCheckerKeywords, 1);
  runtime::open_command_record(kCommandRecord);
  // The defaults are filled in before the two settings below and before the files and keywords are
  // read, so that they cannot overwrite any of these.
  engine::set_run_defaults(o);
  o.checker_run = 1;
  o.pause_mode = 1;
  engine::set_cmd_trace(0);
  // The crash stream's number is kept from before parse_run_files, to tell afterwards whether the
  // log has moved to another stream.
  const int32_t crash = checker_run.crash_stream;
  engine::parse_run_files(o, "BB", "DLO", &checker_run.full_rules_path);
  // The real log is open: the crash log gives way to it.
  if (crash && runtime::run.log_stream != crash) {
    runtime::close_text_write(crash);
    platform::remove_file(kCrashLog);
    checker_run.crash_stream = 0;
  }
  for (;;) {
    runtime::token_record value;
    int16_t n = 0;
    int32_t subs[4] = {};
    int table = 0;
    const int k = runtime::get_command_keyword_of_table(&value, &n, subs, 3, &table);
    if (k == 0) break;
    // Table 1 holds the engine's general keywords, which have their own numbering. They must be
    // dealt with before the switch, whose numbers belong to kCheckerKeywords.
    if (table == 1) {
      engine::parse_general_keyword(o, k, &value, n, subs);
      continue;
    }
    switch (k) {
      case 1: {  // BORDER
        // BORDER(3)=5 sets pass 3 only, while BORDER=5 without a subscript sets every entry of
        // pass_border. Index 0 is never chosen by a subscript.
        int index = n > 0 ? int(subs[0]) : 0;
        if (n > 0 && (index < 1 || index > 20))
          runtime::report_command_item_error(&value, "Value may be entered for passes 1-20 only.");
        auto set = [&](double v) {
          if (n > 0) o.pass_border[index] = v;
          else
            for (double& b : o.pass_border) b = v;
        };
        set(-2.0);
        if (value.type == runtime::INTEGER || value.type == runtime::NUMBER) set(value.real_value);
        else if (value.text[0] != 0) runtime::report_command_item_error(&value, "Border value expected.");
        break;
      }
      case 2: read_do_list(&value); break;
      case 3:  // HIERARCHICAL=
        // QUICKPASS and SECONDCELL= make the same tests from their side, so the conflict is found
        // whichever keyword comes first.
        if (o.pass_method == 2) runtime::report_command_item_error(&value, "You cannot use hierarchical output with the QUICK option.");
        if (o.design_file_2[0]) runtime::report_command_item_error(&value, "You cannot use hierarchical output with a second cell.");
        o.pass_method = 1;
        o.hierarchical_output = 1;
        checker_run.hierarchical = 1;
        if (std::strlen(value.text) > 9)
          runtime::report_command_item_error(&value, runtime::format_text("Suffix must be no more than %d characters.", 9));
        // Only the characters are copied, without a terminator. The text ends at the zero bytes
        // that reset_checker_run left behind it.
        std::memcpy(checker_run.suffix, value.text, std::min<size_t>(std::strlen(value.text), 9));
        break;
      case 4: o.pass_method = 1; break;
      case 5:
        if (o.hierarchical_output)
          runtime::report_command_item_error(&value, "You cannot use  the QUICK option with hieratchical output.");
        o.pass_method = 2;
        break;
      case 6: checker_run.quick_spacing_given = 1; break;
      case 7: {  // SECONDCELL=
        if (o.hierarchical_output) runtime::report_command_item_error(&value, "You cannot use a second cell with hierarchical output.");
        char name[engine::kNameField];
        std::snprintf(name, sizeof name, "%s", value.text);
        upcase_strip(name);
        // A name without an extension gets POK, and the file is looked for at once, so a mistyped
        // name stops the run before the rules are loaded.
        std::snprintf(o.design_file_2, sizeof o.design_file_2, "%s", runtime::add_missing_extension(name, "POK"));
        if (!runtime::file_exists(o.design_file_2))
          runtime::report_command_item_error(&value, runtime::format_text("TAVO cell file %s does not exist.", o.design_file_2));
        break;
      }
      case 8: read_layer_list(&value); break;
      case 9: checker_run.interactive = 1; break;
      case 10: checker_state.stop_on_max_count = 1; break;
      case 11: rule_selection.allow_quick = 1; break;
      case 12: checker_run.no_hier_warning = 1; break;
      // Reached only when a keyword is added to the table without a case for it here.
      default: runtime::abort_run("Internal error cmdline--1");
    }
  }
  // Waits until the loop has ended, since keywords of either table may still change the options
  // before that.
  engine::resolve_panel_options(o);
  engine::free_program_names();
  // The record must be closed here, because geochk_main reads the file back and then removes it.
  runtime::close_command_record();
}

namespace {

// Passes that no action uses before the last one.
bool pass_gaps(int32_t actions) {
  const int32_t n = runtime::number_of_items(actions, "chkmain--8");
  int32_t previous = 0;
  for (int32_t k = 0; k < n; ++k) {
    rf::Action a;
    runtime::get_item(actions, k, &a, "chkmain--9");
    if (a.pass > previous + 1) return true;
    previous = a.pass;
  }
  return false;
}

// After the design is read and the panel size set: the error log, the
// reduction of the rules for the quick method and the DO= subset.
void after_panel_size() {
  const int32_t* box = engine::input_pass.chip_box;
  // The first operand of each difference is made a double, so neither the differences nor the
  // product is worked out in 32 bits. A box of 100000 by 100000 gives 10000000000, which would not
  // fit.
  checker_run.chip_area = (double(box[1]) - box[0]) * (double(box[2]) - box[3]);
  checker_state.error_log = runtime::create_virtual_array("ERROR_LOG", kErrorLogBytes);
  print_log("%d layers in use.\n", engine::layer_count() - 1);
  print_log("\nRules require %d operations.\n", int(engine::rule_load.largest_operation));
  // The steps below that drop, select or renumber actions work on this array in place, so the
  // protection has to come off first.
  if (runtime::is_virtual_array_protected(engine::loaded_rules.ACTIONS))
    runtime::unprotect_virtual_array(engine::loaded_rules.ACTIONS, "chkmain--3");
  if (engine::loaded_rules.pass_count <= 1) print_log("1 Pass.\n");
  else if (run_options.pass_method == 1) print_log("%d passes, Slow method.\n", int(engine::loaded_rules.pass_count));
  else print_log("Quick pass.\n");
  if (checker_run.hierarchical) print_log("Hierarchical output, suffix \"%s\".\n", checker_run.suffix);
  else print_log("Flat output.\n");
  checker_state.quick_pass = run_options.pass_method == 2 ? 1 : 0;
  checker_state.slow_pass = run_options.pass_method == 1 ? 1 : 0;
  if (run_options.pass_method == 2) {
    // The quick pass hands only the top cell to docellq, so everything is flattened into it.
    run_options.flatten_all = 1;
    drop_quick_actions(engine::loaded_rules.ACTIONS);
  }
  // The quick method goes through subset even without DO=, with a count of zero. Only the numbers
  // are passed, as the names went to the loader earlier.
  if (!rule_selection.numbers.empty() || !rule_selection.names.empty() || run_options.pass_method != 1) {
    subset(engine::loaded_rules.ACTIONS, int(rule_selection.numbers.size()), rule_selection.numbers.data());
  } else if (pass_gaps(engine::loaded_rules.ACTIONS)) {
    // A rule file whose first passes hold nothing (a lone MIN_FILL goes to
    // pass 3) would stop the engine at its empty passes: they are closed up
    // as after a subset.
    decrpass(engine::loaded_rules.ACTIONS);
    // The pass numbers have just changed, so what the engine derived from them is set up again.
    engine::initpass();
  }
  // Tested after every reduction, since the quick method or DO= may leave nothing to run. That
  // counts as a finished run and not as a crash, so the flags are set before finish_run.
  if (runtime::number_of_items(engine::loaded_rules.ACTIONS, "chkmain--4") == 0) {
    clear_crashed_state();
    checker_run.end.finished = 1;
    runtime::finish_run("No rules left.");
  }
}

// Before the cells: the spacing method and the run's totals.
void before_cells() {
  quicksp(run_options.box_given != 0);
  checker_state.statistics = CheckStatistics{};
  checker_state.total_errors = 0;
  checker_state.stop = 0;
  engine::alloc_layer_output_counts();
}

// Takes the place of the engine's own cell loop when the quick method is chosen.
void run_quick_pass() { docellq(engine::driver.top_cell); }

}  // namespace

// Sets up the hooks and the crash log, reads the command line, opens the output, loads the rules,
// and then hands control to run_engine, which calls back after_panel_size and before_cells. Each
// stage uses what the one before left in global state, so the order matters.
int geochk_main(int argc, char** argv) {
  // As the first local it is destroyed last, after the strings and other locals below.
  runtime::HeapRelease release_heap;
  // All this state is global, so it is reset before anything reads it; read_do_list, for one, adds
  // to whatever it finds.
  reset_checker_run();
  engine::reset_dumps();
  reset_subset();
  checker::reset_checker();
  engine::run_options = engine::RUN_OPTIONS{};
  // Set before the first step that can stop the run, so that even a bad command line gets its
  // close-up.
  runtime::set_close_up_hook(cleanup);
  runtime::set_memory_failure_hook(engine::abort_panel);
  runtime::set_command_arguments(argc, argv, 3);
  engine::driver.program_kind = 0;
  engine::loaded_rules.drc_version = kVersionNumber;
  // Until the log opens, everything goes to the crash log.
  platform::remove_file(kCrashLog);
  checker_run.crash_stream = runtime::open_text_write(kCrashLog);
  runtime::run.log_stream = checker_run.crash_stream;
  // argc may be 0 or argv[0] null, depending on how the program was started.
  checker_run.program_file = argc > 0 && argv[0] ? argv[0] : "geochk";
  run_options.checker_run = 1;
  runtime::set_write_check(0);
  runtime::set_console_echo(0);
  runtime::set_debug_stream(0, "");

  cmdline(run_options, argc);
  install_checker_hooks();
  engine::define_run_timers();
  runtime::start_timer(engine::get_setup_timer());
  // cmdline turned the trace off, so the debug switches can take effect only after it.
  if (run_options.debug[1]) engine::set_cmd_echo(1);
  if (run_options.debug[2]) engine::set_cmd_trace(1);
  if (run_options.no_screen) runtime::set_message_console(0);

  print_log("Output to log file %s\n", run_options.log_file);
  engine::print_program_banner(runtime::run.log_stream, runtime::get_message_console(), kProgramName, 0, kVersionText);
  // Without a message console this whole block is skipped, so the command line does not go to the
  // log from here either.
  if (runtime::get_message_console()) {
    char text[runtime::kCommandTextMax + 1];
    runtime::get_command_line_text(text);
    print_log_and_console("Command line was:\n");
    runtime::print_wrapped_text(1, runtime::run.log_stream, "%s", text);
    print_log_and_console("\n");
    // What the command reader recorded (parameter files included), log only.
    if (const std::optional<std::string> record = platform::read_file(kCommandRecord)) print_log("%s", record->c_str());
  }
  // Stands outside the block above so that the record is removed even when it was not printed.
  platform::remove_file(kCommandRecord);
  print_log("\n");
  runtime::check_escape("");

  engine::set_cmd_start_text(run_options.start_cmd);
  engine::set_cmd_end_text(run_options.end_cmd);

  // The output command file: an earlier one is kept as .CM1.
  char out[engine::kNameField];
  std::snprintf(out, sizeof out, "%s", run_options.output_cmd_file);
  upcase_strip(out);
  std::snprintf(out, sizeof out, "%s", runtime::add_missing_extension(out, "CMD"));
  // The earlier file must be moved away before open_cmd_output opens the same name. For "chip" the
  // output is chip.CMD and the backup gets the extension CM1.
  runtime::back_up_file_quietly(out, "CM1");
  if (run_options.cmd_debug) {
    engine::open_debug_cmd_file(run_options.cmd_debug_file);
    print_log("Special debug .CMD output to %s\n", run_options.cmd_debug_file);
  }
  engine::open_cmd_output(out, 0, 0);
  // The additional file is wanted only with a suffix that is not empty. It takes its name from the
  // output, so chip.CMD gives chip.ADD, with the earlier one kept as AD1.
  if (checker_run.hierarchical && checker_run.suffix[0]) {
    std::string add = runtime::change_extension(out, "ADD");
    runtime::back_up_file_quietly(add.c_str(), "AD1");
    engine::set_cmd_cell_suffix(checker_run.suffix, add.c_str());
  } else {
    engine::set_cmd_cell_suffix(checker_run.suffix, nullptr);
  }
  if (run_options.flush) runtime::set_reopen_after_write(1);
  print_log("TAVO output to %s\n", out);
  if (run_options.development) {
    print_log("fl size=%d\n", 104);
    print_log("vertex size=%d\n", 82);
    print_log("action size=%d\n", 479);
  }

  // Memory: what the USE=/HOG= request finds available.
  const int64_t bytes = runtime::find_heap_size(run_options.memory_mb, 0);
  checker_run.memory_at_start = double(bytes);
  engine::check_memory_granted(double(bytes));
  runtime::init_heap(50, 500000, 8, 128000, run_options.memory_mb, 0);
  // The loader splits the memory and sets up the scratch store under the
  // checker's scratch name.
  engine::rule_load.scratch_name = kScratchBase;
  runtime::stop_timer(engine::get_setup_timer());

  // The DO= rule sets go to the loader, which marks them in the rule sets.
  engine::rule_load.do_select.clear();
  // Both lists are emptied because the names go into just one of them; one flag covers all the
  // names, since mixed signs were refused on reading.
  engine::rule_load.do_exclude.clear();
  (rule_selection.exclude_names ? engine::rule_load.do_exclude : engine::rule_load.do_select) = rule_selection.names;
  engine::rule_load.do_rule_numbers = rule_selection.numbers;
  engine::load_rule_file(double(bytes), kRulesTitle, kCompilerName, kRulesKind, nullptr, nullptr);
  checker_run.rules_loaded = 1;
  const rf::RuleParameters& rp = engine::loaded_rules.parameters;
  // A count of zero or less in the rules means no limit, expressed as the largest 32-bit integer
  // so that later comparisons need no special case.
  checker_state.max_errors = rp.max_count > 0 ? rp.max_count : 2147483647;
  // The rules can only switch this on. A setting from the command line stays even when the rules
  // do not ask for it.
  if (rp.stop_on_max_count) checker_state.stop_on_max_count = 1;

  // Either the rules or the command line can silence the warning. The two causes below are tested
  // separately, and warned makes sure that the heading is printed once and the question asked
  // once.
  if (checker_run.hierarchical && !rp.no_hier_warning && !checker_run.no_hier_warning) {
    bool warned = false;
    const int log = runtime::run.log_stream;
    if (engine::loaded_rules.ungroup_mode != 1) {
      print_log_and_console("\n*****WARNING***You specified hierachial output.\n");
      runtime::print_wrapped_text(1, log, "%s",
                                  "     Because the rules file does not allow at least some operations to be done dangerously, some output may not be hierarchical.   This can be avoided with ALL_DANGER in the rules file.  If this results in wrong answers, there will be a message on your log file.");
      warned = true;
    }
    // The two thresholds treat zero differently: a given nflatten_threshold of 0 does not count as
    // flattening, but a given cflatten_threshold of 0 does.
    if (run_options.flatten_all || (run_options.nflatten_given && run_options.nflatten_threshold > 0) ||
        (run_options.cflatten_given && run_options.cflatten_threshold >= 0)) {
      print_log_and_console(warned ? "\n" : "\n*****WARNING***You specified hierachial output\n");
      runtime::print_wrapped_text(1, log, "%s",
                                  "     You did not specify NO_FLATTEN on the command line, so some cells may be flattened, thus some output may not be hierarchical.  This can be avoided with NO_FLATTEN on the command line.");
      warned = true;
    }
    if (warned) {
      print_log_and_console("\n");
      runtime::print_wrapped_text(1, log, "%s",
                                  "     You can avoid this warning message by placing NO_HIER_WARNING in your rules file or on the command line.");
      if (runtime::ask_choice("Do you want to proceed anyway(`Y/`N)", "YN", 'N') != 'Y') {
        // The flags are set before abort_run, so that the close-up finds a run canceled by the
        // user and not a crashed one.
        clear_crashed_state();
        set_canceled_state();
        runtime::abort_run("Run canceled.");
      }
      print_log("\n");
    }
  }

  setargs();
  if (run_options.macro_prefix[0]) {
    engine::TagSource tags;
    tags.actions = engine::loaded_rules.ACTIONS;
    tags.layer_count = engine::layer_count();
    tags.get_layer = [](int layer) { return engine::layer_record(layer, "tagfile--1"); };
    tags.layer_name = [](int layer) { return engine::get_layer_name(layer); };
    tags.parameters = &engine::loaded_rules.parameters;
    const rf::InputFileRecord source = engine::get_rules_source_info();
    // The length is bounded by the field, so a name that fills it completely without a terminator
    // is still read correctly.
    tags.source_name = std::string(source.file_name, strnlen(source.file_name, sizeof source.file_name));
    tags.source_date_text = std::string(source.date_text, strnlen(source.date_text, sizeof source.date_text));
    engine::write_rule_tags(tags, engine::get_cmd_output(), run_options.macro_prefix);
  }

  print_log("Total free memory at start=%s (%s Meg)\n", runtime::format_int64_commas(bytes),
            runtime::format_real_decimals(double(bytes) / 1048576.0, 6));
  engine::log_run_start();
  runtime::print_file_date(run_options.design_file, "!Check TAVO file");
  if (run_options.design_file_2[0]) print_log(" and %s", run_options.design_file_2);
  print_log("\n");

  engine::alloc_output_counts();
  engine::alloc_error_counts(true);
  checker_run.skipped_figures = 0;
  {
    int16_t acute = 0;
    // The two bytes are copied out, so the field need not lie at an address suitable for an
    // int16_t.
    std::memcpy(&acute, reinterpret_cast<const uint8_t*>(&rp) + offsetof(rf::RuleParameters, acute_warning_layer), 2);
    engine::set_acute_mark_layer(acute);
  }
  if (runtime::is_owner_run()) print_log("input_scale=%lg\n", engine::input_pass.input_scale);

  // The panel borders are derived from the actions that the rules left.
  engine::BorderSource borders;
  borders.actions = engine::loaded_rules.ACTIONS;
  // This points into the global loaded_rules and is not a copy, so the parameters must stay in
  // place while the borders are worked out.
  borders.pass_min_border = reinterpret_cast<const uint8_t*>(&rp) + offsetof(rf::RuleParameters, pass_min_border);
  borders.show_border = engine::run_wide.show_border;
  borders.list_action = [](const rf::Action& a) { engine::print_action(a, runtime::run.log_stream, 1); };
  borders.layer_name = [](int layer) { return engine::get_layer_name(layer); };
  engine::set_border_source(borders);

  // The engine reads the design, fixes the cut resolution and the panel
  // size, and runs every cell; the checker's own steps come in between.
  engine::EngineRun er;
  er.design_file = run_options.design_file;
  er.design_file_2 = run_options.design_file_2;
  er.read_texts = 0;
  er.after_panel_size = after_panel_size;
  er.before_cells = before_cells;
  // A null pointer leaves the cells to the engine's own loop, which is the slow method.
  er.run_cells = run_options.pass_method == 2 ? run_quick_pass : nullptr;
  // Any other method would pass for the slow one in the line above, so it is stopped before the
  // design is read.
  if (run_options.pass_method != 1 && run_options.pass_method != 2) runtime::abort_run("Internal error chkmain--6");
  // The connection check reads the touching figure pairs that the connect
  // steps keep only when it is asked for.
  engine::keep_connected_figure_pairs(run_options.debug[4] != 0);
  engine::run_engine(er);
  // Switched off again whatever the option was, so the pairs are kept during run_engine only.
  engine::keep_connected_figure_pairs(false);

  // The array is tested for existence first, because it may never have been made, and then for
  // content, so checkon gets at least one pair.
  if (run_options.debug[4] && engine::input_pass.PAIRS &&
      runtime::number_of_items(engine::input_pass.PAIRS, "chkmain--7") > 0)
    checkon();

  clear_crashed_state();
  checker_run.end.finished = 1;
  // This ends the run through the close-up, so no return value follows; the flags above must
  // already be set.
  runtime::finish_run("Done.");
}

}  // namespace checker
