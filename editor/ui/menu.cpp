/*
 * Loads menu files into a small set of slots, lays out the rows of one menu page at a time and
 * turns picks on those rows into command text. Everything works on the shared state in menus:
 * activate_menu chooses the slot, next_page the page number, show_menu_page builds and draws the
 * rows, and menu_pick reads the same rows back by row number. A pick either leads to another page,
 * with its text gathered in menus.output and menus.suffix, or ends the command and hands the text
 * to the caller. A macro borrows the same machinery through pick_macro_value, which puts the
 * previous menu back afterwards. A menu must be activated before a page is asked for, since
 * without one next_page gives 0 and the page stays empty.
 */
#include "editor/ui/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "editor/command/args.h"
#include "editor/command/cmdfile.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/database/pack.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/input.h"
#include "editor/ui/snap.h"
#include "formats/plotdef.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/ui/console.h"

namespace editor::ui {

namespace mf = formats::menufile;

MenuState menus;

void reset_menus() { menus = MenuState{}; }

namespace {

// Only the letters a to z are changed; other bytes pass through, so the result does not depend on
// the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Null when no menu is active, which callers must test before using the slot.
const MenuSlot* current_slot() { return menus.current >= 0 ? &menus.slots[menus.current] : nullptr; }

// Menu numbers start at 1, and an index entry with offset 0 is a number the file gives no menu.
// The range test comes first so that the index is not read out of bounds.
bool menu_exists(const MenuSlot& s, int menu) {
  return menu >= 1 && menu < int(s.file.index.size()) && s.file.index[size_t(menu)].offset != 0;
}

// The first auxiliary directory holding a regular file of that name wins. An empty result means
// none was found; no error is raised, so it also serves as a plain test for the default menu.
std::string menu_path(const std::string& name) {
  std::string file = name + ".MEN";
  for (const std::string& d : envs.auxil_dirs) {
    auto r = platform::resolve_existing(platform::join_path(d, file));
    if (r && platform::is_regular_file(*r)) return *r;
  }
  return {};
}

std::string find_menu_path(const std::string& name) {
  std::string path = menu_path(name);
  if (path.empty()) error("Could not find auxilary file: %s.MEN", name.c_str());
  return path;
}

// Only lower case letters select a colour; anything else, a missing letter included, gives white.
uint32_t colour_of(char letter) {
  switch (letter) {
    case 'b': return 0x5555FF;
    case 'g': return 0x55FF55;
    case 'm': return 0xFF55FF;
    case 'r': return 0xFF5555;
    case 'y': return 0xFFFF55;
    case 'c': return 0x55FFFF;
    default: return 0xFFFFFF;
  }
}

// The text that names a layer in a command: its name, else its number.
std::string layer_text(int n) {
  const db::Layer& l = db::lt.layers[n];
  return l.name[0] ? std::string(l.name) : std::to_string(n);
}

// The suffix holds text that must close the command, so it goes last. For kind 2 the gathered text
// is dropped in favour of the last command line, but the buffers are emptied in both cases so that
// the next pick starts afresh.
void complete(std::string& out, int result_kind) {
  out = menus.output + menus.suffix;
  menus.output.clear();
  menus.suffix.clear();
  menus.stack.clear();
  if (result_kind == 2) out = dispatch.last_command_line;
}

}  // namespace

// Returns the slot holding the named menu, with * standing for M1. A menu already in a slot is not
// read from disk again; its stamp is only renewed, which keeps it from being the least recently
// used.
int load_menu_file(const std::string& name_in) {
  std::string name = upper(name_in == "*" ? std::string("M1") : name_in);
  for (int i = 0; i < kMenuSlots; ++i)
    if (menus.slots[i].in_use && menus.slots[i].name == name) {
      menus.slots[i].stamp = ++menus.counter;
      return i;
    }
  int slot = -1;
  for (int i = 0; i < kMenuSlots && slot < 0; ++i)
    if (!menus.slots[i].in_use) slot = i;
  if (slot < 0) {
    // All in use: the active menu's slot goes, else the least recently used.
    slot = menus.current;
    if (slot < 0) {
      slot = 0;
      for (int i = 1; i < kMenuSlots; ++i)
        if (menus.slots[i].stamp < menus.slots[slot].stamp) slot = i;
    }
    // The slot is emptied before the new file is read, and current is dropped with it, so that
    // current_slot cannot return a slot without a menu.
    menus.slots[slot] = MenuSlot{};
    if (menus.current == slot) menus.current = -1;
  }
  std::string path = find_menu_path(name);
  mf::MenuFile file;
  // Both outcomes of a bad file end in error, so the slot below is filled only after a complete
  // read.
  try {
    file = mf::read_menu_file(path);
  } catch (const mf::MenuFileError& e) {
    if (e.kind == mf::MenuFileError::kObsolete) error("Menu %s is obsolete -- Load new menu from update", name.c_str());
    error("File %s is not a menu file", path.c_str());
  }
  MenuSlot& s = menus.slots[slot];
  s.in_use = true;
  s.name = name;
  s.file = std::move(file);
  s.stamp = ++menus.counter;
  return slot;
}

// The position of a name in the file's table is also its menu number. Entry 0 is skipped, a match
// at 1 to 14 is refused as a top level menu, and a match at 15 or above is returned.
int find_submenu(const std::string& name_in, int slot) {
  const MenuSlot& s = menus.slots[slot];
  std::string name = upper(name_in);
  for (size_t i = 1; i < s.file.names.size(); ++i) {
    if (upper(s.file.names[i]) != name) continue;
    if (i < 15) error("%s is a top level menu and cannot be used in this context\n", name.c_str());
    return int(i);
  }
  error("%s is not a submenu of %s", name.c_str(), s.name.c_str());
}

// Makes a menu the current one and returns its submenu number, 0 for the top pages. The checks all
// come before the assignments, so a refused menu is not made current. The page is not drawn here:
// callers follow with show_menu_page(next_page(0)).
int activate_menu(const std::string& menu_in, const std::string& submenu) {
  std::string menu = upper(menu_in == "*" ? std::string("M1") : menu_in);
  int slot = menus.current;
  if (slot < 0 || menus.slots[slot].name != menu) slot = load_menu_file(menu);
  const MenuSlot& s = menus.slots[slot];
  if (s.file.header.notop)
    error("Menu %s was created with $NOTOP option and can only be used in macros.", menu.c_str());
  int sub = 0;
  if (!submenu.empty()) {
    if (s.file.header.version < 8)
      error("Menu %s is in the $OLD menu format.  You cannot specify a submenu.", menu.c_str());
    sub = find_submenu(submenu, slot);
  }
  menus.current = slot;
  menus.submenu = sub;
  // The session keeps the names, not the slot number, because a slot can be given to another menu
  // later.
  session.menu = menu;
  session.submenu = sub ? upper(submenu) : std::string();
  // Text half gathered from the previous menu must not run into a command of the new one.
  menus.output.clear();
  menus.suffix.clear();
  menus.stack.clear();
  return sub;
}

// Gives the page that follows the one passed in, where 0 asks for the first page. The result is 0
// only when there is no menu or no page that can be shown.
int next_page(int page) {
  const MenuSlot* s = current_slot();
  if (!s) return 0;
  bool selection = !db::selected_records().empty();
  // The start page depends on the state of the editor: 1 plain, 2 with a selection, 3 with a snap
  // angle, 4 with both.
  int start = (selection ? 2 : 1) + (snap.v.angle != 0 ? 2 : 0);
  int first = menus.submenu ? menus.submenu : start;
  // From the submenu the step goes to the start page if the file has it. If a first page is
  // missing, the search below goes on from the start page.
  if (page == 0 || page == menus.submenu) {
    if (page == 0 && menu_exists(*s, first)) return first;
    page = start;
    if (menu_exists(*s, page) && page != menus.submenu && menus.submenu) return page;
  }
  // 1-4 -> 6 -> 7 -> 8 -> 9 -> the start page; 5 stays.
  for (int step = 0; step < 10; ++step) {
    if (page == 5) return menu_exists(*s, 5) ? 5 : first;
    page = page <= 4 ? 6 : page >= 9 ? start : page + 1;
    if (menu_exists(*s, page)) return page;
  }
  return menu_exists(*s, first) ? first : 0;
}

namespace {

constexpr uint32_t kHighlightRgb = 0xFFFF55;  // rows of the current items
constexpr uint32_t kRecentRgb = 0xFFFF55;    // recently used plotters

// The dots of a stipple pattern as a 24 x 24 tile (1 a dot).
std::vector<uint8_t> pattern_tile(int pattern) {
  std::vector<uint8_t> tile(576, 0);
  // Pattern 1 is solid and is filled without the table; numbers below 1 or above 100 give an empty
  // tile, which also keeps the table index in range.
  if (pattern <= 1 || pattern > 100) {
    if (pattern == 1) std::fill(tile.begin(), tile.end(), 1);
    return tile;
  }
  for (int y = 0; y < 24; ++y) {
    // Table rows lie 32 bytes apart although only the first 24 are read.
    const uint8_t* row = kt.stipple_table[pattern] + 32 * y;
    // Each byte is the distance to the next dot, read at the column of the present one. Starting
    // at -1 reads column 23 first, so a 1 there puts a dot at column 0, and a 4 in column 0 then
    // puts the next at column 4.
    int x = -1;
    for (int guard = 0; guard < 200; ++guard) {
      uint8_t step = row[((x % 24) + 24) % 24];
      // A zero step would never advance, and a byte with both top bits set ends the row.
      if ((step & 0xc0) == 0xc0 || step == 0) break;
      x += step;
      if (x >= 47) break;
      // The walk runs past the right edge, up to x = 46, and wraps: x = 26 sets column 2.
      tile[size_t(y * 24 + x % 24)] = 1;
    }
  }
  return tile;
}

// The page step of a numeric list with n range rows.
int value_page_step(int n) {
  // Examples: 12 rows step by 10, 20 rows by 20, 37 rows by 30, and 4 rows or fewer by 1. The
  // result is at least 1, so paging always moves.
  if (n >= 5 && n <= 28) return n <= 8 ? 5 : n <= 13 ? 10 : n <= 18 ? 15 : n <= 23 ? 20 : 25;
  return std::max(1, n / 10 * 10);
}

// An empty directory stays empty; adding a slash would turn it into the root directory.
std::string with_slash(const std::string& dir) {
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

// Names found in one directory for a pattern.
void add_matches(const std::string& dir, const std::string& pattern, size_t max_len, bool cells, int dir_no,
                 std::vector<ListName>& out) {
  for (const platform::DirEntry& e : platform::list_directory(dir, pattern)) {
    if (e.is_dir || e.name.empty()) continue;
    std::string n = e.name;
    // For cells one leading @ is taken off the file name; for other files names starting with an
    // underscore are left out.
    if (cells && n[0] == '@') n.erase(0, 1);
    else if (!cells && n[0] == '_') continue;
    if (n.empty() || n[0] == '.') continue;  // hidden
    // The name is cut at its first dot, so abc.x.cmd is listed as ABC. Different files can
    // therefore give the same name, which sort_names reduces to one.
    n = upper(n.substr(0, n.find('.')));
    // Names that are too long are left out rather than shortened, since a shortened name would not
    // lead back to the file.
    if (n.empty() || n.size() > max_len) continue;
    out.push_back({n, dir_no, false});
  }
}

// Entries are dropped by name alone, whatever their directory, so a name found in two directories
// is listed once. This needs an ordering of ListName that puts equal names side by side.
void sort_names(std::vector<ListName>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end(), [](const ListName& a, const ListName& b) { return a.name == b.name; }),
          v.end());
}

void report_found(const std::string& where, size_t n) {
  if (n == 0) return;
  if (n == 1) tprintf(kNormalColor, "! Directory of %s\n! 1 file found\n", where.c_str());
  else tprintf(kNormalColor, "! Directory of %s\n! %zu files found\n", where.c_str(), n);
}

// The next directory, after the one listed last, that gives names.
void list_next_directory(const std::vector<std::string>& dirs, const char* pattern) {
  menus.names.clear();
  menus.dirs = dirs;
  if (dirs.empty()) return;
  for (size_t tried = 0; tried < dirs.size(); ++tried) {
    // dir_index survives between calls, so each call starts one directory further on. With three
    // directories and index 0 the order is 1, 2, 0; if none has a match, the index is back where
    // it began and the list stays empty.
    menus.dir_index = (menus.dir_index + 1) % int(dirs.size());
    std::vector<ListName> found;
    add_matches(dirs[size_t(menus.dir_index)], pattern, 32, false, menus.dir_index, found);
    if (found.empty()) continue;
    sort_names(found);
    report_found(dirs[size_t(menus.dir_index)], found.size());
    menus.names = std::move(found);
    return;
  }
}

// The next source of cell names that gives any: the cells in use, then
// each library directory in turn (only the first with `first_only`).
void list_cell_files(bool first_only) {
  // Source 0 is the cells in use and source k is library k - 1, so two libraries make three
  // sources.
  int sources = 1 + (first_only ? std::min<int>(1, int(envs.libraries.size())) : int(envs.libraries.size()));
  menus.dirs.clear();
  for (const LibraryDir& l : envs.libraries) menus.dirs.push_back(l.path);
  for (int tried = 0; tried < sources; ++tried) {
    menus.dir_index = (menus.dir_index + 1) % sources;
    if (menus.dir_index == 0) {
      menus.names = list_cells_in_use();
    } else {
      int lib = menus.dir_index - 1;
      set_busy_cursor(-1);
      std::vector<ListName> found;
      for (const std::string& n : sorted_library_cells(lib)) {
        int c = db::find_cell(n);
        if (c >= 0 && db::cell(c).in_memory()) continue;  // already loaded
        found.push_back({n, lib, false});
      }
      // Cells that exist only in memory have no file for the directory search to find. They are
      // added to the first library's list, whatever library they are recorded under.
      if (lib == 0)
        for (int c = 0; c < db::ct.count; ++c) {
          const db::CellEntry& e = db::cell(c);
          if (e.in_memory() && !e.name.empty() && !platform::exists(make_cell_file_path(e.library, e.name, ".CEL")))
            found.push_back({e.name, 0, false});
        }
      sort_names(found);
      menus.names = std::move(found);
    }
    if (!menus.names.empty()) return;
  }
}

// The list of the shown menu's kind, made when the menu is entered.
void make_list(int menu, const MenuSlot& s) {
  // names_menu records which menu the names belong to, and build_menu_items calls here only when
  // it differs. dir_index is not reset, so making the list again for the same menu moves a
  // directory list on to its next directory.
  menus.names.clear();
  menus.names_menu = menu;
  menus.list_pos = 0;
  std::string pattern;
  // The text of a range row is the file pattern; with several such rows the last one counts.
  for (const mf::Row& r : s.file.rows(menu))
    if (r.range() && r.has_text) pattern = r.text;
  switch (menus.kind) {
    case 2:
      if (menus.flags & 0x30) list_cell_files((menus.flags & 0x20) != 0);
      else menus.names = list_cells_in_use();
      break;
    case 3: list_next_directory(files.cmd_dirs, "*.CMD"); break;
    case 11: list_next_directory(envs.drc_dirs, "*.BB"); break;
    case 6: menus.names = list_files(pattern.empty() ? "*" : pattern, 32, true, &menus.dirs); break;
    case 7: {
      // Recent plotters come first, with directory -1 because the stored list does not say where
      // they lie. A file of the same name found on disk is then left out.
      for (const std::string& n : recent_plotter()) menus.names.push_back({n, -1, true});
      std::vector<ListName> files_found = list_files(pattern.empty() ? "$AUX/*.PDF" : pattern, 32, true, &menus.dirs);
      for (const ListName& f : files_found) {
        bool recent = false;
        for (const ListName& r : menus.names) recent |= r.recent && r.name == f.name;
        if (!recent) menus.names.push_back(f);
      }
      break;
    }
    // These names come from read_plotter_sizes, so they belong to the plotter picked last.
    case 8:
      for (const std::string& n : menus.sizes) menus.names.push_back({n, 0, false});
      break;
    default: break;
  }
}

// The layers selected in a layer list, as ranges joined by '+'.
std::string toggled_layers() {
  // With unnamed layers 1, 2, 3 and 7 selected the result is 1:3+7; with none selected it is
  // empty.
  std::string out;
  for (int n = 0; n < 256; ++n) {
    if (!menus.toggled[n]) continue;
    int last = n;
    while (last + 1 < 256 && menus.toggled[last + 1]) ++last;
    if (!out.empty()) out += '+';
    out += layer_text(n);
    if (last > n) out += ":" + layer_text(last);
    // Continues after the run just written; otherwise layer 2 of the run 1:3 would start a range
    // of its own.
    n = last;
  }
  return out;
}

// The plotter definition of a picked plotter: its size names, and its type
// (-1 when the file cannot be read as one).
int read_plotter_sizes(const ListName& n) {
  // Looks first in the directory the name was listed from, then in the auxiliary directories; a
  // recent plotter has only the latter. The first file found decides: if it is bad the result is
  // -1 and no further directory is tried.
  std::string file = n.name + ".PDF";
  std::vector<std::string> places;
  if (n.dir >= 0 && size_t(n.dir) < menus.dirs.size()) places.push_back(menus.dirs[size_t(n.dir)]);
  for (const std::string& d : envs.auxil_dirs) places.push_back(d);
  for (const std::string& d : places) {
    for (const platform::DirEntry& e : platform::list_directory(d, file)) {
      std::optional<std::string> text = platform::read_file(platform::join_path(d, e.name));
      // The length is checked before the tag test and the decoding, which read from the raw bytes.
      if (!text || text->size() < formats::plotdef::kFileSize) return -1;
      const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
      if (!formats::plotdef::has_tag(bytes, 21)) return -1;
      formats::plotdef::PlotterDef def = formats::plotdef::decode(bytes, text->size());
      menus.sizes.clear();
      // The count comes from the file, so it is limited to the size of the table.
      for (int k = 0; k < std::min<int>(def.n_sizes, formats::plotdef::kMaxSizes); ++k)
        menus.sizes.push_back(def.sizes[k].name);
      return def.type;
    }
  }
  return -1;
}

}  // namespace

