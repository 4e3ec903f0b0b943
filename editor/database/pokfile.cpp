/*
 * Turns the cell on the edit level, with the cells it reaches through placements, into a packed
 * file of boxes, outlines, texts and placements. The current layout first settles which cells and
 * layers are needed, numbers the cells with the top one as 0, writes each cell's geometry and then
 * its placements, and ends with the cell table and header. The same path feeds a plot writer when
 * the request carries one. A separate routine writes the older layout, keeping the cell table's
 * own numbering and the stored sign of y. Both rely on the used marks in the shared cell table,
 * which a choice by region rewrites.
 */
#include "editor/database/pokfile.h"

#include <algorithm>
#include <cstring>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/session.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/geometry.h"
#include "editor/database/outcmd.h"
#include "editor/database/pack.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "formats/packfile.h"

namespace editor::db {

namespace pf = formats::packfile;
namespace cf = formats::cellfile;

namespace {

// Stored (x0, y0, x1, y1) to the file's left, bottom, right, top.
void file_box(const int32_t b[4], int32_t out[4]) {
  out[0] = b[0];
  // Negating y turns the larger value into the smaller, so y0 and y1 trade places: stored (0, -50,
  // 100, -20) becomes (0, 20, 100, 50).
  out[1] = -b[3];
  out[2] = b[2];
  out[3] = -b[1];
}

// Negates y as file_box does and keeps the point order, so outlines and boxes share one frame in
// the file.
std::vector<pf::Point> file_points(const std::vector<Pt>& pts) {
  std::vector<pf::Point> out;
  out.reserve(pts.size());
  for (const Pt& p : pts) out.push_back({p.x, -p.y});
  return out;
}

// Boxes that merely touch count as overlapping, so a component on the region's edge is kept.
bool overlap(const int32_t a[4], const int32_t b[4]) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

bool inside(const int32_t a[4], const int32_t b[4]) {
  return a[0] >= b[0] && a[2] <= b[2] && a[1] >= b[1] && a[3] <= b[3];
}

// The usage only rises during a walk, and the box, in the cell's own stored frame, has a meaning
// only while the usage is 1.
struct Region {
  int usage = 0;  // 0 unused, 1 inside its region only, 2 whole
  int32_t box[4] = {0, 0, 0, 0};
};

// Holds the choice of cells for one file. choose() fills regions, and the writing passes then go
// through the same each() and region_of(), so they see the records that the choice was based on.
struct PokWriter {
  PokRequest& rq;
  std::vector<Region> regions;
  std::vector<int32_t> out_number;
  std::vector<int> order;
  bool region_given = false;
  int32_t region[4] = {0, 0, 0, 0};

  // Records of a cell: the edit level for the top cell, blocks otherwise.
  void each(int c, const std::function<void(uint8_t*)>& f) {
    if (c == ct.cur.cell) {
      for_each_level_record([&](uint8_t* r) {
        // With selected components as the region, the filter applies to the edit level alone; the
        // cells below are taken whole.
        if (rq.region_mode == 4 && !(r[1] & 0x30)) return;
        f(r);
      });
    } else {
      for_each_block_record(c, f);
    }
  }

  // A null result means no limit: the cell is written whole.
  const int32_t* region_of(int c) {
    if (c == ct.cur.cell) return region_given ? region : nullptr;
    return regions[size_t(c)].usage == 1 ? regions[size_t(c)].box : nullptr;
  }

