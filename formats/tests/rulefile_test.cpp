/*
 * Fills a RuleFile by hand, encodes it to bytes and decodes it again, for both design and
 * extraction rules. The sample builder gives both kinds the same arrays, so the round trip can
 * show which of them a kind leaves out. Other tests pin the record sizes and header offsets,
 * damage encoded bytes to see them refused, and write to disk and read back. Refusal shows as a
 * FormatError throughout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "formats/rulefile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats;
using namespace formats::rulefile;

namespace {

// Only title, version and kind code depend on the kind. The arrays are filled for both, including
// those that design rules do not store, so that the round trip can check that they are dropped.
RuleFile sample(RuleKind kind) {
  RuleFile f;
  f.header.title = kind == kDesignRules ? kDesignTitle : kExtractionTitle;
  f.header.version = kind == kDesignRules ? kDesignVersion : kExtractionVersion;
  f.header.kind_code = kind == kDesignRules ? kDesignKindCode : kExtractionKindCode;
  f.header.argument_names = {"", "METAL"};
  f.header.pass_count = 3;
  f.header.largest_border = 2.5;
  f.header.editor_layers = {3, 17, 42};
  f.header.no_rule_check = 1;

  InputFileRecord in{};
  set_fixed_text(in.file_name, sizeof in.file_name, "/tmp/CMOS.RUL");
  // The text, date and seconds agree: 18:36:22 is 18 * 3600 + 36 * 60 + 22 = 66982 seconds into
  // the day, and 20261216 is year, month, day.
  set_fixed_text(in.date_text, sizeof in.date_text, "Wed Dec 16 18:36:22 2026");
  in.date = 20261216;
  in.seconds = 66982;
  in.size = 1234;
  f.input_files.add(&in);

  // The all-zero record takes index 0, so POLY lands at index 1, where the round trip looks for
  // it.
  LayerId zero{};
  f.layer_ids.add(&zero);
  LayerId poly{};
  poly.is_input = 1;
  poly.editor_layer_count = 2;
  poly.editor_layers[0] = 3;
  // 256 does not fit in one byte, so a layer number cut to 8 bits would come back as 0.
  poly.editor_layers[1] = 256;
  poly.used_index = 1;
  set_fixed_text(poly.layer_name, sizeof poly.layer_name, "POLY");
  f.layer_ids.add(&poly);

  f.danger_safe_mode = 3;
  // The add calls get a bare pointer and no length, so these buffers have a whole record's size,
  // not just that of the text.
  char cell[33] = "NAND*";
  f.danger_safe.add(cell);
  f.flatten.add(cell);
  f.parameters.save_layers = 1;
  f.parameters.max_count = 1000;
  f.parameters.pass_border[3] = 1.5;
  int16_t saved = 1;
  f.saved_layers.add(&saved);
  PinGroupRecord g{0, 4};
  f.pin_groups.add(&g);
  PinRecord p{2, 0};
  f.pin_list.add(&p);
  char net[31] = "VDD";
  f.disjoint_nets.add(net);
  char dev[35] = "NMOS";
  f.device_names.add(dev);
  uint8_t holder[10] = {};
  f.text_holders.add(holder);
  f.text_aux.item_size = kTextAuxSize;
  uint8_t aux[16] = {};
  f.text_aux.add(aux);
  Action a{};
  a.opcode = kBLOAT;
  a.pass = 1;
  a.in_layer_1 = 1;
  a.out_layer = 1;
  a.set_f64(act::kValue, 0.5);
  a.set_f64(act::kValue2, 44.9);
  f.actions.add(&a);
  SubcktRecord s{};
  set_fixed_text(s.name, sizeof s.name, "RES");
  s.value_layer = -1;
  f.subckts.add(&s);
  return f;
}

TEST(RuleFile, RecordLayoutsKeepTheirSizes) {
  EXPECT_EQ(sizeof(LayerId), 135u);
  EXPECT_EQ(sizeof(Action), 479u);
  EXPECT_EQ(sizeof(RuleParameters), 10824u);
  EXPECT_EQ(sizeof(InputFileRecord), 355u);
  Action a{};
  a.set_f64(act::kNodeY, 7.0);
  a.set_u8(act::kNodeMode, 2);
  // Read back by plain numbers instead of the named offsets, so that a changed constant is
  // noticed. Byte 478 is the last of the 479-byte record.
  EXPECT_EQ(a.f64(468), 7.0);
  EXPECT_EQ(a.bytes()[478], 2);
  // Text over the limit is cut, not refused: 100 characters go in and 80 come back, although the
  // read allows 200.
  a.set_text(act::kNodeLabel, std::string(100, 'x'), act::kMaxNodeLabel);
  EXPECT_EQ(a.text(act::kNodeLabel, 200).size(), 80u);
}

TEST(RuleFile, DesignAndExtractionFilesRoundTrip) {
  for (RuleKind kind : {kDesignRules, kExtractionRules}) {
    RuleFile f = sample(kind);
    std::vector<uint8_t> bytes = encode_rule_file(f);
    RuleFile g = decode_rule_file(bytes);
    // The encodings are compared, not the structs. For design rules g lacks arrays that f holds,
    // yet the bytes agree because that kind never writes them. Equal bytes also cover stored
    // fields that have no check of their own.
    EXPECT_EQ(encode_rule_file(g), bytes);
    EXPECT_EQ(g.header.argument_names.size(), 2u);
    EXPECT_EQ(g.header.argument_names[1], "METAL");
    EXPECT_EQ(g.header.editor_layers, (std::vector<int16_t>{3, 17, 42}));
    // Copied to a local first: the record's odd size shows that it is packed, and EXPECT_EQ takes
    // its arguments by reference, which cannot bind to a packed field.
    int16_t editor_layer = g.layer_ids.record<LayerId>(1).editor_layers[1];
    EXPECT_EQ(editor_layer, 256);
    EXPECT_EQ(g.actions.record<Action>(0).f64(act::kValue), 0.5);
    int32_t date = g.input_files.record<InputFileRecord>(0).date;
    EXPECT_EQ(date, 20261216);
    // Design rules carry no pin, net or subcircuit arrays.
    if (kind == kDesignRules) {
      EXPECT_EQ(g.pin_groups.count, 0);
      EXPECT_EQ(g.subckts.count, 0);
      EXPECT_EQ(g.disjoint_nets.count, 0);
    } else {
      EXPECT_EQ(g.pin_groups.count, 1);
      EXPECT_EQ(g.subckts.count, 1);
      EXPECT_EQ(g.disjoint_nets.count, 1);
    }
  }
}

TEST(RuleFile, HeaderIsLaidOutFieldByField) {
  RuleFile f = sample(kDesignRules);
  std::vector<uint8_t> bytes = encode_rule_file(f);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RULES-TO-DRC FILE\0", 18), 0);
  EXPECT_EQ(load_u16le(&bytes[26]), 245);
  EXPECT_EQ(load_u32le(&bytes[28]), 1u);
  EXPECT_EQ(bytes[36], 2);                   // argument names
  EXPECT_EQ(bytes[37], 0);                   // %1 has no name
  EXPECT_EQ(std::memcmp(&bytes[69], "METAL", 5), 0);
  // The names start at 37 in slots of 32 bytes, so the second is at 69 and two of them end at 101.
  // From there come 2 bytes of passes, 8 of largest border, the layer count at 10, three 2-byte
  // layers from 12 and two single bytes, 20 in all.
  size_t p = 37 + 64;
  EXPECT_EQ(load_u16le(&bytes[p]), 3);       // passes
  EXPECT_EQ(load_u16le(&bytes[p + 10]), 4);  // three editor layers + 1
  EXPECT_EQ(load_u16le(&bytes[p + 12]), 3);
  EXPECT_EQ(bytes[p + 18], 1);               // NORUL
  EXPECT_EQ(bytes[p + 19], 1);
  ByteReader r(bytes.data(), bytes.size());
  RuleFileHeader h = decode_header(r);
  // The reader must stop right after the last header byte, since the rest of the file is read from
  // there.
  EXPECT_EQ(r.pos(), p + 20);
  EXPECT_EQ(h.largest_border, 2.5);
}

TEST(RuleFile, BadFilesAreRefused) {
  std::vector<uint8_t> good = encode_rule_file(sample(kExtractionRules));
  // Cut anywhere: refused, never read past the end.
  for (size_t n : {size_t(0), size_t(10), size_t(50), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    EXPECT_THROW(decode_rule_file(cut), FormatError) << n;
  }
  std::vector<uint8_t> longer = good;
  // One spare byte at the end is enough for refusal, so the decoder has to account for the whole
  // input.
  longer.push_back(0);
  EXPECT_THROW(decode_rule_file(longer), FormatError);
  std::vector<uint8_t> foreign = good;
  foreign[8] = 'X';
  EXPECT_THROW(decode_rule_file(foreign), FormatError);
  std::vector<uint8_t> kind = good;
  store_u16le(&kind[27], 246);
  EXPECT_THROW(decode_rule_file(kind), FormatError);
}

TEST(RuleFile, WriteGoesThroughATemporaryName) {
  e2e::TempDir dir;
  RuleFile f = sample(kDesignRules);
  std::string path = dir.file("CMOS.BB");
  ASSERT_TRUE(write_rule_file(path, f));
  // The listing holds just the final name, so no temporary file is left beside it after a
  // successful write.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"CMOS.BB"});
  RuleFile g = read_rule_file(path);
  EXPECT_EQ(int(g.header.pass_count), 3);
  // A file that does not exist raises the same FormatError as a malformed one, so callers have one
  // error to catch.
  EXPECT_THROW(read_rule_file(dir.file("NONE.BB")), FormatError);
}

}  // namespace