// Lists the names matching a pattern that may start with a directory keyword such as $AUX/. Each
// entry's directory number is an index into the list returned through dirs_out, so a caller that
// wants full paths must keep both. Without sort, a name found in two directories appears twice.
std::vector<ListName> list_files(const std::string& pattern_in, size_t max_len, bool sort,
                                 std::vector<std::string>* dirs_out) {
  set_busy_cursor(-1);
  std::string pattern = platform::normalize_separators(pattern_in);
  std::vector<std::string> dirs;
  std::string tail = pattern;
  // Besides testing for the keyword, a match sets tail to the rest of the pattern. The keyword is
  // compared in upper case, so $aux/ works too.
  auto prefix = [&](const char* p) {
    size_t n = std::strlen(p);
    if (pattern.size() < n || upper(pattern.substr(0, n)) != p) return false;
    tail = pattern.substr(n);
    return true;
  };
  if (prefix("$TAVO/") || prefix("$HOME/")) {
    dirs = envs.home_dirs;
  } else if (prefix("$TMP/")) {
    dirs = {envs.tmp_dir};
  } else if (prefix("$AUX/")) {
    dirs = envs.auxil_dirs;
  } else if (prefix("$DRC/")) {
    dirs = envs.drc_dirs;
  } else {
    // No keyword: the pattern's own directory is used, or the current one when it names none.
    std::string d = platform::directory_of(pattern);
    tail = platform::file_name_of(pattern);
    dirs = {d.empty() ? std::string(".") : d};
  }
  bool cells = upper(platform::extension_of(tail)) == "CEL";
  std::vector<ListName> out;
  for (size_t i = 0; i < dirs.size(); ++i) {
    size_t before = out.size();
    add_matches(dirs[i], tail, max_len, cells, int(i), out);
    report_found(dirs[i], out.size() - before);
  }
  if (sort) sort_names(out);
  if (dirs_out) *dirs_out = dirs;
  return out;
}

