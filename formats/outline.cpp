/*
 * Converts the outline structures to their byte form and back, with one encode and one decode
 * function per record kind, each pair listing the same fields in the same order. For writing, the
 * counts must be set before lay_out_sections derives the offsets from them, and the records must
 * then follow in the order of the Section enum. For reading, decode_outline_file takes the header
 * first and finds each section through its offset and count. A changed field has to be matched in
 * the encoder, the decoder and the size constant, since offsets and bounds checks both rest on the
 * size table.
 */
#include "formats/outline.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/files.h"

namespace formats::outline {

namespace {

// Indexed by Section, so the order must follow the enum. A cell counts 399 + 4 = 403 bytes because
// its index entry lies in the same section, behind the last cell record.
constexpr size_t kRecordSizes[kSectionCount] = {kLayerSize,   kCellSize + kCellIndexSize, kSubcellSize,
                                                kZoneSize,    kBoxSize,                   kPolygonSize,
                                                kChainSize,   kPositionSize,              kPairSize};

void put_rect(ByteWriter& w, const Rect& r) {
  w.i32le(r.left);
  w.i32le(r.top);
  w.i32le(r.right);
  w.i32le(r.bottom);
}

Rect get_rect(ByteReader& r) {
  Rect x;
  x.left = r.i32le();
  x.top = r.i32le();
  x.right = r.i32le();
  x.bottom = r.i32le();
  return x;
}

// The zeroed buffer and the n - 1 limit leave at least one NUL at the end of the field: a
// 40-character layer name is cut to 31.
void put_name(ByteWriter& w, const std::string& s, size_t n) {
  std::vector<uint8_t> b(n, 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), n - 1));
  w.bytes(b.data(), n);
}

