/*
 * Installs the database, display and report modules, reports last because they wrap handlers
 * already hooked, then runs the editor.
 */
#include "editor/command/mcad.h"
#include "editor/command/reports/reports.h"
#include "editor/database/database.h"
#include "editor/ui/display.h"
#include "platform/program.h"

int main(int argc, char** argv) {
  editor::db::install_database();
  editor::ui::install_display();
  editor::reports::install_reports();
  return platform::run_entry(editor::tavo32_main, argc, argv);
}
