// The parasitic post-processor end to end: lpe reads a control file and a
// layout netlist text naming an extracted netlist, builds and reduces the
// flat layout as the comparer does, keeps the parasitic devices above their
// thresholds, and writes the flat SPICE netlist and the P8K file.  The
// devices' sizes come from the extractor's measurements as the model cards
// say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"
#include "tests/e2e/lvs_layout_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::Layout;

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

ControlFile duz_control(const std::string& format = "SPICE") {
  ControlFile c;
  c.set("SECOND_SCHEMATIC_FILE_FORMAT", "CDL")
      .set("SPICE_FILE_FORMAT", format)
      .set("PRINT_COMMENTS_IN_SPICE_OUTPUT_GENERATED_BY_DUZ", "YES")
      .set("PRINT_FILTERED_DEVICES_IN_SPICE_OUTPUT_GENERATED_BY_DUZ", "YES")
      .set("SCALE_CHARACTER_FOR_CAPACITORS", "P");
  return c;
}

struct Outcome {
  e2e::RunResult r;
  std::string spice, p8k, log;
};

Outcome run_lpe(const Layout& layout, const std::string& text, const std::string& control,
                std::vector<std::string> extra = {}) {
  e2e::TempDir dir;
  dir.write("run.zov", control);
  dir.write("chip.lay", text);
  layout.write(dir, "chip");
  e2e::RunOptions o;
  o.args = {"run", "chip"};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  Outcome out{e2e::run("lpe", dir, o), "", "", ""};
  out.spice = dir.read("out/spice.lpe");
  out.p8k = dir.read("TOP.p8k");
  out.log = dir.read("duz.log");
  EXPECT_FALSE(dir.exists("out/results.rep"));
  return out;
}

Outcome run_lpe(const Layout& layout, const std::string& text, const ControlFile& c = duz_control()) {
  return run_lpe(layout, text, c.text());
}

// A NAND gate with a capacitive load and a wire resistance on its output,
// and two parasitics too small to keep.
Layout nand_with_parasitics() {
  Layout l;
  l.type("P").type("N").type("CPAR", "ap").type("RWIRE");
  l.device("P", {"Y", "A", "VDD", "VDD"}, 2, 1);
  l.device("P", {"Y", "B", "VDD", "VDD"}, 2, 1);
  l.device("N", {"Y", "A", "X", "VSS"}, 1, 1);
  l.device("N", {"X", "B", "VSS", "VSS"}, 1, 1);
  l.device("CPAR", {"Y", "VSS"}, 100, 40);   // 100 fF
  l.device("CPAR", {"Y", "VSS"}, 100, 40);   // and another beside it
  l.device("CPAR", {"A", "VSS"}, 0.5, 0);    // 0.5 fF: below 1 fF
  l.device("RWIRE", {"Y", "OUT"}, 1, 5);     // 5 squares of 10 ohms
  l.device("RWIRE", {"B", "B2"}, 1, 0.05);   // 0.5 ohm: below 1 ohm
  for (const char* net : {"A", "B", "Y", "OUT", "VDD", "VSS"}) l.label(net);
  return l;
}

const char* kNandText = R"(* layout netlist with parasitics
*.LAYMODEL P PMOS
*.LAYMODEL N NMOS
*.LAYMODEL CPAR PCAP C_AREA 1F C_PERIMETER 0
*.LAYMODEL RWIRE PRES OHMS_PER_SQUARE 10 R_CONTACT 0
.EXT chip
)";

