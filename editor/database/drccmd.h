// The DRC command: the packed design file for the checker, and with NOW the
// checker run and its result command file.
#pragma once

namespace editor::db {

struct DrcState {
  // Whether QZ$DEBUG1 is set: read once a session (-1 not yet).
  int debug_quiet = -1;
};
extern DrcState drc;
void reset_drc();

void exec_drc_cmd();

}  // namespace editor::db
