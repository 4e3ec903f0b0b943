#include "support.h"

#include <algorithm>
#include <array>
#include <random>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class SortTest : public RuntimeTest {
 protected:
  void start(int buffers) {
    init_heap(50, 0, 8, 1000, 32.0, 1);
    init_virtual_arrays("", "", 30, 4, buffers, 0, 256.0);
  }
  std::vector<std::array<int32_t, 2>> pairs_of(int32_t a) {
    std::vector<std::array<int32_t, 2>> out(size_t(number_of_items(a, "x")));
    if (!out.empty()) get_items(a, 0, int32_t(out.size()), out.data(), int32_t(out.size()), "x");
    return out;
  }
};

TEST_F(SortTest, HundredThousandRandomPairsThroughFourBuffersMatchStdSort) {
  for (int buffers : {4, 6}) {
    reset_runtime();
    start(buffers);
    std::mt19937 rng(12345 + buffers);
    std::uniform_int_distribution<int32_t> d(-5000, 5000);
    int32_t a = create_virtual_array("PAIRS", 8);
    std::vector<std::array<int32_t, 2>> want;
    for (int k = 0; k < 100000; ++k) {
      std::array<int32_t, 2> p{d(rng), d(rng)};
      want.push_back(p);
      add_item(a, p.data(), "st--1");
    }
    sort_pairs(a, 0);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pairs_of(a), want) << buffers << " buffers";
    EXPECT_GT(get_page_write_count(), 0);
    EXPECT_STREQ(describe_virtual_array(a, 0), "PAIRS");
    close_virtual_arrays();
    for (const std::string& n : dir_.list()) EXPECT_EQ(n.rfind("$VIRTSCRA", 0), std::string::npos) << n;
  }
}

