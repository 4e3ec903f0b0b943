/*
 * Copies one packed record at a time out of the runtime's arrays and hands its fields back as a
 * plain struct. Each reader fills a local byte buffer by index and picks the fields out at fixed
 * offsets, so a change of record layout has to be repeated here. Devices, parts and device texts
 * come from the arrays in device_arrays, named nodes from an array the caller passes. A device
 * text needs a second lookup through its holder for layer and cell.
 */
#include "verify/extractor/netrecords.h"

#include <cstring>

#include "verify/engine/framework/run_driver.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

namespace {

// Goes through memcpy because offsets such as 49 or 177 are not aligned for their types. Nothing
// checks the range: offset plus the size of T must stay within the buffer.
template <class T>
T at(const uint8_t* p, int offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

}  // namespace

DeviceView read_device(int32_t index) {
  uint8_t b[352];
  runtime::get_item(device_arrays.DEVICES, index, b, "devview--1");
  DeviceView d;
  // 33 bytes go into a 34-byte field, so the last byte keeps its initial zero and ends the name.
  std::memcpy(d.name, b, 33);
  d.instance = at<int32_t>(b, 34);
  d.type = at<int16_t>(b, 42);
  d.kind = at<int32_t>(b, 44);
  d.first_part = at<int32_t>(b, 49);
  d.part_count = at<int32_t>(b, 53);
  d.first_text = at<int32_t>(b, 59);
  d.text_count = at<int32_t>(b, 63);
  // The ID polygon as a POLYGON_INSTANCE from byte 67.
  d.id_layer = at<int16_t>(b, 67);
  d.id_connection = at<int32_t>(b, 73);
  d.id_node = at<int32_t>(b, 77);
  d.id_stamp = at<int32_t>(b, 81);
  d.vertices = at<int32_t>(b, 67 + 50);   // position count
  d.rectangle = b[67 + 74];
  d.manhattan = b[151];
  d.centre_x = at<int32_t>(b, 152);
  d.centre_y = at<int32_t>(b, 156);
  d.length = at<double>(b, 160);
  d.width = at<double>(b, 168);
  d.area = at<double>(b, 177);
  d.perimeter = at<double>(b, 185);
  d.operation = at<int32_t>(b, 336);
  d.pass = at<int16_t>(b, 340);
  d.cell = at<int32_t>(b, 344);
  return d;
}

PartView read_part(int32_t index) {
  uint8_t b[26];
  runtime::get_item(device_arrays.DEVICE_PARTS, index, b, "devview--2");
  PartView p;
  p.node = at<int32_t>(b, 0);
  p.connection = at<int32_t>(b, 4);
  p.stamp = at<int32_t>(b, 8);
  p.first_text = at<int32_t>(b, 12);
  p.text_count = at<int32_t>(b, 16);
  p.pin = at<int16_t>(b, 20);
  p.layer = at<int16_t>(b, 22);
  return p;
}

void text_holder_place(int32_t holder, int16_t* layer, int32_t* cell) {
  // The text reader's auxiliary record: kind, editor layer, cell, x, y.
  uint8_t aux[256] = {};
  const int32_t array = runtime::find_virtual_array("TEXT AUX INFO");
  // At least 8 bytes are needed to cover the cell at offset 4, and the upper limit keeps the copy
  // inside aux. When a test fails aux stays zero, and layer and cell are returned as 0.
  if (holder > 0 && array && runtime::item_size(array, "devview--5") >= 8 &&
      runtime::item_size(array, "devview--6") <= int(sizeof aux) && holder < runtime::number_of_items(array, "devview--7"))
    runtime::get_text_holder_aux(holder, aux);
  if (layer) *layer = at<int16_t>(aux, 2);
  if (cell) *cell = at<int32_t>(aux, 4);
}

DeviceTextView read_device_text(int32_t index) {
  uint8_t b[14];
  runtime::get_item(device_arrays.DEVICE_TEXT, index, b, "devview--3");
  DeviceTextView t;
  t.holder = at<int32_t>(b, 0);
  t.x = at<int32_t>(b, 4);
  t.y = at<int32_t>(b, 8);
  int32_t cell = 0;
  text_holder_place(t.holder, &t.layer, &cell);
  t.in_subcell = cell != engine::driver.top_cell ? 1 : 0;
  return t;
}

NamedNode read_named_node(int32_t array, int32_t index) {
  uint8_t b[24];
  runtime::get_item(array, index, b, "devview--4");
  NamedNode n;
  n.node = at<int32_t>(b, 0);
  n.connection = at<int32_t>(b, 4);
  n.holder = at<int32_t>(b, 8);
  n.layer = at<int16_t>(b, 12);
  n.in_subcell = at<int16_t>(b, 14);
  n.x = at<int32_t>(b, 16);
  n.y = at<int32_t>(b, 20);
  return n;
}

}  // namespace extractor
