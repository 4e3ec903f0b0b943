// Whole runs of GEOCHK on hierarchical designs against their copies
// flattened by the editor: placements that touch or overlap one another,
// arrays in every orientation, and figures of the parent drawn over them
// must give the same error figures, the same output figures and the same
// counts as the flat design, in one panel or in many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/geochk_fixture.h"
#include "tests/e2e/harness.h"

namespace {

const auto run_args = e2e::run_with_home;

const char* const kFlatten = geochk_test::kUngroupArraysAndCells;
const char* const kFlattenCells = geochk_test::kUngroupCells;

const char* const kRules = geochk_test::kMetalViaRules;

const std::vector<int> kLayers = {61, 62, 70, 71};

using geochk_test::draw;

// Every ADD line of an editor layer (continuations joined), its points in
// thousandths, counted.  A polygon is the same figure from whichever of its
// corners it is written, so its points start at the lowest corner.
using Figures = std::map<std::vector<long>, int>;
Figures figures_on(const std::string& cmd, int layer) {
  Figures out;
  const std::string tag = "LAYER=" + std::to_string(layer) + " ";
  for (const std::string& line : e2e::joined_command_lines(cmd)) {
    if (line.rfind("ADD ", 0) != 0 || line.find(tag) == std::string::npos) continue;
    std::vector<std::pair<long, long>> points;
    for (auto [x, y] : e2e::points_of(line)) points.push_back({std::lround(x * 1000), std::lround(y * 1000)});
    if (line.rfind("ADD POLY ", 0) == 0 && !points.empty())
      std::rotate(points.begin(), std::min_element(points.begin(), points.end()), points.end());
    std::vector<long> f;
    for (auto [x, y] : points) f.push_back(x), f.push_back(y);
    ++out[f];
  }
  return out;
}

int count_of(const Figures& f) {
  int n = 0;
  for (const auto& [figure, k] : f) n += k;
  return n;
}

std::string line_of(const std::string& cmd, const std::string& start) {
  const size_t at = cmd.find(start);
  if (at == std::string::npos) return "";
  return cmd.substr(at, cmd.find('\n', at) - at);
}

// The design drawn twice, as it is and flattened, and checked with each of
// the argument lists; the two command files of each check.
struct Pair {
  std::string hier, flat;
};

std::vector<Pair> check_both(const std::string& design, const std::string& flatten,
                             const std::vector<std::vector<std::string>>& runs, const char* rules = kRules) {
  e2e::TempDir h, f;
  geochk_test::compile(h, "RULES", rules);
  geochk_test::compile(f, "RULES", rules);
  draw(h, design);
  draw(f, design + flatten);
  std::vector<Pair> out;
  for (size_t k = 0; k < runs.size(); ++k) {
    const std::string name = "OUT" + std::to_string(k);
    std::vector<std::string> args = {"RULES", "TOP", name};
    args.insert(args.end(), runs[k].begin(), runs[k].end());
    e2e::RunResult rh = run_args("geochk", h, args);
    e2e::RunResult rf = run_args("geochk", f, args);
    EXPECT_EQ(rh.exit_code, 0) << rh.out;
    EXPECT_EQ(rf.exit_code, 0) << rf.out;
    out.push_back({h.read(name + ".CMD"), f.read(name + ".CMD")});
  }
  return out;
}

void expect_same(const Pair& p, const std::string& what, const std::vector<int>& layers = kLayers) {
  ASSERT_FALSE(p.hier.empty()) << what;
  ASSERT_FALSE(p.flat.empty()) << what;
  for (int layer : layers)
    EXPECT_EQ(figures_on(p.hier, layer), figures_on(p.flat, layer)) << what << ", layer " << layer;
  EXPECT_EQ(line_of(p.hier, "GLOBAL #DRC.LOG.ERROR.COUNT="), line_of(p.flat, "GLOBAL #DRC.LOG.ERROR.COUNT="))
      << what;
  EXPECT_EQ(line_of(p.hier, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="), line_of(p.flat, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="))
      << what;
}

// A cell of 5.8 by 4.6 whose metal reaches its edges: a strip too narrow, a
// gap too small inside it, and figures that touch the next placement's on
// every side when the cells are stepped by their size.  The via sticks out
// of the cell.
const char* kUnit =
    "EDIT CELL UNIT\nUSE LAYER 8\n"
    "ADD BOX AT 0 0 2 1\n"
    "ADD BOX AT 2.3 0 4 3\n"
    "ADD BOX AT 0 2 1.7 2.3\n"
    "ADD BOX AT 0 4 5.8 4.6\n"
    "ADD BOX AT 4.4 0 5.8 1\n"
    "USE LAYER 9\nADD BOX AT 0.5 0.2 3 0.8\nADD BOX AT 5 4.1 6.5 4.5\n"
    "EXIT\n";

// Two placements side by side: the metal of one touches the other's along
// their common edge, so the touching figures are one figure and no spacing
// error lies on that edge.
TEST(GeochkHier, FiguresTouchingAcrossPlacementsAreOneFigure) {
  const std::string design = std::string(kUnit) + "USE LAYER 8\nADD CELL UNIT AT 0 0\nADD CELL UNIT AT 5.8 0\n";
  const Pair p = check_both(design, kFlattenCells, {{}})[0];
  expect_same(p, "two placements");
  for (const auto& [figure, n] : figures_on(p.hier, 62))
    for (size_t k = 0; k < figure.size(); k += 2) EXPECT_NE(figure[k], 5800) << "a spacing error on the common edge";
  // The gap of 0.3 inside each placement, drawn on its two sides.
  EXPECT_EQ(count_of(figures_on(p.hier, 62)), 8);
}

// The figures of a layer whose first point lies in x0 <= x < x1.
Figures figures_between(const std::string& cmd, int layer, long x0, long x1) {
  Figures out;
  for (const auto& [figure, n] : figures_on(cmd, layer))
    if (!figure.empty() && figure[0] >= x0 && figure[0] < x1) out[figure] += n;
  return out;
}

// A 2 by 3 array of the cell stepped by its size in each of the eight
// orientations, 40 apart, each with parent figures over it: a narrow strip
// across two columns, a strip across the rows, a via over four elements.
// The checks see the figures of neighbouring elements and of the parent
// joined, as in the flat copy, in one panel and cut into panels.
TEST(GeochkHier, ArraysInEveryOrientationUnderParentFiguresGiveTheErrorsOfTheirFlattenedCopy) {
  const char* orientations[] = {"", "R 1 ", "R 2 ", "R 3 ", "MX ", "R 1 MX ", "MY ", "R 1 MY "};
  std::string design = kUnit;
  char line[512];
  for (int k = 0; k < 8; ++k) {
    const double x = 40.0 * k;
    std::snprintf(line, sizeof line,
                  "USE LAYER 8\nADD ARRAY UNIT %sN=(2,3) STEP=(5.8,4.6) AT %g 0\n"
                  "ADD BOX AT %g 1 %g 1.3\nADD BOX AT %g -1 %g 14\nUSE LAYER 9\nADD BOX AT %g 4 %g 9\n",
                  orientations[k], x, x + 1, x + 13, x + 3, x + 3.3, x + 4, x + 9);
    design += line;
  }
  const std::vector<Pair> p = check_both(design, kFlatten, {{}, {"PANELX=3", "PANELY=3"}});
  ASSERT_EQ(p.size(), 2u);
  expect_same(p[0], "one panel");
  expect_same(p[1], "panels 3 by 3");
  int spacing = 0;
  for (int k = 0; k < 8; ++k) {
    const long x0 = 40000L * k - 20000, x1 = x0 + 40000;
    for (const Pair& run : p)
      for (int layer : kLayers)
        EXPECT_EQ(figures_between(run.hier, layer, x0, x1), figures_between(run.flat, layer, x0, x1))
            << "orientation '" << orientations[k] << "', layer " << layer;
    EXPECT_GT(count_of(figures_between(p[0].hier, 61, x0, x1)), 0) << orientations[k];
    spacing += count_of(figures_between(p[0].hier, 62, x0, x1));
  }
  EXPECT_GT(spacing, 0);
}

// A cell of a hundred pads whose rail runs the cell's whole width, so that
// the rails of an array's neighbours meet, arrayed turned and mirrored, with
// parent figures over one corner: large enough to be cut into panels that
// repeat one another.  Automatic panels (most of them written again from a
// panel like them), user panels off the array's lattice (each worked out)
// and one panel give the flat copy's results.
TEST(GeochkHier, AMirroredArrayCutIntoRepeatedPanelsGivesTheErrorsOfItsFlattenedCopy) {
  std::string s = "EDIT CELL PADS\nUSE LAYER 8\n";
  char line[128];
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      std::snprintf(line, sizeof line, "ADD BOX AT %.1f %.1f %.1f %.1f\n", i * 1.1, j * 1.1, i * 1.1 + 0.5,
                    j * 1.1 + 0.6);
      s += line;
    }
  s += "ADD BOX AT 0 11.2 3 11.5\n";      // narrow: a width error
  s += "ADD BOX AT 0 -1.3 11.8 -0.7\n";   // the rail, as wide as the step
  s += "ADD BOX AT 11.6 2 11.8 4\n";      // narrow, at the edge the next rail meets
  s += "USE LAYER 9\nADD BOX AT 0.25 0 0.75 0.4\nEXIT\n";
  const std::string design = s +
                             "USE LAYER 8\nADD ARRAY PADS R 1 MX N=(10,10) STEP=(14,11.8) AT 0 0\n"
                             "USE LAYER 9\nADD BOX AT 3 -3 4 20\nUSE LAYER 8\nADD BOX AT 3 10 25 10.3\n";
  const std::vector<Pair> p =
      check_both(design, kFlatten, {{}, {"PANELX=25", "PANELY=25"}, {"PANELX=1000", "PANELY=1000"}});
  const char* names[] = {"automatic panels", "panels 25 by 25", "one panel"};
  for (size_t k = 0; k < p.size(); ++k) {
    expect_same(p[k], names[k]);
    EXPECT_GT(count_of(figures_on(p[k].hier, 61)), 0) << names[k];
  }
}

