// USE (what new components get), NEAR (the pick box), PROTECT, UNPROTECT,
// BLANK and UNBLANK (layers or components made unselectable or invisible)
// and SWAP (two layers or two cells exchanged on the selection).
#pragma once

namespace editor::db {

void exec_use_cmd();
void exec_near_cmd();
// token: 30 UNBLANK, 31 UNPROTECT, 32 BLANK, 33 PROTECT.
void exec_protect_cmd(int token);
void exec_swap_cmd();
// UNDO of USE (65), NEAR (45), the PROTECT family (33) and SWAP (22).
void undo_use_cmd(int command);
void reset_use_cmds();

}  // namespace editor::db
