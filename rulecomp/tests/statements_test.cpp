// The statements of the rule language and their errors: each case is a rule
// source after a common head, the rule kind, and the message it stops with
// (or none when it is read).
#include <sys/stat.h>

#include <cmath>

#include "rulecomp/tests/support.h"
#include "verify/engine/rules/tagfile.h"

// The file's helpers keep a name of their own: the test program compiles
// several files to a unit.
namespace {
namespace statements_test {

using namespace rc_test;

constexpr const char* kHead =
    "INPUT LAYER 1 A\n"
    "INPUT LAYER 2 B\n"
    "INPUT LAYER 3 C\n"
    "OUTPUT LAYER 9 R\n"
    "OUTPUT POLYGON LAYER 10 M\n"
    "SCRATCH LAYER S1; S2; T\n";

// The source is a std::string because some cases are built by concatenation, such as a name of
// exactly 81 characters. The message is matched as part of the output, so a case may give just the
// telling piece of a longer text.
struct Case {
  std::string source;
  int kind;             // 0 design, 1 extraction
  const char* message;  // "" when the source is read
};

class Statements : public RuleTest {
 protected:
  // Each case is compiled on its own with the head in front, so no layer, constant or setting
  // carries over from one case to the next. The checks are EXPECT, not ASSERT: a failing case
  // prints its source and the rest still run.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Compiled r = compile(std::string(kHead) + c.source + "\n", c.kind);
      // An empty message selects the branch that wants the source read to its end. The if and else
      // stand without braces because the gtest macros are written to be used as a single statement
      // there.
      if (*c.message) EXPECT_TRUE(stops_with(r, c.message)) << c.source;
      else EXPECT_TRUE(reads(r)) << c.source;
    }
  }
};

// Many cases come in pairs that differ by one step, one side refused and the other read, to pin
// where a rule ends. NODE followed by SAME_POLYGON is read, but NODE followed by a plain
// assignment is not. Constants on one line need a semicolon between them, while inside braces a
// new line separates them as well. The last case switches FAST with two other spellings, so rule
// set names match in any letter case.
TEST_F(Statements, StatementOrderAndConstants) {
  run_cases({
      {"REM", 0, "REM is not a valid DRC operation."},
      {"AND", 0, "An operator is not expected at the beginning of a line."},
      {"STAMP A BY B MULTI = R\nCONNECT A", 0, "CONNECT rule in wrong place."},
      {"R = MIN_SPACING(A, B, 1)\nCONNECT A", 0,
       "CONNECT and STAMP rules cannot follow MIN_SPACING or MAX_SPACING checks."},
      {"R = NODE(1, A)\nCONST X = 1", 1,
       "\"NODE\" or \"SAME_POLYGON\" operations must be the last operations in the rule set."},
      {"R = NODE(1, A)\nS1 = A", 1,
       "\"NODE\" or \"SAME_POLYGON\" operations must be the last operations in the rule set."},
      {"R = NODE(1, A)\nR = SAME_POLYGON((1, 2) B)", 1, ""},
      // A negated node selection may follow a node selection; a NOT before
      // anything else may not.
      {"R = NODE(1, A)\nR = NOT SAME_POLYGON((1, 2) B)", 1, ""},
      {"R = NODE(1, A)\nS1 = NOT A", 1,
       "\"NODE\" or \"SAME_POLYGON\" operations must be the last operations in the rule set."},
      {"R = A IN_CELL X\nSTAMP A BY B MULTI = R", 0,
       "STAMP and IN_CELL rules cannot be used in the same rule set."},
      {"STAMP A BY B MULTI = R\nR = A IN_CELL X", 0,
       "STAMP and IN_CELL rules cannot be used in the same rule set."},
      {"CONST X = 1; Y = 2.5\nS1 = BLOAT(A, Y)", 0, ""},
      {"CONST X = 1 Y = 2", 0, "Semi-colon (or nothing) expected."},
      {"CONST X = 1\nCONST X = 3", 0, "Constant name has already been used."},
      {"CONST {\n X = 1\n Y = 2; Z = 3\n}", 0, ""},
      {"CONST X = Y", 0, "Not a legal constant value."},
      {"S1 = BLOAT(A, NOPE)", 0, "Real value expected."},
      {"RULESET FAST\nfast ON\nFast OFF", 0, ""},
  });
  // The table checks the message itself. This checks the explanation printed with it, which lists
  // the earlier statements that block a CONNECT; STAMP is the one this source contains.
  Compiled c = compile(std::string(kHead) + "STAMP A BY B MULTI = R\nCONNECT A\n");
  EXPECT_NE(c.console.find("A connect rule cannot follow any of the following rules:\n     STAMP\n"),
            std::string::npos);
}

