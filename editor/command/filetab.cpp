/*
 * Runs file input and output through a fixed table of slots, for buffered streams and for raw
 * descriptors. An opener takes a free slot and returns its number, the read, write and seek calls
 * work on that number, and a closer frees it for reuse. A failure goes to stream_error or
 * handle_error, which share apply_action: it builds the message from the slot's path, closes the
 * slot where needed and carries out the caller's action. Most actions don't come back, so the
 * result codes for failure matter mainly to callers passing kIgnore.
 */
#include "editor/command/filetab.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/util.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace editor {

FileTableState filetab;
void (*cell_error_hook)(const std::string& message) = nullptr;

// Forgets the slots without closing anything, so files still open must go through close_all_files
// first.
void reset_filetab() {
  for (auto& s : filetab.slots) {
    s = FileSlot{};
  }
  filetab.open_count = 0;
  filetab.closing_fatal = false;
  filetab.wrap_slot = -1;
  filetab.wrap_column = 0;
}

// Bypasses the checked closers and ignores close results, so a failing close can't raise a crash
// here.
void close_all_files() {
  for (auto& s : filetab.slots) {
    if (!s.in_use) continue;
    if (s.is_stream && s.stream) std::fclose(s.stream);
    if (!s.is_stream && s.handle > 0) ::close(s.handle);
    s.in_use = false;
    s.stream = nullptr;
    s.handle = 0;
  }
  filetab.open_count = 0;
}

namespace {

// Gives the lowest free slot but doesn't reserve it: the opener sets in_use only once the open has
// succeeded.
int take_slot() {
  for (int i = 0; i < kFileSlots; ++i)
    if (!filetab.slots[i].in_use) return i;
  crash("File buffer allocation error");
}

std::string full_path(const std::string& name) {
  std::string p = platform::absolute_path(name);
  convert_case(p);
  return p;
}

std::string format_with_path(const char* fmt, const std::string& path) {
  return strprintf(fmt, path.c_str());
}

// What the apply step does for both kinds of slot.
void apply_action(int slot, int action, const char* message) {
  // Actions are compared as whole values, not tested as bits: 2|32 would match no case, so the
  // slot would be closed and nothing reported.
  FileSlot& s = filetab.slots[slot];
  std::string path = s.path;
  std::string msg = format_with_path(message, path);
  if (action == kCellError) {
    if (cell_error_hook) cell_error_hook(msg);
    error_text(msg);
  }
  // The slot is closed before the switch because its reporting calls leave the function for good,
  // and so that a file to be deleted is no longer open. After a failed open in_use is false and
  // there is nothing to close.
  if (s.in_use) {
    if (s.is_stream)
      fclose_checked(slot);
    else
      close_checked(slot);
  }
  switch (action) {
    case kBoxAndError: file_error_box(kBoxAndError, msg);
    // The message goes in as an argument, since a path containing % would otherwise be read as a
    // format.
    case kFatal: crash("%s", msg.c_str());
    case kStartupError: startup_error("-- %s", msg.c_str());
    case kDeleteAndError:
      if (platform::is_regular_file(path)) platform::remove_file(path);
      file_error_box(kDeleteAndError, msg);
    default: return;
  }
}

}  // namespace

void stream_error(int slot, int action, const char* message) {
  if (action == kIgnore) return;
  io_error_pending = true;
  apply_action(slot, action, message);
}

// Unlike stream_error, sets io_error_pending even for kIgnore, so a caller that ignores the
// failure still leaves it flagged.
void handle_error(int slot, int action, const char* message) {
  io_error_pending = true;
  if (action == kIgnore) return;
  apply_action(slot, action, message);
}

int fopen_checked(const std::string& name, const char* mode, int action) {
  int i = take_slot();
  FileSlot& s = filetab.slots[i];
  std::string p = platform::normalize_separators(name);
  // Cleared so that an old errno value isn't taken for the result of this open.
  errno = 0;
  // Plain read modes such as "r" or "rb" go through platform::open_read; "r+", "w" and "a" go to
  // fopen.
  FILE* f = (mode[0] == 'r' && !std::strchr(mode, '+')) ? platform::open_read(p, mode)
                                                         : std::fopen(p.c_str(), mode);
  s.index = i;
  s.is_stream = true;
  if (!f) {
    s.path = name;
    s.in_use = false;
    stream_error(i, action, "Could not open file: \t\x06%s");
    return -1;
  }
  s.in_use = true;
  s.stream = f;
  s.path = full_path(p);
  ++filetab.open_count;
  return i;
}

