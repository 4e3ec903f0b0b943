// The cell file (.CEL): one cell of a design, its components, the names of
// the cells it places and, for the root of an editing session, the editor's
// settings blocks.  This module is the one codec of the format: the editor
// loads and saves cells through it, the Stream and CIF converters write
// through it and the cell-listing tools read through it.
//
// Layout (all integers little-endian, offsets from the start of the file):
//   header            138 bytes (116 in CIFLOAD's files; the first component
//                     page follows the header at the offset held at byte 4)
//   optional blocks   settings image, layer table, property names, palette,
//                     colour registers (found through the header's offsets)
//   component pages   a 32-byte page header and up to 255 record slots of
//                     32 bytes; a page is stored up to its last used slot
//   subcell names     34-byte (or 10-byte) zero-padded names, numbered from 1
//   key macros        chunks of GLOBAL "KEY.*" macros
//
// Components are handled in two forms:
//   - `Component`, a plain struct with every field decoded, for callers that
//     look at or build individual components (the editor, the tools, tests);
//   - raw records, (1 + continuation count) × 32 bytes exactly as the page
//     holds them, for callers that stream many components (the converters):
//     `CellFileWriter::add_record` takes them without any allocation.
// `encode_component` and `decode_component` convert between the two.
//
// A cell is read with `read_cell_file` (everything) or `read_cell_header` and
// `read_subcell_names` (what the listing tools need).  Files of the old 16-bit
// form (tags "QZ_EDIT" and "QZ^EDIT") are read too and come back in the
// 32-bit form.  Every count and offset is checked against the file's size; a
// damaged file gives CellFileError, never a read past the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace formats::cellfile {

constexpr size_t kHeaderSize = 138;
constexpr size_t kShortHeaderSize = 116;  // CIFLOAD's header
constexpr size_t kMinHeaderSize = 42;
constexpr size_t kSlotSize = 32;
constexpr int kSlotsPerPage = 256;        // the page header included
constexpr int kRecordSlotsPerPage = 255;  // slots 1..255 hold records
constexpr size_t kPageSize = kSlotsPerPage * kSlotSize;  // 8192
constexpr size_t kLongNameSize = 34;
constexpr size_t kShortNameSize = 10;
constexpr size_t kVertexEntrySize = 6;
constexpr size_t kVertexDataOffset = 48;  // first vertex entry of a record
constexpr size_t kTextDataOffset = 38;    // first character of a text
constexpr size_t kMaxTextLength = kRecordSlotsPerPage * kSlotSize - kTextDataOffset - 1;

// Component types (byte 0 of a record); bit 7 marks a deleted record.
enum ComponentType : uint8_t {
  kBox = 1,
  kPolygon = 2,
  kWire = 3,
  kLine = 4,
  kCell = 5,
  kText = 6,
  kArray = 7,
};
constexpr uint8_t kDeleted = 0x80;

// Header flags (offset 42).
constexpr uint32_t kFlag32BitRecords = 0x80000000u;
constexpr uint32_t kFlagLongNames = 0x0c;  // either bit
constexpr uint32_t kFlagView = 0x02;
constexpr uint32_t kFlagIds = 0x10;
constexpr uint32_t kFlagPalette = 0x20;
constexpr uint32_t kFlagPropertyNames = 0x80;
constexpr uint32_t kFlagColourRegisters = 0x100;
constexpr uint32_t kFlagPageCountHigh = 0x400;
constexpr uint32_t kEditorFlags = 0x800001fe;

// Vertex direction codes: 0 +x, 1 +x+y, 2 +y, 3 -x+y, 4 -x, 5 -x-y, 6 -y,
// 7 +x-y in stored axes; a step at any other angle is two entries, |dx| with
// code 8 (dx > 0) or 12 (dx < 0), then |dy| with code 10 (dy > 0) or 14.
constexpr uint8_t kCodeAnyDxPos = 8, kCodeAnyDyPos = 10, kCodeAnyDxNeg = 12, kCodeAnyDyNeg = 14;
// Marks of the outline entries stored behind an any-angle wire's centre line.
constexpr uint8_t kMarkStartCap = 250, kMarkEndCap = 254, kMarkEnd = 255;