std::vector<ListName> list_cells_in_use() {
  // The hierarchy walk marks the cells the edited cell reaches.
  std::vector<ListName> out;
  // The marks must be renewed before the loop reads them, since they reflect the hierarchy at the
  // time of the last walk.
  db::mark_used_subcells(nullptr);
  for (int c = 0; c < db::ct.count; ++c) {
    const db::CellEntry& e = db::cell(c);
    if (!e.name.empty() && (e.flags & db::kCellUsed)) out.push_back({e.name, int(e.library), false});
  }
  sort_names(out);
  if (out.size() == 1) tprintf(kNormalColor, "! 1 cell in use\n");
  else if (!out.empty()) tprintf(kNormalColor, "! %zu cells in use\n", out.size());
  return out;
}

// A library number out of range gives an empty list instead of an error.
std::vector<std::string> sorted_library_cells(int library) {
  std::vector<ListName> found;
  if (library < 0 || size_t(library) >= envs.libraries.size()) return {};
  add_matches(envs.libraries[size_t(library)].path, "*.CEL", 32, true, library, found);
  sort_names(found);
  std::vector<std::string> out;
  for (const ListName& n : found) out.push_back(n.name);
  return out;
}

// With an empty name it only reads the list. With a name it moves that one to the front and
// rewrites the file: A B C D E becomes C A B D E after C, and F A B C D after F.
std::vector<std::string> recent_plotter(const std::string& name) {
  std::string path = envs.settings_dir.empty() ? std::string() : platform::join_path(envs.settings_dir, "LASTPLOT.DAT");
  std::vector<std::string> list;
  if (!path.empty())
    if (std::optional<std::string> text = platform::read_file(path)) {
      for (const std::string& line : text_lines(*text)) {
        std::string n = upper(line.substr(0, line.find_first_of(" \t")));
        n = n.substr(0, n.find('\0'));
        // Five characters is the shortest name with anything before .PDF; lines that do not fit
        // are skipped and do not count towards the five.
        if (n.size() < 5 || n.size() > 32 || n.compare(n.size() - 4, 4, ".PDF") != 0) continue;
        list.push_back(n.substr(0, n.size() - 4));
        if (list.size() == 5) break;
      }
    }
  if (name.empty()) return list;
  std::string n = upper(name);
  list.erase(std::remove(list.begin(), list.end(), n), list.end());
  list.insert(list.begin(), n);
  if (list.size() > 5) list.resize(5);
  std::string text;
  for (const std::string& l : list) text += l + ".PDF\n";
  // Without a settings directory nothing is stored, but the caller still gets the updated list.
  if (!path.empty()) platform::write_file_atomic(path, text);
  return list;
}

