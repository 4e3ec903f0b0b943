#include "support.h"

#include <algorithm>
#include <array>
#include <random>

#include "verify/runtime/lead_sort.h"
#include "verify/runtime/sortarray.h"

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

TEST_F(SortTest, NumbersAndPairsSortAsSignedNumbersToTheExtremes) {
  start(4);
  std::mt19937 rng(7);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  auto value = [&] {
    const uint32_t r = rng();
    return r % 4 == 0 ? extremes[r / 4 % 7] : int32_t(rng());
  };
  for (int32_t n : {3, 24, 25, 5000, 40000}) {
    int32_t ints = create_virtual_array("INTS", 4);
    int32_t pairs = create_virtual_array("PAIRS", 8);
    std::vector<int32_t> want_ints;
    std::vector<std::array<int32_t, 2>> want_pairs;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t v = value();
      want_ints.push_back(v);
      add_item(ints, &v, "x");
      const std::array<int32_t, 2> p{value() % 3, value()};
      want_pairs.push_back(p);
      add_item(pairs, p.data(), "x");
    }
    sort_int_array(ints);
    sort_pairs(pairs, 0);
    std::sort(want_ints.begin(), want_ints.end());
    std::sort(want_pairs.begin(), want_pairs.end());
    std::vector<int32_t> got(static_cast<size_t>(n));
    get_items(ints, 0, n, got.data(), n, "x");
    EXPECT_EQ(got, want_ints) << n;
    EXPECT_EQ(pairs_of(pairs), want_pairs) << n;
    release_virtual_array(ints, "x");
    release_virtual_array(pairs, "x");
  }
}

TEST_F(SortTest, EqualKeysAcrossPagesComeOutInRunOrder) {
  start(5);
  // 16-byte placements sorted by their first int32 only; the rest rides along.
  // Within each page the keys are distinct (so the in-page heap sort has no
  // choice to make); across pages they repeat.  Every merge puts run 1's
  // record before run 2's equal one, so equal keys come out in page order:
  // exactly what a stable sort of the input gives.
  int32_t a = create_virtual_array("PLACEMENT", 16);
  const int32_t per_page = page_size(a, "x");
  ASSERT_GT(per_page, 100);
  const int32_t n = per_page * 5 + per_page / 3;  // six runs, the last one short
  std::vector<std::array<int32_t, 4>> want;
  for (int32_t k = 0; k < n; ++k)
    want.push_back({int32_t((int64_t(k % per_page) * 7919) % per_page), k, -k, 3});
  for (auto& r : want) add_item(a, r.data(), "st--2");
  sort_text_placements(a);
  std::vector<std::array<int32_t, 4>> got(want.size());
  get_items(a, 0, int32_t(got.size()), got.data(), int32_t(got.size()), "x");
  std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k)
    ASSERT_EQ(got[k], want[k]) << "item " << k << " (key " << want[k][0] << ")";
}

// An array small beside the page buffers is sorted in memory, a larger one
// through the store's merge passes: the two must leave one order, to the
// order of equal records (within a page the heap sort parts equal keys, and
// across pages the merges keep runs in order).
TEST_F(SortTest, SortInMemoryGivesTheOrderOfTheMergePasses) {
  std::vector<std::vector<std::array<int32_t, 4>>> results;
  for (int buffers : {5, 400}) {
    reset_runtime();
    start(buffers);
    int32_t a = create_virtual_array("PLACEMENT", 16);
    const int32_t n = page_size(a, "x") * 9 + 77;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> key(0, 40);
    for (int32_t k = 0; k < n; ++k) {
      int32_t r[4] = {key(rng), k, -k, 5};
      add_item(a, r, "x");
    }
    sort_text_placements(a);
    std::vector<std::array<int32_t, 4>> got(static_cast<size_t>(n));
    get_items(a, 0, n, got.data(), n, "x");
    for (size_t k = 1; k < got.size(); ++k) ASSERT_LE(got[k - 1][0], got[k][0]) << buffers << " buffers, item " << k;
    // The small pool spills the array to its scratch file on the way.
    if (buffers == 5) {
      EXPECT_GT(get_page_write_count(), 0);
    }
    results.push_back(got);
    close_virtual_arrays();
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0] == results[1]);
}

