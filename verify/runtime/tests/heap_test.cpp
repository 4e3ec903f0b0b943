/*
 * Checks the heap, which hands out memory as a stack: blocks lie one after another, guard bytes
 * follow each, and the newest must be freed first. The tests compare addresses and free byte
 * counts, damage guard bytes on purpose, and run into the limits on block count and memory. Short
 * messages are looked for on the console and details in the log file, which has to be closed
 * before it is read. Growing pointer arrays and plain platform allocations are covered as well.
 */
#include <cstring>

#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class HeapTest : public RuntimeTest {
 protected:
  // Each test gets a fresh heap of at most 50 allocations, and a log to receive the heap's
  // reports.
  void SetUp() override {
    RuntimeTest::SetUp();
    init_heap(50, 0, 8, 1000, 4.0, 1);
    run.log_stream = open_text_write("heap.log");
  }
  // Closing makes the text complete on disk but also ends logging, so a test that needs more log
  // output afterwards has to open another stream, as heap2.log shows.
  std::string log() {
    close_all_text_writes();
    return read("heap.log");
  }
};

TEST_F(HeapTest, FreeingGivesTheSameAddressBack) {
  int64_t before = heap_bytes_free();
  void* a = must_calloc("first", 10, 3, 0);
  EXPECT_LT(heap_bytes_free(), before);
  free_last_allocation("heap--1", a);
  EXPECT_EQ(heap_bytes_free(), before);
  EXPECT_EQ(must_malloc("again", 10, 3, 0), a);
}

TEST_F(HeapTest, OneByteIsPaddedToFourAndGuarded) {
  unsigned char* one = static_cast<unsigned char*>(must_calloc("one", 1, 1, 0));
  unsigned char* next = static_cast<unsigned char*>(must_calloc("next", 4, 1, 0));
  EXPECT_EQ(uintptr_t(next) % 4, 0u);
  // One data byte, three pad bytes up to a multiple of four and eight guard bytes put the next
  // block 12 bytes on. Pad and guard hold the same 0x55 pattern.
  EXPECT_EQ(next - one, 1 + 3 + 8);
  for (int k = 1; k < 12; ++k) EXPECT_EQ(one[k], 0x55) << k;
}

TEST_F(HeapTest, AnOverrunIsFoundByTheNextCheck) {
  unsigned char* p = static_cast<unsigned char*>(must_calloc("victim", 4, 2, 0));
  must_calloc("neighbour", 4, 2, 0);
  p[8] = 0;  // one byte past the allocation
  EXPECT_EQ(check_heap("test"), 0);
  std::string text = log();
  EXPECT_NE(text.find("heap is corrupted after\nvictim, before neighbour.\n"), std::string::npos);
  EXPECT_NE(console().find("Bad pad at address"), std::string::npos);
  // An allocation checks the heap before it hands out memory, so the damage stops the run here
  // even without a call of check_heap.
  stops([] { must_calloc("third", 4, 1, 0); });
  EXPECT_NE(console().find("Internal error third"), std::string::npos);
}

TEST_F(HeapTest, AnOverrunIntoThePadIsABadPadToo) {
  // Five bytes are followed by three pad bytes: the byte just past the data
  // is still reported as a bad pad of that allocation.
  unsigned char* p = static_cast<unsigned char*>(must_calloc("odd", 1, 5, 0));
  must_calloc("after", 4, 1, 0);
  p[5] = 0;
  EXPECT_EQ(check_heap("pad"), 0);
  EXPECT_NE(console().find("Bad pad at address"), std::string::npos);
  EXPECT_EQ(console().find("Bad extra pad"), std::string::npos);
  EXPECT_NE(log().find("heap is corrupted after\nodd, before after.\n"), std::string::npos);
}

