// The run driver over a small design: cells level by level, the passes of
// each cell by their types, repasses while panels cut figures, the hook
// sites in order, item numbering, LASTPASS and the test stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/rules/loadrule.h"

namespace {

using namespace engine;
namespace rf = formats::rulefile;

std::vector<std::string> calls;
void note(const std::string& s) { calls.push_back(s); }

class CellDriverTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    start_store();
    calls.clear();
    reset_program_hooks();
    reset_cell_driver();
    reset_zones();
    reset_panel_grid();
    reset_loaded_rules();
    run_options.long_case = 1;
    input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(CELL_RECORDS));
    input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(SUBCELL_INSTANCE));
    input_pass.POLY0 = runtime::create_virtual_array("POLY0", sizeof(POLYGON_INSTANCE));
    input_pass.BOX0 = runtime::create_virtual_array("BOX0", sizeof(BOX_INSTANCE));
    input_pass.TEXT0 = runtime::create_virtual_array("TEXT0", sizeof(TEXT_INSTANCE));
    loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", sizeof(rf::Action));
    ProgramHooks& h = program_hooks();
    h.start_stamp_errors = [] { note("start_stamp"); };
    h.report_stamp_errors = [] { note("report_stamp"); };
    h.start_cell_circuit = [](int32_t c) { note("start_circuit " + std::to_string(c)); };
    h.close_cell_circuit = [](int32_t c) { note("close_circuit " + std::to_string(c)); };
    h.skip_cell_circuit = [](int32_t c) { note("skip_circuit " + std::to_string(c)); };
    h.do_antenna_pass = [](rf::Action a) { note("antenna " + std::to_string(a.pass)); };
    h.start_error_check = [] { note("start_error"); };
    h.end_error_check = [] { note("end_error"); };
    h.check_fills = [] { note("check_fills"); };
    cell_driver.runners.run_panel_grid = [](CELL_RECORDS& c, int32_t pass, int kind, int32_t list, const uint8_t*) {
      note("panels " + std::to_string(c.cell_number) + " pass " + std::to_string(pass) + " kind " +
           std::to_string(kind) + (list ? " repass " + std::to_string(driver.repass_number) : ""));
      if (kind != 1) return;
      // Every geometry pass makes one result polygon; the first sweep of
      // cell 0 also leaves a figure cut by a panel edge for a repass.
      POLYGON_INSTANCE p{};
      p.header.layer = 1;
      runtime::add_item(driver.POLY1, &p, "test");
      if (c.cell_number == 0 && !list) {
        const int32_t id = 7;
        runtime::add_item(cell_driver.inter_panel_devices, &id, "test");
        runtime::add_item(cell_driver.inter_panel_devices, &id, "test");
      }
    };
    cell_driver.runners.connect_whole_chip = [] { note("connect"); };
  }
  void TearDown() override {
    driver.program_kind = 0;  // kept by the driver's reset, as a main sets it once
    reset_program_hooks();
    reset_cell_driver();
    reset_zones();
    reset_panel_grid();
    reset_loaded_rules();
    FrameworkTest::TearDown();
  }
  void add_action(int16_t pass, int16_t type) {
    rf::Action a{};
    a.pass = pass;
    a.action_pass_type = type;
    runtime::add_item(loaded_rules.ACTIONS, &a, "test");
    loaded_rules.pass_count = std::max(loaded_rules.pass_count, pass);
  }
  // Cell with n input boxes, at the given level; placed: the cells it places.
  CELL_RECORDS add_cell(int32_t number, uint8_t level, int boxes, const std::vector<int32_t>& placed = {}) {
    CELL_RECORDS r{};
    r.cell_number = number;
    r.level = level;
    r.cell_box[0] = 0, r.cell_box[1] = 100, r.cell_box[2] = 100, r.cell_box[3] = 0;
    for (int k = 0; k < boxes; ++k) {
      BOX_INSTANCE b{};
      b.left = 0, b.right = 10, b.top = 10, b.bottom = 0;
      const int32_t at = runtime::add_item(input_pass.BOX0, &b, "test");
      if (k == 0) r.box_items.first[0] = at;
      ++r.box_items.count[0];
    }
    for (int32_t p : placed) {
      SUBCELL_INSTANCE s{};
      s.cell = p;
      s.box[0] = 0, s.box[1] = 100, s.box[2] = 100, s.box[3] = 0;
      const int32_t at = runtime::add_item(input_pass.SUB0, &s, "test");
      if (r.subcells.count++ == 0) r.subcells.first = at;
    }
    runtime::add_item(input_pass.CELLS, &r, "test");
    return r;
  }
};