TEST(LpeFlat, WritesTheReducedLayoutWithItsParasitics) {
  Outcome o = run_lpe(nand_with_parasitics(), kNandText);
  ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
  EXPECT_TRUE(contains(o.r.out, "! TAVO: DUZ    version 1.14")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "Generated <<TOP.p8k>> file.")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "Check <<out/spice.lpe>> for a SPICE netlist.")) << o.r.out;
  EXPECT_EQ(o.log.rfind("% lpe run chip", 0), 0u) << o.log;
  const std::string& s = o.spice;
  EXPECT_EQ(s.rfind("* This is flat spice netlist generated from the extractor output.\n* Format : SPICE\n", 0), 0u) << s;
  EXPECT_TRUE(contains(s, "*.SCHMODEL CPAR            PCAP")) << s;
  EXPECT_TRUE(contains(s, "*.NETLABEL 1         =  Y")) << s;
  // The gate's transistors are collapsed into pseudo devices written member
  // by member; the two load capacitors are one merged device that names them.
  EXPECT_TRUE(contains(s, "* The following group of devices were collapsed for ZOV.\n")) << s;
  EXPECT_TRUE(contains(s, "*.DEVICE C")) << s;
  EXPECT_TRUE(contains(s, " 0.2PF CPAR\n")) << s;
  // The parasitics above their thresholds are devices of the netlist, the
  // ones below are filtered and shown as comments after their totals.
  EXPECT_TRUE(contains(s, " 50  RWIRE\n")) << s;
  EXPECT_TRUE(contains(s, "*********       Device type              = PCAP/2\n"
                          "*********       Total extracted devices  = 3\n")) << s;
  EXPECT_TRUE(contains(s, "*********    ** Following are filtered devices. **    *******\n")) << s;
  EXPECT_TRUE(contains(s, "*********       C7 ")) << s;
  EXPECT_TRUE(contains(s, ".ENDS TOP\n*\n.END\n*\n")) << s;
  // The P8K file: labels, and the merged and pseudo devices with their
  // members; no error lists in the post-processor's file.
  ASSERT_GE(o.p8k.size(), 1160u);
  EXPECT_EQ(std::string(o.p8k.c_str() + 32), "ZOV version 1.14");
}

// Sizes from the measurements: a Manhattan transistor with bends, a
// resistor by its squares and contacts, a capacitor by area and perimeter,
// a value text, a triple-emitter transistor split in three, and a pad.
TEST(LpeFlat, DeviceSizesFollowTheModelCards) {
  const char* text = R"(*.LAYMODEL N NMOS BENDS_CR 0.25
*.LAYMODEL R RES OHMS_PER_SQUARE 50 R_CONTACT 5
*.LAYMODEL C CAP C_AREA 0.01P C_PERIMETER 0.002P
*.LAYMODEL Q NPN3E
*.LAYMODEL PADV PAD TYPE P
.EXT chip
)";
  Layout l;
  l.type("N").type("R").type("C", "ap").type("Q", "ap").type("PADV", "none");
  l.device("N", {"D", "G", "S", "VSS"}, 8, 10, "shape=manhattan vertices=8");
  l.device("R", {"A", "B"}, 2, 10);
  l.device("C", {"A", "VSS"}, 100, 40);
  int q = l.device("Q", {"CO", "BA", "E1", "E2", "E3"}, 9, 12, "");
  int n = l.device("N", {"D2", "G", "S", "VSS"}, 1, 1);
  l.device_text(n, "W 2");
  int pad = l.device("PADV", {"VSS"}, 0, 0, "");
  l.device_text(pad, "VSS");
  l.label("VSS");
  Outcome o = run_lpe(l, text, duz_control("CDL"));
  ASSERT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
  const std::string& s = o.spice;
  EXPECT_TRUE(contains(s, "M1 D G S VSS N L=10U W=3U\n") || contains(s, " N L=10U W=3U\n")) << s;
  EXPECT_TRUE(contains(s, " 255  $[R]\n")) << s;
  EXPECT_TRUE(contains(s, " 1.08PF $[C]\n")) << s;
  // Three NPN transistors, each with a third of the emitter area.
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(contains(s, "Q" + std::to_string(q) + "@" + std::to_string(i) + " ")) << s;
  EXPECT_TRUE(contains(s, " Q $EA=3\n")) << s;
  EXPECT_TRUE(contains(s, " N L=1U W=2U\n")) << s;
  EXPECT_TRUE(contains(s, "*.PADLABEL P" + std::to_string(pad))) << s;
  // A transistor of another pin count than its card allows stops the run.
  Layout bad;
  bad.type("N").type("R").type("C", "ap").type("Q", "ap").type("PADV", "none");
  bad.device("Q", {"CO", "BA", "E1"}, 9, 12, "");
  Outcome b = run_lpe(bad, text);
  EXPECT_EQ(b.r.exit_code, 10);
  EXPECT_TRUE(contains(b.r.err, "Insufficient number of pins. Must be 5 (or) 6.\nDevice name : <<Q>>")) << b.r.err;
}

