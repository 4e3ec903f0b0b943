/*
 * Stores user macros, computes system macros, and carries out the commands that declare, assign
 * and remove macros. Entries live in macros.list, while macros.index finds them by name and
 * macros.local_count counts the locals of each command file level; new_macro and unlink keep the
 * three in step. find_macro resolves a name by scope and then falls back to the system table,
 * whose rows eval_system_macro turns into text. exec_macro_decl_cmd reads a value through
 * read_macro_value, journals it and only then stores it.
 */
#include "editor/command/macro.h"

#include <cstring>
#include <vector>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/display_hooks.h"
#include "editor/command/console.h"
#include "editor/command/expr.h"
#include "editor/command/itemtext.h"
#include "editor/command/journal.h"
#include "editor/command/hooks.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace editor {

MacroState macros;
SystemMacroState sysmac;
// Takes a pattern and an erase flag and returns a count. It may be unset, so callers test it
// first.
std::function<int(const std::string&, bool)> match_lists_hook;

// The index holds iterators into the list, so the two have to be cleared together. Serials start
// again at 1, which is harmless only because no older entry is left to compare with.
void reset_macros() {
  macros.list.clear();
  macros.index.clear();
  std::memset(macros.local_count, 0, sizeof macros.local_count);
  macros.next_serial = 1;
  macros.pending.reset();
}

