/*
 * Turns the compiled rule file into the tables a run works from. load_rule_file checks the header,
 * decodes the whole file, tests its bounds and its rule sources, and only then fills loaded_rules,
 * rule_load and the virtual arrays. Command line options are laid over the file's parameters on
 * the way, and a STAMP action can in turn change the options. The last steps depend on each other:
 * the action scan and initpass supply the operation, pass and touch figures from which the timers
 * and tables are sized, and the actions are protected once their timer ids are in.
 */
#include "verify/engine/rules/loadrule.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/panelsave.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

// Shared by the loader and the small getters at the end. do_select, do_exclude and scratch_name
// are read here but not set here, so they must be in place before load_rule_file runs.
RuleLoadState rule_load;

namespace {

constexpr int kLayerStatusEntries = 5002;

// A foreign file, an incompatible version or a refused confirmation: the run
// ends without a crash listing.
[[noreturn]] void cancel_run() {
  runtime::run.short_crash_report = 1;
  runtime::abort_run_without_dump("Run canceled.");
}

// Holds one code and one message, so a later call replaces an earlier one: 2 is a rule source that
// was not found, 3 a changed one, 4 a rule file this program cannot run. It only records; ending
// the run is left to the caller.
void set_crash(int code, const std::string& message) {
  rule_load.crash_code = code;
  rule_load.crash_message = message;
}

std::string text_of(const char* field, size_t size) { return rf::fixed_text(field, size); }

// A changed or missing rule source: go on only when the user says so.  Never
// asked without a screen, and a TAVO run without a pause setting cancels.
// A cancel is no crash; the crash code and message stay for the close-up.
void confirm_or_cancel() {
  // These cases end in a cancel before the question is put, so a run with nobody to answer cannot
  // hang on it.
  if (run_options.no_screen || (run_options.tavo && !run_wide.pause_given)) cancel_run();
  if (!runtime::ask_yes_no("Do you want to proceed anyway(`Y/`N)")) cancel_run();
}

// Compares each source recorded in the rule file with the file now on disk. Differences are
// reported for all sources first and the user is asked once at the end, so one answer covers them
// all. With several differences the crash code and message of the last one remain.
void check_sources(const rf::RuleFile& file, const char* rules_name) {
  // The stored count comes from the file, so it is held to the number of input records the format
  // allows.
  const int32_t n = std::min<int32_t>(file.input_files.count, rf::kMaxInputFiles);
  bool ask = false;
  for (int32_t i = 0; i < n; ++i) {
    const rf::InputFileRecord rec = file.input_files.record<rf::InputFileRecord>(i);
    rule_load.input_files.push_back(rec);
    const std::string name = text_of(rec.file_name, sizeof rec.file_name);
    const std::string created = text_of(rec.date_text, sizeof rec.date_text);
    // Record 0 is the main rule source: get_rules_source_info returns it, and the argument count
    // message below names it.
    if (i == 0) {
      rule_load.rules_source = rec;
      runtime::print_log("Rule file:%s, input created %s\n", name.c_str(), created.c_str());
    }
    runtime::file_date_record now{};
    std::snprintf(now.file_name, sizeof now.file_name, "%s", name.c_str());
    // A file counts as found only when the call succeeds and the size is not negative; otherwise
    // the source is treated as missing.
    const bool found = runtime::get_file_date(&now) != 0 && now.size >= 0;
    if (found) {
      // Date, seconds and size must all agree. A file saved again with the same length still
      // differs by its time.
      if (now.date == rec.date && now.seconds == rec.seconds && now.size == rec.size) continue;
      runtime::print_log_and_console("    %s was not made with the current version of file %s\n", rules_name,
                                     name.c_str());
      runtime::print_log_and_console("%s was created %s, size=%ld bytes.\n", name.c_str(), now.date_text,
                                     long(now.size));
      runtime::print_log_and_console("%s was generated with input file %s,\ncreated %s, size=%ld bytes.\n",
                                     rules_name, name.c_str(), created.c_str(), long(rec.size));
      set_crash(3, runtime::format_text("RULES file %s was modified after %s was created.", name.c_str(),
                                        rules_name));
      // force_rule suppresses only the question. The messages are still printed, and crash code 3
      // stays recorded although the run goes on.
      if (!run_options.force_rule) ask = true;
      continue;
    }
    // A missing source is passed over without a message when the options or the rule file itself
    // waive the check. This is more lenient than for a changed source, where only force_rule
    // avoids the question and the difference is still reported.
    if (run_options.no_rules || file.header.no_rule_check || run_options.force_rule) continue;
    runtime::print_log_and_console("    %s was generated with an input file %s,\n created %s, size=%ld bytes.\n",
                                   rules_name, name.c_str(), created.c_str(), long(rec.size));
    runtime::print_log_and_console("     The rules file %s cannot be found.\n", name.c_str());
    runtime::print_log_and_console(
        "This means there is no way of checking whether %s\nwas created with the current version of the rules.\n",
        rules_name);
    set_crash(2, runtime::format_text("COULD NOT FIND %s", name.c_str()));
    ask = true;
  }
  const int given = run_options.layer_argument_count;
  const int wanted = int(file.header.argument_names.size());
  // The number of layers given must match the file's dummy arguments exactly. With 2 wanted and 3
  // given the first abort ends the run with "You specified 3"; the second text is reached only
  // when none were given. This comes before the question, since no answer could make such a run
  // possible.
  if (given != wanted) {
    const std::string first = n > 0 ? text_of(rule_load.rules_source.file_name, 258) : std::string(rules_name);
    runtime::print_log_and_console("Rules file %s requires %d dummy argument layers.\n", first.c_str(), wanted);
    if (given > 0) runtime::abort_run_without_dump("You specified %d\n", given);
    runtime::abort_run_without_dump("You didn't specify them.");
  }
  if (ask) confirm_or_cancel();
}

// The header: title, version and kind, platform.  Nothing else is read from
// a file that fails here.
void checkrul(const std::vector<uint8_t>& bytes, const char* title, const char* compiler, int16_t kind,
              const char* rules_name) {
  // The title with its terminating zero, then the version and the kind.
  const size_t title_size = std::strlen(title) + 1;
  // The 10 bytes after the title are an 8-byte version and a 2-byte kind. The size is tested
  // first, so neither memcmp nor the reader below can run past the end of a short file. Comparing
  // the terminating zero too keeps a longer title with the same beginning from matching.
  if (bytes.size() < title_size + 10 || std::memcmp(bytes.data(), title, title_size) != 0) {
    runtime::print_log_and_console("%s is not a valid intermediate file from %s.\n", rules_name, compiler);
    cancel_run();
  }
  formats::ByteReader in(std::span<const uint8_t>(bytes.data() + title_size, 10));
  const double version = in.f64le();
  const int16_t file_kind = in.i16le();
  // The kind alone decides whether the file fits this program; the version is read for the
  // message.
  if (file_kind != kind) {
    runtime::print_log_and_console("%s was created with rules program version %lg,\n", rules_name, version);
    runtime::print_log_and_console("Which is not compatable with this %s version\n", runtime::get_program_name());
    set_crash(4, runtime::format_text("%s was created with an incompatible version of the rules program", rules_name));
    cancel_run();
  }
  // The header is decoded here for its platform field and then dropped. load_rule_file decodes the
  // whole file again after this check has passed.
  rf::RuleFileHeader header;
  try {
    formats::ByteReader all(std::span<const uint8_t>(bytes.data(), bytes.size()));
    header = rf::decode_header(all);
  } catch (const formats::FormatError& e) {
    runtime::print_log_and_console("%s is not a valid intermediate file from %s.\n", rules_name, compiler);
    runtime::abort_run("Internal error reading the rule file header: %s", e.what());
  }
  if (header.platform != 1) {
    // A file of another platform's compiler (the DOS one).
    const char* text = "%s was created with a version of %s for another system, Which is not compatable with this %s";
    runtime::print_log_and_console(text, rules_name, compiler, runtime::get_program_name());
    runtime::print_log_and_console("\n");
    set_crash(4, runtime::format_text(text, rules_name, compiler, runtime::get_program_name()));
    cancel_run();
  }
}

// Copies one array of the file into a new virtual array and returns its handle. The item size must
// equal the one this program was built with, or every record after the first would be read at a
// wrong offset. An empty array may carry any item size and still yields a valid, empty virtual
// array, so callers need no special case for it.
int32_t array_of(const char* name, const rf::SerialArray& a, int item_size) {
  if (a.item_size != item_size && a.count > 0) {
    runtime::print_log("Internal error reading varaible array %s\n", name);
    runtime::print_log("Attempt to read %d byte items into %d byte item array %s\n", int(a.item_size), item_size, name);
    runtime::abort_run("Run aborted.");
  }
  const int32_t h = runtime::create_virtual_array(name, item_size);
  if (a.count > 0) runtime::add_items(h, a.count, a.items.data(), "loadrule--1");
  return h;
}

// The rules' texts (messages, names) replace the run's text holders: the
// holder records and the characters as the compiler kept them, holder 0 the
// dummy.
void take_text_holders(const rf::RuleFile& file) {
  // A file without holders leaves the run's present texts untouched.
  if (file.text_holders.count == 0) return;
  const int aux_size = file.text_aux.count > 0 ? file.text_aux.item_size : 0;
  // The holder arrays must exist before they can be looked up by name, and the auxiliary array is
  // expected only when the file brings auxiliary items, hence the size of 0 otherwise.
  runtime::init_text_holders(aux_size);
  const int32_t holders = runtime::find_virtual_array("TEXT_HOLDERS");
  const int32_t stream = runtime::find_virtual_array("TEXT_STREAM");
  if (!holders || !stream) runtime::abort_run("Internal error loadrule--3");
  if (aux_size > 0) {
    const int32_t aux = runtime::find_virtual_array("TEXT AUX INFO");
    if (!aux) runtime::abort_run("Internal error loadrule--2");
    runtime::cut_back_virtual_array(aux, 0, "loadrule--7");
    runtime::add_items(aux, file.text_aux.count, file.text_aux.items.data(), "loadrule--8");
  }
  // The file's records include their own holder 0. Emptying the array first keeps each record at
  // the index it had in the file; one entry left in front would shift every text number by one.
  runtime::cut_back_virtual_array(holders, 0, "loadrule--4");
  runtime::add_items(holders, file.text_holders.count, file.text_holders.items.data(), "loadrule--5");
  if (file.text_stream.count > 0)
    runtime::add_items(stream, file.text_stream.count, file.text_stream.items.data(), "loadrule--6");
}

// Lays the command line over the parameters of the file. It must run before check_minimum_memory
// and before wire_width is copied to loaded_rules, as both use the result.
void apply_overrides(rf::RuleParameters& p) {
  if (run_options.panel_size_given) {
    p.panel_x = run_options.panel_x;
    p.panel_y = run_options.panel_y;
    // A size from the command line takes the place of the file's whole panel setting, so the
    // vertex figure is cleared together with the two sides.
    p.panel_vertices = 0;
  }
  // Zero is a width the user may ask for; a negative value means none was given.
  if (run_options.wire_width >= 0) p.wire_width = run_options.wire_width;
  if (run_options.no_log_acute) p.log_acute = 0;
  if (run_options.min_memory_mb > 0) p.min_memory = run_options.min_memory_mb;
  // The cap comes after min_memory_mb so that it has the last word. With a minimum of 64 and
  // memory_mb of 32 the minimum drops to 32; with memory_mb of 100 it stays 64.
  if (run_options.memory_mb > 0 && run_options.memory_mb < p.min_memory) p.min_memory = run_options.memory_mb;
}

// free_memory is in bytes and min_memory in megabytes: a minimum of 32 asks for 33554432 bytes.
// Exactly the minimum is enough.
void check_minimum_memory(double free_memory, double min_memory) {
  if (free_memory >= min_memory * 1048576.0) return;
  runtime::print_log_and_console("     Total free memory at start=%.6f Meg\n", free_memory / 1048576.0);
  runtime::print_log_and_console("     At least %.6f Meg is required.\n", min_memory);
  runtime::print_log_and_console(
      "     If you intend to run with low memeory, you may change the minimum with the MIN_MEMORY parameter on the "
      "command line or in the rules file.\n");
  runtime::print_log_and_console(
      "     The HOG parameter on the command line automatically lowers the minimum memory if necessary.\n");
  cancel_run();
}

// Pass timers (2 to 10 passes, not the checker's quick method), "Actions
// total" and one timer per operation number, written into the actions.
void label_rule_timers() {
  const int passes = loaded_rules.pass_count;
  // Room for every id up to the last operation timer (base + largest
  // operation), even when the table held only the framework's timers.
  runtime::add_timers(passes * 6 + rule_load.largest_operation + 322, passes + 311);
  int32_t base = 320;
  rule_load.pass_timers.clear();
  const bool quick_checker = driver.program_kind == 0 && run_options.pass_method == 2;
  if (passes >= 2 && passes <= 10 && !quick_checker) {
    // Row 0 stays all zeros, so the rows can be indexed directly by the pass number, which starts
    // at 1.
    rule_load.pass_timers.assign(size_t(passes) + 1, std::vector<int32_t>(6, 0));
    int32_t id = 320;
    for (int p = 1; p <= passes; ++p) {
      std::vector<int32_t>& row = rule_load.pass_timers[size_t(p)];
      // Each pass takes six ids in a row: its total, then five for its repasses, labelled as
      // children of the total. Pass 1 has 321 to 326 and pass 2 has 327 to 332. The fifth child is
      // shared by repass 5 and all later ones, which get_pass_timer sends there.
      row[0] = ++id;
      runtime::label_timer(row[0], runtime::format_text("Pass %d", p), 0, 1);
      for (int c = 1; c <= 5; ++c) {
        row[size_t(c)] = ++id;
        runtime::label_timer(row[size_t(c)],
                             runtime::format_text(c < 5 ? "!Pass %d-%d" : "!Pass %d-%d&up", p, c), row[0], 1);
      }
    }
    // The first id after the last pass row. Without pass timers the base stays 320.
    base = 320 + passes * 6 + 1;
  }
  rule_load.operation_timer_base = base;
  runtime::label_timer(base, "Actions total", 0, 1);
  const int32_t actions = loaded_rules.ACTIONS;
  const int32_t n = runtime::number_of_items_or_zero(actions);
  for (int32_t i = 0; i < n; ++i) {
    rf::Action a;
    runtime::get_item(actions, i, &a, "loadrule--9");
    // Actions without an operation number get no timer and are left as loaded. Actions that share
    // a number share the timer id.
    if (a.operation_number <= 0) continue;
    // The sum fits 16 bits because check_file_bounds has already refused operation numbers above
    // kMaxOperationNumber.
    a.timer_id = int16_t(base + a.operation_number);
    runtime::label_timer(a.timer_id, runtime::format_text("Operation %3d", int(a.operation_number)), 0, 1);
    runtime::set_item(actions, i, &a, "loadrule--10");
  }
}

// ---- Bounds of what the compiled file says ------------------------------------------------------------

constexpr int32_t kMaxLoadLayers = rf::kMaxLayers + 1;  // entry 0 and the rule layers
constexpr int32_t kMaxTouchIndex = 32767;
// Chosen so that the highest timer id still fits a signed 16-bit field: the base is at most 320 +
// 6 * kMaxPasses + 1, and adding this number gives exactly 32767.
constexpr int32_t kMaxOperationNumber = 32767 - 320 - 6 * rf::kMaxPasses - 1;

// A count or index of the file outside what the run can hold: the file is
// damaged or was not made by a compiler of this suite.  Refused as a user
// error, before any table is built from it.
[[noreturn]] void refuse_file(const char* rules_name, const std::string& what) {
  runtime::print_log_and_console("The rules file %s cannot be run: %s.\n", rules_name, what.c_str());
  set_crash(4, runtime::format_text("The rules file %s cannot be run: %s.", rules_name, what.c_str()));
  cancel_run();
}

// Layer 0 passes, because entry 0 exists but is no rule layer; an action can leave a layer field
// at 0. The count includes entry 0, so a file with 5 entries accepts 0 to 4 and the message speaks
// of 4 layers.
void check_layer_index(const char* rules_name, int32_t layers, const rf::Action& a, int32_t layer, const char* field) {
  if (layer < 0 || layer >= layers)
    refuse_file(rules_name, runtime::format_text("action %d (operation %d) names layer %d as %s; the file has %d layers",
                                                 int(a.action_index), int(a.operation_number), int(layer), field,
                                                 int(layers - 1)));
}

// The limits every later table relies on: the layer count, the layers, opcodes,
// passes, operation numbers and touch indexes of the actions, and the pass
// types that a program of this suite runs.
void check_file_bounds(const rf::RuleFile& file, const char* rules_name) {
  const int32_t layers = file.layer_ids.count;
  if (layers > kMaxLoadLayers)
    refuse_file(rules_name, runtime::format_text("it has %d layers, more than the %d a run can hold", int(layers - 1),
                                                 int(kMaxLoadLayers - 1)));
  for (int32_t i = 0; i < file.saved_layers.count; ++i) {
    const int16_t l = file.saved_layers.record<int16_t>(i);
    if (l < 0 || l >= layers) refuse_file(rules_name, runtime::format_text("saved layer %d does not exist", int(l)));
  }
  int16_t last_pass = 0;
  bool area_ratio = false;
  for (int32_t i = 0; i < file.actions.count; ++i) {
    const rf::Action a = file.actions.record<rf::Action>(i);
    if (a.opcode < 0 || a.opcode >= rf::kOpcodeCount)
      refuse_file(rules_name, runtime::format_text("action %d has the unknown operation code %d", int(i), int(a.opcode)));
    if (a.pass < 1 || a.pass > rf::kMaxPasses)
      refuse_file(rules_name, runtime::format_text("action %d is in pass %d; passes run from 1 to %d", int(i),
                                                   int(a.pass), rf::kMaxPasses));
    // Passes may repeat or skip ahead but not go back. initpass relies on this: it takes the pass
    // of the last action as the number of passes.
    if (a.pass < last_pass)
      refuse_file(rules_name, runtime::format_text("action %d of pass %d follows an action of pass %d", int(i),
                                                   int(a.pass), int(last_pass)));
    last_pass = a.pass;
    // Operation n is timed on a 16-bit timer id after the pass timers.
    if (a.operation_number < 0 || a.operation_number > kMaxOperationNumber)
      refuse_file(rules_name, runtime::format_text("action %d has the operation number %d", int(i),
                                                   int(a.operation_number)));
    // Antenna actions are only noted here and refused after the loop, so that damage elsewhere in
    // the file is reported first. Other actions must have exactly one of the types 0, 1, 2 or 4; a
    // combination such as 3 is refused.
    if (a.opcode == rf::kAREA_RATIO || (a.action_pass_type & 16)) area_ratio = true;
    else if (a.action_pass_type != 0 && a.action_pass_type != 1 && a.action_pass_type != 2 && a.action_pass_type != 4)
      refuse_file(rules_name, runtime::format_text("action %d has the pass type %d, which no program runs", int(i),
                                                   int(a.action_pass_type)));
    check_layer_index(rules_name, layers, a, a.in_layer_1, "first input");
    check_layer_index(rules_name, layers, a, a.in_layer_2, "second input");
    check_layer_index(rules_name, layers, a, a.in_layer_3, "third input");
    check_layer_index(rules_name, layers, a, a.out_layer, "output");
    check_layer_index(rules_name, layers, a, a.out_layer_2, "second output");
    // A negative index would address memory before the touch table, which initpass sizes from the
    // largest index found.
    auto touch = [&](int32_t index) {
      if (index < 0 || index > kMaxTouchIndex)
        refuse_file(rules_name, runtime::format_text("action %d has the touch index %d", int(i), int(index)));
    };
    // The fields beyond the common ones depend on the opcode. Each count is tested before the
    // entries it governs are read, as later code loops up to these counts without testing them
    // again.
    switch (a.opcode) {
      case rf::kTOUCHING1: case rf::kOVERLAPPING1: case rf::kSTAMP1:
        touch(a.i16(52));
        break;
      case rf::kMAX_SPACING1:
        touch(a.i16(102));
        break;
      case rf::kDEVICE1: case rf::kDEVICE2: case rf::kBRIDGE1: case rf::kBRIDGE2: {
        const int16_t count = a.i16(rf::act::kTerminalCount);
        if (count < 0 || count > rf::act::kMaxTerminals)
          refuse_file(rules_name, runtime::format_text("action %d lists %d device layers", int(i), int(count)));
        for (int k = 1; k <= count; ++k) {
          check_layer_index(rules_name, layers, a, a.i16(rf::act::terminal(k) + rf::act::kTermLayer), "device layer");
          // Only the first-step opcodes hold a touch index in the entry. For entry 1 it is read at
          // 130 + 16 = 146, the last two bytes of the 16 that start at 132.
          if (a.opcode == rf::kDEVICE1 || a.opcode == rf::kBRIDGE1) touch(a.i16(130 + 16 * k));
        }
        break;
      }
      case rf::kATTACH_TEXT:
        // The list ends at the first 0 or when it is full. The limit is tested before the read, so
        // a full list without a closing 0 is not read past its end.
        for (int k = 0; k < rf::act::kMaxTextLayers && a.i16(rf::act::kTextLayers + 2 * k) != 0; ++k)
          check_layer_index(rules_name, layers, a, a.i16(rf::act::kTextLayers + 2 * k), "text target");
        break;
      case rf::kNODE_SELECT: {
        const int16_t count = a.i16(rf::act::kNodeLayerCount);
        if (count < 0 || count > rf::act::kMaxNodeLayers)
          refuse_file(rules_name, runtime::format_text("action %d lists %d node layers", int(i), int(count)));
        for (int k = 0; k < count; ++k)
          check_layer_index(rules_name, layers, a, a.i16(rf::act::kNodeLayers + 2 * k), "node layer");
        break;
      }
      case rf::kRECTANGLES: case rf::kBOUNDS: case rf::kASPECT_RATIO: case rf::kIS_BOX: {
        const int16_t count = a.i16(rf::act::kRangeCount);
        if (count < 0 || count > rf::act::kMaxRanges)
          refuse_file(rules_name, runtime::format_text("action %d has %d ranges", int(i), int(count)));
        break;
      }
      default:
        break;
    }
  }
  // Antenna passes and area-ratio checks have no runner in either program:
  // refused here rather than passed over in silence.
  if (area_ratio) {
    runtime::print_log_and_console(
        "The rules file %s holds AREA_RATIO (antenna) rules, which %s does not run.\n", rules_name,
        runtime::get_program_name());
    set_crash(4, runtime::format_text("The rules file %s holds AREA_RATIO rules.", rules_name));
    cancel_run();
  }
}

// Every opcode of the file that only the program understands needs the
// program's dispatcher.
void check_program_opcodes(const rf::RuleFile& file, const char* rules_name) {
  // A program that has set its own dispatcher takes all opcodes. The scan below is for one that
  // has not, and it stops at the first action that would need it.
  if (program_hooks().program_opcodes) return;
  for (int32_t i = 0; i < file.actions.count; ++i) {
    const rf::Action a = file.actions.record<rf::Action>(i);
    switch (a.opcode) {
      case rf::kMIN_WIDTH: case rf::kMIN_NOTCH: case rf::kMIN_SIDE: case rf::kMIN_ANGLE: case rf::kMAX_ANGLE:
      case rf::kMIN_SPACING: case rf::kRECTANGLES: case rf::kMAXQUAD: case rf::kDEVICE1: case rf::kDEVICE2:
      case rf::kMINAREA: case rf::kMAX_SPACING1: case rf::kMAX_SPACING2: case rf::kMIN_FILL:
        runtime::print_log_and_console("The rules file %s holds checks (operation code %d) that %s cannot run.\n",
                                       rules_name, int(a.opcode), runtime::get_program_name());
        cancel_run();
      default:
        break;
    }
  }
}

// The memory kept for the main heap, the rest for the page buffers of the
// scratch store; the store is set up here unless the program already did.
void split_memory(double free_memory) {
  const double fraction = run_options.main_memory_fraction > 0 ? run_options.main_memory_fraction : 0.5;
  const double hog_mb = run_options.main_hog_mb > 0 ? run_options.main_hog_mb : 128.0;
  const double main = std::min(fraction * free_memory, hog_mb * 1048576.0);
  // The automatic panel size is worked out from the main memory.
  panel_grid.main_memory_bytes = main;
  const double rest = (free_memory - main) / 32768.0;
  // The quotient is limited while still a double, since converting a value outside the range of
  // int32_t is undefined.
  const int32_t buffers = rest > 2.0e9 ? 2000000000 : rest < 0 ? 0 : int32_t(rest);
  rule_load.page_buffers = buffers;
  if (run_options.development) runtime::print_log("min_buffers=%d\n", int(buffers));
  if (buffers < 6) runtime::abort_run_without_dump("Not enough memory to run.");
  // The buffer count and the panel memory are set above even when the store already exists; only
  // the set-up of the store is skipped, and with it the scratch name and directory.
  if (runtime::virtual_arrays_initialized()) return;
  // The room for arrays grows with the number of layers, which is why load_rule_file fills the
  // layers before it splits the memory.
  const int32_t arrays = layer_count() * 20 + 100;
  const std::string scratch =
      !rule_load.scratch_name.empty() ? rule_load.scratch_name : driver.program_kind == 1 ? "$ZARN.000" : "$DRC.000";
  // A new store numbers its arrays from the start again: what was held in
  // memory of the last run's number maps goes with the old store.
  reset_transl();
  runtime::init_virtual_arrays(run_options.scratch_directory, scratch.c_str(), arrays, buffers, buffers, 15,
                               run_options.scratch_file_mb);
}

// The timers of the work modules when detail timing is asked for.
void label_detail_timers() {
  if (!run_options.detail_timers && !run_options.stack_timers && !run_options.extra_timers) return;
  // The ids go by tens: 11 to 14 belong to creation passes, 31 to 37 to connection passes, 51 to
  // 54 to error passes. Within each the last digits 1 to 4 mean swaps, sorts, filters and
  // polygons, and the groups formed below collect the ids by that digit. All lie under 320, clear
  // of the pass and operation timers.
  static const struct {
    int id;
    const char* label;
    int parent;
  } kDetail[] = {
      {7, "Filters", 0},
      {8, "Individual polygons", 0},
      {10, "Creation passes", 0},
      {11, "Creation pass Disc swaps", 10},
      {12, "Creation pass sorts", 10},
      {13, "Creation pass filters", 10},
      {14, "Creations pass Individual polygons", 10},
      {30, "Connection passes", 0},
      {31, "Connection pass Disc swaps", 30},
      {32, "Connection pass sorts", 30},
      {33, "Connection pass filters", 30},
      {34, "Connection pass Individual polygons", 30},
      {35, "Connect whole chip", 30},
      {36, "Individual connections", 30},
      {37, "Update connections", 30},
      {50, "DRC error passes", 0},
      {51, "DRC error pass Disc swaps", 50},
      {52, "DRC error pass sorts", 50},
      {53, "DRC error pass filters", 50},
      {54, "DRC error pass Individual polygons", 50},
  };
  for (const auto& t : kDetail) runtime::label_timer(t.id, t.label, t.parent, 1);
  const bool stacked = run_options.stack_timers != 0;
  if (stacked) {
    runtime::set_sort_stack_timer(6);
    set_filter_stack_timer(7);
    set_polygon_stack_timer(8);
  } else {
    runtime::set_sort_timer(6);
    set_filter_timer(7);
    set_polygon_timer(8);
  }
  runtime::form_timer_group_4(1, "All disc swaps", 1, 11, 31, 51, 0);
  runtime::form_timer_group_4(2, "All sorts", 6, 12, 32, 52, 0);
  runtime::form_timer_group_4(3, "All filters", 7, 13, 33, 53, 0);
  runtime::form_timer_group_4(4, "All individual polygons", 8, 14, 34, 54, 0);
  runtime::form_timer_group_5(20, "All f, s, p, c", -3, -2, -4, 36, 37, 0);
}

}  // namespace

