// The lowest layer of RASTOUT: a numbered file table whose open, close, read,
// write and seek routines report every failure through an error routine that
// the caller chooses (fatal for the plot and output files, silent where a
// prompt asks again), the file-name prompt, the fatal stops and the memory
// budget.
//
// Outputs are written through a temporary name: a slot opened for writing
// holds an AtomicFile, which takes the file's name only when xfclose succeeds,
// so a run that stops half-way leaves any earlier output as it was.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace rastout {

constexpr int kMaxFiles = 20;

// An error routine: a format with one %s and the file's name.
using ErrorRoutine = void (*)(const char* fmt, const char* name);

struct FileSlot {
  FILE* stream = nullptr;
  std::string name;
  size_t last_count = 0;
  int flags = 0;  // kWritten, kOpen, kStream
  int handle = -1;
  std::unique_ptr<platform::AtomicFile> output;  // slots opened for writing
};
constexpr int kWritten = 1, kOpen = 2, kStream = 4;

struct FileState {
  FileSlot slots[kMaxFiles + 1];  // 1 .. 20
  int sys_error = 0;              // errno of the last failure, 0 when none
};
extern FileState files;
void reset_files();

// Prints the message (formatted with the name) and a line break, then
// "System reports: %s" when the system gave a reason, and ends with code 10.
void fatal_file_error(const char* fmt, const char* name);
void ignore_file_error(const char* fmt, const char* name);

// mode: "s0rb" reads exclusively (no other program may lock the file
// meanwhile), "s0wt" writes a text file, "wb" writes a byte file.  Returns
// the slot, or minus the slot (-1 when the table is full) after the error
// routine returned.
int xfopen(const std::string& name, const char* mode, ErrorRoutine err);
int xfclose(int slot, ErrorRoutine err);
int xfwrite(const void* bytes, int64_t count, int slot, ErrorRoutine err);
int xfread(void* bytes, int64_t count, int slot, ErrorRoutine err);
// origin: SEEK_SET, SEEK_CUR or SEEK_END.  Offset 0 from the current place
// returns the position; any other request returns 0.  -1 on failure.
int64_t xfseek(int slot, int64_t offset, int origin, ErrorRoutine err);
void xfabort(int slot, ErrorRoutine err, const char* message);
FILE* slot_stream(int slot);
const std::string& slot_name(int slot);
// The size of an open file, -1 when unknown.
int64_t slot_size(int slot);
// Drops every output still open without giving it its name (a fatal end).
void discard_open_outputs();

// Asks for a file name until the file opens; end of input ends the run
// ("**** exit ****", code 10).  Returns the slot; the name goes to *name.
int prompt_open(const char* prompt, const char* ext, bool force, const char* mode, std::string* name);
// The typed name with its extension replaced by ext; case kept, '\' read as '/'.
std::string force_extension(std::string_view name, std::string_view ext);
std::string default_extension(std::string_view name, std::string_view ext);
// A typed name: leading and trailing white space and every double quote dropped.
std::string clean_name(std::string_view text);
// One line from the console of at most max characters; nullopt at end of input.
bool read_console_line(std::string& line, size_t max);
// "**** exit ****" and exit code 10: input ended at a prompt.
[[noreturn]] void exit_at_end_of_input();

// Prints the formatted message and a line break; exit code 10.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "Insufficient memory" and exit code 10.
[[noreturn]] void insufficient_memory();

// A vector of n elements, or the insufficient-memory stop.
template <class T>
void must_alloc(std::vector<T>& v, size_t n) {
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    insufficient_memory();
  }
}

// The memory budget in bytes (free memory, or the /m value), with its lines.
int64_t memory_budget();

}  // namespace rastout
