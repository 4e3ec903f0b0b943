// CIFLOAD end to end: both passes on a small CIF file with symbols, calls,
// names, texts and every geometry command, the cells checked through the
// cell-file dump, and the alias, layer and error files with their errors.
#include <gtest/gtest.h>

#include "tests/tools/convert_test_util.h"

using convtest::has;
using convtest::opts;

namespace {

const char kChip[] =
    "(A small test chip);\n"
    "DS 1 1 1;\n"
    "9 inv;\n"
    "L CMF;\n"
    "B 30 20 0 0;\n"
    "B 3 2 100 100;\n"
    "P 0 0 100 0 100 100 0 100;\n"
    "W 10 0 0 100 0 100 50;\n"
    "94 OUT 10 20 CMF;\n"
    "DF;\n"
    "DS 2;\n"
    "L CPG;\n"
    "C 1 MX R 0 1 T 10 20;\n"
    "B 10 10 0 0 1 1;\n"
    "DF;\n"
    "C 2;\n"
    "C 1 T 500 500;\n"
    "E\n";

}  // namespace

TEST(Cifload, TwoPassesWriteAliasThenCells) {
  e2e::TempDir dir;
  dir.write("chip.cif", kChip);
  dir.write("layers.lay", "L: CMF 8\n! the other layer is left open\n");
  auto r1 = e2e::run("cifload", dir, opts({"chip.cif"}, "top\nlayers\n"));
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  EXPECT_TRUE(has(r1.out, "File CHIP.ALI does not exist -- begin pass 1"));
  EXPECT_TRUE(has(r1.out, "There is 1 CIF layer names that is not assigned an TAVO layer number."));
  EXPECT_TRUE(has(r1.out, "Pass 1 complete"));
  std::string ali = dir.read("CHIP.ALI");
  EXPECT_TRUE(has(ali, "S:1   INV\n"));
  EXPECT_TRUE(has(ali, "T:    TOP\n"));
  EXPECT_TRUE(has(ali, "S:2   TOP#2\n"));
  EXPECT_TRUE(has(ali, "L:CMF    8\n"));
  EXPECT_TRUE(has(ali, "L:CPG    ?\n"));

  // Pass 2 refuses the '?' until the user gives a layer number.
  auto bad = e2e::run("cifload", dir, opts({"chip.cif"}, "\n\n\n"));
  EXPECT_EQ(bad.exit_code, 10);
  EXPECT_TRUE(has(bad.out, "Expected TAVO layer number"));
  ali.replace(ali.find("L:CPG    ?"), 10, "L:CPG    5");
  dir.write("CHIP.ALI", ali);
  auto r2 = e2e::run("cifload", dir, opts({"chip.cif"}, "\n\n\n"));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  EXPECT_TRUE(has(r2.out, "Conversion complete"));
  EXPECT_EQ(convtest::celldump(dir, {"INV.CEL", "TOP#2.CEL", "TOP.CEL"}), convtest::golden("convert/cifload_chip.golden"));
  EXPECT_FALSE(dir.exists("CHIP.ERR"));

  // Converting again keeps each replaced cell as its backup.
  std::string inv = dir.read("INV.CEL");
  EXPECT_FALSE(dir.exists("INV.CL1"));
  auto r3 = e2e::run("cifload", dir, opts({"chip.cif"}, "\n\n\n"));
  ASSERT_EQ(r3.exit_code, 0) << r3.out;
  EXPECT_EQ(dir.read("INV.CL1"), inv);
  EXPECT_TRUE(dir.exists("TOP.CL1"));
}

TEST(Cifload, ErrorsLostElementsAndWarnings) {
  e2e::TempDir dir;
  dir.write("bad.cif",
            "DS 1;\n"
            "B 10 10 0 0;\n"          // no layer yet: a CIF error
            "L M1;\n"
            "B 0 10 0 0;\n"           // zero area: lost
            "P 0 0 30 0 60 0;\n"      // on a line: lost
            "R 10 0 0;\n"             // a round flash is not converted
            "C 1;\n"                  // recursive
            "Q;\n"                    // unknown command
            "DF;\n"
            "C 7;\n"                  // called but never defined
            "E\n"
            "trailing\n");
  auto r1 = e2e::run("cifload", dir, opts({"bad"}, "\n\n"));
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  std::string ali = dir.read("BAD.ALI");
  ali.replace(ali.find("L:M1     ?"), 10, "L:M1     3");
  dir.write("BAD.ALI", ali);
  // Scale 3 centi-microns per unit: a CIF value of 1 is no whole division.
  auto r2 = e2e::run("cifload", dir, opts({"bad.cif"}, "3\n\n\n"));
  ASSERT_EQ(r2.exit_code, 0) << r2.out;
  std::string err = dir.read("BAD.ERR");
  EXPECT_TRUE(has(err, "*** CIF ERROR on line 2: Layer undefined. ***")) << err;
  EXPECT_TRUE(has(err, "*** ELEMENT LOST on line 4 in symbol #1.  Current layer is M1. ***")) << err;
  EXPECT_TRUE(has(err, "Box has zero area.")) << err;
  EXPECT_TRUE(has(err, "Converted polygon has 0 area")) << err;
  EXPECT_TRUE(has(err, "Recursive call of cell 1")) << err;
  EXPECT_TRUE(has(err, "Unrecognizable command.")) << err;
  EXPECT_TRUE(has(err, "WARNING: Non-blank character follows end command.")) << err;
  EXPECT_TRUE(has(err, "WARNING: Cell #7 was referenced but not defined.")) << err;
  EXPECT_TRUE(has(r2.out, "errors converting bad.cif"));
}

