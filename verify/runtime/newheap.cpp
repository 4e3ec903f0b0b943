/*
 * Hands out memory from one large block as a stack: each allocation starts at unused_base, and
 * only the newest can be grown, shrunk or freed. Behind the items lie a pad and a guard filled
 * with 0x55, which the heap checks compare to find writes past an allocation's end. A table of
 * descriptors, with nstack as the index of the newest, records where each allocation lies and the
 * tick at which it was made, so release_heap_after can unwind to a mark. init_heap must run before
 * the first allocation, and close_heap makes all pointers into the block invalid. The must_sys
 * routines at the end stand apart and use the C library's own allocation.
 */
#include "verify/runtime/newheap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysinfo.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

namespace {

using byte = unsigned char;

// One entry of the stack. The items fill block_start up to, not including, block_end; guard_length
// + pad bytes of 0x55 follow, and total_bytes leaves those out. pointer_count is 0 for a single
// allocation and the number of items for a pointer array; data is the pointer the caller must show
// to free it.
struct heap_allocation {
  int64_t tick = 0;
  void* data = nullptr;  // the first byte, or the caller's pointer table of a pointer array
  char name[31] = {};
  int32_t pointer_count = 0;
  int32_t item_size = 0;
  int64_t total_bytes = 0;
  byte* block_start = nullptr;
  int32_t item_count = 0;
  byte* block_end = nullptr;
  uint8_t pad = 0;
};

// heap_end is the last byte that may be used, not one past it. unused_base is where the next
// allocation starts, and nstack is -1 when the heap is empty. While busy is set, heap checks
// return at once, since descriptors and guards may not agree yet.
struct HeapState {
  int initialized = 0;
  int busy = 0;
  std::vector<heap_allocation> descriptors;
  byte* block = nullptr;
  byte* heap_base = nullptr;
  byte* heap_end = nullptr;
  byte* unused_base = nullptr;
  // Every byte from here to the end of the block is as the system gave it: never
  // handed out, so still zero and, on a large block, not yet in memory.
  byte* clean_from = nullptr;
  int nstack = -1;
  int guard_length = 0;
  int guard_words = 0;
  int base_guard_length = 0;
  uint32_t guard_word = 0;
  int64_t block_size = 0;
  int trace_stream = 0;
  int trace_echo = 0;
  int failure_level = 0;
  int alloc_trace = 0;
};
HeapState g;

// The most bytes push accepts in one call.
constexpr int64_t kMaxBytes = 2147483647;

void trace(const char* format, ...) RT_PRINTF(1, 2);
void trace(const char* format, ...) {
  if (!g.trace_stream) return;
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  write_text_stream_echo(g.trace_echo, g.trace_stream, "%s", f.c_str());
}

// The arguments (counts with commas) are only formatted when there is a trace.
#define HEAP_TRACE(...)                 \
  do {                                  \
    if (g.trace_stream) trace(__VA_ARGS__); \
  } while (0)

int64_t available() { return g.unused_base ? int64_t(g.heap_end - g.unused_base) : 0; }

// How long the result lasts is up to format_int64_commas, so a message with several numbers copies
// all but at most one of them into strings.
const char* commas(int64_t v) { return format_int64_commas(v); }

// Reports that too little room is left and then gives up. With failure_code 0 it prints the report
// and stops the run; otherwise it reports only when failure_level is set and calls the memory
// failure hook. If that hook returns, the caller carries on with what room there is.
void shortage(const char* name, int item_size, int64_t count_possible, int reserve, int64_t avail,
              int64_t keep_free, int64_t requested, bool future, int failure_code) {
  if (failure_code == 0 || g.failure_level != 0) {
    if (future)
      print_log("Can only allocate %ld size %d items (future=%d) for %s,\navailable=%ld, leave "
                "free=%ld\n",
                long(count_possible), item_size, reserve, name, long(avail), long(keep_free));
    else
      print_log("Can only allocate %ld size %d items for %s,\navailable=%ld\n",
                long(count_possible), item_size, name, long(avail));
    print_log("Requested %d size %d items=%ld bytes\n", int(requested), item_size,
              long(requested * item_size));
    if (g.failure_level >= 2) print_heap_usage("At failure.");
  }
  if (failure_code != 0) call_memory_failure_hook(failure_code, name);
  else abort_run("******Not enough free memory to run*****");
}

// Zeroes bytes of the block; those never handed out are zero already, so
// only the part below clean_from is cleared and no untouched page is faulted in.
void zero_fill(byte* at, int64_t bytes, const char* where) {
  if (at < g.heap_base || at > g.heap_end) abort_run("Internal error newheap--1 at %s", where);
  // heap_end itself may be used, so the end of the range may lie one past it.
  if (at + bytes > g.heap_end + 1) abort_run("Internal error newheap--2 at %s", where);
  if (bytes <= 0) abort_run("Internal error newheap--3 at %s", where);
  if (at >= g.clean_from) return;
  // With 100 bytes left below clean_from and 300 asked for, only the first 100 are cleared; the
  // other 200 are still zero.
  int64_t dirty = g.clean_from - at;
  std::memset(at, 0, size_t(dirty < bytes ? dirty : bytes));
}

// Called after unused_base moved up: what lies below it may be written now.
void note_used() {
  // clean_from only moves up. Freeing lowers unused_base but not this mark, so space used once is
  // cleared again when a zeroed allocation takes it.
  if (g.unused_base > g.clean_from) g.clean_from = g.unused_base;
}

// Pad and guard can both be empty, and safe_set stops the run on a count of 0, hence the test.
void write_guard(byte* at, int bytes, const char* where) {
  if (bytes > 0) safe_set(at, 0x55, bytes, where);
}

// Puts a new allocation on top of the stack: items at unused_base, then pad and guard, then the
// descriptor. The callers work out the room beforehand, so the space test here is a last stop.
// Zero bytes are accepted and still take a descriptor, which has to be freed like any other.
void* push(const char* name, int32_t pointer_count, int item_size, int64_t item_count,
           int64_t bytes, int zero) {
  if (!g.initialized) abort_run("Attempt to use uninitialized heap manager.");
  if (bytes < 0 || item_size < 0)
    abort_run("Attempt to allocate \"%s\" as %ld bytes for %d size %d items.", name, long(bytes),
              int(item_count), item_size);
  if (bytes > kMaxBytes || g.unused_base + g.guard_length + bytes > g.heap_end) {
    std::string b = commas(bytes);
    print_log_and_console("Attempting to allocate %s bytes for %s %s items, unused_base=%ld\n",
                          b.c_str(), name, commas(item_size), long(heap_offset(g.unused_base)));
    print_log_and_console("%s bytes available.\n", commas(available()));
    print_log_and_console("heap_end=%ld\n", long(heap_offset(g.heap_end)));
    abort_run("Internal error newheap--7");
  }
  HEAP_TRACE("%s bytes available.\n", commas(available()));
  // Gives each allocation a higher tick than the one below it; release_heap_after relies on this
  // order.
  run.time_tick += 1;
  g.busy = 1;
  // The table keeps the size init_heap gave it. With 10 descriptors and nstack at 9, the next
  // index 10 is refused. busy is cleared first so that it does not stay set through the stop.
  if (g.nstack + 1 >= int(g.descriptors.size())) {
    g.busy = 0;
    abort_run("%s would make more than %d allocations on heap.", name, int(g.descriptors.size()));
  }
  g.nstack += 1;
  byte* data = g.unused_base;
  if (zero && bytes > 0) zero_fill(data, bytes, "newheap--8");
  g.unused_base += bytes;
  // Fills up to a multiple of 4: an end address with remainder 2 gets 2 bytes, and the outer mask
  // turns 4 into 0 when the address already fits. As guard_length is a multiple of 4 too, the next
  // allocation starts aligned to 4.
  int pad = int((4 - (uintptr_t(g.unused_base) & 3)) & 3);
  write_guard(g.unused_base, pad + g.guard_length, "newheap--8");
  heap_allocation& d = g.descriptors[size_t(g.nstack)];
  // Clears what an earlier allocation left in this entry.
  d = heap_allocation{};
  d.tick = run.time_tick;
  d.data = data;
  d.pointer_count = pointer_count;
  d.item_size = item_size;
  d.total_bytes = bytes;
  d.block_start = data;
  d.item_count = int32_t(item_count);
  d.block_end = data + bytes;
  d.pad = uint8_t(pad);
  copy_cut_text(d.name, sizeof d.name, name ? name : "(null)", 30);  // as printf shows a missing name
  // Must come before note_used, so that pad and guard also count as written.
  g.unused_base += pad + g.guard_length;
  note_used();
  HEAP_TRACE("Tick %ld: Allocate %s bytes for %s %s items\n   Leaving %s bytes available\n   nstack=%d, "
        "ptr=%p\n",
        long(d.tick), std::string(commas(bytes)).c_str(), std::string(commas(item_count)).c_str(),
        name, std::string(commas(available())).c_str(), g.nstack, data);
  g.busy = 0;
  return data;
}

// Describes damage behind allocation j, naming its neighbours on both sides. first_fault is 1 only
// for the first damage a check finds, so the check's title is printed once.
void report_heap_damage(const char* title, int j, int first_fault) {
  if (first_fault) print_log_and_console("Heap check at %s\n", title);
  print_log_and_console("*******At %s, heap is corrupted after\n%s", title,
                        g.descriptors[size_t(j)].name);
  if (j < g.nstack) print_log_and_console(", before %s", g.descriptors[size_t(j + 1)].name);
  print_log_and_console(".\n");
  print_log_and_console("i=%d, nstack=%d\n", j, g.nstack);
  print_heap_usage(title);
}

}  // namespace

