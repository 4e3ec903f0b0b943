// The electrical checks on a small numbered design: a short with its path,
// an open, an unattached label and an item marked unconnected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verify/engine/framework/tests/figlookup_fixture.h"
#include "verify/extractor/checks.h"

namespace {

using namespace engine;

class EccTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    extractor::reset_checks();
    open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    extractor::reset_checks();
    fig_test::DesignTest::TearDown();
  }
};

TEST_F(EccTest, ShortIsNamedAndItsPathOutlinedStepByStep) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);                     // 1
  add_box(top, kMetal, 1000, 0, 2000, 1000, 5, 6);                  // 2
  add_box(top, kMetal, 5000, 0, 6000, 1000, 8, 8);                  // 3: elsewhere
  add_text(top, kMetal, 100, 100, "VDD", NET_LIST_NODE, 5, 5);      // 4
  add_text(top, kMetal, 1900, 900, "GND", NET_LIST_NODE, 5, 6);     // 5
  add_text(top, kMetal, 5500, 500, "vdd", NET_LIST_NODE, 8, 8);     // 6
  touch(1, 2);
  touch(4, 1);
  touch(5, 2);
  finish(top);
  extractor::zov3();
  const std::string log = log_text(), text = command_text();
  EXPECT_TRUE(has(console(), "A node in cell TOP is connected to VDD and GND")) << console();
  EXPECT_TRUE(has(log, "The program has found a path from GND to VDD thru 2 intermediate polygons.")) << log;
  EXPECT_TRUE(has(log, "Path from GND to VDD----")) << log;
  EXPECT_TRUE(has(text, "!----------Short 1, Path from GND to VDD")) << text;
  EXPECT_TRUE(has(text, "!Start short 1, step 4")) << text;
  EXPECT_TRUE(has(text, "!End----------Short 1, Path from GND to VDD")) << text;
  // Both boxes of the path are outlined on the path layer.
  EXPECT_TRUE(has(text, "ADD LINE LAYER=62 AT (0,1)(1,1)(1,0)(0,0)(0,1)")) << text;
  EXPECT_TRUE(has(text, "ADD LINE LAYER=62 AT (1,1)(2,1)(2,0)(1,0)(1,1)")) << text;
  EXPECT_EQ(count_of(text, "!Start short 1, step"), 4) << text;
  EXPECT_EQ(extractor::ecc_counters().shorts, 1);
  // VDD and vdd on separate nodes are an open when names ignore case.
  EXPECT_TRUE(has(console(), "There are 2 unconnected nodes labeled")) << console();
  EXPECT_EQ(extractor::ecc_counters().open_fragments, 2);
  EXPECT_TRUE(has(text, "!Duplicate node")) << text;
}

TEST_F(EccTest, NamesFromTheDesignCannotBecomeCommands) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);
  add_text(top, kMetal, 100, 100, "A\"\nDELETE ALL", NET_LIST_NODE, 5, 5);
  add_text(top, kMetal, 900, 900, "%B\r\nEXIT", NET_LIST_NODE, 5, 5);
  touch(2, 1);
  touch(3, 1);
  finish(top);
  extractor::zov3();
  const std::string text = command_text();
  EXPECT_TRUE(has(text, "!----------Short 1, Path from")) << text;
  for (const char* line : {"\nDELETE", "\nEXIT", "\n\"DELETE"}) EXPECT_FALSE(has(text, line)) << text;
}