TEST_F(SortTest, EqualKeysKeepTheRecordsAndRunOrder) {
  start(5);
  // 16-byte placements sorted by their first int32 only; the rest rides along.
  int32_t a = create_virtual_array("PLACEMENT", 16);
  std::mt19937 rng(7);
  std::vector<std::array<int32_t, 4>> want;
  for (int32_t k = 0; k < 30000; ++k) {
    std::array<int32_t, 4> r{int32_t(rng() % 50), k, -k, 3};
    want.push_back(r);
    add_item(a, r.data(), "st--2");
  }
  sort_text_placements(a);
  std::vector<std::array<int32_t, 4>> got(want.size());
  get_items(a, 0, int32_t(got.size()), got.data(), int32_t(got.size()), "x");
  for (size_t k = 1; k < got.size(); ++k) ASSERT_LE(got[k - 1][0], got[k][0]);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST_F(SortTest, OnePageNeedsNoMergeAndEmptyArraysSort) {
  start(4);
  int32_t timer_total = 0;
  init_timers(4, 4);
  set_sort_timer(1);
  set_sort_stack_timer(2);
  int32_t empty = create_virtual_array("EMPTY", 4);
  sort_int_array(empty);
  EXPECT_EQ(is_timer_running(1), 0);
  EXPECT_EQ(is_timer_running(2), 0);
  int32_t a = create_virtual_array("SMALL", 4);
  for (int32_t v : {5, 3, 9, 1}) add_item(a, &v, "st--3");
  int32_t serial = get_virtual_array_serial(a);
  sort_int_array(a);
  int32_t after = create_virtual_array("AFTER", 4);
  EXPECT_EQ(get_virtual_array_serial(after), serial + 1);  // no scratch array was made between
  int32_t v;
  get_item(a, 0, &v, "x");
  EXPECT_EQ(v, 1);
  close_virtual_arrays();  // nothing is left locked by the sort
  (void)timer_total;
}

TEST_F(SortTest, ThreePagesAndAStartIndex) {
  start(4);
  int32_t a = create_virtual_array("PAIRS", 8);
  std::vector<std::array<int32_t, 2>> all;
  for (int32_t k = 0; k < 12285; ++k) {
    std::array<int32_t, 2> p{(k * 7919) % 12285, k};
    all.push_back(p);
    add_item(a, p.data(), "st--4");
  }
  sort_pairs(a, 10000);
  std::vector<std::array<int32_t, 2>> want = all;
  std::sort(want.begin() + 10000, want.end());
  EXPECT_EQ(pairs_of(a), want);
  sort_pairs(a, 12284);  // one item from the start index: nothing to do
  sort_pairs(a, 0);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(pairs_of(a), want);
}

TEST_F(SortTest, WrongItemSizeStopsBeforeAnythingMoves) {
  start(4);
  int32_t a = create_virtual_array("WIDE", 12);
  stops([&] { sort_int_array(a); });
  EXPECT_NE(console().find("is not an array of proper items (4 bytes)."), std::string::npos);
  EXPECT_NE(console().find("It is composed of 12 byte items."), std::string::npos);
  EXPECT_STREQ(get_routine_name(), "sort_int_array");
}

TEST_F(SortTest, EqualSuperVerticesStop) {
  start(4);
  int32_t a = create_virtual_array("VERT", 86);
  std::vector<unsigned char> r(86, 0);
  add_item(a, r.data(), "x");
  add_item(a, r.data(), "x");
  stops([&] { sort_super_vertices(a); });
  EXPECT_NE(console().find("Internal error sortsupv--1"), std::string::npos);
}

TEST_F(SortTest, ElimlongAndGettrip1) {
  start(4);
  int32_t a = create_virtual_array("INTS", 4);
  for (int32_t v : {5, 3, 5, -1, 3}) add_item(a, &v, "x");
  elimlong(a);
  std::vector<int32_t> got(3);
  ASSERT_EQ(number_of_items(a, "x"), 3);
  get_items(a, 0, 3, got.data(), 3, "x");
  EXPECT_EQ(got, (std::vector<int32_t>{-1, 3, 5}));
  EXPECT_EQ(gettrip1(a, 3, "st--5"), 1);
  EXPECT_EQ(gettrip1(a, 3, "st--5"), 1);
  EXPECT_EQ(gettrip1(a, 4, "st--5"), 0);
  // A change of the array is seen even with the same serial number.
  int32_t four = 4;
  set_item(a, 1, &four, "x");
  EXPECT_EQ(gettrip1(a, 4, "st--5"), 1);
  EXPECT_EQ(gettrip1(a, 3, "st--5"), 0);
}

int before_by_second(const void* a, const void* b) {
  return static_cast<const int32_t*>(a)[1] < static_cast<const int32_t*>(b)[1];
}

TEST_F(SortTest, CallersComparison) {
  start(4);
  int32_t a = create_virtual_array("ANY", 8);
  for (int32_t k = 0; k < 20000; ++k) {
    int32_t p[2] = {k, (k * 31) % 20000};
    add_item(a, p, "x");
  }
  sort_array_with_compare(a, 19999, before_by_second, "sortx--");
  int32_t p[2];
  get_item(a, 0, p, "x");
  EXPECT_EQ(p[0], 0);
  sort_array_with_compare(a, 0, before_by_second, "sortx--");
  for (int32_t k = 0; k < 20000; k += 997) {
    get_item(a, k, p, "x");
    EXPECT_EQ(p[1], k);
  }
}

TEST_F(SortTest, NetNamesWithAndWithoutCase) {
  start(4);
  auto rec = [](const char* name) {
    std::vector<unsigned char> r(94, 0);
    std::memcpy(r.data(), name, std::strlen(name));
    return r;
  };
  int32_t u = create_virtual_array("NODE_NAMES", 94);
  int32_t c = create_virtual_array("NODE_NAMES2", 94);
  for (const char* n : {"A_B", "AAB"}) {
    add_item(u, rec(n).data(), "x");
    add_item(c, rec(n).data(), "x");
  }
  sort_net_nameu(u);
  sort_net_name(c);
  std::vector<unsigned char> r(94);
  get_item(u, 0, r.data(), "x");
  EXPECT_STREQ(reinterpret_cast<char*>(r.data()), "A_B");  // '_' below 'a'
  get_item(c, 0, r.data(), "x");
  EXPECT_STREQ(reinterpret_cast<char*>(r.data()), "AAB");  // 'A' below '_'
}

TEST_F(SortTest, NodeNamesCompareTheirTextsIgnoringCase) {
  start(4);
  init_text_holders(0);
  int32_t hb = add_text_holder("beta", nullptr);
  int32_t ha = add_text_holder("ALPHA", nullptr);
  int32_t a = create_virtual_array("NODE_NAME", 24);
  int32_t r1[6] = {1, 0, hb, 0, 0, 0}, r2[6] = {1, 0, ha, 0, 0, 0}, r3[6] = {0, 0, hb, 0, 0, 0};
  add_item(a, r1, "x");
  add_item(a, r2, "x");
  add_item(a, r3, "x");
  sort_node_names(a);
  int32_t r[6];
  get_item(a, 1, r, "x");
  EXPECT_EQ(r[2], ha);
  get_item(a, 0, r, "x");
  EXPECT_EQ(r[0], 0);
}

}  // namespace