void fclose_checked(int slot) {
  if (slot < 0 || slot >= kFileSlots) return;
  FileSlot& s = filetab.slots[slot];
  if (!s.in_use) return;
  int r = std::fclose(s.stream);
  // The slot is released before the result is examined, so no later clean-up closes the same
  // stream twice.
  s.stream = nullptr;
  s.in_use = false;
  --filetab.open_count;
  // Slot numbers are reused, and the next file in this slot must not inherit the old column.
  if (filetab.wrap_slot == slot) filetab.wrap_slot = -1;
  // fclose also flushes, so a failure can mean lost output. The flag is set before the crash so
  // that another failing close afterwards doesn't crash again.
  if (r != 0 && !filetab.closing_fatal) {
    filetab.closing_fatal = true;
    io_error_pending = true;
    crash("Error closing file: \t\x06%s", s.path.c_str());
  }
}

// Indexes the table unchecked, unlike the closers, so the -1 of a failed open must not be passed.
FILE* slot_stream(int slot) { return filetab.slots[slot].stream; }
const std::string& slot_path(int slot) { return filetab.slots[slot].path; }

int fwrite_checked(const void* buf, size_t n, int slot, int action) {
  if (std::fwrite(buf, 1, n, filetab.slots[slot].stream) != n) {
    stream_error(slot, action, "Error writing to file: \t\x06%s");
    return 0;
  }
  return 1;
}

int fread_checked(void* buf, size_t n, int slot, int action) {
  if (std::fread(buf, 1, n, filetab.slots[slot].stream) != n) {
    stream_error(slot, action, "Error reading file: \t\x06%s");
    return 0;
  }
  return 1;
}

int fseek_checked(int64_t offset, int slot, int action) {
  FILE* f = filetab.slots[slot].stream;
  // Comparing ftell with the full 64-bit offset also catches an offset that was cut by the cast to
  // long.
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::ftell(f) != offset) {
    stream_error(slot, action, "Error positioning file: \t\x06%s");
    return 0;
  }
  return 1;
}

int fseek_cur_checked(int64_t offset, int slot, int action) {
  FILE* f = filetab.slots[slot].stream;
  long before = std::ftell(f);
  if (before < 0 || std::fseek(f, static_cast<long>(offset), SEEK_CUR) != 0 ||
      std::ftell(f) != before + offset) {
    stream_error(slot, action, "Error positioning file: \t\x06%s");
    return 0;
  }
  return 1;
}

int fseek_end_checked(int slot, int action) {
  if (std::fseek(filetab.slots[slot].stream, 0, SEEK_END) != 0) {
    stream_error(slot, action, "Error positioning file: \t\x06%s");
    return 0;
  }
  return 1;
}

void fprintf_wrapped(int slot, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[8192];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the text would have had; longer text is cut to the 8191
  // characters that fit.
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  // Only one slot's column is remembered, so switching to another slot starts counting at 0 again.
  if (filetab.wrap_slot != slot) {
    filetab.wrap_slot = slot;
    filetab.wrap_column = 0;
  }
  // A piece is never split, and its trailing newline counts. At column 70, 8 characters reach 78
  // and stay; 9 would reach 79, so they go to a new line indented by 3 and end at column 12.
  if (filetab.wrap_column + n > 78) {
    fwrite_checked("\n   ", 4, slot, kDeleteAndError);
    filetab.wrap_column = 3;
  }
  fwrite_checked(buf, static_cast<size_t>(n), slot, kDeleteAndError);
  if (n > 0 && buf[n - 1] == '\n')
    filetab.wrap_column = 0;
  else
    filetab.wrap_column += n;
}

int open_checked(const std::string& name, int flags, int action) {
  int i = take_slot();
  FileSlot& s = filetab.slots[i];
  std::string p = platform::normalize_separators(name);
  errno = 0;
  // O_RDONLY has no bit to test, so a read is recognised by the lack of write and create flags.
  // Mode 0600 applies only when the file is created.
  int fd = (flags & (O_WRONLY | O_RDWR | O_CREAT)) ? ::open(p.c_str(), flags | O_CLOEXEC, 0600)
                                                   : platform::open_read_fd(p);
  s.index = i;
  s.is_stream = false;
  if (fd < 0) {
    s.path = name;
    s.in_use = false;
    handle_error(i, action, "Could not open file: \t\x06%s");
    return -1;
  }
  s.in_use = true;
  s.handle = fd;
  s.path = full_path(p);
  ++filetab.open_count;
  return i;
}

