/*
 * Numbered streams over POSIX files, each with one buffer and a logical position of its own. The
 * stream number is an index into a module-wide slot table: an opener takes a free slot, refuses a
 * file that another stream writes, and sets the access bits that later reads and writes test. Data
 * then goes through buffered_read and buffered_write, which use pread and pwrite at explicit
 * offsets, so a seek only changes the slot's position. Written bytes can wait in the buffer, so a
 * disc error may show only at a later write, a read or the close, and a file is complete only once
 * its stream is closed. Misuse and failed transfers mostly end the run through abort_run instead
 * of returning a code.
 */
#include "platform/program.h"
#include "verify/runtime/binfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "verify/runtime/console.h"
#include "verify/runtime/messages.h"
#include "verify/runtime/stacks.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/utility.h"

namespace runtime {

namespace {

// Size of each slot's buffer, and also the limit from which a transfer bypasses the buffer and
// goes straight between the caller's memory and the file.
constexpr int64_t kBufferBytes = 65536;

struct binary_stream_slot {
  int fd = -1;  // -1 = slot free
  // Cut to 257 characters and used for messages; the test for a file open twice compares
  // full_name, which is not cut.
  char file_name[258] = {};
  std::string full_name;  // absolute, for the test of a file open twice
  int32_t binary_marker = 0;
  // Bit 1 allows reading and bit 2 writing, which is why 3 is both; the code tests the bits, not
  // the whole value.
  int32_t access = 0;  // 1 read, 2 write, 3 both
  // A stack of echo flags indexed by trace_level, 0 to 2; the flag at the current level decides
  // whether transfers and seeks are logged.
  int32_t trace[3] = {};
  int32_t trace_level = 0;
  // Buffering: the logical position, bytes read ahead (file offset rstart,
  // length rlen) and bytes waiting to be written (file offset wstart).
  int64_t pos = 0;
  // Owned by the slot and allocated at open. The same kBufferBytes serve for read-ahead and for
  // waiting writes; buffered_read writes out waiting bytes before it fills the buffer.
  char* buffer = nullptr;
  int64_t rstart = 0, rlen = 0;
  int64_t wstart = 0, wlen = 0;
};

struct BinaryState {
  binary_stream_slot* slots = nullptr;  // 7 slots, slot 0 never used
  // 0 logs no opens or closes, 1 logs each one, and 2 or more also lists the open streams after
  // it.
  int32_t open_trace = 0;
  NameRing<257> names;
};
BinaryState g;

// Accepts any number, including 0, negative ones and calls before the first open, so the public
// functions test it before they touch a slot.
bool is_open(int s) { return s >= 1 && s <= kBinaryStreams && g.slots && g.slots[s].fd >= 0; }
binary_stream_slot& slot(int s) { return g.slots[s]; }
bool tracing(int s) { return slot(s).trace[slot(s).trace_level] != 0; }

// Makes the table at the first open only. Functions that walk the slots must therefore allow for a
// null table.
void init_slots() {
  if (g.slots) return;
  g.slots = new (std::nothrow) binary_stream_slot[kBinaryStreams + 1];
  if (!g.slots) {
    print_log_and_console("******Not enough memory to run.\n");
    throw platform::ProgramExit(10);
  }
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// Reports a failed write and stops the run. A negative written means the system gave an error, and
// err is printed; otherwise written is the count that reached the file before a write made no
// progress.
[[noreturn]] void short_write(int s, int64_t written, int64_t asked, int err) {
  print_log_and_console("Binary write on stream %d, file %s, unsuccessful.\n", s,
                        slot(s).file_name);
  if (written < 0) {
    print_log_and_console("Error number %d\n", err);
  } else {
    std::string w = format_int64_commas(written);
    print_log_and_console("%s bytes of %s written.\n", w.c_str(), format_int64_commas(asked));
    print_log_and_console("  Disc full?\n");
  }
  run.short_crash_report = 1;
  abort_run("Run aborted--binfiles--10");
}

// Writes the waiting bytes; a short write stops the run.
void flush_writes(int s) {
  binary_stream_slot& b = slot(s);
  int64_t done = 0;
  while (done < b.wlen) {
    ssize_t n = ::pwrite(b.fd, b.buffer + done, size_t(b.wlen - done), off_t(b.wstart + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      int64_t asked = b.wlen;
      // The waiting bytes are dropped before the run stops, so that a close during the shutdown
      // does not try the same failing write again.
      b.wlen = 0;
      short_write(s, n < 0 ? -1 : done, asked, err);
    }
    done += n;
  }
  b.wlen = 0;
}

// Repeats pread until all bytes are in or the file ends, since one call may return less than
// asked. After an error it returns what was already read, and -1 only when there was nothing.
int64_t pread_all(int fd, char* to, int64_t bytes, int64_t at) {
  int64_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd, to + done, size_t(bytes - done), off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Reads up to bytes at the stream's position; the count read, -1 on an error.
int64_t buffered_read(int s, char* to, int64_t bytes) {
  binary_stream_slot& b = slot(s);
  if (b.wlen) flush_writes(s);
  int64_t got = 0;
  while (got < bytes) {
    // The position lies inside the read-ahead window, so copy from there. Example: with 10,000
    // bytes left in the window, a read of 70,000 takes those, refills the buffer with up to 65,536
    // for the other 60,000, and leaves 5,536 read ahead.
    if (b.pos >= b.rstart && b.pos < b.rstart + b.rlen) {
      int64_t off = b.pos - b.rstart;
      int64_t n = b.rlen - off;
      if (n > bytes - got) n = bytes - got;
      std::memcpy(to + got, b.buffer + off, size_t(n));
      got += n;
      b.pos += n;
      continue;
    }
    int64_t want = bytes - got;
    // A remainder of at least a full buffer is read directly into the caller's memory. The window
    // is left as it was, and one call is enough because pread_all stops short only at the end of
    // the file or on an error.
    if (want >= kBufferBytes) {
      int64_t n = pread_all(b.fd, to + got, want, b.pos);
      if (n < 0) return got > 0 ? got : -1;
      got += n;
      b.pos += n;
      break;
    }
    int64_t n = pread_all(b.fd, b.buffer, kBufferBytes, b.pos);
    if (n < 0) return got > 0 ? got : -1;
    b.rstart = b.pos;
    b.rlen = n;
    if (n == 0) break;
  }
  return got;
}

void buffered_write(int s, const char* from, int64_t bytes) {
  binary_stream_slot& b = slot(s);
  // Bytes read ahead may be overwritten: forget them.
  if (b.rlen && b.pos < b.rstart + b.rlen && b.pos + bytes > b.rstart) b.rlen = 0;
  // Waiting bytes must form one unbroken run in the file, so they go out first when the new ones
  // do not follow directly or would not fit. With 60,000 waiting, another 10,000 would make
  // 70,000, over 65,536, so the 60,000 are written and the 10,000 start a new run.
  if (b.wlen && (b.pos != b.wstart + b.wlen || b.wlen + bytes > kBufferBytes)) flush_writes(s);
  // Nothing is waiting at this point: any waiting byte plus a block this large exceeds the buffer,
  // so the test above has flushed it and the writes keep their order.
  if (bytes >= kBufferBytes) {
    int64_t done = 0;
    while (done < bytes) {
      ssize_t n = ::pwrite(b.fd, from + done, size_t(bytes - done), off_t(b.pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) short_write(s, n < 0 ? -1 : done, bytes, errno);
      done += n;
    }
    b.pos += bytes;
    return;
  }
  // The run's file offset is fixed by its first write; later ones only extend it.
  if (b.wlen == 0) b.wstart = b.pos;
  std::memcpy(b.buffer + b.wlen, from, size_t(bytes));
  b.wlen += bytes;
  b.pos += bytes;
}

// The form must take the file name and then the stream number. Call it after access is set,
// because the list of open streams prints Read and Write from those bits.
void trace_open(int s, const char* form) {
  if (g.open_trace > 0) {
    print_log(form, slot(s).file_name, s);
    if (g.open_trace > 1) print_open_binaries(0);
  }
}

// A file that another stream writes must not be opened again: refused before
// the file is touched (a replacing open would otherwise delete it under the
// other stream).
void refuse_if_open_for_writing(const char* file_name, const std::string& full, int access) {
  if (!g.slots) return;
  for (int o = 1; o <= kBinaryStreams; ++o) {
    // Streams that only read do not block, so one file can be read through several streams at
    // once. A stream that writes blocks every further open of its file, even for reading.
    if (g.slots[o].fd < 0 || !(g.slots[o].access & 2)) continue;
    if (g.slots[o].full_name == full) {
      print_log_and_console("Attempt to open binary");
      if (access == kOpenCreate) print_log_and_console(" write");
      print_log_and_console(" file %s.\n", file_name);
      print_log_and_console("%s is already open for writing.\n", g.slots[o].file_name);
      abort_run("Run aborted--binfiles--3");
    }
  }
}

// Upper case makes the comparison of names ignore the case of the letters a to z, so two names
// that differ only in case count as the same file.
std::string full_name_of(const char* file_name) {
  return upper(platform::absolute_path(std::string(file_name)));
}

// The numbered text must contain one %d for the stream; the text for stream 0 is passed as an
// argument and printed as it stands.
[[noreturn]] void not_open(int s, const char* numbered, const char* zero) {
  if (s == 0) abort_run("%s", zero);
  abort_run(numbered, s);
}

}  // namespace

// Takes the lowest free slot and returns its number, never 0. The slot's access stays 0 here, so
// the caller has to set it before the stream can be read or written.
int open_binary_stream(const char* file_name, int access) {
  init_slots();
  int k = 1;
  while (k <= kBinaryStreams && g.slots[k].fd >= 0) ++k;
  if (k > kBinaryStreams)
    abort_run("Attempt to open more than %d binary files simultaneously with %s.", kBinaryStreams,
              file_name);
  std::string name = file_name;
  std::string full = full_name_of(file_name);
  refuse_if_open_for_writing(file_name, full, access);
  int fd = -1;
  if (access == kOpenReadOnly) {
    fd = platform::open_read_fd(name);
  } else if (access == kOpenCreate) {
    // Creates or empties the file, readable and writable by its owner only. The descriptor could
    // also read; the slot's access bits are what limit the stream to writing.
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } else {
    // There is no O_CREAT, so the file must exist. When the name cannot be resolved it is tried as
    // given, and the failed open supplies the error number for the report.
    auto real = platform::resolve_existing(name);
    fd = ::open(real ? real->c_str() : name.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    print_log_and_console("Cannot open %s, access=%d, error=%d \n", file_name, access, errno);
    abort_run("Run aborted.");
  }
  binary_stream_slot& b = g.slots[k];
  // Echo settings belong to the stream number, not to the file: they are saved across the clearing
  // of the slot and apply to the next file opened in it.
  int32_t trace[3] = {b.trace[0], b.trace[1], b.trace[2]};
  int32_t level = b.trace_level;
  // Normally null after a close, but a close whose last write failed leaves its buffer behind, and
  // it is released here.
  delete[] b.buffer;
  b = binary_stream_slot{};
  b.trace[0] = trace[0];
  b.trace[1] = trace[1];
  b.trace[2] = trace[2];
  b.trace_level = level;
  b.fd = fd;
  std::snprintf(b.file_name, sizeof b.file_name, "%s", file_name);
  b.full_name = full;
  b.binary_marker = 32768;
  b.buffer = new char[kBufferBytes];
  return k;
}

int open_binary_read(const char* file_name) {
  if (!platform::resolve_existing(file_name))
    abort_run("Attempt to open binary read file %s, which does not exist.", file_name);
  int s = open_binary_stream(file_name, kOpenReadOnly);
  slot(s).access = 1;
  trace_open(s, "Opening binary input file %s as stream %d.\n");
  return s;
}

// The check for a writing stream comes before the removal, although open_binary_stream repeats it,
// because by then the old file would be gone. Without replace, an existing file stops the run.
int open_binary_write(const char* file_name, int replace) {
  refuse_if_open_for_writing(file_name, full_name_of(file_name), kOpenCreate);
  if (platform::exists(file_name)) {
    if (!replace) abort_run("Attempt to overwrite binary file %s.\n", file_name);
    platform::remove_file(file_name);
  }
  int s = open_binary_stream(file_name, kOpenCreate);
  slot(s).access = 2;
  trace_open(s, "Opening binary output file %s as stream %d.\n");
  return s;
}

// A null or empty name means no output and gives stream 0, which the read and write functions
// refuse. As replace is 0, the run stops if the file is still there after back_up_file.
int open_binary_output(const char* file_name) {
  if (!file_name || !*file_name) return 0;
  back_up_file(file_name, "");
  int s = open_binary_write(file_name, 0);
  print_log_and_console("Open output file %s.\n", file_name);
  return s;
}

int open_binary_read_write(const char* file_name) {
  int s = open_binary_stream(file_name, kOpenReadWrite);
  slot(s).access = 3;
  trace_open(s, "Opening binary read/write file %s as stream %d.\n");
  return s;
}

// Does nothing for a stream that is not open, so a second close is harmless. Waiting bytes are
// written first, and that can stop the run.
void close_binary(int s) {
  if (!is_open(s)) return;
  binary_stream_slot& b = slot(s);
  if (g.open_trace > 0) print_log("Closing file %s, freeing binary stream %d.\n", b.file_name, s);
  if (b.wlen) {
    // When the last write stops the run by an exception, the descriptor is still closed and the
    // slot marked free before the exception goes on.
    int fd = b.fd;
    try {
      flush_writes(s);
    } catch (...) {
      ::close(fd);
      b.fd = -1;
      throw;
    }
  }
  ::close(b.fd);
  b.fd = -1;
  b.file_name[0] = 0;
  b.full_name.clear();
  b.binary_marker = 0;
  b.access = 0;
  delete[] b.buffer;
  b.buffer = nullptr;
  if (g.open_trace > 1) print_open_binaries(0);
}

void close_all_binaries() {
  if (!g.slots) return;
  int32_t keep = g.open_trace;
  // Keeps the one-line message for each close but not the list of open streams after every one;
  // the level is put back at the end.
  if (g.open_trace == 2) g.open_trace = 1;
  for (int k = 1; k <= kBinaryStreams; ++k) close_binary(k);
  g.open_trace = keep;
}

void set_binary_open_trace(int level) { g.open_trace = level; }

void print_open_binaries(int console) {
  print_log_and_console_if(console, "     Binary files open:\n");
  if (!g.slots) return;
  for (int k = 1; k <= kBinaryStreams; ++k) {
    if (g.slots[k].fd < 0) continue;
    print_log_and_console_if(console, "          %s", g.slots[k].file_name);
    if (g.slots[k].access & 1) print_log_and_console_if(console, " Read");
    if (g.slots[k].access & 2) print_log_and_console_if(console, " Write");
    print_log_and_console_if(console, " as stream %d.\n", k);
  }
}

// Mode 0 accepts a short read, mode 2 accepts all or nothing, and any other mode needs every byte.
// Example: of 100 bytes asked, 40 found returns 40 in mode 0 and stops the run in modes 1 and 2;
// none found returns 0 in modes 0 and 2.
int32_t read_binary(int s, void* buffer, int32_t bytes, int mode, const char* where) {
  check_escape("");
  if (!is_open(s)) {
    if (s == 0) abort_run("Attempt to read from binary stream 0 at %s.  Unassigned stream number?", where);
    abort_run("Attempt to read from binary stream %d, not open at %s.\n", s, where);
  }
  binary_stream_slot& b = slot(s);
  if (b.binary_marker != 32768) {
    print_log_and_console("At %s, attempt binary read from stream %d, file %s, which is", where, s,
                          b.file_name);
    print_log_and_console(" not in binary mode.\n");
    abort_run("Run aborted");
  }
  if (!(b.access & 1)) {
    print_log("At %s, attempt binary read from stream %d, file %s, which is", where, s, b.file_name);
    print_log(" not in open for read.\n");
    abort_run("Run aborted");
  }
  if (bytes < 0) bytes = 0;
  int64_t start = b.pos;
  if (tracing(s))
    print_log("Try to read %d bytes from %s at %s, starting at %ld.\n", bytes, b.file_name, where,
              long(start));
  int64_t got = buffered_read(s, static_cast<char*>(buffer), bytes);
  if (got < 0) got = 0;
  if (tracing(s)) print_log("%d bytes read--new starting position=%ld.\n", int(got), long(b.pos));
  if (got == bytes || mode == 0) return int32_t(got);
  if (mode == 2) {
    if (got == 0) return 0;
    print_log_and_console("Binary read on stream %d, file %s, at %s, unsuccessful.\n", s,
                          b.file_name, where);
    print_log_and_console("%d bytes read, %u or zero expected.\n", int(got), unsigned(bytes));
    abort_run("Run aborted");
  }
  print_log_and_console("Binary read on stream %d, file %s, at %s, unsuccessful.\n", s,
                        b.file_name, where);
  print_log_and_console("%d bytes of %u read.\n", int(got), unsigned(bytes));
  abort_run("Run aborted");
}

// The count returned means the bytes were accepted, not that they are on the disc. A count of zero
// or less writes nothing, but only after the stream has passed its checks.
int32_t write_binary_raw(int s, const void* data, int32_t bytes) {
  check_escape("");
  if (!is_open(s)) {
    if (s == 0) abort_run("Attempt to write to binary stream 0.  Unassigned stream number?");
    abort_run("Attempt to write to binary stream %d, not open.\n", s);
  }
  binary_stream_slot& b = slot(s);
  if (b.binary_marker != 32768) {
    print_log_and_console("Attempt binary write to stream %d, file %s, which is", s, b.file_name);
    print_log_and_console(" not in binary mode.\n");
    abort_run("Run aborted--binfiles--8");
  }
  if (!(b.access & 2)) {
    print_log_and_console("Attempt binary write to stream %d, file %s, which is", s, b.file_name);
    print_log_and_console(" not in open for write.\n");
    abort_run("Run aborted--binfiles--9");
  }
  if (bytes <= 0) return 0;
  int64_t start = b.pos;
  buffered_write(s, static_cast<const char*>(data), bytes);
  if (tracing(s)) print_log("Write %d bytes to %s at %ld.\n", bytes, b.file_name, long(start));
  return bytes;
}

int32_t write_binary(int s, const void* data, int32_t bytes) {
  // A failed or short write is found when the bytes reach the disc, and stops
  // the run there with the full-disc report.
  return write_binary_raw(s, data, bytes);
}

// Reads what write_binary_string wrote: a 2-byte length, the text and a zero byte, so "ABC" takes
// 2 + 4 bytes and needs a capacity of at least 4. Returns the length without the zero.
int read_binary_string(int s, char* buffer, int capacity, const char* where) {
  check_escape("");
  int16_t length = 0;
  read_binary(s, &length, 2, 1, where);
  if (length < 0 || length + 1 > capacity)
    abort_run("Attempt to read %d bytes into %d byte array at %s.\n", length, capacity, where);
  read_binary(s, buffer, length + 1, 1, where);
  if (buffer[length] != 0) {
    print_log("%d byte string was not zero-terminated as expected.", length);
    // Ends the text so that the message below can print it.
    buffer[length] = 0;
    abort_run("Internal error %s, --%s\n", where, buffer);
  }
  return length;
}

// A null text is written like an empty one: length 0 and the zero byte, 3 bytes in all. The 16-bit
// length sets the limit of 32,767 characters.
void write_binary_string(int s, const char* text) {
  check_escape("");
  size_t n = text ? std::strlen(text) : 0;
  if (n > 32767) abort_run("Attempt to write a %d byte string to %s.", int(n), get_binary_name(s));
  int16_t length = int16_t(n);
  write_binary(s, &length, 2);
  write_binary(s, text ? text : "", int32_t(n + 1));
}

// Writes a 4-byte count, a 2-byte item size and then the items. A null pointer gives a count of 0
// and so only the 6 header bytes. The item size must fit in 16 bits.
void write_heap_array(int s, const void* pointer, int item_size, int32_t count) {
  if (!pointer) count = 0;
  if (is_open(s) && tracing(s))
    print_log("Writing heap array, %d %d byte items to %s\n", count, item_size, get_binary_name(s));
  int32_t c = count;
  int16_t size = int16_t(item_size);
  write_binary(s, &c, 4);
  write_binary(s, &size, 2);
  int64_t bytes = int64_t(count) * item_size;
  const char* p = static_cast<const char*>(pointer);
  while (bytes > 0) {
    // write_binary takes a 32-bit count, so large arrays go out in pieces of at most 1,073,741,824
    // bytes. 200,000,000 items of 12 bytes make 2,400,000,000: two full pieces and one of
    // 252,516,352.
    int32_t chunk = bytes > (1 << 30) ? (1 << 30) : int32_t(bytes);
    write_binary(s, p, chunk);
    p += chunk;
    bytes -= chunk;
  }
}

// Only sets the position; waiting bytes are not written here. A position past the end is accepted:
// a read there finds nothing, and a write extends the file.
void seek_binary(int s, int64_t position) {
  if (!is_open(s))
    not_open(s, "Attempt to seek with binary stream %d, not open.\n",
             "Attempt to seek with binary stream 0.  Unassigned stream number?");
  binary_stream_slot& b = slot(s);
  if (tracing(s)) print_log("Seek %s to %ld\n", b.file_name, long(position));
  if (position < 0)
    abort_run("Attempt to seek binary stream %d, file %s, unsuccessful.", s, b.file_name);
  b.pos = position;
}

void seek_binary_relative(int s, int64_t offset) {
  if (!is_open(s))
    not_open(s, "Attempt to seek with binary stream %d, not open.\n",
             "Attempt to seek with binary stream 0.  Unassigned stream number?");
  binary_stream_slot& b = slot(s);
  if (tracing(s)) print_log("Seek %s to %ld from current position.\n", b.file_name, long(offset));
  if (b.pos + offset < 0)
    abort_run("Attempt to seek binary stream %d, file %s, unsuccessful.", s, b.file_name);
  b.pos += offset;
}

int64_t tell_binary(int s) {
  if (!is_open(s))
    not_open(s, "Attempt TELL with binary stream %d, not open.\n",
             "Attempt TELL with binary stream 0.  Unassigned stream number?");
  return slot(s).pos;
}

int64_t get_binary_size(int s) {
  if (!is_open(s))
    not_open(s, "Ask for size of binary stream %d, not open.\n",
             "Ask for size of binary stream 0.  Unassigned stream number?");
  binary_stream_slot& b = slot(s);
  struct stat st {};
  ::fstat(b.fd, &st);
  int64_t size = int64_t(st.st_size);
  // Waiting bytes can reach past the end of the file on disc and count as part of it. With 100
  // bytes on disc and 50 waiting at offset 80, the size is 130.
  if (b.wlen && b.wstart + b.wlen > size) size = b.wstart + b.wlen;
  return size;
}

// Negative when the position has been moved past the end: size 100 and position 120 give -20.
int64_t get_binary_bytes_left(int s) { return get_binary_size(s) - tell_binary(s); }

// Accepts any stream number, so that messages can name a stream that is 0 or not open.
const char* get_binary_name(int s) {
  char* b = g.names.next();
  if (s == 0) std::snprintf(b, 257, "#0");
  else if (!is_open(s)) std::snprintf(b, 257, "#%d UNDEFINED", s);
  else std::snprintf(b, 257, "%.256s", slot(s).file_name);
  return b;
}

void set_binary_echo(int s, int flag) {
  if (!is_open(s))
    not_open(s, "Attempt set echo for binary stream %d, not open.\n",
             "Attempt to set echo for binary stream 0.  Unassigned stream number?");
  slot(s).trace[slot(s).trace_level] = flag;
}

int get_binary_echo(int s) {
  if (!is_open(s))
    not_open(s, "Attempt get echo for binary stream %d, not open.\n",
             "Attempt to get echo for binary stream 0.  Unassigned stream number?");
  return slot(s).trace[slot(s).trace_level];
}

// Saves the current flag by moving up one level, to be undone by pop_binary_echo. From level 0 two
// pushes fit; the third stops the run.
void push_binary_echo(int s, int flag) {
  if (!is_open(s))
    not_open(s, "Attempt set echo for binary stream %d, not open.\n",
             "Attempt to set echo for binary stream 0.  Unassigned stream number?");
  binary_stream_slot& b = slot(s);
  if (b.trace_level >= 2) abort_run("Previous echo stack more than %d deep.", 3);
  b.trace_level += 1;
  b.trace[b.trace_level] = flag;
}

// Extra pops stay at level 0, and a stream that is already closed is ignored.
void pop_binary_echo(int s) {
  if (!is_open(s)) return;
  if (slot(s).trace_level > 0) slot(s).trace_level -= 1;
}

void reset_binary_echoes() {
  if (!g.slots) return;
  for (int k = 1; k <= kBinaryStreams; ++k) {
    if (g.slots[k].fd < 0) continue;
    g.slots[k].trace_level = 0;
    g.slots[k].trace[0] = g.slots[k].trace[1] = g.slots[k].trace[2] = 0;
  }
}

// Closes the files without writing out waiting bytes, so call close_all_binaries first when the
// files must be complete. Echo settings and the open trace also return to their start values.
void reset_binfiles() {
  if (g.slots) {
    for (int k = 1; k <= kBinaryStreams; ++k) {
      if (g.slots[k].fd >= 0) ::close(g.slots[k].fd);
      delete[] g.slots[k].buffer;
    }
    delete[] g.slots;
  }
  g = BinaryState{};
}

}  // namespace runtime
