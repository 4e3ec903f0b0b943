// ROOTLS: lists the possible top-level cells of a directory: the cells that
// no cell of the directory (or, with /f, of any library directory) places.
#include "tools/rootls/rootls.h"

#include <cstdio>
#include <string>

#include "tools/celllib/celllib.h"
#include "tools/celllib/flags.h"
#include "tools/common/console.h"

namespace {

namespace cl = tools::celllib;

const char kPurpose[] =
    "^Purpose: ROOTLS lists all possible top level cells in a directory.\n"
    "A possible top level cell is a cell that has no parents, i.e. a cell\n"
    "that is not contained on the TOP LEVEL of any other cell.\n";
const char kUsage[] =
    "\nUsage:  ROOTLS [dir] [/f] [/h]\n"
    "   dir  Directory containing cells -- defaults to current directory.\n"
    "   /f   Full search of TAVO_PATH for parent cells -- default is to only\n"
    "        search 'dir'\n"
    "   /h   Print this message and exit.\n";

}  // namespace

int rootls_main(int argc, char** argv) {
  cl::reset_library();
  tools::reset_console();
  tools::console().usage = kUsage;
  std::fprintf(stderr, "ROOTLS version 4.03\n");
  cl::lib().program = "ROOTLS";
  bool full = false;
  // The flags are collected first and acted on below, so /h or a bad flag is dealt with before the
  // directory is looked at.
  cl::CommandWords words = cl::scan_words(argc, argv, "fh");
  for (const tools::FlagWord& f : words.flags) {
    // Setting bit 0x20 folds an upper-case letter to lower case: 'F' (0x46) becomes 'f' (0x66).
    switch (f.letter | 0x20) {
      case 'f':
        full = true;
        break;
      case 'h':
        // The format supplies the leading '^' itself, so the one that begins kPurpose is skipped.
        tools::usage_exit("^%s", kPurpose + 1);
      default:
        tools::usage_exit("^Invalid option flag: /%c ", f.letter);
    }
  }
  if (words.positional.size() > 1) cl::fatal("Too many parameters");
  std::string dir = words.positional.empty() ? "." : words.positional[0];
  if (!tools::directory_exists(dir)) {
    std::printf("Directory '%s' does not exist.\n", dir.c_str());
    return 10;
  }
  cl::set_work_directory(dir);
  if (full) cl::read_cell_path();
  cl::scan_cell_files(0);
  cl::LibraryState& st = cl::lib();
  const std::string& shown = st.dirs[0].path;
  if (st.dirs[0].file_count == 0) {
    // Finding no cell is an answer, not a failure.
    std::printf("No cells found in %s\n", shown.c_str());
    return 0;
  }
  cl::sort_cell_files();
  // Every file has to be marked before the listing starts: the parent of a cell may come later in
  // the sorted order, so listing and marking in one pass would show cells that are placed.
  for (size_t i = 0; i < st.files.size(); ++i) cl::mark_used_subcells(int(i));
  int tops = 0;
  for (const cl::FileEntry& f : st.files) {
    // With /f the files of other directories take part as possible parents, but those outside
    // directory 0 are not listed themselves.
    if (f.dir != 0 || (f.flags & cl::kUsed)) continue;
    // The heading waits for the first unplaced cell, so that a directory without one gets the
    // message below instead.
    if (tops++ == 0) std::printf("Possible top level cells in %s:\n", shown.c_str());
    std::printf("   %s\n", f.name.c_str());
  }
  if (tops == 0) {
    std::printf("No top level cells in '%s'\n", shown.c_str());
    return 0;
  }
  return 0;
}
