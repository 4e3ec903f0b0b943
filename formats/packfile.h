// The packed design file (.POK, identification "PAK^32"): how a design
// leaves the editor for the verification programs.  The current cell and
// every cell below it that the chosen region reaches are written as flat
// lists of fixed-size records, one list per cell, plus a cell table; cells
// stay cells (only arrays are expanded), so each cell's geometry is written
// once.  The editor writes it; the verification programs' input pass and
// the plot renderer read it through the reader below.
//
// Layout (little-endian; y is the negative of the editor's stored y, so a
// box is left, bottom, right, top):
//   0      PAK_HDR, 112 bytes
//   112    zeros up to 2047
//   2048   record blocks of 2016 bytes: 63 slots of 32 bytes; a record is
//          its first slot and the continuation slots its byte 1 counts, and
//          never crosses a block (a pad record fills the rest of a block)
//   cell_table_pos   n_cells entries of 124 bytes
// Record 0 is an end record; every cell's list is its geometric records,
// then its cell records, then an end record.
//
// The older 16-bit layout (bytes 40 and 41 of the header 0) is written and
// read here too: 20-byte records in blocks of 102, 128-byte cell entries.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/bytes.h"
#include "platform/files.h"

namespace formats::packfile {

constexpr size_t kHeaderSize = 112;
constexpr int32_t kDbasePos = 2048;
constexpr size_t kSlot = 32;
constexpr int kBlockSlots = 63;
constexpr size_t kBlockSize = kBlockSlots * kSlot;  // 2016
constexpr size_t kCellEntrySize = 124;

enum Kind : uint8_t {
  kBox = 1,
  kPoly = 2,
  kWire = 3,
  kLine = 4,
  kCell = 5,
  kText = 6,
  kArray = 7,
  kChain = 15,
  kPad = 21,
  kEnd = 22,
};

// Header flags.
constexpr uint32_t kFlagAlways = 0x80000000u;
constexpr uint32_t kFlagLimitBox = 0x01;
constexpr uint32_t kFlagPacked = 0x02;

struct Header {
  std::string file_flag = "PAK^32";
  std::string version;  // "TAVO-32 version 4.88"
  uint8_t dbase_version = 1;
  uint8_t file_kind = 1;  // 1 packed design, 2 plot vector file
  uint8_t n_patterns = 0;
  uint8_t n_layers = 0;
  int32_t n_cells = 0;
  int32_t top_cell = 0;
  int32_t ticks_per_unit = 0;  // DIV
  int32_t n_pages = 0;         // record blocks
  int32_t cell_table_pos = 0;
  int32_t dbase_pos = kDbasePos;
  int32_t layer_pos = 0;
  uint32_t flags = kFlagAlways;
  int32_t limit_box[4] = {0, 0, 0, 0};
  int32_t border = 0;
  int32_t resolution = 0;
  int32_t pattern_pos = 0;
  int32_t plotter_config_pos = 0;
  int32_t plot_param_pos = 0;
};
void encode_header(const Header& h, uint8_t out[kHeaderSize]);
Header decode_header(const uint8_t* p);

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct CellEntry {
  int32_t box[4] = {0, 0, 0, 0};      // left, bottom, right, top
  int32_t corner[8][2] = {};          // per orientation: left-bottom corner
  int32_t first_record = 0;
  std::string name;                   // at most 32 characters
  uint8_t level = 0;
  uint8_t used = 0;                   // 4 when the cell is used in the output
  uint8_t library = 0;                // the older layout only
};
void encode_cell_entry(const CellEntry& e, uint8_t out[kCellEntrySize]);
CellEntry decode_cell_entry(const uint8_t* p);

struct PackFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- writing --------------------------------------------------------------------

// Common first 32 bytes of a component record.
struct RecordHead {
  uint8_t kind = 0;
  uint16_t layer = 0;  // geometric records; cell records: orientation in the low byte
  int32_t id = 0;
  int32_t ref = 0;     // geometric: the item number; cell records: the placed cell's entry
  int32_t item = 0;
  int32_t box[4] = {0, 0, 0, 0};  // left, bottom, right, top
};

class PackWriter {
 public:
  PackWriter() = default;
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  // Starts the file (through a temporary name) with the header's place.
  bool open(const std::string& path);
  // Number of the next record.
  int64_t next_record() const { return int64_t(blocks_) * kBlockSlots + used_; }
  int32_t blocks() const { return blocks_; }