// The header, decoded.  Fields beyond the bytes a short header holds read 0.
struct CellHeader {
  uint16_t subcell_count = 0;     // 0: entries of the subcell-name table
  uint32_t page_count = 0;        // 2 (low) and 56 (high half, when valid)
  int32_t pages_offset = 0;       // 4
  int32_t names_offset = 0;       // 8
  int32_t settings_offset = 0;    // 12
  std::string tag;                // 16, "TAVO-32" ("QZ_EDIT", "QZ^EDIT" for old files)
  std::string creator;            // 24, "TAVO v4.88", "GDSIN 1.23" ...
  uint16_t div = 0;               // 40: database units per user unit
  uint32_t flags = 0;             // 42
  uint8_t format_version = 0;     // 46
  uint8_t settings_version = 0;   // 47
  int32_t key_macros_offset = 0;  // 48
  uint16_t key_macro_count = 0;   // 52
  uint8_t record_version = 0;     // 54
  double view_scale = 0, view_x = 0, view_y = 0;  // 58, 66, 74
  int32_t layers_offset = 0;      // 84
  uint16_t layer_count = 0;       // 88
  uint16_t property_name_count = 0;  // 90
  int32_t property_names_offset = 0;  // 92
  int32_t palette_offset = 0;     // 96
  int32_t colour_registers_offset = 0;  // 100
  std::string name;               // 104, the cell's own name (long-name files)

  bool long_names() const { return (flags & kFlagLongNames) != 0; }
  bool old_form() const { return (flags & kFlag32BitRecords) == 0; }
  size_t name_size() const { return long_names() ? kLongNameSize : kShortNameSize; }
  // Whether the high half of the page count at 56 counts.
  bool page_count_high_valid() const {
    return format_version > 7 || (flags & kFlagPageCountHigh) != 0;
  }
};

// Encodes the header into 138 bytes (a caller writing a short header writes
// only the first bytes of it).
void encode_header(const CellHeader& h, uint8_t out[kHeaderSize], bool write_page_count_high);
// Decodes up to 138 header bytes; missing bytes read as 0.
CellHeader decode_header(const uint8_t* data, size_t size);

// One vertex entry: the step to the next point.
struct VertexEntry {
  uint32_t length = 0;  // |dx| for codes 0, 4, 8, 12; |dy| otherwise
  uint8_t code = 0;
  uint8_t flags = 0;    // point flags (centre line) or the outline mark
};

