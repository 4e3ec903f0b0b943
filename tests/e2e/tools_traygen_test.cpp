// TRAYGEN on menu sources: the test menus against their golden dump (read
// back through the menu-file codec as the editor reads it), the options, the
// error messages with their marked tokens, the output directory and the exit
// codes.
#include <gtest/gtest.h>

#include "tests/e2e/tools_test_util.h"

namespace {

using toolstest::file_text;
using toolstest::has;

// Passes no standard input, so a test that has to answer the file name prompt calls e2e::run
// itself.
e2e::RunResult traygen(const e2e::TempDir& dir, std::vector<std::string> args,
                       std::map<std::string, std::string> env = {}) {
  return toolstest::run_tool("traygen", dir, std::move(args), std::nullopt, std::move(env));
}

// Returns only the standard output and drops the exit code; a dump that fails shows up as a text
// mismatch in the caller.
std::string mendump(const e2e::TempDir& dir, const std::string& file) {
  return toolstest::run_test_tool("mendump", dir, {file}).out;
}

// A source with the four top-level menus and the given lines after them.
std::string with_top(const std::string& rest) { return "#BEGIN top 1\n* 1 0 \"A\"\n#END\n" + rest; }

}  // namespace

TEST(Traygen, TestMenusMatchGolden) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("tools/menu/demo.dat"), "demo.dat");
  dir.copy_in(e2e::data_path("tools/menu/parts.dat"), "parts.dat");
  e2e::RunResult r = traygen(dir, {"demo"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The whole output is compared, so the order of the messages counts as well. A menu used but not
  // defined is only a hazard and an unused one only a warning: the exit code stays 0 and the file
  // is written.
  EXPECT_EQ(r.out,
            "TRAYGEN version 4.03\n"
            "Hazard: Menu 'nowhere' was used but not defined.\n"
            "Warning: Menu 'unused_menu' was defined but never used.\n"
            "Statistics (demo.DAT):\n"
            "   6 menus processed.\n"
            "   39 menu rows processed.\n"
            "   Total menu size is 678 bytes.\n\n"
            "Environment variable TAVO_USER does not exist.\n"
            "The output file will created in the current directory.\n\a"
            "Output written to: demo.MEN\n");
  EXPECT_EQ(mendump(dir, "demo.MEN"), file_text(e2e::data_path("tools/menu/demo.golden")));
}

TEST(Traygen, OptionsAndFormats) {
  e2e::TempDir dir;
  // $OLD: the old format without a name table, and names that differ in case
  // are different menus.
  dir.write("old.dat", "$OLD\n" + with_top("#BEGIN Menu 1\n* 1 1 \"a\" \"x\" menu\n#END\n#BEGIN menu 1\n"
                                            "* 1 1 \"b\" \"y\" Menu\n#END\n"));
  e2e::RunResult r = traygen(dir, {"old"});
  // The two menus lead to each other under names that differ only in case. If case were ignored,
  // the second #BEGIN would define an existing menu again, which is an error, and the run would
  // not end with 0.
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string d = mendump(dir, "old.MEN");
  EXPECT_TRUE(has(d, "tag MENU---7 version 7 menus 17")) << d;
  EXPECT_TRUE(has(d, "menu 16 -: offset")) << d;
  EXPECT_TRUE(has(d, "command \"y\" next 16")) << d;

  // $NO_TOP: no top-level menus needed, a warning about the file's name.
  dir.write("plain.dat", "$NO_TOP\n$MNU\n#BEGIN sub 1\n* 1 0 \"S\"\n#END\n");
  r = traygen(dir, {"plain.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "WARNING: The $NO_TOP option was specified but menu name does not\n"
                         "   start with an _underscore.  We suggest changing the name to\n   _plain so that"));
  // $MNU turns the output's extension from .MEN into .MNU. Without a $ROWS line the maximum row
  // number is 27.
  EXPECT_TRUE(has(mendump(dir, "plain.MNU"), "rows 27 notop 1"));

  // $ROWS sets the maximum row number; rows count back from it.
  dir.write("rows.dat", "$ROWS = 40\n" + with_top("#UNUSED m 1\n* -2 0 \"A\"\n* - 0 \"B\"\n* 3 0 \"C\"\n#END\n"));
  r = traygen(dir, {"rows"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  d = mendump(dir, "rows.MEN");
  EXPECT_TRUE(has(d, "rows 40")) << d;
  // With a maximum of 40, "-2" becomes row 38, a lone "-" becomes row 40 and "3" stays 3. The rows
  // keep the order of the source; they are not sorted by number.
  EXPECT_TRUE(has(d, "row 38 action 0 text \"A\"\n  flags 0x000a row 40 action 0 text \"B\"\n"
                     "  flags 0x000a row 3 action 0")) << d;

  // The output goes to TAVO_USER/AUXIL when it exists.
  dir.write("user/AUXIL/keep", "");
  // The value ends in a semicolon, which must not become part of the directory name in the
  // messages or the output path. An earlier run has already left a rows.MEN in the current
  // directory, so the check has to look in AUXIL.
  r = traygen(dir, {"rows"}, {{"TAVO_USER", dir.file("user") + ";"}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(dir.exists("user/AUXIL/rows.MEN"));
  EXPECT_TRUE(has(r.out, "Environment variable TAVO_USER=" + dir.file("user") + "\nOutput written to: " +
                             dir.file("user") + "/AUXIL/rows.MEN\n"));
  // A directory that does not exist is no error: the tool says so and falls back to the current
  // directory.
  r = traygen(dir, {"rows"}, {{"TAVO_USER", dir.file("nouser")}});
  EXPECT_TRUE(has(r.out, "Directory " + dir.file("nouser") + "/AUXIL does not exist.\n"
                         "The output file will created in the current directory.\n"));
}

TEST(Traygen, SourceErrors) {
  struct Case {
    const char* what;
    std::string source;
    // Each string has to occur somewhere in the output, in no particular order. Double angle
    // brackets enclose the token at fault; they are empty, at the end of the line, when a token is
    // missing.
    std::vector<std::string> expect;
  };
  std::vector<Case> cases = {
      {"no menus at all", "$VGA\n",
       {"Error: The top level menu 'top_nosel_angles' was not defined.\n",
        "Error: The top level menu 'top_sel_45' was not defined.\n", "4 errors in src.DAT\n"}},
      {"alias then part of it", "#BEGIN top 1\n#END\n#BEGIN top_sel 1\n#END\n",
       {"Error at line 3:  Menu 'top_sel_angles' already defined on line 1.\n#BEGIN <<top_sel>> 1\n\n",
        "Menu 'top_sel_45' already defined on line 1."}},
      {"display texts", with_top("#UNUSED m 1\n* 1 0 \"1234567890123456\"\n* 2 0 \"12345678901234567\"\n"
                                 "* 3 0 \"   \"\n#END\n"),
       {"Error at line 6:  Display text is more than 16 characters long.\n* 2 0 <<\"12345678901234567\">>\n",
        "Error at line 7:  Display text string cannot be empty or blank.\n", "2 errors in"}},
      {"a second #BEGIN", with_top("#UNUSED a 1\n* 1 0 \"A\"\n#UNUSED b 1\n* 1 0 \"B\"\n#END\n"),
       {"Error at line 6:  Expected '#END' of menu 'a'.\n#<<UNUSED>> b 1\n", "1 errors in"}},
      {"row errors", with_top("#UNUSED m 1 N\n* 1 1 \"A\" \"a\"\n* 2:1 1 1:1 \"x\" RET\n* 3 6 \"L\"\n"
                              "* 4:5 1 2 3 \"x\" RET\n* 6 1 \"A\" \"a\" RET extra more\n* 7 \"A\"\n#END\n"),
       {"Error at line 5:  Expected menu name.\n* 1 1 \"A\" \"a\"<<>>\n",
        "Error at line 6:  Integer (computed row number) out of range [2:27].\n* 2:<<1>> 1",
        "Error at line 7:\n   Action code 6 only applies to LAY0, LAY1, LAY#0, and LAY#1 list menus.\n* 3 <<6>> \"L\"",
        "Error at line 8:  Expected ':' separating initial list value and step value.\n* 4:5 1 2 <<3>>",
        "Error at line 9:  Expected end of command.\n* 6 1 \"A\" \"a\" RET extra <<more>>",
        "Error at line 10:  Expected integer (action_code).\n* 7 <<\"A\">>"}},
      {"lines out of order", with_top("$VGA\n* 1 0 \"A\"\n#END\n#INCLUDE\n?\n"),
       {"Error at line 4:  Line out of order -- $-lines must precede menus.\n<<$>>VGA\n",
        "Error at line 5:  Line out of order -- Expected #BEGIN menu.\n",
        "Error at line 6:\n   Line out of order -- #END-line not associated with #BEGIN or #UNUSED line.\n",
        "Error at line 7:  Expected file name.\n",
        "Error at line 8:  All non-blank lines must start with a $, #, *, +, - or !.\n<<?>>\n"}},
      {"end of file inside a menu", with_top("#BEGIN m 1\n* 1 0 \"A\"\n"),
       {"Error at line 5:  Unexpected end of file -- No #END-line for menu 'm'.\n\n"}},
      {"two errors per line at most", with_top("#UNUSED m 999 XX\n#END\n"),
       {"Integer (Initial row number) out of range [-1:27].", "Expected list type code or end of line."}},
      {"option conflicts", "$MNU\n$MEN\n$OLD\n$NO_TOP\n$FOO\n",
       {"Error at line 2:  Incompatible options: $MEN and $MNU.\n",
        "Error at line 3:  Incompatible options: $OLD and $MNU.\n",
        "Error at line 4:  Incompatible options: $OLD and $NO_TOP.\n", "Error at line 5:  Invalid $-option.\n"}},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    dir.write("src.dat", c.source);
    e2e::RunResult r = traygen(dir, {"src"});
    EXPECT_EQ(r.exit_code, 10) << c.what << "\n" << r.out;
    for (const std::string& e : c.expect) EXPECT_TRUE(has(r.out, e)) << c.what << ": " << e << "\n" << r.out;
    // One error is enough to withhold the output file, even when the other menus in the source are
    // sound.
    EXPECT_FALSE(dir.exists("src.MEN")) << c.what;
  }
}

TEST(Traygen, IncludeFiles) {
  e2e::TempDir dir;
  // The path of b.dat is written from the directory of the run, not from that of a.dat. b.dat also
  // refers to a_menu before a.dat defines it, so a name may be used ahead of its #BEGIN.
  dir.write("inc/a.dat", "#INCLUDE inc/b.dat\n#BEGIN a_menu 1\n* 1 0 \"A\"\n#END\n");
  dir.write("inc/b.dat", "#BEGIN top 1\n* 1 1 \"B\" \"b\" a_menu\n#END\n");
  dir.write("main.dat", "#INCLUDE \"inc/a.dat\"\n");
  e2e::RunResult r = traygen(dir, {"main"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // An error inside an include file names it; a file including itself stops
  // after four levels.
  dir.write("self.dat", "#INCLUDE self.dat\n");
  r = traygen(dir, {"self"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Error at line 1 of self.dat:  Include files nested more than 4 deep.\n"
                         "#<<INCLUDE>> self.dat\n"))
      << r.out;
  dir.write("bad.dat", "#INCLUDE \"inc/c.dat\n");
  r = traygen(dir, {"bad"});
  EXPECT_TRUE(has(r.out, "Unpaired or improperly used quote in file name.")) << r.out;
  dir.write("inmenu.dat", with_top("#UNUSED m 1\n#INCLUDE inc/b.dat\n#END\n"));
  r = traygen(dir, {"inmenu"});
  EXPECT_TRUE(has(r.out, "Error at line 5:  '#INCLUDE' appears inside menu m.\n")) << r.out;
}

TEST(Traygen, FatalStops) {
  e2e::TempDir dir;
  // The lower limit of 27 is also the default, so $ROWS can raise the maximum but not reduce it.
  dir.write("rows.dat", "$ROWS=200\n");
  e2e::RunResult r = traygen(dir, {"rows"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Integer (maximum valid row number) out of range [27:100].")) << r.out;
  dir.write("rows2.dat", "$ROWS 40\n");
  r = traygen(dir, {"rows2"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Expected equals sign (=).")) << r.out;

  // Each of the 8 * 27 = 216 rows leads to a different menu, n1 to n216, none of them defined.
  // Names that are merely used take up places in the menu table too: with the four top-level menus
  // and the eight defined here there would be 228, past the limit of 200.
  std::string many = with_top("");
  for (int m = 0; m < 8; ++m) {
    many += "#UNUSED m" + std::to_string(m) + " 1\n";
    for (int row = 1; row <= 27; ++row)
      many += "* " + std::to_string(row) + " 1 \"A\" \"a\" n" + std::to_string(m * 27 + row) + "\n";
    many += "#END\n";
  }
  dir.write("many.dat", many);
  r = traygen(dir, {"many"});
  EXPECT_EQ(r.exit_code, 10);
  // On failure only the last 400 characters are printed. The size is compared first because the
  // subtraction is unsigned: a shorter output would wrap to a huge position and make substr throw.
  EXPECT_TRUE(has(r.out, "More than 200 menus.")) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);

  // A menu image that fills up stops the compilation; the final checks run.
  std::string big;
  // 30 menus stay far below the limit of 200, and RET adds no names, so it is the size that stops
  // this run: 810 rows with 16 + 100 characters of text each, 93960 in all. The source has no
  // top-level menus, which lets the missing-menu error below prove that the final checks still
  // ran.
  for (int m = 0; m < 30; ++m) {
    big += "#UNUSED big" + std::to_string(m) + " 1\n";
    for (int row = 1; row <= 27; ++row)
      big += "* " + std::to_string(row) + " 1 \"" + std::string(16, 'T') + "\" \"" + std::string(100, 'c') +
             "\" RET\n";
    big += "#END\n";
  }
  dir.write("big.dat", big);
  r = traygen(dir, {"big"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Menu too long.\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Error: The top level menu 'top_nosel_angles' was not defined.\n")) << r.out;
  EXPECT_FALSE(dir.exists("big.MEN"));

  // The source file: missing, too long a name, or asked for without input.
  r = traygen(dir, {"nothing"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file nothing.DAT.\nSystem reports: No such file or directory\n"));
  r = traygen(dir, {std::string(300, 'n')});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Command line error: Source file name is more than 259 characters long\n"));
  r = traygen(dir, {});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter input file name: **** exit ****\n")) << r.out;
  e2e::RunOptions o;
  // At the prompt a missing file is not fatal as it is on the command line: the blank line and
  // "nothing" each lead to another question. The third answer, rows2, can be opened but lacks its
  // equals sign. Since the exit code would also be 10 if the input simply ended, the two messages
  // are what show that the prompt was repeated.
  o.input = "\nnothing\nrows2\n";
  r = e2e::run("traygen", dir, o);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "   User input required\n")) << r.out;
  EXPECT_TRUE(has(r.out, "   Could not open file: nothing.DAT\n")) << r.out;
}
