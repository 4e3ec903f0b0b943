// A small numbered design in the run's arrays, as the passes leave it: cells
// with their processed polygons, boxes and texts, placements with number
// bases, node and connection maps and the touching figure pairs.  Shared by
// the figure lookup tests and the extractor's check tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/records.h"

namespace fig_test {

namespace rf = formats::rulefile;

// Tests describe a design with add_cell(), the figure adders, place(), map_node() and touch(),
// which gather it in cells_ and pairs_. finish() then numbers the figures, works out ranges and
// boxes, and writes everything to the run's arrays, so it has to come after the last adder and
// before any lookup. command_text() closes the command output and returns what was written. Pair
// serves both node joins and touching figures, and its two numbers go into the arrays as they
// stand.
struct Pair {
  int32_t first, second;
};

class DesignTest : public fw_test::FrameworkTest {
 protected:
  static constexpr int kMetal = 1, kPoly = 2;

  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_cmd_out();
    engine::reset_outlines();
    engine::reset_loaded_rules();
    engine::reset_formatting();
    engine::reset_transl();
    engine::reset_figlookup();
    engine::input_pass.ticks_per_unit = 1000;
    engine::input_pass.drc_units_per_tick = 1;
    engine::input_pass.input_scale = 1000;
    // This is the inverse of input_scale, so a coordinate of 2500 scales to 2.5 units; change the
    // two together.
    engine::input_pass.output_scale = 0.001;
    rf::LayerId metal{}, poly{};
    std::snprintf(metal.layer_name, sizeof metal.layer_name, "%s", "METAL");
    metal.net_label_kind = 1;
    metal.used_as_input = 1;
    std::snprintf(poly.layer_name, sizeof poly.layer_name, "%s", "POLY");
    // The blank entry 0 lets kMetal and kPoly serve directly as indexes into the layer table.
    engine::loaded_rules.layers = {rf::LayerId{}, metal, poly};
    engine::loaded_rules.parameters.error_layer = 61;
    engine::loaded_rules.parameters.path_layer = 62;
    engine::run_options.obsolete_cmd = 1;
    engine::run_options.macro_prefix[0] = 0;
    engine::driver.program_kind = 1;
  }
  void TearDown() override {
    engine::reset_cmd_out();
    engine::reset_outlines();
    engine::reset_loaded_rules();
    engine::reset_transl();
    engine::reset_figlookup();
    fw_test::FrameworkTest::TearDown();
  }

  // rings[k] holds the vertices of polygons[k], so the two vectors must grow together, as they do
  // in add_polygon().
  struct Cell {
    std::string name;
    std::vector<engine::POLYGON_INSTANCE> polygons;
    std::vector<std::vector<engine::L_POSITION>> rings;
    std::vector<engine::BOX_INSTANCE> boxes;
    std::vector<engine::TEXT_INSTANCE> texts;
    std::vector<engine::SUBCELL_INSTANCE> subs;
    std::vector<Pair> node_pairs;
  };

  int32_t add_cell(const std::string& name) {
    cells_.push_back(Cell{name, {}, {}, {}, {}, {}, {}});
    // The index returned names the cell in later calls and is also its position in CELLS.
    return int32_t(cells_.size()) - 1;
  }
  // The figure number stays 0 here; finish() fills it in once the order of the cell's figures is
  // settled.
  static engine::POLYGON_HEADER header(int layer, int32_t node, int32_t connection) {
    engine::POLYGON_HEADER h{};
    h.layer = int16_t(layer);
    h.node_number = node;
    h.connection_number = connection;
    return h;
  }
  // Figure numbers are given per cell in order: polygons, then boxes, then
  // texts, from 1 (as the passes number them); each adder returns the number
  // the figure will get when the cell has no figures of the later kinds.
  void add_box(int32_t cell, int layer, int32_t l, int32_t b, int32_t r, int32_t t, int32_t node,
               int32_t connection) {
    engine::BOX_INSTANCE x{};
    x.header = header(layer, node, connection);
    x.left = l, x.right = r, x.top = t, x.bottom = b;
    cells_[size_t(cell)].boxes.push_back(x);
  }
  void add_polygon(int32_t cell, int layer, const std::vector<engine::L_POSITION>& ring, int32_t node,
                   int32_t connection) {
    engine::POLYGON_INSTANCE p{};
    p.header = header(layer, node, connection);
    // The limits start inside out, so the first vertex replaces all four. An empty ring would
    // leave the box inverted.
    int32_t l = 2147483646, b = 2147483646, r = -2147483647, t = -2147483647;
    for (const auto& pt : ring) {
      l = std::min(l, pt.x), r = std::max(r, pt.x);
      b = std::min(b, pt.y), t = std::max(t, pt.y);
    }
    p.left = l, p.right = r, p.top = t, p.bottom = b;
    cells_[size_t(cell)].polygons.push_back(p);
    cells_[size_t(cell)].rings.push_back(ring);
  }
  void add_text(int32_t cell, int layer, int32_t x, int32_t y, const std::string& text, int kind, int32_t node,
                int32_t connection) {
    engine::TEXT_INSTANCE t{};
    t.header = header(layer, node, connection);
    // The string goes into the runtime's text store at once, unlike the rest of the design, and
    // the record keeps just its holder.
    t.holder = runtime::add_text_holder(text.c_str(), nullptr);
    t.kind = int16_t(kind);
    t.x = x, t.y = y;
    cells_[size_t(cell)].texts.push_back(t);
  }
  // The parent sees a child's numbers with the base added: with base 10, node 3 of the child is
  // 13. Nothing checks that ranges stay apart, so choose bases that keep placements clear of each
  // other and of the parent's own numbers.
  void place(int32_t parent, int32_t child, int32_t x, int32_t y, int orientation, int32_t base) {
    engine::SUBCELL_INSTANCE s{};
    s.cell = child;
    s.x = x, s.y = y;
    s.orientation = int16_t(orientation);
    s.number_base = base;
    cells_[size_t(parent)].subs.push_back(s);
  }
  // A node seen through a placement (child number plus base) joined to a
  // node of the cell.
  void map_node(int32_t cell, int32_t through, int32_t to) { cells_[size_t(cell)].node_pairs.push_back({through, to}); }
  // Two figures of the main cell touch (figure numbers in its numbering).
  void touch(int32_t a, int32_t b) { pairs_.push_back({a, b}); }