// Loads the rules and leaves the run ready for its first pass. disjoint and unconnected may be
// null, in which case those arrays are not created; otherwise they receive the handles. The steps
// up to check_sources reject unsuitable files before any table is built. Any refusal ends the run,
// so there is no failure result to test.
void load_rule_file(double free_memory, const char* title, const char* compiler, int16_t kind, int32_t* disjoint,
                    int32_t* unconnected) {
  const char* rules_name = run_options.rules_file;
  runtime::set_scratch_overflow_message(runtime::format_text(
      "(Smaller panels often result in smaller scratch files.)\nTry again using a smaller panel size.\n"
      "Or allow larger scratch files with FILESIZE= (now %.0f Meg).",
      run_options.scratch_file_mb > 0 ? run_options.scratch_file_mb : 2048.0));
  std::optional<std::string> raw = platform::read_file(rules_name);
  // An unset method becomes 1, the slow one, before the STAMP scan and the timer labels look at
  // it.
  if (run_options.pass_method == 0) run_options.pass_method = 1;
  if (!raw) runtime::abort_run_without_dump("Intermediate file (from RULES) %s does not exist.", rules_name);
  const std::vector<uint8_t> bytes(raw->begin(), raw->end());
  checkrul(bytes, title, compiler, kind, rules_name);
  rf::RuleFile file;
  try {
    file = rf::decode_rule_file(bytes);
  } catch (const formats::FormatError& e) {
    runtime::print_log_and_console("%s is not a valid intermediate file from %s.\n", rules_name, compiler);
    runtime::abort_run("Internal error reading the rule file: %s", e.what());
  }
  // Bounds come before the sources, so the user is not asked to go on with a file that would be
  // refused anyway.
  check_file_bounds(file, rules_name);
  check_sources(file, rules_name);

  // Layers: entry 0 unused; each record knows its own index.
  loaded_rules.layers.assign(size_t(file.layer_ids.count), rf::LayerId{});
  for (int32_t l = 0; l < file.layer_ids.count; ++l) {
    rf::LayerId id = file.layer_ids.record<rf::LayerId>(l);
    // The index is set from the position, not taken from the record. It fits 16 bits because the
    // layer count was limited in check_file_bounds.
    id.used_index = int16_t(l);
    loaded_rules.layers[size_t(l)] = id;
  }
  // The first virtual array is created right after this, so the store has to exist by now.
  split_memory(free_memory);
  rule_load.INPUT_SPECS = array_of("INPUT_SPECS", file.pattern_holders, rf::kPatternHolderSize);
  loaded_rules.pattern_holders = rule_load.INPUT_SPECS;

  read_ungroup_rules(file);
  loaded_rules.parameters = file.parameters;
  apply_overrides(loaded_rules.parameters);
  check_minimum_memory(free_memory, loaded_rules.parameters.min_memory);
  loaded_rules.wire_width = loaded_rules.parameters.wire_width;
  // Works on the copy in loaded_rules, so the selection holds for the run while the decoded file
  // keeps its own marks.
  apply_do_rule_sets(loaded_rules.parameters);

  loaded_rules.saved_layers.clear();
  // The list is emptied in any case and filled only when saving is on, so no layers of an earlier
  // load remain in it.
  if (loaded_rules.parameters.save_layers != 0)
    for (int32_t i = 0; i < file.saved_layers.count; ++i)
      loaded_rules.saved_layers.push_back(file.saved_layers.record<int16_t>(i));
  if (run_options.show_layer_ids) list_layers("passed from rules");

  if (driver.program_kind == 1) {
    rule_load.PIN_CHAINS = array_of("PIN_CHAINS", file.pin_groups, rf::kPinGroupSize);
    rule_load.PIN_LIST = array_of("PIN_LIST", file.pin_list, rf::kPinListSize);
  }
  if (disjoint) *disjoint = array_of("DISJOINT", file.disjoint_nets, rf::kNetNameSize);
  if (unconnected) *unconnected = array_of("UNCONNECTED", file.unconnected_nets, rf::kNetNameSize);
  rule_load.DEVICE_NAMES = array_of("DEVICE NAMES", file.device_names, rf::kDeviceNameSize);
  take_text_holders(file);
  loaded_rules.ACTIONS = array_of("ACTIONS", file.actions, rf::kActionSize);
  if (driver.program_kind == 1) {
    rule_load.SUBCKTS = array_of("Subckts", file.subckts, rf::kSubcktSize);
    rule_load.SUBC_PINS = array_of("Subc pins", file.subc_pins, rf::kSubcPinSize);
  }
  check_program_opcodes(file, rules_name);
  // The listings of the run name layers, devices and rule sets from here.
  ListingSource source;
  source.layer_name = format_layer_name;
  source.parameters = &loaded_rules.parameters;
  source.device_names = rule_load.DEVICE_NAMES;
  source.pin_groups = rule_load.PIN_CHAINS;
  source.pin_list = rule_load.PIN_LIST;
  source.subckts = rule_load.SUBCKTS;
  source.subc_pins = rule_load.SUBC_PINS;
  source.extractor = driver.program_kind == 1;
  set_listing_source(source);
  if (run_options.list_rules) {
    if (!rule_load.do_rule_numbers.empty())
      runtime::print_log(
          "You requested both a LISTRULES option and a DO option.   The DO option automatically generates a listing "
          "of the subset of rules executed.  The following is a listing of the complete rule set.\n");
    list_actions_and_layers();
  }

  // STAMP needs the slow method and the whole chip flattened.
  loaded_rules.fill_action_present = 0;
  rule_load.largest_operation = 0;
  int16_t banner = 0;
  for (int32_t i = 0; i < file.actions.count; ++i) {
    const rf::Action a = file.actions.record<rf::Action>(i);
    if (a.opcode == rf::kMIN_FILL) loaded_rules.fill_action_present = 1;
    rule_load.largest_operation = std::max<int32_t>(rule_load.largest_operation, a.operation_number);
    if (a.opcode != rf::kSTAMP1) continue;
    if (run_options.pass_method != 1) {
      if (banner == 0) runtime::print_warning_banner(&banner);
      runtime::print_log_and_console("SLOW option set because of STAMP in the rules file.\n");
      run_options.pass_method = 1;
    }
    // The options are changed at the first STAMP, so further ones find them set and print nothing.
    // The banner for flattening appears only when it overrides a flatten option the user gave, and
    // not again if the method change already showed it.
    if (!run_options.flatten_all) {
      if ((run_options.nflatten_given || run_options.cflatten_given) && banner == 0)
        runtime::print_warning_banner(&banner);
      runtime::print_log_and_console("FLATTEN_ALL option set because of STAMP in the rules file.\n");
      run_options.flatten_all = 1;
    }
  }
  // Sets pass_count, from which label_rule_timers works out the timer ids.
  initpass();
  label_rule_timers();
  // One entry for each operation number from 0 to the largest, so the number itself is the index.
  rule_load.action_index.assign(size_t(rule_load.largest_operation) + 1, 0);
  create_layer_status_table(kLayerStatusEntries);
  // Protected only now because label_rule_timers still writes timer ids into the actions.
  runtime::protect_virtual_array(loaded_rules.ACTIONS, "loadrule--11");
  runtime::set_swap_timer(run_options.stack_timers ? 0 : 1);
  if (run_options.stack_timers) runtime::set_swap_stack_timer(1);
  runtime::set_sort_timer(6);
  const int trace = std::max<int>(run_options.detail_timers, run_options.stack_timers);
  // Level 1 gives timers without a trace, level 2 turns the trace on, and level 3 or more also
  // sets its second argument.
  if (trace > 1) runtime::set_timer_trace(1, trace > 2 ? 1 : 0);
  label_detail_timers();
  setelec();
}

