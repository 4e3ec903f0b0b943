// The extractor's sub-circuit list and net list files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/initread.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/netlist_files.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/filter.h"

namespace {

namespace rf = formats::rulefile;

// Exercises the readers of two text lists: readsubc, which fills the SUB_CIRCUITS array with
// cells, sub-circuit names and pin prefixes, and readlist, which returns an array of net entries.
// net_text goes on from such a list to text records and editor commands. Each test writes a small
// list to disk, runs a reader on it and compares the stored records, or the message with which a
// bad list stops the run. The engine keeps its state in globals, so the fixture resets them on
// both sides of every test.
class NetlistFilesTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_netlist_files();
    engine::reset_loaded_rules();
    engine::reset_cmd_out();
    // The two scales are inverses: 1000 internal units make one user unit, so a coordinate of -2.5
    // in a list is stored as -2500.
    engine::input_pass.input_scale = 1000;
    engine::input_pass.output_scale = 0.001;
  }
  void TearDown() override {
    // TearDown follows every test, though the net text test alone builds this index, so the call
    // has to cope with an index that was not built.
    engine::free_input_layer_index();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_netlist_files();
    fw_test::FrameworkTest::TearDown();
  }
  struct Sub {
    std::string cell, sub, prefix;
  };
  std::vector<Sub> subcircuits() {
    std::vector<Sub> out;
    const int32_t a = engine::netlist_files.SUB_CIRCUITS;
    for (int32_t i = 0; i < runtime::number_of_items(a, "t"); ++i) {
      engine::SUB_CIRCUIT s{};
      runtime::get_item(a, i, &s, "t");
      out.push_back({s.cell_name, runtime::get_text_holder(s.subcircuit_holder),
                     s.pin_prefix_holder ? runtime::get_text_holder(s.pin_prefix_holder) : "-"});
    }
    return out;
  }
  // Runs f, which must not stop the run; what it printed shows when it does.
  void runs(const std::function<void()>& f) {
    try {
      f();
    } catch (const platform::ProgramExit&) {
      ADD_FAILURE() << console();
    }
  }
  std::vector<engine::NET_ENTRY> nets(int32_t a) {
    std::vector<engine::NET_ENTRY> out(size_t(runtime::number_of_items(a, "t")));
    for (size_t i = 0; i < out.size(); ++i) runtime::get_item(a, int32_t(i), &out[i], "t");
    return out;
  }
};

TEST_F(NetlistFilesTest, SubCircuitListPairsCellsWithNamesAndPrefixes) {
  // After the title comes the default prefix, then one cell per line. A lone ram_1 serves as its
  // own sub-circuit name and takes the default prefix; "- -" keeps the cell's name but turns the
  // prefix off. The closing ";" is optional, and names and prefixes are folded to upper case.
  write("SUBS.LST",
        "Memory blocks of the test chip\n"
        "! default prefix\n"
        "x_\n"
        "ram_1\n"
        "rom_2 romcore ;\n"
        "pad_in - - ;\n"
        "pad_out padx p.\n"
        "mux mux4 ;\n");
  runs([] { engine::readsubc("SUBS.LST"); });
  const auto s = subcircuits();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].cell + "/" + s[0].sub + "/" + s[0].prefix, "RAM_1/RAM_1/X_");
  EXPECT_EQ(s[1].cell + "/" + s[1].sub + "/" + s[1].prefix, "ROM_2/ROMCORE/X_");
  EXPECT_EQ(s[2].cell + "/" + s[2].sub + "/" + s[2].prefix, "PAD_IN/PAD_IN/-");
  EXPECT_EQ(s[3].cell + "/" + s[3].sub + "/" + s[3].prefix, "PAD_OUT/PADX/P.");
  EXPECT_EQ(s[4].cell + "/" + s[4].sub + "/" + s[4].prefix, "MUX/MUX4/X_");
  EXPECT_TRUE(has(log_text(), "Reading sub-circuit list SUBS.LST,\nMemory blocks of the test chip\n"));

  // A second list replaces the first; "-" as default means no prefix.
  write("TWO.LST", "title\n-\nA\n");
  engine::readsubc("TWO.LST");
  ASSERT_EQ(subcircuits().size(), 1u);
  EXPECT_EQ(subcircuits()[0].prefix, "-");
}

TEST_F(NetlistFilesTest, SubCircuitListErrors) {
  const std::string long_cell(33, 'C');
  // Each body follows a title line, so its first line is the default prefix, which must stand
  // alone: even ";" after it is refused. Both names must be unique. "C B" repeats sub-circuit B,
  // and "a other" repeats cell A because case is folded.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"", "Default pin prefix expected."},
      {"P_ extra\n", "End of line expected."},
      {"P_;\n", "End of line expected."},
      {"P_\n" "A B\n" "C B\n", "Sub-circuit name already specified."},
      {"P_\n" "A\n" "a other\n", "Cell name already specified."},
      {"P_\n" "A 12\n", "Sub-circuit name expected."},
      {"P_\n" "A B 7\n", "Pin prefix (or nothing) expected."},
      {"P_\n" "A B C D\n", "End of line expected."},
  };
  for (const auto& c : cases) {
    write("BAD.LST", std::string("title\n") + c.body);
    EXPECT_TRUE(has(stops([] { engine::readsubc("BAD.LST"); }), c.message)) << c.body << "\n" << console();
    clear_console();
  }
  // The list is well formed apart from the 33-character name, so the length is what stops the run.
  write("BAD.LST", "title\nP_\n" + long_cell + "\n");
  EXPECT_TRUE(has(stops([] { engine::readsubc("BAD.LST"); }), "Illegal cell name (too int)."));
}

