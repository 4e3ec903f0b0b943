/*
 * Reads text files line by line through numbered streams and selects where debug output goes.
 * Opening a file fills a slot; each read takes a line from the slot's block buffer, copies it to
 * the caller and, if the stream was opened with a back-up depth, into a ring. Backing up only
 * moves the ring's position, and the next reads replay from it before the file is touched again.
 * The error reports also take their line from the ring. Streams, echo setting and debug state
 * share the one object g, which reset_textread returns to its initial state.
 */
#include "platform/program.h"
#include "verify/runtime/textread.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "verify/runtime/console.h"
#include "verify/runtime/filename.h"
#include "verify/runtime/stacks.h"
#include "verify/runtime/textutil.h"
#include "verify/runtime/textwrit.h"

namespace runtime {

namespace {

// Size of one block read from the file. It does not limit the length of a line, as take_line joins
// the pieces of a line that crosses blocks.
constexpr int kReadBuffer = 65536;

// Everything belonging to one open file. Closing assigns a fresh slot, which frees the vectors but
// not the descriptor, so that must be closed first.
struct text_read_slot {
  int fd = -1;  // -1 = slot free
  char file_name[258] = {};
  int32_t line_length = 0;
  int32_t backup_depth = 0;
  // Lines handed out less lines backed up, so it goes down as well as up. It is the line number
  // used in problem reports.
  int32_t lines_read = 0;
  int32_t end_of_file = 0;
  std::vector<char> ring;  // backup_depth lines of line_length + 1 bytes
  // Position of the line handed out last; -1 until a line has been stored.
  int32_t ring_index = -1;
  // How many lines the next reads take from the ring before going on in the file.
  int32_t lines_backed_up = 0;
  int32_t log_flag = 0;
  int32_t physical_lines = 0;  // lines taken from the file
  std::vector<char> buffer;
  std::vector<char> line;  // one line as read, before it is handed out
  int bpos = 0, blen = 0;
  bool read_error = false;
  // Each ring line takes line_length + 1 bytes. take_line lets through at most line_length - 1
  // characters, so the line and its null fit.
  char* ring_line(int k) { return ring.data() + size_t(k) * size_t(line_length + 1); }
};

struct TextReadState {
  // Allocated by the first open and then kept until reset_textread.
  text_read_slot* slots = nullptr;  // 6 slots, slot 0 never used
  int32_t check = 0;
  EchoStack echo;
  NameRing<257> names;
  int32_t debug_stream = 0;
  int32_t debug_saved[10] = {};
  int32_t debug_level = 0;
  int32_t debug_allowed = 1;
};
TextReadState g;

// The range and the slot array are tested before the slot is looked at, so any number may be
// passed, even before the first open.
bool is_open(int s) { return s >= 1 && s <= kTextReadSlots && g.slots && g.slots[s].fd >= 0; }

// The checks every routine of a stream makes first.
void check_stream(int s, const char* out_of_range, const char* unopened) {
  if (s < 1 || s > kTextReadSlots) {
    print_log_and_console(out_of_range, s);
    if (s == 0) print_log_and_console("Unassigned stream number?\n");
    abort_run("Run aborted.");
  }
  if (!is_open(s)) abort_run(unopened, s);
}

// Fills the buffer; false at the end of the file.
bool fill(text_read_slot& t) {
  for (;;) {
    ssize_t n = ::read(t.fd, t.buffer.data(), t.buffer.size());
    // A read interrupted by a signal is no error and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Tells the caller that false means a failure here and not the end of the file.
      t.read_error = true;
      return false;
    }
    t.bpos = 0;
    t.blen = int(n);
    return n > 0;
  }
}

// One line of the file into out (without its line end); 0 at the end of the
// file, -1 when the line is too long, -2 on a read error.
int take_line(text_read_slot& t, char* out) {
  const int limit = t.line_length - 1;
  int n = 0;
  // Separates the end of the file from a last line without a line end. If the file ends in "ab",
  // the loop breaks with any set and "ab" is still returned as a line.
  bool any = false;
  for (;;) {
    if (t.bpos >= t.blen && !fill(t)) {
      if (t.read_error) return -2;
      break;
    }
    any = true;
    const char* start = t.buffer.data() + t.bpos;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', size_t(t.blen - t.bpos)));
    int chunk = nl ? int(nl - start) : t.blen - t.bpos;
    // Also bounds the copy below. With a line length of 81, 80 characters and a '\r' pass and
    // become 80. 81 ordinary characters pass here too, but fail the test after the loop.
    if (n + chunk > limit + 1) return -1;  // room for a '\r' that is dropped below
    std::memcpy(out + n, start, size_t(chunk));
    n += chunk;
    t.bpos += chunk;
    if (nl) {
      // Steps over the line end, which is not part of the line.
      t.bpos += 1;
      break;
    }
  }
  if (!any) return 0;
  if (n > 0 && out[n - 1] == '\r') --n;
  if (n > limit) return -1;
  out[n] = 0;
  return 1;
}

}  // namespace

