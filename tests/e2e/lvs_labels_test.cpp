// The labels and pads of a layout, end to end: virtual connections and the
// label errors, pads checked after matching, equivalence files naming layout
// labels, and the extracted netlists and layout texts that stop a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/lvs_layout_fixture.h"

namespace {

using namespace lvs_test;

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
  EXPECT_EQ(o.r.exit_code, 1) << o.r.err;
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

}  // namespace