TEST_F(SortTest, EqualRecordsInOnePage) {
  start(4);
  // Below 25 records the step-back exchange keeps equal records in order; from
  // 25 on the heap sort takes them apart: with every key equal each step swaps
  // the heap's top with its last place, so the first record ends last and the
  // others keep their order.
  for (int32_t count : {24, 25, 40}) {
    int32_t a = create_virtual_array("PLACEMENT", 16);
    for (int32_t k = 0; k < count; ++k) {
      int32_t r[4] = {7, k, 0, 0};
      add_item(a, r, "x");
    }
    sort_text_placements(a);
    std::vector<int32_t> order;
    for (int32_t k = 0; k < count; ++k) {
      int32_t r[4];
      get_item(a, k, r, "x");
      order.push_back(r[1]);
    }
    std::vector<int32_t> want;
    for (int32_t k = count < 25 ? 0 : 1; k < count; ++k) want.push_back(k);
    if (count >= 25) want.push_back(0);
    EXPECT_EQ(order, want) << count << " records";
    release_virtual_array(a, "x");
  }
}

// Large records are sorted in a page by moving their numbers, small ones
// by moving the records: both must give one order, equal keys included; and
// so must a comparison that offers the heap sort a coarser number key (equal
// for records that it orders, which then decides them).
TEST_F(SortTest, LargeAndSmallRecordsOfEqualKeysSortAlike) {
  struct KeyBefore {
    bool operator()(const unsigned char* a, const unsigned char* b) const {
      return record_i32(a, 0) < record_i32(b, 0);
    }
  };
  struct CoarseKeyBefore : KeyBefore {
    uint64_t key(const unsigned char* r) const { return uint64_t(record_i32(r, 0) / 2); }
  };
  std::mt19937 rng(77);
  for (int32_t count : {25, 26, 100, 315}) {
    for (int32_t keys : {1, 3, 50, 1000, 1 << 30}) {
      std::uniform_int_distribution<int32_t> d(0, keys - 1);
      std::vector<std::array<int32_t, 2>> small(static_cast<size_t>(count));  // 8 bytes: moved as records
      std::vector<std::array<int32_t, 6>> large(static_cast<size_t>(count));  // 24 bytes: moved by number
      for (int32_t k = 0; k < count; ++k) {
        const int32_t key = d(rng);
        small[size_t(k)] = {key, k};
        large[size_t(k)] = {key, k, -k, 1, 2, 3};
      }
      std::vector<std::array<int32_t, 6>> keyed = large;
      FixedRecordOps<8, KeyBefore> small_ops{};
      FixedRecordOps<24, KeyBefore> large_ops{};
      FixedRecordOps<24, CoarseKeyBefore> keyed_ops{};
      sort_in_page(reinterpret_cast<unsigned char*>(small.data()), count, small_ops);
      sort_in_page(reinterpret_cast<unsigned char*>(large.data()), count, large_ops);
      sort_in_page(reinterpret_cast<unsigned char*>(keyed.data()), count, keyed_ops);
      for (int32_t k = 0; k < count; ++k) {
        const auto& r = large[size_t(k)];
        ASSERT_EQ(r[1], small[size_t(k)][1]) << count << " records, " << keys << " keys, place " << k;
        ASSERT_EQ(keyed[size_t(k)], r) << count << " records, " << keys << " keys, place " << k;
        ASSERT_EQ(r[2], -r[1]);
        ASSERT_EQ(r[5], 3);
        if (k > 0) {
          ASSERT_LE(large[size_t(k - 1)][0], r[0]);
        }
      }
    }
  }
}