TEST_F(HeapTest, ReleaseAfterAMarkFreesNewestFirst) {
  void* old = must_calloc("old", 8, 1, 0);
  // The tick taken here parts the allocations: old came before it and stays, a and b came after it
  // and go.
  int64_t mark = next_tick();
  must_calloc("a", 8, 1, 0);
  must_calloc("b", 8, 1, 0);
  release_heap_after(mark, "heap--2");
  void* again = must_calloc("c", 8, 1, 0);
  // The new block starts right behind old: 8 data bytes and 8 guard bytes further on.
  EXPECT_EQ(static_cast<char*>(again), static_cast<char*>(old) + 8 + 8);
  stops([] { release_heap_after(0, "heap--3"); });
}

TEST_F(HeapTest, FreeingAnyButTheNewestStops) {
  void* a = must_calloc("lower", 8, 1, 0);
  must_calloc("upper", 8, 1, 0);
  stops([&] { free_last_allocation("heap--4", a); });
  EXPECT_NE(console().find("attempt to fragment heap"), std::string::npos);
  EXPECT_NE(console().find("Deallocating lower, 1 items down."), std::string::npos);
  EXPECT_NE(console().find("Run aborted--newheap--12"), std::string::npos);
}

TEST_F(HeapTest, FiftyAllocationsAndNoMore) {
  for (int k = 0; k < 50; ++k) must_calloc("small", 4, 1, 0);
  stops([] { must_calloc("one too many", 4, 1, 0); });
  EXPECT_NE(console().find("one too many would make more than 50 allocations on heap."),
            std::string::npos);
}

TEST_F(HeapTest, TryAllocationsGiveWhatFits) {
  int32_t count = 0;
  int64_t room = heap_bytes_free();
  void* p = try_calloc("try", 1024, 0, 0, 1, 100000, &count, 0, 1);
  EXPECT_NE(p, nullptr);
  EXPECT_GT(count, 0);
  // The two bounds pin the count from both sides: what was given fits in the room, and at most
  // about two more items of 1024 bytes could have fitted beside the guard bytes.
  EXPECT_LT(int64_t(count) * 1024, room);
  EXPECT_GT(int64_t(count + 1) * 1024 + 16, room - 1024);
  free_last_allocation("heap--5", p);
  static int hook_code = 0;
  hook_code = 0;
  // The hook has to leave by an exception, since the failed allocation has nothing to return. Its
  // exit code 44 is what stops gives back, and the code 9 passed to try_calloc arrives as its
  // first argument.
  set_memory_failure_hook([](int code, const char*) {
    hook_code = code;
    throw platform::ProgramExit(44);
  });
  EXPECT_EQ(stops([&] { try_calloc("too much", 1024, 0, 0, 100000, 200000, &count, 9, 0); }), 44);
  EXPECT_EQ(hook_code, 9);
  EXPECT_EQ(log().find("Can only allocate"), std::string::npos);  // the hook reports it
  // With this report switched on, the log gets the shortage message in addition to the hook's
  // call.
  set_heap_failure_report(1);
  run.log_stream = open_text_write("heap2.log");
  EXPECT_EQ(stops([&] { try_calloc("too much", 1024, 0, 0, 100000, 200000, &count, 9, 0); }), 44);
  close_all_text_writes();
  EXPECT_NE(read("heap2.log").find("Can only allocate"), std::string::npos);
}

TEST_F(HeapTest, ShortageWithoutAFailureCodeStops) {
  stops([] { must_calloc("huge", 1 << 20, 1000, 0); });
  EXPECT_NE(console().find("******Not enough free memory to run*****"), std::string::npos);
  reset_runtime();
  // The first stop leaves the runtime in its stopping state, so both the runtime and the heap are
  // set up anew. The next request is for 2^32 bytes, which would come out as 0 in 32 bits and seem
  // to fit.
  init_heap(50, 0, 8, 1000, 4.0, 1);
  // Sizes are reckoned in 64 bits: a product past 32 bits is a shortage, not a wrap.
  stops([] { must_calloc("wrapped", 1 << 16, int64_t(1) << 16, 0); });
  EXPECT_NE(console().find("******Not enough free memory to run*****"), std::string::npos);
}

