// GDSREN end to end: renaming by case and by map file (also GDSIN's own map
// file), the one-to-one check, map-file errors and the refusal to write over
// its input.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/tools/convert_test_util.h"
#include "tests/tools/stream_writer.h"

using convtest::has;
using convtest::opts;
using testgds::StreamWriter;

namespace {

// Builds the common input. Its name records run Leaf, mid, Leaf, Top, mid, Leaf, because each
// structure's own name is followed by those it places; the expected lists below follow that order.
// The mixed case lets both -U and /L change something.
StreamWriter library() {
  StreamWriter w;
  w.lib_begin("LIB");
  w.str_begin("Leaf");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("mid");
  w.sref("Leaf", {0, 0});
  w.endstr();
  w.str_begin("Top");
  w.sref("mid", {0, 0});
  w.aref("Leaf", 2, 2, {0, 0}, {20, 0}, {0, 20});
  w.endstr();
  w.endlib();
  w.pad2048();
  return w;
}

// The structure names of a Stream file in record order (STRNAME and SNAME).
std::vector<std::string> names(const std::string& bytes) {
  std::vector<std::string> out;
  // Walks the file record by record: two bytes of length, one of record type, one of data type,
  // then the data.
  size_t p = 0;
  while (p + 4 <= bytes.size()) {
    // The length is big-endian and counts the four header bytes, so a record holding "Leaf" has
    // length 8 and its name is the last 4 bytes.
    size_t len = (uint8_t(bytes[p]) << 8) | uint8_t(bytes[p + 1]);
    // Zero padding after the library reads as length 0. Stopping here also keeps the loop from
    // standing still, since p advances by len.
    if (len < 4) break;
    int type = uint8_t(bytes[p + 2]);
    // 6 is STRNAME, which opens a structure, and 18 (0x12) is SNAME, which names the structure
    // placed by an SREF or AREF.
    if (type == 6 || type == 18) {
      std::string n = bytes.substr(p + 4, len - 4);
      // Stream strings have even length: "mid" is stored as four bytes, the last a NUL that the
      // loop below strips before names are compared.
      EXPECT_EQ(n.size() % 2, 0u);
      while (!n.empty() && n.back() == '\0') n.pop_back();
      out.push_back(n);
    }
    p += len;
  }
  return out;
}

}  // namespace

