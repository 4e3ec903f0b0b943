// Macros: the editor's named text variables, referred to as "%NAME" and
// substituted by the scanner.  User macros are global (level 0) or local to a
// command-file level; system macros are read-only names whose values the
// editor computes from its state when they are referenced.
//
// Lookup: a local of the current level (or, while the line that opened a
// command file still runs, of the caller's level) hides a global of the same
// name, which hides nothing else: user macros can never take a system
// macro's name.  An exact-name index keeps lookups from walking every macro.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace editor {

struct MacroEntry {
  std::string name;
  std::optional<std::string> value;
  uint8_t level = 0;  // 0 global, else the command-file level that owns it
  uint64_t serial = 0;
};

struct SystemMacroRow {
  const char* name;
  uint8_t wild;  // 0 up to '.', 1 the rest, 2 digits
  const char* description;
  int code;
};

// What the system macros read that other modules own; filled in as those
// modules are built (empty values until then).
struct SystemMacroState {
  std::vector<std::string> home_dirs, auxil_dirs, lib_dirs, lib_codes, drc_dirs;
  std::string tmp_dir;
  std::string root_cell;
  std::string root_dir;
  uint64_t start_ms = 0;
  // The values of the design database and the display: row name, index
  // (-1 none), argument text (layer id, list name, item name) -> value.
  std::function<std::optional<std::string>(const std::string& row, int index,
                                           const std::string& arg)>
      database_value;
  std::function<int()> max_cell;  // highest cell-table entry in use + 1
  std::function<int(const std::string& id)> layer_of;  // -1 unknown
  std::function<bool(const std::string& list)> list_visible;
};
extern SystemMacroState sysmac;

struct MacroState {
  std::list<MacroEntry> list;  // user macros, newest first
  std::unordered_map<std::string, std::vector<std::list<MacroEntry>::iterator>> index;
  int local_count[34] = {};
  uint64_t next_serial = 1;
  std::optional<std::string> pending;  // value of a declaration cut off by an error
};
extern MacroState macros;
void reset_macros();

extern const std::vector<SystemMacroRow>& system_macro_table();

// The result of a lookup: a user entry or a system row.
struct MacroRef {
  MacroEntry* user = nullptr;
  const SystemMacroRow* system = nullptr;
  explicit operator bool() const { return user || system; }
};
MacroRef find_macro(const std::string& name, bool caller_level_visible);
MacroEntry* new_macro(const std::string& name, int level);
void add_cell_macro(const std::string& name, const std::string& value);
int free_level_macros(int level);
// The value the scanner substitutes for "%name" (errors when none).
std::string_view macro_value_for_scan(const char* name);
std::string eval_system_macro(const SystemMacroRow& row, const std::string& referenced);
// The ERROR.CMD handler of a level: its value, removed so that it runs once.
bool take_error_handler(int level, std::string& line);
// Pattern match of REMOVE and SHOW: one '*', '?' any one character.
bool macro_pattern_match(const std::string& pattern, const std::string& name);
int match_macros(const std::string& pattern, bool user, std::vector<const MacroEntry*>* out,
                 bool erase);

void exec_macro_decl_cmd(int token);
std::string read_macro_value(char& quote, const std::string& name);
void exec_remove_cmd();

// The named component lists of the design database (REMOVE LIST).
extern std::function<int(const std::string& pattern, bool erase)> match_lists_hook;

}  // namespace editor
