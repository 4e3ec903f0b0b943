// The AREA_RATIO statement of area-ratio rules, which the shared code carries
// though no program selects the kind: the gate, antenna and ground lists with
// their weights, and the errors of the lists.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace area_ratio_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 POLY\nINPUT LAYER 2 DIFF\nINPUT LAYER 3 METAL1\nINPUT LAYER 4 METAL2\n"
    "INPUT LAYER 5 GND\n";

class AreaRatio : public RuleTest {};

TEST_F(AreaRatio, ListsAndWeights) {
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                                "AREARATIO { GATE = (2*POLY, DIFF), ANT = METAL1 }\n"
                                "AREA_RATIO {\n  GATE_LAYERS = POLY\n  ANTENNA_LAYERS = (0.5 * METAL1; METAL2)\n"
                                "  GROUND_LAYERS = GND }\n",
                            2)));
  auto v = actions_of(46);
  ASSERT_EQ(v.size(), 2u);
  const auto& a = v[0];
  EXPECT_EQ(int(a.i16(52)), 2);  // gate layers
  EXPECT_EQ(int(a.i16(54)), 1);  // antenna layers
  EXPECT_EQ(int(a.i16(58)), 0);  // ground layers
  EXPECT_EQ(int(a.i16(56)), 0);  // mark layers
  EXPECT_EQ(int(a.i16(60)), layer_number("POLY"));
  EXPECT_EQ(int(a.i16(62)), layer_number("DIFF"));
  EXPECT_EQ(int(a.i16(80)), layer_number("METAL1"));
  EXPECT_EQ(a.f64(140), 2.0);
  EXPECT_EQ(a.f64(148), 1.0);
  EXPECT_EQ(a.f64(220), 1.0);
  EXPECT_EQ(int(a.rules_line), 6);
  EXPECT_EQ(int(a.action_pass_type), 16);
  const auto& b = v[1];
  EXPECT_EQ(int(b.i16(54)), 2);
  EXPECT_EQ(b.f64(220), 0.5);
  EXPECT_EQ(b.f64(228), 1.0);
  EXPECT_EQ(int(b.i16(58)), 1);
  EXPECT_EQ(int(b.i16(100)), layer_number("GND"));
  // The gate and antenna layers need their areas.
  EXPECT_EQ(int(layer_named("POLY").id.area_required), 1);
  EXPECT_EQ(int(layer_named("METAL2").id.area_required), 1);
  EXPECT_EQ(int(layer_named("GND").id.area_required), 0);
  // The check runs in a pass after every pass so far.
  EXPECT_GE(int(a.pass), 2);
}

TEST_F(AreaRatio, TheConnectionReviewOfAreaRatiosIsADummy) {
  Compiled c = compile(std::string(kHead) + "ALLSAFE\nAREARATIO { GATE = (POLY), ANTENNA = METAL1 }\n", 2, true);
  ASSERT_TRUE(reads(c));
  try {
    rulecomp::assign_connect_groups();
    ADD_FAILURE() << "no stop";
  } catch (const platform::ProgramExit&) {
  }
  EXPECT_NE(g_console.find("Dummy check_area_ratio_connections called."), std::string::npos) << g_console;
}

TEST_F(AreaRatio, Errors) {
  const ErrorCase cases[] = {
      {"AREARATIO { GATE = (POLY, POLY, POLY, POLY, POLY, POLY, POLY, POLY, POLY, POLY, POLY) }",
       "At most 10 gate layers allowed."},
      {"AREARATIO { GATE = (POLY), ANTENNA = (METAL1), GROUNDLAYERS = (GND, DIFF}", "Closing \")\" for ground list expected."},
      {"AREARATIO { GATE = POLY }", "Error in AREA_RATIO specification."},
      {"AREARATIO { GATE = (POLY) GATE_LAYERS = DIFF }", "GATELAYERS already specified."},
      {"AREARATIO { G = POLY }", "Ambiguous keyword."},
      // Without parentheses a list runs to the end of its line.
      {"AREARATIO { GATE = POLY, ANTENNA = METAL1 }", "Layer name expected."},
      {"AREARATIO { FOO = POLY }", "\"}\" or parameter keyword expected.\nMisspelled keyword?"},
      {"AREARATIO { GATE = POLY) }", "No opening \"(\"; therefore no closing \")\" expected."},
      {"AREARATIO { GATE = (), ANTENNA = METAL1 }", "At least one layer name expected."},
      {"AREARATIO { GATE = (POLY), ANTENNA = METAL1 }\nCONNECT METAL1", "CONNECT rule in wrong place."},
      {"CONNECT METAL1\nPOLY", "Not a RULE_SET name."},
  };
  for (const ErrorCase& c : cases) {
    Compiled r = compile(std::string(kHead) + c.source + "\n", 2);
    EXPECT_TRUE(stops_with(r, c.message)) << c.source;
  }
  // The list of missing lists is printed before the stop.
  Compiled r = compile(std::string(kHead) + "AREARATIO { GROUND = GND }\n", 2);
  EXPECT_TRUE(stops_with(r, "GATELAYERS layer not specified.\nANTENNALAYERS layer not specified."));
}

}  // namespace area_ratio_test
}  // namespace
