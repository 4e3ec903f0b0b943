// The flat circuit of a hierarchical schematic: the top circuit's own
// devices and nets against instances whose flat names meet them, and the
// reader's checks on large circuits (a second device of one name, nets
// referenced by many pins).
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
  std::string results;
  bool clean() const { return r.exit_code == 0 && !contains(r.out, "ZOV IS NOT CLEAN"); }
};

Outcome compare(const e2e::TempDir& dir, const std::string& a, const std::string& b) {
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL").set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL").write(dir, "run.zov");
  Outcome out{run_lvs(dir, {"run", a, b}), ""};
  if (dir.exists("out/results.rep")) out.results = dir.read("out/results.rep");
  return out;
}

const char* kHead = "*.SCHMODEL nch NMOS\n*.SCHMODEL pch PMOS\n.GLOBAL VDD VSS\n";

// Instances before and after the top's own devices; a top device whose name
// holds a '.'; a top net named as an instance's inner net is, so that the two
// are one net of the flat circuit.
const char* kHierarchy = R"(.SUBCKT INV A Y
MP Y A VDD VDD pch W=2u L=0.2u
MN Y A VSS VSS nch W=1u L=0.2u
.ENDS
.SUBCKT BUF A Y
MP mid A VDD VDD pch W=2u L=0.2u
MN mid A VSS VSS nch W=1u L=0.2u
MP2 Y mid VDD VDD pch W=4u L=0.2u
MN2 Y mid VSS VSS nch W=2u L=0.2u
.ENDS
.SUBCKT TOP IN OUT OUT2
XI0 n1 n2 / INV
MP1 n1 IN VDD VDD pch W=2u L=0.2u
MN1 n1 IN VSS VSS nch W=1u L=0.2u
MP2.A OUT n2 VDD VDD pch W=3u L=0.2u
MN2 OUT n2 VSS VSS nch W=1u L=0.2u
MC1 XB0.mid OUT VSS VSS nch W=5u L=0.2u
XB0 n2 OUT2 / BUF
.ENDS
)";

// The same circuit flat, in another order (an element's first letter is its
// kind, so the instances' devices are named M...).
const char* kFlat = R"(.SUBCKT TOP IN OUT OUT2
MXB0.MN2 OUT2 XB0.mid VSS VSS nch W=2u L=0.2u
MC1 XB0.mid OUT VSS VSS nch W=5u L=0.2u
MN2 OUT n2 VSS VSS nch W=1u L=0.2u
MXI0.MP n2 n1 VDD VDD pch W=2u L=0.2u
MXB0.MP XB0.mid n2 VDD VDD pch W=2u L=0.2u
MP1 n1 IN VDD VDD pch W=2u L=0.2u
MXB0.MP2 OUT2 XB0.mid VDD VDD pch W=4u L=0.2u
MP2.A OUT n2 VDD VDD pch W=3u L=0.2u
MXI0.MN n2 n1 VSS VSS nch W=1u L=0.2u
MN1 n1 IN VSS VSS nch W=1u L=0.2u
MXB0.MN XB0.mid n2 VSS VSS nch W=1u L=0.2u
.ENDS
)";

std::string count_line(const std::string& results, const std::string& what) {
  size_t at = results.find(what);
  if (at == std::string::npos) return "";
  size_t end = results.find('\n', at);
  return results.substr(at, end - at);
}

TEST(LvsFlatten, TopDevicesAndInstancesMakeOneFlatCircuit) {
  e2e::TempDir dir;
  dir.write("hier.cdl", std::string(kHead) + kHierarchy);
  dir.write("flat.cdl", std::string(kHead) + kFlat);
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"hier.cdl", "flat.cdl"}, {"flat.cdl", "hier.cdl"}, {"hier.cdl", "hier.cdl"}}) {
    Outcome r = compare(dir, a, b);
    EXPECT_TRUE(r.clean()) << a << " " << b << "\n" << r.r.out << r.r.err;
    EXPECT_EQ(count_line(r.results, "NUMBER OF DEVICES BEFORE PREPROCESSING"),
              "NUMBER OF DEVICES BEFORE PREPROCESSING     : 11             11             ")
        << a << " " << b;
    EXPECT_EQ(count_line(r.results, "NUMBER OF NETS BEFORE PREPROCESSING"),
              "NUMBER OF NETS BEFORE PREPROCESSING        : 8              8              ")
        << a << " " << b;
  }
  // The top net XB0.mid is the instance's inner net: tied elsewhere in the
  // flat copy, the circuits differ.
  std::string apart = kFlat;
  apart.replace(apart.find("MC1 XB0.mid"), 11, "MC1 n9");
  dir.write("apart.cdl", std::string(kHead) + apart);
  EXPECT_FALSE(compare(dir, "hier.cdl", "apart.cdl").clean());
}

