// The cell-file library of ROOTLS, SUBLS and NESTLS: a design seen as the
// cell files of a working directory and of the library directories of
// TAVO_PATH, and which cells use which.  It builds the directory table, lists
// every cell file, looks cells up through an 8-bit name hash, checks cell-file
// headers, reads each cell's subcell names (through the cell-file codec) and
// follows them to a depth limit, keeping the names found in no directory.
//
// Every error here is fatal (exit code 10) after its message; messages that
// begin with '^' add the system's reason.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cellfile.h"

namespace tools::celllib {

constexpr int kMaxDirectories = 25;
constexpr size_t kMaxPathLength = 224;
constexpr size_t kMaxCellName = 32;
constexpr int kDefaultDepthLimit = 100;

// The extensions of the listed files, by extension index.
extern const char* const kExtensions[];

struct Directory {
  std::string path;     // full path, no trailing '/' except the root
  int first_file = 0;   // in the file list (before sorting)
  int file_count = 0;
};

// A reference to a subcell: a file-list entry, or a name of the missing list.
struct CellRef {
  int file = -1;      // >= 0: file-list entry
  int missing = -1;   // >= 0: missing-list entry
  bool is_missing() const { return file < 0; }
};

// What is known of a cell once its file was read.
struct SubcellInfo {
  uint16_t count = 0;     // subcell names
  uint16_t div = 0;
  std::string creator;    // at most 16 characters
  uint32_t flags = 0;
  std::vector<CellRef> refs;  // in name order
};

struct FileEntry {
  std::unique_ptr<SubcellInfo> info;  // none until read
  std::string name;                   // upper case, without '@'
  uint8_t hash = 0;
  uint8_t ext = 0;
  uint8_t dir = 0;
  uint8_t flags = 0;                  // kUsed
};
constexpr uint8_t kUsed = 0x01;

struct LibraryState {
  std::vector<Directory> dirs;
  std::vector<FileEntry> files;
  std::array<int, 257> hash_index{};  // first file of each hash; [256] the end
  std::vector<std::string> missing;   // distinct names looked up and not found
  std::array<std::vector<int>, 256> missing_hash;
  std::vector<CellRef> cell_list;     // cells in the order their reading finished
  int cells = 0;                      // cells in the cell list
  int missing_count = 0;
  int max_depth = 0;
  int depth_limit = kDefaultDepthLimit;
  int page_length = 0;                // 0: no pause
  int lines = 0;
  std::string program;                // for messages
};
LibraryState& lib();
void reset_library();

// (S + S / 256) mod 256, S the sum of each byte shifted left by its position mod 8.
uint8_t cell_name_hash(std::string_view name);
// directory, '/', '@' for a device name, the cell name, the extension.
std::string cell_file_path(std::string_view dir, std::string_view cell, std::string_view ext);
// The same without the '@' test.
std::string join_file_path(std::string_view dir, std::string_view name, std::string_view ext);

// Adds the library directories of TAVO_PATH and its numbered continuations.
void read_cell_path();
// Adds a directory given on the command line as directory 0 (its full path).
void set_work_directory(const std::string& dir);
// Lists the files "*" + extension of every directory into the file list.
void scan_cell_files(int ext_index);
// Sorts by hash, first character, name and directory; builds the hash index.
void sort_cell_files();
// The entry of a cell in the lowest-numbered directory that has it, or -1.
int find_cell(std::string_view name);
// Reads and checks a cell file's header (fatal on errors).
formats::cellfile::CellHeader read_cell_header(const std::string& path);
// The subcell names of a cell whose header was read (fatal on errors).
std::vector<std::string> read_subcell_names(const std::string& path, const formats::cellfile::CellHeader& h);
// Reads the subcell names of a cell and follows them to the depth limit.
void read_subcells(int entry, int depth);
// The missing-list entry of a name, added (and listed as missing) when new.
int note_missing_cell(std::string_view name);
// Sets the used flag of every cell that the cell file of `entry` places
// (the copy in the lowest-numbered directory).
void mark_used_subcells(int entry);
// The file of a file-list entry, as it is named on disk.
const std::string& file_path(int entry);
// The text of a reference: the cell name or the missing name.
const std::string& ref_name(const CellRef& r);

// Counts n output lines and pauses every page length.
void pause_lines(int n);
// A text of more than 76 characters as its first 34, "... ..." and its last 36.
std::string shorten_for_display(const std::string& text);

// Cell-name cleaning: skips leading blanks, tabs, line feeds and returns,
// drops double quotes, upper-cases and trims the end.
std::string clean_cell_name(std::string_view text);

[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tools::celllib
