// Virtual arrays: numbered, growable arrays of fixed-size items (1 to 32,760
// bytes) in 32,768-byte pages.  The pages live in a pool of main-memory
// buffers, reused in the order in which they were loaded (a hit costs
// nothing), and overflow to scratch files in up to 50 scratch directories.
// One store exists per process; it is set up with init_virtual_arrays after
// the heap and closed (its scratch files removed) at close-up.
//
// This header holds the store, the item operations, the merge streams of the
// external sort and the services around them.  Every operation takes the
// caller's location tag ("readpas6--34") as its where-text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace runtime {

constexpr int kPageBytes = 32768;
constexpr int kPageItemBytes = 32760;
constexpr int kMaxScratchFiles = 50;

// ---- The store -------------------------------------------------------------------------------
// scratch_directories: ';'- (or ':'-) separated, empty for the current
// directory; scratch_file_name: the base of the scratch files' names (default
// "$VIRTSCRA.000"; each run's files get a unique name from it); scratch_mb:
// megabytes of scratch space, <= 0 for 2048 per directory.
void init_virtual_arrays(const char* scratch_directories, const char* scratch_file_name,
                         int32_t maximum_arrays, int32_t minimum_buffers, int32_t maximum_buffers,
                         int64_t kb_to_leave_free, double scratch_mb);
int32_t create_virtual_array(const char* name, int item_size);
int32_t create_virtual_array_with_mark(const char* name, int item_size, uint8_t mark);
void release_virtual_array(int32_t array, const char* where);
void cut_back_virtual_array(int32_t array, int32_t count, const char* where);
void move_virtual_array(int32_t destination, int32_t source, const char* where);
void protect_virtual_array(int32_t array, const char* where);
void unprotect_virtual_array(int32_t array, const char* where);
void close_virtual_arrays();
int virtual_arrays_initialized();
void set_unlock_check(int flag);
void set_scratch_write_failure_message(const char* text);
void set_scratch_overflow_message(const char* text);
void set_swap_timer(int timer);
void set_swap_stack_timer(int timer);
void push_swap_timer(int timer);
void pop_swap_timer();
void push_swap_stack_timer(int timer);
void pop_swap_stack_timer();
int get_virtual_page_bytes();
int64_t get_page_write_count();
int64_t get_page_read_count();
// The paths of the open scratch files (for reports and tests).
int get_scratch_file_count();
const char* get_scratch_file_path(int file);  // 1-based

// ---- Item operations -------------------------------------------------------------------------
void get_item(int32_t array, int32_t index, void* buffer, const char* where);
int32_t add_item(int32_t array, const void* item, const char* where);  // the new item's index
void set_item(int32_t array, int32_t index, const void* item, const char* where);
void reset_next_item(int32_t array, int32_t first, const char* where);
void reset_next_n_items(int32_t array, int32_t first, int32_t count, const char* where);
int next_item(int32_t array, void* buffer, const char* where);
int32_t get_items(int32_t array, int32_t first, int32_t count, void* buffer, int32_t capacity,
                  const char* where);
void set_items(int32_t array, int32_t first, int32_t count, const void* buffer, const char* where);
// The items from first to the end of their page, at most count of them, as
// they lie in the store: *got says how many.  The pointer holds no lock and
// is good only until the next call on the store.
const void* peek_items(int32_t array, int32_t first, int32_t count, int32_t* got, const char* where);
void add_items(int32_t array, int32_t count, const void* buffer, const char* where);
// mode 0: what there is; 1: all items asked for; 2: all or none.
int32_t read_items(int32_t array, int32_t first, int32_t count, int stream, int mode,
                   const char* where);
void unlock(int32_t array, int mark_changed, const char* where);
void* get_items_pointer(int32_t array, int lock_slot, int32_t first, int32_t count,
                        int mark_changed, int32_t* got, const char* where);
void* to_items(int32_t array, int32_t first, int32_t count, int mark_changed, int32_t* got,
               const char* where);
void* to_items_with_lock(int32_t array, int lock_slot, int32_t first, int32_t count,
                         int mark_changed, int32_t* got, const char* where);
void* to_next_n_items(int32_t array, int32_t count, int mark_changed, int32_t* got,
                      const char* where);
// to_set_items and to_add_items hand out room for *got items that the caller
// writes whole, every byte of them, before it reads any.
void* to_set_items(int32_t array, int32_t first, int32_t count, int32_t* got, const char* where);
void* to_item(int32_t array, int32_t index, int mark_changed, const char* where);
void* to_item_with_lock(int32_t array, int lock_slot, int32_t index, int mark_changed,
                        const char* where);
void* to_next_item(int32_t array, int mark_changed, const char* where);
void* to_next_items(int32_t array, int mark_changed, int32_t* got, const char* where);
void* to_add_items(int32_t array, int32_t count, int32_t* got, const char* where);

// ---- Merge streams of the external sort -----------------------------------------------------------
void start_merge(int32_t array, int32_t first, const char* where);
int32_t merge_from(int32_t start1, int32_t length1, int32_t start2, int32_t length2,
                   const char* where);
void* continue_merge_from(int stream, int32_t* count, const char* where);
void finish_merge_pass();
void end_merge();