namespace {
// Takes the first free slot from 1 to last_slot, which must not exceed kTextReadSlots, the last
// index allocated. Failure to open ends the run, so the returned number always refers to an open
// stream.
int open_in_slots(int last_slot, const char* file_name, int line_length, int backup_depth,
                  int check) {
  std::string full = complete_file_name(file_name, "", "");
  if (!g.slots) {
    // One more than the number of slots, since numbering starts at 1 and 0 means no stream.
    g.slots = new (std::nothrow) text_read_slot[kTextReadSlots + 1];
    if (!g.slots) {
      console_write("******Not enough memory to allocate text read files.\n");
      throw platform::ProgramExit(10);
    }
  }
  int k = 1;
  while (k <= last_slot && g.slots[k].fd >= 0) ++k;
  if (k > last_slot)
    abort_run("Attempt to open more than %d text read files simultaneously with %s.",
              last_slot, full.c_str());
  int fd = platform::open_read_fd(full);
  if (fd < 0) abort_run("Cannot open input file %s", full.c_str());
  text_read_slot& t = g.slots[k];
  // Clears what an earlier file left in the slot, such as its end-of-file mark and its counts.
  t = text_read_slot{};
  t.fd = fd;
  std::snprintf(t.file_name, sizeof t.file_name, "%s", full.c_str());
  // At least 2, which leaves room for one character and the null.
  t.line_length = line_length < 2 ? 2 : line_length;
  t.backup_depth = backup_depth < 0 ? 0 : backup_depth;
  t.ring_index = -1;
  if (t.backup_depth > 0) t.ring.assign(size_t(t.backup_depth) * size_t(t.line_length + 1), 0);
  t.buffer.resize(kReadBuffer);
  // Holds line_length characters, the longest text take_line copies before it drops a '\r', with
  // room for the null.
  t.line.resize(size_t(t.line_length) + 2);
  // There is one setting for all streams, so the latest open decides it for those already open
  // too.
  g.check = check;
  return k;
}
}  // namespace

// Searches the slots up to kTextReadStreams, while the token variant below searches up to
// kTextReadSlots. Both share the same slots and numbering.
int open_text_read(const char* file_name, int line_length, int backup_depth, int check) {
  return open_in_slots(kTextReadStreams, file_name, line_length, backup_depth, check);
}

int open_token_text_read(const char* file_name, int line_length, int backup_depth, int check) {
  return open_in_slots(kTextReadSlots, file_name, line_length, backup_depth, check);
}

