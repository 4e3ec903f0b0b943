/*
 * Tests writing and reading cell files, from single header fields to whole files with several
 * pages. Components built in memory go through the writer and come back through read_cell_file,
 * while raw bytes are checked wherever the layout itself matters. Files of the old 16-bit form are
 * assembled by hand, because the tests need exact control of their entries. Damaged copies of a
 * good file show which kind of error each fault gives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "formats/bytes.h"
#include "formats/cellfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats;
using namespace formats::cellfile;

namespace {

// The corners are stored in the order left, bottom, right, top and are not sorted.
Component box(uint8_t layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Component c;
  c.type = kBox;
  c.layer = layer;
  c.box[0] = x0;
  c.box[1] = y0;
  c.box[2] = x1;
  c.box[3] = y1;
  return c;
}

// Gives one component of each kind plus a box with properties. The cell and the array refer to
// subcells 1 and 2, so a file holding these components needs at least two subcell names.
std::vector<Component> sample_components() {
  std::vector<Component> v;
  v.push_back(box(3, -10, -20, 30, 40));
  Component poly;
  poly.type = kPolygon;
  poly.layer = 7;
  poly.datatype = 2;
  poly.x = 0;
  poly.y = 0;
  poly.vertices = {{10, 0, 0}, {10, 1, 0}, {20, 4, 0}, {5, 8, 0}, {5, 10, 0}, {5, 6, 0}};
  poly.count = 5;  // the any-angle step takes two entries
  // The flags collect the codes of the outline by OR: 0, 1, 4, 8, 10 and 6 give 15.
  for (auto& e : poly.vertices) poly.vertex_flags |= e.code;
  poly.box[2] = 10;
  poly.box[3] = 10;
  v.push_back(poly);
  // The wire starts as a copy of the polygon and keeps its count of 5, although two more entries
  // bring the list to eight.
  Component wire = poly;
  wire.type = kWire;
  wire.half_width = 4;
  wire.kind = 1;
  wire.vertices.push_back({7, kMarkStartCap, kMarkStartCap});
  wire.vertices.push_back({7, 2, 1});
  // Adds 128 to the inherited 15, so the wire's flags are 143.
  wire.vertex_flags |= 2 << 6;
  v.push_back(wire);
  Component text;
  text.type = kText;
  text.layer = 9;
  text.kind = 5;
  text.count = 10;
  text.text_size = 12;
  // These 41 characters exceed a 32-byte slot, so the text must continue in further slots.
  text.text = "HELLO\rWORLD of texts longer than one slot";
  text.box[2] = 100;
  text.box[3] = 12;
  v.push_back(text);
  Component cell;
  cell.type = kCell;
  cell.cell = 1;
  cell.kind = 7;
  cell.box[0] = 500;
  cell.box[1] = -600;
  v.push_back(cell);
  Component arr;
  arr.type = kArray;
  arr.cell = 2;
  arr.kind = 3;
  arr.columns = 4;
  arr.rows = 5;
  arr.x = 11;
  arr.y = -12;
  arr.span_x = 400;
  arr.span_y = -500;
  v.push_back(arr);
  Component withprops = box(1, 0, 0, 1, 1);
  withprops.state = 0x20;
  withprops.id = 77;
  // 64 bytes are two whole slots, so the properties come back without any padding to allow for.
  withprops.property_slots.assign(64, 0xAB);
  v.push_back(withprops);
  return v;
}

void expect_same(const Component& a, const Component& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.layer, b.layer);
  EXPECT_EQ(a.datatype, b.datatype);
  EXPECT_EQ(a.cell, b.cell);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.box[i], b.box[i]);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.half_width, b.half_width);
  EXPECT_EQ(a.vertex_flags, b.vertex_flags);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  // A different size leaves this helper at once, before the loop could index past the shorter
  // list. The calling test itself goes on.
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  for (size_t i = 0; i < a.vertices.size(); ++i) {
    EXPECT_EQ(a.vertices[i].length, b.vertices[i].length);
    EXPECT_EQ(a.vertices[i].code, b.vertices[i].code);
    EXPECT_EQ(a.vertices[i].flags, b.vertices[i].flags);
  }
  EXPECT_EQ(a.text_size, b.text_size);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.columns, b.columns);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.span_x, b.span_x);
  EXPECT_EQ(a.span_y, b.span_y);
  EXPECT_EQ(a.property_slots, b.property_slots);
}

// The file must exist, because the result of read_file is used without a check.
std::vector<uint8_t> file_bytes(const std::string& path) {
  auto s = platform::read_file(path);
  return std::vector<uint8_t>(s->begin(), s->end());
}

}  // namespace

TEST(CellFile, RoundTripEveryComponentKind) {
  e2e::TempDir dir;
  CellFile cell;
  cell.components = sample_components();
  cell.subcells = {"NAND2", "INV_X1"};
  WriteOptions o;
  o.creator = "TEST 1.0";
  o.name = "TOP";
  o.div = 1000;
  std::string path = dir.file("TOP.CEL");
  ASSERT_TRUE(write_cell_file(path, cell, o));
  CellFile back = read_cell_file(path);
  EXPECT_EQ(back.header.tag, "TAVO-32");
  EXPECT_EQ(back.header.creator, "TEST 1.0");
  EXPECT_EQ(back.header.name, "TOP");
  EXPECT_EQ(back.header.div, 1000);
  EXPECT_EQ(back.header.page_count, 1u);
  EXPECT_EQ(back.header.pages_offset, int32_t(kHeaderSize));
  EXPECT_EQ(back.subcells, cell.subcells);
  // The sizes must agree before the loop indexes both lists.
  ASSERT_EQ(back.components.size(), cell.components.size());
  for (size_t i = 0; i < cell.components.size(); ++i) expect_same(back.components[i], cell.components[i]);

  // Page links as stored: each record points back to the one before it.
  auto b = file_bytes(path);
  // A page begins with a header slot, so its first record is in slot 1.
  const uint8_t* page = b.data() + kHeaderSize;
  EXPECT_EQ(load_u16le(page + 8), 0x8030);  // a selected record is on the page
  EXPECT_EQ(load_u32le(page + 16), 1u);
  // Bytes 20 and 21 count the used slots with the page header. The last page is stored only up to
  // that count, which the file size confirms.
  unsigned slots = load_u16le(page + 20);
  EXPECT_EQ(b.size(), kHeaderSize + slots * kSlotSize + 2 * kLongNameSize);
  EXPECT_EQ(page[kSlotSize + 3], 0);  // first record: no previous
  // Byte 2 of a record is its number of continuation slots. The second record follows the page
  // header, the first record and these slots, and its byte 3 names slot 1 as the previous record.
  unsigned second = 1 + 1 + page[kSlotSize + 2];
  EXPECT_EQ(page[second * kSlotSize + 3], 1);
}

// Links and slot numbers within a page are single bytes, so a record may not reach past slot 255.
// The test fills pages to that edge, using the writer directly and adding the components one by
// one.
TEST(CellFile, PagesHoldAtMost255RecordSlots) {
  e2e::TempDir dir;
  std::string path = dir.file("MANY.CEL");
  CellFileWriter w;
  WriteOptions o;
  o.creator = "TEST";
  ASSERT_TRUE(w.open(path, o));
  // With the page header, 254 one-slot boxes use slots 0 to 254 and leave just one free.
  for (int i = 0; i < 254; ++i) w.add(box(1, i, 0, i + 1, 1));
  Component t;  // three slots: does not fit behind 254 used slots
  t.type = kText;
  t.layer = 1;
  t.text = std::string(40, 'A');
  ASSERT_EQ(continuation_slots(t), 2);
  w.add(t);
  // The text and 252 of these boxes fill the second page; the other three boxes open a third.
  for (int i = 0; i < 255; ++i) w.add(box(2, i, 0, i + 1, 1));
  ASSERT_TRUE(w.commit());
  auto b = file_bytes(path);
  const uint8_t* p1 = b.data() + kHeaderSize;
  EXPECT_EQ(load_u16le(p1 + 20), 255);  // 254 records + the header
  // The first page is stored without its unused slot, so the second begins after 255 slots, not
  // 256.
  const uint8_t* p2 = p1 + 255 * kSlotSize;
  EXPECT_EQ(load_u32le(p2 + 16), 2u);
  EXPECT_EQ(load_u16le(p2 + 20), 256);  // 3 + 252 record slots: a full page of 8192 bytes
  CellFile back = read_cell_file(path);
  EXPECT_EQ(back.header.page_count, 3u);
  EXPECT_EQ(back.components.size(), 254u + 1 + 255);
  // The 254 boxes before the text make its index 254, which shows that the order survives the page
  // change.
  EXPECT_EQ(back.components[254].text, t.text);
}

TEST(CellFile, ShortHeaderAndEmptyCell) {
  e2e::TempDir dir;
  std::string path = dir.file("SHORT.CEL");
  WriteOptions o;
  o.header_size = kShortHeaderSize;
  o.creator = "CIFLOAD 1.03";
  o.flags = 0xC000000C;
  o.format_version = 0;
  o.record_version = 0;
  o.write_page_count_high = false;
  // The name is set on purpose, to show that the short header drops it and the reader returns an
  // empty one.
  o.name = "IGNORED";
  CellFile cell;
  cell.components.push_back(box(5, 1, 2, 3, 4));
  ASSERT_TRUE(write_cell_file(path, cell, o));
  auto b = file_bytes(path);
  EXPECT_EQ(load_u32le(b.data() + 4), kShortHeaderSize);
  EXPECT_EQ(b[104], 0);  // no name in a 116-byte header
  CellFile back = read_cell_file(path);
  EXPECT_EQ(back.header.creator, "CIFLOAD 1.03");
  EXPECT_EQ(back.header.name, "");
  ASSERT_EQ(back.components.size(), 1u);
  EXPECT_EQ(back.components[0].box[3], 4);

  // An empty cell: header and name table only, no page.
  std::string empty = dir.file("EMPTY.CEL");
  CellFile none;
  none.subcells = {"A"};
  ASSERT_TRUE(write_cell_file(empty, none, WriteOptions{}));
  EXPECT_EQ(file_bytes(empty).size(), kHeaderSize + kLongNameSize);
  EXPECT_EQ(read_cell_header(empty).page_count, 0u);
}

// The page count is split into a low half at byte 2 and a high half at byte 56. Whether the reader
// uses the high half depends on the flags and the format version, so the same count is decoded
// under two sets of flags.
TEST(CellFile, HeaderPageCountHalves) {
  CellHeader h;
  h.tag = "TAVO-32";
  h.flags = 0xE000040C;
  h.format_version = 7;
  h.page_count = 0x12345;
  uint8_t b[kHeaderSize];
  encode_header(h, b, true);
  // 0x12345 splits into 0x2345 and 0x1.
  EXPECT_EQ(load_u16le(b + 2), 0x2345);
  EXPECT_EQ(load_u16le(b + 56), 0x1);
  EXPECT_EQ(decode_header(b, kHeaderSize).page_count, 0x12345u);
  // Without flag 0x400 and with version 7 the high half does not count.
  h.flags = 0x8000000C;
  encode_header(h, b, true);
  EXPECT_EQ(decode_header(b, kHeaderSize).page_count, 0x2345u);
  // A 42-byte header reads with the rest as 0.
  CellHeader s = decode_header(b, 42);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(s.div, h.div);
}

// Each case changes one copy of a valid file and names the error kind expected. The undamaged file
// has two subcells and one page, which the changed bytes are chosen to contradict.
TEST(CellFile, DamagedFilesAreRefusedWithTheirMessage) {
  e2e::TempDir dir;
  std::string good = dir.file("GOOD.CEL");
  CellFile cell;
  cell.components = sample_components();
  cell.subcells = {"A", "B"};
  ASSERT_TRUE(write_cell_file(good, cell, WriteOptions{}));
  std::string bytes = *platform::read_file(good);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    CellFileError::Kind kind;
  };
  // The names offset is at byte 8, so cutting the file or raising that offset puts the name table
  // past the end. A slot count of 0x0200 is 512, more than the 256 a page can hold. Lowering the
  // subcell count from 2 to 1 leaves the array pointing to a missing subcell.
  std::vector<Case> cases = {
      {"tag", [](std::string& s) { s[16] = 'X'; }, CellFileError::kImproperHeader},
      {"version", [](std::string& s) { s[46] = 9; }, CellFileError::kIncompatible},
      {"truncated", [](std::string& s) { s.resize(kHeaderSize + 40); }, CellFileError::kPosition},
      {"tiny", [](std::string& s) { s.resize(20); }, CellFileError::kRead},
      {"names offset", [](std::string& s) { store_u32le(reinterpret_cast<uint8_t*>(&s[8]), 0x7fffffff); },
       CellFileError::kPosition},
      {"page count", [](std::string& s) { s[2] = 50; }, CellFileError::kRead},
      {"slot count", [](std::string& s) { s[kHeaderSize + 20] = 0; s[kHeaderSize + 21] = 2; },
       CellFileError::kRead},
      {"record crosses page", [](std::string& s) { s[kHeaderSize + 32 + 2] = 60; }, CellFileError::kRead},
      {"subcell number", [](std::string& s) { s[0] = 1; }, CellFileError::kRead},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps the damage of one case out of the next.
    std::string b = bytes;
    c.damage(b);
    std::string path = dir.file(std::string(c.name) + ".CEL");
    dir.write(std::string(c.name) + ".CEL", b);
    try {
      read_cell_file(path);
      // The failure is recorded without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const CellFileError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.what();
    }
  }
  try {
    read_cell_file(dir.file("MISSING.CEL"));
    ADD_FAILURE();
  } catch (const CellFileError& e) {
    EXPECT_EQ(e.kind, CellFileError::kOpen);
  }
  try {
    std::string b = bytes;
    b[16] = 'X';
    dir.write("BADTAG.CEL", b);
    read_cell_header(dir.file("BADTAG.CEL"));
  } catch (const CellFileError& e) {
    // The message is compared whole, including the path as it was passed in.
    EXPECT_EQ(std::string(e.what()), "Improper header on file " + dir.file("BADTAG.CEL"));
  }
}

TEST(CellFile, OldSixteenBitFormIsRead) {
  // Header with the old tag, one 1024-byte block of 16-byte entries.
  std::vector<uint8_t> f(138 + 1024 + 2 * 10, 0);
  uint8_t* h = f.data();
  // The subcell count comes first, then the block count, the offset of the blocks at byte 4 and
  // that of the names at byte 8.
  store_u16le(h + 0, 2);
  store_u16le(h + 2, 1);
  store_u32le(h + 4, 138);
  store_u32le(h + 8, 138 + 1024);
  std::memcpy(h + 16, "QZ_EDIT", 7);
  std::memcpy(h + 24, "Version 1.12", 12);
  // This is the file's div, against which the session's div is set below.
  store_u16le(h + 40, 10);
  uint8_t* blk = f.data() + 138;
  auto ent = [&](int i) { return blk + 16 * i; };
  // Old coordinates are unsigned with 32767 standing for 0, so 5 is stored as 32772 and -5 as
  // 32762.
  auto c16 = [](int v) { return uint16_t(v + 32767); };
  // Entry 0 is the block's own header; the value counts it together with entries 1 to 8.
  blk[9] = 9;
  // 1: a box
  ent(1)[0] = kBox;
  ent(1)[7] = 4;
  for (int i = 0; i < 4; ++i) store_u16le(ent(1) + 8 + 2 * i, c16(i * 10));
  // 2: a cell placement of subcell 2
  ent(2)[0] = kCell;
  ent(2)[5] = 6;
  store_u16le(ent(2) + 6, 2);
  store_u16le(ent(2) + 8, c16(5));
  store_u16le(ent(2) + 10, c16(-5));
  // 3: a text with its data in 4 and 5
  ent(3)[0] = kText;
  // Byte 5 links to the entry where the data goes on, here and in the entries that follow.
  ent(3)[5] = 4;
  ent(3)[6] = 0x21;  // orientation 1, justification 2
  ent(3)[7] = 8;
  ent(4)[0] = 16;
  // The text length is 12: ten characters fit in this entry and the remaining two are in entry 5.
  ent(4)[1] = 12;
  store_u16le(ent(4) + 2, 3);
  ent(4)[5] = 5;
  std::memcpy(ent(4) + 6, "ABCDEFGHIJ", 10);
  ent(5)[0] = 16;
  std::memcpy(ent(5) + 6, "KL", 2);
  // 6: a wire of one zero-length diagonal segment (an octagon) with data in 7, 8
  ent(6)[0] = kWire;
  ent(6)[5] = 7;
  ent(6)[6] = 1;
  ent(6)[7] = 2;
  for (int i = 0; i < 4; ++i) store_u16le(ent(6) + 8 + 2 * i, c16(i < 2 ? 0 : 20));
  ent(7)[0] = 16;
  ent(7)[5] = 8;
  // The half width, 10, followed by the start point (10, 10).
  store_u16le(ent(7) + 6, 10);
  store_u16le(ent(7) + 8, c16(10));
  store_u16le(ent(7) + 10, c16(10));
  ent(8)[0] = 16;
  store_u16le(ent(8) + 6, 1);
  std::memcpy(f.data() + 138 + 1024, "A", 1);
  std::memcpy(f.data() + 138 + 1024 + 10, "SUB", 3);

  e2e::TempDir dir;
  dir.write("OLD.CEL", std::string(f.begin(), f.end()));
  ReadOptions ro;
  // Twice the file's 10, so lengths double on reading: the box edge at 20 becomes 40, the cell's y
  // of -5 becomes -10 and the text size 3 becomes 6.
  ro.session_div = 20;  // s = 2
  CellFile cell = read_cell_file(dir.file("OLD.CEL"), ro);
  EXPECT_TRUE(cell.header.old_form());
  EXPECT_EQ(cell.header.format_version, 1);
  EXPECT_EQ(cell.subcells, (std::vector<std::string>{"A", "SUB"}));
  ASSERT_EQ(cell.components.size(), 4u);
  EXPECT_EQ(cell.components[0].type, kBox);
  EXPECT_EQ(cell.components[0].box[2], 40);
  EXPECT_EQ(cell.components[1].cell, 2);
  EXPECT_EQ(cell.components[1].kind, 6);
  EXPECT_EQ(cell.components[1].box[1], -10);
  EXPECT_EQ(cell.components[2].text, "ABCDEFGHIJKL");
  // The packed byte 0x21 is split again, its low half into kind and its high half into count.
  EXPECT_EQ(cell.components[2].kind, 1);
  EXPECT_EQ(cell.components[2].count, 2);
  EXPECT_EQ(cell.components[2].text_size, 6);
  const Component& oct = cell.components[3];
  // The old wire comes back as a polygon of eight sides, not as a wire.
  EXPECT_EQ(oct.type, kPolygon);
  EXPECT_EQ(oct.count, 8);
  int32_t x = oct.x, y = oct.y;
  // The tables give the unit step for codes 0 to 7, counterclockwise from the positive x
  // direction. Adding up all sides has to lead back to the start, which proves the outline closed
  // without fixing its vertices.
  static const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  for (const VertexEntry& v : oct.vertices) {
    x += dx[v.code] * int32_t(v.length);
    y += dy[v.code] * int32_t(v.length);
  }
  EXPECT_EQ(x, oct.x);  // closed
  EXPECT_EQ(y, oct.y);

  // A version 3 old file is refused.
  std::memcpy(h + 24, "Version 3.00", 12);
  f[46] = 0;
  std::memcpy(f.data() + 16, "QZ^EDIT", 7);
  store_u32le(f.data() + 42, 1);
  f[46] = 3;
  dir.write("OLD3.CEL", std::string(f.begin(), f.end()));
  EXPECT_THROW(read_cell_file(dir.file("OLD3.CEL")), CellFileError);
}

// An octagon of the old form with the widest half width, scaled by the
// largest D16: its far side lies past 32 bits and is held at the limit
// instead of wrapping round.
TEST(CellFile, OldOctagonScaledPastThirtyTwoBits) {
  std::vector<uint8_t> f(138 + 1024, 0);
  uint8_t* h = f.data();
  store_u16le(h + 2, 1);
  store_u32le(h + 4, 138);
  // The names offset equals the file size, which is valid because the subcell count is left at 0.
  store_u32le(h + 8, 138 + 1024);
  std::memcpy(h + 16, "QZ_EDIT", 7);
  store_u16le(h + 40, 10);
  uint8_t* blk = f.data() + 138;
  auto ent = [&](int i) { return blk + 16 * i; };
  // The block header and entries 1 to 3 are in use.
  blk[9] = 4;
  ent(1)[0] = kWire;
  ent(1)[5] = 2;
  ent(1)[6] = 1;
  // 32767 is the stored form of coordinate 0, so all four box values start at 0.
  for (int i = 0; i < 4; ++i) store_u16le(ent(1) + 8 + 2 * i, 32767);
  ent(2)[0] = 16;
  ent(2)[5] = 3;
  // The largest value that the 16-bit half width can take.
  store_u16le(ent(2) + 6, 65535);
  ent(3)[0] = 16;
  store_u16le(ent(3) + 6, 1);
  e2e::TempDir dir;
  dir.write("WIDE.CEL", std::string(f.begin(), f.end()));
  ReadOptions ro;
  ro.d16 = 25400;
  CellFile cell = read_cell_file(dir.file("WIDE.CEL"), ro);
  ASSERT_EQ(cell.components.size(), 1u);
  EXPECT_EQ(cell.components[0].type, kPolygon);
  // The near side stays at 0, so only the side that overflows is limited.
  EXPECT_EQ(cell.components[0].box[0], 0);
  EXPECT_EQ(cell.components[0].box[2], INT32_MAX);
}
