#include "editor/ui/display.h"

#include <cstring>
#include <filesystem>
#include <strings.h>

#include "editor/command/cmderr.h"
#include "editor/command/dispatch.h"
#include "editor/command/console.h"
#include "editor/command/display_hooks.h"
#include "editor/command/hooks.h"
#include "editor/command/journal.h"
#include "editor/command/mcad.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/outcmd.h"
#include "editor/database/settings.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/grid.h"
#include "editor/ui/palette.h"
#include "editor/ui/text.h"
#include "editor/ui/snap.h"
#include "editor/ui/digitise.h"
#include "editor/ui/input.h"
#include "editor/ui/rubber.h"
#include "editor/ui/debuglog.h"
#include "editor/ui/menu.h"
#include "editor/command/session.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"
#include "editor/ui/view.h"

namespace editor::ui {

namespace {

bool pending_redraw = false;

// The database's own display hooks: what a command changed is drawn again
// when the command ends.  Set again after every reset of the database.
void install_database_display_hooks() {
  db::edit_hooks.redraw_box = [](const int32_t b[4]) {
    add_refresh_box(b);
    pending_redraw = true;
  };
  db::edit_hooks.redraw_pages = [] { pending_redraw = true; };
  db::out_hooks.redraw = [] { redraw_everything(); };
}

bool run_display_handler(int tok) {
  switch (tok) {
    case kView: exec_view_cmd(); return true;
    case kRedraw: exec_redraw_cmd(); return true;
    case kColor: exec_color_cmd(); return true;
    case kFill: exec_fill_cmd(); return true;
    case kOutline: exec_outline_cmd(); return true;
    case kPattern: exec_pattern_cmd(); return true;
    case kGrid: exec_grid_cmd(); return true;
    case kArray: exec_array_cmd(); return true;
    case kDisplay: exec_display_cmd(); return true;
    case kTextCmd: exec_text_cmd(); return true;
    case kTest: exec_test_cmd(); return true;
    case kBlink: exec_blink_cmd(); return true;
    case kSnap: exec_snap_cmd(); return true;
    case kResolution: exec_resolution_cmd(); return true;
    case kSpacer: exec_spacer_cmd(); return true;
    case kCursor: exec_cursor_cmd(); return true;
    case kArrow: exec_arrow_cmd(); return true;
    case kAutopan: exec_autopan_cmd(); return true;
    case kRuler: exec_ruler_cmd(); return true;
    case kPause: exec_pause_cmd(); return true;
    case kMenu: exec_menu_cmd(); return true;
    default: return false;
  }
}

// The settings commands of the display can be undone, as the editing
// commands can: UNDO right after them restores the previous values.
bool is_display_setting(int tok) {
  return tok == kCursor || tok == kArrow || tok == kAutopan || tok == kSnap || tok == kResolution || tok == kSpacer ||
         tok == kColor || tok == kFill || tok == kOutline || tok == kArray || tok == kGrid || tok == kTextCmd ||
         tok == kDisplay;
}

bool undo_display_setting() {
  if (!db::undo_available() || !is_display_setting(db::undo.command)) return false;
  expect_end_of_command();
  // The restored values follow as a comment: replaying UNDO restores them.
  journal_append("UNDO  ");
  switch (db::undo.command) {
    case kCursor: journal_append("! "); undo_cursor_cmd(); break;
    case kArrow: journal_append("! "); undo_arrow_cmd(); break;
    case kAutopan: undo_autopan_cmd(); break;
    case kSpacer: undo_spacer_cmd(); break;
    case kColor: undo_color_cmd(); break;
    case kFill: undo_fill_cmd(); break;
    case kOutline: undo_outline_cmd(); break;
    case kArray: undo_array_cmd(); break;
    case kGrid: undo_grid_cmd(); break;
    case kTextCmd: undo_text_cmd(); break;
    case kDisplay: undo_display_cmd(); break;
    default: undo_snap_cmd(); break;
  }
  ++db::undo.count;
  return true;
}

}  // namespace

void reset_display() {
  release_bit_image();
  kt = KernelTables{};
  reset_palette();
  reset_view();
  reset_draw();
  reset_grids();
  reset_text();
  reset_snap();
  reset_input();
  reset_rubber();
  blink = BlinkState{};
  close_debug_log();
  dbg = DebugState{};
  reset_menus();
  pending_redraw = false;
  install_database_display_hooks();
}

namespace {

// The graphics window: repainted from the raster, and the blink timer.
platform::ui::Param GraphicsProc(platform::ui::Hwnd w, platform::ui::Msg m, platform::ui::Param wp,
                                 platform::ui::Param lp) {
  trace_window_message("GraphicsBox", m, wp, lp);
  // Esc while a long drawing runs stops it.
  if (m == platform::ui::WM_KEYDOWN && wp == kKeyEsc && console.interrupt_enabled) {
    console.interrupt_requested = true;
    ds.draw_stop = true;
    return 0;
  }
  if (graphics_input_message(m, wp, lp)) return 0;
  if (m == platform::ui::WM_TIMER && wp == 2) {
    blink_tick();
    b_translate_image(0, 0, bip.width, bip.height);
    return 0;
  }
  if (m == platform::ui::WM_PAINT) {
    b_translate_image(0, 0, bip.width, bip.height);
    return 0;
  }
  if (m == platform::ui::WM_SIZE) {
    // A new window size: a raster of that size, the view fitted to it, and
    // the whole picture drawn again.
    int width = int(lp & 0xffff), height = int((lp >> 16) & 0xffff);
    if (resize_graphics_image(width, height)) {
      redraw_everything();
      b_translate_image(0, 0, bip.width, bip.height);
    }
    return 0;
  }
  return platform::ui::def_window_proc(w, m, wp, lp);
}

}  // namespace

// The start's menu and stipple files, each journaled as it is loaded.  A
// stipple file named in the settings that cannot be read is a start-up
// warning and leaves the built-in patterns; the session goes on.
void preload_files() {
  if (dbg.on) dbg_printf("Enter preload_files() menu_file='%s'  stipple_file='%s'\n", session.menu.c_str(),
            db::settings.stipple_file.c_str());
  std::string& stipple = db::settings.stipple_file;
  if (!menu_to_preload() && stipple.empty()) {
    set_layer_patterns();
    return;
  }
  journal_append("~!");
  preload_menu();
  if (!stipple.empty()) {
    std::string name = stipple;
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".STI") == 0) name.resize(name.size() - 4);
    journal_append("~! Loading stipple file %s.STI", name.c_str());
    // A file that is not there is only this warning, not a file error too.
    std::error_code ec;
    bool loaded = std::filesystem::is_regular_file(add_default_extension(stipple, ".STI"), ec);
    if (loaded) {
      try {
        load_stipple_file(stipple);
      } catch (const CommandError&) {
        loaded = false;
      }
    }
    if (!loaded) {
      tprintf(kNormalColor, "! ");
      tprintf(kWarningColor, "WARNING: ");
      tprintf(kNormalColor, "Could not load stipple file %s.STI\n", name.c_str());
      note_startup_warning();
      stipple.clear();
    }
  }
  set_layer_patterns();
  journal_append("~!");
  journal_append("~");
}