namespace {
int check_heap_at(const char* format, const char* name);
}  // namespace

// ---- Set-up ------------------------------------------------------------------------------------

void init_heap(int descriptors, int64_t bytes_to_leave, int guard_bytes, int64_t minimum_bytes,
               double megabytes_wanted, int ignore_physical_memory) {
  // Gives back the block of an earlier init_heap; trace and report settings survive this.
  close_heap();
  if (descriptors <= 0) abort_run("Cannot initialize heap manager.");
  g.descriptors.assign(size_t(descriptors), heap_allocation{});
  int64_t size = find_heap_size(megabytes_wanted, ignore_physical_memory) - bytes_to_leave;
  // Four bytes at the end of the block stay out of use, see heap_end below.
  if (size - 4 < minimum_bytes) {
    print_log_and_console("Only %ld bytes available for heap.\n", long(size));
    abort_run("**Not enough free memory to run***");
  }
  g.busy = 1;
  byte* block = size > 0 ? static_cast<byte*>(platform::reserve_zeroed_block(uint64_t(size))) : nullptr;
  if (!block) {
    // The full size could not be had, so take the largest that can; size then holds what was
    // really reserved. A size of 0 or less gives null and stops the run.
    block = static_cast<byte*>(find_largest_block(&size));
    if (!block) abort_run("Internal error newheap--5");
  }
  g.block = block;
  g.block_size = size;
  g.nstack = -1;
  // Rounds up to whole 4-byte words: 5 becomes 8, 4 stays 4, and a negative request counts as 0.
  g.guard_length = ((guard_bytes < 0 ? 0 : guard_bytes) + 3) / 4 * 4;
  g.guard_words = g.guard_length / 4;
  g.heap_base = block;
  byte* aligned = block + ((4 - (uintptr_t(block) & 3)) & 3);
  g.unused_base = aligned + g.guard_length;
  // Includes the bytes skipped to align the block, so they are filled and checked with the guard.
  g.base_guard_length = int(g.unused_base - g.heap_base);
  // Only the base guard below this point gets written during set-up.
  g.clean_from = g.unused_base;
  g.heap_end = block + size - 4 - 1;
  g.initialized = 1;
  // safe_set tests against heap_base and heap_end, so both must be set by now.
  if (g.base_guard_length > 0) safe_set(g.heap_base, 0x55, g.base_guard_length, "newheap--6");
  g.guard_word = 0x55555555u;
  // Taken from the filled guard itself; the heap check compares whole words with it.
  if (g.guard_length > 0) std::memcpy(&g.guard_word, aligned, 4);
  g.busy = 0;
}

