// The plot file's display list as the band traversal walks it: a block
// cache of 2016-byte record blocks (least recently used slot refilled), the
// record stream that returns the next record of the current cell worth
// looking at, the point chains of polygons, the transforms from cell to plot
// coordinates, and the instance and array stacks with which the walk enters
// and leaves placed cells and array elements.  Also the header dumps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/plotfile.h"

namespace rastout {

constexpr int kSlotBytes = 32;    // S_PAK
constexpr int kBlockRecords = 63;  // N_PAK
constexpr int kBlockBytes = 2016;  // BLOCK_SIZE
constexpr uint32_t kStampLimit = 1000000000u;

struct BlockCache {
  int max_rp = 0;
  std::vector<uint8_t> data;       // slots 1 .. max_rp, slot s at (s - 1) * 2016
  std::vector<uint32_t> stamp;     // per slot, 0: free
  std::vector<int64_t> block_of;   // per slot, -1: none
  std::vector<uint16_t> index;     // per block: its slot, 0 when not cached
  uint32_t counter = 0;
  int64_t last_pos = -1;           // file position after the last block read
  int64_t reads = 0;               // blocks read from the file
};
extern BlockCache cache;

struct Transform {
  int32_t dx = 0, dy = 0;
  int orient = 0;
};

struct Instance {
  int64_t resume = 0;  // record number to continue at
  int cell = 0;
  bool clip = true;
  int array_level = -1;
  int32_t window[4] = {0, 0, 0, 0};
  Transform t;
};

struct ArrayState {
  int cell = 0;
  int32_t nx = 0, ny = 0;
  int32_t col = 0, last_col = 0, row = 0, last_row = 0;
  // The columns and rows whose elements can meet the band window.
  int32_t col_lo = 0, col_hi = -1, row_lo = 0, row_hi = -1;
  bool clip = true;
  int32_t base_x = 0, base_y = 0;
  int orient = 0;
  double col_step[2] = {0, 0}, row_step[2] = {0, 0};
};

struct Walk {
  // Stream position.
  int64_t record = 0;
  int64_t block = 0;
  int slot = 0;
  int left = 0;  // records left in the current block
  // Current instance.
  Instance cur;
  int depth = 0;
  std::vector<Instance> stack;
  std::vector<ArrayState> arrays;  // saved array states by level
  ArrayState array;                // the innermost open array
  int32_t band_window[4] = {0, 0, 0, 0};  // xlo, ylo, xhi, yhi
  // Per cell, once an array of it is met: the box of its cell table entry
  // joined with the boxes of its own records, where a damaged table's box
  // falls short.
  std::vector<std::array<int32_t, 4>> extents;
  std::vector<uint8_t> extent_known;
};
extern Walk walk;
void reset_stream();

void alloc_instance_stacks();
void alloc_block_cache();
int get_pak_block(int64_t block);
// The bytes of a cached block's slot.
inline const uint8_t* slot_bytes(int slot) { return cache.data.data() + size_t(slot - 1) * kBlockBytes; }

void position_stream(int64_t record);
// The next record of the current cell that the walk must see; PAK_END ends
// the cell.  *slots: the record's slots.
const uint8_t* next_pak_record(int* slots);
// Reads the CHAIN records that follow into points; returns the total count.
int read_chain(std::vector<formats::plotfile::Point>& points);

void transform_box(int32_t out[4], const int32_t box[4]);
void transform_points(formats::plotfile::Point* points, int count);

void start_top_cell();
void save_instance();
void push_cell_instance(const uint8_t* record, bool clip);
// false when the array has no element to enter (no rows or columns).
bool push_array_instance(const uint8_t* record, bool clip);
bool next_array_element();
void pop_instance();
void pop_array_instance();

// A record's cell number checked against the cell table.
int placed_cell(const uint8_t* record);

void dump_pak_header();
void dump_cell_table();

}  // namespace rastout