TEST_F(CellDriverTest, CellsLevelByLevelThroughTheirPassesWithTheHooks) {
  add_action(1, 1);
  add_action(2, 2);
  add_action(2, 1);  // a connect pass stays one whatever follows
  add_action(3, 4);
  add_action(4, 16);
  add_cell(0, 1, 1);      // level 1 comes after every level-0 cell
  add_cell(1, 0, 0);      // empty: no pass, no hook
  add_cell(2, 0, 2);
  add_cell(-1, 0, 3);     // unused slot: counted, not processed
  add_cell(4, 2, 0, {0});
  driver.top_cell = 4;
  process_cells();
  const std::vector<std::string> expected = {
      "start_stamp", "panels 2 pass 1 kind 1", "check_fills", "panels 2 pass 2 kind 2", "connect",
      "antenna 4", "report_stamp",
      "start_stamp", "panels 0 pass 1 kind 1", "panels 0 pass 1 kind 1 repass 1", "check_fills",
      "panels 0 pass 2 kind 2", "connect", "antenna 4", "report_stamp",
      // The error pass runs in the top cell only.
      "start_stamp", "panels 4 pass 1 kind 1", "check_fills", "panels 4 pass 2 kind 2", "connect",
      "start_error", "panels 4 pass 3 kind 1", "end_error", "check_fills", "antenna 4", "report_stamp"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(get_cell_record(2, "t").serial, 2);
  EXPECT_EQ(get_cell_record(0, "t").serial, 3);
  EXPECT_EQ(get_cell_record(4, "t").serial, 4);
  EXPECT_EQ(+get_cell_record(2, "t").done, 1);
  EXPECT_EQ(+get_cell_record(1, "t").done, 0);
  // Cell 0's two panel sweeps each made a polygon; they are numbered after
  // the cell's last number.
  const CELL_RECORDS c0 = get_cell_record(0, "t");
  EXPECT_EQ(+c0.polygon_items.count[1], 2);
  EXPECT_EQ(+c0.polygon_items.first_number[1], 1);
  EXPECT_EQ(+c0.polygon_items.last_number[1], 2);
  EXPECT_EQ(driver.current_pass, 0);
}

TEST_F(CellDriverTest, ExtractorHooksLastPassAndUnknownPassType) {
  driver.program_kind = 1;
  add_action(1, 1);
  add_action(2, 2);
  add_action(3, 1);
  run_options.last_pass = 1;
  add_cell(0, 0, 1);
  process_cells();
  const std::vector<std::string> expected = {"start_stamp",     "start_circuit 0",
                                             "panels 0 pass 1 kind 1", "panels 0 pass 1 kind 1 repass 1",
                                             "check_fills",     "close_circuit 0",
                                             "report_stamp"};
  EXPECT_EQ(calls, expected);
  EXPECT_NE(driver.PIN_NODES, 0);

  CELL_RECORDS c = get_cell_record(0, "t");
  run_options.last_pass = 0;
  add_action(4, 32);
  EXPECT_TRUE(has(stops([&] { docell(c); }), "Internal error docell--26, pass 4=32"));
}

TEST_F(CellDriverTest, MissingActionsOfALaterPassAndTheTestStop) {
  add_action(1, 1);
  add_action(3, 1);  // nothing for pass 2
  process_cells();  // no cells yet: only the work arrays
  CELL_RECORDS c = add_cell(0, 0, 1);
  EXPECT_TRUE(has(stops([&] { docell(c); }), "Internal error docell--22"));
  add_action(2, 1);
  calls.clear();
  run_options.stop_pass = 1;
  run_options.stop_cell = 0;
  c = get_cell_record(0, "t");
  EXPECT_TRUE(has(stops([&] { docell(c); }), "Test stop after pass 1"));
  // The stamp errors are still reported, and the cell is done.
  EXPECT_EQ(calls.back(), "report_stamp");
  EXPECT_EQ(+get_cell_record(0, "t").done, 1);
}

TEST_F(CellDriverTest, CountiteNumbersItemsThenSubcellBlocks) {
  CELL_RECORDS leaf = add_cell(0, 0, 5);
  leaf.total_items = 5;
  set_cell_record(leaf, "t");
  CELL_RECORDS c = add_cell(1, 1, 1, {0});
  for (int k = 0; k < 2; ++k) {
    POLYGON_INSTANCE p{};
    p.position_count = 4;
    const int32_t at = runtime::add_item(input_pass.POLY0, &p, "test");
    if (k == 0) c.polygon_items.first[0] = at;
    ++c.polygon_items.count[0];
  }
  EXPECT_EQ(countite(c, 0, 0, 0, 0, 0), 8);
  POLYGON_INSTANCE p;
  runtime::get_item(input_pass.POLY0, c.polygon_items.first[0] + 1, &p, "t");
  EXPECT_EQ(+p.header.polygon_number, 2);
  BOX_INSTANCE b;
  runtime::get_item(input_pass.BOX0, c.box_items.first[0], &b, "t");
  EXPECT_EQ(+b.header.node_number, 3);
  SUBCELL_INSTANCE s;
  runtime::get_item(input_pass.SUB0, c.subcells.first, &s, "t");
  EXPECT_EQ(+s.number_base, 3);
  EXPECT_EQ(+s.number_after, 8);
  EXPECT_EQ(+c.total_items, 8);
  EXPECT_EQ(+c.own_items, 3);
  EXPECT_EQ(+c.vertex_estimate, 4 + 8);  // 4 per box, the polygons' vertices
  // A subcell above the cell's level is an inconsistent table.
  CELL_RECORDS low = add_cell(2, 0, 0, {1});
  EXPECT_TRUE(has(stops([&] { countite(low, 0, 0, 0, 0, 0); }), "Internal error countite--10"));
}

TEST_F(CellDriverTest, UniqueSortDropsRepeats) {
  int32_t a = runtime::create_virtual_array("IDS", 4);
  for (int32_t v : {5, 3, 5, 1, 3}) runtime::add_item(a, &v, "t");
  unique_sort_int_array(a);
  ASSERT_EQ(runtime::number_of_items(a, "t"), 3);
  int32_t v[3];
  runtime::get_items(a, 0, 3, v, sizeof v, "t");
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 5);
}

}  // namespace

