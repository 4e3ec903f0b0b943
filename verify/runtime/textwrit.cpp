/*
 * Sends text to numbered output files through a fixed table of slots, each holding a stdio file,
 * its name and a large buffer. The formatting writers turn their arguments into one finished text
 * and pass it to write_text, which puts out held text first, then serves the console, the file and
 * the echo copies in that order. A block for a plain stream skips stdio and goes straight to the
 * file descriptor. The open routines allocate the table on first use, and a slot is free exactly
 * when its file pointer is null. Failed writes and closes end in abort_run.
 */
#include "platform/program.h"
#include "verify/runtime/textwrit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "verify/runtime/console.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/stacks.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/utility.h"

namespace runtime {

namespace {

// A command file of a large run is hundreds of megabytes: the buffer is
// large enough that writing it costs few system calls.
constexpr size_t kTextBuffer = size_t(1) << 18;

struct text_write_slot {
  FILE* file = nullptr;
  char file_name[258] = {};
  // Stays allocated when the file is closed, so the next file in this slot uses it again. It must
  // outlive the open file, because stdio writes through it.
  std::unique_ptr<char[]> buffer;
  uint8_t echo_level = 0;
};

struct TextWriteState {
  text_write_slot* slots = nullptr;  // 11 slots, slot 0 never used
  EchoStack echo;
  int32_t write_check = 0;
  // Set while all_is_well runs, so that a write made from inside the check does not start the
  // check again.
  int32_t in_check = 0;
  int32_t reopen_after_write = 0;
  NameRing<81> names;
  // The stream whose text a writer still keeps (hold_text_stream).
  int held_stream = 0;
  void (*held_release)() = nullptr;
};
TextWriteState g;
// Kept outside g on purpose: reset_textwrit replaces g, and the exit handler must still be
// registered only once.
bool release_at_exit = false;

// The text a writer keeps for the stream (any stream: 0) goes out now.
void release_held(int stream) {
  // Does nothing unless the given stream is the held one. The hold is cleared before the call
  // because the release routine writes to the same stream, and that write would otherwise come
  // back here.
  if (!g.held_stream || (stream != 0 && stream != g.held_stream)) return;
  void (*release)() = g.held_release;
  g.held_stream = 0;
  g.held_release = nullptr;
  if (release) release();
}

bool valid(int stream) { return stream >= 1 && stream <= kTextWriteStreams; }
bool open(int stream) { return valid(stream) && g.slots && g.slots[stream].file; }

// Must follow fopen directly, since setvbuf is only allowed before the first operation on the
// file.
void give_buffer(text_write_slot& s) {
  if (!s.buffer) s.buffer.reset(new char[kTextBuffer]);
  if (std::setvbuf(s.file, s.buffer.get(), _IOFBF, kTextBuffer) != 0)
    abort_run("Cannot buffer text file %s\n", s.file_name);
}

// Closes a stream's file.  The text still in the buffer goes to the disc
// here, so a failure now (a full disc) is a failed write like any other.
// The slot is already free; a log that failed is no log any more.
void close_file(int stream, FILE* file, const std::string& name) {
  if (std::fclose(file) != 0) {
    if (stream == run.log_stream) run.log_stream = 0;
    console_printf("Error writing to file %d, %s--cannot write:\n", stream, name.c_str());
    abort_run("Run aborted--textwrit--3");
  }
}

// Closes the file and opens it again for appending, which hands the buffered text to the system.
// Mode "w" would empty what was written so far. The slot's pointer is null during the close, so an
// abort there does not find a half-closed file.
void reopen(int stream) {
  release_held(stream);
  text_write_slot& s = g.slots[stream];
  FILE* old = s.file;
  s.file = nullptr;
  close_file(stream, old, s.file_name);
  s.file = std::fopen(s.file_name, "a");
  if (!s.file && stream == run.log_stream) run.log_stream = 0;
  if (!s.file) abort_run("Cannot append to text_write file %d, %s.", stream, s.file_name);
  give_buffer(s);
}

}  // namespace

// Later calls return at once. The non-throwing new gives null on failure, so the shortage can be
// reported before the program ends with code 10.
void init_text_write_slots() {
  if (g.slots) return;
  g.slots = new (std::nothrow) text_write_slot[kTextWriteStreams + 1];
  if (!g.slots) {
    console_printf("Try to allocate %d %d byte items for text files.\n", kTextWriteStreams + 1,
                   int(sizeof(text_write_slot)));
    console_printf("%ld bytes free.\n", long(get_free_memory()));
    console_printf("******Not enough memory to run.\n");
    throw platform::ProgramExit(10);
  }
}

// Gives the lowest free number but does not reserve it: the slot counts as taken only once the
// caller has stored an open file in it.
int find_free_text_write_slot(const char* file_name) {
  init_text_write_slots();
  for (int k = 1; k <= kTextWriteStreams; ++k)
    if (!g.slots[k].file) return k;
  abort_run("Attempt to open more than %d text write files simultaneously with %s.",
            kTextWriteStreams, file_name);
}

int open_text_write(const char* file_name) {
  std::string full = complete_file_name(file_name, "", "");
  int k = find_free_text_write_slot(full.c_str());
  text_write_slot& s = g.slots[k];
  s.file = std::fopen(full.c_str(), "w");
  if (!s.file) abort_run("Cannot open text write file \"%s\", error %d", full.c_str(), errno);
  std::snprintf(s.file_name, sizeof s.file_name, "%s", full.c_str());
  s.echo_level = 0;
  give_buffer(s);
  return k;
}

// A missing file is either fatal (must_exist) or created through open_text_write. existed may be
// null; otherwise it receives 0 for a new file and 1 for one that was there.
int open_text_append(const char* file_name, int must_exist, int* existed) {
  std::string full = complete_file_name(file_name, "", "");
  bool there = file_exists(full.c_str());
  if (!there) {
    if (must_exist) {
      print_log_and_console("Attempt to append to non-existent text file %s\n", full.c_str());
      abort_run("Run aborted");
    }
    if (existed) *existed = 0;
    return open_text_write(full.c_str());
  }
  if (existed) *existed = 1;
  int k = find_free_text_write_slot(full.c_str());
  text_write_slot& s = g.slots[k];
  s.file = std::fopen(full.c_str(), "a");
  if (!s.file) abort_run("Cannot open text write file %s to append", full.c_str());
  std::snprintf(s.file_name, sizeof s.file_name, "%s", full.c_str());
  s.echo_level = 0;
  give_buffer(s);
  return k;
}

// An empty or null name gives 0, the number for no stream. The backup has to come before the open,
// which empties an existing file.
int open_text_output(const char* file_name) {
  if (!file_name || !*file_name) return 0;
  back_up_file(file_name, "");
  int k = open_text_write(file_name);
  print_log_and_console("Open text output file %s.\n", file_name);
  return k;
}

// Held text is released while the file is still open. The name is copied because the slot is
// cleared before close_file, which needs it for its error message.
void close_text_write(int stream) {
  if (!open(stream)) return;
  release_held(stream);
  text_write_slot& s = g.slots[stream];
  FILE* file = s.file;
  std::string name = s.file_name;
  s.file = nullptr;
  s.file_name[0] = 0;
  s.echo_level = 0;
  if (stream == run.log_stream) run.log_stream = 0;
  close_file(stream, file, name);
}

void close_all_text_writes() {
  for (int k = 1; k <= kTextWriteStreams; ++k) close_text_write(k);
}

int is_text_write_open(int stream) { return open(stream) ? 1 : 0; }

// Stream 0 and unopened streams get a descriptive text instead of a name. The result lies in a
// ring of 81-byte places, so later calls overwrite it, and names are cut at 80 characters.
const char* get_text_write_name(int stream) {
  char* b = g.names.next();
  if (stream == 0) std::snprintf(b, 81, "#0");
  else if (!open(stream)) std::snprintf(b, 81, "#%d UNDEFINED", stream);
  else std::snprintf(b, 81, "%.80s", g.slots[stream].file_name);
  return b;
}

namespace {

// Writes a text that is already formatted (size bytes; no terminating zero needed).
int write_text(int stream, const char* text, size_t size) {
  // Text the writer kept back was meant to come before this one, so it goes out first.
  if (g.held_stream != 0 && stream == g.held_stream) release_held(stream);
  const std::string_view view(text, size);
  check_escape("");
  if (stream == -1 || g.echo.get()) console_write(view);
  if (stream == -1) return int(size);
  // The text itself is shown as well before the abort, so it is not lost with the bad stream
  // number.
  if (!valid(stream)) {
    print_log_and_console("Attempt to write to text output stream %d.\n", stream);
    if (stream == 0) print_log_and_console("Unassigned stream number?\n");
    print_log_and_console("%.*s", int(size), text);
    if (run.log_stream == 0) {
      console_write("No log file\n");
      pause_to_continue();
    }
    abort_run("Internal error textwrit--1");
  }
  if (!open(stream)) {
    print_log_and_console("Attempt to write to unopened text output stream %d.\n", stream);
    print_log_and_console("%.*s", int(size), text);
    abort_run("Run aborted.");
  }
  text_write_slot& s = g.slots[stream];
  bool check_failed = false;
  // A failed check marks the spot on the console and in the file at once, but the abort waits
  // until the normal write and its echo copies are done.
  if (g.write_check && !g.in_check) {
    g.in_check = 1;
    check_failed = !all_is_well();
    g.in_check = 0;
    if (check_failed) {
      const char* head = "\n*************************Error found at:*************\n";
      console_write(head);
      console_write(view);
      std::fputs(head, s.file);
      std::fwrite(text, 1, size, s.file);
    }
  }
  // The streams are written from one thread: no lock per line.
  size_t written = fwrite_unlocked(text, 1, size, s.file);
  // A short count shows that this write failed, while ferror also catches an error left from
  // earlier. Because of the buffer, a full disc may show up several writes after the text that met
  // it.
  if (written != size || std::ferror(s.file)) {
    console_printf("Error writing to file %d, %s--cannot write:\n", stream, s.file_name);
    console_write(view);
    abort_run("Run aborted--textwrit--3");
  }
  int result = int(size);
  // The log is left out because copying its text into the log would write to the same stream
  // again. Level 1 copies to the log, a higher level to the console too.
  if (s.echo_level != 0 && stream != run.log_stream) {
    if (s.echo_level == 1) result = print_log("%.*s", int(size), text);
    else result = print_log_and_console("%.*s", int(size), text);
  }
  if (check_failed) {
    g.write_check = 0;
    abort_run("Run aborted--textwrit--2");
  }
  if (g.reopen_after_write && open(stream)) reopen(stream);
  return result;
}

}  // namespace

int write_text_stream_v(int stream, const char* format, va_list args) {
  Formatted f(format, args);
  return write_text(stream, f.c_str(), f.size());
}

int write_text_stream_text(int stream, const std::string& text) {
  return write_text(stream, text.c_str(), text.size());
}

int write_text_stream_text(int stream, const char* text, size_t size) { return write_text(stream, text, size); }

int write_text_stream(int stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = write_text_stream_v(stream, format, ap);
  va_end(ap);
  return r;
}

// A positive echo forces the console copy on, a negative one off, and 0 leaves the current flag.
// Stream 0 with a positive echo becomes -1, the console alone; otherwise nothing is written. The
// finished text is passed on with "%s" so that percent signs in it are not read as formats.
int write_text_stream_echo(int echo, int stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  if (stream == 0 && echo <= 0) return 0;
  if (echo > 0) push_console_echo(1);
  else if (echo < 0) push_console_echo(0);
  int r = write_text_stream(stream == 0 ? -1 : stream, "%s", f.c_str());
  if (echo != 0) pop_console_echo();
  return r;
}

bool text_stream_plain(int stream) {
  if (!open(stream) || stream == run.log_stream) return false;
  return g.slots[stream].echo_level == 0 && !g.echo.get() && !g.write_check && !g.reopen_after_write;
}

// Holding a second stream first releases the one held before, while holding the same stream again
// only replaces its routine. A null routine ends the hold without a call. The exit handler still
// works because stdio flushes its files after such handlers have run.
void hold_text_stream(int stream, void (*release)()) {
  if (stream != 0 && g.held_stream != 0 && g.held_stream != stream) release_held(0);
  g.held_stream = release ? stream : 0;
  g.held_release = stream ? release : nullptr;
  if (g.held_stream && !release_at_exit) {
    release_at_exit = true;
    std::atexit([] { release_held(0); });
  }
}

int write_text_stream_block(int stream, const char* text, size_t size) {
  if (!text_stream_plain(stream)) return write_text(stream, text, size);
  release_held(stream);
  check_escape("");
  text_write_slot& s = g.slots[stream];
  // The buffered text first, then the block straight from where it lies.
  bool ok = std::fflush(s.file) == 0;
  // Later buffered text follows the block correctly, since stdio writes through this same
  // descriptor and its file position.
  const int fd = fileno(s.file);
  size_t done = 0;
  // One call may take only part of the block, so the loop goes on from done. An interrupted call
  // is repeated, and a result of 0 counts as failure, which keeps the loop from running for ever.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  if (!ok) {
    console_printf("Error writing to file %d, %s--cannot write:\n", stream, s.file_name);
    console_write(std::string_view(text, size));
    abort_run("Run aborted--textwrit--3");
  }
  return int(size);
}

