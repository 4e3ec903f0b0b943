/*
 * Turns the command line into the run options: the file names first, then one numbered keyword at
 * a time, then the values that depend on several keywords together. The order matters, since
 * parse_run_files opens the log and sets the output name that the CMD keyword builds on, and
 * resolve_panel_options can fill in defaults and missing panel sides only after the last keyword.
 * Tokens come from the shared command reader, so a list that reads one item too far has to put it
 * back for the next keyword. Most results go into the caller's RUN_OPTIONS, some into run_wide,
 * and the program names and input files stay in a state of this file's own. Bad input ends in
 * report_command_item_error or abort_run, and the code after such a call counts on it not
 * returning.
 */
#include "verify/engine/framework/cmdline.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "verify/engine/framework/auxsearch.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

// The position of a keyword here is its number in parse_general_keyword, read_flags and
// check_panel_keyword. An entry put in the middle would shift the numbers behind it and send those
// keywords to the wrong case, so a new one goes at the end together with a larger
// kGeneralKeywords. Entry 0 is empty because the numbers start at 1.
const char* const kGeneral[kGeneralKeywords + 1] = {
    "",
    "SCRATCHDIRECTORY=", "STARTCMD=", "ENDCMD=", "NORULES", "NOSCREEN",              // 1-5
    "DEBUG(0:1)-", "DEVELOPMENT-", "SLICE=", "MAINMEMORY=", "USE=",                  // 6-10
    "FLATTEN", "NFLATTEN=", "CFLATTEN=", "LISTRULES", "SHOWPASS(0:1)-",              // 11-15
    "DEBCELL=", "DEBACT=", "FLUSHACT=", "REPORT-", "STOPPASS=",                      // 16-20
    "STOPCELL=", "CMD-", "SHOWSAVE", "DEBLAYER=", "NOESCAPE",                        // 21-25
    "DEBUGX(1)=", "FLUSH", "STACKTIMERS-", "DETAILTIMERS-", "SHOWBORDER",             // 26-30
    "EXTRATIMERS", "MINPERCENT=", "MINTOPPERCENT=", "DETAILPASS=", "SWAPREPORT=",    // 31-35
    "DEBPASS(0:1)-", "NOFLATTEN", "LEFT=", "RIGHT=", "TOP=",                         // 36-40
    "BOTTOM=", "GRID=", "SUMMPASS=", "CELLLAYERS-", "TAVOFILE",                      // 41-45
    "LOGACTIONS-", "LOGPANELS", "LASTPASS=", "NOPASSDETAIL", "TREEONLY",             // 46-50
    "SHOWPANEL(0:1)-", "MARKID-", "MARKSIZE=", "MARKTYPE=", "CMDSCALE=",             // 51-55
    "CMDSIZE=", "SHOWVIRTUALARRAYS", "SHOWHEAP", "LOGCELLS", "LOGBADDEVICES-",       // 56-60
    "SHOWSCALES", "SHOWNEED", "SMALL", "LARGE", "FILESIZE=",                         // 61-65
    "HOG=", "SHORTRUN", "NOPAUSE", "LONGCASE", "MAINHOG=",                           // 66-70
    "MAINUSE=", "DISPLAYOPERATIONS=", "NOFLASHPANELS=", "SHOWLAYERS=", "SHOWBOX=",   // 71-75
    "PAUSE=", "GRIDPASS=", "SHOWNODES=", "MAXITERATIONS=", "CMDMINSIZE=",            // 76-80
    "CLEANCELLTABLE", "NOCLEANCELLTABLE", "SHOWLAYERIDS", "SHOWAUXSEARCH", "MULTIREPASS",  // 81-85
    "NOVIRTUALMEMORY", "FORCERULE", "TAVO", "MACROS=", "OBSOLETE",                   // 86-90
    "PANELX=", "PANELY=", "PANELXBYY=", "PANELYBYX=", "PANELA=",                     // 91-95
    "PANELKA=", "PANELMA=", "WIREWIDTH=", "GRIDNUMBER=", "NOLOGACUTE",               // 96-100
    "MINMEMORY=",                                                                    // 101
};

// Lives across the parsing calls and is emptied by reset_cmdline; the options themselves are kept
// by the caller.
struct CmdlineState {
  std::string program;
  std::string version;
  std::vector<std::string> input_files;
};
CmdlineState g;

// Both kinds of number are read through real_value by the callers, so a whole number such as 5 can
// stand where a fraction is allowed. The reverse does not hold: integer_value refuses a NUMBER.
bool is_number(const token_record& t) { return t.type == INTEGER || t.type == NUMBER; }

