// Layout against schematic from a GDSII layout, end to end: rows of
// inverter, NAND2 and NOR2 cells, hierarchical and flat, extracted by zarn
// and compared by lvs with the schematic the same generator writes; each
// fault of the layout gives the report a designer needs to find it.
#include <algorithm>
#include <functional>

#include "formats/extfile.h"
#include "tests/e2e/extraction_rules.h"
#include "tests/e2e/zarn_flow.h"

namespace {

using namespace zarn_test;

// Runs the flow up to the extracted netlist on two rows of three cells (20
// transistors); false when the test was skipped.
bool extract_rows(Flow& f, bool flat) {
  if (!f.generate(Layout{2, 3, flat, ""})) {
    ADD_FAILURE() << "python3 is needed for the layouts";
    return false;
  }
  f.prepare();
  if (::testing::Test::HasFatalFailure()) return false;
  // NODELP1K keeps the node-information file that zarn's own run of
  // OUTLGEN would delete, so that the designer's run has it.
  e2e::RunResult z = f.zarn({"NODELP1K"});
  if (Flow::not_built(z)) return false;
  EXPECT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
  return z.exit_code == 0;
}

TEST(ZarnFlow, RowsExtractEveryTransistorHierarchicalAndFlat) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "hierarchical");
    Flow f;
    if (!extract_rows(f, flat)) {
      if (!::testing::Test::HasFailure()) GTEST_SKIP() << "the extractor is not built yet";
      return;
    }
    // The run's files: netlist, node degree report, command file, log, and
    // the node-information and outline files beside the design.
    for (const char* name : {"CELLS.EXT", "CELLS.DEG", "CELLS.CMD", "CELLS.ZRL", "TOP.P1K", "TOP.P9K"})
      EXPECT_TRUE(f.dir.exists(name)) << name << "\n" << f.log;
    EXPECT_TRUE(contains(f.log, "10 PMOS device(s)\n10 NMOS device(s)")) << f.log;
    platform::remove_file(f.dir.file("TOP.P9K"));
    e2e::RunResult o = f.run("outlgen", {"TOP"});
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_TRUE(f.dir.exists("TOP.P9K")) << o.out;

    // lpe writes the layout as a flat SPICE netlist: every transistor, 2 um
    // wide and 0.35 um long.
    f.lvs();
    e2e::RunResult p = f.run("lpe", {"cells", "cells.lay"});
    EXPECT_EQ(p.exit_code, 0) << p.out << p.err;
    std::string spice = f.dir.read("lvs-out/spice.lpe");
    int transistors = 0, sized = 0;
    for (size_t at = 0; (at = spice.find("\nM", at)) != std::string::npos; ++at) {
      ++transistors;
      std::string line = spice.substr(at + 1, spice.find('\n', at + 1) - at - 1);
      if (contains(line, " L=0.35U W=2U")) ++sized;
    }
    EXPECT_EQ(transistors, 20) << spice;
    EXPECT_EQ(sized, 20) << spice;
  }
}

// The comparison of one layout of two rows with its schematic.
void expect_rows_compare_clean(bool flat) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  Flow f;
  if (!extract_rows(f, flat)) {
    if (!::testing::Test::HasFailure()) GTEST_SKIP() << "the extractor is not built yet";
    return;
  }
  e2e::RunResult l = f.lvs();
  EXPECT_TRUE(clean(l, f.results)) << l.out << l.err << f.results << f.unmatched;
  // Every transistor and every net on both sides (before lvs merges the
  // series stacks).
  EXPECT_TRUE(contains(row(f.results, "NUMBER OF DEVICES BEFORE PREPROCESSING"), ": 20             20"))
      << f.results;
  EXPECT_TRUE(contains(row(f.results, "NUMBER OF NETS BEFORE PREPROCESSING"), ": 18             18"))
      << f.results;
}

TEST(ZarnFlow, FlatRowsCompareCleanWithTheirSchematic) { expect_rows_compare_clean(true); }

// In the hierarchical rows the cells are placed several times and processed
// as cells: each ties its well and substrate to its rails inside, and the
// transistors, formed in the parent, must find their bulk on those rails
// (VDD and VSS), not on nets of their own.
TEST(ZarnFlow, HierarchicalRowsCompareCleanWithTheirSchematic) { expect_rows_compare_clean(false); }

