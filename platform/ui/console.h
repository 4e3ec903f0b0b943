// What the user sees and types, as far as the editor's protocol needs a
// backend for it: a transcript of the console and text window output, input
// lines, message boxes and the beep.  The headless backend writes a plain
// transcript (standard output, or a string in tests) and reads its input lines
// and box answers from standard input or a script; an X11 backend will show
// real windows behind the same interface.
#pragma once

#include "platform/ui/ui.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// A box as the editor asks for it: title, text (with the editor's marks:
// bytes 1-8 colours, tab centring, vertical tab filler), button labels with
// '&' before the accelerator, the default button (255: none).
struct BoxSpec {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  int default_button = 255;
  // At the end of input: -1 instead of the default (the caller ends the run).
  bool none_at_end = false;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool headless() const = 0;
  // A person can answer questions (input is a terminal or a window).
  virtual bool interactive() const = 0;

  // Transcript: text as it appears, and the end of an open line (nothing when
  // the last text ended one).
  virtual void write(std::string_view text) = 0;
  virtual void end_line() = 0;
  virtual void flush() {}

  // One line typed by the user after the prompt; nullopt at the end of input.
  virtual std::optional<std::string> read_line(std::string_view prompt) = 0;
  // The index of the chosen button.
  virtual int message_box(const BoxSpec& box) = 0;
  virtual void beep() {}
  // The last read_line ended by a cancel (Esc) rather than by Enter.
  virtual bool cancelled() const { return false; }
  // Forgets the keys typed ahead for the next line (they answered a wait
  // of the program's own).
  virtual void drop_typeahead() {}

  // ---- windows on a screen (none in the headless backend) ----
  virtual bool has_screen() const { return false; }
  // Shows the main window with the graphics window in it: closing it posts
  // WM_CLOSE to main; size changes post WM_SIZE (lparam: width in the low 16
  // bits, height in the next 16) and uncovered parts WM_PAINT to graphics,
  // where the mouse and the keys go while no line is typed.
  virtual void show_main_window(Hwnd /*main*/, Hwnd /*graphics*/, std::string_view /*title*/) {}
  virtual void set_title(std::string_view) {}
  // The graphics window's client size.
  virtual void graphics_size(int& w, int& h) { w = h = 0; }
  // Puts dots on the graphics window: colour indices through a table of 256
  // colours (0xRRGGBB).
  virtual void put_image(int /*x*/, int /*y*/, int /*w*/, int /*h*/, const uint8_t* /*index*/,
                         size_t /*stride*/, const uint32_t* /*rgb*/) {}
  virtual void sync_display() {}
  // The busy pointer (a watch) while the program works, the normal one while
  // it waits for the user.
  virtual void set_busy(bool) {}
  // The graphics window's pointer while input is awaited: 1 to 5 the
  // CURSOR command's types, 0 none (a marker is drawn instead), -1 the
  // general pointer of no input awaited.
  virtual void set_input_cursor(int /*type*/) {}
  // The main window takes the whole screen (MAXIMIZE).
  virtual void maximize() {}
  // Where the pointer is, in the graphics window's dots (outside it too).
  virtual bool pointer_position(int& /*x*/, int& /*y*/) { return false; }
  // The menu window at the right of the graphics window: row i (1 .. n-1 of
  // rows) drawn at its place in a column of n rows, an empty text leaving the
  // row blank; an empty list takes the menu down.
  // A swatch row shows a 26-dot sample before its text: solid in its
  // colour, or dots of its colour where a 24 x 24 tile (576 bytes, 1 a dot,
  // repeated) has them, framed.
  struct MenuRow {
    std::string text;
    uint32_t rgb = 0xFFFFFF;
    enum Swatch : uint8_t { kNoSwatch, kSolid, kTile } swatch = kNoSwatch;
    uint32_t swatch_rgb = 0;
    std::vector<uint8_t> tile;
  };
  virtual void show_menu(const std::vector<MenuRow>& /*rows*/) {}
  // The menu's text in a plain font sized to its rows (Courier a dot lower
  // than a row) even where the fixed system font would fit.
  virtual void set_plain_menu_font(bool /*on*/) {}
  // A 1-dot frame around a row of the shown menu, in a colour (row -1:
  // none).  The frame follows the pointer over the menu afterwards.
  virtual void highlight_menu_row(int /*row*/, uint32_t /*rgb*/) {}

