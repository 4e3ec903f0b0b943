// mendump FILE: prints a menu file as text, read through the menu-file codec
// as the editor reads it (header, every index entry with its name, every row
// with its fields), for the tests of TRAYGEN.
#include <cstdio>
#include <exception>

#include "formats/menufile.h"

namespace mf = formats::menufile;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mendump FILE\n");
    return 2;
  }
  // Both the reading and the row access below are inside the try, so an exception from either
  // gives an "error:" line on standard output and exit code 1. Lines printed before it stay.
  try {
    mf::MenuFile f = mf::read_menu_file(argv[1]);
    const mf::Header& h = f.header;
    std::printf("tag %s version %d menus %d image %u data %u rows %u notop %u\n", h.tag.c_str(), h.version,
                h.menu_count, h.image_size, h.data_size, h.max_row, h.notop);
    for (size_t i = 0; i < f.index.size(); ++i) {
      const mf::IndexEntry& e = f.index[i];
      // The name list may be shorter than the index; TRAYGEN stores no names under $OLD. Such
      // entries show "-" in place of a name.
      std::printf("menu %zu %s: offset %u list 0x%02x initial %u width %u\n", i,
                  i < f.names.size() ? f.names[i].c_str() : "-", e.offset, e.list_type, e.initial_row, e.width);
      // Entry 0 is a placeholder that TRAYGEN writes so that index positions equal menu numbers;
      // it has no rows to read.
      if (i == 0) continue;
      for (const mf::Row& r : f.rows(int(i))) {
        std::printf("  flags 0x%04x row %u", r.flags, r.first);
        if (r.range()) std::printf(":%u", r.last);
        std::printf(" action %u", r.action);
        if (r.has_text) std::printf(" text \"%s\"", r.text.c_str());
        if (!r.command.empty()) std::printf(" command \"%s\"", r.command.c_str());
        // The flag bit decides, not the value, so a field that is present with the value 0 is
        // still printed.
        if (r.flags & mf::kNext) std::printf(" next %u", r.next);
        if (r.flags & mf::kPush) std::printf(" push %u", r.push);
        if (r.flags & mf::kAltNext) std::printf(" alt %u", r.alt_next);
        if (r.flags & (mf::kStart | mf::kStep | mf::kCount))
          std::printf(" values %u:%u:%d", r.start, r.step, r.entries());
        if (r.flags & mf::kColour) std::printf(" colour %c", r.colour);
        if (r.justify_plus) std::printf(" justify +");
        std::printf("\n");
      }
    }
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}
