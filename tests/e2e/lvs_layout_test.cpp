// Layout against schematic, end to end: extracted netlists written as the
// extractor writes them, named by a layout netlist text, compared with a CDL
// schematic.  A faithful layout is clean; each kind of difference the
// schematic comparisons show is reported from the layout side too; subckt
// cells, virtual connections, labels, pads and equivalences work on the
// layout's numbered nets; damaged extracted netlists stop the run clearly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/lvs_control_writer.h"
#include "tests/e2e/lvs_layout_writer.h"

namespace {

using lvs_test::ControlFile;
using lvs_test::Layout;
using lvs_test::run_lvs;

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

std::string row(const std::string& results, const std::string& label) {
  size_t at = results.find(label);
  if (at == std::string::npos) return "";
  return results.substr(at, results.find('\n', at) - at);
}

// A NAND, an inverter, a NOR and a load resistor.
const char* kSchematic = R"(* schematic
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

const char* kLayoutText = R"(* layout netlist of TOP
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
std::vector<Mos> layout_devices() {
  return {{"N", "Z", "C", "VSS", "VSS", 1, 1},   {"N", "Z", "Y", "VSS", "VSS", 1, 1},
          {"P", "X2", "C", "VDD", "VDD", 6, 1},  {"P", "Z", "Y", "X2", "VDD", 4, 1},
          {"N", "Y", "N1", "VSS", "VSS", 1.5, 1}, {"P", "Y", "N1", "VDD", "VDD", 3, 1},
          {"N", "X1", "B", "VSS", "VSS", 1, 1},  {"N", "N1", "A", "X1", "VSS", 1, 1},
          {"P", "N1", "B", "VDD", "VDD", 2, 1},  {"P", "N1", "A", "VDD", "VDD", 2, 1}};
}

Layout make_layout(const std::vector<Mos>& devices, bool resistor = true) {
  Layout l;
  l.type("P").type("N").type("RPOLY");
  for (const Mos& m : devices) l.device(m.type, {m.d, m.g, m.s, m.b}, m.w, m.l);
  if (resistor) l.device("RPOLY", {"Z", "VSS"}, 1, 100);
  for (const char* net : {"A", "B", "C", "Y", "Z", "VDD", "VSS"}) l.label(net);
  return l;
}

ControlFile zov_control() {
  ControlFile c;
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

Outcome compare(const Layout& layout, const std::string& schematic = kSchematic,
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

void expect_clean(const Outcome& o) {
  EXPECT_EQ(o.r.exit_code, 0) << o.r.out << o.r.err;
  EXPECT_FALSE(contains(o.r.out, "ZOV IS NOT CLEAN")) << o.r.out;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << o.results;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << o.results;
}

int32_t p8k_word(const std::string& p8k, size_t at) {
  if (at + 4 > p8k.size()) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(p8k.data()) + at;
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

TEST(LvsLayout, FaithfulLayoutMatchesItsSchematic) {
  ControlFile c = zov_control();
  c.set("GENERATE_SPICE_NETLIST_FROM_THE_EXTRACTOR_OUTPUT", "YES")
      .set("PRINT_COMMENTS_IN_SPICE_OUTPUT_GENERATED_BY_ZOV", "YES")
      .set("SPICE_FILE_FORMAT", "HSPICE");
  Outcome o = compare(make_layout(layout_devices()), kSchematic, c);
  expect_clean(o);
  EXPECT_TRUE(contains(o.r.out, "Check <<out/results.rep>> for summary of netlist comparison.")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "Generated <<TOP.p8k>> file.")) << o.r.out;
  EXPECT_TRUE(contains(row(o.results, "TYPE OF COMPARISON"), "LAYOUT Vs SCHEMATIC")) << o.results;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF COLLAPSED DEVICES"), ": 3              3")) << o.results;
  // Every labelled layout net is paired with the schematic net of its name.
  EXPECT_TRUE(contains(o.equiv, "   Z                             =                             Z")) << o.equiv;
  // The P8K file: its header, seven labels sorted by text, the pseudo
  // devices with the layout device numbers they stand for, no error lists.
  ASSERT_GE(o.p8k.size(), 1160u);
  EXPECT_EQ(o.p8k.substr(0, 16), "*** P8K FILE ***");
  EXPECT_EQ(std::string(o.p8k.c_str() + 32), "ZOV version 1.15");
  EXPECT_EQ(p8k_word(o.p8k, 96), 100);
  EXPECT_EQ(p8k_word(o.p8k, 104), 1160);
  EXPECT_EQ(p8k_word(o.p8k, 108), 7);
  EXPECT_EQ(std::string(o.p8k.c_str() + 1160), "A");
  EXPECT_EQ(std::string(o.p8k.c_str() + 1160 + 6 * 40), "Z");
  EXPECT_EQ(p8k_word(o.p8k, 116), 3);
  EXPECT_EQ(p8k_word(o.p8k, 124), 0);
  EXPECT_EQ(p8k_word(o.p8k, 132), 0);
  // The flat SPICE netlist of the layout names each device's schematic partner.
  EXPECT_TRUE(contains(o.spice, "* Format : HSPICE\n")) << o.spice;
  EXPECT_TRUE(contains(o.spice, "*.MATCHED R11   (11,0)  =  R1")) << o.spice;
  EXPECT_TRUE(contains(o.spice, "R11 1 3 RPOLY R=10000 \n")) << o.spice;
}

void expect_not_clean(const Outcome& o, const std::string& line) {
  EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
  EXPECT_TRUE(contains(o.r.out, "ZOV IS NOT CLEAN")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, line)) << o.r.out;
}

TEST(LvsLayout, FaultsInTheLayoutAreReported) {
  // Two gate pins exchanged between the inverter and the NOR.
  std::vector<Mos> swapped = layout_devices();
  swapped[4].g = "C";
  swapped[0].g = "N1";
  Outcome s = compare(make_layout(swapped));
  expect_not_clean(s, "unmatched devices and nets.");
  EXPECT_TRUE(contains(s.unmatched, "The following LAYOUT DEVICES were not matched.")) << s.unmatched;
  // The P8K file lists the unmatched layout nets by number.
  EXPECT_GT(p8k_word(s.p8k, 124), 0);
  // An open: the inverter's PMOS gate on a node of its own.
  std::vector<Mos> open = layout_devices();
  open[5].g = "NB";
  Layout with_open = make_layout(open);
  Outcome o = compare(with_open);
  expect_not_clean(o, "unmatched devices and nets.");
  EXPECT_TRUE(contains(o.unmatched, "LAYOUT :" + std::to_string(with_open.node("NB")) + " ")) << o.unmatched;
  EXPECT_TRUE(contains(o.unmatched, "SCHEMATIC :N1 ")) << o.unmatched;
  // A short: C wired to B.
  std::vector<Mos> shorted = layout_devices();
  shorted[0].g = "B";
  shorted[2].g = "B";
  Outcome sh = compare(make_layout(shorted));
  expect_not_clean(sh, "unmatched devices and nets.");
  EXPECT_TRUE(contains(sh.unmatched, "SCHEMATIC :C ")) << sh.unmatched;
  // The load resistor left out of the layout.
  Outcome d = compare(make_layout(layout_devices(), false));
  expect_not_clean(d, "unmatched devices and nets.");
  EXPECT_TRUE(contains(d.unmatched, "SCHEMATIC :R1 ")) << d.unmatched;
}

TEST(LvsLayout, WidthBeyondToleranceIsAParameterError) {
  std::vector<Mos> wide = layout_devices();
  wide[5].w = 3.5;
  Outcome o = compare(make_layout(wide));
  EXPECT_FALSE(contains(o.r.out, "ZOV IS NOT CLEAN")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "Check <<out/paramerr.rep>> file. There are 1 parameter errors.")) << o.r.out;
  EXPECT_TRUE(contains(o.params, "MP3")) << o.params;
  EXPECT_TRUE(contains(o.params, "LENGTH :1          WIDTH :3          | LENGTH :1          WIDTH :3.5"))
      << o.params;
  // Within the tolerance of the layout's model card there is none.
  wide[5].w = 3.001;
  Outcome near = compare(make_layout(wide), kSchematic, zov_control(),
                         "*.LAYMODEL P PMOS WTLR 0.001\n*.LAYMODEL N NMOS\n"
                         "*.LAYMODEL RPOLY RES OHMS_PER_SQUARE 100 R_CONTACT 0\n.EXT chip\n");
  expect_clean(near);
  EXPECT_FALSE(contains(near.r.out, "parameter errors")) << near.r.out;
}

// Two inverters in a subckt of the schematic; in the layout one device cell
// whose model card binds it to a subckt of the layout text (calling its own
// inverter subckt twice), beside a plain transistor.  The extracted netlist
// also holds a subcircuit cell with an instance in the top circuit, whose
// value text names the plain transistor's number.
TEST(LvsLayout, SubcktCellsExpandIntoTheirDevices) {
  const char* schematic = R"(*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.GLOBAL VDD VSS
.SUBCKT INV A Y
MP Y A VDD VDD P W=2U L=1U
MN Y A VSS VSS N W=1U L=1U
.ENDS
.SUBCKT TOP IN OUT
XI1 IN MID INV
XI2 MID OUT INV
MK OUT IN VSS VSS N W=1U L=1U
.ENDS
)";
  const char* text = R"(* layout with a buffer cell
*.LAYMODEL P PMOS
*.LAYMODEL N NMOS
*.LAYMODEL BUFCELL SUBCKT BUF
.SUBCKT INVX A Y VDD VSS
MP Y A VDD VDD P W=2U L=1U
MN Y A VSS VSS N W=1U L=1U
.ENDS
.SUBCKT BUF A Y VDD VSS
X1 A M VDD VSS INVX
X2 M Y VDD VSS INVX
.ENDS
.EXT chip
)";
  Layout l;
  l.type("P").type("N").type("BUFCELL", "cell").type("SUBA", "sub");
  l.before("circuit 1 SUBA max_node=3");
  l.before("dev N 1 0 0 1 1 shape=box : 1 2 3 3");
  int buf = l.cell("BUFCELL", {"IN", "OUT", "VDD", "VSS"});
  int mk = l.device("N", {"OUT", "IN", "VSS", "VSS"}, 1, 1);
  l.raw("inst 1 " + std::to_string(mk) + " 100 name=SUBA : 1 1");
  l.raw("valuetext " + std::to_string(mk) + " W 9");
  for (const char* net : {"IN", "OUT", "VDD", "VSS"}) l.label(net);
  Outcome o = compare(l, schematic, zov_control(), text);
  expect_clean(o);
  EXPECT_FALSE(contains(o.r.out, "parameter errors")) << o.r.out;
  // The devices of the cell are named by the instance path.
  EXPECT_TRUE(contains(o.matched, std::to_string(buf) + ".X1.MP")) << o.matched;
  // A card whose subckt has another pin count stops the run.
  Layout three;
  three.type("P").type("N").type("BUFCELL", "cell");
  three.cell("BUFCELL", {"IN", "OUT", "VDD"});
  Outcome bad = compare(three, schematic, zov_control(), text);
  EXPECT_EQ(bad.r.exit_code, 10);
  EXPECT_TRUE(contains(bad.r.err, "FATAL ERROR :Inconsistent number of pins.\nNumber of pins for cell "
                                  "<<BUFCELL>>[= 3] and\nnumber of arguments for subckt <<BUF>>[= 4] are "
                                  "different.\nCannot run ZOV."))
      << bad.r.err;
}

