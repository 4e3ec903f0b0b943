// TEMPLATE, and the settings part of SHOW TEMPLATE: the editor's settings
// as commands that set them again.
#include <algorithm>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/environ.h"
#include "editor/command/itemtext.h"
#include "editor/command/journal.h"
#include "editor/command/macro.h"
#include "editor/command/scan.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/command/reports/report.h"
#include "editor/command/reports/reports.h"
#include "editor/command/reports/show.h"
#include "editor/database/layers.h"
#include "editor/database/settings.h"

namespace editor::reports {

using namespace editor::db;

namespace {

// Writes the editor's settings as command lines, to the screen or to a command file. TEMPLATE
// parses an optional file name, prepares the ReportOut and calls write_settings, which SHOW
// TEMPLATE shares. That routine goes from session settings through resolution, layers and
// properties to the KEY macros, calling show_hooks at fixed places for lines owned by other
// modules; a hook that is not set adds nothing. The defaults layer is both printed as LAYER * and
// used to decide which layers need a line.
std::string units(int64_t v) { return user_real(v); }

// Pen -1 is written as NO_PEN and -2 as an asterisk; other values are written as numbers. With
// padded set, the value takes two columns, so "PEN=* " lines up with "PEN=5 ".
void pen_text(ReportOut& out, const Layer& l, bool padded, const char* lead) {
  if (l.pen == -1) report_printf(out, "%sNO_PEN", lead);
  else if (l.pen == -2) report_printf(out, "%sPEN=*%s", lead, padded ? " " : "");
  else report_printf(out, padded ? "%sPEN=%-2d" : "%sPEN=%d", lead, l.pen);
}

// Tells whether a layer needs its own line. A name or CIF name is enough by itself; the other
// values are compared with the defaults layer d.
bool differs(const Layer& l, const Layer& d) {
  return l.name[0] || l.cif[0] || l.stream != d.stream || l.colour != d.colour || l.pattern != d.pattern ||
         l.half_width != d.half_width || l.spacing != d.spacing || l.pen != d.pen;
}

// A name of the layer table for a command line: the table keeps only names
// a command could have given, but a name is quoted-safe either way.
std::string table_name(const char* n) { return command_file_text(n); }

}  // namespace

void write_settings(ReportOut& out) {
  // The version and library paths are for the reader and go only to the screen; a file starts with
  // VIEW OFF instead.
  if (out.screen) {
    report_printf(out, "TAVO-32  %s\n", "version 4.88");
    for (size_t i = 0; i < envs.libraries.size(); ++i)
      report_text(out, strprintf("PATH %d: ", int(i) + 1) + command_file_quote(envs.libraries[i].path, '"') + "\n");
  } else {
    report_text(out, "VIEW OFF\n");
  }
  report_text(out, "$ ");
  const std::string& menu = session.menu;
  const std::string& sub = session.submenu;
  // A submenu is joined to its menu with a colon inside one pair of quotes, so menu M with submenu
  // S gives M:S. A lone asterisk is written without quotes.
  if (menu == "*" && sub.empty()) report_text(out, "MENU *;  ");
  else if (sub.empty()) report_text(out, "MENU " + command_file_quote(menu, '"') + ";  ");
  else report_text(out, "MENU " + command_file_quote(menu + ":" + sub, '"') + ";  ");
  int k = session.keep_library_cells;
  report_printf(out, "KEEP_LIBRARY_CELLS=%s;  ", k == -1 ? "ASK" : k == 0 ? "NO" : "YES");
  report_printf(out, "DISPLAY CELL_DEPTH=%d;\n", show_hooks.cell_depth ? show_hooks.cell_depth() : session.depth);
  if (show_hooks.layer_sets) show_hooks.layer_sets(out);
  if (show_hooks.display_settings) show_hooks.display_settings(out);
  report_text(out, "RESOLUTION  STEP=" + units(settings.resolution > 0 ? settings.resolution : 1) + "  MODE=" +
                   (settings.resolution_hard ? "HARD" : "SOFT") + "\n");
  if (show_hooks.colour_settings) show_hooks.colour_settings(out);
  const Layer& d = lt.layers[kDefaultsLayer];
  // Layers store half the width, so it is doubled here, in 64 bits to avoid overflow: a half width
  // of 150 is printed as 300 database units converted by units.
  report_text(out, "LAYER *  WIDTH=" + units(int64_t(2) * d.half_width) + "  SPACE=" + units(d.spacing));
  report_printf(out, "  %-7s PAT=%-2d", table_name(colour_text(d.colour).c_str()).c_str(), d.pattern);
  pen_text(out, d, false, "  ");
  report_text(out, "\n");
  // Must stay after the LAYER * line and before the numbered layers. The loop below skips layers
  // that match the defaults, so in a file this line alone covers them.
  if (!out.screen) report_printf(out, "INITIALIZE LAYERS 0:%d\n", 255);
  pen_text(out, lt.layers[0], false, "LAYER 0   ");
  report_text(out, "\n");
  for (int n = 1; n < 256; ++n) {
    const Layer& l = lt.layers[n];
    if (!differs(l, d)) continue;
    report_printf(out, "LAYER %-3d", n);
    if (l.name[0]) report_printf(out, " NAME=%-4s", table_name(l.name).c_str());
    else report_text(out, " NO_NAME  ");
    report_text(out, "  WIDTH=" + units(int64_t(2) * l.half_width) + "  SPACE=" + units(l.spacing));
    report_printf(out, "  %-7s PAT=%-2d", table_name(colour_text(l.colour).c_str()).c_str(), l.pattern);
    pen_text(out, l, true, "  ");
    // With CIF disabled, the CIF and stream parts are both left out, and so are the property lines
    // further down.
    if (!lt.cif_disabled) {
      if (l.cif[0]) report_printf(out, "  CIF=%-4s", table_name(l.cif).c_str());
      else report_text(out, "  NO_CIF  ");
      // The shortest form that loses nothing is chosen: stream 5 with data type 0 and text type 2
      // needs "STR=5,0,2", with data type 3 and text type 0 "STR=5,3", and with both 0 just
      // "STREAM=5".
      if (l.stream < 0 || l.stream > 255) report_text(out, "  NO_STREAM");
      else if (l.text_type) report_printf(out, "  STR=%d,%d,%d", l.stream, l.data_type, l.text_type);
      else if (l.data_type) report_printf(out, "  STR=%d,%d", l.stream, l.data_type);
      else report_printf(out, "  STREAM=%-2d", l.stream);
    }
    report_text(out, "\n");
  }
  if (!lt.cif_disabled)
    for (int n = 0; n < 256; ++n) {
      const Settings::PropertyName& p = settings.properties[n];
      // A property with neither a name nor a stream number holds no setting and gets no line.
      if (!p.name[0] && p.stream < 0) continue;
      report_printf(out, "PROPERTY %-3d", n);
      if (p.name[0]) report_printf(out, " NAME=%-4s", table_name(p.name).c_str());
      else report_text(out, " NO_NAME  ");
      if (p.stream < 0) report_text(out, "  NO_STREAM");
      else report_printf(out, "  STR=%d", p.stream);
      report_text(out, "\n");
    }
  std::vector<const MacroEntry*> keys;
  match_macros("KEY.*", true, &keys, false);
  // Sorted by name so that the order does not depend on how match_macros finds them.
  std::sort(keys.begin(), keys.end(), [](const MacroEntry* a, const MacroEntry* b) { return a->name < b->name; });
  for (const MacroEntry* e : keys) {
    // Only macros of level 0 are written, since each line sets them again as GLOBAL.
    if (e->level != 0) continue;
    if (e->value) report_text(out, "GLOBAL " + e->name + "=" + command_file_quote(*e->value) + "\n");
    else report_printf(out, "GLOBAL %s=\" \"\n", e->name.c_str());
  }
}

void exec_template_cmd() {
  // The file is optional: none (or '*') shows the settings on the screen.
  std::string file;
  xget_token(kEmptyTable, kKeyword, "");
  if (sc.token_class != kEnd && sc.token_class != kStar) {
    // The token was read only to see whether a name follows; pushing it back lets
    // get_typed_name_arg read it again as the file name.
    sc.push_back = true;
    int n = get_typed_name_arg(kNameOptional, kFileName, "template file name or <Enter> for screen display",
                               "template file name, *, or end of command");
    if (n) file.assign(sc.name_text, size_t(n));
    expect_end_of_command();
  } else if (sc.token_class == kStar) {
    expect_end_of_command();
  }
  ReportOut out;
  out.line_length = 8000;
  service_interval = file.empty() ? 50 : 10000;
  if (file.empty()) {
    out.screen = true;
  } else {
    file = add_default_extension(file, ".CMD");
    open_report_file(out, file, false);
    // Must be set before write_settings runs, and only for a file, whose lines are meant to be
    // read back as commands.
    out.quote_percent = true;
  }
  write_settings(out);
  close_report_file(out);
  if (out.screen) end_listing();
  if (out.screen) {
    // The screen form is journaled behind an exclamation mark, while the file form is journaled as
    // a plain command with its quoted file name.
    journal_append("! TEMPLATE");
  } else {
    journal_append("TEMPLATE ");
    journal_data(command_file_quote(file, '"'));
  }
}

}  // namespace editor::reports
