// celldump FILE...: prints cell files as text, one component a line, for the
// end-to-end tests of the programs that write them.
#include <cstdio>
#include <string>

#include "formats/cellfile.h"

using namespace formats::cellfile;

namespace {

const char* type_name(uint8_t t) {
  static const char* names[] = {"?", "BOX", "POLYGON", "WIRE", "LINE", "CELL", "TEXT", "ARRAY"};
  // The bound must match the table's last index, 7; type 8 would read past the end, so it prints
  // "?" just as 0 does.
  return t <= 7 ? names[t] : "?";
}

void dump(const std::string& path) {
  // Reading comes before any printing, so a file that makes the reader throw leaves only main's
  // error line.
  CellFile f = read_cell_file(path);
  const CellHeader& h = f.header;
  std::printf("file %s\n", path.c_str());
  std::printf("header tag=%s creator=\"%s\" name=\"%s\" div=%u flags=0x%08x version=%u record=%u pages=%u first=%d\n",
              h.tag.c_str(), h.creator.c_str(), h.name.c_str(), h.div, h.flags, h.format_version,
              h.record_version, h.page_count, h.pages_offset);
  // Numbered from 1 to match the cell= values below, as cellmake's sub() hands them out.
  for (size_t i = 0; i < f.subcells.size(); ++i) std::printf("subcell %zu %s\n", i + 1, f.subcells[i].c_str());
  for (const Component& c : f.components) {
    // Drops the top bit, so 0x82 prints as type 2, POLYGON.
    uint8_t t = c.type & 0x7f;
    std::printf("%s", type_name(t));
    switch (t) {
      case kCell:
        std::printf(" cell=%u orient=%u at=(%d,%d)", c.cell, c.kind, c.box[0], c.box[1]);
        break;
      case kArray:
        std::printf(" cell=%u orient=%u cols=%d rows=%d origin=(%d,%d) span=(%d,%d)", c.cell, c.kind, c.columns,
                    c.rows, c.x, c.y, c.span_x, c.span_y);
        break;
      // Unknown types land here too, so they still show a layer and box.
      default:
        std::printf(" layer=%u box=(%d,%d,%d,%d)", c.layer, c.box[0], c.box[1], c.box[2], c.box[3]);
        break;
    }
    if (t == kPolygon || t == kWire || t == kLine) {
      std::printf(" segs=%u flags=0x%x start=(%d,%d)", c.count, c.vertex_flags, c.x, c.y);
      // kind is the end style here but the orientation for cells, arrays and texts.
      if (t != kPolygon) std::printf(" half=%d end=%u", c.half_width, c.kind);
      std::printf(" steps=");
      for (const VertexEntry& v : c.vertices) std::printf(" %u/%u/%u", v.length, v.code, v.flags);
    }
    if (t == kText) {
      std::printf(" size=%d orient=%u just=%u \"", c.text_size, c.kind, c.count);
      for (char ch : c.text) {
        // A raw carriage return would break the one-line-per-component layout.
        if (ch == '\r') std::printf("\\r");
        else std::printf("%c", ch);
      }
      std::printf("\"");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    // Caught per file, so later files are still dumped; the error goes to stdout, which the tests'
    // celldump() helper returns.
    try {
      dump(argv[i]);
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
      rc = 1;
    }
  }
  return rc;
}
