// Readers of RASTOUT's outputs for the end-to-end tests: Windows bitmaps and
// the raster streams of every printer family, each turned back into a
// picture (row 0 at the top) so that the families can be compared with each
// other and with what was drawn.  Colour pictures hold plot palette indices
// (0 black, 1 white, 2 yellow, 3 green, 4 red, 5 cyan, 6 blue, 7 magenta);
// monochrome ones 0 (blank) and 1 (dot).
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plotdecode {

struct Picture {
  int width = 0, height = 0;
  std::vector<int> px;  // row by row
  int at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
  void set(int x, int y, int v) {
    if (x >= 0 && x < width && y >= 0 && y < height) px[size_t(y) * size_t(width) + size_t(x)] = v;
  }
  void resize(int w, int h) {
    width = w, height = h;
    px.assign(size_t(w) * size_t(h), 0);
  }
  bool operator==(const Picture&) const = default;
  // Rows of characters, chars[v] for value v.
  std::string text(const std::string& chars) const {
    std::string s;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) s += chars[size_t(at(x, y)) % chars.size()];
      s += '\n';
    }
    return s;
  }
};

inline uint32_t u32(const std::string& d, size_t at) {
  if (at + 4 > d.size()) throw std::runtime_error("short bitmap");
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}
inline uint16_t u16(const std::string& d, size_t at) {
  return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}

struct Bitmap {
  uint32_t file_size = 0, data_offset = 0, header_size = 0, image_size = 0, colours = 0;
  int32_t width = 0, height = 0, x_ppm = 0, y_ppm = 0;
  int bits = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  Picture indices;                // palette indices
};

inline Bitmap read_bitmap(const std::string& d) {
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') throw std::runtime_error("not a bitmap");
  Bitmap b;
  b.file_size = u32(d, 2);
  b.data_offset = u32(d, 10);
  b.header_size = u32(d, 14);
  b.width = int32_t(u32(d, 18));
  b.height = int32_t(u32(d, 22));
  b.bits = u16(d, 28);
  b.image_size = u32(d, 34);
  b.x_ppm = int32_t(u32(d, 38));
  b.y_ppm = int32_t(u32(d, 42));
  b.colours = u32(d, 46);
  uint32_t n = b.colours ? b.colours : (1u << b.bits);
  for (uint32_t i = 0; i < n; ++i) b.palette.push_back(u32(d, 54 + 4 * i) & 0xFFFFFF);
  size_t stride = (size_t(b.width) * size_t(b.bits) + 31) / 32 * 4;
  if (b.data_offset + stride * size_t(b.height) > d.size()) throw std::runtime_error("bitmap data missing");
  b.indices.resize(b.width, b.height);
  for (int y = 0; y < b.height; ++y) {
    const char* row = d.data() + b.data_offset + size_t(b.height - 1 - y) * stride;
    for (int x = 0; x < b.width; ++x) {
      uint8_t byte = uint8_t(row[x * b.bits / 8]);
      int v = b.bits == 4 ? (x % 2 ? byte & 15 : byte >> 4) : (byte >> (7 - x % 8)) & 1;
      b.indices.set(x, y, v);
    }
  }
  return b;
}

// Unpacks one PCL mode 2 (and ESC/P2 run-length) row of n bytes from p.
inline std::vector<uint8_t> unpack(const std::string& s, size_t& p, size_t n) {
  std::vector<uint8_t> out;
  while (out.size() < n) {
    if (p >= s.size()) throw std::runtime_error("packed row cut short");
    int c = int8_t(s[p++]);
    if (c >= 0) {
      for (int k = 0; k <= c; ++k) out.push_back(uint8_t(s.at(p++)));
    } else {
      uint8_t b = uint8_t(s.at(p++));
      for (int k = 0; k <= -c; ++k) out.push_back(b);
    }
  }
  return out;
}

// Dots of a dot-matrix stream: the IBM Proprinter (8 dots a column byte,
// ESC J n feeds n / 3 rows) or the Epson LQ (3 bytes a column, ESC J n
// feeds n rows).
inline Picture read_dot_matrix(const std::string& s, bool epson, int width, int height) {
  Picture pic;
  pic.resize(width, height);
  int row = 0;
  for (size_t p = 0; p < s.size();) {
    uint8_t c = uint8_t(s[p++]);
    if (c != 27) continue;
    uint8_t cmd = uint8_t(s.at(p++));
    if (cmd == 'U') {
      ++p;
    } else if (cmd == '<' || cmd == '2') {
    } else if (cmd == 'J') {
      int n = uint8_t(s.at(p++));
      row += epson ? n : n / 3;
    } else if (cmd == 'L' || cmd == '*') {
      if (cmd == '*') ++p;  // density 39
      int n = uint8_t(s.at(p)) | uint8_t(s.at(p + 1)) << 8;
      p += 2;
      int per = epson ? 3 : 1;
      for (int x = 0; x < n; ++x)
        for (int k = 0; k < per; ++k) {
          uint8_t b = uint8_t(s.at(p++));
          for (int bit = 0; bit < 8; ++bit)
            if (b & (0x80 >> bit)) pic.set(x, row + 8 * k + bit, 1);
        }
    } else {
      throw std::runtime_error("unknown dot-matrix command");
    }
  }
  return pic;
}

