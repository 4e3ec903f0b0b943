// pokdump FILE...: prints packed design files (current and older layout) as
// text, one record a line, for the tests of the writer.
#include <cstdio>
#include <string>

#include "formats/packfile.h"

namespace pf = formats::packfile;

namespace {

// The fallback "?" lets a record of a kind without a name here still get its line, so one odd
// record does not end the dump.
const char* kind_name(int k) {
  switch (k) {
    case pf::kBox: return "BOX";
    case pf::kPoly: return "POLY";
    case pf::kWire: return "WIRE";
    case pf::kLine: return "LINE";
    case pf::kCell: return "CELL";
    case pf::kText: return "TEXT";
    case pf::kArray: return "ARRAY";
    default: return "?";
  }
}

void points(const std::vector<pf::Point>& pts) {
  std::printf(" points=%zu", pts.size());
  for (const pf::Point& p : pts) std::printf(" (%d,%d)", p.x, p.y);
}

// The item's kind decides which fields follow its box. A cell item shows its cell index and
// orientation in place of a layer; half width and points are printed for kPoly and kLine here, but
// for kPoly and kWire in dump_old.
void dump_current(const std::string& path) {
  pf::PackFile f(path);
  const pf::Header& h = f.header();
  std::printf("file %s\n", path.c_str());
  std::printf("header flag=%s version=\"%s\" dbase=%u kind=%u cells=%d top=%d div=%d pages=%d table=%d dbase_pos=%d "
              "flags=0x%08x limit=(%d,%d,%d,%d) border=%d resolution=%d\n",
              h.file_flag.c_str(), h.version.c_str(), h.dbase_version, h.file_kind, h.n_cells, h.top_cell,
              h.ticks_per_unit, h.n_pages, h.cell_table_pos, h.dbase_pos, h.flags, h.limit_box[0], h.limit_box[1],
              h.limit_box[2], h.limit_box[3], h.border, h.resolution);
  for (size_t i = 0; i < f.cells().size(); ++i) {
    const pf::CellEntry& e = f.cells()[i];
    std::printf("cell %zu %s level=%u used=%u first=%d box=(%d,%d,%d,%d) corners=", i, e.name.c_str(), e.level,
                e.used, e.first_record, e.box[0], e.box[1], e.box[2], e.box[3]);
    // The separator goes before every pair but the first, so the eight corners read "(x,y),(x,y)"
    // with no comma left at the end.
    for (int o = 0; o < 8; ++o) std::printf("%s(%d,%d)", o ? "," : "", e.corner[o][0], e.corner[o][1]);
    std::printf("\n");
    for (const pf::Item& it : f.items(int(i))) {
      std::printf("  %s id=%d item=%d box=(%d,%d,%d,%d)", kind_name(it.kind), it.id, it.item, it.box[0], it.box[1],
                  it.box[2], it.box[3]);
      if (it.kind == pf::kCell) std::printf(" cell=%d orient=%u", it.cell, it.orientation);
      else std::printf(" layer=%u", it.layer);
      if (it.kind == pf::kPoly || it.kind == pf::kLine) {
        std::printf(" half=%d", it.half_width);
        points(it.points);
      }
      if (it.kind == pf::kText) std::printf(" \"%s\"", it.text.c_str());
      std::printf("\n");
    }
  }
}

void dump_old(const std::string& path) {
  // The whole file is read before anything is printed, so if reading throws, the output holds just
  // the error line from main and no partial header.
  pf::OldPackFile f = pf::read_old_packfile(path);
  std::printf("file %s (older layout)\n", path.c_str());
  std::printf("header version=\"%s\" div=%d cells=%d blocks=%d table=%d records=%d\n", f.header.version.c_str(),
              f.header.div, f.header.n_cells, f.header.n_blocks, f.header.cell_table_pos, f.header.records_pos);
  for (size_t i = 0; i < f.cells.size(); ++i) {
    const pf::CellEntry& e = f.cells[i];
    std::printf("cell %zu %s library=%u first=%d box=(%d,%d,%d,%d)\n", i, e.name.c_str(), e.library, e.first_record,
                e.box[0], e.box[1], e.box[2], e.box[3]);
    // The lists run parallel to the cells: lists[i] holds the items of cells[i], so both must keep
    // the same order.
    for (const pf::OldItem& it : f.lists[i]) {
      std::printf("  %s box=(%d,%d,%d,%d)", kind_name(it.kind), it.box[0], it.box[1], it.box[2], it.box[3]);
      // An item of this layout has no orientation field of its own: for a cell item the layer
      // field carries it, hence the same value under two labels.
      if (it.kind == pf::kCell) std::printf(" cell=%d orient=%u", it.cell, it.layer);
      else std::printf(" layer=%u", it.layer);
      if (it.kind == pf::kPoly || it.kind == pf::kWire) {
        std::printf(" half=%d end=%u", it.half_width, it.end_type);
        points(it.points);
      }
      std::printf("\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    // The try block stands inside the loop so that a file that fails does not keep the later ones
    // from being dumped. The error goes to stdout, in sequence with the other output, and rc stays
    // 1 from then on.
    try {
      if (pf::is_old_layout(argv[i])) dump_old(argv[i]);
      else dump_current(argv[i]);
    } catch (const std::exception& e) {
      std::printf("error %s\n", e.what());
      rc = 1;
    }
  }
  return rc;
}
