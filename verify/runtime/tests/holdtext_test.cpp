/*
 * Checks the store of numbered texts: adding them, fetching them by number, and moving them
 * through a binary file with their auxiliary bytes. The characters lie in one virtual array and a
 * record for each text in another, so the heap and the virtual arrays must be set up before
 * init_text_holders, and that before the first text is added. Numbers start at 1.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class HoldTextTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    init_heap(50, 0, 8, 1000, 16.0, 1);
    init_virtual_arrays("", "", 20, 4, 6, 0, 64.0);
  }
};

TEST_F(HoldTextTest, HoldersStoreTextsWithTheirNul) {
  init_text_holders(0);
  EXPECT_EQ(add_text_holder("AB", nullptr), 1);
  EXPECT_EQ(add_text_holder("", nullptr), 2);
  int32_t text = find_virtual_array("TEXT_STREAM");
  int32_t holders = find_virtual_array("TEXT_HOLDERS");
  // Two letters and a NUL, then the lone NUL of the empty text, make 4 characters.
  EXPECT_EQ(number_of_items(text, "x"), 4);
  char bytes[4];
  get_items(text, 0, 4, bytes, 4, "x");
  EXPECT_EQ(std::string(bytes, 4), std::string("AB\0\0", 4));
  unsigned char rec[10];
  get_item(holders, 1, rec, "x");
  int32_t number, start;
  int16_t length;
  std::memcpy(&number, rec, 4);
  std::memcpy(&start, rec + 4, 4);
  std::memcpy(&length, rec + 8, 2);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(start, 0);
  // The stored length counts the NUL, so AB has 3 here while get_text_holder_and_length gives 2.
  EXPECT_EQ(length, 3);
  int32_t len = -1;
  EXPECT_STREQ(get_text_holder_and_length(1, &len), "AB");
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(describe_text_holder(0), "[0]");
  EXPECT_STREQ(describe_text_holder(3), "[**3**]");
  EXPECT_STREQ(get_text_holder_or_default(9, "none"), "none");
  stops([] { get_text_holder_at(5, "ht--1"); });
  EXPECT_NE(console().find("At ht--1, attempt to get text holder 5 of 2"), std::string::npos);
}

TEST_F(HoldTextTest, TenCopiesStayValid) {
  init_text_holders(0);
  for (int k = 1; k <= 11; ++k) add_text_holder(("t" + std::to_string(k)).c_str(), nullptr);
  const char* copies[10];
  // The pointers lead to reused copies, so a caller may hold ten at once before relying on an
  // older one becomes unsafe.
  for (int k = 0; k < 10; ++k) copies[k] = get_text_holder(k + 1);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(std::string(copies[k]), "t" + std::to_string(k + 1));
  char buffer[2];
  // The room of 2 cuts t11 to t1, and no NUL is added.
  EXPECT_EQ(copy_text_holder(2, buffer, 11), 2);
  EXPECT_EQ(std::string(buffer, 2), "t1");
}

TEST_F(HoldTextTest, WrittenAndReadBack) {
  init_text_holders(16);
  unsigned char aux[16] = {1, 2, 3};
  add_text_holder("CELL", aux);
  add_text_holder("NET", nullptr);
  int s = open_binary_write("holders.bin", 0);
  write_text_holders(s);
  write_text_holder_range(s, 1, 2, 1);
  close_binary(s);
  init_text_holders(16);
  // This text must vanish: read_text_holders replaces what is held, while read_text_holder_range
  // further down appends.
  add_text_holder("other", nullptr);
  s = open_binary_read("holders.bin");
  read_text_holders(s);
  EXPECT_STREQ(get_text_holder(1), "CELL");
  EXPECT_STREQ(get_text_holder(2), "NET");
  unsigned char back[16];
  get_text_holder_aux(1, back);
  EXPECT_EQ(back[2], 3);
  int32_t n = 0;
  // The range takes the next free numbers. It returns the first, 3, and sets n to 2, so the texts
  // once numbered 1 and 2 are now also 3 and 4.
  EXPECT_EQ(read_text_holder_range(s, 2, 1, &n, "ht--2"), 3);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(get_text_holder(3), "CELL");
  EXPECT_STREQ(get_text_holder(4), "NET");
  get_text_holder_aux(3, back);
  EXPECT_EQ(back[1], 2);
  close_binary(s);
  stops([] { write_text_holder_range(1, 4, 2, 0); });
}

TEST_F(HoldTextTest, AddingBeforeInitialisationStops) {
  stops([] { add_text_holder("early", nullptr); });
  EXPECT_NE(console().find("Attempt to add text \"early\" before text holders initialized."),
            std::string::npos);
}

}  // namespace
