// Two schematic netlists compared end to end: isomorphic netlists written in
// different orders and dialects match completely; each kind of difference is
// reported where it belongs; symmetric circuits match; equivalence files force
// matches and a generated one reads back cleanly.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::run_lvs;

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A NAND, an inverter and a NOR with a load, in CDL.
const char* kFirst = R"(* first netlist
*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.GLOBAL VDD VSS
.SUBCKT TOP A B C Y Z
MP1 N1 A VDD VDD P W=2U L=1U
MP2 N1 B VDD VDD P W=2U L=1U
MN1 N1 A X1 VSS N W=1U L=1U
MN2 X1 B VSS VSS N W=1U L=1U
MP3 Y N1 VDD VDD P W=3U L=1U
MN3 Y N1 VSS VSS N W=1.5U L=1U
MP4 Z Y X2 VDD P W=4U L=1U
MP5 X2 C VDD VDD P W=6U L=1U
MN4 Z Y VSS VSS N W=1U L=1U
MN5 Z C VSS VSS N W=1U L=1U
R1 Z VSS 10K
.ENDS
)";

// The same circuit in SPICE, in another order with other names.
const char* kSecond = R"(* second netlist
*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.GLOBAL VDD VSS
.SUBCKT TOP IN1 IN2 IN3 OUT1 OUT2
RL OUT2 VSS 10K
M10 OUT2 IN3 VSS VSS N L=1U W=1U
M9 OUT2 OUT1 VSS VSS N L=1U W=1U
M8 S2 IN3 VDD VDD P L=1U W=6U
M7 OUT2 OUT1 S2 VDD P L=1U W=4U
M6 OUT1 NA VSS VSS N L=1U W=1.5U
M5 OUT1 NA VDD VDD P L=1U W=3U
M4 S1 IN2 VSS VSS N L=1U W=1U
M3 NA IN1 S1 VSS N L=1U W=1U
M2 NA IN2 VDD VDD P L=1U W=2U
M1 NA IN1 VDD VDD P L=1U W=2U
.ENDS
)";

struct Outcome {
  e2e::RunResult r;
  std::string results, unmatched, params, log;
};

Outcome compare(const std::string& first, const std::string& second, ControlFile c = ControlFile(),
            std::vector<std::string> extra = {}) {
  e2e::TempDir dir;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "SPICE");
  c.write(dir, "run.zov");
  dir.write("a.cdl", first);
  dir.write("b.sp", second);
  std::vector<std::string> args = {"run", "a.cdl", "b.sp"};
  args.insert(args.end(), extra.begin(), extra.end());
  Outcome out{run_lvs(dir, args), "", "", "", ""};
  out.results = dir.read("out/results.rep");
  out.unmatched = dir.read("out/unmatched.rep");
  out.params = dir.read("out/paramerr.rep");
  out.log = dir.read("zov.log");
  return out;
}

std::string row(const std::string& results, const std::string& label) {
  size_t at = results.find(label);
  if (at == std::string::npos) return "";
  return results.substr(at, results.find('\n', at) - at);
}

TEST(LvsMatch, IsomorphicNetlistsMatchCompletely) {
  Outcome r = compare(kFirst, kSecond);
  EXPECT_EQ(r.r.exit_code, 0) << r.r.out << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
  EXPECT_TRUE(contains(r.r.out, "Check <<out/results.rep>> for summary of netlist comparison.")) << r.r.out;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << r.results;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << r.results;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF COLLAPSED DEVICES"), ": 3              3")) << r.results;
  EXPECT_TRUE(contains(r.log, "Done .....")) << r.log;
}

void expect_not_clean(const Outcome& r, const std::string& line) {
  EXPECT_EQ(r.r.exit_code, 0) << r.r.err;
  EXPECT_TRUE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
  EXPECT_TRUE(contains(r.r.out, line)) << r.r.out;
}

