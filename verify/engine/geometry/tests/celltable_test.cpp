// What the geometry core keeps per cell: layer bitmaps through the
// hierarchy, the compaction of the stored figures to the kept layers, self
// stamps, and cell boxes widened for bloat reach and passed up.
#include <cstring>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::BOX_INSTANCE;
using engine::CELL_RECORDS;
using engine::POLYGON_INSTANCE;
using engine::TEXT_INSTANCE;

namespace {

// Builds small cell tables by hand and checks what the engine's per-cell passes write back into
// them. The fixture creates the cell, placement and figure arrays empty; a test then adds cells,
// places them, gives them figures and, for compaction, zones, before it calls the engine and reads
// the records again. Order matters in that setup: the helpers record ranges as a first index and a
// count taken from the current array ends, and the zones copy the ranges the cells have at that
// moment. The engine's global state (input_pass, driver, loaded_rules) is what the helpers and the
// engine calls share.
class CellTableTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // Twelve layers, 0 to 11, so the keep arrays and the bloat list in the tests have twelve
    // entries, indexed by layer number.
    engine::loaded_rules.layers.resize(12);
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", int(sizeof(CELL_RECORDS)));
    engine::input_pass.SUB0 = runtime::create_virtual_array("SUB0", int(sizeof(engine::SUBCELL_INSTANCE)));
    // Both figure sets exist in every test. The bitmap, compaction and stamp tests fill set 1,
    // while the bloat test puts its figures in set 0.
    for (int s = 0; s < 2; ++s) {
      engine::FIGURE_ARRAYS a;
      engine::create_figure_arrays(0, &a, s ? "S1" : "S0");
      engine::set_figure_set(s, a);
    }
  }
  // Returns a copy of the record, so a change to it has no effect on the table until it goes
  // through store(), and a copy held across another helper's store() is out of date.
  CELL_RECORDS cell(int32_t c) { return engine::get_cell_record(c, "t"); }
  void store(const CELL_RECORDS& r) { engine::set_cell_record(r, "t"); }
  // A cell with the box and an order; returns its number.
  int32_t add_cell(const char* name, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t order = 0) {
    CELL_RECORDS r{};
    // The number is the cell count before the item is added, so cells are numbered 0, 1, 2 in the
    // order a test adds them.
    int32_t n = engine::cell_count();
    r.cell_number = n;
    r.serial = order;
    std::snprintf(r.cell_name, sizeof r.cell_name, "%s", name);
    // The box order is left, right, top, bottom: index 1 is the right side and index 3 the bottom,
    // which the bloat test relies on when it checks single sides.
    const int32_t box[4] = {left, right, top, bottom};
    std::memcpy(r.cell_box, box, sizeof box);
    // No bitmap yet; record_cell_layers replaces this with the index of the cell's entry in
    // LAYERS_IN_CELLS.
    r.layers_entry = -1;
    runtime::add_item(engine::input_pass.CELLS, &r, "t");
    return n;
  }
  // parent places child at (dx, dy); placements of one cell are added together.
  void place(int32_t parent, int32_t child, int32_t dx, int32_t dy) {
    CELL_RECORDS r = cell(parent);
    engine::SUBCELL_INSTANCE s{};
    s.cell = child;
    s.x = dx;
    s.y = dy;
    int32_t index = runtime::add_item(engine::input_pass.SUB0, &s, "t");
    // The range start is taken at the first placement and later ones only raise the count. Placing
    // into another parent in between would put a foreign placement inside this range.
    if (r.subcells.count == 0) r.subcells.first = index;
    r.subcells.count += 1;
    store(r);
  }
  // Figures of a cell in a figure set: one square polygon per polygon layer,
  // one box per box layer, one text per text layer; the cell's ranges follow.
  void add_figures(int32_t cell, int set, const std::vector<int16_t>& polygon_layers,
                   const std::vector<int16_t>& box_layers, const std::vector<int16_t>& text_layers, int32_t node = 0) {
    const engine::FIGURE_ARRAYS a = engine::figure_set(set);
    // The parameter hides the method of the same name, hence the explicit this.
    CELL_RECORDS r = this->cell(cell);
    // The starts are read before anything is added, so they are the indexes the first new figures
    // will get. A second call for the same cell and set moves the range to the new figures and
    // does not extend the old one.
    r.polygon_items.first[set] = runtime::number_of_items(a.polygons, "t");
    r.box_items.first[set] = runtime::number_of_items(a.boxes, "t");
    r.text_items.first[set] = runtime::number_of_items(a.texts, "t");
    for (int16_t layer : polygon_layers) {
      POLYGON_INSTANCE p{};
      p.header.layer = layer;
      p.header.node_number = node;
      // Chain and position starts are the array ends at this point, so they must be read before
      // the add calls below. With two polygons already stored, the third gets chain 2 and
      // positions 8 to 11.
      p.first_chain = runtime::number_of_items(a.chains, "t");
      p.chain_count = 1;
      p.first_position = runtime::number_of_items(a.positions, "t");
      p.position_count = 4;
      // The layer number sets the place of the square, so geometry shows which layer it came from:
      // layer 2 spans x 20 to 25, layer 4 spans 40 to 45, with y from 0 to 5 in both.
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
    r.polygon_items.count[set] = int32_t(polygon_layers.size());
    r.box_items.count[set] = int32_t(box_layers.size());
    r.text_items.count[set] = int32_t(text_layers.size());
    store(r);
  }
  // One zone per cell holding all of its set-1 figures.
  void zone_per_cell() {
    // A zone is a fixed header followed by one byte per layer; the layer bytes stay zero here.
    const int bytes = engine::kZoneHeaderBytes + engine::layer_count();
    engine::driver.ZONES = runtime::create_virtual_array("ZONES", bytes);
    for (int32_t c = 0; c < engine::cell_count(); ++c) {
      CELL_RECORDS r = cell(c);
      std::vector<unsigned char> z(static_cast<size_t>(bytes), 0);
      // Zone fields are 4-byte integers at byte offsets in a raw buffer, so they are copied in
      // without assuming alignment.
      auto put = [&](int offset, int32_t v) { std::memcpy(z.data() + offset, &v, 4); };
      // The ranges are copied, not linked: figures added or counts changed after this call are not
      // seen by the zone.
      put(engine::zone_field::kPolygonsFirst, r.polygon_items.first[1]);
      put(engine::zone_field::kPolygonsCount, r.polygon_items.count[1]);
      put(engine::zone_field::kBoxesFirst, r.box_items.first[1]);
      put(engine::zone_field::kBoxesCount, r.box_items.count[1]);
      put(engine::zone_field::kTextsFirst, r.text_items.first[1]);
      put(engine::zone_field::kTextsCount, r.text_items.count[1]);
      r.zones.first = runtime::add_item(engine::driver.ZONES, z.data(), "t");
      r.zones.count = 1;
      store(r);
    }
  }
  std::vector<int16_t> layers_of_polygons() {
    std::vector<int16_t> out;
    for (const POLYGON_INSTANCE& p : read_items<POLYGON_INSTANCE>(engine::figure_set(1).polygons))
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
  // The subcell goes first, because the bitmap of the parent takes in what was recorded for the
  // cells it places. That order also makes the leaf entry 0 and the top entry 1.
  engine::record_cell_layers(leaf, 1);
  engine::record_cell_layers(top, 1);
  CELL_RECORDS r = cell(top);
  // The unary plus gives the macro a plain value instead of a reference to the record's member.
  EXPECT_EQ(+r.layer_set, 1);
  ASSERT_EQ(+r.layers_entry, 1);
  auto bitmaps = runtime::number_of_items(engine::input_pass.LAYERS_IN_CELLS, "t");
  ASSERT_EQ(bitmaps, 2);
  std::vector<uint8_t> bits(static_cast<size_t>(engine::layer_bitmap_bytes()));
  runtime::get_item(engine::input_pass.LAYERS_IN_CELLS, 1, bits.data(), "t");
  // Layer n is bit n % 8 of byte n / 8: layers 3 and 4 give 8 and 16 in byte 0, and layer 9 gives
  // 2 in byte 1. Bit 0 of byte 0 is set as soon as the cell has any layer.
  EXPECT_EQ(bits[0], uint8_t(1 | 8 | 16)) << "layers 3 and 4 and the any-layer bit";
  EXPECT_EQ(bits[1], uint8_t(2)) << "layer 9 from the subcell";
  runtime::get_item(engine::input_pass.LAYERS_IN_CELLS, 0, bits.data(), "t");
  EXPECT_EQ(bits[0], uint8_t(1 | 8));
}

// A cell placed hundreds of times adds its layers as one placement does,
// and a cell placed once after them (beyond the first few hundred) adds its own.
TEST_F(CellTableTest, LayerBitmapsGatherEveryPlacedCellPastManyPlacements) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0);
  int32_t other = add_cell("OTHER", 0, 10, 10, 0);
  int32_t top = add_cell("TOP", 0, 10000, 10000, 0);
  for (int k = 0; k < 300; ++k) place(top, leaf, 20 * k, 0);
  place(top, other, 0, 50);
  // One more leaf after the other cell, so the cell placed once is number 301 of 302 placements
  // and is neither first nor last in the range.
  place(top, leaf, 0, 100);
  add_figures(leaf, 1, {3}, {}, {});
  add_figures(other, 1, {}, {10}, {});
  engine::record_cell_layers(leaf, 1);
  engine::record_cell_layers(other, 1);
  engine::record_cell_layers(top, 1);
  CELL_RECORDS r = cell(top);
  ASSERT_EQ(+r.layers_entry, 2);
  std::vector<uint8_t> bits(static_cast<size_t>(engine::layer_bitmap_bytes()));
  runtime::get_item(engine::input_pass.LAYERS_IN_CELLS, 2, bits.data(), "t");
  EXPECT_EQ(bits[0], uint8_t(1 | 8)) << "layer 3 of the cell placed 301 times";
  EXPECT_EQ(bits[1], uint8_t(4)) << "layer 10 of the cell placed once, last but one";
}

