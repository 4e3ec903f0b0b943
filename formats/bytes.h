// Byte codecs under every file format of the suite: fixed-size fields read and
// written in little-endian order (big-endian for GDSII), IEEE doubles, the
// GDSII eight-byte real and fixed-length names.  Readers check every length
// against what is there and throw FormatError instead of reading past the end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct FormatError : std::runtime_error {
  uint64_t offset;
  FormatError(const std::string& what, uint64_t at) : std::runtime_error(what), offset(at) {}
};

// ---- raw field access -------------------------------------------------------

inline uint16_t load_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_u32le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_u64le(const uint8_t* p) {
  return uint64_t(load_u32le(p)) | (uint64_t(load_u32le(p + 4)) << 32);
}
inline uint16_t load_u16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t load_u32be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t load_u64be(const uint8_t* p) {
  return (uint64_t(load_u32be(p)) << 32) | uint64_t(load_u32be(p + 4));
}
inline void store_u16le(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_u32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void store_u64le(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void store_u16be(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void store_u32be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void store_u64be(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

inline double bits_to_double(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
inline uint64_t double_to_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
inline float bits_to_float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline uint32_t float_to_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The GDSII eight-byte real: sign bit, seven-bit excess-64 exponent of 16, and
// a 56-bit fraction.  Encoding rounds to the nearest fraction; values too large
// for the format throw FormatError, values too small become 0.
double gds_real8_decode(const uint8_t* p);
void gds_real8_encode(double v, uint8_t* p);

// A fixed-length name field: the text up to the first NUL, with trailing
// blanks and NULs removed.
std::string decode_fixed_name(const uint8_t* p, size_t n);
// Writes text into n bytes, padded with pad; text longer than n throws.
void encode_fixed_name(std::string_view text, uint8_t* p, size_t n, char pad);

// ---- typed readers ------------------------------------------------------------

// Typed getters shared by the buffer and file readers; Derived supplies
// `const uint8_t* take(size_t n)` that returns n bytes or throws.
template <class Derived>
class ByteSource {
 public:
  uint8_t u8() { return *self().take(1); }
  int8_t i8() { return int8_t(u8()); }
  uint16_t u16le() { return load_u16le(self().take(2)); }
  int16_t i16le() { return int16_t(u16le()); }
  uint32_t u32le() { return load_u32le(self().take(4)); }
  int32_t i32le() { return int32_t(u32le()); }
  uint64_t u64le() { return load_u64le(self().take(8)); }
  int64_t i64le() { return int64_t(u64le()); }
  uint16_t u16be() { return load_u16be(self().take(2)); }
  int16_t i16be() { return int16_t(u16be()); }
  uint32_t u32be() { return load_u32be(self().take(4)); }
  int32_t i32be() { return int32_t(u32be()); }
  uint64_t u64be() { return load_u64be(self().take(8)); }
  float f32le() { return bits_to_float(u32le()); }
  double f64le() { return bits_to_double(u64le()); }
  double gds_real8() { return gds_real8_decode(self().take(8)); }
  std::string fixed_name(size_t n) { return decode_fixed_name(self().take(n), n); }
  std::string text(size_t n) {
    const uint8_t* p = self().take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  void read(void* out, size_t n) {
    if (n) std::memcpy(out, self().take(n), n);
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// Reads fields from a buffer in memory.
class ByteReader : public ByteSource<ByteReader> {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size, uint64_t base = 0)
      : data_(data), size_(size), base_(base) {}
  explicit ByteReader(std::span<const uint8_t> s) : ByteReader(s.data(), s.size()) {}
  explicit ByteReader(std::string_view s)
      : ByteReader(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ == size_; }
  bool can_read(size_t n) const { return n <= remaining(); }
  const uint8_t* data() const { return data_; }
  void seek(size_t at);
  void skip(size_t n) { take(n); }
  // A reader over the next n bytes, which this reader skips.
  ByteReader sub(size_t n);

  const uint8_t* take(size_t n);

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint64_t base_ = 0;  // file offset of data_[0], for messages
};

// Reads fields from a file, sequentially through a buffer or at given offsets,
// with 64-bit positions.  Opening uses the case-blind fallback.
class FileReader : public ByteSource<FileReader> {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool open(std::string_view name);  // false and errno on failure
  void close();
  bool is_open() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  uint64_t pos() const { return buf_pos_ + cur_; }
  uint64_t remaining() const { return size_ - pos(); }
  bool at_end() const { return pos() >= size_; }
  void seek(uint64_t at);
  void skip(uint64_t n);
  // Reads n bytes at offset without moving the sequential position.
  void read_at(uint64_t offset, void* out, size_t n);

  const uint8_t* take(size_t n);

 private:
  void fill(size_t need);
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t buf_pos_ = 0;  // file offset of buf_[0]
  size_t cur_ = 0;        // read position within buf_
  size_t len_ = 0;        // valid bytes in buf_
};

// ---- typed writers ------------------------------------------------------------

// Typed putters shared by the writers; Derived supplies `void put(const void*, size_t)`.
template <class Derived>
class ByteSink {
 public:
  void u8(uint8_t v) { self().put(&v, 1); }
  void i8(int8_t v) { u8(uint8_t(v)); }
  void u16le(uint16_t v) { put_n<2>(store_u16le, v); }
  void i16le(int16_t v) { u16le(uint16_t(v)); }
  void u32le(uint32_t v) { put_n<4>(store_u32le, v); }
  void i32le(int32_t v) { u32le(uint32_t(v)); }
  void u64le(uint64_t v) { put_n<8>(store_u64le, v); }
  void i64le(int64_t v) { u64le(uint64_t(v)); }
  void u16be(uint16_t v) { put_n<2>(store_u16be, v); }
  void i16be(int16_t v) { u16be(uint16_t(v)); }
  void u32be(uint32_t v) { put_n<4>(store_u32be, v); }
  void i32be(int32_t v) { u32be(uint32_t(v)); }
  void u64be(uint64_t v) { put_n<8>(store_u64be, v); }
  void f32le(float v) { u32le(float_to_bits(v)); }
  void f64le(double v) { u64le(double_to_bits(v)); }
  void gds_real8(double v) {
    uint8_t b[8];
    gds_real8_encode(v, b);
    self().put(b, 8);
  }
  void fixed_name(std::string_view text, size_t n, char pad = ' ') {
    std::vector<uint8_t> b(n);
    encode_fixed_name(text, b.data(), n, pad);
    self().put(b.data(), n);
  }
  void text(std::string_view s) { self().put(s.data(), s.size()); }
  void zeros(size_t n) {
    static const uint8_t z[256] = {};
    while (n) {
      size_t k = n < sizeof z ? n : sizeof z;
      self().put(z, k);
      n -= k;
    }
  }
  void bytes(const void* p, size_t n) { self().put(p, n); }

 private:
  template <size_t N, class V, class F>
  void put_n(F store, V v) {
    uint8_t b[N];
    store(b, v);
    self().put(b, N);
  }
  Derived& self() { return static_cast<Derived&>(*this); }
};

// Builds a record or a whole file in memory.
class ByteWriter : public ByteSink<ByteWriter> {
 public:
  void put(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  size_t size() const { return buf_.size(); }
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t>& data() { return buf_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(buf_.data()), buf_.size()};
  }
  void pad_to(size_t n) {
    if (buf_.size() < n) buf_.resize(n, 0);
  }
  // Overwrites fields already written.
  void patch_u16le(size_t at, uint16_t v) { store_u16le(at_checked(at, 2), v); }
  void patch_u32le(size_t at, uint32_t v) { store_u32le(at_checked(at, 4), v); }
  void patch_u16be(size_t at, uint16_t v) { store_u16be(at_checked(at, 2), v); }
  void patch_u32be(size_t at, uint32_t v) { store_u32be(at_checked(at, 4), v); }
  void clear() { buf_.clear(); }

 private:
  uint8_t* at_checked(size_t at, size_t n);
  std::vector<uint8_t> buf_;
};

// Writes fields to a stdio stream through its buffer, remembering any error.
class FileWriter : public ByteSink<FileWriter> {
 public:
  explicit FileWriter(FILE* fp) : fp_(fp) {}
  void put(const void* p, size_t n) {
    if (n && std::fwrite(p, 1, n, fp_) != n) failed_ = true;
    written_ += n;
  }
  bool failed() const { return failed_ || std::ferror(fp_); }
  uint64_t written() const { return written_; }

 private:
  FILE* fp_;
  bool failed_ = false;
  uint64_t written_ = 0;
};

}  // namespace formats
