// Shared between SHOW, its binary form and TEMPLATE.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "editor/command/keywords.h"
#include "editor/command/reports/report.h"

namespace editor::reports {

// Library filters for the subcells of SHOW ALL.
enum LibraryFilter { kLibsNone = 0, kLibsRoot = 1, kLibsEditable = 2, kLibsAll = 3 };
const KeywordTable& library_filter_table();  // tokens are filter + 1
const char* library_filter_name(int filter);
bool passes_library_filter(int cell_no, int filter);
// Marks the subcells in use and returns those that pass the filter, by
// nesting depth from the bottom up.
std::vector<int> cells_to_write(int filter);

struct ListName {
  std::string name;
  bool local = false;
};
// What SHOW and TEMPLATE read of modules built on the database: the named
// lists (Part of the list commands) and the display's settings lines; empty
// until those modules fill them.
struct ShowHooks {
  std::function<std::vector<ListName>(const std::string& pattern)> list_names;
  // The settings of other modules, each written in its place: the blanked
  // and protected layer sets (BLANK ROOT LAYER, BLANK CELL LAYER, PROTECT
  // LAYER); the display's PATTERN, FILL, AUTOPAN, ARROW, DISPLAY, CURSOR,
  // SPACER, VIEW, ARRAY, TEXT and USE lines; and its SNAP, NEAR, COLOR and
  // GRID lines after the resolution.
  std::function<void(ReportOut& out)> layer_sets;
  std::function<void(ReportOut& out)> display_settings;
  std::function<void(ReportOut& out)> colour_settings;
  // The display depth of cell contents in force.
  std::function<int()> cell_depth;
};
extern ShowHooks show_hooks;

void write_settings(ReportOut& out);

}  // namespace editor::reports
