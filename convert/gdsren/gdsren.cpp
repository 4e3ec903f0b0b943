// GDSREN: copies a GDSII Stream file record by record and renames its
// structures on the way, in STRNAME and SNAME records, from a map file (as
// GDSIN writes it) or by changing every name to upper or lower case.  The
// renaming must be one-to-one; structures that the map file does not list are
// reported.
#include "convert/gdsren/gdsren.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/common/names.h"
#include "convert/common/stream.h"
#include "formats/bytes.h"
#include "platform/files.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace {

const char kUsage[] =
    "Usage:\n"
    "   GDSREN [input_stream_file [output_stream_file]] ([map_file] | /L | /U | /H)\n"
    "\n"
    "The input_stream_file, output_stream_file, and map_file names may include\n"
    "directory names.  Their default extensions are .SF, .SF, and .MAP,\n"
    "respectively.  The input and output Stream file names cannot be the same.\n"
    "GDSREN will prompt you for any required file names you don't specify on the\n"
    "command line.  You MAY specify one of the following flags:\n"
    "\n"
    "       /H  Print this Help message and exit.\n"
    "       /L  Change all structure names to Lower case.\n"
    "       /U  Change all structure names to Upper case.\n"
    "\n"
    "If you do not specify a flag, GDSREN renames structures using a map file.\n"
    "Map files are usually created by GDSIN and modified using a text editor.\n"
    "See the contents of an existing .MAP file or \\QZWIN\\DOC\\GDSREN.TXT for\n"
    "details.\n";

// Bounds the whole table: map file entries and names met only in the Stream file together.
constexpr size_t kMaxStructures = 64000;
constexpr size_t kMaxMapLine = 5000;

struct Structure {
  std::string old_name;
  std::string new_name;
  bool listed = false;  // given in the map file
};

// State of one run. The table keeps renamings in the order they were added, map file entries first
// and then names first met while copying, so gdsren_main tells the two groups apart by position.
// The index holds table positions, so rows must not be removed or reordered.
struct Run {
  std::vector<Structure> table;
  std::unordered_map<std::string, size_t> index;
  int errors = 0;
  std::string map_name, err_name, input, output;
  FILE* err = nullptr;
  platform::AtomicFile out;
  int case_change = 0;  // 'L' or 'U'

  ~Run() {
    if (err) std::fclose(err);
  }

  // Opens the error log on first use, so a run with nothing to report creates none. Without a map
  // file err_name stays empty and the result is null.
  FILE* error_file() {
    if (!err && !err_name.empty()) err = std::fopen(err_name.c_str(), "w");
    return err;
  }

  // Prints to the console and the error file.
  void both(const std::string& s) {
    std::fputs(s.c_str(), stdout);
    if (FILE* e = error_file()) std::fputs(s.c_str(), e);
  }

  // Ends the run with exit code 10 by throwing, so that destructors still close the log and the
  // input lock. An output already open is discarded. With system set, the text for a nonzero errno
  // is added, which is why callers clear errno beforehand.
  [[noreturn]] void abort(const std::string& message, bool system = false) {
    std::fputs(message.c_str(), stdout);
    if (system && errno) std::printf("System reports: %s\n", std::strerror(errno));
    std::fputs("\nTask aborted", stdout);
    if (out.is_open()) {
      out.discard();
      std::fputs(" -- output Stream file deleted.", stdout);
    }
    std::fputs("\n", stdout);
    throw platform::ProgramExit(10);
  }

  // Callers look the name up first: for a name already present, emplace would keep the old index
  // entry while the table grew by a second row.
  size_t add(const std::string& old_name, const std::string& new_name, bool listed) {
    if (table.size() >= kMaxStructures) {
      std::printf("***** Too many structures *****\n");
      std::printf("GDSREN cannot handle a file with more than %d unique structures\n", int(kMaxStructures));
      std::printf("Task aborted\n");
      if (out.is_open()) out.discard();
      throw platform::ProgramExit(10);
    }
    table.push_back({old_name, new_name, listed});
    index.emplace(old_name, table.size() - 1);
    return table.size() - 1;
  }

