#include "editor/ui/menu.h"

#include <algorithm>
#include <cstdio>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/environ.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/ui/draw.h"
#include "editor/ui/snap.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/ui/console.h"

namespace editor::ui {

namespace mf = formats::menufile;

MenuState menus;

void reset_menus() { menus = MenuState{}; }

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const MenuSlot* current_slot() { return menus.current >= 0 ? &menus.slots[menus.current] : nullptr; }

bool menu_exists(const MenuSlot& s, int menu) {
  return menu >= 1 && menu < int(s.file.index.size()) && s.file.index[size_t(menu)].offset != 0;
}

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

void complete(std::string& out, int result_kind) {
  out = menus.output + menus.suffix;
  menus.output.clear();
  menus.suffix.clear();
  menus.stack.clear();
  if (result_kind == 2) out = dispatch.last_command_line;
}

}  // namespace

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
    menus.slots[slot] = MenuSlot{};
    if (menus.current == slot) menus.current = -1;
  }
  std::string path = find_menu_path(name);
  mf::MenuFile file;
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
  session.menu = menu;
  session.submenu = sub ? upper(submenu) : std::string();
  menus.output.clear();
  menus.suffix.clear();
  menus.stack.clear();
  return sub;
}

int next_page(int page) {
  const MenuSlot* s = current_slot();
  if (!s) return 0;
  bool selection = !db::selected_records().empty();
  int start = (selection ? 2 : 1) + (snap.v.angle != 0 ? 2 : 0);
  int first = menus.submenu ? menus.submenu : start;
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

void build_menu_items(int menu) {
  menus.items.clear();
  const MenuSlot* s = current_slot();
  if (!s || !menu_exists(*s, menu)) return;
  int rows = s->file.header.max_row;
  menus.items.assign(size_t(rows) + 1, MenuItem{});
  const mf::IndexEntry& entry = s->file.index[size_t(menu)];
  int kind = entry.list_type & 0x0F, flags = entry.list_type & 0xF0;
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
      if (r.first < 1 || r.first > rows) continue;
      base.text = r.text;
      menus.items[r.first] = base;
      continue;
    }
    // A range of rows filled from the menu kind's list.
    std::vector<std::pair<std::string, std::string>> entries;  // shown, command
    if (kind == 1) {
      for (int n = (flags & 0x20) ? 1 : 0; n < 256; ++n) {
        const db::Layer& l = db::lt.layers[n];
        if (!l.defined && n != 0) continue;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%3d:%s", n, l.name);
        entries.emplace_back(shown, r.command + layer_text(n));
      }
    } else if (kind == 4 || kind == 9 || kind == 10) {
      int count = kind == 9 ? 101 : kind == 10 ? std::min(15, r.entries()) : r.entries();
      int v = kind == 4 ? r.start : 0;
      for (int i = 0; i < count; ++i, v += (kind == 4 ? r.step : 1)) {
        char shown[64];
        if (kind == 9) std::snprintf(shown, sizeof shown, "%s%2d:  ", r.text.c_str(), v);
        else if (kind == 10) std::snprintf(shown, sizeof shown, "%2d:", v);
        else std::snprintf(shown, sizeof shown, "%s%4d", r.text.c_str(), v);
        entries.emplace_back(shown, r.command + std::to_string(v));
      }
    }
    for (int row = r.first, i = 0; row <= r.last && row <= rows; ++row, ++i) {
      if (row < 1) continue;
      MenuItem it = base;
      it.present = size_t(i) < entries.size();
      if (it.present) {
        it.text = entries[size_t(i)].first;
        it.command = entries[size_t(i)].second;
      }
      menus.items[size_t(row)] = it;
    }
  }
}

bool view_page_available() {
  const MenuSlot* s = current_slot();
  return s && menu_exists(*s, 5);
}

void show_menu_page(int menu) {
  menus.shown = menu;
  build_menu_items(menu);
  platform::ui::Backend& screen = platform::ui::backend();
  if (!screen.has_screen()) return;
  std::vector<platform::ui::Backend::MenuRow> rows;
  for (const MenuItem& it : menus.items) rows.push_back({it.present ? it.text : std::string(), it.rgb});
  screen.show_menu(rows);
}

int menu_pick(int row, int button, std::string& out) {
  const MenuSlot* s = current_slot();
  if (!s || menus.shown == 0) return 0;
  if (button == 3) {
    // A page gives way to the next page.
    if (menus.shown < 15) show_menu_page(next_page(menus.shown));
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
  MenuItem it = menus.items[size_t(row)];
  if (it.kind == 3 || it.kind == 10) {
    if (it.kind == 3) redraw_everything();
    menus.output.clear();
    menus.suffix.clear();
    menus.stack.clear();
    show_menu_page(next_page(0));
    return 0;
  }
  size_t bar = it.command.find('|');
  if (bar != std::string::npos) {
    menus.output += it.command.substr(0, bar);
    menus.suffix += it.command.substr(bar + 1);
  } else {
    menus.output += it.command;
    if (it.kind == 1 && !it.command.empty()) {
      menus.output += menus.suffix;
      menus.suffix.clear();
    }
  }
  if (it.push != mf::kReturnMenu && it.push < mf::kSameMenu && int(menus.stack.size()) < kMenuStackDepth)
    menus.stack.push_back(it.push);
  int next = it.next;
  if (next == mf::kStackMenu) {
    if (!menus.stack.empty()) {
      next = menus.stack.back();
      menus.stack.pop_back();
    } else {
      next = mf::kReturnMenu;
    }
  } else if (next == mf::kSameMenu) {
    next = menus.shown;
  }
  if (next != mf::kReturnMenu && menu_exists(*s, next)) {
    show_menu_page(next);
    return 0;
  }
  int result = it.kind == 2 ? 2 : 1;
  complete(out, result);
  show_menu_page(next_page(0));
  return result;
}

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
    ++sc.i_scan;
    int n = get_name_arg(0, kMenuName, "submenu name");
    submenu.assign(sc.name_text, static_cast<size_t>(n));
  }
  expect_end_of_command();
  activate_menu(menu, submenu);
  if (!session.submenu.empty()) journal_append("! MENU %s:%s", session.menu.c_str(), session.submenu.c_str());
  else journal_append("MENU %s", session.menu.c_str());
  show_menu_page(next_page(0));
}

void preload_menu() {
  std::string menu = session.menu.empty() ? std::string("M1") : session.menu;
  std::string submenu = session.submenu;
  // A menu that was named (at start or with the root cell) and cannot be
  // loaded is reported; without one, the default menu is used when there is
  // one.
  bool named = upper(menu) != "M1" && menu != "*";
  if (!named && menu_path("M1").empty()) return;
  try {
    activate_menu(menu, submenu);
  } catch (const CommandError&) {
    if (named) {
      tprintf(kNormalColor, "! ");
      tprintf(kWarningColor, "WARNING: ");
      tprintf(kNormalColor, "Could not load menu %s.MEN\n", upper(menu).c_str());
    }
    session.submenu.clear();
    if (menu_path("M1").empty()) return;
    try {
      activate_menu("M1", "");
    } catch (const CommandError&) {
      menus.current = -1;
      return;
    }
  }
  show_menu_page(next_page(0));
}

}  // namespace editor::ui