// Bridges drawn in a cell placed twice, one of them continued by a figure
// of the parent, and a figure of the parent touching that continuation.  The
// checker forms bridges in the top cell only, so it must see the bridges
// of the cells and join the pieces drawn in two cells as the flat copy has
// them; the touching selection on the bridge layer must not lose the
// joined figure either.
TEST(GeochkHier, BridgesDrawnInCellsOrAcrossThemAreTheBridgesOfTheFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n}\n"
      "OUTPUT LAYER 80 TOUCH\nOUTPUT ERROR LAYER 60 NOBRIDGE\nOUTPUT LAYER 81 ISBRIDGE\n"
      "ALLSAFE\nTOUCH = A TOUCHING B\n"
      "BRIDGE { BRIDGE = A, POSTS = C, WIDTH = 0.2:2, LENGTH = 0.5:6, L/W = 1 : 40, NOT_BRIDGE = NOBRIDGE, "
      "IS_BRIDGE = ISBRIDGE }\n";
  const std::string design =
      "EDIT CELL BRG\n"
      "USE LAYER 1\nADD BOX AT 0 0 3 0.5\nADD BOX AT 5 0 6 0.5\nADD BOX AT 0 3 1 4\n"
      "USE LAYER 3\nADD BOX AT -0.5 -0.5 0 1\nADD BOX AT 3 -0.5 3.5 1\nADD BOX AT 4.5 -0.5 5 1\nEXIT\n"
      "USE LAYER 1\nADD CELL BRG AT 0 0\nADD CELL BRG AT 0 10\n"
      "ADD BOX AT 6 0 8 0.5\nADD BOX AT 6 10 8 10.5\n"
      "USE LAYER 3\nADD BOX AT 8 -0.5 8.5 1\nADD BOX AT 8 9.5 8.5 11\n"
      "USE LAYER 2\nADD BOX AT 7 0.5 7.5 1.5\n";
  const std::vector<Pair> p = check_both(design, kFlattenCells, {{}, {"PANELX=4", "PANELY=4"}}, rules);
  ASSERT_EQ(p.size(), 2u);
  const char* names[] = {"one panel", "panels 4 by 4"};
  for (size_t k = 0; k < p.size(); ++k) expect_same(p[k], names[k], {60, 80, 81});
  // Two bridges in each placement, one of them half the parent's; the lone
  // box of each placement rests on no posts.
  EXPECT_EQ(count_of(figures_on(p[0].hier, 81)), 4);
  EXPECT_EQ(count_of(figures_on(p[0].hier, 60)), 2);
  EXPECT_EQ(count_of(figures_on(p[0].hier, 80)), 1);
}

