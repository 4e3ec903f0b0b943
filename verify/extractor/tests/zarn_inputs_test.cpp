// Whole runs of zarn on what its command line names: the output directory,
// the sub-circuit list and net list files, the test stop, and a stamp of a
// layer through the figures it is connected to.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/extfile.h"
#include "tests/e2e/command_file.h"
#include "verify/extractor/tests/zarn_fixture.h"

namespace {

namespace ext = formats::extfile;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The node texts of the netlist, name to node.
std::map<std::string, int32_t> node_texts(const std::string& path) {
  std::map<std::string, int32_t> named;
  ext::Reader r;
  EXPECT_TRUE(r.open(path)) << path;
  const ext::Header h = r.read_header();
  r.read_device_table(h);
  for (const ext::CircuitEntry& c : r.read_circuit_table(h)) {
    if (c.n_recs == 0) continue;
    r.seek(uint64_t(c.start_pos));
    for (int32_t k = 0; k < c.n_recs; ++k) {
      const ext::Record rec = r.next();
      if (rec.type == ext::kNodeText) named[rec.text] = rec.value;
    }
  }
  return named;
}

// A blank in the output directory stays: the outputs are written there.
TEST(ZarnInputs, OutputDirectoryWithABlank) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  std::filesystem::create_directory(dir.file("out dir"));
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "out dir/OUT", "NOP9K"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* name : {"out dir/OUT.EXT", "out dir/OUT.CMD", "out dir/OUT.ZRL", "out dir/OUT.DEG"})
    EXPECT_TRUE(dir.exists(name)) << name << "\n" << r.out;
}