// Rows of one inverter cell: hierarchical, one row cell placed in every row
// with the labels of each row in the top cell, and flat.  Each extracts every
// transistor and matches its schematic.
TEST(ZarnFlow, IdenticalInverterRowsCompareCleanHierarchicalAndFlat) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "hierarchical");
    Flow f;
    if (!f.generate(Layout{3, 4, flat, "", true})) return;
    f.prepare();
    if (::testing::Test::HasFatalFailure()) return;
    e2e::RunResult z = f.zarn();
    if (Flow::not_built(z)) GTEST_SKIP() << "the extractor is not built yet";
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
    EXPECT_TRUE(contains(f.log, "12 PMOS device(s)\n12 NMOS device(s)")) << f.log;
    e2e::RunResult l = f.lvs();
    EXPECT_TRUE(clean(l, f.results)) << l.out << l.err << f.results << f.unmatched;
  }
}

// The nets of an extracted netlist with every subcircuit placement replaced
// by its circuit's devices: per net its label in the top circuit ("" for
// none) and the (device name, pin) pairs on it, sorted.
using NetSignature = std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>>;

NetSignature expanded_nets(const std::string& path, int* placements) {
  namespace ext = formats::extfile;
  ext::Reader r;
  EXPECT_TRUE(r.open(path)) << path;
  const ext::Header h = r.read_header();
  const std::vector<ext::DeviceEntry> devices = r.read_device_table(h);
  const std::vector<ext::CircuitEntry> circuits = r.read_circuit_table(h);
  std::map<int32_t, std::vector<ext::Record>> records;
  for (const ext::CircuitEntry& c : circuits) {
    if (c.n_recs == 0) continue;
    r.seek(uint64_t(c.start_pos));
    for (int32_t k = 0; k < c.n_recs; ++k) records[c.ckt_no].push_back(r.next());
  }
  std::map<std::string, std::vector<std::pair<std::string, int>>> nets;
  std::map<std::string, std::string> labels;
  *placements = 0;
  // A node of circuit t placed under prefix is named by name(node).
  std::function<void(int32_t, const std::string&, const std::function<std::string(int32_t)>&)> expand =
      [&](int32_t t, const std::string& prefix, const std::function<std::string(int32_t)>& name) {
        for (const ext::Record& rec : records[t]) {
          if (rec.type == ext::kDevInst)
            for (size_t pin = 0; pin < rec.nodes.size(); ++pin)
              nets[name(rec.nodes[pin])].emplace_back(devices.at(size_t(rec.device_type)).name, int(pin));
          if (rec.type == ext::kNodeText && prefix.empty()) labels[name(rec.value)] = rec.text;
          if (rec.type != ext::kCktInst) continue;
          ++*placements;
          std::map<int32_t, std::string> joined;  // subcircuit node -> net of the parent
          for (const auto& [parent, sub] : rec.connections) {
            const std::string n = name(parent);
            auto [it, fresh] = joined.emplace(sub, n);
            EXPECT_TRUE(fresh || it->second == n) << "node " << sub << " of placement " << rec.number
                                                  << " joins two nets of the parent";
          }
          const std::string inner = prefix + "/" + std::to_string(rec.number);
          expand(rec.circuit_type, inner, [&joined, inner](int32_t node) {
            auto it = joined.find(node);
            return it != joined.end() ? it->second : inner + ":" + std::to_string(node);
          });
        }
      };
  expand(h.top_circuit, "", [](int32_t node) { return std::to_string(node); });
  NetSignature out;
  for (auto& [net, pins] : nets) {
    std::sort(pins.begin(), pins.end());
    out.emplace_back(labels.count(net) ? labels[net] : "", pins);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Cells declared subcircuits are extracted once, each a circuit of its own
// holding its transistors, and the top circuit places them: expanded, the
// placements give the same transistors on the same nets, labels included, as
// the flat netlist of the same layout, also when the placements sit in a row
// cell whose wires join them.  lvs reads the top circuit alone and so does
// not call the hierarchical netlist clean.
TEST(ZarnFlow, DeclaredSubcircuitsAreExtractedOnceAndPlacedOnTheirNets) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  struct Case {
    Layout layout;
    std::string declarations;
    int transistors;
    int placements;
  };
  const Case cases[] = {
      // One row cell of inverters placed in every row, its wires in it.
      {Layout{3, 4, false, "", true}, "SUBCIRCUIT INV, CELLS = INV /VALUE_LAYER = 0\n", 24, 12},
      // Rows of their own, with the labels in them.
      {Layout{2, 3, false, ""},
       "SUBCIRCUIT INV, CELLS = INV /VALUE_LAYER = 0\nSUBCIRCUIT NAND2, CELLS = NAND2 /VALUE_LAYER = 0\n"
       "SUBCIRCUIT NOR2, CELLS = NOR2 /VALUE_LAYER = 0\n",
       20, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declarations);
    Flow f;
    if (!f.generate(c.layout)) return;
    f.prepare();
    if (::testing::Test::HasFatalFailure()) return;
    // FREETEXT: the top circuit of the declared cells has no transistors of
    // its own, so its labels reach the netlist only with it.
    e2e::RunResult z = f.zarn({"FREETEXT"});
    if (Flow::not_built(z)) GTEST_SKIP() << "the extractor is not built yet";
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
    f.dir.write("FLAT.EXT", f.dir.read("CELLS.EXT"));
    int none = 0;
    const NetSignature flat = expanded_nets(f.dir.file("FLAT.EXT"), &none);
    EXPECT_EQ(none, 0);

    f.dir.write("cmos_ext.rul", deck_with(c.declarations));
    e2e::RunResult rc = f.run("ruleszarn", {"cmos_ext"});
    ASSERT_EQ(rc.exit_code, 0) << rc.out << f.dir.read("cmos_ext.RLO");
    z = f.zarn({"FREETEXT"});
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
    EXPECT_TRUE(contains(f.log, "Circuit INV contains:\n1 PMOS device(s)\n1 NMOS device(s)")) << f.log;
    int placed = 0;
    const NetSignature hier = expanded_nets(f.dir.file("CELLS.EXT"), &placed);
    EXPECT_EQ(placed, c.placements);
    size_t pins = 0;
    for (const auto& net : hier) pins += net.second.size();
    EXPECT_EQ(pins, size_t(4 * c.transistors));
    EXPECT_EQ(hier, flat) << f.log;

    e2e::RunResult l = f.lvs();
    EXPECT_FALSE(clean(l, f.results)) << f.results;
  }
}

// Too little memory for the whole chip in one panel: the panel fails and is
// halved, and the devices and nets the cut crosses are formed whole as on a
// grid of panels.  The netlist still matches the schematic.
TEST(ZarnFlow, AWholeChipPanelHalvedAfterAFailureGivesTheSameNetlist) {
  if (python3().empty()) GTEST_SKIP() << "python3 is needed for the layouts";
  Flow f;
  if (!f.generate(Layout{6, 20, false, ""})) return;
  f.prepare();
  if (::testing::Test::HasFatalFailure()) return;
  e2e::RunResult z = f.zarn({"USE=2000"});
  if (Flow::not_built(z)) GTEST_SKIP() << "the extractor is not built yet";
  ASSERT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
  EXPECT_TRUE(says(f.log, "was too complex")) << "the whole-chip panel should fail\n" << f.log;
  EXPECT_FALSE(contains(f.log, "Internal error")) << f.log;
  e2e::RunResult l = f.lvs();
  EXPECT_TRUE(clean(l, f.results)) << l.out << l.err << f.results << f.unmatched;

  // The checker on the same packed rows and memory: should a panel fail
  // beyond recovery, the run still ends as a failed one, with exit code 10
  // and the crash log for the editor, not in its close-up.
  f.dir.write("cmos_drc.rul", source_file("examples/rules/cmos_drc.rul"));
  e2e::RunResult c = f.run("gcrules", {"cmos_drc"});
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  e2e::RunResult g = f.run("geochk", {"cmos_drc", "TOP", "DRCOUT", "USE=2000"});
  const std::string dlo = f.dir.read("DRCOUT.DLO");
  EXPECT_TRUE(g.exit_code == 0 || g.exit_code == 10) << g.exit_code << "\n" << g.out << dlo;
  EXPECT_FALSE(contains(g.out, "Error in unlocking virtual arrays")) << g.out;
  if (g.exit_code == 10) {
    EXPECT_TRUE(contains(f.dir.read("DRCCRASH.LOG"), "GLOBAL #DRCCRASH.CODE=")) << g.out << dlo;
  } else {
    EXPECT_TRUE(contains(f.dir.read("DRCOUT.CMD"), "GLOBAL #DRC.FAILED=0\n")) << g.out << dlo;
  }
}

struct FaultCase {
  const char* fault;
  // lvs: a line of its console output, the names its reports must give
  // (unmatched devices and nets, parameter errors), and the control file
  // settings that differ from the demo's.
  std::string lvs_says;
  std::vector<std::string> report_names;
  std::vector<std::pair<std::string, std::string>> settings;
};

// The faults in flat rows (the hierarchical rows wait for the wells and
// substrates of their cells to join the rails, see above).
TEST(ZarnFlow, EachLayoutFaultIsReportedWithItsNetsAndDevices) {
  const FaultCase cases[] = {
      // The METAL2 wire into the second cell is cut: the net N0_0 falls in
      // two.
      {"open", "ZOV IS NOT CLEAN", {"SCHEMATIC :N0_0"}, {}},
      // IN0 touches VSS (zarn's own report of it: ZarnChecks).
      {"short", "ZOV IS NOT CLEAN", {"SCHEMATIC :IN0", "SCHEMATIC :VSS"}, {}},
      // The inverter's NMOS has no active area.
      {"missing", "ZOV IS NOT CLEAN", {"SCHEMATIC :MX0_0N"}, {}},
      // The inverter's PMOS is 1 um wide instead of 2.
      {"width", "There are 1 parameter errors.", {"MX0_0P", "WIDTH :1"}, {}},
      // The NAND2's inputs are exchanged: its series NMOS no longer match
      // once the series stack is not collapsed into a logic gate (whose
      // inputs may be exchanged freely).
      {"swap",
       "ZOV IS NOT CLEAN",
       {"SCHEMATIC :MX0_1NA", "SCHEMATIC :MX0_1NB"},
       {{"COLLAPSE_SERIES_LOGIC_MOSFETS", "NO"}}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    Flow f;
    GENERATE_OR_SKIP(f, (Layout{1, 3, true, c.fault}));
    ASSERT_NO_FATAL_FAILURE(f.prepare());
    EXTRACT_OR_SKIP(f, z, {});
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err << f.log;
    e2e::RunResult l = f.lvs(c.settings);
    // A parameter error alone leaves the run clean.
    EXPECT_EQ(l.exit_code, c.lvs_says == "ZOV IS NOT CLEAN" ? 1 : 0) << l.out << l.err;
    EXPECT_TRUE(contains(l.out, c.lvs_says)) << l.out;
    const std::string reports = f.unmatched + f.params;
    for (const std::string& name : c.report_names)
      EXPECT_TRUE(contains(reports, name)) << name << "\n" << l.out << reports;
  }
}

// Layouts of mirrored or turned cells whose poly ends with a corner exactly
// on a slanted side, of an active area or of other poly: the diffusions on
// the two sides of the gate touch only at that corner, are one figure, and
// the gate touches one diffusion and forms no transistor.  In tiny panels
// the cells' own seams cut the active areas, each piece's side rounded at
// the cut; the parent joins the pieces' sides again, although an active
// area carries no net, and must find the same as in one panel.
struct CornerOnSlantedSide {
  const char* name;
  const char* layout;  // the editor's commands
  const char* devices;  // the line of the node degree report on TOP
  const char* failed;   // the log's count of ID polygons that formed no device
};

const CornerOnSlantedSide kCornersOnSlantedSides[] = {
    // A cell placed twice: left kinked at the cut, the side passed a
    // fraction of a unit beside the corner, the two diffusions parted, and
    // each placement formed a transistor.
    {"the side left kinked",
     "EDIT CELL CELL2\n"
     "USE LAYER 2\nADD POLYGON AT (1.9,6.6) (2.8,4.1) (2.6,4.0) (0.7,4.4)\n"
     "USE LAYER 3\nADD POLYGON AT (0.6,1.4) (1.3,1.4) (1.3,0.4) (0.6,0.4)\n"
     "USE LAYER 1\nADD POLYGON AT (1.3,5.3) (1.3,5.5) (3.8,5.5) (3.8,5.3)\n"
     "USE LAYER 3\nADD POLYGON AT (3.0,5.7) (3.0,6.0) (3.3,6.0) (3.3,5.7)\n"
     "USE LAYER 4\nADD POLYGON AT (2.9,3.9) (2.9,4.4) (3.4,4.4) (3.4,3.9)\n"
     "ADD POLYGON AT (2.9,5.6) (2.9,6.1) (3.4,6.1) (3.4,5.6)\n"
     "EXIT\n"
     "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n"
     "ADD CELL CELL2 MY AT 11.1 7.4\n"
     "ADD CELL CELL2 MY AT 16.1 7.4\n"
     "DRC\n",
     "Cell TOP, 0 devices by location", "2 device ID polygons did not form valid devices."},
    // The mirrored cell's triangle of active under the turned cell's poly
    // corner: its side, joined again across a vertical seam of the cell, ran
    // past the two edges of that seam where the turned cell's own triangle
    // goes straight on across it; left, they bent the side onto the rounded
    // crossing, the rest of the side passed a unit above the corner, and the
    // turned cell formed a transistor.
    {"the side bent at a seam left beside it",
     "EDIT CELL CELL1\n"
     "USE LAYER 2\nADD POLYGON AT (3.2,6.3) (2.9,4.3) (1.1,6.6)\n"
     "ADD POLYGON AT (5.0,4.5) (3.8,4.2) (2.3,5.2)\n"
     "ADD POLYGON AT (2.4,2.3) (2.4,4.1) (4.2,4.1) (4.2,2.3)\n"
     "USE LAYER 4\nADD POLYGON AT (2.6,3.8) (5.5,3.8) (5.5,0.2) (2.6,0.2)\n"
     "USE LAYER 1\nADD POLYGON AT (2.2,3.5) (2.2,3.8) (4.6,3.8) (4.6,3.5)\n"
     "ADD POLYGON AT (2.1,3.0) (2.1,3.5) (4.5,3.5) (4.5,3.0)\n"
     "EXIT\n"
     "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n"
     "ADD CELL CELL1 MY AT 17.1 9.7\n"
     "ADD CELL CELL1 R 3 AT 15.8 7.9\n"
     "DRC\n",
     "Cell TOP, 1 devices by location", "2 device ID polygons did not form valid devices."},
    // Poly this time: a box's corner exactly on a triangle's side, which a
    // crossing with a third figure bends there, in a cell placed mirrored
    // over active.  The cell's poly, left to the working set, lost the
    // bend's point to the smoothing; the straightened side ran a fraction
    // of a unit into the box, the parent's merge of the net joined the two
    // by a neck of a unit, the diffusions beside the corner parted, and in
    // one panel the gate formed a transistor that the flattened copy does
    // not.
    {"a poly corner on a bent poly side",
     "EDIT CELL CELL2\n"
     "USE LAYER 1\nADD POLYGON AT (4.5,4.2) (5.7,3.4) (3.9,2.1) (3.8,3.3)\n"
     "ADD POLYGON AT (3.4,5.1) (3.9,4.3) (3.2,2.2)\n"
     "ADD POLYGON AT (3.0,5.8) (4.7,5.8) (4.7,3.0) (3.0,3.0)\n"
     "ADD POLYGON AT (3.3,2.5) (3.6,2.5) (3.6,1.0) (3.3,1.0)\n"
     "USE LAYER 3\nADD POLYGON AT (4.8,2.3) (5.3,2.3) (5.3,1.4) (4.8,1.4)\n"
     "USE LAYER 2\nADD POLYGON AT (2.7,2.2) (4.5,2.2) (4.5,1.3) (2.7,1.3)\n"
     "EXIT\n"
     "USE LAYER 2\n"
     "ADD POLYGON AT (22.1,15.3) (22.4,15.0) (22.4,13.9) (22.0,13.9) (21.6,14.3) (21.6,15.3)\n"
     "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n"
     "ADD CELL CELL2 MY AT 18.6 16.7\n"
     "ADD CELL CELL2 R 3 AT 9.1 3.6\n"
     "DRC\n",
     "Cell TOP, 1 devices by location", "3 device ID polygons did not form valid devices."},
};

// The panellings a run is extracted in: each its name and settings.
using Panellings = std::vector<std::pair<const char*, std::vector<std::string>>>;

// Compiles the extraction rules, draws `layout` into TOP with the editor and
// extracts it in each of `runs`, handing each run's log and degree file to
// `check`; `*built` false when the extractor is not built yet.
void extract_in_panellings(const char* layout, const Panellings& runs,
                           const std::function<void(const std::string&, const std::string&)>& check, bool* built) {
  *built = true;
  Flow f;
  f.dir.write("XRULES.rul", e2e::kExtractionRules);
  const e2e::RunResult r = f.run("ruleszarn", {"XRULES"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << f.dir.read("XRULES.RLO");
  f.dir.write("MAKE.CMD", layout);
  const e2e::RunResult t = f.run("tavo32", {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  ASSERT_EQ(t.exit_code, 0) << t.out << t.err;
  ASSERT_TRUE(f.dir.exists("TOP.POK")) << t.out;
  for (const auto& [name, panelling] : runs) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"XRULES", "TOP", name};
    args.insert(args.end(), panelling.begin(), panelling.end());
    const e2e::RunResult z = f.run("zarn", args);
    if (Flow::not_built(z)) {
      *built = false;
      return;
    }
    const std::string log = f.dir.read(std::string(name) + ".ZRL");
    ASSERT_EQ(z.exit_code, 0) << z.out << z.err << log;
    check(log, f.dir.read(std::string(name) + ".DEG"));
  }
}

TEST(ZarnFlow, AGateCornerOnACutSlantedActiveSideFormsNoTransistorInAnyPanelling) {
  for (const CornerOnSlantedSide& c : kCornersOnSlantedSides) {
    SCOPED_TRACE(c.name);
    bool built = true;
    extract_in_panellings(
        c.layout,
        {{"ONE", {"PANELX=1000", "PANELY=1000", "HOG=32"}}, {"TINY", {"PANELX=1.9", "PANELY=2.3", "HOG=32"}}},
        [&](const std::string& log, const std::string& degrees) {
          EXPECT_TRUE(contains(degrees, c.devices)) << degrees;
          EXPECT_TRUE(says(log, c.failed)) << log;
        },
        &built);
    if (!built) GTEST_SKIP() << "the extractor is not built yet";
  }
}

// A thin wedge of poly over active in a cell placed turned and mirrored in
// another cell, itself placed mirrored and as a turned array: a seam of the
// cells' panels across x cuts both long sides near the tip, and the pieces
// beyond begin a unit above where the pieces before end.  One side is
// joined again across the seam, the other not, so the cut's edges of the
// two pieces must end where the joined side passes; an edge left a unit
// longer turned the wedge inside out over that unit and stopped the small
// panels.  The gates are the same in one panel and in small ones.
TEST(ZarnFlow, AThinWedgeJoinedAcrossASeamOnOneSideOnlyExtractsInSmallPanels) {
  bool built = true;
  extract_in_panellings(
      "EDIT CELL CELL1\n"
      "USE LAYER 1\nADD POLYGON AT (2.9,2.8) (3.3,2.7) (0.6,1.0)\n"
      "USE LAYER 2\nADD POLYGON AT (2.9,0.7) (2.9,3.1) (4.0,3.1) (4.0,0.7)\n"
      "EXIT\n"
      "EDIT CELL CELL2\nADD CELL CELL1 R 1 MX AT 0.5 5.2\nEXIT\n"
      "USE LAYER 3\nADD BOX AT -8 -8 36.0 36.0\n"
      "ADD CELL CELL2 MX AT 18.8 6.2\n"
      "ADD ARRAY CELL2 R 1 MX N=(3,1) STEP=(7.0,4.0) AT 8.6 9.4\n"
      "DRC\n",
      {{"ONE", {"PANELX=1000", "PANELY=1000", "HOG=32"}}, {"SMALL", {"PANELX=7.3", "PANELY=6.1", "HOG=32"}}},
      [](const std::string& log, const std::string&) {
        EXPECT_TRUE(says(log, "4 device ID polygons did not form valid devices.")) << log;
      },
      &built);
  if (!built) GTEST_SKIP() << "the extractor is not built yet";
}

}  // namespace
