// The cell table (every cell the session knows: the root, the cells loaded
// as subcells and the cells made in the session) and the edit stack (the
// cells being edited one inside the other).  The cell on top of the edit
// stack has its records in positive pages; every other loaded cell keeps its
// records as a chain of blocks in non-positive pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

// Cell flags.
enum : uint32_t {
  kCellChanged = 0x01,
  kCellExited = 0x02,  // to be written at the session end
  kCellUsed = 0x04,
  kCell32 = 0x08,
  kCellRebox = 0x10,
  kCellNotLoaded = 0x40,
  kCellLoading = 0x80,
  kCellMarkedLayers = 0x400,
  kCellMarked = 0x800,
  kCellCheckedOut = 0x1000,
  kCellTyped = 0x2000,
};
inline uint32_t level_bit(int k) { return 0x80000000u >> k; }
constexpr uint32_t kLevelBits = 0xffffc000u;  // 18 levels' worth of high bits
constexpr int kMaxCells = 64000;
constexpr int kMaxEditLevels = 14;

struct CellEntry {
  int32_t box[4] = {0, 0, 0, 0};
  int32_t corner[8][2] = {};
  uint32_t file_flags = 0;
  int32_t last_block_page = 0;
  uint8_t last_block_slot = 0;
  int32_t cursor_page = 0;
  uint8_t library = 0;
  std::string name;
  uint8_t level = 0;
  uint8_t lock_dir = 0;
  uint16_t placed_by = 0;
  int32_t flat_count = 0;
  uint32_t flags = 0;
  int32_t highest_id = 0;
  int64_t lock_time = 0;
  int32_t cursor_record = 0;
  double view[3] = {0, 0, 0};  // scale, centre x, centre y
  bool has_blocks = false;     // the block chain exists (last block fields valid)
  bool in_memory() const { return has_blocks; }
};

// One level of the edit stack, saved when the level above is pushed.
struct EditFrame {
  int32_t level_first = 0, max_page = 0;
  int32_t selected = 0, ids = 0;
  double view[3] = {0, 0, 0}, prev_view[3] = {0, 0, 0};
  Pt offset;
  int orientation = 0;
  int cell = 0;
  std::string name;
  bool changed = false;
  int library = 0;
  bool view_only = false;
  bool t_edit = false;
  bool in_place = false;
  std::vector<int> path;
  int64_t modify_count = 0;
  std::string lists;  // the named-list state of the level
  CellEntry entry;    // the entry of the cell entered, as it was
};

// The state of the current edit level.
struct LevelState {
  int cell = 0;
  std::string name;
  int library = 0;
  bool direct = false;
  bool changed = false;
  bool view_only = false;
  bool in_place = false;
  bool t_edit = false;
  Pt offset;
  int orientation = 0;
  std::vector<int> path;
  int64_t modify_count = 0;  // the dispatcher's count of changes when the level began
  double view[3] = {0, 0, 0}, prev_view[3] = {0, 0, 0};
};

struct CellTableState {
  std::vector<CellEntry> cells;
  int count = 0;  // entries in use
  std::vector<EditFrame> stack;  // frames of the levels below the current one
  LevelState cur;
  int level = 0;  // edit level: 0 at the root
  bool p_edit = false;
};
extern CellTableState ct;
void reset_celltab();

// New entry at the end of the table (grows 128 entries at a time).
int new_cell_entry(const std::string& name);
// Number of the cell of that name, -1 when unknown.
int find_cell(const std::string& name);
CellEntry& cell(int n);

// Recomputes the eight corner offsets from the box.
void compute_corners(CellEntry& e);
// The placed box of an instance: the cell's box oriented and moved to the
// origin; an array's box grows over all its elements.
void instance_box(const CellEntry& e, int orientation, Pt origin, int32_t out[4]);
void array_box(const CellEntry& e, int orientation, Pt origin, int32_t cols, int32_t rows, int32_t span_x,
               int32_t span_y, int32_t out[4]);
// The placement origin of a CELL record (its box corner minus the corner
// offset of its orientation).
Pt instance_origin(const CellEntry& e, const uint8_t* rec);

// ---- raw records ---------------------------------------------------------------------

int32_t rec_i32(const uint8_t* r, int at);
void rec_set_i32(uint8_t* r, int at, int32_t v);
uint16_t rec_u16(const uint8_t* r, int at);
void rec_set_u16(uint8_t* r, int at, uint16_t v);
inline uint8_t rec_type(const uint8_t* r) { return r[0] & 0x7f; }
inline bool rec_deleted(const uint8_t* r) { return (r[0] & 0x80) != 0; }
inline bool rec_places_cell(const uint8_t* r) { return rec_type(r) == 5 || rec_type(r) == 7; }
Component decode_record(const uint8_t* r);
// Encodes into buf (at least 256 slots); returns the slot count.
int encode_record(const Component& c, uint8_t* buf);

// ---- blocks of loaded cells --------------------------------------------------------------

struct BlockRef {
  int32_t page = 0;
  int slot = 0;
};
// The blocks of a loaded cell, first to last.
std::vector<BlockRef> cell_blocks(int cell_no);
// Calls f for every record of a loaded cell (block order, then slot order);
// the record stays valid during the call.
void for_each_block_record(int cell_no, const std::function<void(uint8_t*)>& f);
// Calls f for every live record of a positive page, of the positive pages
// first..last, and of the current edit level.
void for_each_page_record(int32_t vp, const std::function<void(uint8_t*)>& f);
// The same with the page and the slot, deleted records too when asked.
void for_each_page_slot(int32_t vp, bool with_deleted, const std::function<void(uint8_t*, int, uint8_t*)>& f);
void for_each_range_record(int32_t first, int32_t last, const std::function<void(uint8_t*)>& f);
void for_each_level_record(const std::function<void(uint8_t*)>& f);
// Numbers the components of the level being edited 1, 2, 3 ... in page
// order; the next new component gets the next number.  Done before a command
// once the numbers given out pass kRenumberAbove.
constexpr int32_t kRenumberAbove = 2000000000;
void renumber_components();
// Appends a block holding the given records (each (1 + byte 2) slots, back
// to back) to the cell's chain.
void append_block(int cell_no, const uint8_t* records, int slots);
// Releases the blocks of a loaded cell, closing the gaps they leave.
void release_cell_blocks(int cell_no);

// Recomputes a cell's box (from its blocks or, for the cell being edited,
// from the edit level's records), its corners and its level.
void recompute_cell_box(int cell_no);
void level_box(int32_t out[4]);

}  // namespace editor::db