namespace {

// The figures a repass leaves cut by panel edges: the list for each round.
std::vector<std::vector<int32_t>> crossings;

void runner_with_crossings(CELL_RECORDS&, int32_t, int kind, int32_t, const uint8_t*) {
  if (kind != 1) return;
  const size_t round = size_t(driver.repass_number);
  note("round " + std::to_string(round));
  if (round >= crossings.size()) return;
  for (int32_t id : crossings[round]) runtime::add_item(cell_driver.inter_panel_devices, &id, "test");
}

}  // namespace

// Each repass must leave fewer crossing figures than the one before; one
// that leaves as many (or more) would repeat for ever and stops the run.
TEST_F(CellDriverTest, RepassesMustShrinkTheCrossingFigures) {
  add_action(1, 1);
  cell_driver.runners.run_panel_grid = runner_with_crossings;
  CELL_RECORDS c = add_cell(0, 0, 1);
  process_cells();  // the work arrays
  struct Case {
    std::vector<std::vector<int32_t>> rounds;
    bool stops;
    size_t sweeps;
  };
  const Case cases[] = {
      {{{3, 1, 2, 1}, {5, 4}, {9}}, false, 4},  // 3 distinct, then 2, then 1, then none
      {{{3, 1}, {5, 4}}, true, 2},              // 2 and 2: no progress
      {{{3}, {5, 4}}, true, 2},                 // more than before
  };
  for (const Case& k : cases) {
    crossings = k.rounds;
    calls.clear();
    c = get_cell_record(0, "t");
    c.done = 0;
    if (k.stops) {
      const std::string text = stops([&] { docell(c); });
      EXPECT_TRUE(has(text, "no fewer than the")) << text;
      EXPECT_TRUE(has(text, "Insuffecient memory for cross-panel devices.")) << text;
    } else {
      docell(c);
    }
    size_t sweeps = 0;
    for (const std::string& s : calls) sweeps += s.rfind("round ", 0) == 0;
    EXPECT_EQ(sweeps, k.sweeps);
    driver.repass_number = 0;
  }
}

