/*
 * Encodes drawing components into a binary SHOW report in memory and decodes such a report from
 * bytes. The layout is a fixed-size header, then blocks of length-prefixed records, then the cell
 * table, whose entries point back to the blocks by file offset. A caller brackets the add calls of
 * a cell with begin_block and end_block, keeps the returned offset for that cell's table entry,
 * and calls finish last. Reading goes the other way: header, table, then the block of each entry
 * marked as written.
 */
#include "formats/showbin.h"

#include <cstring>

namespace formats::showbin {

namespace {

constexpr uint8_t kBox = 1, kPolygon = 2, kWire = 3, kLine = 4, kCell = 5, kText = 6, kArray = 7;

}  // namespace

// Room for the header is reserved first, so buffer positions are already file offsets; finish
// fills the fields in once the table position is known.
Writer::Writer() { w_.zeros(kHeaderSize); }

// The result belongs in block_offset of the cell's table entry, so take it before adding the
// cell's first record.
int32_t Writer::begin_block() { return int32_t(w_.size()); }

// A length word of 2 counts only itself, which no real record can have, so it ends the block.
void Writer::end_block() { w_.u16le(2); }

// Appends one record: a 40-byte common part, then fields that depend on the type. A polygon of 3
// points takes 40 + 10 + 3 * 8 = 74 bytes.
void Writer::add(const Record& r) {
  size_t start = w_.size();
  w_.u16le(0);  // length, patched below
  w_.i16le(r.tag);
  w_.u8(r.type);
  w_.u8(r.selection);
  w_.u8(r.layer);
  w_.u8(r.orientation);
  w_.i32le(0);
  w_.i32le(r.id);
  w_.f32le(r.area);
  w_.f32le(r.perimeter);
  for (int32_t v : r.bbox) w_.i32le(v);
  // This test must come first, because a box without as_box falls into the next branch and is
  // written with its points.
  if (r.type == kBox && r.as_box) {
    // nothing more
  } else if (r.type == kPolygon || r.type == kWire || r.type == kLine || r.type == kBox) {
    w_.i32le(r.width);
    w_.f32le(r.length);
    w_.u8(r.wire_type);
    w_.u8(uint8_t(r.points.size()));
    for (const Point& p : r.points) {
      w_.i32le(p.x);
      w_.i32le(p.y);
    }
  } else if (r.type == kText) {
    Point p = r.points.empty() ? Point{} : r.points[0];
    w_.i32le(p.x);
    w_.i32le(p.y);
    w_.i32le(r.text_size);
    // Lines are newlines plus one, so "A\nB" gives 2 and an empty text gives 1.
    uint16_t lines = 1;
    for (char c : r.text) lines = uint16_t(lines + (c == '\n'));
    w_.u16le(lines);
    w_.u16le(uint16_t(r.text.size()));
    w_.u8(r.justification);
    w_.text(r.text);
    w_.u8(0);
  } else if (r.type == kCell || r.type == kArray) {
    Point p = r.points.empty() ? Point{} : r.points[0];
    w_.i32le(p.x);
    w_.i32le(p.y);
    w_.u16le(r.cell);
    w_.zeros(2);
    if (r.type == kArray) {
      w_.i32le(r.columns);
      w_.i32le(r.rows);
      w_.i32le(r.span_x);
      w_.i32le(r.span_y);
    }
  }
  // Patched before the selection data is appended, so the record length leaves that trailer out.
  w_.patch_u16le(start, uint16_t(w_.size() - start));
  // read expects this trailer only on a box, polygon, wire or line whose selection is 1, so
  // has_selection must agree with those fields. Its length covers two length bytes, three single
  // bytes, the flags and the closing zero: 4 flags give 10.
  if (r.has_selection) {
    w_.u16le(uint16_t(r.point_flags.size() + 6));
    w_.u8(r.start_flag);
    w_.u8(r.end_flag);
    w_.u8(8);
    w_.bytes(r.point_flags.data(), r.point_flags.size());
    // The length counts every point (the first too); its byte stays 0.
    w_.u8(0);
  }
}

// Call it once, after the last block: it appends the table to the same buffer on each call. The
// returned reference is to the writer's own buffer, so it lives no longer than the writer.
const std::vector<uint8_t>& Writer::finish(const Header& h, const std::vector<CellEntry>& table) {
  size_t table_at = w_.size();
  for (const CellEntry& e : table) {
    // Cutting the name to 32 characters leaves room for a NUL in the 33-byte field.
    w_.fixed_name(e.name.substr(0, 32), 33, '\0');
    w_.u8(e.library);
    w_.u8(e.written);
    w_.u8(e.has_box);
    w_.u8(e.scratch);
    w_.u8(e.depth);
    w_.zeros(2);
    w_.i32le(e.block_offset);
    for (int32_t v : e.box) w_.i32le(v);
  }
  std::vector<uint8_t>& b = w_.data();
  std::memcpy(b.data(), kTitle, sizeof kTitle);
  w_.patch_u32le(16, uint32_t(h.version));
  w_.patch_u32le(20, uint32_t(kHeaderSize));
  w_.patch_u32le(24, uint32_t(table_at));
  w_.patch_u32le(28, uint32_t(kCellEntrySize));
  w_.patch_u32le(32, uint32_t(table.size()));
  w_.patch_u32le(48, uint32_t(h.current_cell));
  w_.patch_u32le(64, uint32_t(h.div));
  w_.patch_u32le(68, uint32_t(h.resolution));
  return b;
}

File read(const std::vector<uint8_t>& bytes) {
  File f;
  ByteReader r(bytes.data(), bytes.size());
  // The size is tested first, so the title comparison and the header reads below stay inside the
  // data.
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kTitle, sizeof kTitle) != 0)
    throw FormatError("not a binary SHOW report", 0);
  r.seek(16);
  f.header.version = r.i32le();
  if (r.i32le() != int32_t(kHeaderSize)) throw FormatError("bad header size", 20);
  f.header.table_offset = r.i32le();
  if (r.i32le() != int32_t(kCellEntrySize)) throw FormatError("bad cell-table entry size", 28);
  f.header.entry_count = r.i32le();
  r.seek(48);
  f.header.current_cell = r.i32le();
  r.seek(64);
  f.header.div = r.i32le();
  f.header.resolution = r.i32le();
  // Negative values are refused before the casts, and the end of the table is computed in 64 bits
  // so that a huge entry count cannot wrap round and pass.
  if (f.header.table_offset < int32_t(kHeaderSize) || f.header.entry_count < 0 ||
      uint64_t(f.header.table_offset) + uint64_t(f.header.entry_count) * kCellEntrySize > bytes.size())
    throw FormatError("cell table outside the file", 24);
  r.seek(size_t(f.header.table_offset));
  for (int32_t i = 0; i < f.header.entry_count; ++i) {
    CellEntry e;
    e.name = r.fixed_name(33);
    e.library = r.u8();
    e.written = r.u8();
    e.has_box = r.u8();
    e.scratch = r.u8();
    e.depth = r.u8();
    r.skip(2);
    e.block_offset = r.i32le();
    for (int32_t& v : e.box) v = r.i32le();
    f.table.push_back(e);
  }
  std::vector<int32_t> starts;
  // Entries not marked as written have no block, so their offset is ignored.
  for (const CellEntry& e : f.table)
    if (e.written) starts.push_back(e.block_offset);
  for (int32_t at : starts) {
    if (at < int32_t(kHeaderSize) || at >= f.header.table_offset) throw FormatError("block outside the file", 0);
    // This reader ends where the table begins, which keeps block data apart from table bytes while
    // positions remain file offsets.
    ByteReader b(bytes.data(), size_t(f.header.table_offset));
    b.seek(size_t(at));
    std::vector<Record> recs;
    for (;;) {
      size_t start = b.pos();
      uint16_t len = b.u16le();
      if (len == 2) break;
      if (len < 40) throw FormatError("record too short", start);
      // The length includes its own two bytes, so step back before skipping; b then stands at the
      // next record or at this one's selection trailer.
      b.seek(start);
      b.skip(len);  // the whole record lies inside the blocks
      // A second reader confined to this record decodes the fields; bytes it leaves unread, such
      // as the NUL after a text, do not disturb b.
      ByteReader x(bytes.data() + start, len, start);
      x.skip(2);
      Record rec;
      rec.tag = x.i16le();
      rec.type = x.u8();
      rec.selection = x.u8();
      rec.layer = x.u8();
      rec.orientation = x.u8();
      x.skip(4);
      rec.id = x.i32le();
      rec.area = x.f32le();
      rec.perimeter = x.f32le();
      for (int32_t& v : rec.bbox) v = x.i32le();
      // A length of exactly 40 means nothing follows the common part, which marks a plain box.
      if (rec.type == kBox && len == 40) {
        rec.as_box = true;
      } else if (rec.type == kPolygon || rec.type == kWire || rec.type == kLine) {
        rec.width = x.i32le();
        rec.length = x.f32le();
        rec.wire_type = x.u8();
        int n = x.u8();
        for (int i = 0; i < n; ++i) {
          Point p;
          p.x = x.i32le();
          p.y = x.i32le();
          rec.points.push_back(p);
        }
      } else if (rec.type == kText) {
        Point p;
        p.x = x.i32le();
        p.y = x.i32le();
        rec.points.push_back(p);
        rec.text_size = x.i32le();
        x.skip(2);
        uint16_t n = x.u16le();
        rec.justification = x.u8();
        const uint8_t* t = x.take(n);
        rec.text.assign(reinterpret_cast<const char*>(t), n);
      } else if (rec.type == kCell || rec.type == kArray) {
        Point p;
        p.x = x.i32le();
        p.y = x.i32le();
        rec.points.push_back(p);
        rec.cell = x.u16le();
        x.skip(2);
        if (rec.type == kArray) {
          rec.columns = x.i32le();
          rec.rows = x.i32le();
          rec.span_x = x.i32le();
          rec.span_y = x.i32le();
        }
      } else {
        throw FormatError("unknown component type", start + 4);
      }
      // The trailer lies outside the record length and must be consumed here, or its length word
      // would be taken for the next record's.
      if (rec.selection == 1 && rec.type != kText && rec.type != kCell && rec.type != kArray) {
        size_t s = b.pos();
        uint16_t slen = b.u16le();
        if (slen < 6) throw FormatError("selection record too short", s);
        rec.has_selection = true;
        rec.start_flag = b.u8();
        rec.end_flag = b.u8();
        b.u8();
        // The fixed parts take 6 bytes, so a length of 10 leaves 4 flags; the check above keeps
        // this subtraction from going below zero.
        const uint8_t* fl = b.take(size_t(slen) - 6);
        rec.point_flags.assign(fl, fl + (slen - 6));
        b.u8();
      }
      recs.push_back(std::move(rec));
    }
    // Blocks are kept with their offset, in table order, so a cell's records are found by matching
    // its block_offset.
    f.blocks.emplace_back(at, std::move(recs));
  }
  return f;
}

}  // namespace formats::showbin