// Halves the size until a reservation succeeds, then closes in between the largest size that
// worked and the smallest that failed. If 60 can be had of 100, it tries 100, 50, 75, 62, 56, 59,
// 60 and 61 and ends with 60. Each trial block is released at once so that it does not take room
// from the next trial.
void* find_largest_block(int64_t* size) {
  int64_t fail = *size, ok = *size;
  void* p = nullptr;
  while (ok > 0 && !(p = platform::reserve_zeroed_block(uint64_t(ok)))) {
    fail = ok;
    ok /= 2;
  }
  if (!p) {
    *size = 0;
    return nullptr;
  }
  platform::release_zeroed_block(p, uint64_t(ok));
  while (fail - ok > 1) {
    int64_t mid = ok + (fail - ok) / 2;
    void* q = platform::reserve_zeroed_block(uint64_t(mid));
    if (q) {
      platform::release_zeroed_block(q, uint64_t(mid));
      ok = mid;
    } else {
      fail = mid;
    }
  }
  *size = ok;
  // This last reservation can still fail, so the caller has to test for null.
  return platform::reserve_zeroed_block(uint64_t(ok));
}

// Releases the block and clears all heap state apart from the trace and report settings, which are
// carried over into the fresh state.
void close_heap() {
  platform::release_zeroed_block(g.block, uint64_t(g.block_size));
  int stream = g.trace_stream, echo = g.trace_echo, level = g.failure_level, alloc = g.alloc_trace;
  g = HeapState{};
  g.trace_stream = stream;
  g.trace_echo = echo;
  g.failure_level = level;
  g.alloc_trace = alloc;
}

