// The binary SHOW report (.SHB): the components of a cell (and of its
// subcells) for programs that read a design without parsing commands.
// Little-endian throughout; coordinates are 32-bit database units with y
// upward; reals are 32-bit floats in user units.
//
//   header (72 bytes)   "*** SHOWBIN ***\0", version, header size 72,
//                       cell-table offset, entry size 60, entry count,
//                       12 zero bytes, current cell entry + 1, 12 zero
//                       bytes, database units per user unit, resolution step
//   component blocks    records, each block ended by the 2-byte end record
//   cell table          60-byte entries in cell-table order
//
// The writer builds the file in memory (the header is filled at the end);
// the reader checks every length against the data and is used by the tests
// and by programs that read the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace formats::showbin {

constexpr size_t kHeaderSize = 72;
constexpr size_t kCellEntrySize = 60;
constexpr char kTitle[] = "*** SHOWBIN ***";

struct Header {
  int32_t version = 0;
  int32_t table_offset = 0;
  int32_t entry_count = 0;
  int32_t current_cell = 0;  // entry + 1
  int32_t div = 1000;
  int32_t resolution = 1;
};

struct CellEntry {
  std::string name;  // at most 32 characters
  uint8_t library = 0;
  uint8_t written = 0;  // 1: the cell's components are in the file
  uint8_t has_box = 0;
  uint8_t scratch = 0;  // readers ignore it
  uint8_t depth = 0;
  int32_t block_offset = 0;
  int32_t box[4] = {0, 0, 0, 0};
};

struct Point {
  int32_t x = 0, y = 0;
};

// One component record; which fields count depends on the type.
struct Record {
  int16_t tag = 0;
  uint8_t type = 0;
  uint8_t selection = 0;  // 0 none, 1 partly, 2 fully
  uint8_t layer = 0;
  uint8_t orientation = 0;
  int32_t id = 0;
  float area = 0, perimeter = 0;
  int32_t bbox[4] = {0, 0, 0, 0};  // left, bottom, right, top
  bool as_box = false;             // a box record (type 1, length 40)
  // POLYGON, WIRE, LINE
  int32_t width = 0;
  float length = 0;
  uint8_t wire_type = 0;
  std::vector<Point> points;  // also the reference, placement or origin point
  // TEXT
  int32_t text_size = 0;
  uint8_t justification = 0;
  std::string text;  // line ends as '\n'
  // CELL, ARRAY
  uint16_t cell = 0;  // entry + 1
  int32_t columns = 0, rows = 0, span_x = 0, span_y = 0;
  // The selection record of a partly selected polygon, wire, line or box:
  // u16 length (point count + 5), start and end flags, 8, a flag byte for
  // each point after the first (a box: its four sides) and a 0 byte.
  bool has_selection = false;
  uint8_t start_flag = 0, end_flag = 0;
  std::vector<uint8_t> point_flags;
};

// Writing: a header of zeros, blocks, then the table and the header.
class Writer {
 public:
  Writer();
  // Starts a component block; returns its offset.
  int32_t begin_block();
  void add(const Record& r);
  void end_block();
  // Appends the table and fills the header; returns the file's bytes.
  const std::vector<uint8_t>& finish(const Header& h, const std::vector<CellEntry>& table);

 private:
  ByteWriter w_;
};

// Reading, for the tests and other readers: throws FormatError on a file
// whose lengths or offsets do not fit.
struct File {
  Header header;
  std::vector<CellEntry> table;
  // Blocks by the offset they start at.
  std::vector<std::pair<int32_t, std::vector<Record>>> blocks;
};
File read(const std::vector<uint8_t>& bytes);

}  // namespace formats::showbin
