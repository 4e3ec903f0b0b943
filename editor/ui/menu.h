// Menus: the compiled menu files (.MEN, written by TRAYGEN) kept in a cache
// of 15, the MENU command that makes one current, and the menu window at the
// right of the graphics window where rows are picked with the mouse.  Picking
// rows builds a command string, possibly through several submenus; the
// finished string is run as a typed line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/menufile.h"

namespace editor::ui {

constexpr int kMenuSlots = 15;
constexpr int kMenuStackDepth = 20;

struct MenuSlot {
  bool in_use = false;
  uint64_t stamp = 0;
  std::string name;
  formats::menufile::MenuFile file;
};

// One row of the menu being shown.
struct MenuItem {
  bool present = false;
  int kind = 0;  // 0 no command text, 1 text, 2 repeat the previous command, 3 and 10 first page, ...
  std::string text, command;
  int next = formats::menufile::kReturnMenu;
  int push = formats::menufile::kReturnMenu;
  int alt_next = formats::menufile::kReturnMenu;
  uint32_t rgb = 0xFFFFFF;
  bool dynamic = false;  // filled from the menu's list
  int value = -1;        // the layer or value of a list row
  int swatch = 0;        // 1 solid, 2 stipple pattern
  uint32_t swatch_rgb = 0;
  int pattern = 0;
};

// An entry of a list that fills a menu's range rows: a name and the number
// of the directory it was found in.
struct ListName {
  std::string name;
  int dir = 0;
  bool recent = false;  // a recently used plotter
  bool operator<(const ListName& o) const { return name != o.name ? name < o.name : dir < o.dir; }
};

struct MenuState {
  MenuSlot slots[kMenuSlots];
  uint64_t counter = 0;
  int current = -1;          // the MENU command's slot
  int submenu = 0;           // the submenu named with MENU (0 none)
  int shown = 0;             // the menu number being shown (0 none)
  std::vector<int> stack;    // menus to return to
  std::string output;        // the command string built so far
  std::string suffix;        // collected from '|' in command texts
  std::vector<MenuItem> items;  // by row number; [0] unused
  int kind = 0, flags = 0;   // the shown menu's list kind and flags
  int initial_row = -1;      // the row highlighted first
  // The list that fills the shown menu's range rows, the directories it
  // came from, and the position of its first shown entry.
  std::vector<ListName> names;
  std::vector<std::string> dirs;
  int names_menu = 0;        // the menu the list was made for
  int list_pos = 0;          // first entry (or value) shown
  int dir_index = -1;        // directory (or source) listed last
  std::string current_name;  // the name picked last from a cell list
  int value_menu = 0, current_value = -1;  // the value picked last, and where
  bool toggled[256] = {};    // layers selected in a layer list
  std::vector<std::string> sizes;  // size names of the plotter picked last
  int page_rows = 0, page_entries = 0;  // range rows and list entries of the shown menu
  bool popup = false;        // the view pop-up is shown
  int mode = 1;              // who made the menu current: 1 MENU, 2 a macro
  int macro_slot = -1, macro_menu = 0;  // a macro's menu and submenu
};
extern MenuState menus;

void reset_menus();
// The cache slot of the named menu ("*" means "M1"), loaded when needed.
int load_menu_file(const std::string& name);
// Makes a menu (and a submenu, "" for none) current; the submenu's number or 0.
int activate_menu(const std::string& menu, const std::string& submenu);
// The number of a named submenu of the menu in a slot.
int find_submenu(const std::string& name, int slot);
// The page that follows `page` (0: the first page).
int next_page(int page);
// The rows of menu number `menu` of the current menu.
void build_menu_items(int menu);
// A pick in the menu window: 0 nothing complete yet (another menu may be
// shown), 1 `out` holds a complete command, 2 repeat the previous command.
int menu_pick(int row, int button, std::string& out);
// Shows the current menu's page in the menu window (on a screen).
void show_menu_page(int menu);
// Shows the rows built last again (a list paged, a layer marked).
void redisplay();
// The current menu has a view page (5) for the middle button's pop-up.
bool view_page_available();
void exec_menu_cmd();
// Makes a menu current for a macro's value prompt; the submenu's number.
int activate_macro_menu(const std::string& menu, const std::string& submenu);
// A macro's value picked from a menu ($MENU menu[:submenu]): the picked
// command text; "Command Cancelled" when nothing is picked.
std::string pick_macro_value(const std::string& menu, const std::string& submenu);

// Lists.  Files matching a pattern ("$TAVO/", "$HOME/", "$TMP/", "$AUX/" and
// "$DRC/" name directories of the installation) with names of 1 to max_len
// characters up to their first '.', in upper case; sorted and without
// duplicates when asked.
std::vector<ListName> list_files(const std::string& pattern, size_t max_len, bool sort,
                                 std::vector<std::string>* dirs = nullptr);
std::vector<ListName> list_cells_in_use();
std::vector<std::string> sorted_library_cells(int library);
// The recently used plotters (newest first, at most 5); with a name, that
// one goes to the front and the list is written back.
std::vector<std::string> recent_plotter(const std::string& name = {});
// The session start: the menu named at start or with the root cell.
// A menu is loaded at start: one was named, or the default one is there.
bool menu_to_preload();
void preload_menu();
// The start's menu and stipple files, journaled; one that cannot be loaded
// is a start-up warning.
void preload_files();

}  // namespace editor::ui