void start_display() {
  {
    std::string line;
    for (const std::string& a : session.argv) line += (line.empty() ? "" : " ") + a;
    init_debug_log(line);
  }
  blink.window = platform::ui::create_window("GraphicsBox", main_window(), 1, GraphicsProc);
  platform::ui::Backend& screen = platform::ui::backend();
  int width = kWindowWidth, height = kWindowHeight;
  if (screen.has_screen()) {
    set_window_title();
    screen.show_main_window(main_window(), blink.window, ds.window_title);
    screen.graphics_size(width, height);
  }
  load_colours_from_settings();
  if (db::settings.resolution > 0) {
    SnapValues v = snap.v;
    v.res_x = v.res_y = db::settings.resolution;
    set_snap_resolution(v);
  } else {
    // No resolution came with the root cell: the database side (rounding,
    // reports, the packed file's header) works with the start value that
    // digitising uses, not with none.
    db::settings.resolution = snap.v.res_x;
    db::settings.resolution_hard = snap.v.hard;
    db::settings.snap_step = snap.v.step_x;
  }
  resize_graphics_image(width, height);
  set_layer_pixels();
  preload_files();
  if (db::settings.view_scale > 0) {
    view.cur = {db::settings.view_x, db::settings.view_y, db::settings.view_scale};
  } else {
    int32_t b[4];
    if (get_data_box(b, 15)) {
      view.cur.x = (double(b[0]) + b[2]) / 2;
      view.cur.y = (double(b[1]) + b[3]) / 2;
      view.cur.scale = 0.95 * std::min(bip.width / (double(b[2]) - b[0] + 1), bip.height / (double(b[3]) - b[1] + 1));
    }
  }
  view.windows[11] = view.cur;
  // The start options: LIMIT=ON starts with the view limit on, DEPTH=n
  // bounds the display depth of cell contents.
  if (session.limit) view.limit_on = true;
  if (ds.display_cell_depth > session.depth) ds.display_cell_depth = session.depth;
  set_window_title();
  compute_view_window();
  view.journaled = view.cur;
  bip.refresh_suspended = true;
  redraw_everything();
  bip.refresh_suspended = false;
  b_translate_image(0, 0, bip.width, bip.height);
}