// Stream 0 sets the level on the streams open now, except the log; a stream opened later starts at
// 0 again.
void set_text_echo(int stream, int level) {
  if (stream == 0) {
    for (int k = 1; k <= kTextWriteStreams; ++k)
      if (open(k) && k != run.log_stream) g.slots[k].echo_level = uint8_t(level);
    return;
  }
  if (!valid(stream)) {
    print_log_and_console("Attempt to set echo on text output stream %d.\n", stream);
    if (run.log_stream == 0) {
      console_write("No log file\n");
      pause_to_continue();
    }
    abort_run("Internal error textwrit--1");
  }
  if (!open(stream)) abort_run("Attempt set echo on unopened text output stream %d.\n", stream);
  g.slots[stream].echo_level = uint8_t(level);
}

void set_console_echo(int flag) { g.echo.set(flag); }
void push_console_echo(int flag) { g.echo.push(flag); }
void pop_console_echo() { g.echo.pop(); }
int get_console_echo() { return g.echo.get(); }
void reset_console_echo() { g.echo.reset(); }

void set_write_check(int flag) { g.write_check = flag; }
void set_reopen_after_write(int flag) { g.reopen_after_write = flag; }

void reopen_text_write(int stream) {
  if (stream == 0) {
    for (int k = 1; k <= kTextWriteStreams; ++k)
      if (open(k)) reopen(k);
    return;
  }
  if (open(stream)) reopen(stream);
}

// Held text goes out while its file is open. The files are closed before the slots are deleted,
// because fclose still writes from the buffers the slots own.
void reset_textwrit() {
  if (g.slots && open(g.held_stream)) release_held(0);
  if (g.slots) {
    for (int k = 1; k <= kTextWriteStreams; ++k)
      if (g.slots[k].file) std::fclose(g.slots[k].file);
    delete[] g.slots;
  }
  g = TextWriteState{};
}

}  // namespace runtime