// The inverter of kSchematic's NAND with labels that need care: a ground
// rail in two pieces joined by a virtual label, a label on two nets, two
// labels on one net, texts from subcells.
TEST(LvsLayout, LabelsJoinNetsAndTheirErrorsAreReported) {
  const char* schematic = R"(*.SCHMODEL N NMOS
*.SCHMODEL P PMOS
.GLOBAL VDD VSS
.SUBCKT TOP A Y
MP Y A VDD VDD P W=2U L=1U
MN1 Y A VSS VSS N W=1U L=1U
MN2 Y A VSS VSS N W=1U L=1U
.ENDS
)";
  ControlFile c = zov_control();
  c.set("ENABLE_VIRTUAL_CONNECTIONS", "YES")
      .set("MERGE_PARALLEL_MOSFETS", "NO")
      .set("COLLAPSE_PARALLEL_LOGIC_MOSFETS", "NO")
      .set("PRINT_NET_LABELS_IN_A_SEPARATE_FILE", "YES");
  auto inverter = [](const std::string& ground1, const std::string& ground2) {
    Layout l;
    l.type("P").type("N").type("RPOLY");
    l.device("P", {"Y", "A", "VDD", "VDD"}, 2, 1);
    l.device("N", {"Y", "A", ground1, ground1}, 1, 1);
    l.device("N", {"Y", "A", ground2, ground2}, 1, 1);
    l.label("A").label("Y").label("VDD");
    return l;
  };
  // Two rails labelled VSS: (':' the virtual character) become one net.
  Layout joined = inverter("G1", "G2");
  joined.label("G1", "VSS:").label("G2", "VSS:");
  Outcome o = compare(joined, schematic, c);
  EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
  EXPECT_TRUE(contains(o.r.out, "  Processing label: VSS:\n  Net[")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "There are [0+1] virtual connections using labels.")) << o.r.out;
  EXPECT_TRUE(contains(o.unmatched, "**VIRTUAL CONNECTIONS**")) << o.unmatched;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << o.results;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << o.results;
  // The P8K file marks the joined net and lists the nodes it stands for.
  EXPECT_EQ(p8k_word(o.p8k, 116), 1);
  // Without the virtual character the label names two nets: a label error,
  // and with SKIP the nets keep no label.
  Layout shared = inverter("G1", "G2");
  shared.label("G1", "VSS").label("G2", "VSS").label("Y", "OUT");
  e2e::TempDir dir;
  Outcome s = compare(shared, schematic, c);
  EXPECT_TRUE(contains(s.r.out, "  Same LABEL <<VSS>> for nets : ")) << s.r.out;
  EXPECT_TRUE(contains(s.r.out, "  Ambiguous LABEL for net <<")) << s.r.out;
  EXPECT_TRUE(contains(s.r.out, "There are 2 errors in layout labels.")) << s.r.out;
  EXPECT_TRUE(contains(s.unmatched, "**SHORTED NETS**")) << s.unmatched;
  EXPECT_TRUE(contains(s.unmatched, "**OPEN NETS**")) << s.unmatched;
  EXPECT_TRUE(contains(s.labels, "*.AMBIGUOUS_NETLABEL  ")) << s.labels;
  EXPECT_TRUE(contains(s.labels, "*.NETLABEL ")) << s.labels;
  // Texts of subcells count only when they end with two colons.
  Layout sub = inverter("G", "G");
  sub.label("G", "VSS::", true).label("Y", "Y2", true);
  Outcome t = compare(sub, schematic, c);
  EXPECT_TRUE(contains(t.r.out, "  LABEL <<VSS::>> in the layout is recognized.")) << t.r.out;
  EXPECT_FALSE(contains(t.r.out, "Y2")) << t.r.out;
}