// The stable sort of the in-memory sort's entries, around its lengths that
// matter (below, at and above one insertion run, halves of odd and even
// length, one merge pass more), with few and many equal records and with a
// key that decides only in part, gives std::stable_sort's order.
TEST_F(SortTest, EntriesSortStablyAsTheLibrarySortDoes) {
  struct Coarse {
    bool operator()(const unsigned char* a, const unsigned char* b) const {
      return record_i32(a, 0) / 4 < record_i32(b, 0) / 4;
    }
  };
  std::mt19937 rng(2024);
  for (size_t count : {0, 1, 2, 6, 7, 8, 13, 14, 15, 16, 27, 28, 29, 57, 100, 449, 1001, 4099}) {
    for (int32_t values : {1, 2, 9, 1 << 20}) {
      std::uniform_int_distribution<int32_t> d(0, values - 1);
      std::vector<int32_t> records(count);
      for (auto& r : records) r = d(rng);
      const auto* base = reinterpret_cast<const unsigned char*>(records.data());
      for (bool keyed : {false, true}) {
        std::vector<SortEntry> entries(count), room(count / 2 + 1);
        for (size_t k = 0; k < count; ++k)
          entries[k] = SortEntry{keyed ? uint64_t(records[k] / 8) : 0, int32_t(k)};
        std::vector<SortEntry> want = entries;
        auto by = [&](const SortEntry& a, const SortEntry& b) {
          if (a.key != b.key) return a.key < b.key;
          return Coarse{}(base + 4 * size_t(a.index), base + 4 * size_t(b.index));
        };
        std::stable_sort(want.begin(), want.end(), by);
        if (keyed)
          stable_sort_entries(entries.data(), count, room.data(), EntryBefore<Coarse, true>{Coarse{}, base, 4});
        else
          stable_sort_entries(entries.data(), count, room.data(), EntryBefore<Coarse, false>{Coarse{}, base, 4});
        for (size_t k = 0; k < count; ++k)
          ASSERT_EQ(entries[k].index, want[k].index) << count << " entries, " << values << " values, keyed " << keyed
                                                     << ", place " << k;
      }
    }
  }
}

// A keyed comparison's records sorted in memory, where their keys all
// differ (the keys alone order them) and where some are equal (the records
// decide), come out as a stable sort of the records gives and as the merge
// passes leave them.
TEST_F(SortTest, KeyedRecordsSortInMemoryAsByTheirComparison) {
  struct KeyedBefore {
    bool operator()(const unsigned char* a, const unsigned char* b) const {
      if (record_i32(a, 0) != record_i32(b, 0)) return record_i32(a, 0) > record_i32(b, 0);
      return record_i32(a, 4) < record_i32(b, 4);
    }
    uint64_t key(const unsigned char* r) const { return ~(uint32_t(record_i32(r, 0)) ^ 0x80000000u); }
  };
  // A negative spread: keys of three values, second fields of two, and about
  // half the records copies of the one before (equal records alike in every
  // byte, beside equal ones that are not, in one page).
  for (int32_t spread : {0, 3, 100, 1 << 20, -3}) {
    std::vector<std::vector<std::array<int32_t, 6>>> results;
    for (int buffers : {5, 400}) {
      reset_runtime();
      start(buffers);
      int32_t a = create_virtual_array("KEYED", 24);
      const int32_t n = page_size(a, "x") * 40 + 13;
      std::mt19937 rng(uint32_t(5 + spread));
      std::vector<std::array<int32_t, 6>> want;
      for (int32_t k = 0; k < n; ++k) {
        // No spread: every key differs (a shuffle of the numbers, negative
        // ones among them); else keys repeat, with the second field apart
        // (the widest spread sets keys of more than 16 bits, a few equal).
        if (spread < 0) {
          if (k > 0 && rng() % 2 == 0) want.push_back(want.back());
          else want.push_back({int32_t(rng() % uint32_t(-spread)), int32_t(rng() % 2), k, -k, 1, 2});
          continue;
        }
        const int32_t key = spread == 0 ? int32_t((int64_t(k) * 7919) % n) - n / 2 : int32_t(rng() % uint32_t(spread));
        want.push_back({key, int32_t(rng() % 1000), k, -k, 1, 2});
      }
      for (auto& r : want) add_item(a, r.data(), "x");
      sort_records<24, KeyedBefore>(a, "keyed");
      std::vector<std::array<int32_t, 6>> got(want.size());
      get_items(a, 0, n, got.data(), n, "x");
      std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
        return KeyedBefore{}(reinterpret_cast<const unsigned char*>(x.data()),
                             reinterpret_cast<const unsigned char*>(y.data()));
      });
      // Records equal in the comparison have no one order: only the fields
      // compared are checked against the stable sort.
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k][0], want[k][0]) << spread << " spread, " << buffers << " buffers, item " << k;
        ASSERT_EQ(got[k][1], want[k][1]) << spread << " spread, " << buffers << " buffers, item " << k;
        ASSERT_EQ(got[k][3], -got[k][2]);
      }
      if (spread == 0) {
        ASSERT_EQ(got, want) << buffers << " buffers";
      }
      results.push_back(got);
      close_virtual_arrays();
    }
    EXPECT_TRUE(results[0] == results[1]) << spread << " spread";
  }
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

