// GDSII Stream records: the record table of the published format (every
// record type 0-59 with its name and data type), and a buffered reader of
// record frames with 64-bit file positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/bytes.h"

namespace convert {

enum RecordType : uint8_t {
  HEADER = 0, BGNLIB, LIBNAME, UNITS, ENDLIB, BGNSTR, STRNAME, ENDSTR, BOUNDARY, PATH,
  SREF = 10, AREF, TEXT, LAYER, DATATYPE, WIDTH, XY, ENDEL, SNAME, COLROW,
  TEXTNODE = 20, NODE, TEXTTYPE, PRESENTATION, SPACING, STRING, STRANS, MAG, ANGLE, UINTEGER,
  USTRING = 30, REFLIBS, FONTS, PATHTYPE, GENERATIONS, ATTRTABLE, STYPTABLE, STRTYPE, ELFLAGS, ELKEY,
  LINKTYPE = 40, LINKKEYS, NODETYPE, PROPATTR, PROPVALUE, BOX, BOXTYPE, PLEX, BGNEXTN, ENDEXTN,
  TAPENUM = 50, TAPECODE, STRCLASS, RESERVED, FORMAT, MASK, ENDMASKS, LIBDIRSIZE, SRFNAME, LIBSECUR,
};
constexpr int kRecordTypes = 60;

// Data types of the format.
enum DataType : uint8_t {
  kNoData = 0, kBitArray = 1, kInt2 = 2, kInt4 = 3, kReal4 = 4, kReal8 = 5, kAscii = 6,
  kUnknownData = 7,  // records whose data type the standard leaves open
};

struct RecordInfo {
  const char* name;
  uint8_t data_type;
};
// The record table, indexed by record type.
extern const RecordInfo kRecordTable[kRecordTypes];
const char* record_name(int type);  // "?" beyond the table
int item_size(int data_type);       // bytes per item; 0 for no data

// One record frame as read: header fields and the raw data bytes.
struct RawRecord {
  uint64_t pos = 0;  // file position of the record's header
  uint16_t length = 0;
  uint8_t type = 0;
  uint8_t data_type = 0;
  const uint8_t* data = nullptr;  // length - 4 bytes, valid until the next read
  size_t size() const { return length >= 4 ? size_t(length - 4) : 0; }
  int16_t i16(size_t i) const { return int16_t(formats::load_u16be(data + 2 * i)); }
  int32_t i32(size_t i) const { return int32_t(formats::load_u32be(data + 4 * i)); }
  double real8(size_t i) const { return formats::gds_real8_decode(data + 8 * i); }
  // A text record without its padding zeros.
  std::string_view text() const {
    size_t n = size();
    while (n > 0 && data[n - 1] == 0) --n;
    return {reinterpret_cast<const char*>(data), n};
  }
};

}  // namespace convert