// The layer kind decides several of these. Setting S1 twice without a use in between is refused,
// since the first contents would be lost, but the same two statements on the output layer R are
// read. M takes BLOAT and refuses MINWIDTH. TOUCHING between a layer and itself is an error unless
// a TEXT condition is given. The rule kind matters too: MINWIDTH is refused for kind 1, and NODE
// for kind 0.
TEST_F(Statements, Assignments) {
  run_cases({
      {"S1 = A AND A", 0, "You cannot take the logical operation of a layer with itself."},
      {"S1 = A A", 0, "Logical operator expected."},
      {"S1 = A ;", 0, ""},
      {"S1 = A AND", 0, "Second layer missing."},
      {"S1 =", 0, "Unexpected end of assignemnt."},
      {"S1 = 5", 0, "Layer name or keyword expected."},
      {"NONE = A", 0, "Undeclared layer name or misspelled keyword."},
      {"S1 = A NOT B", 0, "Logical operator expected."},
      {"S1 = A NOT X", 0, "Misspelled keyword or undefined layer."},
      {"S1 = NOT BLOAT(A, 1)", 0, "\"BLOAT\" cannot be preceeded by \"NOT\"."},
      {"R = NOT EXTENT(A)", 0, "\"EXTENT\" cannot be preceeded by \"NOT\"."},
      {"R = NOT INPUT", 0, "This word misspelled or misplaced."},
      {"R = LAYER", 0, "LAYER is not a valid DRC operation."},
      {"R = NODE(1)", 0, "NODE is not a valid DRC operation."},
      {"R = NOT NODE(1, A)", 0, "NODE is not a valid DRC operation."},
      {"R = MINWIDTH(A, 1)", 1, "MINWIDTH is not a valid ZARN operation."},
      {"M = MINWIDTH(A, 1)", 0, "A mask layer connot be set to this operation."},
      {"M = BLOAT(A, 1)", 0, ""},
      {"R = MINAREA(A, 4)", 0, "/BORDER parameter missing."},
      {"S1 = A TOUCHING A", 0, "TOUCHING/OVERLAPPING operations are not allowed between a layer and itself."},
      {"S1 = A TOUCHING A TEXT = \"X\"", 0, ""},
      {"S1 = A TOUCHING 2:1 B", 0, "Upper limit is less than lower limit."},
      {"S1 = A TOUCHING B\nS1 = A", 0, "was set,\nthen overwritten before previous contents were used."},
      {"R = A TOUCHING B\nR = A", 0, ""},
      {"S1 = T", 0, "Layer was never generated."},
      {"R = MINWIDTH(A, 1)\nS1 = R", 0, "A layer of error lines is not allowed to the right of an ="},
      {"A = B", 0, "An input layer cannot be reset."},
      {"S1 = BLOAT(0, 1)", 0, "Layer name expected."},
      {"R = MINWIDTH(A, 1 /5)", 0, "/DET, /~DET, or /LENGTH expected."},
      {"R = MINWIDTH(A, 1 /WIDE)", 0, "Invalid option keyword."},
      {"R = MINWIDTH(A, 1 /DET /~DET /DET)", 0, "Too many options"},
      {"R = MIN_SPACING(A/CAP=45, B, 1)", 0, "CAP must be >=90"},
      {"R = MIN_SPACING(A, B, 1) NOT = S1", 0, "End of line expected."},
  });
  // A missing /BORDER prints a longer explanation besides its short message. One phrase from it
  // and its closing words are looked for, so the text between them may change without breaking the
  // test.
  Compiled c = compile(std::string(kHead) + "R = MINAREA(A, 4)\n");
  EXPECT_NE(c.console.find("The MIN_AREA rule must include"), std::string::npos);
  EXPECT_NE(c.console.find("it runs considerably more slowly."), std::string::npos);
}