void close_checked(int slot) {
  if (slot < 0 || slot >= kFileSlots) return;
  FileSlot& s = filetab.slots[slot];
  if (!s.in_use) return;
  if (s.handle > 0) ::close(s.handle);
  s.handle = 0;
  s.in_use = false;
  --filetab.open_count;
}

namespace {

// Reads until n bytes are in or the file gives no more; the count read.
size_t read_fully(int slot, void* buf, size_t n) {
  // read may deliver less than asked, for instance from a pipe, hence the loop. End of file and an
  // error both end it.
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(filetab.slots[slot].handle, static_cast<char*>(buf) + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

int64_t read_checked(int slot, void* buf, size_t n, int action) {
  if (n == 0) return 0;
  if (read_fully(slot, buf, n) != n) {
    handle_error(slot, action, "Error reading file: \t\x06%s");
    return 0;
  }
  return static_cast<int64_t>(n);
}

// With minimum 16 and n 64, a file of 40 bytes gives 40 without an error, while one of 10 is
// reported; under kIgnore the 10 is still returned.
int64_t read_at_least(int slot, void* buf, size_t minimum, size_t n, int action) {
  if (n == 0) return 0;
  size_t got = read_fully(slot, buf, n);
  if (got < minimum) handle_error(slot, action, "Error reading file: \t\x06%s");
  return static_cast<int64_t>(got);
}

int write_checked(int slot, const void* buf, size_t n, int action) {
  if (n == 0) return 0;
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::write(filetab.slots[slot].handle, static_cast<const char*>(buf) + put, n - put);
    if (r <= 0) break;
    put += static_cast<size_t>(r);
  }
  if (put != n) {
    handle_error(slot, action, "Error writing to file: \t\x06%s");
    return 0;
  }
  return 1;
}

int64_t lseek_checked(int slot, int64_t offset, int origin, int action) {
  off_t r = ::lseek(filetab.slots[slot].handle, offset, origin);
  if (r < 0) {
    handle_error(slot, action, "Error positioning file: \t\x06%s");
    return -1;
  }
  return r;
}

int64_t copy_file_checked(const std::string& target, const std::string& source, int action) {
  int in = open_checked(source, O_RDONLY, action);
  if (in < 0) return -1;
  int out = open_checked(target, O_WRONLY | O_CREAT | O_TRUNC, action);
  if (out < 0) {
    close_checked(in);
    return -1;
  }
  // A copy, since slot_path returns a reference into a slot that is released before the file is
  // removed.
  std::string out_path = slot_path(out);
  char buf[4096];
  int64_t total = 0;
  const char* failed = nullptr;
  for (;;) {
    ssize_t r = ::read(filetab.slots[in].handle, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      failed = "Read";
      break;
    }
    ssize_t w = ::write(filetab.slots[out].handle, buf, static_cast<size_t>(r));
    // A short write counts as a failure here; it isn't continued as in write_checked.
    if (w != r) {
      failed = "Write";
      break;
    }
    total += r;
  }
  // Both slots are closed before the error box, which doesn't return.
  close_checked(in);
  close_checked(out);
  if (!failed) return total;
  // Only a file of our own making goes: a device or pipe stays.
  if (platform::is_regular_file(out_path)) platform::remove_file(out_path);
  if (action != kIgnore) {
    std::string msg = std::string(failed) + " error copying file\n   From: \x06" +
                      shorten_for_display(source) + "\x08\n   To:   \x06" +
                      shorten_for_display(target);
    file_error_box(action, msg);
  }
  return -1;
}

void file_error_box(int action, const std::string& message) {
  if (action == kFatal) crash("%s", message.c_str());
  BoxRequest box;
  box.title = "FILE ERROR";
  box.text = message;
  // The literal is split because F is a hex digit and would be taken into the \x08 escape.
  if (action == kDeleteAndError) box.text += "\n\x08" "File will be deleted.";
  box.text += "\n\x08System reports: " + system_error_text();
  box.buttons = {"&Ok"};
  box.default_button = 0;
  io_error_pending = false;
  GetBoxButton(box);
  std::string plain;
  for (char c : message)
    if (static_cast<unsigned char>(c) >= 12) plain += c;
  error_text(plain);
}

}  // namespace editor
