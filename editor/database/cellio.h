// Reading cells from their files into the store and writing them back: the
// root cell at the session start and a cell that EDIT opens go into positive
// pages; every cell they place, at any depth, goes once into non-positive
// pages as a chain of blocks.  Cell files are found along the library path.
// Also the load error routine and the check-out lock files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor::db {

struct LoadState {
  bool fatal = false;         // the root at the session start
  int max_depth = 24;         // MAX_CELL_DEPTH
  int d16 = 0;                // D16: database units per user unit of old files
  int div = 1000;             // the session's DIV
  struct Level {
    int cell = 0;
    std::string path;
  };
  std::vector<Level> stack;
  int count_at_start = 0;
  std::vector<int> loaded;  // cells this load put into blocks
};
extern LoadState ls;
void reset_load();

// The first library (flag 0x01) holding the cell's file, -1 when none.
int find_cell_file(const std::string& name);
// Whether a name read from a file may become a file name.
bool valid_cell_file_name(const std::string& name);

// Reads the cell into positive pages above the current highest page;
// returns the number of selected components read.
int load_cell_pages(int cell_no);
// A cell that a command places (ADD, SWAP) and that is not loaded yet: a
// new entry read from the library with everything it places; a load error
// undoes the load and is a command error.
int load_placed_cell(const std::string& name);
// The same for a cell known only by name (released, or quit).
void reload_placed_cell(int cell_no);
// Whether some loaded cell other than itself, or the cell being edited,
// places the cell.
bool is_cell_placed(int cell_no);
// The load error: the message with the cell stack; fatal at the start, a
// command error (after undoing the load) otherwise.
[[noreturn]] void cell_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes a cell: kind 1 the cell being edited, kind 2 a loaded library cell.
// false when the file cannot be written (errno set).
bool save_file(const std::string& path, int kind, int cell_no);

// The check-out lock (.OUT) of a cell in a library: created atomically; a
// lock of another user is a command error.  The lock is advisory: it keeps
// editors of this suite from checking out one cell twice.
void take_cell_lock(int cell_no, int library);
void remove_cell_lock(int cell_no);

}  // namespace editor::db