void read_ungroup_rules(const rf::RuleFile& file) {
  auto names = [](const rf::SerialArray& a) {
    std::vector<std::string> out;
    // The names are stored as fixed-width fields; fixed_text is given the item size as the limit,
    // so a name that fills its field needs no terminating zero.
    for (int32_t i = 0; i < a.count; ++i)
      out.push_back(rf::fixed_text(reinterpret_cast<const char*>(a.item(i)), size_t(a.item_size)));
    return out;
  };
  loaded_rules.ungroup_mode = file.danger_safe_mode;
  loaded_rules.danger = names(file.danger_safe);
  loaded_rules.flattens = names(file.flatten);
  loaded_rules.no_flattens = names(file.no_flatten);
}

// Leaves in ever_on what the run is to do with each rule set: 1 for selected, -1 for excluded, 0
// for not named. With sets A and B in use, selecting A gives 1 and 0, excluding A gives -1 and 0.
// When both lists are filled, the selection is used and the exclusions are ignored.
void apply_do_rule_sets(rf::RuleParameters& p) {
  const int count = std::clamp<int>(p.rule_set_count, 0, rf::kMaxRuleSets);
  const bool select = !rule_load.do_select.empty();
  const std::vector<std::string>& names = select ? rule_load.do_select : rule_load.do_exclude;
  if (names.empty()) {
    for (int k = 0; k < count; ++k) p.rule_sets[k].ever_on = 0;
    return;
  }
  if (count == 0) {
    runtime::print_log_and_console(
        "DO rule sets were specified on the command line, but there were none in the rules file.\n");
    rule_load.crash_state = 2;
    runtime::abort_run("Command line DO rule sets are inconsistent with the rules file.");
  }
  const int16_t sign = select ? 1 : -1;
  // The value 2 marks sets that are used but not yet named. It keeps them apart from unused sets,
  // which stay 0, so the loop below can tell the two errors from each other.
  for (int k = 0; k < count; ++k)
    if (p.rule_sets[k].ever_on != 0) p.rule_sets[k].ever_on = 2;
  bool failed = false;
  // All names are tried before the run is stopped, so every wrong one is reported at once. A name
  // given twice does no harm: the second time the set holds the sign, which is not 0. If two sets
  // carry the same name, the first is taken.
  for (const std::string& name : names) {
    int found = -1;
    for (int k = 0; k < count && found < 0; ++k)
      if (rf::fixed_text(p.rule_sets[k].name, sizeof p.rule_sets[k].name) == name) found = k;
    if (found < 0) {
      runtime::print_log_and_console(
          "The DO rule set %s, mentioned on the command line, was not named in the rules file.\n", name.c_str());
      failed = true;
    } else if (p.rule_sets[found].ever_on == 0) {
      runtime::print_log_and_console(
          "The DO rule set %s, mentioned on the command line, was named in the rules file but not actually used.\n",
          name.c_str());
      failed = true;
    } else {
      p.rule_sets[found].ever_on = sign;
    }
  }
  if (failed) {
    rule_load.crash_state = 2;
    runtime::abort_run("Command line DO rule sets are inconsistent with the rules file.");
  }
  // Sets still holding the temporary 2 were not named on the command line.
  for (int k = 0; k < count; ++k)
    if (p.rule_sets[k].ever_on == 2) p.rule_sets[k].ever_on = 0;
}

