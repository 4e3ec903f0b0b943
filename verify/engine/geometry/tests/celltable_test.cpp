// What the geometry core keeps per cell: layer bitmaps through the
// hierarchy, the compaction of the stored figures to the kept layers, self
// stamps, and cell boxes widened for bloat reach and passed up.
#include <cstring>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/cell_table.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/rule_tables.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::BOX_INSTANCE;
using engine::CellRecord;
using engine::POLYGON_INSTANCE;
using engine::TEXT_INSTANCE;
namespace f = engine::cell_field;

namespace {

// Placements are plain translations here: int32 dx, int32 dy.
void translate_box(const unsigned char* placement, const int32_t box[4], int32_t out[4]) {
  int32_t dx, dy;
  std::memcpy(&dx, placement, 4);
  std::memcpy(&dy, placement + 4, 4);
  out[0] = box[0] + dx;
  out[1] = box[1] + dx;
  out[2] = box[2] + dy;
  out[3] = box[3] + dy;
}

class CellTableTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    engine::rule_tables.layer_count = 12;
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", engine::kCellRecordSize);
    engine::cell_table.SUB0 = runtime::create_virtual_array("SUB0", engine::kSubcellInstanceBytes);
    for (int s = 0; s < 2; ++s) engine::create_figure_arrays(0, &engine::cell_table.figure_set[s], s ? "S1" : "S0");
    engine::cell_table.place_box = translate_box;
  }
  // A cell with the box and an order; returns its number.
  int32_t add_cell(const char* name, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t order = 0) {
    CellRecord r;
    int32_t n = engine::cell_count();
    r.set_i32(f::kNumber, n);
    r.set_i32(f::kOrder, order);
    std::snprintf(reinterpret_cast<char*>(r.bytes + f::kName), 33, "%s", name);
    int32_t box[4] = {left, right, top, bottom};
    for (int i = 0; i < 4; ++i) r.set_i32(f::kBox + 4 * i, box[i]);
    r.set_i32(f::kBitmapIndex, -1);
    runtime::add_item(engine::input_pass.CELLS, r.bytes, "t");
    return n;
  }
  // parent places child at (dx, dy); placements of one cell are added together.
  void place(int32_t parent, int32_t child, int32_t dx, int32_t dy) {
    CellRecord r = engine::read_cell_record(parent);
    engine::SubcellInstance s;
    s.set_i32(engine::subcell_field::kCell, child);
    s.set_i32(engine::subcell_field::kPlacement, dx);
    s.set_i32(engine::subcell_field::kPlacement + 4, dy);
    int32_t index = runtime::add_item(engine::cell_table.SUB0, s.bytes, "t");
    if (r.i32(f::kPlacementCount) == 0) r.set_i32(f::kFirstPlacement, index);
    r.set_i32(f::kPlacementCount, r.i32(f::kPlacementCount) + 1);
    engine::write_cell_record(parent, r);
  }
  // Figures of a cell in a figure set: one square polygon per polygon layer,
  // one box per box layer, one text per text layer; the cell's ranges follow.
  void add_figures(int32_t cell, int set, const std::vector<int16_t>& polygon_layers,
                   const std::vector<int16_t>& box_layers, const std::vector<int16_t>& text_layers, int32_t node = 0) {
    engine::FIGURE_ARRAYS& a = engine::cell_table.figure_set[set];
    CellRecord r = engine::read_cell_record(cell);
    r.set_i32(f::polygons_first(set), runtime::number_of_items(a.polygons, "t"));
    r.set_i32(f::boxes_first(set), runtime::number_of_items(a.boxes, "t"));
    r.set_i32(f::texts_first(set), runtime::number_of_items(a.texts, "t"));
    for (int16_t layer : polygon_layers) {
      POLYGON_INSTANCE p{};
      p.header.layer = layer;
      p.header.node_number = node;
      p.first_chain = runtime::number_of_items(a.chains, "t");
      p.chain_count = 1;
      p.first_position = runtime::number_of_items(a.positions, "t");
      p.position_count = 4;
      int32_t x = 10 * layer;
      p.left = x, p.right = x + 5, p.top = 5, p.bottom = 0;
      engine::CHAIN_LIST c{p.first_position, 4};
      runtime::add_item(a.chains, &c, "t");
      engine::L_POSITION pts[4] = {{x, 0}, {x, 5}, {x + 5, 5}, {x + 5, 0}};
      runtime::add_items(a.positions, 4, pts, "t");
      runtime::add_item(a.polygons, &p, "t");
    }
    for (int16_t layer : box_layers) {
      BOX_INSTANCE b{};
      b.header.layer = layer;
      b.header.node_number = node;
      b.left = 100 + layer, b.right = 110 + layer, b.top = 10, b.bottom = 0;
      runtime::add_item(a.boxes, &b, "t");
    }
    for (int16_t layer : text_layers) {
      TEXT_INSTANCE t{};
      t.header.layer = layer;
      t.header.node_number = node;
      runtime::add_item(a.texts, &t, "t");
    }
    r.set_i32(f::polygons_count(set), int32_t(polygon_layers.size()));
    r.set_i32(f::boxes_count(set), int32_t(box_layers.size()));
    r.set_i32(f::texts_count(set), int32_t(text_layers.size()));
    engine::write_cell_record(cell, r);
  }
  // One zone per cell holding all of its set-1 figures.
  void zone_per_cell() {
    const int bytes = engine::kZoneHeaderBytes + engine::rule_tables.layer_count;
    engine::cell_table.ZONES = runtime::create_virtual_array("ZONES", bytes);
    for (int32_t c = 0; c < engine::cell_count(); ++c) {
      CellRecord r = engine::read_cell_record(c);
      std::vector<unsigned char> z(static_cast<size_t>(bytes), 0);
      auto put = [&](int offset, int32_t v) { std::memcpy(z.data() + offset, &v, 4); };
      put(engine::zone_field::kPolygonsFirst, r.i32(f::polygons_first(1)));
      put(engine::zone_field::kPolygonsCount, r.i32(f::polygons_count(1)));
      put(engine::zone_field::kBoxesFirst, r.i32(f::boxes_first(1)));
      put(engine::zone_field::kBoxesCount, r.i32(f::boxes_count(1)));
      put(engine::zone_field::kTextsFirst, r.i32(f::texts_first(1)));
      put(engine::zone_field::kTextsCount, r.i32(f::texts_count(1)));
      r.set_i32(f::kFirstZone, runtime::add_item(engine::cell_table.ZONES, z.data(), "t"));
      r.set_i32(f::kZoneCount, 1);
      engine::write_cell_record(c, r);
    }
  }
  std::vector<int16_t> layers_of_polygons() {
    std::vector<int16_t> out;
    for (const POLYGON_INSTANCE& p : read_items<POLYGON_INSTANCE>(engine::cell_table.figure_set[1].polygons))
      out.push_back(p.header.layer);
    return out;
  }
};