  // Counts the error and prints the line with characters from to to-1 between << and >>. The text
  // starts 60 characters before the end of the mark, or at the mark if that is earlier: from 70,
  // to 80 starts at 20, while from 5, to 90 gives 30 and is pulled back to 5.
  void line_error(int line_no, const std::string& line, size_t from, size_t to, const std::string& msg) {
    ++errors;
    std::string s = tools::format("***** Line %d -- %s *****\n", line_no, msg.c_str());
    size_t start = to > 60 ? to - 60 : 0;
    if (start > from) start = from;
    s += line.substr(start, from - start) + "<<" + line.substr(from, to - from) + ">>" + line.substr(to) + "\n\n";
    both(s);
  }

  void read_map(FILE* f);
  int one_to_one();
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }

// A faulty line is reported and skipped and reading goes on, so one run shows the errors of the
// whole file; gdsren_main stops afterwards if there were any.
void Run::read_map(FILE* f) {
  std::string line;
  int line_no = 0;
  while (tools::read_text_line(f, line, kMaxMapLine)) {
    ++line_no;
    // The content ends at a '!' that no backslash protects.
    size_t end = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        // Skips whatever follows a backslash: in A\!B the '!' belongs to the name, while in A\\!B
        // the second backslash is the protected character and the '!' ends the content.
        ++i;
      } else if (line[i] == '!') {
        end = i;
        break;
      }
    }
    std::string content = line.substr(0, end);
    size_t p = 0;
    while (p < content.size() && (content[p] == ' ' || content[p] == '\t')) ++p;
    if (p == content.size()) continue;  // empty or comment
    // Setting bit 0x20 accepts 'M' in either case. The length test comes first to keep content[p +
    // 1] inside the string.
    if (p + 1 >= content.size() || (content[p] | 0x20) != 'm' || content[p + 1] != ':') {
      line_error(line_no, content, p, content.size(), "Line does not start with 'M:' or '!'");
      continue;
    }
    p += 2;
    std::string names[2];
    int got = 0;
    bool bad = false;
    while (!bad) {
      while (p < content.size() && is_separator(content[p])) ++p;
      if (p >= content.size()) break;
      size_t start = p;
      // Tested before decoding, since a third name would be stored past names[1].
      if (got == 2) {
        line_error(line_no, content, start, content.size(), "Expected ! or end of line");
        bad = true;
        break;
      }
      convert::NameDecode d = convert::decode_escaped_name(content, p);
      if (d.error) {
        line_error(line_no, content, start, p, d.error);
        bad = true;
        break;
      }
      if (d.name.size() > convert::kMaxStructureName) {
        line_error(line_no, content, start, p,
                   tools::format("Structure name more than %d characters long", int(convert::kMaxStructureName)));
        bad = true;
        break;
      }
      names[got++] = d.name;
    }
    if (bad) continue;
    if (got == 0) {
      line_error(line_no, content, p, content.size(), "Expected 'old' structure name");
      continue;
    }
    if (index.count(names[0])) {
      // The decoded name may differ from its escaped spelling in the line; if it is not found
      // there, the whole content is marked.
      size_t at = content.find(names[0]);
      line_error(line_no, content, at == std::string::npos ? 0 : at,
                 at == std::string::npos ? content.size() : at + names[0].size(),
                 tools::format("Duplicate declaration of structure name %s", names[0].c_str()));
      continue;
    }
    // A single name maps to itself: 'M: TOP' keeps TOP and counts it as listed, so no warning
    // follows for it.
    add(names[0], got == 2 ? names[1] : names[0], true);
  }
}

