/*
 * Builds a table of directories, lists the cell files in them and follows the subcell names stored
 * in each file to find out which cells use which. All functions work on the one state behind
 * lib(), plus a list of disk names kept parallel to its files. The order of calls matters:
 * directories first, then scan_cell_files, then sort_cell_files, and only then lookups, because
 * find_cell relies on the hash index and references are positions in the sorted list.
 * read_subcells then fills in each cell's references and the list of cells, and notes names
 * without a file as missing. Errors leave through fatal, which throws.
 */
#include "tools/celllib/celllib.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "formats/bytes.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "tools/common/console.h"
#include "tools/common/fileutil.h"

namespace tools::celllib {

namespace cf = formats::cellfile;

const char* const kExtensions[] = {".CEL"};

namespace {

// The real name of each listed file, beside the entry (cells are looked up
// by their upper-case names, files are opened by the names they have).
std::vector<std::string>& file_names() {
  // Element i belongs to lib().files[i]. Whatever adds to, reorders or clears one list must do the
  // same to the other, or file_path returns the file of another cell.
  static std::vector<std::string> names;
  return names;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string upper(std::string_view s) {
  std::string u(s);
  to_upper_case(u);
  return u;
}

// A directory name without its trailing '/' (the root keeps it).
std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The position in the table is the directory's priority, so a repeated directory keeps its first
// place. Duplicates are dropped before the limit is tested and do not count towards it. The limit
// also keeps the index within the uint8_t of FileEntry::dir.
void add_directory(const std::string& full) {
  LibraryState& st = lib();
  for (const Directory& d : st.dirs)
    if (d.path == full) return;
  if (int(st.dirs.size()) >= kMaxDirectories) fatal("More than %d directories in TAVO_PATH.", kMaxDirectories);
  st.dirs.push_back({full, 0, 0});
}

}  // namespace

LibraryState& lib() {
  static LibraryState state;
  return state;
}

// Assigns a new value to the same object, so references obtained from lib() still refer to the
// live state, but indices and references into its lists do not survive.
void reset_library() {
  lib() = LibraryState{};
  file_names().clear();
}

void fatal(const char* fmt, ...) {
  // Saved before anything else, as the formatting and flushing below may change errno.
  int err = errno;
  bool with_reason = fmt[0] == '^';
  if (with_reason) ++fmt;
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", msg.c_str());
  if (with_reason && err != 0) std::fprintf(stderr, "System reports: %s\n", std::strerror(err));
  std::fflush(stderr);
  // Thrown rather than calling exit, so the destructors of the callers run, closing what they
  // hold, on the way to the handler.
  throw platform::ProgramExit(10);
}

// The shift depends on the position, so names with the same letters in another order usually
// differ. "AB" gives 65 + 132 = 197; "ZZ" gives 90 + 180 = 270, folded to (270 + 1) mod 256 = 15.
// Case counts, so lookups must hash the upper-case name, as the scan does.
uint8_t cell_name_hash(std::string_view name) {
  uint32_t s = 0;
  for (size_t i = 0; i < name.size(); ++i) s += uint32_t(static_cast<unsigned char>(name[i])) << (i % 8);
  return uint8_t((s + s / 256) % 256);
}

// An empty directory adds no '/', which would turn a relative name into one under the root; a
// directory that ends in '/', such as the root, gets no second one.
std::string join_file_path(std::string_view dir, std::string_view name, std::string_view ext) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  p += ext;
  return p;
}

// The '@' exists only in the file name: scan_cell_files takes it off again, so the cell is looked
// up by its plain name.
std::string cell_file_path(std::string_view dir, std::string_view cell, std::string_view ext) {
  std::string name = is_dos_device(cell) ? "@" : "";
  name += cell;
  return join_file_path(dir, name, ext);
}

std::string clean_cell_name(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  std::string out;
  for (; i < text.size(); ++i)
    if (text[i] != '"') out += text[i];
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  to_upper_case(out);
  return out;
}

std::string shorten_for_display(const std::string& text) {
  if (text.size() <= 76) return text;
  return text.substr(0, 34) + "... ..." + text.substr(text.size() - 36);
}

// The directory is appended like any other, so this must run before read_cell_path for it to
// become directory 0 and win over the libraries.
void set_work_directory(const std::string& dir) {
  std::string full = without_trailing_slash(platform::absolute_path(platform::normalize_separators(dir)));
  add_directory(full);
}

// Reads TAVO_PATH, then TAVO_PATH_1, TAVO_PATH_2 and so on, going on only while the value just
// read ends with '&' or '+'. Directories are added in the order written, which sets their
// priority.
void read_cell_path() {
  char previous_mark = 0;
  std::string previous_name;
  bool first_warning = true;
  for (int k = 0;; ++k) {
    std::string var = k == 0 ? std::string("TAVO_PATH") : format("TAVO_PATH_%d", k);
    auto value = platform::get_env(var);
    // A DOS command line such as "set TAVO_PATH =..." makes a variable whose name ends in a blank,
    // so that spelling is tried too.
    if (!value) value = platform::get_env(var + " ");
    if (!value) {
      // Only a variable promised by a continuation mark must exist; with no TAVO_PATH at all the
      // mark is still 0 and the function just returns.
      if (previous_mark)
        fatal("Environment string %s does not exist even though %s ends with a '%c' (continuation mark).\n",
              var.c_str(), previous_name.c_str(), previous_mark);
      return;
    }
    std::string v = trim(*value);
    char mark = 0;
    if (!v.empty() && (v.back() == '&' || v.back() == '+')) {
      mark = v.back();
      v.pop_back();
    }
    // The closing ';' makes the loop below store the last item as well, with no extra step after
    // it. An empty value becomes ";" and yields one empty item, skipped later.
    if (v.empty() || v.back() != ';') v += ';';
    // Split at ';' (':' counts too) outside double quotes.
    std::vector<std::string> items;
    std::string cur;
    bool quoted = false;
    for (char c : v) {
      if (c == '"') {
        quoted = !quoted;
        // The quotes stay in the item until it has been trimmed, so blanks just inside them are
        // still protected from that trim.
        cur += c;
      } else if (!quoted && (c == ';' || c == ':')) {
        items.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (quoted) fatal("Error in environment string %s.\nValue contains an unpaired quote (\").\n", var.c_str());
    for (std::string item : items) {
      item = trim(item);
      item.erase(std::remove(item.begin(), item.end(), '"'), item.end());
      // A library switch counts only after a blank ("dir /L").
      if (item.size() >= 3 && item[item.size() - 2] == '/' && is_blank(item[item.size() - 3])) {
        item.resize(item.size() - 2);
        item = trim(item);
      }
      item = without_trailing_slash(platform::normalize_separators(item));
      if (item.empty()) continue;
      if (!directory_exists(item)) {
        std::fflush(stdout);
        if (first_warning) std::fputs("\n", stderr);
        first_warning = false;
        std::fprintf(stderr, "WARNING: The environment string %s contains the invalid path:\n   %s\n", var.c_str(),
                     item.c_str());
        // A directory that does not exist costs only a warning, and the remaining items are still
        // used.
        continue;
      }
      std::string full = without_trailing_slash(platform::absolute_path(item));
      if (full.size() > kMaxPathLength)
        fatal("Error in environment string %s.  Expanded library name:\n   %s\nis more than %d characters long.",
              var.c_str(), shorten_for_display(full).c_str(), int(kMaxPathLength));
      add_directory(full);
    }
    if (!mark) return;
    previous_mark = mark;
    previous_name = var;
  }
}

// Directories are visited in table order and their files appended, so each directory's files form
// one run. first_file and file_count describe that run, and sorting does not update them.
void scan_cell_files(int ext_index) {
  LibraryState& st = lib();
  const std::string ext = kExtensions[ext_index];
  for (size_t d = 0; d < st.dirs.size(); ++d) {
    Directory& dir = st.dirs[d];
    dir.first_file = int(st.files.size());
    for (const platform::DirEntry& e : platform::list_directory(dir.path, "*" + ext)) {
      if (e.is_dir) continue;
      std::string stem = e.name.substr(0, e.name.size() - ext.size());
      // Removed before the length test, so a 32-character name with '@' in front still fits. A
      // stem of just "@" becomes empty and is skipped, which matters because the sort reads the
      // first character of each name.
      if (!stem.empty() && stem[0] == '@') stem.erase(0, 1);
      if (stem.empty() || stem.size() > kMaxCellName) continue;
      FileEntry f;
      f.name = upper(stem);
      f.hash = cell_name_hash(f.name);
      f.ext = uint8_t(ext_index);
      f.dir = uint8_t(d);
      st.files.push_back(std::move(f));
      // Keeps the name as it is on disk, with its '@' and its own case, since f.name no longer
      // tells how to open the file.
      file_names().push_back(join_file_path(dir.path, e.name, ""));
    }
    dir.file_count = int(st.files.size()) - dir.first_file;
  }
}

// Sorts a list of positions and then applies it to both parallel lists. Positions stored earlier,
// as in CellRef, would point to other cells afterwards, so sort before any references are made.
void sort_cell_files() {
  LibraryState& st = lib();
  std::vector<size_t> order(st.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const FileEntry& x = st.files[a];
    const FileEntry& y = st.files[b];
    if (x.hash != y.hash) return x.hash < y.hash;
    if (x.name[0] != y.name[0]) return x.name[0] < y.name[0];
    if (x.name != y.name) return x.name < y.name;
    // Puts copies of a cell in priority order, so the first match in find_cell is the one from the
    // lowest-numbered directory. The scan position settles what is left, such as names that differ
    // only in case on disk.
    if (x.dir != y.dir) return x.dir < y.dir;
    return a < b;
  });
  std::vector<FileEntry> files;
  std::vector<std::string> names;
  for (size_t i : order) {
    files.push_back(std::move(st.files[i]));
    names.push_back(std::move(file_names()[i]));
  }
  st.files = std::move(files);
  file_names() = std::move(names);
  // A hash without files gets the position of the next higher one, which makes its range empty.
  // With files of hashes 3, 3 and 7, entry 3 is 0, entries 4 to 7 are 2 and entry 8 is 3.
  size_t f = 0;
  for (int h = 0; h < 256; ++h) {
    while (f < st.files.size() && st.files[f].hash < h) ++f;
    st.hash_index[size_t(h)] = int(f);
  }
  st.hash_index[256] = int(st.files.size());
}

// The name must already be in upper case, since it is hashed and compared as given. Entry 256 of
// the index closes the range of hash 255.
int find_cell(std::string_view name) {
  const LibraryState& st = lib();
  uint8_t h = cell_name_hash(name);
  for (int i = st.hash_index[h]; i < st.hash_index[size_t(h) + 1]; ++i)
    if (st.files[size_t(i)].name == name) return i;
  return -1;
}

cf::CellHeader read_cell_header(const std::string& path) {
  formats::FileReader in;
  // Cleared so that the reason fatal adds cannot be left over from an earlier call.
  errno = 0;
  if (!in.open(path)) fatal("^Could not open file %s\n", path.c_str());
  uint8_t b[cf::kHeaderSize] = {};
  // A file may be shorter than the full header: only what exists is read and the rest of b stays
  // zero. The minimum size is tested next, and the full size only for headers with long names.
  size_t have = size_t(std::min<uint64_t>(in.size(), cf::kHeaderSize));
  try {
    in.read_at(0, b, have);
  } catch (const formats::FormatError&) {
    fatal("^Error reading to file:\n   %s", path.c_str());
  }
  if (have < cf::kMinHeaderSize) fatal("Improper header[1] on file:\n   %s", path.c_str());
  std::string tag(reinterpret_cast<const char*>(b + 16), strnlen(reinterpret_cast<const char*>(b + 16), 8));
  if (tag == "QZ_EDIT" || tag == "QZ^EDIT") fatal("Obsolete (TAVO-16) header on file:\n   %s", path.c_str());
  if (tag != "TAVO-32") fatal("Improper header[2] on file:\n   %s", path.c_str());
  cf::CellHeader h = cf::decode_header(b, have);
  if (h.long_names() && have < cf::kHeaderSize) fatal("Improper header[4] on file:\n   %s", path.c_str());
  return h;
}

std::vector<std::string> read_subcell_names(const std::string& path, const cf::CellHeader& h) {
  try {
    errno = 0;
    return cf::read_subcell_names(path, h);
  } catch (const cf::CellFileError& e) {
    if (e.kind == cf::CellFileError::kOpen) fatal("^Could not open file %s\n", path.c_str());
    if (e.kind == cf::CellFileError::kPosition) fatal("^Error positioning file:\n   %s", path.c_str());
    fatal("^Error reading file:\n   %s", path.c_str());
  } catch (const formats::FormatError&) {
    fatal("^Error reading file:\n   %s", path.c_str());
  }
}

// The hash buckets keep each missing name unique, so it enters the cell list and the count once,
// however many cells place it.
int note_missing_cell(std::string_view name) {
  LibraryState& st = lib();
  uint8_t h = cell_name_hash(name);
  for (int i : st.missing_hash[h])
    if (st.missing[size_t(i)] == name) return i;
  int idx = int(st.missing.size());
  st.missing.emplace_back(name);
  st.missing_hash[h].push_back(idx);
  st.cell_list.push_back({-1, idx});
  ++st.missing_count;
  return idx;
}

// The reference holds only until the list is next scanned into, sorted or reset.
const std::string& file_path(int entry) { return file_names()[size_t(entry)]; }

// Looks one level down only. Names without a file are passed over and not noted as missing, and
// hidden copies in later directories stay unmarked.
void mark_used_subcells(int entry) {
  const std::string& path = file_path(entry);
  cf::CellHeader h = read_cell_header(path);
  // The qualifier is needed because h's type belongs to the codec's namespace, where argument
  // lookup would find a function of the same name and parameters.
  for (const std::string& name : celllib::read_subcell_names(path, h)) {
    int found = find_cell(upper(name));
    if (found >= 0) lib().files[size_t(found)].flags |= kUsed;
  }
}

const std::string& ref_name(const CellRef& r) {
  const LibraryState& st = lib();
  return r.is_missing() ? st.missing[size_t(r.missing)] : st.files[size_t(r.file)].name;
}

// Depth is that of the entry itself, and a cell with subcells raises max_depth to one more. The
// entry is not put in the cell list here; only the cells reached below it are.
void read_subcells(int entry, int depth) {
  LibraryState& st = lib();
  FileEntry& self = st.files[size_t(entry)];
  // A cell met again is not walked again: its own depth may still raise max_depth, but the levels
  // below it are not counted anew.
  if (self.info) {
    if (self.info->count > 0 && depth >= st.max_depth) st.max_depth = depth + 1;
    return;
  }
  const std::string& path = file_path(entry);
  cf::CellHeader h = read_cell_header(path);
  if (h.subcell_count > 0 && depth >= st.max_depth) st.max_depth = depth + 1;
  auto info = std::make_unique<SubcellInfo>();
  info->count = h.subcell_count;
  info->div = h.div;
  info->creator = h.creator;
  info->flags = h.flags;
  std::vector<std::string> names = celllib::read_subcell_names(path, h);
  std::sort(names.begin(), names.end());
  // The entry is marked as read before its subcells are followed, so that a
  // cell placed (directly or not) inside itself ends the recursion.
  SubcellInfo* mine = info.get();
  // Moving the pointer leaves the object where it is, so mine stays valid while the recursion
  // fills in other entries.
  self.info = std::move(info);
  for (const std::string& raw : names) {
    std::string name = upper(raw);
    int found = find_cell(name);
    if (found >= 0) {
      // At the limit a subcell is still recorded as a reference, but its file is not read. With a
      // limit of 1, a start at depth 0 reads its direct subcells, and theirs become references
      // only.
      if (depth < st.depth_limit && !st.files[size_t(found)].info) {
        read_subcells(found, depth + 1);
        // Added after the recursive call returns, so a cell follows the subcells first read
        // through it.
        st.cell_list.push_back({found, -1});
        ++st.cells;
      }
      mine->refs.push_back({found, -1});
    } else {
      mine->refs.push_back({-1, note_missing_cell(name)});
    }
  }
}

void pause_lines(int n) {
  LibraryState& st = lib();
  st.lines += n;
  if (st.page_length <= 0 || st.lines < st.page_length) return;
  // Subtracts a page instead of clearing, so extra lines count towards the next one: with pages of
  // 24, a count of 26 leaves 2.
  st.lines -= st.page_length;
  // Without a terminal there is no one to press a key: the pause is skipped.
  if (!platform::stdin_is_terminal()) return;
  std::fflush(stdout);
  std::fputs("Press any key to continue . . .", stderr);
  std::fflush(stderr);
  platform::read_key();
  // Returns to the line's start and writes 32 blanks over the 31-character prompt, so the next
  // output begins on an empty line.
  std::fprintf(stderr, "\r%32s\r", "");
  std::fflush(stderr);
}

}  // namespace tools::celllib
