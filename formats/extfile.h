// The extracted netlist (.EXT): the extractor's main product, read by the
// netlist comparer and its parasitic post-processor.  One circuit per top cell
// and per subcircuit cell, each a run of records from a BEGIN record to an END
// record: its devices, its subcircuit and device-cell instances and the names
// of its nodes.
//
// Layout (little-endian; i32 and f64 fields unaligned at the offsets given):
//   0        header, 1,144 bytes (a reader needs its first 120)
//   1144     device table, n_devs entries of 44 bytes (entry k: device type k)
//   ...      the circuits, bottom of the hierarchy first
//   ckt_table_pos  circuit table, n_ckts entries of 68 bytes (entry t: type t)
//   then 16 zero bytes, "END-OF-INFORMATION" and a zero byte
// Every record starts with the same 8 bytes: the record type, the text origin
// (1 when a text was placed in a subcell), the shape of a device instance and
// the i32 length of the whole record.
//
// The writer streams a file as the extractor makes it: the header placeholder
// and the device table first, circuit after circuit, then the circuit table
// and the final header.  The reader gives the tables whole and the records one
// by one; every count, length and position is checked against the file size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/bytes.h"

namespace formats::extfile {

constexpr int32_t kDbaseVersion = 1400;
constexpr size_t kHeaderSize = 1144;
constexpr size_t kHeaderReadSize = 120;
constexpr size_t kDeviceEntrySize = 44;
constexpr size_t kCircuitEntrySize = 68;
constexpr size_t kNameField = 36;
constexpr const char* kFileFlag = "*** EXTRACTED NETLIST ***";
constexpr const char* kEndMark = "END-OF-INFORMATION";

enum RecordType : uint8_t {
  kDevInst = 2,
  kNodeText = 4,
  kDevText = 5,
  kCktText = 6,
  kCktInst = 7,
  kValueText = 8,
  kDevCellInst = 10,
  kBegin = 120,
  kEnd = 121,
};

// Device table flags.
enum : uint8_t {
  kWidthLength = 1,    // instances carry width and length
  kAreaPerimeter = 2,  // instances carry area and perimeter
  kDeviceCell = 4,     // a cell declared as a device
  kSubcircuit = 8,     // a subcircuit cell
};

// Shape codes of a device instance.
enum : uint8_t { kShapeBox = 1, kShapeManhattan = 2, kShapeOther = 4 };

// Fixed sizes of the record heads (everything before texts and lists).
constexpr size_t kRecordHeadSize = 8;
constexpr size_t kBeginHead = 16;
constexpr size_t kEndHead = 12;
constexpr size_t kDevInstHead = 52;
constexpr size_t kTextHead = 20;
constexpr size_t kCktInstHead = 32;
constexpr size_t kDevCellInstHead = 44;

struct Header {
  std::string file_flag = kFileFlag;
  std::string written_by;
  int32_t dbase_version = kDbaseVersion;
  int32_t top_circuit = 0;
  int32_t ckt_table_pos = 0;
  int32_t n_ckts = 0;
  int32_t dev_table_pos = int32_t(kHeaderSize);
  int32_t n_devs = 0;
};

struct DeviceEntry {
  std::string name;  // device or cell name, at most 35 characters
  int32_t dev_no = 0;
  uint8_t flag = 0;
};

struct CircuitEntry {
  std::string name;  // cell name, at most 35 characters
  int32_t ckt_no = 0;
  int32_t start_pos = 0;
  int32_t n_recs = 0;  // BEGIN and END included
  int32_t bytes = 0;
  int32_t max_local_node = 0;
  int32_t max_node = 0;
  int32_t depth = 0;
  uint8_t flattened = 0;
};

// One record of any type; the fields that a type does not use stay 0.
struct Record {
  uint8_t type = 0;
  uint8_t origin = 0;  // text records: 1 when placed in a subcell
  uint8_t shape = 0;   // device instances: kShapeBox, kShapeManhattan, kShapeOther or 0
  int32_t length = 0;  // the whole record, as stored
  uint64_t pos = 0;    // file position of the record

