// Stored polygons, boxes, rectangles and found figures drawn into the editor
// command file as outlines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/records.h"

namespace {

namespace rf = formats::rulefile;

// Draws stored figures into the editor command file and compares the text that comes out. The
// fixture opens OUT.CMD and creates arrays for chains and points; polygon() fills them the way the
// engine stores a polygon, as a run of chains that each point to a run of points. A test then
// calls the outline functions, closes the file through close_and_read() and checks the commands.
// Output must be closed before it is read, and the outline kind is shared state that lasts from
// one call to the next until it is reset.
class OutlinesTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_cmd_out();
    engine::reset_outlines();
    engine::reset_loaded_rules();
    engine::reset_formatting();
    // With 1000 ticks to a unit and an output scale of 0.001, a stored 2000 is written as 2.
    engine::input_pass.ticks_per_unit = 1000;
    engine::input_pass.output_scale = 0.001;
    rf::LayerId poly{};
    std::snprintf(poly.layer_name, sizeof poly.layer_name, "%s", "POLY");
    // The blank first slot puts POLY at index 1, the layer that the test figures carry in their
    // headers and that the "layer POLY" comments name.
    engine::loaded_rules.layers = {rf::LayerId{}, poly};
    engine::run_options.obsolete_cmd = 1;
    engine::run_options.macro_prefix[0] = 0;
    // Item sizes matter: a chain is two 32-bit numbers and so is a plain position, 8 bytes each,
    // while a vertex record takes 82. The outline code accepts points in either form, but refuses
    // an array of 12-byte items.
    chains_ = runtime::create_virtual_array("CHAIN_", 8);
    positions_ = runtime::create_virtual_array("POS_", 8);
    vertices_ = runtime::create_virtual_array("VERT_", 82);
    engine::open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    engine::reset_cmd_out();
    engine::reset_outlines();
    engine::reset_loaded_rules();
    fw_test::FrameworkTest::TearDown();
  }
  std::string close_and_read() {
    engine::close_cmd_output(1);
    return read("OUT.CMD");
  }
  // A polygon of the given chains, its points appended to positions_ (or to
  // vertices_ when as_vertices).
  engine::POLYGON_INSTANCE polygon(const std::vector<std::vector<engine::L_POSITION>>& rings,
                                   bool as_vertices = false) {
    engine::POLYGON_INSTANCE p{};
    p.header.layer = 1;
    p.first_chain = -1;
    for (const auto& ring : rings) {
      const int32_t array = as_vertices ? vertices_ : positions_;
      // The -1 marks a chain without points yet; the first point added replaces it. Points of one
      // ring are added one after another, so the first index and the count are enough to find
      // them.
      engine::CHAIN_LIST c{-1, int32_t(ring.size())};
      for (const auto& pt : ring) {
        int32_t at;
        if (as_vertices) {
          engine::VERTEX_TYPE v{};
          v.x = pt.x;
          v.y = pt.y;
          at = runtime::add_item(array, &v, "t");
        } else {
          at = runtime::add_item(array, &pt, "t");
        }
        if (c.first < 0) c.first = at;
      }
      const int32_t ci = runtime::add_item(chains_, &c, "t");
      // Chains of one polygon are also stored in sequence, so the polygon keeps just the first
      // index and a count. The first ring is the outer one.
      if (p.first_chain < 0) p.first_chain = ci;
      ++p.chain_count;
    }
    return p;
  }
  // The point counts of the figure lines of a command text.
  static std::vector<int> figure_points(const std::string& text, const std::string& head) {
    std::vector<int> counts;
    size_t at = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
      size_t end = at;
      int n = 0;
      for (;;) {
        size_t eol = text.find('\n', end);
        // Each point opens one bracket, so counting "(" counts points. A line ending in "&"
        // continues on the next one, and its points belong to the same figure.
        for (size_t i = end; i < eol; ++i) n += text[i] == '(';
        if (eol > 0 && text[eol - 1] == '&') {
          end = eol + 1;
          continue;
        }
        at = eol;
        break;
      }
      counts.push_back(n);
    }
    return counts;
  }
  int32_t chains_ = 0, positions_ = 0, vertices_ = 0;
};

