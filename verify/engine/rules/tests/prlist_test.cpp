// The action listing, the layer and editor-layer texts, the connection groups
// and the rule tag list.
#include <gtest/gtest.h>

#include <string>

#include "formats/rulefile.h"
#include "platform/program.h"
#include "verify/engine/rules/prlist.h"
#include "verify/engine/rules/tagfile.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/tests/support.h"

namespace {

namespace rf = formats::rulefile;

// Layer table shared by the fixture and the callbacks below, which receive just a layer number.
// SetUp rebuilds all six entries, so a test may change them freely.
rf::LayerId g_layers[6];
// Name with editor layers for layers 1 to 5, and "?" for a number outside that range. The text
// goes through format_text because the temporary string is gone once the function returns.
const char* name_of(int l) {
  return runtime::format_text("%s", l > 0 && l < 6 ? engine::format_layer_name_of(g_layers[l]).c_str() : "?");
}
// Bare name without the bracketed editor layers, as the tag list prints it. There is no range
// check, so callers must stay within 0 to 5.
const char* plain_name(int l) { return runtime::format_text("%s", rf::layer_name(g_layers[l]).c_str()); }
rf::LayerId layer_of(int l) { return g_layers[l]; }

// Fixture that starts the runtime's heap and virtual arrays, fills g_layers and registers name_of
// as the source of layer names for print_action. TearDown resets the listings before the runtime
// goes down.
class Listings : public rt_test::RuntimeTest {
 protected:
  void SetUp() override {
    rt_test::RuntimeTest::SetUp();
    runtime::init_heap(50, 0, 8, 1000, 1.0, 1);
    runtime::init_virtual_arrays("", "$LISTING.000", 20, 4, 4, 15, 16.0);
    const char* names[] = {"", "POLY", "METAL", "ERR1", "ERR2", "OUT"};
    // Editor layer 256 prints as 0, so METAL shows as METAL[0]. ERR1 and ERR2 share 61 on purpose,
    // to show that the tag lists name a shared editor layer once.
    const int16_t editor[] = {0, 3, 256, 61, 61, 70};
    for (int k = 0; k < 6; ++k) {
      g_layers[k] = rf::LayerId{};
      rf::set_fixed_text(g_layers[k].layer_name, 44, names[k]);
      if (k > 0) {
        g_layers[k].editor_layer_count = 1;
        g_layers[k].editor_layers[0] = editor[k];
        g_layers[k].is_output = k >= 3;
      }
    }
    // A second editor layer makes POLY print as POLY[3+0].
    g_layers[1].editor_layer_count = 2;
    g_layers[1].editor_layers[1] = 256;
    engine::ListingSource s;
    s.layer_name = name_of;
    engine::set_listing_source(s);
  }
  void TearDown() override {
    engine::reset_listings();
    rt_test::RuntimeTest::TearDown();
  }
  // Clears the console first, so the returned text belongs to this one action.
  std::string listing(const rf::Action& a) {
    clear_console();
    engine::print_action(a, 0, 1);
    return console();
  }
};

// Both senses default to 1, the plain form; a test sets one to 0 to get "not" before that input.
rf::Action action(int opcode, int number, int in1, int in2, int out) {
  rf::Action a{};
  a.opcode = opcode;
  a.operation_number = int16_t(number);
  a.in_layer_1 = int16_t(in1);
  a.in_layer_2 = int16_t(in2);
  a.out_layer = int16_t(out);
  a.sense_1 = a.sense_2 = 1;
  return a;
}

TEST_F(Listings, ActionLines) {
  EXPECT_EQ(listing(action(rf::kREM, 0, 0, 0, 0)), "Skip  NULL action.\n");
  rf::Action debug = action(rf::kDEBUG, 3, 0, 0, 0);
  EXPECT_EQ(listing(debug), "   3. DEBUG 1\n");
  rf::Action logic = action(rf::kAND, 12, 1, 2, 5);
  logic.sense_2 = 0;
  EXPECT_EQ(listing(logic), "  12. OUT[70] = POLY[3+0] AND not METAL[0]\n");
  // Operation number -1 leaves the number column blank: six spaces, as wide as "  12. ".
  rf::Action bloat = action(rf::kBLOAT, -1, 1, 0, 5);
  bloat.set_f64(rf::act::kValue, 0.5);
  bloat.set_f64(rf::act::kValue2, 44.9);
  EXPECT_EQ(listing(bloat), "      OUT[70] = BLOAT(POLY[3+0], 0.5) Angle=44.9\n");
  // The same two value fields as in BLOAT print differently here: 0.6 is the limit and 2 follows
  // as L=2.
  rf::Action width = action(rf::kMIN_WIDTH, 4, 2, 0, 3);
  width.set_f64(rf::act::kValue, 0.6);
  width.set_f64(rf::act::kValue2, 2);
  EXPECT_EQ(listing(width), "   4. ERR1[61] = MIN_WIDTH(METAL[0], 0.6/L=2/~DET)\n");
  rf::Action connect = action(rf::kCONNECT, 5, 1, 2, 0);
  connect.in_layer_3 = 5;
  connect.set_u8(rf::act::kKeepContacts, 1);
  EXPECT_EQ(listing(connect), "   5. CONNECT POLY[3+0] METAL[0] BY OUT[70] keep contact nodes.\n");
  // The rules line, and a generated action.
  engine::set_show_rules_lines(1);
  width.rules_line = 17;
  EXPECT_EQ(listing(width), "   4. ERR1[61] = MIN_WIDTH(METAL[0], 0.6/L=2/~DET)\n    (Rules line 17)\n");
  // This action has no rules line (zero), so the note says it was generated instead of giving a
  // line number.
  connect.conditional = 1;
  EXPECT_NE(listing(connect).find("    (Generated, conditional)\n"), std::string::npos);
  // The switches are global to the engine, so each is turned off again before the next check.
  engine::set_show_rules_lines(0);
  engine::set_show_action_pass(1);
  width.pass = 3;
  // Searching backwards from position 0 matches only at the start of the text.
  EXPECT_EQ(listing(width).rfind("   4 [P3]. ERR1", 0), 0u);
  engine::set_show_action_pass(0);
  // An opcode beyond the table stops the run.
  rf::Action bad = action(77, 1, 0, 0, 0);
  EXPECT_THROW(listing(bad), platform::ProgramExit);
  // listing() threw before it could return, so the message is read from the console directly.
  EXPECT_NE(console().find("Unaccounted for action.\n"), std::string::npos);
}

TEST_F(Listings, LayerTextsAndGroups) {
  int16_t layers[3] = {1, 2, 256};
  EXPECT_STREQ(engine::format_editor_layers(3, layers), " 1+2+0");
  // A count of zero gives six blanks.
  EXPECT_STREQ(engine::format_editor_layers(0, layers), "      ");
  EXPECT_EQ(engine::format_layer_name_of(g_layers[1]), "POLY[3+0]");
  rf::LayerId cells = g_layers[2];
  cells.cell_spec_count = 2;
  // With two cell patterns, selected value 2 adds B to the name, and 0 adds a tilde.
  cells.cell_spec_selected = 2;
  EXPECT_EQ(engine::format_layer_name_of(cells), "METAL[0B]");
  cells.cell_spec_selected = 0;
  EXPECT_EQ(engine::format_layer_name_of(cells), "METAL[0~]");
  EXPECT_EQ(engine::format_layer_name_of(rf::LayerId{}), "");
  // A-B and C-B end in one group; a layer with itself changes nothing.
  int16_t groups[6] = {};
  int16_t next = 0;
  // 1-2 opens group 1 and 3-4 opens a second group; 4-2 then merges them. Repeating 3-4 still
  // returns 1, while 5-5 and a pair with layer 0 return 0 and leave layer 5 without a group.
  EXPECT_EQ(engine::join_layer_groups(1, 2, groups, &next), 1);
  EXPECT_EQ(engine::join_layer_groups(3, 4, groups, &next), 1);
  EXPECT_EQ(engine::join_layer_groups(4, 2, groups, &next), 1);
  EXPECT_EQ(engine::join_layer_groups(3, 4, groups, &next), 1);
  EXPECT_EQ(engine::join_layer_groups(5, 5, groups, &next), 0);
  EXPECT_EQ(engine::join_layer_groups(0, 5, groups, &next), 0);
  EXPECT_EQ(groups[1], 1);
  // Layer 3 was not named in the merging call, yet it moves to group 1 along with layer 4.
  EXPECT_EQ(groups[3], 1);
  EXPECT_EQ(groups[4], 1);
  EXPECT_EQ(groups[5], 0);
  clear_console();
  engine::print_program_banner(0, 1, "GCRULES", 0, "Version 3.57");
  EXPECT_EQ(console(), "\n! TAVO: The GCRULES    Version 3.57\n!\n");
}

TEST_F(Listings, RuleTags) {
  int32_t actions = runtime::create_virtual_array("ACTIONS", rf::kActionSize);
  engine::TagSource s;
  s.actions = actions;
  s.layer_count = 6;
  s.get_layer = layer_of;
  s.layer_name = plain_name;
  rf::RuleParameters p{};
  // The source keeps a pointer to p, so values set later in the test reach the next tags() call.
  s.parameters = &p;
  s.source_name = "/rules/CMOS.RUL";
  s.source_date_text = "1 Jan., 2027, 10:00:00";
  // Writes the tag file from the current s, closes it, and reads it back as one string. Captured
  // by reference, s can be changed between calls.
  auto tags = [&]() {
    const std::string file = path("TAGS.TXT");
    int stream = runtime::open_text_write(file.c_str());
    engine::write_rule_tags(s, stream, "DRC");
    runtime::close_text_write(stream);
    std::string text;
    int in = runtime::open_text_read(file.c_str(), 300, 0, 0);
    // Room for the 300-character line limit plus the terminator.
    char line[301];
    while (runtime::read_text_line(in, line)) text += std::string(line) + "\n";
    runtime::close_text_read(in);
    return text;
  };
  // No error layers and no outputs at all.
  s.layer_count = 1;
  std::string text = tags();
  s.layer_count = 6;
  EXPECT_NE(text.find("GLOBAL #DRC.RULES=\"/rules/CMOS\"\n\n!There were no error layer outputs in this rule file.\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("REMOVE #DRC.ERROR.WIRES\n"), std::string::npos);
  EXPECT_NE(text.find("GLOBAL #DRC.LAYERS=0-0\n"), std::string::npos);
  // A source name with a quote and a line end stays inside its comment and
  // its quoted value.
  s.source_name = "/rules/a\"b\nDOS x.RUL";
  // The line end is dropped, joining b and DOS. The double quote in the name makes the value use
  // single quotes, and .RUL is cut from the value but kept in the comment.
  text = tags();
  EXPECT_NE(text.find("!Rule file /rules/a\"bDOS x.RUL, created"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.RULES='/rules/a\"bDOS x'\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nDOS"), std::string::npos) << text;
  s.source_name = "/rules/CMOS.RUL";
  // Two rules write ERR1, the later takes the tag; one rule writes two error
  // layers that share an editor layer; the acute-angle layer is listed.
  rf::Action w1 = action(rf::kMIN_WIDTH, 1, 1, 0, 3);
  rf::Action w2 = action(rf::kMIN_SPACING, 2, 1, 2, 3);
  rf::Action w3 = action(rf::kMIN_NOTCH, 3, 1, 0, 4);
  // Rule 3 writes ERR2 and also ERR1, so it takes ERR1 over from rules 1 and 2. Those have no
  // other output, which is why tags 1 and 2 get no line.
  w3.out_layer_2 = 3;
  // ASSIGN writes OUT, so editor layer 70 appears under the output layers and not under the error
  // layers.
  rf::Action copy = action(rf::kASSIGN, 4, 1, 0, 5);
  for (const rf::Action& a : {w1, w2, w3, copy}) runtime::add_item(actions, &a, "test");
  p.acute_tag = 5;
  // Layer 99 joins the error layers but not the error wires, and the combined list becomes
  // 61+70+99.
  p.acute_warning_layer = 99;
  p.max_tag = 5;
  text = tags();
  EXPECT_EQ(text.find("GLOBAL #DRC.TAG.1 "), std::string::npos) << text;
  EXPECT_EQ(text.find("GLOBAL #DRC.TAG.2 "), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.TAG.3 = ERR2/ERR1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.TAG.5 = ACUTE_ANGLE_WARNINGS\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.ERROR.WIRES = \"61\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.ERROR.LAYERS = \"61+99\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.OUTPUT.LAYERS = \"70\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.LAYERS = \"61+70+99\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GLOBAL #DRC.MAX.TAG=5\n"), std::string::npos) << text;
}

}  // namespace
