// Cell drawing and component rasterising: the edited cell's components are
// culled against the view and drawn into the bit image, placed cells and
// arrays recursively down to the display depth; polygons and wires are
// scan-converted with the non-zero winding rule and outlined.  REDRAW, the
// display settings (DISPLAY) and the array settings (ARRAY) live here too.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/database/geometry.h"
#include "editor/ui/bitimage.h"
#include "platform/ui/ui.h"

namespace editor::ui {

// The marks of a component's state byte that the drawing reads: a blanked
// component is not drawn; a protected one is drawn as any other.
constexpr uint8_t kProtectedMark = 0x04, kBlankedMark = 0x08;

struct DrawState {
  int draw_depth = 0;
  int display_cell_depth = 100;
  bool cell_labels = true;
  bool display_edit_stack = false;
  int cursor_type = 1;
  bool cursor_snap = true;
  uint8_t frame_state_mask = 50;
  uint32_t frame_bits = 0x02020202;
  uint32_t label_mask = 0x300;
  int draw_count = 0;
  bool draw_stop = false;
  bool draw_interrupted = false;
  bool pump_allowed = false;  // drawing may look at the keys (Esc)
  int redraw_owed = 0;
  DrawTransform top;
  // ARRAY settings.
  int array_draw_mode = 2;  // 1 BLANK, 2 SIDES, 3 FULL
  int32_t array_cell_limit = 1024;
  int undo_array_mode = 2;
  int32_t undo_array_limit = 1024;
  // DISPLAY settings kept for UNDO.
  struct DisplayValues {
    bool edit_stack = false, labels = true, snap = true;
    int depth = 100, cursor = 1, outline = 100;
  } undo_display;
  std::string window_title;
};
extern DrawState ds;

void reset_draw();
void set_top_transform(const int32_t view_box[4]);
int display_cell_depth();
void set_frame_settings(bool frames);

// Draws the edited cell into the raster; with marks_only only the selection
// marks.  Then updates the window unless refresh is suspended.
void draw_all(bool marks_only = false);
// Clears the raster and draws everything again (after a setting changed),
// or marks a full redraw pending while drawing is off.
void redraw_everything();
void redraw_after_view_change(const int32_t old_box[4]);
void draw_component(const uint8_t* rec, const DrawTransform& t, bool clip, bool top_level);
void draw_cell(int cell_no, const DrawTransform& parent, const uint8_t* instance, bool clip);

// Rasterising.
void draw_polygon(const db::Component& c, const DrawTransform& t, bool clip);
void draw_wire(const db::Component& c, const DrawTransform& t, bool clip);
// A closed outline (points in the placement's frame, first = last) filled
// with the layer's fill.
void fill_outline(const std::vector<db::Pt>& pts, const DrawTransform& t, int layer);
// The edge list of a point list relative to the view origin, scaled.
std::vector<EdgeEntry> edge_list(const std::vector<db::SegEntry>& segs);
bool clip_segments(std::vector<EdgeEntry>& list);
// Area of a closed outline in square user units.
double component_area(const std::vector<db::Pt>& pts);

// Grids (grid.cpp).
void compute_grids();
void draw_grids();

// Edit in place: whether it is active, whether placements of the edited
// cell were recorded in the picture (the screen is then refreshed whole,
// since a change shows in every placement), and the pass that draws the
// edited cell into its placements at a refresh level: 2 the selected
// records, 3 the records (placements kept), 4 the edited cell again and its
// records (placements kept), 5 to 7 the levels below again with the
// placements found afresh.  translate_image runs the pending level.
bool draw_state_eip_active();
bool draw_state_eip_placements();
void run_pending_eip_draw();
void eip_draw(int level);

// Settings the view reads from the session.
int32_t db_resolution();
int32_t session_div();
bool reading_from_console();

// An ON/YES/ENABLED/TRUE or OFF/NO/DISABLED/FALSE word; message is the
// error for anything else.
bool get_on_off_keyword(const char* prompt, const char* message);

void exec_redraw_cmd();
void exec_display_cmd();
void undo_display_cmd();
void exec_array_cmd();
void undo_array_cmd();
void set_window_title();
void exec_test_cmd();

// BLINK: one colour flashes by reloading its register on timer 2 of the
// graphics window.
struct BlinkState {
  bool on = false, dark = false;
  int colour = 15;
  int64_t count = 0;
  platform::ui::Hwnd window = nullptr;
};
extern BlinkState blink;
void exec_blink_cmd();
void start_blink(int rate, int time, int colour);
void blink_tick();

}  // namespace editor::ui
