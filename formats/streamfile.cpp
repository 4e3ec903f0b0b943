/*
 * Writes GDSII records one at a time and reads the units back from a sample file. The typed
 * writers convert their values to big-endian bytes and pass them to record, which checks the size
 * and adds the four-byte head. written_ counts each byte handed to the file, padding included, and
 * pad_to_multiple relies on it.
 */
#include "formats/streamfile.h"

#include "formats/bytes.h"

namespace formats::stream {

bool StreamWriter::record(uint8_t type, uint8_t data_type, const void* data, size_t n) {
  // Refused data leaves the file and the count untouched. Record lengths must be even, so the most
  // that fits is 65530 bytes, for example 32765 two-byte integers.
  if (n > kMaxRecordData || n % 2) return false;
  uint8_t head[4];
  // The stored length includes the head itself, so a record without data has length 4.
  store_u16be(head, uint16_t(n + 4));
  head[2] = type;
  head[3] = data_type;
  file_.write(head, 4);
  if (n) file_.write(data, n);
  written_ += n + 4;
  return true;
}

bool StreamWriter::int2(uint8_t type, const std::vector<int16_t>& v) {
  ByteWriter b;
  for (int16_t x : v) b.i16be(x);
  return record(type, kInt2, b.data().data(), b.size());
}

bool StreamWriter::int4(uint8_t type, const std::vector<int32_t>& v) {
  ByteWriter b;
  for (int32_t x : v) b.i32be(x);
  return record(type, kInt4, b.data().data(), b.size());
}

bool StreamWriter::real8(uint8_t type, const std::vector<double>& v) {
  ByteWriter b;
  for (double x : v) b.gds_real8(x);
  return record(type, kReal8, b.data().data(), b.size());
}

bool StreamWriter::ascii(uint8_t type, std::string_view text) {
  std::string s(text);
  if (s.size() % 2) s += '\0';
  return record(type, kAscii, s.data(), s.size());
}

bool StreamWriter::bits(uint8_t type, uint16_t v) {
  uint8_t b[2];
  store_u16be(b, v);
  return record(type, kBits, b, 2);
}

void StreamWriter::pad_to_multiple(uint64_t n) {
  static const uint8_t zeros[2048] = {};
  // The outer remainder turns a full n into 0 when the size is already a multiple; after 100 bytes
  // with n = 2048 it gives 1948. n must not be 0.
  uint64_t rest = (n - written_ % n) % n;
  while (rest) {
    size_t k = rest < sizeof zeros ? size_t(rest) : sizeof zeros;
    file_.write(zeros, k);
    written_ += k;
    rest -= k;
  }
}

// UNITS ends the search, so a font is found only if FONTS comes before it. On false, out may
// already hold the font name.
bool read_sample_units(const std::string& path, SampleUnits& out) {
  try {
    FileReader in;
    if (!in.open(path)) return false;
    // The limit bounds the search in a file that never reaches UNITS or a structure.
    for (int n = 0; n < 100000; ++n) {
      if (in.remaining() < 4) return false;
      uint16_t len = in.u16be();
      uint8_t type = in.u8();
      in.u8();
      if (len < 4 || len % 2) return false;
      size_t size = size_t(len - 4);
      if (in.remaining() < size) return false;
      const uint8_t* d = in.take(size);
      if (type == FONTS && out.font.empty()) {
        size_t k = 0;
        while (k < size && k < 44 && d[k]) ++k;
        out.font.assign(reinterpret_cast<const char*>(d), k);
      } else if (type == UNITS) {
        if (size != 16) return false;
        out.user = gds_real8_decode(d);
        out.metres = gds_real8_decode(d + 8);
        return out.user > 0 && out.metres > 0;
      } else if (type == BGNSTR || type == ENDLIB) {
        return false;
      }
    }
  } catch (const FormatError&) {
  }
  return false;
}

}  // namespace formats::stream
