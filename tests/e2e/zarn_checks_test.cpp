// The extractor's checks on generated rows of cells, as a designer meets
// them: duplicate device identifiers, a short between two labelled nets with
// the path that joins them, an open net whose pieces carry one label, a
// label that touches nothing, a net marked unconnected that is connected,
// and the node listing.  Each finding is in the log in words and in the
// command file as outlines for the editor.
#include "tests/e2e/zarn_flow.h"

namespace {

using namespace zarn_test;

void expect_all(const std::string& text, const std::vector<std::string>& wanted, const char* what) {
  for (const std::string& w : wanted) EXPECT_TRUE(says(text, w)) << what << ": " << w << "\n" << text;
}

TEST(ZarnChecks, CleanRowsHaveNoFindings) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, false, ""}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log,
             {"No shorts were found in cell TOP", "No illegal duplicate net names were found in cell TOP",
              "No unattached labels or mislabled items were found in cell TOP"},
             "log");
  // zarn ran OUTLGEN for the outline file and then deleted the node
  // information it was made from.
  EXPECT_TRUE(f.dir.exists("TOP.P9K")) << f.log;
  EXPECT_FALSE(f.dir.exists("TOP.P1K")) << f.log;
}

TEST(ZarnChecks, ShortBetweenLabelledNetsNamesBothLabels) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, "short"}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log,
             {"********A node in cell TOP is connected to ", "Analyzing the short . . .",
              "1 shorts were found in cell TOP",
              "You must remove the short(s) before the complete ECC checks can be run."},
             "log");
  // The node's two names, both in the report line.
  size_t at = f.log.find("A node in cell TOP is connected to ");
  ASSERT_NE(at, std::string::npos);
  std::string line = f.log.substr(at, f.log.find('\n', at) - at);
  EXPECT_TRUE(contains(line, "IN0") && contains(line, "VSS")) << line;
}

// The analysis follows the touching figures from one label to the other and
// shows the path step by step: in the log and as outlines on the path layer.
TEST(ZarnChecks, ShortIsTracedAlongItsPath) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, "short"}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log, {"The short is labeled with:", "Looking for a path from ", "The program has found a path from ",
                     "Path from ", "Step 1-----", "Step 2-----"},
             "log");
  EXPECT_FALSE(says(f.log, "Information for analysing the short was not saved.")) << f.log;
  EXPECT_FALSE(says(f.log, "could not find a path")) << f.log;
  // The path, step by step, for the editor, named from one label to the other.
  expect_all(f.cmd, {"!----------Short 1, Path from ", "!Start short 1, step 1", "Short 1, Step 2",
                     "!End----------Short 1, Path from "},
             "command file");
  size_t at = f.cmd.find("!End----------Short 1, Path from ");
  ASSERT_NE(at, std::string::npos);
  std::string line = f.cmd.substr(at, f.cmd.find('\n', at) - at);
  EXPECT_TRUE(contains(line, "IN0") && contains(line, "VSS")) << line;
}

TEST(ZarnChecks, OpenNetIsReportedPieceByPiece) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, "open"}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  // The total is the number of pieces of open nets.
  expect_all(f.log,
             {"Checking for open circuits.", "*******There are 2 unconnected nodes labeled N0_0.",
              "2 illegal duplicate net names were found in cell TOP"},
             "log");
  expect_all(f.cmd, {"Duplicate node N0_0, piece 1", "Duplicate node N0_0, piece 2"}, "command file");
}

TEST(ZarnChecks, LabelThatTouchesNothingIsOutlined) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, false, "label"}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log,
             {"Text not corresponding to anything on drawing has been found on layer METAL1",
              "1 unattached labels or mislabled items were found in cell TOP"},
             "log");
  expect_all(f.cmd, {"Unattacted text."}, "command file");
}