// A file name that one of the reader's delimiters cut short ("ROW#1" read
// as ROW, "#" and 1): the message for the missing file says how to write
// the whole name.  Empty when the name was not cut.
std::string cut_name_hint(const token_record& name) {
  // Looks one item ahead and puts it back, so the reader stands where it did. The delimiter must
  // touch the name: for ROW#1 the name ends in column 3 and "#" starts in column 4, which gives
  // the hint, while "ROW #1" has it in column 5 and gives none. At the end of the input there is
  // no item to put back.
  token_record next;
  if (!next_command_item(&next, 0, "")) return "";
  back_up_command_item();
  if (next.type != DELIMITER || next.line != name.line || next.first_column != name.last_column + 1) return "";
  return format_text("\nThe name ends at \"%c\": a name that holds one of the characters #=!()[]@ is written in "
                     "quotes, as in \"%s%c...\".",
                     next.text[0], name.text, next.text[0]);
}
// A keyword given without a value arrives with a token of this type, and the cases that allow it
// then choose a default of their own.
bool is_bare(const token_record& t) { return t.type == NO_SYMBOL; }

// The return is reached with a number only because the error report does not come back; the
// helpers below rest on the same rule.
double number_value(token_record* t, const char* message) {
  if (!is_number(*t)) report_command_item_error(t, message);
  return t->real_value;
}
// Written as !(v > 0) so that a NaN is refused along with zero and negative values.
double positive_value(token_record* t, const char* message) {
  double v = number_value(t, message);
  if (!(v > 0)) report_command_item_error(t, message);
  return v;
}
int32_t integer_value(token_record* t, const char* message) {
  if (t->type != INTEGER) report_command_item_error(t, message);
  return t->value;
}
// Both bounds are included. Callers that narrow the result to int16_t or uint8_t pass bounds that
// fit the smaller type, so the cast loses nothing; widening the bounds without the field would cut
// values.
int32_t integer_in(token_record* t, int32_t low, int32_t high, const char* message) {
  int32_t v = integer_value(t, message);
  if (v < low || v > high) report_command_item_error(t, message);
  return v;
}
// A small trace or flag level kept in one byte.
uint8_t byte_level(token_record* t, int32_t bare, int32_t low, const char* message) {
  // The bare default is stored as it is, without the test against low and 255 that a typed value
  // gets.
  if (is_bare(*t)) return uint8_t(bare);
  return uint8_t(integer_in(t, low, 255, message));
}

// The size counts the closing zero, so a field of 8 takes at most 7 characters. The length test
// has to come before the copy, which takes the zero along.
void copy_text(char* field, size_t size, token_record* t) {
  size_t n = std::strlen(t->text);
  if (n >= size) report_command_item_error(t, "Text is too long.");
  std::memcpy(field, t->text, n + 1);
}

// A panel measure that is zero or negative counts as not given. This works because the panel
// keywords go through positive_value before they are stored.
bool given(double v) { return v > 0; }

// Refuses a panel keyword that conflicts with those read before it. It looks at the stored values
// only, so it must run before the new one is stored. The test is for conflict, not for
// disagreement: after PANELX=100 PANELY=50, PANELA=5000 is refused although the numbers fit.
void check_panel_keyword(RUN_OPTIONS& o, int keyword, token_record* value) {
  const bool x = given(o.panel_x), y = given(o.panel_y), xy = given(o.panel_x_by_y),
             yx = given(o.panel_y_by_x), area = given(o.panel_area);
  const char* bad = nullptr;
  switch (keyword) {
    case 91:
    case 92:
      // Looks at the other dimension: once X and Y are both known, the panel is fixed and neither
      // an area nor a ratio may be present.
      if ((keyword == 91 ? y : x)) {
        if (area) bad = "You cannot specify panel X, Y, and area.";
        else if (xy) bad = "You cannot specify panel X, Y, and X/Y.";
        else if (yx) bad = "You cannot specify panel X, Y, and Y/X.";
      }
      break;
    case 93:
      if (x && y) bad = "You cannot specify panel X, Y, and X/Y.";
      else if (area && (x || y)) bad = "You cannot specify panel area, X/Y and X or Y.";
      else if (yx) bad = "You cannot specify panel Y/X and Y/X.";
      break;
    case 94:
      if (x && y) bad = "You cannot specify panel X, Y, and Y/X.";
      else if (area && (x || y)) bad = "You cannot specify panel area, Y/X  and X or Y.";
      else if (xy) bad = "You cannot specify panel Y/X and Y/X.";
      break;
    // Keywords 95 to 97 give the same area in different units and share these tests. An area with
    // a ratio alone passes, because resolve_panel_options can work out both sides from those two.
    default:
      if (x && y) bad = "You cannot specify panel X, Y, and area.";
      else if (xy && (x || y)) bad = "You cannot specify panel area, X/Y and X or Y.";
      else if (yx && (x || y)) bad = "You cannot specify panel area, Y/X and X or Y.";
      break;
  }
  if (bad) report_command_item_error(value, bad);
}