TEST_F(Statements, LogicalSensesAndSpacingDefaults) {
  // ASSERT is needed here, because the lines below index into the actions and would read past the
  // end of the vector if the source had not compiled.
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                            "S1 = A\nS2 = NOT S1\nT = A AND NOT B\nR = NOT T OR NOT S2\n")));
  // The call takes no compile result: it reports on the last compile, so the actions must be
  // fetched before the next one. Each of the four assignments gives one action, in source order.
  auto v = actions();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(int(v[0].opcode), 2);
  EXPECT_EQ(int(v[0].sense_1), 1);
  EXPECT_EQ(int(v[0].in_layer_2), 0);
  // The NOT of a lone layer lives in the opcode: S2 = NOT S1 becomes opcode 7 and sense_1 stays 1,
  // where the plain copy S1 = A is opcode 2. Code that looked only at the sense would take this
  // action for a copy.
  EXPECT_EQ(int(v[1].opcode), 7);
  EXPECT_EQ(int(v[1].sense_1), 1);
  // With two operands a NOT clears the sense of its own layer instead. A AND NOT B keeps opcode 4
  // and has sense_2 0; NOT T OR NOT S2 keeps opcode 5 and has both senses 0.
  EXPECT_EQ(int(v[2].opcode), 4);
  EXPECT_EQ(int(v[2].sense_2), 0);
  EXPECT_EQ(int(v[3].opcode), 5);
  EXPECT_EQ(int(v[3].sense_1), 0);
  EXPECT_EQ(int(v[3].sense_2), 0);

  // perp, over, cross, tee: all on; IN on the first layer: perp off, over on,
  // cross and tee off; INTER as well: cross, tee and over on.
  struct Spacing {
    // The text between the parentheses of MIN_SPACING, layers and distance included, so that an
    // option can follow either the layer or the distance.
    const char* options;
    int perp, over, cross, tee;
  };
  for (const Spacing& s : {Spacing{"A, B, 1.5", 1, 1, 1, 1}, Spacing{"A/IN, B, 1.5", 0, 1, 0, 0},
                           Spacing{"A/IN, B, 1.5 /INTER", 0, 1, 1, 1}}) {
    ASSERT_TRUE(reads(compile(std::string(kHead) + "R = MIN_SPACING(" + s.options + ")\n"))) << s.options;
    // The at(0) throws when there is no such action, which fails the test rather than reading
    // beyond the vector. The four flags are 16-bit fields at offsets 74 to 80. The field at 82 is
    // 1 in all three cases, so neither IN nor INTER touches it.
    auto a = actions_of(21).at(0);
    EXPECT_EQ(a.i16(74), s.perp) << s.options;
    EXPECT_EQ(a.i16(76), s.over) << s.options;
    EXPECT_EQ(a.i16(78), s.cross) << s.options;
    EXPECT_EQ(a.i16(80), s.tee) << s.options;
    EXPECT_EQ(a.i16(82), 1) << s.options;
  }

  // Two MAXSPACING statements: 43, 44, 43, 44 with their own numbers and
  // indexes, the indexes shared with the touching operations.
  ASSERT_TRUE(reads(compile(std::string(kHead) +
                            "R = MAX_SPACING(A, B, 3)\nS1 = A TOUCHING B\nR = MAX_SPACING(B, C, 4)\n")));
  auto m1 = actions_of(43), m2 = actions_of(44);
  ASSERT_EQ(m1.size(), 2u);
  ASSERT_EQ(m2.size(), 2u);
  // The field at 104 numbers the MAX_SPACING statements from 1, and the TOUCHING between them does
  // not count.
  EXPECT_EQ(int(m1[0].i16(104)), 1);
  EXPECT_EQ(int(m1[1].i16(104)), 2);
  // The field at 102 ties the two steps of one statement together: a 43 and its 44 must carry the
  // same index, or the second step would belong to another statement's first.
  EXPECT_EQ(int(m1[0].i16(102)), int(m2[0].i16(102)));
  EXPECT_EQ(int(m1[1].i16(102)), int(m2[1].i16(102)));
  EXPECT_LT(int(m1[0].i16(102)), int(m1[1].i16(102)));
  // The TOUCHING statement stands between the two MAX_SPACING statements and gets index 1, which
  // shows that both kinds draw from one counter. The operations keep this index at offset 52, not
  // 102.
  EXPECT_EQ(actions_of(10).at(0).i16(52), 1);
}

