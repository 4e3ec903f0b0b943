/*
 * Writes packed design files in the current and the older layout, reads them back, and checks that
 * damaged copies are refused. The writers work in sequence: records are added list by list,
 * next_record gives the number at which a cell's list starts, add_end closes the list, finish
 * takes the header and cell table, and commit completes the file. write_sample builds the current
 * layout for three tests, with the polygon length as its parameter. One test walks the raw blocks
 * to check how long polygons are split, which the reader hides by joining the parts again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "formats/bytes.h"
#include "formats/packfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats::packfile;

namespace {

RecordHead head(int32_t id, int32_t item, int layer = 1) {
  RecordHead h;
  h.layer = uint16_t(layer);
  h.id = id;
  h.ref = h.item = item;
  h.box[0] = id;
  h.box[1] = -id;
  h.box[2] = id + 10;
  h.box[3] = id + 20;
  return h;
}

// Returns n + 1 points, because the first is repeated to close the ring: ring(600) has 601.
std::vector<Point> ring(int n) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) p.push_back({i, i * i});
  p.push_back(p.front());
  return p;
}

// Two cells: the top one with boxes, a long polygon and a text; a placed cell.
std::string write_sample(const e2e::TempDir& t, int points) {
  std::string path = t.file("S.POK");
  PackWriter w;
  EXPECT_TRUE(w.open(path));
  // The end record written first takes number 0, so the list of the first cell starts at record 1.
  w.add_end();
  CellEntry top, sub;
  top.name = "TOP";
  // Has to be read before the cell's first record is added, since it gives the number of the
  // record to come.
  top.first_record = int32_t(w.next_record());
  for (int i = 0; i < 50; ++i) w.add_box(head(i, 2 * i));
  w.add_poly(head(60, 100, 7), ring(points), 5);
  w.add_text(head(61, 102, 9), "LABEL");
  RecordHead c = head(62, 104);
  c.layer = 3;  // orientation
  // For a cell record, ref is the position in the table handed to finish: 1 is SUB.
  c.ref = 1;
  w.add_cell(c);
  w.add_end();
  sub.name = "SUB";
  sub.first_record = int32_t(w.next_record());
  sub.used = 4;
  w.add_box(head(1, 0, 2));
  w.add_end();
  Header h;
  h.version = "TAVO-32 version 4.88";
  h.ticks_per_unit = 1000;
  h.flags = kFlagAlways | kFlagPacked;
  EXPECT_TRUE(w.finish(h, {top, sub}));
  EXPECT_TRUE(w.commit());
  return path;
}

TEST(PackFile, WrittenAndReadBack) {
  e2e::TempDir t;
  std::string path = write_sample(t, 600);
  PackFile f(path);
  EXPECT_EQ(f.header().file_flag, "PAK^32");
  EXPECT_EQ(f.header().n_cells, 2);
  EXPECT_EQ(f.header().dbase_pos, 2048);
  EXPECT_EQ(f.header().ticks_per_unit, 1000);
  ASSERT_EQ(f.cells().size(), 2u);
  EXPECT_EQ(f.cells()[0].first_record, 1);
  std::vector<Item> items = f.items(0);
  // 50 boxes, the polygon, the text and the placed cell; the end record closes the list and is not
  // returned.
  ASSERT_EQ(items.size(), 53u);
  EXPECT_EQ(items[49].id, 49);
  EXPECT_EQ(items[49].item, 98);
  const Item& poly = items[50];
  EXPECT_EQ(poly.kind, kPoly);
  EXPECT_EQ(poly.layer, 7);
  EXPECT_EQ(poly.half_width, 5);
  // The points are compared as one ring although they are stored in several chains, so the reader
  // has to join them in order.
  EXPECT_EQ(poly.points, ring(600));
  EXPECT_EQ(items[51].text, "LABEL");
  EXPECT_EQ(items[52].kind, kCell);
  EXPECT_EQ(items[52].cell, 1);
  EXPECT_EQ(items[52].orientation, 3);
  std::vector<Item> sub = f.items(1);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].layer, 2);
}

TEST(PackFile, LongPolygonsSplitIntoChainsThatNeverCrossABlock) {
  e2e::TempDir t;
  std::string path = write_sample(t, 600);
  auto bytes = platform::read_file(path);
  ASSERT_TRUE(bytes);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes->data());
  int32_t pages = int32_t(formats::load_u32le(p + 56));
  int chains = 0;
  size_t points = 0;
  for (int32_t b = 0; b < pages; ++b) {
    const uint8_t* blk = p + 2048 + size_t(b) * kBlockSize;
    for (int s = 0; s < kBlockSlots;) {
      const uint8_t* r = blk + size_t(s) * kSlot;
      // The second byte counts the slots a record takes beyond its first, so a value of 2 means
      // three slots. Stepping by n lands on the next record, not inside this one.
      int n = 1 + r[1];
      ASSERT_LE(s + n, kBlockSlots) << "block " << b << " slot " << s;
      if (r[0] == kChain) {
        ++chains;
        // Each chain stores its own number of points at +2 and the total for the polygon at +4, so
        // the parts must add up to 601.
        points += formats::load_u16le(r + 2);
        EXPECT_EQ(int32_t(formats::load_u32le(r + 4)), 601);
      }
      // A zero type marks the rest of the block as unused.
      if (r[0] == 0) break;
      s += n;
    }
  }
  EXPECT_GT(chains, 1);
  EXPECT_EQ(points, 601u);
}

// Damage at byte `at` (a 32-bit value) gives a clear error, never a crash.
void expect_damage(const std::string& path, size_t at, uint32_t value, const std::string& what) {
  auto bytes = platform::read_file(path);
  ASSERT_TRUE(bytes);
  std::string b = *bytes;
  formats::store_u32le(reinterpret_cast<uint8_t*>(b.data()) + at, value);
  std::string bad = path + ".bad";
  platform::write_file_atomic(bad, b);
  try {
    PackFile f(bad);
    // Some damage only shows when records are read, so opening is not enough and the items of each
    // cell are fetched as well.
    for (size_t i = 0; i < f.cells().size(); ++i) f.items(int(i));
    ADD_FAILURE() << "no error for " << what;
  } catch (const PackFileError& e) {
    // The message is checked too, so that an error raised for another reason does not pass.
    EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
  }
}

TEST(PackFile, DamagedFilesAreRefused) {
  e2e::TempDir t;
  std::string path = write_sample(t, 40);
  expect_damage(path, 56, 99, "record blocks beyond the end of the file");
  expect_damage(path, 44, 1000, "cell table beyond the end of the file");
  expect_damage(path, 0, 0x21214141, "is not a packed design file");
  auto bytes = platform::read_file(path);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes->data());
  // The table's place depends on how many blocks were written, so it is taken from the header.
  size_t table = formats::load_u32le(p + 60);
  expect_damage(path, table + 80, 5000, "starts beyond its records");
  // The polygon's point count (record 51 of the first block, +36).
  expect_damage(path, 2048 + 51 * 32 + 36, 0x7fffffff, "bad point count");
  // A cell record naming an entry that is not there.
  size_t cell_at = 0;
  for (size_t at = 2048; at + 32 <= table && !cell_at; at += 32)
    if (p[at] == kCell) cell_at = at;
  ASSERT_NE(cell_at, 0u);
  expect_damage(path, cell_at + 8, 7, "unknown cell");
  // The older layout is refused by the current reader.
  std::string old = path + ".old";
  std::string b = *bytes;
  // The two bytes at 40 tell the layouts apart; with both zero the file counts as old.
  b[40] = b[41] = 0;
  platform::write_file_atomic(old, b);
  // Braces are needed: with parentheses the statement would declare a variable named old and open
  // nothing.
  EXPECT_THROW(PackFile{old}, PackFileError);
}

TEST(PackFile, TheOlderLayoutRoundTrips) {
  e2e::TempDir t;
  std::string path = t.file("OLD.POK");
  OldPackWriter w;
  ASSERT_TRUE(w.open(path));
  w.add_end();
  // Entry 1 is left empty on purpose. The placed cell below refers to entry 2, so positions must
  // hold across the gap.
  std::vector<CellEntry> table(3);
  table[0].name = "TOPCELLNAMEISLONG";
  table[0].first_record = int32_t(w.next_record());
  for (int i = 0; i < 150; ++i) {
    OldItem b;
    b.kind = kBox;
    b.layer = uint8_t(i);
    b.box[2] = i;
    w.add(b);
  }
  OldItem poly;
  poly.kind = kWire;
  poly.half_width = 7;
  poly.end_type = 1;
  for (int i = 0; i < 30; ++i) poly.points.push_back({i, -i});
  w.add(poly);
  OldItem c;
  c.kind = kCell;
  c.cell = 2;
  c.layer = 5;
  w.add(c);
  w.add_end();
  table[2].name = "SUB";
  table[2].first_record = int32_t(w.next_record());
  w.add_end();
  OldHeader h;
  h.div = 1000;
  // One more than the entries in the table: 4 here reads back as three cells.
  h.n_cells = 4;
  ASSERT_TRUE(w.finish(h, table));
  ASSERT_TRUE(w.commit());
  EXPECT_TRUE(is_old_layout(path));
  OldPackFile f = read_old_packfile(path);
  EXPECT_EQ(f.header.div, 1000);
  ASSERT_EQ(f.cells.size(), 3u);
  // Names are cut to ten characters in this layout and not refused.
  EXPECT_EQ(f.cells[0].name, "TOPCELLNAM");
  ASSERT_EQ(f.lists[0].size(), 152u);
  EXPECT_EQ(f.lists[0][149].box[2], 149);
  EXPECT_EQ(f.lists[0][150].points, poly.points);
  EXPECT_EQ(f.lists[0][150].half_width, 7);
  EXPECT_EQ(f.lists[0][151].cell, 2);
  // Two ways to an empty list: entry 1 was never given records, while SUB starts directly at an
  // end record.
  EXPECT_TRUE(f.lists[1].empty());
  EXPECT_TRUE(f.lists[2].empty());
  // Counts beyond the file are refused.
  std::string b = *platform::read_file(path);
  formats::store_u32le(reinterpret_cast<uint8_t*>(b.data()) + 50, 500);
  platform::write_file_atomic(path + ".bad", b);
  EXPECT_THROW(read_old_packfile(path + ".bad"), PackFileError);
}

}  // namespace
