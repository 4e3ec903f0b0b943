/*
 * Writes one small netlist file with Writer and checks it from two sides: through Reader, record
 * by record, and as raw bytes at fixed offsets. write_sample is the shared fixture, so its numbers
 * (circuit 3 written before circuit 1, devices 17 to 19, the pin counts) return in the
 * expectations and must change together with them. Reading starts at the header, whose positions
 * and counts locate the two tables; the circuit table then gives the start positions for seek and
 * next. The damage test patches or cuts copies of the same fixture, and the last test covers the
 * name limit alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "platform/files.h"
#include "tests/e2e/harness.h"

using namespace formats;
using namespace formats::extfile;

namespace {

// The nonzero layer lets the read-back check on the first device text prove that the field is
// carried. origin stays 0 unless the caller passes it, as the last node text does.
Record text_record(uint8_t type, int32_t value, const std::string& text, uint8_t origin = 0) {
  Record r;
  r.type = type;
  r.value = value;
  r.text = text;
  r.origin = origin;
  r.layer = 7;
  return r;
}

// A subcircuit of type 3 and a top circuit of type 1 holding one of every
// record kind; types 0 and 2 have no circuit.
std::string write_sample(const e2e::TempDir& dir) {
  std::string name = dir.file("chip.ext");
  FILE* fp = std::fopen(name.c_str(), "w+b");
  EXPECT_NE(fp, nullptr);
  Writer w(fp);
  // The position in this list is the device type: the records below use 1, 2 and 4 for NCH, CPAR
  // and RDIV. The empty entries at 0 and 3 keep that numbering and still take a slot each.
  w.open({{}, {"NCH", 1, kWidthLength}, {"CPAR", 2, kAreaPerimeter}, {}, {"RDIV", 4, kDeviceCell},
          {"SUBA", 5, kSubcircuit}});
  // The three zeros are the start position, record count and byte count. The writer fills them in;
  // for this circuit they become 1408, 3 and 116.
  w.begin_circuit({"SUBA", 3, 0, 0, 0, 4, 12, 1, 0});
  Record m;
  m.type = kDevInst;
  m.device_type = 1;
  m.shape = kShapeManhattan;
  m.x = 1.5;
  m.y = -2.25;
  m.a = 8;
  m.b = 10;
  m.vertices = 8;
  m.number = 17;
  m.nodes = {1, 2, 3, 4};
  w.write(m);
  w.end_circuit();
  w.begin_circuit({"CHIP", 1, 0, 0, 0, 9, 40, 0, 1});
  Record c;
  c.type = kDevInst;
  c.device_type = 2;
  c.a = 100;
  c.b = 40;
  c.number = 18;
  // Announces how many text records come straight after this one, so it has to agree with the two
  // writes below. The device in SUBA has no texts, and its first text position reads back as 0.
  c.follow = 2;
  // A node of -1 is stored like the others and keeps its pin's place, so this record still has
  // three pins.
  c.nodes = {5, 6, -1};
  w.write(c);
  w.write(text_record(kDevText, 18, "VALUE=2P"));
  w.write(text_record(kDevText, 18, "CLOAD"));
  Record inst;
  inst.type = kCktInst;
  inst.circuit_type = 3;
  inst.number = 1;
  inst.node_base = 20;
  inst.text = "SUBA";
  inst.connections = {{5, 1}, {6, 2}};
  inst.follow = 1;
  w.write(inst);
  w.write(text_record(kValueText, 1, "L 2"));
  Record cell;
  cell.type = kDevCellInst;
  cell.device_type = 4;
  cell.number = 19;
  cell.x = 3;
  cell.y = 4;
  cell.text = "RDIV";
  cell.nodes = {5, 0};
  cell.follow = 1;
  w.write(cell);
  w.write(text_record(kValueText, 19, "VALUE 1K"));
  w.write(text_record(kNodeText, 5, "OUT"));
  w.write(text_record(kNodeText, 6, "vdd:", 1));
  // CHIP has no end_circuit call: close ends the circuit still open, then adds the circuit table
  // and the end mark. The argument is the number of the top circuit for the header. It must run
  // before fclose, because the stream belongs to this function and not to the writer.
  EXPECT_TRUE(w.close(1));
  std::fclose(fp);
  return name;
}

TEST(ExtFile, WrittenFileReadsBackRecordByRecord) {
  e2e::TempDir dir;
  std::string name = write_sample(dir);
  Reader r;
  ASSERT_TRUE(r.open(name));
  Header h = r.read_header();
  EXPECT_EQ(h.file_flag, kFileFlag);
  EXPECT_EQ(h.written_by, "ZARN, Version 1.57");
  EXPECT_EQ(h.dbase_version, 1400);
  EXPECT_EQ(h.top_circuit, 1);
  // The header fields take 120 bytes and a block of 1024 zero bytes follows, which puts the device
  // table at 1144.
  EXPECT_EQ(h.dev_table_pos, 1144);
  EXPECT_EQ(h.n_devs, 6);
  // Circuit types 1 and 3: four entries, 0 and 2 all zero.
  ASSERT_EQ(h.n_ckts, 4);
  // Entries stand at their circuit number and not in writing order: SUBA was written first, yet it
  // is entry 3.
  std::vector<CircuitEntry> ckts = r.read_circuit_table(h);
  EXPECT_EQ(ckts[0].name, "");
  EXPECT_EQ(ckts[0].n_recs, 0);
  EXPECT_EQ(ckts[2].start_pos, 0);
  EXPECT_EQ(ckts[1].name, "CHIP");
  EXPECT_EQ(ckts[1].ckt_no, 1);
  EXPECT_EQ(ckts[1].max_node, 40);
  EXPECT_EQ(ckts[1].flattened, 1);
  EXPECT_EQ(ckts[3].name, "SUBA");
  EXPECT_EQ(ckts[3].n_recs, 3);
  EXPECT_EQ(ckts[3].depth, 1);
  // Device, its 2 texts, the instance and its value, the device cell and its
  // value, 2 node texts, BEGIN and END.
  EXPECT_EQ(ckts[1].n_recs, 11);
  std::vector<DeviceEntry> devs = r.read_device_table(h);
  ASSERT_EQ(devs.size(), 6u);
  EXPECT_EQ(devs[0].name, "");
  EXPECT_EQ(devs[2].name, "CPAR");
  EXPECT_EQ(devs[2].flag, kAreaPerimeter);
  EXPECT_EQ(devs[5].flag, kSubcircuit);

  // From here next moves on one record per call, so the checks have to follow the order in which
  // write_sample wrote the records.
  r.seek(uint64_t(ckts[3].start_pos));
  Record b = r.next();
  EXPECT_EQ(b.type, kBegin);
  EXPECT_EQ(b.circuit_type, 3);
  EXPECT_EQ(b.text, "BEGIN SUBA");
  // The length counts 16 head bytes, the text and its closing null: 10 + 17 = 27 for this record.
  EXPECT_EQ(b.length, int32_t(b.text.size() + 17));
  Record m = r.next();
  EXPECT_EQ(m.type, kDevInst);
  EXPECT_EQ(m.shape, kShapeManhattan);
  EXPECT_EQ(m.device_type, 1);
  EXPECT_DOUBLE_EQ(m.x, 1.5);
  EXPECT_DOUBLE_EQ(m.y, -2.25);
  EXPECT_FLOAT_EQ(m.a, 8);
  EXPECT_FLOAT_EQ(m.b, 10);
  EXPECT_EQ(m.vertices, 8);
  EXPECT_EQ(m.number, 17);
  EXPECT_EQ(m.nodes, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(m.first_text_pos, 0);
  Record e = r.next();
  EXPECT_EQ(e.type, kEnd);
  EXPECT_EQ(e.text, "END SUBA");

  r.seek(uint64_t(ckts[1].start_pos));
  EXPECT_EQ(r.next().text, "BEGIN CHIP");
  // A device with two texts and three pins: 64 bytes, its first text right after it.
  Record c = r.next();
  EXPECT_EQ(c.length, 64);
  EXPECT_EQ(c.follow, 2);
  EXPECT_EQ(uint64_t(c.first_text_pos), c.pos + 64);
  EXPECT_EQ(c.nodes, (std::vector<int32_t>{5, 6, -1}));
  Record t1 = r.next();
  EXPECT_EQ(t1.pos, uint64_t(c.first_text_pos));
  EXPECT_EQ(t1.type, kDevText);
  EXPECT_EQ(t1.value, 18);
  EXPECT_EQ(t1.layer, 7);
  EXPECT_EQ(t1.text, "VALUE=2P");
  EXPECT_EQ(r.next().text, "CLOAD");
  Record inst = r.next();
  EXPECT_EQ(inst.type, kCktInst);
  EXPECT_EQ(inst.circuit_type, 3);
  EXPECT_EQ(inst.node_base, 20);
  EXPECT_EQ(inst.text, "SUBA");
  EXPECT_EQ(inst.follow, 1);
  ASSERT_EQ(inst.connections.size(), 2u);
  EXPECT_EQ(inst.connections[1], std::make_pair(6, 2));
  EXPECT_EQ(r.next().text, "L 2");
  Record cell = r.next();
  EXPECT_EQ(cell.type, kDevCellInst);
  EXPECT_EQ(cell.text, "RDIV");
  EXPECT_EQ(cell.nodes, (std::vector<int32_t>{5, 0}));
  EXPECT_DOUBLE_EQ(cell.y, 4);
  EXPECT_EQ(r.next().text, "VALUE 1K");
  EXPECT_EQ(r.next().text, "OUT");
  Record sub = r.next();
  EXPECT_EQ(sub.origin, 1);
  EXPECT_EQ(sub.value, 6);
  EXPECT_EQ(r.next().text, "END CHIP");
  // CHIP was the last circuit written, so the byte after its END record is the first of the
  // circuit table.
  EXPECT_EQ(r.pos(), uint64_t(h.ckt_table_pos));

  std::string bytes = *platform::read_file(name);
  // Joining kEndMark as a string drops its null, which is therefore added by hand. Sixteen zeros,
  // 18 characters and the null make 35 bytes.
  std::string tail = std::string(16, '\0') + kEndMark + std::string(1, '\0');
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  EXPECT_EQ(bytes.size(), uint64_t(h.ckt_table_pos) + 4 * kCircuitEntrySize + tail.size());
}

// The fields stand at the offsets the extractor and the comparer share, read
// here straight from the bytes, not through the reader.
TEST(ExtFile, FieldsStandAtTheirFileOffsets) {
  e2e::TempDir dir;
  std::string bytes = platform::read_file(write_sample(dir)).value_or("");
  // An unreadable file gives an empty string above; this stops the test before raw offsets are
  // read from it.
  ASSERT_GT(bytes.size(), 1500u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  auto i32 = [&](size_t at) { return int32_t(load_u32le(b + at)); };
  auto text = [&](size_t at) { return std::string(bytes.c_str() + at); };
  // Header.
  EXPECT_EQ(text(0), "*** EXTRACTED NETLIST ***");
  EXPECT_EQ(text(32), "ZARN, Version 1.57");
  EXPECT_EQ(i32(96), 1400);
  EXPECT_EQ(i32(100), 1);
  EXPECT_EQ(i32(112), 1144);
  EXPECT_EQ(i32(116), 6);
  EXPECT_EQ(bytes.substr(120, 1024), std::string(1024, '\0'));
  // Device table: entry 0 all zero, entry 2 the area/perimeter device.
  EXPECT_EQ(bytes.substr(1144, 44), std::string(44, '\0'));
  EXPECT_EQ(text(1144 + 2 * 44), "CPAR");
  EXPECT_EQ(i32(1144 + 2 * 44 + 36), 2);
  EXPECT_EQ(b[1144 + 2 * 44 + 40], 2);
  EXPECT_EQ(b[1144 + 5 * 44 + 40], 8);
  // The first circuit: BEGIN, then its device.
  size_t at = 1144 + 6 * 44;
  EXPECT_EQ(b[at], 120);
  EXPECT_EQ(i32(at + 4), 10 + 17);
  EXPECT_EQ(i32(at + 8), 3);
  EXPECT_EQ(i32(at + 12), 10);
  EXPECT_EQ(text(at + 16), "BEGIN SUBA");
  at += 27;
  EXPECT_EQ(b[at], 2);
  EXPECT_EQ(b[at + 2], 2);
  EXPECT_EQ(i32(at + 4), 52 + 16);
  // Two 16-bit values, low byte first: the number of nodes, then the device type.
  EXPECT_EQ(b[at + 8] | b[at + 9] << 8, 4);
  EXPECT_EQ(b[at + 10] | b[at + 11] << 8, 1);
  double x;
  // Copied out because the offset is odd (1408 + 27 + 12 = 1447), where a double must not be read
  // through a pointer.
  std::memcpy(&x, b + at + 12, 8);
  EXPECT_EQ(x, 1.5);
  float w;
  std::memcpy(&w, b + at + 28, 4);
  EXPECT_EQ(w, 8.0f);
  EXPECT_EQ(i32(at + 36), 8);
  EXPECT_EQ(i32(at + 40), 17);
  EXPECT_EQ(i32(at + 44), 0);
  EXPECT_EQ(i32(at + 48), 0);
  // The nodes begin at +52 with four bytes each, so the fourth stands at +64 and the record ends
  // at +68.
  EXPECT_EQ(i32(at + 52), 1);
  EXPECT_EQ(i32(at + 64), 4);
  at += 68;
  EXPECT_EQ(b[at], 121);
  // The head of an END record is 12 bytes, four fewer than that of BEGIN: 8 characters, 12 and the
  // null give 21.
  EXPECT_EQ(i32(at + 4), 8 + 13);
  EXPECT_EQ(text(at + 12), "END SUBA");
  // Circuit table: entry 3 is SUBA, two records from its BEGIN to its END.
  size_t table = size_t(i32(104));
  ASSERT_EQ(i32(108), 4);
  size_t suba = table + 3 * 68;
  EXPECT_EQ(text(suba), "SUBA");
  EXPECT_EQ(i32(suba + 36), 3);
  EXPECT_EQ(i32(suba + 40), 1144 + 6 * 44);
  // BEGIN and END are counted too, so a circuit with one device has three records. Their lengths
  // add up to the 116 bytes checked next, which lead from 1408 to the start of CHIP at 1524.
  EXPECT_EQ(i32(suba + 44), 3);
  EXPECT_EQ(i32(suba + 48), 27 + 68 + 21);
  EXPECT_EQ(i32(suba + 52), 4);
  EXPECT_EQ(i32(suba + 56), 12);
  EXPECT_EQ(i32(suba + 60), 1);
  EXPECT_EQ(b[table + 68 + 64], 1);
  // End mark.
  EXPECT_EQ(table + 4 * 68 + 16 + 19, bytes.size());
  EXPECT_EQ(bytes.substr(table + 4 * 68, 16), std::string(16, '\0'));
  EXPECT_EQ(text(table + 4 * 68 + 16), "END-OF-INFORMATION");
}

TEST(ExtFile, DamagedFilesAreRefusedWithTheirPosition) {
  e2e::TempDir dir;
  std::string name = write_sample(dir);
  std::string good = *platform::read_file(name);
  Reader probe;
  ASSERT_TRUE(probe.open(name));
  Header h = probe.read_header();
  int32_t chip = probe.read_circuit_table(h)[1].start_pos;
  probe.close();
  // The top circuit starts with its 27-byte BEGIN record, then a 64-byte
  // device and its first text.
  auto damaged = [&](size_t at, uint32_t value, size_t cut = 0) {
    // Each call starts again from the good bytes and replaces the same bad.ext, so damage does not
    // add up from case to case.
    std::string b = good;
    store_u32le(reinterpret_cast<uint8_t*>(b.data()) + at, value);
    if (cut) b.resize(cut);
    dir.write("bad.ext", b);
    return dir.file("bad.ext");
  };
  // A case overwrites the 32-bit value at `at`, or shortens the file to `cut` bytes when that is
  // not 0. at_tables selects which reads must fail, those of the tables or those of the records
  // from CHIP on. The length 20 is too short because the fixed part of a device record alone takes
  // 52 bytes.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t cut;
    bool at_tables;
  } cases[] = {
      {"circuit table past the end", 108, 1000000, 0, true},
      {"negative device count", 116, uint32_t(-1), 0, true},
      {"record length past the end", size_t(chip) + 27 + 4, 0x7fffff00, 0, false},
      {"record length shorter than its head", size_t(chip) + 27 + 4, 20, 0, false},
      {"text longer than its record", size_t(chip) + 27 + 64 + 12, 5000, 0, false},
      {"file cut inside a record", 0, 0, size_t(chip) + 30, false},
  };
  for (const Case& c : cases) {
    // For a cut, the first four bytes are written back unchanged, so that shortening is the only
    // damage and the title stays whole.
    std::string bad = c.cut ? damaged(0, load_u32le(reinterpret_cast<const uint8_t*>(good.data())), c.cut)
                            : damaged(c.at, c.value);
    Reader r;
    ASSERT_TRUE(r.open(bad)) << c.what;
    if (c.at_tables) {
      // A header with a bad count still has to read without an error. The bad circuit count must
      // then be caught by the first table read, or the bad device count by the second.
      Header hh = r.read_header();
      EXPECT_THROW(
          {
            r.read_circuit_table(hh);
            r.read_device_table(hh);
          },
          FormatError)
          << c.what;
      continue;
    }
    // BEGIN is intact in all of these cases and the damage lies in the second or third record,
    // well within the twenty reads below.
    r.seek(uint64_t(chip));
    EXPECT_THROW(
        {
          for (int i = 0; i < 20; ++i) r.next();
        },
        FormatError)
        << c.what;
  }
  // A file shorter than the header.
  dir.write("short.ext", good.substr(0, 100));
  Reader s;
  // Opening does not depend on the length: a file of 100 bytes opens, and the missing rest of the
  // header shows when it is read.
  ASSERT_TRUE(s.open(dir.file("short.ext")));
  EXPECT_THROW(s.read_header(), FormatError);
}

TEST(ExtFile, NamesBeyondTheirFieldsAreRefusedByTheWriter) {
  uint8_t b[kCircuitEntrySize];
  CircuitEntry e;
  // The name field is 36 bytes wide and keeps room for a null, so 35 characters fit and the 36th
  // is refused, not cut off.
  e.name = std::string(35, 'A');
  EXPECT_NO_THROW(encode_circuit_entry(e, b));
  e.name += "B";
  EXPECT_THROW(encode_circuit_entry(e, b), FormatError);
}

}  // namespace
