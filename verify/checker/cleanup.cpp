// GEOCHK's close-up: the tail of the result command file with the result
// variables, the run summary in the log, and for a run that did not finish
// the crash log DRCCRASH.LOG, which tells the editor why it failed and, for
// rule-file problems, how to recompile the rules.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/cmdquote.h"
#include "platform/files.h"
#include "verify/checker/chkrun.h"
#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/engine/framework/engine_run.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_loop.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/output.h"
#include "verify/engine/rules/prepout.h"
#include "verify/runtime/runtime.h"

namespace checker {

namespace rf = formats::rulefile;
using engine::run_options;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// Every name and text in a command file goes through the one quoting writer
// of the command files, so that none can end its line and start a command.
std::string quoted(const std::string& text) { return platform::quote_command_text(text); }

// A name in a comment line: nothing that could end the line.
std::string comment_text(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
  return out;
}

std::string record_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string without_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The lines the crash log holds for the rule source (codes 3 and 4).
void write_rules_lines(int stream, const std::string& rules_source) {
  if (rules_source.empty()) {
    runtime::write_text_stream(stream, "!Could not find rules file for recompilation.\n");
    runtime::write_text_stream(stream, "REMOVE #DRCCRASH.RULES.COMPILE\n");
    return;
  }
  std::string stem = "\"";
  stem += without_extension(rules_source);
  stem += '"';
  runtime::write_text_stream(stream, "GLOBAL #DRCCRASH.RULES=%s\n", quoted(stem).c_str());
  if (platform::is_regular_file(rules_source)) {
    // Both names are quoted so that the editor passes each as one argument;
    // the compiler is started without a shell.
    const std::string line =
        std::string(kCompilerName) + " \"" + rules_source + "\"  BB_FILE=\"" + run_options.rules_file + "\"";
    runtime::write_text_stream(stream, "GLOBAL #DRCCRASH.RULES.COMPILE=%s\n", quoted(line).c_str());
  } else {
    runtime::write_text_stream(stream, "!Rules file %s does not exist.\n", comment_text(rules_source).c_str());
    runtime::write_text_stream(stream, "REMOVE #DRCCRASH.RULES.COMPILE\n");
  }
}

// Rewrites the crash log when it was the run log: its lines become comments
// for the editor, GLOBAL lines stay as they are.
int rewrite_crash_log(int32_t stream) {
  runtime::close_text_write(stream);
  if (runtime::run.log_stream == stream) runtime::run.log_stream = 0;
  const std::optional<std::string> text = platform::read_file(kCrashLog);
  std::string out;
  if (text) {
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += line.rfind("GLOBAL", 0) == 0 ? line : "! " + line;
      out += '\n';
      at = end + 1;
    }
  }
  // Through a temporary name, so that a failure here leaves the old text.
  platform::write_file_atomic(kCrashLog, out);
  int existed = 0;
  return runtime::open_text_append(kCrashLog, 0, &existed);
}

}  // namespace

std::string findrul(const engine::RUN_OPTIONS& o) {
  const std::optional<std::string> raw = platform::read_file(o.rules_file);
  if (!raw) return {};
  const std::string head = raw->substr(0, std::min<size_t>(raw->size(), 5000));
  // Rule sources are named in either case here.
  std::string upper = head;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const size_t at = upper.find(".RUL");
  if (at == std::string::npos || at + 3 >= head.size()) return {};
  // Names have no drive here: the name runs back from ".RUL" over printable
  // characters to the '/' that begins the path (the file's fields are
  // separated by zeros).
  size_t start = at;
  while (start > 0) {
    const unsigned char c = static_cast<unsigned char>(head[start - 1]);
    if (c < 32 || c > 126) break;
    --start;
  }
  const size_t slash = head.find('/', start);
  if (slash != std::string::npos && slash < at) start = slash;
  if (start == at) return {};
  return head.substr(start, at + 4 - start);
}

