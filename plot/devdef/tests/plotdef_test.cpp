// The plotter definition codec: field offsets, the size list and the size
// prompt text, and the bytes DEVDEF does not write surviving an edit.
#include <gtest/gtest.h>

#include "formats/bytes.h"
#include "formats/plotdef.h"

namespace pd = formats::plotdef;

TEST(PlotDef, FieldsRoundTripAndUnwrittenBytesAreKept) {
  std::array<uint8_t, pd::kFileSize> raw{};
  raw[12] = 0x11;
  raw[42] = 0x22;
  raw[202 + 12] = 0x33;  // +12 of size record 0
  raw[1422] = 0x44;
  pd::PlotterDef d = pd::decode(raw.data(), raw.size());
  d.name = "HP650";
  d.type = 7, d.x_dpi = 300, d.y_dpi = 300, d.n_sizes = 2, d.special = 1;
  d.sizes[0] = {36000, -48000, 48000, d.sizes[0].kept12, 0, "D"};
  d.sizes[1] = {11000, 8500, 8500, 0, 250, "A"};
  d.prompt = pd::size_prompt({"D", "A"});
  auto out = pd::encode(d);
  EXPECT_TRUE(pd::has_tag(out.data(), out.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "*** PDF ***");
  EXPECT_EQ(out[12], 0x11);
  EXPECT_EQ(out[42], 0x22);
  EXPECT_EQ(out[202 + 12], 0x33);
  EXPECT_EQ(out[1422], 0x44);
  EXPECT_EQ(formats::load_u16le(out.data() + 30), 7);
  EXPECT_EQ(int32_t(formats::load_u32le(out.data() + 202 + 4)), -48000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 202 + 122 + 20)), "A");
  // The size list: number, length, characters; two zero bytes end it.
  const uint8_t list[] = {1, 1, 'D', 2, 1, 'A', 0, 0};
  EXPECT_EQ(std::memcmp(out.data() + 44, list, sizeof list), 0);
  pd::PlotterDef back = pd::decode(out.data(), out.size());
  EXPECT_EQ(back.name, "HP650");
  EXPECT_EQ(back.sizes[1].y_offset, 250);
  EXPECT_EQ(back.prompt, "plot size (D or A)");
  EXPECT_EQ(back.special, 1);
}

TEST(PlotDef, SizePromptTexts) {
  EXPECT_EQ(pd::size_prompt({"A"}), "plot size (A)");
  EXPECT_EQ(pd::size_prompt({"A", "B", "C"}), "plot size (A, B or C)");
  // Ten five-character names do not fit with blanks; they go without them.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("SIZE" + std::to_string(i));
  std::string p = pd::size_prompt(ten);
  EXPECT_LE(p.size(), pd::kPromptRoom);
  EXPECT_EQ(p.substr(0, 23), "plot size (SIZE0,SIZE1,");
  EXPECT_NE(p.find(" or SIZE9)"), std::string::npos);
  EXPECT_LE(pd::size_list(ten).size(), 78u);
}

TEST(PlotDef, TypesAndTags) {
  for (int t : {3, 6, 8, 9}) EXPECT_TRUE(pd::is_retired_type(t));
  EXPECT_FALSE(pd::is_retired_type(7));
  EXPECT_STREQ(pd::type_text(12), "Monochrome Bitmap (.BMP)");
  const char older[] = "*** PDF *1*";
  EXPECT_TRUE(pd::has_tag(reinterpret_cast<const uint8_t*>(older), sizeof older));
  const char other[] = "*** XYZ ***";
  EXPECT_FALSE(pd::has_tag(reinterpret_cast<const uint8_t*>(other), sizeof other));
}
