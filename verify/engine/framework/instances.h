// The instance records of the cell figures: polygons, boxes and texts, each
// beginning with the 36-byte polygon header.  A polygon instance is laid out
// as the first 84 bytes of a POLYGON_LIST.
#pragma once

#include <cstddef>
#include <cstdint>

#include "verify/engine/geometry/records.h"

namespace engine {

#pragma pack(push, 1)

struct POLYGON_INSTANCE {
  POLYGON_HEADER header;
  int16_t from_device;
  int32_t first_chain;
  int32_t chain_count;
  int32_t first_position;
  int32_t position_count;
  int32_t left, right, top, bottom;
  int32_t text_number;
  uint8_t rectangle;
  uint8_t leg_classes;
  uint8_t carried_76[8];
};
static_assert(sizeof(POLYGON_INSTANCE) == 84);
static_assert(offsetof(POLYGON_INSTANCE, left) == 54);

struct BOX_INSTANCE {
  POLYGON_HEADER header;
  int16_t from_device;
  int32_t left, right, top, bottom;
};
static_assert(sizeof(BOX_INSTANCE) == 54);

struct TEXT_INSTANCE {
  POLYGON_HEADER header;
  int16_t from_device;
  int32_t holder;
  int16_t kind;
  int32_t x, y;
};
static_assert(sizeof(TEXT_INSTANCE) == 52);

#pragma pack(pop)

// Text kinds of TEXT_INSTANCE.
enum TextKind : int16_t {
  NET_LIST_ID = 1,
  NET_LIST_NODE = 2,
  CHIP_LOCAL_NODE = 4,
  CHIP_GLOBAL_NODE = 8,
  CHIP_ID = 16,
  NET_LIST_PIN = 32,
  CHIP_PIN = 64,
};

}  // namespace engine
