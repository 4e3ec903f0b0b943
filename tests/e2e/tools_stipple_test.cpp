// PATCOMP and PATDUMP: the test patterns compiled and dumped back against
// their golden source, the round trip of a dump, the source errors, old
// 12 x 12 stipple files and the file errors with their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/e2e/tools_test_util.h"

namespace {

using toolstest::file_text;
using toolstest::has;
using toolstest::run_tool;

// Stores v low byte first, the byte order of the stipple header: 201 becomes C9 00. The string
// must already reach past at + 1, because operator[] does not grow it.
void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(Stipple, CompileAndDumpMatchGolden) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("tools/stipple/fills.dat"), "src/fills.dat");
  e2e::RunResult r = run_tool("patcomp", dir, {"src/fills"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            "PATCOMP version 4.01\nEnvironment variable TAVO_USER does not exist.\n"
            "The output file will created in the current directory.\n\aOutput written to: fills.STI\n");
  std::string sti = dir.read("fills.STI");
  ASSERT_EQ(sti.size(), 80935u);
  // The length is given because the zero byte after the tag is compared too; a plain literal would
  // stop before it and give 8 characters, not 9.
  EXPECT_EQ(sti.substr(0, 9), std::string("--STIP--\0", 9));
  // From offset 34 on there is one presence byte per pattern number, so 34 + 50 is the flag of
  // pattern 50 and 34 + 40 that of pattern 40.
  EXPECT_EQ(sti[34 + 50], 0);  // compiled without a set cell: not present
  EXPECT_EQ(sti[34 + 40], 1);

  r = run_tool("patdump", dir, {"fills"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Decoding 5 24x24 patterns.\nOutput written to file fills.DAT\n");
  EXPECT_EQ(r.err, "PATDUMP version 4.01\n");
  std::string dump = dir.read("fills.DAT");
  EXPECT_EQ(dump, file_text(e2e::data_path("tools/stipple/fills.golden")));

  // The dump compiles back to the same patterns.
  e2e::TempDir again;
  again.write("back.dat", dump);
  ASSERT_EQ(run_tool("patcomp", again, {"back"}).exit_code, 0);
  ASSERT_EQ(run_tool("patdump", again, {"back.STI"}).exit_code, 10);  // back.dat is there already
  // Only the .STI file moves to a third directory, where no back.dat blocks the output, so the
  // text compared can only come from the compiled patterns.
  e2e::TempDir third;
  third.write("back.STI", again.read("back.STI"));
  ASSERT_EQ(run_tool("patdump", third, {"back"}).exit_code, 0);
  EXPECT_EQ(third.read("back.DAT"), dump);
}

TEST(Stipple, SourceErrors) {
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::string> expect;
  };
  std::vector<Case> cases = {
      {"five rows", "#5\n1\n0\n1\n0\n1\n",
       {"\n***** Pattern error: Pattern has 5 rows. *****\n***** Patterns must have 1, 2, 3, 4, 6, 8, 12 or 24 "
        "rows. *****\nLine 6 (pattern 5  row 5):\n   1\n",
        "\n1 Error in pattern file -- task aborted\n\a"}},
      {"five cells", "#5\n10101\n", {"Row must be 1, 2, 3, 4, 6, 8, 12 or 24 columns wide.", "Line 2 (pattern 5  row 1)"}},
      {"more columns", "#5\n1000\n100000\n", {"This row has more columns than the previous row."}},
      {"fewer columns", "#5\n1000\n10\n", {"This row has fewer columns than the previous row."}},
      {"no rows", "#5\n#6\n1\n", {"Pattern has 0 rows.", "Line 1 (pattern 5  row 0):\n   #5\n"}},
      {"number out of range", "#1\n1\n#101\n1\n", {"Line 1: #1\n", "Pattern number out of range [2:100]",
                                                 "\n2 errors in pattern file -- task aborted\n"}},
      {"no number", "#x\n1\n", {"Expected pattern number", "Line 1: #x\n"}},
      {"row before a pattern", "1010\n", {"Expected start-of-pattern symbol (#nn)"}},
      {"other lines", "#5\n1\nabc\n", {"Non-blank lines must start with #, !, 0, 1, ., or X"}},
      {"improper cell", "#5\n10*0\n", {"Improper character (*) in pattern row"}},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    dir.write("p.dat", c.source);
    e2e::RunResult r = run_tool("patcomp", dir, {"p"});
    EXPECT_EQ(r.exit_code, 10) << c.what;
    for (const std::string& e : c.expect) EXPECT_TRUE(has(r.out, e)) << c.what << ": " << e << "\n" << r.out;
    EXPECT_FALSE(dir.exists("p.STI")) << c.what;
  }
  // The eleventh error aborts the run.
  e2e::TempDir dir;
  std::string many;
  for (int i = 0; i < 12; ++i) many += "bad line\n";
  dir.write("p.dat", many);
  e2e::RunResult r = run_tool("patcomp", dir, {"p"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Line 10: bad line\nToo many errors -- task aborted\n\a")) << r.out;
  // Missing source, end of input at the prompt.
  r = run_tool("patcomp", dir, {"none"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file none.DAT\n"));
  r = run_tool("patcomp", dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter input file name: **** exit ****\n"));
}

TEST(Stipple, DumpOfOldAndDamagedFiles) {
  e2e::TempDir dir;
  // An old file: "**STIP**", three 12 x 12 patterns of 12 records of 16 bytes.
  std::string old(34 + 3 + 3 * 192, '\0');
  // Header fields used here: the tag at 0, the version at 10, the pattern count at 12, the offset
  // of the presence bytes at 22 and the offset of the pattern data at 26. The data starts at 37
  // because three presence bytes follow the 34-byte header.
  std::memcpy(old.data(), "**STIP**", 8);
  old[10] = 1;
  put16(old, 12, 3);
  put32(old, 22, 34);
  put32(old, 26, 37);
  old[34 + 1] = 1;  // pattern 1 is never dumped
  old[34 + 2] = 1;
  // Each cell holds the distance to the next set cell on its right, wrapping after 12 columns, and
  // a set cell holds 12 instead of 0. In row 2, column 5 gets (2 - 5 + 12) % 12 = 9, and 5 + 9 =
  // 14 wraps to column 2, the set one.
  for (int row = 0; row < 12; ++row) {
    for (int col = 0; col < 12; ++col) {
      // Pattern 2: one set cell in each row, on the diagonal.
      old[size_t(37 + 2 * 192 + row * 16 + col)] = char((row - col + 12) % 12 == 0 ? 12 : (row - col + 12) % 12);
      old[size_t(37 + 1 * 192 + row * 16 + col)] = char(255);
    }
  }
  dir.write("old.sti", old);
  e2e::RunResult r = run_tool("patdump", dir, {"old"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Decoding 1 12x12 patterns.\n"));
  std::string d = dir.read("old.DAT");
  EXPECT_TRUE(has(d, "#2\nX  .  .  .  .  .  .  .  .  .  .  .  \n.  X  .  ")) << d;
  // One line for "#2", twelve rows and one further line end: a second dumped pattern would raise
  // the count.
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1 + 12 + 1);

  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  std::string good = old;
  // The cut at 100 bytes keeps the header and the presence bytes whole, but pattern 2 starts at 37
  // + 2 * 192 = 421, so only the check against the file's end can catch it.
  std::string bad_tag = old, new_version = old, too_many = old, cut = old.substr(0, 100);
  std::memcpy(bad_tag.data(), "NOTSTIP", 8);
  new_version[10] = 3;
  // 201 patterns would also run past the end of this 613-byte file; the expected message requires
  // the count to be tested before the extent.
  put16(too_many, 12, 201);
  std::vector<Case> cases = {
      {"tag", bad_tag, "File x.STI is not a stipple file\n"},
      {"version", new_version, "x.STI was created by an incompatible version of PATCOMP\n"},
      {"count", too_many, "Stipple file contains too many (201) patterns.\n"},
      // A file whose content is wrong says so, not that it could not be read.
      {"cut short", cut, "File x.STI is damaged: its patterns lie beyond its end\n"},
      {"no header", "--STIP", "File x.STI is not a stipple file\n"},
  };
  for (const Case& c : cases) {
    e2e::TempDir t;
    t.write("x.STI", c.bytes);
    r = run_tool("patdump", t, {"x"});
    EXPECT_EQ(r.exit_code, 10) << c.what;
    EXPECT_TRUE(has(r.out, c.message)) << c.what << "\n" << r.out;
    EXPECT_FALSE(t.exists("x.DAT")) << c.what;
  }
  // Flags and missing files.
  r = run_tool("patdump", dir, {"/h"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.err, "Purpose: PATDUMP recreates a .DAT file from a .STI file.\n"));
  EXPECT_TRUE(has(r.out, "\nUsage:   PATDUMP [[path\\]file_name] [/h]\n"));
  r = run_tool("patdump", dir, {"-q"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.err, "Invalid option flag: /q "));
  r = run_tool("patdump", dir, {"missing"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file missing.STI\nSystem reports: No such file or directory\n"));
  // The empty line makes the prompt ask again, "missing" names no file, and the end of input then
  // ends the program.
  r = run_tool("patdump", dir, {}, "\nmissing\n");
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter .STI file name:    User input required\n")) << r.out;
  EXPECT_TRUE(has(r.out, "**** exit ****\n"));
}
