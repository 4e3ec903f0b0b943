// The paged store: pages, the pool and swapping, scans and the room search.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/database/store.h"
#include "tests/e2e/harness.h"

namespace {

using namespace editor::db;

// Markers go to byte 100 of a page, away from the page number at byte 16 that the first test reads
// back. put and get ask page_address afresh each time, because a page that was swapped out can
// return at another place in the pool. TearDown also runs when an ASSERT ends a test early.
struct Store : ::testing::Test {
  e2e::TempDir t;
  void TearDown() override { release_store(); }
  static void put(int32_t vp, int32_t marker) {
    int32_t pool = page_address(vp);
    std::memcpy(pool_page(pool) + 100, &marker, 4);
  }
  static int32_t get(int32_t vp) {
    int32_t pool = page_address(vp), v;
    std::memcpy(&v, pool_page(pool) + 100, 4);
    return v;
  }
};

TEST_F(Store, PagesComeBackFromTheSwapFilesWithTheirNumbers) {
  allocate_store(64, 4, t.path(), 8);
  ASSERT_TRUE(store.swapping);
  ASSERT_EQ(store.swap_names.size(), 1u);
  // Eighteen pages, 1 to 12 and -5 to 0, pass through a pool of four, so at least 14 of the 18
  // reads below must fetch their page back. The markers differ per page, such as 70 for page 7 and
  // -1003 for page -3, so mixed-up slots would show.
  for (int32_t vp = 1; vp <= 12; ++vp) put(vp, vp * 10);
  for (int32_t vp = -5; vp <= 0; ++vp) put(vp, vp - 1000);
  for (int32_t vp = 12; vp >= 1; --vp) EXPECT_EQ(get(vp), vp * 10) << vp;
  for (int32_t vp = -5; vp <= 0; ++vp) EXPECT_EQ(get(vp), vp - 1000) << vp;
  int32_t vp_no;
  std::memcpy(&vp_no, pool_page(page_address(7)) + 16, 4);
  EXPECT_EQ(vp_no, 7);
  // Slots are reused: 18 pages, a pool of 4, so at most 18 slots.
  EXPECT_LE(swap_slot_count(), 18);
  std::string swap = store.swap_names[0];
  EXPECT_TRUE(std::filesystem::exists(swap));
  release_store();
  EXPECT_FALSE(std::filesystem::exists(swap));
}

TEST_F(Store, WithoutAPoolLimitNothingIsSwapped) {
  allocate_store(2000, 2000, t.path(), 16);
  EXPECT_FALSE(store.swapping);
  EXPECT_TRUE(store.swap_names.empty());
  for (int32_t vp = 1; vp <= 300; ++vp) put(vp, vp);
  for (int32_t vp = 1; vp <= 300; ++vp) EXPECT_EQ(get(vp), vp);
  EXPECT_EQ(swap_slot_count(), 0);
  EXPECT_GT(store.committed, 300);  // the mapping grew as the pages came
}

TEST_F(Store, InsertionAndSqueezeKeepTheChains) {
  allocate_store(64, 64, t.path(), 8);
  uint8_t rec[64] = {};
  rec[0] = 1;
  for (int i = 0; i < 10; ++i) {
    // Odd i gives a selected record, so five of the ten are selected. Each record takes one slot
    // because rec[2] is 0, which leaves 255 - 10 = 245 free.
    rec[1] = i % 2 ? 0x30 : 0;
    insert_component(rec, 0, true);
  }
  EXPECT_EQ(store.level_selected, 5);
  EXPECT_EQ(store.level_ids, 10);
  int32_t vp = store.room_vp;
  EXPECT_EQ(free_of(vp), 245);
  uint8_t* page = pool_page(page_address(vp));
  // Delete three records, then squeeze.
  for (int s : {2, 5, 9}) page[s * kSlotBytes] |= 0x80;
  flags_of(vp) |= kPageDeleted;
  find_page_with_room(0, 0);
  squeeze_page(vp);
  EXPECT_EQ(free_of(vp), 248);
  // Of the deleted slots only 2 held a selected record, since those went to the even slots; the
  // chain that starts at byte 4 of the page is left with 5 - 1 = 4 records.
  int selected = 0;
  for (int s = page[4]; s; s = page[s * kSlotBytes + 4]) ++selected;
  EXPECT_EQ(selected, 4);
  // A page whose records are all deleted is released, resident and empty.
  for (int s = 1; s <= 7; ++s) page[s * kSlotBytes] |= 0x80;
  flags_of(vp) |= kPageDeleted;
  free_of(vp) = 255;
  squeeze_page(vp);
  EXPECT_EQ(free_of(vp), 255);
  EXPECT_EQ(flags_of(vp), kPageAllocated);
}

TEST_F(Store, ScansReturnResidentPagesFirstInOrder) {
  allocate_store(64, 3, t.path(), 8);
  for (int32_t vp = 1; vp <= 6; ++vp) {
    page_address(vp);
    flags_of(vp) |= 0x10;
  }
  // Residency is noted before the scan starts, because that is the state its order is compared
  // with.
  std::vector<int32_t> seen, resident;
  for (int32_t vp = 1; vp <= 6; ++vp)
    if (page_resident(vp)) resident.push_back(vp);
  next_flagged_page(0, 0, false);
  while (next_flagged_page(0x30, 0x30, false)) seen.push_back(store.scan_vp);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + long(resident.size())), resident);
  for (int32_t vp = 1; vp <= 6; ++vp) EXPECT_EQ(flags_of(vp) & 0x30, 0);
}

}  // namespace