// The six polygons, on layers 1, 2, 3, 2 in the leaf and 2, 4 in the top cell, shrink to four. The
// leaf keeps two and starts at 0, so the top cell's range moves from 4 down to 2.
TEST_F(CellTableTest, CompactionKeepsOnlyTheKeptLayersAndTheirChains) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0, 0);
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 1);
  engine::driver.top_cell = top;
  // Layer 7 is kept by the array below, yet its boxes are treated differently by cell: the leaf
  // keeps both of its boxes, the top cell loses the one on layer 7.
  engine::loaded_rules.cell_box_layer = 7;
  add_figures(leaf, 1, {1, 2, 3, 2}, {2, 7}, {5, 2}, 0);
  add_figures(top, 1, {2, 4}, {7, 2}, {2});
  zone_per_cell();
  uint8_t keep[12] = {0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  engine::clearpas(keep);
  EXPECT_EQ(layers_of_polygons(), (std::vector<int16_t>{2, 2, 2, 4}));
  CELL_RECORDS l = cell(leaf), t = cell(top);
  EXPECT_EQ(+l.polygon_items.first[1], 0);
  EXPECT_EQ(+l.polygon_items.count[1], 2);
  EXPECT_EQ(+t.polygon_items.first[1], 2);
  EXPECT_EQ(+t.polygon_items.count[1], 2);
  EXPECT_EQ(+l.box_items.count[1], 2) << "the cell-box layer stays in a subcell";
  EXPECT_EQ(+t.box_items.count[1], 1) << "and goes in the top cell";
  EXPECT_EQ(+l.text_items.count[1], 1);
  // Every kept polygon still points at its own square.
  const engine::FIGURE_ARRAYS a = engine::figure_set(1);
  // Six chains and 24 positions before, four and 16 now: the points of dropped polygons go with
  // them.
  EXPECT_EQ(runtime::number_of_items(a.chains, "t"), 4);
  EXPECT_EQ(runtime::number_of_items(a.positions, "t"), 16);
  // The rings are read through the chain and position indexes of the polygons, so an index that
  // was not moved along with its data would give a square at the wrong x.
  Rings rings = rings_from_instances(a.polygons, a.chains, a.positions, 0);
  EXPECT_EQ(canonical(rings), canonical({rect(20, 0, 25, 5), rect(20, 0, 25, 5), rect(20, 0, 25, 5),
                                         rect(40, 0, 45, 5)}));
  // The zone of the top cell follows its cell.
  std::vector<unsigned char> z(static_cast<size_t>(runtime::item_size(engine::driver.ZONES, "t")));
  runtime::get_item(engine::driver.ZONES, t.zones.first, z.data(), "t");
  int32_t first, count;
  std::memcpy(&first, z.data() + engine::zone_field::kPolygonsFirst, 4);
  std::memcpy(&count, z.data() + engine::zone_field::kPolygonsCount, 4);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(count, 2);

  // Keeping nothing empties every cell and the five arrays.
  uint8_t none[12] = {};
  // This pass starts from the cell and zone ranges that the first one wrote, so those must agree
  // with each other and with the arrays.
  engine::clearpas(none);
  // Counts are not negative, so a sum of zero means that each of the five arrays is empty.
  EXPECT_EQ(runtime::number_of_items(a.polygons, "t") + runtime::number_of_items(a.chains, "t") +
                runtime::number_of_items(a.positions, "t") + runtime::number_of_items(a.boxes, "t") +
                runtime::number_of_items(a.texts, "t"),
            0);
  EXPECT_EQ(+cell(top).box_items.count[1], 0);
}

