// The file table: every file of the editor is opened through one of 112 slots
// that remembers its full path, so that every failure can be reported with the
// file's name, and every operation takes the caller's error action.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace editor {

// Error actions.
enum FileAction : int {
  kIgnore = 1, kBoxAndError = 2, kFatal = 4, kCellError = 8, kStartupError = 16, kDeleteAndError = 32
};

constexpr int kFileSlots = 112;

struct FileSlot {
  std::string path;
  FILE* stream = nullptr;
  int handle = 0;
  int index = 0;
  bool in_use = false;
  bool is_stream = false;
};

struct FileTableState {
  FileSlot slots[kFileSlots];
  int open_count = 0;
  bool closing_fatal = false;
  int wrap_slot = -1;  // fprintf_wrapped's stream and column
  int wrap_column = 0;
};
extern FileTableState filetab;
void reset_filetab();
// The exit clean-up: closes every slot still in use.
void close_all_files();

// Streams: the slot number, or -1.
int fopen_checked(const std::string& path, const char* mode, int action);
void fclose_checked(int slot);
FILE* slot_stream(int slot);
const std::string& slot_path(int slot);
int fwrite_checked(const void* buf, size_t n, int slot, int action);
int fread_checked(void* buf, size_t n, int slot, int action);
int fseek_checked(int64_t offset, int slot, int action);
int fseek_cur_checked(int64_t offset, int slot, int action);
int fseek_end_checked(int slot, int action);
void fprintf_wrapped(int slot, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Low-level files: the slot number, or -1.
int open_checked(const std::string& path, int flags, int action);
void close_checked(int slot);
int64_t read_checked(int slot, void* buf, size_t n, int action);
int64_t read_at_least(int slot, void* buf, size_t minimum, size_t n, int action);
int write_checked(int slot, const void* buf, size_t n, int action);
int64_t lseek_checked(int slot, int64_t offset, int origin, int action);
int64_t copy_file_checked(const std::string& target, const std::string& source, int action);

void stream_error(int slot, int action, const char* message);
void handle_error(int slot, int action, const char* message);
// The FILE ERROR box, then a command error (action 4: crash).
[[noreturn]] void file_error_box(int action, const std::string& message);

// Hook of the design database: the cell-file error (action 8).
extern void (*cell_error_hook)(const std::string& message);

}  // namespace editor
