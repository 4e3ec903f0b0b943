/*
 * Checks how arrays travel through a binary file into the heap, how one environment variable
 * switches the owner mode, and how a stop behaves while another is running. The array test writes
 * two arrays to one stream and reads them back in the same order, so the reads depend on that
 * order.
 */
#include "support.h"

using namespace runtime;
using rt_test::RuntimeTest;

namespace {

class DiagTest : public RuntimeTest {};

TEST_F(DiagTest, HeapArraysReadWithRoomForMore) {
  init_heap(50, 0, 8, 1000, 4.0, 1);
  int s = open_binary_write("arr.bin", 0);
  int32_t v[3] = {7, 8, 9};
  write_heap_array(s, v, 4, 3);
  unsigned char ten[20] = {};
  write_heap_array(s, ten, 10, 2);
  close_binary(s);
  s = open_binary_read("arr.bin");
  int32_t count = 0;
  // The last argument asks for room beyond what was stored: 3 items read plus 3 spare make 6, so
  // got[5] exists and is zero.
  int32_t* got = static_cast<int32_t*>(read_heap_array(s, "VALUES", 4, &count, 3));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(got[2], 9);
  EXPECT_EQ(got[5], 0);
  run.log_stream = open_text_write("d.log");
  stops([&] { read_calloc_array(s, "TENS", 12, &count, 0); });
  close_all_text_writes();
  EXPECT_NE(console().find("Internal error reading heap array TENS"), std::string::npos);
  EXPECT_NE(read("d.log").find("Attempt to read 10 byte items into 12 byte item array TENS"),
            std::string::npos);
}

TEST_F(DiagTest, OwnerSwitch) {
  platform::unset_env("OWNER");
  EXPECT_EQ(is_owner_run(), 0);
  platform::set_env("OWNER", "");
  EXPECT_EQ(is_owner_run(), 0);
  platform::set_env("OWNER", "someone");
  EXPECT_EQ(is_owner_run(), 0);
  platform::set_env("OWNER", "tavomaint");
  EXPECT_EQ(is_owner_run(), 1);
  platform::unset_env("OWNER");
}

TEST_F(DiagTest, SecondStopReturnsDuringAStop) {
  EXPECT_EQ(stops([] { stop_with_message("Listing ends %s", "%s here"); }), 7);
  EXPECT_EQ(console(), "Listing ends %s here\n");
  EXPECT_EQ(rt_test::g_close_ups, 1);
  // The hook runs inside the outer stop, where a nested stop_with_message returns 1 to its caller
  // instead of closing up again.
  rt_test::g_close_up_action = [] { EXPECT_EQ(stop_with_message("inside"), 1); };
  reset_runtime();
  rt_test::g_close_ups = 0;
  stops([] { abort_run("outer"); });
  EXPECT_EQ(rt_test::g_close_ups, 1);
}

}  // namespace