// Goes through the actions twice: first for the pass count and the largest touch index, then to
// fill the touch table of that size. The indexes are used directly, so actions with 0, 3 and 7
// give a table of 8 entries, of which the unnamed ones keep their default values.
void initpass() {
  const int32_t actions = loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items_or_zero(actions) : 0;
  auto action = [&](int32_t i) {
    rf::Action a;
    runtime::get_item(actions, i, &a, "initpass--1");
    return a;
  };
  // Device and bridge layer entries: count at 64, entry i from 116 + 16 i,
  // its touch index in its last 16 bits.
  auto device_touch = [](const rf::Action& a, int i) { return a.i16(130 + 16 * i); };
  int32_t size = 0;
  loaded_rules.pass_count = 1;
  for (int32_t i = 0; i < n; ++i) {
    const rf::Action a = action(i);
    // Overwritten by each action, so the last one decides; the order of passes was checked on
    // loading.
    loaded_rules.pass_count = a.pass;
    switch (a.opcode) {
      case rf::kTOUCHING1: case rf::kOVERLAPPING1: case rf::kSTAMP1:
        size = std::max<int32_t>(size, a.i16(52) + 1);
        break;
      case rf::kMAX_SPACING1:
        size = std::max<int32_t>(size, a.i16(102) + 1);
        break;
      case rf::kDEVICE1: case rf::kBRIDGE1:
        for (int k = 1; k <= a.i16(64); ++k) size = std::max<int32_t>(size, device_touch(a, k) + 1);
        break;
      default:
        break;
    }
  }
  if (n == 0) loaded_rules.pass_count = 1;
  rule_load.touch_counts.assign(size_t(size), TouchCount{});
  for (int32_t i = 0; size > 0 && i < n; ++i) {
    const rf::Action a = action(i);
    auto fill = [&](int16_t index, int32_t opcode) {
      // The table is sized from the same fields, so this stops only negative indexes. When two
      // actions share an index, the later one's data remain.
      if (index < 0 || index >= size) return;
      TouchCount& t = rule_load.touch_counts[size_t(index)];
      t.opcode = opcode;
      t.pass = a.pass;
      t.layer = a.in_layer_1;
    };
    switch (a.opcode) {
      case rf::kTOUCHING1: case rf::kOVERLAPPING1: case rf::kSTAMP1:
        fill(a.i16(52), a.opcode);
        break;
      case rf::kMAX_SPACING1:
        fill(a.i16(102), a.opcode);
        break;
      case rf::kDEVICE1: case rf::kBRIDGE1:
        // Bridge entries are recorded under the device opcode as well, so users of the table have
        // one case for both. The layer kept is the action's first input, not the layer of the
        // entry.
        for (int k = 1; k <= a.i16(64); ++k) fill(device_touch(a, k), rf::kDEVICE1);
        break;
      default:
        break;
    }
  }
  // A new action list: no panel start is saved for it yet.
  clear_panel_start_counts();
}