TEST_F(Statements, CheckOperands) {
  // The operand list is left open on purpose. A case closes it with a parenthesis to get exactly
  // 10 ranges, which are read, or appends an eleventh, which is refused.
  std::string ranges = "R = IS_BOX(A";
  for (int k = 0; k < 10; ++k) ranges += ", (1, 2)";
  // Limits are tested on both sides where it matters: a node label of 80 characters is read and
  // one of 81 is not, and a hole fraction of 0 to 1 is read while 1.5 is not. A statement may go
  // on in the next line inside its parentheses, even when that line begins with the comma. A cell
  // name starting with @ depends on the rule kind for @DEV, but X|@MAIN is read in kind 0.
  run_cases({
      {ranges + ")", 0, ""},
      {ranges + ", (3, 4))", 0, "More than 10 ranges."},
      {"R = ASPECTRATIO(A, 5, (1,1),(1,1),(1,1),(1,1),(1,1),(1,1),(1,1),(1,1),(1,1),(1,1),(1,1))", 0,
       "More than 10 ratios."},
      {"R = IS_BOX(A, (1, 2)\n  , (3, 4))", 0, ""},
      {"R = IS_CIRCLE(A, R = 5:4, N = 8, EPS = 1)", 0, "Maximum radius less then minimum."},
      {"R = IS_CIRCLE(A, R = 4:5, N = 8)", 0, "Missing specification."},
      {"R = IS_CIRCLE(A, R = 4:5, N = 8, EPS = 1, POLYINSIDE, POLYOUTSIDE)", 0,
       "POLYINSIDE already specified."},
      {"R = IS_CIRCLE(A, RAD = 4:5)", 0, "\")\" or circle parameter keyword expected."},
      {"R = IS_CIRCLE(A, P)", 0, "Ambiguous keyword."},
      {"R = HOLE_AREA_FRACTION(A, 0.2, 1.5)", 0, "Maximum hole fraction between 0 and 1 expected."},
      {"R = HOLE_AREA_FRACTION(A, 0, 1)", 0, ""},
      {"R = HOLE_AREA_FRACTION(A, 0, 1 /EDGE=1)", 0, "BORDER expected."},
      {"R = NODE(\"" + std::string(81, 'N') + "\")", 1, "Node label must be at most 80 characters."},
      {"R = NODE(\"" + std::string(80, 'N') + "\")", 1, ""},
      {"R = NOT NODE(5)", 1, "You cannot use a NOT option without explicitly naming layers."},
      {"R = NODE(5) NOT = S1", 1, "You cannot use a NOT option without explicitly naming layers."},
      {"R = SAME_POLYGON(5)", 1, "Position expected."},
      {"R = A IN_CELL AB-C", 0, "The character '-' is not allowed in a cell name."},
      {"R = A IN_CELL @DEV", 1, ""},
      {"R = A IN_CELL @DEV", 0, "The character '@' is not allowed in a cell name."},
      {"R = A IN_CELL X|@MAIN", 0, ""},
      {"R = EXTENT(A)\nR = EXTENT_IN", 0, ""},
      {"S1 = ISLANDS A", 0, ""},
  });
  // A range written (2, 3:4) and the circle and hole fields.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "R = BOUNDS(A, (2, 3:4))\n")));
  // Each range is stored as two pairs of lower and upper limit. A single value fills both limits,
  // so (2, 3:4) gives 2, 2 and then 3, 4.
  auto b = actions_of(33).at(0);
  EXPECT_EQ(double(b.f64(64)), 2);
  EXPECT_EQ(double(b.f64(72)), 2);
  EXPECT_EQ(double(b.f64(80)), 3);
  EXPECT_EQ(double(b.f64(88)), 4);
  ASSERT_TRUE(reads(compile(std::string(kHead) + "R = NOT IS_CIRCLE(A, R = 10:20, N = 8, EPS = 1)\n")));
  auto c = actions_of(41).at(0);
  // NOT leaves out_layer at 0 and puts the result layer in out_layer_2. The operation is the same;
  // only the output that receives the result changes.
  EXPECT_EQ(int(c.out_layer), 0);
  EXPECT_EQ(int(c.out_layer_2), layer_number("R"));
  // N = 8 gives a lower limit alone, so the upper limit is filled with the largest 32-bit integer,
  // which means no limit.
  EXPECT_EQ(int(c.i32(72)), 2147483647);
  EXPECT_EQ(int(c.u8(84)), 1);  // twice the radius reaches beyond MAXCIRCLEREACH

  // Two relations of one pair share the first step.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "S1 = A TOUCHING B\nS2 = A NOT TOUCHING B\nR = S1 OR S2\n")));
  auto first = actions_of(10), second = actions_of(11);
  // The pair A, B is examined once, by one action of opcode 10, and each relation then adds its
  // own opcode 11. The second steps find the shared first step by the index at offset 52, so both
  // must hold the same one.
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(int(second[0].i16(52)), int(second[1].i16(52)));
  // The negated relation S2 is selected through out_layer_2, as with the circle above, which is
  // why it can share the first step with the plain one.
  EXPECT_EQ(int(second[1].out_layer), 0);
  EXPECT_EQ(int(second[1].out_layer_2), layer_number("S2"));
}

