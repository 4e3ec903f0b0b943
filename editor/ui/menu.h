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
// The current menu has a view page (5) for the middle button's pop-up.
bool view_page_available();
void exec_menu_cmd();
// The session start: the menu named at start or with the root cell.
void preload_menu();

}  // namespace editor::ui