// ---- Services ---------------------------------------------------------------------------------
void check_virtual_array_number(int32_t array, const char* action, const char* where);
int32_t number_of_items(int32_t array, const char* where);
int32_t number_of_items_or_zero(int32_t array);
int32_t page_size(int32_t array, const char* where);
int item_size(int32_t array, const char* where);
int64_t get_virtual_array_tick(int32_t array);
uint8_t get_virtual_array_mark(int32_t array, const char* where);
void mark_virtual_array(int32_t array, uint8_t mark, const char* where);
int32_t get_virtual_array_serial(int32_t array);
int is_virtual_array_protected(int32_t array);
int is_virtual_array_defined(int32_t array);
int virtual_array_exists(int32_t array);
int32_t get_last_returned_index(int32_t array);
// Grows with every change of the array's items (for caches over an array).
int64_t virtual_array_change_count(int32_t array);
int32_t find_virtual_array(const char* name);
void rename_virtual_array(int32_t array, const char* new_name, const char* where);
void set_virtual_array_print_type(int32_t array, int16_t type);
int32_t page_of_item(int32_t array, int32_t index, const char* where);
const char* describe_virtual_array(int32_t array, int flags);

void release_virtual_arrays_between(int64_t first_tick, int64_t last_tick, const char* where);
void release_marked_virtual_arrays_between(int64_t first_tick, int64_t last_tick, uint8_t mark,
                                           const char* where);
void release_virtual_array_and_clear(int32_t* array, const char* where);
void release_virtual_array_if_empty(int32_t* array);

void copy_virtual_array(int32_t destination, int32_t source, const char* where);
void copy_virtual_array_from(int32_t destination, int32_t source, int32_t first,
                             const char* where);
int32_t copy_virtual_items(int32_t destination, int32_t source, int32_t first, int32_t count,
                           const char* where);
void copy_virtual_items_to_middle(int32_t destination, int32_t at, int32_t source, int32_t first,
                                  int32_t count, const char* where);
void delete_virtual_items(int32_t array, int32_t first, int32_t count, const char* where);

void add_virtual_array_trace(int32_t array);
void remove_virtual_array_trace(int32_t array);
int is_virtual_array_traced(int32_t array_or_negated_serial);
void add_pending_virtual_array_trace(int32_t serial);
void add_pending_virtual_array_log(int32_t serial, int16_t print_type);
void set_virtual_array_echo(int flag);
void push_virtual_array_echo(int flag);
void pop_virtual_array_echo();
void push_virtual_array_trace(int mode);
void pop_virtual_array_trace();
void set_virtual_array_enter_tick(int64_t tick);
void list_virtual_arrays(int stream, int echo, const char* title);

void expand_virtual_array_buffers(const char* where);
void expand_virtual_array_buffers_to(int32_t count, const char* where);
void reduce_virtual_array_buffers(const char* where);
void reduce_virtual_array_buffers_to(int32_t count, const char* where);
int32_t get_virtual_array_buffer_count();
void get_scratch_file_sizes(int64_t sizes[kMaxScratchFiles]);

void set_write_as_added(int32_t array, const char* where);
void unset_write_as_added(int32_t array, const char* where);
void check_virtual_array_type(int32_t array, int item_size, const char* type_name,
                              const char* where);
int check_array_of_two_types(int32_t array, int size1, const char* name1, int size2,
                             const char* name2, const char* where);

// ---- Serialised arrays (int32 count, int16 item size, the items) ---------------------------------
void write_virtual_array(int32_t array, int stream, const char* where);
int32_t write_virtual_items(int32_t array, int stream, int32_t first, int32_t count,
                            const char* where);
int32_t read_virtual_array(int stream, const char* name, int item_size);

void reset_virtual();  // forgets the store and removes its scratch files

// ---- Page runs ------------------------------------------------------------------------------
// each_run<T>(array, first, count, mark_changed, where, f) hands the count
// items from first to f(items, n, at), a page run at a time, as they lie in
// the store (at: the run's offset from first); with mark_changed the items
// may be changed in place.  The runs are held through the array's last lock
// slot; a run inside another's callback goes through a copy instead
// (written back with mark_changed).  Returns the number of items handed
// over, short of count only where the array ends first.  An array of
// records of another size than T is an internal error.
inline int page_runs_held = 0;

template <class T, class F>
int32_t each_run(int32_t array, int32_t first, int32_t count, int mark_changed, const char* where,
                 F&& f) {
  if (count <= 0) return 0;
  if (item_size(array, where) != int(sizeof(T))) check_virtual_array_type(array, int(sizeof(T)), "records", where);
  if (page_runs_held > 0) {
    constexpr int32_t kCopy = 256;
    std::vector<T> room(static_cast<size_t>(kCopy));
    int32_t at = 0;
    while (at < count) {
      const int32_t n = get_items(array, first + at, std::min(kCopy, count - at), room.data(), kCopy, where);
      if (n <= 0) break;
      f(room.data(), n, at);
      if (mark_changed) set_items(array, first + at, n, room.data(), where);
      at += n;
    }
    return at;
  }
  struct Release {
    int32_t array;
    int mark_changed;
    const char* where;
    ~Release() {
      int32_t got = 0;
      get_items_pointer(array, 2, 0, 0, mark_changed, &got, where);  // frees the slot
      --page_runs_held;
    }
  } release{array, mark_changed, where};
  ++page_runs_held;
  int32_t at = 0;
  while (at < count) {
    int32_t got = 0;
    void* run = get_items_pointer(array, 2, first + at, count - at, mark_changed, &got, where);
    if (!run || got <= 0) break;
    f(static_cast<T*>(run), got, at);
    at += got;
  }
  return at;
}

}  // namespace runtime
