/*
 * Sends messages to stdout and the log, and keeps the shared state behind them: counters, open
 * files, the arena and the random streams, all in the one MessageState that msg() hands out. A
 * line error prints the lexer's position and current token, then throws LineAbort or, at fifteen
 * errors, goes through fatal_error, which closes the run's files and throws ProgramExit. Records
 * and names come from arena_alloc, which moves a pointer through committed memory and calls
 * commit_more when that runs out. Nothing in the arena is freed singly; reset_messages drops it
 * whole and puts the state back to its defaults.
 */
#include "netcompare/frontend/messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "netcompare/frontend/control.h"
#include "netcompare/frontend/lexer.h"
#include "netcompare/frontend/netdb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"

namespace zov {

namespace {
MessageState g_msg;

const char* kNotice = "Netlist comparer of the TAVO suite. Built for 64-bit Linux.";

// Formatting uses up a va_list, so the log needs a copy taken before stdout is written. Without an
// open log the text goes to stdout alone.
void vboth(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  std::vfprintf(stdout, fmt, ap);
  if (g_msg.log) std::vfprintf(g_msg.log, fmt, copy);
  va_end(copy);
}

void both(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void both(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vboth(fmt, ap);
  va_end(ap);
}

void both_text(const std::string& s) { both("%s", s.c_str()); }

// The common part of the line errors: position, number, text, echo.
// Returns the error count after the message.
void report_line_message(const std::string& text, bool allow_warning) {
  // The position and the token marked in the echo come from the lexer as it stands now, so a
  // reader must report before it moves on to another token or line.
  LexState& L = lex();
  both("LINE :%d ", L.line_number);
  both("IN FILE :%s\n", L.file_name.c_str());
  std::string t = text;
  // A leading '^' turns the message into a warning where the caller allows that. Otherwise the
  // mark is only removed and the message counts as an error. Warnings and errors are numbered
  // separately.
  if (allow_warning && !t.empty() && t[0] == '^') {
    t.erase(0, 1);
    ++g_msg.warnings;
    both("WARNING #%d: ", g_msg.warnings);
  } else {
    if (!t.empty() && t[0] == '^') t.erase(0, 1);
    ++g_msg.errors;
    both("ERROR #%d : ", g_msg.errors);
  }
  both("%s\n", t.c_str());
  echo_error_line(L.tok_start, L.tok_end);
}
}  // namespace

MessageState& msg() { return g_msg; }

// Formats twice: the first pass only measures, on a copy because the second pass still needs ap.
// The second pass is given size + 1 bytes, so the closing null lands on the string's own
// terminator. A failed or empty format gives an empty string.
std::string vformat_text(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  return s;
}

std::string format_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat_text(fmt, ap);
  va_end(ap);
  return s;
}

// The pointers are cleared after closing, so a second call does nothing and later messages skip
// the closed log.
void close_run_files() {
  if (g_msg.log) {
    std::fclose(g_msg.log);
    g_msg.log = nullptr;
  }
  if (g_msg.rand_out) {
    std::fclose(g_msg.rand_out);
    g_msg.rand_out = nullptr;
  }
}

namespace {
struct ArenaRegion {  // an address range of the arena
  ArenaRegion* prev;
  // map and map_size are the range as mmap gave it and are what munmap needs; base is the first 2
  // MB boundary inside it, where records begin.
  void* map;
  size_t map_size;
  char* base;
  // Memory from base up to here can be read and written; from here to end it is only reserved, and
  // touching it faults.
  char* committed;
  char* end;
};
}  // namespace

// Every pointer handed out by arena_alloc is dead after this, and no destructors run for the
// records. The region headers live on the heap, outside the mappings, so each is deleted on its
// own after its prev link has been read.
void reset_messages() {
  close_run_files();
  auto* r = static_cast<ArenaRegion*>(g_msg.blocks);
  while (r) {
    ArenaRegion* prev = r->prev;
    ::munmap(r->map, r->map_size);
    delete r;
    r = prev;
  }
  g_msg = MessageState{};
}

void print_message(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vboth(fmt, ap);
  va_end(ap);
}

void print_to_log(const char* fmt, ...) {
  if (!g_msg.log) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_msg.log, fmt, ap);
  va_end(ap);
}

