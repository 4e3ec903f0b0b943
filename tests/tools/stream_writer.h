// A small GDSII Stream writer for tests and benchmarks only: builds a library
// record by record in memory, with helpers for the elements the converters
// read and a raw record for odd cases.  Header-only, standard library only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testgds {

struct Pt {
  int32_t x, y;
};

class StreamWriter {
 public:
  std::string bytes;

  // The length comes first, high byte first, and counts its own four header bytes: a layer record
  // with 2 bytes of data starts 00 06. It has 16 bits, so data may be at most 65531 bytes long.
  void raw(uint8_t type, uint8_t dtype, const std::string& data) {
    size_t len = data.size() + 4;
    bytes += char(len >> 8);
    bytes += char(len & 0xff);
    bytes += char(type);
    bytes += char(dtype);
    bytes += data;
  }
  // Keeps the low 16 bits of each value, high byte first, so -1 becomes FF FF and flag words such
  // as 0x8000 pass unchanged.
  static std::string i16(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) {
      s += char((x >> 8) & 0xff);
      s += char(x & 0xff);
    }
    return s;
  }
  static std::string i32(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t x : v)
      for (int k = 3; k >= 0; --k) s += char((uint32_t(x) >> (8 * k)) & 0xff);
    return s;
  }
  // Builds the GDSII real: a sign bit, a power of 16 stored plus 64, and a 56-bit fraction. The
  // loops bring v into the range from 1/16 up to but not including 1. For 1.0 one division gives
  // 1/16 and exponent 65, so the bytes are 41 10 and six zeros.
  static std::string real8(double v) {
    std::string s(8, '\0');
    // Zero must leave here: multiplying it by 16 would never lift it to 1/16, and the second loop
    // below would not end.
    if (v == 0) return s;
    uint8_t sign = v < 0 ? 0x80 : 0;
    v = std::fabs(v);
    int exp = 64;
    while (v >= 1) {
      v /= 16;
      ++exp;
    }
    while (v < 1.0 / 16) {
      v *= 16;
      --exp;
    }
    uint64_t frac = uint64_t(std::llround(std::ldexp(v, 56)));
    if (frac >> 56) {
      frac >>= 4;
      ++exp;
    }
    s[0] = char(sign | exp);
    for (int k = 1; k < 8; ++k) s[k] = char((frac >> (8 * (7 - k))) & 0xff);
    return s;
  }
  // Stream records have an even length, so an odd string gets one NUL: "ABC" takes 4 bytes and its
  // record 8.
  static std::string text(const std::string& t) {
    std::string s = t;
    if (s.size() & 1) s += '\0';
    return s;
  }
  static std::string points(const std::vector<Pt>& pts) {
    std::vector<int32_t> v;
    for (const Pt& p : pts) {
      v.push_back(p.x);
      v.push_back(p.y);
    }
    return i32(v);
  }

  void header(int version = 600) { raw(0, 2, i16({version})); }
  void bgnlib() { raw(1, 2, i16({2024, 1, 2, 3, 4, 5, 2024, 6, 7, 8, 9, 10})); }
  void libname(const std::string& n) { raw(2, 6, text(n)); }
  void units(double user = 0.001, double db = 1e-9) { raw(3, 5, real8(user) + real8(db)); }
  void endlib() { raw(4, 0, ""); }
  void bgnstr() { raw(5, 2, i16({2024, 1, 2, 3, 4, 5, 2024, 1, 2, 3, 4, 5})); }
  void strname(const std::string& n) { raw(6, 6, text(n)); }
  void endstr() { raw(7, 0, ""); }
  void endel() { raw(17, 0, ""); }
  void layer(int l) { raw(13, 2, i16({l})); }
  void datatype(int d) { raw(14, 2, i16({d})); }
  void xy(const std::vector<Pt>& pts) { raw(16, 3, points(pts)); }
  // Magnification and angle are written only when they differ from 1 and 0, and after the flag
  // word, the order the format demands.
  void strans(int bits, double mag = 1, double angle = 0) {
    raw(26, 1, i16({bits}));
    if (mag != 1) raw(27, 5, real8(mag));
    if (angle != 0) raw(28, 5, real8(angle));
  }

  // Writes the records that must precede the first structure; the caller ends each str_begin with
  // endstr and the whole library with endlib.
  void lib_begin(const std::string& name = "LIB", double user = 0.001, double db = 1e-9, int version = 600) {
    header(version);
    bgnlib();
    libname(name);
    units(user, db);
  }
  void str_begin(const std::string& name) {
    bgnstr();
    strname(name);
  }
  // The points go out as given, so the caller repeats the first one at the end to close the
  // outline, as rect does with its five points.
  void boundary(int l, int dt, const std::vector<Pt>& pts) {
    raw(8, 0, "");
    layer(l);
    datatype(dt);
    xy(pts);
    endel();
  }
  void rect(int l, int dt, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    boundary(l, dt, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
  }
  void box(int l, int bt, const std::vector<Pt>& pts) {
    raw(45, 0, "");
    layer(l);
    raw(46, 2, i16({bt}));
    xy(pts);
    endel();
  }
  // The extensions bgn and end matter only for type 4; with other types they are ignored and no
  // record is written for them.
  void path(int l, int dt, int type, int32_t width, const std::vector<Pt>& pts, int32_t bgn = 0,
            int32_t end = 0) {
    raw(9, 0, "");
    layer(l);
    datatype(dt);
    raw(33, 2, i16({type}));
    raw(15, 3, i32({width}));
    if (type == 4) {
      raw(48, 3, i32({bgn}));
      raw(49, 3, i32({end}));
    }
    xy(pts);
    endel();
  }
  void sref(const std::string& name, Pt at, int bits = 0, double mag = 1, double angle = 0) {
    raw(10, 0, "");
    raw(18, 6, text(name));
    if (bits || mag != 1 || angle != 0) strans(bits, mag, angle);
    xy({at});
    endel();
  }
  // By the format's rule, colpt and rowpt lie a full cols or rows steps from the origin, not one
  // step: 3 columns 100 apart from (0,0) need colpt (300,0).
  void aref(const std::string& name, int cols, int rows, Pt origin, Pt colpt, Pt rowpt, int bits = 0,
            double angle = 0) {
    raw(11, 0, "");
    raw(18, 6, text(name));
    if (bits || angle != 0) strans(bits, 1, angle);
    raw(19, 2, i16({cols, rows}));
    xy({origin, colpt, rowpt});
    endel();
  }
  // A negative presentation leaves its record out, while 0 writes one with no bits set.
  void text_el(int l, int tt, const std::string& s, Pt at, int presentation = -1, int bits = 0, double mag = 1,
               double angle = 0) {
    raw(12, 0, "");
    layer(l);
    raw(22, 2, i16({tt}));
    if (presentation >= 0) raw(23, 1, i16({presentation}));
    if (bits || mag != 1 || angle != 0) strans(bits, mag, angle);
    xy({at});
    raw(25, 6, text(s));
    endel();
  }
  // Adds nothing when the size is already a multiple of 2048. The zeros belong after the end of
  // the library, so call it after endlib.
  void pad2048() {
    while (bytes.size() % 2048) bytes += '\0';
  }
  // The file is closed even after a short write, and a failing close counts as failure, since
  // buffered bytes may reach the disk only then.
  bool save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }
};

}  // namespace testgds
