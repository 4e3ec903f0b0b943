// The device records: what device formation gathers for one candidate
// (DEV_CANDIDATE), the connection associations and their texts that tell a
// candidate's connections by node and label, and what the extractor keeps of
// every formed device: the device record with its parts and texts, and the
// cell pins.  All live in virtual arrays and keep their byte layouts (the
// extractor writes some of them into its files); read and write their fields
// by value only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"

namespace engine {

#pragma pack(push, 1)

// One connection of a device candidate ("DEV_NODES", sorted by connection):
// its node and stamp in the current cell's numbering and the range of its
// texts in "DEV_TEXT".
struct CONNECTION_ASSOCIATION {
  int32_t connection;
  int32_t node;        // 0 while no figure of the connection was found
  int32_t stamp;
  int32_t first_text;
  int32_t text_count;
};
static_assert(sizeof(CONNECTION_ASSOCIATION) == 20);

// A text on a device connection ("DEV_TEXT", "DEVICE TEXT"): position in the
// current cell's coordinates and the text's kind.
struct ASSOCIATED_TEXT {
  int32_t holder;
  int32_t x, y;
  int16_t attribute;
};
static_assert(sizeof(ASSOCIATED_TEXT) == 14);

// One text found by the association walk ("TEXT FINDS").
struct TEXT_FIND {
  int32_t association;
  int32_t holder;
  int32_t x, y;
  int16_t attribute;
};
static_assert(sizeof(TEXT_FIND) == 18);

// Sums of a measured component: area, perimeter, polygon count and extent.
struct COMPONENT_SUMMARY {
  double area;
  double perimeter;
  int32_t count;
  int32_t left, right, top, bottom;
};
static_assert(sizeof(COMPONENT_SUMMARY) == 36);

constexpr int kMaxComponents = 10;

// One device candidate ("DEV_LIST"): its ID polygon, the ranges of its
// touching items in "DEV_COMP_LIST" and what was measured.
struct DEV_CANDIDATE {
  int32_t id_index;                    // 0: index of the ID connection in the comp list
  int32_t one;                         // 4: 1
  struct {
    int32_t first, count;
  } components[kMaxComponents];        // 8 + 8(k - 1): component k = 1..10
  // 88: the ID polygons of the candidate's connection in the ID layer's
  // list sorted by connection, [first, first + count), when the engine holds
  // its ID figure as more than one polygon; count 0 for one polygon.
  int32_t group_first, group_count;
  int16_t items[kMaxComponents + 1];   // 96: per component (0 the ID polygon), by the device output
  int16_t distinct[kMaxComponents + 1];  // 118
  int16_t last_component;              // 140
  POLYGON_LIST polygon;                // 142
  int32_t centre_x, centre_y;          // 243
  uint8_t manhattan;                   // 251
  double length, width;                // 252 (database units)
  uint8_t lenwidth_flag;               // 268
  double area, perimeter;              // 269
  uint8_t measured;                    // 285: bit 0 a length or width was measured
  double plasma_area, plasma_perimeter;  // 286
  uint8_t reserved_302[8];             // 302
  COMPONENT_SUMMARY plasma;            // 310
  uint8_t reserved_346[83];            // 346
  int32_t plasma_first, plasma_count;  // 429
};
static_assert(sizeof(DEV_CANDIDATE) == 437);
static_assert(offsetof(DEV_CANDIDATE, items) == 96 && offsetof(DEV_CANDIDATE, last_component) == 140);
static_assert(offsetof(DEV_CANDIDATE, polygon) == 142 && offsetof(DEV_CANDIDATE, centre_x) == 243);
static_assert(offsetof(DEV_CANDIDATE, length) == 252 && offsetof(DEV_CANDIDATE, area) == 269);
static_assert(offsetof(DEV_CANDIDATE, measured) == 285 && offsetof(DEV_CANDIDATE, plasma_area) == 286);
static_assert(offsetof(DEV_CANDIDATE, plasma) == 310 && offsetof(DEV_CANDIDATE, plasma_first) == 429);

// Bytes 286 to 428 of a candidate: what the device record keeps of its
// plasma data.
constexpr int kCandidatePlasmaOffset = 286;
constexpr int kCandidatePlasmaBytes = 143;

// A formed device ("DEVICES").
struct DEVICES {
  char name[33];                       // 0: instname
  uint8_t reserved_33;                 // 33
  int32_t connection;                  // 34: the ID polygon's connection, the instance number
  uint8_t reserved_38[4];              // 38
  int16_t device_type;                 // 42: set by the pin assignment
  int32_t device_kind;                 // 44: the action's device class
  uint8_t measured;                    // 48: candidate byte 285
  int32_t parts_first, parts_count;    // 49: in "DEVICE PARTS"
  uint8_t reserved_57[2];              // 57
  int32_t texts_first, texts_count;    // 59: in "DEVICE TEXT"
  POLYGON_INSTANCE polygon;            // 67: the ID polygon
  uint8_t manhattan;                   // 151
  int32_t centre_x, centre_y;          // 152
  double length, width;                // 160
  uint8_t lenwidth_flag;               // 176
  double area, perimeter;              // 177
  uint8_t plasma[kCandidatePlasmaBytes];  // 193: candidate bytes 286..428
  int32_t operation;                   // 336
  int16_t pass;                        // 340
  int16_t repass;                      // 342
  int32_t cell;                        // 344
  uint8_t reserved_348[4];             // 348
};
static_assert(sizeof(DEVICES) == 352);
static_assert(offsetof(DEVICES, connection) == 34 && offsetof(DEVICES, device_type) == 42);
static_assert(offsetof(DEVICES, parts_first) == 49 && offsetof(DEVICES, texts_first) == 59);
static_assert(offsetof(DEVICES, polygon) == 67 && offsetof(DEVICES, manhattan) == 151);
static_assert(offsetof(DEVICES, length) == 160 && offsetof(DEVICES, area) == 177);
static_assert(offsetof(DEVICES, plasma) == 193 && offsetof(DEVICES, operation) == 336);
static_assert(offsetof(DEVICES, cell) == 344);

// One part of a device ("DEVICE PARTS").
struct DEVICE_PART {
  int32_t node;
  int32_t connection;
  int32_t stamp;
  int32_t texts_first, texts_count;    // in "DEVICE TEXT"
  int16_t pin;                         // 0 none; from the pin assignment
  int16_t layer;                       // rule layer of the part
  uint8_t reserved_24[2];
};
static_assert(sizeof(DEVICE_PART) == 26);

// "DEVICE TEXT" items are ASSOCIATED_TEXTs; "VALUE TEXT" items are int32
// indices of text instances.
using DEVICE_TEXT = ASSOCIATED_TEXT;
using VALUE_TEXT = int32_t;

// One declared pin of a device cell ("CELL PINS", in pin order); all 0 for
// a pin that was not found.
struct CELL_PIN {
  int16_t layer;
  int32_t pin;
  int32_t node;
  int32_t connection;                  // of the label that named the pin
};
static_assert(sizeof(CELL_PIN) == 14);

// One entry of the device output's per-component part table.
struct DEVICE_PART_ENTRY {
  CONNECTION_ASSOCIATION association;  // 0
  int16_t pin;                         // 20
  int16_t layer;                       // 22
  int16_t distinct;                    // 24
  int32_t connection_text;             // 26
  uint8_t same_as_previous;            // 30
  uint8_t next_same;                   // 31
};
static_assert(sizeof(DEVICE_PART_ENTRY) == 32);

#pragma pack(pop)

}  // namespace engine
