// The layer record (135 bytes) and the action record (479 bytes) byte for
// byte, one record of each layout family, as statements fill them.  The
// expected records are built from the offsets of the file format, not from the
// compiler's own names.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace records_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 A\n"     // layer 1, line 1
    "INPUT LAYER 2 B\n"     // layer 2
    "INPUT LAYER 3 C\n"     // layer 3
    "OUTPUT LAYER 9 R\n"    // layer 4
    "SCRATCH LAYER S1; S2; T\n"  // layers 5, 6, 7
    "ALLSAFE\n";            // line 6; the statement under test is on line 7

// The common part of an action record.
Bytes common(int32_t opcode, int16_t line, int16_t pass, int16_t type, int16_t serial, int16_t in1,
             int16_t in2, int16_t in3, int16_t out1, int16_t out2, int16_t s1, int16_t s2) {
  Bytes b(479);
  b.i32(0, opcode).i16(24, line).i16(28, pass).i16(30, type).i16(34, serial);
  b.i16(38, in1).i16(40, in2).i16(42, in3).i16(44, out1).i16(46, out2).i16(48, s1).i16(50, s2);
  return b;
}

class Records : public RuleTest {
 protected:
  // The first action of the opcode after compiling the head and the statement.
  rulecomp::Action first(const std::string& statement, int opcode, int kind = 0) {
    Compiled c = compile(std::string(kHead) + statement + "\n", kind);
    EXPECT_TRUE(reads(c)) << statement;
    auto v = actions_of(opcode);
    if (v.empty()) {
      ADD_FAILURE() << "no action " << opcode << " for " << statement;
      return rulecomp::Action{};
    }
    return v[0];
  }
};

TEST_F(Records, ActionLayoutFamilies) {
  struct Case {
    const char* statement;
    int opcode;
    Bytes expected;
  };
  const Case cases[] = {
      {"S1 = A AND NOT B", 4, common(4, 7, 1, 1, 0, 1, 2, 0, 5, 0, 1, 0)},
      {"S1 = BLOAT(A, 0.5)", 9, common(9, 7, 1, 1, 0, 1, 0, 0, 5, 0, 1, 1).f64(52, 0.5).f64(60, 44.9)},
      {"R = MIN_WIDTH(A, 0.6 /DET /LENGTH=2)", 16,
       common(16, 7, 3, 4, 0, 1, 0, 0, 4, 0, 1, 1).f64(52, 0.6).f64(60, 2).i16(84, 1)},
      {"R = MIN_SPACING(A/IN, B/CAP=270, 0.8 /INTER /CONN)", 21,
       common(21, 7, 3, 4, 0, 1, 2, 0, 4, 0, 1, 1)
           .f64(52, 0.8).i16(68, 1).i16(72, 1).i16(74, 0).i16(76, 1).i16(78, 1).i16(80, 1).i16(82, 1)
           .f64(86, 360).f64(94, 270)},
      {"R = MAX_SPACING(A, B, 3 /~T)", 43,
       common(43, 7, 3, 4, 0, 1, 2, 0, 0, 0, 1, 1)
           .f64(52, 3).i16(74, 1).i16(76, 1).i16(78, 1).i16(80, 0).i16(82, 1).f64(86, 360).f64(94, 360)
           .i16(102, 0).i16(104, 1)},
      {"R = MAX_SPACING(A, B, 3 /~T)", 44,
       common(44, 7, 5, 1, 1, 1, 0, 0, 4, 0, 1, 1)
           .f64(52, 3).i16(74, 1).i16(76, 1).i16(78, 1).i16(80, 0).i16(82, 1).f64(86, 360).f64(94, 360)
           .i16(102, 0).i16(104, 1)},
      {"R = NOT IS_BOX(A, (1:2, 3))", 35,
       common(35, 7, 1, 1, 0, 1, 0, 0, 0, 4, 1, 1).i16(62, 1).f64(64, 1).f64(72, 2).f64(80, 3).f64(88, 3)},
      {"R = A TOUCHING 1:2 B TEXT = \"X\"", 10,
       common(10, 7, 4, 2, 0, 1, 2, 0, 0, 0, 1, 1).i16(52, 0).i32(54, 1)},
      {"R = A TOUCHING 1:2 B TEXT = \"X\"", 11,
       common(11, 7, 5, 1, 1, 1, 2, 0, 4, 0, 1, 1).i16(52, 0).i32(54, 1).i16(58, 1).i16(60, 2)},
      {"CONNECT A B BY C", 14, common(14, 7, 2, 2, 0, 1, 2, 3, 0, 0, 1, 1)},
      {"R = A IN_CELL X*|Y", 38, common(38, 7, 1, 1, 0, 1, 0, 0, 4, 0, 1, 1).text(52, "X*|Y")},
      {"R = IS_CIRCLE(A, R = 1:2, N = 8, EPS = 0.01)", 41,
       common(41, 7, 1, 1, 0, 1, 0, 0, 4, 0, 1, 1)
           .f64(52, 1).f64(60, 2).i32(68, 8).i32(72, 2147483647).f64(76, 0.01).u8(85, 2)},
      {"R = HOLE_AREA_FRACTION(A, 0.1, 0.5 /BORDER=4)", 42,
       common(42, 7, 1, 1, 0, 1, 0, 0, 4, 0, 1, 1).f64(52, 0.1).f64(60, 0.5).f64(68, 4)},
      {"R = MINAREA(A, 2 /BORDER=+3)", 31,
       common(31, 7, 3, 1, 0, 1, 0, 0, 4, 0, 1, 1).f64(52, 2).f64(60, 3).i16(68, 1)},
      {"R = MIN_FILL { A, 0.5, MARGIN = 1, XP=2, YP=3, DX=4, DY=5, SELF }", 47,
       common(47, 7, 3, 1, 0, 1, 0, 0, 4, 0, 1, 1)
           .f64(52, 0.5).f64(60, 1).f64(68, 1).f64(76, 1).f64(84, 1).f64(94, 2).f64(102, 3).f64(110, 4)
           .f64(118, 5).u8(142, 3)},
      {"DEBUG ON", 1, common(1, 7, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0)},
      {"S1 = A\nS2 = B\nT = C\nATTACH TEXT T S1 S2", 15,
       common(15, 10, 1, 1, 3, 7, 0, 0, 0, 0, 1, 1).i16(52, 5).i16(54, 6)},
  };
  for (const Case& c : cases) {
    rulecomp::Action a = first(c.statement, c.opcode);
    EXPECT_TRUE(same_bytes(&a, c.expected)) << c.statement << " opcode " << c.opcode;
  }
}

