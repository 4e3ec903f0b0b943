// The input layer index: editor layers to rule layers, with IN_CELL and
// NOT IN_CELL patterns, text and identifier layers.
#include <gtest/gtest.h>

#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/initread.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/filter.h"

namespace {

namespace rf = formats::rulefile;

// The tests share one order of work: add_layer fills the global rule set, build_input_layer_index
// turns it into lookup tables, read_cell picks the cell being read, and the rule_layer_of_ calls
// then answer for that cell. The rule set and cell table are global, so SetUp and TearDown both
// reset them.
class InitreadTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    engine::reset_loaded_rules();
    start_store();
    engine::loaded_rules.pattern_holders = runtime::create_virtual_array("spec hold", 4);
    // Entry 0 is a placeholder. The first add_layer therefore returns 1, and a lookup result of 0
    // can mean that no rule layer applies.
    engine::loaded_rules.layers.resize(1);
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
    for (const char* name : {"TOP", "RAM_1", "ROM_2"}) {
      engine::CELL_RECORDS r{};
      // Counting before the item is added makes each cell's number its own index: TOP 0, RAM_1 1,
      // ROM_2 2. The tests pass these numbers to read_cell.
      r.cell_number = runtime::number_of_items(engine::input_pass.CELLS, "t");
      std::snprintf(r.cell_name, sizeof r.cell_name, "%s", name);
      runtime::add_item(engine::input_pass.CELLS, &r, "t");
    }
  }
  void TearDown() override {
    engine::free_input_layer_index();
    engine::set_reading_main_cell(0);
    engine::reset_loaded_rules();
    engine::input_pass.CELLS = 0;
    fw_test::FrameworkTest::TearDown();
  }
  // An input layer on the editor layers; patterns are its IN_CELL list,
  // selected its 1-based version (0: the NOT IN_CELL pattern "single").
  int add_layer(const char* name, std::vector<int16_t> editor_layers, std::vector<const char*> patterns = {},
                int selected = 0, const char* single = nullptr, int16_t text_layer = 0, int16_t id_layer = 0) {
    rf::LayerId l{};
    std::snprintf(l.layer_name, sizeof l.layer_name, "%s", name);
    l.is_input = 1;
    l.editor_layer_count = int16_t(editor_layers.size());
    for (size_t k = 0; k < editor_layers.size(); ++k) l.editor_layers[k] = editor_layers[k];
    // The start is taken before the patterns go in, so a layer's patterns form one unbroken run of
    // the shared array. With two patterns each, the first layer gets the run at 0 and the second
    // the run at 2.
    l.cell_spec_first = runtime::number_of_items(engine::loaded_rules.pattern_holders, "t");
    l.cell_spec_count = int32_t(patterns.size());
    for (const char* p : patterns) {
      int32_t h = runtime::add_text_holder(p, nullptr);
      runtime::add_item(engine::loaded_rules.pattern_holders, &h, "t");
    }
    l.cell_spec_selected = uint8_t(selected);
    if (single) l.cell_spec_single = runtime::add_text_holder(single, nullptr);
    l.text_layer = text_layer;
    l.id_layer = id_layer;
    engine::loaded_rules.layers.push_back(l);
    return int(engine::loaded_rules.layers.size()) - 1;
  }
  // Selects the cell for the lookups that follow. The warnings are started afresh for each cell,
  // after the cell and the main flag are set.
  void read_cell(int cell, bool main = false) {
    engine::set_input_cell(cell);
    engine::set_reading_main_cell(main ? 1 : 0);
    engine::start_cell_layer_warnings();
  }
};

// Both layers claim editor layer 5. Layer 256 does not fit in a byte, so a table index cut to
// eight bits would miss it.
TEST_F(InitreadTest, PlainLayersTheLaterWins) {
  add_layer("A", {5});
  int b = add_layer("B", {5, 256});
  engine::build_input_layer_index();
  read_cell(1);
  EXPECT_EQ(engine::rule_layer_of_figure(5), b);
  EXPECT_EQ(engine::rule_layer_of_figure(256), b);
  EXPECT_EQ(engine::rule_layer_of_figure(6), 0);
  EXPECT_EQ(engine::rule_layer_of_text(0), 0);
  EXPECT_EQ(engine::rule_layer_of_figure(5000), 0) << "beyond the table: no layer";
}

