/*
 * Reading goes through resolve_existing, which falls back to a case-blind look-up when the name as
 * given does not exist; the create, rename, remove and stat helpers take the name's case
 * literally. AtomicFile writes to a temporary file beside the target and renames it over the
 * target in commit, so a failed write leaves the old contents in place. What it still owns is held
 * in fp_ and temp_, and discard, called by open, the destructor and move assignment, closes and
 * unlinks that.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/paths.h"

namespace platform {

namespace {

std::string str(std::string_view s) { return std::string(s); }

bool stat_of(std::string_view name, struct stat* st) {
  return ::stat(str(name).c_str(), st) == 0;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The one entry of dir that equals name without regard to case; nullopt when
// there is none or more than one.
std::optional<std::string> find_case_blind(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  bool ambiguous = false;
  while (struct dirent* e = ::readdir(d)) {
    if (equal_case_blind(e->d_name, name)) {
      if (found) ambiguous = true;
      found = e->d_name;
    }
  }
  ::closedir(d);
  if (ambiguous) return std::nullopt;
  return found;
}

std::string random_tag() {
  static const char set[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per process, with the process id mixed into the upper half so that the seed does
  // not rest on random_device alone.
  static std::mt19937_64 gen{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  std::string t;
  for (int i = 0; i < 6; ++i) t += set[gen() % (sizeof set - 1)];
  return t;
}

}  // namespace

std::optional<std::string> resolve_existing(std::string_view name) {
  std::string n = normalize_separators(name);
  if (n.empty()) return std::nullopt;
  // An exact name wins, so the directory scans below run only for names that would otherwise fail.
  if (::access(n.c_str(), F_OK) == 0) return n;
  // Walk the components, keeping those that exist and looking up the others.
  std::string out;
  size_t pos = 0;
  if (n[0] == '/') {
    out = "/";
    pos = 1;
  }
  // With "/data/x.txt" on disk, "/Data/X.TXT" makes out grow from "/" to "/data/" to
  // "/data/x.txt". After the last component pos is n.size() + 1, which ends the loop.
  while (pos <= n.size()) {
    size_t next = n.find('/', pos);
    if (next == std::string::npos) next = n.size();
    std::string comp = n.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty()) continue;
    std::string candidate = out + comp;
    if (comp != "." && comp != ".." && ::access(candidate.c_str(), F_OK) != 0) {
      auto hit = find_case_blind(out, comp);
      if (!hit) return std::nullopt;
      // The spelling found on disk goes into out, so the next component is looked up in a
      // directory that exists.
      candidate = out + *hit;
    }
    out = candidate;
    if (next < n.size()) out += '/';
  }
  if (::access(out.c_str(), F_OK) != 0) return std::nullopt;
  return out;
}

// Corrects the case of the directory part only, since the file itself may not exist yet. When the
// directory cannot be found the name comes back unchanged.
std::string resolve_output_path(const std::string& name) {
  std::string dir = directory_of(name);
  if (dir.empty() || is_directory(dir)) return name;
  auto real = resolve_existing(dir);
  if (!real || !is_directory(*real)) return name;
  return join_path(*real, name.substr(dir.size()));
}

FILE* open_read(std::string_view name, const char* mode) {
  auto real = resolve_existing(name);
  if (!real) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(real->c_str(), mode);
}

int open_read_fd(std::string_view name) {
  auto real = resolve_existing(name);
  if (!real) {
    errno = ENOENT;
    return -1;
  }
  return ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
}

int create_exclusive(std::string_view name) {
  // O_EXCL makes the call fail on a name already taken, even by a symbolic link. Mode 0600 keeps a
  // temporary file to its owner until AtomicFile::commit sets the final mode.
  return ::open(str(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int create_unique(std::string_view dir, std::string_view prefix, std::string_view suffix,
                  std::string* made_name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = join_path(dir, str(prefix) + random_tag() + str(suffix));
    int fd = create_exclusive(name);
    if (fd >= 0) {
      if (made_name) *made_name = name;
      return fd;
    }
    // Only a taken name is worth another tag; an error such as a missing directory would just
    // repeat.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool exists(std::string_view name) { return ::access(str(name).c_str(), F_OK) == 0; }

bool is_directory(std::string_view name) {
  struct stat st;
  return stat_of(name, &st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(std::string_view name) {
  struct stat st;
  return stat_of(name, &st) && S_ISREG(st.st_mode);
}

bool is_char_device_or_fifo(std::string_view name) {
  struct stat st;
  return stat_of(name, &st) && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

std::optional<uint64_t> file_size(std::string_view name) {
  struct stat st;
  if (!stat_of(name, &st)) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<std::time_t> file_mtime(std::string_view name) {
  struct stat st;
  if (!stat_of(name, &st)) return std::nullopt;
  return st.st_mtime;
}

bool remove_file(std::string_view name) {
  // A file that is already gone counts as removed.
  return ::unlink(str(name).c_str()) == 0 || errno == ENOENT;
}

bool rename_file(std::string_view from, std::string_view to) {
  return ::rename(str(from).c_str(), str(to).c_str()) == 0;
}

bool make_directory(std::string_view name) {
  // A directory that already exists counts as made; another kind of file under that name does not.
  return ::mkdir(str(name).c_str(), 0777) == 0 || (errno == EEXIST && is_directory(name));
}

std::string current_directory() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the path did not fit, so the buffer doubles and the call is repeated; other
    // errors give ".".
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Works on the text alone: "/a/./b/../c" gives "/a/c" without asking whether b exists or is a
// symbolic link. A ".." at the root is dropped.
std::string absolute_path(std::string_view name) {
  std::string n = normalize_separators(name);
  std::string full = is_absolute(n) ? n : join_path(current_directory(), n);
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= full.size()) {
    size_t next = full.find('/', pos);
    if (next == std::string::npos) next = full.size();
    std::string comp = full.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  // Device and inode together identify a file, so hard links and different spellings of one path
  // compare equal. If either name cannot be looked up the answer is false.
  return stat_of(a, &sa) && stat_of(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> read_file(std::string_view name) {
  FILE* f = open_read(name, "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and a partial
  // text is not returned.
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) {
    errno = EIO;
    return std::nullopt;
  }
  return out;
}

bool wildcard_match(std::string_view pattern, std::string_view text, bool case_blind) {
  // Iterative match with one back-track point per '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  auto same = [&](char a, char b) { return case_blind ? lower(a) == lower(b) : a == b; };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching resumes behind it. For
      // "*ab" against "aab", 'b' fails at the second 'a', so mark moves to 1 and "ab" then matches
      // from there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so anything but '*' left in the pattern means no match.
  return p == pattern.size();
}

std::vector<DirEntry> list_directory(std::string_view dir, std::string_view pattern) {
  std::vector<DirEntry> out;
  std::string d = dir.empty() ? "." : normalize_separators(dir);
  DIR* h = ::opendir(d.c_str());
  // A directory that cannot be opened gives the same empty list as one without matches.
  if (!h) return out;
  while (struct dirent* e = ::readdir(h)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!wildcard_match(pattern, n, true)) continue;
    out.push_back({std::string(n), is_directory(join_path(d, n))});
  }
  ::closedir(h);
  // readdir promises no order; sorting by bytes makes the listing repeatable.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// ---- AtomicFile -------------------------------------------------------------

AtomicFile::~AtomicFile() { discard(); }

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fp_(o.fp_), target_(std::move(o.target_)), temp_(std::move(o.temp_)),
      write_error_(o.write_error_), direct_(o.direct_) {
  // The moved-from object must let go of the stream and the temporary name, or its destructor
  // would close and unlink what now belongs to this one.
  o.fp_ = nullptr;
  o.temp_.clear();
  o.direct_ = false;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    // Output this object has not committed is thrown away before it takes over the other's.
    discard();
    fp_ = o.fp_;
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    write_error_ = o.write_error_;
    direct_ = o.direct_;
    o.fp_ = nullptr;
    o.temp_.clear();
    o.direct_ = false;
  }
  return *this;
}

bool AtomicFile::open(std::string_view target, bool binary) {
  discard();
  target_ = normalize_separators(target);
  write_error_ = false;
  // A device or pipe such as /dev/null is opened in place, because renaming a file over it would
  // replace the node itself.
  direct_ = is_char_device_or_fifo(target_);
  if (direct_) {
    fp_ = ::fopen(target_.c_str(), binary ? "wb" : "w");
    if (!fp_) direct_ = false;
    return fp_ != nullptr;
  }
  std::string dir = directory_of(target_);
  std::string base = file_name_of(target_);
  // The temporary file sits in the target's directory because rename cannot cross file systems.
  // For "out.ext" the name looks like ".out.ext.k3x9ab.tmp".
  int fd = create_unique(dir, "." + base + ".", ".tmp", &temp_);
  if (fd < 0) {
    temp_.clear();
    return false;
  }
  fp_ = ::fdopen(fd, binary ? "wb" : "w");
  if (!fp_) {
    // The clean-up calls may change errno, so the cause of the failure is kept and put back.
    int e = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return false;
  }
  return true;
}

bool AtomicFile::write(const void* data, size_t size) {
  if (!fp_) return false;
  // The error sticks: after one short write, later calls return false and commit refuses to
  // replace the target.
  if (size && std::fwrite(data, 1, size, fp_) != size) write_error_ = true;
  return !write_error_;
}

bool AtomicFile::failed() const { return write_error_ || (fp_ && std::ferror(fp_)); }

bool AtomicFile::commit(std::string_view backup) {
  if (!fp_) return false;
  bool ok = !failed();
  // Buffered data may only now reach the disk, so a full disk can first show here or in fclose.
  if (std::fflush(fp_) != 0) ok = false;
  if (direct_) {
    if (std::fclose(fp_) != 0) ok = false;
    fp_ = nullptr;
    direct_ = false;
    if (!ok) errno = EIO;
    return ok;
  }
  struct stat st;
  // A replaced file keeps its permission bits and a new one gets 0644, in place of the temporary
  // file's 0600. The mode is set through the descriptor, hence before fclose.
  mode_t mode = 0644;
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::fchmod(::fileno(fp_), mode);
  if (std::fclose(fp_) != 0) ok = false;
  fp_ = nullptr;
  // This check must come before the backup and the rename, or an incomplete file would take the
  // target's place.
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = EIO;
    return false;
  }
  if (!backup.empty() && exists(target_)) {
    // Keep the previous version: a hard link leaves the target in place until
    // the rename below replaces it; where links are not possible, move it.
    std::string b = normalize_separators(backup);
    ::unlink(b.c_str());
    // The old backup is unlinked first because link fails on an existing name. If neither link nor
    // rename works, the target stays as it was and the new contents are dropped.
    if (::link(target_.c_str(), b.c_str()) != 0 && ::rename(target_.c_str(), b.c_str()) != 0) {
      int e = errno;
      ::unlink(temp_.c_str());
      temp_.clear();
      errno = e;
      return false;
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = e;
    return false;
  }
  // The temporary name no longer exists, so clearing it leaves discard nothing to unlink.
  temp_.clear();
  return true;
}

// May be called at any time and repeatedly: after a commit or an earlier discard there is no
// stream or temporary name left to act on.
void AtomicFile::discard() {
  if (fp_) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
  direct_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool write_file_atomic(std::string_view name, std::string_view contents,
                       std::string_view backup) {
  AtomicFile f;
  if (!f.open(name)) return false;
  f.write(contents);
  // A failed write need not be tested above, since commit checks for it and then removes the
  // temporary file.
  return f.commit(backup);
}

}  // namespace platform
