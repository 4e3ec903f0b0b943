// Whole runs of zarn on a design drawn by the editor with rules compiled by
// ruleszarn, the netlist read back through the netlist codec that the
// comparer reads with.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "verify/extractor/tests/zarn_fixture.h"

namespace {

namespace ext = formats::extfile;

struct Netlist {
  ext::Header header;
  std::vector<ext::DeviceEntry> devices;
  std::vector<ext::CircuitEntry> circuits;
  std::vector<ext::Record> records;  // every record of every circuit, in file order
};

Netlist read_netlist(const std::string& path) {
  Netlist n;
  ext::Reader r;
  EXPECT_TRUE(r.open(path)) << path;
  n.header = r.read_header();
  n.devices = r.read_device_table(n.header);
  n.circuits = r.read_circuit_table(n.header);
  for (const ext::CircuitEntry& c : n.circuits) {
    if (c.n_recs == 0) continue;
    r.seek(uint64_t(c.start_pos));
    for (int32_t k = 0; k < c.n_recs; ++k) n.records.push_back(r.next());
  }
  return n;
}

TEST(ZarnRun, OneTransistorWithItsNetsReachesTheNetlist) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "OUT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << dir.read("OUT.ZRL");
  const Netlist n = read_netlist(dir.file("OUT.EXT"));
  EXPECT_EQ(n.header.file_flag, ext::kFileFlag);
  EXPECT_EQ(n.header.written_by, "ZARN, Version 1.57");
  EXPECT_EQ(n.header.n_ckts, 1);
  EXPECT_EQ(n.header.top_circuit, 0);
  ASSERT_EQ(n.circuits.size(), 1u);
  EXPECT_EQ(n.circuits[0].name, "TOP");
  EXPECT_EQ(n.circuits[0].n_recs, int32_t(n.records.size()));
  // The device table names the transistor with width and length.
  const auto nmos = std::find_if(n.devices.begin(), n.devices.end(),
                                 [](const ext::DeviceEntry& e) { return e.name == "NMOS"; });
  ASSERT_NE(nmos, n.devices.end());
  EXPECT_TRUE(nmos->flag & ext::kWidthLength);

  ASSERT_GE(n.records.size(), 3u);
  EXPECT_EQ(n.records.front().type, ext::kBegin);
  EXPECT_EQ(n.records.front().text, "BEGIN TOP");
  EXPECT_EQ(n.records.back().type, ext::kEnd);
  std::vector<ext::Record> devices;
  for (const ext::Record& rec : n.records)
    if (rec.type == ext::kDevInst) devices.push_back(rec);
  ASSERT_EQ(devices.size(), 1u) << r.out;
  const ext::Record& t = devices[0];
  EXPECT_EQ(t.device_type, nmos->dev_no);
  // The gate is 2 wide (the poly) and the channel 4 long (the active).
  EXPECT_FLOAT_EQ(std::min(t.a, t.b), 2.0f);
  EXPECT_FLOAT_EQ(std::max(t.a, t.b), 4.0f);
  EXPECT_DOUBLE_EQ(t.x, 5.0);
  EXPECT_DOUBLE_EQ(t.y, 2.0);
  // Gate, source and drain on three nets, the bulk on the substrate's.
  ASSERT_EQ(t.nodes.size(), 4u);
  for (int32_t node : t.nodes) EXPECT_GT(node, 0);
  EXPECT_EQ(std::set<int32_t>(t.nodes.begin(), t.nodes.end()).size(), 4u);
  EXPECT_EQ(t.follow, 0);
}

// The labels A, B and IN name the transistor's nets in the netlist.
TEST(ZarnRun, LabelsNameTheTransistorsNets) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "OUT"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Netlist n = read_netlist(dir.file("OUT.EXT"));
  std::vector<int32_t> pins;
  std::map<std::string, int32_t> named;
  for (const ext::Record& rec : n.records) {
    if (rec.type == ext::kDevInst) pins = rec.nodes;
    if (rec.type == ext::kNodeText) named[rec.text] = rec.value;
  }
  ASSERT_TRUE(named.count("A") && named.count("B") && named.count("IN")) << r.out;
  const std::set<int32_t> on_pins(pins.begin(), pins.end());
  EXPECT_TRUE(on_pins.count(named["A"]) && on_pins.count(named["B"]) && on_pins.count(named["IN"]));
  EXPECT_EQ(std::set<int32_t>({named["A"], named["B"], named["IN"]}).size(), 3u) << "three separate nets";
}

}  // namespace

