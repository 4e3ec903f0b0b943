// Placements and the cell stack.  A placement is an offset and one of eight
// orientations: k turns the cell by (k mod 4) quarter turns counterclockwise
// and then, for k >= 4, negates y; the offset is added last.  The cell stack
// walks down the hierarchy, each level keeping the placed cell, its number
// base and its number maps, so that numbers deep in the hierarchy can be
// given in the numbering of the stack's root.
#pragma once

#include <cstdint>

#include "verify/engine/framework/cells.h"

namespace engine {

struct translation {
  int32_t x;
  int32_t y;
  int16_t orientation;
};

struct IN_STACK {
  int32_t conn_maps[6];  // POLY_CONN, NODE_CONN, STAMP_CONN first/count
  int32_t base;
  int32_t cell;
  int32_t placement;
  int32_t isub;
};

constexpr int kStackEntries = 37;

struct subcell_stack {
  int16_t depth = -1;
  uint8_t device_subcell_in_stack = 0;
  IN_STACK entries[kStackEntries] = {};
};

int compose_orientation(int outer, int inner);
int inverse_orientation(int orientation);

// point: x, y.  A missing point or placement, or an orientation outside 0-7,
// stops the run.
void transform_point(int32_t* out, const int32_t* point, const translation* placement, const char* where);
void untransform_point(int32_t* out, const int32_t* point, const translation* placement, const char* where);
void orient_box(int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t* box, int orientation);
void transform_box(int32_t* box, int32_t left, int32_t right, int32_t top, int32_t bottom,
                   const translation& placement);
void untransform_box(int32_t* box, int32_t left, int32_t right, int32_t top, int32_t bottom,
                     const translation& placement);
void compose_transforms(translation* result, const translation& outer, const translation& inner);

void push_cell(subcell_stack& stack, const CELL_RECORDS& cell, int32_t base, int32_t isub, const char* where);
void pop_cell(subcell_stack& stack, const CELL_RECORDS& cell, const char* where);

// The number maps (8-byte pairs old, new, sorted by old within each cell's
// range); 0 = not made yet.
struct NumberMaps {
  int32_t POLY_CONN = 0;
  int32_t NODE_CONN = 0;
  int32_t STAMP_CONN = 0;
};
extern NumberMaps number_maps;

int32_t map_number(int32_t key, int32_t fallback, int32_t map, int32_t first, int32_t count);
// kind 1 node, 2 polygon connection, 3 stamp.
int32_t translate_number(int32_t number, int kind, const subcell_stack& stack);
// True when translate_number answers every number of the kind under the
// stack with itself moved by the top entry's base (0 and an empty stack: the
// number itself): no level of the stack maps numbers of that kind.
bool numbers_only_shifted(int kind, const subcell_stack& stack);
// item: a record beginning with POLYGON_HEADER; text_kind and highest may be null.
void translate_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind,
                            int32_t* highest);
// The same for the many items a walk reads under the same levels: each
// level's map ranges are resolved once and held while the maps do not
// change.
void translate_read_item_numbers(POLYGON_HEADER* item, const subcell_stack& stack, int16_t* text_kind,
                                 int32_t* highest);
// Held by a walk that reads items and changes no map: the maps are looked
// at once, when it begins, instead of at every item it translates.
class ReadWalkMaps {
 public:
  ReadWalkMaps();
  ~ReadWalkMaps();
  ReadWalkMaps(const ReadWalkMaps&) = delete;
  ReadWalkMaps& operator=(const ReadWalkMaps&) = delete;
};

// A new "SUBCELLS" array with every instance below the cell, placements
// composed and number bases added; with all 0 the walk does not enter
// device cells.
int32_t list_all_subcells(const CELL_RECORDS& cell, int32_t isub, const translation& placement,
                          int32_t base, int all);

// The run-wide stack of the hierarchy walks.
extern subcell_stack run_stack;
void reset_transl();

}  // namespace engine