// A bad input figure of a cell goes to the cell's own error file, TOP.ERR;
// the one an earlier run left is kept as TOP.ER1, and the command file of
// the checks stays free of it.
TEST(ZarnChecks, BadFigureGoesToTheCellsErrorFile) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, "bowtie"}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  f.dir.write("TOP.ERR", "!an earlier run\n");
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log, {"1 bad polygons in cell TOP", "Bad polygon(s) or wire(s) appear on layer 99 of error file",
                     "TOP.ERR in cell TOP coordinates."},
             "log");
  EXPECT_EQ(f.dir.read("TOP.ER1"), "!an earlier run\n");
  const std::string errors = f.dir.read("TOP.ERR");
  EXPECT_TRUE(contains(errors, "ADD POLY LAYER=99 AT (-5.4,0)(-4.4,1)(-4.4,0)(-5.4,1)")) << errors;
  EXPECT_FALSE(contains(f.cmd, "LAYER=99 AT (-5.4,0)")) << f.cmd;
  EXPECT_FALSE(f.dir.exists("TOP.CMD"));
}

TEST(ZarnChecks, NetMarkedUnconnectedButConnected) {
  // B0_1 drives two gates through its pad: more than one figure.
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, ""}));
  ASSERT_NO_FATAL_FAILURE(f.prepare(deck_with("UNCONNECTED B0_1\n")));
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log,
             {"Checking for items marked unconnected but connected.",
              "A group of connected figures containing at least one item marked as not connected has been found.",
              "1 nodes containing figures marked as not connected were found in cell TOP"},
             "log");
  expect_all(f.cmd, {"Connected, marked not connected 1."}, "command file");
}

TEST(ZarnChecks, IdentifierPolygonMakingTwoDevicesIsReported) {
  // A second transistor type on the PMOS gates: every PMOS gate makes two
  // devices of different types, which is reported and the run goes on.
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 1, false, ""}));
  ASSERT_NO_FATAL_FAILURE(f.prepare(deck_with(
      "TRANSISTOR PMOS2 { ID = PGATE, GATE = WIRE_POLY, S$D = PDIFF/POLYGON, BULK = NWELL }\n")));
  EXTRACT_OR_SKIP(f, z, {});
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log, {"Start device checks.", "has generated more than one device.", "The devices are:",
                     "Device checks done."},
             "log");
  expect_all(f.cmd, {"Duplicate device"}, "command file");
}

TEST(ZarnChecks, NodeListingNamesEveryNode) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, false, ""}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, (std::vector<std::string>{"NODEFILE", "PRINTNODES"}));
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  expect_all(f.log, {"Cell TOP has ", " seperate nodes.", "Node VDD[", "Node VSS[", " consists of:",
                     "******Not labeled*****"},
             "log");
  EXPECT_TRUE(f.dir.exists("CELLS.LIS")) << z.out;
}

// A node selected for the end of the run is listed figure by figure; with
// the polygon listing its polygons come with their points.
TEST(ZarnChecks, SelectedNodeListsItsPolygonsWithPointsWhenAsked) {
  Flow f;
  GENERATE_OR_SKIP(f, (Layout{1, 3, true, ""}));
  ASSERT_NO_FATAL_FAILURE(f.prepare());
  EXTRACT_OR_SKIP(f, z, (std::vector<std::string>{"NODEFILE", "PRINTNODES"}));
  ASSERT_EQ(z.exit_code, 0) << z.out << f.log;
  const size_t at = f.log.find("Node VSS[");
  ASSERT_NE(at, std::string::npos) << f.log;
  const std::string node = f.log.substr(at + 9, f.log.find(']', at) - at - 9);
  for (const char* bits : {"1", "2"}) {
    SCOPED_TRACE(bits);
    e2e::RunResult r = f.zarn({"SHOWNODES=" + node, std::string("TYPESHOWNODES=") + bits});
    ASSERT_EQ(r.exit_code, 0) << r.out << f.log;
    expect_all(f.log, {"Selected nodes at end of run.", "Node " + node + " is bounded by x = ", "***Node " + node + " had "},
               "log");
    EXPECT_TRUE(contains(f.log, "-----Polygon")) << f.log;
    const bool points = contains(f.log, "<)=");
    EXPECT_EQ(points, std::string(bits) == "2") << f.log;
    EXPECT_EQ(contains(f.log, " points.\n"), std::string(bits) == "1") << f.log;
  }
}

}  // namespace