// Counts as an error even when the text starts with '^', and does not test the limit of fifteen
// errors itself.
void abort_line_with_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(fmt, ap);
  va_end(ap);
  report_line_message(text, false);
  throw LineAbort{};
}

// Abandons the line even when a leading '^' made the message a warning. The fifteenth error ends
// the run instead of the line, since fatal_error does not return.
void abort_line_with_message(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(fmt, ap);
  va_end(ap);
  report_line_message(text, true);
  if (g_msg.errors >= 15) fatal_error("^Too many errors. ZOV run cancelled.");
  throw LineAbort{};
}

void abort_line_model_not_defined(const char* text, const std::string& model) {
  report_line_message(text, true);
  both("Models are learned from *.SCHMODEL cards (*.SCHMODEL %s TYPE); .MODEL cards are not read.\n",
       model.empty() ? "name" : model.c_str());
  if (g_msg.errors >= 15) fatal_error("^Too many errors. ZOV run cancelled.");
  throw LineAbort{};
}

// Unlike the abort functions this one returns, so the caller goes on with the same line. The
// result is the total of errors so far, and a warning leaves it unchanged.
int report_error_or_warning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(fmt, ap);
  va_end(ap);
  report_line_message(text, true);
  if (g_msg.errors >= 15) fatal_error("^Too many errors. ZOV run cancelled.");
  return g_msg.errors;
}

// A leading '^' here means that the message has no input line to point at, so only the text is
// printed. Without it the lexer's position and the marked line are added. The run ends by the
// exception ProgramExit(10), so callers' destructors still run if it is caught further up.
void fatal_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vformat_text(fmt, ap);
  va_end(ap);
  // stdout is buffered and stderr is not, so earlier messages are flushed first to come out ahead
  // of the fatal one.
  std::fflush(stdout);
  auto err = [](const std::string& s) {
    std::fputs(s.c_str(), stderr);
    if (g_msg.log) std::fputs(s.c_str(), g_msg.log);
  };
  if (!text.empty() && text[0] == '^') {
    err(text.substr(1));
  } else {
    LexState& L = lex();
    err(format_text("LINE :%d ", L.line_number));
    err(format_text("IN FILE :%s\n", L.file_name.c_str()));
    err("FATAL ERROR :" + text + "\n");
    // The echo goes where the other messages go.
    FILE* saved = stdout;
    (void)saved;
    std::fflush(stdout);
    echo_error_line(L.tok_start, L.tok_end);
  }
  err("\n");
  std::fflush(stderr);
  close_run_files();
  throw platform::ProgramExit(10);
}

void check_error_count() {
  LexState& L = lex();
  // Clears the line position and the saved include levels whether or not there were errors.
  // Warnings alone do not stop the run.
  L.line_number = 0;
  L.phys = 0;
  L.stack.clear();
  if (g_msg.errors > 0)
    fatal_error("^There are %d warning(s) and %d error(s).\nCannot run ZOV.", g_msg.warnings,
                g_msg.errors);
}

