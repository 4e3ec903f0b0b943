// GDSDUMP on Stream files made by the test Stream writer: the full dump
// against its golden text, the structure-only and window dumps, damaged
// records and the exit codes.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "platform/files.h"
#include "tests/tools/convert_test_util.h"
#include "tests/tools/stream_writer.h"

using convtest::opts;

namespace {

// Other tests quote byte positions in this stream, so a record added or a name lengthened here
// moves them. The library records take 6 + 28 + 8 + 20 bytes, which puts the first BGNSTR at 62;
// the structure INV fills 62 to 273, and the STRNAME of TOP follows its 28-byte BGNSTR at 302.
testgds::StreamWriter sample() {
  testgds::StreamWriter w;
  w.lib_begin("LIB");
  w.str_begin("INV");
  w.rect(1, 0, 0, 0, 100, 200);
  w.path(2, 0, 2, 10, {{0, 0}, {100, 0}, {100, 100}});
  w.text_el(3, 0, "A\nB", {5, 5}, 0x0a);
  w.endstr();
  w.str_begin("TOP");
  w.sref("INV", {10, 20}, 0x8000, 1, 90);
  // The last two points are the full spans of the array: 3 columns over 300 step by 100, 2 rows
  // over 400 step by 200.
  w.aref("INV", 3, 2, {0, 0}, {300, 0}, {0, 400});
  w.raw(16, 3, testgds::StreamWriter::i32({1, 2, 3, 4, 5}));  // an XY with an unpaired value
  w.raw(4, 4, testgds::StreamWriter::i32({7}));                // 4-byte reals
  w.endstr();
  w.endlib();
  // The zero padding after ENDLIB is what the full dump reports as a null record.
  w.pad2048();
  return w;
}

}  // namespace

