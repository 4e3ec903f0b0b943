/*
 * Measures elapsed milliseconds for numbered timers and reports them. A timer is either started
 * and stopped, or pushed and popped on a stack, where the time it spends on top is also counted
 * separately. Finished runs are added into the timer's record, and a run in progress is worked out
 * from the clock when someone asks. A timer may have a base timer, which must be running for a
 * start to count and against which the report shows a percentage; timer 0 stands for the whole
 * run. init_timers or add_timers has to come before timers are started or labelled. Duration
 * formatting, pauses and the current sort timer numbers share the same state.
 */
#include "verify/runtime/timers.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "verify/runtime/console.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

namespace {

// One timer's totals and its current run. ms_running holds finished runs only, so
// get_timer_milliseconds is the way to read a timer that may still be running.
struct timer_record {
  char label[81] = {};
  // Counts starts and pushes together.
  int32_t starts = 0;
  int64_t ms_running = 0;
  int64_t part_ms = 0;
  int64_t ms_top = 0;
  int64_t part_ms_top = 0;
  uint8_t allow_push = 0;
  // Start and stop set it to 1 and 0, while each push adds one and each pop takes one off, so a
  // timer pushed twice stands at 2.
  int16_t running = 0;
  // Blocks start_timer until unsuspend_timer is called; push_timer does not look at it.
  uint8_t suspended = 0;
  int64_t clock_at_start = 0;
  int64_t part_at_start = 0;
  // Number of the timer this one belongs to; 0 or less ends the chain of bases.
  int32_t base = 0;
  // Keeps the searches for a free timer from giving this number out. Labelling, starting, pushing
  // and suspending set it, and it stays set when the timer stops.
  uint8_t in_use = 0;
  uint8_t stack_timer = 0;
};

// clock_push marks when the timer was pushed, and clock_top when it last became the top entry, so
// total time and time on top can differ.
struct timer_stack_entry {
  int32_t timer = 0;
  int64_t clock_push = 0;
  int64_t clock_top = 0;
  int64_t tick = 0;
  int64_t part_at_push = 0;
};

// A sum of timers for the report. A positive member is a timer number; a member of 0 or less names
// another group by its negated label.
struct TimerGroup {
  int count = 0;
  int members[50] = {};
  int base = 0;
  int label = 0;
  char name[81] = {};
};

struct TimerState {
  std::vector<timer_record> timers;  // 0..T
  // Entry 0 is not used, so a top of 0 means an empty stack.
  std::vector<timer_stack_entry> stack;  // 1..depth (+1 spare)
  int depth = 0;
  int top = 0;
  int last_pushed = 0;
  int initialized = 0;
  int trace = 0;
  int trace_console = 0;
  int part = 0;
  char part_label[81] = {};
  int strict = 0;
  int sort_timer = 0;
  int sort_saved[10] = {};
  int sort_stack_timer = 0;
  int sort_stack_saved[10] = {};
  std::vector<TimerGroup> groups;
  bool clock_started = false;
  uint64_t clock_origin = 0;
};
TimerState g;

// Gives -1 when there are no timers, which makes in_range refuse every number, 0 included.
int T() { return int(g.timers.size()) - 1; }
bool in_range(int t) { return t >= 0 && t <= T(); }
// Does no range check, so callers test in_range first. The reference becomes invalid when
// add_timers enlarges the vector.
timer_record& tm(int t) { return g.timers[size_t(t)]; }

void trace(const char* format, ...) RT_PRINTF(1, 2);
void trace(const char* format, ...) {
  if (!g.trace) return;
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  print_log_and_console_if(g.trace_console, "%s", f.c_str());
}

// Reads the part timer as it stands now, its current run included. Callers take the difference
// between two readings; without a part timer both are 0.
int64_t part_now() { return g.part > 0 && in_range(g.part) ? get_timer_milliseconds(g.part) : 0; }

// Follows the base links upwards and fails at the first base that is not running. With timer 5
// based on 3 and 3 on 1, both 3 and 1 must run. The guard ends the walk if bases refer to each
// other in a circle.
bool chain_running(int t) {
  int guard = 0;
  for (int b = tm(t).base; b > 0 && in_range(b) && guard < 1000; b = tm(b).base, ++guard)
    if (tm(b).running <= 0) return false;
  return true;
}

// Needs a non-empty stack. Example: A is pushed at 0 and B at 10, B is popped at 25 and A at 40. B
// gets 15 ms; A gets 40 ms in total but 10 + 15 = 25 ms on top.
void pop_entry() {
  timer_stack_entry& e = g.stack[size_t(g.top)];
  int64_t now = clock_milliseconds();
  timer_record& r = tm(e.timer);
  r.ms_running += now - e.clock_push;
  r.ms_top += now - e.clock_top;
  if (g.part > 0 && e.timer != 0) r.part_ms_top += part_now() - e.part_at_push;
  r.running -= 1;
  trace("Pop %s (#%d), leaving recursion level %d.\n", r.label, e.timer, g.top - 1);
  g.top -= 1;
  // The uncovered timer begins a new stretch on top here; without this the time of the popped
  // timer would be counted as its top time too.
  if (g.top > 0) g.stack[size_t(g.top)].clock_top = now;
}

// saved keeps the newest number first and has ten places, so an eleventh nested push drops the
// oldest one.
void shift_push(int* current, int* saved, int timer) {
  for (int k = 9; k > 0; --k) saved[k] = saved[k - 1];
  saved[0] = *current;
  *current = timer;
}

void shift_pop(int* current, int* saved) {
  *current = saved[0];
  for (int k = 0; k < 9; ++k) saved[k] = saved[k + 1];
  // Filling with 0 means that pops beyond the saved numbers give 0, no timer.
  saved[9] = 0;
}

}  // namespace