// The fraction must be above 0 but may be exactly 1. MARGIN sets all four sides at once, so it
// collides with LEFTMARGIN in either order, and the left side is the one named in the message. The
// last case ends inside the braces, so the end of the file is what stops it.
TEST_F(Statements, FillSpecification) {
  run_cases({
      {"R = MIN_FILL { A, 0 }", 0, "Fill in fraction must be greater than zero, less than or equal 1.0"},
      {"R = MIN_FILL { A, 1, TAVO }", 0, ""},
      {"R = MIN_FILL { A, 0.5, MARGIN = 5, LEFTMARGIN = 2, TAVO }", 0, "Left already specified."},
      {"R = MIN_FILL { A, 0.5, LEFTMARGIN = 2, MARGIN = 5 }", 0, "Left already specified."},
      {"R = MIN_FILL { A, 0.5, MARGIN = -1 }", 0, "Margin must be >= 0"},
      {"R = MIN_FILL { A, 0.5, XP = 30, DX = 20 }", 0, "XP must be <= DX"},
      {"R = MIN_FILL { A, 0.5, WIBBLE }", 0, "Specification expected."},
      {"R = MIN_FILL { A, 0.5, EXTENT = B, SHOW }", 0, ""},
      {"R = MIN_FILL { A, 0.5,\n  TAVO", 0, "Unexpected end of file"},
  });
  // Two of the four margins are given. The message must list just the other two, right and bottom,
  // and nothing about the sides that were set.
  Compiled c = compile(std::string(kHead) + "R = MIN_FILL { A, 0.5, LEFTMARGIN = 2, TOPMARGIN = 2, TAVO }\n");
  EXPECT_TRUE(stops_with(c, "MIN_FILL specification incomplete."));
  EXPECT_NE(c.console.find("Either all margins or no margins must be specified.\nRight margin not "
                           "specified.\nBottom margin not specified.\n"),
            std::string::npos);
  c = compile(std::string(kHead) + "R = MIN_FILL { A, 0.5, XP = 1, TAVO }\n");
  EXPECT_NE(c.console.find("All or none of XP, YP, DX, DY must be specified.\nYP margin not specified.\n"
                           "DX margin not specified.\nDY margin not specified.\n"),
            std::string::npos);
  // Leaving out the type of box is no error: the source is read and a notice is printed. The type
  // byte at 142 is then 1.
  c = compile(std::string(kHead) + "R = MIN_FILL { A, 0.5, MARGIN = 5 }\n");
  ASSERT_TRUE(reads(c));
  EXPECT_NE(c.console.find("The type of box to be checked was not specified."), std::string::npos);
  auto f = actions_of(47).at(0);
  EXPECT_EQ(int(f.u8(142)), 1);
  // Offset 84 is the last of the four margin fields, so the value 5 there shows that MARGIN
  // reached all the way through them.
  EXPECT_EQ(double(f.f64(84)), 5);
  // The mark is set although the source names no EXTENT. It is read from the shared parameters,
  // which hold the values of the last compile.
  EXPECT_EQ(int(rulecomp::params.extent_used), 1);
}

TEST_F(Statements, RuleSetsAndSettings) {
  // Eleven names in one RULESET statement, SET0 to SET10, one more than the maximum of 10.
  std::string eleven = "RULESET";
  for (int k = 0; k < 11; ++k) eleven += " SET" + std::to_string(k);
  // Names of rule sets share a space with layers, so RULESET A clashes with the layer of the head.
  // A set starts off: turning Y off before it was ever on is an error, as is turning X on twice.
  // SAVE and NOSAVE exclude each other even when they name different layers. Lists in braces may
  // be separated by new lines, semicolons or both.
  run_cases({
      {eleven, 0, "10 rule sets (the maximum) have already been specified."},
      {"RULESET " + std::string(32, 'Q'), 0, "A rule set name must be at most 31 characters."},
      {"RULESET " + std::string(31, 'Q'), 0, ""},
      {"RULESET A", 0, "A has been used as a layer name."},
      {"RULESET X, Y\nX ON\nX ON", 0, "Rule set X is already on."},
      {"RULESET X, Y\nY OFF", 0, "Rule set Y is not on."},
      {"RULESET X\nX MAYBE", 0, "ON or OFF expected."},
      {"MINMEMORY = 0", 0, "Min memory must be positive."},
      {"WIREWIDTH = -1", 0, "Wire width must be positive."},
      {"COMMENT A B C D E", 1, "More than 4 comment prefixes."},
      {"COMMENT ABCDEFGH", 1, "Comment prefix longer than 7 characters."},
      {"FLATTEN X\nNOFLATTEN X", 0, "Cell has already been set FLATTEN."},
      {"FLATTEN {\n X\n Y }", 0, ""},
      {"SAVE A\nNOSAVE B", 1, "Saves for specific layer(s) have already been requested.\nYou cannot mix SAVE and NOSAVE"},
      {"SAVE { A; B\n C }", 1, ""},
  });
  ASSERT_TRUE(reads(compile(std::string(kHead) + "MINMEMORY 64\nWIREWIDTH = 0.25\nCOMMENT $ \"//\"\n", 1)));
  // The first setting is written without an equals sign and the second with one, and both are
  // read. The quoted comment prefix is stored without its quotes.
  EXPECT_EQ(double(rulecomp::params.min_memory), 64.0);
  EXPECT_EQ(double(rulecomp::params.wire_width), 0.25);
  EXPECT_EQ(int(rulecomp::params.comment_prefix_count), 2);
  EXPECT_STREQ(rulecomp::params.comment_prefixes[1], "//");
  // An action belongs to the sets that are on when it is added.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "RULESET X, Y\nX ON\nS1 = A\nY ON\nX OFF\nS2 = B\n")));
  auto v = actions();
  // Index 0 is X and index 1 is Y, in the order of the RULESET statement. S1 = A is added while X
  // alone is on. By the time S2 = B is added, Y has been turned on and X off, so it belongs to Y
  // alone. Switching a set later does not change actions added before.
  EXPECT_EQ(int(v[0].in_rule_set[0]), 1);
  EXPECT_EQ(int(v[0].in_rule_set[1]), 0);
  EXPECT_EQ(int(v[1].in_rule_set[0]), 0);
  EXPECT_EQ(int(v[1].in_rule_set[1]), 1);
}