// Being an output layer is not enough to be kept when save_layers is 1: every layer is marked as
// output, none is marked as saved, and the polygons and texts are gone.
TEST_F(CellTableTest, KeepModeOneWithNoSavedLayersClearsEverything) {
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 0);
  for (formats::rulefile::LayerId& id : engine::loaded_rules.layers) id.is_output = 1;
  engine::loaded_rules.parameters.save_layers = 1;
  add_figures(top, 1, {2, 4}, {3}, {2});
  zone_per_cell();
  EXPECT_EQ(engine::clear_unkept_layers(), 1);
  EXPECT_EQ(runtime::number_of_items(engine::figure_set(1).polygons, "t"), 0);
  EXPECT_EQ(runtime::number_of_items(engine::figure_set(1).texts, "t"), 0);
}

TEST_F(CellTableTest, RangesThatDoNotAddUpStopTheRun) {
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 0);
  add_figures(top, 1, {2, 4}, {}, {});
  zone_per_cell();
  CELL_RECORDS r = cell(top);
  // Changed after the zones were made, so the cell claims three polygons while its zone and the
  // array have two. Every layer is kept below, so the stop comes from the mismatch and not from
  // dropped figures.
  r.polygon_items.count[1] = 3;
  store(r);
  uint8_t keep[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_NE(stops([&] { engine::clearpas(keep); }).find("Internal error clearpas--28"), std::string::npos);
}

