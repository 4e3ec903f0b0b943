// The editor's reports: ITEM (a selected component as item macros), SHOW
// (components, macros and lists as editor commands, or the binary report)
// and TEMPLATE (the settings as editor commands).  install_reports() adds
// their commands to the editor; the program's main calls it after the
// design database is installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/command/keywords.h"
#include "editor/database/geometry.h"

namespace editor::reports {

void install_reports();
void reset_reports();

void exec_item_cmd();
void exec_show_cmd();
void exec_template_cmd();
// SHOW BINARY: the scanner stands after the BINARY keyword.
void exec_show_binary();

// The item macros of the one selected component (only .TYPE = "ERROR" when
// none or several are selected).
void item_macros(const std::string& item, int level, bool box_as_polygon);
// The tag text of a component ("0" without one).
std::string tag_text(const db::Component& c);
// The one selected record of the edited cell, copied; false when none or
// several are selected.
bool find_single_selected(std::vector<uint8_t>& record);
const KeywordTable& box_output_table();

struct ReportState {
  std::string last_show_file;  // for SHOW ... APPEND
};
extern ReportState report_state;

}  // namespace editor::reports