TEST_F(Records, StampStepsAndNodeSelection) {
  // The second step of a stamp is inserted at the end of the source and takes
  // the error layers from the first.
  Compiled c = compile(std::string(kHead) + "STAMP A BY B MULTI = R NONE = 0\n");
  ASSERT_TRUE(reads(c));
  auto s1 = actions_of(27), s2 = actions_of(28);
  ASSERT_EQ(s1.size(), 1u);
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_TRUE(same_bytes(&s1[0], common(27, 7, 4, 2, 0, 1, 2, 0, 0, 0, 1, 1).i16(52, 0)));
  EXPECT_TRUE(same_bytes(&s2[0], common(28, 0, 5, 1, 1, 1, 0, 0, 4, 0, 1, 1).i16(52, 0)));

  c = compile(std::string(kHead) + "R = NODE((1.5, 2) A, B)\n", 1);
  ASSERT_TRUE(reads(c));
  auto n = actions_of(45);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(same_bytes(&n[0], common(45, 7, 3, 1, 0, 0, 0, 0, 4, 0, 1, 1)
                                    .i16(138, 1).i16(140, 2).f64(460, 1.5).f64(468, 2).i16(476, 1)
                                    .u8(478, 1)));
}

TEST_F(Records, LayerRecords) {
  Compiled c = compile(
      "INPUT LAYER 5+0 INCELL P* V TEXT 9 ID 10\n"
      "OUTPUT WIRE ERROR LAYER 61 E\n"
      "INPUT LAYER 1000 OUTLINE2\n");
  ASSERT_TRUE(reads(c));
  const auto& v = layer_named("V");
  Bytes expected_v(135);
  expected_v.i16(5, 1).i16(7, 1).u8(11, 1).i16(33, 2).i16(35, 5).i16(37, 256).i16(45, 9).i16(47, 10);
  expected_v.i32(51, 0).i32(55, 1).i32(59, 0).u8(63, 1).text(91, "V");
  EXPECT_TRUE(same_bytes(&v.id, expected_v));
  const auto& e = layer_named("E");
  Bytes expected_e(135);
  expected_e.i32(0, 2).i16(9, 1).u8(12, 1).u8(21, 1).i16(33, 1).i16(35, 61).i16(45, 61).text(91, "E");
  EXPECT_TRUE(same_bytes(&e.id, expected_e));
  int16_t outline = layer_named("OUTLINE2").id.editor_layers[0];
  EXPECT_EQ(outline, 1256);
}

}  // namespace records_test
}  // namespace