// SHOWPASS= lists the cells' figures after a pass (the whole chip for the
// top cell), SUMMPASS= their counts per layer, SHOWBOX= only what touches
// the shown boxes down the hierarchy.
TEST_F(CellDriverTest, PassDumpsOfTheShowKeywords) {
  add_action(1, 1);
  add_cell(0, 0, 1);
  add_cell(1, 1, 2, {0});
  driver.top_cell = 1;
  run_options.show_pass[1] = 2;
  run_options.summ_pass[1] = 1;  // the top cell only
  process_cells();
  std::string log = log_text();
  const std::string leaf = get_cell_name(0), top_name = get_cell_name(1);
  EXPECT_TRUE(has(log, "*****************Cell " + leaf + " after pass 1")) << log;
  EXPECT_TRUE(has(log, "*****************Chip after pass 1 for cell " + top_name));
  EXPECT_TRUE(has(log, "-----------------1 POLYGONS"));  // the runner's result polygon
  EXPECT_TRUE(has(log, "-----------------1 SUBCELLS"));
  EXPECT_TRUE(has(log, "1 polygons, 0 boxes, 0 text on layer"));
  EXPECT_TRUE(has(log, "bad ID numbers found."));
  // With a box shown: the partial print of the input figures it touches.
  input_pass.input_scale = 1, input_pass.output_scale = 1;
  run_options.summ_pass[1] = 0;
  run_wide.show_box_count = 1;
  run_options.show_boxes[0][0] = 0, run_options.show_boxes[0][1] = 5;
  run_options.show_boxes[0][2] = 5, run_options.show_boxes[0][3] = 0;
  CELL_RECORDS top = get_cell_record(1, "t");
  top.done = 0;
  docell(top);
  log = log_text();
  EXPECT_TRUE(has(log, "*******Pass 1 partial cell " + top_name));
  EXPECT_TRUE(has(log, "In boxes:"));
  EXPECT_TRUE(has(log, "Cell depth=1"));  // a box of the placed cell, shown from below the top
  run_wide.show_box_count = 0;
}

namespace {
std::vector<int32_t> seen_connect_arrays;
int32_t seen_cross_layer = 0;
std::vector<int32_t> seen_groups;
}  // namespace