// Milliseconds since the first call, which itself returns 0. The optional seconds_of_day is
// separate: local wall-clock time since midnight.
int64_t clock_milliseconds(int32_t* seconds_of_day) {
  uint64_t now = platform::clock_ms();
  if (!g.clock_started) {
    g.clock_started = true;
    g.clock_origin = now;
  }
  if (seconds_of_day) {
    std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    *seconds_of_day = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec;
  }
  return int64_t(now - g.clock_origin);
}

// ---- Set-up -------------------------------------------------------------------------------

void init_timers(int timers, int stack_depth) {
  // One more than asked for, as timer 0 always exists beside 1 to timers. assign throws away
  // earlier totals and labels, unlike add_timers, which keeps them.
  g.timers.assign(size_t(timers < 0 ? 1 : timers + 1), timer_record{});
  g.depth = stack_depth < 0 ? 0 : stack_depth;
  g.stack.assign(size_t(g.depth + 2), timer_stack_entry{});
  g.top = 0;
  g.initialized = 1;
}

void add_timers(int more_timers, int more_depth) {
  if (!g.initialized) {
    init_timers(more_timers, more_depth);
    return;
  }
  g.timers.resize(g.timers.size() + size_t(more_timers));
  g.depth += more_depth;
  g.stack.resize(size_t(g.depth + 2));
}

// Afterwards pushes, single pops and stops are ignored quietly, but start_timer aborts because no
// number is in range. Groups and trace settings remain; reset_timers clears those too.
void close_timers() {
  g.timers.clear();
  g.stack.clear();
  g.top = 0;
  g.depth = 0;
  g.initialized = 0;
}

// A timer can be labelled only once, and a label has at most 80 characters to fit the record. A
// label beginning with "!" keeps a timer that never ran out of the report.
void label_timer(int timer, const char* label, int base_timer, int allow_push) {
  if (!in_range(timer))
    abort_run("Attempt to label timer %d of 0-%d as %s.\n", timer, T(), label);
  if (std::strlen(label) > 80) abort_run("Timer name %s is too long.", label);
  timer_record& r = tm(timer);
  if (r.label[0]) {
    print_wrapped_text(1, run.log_stream, "Attempt to label timer %d \"%s\"--it is already labeled \"%s\"\n",
                       timer, label, r.label);
    abort_run("Run canceled.");
  }
  std::snprintf(r.label, sizeof r.label, "%s", label);
  r.base = base_timer;
  r.allow_push = uint8_t(allow_push != 0);
  r.in_use = 1;
}

namespace {
void make_common(const char* label, int* timer, int base, int allow_push, int mode, bool from_top) {
  // Only a caller's number of 0 leads to a search. The number found is stored there, so later
  // calls with the same variable go straight to the start or push below.
  if (*timer == 0) {
    int found = 0;
    if (!from_top) {
      for (int t = 1; t <= T(); ++t)
        if (!tm(t).in_use) {
          found = t;
          break;
        }
    } else {
      // With timers 1-10 of which 4 and 10 are in use, the first loop stops at 9 and the second
      // goes down to 5, which is taken. Timers taken this way thus stay apart from those handed
      // out from 1 upwards.
      int t = T();
      while (t >= 1 && tm(t).in_use) --t;  // the highest run of free timers ...
      while (t >= 2 && !tm(t - 1).in_use) --t;  // ... and its lowest timer
      if (t >= 1 && !tm(t).in_use) found = t;
    }
    if (!found) abort_run("Attempt to start too many timers with %s", label);
    *timer = found;
    label_timer(found, label, base, allow_push);
    trace(" %d, %s created\n", found, label);
  }
  if (mode == 1) start_timer(*timer);
  else if (mode == 2) push_timer(*timer);
}
}  // namespace

void make_timer(const char* label, int* timer, int base, int allow_push, int mode) {
  make_common(label, timer, base, allow_push, mode, false);
}

void make_timer_from_top(const char* label, int* timer, int base, int allow_push, int mode) {
  make_common(label, timer, base, allow_push, mode, true);
}

