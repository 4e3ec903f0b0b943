/*
 * Keeps the design data in numbered pages that may outnumber the memory available, moving them
 * between a pool in memory and swap files. Positive pages hold component records behind a header
 * slot, the others hold plain blocks. page_address is the way in: it brings a page into the pool,
 * evicting an unlocked one if needed, so a pool number stays good only while the page is locked or
 * no further page is fetched. The scan and the page chosen for inserting each hold one lock, and
 * squeeze_page closes the gaps left by deleted records.
 */
#include "editor/database/store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "editor/command/console.h"
#include "editor/command/util.h"
#include "platform/files.h"

namespace editor::db {

StoreState store;

namespace {

constexpr int32_t kCommitStep = 128;

[[noreturn]] void database_full() {
  int mb = store.database_mb;
  if (mb >= 2000)
    crash("Design data base requires more than %d MBytes.  Consider setting TAVO and RAM parameters on the "
          "TAVO command line.",
          mb);
  crash("Design data base requires more than %d MBytes of virtual memory.  Increase the WINDOWS=nnn parameter "
        "on the TAVO command line, or use TAVO=nnn for page swapping to disk.",
        mb);
}

// Pool pages run from 0 to P, hence the limit of P + 1. With P = 200, committed goes from 0 to 128
// and then to 201, though each chunk is mapped at full size, which release_store relies on.
void extend_page_alloc() {
  if (store.committed >= store.P + 1) database_full();
  void* m = ::mmap(nullptr, size_t(kCommitStep) * kPageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED)
    crash("Error committing virtual memory for data pages\nSystem reports: %s", std::strerror(errno));
  store.chunks.push_back(static_cast<uint8_t*>(m));
  store.committed = std::min(store.committed + kCommitStep, store.P + 1);
}

// Slots count from 1, because page_table stores them negated and 0 there means no slot. A short
// transfer is treated as an error like a failed one.
void swap_page(char op, int32_t pool, int32_t slot) {
  size_t file = size_t(slot - 1) / kSwapPagesPerFile;
  off_t at = off_t((slot - 1) % kSwapPagesPerFile) * kPageBytes;
  if (file >= store.swap_fds.size()) crash("Page swap error *****\n***** swap slot %d", slot);
  int fd = store.swap_fds[file];
  uint8_t* p = pool_page(pool);
  ssize_t n = (op == 'R' || op == 'r') ? ::pread(fd, p, kPageBytes, at) : ::pwrite(fd, p, kPageBytes, at);
  if (n != kPageBytes) {
    io_error_pending = true;
    crash(op == 'R' || op == 'r' ? "Error reading file: \t\x06%s" : "Error writing to file: \t\x06%s",
          store.swap_names[file].c_str());
  }
}

// A component page gets its header and 255 free slots. A block page has no header, so all 256
// slots can be free, and a valid count set earlier is kept.
void allocate_here(int32_t vp, int32_t pool) {
  if (vp > 0) {
    init_page(vp, pool);
  } else {
    std::memset(pool_page(pool), 0, kPageBytes);
    flags_of(vp) = kPageAllocated;
    if (free_of(vp) > 255 || free_of(vp) < 0) free_of(vp) = 256;
  }
}

}  // namespace

void allocate_store(int32_t v, int32_t p, const std::string& tmp_dir, int database_mb) {
  release_store();
  store.V = v;
  store.P = std::min(p, v);
  store.swapping = store.P < v;
  store.database_mb = database_mb;
  store.committed = 0;
  extend_page_alloc();
  store.page_table.assign(size_t(v) + 2, 0);
  store.page_flags.assign(size_t(v) + 2, 0);
  store.free_count.assign(size_t(v) + 2, 256);
  store.pool_vp.assign(size_t(store.P) + 2, 0);
  store.pool_lock.assign(size_t(store.P) + 2, 0);
  std::fill(std::begin(store.hint), std::end(store.hint), 0);
  clear_neg_hints();
  store.max_page = 0;
  store.min_page = 1;
  store.cursor = 0;
  store.swap_slots = 0;
  store.level_first = 0;
  store.level_ids = 0;
  store.level_selected = 0;
  store.scan_pool = store.scan_vp = 0;
  // Pass 3 means no scan is running: next_flagged_page returns 0 until a call with want 0 rearms
  // it.
  store.scan_pass = 3;
  store.room_vp = store.room_pool = 0;
  store.tmp_dir = tmp_dir;
  if (store.swapping) {
    // One swap file per 229,376 pages of the limit; unique names, removed
    // at the end of the session.
    int files = (v + kSwapPagesPerFile - 1) / kSwapPagesPerFile;
    for (int i = 0; i < files; ++i) {
      std::string made;
      int fd = platform::create_unique(tmp_dir, strprintf("@%d.", i), ".VM", &made);
      if (fd < 0) {
        io_error_pending = true;
        crash("Could not open file: \t\x06%s/@%d.VM", tmp_dir.c_str(), i);
      }
      // Made exclusively (write only); opened again for reading and writing.
      ::close(fd);
      fd = ::open(made.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        io_error_pending = true;
        // The name is not yet in swap_names, so release_store would not remove this file.
        platform::remove_file(made);
        crash("Could not open file: \t\x06%s", made.c_str());
      }
      store.swap_fds.push_back(fd);
      store.swap_names.push_back(made);
    }
  }
}

void release_store() {
  for (uint8_t* c : store.chunks) ::munmap(c, size_t(kCommitStep) * kPageBytes);
  for (int fd : store.swap_fds) ::close(fd);
  for (const std::string& n : store.swap_names) platform::remove_file(n);
  store = StoreState{};
}

bool store_ready() { return !store.chunks.empty(); }

// Both kinds of page share one table, positive ones growing up from 1 and the others down from the
// top. With V = 1000, page 0 is entry 1001 and page -1 is entry 1000. Entry 0 stays unused and can
// mean none.
int32_t page_index(int32_t vp) { return vp > 0 ? vp : store.V + 1 + vp; }
uint16_t& flags_of(int32_t vp) { return store.page_flags[size_t(page_index(vp))]; }
int16_t& free_of(int32_t vp) { return store.free_count[size_t(page_index(vp))]; }

void init_page(int32_t vp, int32_t pool) {
  uint8_t* p = pool_page(pool);
  std::memset(p, 0, kPageBytes);
  // The header carries the page's own number so that page_address can check it after a swap read.
  std::memcpy(p + 16, &vp, 4);
  flags_of(vp) = kPageAllocated;
  free_of(vp) = 255;
}

void lock_page(int32_t pool) {
  if (pool > 0 && store.pool_lock[size_t(pool)] < 255) ++store.pool_lock[size_t(pool)];
}
void unlock_page(int32_t pool) {
  if (pool > 0 && store.pool_lock[size_t(pool)] > 0) --store.pool_lock[size_t(pool)];
}

bool page_resident(int32_t vp) { return store.page_table[size_t(page_index(vp))] > 0; }

int32_t page_address(int32_t vp) {
  if (vp > store.max_page) {
    // The two ranges must not meet in the shared table. With V = 1000 and min_page = -9, page 988
    // is accepted and page 989 ends the run.
    if (vp - std::min<int32_t>(store.min_page, 1) + 2 >= store.V) database_full();
    store.max_page = vp;
  } else if (vp <= 0 && vp < store.min_page) {
    if (store.max_page - vp + 1 >= store.V) database_full();
    store.min_page = vp;
  }
  size_t a = size_t(page_index(vp));
  // Above 0 this is a pool page, below 0 a negated swap slot, and 0 means neither.
  int32_t entry = store.page_table[a];
  if (entry > 0) {
    if (!(store.page_flags[a] & kPageAllocated)) allocate_here(vp, entry);
    return entry;
  }
  // Choose a victim round robin among the unlocked pool pages.
  int32_t v = 0;
  for (int32_t tries = 0; tries <= store.P; ++tries) {
    store.cursor = store.cursor % store.P + 1;
    if (store.cursor >= store.committed) extend_page_alloc();
    if (store.pool_lock[size_t(store.cursor)] == 0) {
      v = store.cursor;
      break;
    }
  }
  if (v == 0) database_full();
  // The pool remembers the page index it holds (0: none), so that page 0
  // is told apart from no page.
  size_t old = size_t(store.pool_vp[size_t(v)]);
  bool victim_allocated = old != 0 && (store.page_flags[old] & kPageAllocated);
  // The victim is saved in pool page 0, which is never chosen as a victim, because the wanted page
  // is read over it first. Its swap slot is then free to take the victim: a page read from slot 7
  // sends the victim to slot 7.
  if (victim_allocated) std::memcpy(pool_page(0), pool_page(v), kPageBytes);
  bool wanted_allocated = (store.page_flags[a] & kPageAllocated) != 0;
  if (wanted_allocated && entry < 0) {
    swap_page('R', v, -entry);
    int32_t stored;
    std::memcpy(&stored, pool_page(v) + 16, 4);
    if (vp > 0 && stored != vp)
      crash("Page swap error *****\n***** rp=%d, dp=%d, vp=%d, h.vp_no=%d", v, -entry, vp, stored);
  } else {
    allocate_here(vp, v);
  }
  store.page_table[a] = v;
  store.pool_vp[size_t(v)] = int32_t(a);
  if (old != 0) {
    if (victim_allocated) {
      int32_t slot = entry < 0 ? -entry : ++store.swap_slots;
      swap_page('W', 0, slot);
      store.page_table[old] = -slot;
    } else {
      // A released victim has nothing worth writing, but it inherits the wanted page's slot so
      // that the slot can be used again.
      store.page_table[old] = entry;
    }
  }
  return v;
}

// The page keeps its place in the pool or its swap slot. With the allocated flag gone, the next
// page_address sets it up afresh instead of reading old contents.
void release_page(int32_t vp) {
  size_t a = size_t(page_index(vp));
  store.page_flags[a] = 0;
  store.free_count[a] = 256;
  int32_t e = store.page_table[a];
  if (e > 0) std::memset(pool_page(e), 0, kPageBytes);
}

// ---- scans ------------------------------------------------------------------------

int32_t next_flagged_page(uint16_t mask, uint16_t want, bool squeeze) {
  if (store.scan_pool) unlock_page(store.scan_pool);
  store.scan_pool = 0;
  int32_t first = store.level_first + 1, last = store.max_page;
  if (want == 0) {
    for (int32_t vp = first; vp <= last; ++vp) flags_of(vp) &= uint16_t(~(mask | kPageVisit));
    store.scan_pass = 0;
    return 0;
  }
  if (store.scan_pass == 0) {
    for (int32_t vp = first; vp <= last; ++vp)
      if ((flags_of(vp) & kPageAllocated) && (flags_of(vp) & want)) flags_of(vp) |= kPageVisit;
    store.scan_pass = 1;
    store.scan_vp = first - 1;
    store.scan_mask = mask;
    store.scan_want = want;
    store.scan_squeeze = squeeze;
  }
  while (store.scan_pass <= 2) {
    for (int32_t vp = store.scan_vp + 1; vp <= last; ++vp) {
      uint16_t& f = flags_of(vp);
      if (!(f & kPageVisit)) {
        if (store.scan_pass == 1) f &= uint16_t(~store.scan_mask);
        continue;
      }
      // Pages already in memory are visited first; the second pass fetches the rest, including any
      // evicted in the meantime.
      if (store.scan_pass == 1 && !page_resident(vp)) continue;
      f &= uint16_t(~(store.scan_mask | kPageVisit));
      if (store.scan_squeeze && (f & kPageDeleted)) squeeze_page(vp);
      store.scan_vp = vp;
      int32_t pool = page_address(vp);
      lock_page(pool);
      store.scan_pool = pool;
      return pool;
    }
    ++store.scan_pass;
    store.scan_vp = first - 1;
  }
  return 0;
}

void find_page_with_room(int n, uint16_t exclude) {
  if (store.room_pool) unlock_page(store.room_pool);
  store.room_pool = 0;
  store.room_vp = 0;
  if (n <= 0) return;
  // A component page never has more than 255 free slots once set up, so a request for 256 would
  // never be met.
  n = std::min(n, 255);
  int32_t vp = std::max(store.hint[n], store.level_first + 1);
  while (free_of(vp) < n && free_of(vp) != 256) ++vp;
  // A page too full for n slots is also too full for more, so the larger sizes can skip it too.
  for (int k = n; k <= 256; ++k)
    if (store.hint[k] < vp) store.hint[k] = vp;
  for (;; ++vp) {
    int16_t fc = free_of(vp);
    if (fc < n) continue;
    uint16_t f = flags_of(vp);
    if (fc != 256 && (f & (exclude | kPageVisit))) continue;
    if (page_resident(vp) && store.pool_lock[size_t(store.page_table[size_t(page_index(vp))])]) continue;
    if (f & kPageDeleted) squeeze_page(vp);
    int32_t pool = page_address(vp);
    if (free_of(vp) < n) continue;
    lock_page(pool);
    store.room_pool = pool;
    store.room_vp = vp;
    return;
  }
}

uint8_t* insert_component(const uint8_t* rec, uint16_t exclude, bool new_id) {
  int d = rec[2];
  // The current room page is reused unless it is the page being scanned, carries an excluded flag
  // or has fewer than d + 1 free slots.
  if (!store.room_pool || store.room_vp == store.scan_vp ||
      (flags_of(store.room_vp) & (exclude | kPageVisit)) || free_of(store.room_vp) <= d)
    find_page_with_room(d + 1, uint16_t(exclude | kPageVisit));
  int32_t vp = store.room_vp, pool = store.room_pool;
  uint8_t* page = pool_page(pool);
  int slot = 256 - free_of(vp);
  uint8_t* dst = page + slot * kSlotBytes;
  std::memcpy(dst, rec, size_t(d + 1) * kSlotBytes);
  uint16_t& f = flags_of(vp);
  // Byte 3 of the header starts a chain of inserted records, linked by slot number and ended by 0.
  // Without kPageChain the old head does not count, so the chain starts anew.
  dst[3] = (f & kPageChain) ? page[3] : 0;
  page[3] = uint8_t(slot);
  free_of(vp) = int16_t(free_of(vp) - (d + 1));
  f |= kPageChain;
  if (new_id) {
    int32_t id = ++store.level_ids;
    std::memcpy(dst + 28, &id, 4);
  }
  if (dst[1] & 0x30) {
    dst[4] = page[4];
    page[4] = uint8_t(slot);
    f |= kPageSelected & uint16_t(dst[1] & 0x30);
    ++store.level_selected;
  } else {
    dst[4] = 0;
  }
  dst[5] = 0;
  return dst;
}

// Slides the remaining records down over the deleted ones and rebuilds the selection and display
// chains, so slot numbers taken earlier no longer hold. If records of 3, 2 and 4 slots start at 1,
// 4 and 6 and the second is deleted, the third moves to 4 and 248 slots are free.
void squeeze_page(int32_t vp) {
  uint16_t& f = flags_of(vp);
  if (!(f & kPageDeleted)) return;
  if (free_of(vp) >= 255) {
    release_page(vp);
    if (page_resident(vp)) {
      int32_t pool = store.page_table[size_t(page_index(vp))];
      init_page(vp, pool);
      f = kPageAllocated;
      free_of(vp) = 255;
    }
    return;
  }
  int32_t pool = page_address(vp);
  uint8_t* page = pool_page(pool);
  int used = 256 - free_of(vp);
  int to = 1;
  int last_sel = 0, last_disp = 0;
  page[4] = page[5] = 0;
  uint16_t bits = 0;
  for (int s = 1; s < used;) {
    uint8_t* r = page + s * kSlotBytes;
    if (r[0] == 0) break;
    int n = 1 + r[2];
    if (!(r[0] & 0x80)) {
      if (to != s) std::memmove(page + to * kSlotBytes, r, size_t(n) * kSlotBytes);
      uint8_t* m = page + to * kSlotBytes;
      m[3] = 0;
      m[4] = m[5] = 0;
      if (m[1] & 0x30) {
        if (last_sel) page[last_sel * kSlotBytes + 4] = uint8_t(to);
        else page[4] = uint8_t(to);
        last_sel = to;
        bits |= uint16_t(m[1] & 0x30);
      }
      if (m[1] & 0x03) {
        if (last_disp) page[last_disp * kSlotBytes + 5] = uint8_t(to);
        else page[5] = uint8_t(to);
        last_disp = to;
        bits |= uint16_t(m[1] & 0x03);
      }
      to += n;
    }
    s += n;
  }
  std::memset(page + to * kSlotBytes, 0, size_t(256 - to) * kSlotBytes);
  page[3] = 0;
  free_of(vp) = int16_t(256 - to);
  f = uint16_t((f & ~(kPageChain | kPageDeleted | kPageSelected | kPageDisplay)) | bits);
}

// ---- blocks in non-positive pages ------------------------------------------------------

void clear_neg_hints() { std::fill(std::begin(store.neg_hint), std::end(store.neg_hint), 1); }

// Returns the page and first free slot for n slots, going down from page 0; an untouched page has
// 256 free, which ends the search. Nothing is reserved: the same place comes back until the page's
// free count is lowered.
BlockPlace find_block_room(int n) {
  n = std::clamp(n, 1, 256);
  int32_t vp = std::min<int32_t>(store.neg_hint[n], 0);
  while (free_of(vp) < n) --vp;
  for (int k = n; k <= 256; ++k)
    if (store.neg_hint[k] > vp) store.neg_hint[k] = vp;
  page_address(vp);
  return {vp, 256 - free_of(vp)};
}

int32_t swap_slot_count() { return store.swap_slots; }

}  // namespace editor::db
