/*
 * Checks the helpers the converters share: name escapes, the Stream record table, direction and
 * orientation arithmetic, and the cell writer's encodings. The first three tests work on values in
 * memory. The last writes a cell file in a temporary directory and reads it back, so it depends on
 * the cell-file reader as well.
 */
#include <gtest/gtest.h>

#include "convert/common/cellwriter.h"
#include "convert/common/names.h"
#include "convert/common/stream.h"
#include "formats/bytes.h"
#include "formats/cellfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace convert;
namespace fc = formats::cellfile;

TEST(ConvertCommon, EscapedNamesRoundTrip) {
  std::string name = "a b!c,d\\e\x01\xff?";
  std::string esc = escape_structure_name(name);
  EXPECT_EQ(esc, "a\\ b\\!c\\,d\\\\e\\001\\377?");
  size_t pos = 0;
  NameDecode d = decode_escaped_name(esc + " rest", pos);
  EXPECT_EQ(d.name, name);
  EXPECT_EQ(d.error, nullptr);
  // The position is both input and output, so it must go back to 0 before each new text.
  pos = 0;
  EXPECT_STREQ(decode_escaped_name("a\\0b", pos).error, "Invalid escape sequence");
  pos = 0;
  EXPECT_STREQ(decode_escaped_name("a\\777", pos).error, "Invalid escape sequence");
  pos = 0;
  EXPECT_EQ(decode_escaped_name("a\\qb", pos).name, "aqb");
}

TEST(ConvertCommon, RecordTableCoversEveryRecordType) {
  for (int t = 0; t < kRecordTypes; ++t) EXPECT_STRNE(record_name(t), "?") << t;
  EXPECT_STREQ(record_name(XY), "XY");
  EXPECT_EQ(kRecordTable[XY].data_type, kInt4);
  EXPECT_EQ(kRecordTable[SPACING].data_type, kUnknownData);
  EXPECT_EQ(item_size(kReal8), 8);
}

TEST(ConvertCommon, DirectionCodesAndOrientations) {
  // Codes are those of the stored axes (y negated).
  EXPECT_EQ(direction_code({0, 0}, {5, 0}), 0);
  EXPECT_EQ(direction_code({0, 0}, {0, -5}), 2);
  EXPECT_EQ(direction_code({0, 0}, {3, 3}), 7);
  EXPECT_EQ(direction_code({0, 0}, {3, 2}), 8);
  EXPECT_EQ(direction_code({1, 1}, {1, 1}), -1);
  // Steps (2, 1) and (4, 2) have the cross product 2*2 - 1*4 = 0. The next pair turns straight
  // back and still counts; (4, 3) gives 2 and fails.
  EXPECT_TRUE(collinear({0, 0}, {2, 1}, {2, 1}, {6, 3}));
  EXPECT_TRUE(collinear({0, 0}, {2, 1}, {2, 1}, {0, 0}));
  EXPECT_FALSE(collinear({0, 0}, {2, 1}, {2, 1}, {6, 4}));
  EXPECT_EQ(orient_vector({1, 0}, 1), (Point{0, 1}));
  EXPECT_EQ(orient_vector({1, 2}, 4), (Point{1, -2}));
}

TEST(ConvertCommon, WriterEncodings) {
  e2e::TempDir dir;
  ConverterCellWriter w(WriterKind::kGdsin);
  ASSERT_TRUE(w.open(dir.file("T.CEL"), "T", 1000));
  Point rect[] = {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}};
  w.write_polygon(1, rect, 5);  // a box
  Point diag[] = {{0, 0}, {10, 0}, {10, 5}, {5, 10}, {0, 0}};
  w.write_polygon(1, diag, 5);  // stays a polygon
  int32_t box[4] = {0, 0, 1, 1};
  w.write_text(2, 10, 0, 0, box, std::string(25, 'A'));
  w.write_text(2, 10, 0, 0, box, std::string(26, 'B'));
  w.write_array_placement(1, 1, {100, 100}, 4, -400, 1, 0);
  w.add_subcell("SUB");
  // The file gets its final name only in close, so the reading has to come after it.
  ASSERT_TRUE(w.close());
  fc::CellFile f = fc::read_cell_file(dir.file("T.CEL"));
  ASSERT_EQ(f.components.size(), 5u);
  EXPECT_EQ(f.components[0].type, fc::kBox);
  // Heights 0 to 5 are stored negated as -5 to 0, which makes -5 the lower bound.
  EXPECT_EQ(f.components[0].box[1], -5);
  EXPECT_EQ(f.components[1].type, fc::kPolygon);
  EXPECT_EQ(f.components[1].count, 4);
  EXPECT_EQ(f.components[1].vertex_flags & 1, 1);
  // The two texts sit on either side of a limit: 25 characters need one continuation slot, 26 need
  // two.
  EXPECT_EQ(fc::continuation_slots(f.components[2]), 1);
  EXPECT_EQ(fc::continuation_slots(f.components[3]), 2);
  // A negative column span with the origin moved to the other end.
  const fc::Component& a = f.components[4];
  EXPECT_EQ(a.span_x, 400);
  EXPECT_EQ(a.x, 100);
  // Four columns over -400 lie 100 apart. Orientation 1 turns them to run down from y 100, the
  // last at 100 - 300 = -200; that becomes the origin and is stored as 200.
  EXPECT_EQ(a.y, -(100 + 100 - 400));
  EXPECT_EQ(f.header.creator, "GDSIN 1.23");
  EXPECT_EQ(f.header.name, "T");
}