// Fills menus.items for one menu, with the row number as the index; item 0 is not a screen row.
// For a number without a menu the items stay empty, so the page is drawn blank.
void build_menu_items(int menu) {
  menus.items.clear();
  const MenuSlot* s = current_slot();
  if (!s || !menu_exists(*s, menu)) return;
  int rows = s->file.header.max_row;
  menus.items.assign(size_t(rows) + 1, MenuItem{});
  const mf::IndexEntry& entry = s->file.index[size_t(menu)];
  // The low four bits give the kind of list and the high four its options: 0x31 is a layer list
  // (kind 1) with flags 0x10 and 0x20.
  int kind = entry.list_type & 0x0F, flags = entry.list_type & 0xF0;
  menus.kind = kind;
  menus.flags = flags;
  menus.initial_row = entry.initial_row == mf::kNoInitialRow ? -1 : entry.initial_row;
  bool named_list = kind == 2 || kind == 3 || kind == 6 || kind == 7 || kind == 8 || kind == 11;
  // The names are kept while the same menu stays shown, so paging and highlighting do not search
  // the disk again.
  if (named_list && menus.names_menu != menu) make_list(menu, *s);
  std::vector<mf::Row> list = s->file.rows(menu);
  for (const mf::Row& r : list) {
    MenuItem base;
    base.present = true;
    base.kind = r.action;
    base.command = r.command;
    base.next = r.next;
    base.push = r.push;
    base.alt_next = r.alt_next;
    base.rgb = colour_of(r.colour);
    if (!r.range()) {
      // A row beyond the file's own row count has no place in items and is dropped.
      if (r.first < 1 || r.first > rows) continue;
      base.text = r.text;
      menus.items[r.first] = base;
      continue;
    }
    base.dynamic = true;
    // A range of rows filled from the menu kind's list, from the page
    // position on.
    int range_rows = int(r.last) - int(r.first) + 1;
    std::vector<MenuItem> entries;
    auto add = [&](std::string shown, std::string command) {
      MenuItem it = base;
      it.text = std::move(shown);
      it.command = std::move(command);
      entries.push_back(std::move(it));
    };
    if (kind == 1) {
      // The layers in use: those holding a component of the hierarchy
      // being edited, those the layer table defines, and the current one.
      uint8_t used[256];
      std::fill(std::begin(used), std::end(used), uint8_t(1));
      if (flags & 0x10) db::mark_used_subcells(used);
      for (int n = (flags & 0x20) ? 1 : 0; n < 256; ++n) {
        const db::Layer& l = db::lt.layers[n];
        // Layer 0 counts as in use without a test, so only flag 0x20 keeps it out of the list.
        bool in_use = n == 0 || l.defined || n == db::lt.current || (used[n] & 4);
        if ((flags & 0x10) && !in_use) continue;
        char shown[32];
        if (flags & 0x10) std::snprintf(shown, sizeof shown, "%s", layer_text(n).c_str());
        else std::snprintf(shown, sizeof shown, "%3d:%s", n, l.name);
        add(shown, r.command + layer_text(n));
        MenuItem& it = entries.back();
        // The value carries the layer number to menu_pick, which could not recover it reliably
        // from the text shown.
        it.value = n;
        if (flags & 0x10) {
          it.swatch = l.pattern == 1 ? 1 : 2;
          it.swatch_rgb = colour_rgb(l.colour);
          it.pattern = l.pattern;
        }
      }
    } else if (named_list) {
      for (const ListName& n : menus.names) {
        std::string dir = (kind == 3 || kind == 11) && n.dir >= 0 && size_t(n.dir) < menus.dirs.size()
                              ? with_slash(menus.dirs[size_t(n.dir)])
                              : std::string();
        // A directory with blanks in it is quoted with the name, so that the
        // command reads it as one file name.
        if (r.command.empty() && dir.find_first_of(" \t;!") != std::string::npos)
          add(n.name, "\"" + dir + n.name + "\"");
        else
          add(n.name, dir + r.command + n.name);
        entries.back().rgb = n.recent ? kRecentRgb : base.rgb;
      }
    } else if (kind == 4 || kind == 5 || kind == 9 || kind == 10) {
      int count = kind == 9 ? 101 : kind == 10 ? std::min(15, r.entries()) : r.entries();
      // The numeric lists give at least one entry for each row of the range, so the first page is
      // always full.
      if (kind == 4 || kind == 5) count = std::max(count, range_rows);
      int start = (kind == 4 || kind == 5) ? r.start : 0, step = (kind == 4 || kind == 5) ? r.step : 1;
      for (int i = 0; i < count; ++i) {
        // With start 10 and step 5 the entries are 10, 15, 20 and so on.
        int v = start + i * step;
        char shown[64], command[160];
        if (kind == 9) {
          std::snprintf(shown, sizeof shown, "%s%2d:  ", r.text.c_str(), v);
          std::snprintf(command, sizeof command, "%s%d", r.command.c_str(), v);
        } else if (kind == 10) {
          std::snprintf(shown, sizeof shown, "%2d:", v);
          std::snprintf(command, sizeof command, "%s%d", r.command.c_str(), v);
        } else if (kind == 5) {
          // The value is scaled from grid steps to user units; the lower limit of 1 keeps a zero
          // divisor out. The row shows the length rounded to the set decimals, while the command
          // gets up to ten significant digits.
          double length = double(v) * snap.v.res_x / double(std::max(util.div, 1));
          std::snprintf(shown, sizeof shown, "%6.*f", util.decimals, length);
          std::snprintf(command, sizeof command, "%s%.10g", r.command.c_str(), length);
        } else {
          std::snprintf(shown, sizeof shown, "%s%4d", r.text.c_str(), v);
          std::snprintf(command, sizeof command, "%s%d", r.command.c_str(), v);
        }
        add(shown, command);
        MenuItem& it = entries.back();
        it.value = v;
        if (kind == 9) {
          it.swatch = v == 1 ? 1 : 2;
          it.swatch_rgb = 0xFFFFFF;
          it.pattern = v;
        } else if (kind == 10) {
          it.swatch = 1;
          it.swatch_rgb = colour_rgb(v);
        }
      }
    }
    // A position past the end, as after the list has become shorter, goes back to the top.
    int pos = menus.names_menu == menu || !named_list ? menus.list_pos : 0;
    if (pos >= int(entries.size())) pos = 0;
    // For a range of rows 3 to 12 and position 10, row 3 shows entry 10 and row 12 entry 19. Rows
    // after the last entry are marked absent, so they are blank and cannot be picked.
    for (int row = r.first, i = pos; row <= r.last && row <= rows; ++row, ++i) {
      if (row < 1) continue;
      MenuItem it = base;
      it.present = size_t(i) < entries.size() && i >= 0;
      if (it.present) it = entries[size_t(i)];
      menus.items[size_t(row)] = it;
    }
    // menu_pick needs these two numbers to page on; with several ranges in one menu those of the
    // last range hold.
    menus.page_rows = range_rows;
    menus.page_entries = int(entries.size());
  }
  // The current items in the highlight colour: selected layers, the cell
  // picked last, the value picked last.
  for (MenuItem& it : menus.items) {
    if (!it.present || !it.dynamic) continue;
    // A picked value is highlighted only in the menu it was picked from, because the same number
    // in another menu means something else.
    bool current = (kind == 1 && it.value >= 0 && it.value < 256 && menus.toggled[it.value]) ||
                   (kind == 2 && !menus.current_name.empty() && it.text == menus.current_name) ||
                   ((kind == 4 || kind == 5 || kind == 9 || kind == 10) && menus.value_menu == menu &&
                    it.value == menus.current_value);
    if (current) it.rgb = kHighlightRgb;
  }
}