// Neither ring repeats its first point at the end; closing the ring is left to the outline code.
const std::vector<engine::L_POSITION> kSquare = {{0, 0}, {2000, 0}, {2000, 1000}, {0, 1000}};
const std::vector<engine::L_POSITION> kHole = {{500, 250}, {1000, 250}, {1000, 500}};

TEST_F(OutlinesTest, ChainsAreClosedRingsWithInnerChainsOnTheirOwnLayer) {
  engine::POLYGON_INSTANCE p = polygon({kSquare, kHole});
  // With 0 as the layer for inner chains the hole is not drawn, so a single line figure comes out
  // on layer 7.
  engine::outline_polygon(p, chains_, positions_, 7, 0, nullptr, "", "t");
  // Layer 0x8000 comes out as LAYER=1, the layer in the polygon's header. The hole goes to layer
  // 9, and the text ID3 is placed at the first point of each chain.
  engine::outline_polygon(p, chains_, positions_, 0x8000, 9, nullptr, "ID3", "t");
  const std::string text = close_and_read();
  // A tag section is closed when a figure on another layer begins, not when a call returns. That
  // is why the first ID3 text stands before the end of the layer 7 section.
  EXPECT_EQ(text,
            "!POLYGON, layer POLY\n"
            "!TAG=0, LAYER=7\n"
            "ADD LINE LAYER=7 AT (0,0)(2,0)(2,1)(0,1)(0,0)\n"
            "!POLYGON, layer POLY\n"
            "ADD TEXT\"ID3\" LAYER=1 JUST=LT AT (0., 0.)\n"
            "!End tag 0, layer 7 output.\n"
            "!TAG=0, LAYER=1\n"
            "ADD LINE LAYER=1 AT (0,0)(2,0)(2,1)(0,1)(0,0)\n"
            "ADD TEXT\"ID3\" LAYER=9 JUST=LT AT (0.5, 0.25)\n"
            "!End tag 0, layer 1 output.\n"
            "!TAG=0, LAYER=9\n"
            "ADD LINE LAYER=9 AT (0.5,0.25)(1,0.25)(1,0.5)(0.5,0.25)\n"
            "!End tag 0, layer 9 output.\n")
      << text;
}

TEST_F(OutlinesTest, LongChainsAreWrittenInJoiningPieces) {
  std::vector<engine::L_POSITION> ring;
  for (int i = 0; i < 400; ++i) ring.push_back({i * 10, (i % 2) * 10});
  engine::POLYGON_INSTANCE p = polygon({ring}, true);  // vertex points
  const engine::translation placed{1000, 0, 0};
  engine::outline_polygon(p, chains_, vertices_, 4, 0, &placed, "", "t");
  const std::string text = close_and_read();
  // The 400 points and the closing one make 401, and two joints are written twice, giving 403 =
  // 198 + 198 + 7. The pieces run p0 to p197, p197 to p394, and p394 to p399 followed by p0.
  EXPECT_EQ(figure_points(text, "ADD LINE"), (std::vector<int>{198, 198, 7})) << text;
  // The second piece starts at p197 and the last ends at p0, both placed.
  EXPECT_NE(text.find("ADD LINE LAYER=4 AT (2.97,0.01)"), std::string::npos) << text;
  EXPECT_NE(text.find("(4.99,0.01) &\n(1,0)\n!End"), std::string::npos) << text;
}

TEST_F(OutlinesTest, KindStackAndWireOutlines) {
  // As many pops as pushes must lead back to plain lines, even for a stack six deep.
  for (int i = 0; i < 6; ++i) engine::push_outline_kind(engine::kCmdWire);
  for (int i = 0; i < 6; ++i) engine::pop_outline_kind();
  EXPECT_EQ(engine::get_outline_kind(), engine::kCmdLine);
  engine::push_outline_kind(engine::kCmdWire);
  engine::push_outline_kind(engine::kCmdLine);
  engine::pop_outline_kind();
  EXPECT_EQ(engine::get_outline_kind(), engine::kCmdWire);
  // The refused value must leave the kind alone: the rectangle below is still drawn as a wire, the
  // kind uncovered by the last pop.
  EXPECT_NE(stops([] { engine::set_outline_kind(2); }).find("Attempt to set outline type to illegal value 2."),
            std::string::npos);
  engine::outline_rectangle(0, 3000, 0, 1000, 5, "Failed panel");
  const std::string text = close_and_read();
  EXPECT_NE(text.find("!Failed panel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD WIRE LAYER=5"), std::string::npos) << text;
  EXPECT_NE(text.find("AT (0,0)(3,0)(3,1)(0,1)(0,0)\n"), std::string::npos) << text;
}

