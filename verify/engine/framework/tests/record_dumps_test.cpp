// Single-record dumps to the run log and the figure-number labels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/engine/framework/tests/support.h"

namespace {

namespace rf = formats::rulefile;

// These tests compare the exact text of single-record dumps with what the engine writes to the
// console, the run log and two command files. The fixture builds a layer table and a store of
// virtual arrays, and each test fills arrays or plain records, hands them to the print and draw
// calls, then reads the output back as one string. Log output is read through log_text, and a
// command file only after its close call. Tests that expect the run to stop go through stops,
// which returns the console text.
class RecordDumpsTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_record_dumps();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_formatting();
    // Set after the base SetUp, which resets input_pass. With this scale a coordinate of 1000
    // prints as 1.0000.
    engine::input_pass.output_scale = 0.001;
    rf::LayerId metal{}, via{};
    std::snprintf(metal.layer_name, sizeof metal.layer_name, "%s", "METAL");
    metal.editor_layer_count = 1;
    // This number appears in brackets after the layer name, and it is the LAYER of an id label
    // that is given no layer of its own.
    metal.editor_layers[0] = 12;
    std::snprintf(via.layer_name, sizeof via.layer_name, "%s", "VIA");
    // Only VIA asks for an area, so the same box printed on both layers shows the Area line coming
    // and going.
    via.area_required = 1;
    // The blank entry takes index 0, so METAL is layer 1, the layer that numbers() puts in each
    // header, and VIA is layer 2.
    engine::loaded_rules.layers = {rf::LayerId{}, metal, via};
  }
  void TearDown() override {
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_record_dumps();
    // A test stopped with the debug command file open leaves its stream,
    // which the runtime's reset closes, to the next test's drawing.
    engine::reset_dumps();
    fw_test::FrameworkTest::TearDown();
  }
  // A negative ref is a single TAVO number with its sign turned, so -17 prints as 17. A positive
  // ref with a count is the index of the first of count entries in TAVO_NUMBERS.
  static engine::POLYGON_HEADER numbers(int32_t serial, int32_t conn, int32_t node, int32_t stamp, int32_t ref,
                                        int32_t count = 0) {
    engine::POLYGON_HEADER h{};
    h.layer = 1;
    h.polygon_number = serial, h.connection_number = conn, h.node_number = node, h.stamp_number = stamp;
    h.editor_reference = ref, h.editor_count = count;
    return h;
  }
};

TEST_F(RecordDumpsTest, BoxesNumbersAndTexts) {
  // The edges come in the order left, right, top, bottom. The leading @ sends the line to the
  // console and is not printed itself; the label without it below leaves the console empty.
  engine::print_box(1000, 2500, 3000, -500, "@Panel");
  EXPECT_EQ(console(), "Panel Left=    1.0000, Right=    2.5000, Top=    3.0000, Bottom=   -0.5000\n");
  clear_console();
  engine::print_box(0, 1, 1, 0, "quiet");
  EXPECT_EQ(console(), "");

  engine::input_pass.TAVO_NUMBERS = runtime::create_virtual_array("TAVO_NUMBERS", 4);
  // Item 0 is filler, so that record B, with ref 1 and count 3, reads items 1 to 3 and prints 41
  // 42 43.
  for (int32_t n : {0, 41, 42, 43}) runtime::add_item(engine::input_pass.TAVO_NUMBERS, &n, "t");
  engine::print_item_numbers(numbers(7, 3, 4, 0, -17), "A");
  engine::print_item_numbers(numbers(8, 0, 4, 0, 1, 3), "B");
  engine::print_item_numbers(numbers(9, 3, 4, -1, 0), "C");
  // B has connection 0, and C has stamp -1 with reference 0. Both are counted as bad, yet their
  // numbers are still printed in full.
  EXPECT_EQ(engine::bad_id_count(), 2);

  engine::BOX_INSTANCE box{};
  box.header = numbers(10, 1, 1, 0, -5);
  // The area is taken in unscaled units: 2000 times 3000 gives the 6e+06 expected below, while the
  // edges print scaled as 2.0000 and 3.0000.
  box.left = 0, box.right = 2000, box.top = 3000, box.bottom = 0;
  engine::print_box_item(box, "");
  box.header.layer = 2;
  engine::print_box_item(box, "");

  engine::TEXT_INSTANCE t{};
  t.header = numbers(11, 2, 2, 0, -6);
  t.holder = runtime::add_text_holder("VDD", nullptr);
  t.kind = 8;
  t.x = 1500, t.y = -250;
  engine::print_text_item(t);
  // Kind 3 has no name in the dump, so the text is still printed but marked as unknown.
  t.kind = 3;
  engine::print_text_item(t);

  const std::string log = log_text();
  EXPECT_TRUE(has(log, "A Serial number 7, Connection 3, Node 4, Stamp 0, TAVO number 17\n")) << log;
  EXPECT_TRUE(has(log, "B Serial number 8, Connection 0, Node 4, Stamp 0,-*-*-*Bad ID numbers\n\nTAVO numbers 41 42 43\n"))
      << log;
  EXPECT_TRUE(has(log, "C Serial number 9, Connection 3, Node 4, Stamp -1,-*-*-*Bad ID numbers\n TAVO number 0\n"));
  // The expected text runs on into the next record's heading, which proves that no Area line
  // stands between them.
  EXPECT_TRUE(has(log, "     Layer METAL[12]\n      Left=    0.0000, Right=    2.0000, Top=    3.0000, Bottom=    0.0000\n-----Box"))
      << "no area for a layer that asks none\n" << log;
  EXPECT_TRUE(has(log, "     Layer VIA\n      Left=    0.0000, Right=    2.0000, Top=    3.0000, Bottom=    0.0000\n     Area=6e+06\n"))
      << log;
  EXPECT_TRUE(has(log, "    At (1.5, -0.25), layer METAL[12]\n    \"VDD\", type 8 CHIP_GLOBAL_NODE\n")) << log;
  EXPECT_TRUE(has(log, "    \"VDD\", type 3 ***UNKNOWN TYPE\n")) << log;
}

