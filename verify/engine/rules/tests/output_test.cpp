// Output of result layers at the end of a panel: a flat run writes the top
// cell's result polygons, a per-cell run saves and writes each cell's own
// figures, and a text on a seam between two panels is written once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/output.h"
#include "verify/engine/rules/prepout.h"

namespace {

namespace rf = formats::rulefile;
using engine::L_POSITION;
using engine::POLYGON_INSTANCE;

// Sets up one cell, TOP, with a box of 0 to 100 both ways, and one result layer, MET, at index 1.
// The engine keeps its state in globals, so both SetUp and TearDown reset it, and a test must not
// count on values left by another.
class OutputTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_output();
    engine::reset_prepout();
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::set_figure_counter(1);  // the cell driver's start of a cell
    engine::input_pass.ticks_per_unit = 1;
    engine::input_pass.output_scale = 1;
    engine::run_options.obsolete_cmd = 1;
    engine::run_options.macro_prefix[0] = 0;
    rf::LayerId met{};
    std::snprintf(met.layer_name, sizeof met.layer_name, "MET");
    met.editor_layer_count = 1;
    met.editor_layers[0] = 5;
    // The layer belongs to pass 1 alone, which lets a test raise current_pass to 2 and see that
    // nothing more is saved.
    met.first_pass = 1;
    met.last_pass = 1;
    met.is_output = 1;
    met.needs[4] = 1;  // save
    met.needs[5] = 1;  // output
    // Results are counted by operation, so the tests read this layer's count with
    // get_output_count(4).
    met.last_operation = 4;
    // Entry 0 is an empty filler, so that a layer number serves directly as the index and MET is
    // layer 1.
    engine::loaded_rules.layers = {rf::LayerId{}, met};
    engine::create_layer_status_table(5002);
    // Set ahead of alloc_output_counts, and high enough to take in the layer's operation 4.
    engine::rule_load.largest_operation = 5;
    engine::alloc_output_counts();
    engine::driver.current_pass = 1;
    engine::driver.current_cell = 0;
    engine::driver.top_cell = 0;
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
    engine::CELL_RECORDS cell{};
    std::snprintf(cell.cell_name, sizeof cell.cell_name, "TOP");
    // The order is left, right, top, bottom, the same as in the window helper.
    cell.cell_box[0] = 0, cell.cell_box[1] = 100, cell.cell_box[2] = 100, cell.cell_box[3] = 0;
    runtime::add_item(engine::input_pass.CELLS, &cell, "t");
    engine::driver.POLY1 = runtime::create_virtual_array("POLY1", 84);
    engine::driver.CHAIN1 = runtime::create_virtual_array("CHAIN1", 8);
    engine::driver.POS1 = runtime::create_virtual_array("POS1", 8);
    engine::driver.BOX1 = runtime::create_virtual_array("BOX1", 54);
    engine::driver.TEXT1 = runtime::create_virtual_array("TEXT1", 52);
    // Far wider than the cell, so nothing is clipped unless a test narrows the window.
    window(-1000, 1000, 1000, -1000);
    engine::open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    engine::reset_output();
    engine::reset_prepout();
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::reset_layer_status();
    // The handle must not outlive the store it was made in, so it is cleared before the base class
    // shuts down.
    engine::input_pass.CELLS = 0;
    fw_test::FrameworkTest::TearDown();
  }
  // Takes left, right, top, bottom and gives the panel window and the read window the same edges,
  // so there is no margin around the panel.
  static void window(int32_t l, int32_t r, int32_t t, int32_t b) {
    int32_t w[4] = {l, r, t, b};
    for (int k = 0; k < 4; ++k) engine::panel.panel_window[k] = engine::panel.read_window[k] = w[k];
  }
  // Clockwise rectangles of layer 1 fractured into the layer's lines.
  void rectangles(const std::vector<std::array<int32_t, 4>>& boxes) {
    engine::LAYER_STATUS& s = engine::layer_status(1);
    // Each call makes a new line array, because output1 releases the layer's lines and leaves FL
    // at 0.
    s.FL = runtime::create_virtual_array("FL_MET", engine::kFractureLineBytes);
    int32_t chains = runtime::create_virtual_array("C", 8), points = runtime::create_virtual_array("P", 8);
    int32_t counter = 1;
    for (auto [l, r, t, b] : boxes) {
      POLYGON_INSTANCE p{};
      p.header.layer = 1;
      p.first_chain = runtime::number_of_items(chains, "t");
      p.chain_count = 1;
      // The start index is read before the four points are added, so it names the first of them.
      engine::CHAIN_LIST c{runtime::number_of_items(points, "t"), 4};
      runtime::add_item(chains, &c, "t");
      for (L_POSITION q : {L_POSITION{l, b}, L_POSITION{l, t}, L_POSITION{r, t}, L_POSITION{r, b}})
        runtime::add_item(points, &q, "t");
      p.position_count = 4;
      p.left = l, p.right = r, p.top = t, p.bottom = b;
      engine::fracture_polygon(p, chains, points, 0, s.FL, &counter, "t");
    }
    // The lines go in unmerged, overlaps included; joining them is left to output1.
    s.line_state = engine::RAW;
    s.polygon_kind = engine::POLYGONS;
  }
  std::string written() {
    // The file is closed before it is read, so call this after the test's last write.
    engine::close_cmd_output(1);
    return file_text("OUT.CMD");
  }
};