void install_display() {
  reset_display();
  platform::ui::set_key_line_hook(key_line);
  platform::ui::set_menu_pick_hook([](int row, int button, std::string& text, bool& run) {
    std::string out;
    int r = menu_pick(row, button, out);
    if (r == 0) return false;
    text = out;
    run = true;
    return true;
  });
  hooks.macro_menu_value = [](const std::string& menu, const std::string& submenu) {
    return pick_macro_value(menu, submenu);
  };
  install_settings_report();
  auto db_handler = hooks.run_handler;
  hooks.run_handler = [db_handler](int tok) {
    if (tok == kUndo && undo_display_setting()) return true;
    if (run_display_handler(tok)) {
      if (is_display_setting(tok)) db::set_undoable(tok, false);
      return true;
    }
    if (!db_handler || !db_handler(tok)) return false;
    // A new edit level shows its own cell.
    if (tok == kEdit || tok == kPEdit || tok == kTEdit || tok == kExit || tok == kQuit) {
      pending_redraw = true;
      set_window_title();
    }
    // Layer colours and patterns decide the dot bits and fills.
    if (tok == kLayers || tok == kInitialize || (tok == kUndo && db::undo.command == kLayers)) {
      set_layer_pixels();
      set_layer_patterns();
      pending_redraw = true;
    }
    if (pending_redraw) {
      pending_redraw = false;
      redraw_everything();
    }
    return true;
  };
  auto db_reset = hooks.reset;
  hooks.reset = [db_reset] {
    if (db_reset) db_reset();
    reset_display();
  };
  auto db_start = hooks.start_database;
  hooks.start_database = [db_start] {
    if (db_start) db_start();
    start_display();
  };
  auto db_end_edit = hooks.end_cell_edit;
  hooks.end_cell_edit = [db_end_edit](int how) {
    if (db_end_edit) db_end_edit(how);
    set_window_title();
    redraw_everything();
  };
  auto db_cleanup = hooks.cleanup;
  hooks.cleanup = [db_cleanup] {
    if (db_cleanup) db_cleanup();
    close_debug_log();
  };
  auto db_before = hooks.before_command;
  hooks.before_command = [db_before] {
    if (db_before) db_before();
    reset_refresh();
    view.fill_budget = 0;
    if (ds.redraw_owed > 0) --ds.redraw_owed;
  };
  auto db_deferred = hooks.deferred_redraw;
  hooks.deferred_redraw = [db_deferred](unsigned bits) {
    if (db_deferred) db_deferred(bits);
    // The selection is drawn with the rest: the picture is drawn whole.
    if (bits & 0x11) redraw_everything();
    else if (bits & 0x20) translate_image(true);
  };
  hooks.take_deferred_redraw = [] {
    unsigned bits = unsigned(bip.redraw_flags);
    bip.redraw_flags = 0;
    return bits;
  };
  display_hooks.changed_box = [](const int32_t b[4]) {
    add_refresh_box(b);
    pending_redraw = true;
  };
  display_hooks.redraw = [] { pending_redraw = true; };
  display_hooks.digitise = iget;
  display_hooks.highlight = [] { pending_redraw = true; };
  display_hooks.update = [] {
    if (pending_redraw) {
      pending_redraw = false;
      redraw_everything();
    }
  };
}

}  // namespace editor::ui