TEST_F(CellTableTest, LayerBitmapsGatherTheSubcells) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0);
  int32_t top = add_cell("TOP", 0, 100, 100, 0);
  place(top, leaf, 50, 50);
  add_figures(leaf, 1, {3}, {9}, {});
  add_figures(top, 1, {}, {}, {4});
  engine::record_cell_layers(leaf, 1);
  engine::record_cell_layers(top, 1);
  CellRecord r = engine::read_cell_record(top);
  EXPECT_EQ(r.i16(f::kBitmapSet), 1);
  ASSERT_EQ(r.i32(f::kBitmapIndex), 1);
  auto bitmaps = runtime::number_of_items(engine::cell_table.layers_per_cell, "t");
  ASSERT_EQ(bitmaps, 2);
  std::vector<uint8_t> bits(static_cast<size_t>(engine::layer_bitmap_bytes()));
  runtime::get_item(engine::cell_table.layers_per_cell, 1, bits.data(), "t");
  EXPECT_EQ(bits[0], uint8_t(1 | 8 | 16)) << "layers 3 and 4 and the any-layer bit";
  EXPECT_EQ(bits[1], uint8_t(2)) << "layer 9 from the subcell";
  runtime::get_item(engine::cell_table.layers_per_cell, 0, bits.data(), "t");
  EXPECT_EQ(bits[0], uint8_t(1 | 8));
}

