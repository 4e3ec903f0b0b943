// The cell table and the figure arrays of the run as the geometry core reads
// them: the 844-byte CELL_RECORDS of the array CELLS (fields reached by
// offset), the two figure sets of the run (set 0 as read, set 1 the
// processed set), the placements SUB0, the panel zone records ZONES and the
// layers-per-cell bitmaps.  The input pass and the cell driver fill them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

constexpr int kCellRecordSize = 844;
constexpr int kSubcellInstanceBytes = 50;
constexpr int kZoneHeaderBytes = 49;  // then one byte per layer

// Field offsets of CELL_RECORDS.
namespace cell_field {
constexpr int kNumber = 0;
constexpr int kOrder = 4;            // below 0: not in use
constexpr int kName = 30;
inline constexpr int polygons_first(int set) { return 101 + 4 * set; }
inline constexpr int polygons_count(int set) { return 109 + 4 * set; }
inline constexpr int boxes_first(int set) { return 133 + 4 * set; }
inline constexpr int boxes_count(int set) { return 141 + 4 * set; }
inline constexpr int texts_first(int set) { return 165 + 4 * set; }
inline constexpr int texts_count(int set) { return 173 + 4 * set; }
constexpr int kPolygonCounter = 237;
constexpr int kBox = 241;            // left, right, top, bottom
constexpr int kBitmapSet = 261;      // int16
constexpr int kFirstZone = 561;
constexpr int kZoneCount = 565;
constexpr int kFirstPlacement = 569;
constexpr int kPlacementCount = 573;
constexpr int kBitmapIndex = 764;
}  // namespace cell_field

// Field offsets of SUBCELL_INSTANCE and of a zone record.
namespace subcell_field {
constexpr int kCell = 0;
constexpr int kPlacement = 4;        // 10 bytes
constexpr int kBox = 14;             // left, right, top, bottom
constexpr int kNumberBase = 30;
}  // namespace subcell_field
namespace zone_field {
constexpr int kWindow = 0;
constexpr int kPolygonsFirst = 16, kPolygonsCount = 20;
constexpr int kBoxesFirst = 24, kBoxesCount = 28;
constexpr int kTextsFirst = 32, kTextsCount = 36;
constexpr int kBitmap = 49;
}  // namespace zone_field

// One record held as its bytes.
template <int N>
struct RawRecord {
  unsigned char bytes[N] = {};
  int32_t i32(int offset) const {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  int16_t i16(int offset) const {
    int16_t v;
    std::memcpy(&v, bytes + offset, 2);
    return v;
  }
  void set_i32(int offset, int32_t v) { std::memcpy(bytes + offset, &v, 4); }
  void set_i16(int offset, int16_t v) { std::memcpy(bytes + offset, &v, 2); }
};
using CellRecord = RawRecord<kCellRecordSize>;
using SubcellInstance = RawRecord<kSubcellInstanceBytes>;

struct CellTableState {
  FIGURE_ARRAYS figure_set[2];
  int32_t SUB0 = 0;              // SUBCELL_INSTANCE placements of every cell
  int32_t ZONES = 0;             // panel output records; 0 when zones are not kept
  int32_t layers_per_cell = 0;   // one bitmap of (layers + 9) / 8 bytes per recorded cell
  int16_t slice_method = 0;      // 1: cell boxes are widened for bloat reach
  std::vector<uint8_t> bloat_layers;  // per rule layer: bloated in the pass under set-up
  // The placement of SUBCELL_INSTANCE (10 bytes) applied to a box: left,
  // right, top, bottom in, the placed box out.
  void (*place_box)(const unsigned char* placement, const int32_t box[4], int32_t out[4]) = nullptr;
};

extern CellTableState cell_table;

CellRecord read_cell_record(int32_t cell);
void write_cell_record(int32_t cell, const CellRecord& record);
int32_t cell_count();

void reset_cell_table();

}  // namespace engine