// Each row holds a name, the kind of wildcard, a help text and the code that eval_system_macro
// switches on. Kind 2 wants digits in place of the star, kind 1 takes whatever follows, and kind 0
// allows one part without dots if the name has a star. Rows may share a code, as HOME and HOME.*
// do; find_macro takes the first row that fits.
const std::vector<SystemMacroRow>& system_macro_table() {
  static const std::vector<SystemMacroRow> rows = {
      {"AUX", 0, "Name of AUX directory (Obsolete)", 1},
      {"TMP", 0, "Name of TMP directory", 2},
      {"N.HOME", 0, "Number of directories on TAVO_HOME path", 3},
      {"HOME", 0, "Same as HOME.1", 4},
      {"HOME.*", 2, "Name of HOME directory number *", 4},
      {"LIB.TYPE.*", 2, "Edit code for library directory number *  -- see manual", 5},
      {"LIB.TYPE", 0, "Same as LIB.TYPE.1", 5},
      {"N.LIBS", 0, "Number of library directories on TAVO_PATH", 6},
      {"LIB", 0, "Same as LIB.1", 7},
      {"LIB.*", 2, "Name of library directory number *", 7},
      {"N.CMD.DIRS", 0, "Number of directories on TAVO_CMD_PATH", 8},
      {"CMD.DIR", 0, "Same as CMD.DIR.1", 9},
      {"CMD.DIR.*", 2, "Name of CMD directory number *", 9},
      {"N.DRC.DIRS", 0, "Number of directories on DRC_PATH", 10},
      {"DRC.DIR", 0, "Same as DRC.DIR.1", 11},
      {"DRC.DIR.*", 2, "Name of DRC directory number *", 11},
      {"JOU", 0, "Journal file name", 12},
      {"START.CMD", 0, "Name of startup.CMD file", 13},
      {"ALWAYS.CMD", 0, "Name of always.CMD file", 14},
      {"CELL", 0, "Name of cell you are editing now", 15},
      {"NEW.CELL", 0, "0 if CELL is old, 1 if CELL is new", 16},
      {"SHORT.CELL", 0, "Same as CELL", 17},
      {"CELL.ROOT", 0, "Name of cell you were editing when you started TAVO", 18},
      {"SHORT.ROOT", 0, "First 8 characters CELL.ROOT", 19},
      {"RES.STEP", 0, "Resolution step size", 20},
      {"RES.MODE", 0, "Resolution mode", 21},
      {"SNAP.ANGLE", 0, "Snap angle", 22},
      {"SNAP.OFFSET", 0, "Snap offset", 23},
      {"SNAP.STEP", 0, "Snap step size", 24},
      {"VIEW.CENTER", 0, "Center of current view window", 25},
      {"VIEW.BOX", 0, "Current view window", 26},
      {"VIEW.SCALE", 0, "Current view scale", 27},
      {"SELECT.BOX", 0, "Bounding box for selected components", 28},
      {"MAX.CELL", 0, "Maximum cell table entry number", 29},
      {"MENU", 0, "Name of current menu", 30},
      {"ID.MAX", 0, "Next item added will have ID ID.MAX+1", 31},
      {"N.SELECT", 0, "Number of selected components", 32},
      {"TIMER", 0, "Time (in seconds) from start of edit session", 33},
      {"MAX.COORD", 0, "Maximum allowable coordinate value", 34},
      {"EXEC.DIR", 0, "Directory containing current .CMD file", 35},
      {"EXEC.FILE", 0, "Full name of current .CMD file", 36},
      {"CELL.NAME", 0, "Name of current cell", 37},
      {"CELL.NAME.*", 2, "Name of cell table entry number *", 37},
      {"CELL.BOX", 0, "Same as CELL_BOX.current_cell_no", 38},
      {"CELL.BOX.*", 2, "Bounding box for cell table entry number *", 38},
      {"CELL.EDIT", 0, "Same as CELL_EDIT.current_cell_no", 39},
      {"CELL.EDIT.*", 2, "Edit code for any cell in cell table", 39},
      {"SUBCELL.EDIT.*", 2, "Edit code for subcells -- see manual", 40},
      {"CELL.LIB.NUMBER", 0, "Same as CELL.LIB.NUMBER.current_cell_no", 41},
      {"CELL.LIB.NUMBER.*", 2, "Library number for cell table entry *", 41},
      {"CELL.LIB.TYPE", 0, "Same as CELL.LIB.TYPE.current_cell_no", 42},
      {"CELL.LIB.TYPE.*", 2, "Library type for cell table entry *", 42},
      {"CELL.DEPTH", 0, "Same as CELL.DEPTH.current_cell_no", 43},
      {"CELL.DEPTH.*", 2, "Subcell nesting depth for cell table entry * -- see manual", 43},
      {"LAST.POS", 0, "Last single point digitized", 44},
      {"LAST.BOX", 0, "Last box digitized", 45},
      {"LAST.DISP", 0, "Last displacement digitized", 46},
      {"LAST.RULER.POS.0", 0, "Initial point for last completed ruler command", 47},
      {"LAST.RULER.POS.1", 0, "Final point for last completed ruler command", 48},
      {"LAYER.NAME.*", 0, "Layer name for layer number *", 49},
      {"LAYER.PAT.*", 0, "Pattern number used to display layer_id *", 50},
      {"LAYER.PEN.*", 0, "Pen number used to plot layer *", 51},
      {"LAYER.COLOR.*", 0, "Color number for layer *", 52},
      {"LAYER.STREAM.LAYER.*", 0, "Stream layer number for layer *", 53},
      {"LAYER.STREAM.DATA.TYPE.*", 0, "Stream data type number for layer *", 54},
      {"LAYER.STREAM.TEXT.TYPE.*", 0, "Stream text type number for layer *", 55},
      {"LAYER.CIF.LAYER.*", 0, "CIF layer name for layer *", 56},
      {"LAYER.WIRE.WIDTH.*", 0, "Default wire width for layer *", 57},
      {"LAYER.SPACE.*", 0, "Default spacer size for layer *", 58},
      {"LAYER.NUMBER.*", 0, "Layer number for layer_id *", 59},
      {"LAYER.BLANKED.ROOT.*", 0, "1 => Layer_id * blanked in root", 60},
      {"LAYER.BLANKED.CELL.*", 0, "1 => Layer_id * blanked in subcells", 61},
      {"LAYER.PROTECTED.*", 0, "1 => Layer_id * protected", 62},
      {"USE.LAYER", 0, "Default layer", 63},
      {"USE.WIRE.TYPE", 0, "Default wire type", 64},
      {"USE.ARC.TYPE", 0, "Default arc type", 65},
      {"USE.N.SIDES", 0, "Default N_SIDES for circles, arcs, and rings", 66},
      {"USE.TEXT.JUST", 0, "Default text justification", 67},
      {"SPACER.ON", 0, "Current value of SPACER ON/OFF parameter", 68},
      {"SPACER.SPACE", 0, "Current SPACER spacing", 69},
      {"SPACER.STYLE", 0, "Current SPACER style number", 70},
      {"SPACER.TRACK.LAYERS", 0, "Current value of SPACER TRACK_LAYERS ON/OFF parameter", 71},
      {"ADD.*", 1, "ADD command for component described by ITEM *", 72},
      {"LIST.EOL.*", 1, "1/-1 if passed end/start of list named *, 0 otherwise", 73},
      {"LIST.EMPTY.*", 1, "1 if all components on list named * have been deleted, 0 otherwise", 74},
      {"LIST.INDEX.*", 1, "Current value of list index for list named *", 75},
      {"LIST.LEN.*", 1, "Number of components on list named *", 76},
      {"BLANKED.ROOT.LAYERS", 0, "List of blanked root layers", 77},
      {"BLANKED.CELL.LAYERS", 0, "List of blanked cell layers", 78},
      {"PROTECTED.LAYERS", 0, "List of protected layers", 79},
  };
  return rows;
}