// Chooses the value range and the messages by keyword and leaves the reading to read_typed_values.
// The array comes untyped, so the type code passed with it has to fit the array's elements.
void read_flags(int keyword, void* array, int type, double default_value, token_record* value,
                int subscript_count, const int32_t* subscripts) {
  // These wide bounds stay in force for keyword 6; the other cases set their own.
  double lo = -2147483647.0, hi = 2147483646.0;
  const char *wrong = "", *index = "", *range = "";
  switch (keyword) {
    case 6:
      wrong = range = "Integer debug number expected.";
      index = format_text("DEBUG flags must be 0 to %d", kFlagEntries - 1);
      break;
    case 15:
    case 43:
      lo = 1, hi = 3;
      wrong = "Integer pass number expected.";
      index = format_text("Passes 0 to %d can be shown", kFlagEntries - 1);
      range = "Pass flags values are 1, 2, or 3";
      break;
    case 26:
      lo = -1e300, hi = 1e300;
      wrong = range = "Numerical debug value expected.";
      index = format_text("DEBUGX values must be 0 to %d", kFlagEntries - 1);
      break;
    case 36:
      // With both bounds at 1, the flag can be set but no other value is accepted.
      lo = hi = 1;
      wrong = "Integer pass number expected.";
      index = format_text("Passes 0 to %d can be specified", kFlagEntries - 1);
      range = "Flag value can be 1";
      break;
    case 51:
      lo = 1, hi = 4;
      wrong = "Integer pass number expected.";
      index = format_text("Passes 0 to %d can be shown", kFlagEntries - 1);
      range = "Panel flags values are 1, 2, 3, or 4";
      break;
  }
  // The highest subscript is kFlagEntries - 1, the same number the index messages name.
  read_typed_values(kFlagEntries - 1, type, array, default_value, value, subscript_count,
                    subscripts, lo, hi, wrong, index, range);
}

// Takes numbers until something else comes. "SLICE=1.5 2 NOPAUSE" stores 1.5 and 2 and puts
// NOPAUSE back to be read as the next keyword. The count is not cleared first, so a repeated
// SLICE= adds to the earlier values and the limit holds for all of them together.
void read_slices(RUN_OPTIONS& o, token_record* value) {
  token_record item = *value;
  if (!is_number(item)) report_command_item_error(&item, "Debug slice (numerical value) expected.");
  while (is_number(item)) {
    // Tested before each store, as the array has room for kSliceMax values.
    if (o.slice_count >= kSliceMax)
      report_command_item_error(&item, format_text("%d slices already specified.", kSliceMax));
    o.slices[o.slice_count++] = item.real_value;
    // At the end of the input nothing was read too far, so this leaves without putting an item
    // back.
    if (!next_command_item(&item, 0, "")) return;
  }
  back_up_command_item();
}

}  // namespace

const char* const* general_keywords() { return kGeneral; }

// A null name is stored as an empty one, since a std::string cannot be assigned from null.
void set_program_names(const char* program, const char* version) {
  g.program = program ? program : "";
  g.version = version ? version : "";
}
void free_program_names() {
  g.program.clear();
  g.version.clear();
}
// The pointer is into the stored string and goes stale when the names are set again, freed or
// reset.
const char* get_run_program_name() { return g.program.c_str(); }

// Writes to run.log_stream, so parse_run_files has to open the log first if the banner is to
// appear there.
void print_run_banner() {
  print_program_banner(run.log_stream, get_message_console(), g.program.c_str(), 2,
                       g.version.c_str());
}

const std::vector<std::string>& run_input_files() { return g.input_files; }

