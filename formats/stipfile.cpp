/*
 * Packs fill patterns into the stipple file and unpacks them again. On the way out each tile row
 * becomes a step map, 24 rows become one pattern record, and the tables follow the header at
 * offsets computed before anything is written. Reading checks the presence and pattern tables
 * against the data and returns raw records; decode_pattern turns one into a tile separately. The
 * swatch table is written but not read back.
 */
#include "formats/stipfile.h"

#include <cstring>

namespace formats::stipfile {

bool Tile::empty() const {
  for (int i = 0; i < size; ++i)
    if (rows[size_t(i)]) return false;
  return true;
}

// With cell 5 alone set in 24 columns, column 4 gets 1, column 6 gets 23 and column 5 gets 24, its
// own distance round the row.
void encode_step_map(uint32_t row, int size, uint8_t* out) {
  for (int j = 0; j < size; ++j) {
    out[j] = kNoDot;
    if (!row) continue;
    for (int d = 1; d <= size; ++d) {
      if ((row >> ((j + d) % size)) & 1u) {
        out[j] = uint8_t(d);
        break;
      }
    }
  }
}

uint32_t decode_step_map(const uint8_t* map, int size) {
  if (map[0] == kNoDot) return 0;
  uint32_t row = 0;
  int col = 0;
  for (;;) {
    // Every step is at least 1 and at most size, so the walk ends and col - size stays a valid bit
    // number. With cells 0 and 5 set, map[0] = 5 marks column 5, then map[5] = 19 reaches 24,
    // which wraps to bit 0.
    int step = map[col];
    if (step < 1 || step > size) throw FormatError("damaged step map", 0);
    col += step;
    if (col >= size) break;
    row |= 1u << col;
  }
  row |= 1u << (col - size);
  return row;
}

std::vector<uint8_t> encode_pattern(const Tile& tile) {
  std::vector<uint8_t> rec(kPatternSize, 0);
  for (int i = 0; i < kTile; ++i) {
    uint8_t* r = rec.data() + i * kRowRecordSize;
    encode_step_map(tile.rows[size_t(i)], kTile, r);
    // The last row links back by 23 * 32 = 736 bytes, closing the rows into a ring.
    store_u32le(r + 24, uint32_t(i == kTile - 1 ? -(kTile - 1) * kRowRecordSize : kRowRecordSize));
  }
  return rec;
}

Tile decode_pattern(const uint8_t* record, int size) {
  Tile t;
  t.size = size;
  // Rows are found by their fixed spacing; the stored link to the next row is not followed.
  int rec_size = size == kOldTile ? kOldRowRecordSize : kRowRecordSize;
  for (int i = 0; i < size; ++i) t.rows[size_t(i)] = decode_step_map(record + i * rec_size, size);
  return t;
}

namespace {

// Pixel 10 of row 2 goes to byte 18 as 0x20, because the right half has its own 16 bytes.
void set_pixel(Swatch& s, int row, int px) {
  if (px < 8) s[size_t(row)] |= uint8_t(0x80 >> px);
  else s[size_t(16 + row)] |= uint8_t(0x80 >> (px - 8));
}

}  // namespace

Swatch hollow_swatch() {
  Swatch s{};
  for (int px = 2; px <= 15; ++px) {
    set_pixel(s, 1, px);
    set_pixel(s, 14, px);
  }
  for (int row = 2; row <= 13; ++row) {
    set_pixel(s, row, 2);
    set_pixel(s, row, 15);
  }
  return s;
}

Swatch solid_swatch() {
  Swatch s{};
  for (int row = 1; row <= 14; ++row)
    for (int px = 2; px <= 15; ++px) set_pixel(s, row, px);
  return s;
}

Swatch pattern_swatch(const Tile& tile) {
  Swatch s = hollow_swatch();
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
      if (tile.cell(r, c)) set_pixel(s, r + 2, c + 3);
  return s;
}

Header decode_header(const uint8_t b[kHeaderSize]) {
  Header h;
  size_t n = 0;
  while (n < 9 && b[n]) ++n;
  h.tag.assign(reinterpret_cast<const char*>(b), n);
  h.version = b[10];
  h.count = load_u16le(b + 12);
  h.writer_version = bits_to_double(load_u64le(b + 14));
  h.presence_pos = int32_t(load_u32le(b + 22));
  h.pattern_pos = int32_t(load_u32le(b + 26));
  h.swatch_pos = int32_t(load_u32le(b + 30));
  return h;
}

std::vector<uint8_t> encode_stipple_file(const StippleFile& file) {
  // The offsets come to 34, 135 and 77703, so the writes below must keep exactly this order and
  // these sizes.
  const uint32_t presence_pos = kHeaderSize;
  const uint32_t pattern_pos = presence_pos + kEntries;
  const uint32_t swatch_pos = pattern_pos + uint32_t(kEntries) * kPatternSize;
  ByteWriter w;
  w.fixed_name(kTag, 9, '\0');
  w.u8(0);
  w.u8(kVersion);
  w.u8(0);
  w.u16le(kEntries);
  w.f64le(kWriterVersion);
  w.u32le(presence_pos);
  w.u32le(pattern_pos);
  w.u32le(swatch_pos);
  for (int n = 0; n < kEntries; ++n) {
    // A compiled tile without set cells has presence 0, yet its record is still written with step
    // maps of 255.
    bool on = n >= kFirstPattern && file.compiled[size_t(n)] && !file.tiles[size_t(n)].empty();
    w.u8(on ? 1 : 0);
  }
  for (int n = 0; n < kEntries; ++n) {
    if (n >= kFirstPattern && file.compiled[size_t(n)]) {
      std::vector<uint8_t> rec = encode_pattern(file.tiles[size_t(n)]);
      w.bytes(rec.data(), rec.size());
    } else {
      w.zeros(kPatternSize);
    }
  }
  for (int n = 0; n < kEntries; ++n) {
    Swatch s{};
    if (n == 0) s = hollow_swatch();
    else if (n == 1) s = solid_swatch();
    else if (file.compiled[size_t(n)]) s = pattern_swatch(file.tiles[size_t(n)]);
    w.bytes(s.data(), s.size());
  }
  return w.data();
}

StippleImage decode_stipple_file(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) throw FormatError("stipple header is cut short", 0);
  StippleImage img;
  img.header = decode_header(bytes.data());
  const Header& h = img.header;
  auto slice = [&](int32_t pos, uint64_t n, const char* what) {
    // The length is compared with what remains after pos, since adding the two first could wrap
    // round.
    if (pos < 0 || uint64_t(pos) > bytes.size() || n > bytes.size() - uint64_t(pos))
      throw FormatError(std::string("stipple ") + what + " runs past the file", uint64_t(pos < 0 ? 0 : pos));
    return bytes.data() + pos;
  };
  const uint8_t* pres = slice(h.presence_pos, h.count, "presence table");
  img.presence.assign(pres, pres + h.count);
  // The tag selects 192 or 768 bytes per record, so the header has to be decoded first.
  const size_t size = size_t(h.pattern_size());
  const uint8_t* pats = slice(h.pattern_pos, uint64_t(h.count) * size, "pattern table");
  for (size_t i = 0; i < h.count; ++i) img.patterns.emplace_back(pats + i * size, pats + (i + 1) * size);
  return img;
}

}  // namespace formats::stipfile
