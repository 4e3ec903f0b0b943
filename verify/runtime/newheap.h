// The heap: one large block taken at start and carved in stack order.  Every
// allocation sits directly above the previous one and only the newest can be
// freed; a run takes a time_tick mark before a piece of work and releases
// everything allocated after it in one call.  Guard bytes of 0x55 follow each
// allocation and every allocation and free checks them all, so an overrun is
// caught near where it happened.  When memory runs short an allocation stops
// the run or calls the program's memory-failure hook.
//
// Beside it, must_sys_calloc and must_sys_malloc take ordinary blocks from the
// platform's allocator (freed with std::free).
#pragma once

#include <cstdint>

namespace runtime {

// descriptors: the most live allocations; bytes_to_leave: memory left to the
// system; guard_bytes after each allocation (rounded up to a multiple of 4);
// megabytes_wanted as for find_heap_size.
void init_heap(int descriptors, int64_t bytes_to_leave, int guard_bytes, int64_t minimum_bytes,
               double megabytes_wanted, int ignore_physical_memory);
void close_heap();

// Gives the heap back when a program's entry ends, however it ends: the
// block is most of the machine's free memory, and nothing of a run may
// outlive the run that made it.
struct HeapRelease {
  HeapRelease() = default;
  HeapRelease(const HeapRelease&) = delete;
  HeapRelease& operator=(const HeapRelease&) = delete;
  ~HeapRelease() { close_heap(); }
};
int is_heap_initialized();
void* find_largest_block(int64_t* size);
void set_heap_trace_stream(int stream);
void set_heap_trace_echo(int echo);
void set_heap_failure_report(int level);

void* must_calloc(const char* name, int item_size, int64_t count, int failure_code);
void* must_malloc(const char* name, int item_size, int64_t count, int failure_code);
void* must_allocate(const char* name, int item_size, int64_t count, int failure_code, int zero,
                    const char* where);
void* try_calloc(const char* name, int item_size, int reserve_per_item, int64_t keep_free,
                 int32_t minimum_count, int32_t maximum_count, int32_t* count, int failure_code,
                 int zero);
void* try_calloc_zeroed(const char* name, int item_size, int reserve_per_item, int64_t keep_free,
                        int32_t minimum_count, int32_t maximum_count, int32_t* count,
                        int failure_code);
void* try_malloc(const char* name, int item_size, int reserve_per_item, int64_t keep_free,
                 int32_t minimum_count, int32_t maximum_count, int32_t* count, int failure_code);
// A pointer array: table[0 .. *count - 1] point at the items of one heap
// allocation, which may grow and shrink while it is the newest.
void grow_pointer_array(unsigned char** table, int32_t* count, const char* name, int item_size,
                        int reserve_per_item, int64_t keep_free, int32_t minimum_total,
                        int32_t maximum_total, int failure_code);
void grow_pointer_array_zeroed(unsigned char** table, int32_t* count, const char* name,
                               int item_size, int reserve_per_item, int64_t keep_free,
                               int32_t minimum_total, int32_t maximum_total, int failure_code);
void grow_array_allocation(unsigned char** table, int32_t* count, const char* name, int item_size,
                           int reserve_per_item, int64_t keep_free, int32_t minimum_total,
                           int32_t maximum_total, int failure_code, int zero);

void check_top_allocation(const char* where, const void* pointer, int array, int freeing);
void free_last_allocation(const char* where, const void* pointer);
void pop_heap_allocation();
void shrink_array_allocation(const char* where, unsigned char** table, int32_t keep_count);
void release_heap_after(int64_t tick_mark, const char* where);
void rezero_heap_item(const void* pointer, const char* where);

void safe_set(void* address, int value, int64_t bytes, const char* where);
void safe_zero(void* address, int64_t bytes, const char* where);
int check_heap(const char* title);
void check_heap_or_stop(const char* title);
void print_heap_usage(const char* title);
int64_t heap_offset(const void* pointer);
int64_t heap_bytes_free();
void print_no_heap_tracking();

void* must_sys_calloc(const char* where, int item_size, int64_t count);
void* must_sys_malloc(const char* where, int item_size, int64_t count);
void set_alloc_trace(int level);

void reset_newheap();

}  // namespace runtime
