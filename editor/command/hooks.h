// What the command language reads of the parts of the editor that are built
// on top of it (the design database, the display, the session start and end).
// Each hook is filled in by the module that owns the state; while it is empty
// the command language uses the neutral value noted beside it.
#pragma once

#include <functional>
#include <string>

namespace editor {

struct Hooks {
  std::function<std::string()> current_layer_text;  // "0"
  std::function<int()> selected_count;              // 0
  // Carries out redraws: bit 0 the whole picture, bit 4 the selection, bit 5
  // the window from the raster.
  std::function<void(unsigned bits)> deferred_redraw;
  // The redraws the display put off while drawing was off, taken (and
  // forgotten) when drawing is switched on or off.  0
  std::function<unsigned()> take_deferred_redraw;
  // The commands whose handlers live in later modules: token -> handler.
  std::function<bool(int token)> run_handler;  // false: not built
  // The end of the session: writes and installs the cells; returns whether
  // the journal is worth keeping (Part of the design database).
  std::function<int(bool save)> save_cells_at_end;
  // Whether the database was modified since the start.
  std::function<bool()> database_modified;
  std::function<void()> cleanup;  // extra exit clean-up of later modules
  // Puts the later modules back as at program start (with reset_editor).
  std::function<void()> reset;
  // Before every command: the room search of the store starts afresh.
  std::function<void()> before_command;
  // The session start's share of the database: the store, the root cell's
  // entry and its loading, the layer set-up.
  std::function<void()> start_database;
  // EXIT (7) or QUIT (8) inside a subcell edit: pops the edit level.
  std::function<void(int how)> end_cell_edit;
  // A macro's value picked from a menu ($MENU menu:submenu); the menus
  // raise "Command Cancelled" when nothing is picked.
  std::function<std::string(const std::string& menu, const std::string& submenu)> macro_menu_value;
};
extern Hooks hooks;

// The return into EventLoop's session-end target (value 5: the journal-only
// end).
struct SessionEndReturn {
  int value;
};

}  // namespace editor