// Takes three names in a fixed order: rules, design and output command file. The log's name is
// made from the third. The two inputs are checked before the log is touched, so a mistyped name
// there leaves the previous log alone.
void parse_run_files(RUN_OPTIONS& o, const char* rules_extension, const char* log_extension,
                     std::string* full_rules_path) {
  std::string search = platform::get_env_or("DRC_PATH", "");
  // A longer search path is cut at 2047 characters, which may drop directories at its end or cut
  // one in the middle.
  if (search.size() > 2047) search.resize(2047);
  token_record item;
  next_command_item(&item, 1, "Rules file name missing.");
  // A number or delimiter is refused as the rules name; a name that happens to be a keyword is
  // accepted.
  if (item.type != IDENTIFIER && item.type != KEY_WORD)
    report_command_item_error(&item, "Rules file name expected.");
  trim_blanks(item.text, 0, 1, 1, 0);
  std::snprintf(o.rules_file, sizeof o.rules_file, "%s", add_missing_extension(item.text, rules_extension));
  path_parts found;
  if (!find_file_in_dirs(o.rules_file, search.c_str(), &found)) {
    // The failure code and text are set before the error is reported, because nothing after the
    // report runs.
    run_wide.failure_code = 1;
    // Has to be asked for while the reader still stands just behind the name, as it looks at the
    // next item.
    const std::string hint = cut_name_hint(item);
    const char* m = format_text("Intermediate file (from RULES) %s does not exist.%s",
                                complete_file_name(o.rules_file, "", ""), hint.c_str());
    std::snprintf(run_wide.failure_text, sizeof run_wide.failure_text, "COMMAND LINE ERROR %s", m);
    report_command_item_error(&item, m);
  }
  // The file was found through the search path, so its date is asked for under the joined path. A
  // file whose date cannot be read is treated as missing.
  std::string full = join_file_name(found);
  file_date_record date;
  std::snprintf(date.file_name, sizeof date.file_name, "%s", full.c_str());
  if (!get_file_date(&date)) {
    run_wide.failure_code = 1;
    const char* m = format_text("Intermediate file (from RULES) %s does not exist.", o.rules_file);
    std::snprintf(run_wide.failure_text, sizeof run_wide.failure_text, "COMMAND LINE ERROR %s", m);
    report_command_item_error(&item, m);
  }
  // o.rules_file keeps the name as typed, with its extension, while the path actually found goes
  // to the caller, who may pass null if it is not wanted.
  if (full_rules_path) *full_rules_path = full;

  next_command_item(&item, 1, "TAVO cell name missing.");
  trim_blanks(item.text, 0, 1, 1, 0);
  // A name typed without an extension is completed with POK here, and the output file below with
  // CMD.
  std::snprintf(o.design_file, sizeof o.design_file, "%s", complete_file_name(item.text, "", "POK"));
  // Recorded before the file is looked up, so the list holds the name even when the run stops just
  // below.
  g.input_files.push_back(o.design_file);
  std::snprintf(date.file_name, sizeof date.file_name, "%s", o.design_file);
  if (!get_file_date(&date)) {
    run_wide.failure_code = 1;
    std::snprintf(run_wide.failure_text, sizeof run_wide.failure_text,
                  "COMMAND LINE ERROR  - TAVO cell file %s does not exist.", o.design_file);
    abort_run("TAVO cell file %s does not exist.%s", o.design_file, cut_name_hint(item).c_str());
  }

  next_command_item(&item, 1, "Output command file name missing.");
  trim_blanks(item.text, 0, 1, 1, 0);
  std::snprintf(o.output_cmd_file, sizeof o.output_cmd_file, "%s", complete_file_name(item.text, "", "CMD"));

  // Only the extension differs from the output file: with an extension of LOG, "chip.CMD" gives
  // "chip.LOG". Two runs with the same output name therefore share a log name.
  std::snprintf(o.log_file, sizeof o.log_file, "%s", change_extension(o.output_cmd_file, log_extension));
  // The previous log is kept under the back-up extension; the new one is
  // written in place so that a run that stops still leaves its log to read.
  back_up_file_quietly(o.log_file, "");
  int stream = open_text_write(o.log_file);
  run.log_stream = stream;
}