namespace {

// The top cell matched to declarations: the first of two fitting patterns is
// taken with a warning, unused declarations are named, and the top circuit
// gets its declaration's type in a circuit table whose entry 0 stays empty.
TEST(ZarnRun, TheTopCellAsADeclaredSubcircuit) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  zarn_test::compile_rules(dir, "SUBS",
                           zarn_test::rules_source(false) +
                               "SUBCIRCUIT X, CELLS = T* /VALUELAYER = 0\n"
                               "SUBCIRCUIT Y, CELLS = TO* /VALUELAYER = 0\n"
                               "DEVICE_CELL PAD, CELL = PAD* /VALUE_LAYER = 0 /PINS = { METAL1 \"PAD\" }\n");
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"SUBS", "TOP", "OUT", "NOP9K"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Cell TOP could be subcircuit X or Y-- X will be used."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No Y device cell in chip."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No PAD device cell in chip."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("No X device cell"), std::string::npos) << r.out;
  const Netlist n = read_netlist(dir.file("OUT.EXT"));
  ASSERT_EQ(n.devices.size(), 4u);
  EXPECT_EQ(n.devices[0].name, "");
  EXPECT_EQ(n.devices[1].name, "X");
  EXPECT_EQ(n.devices[1].flag, ext::kSubcircuit);
  EXPECT_EQ(n.devices[3].name, "PAD");
  EXPECT_EQ(n.devices[3].flag, ext::kDeviceCell);
  EXPECT_EQ(n.header.top_circuit, 1);
  ASSERT_EQ(n.circuits.size(), 2u);
  EXPECT_EQ(n.circuits[0].n_recs, 0);
  EXPECT_EQ(n.circuits[1].name, "TOP");
  EXPECT_EQ(n.circuits[1].ckt_no, 1);
  EXPECT_EQ(n.records.front().circuit_type, 1);
}

// A rerun that stops leaves the netlist of the run before it whole.
TEST(ZarnRun, AStoppedRerunKeepsTheFinishedNetlist) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  ASSERT_EQ(zarn_test::run_zarn_program(dir, {"RULES", "TOP", "OUT", "NOP9K"}).exit_code, 0);
  const std::string before = dir.read("OUT.EXT");
  ASSERT_FALSE(before.empty());
  // A rule file cut short stops the second run.
  dir.copy_in(dir.file("RULES.LL"), "BROKEN.LL");
  {
    std::string bytes = dir.read("BROKEN.LL");
    bytes.resize(bytes.size() / 2);
    dir.write("BROKEN.LL", bytes);
  }
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"BROKEN", "TOP", "OUT", "NOP9K"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_EQ(dir.read("OUT.EXT"), before);
  for (const std::string& name : dir.list()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace

namespace {

// Two placements of a subcircuit cell joined by a wire: the cell's circuit
// comes first, the top circuit places it twice with ascending node bases,
// and the wire's node of the top circuit connects to a node of each.
TEST(ZarnRun, SubcircuitInstancesAndTheirConnections) {
  e2e::TempDir dir;
  zarn_test::compile_rules(dir, "HIER",
                           zarn_test::rules_source(false) + "SUBCIRCUIT INV, CELLS = CELLT /VALUELAYER = 0\n");
  zarn_test::draw_design(dir,
                         "EDIT CELL CELLT\n"
                         "USE LAYER 2\nADD BOX AT 0 0 10 4\nUSE LAYER 5\nADD BOX AT 4 -2 6 6\n"
                         "USE LAYER 6\nADD BOX AT 1 1 2 2\nADD BOX AT 8 1 9 2\n"
                         "USE LAYER 8\nADD BOX AT 0.5 0.5 2.5 2.5\nADD BOX AT 7.5 0.5 9.5 2.5\nEXIT\n"
                         "ADD CELL CELLT AT 0 0\nADD CELL CELLT AT 20 0\n"
                         "USE LAYER 8\nADD BOX AT 9 0.5 21 1.5\n");
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"HIER", "TOP", "OUT", "NOP9K"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Netlist n = read_netlist(dir.file("OUT.EXT"));
  EXPECT_EQ(n.header.top_circuit, 0);
  ASSERT_EQ(n.circuits.size(), 2u);
  EXPECT_EQ(n.circuits[0].name, "TOP");
  EXPECT_EQ(n.circuits[1].name, "CELLT");
  EXPECT_LT(n.circuits[1].start_pos, n.circuits[0].start_pos) << "the cell's circuit is written first";
  EXPECT_EQ(n.circuits[0].depth, 1);
  std::vector<ext::Record> placed;
  for (const ext::Record& rec : n.records)
    if (rec.type == ext::kCktInst) placed.push_back(rec);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].circuit_type, 1);
  EXPECT_EQ(placed[1].circuit_type, 1);
  EXPECT_LT(placed[0].node_base, placed[1].node_base);
  EXPECT_EQ(placed[0].number, 1);
  EXPECT_EQ(placed[1].number, 2);
  // The wire: one parent node reaching into both placements.
  std::map<int32_t, std::set<int32_t>> reach;  // parent node -> placements
  for (const ext::Record& p : placed)
    for (const auto& [parent, sub] : p.connections) {
      EXPECT_GT(sub, 0);
      EXPECT_LE(sub, n.circuits[1].max_node);
      reach[parent].insert(p.number);
    }
  const bool joined = std::any_of(reach.begin(), reach.end(), [](const auto& e) { return e.second.size() == 2; });
  EXPECT_TRUE(joined) << r.out;
}

}  // namespace