// Looks for a consecutive run first and falls back to scattered timers only when any is set. With
// 2 and 5 of 1-6 in use, a count of 2 gives 3 and 4, and a count of 3 with any gives 1, 3 and 4.
// The timers are not marked as in use, so a second call may return the same ones.
void find_free_timers(int count, int* out, int any, const char* where) {
  for (int s = 1; s + count - 1 <= T(); ++s) {
    bool ok = true;
    for (int k = 0; k < count; ++k)
      if (tm(s + k).in_use) ok = false;
    if (ok) {
      for (int k = 0; k < count; ++k) out[k] = s + k;
      return;
    }
  }
  if (!any) abort_run("Cannot find %d consective free timers at %s", count, where);
  int n = 0;
  for (int t = 1; t <= T() && n < count; ++t)
    if (!tm(t).in_use) out[n++] = t;
  if (n < count) abort_run("Cannot find %d free timers at %s", count, where);
}

void set_timer_base(int timer, int base) {
  if (!in_range(timer)) abort_run("Attempt to set base of timer %d of 0-%d.\n", timer, T());
  if (!in_range(base)) abort_run("Attempt to set base of timer %d as %d 0-%d.\n", timer, base, T());
  tm(timer).base = base;
}

void set_part_timer(int timer, const char* column_label) {
  g.part = timer;
  std::snprintf(g.part_label, sizeof g.part_label, "%.80s", column_label ? column_label : "");
}

void set_timer_trace(int trace_flag, int console) {
  g.trace = trace_flag;
  g.trace_console = console;
}

void set_timer_restart_fatal(int flag) { g.strict = flag; }
int timers_exist() { return T() > 0 ? 1 : 0; }
int is_timer_labelled(int timer) { return in_range(timer) && tm(timer).label[0] ? 1 : 0; }
int is_timer_running(int timer) { return in_range(timer) && tm(timer).running > 0 ? 1 : 0; }

// ---- Start and stop ---------------------------------------------------------------------------

void start_timer(int timer) {
  if (!in_range(timer)) abort_run("Attempt to start timer %d of 0-%d.\n", timer, T());
  timer_record& r = tm(timer);
  // Marked even when the start is refused below, so the number stays reserved for its user.
  r.in_use = 1;
  if (r.suspended) return;
  // Unless restarts are fatal, the start goes ahead and the clock begins anew: started at 0 and
  // again at 10, stopped at 30, the timer gains 20 ms.
  if (r.running > 0) {
    if (g.strict) abort_run("Attempt to start timer %d, %s, still running.\n", timer, r.label);
    print_log_and_console("WARNING--Attempt to start timer %d, %s, still running.\n", timer, r.label);
  }
  // A stopped base makes the start a silent no-op. The matching stop then finds the timer not
  // running and does nothing either.
  if (!chain_running(timer)) return;
  int64_t now = clock_milliseconds();
  // Tested here as well as in trace, since the arguments are formatted before trace is called.
  if (g.trace) trace(" %d, %s on at %s\n", timer, r.label, format_int64_commas(now));
  r.clock_at_start = now;
  r.starts += 1;
  r.running = 1;
  if (timer != 0 && g.part > 0) r.part_at_start = part_now();
}

// Leaves the timer alone while other is running, so the same time is not counted under both. An
// other of 0 or less means no such condition.
void start_timer_except(int timer, int other) {
  if (!in_range(timer) || (other > 0 && !in_range(other)))
    abort_run("Attempt to start timer %d except %d of 0-%d.\n", timer, other, T());
  if (tm(timer).suspended) return;
  if (other > 0 && tm(other).running > 0) return;
  start_timer(timer);
}

// The opposite condition: the timer starts only while other is running, and other must be a real
// timer above 0.
void start_timer_with(int timer, int other) {
  if (!in_range(timer) || other <= 0 || !in_range(other))
    abort_run("Attempt to start timer %d with %d of 0-%d.\n", timer, other, T());
  if (tm(timer).suspended || tm(other).running <= 0) return;
  start_timer(timer);
}

// Stopping a timer that is not running is harmless, so callers need not know whether the start
// took effect.
void stop_timer(int timer) {
  if (g.timers.empty()) return;
  if (!in_range(timer)) abort_run("Attempt to stop timer %d of 0-%d.\n", timer, T());
  timer_record& r = tm(timer);
  if (r.running <= 0) return;
  r.in_use = 1;
  // Both running and ms_running must be up to date before part_now is called below. If this is the
  // part timer itself, its last run would otherwise be counted twice.
  r.running = 0;
  r.ms_running += clock_milliseconds() - r.clock_at_start;
  trace(" %d, %s off\n", timer, r.label);
  if (timer != 0 && g.part > 0) r.part_ms += part_now() - r.part_at_start;
}

// Stops first, so the time up to now is kept. Lifting the suspension does not start the timer
// again.
void suspend_timer(int timer) {
  if (!in_range(timer)) abort_run("Attempt to suspend timer %d of 0-%d.\n", timer, T());
  stop_timer(timer);
  tm(timer).suspended = 1;
  tm(timer).in_use = 1;
}

void unsuspend_timer(int timer) {
  if (!in_range(timer)) abort_run("Attempt to unsuspend timer %d of 0-%d.\n", timer, T());
  tm(timer).suspended = 0;
}