// Pads: a power pad and an input pad labelled as their schematic nets, one
// pad without a label and one on a node no device reaches.
TEST(LvsLayout, PadsAreCheckedAfterMatching) {
  std::string text = std::string(kLayoutText) + "*.LAYMODEL PWR PAD TYPE P\n*.LAYMODEL IO PAD TYPE IB\n";
  text = "*.LAYMODEL PWR PAD TYPE P\n*.LAYMODEL IO PAD TYPE IB\n" + std::string(kLayoutText);
  Layout l = make_layout(layout_devices());
  l.type("PWR", "none").type("IO", "none");
  int vdd = l.device("PWR", {"VDD"}, 0, 0, "");
  l.device_text(vdd, "VDD");
  int a = l.device("IO", {"A"}, 0, 0, "");
  l.device_text(a, "A");
  int y = l.device("IO", {"Y"}, 0, 0, "");
  int loose = l.device("IO", {"NOWHERE"}, 0, 0, "");
  l.device_text(loose, "LOOSE");
  Outcome o = compare(l, kSchematic, zov_control(), text);
  EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
  EXPECT_TRUE(contains(o.r.out, "  PAD <<" + std::to_string(y) + ">> in the layout is not labeled.")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "There are 2 unmatched pads.")) << o.r.out;
  EXPECT_TRUE(contains(o.r.out, "There is 1 pad error.")) << o.r.out;
  EXPECT_TRUE(contains(o.unmatched, "PAD NOT CONNECTED.")) << o.unmatched;
  EXPECT_TRUE(contains(o.unmatched, "** PAD NOT LABELED. BUT")) << o.unmatched;
  EXPECT_TRUE(contains(row(o.results, "NUMBER OF PAD DEVICES MATCHED"), ": 0              2")) << o.results;
  EXPECT_TRUE(contains(o.matched, "**PAD CONNECTIONS**")) << o.matched;
}

