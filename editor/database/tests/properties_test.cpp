// Component properties and their limits.
#include <gtest/gtest.h>

#include "editor/command/cmderr.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"

namespace {

using namespace editor::db;

// Adds a property with a value of len characters and gives back the error text, or an empty string
// when it was accepted.
std::string add(std::vector<uint8_t>& b, int n, size_t len, int type) {
  try {
    add_property(b, {n, std::string(len, 'A')}, type);
  } catch (const editor::CommandError&) {
    return editor::errs.last.message;
  }
  return "";
}

TEST(Properties, DataLimitsOfGeometryAndPlacements) {
  std::vector<uint8_t> box;
  // Each property costs its length plus 3 bytes, so even an empty value uses up space.
  EXPECT_EQ(add(box, 1, 120, 1), "");  // 123 bytes
  EXPECT_EQ(add(box, 2, 0, 1), "");    // 126
  std::vector<uint8_t> b2 = box;
  EXPECT_EQ(add(b2, 3, 0, 1), "A BOX cannot have more than 126 bytes of property data");
  // The block is already full here, so the check for a repeated number has to come before the one
  // for size.
  EXPECT_EQ(add(box, 1, 3, 1), "Property 1 specified twice");
  std::vector<uint8_t> cell;
  EXPECT_EQ(add(cell, 1, 250, 5), "");  // 253
  EXPECT_EQ(add(cell, 2, 250, 5), "");  // 506
  EXPECT_EQ(add(cell, 3, 3, 5), "");    // 512
  EXPECT_EQ(add(cell, 4, 0, 5), "A CELL cannot have more than 512 bytes of property data");
  EXPECT_EQ(add(cell, 4, 253, 5), "Property string is more than 252 characters long");
  std::vector<uint8_t> many;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(add(many, i, 0, 5), "");
  // A hundred empty properties take only 300 of the 512 bytes, so the count is the limit reached.
  EXPECT_EQ(add(many, 100, 0, 5), "More than 100 properties specified for a single component");
  EXPECT_EQ(read_property_block(many).size(), 100u);
}

TEST(Properties, TagValues) {
  reset_settings();
  settings.tag_property = 7;
  std::vector<uint8_t> b;
  add_property(b, {3, "x"}, 1);
  add_property(b, {7, "1234"}, 1);
  EXPECT_EQ(tag_value(b), 1234);
  std::vector<uint8_t> bad;
  add_property(bad, {7, "12x"}, 1);
  // A value that is not wholly a number counts as 0, the same as having no tag.
  EXPECT_EQ(tag_value(bad), 0);
  EXPECT_EQ(tag_value({}), 0);
}

}  // namespace