void echo_error_line(size_t start, size_t end) {
  const std::string& line = lex().line;
  // Drop a trailing line end so that the echo stays on one line.
  size_t len = line.size();
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  // The token offsets may lie beyond the text once the line end is cut off. Clamping them keeps
  // the substr calls below in range and the unsigned differences from wrapping.
  if (start > len) start = len;
  if (end > len) end = len;
  if (end < start) end = start;
  while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  std::string out;
  // With no token left before the end of the line, empty marks are put after the text. A line over
  // 75 characters shows just its last 72.
  if (start >= len) {
    if (len <= 75)
      out = line.substr(0, len) + "<<>>";
    else
      out = "..." + line.substr(len - 72, 72) + "<<>>";
  } else if (len <= 75) {
    out = line.substr(0, start) + "<<" + line.substr(start, end - start) + ">>" +
          line.substr(end, len - end);
  } else {
    // b, t and a are the lengths before, in and after the token. For a line of 200 with the token
    // at 100 to 110 they are 100, 10 and 90.
    long b = long(start), t = long(end - start), a = long(len - end);
    // The token gets what the rest of the line leaves of 75 columns, but at least 37, and no more
    // than its own length. In the example 75 - 92 - 100 is negative, so room becomes 37 and then
    // 10.
    long room = 75 - (a + 2) - b;
    if (room < 37) room = 37;
    if (room > t) room = t;
    std::string tok;
    if (t <= room) {
      tok = "<<" + line.substr(start, size_t(t)) + ">>";
    } else {
      // A token that is too long keeps its two ends. With room 37, half is 17, which gives 17 + 3
      // + 17 characters and four for the marks, 41 in all.
      long half = (room - 3) / 2;
      if (half < 1) half = 1;
      tok = "<<" + line.substr(start, size_t(half)) + "..." +
            line.substr(end - size_t(half), size_t(half)) + ">>";
    }
    // The columns left over are split around the token, and what a short left part does not use
    // goes to the right. In the example the marked token takes 14, so left_room is 30 and
    // right_room is 75 - 14 - 30 = 31.
    long left_room = (75 - long(tok.size())) / 2;
    long right_room = 75 - long(tok.size()) - std::min(b, left_room);
    // Three columns are the least that hold the dots. A smaller value would make the subtraction
    // of 3 below negative, and so a huge size_t.
    if (left_room < 3) left_room = 3;
    if (right_room < 3) right_room = 3;
    std::string before = b > left_room
                             ? "..." + line.substr(start - size_t(left_room - 3), size_t(left_room - 3))
                             : line.substr(0, start);
    std::string after = a > right_room ? line.substr(end, size_t(right_room - 3)) + "..."
                                       : line.substr(end, size_t(a));
    out = before + tok + after;
  }
  both_text(out + "\n\n");
}

// ---------------------------------------------------------------- files

std::string input_file_path(const std::string& name) {
  // The input path goes in front of relative names only; an absolute name stays as it is apart
  // from its separators.
  std::string n = platform::normalize_separators(name);
  const std::string& path = lex().input_path;
  if (!path.empty() && !platform::is_absolute(n)) return platform::join_path(path, n);
  return n;
}

// Does not return null: a failure to open ends the run. The name is compared with the saved
// include levels as it was given, before the input path is added, and a match is reported as a
// nested include.
FILE* open_input_file(const std::string& name, std::string* opened) {
  for (const InputLevel& l : lex().stack)
    if (l.file_name == name) fatal_error("Nested Include files.");
  std::string n = input_file_path(name);
  if (opened) *opened = n;
  FILE* f = nullptr;
  // A directory leaves f null and so gets the same message as a file that cannot be opened.
  if (!platform::is_directory(n)) f = platform::open_read(n, "rb");
  if (!f) fatal_error("^FATAL ERROR :<<%s>> cannot be opened for reading.", n.c_str());
  return f;
}

FILE* open_input_binary(const std::string& name) { return open_input_file(name); }

// The input path is not applied to output names, and an existing file is emptied by the "wb" mode.
FILE* open_output_file(const std::string& name) {
  std::string n = platform::normalize_separators(name);
  FILE* f = std::fopen(n.c_str(), "wb");
  if (!f) fatal_error("^FATAL ERROR :<<%s>> cannot be opened for writing.", n.c_str());
  return f;
}

// ---------------------------------------------------------------- arena

