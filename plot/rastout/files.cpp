/*
 * Keeps the open files in numbered slots and hands failures to an error routine chosen by the
 * caller, which either throws to end the program or returns, so that the call gives a negative
 * result. Outputs go through AtomicFile and are committed by xfclose; a failed read, write or seek
 * closes its slot through xfabort. files.sys_error carries the system's reason from the failing
 * call to the message. The remaining functions ask for lines and file names at the console and
 * work out a memory budget.
 */
#include "plot/rastout/files.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/program.h"
#include "platform/sysinfo.h"
#include "plot/rastout/run.h"
#include "tools/common/console.h"

namespace rastout {

FileState files;

void reset_files() {
  for (FileSlot& s : files.slots) {
    if (s.output) s.output->discard();
    // An output's stream belongs to its AtomicFile, so only streams opened for reading are closed
    // directly.
    if (s.stream && !s.output) std::fclose(s.stream);
    s = FileSlot{};
  }
  files.sys_error = 0;
}

namespace {

// Slots count from 1, so 0 and the negative results of xfopen are refused before the array is
// indexed.
bool valid_open(int slot) { return slot >= 1 && slot <= kMaxFiles && (files.slots[slot].flags & kOpen); }

// Notes the system's reason for the failure now in errno.
void note_error() { files.sys_error = errno; }

}  // namespace

// fmt must take exactly one string, the name. A caller reporting an error with no system cause
// sets sys_error to 0 first, as place_band does, or an older reason would be printed.
void fatal_file_error(const char* fmt, const char* name) {
  std::printf(fmt, name);
  std::printf("\n");
  if (files.sys_error) std::printf("System reports: %s\n", std::strerror(files.sys_error));
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

// Returning lets the failed call give its negative result; prompt_open relies on this to ask
// again.
void ignore_file_error(const char*, const char*) {}

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

void insufficient_memory() {
  std::printf("Insufficient memory\n");
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

// Returns the lowest free slot, counted from 1. If err returns after a failure, the result is
// negative, so callers test for a value above 0.
int xfopen(const std::string& name, const char* mode, ErrorRoutine err) {
  files.sys_error = 0;
  errno = 0;
  int slot = 1;
  while (slot <= kMaxFiles && (files.slots[slot].flags & kOpen)) ++slot;
  if (slot > kMaxFiles) {
    err("Too many files open", name.c_str());
    return -1;
  }
  FileSlot& s = files.slots[slot];
  s = FileSlot{};
  s.name = name;
  s.flags = kStream;
  bool exclusive = false;
  const char* m = mode;
  // The prefix is cut off before the mode letters are examined: "s0rb" sets exclusive and leaves
  // "rb".
  if (m[0] == 's') {
    if (m[1] != '0') fatal("Program trap in xfopen: invalid share mode '%s'", mode);
    exclusive = true;
    m += 2;
  }
  bool writing = std::strchr(m, 'w') || std::strchr(m, 'a');
  if (writing) {
    auto out = std::make_unique<platform::AtomicFile>();
    if (out->open(name, std::strchr(m, 't') == nullptr)) {
      s.stream = out->stream();
      s.output = std::move(out);
    }
  } else {
    s.stream = platform::open_read(name, "rb");
    // LOCK_NB makes a file locked elsewhere fail at once instead of waiting. errno is kept across
    // fclose, which may change it, so that note_error records the lock's reason.
    if (s.stream && exclusive && ::flock(fileno(s.stream), LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      std::fclose(s.stream);
      s.stream = nullptr;
      errno = e;
    }
  }
  if (!s.stream) {
    note_error();
    // kOpen is not set yet and the slot holds no output, so xfabort only reports the name here.
    xfabort(slot, err, "Could not open file %s");
    return -slot;
  }
  s.flags |= kOpen;
  s.handle = fileno(s.stream);
  return slot;
}

int xfclose(int slot, ErrorRoutine err) {
  if (!valid_open(slot)) return 0;
  FileSlot& s = files.slots[slot];
  // The slot is given up before the close is tried, so it counts as free even when err throws.
  // Closing a slot that is not open returns 0.
  s.flags &= ~kOpen;
  errno = 0;
  bool ok;
  if (s.output) {
    ok = s.output->commit();
    s.output.reset();
  } else {
    ok = std::fclose(s.stream) == 0;
  }
  s.stream = nullptr;
  if (!ok) {
    note_error();
    err("Error closing file %s", s.name.c_str());
    return -1;
  }
  return 0;
}

int xfwrite(const void* bytes, int64_t count, int slot, ErrorRoutine err) {
  if (!valid_open(slot)) {
    err("Error writing to file %s", slot >= 1 && slot <= kMaxFiles ? files.slots[slot].name.c_str() : "");
    return -1;
  }
  FileSlot& s = files.slots[slot];
  int64_t done = 0;
  if (count > 0) {
    errno = 0;
    done = int64_t(std::fwrite(bytes, 1, size_t(count), s.stream));
    if (done > 0) s.flags |= kWritten;
  }
  // last_count holds the bytes really written and stays readable after a failure. A zero count
  // succeeds without a write; a negative one fails below.
  s.last_count = size_t(done > 0 ? done : 0);
  if (done != count || count < 0) {
    note_error();
    xfabort(slot, err, "Error writing to file %s");
    return -1;
  }
  return 0;
}

// Reads exactly count bytes or fails: asking for 100 with 60 left sets last_count to 60 and closes
// the slot.
int xfread(void* bytes, int64_t count, int slot, ErrorRoutine err) {
  if (!valid_open(slot)) {
    err("Error reading file %s", slot >= 1 && slot <= kMaxFiles ? files.slots[slot].name.c_str() : "");
    return -1;
  }
  FileSlot& s = files.slots[slot];
  int64_t done = 0;
  if (count > 0) {
    errno = 0;
    done = int64_t(std::fread(bytes, 1, size_t(count), s.stream));
  }
  s.last_count = size_t(done > 0 ? done : 0);
  if (done != count || count < 0) {
    // A short read at the end of the file is no system failure.
    files.sys_error = std::ferror(s.stream) ? errno : 0;
    xfabort(slot, err, "Error reading file %s");
    return -1;
  }
  return 0;
}

int64_t xfseek(int slot, int64_t offset, int origin, ErrorRoutine err) {
  if (!valid_open(slot)) {
    err("Error positioning file %s", "");
    return -1;
  }
  FileSlot& s = files.slots[slot];
  errno = 0;
  int64_t r;
  // Only this case returns a position; a successful move returns 0.
  if (offset == 0 && origin == SEEK_CUR) {
    r = int64_t(ftello(s.stream));
  } else {
    // A negative offset from the start fails without a system call. errno is still 0 then, so no
    // system reason is reported.
    r = (offset < 0 && origin == SEEK_SET) ? -1 : (fseeko(s.stream, off_t(offset), origin) == 0 ? 0 : -1);
  }
  if (r < 0) {
    note_error();
    xfabort(slot, err, "Error positioning file %s");
    return -1;
  }
  return r;
}

// Callers set sys_error before coming here, since closing the file can change errno.
void xfabort(int slot, ErrorRoutine err, const char* message) {
  std::string name;
  if (slot >= 1 && slot <= kMaxFiles) {
    FileSlot& s = files.slots[slot];
    name = s.name;
    if (s.flags & kOpen) {
      // An output never takes its name once it failed, so nothing
      // half-written is left behind.
      if (s.output) {
        s.output->discard();
        s.output.reset();
      } else if (s.stream) {
        std::fclose(s.stream);
      }
      s.stream = nullptr;
      s.flags &= ~kOpen;
    } else if (s.output) {
      s.output->discard();
      s.output.reset();
    }
  }
  // Called last because err may throw; by now the slot is closed and its output discarded.
  err(message, name.c_str());
}

FILE* slot_stream(int slot) { return valid_open(slot) ? files.slots[slot].stream : nullptr; }

const std::string& slot_name(int slot) {
  static const std::string none;
  return slot >= 1 && slot <= kMaxFiles ? files.slots[slot].name : none;
}

// Gives the size the system knows, without bytes still waiting in the stream's buffer, or -1 when
// the slot is not open or fstat fails.
int64_t slot_size(int slot) {
  FILE* f = slot_stream(slot);
  if (!f) return -1;
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0) return -1;
  return int64_t(st.st_size);
}

// Slots open for reading are left alone, unlike in reset_files, and the names stay in their slots.
void discard_open_outputs() {
  for (FileSlot& s : files.slots) {
    if (s.output) {
      s.output->discard();
      s.output.reset();
      s.stream = nullptr;
      s.flags &= ~kOpen;
    }
  }
}

// Characters beyond max are dropped without a message. False means the end of input, and line is
// then unchanged.
bool read_console_line(std::string& line, size_t max) {
  std::fflush(stdout);
  auto l = platform::read_line();
  if (!l) return false;
  line = l->substr(0, max);
  return true;
}

void exit_at_end_of_input() {
  std::printf("**** exit ****\n");
  std::fflush(stdout);
  throw platform::ProgramExit(10);
}

std::string clean_name(std::string_view text) {
  std::string s;
  tools::clean_file_name(s, text);
  return s;
}

std::string force_extension(std::string_view name, std::string_view ext) { return tools::force_extension(name, ext); }
std::string default_extension(std::string_view name, std::string_view ext) {
  return tools::default_extension(name, ext);
}

// Asks until a file opens, and sets name only then. The end of input ends the program, which keeps
// the loop from repeating forever without answers.
int prompt_open(const char* prompt, const char* ext, bool force, const char* mode, std::string* name) {
  for (;;) {
    std::printf("%s", prompt);
    std::string line;
    if (!read_console_line(line, 99)) exit_at_end_of_input();
    std::string n = force ? force_extension(line, ext) : default_extension(line, ext);
    int slot = xfopen(n, mode, ignore_file_error);
    if (slot > 0) {
      *name = n;
      return slot;
    }
    std::printf("Could not open file %s\n", n.c_str());
    if (files.sys_error) std::printf("System reports: %s\n", std::strerror(files.sys_error));
    std::printf("-- Try again or type <Ctrl>-C to exit.\n\n\a");
  }
}

// With run.memory_mb at 0 the budget is held between 16 and 64 MiB: 200 free gives 64, and 8 free
// gives 16, more than was reported. Otherwise the setting is an upper limit: 100 with 40 free
// gives 40. When available memory is unknown, total memory stands in, then 64 MiB.
int64_t memory_budget() {
  const int64_t kMiB = 1048576;
  int64_t free_bytes = int64_t(platform::memory_available());
  if (free_bytes <= 0) free_bytes = int64_t(platform::memory_total());
  if (free_bytes <= 0) free_bytes = 64 * kMiB;
  std::printf("System reports: %.1f Mbytes free memory.", double(free_bytes) / double(kMiB));
  int64_t budget;
  if (run.memory_mb == 0) {
    if (free_bytes < 16 * kMiB)
      budget = 16 * kMiB;
    else if (free_bytes > 64 * kMiB)
      budget = 64 * kMiB;
    else
      budget = free_bytes;
  } else {
    budget = std::min(free_bytes, run.memory_mb * kMiB);
  }
  if (budget != free_bytes) std::printf("  (Using %.1f Mbytes.)", double(budget) / double(kMiB));
  std::printf("\n\n");
  return budget;
}

}  // namespace rastout