// The net list's entries label the nets at their points, as texts of the
// top cell; a bad list or sub-circuit list stops the run with its line.
TEST(ZarnInputs, NetListAndSubcircuitListAreRead) {
  e2e::TempDir dir;
  zarn_test::compile_rules(dir, "DEVRULES", zarn_test::rules_source(true));
  std::string design = zarn_test::transistor_design();
  design.erase(design.find("ADD TEXT"), design.find("USE LAYER 11") - design.find("ADD TEXT"));
  zarn_test::draw_design(dir, design);
  dir.write("NETS.NET", "! net pad x y layer\nvdd p1 1.5 1.5 108;\nout p2 8.5 1.5 108\n");
  dir.write("SUBS.CIR", "Sub-circuits of the test\nX_\nCELLA\nCELLB OTHER - ;\n");
  e2e::RunResult r = zarn_test::run_zarn_program(
      dir, {"DEVRULES", "TOP", "OUT", "NOP9K", "NET1=NETS.NET", "SUBCIRCUITLIST=SUBS.CIR"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Reading sub-circuit list")) << r.out;
  EXPECT_TRUE(has(r.out, "End next list.")) << r.out;
  const std::map<std::string, int32_t> named = node_texts(dir.file("OUT.EXT"));
  ASSERT_TRUE(named.count("VDD") && named.count("OUT")) << r.out;
  EXPECT_NE(named.at("VDD"), named.at("OUT"));

  const struct {
    const char* file;
    const char* body;
    const char* message;
  } bad[] = {
      {"NETS.NET", "vdd p1 1.5 1.5 108 extra\n", "End of line expected."},
      {"NETS.NET", "\x01\x02garbage\xff\n", "Pad id name expected"},
      {"NETS.NET", "vdd p1 one 1.5 108\n", "X coordinate expected."},
      {"SUBS.CIR", "title\nX_\nCELLA ONE\nCELLB ONE\n", "Sub-circuit name already specified."},
      {"SUBS.CIR", "title\n", "Default pin prefix expected."},
  };
  for (const auto& b : bad) {
    e2e::TempDir d;
    d.copy_in(dir.file("DEVRULES.LL"), "DEVRULES.LL");
    d.copy_in(dir.file("TOP.POK"), "TOP.POK");
    d.write("NETS.NET", "vdd p1 1.5 1.5 108\n");
    d.write("SUBS.CIR", "title\n-\n");
    d.write(b.file, b.body);
    r = zarn_test::run_zarn_program(d, {"DEVRULES", "TOP", "OUT", "NOP9K", "NET1=NETS.NET", "SUBCIRCUITLIST=SUBS.CIR"});
    EXPECT_EQ(r.exit_code, 10) << b.body << "\n" << r.out;
    EXPECT_TRUE(has(r.out, b.message)) << b.body << "\n" << r.out;
    EXPECT_FALSE(d.exists("OUT.EXT")) << b.body;
  }
}

// A test stop ends a canceled run: the node-information file of the last
// finished run stays as it was, and none is made where there was none.
TEST(ZarnInputs, TestStopLeavesTheNodeInformationFileAlone) {
  e2e::TempDir dir;
  zarn_test::copy_inputs(dir);
  e2e::RunResult r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "OUT", "STOPPASS=1"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_TRUE(has(r.out, "Test stop after pass 1")) << r.out;
  EXPECT_FALSE(dir.exists("TOP.P1K")) << r.out;

  r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "OUT", "NODELP1K"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_TRUE(dir.exists("TOP.P1K")) << r.out;
  const std::string finished = dir.read("TOP.P1K");
  r = zarn_test::run_zarn_program(dir, {"DEVRULES", "TOP", "OUT", "STOPPASS=1", "STOPCELL=0"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_EQ(dir.read("TOP.P1K"), finished);
}

// STAMP after CONNECT: a well with a tap on it takes the tap's node (it is
// on neither error layer), a well without one goes to NONE.
TEST(ZarnInputs, StampThroughAConnectedLayer) {
  e2e::TempDir dir;
  zarn_test::compile_rules(dir, "WELLS",
                           "INPUT LAYERS {\n  1 WELL\n  2 TAP\n}\n"
                           "OUTPUT LAYER 70 MULTI_WELLS\nOUTPUT LAYER 71 FLOATING_WELLS\n"
                           "CONNECT WELL TAP\n"
                           "STAMP WELL BY TAP MULTI=MULTI_WELLS NONE=FLOATING_WELLS\n");
  zarn_test::draw_design(dir,
                         "USE LAYER 1\nADD BOX AT 0 0 10 10\nADD BOX AT 20 0 30 10\n"
                         "USE LAYER 2\nADD BOX AT 2 2 3 3\n");
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"WELLS", "TOP", "OUT", "NOP9K", "NOECC"});
  ASSERT_EQ(r.exit_code, 0) << r.out << dir.read("OUT.ZRL");
  const std::string cmd = dir.read("OUT.CMD");
  const std::vector<e2e::Outline> none = e2e::outlines_on(cmd, 71), multi = e2e::outlines_on(cmd, 70);
  EXPECT_TRUE(multi.empty()) << cmd;
  EXPECT_TRUE(e2e::inside(none, 25, 5)) << "the well without a tap\n" << cmd;
  EXPECT_FALSE(e2e::inside(none, 5, 5)) << "the tapped well\n" << cmd;
}

// A declared subcircuit keeps its transistor under the rules' default
// danger handling (no ALLDANGER): the cell's circuit holds the device, the
// top circuit only the two placements.
TEST(ZarnInputs, DeclaredSubcircuitKeepsItsDevices) {
  e2e::TempDir dir;
  zarn_test::compile_rules(dir, "HIER", zarn_test::rules_source(true) + "SUBCIRCUIT INV, CELLS = CELLT /VALUELAYER = 0\n");
  zarn_test::draw_design(dir,
                         "EDIT CELL CELLT\n"
                         "USE LAYER 2\nADD BOX AT 0 0 10 4\nUSE LAYER 5\nADD BOX AT 4 -2 6 6\n"
                         "USE LAYER 6\nADD BOX AT 1 1 2 2\nADD BOX AT 8 1 9 2\n"
                         "USE LAYER 8\nADD BOX AT 0.5 0.5 2.5 2.5\nADD BOX AT 7.5 0.5 9.5 2.5\n"
                         "USE LAYER 11\nADD BOX AT -1 -3 11 7\nEXIT\n"
                         "ADD CELL CELLT AT 0 0\nADD CELL CELLT AT 20 0\n");
  const e2e::RunResult r = zarn_test::run_zarn_program(dir, {"HIER", "TOP", "OUT", "NOP9K"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ext::Reader rd;
  ASSERT_TRUE(rd.open(dir.file("OUT.EXT")));
  const ext::Header h = rd.read_header();
  rd.read_device_table(h);
  std::map<std::string, int> devices, placements;
  for (const ext::CircuitEntry& c : rd.read_circuit_table(h)) {
    if (c.n_recs == 0) continue;
    rd.seek(uint64_t(c.start_pos));
    for (int32_t k = 0; k < c.n_recs; ++k) {
      const ext::Record rec = rd.next();
      devices[c.name] += rec.type == ext::kDevInst;
      placements[c.name] += rec.type == ext::kCktInst;
    }
  }
  EXPECT_EQ(devices["CELLT"], 1) << r.out;
  EXPECT_EQ(devices["TOP"], 0) << r.out;
  EXPECT_EQ(placements["TOP"], 2) << r.out;
}

}  // namespace