namespace {

// Globals are level 0 and visible everywhere; a local is visible in its own command file. With
// caller set, the locals one level down are visible too: at level 3 those of level 2, but not
// those of level 1.
bool visible(const MacroEntry& e, bool caller) {
  if (e.level == 0) return true;
  if (e.level == files.cur) return true;
  return caller && files.cur == e.level + 1;
}

bool system_match(const SystemMacroRow& row, const std::string& ref) {
  const char* a = row.name;
  size_t i = 0;
  for (; *a; ++a) {
    if (*a == '*') {
      // The rest may be anything, even nothing: ADD. with no item after it still matches.
      if (row.wild == 1) return true;
      if (row.wild == 2) {
        // Digits must run to the end of the name, so HOME.12 fits HOME.* and HOME.1A does not. No
        // digits at all also fits; read_index then sees the value 0.
        size_t j = i;
        while (j < ref.size() && ref[j] >= '0' && ref[j] <= '9') ++j;
        return j == ref.size();
      }
      // One part without a dot is accepted: LAYER.NAME.5 fits LAYER.NAME.*, but LAYER.NAME.A.B
      // does not.
      size_t j = i;
      while (j < ref.size() && ref[j] != '.') ++j;
      return j == ref.size() && a[1] == 0;
    }
    if (i >= ref.size() || ref[i] != *a) return false;
    ++i;
  }
  // Both names have to end together, otherwise the row HOME would also catch HOME.1.
  return i == ref.size();
}

void index_add(std::list<MacroEntry>::iterator it) { macros.index[it->name].push_back(it); }

// Removes an entry from the index, the local count and the list. The list entry goes last, because
// its name and level are read up to that point. An emptied index slot is dropped as well, so a
// reference to that slot held by a caller is dead afterwards.
void unlink(std::list<MacroEntry>::iterator it) {
  auto& v = macros.index[it->name];
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == it) {
      v.erase(v.begin() + static_cast<long>(i));
      break;
    }
  if (v.empty()) macros.index.erase(it->name);
  if (it->level && macros.local_count[it->level] > 0) --macros.local_count[it->level];
  macros.list.erase(it);
}

}  // namespace

// User entries are tried before the system table, and the result is empty when neither has the
// name. The pointer in r.user stays good until that entry is unlinked, since list nodes do not
// move when others come and go.
MacroRef find_macro(const std::string& name, bool caller) {
  MacroRef r;
  auto f = macros.index.find(name);
  if (f != macros.index.end()) {
    MacroEntry* best = nullptr;
    int best_rank = -1;
    for (auto it : f->second) {
      if (!visible(*it, caller)) continue;
      // A local of the current level, then the caller's, then a global;
      // among equals the newest.
      int rank = it->level == 0 ? 0 : it->level == files.cur ? 2 : 1;
      // best_rank starts below every real rank, so the first visible entry is taken by the rank
      // test and best is set before its serial is ever read.
      if (rank > best_rank || (rank == best_rank && it->serial > best->serial)) {
        best = &*it;
        best_rank = rank;
      }
    }
    if (best) {
      r.user = best;
      return r;
    }
  }
  for (const SystemMacroRow& row : system_macro_table())
    if (system_match(row, name)) {
      r.system = &row;
      return r;
    }
  return r;
}

// Adds an entry without looking for one of the same name; where two share name and level,
// find_macro prefers the higher serial. The value is still unset on return, and
// macro_value_for_scan refuses such an entry, so callers assign one at once. Level 0 means global
// and is not counted in local_count.
MacroEntry* new_macro(const std::string& name, int level) {
  MacroEntry e;
  e.name = name;
  e.level = static_cast<uint8_t>(level);
  e.serial = macros.next_serial++;
  macros.list.push_front(std::move(e));
  auto it = macros.list.begin();
  index_add(it);
  if (level) ++macros.local_count[level];
  return &*it;
}

void add_cell_macro(const std::string& name, const std::string& value) {
  // A cell file may only bring key bindings: opening someone's cell must not
  // redefine EXIT or other macros that run commands.
  if (name.compare(0, 4, "KEY.") != 0) return;
  // A key that is already bound gets a second global entry instead of an overwrite; the newer
  // serial makes the latest binding the one that find_macro returns.
  new_macro(name, 0)->value = value;
}

// Drops the locals of a command file level and returns how many macros went. unlink lowers
// local_count, so the walk ends as soon as the last local is gone and does not start at all when
// there are none. Globals are never counted, so level 0 removes no macros.
int free_level_macros(int level) {
  int n = 0;
  for (auto it = macros.list.begin(); it != macros.list.end() && macros.local_count[level] > 0;) {
    // The successor is fetched first because unlink destroys the node that it points to.
    auto next = std::next(it);
    if (it->level == level) {
      unlink(it);
      ++n;
    }
    it = next;
  }
  // Lists of the level are dropped even if it had no macros; their number is not part of the
  // returned count.
  if (match_lists_hook) match_lists_hook(strprintf("\x01LEVEL%d", level), true);
  return n;
}

// The view has a limited life. A system value sits in one static buffer that the next system
// lookup overwrites, and a user value points into the entry itself, so it ends when the macro is
// reassigned or removed.
std::string_view macro_value_for_scan(const char* name) {
  static std::string buf;
  // While a command file has just been opened, names may still refer to the locals of the file
  // that called it, which lets arguments use the caller's macros.
  MacroRef r = find_macro(name, files.just_opened);
  if (!r) error("Macro is not declared");
  if (r.system) {
    buf = eval_system_macro(*r.system, name);
    return buf;
  }
  if (!r.user->value) error("Macro is uninitialized -- has not been assigned a value");
  return *r.user->value;
}