TEST_F(NetlistFilesTest, NetListEntriesInInternalUnits) {
  write("NETS.LST",
        "! net  pad  x  y  layer\n"
        "vdd P1 1.99999 -2.5 61;\n"
        "gnd P2 0 3 62\n");
  int32_t a = 0;
  runs([&] { a = engine::readlist("NETS.LST"); });
  const auto n = nets(a);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_STREQ(n[0].net_name, "VDD");
  EXPECT_STREQ(n[0].pad_id, "P1");
  // 1.99999 x 1000 is 1999.99 and is stored as 1999: the fraction is cut off, not rounded.
  EXPECT_EQ(int(n[0].x), 1999);
  EXPECT_EQ(int(n[0].y), -2500);
  EXPECT_EQ(int(n[0].editor_layer), 61);
  EXPECT_STREQ(n[1].net_name, "GND");
  EXPECT_EQ(int(n[1].y), 3000);
  EXPECT_EQ(int(n[1].editor_layer), 62);

  // One character over the maximum of 20, tried both as net name and as pad id.
  const std::string long_name(21, 'N');
  // The cases go through the columns from left to right, each missing or of the wrong kind. The
  // layer must be a whole number, so 1.5 is refused. 3000000 x 1000 gives 3000000000, which is
  // above 2147483647, the largest 32-bit signed value.
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {long_name + " P 1 1 5", "Net name is too int (Max=20 characters.)"},
      {"N " + long_name + " 1 1 5", "Identifier is too int (Max=20 characters.)"},
      {"N", "Pad id name expected"},
      {"N P", "X coordinate expected."},
      {"N P x 1 5", "X coordinate expected."},
      {"N P 1", "Y coordinate expected."},
      {"N P 1 1 1.5", "Layer number expected."},
      {"N P 1 1 5 6", "End of line expected."},
      {"N P 3000000 1 5", "Coordinate is outside the range of the design."},
  };
  for (const auto& c : cases) {
    write("BAD.LST", c.line + "\n");
    EXPECT_TRUE(has(stops([] { engine::readlist("BAD.LST"); }), c.message)) << c.line << "\n" << console();
    clear_console();
  }
}

TEST_F(NetlistFilesTest, NetTextAddsLabelsOnTextLayersOnly) {
  // Slot 0 stays blank, which makes METAL layer 1.
  engine::loaded_rules.layers.resize(1);
  rf::LayerId l{};
  std::snprintf(l.layer_name, sizeof l.layer_name, "%s", "METAL");
  l.is_input = 1;
  l.editor_layer_count = 1;
  l.editor_layers[0] = 5;
  // This number ties the list to the rules: the vdd line is on 61 and finds METAL, while the float
  // line is on 40, which is neither this text layer nor editor layer 5.
  l.text_layer = 61;
  engine::loaded_rules.layers.push_back(l);
  // METAL has to be in the layer table by now, since the index is built from it.
  engine::build_input_layer_index();
  engine::set_input_cell(0);
  engine::input_pass.TEXT0 = runtime::create_virtual_array("TEXT0", int(sizeof(engine::TEXT_INSTANCE)));
  runtime::start_numbering(0, 1);
  engine::run_options.debug[6] = 1;
  engine::run_options.obsolete_cmd = 1;
  engine::run_options.macro_prefix[0] = 0;
  engine::open_cmd_output("OUT.CMD", 0, 0);
  write("NETS.LST", "vdd P1 1 2 61\nfloat P9 0 0 40\n");
  runs([] { engine::net_text("NETS.LST", 0); });
  engine::close_cmd_output(1);

  std::vector<engine::TEXT_INSTANCE> texts(size_t(runtime::number_of_items(engine::input_pass.TEXT0, "t")));
  for (size_t i = 0; i < texts.size(); ++i) runtime::get_item(engine::input_pass.TEXT0, int32_t(i), &texts[i], "t");
  // An accepted line gives two records, the net name and then the pad id, so one accepted line out
  // of two makes 2.
  ASSERT_EQ(texts.size(), 2u) << "layer 40 feeds no rule layer";
  EXPECT_STREQ(runtime::get_text_holder(texts[0].holder), "VDD");
  EXPECT_EQ(int(texts[0].kind), int(engine::NET_LIST_NODE));
  EXPECT_STREQ(runtime::get_text_holder(texts[1].holder), "P1");
  EXPECT_EQ(int(texts[1].kind), int(engine::NET_LIST_ID));
  EXPECT_EQ(int(texts[1].x), 1000);
  EXPECT_EQ(int(texts[1].y), 2000);
  const std::string cmd = read("OUT.CMD");
  EXPECT_TRUE(has(cmd, "!Net text\n")) << cmd;
  EXPECT_TRUE(has(cmd, "ADD TEXT \"VDD\" LAYER=1")) << cmd;
  // The command file also shows the float line, which made no record. Net names go to layer 1 and
  // pad ids to layer 2, not to the layers given in the list.
  EXPECT_TRUE(has(cmd, "ADD TEXT \"P9\" LAYER=2")) << cmd;
  EXPECT_TRUE(has(cmd, "!End Net text\n")) << cmd;
  EXPECT_TRUE(has(console(), "End next list.\n"));
}

}  // namespace
