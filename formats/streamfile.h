// Writing GDSII Stream files record by record: a record is its two-byte
// length, its type and data type and its data, all big-endian.  The file is
// written under a temporary name and takes its real name only at commit, so
// a failed write leaves an earlier file of that name as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace formats::stream {

// Data types of the records.
enum : uint8_t { kNoData = 0, kBits = 1, kInt2 = 2, kInt4 = 3, kReal8 = 5, kAscii = 6 };

// Record types the writers use.
enum : uint8_t {
  HEADER = 0, BGNLIB = 1, LIBNAME = 2, UNITS = 3, ENDLIB = 4, BGNSTR = 5, STRNAME = 6, ENDSTR = 7,
  BOUNDARY = 8, PATH = 9, SREF = 10, AREF = 11, TEXT = 12, LAYER = 13, DATATYPE = 14, WIDTH = 15,
  XY = 16, ENDEL = 17, SNAME = 18, COLROW = 19, TEXTTYPE = 22, PRESENTATION = 23, STRING = 25,
  STRANS = 26, MAG = 27, ANGLE = 28, FONTS = 32, PATHTYPE = 33, GENERATIONS = 34, PROPATTR = 43,
  PROPVALUE = 44
};

// The largest record: its length is a 16-bit count of bytes.
constexpr size_t kMaxRecordData = 65535 - 4;

class StreamWriter {
 public:
  bool open(const std::string& path) { return file_.open(path, true); }
  // Each returns false when the data does not fit one record.
  bool record(uint8_t type, uint8_t data_type, const void* data, size_t n);
  bool empty(uint8_t type) { return record(type, kNoData, nullptr, 0); }
  bool int2(uint8_t type, const std::vector<int16_t>& v);
  bool int4(uint8_t type, const std::vector<int32_t>& v);
  bool real8(uint8_t type, const std::vector<double>& v);
  // An ASCII record, padded with a NUL to an even length.
  bool ascii(uint8_t type, std::string_view text);
  bool bits(uint8_t type, uint16_t v);
  // Zero bytes up to the next multiple of n.
  void pad_to_multiple(uint64_t n);
  uint64_t size() const { return written_; }
  bool commit() { return file_.commit(); }
  void discard() { file_.discard(); }

 private:
  platform::AtomicFile file_;
  uint64_t written_ = 0;
};

// What a writer needs of a sample file: its UNITS and the first font name of
// its FONTS record (empty when it has none).  Records are read from the
// start up to the first structure; false on a damaged record or a file that
// cannot be read, or one without UNITS.
struct SampleUnits {
  double user = 0, metres = 0;
  std::string font;
};
bool read_sample_units(const std::string& path, SampleUnits& out);

}  // namespace formats::stream
