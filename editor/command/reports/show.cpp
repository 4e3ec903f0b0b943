// SHOW: the current cell's components, macros and named lists as editor
// commands, to a file or the text window; TEMPLATE: the settings.
#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/environ.h"
#include "editor/command/itemtext.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/command/reports/report.h"
#include "editor/command/reports/reports.h"
#include "editor/command/reports/show.h"
#include "editor/database/celltab.h"
#include "editor/database/layers.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::reports {

using namespace editor::db;
namespace cf = formats::cellfile;

// Filled from outside this code; while list_names is unset, show_lists finds nothing and reports
// no matching lists.
ShowHooks show_hooks;

namespace {

// Values start at 1 because exec_show_cmd treats a keyword result of 0 or less as unknown, and a
// scope of 0 means that no scope was given.
enum ShowKey {
  kSelect = 1, kAll, kRoot, kLibs, kNolibs, kBinary, kAscii, kWireOutlines, kAreaOnly, kCommandsOnly,
  kLineLength, kIds, kNoIds, kByNumber, kByName, kLayersKey, kMacros, kUserMacros, kSystemMacros,
  kListsKey, kProgram, kFileKey, kTemplateKey, kAppend
};

// NOIDS and NO_IDS share one key; the journal line uses the second spelling.
const KeywordTable kShowTable{
    {kSelect, "SELECT"},           {kAll, "ALL"},
    {kRoot, "ROOT"},               {kLibs, "LIBS"},
    {kNolibs, "NOLIBS"},           {kBinary, "BINARY"},
    {kAscii, "ASCII"},             {kWireOutlines, "WIRE_OUTLINES"},
    {kAreaOnly, "AREA_ONLY"},      {kCommandsOnly, "COMMANDS_ONLY"},
    {kLineLength, "LINE_LENGTH"},  {kIds, "IDS"},
    {kNoIds, "NOIDS"},             {kNoIds, "NO_IDS"},
    {kByNumber, "BY_NUMBER"},      {kByName, "BY_NAME"},
    {kLayersKey, "LAYERS"},        {kMacros, "MACROS"},
    {kUserMacros, "USER_MACROS"},  {kSystemMacros, "SYSTEM_MACROS"},
    {kListsKey, "LISTS"},          {kProgram, "PROGRAM"},
    {kFileKey, "FILE"},            {kTemplateKey, "TEMPLATE"},
    {kAppend, "APPEND"}};
// Keywords accepted once PROGRAM 0 has switched to the older form. LAYERS, LINE_LENGTH and the
// macro and list keywords are absent, so they cannot be combined with it.
const KeywordTable kOldShowTable{
    {kSelect, "SELECT"}, {kAll, "ALL"},       {kRoot, "ROOT"},
    {kLibs, "LIBS"},     {kNolibs, "NOLIBS"}, {kBinary, "BINARY"},
    {kAscii, "ASCII"},   {kWireOutlines, "WIRE_OUTLINES"}, {kAreaOnly, "AREA_ONLY"},
    {kCommandsOnly, "COMMANDS_ONLY"}, {kFileKey, "FILE"}};

// The order matters: the journal part of exec_show_cmd uses the kind as an index into its array of
// keyword forms.
enum PatternKind { kPatAll = 0, kPatUser, kPatSystem, kPatMacros, kPatLists };
constexpr int kMaxPatterns = 100;

struct Pattern {
  int kind;
  std::string text;
};

}  // namespace

// Each key is the filter value plus one, so that NONE, filter 0, is not taken for a failed match.
// exec_show_cmd subtracts the one again.
const KeywordTable& library_filter_table() {
  static const KeywordTable t{{0 + 1, "NONE"}, {1 + 1, "ROOT"}, {2 + 1, "EDITABLE"}, {3 + 1, "ALL"}};
  return t;
}

// The names stand in the order of the filter values 0 to 3, and the mask keeps the index inside
// the array.
const char* library_filter_name(int filter) {
  static const char* const n[] = {"NONE", "ROOT", "EDITABLE", "ALL"};
  return n[filter & 3];
}

