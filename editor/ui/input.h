// Input from the graphics window: clicks made of presses and releases, the
// cursor keys and Esc, autopan when the pointer leaves the window, and one
// digitised position at a time on the grid (get_point).  There is no user at
// an in-memory window: only messages already queued are read, and when the
// queue runs dry the routines report that no input can be had.
#pragma once

#include <cstdint>
#include <string>

#include "editor/command/args.h"
#include "platform/ui/ui.h"

namespace editor::ui {

// Mouse and key messages of the graphics window (lparam: x in the low 16
// bits, y in the next 16, dots; wparam of mouse messages: the Ctrl bit 8).
constexpr unsigned kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kRightDown = 0x0204,
                   kRightUp = 0x0205, kMiddleDown = 0x0207, kMiddleUp = 0x0208;
constexpr unsigned kCtrlBit = 0x0008;
constexpr int kKeyEsc = 0x1B, kKeyF1 = 0x70, kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
inline intptr_t mouse_position(int x, int y) { return intptr_t((uint32_t(uint16_t(y)) << 16) | uint16_t(x)); }

// No message is waiting: nobody can answer (a batch run).
constexpr int kNoInput = -1;

struct CursorValues {
  int type = 1;
  bool arrow_pan = false;  // ARROW MODE PAN (else EDIT)
  bool autopan = true;
  int dead_band = 20;     // pixels
  int wait_ms = 200;
  bool operator==(const CursorValues&) const = default;
};

struct InputState {
  int mode = 0;  // graphics input mode: 0 none awaited
  int x = 0, y = 0;  // last mouse position
  unsigned buttons = 0;  // left 1, right 2, middle 16
  int press_x = 0, press_y = 0;
  int release_x = 0, release_y = 0;
  unsigned pending = 0;  // buttons of the click under way
  unsigned middle_esc_mask = 0;
  int arrow = 0;
  bool esc_pressed = false;
  bool esc_cancel = false;  // the last code 4 came from Esc
  bool completed = false;
  bool menu_picked = false;  // a row of the menu window was picked
  int menu_row = 0, menu_button = 0;
  int edge_count = 0;
  bool replay = false;
  Point last_point{0, 0};  // last digitised point
  Point anchor{0, 0};      // start of relative coordinates
  std::string coords;      // coordinate text last shown
  size_t abs_length = 0;
  int last_mode = 0;
  CursorValues v, undo;
  // What the last RULER measured.
  Point ruler[2]{{0, 0}, {0, 0}};
};
extern InputState input;

void reset_input();
// The graphics window's share of its messages; true when taken.
bool graphics_input_message(platform::ui::Msg m, platform::ui::Param wp, platform::ui::Param lp);
// One click or movement: 0 movement or key, 1 left, 2 right, 3 both
// (cancel), 4 middle or Esc, kNoInput.
int get_mouse(int& x, int& y);
// One position in database units; codes as get_mouse (a nested VIEW or
// RULER run from an arrow key or autopan gives 0).
int get_point(Point& p, bool allow_recentre, int mode);
int32_t snap_to_grid(double value, int32_t step, double offset);
// The database point digitised at a dot: the snap grid when snapped, else
// the resolution grid.
Point dot_point(int x, int y, bool snapped);
std::string show_point_coordinates(Point p, int mode);
std::string arrow_str(int key);
// The input line's function keys (their KEY macros) and arrow pans.
bool key_line(const std::string& key, std::string& text, bool& run);
void warp_cursor_to_point(Point p);

void exec_cursor_cmd();
void exec_arrow_cmd();
void exec_autopan_cmd();
void set_autopan(bool on);
void undo_cursor_cmd();
void undo_arrow_cmd();
void undo_autopan_cmd();
void exec_ruler_cmd();
void exec_pause_cmd();

}  // namespace editor::ui