bool view_page_available() {
  const MenuSlot* s = current_slot();
  return s && menu_exists(*s, 5);
}

// Showing the same menu again keeps its list and position. Setting names_menu to 0 forces a new
// list, as 0 is not a valid menu number.
void show_menu_page(int menu) {
  if (menu != menus.shown) {
    menus.names_menu = 0;  // entering a list menu lists afresh
    menus.list_pos = 0;
  }
  menus.shown = menu;
  build_menu_items(menu);
  redisplay();
}

void redisplay() {
  platform::ui::Backend& screen = platform::ui::backend();
  if (!screen.has_screen()) return;
  std::vector<platform::ui::Backend::MenuRow> rows;
  // Absent items are passed on as blank rows, so that a row's place on the screen stays equal to
  // its index in items.
  for (const MenuItem& it : menus.items) {
    platform::ui::Backend::MenuRow r;
    if (it.present) {
      r.text = it.text;
      r.rgb = it.rgb;
      if (it.swatch) {
        r.swatch = it.swatch == 1 ? platform::ui::Backend::MenuRow::kSolid : platform::ui::Backend::MenuRow::kTile;
        r.swatch_rgb = it.swatch_rgb;
        if (it.swatch == 2) r.tile = pattern_tile(it.pattern);
      }
    }
    rows.push_back(std::move(r));
  }
  screen.show_menu(rows);
  screen.highlight_menu_row(menus.initial_row, menus.shown == 5 && menus.popup ? 0xFF5555 : 0xFFFFFF);
}

