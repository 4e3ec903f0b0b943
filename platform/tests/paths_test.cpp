/*
 * Checks how file names are taken apart, given extensions and joined, by comparing results with
 * literal strings. The tests create no files and share nothing, so they can run in any order. Many
 * expected values hold the same rule: backslashes come out as '/', while letter case is kept.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"

using namespace platform;

TEST(Paths, SplitTable) {
  // The directory keeps its closing slash, so directory and file name can be put back together by
  // plain appending. The last dot of the final component starts the extension unless it comes
  // first: "a.b.c" gives "a.b" and "c", but ".hidden" is all stem.
  struct Case {
    const char* name;
    const char* dir;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"NAND2.CEL", "", "NAND2", "CEL"},
      {"lib/NAND2.CEL", "lib/", "NAND2", "CEL"},
      {"lib\\cells\\NAND2.cel", "lib/cells/", "NAND2", "cel"},
      {"/abs/a.b.c", "/abs/", "a.b", "c"},
      {"dir.x/file", "dir.x/", "file", ""},
      {"/tmp/.hidden", "/tmp/", ".hidden", ""},
      {"name.", "", "name", ""},
      {"", "", "", ""},
      {"dir/", "dir/", "", ""},
  };
  for (auto& c : cases) {
    PathParts p = split_path(c.name);
    EXPECT_EQ(p.dir, c.dir) << c.name;
    EXPECT_EQ(p.stem, c.stem) << c.name;
    EXPECT_EQ(p.ext, c.ext) << c.name;
  }
}

TEST(Paths, ExtensionRules) {
  // Derived extensions take the case given, the user's stem keeps its own.
  EXPECT_EQ(replace_extension("chip.pok", "DLO"), "chip.DLO");
  EXPECT_EQ(replace_extension("Chip", "CMD"), "Chip.CMD");
  // An empty extension removes the dot too.
  EXPECT_EQ(replace_extension("a.b/c.d", ""), "a.b/c");
  EXPECT_EQ(replace_extension("lib\\x.cel", "CL1"), "lib/x.CL1");
  EXPECT_EQ(default_extension("chip", "RUL"), "chip.RUL");
  // An extension already there wins, even in another case.
  EXPECT_EQ(default_extension("chip.rul", "RUL"), "chip.rul");
  EXPECT_EQ(default_extension("chip.txt", "RUL"), "chip.txt");
  EXPECT_EQ(default_extension("dir.d/chip", "RUL"), "dir.d/chip.RUL");
  // A trailing dot says "no extension": none is added.
  EXPECT_EQ(default_extension("chip.", "RUL"), "chip.");
  EXPECT_EQ(extension_of("a/B.Cel"), "Cel");
  EXPECT_EQ(stem_of("a/B.Cel"), "B");
  EXPECT_EQ(file_name_of("a\\B.Cel"), "B.Cel");
  EXPECT_TRUE(has_extension("x.y"));
  EXPECT_FALSE(has_extension("x"));
}

TEST(Paths, JoinAndLists) {
  EXPECT_EQ(join_path("lib", "x.cel"), "lib/x.cel");
  EXPECT_EQ(join_path("lib/", "x.cel"), "lib/x.cel");
  EXPECT_EQ(join_path("lib\\", "sub\\x.cel"), "lib/sub/x.cel");
  // An absolute second path replaces the first.
  EXPECT_EQ(join_path("lib", "/abs/x"), "/abs/x");
  EXPECT_EQ(join_path("/", "x"), "/x");
  EXPECT_EQ(join_path("", "x"), "x");
  EXPECT_EQ(split_path_list(" /a/lib ; /b:/c;;  "),
            (std::vector<std::string>{"/a/lib", "/b", "/c"}));
  // The colon separates entries, so a drive letter becomes an entry of its own.
  EXPECT_EQ(split_path_list("d:\\x"), (std::vector<std::string>{"d", "/x"}));
  EXPECT_TRUE(split_path_list("").empty());
  EXPECT_EQ(normalize_separators("a\\b\\c"), "a/b/c");
}
