// Netlists as common flows write them: CDL from a schematic editor (includes,
// star commands, continuation lines, '/' before the cell name, models in
// brackets) against the same design in HSPICE (parameter expressions, .OPTION
// lines, instance multipliers, nested subckts), and how the comparer treats
// nets that nothing connects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::run_lvs;

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

struct Outcome {
  e2e::RunResult r;
  std::string unmatched, params;
  bool clean() const { return r.exit_code == 0 && !contains(r.out, "ZOV IS NOT CLEAN"); }
};

Outcome compare(const e2e::TempDir& dir, const std::string& f1, const std::string& f2, const std::string& a,
            const std::string& b, ControlFile c = ControlFile(), std::vector<std::string> extra = {}) {
  c.set("SCHEMATIC_FILE_FORMAT", f1).set("SECOND_SCHEMATIC_FILE_FORMAT", f2).write(dir, "run.zov");
  std::vector<std::string> args = {"run", a, b};
  args.insert(args.end(), extra.begin(), extra.end());
  Outcome out{run_lvs(dir, args), "", ""};
  if (dir.exists("out/unmatched.rep")) out.unmatched = dir.read("out/unmatched.rep");
  if (dir.exists("out/paramerr.rep")) out.params = dir.read("out/paramerr.rep");
  return out;
}

const char* kCdlModels = "*.SCHMODEL nch NMOS\n*.SCHMODEL pch PMOS\n*.SCHMODEL rppoly RES\n*.SCHMODEL mim CAP\n";

const char* kCdlCells = R"(************************************************************************
* auCdl Netlist:
* Library Name:  demo
* Top Cell Name: TOP
************************************************************************
*.BIPOLAR
*.RESI = 2000
*.SCALE METER
*.MEGA
.PARAM
*.GLOBAL VDD! VSS!

.SUBCKT INV A Y
*.PININFO A:I Y:O
MM1 Y A VSS! VSS! nch W=1u L=180n m=1
MM0 Y A VDD! VDD! pch W=2u L=180n m=1
.ENDS

.SUBCKT NAND2 A B Y
*.PININFO A:I B:I Y:O
MM3 Y A net1 VSS! nch W=1u L=180n m=1
MM2 net1 B VSS! VSS! nch W=1u L=180n m=1
MM1 Y B VDD! VDD! pch W=1u L=180n m=1
MM0 Y A VDD! VDD! pch
+ W=1u L=180n m=1
.ENDS

.SUBCKT BUF_RC A Y
XI0 A n1 / INV
XI1 n1 n2 / INV
RR0 n2 Y 1K $[rppoly] $W=1u $L=5u
CC0 Y VSS! 10f $[mim]
.ENDS

.SUBCKT TOP IN1 IN2 OUT1 OUT2
XI0 IN1 IN2 n5 / NAND2
XI1 n5 OUT1 / INV
XI2 OUT1
+ OUT2 / BUF_RC
.ENDS
)";

const char* kHspice = R"(* the same design, written for HSPICE
.option post=2 nomod
.param wp=2u ln='0.18u'
*.SCHMODEL nch NMOS
*.SCHMODEL pch PMOS
*.SCHMODEL rppoly RES
*.SCHMODEL mim CAP
.global vdd vss
.subckt inv a y wmul=1
mn1 y a vss vss nch w='1u*wmul' l=ln
mp1 y a vdd vdd pch w='wp*wmul' l=ln
.ends inv
.subckt nand2 a b y
mn1 y b n1 vss nch l=ln w=1u
mn2 n1 a vss vss nch l=ln w=1u
mp1 y a vdd vdd pch l=ln w=1u
mp2 y b vdd vdd pch l=ln w=1u
.ends
.subckt top in1 in2 out1 out2
x1 in1 in2 n5 nand2
x2 n5 out1 inv wmul=1
xa out1 m1 inv
xb m1 out2a inv
r1 out2a out2 rppoly r=1k w=1u l=5u
c1 out2 vss mim 10f
.ends top
.end
)";