// Reports every group of structures that share a new name; returns the
// number of surplus structures.
int Run::one_to_one() {
  std::vector<int32_t> order(table.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  // Sorting by new name puts equal names side by side, so one pass finds each group as positions i
  // to j-1. The table itself stays in place because the index refers to its rows.
  tools::sort_indices(order, [&](int32_t a, int32_t b) {
    return table[size_t(a)].new_name.compare(table[size_t(b)].new_name);
  });
  int surplus = 0;
  bool first = true;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && table[size_t(order[j])].new_name == table[size_t(order[i])].new_name) ++j;
    if (j - i > 1) {
      if (first) both("The mapping was NOT one-to-one.\n\n");
      first = false;
      std::string head =
          tools::format("The following structures were mapped into %s:\n", table[size_t(order[i])].new_name.c_str());
      std::fputs(head.c_str(), stdout);
      if (FILE* e = error_file()) std::fprintf(e, "%s\n", head.c_str());
      for (size_t k = i; k < j; ++k) both(tools::format("       %s\n", table[size_t(order[k])].old_name.c_str()));
      both("\n");
      // One structure may keep the name and the others are surplus: three mapped into TOP add 2.
      surplus += int(j - i - 1);
    }
    i = j;
  }
  return surplus;
}

// The open only shows that the file can be had in this mode; it is closed here and opened again by
// name later.
std::string ask_name(const char* prompt, const char* ext, const char* mode) {
  std::string chosen;
  FILE* f = tools::prompt_open_file(prompt, chosen, ext, false, mode);
  std::fclose(f);
  return chosen;
}

// The output name: the prompt checks that it can be written (appending, so
// that naming the input leaves it whole); a file the check made is removed
// again, the output being written through a temporary name later.
std::string ask_output_name() {
  std::string chosen;
  FILE* f = tools::prompt_open_file("Enter output Stream file name: ", chosen, ".SF", false, "ab");
  // An unknown size counts as 1, so the file is removed only when it is known to be empty.
  bool made = std::ftell(f) == 0 && platform::file_size(chosen).value_or(1) == 0;
  std::fclose(f);
  if (made) platform::remove_file(chosen);
  return chosen;
}

}  // namespace

