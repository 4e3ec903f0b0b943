// Two schematic netlists compared end to end: isomorphic netlists written in
// different orders and dialects match completely; each kind of difference is
// reported where it belongs; symmetric circuits match; equivalence files force
// matches and a generated one reads back cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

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
  EXPECT_EQ(r.r.exit_code, 1) << r.r.err;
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

// Unforced pairs are not matched before the first pass; a rail they name is
// matched by refinement, which leaves the pair counted as still to come, so
// the symmetric inputs are still broken by their pair, crosswise, and not
// by the order of the lists.
TEST(LvsMatch, UnforcedEquivalencesBreakSymmetricClasses) {
  e2e::TempDir dir;
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "SPICE");
  c.set("LAYOUT_TEXT_MODE", "EQUIV").set("INPUT_FILE_OF_NAME_EQUIVALENCES", "names.eqv");
  c.set("PRINT_SYMMETRIC_MATCHES_IN_A_SEPARATE_FILE", "YES");
  c.write(dir, "run.zov");
  dir.write("a.cdl", kFirst);
  dir.write("b.sp", kSecond);
  for (const char* pairs : {"- VDD = VDD\n- A = IN2\n", "- VDD = VDD\n- B = IN1\n"}) {
    dir.write("names.eqv", pairs);
    auto r = run_lvs(dir, {"run", "a.cdl", "b.sp"}, {{"DEBUG$LEVEL", "7"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
    const bool a = pairs[14] == 'A';
    std::string log = dir.read("zov.log");
    EXPECT_FALSE(contains(log, "Made initial net label match")) << log;
    EXPECT_TRUE(contains(log, a ? "Made forced net label match between A and IN2."
                                : "Made forced net label match between B and IN1."))
        << log;
    // The report lists the pair among the forced label matches; the other
    // input is left alone in its class and paired by refinement.
    std::string sym = dir.read("out/symmetric.rep");
    EXPECT_TRUE(contains(sym, a ? "A                                    | IN2"
                                : "B                                    | IN1"))
        << sym;
  }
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

// The lines of a netlist in reverse order, and its devices renamed.
std::string reversed_lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> head, devices, tail;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && (line[0] == 'M' || line[0] == 'R' || line[0] == 'C')) devices.push_back(line);
    else (devices.empty() ? head : tail).push_back(line);
  }
  std::string s;
  for (const std::string& l : head) s += l + "\n";
  for (size_t i = devices.size(); i-- > 0;) s += devices[i] + "\n";
  for (const std::string& l : tail) s += l + "\n";
  return s;
}

std::string renamed_devices(const std::string& text, const std::vector<std::string>& names) {
  std::istringstream in(text);
  std::string line, s;
  size_t k = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == 'M' && k < names.size()) line = names[k++] + line.substr(line.find(' '));
    s += line + "\n";
  }
  return s;
}

TEST(LvsMatch, LogicCollapseDoesNotDependOnOrderOrNames) {
  // Between S and VDD: a stack of two narrow transistors, one narrow
  // transistor and a stack of two wide ones.  The narrow ones collapse
  // together whichever stands between them in the table.
  const std::string node = R"(*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.GLOBAL VDD VSS
.SUBCKT TOP A B C D E F S
M1 S A X1 VDD P W=0.42U L=0.15U
M2 X1 B VDD VDD P W=0.42U L=0.15U
M3 S C VDD VDD P W=0.42U L=0.15U
M4 S D X2 VDD P W=0.84U L=0.15U
M5 X2 E VDD VDD P W=0.84U L=0.15U
M6 S F VSS VSS N W=0.42U L=0.15U
.ENDS
)";
  Outcome order = compare(node, reversed_lines(node));
  EXPECT_EQ(order.r.exit_code, 0) << order.r.out;
  EXPECT_FALSE(contains(order.r.out, "ZOV IS NOT CLEAN")) << order.r.out << order.unmatched;
  EXPECT_TRUE(contains(row(order.results, "NUMBER OF DEVICES AFTER PREPROCESSING"), ": 3              3"))
      << order.results;
  // An AOI211's eight transistors; the two parallel pull-downs of B and C
  // are written with drain and source the other way round.
  const std::string aoi = R"(*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.SUBCKT TOP A1 A2 B C ZN VDD VNW VPW VSS
