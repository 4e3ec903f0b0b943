// The geometry records of the engine: the fracture line (one edge of a
// trapezoid slice of a layer), the polygon header that every polygon, box and
// text record begins with, the super vertex and vertex of the polygon forms,
// the polygon list, chain list, position and polygon-pair records.  All of
// them live in virtual arrays and keep their byte layouts; read and write
// their fields by value only (no reference to a packed member).
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

#pragma pack(push, 1)

// The first 36 bytes of every polygon, box and text record.
struct POLYGON_HEADER {
  int16_t layer;           // rule layer
  int32_t polygon_number;
  int32_t connection_number;
  int32_t node_number;
  int32_t stamp_number;
  // < 0: the one editor number (negated) of the component the polygon came
  // from; > 0: start index of its editor numbers in TAVO_NUMBERS; 0 none.
  int32_t editor_reference;
  int32_t editor_count;    // editor numbers at that index (0 for a single one)
  int32_t carried_26;
  int32_t place;           // printed as "place:"
  int16_t carried_34;
};
static_assert(sizeof(POLYGON_HEADER) == 36);
static_assert(offsetof(POLYGON_HEADER, editor_reference) == 18);
static_assert(offsetof(POLYGON_HEADER, place) == 30);

struct FRACTURE_LINE {
  int32_t line_number;
  int32_t text_number;      // 0 for geometry; nonzero marks a text position line
  int32_t cell;
  // Polygon header copy (36 bytes) from here.
  int16_t layer;            // -2 border lines, -3 clip rectangle lines
  int32_t polygon_number;
  int32_t connect_number;
  uint8_t header_rest_1[8];
  int32_t carry_1;          // kept on the output of some operations
  int32_t carry_2;
  uint8_t header_rest_2[10];
  // End of the header copy.
  int16_t header_short;     // the polygon record's int16 after its header
  int16_t inside_panel;
  uint8_t reserved_1[8];    // the sweep's own: a grid point of the edge a piece lies on
  int32_t leg;
  int32_t x_top, y_top;
  int32_t x_bottom, y_bottom;
  uint8_t reserved_2[8];    // and its reduced direction (zero: the line's own)
  int32_t slope_class;      // 2 vertical, 1 (1,-1), 3 (-1,-1), 8 any other
  int32_t dx, dy;           // reduced direction from top to bottom (dy < 0)
  int32_t side;             // +1 inside to the right, -1 inside to the left
};
static_assert(sizeof(FRACTURE_LINE) == 104);
static_assert(offsetof(FRACTURE_LINE, layer) == 12);
static_assert(offsetof(FRACTURE_LINE, connect_number) == 18);
static_assert(offsetof(FRACTURE_LINE, carry_1) == 30);
static_assert(offsetof(FRACTURE_LINE, carry_2) == 34);
static_assert(offsetof(FRACTURE_LINE, header_short) == 48);
static_assert(offsetof(FRACTURE_LINE, inside_panel) == 50);
static_assert(offsetof(FRACTURE_LINE, leg) == 60);
static_assert(offsetof(FRACTURE_LINE, x_top) == 64);
static_assert(offsetof(FRACTURE_LINE, slope_class) == 88);
static_assert(offsetof(FRACTURE_LINE, side) == 100);

// Byte offsets inside a FRACTURE_LINE of the polygon header copy and of the
// slice polygon header (text number through the reserved block before the leg).
constexpr int kLineHeaderOffset = 12;
constexpr int kLineSliceHeaderOffset = 4;
constexpr int kSliceHeaderBytes = 56;

struct SUPER_VERTEX {
  int32_t skipped;          // walked through but not emitted
  int32_t x, y;
  int32_t vertex_number;
  int32_t last, next;       // vertex numbers along the boundary
  int32_t tree[2];
  int32_t angle;            // 1/5965232 degree
  int32_t in_angle, out_angle;
  int32_t polygon_index;
  POLYGON_HEADER header;    // its polygon number groups the vertices
  int16_t from_device;
};
static_assert(sizeof(SUPER_VERTEX) == 86);
static_assert(offsetof(SUPER_VERTEX, header) == 48);
static_assert(offsetof(SUPER_VERTEX, from_device) == 84);

// A super vertex without its skipped word.
struct VERTEX_TYPE {
  int32_t x, y;
  int32_t vertex_number;
  int32_t last, next;
  int32_t tree[2];
  int32_t angle;
  int32_t in_angle, out_angle;
  int32_t polygon_index;    // "ipoly"
  POLYGON_HEADER header;
  int16_t from_device;
};
static_assert(sizeof(VERTEX_TYPE) == 82);
static_assert(offsetof(VERTEX_TYPE, header) == 44);

struct POLYGON_LIST {
  POLYGON_HEADER header;
  int16_t from_device;
  int32_t first_chain;
  int32_t chain_count;      // the first chain is the outer boundary
  int32_t first_vertex;
  int32_t vertex_count;     // all chains together
  int32_t left, right, top, bottom;  // box of the first chain
  int32_t text_number;
  uint8_t rectangle;
  uint8_t leg_classes;      // 1: a 45-degree leg; 8: a leg at any other slope
  uint8_t carried_76[8];
  int32_t field_84;         // 0 when built
  int32_t field_88;         // -1 when built
  int32_t field_92;         // 0 when built
  uint8_t field_96;         // 0 when built
  int32_t origin_tag;       // 0 X, 1 P, 2 CP, 3 FP, 4 FF, 5 S
};
static_assert(sizeof(POLYGON_LIST) == 101);
static_assert(offsetof(POLYGON_LIST, first_chain) == 38);
static_assert(offsetof(POLYGON_LIST, left) == 54);
static_assert(offsetof(POLYGON_LIST, text_number) == 70);
static_assert(offsetof(POLYGON_LIST, rectangle) == 74);
static_assert(offsetof(POLYGON_LIST, field_84) == 84);
static_assert(offsetof(POLYGON_LIST, origin_tag) == 97);

struct CHAIN_LIST {
  int32_t first;            // index of the chain's first vertex or position
  int32_t count;
};
static_assert(sizeof(CHAIN_LIST) == 8);

struct L_POSITION {
  int32_t x, y;
};
static_assert(sizeof(L_POSITION) == 8);

// Two slice polygon numbers of one polygon, smaller first.
struct POLY_PAIRS {
  int32_t first, second;
};
static_assert(sizeof(POLY_PAIRS) == 8);

#pragma pack(pop)

constexpr int kFractureLineBytes = 104;
constexpr int kSuperVertexBytes = 86;
constexpr int kVertexTypeBytes = 82;
constexpr int kPolygonListBytes = 101;

}  // namespace engine