TEST_F(HeapTest, PointerArraysGrowShrinkAndFree) {
  int64_t before = heap_bytes_free();
  unsigned char* table[64] = {};
  int32_t count = 0;
  grow_pointer_array_zeroed(table, &count, "rows", 100, 0, 0, 4, 10, 0);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(table[9] - table[0], 900);
  shrink_array_allocation("heap--6", table, 4);
  grow_pointer_array(table, &count, "rows", 100, 0, 0, 4, 10, 0);
  EXPECT_EQ(count, 10);
  // This is the last byte of the last row, offset 999 of 1000. The heap check that follows shows
  // that the regrown array really reaches that far and its guard lies beyond.
  table[9][99] = 7;
  EXPECT_EQ(check_heap("grown"), 1);
  // Shrinking to no rows gives back the whole block, guard included.
  shrink_array_allocation("heap--7", table, 0);
  EXPECT_EQ(heap_bytes_free(), before);
}

// Zeroed allocations skip the bytes never handed out (calloc's zeros), so
// memory that was written and freed must still be cleared when it comes back,
// including the guard and pad bytes of the earlier block, and a grown array.
TEST_F(HeapTest, ZeroedMemoryIsZeroAfterReuse) {
  unsigned char* a = static_cast<unsigned char*>(must_malloc("dirty", 1, 37, 0));
  std::memset(a, 0xAB, 37);
  unsigned char* b = static_cast<unsigned char*>(must_malloc("dirty too", 4, 8, 0));
  std::memset(b, 0xCD, 32);
  free_last_allocation("heap--9", b);
  free_last_allocation("heap--10", a);
  // The 200 bytes cover everything the two freed blocks used: 37 + 3 pad + 8 guard, then 32 + 8
  // guard, 88 bytes in all, and untouched memory after them.
  unsigned char* c = static_cast<unsigned char*>(must_calloc("clean", 1, 200, 0));
  EXPECT_EQ(c, a);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(c[k], 0) << "byte " << k;
  std::memset(c, 0xEF, 200);
  free_last_allocation("heap--11", c);
  unsigned char* table[8] = {};
  int32_t count = 0;
  grow_pointer_array_zeroed(table, &count, "rows", 50, 0, 0, 1, 2, 0);
  // Growing from two rows to six adds bytes 100 to 299. The part up to 199 was filled with 0xEF
  // before, and the guard of the two-row array lay there too, so the growth itself must clear it.
  grow_pointer_array_zeroed(table, &count, "rows", 50, 0, 0, 1, 6, 0);
  ASSERT_EQ(count, 6);
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 50; ++k) ASSERT_EQ(table[r][k], 0) << "row " << r << " byte " << k;
  EXPECT_EQ(check_heap("reused"), 1);
}

TEST_F(HeapTest, UsageListingAndRezero) {
  int* p = static_cast<int*>(must_calloc("listed", 4, 3, 0));
  p[1] = 5;
  rezero_heap_item(p, "heap--8");
  EXPECT_EQ(p[1], 0);
  print_heap_usage("Now:");
  std::string text = log();
  EXPECT_NE(text.find("Now:\n"), std::string::npos);
  EXPECT_NE(text.find("listed, 3 4 byte items, total 12 bytes\n"), std::string::npos);
}

TEST_F(HeapTest, PlatformAllocations) {
  void* p = must_sys_calloc("sys", 8, 4);
  EXPECT_EQ(static_cast<char*>(p)[31], 0);
  // This memory comes from the C library and not from the runtime's heap, so it is given back with
  // free.
  std::free(p);
  stops([] { must_sys_malloc("nothing", 0, 0); });
  EXPECT_NE(console().find("Not enough memory to run--nothing"), std::string::npos);
}

}  // namespace