  void add_box(const RecordHead& h);
  // A polygon: its points (closed: the first point repeated), written as a
  // POLY record and CHAIN records.  half_width: of the wire it outlines.
  void add_poly(const RecordHead& h, const std::vector<Point>& closed_points, int32_t half_width,
                uint8_t kind = kPoly);
  void add_text(const RecordHead& h, const std::string& text);
  void add_cell(const RecordHead& h);
  void add_end();
  // A record built by the caller: slots of 32 bytes, byte 1 set here.
  void add_record(uint8_t* rec, int slots);

  // Pads the last block, writes the cell table and the header (n_pages and
  // cell_table_pos filled in).
  bool finish(Header h, const std::vector<CellEntry>& table);
  bool commit() { return file_.commit(); }
  void discard() { file_.discard(); }
  bool failed() const { return file_.failed(); }

 private:
  void flush_block();
  void pad_block();
  void put_head(uint8_t* r, const RecordHead& h, int slots);
  platform::AtomicFile file_;
  uint8_t block_[kBlockSize] = {};
  int used_ = 0;
  int32_t blocks_ = 0;
};

// ---- reading ----------------------------------------------------------------------

// One component of a cell's list.
struct Item {
  uint8_t kind = 0;
  uint8_t layer = 0;        // geometric records
  uint8_t orientation = 0;  // cell records
  int32_t id = 0;
  int32_t cell = -1;        // cell records: the placed cell's entry
  int32_t item = 0;
  int32_t box[4] = {0, 0, 0, 0};
  int32_t half_width = 0;       // POLY of a wire outline
  std::vector<Point> points;    // POLY and LINE
  std::string text;             // TEXT
};

class PackFile {
 public:
  // Reads the header and the cell table; PackFileError for anything that is
  // not a current packed design file (the older 16-bit layout included).
  explicit PackFile(const std::string& path);
  const Header& header() const { return header_; }
  const std::vector<CellEntry>& cells() const { return cells_; }
  // The items of a cell's list in file order (pads skipped, chains joined).
  void for_each_item(int cell, const std::function<void(const Item&)>& f);
  std::vector<Item> items(int cell);
  const std::string& path() const { return path_; }

 private:
  const uint8_t* record(int64_t n, int* slots_left);
  [[noreturn]] void damaged(const std::string& what) const;
  std::string path_;
  FileReader reader_;
  uint8_t cache_[kBlockSize] = {};
  int64_t cached_ = -1;
  Header header_;
  std::vector<CellEntry> cells_;
};

// ---- the older 16-bit layout ---------------------------------------------------------

constexpr size_t kOldHeaderSize = 134;
constexpr size_t kOldRecord = 20;
constexpr int kOldBlockRecords = 102;
constexpr size_t kOldBlockSize = kOldRecord * kOldBlockRecords;  // 2040
constexpr size_t kOldCellEntrySize = 128;

struct OldHeader {
  int32_t div = 0;
  int32_t n_cells = 0;  // cell table entries (the editor's table plus 1)
  int32_t n_blocks = 0;
  int32_t cell_table_pos = 0;
  int32_t records_pos = int32_t(kOldHeaderSize);
  std::string version;
};

struct OldItem {
  uint8_t kind = 0;
  uint8_t layer = 0;  // cell records: orientation
  int16_t cell = 0;
  int32_t box[4] = {0, 0, 0, 0};  // stored coordinates, not negated
  uint8_t vertex_flags = 0, end_type = 0;
  int32_t half_width = 0;
  std::vector<Point> points;
};

class OldPackWriter {
 public:
  bool open(const std::string& path);
  int64_t next_record() const { return int64_t(blocks_) * kOldBlockRecords + used_; }
  // A record with continuation records for polygons and wires (points given).
  void add(const OldItem& it);
  void add_end();
  // Entries: every cell of the editor's table.
  bool finish(OldHeader h, const std::vector<CellEntry>& table);
  bool commit() { return file_.commit(); }
  void discard() { file_.discard(); }

 private:
  void flush_block();
  platform::AtomicFile file_;
  uint8_t block_[kOldBlockSize] = {};
  int used_ = 0;
  int32_t blocks_ = 0;
};

// The whole older file: header, entries and each entry's list.
struct OldPackFile {
  OldHeader header;
  std::vector<CellEntry> cells;
  std::vector<std::vector<OldItem>> lists;  // per entry (empty when not written)
};
OldPackFile read_old_packfile(const std::string& path);
// Whether a file holds the older layout (the tag with bytes 40 and 41 zero).
bool is_old_layout(const std::string& path);

}  // namespace formats::packfile