TEST_F(Statements, ConnectStampTextAndNets) {
  // Builds a list of 214 target layers, one more than the 213 allowed. The layers must be declared
  // and then generated before the ATTACH, otherwise the source would stop with an earlier error
  // and never reach the limit; hence the order layers, made, many.
  std::string many = "S1 = A\nATTACH TEXT S1 {";
  std::string layers = "SCRATCH LAYERS {";
  for (int k = 0; k < 214; ++k) layers += "\n L" + std::to_string(k);
  layers += " }\n";
  for (int k = 0; k < 214; ++k) many += "\n L" + std::to_string(k);
  std::string made;
  for (int k = 0; k < 214; ++k) made += "L" + std::to_string(k) + " = B\n";
  // The first STAMP of a layer must name its multi-stamp layer, and a later one may not name it
  // again. SAFE_CELL may be repeated for another cell but not for the same one, and cannot be
  // mixed with DANGER_CELL. After 286ONLY TOEND the lines up to END286 are skipped unread, so
  // GARBAGE does no harm, but a missing END286 stops the run. Plain 286ONLY needs no END286.
  run_cases({
      {"CONNECT A B BY A", 0, "Rules run aborted."},
      {"STAMP A BY B MULTI = R\nSTAMP A BY C MULTI = S1", 0,
       "Multi-stamp layer was specified the first time layer A[1] was stamped."},
      {"STAMP A BY B", 0, "At least the multi-stamp error layer must be specified."},
      {"STAMP A BY B MULTI = R ERR = S1", 0, "(ERR specifies both no and multi stamps.)"},
      {"STAMP A BY B COUNT = R", 0, "ERR, MULTI, or NONE expected."},
      {layers + made + many + "\n}", 0, "Text may be attached to at most 213 layers."},
      {"DANGER_CELL X\nALLSAFE", 0, "Danger for specific cell(s) has already been requested."},
      {"SAFE_CELL X\nSAFE_CELL Y", 0, ""},
      {"SAFE_CELL X\nSAFE_CELL X", 0, "Cell has already set SAFE."},
      {"SAFE_CELL X\nDANGER_CELL Y", 0, "SAFE for specific cell(s) have already been requested.\nYou cannot mix DANGER and SAFE"},
      {"ALLDANGER\nALLDANGER", 0, "Danger all has already been requested."},
      {"SAFE_LAYER A", 0, "Layer A is an input layer."},
      {"SAFE_LAYER S1\nDANGER_LAYER S1", 0, "Layer S1 already set safe."},
      {"LABEL A; B", 1, ""},
      {"MUST LAYER A", 1, "\"LABEL\" expected"},
      {"286ONLY TOEND\nGARBAGE\nEND286\nS1 = A", 0, ""},
      {"286ONLY\nGARBAGE\nS1 = A", 0, ""},
      {"286ONLY LATER", 0, "\"TOEND\" (or nothing) expected."},
      {"286ONLY TOEND\nGARBAGE", 0, "END286 NOT FOUND"},
  });
  // A repeated stamp takes the group of the first.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "S1 = A TOUCHING B\nSTAMP A BY B MULTI = R\nSTAMP A BY C\n")));
  // The second STAMP has no MULTI and is still read, because the first stamp of A already named
  // the error layer. Both carry the same index at offset 52, so they work as one group.
  auto stamps = actions_of(27);
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(int(stamps[0].i16(52)), int(stamps[1].i16(52)));
  EXPECT_EQ(int(stamps[0].i16(52)), 1);  // the touching operation took index 0
  // A one-layer CONNECT connects the layer with itself.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "CONNECT A\n")));
  auto c = actions_of(14).at(0);
  // The layer stands in both input fields, so a later step that expects a pair needs no special
  // case for a missing second layer.
  EXPECT_EQ(int(c.in_layer_1), int(c.in_layer_2));
  // Net names keep their case; a ':' belongs to the name.
  ASSERT_TRUE(reads(compile(std::string(kHead) + "UNCONNECTED { Vdd; a:b\n gnd }\nDISJOINT clk\n", 1)));
  // The call that fills this buffer is given no size, so the array must be at least as large as an
  // item of the lists read here.
  char name[31];
  // Items count from 0, so item 1 is the second name. The three names are separated by a semicolon
  // and by a new line, while the colon in a:b separates nothing.
  runtime::get_item(rulecomp::st.unconnected_nets, 1, name, "test");
  EXPECT_STREQ(name, "a:b");
  EXPECT_EQ(int(runtime::number_of_items(rulecomp::st.unconnected_nets, "test")), 3);
  runtime::get_item(rulecomp::st.disjoint_nets, 0, name, "test");
  EXPECT_STREQ(name, "clk");
  EXPECT_EQ(int(layer_named("A").id.net_label_kind), 0);
}

