// A small plot model for tests and benchmarks: cells of boxes, polygons,
// wires, lines, texts, placements and arrays, written as a plot vector file
// the way the editor's plot mode writes one -- record 0 an end record, each
// cell's geometric records, then its placements, then its end; the cell table
// with each cell's box, its corner for every orientation and its level.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/plotfile.h"

namespace plotbuild {

namespace fp = formats::plotfile;
namespace pk = formats::packfile;
using fp::Point;

// One struct serves every kind, and kind decides which fields count. The box is read only for
// boxes and texts; for the other kinds the builder works it out from the points or from the placed
// cell. Orientation applies to texts, placements and arrays.
struct Item {
  int kind = pk::kBox;  // kBox, kPoly, kWire, kLine, kText, kCell, kArray
  int layer = 0;
  int32_t box[4] = {0, 0, 0, 0};  // boxes and texts
  std::vector<Point> points;      // polygons, wires, lines
  int32_t width = 0;              // +44 of POLY, WIRE, LINE
  std::string text;
  int32_t size = 0;
  int orientation = 0;
  std::string cell;  // placements and arrays
  int32_t x = 0, y = 0;
  // The spans cover all nx or ny steps, not one: span_x 80 with nx 4 means a pitch of 20. Both
  // counts are divisors, so an array needs them nonzero.
  int32_t nx = 1, ny = 1, span_x = 0, span_y = 0;
};

// Placements refer to a cell by its name. If two cells share one, both are written, but placements
// resolve to the later.
struct Cell {
  std::string name;
  std::vector<Item> items;
  bool label = true;  // cell table flag 4
};

struct Plot {
  std::vector<Cell> cells;  // the first is the top cell
  fp::Header header;
  // When false, write() takes the top cell's box as the header's limit box; when true, the one in
  // header is kept.
  bool limit_given = false;
  fp::PlotterConfig config;
  fp::PlotParams params;
  std::vector<fp::LayerEntry> layers;
  std::vector<fp::PatternEntry> patterns;
  size_t param_bytes = fp::kParamSize;  // a shorter block for older files
};

// Widens b to cover o, whose corners must already be in order. The first box is copied rather than
// merged: merging {5, 5, 9, 9} into a zeroed box would wrongly pull in the origin.
inline void grow(int32_t b[4], const int32_t o[4], bool& first) {
  if (first) {
    std::copy(o, o + 4, b);
    first = false;
    return;
  }
  b[0] = std::min(b[0], o[0]), b[1] = std::min(b[1], o[1]);
  b[2] = std::max(b[2], o[2]), b[3] = std::max(b[3], o[3]);
}

// The entries run parallel to Plot::cells, and index gives a cell's position in both.
struct Built {
  std::vector<fp::CellEntry> entries;
  std::map<std::string, int> index;
};

// The constructor measures every cell, so boxes, corners and levels are final before write()
// starts; write() then adds each cell's first record number while it emits the records.
class Builder {
 public:
  explicit Builder(const Plot& p) : plot_(p) {
    // All names are entered before any measuring, because a cell may place one that comes later in
    // the list.
    for (size_t i = 0; i < p.cells.size(); ++i) built_.index[p.cells[i].name] = int(i);
    // Sized once and not resized again: measure() holds a reference to an entry while it recurses
    // into other cells.
    built_.entries.resize(p.cells.size());
    state_.assign(p.cells.size(), 0);
    for (size_t i = 0; i < p.cells.size(); ++i) measure(int(i));
  }

  // Writes the file; throws on failure.
  void write(const std::string& path) {
    fp::PlotWriter w;
    if (!w.open(path)) throw std::runtime_error("cannot create " + path);
    w.records().add_end();
    for (size_t i = 0; i < plot_.cells.size(); ++i) {
      // Has to be read before the cell's records are added, as it is the number the first of them
      // will get.
      built_.entries[i].first_record = int32_t(w.next_record());
      int32_t item = 0;
      // Pass 0 writes the geometry and pass 1 the placements and arrays, each in list order.
      for (int pass = 0; pass < 2; ++pass)
        for (const Item& it : plot_.cells[i].items) {
          bool placement = it.kind == pk::kCell || it.kind == pk::kArray;
          if (placement != (pass == 1)) continue;
          add(w, it, item);
          // Numbers restart at 0 in each cell and follow the order of writing: five items get 0,
          // 2, 4, 6 and 8.
          item += 2;
        }
      w.records().add_end();
    }
    fp::Header h = plot_.header;
    h.n_cells = int32_t(plot_.cells.size());
    h.top_cell = 0;
    if (!plot_.limit_given) std::copy(built_.entries[0].box, built_.entries[0].box + 4, h.limit_box);
    // This comes last because the entries need the first_record values set in the loop above.
    if (!w.finish(h, built_.entries, plot_.config, plot_.params, plot_.layers, plot_.patterns))
      throw std::runtime_error("cannot write " + path);
  }

  const Built& built() const { return built_; }

 private:
  int cell_of(const std::string& name) const {
    auto it = built_.index.find(name);
    // Using find() makes an unknown name an error; operator[] would insert it with index 0, the
    // top cell.
    if (it == built_.index.end()) throw std::runtime_error("no cell " + name);
    return it->second;
  }

