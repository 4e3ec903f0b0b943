// The virtual-array store: descriptors, the page location table, the buffer
// pool with its replacement chain, the scratch files, the item operations and
// the merge streams of the external sort.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/paths.h"
#include "verify/runtime/binfiles.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/timers.h"
#include "verify/runtime/utility.h"
#include "verify/runtime/virtual_store.h"

namespace runtime {

namespace vstore_detail {
// One store holds all virtual arrays. Each array owns a run of entries in the location table, one
// per page, and an entry says where that page is: where 0 means it is stored nowhere, 1 to
// kMaxScratchFiles a place in that scratch file, 255 the buffer numbered by value. A page starts
// with the array's serial number and its page number, four bytes each, and its items follow from
// byte 8. Buffers, arrays and files count from 1, so 0 can stand for none in every link.
VirtualStore vs;
}
using namespace vstore_detail;

namespace {

using byte = unsigned char;
// 2,147,450,880 bytes, which is 2^31 - 32768. new_scratch_page gives out no further place in a
// file once its length has reached this.
constexpr int64_t kScratchFull = 0x7FFF8000LL;

// ---- Scratch files removed on every way out ----------------------------------------------------
// The names are kept where a signal handler can reach them, so that ^C or a
// kill leaves no scratch file behind.
char g_cleanup_paths[kMaxScratchFiles + 1][512];
// Read by the signal handler, hence the volatile sig_atomic_t. It tells how many of the names
// above are complete.
volatile sig_atomic_t g_cleanup_count = 0;
bool g_cleanup_installed = false;

// Runs both at normal exit and from the signal handler. Setting the count to zero at the end makes
// a second run do nothing.
void remove_scratch_names() {
  for (int k = 0; k < g_cleanup_count; ++k)
    if (g_cleanup_paths[k][0]) ::unlink(g_cleanup_paths[k]);
  g_cleanup_count = 0;
}

void on_signal(int sig) {
  remove_scratch_names();
  platform::restore_terminal();
  // With the default action back in force, raising the signal again ends the process by that
  // signal, so its parent sees the true cause and not an ordinary exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Runs its body once per process, however often the store is initialised, so the exit hook is
// registered a single time.
void install_cleanup() {
  if (g_cleanup_installed) return;
  g_cleanup_installed = true;
  std::atexit(remove_scratch_names);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // Only signals still at their default action are taken over. One that is ignored, as SIGHUP is
    // under nohup, or that already has a handler keeps its setting.
    if (old.sa_handler == SIG_DFL) std::signal(sig, on_signal);
  }
}

void remember_scratch_names() {
  // The count stays at zero while the names are being written, so a signal that arrives in the
  // middle cannot make the handler read a half-written name. Names are stored from index 0
  // although the files count from 1.
  g_cleanup_count = 0;
  for (int f = 1; f <= vs.file_count; ++f) {
    std::snprintf(g_cleanup_paths[f - 1], sizeof g_cleanup_paths[0], "%s",
                  vs.files[f].path.c_str());
  }
  g_cleanup_count = vs.file_count;
}

// Closes and deletes every scratch file, so the stored pages are gone afterwards. The clean-up
// count is cleared too, and the exit hook then does not unlink the same names again.
void close_scratch_files() {
  for (int f = 1; f <= vs.file_count; ++f) {
    scratch_file& s = vs.files[f];
    if (s.fd >= 0) ::close(s.fd);
    if (!s.path.empty()) ::unlink(s.path.c_str());
    s = scratch_file{};
  }
  vs.file_count = 0;
  g_cleanup_count = 0;
}

// ---- Timers around scratch traffic -------------------------------------------------------------------

void swap_timers_on() {
  // The two timers are independent, and a number of 0 or less switches that one off.
  // swap_timers_off must follow each call, or the timer stack stays one level too deep.
  if (vs.swap_timer > 0) start_timer(vs.swap_timer);
  if (vs.swap_stack_timer > 0) push_timer(vs.swap_stack_timer);
}

void swap_timers_off() {
  if (vs.swap_timer > 0) stop_timer(vs.swap_timer);
  if (vs.swap_stack_timer > 0) pop_timer(vs.swap_stack_timer);
}

// ---- Location table -------------------------------------------------------------------------------

[[noreturn]] void out_of_space() {
  // The caller's own message, if one was set, is printed first and the run then ends with a
  // general line; without one the built-in text is the abort message itself.
  if (vs.overflow_message.empty()) abort_run("Out of space for virtual arrays.");
  print_wrapped_text(1, run.log_stream, "%s", vs.overflow_message.c_str());
  run.crash_report_level = 0;
  abort_run("Run terminated.");
}

// The free places form a stack that grows downwards from the top of the location table, while the
// arrays' entries grow upwards from the bottom. With 16 entries the first free place goes into
// entry 15 and the next into entry 14. Locations that are not in a scratch file are ignored, so
// callers may pass an empty one without a test.
void push_free_page(page_location loc) {
  if (loc.where < 1 || loc.where > kMaxScratchFiles) return;
  // The two ends of the table must not meet: pushing onto an entry that is in use would overwrite
  // the location of a live page.
  if (vs.location_size - vs.free_count - 1 < vs.used) out_of_space();
  vs.free_count += 1;
  vs.locations[vs.location_size - vs.free_count] = loc;
}

// Takes the place freed last. When the stack is empty it returns false and leaves *loc as it was,
// and clear_buffer then asks new_scratch_page instead.
bool pop_free_page(page_location* loc) {
  if (vs.free_count == 0) return false;
  *loc = vs.locations[vs.location_size - vs.free_count];
  vs.locations[vs.location_size - vs.free_count] = page_location{0, 0};
  vs.free_count -= 1;
  return true;
}

// Files are filled in order: the second is used only when the first is marked full or not open.
// The length grows here, before anything is written, so two calls cannot return the same place.
// When no file has room the sizes are reported and the run ends.
page_location new_scratch_page() {
  for (int f = 1; f <= vs.file_count; ++f) {
    scratch_file& s = vs.files[f];
    if (s.fd < 0 || s.full) continue;
    if (s.length < kScratchFull) {
      // The page's position in the file is stored complemented: the first page gets ~0 = -1, the
      // third ~2 = -3. page_offset reverses this.
      page_location loc{~int32_t(s.length / kPageBytes), uint8_t(f)};
      s.length += kPageBytes;
      return loc;
    }
    s.full = true;
  }
  print_log_and_console("\nThe program could not write its scratch file properly.\n");
  print_log_and_console("Either your disk is nearly full or something else is wrong.\n");
  run.crash_report_level = 0;
  // Switches off the lock complaint in close_virtual_arrays, so that closing the store after this
  // failure does not add a second error about arrays still locked.
  vs.unlock_check = 0;
  if (vs.file_count > 1) {
    print_log_and_console("Current scratch file sizes:\n");
    for (int f = 1; f <= vs.file_count; ++f)
      if (vs.files[f].fd >= 0)
        print_log_and_console("    %s: %s bytes.\n", vs.files[f].path.c_str(),
                              format_int64_commas(vs.files[f].length));
    if (vs.write_failure_message.empty()) abort_run("Run terminated.");
    abort_run("%s", vs.write_failure_message.c_str());
  }
  std::string len = format_int64_commas(vs.file_count ? vs.files[1].length : 0);
  if (vs.write_failure_message.empty()) abort_run("The scratch file is now %s bytes long.", len.c_str());
  print_log_and_console("The scratch file is now %s bytes long.\n", len.c_str());
  abort_run("%s", vs.write_failure_message.c_str());
}

// Turns a stored value back into a byte offset: -1 gives 0, -3 gives two pages. The product is
// taken in 64 bits.
int64_t page_offset(const page_location& loc) { return int64_t(~loc.value) * kPageBytes; }

// Writes a page to its place; a short write marks the file full and takes
// another place.
void write_page(int32_t owner, const byte* page, page_location* entry) {
  // The entry is both input and output: after a failed write it names a different place, so the
  // caller must store it in the location table only after this call.
  swap_timers_on();
  for (;;) {
    scratch_file& s = vs.files[entry->where];
    int64_t off = page_offset(*entry);
    int64_t done = 0;
    bool failed = false;
    // pwrite may take only part of the page, so the loop goes on from the bytes already done. An
    // interrupted call is repeated. A full disk, a file that is too large or a result of 0 counts
    // as failure of this place, and another error ends the run.
    while (done < kPageBytes) {
      ssize_t n = ::pwrite(s.fd, page + done, size_t(kPageBytes - done), off_t(off + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != ENOSPC && errno != EFBIG)
        abort_run("Attempt to seek stream virtual array file unsuccessful.");
      if (n <= 0) {
        failed = true;
        break;
      }
      done += n;
    }
    if (!failed) {
      if (off + kPageBytes > s.length) s.length = off + kPageBytes;
      break;
    }
    // The whole page is written again at the new place, from its first byte. The loop ends by a
    // complete write or by the abort inside new_scratch_page.
    s.full = true;
    *entry = new_scratch_page();
  }
  swap_timers_off();
  holder(owner).page_writes += 1;
  vs.page_writes += 1;
}

// Copied out with memcpy because the page is plain bytes and need not be aligned for an int32_t.
int32_t page_number_in(const byte* page) {
  int32_t p;
  std::memcpy(&p, page + 4, 4);
  return p;
}

int32_t serial_in(const byte* page) {
  int32_t s;
  std::memcpy(&s, page, 4);
  return s;
}

// Unlinks a buffer from its owner's chain.
void unlink_buffer_from_array(int32_t b) {
  // The owner field is left as it is. A caller that hands the buffer to another array must clear
  // it first, since link_buffer_to_array refuses a buffer owned by someone else.
  virtual_array_buffer& r = vs.buffers[b];
  if (r.owner == 0) return;
  virtual_array_holder& h = holder(r.owner);
  if (r.previous_of_array) vs.buffers[r.previous_of_array].next_of_array = r.next_of_array;
  else h.first_buffer = r.next_of_array;
  if (r.next_of_array) vs.buffers[r.next_of_array].previous_of_array = r.previous_of_array;
  r.next_of_array = r.previous_of_array = 0;
}

// Puts the buffer at the head of the array's chain, so first_buffer is the one linked last. The
// buffer must not already be in a chain, because its two links are overwritten.
void link_buffer_to_array(int32_t b, int32_t a) {
  virtual_array_buffer& r = vs.buffers[b];
  if (r.owner != 0 && r.owner != a) abort_run("Internal error virtual--3 at tick %ld", long(vs.calls));
  virtual_array_holder& h = holder(a);
  r.previous_of_array = 0;
  r.next_of_array = h.first_buffer;
  if (h.first_buffer) vs.buffers[h.first_buffer].previous_of_array = b;
  h.first_buffer = b;
  r.owner = a;
}

// Empties a buffer without writing its page (the page is no longer needed).
void drop_buffer(int32_t b) {
  // Both chains are left before the record is wiped, since the wipe destroys the links and the
  // owner they need. The buffer ends at the oldest end and is thus the first one select_buffer
  // looks at. Locks are not tested here; that is up to the caller.
  chain_remove(b);
  unlink_buffer_from_array(b);
  vs.buffers[b] = virtual_array_buffer{};
  chain_push_oldest(b);
}

// Finds a buffer for a new page, starting at the oldest and passing over locked ones. clear_buffer
// saves the old page if it was changed and leaves the buffer at the oldest end, so it is then
// moved to the newest end; otherwise the next call would take it again. If every buffer is locked
// the run ends, so callers must not hold more locks than the pool can spare.
int32_t select_buffer() {
  int32_t b = vs.next_discard;
  while (b != 0 && vs.buffers[b].lock_count != 0) {
    if (b < 1 || b > vs.buffer_count)
      abort_run("Internal error in select_buffer--buffer number=%d\n", b);
    b = vs.buffers[b].newer;
  }
  if (b < 0 || b > vs.buffer_count) abort_run("Internal error in select_buffer--buffer number=%d\n", b);
  if (b == 0) {
    print_buffers("All locked.");
    abort_run("All virtual array buffers locked.");
  }
  // While a merge has a target, an oldest buffer that belongs to either merge array is spared and
  // the search runs again from the newest end. That second search takes the newest unlocked
  // buffer, whoever owns it.
  if (vs.merge.target != 0 &&
      (vs.buffers[b].owner == vs.merge.source || vs.buffers[b].owner == vs.merge.target)) {
    b = vs.last_used;
    while (b != 0 && vs.buffers[b].lock_count != 0) {
      if (b < 1 || b > vs.buffer_count)
        abort_run("Internal error in select_buffer--buffer number=%d\n", b);
      b = vs.buffers[b].older;
    }
    if (b == 0) {
      print_buffers("All locked.");
      abort_run("All virtual array buffers locked.");
    }
  }
  clear_buffer(b);
  chain_remove(b);
  chain_push_newest(b);
  return b;
}

[[noreturn]] void where_error(const char* where, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void where_error(const char* where, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  if (where && *where) print_log_and_console("Internal error at %s:\n", where);
  abort_run("%s", f.c_str());
}

void reserve_for_last(int32_t a) {
  virtual_array_holder& h = holder(a);
  int32_t last_page = h.last_index < 0 ? 0 : h.last_index / h.items_per_page;
  // The shortage is rounded up to a multiple of five. With 100 items per page and a last index of
  // 1234 the last page is 12; if 5 entries are reserved, 8 are missing and 10 are added.
  int32_t need = last_page + 1 - h.locations_reserved;
  if (need > 0) reserve_page_locations(a, (need + 4) / 5 * 5);
}

// A page that holds no live item need not be read: its stored copy, if any,
// is out of date.
bool page_is_fresh(const virtual_array_holder& h, int32_t page, int32_t old_count) {
  // old_count must be the number of items before the current operation. With 100 items per page,
  // page 3 is fresh as long as the array held 300 items or fewer. The product is taken in 64 bits
  // so that it cannot overflow.
  return int64_t(page) * h.items_per_page >= old_count;
}

byte* item_address(byte* page, const virtual_array_holder& h, int32_t index) {
  // Skips the 8 header bytes. With 100 items per page and 40-byte items, index 205 is the sixth
  // item of its page and starts at byte 8 + 5 * 40 = 208.
  return page + 8 + size_t(index % h.items_per_page) * size_t(h.item_size);
}

// A fresh page's buffer is not cleared when the page is loaded (most pages
// are filled item after item from their start): the bytes it still owes
// are cleared when first used.  Every item read, every pointer handed out
// and every write of the page to its scratch file goes through one of these
// two first, so the page reads as if it had been cleared whole.
// settle_zeros: the bytes before `end` are about to be read or handed out.
void settle_zeros(int32_t b, const byte* end) {
  virtual_array_buffer& r = vs.buffers[b];
  // zeros_owed_from is the first byte still to be cleared, and everything from there to the end of
  // the page is owed. 0 can mean that nothing is owed, because the header fills bytes 0 to 7 and
  // an owed range starts at 8 or later.
  if (r.zeros_owed_from == 0) return;
  byte* page = vs.pages[b];
  int64_t stop = end - page;
  if (stop <= r.zeros_owed_from) return;
  if (stop > kPageBytes) stop = kPageBytes;
  std::memset(page + r.zeros_owed_from, 0, size_t(stop - r.zeros_owed_from));
  r.zeros_owed_from = stop >= kPageBytes ? 0 : uint16_t(stop);
}

// overwrite_zeros: the bytes from `begin` to `end` are about to be written
// whole; only the owed bytes before `begin` need clearing.
void overwrite_zeros(int32_t b, const byte* begin, const byte* end) {
  virtual_array_buffer& r = vs.buffers[b];
  if (r.zeros_owed_from == 0) return;
  byte* page = vs.pages[b];
  // With 8 as the first owed byte and a write to bytes 208 to 247, bytes 8 to 207 are cleared here
  // and the mark then moves to 248. When items are added one after another, begin equals the mark
  // and nothing has to be cleared.
  if (begin - page > r.zeros_owed_from) settle_zeros(b, begin);
  int64_t stop = end - page;
  if (stop > r.zeros_owed_from) r.zeros_owed_from = stop >= kPageBytes ? 0 : uint16_t(stop);
}

// Where the array was last locked, for the diagnostics: the first 20
// characters of the caller's location.  Every pointer handed out notes it,
// so it is copied by hand rather than formatted.
void note_lock_place(virtual_array_holder& h, const char* where) {
  size_t n = 0;
  if (where)
    while (n < sizeof h.locked_at - 1 && where[n]) {
      h.locked_at[n] = where[n];
      ++n;
    }
  h.locked_at[n] = 0;
}

void release_lock_slot(virtual_array_holder& h, int slot, int mark_changed) {
  int32_t b = h.lock[slot];
  if (b == 0) return;
  // The mark belongs to the page that is being given back. If the caller changed it and passes 0,
  // and nothing else has marked it, clear_buffer later drops the page without writing the changes.
  // An empty slot does nothing at all.
  if (mark_changed) {
    vs.buffers[b].changed = 1;
    h.changes += 1;
  }
  unlock_buffer(b);
  h.lock[slot] = 0;
}

}  // namespace

// ---- Shared pool and table steps ----------------------------------------------------------------

namespace vstore_detail {

// The replacement chain runs from next_discard, the oldest, through the newer links to last_used.
// A buffer at either end passes that end on to its neighbour. A buffer in no chain has two zero
// links and matches neither end, so removing it changes nothing.
void chain_remove(int32_t b) {
  virtual_array_buffer& r = vs.buffers[b];
  if (r.older) vs.buffers[r.older].newer = r.newer;
  else if (vs.next_discard == b) vs.next_discard = r.newer;
  if (r.newer) vs.buffers[r.newer].older = r.older;
  else if (vs.last_used == b) vs.last_used = r.older;
  r.newer = r.older = 0;
}

// The buffer must be out of the chain already, since its links are overwritten. In an empty chain
// it becomes both the oldest and the newest; chain_push_newest does the same at the other end.
void chain_push_oldest(int32_t b) {
  virtual_array_buffer& r = vs.buffers[b];
  r.older = 0;
  r.newer = vs.next_discard;
  if (vs.next_discard) vs.buffers[vs.next_discard].older = b;
  vs.next_discard = b;
  if (vs.last_used == 0) vs.last_used = b;
}

void chain_push_newest(int32_t b) {
  virtual_array_buffer& r = vs.buffers[b];
  r.newer = 0;
  r.older = vs.last_used;
  if (vs.last_used) vs.buffers[vs.last_used].newer = b;
  vs.last_used = b;
  if (vs.next_discard == 0) vs.next_discard = b;
}

// Moves b to the place just older than x, so that b is thrown out before x. x must be in the chain
// and must not be b itself.
void chain_insert_before(int32_t b, int32_t x) {
  chain_remove(b);
  virtual_array_buffer& r = vs.buffers[b];
  r.newer = x;
  // Read after b has been removed, because the removal may have changed x's older link.
  r.older = vs.buffers[x].older;
  if (r.older) vs.buffers[r.older].newer = b;
  else vs.next_discard = b;
  vs.buffers[x].older = b;
}

// Locks are counted, since several lock slots or a merge stream may hold the same buffer.
// select_buffer passes over it until the count is back at 0.
void lock_buffer(int32_t b) { vs.buffers[b].lock_count += 1; }

void unlock_buffer(int32_t b) {
  if (vs.buffers[b].lock_count <= 0) abort_run("Internal error virtual--1");
  vs.buffers[b].lock_count -= 1;
}

// Saves a buffer's page if it was changed, records where the page now is and leaves the buffer
// empty at the oldest end. A locked page ends the run, because someone still holds a pointer into
// it.
void clear_buffer(int32_t b) {
  virtual_array_buffer& r = vs.buffers[b];
  if (r.owner != 0) {
    if (r.lock_count != 0) {
      print_log("iv=%d, merging.from=%d, merging.to=%d\n", r.owner, vs.merge.source,
                vs.merge.target);
      print_log("Locked from %s\n", holder(r.owner).locked_at);
      abort_run("Internal error in clear_buffer(%d).", b);
    }
    virtual_array_holder& h = holder(r.owner);
    byte* page = vs.pages[b];
    page_location loc{0, 0};
    // A page that was read from a scratch file goes back to the same place. One that never had a
    // place gets a freed one, or a new one at the end of a file, but only if it was changed. An
    // unchanged page without a place is recorded as stored nowhere, and it comes back as zeros.
    if (r.home_file) loc = page_location{r.home_value, r.home_file};
    else if (r.changed && !pop_free_page(&loc)) loc = new_scratch_page();
    if (r.changed) {
      // Bytes still owed their zeros hold leftovers of the page that used the buffer before, so
      // the whole page is settled before it goes to disc.
      settle_zeros(b, page + kPageBytes);
      write_page(r.owner, page, &loc);
    }
    // Stored only now, as write_page may have chosen another place. The page number comes from the
    // header in the buffer, and the entry must change before the buffer is reused, or it would
    // point to another array's page.
    vs.locations[h.first_location + page_number_in(page)] = loc;
  }
  chain_remove(b);
  unlink_buffer_from_array(b);
  vs.buffers[b] = virtual_array_buffer{};
  chain_push_oldest(b);
}

// Brings a page into a buffer, returns the buffer's number and puts its address into *memory. A
// non-zero no_read says that the caller does not need the stored contents; it has no effect when
// the page is already in a buffer. The buffer is not locked, so a later load may throw the page
// out.
int32_t load_page(int32_t a, int32_t page, int no_read, byte** memory) {
  virtual_array_holder& h = holder(a);
  if (page < 0 || page >= h.locations_reserved) {
    print_log("Attempt to get array %d, %s, serial number %ld, segment %d\n", a, h.name,
              long(h.serial), page);
    abort_run("Internal error virtual--7");
  }
  page_location& entry = vs.locations[h.first_location + page];
  if (entry.where == 255) {
    *memory = vs.pages[entry.value];
    return entry.value;
  }
  int32_t b = select_buffer();
  virtual_array_buffer& r = vs.buffers[b];
  byte* mem = vs.pages[b];
  page_location& e = vs.locations[h.first_location + page];  // the table may not move here
  if (e.where >= 1 && e.where <= kMaxScratchFiles && !no_read) {
    // The place is remembered in the buffer because the table entry is about to be replaced by the
    // buffer number. Thus an unchanged page can be dropped without a write, and a changed one goes
    // back where it came from.
    r.home_value = e.value;
    r.home_file = e.where;
    h.page_reads += 1;
    vs.page_reads += 1;
    swap_timers_on();
    scratch_file& s = vs.files[e.where];
    int64_t off = page_offset(e);
    ssize_t got = -1;
    bool accepted = false;
    int seek_failures = 0;
    // Up to five attempts. A read is accepted only if the header carries the serial number and
    // page number expected, which catches a place that was never written or that belongs to
    // another page.
    for (int attempt = 0; attempt < 5; ++attempt) {
      got = ::pread(s.fd, mem, kPageBytes, off_t(off));
      if (got < 0) {
        if (++seek_failures >= 5) abort_run("Seek error on scratch disc file");
        continue;
      }
      if (serial_in(mem) == h.serial && page_number_in(mem) == page) {
        accepted = true;
        break;
      }
    }
    if (!accepted) {
      int32_t owner = 0;
      // Only for the log: looks for the array whose serial number was found in the header, to tell
      // whose page was read instead.
      for (int32_t k = vs.highest; k >= 1; --k)
        if (holder(k).serial == serial_in(mem)) {
          owner = k;
          break;
        }
      print_log("Reading disk at=%ld(Page %ld)\n", long(off), long(e.value));
      print_log("Expected array %d, %s, serial number %ld, segment %d (items %ld-%ld)\n", a, h.name,
                long(h.serial), page, long(int64_t(page) * h.items_per_page),
                long(int64_t(page + 1) * h.items_per_page - 1));
      print_log("Got array serial number %ld, segment %d\n", long(serial_in(mem)),
                page_number_in(mem));
      if (owner)
        print_log("Array %s[%d], items %ld-%ld\n", holder(owner).name, owner,
                  long(int64_t(page_number_in(mem)) * holder(owner).items_per_page),
                  long(int64_t(page_number_in(mem) + 1) * holder(owner).items_per_page - 1));
      abort_run("Read error on scratch disc file.");
    }
    swap_timers_off();
    // The header match needs just the first 8 bytes, so a read that ended early can pass it; the
    // length is therefore tested as well.
    if (got < kPageBytes) abort_run("Unsuccessful read from virtual array file.");
  } else {
    // A stored copy that is not read is out of date: its place is free again.
    if (e.where >= 1 && e.where <= kMaxScratchFiles) {
      page_location old = e;
      // The entry is cleared before its place goes onto the free stack, so that no two entries
      // claim the same place. The buffer keeps no home, and clear_buffer will choose a place if
      // the page is changed.
      e = page_location{0, 0};
      push_free_page(old);
    }
    // The header is written below; the rest is cleared as it is used.
    r.zeros_owed_from = 8;
  }
  page_location& fin = vs.locations[h.first_location + page];
  // From here on the table points to the buffer. The header is written afresh with page and serial
  // numbers, which a page that was not read does not yet have and which later reads are checked
  // against.
  fin = page_location{b, 255};
  std::memcpy(mem + 4, &page, 4);
  if (r.owner != a) link_buffer_to_array(b, a);
  std::memcpy(mem, &h.serial, 4);
  *memory = mem;
  return b;
}

// Makes an array's run longer by pushing up all the table entries behind it. If array 1 has
// entries 0 to 4 and array 2 starts at 5, adding 5 to array 1 moves array 2 to 10. References into
// the table are out of date afterwards. Buffers are not affected, since they know their owner and
// page number and not a table index.
void reserve_page_locations(int32_t a, int32_t count) {
  virtual_array_holder& h = holder(a);
  int32_t end = h.first_location + h.locations_reserved;
  int32_t old_used = vs.used;
  if (old_used + count >= vs.location_size - vs.free_count) out_of_space();
  vs.used += count;
  std::memmove(&vs.locations[end + count], &vs.locations[end],
               sizeof(page_location) * size_t(old_used - end));
  // The new entries must read as stored nowhere; the move has left old locations in them.
  std::memset(&vs.locations[end], 0, sizeof(page_location) * size_t(count));
  for (int32_t k = 1; k <= vs.highest; ++k)
    if (k != a && holder(k).serial != 0 && holder(k).first_location >= end)
      holder(k).first_location += count;
  h.locations_reserved += count;
}

void print_buffers(const char* title) {
  if (title && *title) print_log("%s\n", title);
  for (int32_t b = 1; b <= vs.buffer_count; ++b) {
    virtual_array_buffer& r = vs.buffers[b];
    print_log("%d6: ", b);
    if (r.owner == 0) {
      print_log("Unused\n");
      continue;
    }
    print_log("%32s %d locks", holder(r.owner).name, int(r.lock_count));
    // The place shown is that of the array's latest lock, which may concern another of its
    // buffers.
    if (r.lock_count) print_log("--Last locked at %s\n", holder(r.owner).locked_at);
    else print_log("\n");
  }
}

}  // namespace vstore_detail

namespace {

// Takes a stretch of entries out of the table and closes the gap. Pages in buffers are dropped
// without being written, and their places in the scratch files become free. Locks must be given
// back beforehand, since a locked buffer ends the run.
void release_pages(int32_t first, int32_t count) {
  if (first < 0 || first > vs.location_size - vs.free_count - 1 || count < 0 ||
      first + count > vs.location_size - vs.free_count) {
    print_log("Internal error in release_pages\n");
    print_log("Attempt to release %d pages starting at %d\n", count, first);
    abort_run("Run aborted--virtual--8");
  }
  if (count == 0) return;
  // The places are collected first and pushed only after the gap is closed. The table may be full
  // up to the free stack, but each of the count entries taken out yields one place at most, so the
  // pushes then fit.
  std::vector<page_location> freed;
  for (int32_t k = first; k < first + count; ++k) {
    page_location e = vs.locations[k];
    if (e.where == 255) {
      int32_t b = e.value;
      virtual_array_buffer& r = vs.buffers[b];
      if (r.lock_count != 0) abort_run("Internal error 1 in release_pages.");
      if (r.home_file) freed.push_back(page_location{r.home_value, r.home_file});
      drop_buffer(b);
    } else if (e.where >= 1 && e.where <= kMaxScratchFiles) {
      freed.push_back(e);
    }
  }
  std::memmove(&vs.locations[first], &vs.locations[first + count],
               sizeof(page_location) * size_t(vs.used - first - count));
  vs.used -= count;
  std::memset(&vs.locations[vs.used], 0, sizeof(page_location) * size_t(count));
  for (int32_t k = 1; k <= vs.highest; ++k)
    if (holder(k).serial != 0 && holder(k).first_location > first)
      holder(k).first_location -= count;
  for (const page_location& p : freed) push_free_page(p);
}

// A serial number of 0 marks the slot as unused, so this also makes the array number available to
// create_virtual_array.
void zero_descriptor(int32_t a) { std::memset(&holder(a), 0, sizeof(virtual_array_holder)); }

}  // namespace

// ---- Initialisation and arrays --------------------------------------------------------------------

void init_virtual_arrays(const char* scratch_directories, const char* scratch_file_name,
                         int32_t maximum_arrays, int32_t minimum_buffers, int32_t maximum_buffers,
                         int64_t kb_to_leave_free, double scratch_mb) {
  close_virtual_arrays();
  // Both messages may have been set before the store is initialised, so they are carried over the
  // rebuilding of the store object, which would clear them.
  std::string keep_failure = vs.write_failure_message, keep_overflow = vs.overflow_message;
  vs.~VirtualStore();
  new (&vs) VirtualStore();
  vs.write_failure_message = keep_failure;
  vs.overflow_message = keep_overflow;
  vs.max_arrays = maximum_arrays;
  vs.min_buffers = minimum_buffers;
  vs.max_buffers = maximum_buffers;
  vs.keep_free = kb_to_leave_free * 1024;
  std::string base = (scratch_file_name && *scratch_file_name) ? scratch_file_name : "$VIRTSCRA.000";
  std::string dirs_text = scratch_directories ? scratch_directories : "";
  if (dirs_text.size() > 2047) dirs_text.resize(2047);
  std::vector<std::string> dirs = platform::split_path_list(dirs_text);
  if (dirs.empty()) dirs.push_back(".");
  if (dirs.size() > size_t(kMaxScratchFiles)) abort_run("More than %d scratch directories defined.", kMaxScratchFiles);
  std::vector<std::string> paths;
  for (const std::string& d : dirs) {
    // With no directory given the prefix stays empty and the scratch file goes into the current
    // directory.
    std::string full = d == "." && dirs_text.empty() ? std::string() : get_full_directory_name(d.c_str());
    if (!full.empty() && full.back() != '/') full += '/';
    char joined[257];
    concat2(257, joined, full.c_str(), base.c_str());
    paths.push_back(joined);
  }
  // The table gets one entry per 32768 bytes of scratch space, rounded up: 1 MB gives 32 entries.
  // With no size given, 2048 MB per directory are assumed, so one directory gives 65536. The
  // limits that follow keep at least 16 entries and a number that fits into 32 bits.
  double mb = scratch_mb <= 0 ? 2048.0 * double(dirs.size()) : scratch_mb;
  int64_t entries = int64_t((mb * 1048576.0 + 32767.0) / 32768.0);
  if (entries < 16) entries = 16;
  if (entries > 2000000000LL) entries = 2000000000LL;
  vs.location_size = int32_t(entries);
  if (maximum_buffers > 0)
    vs.pages = static_cast<byte**>(must_calloc("Vitual array data pointers", sizeof(byte*), maximum_buffers + 1, 0));
  // One element more than asked for in each of these tables, because numbers start at 1 and
  // element 0 stands for none.
  vs.buffers = static_cast<virtual_array_buffer*>(
      must_calloc("Virtual array buffers--1", sizeof(virtual_array_buffer), maximum_buffers + 1, 0));
  vs.arrays = static_cast<virtual_array_holder*>(
      must_calloc("Virtual array holders", sizeof(virtual_array_holder), maximum_arrays + 1, 0));
  vs.locations = static_cast<page_location*>(
      must_calloc("Vitual array location table", sizeof(page_location), entries + 1, 0));
  vs.next_discard = 0;
  // Set up before the first scratch file exists, so that none is left behind if the run is stopped
  // during the loop.
  install_cleanup();
  for (const std::string& p : paths) {
    platform::PathParts parts = platform::split_path(p);
    // mkstemps replaces the six X by characters that make the name unique, so runs at the same
    // time do not share a file. It changes the text in place, hence the writable copy, and it
    // needs the length of what follows the X: 4 for an extension of three characters and its dot.
    std::string templ = parts.dir + parts.stem + "-XXXXXX" + (parts.has_dot ? "." + parts.ext : "");
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    int suffix = parts.has_dot ? int(parts.ext.size()) + 1 : 0;
    int fd = ::mkstemps(name.data(), suffix);
    if (fd < 0) {
      print_log_and_console("The program could not create scratch file %s properly.\n", p.c_str());
      print_log_and_console("Is the scratch directory a non-existent directory?\n");
      print_log_and_console("Is your disk full?\n");
      close_scratch_files();
      abort_run("Run canceled.");
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    vs.file_count += 1;
    scratch_file& s = vs.files[vs.file_count];
    s.path = name.data();
    s.fd = fd;
    // Repeated after each file, so that a signal between two of them still removes those already
    // made.
    remember_scratch_names();
  }
  vs.initialized = 1;
  expand_virtual_array_buffers("initialization");
}

int32_t create_virtual_array(const char* name, int item_size) {
  return create_virtual_array_with_mark(name, item_size, 0);
}

int32_t create_virtual_array_with_mark(const char* name, int item_size, uint8_t mark) {
  vs.calls += 1;
  run.time_tick += 1;
  if (!vs.initialized) abort_run("Creating %s,virtual arrays not initialized", name);
  if (item_size > kPageItemBytes || item_size < 0)
    abort_run("Attempt to open virtual array with %d byte items--max=%d.", item_size, kPageItemBytes);
  if (item_size == 0) abort_run("Attempt to open virtual array with %d byte items--max=%d.", item_size, kPageItemBytes);
  int32_t a = 1;
  while (a <= vs.max_arrays && holder(a).serial != 0) ++a;
  if (a > vs.max_arrays) abort_run("Attempt to allocate more than %d virtual arrays.", vs.max_arrays);
  zero_descriptor(a);
  virtual_array_holder& h = holder(a);
  h.serial = ++vs.last_serial;
  h.item_size = int16_t(item_size);
  // -1 means empty: the count is last_index + 1, and the first item added gets index 0.
  h.last_index = -1;
  copy_cut_text(h.name, sizeof h.name, name ? name : "", 20);
  // Whole items only: an item never spans two pages, and the rest of the page is unused.
  h.items_per_page = kPageItemBytes / item_size;
  h.mark = mark;
  h.cursor = -1;
  h.creation_tick = run.time_tick;
  if (vs.used >= vs.location_size - vs.free_count - 5) out_of_space();
  // The new run goes behind all others, so nothing has to move. Five empty entries are reserved at
  // the start, and later growth comes in steps of five as well.
  h.first_location = vs.used;
  h.locations_reserved = 5;
  std::memset(&vs.locations[vs.used], 0, sizeof(page_location) * 5);
  vs.used += 5;
  if (a > vs.highest) vs.highest = a;
  for (int k = 0; k < vs.pending_trace_count; ++k)
    if (vs.pending_traces[k] == h.serial) {
      add_virtual_array_trace(a);
      vs.pending_traces[k] = vs.pending_traces[--vs.pending_trace_count];
      break;
    }
  for (int k = 0; k < vs.pending_log_count; ++k)
    if (vs.pending_logs[k] == h.serial) {
      set_virtual_array_print_type(a, vs.pending_log_types[k]);
      vs.pending_logs[k] = vs.pending_logs[--vs.pending_log_count];
      vs.pending_log_types[k] = vs.pending_log_types[vs.pending_log_count];
      break;
    }
  return a;
}

void release_virtual_array(int32_t a, const char* where) {
  // 0 and an unused number are accepted and do nothing, so a handle may be released twice. A
  // number out of range or a protected array ends the run.
  if (a == 0) return;
  if (a < 0 || a > vs.max_arrays) abort_run("Internal error at %s, to release virtual array %d", where, a);
  if (holder(a).serial == 0) return;
  vs.calls += 1;
  virtual_array_holder& h = holder(a);
  if (h.protect)
    abort_run("Internal error at %s, attempt to release protected virtual array %s[%d]\n", where,
              h.name, a);
  check_array(a, "to release", where);
  if (traced(a)) store_trace("Releasing virtual array %s at %s\n", h.name, where);
  // The slots must be given back first, because release_pages ends the run on a locked buffer.
  // Nothing is marked as changed, as the pages are about to go.
  for (int s = 0; s < 3; ++s) release_lock_slot(h, s, 0);
  release_pages(h.first_location, h.locations_reserved);
  zero_descriptor(a);
}

void cut_back_virtual_array(int32_t a, int32_t count, const char* where) {
  // Unlike most operations this one ignores an invalid or unused array number.
  if (a == 0 || a < 0 || a > vs.max_arrays || holder(a).serial == 0) return;
  vs.calls += 1;
  check_array(a, "to cut back", where);
  virtual_array_holder& h = holder(a);
  // The count is forced into the range from 0 to the present number of items, so the array can
  // only shrink.
  if (count < 0) count = 0;
  if (count > count_of(h)) count = count_of(h);
  h.last_index = count - 1;
  h.changes += 1;
  int32_t last_page = count > 0 ? (count - 1) / h.items_per_page : 0;
  // Keeps a multiple of five entries. With 100 items per page, 500 items have last page 4 and keep
  // 5 entries, while 501 have last page 5 and keep 10. An empty array keeps 5.
  int32_t keep = (last_page + 5) / 5 * 5;
  if (keep < h.locations_reserved) {
    int32_t first = h.first_location + keep;
    int32_t n = h.locations_reserved - keep;
    // Locks on pages that go away are given back first.
    for (int s = 0; s < 3; ++s) {
      int32_t b = h.lock[s];
      if (b && page_number_in(vs.pages[b]) >= keep) release_lock_slot(h, s, 0);
    }
    // The run is shortened before the entries are removed, so that the descriptor no longer covers
    // them.
    h.locations_reserved = keep;
    release_pages(first, n);
  }
  // A cursor behind the new end is pulled back, so next_item reports the end until items are
  // added.
  if (h.cursor > h.last_index) h.cursor = h.last_index;
}

// Gives the pages of src to dst without copying any item. An array already at dst is released, but
// its name, creation tick and mark stay; src becomes unused. dst takes over the serial number of
// src, which it must, since the stored pages carry it in their headers and load_page compares it.
void move_virtual_array(int32_t dst, int32_t src, const char* where) {
  check_array(src, "move", where);
  if (dst == src) return;
  if (dst < 1 || dst > vs.max_arrays)
    where_error(where, "Attempt to %s virtual array number %d.\nUnassigned array number?", "move", dst);
  vs.calls += 1;
  char name[21] = {};
  int64_t tick = holder(dst).creation_tick;
  uint8_t mark = holder(dst).mark;
  bool in_use = holder(dst).serial != 0;
  int64_t old_changes = holder(dst).changes;
  if (in_use) std::memcpy(name, holder(dst).name, sizeof name);
  if (in_use) release_virtual_array(dst, where);
  // Copied only after the release of dst, because that release may shift the location run of src.
  holder(dst) = holder(src);
  virtual_array_holder& d = holder(dst);
  std::memcpy(d.name, name, sizeof name);
  // Higher than either count was before, so whoever compares the change count of dst notices that
  // the contents are different.
  d.changes = (old_changes > d.changes ? old_changes : d.changes) + 1;
  if (in_use) {
    d.creation_tick = tick;
    d.mark = mark;
  }
  zero_descriptor(src);
  for (int32_t p = 0; p < d.locations_reserved; ++p) {
    page_location& e = vs.locations[d.first_location + p];
    // The chain of buffers came along with the descriptor, but each buffer still names src as its
    // owner.
    if (e.where == 255) vs.buffers[e.value].owner = dst;
  }
  if (dst > vs.highest) vs.highest = dst;
}

// A protected array cannot be released, nor replaced by move_virtual_array, which releases its
// destination. Its items can still be changed.
void protect_virtual_array(int32_t a, const char* where) {
  check_array(a, "protect", where);
  holder(a).protect = 1;
}

void unprotect_virtual_array(int32_t a, const char* where) {
  check_array(a, "unprotect", where);
  holder(a).protect = 0;
}

void close_virtual_arrays() {
  if (!vs.initialized) {
    close_scratch_files();
    return;
  }
  vs.calls += 1;
  bool failed = false;
  // All arrays are looked at before anything ends the run, so every one still locked is reported.
  // The files are deleted before the abort as well, and because initialized is already 0 a second
  // call takes the short way above.
  for (int32_t a = 1; a <= vs.highest; ++a) {
    virtual_array_holder& h = holder(a);
    if (h.serial == 0) continue;
    h.protect = 0;
    if ((h.lock[0] || h.lock[1] || h.lock[2]) && vs.unlock_check) {
      print_log_and_console("Virtual array %d, %s is still locked from %s.\n", a, h.name, h.locked_at);
      failed = true;
    }
  }
  vs.initialized = 0;
  close_scratch_files();
  if (failed) abort_run("Error in unlocking virtual arrays.");
}

int virtual_arrays_initialized() { return vs.initialized; }
void set_unlock_check(int flag) { vs.unlock_check = flag; }
void set_scratch_write_failure_message(const char* text) { vs.write_failure_message = text ? text : ""; }
void set_scratch_overflow_message(const char* text) { vs.overflow_message = text ? text : ""; }
void set_swap_timer(int timer) { vs.swap_timer = timer; }
void set_swap_stack_timer(int timer) { vs.swap_stack_timer = timer; }

// Saves the present timer so that pop_swap_timer can bring it back; at most ten may be saved.
// Popping an empty stack leaves the timer as it is.
void push_swap_timer(int timer) {
  if (vs.swap_depth >= 10) abort_run("Try to push swap timer stack more than %d deep with timer %d", 10, timer);
  vs.swap_saved[vs.swap_depth++] = vs.swap_timer;
  vs.swap_timer = timer;
}

void pop_swap_timer() {
  if (vs.swap_depth > 0) vs.swap_timer = vs.swap_saved[--vs.swap_depth];
}

void push_swap_stack_timer(int timer) {
  if (vs.swap_stack_depth >= 10)
    abort_run("Try to push swap timer stack more than %d deep with timer %d", 10, timer);
  vs.swap_stack_saved[vs.swap_stack_depth++] = vs.swap_stack_timer;
  vs.swap_stack_timer = timer;
}

void pop_swap_stack_timer() {
  if (vs.swap_stack_depth > 0) vs.swap_stack_timer = vs.swap_stack_saved[--vs.swap_stack_depth];
}

int get_virtual_page_bytes() { return kPageBytes; }
int64_t get_page_write_count() { return vs.page_writes; }
int64_t get_page_read_count() { return vs.page_reads; }
int get_scratch_file_count() { return vs.file_count; }

const char* get_scratch_file_path(int file) {
  return (file >= 1 && file <= vs.file_count) ? vs.files[file].path.c_str() : "";
}

void get_scratch_file_sizes(int64_t sizes[kMaxScratchFiles]) {
  // File 1 goes into element 0; -1 stands for a file that does not exist. The size counts places
  // given out, which may include places that are free again.
  for (int k = 0; k < kMaxScratchFiles; ++k)
    sizes[k] = (k + 1 <= vs.file_count && vs.files[k + 1].fd >= 0) ? vs.files[k + 1].length : -1;
}

namespace {

// load_page for the item operations: a page already in a buffer is found
// without the call.
inline int32_t page_in_memory(int32_t a, int32_t page, int no_read, byte** memory) {
  const virtual_array_holder& h = holder(a);
  // A page number out of range goes on to load_page, which reports it. A hit leaves the buffer
  // where it is in the replacement chain.
  if (page >= 0 && page < h.locations_reserved) {
    const page_location& entry = vs.locations[h.first_location + page];
    if (entry.where == 255) {
      *memory = vs.pages[entry.value];
      return entry.value;
    }
  }
  return load_page(a, page, no_read, memory);
}

}  // namespace

// ---- Item operations ------------------------------------------------------------------------------

void get_item(int32_t a, int32_t index, void* buffer, const char* where) {
  vs.calls += 1;
  check_array(a, "get item from", where);
  virtual_array_holder& h = holder(a);
  if (index < 0 || index > h.last_index)
    where_error(where, "Attempt to access vitrual array %s[%d] item  %ld of %ld", h.name, a,
                long(index), long(h.last_index));
  int32_t page = index / h.items_per_page;
  byte* mem;
  int32_t b = page_in_memory(a, page, 0, &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a)
    print_log_and_console("Internal error 1 in get_item.");
  // The item is copied out before any other page can be loaded, so no lock is needed. The bytes up
  // to its end are settled first, since it may never have been written.
  byte* at = item_address(mem, h, index);
  settle_zeros(b, at + h.item_size);
  std::memcpy(buffer, at, size_t(h.item_size));
}

int32_t add_item(int32_t a, const void* item, const char* where) {
  vs.calls += 1;
  check_array(a, "add_item to", where);
  virtual_array_holder& h = holder(a);
  // Taken before the index goes up. With 100 items per page, adding item 300 finds 300 old items,
  // so page 3 is fresh and is not read.
  int32_t old_count = count_of(h);
  h.last_index += 1;
  int32_t index = h.last_index;
  int32_t page = index / h.items_per_page;
  if (page >= h.locations_reserved) reserve_page_locations(a, 5);
  byte* mem;
  int32_t b = page_in_memory(a, page, page_is_fresh(h, page, old_count), &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in add_item.");
  vs.buffers[b].changed = 1;
  h.changes += 1;
  byte* at = item_address(mem, h, index);
  overwrite_zeros(b, at, at + h.item_size);
  std::memcpy(at, item, size_t(h.item_size));
  // When the page is full its buffer moves to just before the oldest buffer in use, so it is among
  // the next to be written out and keeps older pages of other arrays in memory. Nothing is written
  // at this point.
  if (h.write_as_added && (index + 1) % h.items_per_page == 0) {
    int32_t x = vs.next_discard;
    while (x != 0 && vs.buffers[x].owner == 0) x = vs.buffers[x].newer;
    if (x != 0 && x != b && x != vs.buffers[b].newer) chain_insert_before(b, x);
  }
  return index;
}

void set_item(int32_t a, int32_t index, const void* item, const char* where) {
  vs.calls += 1;
  check_array(a, "to set_item", where);
  virtual_array_holder& h = holder(a);
  // The index just behind the last item adds a new one. An index further on ends the run, so
  // single items cannot leave a gap.
  if (index == h.last_index + 1) {
    add_item(a, item, "from set_item");
    return;
  }
  if (index < 0 || index > h.last_index)
    where_error(where, "Attempt to set virtual array %s[%d] item %ld of 0 to %ld", h.name, a,
                long(index), long(h.last_index));
  int32_t page = index / h.items_per_page;
  byte* mem;
  int32_t b = page_in_memory(a, page, 0, &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in set_item.");
  vs.buffers[b].changed = 1;
  h.changes += 1;
  byte* at = item_address(mem, h, index);
  overwrite_zeros(b, at, at + h.item_size);
  std::memcpy(at, item, size_t(h.item_size));
}

void reset_next_item(int32_t a, int32_t first, const char* where) {
  vs.calls += 1;
  check_array(a, "to reset_next_item in", where);
  // The cursor stands on the item delivered last, hence first - 1. The largest int32_t as
  // items_left means no limit in practice.
  holder(a).cursor = first - 1;
  holder(a).items_left = 2147483647;
}

void reset_next_n_items(int32_t a, int32_t first, int32_t count, const char* where) {
  vs.calls += 1;
  check_array(a, "to reset_next_item in", where);
  holder(a).cursor = first - 1;
  holder(a).items_left = count;
}

int next_item(int32_t a, void* buffer, const char* where) {
  vs.calls += 1;
  check_array(a, "get next_item from", where);
  virtual_array_holder& h = holder(a);
  // Ends at the last item or when the count given to reset_next_n_items is used up. The caller's
  // buffer is then filled with zeros and the cursor stays where it is.
  if (h.cursor >= h.last_index || h.items_left <= 0) {
    std::memset(buffer, 0, size_t(h.item_size));
    return 0;
  }
  h.cursor += 1;
  h.items_left -= 1;
  get_item(a, h.cursor, buffer, "from next_item");
  return 1;
}

int32_t get_items(int32_t a, int32_t first, int32_t count, void* buffer, int32_t capacity,
                  const char* where) {
  vs.calls += 1;
  check_array(a, "get_items from", where);
  virtual_array_holder& h = holder(a);
  if (count <= 0 || first > h.last_index) return 0;
  if (first < 0)
    where_error(where, "Attempt to access vitrual array %s[%d] item  %ld of %ld", h.name, a,
                long(first), long(h.last_index));
  int64_t end = int64_t(first) + count - 1;
  // The request is cut at the last item before the capacity, counted in items, is tested. Asking
  // for 1000 items with room for 100 is therefore accepted when only 50 are left.
  if (end > h.last_index) end = h.last_index;
  int32_t n = int32_t(end - first + 1);
  if (n > capacity)
    where_error(where, "Attempt to put %ld virtual array items in array dimensioned %d", long(count),
                capacity);
  byte* out = static_cast<byte*>(buffer);
  int32_t i = first;
  // Goes page by page. With 100 items per page, 200 items from 150 on are copied as 150-199,
  // 200-299 and 300-349.
  while (i <= end) {
    int32_t page = i / h.items_per_page;
    int32_t page_end = (page + 1) * h.items_per_page - 1;
    int32_t run_end = page_end < end ? page_end : int32_t(end);
    byte* mem;
    int32_t b = page_in_memory(a, page, 0, &mem);
    if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in get_items.");
    size_t bytes = size_t(run_end - i + 1) * size_t(h.item_size);
    byte* at = item_address(mem, h, i);
    settle_zeros(b, at + bytes);
    std::memcpy(out, at, bytes);
    out += bytes;
    i = run_end + 1;
  }
  return n;
}

// Returns a pointer straight into the page and takes no lock, so it holds only until another page
// is loaded or the array is changed. It reaches to the end of the page at most; for more, the
// caller goes on at first + *got.
const void* peek_items(int32_t a, int32_t first, int32_t count, int32_t* got, const char* where) {
  vs.calls += 1;
  check_array(a, "peek_items in", where);
  virtual_array_holder& h = holder(a);
  *got = 0;
  if (count <= 0 || first > h.last_index) return nullptr;
  if (first < 0)
    where_error(where, "Attempt to access vitrual array %s[%d] item  %ld of %ld", h.name, a,
                long(first), long(h.last_index));
  int64_t end = int64_t(first) + count - 1;
  if (end > h.last_index) end = h.last_index;
  const int32_t page = first / h.items_per_page;
  const int32_t page_end = (page + 1) * h.items_per_page - 1;
  const int32_t run_end = page_end < end ? page_end : int32_t(end);
  byte* mem;
  int32_t b = page_in_memory(a, page, 0, &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in get_items.");
  *got = run_end - first + 1;
  byte* at = item_address(mem, h, first);
  settle_zeros(b, at + size_t(*got) * size_t(h.item_size));
  return at;
}

void set_items(int32_t a, int32_t first, int32_t count, const void* buffer, const char* where) {
  vs.calls += 1;
  check_array(a, "set_items in", where);
  virtual_array_holder& h = holder(a);
  if (count < 1) return;
  if (first < 0) where_error(where, "Attempt to set vitrual array %s[%d], item  %ld", h.name, a, long(first));
  // Needed before last_index is raised. Otherwise a page beyond the old end would count as live,
  // and a stored copy left from before a cut_back_virtual_array would be read back.
  int32_t old_count = count_of(h);
  h.changes += 1;
  // Computed in 32 bits, so first + count must stay within that range. The first item may lie
  // behind the present end; the array then grows to reach it.
  int32_t end = first + count - 1;
  if (end > h.last_index) h.last_index = end;
  reserve_for_last(a);
  const byte* in = static_cast<const byte*>(buffer);
  int32_t i = first;
  while (i <= end) {
    int32_t page = i / h.items_per_page;
    int32_t page_start = page * h.items_per_page;
    int32_t page_end = page_start + h.items_per_page - 1;
    int32_t run_end = page_end < end ? page_end : end;
    // A page that is overwritten completely need not be read first. Of 200 items from 150 on, at
    // 100 per page, only 200-299 is such a page; the other two are read unless they are fresh.
    bool whole = i == page_start && run_end == page_end;
    byte* mem;
    int32_t b = page_in_memory(a, page, whole || page_is_fresh(h, page, old_count), &mem);
    if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in set_items.");
    vs.buffers[b].changed = 1;
    size_t bytes = size_t(run_end - i + 1) * size_t(h.item_size);
    byte* at = item_address(mem, h, i);
    overwrite_zeros(b, at, at + bytes);
    std::memcpy(at, in, bytes);
    in += bytes;
    i = run_end + 1;
  }
}

void add_items(int32_t a, int32_t count, const void* buffer, const char* where) {
  check_array(a, "add_items to", where);
  set_items(a, holder(a).last_index + 1, count, buffer, where);
}

int32_t read_items(int32_t a, int32_t first, int32_t count, int stream, int mode, const char* where) {
  vs.calls += 1;
  check_array(a, "read_items into", where);
  virtual_array_holder& h = holder(a);
  if (count <= 0) return 0;
  if (first < 0)
    where_error(where, "Attempt to read items into virtual array %s[%d] starting with item %ld",
                h.name, a, long(first));
  int64_t bytes_left = get_binary_bytes_left(stream);
  int64_t available = bytes_left / h.item_size;
  if (available < count) {
    // A single byte left over at the end of the file is accepted; more than one means that the
    // file does not consist of whole items.
    if (bytes_left - available * h.item_size > 1) {
      if (where && *where) print_log_and_console("Internal error at %s:\n", where);
      print_log_and_console("Reading values from file %s,\n", get_binary_name(stream));
      print_log_and_console("%ld bytes would be left over after reading %ld %d byte values.\n",
                            long(bytes_left - available * h.item_size), long(available), int(h.item_size));
      abort_run("Run aborted--virtual--14");
    }
    // Mode 1 ends the run on any shortage. Mode 2 does so only if some items are there but too
    // few, so a file already at its end gives 0. With other modes as many items as there are get
    // read.
    if (mode == 1 || (mode == 2 && available > 0)) {
      if (where && *where) print_log_and_console("Internal error at %s:\n", where);
      print_log_and_console("Reading values from file %s, ", get_binary_name(stream));
      print_log_and_console("%ld items of the requested %ld could be read.\n", long(available), long(count));
      abort_run("Run aborted--virtual--15");
    }
  }
  int32_t n = int32_t(available < count ? available : count);
  int32_t done = 0;
  while (done < n) {
    int32_t got = 0;
    // The file is read directly into the pages, one page at most in each round. Each call gives
    // back the lock of the round before, and the unlock after the loop releases the last one.
    void* p = to_set_items(a, first + done, n - done, &got, where);
    int32_t bytes = got * h.item_size;
    if (read_binary(stream, p, bytes, 0, where) != bytes)
      abort_run("Error reading file %s\n", get_binary_name(stream));
    done += got;
  }
  unlock(a, 1, where);
  return n;
}

// Gives back all three slots at once, with the same changed mark for each. Buffers held by a merge
// stream are counted apart and stay locked.
void unlock(int32_t a, int mark_changed, const char* where) {
  vs.calls += 1;
  check_array(a, "unlock", where);
  virtual_array_holder& h = holder(a);
  for (int s = 0; s < 3; ++s) release_lock_slot(h, s, mark_changed);
  h.locked_at[0] = 0;
}

// Locks the page in the given slot and returns a pointer that holds until the slot is used again
// or unlocked. Items are handed out up to the end of the page at most. A start just behind the
// last item gives a null pointer, with the slot already released.
void* get_items_pointer(int32_t a, int slot, int32_t first, int32_t count, int mark_changed,
                        int32_t* got, const char* where) {
  vs.calls += 1;
  check_array(a, "get pointer to", where);
  virtual_array_holder& h = holder(a);
  if (first < 0 || first > h.last_index + 1)
    where_error(where, "Attempt to access vitrual array %s[%d] items starting with %ld of %ld", h.name,
                a, long(first), long(h.last_index));
  if (slot < 0 || slot > 2) where_error(where, "Attempt to access virtual array with lock index %d", slot);
  *got = 0;
  // mark_changed speaks of the page the slot held until now, not of the one returned. Whoever
  // changes items through the new pointer must pass a non-zero value on the next call for this
  // slot, or to unlock.
  release_lock_slot(h, slot, mark_changed);
  if (mark_changed) h.changes += 1;
  int64_t n = int64_t(h.last_index) - first + 1;
  if (count < n) n = count;
  if (n <= 0) return nullptr;
  int32_t page = first / h.items_per_page;
  int32_t page_end = (page + 1) * h.items_per_page - 1;
  int64_t run_end = int64_t(first) + n - 1;
  if (run_end > page_end) run_end = page_end;
  byte* mem;
  int32_t b = page_in_memory(a, page, 0, &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in get_items.");
  *got = int32_t(run_end - first + 1);
  lock_buffer(b);
  h.lock[slot] = b;
  note_lock_place(h, where);
  byte* at = item_address(mem, h, first);
  settle_zeros(b, at + size_t(*got) * size_t(h.item_size));
  return at;
}

void* to_items(int32_t a, int32_t first, int32_t count, int mark_changed, int32_t* got,
               const char* where) {
  return get_items_pointer(a, 0, first, count, mark_changed, got, where);
}

void* to_items_with_lock(int32_t a, int slot, int32_t first, int32_t count, int mark_changed,
                         int32_t* got, const char* where) {
  return get_items_pointer(a, slot, first, count, mark_changed, got, where);
}

void* to_next_n_items(int32_t a, int32_t count, int mark_changed, int32_t* got, const char* where) {
  check_array(a, "get pointer to_next_n_items in", where);
  void* p = get_items_pointer(a, 0, holder(a).cursor + 1, count, mark_changed, got, where);
  // Moves on by the number really handed out, which the page end may cut short. items_left is
  // neither tested nor reduced here.
  holder(a).cursor += *got;
  return p;
}

// Hands out room for items that the caller is going to write, existing ones or new ones behind the
// end. Each of them must be written, because a page that was not read may still hold bytes of
// another page there.
void* to_set_items(int32_t a, int32_t first, int32_t count, int32_t* got, const char* where) {
  vs.calls += 1;
  check_array(a, "get to_set_items pointer to", where);
  virtual_array_holder& h = holder(a);
  if (first < 0)
    where_error(where, "Attempt to get pointer to set array %s[%d], starting at item %ld.\n", h.name,
                a, long(first));
  *got = 0;
  // Released without a changed mark, since pages handed out here are marked at once, further down.
  // Changes made through a pointer from to_items must be given back with unlock and its mark
  // before this call.
  release_lock_slot(h, 0, 0);
  if (count <= 0) return nullptr;
  int32_t old_count = count_of(h);
  h.changes += 1;
  int32_t page = first / h.items_per_page;
  int32_t page_start = page * h.items_per_page;
  int32_t page_end = page_start + h.items_per_page - 1;
  int64_t run_end = int64_t(first) + count - 1;
  if (run_end > page_end) run_end = page_end;
  // The array grows only by the run handed out, not by the whole count asked for, so the caller
  // repeats the call from first + *got.
  if (run_end > h.last_index) h.last_index = int32_t(run_end);
  reserve_for_last(a);
  bool whole = first == page_start && run_end == page_end;
  byte* mem;
  int32_t b = page_in_memory(a, page, whole || page_is_fresh(h, page, old_count), &mem);
  if (page_number_in(mem) != page || vs.buffers[b].owner != a) abort_run("Internal error 1 in to_set_items.");
  *got = int32_t(run_end - first + 1);
  lock_buffer(b);
  h.lock[0] = b;
  note_lock_place(h, where);
  vs.buffers[b].changed = 1;
  byte* at = item_address(mem, h, first);
  // The caller writes the items handed out: only owed bytes before them are
  // cleared.
  overwrite_zeros(b, at, at + size_t(*got) * size_t(h.item_size));
  return at;
}

void* to_item(int32_t a, int32_t index, int mark_changed, const char* where) {
  int32_t got;
  return get_items_pointer(a, 0, index, 1, mark_changed, &got, where);
}

void* to_item_with_lock(int32_t a, int slot, int32_t index, int mark_changed, const char* where) {
  int32_t got;
  return get_items_pointer(a, slot, index, 1, mark_changed, &got, where);
}

void* to_next_item(int32_t a, int mark_changed, const char* where) {
  check_array(a, "get pointer to_next_item in", where);
  virtual_array_holder& h = holder(a);
  void* p = nullptr;
  if (h.items_left > 0 && h.cursor < h.last_index) {
    int32_t got;
    p = get_items_pointer(a, 0, h.cursor + 1, 1, mark_changed, &got, where);
  }
  // The cursor moves on even when a null pointer is returned, unlike in next_item.
  h.cursor += 1;
  h.items_left -= 1;
  return p;
}

void* to_next_items(int32_t a, int mark_changed, int32_t* got, const char* where) {
  check_array(a, "get pointer to_next_items in", where);
  virtual_array_holder& h = holder(a);
  *got = 0;
  if (h.items_left <= 0) return nullptr;
  // Takes as many items as the page and items_left allow, and both counters move by what was
  // handed out.
  void* p = get_items_pointer(a, 0, h.cursor + 1, h.items_left, mark_changed, got, where);
  h.cursor += *got;
  h.items_left -= *got;
  return p;
}

void* to_add_items(int32_t a, int32_t count, int32_t* got, const char* where) {
  check_array(a, "get pointer to add_items to", where);
  return to_set_items(a, holder(a).last_index + 1, count, got, where);
}

// ---- Merge streams ------------------------------------------------------------------------------

void start_merge(int32_t a, int32_t first, const char* where) {
  check_array(a, "start merge of", where);
  if (traced(a)) store_trace("Start merge of %s from item %ld at %s\n", holder(a).name, long(first), where);
  // There is one merge state for the whole store, so a second merge cannot start while a target
  // exists.
  if (vs.merge.target != 0) abort_run("Attempt to start merge with another merge in progress at %s\n", where);
  vs.merge = merge_state{};
  vs.merge.starting = 1;
  vs.merge.start_item = first;
  vs.merge.source_serial = holder(a).serial;
  vs.merge.source = a;
  int32_t t = create_virtual_array("$$MERGE_SCRATCH", holder(a).item_size);
  // The target takes the serial number of the source. Pages can then pass from one to the other
  // with their headers unchanged and still satisfy the test in load_page.
  holder(t).serial = holder(a).serial;
  vs.merge.target = t;
  vs.merge.starting = 0;
}

// Sets up the two streams for one pair of runs and returns the array to which the caller adds the
// merged items. A pass makes one such call for each pair, then finish_merge_pass; the first call
// of the next pass finds no target and makes a new one.
int32_t merge_from(int32_t start1, int32_t length1, int32_t start2, int32_t length2, const char* where) {
  vs.calls += 1;
  merge_state& m = vs.merge;
  if (m.source == 0) abort_run("Merge not initialized at %s\n", where);
  virtual_array_holder& src = holder(m.source);
  if (m.target == 0) {
    m.target = create_virtual_array("$$MERGE_SCRATCH", src.item_size);
    holder(m.target).serial = m.source_serial;
  }
  release_lock_slot(holder(m.source), 0, 0);
  virtual_array_holder& s = holder(m.source);
  virtual_array_holder& t = holder(m.target);
  // The pair that begins at start_item is taken as the first of the pass. The items before it are
  // not merged and have to be carried over to the target.
  if (start1 == m.start_item) {
    int32_t full = m.start_item / s.items_per_page;
    if (full > 0) {
      t.last_index = full * t.items_per_page - 1;
      reserve_for_last(m.target);
      for (int32_t p = 0; p < full; ++p) {
        page_location& from = vs.locations[holder(m.source).first_location + p];
        page_location& to = vs.locations[holder(m.target).first_location + p];
        // Whole pages are passed on by moving their table entries, without copying items. With 100
        // items per page and a start at 250, these are pages 0 and 1.
        to = from;
        if (from.where == 255) {
          unlink_buffer_from_array(from.value);
          // The owner is cleared between the two steps because link_buffer_to_array refuses a
          // buffer that belongs to another array.
          vs.buffers[from.value].owner = 0;
          link_buffer_to_array(from.value, m.target);
        }
        // The source must forget the page, or releasing it later would throw away a page that now
        // belongs to the target.
        from = page_location{0, 0};
      }
    }
    // The page in which the merge starts belongs to both parts, so it is copied. With a start at
    // 250 this is page 2, copied as far as it is filled.
    if (m.start_item % s.items_per_page != 0) {
      int32_t page_first = full * s.items_per_page;
      int32_t got1 = 0, got2 = 0;
      void* from = to_items(m.source, page_first, s.items_per_page, 0, &got1, "virtual--18");
      void* to = to_set_items(m.target, page_first, got1, &got2, "virtual--19");
      if (got1 != got2) abort_run("Internal error virtual--20");
      std::memcpy(to, from, size_t(got1) * size_t(s.item_size));
      unlock(m.source, 0, "virtual--21");
      unlock(m.target, 1, "virtual--22");
    }
    // The copy may have brought along items from start_item on; the end is set back, to 249 in
    // this example, so that merged items are added right behind.
    holder(m.target).last_index = m.start_item - 1;
  }
  const virtual_array_holder& sh = holder(m.source);
  int32_t starts[3] = {0, start1, start2}, lengths[3] = {0, length1, length2};
  for (int k = 1; k <= 2; ++k) {
    m.left[k] = lengths[k];
    // A stream starts with a byte offset inside its first page: item 250 at 100 per page and 40
    // bytes each means page 2, offset 2000.
    m.offset[k] = (starts[k] % sh.items_per_page) * sh.item_size;
    m.page[k] = starts[k] / sh.items_per_page;
  }
  // The source's pages in memory move to the newest end, so that they are not
  // thrown out before the streams read them.
  std::vector<int32_t> chain;
  for (int32_t b = sh.first_buffer; b != 0; b = vs.buffers[b].next_of_array) {
    if (b < 1 || b > vs.buffer_count) {
      print_log("Buffer links at CC\n");
      abort_run("Internal error virtual--16, ibuff=%d\n", b);
    }
    if (vs.buffers[b].owner != m.source) {
      print_log("buffer %d array=%d(%s)--%d(%s) expected.\n", b, vs.buffers[b].owner,
                holder(vs.buffers[b].owner).name, m.source, sh.name);
      abort_run("Internal error virtual--17");
    }
    chain.push_back(b);
    // More entries than there are buffers can only mean that the links run in a circle; without
    // this test the loop would not end.
    if (chain.size() > size_t(vs.buffer_count)) abort_run("Internal error virtual--16, ibuff=%d\n", b);
  }
  for (int32_t b : chain)
    if (b != vs.last_used) {
      chain_remove(b);
      chain_push_newest(b);
    }
  (void)t;
  return m.target;
}

// Returns the next stretch of a stream, one page at most, and locks it until the next call for the
// same stream. The page handed out before is used up by then: it is dropped unwritten and its
// scratch place becomes free for the target. The two runs of a pair must therefore not share a
// page, and the source can be read only once.
void* continue_merge_from(int stream, int32_t* count, const char* where) {
  vs.calls += 1;
  if (stream != 1 && stream != 2)
    where_error(where, "Attempt to continue_merge_from stream %d.\n", stream);
  merge_state& m = vs.merge;
  if (m.buffer[stream] != 0) {
    int32_t b = m.buffer[stream];
    virtual_array_buffer& r = vs.buffers[b];
    unlock_buffer(b);
    r.changed = 0;
    // Read before drop_buffer wipes the record. A page that never had a place yields file 0, which
    // push_free_page ignores.
    page_location home{r.home_value, r.home_file};
    r.home_value = 0;
    r.home_file = 0;
    if (r.owner != 0) {
      int32_t page = page_number_in(vs.pages[b]);
      vs.locations[holder(r.owner).first_location + page] = page_location{0, 0};
    }
    drop_buffer(b);
    m.buffer[stream] = 0;
    push_free_page(home);
  }
  // This comes after the used page has been given back, so a stream must be called until it
  // returns a null pointer; otherwise its last page stays locked.
  if (m.left[stream] <= 0) {
    *count = 0;
    return nullptr;
  }
  virtual_array_holder& h = holder(m.source);
  byte* mem;
  int32_t b = page_in_memory(m.source, m.page[stream], 0, &mem);
  int32_t first_place = m.offset[stream] / h.item_size;
  int32_t n = h.items_per_page - first_place;
  if (n > m.left[stream]) n = m.left[stream];
  byte* p = mem + 8 + m.offset[stream];
  settle_zeros(b, p + size_t(n) * size_t(h.item_size));
  // Only the first page of a run can start in the middle; the following ones are read from their
  // first item.
  m.offset[stream] = 0;
  m.page[stream] += 1;
  m.left[stream] -= n;
  lock_buffer(b);
  m.buffer[stream] = b;
  *count = n;
  return p;
}

// Puts the merged target in the place of the source, which stays the source for the next pass.
// Both streams must have been read to their end, because moving releases the old pages and a
// locked one ends the run.
void finish_merge_pass() {
  vs.calls += 1;
  merge_state& m = vs.merge;
  // The sorted array keeps its handle, its name and its protection: a
  // protected array is sorted in place, never released.
  const auto protect = holder(m.source).protect;
  // Lifted for the move only, which would otherwise refuse to release a protected source. It is
  // set again afterwards because the descriptor taken from the target does not carry it.
  holder(m.source).protect = 0;
  move_virtual_array(m.source, m.target, "from finish_merge_pass");
  holder(m.source).protect = protect;
  unlock(m.source, 0, "from finish_merge_pass");
  // Lets merge_from create a target for the next pass, and returns select_buffer to its normal
  // choice.
  m.target = 0;
}

// Only forgets the state. It belongs after finish_merge_pass, since a target that is still there
// would remain as an array that the merge no longer knows.
void end_merge() {
  vs.calls += 1;
  vs.merge = merge_state{};
}

// Starts again with an empty store. There is no complaint about locked arrays, and the two failure
// messages are not kept, as they are by init_virtual_arrays.
void reset_virtual() {
  close_scratch_files();
  vs.~VirtualStore();
  new (&vs) VirtualStore();
}

}  // namespace runtime