// Most settings may be given once. BORDER is kept per pass, so the plain form and the form for
// pass 3 can stand together, but a second value for the same pass is refused. Zero is allowed for
// MAX_COUNT but not for PANELX, and the bounds of BLOAT_ANGLE are themselves excluded, so 180
// fails. PANEL_VERTICES and PANELX rule each other out.
TEST_F(Statements, SingleValues) {
  run_cases({
      {"BORDER (3) = 0.5\nBORDER = 1.0", 0, ""},
      {"BORDER (3) = 0.5\nBORDER (3) = 1", 0, "Pass 3 border has already been set."},
      {"BORDER (21) = 1", 0, "Pass number must be between 1 and 20"},
      {"BORDER = 1\nBORDER 2", 0, "Border has already been set."},
      {"BORDER = -1", 0, "Border must be positive or zero."},
      {"MIN_BORDER = 1", 0, ""},
      {"PANEL_VERTICES 100\nPANELX 5", 0, "Panel vertices already have been set."},
      {"PANELX 5\nPANELX 6", 0, "Panel x dimension has already been set."},
      {"PANELX 0", 0, "Panel dimesnion must be positive."},
      {"NO_WARN_ACUTE\nWARN_ACUTE 5", 0, "Acute angle warning has been canceled with NO_WARN_ACUTE."},
      {"WARN_ACUTE = -1", 0, ""},
      {"WARN_ACUTE 5\nWARN_ACUTE 6", 0, "Acute angle warning layer has already been set to 5."},
      {"MAX_COUNT = 0", 0, ""},
      {"MAX_COUNT = -1", 0, "Not a maximum error count."},
      {"BLOAT_ANGLE 180", 0, "Angle must be >0, <180."},
      {"BAD_POLY 256", 0, "Not a legal layer number."},
      // A setting given twice is marked at the second value.
      {"BAD_POLY 5\nBAD_POLY 6", 0, "BAD_POLY <6>\nBad poly layer has already been set to 5\n."},
      {"SKIPPED_POLY 5\nSKIPPED_POLY = 6", 0, "SKIPPED_POLY = <6>\nBad poly layer has already been set to 5\n."},
      {"ERROR_LAYER 5\nERROR_LAYER 6", 0, "ERROR_LAYER <6>\nError layer has already been set."},
      {"DEVICE_LAYER 1", 1, "Layer 1 already in use as A"},
      {"PAD_SIZE 0", 1, "Pad dimesnion must be positive."},
      {"CUT_RESOLUTION 1\nCUT_RESOLUTION 2", 0, "Cut resolution has already been set."},
      {"LIST NODES", 1, ""},
      {"DETAIL MAYBE", 0, "Invalid detail option."},
      {"INCLUDE NOWHERE", 0, "File does not exist."},
      {"MAX_REACH = -1", 0, "Not a legal max reach."},
  });
  ASSERT_TRUE(reads(compile(std::string(kHead) + "BORDER (3) = 0.5\nBORDER = 1.0\nBLOATANGLE 90\n"
                                                 "S1 = BLOAT(A, 1)\n")));
  // Element 0 holds the BORDER given without a pass, and elements from 1 on belong to the passes.
  // A pass without its own value keeps -1, which cannot be mistaken for a setting because a
  // negative border is refused.
  EXPECT_EQ(double(rulecomp::params.pass_border[3]), 0.5);
  EXPECT_EQ(double(rulecomp::params.pass_border[0]), 1.0);
  EXPECT_EQ(double(rulecomp::params.pass_border[1]), -1.0);
  // BLOATANGLE set before the BLOAT is copied into the action at offset 60, in place of the 44.9
  // that the field holds when no angle is given.
  EXPECT_EQ(actions_of(9).at(0).f64(60), 90.0);
}