// The arena is one bump pointer in a large reserved address range, which is
// made usable in chunks of huge pages where the system has them: a large
// netlist spreads its records over a gigabyte and the comparison walks them
// in no order, so with small pages nearly every step would miss the address
// cache.  Records lie at rising addresses in the order they were made, which
// the orders of the comparison rely on where colours tie.  Pages are zero
// when first touched, as the records expect.
namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kReserve = size_t(64) << 30;

void reserve_region(size_t at_least) {
  // Rounds up to a whole number of 2 MB pages, so 3 MB becomes 4 MB. The mask works because
  // kHugePage is a power of two.
  size_t need = (at_least + kHugePage - 1) & ~(kHugePage - 1);
  size_t span = need > kReserve ? need : kReserve;
  // A limit on the address space takes a smaller range; the next one is
  // asked for just above it, to keep the addresses rising.
  auto* last = static_cast<ArenaRegion*>(g_msg.blocks);
  void* hint = last ? static_cast<char*>(last->map) + last->map_size : nullptr;
  void* p = MAP_FAILED;
  for (;;) {
    // PROT_NONE with MAP_NORESERVE takes addresses but no memory yet. The extra huge page leaves
    // room to move base up to a 2 MB boundary and still have the full span behind it.
    p = ::mmap(hint, span + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // After a refusal the span is halved, 64 GB to 32 GB to 16 GB, for as long as the half still
    // holds the request and is at least 64 MB.
    if (p != MAP_FAILED || span / 2 < need || span / 2 < (size_t(64) << 20)) break;
    span /= 2;
  }
  if (p == MAP_FAILED) fatal_error("^Insufficient memory");
  auto* r = new ArenaRegion;
  r->prev = static_cast<ArenaRegion*>(g_msg.blocks);
  r->map = p;
  r->map_size = span + kHugePage;
  r->base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
  r->committed = r->base;
  r->end = r->base + span;
  g_msg.blocks = r;
  g_msg.free_ptr = r->base;
  // Nothing is committed yet, so there are no free bytes until commit_more opens the first chunk.
  g_msg.free_bytes = 0;
}

// Makes the next chunk of the region usable: at least n bytes more.
void commit_more(size_t n) {
  auto* r = static_cast<ArenaRegion*>(g_msg.blocks);
  // What remains of the old region is left unused when the request does not fit, because a record
  // must lie in one piece.
  if (!r || size_t(r->end - g_msg.free_ptr) < n) {
    reserve_region(n);
    r = static_cast<ArenaRegion*>(g_msg.blocks);
  }
  size_t used = size_t(r->committed - r->base);
  // Each step doubles the committed size, 2 MB, 4 MB, 8 MB and so on, until steps stay at 64 MB.
  // This keeps the number of mprotect calls low without opening far more than a small run needs.
  size_t step = used < kHugePage ? kHugePage : used > (size_t(64) << 20) ? size_t(64) << 20 : used;
  char* want = g_msg.free_ptr + n;
  char* to = r->committed + step;
  // A request larger than the step extends the chunk to the next 2 MB boundary past its end.
  // committed thus stays on a page boundary, as mprotect requires.
  if (to < want) to = r->base + ((size_t(want - r->base) + kHugePage - 1) & ~(kHugePage - 1));
  if (to > r->end) to = r->end;
  if (::mprotect(r->committed, size_t(to - r->committed), PROT_READ | PROT_WRITE) != 0)
    fatal_error("^Insufficient memory");
#ifdef MADV_HUGEPAGE
  ::madvise(r->committed, size_t(to - r->committed), MADV_HUGEPAGE);
#endif
  r->committed = to;
  // free_ptr has not moved, so the unused tail of the last chunk joins the new one and no gap
  // arises within a region.
  g_msg.free_bytes = size_t(to - g_msg.free_ptr);
}
}  // namespace

