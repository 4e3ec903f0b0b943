// p9kdump FILE: prints an outline file as text, read through the outline
// codec, for the tests of OUTLGEN.
#include <cstdio>
#include <exception>

#include "formats/outline.h"

namespace ol = formats::outline;

namespace {

// Prints a leading space and no line end, so callers can put a label before it and more fields
// after it.
void rect(const ol::Rect& r) { std::printf(" [%d %d %d %d]", r.left, r.top, r.right, r.bottom); }

// Shared by the zone list and by each cell's own zone; the caller prints the label and this ends
// the line. Runs appear as the two stored numbers joined by a plus sign, not as a sum: 5 and 2
// print as 5+2.
void zone(const ol::Zone& z) {
  rect(z.box);
  std::printf(" polys %d+%d chains %d+%d positions %d+%d boxes %d+%d values %d %d\n", z.first_polygon, z.polygons,
              z.first_chain, z.chains, z.first_position, z.positions, z.first_box, z.boxes, z.value_32, z.value_36);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: p9kdump FILE\n");
    return 2;
  }
  try {
    // The whole file is read before anything is printed, so when reading throws, the error line is
    // the only output.
    ol::OutlineFile f = ol::read_outline_file(argv[1]);
    const ol::Header& h = f.header;
    std::printf("top %d units %d snap %d decimals %d half %d\n", h.top_cell, h.units_per_user, h.snap, h.decimals,
                h.half_snap);
    // Indexed by section number, so the order must match the codec's sections, and kSectionCount
    // must not exceed the nine names here.
    const char* names[] = {"layers", "cells", "subcells", "zones", "boxes", "polygons", "chains", "positions", "pairs"};
    for (int s = 0; s < ol::kSectionCount; ++s)
      std::printf("%s at %d count %d\n", names[s], h.offset[size_t(s)], h.count[size_t(s)]);
    for (const ol::Layer& l : f.layers) std::printf("layer %s %d %d\n", l.name.c_str(), l.value_35, l.value_31);
    for (size_t i = 0; i < f.cells.size(); ++i) {
      const ol::Cell& c = f.cells[i];
      // The format ends with "own" on a second line, which the zone() call below completes with
      // the cell's own box and runs.
      std::printf("cell %zu %s ranges %d %d nodes %d level %d order %d subs %d+%d zones %d+%d pairs %d+%d\n  own", i,
                  c.name.c_str(), c.node_range, c.conn_range, c.node_count, c.level, c.order, c.first_subcell,
                  c.subcells, c.first_zone, c.zones, c.first_pair, c.pairs);
      zone(c.own);
    }
    std::printf("index");
    for (int32_t n : f.cell_index) std::printf(" %d", n);
    std::printf("\n");
    for (const ol::Subcell& s : f.subcells) {
      // The node numbers are the stored first and end values, hence a space between them and not
      // the plus sign used for runs.
      std::printf("sub cell %d at %d %d orient %u nodes %d %d", s.cell, s.x, s.y, s.orientation, s.first_node,
                  s.end_node);
      rect(s.box);
      std::printf("\n");
    }
    for (const ol::Zone& z : f.zones) {
      std::printf("zone");
      zone(z);
    }
    for (const ol::Box& b : f.boxes) {
      std::printf("box layer %d node %d", b.layer, b.node);
      rect(b.box);
      std::printf("\n");
    }
    for (const ol::Polygon& p : f.polygons) {
      std::printf("poly layer %d node %d", p.layer, p.node);
      rect(p.box);
      std::printf(" chains %d+%d\n", p.first_chain, p.chains);
    }
    for (const ol::Chain& c : f.chains) std::printf("chain %d+%d\n", c.first_position, c.positions);
    for (const ol::Position& p : f.positions) std::printf("pos %d %d\n", p.x, p.y);
    for (const ol::Pair& p : f.pairs) std::printf("pair %d %d\n", p.first, p.second);
  } catch (const std::exception& e) {
    // Goes to standard output like the dump itself, so a captured dump shows the failure too; exit
    // code 1 sets it apart from the 2 of a usage error.
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}