TEST(LvsLayout, DamagedOrIncompleteInputsStopTheRun) {
  struct Case {
    const char* what;
    const char* before;  // extmake lines before the top circuit
    const char* after;
    const char* text;    // the layout netlist text ("" for the usual)
    const char* message;
  } cases[] = {
      {"older database", "version 1399", "", "",
       "The ZOV and ZARN versions are incompatible.\nZOV Dbaseversion : 1400 ZARN Dbaseversion : 1399\n"},
      {"not an extracted netlist", "title SOMETHING ELSE", "", "", "File <<chip.ext>> is not extracted netlist."},
      {"a device type without a card", "", "",
       "*.LAYMODEL P PMOS\n*.LAYMODEL N NMOS\n.EXT chip\n",
       "Model <<RPOLY>> referenced but not defined.\nDefine using *.LAYMODEL card."},
      {"a card after the .EXT line", "", "",
       "*.LAYMODEL P PMOS\n*.LAYMODEL N NMOS\n.EXT chip\n*.LAYMODEL RPOLY RES\n",
       "Model <<RPOLY>> referenced but not defined."},
      {"one record too many counted", "", "recs 0 1", "", "Internal error. Unexpected END_REC."},
      {"one record too few counted", "", "recs 0 -1", "", "END_REC expected"},
      {"a layout text without .EXT", "", "", "*.LAYMODEL P PMOS\n",
       "Command line error.\nComparison type : Layout Vs Schematic.\nFORMAT:lvs <control_file> "
       "<schematic_netlist> <layout_netlist>"},
  };
  for (const Case& c : cases) {
    Layout l = make_layout(layout_devices());
    if (*c.before) l.before(c.before);
    if (*c.after) l.after(c.after);
    Outcome o = compare(l, kSchematic, zov_control(), *c.text ? c.text : kLayoutText);
    EXPECT_EQ(o.r.exit_code, 10) << c.what << o.r.out;
    EXPECT_TRUE(contains(o.r.err, c.message)) << c.what << "\n" << o.r.err;
    EXPECT_FALSE(contains(o.r.out, "Check <<out/results.rep>>")) << c.what;
  }
  // A transistor of three pins.
  Layout three;
  three.type("P").type("N").type("RPOLY");
  three.device("N", {"Y", "A", "VSS"}, 1, 1);
  Outcome o = compare(three);
  EXPECT_TRUE(contains(o.r.err, "Inconsistent number of pins[= 3]. Must be 4.\nDevice name : <<N>>")) << o.r.err;
  // -l names the extracted netlist whatever the .EXT line says.
  e2e::TempDir dir;
  zov_control().write(dir, "run.zov");
  dir.write("top.cdl", kSchematic);
  dir.write("top.lay", "*.LAYMODEL P PMOS\n*.LAYMODEL N NMOS\n*.LAYMODEL RPOLY RES OHMS_PER_SQUARE 100 "
                       "R_CONTACT 0\n.EXT missing\n");
  make_layout(layout_devices()).write(dir, "other");
  e2e::RunResult r = run_lvs(dir, {"run", "top.cdl", "top.lay", "-l", "other"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
}

TEST(LvsLayout, EquivalencesNameLayoutLabels) {
  ControlFile c = zov_control();
  c.set("LAYOUT_TEXT_MODE", "EQUIV").set("INPUT_FILE_OF_NAME_EQUIVALENCES", "names.eqv")
      .set("PRINT_SYMMETRIC_MATCHES_IN_A_SEPARATE_FILE", "YES");
  // The inputs of the NAND are symmetric: the file pairs them crosswise,
  // which is as good as any other pairing.
  Outcome o = compare(make_layout(layout_devices()), kSchematic, c, kLayoutText,
                      {{"names.eqv", "* crossed inputs\n+ A = B\n+ B = A\n"}});
  expect_clean(o);
  EXPECT_TRUE(contains(o.log, "EQUIVALNCE MATCHES RECOGNIZED")) << o.log;
  // A pairing the circuit does not allow is not clean; a label that names no
  // net is a line error that stops the run.
  Outcome wrong = compare(make_layout(layout_devices()), kSchematic, c, kLayoutText,
                          {{"names.eqv", "+ A = Z\n"}});
  EXPECT_TRUE(contains(wrong.r.out, "ZOV IS NOT CLEAN")) << wrong.r.out;
  Outcome bad = compare(make_layout(layout_devices()), kSchematic, c, kLayoutText,
                        {{"names.eqv", "+ A = NOSUCH\n"}});
  EXPECT_EQ(bad.r.exit_code, 10);
  EXPECT_TRUE(contains(bad.r.out, "There is no net in the layout labeled as <<NOSUCH>>.")) << bad.r.out;
  // AUTO pairs every label with the schematic net of its name; taken for
  // initial matching, every pair is matched before the first pass.
  c.set("LAYOUT_TEXT_MODE", "AUTO").set("USE_EQUIVALENCES_FOR_INITIAL_MATCHING", "YES");
  Outcome a = compare(make_layout(layout_devices()), kSchematic, c);
  expect_clean(a);
  EXPECT_TRUE(contains(row(a.results, "NUMBER OF LABELED NET MATCHES"), ": 7              7")) << a.results;
  // With virtual connections a line names the pieces of one layout net.
  c.set("LAYOUT_TEXT_MODE", "EQUIV").set("ENABLE_VIRTUAL_CONNECTIONS", "YES")
      .set("USE_EQUIVALENCES_FOR_INITIAL_MATCHING", "NO");
  std::vector<Mos> split = layout_devices();
  split[0].s = split[0].b = "VSS2";
  Layout pieces = make_layout(split);
  pieces.label("VSS2");
  Outcome v = compare(pieces, kSchematic, c, kLayoutText, {{"names.eqv", "VSS = VSS VSS2\n"}});
  EXPECT_TRUE(contains(v.r.out, "Checking virtual connections in equivalence file....")) << v.r.out;
  EXPECT_TRUE(contains(row(v.results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << v.results;
}

// Two layouts of the same circuit, compared with each other: each gets its
// own P8K file, told apart by a digit when their top circuits share a name.
TEST(LvsLayout, TwoLayoutsCompareWithEachOther) {
  e2e::TempDir dir;
  ControlFile c = zov_control();
  c.set("TYPE_OF_COMPARISON", "LVL").set("SCHEMATIC_FILE_FORMAT", "CDL").set("LAYOUT_TEXT_MODE", "AUTO");
  c.write(dir, "run.zov");
  std::vector<Mos> reversed = layout_devices();
  std::reverse(reversed.begin(), reversed.end());
  make_layout(layout_devices()).write(dir, "chip");
  make_layout(reversed).write(dir, "chip2");
  dir.write("a.lay", kLayoutText);
  dir.write("b.lay", std::string(kLayoutText).replace(std::string(kLayoutText).find("chip"), 4, "chip2"));
  e2e::RunResult r = run_lvs(dir, {"run", "a", "b"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
  EXPECT_TRUE(contains(r.out, "Generated <<TOP1.p8k>> file.")) << r.out;
  EXPECT_TRUE(contains(r.out, "Generated <<TOP2.p8k>> file.")) << r.out;
  std::string results = dir.read("out/results.rep");
  EXPECT_TRUE(contains(row(results, "TYPE OF COMPARISON"), "LAYOUT Vs LAYOUT")) << results;
  EXPECT_TRUE(contains(row(results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << results;
  EXPECT_TRUE(contains(dir.read("out/equiv.rep"), "Matched Layout_2 labels")) << dir.read("out/equiv.rep");
}

}  // namespace