TEST(LvsMatch, DifferencesAreReported) {
  // Two gate pins exchanged between transistors.
  Outcome swapped = compare(kFirst, replaced(replaced(kSecond, "M6 OUT1 NA VSS", "M6 OUT1 IN3 VSS"),
                                         "M10 OUT2 IN3 VSS", "M10 OUT2 NA VSS"));
  expect_not_clean(swapped, "unmatched devices and nets.");
  EXPECT_TRUE(contains(swapped.unmatched, "The following SCHEMATIC_2 DEVICES were not matched.")) << swapped.unmatched;
  // An open: the inverter's PMOS gate on a net of its own.
  Outcome open = compare(kFirst, replaced(kSecond, "M5 OUT1 NA VDD", "M5 OUT1 NB VDD"));
  expect_not_clean(open, "unmatched devices and nets.");
  EXPECT_TRUE(contains(open.unmatched, "NB")) << open.unmatched;
  // A short between two inputs.
  Outcome shorted = compare(kFirst, replaced(replaced(kSecond, "M8 S2 IN3", "M8 S2 IN2"), "M10 OUT2 IN3", "M10 OUT2 IN2"));
  expect_not_clean(shorted, "unmatched devices and nets.");
  EXPECT_TRUE(contains(shorted.unmatched, "IN3")) << shorted.unmatched;
  // A deleted device.
  Outcome deleted = compare(kFirst, replaced(kSecond, "RL OUT2 VSS 10K\n", ""));
  expect_not_clean(deleted, "There are [1+2] unmatched devices and nets.");
  EXPECT_TRUE(contains(deleted.unmatched, "R1")) << deleted.unmatched;
}

TEST(LvsMatch, WidthBeyondToleranceIsAParameterError) {
  Outcome r = compare(kFirst, replaced(kSecond, "M5 OUT1 NA VDD VDD P L=1U W=3U", "M5 OUT1 NA VDD VDD P L=1U W=3.5U"));
  EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
  EXPECT_TRUE(contains(r.r.out, "Check <<out/paramerr.rep>> file. There are 1 parameter errors.")) << r.r.out;
  EXPECT_TRUE(contains(r.params, "MP3")) << r.params;
  EXPECT_TRUE(contains(r.params, "LENGTH :1e-06      WIDTH :3e-06      | LENGTH :1e-06      WIDTH :3.5e-06"))
      << r.params;
  // Within the tolerance there is no error.
  Outcome near = compare(kFirst, replaced(kSecond, "L=1U W=3U", "L=1U W=3.0001U"));
  EXPECT_FALSE(contains(near.r.out, "parameter errors")) << near.r.out;
}

TEST(LvsMatch, ReversedStackOrderIsReported) {
  ControlFile c;
  c.set("COLLAPSE_DISSIMILAR_SIZED_MOSFETS", "YES");
  Outcome r = compare(kFirst,
                  replaced(replaced(kSecond, "M8 S2 IN3 VDD VDD P L=1U W=6U", "M8 S2 OUT1 VDD VDD P L=1U W=4U"),
                           "M7 OUT2 OUT1 S2 VDD P L=1U W=4U", "M7 OUT2 IN3 S2 VDD P L=1U W=6U"),
                  c);
  EXPECT_TRUE(contains(r.r.out, "parameter errors.")) << r.r.out;
  EXPECT_TRUE(contains(r.params, "GATE SIGNAL SWITCHED")) << r.params;
  // In the right order the same stack is clean.
  Outcome ok = compare(kFirst, kSecond, c);
  EXPECT_FALSE(contains(ok.r.out, "parameter errors")) << ok.r.out;
  EXPECT_FALSE(contains(ok.r.out, "ZOV IS NOT CLEAN")) << ok.r.out;
}

// Four identical flip-flops sharing a clock, and a chain of inverters.
std::string symmetric_netlist(bool spice) {
  std::string s = "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n";
  s += ".SUBCKT INV A Y\nMP Y A VDD VDD P W=2U L=1U\nMN Y A VSS VSS N W=1U L=1U\n.ENDS\n";
  s += ".SUBCKT TG A B C CB\nMP A CB B VDD P W=2U L=1U\nMN A C B VSS N W=1U L=1U\n.ENDS\n";
  s += ".SUBCKT DFF D Q CK\nXI0 CK CB INV\nXT1 D M1 CB CK TG\nXI1 M1 M2 INV\nXI2 M2 M3 INV\nXT2 M3 M1 CK CB TG\n"
       "XT3 M2 S1 CK CB TG\nXI3 S1 Q INV\nXI4 Q S2 INV\nXT4 S2 S1 CB CK TG\n.ENDS\n";
  s += ".SUBCKT TOP D0 D1 D2 D3 Q0 Q1 Q2 Q3 CK IN OUT\n";
  const char* order[] = {"0", "1", "2", "3"};
  for (int i = 0; i < 4; ++i) {
    std::string k = spice ? order[3 - i] : order[i];
    s += "XF" + k + " D" + k + " Q" + k + " CK DFF\n";
  }
  for (int i = 0; i < 6; ++i) {
    int k = spice ? 5 - i : i;
    std::string a = k == 0 ? "IN" : "C" + std::to_string(k);
    std::string y = k == 5 ? "OUT" : "C" + std::to_string(k + 1);
    s += "XC" + std::to_string(k) + " " + a + " " + y + " INV\n";
  }
  return s + ".ENDS\n";
}