// The analysis finds the links of the shorted node from its figures: those
// that touch, where the rules join their layers.  A poly box over both metal
// boxes is no step of the path (no rule joins poly and metal here), and
// figures of the node that do not touch leave no path.
TEST_F(EccTest, ShortLinksComeFromTheFiguresThatTouch) {
  struct Case {
    const char* what;
    int32_t second_left;  // the second metal box starts here
    const char* wanted;
  };
  const Case cases[] = {
      {"abutting", 1000, "The program has found a path from B to A thru 2 intermediate polygons."},
      {"overlapping", 600, "The program has found a path from B to A thru 2 intermediate polygons."},
      {"apart", 1500, "The program could not find a path through the short."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const int32_t top = add_cell("TOP");
    add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);
    add_box(top, kMetal, c.second_left, 0, c.second_left + 1000, 1000, 5, 5);
    add_box(top, kPoly, 0, 200, 3000, 400, 5, 5);
    add_text(top, kMetal, 100, 100, "A", NET_LIST_NODE, 5, 5);
    add_text(top, kMetal, c.second_left + 900, 900, "B", NET_LIST_NODE, 5, 5);
    finish(top);
    int32_t count = 0;
    const int32_t names = extractor::shorts(top, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(runtime::number_of_items(names, "t"), 1);
    const std::string log = log_text();
    EXPECT_TRUE(has(log, c.wanted)) << log;
    EXPECT_FALSE(has(log, "Information for analysing the short was not saved.")) << log;
    EXPECT_FALSE(has(log, "Box on layer POLY")) << log;
  }
}

// A large outline (a comb of 20 teeth, like a rail with its stubs) is
// searched by bands: a box on a tooth's tip touches it, one in a gap
// between two teeth touches nothing.
TEST_F(EccTest, LinksOfALargeOutlineAreFoundNearTheirFigures) {
  std::vector<L_POSITION> comb = {{0, 0}, {0, 1000}};
  for (int k = 0; k < 20; ++k) {
    const int32_t x = k * 200;
    comb.push_back({x + 100, 1000});
    comb.push_back({x + 100, 200});
    comb.push_back({x + 200, 200});
    comb.push_back({x + 200, 1000});
  }
  comb.push_back({4000, 0});
  struct Case {
    const char* what;
    int32_t left, bottom, right, top;
    bool path;
  };
  const Case cases[] = {
      {"on a tip", 3820, 1000, 3980, 1200, true},
      {"in a gap", 3720, 400, 3780, 800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const int32_t top = add_cell("TOP");
    add_polygon(top, kMetal, comb, 5, 5);
    add_box(top, kMetal, c.left, c.bottom, c.right, c.top, 5, 5);
    add_text(top, kMetal, 50, 50, "A", NET_LIST_NODE, 5, 5);
    add_text(top, kMetal, c.left + 10, c.bottom + 10, "B", NET_LIST_NODE, 5, 5);
    finish(top);
    int32_t count = 0;
    extractor::shorts(top, &count);
    EXPECT_EQ(count, 1);
    const std::string log = log_text();
    EXPECT_EQ(has(log, "thru 2 intermediate polygons."), c.path) << log;
    EXPECT_EQ(has(log, "The program could not find a path through the short."), !c.path) << log;
  }
}

// The figure pairs that the first analysis adds stay for the second, also
// when the run had made none before.
TEST_F(EccTest, TwoShortsInOneRunAreBothTraced) {
  const int32_t top = add_cell("TOP");
  for (int k = 0; k < 2; ++k) {
    add_box(top, kMetal, k * 5000, 0, k * 5000 + 1000, 1000, 5 + k, 5 + k);
    add_text(top, kMetal, k * 5000 + 100, 100, k ? "C" : "A", NET_LIST_NODE, 5 + k, 5 + k);
    add_text(top, kMetal, k * 5000 + 900, 900, k ? "D" : "B", NET_LIST_NODE, 5 + k, 5 + k);
  }
  finish(top);
  runtime::release_virtual_array(input_pass.PAIRS, "t");
  input_pass.PAIRS = 0;
  int32_t count = 0;
  extractor::shorts(top, &count);
  EXPECT_EQ(count, 2);
  const std::string text = command_text();
  EXPECT_TRUE(has(text, "!End----------Short 1, Path from")) << text;
  EXPECT_TRUE(has(text, "!End----------Short 2, Path from")) << text;
}

TEST_F(EccTest, NamesOnSeveralNodesAreOpensUnlessTheyMayBe) {
  struct Case {
    const char* name;
    const char* nc;
    uint8_t case_sensitive;
    const char* other;
    int fragments;
  };
  const Case cases[] = {
      {"OUT", "", 0, "OUT", 3},  // three pieces
      {"OUT", "", 0, "out", 3},  // case folded
      {"OUT", "", 1, "out", 2},  // with case, the third is another net
      {"NC", "NC", 0, "NC", 0},  // the no-connection net lies anywhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("/") + c.other);
    TearDown();
    SetUp();
    const int32_t top = add_cell("TOP");
    for (int k = 0; k < 3; ++k) {
      add_box(top, kMetal, k * 2000, 0, k * 2000 + 1000, 1000, 5 + k, 5 + k);
      add_text(top, kMetal, k * 2000 + 100, 100, k == 2 ? c.other : c.name, NET_LIST_NODE, 5 + k, 5 + k);
    }
    finish(top);
    loaded_rules.parameters.case_sensitive = c.case_sensitive;
    extractor::check_settings().nc_name = c.nc;
    extractor::zov3();
    EXPECT_EQ(extractor::ecc_counters().open_fragments, c.fragments) << console();
    const std::string text = command_text();
    EXPECT_EQ(count_of(text, "!Duplicate node"), c.fragments) << text;
  }
}

TEST_F(EccTest, UnattachedLabelAndMissingIdentifiersAreOutlined) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);
  add_text(top, kMetal, 100, 100, "A", NET_LIST_NODE, 5, 5);
  add_text(top, kMetal, 9000, 9000, "LOOSE", NET_LIST_NODE, 9, 9);  // touches nothing
  add_box(top, kPoly, 0, 3000, 500, 3500, 6, 7);                     // unlabelled poly
  finish(top);
  loaded_rules.layers[kPoly].net_label_kind = 2;  // every poly figure must carry a name
  extractor::zov3();
  const std::string text = command_text();
  EXPECT_TRUE(has(console(), "Text not corresponding to anything on drawing has been found on layer METAL"))
      << console();
  EXPECT_TRUE(has(console(), "A figure without an individual or net identifier has been found on layer"))
      << console();
  EXPECT_TRUE(has(text, "!Unattacted text.\nADD TEXT \"LOOSE\" LAYER=61 AT (9,9)")) << text;
  EXPECT_TRUE(has(text, "!Mislabeled figure.")) << text;
  EXPECT_EQ(extractor::ecc_counters().unattached_texts, 1);
  EXPECT_EQ(extractor::ecc_counters().missing_ids, 1);
  EXPECT_TRUE(has(console(), "2 unattached labels or mislabled items were found in cell TOP")) << console();
}

