// Read-only views of the records the netlist writer takes from the device
// steps and the node names: the 352-byte device record, the 26-byte device
// part, the 14-byte device text and the 24-byte node name, read field by field
// at their fixed offsets.
#pragma once

#include <cstdint>

namespace extractor {

struct DeviceView {
  int32_t instance = 0;      // 34: connection of the ID polygon
  int16_t type = 0;          // 42
  int32_t kind = 0;          // 44
  int32_t first_part = 0, part_count = 0;  // 49, 53
  int32_t first_text = 0, text_count = 0;  // 59, 63
  int16_t id_layer = 0;      // 67
  int32_t id_connection = 0; // 73
  int32_t id_node = 0;       // 77
  int32_t id_stamp = 0;      // 81
  int32_t vertices = 0;      // the ID polygon's position count
  uint8_t rectangle = 0;     // the ID polygon is a rectangle
  int16_t id_pin = 0;        // pin number of the ID polygon itself, 0 none
  uint8_t manhattan = 0;     // 151
  int32_t centre_x = 0, centre_y = 0;  // 152, 156
  double length = 0, width = 0;        // 160, 168 (database units)
  double area = 0, perimeter = 0;      // 177, 185
  int32_t operation = 0;     // 336
  int16_t pass = 0;          // 340
  int32_t cell = 0;          // 344
  char name[34] = {};        // 0
};

struct PartView {
  int32_t node = 0, connection = 0, stamp = 0;
  int32_t first_text = 0, text_count = 0;
  int16_t pin = 0, layer = 0;
};

struct DeviceTextView {
  int32_t holder = 0;
  int32_t x = 0, y = 0;
  int16_t layer = 0;         // editor layer of the text
  uint8_t in_subcell = 0;    // placed in a cell other than the top cell
};

struct NamedNode {
  int32_t node = 0, connection = 0, holder = 0;
  int16_t layer = 0, in_subcell = 0;
  int32_t x = 0, y = 0;
};

DeviceView read_device(int32_t index);
PartView read_part(int32_t index);
DeviceTextView read_device_text(int32_t index);
NamedNode read_named_node(int32_t array, int32_t index);
// The editor layer and the cell of a text from its holder's auxiliary record.
void text_holder_place(int32_t holder, int16_t* layer, int32_t* cell);

}  // namespace extractor