TEST(Cifload, AliasFileErrorsAndPrompts) {
  e2e::TempDir dir;
  dir.write("chip.cif", kChip);
  dir.write("CHIP.ALI", "S:1 INV\nS:1 AGAIN\nS:2 INV\nX: what\nL:CMF 500\n");
  auto r = e2e::run("cifload", dir, opts({"chip.cif"}, "\n\n\n"));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Symbol 1 was already assigned a cell name on line 1"));
  EXPECT_TRUE(has(r.out, "Name already assigned to symbol 1"));
  EXPECT_TRUE(has(r.out, "Line does not start with 'L:', 'S:', 'T:' or '!'"));
  EXPECT_TRUE(has(r.out, "TAVO layer number out of range [0:100]"));
  EXPECT_TRUE(has(r.out, "Top level cell was not assigned an TAVO cell name"));
  EXPECT_TRUE(has(r.out, "5 errors in alias file CHIP.ALI -- task aborted"));

  // No standard input: the first question meets the end of input.
  e2e::TempDir fresh;
  fresh.write("chip.cif", kChip);
  r = e2e::run("cifload", fresh, opts({"chip.cif"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "**** exit ****"));
  r = e2e::run("cifload", fresh, opts({"none.cif"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "*** FATAL ERROR -- Could not open file none.cif ***"));
}

TEST(Cifload, SymbolWithABadScaleStillGetsItsCell) {
  // A DS whose scale or ending is wrong is reported; the symbol's contents
  // still go to its cell (with the default scale), never to no cell at all.
  e2e::TempDir dir;
  dir.write("odd.cif",
            "DS 1 0 1;\n"          // numerator 0
            "L M1;\n"
            "B 10 10 0 0;\n"
            "DF;\n"
            "DS 2 2;\n"            // no denominator
            "L M1;\n"
            "C 1;\n"
            "DF;\n"
            "DS 3 1 2 7;\n"        // something after the scale
            "L M1;\n"
            "W 2 0 0 10 0;\n"
            "DF;\n"
            "DS 4 1 999999999;\n"  // a scale that shrinks everything
            "L M1;\n"
            "B 10 10 0 0;\n"
            "DF;\n"
            "C 2;\nC 3;\nC 4;\n"
            "E\n");
  dir.write("ODD.ALI", "T: TOP\nS:1 ONE\nS:2 TWO\nS:3 THREE\nS:4 FOUR\nL:M1 3\n");
  // A large scale answer on top of the symbol scale must not overflow.
  auto r = e2e::run("cifload", dir, opts({"odd.cif"}, "999999999\n1000\n\n"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string err = dir.read("ODD.ERR");
  EXPECT_TRUE(has(err, "Expected positive integer (numerator of scale factor).")) << err;
  EXPECT_TRUE(has(err, "Expected positive integer (denominator of scale factor).")) << err;
  EXPECT_TRUE(has(err, "Expected semicolon.")) << err;
  for (const char* cell : {"ONE.CEL", "TWO.CEL", "THREE.CEL", "FOUR.CEL", "TOP.CEL"})
    EXPECT_TRUE(dir.exists(cell)) << cell;
  std::string dump = convtest::celldump(dir, {"TWO.CEL"});
  EXPECT_TRUE(has(dump, "subcell 1 ONE")) << dump;
}

// Symbols that place each other would make cells that contain themselves:
// pass 1 stops on the loop before it writes the alias file, so pass 2 cannot
// write a cell of it.  Whether the loop is reached from the top or not.
TEST(Cifload, SymbolsThatCallEachOtherStopPassOne) {
  struct Case {
    const char* cif;
    const char* message;
  } cases[] = {
      {"DS 1;\nL M1;\nB 10 10 5 5;\nC 2;\nDF;\nDS 2;\nB 10 10 5 5;\nC 1;\nDF;\nC 1;\nE\n",
       "*** FATAL ERROR -- Recursive call of cell 1 through cell 2 ***"},
      {"DS 9;\nL M1;\nB 4 4 0 0;\nDF;\nDS 1;\nC 9;\nC 2;\nDF;\nDS 2;\nC 3;\nDF;\nDS 3;\nC 9;\nC 4;\nDF;\n"
       "DS 4;\nC 2;\nDF;\nC 1;\nE\n",
       "*** FATAL ERROR -- Recursive call of cell 2 through cells 3 and 4 ***"},
      {"DS 1;\nL M1;\nB 4 4 0 0;\nDF;\nDS 5;\nC 6;\nDF;\nDS 6;\nC 7;\nDF;\nDS 7;\nC 5;\nDF;\nC 1;\nE\n",
       "*** FATAL ERROR -- Recursive call of cell 5 through cells 6 and 7 ***"},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    dir.write("loop.cif", c.cif);
    auto r = e2e::run("cifload", dir, opts({"loop.cif"}, "\n\n"));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_FALSE(dir.exists("LOOP.ALI")) << c.message;
  }
}

// An alias file of a CIF file that changed since pass 1: pass 2 finds the loop
// once it has read the file and fails, so the cells are not to be trusted.
TEST(Cifload, SymbolsThatCallEachOtherFailPassTwo) {
  e2e::TempDir dir;
  dir.write("loop.cif", "DS 1;\nL M1;\nB 10 10 5 5;\nC 2;\nDF;\nDS 2;\nB 10 10 5 5;\nC 1;\nDF;\nC 1;\nE\n");
  dir.write("LOOP.ALI", "T: TOP\nS:1 AA\nS:2 BB\nL:M1 3\n");
  auto r = e2e::run("cifload", dir, opts({"loop.cif"}, "\n\n\n"));
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_TRUE(has(r.out, "*** FATAL ERROR -- Recursive call of cell 1 through cell 2 ***")) << r.out;
  EXPECT_FALSE(has(r.out, "Conversion complete")) << r.out;
}