TEST(LvsMatch, SymmetricCircuitsMatchCompletely) {
  Outcome r = compare(symmetric_netlist(false), symmetric_netlist(true));
  EXPECT_EQ(r.r.exit_code, 0) << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
  EXPECT_TRUE(contains(r.r.out, "Checking for symmetry .....")) << r.r.out;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << r.results;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << r.results;
}

// Many identical, unconnected inverter chains: every chain input is in one
// class that symmetry breaking takes apart pair by pair while the pairs
// already made split the classes further down the chains.
std::string parallel_chains(bool reversed) {
  std::string s = "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP\n";
  const int chains = 24, stages = 5;
  for (int x = 0; x < chains; ++x)
    for (int y = 0; y < stages; ++y) {
      int i = reversed ? chains - 1 - x : x, k = reversed ? stages - 1 - y : y;
      std::string in = "N" + std::to_string(i) + "_" + std::to_string(k);
      std::string out = "N" + std::to_string(i) + "_" + std::to_string(k + 1);
      std::string m = std::to_string(i) + "_" + std::to_string(k);
      s += "MP" + m + " " + out + " " + in + " VDD VDD P W=2U L=1U\n";
      s += "MN" + m + " " + out + " " + in + " VSS VSS N W=1U L=1U\n";
    }
  return s + ".ENDS\n";
}

TEST(LvsMatch, ManyIdenticalChainsMatchCompletely) {
  Outcome r = compare(parallel_chains(false), parallel_chains(true));
  EXPECT_EQ(r.r.exit_code, 0) << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << r.results;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << r.results;
}