TEST_F(EccTest, ItemsMarkedUnconnectedAreReportedWhenTheyOutgrowTheSize) {
  const int32_t top = add_cell("TOP");
  add_box(top, kMetal, 0, 0, 1000, 1000, 5, 5);
  add_box(top, kMetal, 1000, 0, 6000, 1000, 5, 6);
  add_text(top, kMetal, 100, 100, "NNC", NET_LIST_NODE, 5, 5);
  add_box(top, kMetal, 0, 5000, 100, 5100, 7, 7);
  add_box(top, kMetal, 100, 5000, 200, 5100, 7, 8);
  add_text(top, kMetal, 50, 5050, "NNC", NET_LIST_NODE, 7, 7);
  finish(top);
  extractor::check_settings().node_prefix = "N";
  extractor::check_settings().nc_name = "NC";
  loaded_rules.parameters.pad_size = 0.5;  // user units: the small node fits
  extractor::zov3();
  EXPECT_EQ(extractor::ecc_counters().unconnected_nodes, 1) << console();
  EXPECT_EQ(extractor::ecc_counters().open_fragments, 0);
  EXPECT_TRUE(has(command_text(), "!Connected, marked not connected 1.")) << console();
}

TEST_F(EccTest, RuleSetsWithoutLabelLayersTurnTheChecksOff) {
  loaded_rules.layers[kMetal].net_label_kind = 0;
  extractor::ecc_allowed_check();
  EXPECT_TRUE(has(console(), "No layers have been specified as having node labels.")) << console();
  EXPECT_EQ(extractor::check_settings().shorts, 0);
  extractor::zov3();
  EXPECT_EQ(extractor::ecc_ran(), 0);
}

}  // namespace