TEST_F(CellTableTest, CompactionKeepsOnlyTheKeptLayersAndTheirChains) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0, 0);
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 1);
  engine::driver.top_cell = top;
  engine::rule_tables.cell_box_layer = 7;
  add_figures(leaf, 1, {1, 2, 3, 2}, {2, 7}, {5, 2}, 0);
  add_figures(top, 1, {2, 4}, {7, 2}, {2});
  zone_per_cell();
  uint8_t keep[12] = {0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  engine::clearpas(keep);
  EXPECT_EQ(layers_of_polygons(), (std::vector<int16_t>{2, 2, 2, 4}));
  CellRecord l = engine::read_cell_record(leaf), t = engine::read_cell_record(top);
  EXPECT_EQ(l.i32(f::polygons_first(1)), 0);
  EXPECT_EQ(l.i32(f::polygons_count(1)), 2);
  EXPECT_EQ(t.i32(f::polygons_first(1)), 2);
  EXPECT_EQ(t.i32(f::polygons_count(1)), 2);
  EXPECT_EQ(l.i32(f::boxes_count(1)), 2) << "the cell-box layer stays in a subcell";
  EXPECT_EQ(t.i32(f::boxes_count(1)), 1) << "and goes in the top cell";
  EXPECT_EQ(l.i32(f::texts_count(1)), 1);
  // Every kept polygon still points at its own square.
  const engine::FIGURE_ARRAYS& a = engine::cell_table.figure_set[1];
  EXPECT_EQ(runtime::number_of_items(a.chains, "t"), 4);
  EXPECT_EQ(runtime::number_of_items(a.positions, "t"), 16);
  Rings rings = rings_from_instances(a.polygons, a.chains, a.positions, 0);
  EXPECT_EQ(canonical(rings), canonical({rect(20, 0, 25, 5), rect(20, 0, 25, 5), rect(20, 0, 25, 5),
                                         rect(40, 0, 45, 5)}));
  // The zone of the top cell follows its cell.
  std::vector<unsigned char> z(static_cast<size_t>(runtime::item_size(engine::cell_table.ZONES, "t")));
  runtime::get_item(engine::cell_table.ZONES, t.i32(f::kFirstZone), z.data(), "t");
  int32_t first, count;
  std::memcpy(&first, z.data() + engine::zone_field::kPolygonsFirst, 4);
  std::memcpy(&count, z.data() + engine::zone_field::kPolygonsCount, 4);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(count, 2);

  // Keeping nothing empties every cell and the five arrays.
  uint8_t none[12] = {};
  engine::clearpas(none);
  EXPECT_EQ(runtime::number_of_items(a.polygons, "t") + runtime::number_of_items(a.chains, "t") +
                runtime::number_of_items(a.positions, "t") + runtime::number_of_items(a.boxes, "t") +
                runtime::number_of_items(a.texts, "t"),
            0);
  EXPECT_EQ(engine::read_cell_record(top).i32(f::boxes_count(1)), 0);
}

TEST_F(CellTableTest, KeepModeOneWithNoSavedLayersClearsEverything) {
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 0);
  engine::rule_tables.layer_ids = runtime::create_virtual_array("layer_ids", formats::rulefile::kLayerIdSize);
  for (int l = 0; l < 12; ++l) {
    formats::rulefile::LayerId id{};
    id.is_output = 1;
    runtime::add_item(engine::rule_tables.layer_ids, &id, "t");
  }
  engine::rule_tables.keep_mode = 1;
  add_figures(top, 1, {2, 4}, {3}, {2});
  zone_per_cell();
  EXPECT_EQ(engine::clear_unkept_layers(), 1);
  EXPECT_EQ(runtime::number_of_items(engine::cell_table.figure_set[1].polygons, "t"), 0);
  EXPECT_EQ(runtime::number_of_items(engine::cell_table.figure_set[1].texts, "t"), 0);
}

TEST_F(CellTableTest, RangesThatDoNotAddUpStopTheRun) {
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 0);
  add_figures(top, 1, {2, 4}, {}, {});
  zone_per_cell();
  CellRecord r = engine::read_cell_record(top);
  r.set_i32(f::polygons_count(1), 3);
  engine::write_cell_record(top, r);
  uint8_t keep[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_NE(stops([&] { engine::clearpas(keep); }).find("Internal error clearpas--28"), std::string::npos);
}