// Consumes the whole field however short the name is, so the reader stands at the next field. A
// field without a NUL gives all n bytes and does not run on.
std::string get_name(ByteReader& r, size_t n) {
  const uint8_t* p = r.take(n);
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

size_t section_record_size(int section) { return kRecordSizes[section]; }

// Each offset is the sum of the sections before it: with 2 layers and 1 cell, layers start at 108,
// cells at 108 + 80 = 188 and subcells at 188 + 403 = 591.
void lay_out_sections(Header& h) {
  int64_t at = kHeaderSize;
  for (int s = 0; s < kSectionCount; ++s) {
    h.offset[size_t(s)] = int32_t(at);
    // Node pairs are the last section, so no other offset depends on their count.
    int64_t n = s == kPairs ? 0 : h.count[size_t(s)];
    at += n * int64_t(kRecordSizes[s]);
    // The sum is kept in 64 bits and tested after each section, so the next offset is known to fit
    // when it is narrowed to 32 bits. On a throw the header is left with only part of its offsets
    // set.
    if (at > INT32_MAX) throw FormatError("outline file would be larger than 2 GB", 0);
  }
}

void encode_header(const Header& h, uint8_t out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  // The title has 15 characters; byte 15 stays the NUL from the memset, and decode_header compares
  // that byte too.
  std::memcpy(out, kTitle, std::strlen(kTitle));
  store_u32le(out + 16, uint32_t(h.top_cell));
  store_u32le(out + 20, uint32_t(h.units_per_user));
  store_u32le(out + 24, uint32_t(h.snap));
  store_u32le(out + 28, uint32_t(h.decimals));
  store_u32le(out + 32, uint32_t(h.half_snap));
  // Offset and count alternate from byte 36; nine entries of 8 bytes end at 36 + 72 = 108, the
  // header size.
  for (int s = 0; s < kSectionCount; ++s) {
    store_u32le(out + 36 + 8 * s, uint32_t(h.offset[size_t(s)]));
    store_u32le(out + 40 + 8 * s, uint32_t(h.count[size_t(s)]));
  }
}

Header decode_header(const uint8_t in[kHeaderSize]) {
  if (std::memcmp(in, kTitle, std::strlen(kTitle) + 1) != 0) throw FormatError("not an outline file", 0);
  Header h;
  h.top_cell = int32_t(load_u32le(in + 16));
  h.units_per_user = int32_t(load_u32le(in + 20));
  h.snap = int32_t(load_u32le(in + 24));
  h.decimals = int32_t(load_u32le(in + 28));
  h.half_snap = int32_t(load_u32le(in + 32));
  for (int s = 0; s < kSectionCount; ++s) {
    h.offset[size_t(s)] = int32_t(load_u32le(in + 36 + 8 * s));
    h.count[size_t(s)] = int32_t(load_u32le(in + 40 + 8 * s));
  }
  return h;
}

void encode_layer(const Layer& r, ByteWriter& w) {
  put_name(w, r.name, 32);
  w.i32le(r.value_35);
  w.i32le(r.value_31);
}

void encode_zone(const Zone& r, ByteWriter& w) {
  put_rect(w, r.box);
  // The filler is part of the fixed size: 16 for the box, 263 here and ten integers of 4 make 319.
  // decode_zone skips the same number.
  w.zeros(263);
  w.i32le(r.first_polygon);
  w.i32le(r.polygons);
  w.i32le(r.first_chain);
  w.i32le(r.chains);
  w.i32le(r.first_position);
  w.i32le(r.positions);
  w.i32le(r.first_box);
  w.i32le(r.boxes);
  w.i32le(r.value_32);
  w.i32le(r.value_36);
}

void encode_cell(const Cell& r, ByteWriter& w) {
  put_name(w, r.name, 36);
  w.i32le(r.node_range);
  w.i32le(r.conn_range);
  w.i32le(r.node_count);
  w.i32le(r.level);
  w.i32le(r.order);
  w.i32le(r.first_subcell);
  w.i32le(r.subcells);
  w.i32le(r.first_zone);
  w.i32le(r.zones);
  w.i32le(r.first_pair);
  w.i32le(r.pairs);
  // The zone part is copied so that the caller's cell stays unchanged while the two zone-only
  // values are written as 0; whatever they held does not survive a round trip. Name 36, eleven
  // integers 44 and zone 319 make 399.
  Zone own = r.own;
  own.value_32 = own.value_36 = 0;
  encode_zone(own, w);
}

void encode_subcell(const Subcell& r, ByteWriter& w) {
  w.i32le(r.cell);
  w.i32le(r.x);
  w.i32le(r.y);
  // One byte with no padding after it, so the later integers are unaligned: 12 + 1 + 8 + 16 = 37.
  w.u8(r.orientation);
  w.i32le(r.first_node);
  w.i32le(r.end_node);
  put_rect(w, r.box);
}

void encode_box(const Box& r, ByteWriter& w) {
  w.i16le(r.layer);
  // Two zero bytes put the node at offset 4; decode_box skips them.
  w.u16le(0);
  w.i32le(r.node);
  put_rect(w, r.box);
}

void encode_polygon(const Polygon& r, ByteWriter& w) {
  w.i16le(r.layer);
  w.u16le(0);
  w.i32le(r.node);
  put_rect(w, r.box);
  w.i32le(r.first_chain);
  w.i32le(r.chains);
}

void encode_chain(const Chain& r, ByteWriter& w) {
  w.i32le(r.first_position);
  w.i32le(r.positions);
}

void encode_position(const Position& r, ByteWriter& w) {
  w.i32le(r.x);
  w.i32le(r.y);
}

void encode_pair(const Pair& r, ByteWriter& w) {
  w.i32le(r.first);
  w.i32le(r.second);
}

Layer decode_layer(ByteReader& r) {
  Layer x;
  x.name = get_name(r, 32);
  x.value_35 = r.i32le();
  x.value_31 = r.i32le();
  return x;
}

Zone decode_zone(ByteReader& r) {
  Zone x;
  x.box = get_rect(r);
  r.skip(263);
  x.first_polygon = r.i32le();
  x.polygons = r.i32le();
  x.first_chain = r.i32le();
  x.chains = r.i32le();
  x.first_position = r.i32le();
  x.positions = r.i32le();
  x.first_box = r.i32le();
  x.boxes = r.i32le();
  x.value_32 = r.i32le();
  x.value_36 = r.i32le();
  return x;
}

Cell decode_cell(ByteReader& r) {
  Cell x;
  x.name = get_name(r, 36);
  x.node_range = r.i32le();
  x.conn_range = r.i32le();
  x.node_count = r.i32le();
  x.level = r.i32le();
  x.order = r.i32le();
  x.first_subcell = r.i32le();
  x.subcells = r.i32le();
  x.first_zone = r.i32le();
  x.zones = r.i32le();
  x.first_pair = r.i32le();
  x.pairs = r.i32le();
  x.own = decode_zone(r);
  return x;
}

Subcell decode_subcell(ByteReader& r) {
  Subcell x;
  x.cell = r.i32le();
  x.x = r.i32le();
  x.y = r.i32le();
  x.orientation = r.u8();
  x.first_node = r.i32le();
  x.end_node = r.i32le();
  x.box = get_rect(r);
  return x;
}

Box decode_box(ByteReader& r) {
  Box x;
  x.layer = r.i16le();
  r.skip(2);
  x.node = r.i32le();
  x.box = get_rect(r);
  return x;
}

Polygon decode_polygon(ByteReader& r) {
  Polygon x;
  x.layer = r.i16le();
  r.skip(2);
  x.node = r.i32le();
  x.box = get_rect(r);
  x.first_chain = r.i32le();
  x.chains = r.i32le();
  return x;
}

Chain decode_chain(ByteReader& r) {
  Chain x;
  x.first_position = r.i32le();
  x.positions = r.i32le();
  return x;
}

Position decode_position(ByteReader& r) {
  Position x;
  x.x = r.i32le();
  x.y = r.i32le();
  return x;
}

Pair decode_pair(ByteReader& r) {
  Pair x;
  x.first = r.i32le();
  x.second = r.i32le();
  return x;
}

OutlineFile decode_outline_file(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) throw FormatError("outline header is cut short", 0);
  OutlineFile f;
  f.header = decode_header(bytes.data());
  const Header& h = f.header;
  // Gives a reader confined to one section, so records of one kind cannot run into the next
  // section.
  auto section = [&](int s, int32_t count) {
    int32_t off = h.offset[size_t(s)];
    uint64_t n = uint64_t(count < 0 ? 0 : count) * kRecordSizes[s];
    // The offset is compared with the file size before the subtraction, which would otherwise wrap
    // around to a huge unsigned value. An empty section may start exactly at the end of the file.
    if (count < 0 || off < 0 || uint64_t(off) > bytes.size() || n > bytes.size() - uint64_t(off))
      throw FormatError("outline section runs past the file", uint64_t(off < 0 ? 0 : off));
    return ByteReader(bytes.data() + off, size_t(n), uint64_t(off));
  };
  auto read_all = [&](int s, int32_t count, auto& out, auto decode) {
    ByteReader r = section(s, count);
    for (int32_t i = 0; i < count; ++i) out.push_back(decode(r));
  };
  read_all(kLayers, h.count[kLayers], f.layers, decode_layer);
  {
    ByteReader r = section(kCells, h.count[kCells]);
    for (int32_t i = 0; i < h.count[kCells]; ++i) f.cells.push_back(decode_cell(r));
    // The index can be read only after all cell records: with 3 cells it starts 3 * 399 = 1197
    // bytes into the section.
    for (int32_t i = 0; i < h.count[kCells]; ++i) f.cell_index.push_back(r.i32le());
  }
  read_all(kSubcells, h.count[kSubcells], f.subcells, decode_subcell);
  read_all(kZones, h.count[kZones], f.zones, decode_zone);
  read_all(kBoxes, h.count[kBoxes], f.boxes, decode_box);
  read_all(kPolygons, h.count[kPolygons], f.polygons, decode_polygon);
  read_all(kChains, h.count[kChains], f.chains, decode_chain);
  read_all(kPositions, h.count[kPositions], f.positions, decode_position);
  read_all(kPairs, h.count[kPairs], f.pairs, decode_pair);
  return f;
}

OutlineFile read_outline_file(const std::string& path) {
  auto text = platform::read_file(path);
  if (!text) throw FormatError("cannot read " + path, 0);
  return decode_outline_file(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

}  // namespace formats::outline
