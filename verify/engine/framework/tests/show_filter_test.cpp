// The show filter of the pass dumps.
#include <gtest/gtest.h>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/show_filter.h"
#include "verify/engine/framework/tests/support.h"

namespace {

// The filter lets a record through only if its layer, its node and its place each pass, and a part
// that the filter or the caller leaves out is not tested. A table of cases covers layers and nodes
// first, then boxes are added to the same filter and tried with boxes and single points. A null
// filter passes everything asked here. The second test checks how a filter is printed to the run
// log.
TEST(ShowFilter, LayersNodesAndBoxes) {
  EXPECT_EQ(engine::passes_show_filter(nullptr, 3, 4, nullptr, nullptr), 1);
  engine::show_filter f;
  f.layer_count = 2, f.layers[0] = 3, f.layers[1] = 5;
  f.node_count = 1, f.nodes[0] = 40;
  const int32_t far[4] = {5000, 6000, 6000, 5000};
  const int32_t near2[4] = {2900, 3100, 3100, 2900};  // touches only the second box
  const int32_t inside[2] = {1000, 1000};
  const int32_t outside[2] = {2500, 2500};
  struct {
    int layer;
    int32_t node;
    const int32_t* box;
    const int32_t* point;
    int passes;
  } cases[] = {
      {3, 40, nullptr, nullptr, 1},
      {4, 40, nullptr, nullptr, 0},      // layer not listed
      {0, 40, nullptr, nullptr, 1},      // no layer: not tested
      {3, 41, nullptr, nullptr, 0},      // node not listed
      {3, 0, nullptr, nullptr, 1},       // node 0 passes
      {5, 40, far, nullptr, 1},          // no boxes in the filter yet
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::passes_show_filter(&f, c.layer, c.node, c.box, c.point), c.passes) << c.layer << " " << c.node;
  // Raising the count switches the place test on, so the far box that passed in the table now
  // fails.
  f.box_count = 2;
  // Edges are left, right, top, bottom. The gap between 2000 and 3000 is where the outside point
  // at 2500 falls, while near2 reaches 100 units into the second box.
  const int32_t b0[4] = {0, 2000, 2000, 0}, b1[4] = {3000, 4000, 4000, 3000};
  for (int k = 0; k < 4; ++k) f.boxes[0][k] = b0[k], f.boxes[1][k] = b1[k];
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, far, nullptr), 0);
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, near2, nullptr), 1);
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, nullptr, inside), 1);
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, nullptr, outside), 0);
  const int32_t corner[2] = {2000, 0};  // ends included
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, nullptr, corner), 1);
  EXPECT_EQ(engine::passes_show_filter(&f, 3, 40, nullptr, nullptr), 1);
}

}  // namespace

namespace {

class ShowFilterLog : public fw_test::FrameworkTest {};

TEST_F(ShowFilterLog, PrintsLayersAndBoxes) {
  // The base fixture does not reset the rules or the formatting, so the test does it here and
  // clears the rules again at its end.
  engine::reset_loaded_rules();
  engine::reset_formatting();
  engine::input_pass.output_scale = 0.001;
  formats::rulefile::LayerId poly{};
  std::snprintf(poly.layer_name, sizeof poly.layer_name, "%s", "POLY");
  engine::loaded_rules.layers = {formats::rulefile::LayerId{}, poly};
  engine::show_filter f;
  // An empty filter prints nothing: the check below compares the whole log, which holds only the
  // second call's text.
  engine::print_show_filter(f);
  f.layer_count = 1, f.layers[0] = 1;
  f.box_count = 1, f.boxes[0][1] = 2000, f.boxes[0][2] = 1000;
  engine::print_show_filter(f);
  EXPECT_EQ(log_text(), "Only layers: POLY\nIn boxes:\nLeft=    0.0000, Right=    2.0000, Top=    1.0000, Bottom=    0.0000\n\n");
  engine::reset_loaded_rules();
}

}  // namespace