TEST(LvsNetlists, SchematicEditorCdlAgainstHspice) {
  e2e::TempDir dir;
  dir.write("models.inc", kCdlModels);
  dir.write("cells.cdl", kCdlCells);
  dir.write("top.cdl", "* top\n.INCLUDE models.inc\n.INCLUDE cells.cdl\n");
  dir.write("top.sp", kHspice);
  ControlFile c;
  c.set("MATCH_RESISTOR_PARAMETERS", "YES").set("MATCH_CAPACITOR_PARAMETERS", "YES");
  Outcome r = compare(dir, "CDL", "HSPICE", "top.cdl", "top.sp", c, {"-z", "3"});
  EXPECT_TRUE(r.clean()) << r.r.out << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "parameter errors")) << r.r.out;
  // The globals of the *.GLOBAL line are nets of their own, and the command
  // word is none.
  EXPECT_TRUE(contains(r.r.out, "VDD!")) << r.r.out;
  EXPECT_FALSE(contains(r.r.out, "*.GLOBAL ")) << r.r.out;
  // A wrong resistor value is a parameter error; a pull-down transistor
  // moved to another input is not clean.
  std::string wrong = kHspice;
  wrong.replace(wrong.find("r=1k"), 4, "r=2k");
  wrong.replace(wrong.find("w=1u l=5u"), 9, "w=1u l=6u");
  dir.write("wrong.sp", wrong);
  Outcome p = compare(dir, "CDL", "HSPICE", "top.cdl", "wrong.sp", c);
  EXPECT_TRUE(p.clean()) << p.r.out;
  EXPECT_TRUE(contains(p.r.out, "There are 1 parameter errors.")) << p.r.out;
  std::string moved = kHspice;
  moved.replace(moved.find("mn2 n1 a vss"), 12, "mn2 n1 y vss");
  dir.write("moved.sp", moved);
  EXPECT_FALSE(compare(dir, "CDL", "HSPICE", "top.cdl", "moved.sp", c).clean());
}

TEST(LvsNetlists, HspiceInstanceMultipliers) {
  e2e::TempDir dir;
  const char* models = "*.SCHMODEL nch NMOS\n*.SCHMODEL pch PMOS\n";
  // An inverter placed with M=2 inside a buffer placed with M=2, and a
  // plain one: the devices without a multiplier of their own take the
  // instances' multipliers.
  dir.write("m.sp", std::string(models) +
                        ".subckt inv a y vdd vss\nmn y a vss vss nch w=1u l=0.2u\nmp y a vdd vdd pch "
                        "w=2u l=0.2u\n.ends\n"
                        ".subckt buf a y vdd vss\nx1 a m vdd vss inv\nx2 m y vdd vss inv m=2\n.ends\n"
                        ".subckt top in out vdd vss\nxb in out vdd vss buf m=2\n.ends\n.end\n");
  dir.write("m.cdl", std::string(models) +
                         ".SUBCKT TOP IN OUT VDD VSS\n"
                         "MN1 M IN VSS VSS nch W=1u L=0.2u M=2\nMP1 M IN VDD VDD pch W=2u L=0.2u M=2\n"
                         "MN2 OUT M VSS VSS nch W=4u L=0.2u\nMP2 OUT M VDD VDD pch W=8u L=0.2u\n.ENDS\n");
  Outcome r = compare(dir, "HSPICE", "CDL", "m.sp", "m.cdl");
  EXPECT_TRUE(r.clean()) << r.r.out << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "parameter errors")) << r.r.out << r.params;
}