TEST_F(RecordDumpsTest, PolygonsWithAndWithoutPoints) {
  const int32_t chains = runtime::create_virtual_array("CHAIN_", 8);
  const int32_t points = runtime::create_virtual_array("POS_", 8);
  const engine::L_POSITION square[] = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
  for (const auto& p : square) runtime::add_item(points, &p, "t");
  // The chain starts at point 0 and has 4 points. The polygon's own first chain stays 0 from its
  // zeroed record.
  const engine::CHAIN_LIST c{0, 4};
  runtime::add_item(chains, &c, "t");
  engine::POLYGON_INSTANCE p{};
  p.header = numbers(5, 1, 1, 0, -2);
  p.chain_count = 1;
  p.right = 1000, p.top = 1000;
  // The area is still zero here and the points are switched off, so this dump shows neither.
  engine::print_polygon(p, chains, points, 0, "no points");
  const double area = 1e6;
  // The area is a double kept inside a carried field, so its bytes are copied in rather than
  // assigned.
  std::memcpy(p.carried_76, &area, sizeof area);
  engine::print_polygon(p, chains, points, 1, "");
  const std::string log = log_text();
  EXPECT_TRUE(has(log, "no points\n-----Polygon Serial number 5")) << log;
  EXPECT_TRUE(has(log, "     Layer METAL[12], 1 chains\n")) << log;
  EXPECT_TRUE(has(log, "      4 points.\n")) << log;
  // The first and last match are the same only if the word occurs once or not at all; the next
  // check rules out the latter.
  EXPECT_EQ(log.find("Area="), log.rfind("Area=")) << "only the polygon with an area\n" << log;
  EXPECT_TRUE(has(log, "     Area=1e+06\n      (0., 0.)   <)=90\n")) << log;

  const int32_t wrong = runtime::create_virtual_array("WRONG", 12);
  // Items of 12 bytes fit neither point type, so the dump stops the run instead of reading them as
  // coordinates.
  const std::string text = stops([&] { engine::print_polygon(p, chains, wrong, 1, ""); });
  EXPECT_TRUE(has(text, "is not an array of L_POSITIONs or VERTEX_TYPEs.\nIt is composed of 12 byte items.\n")) << text;
}

TEST_F(RecordDumpsTest, IdLabelsFollowTheMarkType) {
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  const engine::POLYGON_HEADER h = numbers(1, 7, 9, 0, -1);
  // The last argument picks the text: 1 the node, 2 the connection, 3 both. The third is the layer
  // whose editor layer is used unless the fifth is nonzero. METAL gives 12, VIA has none and falls
  // to 100, and an explicit 40 wins. Size 0 becomes 5.
  engine::write_id_label(1000, 2000, 1, h, 0, 0, 1);
  engine::write_id_label(1000, 2000, 2, h, 0, 2.5, 2);
  engine::write_id_label(1000, 2000, 1, h, 40, 1, 3);
  engine::close_cmd_output(1);
  const std::string cmd = read("OUT.CMD");
  EXPECT_TRUE(has(cmd, "ADD TEXT \"N9\" LAYER=12, SIZE=5 JUST=LT AT (1, 2)\n")) << cmd;
  EXPECT_TRUE(has(cmd, "ADD TEXT \"C7\" LAYER=100, SIZE=2.5 JUST=LT AT (1, 2)\n")) << cmd;
  EXPECT_TRUE(has(cmd, "ADD TEXT \"C7,N9\" LAYER=40, SIZE=1 JUST=LT AT (1, 2)\n")) << cmd;
}