// ROOT means the same library as cell 0, not the library of the edited cell. EDITABLE checks the
// library number against the table before indexing it, so a cell with an unlisted library number
// is left out.
bool passes_library_filter(int cell_no, int filter) {
  const CellEntry& e = cell(cell_no);
  switch (filter) {
    case kLibsAll: return true;
    case kLibsRoot: return e.library == cell(0).library;
    case kLibsEditable:
      return e.library < envs.libraries.size() && (envs.libraries[e.library].flags & kLibDirect) != 0;
    default: return false;
  }
}

// Lists the used subcells by rising level, and by cell number within a level, up to the level of
// the edited cell. The marking call has to come first because the loop relies on the kCellUsed
// flag.
std::vector<int> cells_to_write(int filter) {
  std::vector<int> out;
  if (filter == kLibsNone) return out;
  mark_used_subcells(nullptr);
  int top = cell(ct.cur.cell).level;
  for (int depth = 0; depth <= top; ++depth)
    for (int n = 0; n < ct.count; ++n) {
      // The edited cell is left out here; write_components writes it last, from the level records.
      if (n == ct.cur.cell) continue;
      const CellEntry& e = cell(n);
      if (!(e.flags & kCellUsed) || e.level != depth) continue;
      if (passes_library_filter(n, filter)) out.push_back(n);
    }
  return out;
}

// ---- components ------------------------------------------------------------------

