// The pass assignment, the reviews, the listings in the log and the compiled
// file that a whole compilation makes.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace passes_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 A\nINPUT LAYER 2 B\nINPUT LAYER 3 C\nOUTPUT LAYER 9 R\nOUTPUT LAYER 10 Q\n"
    "SCRATCH LAYER S1; S2; T\n";

class Passes : public RuleTest {
 protected:
  // Compiles with the pass assignment and the listings of the main into a
  // log; gives back the log.
  std::string listed(const std::string& source, int kind = 0, Compiled* out = nullptr) {
    write("T.RUL", source);
    g_console.clear();
    Compiled c;
    std::string log;
    try {
      prepare_runtime();
      runtime::run.log_stream = runtime::open_text_write("T.RLO");
      rulecomp::set_rule_kind(kind);
      rulecomp::init_rule_tables();
      rulecomp::set_compiler_listing_source();
      rulecomp::set_compiler_border_source();
      rulecomp::open_rules_source("T.RUL");
      rulecomp::read_statements();
      rulecomp::assign_passes();
      rulecomp::assign_connect_groups();
      rulecomp::list_layer_table(runtime::run.log_stream);
      rulecomp::list_actions_by_pass();
      rulecomp::list_connection_groups();
    } catch (const platform::ProgramExit& e) {
      c.code = e.code;
    }
    runtime::close_all_text_writes();
    c.console = g_console;
    if (out) *out = c;
    return read("T.RLO");
  }
  int pass_of(int opcode, size_t k = 0) const { return actions_of(opcode).at(k).pass; }
};

TEST_F(Passes, PassesOfActions) {
  // AND and BLOAT need no extra pass.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nS1 = A AND B\nR = BLOAT(S1, 1)\n", 0, true)));
  EXPECT_EQ(pass_of(4), 1);
  EXPECT_EQ(pass_of(9), 1);
  // A spacing check after a CONNECT of its layer runs at least in the
  // CONNECT's pass.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nCONNECT A\nR = MIN_SPACING(A, B, 1)\n", 0, true)));
  EXPECT_GE(pass_of(21), pass_of(14));
  // Two checks whose reaches differ by more than 20 % go into passes two
  // apart, which the gap closing then makes neighbours.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nR = MIN_WIDTH(A, 1)\nQ = MIN_WIDTH(B, 5)\n")));
  EXPECT_EQ(pass_of(16, 1) - pass_of(16, 0), 2);
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nR = MIN_WIDTH(A, 1)\nQ = MIN_WIDTH(B, 5)\n", 0, true)));
  EXPECT_EQ(pass_of(16, 1) - pass_of(16, 0), 1);
  // Reaches within 20 % share a pass.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nR = MIN_WIDTH(A, 1)\nQ = MIN_WIDTH(B, 1.1)\n", 0, true)));
  EXPECT_EQ(pass_of(16, 0), pass_of(16, 1));
  // Actions of one pass keep their statement order; numbers follow the list.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nS1 = A AND B\nS2 = A OR B\nR = S1 XOR S2\n", 0, true)));
  auto v = actions();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(int(v[0].opcode), 4);
  EXPECT_EQ(int(v[1].opcode), 5);
  EXPECT_EQ(int(v[2].opcode), 6);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(int(v[size_t(k)].operation_number), k + 1);
  // DEBUG statements have a pass and compile through.
  EXPECT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\nDEBUG ON\nR = A\nDEBUG OFF\n", 0, true)));
  EXPECT_EQ(actions_of(1).size(), 2u);
}

