// NESTLS: prints the nesting tree of a cell, depth first, the subcells of
// each cell in name order with the library directory each was found in; a
// cell placed in several cells is shown under each of them.
#include "tools/nestls/nestls.h"

#include <cstdio>

#include "tools/celllib/celllib.h"
#include "tools/celllib/listing.h"

namespace {

namespace cl = tools::celllib;

const char kPurpose[] = "^Purpose: NESTLS displays the nesting of subcells in a given cell.\n";
const char kUsage[] =
    "\nUsage:   NESTLS [[path\\]cell_name] [/h] [/p] [/p:nn]\n"
    "   path     Directory containing cell -- defaults to current directory\n"
    "   /d:nn    List cells to depth nn (1 ≤ nn ≤ 100)\n"
    "   /h       Print this message and exit\n"
    "   /p:nn    Pause every nn lines (10 ≤ nn ≤ 99)\n"
    "   /p       Same as /p:22\n";

void print_tree(int entry, int depth) {
  const cl::LibraryState& st = cl::lib();
  const cl::FileEntry& f = st.files[size_t(entry)];
  std::printf("%*s%s(%d)\n", depth * 3, "", f.name.c_str(), f.dir);
  cl::pause_lines(1);
  // A cell's subcells are known once its file was read; the reader reads
  // every cell above the depth limit.
  if (depth >= st.depth_limit || !f.info) return;
  for (const cl::CellRef& r : f.info->refs) {
    if (r.is_missing()) {
      std::printf("%*s%s *** MISSING ***\n", depth * 3 + 3, "", cl::ref_name(r).c_str());
      cl::pause_lines(1);
    } else {
      print_tree(r.file, depth + 1);
    }
  }
}

}  // namespace

int nestls_main(int argc, char** argv) {
  cl::ListingProgram prog{"NESTLS", kPurpose, kUsage, "Too many parameters", false};
  cl::Listing listing = cl::start_listing(prog, argc, argv);
  print_tree(listing.top, 0);
  return cl::finish_listing(listing);
}
