// The display as one module of the editor: installs its commands and hooks
// into the command language (after the design database has installed its
// own) and resets its state.
#pragma once

namespace editor::ui {

// The graphics window's size when the session starts (on an X display the
// window starts at this size and may be resized; headless it stays a raster
// in memory of this size).
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

// Called once by the program's main, after install_database.
void install_display();
void reset_display();
// The session start's share: the raster, the colours, the layer bits, the
// stipple file and the view of the root cell, then the first drawing.
void start_display();
// TEMPLATE's lines of the display settings.
void install_settings_report();

}  // namespace editor::ui
