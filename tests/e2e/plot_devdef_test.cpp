// DEVDEF end to end: the dialogue fed line by line, the file it writes read
// back field by field, an edit that keeps every answer, and each refusal
// with its message; the end of input takes a question's default or ends the
// dialogue like Ctrl+C.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace {

e2e::RunResult devdef(const e2e::TempDir& dir, std::vector<std::string> args, std::optional<std::string> input) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.input = std::move(input);
  return e2e::run("devdef", dir, o);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int32_t i32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(d.at(at + size_t(i)));
  return int32_t(v);
}
int16_t i16(const std::string& d, size_t at) { return int16_t(uint8_t(d.at(at)) | uint8_t(d.at(at + 1)) << 8); }
std::string text_at(const std::string& d, size_t at) { return std::string(d.c_str() + at); }

// Type 2 on fanfold paper: three sizes, the second a strip.
const char kEpson[] =
    "2\n"           // printer group
    "1\n"           // fanfold
    "120\n72\n"     // resolutions
    "3\n"           // sizes
    "A\nn\n8000\n10000\n11000\n"
    "STRIP\n\n8000\n20000\n20500\n"
    "C\nN\n13000\n16000\n17000\n"
    "1\n";          // special flags

}  // namespace

TEST(Devdef, WritesTheDefinitionAndAnEditKeepsIt) {
  e2e::TempDir dir;
  e2e::RunResult r = devdef(dir, {"lq2550"}, kEpson);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "DEVDEF version 4.04\nTAVO supports the following printer groups:\n"
                         "   1  IBM Proprinter ( 9-pin draft mode)\n"));
  EXPECT_TRUE(has(r.out, "  12  Monochrome Bitmap (.BMP)\nEnter printer group (1-12): 2\n"));
  // A new size named STRIP defaults to a strip.
  EXPECT_TRUE(has(r.out, "Enter default STRIP value (Y or N) [Y]: Y\n"));
  EXPECT_TRUE(has(r.out, "Size Prompt: Enter plot size plot size (A, STRIP or C):\n"));
  EXPECT_TRUE(has(r.out, "size_list:\n      1 1 A\n      2 5 STRIP\n      3 1 C\n"));
  std::string d = dir.read("LQ2550.PDF");
  ASSERT_EQ(d.size(), 1426u);
  EXPECT_EQ(text_at(d, 0), "*** PDF ***");
  EXPECT_EQ(text_at(d, 21), "LQ2550");
  EXPECT_EQ(i16(d, 30), 2);
  EXPECT_EQ(i16(d, 32), 120);
  EXPECT_EQ(i16(d, 34), 72);
  EXPECT_EQ(i16(d, 36), 1);
  EXPECT_EQ(i16(d, 40), 3);
  EXPECT_EQ(text_at(d, 122), "plot size (A, STRIP or C)");
  EXPECT_EQ(i32(d, 202 + 0), 8000);
  EXPECT_EQ(i32(d, 202 + 4), 10000);
  EXPECT_EQ(i32(d, 202 + 8), 11000);
  EXPECT_EQ(i32(d, 202 + 122 + 4), -20000);  // the strip's height is negative
  EXPECT_EQ(i32(d, 202 + 122 + 8), 20500);
  EXPECT_EQ(text_at(d, 202 + 244 + 20), "C");
  EXPECT_EQ(i16(d, 1424), 1);
  // Enter at every question writes the same file again.
  r = devdef(dir, {"LQ2550"}, "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter printer group (1-12) [2]: 2\n"));
  EXPECT_EQ(dir.read("LQ2550.PDF"), d);
  // And so does the end of input, which takes every default.
  r = devdef(dir, {"lq2550"}, std::nullopt);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(dir.read("LQ2550.PDF"), d);
}

TEST(Devdef, NamesAndTheirLimits) {
  e2e::TempDir dir;
  const std::string answers = "11\n100\n1\nA\n\n1000\n1000\n0\n";
  // 9 to 32 characters: the file keeps the whole name, the field eight.
  e2e::RunResult r = devdef(dir, {"verylongplottername"}, answers);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string d = dir.read("VERYLONGPLOTTERNAME.PDF");
  EXPECT_EQ(text_at(d, 21), "VERYLONG");
  // An extension given is replaced.
  r = devdef(dir, {"plot.old"}, answers);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(dir.exists("PLOT.PDF"));
  EXPECT_EQ(text_at(dir.read("PLOT.PDF"), 21), "PLOT");
  r = devdef(dir, {std::string(33, 'X')}, answers);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "DEVDEF version 4.04\nCommand line error -- plotter name more than 32 char's long\n");
  for (const char* bad : {"lpt1:", "a\\b", "../x"}) {
    r = devdef(dir, {bad}, answers);
    EXPECT_EQ(r.exit_code, 10) << bad;
    EXPECT_TRUE(has(r.out, "Plotter name cannot contain a slash (/), backslash (\\) or colon (:). \n")) << bad;
  }
  // Asked for: a name with a colon is asked again.
  r = devdef(dir, {}, "p:q\nasked\n" + answers);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter printer/plotter name: p:q\n-- Try again: \aasked\n"));
  EXPECT_TRUE(dir.exists("ASKED.PDF"));
}

