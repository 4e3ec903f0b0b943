// The snapping settings of digitising (SNAP, RESOLUTION) and the SPACER
// setting.  Distances are database units.
#pragma once

#include <cstdint>

namespace editor::ui {

struct SnapValues {
  int32_t res_x = 50, res_y = 50;
  bool hard = false;
  int32_t step_x = 250, step_y = 250;
  int angle = 45;
  int32_t off_x = 0, off_y = 0;
  bool operator==(const SnapValues&) const = default;
};

struct SnapState {
  SnapValues v, undo;
  int32_t reduced_x = 0, reduced_y = 0;
  double origin[4] = {0, 0, 0, 0};  // resolution x, y, snap x, y grid origins
  bool snap_visible = false;
};
extern SnapState snap;

struct SpacerValues {
  bool on = false;
  int32_t spacing = 0;
  bool track_layers = false;
  int style = 1;
  bool operator==(const SpacerValues&) const = default;
};
struct SpacerState {
  SpacerValues v, undo;
};
extern SpacerState spacer;

void reset_snap();
// Stores the values, mending steps and offsets that do not fit the
// resolution, and recomputes the grid origins.
void set_snap_resolution(const SnapValues& v);
void update_snap_origins();
void exec_snap_cmd();
void exec_resolution_cmd();
void undo_snap_cmd();
void exec_spacer_cmd();
void undo_spacer_cmd();

}  // namespace editor::ui