TEST_F(Statements, IncludedFiles) {
  ::mkdir("sub", 0755);
  // The contents are seven bytes long with the new line, which is the size checked further down.
  // Change the text and that number must change with it.
  write("sub/More.rul", "S1 = A\n");
  // The INCLUDE below names this file without its extension, so the compiler has to supply one and
  // still find the lower-case .rul.
  write("Other.rul", "S2 = B\n");
  // Directories and letter case of the name are kept; the included lines
  // follow the INCLUDE line.
  Compiled c = compile(std::string(kHead) + "INCLUDE sub/More.rul\nINCLUDE Other\nR = S1 OR S2\n");
  ASSERT_TRUE(reads(c));
  // One action from each included file and one for R. The last statement is legal only because the
  // included lines were compiled before it and had generated S1 and S2.
  EXPECT_EQ(actions().size(), 3u);
  // The rules file itself is item 0, which makes the first included file item 1.
  EXPECT_EQ(int(runtime::number_of_items(rulecomp::st.input_files, "test")), 3);
  rulecomp::rf::InputFileRecord rec;
  runtime::get_item(rulecomp::st.input_files, 1, &rec, "test");
  // The name sits in a field of fixed width, so the field's size is passed along to bound the
  // read.
  std::string name = rulecomp::rf::fixed_text(rec.file_name, sizeof rec.file_name);
  EXPECT_EQ(name, platform::absolute_path("sub/More.rul"));
  EXPECT_EQ(int(rec.size), 7);
  // The file is written during the run, so its date can be bounded but not compared with a fixed
  // value.
  EXPECT_GT(int(rec.date), 20000101);
  EXPECT_NE(int(rec.date_text[0]), 0);
  // At most 11 rule files: the rules file and ten more.
  std::string includes;
  // Eleven included files and the rules file make twelve, one above the limit. Each file defines a
  // constant of its own name, because a repeated name would stop the compilation before the limit
  // is reached.
  for (int k = 0; k < 11; ++k) {
    write("I" + std::to_string(k) + ".RUL", "CONST C" + std::to_string(k) + " = 1\n");
    includes += "INCLUDE I" + std::to_string(k) + "\n";
  }
  c = compile(std::string(kHead) + includes);
  EXPECT_TRUE(stops_with(c, "makes more than 11 rule files"));
}

// The expected text runs from the marked line across the new line into the message, so a mark on
// the wrong token fails even when the message is right. The mark falls on the token that breaks
// the rule, not on the start of the statement: the fifth plus sign when six layers are combined,
// the second "X" when two pins share a label. The device cell name has 35 characters, one above
// its limit.
TEST_F(Statements, ErrorsAreMarkedAtTheirToken) {
  // One error of each kind of statement: the line as printed, with the
  // token that stops the compilation between '<' and '>', and the message.
  run_cases({
      {"REM", 0, "<REM>\nREM is not a valid DRC operation."},
      {"INPUT LAYER 11+12+13+14+15+16 C", 0,
       "INPUT LAYER 11+12+13+14+15<+>16 C\nAt most 5 TAVO layers my be combined on input."},
      {"INPUT LAYER 11 NOT C", 0, "INPUT LAYER 11 NOT <C>\n\"INCELL\" expected"},
      {"R = NOT BLOAT(A, 1)", 0, "R = NOT <BLOAT>(A, 1)\n\"BLOAT\" cannot be preceeded by \"NOT\"."},
      {"R = S1", 0, "R = <S1>\nLayer was never generated."},
      {"R = MIN_SPACING(A/CAP=80, B, 1)", 0, "R = MIN_SPACING(A/CAP=<80>, B, 1)\nCAP must be >=90"},
      {"R = IS_CIRCLE(A, R = 5:4, N = 8, EPS = 0.1)", 0,
       "R = IS_CIRCLE(A, R = 5:<4>, N = 8, EPS = 0.1)\nMaximum radius less then minimum."},
      {"R = A TOUCHING 2:1 B", 0, "R = A TOUCHING 2:<1> B\nUpper limit is less than lower limit."},
      {"RULESET A1\nA1 ON\nA1 ON", 0, "A1 <ON>\nRule set A1 is already on."},
      {"R = MIN_FILL { A, 0.5, XP = 10, DX = 5, TAVO }", 0,
       "R = MIN_FILL { A, 0.5, XP = 10, DX = <5>, TAVO }\nXP must be <= DX"},
      {"BRIDGE { BRIDGE = A, POSTS = A }", 0, "BRIDGE { BRIDGE = A, POSTS = <A> }\nBRIDGE and POSTS set to the same layer."},
      {"BORDER (21) = 1", 0, "BORDER (<21>) = 1\nPass number must be between 1 and 20"},
      {"STAMP A BY B MULTI = R\nSTAMP A BY C MULTI = M", 0,
       "STAMP A BY C <MULTI> = M\nMulti-stamp layer was specified the first time layer A[1] was stamped."},
      {"TRANSISTOR P ID = A X = B", 1,
       "TRANSISTOR P ID = A <X> = B\nTransitor component name (ID, GATE, S$D, or BULK) expected."},
      {"DEVICE D ID = A {\n B 2 /POLYGONS\n PINS = A B \"X\" B \"X\"\n}", 1,
       " PINS = A B \"X\" B <\"X\">\nPins 2 and 3 have the same label."},
      {"DEVICE_CELL ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678 CELL X /VALUE_LAYER = 0 /PINS = B \"P\"", 1,
       "DEVICE_CELL <ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678> CELL X /VALUE_LAYER = 0 /PINS = B \"P\"\n"
       "Device cell name more then 34 characters."},
  });
}

}  // namespace statements_test
}  // namespace