// The debug command file of CMD-: nothing is drawn while it is not open;
// then fracture lines as editor LINEs with their numbers, scaled by
// CMDSCALE, labels at the ends only where the line is tall enough.
TEST_F(RecordDumpsTest, FractureLinesAreDrawnIntoTheDebugCommandFile) {
  engine::reset_dumps();
  // This multiplies on top of the output scale, so y 4000 becomes 4 and then 8 in the file.
  engine::run_options.cmd_scale = 2;
  engine::run_options.cmd_text_size = 0.5;
  engine::run_options.cmd_min_text_size = 0.25;
  const int32_t lines = runtime::create_virtual_array("METAL_FL", int(sizeof(engine::FRACTURE_LINE)));
  engine::FRACTURE_LINE tall{}, low{};
  // The side shows as a sign after the line number: 1 gives "7+" and -1 gives "8-".
  tall.line_number = 7, tall.polygon_number = 3, tall.side = 1;
  tall.x_top = 1000, tall.y_top = 4000, tall.x_bottom = 1000, tall.y_bottom = 0;
  low.line_number = 8, low.polygon_number = 3, low.side = -1;
  low.x_top = 5000, low.y_top = 100, low.x_bottom = 5000, low.y_bottom = 0;
  runtime::add_item(lines, &tall, "t");
  runtime::add_item(lines, &low, "t");
  // Both calls come before the file is opened, and their label must not turn up in it later.
  engine::draw_fracture_line_array("closed", lines, 0, 5, 6, 0);
  engine::draw_segment("closed", 5, 0, 0, 10, 10);

  engine::open_debug_cmd_file("DEBUG.SPE");
  engine::draw_fracture_line_array("Pass 1", lines, -1, 5, 6, 0);
  // This form labels both ends at a fixed size even for the low line, whose end labels the array
  // form leaves out.
  engine::draw_fracture_line_small(low, 9);
  // The last two values are offsets from the start, not an end point: (1000, 1000) plus (500,
  // -500) is (1500, 500), drawn as (3,1).
  engine::draw_segment("a step", 4, 1000, 1000, 500, -500);
  // Array number 0 is reported in the run log and skipped, without stopping the run.
  engine::draw_fracture_line_array("none", 0, -1, 5, 6, 0);
  engine::close_debug_cmd_file();
  const std::string cmd = read("DEBUG.SPE");
  EXPECT_FALSE(has(cmd, "closed")) << cmd;
  const std::string tall_line =
      "!LINE NO 7, polygon 3\n"
      "ADD TEXT \"T7+\" LAYER=35 SIZE=0.5 JUST=TL AT (2,8)\n"
      "ADD TEXT \"B7+\" LAYER=35 SIZE=0.5 JUST=BL AT (2,0)\n"
      "ADD TEXT \"7+\" LAYER=5 SIZE=0.5 JUST=CL AT (2,4)\n"
      "ADD LINE LAYER=5 AT (2,8)  (2,0)\n";
  EXPECT_TRUE(has(cmd, tall_line)) << cmd;
  // 0.2 high after scaling: no end labels, the middle one as small as the
  // minimum size allows.
  EXPECT_TRUE(has(cmd, "!LINE NO 8, polygon 3\nADD TEXT \"8-\" LAYER=6 SIZE=0.25 JUST=CR AT (10,0.1)\n"
                       "ADD LINE LAYER=6 AT (10,0.2)  (10,0)\n"))
      << cmd;
  EXPECT_TRUE(has(cmd, "! Pass 1, array ")) << cmd;
  EXPECT_TRUE(has(cmd, "! End Pass 1, array ")) << cmd;
  EXPECT_TRUE(has(cmd, "ADD TEXT \"8T-\" LAYER=9 SIZE=.5 AT (10,0.2)\nADD TEXT \"8B-\" LAYER=9 SIZE=.5 AT (10,0)\n"))
      << cmd;
  EXPECT_TRUE(has(cmd, "!a step\nADD LINE LAYER=4, AT (2,2) (3,1)\n")) << cmd;
  EXPECT_TRUE(has(log_text(), "*******Attempt to cmd fracture line array 0 at none\n"));

  const int32_t wrong = runtime::create_virtual_array("WRONG", 12);
  engine::open_debug_cmd_file("DEBUG.SPE");
  // An item size that is not that of a FRACTURE_LINE stops the run, here with the debug file still
  // open.
  EXPECT_TRUE(has(stops([&] { engine::draw_fracture_line_array("bad", wrong, -1, 5, 6, 0); }), "Run aborted--print--17"));
}

}  // namespace
