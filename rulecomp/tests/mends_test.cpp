// The faults of the design mended in the compiler: each case shows the sound
// behaviour.
#include <sys/stat.h>

#include "rulecomp/tests/support.h"
#include "verify/engine/rules/tagfile.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace mends_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 A\nINPUT LAYER 2 B\nINPUT LAYER 3 C\nOUTPUT LAYER 9 R\nSCRATCH LAYER S1; S2\n";

class Mends : public RuleTest {};

TEST_F(Mends, ContentsOfEveryOpcode) {
  // Nothing: the connection and first-step opcodes; error edges: 16-21.
  for (int op : {0, 1, 3, 10, 12, 14, 15, 27, 29, 36, 43, 47}) EXPECT_EQ(engine::contents_of_opcode(op), 0) << op;
  for (int op = 16; op <= 21; ++op) EXPECT_EQ(engine::contents_of_opcode(op), 2) << op;
  for (int op : {2, 4, 11, 22, 28, 30, 37, 45, 49}) EXPECT_EQ(engine::contents_of_opcode(op), 1) << op;
  EXPECT_EQ(engine::contents_of_opcode(50), -1);
  // So a CONNECT is added without an internal error.
  EXPECT_TRUE(reads(compile(std::string(kHead) + "CONNECT A B\n")));
}

TEST_F(Mends, DebugStatements) {
  Compiled c = compile(std::string(kHead) + "S1 = BLOAT(A, 1)\nDEBUG ON\nR = S1\nDEBUG OFF\n");
  ASSERT_TRUE(reads(c));
  auto d = actions_of(1);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(int(d[0].sense_1), 1);
  EXPECT_EQ(int(d[1].sense_1), 0);
  EXPECT_EQ(int(d[0].in_layer_1), 0);
  EXPECT_EQ(int(d[0].pass), 1);
}

TEST_F(Mends, ReplacingALayerReachesEveryList) {
  ASSERT_TRUE(reads(compile(kHead)));
  rulecomp::Action node{};
  node.opcode = rulecomp::rf::kNODE_SELECT;
  node.set_i16(476, 2);
  node.set_i16(138, 3);
  node.set_i16(140, 1);
  node.set_i16(142, 2);
  node.set_i16(144, 3);
  rulecomp::replace_layer_in_action(&node, 2, 5, 1, 1);
  EXPECT_EQ(int(node.i16(476)), 5);
  EXPECT_EQ(int(node.i16(140)), 1);
  EXPECT_EQ(int(node.i16(142)), 5);
  EXPECT_EQ(int(node.i16(144)), 3);
  // The text layers up to the bound of 213 entries.
  rulecomp::Action text{};
  text.opcode = rulecomp::rf::kATTACH_TEXT;
  for (int k = 0; k < 213; ++k) text.set_i16(52 + 2 * k, 2);
  rulecomp::replace_layer_in_action(&text, 2, 4, 1, 0);
  EXPECT_EQ(int(text.i16(52)), 4);
  EXPECT_EQ(int(text.i16(52 + 2 * 212)), 4);
  EXPECT_EQ(int(text.u8(478)), 0);
}

TEST_F(Mends, NodeLayerListIsBounded) {
  std::string list;
  for (int k = 0; k < 160; ++k) list += ",\n A";
  EXPECT_TRUE(reads(compile(std::string(kHead) + "R = NODE(1" + list + ")\n", 1)));
  EXPECT_EQ(int(actions_of(45).at(0).i16(138)), 160);
  EXPECT_TRUE(stops_with(compile(std::string(kHead) + "R = NODE(1" + list + ",\n B)\n", 1),
                         "At most 160 layers may be named in a node specification."));
}

TEST_F(Mends, NumbersBeyondTheirFields) {
  using Case = rc_test::ErrorCase;
  const Case cases[] = {
      {"MAX_COUNT = 3000000000", "Not a maximum error count."},
      {"PANEL_VERTICES 99999999999", "Not a legal number of vertices."},
      {"S1 = A TOUCHING 40000 B", "A touch count must be between 0 and 32767."},
      {"S1 = A TOUCHING 1:40000 B", "A touch count must be between 0 and 32767."},
      {"R = IS_CIRCLE(A, R = 1:2, N = 4294967296, EPS = 1)", "Number of sides expected."},
  };
  for (const Case& c : cases) EXPECT_TRUE(stops_with(compile(std::string(kHead) + c.source + "\n"), c.message)) << c.source;
}

TEST_F(Mends, LinesAndActionsBeyondTheirFields) {
  // A statement beyond line 32767 cannot be recorded in an action.
  std::string source = kHead;
  source += std::string(32770, '\n');
  source += "S1 = A\n";
  EXPECT_TRUE(stops_with(compile(source), "A rules file line beyond line 32767 cannot be recorded"));
  // More actions than an action number holds.
  source = kHead;
  for (int k = 0; k < 32768 / 8; ++k) source += "DEBUG ON DEBUG ON DEBUG ON DEBUG ON DEBUG ON DEBUG ON DEBUG ON DEBUG ON\n";
  EXPECT_TRUE(stops_with(compile(source), "More than 32767 actions"));
  // A line longer than the reader takes.
  EXPECT_TRUE(stops_with(compile(std::string(kHead) + "S1 = A " + std::string(300, ' ') + "\n"),
                         "is longer than 255 characters."));
}

}  // namespace mends_test
}  // namespace