// Adds to the total without counting a start, which is why format_timer_time looks at the total as
// well as at starts.
void add_timer_milliseconds(int timer, int64_t ms) {
  if (!in_range(timer)) abort_run("Attempt to add time to timer %d of 0-%d.\n", timer, T());
  tm(timer).ms_running += ms;
}

// Timer 0 is left running, so the total of the whole run goes on.
void stop_all_timers() {
  for (int t = 1; t <= T(); ++t)
    if (tm(t).running > 0) stop_timer(t);
}

// Reading does not disturb the run. A number out of range gives 0 instead of an abort.
int64_t get_timer_milliseconds(int timer) {
  if (!in_range(timer)) return 0;
  timer_record& r = tm(timer);
  int64_t ms = r.ms_running;
  if (r.running > 0) ms += clock_milliseconds() - r.clock_at_start;
  return ms;
}

const char* format_timer_time(int timer) {
  if (!in_range(timer) || (tm(timer).starts == 0 && tm(timer).running <= 0 && tm(timer).ms_running == 0))
    return format_text("0:00");
  return format_duration(get_timer_milliseconds(timer));
}

// ---- Stack ----------------------------------------------------------------------------------------

void push_timer(int timer) {
  // Without set-up, pushes and pops are both ignored, so they stay balanced. Unlike start_timer, a
  // push does not ask whether the base timers are running.
  if (!g.initialized) return;
  if (!in_range(timer)) abort_run("Attempt to stack timer %d of %d.\n", timer, T());
  timer_record& r = tm(timer);
  // Pushing a timer that already runs is allowed only when it was labelled with allow_push, as
  // recursive code needs.
  if (r.running > 0 && !r.allow_push)
    abort_run("Timer '%s(#%d)' pushed while still running.", r.label, timer);
  g.last_pushed = timer;
  int64_t now = clock_milliseconds();
  r.starts += 1;
  // The timer about to be covered ends its stretch on top here; pop_entry begins the next one when
  // it is uncovered.
  if (g.top > 0) {
    timer_stack_entry& e = g.stack[size_t(g.top)];
    tm(e.timer).ms_top += now - e.clock_top;
    if (timer != 0 && g.part > 0) tm(e.timer).part_ms_top += part_now() - e.part_at_push;
  }
  if (g.top + 1 > g.depth) abort_run("Stack of running timers is more than %d with deep.", g.depth);
  g.top += 1;
  r.stack_timer = 1;
  r.in_use = 1;
  timer_stack_entry& e = g.stack[size_t(g.top)];
  e.timer = timer;
  e.clock_push = now;
  e.clock_top = now;
  // The tick records when the entry was pushed, so that pop_timers_after can remove the entries
  // made since a given moment.
  e.tick = next_tick();
  e.part_at_push = part_now();
  r.running += 1;
  r.clock_at_start = now;
  trace("Push %s (#%d), leaving recursion level %d.\n", r.label, timer, g.top);
}

void pop_top_timer() {
  if (!g.initialized) return;
  if (g.top <= 0) {
    // last_pushed is 0 both before the first push and after a push of timer 0, so timer 0's stack
    // mark decides between the two messages.
    if (g.last_pushed || (in_range(0) && tm(0).stack_timer))
      abort_run("Pop too many timers--last started was %s", tm(g.last_pushed).label);
    abort_run("Pop timers before they are started.");
  }
  pop_entry();
}

void pop_timer(int timer) {
  if (!g.initialized) return;
  if (g.top <= 0) {
    // The listing of the empty stack goes out first, then pop_top_timer aborts; control does not
    // come back to read entry 0.
    list_timer_stack(run.log_stream, 0, 0);
    pop_top_timer();
  }
  int top = g.stack[size_t(g.top)].timer;
  // Pops must come in the reverse order of the pushes, and a mismatch ends the run at once instead
  // of charging time to the wrong timer.
  if (top != timer)
    abort_run("Attempt to pop timer %s(#%d), when top of stack is %s(#%d)\n",
              in_range(timer) ? tm(timer).label : "", timer, tm(top).label, top);
  pop_entry();
}

// Removes entries from the top while their tick is the given one or later, and stops at the first
// older entry. This clears up timers left by code that was abandoned midway.
void pop_timers_after(int64_t tick) {
  trace("Stopping timers after %ld\n", long(tick));
  while (g.top > 0 && g.stack[size_t(g.top)].tick >= tick) pop_entry();
}

// Pops down to and including the topmost entry of the timer. With A, B, A, C on the stack, A
// leaves A and B there. A timer that was started but not pushed is never met, so the stack is
// emptied.
void pop_timers_through(int timer) {
  if (!is_timer_running(timer)) return;
  trace("Poping timers down to \n");
  trace("     %s (#%d)\n", tm(timer).label, timer);
  while (g.top > 0) {
    int t = g.stack[size_t(g.top)].timer;
    pop_entry();
    if (t == timer) break;
  }
}

// Goes on until no entry of the timer is left: with A, B, A, C on the stack, A empties it.
void pop_timers_until_stopped(int timer) {
  if (!is_timer_running(timer)) return;
  trace("Poping timers down to \n");
  trace("     %s (#%d)\n", tm(timer).label, timer);
  while (g.top > 0 && is_timer_running(timer)) pop_entry();
}