// Rows of abutted cells, every other row mirrored, as a standard-cell block
// is placed: a cell drawn in one cell and placed through another that holds
// nothing else (flattened into the rows), metal kept from the first pass
// for the later ones, shrunk and subtracted from the contacts, and a strap
// of the parent over the rails of some rows only.  Panels that read the
// metal and the contacts from the placements alone keep none of their own,
// the others keep the strap less the placements' metal: the errors are the
// flattened copy's either way.
TEST(GeochkHier, RowsOfPlacementsWithAParentStrapGiveTheErrorsOfTheirFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  6 CONT\n  8 METAL1\n}\n"
      "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\nOUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
      "OUTPUT ERROR LAYER 63 ENCLOSURE\nSCRATCH LAYERS { M1_IN }\nALLSAFE\n"
      "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.25)\nSPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n"
      "M1_IN = SHRINK(METAL1, 0.1)\nENCLOSURE = CONT AND NOT M1_IN\n";
  std::string design =
      "EDIT CELL INV\nUSE LAYER 8\n"
      "ADD BOX AT 0 0 3 0.6\nADD BOX AT 0 4 3 4.6\nADD BOX AT 0.5 1 1.1 3.5\nADD BOX AT 1.8 1 2.0 3.5\n"
      "USE LAYER 6\nADD BOX AT 0.6 1.2 1.0 1.6\nADD BOX AT 1.85 2 2.05 2.2\nADD BOX AT 0.2 0.1 0.4 0.3\nEXIT\n"
      "EDIT CELL WRAP\nADD CELL INV AT 0 0\nEXIT\n";
  char line[160];
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) {
      const char* cell = k == 3 ? "WRAP" : "INV";
      if (row % 2 == 0)
        std::snprintf(line, sizeof line, "ADD CELL %s AT %g %g\n", cell, 3.0 * k, 4.6 * row);
      else
        std::snprintf(line, sizeof line, "ADD CELL %s MX AT %g %g\n", cell, 3.0 * k, 4.6 * (row + 1));
      design += line;
    }
  design += "USE LAYER 8\nADD BOX AT 8.7 0.2 9.4 9\n";
  const std::string flatten = std::string(kFlattenCells) + kFlattenCells;
  const std::vector<Pair> p =
      check_both(design, flatten, {{}, {"PANELX=5", "PANELY=5"}, {"PANELX=2.5", "PANELY=3"}}, rules);
  ASSERT_EQ(p.size(), 3u);
  const char* names[] = {"one panel", "panels 5 by 5", "panels 2.5 by 3"};
  for (size_t k = 0; k < p.size(); ++k) {
    expect_same(p[k], names[k], {61, 62, 63});
    EXPECT_GT(count_of(figures_on(p[k].hier, 61)), 0) << names[k];
    EXPECT_GT(count_of(figures_on(p[k].hier, 63)), 0) << names[k];
  }
}

