// The state of the virtual-array store, shared by the store's own modules
// (virtual.cpp, virtual1.cpp) and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "verify/runtime/messages.h"
#include "verify/runtime/virtual.h"

namespace runtime::vstore_detail {

struct virtual_array_holder {
  int64_t creation_tick;
  int32_t serial;  // 0 = slot free
  int32_t last_index;
  int16_t item_size;
  int32_t items_per_page;
  int32_t first_location;
  int32_t first_buffer;
  int32_t locations_reserved;
  int32_t lock[3];
  int32_t cursor;
  int32_t items_left;
  uint8_t protect;
  uint8_t write_as_added;
  int16_t print_type;
  char name[21];
  char locked_at[21];
  uint8_t mark;
  int32_t page_writes;
  int32_t page_reads;
  int64_t changes;  // every write through the item operations counts
};

struct virtual_array_buffer {
  int32_t owner;
  uint8_t changed;
  int8_t lock_count;
  // A page that was never stored is all zeros when loaded; its buffer is
  // cleared lazily, as far as its bytes are first used.  Nonzero: the bytes
  // from here to the end of the page are still to be cleared (see
  // settle_zeros in virtual.cpp).  It fills what was padding: the record
  // keeps its size.
  uint16_t zeros_owed_from;
  int32_t newer;
  int32_t older;
  int32_t next_of_array;
  int32_t previous_of_array;
  int32_t home_value;
  uint8_t home_file;
};
// The run's heap packs its blocks one after the other: the holders that
// follow the buffer records stay aligned only while these keep their size.
static_assert(sizeof(virtual_array_buffer) == 32, "buffer records keep their size");

struct page_location {
  int32_t value;
  uint8_t where;  // 255 in buffer value; 1-50 scratch file; 0 never stored
};

struct scratch_file {
  std::string path;
  int fd = -1;
  bool full = false;
  int64_t length = 0;
};

struct merge_state {
  int32_t source;
  int32_t buffer[3];
  int32_t offset[3];
  int32_t target;
  int32_t page[3];
  int32_t left[3];
  int32_t start_item;
  int32_t source_serial;
  int32_t starting;
};

struct VirtualStore {
  int initialized = 0;
  int32_t max_arrays = 0;
  int32_t highest = 0;
  int32_t last_serial = 0;
  int64_t calls = 0;
  int64_t page_reads = 0;
  int64_t page_writes = 0;
  int swap_timer = 0;
  int swap_saved[10] = {};
  int swap_depth = 0;
  int swap_stack_timer = 0;
  int swap_stack_saved[10] = {};
  int swap_stack_depth = 0;
  int unlock_check = 1;
  std::string write_failure_message;
  std::string overflow_message;
  int32_t min_buffers = 0;
  int32_t max_buffers = 0;
  int32_t buffer_count = 0;
  int64_t keep_free = 0;
  virtual_array_holder* arrays = nullptr;  // 0..max_arrays
  virtual_array_buffer* buffers = nullptr; // 0..max_buffers
  unsigned char** pages = nullptr;         // 0..max_buffers; pages[b] is buffer b's page
  page_location* locations = nullptr;
  int32_t location_size = 0;
  int32_t used = 0;
  int32_t free_count = 0;
  int32_t next_discard = 0;  // the oldest end of the replacement chain
  int32_t last_used = 0;     // the newest end
  scratch_file files[kMaxScratchFiles + 1];
  int file_count = 0;
  merge_state merge = {};
  // Tracing (the services' state, read by the store).
  int trace_mode = 0;
  int32_t traced[10] = {};
  int trace_count = 0;
  int32_t pending_traces[10] = {};
  int pending_trace_count = 0;
  int32_t pending_logs[10] = {};
  int16_t pending_log_types[10] = {};
  int pending_log_count = 0;
  int trace_console = 0;
  int trace_mode_stack[10] = {};
  int trace_mode_level = 0;
  int console_stack[10] = {};
  int console_level = 0;
  int64_t enter_tick = INT64_MAX;
  int enter_flag = 0;
};

extern VirtualStore vs;

inline virtual_array_holder& holder(int32_t a) { return vs.arrays[a]; }
inline int32_t count_of(const virtual_array_holder& h) { return h.last_index + 1; }

// check_virtual_array_number for the item operations: a defined array with
// no entry trace due takes the short way, anything else the whole check.
inline void check_array(int32_t a, const char* action, const char* where) {
  if (vs.arrays && a >= 1 && a <= vs.max_arrays && vs.arrays[a].serial != 0 && !vs.enter_flag &&
      run.time_tick < vs.enter_tick) {
    vs.calls += 1;
    return;
  }
  check_virtual_array_number(a, action, where);
}

int32_t load_page(int32_t array, int32_t page, int no_read, unsigned char** page_memory);
void clear_buffer(int32_t buffer);
void reserve_page_locations(int32_t array, int32_t count);
void lock_buffer(int32_t buffer);
void unlock_buffer(int32_t buffer);
void chain_remove(int32_t buffer);
void chain_push_oldest(int32_t buffer);
void chain_push_newest(int32_t buffer);
void chain_insert_before(int32_t buffer, int32_t newer_one);
void print_buffers(const char* title);
void store_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool traced(int32_t array);

}  // namespace runtime::vstore_detail