// Hands out the ERROR.CMD local of exactly this level and deletes it, so one declaration serves
// for one error. A global ERROR.CMD is never taken.
bool take_error_handler(int level, std::string& line) {
  auto f = macros.index.find("ERROR.CMD");
  if (f == macros.index.end()) return false;
  for (auto it : f->second)
    if (it->level == level && level != 0) {
      // The text is copied before unlink frees the entry, and the function returns at once because
      // unlink changes the very vector being looped over.
      line = it->value.value_or("");
      unlink(it);
      return true;
    }
  return false;
}

// ---- system macro values ----------------------------------------------------------

namespace {

// Counts from 1, as the macro names do: index 1 is the first directory, while 0 or an index past
// the end gives an empty string.
std::string nth(const std::vector<std::string>& v, int i) {
  return i >= 1 && i <= static_cast<int>(v.size()) ? v[static_cast<size_t>(i - 1)] : "";
}

// Highest index accepted for a numbered macro, chosen by row code. Codes without a directory list
// count cells, and without a max_cell callback there is just cell 1.
int index_max(int code) {
  switch (code) {
    case 4: return static_cast<int>(sysmac.home_dirs.size());
    case 5: case 7: return static_cast<int>(sysmac.lib_dirs.size());
    case 9: return static_cast<int>(files.cmd_dirs.size());
    case 11: return static_cast<int>(sysmac.drc_dirs.size());
    default: return sysmac.max_cell ? sysmac.max_cell() : 1;
  }
}

int read_index(const SystemMacroRow& row, const std::string& ref, size_t at) {
  int max = index_max(row.code);
  int64_t v = 0;
  for (size_t i = at; i < ref.size(); ++i) {
    v = v * 10 + (ref[i] - '0');
    // Testing after each digit keeps v small, so a very long number is rejected before it can
    // overflow. With max = 3, the index 12 passes as 1 and fails as 12.
    if (v > max) error("%s macro index out of range [%d:%d]", ref.c_str(), 1, max);
  }
  // Only code 40 accepts index 0. For the others this also catches a name without digits, such as
  // HOME., where v is still 0.
  int lo = row.code == 40 ? 0 : 1;
  if (v < lo || v > max) error("Macro index out of range [%d:%d]", 1, max);
  return static_cast<int>(v);
}

int layer_id(const std::string& ref) {
  size_t dot = ref.rfind('.');
  std::string id = dot == std::string::npos ? "" : ref.substr(dot + 1);
  if (id.empty()) error("Missing layer_id in macro \"%s\"", ref.c_str());
  if (id[0] >= '0' && id[0] <= '9') {
    // A number, digits only: "5X" names no layer (rather than layer 5 or 0).
    int n = 0;
    for (char c : id) {
      if (c < '0' || c > '9') error("Invalid layer_id \"%s\" in macro \"%s\"", id.c_str(), ref.c_str());
      n = n * 10 + (c - '0');
      // The limit matches the 256 rows of names.layer, which eval_system_macro indexes with this
      // result without a further test.
      if (n > 255) error("Invalid layer_id \"%s\" in macro \"%s\"", id.c_str(), ref.c_str());
    }
    return n;
  }
  if (sysmac.layer_of) {
    int n = sysmac.layer_of(id);
    if (n >= 0) return n;
  }
  // match_name rewrites its argument, so it gets a writable, terminated copy. The negative kind
  // makes an ambiguous name return -1 instead of raising its own error, and the message here can
  // then quote the whole macro.
  std::vector<char> buf(id.begin(), id.end());
  buf.push_back(0);
  int n = match_name(buf.data(), -kLayerName);
  if (n < 0) error("Invalid layer_id \"%s\" in macro \"%s\"", id.c_str(), ref.c_str());
  return n;
}

std::string short_cell(const std::string& name) {
  return is_device_name(name) ? "@" + name : name;
}

}  // namespace