// Returns 0 while the pick only changed the page or added text, 1 when out holds a finished
// command, and 2 when out holds the last command line instead.
int menu_pick(int row, int button, std::string& out) {
  const MenuSlot* s = current_slot();
  if (!s || menus.shown == 0) return 0;
  if (button == 3) {
    // A page gives way to the next page; a submenu with a "more" row picks it.
    if (menus.shown < 15) {
      show_menu_page(next_page(menus.shown));
      return 0;
    }
    for (size_t r = 1; r < menus.items.size(); ++r)
      if (menus.items[r].present && menus.items[r].kind == 9) return menu_pick(int(r), 1, out);
    return 0;
  }
  if (button == 2) {
    // Back to the first page, the command given up.
    menus.output.clear();
    menus.suffix.clear();
    menus.stack.clear();
    show_menu_page(next_page(0));
    return 0;
  }
  if (row < 1 || row >= int(menus.items.size()) || !menus.items[size_t(row)].present) return 0;
  // A copy is needed: showing another page rebuilds menus.items, and the next menu of the item may
  // be changed below.
  MenuItem it = menus.items[size_t(row)];
  if (it.kind == 3 || it.kind == 10) {
    if (it.kind == 3) redraw_everything();
    menus.output.clear();
    menus.suffix.clear();
    menus.stack.clear();
    show_menu_page(next_page(0));
    return 0;
  }
  // List controls: they change the shown list and stay on the page.
  if (!it.dynamic && (it.kind == 4 || it.kind == 5 || it.kind == 11 || (menus.kind == 1 && it.kind >= 6 && it.kind <= 8))) {
    if (it.kind == 11) {
      // Making the list again goes on to the next directory or library that has any names.
      make_list(menus.shown, *s);
    } else if (it.kind == 4 || it.kind == 5) {
      bool numeric = menus.kind == 4 || menus.kind == 5 || menus.kind == 9 || menus.kind == 10;
      int step = numeric ? value_page_step(menus.page_rows) : std::max(1, menus.page_rows);
      // With 12 rows and 30 numeric entries the step is 10, so the positions run 0, 10, 20 and
      // back to 0.
      menus.list_pos += step;
      if (menus.list_pos >= menus.page_entries) menus.list_pos = 0;
    } else {
      // The layers the list shows: every layer, less layer 0 with flag
      // 0x20.
      for (int n = 0; n < 256; ++n) {
        bool layer = n > 0 || !(menus.flags & 0x20);
        // Kind 8 selects the whole list, 7 clears it and 6 inverts it; a layer 0 that is not
        // listed is never left selected.
        if (it.kind == 8) menus.toggled[n] = layer;
        else if (it.kind == 7) menus.toggled[n] = false;
        else menus.toggled[n] = layer && !menus.toggled[n];
      }
    }
    build_menu_items(menus.shown);
    redisplay();
    return 0;
  }
  if (it.dynamic) {
    if (menus.kind == 1 && it.value >= 0 && it.value < 256) menus.toggled[it.value] = !menus.toggled[it.value];
    if (menus.kind == 2) menus.current_name = it.text;
    if (menus.kind == 4 || menus.kind == 5 || menus.kind == 9 || menus.kind == 10) {
      menus.value_menu = menus.shown;
      menus.current_value = it.value;
    }
    // A toggle row of a layer list without a command only marks the layer.
    if (menus.kind == 1 && it.kind == 0) {
      redisplay();
      return 0;
    }
    if (menus.kind == 7) {
      // The row shows only the name, so the entry is looked up again to learn its directory. If it
      // is not found, -1 leaves the auxiliary directories to be searched.
      ListName picked{it.text, -1, false};
      for (const ListName& n : menus.names)
        if (n.name == it.text) picked = n;
      int type = read_plotter_sizes(picked);
      if (type < 0) {
        // The message is returned as a finished command with code 1, and the command gathered so
        // far is given up.
        out = "$ Bad PDF file";
        menus.output.clear();
        menus.suffix.clear();
        menus.stack.clear();
        show_menu_page(next_page(0));
        return 1;
      }
      recent_plotter(it.text);
      // The type read from the plotter file chooses between the two menus the row names: types
      // below 100 take the alternative one.
      if (type < 100) it.next = it.alt_next;
    }
  }
  // The bar splits text that encloses later picks: the part before it is added now, the part after
  // it is held back for the end. "L(|)" followed by "5" gives "L(5)".
  size_t bar = it.command.find('|');
  if (bar != std::string::npos) {
    menus.output += it.command.substr(0, bar);
    menus.suffix += it.command.substr(bar + 1);
  } else {
    menus.output += it.command;
  }
  if (it.kind == 9) menus.output += toggled_layers();
  // These kinds close the open suffix at once, so text from later picks comes after it instead of
  // inside it.
  if (bar == std::string::npos && (it.kind == 9 || (it.kind == 1 && !it.command.empty()))) {
    menus.output += menus.suffix;
    menus.suffix.clear();
  }
  // The push comes before the next menu is worked out, so a later return finds it on the stack.
  // When the stack is full the push is dropped and the pick still goes on.
  if (it.push != mf::kReturnMenu && it.push < mf::kSameMenu && int(menus.stack.size()) < kMenuStackDepth)
    menus.stack.push_back(it.push);
  int next = it.next;
  if (next == mf::kStackMenu) {
    if (!menus.stack.empty()) {
      next = menus.stack.back();
      menus.stack.pop_back();
    } else {
      // A return with nothing stacked ends the command.
      next = mf::kReturnMenu;
    }
  } else if (next == mf::kSameMenu) {
    next = menus.shown;
  }
  // A next menu that the file does not have is treated like a return: the command is finished with
  // the text gathered so far.
  if (next != mf::kReturnMenu && menu_exists(*s, next)) {
    if (next == menus.shown) {
      build_menu_items(next);
      redisplay();
    } else {
      show_menu_page(next);
    }
    return 0;
  }
  int result = it.kind == 2 ? 2 : 1;
  complete(out, result);
  show_menu_page(next_page(0));
  return result;
}

