/*
 * Turns the graphics window's messages into clicks, snapped points and key commands for the
 * command that is running. graphics_input_message records buttons, position and keys in the shared
 * input state and sets completed; get_mouse pumps messages until then and reports a click once the
 * buttons are released. get_point builds on it: it cancels, shows coordinates, and runs VIEW or
 * RULER nested for autopan, arrows and the view menu. Messages are recorded only while input.mode
 * is not 0, so a command must set it before it waits. CURSOR, ARROW, AUTOPAN, RULER and PAUSE
 * follow, the first three sharing one saved set of values for undo.
 */
#include "editor/ui/input.h"
#include "editor/ui/menu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/cmdfile.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/macro.h"
#include "editor/command/mcad.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/geometry.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/rubber.h"
#include "editor/ui/snap.h"
#include "editor/ui/view.h"
#include "platform/ui/console.h"

namespace editor::ui {

InputState input;

namespace {

// Coordinates are clamped to this before they become integers, which keeps the results of
// snap_to_grid within 32 bits.
constexpr int32_t kLimit = 250000000;

bool is_number_token() { return sc.token_class == kInteger || sc.token_class == kReal; }

// The floor matters left of and above the view: with 4 units per dot, a point 1 unit before the
// edge is dot -1, where truncation would give 0.
int dot_of(double v, int axis) { return int(std::floor((v - view.box[axis]) / view.units_per_dot)); }

// The function key chosen with the CANCEL start option.
bool is_cancel_key(platform::ui::Param wp) {
  return session.cancel_key >= 1 && session.cancel_key <= 12 && wp == platform::ui::Param(kKeyF1 + session.cancel_key - 1);
}

}  // namespace

void reset_input() { input = InputState{}; }

// ---- the graphics window's messages ------------------------------------------------------------

bool graphics_input_message(platform::ui::Msg m, platform::ui::Param wp, platform::ui::Param lp) {
  // Between commands the window keeps no clicks or keys for later.
  if (input.mode == 0) return false;
  switch (m) {
    case kMouseMove: case kLeftDown: case kLeftUp: case kRightDown: case kRightUp: case kMiddleDown:
    case kMiddleUp: {
      // The halves are sign-extended because the pointer may be left of or above the window:
      // 0xfffe is -2. Autopan in get_point depends on negative positions.
      int x = int16_t(lp & 0xffff), y = int16_t((lp >> 16) & 0xffff);
      if (x >= 0 && y >= 0 && x < bip.width && y < bip.height) input.edge_count = 0;
      input.x = x;
      input.y = y;
      if (m == kLeftDown) {
        // Ctrl with the left button counts as both buttons, which get_point takes as a cancel. The
        // press position is kept because get_mouse reports a left click there.
        input.buttons |= (wp & kCtrlBit) ? 3u : 1u;
        input.press_x = x;
        input.press_y = y;
      } else if (m == kLeftUp) {
        // Both bits go, since a press with Ctrl set both and Ctrl may be up again by now.
        input.buttons &= ~3u;
      } else if (m == kRightDown) {
        input.buttons |= 2u;
      } else if (m == kRightUp) {
        input.buttons &= ~2u;
      } else if (m == kMiddleDown) {
        input.buttons |= 16u;
        input.middle_esc_mask = 16;
      } else if (m == kMiddleUp) {
        input.buttons &= ~16u;
      }
      // Movement also ends the wait in get_mouse, which then returns 0 so that the caller can
      // follow the pointer.
      input.completed = true;
      return true;
    }
    case platform::ui::WM_MENU_PICK:
      input.menu_picked = true;
      input.menu_button = int(wp);
      input.menu_row = int(lp);
      input.completed = true;
      return true;
    case platform::ui::WM_KEYDOWN:
      // While VIEW is the running command its keys are left to the other handlers.
      if (sc.command_token == kView) return false;
      if (is_cancel_key(wp)) {
        // The CANCEL key acts as both buttons: the command is cancelled, and
        // the key is no input for the next command line.
        input.buttons = 3;
        input.completed = true;
        platform::ui::backend().drop_typeahead();
        return false;
      }
      if (wp == kKeyEsc) {
        // Esc is recorded as the middle button's bit, and esc_pressed tells the two apart when
        // get_mouse reports code 4.
        input.esc_pressed = true;
        input.buttons = 16;
        input.middle_esc_mask = 16;
        input.completed = true;
      } else if (wp >= kKeyLeft && wp <= kKeyDown) {
        input.arrow = int(wp);
        input.completed = true;
      }
      return false;
    case platform::ui::WM_KEYUP:
      // The release clears the buttons, and only then does get_mouse report the code 3 collected
      // while the key was down.
      if (is_cancel_key(wp) && sc.command_token != kView) {
        input.buttons = 0;
        input.completed = true;
        return false;
      }
      if (wp == kKeyEsc && input.esc_pressed) {
        input.buttons = 0;
        input.completed = true;
      }
      return false;
    default:
      return false;
  }
}

// ---- clicks ----------------------------------------------------------------------------------------

int get_mouse(int& x, int& y) {
  // A replayed click returns the last press position as a new left click without reading a
  // message.
  if (input.replay) {
    input.replay = false;
    x = input.press_x;
    y = input.press_y;
    return 1;
  }
  input.arrow = 0;
  input.completed = false;
  platform::ui::Message m;
  // On a screen the user is there: wait for the mouse or a key.  At an
  // in-memory window only what is queued counts: nobody is there to answer.
  bool wait = platform::ui::backend().has_screen();
  // The timer's messages wake the loop so that the pointer can be polled outside the window.
  // StopTimer ends the timer on every way out.
  if (wait) platform::ui::set_timer(main_window(), 1, 50);
  struct StopTimer {
    bool on;
    ~StopTimer() {
      if (on) platform::ui::kill_timer(main_window(), 1);
    }
  } stop{wait};
  while (!input.completed) {
    if (wait) {
      if (!platform::ui::get_message(m)) {  // the program is ending
        // The quit message has been taken from the queue, so it is posted again for the outer
        // message loops to see.
        platform::ui::post_quit_message(int(m.wparam));
        return kNoInput;
      }
    } else if (!platform::ui::peek_message(m, true)) {
      return kNoInput;
    }
    platform::ui::dispatch_message(m);
    // The pointer is looked at now and then, so that it is seen leaving the
    // window (autopan) without a button held.
    // Outside the window it pans once per AUTOPAN wait time.
    int px, py;
    static uint64_t last_outside = 0;
    // A position already recorded does not count again, and the wait has a floor of 50 ms: a
    // wait_ms of 500 pans at most twice a second, and 0 at most twenty times.
    if (wait && m.msg == platform::ui::WM_TIMER && m.hwnd == main_window() && m.wparam == 1 &&
        platform::ui::backend().pointer_position(px, py) &&
        (px < 0 || py < 0 || px >= bip.width || py >= bip.height) && (px != input.x || py != input.y) &&
        platform::ui::now_ms() - last_outside >= uint64_t(std::max(input.v.wait_ms, 50))) {
      last_outside = platform::ui::now_ms();
      input.x = px;
      input.y = py;
      input.completed = true;
    }
  }
  // Reduces the held buttons to 1 left, 2 right, 3 both and 4 middle or Esc. The middle button
  // together with another gives 5 to 7, which counts as both.
  unsigned now = ((input.buttons & 1) ? 1 : 0) + ((input.buttons & 2) ? 2 : 0) +
                 ((input.buttons & input.middle_esc_mask) ? 4 : 0);
  if (now > 4) now = 3;
  if (now || input.pending) input.arrow = 0;
  int w = std::max(bip.width, 1), h = std::max(bip.height, 1);
  // A position outside the window is kept, up to one window size away, because autopan needs to
  // see it.
  x = std::clamp(input.x, -w, 2 * w);
  y = std::clamp(input.y, -h, 2 * h);
  if (now) {
    // Buttons add up until all are released, so pressing left, then right, then letting go gives 1
    // | 3 = 3 and one code for the whole gesture.
    input.pending |= now;
    return 0;
  }
  if (!input.pending) return 0;
  // Buttons held one after the other can also add up past 4, as 4 | 1 = 5 does, and count as both.
  int code = input.pending > 4 ? 3 : int(input.pending);
  input.pending = 0;
  // A left click counts where the button went down; where it came up is kept aside in release_x
  // and release_y.
  if (code == 1) {
    input.release_x = x;
    input.release_y = y;
    x = input.press_x;
    y = input.press_y;
  }
  // esc_cancel tells get_point whether this code 4 was Esc, which cancels, or the middle button,
  // which opens the view menu.
  if (code == 4) {
    input.esc_cancel = input.esc_pressed;
    input.esc_pressed = false;
  }
  return code;
}

// ---- keys of the input line ---------------------------------------------------------------

namespace {

// The value of a KEY macro as a line: one ending in '&' is left for the user
// to finish.
void key_value_line(const std::string& v, std::string& text, bool& run) {
  // Blanks after the '&' are skipped but those before it stay: "VIEW &  " gives "VIEW " with run
  // false, ready for more typing.
  size_t e = v.find_last_not_of(' ');
  if (e != std::string::npos && v[e] == '&') {
    text = v.substr(0, e);
    run = false;
  } else {
    text = v;
    run = true;
  }
}

// A typed word that abbreviates a command keyword is a command, not a
// shortcut.
bool abbreviates_command(const std::string& word) {
  for (const KeywordEntry& e : main_command_table().entries) {
    std::string w = e.word, bare;
    for (char c : w)
      if (c != '_') bare += c;
    // The word is tried against the keyword with and without its underscores, so both ways of
    // typing it count as the command.
    if (w.compare(0, word.size(), word) == 0 || bare.compare(0, word.size(), word) == 0) return true;
  }
  return false;
}

}  // namespace

// Looks up what a key or typed shortcut stands for. On true, text holds the line and run says
// whether to execute it at once; on false both are left untouched and the key is not handled here.
bool key_line(const std::string& key, std::string& text, bool& run) {
  if (key[0] == '=' || key[0] == '~') {
    // Typed shortcuts, on the command line only.
    if (!console.reading_command) return false;
    std::string name = "KEY." + key.substr(1);
    if (key[0] == '=') {
      MacroRef r = find_macro(name, false);
      if (!r.user || !r.user->value) return false;
      key_value_line(*r.user->value, text, run);
      return true;
    }
    std::vector<const MacroEntry*> found;
    match_macros(name + "*", true, &found, false);
    // The '~' form is strict: the macro must be the only one whose name starts this way. With
    // KEY.A and KEY.AB both defined, "~A" finds two and is refused.
    if (found.size() != 1 || found[0]->name != name || !found[0]->value || abbreviates_command(key.substr(1)))
      return false;
    key_value_line(*found[0]->value, text, run);
    return true;
  }
  // Accepts F and a number, alone or behind one modifier letter, as in "CF5".
  bool function_key = key[0] == 'F' || (key.size() > 2 && key[1] == 'F' && std::isdigit(static_cast<unsigned char>(key[2])));
  if (function_key) {
    MacroRef r = find_macro("KEY." + key, false);
    if (!r.user || !r.user->value) return false;
    key_value_line(*r.user->value, text, run);
    return true;
  }
  // ARROW MODE PAN: the plain arrows pan; EDIT: Ctrl and the arrows.
  bool ctrl = key[0] == 'C';
  if (ctrl == input.v.arrow_pan) return false;
  std::string dir = ctrl ? key.substr(1) : key;
  int vk = dir == "LEFT" ? kKeyLeft : dir == "UP" ? kKeyUp : dir == "RIGHT" ? kKeyRight : dir == "DOWN" ? kKeyDown : 0;
  if (!vk) return false;
  text = arrow_str(vk);
  run = true;
  return true;
}

// ---- grids and coordinates --------------------------------------------------------------------

int32_t snap_to_grid(double value, int32_t step, double offset) {
  if (step <= 0) step = 1;
  int64_t v = int64_t(std::floor(std::clamp(value, double(-kLimit), double(kLimit))));
  int64_t off = int64_t(std::floor(offset));
  int64_t r = (v - off) % step;
  // The remainder is negative below the offset, so a further step comes off: -7 with step 5 and
  // offset 0 has r = -2 and gives -10.
  int64_t g = r >= 0 ? v - r : v - (r + step);
  // Rounding down may pass the lower limit, and then the next grid point up is used.
  if (g < -kLimit) g += step;
  return int32_t(g);
}

std::string show_point_coordinates(Point p, int mode) {
  // Mode -1 only sets the point that later differences are measured from; get_point calls it so
  // after a left click.
  if (mode == -1) {
    input.anchor = p;
    return input.coords;
  }
  std::string text = format_coord(p.x, p.y);
  // The absolute part keeps its width while the mode does not drop, so the text behind it does not
  // jump about as the digits change.
  if (mode >= input.last_mode && text.size() < input.abs_length) text.append(input.abs_length - text.size(), ' ');
  input.abs_length = text.size();
  // Bit 2 adds the anchor and the difference: at 30,40 with the anchor at 10,10 the difference is
  // 20,30. Without the bit the anchor follows the pointer.
  if (mode & 2) {
    text += "-" + format_coord(input.anchor.x, input.anchor.y) + "=" +
            format_coord(int32_t(int64_t(p.x) - input.anchor.x), int32_t(int64_t(p.y) - input.anchor.y));
  } else {
    input.anchor = p;
  }
  // Padding to the old length overwrites what a longer text left on the status line.
  if (text.size() < input.coords.size()) text.append(input.coords.size() - text.size(), ' ');
  input.last_mode = mode;
  return text;
}

std::string arrow_str(int key) {
  switch (key) {
    case kKeyLeft: return "VIEW WEST";
    case kKeyUp: return "VIEW NORTH";
    case kKeyRight: return "VIEW EAST";
    case kKeyDown: return "VIEW SOUTH";
    default: error("Program trap 1 in arrow_str()");
  }
}

void warp_cursor_to_point(Point p) {
  int x = dot_of(p.x, 0), y = dot_of(p.y, 1);
  // A point outside the view or within two dots of its edge puts the recorded position at the
  // centre instead.
  if (x < 2 || y < 2 || x >= bip.width - 2 || y >= bip.height - 2) {
    x = bip.width / 2;
    y = bip.height / 2;
  }
  input.x = x;
  input.y = y;
}

Point dot_point(int x, int y, bool snapped) {
  // Half a dot moves to the dot's centre and half a step turns the rounding down into rounding to
  // the nearest. With the view at 0, 4 units per dot and step 10, dot 3 gives 12 + 5 + 2 = 19 and
  // snaps to 10.
  double px = view.box[0] + x * view.units_per_dot, py = view.box[1] + y * view.units_per_dot;
  double half = view.units_per_dot / 2;
  if (snapped)
    return {snap_to_grid(px + snap.v.step_x / 2.0 + half, snap.v.step_x, snap.reduced_x),
            snap_to_grid(py + snap.v.step_y / 2.0 + half, snap.v.step_y, snap.reduced_y)};
  return {snap_to_grid(px + snap.v.res_x / 2.0 + half, snap.v.res_x, 0),
          snap_to_grid(py + snap.v.res_y / 2.0 + half, snap.v.res_y, 0)};
}

namespace {

// Declared ahead because the two call each other: a ruler waits in get_point, which can run a
// nested command.
void run_ruler(bool nested);

// A VIEW or RULER run inside the command that waits for a point: its errors
// end only itself, it is not journaled, and the outer command's scan goes
// on where it was.
void run_nested(const std::string& command) {
  input.x += 2;
  bool ruler = command[0] == 'r' || command[0] == 'R';
  // The scan goes on after the keyword, as the dispatcher leaves it.
  size_t start = std::min(command.find(' '), command.size());
  scan_state(command.c_str(), int(start), 0);
  // With kView set, get_point starts no autopan or arrow command inside the nested view.
  sc.command_token = ruler ? kRuler : kView;
  bool was_nested = journal.in_nested_view;
  journal.in_nested_view = true;
  try {
    if (ruler) run_ruler(true);
    else exec_view_cmd();
  } catch (const CommandError&) {
  }
  journal.in_nested_view = was_nested;
  // Ends the scan begun above. Errors are caught before this point, so the outer command gets its
  // scan back even when the nested one fails.
  scan_state(nullptr, 0, 0);
  b_translate_image(0, 0, bip.width, bip.height);
  // The view may have changed, so the pointer position is worked out again from a drawing point.
  // get_point reads input.x and input.y right after this.
  Point at = ruler ? input.ruler[1] : input.last_point;
  input.x = dot_of(at.x, 0);
  input.y = dot_of(at.y, 1);
}

}  // namespace

// The view pop-up of the middle button: the current menu's view page (5)
// shows in the menu window until a view command is picked (it runs, and
// the digitising goes on) or the middle button, Esc or both buttons give up.
// False when there is no view page to show.
static bool view_popup() {
  if (!platform::ui::backend().has_screen() || !view_page_available()) return false;
  menus.popup = true;
  show_menu_page(5);
  // Brings back the normal menu page on every way out, an error from a nested command included.
  struct Restore {
    ~Restore() {
      menus.popup = false;
      show_menu_page(next_page(0));
    }
  } restore;
  for (;;) {
    // Cleared on each round so that an earlier pick is not taken for a new one.
    input.menu_picked = false;
    int x = 0, y = 0;
    int code = get_mouse(x, y);
    if (code == kNoInput || code == 3 || code == 4) return true;
    if (!input.menu_picked) continue;
    std::string command;
    int r = menu_pick(input.menu_row, input.menu_button, command);
    if (r == 1 && !command.empty()) {
      run_nested(command);
      return true;
    }
    if (input.menu_button == 2) return true;
    // The pick led away from the view page, which also ends the pop-up.
    if (menus.shown == 0 || menus.shown == next_page(0)) return true;
  }
}

// Waits for one event and returns its code: 0 for movement or anything handled here, 1 for a left
// click, 2 for a right click, or kNoInput. When a right click recentres, and on kNoInput, p is not
// set. Cancelling leaves through error().
int get_point(Point& p, bool allow_recentre, int mode) {
  int x = 0, y = 0;
  int code = get_mouse(x, y);
  if (code == kNoInput) return kNoInput;
  if (code == 3) error("Command Cancelled");
  // Esc cancels the command; the middle button is kept for the view menu.
  if (code == 4 && input.esc_cancel) error("Command Cancelled");
  if (code == 4 && view_popup()) {
    p = dot_point(input.x, input.y, ds.cursor_snap);
    return 0;
  }
  if (code == 2 && allow_recentre) {
    input.x = bip.width / 2;
    input.y = bip.height / 2;
    return 0;
  }
  // Autopan needs the pointer beyond the dead band: with a width of 800 and a band of 10, VIEW
  // EAST starts at x = 811. At a corner the vertical direction wins, and an arrow key counts only
  // if the pointer asks for no pan.
  if ((code == 0 || code == 4) && sc.command_token != kView) {
    std::string command;
    int dead = input.v.dead_band;
    if (input.v.autopan) {
      if (x > bip.width + dead) command = "VIEW EAST";
      else if (x < -dead) command = "VIEW WEST";
      if (y > bip.height + dead) command = "VIEW SOUTH";
      else if (y < -dead) command = "VIEW NORTH";
    }
    if (command.empty() && code == 0 && input.arrow) command = arrow_str(input.arrow);
    if (!command.empty()) {
      run_nested(command);
      p = dot_point(input.x, input.y, ds.cursor_snap);
      return 0;
    }
  }
  p = dot_point(x, y, ds.cursor_snap);
  // Bit 1 of the mode is passed on only while the cursor snaps.
  std::string text = show_point_coordinates(p, (ds.cursor_snap && (mode & 1)) ? mode : (mode & ~1));
  if (text != input.coords) {
    status_prompt(2, 0, text);
    input.coords = text;
  }
  if (code == 1) {
    // Set after the text is shown, so the click's own line still measures from the previous
    // anchor.
    show_point_coordinates(p, -1);
    input.last_point = p;
  }
  return code;
}

// ---- CURSOR, ARROW, AUTOPAN --------------------------------------------------------------------

namespace {

// The whole set is saved for undo, but each undo command takes back only its own fields. Undoing
// also saves the present values, so a second undo restores them.
void set_cursor_values(const CursorValues& v) {
  input.undo = input.v;
  input.v = v;
}

void journal_cursor() { journal_append("CURSOR %d  SNAP=%s", input.v.type, ds.cursor_snap ? "ON" : "OFF"); }
void journal_arrow() { journal_append("ARROW MODE %s", input.v.arrow_pan ? "PAN" : "EDIT"); }
void journal_autopan() {
  journal_append("AUTOPAN %s  PIXELS=%d  SECONDS=%g", input.v.autopan ? "ON" : "OFF", input.v.dead_band,
                 input.v.wait_ms / 1000.0);
}

// The snap setting lives in ds and not in CursorValues, so it needs its own saved value.
bool undo_snap_setting = true;

}  // namespace

void exec_cursor_cmd() {
  static const KeywordTable kCursorKeywords{{1, "SNAP"}, {2, "ABSOLUTE"}, {3, "RELATIVE"}};
  CursorValues v = input.v;
  bool snap_on = ds.cursor_snap;
  for (;;) {
    int t = xget_keyword(kCursorKeywords, kKeyword, "~cursor type (1, 2, 3, 4, or 5)");
    if (sc.token_class == kEnd) break;
    if (is_number_token()) {
      // The number is handed back so that get_int_arg reads it again and checks the range.
      sc.push_back = true;
      v.type = get_int_arg(1, 5, "cursor type");
      continue;
    }
    if (sc.token_class != kWord || t <= 0) error("Unrecognizable keyword");
    if (t == 1) {
      int k = xget_keyword(kOnOffTable, kKeyword, "^Enable point cursor snap (Y or N)?");
      if (sc.token_class != kWord || k <= 0) error("Expected YES/ENABLED/ON or NO/DISABLED/OFF keyword");
      snap_on = k == 1;
    }
  }
  undo_snap_setting = ds.cursor_snap;
  set_cursor_values(v);
  ds.cursor_snap = snap_on;
  journal_cursor();
}

void undo_cursor_cmd() {
  CursorValues v = input.v;
  v.type = input.undo.type;
  bool s = undo_snap_setting;
  undo_snap_setting = ds.cursor_snap;
  set_cursor_values(v);
  ds.cursor_snap = s;
  journal_cursor();
}

void exec_arrow_cmd() {
  static const KeywordTable kMode{{1, "MODE"}};
  static const KeywordTable kEditPan{{1, "EDIT"}, {2, "PAN"}};
  int t = xget_keyword(kMode, kKeyword, "");
  if (sc.token_class != kEnd) {
    if (sc.token_class != kWord || t != 1) error("Expected MODE keyword or end of command");
    int m = xget_keyword(kEditPan, kKeyword, "arrow mode (EDIT or PAN)");
    if (sc.token_class != kWord || m <= 0) error("Expected EDIT or PAN keyword");
    // Checked before anything is stored, so trailing text leaves the mode unchanged.
    expect_end_of_command();
    CursorValues v = input.v;
    v.arrow_pan = m == 2;
    set_cursor_values(v);
  }
  journal_arrow();
}

void undo_arrow_cmd() {
  CursorValues v = input.v;
  v.arrow_pan = input.undo.arrow_pan;
  set_cursor_values(v);
  journal_arrow();
}

void exec_autopan_cmd() {
  static const KeywordTable kAutopanKeywords{{1, "ON"},      {1, "YES"},    {1, "ENABLED"}, {1, "TRUE"},
                                             {2, "OFF"},     {2, "NO"},     {2, "DISABLED"}, {2, "FALSE"},
                                             {3, "PIXELS"},  {4, "SECONDS"}, {4, "TIME"}};
  CursorValues v = input.v;
  bool any = false;
  for (;;) {
    int t = xget_keyword(kAutopanKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    any = true;
    switch (t) {
      case 1: v.autopan = true; break;
      case 2: v.autopan = false; break;
      case 3: v.dead_band = get_int_arg(0, 100, "autopan dead band width in pixels"); break;
      case 4: {
        // The next character is only looked at, since the number is optional: when another keyword
        // or the end follows, the wait becomes 0.5 seconds.
        int c = peek_nonblank();
        if (c == '=') {  // SECONDS=n, as the journal and TEMPLATE write it
          ++sc.i_scan;
          c = peek_nonblank();
        }
        double s = 0.5;
        if (c == '*') {
          xget_token(kEmptyTable, kKeyword, "");
        } else if (c != 0 && c != ';' && (std::isdigit(c) || c == '.' || c == '-' || c == '+' || is_macro_start(c))) {
          s = get_real_arg(0, 10, "autopan wait time in seconds");
        }
        v.wait_ms = int(std::lround(s * 1000));
        break;
      }
      default: error("Unrecognizable keyword");
    }
  }
  // AUTOPAN with nothing after it toggles the setting.
  if (!any) v.autopan = !v.autopan;
  set_cursor_values(v);
  journal_autopan();
}

void set_autopan(bool on) {
  CursorValues v = input.v;
  v.autopan = on;
  set_cursor_values(v);
}

void undo_autopan_cmd() {
  journal_append(" ! ");
  CursorValues v = input.v;
  v.autopan = input.undo.autopan;
  v.dead_band = input.undo.dead_band;
  v.wait_ms = input.undo.wait_ms;
  set_cursor_values(v);
  journal_autopan();
}

// ---- RULER -----------------------------------------------------------------------------------------

namespace {

// One clicked point; a right click or a movement waits on.  Without input
// the command fails as a digitising form does in a batch run.
Point wait_click(int mode) {
  Point p{0, 0};
  for (;;) {
    int code = get_point(p, false, mode);
    if (code == kNoInput) error("Expected coordinate or end of command");
    sketch_crosshair(p, 3);
    if (code == 1) return p;
  }
}

double distance(Point a, Point b) {
  // The subtraction is done in doubles because the difference of two coordinates could overflow 32
  // bits. With session_div() at 1000, offsets of 3000 and 4000 give 5.
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  return std::sqrt(dx * dx + dy * dy) / session_div();
}

void run_ruler(bool nested) {
  int busy = set_busy_cursor(-31);
  struct Restore {
    int b;
    ~Restore() { set_busy_cursor(b); }
  } restore{busy};
  expect_end_of_command();
  int mode = input.mode;
  // Without a mode the window's messages would be ignored. The old mode comes back at the end, so
  // an outer command that is waiting for a point goes on receiving input.
  input.mode = 1;
  struct EndSketch {
    int mode;
    ~EndSketch() {
      erase_sketch(kSketchCrosshair);
      input.mode = mode;
    }
  } end_sketch{mode};
  Point first = wait_click(1);
  status_prompt(1, 0, "Distance = ");
  Point second = first;
  for (;;) {
    Point p{0, 0};
    // Mode 6 contains bit 2, so the status line shows the difference from the first click, which
    // get_point made the anchor.
    int code = get_point(p, false, 6);
    if (code == kNoInput) error("Expected coordinate or end of command");
    if (code == 0 || code == 1) {
      sketch_crosshair(p, 3);
      char buf[40];
      std::snprintf(buf, sizeof buf, " %-10.3f", distance(first, p));
      // The fixed width of the number wipes the digits of a longer one before it.
      status_prompt(1, 0, std::string("Distance = ").substr(0, 10) + buf);
    }
    if (code == 1) {
      second = p;
      break;
    }
  }
  input.ruler[0] = first;
  input.ruler[1] = second;
  std::string delta = format_coord(int32_t(int64_t(second.x) - first.x), int32_t(int64_t(second.y) - first.y));
  // A nested ruler prints its result instead, keeping the outer command's journal entry free of
  // it.
  if (nested) {
    tprintf(0, "! Distance=%.3f  Delta=%s  Coords=%s-%s\n", distance(first, second), delta.c_str(),
            format_coord(second.x, second.y).c_str(), format_coord(first.x, first.y).c_str());
    return;
  }
  journal_append("! Distance=%.3f  ", distance(first, second));
  journal_append("  Delta=%s", delta.c_str());
  journal_append("\n! %s-%s", format_coord(second.x, second.y).c_str(), format_coord(first.x, first.y).c_str());
}

}  // namespace

void exec_ruler_cmd() { run_ruler(false); }

// ---- PAUSE -----------------------------------------------------------------------------------------

namespace {

// A command file's pause on the window: the picture is shown, the prompt
// counts the time down a second at a time (or asks for any key), and any key
// or a mouse release in the graphics window ends it; Esc cancels the command.
void run_pause(double seconds) {
  namespace pu = platform::ui;
  if (!reading_command_file()) return;
  if (console.view_off) xset_view_off(0);
  pu::Hwnd w = main_window();
  int cursor = set_busy_cursor(-37);
  double left = seconds;
  auto show = [&] {
    status_prompt(0, kQuestionColor, left > 0 ? strprintf("Pause %g> ", left) : "Press any key to continue> ");
    pu::backend().flush();
  };
  show();
  constexpr int kTimer = 6;
  // The end is measured from start, while shown_at advances by exactly one second so that late
  // timer messages add no drift. A pause of 2.5 shows 2.5, 1.5 and 0.5, then ends at 2500 ms.
  uint64_t start = pu::now_ms(), shown_at = start;
  if (seconds > 0) pu::set_timer(w, kTimer, 100);
  bool cancelled = false, done = false;
  while (!done) {
    pu::Message m;
    if (!pu::get_message(m)) {  // the program is ending
      pu::post_quit_message(int(m.wparam));
      break;
    }
    if (m.msg == pu::WM_TIMER && m.hwnd == w && m.wparam == kTimer) {
      uint64_t now = pu::now_ms();
      if (double(now - start) >= seconds * 1000) {
        done = true;
      } else if (now - shown_at >= 1000) {
        shown_at += 1000;
        left -= 1;
        show();
      }
      continue;
    }
    if (m.msg == pu::WM_KEYDOWN || m.msg == pu::WM_CHAR) {
      // Esc is only noted here; the error waits until the timer, prompt and cursor have been put
      // back.
      cancelled = m.wparam == kKeyEsc;
      done = true;
      continue;
    }
    pu::dispatch_message(m);
    if (m.msg == kLeftUp || m.msg == kRightUp || m.msg == kMiddleUp) done = true;
  }
  if (seconds > 0) pu::kill_timer(w, kTimer);
  pu::backend().drop_typeahead();  // the key that ended the pause is no command
  status_prompt(0, kNormalColor, "");
  set_busy_cursor(cursor);
  if (cancelled) error("Command Cancelled");
}

}  // namespace

void exec_pause_cmd() {
  double seconds = 0;
  int c = peek_nonblank();
  // Without a number seconds stays 0, which means no countdown: only a key or a mouse release ends
  // the pause.
  if (c != 0 && (std::isdigit(c) || c == '.' || is_macro_start(c)))
    seconds = get_real_arg(0, 100, "time in seconds or 0 for 'any key' prompt");
  std::string message;
  char quote = 0;
  c = peek_nonblank();
  if (c == '"' || c == '\'') {
    message = get_string_arg("message");
    // The journal line below repeats the same quote character around the message.
    quote = sc.quote_used;
  }
  expect_end_of_command();
  bool in_file = reading_command_file();
  journal_append(in_file ? "`! PAUSE" : "PAUSE");
  if (seconds > 0) journal_append(" %g", seconds);
  if (quote) journal_append(" %c%s%c", quote, message.c_str(), quote);
  // Outside a command file PAUSE is journaled but does not wait.
  if (!in_file) return;
  if (!message.empty()) {
    int colour = 0;
    std::string shown = message;
    // A leading '*', '-' or '+' picks the colour and is not printed: "*Done" shows as "Done" in
    // colour 1.
    if (shown[0] == '*') colour = 1;
    else if (shown[0] == '-') colour = 4;
    else if (shown[0] == '+') colour = 3;
    if (colour) shown.erase(0, 1);
    tprintf(colour, "%s\n", shown.c_str());
  }
  if (platform::ui::backend().has_screen()) {
    run_pause(seconds);
    return;
  }
  // The pause ends with a key or a mouse release already queued for the
  // graphics window; nobody watches a countdown at an in-memory window, so
  // it does not wait for one.
  platform::ui::Message m;
  while (platform::ui::peek_message(m, true)) {
    platform::ui::dispatch_message(m);
    if (m.msg == platform::ui::WM_KEYDOWN || m.msg == platform::ui::WM_CHAR) {
      if (m.wparam == kKeyEsc) error("Command Cancelled");
      break;
    }
    if (m.msg == kLeftUp || m.msg == kRightUp || m.msg == kMiddleUp) break;
  }
}

}  // namespace editor::ui
