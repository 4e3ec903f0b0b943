// Routines that belong to no larger group: the maintainers' diagnostic
// switch, serialised arrays read straight into memory, the second, quieter
// stop routine, a trace line for item access, and the platform queries.
#pragma once

#include <cstdint>

#include "verify/runtime/messages.h"

namespace runtime {

// 1 when the environment variable OWNER holds the diagnostic access word (a
// build setting, TAVO_OWNER_WORD), compared ignoring case.
int is_owner_run();
void* read_heap_array(int stream, const char* name, int item_size, int32_t* count, int extra_items);
void* read_calloc_array(int stream, const char* name, int item_size, int32_t* count,
                        int extra_items);
// Prints the message; ends the run through the close-up hook unless a stop is
// under way already, when it returns 1.
int stop_with_message(const char* format, ...) RT_PRINTF(1, 2);
void trace_array_item(int32_t array, int flag, const void* item, int32_t index, const char* text);
const char* get_module_file_name();
int is_windows_nt();
int is_windows_nt5();

}  // namespace runtime