// Nets that nothing connects carry no structure, so colour refinement could
// never pair them: they are left out of both netlists and listed in the
// report, and an unused pin on both sides leaves the run clean.  -d1 deletes
// them unlisted; name equivalences for initial matching do not need them.
TEST(LvsNetlists, UnconnectedNetsAreLeftOut) {
  e2e::TempDir dir;
  std::string netlist =
      "*.SCHMODEL N NMOS\n.SUBCKT TOP A Y SPARE\nM1 Y A VSS VSS N W=1U L=1U\n.ENDS\n";
  dir.write("a.cdl", netlist);
  dir.write("b.cdl", netlist);
  Outcome plain = compare(dir, "CDL", "CDL", "a.cdl", "b.cdl");
  EXPECT_TRUE(plain.clean()) << plain.r.out;
  EXPECT_EQ(plain.r.exit_code, 0);
  EXPECT_TRUE(contains(plain.unmatched, "**LEFT OUT OF THE COMPARISON**")) << plain.unmatched;
  EXPECT_TRUE(contains(plain.unmatched, "SPARE")) << plain.unmatched;

  Outcome removed = compare(dir, "CDL", "CDL", "a.cdl", "b.cdl", ControlFile(), {"-d1"});
  EXPECT_TRUE(removed.clean()) << removed.r.out;
  EXPECT_TRUE(contains(removed.r.out, "Unconnected nets deleted from Schematic_1 netlist : 1")) << removed.r.out;

  ControlFile named;
  named.set("LAYOUT_TEXT_MODE", "AUTO").set("USE_EQUIVALENCES_FOR_INITIAL_MATCHING", "YES");
  Outcome by_name = compare(dir, "CDL", "CDL", "a.cdl", "b.cdl", named);
  EXPECT_TRUE(by_name.clean()) << by_name.r.out;
}

// A model given only by a .MODEL card is unknown to the comparer: the error
// says how it learns models, on every line that uses one.
TEST(LvsNetlists, AModelOnlyAModelCardDefinesIsAnErrorWithAHint) {
  e2e::TempDir dir;
  dir.write("a.sp", ".MODEL NCH NMOS LEVEL=1\n.SUBCKT TOP A B\nM1 A B VSS VSS NCH W=1U L=1U\n"
                    "D1 A B DMOD\nR1 A B 1K RPOLY\n.ENDS\n");
  dir.write("good.cdl", "*.SCHMODEL N NMOS\n.SUBCKT TOP A B\nM1 A B VSS VSS N W=1U L=1U\n.ENDS\n");
  Outcome r = compare(dir, "SPICE", "CDL", "a.sp", "good.cdl");
  EXPECT_EQ(r.r.exit_code, 10);
  for (const char* line : {"ERROR #1 : Model referenced but not defined\n",
                           "ERROR #3 : Model referenced but not defined\n"})
    EXPECT_TRUE(contains(r.r.out, line)) << r.r.out;
  for (const char* model : {"NCH", "DMOD", "RPOLY"})
    EXPECT_TRUE(contains(r.r.out, std::string("Models are learned from *.SCHMODEL cards (*.SCHMODEL ") + model +
                                      " TYPE); .MODEL cards are not read.\n"))
        << r.r.out;
  EXPECT_TRUE(contains(r.r.err, "There are 0 warning(s) and 3 error(s).\nCannot run ZOV.")) << r.r.err;
}

TEST(LvsNetlists, FlatteningErrorsNameTheirNetlist) {
  e2e::TempDir dir;
  dir.write("zero.cdl", "*.SCHMODEL N NMOS\n.SUBCKT TOP A B W=0\nM1 A B VSS VSS N W='1/W' L=1U\n.ENDS\n");
  dir.write("good.cdl", "*.SCHMODEL N NMOS\n.SUBCKT TOP A B\nM1 A B VSS VSS N W=1U L=1U\n.ENDS\n");
  Outcome r = compare(dir, "CDL", "CDL", "zero.cdl", "good.cdl");
  EXPECT_EQ(r.r.exit_code, 10);
  EXPECT_TRUE(contains(r.r.err, "IN FILE :zero.cdl\nFATAL ERROR :Zero divisor.")) << r.r.err;
}

}  // namespace
