// REDRAW, DISPLAY and ARRAY: the display's own settings commands.
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/database/celltab.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/palette.h"
#include "editor/ui/view.h"

namespace editor::ui {

void exec_redraw_cmd() {
  expect_end_of_command();
  pal.trans_valid = false;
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

const KeywordTable kDisplayKeywords{{1, "EDIT_STACK"}, {1, "STACK"},      {2, "CELL_NAMES"}, {2, "CELL_LABELS"},
                                    {2, "LABELS"},     {3, "CELL_DEPTH"}, {3, "DEPTH"},      {4, "ERROR_LOOP"},
                                    {4, "LOOP"},       {5, "CURSOR"},     {6, "OUTLINE_DEPTH"}};
const KeywordTable kYesNo{{1, "ON"}, {1, "YES"}, {1, "ENABLED"}, {1, "TRUE"},
                          {2, "OFF"}, {2, "NO"}, {2, "DISABLED"}, {2, "FALSE"}};
const KeywordTable kSnapKeyword{{1, "SNAP"}};

bool yes_no(const char* prompt, const char* message) {
  int t = xget_keyword(kYesNo, kKeyword, prompt);
  if (sc.token_class != kWord || t <= 0) error("%s", message);
  return t == 1;
}

void set_display_options(const DrawState::DisplayValues& v) {
  DrawState::DisplayValues old{ds.display_edit_stack, ds.cell_labels, ds.cursor_snap, ds.display_cell_depth,
                               ds.cursor_type, pal.outline_depth};
  ds.undo_display = old;
  ds.display_edit_stack = v.edit_stack;
  ds.cell_labels = v.labels;
  ds.display_cell_depth = v.depth;
  ds.cursor_type = v.cursor;
  ds.cursor_snap = v.snap;
  int effective_before = view.cell_depth;
  pal.outline_depth = uint8_t(v.outline);
  journal_append("DISPLAY  CELL_DEPTH=%d  CELL_LABELS=%s  OUTLINE_DEPTH=%d  ", v.depth, v.labels ? "ON" : "OFF",
                 v.outline);
  journal_append("CURSOR=%d  SNAP=%s  EDIT_STACK=%s  ", v.cursor, v.snap ? "ON" : "OFF", v.edit_stack ? "ON" : "OFF");
  update_view_filter();
  if (old.labels == v.labels && effective_before == view.cell_depth && old.outline == v.outline) {
    if (old.edit_stack != v.edit_stack) translate_image(true);
    return;
  }
  update_view_thresholds();
  ds.label_mask = v.labels ? 0x300 : 0;
  redraw_everything();
}

}  // namespace

void exec_display_cmd() {
  DrawState::DisplayValues v{ds.display_edit_stack, ds.cell_labels, ds.cursor_snap, ds.display_cell_depth,
                             ds.cursor_type, pal.outline_depth};
  const char* yn = "Expected ON/ENABLED/YES or OFF/DISABLED/NO keyword";
  for (;;) {
    int t = xget_keyword(kDisplayKeywords, kKeyword, "");
    if (sc.token_class == kEnd) break;
    if (sc.token_class != kWord) error("Expected keyword or end of command");
    switch (t) {
      case 1: v.edit_stack = yes_no("^Display edit stack [Y or N]? ", yn); break;
      case 2: v.labels = yes_no("^Draw cell labels [Y or N]? ", yn); break;
      case 3: v.depth = get_int_arg(0, 100, "display depth"); break;
      case 4: yes_no("^Enable command error correction loop [Y or N]? ", yn); break;
      case 5: {
        int c = get_int_arg(0, 5, "cursor number (or 0 for no change)");
        if (c != 0) v.cursor = c;
        int s = xget_keyword(kSnapKeyword, kKeyword, "");
        if (sc.token_class == kWord && s == 1) {
          v.snap = yes_no("^Enable point cursor snap (Y or N)?", "Expected YES/ENABLED/ON or NO/DISABLED/OFF keyword");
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
  set_display_options(ds.undo_display);
}

// ---- ARRAY -----------------------------------------------------------------------------------

namespace {

const KeywordTable kArrayKeywords{{1, "DRAW_MODE"}, {2, "CELL_LIMIT"}, {2, "ELEMENT_LIMIT"}};
const KeywordTable kModes{{1, "BLANK"}, {2, "SIDES"}, {3, "FULL"}};
const char* const kModeNames[4] = {"", "BLANK", "SIDES", "FULL"};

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
  set_array_mode(ds.undo_array_mode, ds.undo_array_limit);
}

}  // namespace editor::ui