namespace {

// A record of the given size with int32/int16 fields set at byte offsets.
struct Field {
  int offset;
  int bytes;
  int32_t value;
};
std::vector<unsigned char> record_of(int size, std::initializer_list<Field> fields) {
  std::vector<unsigned char> r(size_t(size), 0);
  for (const Field& f : fields) {
    if (f.bytes == 2) {
      int16_t v = int16_t(f.value);
      std::memcpy(r.data() + f.offset, &v, 2);
    } else {
      std::memcpy(r.data() + f.offset, &f.value, 4);
    }
  }
  return r;
}

class ExtractorSortTest : public SortTest {
 protected:
  // Sorts the records with the instance and gives back the int32 at tag_offset
  // of each record, in the new order.
  std::vector<int32_t> sorted_tags(void (*sort)(int32_t), int size,
                                   const std::vector<std::vector<unsigned char>>& records,
                                   int tag_offset) {
    int32_t a = create_virtual_array("RECORDS", size);
    for (const auto& r : records) add_item(a, r.data(), "x");
    sort(a);
    std::vector<int32_t> tags;
    std::vector<unsigned char> r(static_cast<size_t>(size));
    for (int32_t k = 0; k < number_of_items(a, "x"); ++k) {
      get_item(a, k, r.data(), "x");
      tags.push_back(record_i32(r.data(), tag_offset));
    }
    release_virtual_array(a, "x");
    return tags;
  }
};

TEST_F(ExtractorSortTest, KeysOfTheExtractorsRecords) {
  start(4);
  init_text_holders(0);
  // compare_nocase folds to upper case, so '_' sorts after the letters.
  int32_t aab = add_text_holder("aab", nullptr);
  int32_t a_b = add_text_holder("A_B", nullptr);
  int32_t aab2 = add_text_holder("AAB", nullptr);

  // Associations: connection @0, node @4; tag: stamp @8.
  EXPECT_EQ(sorted_tags(sort_association_by_conn, 20,
                        {record_of(20, {{0, 4, 5}, {4, 4, 2}, {8, 4, 1}}),
                         record_of(20, {{0, 4, 3}, {4, 4, 9}, {8, 4, 2}}),
                         record_of(20, {{0, 4, 5}, {4, 4, 1}, {8, 4, 3}})},
                        8),
            (std::vector<int32_t>{2, 3, 1}));

  // Connection names: connection @0 only; tag: x @10.
  EXPECT_EQ(sorted_tags(sort_connection_names_by_connect, 18,
                        {record_of(18, {{0, 4, 8}, {10, 4, 1}}), record_of(18, {{0, 4, -2}, {10, 4, 2}})}, 10),
            (std::vector<int32_t>{2, 1}));

  // Figures by number @0; tag: connection @4.
  EXPECT_EQ(sorted_tags(sort_figures_by_id, 22,
                        {record_of(22, {{0, 4, 40}, {4, 4, 1}}), record_of(22, {{0, 4, 7}, {4, 4, 2}})}, 4),
            (std::vector<int32_t>{2, 1}));

  // Figures by connection @4, kind @20 descending, label text ignoring case
  // (only when both have one), figure number @0; tag: cell @12.
  EXPECT_EQ(sorted_tags(sort_figures_by_connection_and_type, 22,
                        {record_of(22, {{0, 4, 1}, {4, 4, 2}, {20, 2, 128}, {12, 4, 1}}),
                         record_of(22, {{0, 4, 2}, {4, 4, 2}, {20, 2, 256}, {12, 4, 2}}),
                         record_of(22, {{0, 4, 3}, {4, 4, 2}, {20, 2, 8}, {8, 4, a_b}, {12, 4, 3}}),
                         record_of(22, {{0, 4, 9}, {4, 4, 2}, {20, 2, 8}, {8, 4, aab}, {12, 4, 4}}),
                         record_of(22, {{0, 4, 5}, {4, 4, 2}, {20, 2, 8}, {8, 4, aab2}, {12, 4, 5}}),
                         record_of(22, {{0, 4, 4}, {4, 4, 1}, {20, 2, 8}, {8, 4, a_b}, {12, 4, 6}})},
                        12),
            (std::vector<int32_t>{6, 2, 1, 5, 4, 3}));

  // ANY_INSTANCE by the figure number @72; tag: connection @76.
  EXPECT_EQ(sorted_tags(sort_any_by_id, 154,
                        {record_of(154, {{0, 2, 128}, {72, 4, 30}, {76, 4, 1}}),
                         record_of(154, {{0, 2, 256}, {72, 4, 10}, {76, 4, 2}}),
                         record_of(154, {{0, 2, 8}, {72, 4, 20}, {76, 4, 3}})},
                        76),
            (std::vector<int32_t>{2, 3, 1}));

  // ANY_INSTANCE by node @80, connection @76, kind @0 ascending; tag: figure @72.
  EXPECT_EQ(sorted_tags(sort_any_by_connection_and_type, 154,
                        {record_of(154, {{0, 2, 256}, {80, 4, 1}, {76, 4, 5}, {72, 4, 1}}),
                         record_of(154, {{0, 2, 128}, {80, 4, 1}, {76, 4, 5}, {72, 4, 2}}),
                         record_of(154, {{0, 2, 2}, {80, 4, 1}, {76, 4, 6}, {72, 4, 3}}),
                         record_of(154, {{0, 2, 1}, {80, 4, 0}, {76, 4, 9}, {72, 4, 4}})},
                        72),
            (std::vector<int32_t>{4, 2, 1, 3}));

  // Devices by the identification polygon's connection @73, type @42, figure
  // @69; tag: instance number @34.
  EXPECT_EQ(sorted_tags(sort_devices_by_numbers, 352,
                        {record_of(352, {{73, 4, 4}, {42, 2, 2}, {69, 4, 1}, {34, 4, 1}}),
                         record_of(352, {{73, 4, 4}, {42, 2, 1}, {69, 4, 8}, {34, 4, 2}}),
                         record_of(352, {{73, 4, 4}, {42, 2, 1}, {69, 4, 3}, {34, 4, 3}}),
                         record_of(352, {{73, 4, 2}, {42, 2, 9}, {69, 4, 9}, {34, 4, 4}})},
                        34),
            (std::vector<int32_t>{4, 3, 2, 1}));

  // Subcells by placed cell @0, number base @30; tag: editor number @38.
  EXPECT_EQ(sorted_tags(sort_subcells_for_pin_checks, 50,
                        {record_of(50, {{0, 4, 3}, {30, 4, 100}, {38, 4, 1}}),
                         record_of(50, {{0, 4, 3}, {30, 4, 10}, {38, 4, 2}}),
                         record_of(50, {{0, 4, 1}, {30, 4, 500}, {38, 4, 3}})},
                        38),
            (std::vector<int32_t>{3, 2, 1}));
}

// The instances of the connection and zone records: their keys, in order.
TEST_F(ExtractorSortTest, KeysOfTheConnectionAndZoneRecords) {
  start(4);
  // Flagged connections by first @0, then second @4; tag: the second.
  EXPECT_EQ(sorted_tags(sort_flagged_connections, 10,
                        {record_of(10, {{0, 4, 7}, {4, 4, 2}, {8, 2, 1}}),
                         record_of(10, {{0, 4, 3}, {4, 4, 9}, {8, 2, 2}}),
                         record_of(10, {{0, 4, 7}, {4, 4, 1}, {8, 2, 3}})},
                        4),
            (std::vector<int32_t>{9, 1, 2}));
  // Node makers by group @8, then connection number @0; tag: next @4.
  EXPECT_EQ(sorted_tags(sort_node_maker_by_transform, 14,
                        {record_of(14, {{0, 4, 9}, {8, 4, 4}, {4, 4, 1}}),
                         record_of(14, {{0, 4, 5}, {8, 4, 4}, {4, 4, 2}}),
                         record_of(14, {{0, 4, 8}, {8, 4, 1}, {4, 4, 3}})},
                        4),
            (std::vector<int32_t>{3, 2, 1}));
  // Zone-zone records by the parent zone @32 only, equal ones in their
  // order; tag: first child @16.
  EXPECT_EQ(sorted_tags(sort_zone_zones_zones_by_upward_zone, 36,
                        {record_of(36, {{32, 4, 6}, {16, 4, 1}, {0, 4, 1}}),
                         record_of(36, {{32, 4, 2}, {16, 4, 2}, {0, 4, 9}}),
                         record_of(36, {{32, 4, 6}, {16, 4, 3}, {0, 4, 0}})},
                        16),
            (std::vector<int32_t>{2, 1, 3}));
  // Zone records of any size by their own number @45; tag: item @24.
  EXPECT_EQ(sorted_tags(sort_zones, 52,
                        {record_of(52, {{45, 4, 30}, {24, 4, 1}, {40, 4, 1}}),
                         record_of(52, {{45, 4, 10}, {24, 4, 2}, {40, 4, 3}}),
                         record_of(52, {{45, 4, 20}, {24, 4, 3}, {40, 4, 2}})},
                        24),
            (std::vector<int32_t>{2, 3, 1}));
}

TEST_F(ExtractorSortTest, AnyInstanceOfNoKnownKindStops) {
  const std::pair<void (*)(int32_t), const char*> cases[] = {
      {sort_any_by_id, "Internal error sortaid--"},
      {sort_any_by_connection_and_type, "Internal error sortacon--"}};
  for (const auto& [sort, message] : cases) {
    reset_runtime();
    start(4);
    int32_t a = create_virtual_array("FIGURES", 154);
    add_item(a, record_of(154, {{0, 2, 128}}).data(), "x");
    add_item(a, record_of(154, {{0, 2, 0x200}}).data(), "x");
    stops([&] { sort(a); });
    EXPECT_NE(console().find(message), std::string::npos) << message;
  }
}

}  // namespace