// Applies one keyword, given by its place in kGeneral. The list keywords read further items from
// the reader beyond `value`, and the subscripts matter only to the cases that go through
// read_flags. Most cases simply assign, so when a keyword is repeated the last one wins.
void parse_general_keyword(RUN_OPTIONS& o, int keyword, token_record* value, int subscript_count,
                           const int32_t* subscripts) {
  switch (keyword) {
    case 1: copy_text(o.scratch_directory, sizeof o.scratch_directory, value); break;
    case 2: copy_text(o.start_cmd, sizeof o.start_cmd, value); break;
    case 3: copy_text(o.end_cmd, sizeof o.end_cmd, value); break;
    case 4: o.no_rules = 1; break;
    case 5:
      // The console is switched off here and now, so messages about later keywords are affected
      // too.
      o.no_screen = 1;
      set_message_console(0);
      break;
    case 6: read_flags(6, o.debug, 2, 1, value, subscript_count, subscripts); break;
    case 7: o.development = is_bare(*value) ? 1 : int16_t(integer_in(value, -32768, 32767, "Development value expected.")); break;
    case 8: read_slices(o, value); break;
    case 9: {
      double v = number_value(value, "Memory fraction value expected.");
      // Both ends are allowed. A fraction stored here is positive, which keeps SMALL, LARGE and
      // the final default of 0.5 from replacing it.
      if (v < 0.1 || v > 0.9) report_command_item_error(value, "0.1 <= main memory <=0.9 expected");
      o.main_memory_fraction = v;
      break;
    }
    // USE= and HOG= fill the same field in units 1024 apart: USE=2048 stores 2, as HOG=2 does.
    // Both also turn virtual memory on, so NOVIRTUALMEMORY has an effect only when it comes after
    // them.
    case 10:
      o.memory_mb = positive_value(value, "Memory value expected.") / 1024.0;
      o.virtual_memory = 1;
      break;
    case 11: o.flatten_all = 1; break;
    case 12:
    case 13: {
      // The given flag is needed because zero and negative thresholds are accepted, so the value
      // alone cannot show that it was set. Without the flag resolve_panel_options would put its
      // default over it. FLATTEN is cancelled here but wins again if it comes later.
      int16_t v = int16_t(integer_in(value, -32768, 32767, "Integer ungroup threshold expected."));
      if (keyword == 12) o.nflatten_threshold = v, o.nflatten_given = 1;
      else o.cflatten_threshold = v, o.cflatten_given = 1;
      o.flatten_all = 0;
      break;
    }
    case 14: o.list_rules = 1; break;
    case 15: read_flags(15, o.show_pass, 0, 1, value, subscript_count, subscripts); break;
    case 16:
      read_int_list(kDebugListMax, &o.debug_cell_count, o.debug_cells, value, 0, 32767,
                    "Integer cell number expected.",
                    format_text("A maximum of %d debug cells can be set.", kDebugListMax), "", "",
                    "A non-negative cell number is expected.");
      break;
    case 17:
    case 18: {
      // Both keywords read a list of rule numbers in the same way; only the target list and the
      // limit message differ.
      const bool debug = keyword == 17;
      read_short_list(kDebugListMax, debug ? &o.debug_rule_count : &o.flush_rule_count,
                      debug ? o.debug_rules : o.flush_rules, value, 1, 32767, "Integer rule number expected.",
                      format_text(debug ? "A maximum of %d debug rules can be set." : "A maximum of %d flush rules can be set.",
                                  kDebugListMax),
                      "", "A positive rule number is expected.", "A positive rule number is expected.");
      break;
    }
    // A bare REPORT means every 5 minutes. A typed interval is not checked for its sign.
    case 19: o.report_interval = is_bare(*value) ? 5.0 : number_value(value, "Interval (in minutes) expected."); break;
    case 20: o.stop_pass = int16_t(integer_in(value, 0, 32767, "Integer pass number expected.")); break;
    case 21: o.stop_cell = integer_in(value, 0, 2147483647, "Integer cell number expected."); break;
    case 22:
      o.cmd_debug = 1;
      // Derived from the output command file, "chip.CMD" giving "chip.SPE", so parse_run_files
      // must have set that name already.
      if (is_bare(*value)) std::snprintf(o.cmd_debug_file, sizeof o.cmd_debug_file, "%s", change_extension(o.output_cmd_file, "SPE"));
      else copy_text(o.cmd_debug_file, sizeof o.cmd_debug_file, value);
      break;
    case 23: o.show_save = 1; break;
    case 24:
      read_short_list(kDebugListMax, &o.debug_layer_count, o.debug_layers, value, 1, 32767,
                      "Integer layer number expected.",
                      format_text("A maximum of %d debug layers can be set.", kDebugListMax), "",
                      "A positive layer number is expected.", "A positive layer number is expected.");
      break;
    case 25:
      run_wide.no_escape = 1;
      disable_escape_check();
      break;
    case 26: read_flags(26, o.debugx, 4, 1.0, value, subscript_count, subscripts); break;
    case 27:
      o.flush = 1;
      set_reopen_after_write(1);
      break;
    case 28: o.stack_timers = byte_level(value, 1, 0, "Integer trace level expected."); break;
    case 29: o.detail_timers = byte_level(value, 1, 0, "Integer trace level expected."); break;
    case 30: run_wide.show_border = 1; break;
    case 31: o.extra_timers = 1; break;
    case 32:
    case 33: {
      double v = number_value(value, "Percentage expected.");
      // 0 and 100 are both allowed.
      if (v < 0 || v > 100) report_command_item_error(value, "Percentage expected.");
      (keyword == 32 ? o.min_percent : o.min_top_percent) = v;
      break;
    }
    case 34: o.detail_pass = int16_t(integer_in(value, -32768, 32767, "Pass number expected.")); break;
    case 35:
      // Kept in its place so that the keywords behind it keep their numbers.
      if (is_number(*value)) o.swap_report = value->real_value;
      break;
    case 36: read_flags(36, o.deb_pass, 0, 1, value, subscript_count, subscripts); break;
    case 37:
      // The flags are set along with the thresholds, since resolve_panel_options would otherwise
      // turn 0 and -1 into its defaults of 1 and 5.
      o.nflatten_threshold = 0;
      o.cflatten_threshold = -1;
      o.nflatten_given = o.cflatten_given = 1;
      o.flatten_all = 0;
      break;
    // Each side sets a bit of its own in box_given. A side may lie at zero or below, so its value
    // cannot tell whether it was given.
    case 38: o.box_left = number_value(value, "Left value expected."), o.box_given |= 1; break;
    case 39: o.box_right = number_value(value, "Right value expected."), o.box_given |= 4; break;
    case 40: o.box_top = number_value(value, "Top value expected."), o.box_given |= 8; break;
    case 41: o.box_bottom = number_value(value, "Bottom value expected."), o.box_given |= 16; break;
    case 42: o.panel_grid_layer = int16_t(integer_in(value, -32768, 32767, "Panel grid layer expected.")); break;
    case 43: read_flags(43, o.summ_pass, 0, 1, value, subscript_count, subscripts); break;
    case 44: o.cell_layers = is_bare(*value) ? 1 : uint8_t(integer_in(value, 1, 2, "1 or 2 expected.")); break;
    case 45: break;
    case 46: o.log_actions = byte_level(value, 1, 0, "Integer value expected."); break;
    case 47: o.log_panels = 1; break;
    case 48: o.last_pass = int16_t(integer_in(value, -32768, 32767, "Integer value expected.")); break;
    case 49: o.pass_dump_detail = 1; break;
    case 50: o.pass_dump_detail = 0; break;
    case 51: read_flags(51, o.show_panel, 0, 1, value, subscript_count, subscripts); break;
    case 52: o.mark_layer = is_bare(*value) ? 100 : int16_t(integer_in(value, 1, 255, "TAVO Layer number expected.")); break;
    case 53: o.mark_size = is_bare(*value) ? 5.0 : positive_value(value, "Text size expected."); break;
    case 54: o.mark_type = uint8_t(integer_in(value, 1, 3, "Markup type 1, 2, or 3 expected.")); break;
    case 55: o.cmd_scale = positive_value(value, "Cmd scale expected."); break;
    case 56: o.cmd_text_size = positive_value(value, "Text size expected."); break;
    case 57: o.show_virtual_arrays = 1; break;
    case 58: o.show_heap = 1; break;
    case 59: o.log_cells = 1; break;
    case 60: o.log_bad_devices = is_bare(*value) ? 100 : integer_value(value, "Integer value expected."); break;
    case 61: o.show_scales = 1; break;
    case 62: o.show_need = 1; break;
    case 63:
    case 64:
      // SMALL and LARGE fill only what is still negative, that is, unset. FILESIZE=500 keeps its
      // 500 whether it comes before or after them, and of SMALL followed by LARGE the first one's
      // 100 stays.
      if (o.main_memory_fraction < 0) o.main_memory_fraction = 0.75;
      if (o.scratch_file_mb < 0) o.scratch_file_mb = keyword == 63 ? 100 : 8000;
      break;
    case 65: o.scratch_file_mb = positive_value(value, "Scratch file size (in Meg) expected."); break;
    case 66:
      o.memory_mb = positive_value(value, "Memory value expected.");
      o.virtual_memory = 1;
      break;
    case 67: o.long_case = 0, o.pause_at_start = 0; break;
    case 68: o.pause_at_start = 0; break;
    case 69: o.long_case = 1; break;
    // MAINHOG= and MAINUSE= share a field in the same way as HOG= and USE=: MAINUSE=512 stores
    // 0.5.
    case 70: o.main_hog_mb = positive_value(value, "Memory value expected."); break;
    case 71: o.main_hog_mb = positive_value(value, "Memory value expected.") / 1024.0; break;
    case 72: o.display_interval = number_value(value, "Display interval value expected."); break;
    case 73: o.flash_panel_limit = integer_value(value, "Max number of panels for \"flash\" display expected."); break;
    case 74:
      parse_layer_list("SHOWLAYERS", kShowLayersMax, &o.show_layer_count, run_wide.show_layer_names, value);
      break;
    case 75: parse_box_list("SHOWBOX", kShowBoxesMax, &run_wide.show_box_count, o.show_boxes, value); break;
    case 76: {
      const char* modes[] = {"", "NEVER", "CRASH", "ALWAYS", "START"};
      // The result is the place in `modes`: 0 for no match and negative for an abbreviation that
      // fits more than one word. The empty first entry keeps 0 free for that.
      int m = match_keyword(0, 0, value->text, 4, modes);
      if (m < 0) report_command_item_error(value, "Ambiguous parameter");
      if (m == 0) report_command_item_error(value, "Invalid value for PAUSE\nSould be NEVER, CRASH, ALWAYS or START");
      // Without this mark resolve_panel_options would set the pause mode back to 0.
      run_wide.pause_given = 1;
      if (m == 4) o.pause_at_start = 1;
      else o.pause_mode = uint8_t(m - 1);
      break;
    }
    case 77: o.grid_pass = int16_t(integer_in(value, -32768, 32767, "Pass number expected.")); break;
    case 78:
      read_int_list(kShowNodesMax, &run_wide.show_node_count, run_wide.show_nodes, value, 1, 2147483647,
                    "Integer node number expected.", format_text("More than %d nodes selected", kShowNodesMax),
                    "", "Integer node number expected.", "Integer node number expected.");
      break;
    case 79: o.max_iterations = integer_in(value, 1, 2147483647, "Integer number of iterations expected."); break;
    case 80: o.cmd_min_text_size = positive_value(value, "Min text size expected."); break;
    case 81: o.clean_cell_table = 1; break;
    case 82: o.clean_cell_table = 0; break;
    case 83: o.show_layer_ids = 1; break;
    case 84:
      o.show_aux_search = 1;
      set_aux_search_trace(1);
      break;
    case 85: o.multi_repass = 1; break;
    case 86: o.virtual_memory = 0; break;
    case 87: o.force_rule = 1; break;
    case 88: o.tavo = 1; break;
    case 89: {
      // One character is kept back for the closing zero.
      const int most = int(sizeof o.macro_prefix) - 1;
      char upper[kTokenText + 1];
      // NONE is looked for in a copy, so that the trimming does not change the prefix that is
      // stored below.
      std::snprintf(upper, sizeof upper, "%s", value->text);
      trim_blanks(upper, 1, 1, 1, 0);
      if (std::strcmp(upper, "NONE") == 0) {
        o.macro_prefix[0] = 0;
        break;
      }
      if (int(std::strlen(value->text)) > most)
        report_command_item_error(value, format_text("Macro prefixes are at most %d characters", most));
      std::memcpy(o.macro_prefix, value->text, std::strlen(value->text) + 1);
      break;
    }
    case 90:
      o.obsolete_cmd = 1;
      // Clears the macro prefix as well; a MACROS= that follows sets one again.
      o.macro_prefix[0] = 0;
      break;
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 97: {
      double v;
      if (keyword <= 92) v = positive_value(value, format_text("Panel %c dimension expected.", keyword == 91 ? 'X' : 'Y'));
      else if (keyword == 93) v = positive_value(value, "Panel X/Y expected.");
      else if (keyword == 94) v = positive_value(value, "Panel Y/X expected.");
      else v = positive_value(value, "Panel area expected.");
      // Must stay ahead of the store below: with the new value already in place, the check would
      // take it for one given earlier.
      check_panel_keyword(o, keyword, value);
      switch (keyword) {
        case 91: o.panel_x = v; break;
        case 92: o.panel_y = v; break;
        case 93: o.panel_x_by_y = v; break;
        case 94: o.panel_y_by_x = v; break;
        case 95: o.panel_area = v; break;
        // PANELKA= counts in thousands and PANELMA= in millions of square units, so PANELKA=25
        // stores 25000 and PANELMA=2 stores 2000000.
        case 96: o.panel_area = v * 1000; break;
        default: o.panel_area = v * 1000000; break;
      }
      o.panel_size_given = 1;
      break;
    }
    case 98: {
      double v = number_value(value, "Wire width value expected.");
      // Zero is a valid width, which is why positive_value is not used here; the minimum memory
      // below follows the same rule.
      if (v < 0) report_command_item_error(value, "Wire width value expected.");
      o.wire_width = v;
      break;
    }
    case 99:
      // Sets the same layer as GRID= and turns the numbers on as well, so the later of the two
      // keywords decides the layer.
      o.panel_grid_layer = int16_t(integer_in(value, -32768, 32767, "Panel grid layer expected."));
      o.grid_numbers = 1;
      break;
    case 100: o.no_log_acute = 1; break;
    case 101: {
      double v = number_value(value, "Min memory value expected.");
      if (v < 0) report_command_item_error(value, "Min memory value expected.");
      o.min_memory_mb = v;
      break;
    }
    // Reached when the keyword table and this switch do not agree, for example after a table entry
    // was added without a case.
    default: abort_run("Internal error commonky--%d", keyword);
  }
}