TEST_F(CellTableTest, SelfStampsFillOnlyMissingStamps) {
  int32_t a = add_cell("A", 0, 10, 10, 0, 0);
  int32_t b = add_cell("B", 0, 10, 10, 0, -1);  // not in use
  add_figures(a, 1, {2}, {3}, {4}, 12);
  add_figures(b, 1, {2}, {}, {}, 30);
  engine::BOX_INSTANCE box;
  runtime::get_item(engine::cell_table.figure_set[1].boxes, 0, &box, "t");
  box.header.stamp_number = 5;
  runtime::set_item(engine::cell_table.figure_set[1].boxes, 0, &box, "t");
  engine::self_stamp_cells(-1);
  auto p = read_items<POLYGON_INSTANCE>(engine::cell_table.figure_set[1].polygons);
  EXPECT_EQ(+p[0].header.stamp_number, 12);
  EXPECT_EQ(+p[1].header.stamp_number, 0) << "a cell not in use is left alone";
  EXPECT_EQ(+read_items<BOX_INSTANCE>(engine::cell_table.figure_set[1].boxes)[0].header.stamp_number, 5);
  EXPECT_EQ(+read_items<TEXT_INSTANCE>(engine::cell_table.figure_set[1].texts)[0].header.stamp_number, 12);
  engine::self_stamp_cells(b);
  EXPECT_EQ(+read_items<POLYGON_INSTANCE>(engine::cell_table.figure_set[1].polygons)[1].header.stamp_number, 30);
}

TEST_F(CellTableTest, ABloatedCellBoxGrowsThroughEveryAncestor) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0);
  int32_t mid = add_cell("MID", 0, 30, 30, 0);
  int32_t upper = add_cell("UPPER", 0, 60, 60, 0);
  int32_t top = add_cell("TOP", 0, 100, 100, 0);
  place(mid, leaf, 5, 5);
  place(upper, mid, 10, 10);
  place(top, upper, 20, 20);
  add_figures(leaf, 0, {3}, {}, {});  // a square from x 30 to 35: beyond the leaf's box
  engine::cell_table.bloat_layers.assign(12, 0);
  engine::cell_table.bloat_layers[3] = 1;
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 0) << "only with slice method 1";
  EXPECT_TRUE(engine::cell_table.bloat_layers.empty());
  engine::cell_table.slice_method = 1;
  engine::cell_table.bloat_layers.assign(12, 0);
  engine::cell_table.bloat_layers[3] = 1;
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 1);
  auto box_of_cell = [](int32_t c) {
    CellRecord r = engine::read_cell_record(c);
    return std::vector<int32_t>{r.i32(f::kBox), r.i32(f::kBox + 4), r.i32(f::kBox + 8), r.i32(f::kBox + 12)};
  };
  EXPECT_EQ(box_of_cell(leaf), (std::vector<int32_t>{0, 35, 10, 0}));
  EXPECT_EQ(box_of_cell(mid), (std::vector<int32_t>{0, 40, 30, 0}));
  EXPECT_EQ(box_of_cell(upper), (std::vector<int32_t>{0, 60, 60, 0})) << "already covered at 50";
  EXPECT_EQ(box_of_cell(top), (std::vector<int32_t>{0, 100, 100, 0}));
  EXPECT_DOUBLE_EQ(engine::cellarea(leaf), 350.0);
  // A deeper growth reaches the top.
  engine::cell_table.bloat_layers.assign(12, 0);
  engine::cell_table.bloat_layers[3] = 1;
  CellRecord r = engine::read_cell_record(leaf);
  r.set_i32(f::polygons_count(0), 0);
  engine::write_cell_record(leaf, r);
  POLYGON_INSTANCE far{};
  far.header.layer = 3;
  far.left = 0, far.right = 200, far.top = 5, far.bottom = -7;
  add_figures(leaf, 0, {}, {}, {});
  runtime::add_item(engine::cell_table.figure_set[0].polygons, &far, "t");
  r = engine::read_cell_record(leaf);
  r.set_i32(f::polygons_first(0), runtime::number_of_items(engine::cell_table.figure_set[0].polygons, "t") - 1);
  r.set_i32(f::polygons_count(0), 1);
  engine::write_cell_record(leaf, r);
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 1);
  EXPECT_EQ(box_of_cell(top), (std::vector<int32_t>{0, 235, 100, 0})) << "200 + 5 + 10 + 20";
  EXPECT_EQ(box_of_cell(mid)[3], -7 + 5);
  EXPECT_EQ(box_of_cell(upper)[3], 0) << "the bottom at 8 lies inside";
}

}  // namespace