namespace {

// A protected array (the extractor's node names are) is sorted in place
// across pages: the merge must neither release it nor drop its protection.
TEST_F(SortTest, AProtectedArraySortsAcrossPagesAndStaysProtected) {
  start(4);
  int32_t a = create_virtual_array("NAMES", 8);
  std::vector<std::array<int32_t, 2>> want;
  for (int32_t k = 0; k < 12285; ++k) {
    std::array<int32_t, 2> p{(k * 7919) % 12285, k};
    want.push_back(p);
    add_item(a, p.data(), "st--p");
  }
  protect_virtual_array(a, "st--p");
  sort_pairs(a, 0);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(pairs_of(a), want);
  EXPECT_STREQ(describe_virtual_array(a, 0), "NAMES");
  // Still protected: releasing it stops the run.
  stops([&] { release_virtual_array(a, "st--q"); });
  unprotect_virtual_array(a, "st--r");
  release_virtual_array(a, "st--s");
}

}  // namespace

namespace {

// Sorting by a leading key agrees with std::sort, whether the leads lie
// close together (counted out, with runs both short and long) or far apart,
// below zero or not, and whether the items come in no order or already
// stand in a few ascending runs (merged), in one, or in more runs than are
// merged.
TEST(SortByLeadTest, AgreesWithStdSort) {
  struct Case {
    const char* name;
    int64_t low, high;  // the leads' range
    size_t count;
    size_t runs;  // 0: the items in no order, else sorted in that many pieces
  };
  const Case cases[] = {
      {"close", 1, 300, 2000, 0},
      {"long runs", 5, 8, 500, 0},
      {"below zero", -40, 40, 900, 0},
      {"far apart", -2000000000, 2000000000, 700, 0},
      {"one", 3, 3, 1, 0},
      {"none", 0, 0, 0, 0},
      {"in order", -2000000000, 2000000000, 700, 1},
      {"two runs", 1, 300, 2000, 2},
      {"odd runs far apart", -2000000000, 2000000000, 3001, 7},
      {"most runs merged", 1, 100000, 6400, 64},
      {"too many runs", 1, 100000, 6500, 65},
      {"runs of one and two", -5, 5, 97, 60},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    std::uniform_int_distribution<int64_t> lead(c.low, c.high);
    std::vector<std::array<int32_t, 3>> items;
    for (size_t k = 0; k < c.count; ++k) items.push_back({int32_t(lead(rng)), int32_t(rng() % 50), int32_t(k)});
    auto before = [](const std::array<int32_t, 3>& a, const std::array<int32_t, 3>& b) {
      return a[0] != b[0] ? a[0] < b[0] : a[1] != b[1] ? a[1] > b[1] : a[2] < b[2];
    };
    for (size_t r = 0; r < c.runs; ++r)
      std::sort(items.begin() + std::ptrdiff_t(c.count * r / c.runs),
                items.begin() + std::ptrdiff_t(c.count * (r + 1) / c.runs), before);
    std::vector<std::array<int32_t, 3>> want = items;
    std::sort(want.begin(), want.end(), before);
    sort_by_lead(items, [](const std::array<int32_t, 3>& a) { return a[0]; }, before);
    EXPECT_EQ(items, want) << c.name;
  }
}

// Leads spread wide go to the caller's sort, and only they: a sort of the
// keys by their digits, as the figure sweep gives its keyed lines, leaves
// the entries in the order of std::sort, equal keys by their number.
TEST(SortByLeadTest, WideLeadsGoToTheCallersSort) {
  using runtime::SortEntry;
  auto lead = [](const SortEntry& e) { return e.key >> 32; };
  auto before = [](const SortEntry& a, const SortEntry& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  };
  int wide_sorts = 0;
  auto by_digits = [&](std::vector<SortEntry>& items, auto) {
    ++wide_sorts;
    std::vector<SortEntry> room(items.size());
    runtime::radix_sort_entries(items.data(), room.data(), items.size());
  };
  std::mt19937 rng(5);
  for (const uint32_t spread : {200u, 4000000000u}) {
    std::vector<SortEntry> items;
    for (int32_t k = 0; k < 5000; ++k) {
      // Some keys twice, to show that equal keys keep their order.
      const uint64_t key = (uint64_t(rng() % spread) << 32) | (rng() % 3);
      items.push_back({key, k});
    }
    std::vector<SortEntry> want = items;
    std::sort(want.begin(), want.end(), before);
    const int sorts_before = wide_sorts;
    sort_by_lead(items, lead, before, by_digits);
    EXPECT_EQ(wide_sorts - sorts_before, spread > 1000000 ? 1 : 0) << spread;
    ASSERT_EQ(items.size(), want.size());
    for (size_t k = 0; k < items.size(); ++k) {
      EXPECT_EQ(items[k].key, want[k].key) << spread << " at " << k;
      EXPECT_EQ(items[k].index, want[k].index) << spread << " at " << k;
    }
  }
}

}  // namespace
