// Layout against schematic, end to end: extracted netlists written as the
// extractor writes them, named by a layout netlist text, compared with a CDL
// schematic.  A faithful layout is clean; each kind of difference the
// schematic comparisons show is reported from the layout side too; subckt
// cells expand into their devices; two layouts compare with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/lvs_layout_fixture.h"

namespace {

using namespace lvs_test;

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
  // The inputs A and B of the NAND are alike: the labels say which is which.
  ControlFile c = zov_control();
  c.set("LAYOUT_TEXT_MODE", "AUTO");
  Outcome o = compare(l, kSchematic, c, text);
  EXPECT_EQ(o.r.exit_code, 1) << o.r.err;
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

// The demo's AND gate: its extracted netlist is what extmake makes of the
// description in tests/data/lvs, and it matches its schematic.
TEST(LvsLayout, DemoLayoutMatchesItsSchematic) {
  e2e::TempDir dir;
  dir.copy_in(e2e::data_path("lvs/and_layout.txt"), "and_layout.txt");
  e2e::RunOptions make;
  make.args = {"and_layout.txt", "and.ext"};
  ASSERT_EQ(e2e::run_path(e2e::test_bin_dir() + "/extmake", dir, make).exit_code, 0);
  std::string example = e2e::source_dir() + "/examples/lvs/";
  EXPECT_EQ(dir.read("and.ext"), *platform::read_file(example + "and.ext"))
      << "examples/lvs/and.ext is not what extmake makes of tests/data/lvs/and_layout.txt";
  dir.copy_in(example + "first.cdl", "first.cdl");
  dir.copy_in(example + "and.lay", "and.lay");
  ControlFile c = zov_control();
  c.set("OUTPUT_DIRECTORY_PATH", "layout-out")
      .set("PRINT_FILTERED_DEVICES_IN_SPICE_OUTPUT_GENERATED_BY_DUZ", "YES");
  c.write(dir, "layout.zov");
  e2e::RunResult r = run_lvs(dir, {"layout", "first.cdl", "and.lay"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
  std::string results = dir.read("layout-out/results.rep");
  EXPECT_TRUE(contains(row(results, "NUMBER OF DEVICES NOT MATCHED"), ": 0              0")) << results;
  EXPECT_TRUE(contains(row(results, "NUMBER OF NETS NOT MATCHED"), ": 0              0")) << results;
  // The example's own control file for layout comparisons pairs the
  // labelled layout nets with the schematic nets of their names, however
  // symmetric the gate's inputs are.
  dir.copy_in(example + "layout.zov", "example.zov");
  r = run_lvs(dir, {"example", "first.cdl", "and.lay"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "ZOV IS NOT CLEAN")) << r.out;
  results = dir.read("layout-out/results.rep");
  EXPECT_FALSE(contains(row(results, "NUMBER OF LABELED NET MATCHES"), ": 0 ")) << results;
  std::string matched = dir.read("layout-out/matched.rep");
  EXPECT_TRUE(contains(matched, "IN1                                  | 2[IN1]")) << matched;
  EXPECT_TRUE(contains(matched, "IN2                                  | 4[IN2]")) << matched;
  e2e::RunOptions lpe;
  lpe.args = {"layout", "and.lay"};
  r = e2e::run("lpe", dir, lpe);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string spice = dir.read("layout-out/spice.lpe");
  EXPECT_TRUE(contains(spice, "R7 7 6 10000  RPOLY\n")) << spice;
  EXPECT_TRUE(contains(spice, "C9 1 6 1.2e-15   CWIRE\n")) << spice;
  EXPECT_TRUE(contains(spice, "*********       C10 2 6 4.4e-17   CWIRE\n")) << spice;
}

// The result file without its date, time and memory lines.
std::string without_run_lines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    if (!contains(line, "DATE & TIME") && !contains(line, "ELAPSED TIME") && !contains(line, "MEMORY ALLOCATED"))
      out += line;
    at = end;
  }
  return out;
}

// The matched-devices file of both example comparisons, byte for byte:
// pairs, coordinates, models, parameters and the members of pseudo devices.
TEST(LvsLayout, ExampleMatchedFilesAreWrittenAsExpected) {
  e2e::TempDir dir;
  std::string example = e2e::source_dir() + "/examples/lvs/";
  for (const char* f : {"first.cdl", "second.sp", "and.lay", "and.ext", "sample.zov", "layout.zov"})
    dir.copy_in(example + f, f);
  ASSERT_EQ(run_lvs(dir, {"sample", "first.cdl", "second.sp"}).exit_code, 0);
  EXPECT_EQ(without_run_lines(dir.read("out/matched.rep")),
            *platform::read_file(e2e::data_path("lvs/example_matched.rep")));
  ASSERT_EQ(run_lvs(dir, {"layout", "first.cdl", "and.lay"}).exit_code, 0);
  EXPECT_EQ(without_run_lines(dir.read("layout-out/matched.rep")),
            *platform::read_file(e2e::data_path("lvs/example_layout_matched.rep")));
}

}  // namespace
