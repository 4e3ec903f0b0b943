// REDRAW, DISPLAY and ARRAY: the display's own settings commands.
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/database/celltab.h"
#include "platform/ui/console.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/palette.h"
#include "editor/ui/view.h"
#include "editor/ui/debuglog.h"
#include "editor/command/macro.h"
#include "platform/ui/ui.h"

namespace editor::ui {

// Reads one ON/OFF style keyword and returns true for entry 1 of kOnOffTable, false for a higher
// entry. Anything that is not a word, or a word the table lacks (t of 0 or less), raises the
// caller's message, so callers need no check of their own.
bool get_on_off_keyword(const char* prompt, const char* message) {
  int t = xget_keyword(kOnOffTable, kKeyword, prompt);
  if (sc.token_class != kWord || t <= 0) error("%s", message);
  return t == 1;
}

void exec_redraw_cmd() {
  expect_end_of_command();
  pal.trans_valid = false;
  // With a redraw owed, the picture is cleared and drawn afresh; otherwise the existing bitmap is
  // only translated again over its full width and height. The flag is reset before draw_all(), so
  // a request raised during drawing survives for the next time.
  if (ds.redraw_owed) {
    ds.redraw_owed = 0;
    clear_bip(0);
    draw_all();
  } else {
    b_translate_image(0, 0, bip.width, bip.height);
  }
  journal_append("! REDRAW");
}

// ---- DISPLAY ---------------------------------------------------------------------------------

namespace {

// Synonyms share a number, and exec_display_cmd() switches on that number, so a new spelling needs
// only another entry here.
const KeywordTable kDisplayKeywords{{1, "EDIT_STACK"}, {1, "STACK"},      {2, "CELL_NAMES"}, {2, "CELL_LABELS"},
                                    {2, "LABELS"},     {3, "CELL_DEPTH"}, {3, "DEPTH"},      {4, "ERROR_LOOP"},
                                    {4, "LOOP"},       {5, "CURSOR"},     {6, "OUTLINE_DEPTH"}};
const KeywordTable kSnapKeyword{{1, "SNAP"}};


// Puts a complete set of values into force for both DISPLAY and its undo: saves the old set,
// stores and journals the new one, then does the least drawing that the differences call for.
void set_display_options(const DrawState::DisplayValues& v) {
  // The initialiser is positional (edit stack, labels, snap, depth, cursor, outline), so it must
  // follow the member order of DisplayValues. exec_display_cmd() relies on the same order.
  DrawState::DisplayValues old{ds.display_edit_stack, ds.cell_labels, ds.cursor_snap, ds.display_cell_depth,
                               ds.cursor_type, pal.outline_depth};
  ds.undo_display = old;
  ds.display_edit_stack = v.edit_stack;
  ds.cell_labels = v.labels;
  ds.display_cell_depth = v.depth;
  ds.cursor_type = v.cursor;
  ds.cursor_snap = v.snap;
  // The depth in use is noted before update_view_filter() runs, because the comparison below is on
  // view.cell_depth and not on the setting. A changed setting that leaves the view's depth alone
  // then causes no redraw.
  int effective_before = view.cell_depth;
  // DISPLAY limits the outline depth to 0 to 100, so the narrowing to uint8_t loses nothing.
  pal.outline_depth = uint8_t(v.outline);
  journal_append("DISPLAY  CELL_DEPTH=%d  CELL_LABELS=%s  OUTLINE_DEPTH=%d  ", v.depth, v.labels ? "ON" : "OFF",
                 v.outline);
  journal_append("CURSOR=%d  SNAP=%s  EDIT_STACK=%s  ", v.cursor, v.snap ? "ON" : "OFF", v.edit_stack ? "ON" : "OFF");
  update_view_filter();
  // Labels, effective depth and outline depth alter what is drawn. If none of them changed, a
  // changed edit stack setting needs only a new translation of the image, and a change of cursor
  // or snap needs no drawing at all.
  if (old.labels == v.labels && effective_before == view.cell_depth && old.outline == v.outline) {
    if (old.edit_stack != v.edit_stack) translate_image(true);
    return;
  }
  update_view_thresholds();
  // The mask has to match the new label setting before redraw_everything() runs. The early return
  // above can skip this because the labels are unchanged there.
  ds.label_mask = v.labels ? 0x300 : 0;
  redraw_everything();
}

}  // namespace

// Starts from the present settings, lets each option overwrite its own value, and applies the lot
// once the end of the command is read. Options not named keep their values, a repeated option
// takes its last value, and the whole command makes one undo step.
void exec_display_cmd() {
  DrawState::DisplayValues v{ds.display_edit_stack, ds.cell_labels, ds.cursor_snap, ds.display_cell_depth,
                             ds.cursor_type, pal.outline_depth};
  const char* yn = "Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword";
  for (;;) {
    int t = xget_keyword(kDisplayKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    switch (t) {
      case 1: v.edit_stack = get_on_off_keyword("^Display edit stack [Y or N]? ", yn); break;
      case 2: v.labels = get_on_off_keyword("^Draw cell labels [Y or N]? ", yn); break;
      case 3: v.depth = get_int_arg(0, 100, "display depth"); break;
      case 4: get_on_off_keyword("^Enable command error correction loop [Y or N]? ", yn); break;
      case 5: {
        int c = get_int_arg(0, 5, "cursor number (or 0 for no change)");
        // Zero keeps the present cursor, which lets a command reach the SNAP option without
        // choosing another type: CURSOR 0 SNAP ON alters the snap alone.
        if (c != 0) v.cursor = c;
        // SNAP is optional, so this reads one token ahead. Anything else, the end of the command
        // included, is pushed back for the main loop to read as the next option.
        int s = xget_keyword(kSnapKeyword, kKeyword, "");
        if (sc.token_class == kWord && s == 1) {
          v.snap = get_on_off_keyword("^Enable point cursor snap (Y or N)?", "Expected YES/ENABLED/ON or NO/DISABLED/OFF keyword");
        } else {
          sc.push_back = true;
        }
        break;
      }
      case 6: v.outline = get_int_arg(0, 100, "outline depth"); break;
      default: error("Unrecognizable keyword");
    }
  }
  set_display_options(v);
}

void undo_display_cmd() {
  journal_append(" ! ");
  // The copy matters: set_display_options() takes a reference and overwrites ds.undo_display
  // before it reads the new values, so passing that field directly would reapply the present
  // settings. Since the present set becomes the undo set, a second undo brings back what the first
  // one removed.
  DrawState::DisplayValues previous = ds.undo_display;  // set_display_options keeps the present ones
  set_display_options(previous);
}

// ---- ARRAY -----------------------------------------------------------------------------------

namespace {

const KeywordTable kArrayKeywords{{1, "DRAW_MODE"}, {2, "CELL_LIMIT"}, {2, "ELEMENT_LIMIT"}};
const KeywordTable kModes{{1, "BLANK"}, {2, "SIDES"}, {3, "FULL"}};
// Indexed by the numbers in kModes, so the two must stay in step. Slot 0 is a filler, as the modes
// start at 1.
const char* const kModeNames[4] = {"", "BLANK", "SIDES", "FULL"};

// Saves the old pair for undo, stores the new one, and redraws only if either value differs. The
// comparison comes first because the fields are overwritten just below. The mode must be 0 to 3,
// since it indexes kModeNames.
void set_array_mode(int mode, int32_t limit) {
  bool changed = mode != ds.array_draw_mode || limit != ds.array_cell_limit;
  ds.undo_array_mode = ds.array_draw_mode;
  ds.undo_array_limit = ds.array_cell_limit;
  ds.array_draw_mode = mode;
  ds.array_cell_limit = limit;
  journal_append("ARRAY  DRAW_MODE=%s  CELL_LIMIT=%d", kModeNames[mode], limit);
  if (changed) redraw_everything();
}

}  // namespace

// Both values start from the present settings and are applied together at the end of the command,
// so ARRAY CELL_LIMIT 500 keeps the draw mode and one undo restores both.
void exec_array_cmd() {
  int mode = ds.array_draw_mode;
  int32_t limit = ds.array_cell_limit;
  for (;;) {
    int t = xget_keyword(kArrayKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected DRAW_MODE or CELL_LIMIT keywords or end of command");
    if (t == 1) {
      int m = xget_keyword(kModes, kKeyword, "array draw mode (FULL, SIDES or BLANK)");
      if (sc.token_class != kWord || m <= 0) error("Expected FULL, SIDES or BLANK keyword");
      mode = m;
    } else if (t == 2) {
      limit = get_int_arg(0, 1000000000, "limit on number of cells drawn in one array");
    } else {
      error("Unrecognizable keyword");
    }
  }
  set_array_mode(mode, limit);
}

void undo_array_cmd() {
  journal_append(" ! ");
  // The undo fields can be passed directly because set_array_mode() takes its arguments by value,
  // so they are copied before it overwrites them. Undoing twice returns to the starting point.
  set_array_mode(ds.undo_array_mode, ds.undo_array_limit);
}

}  // namespace editor::ui

// ---- TEST ------------------------------------------------------------------------------------

namespace editor::ui {

namespace {

const KeywordTable kTestKeywords{{1, "SIZE"}, {2, "TIMER"}, {3, "PALETTE"}, {4, "OTHER"}, {5, "TRACE"}};
double last_test_timer = 0;

void dump_palettes() {
  dbg_printf("#T.0\n");
  dbg_printf("PaletteSize=%d  Reserved=%d\n", 16, 0);
  dbg_printf("%d System Palette Entries:\n", 16);
  for (int i = 0; i < 16; ++i) {
    const Colour& c = pal.colours[i];
    // Components are scaled by 4 for printing, so a stored 63 shows as 252.
    dbg_printf("%3d: (%3d,%3d,%3d) %2x\n", i, c.r * 4, c.g * 4, c.b * 4, 0);
  }
  dbg_printf("#T.1\n");
  dbg_printf("%d Logical Palette Entries:\n", 16);
  for (int i = 0; i < 16; ++i) {
    const Colour& c = pal.colours[i];
    dbg_printf("%3d: (%3d,%3d,%3d) %01x\n", i, c.r * 4, c.g * 4, c.b * 4, 0);
  }
  dbg_printf("T.2\n");
  dbg_printf("#M.1 Palette_map:\n");
  dbg_printf("Color: (  Logical  ) map (  System   )\n");
  for (int i = 0; i < 16; ++i) {
    const Colour& c = pal.colours[i];
    // The mask keeps the lookup inside the 16 colours, while the line prints the index unmasked:
    // an index of 18 prints as 18 and shows the components of colour 2.
    const Colour& s = pal.colours[pal.colour_index[i] & 15];
    dbg_printf("%5d: (%3d,%3d,%3d) %3d (%3d,%3d,%3d)\n", i, c.r * 4, c.g * 4, c.b * 4, pal.colour_index[i], s.r * 4,
               s.g * 4, s.b * 4);
  }
}

}  // namespace

void exec_test_cmd() {
  const char tag[8] = {'T', 'A', 'V', 'O', '-', '3', '2', 0};
  dbg_printf("FILE_FLAG=%s=%02x %02x %02x %02x %02x %02x %02x %02x\n", tag, tag[0], tag[1], tag[2], tag[3], tag[4],
             tag[5], tag[6], tag[7]);
  int t = xget_keyword(kTestKeywords, kKeyword, "");
  if (sc.token_class != kWord || t <= 0) error("Unrecognizable keyword");
  switch (t) {
    case 1: {
      expect_end_of_command();
      // These sizes are fixed numbers, not sizeof results, so they do not follow changes to any
      // structure. The names are padded on the left to line up the colons.
      static const std::pair<const char*, int> sizes[] = {
          {"        GLOBAL DATA", 952}, {"             RECORD", 32},   {"               XREC", 8192},
          {"               AREC", 617}, {"   CELL_TABLE_ENTRY", 185},  {"   EDIT_STACK_ENTRY", 3507},
          {"         EDIT_STACK", 49098}, {"           LOAD_REC", 138}, {"        PATTERN_ROW", 32},
          {"         LAYER_INFO", 24},  {"     OLD_LAYER_INFO", 20},   {"    MORE_LAYER_INFO", 12},
          {"       CMD_LINE_LEN", 8000}, {"    OLD_PLOT_PARAMS", 366}, {"        PLOT_PARAMS", 808},
          {"            PAK_REC", 76},  {"              N_PAK", 63},   {"              S_PAK", 32},
          {"       PAK_LOAD_REC", 112}};
      dbg_printf("! Sizeof:\n");
      for (const auto& [name, size] : sizes) dbg_printf("!%s:%d\n", name, size);
      break;
    }
    case 2: {
      xget_token(kEmptyTable, kText, "");
      std::string name;
      // The label is optional. A string, name, word or text line supplies it, and otherwise the
      // command must end here; in that case the end has already been read, so the check below is
      // made only when there is a label.
      if (sc.token_class == kString || sc.token_class == kName || sc.token_class == kWord || sc.token_class == kTextLine)
        name = sc.name_text;
      else if (sc.token_class != kEnd)
        error("Expected end of command");
      if (!name.empty()) expect_end_of_command();
      double now = double(platform::ui::now_ms() - sysmac.start_ms) / 1000.0;
      journal_append("TEST TIMER");
      if (!name.empty()) journal_append(" \"%s\"", name.c_str());
      // Delta T counts from the previous TEST TIMER. With calls at 12.5 and 20.0 seconds the
      // second reports 7.5, while the first reports its full time because last_test_timer starts
      // at 0.
      journal_append(" ! Time=%.1f   Delta T=%.1f", now, now - last_test_timer);
      journal_text("~");
      last_test_timer = now;
      break;
    }
    case 3:
      expect_end_of_command();
      dump_palettes();
      journal_append("TEST PALETTE");
      break;
    case 4: {
      int n = get_name_arg(0, kCellName, "Enter cell name");
      // The name is copied out of the scanner before expect_end_of_command() reads on, as
      // sc.name_text belongs to the current token.
      std::string name(sc.name_text, size_t(n));
      expect_end_of_command();
      int c = db::find_cell(name);
      // The test for a negative number must come first, since it keeps an unknown name from being
      // used as a cell index. Such a name is reported as NOT PLACED.
      bool placed = c >= 0 && db::cell(c).placed_by != 0;
      dbg_printf("cell_name=%s  cell_no=%d  placed=%d\n", name.c_str(), c, placed ? 1 : 0);
      journal_append("~Cell %s %s\n", name.c_str(), placed ? "PLACED" : "NOT PLACED");
      break;
    }
    case 5: {
      int v = xget_keyword(kOnOffTable, kKeyword, "");
      if (sc.token_class != kWord || v <= 0) error("Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword");
      expect_end_of_command();
      dbg.test_trace = v == 1;
      dbg_printf("#T.0  trace=%s\n", v == 1 ? "ON" : "OFF");
      journal_append("~TEST TRACE ! trace=%s\n", v == 1 ? "ON" : "OFF");
      break;
    }
  }
}

// ---- BLINK -----------------------------------------------------------------------------------

BlinkState blink;

namespace {

const KeywordTable kBlinkKeywords{{1, "COLOR"}, {2, "RATE"}, {3, "TIME"}};

// Ends a blink early by emptying the count and running one tick, which takes the finishing path:
// colour restored, timer killed, state cleared. With no blink running it has no effect on the
// screen.
void stop_blink() {
  blink.count = 0;
  blink_tick();
}

}  // namespace

// One step of the blink. While the count is 2 or more it swaps the register between the colour and
// colour 0; the last step puts the true colour back if it was dark and kills the timer.
void blink_tick() {
  if (!blink.on) return;
  Colour& c = pal.colours[blink.colour];
  if (blink.count >= 2) {
    blink.dark = !blink.dark;
    if (blink.dark) set_color_register(blink.colour, pal.colours[0].r, pal.colours[0].g, pal.colours[0].b);
    else set_color_register(blink.colour, c.r, c.g, c.b);
    --blink.count;
    return;
  }
  if (blink.dark) set_color_register(blink.colour, c.r, c.g, c.b);
  if (blink.window) platform::ui::kill_timer(blink.window, 2);
  blink.on = false;
  blink.dark = false;
  blink.count = 0;
}

void start_blink(int rate, int time, int colour) {
  blink.on = true;
  blink.colour = colour;
  blink.dark = false;
  // The count is in timer ticks: rate 10 for 2 seconds gives 20, which is 19 swaps and a finishing
  // tick. Time 0 stands for forever through a count of a thousand million.
  blink.count = time == 0 ? 1000000000 : int64_t(rate) * time;
  // The interval is in whole milliseconds, so rate 10 gives 100 and rate 3 gives 333. A rate of 0
  // would divide by zero; exec_blink_cmd() turns it into 1. The timer number must match the one
  // killed in blink_tick().
  if (blink.window) platform::ui::set_timer(blink.window, 2, uint64_t(1000 / rate));
  blink_tick();
}

void exec_blink_cmd() {
  // Any running blink is finished first, while blink.colour still names its colour. Otherwise
  // start_blink() could replace that number and leave the old colour dark on the screen.
  stop_blink();
  int t = xget_keyword(kOnOffTable, kKeyword, "");
  if (sc.token_class == kWord && t == 2) {
    expect_end_of_command();
    journal_append("! Blink off");
    return;
  }
  // ON may be left out. Any other token, such as COLOR or the end of the command, goes back to be
  // read by the option loop.
  if (!(sc.token_class == kWord && t == 1)) sc.push_back = true;
  int colour = 15, rate = 10, time = 2;
  for (;;) {
    int k = xget_keyword(kBlinkKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    switch (k) {
      case 1: colour = get_color_arg("color name or number"); break;
      case 2: rate = get_int_arg(0, 20, "blink rate in cycles per second"); if (rate == 0) rate = 1; break;
      case 3: time = get_int_arg(0, 100, "time in seconds (0 means forever)"); break;
      default: error("Unrecognizable keyword");
    }
  }
  journal_append("Blink  color=%s  rate=%d  time=%d", pal.colours[colour].name, rate, time);
  journal_text("~");
  if (time == 0 || time > 10) {
    status_prompt(2, kNormalColor, "Use ");
    print(kRed, "BLINK OFF ");
    print(kNormalColor, "command to stop blinking");
  }
  start_blink(rate, time, colour);
}

}  // namespace editor::ui

namespace editor::ui {

void set_window_title() {
  std::vector<std::string> names;
  for (const db::EditFrame& f : db::ct.stack) names.push_back(f.name);
  names.push_back(db::ct.cur.name);
  std::string title = "TAVO - " + names[0];
  for (size_t i = 1; i < names.size(); ++i) title += ":" + names[i];
  // Shortens in two stages. Over 80 characters, a path of three or more names keeps only its first
  // and last; if that is still too long, or there are just two names, only the last remains. A
  // single very long name can still exceed 80.
  if (title.size() > 80 && names.size() > 2) title = "TAVO - " + names.front() + ":...:" + names.back();
  if (title.size() > 80) title = "TAVO - ...:" + names.back();
  // The backend is called only when the text differs from the title last set, so this can be
  // called freely after any change of cell.
  if (title != ds.window_title) platform::ui::backend().set_title(title);
  ds.window_title = title;
}

}  // namespace editor::ui