  // Writes the design into the run's arrays; cells are finished from the
  // last added (the bottom) up.
  void finish(int32_t top = 0) {
    using namespace engine;
    // These sizes are byte counts and must match the records added below, because add_item()
    // receives only a pointer. The 8-byte items are two int32_t each.
    driver.POLY1 = runtime::create_virtual_array("POLY1", 84);
    driver.CHAIN1 = runtime::create_virtual_array("CHAIN1", 8);
    driver.POS1 = runtime::create_virtual_array("POS1", 8);
    driver.BOX1 = runtime::create_virtual_array("BOX1", 54);
    driver.TEXT1 = runtime::create_virtual_array("TEXT1", 52);
    driver.NODE_CONN = runtime::create_virtual_array("NODE_CONN", 8);
    driver.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
    input_pass.SUB0 = runtime::create_virtual_array("SUB0", 50);
    input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
    input_pass.PAIRS = runtime::create_virtual_array("PAIRS", 8);
    driver.top_cell = top;
    driver.current_cell = top;
    std::vector<CELL_RECORDS> records(cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i) {
      CELL_RECORDS& r = records[i];
      std::memset(&r, 0, sizeof r);
      r.cell_number = int32_t(i);
      std::snprintf(r.cell_name, sizeof r.cell_name, "%s", cells_[i].name.c_str());
      r.layer_set = 1;
      r.layers_entry = -1;
      // A first, unfinished record gives each cell its slot, so that set_item() can later replace
      // the records in reverse order.
      runtime::add_item(input_pass.CELLS, &r, "fixture");
    }
    // Going from last to first, a child's ranges and box are ready when its parent reads them. A
    // child added before its parent would still be read as zeros, so add parents first.
    for (size_t i = cells_.size(); i-- > 0;) {
      Cell& c = cells_[i];
      CELL_RECORDS& r = records[i];
      // One counter runs through all three kinds: two polygons, a box and a text are numbered 1
      // and 2, 3, and 4.
      int32_t n = 0;
      int32_t node[2] = {2147483646, -2147483647}, conn[2] = {2147483646, -2147483647};
      auto widen = [&](const POLYGON_HEADER& h) {
        const int32_t d = h.node_number, c = h.connection_number;
        node[0] = std::min(node[0], d), node[1] = std::max(node[1], d);
        conn[0] = std::min(conn[0], c), conn[1] = std::max(conn[1], c);
      };
      // The start index is taken before anything is added, and the cell's polygons must follow it
      // without a gap. Boxes, texts and placements are laid out the same way.
      r.polygon_items.first[1] = runtime::number_of_items(driver.POLY1, "fixture");
      for (size_t k = 0; k < c.polygons.size(); ++k) {
        POLYGON_INSTANCE p = c.polygons[k];
        p.header.polygon_number = ++n;
        p.first_chain = runtime::number_of_items(driver.CHAIN1, "fixture");
        p.chain_count = 1;
        // A polygon points to a chain and the chain to its vertices. If POS1 already holds 10
        // points, a ring of 4 gives the chain {10, 4}, so the start has to be read before the
        // points go in.
        CHAIN_LIST chain{runtime::number_of_items(driver.POS1, "fixture"), int32_t(c.rings[k].size())};
        for (const L_POSITION& pt : c.rings[k]) runtime::add_item(driver.POS1, &pt, "fixture");
        runtime::add_item(driver.CHAIN1, &chain, "fixture");
        runtime::add_item(driver.POLY1, &p, "fixture");
        widen(p.header);
      }
      r.polygon_items.count[1] = int32_t(c.polygons.size());
      set_numbers(r.polygon_items, 1, n - int32_t(c.polygons.size()), n);
      r.box_items.first[1] = runtime::number_of_items(driver.BOX1, "fixture");
      for (BOX_INSTANCE b : c.boxes) {
        b.header.polygon_number = ++n;
        runtime::add_item(driver.BOX1, &b, "fixture");
        widen(b.header);
      }
      r.box_items.count[1] = int32_t(c.boxes.size());
      set_numbers(r.box_items, 1, n - int32_t(c.boxes.size()), n);
      r.text_items.first[1] = runtime::number_of_items(driver.TEXT1, "fixture");
      for (TEXT_INSTANCE t : c.texts) {
        t.header.polygon_number = ++n;
        runtime::add_item(driver.TEXT1, &t, "fixture");
        widen(t.header);
      }
      r.text_items.count[1] = int32_t(c.texts.size());
      set_numbers(r.text_items, 1, n - int32_t(c.texts.size()), n);
      // The local ranges are saved now, while they cover just the cell's own figures; the
      // placements below widen the same variables for the full ranges.
      std::memcpy(r.local_node_range, node, sizeof node);
      std::memcpy(r.local_connection_range, conn, sizeof conn);
      r.subcells.first = runtime::number_of_items(input_pass.SUB0, "fixture");
      r.subcells.count = int32_t(c.subs.size());
      int32_t box[4] = {2147483646, -2147483647, -2147483647, 2147483646};
      auto grow = [&](int32_t l, int32_t r, int32_t t, int32_t b) {
        box[0] = std::min(box[0], l), box[1] = std::max(box[1], r), box[2] = std::max(box[2], t),
        box[3] = std::min(box[3], b);
      };
      // Boxes and polygons grow the cell box, but texts do not, so a cell with nothing but texts
      // keeps an inverted box.
      for (const BOX_INSTANCE& b : c.boxes) grow(b.left, b.right, b.top, b.bottom);
      for (const POLYGON_INSTANCE& p : c.polygons) grow(p.left, p.right, p.top, p.bottom);
      for (SUBCELL_INSTANCE s : c.subs) {
        const CELL_RECORDS& child = records[size_t(s.cell)];
        // A child without figures at any depth has its lowest number above its highest. Adding a
        // base to those end values could overflow or spoil the parent's range.
        if (child.node_range[0] <= child.node_range[1]) {
          node[0] = std::min(node[0], child.node_range[0] + s.number_base);
          node[1] = std::max(node[1], child.node_range[1] + s.number_base);
          conn[0] = std::min(conn[0], child.connection_range[0] + s.number_base);
          conn[1] = std::max(conn[1], child.connection_range[1] + s.number_base);
        }
        int32_t placed[4];
        // The child's box is turned and moved into the parent's coordinates, then both stored with
        // the placement and used to grow the parent's box.
        transform_box(placed, child.cell_box[0], child.cell_box[1], child.cell_box[2], child.cell_box[3],
                      translation{s.x, s.y, s.orientation});
        std::memcpy(s.box, placed, sizeof placed);
        grow(placed[0], placed[1], placed[2], placed[3]);
        runtime::add_item(input_pass.SUB0, &s, "fixture");
      }
      std::memcpy(r.node_range, node, sizeof node);
      std::memcpy(r.connection_range, conn, sizeof conn);
      std::memcpy(r.cell_box, box, sizeof box);
      // The node map is written in rising order of the number seen through the placement, whatever
      // the order of the map_node() calls.
      std::sort(c.node_pairs.begin(), c.node_pairs.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      // Entries 2 and 3 hold the start and length of the node map. Entries 0 and 1 stay zero, and
      // POLY_CONN is created but gets no items.
      r.conn_maps[2] = runtime::number_of_items(driver.NODE_CONN, "fixture");
      r.conn_maps[3] = int32_t(c.node_pairs.size());
      for (const auto& p : c.node_pairs) runtime::add_item(driver.NODE_CONN, &p, "fixture");
      runtime::set_item(input_pass.CELLS, int32_t(i), &r, "fixture");
    }
    for (const auto& p : pairs_) runtime::add_item(input_pass.PAIRS, &p, "fixture");
  }

  std::string command_text() {
    // The output is closed before the file is read, so that text still held back reaches OUT.CMD.
    engine::close_cmd_output(1);
    return read("OUT.CMD");
  }
  static int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count: AA is found
    // twice in AAA.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::vector<Cell> cells_;
  std::vector<Pair> pairs_;

 private:
  static void set_numbers(engine::ItemSets& items, int set, int32_t before, int32_t last) {
    // With 2 figures before and 5 as the last, the set covers 3 to 5. An empty set keeps 0 for
    // both ends, which matches no figure since numbering starts at 1.
    if (last > before) items.first_number[set] = before + 1, items.last_number[set] = last;
  }
};

}  // namespace fig_test