// One component, every field decoded.  Which fields count depends on `type`;
// the others are left 0 and are not written.
struct Component {
  // common part (bytes 0-31)
  uint8_t type = 0;
  uint8_t state = 0;          // selection, protection, blanking bits
  uint8_t layer = 0;          // geometry and texts
  uint8_t datatype = 0;       // geometry and texts
  uint16_t cell = 0;          // CELL, ARRAY: 1-based index into the subcell-name table
  int32_t box[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in stored units (y negated);
                                  // CELL, ARRAY: box[0..1] = placement origin in the file
  uint8_t kind = 0;           // byte 24: orientation, end type, box side bits
  uint8_t count = 0;          // byte 25: segments, text justification, box side bits
  uint8_t list_bits = 0;      // byte 27
  int32_t id = 0;             // bytes 28-31

  // POLYGON, WIRE, LINE
  int32_t half_width = 0;     // +32
  uint16_t vertex_flags = 0;  // +36: OR of the codes; bits 6-15 outline entry count
  uint8_t first_flags = 0;    // +38
  uint8_t last_flags = 0;     // +39
  int32_t x = 0, y = 0;       // +40, +44 first point (ARRAY: origin)
  std::vector<VertexEntry> vertices;  // centre line, then any outline entries

  // TEXT
  int32_t text_size = 0;      // +32
  std::string text;           // +36 length, +38 characters (line breaks as CR)

  // ARRAY
  int32_t columns = 0, rows = 0;  // +32, +36
  int32_t span_x = 0, span_y = 0; // +48, +52

  // Property block: the slots from the property offset (byte 26) to the end
  // of the record, kept as they stand (their format belongs to the editor's
  // properties).  Empty: no properties.
  std::vector<uint8_t> property_slots;

  int outline_entries() const { return vertex_flags >> 6; }
};

// Continuation slots a component needs (byte 2 of its record).
int continuation_slots(const Component& c);
// Writes a component as a raw record into out (room for (1 + 255) slots is
// always enough); returns the number of slots it fills.  Bytes 3 and 4 (the
// page links) are left 0.  Throws std::length_error when it needs more than
// one page.
int encode_component(const Component& c, uint8_t* out, size_t capacity);
// Reads a raw record of `slots` slots; throws FormatError on a record whose
// data runs past its slots.
Component decode_component(const uint8_t* rec, size_t slots);

struct CellFileError : std::runtime_error {
  enum Kind { kOpen, kPosition, kRead, kImproperHeader, kIncompatible };
  Kind kind;
  std::string path;
  CellFileError(Kind k, std::string p, const std::string& message)
      : std::runtime_error(message), kind(k), path(std::move(p)) {}
};

// Parts that the editor keeps as images, written and read back whole.
struct SettingsBlocks {
  std::vector<uint8_t> settings_image;    // 952 bytes, with settings version 7
  std::vector<uint8_t> layer_table;       // 24-byte records, defaults first
  std::vector<uint8_t> property_names;    // 11-byte records
  std::vector<uint8_t> palette;           // 64 + 256 bytes
  std::vector<uint8_t> colour_registers;  // 112 bytes
  std::vector<uint8_t> key_macros;        // the chunks, as stored
  uint16_t key_macro_count = 0;
};

// A whole cell: header, components in file order, subcell names.
struct CellFile {
  CellHeader header;
  std::vector<Component> components;
  std::vector<std::string> subcells;  // entry i names subcell number i + 1
  SettingsBlocks blocks;              // empty unless the settings version is 7
  // Index into components of the first component of each stored page (the
  // editor keeps each page of a file as one block of records).
  std::vector<uint32_t> page_starts;
};

struct ReadOptions {
  // Old 16-bit files: coordinates scale by s = d16 when set, else
  // session_div / the file's DIV (1 when either is 0).
  int session_div = 0;
  int d16 = 0;
};

// The header check: reads 42 to 138 header bytes and accepts "TAVO-32"
// (format version below 9), "QZ_EDIT" and "QZ^EDIT" (version below 3).
CellHeader read_cell_header(const std::string& path);
// The subcell-name table of a file whose header was read.
std::vector<std::string> read_subcell_names(const std::string& path, const CellHeader& h);
// The whole cell.
CellFile read_cell_file(const std::string& path, const ReadOptions& opts = {});

// What a writer puts into the header besides the counts and offsets.
struct WriteOptions {
  size_t header_size = kHeaderSize;  // kShortHeaderSize for CIFLOAD's files
  std::string creator;
  std::string name;                  // written at 104 when the header holds it
  uint16_t div = 1000;
  uint32_t flags = kEditorFlags;
  uint8_t format_version = 7;        // raised to 8 when the page count needs it,
                                     // unless write_page_count_high is set
  uint8_t record_version = 7;
  bool write_page_count_high = true; // the high half at 56 (and with flag 0x400
                                     // the format version stays as given)
  double view_scale = 0, view_x = 0, view_y = 0;
  const SettingsBlocks* blocks = nullptr;  // editor's blocks, or none
};

// Writes a cell file through a temporary name; commit() installs it, moving
// an existing file to the backup name when one is given (".CL1").  Pages are
// built in one buffer and written as they fill; raw records go in without
// allocation.
class CellFileWriter {
 public:
  CellFileWriter() = default;
  ~CellFileWriter();
  CellFileWriter(const CellFileWriter&) = delete;
  CellFileWriter& operator=(const CellFileWriter&) = delete;

  // false and errno when the temporary cannot be created.
  bool open(const std::string& path, const WriteOptions& opts);
  bool is_open() const { return file_.is_open(); }
  const std::string& path() const { return file_.target(); }

  // Appends a raw record (byte 2 holds its continuation count; the links in
  // bytes 3 and 4 are set here).  A record that does not fit into the current
  // page starts a new one.
  void add_record(const uint8_t* rec);
  void add(const Component& c);
  // Subcell names, numbered from 1 in the order given.
  void add_subcell(std::string_view name);
  size_t subcell_count() const { return subcells_.size(); }
  uint32_t page_count() const { return pages_; }
  uint64_t record_count() const { return records_; }
  // Any write error so far.
  bool failed() const { return file_.failed(); }

  // Writes the last page, the subcell names, the key macros and the header.
  // false on a write error (the target is untouched).
  bool finish();
  // Installs the finished file over the target.
  bool commit(std::string_view backup = {});
  // Drops the file; the target stays as it was.
  void discard();

 private:
  void flush_page();
  void write_bytes(const void* p, size_t n);
  platform::AtomicFile file_;
  WriteOptions opts_;
  CellHeader header_;
  uint8_t page_[kPageSize];
  int used_ = 0;        // record slots used in the current page
  int last_ = 0;        // slot of the page's last record
  int last_selected_ = 0;
  bool page_selected_ = false;
  uint32_t pages_ = 0;
  uint64_t records_ = 0;
  uint64_t pos_ = 0;
  std::vector<std::string> subcells_;
  bool finished_ = false;
};

// Writes a whole cell (the editor's save): blocks, components, names.
bool write_cell_file(const std::string& path, const CellFile& cell, const WriteOptions& opts,
                     std::string_view backup = {});

}  // namespace formats::cellfile