TEST_F(OutlinesTest, BoxesAndFoundFigures) {
  engine::BOX_INSTANCE box{};
  box.header.layer = 1;
  box.left = 0, box.right = 2000, box.top = 1000, box.bottom = 0;
  const engine::translation placed{1000, 2000, 0};
  // Layer -1 also gives the header's layer 1. The outline starts at the top left corner: left 0 +
  // 1000 and top 1000 + 2000 are written as (1,3).
  engine::outline_box(box, -1, &placed, "B1", "t");
  // The box is drawn at its stored coordinates and the translation is not added, whereas the
  // polygon of type 128 below is moved by (1,2).
  engine::outline_any(6, 0, 256, placed, &box, chains_, positions_, "");  // already placed
  engine::TEXT_INSTANCE label{};
  label.holder = runtime::add_text_holder("VDD", nullptr);
  label.kind = engine::NET_LIST_NODE;
  label.x = 1500, label.y = -500;
  engine::outline_any(6, 0, engine::NET_LIST_NODE, placed, &label, chains_, positions_, "");
  // This call has to return without drawing, unlike type 512 in the failure test, which stops the
  // run.
  engine::outline_any(0x8000, 0, 999, placed, &label, chains_, positions_, "");  // nothing
  engine::POLYGON_INSTANCE p = polygon({kSquare});
  engine::outline_any(6, 0, 128, placed, &p, chains_, positions_, "");
  const std::string text = close_and_read();
  EXPECT_NE(text.find("!BOX, layer POLY\nADD TEXT\"B1\" LAYER=1 JUST=LT AT (1,3)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD LINE LAYER=1 AT (1,3)(3,3)(3,2)(1,2)(1,3)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD LINE LAYER=6 AT (0,1)(2,1)(2,0)(0,0)(0,1)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD TEXT \"VDD\" LAYER=6"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD LINE LAYER=6 AT (1,2)(3,2)(3,3)(1,3)(1,2)\n"), std::string::npos) << text;
}

TEST_F(OutlinesTest, Failures) {
  engine::POLYGON_INSTANCE p = polygon({kSquare});
  // A handle far beyond the arrays created here must be refused as a chain array.
  EXPECT_NE(stops([&] { engine::outline_polygon(p, positions_ + 100, positions_, 1, 0, nullptr, "", "w1"); })
                .find("Internal error"),
            std::string::npos);
  const int32_t wrong = runtime::create_virtual_array("WRONG", 12);
  EXPECT_NE(stops([&] { engine::outline_polygon(p, chains_, wrong, 1, 0, nullptr, "", "w2"); })
                .find("It is composed of 12 byte items."),
            std::string::npos);
  engine::POLYGON_INSTANCE cut = p;
  // Points 2 to 11 are asked for, but the square stored just 0 to 3. The bad chain goes into a
  // copy of the polygon, which leaves p intact.
  engine::CHAIN_LIST c{2, 10};  // runs past the points stored
  cut.first_chain = runtime::add_item(chains_, &c, "t");
  EXPECT_NE(stops([&] { engine::outline_polygon(cut, chains_, positions_, 1, 0, nullptr, "", "w3"); })
                .find("Internal error outline--3A"),
            std::string::npos);
  engine::TEXT_INSTANCE t{};
  EXPECT_NE(stops([&] { engine::outline_any(1, 0, 512, {0, 0, 0}, &t, chains_, positions_, ""); })
                .find("Internal error at outany, type=512"),
            std::string::npos);
}

}  // namespace
