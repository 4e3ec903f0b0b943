/*
 * Writes small stream libraries to a temporary directory and checks both the raw bytes and what
 * the sample reader takes from them: the units and an optional font name. A shared helper writes
 * the complete library, with or without fonts. The failure test then cuts such a file, replaces it
 * with junk or leaves the units out. A writer is opened first, given its records in file order,
 * and ended by a commit or a discard.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/streamfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

namespace gs = formats::stream;

namespace {

std::string write_library(const e2e::TempDir& dir, const std::string& name, bool fonts) {
  gs::StreamWriter w;
  std::string path = dir.file(name);
  EXPECT_TRUE(w.open(path));
  EXPECT_TRUE(w.int2(gs::HEADER, {3}));
  // Two times of six numbers each, from year to second, with the year counted from 1900: 126 is
  // 2026.
  EXPECT_TRUE(w.int2(gs::BGNLIB, {126, 12, 17, 0, 0, 0, 126, 12, 17, 3, 4, 0}));
  EXPECT_TRUE(w.ascii(gs::LIBNAME, "LIB.DB"));
  if (fonts) {
    // The record has a fixed size, so the name is laid over 176 zero bytes. The reader must give
    // back the 9 characters without that padding.
    std::string f(176, '\0');
    f.replace(0, 9, "MYFONT.TX");
    EXPECT_TRUE(w.record(gs::FONTS, gs::kAscii, f.data(), f.size()));
  }
  EXPECT_TRUE(w.real8(gs::UNITS, {0.001, 1e-9}));
  EXPECT_TRUE(w.int2(gs::BGNSTR, {126, 12, 17, 3, 4, 0, 126, 12, 17, 3, 4, 0}));
  EXPECT_TRUE(w.ascii(gs::STRNAME, "ODD"));  // padded to an even length
  EXPECT_TRUE(w.empty(gs::ENDSTR));
  EXPECT_TRUE(w.empty(gs::ENDLIB));
  // Must come before the commit. The records are far shorter than 2048 bytes, so the file becomes
  // exactly one block.
  w.pad_to_multiple(2048);
  EXPECT_TRUE(w.commit());
  return path;
}

}  // namespace

TEST(StreamFile, WritesRecordsAndReadsTheSampleUnitsBack) {
  e2e::TempDir dir;
  std::string path = write_library(dir, "A.SF", true);
  std::string bytes = dir.read("A.SF");
  ASSERT_EQ(bytes.size(), 2048u);
  // HEADER: length 6, type 0, data type 2, version 3.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\x00\x06\x00\x02\x00\x03", 6));
  // 4 bytes of record head, 3 letters and a zero make the length 8. The explicit size keeps the
  // string from ending at its first zero byte.
  EXPECT_NE(bytes.find(std::string("\x00\x08\x06\x06ODD\x00", 8)), std::string::npos);
  gs::SampleUnits u;
  ASSERT_TRUE(gs::read_sample_units(path, u));
  EXPECT_DOUBLE_EQ(u.user, 0.001);
  EXPECT_DOUBLE_EQ(u.metres, 1e-9);
  EXPECT_EQ(u.font, "MYFONT.TX");

  gs::SampleUnits none;
  ASSERT_TRUE(gs::read_sample_units(write_library(dir, "B.SF", false), none));
  // Fonts are optional: without the record the read still succeeds and the name is empty.
  EXPECT_EQ(none.font, "");
}

TEST(StreamFile, RefusesDamagedSamplesAndOversizedRecords) {
  e2e::TempDir dir;
  gs::SampleUnits u;
  EXPECT_FALSE(gs::read_sample_units(dir.file("MISSING.SF"), u));
  dir.write("JUNK.SF", "junk that is no stream");
  EXPECT_FALSE(gs::read_sample_units(dir.file("JUNK.SF"), u));
  // Cut inside the UNITS record.
  std::string whole = dir.read(write_library(dir, "C.SF", false).substr(dir.path().size() + 1));
  size_t at = whole.find(std::string("\x00\x14\x03\x05", 4));
  ASSERT_NE(at, std::string::npos);
  // UNITS is 20 bytes long, 4 of head and two 8-byte reals. Keeping 10 leaves 6 bytes of the first
  // real, so neither value can be read.
  dir.write("CUT.SF", whole.substr(0, at + 10));
  EXPECT_FALSE(gs::read_sample_units(dir.file("CUT.SF"), u));
  // A structure before any UNITS: not a sample.
  gs::StreamWriter w;
  ASSERT_TRUE(w.open(dir.file("NOUNITS.SF")));
  w.int2(gs::HEADER, {3});
  w.int2(gs::BGNSTR, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(w.commit());
  EXPECT_FALSE(gs::read_sample_units(dir.file("NOUNITS.SF"), u));

  gs::StreamWriter big;
  ASSERT_TRUE(big.open(dir.file("BIG.SF")));
  // A record's length is a 16-bit field, so 70000 characters cannot be described. The writer
  // reports false instead of cutting the text.
  EXPECT_FALSE(big.ascii(gs::STRING, std::string(70000, 'x')));
  big.discard();
  EXPECT_FALSE(dir.exists("BIG.SF"));
}
