/*
 * Runs a small window system in memory: windows are records with a handler, and loops take
 * messages out and dispatch them to those handlers. Posted messages come first, then paints, then
 * due timers; the last two are never queued but worked out from window flags and due times when
 * asked for. When nothing is ready, get_message waits on an event source or a condition variable,
 * or moves a virtual clock forward. The mutex guards just the posted queue and the count of
 * external posters, so another thread may post but must not touch windows, timers or the clock.
 */
#include "platform/ui/ui.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::ui {

struct Window {
  std::string class_name;
  Hwnd parent = nullptr;
  int id = 0;
  WndProc proc;
  bool alive = true;
  // A single flag, so several invalidations before the next paint lead to one WM_PAINT.
  bool needs_paint = false;
};

namespace {

class SystemClock : public Clock {
 public:
  uint64_t now_ms() override {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so only differences between readings mean anything.
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

struct Timer {
  Hwnd w;
  int id;
  uint64_t period;
  // An absolute time on clock(), not a remaining delay.
  uint64_t due;
};

// One instance: the program has one user-interface thread and one queue.
struct UiState {
  std::vector<std::unique_ptr<Window>> windows;  // kept until reset, so a stale handle stays safe
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Message> posted;  // guarded by mu
  int external_posters = 0;    // guarded by mu
  std::vector<Timer> timers;
  std::unique_ptr<Clock> clk;
  InputNeededHook input_hook;
  EventSource* source = nullptr;
  bool woken = false;  // the source ended a wait while only keys were taken
};

UiState& st() {
  static UiState s;
  return s;
}

bool alive(Hwnd w) { return w && w->alive; }

// Takes the oldest message that fits. Messages for dead windows are erased on the way even when
// remove is false; WM_QUIT is exempt because it is posted without a window.
bool take_posted(Message& out, bool remove, bool keyboard_only) {
  UiState& s = st();
  std::lock_guard<std::mutex> lk(s.mu);
  for (auto it = s.posted.begin(); it != s.posted.end();) {
    if (it->msg != WM_QUIT && !alive(it->hwnd)) {  // its window is gone
      it = s.posted.erase(it);
      continue;
    }
    if (keyboard_only && !is_keyboard_message(it->msg)) {
      ++it;
      continue;
    }
    out = *it;
    if (remove) s.posted.erase(it);
    return true;
  }
  return false;
}

bool take_paint(Message& out, bool remove) {
  for (auto& w : st().windows) {
    if (w->alive && w->needs_paint) {
      out = Message{w.get(), WM_PAINT, 0, 0};
      // The flag is cleared before the handler runs, so an invalidate made while painting asks for
      // another paint.
      if (remove) w->needs_paint = false;
      return true;
    }
  }
  return false;
}

bool take_timer(Message& out, bool remove) {
  UiState& s = st();
  if (s.timers.empty()) return false;
  uint64_t now = clock().now_ms();
  Timer* best = nullptr;
  for (auto& t : s.timers)
    if (t.due <= now && (!best || t.due < best->due)) best = &t;
  if (!best) return false;
  out = Message{best->w, WM_TIMER, best->id, 0};
  // The next due time counts from now, not from the missed one, so a late timer fires once instead
  // of catching up. With a period of 150, a timer due at 150 but taken at 200 is next due at 350.
  if (remove) best->due = now + best->period;
  return true;
}

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

void set_clock(std::unique_ptr<Clock> c) { st().clk = std::move(c); }
Clock& clock() {
  if (!st().clk) st().clk = make_system_clock();
  return *st().clk;
}
uint64_t now_ms() { return clock().now_ms(); }

Hwnd create_window(const std::string& cls, Hwnd parent, int id, WndProc proc) {
  auto w = std::make_unique<Window>();
  w->class_name = cls;
  w->parent = parent;
  w->id = id;
  w->proc = std::move(proc);
  Hwnd h = w.get();
  // The list owns the window before WM_CREATE is sent, so the handler can already use its handle,
  // although the creator does not have it yet.
  st().windows.push_back(std::move(w));
  send_message(h, WM_CREATE);
  return h;
}

void destroy_window(Hwnd w) {
  if (!alive(w)) return;
  // Children first, as the window system does.
  for (auto& c : st().windows)
    if (c->alive && c->parent == w) destroy_window(c.get());
  // This must go out while the window is still alive, since send_message ignores dead ones.
  // Messages still queued for it are discarded later by take_posted.
  send_message(w, WM_DESTROY);
  w->alive = false;
  w->needs_paint = false;
  auto& t = st().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [w](const Timer& x) { return x.w == w; }), t.end());
}

bool is_window(Hwnd w) { return alive(w); }
const std::string& class_name(Hwnd w) { return w->class_name; }
int child_id(Hwnd w) { return w->id; }
Hwnd parent_of(Hwnd w) { return w->parent; }

Param send_message(Hwnd w, Msg m, Param wp, Param lp) {
  // The handler runs at once in the caller's thread, past the queue; a dead or null window yields
  // 0.
  if (!alive(w) || !w->proc) return 0;
  return w->proc(w, m, wp, lp);
}

Param def_window_proc(Hwnd, Msg, Param, Param) { return 0; }

void post_message(Hwnd w, Msg m, Param wp, Param lp) {
  UiState& s = st();
  {
    std::lock_guard<std::mutex> lk(s.mu);
    s.posted.push_back(Message{w, m, wp, lp});
  }
  // The lock is released by now, so a waiting get_message can take it as soon as it wakes.
  s.cv.notify_one();
}

void post_quit_message(int code) { post_message(nullptr, WM_QUIT, code, 0); }

void invalidate(Hwnd w) {
  if (alive(w)) w->needs_paint = true;
}
void validate(Hwnd w) {
  if (alive(w)) w->needs_paint = false;
}

void set_timer(Hwnd w, int id, uint64_t period_ms) {
  // With a period of 0 the timer would be due again at the very moment it fired, and a virtual
  // clock would never move past it.
  if (period_ms == 0) period_ms = 1;
  uint64_t due = now_ms() + period_ms;
  // Setting a timer with the same window and id restarts it rather than adding a second one.
  for (auto& t : st().timers)
    if (t.w == w && t.id == id) {
      t.period = period_ms;
      t.due = due;
      return;
    }
  st().timers.push_back(Timer{w, id, period_ms, due});
}

void kill_timer(Hwnd w, int id) {
  auto& t = st().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.w == w && x.id == id; }),
          t.end());
}