// Returns 1 with a line or 0 with an empty one at the end of the file; errors end the run. The
// caller's buffer must hold as many bytes as the line length given at open.
int read_text_line(int s, char* buffer) {
  check_escape("");
  check_stream(s, "Attempt to read from text input stream %d.\n",
               "Attempt to read from unopened text input stream %d.\n");
  text_read_slot& t = g.slots[s];
  if (g.check && all_is_well() != 1)
    abort_run("\"all_is_well\" fails  while reading file %s", t.file_name);
  // Comes before the end-of-file test, so lines backed up after the end was reached can still be
  // read. Replayed lines are counted again in lines_read, but are neither echoed nor logged a
  // second time.
  if (t.lines_backed_up > 0) {
    t.ring_index = (t.ring_index + 1) % t.backup_depth;
    std::strcpy(buffer, t.ring_line(t.ring_index));
    t.lines_backed_up -= 1;
    t.lines_read += 1;
    return 1;
  }
  // Once the end was met the file is not read again, and further calls keep returning 0.
  if (t.end_of_file) {
    buffer[0] = 0;
    if (g.echo.get()) print_log_and_console("***REREAD after E-O-F\n");
    return 0;
  }
  char* line = t.line.data();
  int r = take_line(t, line);
  if (r == 0) {
    t.end_of_file = 1;
    buffer[0] = 0;
    if (g.echo.get()) print_log_and_console("***READ E-O-F\n");
    if (t.log_flag) print_log("---------End of file %s\n", t.file_name);
    return 0;
  }
  if (r == -2) abort_run("Error reading %s", t.file_name);
  // Counted before the length test so that the message names the line that is too long.
  t.physical_lines += 1;
  if (r == -1)
    abort_run("Line %d of %s is longer than %d characters.", t.physical_lines, t.file_name,
              t.line_length - 1);
  std::strcpy(buffer, line);
  t.lines_read += 1;
  if (g.echo.get()) print_log_and_console("Read \"%s\"\n", buffer);
  if (t.backup_depth > 0) {
    // The oldest line is overwritten once the ring is full, so no more than backup_depth lines can
    // be taken back.
    t.ring_index = (t.ring_index + 1) % t.backup_depth;
    std::strcpy(t.ring_line(t.ring_index), buffer);
  }
  if (t.log_flag) print_log("%s\n", buffer);
  return 1;
}

void back_up_text_line(int s) {
  check_escape("");
  check_stream(s, "Attempt back up text input stream %d.\n",
               "Attempt to back up unopened text input stream %d.\n");
  text_read_slot& t = g.slots[s];
  // A stream opened with depth 0 stops here at the first attempt, as 0 >= 0.
  if (t.lines_backed_up >= t.backup_depth)
    abort_run("Attempt to back up text read file %s more than %d lines", t.file_name,
              t.backup_depth);
  t.lines_backed_up += 1;
  t.lines_read -= 1;
  // Steps back with wrap-around. With depth 3 and index 0 it becomes 2, and the next read advances
  // it to 0 and hands out that same line again.
  t.ring_index = t.ring_index <= 0 ? t.backup_depth - 1 : t.ring_index - 1;
}

// Copies a recent line without changing the reading position; lines_back 0 is the line handed out
// last. Returns 0 and leaves buffer untouched when the ring cannot supply the line.
int get_previous_line(int s, int lines_back, char* buffer) {
  check_escape("");
  check_stream(s, "Attempt to read previous text form input stream %d.\n",
               "Attempt to read previous text from unopened text input stream %d.\n");
  text_read_slot& t = g.slots[s];
  if (g.check && all_is_well() != 1)
    abort_run("\"all_is_well\" fails  while reading file %s", t.file_name);
  if (lines_back < 0 || lines_back >= t.backup_depth || lines_back >= t.lines_read ||
      t.backup_depth == 0 || t.ring_index < 0)
    return 0;
  // The remainder of a negative number is negative in C++, hence the added depth: index 0, one
  // line back and depth 3 give (-1 + 3) % 3 = 2.
  int k = ((t.ring_index - lines_back) % t.backup_depth + t.backup_depth) % t.backup_depth;
  std::strcpy(buffer, t.ring_line(k));
  return 1;
}

