// The display's share of TEMPLATE: the blanked and protected layer sets, the
// display settings (PATTERN to USE) and, after the resolution, SNAP, NEAR,
// the sixteen colours and the grids, each written as the command that sets
// it again, so that a template run as a command file restores them.
#include <cstdint>
#include <string>

#include "editor/command/reports/report.h"
#include "editor/command/reports/show.h"
#include "editor/command/util.h"
#include "editor/database/editops.h"
#include "editor/database/layers.h"
#include "editor/ui/display.h"
#include "editor/ui/draw.h"
#include "editor/ui/grid.h"
#include "editor/ui/input.h"
#include "editor/ui/palette.h"
#include "editor/ui/snap.h"
#include "editor/ui/text.h"
#include "editor/ui/view.h"

namespace editor::ui {

namespace {

using reports::ReportOut;
using reports::report_printf;
using reports::report_text;

const char* on_off(bool v) { return v ? "ON" : "OFF"; }
const char* enabled(bool v) { return v ? "ENABLED" : "DISABLED"; }

// A layer set as ranges "%d:%d" or "%d" joined by "+".
std::string layer_set(const bool in[256]) {
  // Each pass of the loop either skips an absent layer or takes a whole run of present ones, so
  // layers 1, 2, 3 and 7 give "1:3+7". An empty set gives an empty string.
  std::string s;
  for (int l = 0; l < 256;) {
    if (!in[l]) {
      ++l;
      continue;
    }
    int e = l;
    while (e + 1 < 256 && in[e + 1]) ++e;
    if (!s.empty()) s += "+";
    s += e > l ? std::to_string(l) + ":" + std::to_string(e) : std::to_string(l);
    l = e + 1;
  }
  return s;
}

// Gathers one flag bit at a time over the 256 layers and writes the result through layer_set. A
// set with no layers writes no line, so these commands never appear without their argument.
void write_layer_sets(ReportOut& out) {
  static const struct {
    uint8_t bit;
    const char* head;
  } kSets[] = {{1, "BLANK ROOT LAYER "}, {2, "BLANK CELL LAYER "}, {8, "PROTECT LAYER "}};
  for (const auto& k : kSets) {
    bool in[256];
    bool any = false;
    // The inner assignment fills in[l] while any notes whether some layer had the bit. The |= does
    // not short-circuit, so every entry is set before layer_set reads the array.
    for (int l = 0; l < 256; ++l) any |= (in[l] = (db::use.layer_flags[l] & k.bit) != 0);
    if (any) report_text(out, std::string(k.head) + layer_set(in) + "\n");
  }
}

// Turns database units into user units: with util.div at 1000, 250 gives 0.25. The cast makes the
// division a floating-point one.
double user(int32_t v) { return double(v) / util.div; }

void write_display_settings(ReportOut& out) {
  // The semicolon ends PATTERN so that FILL can follow on the same line. With an empty name the
  // line starts at FILL.
  if (!pal.stipple_name.empty()) report_printf(out, "PATTERN \"%s\";  ", pal.stipple_name.c_str());
  static const char* const kFill[] = {"ALL OFF", "ALL ON", "ALL OFF", "MIXED ON", "MIXED OFF"};
  // Modes 0 and 2 both read ALL OFF, and a mode above 4 takes entry 0 so that the index stays
  // inside the table.
  report_printf(out, "FILL %s\n", kFill[pal.fill_mode <= 4 ? pal.fill_mode : 0]);
  // The wait is held in milliseconds and written in seconds, so 1500 gives SECONDS=1.5.
  report_printf(out, "AUTOPAN %s  PIXELS=%d  SECONDS=%g;   ", on_off(input.v.autopan), input.v.dead_band,
                input.v.wait_ms / 1000.0);
  report_printf(out, "ARROW MODE=%s\n", input.v.arrow_pan ? "PAN" : "EDIT");
  report_printf(out, "DISPLAY  CELL_LABELS=%s  OUTLINE_DEPTH=%d  ", on_off(ds.cell_labels), pal.outline_depth);
  report_printf(out, "EDIT_STACK=%s  ", on_off(ds.display_edit_stack));
  report_printf(out, "CURSOR %d SNAP=%s\n", input.v.type, on_off(ds.cursor_snap));
  report_printf(out, "SPACER %s  SPACE=%s  TRACK_LAYERS=%s  STYLE=%d\n", on_off(spacer.v.on),
                format_units(spacer.v.spacing).c_str(), on_off(spacer.v.track_layers), spacer.v.style);
  bool shown[256];
  // The view records which layers are hidden while SHOW_LAYERS names the visible ones, so the
  // flags are inverted before layer_set forms the ranges.
  for (int l = 0; l < 256; ++l) shown[l] = !view.layer_hidden[l];
  report_printf(out, "VIEW LIMIT %s   SCALE=%.3f DEPTH=%d DOTS=%d ", on_off(view.limit_on), view.limit_scale,
                view.limit_depth, view.limit_dots);
  report_printf(out, "UNITS=%d", view.limit_units);
  report_text(out, " SHOW_LAYERS " + layer_set(shown) + "\n");
  static const char* const kArray[] = {"BLANK", "BLANK", "SIDES", "FULL"};
  // The mask keeps the index within the four entries; modes 0 and 1 both read BLANK.
  report_printf(out, "ARRAY  DRAW_MODE=%s  CELL_LIMIT=%d\n", kArray[ds.array_draw_mode & 3], ds.array_cell_limit);
  report_printf(out, "TEXT  LOWER_CASE=%s  MULTI_LINE_TEXT=%s  ORIENTATIONS=%d  ", enabled(text_settings.lower_case),
                enabled(text_settings.multi_line), text_settings.orientations);
  report_printf(out, "DISPLAY_ORIGINS=%s\n", enabled(text_settings.display_origins));
  // The user's wire and arc type numbers, as USE takes them.
  report_printf(out, "USE TEXT_JUSTIFICATION=%s  WIRE_TYPE=%d  ARC_TYPE=%d  N_SIDES=%d\n",
                db::justification_name(db::use.justification), db::use.wire_type == 0 ? 2 : 0,
                db::use.arc_type == 0 ? 2 : 0, db::use.n_sides);
}

std::string colour_name(int c) { return db::colour_text(c); }

void write_colour_settings(ReportOut& out) {
  // SNAP has to be replayed after RESOLUTION, because exec_resolution_cmd resets the step and
  // offset when the resolution changes and would wipe out a SNAP given earlier.
  report_printf(out, "SNAP  ANGLE=%d  STEP=", snap.v.angle);
  report_printf(out, "(%.3f,%.3f)", user(snap.v.step_x), user(snap.v.step_y));
  report_text(out, "  OFFSET=");
  // Stored y grows downwards and the user's y upwards, so the y offset changes sign. Negating the
  // integer rather than the quotient keeps a zero offset from printing as -0.000.
  report_printf(out, "(%.3f,%.3f)", user(snap.v.off_x), user(-snap.v.off_y));
  report_text(out, "\n");
  report_text(out, "NEAR  UNITS=" + format_units(db::near_half_width()));
  report_printf(out, "  DOTS=%d\n", db::use.near_dots);
  report_text(out, "\n");
  // The colours take two passes: the first sets names, palettes and levels, so that the dot mixes
  // of the second can refer to colours through colour_name.
  for (int c = 0; c < 16; ++c) {
    const Colour& k = pal.colours[c];
    report_printf(out, "COLOR %2d ", c);
    if (k.name[0]) report_printf(out, "NAME=%-10s ", k.name);
    else report_text(out, "NO_NAME ");
    report_printf(out, " PALETTE=(%2d,%2d,%2d) ", k.r, k.g, k.b);
    if (c > 0) report_printf(out, "LEVEL=%2d", k.level);
    report_text(out, "\n");
  }
  report_text(out, "\n");
  for (int c = 0; c < 16; ++c) {
    const Colour& k = pal.colours[c];
    report_printf(out, "COLOR %-10s ", colour_name(c).c_str());
    // ONE_DOT and FOUR_DOTS each have their own flag, and without it UNDEFINED is written in place
    // of the stored numbers.
    if (k.one_defined) report_printf(out, "ONE_DOT=%-7s  ", colour_name(k.one).c_str());
    else report_text(out, "ONE_DOT=UNDEFINED  ");
    if (k.four_defined)
      report_text(out, "FOUR_DOTS=(" + colour_name(k.four[0]) + "," + colour_name(k.four[1]) + "," +
                           colour_name(k.four[2]) + "," + colour_name(k.four[3]) + ")");
    else
      report_text(out, "FOUR_DOTS=UNDEFINED  ");
    report_text(out, "\n");
  }
  report_text(out, "\n");
  static const char* const kStyle[] = {"DOTS", "LINES", "CROSSES"};
  for (int g = 0; g < 3; ++g) {
    const Grid& k = grid.grids[g];
    report_printf(out, "GRID %d  %-3s  COLOR=%-7s %-7s", g + 1, on_off(k.on), colour_name(k.colour).c_str(),
                  kStyle[k.style >= 0 && k.style <= 2 ? k.style : 0]);
    // Only the first grid's step is a distance and goes through format_units; the other two are
    // written as plain integers.
    if (g == 0) report_text(out, "  STEP=" + format_units(k.step) + "\n");
    else report_printf(out, "  STEP=%-2d\n", k.step);
  }
  report_text(out, "\n");
}

}  // namespace

// The writers above are local to this file and are reached through these hooks, so this must run
// before a report that uses them. The cell depth is a function because it has to give the value at
// the time of the report, not at installation.
void install_settings_report() {
  reports::show_hooks.layer_sets = write_layer_sets;
  reports::show_hooks.display_settings = write_display_settings;
  reports::show_hooks.colour_settings = write_colour_settings;
  reports::show_hooks.cell_depth = [] { return ds.display_cell_depth; };
}

}  // namespace editor::ui