bool is_keyboard_message(Msg m) { return m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR; }

bool peek_message(Message& out, bool remove, bool keyboard_only) {
  if (take_posted(out, remove, keyboard_only)) return true;
  if (keyboard_only) return false;
  if (take_paint(out, remove)) return true;
  return take_timer(out, remove);
}

bool get_message(Message& out) {
  UiState& s = st();
  for (;;) {
    // Polling without waiting on every round lets the window system deliver its events even while
    // the queue stays busy.
    if (s.woken || (s.source && s.source->poll(0))) {
      s.woken = false;
      out = Message{};
      return true;
    }
    // A quit message ends the caller's loop by returning false, with the exit code left in
    // out.wparam.
    if (peek_message(out, true)) return out.msg != WM_QUIT;
    uint64_t next_due = UINT64_MAX;
    for (auto& t : s.timers) next_due = std::min(next_due, t.due);
    if (s.source) {
      // The user acts through the window system: wait on it until the next
      // timer, looking at the queue now and then when another thread may post.
      int timeout = -1;
      if (next_due != UINT64_MAX) {
        uint64_t now = clock().now_ms();
        // The wait is cut to 1000 ms, which also keeps the value within an int. The loop just goes
        // round again, so a timer 2500 ms away is reached in waits of 1000, 1000 and 500.
        timeout = next_due > now ? int(std::min<uint64_t>(next_due - now, 1000)) : 0;
      }
      bool others;
      {
        std::lock_guard<std::mutex> lk(s.mu);
        others = s.external_posters > 0;
        // A message posted since the peek above must be taken now, as the source's wait would not
        // notice it.
        if (!s.posted.empty()) continue;
      }
      // A post from another thread signals only the condition variable, not the source, so the
      // queue is looked at every 20 ms.
      if (others && (timeout < 0 || timeout > 20)) timeout = 20;
      if (s.source->poll(timeout)) {
        out = Message{};
        return true;
      }
      continue;
    }
    std::unique_lock<std::mutex> lk(s.mu);
    // Looked at again under the lock: a post that came after the peek has already sent its
    // notification, and waiting for that would miss it.
    if (!s.posted.empty()) continue;
    if (next_due == UINT64_MAX && s.external_posters == 0) {
      // The hook may post a message, which takes this same non-recursive mutex. The call below
      // leaves by an exception, so the lock is not needed again.
      lk.unlock();
      input_needed();
    }
    Clock& c = clock();
    if (c.is_virtual()) {
      if (s.external_posters > 0)  // a real thread may still post: give it real time
        s.cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return !s.posted.empty(); });
      // Virtual time jumps straight to the next timer: at 0 with a timer due at 1000, the clock
      // becomes 1000 without any real wait.
      if (s.posted.empty() && next_due != UINT64_MAX) c.advance_to(next_due);
      continue;
    }
    if (next_due == UINT64_MAX) {
      s.cv.wait(lk, [&] { return !s.posted.empty(); });
    } else {
      uint64_t now = c.now_ms();
      if (next_due > now)
        s.cv.wait_for(lk, std::chrono::milliseconds(next_due - now),
                      [&] { return !s.posted.empty(); });
    }
  }
}