void print_previous_lines(int s, int count, const char* heading) {
  if (heading && *heading) console_write(heading);
  if (!is_open(s)) return;
  std::vector<char> line(size_t(g.slots[s].line_length) + 2);
  // Counts down to 0, so up to count + 1 lines appear with the oldest first, and those the ring
  // lacks are left out.
  for (int back = count; back >= 0; --back)
    if (get_previous_line(s, back, line.data())) console_printf("%s\n", line.data());
}

int get_lines_read(int s) {
  check_stream(s, "Attempt to get lines read from text input stream %d.\n",
               "Attempt to get lines read from unopened text input stream %d.\n");
  return g.slots[s].lines_read;
}

void set_text_read_log(int s, int flag) {
  check_stream(s, "Attempt set log for text input stream %d.\n",
               "Attempt set log for unopened text input stream %d.\n");
  g.slots[s].log_flag = flag;
}

void close_text_read(int s) {
  // Closing a stream that is not open does nothing, which lets close_all_text_reads go through all
  // slots.
  if (!is_open(s)) return;
  ::close(g.slots[s].fd);
  g.slots[s] = text_read_slot{};
}

void close_all_text_reads() {
  for (int k = 1; k <= kTextReadSlots; ++k) close_text_read(k);
}

// The result lies in storage owned by g.names, so the caller must not free it. Any stream number
// is accepted, open or not.
const char* get_text_read_name(int s) {
  char* b = g.names.next();
  if (s == 0) std::snprintf(b, 257, "#0");
  else if (!is_open(s)) std::snprintf(b, 257, "#%d UNDEFINED", s);
  else std::snprintf(b, 257, "%.256s", g.slots[s].file_name);
  return b;
}

// The pointer leads into the ring, where later reads can overwrite the line and closing frees it.
// A stream opened with depth 0 always gives an empty text.
const char* get_last_text_line(int s) {
  if (!is_open(s)) return "";
  text_read_slot& t = g.slots[s];
  if (t.backup_depth == 0 || t.ring_index < 0) return "";
  return t.ring_line(t.ring_index);
}

void set_read_echo(int flag) { g.echo.set(flag); }
void push_read_echo(int flag) { g.echo.push(flag); }
void pop_read_echo() { g.echo.pop(); }
int get_read_echo() { return g.echo.get(); }
void reset_read_echo() { g.echo.reset(); }

// Prints file, line number and the line itself, with columns characters from the 1-based column
// marked by angle brackets. With is_error set it then ends the run; otherwise it prints the
// message and returns.
void report_text_read_problem(int s, int column, int columns, int is_error, const char* message) {
  const char* name = is_open(s) ? g.slots[s].file_name : "";
  int line_no = is_open(s) ? g.slots[s].lines_read : 0;
  if (is_error) print_log_and_console("Error in file %s, line %d", name, line_no);
  else print_log_and_console("*****WARNING**** In file %s, line %d", name, line_no);
  std::string line = get_last_text_line(s);
  if (column < 1 || columns < 1) {
    print_log_and_console(":\n");
    print_log_and_console("%s", line.c_str());
    print_log_and_console("\n");
  } else {
    print_log_and_console(", column %d:\n", column);
    std::string marked = line;
    // Leaves room for the two marks, which bring the text to 1023 characters at most.
    if (marked.size() > 1021) marked.resize(1021);
    size_t open_at = size_t(column - 1);
    size_t close_at = size_t(column - 1) + size_t(columns);  // after the last marked character
    if (close_at > marked.size()) close_at = marked.size();
    if (open_at > marked.size()) open_at = marked.size();
    // The closing mark goes in first, because inserting the opening one would shift its place. For
    // ABCDE with column 2 and 3 columns, the places are 4 and 1, and the result is A<BCD>E.
    marked.insert(close_at, 1, '>');
    marked.insert(open_at, 1, '<');
    print_log_and_console("%s\n", marked.c_str());
  }
  if (is_error) abort_run("%s", message ? message : "");
  if (message && *message) {
    print_wrapped_text(1, run.log_stream, "%s", message);
    print_log_and_console("\n");
  }
}

