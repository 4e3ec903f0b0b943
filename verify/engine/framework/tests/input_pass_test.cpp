// The input pass over small packed designs: file checks, the cell table and
// its renumbering, the scales, the input records of boxes, polygons, texts
// and instances, and the stops for inconsistent or empty designs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/packfile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/dopass0.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/initread.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/readtavo.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/filter.h"

namespace {

namespace pk = formats::packfile;
namespace rf = formats::rulefile;

// One cell of a test design, with coordinates in file ticks. The ref of a placement is a slot in
// the written cell table, which is one more than the cell's index in the vector given to
// write_design.
struct CellSpec {
  std::string name;
  int32_t box[4];  // left, bottom, right, top
  uint8_t level;
  std::vector<pk::RecordHead> boxes;
  std::vector<std::pair<pk::RecordHead, std::vector<pk::Point>>> polys;
  std::vector<std::pair<pk::RecordHead, std::string>> texts;
  std::vector<pk::RecordHead> places;
};

// Writes a packed design; slot 0 is left unused so that renumbering shows.
void write_design(const std::string& path, const std::vector<CellSpec>& cells, int top, int32_t ticks = 1000) {
  // An ASSERT that fails in here leaves this helper, not the calling test, which then goes on
  // without a finished file.
  pk::PackWriter w;
  ASSERT_TRUE(w.open(path));
  w.add_end();
  // Cell k goes to slot k + 1, so the table has one entry more than there are cells.
  std::vector<pk::CellEntry> table(cells.size() + 1);
  for (size_t k = 0; k < cells.size(); ++k) {
    const CellSpec& c = cells[k];
    pk::CellEntry& e = table[k + 1];
    // This has to be read before the cell's records are added, since it is the position of the
    // first of them.
    e.first_record = int32_t(w.next_record());
    e.name = c.name;
    e.level = c.level;
    e.used = 4;
    std::memcpy(e.box, c.box, sizeof e.box);
    // All eight corner points are set to the lower left of the cell's box.
    for (int o = 0; o < 8; ++o) e.corner[o][0] = c.box[0], e.corner[o][1] = c.box[1];
    for (auto b : c.boxes) w.add_box(b);
    for (auto& [h, pts] : c.polys) w.add_poly(h, pts, 0);
    for (auto& [h, t] : c.texts) w.add_text(h, t);
    for (auto p : c.places) w.add_cell(p);
    w.add_end();
  }
  pk::Header h;
  h.ticks_per_unit = ticks;
  // The caller's top is an index into cells, the header's a slot, hence the one added: top 1 in
  // the chip design becomes slot 2.
  h.top_cell = top + 1;
  // The table can be written now because each cell's first record is known.
  ASSERT_TRUE(w.finish(h, table));
  ASSERT_TRUE(w.commit());
}

// The box goes in as left, bottom, right, top. Polygons pass zeros, as their shape comes from
// their points, and a text passes its position twice. Placements set ref afterwards.
pk::RecordHead head(uint8_t kind, uint16_t layer, int32_t id, int32_t l, int32_t b, int32_t r, int32_t t) {
  pk::RecordHead h;
  h.kind = kind;
  h.layer = layer;
  h.id = id;
  h.box[0] = l, h.box[1] = b, h.box[2] = r, h.box[3] = t;
  return h;
}

// Each test writes a small design file, runs the input pass on it and looks at the global arrays
// the pass leaves behind. The rules have two layers: M1, index 1, reads editor layer 1 and texts
// on 5; M2, index 2, reads editor layer 2. Editor layer 9 belongs to neither and serves as the
// unread layer.
class InputPassTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_loaded_rules();
    engine::reset_readtavo();
    engine::reset_program_hooks();
    start_store();
    engine::loaded_rules.pattern_holders = runtime::create_virtual_array("spec hold", 4);
    engine::loaded_rules.layers.resize(1);
    add_layer("M1", 1, 5);
    add_layer("M2", 2, 0);
    engine::loaded_rules.parameters.bad_poly_layer = 99;
    // Three counts the placeholder at index 0 along with M1 and M2.
    engine::set_layer_count(3);
  }
  void TearDown() override {
    engine::free_input_layer_index();
    engine::reset_loaded_rules();
    engine::reset_readtavo();
    engine::reset_program_hooks();
    engine::reset_input_pass();
    fw_test::FrameworkTest::TearDown();
  }
  void add_layer(const char* name, int16_t editor_layer, int16_t text_layer) {
    rf::LayerId l{};
    std::snprintf(l.layer_name, sizeof l.layer_name, "%s", name);
    l.is_input = 1;
    l.editor_layer_count = 1;
    l.editor_layers[0] = editor_layer;
    l.text_layer = text_layer;
    engine::loaded_rules.layers.push_back(l);
  }
  // Copies a virtual array into a vector, so a test sees the items as they were at the time of the
  // call.
  template <class T>
  std::vector<T> items(int32_t array) {
    std::vector<T> out(size_t(runtime::number_of_items(array, "t")));
    for (size_t k = 0; k < out.size(); ++k) runtime::get_item(array, int32_t(k), &out[k], "t");
    return out;
  }
  // The design most tests start from, returned by value so that a test can spoil its own copy. SUB
  // is index 0 and TOP index 1. SUB's box lies on M2 and TOP's readable figures on M1, which lets
  // the tests tell a placed cell's share from TOP's own.
  std::vector<CellSpec> chip() {
    CellSpec sub{"SUB", {0, 0, 100, 100}, 0, {}, {}, {}, {}};
    sub.boxes.push_back(head(pk::kBox, 2, 7, 10, 10, 20, 30));
    sub.texts.push_back({head(pk::kText, 5, 8, 50, 50, 50, 50), "local"});
    CellSpec top{"TOP", {0, 0, 2000, 1000}, 1, {}, {}, {}, {}};
    top.boxes.push_back(head(pk::kBox, 1, 1, 0, 0, 100, 50));
    top.boxes.push_back(head(pk::kBox, 9, 2, 0, 0, 100, 50));  // a layer no rule reads
    // An L drawn counterclockwise, and a triangle.
    top.polys.push_back({head(pk::kPoly, 1, 3, 0, 0, 0, 0), {{200, 0}, {400, 0}, {400, 100}, {300, 100}, {300, 200}, {200, 200}, {200, 0}}});
    top.polys.push_back({head(pk::kPoly, 1, 4, 0, 0, 0, 0), {{500, 0}, {700, 0}, {600, 100}, {500, 0}}});
    top.texts.push_back({head(pk::kText, 5, 5, 10, 10, 10, 10), "VDD"});
    // The box is SUB's 100 by 100 box moved to (1000, 500).
    pk::RecordHead place = head(pk::kCell, 0, 6, 1000, 500, 1100, 600);
    place.ref = 1;  // slot of SUB
    top.places.push_back(place);
    return {sub, top};
  }
};

