// The paged store of components.  Pages of 8192 bytes hold a 32-byte header
// and 255 slots of 32 bytes; a component record takes one slot and the
// continuation slots that follow it in the same page.  Pages are named by a
// virtual page number: positive numbers hold the cell being edited (the top
// of the edit stack), zero and negative numbers hold every other loaded cell
// as chains of record blocks.
//
// Memory: the pool of resident pages is mapped 128 pages (1 MB) at a time
// as the design grows; nothing is reserved ahead.  Unless the RAM= start
// option limits the pool, every page stays resident and nothing is swapped;
// with RAM= pages beyond the pool go to swap files in the TMP directory,
// created with unique names and removed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace editor::db {

constexpr int kPageBytes = 8192;
constexpr int kSlotBytes = 32;
constexpr int kPageSlots = 256;
constexpr int kSwapPagesPerFile = 229376;

// Page flags.
enum : uint16_t {
  kPageAllocated = 0x8000,
  kPageVisit = 0x0400,
  kPageDeleted = 0x0200,
  kPageChain = 0x0100,
  kPageFail = 0x0800,
  kPageSecond = 0x1000,
  kPageSelected = 0x0030,
  kPageDisplay = 0x0003,
};

struct StoreState {
  int32_t V = 0;  // virtual pages
  int32_t P = 0;  // pool pages
  bool swapping = false;
  int database_mb = 200;  // the limit shown in the messages
  std::vector<uint8_t*> chunks;  // pool pages 128k .. 128k + 127
  int32_t committed = 0;  // pool pages mapped (index 0 included)
  std::vector<int32_t> page_table;
  std::vector<uint16_t> page_flags;
  std::vector<int16_t> free_count;
  std::vector<int32_t> pool_vp;  // per pool page: the page index it holds (0 none)
  std::vector<uint8_t> pool_lock;
  int32_t hint[257] = {};
  int32_t neg_hint[257] = {};
  int32_t max_page = 0;  // highest positive page in use
  int32_t min_page = 1;  // lowest non-positive page in use (1: none)
  int32_t cursor = 0;    // round-robin victim search
  int32_t swap_slots = 0;
  // The current edit level: its pages are level_first + 1 .. max_page.
  int32_t level_first = 0;
  int32_t level_ids = 0;       // ID counter of the level
  int32_t level_selected = 0;  // selected components of the level
  // Scans and the room search.
  int32_t scan_pool = 0;
  int32_t scan_vp = 0;
  int scan_pass = 0;  // 0 armed, 1 resident pages, 2 the others, 3 done
  uint16_t scan_mask = 0, scan_want = 0;
  bool scan_squeeze = false;
  int32_t room_vp = 0, room_pool = 0;
  // Swap files.
  std::string tmp_dir;
  std::vector<int> swap_fds;
  std::vector<std::string> swap_names;
};
extern StoreState store;

// Sets the store up: v virtual pages, p pool pages (p < v: swapping to
// files in tmp_dir).  Releases an earlier store.
void allocate_store(int32_t v, int32_t p, const std::string& tmp_dir, int database_mb);
// Releases everything (exit clean-up, tests).
void release_store();
bool store_ready();

int32_t page_index(int32_t vp);
uint16_t& flags_of(int32_t vp);
int16_t& free_of(int32_t vp);
// Makes vp resident and allocated; returns its pool page.
int32_t page_address(int32_t vp);
inline uint8_t* pool_page(int32_t pool) {
  return store.chunks[size_t(pool) >> 7] + size_t(pool & 127) * kPageBytes;
}
inline uint8_t* slot_at(int32_t pool, int slot) { return pool_page(pool) + slot * kSlotBytes; }
void init_page(int32_t vp, int32_t pool);
void lock_page(int32_t pool);
void unlock_page(int32_t pool);
bool page_resident(int32_t vp);

// Scans the pages of the edit level whose flags have a bit of want: resident
// pages first, then the others; want 0 resets.  Returns a pool page or 0;
// store.scan_vp is the page returned.
int32_t next_flagged_page(uint16_t mask, uint16_t want, bool squeeze);
// Makes current (and locks) the first page of the edit level with n free
// slots; n <= 0 resets the room search.
void find_page_with_room(int n, uint16_t exclude);
// Stores a built record (byte 2 = continuation slots) into a page with
// room; with new_id it takes the level's next ID.  Returns the slot address.
uint8_t* insert_component(const uint8_t* rec, uint16_t exclude, bool new_id);
// Moves the live records of a page with deleted records over the deleted
// ones, or releases an empty page.
void squeeze_page(int32_t vp);
// Releases a positive page (flags 0, free 256), emptying it when resident.
void release_page(int32_t vp);

// Slots in use by a page (header included) of a positive page.
inline int used_slots(int32_t vp) { return 256 - free_of(vp); }

// Non-positive room for a block of n slots: the page and first free slot.
struct BlockPlace {
  int32_t vp = 0;
  int slot = 0;
};
BlockPlace find_block_room(int n);
void clear_neg_hints();

// The swap slots in use (for tests).
int32_t swap_slot_count();

}  // namespace editor::db