TEST(GdsDump, FullDumpMatchesGolden) {
  e2e::TempDir dir;
  sample().save(dir.file("lib.sf"));
  auto r = e2e::run("gdsdump", dir, opts({"lib.sf"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Output will be written to LIB.DMP"), std::string::npos);
  EXPECT_NE(r.out.find("Null record"), std::string::npos);
  EXPECT_EQ(dir.read("LIB.DMP"), convtest::golden("convert/gdsdump_lib.golden"));
}

TEST(GdsDump, StructuresOnlyAndWindows) {
  e2e::TempDir dir;
  sample().save(dir.file("lib.sf"));
  // The name is given without its extension, and lib.sf must still be found.
  auto r = e2e::run("gdsdump", dir, opts({"-s", "lib"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string s = dir.read("LIB.DMP");
  EXPECT_NE(s.find("[    62:      BGNSTR]"), std::string::npos);
  // A Stream string has an even length, so the three letters of TOP carry a null byte, which the
  // dump prints as a backslash and a zero.
  EXPECT_NE(s.find("[   302:     STRNAME]  TOP\\0"), std::string::npos);
  EXPECT_EQ(s.find("BOUNDARY"), std::string::npos);
  // The '/' form of a flag of the program is taken as the flag.
  r = e2e::run("gdsdump", dir, opts({"/p:300:360", "lib.sf"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("fpos0=300  fpos1=360"), std::string::npos);
  s = dir.read("LIB.DMP");
  // Position 300 falls inside the BGNSTR that covers 274 to 301, so the window must open with the
  // next whole record, at 302.
  EXPECT_EQ(s.find("BGNSTR]  2024  1  2  3  4  5  2024  1  2  3  4  5  \n[   302"), std::string::npos);
  EXPECT_NE(s.find("[   302:     STRNAME]"), std::string::npos);
  // The end of the window is inclusive: the record starting at 360 is dumped, the next one, at
  // 368, is not.
  EXPECT_NE(s.find("[   360:       SNAME]"), std::string::npos);
  EXPECT_EQ(s.find("[   368:"), std::string::npos);
  // A centred window of 4 Kbytes and the tail.
  r = e2e::run("gdsdump", dir, opts({"-p:5000", "lib.sf"}));
  // Half of 4096 on each side of 5000 gives 2952 and 7048. Only the printed bounds are checked
  // here.
  EXPECT_NE(r.out.find("fpos0=2952  fpos1=7048"), std::string::npos);
  r = e2e::run("gdsdump", dir, opts({"-t:64", "lib.sf"}));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("LIB.DMP").find("HEADER"), std::string::npos);
}

// Messages name a flag with '/' even when it was typed with '-', and asking for help also ends
// with exit code 10.
TEST(GdsDump, FlagErrors) {
  e2e::TempDir dir;
  sample().save(dir.file("lib.sf"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  } cases[] = {
      {{"-p:7000:5000", "lib.sf"}, 10, "Error in /p:7000:nn flag -- nn out of range"},
      {{"-p", "lib.sf"}, 10, "Error in /p:nn flag -- :nn missing"},
      {{"-p:", "lib.sf"}, 10, "Error in /p:nn flag -- nn missing"},
      {{"-p:12x", "lib.sf"}, 10, "Invalid character 'x' ':' in /p:12:nn flag"},
      {{"-t:10", "lib.sf"}, 10, "Error in /t:nn flag -- nn out of range [64:1073741824]"},
      {{"-q", "lib.sf"}, 10, "Invalid option flag: /q"},
      {{"-h"}, 10, "GDSDUMP creates an ASCII dump of a binary stream file"},
      {{"--help"}, 10, "GDSDUMP creates an ASCII dump of a binary stream file"},
      {{"--help"}, 10, "Usage:   GDSDUMP [[path\\]file_name]"},
      {{"missing.sf"}, 10, "Could not open file missing.sf"},
  };
  for (const Case& c : cases) {
    auto r = e2e::run("gdsdump", dir, opts(c.args));
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    // Both streams are searched, so a case does not depend on which one carries its message.
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args[0] << ": " << r.out << r.err;
  }
  // No name and no standard input: the prompt meets the end of input.
  auto r = e2e::run("gdsdump", dir);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("**** exit ****"), std::string::npos);
}

TEST(GdsDump, DamagedRecordsAndEmptyFiles) {
  e2e::TempDir dir;
  testgds::StreamWriter w;
  w.lib_begin("LIB");
  // The explicit size keeps the leading zero byte, at which a plain literal would end. A length of
  // 3 is impossible because the record header alone takes 4 bytes.
  w.bytes += std::string("\x00\x03\x05\x02", 4);  // a record of length 3
  w.bytes += std::string(30, 'x');
  w.save(dir.file("bad.sf"));
  // The damage is reported and dumped, and the run fails: nothing after it
  // was dumped.
  auto r = e2e::run("gdsdump", dir, opts({"bad.sf"}));
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("invalid record length=3 at 62"), std::string::npos);
  std::string d = dir.read("BAD.DMP");
  EXPECT_NE(d.find("****** invalid record length=3 at 62 ******"), std::string::npos);
  // The hex dump starts at offset 0, with the HEADER record (length 6, type 0, data type 2), not
  // at the damage.
  EXPECT_NE(d.find("\n[     0]  00 06 00 02 02  "), std::string::npos) << d;
  EXPECT_NE(d.find(" EOF"), std::string::npos);

  testgds::StreamWriter t;
  t.header();
  // Hex 47 is 71. The record also claims 8 bytes and has 4, yet the type is what must be reported.
  t.bytes += std::string("\x00\x08\x47\x02", 4);  // record type 71
  t.save(dir.file("type.sf"));
  r = e2e::run("gdsdump", dir, opts({"type.sf"}));
  EXPECT_NE(r.out.find("invalid record type=71 at 6"), std::string::npos);
  EXPECT_EQ(r.exit_code, 10);

  testgds::StreamWriter cut;
  cut.lib_begin("LIB");
  // The header promises 16 bytes and 6 are there, so the file ends inside a record. That fails the
  // run but leaves the dump file in place.
  cut.bytes += std::string("\x00\x10\x10\x03\x00\x00", 6);  // an XY record cut short
  cut.save(dir.file("cut.sf"));
  r = e2e::run("gdsdump", dir, opts({"cut.sf"}));
  EXPECT_NE(r.out.find("Unexpected end of file"), std::string::npos);
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(dir.exists("CUT.DMP"));

  dir.write("empty.sf", "");
  r = e2e::run("gdsdump", dir, opts({"empty.sf"}));
  // A file with no bytes ends on a record boundary, so it counts as a normal end: success and an
  // empty dump.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("End of File"), std::string::npos);
  EXPECT_EQ(dir.read("EMPTY.DMP"), "");
}

TEST(GdsDump, ADirectoryIsNoStreamFile) {
  e2e::TempDir dir;
  // On POSIX systems a directory can be opened for reading and fails only when read, so the
  // refusal has to come before the dump file is created.
  ASSERT_TRUE(platform::make_directory(dir.file("lib.sf")));
  auto r = e2e::run("gdsdump", dir, opts({"lib.sf"}));
  EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
  EXPECT_NE(r.out.find("Could not open file lib.sf"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("LIB.DMP"));
}
