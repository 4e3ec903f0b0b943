// The editor's command files and macros: the input is run as the EXIT
// command file of a batch session on an empty cell.
#include <algorithm>
#include <cstdlib>

#include "editor/command/mcad.h"
#include "editor/command/reports/reports.h"
#include "editor/database/database.h"
#include "editor/ui/display.h"
#include "fuzz/target.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace {

int command_file(const uint8_t* data, size_t size) {
  // A command file can name any path and start shell commands (DOS, SPAWN,
  // SHELL): inputs that could reach outside the scratch directory are left
  // out, and the shell that the editor starts does nothing.
  if (std::any_of(data, data + size, [](uint8_t c) { return c == '/' || c == '\\' || c == '$' || c == '~'; }))
    return 0;
  static bool installed = [] {
    editor::db::install_database();
    editor::ui::install_display();
    editor::reports::install_reports();
    setenv("SHELL", "/bin/true", 1);
    setenv("TAVO_PATH", fuzz::scratch_dir().c_str(), 1);
    setenv("TAVO_HOME", fuzz::scratch_dir().c_str(), 1);
    return true;
  }();
  (void)installed;
  fuzz::write_input("FUZZ.CMD", data, size);
  editor::reset_editor();
  platform::ui::reset();
  platform::ui::set_backend(platform::ui::make_headless_backend(platform::ui::script_lines({}), nullptr, nullptr));
  fuzz::run_program(editor::tavo32_main, {"tavo32", "FUZZ", "BATCH=ON", "EXIT=FUZZ.CMD"});
  return 0;
}
TAVO_FUZZ_TARGET(editorcmd, command_file)

}  // namespace
