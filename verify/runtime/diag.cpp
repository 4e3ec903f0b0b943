/*
 * Loads length-prefixed arrays from binary streams into new memory, and supplies a way to end the
 * run, a trace printer and a few platform queries. The two public array readers share one body and
 * differ only in the allocator it calls. Streams, the log and the stop status belong to the
 * modules called.
 */
#include "verify/runtime/diag.h"

#include <string>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/program.h"
#include "verify/runtime/binfiles.h"
#include "verify/runtime/newheap.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/virtual.h"

#ifndef TAVO_OWNER_WORD
#define TAVO_OWNER_WORD "TAVOMAINT"
#endif

namespace runtime {

int is_owner_run() {
  auto owner = platform::get_env("OWNER");
  if (!owner || owner->empty()) return 0;
  return equal_nocase(owner->c_str(), TAVO_OWNER_WORD);
}

namespace {

// The stored form is a 4-byte item count, a 2-byte item size and then the items, so the two header
// reads must keep this order.
void* read_array(int stream, const char* name, int size, int32_t* count, int extra, bool heap) {
  int32_t n = 0;
  int16_t stored = 0;
  read_binary(stream, &n, 4, 1, name);
  read_binary(stream, &stored, 2, 1, name);
  if (get_binary_echo(stream))
    print_log("Reading heap array \"%s\", %ld %d byte items from %s\n", name, long(n), int(stored),
              get_binary_name(stream));
  if (stored != size) {
    print_log_and_console("Internal error reading heap array %s\n", name);
    print_log("Attempt to read %d byte items into %d byte item array %s\n", int(stored), size, name);
    abort_run("Run aborted.");
  }
  if (n < 0) {
    print_log_and_console("Internal error reading heap array %s\n", name);
    abort_run("Run aborted.");
  }
  // Extra items are spare room after the stored ones and are left out of *count: 10 stored items
  // with extra 5 give a block of 15. An empty array still gets one item.
  int64_t items = int64_t(n) + (extra > 0 ? extra : 0);
  if (items < 1) items = 1;
  void* block = heap ? must_calloc(name, size, items, 0) : must_sys_calloc(name, size, items);
  int64_t bytes = int64_t(n) * size;
  char* p = static_cast<char*>(block);
  while (bytes > 0) {
    // The length passed to a read is 32 bits wide, so large arrays arrive in pieces: 300 million
    // items of 8 bytes take three reads.
    int32_t chunk = bytes > (1 << 30) ? (1 << 30) : int32_t(bytes);
    read_binary(stream, p, chunk, 1, name);
    p += chunk;
    bytes -= chunk;
  }
  if (count) *count = n;
  return block;
}

}  // namespace

void* read_heap_array(int stream, const char* name, int size, int32_t* count, int extra) {
  return read_array(stream, name, size, count, extra, true);
}

void* read_calloc_array(int stream, const char* name, int size, int32_t* count, int extra) {
  return read_array(stream, name, size, count, extra, false);
}

int stop_with_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  if (console_column() != 1) print_log_and_console("\n");
  if (f.size()) {
    if (int(f.size()) + console_column() > 80) console_write("\n");
    console_write(f.view());
    if (run.log_stream) print_log("%s\n", f.c_str());
    console_write("\n");
  }
  if (is_stop_under_way()) return 1;
  // The hook's result becomes the exit code, and the flush follows the hook so that console output
  // written there is covered too.
  int code = call_close_up_hook_once();
  console_flush();
  throw platform::ProgramExit(code);
}

void trace_array_item(int32_t array, int flag, const void* item, int32_t index, const char* text) {
  if (!flag) return;
  print_log("Array %s", describe_virtual_array(array, 1));
  if (index >= 0) print_log(" index %ld", long(index));
  print_log(" %s\n", text ? text : "");
  if (!item) print_log("NULL item\n");
}

const char* get_module_file_name() { return format_text("%s", platform::self_executable().c_str()); }
int is_windows_nt() { return 1; }
int is_windows_nt5() { return 0; }

}  // namespace runtime