M30 n39 A2 VSS VPW N W=0.71U L=0.6U
M31 ZN A1 n39 VPW N W=0.71U L=0.6U
M32 VSS B ZN VPW N W=0.465U L=0.6U
M33 ZN C VSS VPW N W=0.465U L=0.6U
M34 ZN A2 n6 VNW P W=1.215U L=0.5U
M35 n6 A1 ZN VNW P W=1.215U L=0.5U
M36 n45 B n6 VNW P W=1.215U L=0.5U
M37 VDD C n45 VNW P W=1.215U L=0.5U
.ENDS
)";
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"M_i_1", "M_i_0", "M_i_2", "M_i_3", "M_i_5", "M_i_4", "M_i_6", "M_i_7"},
        std::vector<std::string>{"M_i_0", "M_i_1", "M_i_2", "M_i_3", "M_i_4", "M_i_5", "M_i_6", "M_i_7"}}) {
    Outcome r = compare(aoi, renamed_devices(aoi, names));
    EXPECT_EQ(r.r.exit_code, 0) << r.r.out;
    EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << r.r.out << r.unmatched;
    // The series and the parallel pull-downs (B and C made one), the
    // parallel and the series pull-ups.
    EXPECT_TRUE(contains(row(r.results, "NUMBER OF DEVICES AFTER PREPROCESSING"), ": 4              4"))
        << r.results;
  }
}

TEST(LvsMatch, NetsWithoutConnectionsAreLeftOut) {
  // An unused global and a cell whose pins connect to nothing: each
  // netlist compared with itself is clean, and the report names the nets.
  const std::string unused_global = "*.SCHMODEL N NMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP A Y\n"
                                    "M1 Y A VSS VSS N W=1U L=1U\n.ENDS\n";
  const std::string tie_cell = "*.SCHMODEL N NMOS\n.SUBCKT TOP A B\n.ENDS\n";
  for (const std::string& text : {unused_global, tie_cell}) {
    Outcome r = compare(text, text);
    EXPECT_EQ(r.r.exit_code, 0) << text << r.r.out << r.r.err;
    EXPECT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN")) << text << r.r.out << r.unmatched;
    EXPECT_TRUE(contains(r.unmatched, "**LEFT OUT OF THE COMPARISON**")) << r.unmatched;
  }
  Outcome r = compare(unused_global, unused_global);
  EXPECT_TRUE(contains(row(r.results, "NUMBER OF UNCONNECTED NETS"), ": 1              1")) << r.results;
  EXPECT_TRUE(contains(r.unmatched, "VDD")) << r.unmatched;
  // A difference beside them is still found.
  Outcome d = compare(unused_global, replaced(unused_global, "M1 Y A VSS", "M1 Y A VDD"));
  EXPECT_EQ(d.r.exit_code, 1) << d.r.out;
  EXPECT_TRUE(contains(d.r.out, "ZOV IS NOT CLEAN")) << d.r.out;
}

TEST(LvsMatch, CapacitorAndResistorValuesAreComparedRelatively) {
  struct Case {
    const char *first, *second;
    bool error;
  } cases[] = {
      {"C1 A VSS 1P", "C1 A VSS 1000P", true},
      {"C1 A VSS 1P", "C1 A VSS 1.0001P", false},
      {"C1 A VSS 1P", "C1 A VSS 1.01P", true},
      {"R1 A VSS 10K", "R1 A VSS 10.001K", false},
      {"R1 A VSS 10K", "R1 A VSS 10.1K", true},
  };
  ControlFile params;
  params.set("MATCH_CAPACITOR_PARAMETERS", "YES").set("MATCH_RESISTOR_PARAMETERS", "YES");
  for (const Case& c : cases) {
    const std::string head = ".GLOBAL VSS\n.SUBCKT TOP A\n";
    Outcome r = compare(head + c.first + "\n.ENDS\n", head + c.second + "\n.ENDS\n", params);
    EXPECT_EQ(r.r.exit_code, 0) << c.first << " / " << c.second << "\n" << r.r.out;
    EXPECT_EQ(contains(r.r.out, "There are 1 parameter errors."), c.error)
        << c.first << " / " << c.second << "\n" << r.r.out << r.params;
  }
}