void* arena_alloc(size_t n) {
  // Sizes are rounded up to 8, so 13 bytes take 16, and every record starts on an 8-byte boundary.
  // Types that need stricter alignment do not fit here. A request of 0 takes nothing and returns
  // the address that the next record will get.
  n = (n + 7) & ~size_t(7);
  if (g_msg.free_bytes < n) commit_more(n);
  char* p = g_msg.free_ptr;
  g_msg.free_ptr += n;
  g_msg.free_bytes -= n;
  g_msg.arena_total += int64_t(n);
  return p;
}

namespace {
constexpr size_t kHugeTable = size_t(1) << 20;  // smaller tables come from the heap
}

// Large blocks come zeroed from mmap, small ones from malloc with undefined contents, so callers
// must not count on zeros. Failure throws bad_alloc, as an allocator for containers has to, and
// does not go through fatal_error.
void* huge_page_alloc(size_t bytes) {
  if (bytes < kHugeTable) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(p, size, MADV_HUGEPAGE);
#endif
  return p;
}

// bytes must be the size asked for at allocation: it decides between free and munmap and gives the
// length to unmap.
void huge_page_free(void* p, size_t bytes) {
  if (!p) return;
  if (bytes < kHugeTable) return std::free(p);
  ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

char* store_name_space(size_t length) {
  char* p = static_cast<char*>(arena_alloc(length + 1));
  // name_bytes counts the exact length with its end, while arena_total counts the rounded size: a
  // name of 5 characters adds 6 to the one and 8 to the other.
  g_msg.name_bytes += int64_t(length + 1);
  return p;
}

char* store_name(const char* text) {
  size_t n = std::strlen(text);
  char* p = store_name_space(n);
  std::memcpy(p, text, n + 1);
  return p;
}

char* store_text(const std::string& text) {
  char* p = static_cast<char*>(arena_alloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// A slash or backslash is left to join_path. A sep of 0 joins the two texts with nothing between
// them.
std::string join_with_separator(const std::string& first, const std::string& second, char sep) {
  if (sep == '/' || sep == '\\') return platform::join_path(first, second);
  std::string s = first;
  if (sep) s += sep;
  s += second;
  return s;
}

// A closing dot asks for no extension and is itself removed, so "chip." gives "chip". Otherwise
// ext, which must bring its own dot, is added only if the file name part has none.
std::string apply_default_extension(const std::string& name, const char* ext) {
  if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1);
  std::string base = platform::file_name_of(name);
  if (base.find('.') == std::string::npos) return name + ext;
  return name;
}

// ---------------------------------------------------------------- random

void seed_random(int32_t value, int stream) {
  // The value is widened before its sign is changed, because the smallest int32_t has no positive
  // counterpart in 32 bits. A seed of 0 becomes 1, since a state of 0 would yield 0 for ever.
  int64_t v = value < 0 ? -int64_t(value) : value;
  g_msg.rand_state[stream] = v == 0 ? 1u : uint32_t(v % 2147483647);
}

// A multiplicative generator modulo 2^31 - 1, with the product formed in 64 bits so that it cannot
// overflow. From state 1 it gives 16807 and then 282475249. The state is the last result, so each
// stream repeats exactly from the same seed.
int32_t next_random(int stream) {
  uint64_t s = uint64_t(g_msg.rand_state[stream]) * 16807u % 2147483647u;
  g_msg.rand_state[stream] = uint32_t(s);
  return int32_t(s);
}

namespace {
void open_rand_trace() {
  // Both kinds of random number share this trace file, and whichever is drawn first opens it. The
  // seeds printed are the stream states at that moment.
  if (!run().opt.debug2 || g_msg.rand_out) return;
  g_msg.rand_out = open_output_file("rand.out");
  std::fprintf(g_msg.rand_out, "Random Seed[0] = %d\n", int(g_msg.rand_state[0]));
  std::fprintf(g_msg.rand_out, "  Random Seed[1] = %d\n", int(g_msg.rand_state[1]));
  std::fprintf(g_msg.rand_out, "UNIQUE RANDOM NUMBERS\n");
  std::fprintf(g_msg.rand_out, "---------------------\n");
}
}  // namespace

// Numbers are unique across both streams, since they share random_seen. The first call also sets
// up the "RANDOM" number list, to which each number is added in the order drawn.
int32_t unique_random(int stream) {
  if (g_msg.first_unique) {
    g_msg.first_unique = false;
    open_rand_trace();
    DbState& D = db();
    EntryHeader* e = lookup_name(D.number_lists, "RANDOM");
    if (!e) e = add_entry<NumberList>(D.number_lists, "RANDOM");
    if (!e) fatal_error("^Internal error. Random number instance.");
    g_msg.random_list = static_cast<NumberList*>(lookup_name(D.number_lists, "RANDOM"));
    if (!g_msg.random_list) fatal_error("^Internal error. Random number find.");
  }
  int32_t v;
  do {
    v = next_random(stream);
  } while (v == 0 || g_msg.random_seen.count(v));
  g_msg.random_seen.insert(v);
  push_number(g_msg.random_list, v);
  if (g_msg.rand_out) std::fprintf(g_msg.rand_out, stream == 0 ? "%d\n" : "  %d\n", int(v));
  return v;
}

// These numbers are neither checked against random_seen nor added to it, so they may repeat. They
// do advance the same stream states as unique_random, so a change in the order of calls changes
// the numbers that follow.
int32_t next_match_random(int stream) {
  if (g_msg.first_match) {
    g_msg.first_match = false;
    open_rand_trace();
    if (g_msg.rand_out) {
      std::fprintf(g_msg.rand_out, "\nRANDOM NUMBERS USED FOR MATCHED DEVICES\n");
      std::fprintf(g_msg.rand_out, "---------------------------------------\n");
    }
  }
  int32_t v;
  do {
    v = next_random(stream);
  } while (v == 0);
  if (g_msg.rand_out) std::fprintf(g_msg.rand_out, stream == 0 ? "%d\n" : "  %d\n", int(v));
  return v;
}

// ---------------------------------------------------------------- boxes

void print_zov_banner() {
  // The version set here is also the one that print_run_summary shows.
  g_msg.version = 1.15;
  g_msg.program = "ZOV";
  both("\n! %s    %s %3.2f\n! %s\n!\n\n", "TAVO: ZOV", "version", g_msg.version, kNotice);
}

void print_duz_banner() {
  g_msg.version = 1.14;
  g_msg.program = "DUZ";
  both("\n! %s    %s %3.2f\n! %s\n!\n\n", "TAVO: DUZ", "version", g_msg.version, kNotice);
}

std::string centred_box_line(const std::string& text) {
  std::string t = text;
  // The inner width of 71 is odd, so a text of even length gets one blank in front to make both
  // margins equal. "ABCD" becomes 5 characters with 33 blanks on each side. A text over 71 gets no
  // margin and widens the box.
  if (t.size() % 2 == 0) t = " " + t;
  long pad = (71 - long(t.size())) / 2;
  if (pad < 0) pad = 0;
  return "##" + std::string(size_t(pad), ' ') + t + std::string(size_t(pad), ' ') + "##\n";
}

// 75 is the inner width of 71 plus the two marks at either end of a box line.
static const std::string kHashLine(75, '#');

void print_section_box(FILE* f, const char* line1, const char* line2) {
  std::fprintf(f, "%s\n", kHashLine.c_str());
  std::fputs(centred_box_line(line1).c_str(), f);
  std::fputs(centred_box_line(line2).c_str(), f);
  std::fprintf(f, "%s\n", kHashLine.c_str());
}

// All seven entries must be non-null; an empty string gives a blank box line.
void print_title_box(FILE* f, const char* const lines[7]) {
  std::fprintf(f, "%s\n", kHashLine.c_str());
  for (int i = 0; i < 7; ++i) std::fputs(centred_box_line(lines[i]).c_str(), f);
  std::fprintf(f, "%s\n", kHashLine.c_str());
}

void print_column_heading(FILE* f, const char* first, const char* second) {
  std::fprintf(f, "\n");
  // Each side is 13 + 11 + 12 = 36 columns wide, matching the blank lines below, and a heading
  // over 11 characters is cut.
  std::fprintf(f, "%-13s%-11.11s%-12s | %-13s%-11.11s%-12s\n", "", first, "", "", second, "");
  std::fprintf(f, "%-36.36s | %-36.36s\n", "", "");
  std::fprintf(f, "%-36.36s | %-36.36s\n", "", "");
}

void print_run_summary(FILE* f) {
  // The date and elapsed time are fixed by the first call, so later reports show the same values.
  // The memory figure is read anew each time.
  if (!g_msg.summary_done) {
    g_msg.summary_done = true;
    std::time_t now = std::time(nullptr);
    char buf[64] = "";
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
    g_msg.date_text = buf;
    long s = long(now - g_msg.start_time);
    // The system clock may have been set back during the run; a negative time is shown as 0. As a
    // worked case, 3725 seconds print as 1 hrs 2 mins 5 secs.
    if (s < 0) s = 0;
    if (s == 0)
      g_msg.elapsed_text = format_text("%d sec", int(s));
    else if (s < 60)
      g_msg.elapsed_text = format_text("%d secs", int(s));
    else if (s < 3600)
      g_msg.elapsed_text = format_text("%d mins %d secs", int(s / 60), int(s % 60));
    else if (s < 86400)
      g_msg.elapsed_text =
          format_text("%d hrs %d mins %d secs", int(s / 3600), int(s % 3600 / 60), int(s % 60));
    else
      g_msg.elapsed_text = format_text("%d days %d hrs %d mins %d secs", int(s / 86400),
                                       int(s % 86400 / 3600), int(s % 3600 / 60), int(s % 60));
  }
  std::fprintf(f, "%s\n", kHashLine.c_str());
  // The columns add up to the box width: 2 + 15 + 20 + 3 + 33 + 2 = 75. Longer names lose their
  // end.
  std::fprintf(f, "##%-15s%-20s : %-33.33s##\n", "", "CONTROL FILE", g_msg.control_name.c_str());
  std::fprintf(f, "##%-15s%-20s : %-33.33s##\n", "", "FIRST NETLIST", g_msg.first_name.c_str());
  std::fprintf(f, "##%-15s%-20s : %-33.33s##\n", "", "SECOND NETLIST", g_msg.second_name.c_str());
  std::fprintf(f, "##%-15s%-20s : %-33.33s##\n", "", "DATE & TIME", g_msg.date_text.c_str());
  std::fprintf(f, "##%-15s%-20s : %-33.33s##\n", "", "ELAPSED TIME", g_msg.elapsed_text.c_str());
  std::fprintf(f, "##%-15s%-20s : %-15lld bytes%-12s##\n", "", "MEMORY ALLOCATED",
               static_cast<long long>(g_msg.arena_total), "");
  std::fprintf(f, "##%-15s%-20s : %-33.2f##\n", "", "ZOV VERSION", g_msg.version);
  std::fprintf(f, "%s\n", kHashLine.c_str());
}

void log_memory_usage(const char* phase) {
  print_to_log("    Memory allocated after %s : Total =  %lld bytes. Names = %lld bytes.\n", phase,
               static_cast<long long>(g_msg.arena_total),
               static_cast<long long>(g_msg.name_bytes));
}

void log_device_net_totals(SubcktRecord* c, int stage, const char* phase) {
  // A null record logs nothing. stage indexes both totals arrays without a check, so the caller
  // must keep it in range.
  if (!c) return;
  print_to_log("    Total devices after %s : Devices = %d  Nets = %d\n", phase,
               int(c->dev_totals[stage]), int(c->net_totals[stage]));
}

}  // namespace zov
