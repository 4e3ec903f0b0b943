#include "verify/engine/rules/outcounts.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

struct Counts {
  std::vector<int32_t> error, raw, raw_saved, output, layer;
  bool raw_made = false;
};
Counts counts;
Counts panel_start;
bool panel_start_noted = false;

struct ErrorFiles {
  int stream = 0;
  int32_t cell = -1;
  std::string name;
  int32_t counter = 0;
  int32_t flags_cell = -1;
  std::vector<uint8_t> danger_told, error_told;
  // The extension of a file named after its cell and of the earlier file it
  // replaces; empty: the command file's own and "CM1".
  std::string extension, backup;
};
ErrorFiles files;

size_t operation_entries() { return size_t(rule_load.largest_operation) + 1; }

int32_t entry(const std::vector<int32_t>& table, int index) {
  return index >= 0 && size_t(index) < table.size() ? table[size_t(index)] : 0;
}
void add(std::vector<int32_t>& table, int index, int32_t value) {
  if (index >= 0 && size_t(index) < table.size()) table[size_t(index)] += value;
}

bool is_error_layer(int16_t layer) {
  return layer > 0 && layer < layer_count() && loaded_rules.layers[size_t(layer)].is_error_layer;
}

const char* layer_name(int32_t layer) {
  if (layer > 0 && layer < layer_count()) return loaded_rules.layers[size_t(layer)].layer_name;
  return format_layer_name(int(layer));
}

// Characters a cell name may hold to become a file name of its own: nothing
// that names a directory, starts an option or means anything to a shell.
bool safe_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '-';
}

std::string base36(int32_t n) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(3, '0');
  for (int k = 2; k >= 0; --k) {
    s[size_t(k)] = digits[n % 36];
    n /= 36;
  }
  return s;
}

std::string new_error_file_name(const char* cell_name) {
  const char* cmd = run_options.output_cmd_file;
  const std::string stem = error_file_stem(cell_name);
  if (!stem.empty()) {
    path_parts parts = split_file_path(cmd, 0);
    parts.name = stem;
    if (!files.extension.empty()) parts.extension = files.extension;
    if (!parts.extension.empty() && parts.extension[0] != '.') parts.extension = "." + parts.extension;
    std::string name = join_file_name(parts);
    back_up_file_quietly(name.c_str(), files.backup.empty() ? "CM1" : files.backup.c_str());
    return name;
  }
  for (;;) {
    if (files.counter > 46655) abort_run("Too many hierarchical error conditions.\n");
    std::string name = change_extension(cmd, base36(files.counter++).c_str());
    if (!file_exists(name.c_str())) return name;
  }
}

