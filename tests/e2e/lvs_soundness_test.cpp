// Pairs of netlists that differ while colour refinement alone cannot tell
// them apart: the comparer must never call them clean.  Each difference keeps
// every net's number of connections, so only the structure gives it away.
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

struct Verdict {
  e2e::RunResult r;
  bool clean = false;
};

Verdict compare(const std::string& first, const std::string& second, ControlFile c = ControlFile()) {
  e2e::TempDir dir;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  dir.write("a.cdl", first);
  dir.write("b.cdl", second);
  Verdict v{run_lvs(dir, {"run", "a.cdl", "b.cdl"})};
  EXPECT_TRUE(contains(v.r.out, "Done .....")) << v.r.out;
  v.clean = !contains(v.r.out, "ZOV IS NOT CLEAN");
  EXPECT_EQ(v.r.exit_code, v.clean ? 0 : 1) << v.r.out << v.r.err;
  return v;
}

const char* kHeader = "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n";

// An AOI21 (Y = !(A1.A2 + B)) and a NAND2 sharing input W2.  pulldown gives
// the gates of the AOI's pull-down: the series pair first, then the
// parallel transistor.
std::string aoi_netlist(const std::string& s1, const std::string& s2, const std::string& p) {
  std::string s = kHeader;
  s += ".SUBCKT TOP W0 W2 W3 W4 O0 O1\n";
  s += "MN1 O0 " + s1 + " X0 VSS N W=1U L=1U\n";
  s += "MN2 X0 " + s2 + " VSS VSS N W=1U L=1U\n";
  s += "MN3 O0 " + p + " VSS VSS N W=1U L=1U\n";
  s += "MP4 VDD W2 X3 VDD P W=2U L=1U\nMP5 VDD W4 X3 VDD P W=2U L=1U\nMP6 X3 W3 O0 VDD P W=2U L=1U\n";
  s += "MN7 O1 W0 X6 VSS N W=1U L=1U\nMN8 X6 W2 VSS VSS N W=1U L=1U\n";
  s += "MP9 VDD W0 O1 VDD P W=2U L=1U\nMP10 VDD W2 O1 VDD P W=2U L=1U\n";
  return s + ".ENDS\n";
}

TEST(LvsSoundness, GatesMovedInsideACollapsedTreeAreNotClean) {
  // The same logic with the series pair written the other way round is clean.
  Verdict same = compare(aoi_netlist("W2", "W4", "W3"), aoi_netlist("W4", "W2", "W3"));
  EXPECT_TRUE(same.clean) << same.r.out;
  // W2 and W3 exchanged between the series pair and the parallel transistor
  // of the pull-down: every net keeps its connections, the collapsed
  // pull-down is alone in its class from the first pass, but it is other
  // logic.
  Verdict moved = compare(aoi_netlist("W2", "W4", "W3"), aoi_netlist("W3", "W4", "W2"));
  EXPECT_FALSE(moved.clean) << moved.r.out;
  EXPECT_TRUE(contains(moved.r.out, "unmatched devices and nets.")) << moved.r.out;
}

std::string nand_pair(const char* gate2, const char* gate3) {
  std::string s = kHeader;
  s += ".SUBCKT TOP A B C D Y1 Y2\n";
  s += "MP1 Y1 A VDD VDD P W=1U L=1U\nMP2 Y1 B VDD VDD P W=1U L=1U\n";
  s += std::string("MN1 Y1 A X1 VSS N W=1U L=1U\nMN2 X1 ") + gate2 + " VSS VSS N W=1U L=1U\n";
  s += "MP3 Y2 C VDD VDD P W=1U L=1U\nMP4 Y2 D VDD VDD P W=1U L=1U\n";
  s += std::string("MN3 Y2 ") + gate3 + " X2 VSS N W=1U L=1U\nMN4 X2 D VSS VSS N W=1U L=1U\n";
  return s + ".ENDS\n";
}

TEST(LvsSoundness, PullDownInputsCrossedBetweenGatesAreNotClean) {
  Verdict v = compare(nand_pair("B", "C"), nand_pair("C", "B"));
  EXPECT_FALSE(v.clean) << v.r.out;
}