void pop_all_timers() {
  while (g.top > 0) pop_entry();
}

// Prints from the bottom entry up, and nothing at all when fewer than minimum_depth entries are
// stacked. Stream 0 lists on the console only.
void list_timer_stack(int stream, int echo, int minimum_depth) {
  if (g.top < minimum_depth) return;
  push_console_echo(echo);
  if (g.top == 0) write_text_stream(stream == 0 ? -1 : stream, "Timer stack empty.\n");
  else write_text_stream(stream == 0 ? -1 : stream, "Timers stack:\n");
  for (int k = 1; k <= g.top; ++k)
    write_text_stream(stream == 0 ? -1 : stream, "    %s  %ld\n",
                      tm(g.stack[size_t(k)].timer).label, long(g.stack[size_t(k)].tick));
  pop_console_echo();
}

// ---- Groups ---------------------------------------------------------------------------------------

void form_timer_group(int label_number, const char* name, int count, const int* members,
                      int base_timer) {
  // One group too many is refused with a message and the run goes on, whereas a label used twice
  // aborts, since groups refer to each other by label.
  if (g.groups.size() >= 10) {
    print_log_and_console("Attempt to form more then %d timer addition groups with %s\n", 10, name);
    return;
  }
  for (const TimerGroup& o : g.groups)
    if (o.label == label_number) {
      print_log("Attempt to create add group %s as %d--\n%d already in use as %s\n", name,
                label_number, label_number, o.name);
      abort_run("Duplicate add groups label.");
    }
  TimerGroup t;
  t.count = count;
  for (int k = 0; k < count && k < 50; ++k) t.members[k] = members[k];
  t.base = base_timer;
  t.label = label_number;
  std::snprintf(t.name, sizeof t.name, "%.80s", name);
  g.groups.push_back(t);
}

// Uses label, name and base from the function it stands in, so those parameters must keep these
// names.
#define RT_GROUP(N, ...)                            \
  int m[] = {__VA_ARGS__};                          \
  form_timer_group(label, name, N, m, base)
void form_timer_group_2(int label, const char* name, int a, int b, int base) { RT_GROUP(2, a, b); }
void form_timer_group_3(int label, const char* name, int a, int b, int c, int base) {
  RT_GROUP(3, a, b, c);
}
void form_timer_group_4(int label, const char* name, int a, int b, int c, int d, int base) {
  RT_GROUP(4, a, b, c, d);
}
void form_timer_group_5(int label, const char* name, int a, int b, int c, int d, int e, int base) {
  RT_GROUP(5, a, b, c, d, e);
}
void form_timer_group_6(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int base) {
  RT_GROUP(6, a, b, c, d, e, f);
}
void form_timer_group_7(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g7, int base) {
  RT_GROUP(7, a, b, c, d, e, f, g7);
}
void form_timer_group_8(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g7, int h, int base) {
  RT_GROUP(8, a, b, c, d, e, f, g7, h);
}
void form_timer_group_9(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g7, int h, int i, int base) {
  RT_GROUP(9, a, b, c, d, e, f, g7, h, i);
}
void form_timer_group_10(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g7, int h, int i, int j, int base) {
  RT_GROUP(10, a, b, c, d, e, f, g7, h, i, j);
}
void form_timer_group_11(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g7, int h, int i, int j, int k, int base) {
  RT_GROUP(11, a, b, c, d, e, f, g7, h, i, j, k);
}
void form_timer_group_12(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g7, int h, int i, int j, int k, int l, int base) {
  RT_GROUP(12, a, b, c, d, e, f, g7, h, i, j, k, l);
}

// ---- Report ------------------------------------------------------------------------------------

namespace {

// Carries the stream and echo choice for the report. The finished line is passed on as data,
// because it contains percent signs.
struct ReportOut {
  int stream;
  int echo;
  void line(const char* format, ...) RT_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, format);
    Formatted f(format, ap);
    va_end(ap);
    write_text_stream_echo(echo, stream, "%s", f.c_str());
  }
};

// Lists the bases nearest first, without the timer itself. The limit of 64 also ends a circular
// chain.
std::vector<int> base_chain(int t) {
  std::vector<int> chain;
  for (int b = tm(t).base; b > 0 && in_range(b) && chain.size() < 64; b = tm(b).base)
    chain.push_back(b);
  return chain;
}

