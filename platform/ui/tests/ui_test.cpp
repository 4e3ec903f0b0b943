#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/ui/console.h"
#include "platform/ui/ui.h"

using namespace platform::ui;

namespace {

struct Fixture : ::testing::Test {
  TestClock* clk = nullptr;
  std::vector<std::string> seen;
  void SetUp() override {
    reset();
    auto c = std::make_unique<TestClock>();
    clk = c.get();
    set_clock(std::move(c));
  }
  void TearDown() override { reset(); }
  Hwnd recorder(const std::string& name) {
    return create_window(name, nullptr, 0, [this, name](Hwnd w, Msg m, Param wp, Param) -> Param {
      if (m == WM_PAINT) {
        seen.push_back(name + ":paint");
        validate(w);
      } else if (m == WM_TIMER) {
        seen.push_back(name + ":timer" + std::to_string(wp) + "@" + std::to_string(now_ms()));
      } else if (m >= WM_USER) {
        seen.push_back(name + ":user" + std::to_string(m - WM_USER));
      }
      return 0;
    });
  }
};

TEST_F(Fixture, PostedBeforePaintBeforeTimers) {
  Hwnd a = recorder("a");
  set_timer(a, 3, 150);
  clk->advance(200);
  invalidate(a);
  post_message(a, WM_USER + 1);
  post_message(a, WM_USER + 2);
  post_quit_message(7);
  Message m;
  while (get_message(m)) dispatch_message(m);
  EXPECT_EQ(m.wparam, 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:user1", "a:user2"}));
  seen.clear();
  bool done = false;
  Hwnd b = create_window("b", nullptr, 0, [&](Hwnd, Msg msg, Param, Param) -> Param {
    if (msg == WM_TIMER) done = true;
    return 0;
  });
  set_timer(b, 1, 1000);
  EXPECT_TRUE(run_until(&done));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:paint", "a:timer3@200", "a:timer3@350",
                                            "a:timer3@500", "a:timer3@650", "a:timer3@800",
                                            "a:timer3@950", "a:timer3@1100"}));
  EXPECT_EQ(now_ms(), 1200u);  // b's timer was started at 200
}

TEST_F(Fixture, SyncDispatchesWhatIsQueuedAndNestedLoopsUnwindByException) {
  Hwnd a = recorder("a");
  post_message(a, WM_USER + 1);
  invalidate(a);
  sync(a, WM_USER + 6);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:user1", "a:paint", "a:user6"}));
  // A nested loop abandoned by an exception thrown from a handler.
  struct Back {};
  int depth = 0;
  Hwnd n = create_window("n", nullptr, 0, [&](Hwnd self, Msg m, Param, Param) -> Param {
    if (m == WM_USER + 1) {
      ++depth;
      bool never = false;
      post_message(self, depth < 3 ? WM_USER + 1 : WM_USER + 2);
      run_until(&never);
    } else if (m == WM_USER + 2) {
      throw Back{};
    }
    return 0;
  });
  post_message(n, WM_USER + 1);
  Message m;
  EXPECT_THROW(
      {
        while (get_message(m)) dispatch_message(m);
      },
      Back);
  EXPECT_EQ(depth, 3);
}

TEST_F(Fixture, EmptyQueueWithoutTimersIsInputNeededButAThreadMayPost) {
  Message m;
  EXPECT_THROW(get_message(m), InputNeeded);
  int hooked = 0;
  set_input_needed_hook([&] { ++hooked; });
  EXPECT_THROW(get_message(m), InputNeeded);
  EXPECT_EQ(hooked, 1);
  Hwnd a = recorder("a");
  add_external_poster();
  std::thread t([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    post_message(a, WM_USER + 4);
    remove_external_poster();
  });
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.msg, WM_USER + 4);
  t.join();
  // Keyboard-only peeking leaves other messages queued.
  post_message(a, WM_USER + 9);
  post_message(a, WM_CHAR, 'x');
  ASSERT_TRUE(peek_message(m, true, true));
  EXPECT_EQ(m.msg, WM_CHAR);
  EXPECT_FALSE(peek_message(m, true, true));
  ASSERT_TRUE(peek_message(m, true));
  EXPECT_EQ(m.msg, WM_USER + 9);
  // Messages for a destroyed window are dropped.
  post_message(a, WM_USER + 1);
  destroy_window(a);
  EXPECT_FALSE(peek_message(m, true));
}

TEST(HeadlessConsole, BoxesAreAnsweredFromTheScriptAndDefaultAtEnd) {
  std::string out;
  auto b = make_headless_backend(script_lines({"x", "n", "", "j"}), stdout, &out);
  BoxSpec q{"QUIT?", "All work on cell \x06TOP\x08 will be lost!\nReally? ", {"&Yes", "&No"}, 255};
  EXPECT_EQ(b->message_box(q), 1);  // "x" names no button and is asked again
  BoxSpec e{"END SESSION?", "\tSelect", {"&Journal", "&Cancel"}, 1};
  EXPECT_EQ(b->message_box(e), 1);  // empty line: the default
  EXPECT_EQ(b->message_box(e), 0);
  EXPECT_EQ(b->message_box(q), 1);  // end of input, no default: the last button
  EXPECT_NE(out.find("*** QUIT? ***\nAll work on cell TOP will be lost!\nReally? \n[Yes] [No] x\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(box_answer(q, " yes "), 0);
  EXPECT_EQ(box_answer(q, "maybe"), -1);
}

}  // namespace

namespace {

// A window system underneath: what it reports arrives as posted messages,
// a wait it ends by itself gives a WM_NULL to look at, and with it there the
// program never reports that no input can come.
struct FakeSource : EventSource {
  std::vector<std::function<bool()>> steps;  // each poll runs the next one
  std::vector<int> timeouts;
  bool poll(int timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (timeout_ms == 0 || steps.empty()) return false;
    auto step = steps.front();
    steps.erase(steps.begin());
    return step();
  }
};

TEST_F(Fixture, AnEventSourceFeedsTheQueueAndEndsWaits) {
  Hwnd a = recorder("a");
  FakeSource src;
  bool asked = false;
  set_input_needed_hook([&] { asked = true; });
  src.steps.push_back([&] {
    post_message(a, WM_USER + 7);
    return false;
  });
  src.steps.push_back([] { return true; });
  set_event_source(&src);
  Message m;
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.msg, WM_USER + 7);
  ASSERT_TRUE(get_message(m));  // the source ended a wait by itself
  EXPECT_EQ(m.msg, WM_NULL);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(dispatch_message(m), 0);
  EXPECT_FALSE(asked);
  // With no timer the source is waited on without limit; a timer bounds it.
  EXPECT_EQ(src.timeouts[1], -1);
  set_timer(a, 1, 50);
  src.steps.push_back([&] {
    clk->advance(50);
    return false;
  });
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.msg, WM_TIMER);
  std::vector<int> waits;
  for (int t : src.timeouts)
    if (t != 0) waits.push_back(t);
  EXPECT_EQ(waits.back(), 50);
  set_event_source(nullptr);
}

}  // namespace