// A stamp of 0 counts as missing and is filled with the figure's own node number; another value
// stays. Cell a uses node 12 and cell b node 30, so the value shows whose figure was stamped.
TEST_F(CellTableTest, SelfStampsFillOnlyMissingStamps) {
  int32_t a = add_cell("A", 0, 10, 10, 0, 0);
  int32_t b = add_cell("B", 0, 10, 10, 0, -1);  // not in use
  add_figures(a, 1, {2}, {3}, {4}, 12);
  add_figures(b, 1, {2}, {}, {}, 30);
  engine::BOX_INSTANCE box;
  runtime::get_item(engine::figure_set(1).boxes, 0, &box, "t");
  // A stamp set beforehand, different from node 12, so that overwriting it would show.
  box.header.stamp_number = 5;
  runtime::set_item(engine::figure_set(1).boxes, 0, &box, "t");
  // With -1 the call goes over the cells in use, which leaves out b with its negative order.
  engine::self_stamp_cells(-1);
  auto p = read_items<POLYGON_INSTANCE>(engine::figure_set(1).polygons);
  EXPECT_EQ(+p[0].header.stamp_number, 12);
  EXPECT_EQ(+p[1].header.stamp_number, 0) << "a cell not in use is left alone";
  EXPECT_EQ(+read_items<BOX_INSTANCE>(engine::figure_set(1).boxes)[0].header.stamp_number, 5);
  EXPECT_EQ(+read_items<TEXT_INSTANCE>(engine::figure_set(1).texts)[0].header.stamp_number, 12);
  // Naming the cell stamps it even though its order is negative.
  engine::self_stamp_cells(b);
  EXPECT_EQ(+read_items<POLYGON_INSTANCE>(engine::figure_set(1).polygons)[1].header.stamp_number, 30);
}

