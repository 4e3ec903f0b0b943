// The rule decks of a small two-metal CMOS process (tests/data/rulecomp/cmos):
// a design-rule deck in rule sets, with INCLUDE, CONST, IN_CELL input layers,
// width and spacing checks that share their error layers with the shape rules
// joined by OR, box, area and fill checks, MAX_SPACING and a BRIDGE; and an
// extraction deck
// with transistors, a capacitor, a resistor of two or three contacts, stamps,
// labels, device cells and net lists.  GCRULES and RULESZARN compile them as
// a user runs them; the log, the tag file and the compiled file say what the
// statements became.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rulecomp/tests/golden.h"
#include "tests/e2e/harness.h"

namespace {

using rc_test::dump;
using rc_test::run_program;


void copy_deck(e2e::TempDir& dir) {
  for (const char* f : {"layers.rul", "rules.rul", "cmos_drc.rul", "cmos_ext.rul"})
    dir.copy_in(e2e::data_path(std::string("rulecomp/cmos/") + f), f);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compiles a deck with the program, as a user runs it: the compilation is
// clean and warns of nothing.  Gives back the log.
::testing::AssertionResult compiles_clean(e2e::TempDir& dir, const char* program, const char* name,
                                          std::string* log) {
  copy_deck(dir);
  e2e::RunResult r = run_program(program, dir, {name});
  if (r.exit_code != 0) return ::testing::AssertionFailure() << "exit " << r.exit_code << "\n" << r.out;
  if (has(r.out, "WARNING")) return ::testing::AssertionFailure() << "warned:\n" << r.out;
  *log = dir.read(std::string(name) + ".RLO");
  return ::testing::AssertionSuccess();
}

TEST(RuleDecks, DesignRulesOfACmosProcess) {
  e2e::TempDir dir;
  std::string log;
  ASSERT_TRUE(compiles_clean(dir, "gcrules", "cmos_drc", &log));
  EXPECT_FALSE(has(log, "never used")) << log;
  EXPECT_TRUE(has(log, "14 named constants.")) << log;
  EXPECT_TRUE(has(log, "Connected layers form one group."));
  // The checks write their error layers, next to the boolean rules that
  // write the same layers.
  for (const char* line : {"WELL_ERR[60] = MIN_WIDTH(NWELL[1], 1.2/DET)\n    (Rules line 43)\n    In set WELL",
                           "WELL_ERR[60] = NWELL[1] AND PWELL[2]\n    (Rules line 45)",
                           "DIFF_ERR[61] = MIN_WIDTH(ACTIVE[3], 0.4/~DET)",
                           "DIFF_ERR[61] = MIN_SPACING(ACTIVE[3]/Out, ACTIVE[3], 0.45\n"
                           "     /+~CONN/P/OVER/~CROSS/~T/END/L=0.1/DET)",
                           "DIFF_ERR[61] = BAD_PDIFF OR BAD_NDIFF",
                           "POLY_ERR[62] = MIN_SPACING(POLY[6], POLY[6], 0.25\n     /+~CONN/P/OVER/CROSS/T/END/DET)",
                           "BAD_PGATE = RECTANGLES(PGATE)\n        (0.18<=>10, 0.18<=>10)",
                           "BAD_PGATE = BAD_PGATE OR BAD_NGATE",
                           "BAD_VIA = NOT IS_BOX(VIA[9])\n        (0.26, 0.26)\n        (0.26<=>0.3, 0.52)",
                           "CUT_ERR[63] = BAD_CUTS OR BARE_CO",
                           "CUT_ERR[63] = MIN_SPACING(CONTACT[7], CONTACT[7], 0.25",
                           "METAL_ERR[64] = MIN_SPACING(METAL1[8], METAL1[8], 0.23\n     /+CONN/P/OVER/CROSS/T/END/DET)",
                           "METAL_ERR[64] = MIN_SPACING(METAL2[10]/In, METAL2[10]/CAP=120, 0.28\n"
                           "     /~CONN/~P/OVER/CROSS/T/END/DET)",
                           "METAL_ERR[64] = MIN_WIDTH(METAL2[10], 0.28/L=1/DET)",
                           "INDEX 1 = MAX_SPACING.1(METAL2[10], METAL2[10], 50",
                           "METAL_ERR[64] = MAX_SPACING.2(METAL2[10], INDEX 1)",
                           "AREA_ERR[69] = MINAREA(METAL1[8], 0.2/border=+0.5)",
                           "DENSITY_ERR[65] = MIN_FILL, layer METAL1[8], fraction 0.300, of SELF",
                           "     Is Bridge  =  GOOD_BRIDGE[67]\n     Not Bridge = BRIDGE_ERR[66]",
                           "     L/W = 1.5<=>40",
                           "PADS = PAD_OPEN[20A] OR ESD_OPEN[20B]", "PAD_MARK[68] = PADS OR PROBE[21~]",
                           "CONNECT METAL2[10] METAL1[8] BY VIA[9] keep contact nodes.\n    (Rules line 38)\n"
                           "    In set BEOL"})
    EXPECT_TRUE(has(log, line)) << line;
  // Every action writes a layer of the rules: no earlier contents were put
  // aside for a later rewrite.
  EXPECT_FALSE(has(log, "`")) << log;
  // The input layers in cells and not in cells.
  EXPECT_TRUE(has(log, "INPUT Extent reqd in PAD*|IO_*"));
  EXPECT_TRUE(has(log, "INPUT Extent reqd not in TEST*"));

  const std::string tag = dir.read("cmos_drc.TAG");
  for (const char* name : {"WELL_ERR", "DIFF_ERR", "POLY_ERR", "CUT_ERR", "METAL_ERR", "DENSITY_ERR", "BRIDGE_ERR",
                           "AREA_ERR"})
    EXPECT_TRUE(has(tag, std::string(" = ") + name + "\n")) << name << "\n" << tag;
  EXPECT_TRUE(has(tag, "GLOBAL #DRC.ERROR.LAYERS = \"60+61+62+63+64+65+66+69+97\"\n")) << tag;
  EXPECT_TRUE(has(tag, "GLOBAL #DRC.OUTPUT.LAYERS = \"67+68\"\n")) << tag;
  EXPECT_TRUE(has(tag, "= ACUTE_ANGLE_WARNINGS\n"));

  const std::string d = dump(dir, "cmos_drc.BB");
  EXPECT_TRUE(has(d, "input files 3\n")) << d;
  EXPECT_TRUE(has(d, "spec holders 2: 1\"PAD*|IO_*\" 2\"ESD_*\"")) << d;
  EXPECT_TRUE(has(d, "rule_sets=3 \"WELL\":1 \"FEOL\":1 \"BEOL\":1")) << d;
  EXPECT_TRUE(has(d, "pass_border=-1,2,")) << d;
  EXPECT_TRUE(has(d, "pass_min_border=0.5,0,")) << d;
  EXPECT_TRUE(has(d, "max_count=5000 ")) << d;
  EXPECT_TRUE(has(d, "bad_poly_layer=98 ")) << d;
  EXPECT_TRUE(has(d, "acute_warning_layer=97 ")) << d;
  EXPECT_TRUE(has(d, "flatten 2\n  0: \"VIA_ARRAY*\"\n  1: \"CONT_ARRAY*\"\nno flatten 1\n  0: \"PAD*\"\n")) << d;
  EXPECT_TRUE(has(d, "editor_layers 1 2 3 4 5 6 7 8 9 10 11 12 20 21 60 61 62 63 64 65 66 67 68 69\n")) << d;
}

TEST(RuleDecks, ExtractionRulesOfACmosProcess) {
  e2e::TempDir dir;
  std::string log;
  ASSERT_TRUE(compiles_clean(dir, "ruleszarn", "cmos_ext", &log));
  for (const char* line : {"Connected layers form one group.",
                           "TRANSISTOR.1 PMOS, ID=PGATE\n              ID Width =  0.18<=>100",
                           "TRANSISTOR.1 NMOS, ID=NGATE, ERR=DEV_ERR[82]",
                           "           SOURCE/DRAIN=NSD /NODES",
                           "          PINS=PSD, WPOLY, PSD, NWELL[1]",
                           "CAPACITOR.2 MIMCAP, ID=CAPID",
                           "          PINS=METAL2[10], METAL1[8]",
                           "          NAME(2)=POLYRES2\n          PINS(2)=WPOLY \"A\", WPOLY \"B\"\n"
                           "          NAME(3)=POLYRES3\n          PINS(3)=WPOLY \"A\", WPOLY \"B\", WPOLY \"C\"",
                           "STAMP.2 (NWELL[1]),  MULTI=SHORTS[80], NONE=FLOATING_WELL[81].",
                           "STAMP.2 (PWELL[2]),  MULTI skipped, NONE skipped.",
                           "3 device cells or subcircuit cells defined.",
                           "Device cell type 6, \"BONDPAD\", cells \"PAD*\",\nNo value text, 1 pins:\n"
                           "      1: METAL2[10], \"PAD\"",
                           "Device cell type 7, \"IOCELL\", cells \"IO_*\",\nValue layer=METAL1[8] /SAFE /FLATTEN, "
                           "4 pins on layer METAL2[10], labeled \"IO % _N\"",
                           "Subcircuit cell type 8, \"SRAM\", cells \"SRAM6T\",\nNo value text",
                           "3 disjoint nets.", "2 unconnected \"net\" names.",
                           "                      vdd_core\n                      gnd_core",
                           "2 comment prefixes.\n    *\n    $\n"})
    EXPECT_TRUE(has(log, line)) << line;
  const std::string d = dump(dir, "cmos_ext.LL");
  EXPECT_TRUE(has(d, "device_mask_layer=250 pad_size=2.5 list_nodes=1 ")) << d;
  EXPECT_TRUE(has(d, "check_input=0 ")) << d;
  EXPECT_TRUE(has(d, "device names 5\n")) << d;
  EXPECT_TRUE(has(d, "pin groups 5: (0,4) (4,4) (8,2) (10,2) (12,3)\n")) << d;
  EXPECT_TRUE(has(d, "danger/safe mode 2\n")) << d;
}

}  // namespace
