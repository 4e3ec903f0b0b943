// Services around the virtual-array store: validation of array numbers, the
// bookkeeping callers read, bulk release by creation tick, copying and
// deleting runs of items, tracing, the table listing, the growing and
// shrinking of the buffer pool, type checks and serialised arrays.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "verify/runtime/binfiles.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"
#include "verify/runtime/utility.h"
#include "verify/runtime/virtual_store.h"

namespace runtime {

using namespace vstore_detail;

namespace vstore_detail {

// The message is formatted first and then passed on through "%s", so a percent sign in an array
// name or title cannot be taken as a conversion. The current echo setting, vs.trace_console, goes
// along as the condition for the console.
void store_trace(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  print_log_and_console_if(vs.trace_console, "%s", f.c_str());
}

bool traced(int32_t a) { return is_virtual_array_traced(a) != 0; }

}  // namespace vstore_detail

namespace {

// The order of the tests matters: holder(a) is reached only once the table exists and the number
// lies within 1 to max_arrays. Serial 0 marks an unused slot. Only the slot is tested, so an old
// number whose slot now holds another array also counts as defined.
bool defined(int32_t a) {
  return vs.arrays && a >= 1 && a <= vs.max_arrays && holder(a).serial != 0;
}

// Texts returned by describe_virtual_array live here, ten at a time. The index starts at -1 so
// that the first call uses entry 0; the eleventh call overwrites the first text, so callers must
// not keep the pointer for long.
char g_describe[10][45];
int g_describe_index = -1;

}  // namespace

// ---- Validation and queries -------------------------------------------------------------------

void check_virtual_array_number(int32_t a, const char* action, const char* where) {
  vs.calls += 1;
  // The flag latches: once the clock reaches enter_tick, this and later checks log their entry
  // until set_virtual_array_enter_tick clears it again.
  if (run.time_tick >= vs.enter_tick) vs.enter_flag = 1;
  bool has_where = where && *where;
  // The range has to be settled before holder(a) is read below. The code relies on abort_run not
  // returning, as nothing here leaves the function after a failed test.
  if (!vs.arrays || a < 1 || a > vs.max_arrays) {
    if (has_where) print_log_and_console("Internal error at %s:\n", where);
    abort_run("Attempt to %s virtual array number %d.\nUnassigned array number?", action, a);
  }
  if (holder(a).serial == 0) {
    if (has_where) print_log_and_console("Internal error at %s\n", where);
    abort_run("Attempt to %s undefined virtual array %d", action, a);
  }
  if (vs.enter_flag) print_log("-*-*-*-*-Enter %s at %s\n", action, where ? where : "");
}

int32_t number_of_items(int32_t a, const char* where) {
  // A where text that begins with '0' is the caller's permission to pass array 0, which then
  // counts as empty. Without that mark, array 0 goes on to the ordinary check.
  if (a == 0 && where && where[0] == '0') return 0;
  check_array(a, "to get number_of_items from", where);
  return count_of(holder(a));
}

int32_t number_of_items_or_zero(int32_t a) { return defined(a) ? count_of(holder(a)) : 0; }

int32_t page_size(int32_t a, const char* where) {
  check_virtual_array_number(a, "get page_size", where);
  return holder(a).items_per_page;
}

int item_size(int32_t a, const char* where) {
  check_array(a, "get item_size", where);
  return holder(a).item_size;
}

// Failures come back as distinct negative values instead of an abort: -1 for a number below 1, -3
// for one above the highest in use, -2 for an unused slot in between.
int64_t get_virtual_array_tick(int32_t a) {
  if (a < 1) return -1;
  if (a > vs.highest) return -3;
  if (!defined(a)) return -2;
  return holder(a).creation_tick;
}

uint8_t get_virtual_array_mark(int32_t a, const char* where) {
  check_virtual_array_number(a, "get_virtual_array_mark", where);
  return holder(a).mark;
}

void mark_virtual_array(int32_t a, uint8_t mark, const char* where) {
  check_virtual_array_number(a, "mark_virtual_array", where);
  holder(a).mark = mark;
}

int32_t get_virtual_array_serial(int32_t a) { return defined(a) ? holder(a).serial : 0; }
int is_virtual_array_protected(int32_t a) { return defined(a) ? holder(a).protect : 0; }
int is_virtual_array_defined(int32_t a) { return defined(a) ? 1 : 0; }
int virtual_array_exists(int32_t a) { return defined(a) ? 1 : 0; }

int32_t get_last_returned_index(int32_t a) {
  check_virtual_array_number(a, "get last returned from", "");
  return holder(a).cursor;
}

int64_t virtual_array_change_count(int32_t a) { return defined(a) ? holder(a).changes : -1; }

// Scans upward, so if several arrays share a name the lowest number wins. Zero means no match,
// which is unambiguous because array numbers start at 1.
int32_t find_virtual_array(const char* name) {
  for (int32_t a = 1; a <= vs.highest; ++a)
    if (defined(a) && std::strcmp(holder(a).name, name) == 0) return a;
  return 0;
}

void rename_virtual_array(int32_t a, const char* new_name, const char* where) {
  check_virtual_array_number(a, "rename", where);
  // Traced before the copy below, while the holder still has the old name.
  if (traced(a)) store_trace("Renaming virtual array %s to %s\n", holder(a).name, new_name);
  // The precision keeps at most 20 characters of the new name, so a later find_virtual_array has
  // to be given the shortened form of a longer name.
  std::snprintf(holder(a).name, sizeof holder(a).name, "%.20s", new_name);
}

void set_virtual_array_print_type(int32_t a, int16_t type) {
  if (defined(a)) holder(a).print_type = type;
}

int32_t page_of_item(int32_t a, int32_t index, const char* where) {
  check_virtual_array_number(a, "get page of item in", where);
  int32_t k = holder(a).items_per_page;
  // Items and pages both count from 0. With 100 items per page, item 99 is on page 0 and item 250
  // on page 2. The index is not compared with the item count, so one past the end gives the page
  // it would fall on.
  int32_t p = index / k;
  if (p < 0) {
    print_log("For iv=%d, i=%ld, k=%d\n", a, long(index), k);
    print_log("kl=%ld\n", long(p));
    abort_run("Internal error virtual1--1 at %s", where);
  }
  return p;
}

// Flags of 0 give the bare name; otherwise bit 1 adds the number, bit 2 the serial and bit 4 the
// item size. For array 7 named abc with 8-byte items, flags 5 give "abc[7, Size: 8]". Zero and
// undefined numbers get a text of their own, so error messages can use this for any number.
const char* describe_virtual_array(int32_t a, int flags) {
  g_describe_index = (g_describe_index + 1) % 10;
  char* b = g_describe[g_describe_index];
  if (a == 0) {
    std::snprintf(b, 45, "#0");
    return b;
  }
  if (!defined(a)) {
    std::snprintf(b, 45, "#%d UNDEFINED", a);
    return b;
  }
  const virtual_array_holder& h = holder(a);
  if (flags == 0) {
    std::snprintf(b, 45, "%s", h.name);
    return b;
  }
  std::string s = std::string(h.name) + "[";
  bool first = true;
  auto part = [&](const std::string& p) {
    if (!first) s += ", ";
    s += p;
    first = false;
  };
  if (flags & 1) part(std::to_string(a));
  if (flags & 2) part("Ser:" + std::to_string(h.serial));
  if (flags & 4) part("Size: " + std::to_string(h.item_size));
  // 44 characters and the terminating null are exactly what the 45-byte buffer holds.
  if (s.size() > 44) s.resize(44);
  std::snprintf(b, 45, "%s", s.c_str());
  concat2(45, b, b, "]");
  return b;
}

// ---- Bulk release --------------------------------------------------------------------------------

void release_virtual_arrays_between(int64_t first_tick, int64_t last_tick, const char* where) {
  // Both end ticks are included: a range of 10 to 20 releases arrays created at 10 and at 20.
  // Protected arrays are passed over. The limit vs.highest is read again on each pass, so the loop
  // follows it if a release changes it.
  for (int32_t a = 1; a <= vs.highest; ++a) {
    if (!defined(a) || holder(a).protect) continue;
    int64_t t = holder(a).creation_tick;
    if (t >= first_tick && t <= last_tick) release_virtual_array(a, where);
  }
}

void release_marked_virtual_arrays_between(int64_t first_tick, int64_t last_tick, uint8_t mark,
                                           const char* where) {
  for (int32_t a = 1; a <= vs.highest; ++a) {
    // The mark must be equal as a whole value, not share bits. It is the one set by
    // mark_virtual_array, and protection still wins over a matching mark.
    if (!defined(a) || holder(a).protect || holder(a).mark != mark) continue;
    int64_t t = holder(a).creation_tick;
    if (t >= first_tick && t <= last_tick) release_virtual_array(a, where);
  }
}

void release_virtual_array_and_clear(int32_t* a, const char* where) {
  if (*a == 0) return;
  // The number is kept locally and the caller's variable cleared first, so the caller no longer
  // holds the number while the release runs, even if that release aborts.
  int32_t k = *a;
  *a = 0;
  release_virtual_array(k, where);
}

void release_virtual_array_if_empty(int32_t* a) {
  // An undefined number, whether zero or left over from an earlier release, is simply reset to 0.
  // For an array that still has items, neither the array nor the variable changes.
  if (!defined(*a)) {
    *a = 0;
    return;
  }
  if (count_of(holder(*a)) == 0) {
    release_virtual_array(*a, "if empty");
    *a = 0;
  }
}

// ---- Copying and deleting ----------------------------------------------------------------------

namespace {

// Appends count items of source from first to destination, page run by page run.
int32_t copy_runs(int32_t dst, int32_t src, int32_t first, int32_t count, const char* where) {
  if (count <= 0) return 0;
  // The position and the remaining count are kept in the source's holder, not in this function.
  // Another walk started over the same source before this one ends would therefore disturb it.
  reset_next_n_items(src, first, count, where);
  int32_t copied = 0;
  std::vector<unsigned char> hold;
  for (;;) {
    int32_t got = 0;
    // A run may be shorter than asked for, hence the loop. For 250 items delivered as runs of 100,
    // 100 and 50, items_left goes 250, 150, 50, 0 and the result is 250.
    void* p = to_next_n_items(src, holder(src).items_left, 0, &got, where);
    if (!p || got <= 0) break;
    // This form of the walk leaves the countdown to the caller. Without it the test at the foot of
    // the loop would never see the end of the range.
    holder(src).items_left -= got;
    // The source page stays locked while the destination is written; a copy
    // into the same array goes through a held copy.
    if (dst == src) {
      // The bytes are saved before the unlock because p may not be used afterwards: the append can
      // need the buffers and writes to the very array being read.
      hold.assign(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + size_t(got) * holder(src).item_size);
      unlock(src, 0, where);
      add_items(dst, got, hold.data(), where);
    } else {
      add_items(dst, got, p, where);
    }
    copied += got;
    if (holder(src).items_left <= 0) break;
  }
  unlock(src, 0, where);
  return copied;
}

}  // namespace

void copy_virtual_array(int32_t dst, int32_t src, const char* where) {
  copy_virtual_array_from(dst, src, 0, where);
}

void copy_virtual_array_from(int32_t dst, int32_t src, int32_t first, const char* where) {
  check_virtual_array_number(dst, "copy into", where);
  check_virtual_array_number(src, "copy from", where);
  // Items are moved as raw bytes without conversion, so the two item sizes have to agree. Equal
  // size is the only thing compared; the types themselves are not known here.
  if (holder(dst).item_size != holder(src).item_size) {
    print_log_and_console(
        "Internal error at %s, attempt to copy virtual array %s, of size %d items\nin to array %s, "
        "of size %d items.",
        where, holder(src).name, int(holder(src).item_size), holder(dst).name,
        int(holder(dst).item_size));
    abort_run("Run aborted--virtual1--3");
  }
  // The count is worked out before anything is appended. Copying an array onto itself therefore
  // adds its original items once and does not chase its own growing end. A first at or beyond the
  // end gives a count of zero or less, and nothing is copied.
  copy_runs(dst, src, first, count_of(holder(src)) - first, where);
}

namespace {
void size_mismatch(int32_t dst, int32_t src, const char* where) {
  print_log_and_console(
      "Internal error at %s\nAttempt to copy items from virtual array %s[%d], of size %d items\nto "
      "array %s[%d], of size %d items.",
      where, holder(src).name, src, int(holder(src).item_size), holder(dst).name, dst,
      int(holder(dst).item_size));
  abort_run("Run aborted");
}
}  // namespace

int32_t copy_virtual_items(int32_t dst, int32_t src, int32_t first, int32_t count, const char* where) {
  check_virtual_array_number(dst, "copy into", where);
  check_virtual_array_number(src, "copy from", where);
  if (holder(dst).item_size != holder(src).item_size) size_mismatch(dst, src, where);
  return copy_runs(dst, src, first, count, where);
}

void copy_virtual_items_to_middle(int32_t dst, int32_t at, int32_t src, int32_t first,
                                  int32_t count, const char* where) {
  check_virtual_array_number(dst, "copy into", where);
  check_virtual_array_number(src, "copy from", where);
  if (holder(dst).item_size != holder(src).item_size) size_mismatch(dst, src, where);
  // A start equal to the item count is allowed and means directly behind the last item. Anything
  // higher would leave a gap of unset items, so it aborts.
  if (at < 0 || at > count_of(holder(dst))) {
    print_log_and_console(
        "Internal error at %s\nAttempt to copy items from virtual array %s[%d]\nto array %s[%d], "
        "starting at %d of 0 - %d",
        where, holder(src).name, src, holder(dst).name, dst, at, count_of(holder(dst)));
    abort_run("Run aborted");
  }
  int size = holder(src).item_size;
  std::vector<unsigned char> hold;
  reset_next_n_items(src, first, count, where);
  int32_t pos = at;
  for (;;) {
    int32_t got = 0;
    void* p = to_next_n_items(src, holder(src).items_left, 0, &got, where);
    if (!p || got <= 0) break;
    holder(src).items_left -= got;
    // Every run goes through the held copy here, whether or not the arrays differ, so the source
    // page can be unlocked before set_items writes to the destination.
    hold.assign(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + size_t(got) * size);
    unlock(src, 0, where);
    set_items(dst, pos, got, hold.data(), where);
    pos += got;
    if (holder(src).items_left <= 0) break;
  }
  unlock(src, 0, where);
}

void delete_virtual_items(int32_t a, int32_t first, int32_t count, const char* where) {
  check_virtual_array_number(a, "delete items from", where);
  int32_t n = count_of(holder(a));
  // A first outside the array, or nothing to delete, is quietly ignored; this also covers an empty
  // array, where n is 0.
  if (first < 0 || first >= n || count <= 0) return;
  // Written as a subtraction so that a very large count cannot overflow, as first + count could.
  // Afterwards first + count is at most n.
  if (count > n - first) count = n - first;
  int32_t to = first, from = first + count;
  int size = holder(a).item_size;
  // Closes the gap by moving the tail down. With 10 items, first 2 and count 3, items 5 to 9 move
  // to 2 to 6 and the array is then cut to 7. Going upward is required: the target lies below the
  // source, so no item is overwritten before it has been moved.
  while (from < n) {
    int32_t got_from = 0, got_to = 0;
    unsigned char* src = static_cast<unsigned char*>(to_items_with_lock(a, 2, from, n - from, 0, &got_from, where));
    unsigned char* dst = static_cast<unsigned char*>(to_items_with_lock(a, 1, to, got_from, 1, &got_to, where));
    // The two runs may end at different places, since source and target sit at different offsets
    // in their pages. If 3 items are at hand in the source but only 2 fit at the target, 2 are
    // moved and both positions advance by 2.
    int32_t k = got_from < got_to ? got_from : got_to;
    // Source and target can overlap within one page when few items are deleted, which memcpy would
    // not allow.
    std::memmove(dst, src, size_t(k) * size_t(size));
    from += k;
    to += k;
  }
  unlock(a, 1, where);
  cut_back_virtual_array(a, n - count, where);
}

// ---- Tracing ---------------------------------------------------------------------------------------

void add_virtual_array_trace(int32_t a) {
  // The number -1 stands for all arrays: mode 2 traces everything, so the list of single serials
  // is dropped.
  if (a == -1) {
    vs.trace_mode = 2;
    vs.trace_count = 0;
    return;
  }
  if (a == 0) return;
  // Traces are kept by serial, not by number, so that an array created later in the same slot does
  // not inherit the trace.
  int32_t serial = get_virtual_array_serial(a);
  for (int k = 0; k < vs.trace_count; ++k)
    if (vs.traced[k] == serial) return;
  if (vs.trace_count >= 10) abort_run("Too many virtual array traces with serial number %ld", long(serial));
  vs.traced[vs.trace_count++] = serial;
  // Only mode 0 is raised to 1. If everything is already being traced, mode 2 stays in force and
  // the serial is merely noted.
  if (vs.trace_mode == 0) vs.trace_mode = 1;
}

void remove_virtual_array_trace(int32_t a) {
  if (a == -1) {
    vs.trace_mode = 0;
    vs.trace_count = 0;
    return;
  }
  int32_t serial = get_virtual_array_serial(a);
  for (int k = 0; k < vs.trace_count; ++k)
    if (vs.traced[k] == serial) {
      // The last entry fills the gap, so the order of the list is not kept: removing 5 from 5, 8,
      // 9 leaves 9, 8. The mode is left as it was, even when the list becomes empty.
      vs.traced[k] = vs.traced[--vs.trace_count];
      return;
    }
}

int is_virtual_array_traced(int32_t a) {
  if (vs.trace_mode == 0 || a == 0) return 0;
  if (vs.trace_mode == 2) return 1;
  // A negative argument is taken as a serial rather than an array number: -12 asks about serial
  // 12. That allows the question without looking at any slot.
  int32_t serial = a < 0 ? -a : get_virtual_array_serial(a);
  for (int k = 0; k < vs.trace_count; ++k)
    if (vs.traced[k] == serial) return 1;
  return 0;
}

void add_pending_virtual_array_trace(int32_t serial) {
  // The serial is stored without checking that such an array exists or that it is already listed,
  // so a repeated request uses up another of the ten places.
  if (vs.pending_trace_count >= 10)
    abort_run("Too many pending virtual array traces with serial number %ld", long(serial));
  vs.pending_traces[vs.pending_trace_count++] = serial;
}

void add_pending_virtual_array_log(int32_t serial, int16_t print_type) {
  if (vs.pending_log_count >= 10)
    abort_run("Too many pending virtual array logs with serial number %ld", long(serial));
  vs.pending_logs[vs.pending_log_count] = serial;
  // Serial and print type are parallel entries. The count goes up only with the second store, so
  // both land at the same index.
  vs.pending_log_types[vs.pending_log_count++] = print_type;
}

void set_virtual_array_echo(int flag) { vs.trace_console = flag; }

void push_virtual_array_echo(int flag) {
  // The depth is tested before anything is stored, so at most ten settings can be saved. A pop
  // with nothing saved leaves the echo unchanged.
  if (vs.console_level >= 10) abort_run("Attempt to push echo more than %d deep.", 10);
  vs.console_stack[vs.console_level++] = vs.trace_console;
  vs.trace_console = flag;
}

void pop_virtual_array_echo() {
  if (vs.console_level > 0) vs.trace_console = vs.console_stack[--vs.console_level];
}

void push_virtual_array_trace(int mode) {
  if (vs.trace_mode_level >= 10) abort_run("Attempt to push trace more than %d deep.", 10);
  // Only the mode is saved, not the list of traced serials. A call of add or remove with -1
  // between push and pop empties that list, and the pop does not bring it back.
  vs.trace_mode_stack[vs.trace_mode_level++] = vs.trace_mode;
  vs.trace_mode = mode;
}

void pop_virtual_array_trace() {
  if (vs.trace_mode_level > 0) vs.trace_mode = vs.trace_mode_stack[--vs.trace_mode_level];
}

void set_virtual_array_enter_tick(int64_t tick) {
  vs.enter_tick = tick;
  // Clearing the latch stops the entry log at once; the next checked call sets it again if the
  // clock has already reached the new tick.
  vs.enter_flag = 0;
}

void list_virtual_arrays(int stream, int echo, const char* title) {
  auto out = [&](const char* text) { write_text_stream_echo(echo, stream, "%s", text); };
  if (title && *title) out(format_text("%s\n", title));
  out("Current virtual arrays:\n");
  out("\n   i started        sn                  name     items  size      writes\n"
      "                                                 total size       reads\n\n");
  int64_t total = 0;
  for (int32_t a = 1; a <= vs.highest; ++a) {
    if (!defined(a)) continue;
    const virtual_array_holder& h = holder(a);
    std::string items = format_int64_commas(count_of(h));
    std::string writes = format_int64_commas(h.page_writes);
    out(format_text("%4d %7ld %9ld %21s %9s %5d %11s\n", a, long(h.creation_tick), long(h.serial),
                    h.name, items.c_str(), int(h.item_size), writes.c_str()));
    // Widened before multiplying, as the product can exceed 32 bits: 1,000,000,000 items of 8
    // bytes make 8,000,000,000 bytes.
    int64_t bytes = int64_t(count_of(h)) * h.item_size;
    total += bytes;
    std::string b = format_int64_commas(bytes), r = format_int64_commas(h.page_reads);
    out(format_text("%48s%12s %11s\n", "", b.c_str(), r.c_str()));
    // One held lock among the three is enough to flag the array.
    if (h.lock[0] || h.lock[1] || h.lock[2]) out("   ****LOCKED");
    out("\n\n");
  }
  out(format_text("---------------------------------------\nThere are a total of %s bytes in "
                  "virtual arrays.\n",
                  format_int64_commas(total)));
}

// ---- Buffer pool -------------------------------------------------------------------------------------

void expand_virtual_array_buffers(const char* where) {
  expand_virtual_array_buffers_to(vs.max_buffers, where);
}

void expand_virtual_array_buffers_to(int32_t count, const char* where) {
  // The pool is never made smaller here, and without a page table there is nothing to extend.
  if (vs.buffer_count >= count || !vs.pages) return;
  int32_t old = vs.buffer_count;
  int32_t now = old;
  std::string name = std::string("Virtual array buffers ") + (where ? where : "");
  // Buffers are numbered from 1, hence the pages + 1. The growth reports the number reached
  // through now, and the rest of the function works from that instead of from count.
  grow_pointer_array_zeroed(vs.pages + 1, &now, name.c_str(), kPageBytes, 0, vs.keep_free, 4,
                            count, 0);
  // The buffers lie end to end and are taken from the first on.
  if (now > old) platform::advise_huge_pages(vs.pages[old + 1], uint64_t(now - old) * kPageBytes);
  // Linked in from the highest number down, so that the lowest new buffer ends up oldest. Growing
  // from 4 to 7 pushes 7, 6, 5, which leaves 5 first in line.
  for (int32_t b = now; b > old; --b) {
    vs.buffers[b] = virtual_array_buffer{};
    chain_push_oldest(b);
  }
  vs.buffer_count = now;
}

void reduce_virtual_array_buffers(const char* where) {
  reduce_virtual_array_buffers_to(vs.min_buffers, where);
}

void reduce_virtual_array_buffers_to(int32_t count, const char* where) {
  if (vs.buffer_count <= count) return;
  bool locked = false;
  // Every buffer is examined, including those that would be kept, and each locked one is reported
  // before the abort. Nothing has been released by then, so the pool is still whole.
  for (int32_t b = 1; b <= vs.buffer_count; ++b)
    if (vs.buffers[b].lock_count != 0) {
      print_log_and_console("Internal error at %s, try to derease buffers while %s is locked\n",
                            where, holder(vs.buffers[b].owner).name);
      locked = true;
    }
  if (locked) abort_run("Try to release locked buffer at %s", where);
  for (int32_t b = vs.buffer_count; b > count; --b) {
    // Each buffer is emptied and taken out of the chain before its record is reset, and the page
    // storage is given back only after the loop, when no buffer above count is in use.
    clear_buffer(b);
    chain_remove(b);
    vs.buffers[b] = virtual_array_buffer{};
  }
  shrink_array_allocation(where, vs.pages + 1, count);
  vs.buffer_count = count;
}

int32_t get_virtual_array_buffer_count() { return vs.buffer_count; }

// ---- Other ---------------------------------------------------------------------------------------

void set_write_as_added(int32_t a, const char* where) {
  check_virtual_array_number(a, "set write as added", where);
  holder(a).write_as_added = 1;
}

void unset_write_as_added(int32_t a, const char* where) {
  check_virtual_array_number(a, "unset write as added", where);
  holder(a).write_as_added = 0;
}

void check_virtual_array_type(int32_t a, int size, const char* type_name, const char* where) {
  // A leading '0' in the type name permits array 0 and is left out of the messages: "0int" accepts
  // 0 and reports the type as int. What is verified is the item size alone, so types of equal size
  // pass for one another.
  bool zero_ok = type_name && type_name[0] == '0';
  const char* type = zero_ok ? type_name + 1 : (type_name ? type_name : "");
  if (a == 0) {
    if (zero_ok) return;
    print_log_and_console("Virtual array 0, is suposed to be an array of %s (%d bytes).\n", type, size);
    abort_run("Internal error %s", where);
  }
  if (!defined(a)) {
    print_log_and_console("Virtual array %d is undefined.\n", a);
    print_log_and_console("It is supposed to be an array of %s (%d bytes).\n", type, size);
    abort_run("Internal error %s", where);
  }
  if (holder(a).item_size != size) {
    print_log_and_console("Virtual array %s is not an array of %s (%d bytes).\n",
                          describe_virtual_array(a, 1), type, size);
    print_log_and_console("It is composed of %d byte items.\n", int(holder(a).item_size));
    abort_run("Internal error %s", where);
  }
}

int check_array_of_two_types(int32_t a, int size1, const char* name1, int size2, const char* name2,
                             const char* where) {
  bool zero_ok = name1 && name1[0] == '0';
  const char* n1 = zero_ok ? name1 + 1 : name1;
  // Tested before the array is looked at, because equal sizes could never decide between the two
  // answers.
  if (size1 == size2) {
    print_log_and_console("Check size called to distiguish between arrays of the same size.\n");
    print_log_and_console("Virtual array %s supposed to be an array of %s or %s (%d or %d bytes).\n",
                          describe_virtual_array(a, 1), n1, name2, size1, size2);
    // The number has not been validated at this point, so its holder may be read only if the slot
    // is defined.
    print_log_and_console("It is composed of %d byte items.\n", defined(a) ? int(holder(a).item_size) : 0);
    abort_run("Internal error %s", where);
  }
  if (a == 0) {
    if (zero_ok) return 0;
    print_log_and_console("Virtual array 0 is suposed to be an array of %s or %s (%d or %d bytes).\n",
                          n1, name2, size1, size2);
    abort_run("Internal error %s", where);
  }
  if (!defined(a)) {
    print_log_and_console("Virtual array %d is undefined.\n", a);
    print_log_and_console("It is supposed to be an array of %s or %s (%d or %d bytes).\n", n1, name2,
                          size1, size2);
    abort_run("Internal error %s", where);
  }
  // The result says which type matched: 1 for the first, 2 for the second. Zero is returned only
  // for array 0 when the first name carries the '0' mark; a mismatch ends in abort_run.
  if (holder(a).item_size == size1) return 1;
  if (holder(a).item_size == size2) return 2;
  print_log_and_console("Virtual array %s is not an array of %s or %s (%d or %d bytes).\n",
                        describe_virtual_array(a, 1), n1, name2, size1, size2);
  print_log_and_console("It is composed of %d byte items.\n", int(holder(a).item_size));
  abort_run("Internal error %s", where);
}

// ---- Serialised arrays -----------------------------------------------------------------------------

void write_virtual_array(int32_t a, int stream, const char* where) {
  check_virtual_array_number(a, "write", where);
  const virtual_array_holder& h = holder(a);
  int32_t n = count_of(h);
  int16_t size = h.item_size;
  if (get_binary_echo(stream))
    print_log("Writing virtual array \"%s\", %ld %d byte items to %s\n", h.name, long(n), int(size),
              get_binary_name(stream));
  // The layout is a 4-byte item count, a 2-byte item size and then the items. read_virtual_array
  // reads the fields in this order and with these widths, so both must be changed together.
  write_binary(stream, &n, 4);
  write_binary(stream, &size, 2);
  write_virtual_items(a, stream, 0, n, "from write_virtual_array");
}

int32_t write_virtual_items(int32_t a, int stream, int32_t first, int32_t count, const char* where) {
  check_virtual_array_number(a, "write", where);
  if (count <= 0) return 0;
  reset_next_n_items(a, first, count, where);
  int32_t written = 0;
  for (;;) {
    int32_t got = 0;
    // Here the walk is left to to_next_items, which says when it is finished; unlike copy_runs,
    // this loop does not count items_left down itself.
    void* p = to_next_items(a, 0, &got, where);
    if (!p || got <= 0) break;
    write_binary(stream, p, got * holder(a).item_size);
    written += got;
  }
  unlock(a, 0, where);
  return written;
}

int32_t read_virtual_array(int stream, const char* name, int size) {
  int32_t n = 0;
  int16_t stored = 0;
  read_binary(stream, &n, 4, 1, name);
  read_binary(stream, &stored, 2, 1, name);
  // With size -1 a header of two zeros is accepted as meaning no array, and 0 is returned without
  // creating one. For other sizes such a header ends in an abort below.
  if (size == -1 && n == 0 && stored == 0) return 0;
  // Only a positive size is enforced. Otherwise the stored item size is taken over for the new
  // array, provided it is above zero.
  if (size > 0 && stored != size) {
    print_log_and_console("Internal error reading virtual array %s\n", name);
    print_log("Attempt to read %d byte items into %d byte item array %s\n", int(stored), size, name);
    abort_run("Run aborted.");
  }
  if (n < 0 || stored <= 0) {
    print_log_and_console("Internal error reading virtual array %s\n", name);
    abort_run("Run aborted.");
  }
  // Created only after the header has passed its tests, so a bad header leaves no array behind.
  // The caller receives the number and with it the task of releasing the array.
  int32_t a = create_virtual_array(name, stored);
  if (get_binary_echo(stream))
    print_log("Reading virtual array \"%s\", %ld %d byte items from %s\n", name, long(n), int(stored),
              get_binary_name(stream));
  read_items(a, 0, n, stream, 1, name);
  return a;
}

// ---- Scratch report ---------------------------------------------------------------------------------

void print_scratch_usage() {
  int64_t sizes[kMaxScratchFiles];
  get_scratch_file_sizes(sizes);
  int open = 0;
  bool later_data = false;
  int64_t total = 0;
  for (int k = 0; k < kMaxScratchFiles; ++k) {
    // A negative size marks a file that is not open; a size of 0 is open but empty and still
    // counts.
    if (sizes[k] < 0) continue;
    ++open;
    total += sizes[k];
    // Data in a file after the first selects the itemised form. Sizes of 500, 0 and 300 print two
    // lines and a total of 800, whereas data in the first file alone gives a single line.
    if (k > 0 && sizes[k] > 0) later_data = true;
  }
  if (open == 0) return;
  if (later_data) {
    print_log("Scratch file sizes:\n");
    for (int k = 0; k < kMaxScratchFiles; ++k)
      if (sizes[k] > 0) print_log("   %s\n", format_int64_commas(sizes[k]));
    print_log("Total=%s\n", format_byte_size(double(total)));
  } else {
    print_log("Scratch file size=%s bytes.\n", format_int64_commas(sizes[0]));
  }
  print_log("Information was written to the scratch file %s times.\n",
            format_int64_commas(get_page_write_count()));
  print_log("Information was read from the scratch file %s times.\n",
            format_int64_commas(get_page_read_count()));
}

}  // namespace runtime