// Works in three steps: read the index or argument that stands in place of the star, offer the row
// to database_value, and use the switch only if that gives no value. The ref text is the name as
// the user wrote it, already matched to the row by system_match; for starred rows an empty ref
// yields a single blank.
std::string eval_system_macro(const SystemMacroRow& row, const std::string& ref) {
  std::string rn = row.name;
  bool starred = !rn.empty() && rn.back() == '*';
  int index = -1;
  std::string arg;
  if (starred && row.wild == 2) {
    if (ref.empty()) return " ";
    // The star's position in the row name is where the digits begin in ref: 5 for HOME.*, so
    // HOME.12 is read from its sixth character.
    index = read_index(row, ref, rn.size() - 1);
  } else if (starred && rn.compare(0, 6, "LAYER.") == 0) {
    if (ref.empty()) return " ";
    index = layer_id(ref);
  } else if (starred && row.wild == 1) {
    if (ref.empty()) return " ";
    arg = ref.substr(rn.size() - 1);
    // A list must be visible before its state can be asked for; the ADD argument is passed on
    // untested.
    if (rn.compare(0, 5, "LIST.") == 0) {
      if (arg.empty()) error("Missing list name in macro \"%s\"", ref.c_str());
      if (!sysmac.list_visible || !sysmac.list_visible(arg))
        error("Invalid list name \"%s\" in macro \"%s\"", arg.c_str(), ref.c_str());
    }
  }
  if (sysmac.database_value) {
    auto v = sysmac.database_value(rn, index, arg);
    if (v) return *v;
  }
  // The form without a number means entry 1, so HOME gives the same as HOME.1.
  int dflt = index < 0 ? 1 : index;
  switch (row.code) {
    case 1: return nth(sysmac.auxil_dirs, 1);
    case 2: return sysmac.tmp_dir;
    case 3: return int_text(static_cast<int64_t>(sysmac.home_dirs.size()));
    case 4: return nth(sysmac.home_dirs, dflt);
    case 5: return sysmac.lib_codes.empty() ? "" : nth(sysmac.lib_codes, dflt);
    case 6: return int_text(static_cast<int64_t>(sysmac.lib_dirs.size()));
    case 7: return nth(sysmac.lib_dirs, dflt);
    case 8: return int_text(static_cast<int64_t>(files.cmd_dirs.size()));
    case 9: return nth(files.cmd_dirs, dflt);
    case 10: return int_text(static_cast<int64_t>(sysmac.drc_dirs.size()));
    case 11: return nth(sysmac.drc_dirs, dflt);
    case 12: return journal.path;
    case 13: return files.start_file.empty() ? "DO_NOTHING" : files.start_file;
    case 14: return files.always_file.empty() ? "DO_NOTHING" : files.always_file;
    case 15: case 18: case 37: return sysmac.root_cell;
    case 16: return "1";
    case 17: case 19: return short_cell(sysmac.root_cell);
    // util.div is the number of database units in one user unit: 1000 gives a step of 0.001.
    case 20: return strprintf("%.11g", 1.0 / util.div);
    case 21: return "SOFT";
    case 22: case 31: case 32: case 63: case 66: case 70: return "0";
    case 23: case 24: case 25: case 44: case 46: case 47: case 48: return format_coord(0, 0);
    case 26: case 45: return format_box(0, 0, 0, 0);
    case 27: return "1";
    case 28: return "(0,0) (0,0)";
    case 29: return int_text(sysmac.max_cell ? sysmac.max_cell() : 1);
    case 30: return "";
    case 33:
      return strprintf("%.1f", static_cast<double>(platform::ui::now_ms() - sysmac.start_ms) / 1000.0);
    case 34: return strprintf("%g", static_cast<double>(args.limit) / util.div);
    case 35: {
      // At or below the base level no command file is running, so there is no path to report.
      if (files.cur <= files.base) return "UNDEFINED";
      const std::string& p = cur_level().path;
      // The separator is kept: /a/b.cmd gives /a/. Without one, npos + 1 wraps to 0 and the result
      // is empty.
      return p.substr(0, p.find_last_of("/:") + 1);
    }
    case 36: return files.cur <= files.base ? "UNDEFINED" : cur_level().path;
    case 38: return index == 1 || index < 0 ? "(0,0) (0,0)" : " ";
    case 39: case 40: return "0";
    case 41: return "1";
    case 42: return "1";
    case 43: return "0";
    // An unnamed layer is shown by its number, so layer 7 without a name gives 7.
    case 49: return names.layer[index][0] ? names.layer[index] : int_text(index);
    case 59: return int_text(index);
    case 56: return "NO_CIF";
    case 57: case 58: case 69: return "0";
    case 50: case 51: case 52: case 53: case 54: case 55: case 60: case 61: case 62: return "0";
    case 64: return "2";
    case 65: return "2";
    case 67: return "CC";
    case 68: case 71: return "OFF";
    case 72: return add_command_text(ref);
    case 73: case 74: case 75: case 76: return "0";
    case 77: case 78: case 79: return "(none)";
    // Every code in the table has a case above. A row added with a new code ends here unless
    // database_value answers for it.
    default: error("Program trap in eval_system_macros");
  }
}

// ---- patterns and removal -------------------------------------------------------

bool macro_pattern_match(const std::string& pat, const std::string& name) {
  size_t star = pat.find('*');
  auto eq = [](const std::string& p, size_t pb, const std::string& s, size_t sb, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (p[pb + k] != '?' && p[pb + k] != s[sb + k]) return false;
    return true;
  };
  if (star == std::string::npos) return pat.size() == name.size() && eq(pat, 0, name, 0, pat.size());
  size_t head = star, tail = pat.size() - star - 1;
  // Stops head and tail from overlapping: for AB*BC the name ABC has 3 characters, fewer than the
  // 4 required, and fails although both ends would fit.
  if (name.size() < head + tail) return false;
  return eq(pat, 0, name, 0, head) && eq(pat, star + 1, name, name.size() - tail, tail);
}