// The raster rows of a PCL or RTL stream: each row the codes made of its
// planes (the V planes, then the W plane that ends the row), bit k of a
// pixel's code from plane k.  Compression modes 0 and 2.
inline std::vector<std::vector<int>> read_pcl_rows(const std::string& s, int* escapes = nullptr) {
  std::vector<std::vector<int>> rows;
  std::vector<std::vector<uint8_t>> planes;
  int mode = 0;
  for (size_t p = 0; p < s.size();) {
    uint8_t c = uint8_t(s[p++]);
    if (c != 27) continue;
    if (escapes) ++*escapes;
    char group = s.at(p++);
    if (group != '*' && group != '&' && group != '%') continue;  // ESC E and the like
    char letter = group == '%' ? 0 : s.at(p++);
    for (;;) {
      size_t start = p;
      while (p < s.size() && (std::isdigit(uint8_t(s[p])) || s[p] == '-' || s[p] == '+' || s[p] == '.')) ++p;
      long value = p > start ? std::stol(s.substr(start, p - start)) : 0;
      char param = s.at(p++);
      bool last = std::isupper(uint8_t(param));
      char P = char(std::toupper(uint8_t(param)));
      if (group == '*' && letter == 'b' && P == 'M') mode = int(value);
      if (group == '*' && (letter == 'b' && (P == 'V' || P == 'W'))) {
        std::vector<uint8_t> plane;
        if (mode == 2) {
          size_t at = p, end = p + size_t(value);
          while (at < end) {
            int k = int8_t(s.at(at++));
            if (k >= 0) {
              for (int i = 0; i <= k; ++i) plane.push_back(uint8_t(s.at(at++)));
            } else {
              uint8_t b = uint8_t(s.at(at++));
              for (int i = 0; i <= -k; ++i) plane.push_back(b);
            }
          }
        } else {
          plane.assign(s.begin() + long(p), s.begin() + long(p + size_t(value)));
        }
        p += size_t(value);
        planes.push_back(plane);
        if (P == 'W') {
          std::vector<int> row(planes[0].size() * 8, 0);
          for (size_t k = 0; k < planes.size(); ++k)
            for (size_t x = 0; x < row.size() && x / 8 < planes[k].size(); ++x)
              if (planes[k][x / 8] & (0x80 >> (x % 8))) row[x] |= 1 << k;
          rows.push_back(row);
          planes.clear();
        }
      } else if (group == '*' && letter == 'v' && P == 'W') {
        p += size_t(value);  // the colour space bytes
      }
      if (last) break;
    }
  }
  return rows;
}

// ESC/P2 raster rows: per row four inks, each a run-length packed plane.
// Returns device codes (1 magenta, 2 cyan, 4 yellow, 8 black).
inline std::vector<std::vector<int>> read_escp2_rows(const std::string& s) {
  std::vector<std::vector<int>> rows;
  std::vector<int> row;
  int ink = 0;
  for (size_t p = 0; p < s.size();) {
    uint8_t c = uint8_t(s[p++]);
    if (c != 27) continue;
    char cmd = s.at(p++);
    switch (cmd) {
      case '@':
      case 'E': break;
      case '(': {
        char what = s.at(p++);
        int n = uint8_t(s.at(p)) | uint8_t(s.at(p + 1)) << 8;
        p += 2 + size_t(n);
        if (what == 'v') {
          rows.push_back(row);
          row.clear();
        }
        break;
      }
      case 'U':
      case '+':
      case 'r':
        if (cmd == 'r') ink = uint8_t(s.at(p));
        ++p;
        break;
      case '$': p += 2; break;
      case '.': {
        p += 4;  // compression, units, units, one row
        int dots = uint8_t(s.at(p)) | uint8_t(s.at(p + 1)) << 8;
        p += 2;
        std::vector<uint8_t> plane = unpack(s, p, size_t(dots + 7) / 8);
        if (row.empty()) row.assign(size_t(dots), 0);
        int bit = ink == 4 ? 4 : ink == 1 ? 1 : ink == 2 ? 2 : 8;
        for (int x = 0; x < dots; ++x)
          if (plane[size_t(x / 8)] & (0x80 >> (x % 8))) row[size_t(x)] |= bit;
        break;
      }
      default: throw std::runtime_error(std::string("unknown ESC/P2 command ") + cmd);
    }
  }
  return rows;
}

}  // namespace plotdecode
