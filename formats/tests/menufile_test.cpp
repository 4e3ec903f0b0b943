/*
 * Encodes menu rows and whole menu files, decodes them again and compares both values and bytes.
 * encode_row returns the flags it chose and leaves out fields that have their implied value;
 * decode_rows walks such rows up to an end mark. sample builds an image whose one row list serves
 * two menus, and the tests of whole files start from it. Such a file is a header, the image, the
 * index and, in version 8 only, a name table. Rows are decoded on demand, so damage inside a list
 * shows in rows() and not when the file is decoded.
 */
#include <gtest/gtest.h>

#include "formats/menufile.h"
#include "tests/e2e/harness.h"

using namespace formats;
using namespace formats::menufile;

namespace {

// The same number at both ends makes it a single row. has_text has to be set beside the text,
// since it is a field of its own.
Row single(uint8_t row, uint8_t action, const std::string& text) {
  Row r;
  r.first = r.last = row;
  r.action = action;
  r.text = text;
  r.has_text = true;
  return r;
}

MenuFile sample(int version) {
  MenuFile f;
  f.header.version = version;
  f.header.max_row = 34;
  f.header.notop = 1;
  // The lead byte makes the row list start at offset 1, the offset used in the index below.
  f.image = {0};
  ByteWriter w;
  Row a = single(1, 1, "EDIT");
  a.command = "edit ";
  a.next = a.alt_next = 2;
  a.push = 3;
  encode_row(a, false, w);
  Row b;
  b.first = 2;
  b.last = 6;
  b.action = 5;
  b.start = 5;
  b.step = 2;
  // Rows 2 to 6 span five, but the explicit count wins: entries() must give 4.
  b.count = 4;
  b.colour = 'g';
  encode_row(b, true, w);
  Row c = single(27, 0, "QUIT");
  c.justify_plus = true;
  c.colour = 'r';
  encode_row(c, false, w);
  w.bytes(kEndMark, 4);
  f.image.insert(f.image.end(), w.data().begin(), w.data().end());
  // The position in the index is the menu number, so menus 1 to 3 need four entries. Menu 2 keeps
  // its default entry and reads back without rows, while 1 and 3 share the list at offset 1.
  f.index.resize(4);
  f.index[1] = {1, 0x04, 255, 6, 0};
  f.index[3] = {1, 0, 2, 8, 0};
  if (version == 8) f.names = {"UNNAMED", "top_nosel_angles", "", "more"};
  return f;
}

}  // namespace

TEST(MenuFile, RowFlagsFollowTheFields) {
  struct Case {
    const char* what;
    Row row;
    bool range;
    uint16_t flags;
  };
  Row plain = single(3, 1, "A");
  Row cmd = plain;
  cmd.command = "x";
  // Only action 1 is folded into kAction1; 7 sets no flag of its own and is written as a byte.
  Row act7 = single(3, 7, "A");
  Row list = Row{};
  list.first = 1;
  list.last = 5;
  list.action = 1;
  list.start = 5;  // 5:1:5 over 1:5: only the start value is stored
  list.count = 5;
  Row list4 = list;
  // Rows 1 to 5 imply a count of 5, so 4 is the first value here that has to be stored.
  list4.count = 4;
  Row alt = cmd;
  alt.next = 20;
  alt.alt_next = 21;
  Row white = plain;
  white.colour = 'w';
  std::vector<Case> cases = {
      {"action 1 with a text", plain, false, kAction1 | kText},
      {"command text", cmd, false, kAction1 | kText | kCommand},
      {"action byte", act7, false, kText},
      {"start value only", list, true, kRange | kAction1 | kStart | kHighByte},
      {"count stored", list4, true, kRange | kAction1 | kStart | kCount | kHighByte},
      {"alternate destination", alt, false, kAction1 | kText | kCommand | kNext | kAltNext | kHighByte},
      {"white is not stored", white, false, kAction1 | kText},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    EXPECT_EQ(encode_row(c.row, c.range, w), c.flags) << c.what;
    // decode_rows needs the end mark to know where the list stops.
    w.bytes(kEndMark, 4);
    std::vector<uint8_t> image = {0};
    image.insert(image.end(), w.data().begin(), w.data().end());
    std::vector<Row> back = decode_rows(image, 1);
    ASSERT_EQ(back.size(), 1u) << c.what;
    EXPECT_EQ(back[0].flags, c.flags) << c.what;
    EXPECT_EQ(back[0].entries(), c.row.range() || c.range ? c.row.entries() : 1) << c.what;
  }
}

