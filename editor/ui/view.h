// The view: which part of the design the graphics window shows and at what
// scale.  Keeps the centre and the scale (dots per database unit), fits them
// to the window and to the drawing limits, sets the 4.28 fixed-point scale
// and the view box that the kernels read, derives the dot-size thresholds
// and the culling filter of the drawing, and runs the VIEW command.
#pragma once

#include <cstdint>

namespace editor::ui {

struct ViewSnapshot {
  double x = 0, y = 0, scale = 0;
  bool operator==(const ViewSnapshot&) const = default;
};

struct ViewState {
  ViewSnapshot cur{0, 0, 0.004};
  ViewSnapshot windows[13];  // 0 LAST, 1-9 user windows, 11 HOME
  ViewSnapshot journaled;    // the last view written to the journal
  bool journaled_once = false;
  bool in_view_cmd = false;
  // Zoomed-out limits.
  bool limit_on = false;
  double limit_scale = 0.5;
  int limit_depth = 1, limit_dots = 0;
  int32_t limit_units = 0;
  uint8_t layer_hidden[256] = {};
  // Derived.
  int32_t box[4] = {0, 0, 0, 0};
  double units_per_dot = 250.0;
  int32_t width = 0, height = 0;
  int32_t fill_skip = 0, thin_wire = 0, fill_wire = 0, solid_wire = 0, min_text = 0;
  int32_t corner_tolerance = 0, three_dots = 0, far_dots = 0;
  int fill_budget = 0;
  bool small_filter = false;
  int cell_depth = 100;
  int32_t min_size = 0;
  uint8_t layer_shown[256] = {};
  bool all_layers_shown = true;
};
extern ViewState view;

void reset_view();
// Fits the view to the window and the limits and sets everything derived.
void compute_view_window();
void update_view_thresholds();
void update_view_filter();
// Called when the raster changed size.
void view_resized();
// The bounding box of the edited cell's components: kind 15 all, 16
// selected, 40 marked.  False when there are none.
bool get_data_box(int32_t box[4], int kind);
void exec_view_cmd();
void log_view_change();

}  // namespace editor::ui