  // Walks down from a cell and raises the usage of the cells it places. A cell reached through
  // placements is walked at most twice, once for a partial region and once whole, which bounds the
  // recursion.
  void visit(int c) {
    const int32_t* reg = region_of(c);
    each(c, [&](uint8_t* r) {
      int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
      if (reg && !overlap(box, reg)) return;
      if (!rec_places_cell(r)) {
        // Bit 2 is set only on layers whose bit 0 asks for writing, so a component on an unwanted
        // layer does not count as data.
        if (rq.layers[r[6]] & 1) rq.layers[r[6]] |= 4;
        return;
      }
      // A placement counts as data by itself, recorded on layer 0.
      rq.layers[0] |= 4;
      int p = rec_u16(r, 6);
      Region& g = regions[size_t(p)];
      if (g.usage == 2) return;
      bool plain = rec_type(r) == cf::kCell;
      // Only the first plain placement that sticks out of the region gets a partial box. A second
      // placement, an array, or a box fully inside needs the whole cell, since one box cannot
      // describe several partial uses.
      if (g.usage == 0 && plain && reg && !inside(box, reg)) {
        // Used inside the region only: the region in the cell's own frame.
        const CellEntry& e = cell(p);
        Pt origin = instance_origin(e, r);
        // Moves the region to the placement's origin before undoing its orientation: region (100,
        // 0, 200, 50) with origin (80, 10) gives (20, -10, 120, 40) ahead of the turn.
        int32_t t[4] = {reg[0] - origin.x, reg[1] - origin.y, reg[2] - origin.x, reg[3] - origin.y};
        orient_box(t, g.box, inverse_orientation(r[24] & 7));
        g.usage = 1;
        visit(p);
        return;
      }
      // Set before the walk goes down, so further placements of this cell return at once.
      g.usage = 2;
      visit(p);
    });
  }