// Counts the matching user macros of every level, whatever is visible at present. With erase set
// they are removed and out is ignored; otherwise out, if given, receives pointers that last until
// the entries are removed.
int match_macros(const std::string& pattern, bool user, std::vector<const MacroEntry*>* out,
                 bool erase) {
  int n = 0;
  if (!user) return 0;  // system macros are listed by SHOW from the table, never removed
  for (auto it = macros.list.begin(); it != macros.list.end();) {
    auto next = std::next(it);
    if (macro_pattern_match(pattern, it->name)) {
      ++n;
      if (erase)
        unlink(it);
      else if (out)
        out->push_back(&*it);
    }
    it = next;
  }
  return n;
}

// Accepts #pattern, a bare pattern, or the word LIST with a list pattern. The pattern and the end
// of the command are both checked before anything is removed, and the journal then gets the full
// form with the count behind an exclamation mark.
void exec_remove_cmd() {
  bool lists = false;
  std::string pattern;
  int c = peek_char();
  if (c == '#') {
    ++sc.i_scan;
    pattern = get_match_arg(0, "macro");
  } else {
    int n = get_name_arg(kNameOptional, kMacroPattern, "~macro or list");
    std::string word(sc.name_text, static_cast<size_t>(n));
    // LIST may be shortened to L, LI or LIS. It counts as the keyword only if something follows;
    // alone on the command it is taken as the name of a macro to remove.
    bool is_list = n >= 1 && n <= 4 && std::string("LIST").compare(0, static_cast<size_t>(n), word) == 0;
    if (is_list && peek_char() != 0 && peek_char() != ';' && peek_char() != '!') {
      lists = true;
      if (peek_char() == '#') ++sc.i_scan;
      pattern = get_match_arg(0, "list");
    } else {
      // REMOVE without a name stands for all user macros.
      pattern = n ? word : "*";
      size_t stars = 0;
      for (char ch : pattern) stars += ch == '*';
      // macro_pattern_match treats only the first star as a wildcard and would compare a second
      // one literally.
      if (stars > 1) error("Match string can only contain one wild '*'");
    }
  }
  expect_end_of_command();
  int n = lists ? (match_lists_hook ? match_lists_hook(pattern, true) : 0)
                : match_macros(pattern, true, nullptr, true);
  const char* what = lists ? "list" : "macro";
  journal_append(lists ? "REMOVE LIST #%s" : "REMOVE #%s", pattern.c_str());
  if (n == 0)
    journal_append(" ! No %ss freed", what);
  else if (n == 1)
    journal_append(" ! 1 %s freed", what);
  else
    journal_append(" ! %d %ss freed", n, what);
}

// ---- declarations -------------------------------------------------------------------

namespace {

// Only GLOBAL and LOCAL are handled here; the other words go on to a handler. LO fits both
// LOWER_CASE and LOCAL, so LOC is the shortest form that means LOCAL alone.
const KeywordTable kDefaultsTable{{1, "LAYER"},  {2, "JUSTIFICATION"}, {2, "TEXT_JUSTIFICATION"},
                                  {3, "WIRE_TYPE"}, {4, "N_SIDES"}, {5, "LOWER_CASE"},
                                  {6, "ARC_TYPE"}, {7, "GLOBAL"},       {8, "LOCAL"}};
// Tokens 3 to 9 are also indexes into kWords and kKinds in digitised_macro_value, so renumbering
// them means changing those arrays too.
const KeywordTable kValueTable{{1, "PROMPT"}, {2, "VALUE"},    {3, "DISPLACEMENT"}, {4, "X_DISP"},
                               {5, "Y_DISP"}, {6, "POSITION"}, {7, "BOX"},          {8, "POLYGON"},
                               {9, "NEAR"},   {10, "MENU"},    {11, "NOECHO"},      {12, "DEFAULT"}};

// A macro's value digitised on the window (token of kValueTable 3..9): a
// distance, a displacement, a point, a box or a polygon in user units.
std::string digitised_macro_value(int t, const std::string& name, const std::string& own_prompt) {
  static const char* const kWords[] = {"", "", "", "DISPLACEMENT", "X_DISP", "Y_DISP", "POSITION", "BOX", "POLYGON", "NEAR"};
  if (!platform::ui::backend().has_screen() || !display_hooks.digitise) {
    // No one can digitise without a window: in a batch run that ends it.
    check_interactive("Digitize in the graphics window");
    error("Cannot digitize %s for macro %s: this session has no graphics window", kWords[t], name.c_str());
  }
  clear_message_area();
  if (own_prompt.empty())
    print(kQuestionColor, strprintf("Use mouse to enter %s defining macro %s", kWords[t], name.c_str()));
  else
    print(kQuestionColor, own_prompt);
  std::vector<Point> pts;
  if (t >= 3 && t <= 5) {
    int mode = t == 4 ? 1 : t == 5 ? 2 : 0;
    // A displacement needs exactly two points, since pts[0] and pts[1] are read below; any other
    // result counts as a cancel.
    if (display_hooks.digitise(13, pts, 0, mode) != 2) error("Command Cancelled");
    // Widened first, because the difference of two 32-bit coordinates may not fit in 32 bits.
    int64_t dx = int64_t(pts[1].x) - pts[0].x, dy = int64_t(pts[1].y) - pts[0].y;
    if (t == 4) return format_units(dx);
    // The sign is turned for Y_DISP: going from y = 100 to y = 40 makes dy = -60, and 60 is what
    // gets formatted.
    if (t == 5) return format_units(-dy);
    return format_coord(int32_t(dx), int32_t(dy));
  }
  static const int kKinds[] = {0, 0, 0, 0, 0, 0, kPosition, kBox, kPolygon, 15};
  if (display_hooks.digitise(kKinds[t], pts, 0, 0) <= 0 || pts.empty()) error("Command Cancelled");
  if (t == 7) {
    // Lower left, then upper right, as the user reads them.
    Point a = pts[0], b = pts.back();
    order_box(a, b);
    int32_t box[4] = {a.x, a.y, b.x, b.y};
    if (display_hooks.changed_box) display_hooks.changed_box(box);
    // Each point mixes the two ordered corners: with a = (10,20) and b = (30,50) the points
    // formatted are (10,50) and (30,20).
    return format_coord(a.x, b.y) + " " + format_coord(b.x, a.y);
  }
  // Only a polygon keeps all its points; POSITION and NEAR use the first.
  if (t != 8) pts.resize(1);
  std::string value;
  for (const Point& p : pts) value += (value.empty() ? "" : " ") + format_coord(p.x, p.y);
  return value;
}

}  // namespace

