/*
 * Tests the store of virtual arrays, whose pages move between a small pool of buffers and scratch
 * files. A test starts the store with few buffers, fills arrays until pages have to leave memory,
 * and reads the items back by copy, by pointer or by runs. Other tests cover limits, bulk release,
 * serialised arrays, scratch files and locks. A call that must abort runs inside stops; where a
 * test goes on to use the store afterwards, it first calls reset_runtime and start again, and
 * array numbers from before are then no longer valid.
 */
#include "support.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class VirtualTest : public RuntimeTest {
 protected:
  // Brings up the heap before the store, as every use here does. Few buffers force pages out
  // early, and arrays is the number of arrays that may exist at once.
  void start(int buffers, const std::string& dirs = "", int arrays = 20) {
    init_heap(50, 0, 8, 1000, 48.0, 1);
    init_virtual_arrays(dirs.c_str(), "", arrays, 4, buffers, 0, 64.0);
  }
  std::vector<std::string> scratch_files() {
    std::vector<std::string> out;
    // Finding the prefix at position 0 with rfind tests for a leading match only. Files of any
    // owner count, not just those of the running store.
    for (const std::string& n : dir_.list())
      if (n.rfind("$VIRTSCRA", 0) == 0) out.push_back(n);
    return out;
  }
};

TEST_F(VirtualTest, ItemsOfAnySizeThroughFewBuffers) {
  start(4);
  int32_t a = create_virtual_array("BIG", 1000);
  std::vector<char> item(1000);
  // A page holds 32 items of 1000 bytes, so 500 items need 16 pages and four buffers cannot keep
  // them. The number in the first four bytes and the fill in the last one show whether an item
  // came back whole and from the right place.
  for (int k = 0; k < 500; ++k) {
    std::fill(item.begin(), item.end(), char(k % 97));
    std::memcpy(item.data(), &k, 4);
    EXPECT_EQ(add_item(a, item.data(), "vt--1"), k);
  }
  EXPECT_GT(get_page_write_count(), 0);
  // Going backwards in steps of seven visits pages that left the buffers long ago, so they must be
  // read back.
  for (int k = 499; k >= 0; k -= 7) {
    get_item(a, k, item.data(), "vt--2");
    int32_t got;
    std::memcpy(&got, item.data(), 4);
    EXPECT_EQ(got, k);
    EXPECT_EQ(item[999], char(k % 97));
  }
  EXPECT_EQ(number_of_items(a, "vt--3"), 500);
  EXPECT_EQ(page_size(a, "vt--4"), 32);
}

TEST_F(VirtualTest, LimitsOfSizesAndSlots) {
  start(4, "", 3);
  // An item of 32760 bytes fills a page alone, which makes it the largest size allowed.
  EXPECT_EQ(page_size(create_virtual_array("ONE", 32760), "x"), 1);
  stops([] { create_virtual_array("TOO", 32761); });
  EXPECT_NE(console().find("Attempt to open virtual array with 32761 byte items--max=32760."),
            std::string::npos);
  reset_runtime();
  start(4, "", 3);
  int32_t a1 = create_virtual_array("A1", 4);
  create_virtual_array("A2", 4);
  int32_t a3 = create_virtual_array("A3", 4);
  int32_t serial3 = get_virtual_array_serial(a3);
  release_virtual_array(a3, "vt--5");
  int32_t again = create_virtual_array("A4", 4);
  // The number of a released array is given out again, so a number alone does not identify an
  // array. The serial differs and tells the old array from the new one.
  EXPECT_EQ(again, a3);
  EXPECT_NE(get_virtual_array_serial(again), serial3);
  // Three slots are taken again by A1, A2 and A4, so one more array has to stop the run.
  stops([] { create_virtual_array("A5", 4); });
  EXPECT_NE(console().find("Attempt to allocate more than 3 virtual arrays."), std::string::npos);
  reset_runtime();
  start(4, "", 3);
  a1 = create_virtual_array("P", 4);
  protect_virtual_array(a1, "vt--6");
  stops([&] { release_virtual_array(a1, "vt--7"); });
  EXPECT_NE(console().find("attempt to release protected virtual array P[1]"), std::string::npos);
}