// Each level adds its placement offset to the grown box and widens only where the child sticks
// out. The leaf's right side goes from 10 to 35, which is 40 in MID (grown from 30) and 50 in
// UPPER (already 60).
TEST_F(CellTableTest, ABloatedCellBoxGrowsThroughEveryAncestor) {
  int32_t leaf = add_cell("LEAF", 0, 10, 10, 0);
  int32_t mid = add_cell("MID", 0, 30, 30, 0);
  int32_t upper = add_cell("UPPER", 0, 60, 60, 0);
  int32_t top = add_cell("TOP", 0, 100, 100, 0);
  place(mid, leaf, 5, 5);
  place(upper, mid, 10, 10);
  place(top, upper, 20, 20);
  add_figures(leaf, 0, {3}, {}, {});  // a square from x 30 to 35: beyond the leaf's box
  engine::driver.bloat_layers.assign(12, 0);
  engine::driver.bloat_layers[3] = 1;
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 0) << "only with slice method 1";
  EXPECT_TRUE(engine::driver.bloat_layers.empty());
  engine::driver.slice_method = 1;
  // The call above emptied the list although it widened nothing, so the layer has to be marked
  // again before each further call.
  engine::driver.bloat_layers.assign(12, 0);
  engine::driver.bloat_layers[3] = 1;
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 1);
  auto box_of_cell = [&](int32_t c) {
    CELL_RECORDS r = cell(c);
    return std::vector<int32_t>{r.cell_box[0], r.cell_box[1], r.cell_box[2], r.cell_box[3]};
  };
  EXPECT_EQ(box_of_cell(leaf), (std::vector<int32_t>{0, 35, 10, 0}));
  EXPECT_EQ(box_of_cell(mid), (std::vector<int32_t>{0, 40, 30, 0}));
  EXPECT_EQ(box_of_cell(upper), (std::vector<int32_t>{0, 60, 60, 0})) << "already covered at 50";
  EXPECT_EQ(box_of_cell(top), (std::vector<int32_t>{0, 100, 100, 0}));
  // The area follows the widened box: 35 wide by 10 high.
  EXPECT_DOUBLE_EQ(engine::cellarea(leaf), 350.0);
  // A deeper growth reaches the top.
  engine::driver.bloat_layers.assign(12, 0);
  engine::driver.bloat_layers[3] = 1;
  CELL_RECORDS r = cell(leaf);
  r.polygon_items.count[0] = 0;
  store(r);
  // Only the bounds are filled in; the polygon has no chain or points, so the widening has to work
  // from these stored sides.
  POLYGON_INSTANCE far{};
  far.header.layer = 3;
  far.left = 0, far.right = 200, far.top = 5, far.bottom = -7;
  // With empty lists this just resets the ranges of set 0 to zero figures at the current ends; the
  // polygon is then added by hand.
  add_figures(leaf, 0, {}, {}, {});
  runtime::add_item(engine::figure_set(0).polygons, &far, "t");
  // Read again because add_figures has stored a newer record since the last copy was taken.
  r = cell(leaf);
  r.polygon_items.first[0] = runtime::number_of_items(engine::figure_set(0).polygons, "t") - 1;
  r.polygon_items.count[0] = 1;
  store(r);
  EXPECT_EQ(engine::widen_cell_box_for_bloat(leaf), 1);
  EXPECT_EQ(box_of_cell(top), (std::vector<int32_t>{0, 235, 100, 0})) << "200 + 5 + 10 + 20";
  // The bottom rises by the offset at each level: -7 in the leaf, -2 in MID, then 8 in UPPER.
  EXPECT_EQ(box_of_cell(mid)[3], -7 + 5);
  EXPECT_EQ(box_of_cell(upper)[3], 0) << "the bottom at 8 lies inside";
}

}  // namespace