TEST(Gdsren, ChangesCaseOfEveryName) {
  e2e::TempDir dir;
  library().save(dir.file("in.sf"));
  auto r = e2e::run("gdsren", dir, opts({"in.sf", "out.sf", "-U"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string out = dir.read("out.sf");
  EXPECT_EQ(names(out), (std::vector<std::string>{"LEAF", "MID", "LEAF", "TOP", "MID", "LEAF"}));
  // The renamed names may differ in length from the old ones, yet the output must still fill whole
  // 2048-byte blocks.
  EXPECT_EQ(out.size() % 2048, 0u);
  // Names without an extension: "in" has to find in.sf, and "low" becomes low.SF. The option is
  // given with a slash this time.
  r = e2e::run("gdsren", dir, opts({"in", "low", "/L"}));
  ASSERT_EQ(r.exit_code, 0);
  // Entry 3 is the STRNAME of Top, after Leaf, mid and the Leaf placed in mid.
  EXPECT_EQ(names(dir.read("low.SF"))[3], "top");
}

TEST(Gdsren, RenamesByMapFileAndReportsUnlisted) {
  e2e::TempDir dir;
  library().save(dir.file("in.sf"));
  // Covers a comment line, a trailing comment, a lower-case "m:" and an entry with no new name,
  // which keeps mid as it is. Top is left out on purpose to draw the warning.
  dir.write("names.map",
            "! renaming\n"
            "M: Leaf  LEAF_CELL   ! a comment\n"
            "m: mid\n");
  auto r = e2e::run("gdsren", dir, opts({"in.sf", "out.sf", "names"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(names(dir.read("out.sf")),
            (std::vector<std::string>{"LEAF_CELL", "mid", "LEAF_CELL", "Top", "mid", "LEAF_CELL"}));
  EXPECT_TRUE(has(r.out, "WARNING: There was 1 structure in in.sf that was not listed in names.MAP:"));
  EXPECT_TRUE(has(r.out, "       Top\n"));
  EXPECT_TRUE(has(dir.read("names.ERR"), "       Top\n"));
}

TEST(Gdsren, RefusesMappingsThatAreNotOneToOne) {
  e2e::TempDir dir;
  library().save(dir.file("in.sf"));
  dir.write("bad.map", "M: Leaf X\nM: mid X\nM: Top\nM: Top Y\nM: a\\400b\nbad line\n");
  auto r = e2e::run("gdsren", dir, opts({"in.sf", "out.sf", "bad.map"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "The mapping was NOT one-to-one."));
  EXPECT_TRUE(has(r.out, "The following structures were mapped into X:\n       Leaf\n       mid\n"));
  EXPECT_TRUE(has(r.out, "***** Line 4 -- Duplicate declaration of structure name Top *****"));
  EXPECT_TRUE(has(r.out, "***** Line 5 -- Invalid escape sequence *****"));
  EXPECT_TRUE(has(r.out, "***** Line 6 -- Line does not start with 'M:' or '!' *****"));
  EXPECT_TRUE(has(r.out, "There were 4 mapping errors in file bad.map."));
  EXPECT_TRUE(has(r.out, "Task aborted"));
  EXPECT_FALSE(dir.exists("out.sf"));
}

TEST(Gdsren, NamesThatWouldMergeAreRefusedAfterTheCopy) {
  // Two structures that differ only in case, under /U and /L; and an
  // unlisted structure whose own name a listed one is mapped to.
  StreamWriter w;
  w.lib_begin("LIB");
  w.str_begin("a");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("A");
  w.rect(2, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("TOP");
  w.sref("a", {0, 0});
  w.sref("A", {0, 0});
  w.endstr();
  w.endlib();
  w.pad2048();
  struct Case {
    std::vector<std::string> args;
    const char* merged;
  };
  // In the third case the map sends a to A while A itself is unlisted and keeps its name, so the
  // clash shows only when the map is set against the names in the Stream file.
  for (const Case& c : {Case{{"in.sf", "out.sf", "-U"}, "A"}, Case{{"in.sf", "out.sf", "/L"}, "a"},
                        Case{{"in.sf", "out.sf", "names"}, "A"}}) {
    SCOPED_TRACE(c.args.back());
    // A fresh directory for each case, so that an out.sf left by one cannot affect the check in
    // the next.
    e2e::TempDir dir;
    w.save(dir.file("in.sf"));
    dir.write("names.map", "M: a A\n");
    auto r = e2e::run("gdsren", dir, opts(c.args));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    // Either order of the two merged names is accepted.
    EXPECT_TRUE(has(r.out, std::string("The following structures were mapped into ") + c.merged + ":\n       A\n       a\n") ||
                has(r.out, std::string("The following structures were mapped into ") + c.merged + ":\n       a\n       A\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Task aborted -- output Stream file deleted.")) << r.out;
    EXPECT_FALSE(dir.exists("out.sf"));
  }
}

TEST(Gdsren, RestoresNamesFromGdsinMapFile) {
  e2e::TempDir dir;
  StreamWriter w;
  w.lib_begin("LIB");
  w.str_begin("a?b");
  w.rect(1, 0, 0, 0, 10, 10);
  w.endstr();
  w.str_begin("top cell");
  w.sref("a?b", {0, 0});
  w.endstr();
  w.endlib();
  w.pad2048();
  w.save(dir.file("lib.sf"));
  // GDSIN works in two passes, so it is run twice with the same arguments before its LIB.MAP is
  // used.
  ASSERT_EQ(e2e::run("gdsin", dir, opts({"lib.sf", "-D"})).exit_code, 0);
  ASSERT_EQ(e2e::run("gdsin", dir, opts({"lib.sf", "-D"})).exit_code, 0);
  // The editor writes these cells back as A?B and TOP_CELL.
  StreamWriter back;
  back.lib_begin("LIB");
  back.str_begin("A?B");
  back.rect(1, 0, 0, 0, 10, 10);
  back.endstr();
  back.str_begin("TOP_CELL");
  back.sref("A?B", {0, 0});
  back.endstr();
  back.endlib();
  back.save(dir.file("back.sf"));
  // The map is read from editor names to Stream names, which brings back the lower case and the
  // space that the cell names lost.
  auto r = e2e::run("gdsren", dir, opts({"back.sf", "restored.sf", "LIB.MAP"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(names(dir.read("restored.sf")), (std::vector<std::string>{"a?b", "top cell", "a?b"}));
}

TEST(Gdsren, FileNameChecks) {
  e2e::TempDir dir;
  library().save(dir.file("in.sf"));
  auto r = e2e::run("gdsren", dir, opts({"in.sf", "in.sf", "-U"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file"));
  // The refusal must come before the output is opened for writing, or the input would be
  // truncated; library() builds the same bytes again for the comparison.
  EXPECT_EQ(dir.read("in.sf"), library().bytes);
  // Three names are the most the command takes: input, output and map file.
  r = e2e::run("gdsren", dir, opts({"a", "b", "c", "d"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Command line error -- Too many file names."));
  r = e2e::run("gdsren", dir, opts({"in.sf", "-Q"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Invalid option flag: /Q"));
  // With the output name missing the program prompts for it, and with no answer given the run has
  // to end with an error.
  r = e2e::run("gdsren", dir, opts({"in.sf"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Enter output Stream file name: "));
  r = e2e::run("gdsren", dir, opts({"missing.sf", "out.sf", "-U"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(has(r.out, "Could not open file"));
}

TEST(Gdsren, ADirectoryIsNoStreamFile) {
  e2e::TempDir dir;
  // On POSIX systems a directory can often be opened for reading and fails only at the first read,
  // so a successful open alone does not prove that there is a file to convert.
  ASSERT_TRUE(platform::make_directory(dir.file("in.sf")));
  auto r = e2e::run("gdsren", dir, opts({"in.sf", "out.sf", "-U"}));
  EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
  EXPECT_NE(r.out.find("Could not open file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("System reports: Is a directory"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("out.sf"));
}
