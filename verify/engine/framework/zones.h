// Zones: a spatial index over each cell, so that a panel or a search window
// finds the subcell instances and the zone records of the cell that can touch
// it without scanning them all.  The index is a pyramid of grids: level 0 is
// the cell's panel grid, each level above keeps every second grid line of the
// one below, and the last level is one zone covering the plane.  Every
// instance and zone record is filed at the lowest level where it lies inside
// one zone.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"

namespace engine {

#pragma pack(push, 1)
// An item of ZZONES[k] and SZONES[k]: a zone of level k holding content.
struct ZONE_ZONE {
  int32_t left, right, top, bottom;
  int32_t first_child;    // index in the array of the level below
  int32_t child_count;
  int32_t first_content;  // index in SUB0 or ZONES
  int32_t content_count;
  int32_t parent;         // index in the level above; not set at the top level
};
// The fixed head of a ZONES item; the layer bitmap follows it.
struct ZONE_RECORD {
  int32_t left, right, top, bottom;  // 0
  uint8_t reserved_16[8];            // 16
  int32_t first_item;                // 24: index of its box item in BOX1
  int32_t item_count;                // 28
  uint8_t reserved_32[8];            // 32
  int32_t zone_index;                // 40
  uint8_t zone_level;                // 44
  int32_t own_index;                 // 45
};
#pragma pack(pop)
static_assert(sizeof(ZONE_ZONE) == 36 && sizeof(ZONE_RECORD) == 49);

struct ZoneGrid {
  std::vector<int32_t> x, y;  // nx + 1 and ny + 1 boundaries, increasing
  int32_t nx() const { return int32_t(x.size()) - 1; }
  int32_t ny() const { return int32_t(y.size()) - 1; }
};

struct ZoneState {
  ZoneGrid levels[6];
  int32_t top_level = 0;
  int32_t builds = 0;  // zone builds so far, named by the internal errors
};
extern ZoneState zone_state;

// The zone index (ix x (ny + 1) + iy) of the level's grid that holds the box,
// or -1; with strict set the box must stay more than 2 units inside.
int32_t find_zone(int32_t left, int32_t right, int32_t top, int32_t bottom, const ZoneGrid& grid, bool strict);

// Mode 1: the cell's instances on a fresh level 0 from the panel grid of the
// current pass; mode 0: the cell's zone records on the levels above the
// level 0 in place.  The record is stored in CELLS and checked.
void rebuild_cell_zones(CELL_RECORDS& cell, int mode, const char* where);

// Every zone's content and children lie inside it: 1; else the run stops
// naming where, or 0 is answered when where is empty.
int zzonetest(int32_t cell, const char* where);

void reset_zones();

}  // namespace engine