int is_heap_initialized() { return g.initialized; }
void set_heap_trace_stream(int stream) { g.trace_stream = stream; }
void set_heap_trace_echo(int echo) { g.trace_echo = echo; }
// At 0 a shortage with a failure code goes to the hook unreported; from 1 on it is logged, and
// from 2 on a list of the allocations follows.
void set_heap_failure_report(int level) { g.failure_level = level; }

// ---- Allocation ----------------------------------------------------------------------------------

void* must_calloc(const char* name, int item_size, int64_t count, int failure_code) {
  return must_allocate(name, item_size, count, failure_code, 1, name);
}

void* must_malloc(const char* name, int item_size, int64_t count, int failure_code) {
  // The memory is not cleared and may hold what an earlier allocation left there.
  return must_allocate(name, item_size, count, failure_code, 0, name);
}

// Allocates exactly count items or reports a shortage; a count or size of 0 or less stops the run.
// The heap is checked first, so damage shows up at the next allocation after it happened.
void* must_allocate(const char* name, int item_size, int64_t count, int failure_code, int zero,
                    const char* where) {
  if (!check_heap("from must_calloc")) abort_run("Internal error %s", where);
  if (count <= 0 || item_size <= 0)
    abort_run("Call must_calloc for \"%s\" with max_number=%ld, size=%d\n", name, long(count),
              item_size);
  // Widened before multiplying, so the product is not limited to 32 bits.
  int64_t bytes = int64_t(item_size) * count;
  // The guard and the pad after the allocation must fit too.
  int64_t room = available() - g.guard_length - 3;
  if (room < bytes) {
    shortage(name, item_size, room > 0 ? room / item_size : 0, 0, available(), 0, count, false,
             failure_code);
  }
  return push(name, 0, item_size, count, bytes, zero);
}

// Allocates as many items as fit, up to maximum_count, and returns the number in count. reserve is
// room per item that must stay free for other uses. With 1000 bytes available, keep_free 100, a
// guard of 8, items of 16 and reserve 4: room is 1000 - 100 - 8 - 3 = 889, so 889 / 20 = 44 items,
// which take 704 bytes.
void* try_calloc(const char* name, int item_size, int reserve, int64_t keep_free,
                 int32_t minimum_count, int32_t maximum_count, int32_t* count, int failure_code,
                 int zero) {
  if (maximum_count <= 0 || item_size <= 0) {
    print_log_and_console("Call try_calloc for %s with max_number=%d, size=%d\n", name,
                          maximum_count, item_size);
    abort_run("Internal error newheap--13 at %s", name);
  }
  if (!check_heap_at("from try_calloc at %s", name))
    abort_run("Internal error newheap--14 at %s", name);
  int64_t room = available() - keep_free - g.guard_length - 3;
  int64_t n = room > 0 ? room / (int64_t(item_size) + reserve) : 0;
  if (n < minimum_count)
    shortage(name, item_size, n, reserve, available(), keep_free, minimum_count, true,
             failure_code);
  if (n > maximum_count) n = maximum_count;
  if (n < 0) n = 0;
  *count = int32_t(n);
  return push(name, 0, item_size, n, int64_t(item_size) * n, zero);
}

void* try_calloc_zeroed(const char* name, int item_size, int reserve, int64_t keep_free,
                        int32_t minimum_count, int32_t maximum_count, int32_t* count,
                        int failure_code) {
  return try_calloc(name, item_size, reserve, keep_free, minimum_count, maximum_count, count,
                    failure_code, 1);
}

void* try_malloc(const char* name, int item_size, int reserve, int64_t keep_free,
                 int32_t minimum_count, int32_t maximum_count, int32_t* count, int failure_code) {
  return try_calloc(name, item_size, reserve, keep_free, minimum_count, maximum_count, count,
                    failure_code, 0);
}