  int32_t circuit_type = 0;  // BEGIN, CKT_INST
  int32_t device_type = 0;   // DEV_INST (16-bit in the file), DEV_CELL_INST
  int32_t number = 0;        // device, subcircuit or device-cell instance number
  double x = 0, y = 0;       // location, user units
  float a = 0, b = 0;        // width and length, or area and perimeter
  int32_t vertices = 0;
  // DEV_INST: the DEV_TEXT_RECs that follow; CKT_INST and DEV_CELL_INST: the
  // VALUE_TEXT_RECs that follow.
  int32_t follow = 0;
  int32_t first_text_pos = 0;  // DEV_INST: position of its first text, 0 without
  int32_t layer = 0;           // text records
  int32_t value = 0;           // text records: node, device or instance number
  int32_t node_base = 0;       // CKT_INST
  std::string text;            // BEGIN, END and text records; CKT_INST, DEV_CELL_INST: the name
  std::vector<int32_t> nodes;  // DEV_INST, DEV_CELL_INST: one node per pin
  std::vector<std::pair<int32_t, int32_t>> connections;  // CKT_INST: (parent node, subcircuit node)
};

Header decode_header(const uint8_t* p);  // the first 120 bytes
void encode_header(const Header& h, uint8_t* p);  // all 1,144 bytes
DeviceEntry decode_device_entry(const uint8_t* p);
void encode_device_entry(const DeviceEntry& e, uint8_t* p);
CircuitEntry decode_circuit_entry(const uint8_t* p);
void encode_circuit_entry(const CircuitEntry& e, uint8_t* p);
// A fixed text field: the characters up to the first zero byte.
std::string field_text(const uint8_t* p, size_t n);

// Name of a record type for listings ("DEV_INST_REC"), "" for an unknown one.
const char* record_type_name(uint8_t type);

class Reader {
 public:
  // false and errno when the file cannot be opened (case-blind fallback).
  bool open(std::string_view name);
  void close() { file_.close(); }
  bool is_open() const { return file_.is_open(); }
  uint64_t size() const { return file_.size(); }
  uint64_t pos() const { return file_.pos(); }

  // Each throws FormatError when the file is too short for what it reads.
  Header read_header();
  std::vector<CircuitEntry> read_circuit_table(const Header& h);
  std::vector<DeviceEntry> read_device_table(const Header& h);
  void seek(uint64_t at) { file_.seek(at); }
  // The record at the current position; FormatError for a record whose length
  // does not hold its fields or runs past the end of the file.
  Record next();

 private:
  FileReader file_;
};

// Streams a file to fp (which the caller opened, seekable, and closes).  Any
// write error, and a file grown past the 2 GB its 32-bit positions can give,
// shows in failed().
class Writer {
 public:
  explicit Writer(FILE* fp, std::string written_by = "ZARN, Version 1.57")
      : fp_(fp), written_by_(std::move(written_by)) {}

  // The header placeholder and the device table.
  void open(const std::vector<DeviceEntry>& devices);
  // A BEGIN record; the entry's name, circuit type, depth, flattened flag and
  // node counts are kept for the circuit table.
  void begin_circuit(const CircuitEntry& entry);
  // A record of the open circuit.  DEV_INST's first-text position is filled
  // in when it has texts and none was given.
  void write(const Record& r);
  // The END record and the circuit's table entry.
  void end_circuit();
  // The circuit table (entry t for circuit type t, missing types all zero),
  // the end mark and the final header.  False when anything failed.
  bool close(int32_t top_circuit);

  bool failed() const { return failed_ || std::ferror(fp_); }
  uint64_t position() const { return pos_; }

 private:
  void put(const ByteWriter& w);
  FILE* fp_;
  std::string written_by_;
  Header header_;
  uint64_t pos_ = 0;
  bool failed_ = false;
  bool in_circuit_ = false;
  CircuitEntry current_;
  std::vector<CircuitEntry> circuits_;
};

}  // namespace formats::extfile