int cleanup() {
  RunEnd& end = checker_run.end;
  if (runtime::run.run_finished) end.crashed = 0, end.finished = 1;
  // A stop without details (a refused file, a conflict of the user's) is a
  // crash without its listing.
  if (runtime::run.short_crash_report && !end.finished && end.crashed) end.canceled = 1;
  int result = end.finished ? kExitFinished : kExitFailed;
  const int cmd = engine::get_cmd_output();
  const bool log_open = runtime::run.log_stream != 0 && runtime::run.log_stream != checker_run.crash_stream;
  if (!log_open) end.canceled = 1;
  const char* prefix = run_options.macro_prefix;
  const bool have_prefix = prefix[0] != 0;
  const char* log_name = log_open ? run_options.log_file : "";

  runtime::set_write_check(0);
  runtime::set_reopen_after_write(0);
  runtime::set_console_echo(0);
  runtime::close_command_record();
  if (cmd) engine::write_cmd_trailer();
  platform::remove_file(kCommandRecord);

  bool summary = true;
  if (end.crashed) {
    const char* line = "*****CRASH*******CRASH*******CRASH*******CRASH*******CRASH*****\n";
    print_log_and_console("\n%s", line);
    print_log_and_console("%s", line);
    print_log_and_console("%s", line);
    result = kExitFailed;
    if (end.canceled) {
      summary = false;
    } else {
      engine::log_last_operation();
    }
  }
  if (end.canceled) summary = false;

  if (summary) {
    // The share of the chip the panels of the pass under way had done.
    const double done = end.finished ? 1.0 : std::clamp(engine::panel.done_fraction, 0.0, 1.0);
    print_log_and_console("%lg%% of chip area done.\n", std::round(done * 10000.0) / 100.0);
    if (run_options.development != 0) print_log("\n****ENTERING CLEAN_UP***\n");
    // A refusal of the DO rule sets leaves its details to the log too.
    if (run_options.development < 0 || end.crashed || engine::rule_load.crash_state == 2) {
      print_log("Max error count=%ld, errors counted%ld\n", long(checker_state.max_errors),
                long(checker_state.total_errors));
      const CheckStatistics& st = checker_state.statistics;
      auto ratio = [](int64_t detail, int64_t checked) {
        return checked ? std::round(double(detail) / double(checked) * 100.0) / 100.0 : 0.0;
      };
      print_log("%ld vertices were checked in layer trees, %ld (%lg) were detail checked.\n",
                long(st.vertices_in_layer_trees), long(st.detailed_tests),
                ratio(st.detailed_tests, st.vertices_in_layer_trees));
      print_log("%ld vertices were checked in polygon trees, %ld (%lg) were detail checked.\n",
                long(st.vertices_in_polygon_trees), long(st.detailed_tests),
                ratio(st.detailed_tests, st.vertices_in_polygon_trees));
      print_log("%ld boxes were checked in trees, %ld (%lg) were detail checked.\n", long(st.node_visits),
                long(st.leaves_found), ratio(st.leaves_found, st.node_visits));
    }
    if (checker_run.skipped_figures == 0) print_log_and_console("***No input skipped.\n");
    else print_log_and_console("%ld TAVO figures skipped.\n", long(checker_run.skipped_figures));
    print_log_and_console("***No bad TAVO polygons.\n");
    if (engine::loaded_rules.parameters.acute_warning_layer < 0)
      print_log_and_console("***Test for acute angles in output was suppressed.\n");
    else if (engine::acute_angle_count() == 0)
      print_log_and_console("***No acute angles were output.\n");
    else
      print_log_and_console("***%s acute angles were output.\n", runtime::format_long_commas(engine::acute_angle_count()));

    int64_t errors = 0, raw = 0, outputs = 0;
    if (checker_run.rules_loaded && engine::loaded_rules.ACTIONS) {
      engine::sum_error_counts(&errors, &raw);
      if (errors == 0 && raw == 0) print_log_and_console("***No errors found.\n");
      else
        print_log_and_console("***Error count=%s (raw=%s)\n", runtime::format_int64_commas(errors),
                              runtime::format_int64_commas(raw));
      // Each rule once, with the counts that make up the total above.
      const int32_t n = runtime::number_of_items(engine::loaded_rules.ACTIONS, "cleanup--1");
      std::set<int16_t> listed;
      for (int32_t k = 0; k < n; ++k) {
        rf::Action a;
        runtime::get_item(engine::loaded_rules.ACTIONS, k, &a, "cleanup--2");
        if (a.operation_number <= 0 || !listed.insert(a.operation_number).second) continue;
        int64_t e = 0, r = 0;
        engine::reported_error_counts(a.operation_number, &e, &r);
        if (e || r)
          print_log("Rule %d error count=%s, (raw=%s)\n", int(a.operation_number), runtime::format_int64_commas(e),
                    runtime::format_int64_commas(r));
      }
      for (int32_t op = 0; op <= engine::rule_load.largest_operation; ++op) outputs += engine::get_output_count(int16_t(op));
      print_log_and_console("***Total output non-error output count=%s\n", runtime::format_int64_commas(outputs));
      for (int32_t op = 0; op <= engine::rule_load.largest_operation; ++op) {
        const int32_t c = engine::get_output_count(int16_t(op));
        if (c) print_log("Rule %d output count=%s\n", int(op), runtime::format_long_commas(c));
      }
      // Figures per layer, the non-error layers first.
      if (engine::have_layer_output_counts()) {
        print_log("\n************Outputs by layer:\n");
        for (int error_layers = 0; error_layers < 2; ++error_layers) {
          print_log(error_layers ? "*********The Error Layer Outputs were:\n" : "*********The Non-error Layer Outputs were:\n");
          int64_t total = 0;
          for (int l = 1; l < engine::layer_count(); ++l) {
            if ((engine::loaded_rules.layers[size_t(l)].is_error_layer != 0) != (error_layers != 0)) continue;
            const int32_t c = engine::get_layer_output_count(int16_t(l));
            if (!c) continue;
            total += c;
            print_log("     %s figures output to layer %s\n", runtime::format_long_commas(c), engine::get_layer_name(l));
          }
          print_log_and_console(error_layers ? "     %s total figures output to error layers.\n"
                                             : "     %s total figures output to non-error layers.\n",
                                runtime::format_int64_commas(total));
        }
      }
      if (cmd && have_prefix) {
        if (log_open) engine::write_cmd_line("cleanup--3", "GLOBAL #%s.LOG.FILE=%s\n", prefix, quoted(log_name).c_str());
        const int16_t acute = engine::loaded_rules.parameters.acute_warning_layer;
        engine::write_cmd_line("cleanup--4", "GLOBAL #%s.LOG.ACUTE.ANGLES.CHECKED=%d\n", prefix, acute >= 0 ? 1 : 0);
        engine::write_cmd_line("cleanup--5", "GLOBAL #%s.LOG.ACUTE.ANGLES.OUTPUT=%d\n", prefix,
                               int(engine::acute_angle_count()));
        engine::write_cmd_line("cleanup--6", "GLOBAL #%s.LOG.BAD.POLY.LAYER=%d\n", prefix,
                               int(engine::loaded_rules.parameters.bad_poly_layer));
        engine::write_cmd_line("cleanup--7", "GLOBAL #%s.LOG.BAD.POLYGONS=%d\n", prefix, 0);
        engine::write_cmd_line("cleanup--8", "GLOBAL #%s.LOG.ERROR.COUNT=%ld\n", prefix, long(errors));
        engine::write_cmd_line("cleanup--9", "GLOBAL #%s.LOG.OUTPUT.FIGURES=%ld\n", prefix, long(outputs));
        engine::write_cmd_line("cleanup--10", "GLOBAL #%s.LOG.SKIPPED.INPUT.POLYGONS=%d\n", prefix,
                               int(checker_run.skipped_figures));
      }
    }
    if (cmd) {
      // A run stopped by the user (or a refused question) checked only part
      // of the design: it is not reported as successful.
      if (end.finished) {
        if (have_prefix) engine::write_cmd_line("cleanup--11", "GLOBAL #%s.FAILED=0\n", prefix);
        engine::write_cmd_comment("DRC successful\n");
      } else {
        if (have_prefix) engine::write_cmd_line("cleanup--12", "GLOBAL #%s.FAILED=1\n", prefix);
        engine::write_cmd_line("cleanup--13", "!$$$$$$DRC unsuccessful--see log file %s\n", comment_text(log_name).c_str());
      }
    }
    runtime::print_scratch_usage();
    if (log_open)
      runtime::report_timers("Running time:", runtime::run.log_stream, 0, 0, run_options.min_percent,
                             run_options.min_top_percent, 0,
                             run_options.detail_timers || run_options.stack_timers);
    const bool danger = engine::run_danger_flag();
    if (danger) {
      const char* line = "*************DANGER***DANGER********DANGER************\n";
      runtime::print_console("%s%s%s", line, line, line);
      runtime::print_console("This run may have incorrect answers----READ your log file %s.\n", log_name);
    }
    const int warnings = runtime::get_warning_count();
    if (warnings == 0) {
      print_log_and_console(danger ? "There were no additional warning messages printed.\n"
                                   : "There were no warning messages printed.\n");
    } else {
      const char* line = "*************WARNING***WARNING*******WARNING**********\n";
      runtime::print_console("%s%s%s", line, line, line);
      print_log_and_console(danger ? "There were %d additional warning messages printed.\n"
                                   : "There were %d warning messages printed.\n",
                            warnings);
      runtime::print_console("READ your log file %s\n", log_name);
    }
    if (checker_state.error_log) print_error_log();
  }
  if (cmd) engine::close_cmd_output(0);

  // A run stopped in the middle of an operation leaves the arrays that
  // operation held locked; reporting them would stop the close-up before
  // the crash log is written.
  if (runtime::virtual_arrays_initialized()) {
    if (!end.finished) runtime::set_unlock_check(0);
    runtime::close_virtual_arrays();
  }

  // The crash log of a run that did not finish.
  if (!end.finished) {
    int16_t code = end.crash_code;
    std::string message = end.crash_message;
    if (engine::run_wide.failure_code && code == 0) {
      code = engine::run_wide.failure_code;
      message = record_text(engine::run_wide.failure_text, sizeof engine::run_wide.failure_text);
    }
    if (engine::rule_load.crash_code && code == 0) {
      code = int16_t(engine::rule_load.crash_code);
      message = engine::rule_load.crash_message;
    }
    if (code == 0) code = 10;
    if (message.empty() && log_open) message = std::string("READ MESSAGE NEAR END OF ") + log_name;
    int32_t stream;
    if (checker_run.crash_stream && checker_run.crash_stream == runtime::run.log_stream) {
      stream = rewrite_crash_log(checker_run.crash_stream);
      checker_run.crash_stream = 0;
    } else {
      platform::remove_file(kCrashLog);
      stream = runtime::open_text_write(kCrashLog);
    }
    if (stream > 0) {
      runtime::write_text_stream(stream, "GLOBAL #DRCCRASH.CODE=%d\n", int(code));
      if (!message.empty()) runtime::write_text_stream(stream, "GLOBAL #DRCCRASH.MESSAGE = %s\n", quoted(message).c_str());
      if (log_open) runtime::write_text_stream(stream, "GLOBAL #DRCCRASH.LOG.FILE=%s\n", quoted(log_name).c_str());
      if (code == 3 || code == 4) {
        const rf::InputFileRecord source = engine::get_rules_source_info();
        std::string name = record_text(source.file_name, sizeof source.file_name);
        if (name.empty()) {
          name = findrul(run_options);
          if (!name.empty()) print_log("Retrived rules name = \"%s\"\n", name.c_str());
        }
        write_rules_lines(stream, name);
      }
      runtime::close_text_write(stream);
    }
    if (cmd && !message.empty() && runtime::is_text_write_open(cmd))
      runtime::write_text_stream(cmd, "GLOBAL #DRCCRASH.MESSAGE = %s\n", quoted(message).c_str());
  }
  runtime::close_all_text_writes();
  runtime::run.log_stream = 0;
  if (run_options.pause_mode == 2 || (run_options.pause_mode == 1 && !end.finished)) runtime::pause_to_continue();
  return result;
}

}  // namespace checker