  void choose() {
    regions.assign(size_t(ct.count), Region{});
    mark_used_subcells(rq.layers);
    if (rq.region_mode == 15) {
      for (int c = 0; c < ct.count; ++c)
        if (cell(c).flags & kCellUsed) regions[size_t(c)].usage = 2;
      return;
    }
    // Only the layers holding what the region reaches count as found.
    for (int i = 0; i < 256; ++i) rq.layers[i] &= uint8_t(~4);
    if (rq.region_mode == 3) {
      region_given = true;
      // Components are chosen with the border added: an IN box of (0, 0, 100, 50) and a border of
      // 5 reach (-5, -5, 105, 55).
      region[0] = rq.in_box[0] - rq.border;
      region[1] = rq.in_box[1] - rq.border;
      region[2] = rq.in_box[2] + rq.border;
      region[3] = rq.in_box[3] + rq.border;
    }
    visit(ct.cur.cell);
    // Brings the used marks into line with the walk, because the cell table in the file is filled
    // from them. The top cell is left out here and handled by its own test there.
    for (int c = 0; c < ct.count; ++c) {
      if (c == ct.cur.cell) continue;
      if (regions[size_t(c)].usage) cell(c).flags |= kCellUsed;
      else cell(c).flags &= ~kCellUsed;
    }
  }
};

}  // namespace

void create_pok_file(const std::string& path, PokRequest& rq) {
  if (rq.region_mode != 15 && rq.region_mode != 4 && rq.region_mode != 3)
    error("Program trap in create_pok_file(); mode=%d", rq.region_mode);
  if (!rq.layers_given)
    for (uint8_t& f : rq.layers) f = 1;
  bool plot = rq.plot != nullptr;
  PokWriter w{rq, {}, {}, {}, false, {}};
  w.choose();
  bool data = false;
  for (int i = 0; i < 256; ++i) data = data || (rq.layers[i] & 4);
  if (!data && plot) {
    rq.plot->discard();
    error("No components plotted");
  }
  if (!data) {
    // The output has not been opened yet, so this removes a file already standing at the path.
    platform::remove_file(path);
    error("No data on output layers.");
  }
  int top = ct.cur.cell;
  // File numbers differ from cell table numbers: with top cell 3 and used cells 1 and 5, cell 3
  // becomes 0, cell 1 becomes 1 and cell 5 becomes 2. Unused cells keep -1.
  w.out_number.assign(size_t(ct.count), -1);
  w.order.push_back(top);
  w.out_number[size_t(top)] = 0;
  for (int c = 0; c < ct.count; ++c)
    if (c != top && w.regions[size_t(c)].usage) {
      w.out_number[size_t(c)] = int32_t(w.order.size());
      w.order.push_back(c);
    }
  pf::PackWriter own;
  pf::PackWriter& out = plot ? rq.plot->records() : own;
  if (!plot && !out.open(path)) error("Could not open file: %s", path.c_str());
  out.add_end();  // record 0
  std::vector<pf::CellEntry> table(w.order.size());
  for (size_t k = 0; k < w.order.size(); ++k) {
    int c = w.order[k];
    table[k].first_record = int32_t(out.next_record());
    const int32_t* reg = w.region_of(c);
    int32_t item = 0;
    // Pass 1: the geometry.
    w.each(c, [&](uint8_t* r) {
      if (rec_places_cell(r)) return;
      int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
      if (reg && !overlap(box, reg)) return;
      if (!(rq.layers[r[6]] & 1)) return;
      pf::RecordHead h;
      h.layer = r[6];
      h.id = rec_i32(r, 28);
      h.ref = h.item = item;
      file_box(box, h.box);
      // The number moves on by two even when the shape is dropped below, so a box, a skipped line
      // and another box get 0, 2 and 4.
      item += 2;
      switch (rec_type(r)) {
        case cf::kBox:
          out.add_box(h);
          break;
        case cf::kPolygon: {
          std::vector<Pt> pts;
          record_to_points(decode_record(r), pts, nullptr, nullptr);
          if (clean_polygon(2, pts) == 0) break;
          out.add_poly(h, file_points(pts), 0);
          break;
        }
        case cf::kWire: {
          Component comp = decode_record(r);
          std::vector<Pt> pts = wire_outline(comp);
          if (clean_polygon(2, pts) == 0) break;
          // A wire goes out as its outline polygon, with the half width passed along; plain
          // polygons pass 0.
          out.add_poly(h, file_points(pts), comp.half_width);
          break;
        }
        case cf::kText: {
          Component comp = decode_record(r);
          if (plot) {
            rq.plot->add_text(h, comp.text_size, uint8_t(r[24] & 7), comp.text);
            break;
          }
          Pt p = text_reference(r, r[25]);
          // Outside plot mode the box shrinks to the text's reference point, with y negated by
          // hand because file_box is not used again.
          h.box[0] = h.box[2] = p.x;
          h.box[1] = h.box[3] = -p.y;
          out.add_text(h, comp.text);
          break;
        }
        case cf::kLine: {
          if (!plot) break;  // not written, but numbered
          std::vector<Pt> pts;
          record_to_points(decode_record(r), pts, nullptr, nullptr);
          if (clean_polygon(4, pts) < 2 && pts.size() < 2) break;
          rq.plot->add_line(h, file_points(pts));
          break;
        }
        default:
          break;
      }
    });
    // Pass 2: the placements.
    w.each(c, [&](uint8_t* r) {
      if (!rec_places_cell(r)) return;
      int32_t box[4] = {rec_i32(r, 8), rec_i32(r, 12), rec_i32(r, 16), rec_i32(r, 20)};
      // Tests the whole array's box, not its elements, so an array that touches the region is
      // written with elements beyond it too.
      if (reg && !overlap(box, reg)) return;
      int p = rec_u16(r, 6);
      int o = r[24] & 7;
      pf::RecordHead h;
      // For placements the layer field carries the orientation, and ref carries the file number of
      // the placed cell.
      h.layer = uint16_t(o);
      h.id = rec_i32(r, 28);
      h.ref = w.out_number[size_t(p)];
      auto place = [&](const int32_t b[4]) {
        h.item = item;
        file_box(b, h.box);
        out.add_cell(h);
        // A placement takes one number plus the flat count of its cell: from 6 with a flat count
        // of 10 the next is 17. The sum is made in 64 bits and held at INT32_MAX.
        item = int32_t(std::min<int64_t>(int64_t(item) + 1 + cell(p).flat_count, INT32_MAX));
      };
      if (rec_type(r) == cf::kCell) {
        place(box);
        return;
      }
      int32_t nx = rec_i32(r, 32), ny = rec_i32(r, 36), sx = rec_i32(r, 48), sy = rec_i32(r, 52);
      Pt origin{rec_i32(r, 40), rec_i32(r, 44)};
      if (plot) {
        // One record for the whole array: the renderer steps through it.
        h.item = item;
        file_box(box, h.box);
        formats::plotfile::ArrayRecord ar;
        ar.orientation = uint8_t(o);
        ar.cell = h.ref;
        ar.nx = nx;
        ar.ny = ny;
        ar.x = origin.x;
        ar.y = -origin.y;
        ar.span_x = sx;
        ar.span_y = sy;
        rq.plot->add_array(h, ar);
        // A 4 by 3 array of a cell with a flat count of 5 takes 4 * 3 * 6 = 72 numbers.
        int64_t elements = int64_t(nx) * ny * (1 + int64_t(cell(p).flat_count));
        item = int32_t(std::min<int64_t>(int64_t(item) + elements, INT32_MAX));
        return;
      }
      if (rq.array_mode == 1) return;
      int32_t base[4];
      instance_box(cell(p), o, origin, base);
      for (int32_t i = 0; i < nx; ++i) {
        bool edge = rq.array_mode == 3 || i == 0 || i == nx - 1;
        // For SIDES, inner columns step straight from the first row to the last: 4 columns by 3
        // rows give 3 + 2 + 2 + 3 = 10 placements. The lower bound of 1 keeps the loop moving when
        // ny is 1.
        int32_t step = edge ? 1 : std::max(ny - 1, 1);
        for (int32_t j = 0; j < ny; j += step) {
          // Multiplying before dividing keeps rounding from adding up: a span of 100 over 3
          // columns gives 0, 33 and 66. The offset is in the array's own frame, so it is turned
          // before being added.
          Pt d = orient_point({int32_t(int64_t(i) * sx / nx), int32_t(int64_t(j) * sy / ny)}, o);
          int32_t b[4] = {base[0] + d.x, base[1] + d.y, base[2] + d.x, base[3] + d.y};
          place(b);
        }
      }
    });
    cell(c).flat_count = plot ? item : 0;
    out.add_end();
  }
  // The cell table, the top cell's box from its records.
  for (size_t k = 0; k < w.order.size(); ++k) {
    int c = w.order[k];
    CellEntry& e = cell(c);
    int32_t box[4];
    if (c == top) {
      level_box(box);
    } else {
      std::copy(e.box, e.box + 4, box);
    }
    pf::CellEntry& t = table[k];
    file_box(box, t.box);
    for (int o = 0; o < 8; ++o) {
      int32_t ob[4];
      orient_box(box, ob, o);
      // The lower left corner in file terms, taken as in file_box: an oriented box (10, -50, 100,
      // -20) gives (10, 20).
      t.corner[o][0] = ob[0];
      t.corner[o][1] = -ob[3];
    }
    t.name = e.name;
    t.level = e.level;
    // The condition groups as (used or top) ? 4 : 0, so the top cell is marked whatever its flag
    // says.
    t.used = (e.flags & kCellUsed) || c == top ? 4 : 0;
  }
  pf::Header h;
  h.version = "TAVO-32 version 4.88";
  h.ticks_per_unit = util.div;
  h.flags = pf::kFlagAlways | pf::kFlagPacked;
  if (rq.region_mode == 3) {
    h.flags |= pf::kFlagLimitBox;
    // The limit box is stored without the border, which goes in its own field.
    file_box(rq.in_box, h.limit_box);
    h.border = rq.border;
  }
  h.resolution = settings.resolution;
  if (plot) {
    if (!rq.plot_finish(h, table)) {
      rq.plot->discard();
      error("Error writing to file: %s", path.c_str());
    }
    return;
  }
  if (!out.finish(h, table) || !out.commit()) {
    out.discard();
    error("Error writing to file: %s", path.c_str());
  }
}

// Ignores the region mode and the caller's layer choice, but still honours array_mode. Boxes and
// points keep their stored y sign, unlike in create_pok_file.
void create_old_pok_file(const std::string& path, PokRequest& rq) {
  for (uint8_t& f : rq.layers) f = 1;
  mark_used_subcells(rq.layers);
  pf::OldPackWriter out;
  if (!out.open(path)) error("Could not open file: %s", path.c_str());
  // Record 0 is an end record, as in the current layout: a first record of
  // 0 in the cell table then always means "not written".
  out.add_end();
  std::vector<int32_t> first(size_t(ct.count), 0);
  std::vector<bool> written(size_t(ct.count), false);
  auto write_cell = [&](int c) {
    first[size_t(c)] = int32_t(out.next_record());
    written[size_t(c)] = true;
    auto each = [&](const std::function<void(uint8_t*)>& f) {
      if (c == ct.cur.cell) for_each_level_record(f);
      else for_each_block_record(c, f);
    };
    each([&](uint8_t* r) {
      pf::OldItem it;
      for (int i = 0; i < 4; ++i) it.box[i] = rec_i32(r, 8 + 4 * i);
      switch (rec_type(r)) {
        case cf::kBox:
          it.kind = pf::kBox;
          it.layer = r[6];
          out.add(it);
          break;
        case cf::kPolygon:
        case cf::kWire: {
          Component comp = decode_record(r);
          std::vector<Pt> pts;
          if (rec_type(r) == cf::kWire) pts = wire_outline(comp);
          else record_to_points(comp, pts, nullptr, nullptr);
          // A shape left with fewer than 3 points, or with more than 247, is dropped and the rest
          // of the cell is still written.
          if (clean_polygon(2, pts) < 3 || pts.size() > 247) break;
          it.kind = rec_type(r) == cf::kWire ? pf::kWire : pf::kPoly;
          it.layer = r[6];
          it.vertex_flags = uint8_t(comp.vertex_flags);
          it.end_type = comp.kind;
          it.half_width = comp.half_width;
          for (const Pt& p : pts) it.points.push_back({p.x, p.y});
          out.add(it);
          break;
        }
        case cf::kCell:
        case cf::kArray: {
          int p = rec_u16(r, 6);
          int o = r[24] & 7;
          it.kind = pf::kCell;
          it.layer = uint8_t(o);
          // The number is the cell table index itself, so the table below must hold an entry for
          // every cell, in the same order, written or not.
          it.cell = int16_t(p);
          if (rec_type(r) == cf::kCell) {
            out.add(it);
            break;
          }
          if (rq.array_mode == 1) break;
          int32_t nx = rec_i32(r, 32), ny = rec_i32(r, 36), sx = rec_i32(r, 48), sy = rec_i32(r, 52);
          int32_t base[4];
          instance_box(cell(p), o, {rec_i32(r, 40), rec_i32(r, 44)}, base);
          for (int32_t i = 0; i < nx; ++i) {
            bool edge = rq.array_mode == 3 || i == 0 || i == nx - 1;
            int32_t step = edge ? 1 : std::max(ny - 1, 1);
            for (int32_t j = 0; j < ny; j += step) {
              Pt d = orient_point({int32_t(int64_t(i) * sx / nx), int32_t(int64_t(j) * sy / ny)}, o);
              // Odd positions in the box are y values and even ones x; the other fields of the
              // item stay the same for all elements.
              for (int k = 0; k < 4; ++k) it.box[k] = base[k] + (k % 2 ? d.y : d.x);
              out.add(it);
            }
          }
          break;
        }
        default:
          break;  // lines and texts are not written
      }
    });
    out.add_end();
  };
  write_cell(ct.cur.cell);
  bool more = true;
  while (more) {
    more = false;
    // Passes repeat until one writes nothing. A used cell that is not in memory is passed over and
    // keeps first record 0.
    for (int c = 0; c < ct.count; ++c)
      if (!written[size_t(c)] && (cell(c).flags & kCellUsed) && cell(c).in_memory()) {
        write_cell(c);
        more = true;
      }
  }
  std::vector<pf::CellEntry> table;
  for (int c = 0; c < ct.count; ++c) {
    // Works on a copy, so the fresh box and corners of the top cell do not go back into the cell
    // table.
    CellEntry e = cell(c);
    if (c == ct.cur.cell) {
      level_box(e.box);
      compute_corners(e);
    }
    pf::CellEntry t;
    std::copy(e.box, e.box + 4, t.box);
    std::memcpy(t.corner, e.corner, sizeof t.corner);
    t.first_record = first[size_t(c)];
    t.name = e.name.substr(0, 10);
    t.library = e.library;
    table.push_back(t);
  }
  pf::OldHeader h;
  h.version = "TAVO-32 version 4.88";
  h.div = util.div;
  h.n_cells = ct.count + 1;
  if (!out.finish(h, table) || !out.commit()) {
    out.discard();
    error("Error writing to file: %s", path.c_str());
  }
}

}  // namespace editor::db
