// The panel reader over a hierarchy: a cell placed in all eight
// orientations gives the same fracture lines and polygon lists as its
// flattened copy, inside any window; window edges, counting, and the zone
// path of cells already done with its node and layer filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/layer_status.h"

namespace {

using namespace engine;
namespace rf = formats::rulefile;

constexpr int kLines = 1;     // a layer read as fracture lines
constexpr int kPolygons = 2;  // a layer read as polygon lists

// Geometry of one line, without its numbers.
using LineKey = std::tuple<int, int, int, int, int, int, int, int>;
// One polygon list: layer and its rings, each from its first vertex.
using Ring = std::vector<std::pair<int32_t, int32_t>>;

class ReadPassTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    reset_loaded_rules();
    reset_readpass();
    loaded_rules.layers.resize(3);
    std::strcpy(loaded_rules.layers[kLines].layer_name, "METAL");
    loaded_rules.layers[kLines].needs[2] = 1;  // all_fl
    std::strcpy(loaded_rules.layers[kPolygons].layer_name, "POLY");
    loaded_rules.layers[kPolygons].needs[0] = 1;  // all_poly
    create_layer_status_table(5002);
    input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
    input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
    input_pass.POLY0 = runtime::create_virtual_array("POLY0", sizeof(POLYGON_INSTANCE));
    input_pass.CHAIN0 = runtime::create_virtual_array("CHAIN0", 8);
    input_pass.POS0 = runtime::create_virtual_array("POS0", 8);
    input_pass.BOX0 = runtime::create_virtual_array("BOX0", sizeof(BOX_INSTANCE));
    input_pass.TEXT0 = runtime::create_virtual_array("TEXT0", sizeof(TEXT_INSTANCE));
  }
  void TearDown() override {
    for (int l = 1; l < 3; ++l) delete_layer(l);
    reset_layer_status();
    reset_loaded_rules();
    reset_readpass();
    FrameworkTest::TearDown();
  }

  CELL_RECORDS new_cell(int32_t number, uint8_t level) {
    CELL_RECORDS c{};
    c.cell_number = number;
    c.level = level;
    std::copy(kEmptyBox, kEmptyBox + 4, c.cell_box);
    return c;
  }
  void grow(CELL_RECORDS& c, int32_t l, int32_t r, int32_t t, int32_t b) {
    int32_t box[4];
    std::memcpy(box, c.cell_box, sizeof box);
    box[0] = std::min(box[0], l), box[1] = std::max(box[1], r);
    box[2] = std::max(box[2], t), box[3] = std::min(box[3], b);
    std::memcpy(c.cell_box, box, sizeof box);
  }
  void add_polygon(CELL_RECORDS& c, int16_t layer, const std::vector<L_POSITION>& points) {
    POLYGON_INSTANCE p{};
    p.header.layer = layer;
    p.first_chain = runtime::number_of_items(input_pass.CHAIN0, "t");
    p.chain_count = 1;
    p.first_position = runtime::number_of_items(input_pass.POS0, "t");
    p.position_count = int32_t(points.size());
    const CHAIN_LIST chain{p.first_position, p.position_count};
    runtime::add_item(input_pass.CHAIN0, &chain, "t");
    int32_t l = 2147483646, r = -2147483647, t = -2147483647, b = 2147483646;
    for (const L_POSITION& q : points) {
      runtime::add_item(input_pass.POS0, &q, "t");
      l = std::min(l, q.x), r = std::max(r, q.x), t = std::max(t, q.y), b = std::min(b, q.y);
    }
    p.left = l, p.right = r, p.top = t, p.bottom = b;
    const int32_t at = runtime::add_item(input_pass.POLY0, &p, "t");
    if (c.polygon_items.count[0]++ == 0) c.polygon_items.first[0] = at;
    grow(c, l, r, t, b);
  }
  void add_box(CELL_RECORDS& c, int16_t layer, int32_t l, int32_t r, int32_t t, int32_t b,
               int32_t connection_number = 0) {
    BOX_INSTANCE x{};
    x.header.layer = layer;
    x.header.connection_number = connection_number;
    x.left = l, x.right = r, x.top = t, x.bottom = b;
    const int32_t at = runtime::add_item(input_pass.BOX0, &x, "t");
    if (c.box_items.count[0]++ == 0) c.box_items.first[0] = at;
    grow(c, l, r, t, b);
  }
  void add_text(CELL_RECORDS& c, int16_t layer, int32_t x, int32_t y) {
    TEXT_INSTANCE t{};
    t.header.layer = layer;
    t.holder = 9;
    t.x = x, t.y = y;
    const int32_t at = runtime::add_item(input_pass.TEXT0, &t, "t");
    if (c.text_items.count[0]++ == 0) c.text_items.first[0] = at;
    grow(c, x, x, y, y);
  }
  void place(CELL_RECORDS& parent, const CELL_RECORDS& child, int32_t x, int32_t y, int16_t orientation,
             int32_t base = 0) {
    SUBCELL_INSTANCE s{};
    s.cell = child.cell_number;
    s.x = x, s.y = y, s.orientation = orientation;
    s.number_base = base;
    const translation t{x, y, orientation};
    int32_t box[4];
    transform_box(box, child.cell_box[0], child.cell_box[1], child.cell_box[2], child.cell_box[3], t);
    std::memcpy(s.box, box, sizeof box);
    const int32_t at = runtime::add_item(input_pass.SUB0, &s, "t");
    if (parent.subcells.count++ == 0) parent.subcells.first = at;
    grow(parent, box[0], box[1], box[2], box[3]);
  }
  void store(const CELL_RECORDS& c) {
    while (runtime::number_of_items(input_pass.CELLS, "t") <= c.cell_number) {
      CELL_RECORDS empty{};
      empty.cell_number = -1;
      runtime::add_item(input_pass.CELLS, &empty, "t");
    }
    set_cell_record(c, "t");
  }

  // What the reader left in the layer arrays, then the arrays released.
  std::vector<LineKey> take_lines() {
    std::vector<LineKey> out;
    LAYER_STATUS& s = layer_status(kLines);
    const int32_t n = s.FL ? runtime::number_of_items(s.FL, "t") : 0;
    for (int32_t i = 0; i < n; ++i) {
      FRACTURE_LINE l;
      runtime::get_item(s.FL, i, &l, "t");
      out.emplace_back(l.layer, l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.side, l.text_number, l.inside_panel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<Ring> take_polygons() {
    std::vector<Ring> out;
    LAYER_STATUS& s = layer_status(kPolygons);
    const int32_t n = s.Poly ? runtime::number_of_items(s.Poly, "t") : 0;
    for (int32_t i = 0; i < n; ++i) {
      POLYGON_LIST p;
      runtime::get_item(s.Poly, i, &p, "t");
      const int32_t l = p.left, t = p.top, r = p.right, b = p.bottom;
      Ring ring{{l, t}, {r, b}};
      for (int32_t c = 0; c < p.chain_count; ++c) {
        CHAIN_LIST chain;
        runtime::get_item(s.Chai, p.first_chain + c, &chain, "t");
        for (int32_t k = 0; k < chain.count; ++k) {
          VERTEX_TYPE v;
          runtime::get_item(s.Vert, chain.first + k, &v, "t");
          EXPECT_EQ(v.vertex_number, chain.first + k);
          EXPECT_EQ(v.next, chain.first + (k + 1) % chain.count);
          const int32_t x = v.x, y = v.y;
          ring.emplace_back(x, y);
        }
      }
      out.push_back(ring);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear() {
    for (int l = 1; l < 3; ++l) delete_layer(l);
  }
  // The cell's input figures become its working set, held by one zone
  // record, as a finished pass leaves them.
  void make_zone(CELL_RECORDS& c) {
    driver.POLY1 = input_pass.POLY0, driver.CHAIN1 = input_pass.CHAIN0, driver.POS1 = input_pass.POS0;
    driver.BOX1 = input_pass.BOX0, driver.TEXT1 = input_pass.TEXT0;
    const int32_t bitmap = layer_bitmap_bytes();
    if (!driver.ZONES) driver.ZONES = runtime::create_virtual_array("ZONES", int(sizeof(ZONE_RECORD)) + bitmap);
    c.polygon_items.first[1] = c.polygon_items.first[0], c.polygon_items.count[1] = c.polygon_items.count[0];
    c.box_items.first[1] = c.box_items.first[0], c.box_items.count[1] = c.box_items.count[0];
    c.text_items.first[1] = c.text_items.first[0], c.text_items.count[1] = c.text_items.count[0];
    std::vector<uint8_t> zone(sizeof(ZONE_RECORD) + size_t(bitmap), 0xff);
    const int32_t head[10] = {c.cell_box[0], c.cell_box[1], c.cell_box[2], c.cell_box[3],
                              c.polygon_items.first[1], c.polygon_items.count[1], c.box_items.first[1],
                              c.box_items.count[1], c.text_items.first[1], c.text_items.count[1]};
    std::memcpy(zone.data(), head, sizeof head);
    c.zones.first = runtime::add_item(driver.ZONES, zone.data(), "t");
    c.zones.count = 1;
    c.layer_set = 1;  // its layers recorded from the working set
  }
};

// An L-shaped polygon, clockwise from its top-left corner.
const std::vector<L_POSITION> kL = {{0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}, {0, 0}};

TEST_F(ReadPassTest, HierarchyInAllOrientationsReadsAsItsFlatCopy) {
  CELL_RECORDS leaf = new_cell(0, 0);
  add_polygon(leaf, kLines, kL);
  add_polygon(leaf, kPolygons, kL);
  add_box(leaf, kLines, 12, 20, 25, 15);
  add_box(leaf, kPolygons, 12, 20, 25, 15);
  add_text(leaf, kLines, 5, 5);
  leaf.s_levels = 0;
  make_zone(leaf);
  store(leaf);
  CELL_RECORDS top = new_cell(1, 1);
  CELL_RECORDS flat = new_cell(2, 0);
  add_box(top, kLines, -50, -40, 5, -5);
  add_box(flat, kLines, -50, -40, 5, -5);
  for (int16_t o = 0; o < 8; ++o) {
    const translation t{100 * o, 7 * o, o};
    place(top, leaf, t.x, t.y, o, 10 * o);
    // The flat copy: every point placed, a mirrored ring turned back round.
    auto placed = [&](std::vector<L_POSITION> points) {
      for (L_POSITION& q : points) {
        const int32_t in[2] = {q.x, q.y};
        int32_t out[2];
        transform_point(out, in, &t, "t");
        q = L_POSITION{out[0], out[1]};
      }
      if (o >= 4) std::reverse(points.begin(), points.end());
      return points;
    };
    add_polygon(flat, kLines, placed(kL));
    add_polygon(flat, kPolygons, placed(kL));
    int32_t b[4];
    transform_box(b, 12, 20, 25, 15, t);
    add_box(flat, kLines, b[0], b[1], b[2], b[3]);
    add_box(flat, kPolygons, b[0], b[1], b[2], b[3]);
    const int32_t p[2] = {5, 5};
    int32_t q[2];
    transform_point(q, p, &t, "t");
    add_text(flat, kLines, q[0], q[1]);
  }
  top.s_levels = flat.s_levels = 0;
  make_zone(top);
  make_zone(flat);
  store(top);
  store(flat);
  driver.current_cell = 1;
  // The whole plane, then windows that cut through placements and figures.
  const int32_t windows[][4] = {
      {-2147483647, 2147483646, 2147483646, -2147483647}, {-45, 2000, 500, -500}, {90, 330, 20, -40},
      {400, 450, 500, -500}, {-1000, 1000, 8, 6}};
  // Mode 0 (the first pass) reads the input set as lines; mode 1 the
  // working set through the zone records, the polygon layer as polygons.
  for (int mode = 0; mode < 2; ++mode)
    for (const auto& w : windows) {
      read_panel(mode, top, w, 1, 0, nullptr, "t");
      const int64_t pruned = last_read_statistics().placements_pruned;
      const std::vector<LineKey> lines = take_lines();
      const std::vector<Ring> rings = take_polygons();
      clear();
      read_panel(mode, flat, w, 1, 0, nullptr, "t");
      EXPECT_EQ(lines, take_lines()) << mode << ": " << w[0] << " " << w[1];
      EXPECT_EQ(rings, take_polygons()) << mode << ": " << w[0] << " " << w[1];
      clear();
      if (w[0] == -2147483647) {
        // 8 x (3 vertical legs + 2 box edges + 1 text) + 2 edges of the top's box.
        EXPECT_EQ(lines.size(), size_t(8 * 6 + 2));
        EXPECT_EQ(rings.size(), mode == 1 ? 16u : 0u);
      }
      if (w[0] == 400) {
        EXPECT_GE(pruned, 6);  // placements outside the window are not entered
      }
    }
  // What lies below the top cell only: the placed cells' lines, not the
  // top cell's own box.
  const int32_t below = runtime::create_virtual_array("BELOW", kFractureLineBytes);
  read_window_layer_subcells(top, windows[0], kLines, below, "t");
  EXPECT_EQ(runtime::number_of_items(below, "t"), 8 * 6);
}

TEST_F(ReadPassTest, ManyPolygonListsOfOneReadNameTheirOwnChainsAndVertices) {
  // Thousands of placed polygons, boxes and texts on the polygon layer, read
  // twice into the same arrays: every list names its own chain and vertices,
  // which name it back, and the vertices run on from those already there.
  CELL_RECORDS leaf = new_cell(0, 0);
  add_polygon(leaf, kPolygons, kL);
  add_box(leaf, kPolygons, 12, 20, 25, 15);
  add_text(leaf, kPolygons, 5, 5);
  leaf.s_levels = 0;
  make_zone(leaf);
  store(leaf);
  CELL_RECORDS top = new_cell(1, 1);
  constexpr int kPlaced = 1500;
  for (int k = 0; k < kPlaced; ++k) place(top, leaf, 40 * (k % 50), 40 * (k / 50), int16_t(k % 8), 3 * k);
  top.s_levels = 0;
  make_zone(top);
  store(top);
  driver.current_cell = 1;
  const int32_t all[4] = {-2147483647, 2147483646, 2147483646, -2147483647};
  for (int read = 1; read <= 2; ++read) {
    read_panel(1, top, all, 1, 0, nullptr, "t");
    LAYER_STATUS& s = layer_status(kPolygons);
    const int32_t lists = runtime::number_of_items(s.Poly, "t");
    ASSERT_EQ(lists, read * kPlaced * 3);
    int32_t chains = 0, vertices = 0, texts = 0;
    for (int32_t i = 0; i < lists; ++i) {
      POLYGON_LIST p;
      runtime::get_item(s.Poly, i, &p, "t");
      // The packed record's fields, copied out to be compared.
      const int32_t first_chain = p.first_chain, first_vertex = p.first_vertex, chain_count = p.chain_count;
      const int32_t vertex_count = p.vertex_count;
      const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
      if (first_chain < 0) {
        ++texts;
        EXPECT_EQ(box[0], box[1]);
        continue;
      }
      ASSERT_EQ(first_chain, chains) << i;
      ASSERT_EQ(first_vertex, vertices) << i;
      ASSERT_EQ(chain_count, 1) << i;
      int32_t l = 2147483646, r = -2147483647, t = -2147483647, b = 2147483646;
      CHAIN_LIST chain;
      runtime::get_item(s.Chai, first_chain, &chain, "t");
      const int32_t chain_first = chain.first, chain_length = chain.count;
      ASSERT_EQ(chain_first, vertices) << i;
      ASSERT_TRUE(chain_length == 4 || chain_length == 6) << i;
      for (int32_t k = 0; k < chain_length; ++k) {
        VERTEX_TYPE v;
        runtime::get_item(s.Vert, chain_first + k, &v, "t");
        const int32_t polygon_index = v.polygon_index, number = v.vertex_number, last = v.last;
        ASSERT_EQ(polygon_index, i + 1) << i;
        ASSERT_EQ(number, chain_first + k);
        ASSERT_EQ(last, chain_first + (k + chain_length - 1) % chain_length);
        const int32_t x = v.x, y = v.y;
        l = std::min(l, x), r = std::max(r, x), t = std::max(t, y), b = std::min(b, y);
      }
      vertices += chain_length;
      ++chains;
      EXPECT_EQ(vertex_count, chain_length) << i;
      EXPECT_EQ(box[0], l);
      EXPECT_EQ(box[1], r);
      EXPECT_EQ(box[2], t);
      EXPECT_EQ(box[3], b);
    }
    EXPECT_EQ(texts, read * kPlaced);
    EXPECT_EQ(chains, runtime::number_of_items(s.Chai, "t"));
    EXPECT_EQ(vertices, runtime::number_of_items(s.Vert, "t"));
    EXPECT_EQ(vertices, read * kPlaced * 10);
  }
  clear();
}

TEST_F(ReadPassTest, WindowEdgesCountingAndTheLayerSelection) {
  CELL_RECORDS c = new_cell(0, 0);
  add_box(c, kLines, 100, 110, 10, 0);  // touches the window's right edge only
  add_text(c, kLines, 100, 5);          // on the edge: read, not inside
  add_text(c, kLines, 50, 5);           // inside
  add_polygon(c, kPolygons, {{0, 10}, {10, 10}, {10, 0}, {0, 0}, {0, 10}});  // closed by a repeated point
  c.s_levels = 0;
  store(c);
  driver.current_cell = 0;
  const int32_t w[4] = {0, 100, 20, -20};
  read_panel(0, c, w, 1, 0, nullptr, "t");
  const std::vector<LineKey> lines = take_lines();
  ASSERT_EQ(lines.size(), 4u);
  int inside = 0, texts = 0;
  for (const LineKey& l : lines) {
    if (std::get<6>(l)) ++texts, inside += std::get<7>(l);
  }
  EXPECT_EQ(texts, 2);
  EXPECT_EQ(inside, 1);
  clear();
  // Counting: the closed chain of 5 positions gives 4 points; the box 4.
  int64_t figures = 0;
  EXPECT_EQ(count_window(0, c, w, &figures, "t"), 8);
  EXPECT_EQ(figures, 2);
  // A layer selection without the line layer reads none of its figures.
  std::vector<uint8_t> flags(5001, 0);
  flags[kPolygons] = 1;
  read_panel(0, c, w, 1, 0, flags.data(), "t");
  EXPECT_TRUE(take_lines().empty());
  EXPECT_EQ(runtime::number_of_items(layer_status(kPolygons).FL, "t"), 2);  // the first pass reads lines
  clear();
  // One layer into a given array, with its layer number replaced.
  const int32_t target = runtime::create_virtual_array("TARGET", kFractureLineBytes);
  read_window_layer(0, c, w, kPolygons, 77, target, "t");
  EXPECT_EQ(runtime::number_of_items(target, "t"), 2);  // the square's two vertical legs
  FRACTURE_LINE l;
  runtime::get_item(target, 0, &l, "t");
  EXPECT_EQ(l.layer, 77);
}

TEST_F(ReadPassTest, DoneCellsAreReadThroughZoneRecordsWithTheRepassFilters) {
  driver.POLY1 = runtime::create_virtual_array("POLY1", sizeof(POLYGON_INSTANCE));
  driver.BOX1 = runtime::create_virtual_array("BOX1", sizeof(BOX_INSTANCE));
  driver.TEXT1 = runtime::create_virtual_array("TEXT1", sizeof(TEXT_INSTANCE));
  const int32_t bitmap = layer_bitmap_bytes();
  driver.ZONES = runtime::create_virtual_array("ZONES", int(sizeof(ZONE_RECORD)) + bitmap);
  CELL_RECORDS leaf = new_cell(0, 0);
  leaf.done = 1;
  for (int32_t k = 0; k < 2; ++k) {
    BOX_INSTANCE b{};
    b.header.layer = kLines;
    b.header.connection_number = 5 + k;
    b.left = 20 * k, b.right = 20 * k + 10, b.top = 10, b.bottom = 0;
    runtime::add_item(driver.BOX1, &b, "t");
  }
  leaf.box_items.first[1] = 0, leaf.box_items.count[1] = 2;
  leaf.cell_box[0] = 0, leaf.cell_box[1] = 30, leaf.cell_box[2] = 10, leaf.cell_box[3] = 0;
  // One zone record holding both boxes; its bitmap names the line layer.
  std::vector<uint8_t> zone(sizeof(ZONE_RECORD) + size_t(bitmap), 0);
  const int32_t head[10] = {0, 30, 10, 0, 0, 0, 0, 2, 0, 0};
  std::memcpy(zone.data(), head, sizeof head);
  zone[sizeof(ZONE_RECORD)] = uint8_t(1 | (1 << kLines));
  runtime::add_item(driver.ZONES, zone.data(), "t");
  leaf.zones.first = 0, leaf.zones.count = 1;
  store(leaf);
  CELL_RECORDS top = new_cell(1, 1);
  place(top, leaf, 1000, 0, 0, 100);
  top.s_levels = 0;
  store(top);
  driver.current_cell = 1;
  const int32_t all[4] = {-2147483647, 2147483646, 2147483646, -2147483647};
  read_panel(0, top, all, 1, 0, nullptr, "t");
  EXPECT_EQ(take_lines().size(), 4u);
  clear();
  // The repass list holds connection numbers in the top cell's numbering.
  const int32_t list = runtime::create_virtual_array("old interpanel", 4);
  const int32_t wanted = 106;
  runtime::add_item(list, &wanted, "t");
  read_panel(1, top, all, 1, list, nullptr, "t");
  const std::vector<LineKey> lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<1>(lines[0]), 1020);  // the second box, placed
  clear();
  // A selection without the layer passes the zone record by.
  std::vector<uint8_t> flags(5001, 0);
  flags[kPolygons] = 1;
  read_panel(1, top, all, 1, 0, flags.data(), "t");
  EXPECT_TRUE(take_lines().empty());
  EXPECT_EQ(last_read_statistics().zone_records_read, 0);
  clear();
}

// A repass list is tested by connection number in the top cell's numbering,
// whether its numbers lie close together or far apart: the list's ends, the
// numbers just beyond them, gaps, a figure without a connection.
TEST_F(ReadPassTest, TheRepassListPicksTheSameFiguresCloseTogetherOrFarApart) {
  CELL_RECORDS leaf = new_cell(0, 0);
  leaf.done = 1;
  // The first box has no connection.
  for (int32_t k = 0; k < 9; ++k) add_box(leaf, kLines, 20 * k, 20 * k + 10, 10, 0, k);
  make_zone(leaf);
  store(leaf);
  CELL_RECORDS top = new_cell(1, 1);
  place(top, leaf, 1000, 0, 0, 100);
  top.s_levels = 0;
  store(top);
  driver.current_cell = 1;
  const int32_t all[4] = {-2147483647, 2147483646, 2147483646, -2147483647};
  // The boxes read, by their place in the leaf.
  auto read_with = [&](const std::vector<int32_t>& numbers) {
    const int32_t list = runtime::create_virtual_array("old interpanel", 4);
    for (int32_t n : numbers) runtime::add_item(list, &n, "t");
    read_panel(1, top, all, 1, list, nullptr, "t");
    runtime::release_virtual_array(list, "t");
    std::vector<int32_t> boxes;
    for (const LineKey& l : take_lines())
      if (std::get<5>(l) == 1) boxes.push_back((std::get<1>(l) - 1000) / 20);
    clear();
    return boxes;
  };
  const int32_t far = 2000000000;
  const struct {
    std::vector<int32_t> list;
    std::vector<int32_t> boxes;
  } cases[] = {
      {{102, 103, 105, 108}, {2, 3, 5, 8}},
      {{108, 105, 103, 102}, {2, 3, 5, 8}},  // in any order
      {{102, 103, 105, 108, far}, {2, 3, 5, 8}},
      {{-far, 102, 103, 105, 108}, {2, 3, 5, 8}},
      {{101}, {1}},
      {{108}, {8}},
      {{100, 109}, {}},
      {{-far, 100, 109, far}, {}},
      {{0, 101}, {0, 1}},  // a figure without a connection keeps 0
      {{101, 102, 103, 104, 105, 106, 107, 108}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{99, 104, 104, 110}, {4}},
      {{-far, 104, far}, {4}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> got = read_with(c.list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.boxes) << "list of " << c.list.size() << ", first " << c.list.front();
  }
  // A long list, whose numbers share the hash bits of the numbers looked up
  // many times over.
  std::vector<int32_t> many;
  for (int32_t k = 0; k < 20000; ++k) many.push_back(k % 2 ? 200 + 7 * k : -far + 104729 * k);
  many.push_back(107);
  many.push_back(103);
  std::vector<int32_t> from_many = read_with(many);
  std::sort(from_many.begin(), from_many.end());
  EXPECT_EQ(from_many, (std::vector<int32_t>{3, 7}));
  // In a pass of checks a window that cuts a figure reads it whole, and what
  // meets it beyond the window is looked for through the same list.
  const int32_t pass_type = driver.pass_type;
  driver.pass_type |= 4;
  const int32_t list = runtime::create_virtual_array("old interpanel", 4);
  for (int32_t n : {102, 103, 105}) runtime::add_item(list, &n, "t");
  const int32_t cut[4] = {1045, 1075, 20, -10};  // halves box 2, holds box 3
  read_panel(1, top, cut, 1, list, nullptr, "t");
  runtime::release_virtual_array(list, "t");
  driver.pass_type = pass_type;
  std::vector<int32_t> got;
  for (const LineKey& l : take_lines())
    if (std::get<5>(l) == 1) got.push_back((std::get<1>(l) - 1000) / 20);
  clear();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{2, 3}));
}

// A cell placed many times under a repass list: each placement's figures
// are picked by their numbers moved by its base, the same in every
// placement, also where the list misses whole placements or a map of the
// top cell moves a placed figure's number elsewhere.
TEST_F(ReadPassTest, TheRepassListPicksTheSameFiguresInEveryPlacementOfACell) {
  CELL_RECORDS leaf = new_cell(0, 0);
  leaf.done = 1;
  // The first box has no connection.
  for (int32_t k = 0; k < 6; ++k) add_box(leaf, kLines, 20 * k, 20 * k + 10, 10, 0, k == 0 ? 0 : 10 + k);
  make_zone(leaf);
  store(leaf);
  CELL_RECORDS top = new_cell(1, 1);
  for (int32_t p = 0; p < 5; ++p) place(top, leaf, 1000 * (p + 1), 0, 0, 100 * (p + 1));
  top.s_levels = 0;
  store(top);
  driver.current_cell = 1;
  const int32_t all[4] = {-2147483647, 2147483646, 2147483646, -2147483647};
  // The boxes read, as placement * 10 + box.
  int64_t tested = 30;
  auto read_with = [&](const std::vector<int32_t>& numbers) {
    const int32_t list = runtime::create_virtual_array("old interpanel", 4);
    for (int32_t n : numbers) runtime::add_item(list, &n, "t");
    read_panel(1, top, all, 1, list, nullptr, "t");
    runtime::release_virtual_array(list, "t");
    EXPECT_EQ(last_read_statistics().figures_tested, tested);
    std::vector<int32_t> boxes;
    for (const LineKey& l : take_lines())
      if (std::get<5>(l) == 1) boxes.push_back((std::get<1>(l) / 1000 - 1) * 10 + std::get<1>(l) % 1000 / 20);
    clear();
    std::sort(boxes.begin(), boxes.end());
    return boxes;
  };
  struct Case {
    std::vector<int32_t> list;
    std::vector<int32_t> boxes;
  };
  const Case plain[] = {
      {{111}, {1}},                         // the first placement only
      {{515}, {45}},                        // the last only
      {{211, 415}, {11, 35}},
      {{110, 116, 210, 216, 516, 600}, {}},  // beside every placement's numbers
      {{0}, {0, 10, 20, 30, 40}},           // no number: 0 in every placement
      {{0, 313}, {0, 10, 20, 23, 30, 40}},
      {{111, 112, 113, 114, 115}, {1, 2, 3, 4, 5}},
      {{-2000000000, 314, 2000000000}, {24}},
  };
  for (const Case& c : plain) EXPECT_EQ(read_with(c.list), c.boxes) << "first " << c.list.front();
  // A later walk reads the zone record as it stands then: now it holds the
  // first two boxes only.
  std::vector<uint8_t> zone(size_t(runtime::item_size(driver.ZONES, "t")));
  runtime::get_item(driver.ZONES, leaf.zones.first, zone.data(), "t");
  const int32_t two = 2;
  std::memcpy(zone.data() + 7 * sizeof(int32_t), &two, sizeof two);  // the boxes' count
  runtime::set_item(driver.ZONES, leaf.zones.first, zone.data(), "t");
  tested = 10;
  EXPECT_EQ(read_with({0, 111, 112, 212, 511}), (std::vector<int32_t>{0, 1, 10, 20, 30, 40, 41}));
  EXPECT_EQ(read_with({313, 414}), (std::vector<int32_t>{}));
  std::memcpy(zone.data() + 7 * sizeof(int32_t), &leaf.box_items.count[1], sizeof two);
  runtime::set_item(driver.ZONES, leaf.zones.first, zone.data(), "t");
  tested = 30;
  // The top cell's map moves the third placement's fifth box from 315 to 777.
  const int32_t conn = driver.POLY_CONN;
  driver.POLY_CONN = runtime::create_virtual_array("POLY_CONN", 8);
  const int32_t pair[2] = {315, 777};
  runtime::add_item(driver.POLY_CONN, pair, "t");
  top.conn_maps[0] = 0, top.conn_maps[1] = 1;
  store(top);
  const Case mapped[] = {
      {{777}, {25}},
      {{315}, {}},
      {{215, 415, 777}, {15, 25, 35}},
      {{0, 112}, {0, 2, 10, 20, 30, 40}},
  };
  for (const Case& c : mapped) EXPECT_EQ(read_with(c.list), c.boxes) << "mapped, first " << c.list.front();
  runtime::release_virtual_array(driver.POLY_CONN, "t");
  driver.POLY_CONN = conn;
}

// What meets a figure read beyond the window is read from every placement
// that reaches it, however little, and from no other; the leaf's figures
// stored as boxes and as polygons alike.
TEST_F(ReadPassTest, WhatMeetsAFigureReadBeyondTheWindowComesFromThePlacementsThatReachIt) {
  for (const bool polygons : {false, true}) {
    CELL_RECORDS leaf = new_cell(0, 0);
    for (const int32_t l : {0, 200}) {
      const int32_t r = l == 0 ? 100 : 210;
      if (polygons) add_polygon(leaf, kLines, {{l, 10}, {r, 10}, {r, 0}, {l, 0}});
      else add_box(leaf, kLines, l, r, 10, 0);
    }
    store(leaf);
    CELL_RECORDS top = new_cell(1, 1);
    place(top, leaf, 1000, 0, 0);   // its long figure is cut by the window
    place(top, leaf, 900, 10, 0);   // meets that figure at a corner, beyond the window
    place(top, leaf, 1300, 11, 0);  // just above and beside it
    place(top, leaf, 800, 30, 0);   // far above
    store(top);
    driver.current_cell = 1;
    const int32_t pass_type = driver.pass_type;
    driver.pass_type |= 4;
    const int32_t cut[4] = {1045, 1075, 5, -10};
    read_panel(0, top, cut, 1, 0, nullptr, "t");
    driver.pass_type = pass_type;
    std::set<std::pair<int32_t, int32_t>> edges;  // (x, bottom) of the vertical lines
    for (const LineKey& l : take_lines())
      if (std::get<1>(l) == std::get<3>(l)) edges.insert({std::get<1>(l), std::min(std::get<2>(l), std::get<4>(l))});
    clear();
    const std::set<std::pair<int32_t, int32_t>> want = {{1000, 0}, {1100, 0}, {900, 10}, {1000, 10}, {1100, 10}, {1110, 10}};
    EXPECT_EQ(edges, want) << (polygons ? "polygons" : "boxes");
  }
}

}  // namespace

namespace {

TEST_F(ReadPassTest, ALargeFlatCellReadsThroughItsBucketIndexAsWhole) {
  // Enough boxes for the bucket index, some of them long and thin so that
  // they lie in many buckets: each must still be read once.
  CELL_RECORDS c = new_cell(0, 0);
  std::vector<std::array<int32_t, 4>> boxes;
  uint32_t seed = 12345;
  auto next = [&](int32_t n) {
    seed = seed * 1103515245u + 12345u;
    return int32_t((seed >> 8) % uint32_t(n));
  };
  for (int k = 0; k < 3000; ++k) {
    const int32_t l = next(10000), b = next(10000);
    const int32_t w = k % 100 == 0 ? 5000 : 1 + next(60), h = k % 150 == 0 ? 4000 : 1 + next(60);
    boxes.push_back({l, l + w, b + h, b});
    add_box(c, kLines, l, l + w, b + h, b);
  }
  c.s_levels = 0;
  store(c);
  driver.current_cell = 0;
  const int32_t windows[][4] = {{0, 1000, 1000, 0}, {2500, 7300, 9000, 4000}, {-50, 20000, 20000, -50}, {5000, 5000, 5000, 5000}};
  for (const auto& w : windows) {
    size_t expected = 0;
    for (const auto& b : boxes)
      if (!(w[1] < b[0] || b[1] < w[0] || b[2] < w[3] || w[2] < b[3])) ++expected;
    read_panel(0, c, w, 1, 0, nullptr, "t");
    EXPECT_EQ(take_lines().size(), 2 * expected) << w[0] << " " << w[1];
    EXPECT_LT(last_read_statistics().figures_tested, int64_t(boxes.size()) + 1);
    clear();
    int64_t figures = 0;
    count_window(0, c, w, &figures, "t");
    EXPECT_EQ(figures, int64_t(expected));
  }
  // A small window touches few of the figures.
  read_panel(0, c, windows[0], 1, 0, nullptr, "t");
  EXPECT_LT(last_read_statistics().figures_tested, 600);
  clear();
}

TEST_F(ReadPassTest, ManyPlacementsCountTheSameThroughTheirBucketIndex) {
  // A cell placed 3000 times, some placements far wider than the others:
  // windows counted one at a time (every placement tried) and in a row
  // (the placements indexed) give the same points, placements touching a
  // window's edge included, and the index tries only the near ones.
  CELL_RECORDS leaf = new_cell(0, 0);
  add_box(leaf, kLines, 0, 10, 10, 0);
  leaf.s_levels = 0;
  store(leaf);
  CELL_RECORDS wide = new_cell(1, 0);
  add_box(wide, kLines, 0, 3000, 10, 0);
  add_box(wide, kLines, 0, 10, 20, 10);
  wide.s_levels = 0;
  store(wide);
  CELL_RECORDS top = new_cell(2, 1);
  uint32_t seed = 777;
  auto next = [&](int32_t n) {
    seed = seed * 1103515245u + 12345u;
    return int32_t((seed >> 8) % uint32_t(n));
  };
  for (int k = 0; k < 3000; ++k)
    place(top, k % 97 == 0 ? wide : leaf, 10 * next(1000), 10 * next(1000), int16_t(k % 8));
  top.s_levels = 0;
  store(top);
  driver.current_cell = 2;
  const std::vector<std::array<int32_t, 4>> windows = {
      {0, 1000, 1000, 0}, {2500, 7300, 9000, 4000}, {4990, 5000, 5000, 4990}, {5000, 5000, 5000, 5000},
      {-50, 20000, 20000, -50}, {9990, 12000, 300, -300}};
  int64_t most = 0;
  for (const auto& w : windows) {
    const int64_t alone = count_window(0, top, w.data(), nullptr, "t");
    const ReadStatistics every = last_read_statistics();
    EXPECT_EQ(every.placements_followed + every.placements_pruned, 3000);
    EXPECT_EQ(most_in_windows(0, top, {w}, "t"), alone) << w[0] << " " << w[1] << " " << w[2] << " " << w[3];
    const ReadStatistics indexed = last_read_statistics();
    EXPECT_EQ(indexed.placements_followed, every.placements_followed);
    EXPECT_EQ(indexed.placements_pruned, every.placements_pruned);
    EXPECT_EQ(every.placements_tested, 3000);
    if (w[1] - w[0] <= 1000) {
      EXPECT_LT(indexed.placements_tested, 300);
    }
    most = std::max(most, alone);
  }
  EXPECT_EQ(most_in_windows(0, top, windows, "t"), most);
  EXPECT_GT(most, 0);
  // A window around everything counts each placement in full, whatever its
  // cell and orientation: 4 points a leaf, 8 a wide one (31 of them).
  const int32_t all[4] = {-50, 20000, 20000, -50};
  int64_t figures = 0;
  EXPECT_EQ(count_window(0, top, all, &figures, "t"), (3000 - 31) * 4 + 31 * 8);
  EXPECT_EQ(figures, 3000 + 31);
}

}  // namespace

// A cell flattened into the finished cell that places it: the finished
// cell's stored results hold its figures and texts, and a parent reads them
// from there only, not again from the flattened cell's own.  What the
// flattened cell places is read still.
TEST_F(ReadPassTest, AFlattenedCellInAFinishedCellIsReadOnceThroughItsStoredResults) {
  CELL_RECORDS flat = new_cell(0, 1);
  flat.ungrouped = 1;
  add_box(flat, kLines, 0, 10, 10, 0);
  add_text(flat, kLines, 5, 5);
  CELL_RECORDS done = new_cell(1, 2);
  done.done = 1;
  add_box(done, kLines, 100, 110, 10, 0);  // the flattened cell's box, as the passes left it
  add_text(done, kLines, 105, 5);
  make_zone(done);
  CELL_RECORDS leaf = new_cell(2, 0);
  leaf.done = 1;
  add_box(leaf, kLines, 0, 10, 60, 50);
  make_zone(leaf);
  store(leaf);
  place(flat, leaf, 0, 0, 0);
  flat.s_levels = 0;
  store(flat);
  place(done, flat, 100, 0, 0);
  done.s_levels = 0;
  store(done);
  CELL_RECORDS top = new_cell(3, 3);
  place(top, done, 1000, 0, 0);
  top.s_levels = 0;
  store(top);
  driver.current_cell = 3;
  const int32_t all[4] = {-2147483647, 2147483646, 2147483646, -2147483647};
  read_panel(0, top, all, 1, 0, nullptr, "t");
  std::vector<std::array<int, 3>> got;  // x, y top, text
  for (const LineKey& l : take_lines()) got.push_back({std::get<1>(l), std::get<2>(l), std::get<6>(l) != 0});
  clear();
  const std::vector<std::array<int, 3>> want = {
      {1100, 10, 0}, {1100, 60, 0}, {1105, 5, 1}, {1110, 10, 0}, {1110, 60, 0}};
  EXPECT_EQ(got, want);
  int64_t figures = 0;
  EXPECT_EQ(count_window(0, top, all, &figures, "t"), 8);
  EXPECT_EQ(figures, 2);
}