// Reads an optional equals sign, an optional expression in braces, and then either a plain string
// or a dollar sign with a keyword of kValueTable. Missing text is asked for with a prompt that
// names the macro. On return quote holds a character suitable for enclosing the value in the
// journal.
std::string read_macro_value(char& quote, const std::string& name) {
  std::string prompt = strprintf("value for macro %s", name.c_str());
  int c = peek_char();
  if (c == '=') {
    ++sc.i_scan;
    c = peek_char();
  }
  if (c == '{') {
    ++sc.i_scan;
    evaluate_braced_expression("");
    c = peek_char();
  }
  std::string value;
  bool chosen = false;
  if (c == '$') {
    ++sc.i_scan;
    std::string own_prompt;
    int t = xget_keyword(kValueTable, kKeyword, "");
    // NOECHO and PROMPT are prefixes and are read in this order, each followed by another keyword.
    // One that turns up after its turn reaches the out-of-order error below.
    if (sc.token_class == kWord && t == 11) {  // NOECHO
      clear_command_area();
      clear_message_area();
      t = xget_keyword(kValueTable, kKeyword, "");
    }
    if (sc.token_class == kWord && t == 1) {  // PROMPT "text"
      xget_token(kEmptyTable, kKeyword, "");
      if (sc.token_class != kString) error("Expected \"prompt_string\" (in quotes)");
      own_prompt = std::string(sc.name_text, static_cast<size_t>(sc.name_len));
      t = xget_keyword(kValueTable, kKeyword, own_prompt.empty() ? prompt.c_str() : ("^" + own_prompt).c_str());
    } else if (sc.token_class == kEnd) {
      // Nothing followed the dollar sign: the end token is put back and the keyword is requested
      // again, this time with a prompt.
      sc.push_back = true;
      t = xget_keyword(kValueTable, kKeyword, prompt.c_str());
    }
    if (sc.token_class == kString) {
      value.assign(sc.name_text, static_cast<size_t>(sc.name_len));
      chosen = true;
    } else if (sc.token_class == kWord && t == 2) {  // VALUE [=] text
      if (peek_char() == '=') ++sc.i_scan;
      value = get_string_arg(own_prompt.empty() ? prompt.c_str() : ("^" + own_prompt).c_str());
      chosen = true;
    } else if (sc.token_class == kWord && t == 10) {  // MENU menu[:submenu]
      int n = get_name_arg(0, kMenuName, "~menu name");
      std::string menu(sc.name_text, static_cast<size_t>(n)), submenu;
      if (peek_char() == ':') {
        ++sc.i_scan;
        int m = get_name_arg(0, kMenuName, "submenu name");
        submenu.assign(sc.name_text, static_cast<size_t>(m));
      }
      if (!hooks.macro_menu_value) error("Digitizing and menu values need the graphics window");
      value = hooks.macro_menu_value(menu, submenu);
      chosen = true;
    } else if (sc.token_class == kWord && t >= 3 && t <= 9) {
      value = digitised_macro_value(t, name, own_prompt);
      chosen = true;
    } else if (sc.token_class == kWord && (t == 1 || t == 11)) {
      error("Keyword out of order");
    } else if (sc.token_class == kWord && t == 12) {
      error("DEFAULT is not a value keyword");
    } else if (sc.token_class == kWord) {
      error("Unrecognizable keyword");
    } else {
      error("Expected keyword, quoted value string or end of command");
    }
  } else {
    value = get_string_arg(prompt.c_str());
    chosen = true;
  }
  (void)chosen;
  // The journal writes the value in quotes, so a value that contains all four kinds cannot be
  // recorded and is refused.
  char q = choose_quote(value);
  if (!q) error("Expanded macro string contains all 4 quotes (\"'`~)");
  quote = sc.quote_used && value.find(sc.quote_used) == std::string::npos ? q : q;
  if (value.size() > 7900) error("Macro value is more than %d characters long", 7900);
  return value;
}