// Settles the names, locks the input and checks the map before it creates the output. The copy
// loop adds names that the table lacks, so the one-to-one check may have to run after it, and
// commit comes last: an abort before that discards the output.
int gdsren_main(int argc, char** argv) {
  tools::reset_console();
  tools::console().usage = kUsage;
  std::printf("\nGDSREN (Renames structures in a Stream Format file) version 1.01\n\n");
  Run run;
  tools::CommandWords words = tools::split_command_line(argc, argv, "hluHLU");
  for (const tools::FlagWord& f : words.flags) {
    char l = char(f.letter & ~0x20);
    if (f.word.size() != 2 || (l != 'H' && l != 'L' && l != 'U')) {
      std::printf("Invalid option flag: /%c\n\n", f.letter);
      std::fputs(kUsage, stdout);
      return 10;
    }
    if (l == 'H') {
      std::fputs(kUsage, stdout);
      return 10;
    }
    run.case_change = l;
  }
  size_t needed = run.case_change ? 2 : 3;
  if (words.names.size() > needed) {
    std::printf("Command line error -- Too many file names.\n");
    return 10;
  }
  auto name_at = [&](size_t i, const char* prompt, const char* ext, const char* mode) {
    return i < words.names.size() ? tools::default_extension(words.names[i], ext) : ask_name(prompt, ext, mode);
  };
  run.input = name_at(0, "Enter input Stream file name: ", ".SF", "rb");
  run.output = words.names.size() > 1 ? tools::default_extension(words.names[1], ".SF") : ask_output_name();
  if (!run.case_change) run.map_name = name_at(2, "Enter map file name: ", ".MAP", "r");

  formats::FileReader in;
  errno = 0;
  bool opened = in.open(run.input);
  if (opened && tools::is_directory(platform::resolve_existing(run.input).value_or(run.input))) {
    opened = false;  // a directory opens for reading here but holds no records
    errno = EISDIR;
  }
  if (!opened)
    run.abort(tools::format("Could not open file %s\n", platform::absolute_path(run.input).c_str()), true);
  // Others may not write the input while it is copied.
  int lock_fd = platform::open_read_fd(run.input);
  // A shared lock still admits other readers. LOCK_NB makes the call fail at once, instead of
  // waiting, while another process holds an exclusive lock.
  if (lock_fd < 0 || ::flock(lock_fd, LOCK_SH | LOCK_NB) != 0) {
    if (lock_fd >= 0) ::close(lock_fd);
    run.abort(tools::format("Could not open file %s\n", platform::absolute_path(run.input).c_str()), true);
  }
  // Closing the descriptor gives up the lock, so the guard must live until the copy ends; it also
  // acts when abort throws.
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }
  } lock_guard{lock_fd};
  // Naming the input as the output too would overwrite what is being read.
  auto resolved_in = platform::resolve_existing(run.input);
  if (platform::exists(run.output) && resolved_in && platform::same_file(*resolved_in, run.output)) {
    errno = 0;
    run.abort(tools::format("Could not open file %s\nThe input and output Stream files are the same file.\n",
                            platform::absolute_path(run.output).c_str()));
  }

  if (!run.case_change) {
    errno = 0;
    FILE* m = tools::open_file(run.map_name, "r");
    if (!m) run.abort(tools::format("Could not open file %s\n", platform::absolute_path(run.map_name).c_str()), true);
    run.err_name = tools::replace_extension(run.map_name, ".ERR");
    run.read_map(m);
    std::fclose(m);
    run.errors += run.one_to_one();
    if (run.errors) {
      if (run.errors == 1) {
        std::printf("There was 1 mapping error in file %s.\n", run.map_name.c_str());
      } else {
        std::printf("There were %d mapping errors in file %s.\n", run.errors, run.map_name.c_str());
      }
      std::printf("Error log in file %s.\n", run.err_name.c_str());
      run.abort("");
    }
  }
  // Rows from this position on are added by the copy loop; it is 0 under /L and /U.
  size_t listed = run.table.size();

  errno = 0;
  // Opened only after the map has passed, so a mapping error aborts with no output to discard.
  if (!run.out.open(run.output))
    run.abort(tools::format("Could not open file %s\n", platform::absolute_path(run.output).c_str()), true);
  std::setvbuf(run.out.stream(), nullptr, _IOFBF, 1 << 16);
  uint64_t size = in.size();
  uint64_t written = 0;
  int percent = -1;
  std::vector<uint8_t> data(65536);
  // Counts output bytes apart from the input position, because new names change record lengths;
  // the final padding depends on this count.
  auto write = [&](const void* p, size_t n) {
    if (!run.out.write(p, n)) run.abort(tools::format("Error writing to file: %s", run.output.c_str()));
    written += n;
  };
  auto read = [&](void* p, size_t n) {
    try {
      in.read(p, n);
    } catch (const formats::FormatError&) {
      // The file failed under the reader (it shrank, or the device failed).
      run.abort(tools::format("Error reading file %s\n", run.input.c_str()));
    }
  };
  for (;;) {
    uint64_t pos = in.pos();
    // An empty input counts as 100 percent, which avoids dividing by zero.
    int pc = size ? int(pos * 100 / size) : 100;
    if (pc > percent) {
      percent = pc;
      std::printf("%3d%% complete\r", pc);
    }
    if (in.remaining() < 4) break;
    uint8_t head[4];
    read(head, 4);
    int length = formats::load_u16be(head);
    // A zero length is taken as the start of null padding and ends the copy; padding is written
    // anew after the loop.
    if (length == 0) break;
    int type = head[2];
    if (type >= convert::kRecordTypes)
      run.abort(tools::format("Invalid record type=%d at file position %" PRIu64 "\n", type, pos));
    // The length includes the 4 header bytes and must be even. The largest is thus 65534, leaving
    // 65530 data bytes, which fit the 65536-byte buffer.
    if (length < 4 || (length & 1))
      run.abort(tools::format("Invalid record length=%d at file position %" PRIu64 "\n", length, pos));
    size_t n = size_t(length - 4);
    if (in.remaining() < n) run.abort(tools::format("Unexpected end of file at %" PRIu64, pos));
    read(data.data(), n);
    // Definitions and references go through the same table, so a reference follows its structure
    // to the new name.
    if (type == convert::STRNAME || type == convert::SNAME) {
      // Names of odd length carry a null to make them even: TOP arrives as 4 bytes and is looked
      // up as 3.
      size_t len = n;
      while (len > 0 && data[len - 1] == 0) --len;
      std::string name(reinterpret_cast<const char*>(data.data()), len);
      auto it = run.index.find(name);
      size_t k;
      if (it != run.index.end()) {
        k = it->second;
      } else {
        std::string renamed = name;
        if (run.case_change == 'U') tools::to_upper_case(renamed);
        if (run.case_change == 'L') tools::to_lower_case(renamed);
        // Entered at its first appearance, so later records with this name find the same row and
        // it is reported once.
        k = run.add(name, renamed, false);
      }
      // Taken after add, because growing the table may move its strings.
      const std::string& nn = run.table[k].new_name;
      // Rounds up to an even size: 3 characters take 4 bytes, 4 stay at 4.
      size_t stored = (nn.size() + 1) & ~size_t(1);
      if (stored + 4 > 65534) run.abort(tools::format("Structure name too long at file position %" PRIu64 "\n", pos));
      // The length is rebuilt for the new name; the two type bytes are kept.
      uint8_t h[4];
      formats::store_u16be(h, uint16_t(stored + 4));
      h[2] = head[2];
      h[3] = head[3];
      write(h, 4);
      std::vector<uint8_t> padded(stored, 0);
      std::memcpy(padded.data(), nn.data(), nn.size());
      write(padded.data(), stored);
    } else {
      write(head, 4);
      write(data.data(), n);
    }
  }
  static const uint8_t zeros[2048] = {};
  // Fills the last 2048-byte block: after 5000 bytes it holds 904, and 1144 nulls bring the file
  // to 6144. A full block gets nothing.
  if (written % 2048) write(zeros, size_t(2048 - written % 2048));
  std::printf("\r%19s\r", "");

  // The renaming must stay one-to-one also for the structures that the map
  // file did not list, and under /U and /L, where `a' and `A' would become
  // one structure: the copy is then refused and not installed.
  int surplus = 0;
  // If the copy added no names, the check made before it already covered the whole table.
  if (!run.case_change && run.table.size() > listed) {
    size_t unlisted = run.table.size() - listed;
    std::printf("\n");
    FILE* e = run.error_file();
    tools::reset_console();
    if (unlisted == 1) {
      tools::print_wrapped(stdout, e, "WARNING: There was 1 structure in %s that was not listed in %s: \n",
                           run.input.c_str(), run.map_name.c_str());
    } else {
      tools::print_wrapped(stdout, e, "WARNING: There were %d structures in %s that were not listed in %s:\n",
                           int(unlisted), run.input.c_str(), run.map_name.c_str());
    }
    for (size_t i = listed; i < run.table.size(); ++i)
      tools::print_wrapped(stdout, e, "       %s\n", run.table[i].old_name.c_str());
    run.both("\n");
    // Checks listed and unlisted names together: with A mapped to B and an unlisted B in the file,
    // both would be called B, a surplus of 1.
    surplus = run.one_to_one();
    std::printf("This message is duplicated in %s.\n", run.err_name.c_str());
  } else if (run.case_change) {
    surplus = run.one_to_one();
  }
  // Must come before commit, so that a clash discards the copy instead of installing it.
  if (surplus) run.abort("");
  if (!run.out.commit()) run.abort(tools::format("Error writing to file: %s", run.output.c_str()));
  return 0;
}