// A cell's touch groups live while it is processed (pairs of 4 bytes for
// MAX_SPACING.1's groups, 8 otherwise); a connect pass has a "CONNECT_"
// array for each connected layer and "CROSS_LAYER" while its panels run.
TEST_F(CellDriverTest, TouchGroupsAndTheConnectPassArrays) {
  add_action(1, 1);
  add_action(2, 2);
  loaded_rules.layers.resize(3);
  std::strcpy(loaded_rules.layers[1].layer_name, "M1");
  std::strcpy(loaded_rules.layers[2].layer_name, "M2");
  loaded_rules.layers[2].needs[2] = 2;  // connected
  rule_load.touch_counts.resize(2);
  rule_load.touch_counts[0].opcode = 43;
  rule_load.touch_counts[1].opcode = 12;
  rule_load.touch_counts[1].sorted = 1;
  cell_driver.runners.run_panel_grid = [](CELL_RECORDS&, int32_t, int kind, int32_t, const uint8_t*) {
    if (kind != 2) return;
    seen_connect_arrays = cell_driver.connect_arrays;
    seen_cross_layer = cell_driver.cross_layer;
    seen_groups.clear();
    for (const TouchCount& t : rule_load.touch_counts) seen_groups.push_back(t.group);
  };
  add_cell(0, 0, 1);
  process_cells();
  ASSERT_EQ(seen_connect_arrays.size(), 3u);
  EXPECT_EQ(seen_connect_arrays[1], 0);
  ASSERT_NE(seen_connect_arrays[2], 0);
  EXPECT_NE(seen_cross_layer, 0);
  ASSERT_EQ(seen_groups.size(), 2u);
  EXPECT_EQ(runtime::virtual_array_exists(seen_connect_arrays[2]), 0);  // released after the pass
  EXPECT_EQ(rule_load.touch_counts[0].group, 0);                       // released with the cell
  EXPECT_EQ(+rule_load.touch_counts[1].sorted, 0);
  // A touch index without an operation is a fault unless the checker left
  // its operation out (quick method, rule subset, layer arguments).
  rule_load.touch_counts[0].opcode = 0;
  CELL_RECORDS c = get_cell_record(0, "t");
  EXPECT_TRUE(has(stops([&] { docell(c); }), "Internal error docell--13"));
  run_options.checker_run = 1;
  run_options.rule_subset_count = 1;
  c = get_cell_record(0, "t");
  docell(c);
  reset_rule_load();
}

// The input boxes are given back after pass 1 of the last cell to run when
// nothing can read them again, and kept in every case where something can.
TEST_F(CellDriverTest, InputBoxesGoAfterTheLastCellsFirstPassOnlyWhenNothingReadsThemAgain) {
  static std::vector<std::string> alive;  // per panel run: cell, pass, whether BOX0 is there
  struct Case {
    const char* what;
    bool places, slice, partial_dump;
    std::vector<std::string> want;
    bool released;
  };
  const Case cases[] = {
      {"flat cells", false, false, false, {"0:1+", "0:2+", "1:1+", "1:2-"}, true},
      {"the last cell places a cell", true, false, false, {"0:1+", "0:2+", "1:1+", "1:2+"}, false},
      {"cell boxes widened for bloat", false, true, false, {"0:1+", "0:2+", "1:1+", "1:2+"}, false},
      {"partial dump of a later pass", false, false, true, {"0:1+", "0:2+", "1:1+", "1:2+"}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    cell_driver.runners.run_panel_grid = [](CELL_RECORDS& c, int32_t pass, int, int32_t, const uint8_t*) {
      alive.push_back(std::to_string(c.cell_number) + ":" + std::to_string(pass) + (input_pass.BOX0 ? "+" : "-"));
    };
    alive.clear();
    add_action(1, 1);
    add_action(2, 1);
    driver.slice_method = k.slice ? 1 : 0;
    if (k.partial_dump) run_wide.show_box_count = 1, run_options.show_pass[3] = 1;  // no pass 3 is run
    add_cell(0, 0, 3);
    add_cell(1, 1, 2, k.places ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    process_cells();
    EXPECT_EQ(alive, k.want);
    EXPECT_EQ(input_pass.boxes_released, k.released);
    EXPECT_EQ(input_pass.BOX0 == 0, k.released);
    // The counts of set 0 stay; a read of the boxes after they went stops the run.
    const int32_t boxes = get_cell_record(1, "t").box_items.count[0];
    EXPECT_EQ(boxes, 2);
    if (k.released) {
      EXPECT_TRUE(has(stops([] { input_boxes(1, "t"); }), "input boxes read after they were given back"));
    }
    EXPECT_EQ(input_boxes(0, "t"), input_pass.BOX0);
    driver.slice_method = 0;
    run_wide.show_box_count = 0, run_options.show_pass[3] = 0;
  }
}