TEST_F(InputPassTest, ReadsTheCellTableAndTheFigures) {
  write_design(path("CHIP.POK"), chip(), 1);
  engine::do_input_pass("CHIP.POK", "", 1);
  EXPECT_EQ(engine::input_pass.ticks_per_unit, 1000);
  // One tick becomes 16 internal units, so 1000 ticks to the unit give the scale of 16000. The
  // expected coordinates below are file values times 16.
  EXPECT_EQ(engine::input_pass.drc_units_per_tick, 16);
  EXPECT_DOUBLE_EQ(engine::input_pass.input_scale, 16000);
  auto cells = items<engine::CELL_RECORDS>(engine::input_pass.CELLS);
  ASSERT_EQ(cells.size(), 2u) << "the unused slot leaves no gap";
  EXPECT_STREQ(cells[0].cell_name, "SUB");
  EXPECT_STREQ(cells[1].cell_name, "TOP");
  EXPECT_EQ(int32_t(cells[1].cell_number), 1);
  EXPECT_EQ(engine::driver.top_cell, 1);
  // The sides are kept in another order than in the file: right is at index 1 and top at index 2,
  // where the file has bottom and right. file_box has the same order but stays in ticks.
  EXPECT_EQ(int32_t(cells[1].cell_box[1]), 2000 * 16);
  EXPECT_EQ(int32_t(cells[1].cell_box[2]), 1000 * 16);
  EXPECT_EQ(int32_t(cells[1].file_box[1]), 2000);
  EXPECT_EQ(int32_t(cells[1].subcells.count), 1);
  EXPECT_EQ(int(cells[0].empty), 0);

  auto boxes = items<engine::BOX_INSTANCE>(engine::input_pass.BOX0);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(int(boxes[0].header.layer), 2) << "SUB is read first (level 0)";
  EXPECT_EQ(int32_t(boxes[0].top), 30 * 16);
  // The editor's id 7 is stored negated.
  EXPECT_EQ(int32_t(boxes[0].header.editor_reference), -7);

  auto polys = items<engine::POLYGON_INSTANCE>(engine::input_pass.POLY0);
  ASSERT_GE(polys.size(), 2u);
  EXPECT_EQ(int32_t(polys[0].position_count), 6) << "the L is stored directly";
  EXPECT_EQ(int32_t(polys[0].chain_count), 1);
  auto pos = items<engine::L_POSITION>(engine::input_pass.POS0);
  ASSERT_GE(pos.size(), 7u);
  // Clockwise: the L was drawn counterclockwise, so it is stored reversed.
  EXPECT_EQ(int32_t(pos[0].x), 200 * 16);
  // The stored ring keeps its start at (200, 0) and goes up to (200, 200) next, where the drawn
  // one went right to (400, 0).
  EXPECT_EQ(int32_t(pos[1].x), 200 * 16);
  EXPECT_EQ(int32_t(pos[1].y), 200 * 16);
  EXPECT_GE(polys.size(), 2u) << "the triangle came through the input filter";

  auto texts = items<engine::TEXT_INSTANCE>(engine::input_pass.TEXT0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(int(texts[0].kind), engine::CHIP_LOCAL_NODE) << "a text in a subcell";
  EXPECT_EQ(int(texts[1].kind), engine::CHIP_GLOBAL_NODE) << "a text in the main cell";
  EXPECT_STREQ(runtime::get_text_holder(texts[1].holder), "VDD");

  auto subs = items<engine::SUBCELL_INSTANCE>(engine::input_pass.SUB0);
  ASSERT_EQ(subs.size(), 1u);
  // The placement names slot 1 in the file. After renumbering SUB is cell 0, and the instance has
  // to follow.
  EXPECT_EQ(int32_t(subs[0].cell), 0);
  // The position is the lower left of the placement's box in internal units.
  EXPECT_EQ(int32_t(subs[0].x), 1000 * 16);
  EXPECT_EQ(int32_t(subs[0].y), 500 * 16);
  EXPECT_EQ(engine::input_pass.REINDEX_CELLS, 0) << "released at the end";
}

// The last argument of do_input_pass decides whether texts are read. With 0 the misplaced text is
// never checked, while the next test shows the same text stopping the run when it is 1.
TEST_F(InputPassTest, TextsAreNotReadForTheChecker) {
  std::vector<CellSpec> c = chip();
  c[1].texts[0].first.box[0] = 5000;  // outside the cell: read only when texts are read
  write_design(path("CHIP.POK"), c, 1);
  engine::do_input_pass("CHIP.POK", "", 0);
  EXPECT_EQ(runtime::number_of_items(engine::input_pass.TEXT0, "t"), 0);
}

TEST_F(InputPassTest, FiguresOutsideTheirCellStopTheRun) {
  std::vector<CellSpec> c = chip();
  c[1].texts[0].first.box[0] = 5000;
  write_design(path("CHIP.POK"), c, 1);
  EXPECT_TRUE(has(stops([] { engine::do_input_pass("CHIP.POK", "", 1); }),
                  "Internal error in readtavo, Text out of bounds."));
  // The first run stopped midway, so the runtime is reset and the store started again before the
  // second.
  runtime::reset_runtime();
  c = chip();
  // SUB's box ends at 100, so this figure is a single tick too wide.
  c[0].boxes[0].box[2] = 101;
  write_design(path("CHIP.POK"), c, 1);
  clear_console();
  start_store();
  EXPECT_TRUE(has(stops([] { engine::do_input_pass("CHIP.POK", "", 1); }),
                  "Internal error in readtavo--2 Box out of bounds."));
}

TEST_F(InputPassTest, FileChecks) {
  write("OLD.POK", std::string("PAK^16") + std::string(200, '\0'));
  std::string out = stops([] { engine::paktype("OLD.POK"); });
  EXPECT_TRUE(has(out, "was created with TAVO-16"));
  EXPECT_TRUE(has(out, "This program requires TAVO-32 cells."));
  EXPECT_TRUE(has(stops([] { engine::paktype("RULES.TXT"); }), "does not exist"));
  write("JUNK.POK", std::string(200, 'x'));
  EXPECT_TRUE(has(stops([] { engine::paktype("JUNK.POK"); }), "is not a valid TAVO-to-DRC file."));
  // The file has 200 bytes in all. Bytes 40 and 41 settle the outcomes below: both zero is
  // refused, 2 and 1 passes, 2 and 2 is refused.
  std::string h = std::string("PAK^32") + std::string(194, '\0');
  write("ZERO.POK", h);
  EXPECT_TRUE(has(stops([] { engine::paktype("ZERO.POK"); }), "NOT created for use with the any-angle DRC"));
  h[40] = 2, h[41] = 1;
  write("TWO.POK", h);
  // This call is made without stops, as the check passes simply by returning.
  engine::paktype("TWO.POK");
  h[41] = 2;
  write("PLOT.POK", h);
  EXPECT_TRUE(has(stops([] { engine::paktype("PLOT.POK"); }), "is not compatible with this DRC version."));
}

TEST_F(InputPassTest, ADesignWithoutDataOnRuleLayersStops) {
  CellSpec only{"TOP", {0, 0, 100, 100}, 0, {}, {}, {}, {}};
  // The cell is not empty in the file, but its one figure is on layer 9, which no rule layer
  // reads.
  only.boxes.push_back(head(pk::kBox, 9, 1, 0, 0, 10, 10));
  write_design(path("NONE.POK"), {only}, 0);
  std::snprintf(engine::run_options.rules_file, sizeof engine::run_options.rules_file, "%s", "R.BB");
  std::string out = stops([] { engine::do_input_pass("NONE.POK", "", 1); });
  EXPECT_TRUE(has(out, "File NONE.POK has no data on layers used by rule file\nR.BB")) << out;
  EXPECT_EQ(int(runtime::run.crash_report_level), 0);
}

// Fewer internal units to the tick, but still whole ones: the figures stay
// exact and the filter's tolerance stays one tick.
TEST_F(InputPassTest, ALargeDesignGetsACoarserInternalGridThatHoldsEveryTick) {
  // At 16 units to the tick, 200000000 ticks would come to 3200000000, beyond the limit of
  // 1073741823 tested below. Five units still fit, with 1000000000, and six do not. The long side
  // is negative, so a limit judged by the right and top sides alone would miss it.
  CellSpec big{"TOP", {-200000000, 0, 10, 100}, 0, {}, {}, {}, {}};
  big.boxes.push_back(head(pk::kBox, 1, 1, 0, 0, 10, 10));
  write_design(path("BIG.POK"), {big}, 0);
  engine::do_input_pass("BIG.POK", "", 1);
  EXPECT_LT(engine::input_pass.drc_units_per_tick, 16);
  EXPECT_GE(engine::input_pass.drc_units_per_tick, 1);
  EXPECT_EQ(engine::get_filter_tolerance(), engine::input_pass.drc_units_per_tick);
  EXPECT_FALSE(has(console(), "any output will be on a grid at least as coarse as"));
  EXPECT_GE(int64_t(1073741823 / engine::input_pass.drc_units_per_tick), int64_t(200000000))
      << "a negative coordinate counts as much as a positive one";
}

TEST_F(InputPassTest, StopPassZeroIsATestStop) {
  write_design(path("CHIP.POK"), chip(), 1);
  // The design is a good one, so the stop comes from this option alone.
  engine::run_options.stop_pass = 0;
  EXPECT_TRUE(has(stops([] { engine::do_input_pass("CHIP.POK", "", 1); }), "Test stop after pass 0."));
}

TEST_F(InputPassTest, RectilinearRingsThatTouchNeedTheFilter) {
  // A figure eight of two squares meeting at one corner, and a plain square.
  const int32_t eight[] = {0, 0, 10, 0, 10, 10, 20, 10, 20, 20, 10, 20, 10, 10, 0, 10, 0, 0};
  // The count leaves out the closing point: nine pairs are listed for eight corners. Every edge
  // runs along an axis, so the ring needs the filter because (10, 10) is visited twice, not
  // because of a slanted edge.
  EXPECT_EQ(engine::needs_polygon_filter(eight, 8), 1);
  const int32_t square[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  EXPECT_EQ(engine::needs_polygon_filter(square, 4), 0);
}

}  // namespace

namespace {

// Emptiness has to travel upwards: LEAF has nothing to read, so MID loses its one instance and
// becomes empty, and TOP then loses its instance of MID.
TEST_F(InputPassTest, InstancesOfEmptyCellsAreRemovedUpTheHierarchy) {
  // LEAF holds only figures on an unused layer; MID places only LEAF; TOP
  // places MID and KEEP, and KEEP holds a box.
  CellSpec leaf{"LEAF", {0, 0, 10, 10}, 0, {}, {}, {}, {}};
  leaf.boxes.push_back(head(pk::kBox, 9, 1, 0, 0, 10, 10));
  CellSpec keep{"KEEP", {0, 0, 10, 10}, 0, {}, {}, {}, {}};
  keep.boxes.push_back(head(pk::kBox, 1, 2, 0, 0, 10, 10));
  CellSpec mid{"MID", {0, 0, 10, 10}, 1, {}, {}, {}, {}};
  pk::RecordHead p = head(pk::kCell, 0, 3, 0, 0, 10, 10);
  // Slots follow the order given to write_design: LEAF 1, KEEP 2, MID 3, TOP 4. The one record p
  // is copied at each push_back and can be changed for the next placement.
  p.ref = 1;
  mid.places.push_back(p);
  CellSpec top{"TOP", {0, 0, 100, 100}, 2, {}, {}, {}, {}};
  p.ref = 3;
  top.places.push_back(p);
  p.ref = 2;
  top.places.push_back(p);
  write_design(path("E.POK"), {leaf, keep, mid, top}, 3);
  engine::do_input_pass("E.POK", "", 1);
  auto cells = items<engine::CELL_RECORDS>(engine::input_pass.CELLS);
  // Empty cells keep their records, so cell numbers stay valid; it is their instances that go.
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(int(cells[2].empty), 1) << "MID placed only an empty cell";
  EXPECT_EQ(int32_t(cells[2].subcells.count), 0);
  EXPECT_EQ(int32_t(cells[3].subcells.count), 1);
  auto subs = items<engine::SUBCELL_INSTANCE>(engine::input_pass.SUB0);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(int32_t(subs[0].cell), 1) << "KEEP stays";
  // The instances ahead of KEEP's are gone, so it now sits at index 0, and TOP's range must start
  // there.
  EXPECT_EQ(int32_t(cells[3].subcells.first), 0);
}

}  // namespace

namespace {

// Before the first pass every cell's input items carry their numbers, the
// instances their number blocks, and the cells their vertex estimates, so
// that the panel size of the main cell can be worked out from them.
TEST_F(InputPassTest, TheInputPassNumbersTheItemsAndEstimatesTheVertices) {
  write_design(path("CHIP.POK"), chip(), 1);
  engine::do_input_pass("CHIP.POK", "", 1);
  auto cells = items<engine::CELL_RECORDS>(engine::input_pass.CELLS);
  ASSERT_EQ(cells.size(), 2u);
  const engine::CELL_RECORDS& sub = cells[0];
  const engine::CELL_RECORDS& top = cells[1];
  // The text in SUB adds no vertices, though it does count as an item.
  EXPECT_EQ(int32_t(sub.vertex_estimate), 4) << "one box";
  EXPECT_EQ(int32_t(sub.total_items), 2) << "a box and a text";
  auto polys = items<engine::POLYGON_INSTANCE>(engine::input_pass.POLY0);
  // The expected sum is built from the stored polygons, since the triangle went through the
  // filter. If it keeps three corners, TOP has 4 for its box, 6 for the L, 3 for the triangle and
  // 4 for the placed SUB, 17 in all.
  int64_t vertices = 4 * int64_t(top.box_items.count[0]);
  for (int32_t k = 0; k < top.polygon_items.count[0]; ++k)
    vertices += polys[size_t(top.polygon_items.first[0] + k)].position_count;
  vertices += sub.vertex_estimate;
  EXPECT_EQ(int64_t(top.vertex_estimate), vertices);
  // The box, the L and SUB alone give 14, so this guards against both sides of the comparison
  // above being nearly nothing.
  EXPECT_GT(int64_t(top.vertex_estimate), 10);
  // Polygons, then boxes, then texts, numbered from 1; then the block of
  // the instance, as large as SUB's items.
  const int32_t own = top.polygon_items.count[0] + top.box_items.count[0] + top.text_items.count[0];
  EXPECT_EQ(int32_t(top.own_items), own);
  EXPECT_EQ(int32_t(polys[size_t(top.polygon_items.first[0])].header.polygon_number), 1);
  auto boxes = items<engine::BOX_INSTANCE>(engine::input_pass.BOX0);
  const engine::BOX_INSTANCE& first_box = boxes[size_t(top.box_items.first[0])];
  // Boxes are numbered on from the polygons, and at this stage an item's polygon, connection and
  // node numbers are all the same.
  EXPECT_EQ(int32_t(first_box.header.polygon_number), top.polygon_items.count[0] + 1);
  EXPECT_EQ(int32_t(first_box.header.connection_number), top.polygon_items.count[0] + 1);
  EXPECT_EQ(int32_t(first_box.header.node_number), top.polygon_items.count[0] + 1);
  auto subs = items<engine::SUBCELL_INSTANCE>(engine::input_pass.SUB0);
  ASSERT_EQ(subs.size(), 1u);
  // The base is what gets added to SUB's own numbers. If TOP has two polygons, a box and a text,
  // own is 4, and SUB's items 1 and 2 become 5 and 6 in TOP; number_after is then 6.
  EXPECT_EQ(int32_t(subs[0].number_base), own);
  EXPECT_EQ(int32_t(subs[0].number_after), own + 2);
  EXPECT_EQ(int32_t(top.numbering), own + 2);
  EXPECT_EQ(int32_t(top.total_items), own + 2);
  // Each cell's layers are recorded, the placed cell's in its parent's.
  ASSERT_NE(engine::input_pass.LAYERS_IN_CELLS, 0);
  EXPECT_EQ(runtime::find_virtual_array("LAYERS_IN_CELLS"), engine::input_pass.LAYERS_IN_CELLS);
  EXPECT_EQ(runtime::number_of_items(engine::input_pass.LAYERS_IN_CELLS, "t"), 2);
  EXPECT_EQ(int32_t(sub.layers_entry), 0);
  EXPECT_EQ(int32_t(top.layers_entry), 1);
}

// With EXTENT in the rules every cell gets its two extents tables, filled
// from the input figures, the placed cells' included.
TEST_F(InputPassTest, TheInputPassMakesAndFillsTheExtents) {
  engine::loaded_rules.parameters.extent_used = 1;
  // M1 is the one layer asked for. M2 stays unmarked, which the checks on entries 0 and 1 rely on.
  engine::loaded_rules.layers[1].extent_required = 1;
  write_design(path("CHIP.POK"), chip(), 1);
  engine::do_input_pass("CHIP.POK", "", 1);
  auto cells = items<engine::CELL_RECORDS>(engine::input_pass.CELLS);
  ASSERT_EQ(cells.size(), 2u);
  for (const engine::CELL_RECORDS& c : cells) {
    ASSERT_NE(engine::extents_table(c.extents_now), nullptr) << c.cell_name;
    ASSERT_NE(engine::extents_table(c.extents_in), nullptr) << c.cell_name;
  }
  const auto& sub_in = *engine::extents_table(cells[0].extents_in);
  EXPECT_EQ(int(sub_in[0].set), 1);
  // Entry 0 takes in SUB's box on M2 although that layer was not asked for. The text at (50, 50)
  // does not count, or the top would be 50 ticks instead of 30.
  EXPECT_EQ(int32_t(sub_in[0].left), 10 * 16);
  EXPECT_EQ(int32_t(sub_in[0].top), 30 * 16);
  EXPECT_EQ(int(sub_in[1].set), 0) << "SUB has nothing on M1";
  const auto& top_in = *engine::extents_table(cells[1].extents_in);
  const auto& top_now = *engine::extents_table(cells[1].extents_now);
  EXPECT_EQ(int(top_in[1].set), 1) << "M1 is asked for";
  EXPECT_EQ(int32_t(top_in[1].left), 0);
  // M1 in TOP reaches from the box at 0 to the triangle's corner at 700.
  EXPECT_EQ(int32_t(top_in[1].right), 700 * 16);
  // SUB's box ends at 20 and is placed at 1000, which gives 1020. The extents follow the figures,
  // not the placement's box, which ends at 1100.
  EXPECT_EQ(int32_t(top_in[0].right), (1000 + 20) * 16) << "the input extents take in the placed SUB's";
  EXPECT_EQ(int32_t(top_in[0].top), (500 + 30) * 16);
  EXPECT_EQ(int32_t(top_now[0].right), (1000 + 20) * 16) << "the current extents take in the placed SUB";
  EXPECT_EQ(int32_t(top_now[0].top), (500 + 30) * 16);
}

}  // namespace