// A CDL netlist against the same lines in reverse order, with the matched
// devices and nets printed.
e2e::RunResult run_against_reversed(e2e::TempDir& dir, const std::string& text,
                                    const std::map<std::string, std::string>& env = {}) {
  ControlFile c;
  c.set("PRINT_MATCHED_DEVICES_AND_NETS", "YES");
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  dir.write("a.cdl", text);
  dir.write("b.cdl", reversed_lines(text));
  return run_lvs(dir, {"run", "a.cdl", "b.cdl"}, env);
}

// The Names figure of the log's memory line after the first netlist.
long long name_bytes(const std::string& log) {
  size_t at = log.find("Memory allocated after processing first netlist");
  if (at == std::string::npos) return -1;
  at = log.find("Names = ", at);
  return at == std::string::npos ? -1 : std::atoll(log.c_str() + at + 8);
}

TEST(LvsMatch, LongSeriesChainsKeepOnlyTheirFinalNames) {
  // 3000 resistors in series become one, named after all of them; the
  // names of the partial chains are not kept (they took the square of the
  // chain's length).
  const int n = 3000;
  std::string text = ".SUBCKT TOP A B\n";
  for (int k = 0; k < n; ++k) {
    std::string from = k ? "X" + std::to_string(k) : "A", to = k + 1 < n ? "X" + std::to_string(k + 1) : "B";
    text += "R" + std::to_string(k) + " " + from + " " + to + " 1K\n";
  }
  text += ".ENDS\n";
  e2e::TempDir dir;
  e2e::RunResult r = run_against_reversed(dir, text, {{"DEBUG$LEVEL", "7"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string results = dir.read("out/results.rep");
  EXPECT_TRUE(contains(row(results, "NUMBER OF DEVICES AFTER PREPROCESSING"), ": 1              1")) << results;
  long long names = name_bytes(dir.read("zov.log"));
  EXPECT_GT(names, 0);
  EXPECT_LT(names, 400000) << "the names of the partial chains are kept";
  // The merged resistor's name lists every member once.
  std::string matched = dir.read("out/matched.rep");
  for (int k : {0, 1, 1500, n - 1}) {
    std::string member = "R" + std::to_string(k);
    size_t at = matched.find(member + "+");
    if (at == std::string::npos) at = matched.find("+" + member);
    EXPECT_NE(at, std::string::npos) << member;
  }
}

// The merged devices' names in the first (or the second) netlist's column
// of matched.rep, each written over as many lines as it takes.
std::vector<std::string> merged_names(const std::string& matched, bool second = false) {
  std::vector<std::string> names;
  std::istringstream in(matched);
  std::string line, name;
  bool in_name = false;
  while (std::getline(in, line)) {
    const size_t from = second ? 39 : 0;
    std::string left = from < line.size() ? line.substr(from, std::min<size_t>(line.size() - from, 37)) : "";
    left.erase(left.find_last_not_of(' ') + 1);
    if (left.rfind("# :", 0) == 0) {
      in_name = true;
      name.clear();
    } else if (in_name && left.rfind("X :", 0) == 0) {
      in_name = false;
      if (name.find_first_of("|+") != std::string::npos) names.push_back(name);
    } else if (in_name) {
      name += left;
    }
  }
  return names;
}

TEST(LvsMatch, MergedBanksAreNamedAfterEveryMemberOnce) {
  // An odd bank of parallel capacitors, which merges pair by pair over
  // several rounds, and three banks of parallel resistors in series: each
  // merged device is named after all its members, each once, with one
  // separator between two (parallel '|', series '+').
  std::string text = ".SUBCKT TOP A B\n";
  for (int k = 0; k < 37; ++k) text += "C" + std::to_string(k) + " A B 1P\n";
  int r = 0;
  for (auto [from, to, count] : {std::tuple{"A", "X1", 4}, {"X1", "X2", 5}, {"X2", "B", 3}})
    for (int k = 0; k < count; ++k)
      text += "R" + std::to_string(r++) + " " + from + " " + to + " 1K\n";
  text += ".ENDS\n";
  e2e::TempDir dir;
  e2e::RunResult run = run_against_reversed(dir, text);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<std::string> names = merged_names(dir.read("out/matched.rep"));
  ASSERT_EQ(names.size(), 2u) << dir.read("out/matched.rep");
  for (const std::string& name : names) {
    bool caps = name[0] == 'C';
    std::vector<std::string> members;
    size_t from = 0;
    for (size_t at = 0; at <= name.size(); ++at)
      if (at == name.size() || name[at] == '|' || name[at] == '+') {
        members.push_back(name.substr(from, at - from));
        from = at + 1;
      }
    std::vector<std::string> want;
    for (int k = 0; k < (caps ? 37 : 12); ++k) want.push_back((caps ? "C" : "R") + std::to_string(k));
    std::sort(members.begin(), members.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(members, want) << name;
    EXPECT_EQ(std::count(name.begin(), name.end(), '+'), caps ? 0 : 2) << name;
    EXPECT_EQ(std::count(name.begin(), name.end(), '|'), caps ? 36 : 9) << name;
  }
}

TEST(LvsMatch, LongNamesOfUnmatchedBanksWrapOverFullLines) {
  // A bank of capacitors against a bank of resistors between the same pins:
  // neither matches, and the merged capacitor's long name is written over
  // as many lines as it takes, under the device (62 characters a line after
  // 13 blanks) and under each of its nets (32 a line after 10 blanks, the
  // other netlist's column blank); every line is 75 characters wide, and
  // the pieces give the whole name.
  std::string first = ".SUBCKT TOP A B\n", second = ".SUBCKT TOP A B\n";
  for (int k = 0; k < 40; ++k) {
    first += "CBANK_MEMBER_" + std::to_string(k) + " A B 1P\n";
    second += "R" + std::to_string(k) + " A B 1K\n";
  }
  first += ".ENDS\n";
  second += ".ENDS\n";
  Outcome r = compare(first, second);
  EXPECT_EQ(r.r.exit_code, 1) << r.r.out << r.r.err;
  std::vector<std::string> lines;
  {
    std::istringstream in(r.unmatched);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The lines of one name: the first line's piece from `at` on, then the
  // lines that begin with `indent` blanks, each `width` characters of it.
  auto gather = [&](size_t i, size_t at, size_t indent, size_t width) {
    std::string name = lines[i].substr(at, width);
    while (++i < lines.size() && lines[i].compare(0, indent, std::string(indent, ' ')) == 0 &&
           lines[i][indent] != ' ') {
      EXPECT_EQ(lines[i].size(), 75u) << "[" << lines[i] << "]";
      name += lines[i].substr(indent, width);
    }
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
  };
  std::string under_device;
  std::vector<std::string> under_nets;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("SCHEMATIC_1 :CBANK", 0) == 0) {
      EXPECT_EQ(lines[i].size(), 75u) << lines[i];
      under_device = gather(i, 13, 13, 62);
    } else if (lines[i][0] != ' ' && lines[i].find(" CBANK") == 9) {
      EXPECT_EQ(lines[i].size(), 75u) << lines[i];
      under_nets.push_back(gather(i, 10, 10, 32));
    }
  }
  std::vector<std::string> members;
  size_t from = 0;
  for (size_t at = 0; at <= under_device.size(); ++at)
    if (at == under_device.size() || under_device[at] == '|') {
      members.push_back(under_device.substr(from, at - from));
      from = at + 1;
    }
  std::vector<std::string> want;
  for (int k = 0; k < 40; ++k) want.push_back("CBANK_MEMBER_" + std::to_string(k));
  std::sort(members.begin(), members.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(members, want) << r.unmatched;
  ASSERT_FALSE(under_nets.empty()) << r.unmatched;
  for (const std::string& name : under_nets) EXPECT_EQ(name, under_device);
}

TEST(LvsMatch, BanksMergeInTheOrderOfTheTableRoundAfterRound) {
  // Banks of parallel capacitors, resistors and inductors between the same
  // nets, merged pair by pair round after round, in a device table that
  // keeps its buckets throughout or grows in the first round.  Each merged
  // name lists its members in the order the rounds met them in the table
  // (both netlists: the second is the first in reverse).
  struct Case {
    int caps, resistors, inductors;
    std::vector<std::string> first, second;
  };
  const Case cases[] = {
      {21, 9, 7,
       {"C9|C18|C10|C2|C6|C15|C11|C3|C7|C16|C8|C17|C13|C0|C1|C5|C14|C19|C20|C12|C4",
        "R0|R1|R2|R3|R4|R5|R8|R6|R7", "L1|L2|L3|L6|L0|L4|L5"},
       {"C17|C8|C14|C5|C2|C12|C3|C13|C18|C9|C1|C11|C20|C19|C15|C6|C16|C7|C0|C10|C4",
        "R0|R1|R2|R3|R4|R5|R8|R6|R7", "L1|L2|L3|L6|L0|L4|L5"}},
      {45, 13, 7,
       {"C38|C39|C22|C23|C32|C33|C0|C1|C14|C15|C16|C17|C18|C19|C36|C37|C20|C21|C30|C31|C44|C34|C35|"
        "C4|C5|C42|C43|C6|C7|C40|C41|C8|C9|C26|C27|C10|C11|C24|C25|C2|C3|C28|C29|C12|C13",
        "R4|R5|R6|R7|R10|R11|R12|R8|R9|R2|R3|R0|R1", "L6|L4|L5|L2|L3|L0|L1"},
       {"C38|C40|C22|C23|C32|C33|C0|C1|C14|C15|C16|C17|C18|C20|C36|C37|C19|C21|C29|C31|C44|C34|C35|"
        "C4|C5|C42|C43|C6|C7|C39|C41|C8|C9|C26|C27|C10|C11|C24|C25|C2|C3|C28|C30|C12|C13",
        "R6|R7|R9|R11|R4|R5|R0|R1|R12|R2|R3|R8|R10", "L6|L4|L5|L2|L3|L0|L1"}},
  };
  for (const Case& c : cases) {
    std::string text = ".SUBCKT TOP A B\n";
    for (int k = 0; k < c.caps; ++k) text += "C" + std::to_string(k) + " A B 1P\n";
    for (int k = 0; k < c.resistors; ++k) text += "R" + std::to_string(k) + " A B 1K\n";
    for (int k = 0; k < c.inductors; ++k) text += "L" + std::to_string(k) + " A X 1U\n";
    text += "RX X B 1K\n.ENDS\n";
    e2e::TempDir dir;
    e2e::RunResult run = run_against_reversed(dir, text);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string matched = dir.read("out/matched.rep");
    EXPECT_EQ(merged_names(matched), c.first) << c.caps;
    EXPECT_EQ(merged_names(matched, true), c.second) << c.caps;
  }
}

TEST(LvsMatch, BanksBetweenOtherNetsSideBySideMergeInTheOrderOfTheirKeys) {
  // Banks of capacitors and resistors between several pairs of nets, their
  // lines interleaved: each bank merges alone, its members taken in the
  // order of the table, the banks in the order of their nets (a few banks
  // of a type, and more of them, sort alike).
  std::string text = ".SUBCKT TOP A B C D\n";
  const char* pairs[] = {"C D", "A B", "B A", "A D"};
  for (int k = 0; k < 30; ++k) text += "C" + std::to_string(k) + " " + pairs[k % 3 + (k % 10 == 9)] + " 1P\n";
  for (int k = 0; k < 12; ++k) text += "R" + std::to_string(k) + " " + pairs[k % 2] + " 1K\n";
  text += ".ENDS\n";
  e2e::TempDir dir;
  e2e::RunResult run = run_against_reversed(dir, text);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  std::string matched = dir.read("out/matched.rep");
  const std::vector<std::string> first = {"C23|C26|C8|C17|C2|C11|C19|C20|C5|C14",
                                          "C27|C3|C18|C21|C12|C24|C0|C6|C15",
                                          "C7|C16|C25|C1|C10|C28|C9|C22|C4|C13",
                                          "R1|R3|R9|R11|R5|R7", "R8|R10|R0|R2|R4|R6"};
  const std::vector<std::string> second = {"C20|C19|C17|C8|C14|C5|C11|C2|C23|C26",
                                           "C3|C15|C6|C24|C0|C27|C12|C18|C21",
                                           "C16|C7|C13|C4|C9|C22|C25|C10|C1|C28",
                                           "R1|R3|R9|R11|R5|R7", "R8|R10|R0|R2|R4|R6"};
  EXPECT_EQ(merged_names(matched), first);
  EXPECT_EQ(merged_names(matched, true), second);
}

// A latch of two NAND gates, and the same with its outputs exchanged: the
// two match to structure (S with R, Q with QB).  Structure alone calls it
// clean but says that the names disagree; with the names read (AUTO, the
// example's mode) the exchange is found.
TEST(LvsMatch, ExchangedOutputsOfASymmetricCircuitAreNamed) {
  auto latch = [](const char* q, const char* qb) {
    std::string s = "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP S R Q QB\n";
    auto nand = [&](const std::string& k, const std::string& a, const std::string& b, const std::string& y) {
      s += "MP" + k + "A " + y + " " + a + " VDD VDD P W=2U L=1U\n";
      s += "MP" + k + "B " + y + " " + b + " VDD VDD P W=2U L=1U\n";
      s += "MN" + k + "A " + y + " " + a + " X" + k + " VSS N W=1U L=1U\n";
      s += "MN" + k + "B X" + k + " " + b + " VSS VSS N W=1U L=1U\n";
    };
    nand("1", "S", qb, q);
    nand("2", "R", q, qb);
    return s + ".ENDS\n";
  };
  ControlFile skip;
  skip.set("LAYOUT_TEXT_MODE", "SKIP");
  Outcome structure = compare(latch("Q", "QB"), latch("QB", "Q"), skip);
  EXPECT_EQ(structure.r.exit_code, 0) << structure.r.out;
  EXPECT_FALSE(contains(structure.r.out, "ZOV IS NOT CLEAN")) << structure.r.out;
  // Which way the symmetric pairs go is the matcher's choice: Q with QB at
  // least.
  EXPECT_TRUE(contains(structure.r.out, "suspicious matches: nets matched to nets of other names"))
      << structure.r.out;
  EXPECT_TRUE(contains(structure.results, "NUMBER OF SUSPICIOUS MATCHES")) << structure.results;
  Outcome same = compare(latch("Q", "QB"), latch("Q", "QB"));
  EXPECT_EQ(same.r.exit_code, 0) << same.r.out;
  EXPECT_FALSE(contains(same.r.out, "suspicious matches:")) << same.r.out;
  EXPECT_FALSE(contains(same.results, "SUSPICIOUS")) << same.results;
  Outcome names = compare(latch("Q", "QB"), latch("QB", "Q"));
  EXPECT_EQ(names.r.exit_code, 1) << names.r.out;
  EXPECT_TRUE(contains(names.r.out, "ZOV IS NOT CLEAN")) << names.r.out;
}

// Random circuits compared with copies of themselves written another way:
// lines shuffled, devices and nets renamed, drain and source exchanged.  The
// merges, the logic collapse and the pairings must come out the same on
// both sides, so every such pair is clean.
struct RandomCircuit {
  struct Line {
    char kind;  // 'M', 'R', 'C'
    std::vector<std::string> nets;
    std::string rest;
  };
  std::vector<Line> lines;
  std::vector<std::string> pins;
};

struct Dice {
  uint64_t state;
  explicit Dice(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

// Gates of a few outputs: between each output and a rail, branches in
// parallel, each a stack of one to three transistors of one or two widths
// (so alike and unlike devices share their nets), now and then a copy of a
// branch (fingers); resistor chains and capacitors on the outputs.
RandomCircuit random_circuit(Dice& d) {
  RandomCircuit c;
  int inputs = 3 + d.below(3), outputs = 2 + d.below(3), inner = 0;
  std::vector<std::string> signals;
  for (int i = 0; i < inputs; ++i) signals.push_back("I" + std::to_string(i));
  c.pins = signals;
  for (int o = 0; o < outputs; ++o) {
    std::string out = "O" + std::to_string(o);
    for (int rail = 0; rail < 2; ++rail) {
      const char* model = rail ? "P" : "N";
      std::string top = rail ? "VDD" : "VSS";
      int branches = 1 + d.below(4);
      for (int b = 0; b < branches; ++b) {
        int depth = 1 + d.below(3);
        std::vector<std::string> gates;
        for (int k = 0; k < depth; ++k) gates.push_back(signals[size_t(d.below(int(signals.size())))]);
        std::string width = d.below(2) ? "W=1U" : "W=2U";
        for (int copy = 0, copies = d.below(5) == 0 ? 2 : 1; copy < copies; ++copy) {
          std::string from = out;
          for (int k = 0; k < depth; ++k) {
            std::string to = k + 1 == depth ? top : "X" + std::to_string(inner++);
            c.lines.push_back({'M', {from, gates[size_t(k)], to, top}, std::string(model) + " " + width + " L=1U"});
            from = to;
          }
        }
      }
    }
    signals.push_back(out);
    c.pins.push_back(out);
    std::string from = out;
    for (int k = 0, n = d.below(4); k < n; ++k) {
      std::string to = k + 1 == n ? "Q" + std::to_string(o) : "X" + std::to_string(inner++);
      c.lines.push_back({'R', {from, to}, d.below(2) ? "1K" : "2K"});
      from = to;
    }
    if (from != out) c.pins.push_back(from);
    for (int k = 0, n = d.below(3); k < n; ++k)
      c.lines.push_back({'C', {out, "VSS"}, d.below(2) ? "1P" : "2P"});
    // Two capacitors in series, written in one direction.
    if (d.below(2)) {
      std::string mid = "X" + std::to_string(inner++);
      c.lines.push_back({'C', {out, mid}, "3P"});
      c.lines.push_back({'C', {mid, "VSS"}, "3P"});
    }
  }
  return c;
}

// The netlist text; with `other` the lines are shuffled, devices and inner
// nets renamed and each transistor's drain and source exchanged at random.
std::string circuit_text(const RandomCircuit& c, Dice* other) {
  std::vector<size_t> order(c.lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (other)
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[size_t(other->below(int(i)))]);
  auto net = [&](const std::string& n) {
    if (!other || n[0] != 'X') return n;
    return "inner_" + std::to_string(std::stoi(n.substr(1)) * 7 + 3);
  };
  std::string s = "*.SCHMODEL N NMOS\n*.SCHMODEL P PMOS\n.GLOBAL VDD VSS\n.SUBCKT TOP";
  for (const std::string& p : c.pins) s += " " + p;
  s += "\n";
  for (size_t k = 0; k < order.size(); ++k) {
    const RandomCircuit::Line& l = c.lines[order[k]];
    std::vector<std::string> nets = l.nets;
    if (other && l.kind == 'M' && other->below(2)) std::swap(nets[0], nets[2]);
    s += l.kind;
    s += other ? "dev" + std::to_string(order.size() - k) : std::to_string(order[k]);
    for (const std::string& n : nets) s += " " + net(n);
    s += " " + l.rest + "\n";
  }
  return s + ".ENDS\n";
}

TEST(LvsMatch, CircuitsWrittenAnotherWayAreClean) {
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    Dice d(seed);
    RandomCircuit c = random_circuit(d);
    std::string first = circuit_text(c, nullptr), second = circuit_text(c, &d);
    Outcome r = compare(first, second);
    EXPECT_EQ(r.r.exit_code, 0) << "seed " << seed << "\n" << r.r.out << r.r.err;
    ASSERT_FALSE(contains(r.r.out, "ZOV IS NOT CLEAN"))
        << "seed " << seed << "\n" << first << "\n" << second << "\n" << r.r.out << r.unmatched;
    EXPECT_FALSE(contains(r.r.out, "parameter errors")) << "seed " << seed << "\n" << r.r.out << r.params;
    // Both sides reduce alike.
    std::string after = row(r.results, "NUMBER OF DEVICES AFTER PREPROCESSING");
    std::string words = after.substr(after.find(':') + 1);
    std::istringstream counts(words);
    int a = -1, b = -2;
    counts >> a >> b;
    EXPECT_EQ(a, b) << "seed " << seed << "\n" << r.results;
  }
}

}  // namespace