// Rings of inverters: every inverter and every net looks the same to colour
// refinement, so only the symmetry breaking can find that two rings of three
// are not one ring of six.
std::string rings(const std::vector<int>& sizes) {
  std::string s = kHeader;
  s += ".SUBCKT TOP\n";
  int k = 0;
  for (size_t g = 0; g < sizes.size(); ++g)
    for (int i = 0; i < sizes[g]; ++i, ++k) {
      std::string a = "R" + std::to_string(g) + "_" + std::to_string(i);
      std::string y = "R" + std::to_string(g) + "_" + std::to_string((i + 1) % sizes[g]);
      s += "MP" + std::to_string(k) + " " + y + " " + a + " VDD VDD P W=2U L=1U\n";
      s += "MN" + std::to_string(k) + " " + y + " " + a + " VSS VSS N W=1U L=1U\n";
    }
  return s + ".ENDS\n";
}

TEST(LvsSoundness, RingsOfDifferentLengthsAreNotClean) {
  ControlFile raw;
  for (const char* k : {"MERGE_SERIES_MOSFETS", "MERGE_PARALLEL_MOSFETS", "COLLAPSE_SERIES_LOGIC_MOSFETS",
                        "COLLAPSE_PARALLEL_LOGIC_MOSFETS"})
    raw.set(k, "NO");
  for (const ControlFile& c : {ControlFile(), raw}) {
    EXPECT_TRUE(compare(rings({6}), rings({6}), c).clean);
    EXPECT_FALSE(compare(rings({3, 3}), rings({6}), c).clean);
    EXPECT_FALSE(compare(rings({4, 5}), rings({9}), c).clean);
    EXPECT_FALSE(compare(rings({3, 3, 3}), rings({9}), c).clean);
  }
}

}  // namespace

namespace {

// A ring of three identical stages, each with a transistor whose gate is tied
// to its source and two whose drain and source are tied; the second netlist
// is the first renamed and reordered.  While the ring's nets are alike the
// tied transistors share one colour, and the symmetry breaking must pair like
// with like.
const char* kTiedRing =
    "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.SUBCKT TOP C0_0 C1_0\n"
    "M0 C0_0 C1_0 C1_0 VSS N W=1U L=1U\nM1 C0_0 S0 C0_0 VSS N W=1U L=1U\n"
    "M2 C1_0 C0_0 C1_0 VSS N W=1U L=1U\nM3 C1_0 C2_0 C2_0 VSS N W=1U L=1U\n"
    "M4 C1_0 S0 C1_0 VSS N W=1U L=1U\nM5 C2_0 C1_0 C2_0 VSS N W=1U L=1U\n"
    "M6 C2_0 C0_0 C0_0 VSS N W=1U L=1U\nM7 C2_0 S0 C2_0 VSS N W=1U L=1U\n"
    "M8 C0_0 C2_0 C0_0 VSS N W=1U L=1U\n.ENDS\n";
const char* kTiedRingRenamed =
    "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.SUBCKT TOP Q619303753 Q889377073\n"
    "M0 Q889377073 Q862076934 Q889377073 VSS N W=1U L=1U\n"
    "M1 Q544340440 Q889377073 Q544340440 VSS N W=1U L=1U\n"
    "M2 Q889377073 Q619303753 Q889377073 VSS N W=1U L=1U\n"
    "M3 Q619303753 Q862076934 Q619303753 VSS N W=1U L=1U\n"
    "M4 Q544340440 Q544340440 Q889377073 VSS N W=1U L=1U\n"
    "M5 Q619303753 Q544340440 Q619303753 VSS N W=1U L=1U\n"
    "M6 Q544340440 Q619303753 Q619303753 VSS N W=1U L=1U\n"
    "M7 Q619303753 Q889377073 Q889377073 VSS N W=1U L=1U\n"
    "M8 Q544340440 Q862076934 Q544340440 VSS N W=1U L=1U\n.ENDS\n";

TEST(LvsSoundness, TiedTransistorsInASymmetricRingMatch) {
  ControlFile c;
  for (const char* k : {"MERGE_SERIES_MOSFETS", "MERGE_PARALLEL_MOSFETS", "COLLAPSE_SERIES_LOGIC_MOSFETS",
                        "COLLAPSE_PARALLEL_LOGIC_MOSFETS", "IGNORE_UNCONNECTED_MOSFETS"})
    c.set(k, "NO");
  Verdict v = compare(kTiedRing, kTiedRingRenamed, c);
  EXPECT_TRUE(v.clean) << v.r.out;
  EXPECT_TRUE(contains(v.r.out, "Checking for symmetry .....")) << v.r.out;
  // A tie undone (M6's gate moved from its source to another ring net) is
  // still found.
  std::string moved = kTiedRing;
  moved.replace(moved.find("M6 C2_0 C0_0 C0_0"), 17, "M6 C2_0 C1_0 C0_0");
  EXPECT_FALSE(compare(kTiedRing, moved, c).clean);
}

}  // namespace