void grow_pointer_array(unsigned char** table, int32_t* count, const char* name, int item_size,
                        int reserve, int64_t keep_free, int32_t minimum_total,
                        int32_t maximum_total, int failure_code) {
  grow_array_allocation(table, count, name, item_size, reserve, keep_free, minimum_total,
                        maximum_total, failure_code, 0);
}

void grow_pointer_array_zeroed(unsigned char** table, int32_t* count, const char* name,
                               int item_size, int reserve, int64_t keep_free,
                               int32_t minimum_total, int32_t maximum_total, int failure_code) {
  grow_array_allocation(table, count, name, item_size, reserve, keep_free, minimum_total,
                        maximum_total, failure_code, 1);
}

// Adds items to a pointer array, or creates it when count is 0, and sets the new entries of table.
// The table belongs to the caller and needs room for maximum_total pointers. Growing keeps the
// tick of the first piece, so a mark taken in between does not release the added part.
void grow_array_allocation(unsigned char** table, int32_t* count, const char* name, int item_size,
                           int reserve, int64_t keep_free, int32_t minimum_total,
                           int32_t maximum_total, int failure_code, int zero) {
  int32_t i = *count;
  if (i >= maximum_total) return;
  if (maximum_total <= 0) {
    *count = 0;
    return;
  }
  // New items must follow directly on the old ones, so only the newest allocation can grow.
  if (i > 0) check_top_allocation(name, table, 1, 0);
  // Growing also wins back the present pad and guard; they are not counted here, so the result
  // errs on the small side.
  int64_t room = available() - keep_free - g.guard_length - 3;
  int64_t e = room > 0 ? room / (int64_t(item_size) + reserve) : 0;
  // Limits the new items alone; the total is limited below. With 10 items held and a maximum of
  // 100, e can be 100 and f 110, which is then cut to 100.
  if (e > maximum_total) e = maximum_total;
  int64_t f = i + e;
  if (f < minimum_total)
    shortage(name, item_size, e, reserve, available(), keep_free, minimum_total, true,
             failure_code);
  // No room for even one more item leaves the array and count as they are.
  if (e == 0) return;
  if (f > maximum_total) f = maximum_total;
  *count = int32_t(f);
  int64_t new_bytes = (f - i) * int64_t(item_size);
  if (i == 0) {
    byte* data = static_cast<byte*>(push(name, int32_t(f), item_size, f, new_bytes, zero));
    table[0] = data;
    // push noted the block itself; the table takes its place, since arrays are grown and freed by
    // the address of their table.
    g.descriptors[size_t(g.nstack)].data = table;
  } else {
    heap_allocation& d = g.descriptors[size_t(g.nstack)];
    int back = d.pad + g.guard_length;
    // Steps back over the old pad and guard to the end of the last item, so that the items stay in
    // one unbroken row.
    g.unused_base -= back;
    // These bytes become item memory, so the 0x55 pattern is removed even when no zeroing was
    // asked for.
    if (back > 0) safe_zero(g.unused_base, back, "newheap--15");
    table[i] = g.unused_base;
    if (zero && new_bytes > 0) zero_fill(g.unused_base, new_bytes, "newheap--16");
    g.unused_base += new_bytes;
    d.block_end = g.unused_base;
    int pad = int((4 - (uintptr_t(g.unused_base) & 3)) & 3);
    write_guard(g.unused_base, pad + g.guard_length, "newheap--17");
    d.pad = uint8_t(pad);
    g.unused_base += pad + g.guard_length;
    note_used();
    d.pointer_count = *count;
    d.item_count = *count;
    d.total_bytes += new_bytes;
  }
  // Entry i is already set; the others follow at steps of item_size. Entries below i still hold,
  // because the old items did not move.
  for (int64_t k = i + 1; k < f; ++k) table[k] = table[i] + (k - i) * item_size;
}

// ---- Freeing -----------------------------------------------------------------------------------