// Fills in what depends on several keywords at once, so it has to run after all of them have been
// read. From an area, a ratio or one side it works out the missing panel sides. A ratio with
// nothing else leaves both sides unset.
void resolve_panel_options(RUN_OPTIONS& o) {
  if (!o.nflatten_given) o.nflatten_threshold = 1;
  if (!o.cflatten_given) o.cflatten_threshold = 5;
  if (!run_wide.pause_given) o.pause_mode = 0;
  // Taken before anything is worked out, so the two flags tell what was typed and not what is
  // derived below.
  const bool x = given(o.panel_x), y = given(o.panel_y);
  // An area alone means a square panel: PANELA=10000 takes a ratio of 1 and gives 100 by 100.
  if (given(o.panel_area) && !x && !y && !given(o.panel_x_by_y) && !given(o.panel_y_by_x)) o.panel_x_by_y = 1;
  if (given(o.panel_area) && given(o.panel_x_by_y)) {
    // With area = X * Y and r = X / Y, Y is the root of area / r. An area of 10000 and X/Y of 4
    // give Y = 50 and then X = 200. The Y/X branch below does the same with the sides exchanged.
    o.panel_y = std::sqrt(o.panel_area / o.panel_x_by_y);
    o.panel_x = o.panel_area / o.panel_y;
  } else if (given(o.panel_area) && given(o.panel_y_by_x)) {
    o.panel_x = std::sqrt(o.panel_area / o.panel_y_by_x);
    // Exactly one side was given. The area or a ratio supplies the other: X = 200 with X/Y = 4
    // gives Y = 50, and X = 200 with an area of 10000 gives the same.
    o.panel_y = o.panel_area / o.panel_x;
  } else if (x != y) {
    if (given(o.panel_area)) {
      if (x) o.panel_y = o.panel_area / o.panel_x;
      else o.panel_x = o.panel_area / o.panel_y;
    } else if (given(o.panel_x_by_y)) {
      if (x) o.panel_y = o.panel_x / o.panel_x_by_y;
      else o.panel_x = o.panel_y * o.panel_x_by_y;
    } else if (given(o.panel_y_by_x)) {
      if (x) o.panel_y = o.panel_x * o.panel_y_by_x;
      else o.panel_x = o.panel_y / o.panel_y_by_x;
    } else {
      // One side alone does not fix a panel, so the run explains the choices on the console and in
      // the log and stops.
      const int console = get_message_console();
      print_wrapped_text(console, run.log_stream, "%s",
                         "     If you specify panel X or Y, you must specify both.  This can be done explicitly or by "
                         "specifing panel area, X/Y, or Y/X.");
      print_wrapped_text(console, run.log_stream, "%s", "     Keywords are PANELA, PANEL_X_BY_Y, PANEL_Y_BY_X.\n");
      print_wrapped_text(console, run.log_stream, "%s",
                         "     Since areas can be large you may also specify PANELKA=<area,\tin\tthousand\tsquare\tunits> "
                         "or PANELMA=<area,\tin\tmillion\tsquare\tunits>");
      // Has to be set before abort_run, which does not come back.
      run.short_crash_report = 1;
      abort_run("Run canceled.");
    }
  }
  // Still negative means that neither MAINMEMORY= nor SMALL or LARGE set a fraction.
  if (o.main_memory_fraction < 0) o.main_memory_fraction = 0.5;
}

