// The cell table CELLS: one 844-byte CELL_RECORDS item per used cell, its
// number equal to its index.  The record is also written whole into the
// extractor's node-information file, so its layout is a file format:
// little-endian, packed, the offsets below fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "verify/engine/framework/instances.h"

namespace engine {

#pragma pack(push, 1)

// First/count pair of a range of items in a named array.
struct ItemRange {
  int32_t first;
  int32_t count;
};

// Items of one kind in set 0 (input arrays) and set 1 (pass arrays).
struct ItemSets {
  int32_t first[2];
  int32_t count[2];
  int32_t first_number[2];
  int32_t last_number[2];
};

struct CELL_RECORDS {
  int32_t cell_number;              // 0
  int32_t serial;                   // 4
  int32_t own_items;                // 8
  int32_t total_items;              // 12
  int16_t subcircuit_number;        // 16
  int16_t definition_number;        // 18
  int32_t pin_prefix;               // 20
  uint8_t danger;                   // 24
  uint8_t ungrouped;                // 25
  uint8_t flatten_request;          // 26
  uint8_t reserved_27;              // 27
  int16_t device_cell_number;       // 28
  char cell_name[34];               // 30
  uint8_t reserved_64[2];           // 64
  uint8_t level;                    // 66
  uint8_t reserved_67;              // 67
  uint8_t done;                     // 68
  int32_t node_range[2];            // 69
  int32_t local_node_range[2];      // 77
  int32_t connection_range[2];      // 85
  int32_t local_connection_range[2];  // 93
  ItemSets polygon_items;           // 101
  ItemSets box_items;               // 133
  ItemSets text_items;              // 165
  int32_t conn_maps[6];             // 197: POLY_CONN, NODE_CONN, STAMP_CONN first/count
  int32_t numbering;                // 221
  int32_t numbered[3];              // 225
  int32_t final_number;             // 237
  int32_t cell_box[4];              // 241: left, right, top, bottom (internal units)
  uint8_t reserved_257[4];          // 257
  int16_t layer_set;                // 261
  char error_file_name[258];        // 263
  ItemRange named_nodes;            // 521
  int32_t devices[2];               // 529
  ItemRange editor_nodes;           // 537
  ItemRange pin_nodes;              // 545
  uint8_t reserved_553[8];          // 553
  ItemRange zones;                  // 561
  ItemRange subcells;               // 569: in SUB0
  ItemRange pairs;                  // 577
  int32_t extractor_585[6];         // 585
  ItemRange connection_pairs;       // 609
  uint8_t reserved_617[8];          // 617
  ItemRange zz_zones[6];            // 625
  int32_t zz_levels;                // 673
  ItemRange s_zones[6];             // 677
  int32_t s_levels;                 // 725
  int32_t extractor_729;            // 729
  uint8_t extractor_733[2];         // 733
  uint8_t empty;                    // 735
  int32_t vertex_estimate;          // 736
  uint32_t extents_in;              // 740: run-time handle of the input extents, 0 none
  uint32_t extents_now;             // 744: run-time handle of the current extents, 0 none
  int32_t file_box[4];              // 748: database units as read
  int32_t layers_entry;             // 764
  uint8_t reserved_768[76];         // 768
};

// One placed cell: the number of the placed cell, the placement, the
// instance's box, its number base in the parent and its zone.
struct SUBCELL_INSTANCE {
  int32_t cell;          // 0
  int32_t x, y;          // 4, 8
  int16_t orientation;   // 12
  int32_t box[4];        // 14: left, right, top, bottom
  int32_t number_base;   // 30
  int32_t number_after;  // 34
  int32_t editor_number; // 38
  int32_t zone_index;    // 42
  int32_t zone_level;    // 46
};

#pragma pack(pop)

static_assert(sizeof(CELL_RECORDS) == 844);
static_assert(offsetof(CELL_RECORDS, cell_name) == 30 && offsetof(CELL_RECORDS, level) == 66);
static_assert(offsetof(CELL_RECORDS, node_range) == 69 && offsetof(CELL_RECORDS, polygon_items) == 101);
static_assert(offsetof(CELL_RECORDS, conn_maps) == 197 && offsetof(CELL_RECORDS, final_number) == 237);
static_assert(offsetof(CELL_RECORDS, cell_box) == 241 && offsetof(CELL_RECORDS, layer_set) == 261);
static_assert(offsetof(CELL_RECORDS, error_file_name) == 263 && offsetof(CELL_RECORDS, named_nodes) == 521);
static_assert(offsetof(CELL_RECORDS, zones) == 561 && offsetof(CELL_RECORDS, subcells) == 569);
static_assert(offsetof(CELL_RECORDS, connection_pairs) == 609 && offsetof(CELL_RECORDS, zz_zones) == 625);
static_assert(offsetof(CELL_RECORDS, s_zones) == 677 && offsetof(CELL_RECORDS, s_levels) == 725);
static_assert(offsetof(CELL_RECORDS, empty) == 735 && offsetof(CELL_RECORDS, vertex_estimate) == 736);
static_assert(offsetof(CELL_RECORDS, extents_in) == 740 && offsetof(CELL_RECORDS, file_box) == 748);
static_assert(offsetof(CELL_RECORDS, layers_entry) == 764);
static_assert(sizeof(SUBCELL_INSTANCE) == 50);

// The empty box: left 2147483646, right -2147483647, top -2147483647,
// bottom 2147483646.
constexpr int32_t kEmptyBox[4] = {2147483646, -2147483647, -2147483647, 2147483646};

// A cell's record from CELLS, and back.
CELL_RECORDS get_cell_record(int32_t cell, const char* where);
void set_cell_record(const CELL_RECORDS& record, const char* where);

}  // namespace engine