TEST(LvsMatch, EquivalenceFilesForceMatchesAndReadBack) {
  e2e::TempDir dir;
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "SPICE");
  c.set("LAYOUT_TEXT_MODE", "EQUIV").set("INPUT_FILE_OF_NAME_EQUIVALENCES", "names.eqv");
  c.set("PRINT_SYMMETRIC_MATCHES_IN_A_SEPARATE_FILE", "YES");
  c.write(dir, "run.zov");
  dir.write("a.cdl", kFirst);
  dir.write("b.sp", kSecond);
  // A and B are symmetric (the inputs of one NAND): the file decides.
  dir.write("names.eqv", "* forced pairs\n+ A = IN2\n+ B\n& = IN1\n- MP3 = M5\n");
  auto r = run_lvs(dir, {"run", "a.cdl", "b.sp"});
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out << r.err;
  std::string log = dir.read("zov.log");
  EXPECT_TRUE(contains(log, "EQUIVALNCE MATCHES RECOGNIZED")) << log;
  std::string forced = dir.read("out/symmetric.rep");
  EXPECT_TRUE(contains(forced, "A                                    | IN2")) << forced;
  EXPECT_TRUE(contains(forced, "B                                    | IN1")) << forced;
  // A generated equivalence file reads back as the next run's input, cleanly.
  dir.write("run2.zov", ControlFile(c).set("INPUT_FILE_OF_NAME_EQUIVALENCES", "out/equiv.rep").text());
  r = run_lvs(dir, {"run2", "a.cdl", "b.sp"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "ERROR #")) << r.out;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
  std::string generated = dir.read("out/equiv.rep");
  EXPECT_TRUE(contains(generated, "   A                             =                           IN2")) << generated;
  // A bad line is an error; the run stops at the end of the file.
  dir.write("bad.eqv", "A = NOPE\nA B C\n");
  dir.write("run3.zov", ControlFile(c).set("INPUT_FILE_OF_NAME_EQUIVALENCES", "bad.eqv").text());
  r = run_lvs(dir, {"run3", "a.cdl", "b.sp"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_TRUE(contains(r.out, "<<NOPE>> doesn't exist in the schematic netlist.")) << r.out;
  EXPECT_TRUE(contains(r.err, "There are 0 warning(s) and 2 error(s).")) << r.err;
  // With EQUIV$ERROR=NO the same file does not stop the run.
  r = run_lvs(dir, {"run3", "a.cdl", "b.sp"}, {{"EQUIV$ERROR", "NO"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// With both output streams on one pipe the banner and the pass lines come
// before the first choice is offered.
TEST(LvsMatch, InteractiveModeShowsTheBannerBeforeThePrompts) {
  ControlFile c;
  c.set("INTERACTIVE_MODE", "YES");
  e2e::TempDir dir;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  dir.write("s.cdl", symmetric_netlist(false));
  e2e::RunOptions o;
  o.args = {"-c", "'" + e2e::bin_dir() + "/lvs' run s.cdl s.cdl 2>&1"};
  o.input = "";
  e2e::RunResult r = e2e::run_path("/bin/sh", dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  size_t banner = r.out.find("! TAVO: ZOV"), pass = r.out.find("Pass #1 "),
         prompt = r.out.find("Pick a choice from each circuit.");
  ASSERT_NE(banner, std::string::npos) << r.out;
  ASSERT_NE(prompt, std::string::npos) << r.out;
  EXPECT_LT(banner, prompt) << r.out;
  EXPECT_LT(pass, prompt) << r.out;
}

TEST(LvsMatch, InteractiveModeEndsCleanlyAtEndOfInput) {
  ControlFile c;
  c.set("INTERACTIVE_MODE", "YES");
  e2e::TempDir dir;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  dir.write("s.cdl", symmetric_netlist(false));
  auto r = run_lvs(dir, {"run", "s.cdl", "s.cdl"}, {}, std::string("n\n0\n7\n0\n"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Pick a choice from each circuit.")) << r.err;
  EXPECT_TRUE(contains(r.err, "Wrong choice")) << r.err;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
}

TEST(LvsMatch, ReductionsMakeEquivalentNetlistsMatch) {
  // Nets that nothing connects stay unmatched, so each case declares only
  // the nets it uses.
  const std::string passive = "*.SCHMODEL N NMOS\n.SUBCKT TOP A B\n";
  const std::string head = "*.SCHMODEL N NMOS\n.GLOBAL VSS\n.SUBCKT TOP A B G\n";
  struct Case {
    const char* what;
    std::string first, second;
    const char* after;  // devices after preprocessing, both columns
    bool transistors = false;
  } cases[] = {
      {"series resistors", "R1 A M1 2K\nR2 M1 M2 3K\nR3 M2 B 5K\n", "RX A B 10K\n", ": 1              1"},
      {"parallel resistors", "R1 A B 2\nR2 A B 2\n", "RX A B 1\n", ": 1              1"},
      {"parallel zero resistors", "R1 A B 0\nR2 A B 0\n", "RX A B 0\n", ": 1              1"},
      {"parallel capacitors", "C1 A B 1P\nC2 A B 2P\n", "CX A B 3P\n", ": 1              1"},
      {"parallel transistors", "M1 A G B VSS N W=2U L=1U\nM2 B G A VSS N W=3U L=1U\nRG G VSS 1K\n",
       "MX A G B VSS N L=1U W=5U\nRG G VSS 1K\n", ": 2              2", true},
      {"unconnected transistor filtered", "RX A B 1K\nMX G A B VSS N W=1U L=1U\nM9 X1 X2 X3 VSS N W=1U L=1U\n",
       "RX A B 1K\nMX G A B VSS N W=1U L=1U\n",
       ": 2              2", true},
  };
  for (const Case& c : cases) {
    const std::string& h = c.transistors ? head : passive;
    Outcome r = compare(h + c.first + ".ENDS\n", h + c.second + ".ENDS\n");
    EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << c.what << "\n" << r.r.out << r.r.err;
    EXPECT_FALSE(contains(r.r.out, "parameter errors")) << c.what << "\n" << r.r.out;
    EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES AFTER PREPROCESSING"), c.after))
        << c.what << "\n" << r.results;
  }
  // Two parallel copies of one stack become one stack of merged transistors.
  ControlFile chains;
  chains.set("MERGE_MOSFET_CHAINS", "YES").set("COLLAPSE_SERIES_LOGIC_MOSFETS", "NO");
  const std::string chain_head = "*.SCHMODEL N NMOS\n.GLOBAL VSS\n.SUBCKT TOP A B\n";
  std::string stacks = chain_head +
                       "M1 A G1 X1 VSS N W=1U L=1U\nM2 X1 G2 B VSS N W=1U L=1U\n"
                       "M3 A G1 X2 VSS N W=1U L=1U\nM4 X2 G2 B VSS N W=1U L=1U\n"
                       "M5 G1 A VSS VSS N W=1U L=1U\nM6 G2 B VSS VSS N W=1U L=1U\n.ENDS\n";
  std::string one = chain_head +
                    "M1 A G1 X1 VSS N W=2U L=1U\nM2 X1 G2 B VSS N W=2U L=1U\n"
                    "M5 G1 A VSS VSS N W=1U L=1U\nM6 G2 B VSS VSS N W=1U L=1U\n.ENDS\n";
  Outcome r = compare(stacks, one, chains);
  EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out << r.r.err;
  EXPECT_FALSE(contains(r.r.out, "parameter errors")) << r.r.out;
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES AFTER PREPROCESSING"), ": 4              4"))
      << r.results;
}

}  // namespace