// The tip of an arrayed cell's thin triangle pokes through the lower right
// side of a diamond of the parent: the side is parted where the triangle's
// two sides cross it, and beyond the notch the triangle's long side runs
// off outside the diamond from its crossing.  The parent's own part, the
// diamond less the triangle, rounds both crossings a unit off the side's
// line, one either way; the side's lower piece then saw the long side's
// start inside its line and was a width error of the hierarchy only.  The
// error lines are the flattened copy's (within the rounding of their ends).
TEST(GeochkHier, ASidePartedByAPlacedTipIsNoWidthErrorOfTheHierarchyAlone) {
  const char* rules =
      "INPUT LAYERS {\n  1 A\n  3 C\n  4 D\n}\n"
      "OUTPUT ERROR LAYER 60 E_WIDTH\nOUTPUT LAYER 80 R_COPY\nOUTPUT LAYER 81 R_SNAP\n"
      "ALLSAFE\nR_COPY = D\nR_SNAP = SNAP(C, 0.5)\nE_WIDTH = MIN_WIDTH(A, 0.5)\n";
  const std::string design =
      "EDIT CELL TIP\nUSE LAYER 1\nADD POLYGON AT (3.2,4.3) (2.9,3.3) (2.0,3.2)\nADD BOX AT 5.3 6.4 5.7 6.9\n"
      "USE LAYER 3\nADD BOX AT 0.5 1.7 3.0 4.1\nADD BOX AT 0.3 5.7 0.7 6.7\n"
      "USE LAYER 4\nADD BOX AT 1.1 1.3 2.1 2.6\nADD BOX AT 0.4 2.7 3.8 4.3\nEXIT\n"
      "USE LAYER 1\nADD POLYGON AT (3.9,21.9) (4.3,21.5) (3.9,21.1) (3.5,21.5)\n"
      "ADD ARRAY TIP MX N=(1,2) STEP=(7.0,10.0) AT 7.3 7.2\n";
  const std::vector<Pair> p = check_both(design, kFlatten, {{"PANELX=1000", "PANELY=1000"}}, rules);
  ASSERT_EQ(p.size(), 1u);
  const Figures hier = figures_on(p[0].hier, 60), flat = figures_on(p[0].flat, 60);
  EXPECT_EQ(count_of(hier), count_of(flat)) << p[0].hier;
  for (const auto& [line, n] : hier) {
    bool matched = false;
    for (const auto& [other, m] : flat) {
      bool near = line.size() == other.size();
      for (size_t k = 0; near && k < line.size(); ++k) near = std::labs(line[k] - other[k]) <= 1;
      matched |= near;
    }
    EXPECT_TRUE(matched) << "a line from (" << line[0] << ", " << line[1] << ") only in the hierarchy\n"
                         << p[0].hier;
  }
  // The triangle's sides beyond the notch are the width errors there.
  EXPECT_GE(count_of(flat), 2) << p[0].flat;
}

