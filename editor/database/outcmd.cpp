#include "editor/database/outcmd.h"

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/database/celltab.h"
#include "editor/database/store.h"

namespace editor::db {

OutputHooks out_hooks;

void reset_output_hooks() {
  out_hooks.select_in = [] {
    check_interactive();
    error("Expected coordinate or end of command");
  };
  out_hooks.redraw = [] {};
}

void refuse_during_edits(const char* command, bool t_edit_too) {
  if (ct.p_edit) error("Cannot execute %s command while P_EDIT is in progress", command);
  if (!t_edit_too) return;
  bool t_edit = ct.cur.t_edit;
  for (const EditFrame& f : ct.stack) t_edit = t_edit || f.t_edit;
  if (t_edit) error("Cannot execute %s command while T_EDIT is in progress", command);
}

void require_selection() {
  if (store.level_selected > 0) return;
  if (!out_hooks.select_in) reset_output_hooks();
  out_hooks.select_in();
  if (store.level_selected == 0) error("No components selected");
}

}  // namespace editor::db
