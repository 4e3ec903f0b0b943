// The window system as the editor sees it: windows with window procedures, one
// message queue per program, posted and sent messages, timers, paint requests
// and the loops that wait on them.  This is the editor's internal protocol;
// the backend underneath (headless now, X11 later) only decides how windows,
// the console and message boxes appear and where input comes from.
//
// Order of delivery, as the editor relies on it: posted messages and input
// first, in the order they were posted; a paint message only when nothing else
// is queued; timer messages last.  Posting never waits and may come from
// another thread (the waiter of a started program); everything else runs on
// the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

using Msg = uint32_t;
using Param = intptr_t;

// Message numbers keep the values the editor's design uses.
constexpr Msg WM_NULL = 0x0000;
constexpr Msg WM_CREATE = 0x0001;
constexpr Msg WM_DESTROY = 0x0002;
constexpr Msg WM_SIZE = 0x0005;
constexpr Msg WM_SETFOCUS = 0x0007;
constexpr Msg WM_PAINT = 0x000F;
constexpr Msg WM_CLOSE = 0x0010;
constexpr Msg WM_QUIT = 0x0012;
constexpr Msg WM_KEYDOWN = 0x0100;
constexpr Msg WM_KEYUP = 0x0101;
constexpr Msg WM_CHAR = 0x0102;
constexpr Msg WM_DEADCHAR = 0x0103;
constexpr Msg WM_SYSKEYDOWN = 0x0104;
constexpr Msg WM_SYSKEYUP = 0x0105;
constexpr Msg WM_SYSCHAR = 0x0106;
constexpr Msg WM_SYSDEADCHAR = 0x0107;
constexpr Msg WM_TIMER = 0x0113;
constexpr Msg WM_USER = 0x0400;

struct Window;
using Hwnd = Window*;
using WndProc = std::function<Param(Hwnd, Msg, Param, Param)>;

struct Message {
  Hwnd hwnd = nullptr;
  Msg msg = WM_NULL;
  Param wparam = 0;
  Param lparam = 0;
};

// Milliseconds for timers.  The system clock is the monotonic clock; a test
// clock only moves when told to, or, when a loop would otherwise wait for the
// next timer, jumps straight to it, so timed waits run instantly in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_ms() = 0;
  virtual bool is_virtual() const { return false; }
  virtual void advance_to(uint64_t) {}
};
std::unique_ptr<Clock> make_system_clock();
class TestClock : public Clock {
 public:
  uint64_t now_ms() override { return now_; }
  bool is_virtual() const override { return true; }
  void advance_to(uint64_t t) override {
    if (t > now_) now_ = t;
  }
  void advance(uint64_t ms) { now_ += ms; }

 private:
  uint64_t now_ = 0;
};

// ---- windows --------------------------------------------------------------

// Makes a window of a class with its procedure; WM_CREATE is sent before this
// returns.  A child knows its parent and its child id.
Hwnd create_window(const std::string& class_name, Hwnd parent, int child_id, WndProc proc);
// Sends WM_DESTROY and forgets the window; its timers and paint requests go
// with it, and messages still queued for it are dropped.
void destroy_window(Hwnd w);
bool is_window(Hwnd w);
const std::string& class_name(Hwnd w);
int child_id(Hwnd w);
Hwnd parent_of(Hwnd w);

// Calls the window procedure at once.
Param send_message(Hwnd w, Msg m, Param wp = 0, Param lp = 0);
// The default procedure: nothing for every message.
Param def_window_proc(Hwnd w, Msg m, Param wp, Param lp);

// Queues a message; safe from any thread, never waits.
void post_message(Hwnd w, Msg m, Param wp = 0, Param lp = 0);
// Queues WM_QUIT with the exit code; it is returned by get_message after every
// message queued before it.
void post_quit_message(int code);

// Marks a window for painting (WM_PAINT when nothing else is queued) or
// clears the mark.
void invalidate(Hwnd w);
void validate(Hwnd w);

// Starts or restarts timer id of a window; WM_TIMER (wparam = id) comes every
// period, at most one pending at a time.
void set_timer(Hwnd w, int id, uint64_t period_ms);
void kill_timer(Hwnd w, int id);

// ---- the queue ------------------------------------------------------------

// Waits for the next message; false for WM_QUIT (its wparam is the code).
// When nothing is queued, no timer runs and no other thread can post, the
// wait could never end: the input-needed hook is called (it ends the program
// when there is no user to wait for).
bool get_message(Message& out);
// Takes (remove) or looks at the next message without waiting; with
// keyboard_only only key and character messages are considered.
bool peek_message(Message& out, bool remove, bool keyboard_only = false);
Param dispatch_message(const Message& m);
bool is_keyboard_message(Msg m);

// Another thread that may post (a started program's waiter) registers itself
// for its lifetime, so that an empty queue is waited on rather than reported.
void add_external_poster();
void remove_external_poster();

// Called when the program would wait for a user that is not there.  The
// default hook throws InputNeeded.
struct InputNeeded {};
using InputNeededHook = std::function<void()>;
void set_input_needed_hook(InputNeededHook h);
[[noreturn]] void input_needed();

// ---- the loops ------------------------------------------------------------

// Dispatches until *flag becomes true (the flag is checked after each
// message); returns false when the fetch failed (quit message met, which is
// consumed).
bool run_until(const volatile bool* flag);
// Dispatches every message already queued, then returns: a marker is posted to
// the marker window behind them and the loop ends once it comes through.
void sync(Hwnd marker_window, Msg marker);
// Dispatches only queued keyboard messages.
void sync_keyboard();

// ---- input from outside the program -----------------------------------------

// A window system underneath (the X display): asked to turn what has arrived
// into posted messages, waiting at most timeout_ms for it (-1: until something
// arrives, 0: not at all).  While a source is set an empty queue is always
// waited on, since a user is there to act.  poll returns true when the source
// itself ended a wait of the program (a line typed, a box answered): then
// get_message gives a WM_NULL message without a window, so that the waiting
// loop looks at its flag.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual bool poll(int timeout_ms) = 0;
};
void set_event_source(EventSource* s);
EventSource* event_source();

// ---- the state of the whole thing ------------------------------------------

void set_clock(std::unique_ptr<Clock> c);
Clock& clock();
uint64_t now_ms();

// Forgets every window, message, timer and hook (tests; program start); the
// event source stays.
void reset();

// True when an X display is named in the environment (DISPLAY set and not
// empty): then the windows could be real.  The headless backend is used
// otherwise.
bool display_available();

}  // namespace platform::ui
