// A layer written again in another pass: the earlier contents and their
// readers go to a version of the layer, and a copy brings the earlier
// contents back where they belong; a pending second STAMP step comes before
// the action that reads its result.
#include "rulecomp/tests/support.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace versions_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 A\nINPUT LAYER 2 B\nOUTPUT ERROR LAYER 60 E\nOUTPUT LAYER 61 O\nOUTPUT LAYER 62 P\n"
    "OUTPUT LAYER 63 M\nOUTPUT LAYER 64 Q\nSCRATCH LAYER S; T\nALLSAFE\n";

class Versions : public RuleTest {
 protected:
  int named(const char* name) const { return layer_number(name); }
  // The action list position of the first action of the opcode writing layer l.
  int position_of(int opcode, int out) const {
    auto v = actions();
    for (size_t k = 0; k < v.size(); ++k)
      if (v[k].opcode == opcode && (v[k].out_layer == out || v[k].out_layer_2 == out)) return int(k);
    return -1;
  }
};

TEST_F(Versions, ErrorChecksKeepTheirLayerWhenABooleanWritesItToo) {
  // Width and spacing checks go to the error layer as they find errors; a
  // boolean written into the same layer in an earlier pass must not take
  // them away into a version that nothing reads.
  Compiled c = compile(std::string(kHead) +
                           "E = MIN_WIDTH(A, 1)\nE = MIN_SPACING(A, A, 1)\nE = A AND B\nE = A AND NOT B\n",
                       0, true);
  ASSERT_TRUE(reads(c));
  EXPECT_EQ(c.console.find("never used"), std::string::npos) << c.console;
  const int e = named("E");
  EXPECT_EQ(rulecomp::find_layer_by_name("E`0"), 0);
  EXPECT_EQ(int(actions_of(16).at(0).out_layer), e);
  EXPECT_EQ(int(actions_of(21).at(0).out_layer), e);
  ASSERT_EQ(actions_of(4).size(), 2u);
  EXPECT_EQ(int(actions_of(4).at(0).out_layer), e);
  EXPECT_EQ(int(actions_of(4).at(1).out_layer), e);
  // Nor do error lines between two booleans of one pass make a version.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "E = A AND B\nE = MIN_WIDTH(A, 1)\nE = A AND NOT B\n", 0, true)));
  EXPECT_EQ(rulecomp::find_layer_by_name("E`0"), 0);
}

TEST_F(Versions, TheCopyOfEarlierContentsComesAfterTheirWriterAndBeforeTheirReader) {
  // O is made in pass 3 and read in pass 5 by T; O = O OR B also runs in
  // pass 3 and reads the earlier O, which a copy brings back from the
  // version: the copy must follow ISLANDS and precede the OR.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "S = A AND B\nQ = S\nO = ISLANDS(A)\nT = ISLANDS(O)\nO = O OR B\nP = O OR T\n", 0,
                            true)));
  const int o = named("O"), v = named("O`0");
  ASSERT_NE(v, 0);
  const int islands = position_of(26, v), copy = position_of(2, o), update = position_of(5, o);
  ASSERT_GE(islands, 0);
  ASSERT_GE(copy, 0);
  ASSERT_GE(update, 0);
  auto list = actions();
  EXPECT_EQ(int(list[size_t(copy)].in_layer_1), v);
  EXPECT_EQ(int(list[size_t(copy)].pass), int(list[size_t(update)].pass));
  EXPECT_LT(islands, copy);
  EXPECT_LT(copy, update);
  EXPECT_EQ(int(list[size_t(update)].in_layer_1), o);
}

TEST_F(Versions, ALaterAssignmentReplacesTheLayer) {
  // A layer holds what its last assignment made: the earlier contents that
  // nothing reads are reported and dropped.
  Compiled c = compile(std::string(kHead) + "O = ISLANDS(A)\nO = A AND B\nP = O\n", 0, true);
  ASSERT_TRUE(reads(c));
  EXPECT_NE(flat(c.console).find("Scratch layer O`0, set on line 10, is never used."), std::string::npos)
      << c.console;
  EXPECT_TRUE(actions_of(26).empty());
  EXPECT_EQ(int(actions_of(4).at(0).out_layer), named("O"));
}

TEST_F(Versions, AStampStepComesBeforeTheReaderOfItsResult) {
  ASSERT_TRUE(reads(compile(std::string(kHead) + "STAMP A BY B MULTI = M\nP = M\n", 0, true)));
  const int m = named("M");
  const int stamp2 = position_of(28, m), reader = position_of(2, named("P"));
  ASSERT_GE(stamp2, 0);
  ASSERT_GE(reader, 0);
  EXPECT_LT(stamp2, reader);
}

TEST_F(Versions, TheStampStepIsFoundAmongLayerCopies) {
  // The copy of a rewritten layer shares the serial number of the second
  // action; the stamp step must still be built from the STAMP.1.
  Compiled c = compile(std::string(kHead) +
                           "O = A AND B\nSTAMP A BY B MULTI = M\nO = ISLANDS(A)\nP = BLOAT(B, 1)\nQ = M\n",
                       0, true);
  ASSERT_TRUE(reads(c));
  auto stamps = actions_of(28);
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(int(stamps[0].in_layer_1), named("A"));
  auto copies = actions_of(2);
  bool copy_kept = false;
  for (const auto& a : copies)
    if (a.out_layer == named("O") && a.in_layer_1 == named("O`0")) copy_kept = true;
  EXPECT_TRUE(copy_kept);
}

}  // namespace versions_test
}  // namespace

namespace {
namespace versions_test {

TEST_F(Versions, ATwoStepWriteMakesTheLayerReadyTwoPassesLater) {
  ASSERT_TRUE(reads(compile(std::string(kHead) + "O = A AND B\nO = OFFGRID(A, 0.01)\nP = O\n", 0, true)));
  const int offgrid = actions_of(32).at(0).pass;
  int reader = 0;
  for (const auto& a : actions_of(2)) {
    if (a.out_layer == named("P")) reader = a.pass;
  }
  EXPECT_GE(reader, offgrid + 1);
}

}  // namespace versions_test
}  // namespace
