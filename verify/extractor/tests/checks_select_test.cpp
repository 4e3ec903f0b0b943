// The node selection of the rule language: a layer split into the polygons
// of the selected node, connection or name and the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/tests/figlookup_fixture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/nodeselect.h"

namespace {

using namespace engine;
namespace rf = formats::rulefile;

// Three metal squares side by side, nodes 5, 6 and 7 (connections 15, 16,
// 17), as polygon lists of the panel and as TOP's stored boxes; the text
// VDD names node 6.
class NodeSelectTest : public fig_test::DesignTest {
 protected:
  void SetUp() override {
    fig_test::DesignTest::SetUp();
    const int32_t top = add_cell("TOP");
    for (int k = 0; k < 3; ++k) add_box(top, kMetal, k * 2000, 0, k * 2000 + 1000, 1000, 5 + k, 15 + k);
    add_text(top, kMetal, 2500, 500, "VDD", NET_LIST_NODE, 6, 16);
    finish(top);
    driver.current_pass = 1;
    // The table has to exist before the reference to the metal entry is taken.
    create_layer_status_table(8);
    LAYER_STATUS& s = layer_status(kMetal);
    s.Poly = runtime::create_virtual_array("POLY_METAL", kPolygonListBytes);
    s.Chai = runtime::create_virtual_array("CHAIN_METAL", 8);
    s.Vert = runtime::create_virtual_array("VERT_METAL", 82);
    for (int k = 0; k < 3; ++k) {
      POLYGON_LIST p{};
      p.header.layer = kMetal;
      p.header.node_number = 5 + k;
      p.header.connection_number = 15 + k;
      // The first indexes are read before this square's chain and vertices are added, so they
      // point at the items about to be appended. For k = 1 that is chain 1 and vertex 4.
      p.first_chain = runtime::number_of_items(s.Chai, "t");
      p.chain_count = 1;
      p.first_vertex = runtime::number_of_items(s.Vert, "t");
      p.vertex_count = 4;
      p.left = k * 2000, p.right = k * 2000 + 1000, p.top = 1000, p.bottom = 0;
      // The corners run clockwise from the lower left, and the first is not repeated at the end,
      // which is why four vertices are counted.
      const int32_t xs[4] = {k * 2000, k * 2000, k * 2000 + 1000, k * 2000 + 1000}, ys[4] = {0, 1000, 1000, 0};
      for (int v = 0; v < 4; ++v) {
        VERTEX_TYPE vt{};
        vt.x = xs[v], vt.y = ys[v];
        runtime::add_item(s.Vert, &vt, "t");
      }
      const CHAIN_LIST c{p.first_vertex, 4};
      runtime::add_item(s.Chai, &c, "t");
      runtime::add_item(s.Poly, &p, "t");
    }
    // The entry is marked finished only after its three arrays are filled, and the count has to
    // equal the number of polygons added.
    s.vertex_state = FINISHED;
    s.polygon_count = 3;
  }
  void TearDown() override {
    free_node_selection();
    fig_test::DesignTest::TearDown();
  }
  // Runs the selection; returns the nodes of the first and second outputs.
  std::pair<std::vector<int32_t>, std::vector<int32_t>> select(const rf::Action& a) {
    // Each output is a set of polygon, chain and vertex arrays. They are created anew on every
    // call, so several selections in one test do not add to each other's results.
    int32_t out[2][3];
    for (auto& o : out) {
      o[0] = runtime::create_virtual_array("P", kPolygonListBytes);
      o[1] = runtime::create_virtual_array("C", 8);
      o[2] = runtime::create_virtual_array("V", 82);
    }
    donode(a, out[0][0], out[0][1], out[0][2], 3, out[1][0], out[1][1], out[1][2], 4);
    auto nodes = [](int32_t array) {
      std::vector<int32_t> n;
      for (int32_t k = 0; k < runtime::number_of_items(array, "t"); ++k) {
        POLYGON_LIST p;
        runtime::get_item(array, k, &p, "t");
        // The unary plus makes a plain value, so push_back binds no reference to the record's
        // field.
        n.push_back(+p.header.node_number);
      }
      return n;
    };
    return {nodes(out[0][0]), nodes(out[1][0])};
  }
  // The fields are set by byte offset. The output layers 3 and 4 have to agree with those that
  // select passes to donode.
  static rf::Action action(int16_t operation) {
    rf::Action a{};
    a.operation_number = operation;
    a.out_layer = 3;
    a.out_layer_2 = 4;
    a.set_i16(138, 1);
    a.set_i16(140, kMetal);
    return a;
  }
  using Nodes = std::vector<int32_t>;
};

TEST_F(NodeSelectTest, ByNameNumberConnectionAndPoint) {
  rf::Action by_name = action(1);
  by_name.set_text(52, "VDD", 80);
  EXPECT_EQ(select(by_name), std::make_pair(Nodes{6}, Nodes{5, 7}));

  // A name that no text carries leaves the first output empty and sends every square to the
  // second.
  rf::Action missing = action(2);
  missing.set_text(52, "NOPE", 80);
  EXPECT_EQ(select(missing), std::make_pair(Nodes{}, Nodes{5, 6, 7}));

  rf::Action by_node = action(3);
  by_node.set_i32(134, 7);
  // The byte at 478 decides how the number at 134 is read: with 1 it is a node, so 7 picks the
  // third square. The next action leaves it 0, and 15 is matched as a connection, which belongs to
  // node 5.
  by_node.set_u8(478, 1);
  EXPECT_EQ(select(by_node), std::make_pair(Nodes{7}, Nodes{5, 6}));

  rf::Action by_connection = action(4);
  by_connection.set_i32(134, 15);
  EXPECT_EQ(select(by_connection), std::make_pair(Nodes{5}, Nodes{6, 7}));

  // A point on the right edge of the middle square, on the point layer.
  rf::Action by_point = action(5);
  by_point.set_i16(138, 0);
  by_point.set_i16(476, kMetal);
  // The point is in user units, so 3.0 is 3000 in the design, exactly the right side of the square
  // from 2000 to 3000. A point on an edge counts as a hit.
  by_point.set_f64(460, 3.0);
  by_point.set_f64(468, 0.5);
  by_point.set_u8(478, 1);
  EXPECT_EQ(select(by_point), std::make_pair(Nodes{6}, Nodes{5, 7}));
}

TEST_F(NodeSelectTest, NothingUnderThePointIsAWarningAndSelectsNothing) {
  rf::Action a = action(6);
  a.set_i16(138, 0);
  a.set_i16(476, kMetal);
  // 1.5 is 1500 in the design, in the gap between the first square, which ends at 1000, and the
  // second, which starts at 2000.
  a.set_f64(460, 1.5);
  a.set_f64(468, 0.5);
  a.set_u8(478, 1);
  EXPECT_EQ(select(a), std::make_pair(Nodes{}, Nodes{5, 6, 7}));
  EXPECT_TRUE(has(log_text(), "There is nothing on layer METAL at (1.5, 0.5)")) << log_text();
}

}  // namespace