TEST_F(InitreadTest, NotInCellKeepsTheLayerOutOfTheNamedCells) {
  int l = add_layer("NOTRAM", {7}, {}, 0, "RAM*");
  engine::build_input_layer_index();
  read_cell(1);
  EXPECT_EQ(engine::rule_layer_of_figure(7), 0);
  read_cell(2);
  EXPECT_EQ(engine::rule_layer_of_figure(7), l);
}

// RAM_1 matches both patterns, and M_RAM wins as the earlier version. M comes last but has no
// pattern, so it does not override a match; it serves ROM_2, which neither pattern fits.
TEST_F(InitreadTest, InCellVersionsFirstMatchWinsAndWarnsOnce) {
  int ram = add_layer("M_RAM", {9}, {"RAM*", "*_1"}, 1);
  int other = add_layer("M_ONE", {9}, {"RAM*", "*_1"}, 2);
  int plain = add_layer("M", {9});
  engine::build_input_layer_index();
  read_cell(1);
  EXPECT_EQ(engine::rule_layer_of_figure(9), ram);
  // The same lookup is made twice so that a repeated warning would show in the check below.
  EXPECT_EQ(engine::rule_layer_of_figure(9), ram);
  std::string text = console();
  EXPECT_TRUE(has(text, "Cell RAM_1 meets multiple IN_CELL specifications for TAVO layer 9.\n"
                        "Layer M_RAM from spec RAM* will be used.\n"));
  EXPECT_TRUE(has(text, "    Also meets specification *_1 for layer M_ONE.\n"));
  EXPECT_EQ(text.find("Also meets"), text.rfind("Also meets")) << "once per layer and cell";
  read_cell(2);
  EXPECT_EQ(engine::rule_layer_of_figure(9), plain) << "no pattern picks ROM_2";
  (void)other;
}

// The name @MAIN stands for the main cell, alone or as one alternative after a bar. It must match
// whole: @MAINX gives no layer even while the main cell is read.
TEST_F(InitreadTest, MainCellPattern) {
  int top = add_layer("T", {3}, {"@MAIN"}, 1);
  int alt = add_layer("U", {4}, {"X|@MAIN"}, 1);
  int none = add_layer("V", {8}, {"@MAINX|Y"}, 1);
  engine::build_input_layer_index();
  read_cell(0, true);
  EXPECT_EQ(engine::rule_layer_of_figure(3), top);
  EXPECT_EQ(engine::rule_layer_of_figure(4), alt);
  EXPECT_EQ(engine::rule_layer_of_figure(8), 0);
  // RAM_1 is read with the main flag off, so the @MAIN pattern no longer applies.
  read_cell(1);
  EXPECT_EQ(engine::rule_layer_of_figure(3), 0);
  (void)none;
}

// A text layer and an identifier layer both lead to the rule layer that names them, while its
// drawing layer 1 is no text layer. The class call tells the two apart.
TEST_F(InitreadTest, TextAndIdentifierLayers) {
  int t = add_layer("NET", {1}, {}, 0, nullptr, 61, 62);
  engine::build_input_layer_index();
  read_cell(0);
  EXPECT_EQ(engine::rule_layer_of_text(61), t);
  EXPECT_EQ(engine::rule_layer_of_text(62), t);
  EXPECT_EQ(engine::rule_layer_of_text(1), 0);
  EXPECT_EQ(engine::identifier_layer_class(62), 16);
  EXPECT_EQ(engine::identifier_layer_class(61), 76);
}

// The parameter goes in as editor layer 44 and is rewritten by the index build to the rule layer's
// index, here 1.
TEST_F(InitreadTest, TheDeviceMaskLayerBecomesItsRuleLayer) {
  int m = add_layer("MASK", {44});
  engine::loaded_rules.parameters.device_mask_layer = 44;
  engine::build_input_layer_index();
  EXPECT_EQ(int16_t(engine::loaded_rules.parameters.device_mask_layer), m);
}

}  // namespace