// A value is written in the unit of its scale suffix, never in ohms or
// farads with the suffix glued on.
TEST(LpeFlat, ValuesAreWrittenInTheUnitOfTheirSuffix) {
  struct Case {
    const char *cap, *res, *cap_line, *res_line;
  } cases[] = {
      {"P", "K", " 0.2PF CPAR\n", " 0.05K RWIRE\n"},
      {"F", "-", " 200FF CPAR\n", " 50  RWIRE\n"},
      {"-", "M", " 2e-13   CPAR\n", " 50000M RWIRE\n"},
      {"X", "Q", " 2e-13 CPAR\n", " 50 RWIRE\n"},  // no scale known: the bare value
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cap);
    ControlFile c = duz_control();
    c.set("SCALE_CHARACTER_FOR_CAPACITORS", k.cap).set("SCALE_CHARACTER_FOR_RESISTORS", k.res);
    Outcome o = run_lpe(nand_with_parasitics(), kNandText, c);
    ASSERT_EQ(o.r.exit_code, 0) << o.r.err;
    EXPECT_TRUE(contains(o.spice, k.cap_line)) << o.spice;
    EXPECT_TRUE(contains(o.spice, k.res_line)) << o.spice;
  }
}

// The extractor marks an open pin with node 0 or -1: each such pin is a net
// of its own, never shorted to the other open pins nor to ground.
TEST(LpeFlat, EveryOpenPinHasANetOfItsOwn) {
  Layout l;
  l.type("N");
  l.device("N", {"Y", "A", "0", "VSS"}, 1, 1);
  l.device("N", {"Z", "B", "0", "VSS"}, 1, 1);
  l.device("N", {"W", "-1", "-1", "VSS"}, 1, 1);
  Outcome o = run_lpe(l, "*.LAYMODEL N NMOS\n.EXT chip\n", duz_control("CDL"));
  ASSERT_EQ(o.r.exit_code, 0) << o.r.err;
  std::vector<std::string> opens;
  // (Filtered as transistors with open pins, they are written as comments.)
  for (const char* name : {" M1 ", " M2 ", " M3 "}) {
    size_t at = o.spice.find(name);
    ASSERT_NE(at, std::string::npos) << o.spice;
    std::string line = o.spice.substr(at + 4, o.spice.find('\n', at) - at - 4);
    std::vector<std::string> nets;
    for (size_t p = 0; nets.size() < 3;) {
      size_t e = line.find(' ', p);
      nets.push_back(line.substr(p, e - p));
      p = e + 1;
    }
    if (name[2] == '3') opens.push_back(nets[1]);
    opens.push_back(nets[2]);
  }
  ASSERT_EQ(opens.size(), 4u);
  for (size_t i = 0; i < opens.size(); ++i) {
    EXPECT_NE(opens[i], "0") << o.spice;
    EXPECT_NE(opens[i], "-1") << o.spice;
    for (size_t j = i + 1; j < opens.size(); ++j) EXPECT_NE(opens[i], opens[j]) << o.spice;
  }
}

// Nets made for open pins are numbered on from the layout's highest node: a
// layout numbered up near 2^31 is refused rather than numbered round into
// negative names; one numbered up to 2^30 - 1 goes through.
TEST(LpeFlat, NodeNumbersWithoutRoomAboveThemAreRefused) {
  for (int highest : {2147483646, (1 << 30) - 3}) {
    Layout l;
    l.type("N");
    l.numbered_after(highest - 4);
    l.device("N", {"Y", "A", "0", "VSS"}, 1, 1);
    l.device("N", {"Z", "A", "-1", "VSS"}, 1, 1);
    Outcome o = run_lpe(l, "*.LAYMODEL N NMOS\n.EXT chip\n", duz_control("CDL"));
    SCOPED_TRACE(highest);
    if (highest > (1 << 30)) {
      EXPECT_EQ(o.r.exit_code, 10);
      EXPECT_TRUE(contains(o.r.err, "The highest node number of file <<")) << o.r.err;
      EXPECT_TRUE(contains(o.r.err, "is 2147483646.\nNets made from it are numbered above it")) << o.r.err;
      EXPECT_TRUE(o.spice.empty()) << o.spice;
    } else {
      ASSERT_EQ(o.r.exit_code, 0) << o.r.err;
      EXPECT_FALSE(contains(o.spice, "-107374")) << o.spice;
      EXPECT_TRUE(contains(o.spice, std::to_string(highest + 1))) << o.spice;
    }
  }
}