void print_timer_line(ReportOut& out, const std::string& label, double seconds, int32_t starts,
                      const std::vector<int>& chain, bool percent, bool counts, bool all_top,
                      const std::vector<double>& times) {
  std::string text;
  char b[256];
  // A long label gets its own line, and 31 blanks then bring the time under the same column as
  // after a short label.
  if (label.size() > 30) {
    text = label + "\n" + std::string(31, ' ');
  } else {
    std::snprintf(b, sizeof b, "%30s ", label.c_str());
    text = b;
  }
  double t0 = times.empty() ? 0 : times[0];
  std::string pct;
  // Without a time for timer 0 there is nothing to divide by, so the percentage is left out.
  if (percent && seconds != 0 && t0 != 0) {
    std::snprintf(b, sizeof b, "%5.1lf%%", seconds * 100.0 / t0);
    pct = b;
  }
  // Rounded to whole seconds before splitting, so no carry is needed: 3725.6 becomes 3726, printed
  // as 1:02:06. The three layouts below are nine characters wide, which keeps the column straight.
  long total = long(std::floor(seconds + 0.5));
  long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  if (h > 0) {
    std::snprintf(b, sizeof b, "%3ld:%02ld:%02ld", h, m, s);
  } else if (m > 0) {
    std::snprintf(b, sizeof b, "    %2ld:%02ld", m, s);
  } else {
    std::snprintf(b, sizeof b, "       %2ld", s);
  }
  text += b;
  if (counts && !pct.empty() && starts > 0) {
    text += " (" + pct + ", " + format_long_commas(starts) + " times)";
  } else if (counts && starts > 0) {
    text += std::string(" (") + format_long_commas(starts) + " times)";
  } else if (!pct.empty()) {
    text += " (" + pct + ")";
  }
  text += (all_top && seconds > 0) ? " ALL TOP\n" : "\n";
  out.line("%s", text.c_str());
  if (seconds == 0) return;
  for (int base : chain) {
    // times must already be filled for the base timers. A base without any time prints dashes
    // instead of dividing by zero.
    double bt = times[size_t(base)];
    if (bt != 0) std::snprintf(b, sizeof b, "%5.1lf%%", seconds * 100.0 / bt);
    else std::snprintf(b, sizeof b, "----   ");
    std::string bl = tm(base).label[0] == '!' ? tm(base).label + 1 : tm(base).label;
    // A base label of up to 24 characters fits on the line: 46 blanks, a space, six for the
    // percentage, " /" and 24 make 79 columns. Longer ones go on a line of their own.
    if (bl.size() <= 24) out.line("%46s %s /%s\n", "", b, bl.c_str());
    else if (bl.size() <= 77) out.line("%46s %s /\n%78s\n", "", b, bl.c_str());
    else out.line("%46s %s /\n%s\n", "", b, bl.c_str());
  }
}

}  // namespace