  // ---- the text window: the scrolling listing over the graphics area ----
  // Text for the text window in one of the console's 8 colours (0 black,
  // 1 white, 2 yellow, 3 green, 4 red, 5 cyan, 6 blue, 7 magenta); it is
  // part of the transcript as well.
  virtual void text_write(int /*colour*/, std::string_view text) { write(text); }
  // Text mode: the text window covers the graphics and menu windows (on),
  // or is taken down and its lines forgotten (off).
  virtual void set_text_mode(bool /*on*/) {}
  // Forgets the text window's lines.
  virtual void clear_text() {}
  // Waits with the text window's paging keys live (PageUp, PageDown, Home,
  // End, Up, Down, Left, Right) until Enter, or a press of both mouse
  // buttons, ends the wait; the prompt shows on the command line.
  virtual void wait_text(std::string_view /*prompt*/) {}
  // Waits for one typed character (the paging keys stay live); -1 when the
  // program is ending.
  virtual int read_key() { return -1; }
};

// A click on a row of the shown menu while a command line is awaited: row,
// button (1 left, 2 middle, 3 right).  The hook may show another menu; true
// when the pick makes the line text, run says the line is accepted at once.
// Without a line awaited, a pick is posted to the graphics window instead:
// WM_MENU_PICK, wparam the button, lparam the row.
constexpr Msg WM_MENU_PICK = WM_USER + 20;
using MenuPickHook = std::function<bool(int row, int button, std::string& text, bool& run)>;
void set_menu_pick_hook(MenuPickHook h);
const MenuPickHook& menu_pick_hook();

// Keys of the input line that the program may turn into a line of its own:
// function keys "F1".."F12", with one modifier "CF5", "SF5", "AF5", and the
// arrows "LEFT", "UP", "RIGHT", "DOWN" ("C" before them with Ctrl), called
// only on an empty line; and typed shortcuts: "=WORD" when a blank or Enter
// follows the line's first word, "~WORD" after each other character of it.
// True when the key makes the line text; run says the line is accepted at
// once.
using KeyLineHook = std::function<bool(const std::string& key, std::string& text, bool& run)>;
void set_key_line_hook(KeyLineHook h);
const KeyLineHook& key_line_hook();

// Called when the X display goes away under the program (the server ended or
// the connection was cut): the program keeps what it must, then it ends with
// the code given back (Xlib allows no return to the program).
using DisplayLostHook = std::function<int()>;
void set_display_lost_hook(DisplayLostHook h);

// The backend on the X display named by DISPLAY; null with the reason in
// error when no display can be opened or the build has no X11.
std::unique_ptr<Backend> make_x11_backend(std::string& error);
bool x11_built();

// Where a headless backend reads: standard input, or the lines of a script.
using LineSource = std::function<std::optional<std::string>()>;
LineSource stdin_lines();
LineSource script_lines(std::vector<std::string> lines);

// The headless backend.  Output goes to out (standard output when null);
// when capture is given the transcript is also appended to it.
std::unique_ptr<Backend> make_headless_backend(LineSource input, FILE* out = nullptr,
                                               std::string* capture = nullptr);

void set_backend(std::unique_ptr<Backend> b);
// A backend was set (a test's script, or the X display): the program keeps it.
bool backend_chosen();
// The backend in use (a headless one on standard input and output until set).
Backend& backend();

// Text of a box without its marks: colour bytes, tabs and fillers dropped.
std::string strip_box_marks(std::string_view text);
// The answer to a box typed as a line: the accelerator letter or the label
// (either case); an empty line chooses the default.  -1 when it names no
// button.
int box_answer(const BoxSpec& box, std::string_view line);

}  // namespace platform::ui