TEST(Devdef, RefusedAnswersAreAskedAgain) {
  e2e::TempDir dir;
  e2e::RunResult r = devdef(dir, {"t4"},
                            "6\nx4\n4\n"            // a retired group, not a number, then the LaserJet
                            "20000\n300\n"           // out of range, then the resolution
                            "1\n"                    // one size
                            "a-b\nSTRIP\n"           // an illegal character, then STRIP
                            "q\n\n"                  // not Y or N, then the default
                            "1000\n8000\n10000\n"    // 1,000 mils is too narrow off bitmaps
                            "0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter printer group (1-12): 6\nPrinter group 6 is no longer supported -- Try again: \a"
                         "x4\n   Error: expected integer -- try again: \a4\n"));
  EXPECT_TRUE(has(r.out, "20000\n   Error: value out of range [0:10000] -- try again: \a300\n"));
  EXPECT_TRUE(has(r.out, "a-b\n   Error: size name contains the illegal character '-' -- try again: \a"));
  EXPECT_TRUE(has(r.out, "[Y]: q\n   Error: expected 'Y' or 'N' -- try again: \aY\n"));
  EXPECT_TRUE(has(r.out, "1000\n   Error: value out of range [4000:200000] -- try again: \a8000\n"));
  std::string d = dir.read("T4.PDF");
  EXPECT_EQ(i16(d, 30), 4);
  EXPECT_EQ(i32(d, 202 + 4), -10000);
  EXPECT_EQ(i32(d, 202 + 8), 10000);  // no fanfold: the page is the height
  // Too long an answer, and an empty one without a default.
  r = devdef(dir, {"t5"}, "\n5\n300\n1\nTOOLONG\nB\nN\n4000\n4000\n250\n0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter printer group (1-12): \nError: expected user input -- try again: \a5\n"));
  EXPECT_TRUE(has(r.out, "\n   Error: string more than 5 characters long -- try again: \aB\n"));
  EXPECT_TRUE(has(r.out, "Enter B size Y offset of origin in mils [0]: 250\n"));
  EXPECT_EQ(i32(dir.read("T5.PDF"), 202 + 16), 250);
}

TEST(Devdef, FanfoldPageLengthsAndLongDefaults) {
  e2e::TempDir dir;
  // A fanfold page length lies between the height and the height + 2000.
  e2e::RunResult r = devdef(dir, {"pro"}, "1\n1\n60\n72\n1\nA\nN\n8000\n9000\n12000\n11000\n0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Enter page length in mils: 12000\n   Error: value out of range [9000:11000] -- try again: "));
  EXPECT_EQ(i32(dir.read("PRO.PDF"), 202 + 8), 11000);
  // A default that makes the prompt longer than 65 characters stands on its own line.
  r = devdef(dir, {"wide"}, "11\n10000\n1\nA\nY\n1000\n1000\n0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  r = devdef(dir, {"wide"}, std::nullopt);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Default resolution in dots per inch OR 0 to force prompt from RASTOUT:\n   10000\n"
                         "Enter resolution in dots per inch OR 0 to force prompt from RASTOUT:\n   10000\n"));
}

TEST(Devdef, EndOfInputWithoutADefaultEndsLikeCtrlC) {
  e2e::TempDir dir;
  dir.write("OLD.PDF", std::string(100, 'x'));  // too short to read
  e2e::RunResult r = devdef(dir, {"old"}, "11\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Error reading file OLD.PDF\n"));
  EXPECT_TRUE(has(r.out, "Enter resolution in dots per inch OR 0 to force prompt from RASTOUT [0]: \n   0\n"));
  EXPECT_TRUE(has(r.out, "Enter number of sizes: ^C\n"));
  // Nothing half-written: the old file is as it was, no temporary is left.
  EXPECT_EQ(dir.read("OLD.PDF"), std::string(100, 'x'));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"OLD.PDF"});
}
