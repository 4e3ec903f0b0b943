// The outline file (.P9K): OUTLGEN's compact, fully indexed picture of an
// extracted design, cell by cell, so that a viewer can outline a node
// quickly.  This module is the one codec of the format.
//
// Layout (all integers little-endian; indexes are 0-based within their
// section; every rectangle is left, top, right, bottom, that is smallest x,
// largest y, largest x, smallest y):
//   header     108 bytes: "---.P9K FILE---" and its NUL (16), the top cell,
//              database units per user unit, the snap grid, the decimal
//              places, half the snap grid, then offset and count of each
//              section: layers, cells, subcells, zones, boxes, polygons,
//              chains, positions, node pairs (the node-pair count is the
//              number of pairs written)
//   layers     40 bytes each: name (32), two values of the layer record
//   cells      399 bytes each, then the cell index (4 bytes per cell: cell
//              numbers by decreasing order value)
//   subcells   37 bytes each (packed)
//   zones      319 bytes each
//   boxes 24, polygons 32, chains 8, positions 8, node pairs 8 bytes each
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace formats::outline {

constexpr size_t kHeaderSize = 108;
constexpr const char* kTitle = "---.P9K FILE---";
constexpr size_t kLayerSize = 40;
constexpr size_t kCellSize = 399;
constexpr size_t kCellIndexSize = 4;
constexpr size_t kSubcellSize = 37;
constexpr size_t kZoneSize = 319;
constexpr size_t kBoxSize = 24;
constexpr size_t kPolygonSize = 32;
constexpr size_t kChainSize = 8;
constexpr size_t kPositionSize = 8;
constexpr size_t kPairSize = 8;

enum Section : int { kLayers = 0, kCells, kSubcells, kZones, kBoxes, kPolygons, kChains, kPositions, kPairs };
constexpr int kSectionCount = 9;
// Bytes one record of a section takes (cells: the record and its index entry).
size_t section_record_size(int section);

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Header {
  int32_t top_cell = 0;
  int32_t units_per_user = 0;
  int32_t snap = 0;
  int32_t decimals = 0;
  int32_t half_snap = 0;
  std::array<int32_t, kSectionCount> offset{};
  std::array<int32_t, kSectionCount> count{};
};

// The sections laid out one after the other from byte 108, each sized by its
// count; the node-pair count stays as given.
void lay_out_sections(Header& h);

struct Layer {
  std::string name;     // at most 31 characters
  int32_t value_35 = 0; // the layer record's i16 at 35, sign-extended
  int32_t value_31 = 0; // and at 31
};

// A zone record, also the zone part of a cell record.
struct Zone {
  Rect box;
  int32_t first_polygon = 0, polygons = 0;
  int32_t first_chain = 0, chains = 0;
  int32_t first_position = 0, positions = 0;
  int32_t first_box = 0, boxes = 0;
  int32_t value_32 = 0, value_36 = 0;  // zones only
};

struct Cell {
  std::string name;        // at most 35 characters
  int32_t node_range = 0;  // the cell record's values at 77 and 81
  int32_t conn_range = 0;
  int32_t node_count = 0;  // node numbers one instance occupies
  int32_t level = 0;
  int32_t order = 0;
  int32_t first_subcell = 0, subcells = 0;
  int32_t first_zone = -1, zones = 0;
  int32_t first_pair = 0, pairs = 0;
  Zone own;                // the cell's own zone part
};

struct Subcell {
  int32_t cell = 0;
  int32_t x = 0, y = 0;
  uint8_t orientation = 0;
  int32_t first_node = 0;
  int32_t end_node = 0;    // first node plus the placed cell's node count
  Rect box;
};

struct Box {
  int16_t layer = 0;
  int32_t node = 0;
  Rect box;
};

struct Polygon {
  int16_t layer = 0;
  int32_t node = 0;
  Rect box;
  int32_t first_chain = 0, chains = 0;
};

struct Chain {
  int32_t first_position = 0, positions = 0;
};

struct Position {
  int32_t x = 0, y = 0;
};

struct Pair {
  int32_t first = 0, second = 0;
};

void encode_header(const Header& h, uint8_t out[kHeaderSize]);
// Throws FormatError on a wrong title.
Header decode_header(const uint8_t in[kHeaderSize]);

void encode_layer(const Layer& r, ByteWriter& w);
void encode_cell(const Cell& r, ByteWriter& w);
void encode_zone(const Zone& r, ByteWriter& w);
void encode_subcell(const Subcell& r, ByteWriter& w);
void encode_box(const Box& r, ByteWriter& w);
void encode_polygon(const Polygon& r, ByteWriter& w);
void encode_chain(const Chain& r, ByteWriter& w);
void encode_position(const Position& r, ByteWriter& w);
void encode_pair(const Pair& r, ByteWriter& w);

Layer decode_layer(ByteReader& r);
Cell decode_cell(ByteReader& r);
Zone decode_zone(ByteReader& r);
Subcell decode_subcell(ByteReader& r);
Box decode_box(ByteReader& r);
Polygon decode_polygon(ByteReader& r);
Chain decode_chain(ByteReader& r);
Position decode_position(ByteReader& r);
Pair decode_pair(ByteReader& r);

// A whole outline file.
struct OutlineFile {
  Header header;
  std::vector<Layer> layers;
  std::vector<Cell> cells;
  std::vector<int32_t> cell_index;
  std::vector<Subcell> subcells;
  std::vector<Zone> zones;
  std::vector<Box> boxes;
  std::vector<Polygon> polygons;
  std::vector<Chain> chains;
  std::vector<Position> positions;
  std::vector<Pair> pairs;  // the pairs written (header's node-pair count)
};

// Reads a whole file; throws FormatError when a section runs past the file
// or the title is wrong.
OutlineFile decode_outline_file(std::span<const uint8_t> bytes);
OutlineFile read_outline_file(const std::string& path);

}  // namespace formats::outline