// Prepares a menu for a macro, recording it apart from the current menu and leaving the session
// names alone. A $NOTOP menu is accepted here as long as a submenu is named.
int activate_macro_menu(const std::string& menu_in, const std::string& submenu) {
  std::string menu = upper(menu_in == "*" ? std::string("M1") : menu_in);
  int slot = load_menu_file(menu);
  const MenuSlot& s = menus.slots[slot];
  if (s.file.header.version < 8) error("Menu %s is in the $OLD menu format and cannot be used in macros.", menu.c_str());
  if (submenu.empty() && s.file.header.notop)
    error("Menu %s was created with the $NOTOP option. You must specify a submenu name", menu.c_str());
  int sub = submenu.empty() ? 0 : find_submenu(submenu, slot);
  menus.macro_slot = slot;
  menus.macro_menu = sub;
  menus.mode = 2;
  return sub;
}

std::string pick_macro_value(const std::string& menu, const std::string& submenu) {
  // The MENU command's menu is checked first, so that a menu that cannot
  // serve is reported before anyone is asked.
  int sub = activate_macro_menu(menu, submenu);
  check_interactive("Pick the value from menu " + upper(menu) + (submenu.empty() ? "" : ":" + upper(submenu)));
  platform::ui::Backend& screen = platform::ui::backend();
  if (!screen.has_screen()) error("Digitizing and menu values need the graphics window");
  // The macro's menu is the only page while it is shown; the MENU
  // command's menu comes back afterwards.
  struct Restore {
    // Saved only after activate_macro_menu has run, because loading may have emptied the active
    // menu's slot and set current to -1. The destructor also runs when error leaves the loop, so a
    // cancelled macro restores the menu too.
    int current = menus.current, submenu = menus.submenu, shown = menus.shown, mode = input.mode;
    std::string output = menus.output, suffix = menus.suffix;
    std::vector<int> stack = menus.stack;
    ~Restore() {
      menus.current = current;
      menus.submenu = submenu;
      menus.output = output;
      menus.suffix = suffix;
      menus.stack = stack;
      menus.mode = 1;
      input.mode = mode;
      // With shown at 0 the next page counts as newly entered and its list is made afresh; if no
      // page was shown before, the window is left blank.
      menus.shown = 0;
      show_menu_page(shown ? next_page(0) : 0);
    }
  } restore;
  menus.current = menus.macro_slot;
  menus.submenu = sub;
  menus.output.clear();
  menus.suffix.clear();
  menus.stack.clear();
  int first = next_page(0);
  show_menu_page(first);
  if (input.mode == 0) input.mode = 1;
  for (;;) {
    // Cleared before each read, so that an earlier pick is not taken for a new one. Clicks that
    // did not hit a menu row are ignored.
    input.menu_picked = false;
    int x = 0, y = 0;
    int code = get_mouse(x, y);
    if (code == kNoInput || code == 3 || code == 4) error("Command Cancelled");
    if (!input.menu_picked) continue;
    // On the first page button 2 cancels the macro; on a deeper page menu_pick takes it as the way
    // back to the first.
    if (input.menu_button == 2 && menus.shown == first) error("Command Cancelled");
    std::string out;
    int r = menu_pick(input.menu_row, input.menu_button, out);
    if (r == 1) return out;
    // Repeating the last command line is not a value a macro can use, so code 2 is refused.
    if (r != 0) error("Invalid action code (%d) in macro menu", r);
  }
}