void check_top_allocation(const char* where, const void* pointer, int array, int freeing) {
  if (g.nstack < 0) abort_run("At %s, free item from empty heap.", where);
  heap_allocation& top = g.descriptors[size_t(g.nstack)];
  if (pointer == top.data) {
    if (array && top.pointer_count == 0) {
      if (freeing) abort_run("At %s, attempt array free of single allocation %s.", where, top.name);
      abort_run("At %s, attempt array add to single allocation %s.", where, top.name);
    }
    if (!array && top.pointer_count != 0) {
      print_log_and_console("Freeing %s, nptrs=%d\n", top.name, top.pointer_count);
      if (freeing) abort_run("At %s, attempt single free of array allocation %s.", where, top.name);
      abort_run("At %s, Internal error heap_manager--1", where);
    }
    return;
  }
  print_log_and_console("***********At %s, attempt to fragment heap\n", where);
  print_log_and_console("Last piece allocated was %s\n", top.name);
  print_log_and_console(freeing ? "Deallocating" : "Adding to");
  int found = -1;
  // Looks for the pointer among the older allocations, just to name it in the message before the
  // stop.
  for (int j = g.nstack - 1; j >= 0; --j)
    if (g.descriptors[size_t(j)].data == pointer) {
      found = j;
      break;
    }
  if (found >= 0)
    print_log_and_console(" %s, %d items down.\n", g.descriptors[size_t(found)].name,
                          g.nstack - found);
  else
    print_log_and_console(" unknown pointer.\n");
  print_heap_usage("Before error");
  abort_run("Run aborted--newheap--12");
}

// Frees a single allocation, which must be the newest. The check comes before the pop because
// afterwards this allocation's own guard is no longer looked at.
void free_last_allocation(const char* where, const void* pointer) {
  check_top_allocation(where, pointer, 0, 1);
  if (!check_heap_at("freeing %s", g.descriptors[size_t(g.nstack)].name))
    abort_run("Internal error at %s", where);
  pop_heap_allocation();
}

void pop_heap_allocation() {
  if (g.nstack < 0) abort_run("Internal error newheap--10");
  heap_allocation& d = g.descriptors[size_t(g.nstack)];
  int64_t n = d.pad + d.total_bytes + g.guard_length;
  // Items, pad and guard together must lead back exactly to the start of the allocation; if not,
  // descriptor and unused_base disagree.
  if (d.block_start != g.unused_base - n) abort_run("Internal error newheap--10");
  g.unused_base -= n;
  g.nstack -= 1;
  HEAP_TRACE("Freeing %s, (%s %d byte items at %p) leaving %s\n", d.name,
        std::string(commas(d.item_count)).c_str(), d.item_size, static_cast<void*>(d.block_start),
        std::string(commas(available())).c_str());
  // nstack is already lowered, so this checks the allocations that remain.
  if (!check_heap("After pop")) abort_run("Internal error newheap--11");
}

// Gives back the items from keep_count on, or the whole array when keep_count is 0 or less. The
// caller's table and its own count are not changed, so the entries from keep_count on must no
// longer be used.
void shrink_array_allocation(const char* where, unsigned char** table, int32_t keep_count) {
  check_top_allocation(where, table, 1, 1);
  heap_allocation& d = g.descriptors[size_t(g.nstack)];
  if (!check_heap_at("freeing %s", d.name)) abort_run("Internal error newheap--18");
  if (keep_count >= d.pointer_count) return;
  if (keep_count <= 0) {
    pop_heap_allocation();
    return;
  }
  // With 10 items of 12 bytes and 7 kept, 3 * 12 = 36 bytes go and total_bytes falls from 120 to
  // 84.
  int64_t freed = int64_t(d.pointer_count - keep_count) * d.item_size;
  g.unused_base -= freed + d.pad + g.guard_length;
  d.block_end = g.unused_base;
  int pad = int((4 - (uintptr_t(g.unused_base) & 3)) & 3);
  // The guard moves down behind the last kept item, over bytes that were items before.
  write_guard(g.unused_base, pad + g.guard_length, "newheap--19");
  d.pad = uint8_t(pad);
  g.unused_base += pad + g.guard_length;
  note_used();
  d.total_bytes -= freed;
  d.pointer_count = keep_count;
  d.item_count = keep_count;
  HEAP_TRACE("Partly freeing %s, leaving %ld\n", d.name, long(keep_count));
}

void release_heap_after(int64_t tick_mark, const char* where) {
  HEAP_TRACE("At %s: Releasing heap created after %ld.\n", where, long(tick_mark));
  HEAP_TRACE("nstack=%d\n", g.nstack);
  if (tick_mark <= 0) abort_run("At %s, releasing heap after %ld\n", where, long(tick_mark));
  // Ticks rise towards the top, so the loop can end at the first allocation that is not newer.
  // With ticks 48, 51 and 53 and a mark of 50, it frees 53, then 51, and keeps 48.
  while (g.nstack >= 0 && g.descriptors[size_t(g.nstack)].tick > tick_mark) {
    heap_allocation& d = g.descriptors[size_t(g.nstack)];
    if (d.pointer_count != 0)
      shrink_array_allocation("newheap--21", static_cast<unsigned char**>(d.data), 0);
    else
      free_last_allocation("newheap--20", d.data);
  }
}

