// The design database as one module of the editor: installs its hooks into
// the command language (command handlers, session start and end, system
// macro values) and resets its state.
#pragma once

namespace editor::db {

// Called once by the program's main, before the editor runs.
void install_database();
// Puts every part of the database back as at program start.
void reset_database();
// The session start's share (the store, the root cell, the layers).
void start_database();
// Writes and installs the cells at the session end; returns whether the
// journal is worth keeping.
int save_cells_at_end(bool save);

}  // namespace editor::db
