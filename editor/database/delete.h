// DELETE, UNGROUP and UNDO.  Deleting marks records (their slots stay until
// the page is squeezed) and puts them on the page's change chain, which UNDO
// flips: deleted records come back, added ones go.
#pragma once

namespace editor::db {

void exec_delete_cmd();
void exec_ungroup_cmd();
void exec_group_cmd();
void exec_undo_cmd();

}  // namespace editor::db