// Large enough for the name tables to grow several times while they are read.
std::string many_inverters(int n, const std::string& extra) {
  std::string s = std::string(kHead) + ".SUBCKT TOP IN OUT\n";
  for (int i = 0; i < n; ++i) {
    std::string a = i == 0 ? "IN" : "n" + std::to_string(i);
    std::string y = i + 1 == n ? "OUT" : "n" + std::to_string(i + 1);
    s += "MP" + std::to_string(i) + " " + y + " " + a + " VDD VDD pch W=2u L=0.2u\n";
    s += "MN" + std::to_string(i) + " " + y + " " + a + " VSS VSS nch W=1u L=0.2u\n";
  }
  return s + extra + ".ENDS\n";
}

TEST(LvsFlatten, LargeCircuitsKeepTheReadersChecks) {
  e2e::TempDir dir;
  dir.write("a.cdl", many_inverters(1200, ""));
  Outcome same = compare(dir, "a.cdl", "a.cdl");
  EXPECT_TRUE(same.clean()) << same.r.out << same.r.err;
  EXPECT_TRUE(contains(count_line(same.results, "NUMBER OF NETS BEFORE PREPROCESSING"), ": 1203 "))
      << same.results;
  // A second device of a name met long before, and one of the last name.
  for (const char* dup : {"MN17 OUT IN VSS VSS nch W=1u L=0.2u\n", "MP1199 OUT IN VDD VDD pch W=1u L=0.2u\n"}) {
    dir.write("b.cdl", many_inverters(1200, dup));
    Outcome r = compare(dir, "a.cdl", "b.cdl");
    EXPECT_TRUE(contains(r.r.out, "Multiple instances.")) << dup << r.r.out;
  }
}


// The models' counts before preprocessing take every device of the flat
// circuit, those the filters then take out among them, once however many
// passes the filters make; the counts after take those left.
TEST(LvsFlatten, ModelCountsBeforePreprocessingHoldTheFilteredDevices) {
  e2e::TempDir dir;
  const std::string netlist = std::string(kHead) + R"(.SUBCKT TOP IN OUT
MP1 OUT IN VDD VDD pch W=2u L=0.2u
MN1 OUT IN VSS VSS nch W=1u L=0.2u
MN2 OUT OUT VSS VSS nch W=1u L=0.2u
MS1 OUT IN OUT VSS nch W=1u L=0.2u
MS2 IN OUT IN VSS nch W=1u L=0.2u
.ENDS
)";
  dir.write("a.cdl", netlist);
  ControlFile c;
  c.set("SCHEMATIC_FILE_FORMAT", "CDL")
      .set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .set("IGNORE_SHORTED_MOSFETS", "YES")
      .write(dir, "run.zov");
  auto r = run_lvs(dir, {"run", "a.cdl", "a.cdl"});
  ASSERT_TRUE(dir.exists("out/results.rep")) << r.out << r.err;
  const std::string results = dir.read("out/results.rep");
  EXPECT_EQ(count_line(results, "NUMBER OF FILTERED DEVICES"),
            "NUMBER OF FILTERED DEVICES                 : 2              2              ");
  // Both netlists: nch 4 before (the two shorted among them), 1 after (the
  // two left are collapsed into one).
  size_t at = 0;
  for (int side = 0; side < 2; ++side) {
    at = results.find("\nNCH ", at);
    ASSERT_NE(at, std::string::npos) << results;
    EXPECT_EQ(results.substr(at + 1, results.find('\n', at + 1) - at - 1),
              "NCH          NMOS   4             1            ")
        << results;
    ++at;
  }
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
