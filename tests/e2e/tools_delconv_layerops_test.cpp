// delconv on .DEL cell files made by the test tool cellmake (the answers come
// from standard input, as lines), and layerops: the rule files of every
// operation, that the rule compiler takes them, and the refused command lines
// with an earlier rule file left as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "tests/e2e/tools_test_util.h"

namespace {

using toolstest::has;
using toolstest::run_tool;

// Cell files of the given cells, renamed to the .DEL names.
void del_files(const e2e::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& cells) {
  std::string description;
  // Each cell gets one box. For the pair PRINTER and P.DEL the text is "cell PRINTER" and a box
  // line, and the resulting PRINTER.CEL is then renamed to P.DEL.
  for (const auto& c : cells) description += "cell " + c.first + "\nbox 1 0 0 10 10\n";
  dir.write("description", description);
  // A failed ASSERT leaves this helper but not the calling test, which then goes on without its
  // .DEL files.
  ASSERT_EQ(toolstest::run_test_tool("cellmake", dir, {"description"}).exit_code, 0);
  for (const auto& c : cells) platform::rename_file(dir.file(c.first + ".CEL"), dir.file(c.second));
  // The description has to go because callers count the directory's entries.
  platform::remove_file(dir.file("description"));
}

}  // namespace

TEST(Delconv, ConvertsAndAsks) {
  e2e::TempDir dir;
  del_files(dir, {{"LONG_CELL_NAME_ONE", "ONE.DEL"}, {"LONG_CELL_NAME_TWO", "TWO.DEL"}});
  // At 200 bytes the file is long enough to be rejected for its header's content; the 100-byte
  // file in the next test is rejected for its length instead.
  dir.write("BAD.DEL", std::string(200, 'x'));
  std::string one = dir.read("ONE.DEL");

  // N at the first question: nothing is written.
  e2e::RunResult r = run_tool("delconv", dir, {}, "n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "**** DO NOT RUN THIS PROGRAM IN AN TAVO32 LIBRARY DIRECTORY ****"));
  EXPECT_TRUE(has(r.out, "Continue (Y or N)? "));
  // The three entries are ONE.DEL, TWO.DEL and BAD.DEL, so no .CEL file has appeared.
  EXPECT_EQ(dir.list().size(), 3u);
  // End of input at the question.
  r = run_tool("delconv", dir, {});
  // Running out of input counts as an error, whereas the answer N above ends with 0.
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Continue (Y or N)? **** exit ****\n"));

  // A file that fails makes the run fail, after the others were converted.
  r = run_tool("delconv", dir, {}, "Y\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "\nImproper header in file: BAD.DEL\nHit any key to continue.\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Converting ONE.DEL => LONG_CELL_NAME_ONE.CEL\n"));
  EXPECT_TRUE(has(r.out, "Summary:\n     3 .DEL file(s) found\n     2 file(s) successfully converted\n"
                         "     1 FILE(S) WERE NOT BE CONVERTED\n"))
      << r.out;
  EXPECT_EQ(dir.read("LONG_CELL_NAME_ONE.CEL"), one);  // copied unchanged
  EXPECT_TRUE(dir.exists("LONG_CELL_NAME_TWO.CEL"));

  // The outputs exist now: N keeps one, Y replaces the other.
  dir.write("LONG_CELL_NAME_ONE.CEL", "older");
  // The first y answers the opening question, n keeps the output of ONE.DEL and the last y
  // replaces that of TWO.DEL. The failure of BAD.DEL takes none of these lines, although its
  // message asks for a key.
  r = run_tool("delconv", dir, {}, "y\nn\ny\n");
  EXPECT_TRUE(has(r.out, "\n****** .CEL file already exists ******\n   Input file:  ONE.DEL  ")) << r.out;
  EXPECT_TRUE(has(r.out, "   Output file: LONG_CELL_NAME_ONE.CEL  "));
  EXPECT_TRUE(has(r.out, "Overwrite existing .CEL file (Y, N, or Q)? n\n"));
  // The kept file still counts as found but not as converted, which leaves TWO.DEL as the single
  // success.
  EXPECT_TRUE(has(r.out, "     3 .DEL file(s) found\n     1 file(s) successfully converted\n")) << r.out;
  EXPECT_EQ(dir.read("LONG_CELL_NAME_ONE.CEL"), "older");
  // Q stops at once: the file asked about counts as found, the rest not at all.
  r = run_tool("delconv", dir, {}, "y\nx\nq\n");
  // The x is no valid answer, so the program reads on until q without printing the question again.
  // The two files found are BAD.DEL and ONE.DEL; TWO.DEL is not reached.
  EXPECT_TRUE(has(r.out, "? x\nq\nSummary:\n     2 .DEL file(s) found\n     0 file(s) successfully converted\n"))
      << r.out;
  EXPECT_EQ(dir.read("LONG_CELL_NAME_ONE.CEL"), "older");
  EXPECT_EQ(r.exit_code, 10);  // BAD.DEL came first and failed
  // Files kept at the user's word are no failure.
  platform::remove_file(dir.file("BAD.DEL"));
  // Both outputs exist from the earlier runs, so each of the two remaining files asks its question
  // and gets an n.
  r = run_tool("delconv", dir, {}, "y\nn\nn\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "     2 .DEL file(s) found\n     0 file(s) successfully converted\n")) << r.out;
}

TEST(Delconv, AShortFileIsCalledDamaged) {
  e2e::TempDir dir;
  // The file ends before the header is complete, so the read comes up short although the system
  // reports no error.
  dir.write("CUT.DEL", std::string(100, 'x'));
  e2e::RunResult r = run_tool("delconv", dir, {}, "y\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "\nError reading header in file: CUT.DEL\n"
                         "System reports: The file is damaged: it ends inside the cell header\n"))
      << r.out;
  // A short read must not be described with the text of a system error, which would point to the
  // disk instead of the file.
  EXPECT_FALSE(has(r.out, "Input/output error")) << r.out;
}

TEST(Delconv, CellNamesStayInTheDirectory) {
  e2e::TempDir dir;
  del_files(dir, {{"EVIL", "EVIL.DEL"}});
  std::string b = dir.read("EVIL.DEL");
  std::string name = "../escaped";
  // The cell name starts at byte 104 of the header and ends with a zero byte. The replacement is
  // as long as the part it covers, 10 characters plus the zero, so the bytes behind it stay in
  // place.
  b.replace(104, name.size() + 1, name + '\0');
  dir.write("EVIL.DEL", b);
  e2e::RunResult r = run_tool("delconv", dir, {}, "y\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "\nImproper header in file: EVIL.DEL\n")) << r.out;
  // This is where the output would land if the name from the header were joined to the directory
  // as it stands.
  EXPECT_FALSE(platform::exists(dir.path() + "/../escaped.CEL"));
}

TEST(Delconv, CellsNamedLikeDevicesGetTheEditorsFileName) {
  e2e::TempDir dir;
  del_files(dir, {{"PRINTER", "P.DEL"}});
  std::string b = dir.read("P.DEL");
  // The explicit length 5 keeps the zero byte in the string; without it the constructor would stop
  // after LPT2 and the file would become one byte shorter. The rest of the old name stays behind
  // the zero and is not read.
  b.replace(104, 5, std::string("LPT2\0", 5));
  dir.write("P.DEL", b);
  e2e::RunResult r = run_tool("delconv", dir, {}, "y\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "Converting P.DEL => @LPT2.CEL\n")) << r.out;
  // The @ goes into the file name alone; the contents, with LPT2 in the header, are copied
  // unchanged.
  EXPECT_EQ(dir.read("@LPT2.CEL"), b);
  EXPECT_FALSE(dir.exists("LPT2.CEL"));
}

TEST(Layerops, RuleFiles) {
  e2e::TempDir dir;
  // Each rule file begins with these three lines, followed by the resolution exactly as typed:
  // 0.25, .5 and 5. all appear unaltered below.
  const std::string head = "all_safe\nbad_poly=0\nwarn_acute=0\n";
  e2e::RunResult r = run_tool("layerops", dir, {"bool", "and.rul", "0.25", "A_AND_NOT_B"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Ok\n");
  // The marks %1, %2 and %3 stay in the written file as parameters in place of layer numbers.
  EXPECT_EQ(dir.read("and.rul"),
            head + "cut_resolution=0.25\ninput layer %1 a; %2 b;\noutput layer %3 c;\nc = a and not b\n");
  ASSERT_EQ(run_tool("layerops", dir, {"BOOL", "not.rul", ".5", "not_a"}).exit_code, 0);
  // NOT needs a second input, layer 0, and its result is cut back to that layer by the final AND.
  EXPECT_EQ(dir.read("not.rul"), head + "cut_resolution=.5\ninput layer %1 a;\ninput layer 0 bb;\n"
                                        "output layer %2 c;\nc = not a\nc = c and bb;\n");
  ASSERT_EQ(run_tool("layerops", dir, {"Shrink", "shrink.rul", "5.", "1.5"}).exit_code, 0);
  EXPECT_EQ(dir.read("shrink.rul"),
            head + "cut_resolution=5.\ninput layer %1 a;\noutput layer %2 c;\nc=Shrink(a, 1.5);\n");
  ASSERT_EQ(run_tool("layerops", dir, {"MERGE", "merge.rul", "1"}).exit_code, 0);
  std::string merge = dir.read("merge.rul");
  // Four lines come first, three from the common head and one for the resolution; then each layer
  // from 1 to 255 has one line.
  EXPECT_EQ(std::count(merge.begin(), merge.end(), '\n'), 4 + 255);
  EXPECT_TRUE(has(merge, "cut_resolution=1\nmodify layer 1 L1;\nmodify layer 2 L2;\n"));
  EXPECT_TRUE(has(merge, "modify layer 255 L255;\n"));
  ASSERT_EQ(run_tool("layerops", dir, {"mask", "mask.rul", "1", "7", "mask"}).exit_code, 0);
  std::string mask = dir.read("mask.rul");
  EXPECT_TRUE(has(mask, "cut_resolution=1\ninput layer 7 mask_layer\noutput layer 1 x1;\noutput layer 1 y1;\n"
                        "input  layer 1 i1;\nx1 = i1 and mask_layer;\ny1 = i1 and not mask_layer;\noutput layer 2 x2;\n"));
  // Layer 7 is the mask itself and gets no rules of its own. The semicolon in the search text
  // keeps i70 to i79 from matching.
  EXPECT_FALSE(has(mask, " i7;"));
  // The five opening lines are the head, the resolution and the mask layer. Each of the other 254
  // layers adds five more: two outputs, one input and two assignments, which makes 1275 lines.
  EXPECT_EQ(std::count(mask.begin(), mask.end(), '\n'), 5 + 254 * 5);
  ASSERT_EQ(run_tool("layerops", dir, {"MASK", "xmask.rul", "1", "7", "x_and_not_mask"}).exit_code, 0);
  // With x_and_not_mask the x outputs are left out, so not even the name x1 may occur.
  EXPECT_FALSE(has(dir.read("xmask.rul"), "x1"));
}

TEST(Layerops, EveryOperationCompiles) {
  // Each file layerops writes is taken by the rule compiler as it stands.
  e2e::TempDir dir;
  // Each run writes a file name of its own, so no result can stand in for another. The mask layers
  // 1 and 255 are the two ends of the permitted range.
  std::vector<std::vector<std::string>> runs = {
      {"MERGE", "merge.rul", "0.5"},         {"BLOAT", "bloat.rul", "1", "0.25"},
      {"SHRINK", "shrink.rul", "1", "0.25"}, {"MASK", "mask.rul", "1", "7", "mask"},
      {"MASK", "xm.rul", "1", "255", "x_and_mask"}, {"MASK", "xnm.rul", "1", "1", "x_and_not_mask"}};
  for (const char* op : {"a_and_b", "a_and_not_b", "a_or_b", "a_xor_b", "not_a", "a_or_not_b", "not_a_or_not_b",
                         "not_a_and_not_b", "a_xor_not_b"})
    runs.push_back({"BOOL", std::string(op) + ".rul", "0.001", op});
  for (const std::vector<std::string>& args : runs) {
    // The trace adds the rule file's name to any failure in this pass of the loop.
    SCOPED_TRACE(args[1]);
    ASSERT_EQ(run_tool("layerops", dir, args).exit_code, 0);
    e2e::RunResult r = run_tool("gcrules", dir, {args[1]});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The stem is the part before the first dot, so merge.rul gives merge; the extension of the
    // compiled file is accepted in either case.
    std::string stem = args[1].substr(0, args[1].find('.'));
    EXPECT_TRUE(dir.exists(stem + ".BB") || dir.exists(stem + ".bb")) << r.out;
  }
}

TEST(Layerops, RefusedCommandLines) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each row breaks one rule and expects its exact message. Layers 0 and 256 lie just outside the
  // range, and a_and_b is refused for MASK although BOOL takes it.
  std::vector<Case> cases = {
      {{}, "\nLAYEROPS is normally called by BOOLOP.CMD, MERGEOP.CMD, etc. to \ngenerate .RUL files.\n"},
      {{"XOR", "r.rul", "1"}, "\nInvalid type code (argv[1]=XOR)\n"},
      {{"BOOL", "r.rul", "1"}, "\nIncorrect argument count.\n"},
      {{"MERGE", "r.rul", "1", "x"}, "\nIncorrect argument count.\n"},
      {{"MERGE", "r.rul", ""}, "\nBad cut_resolution (argv[3]=)\n"},
      {{"MERGE", "r.rul", "5a"}, "\nBad cut_resolution (argv[3]=5a)\n"},
      {{"MERGE", "r.rul", "."}, "\nBad cut_resolution (argv[3]=.)\n"},
      {{"BLOAT", "r.rul", "1", "1.2.3"}, "\nBad bloat/shrink length (argv[4]=1.2.3)\n"},
      {{"MASK", "r.rul", "1", "7x", "mask"}, "\nInvalid character (x) in mask layer number (argv[4]=7x)\n"},
      {{"MASK", "r.rul", "1", "256", "mask"}, "\nMask layer number out of range [1:255] (argv[4]=256)\n"},
      {{"MASK", "r.rul", "1", "0", "mask"}, "\nMask layer number out of range [1:255] (argv[4]=0)\n"},
      {{"MASK", "r.rul", "1", "7", "a_and_b"}, "\nFAILED: Bad operation name: 'a_and_b'\n"},
      {{"BOOL", "r.rul", "1", "a_nand_b"}, "\nFAILED: Bad operation name: 'a_nand_b'\n"},
  };
  // This file bears the name the refused commands give for their output, so a run that opened it
  // for writing too early would be noticed.
  dir.write("r.rul", "an earlier rule file\n");
  for (const Case& c : cases) {
    e2e::RunResult r = run_tool("layerops", dir, c.args);
    EXPECT_EQ(r.exit_code, 10) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(dir.read("r.rul"), "an earlier rule file\n") << c.out;
    // One entry means that r.rul is alone and no partly written file was left beside it.
    EXPECT_EQ(dir.list().size(), 1u) << c.out;
  }
}
