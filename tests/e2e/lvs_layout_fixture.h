// The layout-against-schematic fixture of the comparer's layout tests: a
// small CDL schematic, its layout device by device (with the extractor's
// widths and lengths in microns), the layout netlist text that names it, the
// control file, and one comparison run with the files it wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"
#include "tests/e2e/lvs_layout_writer.h"

namespace lvs_test {

// Builds a layout in memory, runs the comparer on it against a CDL schematic and checks what comes
// out. A test edits the list from layout_devices to plant a difference, then passes it through
// make_layout to compare, with a control file based on zov_control. The reports come back as text
// in an Outcome for the expect functions, row and p8k_word to inspect. Schematic, device list and
// layout text describe one circuit, so they must change together.
inline bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

inline std::string row(const std::string& results, const std::string& label) {
  // A missing label gives an empty string, so a positive check on the row fails; a last line
  // without a newline is taken to its end.
  size_t at = results.find(label);
  if (at == std::string::npos) return "";
  return results.substr(at, results.find('\n', at) - at);
}

// A NAND, an inverter, a NOR and a load resistor.
inline const char* const kSchematic = R"(* schematic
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

// The model names must be the types make_layout declares, and chip the name under which compare
// writes the layout.
inline const char* const kLayoutText = R"(* layout netlist of TOP
*.LAYMODEL P PMOS
*.LAYMODEL N NMOS
*.LAYMODEL RPOLY RES OHMS_PER_SQUARE 100 R_CONTACT 0
.EXT chip
)";

struct Mos {
  const char* type;
  std::string d, g, s, b;
  double w, l;
};

// The layout of kSchematic, device for device in another order, with the
// extractor's widths and lengths in microns.
inline std::vector<Mos> layout_devices() {
  // Tests alter devices by index, so the order matters: 0 and 2 are gated by C, 4 and 5 by N1.
  return {{"N", "Z", "C", "VSS", "VSS", 1, 1},   {"N", "Z", "Y", "VSS", "VSS", 1, 1},
          {"P", "X2", "C", "VDD", "VDD", 6, 1},  {"P", "Z", "Y", "X2", "VDD", 4, 1},
          {"N", "Y", "N1", "VSS", "VSS", 1.5, 1}, {"P", "Y", "N1", "VDD", "VDD", 3, 1},
          {"N", "X1", "B", "VSS", "VSS", 1, 1},  {"N", "N1", "A", "X1", "VSS", 1, 1},
          {"P", "N1", "B", "VDD", "VDD", 2, 1},  {"P", "N1", "A", "VDD", "VDD", 2, 1}};
}

inline Layout make_layout(const std::vector<Mos>& devices, bool resistor = true) {
  Layout l;
  l.type("P").type("N").type("RPOLY");
  for (const Mos& m : devices) l.device(m.type, {m.d, m.g, m.s, m.b}, m.w, m.l);
  // Length 100 over width 1 is 100 squares; at 100 ohms each that equals the 10K of R1.
  if (resistor) l.device("RPOLY", {"Z", "VSS"}, 1, 100);
  for (const char* net : {"A", "B", "C", "Y", "Z", "VDD", "VSS"}) l.label(net);
  return l;
}

inline ControlFile zov_control() {
  ControlFile c;
  // The scale brings schematic metres to the layout's microns: W=3U times 1MEG is 3.
  c.set("TYPE_OF_COMPARISON", "ZOV")
      .set("TOP_LEVEL_SUBCKT_IN_SCHEMATIC_FILE", "TOP")
      .set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .set("SCALE_MOSFET_LENGTH_AND_WIDTH", "1MEG");
  return c;
}

struct Outcome {
  e2e::RunResult r;
  std::string results, unmatched, params, matched, equiv, log, spice, labels;
  std::string p8k;
};

// The control file must keep out as the output directory and TOP as the top subckt, since the
// reports are read from those paths.
inline Outcome compare(const Layout& layout, const std::string& schematic = kSchematic,
                ControlFile c = zov_control(), const std::string& layout_text = kLayoutText,
                const std::vector<std::pair<std::string, std::string>>& files = {},
                std::vector<std::string> extra = {}) {
  e2e::TempDir dir;
  c.write(dir, "run.zov");
  dir.write("top.cdl", schematic);
  dir.write("top.lay", layout_text);
  for (const auto& [name, text] : files) dir.write(name, text);
  layout.write(dir, "chip");
  std::vector<std::string> args = {"run", "top.cdl", "top.lay"};
  args.insert(args.end(), extra.begin(), extra.end());
  Outcome o{run_lvs(dir, args), "", "", "", "", "", "", "", "", ""};
  o.results = dir.read("out/results.rep");
  o.unmatched = dir.read("out/unmatched.rep");
  o.params = dir.read("out/paramerr.rep");
  o.matched = dir.read("out/matched.rep");
  o.equiv = dir.read("out/equiv.rep");
  o.log = dir.read("zov.log");
  o.p8k = dir.read("TOP.p8k");
  o.spice = dir.read("out/spice.rep");
  o.labels = dir.read("out/labels.rep");
  return o;
}

// Parameter errors are not examined here; tests that care look for them separately.
inline void expect_clean(const Outcome& o) {
  EXPECT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
  EXPECT_FALSE(contains(o.r.out, "ZOV IS NOT CLEAN")) << o.r.out;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << o.results;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << o.results;
}

inline int32_t p8k_word(const std::string& p8k, size_t at) {
  if (at + 4 > p8k.size()) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(p8k.data()) + at;
  // Little-endian: bytes 100, 0, 0, 0 give 100. Widening before the shift keeps a high top byte
  // from overflowing int.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline void expect_not_clean(const Outcome& o, const std::string& line) {
  // Exit code 1 means a finished comparison with differences; a stopped run gives 10.
  EXPECT_EQ(o.r.exit_code, 1) << o.r.err;
  EXPECT_TRUE(contains(o.r.out, "ZOV IS NOT CLEAN")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, line)) << o.r.out;
}

}  // namespace lvs_test