// Clears the items of an allocation anywhere in the stack; pad and guard keep their pattern. A
// pointer array is named by its table, but the items are cleared, not the table.
void rezero_heap_item(const void* pointer, const char* where) {
  for (int j = g.nstack; j >= 0; --j) {
    heap_allocation& d = g.descriptors[size_t(j)];
    if (d.data != pointer) continue;
    if (d.total_bytes > 0) safe_zero(d.block_start, d.total_bytes, format_text("Rezero at %s", where));
    HEAP_TRACE("Rezero %d bytes of %s at %s (%d %d byte items)\n", int(d.total_bytes), d.name, where,
          d.item_count, d.item_size);
    return;
  }
  abort_run("Internal error %s, attempt to re-zero non-existent item.", where);
}

// ---- Checks and reports ------------------------------------------------------------------------

void safe_set(void* address, int value, int64_t bytes, const char* where) {
  byte* p = static_cast<byte*>(address);
  int fault = 0;
  // Fault 1 is a start outside the heap, 2 an end past heap_end, 3 a count of 0 or less. The
  // limits are those of the whole heap, not of one allocation.
  if (p < g.heap_base || p > g.heap_end) fault = 1;
  else if (bytes > 0 && p + bytes - 1 > g.heap_end) fault = 2;
  else if (bytes <= 0) fault = 3;
  if (fault) {
    print_log_and_console("Attempt to set %u bytes starting at %ld to %d\n", unsigned(bytes),
                          long(heap_offset(p)), value);
    print_log_and_console("Last location set would be %ld\n", long(heap_offset(p) + bytes - 1));
    print_log_and_console("heap_base=%ld, heap_end=%ld\n", 0L, long(heap_offset(g.heap_end)));
    abort_run("Internal error safe_set--%d at %s\n", fault, where);
  }
  std::memset(p, value, size_t(bytes));
}

// Clears the full range without regard to clean_from, unlike zero_fill.
void safe_zero(void* address, int64_t bytes, const char* where) {
  byte* p = static_cast<byte*>(address);
  if (p < g.heap_base || p > g.heap_end) abort_run("Internal error newheap--1 at %s", where);
  if (p + bytes > g.heap_end + 1) abort_run("Internal error newheap--2 at %s", where);
  if (bytes <= 0) abort_run("Internal error newheap--3 at %s", where);
  std::memset(p, 0, size_t(bytes));
}

namespace {

// The title of a heap check, put together only when a message needs it: the
// checks run on every allocation and free.
struct CheckTitle {
  const char* format;
  const char* name;
  std::string text;
  // Formats on first use and keeps the text for later messages of the same check. The copy into a
  // string is needed because format_text's buffer is reused.
  const char* get() {
    if (text.empty()) text = format_text(format, name);
    return text.c_str();
  }
};

// Returns 1 when the guards are intact, and also when there is no heap or busy is set. It goes on
// after a damaged allocation, so one check can report several.
int check_heap_titled(CheckTitle& title) {
  if (!g.initialized || g.busy) return 1;
  g.busy = 1;
  int intact = 1;
  // Compared byte by byte, since the bytes skipped for alignment need not make whole words.
  for (int k = 0; k < g.base_guard_length; ++k) {
    if (g.heap_base[k] != 0x55) {
      print_log_and_console("Heap check %s\n", title.get());
      print_log_and_console("Base of heap ");
      if (g.nstack >= 0) print_log_and_console("before %s ", g.descriptors[0].name);
      print_log_and_console("is corrupted.\n");
      intact = 0;
      break;
    }
  }
  // Pad and guard both hold 0x55: the guard words are read from the block end,
  // so a byte written just past an allocation is always a "Bad pad", and the
  // pad's count of bytes after them is the "extra pad".
  for (int j = 0; j <= g.nstack; ++j) {
    heap_allocation& d = g.descriptors[size_t(j)];
    byte* guard = d.block_end;
    bool bad = false;
    for (int w = 0; w < g.guard_words; ++w) {
      uint32_t v;
      // Copied out because block_end need not be aligned to 4: the pad is counted after the guard
      // words.
      std::memcpy(&v, guard + 4 * w, 4);
      if (v != g.guard_word) {
        report_heap_damage(title.get(), j, intact);
        print_log_and_console("j=%d, *p=%ld\n", w, long(v));
        print_log_and_console("Bad pad at address %ld\n", long(heap_offset(guard + 4 * w)));
        intact = 0;
        bad = true;
        break;
      }
    }
    // One report for each allocation is enough, so its pad is not looked at as well.
    if (bad) continue;
    // With a guard of 8 and a pad of 2, the words at offsets 0 and 4 have been compared and the
    // bytes at 8 and 9 are left.
    byte* extra = d.block_end + g.guard_length;
    for (int k = 0; k < d.pad; ++k) {
      if (extra[k] != 0x55) {
        report_heap_damage(title.get(), j, intact);
        print_log_and_console("j=%d, *p=%d\n", k, int(extra[k]));
        print_log_and_console("Bad extra pad at address %ld\n", long(heap_offset(extra + k)));
        intact = 0;
        break;
      }
    }
  }
  g.busy = 0;
  if (intact && g.trace_stream) HEAP_TRACE("Heap OK at %s\n", title.get());
  return intact;
}

int check_heap_at(const char* format, const char* name) {
  CheckTitle title{format, name, {}};
  return check_heap_titled(title);
}

}  // namespace