void report_text_read_warning(int s, int column, int columns, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  std::string m(f.view().substr(0, 2047));
  // The text is already formatted and is passed on as an argument, never as a format, so a percent
  // sign in it does no harm.
  report_text_read_problem(s, column, columns, 0, m.c_str());
}

void report_text_read_error(int s, int column, int columns, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  std::string m(f.view().substr(0, 2047));
  report_text_read_problem(s, column, columns, 1, m.c_str());
  abort_run("%s", m.c_str());  // not reached
}

// ---- Debug output -------------------------------------------------------------------

void allow_debug_output(int flag) {
  // Turning output off also forgets the current stream. Allowing it again does not bring that
  // back; it has to be set anew.
  if (!flag && g.debug_stream != 0) g.debug_stream = 0;
  g.debug_allowed = flag;
}

// Stream 0 turns debug output off, -1 sends it to the console, and any other number must be an
// open text output stream. The change is noted on the new target and, if a location is given, also
// in the log when that is a different stream.
void set_debug_stream(int stream, const char* where) {
  if (!g.debug_allowed || stream == g.debug_stream) return;
  if (stream != 0 && stream != -1 && !is_text_write_open(stream))
    abort_run("Assign debug output to unopened text output stream %d.\n", stream);
  g.debug_stream = stream;
  bool has_where = where && *where;
  if (stream != 0) {
    write_text_stream_echo(1, stream == -1 ? 0 : stream, "\n*-*-*Set debug %d", stream);
    if (has_where) write_text_stream_echo(1, stream == -1 ? 0 : stream, " at %s", where);
    write_text_stream_echo(1, stream == -1 ? 0 : stream, "\n");
  }
  if (has_where && run.log_stream != stream && run.log_stream != 0)
    write_text_stream(run.log_stream, "\n*-*-*Set debug %d at %s\n", stream, where);
}

// Saves the current stream and switches without the checks and notes of set_debug_stream. Each
// push needs a pop_debug_stream to restore what was there before.
void push_debug_stream(int stream) {
  if (g.debug_level >= 9) abort_run("Previous debug stack more than %d deep.", 10);
  g.debug_saved[g.debug_level] = g.debug_stream;
  g.debug_level += 1;
  g.debug_stream = stream;
}

void pop_debug_stream() {
  // A pop without a matching push leaves the stream as it is.
  if (g.debug_level > 0) {
    g.debug_level -= 1;
    g.debug_stream = g.debug_saved[g.debug_level];
  }
}

int get_debug_stream() { return g.debug_stream; }

int check_debug_stack() {
  // One saved entry still counts as balanced; from two on the depth is reported and 0 returned.
  if (g.debug_level <= 1) return 1;
  write_text_stream_echo(1, run.log_stream, "ndebugs=%d\n", g.debug_level);
  return 0;
}

void debug_print(int echo, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted f(format, ap);
  va_end(ap);
  check_escape("");
  // Tested before the stream is looked at, so a call can find damage even while debug output is
  // off. The text then goes to the log to show which call noticed it.
  if (all_is_well() != 1) {
    set_write_check(0);
    write_text_stream_echo(1, run.log_stream, "************Error found at\n");
    write_text_stream_echo(1, run.log_stream, "%s", f.c_str());
    abort_run("Run aborted--debug_wr--1");
  }
  if (g.debug_stream == 0) return;
  if (g.debug_stream == -1) {
    console_write(f.view());
    return;
  }
  write_text_stream_echo(echo, g.debug_stream, "%s", f.c_str());
}

void reset_textread() {
  if (g.slots) {
    for (int k = 1; k <= kTextReadSlots; ++k)
      if (g.slots[k].fd >= 0) ::close(g.slots[k].fd);
    // The state holds a plain pointer, so the slots must be deleted before the assignment below
    // overwrites it.
    delete[] g.slots;
  }
  g = TextReadState{};
}

}  // namespace runtime
