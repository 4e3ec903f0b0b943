// Files and directories.  Every program opens its inputs through open_read (or
// resolve_existing) so that a name typed in another case than the one on disk
// is still found, and rewrites its outputs through AtomicFile so that a failed
// run never leaves a half-written file in place of a good one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The name of an existing file or directory: the exact name when it exists,
// otherwise the name with each component that is missing looked up in its
// directory without regard to case.  A component that matches two or more
// entries only case-blind is ambiguous and resolves to nothing.
std::optional<std::string> resolve_existing(std::string_view name);

// The name under which to write an output: when its directory does not
// exist as written but does in another case (names typed to the programs
// often come in capitals), that directory as it is on disk; the file name
// itself is kept as given.
std::string resolve_output_path(const std::string& name);

// fopen for reading ("r" or "rb") with the case-blind fallback; nullptr and
// errno set when the file cannot be found or opened.
FILE* open_read(std::string_view name, const char* mode = "rb");
// open(2) with O_RDONLY and the case-blind fallback; -1 and errno on failure.
int open_read_fd(std::string_view name);

// Creates a new file that must not exist yet (O_EXCL), mode 0600; -1 and errno
// when it exists or cannot be made.
int create_exclusive(std::string_view name);

// Creates a file with a unique name in dir, exclusively and with mode 0600,
// named prefix + six random characters + suffix.  Returns the descriptor and
// sets *made_name; -1 and errno on failure.
int create_unique(std::string_view dir, std::string_view prefix, std::string_view suffix,
                  std::string* made_name);

bool exists(std::string_view name);              // exact name
bool is_directory(std::string_view name);        // exact name
bool is_regular_file(std::string_view name);     // exact name
bool is_char_device_or_fifo(std::string_view name);
std::optional<uint64_t> file_size(std::string_view name);
std::optional<std::time_t> file_mtime(std::string_view name);
bool remove_file(std::string_view name);  // true when removed or already absent
bool rename_file(std::string_view from, std::string_view to);
bool make_directory(std::string_view name);  // true when made or already there
std::string current_directory();
// An absolute name for name, relative to the current directory; "." and ".."
// components are folded, links are not followed.
std::string absolute_path(std::string_view name);
// The same file (device and inode), both existing.
bool same_file(std::string_view a, std::string_view b);

// Reads a whole file; nullopt (errno set) when it cannot be read.
std::optional<std::string> read_file(std::string_view name);

// Wildcard match with '*' (any run) and '?' (one character).
bool wildcard_match(std::string_view pattern, std::string_view text, bool case_blind);

struct DirEntry {
  std::string name;  // the name within the directory
  bool is_dir = false;
};
// The entries of dir (not "." and "..") whose names match pattern without
// regard to case, sorted by name.  Empty when dir cannot be read.
std::vector<DirEntry> list_directory(std::string_view dir, std::string_view pattern = "*");

// A file that replaces its target only when committed.  Writing goes to a
// uniquely named temporary in the target's directory (mode 0600 until commit,
// then the mode of the file it replaces, or 0644); commit() flushes it and
// renames it over the target, first moving an existing target to backup when
// a backup name is given.  Destroying an uncommitted AtomicFile removes the
// temporary and leaves the target as it was.  A target that is a character
// device or a pipe (/dev/null, a terminal, a FIFO) is written directly: it
// holds no contents to keep, and a rename would put a plain file in its
// place.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;

  // false and errno when the temporary cannot be created.
  bool open(std::string_view target, bool binary = true);
  bool is_open() const { return fp_ != nullptr; }
  FILE* stream() const { return fp_; }
  const std::string& target() const { return target_; }
  const std::string& temp_name() const { return temp_; }

  bool write(const void* data, size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Any write error seen so far (also those of fprintf on stream()).
  bool failed() const;

  // Renames the temporary over the target; false (and the target untouched)
  // when any write failed or the rename fails.
  bool commit(std::string_view backup = {});
  // Drops the temporary; the target stays as it was.
  void discard();

 private:
  FILE* fp_ = nullptr;
  std::string target_;
  std::string temp_;
  bool write_error_ = false;
  bool direct_ = false;  // the target itself is open: a device or a pipe
};

// Writes a whole file through AtomicFile.
bool write_file_atomic(std::string_view name, std::string_view contents,
                       std::string_view backup = {});

}  // namespace platform