TEST(MenuFile, RoundTripBothFormats) {
  for (int version : {8, 7}) {
    MenuFile f = sample(version);
    std::vector<uint8_t> bytes = encode_menu_file(f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), version == 8 ? "MENU---8" : "MENU---7");
    EXPECT_EQ(load_u16le(&bytes[10]), f.image.size());
    // The second size covers image and index together, so in version 8 it also tells where the
    // names begin after the header.
    EXPECT_EQ(load_u16le(&bytes[12]), f.image.size() + 4 * kIndexEntrySize);
    EXPECT_EQ(bytes.size(), kHeaderSize + f.image.size() + 24 + (version == 8 ? 4 * kNameSize : 0));
    MenuFile back = decode_menu_file(bytes);
    EXPECT_EQ(back.header.version, version);
    EXPECT_EQ(back.header.menu_count, 3);
    EXPECT_EQ(back.header.max_row, 34);
    EXPECT_EQ(back.header.notop, 1);
    if (version == 8) {
      ASSERT_EQ(back.names.size(), 4u);
      EXPECT_EQ(back.names[1], "TOP_NOSEL_ANGLES");  // names are stored in upper case
    } else {
      EXPECT_TRUE(back.names.empty());
    }
    EXPECT_TRUE(back.rows(2).empty());
    std::vector<Row> rows = back.rows(1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].command, "edit ");
    EXPECT_EQ(rows[0].next, 2);
    EXPECT_EQ(rows[0].push, 3);
    EXPECT_EQ(rows[0].alt_next, 2);
    EXPECT_TRUE(rows[1].range());
    EXPECT_EQ(rows[1].last, 6);
    EXPECT_EQ(rows[1].action, 5);
    EXPECT_EQ(rows[1].start, 5);
    EXPECT_EQ(rows[1].step, 2);
    EXPECT_EQ(rows[1].entries(), 4);
    EXPECT_EQ(rows[1].colour, 'g');
    EXPECT_EQ(rows[2].first, 27);
    EXPECT_TRUE(rows[2].justify_plus);
    EXPECT_EQ(rows[2].colour, 'r');
    EXPECT_EQ(back.index[3].initial_row, 2);
    EXPECT_EQ(back.index[3].width, 8);
    // Encoding the decoded file must give the same bytes, which covers fields not checked one by
    // one above.
    EXPECT_EQ(encode_menu_file(back), bytes);
  }
}

TEST(MenuFile, RefusesWhatItCannotRead) {
  std::vector<uint8_t> good = encode_menu_file(sample(8));
  // Gives the kind of the error as a number, or -1 when the bytes decode without one.
  auto kind_of = [](std::vector<uint8_t> b) {
    try {
      decode_menu_file(b);
    } catch (const MenuFileError& e) {
      return int(e.kind);
    }
    return -1;
  };
  std::vector<uint8_t> b = good;
  std::memcpy(b.data(), "NOTMENU", 8);
  EXPECT_EQ(kind_of(b), MenuFileError::kNotMenuFile);
  std::memcpy(b.data(), "--MENU--", 8);
  EXPECT_EQ(kind_of(b), MenuFileError::kObsolete);
  // The names come last, so losing ten bytes cuts into the name table.
  EXPECT_EQ(kind_of(std::vector<uint8_t>(good.begin(), good.end() - 10)), MenuFileError::kDamaged);
  b = good;
  b[9] = 200;  // more menus than the index holds
  EXPECT_EQ(kind_of(b), MenuFileError::kDamaged);
  EXPECT_EQ(kind_of(std::vector<uint8_t>(good.begin(), good.begin() + 5)), MenuFileError::kNotMenuFile);
  // A row list without its end mark runs into the end of the image.
  MenuFile f = sample(7);
  // Drops the four bytes of the end mark. The file still decodes, and the error comes from rows().
  f.image.resize(f.image.size() - 4);
  MenuFile back = decode_menu_file(encode_menu_file(f));
  EXPECT_THROW(back.rows(1), MenuFileError);
  // The sizes live in 16 bits.
  f.image.assign(65530, 0);
  EXPECT_THROW(encode_menu_file(f), FormatError);
}

TEST(MenuFile, WritesThroughATemporaryName) {
  e2e::TempDir dir;
  MenuFile f = sample(8);
  ASSERT_TRUE(write_menu_file(dir.file("M1.MEN"), f));
  MenuFile back = read_menu_file(dir.file("M1.MEN"));
  EXPECT_EQ(back.rows(1).size(), 3u);
  // The temporary file has to be gone after a successful write.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"M1.MEN"});
  EXPECT_THROW(read_menu_file(dir.file("none.MEN")), MenuFileError);
}

// Every optional field of a row, in the order the editor's loader takes them.
TEST(MenuFile, RowBytesInFieldOrder) {
  Row r;
  r.first = 2;
  r.last = 6;
  r.action = 7;
  r.text = "ab";
  r.has_text = true;
  r.command = "c";
  r.next = 20;
  r.push = 21;
  r.alt_next = 22;
  r.start = 3;
  r.step = 4;
  r.count = 9;
  r.colour = 'g';
  r.justify_plus = true;
  ByteWriter w;
  // justify_plus lives in the flags alone and adds no byte. With flags in the upper half, two flag
  // bytes are written, low byte first.
  EXPECT_EQ(encode_row(r, true, w), 0x3FF9);
  const std::vector<uint8_t> want = {0xF9, 0x3F, 2, 6, 7, 'a', 'b', 0, 'c', 0, 20, 21, 22, 3, 4, 9, 'g'};
  EXPECT_EQ(w.data(), want);
  // The plainest row: one flag byte, the row number, nothing else.
  Row p;
  p.first = 27;
  p.action = 0;
  w.clear();
  encode_row(p, false, w);
  EXPECT_EQ(w.data(), (std::vector<uint8_t>{0x02, 27}));
}