// The title goes in as an argument, not as the format, so percent signs in it are printed as they
// stand.
int check_heap(const char* title) { return check_heap_at("%s", title); }

void check_heap_or_stop(const char* title) {
  if (!check_heap(title)) abort_run("Heap error at %s", title);
}

// Writes to the log only, and does nothing when no log is open. The bytes listed for each
// allocation leave out its pad and guard.
void print_heap_usage(const char* title) {
  if (!g.initialized || run.log_stream == 0) return;
  if (title && *title) print_log("%s\n", title);
  if (g.nstack < 0) print_log("Heap manager empty.\n");
  print_log("%s bytes total available for heap manager.\n", commas(g.block_size));
  print_log("%d allocations in heap manager, %s bytes free.\n", g.nstack + 1, commas(available()));
  for (int j = 0; j <= g.nstack; ++j) {
    heap_allocation& d = g.descriptors[size_t(j)];
    std::string n = commas(d.item_count), s = commas(d.item_size);
    print_log("%s, %s %s byte items, total %s bytes\n", d.name, n.c_str(), s.c_str(),
              commas(d.total_bytes));
  }
}

// Gives places in messages relative to the start of the block; 0 when there is no heap.
int64_t heap_offset(const void* pointer) {
  return g.heap_base ? int64_t(static_cast<const byte*>(pointer) - g.heap_base) : 0;
}

int64_t heap_bytes_free() { return available(); }
void print_no_heap_tracking() { print_log("No heap tracking done.\n"); }

// ---- Platform allocations -------------------------------------------------------------------------

namespace {
// Takes memory from the C library, outside the block: it has no guard or descriptor,
// release_heap_after does not reach it, and it is freed with std::free. An alloc_trace of 1 logs
// the request, 2 or more shows it on the console too.
void* sys_alloc(const char* where, int item_size, int64_t count, bool zero) {
  int64_t total = int64_t(item_size) * count;
  if (g.alloc_trace > 0) {
    std::string c = commas(count);
    print_log_and_console_if(g.alloc_trace >= 2,
                             zero ? "Allocting (and zeroing) %s %d bytes items at %s, total=%s\n"
                                  : "Allocting (NOT zeroing) %s %d bytes items at %s, total=%s\n",
                             c.c_str(), item_size, where, commas(total));
  }
  void* p = nullptr;
  // A size or count of 0 or less leaves p null and ends in the same stop as a lack of memory.
  if (item_size > 0 && count > 0 && total > 0)
    p = zero ? std::calloc(size_t(count), size_t(item_size)) : std::malloc(size_t(total));
  if (!p) abort_run("Not enough memory to run--%s", where);
  return p;
}
}  // namespace

void* must_sys_calloc(const char* where, int item_size, int64_t count) {
  return sys_alloc(where, item_size, count, true);
}

void* must_sys_malloc(const char* where, int item_size, int64_t count) {
  return sys_alloc(where, item_size, count, false);
}

void set_alloc_trace(int level) { g.alloc_trace = level; }

// Unlike close_heap, this drops the trace and report settings too.
void reset_newheap() {
  platform::release_zeroed_block(g.block, uint64_t(g.block_size));
  g = HeapState{};
}

}  // namespace runtime
