// SUBLS: lists every cell below a given cell, sorted by name, each with the
// library directory it was found in, its DIV and its creator; subcells found
// in no directory are listed as missing.
#include "tools/subls/subls.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/celllib/celllib.h"
#include "tools/celllib/listing.h"
#include "tools/common/console.h"

namespace {

namespace cl = tools::celllib;

const char kPurpose[] = "^Purpose: SUBLS lists the subcells in a given cell.\n";
const char kUsage[] =
    "\nUsage:   SUBLS [[path\\]cell_name] [/h] [/p] [/p:nn]\n"
    "   path     Directory containing cell -- defaults to current directory\n"
    "   /d:nn    List cells to depth nn (1 ≤ nn ≤ 100)\n"
    "   /h       Print this message and exit\n"
    "   /p:nn    Pause every nn lines (10 ≤ nn ≤ 99)\n"
    "   /p       Same as /p:22\n"
    "   /-p      Cancels current /p switch.  This is useful in .bat files\n"
    "   /b       Bare output -- useful when subls output is used as input\n"
    "            to another program\n";

// The underscores lead from the name to the columns: the indent, the name and
// a blank are written over the beginning of the line.
void print_line(const cl::CellRef& r, int indent, bool bare) {
  const std::string& name = cl::ref_name(r);
  std::string line;
  if (bare) {
    line = name;
  } else {
    if (r.is_missing()) {
      line = "    _  _  _  _  _  _  _  _  _  _  _  _  ********* MISSING *********";
    } else {
      const cl::FileEntry& f = cl::lib().files[size_t(r.file)];
      line = tools::format("    _  _  _  _  _  _  _  _  _  _  _  _  path=%-2d div=%-5d %-16s", f.dir,
                           f.info ? f.info->div : 0, f.info ? f.info->creator.c_str() : "");
    }
    std::string head = std::string(size_t(indent), ' ') + name + " ";
    line.replace(0, std::min(head.size(), line.size()), head);
  }
  std::printf("%s\n", line.c_str());
  cl::pause_lines(1);
}

}  // namespace

int subls_main(int argc, char** argv) {
  cl::ListingProgram prog{"SUBLS", kPurpose, kUsage, "\nToo many parameters", true};
  cl::Listing listing = cl::start_listing(prog, argc, argv);
  std::vector<cl::CellRef> cells = cl::lib().cell_list;
  std::stable_sort(cells.begin(), cells.end(),
                   [](const cl::CellRef& a, const cl::CellRef& b) { return cl::ref_name(a) < cl::ref_name(b); });
  print_line({listing.top, -1}, 0, listing.bare);
  for (const cl::CellRef& r : cells) print_line(r, 3, listing.bare);
  return cl::finish_listing(listing);
}