void explain(int32_t cell, int32_t layer, int kind) {
  if (files.flags_cell != cell) {
    files.danger_told.assign(size_t(layer_count()) + 1, 0);
    files.error_told.assign(size_t(layer_count()) + 1, 0);
    files.flags_cell = cell;
  }
  std::vector<uint8_t>& told = kind == 1 ? files.danger_told : files.error_told;
  if (layer < 0 || size_t(layer) >= told.size() || told[size_t(layer)]) return;
  told[size_t(layer)] = 1;
  const std::string l = layer_name(layer);
  const std::string c = get_cell_name(cell);
  const int outline = loaded_rules.parameters.error_layer;
  const int log = run.log_stream;
  if (kind == 1) {
    print_log_and_console(
        "\n*****DANGER******DANGER******DANGER******DANGER******DANGER****\n"
        "*****DANGER******DANGER******DANGER******DANGER******DANGER****\n"
        "*****DANGER******DANGER******DANGER******DANGER******DANGER****\n");
    print_wrapped_text(1, log,
                       "\n    A logical error was made processing layer %s in cell %s.  One of %s's subcells contains "
                       "a section of %s that was removed by a logical operation in %s.  This means any further "
                       "results in %s or a cell containing %s involving layer %s are likely to be wrong.",
                       l.c_str(), c.c_str(), c.c_str(), l.c_str(), c.c_str(), c.c_str(), c.c_str(), l.c_str());
    if (driver.program_kind == 1) {
      print_wrapped_text(1, log,
                         "    If the subcell is not a device cell or subcircuit, the problem can be corrected by "
                         "specifing that layer %s or the problem subcells (not %s) be ungrouped.",
                         l.c_str(), c.c_str());
      print_wrapped_text(1, log,
                         "    If the subcell is a device cell or subcircuit, this problem indicates at least a "
                         "violation of the conceptual design hierarchy and probably an error.");
    } else {
      print_wrapped_text(1, log,
                         "    The problem can be corrected by specifing that layer %s or the problem subcells (not "
                         "%s) be ungrouped.",
                         l.c_str(), c.c_str());
    }
    print_wrapped_text(1, log,
                       "     An outline of the offending area (in cell %s coordinates) appears on layer %d of error "
                       "file %s.  This outline can be used to locate the offending subcells.\n\n",
                       c.c_str(), outline, files.name.c_str());
    return;
  }
  print_log_and_console(
      "\n*****ERROR******ERROR******ERROR******ERROR******ERROR****\n"
      "*****ERROR******ERROR******ERROR******ERROR******ERROR****\n"
      "*****ERROR******ERROR******ERROR******ERROR******ERROR****\n");
  print_wrapped_text(1, log,
                     "\n     In computing layer %s, for cell %s, air bridge structures were found that are are "
                     "formed by touching polygon(s) in different cells.",
                     l.c_str(), c.c_str());
  print_wrapped_text(1, log,
                     "     An outline of the offending area(s) (in cell %s coordinates) appears on layer %d of "
                     "error file %s.\n\n",
                     c.c_str(), outline, files.name.c_str());
  print_wrapped_text(1, log, "The erroroneous polygons will not be used in further computations.");
}

}  // namespace

void alloc_output_counts() { counts.output.assign(operation_entries(), 0); }

void alloc_error_counts(bool raw_counts) {
  counts.error.assign(operation_entries(), 0);
  counts.raw_made = raw_counts;
  if (raw_counts) {
    counts.raw.assign(operation_entries(), 0);
    counts.raw_saved.assign(operation_entries(), 0);
  }
}

void alloc_layer_output_counts() { counts.layer.assign(size_t(layer_count()) + 1, 0); }

namespace {
CountRecorder count_recorder = nullptr;
}

void set_count_recorder(CountRecorder recorder) { count_recorder = recorder; }

int16_t count_output_item(int16_t operation, int16_t layer) {
  if (count_recorder) count_recorder(0, operation, layer, 0);
  if (operation != 9999 && operation > 0) {
    if (is_error_layer(layer) && !counts.error.empty()) {
      add(counts.error, operation, 1);
      add(counts.raw, operation, 1);
    } else {
      add(counts.output, operation, 1);
    }
  }
  if (layer >= 0) add(counts.layer, layer, 1);
  return layer;
}

void incrememt_error_count(int16_t operation, int32_t add_error, int32_t add_raw, const char*) {
  if (count_recorder) count_recorder(1, operation, add_error, add_raw);
  add(counts.error, operation, add_error);
  add(counts.raw, operation, add_raw);
}

void sum_error_counts(int64_t* error_total, int64_t* raw_total) {
  int64_t e = 0, r = 0;
  if (loaded_rules.ACTIONS && (!counts.error.empty() || !counts.raw.empty())) {
    // Each operation is counted once, however many actions carry its number;
    // the width, notch and spacing checks see every error from both of its
    // sides, so their counts are halved (rounding up) in the totals.
    std::set<int16_t> operations, halved;
    const int32_t n = number_of_items(loaded_rules.ACTIONS, "sumerr--0");
    for (int32_t k = 0; k < n; ++k) {
      formats::rulefile::Action a;
      get_item(loaded_rules.ACTIONS, k, &a, "sumerr--1");
      if (a.operation_number <= 0) continue;
      operations.insert(a.operation_number);
      if (a.opcode == 16 || a.opcode == 17 || a.opcode == 21) halved.insert(a.operation_number);
    }
    for (int16_t op : operations) {
      int64_t ev = entry(counts.error, op), rv = entry(counts.raw, op);
      if (halved.count(op)) {
        ev = (ev + 1) / 2;
        rv = (rv + 1) / 2;
      }
      e += ev;
      r += rv;
    }
  }
  if (error_total) *error_total = e;
  if (raw_total) *raw_total = r;
}