Param dispatch_message(const Message& m) {
  if (m.msg == WM_QUIT) return 0;
  return send_message(m.hwnd, m.msg, m.wparam, m.lparam);
}

// Call this before the posting thread starts and remove it after its last post; otherwise an idle
// get_message without timers reports that no input can come.
void add_external_poster() {
  std::lock_guard<std::mutex> lk(st().mu);
  ++st().external_posters;
}
void remove_external_poster() {
  {
    std::lock_guard<std::mutex> lk(st().mu);
    --st().external_posters;
  }
  st().cv.notify_one();
}

void set_input_needed_hook(InputNeededHook h) { st().input_hook = std::move(h); }

// Does not return: the hook runs first and may throw something of its own, else InputNeeded is
// thrown.
void input_needed() {
  if (st().input_hook) st().input_hook();
  throw InputNeeded{};
}

// The flag is looked at between messages, so the handler that sets it finishes first. False means
// that a WM_QUIT was taken out of the queue.
bool run_until(const volatile bool* flag) {
  while (!*flag) {
    Message m;
    if (!get_message(m)) return false;
    dispatch_message(m);
  }
  return true;
}

void sync(Hwnd marker_window, Msg marker) {
  // What the window system has for the program comes in first (Esc while a
  // listing runs).
  UiState& s = st();
  // There is no wait here to end, so the result is kept and the next get_message hands it out as
  // an empty message.
  if (s.source && s.source->poll(0)) s.woken = true;
  bool posted = false;
  for (;;) {
    Message m;
    if (peek_message(m, true)) {
      if (m.msg == WM_QUIT) {  // leave it for the outermost loop
        // The peek has already removed the quit message, so it is posted again.
        post_quit_message(static_cast<int>(m.wparam));
        return;
      }
      dispatch_message(m);
      if (posted && m.hwnd == marker_window && m.msg == marker) return;
    } else if (!posted) {
      // The marker is posted only once nothing else is ready, so it arrives after the paints and
      // due timers, which a marker posted at the start would overtake.
      post_message(marker_window, marker);
      posted = true;
    } else {
      return;  // the marker's window is gone
    }
  }
}

// Dispatches waiting key messages only; other posted messages, paints and timers stay for the
// normal loop.
void sync_keyboard() {
  // What the window system has for the program comes in first (Esc while
  // the program draws).
  UiState& s = st();
  if (s.source && s.source->poll(0)) s.woken = true;
  Message m;
  while (peek_message(m, true, true)) dispatch_message(m);
}

void reset() {
  UiState& s = st();
  {
    std::lock_guard<std::mutex> lk(s.mu);
    s.posted.clear();
    s.external_posters = 0;
  }
  // Frees the windows for good, so handles from before must not be used any more, not even with
  // is_window.
  s.windows.clear();
  s.timers.clear();
  s.clk.reset();
  s.input_hook = nullptr;
}

// The source is borrowed: set null here before it is destroyed.
void set_event_source(EventSource* src) { st().source = src; }
EventSource* event_source() { return st().source; }

bool display_available() {
  const char* d = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset. No connection is tried, so true does not mean that the
  // display can be opened.
  return d && *d;
}

}  // namespace platform::ui
