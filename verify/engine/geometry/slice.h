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
  // The counts the walk had just before this line, the last time the line
  // was walked (kept while the sweep indexes its vertical lines).
  int32_t before_counts[3];
  int8_t before_result;
  int8_t before_border;
  // The edge the line lies on: a grid point of it and its reduced direction
  // (edge_dy 0 while the line is a piece of its edge as it came in).  A line
  // bent at a rounded point keeps the edge it left.
  int32_t edge_x, edge_y, edge_dx, edge_dy;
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
  kInActive = 32,     // stands in the active list
  kSliver = 64,       // took part in a sliver cancellation: walked at every slice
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

// The lists that run through the cold part (new lines, waiting lines, events)
// are doubly linked between two sentinels; one pair of link members names
// each list.
using ColdLink = SliceLine* super_fl::*;
constexpr ColdLink kNewLinks[2] = {&super_fl::prev_new, &super_fl::next_new};
constexpr ColdLink kWaitingLinks[2] = {&super_fl::waiting_prev, &super_fl::waiting_next};
constexpr ColdLink kEventLinks[2] = {&super_fl::prev_event, &super_fl::next_event};

// Puts line into the list just before at.
inline void link_before(const ColdLink (&links)[2], SliceLine* line, SliceLine* at) {
  SliceLine* prev = cold(at).*links[0];
  cold(line).*links[0] = prev;
  cold(line).*links[1] = at;
  cold(prev).*links[1] = line;
  cold(at).*links[0] = line;
}
// Takes line out of the list (nothing when it is not in one).
inline void unlink_from(const ColdLink (&links)[2], SliceLine* line) {
  super_fl& c = cold(line);
  SliceLine* prev = c.*links[0];
  SliceLine* next = c.*links[1];
  if (!prev) return;
  cold(prev).*links[1] = next;
  if (next) cold(next).*links[0] = prev;
  c.*links[0] = c.*links[1] = nullptr;
}
// An empty list: head and tail linked to each other.
inline void join_ends(const ColdLink (&links)[2], SliceLine* head, SliceLine* tail) {
  cold(head).*links[1] = tail;
  cold(tail).*links[0] = head;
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