int32_t get_error_count(int16_t operation) { return entry(counts.error, operation); }
int32_t get_raw_error_count(int16_t operation) { return entry(counts.raw, operation); }
int32_t get_output_count(int16_t operation) { return entry(counts.output, operation); }
int32_t get_layer_output_count(int16_t layer) { return entry(counts.layer, layer); }
bool have_layer_output_counts() { return !counts.layer.empty(); }

void save_output_counts() {
  panel_start = counts;
  panel_start_noted = true;
}
void restore_output_counts() {
  if (!panel_start_noted) return;
  // Tables made since the save (none in a run) keep their state.
  if (panel_start.error.size() == counts.error.size() && panel_start.output.size() == counts.output.size() &&
      panel_start.layer.size() == counts.layer.size() && panel_start.raw.size() == counts.raw.size())
    counts = panel_start;
}

void save_raw_error_counts() {
  if (counts.raw_made) counts.raw_saved = counts.raw;
}
void restore_raw_error_counts() {
  if (counts.raw_made) counts.raw = counts.raw_saved;
}

std::string error_file_stem(const char* cell_name) {
  const size_t n = cell_name ? std::strlen(cell_name) : 0;
  if (n == 0 || n > 8) return "";
  for (size_t k = 0; k < n; ++k)
    if (!safe_name_char(cell_name[k])) return "";
  return cell_name;
}

void select_error_file(int32_t cell, int32_t layer, int kind) {
  if (cell != files.cell) {
    if (files.stream) close_error_file();
    CELL_RECORDS record = get_cell_record(cell, "errfile--1");
    if (record.error_file_name[0]) {
      files.name = std::string(record.error_file_name, strnlen(record.error_file_name, sizeof record.error_file_name));
      int existed = 0;
      files.stream = open_text_append(files.name.c_str(), 0, &existed);
    } else {
      const std::string cell_name(record.cell_name, strnlen(record.cell_name, sizeof record.cell_name));
      files.name = new_error_file_name(cell_name.c_str());
      std::snprintf(record.error_file_name, sizeof record.error_file_name, "%s", files.name.c_str());
      set_cell_record(record, "errfile--2");
      files.stream = open_text_write(files.name.c_str());
    }
  }
  suspend_cmd_output(files.stream, "errfile--3");
  if (kind == 1 || kind == 2) explain(cell, layer, kind);
  files.cell = cell;
}

void close_error_file() {
  if (!files.stream) return;
  // The cell's lines are all written before its error file closes; a panel
  // that failed while its error file was current has left the output there:
  // the main command file takes it back first.
  commit_cmd_transaction();
  if (get_cmd_output() == files.stream) pop_cmd_output();
  close_text_write(files.stream);
  files.stream = 0;
  files.cell = -1;
}

void leave_error_file() {
  if (files.stream && get_cmd_output() == files.stream) pop_cmd_output();
}

void report_bad_error_items() {
  print_wrapped_text(1, run.log_stream,
                     "     Bad polygon(s) or wire(s) appear on layer %d of error file %s in cell %s coordinates.",
                     int(loaded_rules.parameters.bad_poly_layer), files.name.c_str(),
                     get_cell_name(driver.current_cell));
}

void select_input_error_file(int32_t cell, int editor_layer) { select_error_file(cell, editor_layer, 0); }

void write_bad_input_polygon(int, const int32_t* points, int32_t count) {
  if (count < 3) return;
  const int16_t layer = loaded_rules.parameters.bad_poly_layer;
  write_cmd_figure(kCmdPoly, figure_key{layer, 0, 0}, count, points, "readtavo--bad");
}

const char* current_error_file_name() { return files.name.c_str(); }

void set_error_file_extensions(const char* extension, const char* backup) {
  files.extension = extension ? extension : "";
  files.backup = backup ? backup : "";
}

void reset_outcounts() {
  counts = Counts{};
  panel_start = Counts{};
  panel_start_noted = false;
  files = ErrorFiles{};
  count_recorder = nullptr;
}

}  // namespace engine
