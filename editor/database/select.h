// SELECT, UNSELECT and XSELECT: whole components or the sides of boxes,
// chosen by kind, layers, IDs, tags and a region; the one-level select
// stack (PUSH, POP, EXCHANGE, FAIL); and the helpers the other commands
// use: clearing the selection and making the user select when nothing is.
#pragma once

namespace editor::db {

// token: 3 SELECT, 4 UNSELECT, 34 XSELECT.
void exec_sel_cmd(int token);
// Clears every selection of the level (recorded for UNDO).
void unselect_all();
// Makes sure something is selected: a command file whose XSELECT mode is
// off abandons the command quietly (returns false); otherwise XSELECT runs
// with the options given.  Returns true when components are selected; sets
// embedded when this call selected them.
bool require_selection(const char* options, bool& embedded);
// UNDO of the last selection command.
void undo_selection();
void reset_selection();

}  // namespace editor::db