// A corner of D lies exactly on a side of C, and D runs on from it into C:
// a T of the side, no error under /~T.  The side or D's edge to the corner
// ends at a crossing that a merge rounded onto the grid, which the placed
// cell rounds in its own frame and the flattened copy otherwise.  The
// hierarchy alone reported the side beside the corner as a spacing error:
// - a C triangle's slanted lower side ends where it leaves a C
//   parallelogram; in the cell (placed twice, turned) the crossing rounds
//   a unit aside, which turns the side's line 0.67 units off the corner;
// - a D triangle's slanted edge meets the top of a D box of another
//   placement exactly at the box's corner, which lies on an upright C side;
//   cut in the parent from the edge as the cell rounded it, D's edge ends a
//   unit short of that side;
// - a shallow C side of an array's turned cell crosses a 45-degree C side
//   of the parent 0.003 from a D side that runs into C there, and the merge
//   takes the corner at the grid point nearest the crossing of the two
//   sides, a fraction of a unit above the shallow side as the parent's
//   sweep bends it: the cell's part and the parent's own part of the
//   figure, joined again, left a crack along the shallow side from the
//   corner, whose edges faced the D side.
// The lines are the flattened copy's in both.
TEST(GeochkHier, ACornerOnASideAtARoundedCrossingIsATeeOfThePlacedCellAsOfTheFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 71 E_SPACEOUT\nALLSAFE\n"
      "E_SPACEOUT = MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)\n";
  struct Case {
    const char* what;
    const char* design;
    std::string flatten;
    std::vector<long> error;  // a line of the flattened copy near the corner
    int errors;
  };
  const Case cases[] = {
      {"a slanted side",
       "EDIT CELL CELL1\nUSE LAYER 3\nADD POLYGON AT (2.9,1.3) (4.9,3.3) (5.1,3.3) (3.1,1.3)\n"
       "ADD POLYGON AT (3.5,2.9) (4.8,1.6) (2.8,2.0)\n"
       "USE LAYER 4\nADD BOX AT 1.7 0.8 3.4 3.7\nADD BOX AT 7.0 7.8 7.1 7.9\nADD BOX AT 0 2.9 0.1 3.0\n"
       "ADD POLYGON AT (3.8,1.8) (3.4,1.1) (1.5,2.9)\nEXIT\n"
       "ADD CELL CELL1 R 1 AT 18.1 21.9\nADD CELL CELL1 R 1 AT 9.8 18.1\n",
       kFlattenCells, {7967, 21733, 8340, 21360}, 6},
      {"an upright side",
       "EDIT CELL CELL1\nUSE LAYER 4\nADD POLYGON AT (6.5,5.4) (6.7,3.9) (5.5,3.6)\n"
       "ADD POLYGON AT (5.5,5.7) (5.5,7.3) (7.1,5.7)\nADD POLYGON AT (4.6,3.9) (4.6,2.1) (4.2,2.0) (2.3,2.2)\n"
       "USE LAYER 3\nADD POLYGON AT (6.7,4.9) (6.8,4.9) (6.8,3.7) (6.7,3.7)\n"
       "ADD POLYGON AT (5.6,0.8) (4.4,0.5) (4.3,2.8)\n"
       "USE LAYER 4\nADD POLYGON AT (3.5,4.0) (6.8,4.0) (6.8,1.3) (3.5,1.3)\nEXIT\n"
       "EDIT CELL CELL2\nADD CELL CELL1 MX AT 3.2 1.7\nEXIT\n"
       "ADD CELL CELL2 R 1 MX AT 13.1 14.1\nADD CELL CELL2 AT 22.9 5.6\n"
       "ADD ARRAY CELL1 R 1 MX N=(1,1) STEP=(9.0,7.0) AT 1.9 2.1\n",
       std::string(kFlatten) + kFlattenCells, {19400, 11000, 19400, 12200, 19300, 12200}, 6},
      {"a shallow side to a corner at the nearest grid point",
       "EDIT CELL CELL1\nEXIT\nEDIT CELL CELL2\nUSE LAYER 3\n"
       "ADD POLYGON AT (0.9,2.1) (1.4,2.9) (1.5,0.1) (0.5,0.8)\n"
       "ADD POLYGON AT (5.0,7.7) (5.8,7.7) (6.5,7.0) (6.5,6.4) (6.1,6.0) (5.0,6.0) (4.9,6.1) (4.9,7.6)\n"
       "ADD POLYGON AT (4.3,1.9) (5.1,1.9) (5.1,1.5) (4.3,1.5)\n"
       "USE LAYER 4\nADD POLYGON AT (0.9,3.2) (1.7,2.0) (0.9,2.1)\nADD POLYGON AT (3.5,2.8) (2.9,2.3) (2.1,3.2)\n"
       "ADD POLYGON AT (2.5,6.2) (5.7,6.2) (5.7,3.9) (2.5,3.9)\nADD CELL CELL1 R 3 AT 1.5 2.1\nEXIT\n"
       "USE LAYER 3\nADD POLYGON AT (5.0,5.9) (5.7,6.6) (7.3,6.6) (6.6,5.9)\n"
       "ADD CELL CELL2 MY AT 14.5 15.1\nADD ARRAY CELL2 R 1 MX N=(1,1) STEP=(6.0,7.0) AT 5.1 5.0\n",
       std::string(kFlatten) + kFlattenCells, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Pair> p = check_both(c.design, c.flatten, {{"PANELX=1000", "PANELY=1000"}}, rules);
    ASSERT_EQ(p.size(), 1u);
    expect_same(p[0], "one panel", {71});
    const Figures flat = figures_on(p[0].flat, 71);
    if (!c.error.empty()) {
      EXPECT_EQ(flat.count(c.error), 1u) << p[0].flat;
    }
    EXPECT_EQ(count_of(flat), c.errors) << p[0].flat;
  }
}

// A C triangle's shallow side runs from its tip to where a C
// quadrilateral's shallow side crosses it, and the spacing error from the
// tip along that side to the point 0.3 from a D corner is as long as the
// least length, to a unit's rounding.  The cell's merge, which had cut both
// sides at exact points above the crossing, ended the side on its own line
// a unit beside the rounded crossing, where the flattened copy (the cell
// turned half round) took the crossing itself: measured along the side as
// the cell had it, the hierarchy's line fell short of the length and was
// not written.  Both placements' lines are the flattened copy's.
TEST(GeochkHier, AnErrorAlongASideToACrossingOfTwoShallowSidesIsTheFlattenedCopys) {
  const char* rules =
      "INPUT LAYERS {\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 71 E_SPACEOUT\nALLSAFE\n"
      "E_SPACEOUT = MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)\n";
  const std::string design =
      "EDIT CELL CELL1\nUSE LAYER 3\nADD POLYGON AT (0.2,6.1) (1.8,3.8) (0.2,4.6)\n"
      "ADD POLYGON AT (1.2,5.7) (2.4,5.8) (1.9,4.1) (0.9,3.5)\n"
      "ADD POLYGON AT (0.9,2.4) (1.9,2.4) (1.9,1.8) (0.9,1.8)\n"
      "ADD POLYGON AT (0.7,5.9) (2.6,5.9) (2.6,4.5) (0.7,4.5)\n"
      "USE LAYER 4\nADD POLYGON AT (3.6,3.7) (5.8,3.1) (3.2,1.6)\n"
      "ADD POLYGON AT (0.9,0.2) (1.3,0.2) (1.3,0.1) (0.9,0.1)\nEXIT\n"
      "ADD CELL CELL1 R 2 AT 14.9 13.9\nADD CELL CELL1 AT 10 8.7\n";
  const std::vector<Pair> p =
      check_both(design, kFlattenCells, {{"PANELX=1000", "PANELY=1000"}, {}}, rules);
  ASSERT_EQ(p.size(), 2u);
  expect_same(p[0], "one panel", {71});
  expect_same(p[1], "default panels", {71});
  const Figures flat = figures_on(p[0].flat, 71);
  // From each tip along its side, the placement turned and the other.
  EXPECT_EQ(flat.count({13100, 10100, 13279, 10011}), 1u) << p[0].flat;
  EXPECT_EQ(flat.count({11621, 12589, 11800, 12500}), 1u) << p[0].flat;
  EXPECT_EQ(line_of(p[0].flat, "GLOBAL #DRC.LOG.ERROR.COUNT="), "GLOBAL #DRC.LOG.ERROR.COUNT=3");
}

// Placed cells whose slanted sides a cell's merge bent, checked in panels
// smaller than a cell: a side read in the parent goes back to its edge only
// where no line the sweep meets before the point lies off that edge.  Here a
// piece of the same edge ends in the row, with an upright side just beyond
// it, and the check stopped on an event behind the last one.
TEST(GeochkHier, BentSidesOfPlacedCellsInTinyPanelsKeepTheSweepInOrder) {
  const char* rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\n"
      "OUTPUT LAYER 83 R_ANDNOT\nOUTPUT LAYER 86 R_BLOAT\nOUTPUT ERROR LAYER 66 E_AREAB\n"
      "OUTPUT LAYER 94 S_BOUNDS\nOUTPUT ERROR LAYER 72 E_MAXSP\n"
      "ALLSAFE\nBLOATANGLE 45\nR_ANDNOT = A AND NOT B\nR_BLOAT = BLOAT(A, 0.3)\n"
      "E_AREAB = MINAREA(D, 1.5 /BORDER=3)\nS_BOUNDS = BOUNDS(C, (1:3, 1:4))\nE_MAXSP = MAX_SPACING(A, B, 3)\n";
  const std::string design =
      "EDIT CELL CELL1\n"
      "USE LAYER 2\nADD POLYGON AT (1.2,5.3) (2.6,5.0) (3.7,3.8) (1.0,3.9)\n"
      "USE LAYER 3\nADD POLYGON AT (5.0,2.8) (4.8,1.3) (3.8,1.5)\n"
      "USE LAYER 1\nADD POLYGON AT (2.7,1.9) (3.9,3.1) (4.3,3.1) (3.1,1.9)\n"
      "USE LAYER 4\nADD POLYGON AT (6.9,2.7) (6.2,0.8) (6.1,1.0) (6.0,1.9)\n"
      "USE LAYER 3\nADD POLYGON AT (0.8,3.7) (3.5,3.7) (3.5,0.2) (0.8,0.2)\n"
      "USE LAYER 1\nADD POLYGON AT (1.1,5.9) (1.7,5.9) (1.7,2.9) (1.1,2.9)\n"
      "EXIT\n"
      "EDIT CELL CELL2\n"
      "USE LAYER 1\nADD POLYGON AT (6.0,6.5) (6.7,6.5) (6.7,6.0) (6.0,6.0)\n"
      "USE LAYER 2\nADD POLYGON AT (1.2,4.3) (2.8,4.3) (2.8,0.7) (1.2,0.7)\n"
      "USE LAYER 3\nADD POLYGON AT (5.6,5.8) (5.6,5.7) (5.5,5.6) (5.0,5.6) (5.0,5.8)\n"
      "USE LAYER 4\nADD POLYGON AT (1.8,4.4) (1.8,5.7) (3.1,4.4)\n"
      "USE LAYER 3\nADD POLYGON AT (3.9,6.7) (4.4,6.7) (4.4,6.5) (3.9,6.5)\n"
      "USE LAYER 4\nADD POLYGON AT (3.3,2.1) (2.9,1.5) (2.7,1.7)\n"
      "ADD CELL CELL1 R 1 AT 5.8 2.2\n"
      "EXIT\n"
      "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n"
      "ADD CELL CELL2 R 2 AT 5.7 18.2\nADD CELL CELL2 MX AT 21.0 20.1\n"
      "ADD ARRAY CELL1 MY N=(1,1) STEP=(9.0,7.0) AT 9.0 6.0\n";
  e2e::TempDir dir;
  geochk_test::compile(dir, "RULES", rules);
  draw(dir, design);
  const e2e::RunResult one = run_args("geochk", dir, {"RULES", "TOP", "ONE"});
  ASSERT_EQ(one.exit_code, 0) << one.out;
  const e2e::RunResult tiny = run_args("geochk", dir, {"RULES", "TOP", "TINY", "PANELX=1.9", "PANELY=2.3", "HOG=32"});
  ASSERT_EQ(tiny.exit_code, 0) << tiny.out << dir.read("TINY.DLO");
  const std::string count = line_of(dir.read("ONE.CMD"), "GLOBAL #DRC.LOG.ERROR.COUNT=");
  EXPECT_EQ(count, "GLOBAL #DRC.LOG.ERROR.COUNT=9");
  EXPECT_EQ(line_of(dir.read("TINY.CMD"), "GLOBAL #DRC.LOG.ERROR.COUNT="), count);
}

}  // namespace