// A cell cut into panels keeps one zone per panel, and the zones need not
// list their figure ranges in index order: compaction moves the ranges down
// in index order and each zone keeps its own figures.
TEST_F(CellTableTest, CompactionTakesZonesWhoseRangesAreOutOfOrder) {
  int32_t top = add_cell("TOP", 0, 100, 100, 0, 0);
  engine::driver.top_cell = top;
  add_figures(top, 1, {2, 4, 2, 4}, {}, {});
  const int bytes = engine::kZoneHeaderBytes + engine::layer_count();
  engine::driver.ZONES = runtime::create_virtual_array("ZONES", bytes);
  auto zone = [&](int32_t first, int32_t count) {
    std::vector<unsigned char> z(static_cast<size_t>(bytes), 0);
    std::memcpy(z.data() + engine::zone_field::kPolygonsFirst, &first, 4);
    std::memcpy(z.data() + engine::zone_field::kPolygonsCount, &count, 4);
    return runtime::add_item(engine::driver.ZONES, z.data(), "t");
  };
  CELL_RECORDS r = cell(top);
  // Polygons 0 to 3 lie on layers 2, 4, 2, 4. Zone 0 takes 2 and 3, zone 1 takes 0 and 1, and the
  // two zones must be added one after the other to form the cell's range.
  r.zones.first = zone(2, 2);  // the later range first
  zone(0, 2);
  r.zones.count = 2;
  store(r);
  uint8_t keep[12] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  engine::clearpas(keep);
  EXPECT_EQ(layers_of_polygons(), (std::vector<int16_t>{2, 2}));
  EXPECT_EQ(+cell(top).polygon_items.count[1], 2);
  std::vector<unsigned char> z(static_cast<size_t>(bytes));
  // Start values that no valid zone holds, so a check cannot pass on a variable that was not
  // filled.
  int32_t first = -1, count = -1;
  runtime::get_item(engine::driver.ZONES, 0, z.data(), "t");
  std::memcpy(&first, z.data() + engine::zone_field::kPolygonsFirst, 4);
  std::memcpy(&count, z.data() + engine::zone_field::kPolygonsCount, 4);
  // Of the layer 2 polygons, old index 0 stays at 0 and old index 2 moves to 1. Zone 0 held the
  // latter, so it now starts at 1, while zone 1 starts at 0. Handing out new places in zone order
  // would swap the two.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(count, 1);
  runtime::get_item(engine::driver.ZONES, 1, z.data(), "t");
  std::memcpy(&first, z.data() + engine::zone_field::kPolygonsFirst, 4);
  std::memcpy(&count, z.data() + engine::zone_field::kPolygonsCount, 4);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 1);
}