  void item_box(const Item& it, int32_t out[4]) {
    switch (it.kind) {
      case pk::kPoly:
      case pk::kWire:
      case pk::kLine: {
        bool first = true;
        for (const Point& p : it.points) {
          int32_t b[4] = {p.x, p.y, p.x, p.y};
          grow(out, b, first);
        }
        // An item without points gets a zero box, which still counts and stretches its cell's box
        // to the origin.
        if (first) std::fill(out, out + 4, 0);
        return;
      }
      case pk::kCell: {
        // Ensures that the placed cell's box is final before it is used. Once the constructor has
        // finished, this returns at once.
        measure(cell_of(it.cell));
        fp::orient_box(out, built_.entries[size_t(cell_of(it.cell))].box, it.orientation);
        out[0] += it.x, out[2] += it.x, out[1] += it.y, out[3] += it.y;
        return;
      }
      case pk::kArray: {
        measure(cell_of(it.cell));
        int32_t one[4];
        fp::orient_box(one, built_.entries[size_t(cell_of(it.cell))].box, it.orientation);
        bool first = true;
        // Steps are even, so the four corner elements bound the whole array. With a single row or
        // column the same box is merely merged twice.
        for (int r : {0, it.ny - 1})
          for (int c : {0, it.nx - 1}) {
            // The step is found first and then turned with the array. For 4 by 2 with spans 80 and
            // 60, the far corner is 3 * 80 / 4 = 60 and -(1 * 60 / 2) = -30 before turning. The
            // 64-bit product keeps a large span from overflowing.
            Point step = fp::orient_point(it.orientation, {int32_t(int64_t(c) * it.span_x / it.nx),
                                                           int32_t(-int64_t(r) * it.span_y / it.ny)});
            int32_t b[4] = {one[0] + it.x + step.x, one[1] + it.y + step.y, one[2] + it.x + step.x,
                            one[3] + it.y + step.y};
            grow(out, b, first);
          }
        return;
      }
      default: {
        int32_t b[4] = {std::min(it.box[0], it.box[2]), std::min(it.box[1], it.box[3]),
                        std::max(it.box[0], it.box[2]), std::max(it.box[1], it.box[3])};
        std::copy(b, b + 4, out);
      }
    }
  }

  // Depth-first walk with a state per cell: 0 untouched, 1 in progress, 2 done. Meeting a cell in
  // progress means that it places itself, directly or through others, and throws instead of
  // recursing without end.
  void measure(int i) {
    if (state_[size_t(i)] == 2) return;
    if (state_[size_t(i)] == 1) throw std::runtime_error("cell " + plot_.cells[size_t(i)].name + " places itself");
    state_[size_t(i)] = 1;
    fp::CellEntry& e = built_.entries[size_t(i)];
    const Cell& c = plot_.cells[size_t(i)];
    bool first = true;
    int level = 0;
    for (const Item& it : c.items) {
      int32_t b[4];
      item_box(it, b);
      grow(e.box, b, first);
      // item_box() has already measured the placed cell, so its level is final here. The result is
      // the longest chain below: a leaf is 0, a cell placing it 1, and a cell placing that one 2.
      if (it.kind == pk::kCell || it.kind == pk::kArray)
        level = std::max<int>(level, built_.entries[size_t(cell_of(it.cell))].level + 1);
    }
    e.name = c.name;
    e.level = uint8_t(level);
    e.used = c.label ? 4 : 0;
    for (int o = 0; o < 8; ++o) {
      int32_t t[4];
      fp::orient_box(t, e.box, o);
      e.corner[o][0] = t[0];
      e.corner[o][1] = t[1];
    }
    state_[size_t(i)] = 2;
  }

  // Recomputes the item's box and passes the record to the call for its kind. The item number
  // fills id, ref and item alike unless a kind replaces one.
  void add(fp::PlotWriter& w, const Item& it, int32_t item) {
    fp::RecordHead h;
    h.kind = uint8_t(it.kind);
    h.layer = uint16_t(it.layer);
    h.id = item;
    h.ref = item;
    h.item = item;
    item_box(it, h.box);
    switch (it.kind) {
      case pk::kBox: w.records().add_box(h); break;
      case pk::kPoly:
      case pk::kWire: w.records().add_poly(h, it.points, it.width, uint8_t(it.kind)); break;
      case pk::kLine: w.records().add_poly(h, it.points, it.width, pk::kLine); break;
      case pk::kText: w.add_text(h, it.size, uint8_t(it.orientation), it.text); break;
      case pk::kCell:
        // A placement record has no layer or geometry of its own: layer carries the orientation
        // and ref the index of the placed cell.
        h.layer = uint16_t(it.orientation);
        h.ref = cell_of(it.cell);
        w.records().add_cell(h);
        break;
      case pk::kArray: {
        fp::ArrayRecord a;
        a.orientation = uint8_t(it.orientation);
        a.cell = cell_of(it.cell);
        a.nx = it.nx, a.ny = it.ny, a.x = it.x, a.y = it.y, a.span_x = it.span_x, a.span_y = it.span_y;
        w.add_array(h, a);
        break;
      }
      // Reached only from write(), since item_box() measures an unknown kind as a plain box.
      default: throw std::runtime_error("unknown item kind");
    }
  }

  // Only a reference is kept, so the plot must outlive the builder, and items changed after
  // construction are not measured again.
  const Plot& plot_;
  Built built_;
  std::vector<int> state_;
};

// Default pens: background white, text black, colours 2-8 their own palette
// index, 9-15 those of 2-8 again; weights rise with the colour code.
inline void default_colours(fp::PlotParams& p) {
  for (int c = 0; c < 16; ++c) {
    p.pens[c].one_defined = 1;
    // Colour 0 gives 1 and colour 1 gives 0; 8 stays 8, 9 wraps to 2 and 15 to 8.
    p.pens[c].solid = uint8_t(c == 0 ? 1 : c == 1 ? 0 : c <= 8 ? c : c - 7);
    p.colours[c][3] = uint8_t(c);
  }
}

}  // namespace plotbuild
