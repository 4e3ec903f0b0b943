/*
 * Checks the byte writer and reader, the GDSII real format, fixed-width names and the buffered
 * file classes. Most tests write values in a set order and read them back in the same order, since
 * the bytes carry no type marks. Others compare exact bytes or provoke a FormatError at a
 * boundary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formats/bytes.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats;

TEST(Bytes, LittleAndBigEndianRoundTrip) {
  ByteWriter w;
  w.u8(0xAB);
  w.i16le(-2);
  w.u16le(0xBEEF);
  w.i32le(std::numeric_limits<int32_t>::min());
  w.u32le(0xDEADBEEF);
  w.i64le(-1234567890123LL);
  w.i16be(-3);
  w.u32be(0x01020304);
  w.i32be(std::numeric_limits<int32_t>::max());
  w.f64le(-0.1);
  w.f32le(1.5f);
  ASSERT_EQ(w.size(), 1u + 2 + 2 + 4 + 4 + 8 + 2 + 4 + 4 + 8 + 4);
  // Byte order on the wire.
  EXPECT_EQ(w.data()[3], 0xEF);
  // The one-byte and two-byte values before it put 0xBEEF at offsets 3 and 4, low byte first;
  // 0x01020304 fills 23 to 26, high byte first.
  EXPECT_EQ(w.data()[4], 0xBE);
  EXPECT_EQ(w.data()[23], 0x01);
  EXPECT_EQ(w.data()[26], 0x04);

  ByteReader r(std::span<const uint8_t>(w.data()));
  EXPECT_EQ(r.u8(), 0xAB);
  EXPECT_EQ(r.i16le(), -2);
  EXPECT_EQ(r.u16le(), 0xBEEF);
  EXPECT_EQ(r.i32le(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(r.u32le(), 0xDEADBEEFu);
  EXPECT_EQ(r.i64le(), -1234567890123LL);
  EXPECT_EQ(r.i16be(), -3);
  EXPECT_EQ(r.u32be(), 0x01020304u);
  EXPECT_EQ(r.i32be(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r.f64le(), -0.1);
  EXPECT_EQ(r.f32le(), 1.5f);
  EXPECT_TRUE(r.at_end());
}

TEST(Bytes, ReaderStopsAtItsBounds) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  // The third argument is the file offset of the first byte, so a failure at position 4 is
  // reported as 104.
  ByteReader r(data, sizeof data, 100);
  EXPECT_EQ(r.u32le(), 0x04030201u);
  EXPECT_TRUE(r.can_read(1));
  EXPECT_FALSE(r.can_read(2));
  try {
    r.u16le();
    FAIL() << "read past the end";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.offset, 104u);  // reported as a file offset
  }
  EXPECT_EQ(r.pos(), 4u);  // a failed read moves nothing
  EXPECT_EQ(r.u8(), 5);
  EXPECT_THROW(r.u8(), FormatError);
  EXPECT_THROW(r.seek(6), FormatError);
  r.seek(1);
  // The sub-reader covers bytes 1 and 2 and has its own end, while the parent moves on past them
  // to 3.
  ByteReader sub = r.sub(2);
  EXPECT_EQ(sub.u16le(), 0x0302);
  EXPECT_THROW(sub.u8(), FormatError);
  EXPECT_EQ(r.pos(), 3u);
  // Only two bytes are left at position 3.
  EXPECT_THROW(r.sub(3), FormatError);
  // A huge length must not wrap around the bounds check.
  EXPECT_THROW(r.skip(std::numeric_limits<size_t>::max()), FormatError);
}

TEST(Bytes, GdsReal8) {
  struct Case {
    double value;
    uint8_t bytes[8];
  } cases[] = {
      {1.0, {0x41, 0x10, 0, 0, 0, 0, 0, 0}},
      {-1.0, {0xC1, 0x10, 0, 0, 0, 0, 0, 0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0.5, {0x40, 0x80, 0, 0, 0, 0, 0, 0}},
      {16.0, {0x42, 0x10, 0, 0, 0, 0, 0, 0}},
      {1e-3, {0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0}},
      {1e-9, {0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x54}},
  };
  // The first byte holds the sign and a power of 16 offset by 64, the rest a fraction: 1.0 is 1/16
  // * 16, hence 0x41 0x10. Both directions are checked against fixed bytes, so that matching
  // errors in encoder and decoder cannot cancel out.
  for (auto& c : cases) {
    uint8_t b[8];
    gds_real8_encode(c.value, b);
    EXPECT_EQ(0, std::memcmp(b, c.bytes, 8)) << c.value;
    EXPECT_DOUBLE_EQ(gds_real8_decode(c.bytes), c.value);
  }
  for (double v : {3.14159, 1e-12, 123456.789, 0.001, 90.0, 1e70, -2.5e-70}) {
    uint8_t b[8];
    gds_real8_encode(v, b);
    EXPECT_NEAR(gds_real8_decode(b), v, std::fabs(v) * 1e-15) << v;
  }
  uint8_t b[8];
  // The largest magnitude is just under 16^63, about 7.2e75, so 1e80 cannot be stored and throws,
  // whereas a value too small becomes zero.
  EXPECT_THROW(gds_real8_encode(1e80, b), FormatError);
  gds_real8_encode(1e-90, b);  // below the range: zero
  EXPECT_EQ(gds_real8_decode(b), 0.0);
}

TEST(Bytes, FixedNames) {
  ByteWriter w;
  w.fixed_name("NAND2", 8);
  w.fixed_name("INV", 6, '\0');
  w.fixed_name("", 2);
  // The explicit length 16 is needed because the expected text contains NULs, which would
  // otherwise end it after INV.
  EXPECT_EQ(w.view(), std::string_view("NAND2   INV\0\0\0  ", 16));
  EXPECT_THROW(w.fixed_name("TOOLONGNAME", 4), FormatError);
  ByteReader r(w.view());
  EXPECT_EQ(r.fixed_name(8), "NAND2");
  EXPECT_EQ(r.fixed_name(6), "INV");
  EXPECT_EQ(r.fixed_name(2), "");
  const uint8_t junk[6] = {'A', 'B', 0, 'X', 'Y', ' '};
  EXPECT_EQ(decode_fixed_name(junk, 6), "AB");  // nothing after the first NUL
}

TEST(Bytes, PatchAndPad) {
  ByteWriter w;
  w.u32le(0);
  w.u16be(0);
  w.patch_u32le(0, 0x11223344);
  w.patch_u16be(4, 0x5566);
  // Six bytes are written so far, so padding adds two zeros, read back below as the last u16.
  w.pad_to(8);
  EXPECT_EQ(w.size(), 8u);
  ByteReader r(w.view());
  EXPECT_EQ(r.u32le(), 0x11223344u);
  EXPECT_EQ(r.u16be(), 0x5566);
  EXPECT_EQ(r.u16le(), 0);
  // A patch must lie wholly inside the written bytes; four bytes at offset 6 would end at 10.
  EXPECT_THROW(w.patch_u32le(6, 1), FormatError);
}

TEST(Bytes, FileReaderAndWriter) {
  e2e::TempDir t;
  {
    platform::AtomicFile f;
    ASSERT_TRUE(f.open(t.file("data.bin")));
    FileWriter w(f.stream());
    for (int i = 0; i < 300000; ++i) w.i32be(i);  // more than the read buffer
    w.text("END");
    EXPECT_FALSE(w.failed());
    EXPECT_EQ(w.written(), 1200003u);
    // The data is committed before the reader below opens the file under its final name.
    ASSERT_TRUE(f.commit());
  }
  FileReader r;
  ASSERT_TRUE(r.open(t.file("DATA.BIN")));  // case-blind open
  EXPECT_EQ(r.size(), 1200003u);
  // ASSERT stops at the first wrong value instead of reporting up to 300000 failures.
  for (int i = 0; i < 300000; ++i) ASSERT_EQ(r.i32be(), i);
  EXPECT_EQ(r.text(3), "END");
  EXPECT_TRUE(r.at_end());
  EXPECT_THROW(r.u8(), FormatError);
  // A seek makes the reader usable again after the failed read at the end.
  r.seek(4 * 1000);
  EXPECT_EQ(r.i32be(), 1000);
  uint8_t b[4];
  r.read_at(4 * 299999, b, 4);
  EXPECT_EQ(load_u32be(b), 299999u);
  EXPECT_EQ(r.i32be(), 1001);  // read_at leaves the position alone
  // Only the three bytes of END remain at this offset.
  EXPECT_THROW(r.read_at(1200000, b, 4), FormatError);
  EXPECT_THROW(r.skip(2000000), FormatError);
  FileReader missing;
  EXPECT_FALSE(missing.open(t.file("none.bin")));
}