namespace {

// Sums per layer in user units, filled by write_component and printed at the end of
// write_components.
struct Totals {
  double area[256] = {}, perimeter[256] = {}, length[256] = {};
};

// The options and running state of one SHOW command, passed to all the writers. old_form and
// program come from PROGRAM 0 and PROGRAM 1 and are not set together. layers has no initial value,
// so it must be filled before the first component is written.
struct ShowRun {
  ReportOut out;
  bool ids = true;
  bool by_number = false;
  bool wire_outlines = false;
  bool area_only = false;
  bool commands_only = false;
  bool program = false;
  bool old_form = false;
  bool old_all = false;  // the older form's ALL (ROOT writes no subcells)
  uint8_t layers[256];
  Totals totals;
};

std::string point_text(Pt p) { return format_coord(p.x, p.y); }

// Falls back to the number when the property has no name or lies outside the table, so the label
// is not empty.
std::string property_text(int n) {
  if (n >= 0 && n < 256 && settings.properties[n].name[0]) return settings.properties[n].name;
  return int_text(n);
}

std::string data_type_text(int n) {
  if (n >= 0 && n < 256 && names.data_type[n][0]) return names.data_type[n];
  return int_text(n);
}

// A tag that ADD's TAG keyword reads back: digits, at most 100000.
bool tag_as_number(const std::string& s) {
  // The length limit keeps the conversion within range and still admits 100000 itself, which has
  // six digits. "100001" passes the length and digit tests but fails the last comparison; "12A"
  // fails at the letter.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stol(s) <= 100000;
}

// Writes a text as one quoted string per line, split at each CR or LF, with a space between the
// strings. A text of A, LF, B becomes two strings, A and B, each in its own quotes.
void write_quoted_text(ShowRun& r, const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", at);
    lines.push_back(command_file_text(text.substr(at, end == std::string::npos ? std::string::npos : end - at)));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string whole;
  for (const std::string& l : lines) whole += l;
  // One quote character is sought that suits all the lines together. When there is none, each line
  // chooses its own below.
  char q = choose_quote(whole);
  for (size_t i = 0; i < lines.size(); ++i) {
    char lq = q ? q : choose_quote(lines[i]);
    std::string body = r.out.quote_percent ? escape_percent(lines[i]) : lines[i];
    // The older form puts a space after the last string too, because write_layer_fields then
    // starts LAYER with one space instead of two.
    bool last = i + 1 == lines.size() && !r.old_form;
    report_text(r.out, strprintf("%c%s%c%s", lq, body.c_str(), lq, last ? "" : " "));
  }
}

// The older form knows only a numeric tag, and "0" there means no tag. The newer form writes the
// ID, then each property in block order, turning the tag property into TAG= only when ADD can read
// it back as a number.
void write_component_ids(ShowRun& r, const Component& c) {
  if (r.old_form) {
    std::string t = tag_text(c);
    if (t != "0" && tag_as_number(t)) report_printf(r.out, "  TAG=%s", t.c_str());
    return;
  }
  if (r.ids) report_printf(r.out, "  ID=%d", c.id);
  if (c.property_slots.empty()) return;
  for (const PropertyEntry& p : read_property_block(c.property_slots)) {
    // A tag is read back as a number; any other text stays a property.
    if (p.number == settings.tag_property && tag_as_number(p.text)) {
      report_printf(r.out, "  TAG=%s", p.text.c_str());
      continue;
    }
    std::string label = r.by_number ? int_text(p.number) : property_text(p.number);
    std::string q = r.out.quote_percent ? command_file_quote(p.text) : command_file_quote(p.text);
    report_text(r.out, "  PROP=(" + label + "," + q + ")");
  }
}

// Writes layer, data type and then the identification fields. A data type of 0 is not written, and
// BY_NUMBER replaces the names with numbers. The older form has no data type field and returns
// before the identification fields.
void write_layer_fields(ShowRun& r, const Component& c) {
  if (r.old_form) {
    report_printf(r.out, c.type == cf::kText ? " LAYER %s" : "  LAYER %s", layer_text(c.layer).c_str());
    return;
  }
  if (r.by_number) report_printf(r.out, "  LAYER=%d", c.layer);
  else report_printf(r.out, "  LAYER=%s", layer_text(c.layer).c_str());
  if (c.datatype != 0) {
    if (r.by_number) report_printf(r.out, " DATA_TYPE=%d", c.datatype);
    else report_printf(r.out, "  DATA_TYPE=%s", data_type_text(c.datatype).c_str());
  }
  write_component_ids(r, c);
}

// Only the low three bits count; orientation 0 writes nothing.
void write_orientation(ShowRun& r, int o) {
  if (o & 7) report_printf(r.out, "  %s", orientation_name(o & 7));
}

// Label and point go out in a single call, so the line breaking of report_text cannot separate
// them or split the coordinates.
void write_point(ShowRun& r, const char* label, Pt p) { report_text(r.out, label + point_text(p)); }

// Writes one record as an ADD command and adds its measures to the layer totals. report_service is
// called before the layer filter, so components that are filtered out also count towards the next
// look at <Esc>. After a cancel the record loops still run to their end, but each further call
// returns at once.
void write_component(ShowRun& r, const uint8_t* rec) {
  if (r.out.cancelled || report_service(r.out)) return;
  int type = rec_type(rec);
  Component c = decode_record(rec);
  bool instance = type == cf::kCell || type == cf::kArray;
  // Cells and arrays have no layer of their own here; entry 0 of the layer list decides whether
  // they are written.
  if (!r.layers[instance ? 0 : c.layer]) return;
  if (r.old_form && instance && !r.program) {
    // (the library test of the older form is made by the caller)
  }
  // Boxes are measured as boxes, not polygons, so points holds just the two corners that the box
  // branch writes.
  Measured m = measure(c, rec, false);
  std::string f = units_format();
  if (type == cf::kText) {
    // Texts, cells and arrays leave the function before the totals, so an AREA_ONLY report has
    // nothing to take from them.
    if (r.area_only) return;
    report_printf(r.out, "ADD  %s", component_type_name(type));
    report_text(r.out, "=");
    write_quoted_text(r, c.text);
    write_layer_fields(r, c);
    report_text(r.out, "  SIZE=" + strprintf(f.c_str(), double(c.text_size) / util.div));
    // For a text record the count field carries the justification and the kind field the
    // orientation.
    report_printf(r.out, "  JUST=%s", justification_name(c.count));
    write_orientation(r, c.kind);
    write_point(r, "  AT ", m.points[0]);
    report_text(r.out, "\n");
    return;
  }
  if (instance) {
    if (r.area_only) return;
    const CellEntry& placed = cell(rec_u16(rec, 6));
    report_printf(r.out, "ADD  %s", component_type_name(type));
    report_text(r.out, " " + command_file_quote(placed.name, '"'));
    write_component_ids(r, c);
    if (type == cf::kArray) {
      report_printf(r.out, "  N=(%d,%d)", c.columns, c.rows);
      // A count of 0 is treated as 1 to keep the remainder and the division below defined.
      int32_t cols = c.columns ? c.columns : 1, rows = c.rows ? c.rows : 1;
      // Stored y is negated, so the vertical span changes sign to give the step as the user enters
      // it.
      int32_t sy = -c.span_y;
      // STEP is used only if both spans divide evenly into database units; otherwise QSTEP gives
      // the whole span, so no rounded step is written. With 1000 units to the user unit, 4 columns
      // over 3000 give a step of 0.750, while 3 columns over 1000 leave a remainder and give 1.000
      // as the QSTEP value.
      if (c.span_x % cols == 0 && sy % rows == 0)
        report_printf(r.out, "  STEP=(%.3f,%.3f)", double(c.span_x) / cols / util.div, double(sy) / rows / util.div);
      else
        report_printf(r.out, "  QSTEP=(%.3f,%.3f)", double(c.span_x) / util.div, double(sy) / util.div);
    }
    write_orientation(r, c.kind);
    write_point(r, "  AT ", m.points[0]);
    report_text(r.out, "\n");
    return;
  }
  if (!r.area_only) {
    report_printf(r.out, "ADD  %s", component_type_name(type));
    write_layer_fields(r, c);
    if (type == cf::kBox) {
      write_point(r, "  AT ", m.points[0]);
      write_point(r, " ", m.points[1]);
    } else {
      if (type == cf::kWire) {
        report_printf(r.out, "  TYPE=%d", m.wire_type);
        report_text(r.out, "  WIDTH=" + strprintf(f.c_str(), double(m.width) / util.div));
      }
      for (size_t i = 0; i < m.points.size(); ++i) write_point(r, i ? " " : "  AT ", m.points[i]);
    }
    report_text(r.out, "\n");
    // The outline follows as a comment line, so reading the file back still adds only the wire.
    if (type == cf::kWire && r.wire_outlines) {
      report_text(r.out, "! OUTLINE");
      for (const Pt& p : wire_outline(c)) write_point(r, " ", p);
      report_text(r.out, "\n");
    }
  }
  // Reached by AREA_ONLY as well, which skips the ADD text but needs the sums. Lines have counts
  // set to false and are left out.
  if (!r.commands_only && m.counts) {
    r.totals.area[c.layer] += m.area;
    r.totals.perimeter[c.layer] += m.perimeter;
    r.totals.length[c.layer] += m.length;
  }
}

// Used for subcells; deleted records are still in the block and have to be skipped here.
void write_cell_records(ShowRun& r, int cell_no) {
  for_each_block_record(cell_no, [&](uint8_t* rec) {
    if (!rec_deleted(rec)) write_component(r, rec);
  });
}

// Writes the optional PROGRAM 1 header, then the subcells, each between EDIT CELL and EXIT, then
// the edited cell and finally the layer totals. The caller passes kLibsNone as the filter for
// every scope except ALL.
void write_components(ShowRun& r, bool selected_only, bool all_scope, int filter) {
  if (r.program) {
    report_printf(r.out, "!* TAVO_VERSION=%s\n", "4.88");
    report_printf(r.out, "!* USER_UNIT=%d DATA_BASE_UNITS\n", util.div);
    report_printf(r.out, "!* ROOT_CELL=%s\n", ct.cur.name.c_str());
    report_printf(r.out, "!* RESOLUTION=%d DATA_BASE_UNITS\n", settings.resolution > 0 ? settings.resolution : 1);
    report_printf(r.out, "!* PROG=%d\n", 1);
    report_printf(r.out, "!* BY_NUMBER=%d\n", r.by_number ? 1 : 0);
    for (int n = 1; n < 256; ++n) {
      if (!lt.layers[n].name[0]) continue;
      report_printf(r.out, "!* LAYER %d NAME=\"%s\" ", n, lt.layers[n].name);
      // The layer table holds half the width, so it is doubled, in 64 bits to keep a large value
      // from overflowing.
      report_text(r.out, "WIDTH=" + format_units(int64_t(2) * lt.layers[n].half_width));
      report_text(r.out, "  SPACE=" + format_units(lt.layers[n].spacing));
      report_text(r.out, "\n");
    }
    report_text(r.out, "\n");
  }
  report_printf(r.out, selected_only ? "! Selected components in %s:\n\n" : "! Components in %s:\n\n", ct.cur.name.c_str());
  // The older form writes every subcell, leaving out library cells unless
  // LIBS was given.
  bool subcells = r.old_form ? r.old_all : filter != kLibsNone;
  if (all_scope && subcells) {
    // The older form asks for all subcells and drops library cells itself in the next test, since
    // kLibsNone would make cells_to_write return an empty list.
    for (int n : cells_to_write(r.old_form ? kLibsAll : filter)) {
      const CellEntry& e = cell(n);
      if (r.old_form && filter == kLibsNone && e.library != 0) continue;
      report_printf(r.out, "EDIT CELL %s\n", e.name.c_str());
      // On replay the cell is emptied before the ADD commands that follow, so its contents are
      // replaced and not doubled. Protection and blanking are lifted before everything is
      // selected.
      report_text(r.out, "UNPROTECT ALL; UNBLANK ALL; SELECT ALL\n");
      report_text(r.out, "XSELECT OFF; DELETE; XSELECT ON\n");
      // Because stored y is negated, the lower-left corner takes the larger stored y, box[3], and
      // the upper-right corner takes box[1].
      report_text(r.out, "VIEW BOX " + point_text({e.box[0], e.box[3]}) + " " + point_text({e.box[2], e.box[1]}) + "\n");
      write_cell_records(r, n);
      report_printf(r.out, "EXIT ! CELL %s\n", e.name.c_str());
      report_text(r.out, "\n");
    }
  }
  if (store_ready())
    for_each_level_record([&](uint8_t* rec) {
      // A record with neither of these two bits set is not selected.
      if (selected_only && !(rec[1] & 0x30)) return;
      write_component(r, rec);
    });
  // Totals are left out for ALL and ROOT, whose output would mix several cells or is meant as
  // commands only in part; they appear for a selection unless COMMANDS_ONLY is given.
  if (!r.commands_only && !all_scope) {
    report_text(r.out, "! layer:   perimeter         area   wire length\n");
    // The # is replaced by the number of decimals of the database unit: with 3 decimals the format
    // becomes "%13.3f". Area keeps two decimals regardless.
    std::string f = replace_hash_chars("%13.#f", char('0' + util.decimals));
    for (int n = 0; n < 256; ++n) {
      if (r.totals.perimeter[n] == 0 && r.totals.length[n] == 0) continue;
      if (r.by_number) report_printf(r.out, "!- %d", n);
      else report_printf(r.out, "!- %4s", layer_text(n).c_str());
      report_text(r.out, " " + strprintf(f.c_str(), r.totals.perimeter[n]));
      report_printf(r.out, "%13.2f", r.totals.area[n]);
      report_text(r.out, " " + strprintf(f.c_str(), r.totals.length[n]));
      report_text(r.out, "\n");
    }
  }
  report_text(r.out, "\n");
}

// ---- macros and lists ------------------------------------------------------------

void show_count(ShowRun& r, int n, const char* none, const char* one, const char* many, const std::string& pat) {
  if (!r.out.screen || r.program) return;
  if (n == 0) report_printf(r.out, none, pat.c_str());
  else if (n == 1) report_printf(r.out, one, pat.c_str());
  else report_printf(r.out, many, n, pat.c_str());
}

// The screen shows the value as it is, falling back to double quotes when no quote character suits
// it. A file gets the quoting that a command file needs.
std::string macro_value_text(ShowRun& r, const std::string& v) {
  if (r.out.screen) {
    char q = choose_quote(v);
    if (!q) q = '"';
    return q + v + q;
  }
  return command_file_quote(v);
}

void show_user_macros(ShowRun& r, const std::string& pat) {
  std::vector<const MacroEntry*> found;
  match_macros(pat, true, &found, false);
  // Sorted by name and then level, so entries of the same name at different levels stand together.
  std::sort(found.begin(), found.end(), [](const MacroEntry* a, const MacroEntry* b) {
    return a->name != b->name ? a->name < b->name : a->level < b->level;
  });
  show_count(r, int(found.size()), "! No user defined macros match \"%s\"\n", "! 1 user defined macro matches \"%s\"\n\n",
             "! %d user defined macros match \"%s\"\n\n", pat);
  for (const MacroEntry* e : found) {
    if (r.program) {
      // PROGRAM 1 output labels each macro GLOBAL whatever its level, and gives an uninitialized
      // one a single blank instead of the notice shown otherwise.
      if (e->value) report_text(r.out, "GLOBAL " + e->name + "=" + macro_value_text(r, *e->value) + "\n");
      else report_printf(r.out, "GLOBAL %s=\" \"\n", e->name.c_str());
    } else if (e->value) {
      report_text(r.out, std::string(e->level ? "LOCAL " : "GLOBAL ") + e->name + "=" + macro_value_text(r, *e->value) + "\n");
    } else {
      report_printf(r.out, "GLOBAL %s=\"---(Uninitialized)---\"\n", e->name.c_str());
    }
  }
  report_text(r.out, "\n");
}

void show_system_macros(ShowRun& r, const std::string& pat) {
  std::vector<const SystemMacroRow*> rows;
  for (const SystemMacroRow& row : system_macro_table())
    if (macro_pattern_match(pat, row.name)) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](const SystemMacroRow* a, const SystemMacroRow* b) {
    return a->code != b->code ? a->code < b->code : std::strcmp(a->name, b->name) < 0;
  });
  show_count(r, int(rows.size()), "! No system macros match \"%s\"\n", "! 1 system macro matches \"%s\"\n\n",
             "! %d system macros match \"%s\"\n\n", pat);
  if (!rows.empty() && !r.program) report_printf(r.out, "!    %-12s %-20s%s\n", "Name", "Value", "Description");
  for (const SystemMacroRow* row : rows) {
    std::string v = command_file_text(eval_system_macro(*row, ""));
    if (r.program) {
      report_printf(r.out, "$SYS %s %s\n", row->name, v.c_str());
      continue;
    }
    int name_len = int(std::strlen(row->name));
    // Name and value share 30 columns so that descriptions line up. A name of up to 14 characters
    // leaves 16 for the value, and one of 20 leaves 10.
    int field = 30 - std::max(name_len, 14);
    report_printf(r.out, "$ %-14s %-*s ", row->name, field, v.c_str());
    report_printf(r.out, " %s\n", row->description);
  }
  report_text(r.out, "\n");
}