TEST_F(VirtualTest, ItemOperationEdges) {
  start(6);
  int32_t a = create_virtual_array("EDGES", 8);
  int64_t v = 0;
  EXPECT_EQ(next_item(a, &v, "vt--8"), 0);
  for (int64_t k = 0; k < 10; ++k) add_item(a, &k, "vt--9");
  stops([&] { get_item(a, 10, &v, "vt--10"); });
  EXPECT_NE(console().find("Internal error at vt--10:\n"), std::string::npos);
  EXPECT_NE(console().find("Attempt to access vitrual array EDGES[1] item  10 of 9"), std::string::npos);
  reset_runtime();
  start(6);
  a = create_virtual_array("EDGES", 8);
  for (int64_t k = 0; k < 10; ++k) add_item(a, &k, "vt--9");
  int64_t x = 77;
  // Writing at the index equal to the count appends. One position further, index 12 with 11 items,
  // would leave a gap, and set_item stops the run there.
  set_item(a, 10, &x, "vt--11");
  EXPECT_EQ(number_of_items(a, "vt--12"), 11);
  stops([&] { set_item(a, 12, &x, "vt--13"); });
  reset_runtime();
  start(6);
  a = create_virtual_array("EDGES", 8);
  for (int64_t k = 0; k < 10; ++k) add_item(a, &k, "vt--9");
  // The range starts at item 5 and covers two items, so the third call reports the end although
  // items 7 to 9 exist. It also zeroes v, which is why v is set to 99 first.
  reset_next_n_items(a, 5, 2, "vt--14");
  EXPECT_EQ(next_item(a, &v, "vt--15"), 1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(next_item(a, &v, "vt--15"), 1);
  EXPECT_EQ(v, 6);
  v = 99;
  EXPECT_EQ(next_item(a, &v, "vt--15"), 0);
  EXPECT_EQ(v, 0);
  int64_t buf[20];
  EXPECT_EQ(get_items(a, 10, 5, buf, 20, "vt--16"), 0);
  // The result is bounded by the room in buf as well as by the array: two items fit, so 8 and 9
  // arrive out of the 100 asked for.
  EXPECT_EQ(get_items(a, 8, 100, buf, 2, "vt--17"), 2);
  EXPECT_EQ(buf[1], 9);
  int64_t far[2] = {5, 6};
  // Unlike set_item, set_items may start beyond the end. Items 10 to 19 come into being as zeros,
  // and the count becomes 20 + 2 = 22.
  set_items(a, 20, 2, far, "vt--18");
  EXPECT_EQ(number_of_items(a, "vt--19"), 22);
  get_item(a, 15, &v, "vt--20");
  EXPECT_EQ(v, 0);
  int32_t got = -1;
  EXPECT_EQ(get_items_pointer(a, 0, 22, 3, 0, &got, "vt--21"), nullptr);
  EXPECT_EQ(got, 0);
  int32_t b = create_virtual_array("FRESH", 8);
  void* p = to_set_items(b, 0, 5000, &got, "vt--22");
  EXPECT_NE(p, nullptr);
  // The pointer covers one page, and 32760 / 8 = 4095 items fit there. The count already includes
  // them before the caller has written any, so the caller must fill them.
  EXPECT_EQ(got, 4095);
  EXPECT_EQ(number_of_items(b, "vt--23"), 4095);
  unlock(b, 1, "vt--24");
  stops([&] { get_items(a, -1, 2, buf, 20, "vt--25"); });
}

TEST_F(VirtualTest, PageRunsHandEachItemOnceWhereItLiesOrThroughACopy) {
  start(6);
  const int32_t a = create_virtual_array("RUNS", 8), b = create_virtual_array("INNER", 8);
  for (int64_t k = 0; k < 10000; ++k) add_item(a, &k, "vt--60");
  for (int64_t k = 0; k < 300; ++k) add_item(b, &k, "vt--61");
  // Runs end at the pages' ends (4,095 items of 8 bytes a page), offsets
  // count from first, and every item comes once, in order.
  std::vector<std::pair<int32_t, int32_t>> runs;
  int64_t next = 100;
  EXPECT_EQ(each_run<int64_t>(a, 100, 9000, 0, "vt--62", [&](int64_t* run, int32_t n, int32_t at) {
              runs.push_back({at, n});
              for (int32_t i = 0; i < n; ++i) EXPECT_EQ(run[i], next++);
            }),
            9000);
  // The first run is short because it starts 100 items into the page: 4095 - 100 = 3995. The last
  // one takes what remains, 9000 - 3995 - 4095 = 910.
  EXPECT_EQ(runs, (std::vector<std::pair<int32_t, int32_t>>{{0, 3995}, {3995, 4095}, {8090, 910}}));
  // Changes are kept in place, and through the copy a run inside another's
  // callback goes by.
  int inner_calls = 0;
  each_run<int64_t>(a, 0, 10000, 1, "vt--63", [&](int64_t* run, int32_t n, int32_t) {
    for (int32_t i = 0; i < n; ++i) run[i] *= 2;
    // The outer array of 10000 items gives three runs. The counter lets only the first one change
    // the inner array, or its items would gain 1000 three times.
    if (inner_calls++ == 0) {
      EXPECT_EQ(each_run<int64_t>(b, 10, 290, 1, "vt--64",
                                  [&](int64_t* inner, int32_t m, int32_t) {
                                    for (int32_t i = 0; i < m; ++i) inner[i] += 1000;
                                  }),
                290);
    }
  });
  int64_t v = 0;
  // These are the first item, the last of page one, the first of page two and the last of all,
  // where an error at a page boundary would show.
  for (int32_t k : {0, 4094, 4095, 9999}) {
    get_item(a, k, &v, "vt--65");
    EXPECT_EQ(v, 2 * k);
  }
  // Item 9 lies just before the inner range of 10 to 299 and must keep its value, while both ends
  // of the range have gained 1000.
  get_item(b, 9, &v, "vt--66");
  EXPECT_EQ(v, 9);
  get_item(b, 10, &v, "vt--66");
  EXPECT_EQ(v, 1010);
  get_item(b, 299, &v, "vt--66");
  EXPECT_EQ(v, 1299);
  // A range past the end stops where the array does.
  EXPECT_EQ(each_run<int64_t>(a, 9990, 50, 0, "vt--67", [](int64_t*, int32_t, int32_t) {}), 10);
  // An empty range must not reach the callback at all, which would fail the test.
  EXPECT_EQ(each_run<int64_t>(a, 5, 0, 0, "vt--67", [](int64_t*, int32_t, int32_t) { FAIL(); }), 0);
  // Records of another size are not read as these.
  stops([&] { each_run<int32_t>(a, 0, 10, 0, "vt--68", [](int32_t*, int32_t, int32_t) {}); });
  EXPECT_NE(console().find("Internal error vt--68"), std::string::npos);
}

TEST_F(VirtualTest, PeekedItemsLieInTheirPageUpToItsEnd) {
  start(6);
  // More pages than buffers: the first pages are read back from the scratch
  // file when peeked at.
  const int32_t a = create_virtual_array("PEEK", 8);
  // At 4095 items a page, 40000 items take ten pages, against six buffers.
  for (int64_t k = 0; k < 40000; ++k) add_item(a, &k, "vt--70");
  std::vector<std::pair<int32_t, int32_t>> runs;
  int64_t next = 100;
  int32_t at = 100;
  while (at < 9100) {
    // Set to -1 so that a call which leaves got untouched cannot pass for an answer.
    int32_t got = -1;
    // Each call asks for all that is left and gets at most the rest of one page. The items are
    // read before the next call, and at moves on by what was given.
    const auto* run = static_cast<const int64_t*>(peek_items(a, at, 9100 - at, &got, "vt--71"));
    ASSERT_NE(run, nullptr);
    runs.push_back({at, got});
    for (int32_t i = 0; i < got; ++i) EXPECT_EQ(run[i], next++);
    at += got;
  }
  EXPECT_EQ(runs, (std::vector<std::pair<int32_t, int32_t>>{{100, 3995}, {4095, 4095}, {8190, 910}}));
  // Past the end nothing is handed over; a run is cut where the array ends.
  int32_t got = -1;
  EXPECT_EQ(peek_items(a, 40000, 5, &got, "vt--72"), nullptr);
  EXPECT_EQ(got, 0);
  EXPECT_NE(peek_items(a, 39998, 50, &got, "vt--72"), nullptr);
  EXPECT_EQ(got, 2);
  stops([&] { peek_items(a, -1, 2, &got, "vt--73"); });
}

TEST_F(VirtualTest, CutBackKeepsFivePageLocations) {
  start(6);
  // With one item to a page, 12 items are 12 pages, twice the number of buffers. Cutting back to
  // one and adding 12 more gives 13, so pages must be found correctly after their places were
  // given up.
  int32_t a = create_virtual_array("CUT", 32760);
  std::vector<char> item(32760, 'c');
  for (int k = 0; k < 12; ++k) add_item(a, item.data(), "vt--26");
  cut_back_virtual_array(a, 1, "vt--27");
  EXPECT_EQ(number_of_items(a, "vt--28"), 1);
  for (int k = 0; k < 12; ++k) add_item(a, item.data(), "vt--29");
  EXPECT_EQ(number_of_items(a, "vt--30"), 13);
  cut_back_virtual_array(a, 0, "vt--31");
  EXPECT_EQ(number_of_items(a, "vt--32"), 0);
}

TEST_F(VirtualTest, MovingKeepsTheDestinationsNameTickAndMark) {
  start(6);
  int32_t a = create_virtual_array_with_mark("KEEP", 4, 3);
  int64_t tick = get_virtual_array_tick(a);
  int32_t b = create_virtual_array("SOURCE", 4);
  for (int32_t k = 0; k < 9000; ++k) add_item(b, &k, "vt--33");
  int32_t serial = get_virtual_array_serial(b);
  // The destination keeps its own name, tick and mark but takes the items and the serial of the
  // source. The source number is undefined afterwards and must not be used again.
  move_virtual_array(a, b, "vt--34");
  EXPECT_EQ(is_virtual_array_defined(b), 0);
  EXPECT_STREQ(describe_virtual_array(a, 0), "KEEP");
  EXPECT_EQ(get_virtual_array_tick(a), tick);
  EXPECT_EQ(get_virtual_array_mark(a, "vt--35"), 3);
  EXPECT_EQ(get_virtual_array_serial(a), serial);
  int32_t v;
  // A page holds 8190 items of 4 bytes, so item 8999 proves that the second page moved too.
  get_item(a, 8999, &v, "vt--36");
  EXPECT_EQ(v, 8999);
}

TEST_F(VirtualTest, ServicesAndCopies) {
  start(6);
  int32_t a = create_virtual_array("CELLS", 4);
  EXPECT_STREQ(describe_virtual_array(a, 2), format_text("CELLS[Ser:%d]", get_virtual_array_serial(a)));
  EXPECT_STREQ(describe_virtual_array(0, 1), "#0");
  EXPECT_STREQ(describe_virtual_array(15, 1), "#15 UNDEFINED");
  // Array number 0 counts as empty when the location text is 0ok. With an ordinary location the
  // same call stops the run.
  EXPECT_EQ(number_of_items(0, "0ok"), 0);
  stops([] { number_of_items(0, "vt--37"); });
  EXPECT_NE(console().find("Unassigned array number?"), std::string::npos);
  reset_runtime();
  start(6);
  int32_t d = create_virtual_array("D", 4);
  int32_t s = create_virtual_array("S", 4);
  for (int32_t k = 0; k < 5; ++k) add_item(d, &k, "x");
  for (int32_t k = 100; k < 108; ++k) add_item(s, &k, "x");
  // Position 5 is the end of D, so both items are appended and the count becomes 7.
  copy_virtual_items_to_middle(d, 5, s, 0, 2, "vt--38");
  EXPECT_EQ(number_of_items(d, "x"), 7);
  // Eight items laid over seven replace them all and add one, so item 7 is the last of the source,
  // 107.
  copy_virtual_items_to_middle(d, 0, s, 0, 8, "vt--39");
  EXPECT_EQ(number_of_items(d, "x"), 8);
  int32_t v;
  get_item(d, 7, &v, "x");
  EXPECT_EQ(v, 107);
  // S has 8 items, so from item 6 only two can be copied, and the result tells how many were.
  EXPECT_EQ(copy_virtual_items(d, s, 6, 10, "vt--40"), 2);
  delete_virtual_items(d, 9, 1, "vt--41");
  EXPECT_EQ(number_of_items(d, "x"), 9);
  delete_virtual_items(d, 2, 100, "vt--42");
  EXPECT_EQ(number_of_items(d, "x"), 2);
  int32_t big = create_virtual_array("BIG", 4);
  for (int32_t k = 0; k < 20000; ++k) add_item(big, &k, "x");
  delete_virtual_items(big, 10, 9000, "vt--43");
  // Removing 9000 items from index 10 closes the gap: what was item 9010 is now item 10, and 20000
  // - 9000 = 11000 remain.
  get_item(big, 10, &v, "x");
  EXPECT_EQ(v, 9010);
  EXPECT_EQ(number_of_items(big, "x"), 11000);
  int32_t other = create_virtual_array("WIDE", 8);
  // Items of 4 bytes cannot be copied into an array of 8 byte items.
  stops([&] { copy_virtual_array(other, big, "vt--44"); });
  EXPECT_NE(console().find("Run aborted--virtual1--3"), std::string::npos);
}

TEST_F(VirtualTest, BulkReleaseByTickLeavesProtectedAndOlderArrays) {
  start(6);
  int32_t old = create_virtual_array("OLD", 4);
  // This tick separates OLD, created before it, from the three arrays created after it, which fall
  // into the range released below.
  int64_t mark = next_tick();
  int32_t kept = create_virtual_array("KEPT", 4);
  protect_virtual_array(kept, "vt--45");
  int32_t gone = create_virtual_array_with_mark("GONE", 4, 1);
  int32_t other = create_virtual_array("OTHER", 4);
  // Only arrays in the tick range that also carry mark 1 go, so OTHER survives until the unmarked
  // release that follows.
  release_marked_virtual_arrays_between(mark, run.time_tick, 1, "vt--46");
  EXPECT_EQ(is_virtual_array_defined(gone), 0);
  EXPECT_EQ(is_virtual_array_defined(other), 1);
  release_virtual_arrays_between(mark, run.time_tick, "vt--47");
  EXPECT_EQ(is_virtual_array_defined(old), 1);
  EXPECT_EQ(is_virtual_array_defined(kept), 1);
  EXPECT_EQ(is_virtual_array_defined(other), 0);
  int32_t empty = create_virtual_array("EMPTY", 4);
  // Takes the address because the caller's number is set to 0 together with the release.
  release_virtual_array_if_empty(&empty);
  EXPECT_EQ(empty, 0);
}

TEST_F(VirtualTest, SerialisedArraysRoundTrip) {
  start(6);
  int32_t a = create_virtual_array("LAYERS", 135);
  int s = open_binary_write("rules.bb", 0);
  write_virtual_array(a, s, "vt--48");
  int32_t b = create_virtual_array("PAIRS", 8);
  for (int32_t k = 0; k < 10000; ++k) {
    int32_t pair[2] = {k, -k};
    add_item(b, pair, "vt--49");
  }
  write_virtual_array(b, s, "vt--50");
  close_binary(s);
  // Each array costs six bytes before its items. The empty one adds nothing more, and the second
  // adds 10000 * 8 = 80000.
  EXPECT_EQ(platform::file_size("rules.bb").value(), 6u + 6u + 80000u);
  s = open_binary_read("rules.bb");
  int32_t a2 = read_virtual_array(s, "LAYERS", 135);
  EXPECT_EQ(number_of_items(a2, "x"), 0);
  // A size of -1 accepts whatever size the file gives, here 8. Any other value is an expectation,
  // and 12 against the stored 135 stops the run below.
  int32_t b2 = read_virtual_array(s, "ANY", -1);
  EXPECT_EQ(item_size(b2, "x"), 8);
  int32_t pair[2];
  get_item(b2, 9999, pair, "x");
  EXPECT_EQ(pair[1], -9999);
  close_binary(s);
  s = open_binary_read("rules.bb");
  stops([&] { read_virtual_array(s, "WRONG", 12); });
  EXPECT_NE(console().find("Internal error reading virtual array WRONG"), std::string::npos);
}

TEST_F(VirtualTest, ReadItemsModes) {
  start(6);
  int32_t a = create_virtual_array("R", 4);
  // Ten items of 4 bytes and one byte more. Mode 0 accepts that single leftover byte, while two of
  // them, as in the 42 byte file, stop the run.
  std::string bytes(41, 'x');
  write("ten.bin", bytes);
  int s = open_binary_read("ten.bin");
  EXPECT_EQ(read_items(a, 0, 12, s, 0, "vt--51"), 10);
  close_binary(s);
  write("ten2.bin", std::string(42, 'y'));
  s = open_binary_read("ten2.bin");
  stops([&] { read_items(a, 0, 12, s, 0, "vt--52"); });
  EXPECT_NE(console().find("Run aborted--virtual--14"), std::string::npos);
  reset_runtime();
  start(6);
  a = create_virtual_array("R", 4);
  write("none.bin", "");
  s = open_binary_read("none.bin");
  // Mode 2 accepts a file that yields nothing at all, but not one that yields only part of the
  // request, such as 10 of 12.
  EXPECT_EQ(read_items(a, 0, 3, s, 2, "vt--53"), 0);
  close_binary(s);
  s = open_binary_read("ten.bin");
  stops([&] { read_items(a, 0, 12, s, 2, "vt--54"); });
  EXPECT_NE(console().find("10 items of the requested 12 could be read."), std::string::npos);
}

TEST_F(VirtualTest, ScratchFilesAreUniquePrivateAndRemoved) {
  platform::make_directory(path("s1"));
  platform::make_directory(path("s2"));
  start(4, "s1;s2");
  // The directories are separated by semicolons, and each one gets its own scratch file.
  ASSERT_EQ(get_scratch_file_count(), 2);
  std::string first = get_scratch_file_path(1);
  EXPECT_NE(first.find("/s1/$VIRTSCRA-"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // Only the owner may read or write the scratch file, as it holds the content of the arrays.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close_virtual_arrays();
  EXPECT_FALSE(platform::exists(first));
  std::string many;
  // One more directory than the limit of 50. The same one may be repeated, since the entries are
  // what is counted.
  for (int k = 0; k < 51; ++k) many += "s1;";
  reset_runtime();
  init_heap(50, 0, 8, 1000, 8.0, 1);
  stops([&] { init_virtual_arrays(many.c_str(), "", 4, 4, 4, 0, 1.0); });
  EXPECT_NE(console().find("More than 50 scratch directories defined."), std::string::npos);
}

TEST_F(VirtualTest, TwoStoresInOneDirectoryKeepApart) {
  start(4);
  std::string mine = get_scratch_file_path(1);
  // Stands for the file of another program in the same directory. It has to keep its content while
  // this store writes, and must still be there when the store has removed its own file.
  write("$VIRTSCRA.000", "someone else's");
  int32_t a = create_virtual_array("X", 32760);
  std::vector<char> item(32760, 'x');
  // Ten items of a page each exceed the four buffers, so pages must reach the store's own file.
  for (int k = 0; k < 10; ++k) add_item(a, item.data(), "vt--55");
  EXPECT_EQ(read("$VIRTSCRA.000"), "someone else's");
  EXPECT_GT(platform::file_size(mine).value(), 0u);
  close_virtual_arrays();
  EXPECT_EQ(scratch_files(), std::vector<std::string>{"$VIRTSCRA.000"});
}

TEST_F(VirtualTest, LockedBuffersAtCloseAreReported) {
  start(4);
  int32_t a = create_virtual_array("L", 4);
  int32_t v = 1;
  add_item(a, &v, "x");
  // The pointer is deliberately not unlocked. The location given here comes back in the message,
  // which leads a maintainer to the call that kept the lock.
  to_item(a, 0, 0, "locker--1");
  stops([] { close_virtual_arrays(); });
  EXPECT_NE(console().find("Virtual array 1, L is still locked from locker--1."), std::string::npos);
  // The run stops, and even so the scratch file is gone.
  EXPECT_TRUE(scratch_files().empty());
}

// A page never stored reads as zeros wherever nothing was written, though its
// buffer last held another array's page full of other bytes: through a gap
// left by set_items, through pointers, and after the page went to the
// scratch file half written and came back.
TEST_F(VirtualTest, AFreshPageReadsAsZerosInEveryUnwrittenByte) {
  start(4);
  int32_t old = create_virtual_array("OLD", 8);
  // Leaves buffers full of 0xff bytes. If a buffer were reused for a new page without clearing,
  // those bytes would show up in the gaps of the next array.
  add_items(old, 4090 * 2, std::vector<unsigned char>(size_t(4090) * 16, 0xff).data(), "vt--60");
  release_virtual_array_and_clear(&old, "vt--61");
  int32_t a = create_virtual_array("GAPS", 8);
  const uint64_t item = 0x0102030405060708ull;
  add_item(a, &item, "vt--62");
  set_items(a, 100, 1, &item, "vt--63");  // items 1..99 were never written
  // Filled with ones, so that zeros found later must have come from the store.
  std::vector<uint64_t> got(101, 1);
  ASSERT_EQ(get_items(a, 0, 101, got.data(), 101, "vt--64"), 101);
  EXPECT_EQ(got[0], item);
  for (int k = 1; k < 100; ++k) EXPECT_EQ(got[size_t(k)], 0u) << k;
  EXPECT_EQ(got[100], item);
  // Past the written items, by pointer: to_set_items hands out the room,
  // which its caller fills; the gap before it reads as zeros.
  int32_t room = 0;
  uint64_t* p = static_cast<uint64_t*>(to_set_items(a, 200, 50, &room, "vt--65"));
  ASSERT_EQ(room, 50);
  for (int k = 0; k < room; ++k) p[k] = item + uint64_t(k);
  unlock(a, 1, "vt--66");
  std::vector<uint64_t> past(150, 1);
  ASSERT_EQ(get_items(a, 100, 150, past.data(), 150, "vt--66a"), 150);
  // Index 0 of past is item 100, so 1 to 99 are the gap of items 101 to 199, and the 50 items
  // written by pointer begin at index 100.
  for (int k = 1; k < 100; ++k) EXPECT_EQ(past[size_t(k)], 0u) << 100 + k;
  for (int k = 0; k < room; ++k) EXPECT_EQ(past[size_t(100 + k)], item + uint64_t(k)) << 200 + k;
  // Half a page written, then out to the scratch file through other pages.
  int32_t b = create_virtual_array("HALF", 8);
  add_item(b, &item, "vt--67");
  set_items(b, 3000, 1, &item, "vt--68");
  int32_t other = create_virtual_array("OTHER", 8);
  // 16360 items take four pages, as many as there are buffers, so the half-written page of HALF
  // has to go to the scratch file.
  add_items(other, 4090 * 4, std::vector<unsigned char>(size_t(4090) * 32, 0xee).data(), "vt--69");
  EXPECT_GT(get_page_write_count(), 0);
  std::vector<uint64_t> back(4090, 1);
  ASSERT_EQ(get_items(b, 0, 3001, back.data(), 4090, "vt--70"), 3001);
  EXPECT_EQ(back[0], item);
  for (int k = 1; k < 3000; ++k) EXPECT_EQ(back[size_t(k)], 0u) << k;
  EXPECT_EQ(back[3000], item);
  set_items(b, 4089, 1, &item, "vt--71");  // the rest of the page, after its trip
  // Items 3001 to 4088 lie between the two written ones, which makes 1088 items that must still
  // read as zeros after the page came back.
  ASSERT_EQ(get_items(b, 3001, 1088, back.data(), 4090, "vt--72"), 1088);
  for (int k = 0; k < 1088; ++k) EXPECT_EQ(back[size_t(k)], 0u) << k;
}

TEST_F(VirtualTest, BufferPoolShrinksAndGrows) {
  start(8);
  EXPECT_EQ(get_virtual_array_buffer_count(), 8);
  int32_t a = create_virtual_array("POOL", 32760);
  std::vector<char> item(32760);
  for (int k = 0; k < 8; ++k) {
    std::fill(item.begin(), item.end(), char('a' + k));
    add_item(a, item.data(), "x");
  }
  // Eight one-page items no longer fit into four buffers, so the content has to survive on the
  // scratch file and be found again after the pool has grown.
  reduce_virtual_array_buffers("vt--56");
  EXPECT_EQ(get_virtual_array_buffer_count(), 4);
  expand_virtual_array_buffers("vt--57");
  EXPECT_EQ(get_virtual_array_buffer_count(), 8);
  for (int k = 0; k < 8; ++k) {
    get_item(a, k, item.data(), "x");
    EXPECT_EQ(item[32759], char('a' + k));
  }
  run.log_stream = open_text_write("list.log");
  list_virtual_arrays(run.log_stream, 0, "Arrays:");
  print_scratch_usage();
  close_all_text_writes();
  std::string text = read("list.log");
  EXPECT_NE(text.find("Current virtual arrays:"), std::string::npos);
  EXPECT_NE(text.find("POOL"), std::string::npos);
  EXPECT_NE(text.find("Information was written to the scratch file"), std::string::npos);
}

}  // namespace