void report_timers(const char* title, int stream, int echo, int percent_column,
                   double minimum_percent, double minimum_top_percent, int counts,
                   int group_listing) {
  if (g.timers.empty()) return;
  ReportOut out{stream, echo};
  // Read once, so that the running times and the top time below are measured up to the same
  // moment.
  int64_t now = clock_milliseconds();
  int n = T();
  std::vector<double> times(size_t(n + 1)), tops(size_t(n + 1)), parts(size_t(n + 1));
  std::vector<char> shown(size_t(n + 1)), top_same(size_t(n + 1));
  std::vector<std::string> labels(size_t(n + 1));
  if (title && *title) out.line("%s\n", title);
  if (minimum_percent > 0 && minimum_top_percent > 0)
    print_wrapped_text(0, run.log_stream,
                       "    Only timers accounting for at least %.2lf%% of execution time and stack "
                       "timers with at least %.2lf%% of the execution time while on top are shown.",
                       minimum_percent, minimum_top_percent);
  else if (minimum_percent > 0)
    print_wrapped_text(0, run.log_stream,
                       "Only timers accounting for at least %.2lf%% of execution time are shown.",
                       minimum_percent);
  else if (minimum_top_percent > 0)
    print_wrapped_text(0, run.log_stream,
                       "Only stack timers accounting for at least %.2lf%% of execution time while "
                       "on top are shown.",
                       minimum_top_percent);
  int64_t starts = 0;
  // Takes a snapshot without stopping anything. Timer 0 comes first because the limits below
  // compare the others with its time.
  for (int t = 0; t <= n; ++t) {
    timer_record& r = tm(t);
    int64_t total = r.ms_running + (r.running > 0 ? now - r.clock_at_start : 0);
    int64_t top_ms = r.ms_top;
    // The top entry's present stretch is not yet in ms_top, so it is added here.
    if (g.top > 0 && g.stack[size_t(g.top)].timer == t) top_ms += now - g.stack[size_t(g.top)].clock_top;
    int64_t part = r.part_ms + (r.running > 0 && g.part > 0 && t != 0 ? part_now() - r.part_at_start : 0);
    times[size_t(t)] = double(total) / 1000.0;
    tops[size_t(t)] = double(top_ms) / 1000.0;
    parts[size_t(t)] = double(part + r.part_ms_top) / 1000.0;
    top_same[size_t(t)] = total == top_ms;
    // A timer that never ran still gets a line if it has a visible label; unlabelled ones and
    // those marked "!" are skipped.
    bool ran = total > 0 || r.running > 0 || r.starts > 0;
    bool visible_label = r.label[0] && r.label[0] != '!';
    if (!ran && !visible_label) continue;
    labels[size_t(t)] = r.label[0] == '!' ? r.label + 1 : r.label;
    if (labels[size_t(t)].empty()) {
      char b[40];
      std::snprintf(b, sizeof b, "%30d", t);
      labels[size_t(t)] = b;
    }
    // Counted before the limits are applied, so timers too small to be shown are included in the
    // on/off total.
    starts += r.starts;
    double t0 = times[0];
    // With a limit of 5 and a run of 200 seconds, timers under 10 seconds are left out. Timer 0 is
    // exempt from this test.
    if (minimum_percent > 0 && t != 0 && times[size_t(t)] < t0 * minimum_percent / 100.0) continue;
    if (r.stack_timer && minimum_top_percent > 0 && tops[size_t(t)] < t0 * minimum_top_percent / 100.0)
      continue;
    shown[size_t(t)] = 1;
  }
  // Each start is taken as one on and one off, hence the doubling.
  if (counts) out.line("%s total timer on/offs\n", format_int64_commas(2 * starts));
  // A second pass is needed because a base may have a higher number than the timer whose
  // percentage refers to it.
  for (int t = 0; t <= n; ++t) {
    if (!shown[size_t(t)]) continue;
    timer_record& r = tm(t);
    bool pct = percent_column && t != 0;
    bool all_top = r.stack_timer && top_same[size_t(t)];
    print_timer_line(out, labels[size_t(t)], times[size_t(t)], r.starts, base_chain(t), pct,
                     counts, all_top, times);
    // A separate line only when the top time differs from the total; otherwise the first line
    // already says ALL TOP.
    if (r.stack_timer && !top_same[size_t(t)])
      print_timer_line(out, labels[size_t(t)] + " TOP", tops[size_t(t)], r.starts, base_chain(t),
                       pct, counts, false, times);
    if (g.part > 0 && t != 0 && t != g.part) {
      bool hidden = g.part_label[0] == '!';
      if (!hidden || parts[size_t(t)] > 0) {
        // The timer itself leads the chain, so the first percentage shows the part's share of that
        // timer and the next ones its share of the bases.
        std::vector<int> chain{t};
        for (int b : base_chain(t)) chain.push_back(b);
        print_timer_line(out, hidden ? g.part_label + 1 : g.part_label, parts[size_t(t)], r.starts,
                         chain, pct, counts, false, times);
      }
    }
  }
  // Expands each group into a set of single timers with a work list. seen_groups lets every group
  // in once, so groups that name each other do not loop.
  for (const TimerGroup& grp : g.groups) {
    std::vector<int> set;
    std::vector<int> seen_groups;
    bool full = false;
    std::vector<const TimerGroup*> todo{&grp};
    seen_groups.push_back(grp.label);
    while (!todo.empty() && !full) {
      const TimerGroup* cur = todo.back();
      todo.pop_back();
      if (group_listing && cur != &grp) out.line("    From %s:\n", cur->name);
      for (int k = 0; k < cur->count && !full; ++k) {
        int m = cur->members[k];
        if (m <= 0) {
          for (const TimerGroup& o : g.groups)
            if (o.label == -m) {
              bool done = false;
              for (int s : seen_groups) done = done || s == o.label;
              if (!done) {
                seen_groups.push_back(o.label);
                todo.push_back(&o);
              }
            }
          continue;
        }
        if (!in_range(m)) continue;
        // A timer reached by two ways is added once only, with a warning in the report.
        bool twice = false;
        for (int s : set) twice = twice || s == m;
        if (twice) {
          out.line("Warning--add %s group has double dependence on timer\n%s(#%d)\n", grp.name,
                   tm(m).label, m);
          out.line("Results may not be as expected.\n");
          continue;
        }
        if (set.size() >= 50) {
          out.line("Add group %s is dependent on more than %d counters--\nresults will be incomplete.\n",
                   grp.name, 50);
          // Ends both loops; the sum is then printed from the timers gathered so far.
          full = true;
          break;
        }
        set.push_back(m);
        if (group_listing)
          out.line("%s%s\n", set.size() == 1 ? " " : "+",
                   tm(m).label[0] ? tm(m).label : format_text("#%d", m));
      }
    }
    if (group_listing) out.line("----------------------------------------------\n");
    double sum = 0, sum_top = 0;
    bool all_top = true, any_stack = false;
    int32_t sum_starts = 0;
    for (int m : set) {
      // A plain sum of the members' times, so members that ran at the same moment can add up to
      // more than the time that passed.
      sum += times[size_t(m)];
      sum_top += tops[size_t(m)];
      sum_starts += tm(m).starts;
      any_stack = any_stack || tm(m).stack_timer;
      all_top = all_top && tm(m).stack_timer && top_same[size_t(m)];
    }
    // base_chain leaves out the timer it is given, so the group's own base is put in front.
    std::vector<int> chain;
    if (grp.base > 0 && in_range(grp.base)) {
      chain.push_back(grp.base);
      for (int b : base_chain(grp.base)) chain.push_back(b);
    }
    // all_top starts as true and would stay so for a group without timers, hence the test for an
    // empty set.
    print_timer_line(out, grp.name, sum, sum_starts, chain, percent_column != 0, counts,
                     all_top && !set.empty(), times);
    if (any_stack && !all_top)
      print_timer_line(out, std::string(grp.name) + " TOP", sum_top, sum_starts, chain,
                       percent_column != 0, counts, false, times);
  }
}

