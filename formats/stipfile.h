// The stipple file (.STI): the fill patterns that PATCOMP compiles and the
// editor loads; PATDUMP turns one back into a pattern source.  This module is
// the one codec of the format.
//
// Layout (all integers little-endian):
//   header     34 bytes: tag "--STIP--" and its NUL, 0, version 2, 0, the
//              number of entries of each table (101), the writer's version
//              as a double (4.01), and the offsets of the presence table,
//              the pattern table and the swatch table
//   presence   one byte per pattern number 0-100: 1 when the pattern was
//              compiled and has a set cell
//   patterns   768 bytes per pattern number: 24 row records of 32 bytes, a
//              24-byte step map (for column j the distance 1-24 to the next
//              set cell to its right, wrapping around the row; all 255 for a
//              row without set cells), the signed distance to the next row
//              record (32, and -736 in row 23) and 4 zero bytes
//   swatches   32 bytes per pattern number: a 16 x 16 picture, bytes 0-15
//              the left 8 pixels of rows 0-15, bytes 16-31 the right 8, the
//              leftmost pixel in the high bit
//
// Old files ("**STIP**") have patterns of 12 x 12 cells as 12 row records of
// 16 bytes whose first 12 bytes are the step map, and up to 200 patterns;
// they are read, never written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace formats::stipfile {

constexpr size_t kHeaderSize = 34;
constexpr const char* kTag = "--STIP--";
constexpr const char* kOldTag = "**STIP**";
constexpr uint8_t kVersion = 2;
constexpr double kWriterVersion = 4.01;
constexpr int kEntries = 101;        // pattern numbers 0-100
constexpr int kFirstPattern = 2;     // 0 hollow and 1 solid are built in
constexpr int kLastPattern = 100;
constexpr int kTile = 24;
constexpr int kRowRecordSize = 32;
constexpr int kPatternSize = kTile * kRowRecordSize;  // 768
constexpr int kOldTile = 12;
constexpr int kOldRowRecordSize = 16;
constexpr int kOldPatternSize = kOldTile * kOldRowRecordSize;  // 192
constexpr int kOldMaxPatterns = 200;
constexpr int kSwatchSize = 32;
constexpr uint8_t kNoDot = 255;  // step-map value of a row without set cells

// A tile of cells: bit j of rows[i] is the cell in row i, column j.
struct Tile {
  std::array<uint32_t, kTile> rows{};
  int size = kTile;  // 24, or 12 for old files
  bool cell(int row, int col) const { return (rows[size_t(row)] >> col) & 1u; }
  void set(int row, int col) { rows[size_t(row)] |= 1u << col; }
  bool empty() const;
};

using Swatch = std::array<uint8_t, kSwatchSize>;

// The step map of one row of a tile of `size` columns (size bytes).
void encode_step_map(uint32_t row, int size, uint8_t* out);
// The cells of one row rebuilt from its step map: from column 0 the step of
// the column reached is added until it passes the row's end, marking each
// column reached, and the last one reached wraps to the start.  Throws
// FormatError on a step of 0 or beyond the row, which would never end.
uint32_t decode_step_map(const uint8_t* map, int size);

// A 24 x 24 tile as its 768-byte pattern record.
std::vector<uint8_t> encode_pattern(const Tile& tile);
// A pattern record (768 bytes, or 192 for size 12) back to its tile.
Tile decode_pattern(const uint8_t* record, int size);

// The built-in swatches: a hollow square (entry 0) and a solid one (entry 1).
Swatch hollow_swatch();
Swatch solid_swatch();
// The swatch of a compiled pattern: the hollow square with the tile's top-left
// 12 x 12 cells at pixels 3-14 of rows 2-13.
Swatch pattern_swatch(const Tile& tile);

struct Header {
  std::string tag;          // "--STIP--" or "**STIP**"
  uint8_t version = kVersion;
  uint16_t count = kEntries;
  double writer_version = kWriterVersion;
  int32_t presence_pos = 0;
  int32_t pattern_pos = 0;
  int32_t swatch_pos = 0;

  bool old_form() const { return tag == kOldTag; }
  int tile() const { return old_form() ? kOldTile : kTile; }
  int pattern_size() const { return old_form() ? kOldPatternSize : kPatternSize; }
};

Header decode_header(const uint8_t bytes[kHeaderSize]);

// A compiled stipple file: one slot per pattern number 0-100.
struct StippleFile {
  std::array<bool, kEntries> compiled{};  // the pattern was compiled
  std::array<Tile, kEntries> tiles{};
};

// The whole file as PATCOMP writes it: the presence table, the pattern and
// swatch records of every compiled pattern, zeros for the rest.
std::vector<uint8_t> encode_stipple_file(const StippleFile& file);

// A stipple file as read: the header and, for every pattern number below the
// header's count, its presence byte and its record.
struct StippleImage {
  Header header;
  std::vector<uint8_t> presence;              // count bytes
  std::vector<std::vector<uint8_t>> patterns; // count records of pattern_size() bytes
};
// Reads the tables that the header names.  Throws FormatError when they run
// past the file.  The tag and version are returned, not checked: the
// readers decide (PATDUMP takes old files, the editor only version 2).
StippleImage decode_stipple_file(std::span<const uint8_t> bytes);

}  // namespace formats::stipfile