// Marks both layers of every connect and stamp action as used for input, so that a layer needed
// only for connectivity counts as used. Layer 0 is skipped because it stands for no layer.
void setelec() {
  const int32_t actions = loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items_or_zero(actions) : 0;
  const int32_t layers = layer_count();
  for (int32_t i = 0; i < n; ++i) {
    rf::Action a;
    runtime::get_item(actions, i, &a, "setelec--1");
    if (a.opcode != rf::kCONNECT && a.opcode != rf::kSTAMP1 && a.opcode != rf::kSTAMP2) continue;
    for (int32_t l : {int32_t(a.in_layer_1), int32_t(a.in_layer_2)})
      if (l > 0 && l < layers) loaded_rules.layers[size_t(l)].used_as_input = 1;
  }
}

formats::rulefile::InputFileRecord get_rules_source_info() { return rule_load.rules_source; }

int32_t get_operation_timer_base() { return rule_load.operation_timer_base; }

// Returns 0 when no pass timers were made, as with a single pass, more than 10, or the checker's
// quick method. Repass 0 gives the total of the pass; anything above 5 gives the fifth timer, so
// repass 8 is counted with 5. A pass outside the table is an internal error, not a 0.
int32_t get_pass_timer(int pass, int repass) {
  if (rule_load.pass_timers.empty()) return 0;
  if (pass < 0 || size_t(pass) >= rule_load.pass_timers.size())
    runtime::abort_run("Internal error get_pass_timer--1, pass %d", pass);
  return rule_load.pass_timers[size_t(pass)][size_t(std::clamp(repass, 0, 5))];
}

// Valid only after initpass has sized the table. An index outside it ends the run, which also
// catches a call made before any rules were loaded.
int32_t get_touch_group_array(int touch_index) {
  if (touch_index < 0 || size_t(touch_index) >= rule_load.touch_counts.size())
    runtime::abort_run("Internal error get_touch_group_array--1, touch index %d", touch_index);
  return rule_load.touch_counts[size_t(touch_index)].group;
}

// Clears everything, including the DO names and the scratch name that load_rule_file reads, so
// these must be set after the reset. The virtual arrays behind the handles are not released here.
void reset_rule_load() { rule_load = RuleLoadState{}; }

}  // namespace engine
