// The slice line: one fracture line while it takes part in a sweep.  It is
// kept as two parts in one pool record: a compact hot part of one cache line
// with what the sweep reads at every slice (list links, position, direction,
// counts and states), and the cold super_fl with the slice polygon header,
// the two vertices and the fracture line itself, touched only at events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/records.h"

namespace engine {

struct SliceLine;

struct super_fl {
  SliceLine* next_new;       // new-lines list: lines that begin at the slice top
  SliceLine* prev_new;
  SliceLine* next_event;     // boundary events of the slice, in x order
  SliceLine* prev_event;
  SliceLine* waiting_next;   // lines split off for a lower slice top
  SliceLine* waiting_prev;
  int32_t unpaired;          // event without a partner at its x (linking)
  int32_t tally;             // input polygons: counter that this line's count went to
  int32_t line_serial;       // running slice-line number
  uint8_t slice_header[kSliceHeaderBytes];  // text number .. reserved block before the leg
  SUPER_VERTEX top_vertex;   // where the line begins to be a boundary
  SUPER_VERTEX bottom_vertex;  // where it stops
  FRACTURE_LINE line;
};

// Flag bits of the hot part.
enum : uint8_t {
  kAnchor = 1,        // sentinel at the end of a list
  kTopEvent = 2,      // begins to bound the result at the slice top
  kBottomEvent = 4,   // stops bounding it there
  kEndsHere = 8,      // its lower end lies at the slice top
  kTextLine = 16,     // a text position line
};

struct alignas(64) SliceLine {
  SliceLine* next_active;    // active list, in x order at the slice top
  SliceLine* prev_active;
  SliceLine* next_slanted;   // non-vertical lines of the slice
  int32_t x_cur;             // x at the current slice top, rounded ("slice bottom x")
  int32_t x_top, y_top, x_bottom, y_bottom;
  int32_t dx, dy;            // reduced direction, dy < 0
  int8_t side;
  int8_t input;              // 0, 1, 2 (1 for buffer input); -1 border lines
  int8_t state;              // boundary state now: +1 left, -1 right, 0 none
  int8_t prev_state;
  int8_t prev2_state;
  uint8_t flags;
};
static_assert(sizeof(SliceLine) == 64);

struct alignas(64) SliceRecord {
  SliceLine hot;
  super_fl cold;
};

inline super_fl& cold(SliceLine* l) { return reinterpret_cast<SliceRecord*>(l)->cold; }
inline LineGeometry geometry_of(const SliceLine* l) {
  return LineGeometry{l->x_top, l->y_top, l->x_bottom, l->y_bottom, l->dx, l->dy};
}
inline bool is_anchor(const SliceLine* l) { return l->flags & kAnchor; }
inline bool is_vertical(const SliceLine* l) { return l->dx == 0; }
// The boundary state that an event of the line stands for: a bottom event
// stands for the state the line had.
inline int boundary_state(const SliceLine* l) {
  return (l->flags & kBottomEvent) ? l->prev_state : l->state;
}

// Slice polygon header fields (offsets inside the 56 bytes).
constexpr int kSliceTextOffset = 0;
constexpr int kSliceLayerOffset = 8;
constexpr int kSlicePolygonOffset = 10;
constexpr int kSliceCarry1Offset = 26;
constexpr int kSliceCarry2Offset = 30;

int32_t slice_polygon_number(SliceLine* l);
void set_slice_polygon_number(SliceLine* l, int32_t n);
void set_slice_layer_and_text(SliceLine* l, int16_t layer);

}  // namespace engine