void show_lists(ShowRun& r, const std::string& pat) {
  std::vector<ListName> lists;
  if (show_hooks.list_names) lists = show_hooks.list_names(pat);
  show_count(r, int(lists.size()), "! No lists match \"%s\"\n", "! 1 list matches \"%s\"\n\n", "! %d lists match \"%s\"\n\n",
             pat);
  for (const ListName& l : lists) report_printf(r.out, "LIST %s #%s\n", l.local ? "LOCAL" : "GLOBAL", l.name.c_str());
  report_text(r.out, "\n");
}

}  // namespace

// ---- SHOW ------------------------------------------------------------------------

void exec_show_cmd() {
  // The command runs in fixed stages: read the keywords, check conflicts, settle scope and filter,
  // ask for a file name if needed, let the user pick, write the output and journal the command.
  // Conflicts are checked after the loop because most keywords may come in any order.
  ShowRun r;
  std::memset(r.layers, 1, sizeof r.layers);
  std::vector<Pattern> patterns;
  int scope = 0;  // 0 none, kSelect, kAll, kRoot
  // -1 means that no library keyword was given, which lets the defaults below differ from an
  // explicit NONE.
  int filter = -1;
  bool layers_given = false, templ = false, append = false, file_given = false, screen = false;
  bool by_name = false;
  int line_length = 0;
  bool first = true;
  std::string file;
  auto add_pattern = [&](int kind, const char* what) {
    if (int(patterns.size()) >= kMaxPatterns) error("More than %d macro search strings specified", kMaxPatterns);
    patterns.push_back({kind, get_match_arg(0, what)});
  };
  for (;;) {
    // The # form is taken before the keyword scanner sees it; its pattern applies to user macros,
    // system macros and lists.
    if (peek_char() == '#') {
      ++sc.i_scan;
      add_pattern(kPatAll, "macro");
      first = false;
      continue;
    }
    // The table is chosen anew for every keyword, so PROGRAM 0 affects all that follow it. This is
    // why PROGRAM must come first.
    int t = xget_keyword(r.old_form ? kOldShowTable : kShowTable, kKeyword, "");
    int cls = sc.token_class;
    if (cls == kEnd) break;
    if (cls == kStar && first) {
      screen = true;
      first = false;
      continue;
    }
    // A bare name or a quoted string is the output file, but the older form accepts only the
    // quoted string. A second file name is an error.
    if (cls == kString || (cls == kName && !r.old_form)) {
      if (file_given) error("Expected keyword");
      file.assign(sc.name_text, size_t(sc.name_len));
      file_given = true;
      first = false;
      continue;
    }
    if (cls != kWord) error("Expected keyword");
    if (t <= 0) error("Unrecognizable keyword");
    switch (t) {
      case kSelect: case kAll: case kRoot:
        scope = t;
        // ALL does not override an earlier LIBS, and a later LIBS replaces this value, so both
        // orders of the two keywords give the same result.
        if (t == kAll && r.old_form && filter < 0) filter = kLibsNone;
        break;
      case kLibs:
        if (r.old_form) {
          filter = kLibsAll;
        } else {
          int k = xget_keyword(library_filter_table(), kKeyword, "");
          if (sc.token_class != kWord || k < 1) error("Expected NONE, ROOT, EDITABLE or ALL keyword");
          filter = k - 1;
        }
        break;
      case kNolibs: filter = kLibsNone; break;
      case kBinary:
        if (!first) error("BINARY keyword out of order -- must be first keyword");
        if (r.old_form) error(file_given ? "BINARY show files not yet implemented" : "Cannot display binary output on screen");
        // The binary report reads the rest of the command itself, so nothing collected here is
        // used.
        exec_show_binary();
        return;
      case kAscii: break;
      case kWireOutlines: r.wire_outlines = true; break;
      case kAreaOnly: r.area_only = true; break;
      case kCommandsOnly: r.commands_only = true; break;
      case kLineLength: line_length = get_int_arg(70, 8010, "maximum output line length"); break;
      case kIds: r.ids = true; break;
      case kNoIds: r.ids = false; break;
      case kByNumber: r.by_number = true; break;
      case kByName: by_name = true; break;
      case kLayersKey:
        get_layer_list_arg(r.layers, false);
        if (std::find(r.layers, r.layers + 256, 1) == r.layers + 256) error("Layer list is empty");
        layers_given = true;
        break;
      case kMacros: add_pattern(kPatMacros, "macro"); break;
      case kUserMacros: add_pattern(kPatUser, "macro"); break;
      case kSystemMacros: add_pattern(kPatSystem, "macro"); break;
      case kListsKey: add_pattern(kPatLists, "list"); break;
      case kProgram: {
        if (!first) error("PROGRAM keyword out of order -- must be first keyword");
        int n = get_int_arg(0, 1, "program form");
        if (n == 0) r.old_form = true;
        else r.program = true;
        break;
      }
      case kFileKey: {
        if (peek_char() == '=') ++sc.i_scan;
        int n = get_typed_name_arg(kNameOptional, kFileName, "output file name or <Enter> for screen display",
                                   "file name, *, or end of command");
        if (n) file.assign(sc.name_text, size_t(n));
        else screen = true;
        file_given = true;
        break;
      }
      case kTemplateKey: templ = true; break;
      case kAppend: append = true; break;
      default: error("Unrecognizable keyword");
    }
    first = false;
  }
  if (append && file_given) error("Incompatible keywords APPEND/FILE");
  if (r.by_number && by_name) error("Incompatible keywords -- BY_NUMBER / BY_NAME");
  if ((scope == kAll || scope == kRoot) && r.area_only) error("Incompatible keywords -- ALL / AREA_ONLY");
  if (r.commands_only && r.area_only) error("Incompatible keywords -- COMMANDS_ONLY / AREA_ONLY");
  if (r.wire_outlines && r.area_only) error("Incompatible keywords -- WIRE_OUTLINES / AREA_ONLY");
  if (append) {
    if (report_state.last_show_file.empty()) error("There is no previous 'SHOW ... FILE=file_name' command");
    file = report_state.last_show_file;
  }
  if (scope == 0) {
    // Patterns or TEMPLATE alone write no components. Otherwise a layer list alone implies ALL,
    // and a plain SHOW means the selection.
    if (!patterns.empty() || templ) scope = 0;
    else if (layers_given) scope = kAll;
    else scope = kSelect;
    if (scope == kAll && filter < 0) filter = kLibsAll;
  }
  if (scope == kAll && filter < 0) filter = r.old_form ? kLibsNone : kLibsAll;
  if (scope == kRoot) filter = kLibsNone;
  r.old_all = scope == kAll;
  if (!file_given && !append && !screen) {
    int n = get_typed_name_arg(kNameOptional, kFileName, "output file name or <Enter> for screen display",
                               "file name, *, or end of command");
    if (n) file.assign(sc.name_text, size_t(n));
    else screen = true;
  } else {
    expect_end_of_command();
  }
  if (!screen) file = add_default_extension(file, ".SHO");
  // An explicit LINE_LENGTH wins; otherwise PROGRAM 1, TEMPLATE and macro or list output get 8010,
  // so long values are rarely broken, and component listings get 80.
  r.out.line_length = line_length ? line_length
                      : (r.program || templ || !patterns.empty()) ? 8010
                                                                  : r.old_form ? 80 : 80;
  if (r.old_form) r.out.line_length = 80;
  bool made_selection = false;
  // The user is asked to pick only when the selection is empty. made_selection records a
  // successful pick so that a screen listing can undo it afterwards.
  if (scope == kSelect && selected_count() == 0 && embedded_select_allowed()) {
    embedded_select();
    made_selection = selected_count() > 0;
  }
  InterruptEnabled interruptible;
  if (screen) {
    r.out.screen = true;
    tputs(kNormalColor, "Press <Esc> to stop.\n");
  } else {
    open_report_file(r.out, file, append);
    r.out.quote_percent = true;
    // Set only for files, so a screen listing in between does not change what a later APPEND
    // continues.
    report_state.last_show_file = file;
  }
  if (templ) write_settings(r.out);
  for (const Pattern& p : patterns) {
    if (p.kind == kPatAll || p.kind == kPatUser || p.kind == kPatMacros) show_user_macros(r, p.text);
    if (p.kind == kPatAll || p.kind == kPatSystem || p.kind == kPatMacros) show_system_macros(r, p.text);
    if (p.kind == kPatAll || p.kind == kPatLists) show_lists(r, p.text);
  }
  if (scope) write_components(r, scope == kSelect, scope == kAll || scope == kRoot, scope == kAll ? filter : kLibsNone);
  // For a file this ends the command, so neither the closing call nor the journal line is reached.
  // A cancelled screen listing carries on and is journaled.
  if (r.out.cancelled) end_cancelled_report(r.out);  // a file: no return
  close_report_file(r.out);
  // A listing on the screen waits until the user has read it.
  if (screen) end_listing();
  // The journal line.
  journal_append(screen ? "! SHOW" : "SHOW");
  if (r.old_form) {
    journal_append(" PROG=0 ASCII");
    if (scope == kSelect) journal_append(" SELECT");
    else if (scope == kRoot) journal_append(" ROOT");
    else if (scope == kAll) journal_append(" ALL %s", filter == kLibsNone ? "NOLIBS" : "LIBS");
    // Clearing the scope keeps the newer scope keywords below from being added to the older form's
    // line.
    scope = 0;  // written
  } else if (r.program) {
    journal_append(" PROG=1");
  }
  if (templ) journal_append(" TEMPLATE");
  if (layers_given) {
    // A list that includes every layer is the same as none, so it is not journaled.
    bool all = std::find(r.layers, r.layers + 256, 0) == r.layers + 256;
    if (!all) journal_layer_list(" LAYERS=", r.layers, 1);
  }
  if (scope == kSelect) journal_append(" SELECT");
  else if (scope == kRoot || scope == kAll) journal_append(" ALL LIBS=%s", library_filter_name(filter));
  if (r.by_number) journal_append(" BY_NUMBER");
  if (!r.ids) journal_append(" NO_IDS");
  if (r.wire_outlines) journal_append(" WIRE_OUTLINES");
  if (r.area_only) journal_append(" AREA_ONLY");
  if (r.commands_only) journal_append(" COMMANDS_ONLY");
  for (const Pattern& p : patterns) {
    static const char* const forms[] = {" #%s", " USER_MACROS=%s", " SYSTEM_MACROS=%s", " MACROS=%s", " LISTS=%s"};
    journal_append(forms[p.kind], p.text.c_str());
  }
  if (screen) {
    journal_append(" FILE=*");
    if (made_selection) {
      journal_append("~UNSELECT ALL");
      if (select_hooks.unselect_all) select_hooks.unselect_all();
    }
  } else {
    // Always: a replay writes the same lines (the older form has no
    // LINE_LENGTH keyword).
    if (!r.old_form) journal_append(" LINE_LEN=%d", r.out.line_length);
    // The ! turns the file name that follows into a comment, because APPEND and FILE together
    // would be rejected on replay.
    if (append) journal_append(" APPEND !");
    journal_append(" FILE=");
    journal_data(command_file_quote(file, '"'));
  }
}

}  // namespace editor::reports