// ---- Durations ---------------------------------------------------------------------------------

const char* format_duration(int64_t milliseconds) {
  // The integer division drops the started second: 1999 ms is shown as 0:01.
  return format_hms(double(milliseconds / 1000), 0, 0);
}

const char* format_hms(double seconds, int decimals, int force_hours) {
  (void)decimals;
  long h = long(seconds / 3600.0);
  double rest = seconds - double(h) * 3600.0;
  long m = long(rest / 60.0);
  double sec = rest - double(m) * 60.0;
  long s = long(std::floor(sec + 0.5));
  // Rounding can give 60 seconds, which is carried upwards: 3599.7 splits into 59 minutes and 59.7
  // seconds, and the carries turn that into 1:00:00.
  if (s == 60) {
    s = 0;
    m += 1;
  }
  if (m == 60) {
    m = 0;
    h += 1;
  }
  // The digit writer below handles only 0 to 99, so negative or larger values take the slower
  // general formatting.
  if (h < 0 || m < 0 || s < 0 || s > 99 || m > 99) {
    if (h > 0 || force_hours) return format_text("%ld:%02ld:%02ld", h, m, s);
    return format_text("%ld:%02ld", m, s);
  }
  // Written digit by digit: the progress display shows two of these a panel.
  char* b = get_format_buffer();
  char* out = b;
  auto two = [&out](long v) {
    *out++ = char('0' + v / 10);
    *out++ = char('0' + v % 10);
  };
  auto whole = [&out](long v) { out = write_whole_number(out, v); };
  if (h > 0 || force_hours) {
    whole(h);
    *out++ = ':';
    two(m);
  } else {
    whole(m);
  }
  *out++ = ':';
  two(s);
  *out = 0;
  return b;
}

// Hours are forced, so five minutes after midnight reads 0:05:00 and not 5:00.
const char* format_time_of_day() {
  int32_t sec = 0;
  clock_milliseconds(&sec);
  return format_hms(double(sec), 0, 1);
}

double milliseconds_to_seconds(int64_t ms) { return double(ms) / 1000.0; }
// Rounds to the nearest millisecond: 1.2346 seconds become 1235.
int64_t seconds_to_milliseconds(double seconds) { return int64_t(std::llround(seconds * 1000.0)); }

// Sleeps in steps of 20 ms, so the escape key is noticed soon and the delay may run over by about
// one step. The key is checked at least once, even for a delay of 0.
void delay_seconds(double seconds) {
  int64_t end = clock_milliseconds() + seconds_to_milliseconds(seconds);
  for (;;) {
    check_escape("Delay");
    if (clock_milliseconds() >= end) return;
    struct timespec ts {0, 20000000};
    nanosleep(&ts, nullptr);
  }
}

// Waits until the time is over or the Enter key (13) is pressed. Other keys are read and dropped,
// except escape (27), which is handed on. With no time to wait it only checks for escape and
// prints nothing.
void pause_seconds(double seconds, const char* text) {
  if (seconds <= 0) {
    check_escape("");
    return;
  }
  if (console_column() != 1) console_write("\n");
  console_printf("%s\n", text ? text : "");
  KeySource& ks = key_source();
  if (!ks.interactive()) return;  // nothing to wait for without a terminal
  int64_t end = clock_milliseconds() + seconds_to_milliseconds(seconds);
  while (clock_milliseconds() < end) {
    if (ks.key_waiting()) {
      int key = ks.read_key();
      if (key == 13) {
        console_write("Proceeding...\n");
        return;
      }
      if (key == 27) handle_escape_key("");
    } else if (ks.cheap_poll()) {
      return;  // a script with no more keys
    } else {
      struct timespec ts {0, 20000000};
      nanosleep(&ts, nullptr);
    }
  }
}

// ---- Sort timers ----------------------------------------------------------------------------------

void set_sort_timer(int timer) { g.sort_timer = timer; }
int get_current_sort_timer() { return g.sort_timer; }
// Lets a nested piece of work name its own sort timer and then restore the previous one. Only
// numbers are kept here; nothing is started or stopped. The stack timer below has its own,
// separate list.
void push_sort_timer(int timer) { shift_push(&g.sort_timer, g.sort_saved, timer); }
void pop_sort_timer() { shift_pop(&g.sort_timer, g.sort_saved); }
void set_sort_stack_timer(int timer) { g.sort_stack_timer = timer; }
int get_current_sort_stack_timer() { return g.sort_stack_timer; }
void push_sort_stack_timer(int timer) { shift_push(&g.sort_stack_timer, g.sort_stack_saved, timer); }
void pop_sort_stack_timer() { shift_pop(&g.sort_stack_timer, g.sort_stack_saved); }

// Also forgets the clock's origin, so the next reading starts at 0 again.
void reset_timers() { g = TimerState{}; }

}  // namespace runtime
