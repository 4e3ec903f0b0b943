// The figure arrays of the run as the geometry core reads them: the five
// handles of one figure set, the two sets the input pass and the passes keep
// (set 0 as read, set 1 the processed set), and the field offsets of the
// panel zone records in ZONES.
#pragma once

#include <cstdint>

namespace engine {

// Five handles: polygon instances (84), chains (8), positions (8), boxes
// (54, may be 0), texts (52).
struct FIGURE_ARRAYS {
  int32_t polygons = 0;
  int32_t chains = 0;
  int32_t positions = 0;
  int32_t boxes = 0;
  int32_t texts = 0;
};

// Set 0 is POLY0 ... TEXT0 of the input pass, set 1 POLY1 ... TEXT1.
FIGURE_ARRAYS figure_set(int set);
// Stores the handles of a set back (the compaction moves nothing, but a set
// made fresh must be seen by every reader).
void set_figure_set(int set, const FIGURE_ARRAYS& arrays);

// The number of entries of the cell table CELLS; 0 without one.
int32_t cell_count();

// A zone record: 49 bytes, then one byte per layer.
namespace zone_field {
constexpr int kWindow = 0;
constexpr int kPolygonsFirst = 16, kPolygonsCount = 20;
constexpr int kBoxesFirst = 24, kBoxesCount = 28;
constexpr int kTextsFirst = 32, kTextsCount = 36;
constexpr int kBitmap = 49;
}  // namespace zone_field
constexpr int kZoneHeaderBytes = 49;

}  // namespace engine
