// Node names through a small hierarchy (a top cell with one placed subcell),
// the connection associations of device candidates with their texts, the
// node pairs of the short analysis and the one-line item descriptions.
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/figure_sets.h"
#include "verify/engine/rules/connassoc.h"
#include "verify/engine/rules/devform.h"
#include "verify/engine/rules/devrecords.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
namespace rf = formats::rulefile;

namespace {

template <class T>
std::vector<T> items_of(int32_t array) {
  std::vector<T> out(static_cast<size_t>(runtime::number_of_items(array, "t")));
  if (!out.empty()) runtime::get_items(array, 0, int32_t(out.size()), out.data(), int32_t(out.size()), "t");
  return out;
}

constexpr int32_t kTop = 1, kSub = 2;
constexpr int32_t kBase = 1000;  // the subcell's number base in the top cell
constexpr int16_t kMetal = 1, kLabel = 3, kOther = 4;

class NodeNameTest : public GeometryTest {
 protected:
  struct CellFigures {
    std::vector<engine::POLYGON_INSTANCE> polygons;
    std::vector<engine::TEXT_INSTANCE> texts;
  } figures_[3];

  void SetUp() override {
    GeometryTest::SetUp();
    engine::reset_nodenames();
    engine::reset_devform();
    engine::loaded_rules.layers.resize(6);
    const char* names[] = {"", "METAL", "POLY", "LABEL", "OTHER", "CMT"};
    for (int l = 1; l < 6; ++l) {
      rf::LayerId& r = engine::loaded_rules.layers[size_t(l)];
      std::snprintf(r.layer_name, sizeof r.layer_name, "%s", names[l]);
      r.net_label_kind = l == 5 ? 0 : 1;
    }
    runtime::init_text_holders(16);
    engine::driver.program_kind = 1;
    engine::driver.top_cell = kTop;
    engine::driver.current_cell = kTop;
  }
  void TearDown() override {
    engine::drop_current_node_list();
    engine::reset_nodenames();
    engine::reset_devform();
    GeometryTest::TearDown();
  }
  void polygon(int32_t cell, int16_t layer, int32_t connection, int32_t node, int32_t left, int32_t bottom,
               int32_t right, int32_t top) {
    engine::POLYGON_INSTANCE p{};
    p.header.layer = layer;
    p.header.polygon_number = connection;
    p.header.connection_number = connection;
    p.header.node_number = node;
    p.left = left, p.right = right, p.top = top, p.bottom = bottom;
    figures_[cell].polygons.push_back(p);
  }
  // A text placed in the cell, on the figure with the connection and node.
  void text(int32_t cell, int16_t layer, const std::string& name, int16_t kind, int32_t connection, int32_t node,
            int32_t x = 0, int32_t y = 0) {
#pragma pack(push, 1)
    struct {
      int16_t kind, layer;
      int32_t cell, x, y;
    } aux{kind, layer, cell, x, y};
#pragma pack(pop)
    engine::TEXT_INSTANCE t{};
    t.header.layer = layer;
    t.header.connection_number = connection;
    t.header.node_number = node;
    t.holder = runtime::add_text_holder(name.c_str(), &aux);
    t.kind = kind;
    t.x = x, t.y = y;
    figures_[cell].texts.push_back(t);
  }
  // The cell table and the processed figure set; the subcell is placed at
  // (100, 0) in the top cell.
  void build() {
    engine::driver.POLY1 = runtime::create_virtual_array("POLY1", sizeof(engine::POLYGON_INSTANCE));
    engine::driver.TEXT1 = runtime::create_virtual_array("TEXT1", sizeof(engine::TEXT_INSTANCE));
    engine::driver.NAMED_NODES = runtime::create_virtual_array("NAMED_NODES", sizeof(engine::NODE_NAME));
    engine::input_pass.SUB0 = runtime::create_virtual_array("SUB0", sizeof(engine::SUBCELL_INSTANCE));
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", sizeof(engine::CELL_RECORDS));
    const char* names[] = {"", "TOP", "SUB"};
    for (int32_t c = 0; c < 3; ++c) {
      engine::CELL_RECORDS r{};
      r.cell_number = c;
      std::snprintf(r.cell_name, sizeof r.cell_name, "%s", names[c]);
      r.polygon_items.first[1] = runtime::number_of_items(engine::driver.POLY1, "t");
      r.polygon_items.count[1] = int32_t(figures_[c].polygons.size());
      for (const auto& p : figures_[c].polygons) runtime::add_item(engine::driver.POLY1, &p, "t");
      r.text_items.first[1] = runtime::number_of_items(engine::driver.TEXT1, "t");
      r.text_items.count[1] = int32_t(figures_[c].texts.size());
      for (const auto& t : figures_[c].texts) runtime::add_item(engine::driver.TEXT1, &t, "t");
      if (c == kTop) {
        engine::SUBCELL_INSTANCE s{};
        s.cell = kSub;
        s.x = 100;
        s.box[0] = 100, s.box[1] = 200, s.box[2] = 100, s.box[3] = 0;
        s.number_base = kBase;
        r.subcells.first = 0;
        r.subcells.count = 1;
        runtime::add_item(engine::input_pass.SUB0, &s, "t");
      }
      r.devices[1] = -1;
      runtime::add_item(engine::input_pass.CELLS, &r, "t");
    }
  }
  // The usual hierarchy: node 1 of the top cell named C, A, b and a second
  // A in other case; node 2 unnamed; a label on no figure; node 1 of the
  // subcell (1001 in the top cell) labelled in the subcell and in the top.
  void build_named() {
    polygon(kTop, kMetal, 1, 1, 0, 0, 10, 10);
    polygon(kTop, kMetal, 2, 2, 20, 0, 30, 10);
    for (const char* n : {"C", "A", "b", "a"}) text(kTop, kLabel, n, engine::CHIP_GLOBAL_NODE, 1, 1);
    text(kTop, kLabel, "FLOAT", engine::CHIP_GLOBAL_NODE, 9, 9);
    text(kTop, kLabel, "A", engine::CHIP_GLOBAL_NODE, kBase + 1, kBase + 1);
    polygon(kSub, kMetal, 1, 1, 0, 0, 10, 10);
    text(kSub, kLabel, "a", engine::CHIP_GLOBAL_NODE, 1, 1);
    text(kSub, kLabel, "GLOB", engine::CHIP_GLOBAL_NODE, 1, 1);
    text(kSub, kLabel, "LOCALNAME", engine::CHIP_LOCAL_NODE, 1, 1);
    build();
  }
};

TEST_F(NodeNameTest, NodeNamesThroughTheHierarchy) {
  build_named();
  EXPECT_STREQ(engine::nodename(kTop, 1), "[A | b | C]");
  EXPECT_STREQ(engine::nodename(kTop, 2), "");
  // The same name in the main cell and in a subcell is kept twice; a local
  // name of the subcell names nothing here.
  EXPECT_STREQ(engine::nodename(kTop, kBase + 1), "[A | a | GLOB]");
  EXPECT_STREQ(engine::nodename(kTop, 9), "") << "a label on no figure names nothing";
  // The finished cell's names come from NAMED_NODES.
  engine::CELL_RECORDS top = engine::get_cell_record(kTop, "t");
  top.named_nodes.first = runtime::number_of_items(engine::driver.NAMED_NODES, "t");
  top.named_nodes.count = engine::copy_current_node_list(engine::driver.NAMED_NODES);
  engine::set_cell_record(top, "t");
  EXPECT_EQ(int(top.named_nodes.count), 6);
  engine::drop_current_node_list();
  EXPECT_EQ(engine::current_node_list(), 0);
  engine::driver.current_cell = kSub;
  EXPECT_STREQ(engine::nodename(kTop, 1), "[A | b | C]");
  EXPECT_STREQ(engine::nodename(kTop, kBase + 1), "[A | a | GLOB]");
  // Repeated questions give the same run.
  int32_t count = 0;
  const int32_t at = engine::getnname(engine::driver.NAMED_NODES, 1, 0, -1, &count);
  int32_t again = 0;
  EXPECT_EQ(engine::getnname(engine::driver.NAMED_NODES, 1, 0, -1, &again), at);
  EXPECT_EQ(again, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(engine::getnname(engine::driver.NAMED_NODES, 5, 0, -1, &count), -1);
  EXPECT_EQ(count, 0);
  // The listing.
  engine::print_node_names(engine::driver.NAMED_NODES, 0, -1, "!Named nodes");
  EXPECT_NE(console().find("Named nodes:\n  1: A\n  1: b\n  1: C\n"), std::string::npos) << console();
  EXPECT_NE(log().find("  1001: GLOB\n"), std::string::npos);
}

TEST_F(NodeNameTest, ManyLongNamesAreCutWithTwoAsterisks) {
  polygon(kTop, kMetal, 1, 1, 0, 0, 10, 10);
  for (char c = 'A'; c <= 'J'; ++c) text(kTop, kLabel, std::string(100, c), engine::CHIP_GLOBAL_NODE, 1, 1);
  build();
  const std::string names = engine::nodename(kTop, 1);
  EXPECT_LE(names.size(), 515u);
  EXPECT_EQ(names.substr(names.size() - 3), "**]");
  EXPECT_EQ(names.substr(0, 5), "[AAAA");
}

TEST_F(NodeNameTest, ConnectionNamesOfEveryTextBelowSortedByConnection) {
  build_named();
  const int32_t names = runtime::create_virtual_array("TEXT_CONNECTIONS", sizeof(engine::CONNECTION_NAME));
  engine::get_connection_names(kTop, names);
  const auto all = items_of<engine::CONNECTION_NAME>(names);
  ASSERT_EQ(all.size(), 9u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(int(all[i - 1].connection), int(all[i].connection));
  EXPECT_EQ(int(all.back().connection), kBase + 1);
  EXPECT_EQ(int(all.back().x), 100) << "placed at the subcell's position";
}

// Associations: the texts of a connection in the order of their kinds, only
// on flagged layers, and a subcell's text in the top cell's coordinates.
TEST_F(NodeNameTest, AssociationsFindNodesAndTextsOfTheConnections) {
  polygon(kTop, kMetal, 1, 7, 0, 0, 10, 10);
  text(kTop, kLabel, "SECOND", 2, 1, 7, 3, 3);
  text(kTop, kLabel, "FIRST", 1, 1, 7, 4, 4);
  text(kTop, kOther, "IGNORED", 1, 1, 7, 5, 5);
  polygon(kSub, kMetal, 4, 4, 0, 0, 10, 10);
  text(kSub, kLabel, "INSIDE", 16, 4, 4, 5, 6);
  build();
  const int32_t associations = runtime::create_virtual_array("DEV_NODES", sizeof(engine::CONNECTION_ASSOCIATION));
  for (int32_t c : {1, 77, kBase + 4}) {
    const engine::CONNECTION_ASSOCIATION a{c, 0, 0, 0, 0};
    runtime::add_item(associations, &a, "t");
  }
  const int32_t texts = runtime::create_virtual_array("DEV_TEXT", sizeof(engine::ASSOCIATED_TEXT));
  std::vector<uint8_t> flags(5001, 0);
  flags[kMetal] = flags[kLabel] = 1;
  const int32_t window[4] = {0, 200, 100, 0};
  std::memcpy(engine::panel.read_window, window, sizeof window);
  const engine::CELL_RECORDS top = engine::get_cell_record(kTop, "t");
  engine::readpas5(top, associations, texts, 0, 200, 100, 0, flags.data());
  const auto a = items_of<engine::CONNECTION_ASSOCIATION>(associations);
  const auto t = items_of<engine::ASSOCIATED_TEXT>(texts);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(int(a[0].node), 7);
  EXPECT_EQ(int(a[1].node), 0) << "no figure of that connection";
  EXPECT_EQ(int(a[2].node), kBase + 4);
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(int(a[0].text_count), 2);
  EXPECT_STREQ(runtime::get_text_holder(t[size_t(a[0].first_text)].holder), "FIRST");
  EXPECT_STREQ(runtime::get_text_holder(t[size_t(a[0].first_text) + 1].holder), "SECOND");
  ASSERT_EQ(int(a[2].text_count), 1);
  const engine::ASSOCIATED_TEXT inside = t[size_t(a[2].first_text)];
  EXPECT_STREQ(runtime::get_text_holder(inside.holder), "INSIDE");
  EXPECT_EQ(int(inside.x), 105);
  EXPECT_EQ(int(inside.y), 6);
  EXPECT_EQ(int(inside.attribute), 16);
  EXPECT_EQ(log().find("search box:"), std::string::npos);
  // A search box much larger than the panel is logged.
  const int32_t small[4] = {0, 10, 10, 0};
  std::memcpy(engine::panel.read_window, small, sizeof small);
  engine::readpas5(top, associations, texts, 0, 200, 100, 0, flags.data());
  const std::string text_log = log();
  EXPECT_NE(text_log.find("panel:"), std::string::npos);
  EXPECT_NE(text_log.find("search box:"), std::string::npos);
  EXPECT_NE(text_log.find("    ratio=200\n"), std::string::npos) << text_log;
}

// The cell's own figures through its zone tree: a zone record whose layer
// bitmap is empty is passed over.
TEST_F(NodeNameTest, AssociationsReadTheZoneTree) {
  polygon(kTop, kMetal, 1, 5, 0, 0, 10, 10);
  polygon(kTop, kMetal, 2, 6, 20, 0, 30, 10);
  build();
  engine::driver.ZONES = runtime::create_virtual_array("ZONES", engine::kZoneHeaderBytes + 2);
  for (int k = 0; k < 2; ++k) {
    uint8_t r[engine::kZoneHeaderBytes + 2] = {};
    const int32_t head[8] = {20 * k, 20 * k + 10, 10, 0, k, 1, 0, 0};
    std::memcpy(r, head, sizeof head);
    r[engine::kZoneHeaderBytes] = uint8_t(k == 0 ? 3 : 0);
    runtime::add_item(engine::driver.ZONES, r, "t");
  }
  engine::driver.ZZONES[1] = runtime::create_virtual_array("ZZONES1", sizeof(engine::ZONE_ZONE));
  const engine::ZONE_ZONE all{-100, 100, 100, -100, 0, 0, 0, 2, 0};
  runtime::add_item(engine::driver.ZZONES[1], &all, "t");
  engine::CELL_RECORDS top = engine::get_cell_record(kTop, "t");
  top.zones.first = 0;
  top.zones.count = 2;
  top.zz_levels = 1;
  top.zz_zones[1].first = 0;
  top.zz_zones[1].count = 1;
  engine::set_cell_record(top, "t");
  const int32_t associations = runtime::create_virtual_array("DEV_NODES", sizeof(engine::CONNECTION_ASSOCIATION));
  for (int32_t c : {1, 2}) {
    const engine::CONNECTION_ASSOCIATION a{c, 0, 0, 0, 0};
    runtime::add_item(associations, &a, "t");
  }
  const int32_t texts = runtime::create_virtual_array("DEV_TEXT", sizeof(engine::ASSOCIATED_TEXT));
  std::vector<uint8_t> flags(5001, 0);
  flags[kMetal] = 1;
  engine::readpas5(top, associations, texts, 0, 40, 10, 0, flags.data());
  const auto a = items_of<engine::CONNECTION_ASSOCIATION>(associations);
  EXPECT_EQ(int(a[0].node), 5);
  EXPECT_EQ(int(a[1].node), 0) << "its zone record holds no layer";
}

TEST_F(NodeNameTest, DeviceNamesComeFromIdentifierTexts) {
  build();
  const int32_t texts = runtime::create_virtual_array("DEVICE TEXT", sizeof(engine::ASSOCIATED_TEXT));
  const int32_t node_text = runtime::add_text_holder("NODETEXT", nullptr);
  const int32_t id_text = runtime::add_text_holder("M17", nullptr);
  for (const engine::ASSOCIATED_TEXT& t : {engine::ASSOCIATED_TEXT{node_text, 0, 0, 8},
                                           engine::ASSOCIATED_TEXT{id_text, 0, 0, 16}})
    runtime::add_item(texts, &t, "t");
  engine::DEVICES d{};
  d.texts_first = 0;
  d.texts_count = 2;
  EXPECT_STREQ(engine::instname(d, texts, -1), "M17");
  d.texts_count = 1;
  EXPECT_STREQ(engine::instname(d, texts, -1), "") << "no identifier and no device names";
}

TEST_F(NodeNameTest, NodePairsBothWays) {
  build();
  engine::input_pass.PAIRS = runtime::create_virtual_array("PAIRS", 8);
  const int32_t raw[3][2] = {{7, 3}, {5, 9}, {5, 9}};
  for (const auto& p : raw) runtime::add_item(engine::input_pass.PAIRS, p, "t");
  const int32_t figures = runtime::create_virtual_array("FIGURES", 22);
  for (int32_t n : {9, 5}) {
    uint8_t f[22] = {};
    std::memcpy(f, &n, 4);
    runtime::add_item(figures, f, "t");
  }
  const int32_t pairs = engine::nodepair(figures, 1);
  ASSERT_NE(pairs, 0);
  auto flat = [](int32_t array) {
    std::vector<int32_t> out;
    for (const engine::POLY_PAIRS& p : items_of<engine::POLY_PAIRS>(array)) {
      out.push_back(p.first);
      out.push_back(p.second);
    }
    return out;
  };
  EXPECT_EQ(flat(pairs), (std::vector<int32_t>{5, 9, 9, 5}));
  EXPECT_EQ(flat(engine::nodepair(figures, 0)), (std::vector<int32_t>{5, 9}));
  // No pairs: none; pairs but no figures: an inconsistency.
  const int32_t none = runtime::create_virtual_array("NONE", 22);
  EXPECT_NE(stops([&] { engine::nodepair(none, 1); }).find("Internal error nodepair--5"), std::string::npos);
  runtime::cut_back_virtual_array(engine::input_pass.PAIRS, 0, "t");
  EXPECT_EQ(engine::nodepair(figures, 1), 0);
}

TEST_F(NodeNameTest, ItemDescriptions) {
  build();
  EXPECT_STREQ(engine::node_number_text(-100), "NC");
  EXPECT_STREQ(engine::node_number_text(42), "42");
  auto item = [](int16_t kind, int32_t cell, int32_t placement, int16_t layer, int32_t figure, int32_t connection,
                 int32_t node, int32_t place, int32_t holder) {
    std::vector<uint8_t> r(154, 0);
    auto put = [&](int at, const void* v, size_t n) { std::memcpy(r.data() + at, v, n); };
    put(0, &kind, 2);
    put(2, &cell, 4);
    put(6, &placement, 4);
    put(70, &layer, 2);
    put(72, &figure, 4);
    put(76, &connection, 4);
    put(80, &node, 4);
    put(100, &place, 4);
    put(108, &holder, 4);
    return r;
  };
  const std::string polygon_line = engine::itemstr(item(128, kSub, 3, kMetal, 17, 12, 4, 3, 0).data());
  EXPECT_EQ(polygon_line.rfind("17: N 4, C 12 Pl 3 Polygon METAL", 0), 0u) << polygon_line;
  EXPECT_EQ(polygon_line.substr(polygon_line.size() - 4), " SUB") << polygon_line;
  EXPECT_LE(polygon_line.size(), 80u);
  const int32_t vdd = runtime::add_text_holder("VDD", nullptr);
  const std::string text_line = engine::itemstr(item(8, kTop, 0, kLabel, 5, 6, 7, 0, vdd).data());
  EXPECT_EQ(text_line.rfind("5: N 7, C 6 Pl 0 Global node from TAVO cell \"VDD\" LABEL", 0), 0u) << text_line;
  const std::string comment = engine::itemstr(item(2, kTop, 0, 5, 5, 6, 7, 0, vdd).data());
  EXPECT_NE(comment.find("Node from net list \"[Used as comment]VDD\" CMT"), std::string::npos) << comment;
  const std::string long_text = engine::itemstr(
      item(8, kTop, 0, kLabel, 5, 6, 7, 0, runtime::add_text_holder(std::string(200, 'X').c_str(), nullptr)).data());
  EXPECT_LE(long_text.size(), 80u);
  EXPECT_STREQ(engine::itemstr(item(0, 0, 0, 0, 0, 0, 0, 0, 0).data()), "NON-EXISTENT");
  EXPECT_NE(stops([&] { engine::itemstr(item(3, 0, 0, 0, 0, 0, 0, 0, 0).data()); })
                .find("Internal error itemstr--1, type=3"),
            std::string::npos);
}

}  // namespace
