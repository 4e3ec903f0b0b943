#include "editor/command/dispatch.h"
#include "editor/command/hooks.h"
#include "editor/command/reports/report.h"
#include "editor/command/reports/reports.h"

namespace editor::reports {

ReportState report_state;

void reset_reports() { report_state = ReportState{}; }

void install_reports() {
  // The commands of the reports come before those of the modules installed
  // earlier; everything else goes on to them.
  auto earlier = hooks.run_handler;
  hooks.run_handler = [earlier](int tok) {
    switch (tok) {
      case kItem: exec_item_cmd(); return true;
      case kShow: exec_show_cmd(); return true;
      case kTemplate: exec_template_cmd(); return true;
      default: return earlier ? earlier(tok) : false;
    }
  };
  auto earlier_reset = hooks.reset;
  hooks.reset = [earlier_reset] {
    if (earlier_reset) earlier_reset();
    reset_reports();
  };
}

}  // namespace editor::reports