// Serves the LOCAL, GLOBAL and DEFAULT declarations and plain assignment. It settles scope first,
// then decides between changing an existing entry and making a new one, then reads the value.
// Storing comes last, so an error on the way leaves the macros as they were.
void exec_macro_decl_cmd(int token) {
  // An earlier declaration that ended in an error may have left its value here.
  macros.pending.reset();
  bool local = token == 83;
  bool defaults = token == 52;
  bool assignment = token == 63;
  bool global = token == 82;
  if (local && files.cur <= files.base) error("LOCAL keyword can only be used in command files");
  if (defaults) {
    // DEFAULT directly followed by # names no scope and means a global.
    if (peek_char() == '#') {
      global = true;
    } else {
      int t = xget_keyword(kDefaultsTable, kKeyword, "");
      if (sc.token_class == kWord && (t == 7 || t == 8)) {
        local = t == 8;
        global = t == 7;
        if (local && files.cur <= files.base) error("LOCAL keyword can only be used in command files");
      } else {
        // Any other word belongs to a different command: it is pushed back so that the handler can
        // read it again.
        sc.push_back = true;
        if (hooks.run_handler && hooks.run_handler(65)) return;
        error("USE command not built yet");
      }
    }
  }
  // Assignments made while a command file has just been opened are its arguments, and they become
  // locals of that file.
  bool argument_form = assignment && files.just_opened;
  if (argument_form) local = true;
  if (peek_char() == '#') ++sc.i_scan;
  int n = get_name_arg(0, kMacroName, "macro name");
  std::string name(sc.name_text, static_cast<size_t>(n));
  // The caller's locals are left out, so a declaration cannot change a macro of the calling file.
  MacroRef found = find_macro(name, false);
  bool make_new = false;
  int new_level = 0;
  MacroEntry* target = nullptr;
  if (found.system) error("\"%s\" is a system macro that cannot be reset", name.c_str());
  if (found.user) {
    MacroEntry* e = found.user;
    // DEFAULT supplies a value only where none exists. Here the macro is already declared, so the
    // journal notes the current value and the rest of the command is skipped unread.
    if (defaults) {
      std::string v = e->value.value_or("");
      char q = choose_quote(v);
      journal_append("! DEFAULT %s #%s -- Using current value = ", local ? "LOCAL" : "GLOBAL", name.c_str());
      char qc = q ? q : '"';
      journal_data(std::string(1, qc) + v + qc);
      sc.token_class = 0;
      skip_rest_of_command();
      return;
    }
    if (global && e->level != 0)
      error("Local macro \"%s\" already defined in %s", name.c_str(), files.levels[e->level].path.c_str());
    // A local declared over a global hides it and leaves its value alone. At level 2 the first
    // LOCAL #A makes a level 2 entry; a second one finds that entry and only changes its value.
    if ((local || argument_form) && e->level < files.cur) {
      make_new = true;
      new_level = files.cur;
    } else {
      target = e;
    }
  } else {
    // Inside a command file a macro must be declared before it is assigned. At the base level an
    // assignment to a new name creates a global.
    if (assignment && !argument_form && files.cur > files.base)
      error("Reference to undeclared macro \"%s\"", name.c_str());
    make_new = true;
    new_level = local ? files.cur : 0;
  }
  char quote = '"';
  macros.pending = read_macro_value(quote, name);
  expect_end_of_command();
  std::string v = *macros.pending;
  int level = make_new ? new_level : target->level;
  std::string quoted = journal_quote_text(quote, v);
  // Locals are journalled behind an exclamation mark and globals as a plain command: ! LOCAL #A=
  // against GLOBAL #A=, with DEFAULT put before the scope word when that was used.
  std::string head = strprintf(level != 0 ? "! %sLOCAL #%s=" : "%sGLOBAL #%s=", defaults ? "DEFAULT " : "",
                               name.c_str());
  // Room is checked for head and value together before either is written, so the journal does not
  // end up with half a line.
  check_journal_room(head.size() + quoted.size());
  journal_text(head.c_str());
  journal_data(quoted);
  // The entry is created only now, so a failed command does not leave behind a declared macro
  // without a value.
  if (make_new) target = new_macro(name, new_level);
  target->value = std::move(*macros.pending);
  macros.pending.reset();
}

}  // namespace editor
