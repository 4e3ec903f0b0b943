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
  // The display's share of the settings (fill, autopan, display, spacer,
  // view, array, text, use, snap, near, colours, grids): written in place.
  std::function<void(ReportOut& out)> display_settings;
  std::function<void(ReportOut& out)> colour_settings;
};
extern ShowHooks show_hooks;

void write_settings(ReportOut& out);

}  // namespace editor::reports