// A check that must see whole figures in a pass after the one that makes its
// input reads the pieces the earlier panels stored, which only a connection
// of the input joins: the input is connected in an earlier pass than the
// check's.  MAXQUAD always is; the others only where the border fit moves
// them, so that a rule file whose check stays with its input compiles as
// before.
TEST_F(Passes, ChecksOfStoredPiecesConnectTheirInput) {
  struct Case {
    const char* rules;
    int opcode;
    bool later;  // the check runs after its input's pass, on connected pieces
  };
  const Case cases[] = {
      {"R = MIN_SIDE(A, 0.4)\n", 18, false},
      {"S1 = BLOAT(B, 0.05)\nR = MIN_SIDE(A, 0.4)\n", 18, true},
      {"R = MAXQUAD(A, 1.5)\n", 23, true},
      {"R = IS_CIRCLE(A, R = 0.5:2, N = 8, EPS = 0.5)\n", 41, false},
      {"S1 = BLOAT(B, 0.05)\nR = IS_CIRCLE(A, R = 0.5:2, N = 8, EPS = 0.5)\n", 41, true},
      {"R = HOLE_AREA_FRACTION(A, 0.05, 0.5 /BORDER=2)\n", 42, false},
      {"S1 = BLOAT(B, 0.05)\nR = HOLE_AREA_FRACTION(A, 0.05, 0.5 /BORDER=2)\n", 42, true},
      // The only connection of A, with a layer made later, comes after the
      // check: A is connected for the check as well.
      {"S1 = BLOAT(B, 0.05)\nR = MIN_SIDE(A, 0.4)\nT = SNAP(C, 0.5)\nCONNECT A T\nQ = T\n", 18, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    ASSERT_TRUE(reads(compile(std::string(kHead) + "ALLSAFE\n" + c.rules, 0, true)));
    ASSERT_EQ(actions_of(c.opcode).size(), 1u);
    const rulecomp::Action check = actions_of(c.opcode)[0];
    bool connected_before = false;
    for (const rulecomp::Action& k : actions_of(14))
      if (k.pass < check.pass && (k.in_layer_1 == check.in_layer_1 || k.in_layer_2 == check.in_layer_1))
        connected_before = true;
    EXPECT_EQ(check.pass > 1, c.later);
    EXPECT_EQ(connected_before, c.later);
    if (!c.later) {
      EXPECT_TRUE(actions_of(14).empty());
    }
  }
}

TEST_F(Passes, ConnectionsWithoutEffect) {
  Compiled c;
  listed(std::string(kHead) + "ALLSAFE\nCONNECT A B\nR = C\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(c.console.find("Has no effect--it will be eliminated."), std::string::npos);
  EXPECT_TRUE(actions_of(14).empty());
  listed(std::string(kHead) + "CONNECT A B\nR = C\n", 1, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_EQ(actions_of(14).size(), 1u);
}

TEST_F(Passes, RuleReview) {
  Compiled c;
  listed(std::string(kHead) + "ALLSAFE\nRULESET X, Y, Z\nX ON\nR = A\nX OFF\nY ON\nQ = B\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(c.console.find("***WARNING****Rule set Y was never turned off."), std::string::npos);
  EXPECT_NE(c.console.find("***WARNING****Rule set Z was never used."), std::string::npos);
  EXPECT_EQ(c.console.find("Rule set X was never"), std::string::npos);

  // A scratch layer nothing reads: its action goes, and the next takes its number.
  listed(std::string(kHead) + "ALLSAFE\nT = BLOAT(A, 1)\nR = B\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(c.console.find("***WARNING****Scratch layer T, set on line 8, is never used.\nAction will be deleted:"),
            std::string::npos)
      << c.console;
  auto v = actions();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(int(v[0].opcode), 2);
  EXPECT_EQ(int(v[0].operation_number), 1);

  // A width check of an unconnected layer gets one self-connection.
  listed(std::string(kHead) + "ALLSAFE\nR = MIN_WIDTH(A, 1)\nQ = MIN_WIDTH(A, 2)\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  auto connects = actions_of(14);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(int(connects[0].in_layer_1), int(connects[0].in_layer_2));
  EXPECT_EQ(int(connects[0].action_pass_type), 2);
  EXPECT_EQ(int(connects[0].rules_line), 0);

  // The contact layer of a connection whose nodes a selection needs.
  listed(std::string(kHead) + "CONNECT A B BY C\nR = NODE(1, C)\n", 1, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_EQ(int(actions_of(14).at(0).u8(52)), 1);

  // Rule arguments: %1 and %3 without %2.
  listed("INPUT LAYER %1 A1\nINPUT LAYER %3 A3\nOUTPUT LAYER 9 R\nALLSAFE\nR = A1 OR A3\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(c.console.find("*******WARNING--dummy argument %2 skipped."), std::string::npos) << c.console;
  EXPECT_EQ(int(rulecomp::st.rule_argument_count), 3);

  // Dangerous operations: a choice in design rules, ALLSAFE in extraction.
  listed(std::string(kHead) + "R = A\n", 0, &c);
  EXPECT_TRUE(stops_with(c, "Run canceled."));
  EXPECT_NE(flat(c.console).find("You have 4 choices:"), std::string::npos);
  listed(std::string(kHead) + "R = A\n", 1, &c);
  EXPECT_EQ(c.code, 0) << c.console;
  EXPECT_EQ(int(rulecomp::st.danger_safe_state), 2);

  listed(std::string(kHead) + "ALLSAFE\nPANELX 10\nR = A\n", 0, &c);
  EXPECT_TRUE(stops_with(c, "You specified only the X panel dimension."));
  listed(std::string(kHead) + "ALLSAFE\nR = A\n", 0, &c);
  EXPECT_EQ(int(rulecomp::params.panel_vertices), 5000);
  EXPECT_EQ(int(rulecomp::params.bad_poly_layer), 99);
}

TEST_F(Passes, Listings) {
  Compiled c;
  std::string log = listed(std::string(kHead) + "ALLSAFE\nR = A AND B\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(log.find("1 actions, requiring one pass.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pass "), std::string::npos) << log;
  EXPECT_EQ(log.find("Connected layers form"), std::string::npos) << log;
  // An unused declared layer is not in the table but among the unconnected.
  EXPECT_EQ(log.find(" Q    10"), std::string::npos) << log;
  log = listed(std::string(kHead) + "R = A AND B\n", 1, &c);
  EXPECT_NE(log.find("************WARNING**Connected layers form 0 groups.\n"), std::string::npos) << log;
  log = listed(std::string(kHead) + "ALLSAFE\nCONNECT A B\nR = MIN_WIDTH(A, 1)\nQ = MIN_WIDTH(C, 9)\n", 0, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(log.find("requiring 4 passes.\nPass 1.  Process input and:\nPass 2:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Connected layers form one group.\nConnection group 1:\n    A[1]\n    B[2]\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Unconnected layers:\n    C[3]\n    R[9]\n    Q[10]\n    S1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  1                              A      1    1  INPUT\n"), std::string::npos) << log;
  // A device pin layer without a connection.
  log = listed(std::string(kHead) + "CONNECT A B\nS1 = C AND A\nCAPACITOR K ID = S1, PLUS = A, MINUS = C\n", 1, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  EXPECT_NE(c.console.find("*********WARNING: Layer C[3], which contains pins,\nis not connected to any other layer."),
            std::string::npos) << c.console;
}

TEST_F(Passes, CompiledFile) {
  Compiled c;
  listed(std::string(kHead) + "SAVE A, T\nR = A\nQ = B\nINPUT LAYER %2 ARG\n", 1, &c);
  ASSERT_EQ(c.code, 0) << c.console;
  rulecomp::rf::RuleFile f;
  c.console.clear();
  g_console.clear();
  try {
    rulecomp::build_rule_file(&f, rulecomp::CompiledFile{rulecomp::rf::kExtractionTitle,
                                                        rulecomp::rf::kExtractionKindCode, 1.57});
  } catch (const platform::ProgramExit&) {
    FAIL() << g_console;
  }
  // The saved layer that nothing uses is not saved.
  EXPECT_NE(g_console.find("You requested layer T be saved.\nT is not used in the rules and will NOT be saved."),
            std::string::npos) << g_console;
  EXPECT_EQ(f.saved_layers.count, 1);
  // Unused scratch layers are not written; %2 without %1.
  for (int32_t k = 1; k < f.layer_ids.count; ++k)
    EXPECT_NE(rulecomp::rf::layer_name(f.layer_ids.record<rulecomp::rf::LayerId>(k)), "S1");
  ASSERT_EQ(f.header.argument_names.size(), 2u);
  EXPECT_EQ(f.header.argument_names[0], "");
  EXPECT_EQ(f.header.argument_names[1], "ARG");
  EXPECT_EQ(int(f.header.pass_count), int(f.actions.record<rulecomp::rf::Action>(f.actions.count - 1).pass));
  // Every layer number of the actions is a number of the file's layers.
  for (int32_t k = 0; k < f.actions.count; ++k) {
    auto a = f.actions.record<rulecomp::rf::Action>(k);
    EXPECT_EQ(int(a.action_index), k);
    for (int l : {int(a.in_layer_1), int(a.out_layer)}) EXPECT_LT(l, f.layer_ids.count);
  }
  // A file without SAVE has no saved layers; the codec refuses nothing of it.
  listed(std::string(kHead) + "ALLSAFE\nR = A\n", 0, &c);
  rulecomp::rf::RuleFile g;
  rulecomp::build_rule_file(&g, rulecomp::CompiledFile{rulecomp::rf::kDesignTitle, rulecomp::rf::kDesignKindCode, 3.57});
  EXPECT_EQ(int(g.parameters.save_layers), 0);
  auto bytes = rulecomp::rf::encode_rule_file(g);
  EXPECT_EQ(rulecomp::rf::encode_rule_file(rulecomp::rf::decode_rule_file(bytes)), bytes);
}

}  // namespace passes_test
}  // namespace