// The P8K file is named after the extracted netlist's top circuit; a name
// that reaches out of the working directory is refused, and the run goes on.
TEST(LpeFlat, AP8kNameThatIsNoPlainFileNameIsRefused) {
  for (const char* top : {"../EVIL", "SUB/EVIL"}) {
    Layout l(top);
    l.type("N");
    l.device("N", {"Y", "A", "VSS", "VSS"}, 1, 1);
    e2e::TempDir dir;
    dir.write("run.zov", duz_control().text());
    dir.write("chip.lay", "*.LAYMODEL N NMOS\n.EXT chip\n");
    dir.write("SUB/keep", "");
    l.write(dir, "chip");
    e2e::RunOptions o;
    o.args = {"run", "chip"};
    e2e::RunResult r = e2e::run("lpe", dir, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, std::string("P8K file name <<") + top +
                                    ".p8k>> is not a plain file name. No P8K file is written.")) << r.out;
    EXPECT_FALSE(dir.exists("../EVIL.p8k"));
    EXPECT_FALSE(dir.exists("SUB/EVIL.p8k"));
    EXPECT_TRUE(dir.exists("out/spice.lpe"));
  }
}

TEST(LpeFlat, DialectsAndLongPinLists) {
  const char* text = R"(*.LAYMODEL N NMOS
*.LAYMODEL P PMOS
*.PINS I1 I2 I3 I4 I5 I6 I7 I8 I9
.EXT chip
)";
  Layout l;
  l.type("N").type("P");
  for (int i = 1; i <= 9; ++i) {
    std::string in = "I" + std::to_string(i);
    l.device("N", {"O" + std::to_string(i), in, "VSS", "VSS"}, 1, 1);
    l.label(in);
  }
  // Every dialect writes a transistor alike; nine pins take a second line.
  for (const char* format : {"CDL", "PSPICE", "HSPICE", "SPICE"}) {
    Outcome o = run_lpe(l, text, duz_control(format));
    ASSERT_EQ(o.r.exit_code, 0) << format << o.r.err;
    EXPECT_TRUE(contains(o.spice, std::string("* Format : ") + format + "\n")) << o.spice;
    EXPECT_TRUE(contains(o.spice, "M1 1 2 3 3 N L=1U W=1U\n")) << format << o.spice;
    size_t at = o.spice.find(".SUBCKT  TOP ");
    ASSERT_NE(at, std::string::npos) << o.spice;
    std::string head = o.spice.substr(at, o.spice.find("\n*\n", at) - at);
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 1) << head;
    EXPECT_TRUE(contains(head, "\n+        ")) << head;
  }
}

TEST(LpeFlat, InputsItCannotUseStopTheRun) {
  Layout l = nand_with_parasitics();
  // A layout text that names no extracted netlist.
  Outcome none = run_lpe(l, "*.LAYMODEL P PMOS\n");
  EXPECT_EQ(none.r.exit_code, 10);
  EXPECT_EQ(none.r.err, "Command line error.\nFORMAT:lpe <control_file> <layout_netlist>\n");
  // Without its last three lines (the DUZ extension among them) the control
  // file gives the SPICE file no name.
  std::string control = duz_control().text();
  for (int i = 0; i < 3; ++i) control.erase(control.rfind('\n', control.size() - 2) + 1);
  Outcome unnamed = run_lpe(l, kNandText, control);
  EXPECT_EQ(unnamed.r.exit_code, 10);
  EXPECT_TRUE(contains(unnamed.r.err, "OUTPUT_FILE_OF_SPICE_NETLIST")) << unnamed.r.err;
  EXPECT_TRUE(unnamed.spice.empty());
}

}  // namespace