// Reads boxes as pairs of corners, each corner in its own parentheses with x before y, and stores
// them as left, right, top, bottom. The corners may be any two opposite ones: (10 20)(0 5) is
// stored as 0, 10, 20, 5. `first` is the item already read, and new boxes are added behind the
// `*count` ones from earlier lists.
void parse_box_list(const char* list_name, int maximum, int16_t* count, double (*boxes)[4],
                    token_record* first) {
  token_record item = *first;
  auto is_open = [](const token_record& t) { return t.type == DELIMITER && t.text[0] == '('; };
  auto coordinate = [](token_record* t, const char* message) {
    next_command_item(t, 1, message);
    if (!is_number(*t)) report_command_item_error(t, message);
    return t->real_value;
  };
  if (!is_open(item)) report_command_item_error(&item, "\"(\" expected.");
  while (is_open(item)) {
    // Tested before the box is read, so the index used for the store below stays under the
    // maximum.
    if (*count >= maximum)
      report_command_item_error(&item, format_text("At most %d values of %s are allowed.", maximum, list_name));
    double left = coordinate(&item, "Left X expected.");
    double bottom = coordinate(&item, "Bottom Y expected.");
    if (!expect_command_delimiter(&item, 1, ")", "\")\" expected.")) report_command_item_error(&item, "\")\" expected.");
    if (!expect_command_delimiter(&item, 1, "(", "\"(\" expected.")) report_command_item_error(&item, "\"(\" expected.");
    double right = coordinate(&item, "Right X expected.");
    // Equal coordinates are refused here because the swap below can put sides in order but cannot
    // give a box a size.
    if (right == left) report_command_item_error(&item, "Bound box has zero width.");
    double top = coordinate(&item, "Top Y expected.");
    if (top == bottom) report_command_item_error(&item, "Bound box has zero heigth.");
    if (!expect_command_delimiter(&item, 1, ")", "\")\" expected.")) report_command_item_error(&item, "\")\" expected.");
    if (right < left) std::swap(left, right);
    if (top < bottom) std::swap(top, bottom);
    double* b = boxes[*count];
    b[0] = left, b[1] = right, b[2] = top, b[3] = bottom;
    *count += 1;
    if (!next_command_item(&item, 0, "")) return;
    if (!is_open(item)) {
      // The item belongs to the next keyword and is put back; at the end of the input there is
      // none, and the return above does without this.
      back_up_command_item();
      return;
    }
  }
}