TEST_F(OutputTest, AFlatRunWritesTheTopCellsMergedResult) {
  // The boxes overlap from 30 to 50 across and from 10 to 40 up. Merged they form one figure with
  // six corners, which is why a POLY and not a BOX is expected.
  rectangles({{0, 50, 40, 0}, {30, 80, 40, 10}});
  engine::output1();
  const std::string text = written();
  EXPECT_TRUE(has(text, "ADD POLY LAYER=5 AT ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // bracket, figure, bracket end
  EXPECT_EQ(engine::get_output_count(4), 1);
  EXPECT_EQ(int(engine::loaded_rules.layers[1].save_pass), 1);
  EXPECT_EQ(engine::layer_status(1).FL, 0) << "the layer is released";
  // Saved for the parents: one renumbered polygon of the cell's own.
  EXPECT_EQ(runtime::number_of_items(engine::driver.POLY1, "t"), 1);
  POLYGON_INSTANCE saved;
  runtime::get_item(engine::driver.POLY1, 0, &saved, "t");
  EXPECT_EQ(int(saved.header.polygon_number), 1);
  EXPECT_EQ(int(saved.header.node_number), 1);
  // SetUp started the counter at 1 and one figure was numbered, so the next free number is 2.
  EXPECT_EQ(engine::figure_counter(), 2);
  // A later pass leaves the saved layer alone.
  engine::driver.current_pass = 2;
  // The first output1 released the lines, so the layer needs new ones before it can be offered
  // again.
  rectangles({{0, 10, 10, 0}});
  engine::output1();
  EXPECT_EQ(runtime::number_of_items(engine::driver.POLY1, "t"), 1);
}

TEST_F(OutputTest, APerCellRunWritesTheFiguresInTheirCellClippedToThePanel) {
  engine::run_options.hierarchical_output = 1;
  window(0, 60, 100, 0);
  rectangles({{20, 100, 40, 0}});
  engine::output1();
  const std::string text = written();
  EXPECT_TRUE(has(text, "EDIT CELL \"TOP\"\n")) << text;
  EXPECT_TRUE(has(text, "(60,")) << text;
  EXPECT_FALSE(has(text, "(100,")) << "clipped to the panel window: " << text;
  // A rectangle is kept as a box: saved clipped too.
  ASSERT_EQ(runtime::number_of_items(engine::driver.POLY1, "t") + runtime::number_of_items(engine::driver.BOX1, "t"), 1);
  // The assertion above accepts either form, so the box's own edges are checked only when it
  // landed in BOX1. The right edge of 100 is cut to the window's 60.
  if (runtime::number_of_items(engine::driver.BOX1, "t") == 1) {
    engine::BOX_INSTANCE b;
    runtime::get_item(engine::driver.BOX1, 0, &b, "t");
    EXPECT_EQ(int(b.right), 60);
    EXPECT_TRUE(has(text, "ADD BOX LAYER=5 AT (20,0) (60,40)\n")) << text;
  }
}

TEST_F(OutputTest, ATextOnAPanelSeamIsWrittenAndSavedOnce) {
  engine::run_options.hierarchical_output = 1;
  engine::set_cmd_cell(0);
  const int32_t vdd = runtime::add_text_holder("VDD", nullptr);
  // Builds a fresh set for each panel with the same six texts, so the choice of which panel writes
  // a text is left wholly to output_figures.
  auto texts_at = [&](std::vector<L_POSITION> points) {
    engine::FIGURE_ARRAYS set;
    set.texts = runtime::create_virtual_array("MTEXT", 52);
    for (L_POSITION q : points) {
      engine::TEXT_INSTANCE t{};
      t.header.layer = 1;
      t.holder = vdd;
      t.x = q.x, t.y = q.y;
      runtime::add_item(set.texts, &t, "t");
    }
    return set;
  };
  // A seam at x = 50 and one at y = 50; texts on the seams, on the cell's
  // own edges and at the corner where four panels meet.
  const std::vector<L_POSITION> points = {{50, 20}, {20, 50}, {50, 50}, {0, 0}, {100, 100}, {0, 70}};
  // Four windows of 50 by 50 tile the cell. Edges included, (50,50) touches four of them, (50,20)
  // and (20,50) two each and the other three texts one each: eleven chances to write, of which six
  // may be used.
  for (int32_t x : {0, 50})
    for (int32_t y : {0, 50}) {
      window(x, x + 50, y + 50, y);
      engine::output_figures(texts_at(points), true, true, "BB", 1);
    }
  const std::string text = written();
  size_t n = 0;
  for (size_t at = 0; (at = text.find("ADD TEXT", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, points.size()) << text;
  EXPECT_EQ(runtime::number_of_items(engine::driver.TEXT1, "t"), int32_t(points.size()));
}

TEST_F(OutputTest, AFailedPanelGivesTheOutputBackToTheMainFile) {
  engine::run_options.output_cmd_file[0] = 0;
  std::snprintf(engine::run_options.output_cmd_file, sizeof engine::run_options.output_cmd_file, "%s",
                dir_.file("OUT.CMD").c_str());
  // Output now goes to another file than OUT.CMD, which is the state the recovery has to undo.
  engine::select_error_file(0, 1, 0);  // a panel fails while drawing into TOP's error file
  engine::recover_output_after_panel_failure();
  engine::write_cmd_comment("main again");
  engine::close_error_file();
  EXPECT_TRUE(has(written(), "!main again\n"));
  EXPECT_EQ(engine::current_output_layer(), 0);
}

TEST_F(OutputTest, AFailedPanelIsWrittenAndCountedOnceAfterItsRetry) {
  engine::run_options.hierarchical_output = 1;
  std::snprintf(engine::run_options.output_cmd_file, sizeof engine::run_options.output_cmd_file, "%s",
                dir_.file("OUT.CMD").c_str());
  engine::write_cmd_comment("before");
  // Runs the same panel either way: a failing run ends in the recovery, a good one in
  // end_panel_output. Each start_panel_output is thus matched by exactly one of the two.
  auto panel = [&](bool fails) {
    engine::start_panel_output();
    // A gap from 20 to 40 keeps the boxes apart, so the merge leaves two figures to write and
    // count.
    rectangles({{10, 20, 30, 0}, {40, 60, 30, 0}});
    // The figures are written, counted and numbered before the failure strikes, so the recovery
    // has real work to take back.
    engine::output1();
    if (fails) {
      // The failure strikes while the cell's error file is current.
      engine::select_error_file(0, 1, 0);
      engine::write_cmd_comment("lost");
      engine::recover_output_after_panel_failure();
      runtime::cut_back_virtual_array(engine::driver.BOX1, 0, "t");  // the panel start restore
    } else {
      engine::end_panel_output();
    }
  };
  panel(true);
  EXPECT_EQ(engine::get_output_count(4), 0);
  EXPECT_EQ(engine::figure_counter(), 1);
  // The failed try has marked the layer as saved; the mark is cleared by hand so that the retry
  // begins with an unsaved layer.
  engine::loaded_rules.layers[1].save_pass = 0;
  panel(false);
  engine::write_cmd_comment("after");
  engine::close_error_file();
  const std::string text = written();
  size_t boxes = 0;
  for (size_t at = 0; (at = text.find("ADD BOX", at)) != std::string::npos; ++at) ++boxes;
  EXPECT_EQ(boxes, 2u) << text;
  EXPECT_EQ(engine::get_output_count(4), 2);
  // The start value 1 plus the two figures of the good run; counting the failed run as well would
  // give 5.
  EXPECT_EQ(engine::figure_counter(), 3);
  EXPECT_EQ(runtime::number_of_items(engine::driver.BOX1, "t"), 2);
  // The cell bracket must follow the first comment directly, which shows that no line of the
  // failed try was left between them.
  EXPECT_TRUE(has(text, "!before\nEDIT CELL \"TOP\"\n")) << text;
  EXPECT_TRUE(has(text, "!after\n")) << text;
  EXPECT_FALSE(has(text, "lost")) << text;
  EXPECT_FALSE(has(file_text("TOP.CMD"), "lost"));
}

}  // namespace