// Without an argument it only reports the menu in use. Otherwise it takes a name or *, optionally
// followed by a colon and a submenu name, where * keeps the session's menu.
void exec_menu_cmd() {
  xget_token(kEmptyTable, kMenuName, "menu name");
  if (sc.token_class == kEnd) {
    journal_append("! MENU %s", session.menu.empty() ? "M1" : session.menu.c_str());
    if (!session.submenu.empty()) journal_append(":%s", session.submenu.c_str());
    return;
  }
  std::string menu, submenu;
  if (sc.token_class == kStar) {
    menu = session.menu.empty() ? "M1" : session.menu;
  } else if (sc.token_class == kName || sc.token_class == kString) {
    menu.assign(sc.name_text, static_cast<size_t>(sc.name_len));
  } else {
    error("Expected menu name or *");
  }
  if (peek_nonblank() == ':') {
    // Steps over the colon, so that the name is read from the character after it.
    ++sc.i_scan;
    int n = get_name_arg(0, kMenuName, "submenu name");
    submenu.assign(sc.name_text, static_cast<size_t>(n));
  }
  // Checked before activating, so that a command with excess text leaves the menu as it was.
  expect_end_of_command();
  activate_menu(menu, submenu);
  if (!session.submenu.empty()) journal_append("! MENU %s:%s", session.menu.c_str(), session.submenu.c_str());
  else journal_append("MENU %s", session.menu.c_str());
  show_menu_page(next_page(0));
}

namespace {

std::string start_menu() { return session.menu.empty() ? std::string("M1") : session.menu; }
// A menu named at start or with the root cell, not the default one.
bool menu_named(const std::string& menu) { return upper(menu) != "M1" && menu != "*"; }

}  // namespace

// A named menu counts without looking for its file, so that preload_menu can report one that is
// missing. The default menu counts only if its file is there.
bool menu_to_preload() { return menu_named(start_menu()) || !menu_path("M1").empty(); }

void preload_menu() {
  std::string menu = start_menu();
  // Copies, because activate_menu writes both session names.
  std::string submenu = session.submenu;
  // A menu that was named (at start or with the root cell) and cannot be
  // loaded is reported; without one, the default menu is used when there is
  // one.
  bool named = menu_named(menu);
  if (!menu_to_preload()) return;
  auto warning = [](const char* what, const std::string& name) {
    tprintf(kNormalColor, "! ");
    tprintf(kWarningColor, "WARNING: ");
    tprintf(kNormalColor, what, upper(name).c_str());
    note_startup_warning();
  };
  bool loaded = false;
  // A * goes straight to the default menu below.
  if (menu != "*") {
    if (submenu.empty()) journal_append("~! Loading menu file %s.MEN", upper(menu).c_str());
    else journal_append("~! Loading menu %s:%s", upper(menu).c_str(), submenu.c_str());
    try {
      activate_menu(menu, submenu);
      loaded = true;
    } catch (const CommandError&) {
      // A failure of the unnamed default is not reported yet, as it is tried once more below
      // without the submenu.
      if (named) warning("Could not load menu %s.MEN\n", menu);
    }
  }
  if (!loaded) {
    // The submenu belonged to the menu that failed, so it must not be carried over to the default
    // one.
    session.submenu.clear();
    if (menu_path("M1").empty()) return;
    journal_append("~! Loading default menu file %s.MEN", "M1");
    try {
      activate_menu("M1", "");
    } catch (const CommandError&) {
      warning("Could not load default menu %s.MEN\n", "M1");
      // With no current menu the picks and page changes do nothing, and the editor starts without
      // a menu.
      menus.current = -1;
      return;
    }
  }
  show_menu_page(next_page(0));
}

}  // namespace editor::ui