// Reads one parenthesized list of names and adds them behind the `*count` names already there. The
// closing parenthesis is part of the list and is consumed, so nothing has to be put back.
void parse_layer_list(const char* list_name, int maximum, int16_t* count, char (*names)[kLayerNameSlot],
                      token_record* first) {
  token_record item = *first;
  if (!(item.type == DELIMITER && item.text[0] == '(')) report_command_item_error(&item, "\"(\" expected.");
  // Counts the names of this list alone. `*count` may already hold names from an earlier list and
  // so could not show that "()" is empty.
  int in_list = 0;
  for (;;) {
    next_command_item(&item, 1, format_text("%s layer name expected.", list_name));
    if (item.type == DELIMITER && item.text[0] == ')') {
      if (in_list == 0) report_command_item_error(&item, "Layer name expected.");
      return;
    }
    // Only delimiters and numbers are refused, so a layer whose name is also a keyword can still
    // be listed.
    if (item.type == DELIMITER || is_number(item)) report_command_item_error(&item, "Layer name expected.");
    if (*count >= maximum)
      report_command_item_error(&item, format_text("At most %d values of %s are allowed.", maximum, list_name));
    // A slot also holds the closing zero, so a name must be at least one character shorter than
    // kLayerNameSlot.
    if (std::strlen(item.text) >= size_t(kLayerNameSlot)) report_command_item_error(&item, "Layer name expected.");
    std::memcpy(names[*count], item.text, std::strlen(item.text) + 1);
    *count += 1;
    ++in_list;
  }
}

// Needed between runs in one process: parse_run_files only appends to the input files, so the next
// run would otherwise still list the design of the one before.
void reset_cmdline() { g = CmdlineState{}; }

}  // namespace engine
