// Whole runs of GEOCHK on small designs written by the editor's DRC command
// with rule files compiled by GCRULES: the error figures of width and
// spacing rules, errors between placements of a hierarchy (turned, mirrored
// and arrayed cells) against the same design flattened by the editor, a
// design cut into many panels against one panel, connection-aware spacing,
// sizing, and the editor's DRC NOW reading the result back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/geochk_fixture.h"
#include "tests/e2e/harness.h"

namespace {

using Point = std::pair<long, long>;  // thousandths of a user unit
using Figure = std::vector<Point>;

const auto run_args = e2e::run_with_home;

using geochk_test::compile;
using geochk_test::draw;
using geochk_test::draw_hier_and_flat;
using geochk_test::kUngroupArraysAndCells;
using geochk_test::kUngroupCells;

// Runs the checker.
#define RUN_GEOCHK(result, dir, ...) e2e::RunResult result = run_args("geochk", dir, {__VA_ARGS__});

// Every figure of an editor layer in a command file: the points of its ADD
// line (continuation lines joined), in thousandths, in the direction that
// sorts first.
std::multiset<Figure> figures_on(const std::string& cmd, int layer) {
  std::multiset<Figure> out;
  const std::string tag = "LAYER=" + std::to_string(layer) + " ";
  for (const std::string& line : e2e::joined_command_lines(cmd)) {
    if (line.rfind("ADD ", 0) != 0 || line.find(tag) == std::string::npos) continue;
    Figure f;
    for (auto [x, y] : e2e::points_of(line)) f.push_back({std::lround(x * 1000), std::lround(y * 1000)});
    Figure r(f.rbegin(), f.rend());
    out.insert(std::min(f, r));
  }
  return out;
}

Figure fig(std::initializer_list<std::pair<double, double>> points) {
  Figure f;
  for (auto [x, y] : points) f.push_back({std::lround(x * 1000), std::lround(y * 1000)});
  Figure r(f.rbegin(), f.rend());
  return std::min(f, r);
}

// The legs of the figures, joined where they continue one another on a line:
// what a figure cut at a panel seam and its pieces have in common.
std::set<std::pair<Point, Point>> merged_legs(const std::multiset<Figure>& figures) {
  std::map<std::pair<int, long>, std::vector<std::pair<long, long>>> runs;  // (axis, offset) -> intervals
  std::set<std::pair<Point, Point>> other;
  for (const Figure& f : figures)
    for (size_t i = 0; i + 1 < f.size(); ++i) {
      Point a = f[i], b = f[i + 1];
      if (a.second == b.second) runs[{0, a.second}].push_back(std::minmax(a.first, b.first));
      else if (a.first == b.first) runs[{1, a.first}].push_back(std::minmax(a.second, b.second));
      else other.insert(std::minmax(a, b));
    }
  for (auto& [key, spans] : runs) {
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<long, long>> joined;
    for (auto s : spans)
      if (!joined.empty() && s.first <= joined.back().second) joined.back().second = std::max(joined.back().second, s.second);
      else joined.push_back(s);
    for (auto [lo, hi] : joined) {
      if (key.first == 0) other.insert({{lo, key.second}, {hi, key.second}});
      else other.insert({{key.second, lo}, {key.second, hi}});
    }
  }
  return other;
}

double total_length(const std::multiset<Figure>& figures) {
  double sum = 0;
  for (const Figure& f : figures)
    for (size_t i = 0; i + 1 < f.size(); ++i)
      sum += std::hypot(double(f[i + 1].first - f[i].first), double(f[i + 1].second - f[i].second));
  return std::round(sum);
}

const char* kRules =
    "INPUT LAYERS {\n  8 METAL1\n}\n"
    "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\n"
    "OUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
    "OUTPUT LAYER 70 BIG\n"
    "ALLSAFE\n"
    "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\n"
    "SPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n"
    "BIG = BLOAT(METAL1, 0.1)\n";

TEST(GeochkRun, WidthSpacingAndSizingOnAFlatDesign) {
  e2e::TempDir dir;
  compile(dir, "RULES", kRules);
  // A frame on a layer the rules do not read makes the chip larger than the
  // boxes, so that their grown copies lie inside it.
  draw(dir, "USE LAYER 8\nADD BOX AT 0 0 10 0.3\nADD BOX AT 0 2 10 4\nADD BOX AT 0 4.3 10 6\n"
            "USE LAYER 20\nADD BOX AT -5 -5 15 15\n");
  RUN_GEOCHK(r, dir, "RULES", "TOP", "OUT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  // The narrow box: its two long sides.
  EXPECT_EQ(figures_on(cmd, 61), (std::multiset<Figure>{fig({{0, 0}, {10, 0}}), fig({{0, 0.3}, {10, 0.3}})})) << cmd;
  // The two boxes 0.3 apart: the facing sides with the ends of the sides
  // beside them that lie within 0.5 of the other box, one figure per box.
  EXPECT_EQ(figures_on(cmd, 62), (std::multiset<Figure>{fig({{0, 3.8}, {0, 4}, {10, 4}, {10, 3.8}}),
                                                        fig({{0, 4.5}, {0, 4.3}, {10, 4.3}, {10, 4.5}})}))
      << cmd;
  // Each box grown by 0.1 on every side (the two close ones stay 0.1 apart).
  std::set<std::pair<Point, Point>> boxes;
  for (const Figure& f : figures_on(cmd, 70)) {
    auto [xl, xh] = std::minmax_element(f.begin(), f.end());
    long lo_y = f[0].second, hi_y = f[0].second;
    for (const Point& p : f) lo_y = std::min(lo_y, p.second), hi_y = std::max(hi_y, p.second);
    boxes.insert({{xl->first, lo_y}, {xh->first, hi_y}});
  }
  EXPECT_EQ(boxes, (std::set<std::pair<Point, Point>>{
                       {{-100, -100}, {10100, 400}}, {{-100, 1900}, {10100, 4100}}, {{-100, 4200}, {10100, 6100}}}))
      << cmd;
  // One width and one spacing error (each counted on both of its sides).
  EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("GLOBAL #DRC.FAILED=0\n"), std::string::npos);
  EXPECT_NE(cmd.find("!DRC successful"), std::string::npos);
  EXPECT_FALSE(dir.exists("DRCCRASH.LOG"));
}

const char* kHierarchy =
    "EDIT CELL BAR\nUSE LAYER 8\nADD BOX AT 0 0 4 1\nEXIT\n"
    "EDIT CELL THIN\nUSE LAYER 8\nADD BOX AT 0 0 3 0.2\nEXIT\n"
    "USE LAYER 8\n"
    "ADD CELL BAR AT 0 0\n"
    "ADD CELL THIN R 1 AT 20 0\n"
    "ADD CELL THIN MX AT 30 0\n"
    "ADD CELL BAR R 1 MY AT 40 0\n"
    "ADD CELL BAR AT 44.3 0\n"
    "ADD ARRAY BAR N=(3,1) STEP=(4.3,0) AT 0 5\n";

TEST(GeochkRun, AHierarchyGivesTheErrorsOfItsFlattenedCopy) {
  e2e::TempDir hier, flat;
  compile(hier, "RULES", kRules);
  compile(flat, "RULES", kRules);
  draw(hier, kHierarchy);
  draw(flat, std::string(kHierarchy) + kUngroupArraysAndCells);
  RUN_GEOCHK(h, hier, "RULES", "TOP", "OUT");
  RUN_GEOCHK(f, flat, "RULES", "TOP", "OUT");
  ASSERT_EQ(h.exit_code, 0) << h.out;
  ASSERT_EQ(f.exit_code, 0) << f.out;
  const std::string hc = hier.read("OUT.CMD"), fc = flat.read("OUT.CMD");
  for (int layer : {61, 62}) EXPECT_EQ(figures_on(hc, layer), figures_on(fc, layer)) << "layer " << layer << "\n" << hc;
  // The array's bars are 0.3 apart: errors across the placements.
  const std::multiset<Figure> spacing = figures_on(hc, 62);
  for (const Figure& expected : {fig({{3.8, 5}, {4, 5}, {4, 6}, {3.8, 6}}), fig({{4.5, 5}, {4.3, 5}, {4.3, 6}, {4.5, 6}}),
                                 fig({{8.1, 5}, {8.3, 5}, {8.3, 6}, {8.1, 6}}), fig({{8.8, 5}, {8.6, 5}, {8.6, 6}, {8.8, 6}})})
    EXPECT_EQ(spacing.count(expected), 1u) << hc;
  // The turned and the mirrored thin cell are each one width error.
  EXPECT_EQ(figures_on(hc, 61).size(), 4u) << hc;
}

// The quick method checks the design flattened into its top cell in one
// pass: the errors of the slow method, cell by cell.
TEST(GeochkRun, TheQuickMethodFindsTheErrorsOfTheSlowOne) {
  e2e::TempDir slow, quick;
  compile(slow, "RULES", kRules);
  compile(quick, "RULES", kRules);
  draw(slow, kHierarchy);
  draw(quick, kHierarchy);
  RUN_GEOCHK(a, slow, "RULES", "TOP", "OUT");
  RUN_GEOCHK(b, quick, "RULES", "TOP", "OUT", "QUICKPASS", "ALLOWQUICK");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_NE(quick.read("OUT.DLO").find("Quick pass."), std::string::npos);
  for (int layer : {61, 62})
    EXPECT_EQ(figures_on(slow.read("OUT.CMD"), layer), figures_on(quick.read("OUT.CMD"), layer)) << layer;
}

// ALLDANGER: a logical operation between a cell's metal and a via of its
// parent is done dangerously in the cell; the errors are those of the
// flattened design (the width error around the hole the via cuts).
TEST(GeochkRun, DangerousOperationsAcrossCellsGiveTheErrorsOfTheFlatDesign) {
  const char* rules =
      "INPUT LAYERS {\n  8 METAL1\n  9 VIA\n}\n"
      "OUTPUT ERROR LAYER 61 WIDTH_ERRORS\nOUTPUT ERROR LAYER 62 SPACE_ERRORS\nOUTPUT LAYER 70 BIG\n"
      "SCRATCH LAYER COVER\nALLDANGER\n"
      "COVER = METAL1 AND NOT VIA\n"
      "WIDTH_ERRORS = MIN_WIDTH(COVER, 0.5)\n"
      "SPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n"
      "BIG = BLOAT(METAL1, 0.1)\n";
  const std::string design =
      "EDIT CELL BAR\nUSE LAYER 8\nADD BOX AT 0 0 4 1\nEXIT\n"
      "USE LAYER 8\nADD ARRAY BAR N=(3,1) STEP=(4.3,0) AT 0 5\nADD CELL BAR AT 0 0\n"
      "USE LAYER 9\nADD BOX AT 1 0.2 3 0.8\n";
  e2e::TempDir hier, flat;
  draw_hier_and_flat(rules, design, kUngroupArraysAndCells, hier, flat);
  RUN_GEOCHK(h, hier, "RULES", "TOP", "OUT");
  RUN_GEOCHK(f, flat, "RULES", "TOP", "OUT");
  ASSERT_EQ(h.exit_code, 0) << h.out;
  ASSERT_EQ(f.exit_code, 0) << f.out;
  const std::string hc = hier.read("OUT.CMD");
  for (int layer : {61, 62}) EXPECT_EQ(figures_on(hc, layer), figures_on(flat.read("OUT.CMD"), layer)) << layer;
  // The ring around the hole: 0.2 wide above and below it.
  EXPECT_EQ(figures_on(hc, 61), (std::multiset<Figure>{fig({{0.542, 0}, {3.458, 0}}), fig({{1, 0.2}, {3, 0.2}}),
                                                       fig({{1, 0.8}, {3, 0.8}}), fig({{0.542, 1}, {3.458, 1}})}))
      << hc;
}

// MIN_FILL over windows 10 by 10: the left window is half filled, the right
// one holds 1 of its 100; only the right one is reported, with its texts and
// outline, whether the chip is one panel or eight.  (A rule file of only
// MIN_FILL has its first passes empty.)
TEST(GeochkRun, MinFillReportsTheWindowsThatFallShortOnce) {
  for (const bool panels : {false, true}) {
    e2e::TempDir dir;
    compile(dir, "FILL",
            "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 64 FILL_ERRORS\nALLSAFE\n"
            "FILL_ERRORS = MIN_FILL { METAL1, 0.2, XP = 10, YP = 10, DX = 10, DY = 10, TAVO }\n");
    draw(dir, "USE LAYER 8\nADD BOX AT 0 0 10 5\nADD BOX AT 10 0 11 1\nUSE LAYER 20\nADD BOX AT 0 0 20 10\n");
    std::vector<std::string> args = {"FILL", "TOP", "OUT"};
    if (panels) args.insert(args.end(), {"PANELX=5", "PANELY=5"});
    e2e::RunResult r = run_args("geochk", dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string lines;
    const std::string cmd = dir.read("OUT.CMD");
    for (size_t at = cmd.find("LAYER=64"); at != std::string::npos; at = cmd.find("LAYER=64", at + 1)) {
      const size_t start = cmd.rfind('\n', at) + 1;
      lines += cmd.substr(start, cmd.find('\n', at) - start) + "\n";
    }
    EXPECT_EQ(lines,
              "ADD TEXT \"See bottom left corner\" LAYER=64  SIZE = 1.000 AT (0,9)\n"
              "ADD TEXT \"of effected panel\" LAYER=64  SIZE = 1.000 AT (0,8)\n"
              "ADD TEXT \"for min fill error messages.\" LAYER=64  SIZE = 1.000 AT (0,7)\n"
              "ADD TEXT \"Area 100, layer METAL1[8] filled area 1, fraction filled = 0.010\" LAYER=64  TAG = 1  "
              "SIZE = 0.200 AT (10,0.72)\n"
              "ADD TEXT \"Fraction 0.200, or total 20 area SHOULD be filled\" LAYER=64  TAG = 1  SIZE = 0.200 AT "
              "(10,0.48)\n"
              "ADD TEXT \"19 additional area required.\" LAYER=64  TAG = 1  SIZE = 0.200 AT (10,0.24)\n"
              "!TAG=0, LAYER=64\n"
              "ADD LINE LAYER=64 AT (10,0)(20,0)(20,10)(10,10)(10,0)\n")
        << (panels ? "eight panels" : "one panel");
    EXPECT_NE(dir.read("OUT.DLO").find("Panel X= 10 <=> 20, Y= 0 <=> 10\n"), std::string::npos);
  }
}

// Two windows 10 by 10, each with a slanted bar across it: the left bar
// covers exactly 30, the bound, the right one 29.95.  Where seams cut the
// bars' slanted sides the panels' pieces add up to 30 only within rounding,
// a little short in some panellings; the window at its bound passes in every
// one as in one panel, and the right one is reported in every one.  (The
// spacing rule gives the panels a border, so that the seams cut the bars in
// the measure and not in the stored figures.)
TEST(GeochkRun, MinFillPassesAWindowExactlyAtItsBoundInEveryPanelling) {
  e2e::TempDir dir;
  compile(dir, "FILL",
          "INPUT LAYERS {\n  1 A\n}\nOUTPUT ERROR LAYER 64 E_FILL\nOUTPUT ERROR LAYER 65 E_SPACE\nALLSAFE\n"
          "E_SPACE = MIN_SPACING(A, A, 0.5)\n"
          "E_FILL = MIN_FILL { A, 0.3, XP = 10, YP = 10, DX = 10, DY = 10, TAVO }\n");
  draw(dir,
       "USE LAYER 1\nADD POLYGON AT (0.7,0) (3.7,0) (9.1,10) (6.1,10)\n"
       "ADD POLYGON AT (10.7,0) (13.69,0) (19.1,10) (16.1,10)\nUSE LAYER 20\nADD BOX AT 0 0 20 10\n");
  for (const char* panels : {"PANELX=1000 PANELY=1000", "PANELX=1.3 PANELY=0.7", "PANELX=1.7 PANELY=1.3",
                             "PANELX=0.6 PANELY=0.8"}) {
    const std::string p(panels);
    const e2e::RunResult r = run_args("geochk", dir, {"FILL", "TOP", "OUT", p.substr(0, p.find(' ')),
                                                      p.substr(p.find(' ') + 1), "HOG=32"});
    ASSERT_EQ(r.exit_code, 0) << panels << "\n" << r.out;
    const std::string log = dir.read("OUT.DLO");
    EXPECT_EQ(log.find("Panel X= 0 <=> 10"), std::string::npos) << panels << "\n" << log;
    EXPECT_NE(log.find("Panel X= 10 <=> 20, Y= 0 <=> 10\n"), std::string::npos) << panels << "\n" << log;
    EXPECT_NE(log.find("filled area 29.95, fraction filled = 0.299"), std::string::npos) << panels << "\n" << log;
    // The note's three texts, the window's three and its outline.
    const std::multiset<Figure> items = figures_on(dir.read("OUT.CMD"), 64);
    EXPECT_EQ(items.size(), 7u) << panels;
    EXPECT_EQ(items.count(fig({{10, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 0}})), 1u) << panels;
  }
}

// The same with cells of several figures, which the engine keeps as cells
// (a cell of one figure is flattened into its parents), and a connection
// pass before the checks.
TEST(GeochkRun, CellsKeptAsCellsGiveTheErrorsOfTheirFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  8 METAL1\n  9 VIA\n  10 METAL2\n}\nOUTPUT ERROR LAYER 61 WIDTH_ERRORS\n"
      "OUTPUT ERROR LAYER 62 SPACE_ERRORS\nALLSAFE\nCONNECT METAL2 METAL1 BY VIA\n"
      "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\nSPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n";
  const std::string design =
      "EDIT CELL PAIR\nUSE LAYER 8\nADD BOX AT 0 0 4 1\nADD BOX AT 0 1.3 4 2.3\nADD BOX AT 5 0 5.3 2.3\nEXIT\n"
      "ADD CELL PAIR AT 0 0\nADD CELL PAIR R 1 AT 20 0\nADD CELL PAIR MX AT 30 0\n"
      "ADD ARRAY PAIR N=(2,1) STEP=(5.5,0) AT 0 10\n";
  e2e::TempDir hier, flat;
  draw_hier_and_flat(rules, design, kUngroupArraysAndCells, hier, flat);
  RUN_GEOCHK(h, hier, "RULES", "TOP", "OUT");
  RUN_GEOCHK(f, flat, "RULES", "TOP", "OUT");
  ASSERT_EQ(h.exit_code, 0) << h.out;
  ASSERT_EQ(f.exit_code, 0) << f.out;
  for (int layer : {61, 62})
    EXPECT_EQ(figures_on(hier.read("OUT.CMD"), layer), figures_on(flat.read("OUT.CMD"), layer)) << layer;
}

// A cell's own figures among the figures of cells it places, which the
// output step parts from theirs: a box of the cell filling the hole of a
// placed frame (the frame draws the merged square's sides and those of the
// hole too), a frame placed twice at one place, and a narrow box of the
// cell joining a frame's bar; and in the top cell, the boxes the cell draws
// alone, found among the placed cells' lines and dropped before their merge.
// The parent reads the cell's own part with the placed frames, so its errors
// are those of the flattened copy only when that part is right (the cells
// are kept as cells, NOFLATTEN).
TEST(GeochkRun, OwnFiguresAmongPlacedFramesGiveTheErrorsOfTheFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 61 WIDTH_ERRORS\nOUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
      "ALLSAFE\nWIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\nSPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\n";
  const std::string design =
      "EDIT CELL FRAME\nUSE LAYER 8\nADD BOX AT 0 0 2 0.85\nADD BOX AT 0 1.15 2 2\nADD BOX AT 0 0.85 0.85 1.15\n"
      "ADD BOX AT 1.15 0.85 2 1.15\nADD BOX AT 3 0 3.6 2\nEXIT\n"
      "EDIT CELL MID\nADD CELL FRAME AT 0 0\nADD CELL FRAME AT 10 0\nADD CELL FRAME AT 10 0\nUSE LAYER 8\n"
      "ADD BOX AT 0.85 0.85 1.15 1.15\nADD BOX AT 3.6 0.5 3.9 1.5\nADD BOX AT 20 0 21 1\nADD BOX AT 25 0 25.3 1\nEXIT\n"
      "ADD CELL MID AT 0 0\nADD CELL MID MX AT 0 10\nUSE LAYER 8\nADD BOX AT 21.3 0 22.3 1\n";
  e2e::TempDir hier, flat;
  draw_hier_and_flat(rules, design, std::string(kUngroupCells) + kUngroupCells, hier, flat);
  RUN_GEOCHK(h, hier, "RULES", "TOP", "OUT", "NOFLATTEN");
  RUN_GEOCHK(f, flat, "RULES", "TOP", "OUT");
  ASSERT_EQ(h.exit_code, 0) << h.out;
  ASSERT_EQ(f.exit_code, 0) << f.out;
  for (int layer : {61, 62}) {
    const std::multiset<Figure> errors = figures_on(flat.read("OUT.CMD"), layer);
    EXPECT_FALSE(errors.empty()) << layer;
    EXPECT_EQ(figures_on(hier.read("OUT.CMD"), layer), errors) << layer;
  }
}

// The result files of geochk on the design drawn as a hierarchy, run with
// NOFLATTEN, and on its flattened copy; both runs must end well.
struct HierAndFlat {
  std::string hier, flat;
};
HierAndFlat run_hier_and_flat(const char* rules, const std::string& design, const std::string& flatten) {
  e2e::TempDir hier, flat;
  draw_hier_and_flat(rules, design, flatten, hier, flat);
  RUN_GEOCHK(h, hier, "RULES", "TOP", "OUT", "NOFLATTEN");
  RUN_GEOCHK(f, flat, "RULES", "TOP", "OUT");
  EXPECT_EQ(h.exit_code, 0) << h.out;
  EXPECT_EQ(f.exit_code, 0) << f.out;
  return {hier.read("OUT.CMD"), flat.read("OUT.CMD")};
}

// SNAP45 of layer D on the design drawn as a hierarchy and as its flattened
// copy: both runs end well, their snapped figures are the same, and a
// snapped figure has the side from a to b (in thousandths).
// Cells placed in cells are flattened by ungrouping twice.
void expect_snap45_as_flattened(const std::string& design, Point a, Point b, bool nested = false) {
  const char* rules =
      "INPUT LAYERS {\n  4 D\n}\nOUTPUT LAYER 89 R_SNAP45\nALLSAFE\nR_SNAP45 = SNAP45(D, 0.5)\n";
  const std::string flatten = nested ? std::string(kUngroupCells) + kUngroupCells : kUngroupCells;
  const HierAndFlat out = run_hier_and_flat(rules, design, flatten);
  const std::multiset<Figure> snapped = figures_on(out.flat, 89);
  EXPECT_EQ(figures_on(out.hier, 89), snapped);
  bool side = false;
  for (const Figure& fg : snapped)
    for (size_t k = 0; k < fg.size(); ++k) {
      const Point p = fg[k], q = fg[(k + 1) % fg.size()];
      side = side || (std::min(p, q) == std::min(a, b) && std::max(p, q) == std::max(a, b));
    }
  EXPECT_TRUE(side) << out.flat;
}

// A figure of the top cell whose 45-degree side crosses a slanted side of a
// placed cell's figure (turned half round) at a point off the grid: the merge
// rounds the crossing onto the 45-degree side, and the top cell's own part,
// the merged figure less the cell's, must end its side there too, not where
// the cell's side passes rounded on its own a unit beside it.  Else the side
// is bent once the own part and the cell are merged again, and SNAP45 moves
// it off the line that the flattened copy keeps.
TEST(GeochkRun, ASlantedSideCrossedByAPlacedCellsSideSnapsAsInTheFlattenedCopy) {
  // The crossed side snaps at 45 degrees, from (16.5, 5) to (15.5, 6).
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD BOX AT 1.3 7.6 4.6 8.6\n"
      "ADD POLYGON AT (4.2,6.9) (5.0,6.6) (3.0,5.8) (2.9,5.8)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (16.4,4.9) (14.9,6.4) (16.7,6.4) (18.2,4.9)\n"
      "ADD CELL C R 2 AT 19.5 12.8\n",
      Point{15500, 6000}, Point{16500, 5000});
}

// A figure of the top cell whose 45-degree side crosses a placed cell's
// slanted side exactly at (9.75, 10.55), half-way between snap points in x,
// at a narrow angle; the cell's side starts where the cell's merge rounded
// its crossing with another figure, less than half a unit off its edge.
// Merged again in the top cell from the stored figures, the cell's side must
// keep its edge: crossed from its rounded ends, the corner slid two units up
// the 45-degree side and SNAP45 rounded it to 9.5, not to 10 as the
// flattened copy does.
TEST(GeochkRun, ACrossingOnAPlacedCellsSideHalfWayBetweenSnapPointsSnapsAsInTheFlattenedCopy) {
  // The snapped crossing: the side from (10, 10.5) to (9.5, 11).
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (2.6,2.7) (2.7,0.4) (1.3,2.2)\n"
      "ADD POLYGON AT (1.3,2.9) (2.1,2.9) (2.3,2.7) (2.3,2.4) (2.0,2.1) (1.3,2.1) (1.2,2.2) (1.2,2.8)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (8.4,10.6) (9.7,10.6) (10.1,10.2) (10.1,9.9) (9.5,9.3) (8.2,9.3) (8.2,10.4)\n"
      "ADD CELL C AT 8.1 8.8\n",
      Point{10000, 10500}, Point{9500, 11000});
}

// A thin triangle of the top cell whose tip sticks out of a placed cell's
// triangle, its sides crossing the cell's shallow side.
// - The merge rounds that crossing onto the tip's side, a unit and a half
//   along the row from where the cell's side passes but within a unit of
//   it across.  The top cell's own part, the merged figure less the cell's,
//   must end its side there too, and the merge of that part with the cell
//   again keep the vertex there.  Put where the cell's side passes, the
//   vertex lay 1.4 units off the tip's side, and MIN_WIDTH measured half of
//   the tip's side against the cell's side beyond the corner: an error of
//   the hierarchy alone.
// - The tip's two sides cross the cell's side little more than a tick
//   apart, so that the top cell's own part ends in a short cut along that
//   side whose two corners lie less than the smoothing height off the line
//   of their neighbours.  Smoothed away, they left the part meeting the
//   cell's figure at a point only; merged with it again, the thin triangle
//   stood alone, its sides each other's neighbours, and its width error,
//   which the flattened copy reports along the side that runs into the
//   neck, was lost.
TEST(GeochkRun, AThinTipOutOfAPlacedCellsTriangleHasTheWidthErrorsOfTheFlattenedCopy) {
  struct Case {
    const char* what;
    const char* rule;
    const char* design;
    Figure error;  // one error line of the flattened copy
  };
  const Case cases[] = {
      {"the tip out of the cell's triangle", "E_WIDTH = MIN_WIDTH(A, 0.5)",
       "EDIT CELL C\nUSE LAYER 1\nADD POLYGON AT (2.4,4.2) (3.5,3.8) (0.9,3.4)\nEXIT\n"
       "USE LAYER 1\nADD POLYGON AT (13.8,6.4) (12.6,7.4) (11.6,8.5)\nADD CELL C AT 10.4 4.5\n",
       // The cell's side from the crossing is an error; the tip's side is not.
       fig({{12.633, 8.611}, {11.896, 8.218}})},
      {"the tip's sides crossing the cell's side a tick apart", "E_WIDTH = MIN_WIDTH(A, 0.4 /LENGTH=0.5)",
       "EDIT CELL C\nUSE LAYER 1\nADD POLYGON AT (3.4,1.6) (4.9,1.8) (6.2,0.5)\nEXIT\n"
       "USE LAYER 1\nADD POLYGON AT (13.9,19.2) (14.2,19.3) (12.9,18.8)\nADD CELL C AT 10 18\n",
       fig({{14.182, 19.293}, {13.532, 19.043}})},
  };
  for (const Case& c : cases) {
    const std::string rules =
        std::string("INPUT LAYERS {\n  1 A\n}\nOUTPUT ERROR LAYER 60 E_WIDTH\nALLSAFE\n") + c.rule + "\n";
    const HierAndFlat out = run_hier_and_flat(rules.c_str(), c.design, kUngroupCells);
    const std::multiset<Figure> errors = figures_on(out.flat, 60);
    EXPECT_EQ(figures_on(out.hier, 60), errors) << c.what;
    EXPECT_EQ(errors.count(c.error), 1u) << c.what << "\n" << out.flat;
  }
}

// A thin triangle of a cell placed in a middle cell runs through the tip of
// the middle cell's quadrilateral, the middle cell placed in the top cell
// turned a quarter and mirrored.  The merge in the middle cell bends the
// triangle's steep side where it crosses the quadrilateral's upper side, a
// fraction of a unit off its edge, and takes the crossing with the lower
// side at the grid point nearest where the edges cross, as the flattened
// copy does.  The middle cell's own part, the merged figure less the
// triangle, keeps that corner, and the bent side, which rounds a unit
// beside it at that height, must end there too: left at its own rounded
// point, a step of a unit along the row joined it to the corner, the tip of
// the quadrilateral merged with the triangle again stood apart from the
// rest, and MIN_SIDE found short sides along the triangle that the
// flattened copy does not have.
TEST(GeochkRun, AThinTriangleThroughAQuadrilateralsTipInACellInACellHasTheFlatSideErrors) {
  const char* rules =
      "INPUT LAYERS {\n  2 B\n}\nOUTPUT ERROR LAYER 64 E_SIDE\nALLSAFE\n"
      "E_SIDE = MIN_SIDE(B, 0.4)\n";
  const std::string design =
      "EDIT CELL INNER\nUSE LAYER 2\nADD POLYGON AT (3.0,1.9) (2.6,1.9) (0.8,2.0)\nEXIT\n"
      "EDIT CELL MIDDLE\nUSE LAYER 2\nADD POLYGON AT (4.8,3.8) (6.0,3.1) (4.9,3.3) (3.4,4.2)\n"
      "ADD POLYGON AT (4.2,3.7) (5.9,3.7) (5.9,3.5) (4.2,3.5)\n"
      "ADD CELL INNER R 1 MX AT 3.9 2.2\nEXIT\n"
      "ADD CELL MIDDLE R 1 MY AT 1.7 7.0\n";
  const HierAndFlat out =
      run_hier_and_flat(rules, design, std::string(kUngroupCells) + kUngroupCells);
  const std::multiset<Figure> errors = figures_on(out.flat, 64);
  EXPECT_EQ(figures_on(out.hier, 64), errors);
  // The triangle's side from the box to the quadrilateral and on along the
  // quadrilateral's upper side to its tip.
  EXPECT_EQ(errors.count(fig({{-1.8, 1.123}, {-1.463, 1.107}, {-1.4, 1}})), 1u) << out.flat;
}

// The tip of a thin triangle of the top cell, at (13.8, 19.1), lies just
// below the lower side of a placed cell's triangle whose own tip crosses
// the thin triangle there: the top cell's own part keeps a small piece of
// the tip that ends along the cell's side, and merged with the cell again
// the tip belongs to the cell's figure as in the flattened copy, so SNAP45
// snaps that figure's corner to (14, 19).  (Smoothed away, the piece's
// corners on the cell's side left it meeting the cell at a point only, and
// the hierarchy snapped the corner to (14.5, 19.5).)
TEST(GeochkRun, TheTipOfAThinTriangleThatAPlacedTriangleCutsOffSnapsAsInTheFlattenedCopy) {
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (4.6,2.6) (5.4,2.8) (3.8,0.8)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (13.4,20.7) (13.8,19.1) (13.3,21.0)\n"
      "ADD CELL C MY AT 12.2 25.5\nADD CELL C R 1 MX AT 12.8 15.3\nADD CELL C R 1 AT 14.2 16.9\n",
      Point{14000, 19000}, Point{15500, 20000});
}

// Two placements of one cell whose thin triangles cross: the tip of the one
// pokes a hundredth out through the upper side of the other's left lobe, and
// the top cell reads that side back from the two placements in three pieces,
// the middle one a few units long.  Joined again, the side must be whole
// before SNAP45 rounds it: from the first piece two pieces lay that near,
// and the side was left cut once the other two were joined, so that the snap
// bent the thin lobe at the cut and lost its tip (-5, 12), a vertex already
// on the grid that the flattened copy keeps.  The four boxes of layer B keep
// the cell from being ungrouped.
TEST(GeochkRun, ASideReadBackInThreePiecesIsWholeAgainBeforeSnap45) {
  const char* rules =
      "INPUT LAYERS {\n  2 B\n  4 D\n}\nOUTPUT LAYER 80 R_B\nOUTPUT LAYER 89 R_SNAP45\nALLSAFE\n"
      "R_B = B\nR_SNAP45 = SNAP45(D, 0.5)\n";
  const std::string design =
      "EDIT CELL CELL2\nUSE LAYER 2\nADD BOX AT 6 1 6.2 1.2\nADD BOX AT 6 2 6.2 2.2\n"
      "ADD BOX AT 6 3 6.2 3.2\nADD BOX AT 6 4 6.2 4.2\nUSE LAYER 4\n"
      "ADD POLYGON AT (4.9,5.6) (5.1,4.8) (4.6,6.7)\nADD POLYGON AT (3.0,5.6) (2.4,4.0) (1.7,3.1)\nEXIT\n"
      "ADD CELL CELL2 R 1 MY AT 2.4 16.8\nADD ARRAY CELL2 R 1 N=(1,1) STEP=(9.0,10.0) AT 1.7 7.4\n";
  const HierAndFlat out = run_hier_and_flat(rules, design, kUngroupArraysAndCells);
  const std::multiset<Figure> snapped = figures_on(out.flat, 89);
  EXPECT_EQ(snapped.count(fig({{-5, 12}, {-4.5, 12}, {-3, 12.5}, {-4, 12.5}})), 1u) << out.flat;
  EXPECT_EQ(figures_on(out.hier, 89), snapped) << out.hier;
}

// The tip of a thin triangle of the top cell, at (11.2, 14), lies less than
// a hundredth inside a placed triangle's shallow lower side, which crosses
// the tip's two sides five units of the grid apart on one row: the piece of
// that side between the crossings is a level step of the sweep, no line of
// the cell, and the top cell's own part ends in that step.  Its two corners
// stay, so that merged with the cell's triangle again the part is a piece
// of one figure, as in the flattened copy: MINAREA finds no figure too
// small and ASPECT_RATIO selects the figure whole.  (With one corner of the
// step smoothed away the part met the cell's triangle at a point only, and
// the hierarchy reported the tip alone as a MINAREA error.)
TEST(GeochkRun, ATipThatAPlacedSideCutsOffAtALevelStepIsOneFigureWithTheCellsAsInTheFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  4 D\n}\nOUTPUT ERROR LAYER 66 E_AREA\nOUTPUT LAYER 95 S_ASPECT\nALLSAFE\n"
      "E_AREA = MINAREA(D, 1.5 /BORDER=3)\nS_ASPECT = ASPECT_RATIO(D, 100, (1:4, 1:4))\n";
  const HierAndFlat out = run_hier_and_flat(
      rules,
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (1.4,3.8) (3.4,2.2) (0.8,2.1)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (11.5,12.2) (11.4,12.4) (11.2,14.0)\nADD CELL C AT 8 11.8\n",
      kUngroupCells);
  EXPECT_EQ(figures_on(out.hier, 66), figures_on(out.flat, 66)) << out.hier;
  EXPECT_TRUE(figures_on(out.flat, 66).empty()) << out.flat;
  const std::multiset<Figure> selected = figures_on(out.flat, 95);
  EXPECT_EQ(figures_on(out.hier, 95), selected) << out.hier;
  EXPECT_EQ(selected.size(), 1u) << out.flat;
}

// A thin triangle of the top cell on C runs into a placed triangle's slanted
// side near (19.017, 3.61); its two sides cross that side less than two
// ticks apart, the lower crossing rounded to (19.017, 3.61), the upper to
// (19.017, 3.611).  The top cell's own part, once the cell's figure is
// taken away, ends in a tip a tick wide between one of its sides and the
// cell's side, and meets the cell's figure along the tick between the two
// crossings; merged again the two are one figure, whose extent BOUNDS
// selects, as in the flattened copy.  (The merge of the part dropped that
// tip as a sliver: the part met the cell's figure at a point only, and
// BOUNDS selected the part alone.)  With BOUNDS alone in the rules the run
// took another way and did not show it; the RECTANGLES check of another
// layer is there for that.
TEST(GeochkRun, AThinTipBetweenAParentsSideAndAPlacedSideIsOneFigureWithTheCellsAsInTheFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  1 A\n  3 C\n}\nOUTPUT ERROR LAYER 61 E_RECT\n"
      "OUTPUT LAYER 94 S_BOUNDS\nALLSAFE\n"
      "E_RECT = RECTANGLES(A, (0.5:3, 0.5:3))\nS_BOUNDS = BOUNDS(C, (1:3, 1:4))\n";
  const HierAndFlat out = run_hier_and_flat(
      rules,
      "EDIT CELL T\nUSE LAYER 3\nADD POLYGON AT (1.1,5.4) (1.2,4.1) (0.7,3.9)\nEXIT\n"
      "USE LAYER 3\nADD POLYGON AT (18.2,2.2) (19.3,4.1) (17.8,1.5)\nADD CELL T MY AT 18.0 8.7\n",
      kUngroupCells);
  const std::multiset<Figure> selected = figures_on(out.flat, 94);
  ASSERT_EQ(selected.size(), 1u) << out.flat;
  // The hierarchy may keep the cell's figure and the part as two pieces of
  // the figure; together they have the flattened figure's corners.
  std::set<Point> corners;
  for (const Figure& f : figures_on(out.hier, 94)) corners.insert(f.begin(), f.end());
  for (const Point& p : *selected.begin())
    EXPECT_TRUE(corners.count(p)) << p.first << ", " << p.second << "\n" << out.hier;
}

// A placed quadrilateral's shallow top side passes exactly through
// (14.25, 9.8), where the bottom side of the top cell's parallelogram meets
// it, half-way between two snap points in x; just above, the
// parallelogram's slanted side crosses the quadrilateral's side at a
// fraction, and the merge bends the side there.  The merged figure's corner
// is the exact point in the flattened copy as in the hierarchy, where the
// cell's side comes in unbent, so SNAP45 takes the same snap point for it:
// (14.5, 10).  (Rounded from the bent side, the corner lay two ticks left
// of the point and snapped to (14, 10), which only the flattened copy
// covered.)
TEST(GeochkRun, ACornerOnAPlacedSideBentJustAboveSnapsAsInTheHierarchy) {
  // The quadrilateral's top side snaps from (13, 9.5) to that point.
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (4.1,6.7) (3.9,4.4) (1.5,3.8) (1.3,6.7)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (14.2,9.8) (12.7,11.3) (12.9,11.3) (14.4,9.8)\n"
      "ADD CELL C R 3 AT 9.0 11.2\n",
      Point{13000, 9500}, Point{14500, 10000});
}

// The thin triangle of the top cell pokes out of a placed triangle's shallow
// side by 0.08, its tip as wide as the tolerance where it leaves the side
// (16 units, a thousandth).  The top
// cell's own part, the merged figure less the cell's, is that tip alone, and
// the smoothing must keep it, as it keeps the tip of the figure merged whole:
// taken away, the tip was lost in the hierarchy, and SNAP45 ended the
// snapped figure at (14.5, 19.5) instead of the flattened copy's (14, 19).
TEST(GeochkRun, ATipPokingOutOfAPlacedCellsSideSnapsAsInTheFlattenedCopy) {
  // The snapped figure's side from its corner at (14, 19).
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (3.4,4.9) (3.6,5.7) (1.6,4.1)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (13.4,20.7) (13.8,19.1) (13.3,21.0)\nADD CELL C AT 12 15\n",
      Point{14000, 19000}, Point{15500, 20500});
}

// A placed cell's triangle (mirrored) whose long side a small diamond of
// the cell crosses twice at a shallow angle: once off the grid, where the
// cell's merge bends the side, and just below, going down the cell, at
// (14.25, 14.55) exactly.  That crossing lies half-way between two snap
// points in x; the hierarchy must take it on the exact point as the
// flattened copy does, where the sweep meets it first, and SNAP45 puts the
// corner on (14.5, 14.5).  (Taken on the bent side, the crossing lay two
// ticks along the diamond's side and snapped to (14, 14.5), a step left.)
TEST(GeochkRun, AShallowCrossingBelowABendSnapsAsInTheFlattenedCopy) {
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (3.5,2.4) (3.7,2.2) (3.5,2.0) (3.3,2.2)\n"
      "ADD POLYGON AT (3.3,3.3) (4.3,1.0) (2.4,3.3)\nEXIT\n"
      "ADD CELL C MY AT 10.9 16.7\n",
      Point{14000, 14500}, Point{14500, 14500});
}

// A placed cell's figure (turned three quarters round) with a 45-degree
// side that the top cell's figure crosses off the grid, just below where
// the side of a small triangle of the cell, inside the cell's own figure,
// crosses the top figure's side.  The flattened copy merges the triangle
// with the rest and bends the top figure's side at that crossing; the
// hierarchy merged it away in the cell.  Judged from the bent side, the
// lower crossing tied and moved the 45-degree side a unit off its slope,
// and the flattened copy snapped it vertical; SNAP45 keeps it from
// (17.5, 4) to (18, 4.5).
TEST(GeochkRun, ACrossingOfASideBentAtAnInnerCrossingSnapsAsInTheHierarchy) {
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (4.8,6.2) (5.6,6.2) (6.0,5.8) (6.0,4.9) (4.9,4.9) (4.7,5.1) "
      "(4.7,6.1)\nADD POLYGON AT (5.6,6.0) (5.6,6.3) (5.9,6.0)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (17.9,4.3) (18.0,4.1) (17.8,2.7) (16.7,2.9)\n"
      "ADD CELL C R 3 AT 11.8 9.9\n",
      Point{17500, 4000}, Point{18000, 4500});
}

// Two placements of a parallelogram with 45-degree sides, one a little
// below and left of the other, and a small quadrilateral of the top cell
// whose tip pokes out of the upper one's 45-degree side.  Where the tip's
// side, bent at a crossing higher up, meets the 45-degree side half-way
// between two points of the row, the merge moved the 45-degree side (which
// passes exactly through its point there) a unit off its slope to the bent
// side's point, and SNAP45 cut the corner.  The side is kept from (8.5, 7.5)
// to (11, 10).
TEST(GeochkRun, AFortyFiveDegreeSideCrossedByABentSideKeepsItsSlope) {
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (2.3,2.0) (3.9,3.6) (5.4,3.6) (3.8,2.0)\nEXIT\n"
      "USE LAYER 4\nADD POLYGON AT (9.2,9.4) (9.9,8.4) (9.2,8.6) (8.8,9.9)\n"
      "ADD CELL C AT 5.8 6.3\nADD CELL C AT 4.8 5.5\n",
      Point{8500, 7500}, Point{11000, 10000});
}

// A cell placed a quarter turn round and mirrored inside another cell,
// which is placed turned again, so that the innermost cell's figures are
// merged in a frame of their own.  There a bent steep side crosses a
// 45-degree side that passes exactly through its point of the row, and the
// crossing of the two edges lies a little nearer the bent side's point.
// Judged from the edges, the 45-degree side moved a unit off its slope;
// the flattened copy, sweeping the bent side as a shallow one, moves the
// bent side.  Both keep the 45-degree side: in the first case a level side
// from (6.5, 7.5) to (7, 7.5) stays apart from the figure above it, in the
// second the side from (7, 2) to (7.5, 1.5) is kept.
TEST(GeochkRun, AnExactFortyFiveDegreeSideCrossedByABentSideInANestedCellKeepsItsSlope) {
  expect_snap45_as_flattened(
      "EDIT CELL C1\nUSE LAYER 4\nADD POLYGON AT (3.4,5.8) (3.1,4.1) (2.7,4.3)\n"
      "ADD POLYGON AT (2.8,4.5) (4.3,2.9) (2.5,2.5)\n"
      "ADD POLYGON AT (1.2,2.7) (1.2,4.3) (2.8,2.7)\nEXIT\n"
      "EDIT CELL C2\nADD CELL C1 R 1 MY AT 3.5 0.7\nEXIT\n"
      "ADD CELL C1 R 1 MY AT 9.6 10.0\nADD CELL C2 R 1 AT 17.7 24.7\n",
      Point{6500, 7500}, Point{7000, 7500}, true);
  expect_snap45_as_flattened(
      "EDIT CELL C1\nUSE LAYER 4\nADD POLYGON AT (4.5,6.5) (4.6,5.9) (4.1,4.3) (1.7,4.7)\n"
      "ADD POLYGON AT (3.4,7.3) (3.8,7.3) (4.2,6.9) (4.2,6.1) (3.9,5.8) (3.6,5.8) (3.3,6.1) "
      "(3.3,7.2)\nEXIT\n"
      "EDIT CELL C2\nADD CELL C1 R 1 MY AT 5.3 1.3\nEXIT\n"
      "ADD CELL C2 R 1 MX AT 9.2 2.5\n",
      Point{7000, 2000}, Point{7500, 1500}, true);
}

// Two triangles of a cell placed a quarter turn round, whose shallow sides
// (in the cell's own frame) cross exactly on the grid column that is the
// placed row y = 24.75, half-way between two snap points.  The flattened copy
// meets the crossing on that row and SNAP45 takes the tip beyond it up to
// (17.5, 25); the cell's merge, meeting it at the rounded point of the
// nearer side, put it a unit off the row and snapped it down, so that the
// figure lost its vertical side from (17.5, 24.5) to (17.5, 25).
TEST(GeochkRun, ACrossingOnAGridColumnOfAQuarterTurnedCellSnapsAsInTheFlattenedCopy) {
  expect_snap45_as_flattened(
      "EDIT CELL C\nUSE LAYER 4\nADD POLYGON AT (5.0,4.4) (3.8,4.3) (2.3,4.5)\n"
      "ADD POLYGON AT (4.8,4.9) (5.2,4.8) (4.0,4.3)\nEXIT\n"
      "ADD CELL C R 1 AT 21.6 20.7\n",
      Point{17500, 24500}, Point{17500, 25000});
}

// A snapped figure is the same whatever else the panel holds: another figure
// far beside it (thin enough to snap to no width, or a box) puts its corners
// at a height where the figure's snapped tip is thinner than a grid step,
// and the tip stays as it does when the figure is alone, in one panel and in
// tiny panels.
TEST(GeochkRun, ASnappedFigureIsTheSameBesideOtherFigures) {
  struct Case {
    const char* rule;
    const char* figure;
    std::vector<const char*> others;
    Figure snapped;
  };
  const Case cases[] = {
      // Its tip goes on below the height where the others' snapped corners lie.
      {"SNAP(D, 0.5)",
       "ADD POLYGON AT (4.1,21.1) (4.2,19.4) (3.8,18.6) (2.8,20.9)\n",
       {"ADD POLYGON AT (1.5,18.9) (1.7,18.7) (1.5,18.5) (1.3,18.7)\n",
        "ADD POLYGON AT (0.1,19.1) (1.9,19.1) (1.9,17.9) (0.1,17.9)\n"},
       fig({{3, 21}, {4, 21}, {4, 18.5}})},
      // Its tip begins above a box beside it that snaps to no width on the
      // tip's own side.
      {"SNAP45(D, 0.5)",
       "ADD POLYGON AT (3.9,9.7) (4.1,11.5) (4.2,11.4) (4.9,9.9)\n",
       {"ADD POLYGON AT (3.8,11.7) (4.0,11.7) (4.0,11.1) (3.8,11.1)\n"},
       fig({{4, 11.5}, {5, 10}, {4, 9.5}})},
  };
  for (const Case& c : cases) {
    const std::string rules = std::string("INPUT LAYERS {\n  4 D\n}\nOUTPUT LAYER 89 R\nALLSAFE\nBLOATANGLE 45\nR = ") +
                              c.rule + "\n";
    std::vector<std::string> designs = {c.figure};
    for (const char* other : c.others) designs.push_back(std::string(c.figure) + other);
    for (const std::string& design : designs)
      for (auto [px, py] : {std::pair{"PANELX=1000", "PANELY=1000"}, std::pair{"PANELX=1.9", "PANELY=2.3"}}) {
        SCOPED_TRACE(std::string(c.rule) + " " + px + "\n" + design);
        e2e::TempDir dir;
        compile(dir, "RULES", rules);
        draw(dir, "USE LAYER 4\n" + design);
        RUN_GEOCHK(r, dir, "RULES", "TOP", "OUT", px, py, "HOG=32");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(figures_on(dir.read("OUT.CMD"), 89).count(c.snapped), 1u) << dir.read("OUT.CMD");
      }
  }
}

// Pieces of one figure saved by several panels are joined before a check,
// and vertices just across a seam reach the panel: many panels give the
// errors of one.
TEST(GeochkRun, ADesignCutIntoManyPanelsGivesTheErrorsOfOnePanel) {
  e2e::TempDir one, many;
  compile(one, "RULES", kRules);
  compile(many, "RULES", kRules);
  // The design flattened by the editor: the figures of placed cells cut by
  // panel seams are a matter of the panel reader, tested with it.
  const std::string flat = std::string(kHierarchy) + kUngroupArraysAndCells;
  draw(one, flat);
  draw(many, flat);
  RUN_GEOCHK(a, one, "RULES", "TOP", "OUT");
  RUN_GEOCHK(b, many, "RULES", "TOP", "OUT", "PANELX=2", "PANELY=2");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_NE(many.read("OUT.DLO").find(" panels in cell TOP"), std::string::npos);
  const std::string ac = one.read("OUT.CMD"), bc = many.read("OUT.CMD");
  for (int layer : {61, 62}) EXPECT_EQ(merged_legs(figures_on(ac, layer)), merged_legs(figures_on(bc, layer))) << layer;
  EXPECT_EQ(figures_on(ac, 70).empty(), false);
}

// Panels whose zones hold thousands of figures: a panel reads of each
// neighbouring zone only the figures near its border, found by their places;
// the spacing errors across the seams, the narrow boxes and the joined
// pieces of figures cut by the seams are those of one panel.
TEST(GeochkRun, ZonesOfThousandsOfFiguresGiveTheErrorsOfOnePanel) {
  std::string design = "USE LAYER 8\n";
  char line[160];
  for (int i = 0; i < 110; ++i)
    for (int j = 0; j < 110; ++j) {
      const double x = 2.0 * i, y = 2.0 * j;
      // Every seventh box reaches within 0.3 of its right neighbour, every
      // eleventh is narrow, every thirteenth has an arm joining it to the
      // box above: long figures that the seams cut.
      const double right = (i * 110 + j) % 7 == 0 ? x + 1.7 : x + 1;
      const double top = (i * 110 + j) % 11 == 0 ? y + 0.3 : y + 1;
      std::snprintf(line, sizeof line, "ADD BOX AT %g %g %g %g\n", x, y, right, top);
      design += line;
      if ((i * 110 + j) % 13 == 0) {
        std::snprintf(line, sizeof line, "ADD BOX AT %g %g %g %g\n", x + 0.2, y + 0.5, x + 0.8, y + 2.5);
        design += line;
      }
    }
  e2e::TempDir one, many;
  compile(one, "RULES", kRules);
  compile(many, "RULES", kRules);
  draw(one, design);
  draw(many, design);
  RUN_GEOCHK(a, one, "RULES", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
  RUN_GEOCHK(b, many, "RULES", "TOP", "OUT", "PANELX=111", "PANELY=111");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_NE(many.read("OUT.DLO").find("2 by 2 panels in cell TOP"), std::string::npos) << many.read("OUT.DLO");
  const std::string ac = one.read("OUT.CMD"), bc = many.read("OUT.CMD");
  for (int layer : {61, 62}) {
    const auto legs = merged_legs(figures_on(ac, layer));
    EXPECT_GT(legs.size(), 1000u) << layer;
    EXPECT_EQ(legs, merged_legs(figures_on(bc, layer))) << layer;
  }
}

double total_area(const std::multiset<Figure>& figures) {
  double sum = 0;
  for (const Figure& f : figures) {
    double twice = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      const Point& a = f[i];
      const Point& b = f[(i + 1) % f.size()];
      twice += double(a.first) * double(b.second) - double(b.first) * double(a.second);
    }
    sum += std::fabs(twice) / 2;
  }
  return sum;  // of figures that do not overlap
}

// The rules and the design run in one panel and in tiny panels of 1.9 by
// 2.3, each in its own directory, with more arguments when given; false (the
// test failed) when a run did not end well.
bool run_in_one_and_tiny_panels(const std::string& rules, const std::string& design, const e2e::TempDir& one,
                                const e2e::TempDir& tiny, const std::vector<std::string>& more = {}) {
  for (const e2e::TempDir* d : {&one, &tiny}) {
    compile(*d, "RULES", rules);
    draw(*d, design);
  }
  auto args = [&](const char* x, const char* y) {
    std::vector<std::string> all = {"RULES", "TOP", "OUT", x, y};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const e2e::RunResult a = run_args("geochk", one, args("PANELX=1000", "PANELY=1000"));
  const e2e::RunResult b = run_args("geochk", tiny, args("PANELX=1.9", "PANELY=2.3"));
  EXPECT_EQ(a.exit_code, 0) << a.out;
  EXPECT_EQ(b.exit_code, 0) << tiny.read("OUT.DLO");
  return a.exit_code == 0 && b.exit_code == 0;
}

// Figures cut by tiny panels near a corner (the chip cut into panels 1.833
// wide from x = -8): the copy of each figure in tiny panels covers what one
// panel's does, within a sliver a tick wide along its edges, and the run
// does not stop.
TEST(GeochkRun, FiguresCutNearAPanelCornerGiveTheResultOfOnePanel) {
  const struct {
    const char* what;
    const char* figure;
    const char* chip;  // the chip's box, on a layer the rules do not read
    const char* panels;
  } cases[] = {
      // The panel's side x = 19.495 crosses a shallow edge 0.0008 below the
      // corner where the edge meets the panel's top y = -4.5: the clip leaves
      // the piece's corner beyond the side, on the edge.
      {"a shallow edge across the side just below the top",
       "ADD POLYGON AT (18.9,-4.6) (18.4,-3.2) (18.4,-2.0) (19.5,-4.5)", "ADD BOX AT -8 -13.5 36 36",
       "24 by 22 panels"},
      // The corner (-2.5, 20.1) lies a tick beyond the side x = -2.501: the
      // piece left of it has a vertex 0.0024 down that side, which smoothing
      // removes; the long edge after it must not be pulled onto the side.
      {"a corner a tick beyond the side",
       "ADD POLYGON AT (-2.5,20.1) (-3.3,17.9) (-4.9,17.7) (-4.4,19.5)", "ADD BOX AT -8 -8 36 36",
       "24 by 20 panels"},
  };
  const std::string rules = "INPUT LAYERS {\n  1 A\n}\nOUTPUT LAYER 80 R\nALLSAFE\nR = A\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string design =
        std::string("USE LAYER 1\n") + c.figure + "\nUSE LAYER 5\n" + c.chip + "\n";
    e2e::TempDir one, tiny;
    if (!run_in_one_and_tiny_panels(rules, design, one, tiny)) continue;
    EXPECT_NE(tiny.read("OUT.DLO").find(std::string(c.panels) + " in cell TOP"), std::string::npos)
        << tiny.read("OUT.DLO");
    const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 80);
    const std::multiset<Figure> pieces = figures_on(tiny.read("OUT.CMD"), 80);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_GT(pieces.size(), 1u);
    EXPECT_NEAR(total_area(pieces), total_area(whole), total_length(whole) * 1) << tiny.read("OUT.CMD");
  }
}

// Two long boxes close together cross every panel of a row from side to
// side: the panels between their ends hold no vertex near the gap, yet the
// quicker spacing method finds the error there as one panel does.
TEST(GeochkRun, AnErrorBetweenEdgesThatCrossAPanelIsFoundInIt) {
  e2e::TempDir one, many;
  for (const e2e::TempDir* d : {&one, &many}) {
    compile(*d, "RULES", kRules);
    draw(*d, "USE LAYER 8\nADD BOX AT 0 10 30 11\nADD BOX AT 0 11.3 30 12.3\n");
  }
  RUN_GEOCHK(a, one, "RULES", "TOP", "OUT");
  RUN_GEOCHK(b, many, "RULES", "TOP", "OUT", "PANELX=4", "PANELY=4");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_NE(many.read("OUT.DLO").find("Quicker min spacing method will be used."), std::string::npos);
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 62);
  EXPECT_EQ(whole, (std::multiset<Figure>{fig({{0, 10.8}, {0, 11}, {30, 11}, {30, 10.8}}),
                                          fig({{0, 11.5}, {0, 11.3}, {30, 11.3}, {30, 11.5}})}));
  EXPECT_EQ(merged_legs(figures_on(many.read("OUT.CMD"), 62)), merged_legs(whole)) << many.read("OUT.CMD");
}

// Spacing errors whose edges lie on seams: panels of 0.1 put seams on both
// sides of the gap (level seams for level boxes, upright ones for upright
// boxes).  The panels on the two sides of a seam both find the legs along
// it, and only one writes them: the figures hold each leg once, as long as
// in one panel, and the error is counted once.  So too for the rings round
// a box in a hole of a frame, 0.2 from its sides, where the hole's side
// lies on a seam and the rest of both rings in the panel above it or on its
// left.
TEST(GeochkRun, ErrorLegsAlongASeamAreWrittenOnce) {
  const struct {
    const char* what;
    const char* design;
    std::vector<std::string> panels;
    double length;  // of the error's figures, thousandths
  } cases[] = {
      // One error: its two sides of 30, each with its two ends of 0.2.
      {"level seams", "USE LAYER 8\nADD BOX AT 0 10 30 11\nADD BOX AT 0 11.3 30 12.3\n", {"PANELX=40", "PANELY=0.1"},
       2 * 30400},
      {"upright seams", "USE LAYER 8\nADD BOX AT 10 0 11 30\nADD BOX AT 11.3 0 12.3 30\n", {"PANELX=0.1", "PANELY=40"},
       2 * 30400},
      // The ring of the hole (10,10)-(11,11) on the seam y=10, and that of
      // the box: sides of 1 and 0.6.
      {"ring on a level seam",
       "USE LAYER 8\nADD BOX AT 0 0 30 1\nADD BOX AT 9 9 12 10\nADD BOX AT 9 11 12 12.5\nADD BOX AT 9 9 10 12.5\n"
       "ADD BOX AT 11 9 12 12.5\nADD BOX AT 10.2 10.2 10.8 10.8\n",
       {"PANELX=40", "PANELY=1.25"}, 4 * 1000 + 4 * 600},
      // The ring of the hole (9.5,10)-(10.5,11) on the seam x=10.5.
      {"ring on an upright seam",
       "USE LAYER 8\nADD BOX AT 0 0 30 1\nADD BOX AT 8.5 9 11.5 10\nADD BOX AT 8.5 11 11.5 12\nADD BOX AT 8.5 9 9.5 12\n"
       "ADD BOX AT 10.5 9 11.5 12\nADD BOX AT 9.7 10.2 10.3 10.8\n",
       {"PANELX=1.5", "PANELY=40"}, 4 * 1000 + 4 * 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir one, many;
    for (const e2e::TempDir* d : {&one, &many}) {
      compile(*d, "RULES", kRules);
      draw(*d, c.design);
    }
    RUN_GEOCHK(a, one, "RULES", "TOP", "OUT");
    std::vector<std::string> args = {"RULES", "TOP", "OUT"};
    args.insert(args.end(), c.panels.begin(), c.panels.end());
    const e2e::RunResult b = run_args("geochk", many, args);
    ASSERT_EQ(a.exit_code, 0) << a.out;
    ASSERT_EQ(b.exit_code, 0) << b.out;
    const std::string whole = one.read("OUT.CMD"), pieces = many.read("OUT.CMD");
    ASSERT_EQ(total_length(figures_on(whole, 62)), c.length) << whole;
    EXPECT_EQ(total_length(figures_on(pieces, 62)), total_length(figures_on(whole, 62))) << pieces;
    EXPECT_EQ(merged_legs(figures_on(pieces, 62)), merged_legs(figures_on(whole, 62))) << pieces;
    EXPECT_NE(whole.find("GLOBAL #DRC.LOG.ERROR.COUNT=1\n"), std::string::npos) << whole;
    EXPECT_NE(pieces.find("GLOBAL #DRC.LOG.ERROR.COUNT=1\n"), std::string::npos) << pieces;
  }
}

// The length (thousandths) of the legs of `from` farther than 4 thousandths
// from every leg of `to`, sampled every 5.
double uncovered_length(const std::multiset<Figure>& from, const std::multiset<Figure>& to) {
  auto distance = [](double x, double y, const Point& a, const Point& b) {
    const double dx = double(b.first - a.first), dy = double(b.second - a.second);
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - double(a.first)) * dx + (y - double(a.second)) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (double(a.first) + t * dx), y - (double(a.second) + t * dy));
  };
  double lost = 0;
  for (const Figure& f : from)
    for (size_t i = 0; i + 1 < f.size(); ++i) {
      const double len = std::hypot(double(f[i + 1].first - f[i].first), double(f[i + 1].second - f[i].second));
      const int steps = std::max(1, int(std::ceil(len / 5)));
      for (int k = 0; k <= steps; ++k) {
        const double x = double(f[i].first) + (double(f[i + 1].first - f[i].first) * k) / steps;
        const double y = double(f[i].second) + (double(f[i + 1].second - f[i].second) * k) / steps;
        bool near = false;
        for (const Figure& g : to)
          for (size_t j = 0; j + 1 < g.size() && !near; ++j) near = distance(x, y, g[j], g[j + 1]) <= 4;
        if (!near && k > 0) lost += len / steps;
      }
    }
  return lost;
}

// A slanted edge of A passes the corner of a box of B: two errors along it
// (one from each side of the box at the corner) end at the same point of
// the circle around the corner, beyond the seams x = 19.495 and y = 14.427
// of tiny panels.  The panel there cuts both to the same piece, which it
// writes as that line; joined as two it folded back on itself and was lost.
// On the edge's carrier the two are one line along it in one panel.
TEST(GeochkRun, SpacingErrorsCutToOnePieceBeyondASeamAreWrittenThere) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 E_SPACE2\nALLSAFE\n"
      "E_SPACE2 = MIN_SPACING(A, B, 0.4)\n";
  const std::string design =
      "USE LAYER 1\nADD POLYGON AT (18.6,14.1) (19.4,14.9) (19.7,14.6) (17.7,12.4)\n"
      "USE LAYER 2\nADD BOX AT 18.8 13.6 19.4 14.1\nUSE LAYER 5\nADD BOX AT -8 -8 36 39.1\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny));
  EXPECT_NE(tiny.read("OUT.DLO").find("24 by 21 panels in cell TOP"), std::string::npos) << tiny.read("OUT.DLO");
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 63);
  const std::multiset<Figure> pieces = figures_on(tiny.read("OUT.CMD"), 63);
  ASSERT_EQ(whole.count(fig({{19.573, 14.461}, {18.526, 13.309}})), 1u) << one.read("OUT.CMD");
  EXPECT_LT(uncovered_length(whole, pieces), 20) << tiny.read("OUT.CMD");
  EXPECT_LT(uncovered_length(pieces, whole), 20) << tiny.read("OUT.CMD");
}

// A narrow pinch where a triangle of CELL1 meets a triangle of CELL2 (placed
// in it turned), CELL2 placed twice: the panels of CELL2 cut the long side
// of its triangle at a vertex rounded a third of a unit off the side.  The
// parent reads A as polygons and joins the pieces again: with the kink left
// in, the crossings with the other triangle moved a unit and the width line
// at the pinch went to another edge in small panels.  The side is one line
// again, and the width lines are those of one panel.  (Beyond the pinch,
// the other triangle's side goes on along the line of its short piece at
// the tip: on that line, however the crossings were rounded, it gives the
// tip's side no width line.)
TEST(GeochkRun, WidthLinesAtAPinchOfAPlacedCellsCutTriangleAreThoseOfOnePanel) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\nOUTPUT LAYER 84 R_NOTOR\nOUTPUT LAYER 85 R_COPY\n"
      "OUTPUT ERROR LAYER 60 E_WIDTH\nALLSAFE\nR_NOTOR = NOT B OR C\nR_COPY = D\nE_WIDTH = MIN_WIDTH(A, 0.5)\n";
  const std::string design =
      "EDIT CELL CELL1\n"
      "USE LAYER 2\nADD POLYGON AT (6.6,3.8) (7.0,3.8) (7.0,3.3) (6.6,3.3)\n"
      "USE LAYER 1\nADD POLYGON AT (2.9,2.8) (3.3,2.7) (0.6,1.0)\n"
      "ADD POLYGON AT (5.0,5.1) (5.6,5.1) (5.6,4.2) (5.0,4.2)\n"
      "USE LAYER 3\nADD POLYGON AT (1.9,4.4) (2.1,4.4) (2.1,4.2) (1.9,4.2)\n"
      "USE LAYER 2\nADD POLYGON AT (3.4,6.4) (6.5,6.4) (6.5,5.1) (3.4,5.1)\n"
      "USE LAYER 3\nADD POLYGON AT (1.2,2.3) (1.5,2.3) (1.5,1.9) (1.2,1.9)\n"
      "EXIT\n"
      "EDIT CELL CELL2\n"
      "USE LAYER 4\nADD POLYGON AT (0.6,6.4) (0.6,7.3) (1.5,6.4)\n"
      "USE LAYER 1\nADD POLYGON AT (5.2,1.5) (5.4,1.5) (5.4,0.5) (5.2,0.5)\n"
      "ADD POLYGON AT (5.4,5.3) (5.6,5.1) (5.4,4.9) (5.2,5.1)\n"
      "USE LAYER 3\nADD POLYGON AT (4.1,4.1) (4.1,3.1) (3.8,4.2)\n"
      "USE LAYER 2\nADD POLYGON AT (0.2,6.7) (0.9,6.7) (0.9,5.2) (0.2,5.2)\n"
      "USE LAYER 1\nADD POLYGON AT (1.0,4.8) (2.3,4.7) (0.5,3.1)\n"
      "ADD CELL CELL1 R 2 AT 3.9 1.1\n"
      "EXIT\n"
      "ADD CELL CELL2 R 3 AT 14.6 5.7\nADD CELL CELL2 MX AT 25.1 17.4\nADD CELL CELL1 AT 18.2 2.2\n";
  e2e::TempDir one, small;
  for (const e2e::TempDir* d : {&one, &small}) {
    compile(*d, "RULES", rules);
    draw(*d, design);
  }
  RUN_GEOCHK(a, one, "RULES", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
  RUN_GEOCHK(b, small, "RULES", "TOP", "OUT", "PANELX=7.3", "PANELY=6.1");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  ASSERT_EQ(b.exit_code, 0) << b.out;
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 60);
  const std::multiset<Figure> pieces = figures_on(small.read("OUT.CMD"), 60);
  ASSERT_EQ(whole.count(fig({{21.1, 5}, {19.316, 3.604}})), 1u) << one.read("OUT.CMD");
  EXPECT_EQ(whole.count(fig({{19.235, 3.474}, {19.3, 3.4}})), 0u) << one.read("OUT.CMD");
  EXPECT_LT(uncovered_length(whole, pieces), 20) << small.read("OUT.CMD");
  EXPECT_LT(uncovered_length(pieces, whole), 20) << small.read("OUT.CMD");
}

// A triangle of B in a cell, turned and mirrored, whose long side the cell's
// panels cut at a vertex rounded off it, and a triangle of B of the parent
// over that side: the parent keeps what the cell's triangle leaves of its
// own, two pieces bounded by the side.  A tiny panel of the parent read the
// cell's pieces again through their cut where the window had given them
// already; twice over, the side's lines met more lines than their own at the
// cut and stayed in pieces, the kink kept the parent's upper piece apart,
// and the side inside the merged B was a spacing error part to the cell's A.
TEST(GeochkRun, ACellsCutFigureUnderAFigureOfTheParentIsReadOnceAndJoinsIt) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 E_SPACE2\nALLSAFE\nE_SPACE2 = MIN_SPACING(A, B, 0.4)\n";
  const std::string design =
      "EDIT CELL CELL1\nUSE LAYER 2\nADD POLYGON AT (0.7,5.7) (1.6,5.7) (1.6,4.8) (0.7,4.8)\n"
      "ADD POLYGON AT (4.8,4.3) (4.9,2.2) (3.4,4.4)\n"
      "USE LAYER 1\nADD POLYGON AT (4.6,3.6) (3.2,5.0) (4.2,5.0) (5.6,3.6)\n"
      "USE LAYER 5\nADD BOX AT 0.3 0.5 7.0 6.5\nEXIT\n"
      "USE LAYER 2\nADD POLYGON AT (14.5,7.7) (14.5,9.0) (15.8,7.7)\n"
      "USE LAYER 5\nADD BOX AT -8 -8 36 36\nADD CELL CELL1 R 1 MX AT 11.7 3.4\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny, {"HOG=32", "NOFLATTEN"}));
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 63);
  const std::multiset<Figure> pieces = figures_on(tiny.read("OUT.CMD"), 63);
  ASSERT_EQ(whole.count(fig({{14.9, 8.6}, {15.265, 8.235}, {16, 8.2}, {16.1, 6.8}})), 1u) << one.read("OUT.CMD");
  EXPECT_LT(uncovered_length(whole, pieces), 20) << tiny.read("OUT.CMD");
  EXPECT_LT(uncovered_length(pieces, whole), 20) << tiny.read("OUT.CMD");
}

// A gate with a pad across it, a tick over a panel seam: the seam cuts a
// piece a tick wide off the gate beside the pad.  That piece is part of the
// gate, not a sliver to drop: the gate joined from both panels keeps its
// width, and the width rule it meets exactly reports nothing.  The chip box
// (layer 6, not read) puts the seam of two panels at 1.125.
TEST(GeochkRun, AFigureATickOverAPanelSeamKeepsItsWidth) {
  const std::string rules =
      "INPUT LAYERS {\n  5 POLY\n}\nOUTPUT ERROR LAYER 64 POLY_WIDTH\nALLSAFE\n"
      "POLY_WIDTH = MIN_WIDTH(POLY, 0.13)\n";
  const struct {
    const char* what;
    const char* design;
    const char* panels;
    std::vector<std::string> options;
  } cases[] = {
      {"a vertical gate a tick left of a seam across x",
       "USE LAYER 5\nADD BOX AT 1.124 0 1.254 3.48\nADD BOX AT 1.054 1.535 1.324 1.805\n"
       "USE LAYER 6\nADD BOX AT 0 -1 2.25 4\n",
       "2 by 1 panels", {"PANELX=1.125", "PANELY=5"}},
      {"a horizontal gate a tick below a seam across y",
       "USE LAYER 5\nADD BOX AT 0 1.124 3.48 1.254\nADD BOX AT 1.535 1.054 1.805 1.324\n"
       "USE LAYER 6\nADD BOX AT -1 0 4 2.25\n",
       "1 by 2 panels", {"PANELX=5", "PANELY=1.125"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir one, two;
    for (const e2e::TempDir* d : {&one, &two}) {
      compile(*d, "RULES", rules);
      draw(*d, c.design);
    }
    RUN_GEOCHK(a, one, "RULES", "TOP", "OUT");
    std::vector<std::string> args = {"RULES", "TOP", "OUT"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::RunResult b = run_args("geochk", two, args);
    ASSERT_EQ(a.exit_code, 0) << a.out;
    ASSERT_EQ(b.exit_code, 0) << b.out;
    EXPECT_NE(two.read("OUT.DLO").find(std::string(c.panels) + " in cell TOP"), std::string::npos)
        << two.read("OUT.DLO");
    EXPECT_TRUE(figures_on(one.read("OUT.CMD"), 64).empty());
    EXPECT_TRUE(figures_on(two.read("OUT.CMD"), 64).empty()) << two.read("OUT.CMD");
  }
}

// A box exactly 3 below the low corner of a slanted figure of B: that
// corner is within MAX_SPACING's distance, which counts inclusive, so the
// box is no error, in one panel as in tiny panels, where a seam's cut
// through the slanted side, rounded onto the grid, turns that side a little.
TEST(GeochkRun, AFigureExactlyAtTheMaximumSpacingIsWithinItInEveryPanelling) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 72 E_MAXSP\nALLSAFE\nE_MAXSP = MAX_SPACING(A, B, 3)\n";
  const std::string design =
      "USE LAYER 1\nADD BOX AT 11.6 15.1 12.6 15.4\nUSE LAYER 2\n"
      "ADD POLYGON AT (9.4,20.6) (11.9,18.4) (11.1,18.5) (9.4,19.9)\nUSE LAYER 5\nADD BOX AT -8 -8 36 36\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny));
  EXPECT_NE(tiny.read("OUT.DLO").find("24 by 20 panels in cell TOP"), std::string::npos) << tiny.read("OUT.DLO");
  EXPECT_TRUE(figures_on(one.read("OUT.CMD"), 72).empty()) << one.read("OUT.CMD");
  EXPECT_TRUE(figures_on(tiny.read("OUT.CMD"), 72).empty()) << tiny.read("OUT.CMD");
}

// The thin tip of a slanted triangle in a cell, cut off by a seam of tiny
// panels: the cell's stored piece, the parent's merge of the pieces and the
// parent's smoothing keep the tip, so that BOUNDS selects the triangle, whole,
// as in one panel.
TEST(GeochkRun, TheThinTipOfAFigureInACellSurvivesTinyPanels) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\nOUTPUT LAYER 80 S_BOUNDS\nALLSAFE\n"
      "S_BOUNDS = BOUNDS(C, (1:3, 1:4))\n";
  const std::string design =
      "EDIT CELL CELL1\nUSE LAYER 3\nADD POLYGON AT (2.5,5.1) (3.2,3.7) (2.2,5.6)\n"
      "USE LAYER 4\nADD BOX AT 0 0 0.2 0.2\nADD BOX AT 6.3 5.4 6.5 5.6\nEXIT\n"
      "ADD CELL CELL1 AT 1 1\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny, {"HOG=32", "NOFLATTEN"}));
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 80);
  ASSERT_EQ(whole, (std::multiset<Figure>{fig({{3.2, 6.6}, {3.5, 6.1}, {4.2, 4.7}})}));
  const std::multiset<Figure> pieces = figures_on(tiny.read("OUT.CMD"), 80);
  ASSERT_FALSE(pieces.empty()) << tiny.read("OUT.CMD");
  EXPECT_NEAR(total_area(pieces), total_area(whole), total_length(whole) * 1) << tiny.read("OUT.CMD");
  // The tip itself is there, not only the figure above the seam.
  bool tip = false;
  for (const Figure& f : pieces)
    for (const Point& p : f) tip = tip || p == Point{4200, 4700};
  EXPECT_TRUE(tip) << tiny.read("OUT.CMD");
}

// ISLANDS keeps the topmost figure, of two whose tops are level the one
// further left: in a turned cell, a box, and a box crossed by a slanted
// figure that reaches as high, and whose box reaches further left.  Tiny
// panels store the second figure in pieces, of which the one at the top
// lies right of the first box: the figure is still judged by its whole box,
// and the first box is the island, as in one panel.
TEST(GeochkRun, IslandsJudgesAFigureStoredInPiecesByItsWholeBox) {
  const std::string rules =
      "INPUT LAYERS {\n  2 B\n}\nOUTPUT LAYER 91 R_ISLANDS\nALLSAFE\nR_ISLANDS = ISLANDS(B)\n";
  const std::string design =
      "EDIT CELL CELL2\nUSE LAYER 2\nADD BOX AT 0 3.1 1 3.7\nADD BOX AT 1.5 2.5 3.7 5.7\n"
      "ADD POLYGON AT (1.7,3.8) (0.0,5.5) (1.1,5.5) (2.8,3.8)\nEXIT\n"
      "ADD CELL CELL2 R 3 AT 4.3 23.2\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny, {"HOG=32"}));
  const std::multiset<Figure> island = figures_on(one.read("OUT.CMD"), 91);
  ASSERT_EQ(island, (std::multiset<Figure>{fig({{7.4, 22.2}, {8, 22.2}, {8, 23.2}, {7.4, 23.2}})}))
      << one.read("OUT.CMD");
  EXPECT_NEAR(total_area(figures_on(tiny.read("OUT.CMD"), 91)), total_area(island), 1e-6) << tiny.read("OUT.CMD");
}

// ISLANDS of a placed cell's triangle and diamond, which the placement's
// quarter turn or mirror puts level at the top and the left: the diamond,
// whose box ends further left, is the topmost figure and the triangle the
// island, in the hierarchy as in its flattened copy, which stores the two
// in another order.
TEST(GeochkRun, IslandsOfFiguresLevelAtTheTopAndLeftAreAlikeInTheHierarchyAndItsFlattenedCopy) {
  const char* rules = "INPUT LAYERS {\n  2 B\n}\nOUTPUT LAYER 91 R_ISLANDS\nALLSAFE\nR_ISLANDS = ISLANDS(B)\n";
  const std::string cell =
      "EDIT CELL C\nUSE LAYER 2\nADD POLYGON AT (2.4,3.3) (3.3,1.5) (1.1,3.3)\n"
      "ADD POLYGON AT (3.0,3.3) (3.3,3.0) (3.0,2.7) (2.7,3.0)\nEXIT\n";
  const struct {
    const char* placement;
    Figure island;
  } cases[] = {
      {"R 1", fig({{3.5, 8.3}, {1.7, 6.1}, {1.7, 7.4}})},
      {"MX", fig({{2.6, 8.3}, {3.9, 8.3}, {1.7, 6.5}})},
  };
  for (const auto& c : cases) {
    const HierAndFlat out =
        run_hier_and_flat(rules, cell + "ADD CELL C " + c.placement + " AT 5 5\n", kUngroupCells);
    EXPECT_EQ(figures_on(out.flat, 91), std::multiset<Figure>{c.island}) << c.placement << "\n" << out.flat;
    EXPECT_EQ(figures_on(out.hier, 91), std::multiset<Figure>{c.island}) << c.placement << "\n" << out.hier;
  }
}

// A box and a triangle of a placed cell meet at a point only: the box's
// corner lies on the triangle's slanted side, which runs through a grid
// point every 0.012 up.  A seam of the panels at y = 5.2 cuts that side, and
// the clip of the piece stored for the next pass rounds the cut to
// (8.633,5.2), a fraction of a unit outside the triangle: the piece's side
// passes a fraction of a unit beside the corner, and the box's pieces and
// the triangle's cross there in a sliver.  IS_BOX, BOUNDS and RECTANGLES
// must not take that for area the two share, or the box is taken for part
// of one figure with the triangle: no box, bounds too large, no rectangle.
// - The box's corner (8.6,4.8), in a cell, in tiny panels: the panel holds
//   the triangle's pieces on both sides of the cut, and the side is set
//   straight again before the figures are judged.
// - The corner (8.52,3.84), in panels 1.1 high: the panel below y = 4.1
//   reads the triangle's lower piece without the one above the cut, so
//   nothing sets its side straight there.
// In one panel and in the panels the box is a box.
TEST(GeochkRun, ABoxWhoseCornerTouchesASlantedSideStaysABoxInPanels) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT LAYER 80 R_SHRINK\nOUTPUT LAYER 81 S_BOX\n"
      "OUTPUT LAYER 82 S_BOUNDS\nOUTPUT ERROR LAYER 60 E_RECT\nALLSAFE\nR_SHRINK = SHRINK(B, 0.2)\n"
      "S_BOX = IS_BOX(A, (0.5:2, 0.5:2))\nS_BOUNDS = BOUNDS(A, (0.5:1, 0.5:1))\n"
      "E_RECT = RECTANGLES(A, (0.5:3, 0.5:3))\n";
  const std::string triangle =
      "EDIT CELL CELL2\nUSE LAYER 1\nADD POLYGON AT (4.5,2.2) (5.8,0.9) (3.4,1.1)\nEXIT\n"
      "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\nADD CELL CELL2 R 3 AT 7.6 9.4\n";
  const struct {
    const char* what;
    std::string box;  // the design's box
    int left, right, bottom, top;  // the box's
    const char *x, *y;  // the panels
    const char* panels;
  } cases[] = {
      {"a cell's box in tiny panels",
       "EDIT CELL CELL1\nUSE LAYER 1\nADD POLYGON AT (0.4,0.9) (1.3,0.9) (1.3,0.1) (0.4,0.1)\nEXIT\n"
       "ADD CELL CELL1 R 2 AT 9.0 5.7\n",
       7700, 8600, 4800, 5600, "PANELX=1.9", "PANELY=2.3", "24 by 20 panels in cell TOP"},
      {"a box below the cut, in panels 1.1 high",
       "USE LAYER 1\nADD POLYGON AT (7.62,4.64) (8.52,4.64) (8.52,3.84) (7.62,3.84)\n", 7620, 8520, 3840, 4640,
       "PANELX=2.5", "PANELY=1.1", "18 by 40 panels in cell TOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir one, cut;
    for (const e2e::TempDir* d : {&one, &cut}) {
      compile(*d, "RULES", rules);
      draw(*d, triangle + c.box);
    }
    const e2e::RunResult a = run_args("geochk", one, {"RULES", "TOP", "OUT", "PANELX=1000", "PANELY=1000", "HOG=32"});
    const e2e::RunResult b = run_args("geochk", cut, {"RULES", "TOP", "OUT", c.x, c.y, "HOG=32"});
    ASSERT_EQ(a.exit_code, 0) << a.out;
    ASSERT_EQ(b.exit_code, 0) << cut.read("OUT.DLO");
    EXPECT_NE(cut.read("OUT.DLO").find(c.panels), std::string::npos) << cut.read("OUT.DLO");
    const double l = c.left / 1000.0, r = c.right / 1000.0, bo = c.bottom / 1000.0, t = c.top / 1000.0;
    // IS_BOX and BOUNDS select the box; RECTANGLES reports the triangle, not
    // a rectangle, and only it.
    const struct {
      int layer;
      Figure figure;
      int left, right, bottom, top;  // its box
    } outputs[] = {
        {81, fig({{l, t}, {r, t}, {r, bo}, {l, bo}}), c.left, c.right, c.bottom, c.top},
        {82, fig({{l, t}, {r, t}, {r, bo}, {l, bo}}), c.left, c.right, c.bottom, c.top},
        {60, fig({{8.5, 3.6}, {9.8, 4.9}, {8.7, 6}}), 8500, 9800, 3600, 6000},
    };
    for (const auto& o : outputs) {
      SCOPED_TRACE(o.layer);
      const std::multiset<Figure> whole = {o.figure};
      EXPECT_EQ(figures_on(one.read("OUT.CMD"), o.layer), whole) << one.read("OUT.CMD");
      const std::multiset<Figure> pieces = figures_on(cut.read("OUT.CMD"), o.layer);
      EXPECT_NEAR(total_area(pieces), total_area(whole), total_length(whole) * 1) << cut.read("OUT.CMD");
      for (const Figure& f : pieces)
        for (const Point& p : f)
          EXPECT_TRUE(p.first >= o.left && p.first <= o.right && p.second >= o.bottom && p.second <= o.top)
              << p.first << "," << p.second;
    }
  }
}

// Slanted sides that the seams of tiny panels cut, snapped as in one panel.
// - A triangle whose long side runs through many points of the internal
//   grid, cut at x = 15.829 between two of them and saved by the sizing pass
//   for the next one: SNAP45 takes the side's saved pieces, and whatever the
//   cut left of them at the seam, for the one side it is, with no corner
//   where the seam cut it (a clip that kept the side's grid points beside the
//   cut as vertices bent it there).
// - A placed cell's thin triangle whose tip a seam cuts off between two grid
//   points of both long sides (steps of (3, 1)): on the tip's side the upper
//   side runs to its grid point and steps to the rounded cut; beyond the seam
//   the side's next grid point lies on the cut's row, so that piece begins
//   with a level step of one unit, which no line holds.  Joined again for
//   SNAP, the tip's side must go on across that step to the piece beyond:
//   left ending at the cut, with the cut's edges there taken away, the tip
//   was lost and the triangle snapped to another corner.
TEST(GeochkRun, SlantedSidesCutBySeamsSnapAsInOnePanel) {
  const struct {
    const char* what;
    const char* rules;
    const char* design;
    int layer;
    Figure snapped;
  } cases[] = {
      {"a long side through many grid points",
       "INPUT LAYERS {\n  2 B\n  4 D\n}\nOUTPUT LAYER 80 R_SHRINK\nOUTPUT LAYER 81 R_SNAP45\nALLSAFE\n"
       "BLOATANGLE 45\nR_SHRINK = SHRINK(B, 0.2)\nR_SNAP45 = SNAP45(D, 0.5)\n",
       "USE LAYER 4\nADD POLYGON AT (16.7,14.7) (16.6,14.1) (14.9,14.1)\nUSE LAYER 2\nADD BOX AT 1 1 2 2\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n",
       81, fig({{16.5, 14.5}, {16.5, 14}, {15, 14}})},
      {"a thin tip cut beside a level step",
       "INPUT LAYERS {\n  3 C\n}\nOUTPUT LAYER 88 R_SNAP\nALLSAFE\nR_SNAP = SNAP(C, 0.5)\n",
       "EDIT CELL CELL1\nUSE LAYER 3\nADD POLYGON AT (4.7,5.0) (5.1,4.7) (4.0,2.9)\nEXIT\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\nADD CELL CELL1 R 1 MX AT 20.1 5.7\n",
       88, fig({{25, 11}, {25, 10.5}, {23, 9.5}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir one, tiny;
    ASSERT_TRUE(run_in_one_and_tiny_panels(c.rules, c.design, one, tiny, {"HOG=32"}));
    EXPECT_NE(tiny.read("OUT.DLO").find("24 by 20 panels in cell TOP"), std::string::npos) << tiny.read("OUT.DLO");
    const std::multiset<Figure> snapped = {c.snapped};
    EXPECT_EQ(figures_on(one.read("OUT.CMD"), c.layer), snapped) << one.read("OUT.CMD");
    EXPECT_EQ(figures_on(tiny.read("OUT.CMD"), c.layer), snapped) << tiny.read("OUT.CMD");
  }
}

// The error count line of a run log.
std::string error_count_of(const std::string& log) {
  const size_t at = log.find("***Error count=");
  return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

// Thin triangles whose two long sides meet at the tip: in one panel those
// sides are adjacent and not measured across, so that the taper is no width
// error.  Tiny panels cut the triangles, in the main cell and in the panels
// of a placed cell, so that in a piece the two sides meet only beyond what
// the panel reads: the piece is measured across in the repass, whole, and
// gives no error either.  A thin strip across the seams is an error in both.
TEST(GeochkRun, TheTaperOfAThinTriangleCutBySeamsIsNoWidthError) {
  const std::string rules =
      "INPUT LAYERS {\n  2 B\n}\nOUTPUT ERROR LAYER 60 E_WIDTH\nOUTPUT ERROR LAYER 69 E_WIDTHL\nALLSAFE\n"
      "E_WIDTH = MIN_WIDTH(B, 0.4)\nE_WIDTHL = MIN_WIDTH(B, 0.4 /LENGTH=0.5 /~DET)\n";
  const struct {
    const char* what;
    const char* design;
    size_t errors;  // error figures of each rule
  } cases[] = {
      {"a triangle of the main cell", "USE LAYER 2\nADD POLYGON AT (24.3,23.3) (24.2,22.8) (22.8,21.4)\n", 0},
      {"a triangle of a cell placed twice",
       "EDIT CELL CELL2\nUSE LAYER 2\nADD POLYGON AT (5.0,1.6) (5.0,1.2) (3.8,3.3)\nEXIT\n"
       "ADD CELL CELL2 R 1 MX AT 4.8 25.1\nADD CELL CELL2 R 1 MY AT 0.8 10.3\n",
       0},
      {"a thin strip", "USE LAYER 2\nADD BOX AT 0.1 10.1 8.1 10.4\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir one, tiny;
    if (!run_in_one_and_tiny_panels(rules, std::string(c.design) + "USE LAYER 5\nADD BOX AT -8 -8 36 36\n", one,
                                    tiny))
      continue;
    const std::string a = one.read("OUT.CMD"), b = tiny.read("OUT.CMD");
    for (int layer : {60, 69}) {
      EXPECT_EQ(figures_on(a, layer).size(), c.errors) << layer << "\n" << a;
      EXPECT_EQ(merged_legs(figures_on(b, layer)), merged_legs(figures_on(a, layer))) << layer << "\n" << b;
    }
    EXPECT_EQ(error_count_of(tiny.read("OUT.DLO")), error_count_of(one.read("OUT.DLO")));
  }
}

// A triangle whose top side runs at a slope of 1/19 is covered from the
// side by another triangle, so that the top side's short start at the tip,
// 0.47 from the bottom side, and its short end at the far corner remain.
// The end is the start's neighbour line at the far corner, one line with it
// but for the rounding of the crossing where the cover leaves it; the
// start, some ten of the end's lengths out along that line, was a width
// error or none as the crossing rounded, which a box inside both triangles
// decides in one panel and the tiny panels' cuts decide otherwise.  On the
// line the start bounds nothing there: no error, as of the triangle alone.
TEST(GeochkRun, ASideOnTheLineOfAShortNeighbourFarOutIsNoWidthErrorInAnyPanelling) {
  const std::string rules =
      "INPUT LAYERS {\n  1 A\n}\nOUTPUT ERROR LAYER 60 E_WIDTH\nALLSAFE\nE_WIDTH = MIN_WIDTH(A, 0.5)\n";
  const std::string triangles =
      "USE LAYER 1\nADD POLYGON AT (7.1,18.7) (7.1,20.4) (5.4,18.7)\n"
      "ADD POLYGON AT (7.3,18.7) (5.4,18.8) (4.8,18.2)\n";
  for (const char* box : {"", "ADD BOX AT 5.9 18.6 6.6 18.8\n"}) {
    SCOPED_TRACE(*box ? "with the box" : "without the box");
    e2e::TempDir one, tiny;
    if (!run_in_one_and_tiny_panels(rules, triangles + box + "USE LAYER 5\nADD BOX AT -8 -8 36 36\n", one, tiny))
      continue;
    EXPECT_TRUE(figures_on(one.read("OUT.CMD"), 60).empty()) << one.read("OUT.CMD");
    EXPECT_TRUE(figures_on(tiny.read("OUT.CMD"), 60).empty()) << tiny.read("OUT.CMD");
  }
}

// A slanted edge of C passes the corner of a box of D, which gives it an
// error from each of the box's sides near the corner; the rule holds back
// errors shorter than 0.2.  Tiny panels (1.888 wide from x = -11.2) have a
// seam at x = 0.128, which cuts the error 0.1 from its lower end.  Both
// parts lie on the edge's carrier with ends that rounding put off it: cut
// between their own ends they met the seam two units apart, the panel on
// each side kept a different one of the two points, and the short piece,
// joined to nothing at the end of the pass, was dropped as too short.  The
// error is the one line of one panel, counted once.
TEST(GeochkRun, AMinimumLengthJudgesASpacingErrorWholeAcrossASeam) {
  const std::string rules =
      "INPUT LAYERS {\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 71 E_SPACEOUT\nALLSAFE\n"
      "E_SPACEOUT = MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)\n";
  const std::string design =
      "USE LAYER 3\nADD POLYGON AT (1.4,23) (0.7,21.4) (0.2,20.3) (-0.6,20.3)\n"
      "USE LAYER 4\nADD BOX AT 0.1 21.5 0.2 25.3\nUSE LAYER 5\nADD BOX AT -11.2 -8 36 36\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny));
  EXPECT_NE(tiny.read("OUT.DLO").find("25 by 20 panels in cell TOP"), std::string::npos) << tiny.read("OUT.DLO");
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 71);
  const std::multiset<Figure> pieces = figures_on(tiny.read("OUT.CMD"), 71);
  ASSERT_EQ(whole.count(fig({{0.5, 21.785}, {0.068, 21.202}})), 1u) << one.read("OUT.CMD");
  EXPECT_EQ(pieces.size(), whole.size()) << tiny.read("OUT.CMD");
  EXPECT_LT(uncovered_length(whole, pieces), 5) << tiny.read("OUT.CMD");
  EXPECT_LT(uncovered_length(pieces, whole), 5) << tiny.read("OUT.CMD");
  EXPECT_EQ(error_count_of(tiny.read("OUT.DLO")), error_count_of(one.read("OUT.DLO")));
}

// A box of C whose upper right corner lies exactly on the upper right side
// of a diamond of D, the rest of the box inside it: the box's upper left
// corner, 0.283 from the diamond's upper left side, makes an error line of
// 0.19997 along that side, which the rule's minimum length of 0.2 holds
// back in one panel.  Tiny panels have a seam across y at 0.8, 0.0007 below
// the line's upper end.  The piece beyond the seam, shorter than a step of
// the writer's grid, was drawn out to a step before it was held for the end
// of the pass, and joined to the piece below it made the line 0.0003 longer
// than the error: long enough, it was written and counted in tiny panels
// only.
TEST(GeochkRun, AMinimumLengthJudgesAnErrorByItsOwnLengthWhereASeamCutsATickOffIt) {
  const std::string rules =
      "INPUT LAYERS {\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 71 E_SPACEOUT\nALLSAFE\n"
      "E_SPACEOUT = MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)\n";
  const std::string design =
      "USE LAYER 3\nADD POLYGON AT (14.4,0.53) (14.8,0.53) (14.8,0.03) (14.4,0.03)\n"
      "USE LAYER 4\nADD POLYGON AT (14.4,0.93) (14.9,0.43) (14.4,-0.07) (13.9,0.43)\n"
      "USE LAYER 5\nADD BOX AT -8 -8 36 36\n";
  e2e::TempDir one, tiny;
  ASSERT_TRUE(run_in_one_and_tiny_panels(rules, design, one, tiny));
  const std::multiset<Figure> whole = figures_on(one.read("OUT.CMD"), 71);
  EXPECT_FALSE(whole.empty()) << one.read("OUT.CMD");
  EXPECT_EQ(one.read("OUT.CMD").find("(14.271,"), std::string::npos) << one.read("OUT.CMD");
  EXPECT_EQ(figures_on(tiny.read("OUT.CMD"), 71), whole) << tiny.read("OUT.CMD");
  EXPECT_EQ(error_count_of(tiny.read("OUT.DLO")), error_count_of(one.read("OUT.DLO")));
}

// Figures of a cell that the cell's tiny panels store in pieces, read by the
// parent's later passes from what the cell stored.  A panel of the parent
// whose window meets one piece only must read the others too and join them:
// read alone, a piece shows its cut edge as an edge of the figure.  None of
// the figures is an error, in one panel as in tiny panels.
TEST(GeochkRun, FiguresACellStoredInPiecesAreReadWholeByItsParent) {
  struct Case {
    const char* what;
    const char* actions;
    const char* design;
  };
  const Case cases[] = {
      // The cut parts the two sides of a thin wedge, which then face each
      // other closer than the width and closer than the spacing to B.
      {"a wedge cut across both sides",
       "E_WIDTH = MIN_WIDTH(A, 0.5)\nE_SPACEIN = MIN_SPACING(A/IN, B, 0.3)\n",
       "EDIT CELL CELL2\nUSE LAYER 1\nADD POLYGON AT (2.7,3.9) (2.5,3.9) (2.4,6.2)\n"
       "USE LAYER 2\nADD POLYGON AT (1.9,5.8) (2.8,5.8) (3.1,5.5) (3.1,4.7) (2.7,4.3) (1.9,4.3) (1.7,4.5) (1.7,5.6)\n"
       "USE LAYER 4\nADD BOX AT 1.5 1.1 1.7 1.3\nADD BOX AT 6.3 6.4 6.5 6.6\nEXIT\n"
       "ADD CELL CELL2 MX AT 21.6 18.7\n"},
      // Boxes of A and B, one over the other, cut along the same line in a
      // cell placed in a cell: the cut edge of A's piece faces B's.  (Where
      // the boxes overlap their edges cross, an error with CROSS.)
      {"boxes cut along one line",
       "E_SPACE2 = MIN_SPACING(A, B, 0.4 /~C)\n",
       "EDIT CELL CELL1\nUSE LAYER 1\nADD BOX AT 3.9 4.0 4.6 5.2\nADD BOX AT 5.0 0.3 6.1 0.4\n"
       "USE LAYER 2\nADD BOX AT 2.6 4.4 5.6 6.0\nEXIT\n"
       "EDIT CELL CELL2\nUSE LAYER 2\nADD BOX AT 1.2 3.0 5.1 4.5\nADD BOX AT 1.6 1.7 4.5 3.8\n"
       "USE LAYER 1\nADD BOX AT 1.5 5.1 2.3 6.3\nADD CELL CELL1 R 2 AT 4.4 1.8\nEXIT\n"
       "ADD CELL CELL2 R 1 AT 18.4 25.5\n"},
  };
  for (const Case& c : cases) {
    // The checks run after a first pass, so that they read what the cells
    // stored.
    const std::string rules =
        "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 60 E_WIDTH\nOUTPUT ERROR LAYER 63 E_SPACE2\n"
        "OUTPUT ERROR LAYER 70 E_SPACEIN\nOUTPUT LAYER 81 R\nALLSAFE\nR = SHRINK(B, 0.2)\n" +
        std::string(c.actions);
    const std::string design = std::string(c.design) + "USE LAYER 5\nADD BOX AT -8 -8 36 36\n";
    e2e::TempDir one, tiny;
    if (!run_in_one_and_tiny_panels(rules, design, one, tiny, {"HOG=32", "NOFLATTEN"})) {
      ADD_FAILURE() << c.what;
      continue;
    }
    EXPECT_NE(tiny.read("OUT.DLO").find("24 by 20 panels in cell TOP"), std::string::npos) << c.what;
    for (const e2e::TempDir* d : {&one, &tiny}) {
      const std::string cmd = d->read("OUT.CMD");
      for (int layer : {60, 63, 70}) EXPECT_TRUE(figures_on(cmd, layer).empty()) << c.what << "\n" << cmd;
      EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=0\n"), std::string::npos) << c.what << "\n" << cmd;
    }
  }
}

TEST(GeochkRun, ConnectedFiguresAreNoSpacingErrorWithNotConn) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  8 METAL1\n  9 VIA\n  10 METAL2\n}\n"
          "OUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
          "ALLSAFE\n"
          "CONNECT METAL2 METAL1 BY VIA\n"
          "SPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5 /~CONN)\n");
  // P and Q are joined through METAL2; R and S are not.
  draw(dir,
       "USE LAYER 8\nADD BOX AT 0 0 2 2\nADD BOX AT 2.3 0 4.3 2\nADD BOX AT 0 5 2 7\nADD BOX AT 2.3 5 4.3 7\n"
       "USE LAYER 10\nADD BOX AT 0 0 4.3 2\n"
       "USE LAYER 9\nADD BOX AT 0.5 0.5 1 1\nADD BOX AT 3 0.5 3.5 1\n");
  RUN_GEOCHK(r, dir, "RULES", "TOP", "OUT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  EXPECT_EQ(figures_on(cmd, 62), (std::multiset<Figure>{fig({{1.8, 5}, {2, 5}, {2, 7}, {1.8, 7}}),
                                                        fig({{2.5, 5}, {2.3, 5}, {2.3, 7}, {2.5, 7}})}))
      << cmd;
}

// 40 rows of 40 unit squares on METAL1, 0.3 apart in a row and 1 between
// rows: a spacing error between each two neighbours of a row, too many for
// a small memory.
std::string grid_of_boxes() {
  std::string boxes = "USE LAYER 8\n";
  for (int row = 0; row < 40; ++row)
    for (int col = 0; col < 40; ++col) {
      char line[80];
      std::snprintf(line, sizeof line, "ADD BOX AT %g %d %g %d\n", col * 1.3, row * 2, col * 1.3 + 1, row * 2 + 1);
      boxes += line;
    }
  return boxes;
}

// The grid of boxes checked in roomy with the default memory and in tight
// with the given memory options; true when both runs did their job.
::testing::AssertionResult check_grid_twice(const e2e::TempDir& roomy, const e2e::TempDir& tight,
                                            const std::vector<std::string>& options) {
  const std::string boxes = grid_of_boxes();
  for (const e2e::TempDir* d : {&roomy, &tight}) {
    compile(*d, "RULES", kRules);
    draw(*d, boxes);
  }
  RUN_GEOCHK(a, roomy, "RULES", "TOP", "OUT");
  std::vector<std::string> args{"RULES", "TOP", "OUT"};
  args.insert(args.end(), options.begin(), options.end());
  const e2e::RunResult b = run_args("geochk", tight, args);
  if (a.exit_code != 0) return ::testing::AssertionFailure() << "default run: " << a.out;
  if (b.exit_code != 0) return ::testing::AssertionFailure() << "bounded run: " << b.out;
  return ::testing::AssertionSuccess();
}

// A panel whose layers do not fit the memory given with USE= fails in the
// check and is run again in smaller pieces: the errors are those of a run
// with memory enough, each written once.
TEST(GeochkRun, APanelThatFailsIsRetriedWithoutDuplicatedFigures) {
  e2e::TempDir roomy, tight;
  ASSERT_TRUE(check_grid_twice(roomy, tight, {"USE=2000"}));
  EXPECT_NE(tight.read("OUT.DLO").find("Failure"), std::string::npos) << "the whole-chip panel should fail";
  const std::multiset<Figure> expected = figures_on(roomy.read("OUT.CMD"), 62);
  EXPECT_EQ(expected.size(), size_t(39 * 40 * 2));
  EXPECT_EQ(merged_legs(figures_on(tight.read("OUT.CMD"), 62)), merged_legs(expected));
  // Pieces of a figure cut at a seam add up to it; a figure written twice
  // would add its length again.
  EXPECT_EQ(total_length(figures_on(tight.read("OUT.CMD"), 62)), total_length(expected)) << "no figure written twice";
}

// The automatic panel size comes from the main memory the run is given:
// MAINHOG= lowers it, and the vertices of the main cell are counted in the
// input pass, so the smaller budget cuts the chip into panels from the
// start.  The errors are those of the default run.
TEST(GeochkRun, TheAutomaticPanelSizeFollowsTheMainMemoryGiven) {
  e2e::TempDir roomy, tight;
  ASSERT_TRUE(check_grid_twice(roomy, tight, {"MAINHOG=1"}));
  const std::string roomy_log = roomy.read("OUT.DLO"), tight_log = tight.read("OUT.DLO");
  // 1,600 boxes of 4 vertices.
  EXPECT_NE(roomy_log.find("Cell TOP has approximately 6400 vertices"), std::string::npos) << roomy_log;
  EXPECT_NE(roomy_log.find("1 by 1 panels in cell TOP"), std::string::npos) << roomy_log;
  // 5,000 vertices for each megabyte of main memory.
  EXPECT_NE(tight_log.find("Setting 5000 average vertices/panel"), std::string::npos) << tight_log;
  EXPECT_EQ(tight_log.find("1 by 1 panels in cell TOP"), std::string::npos) << tight_log;
  const std::multiset<Figure> expected = figures_on(roomy.read("OUT.CMD"), 62);
  EXPECT_EQ(expected.size(), size_t(39 * 40 * 2));
  EXPECT_EQ(merged_legs(figures_on(tight.read("OUT.CMD"), 62)), merged_legs(expected));
  EXPECT_EQ(total_length(figures_on(tight.read("OUT.CMD"), 62)), total_length(expected));
}

// The error count of a design whose error figures are cut by panel seams
// into many pieces: a spacing error along two long boxes, a width error down
// a thin one and a polygon of an error layer.  It counts the errors as one
// panel does, in the summary, in each rule's line and in the result variable
// the editor reads; the banner at MAXCOUNT counts them so too.
TEST(GeochkRun, TheErrorCountCountsErrorsNotTheirPiecesAcrossPanels) {
  const std::string layers =
      "INPUT LAYERS {\n  8 METAL1\n  9 VIA\n}\nOUTPUT ERROR LAYER 61 WIDTH_ERRORS\nOUTPUT ERROR LAYER 62 SPACE_ERRORS\n"
      "OUTPUT ERROR LAYER 63 BAD\nALLSAFE\n";
  const std::string checks =
      "WIDTH_ERRORS = MIN_WIDTH(METAL1, 0.5)\nSPACE_ERRORS = MIN_SPACING(METAL1, METAL1, 0.5)\nBAD = METAL1 AND VIA\n";
  const std::string rules = layers + checks;
  const std::string design =
      "USE LAYER 8\nADD BOX AT 0 10 30 11\nADD BOX AT 0 11.3 30 12.3\nADD BOX AT 2 0 2.3 8\n"
      "ADD BOX AT 5 1 25 4\nUSE LAYER 9\nADD BOX AT 5 2 25 6\n";
  struct Run {
    std::string total, variable, banner;
    std::map<std::string, std::string> rules;
    int64_t rule_sum = 0;
  };
  e2e::TempDir dir;
  compile(dir, "RULES", rules);
  compile(dir, "STOPS", layers + "MAXCOUNT = 1\n" + checks);
  draw(dir, design);
  int runs = 0;
  auto run = [&](const std::string& deck, std::vector<std::string> extra) {
    const std::string out_name = "OUT" + std::to_string(++runs);
    std::vector<std::string> args = {deck, "TOP", out_name};
    args.insert(args.end(), extra.begin(), extra.end());
    e2e::RunResult r = run_args("geochk", dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    Run out;
    const std::string log = dir.read(out_name + ".DLO"), cmd = dir.read(out_name + ".CMD");
    auto line_at = [](const std::string& text, const std::string& start) {
      const size_t at = text.find(start);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    out.total = line_at(log, "***Error count=");
    out.variable = line_at(cmd, "GLOBAL #DRC.LOG.ERROR.COUNT=");
    out.banner = line_at(log, "*****Error count=");
    for (size_t at = log.find("\nRule "); at != std::string::npos; at = log.find("\nRule ", at + 1)) {
      const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
      long rule = 0, errors = 0;
      if (std::sscanf(line.c_str(), "Rule %ld error count=%ld,", &rule, &errors) != 2) continue;
      EXPECT_EQ(out.rules.count(std::to_string(rule)), 0u) << "one line per rule\n" << log;
      out.rules[std::to_string(rule)] = line;
      out.rule_sum += errors;
    }
    return out;
  };
  const Run one = run("RULES", {});
  EXPECT_EQ(one.total, "***Error count=3 (raw=3)");
  EXPECT_EQ(one.variable, "GLOBAL #DRC.LOG.ERROR.COUNT=3");
  EXPECT_EQ(one.rule_sum, 3) << "the rules' lines make up the total";
  for (const std::vector<std::string>& panels :
       {std::vector<std::string>{"PANELX=4", "PANELY=4"}, std::vector<std::string>{"PANELX=1.5", "PANELY=2.5"}}) {
    const Run many = run("RULES", panels);
    EXPECT_EQ(many.total, one.total) << panels[0];
    EXPECT_EQ(many.variable, one.variable) << panels[0];
    EXPECT_EQ(many.rules, one.rules) << panels[0];
  }
  // Stopped at the first error beyond MAXCOUNT, the banner gives the count
  // the summary ends with.
  const Run stopped = run("STOPS", {"PANELX=4", "PANELY=4", "STOPONMAXCOUNT"});
  long banner = -1, total = -2;
  ASSERT_EQ(std::sscanf(stopped.banner.c_str(), "*****Error count=%ld", &banner), 1) << stopped.banner;
  ASSERT_EQ(std::sscanf(stopped.total.c_str(), "***Error count=%ld", &total), 1) << stopped.total;
  EXPECT_EQ(banner, total);
  EXPECT_GT(banner, 1);
}

// Runs geochk with RULES on TOP in one panel (OUT1) and in tiny panels
// (OUT2), and hands each run to `check`.
template <typename Check>
void in_one_panel_and_tiny(const e2e::TempDir& dir, Check check) {
  int runs = 0;
  for (const std::vector<std::string>& panels :
       {std::vector<std::string>{}, std::vector<std::string>{"PANELX=1.9", "PANELY=2.3"}}) {
    const std::string out = "OUT" + std::to_string(++runs);
    std::vector<std::string> args = {"RULES", "TOP", out};
    args.insert(args.end(), panels.begin(), panels.end());
    const e2e::RunResult r = run_args("geochk", dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    check(panels.empty(), out, r);
  }
}

// A figure with holes is written as pieces cut across its holes, each an
// item of its own; the pieces are one error, in one panel as where seams
// cut the holes open.
TEST(GeochkRun, AFigureWithHolesWrittenInPiecesIsOneError) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 61 RECTS\nALLSAFE\n"
          "RECTS = RECTANGLES(METAL1, (0.5:8, 0.5:8))\n");
  // A ring, and a bar with two holes.
  draw(dir,
       "USE LAYER 8\nADD BOX AT 0 0 3 1\nADD BOX AT 0 2 3 3\nADD BOX AT 0 0 1 3\nADD BOX AT 2 0 3 3\n"
       "ADD BOX AT 5 0 12 1\nADD BOX AT 5 2 12 3\nADD BOX AT 5 0 6 3\nADD BOX AT 7 0 9 3\nADD BOX AT 10 0 12 3\n");
  in_one_panel_and_tiny(dir, [&](bool one_panel, const std::string& out, const e2e::RunResult& r) {
    const std::string cmd = dir.read(out + ".CMD");
    if (one_panel) {
      EXPECT_GT(figures_on(cmd, 61).size(), 2u) << "the figures are written in pieces";
    }
    EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << r.out;
    EXPECT_NE(dir.read(out + ".DLO").find("Rule 1 error count=2, (raw=2)"), std::string::npos) << r.out;
  });
}

// Two spacing error lines crossing a seam, and an error line lying on the
// seam between them: the panel above writes that line joined to the right
// one, the panel below joined to the left one.  The line is counted once.
TEST(GeochkRun, AnErrorLineOnASeamWrittenWithADifferentLineOnEachSideCountsOnce) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  // The frame puts a seam of the tiny panels on the lower side y=11.8 of
  // the wider box.
  draw(dir,
       "USE LAYER 1\nADD BOX AT 19.2 10.6 20.2 14.5\nADD BOX AT 18.2 11.8 21 13.8\nUSE LAYER 2\n"
       "ADD BOX AT 20.2 11.5 21 12.6\nUSE LAYER 5\nADD BOX AT -8 -8 36 36\n");
  in_one_panel_and_tiny(dir, [&](bool one_panel, const std::string& out, const e2e::RunResult& r) {
    if (!one_panel) {
      EXPECT_NE(dir.read(out + ".DLO").find("24 by 20 panels in cell TOP"), std::string::npos) << r.out;
    }
    EXPECT_NE(dir.read(out + ".CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << out;
  });
}

// A spacing error whose line runs along a seam of the tiny panels between
// two of its corners, where a line of another error crosses that seam at
// one of them: the panel above writes the three lines leaving that corner
// apart.  The count is that of one panel.
TEST(GeochkRun, AnErrorCrossedAtItsCornerOnASeamCountsOnce) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  draw(dir,
       "EDIT CELL BAR\nUSE LAYER 1\nADD POLYGON AT (3.4,5.5) (5.9,5.5) (5.9,5.4) (3.4,5.4)\nEXIT\n"
       "EDIT CELL PAIR\nUSE LAYER 2\nADD POLYGON AT (3.8,2.9) (4.3,1.4) (2.9,0.8)\nUSE LAYER 1\n"
       "ADD POLYGON AT (4.6,3.1) (5.3,2.0) (5.0,1.4) (4.6,1.5)\nADD CELL BAR R 1 MX AT 2.0 3.9\nEXIT\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36 36\nADD CELL PAIR MX AT 18.3 3.5\nADD CELL PAIR MY AT 6.7 15.0\n");
  in_one_panel_and_tiny(dir, [&](bool, const std::string& out, const e2e::RunResult&) {
    EXPECT_NE(dir.read(out + ".CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=3\n"), std::string::npos) << out;
  });
}

// A spacing error written as a small loop above a seam of the tiny panels
// whose lower part comes back to the seam at the point where it goes on
// down, and a line along the seam from that point: one figure in one
// panel.  Tiny panels write the loop's part above, the part below with a
// corner at the point, and the line along the seam on both sides; the
// count is that of one panel.
TEST(GeochkRun, ALoopThroughASeamPointWhereALineAlongTheSeamEndsCountsOnce) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  draw(dir,
       "USE LAYER 1\nADD POLYGON AT (16.5,20.8) (16.6,20.7) (16.6,20.6) (16.5,20.5) (16.4,20.5) (16.4,20.8)\n"
       "ADD POLYGON AT (14.3,21.7) (16.5,19.4) (14.1,20.5)\nUSE LAYER 2\nADD BOX AT 16 18.3 16.6 20.6\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36 36\n");
  in_one_panel_and_tiny(dir, [&](bool, const std::string& out, const e2e::RunResult&) {
    EXPECT_NE(dir.read(out + ".CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << out;
  });
}

// Small diamond errors whose corners lie on a seam of the tiny panels, at
// the crossing of two seams or where a line of another error ends: each
// diamond, cut in two halves there, is one error and the line another, as
// in one panel.  (The figure on layer 4, which the rules do not read, widens
// the design so that the seams fall on the corners.)
TEST(GeochkRun, AnErrorCutInTwoAtItsCornersOnASeamCountsOnce) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  draw(dir,
       "EDIT CELL PAIR\nUSE LAYER 2\nADD POLYGON AT (5.6,5.2) (5.7,5.1) (5.6,5.0) (5.5,5.1)\n"
       "ADD BOX AT 1.5 0.1 5.5 2\nUSE LAYER 1\nADD POLYGON AT (4.4,4.1) (5.4,5.1) (6.6,5.1) (5.6,4.1)\n"
       "USE LAYER 4\nADD POLYGON AT (5.5,7.7) (6.4,7.7) (6.6,7.5) (6.6,6.4) (6.1,5.9) (5.6,5.9) (5.0,6.5) (5.0,7.2)\n"
       "EXIT\nUSE LAYER 5\nADD BOX AT -8 -8 36 36\nADD ARRAY PAIR R 1 MY N=(2,3) STEP=(6,5) AT 6.2 12.5\n");
  in_one_panel_and_tiny(dir, [&](bool one_panel, const std::string& out, const e2e::RunResult& r) {
    if (!one_panel) {
      EXPECT_NE(dir.read(out + ".DLO").find("25 by 20 panels in cell TOP"), std::string::npos) << r.out;
    }
    EXPECT_NE(dir.read(out + ".CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=10\n"), std::string::npos) << out;
  });
}

// Two spacing errors whose lines cross at a point of a seam of the tiny
// panels (one upright, one slanted), in each of three copies of the cells:
// the panel above writes their legs there as one V, the panel below apart.
// The count is that of one panel.
TEST(GeochkRun, TwoErrorsCrossingOnASeamWrittenAsOneVCountTwice) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  draw(dir,
       std::string("EDIT CELL PAIR\nUSE LAYER 1\n"
                   "ADD POLYGON AT (2.4,7.3) (2.6,7.3) (2.7,7.2) (2.7,6.0) (2.5,5.8) (2.3,5.8) (2.3,7.2)\n"
                   "USE LAYER 2\nADD POLYGON AT (2.3,6.6) (4.3,8.6) (6.2,8.6) (4.2,6.6)\nEXIT\n"
                   "EDIT CELL TURNED\nADD CELL PAIR R 2 AT 0.9 3.2\nEXIT\n"
                   "USE LAYER 5\nADD BOX AT -8 -8 36 36\nADD CELL TURNED MX AT 3.1 6.2\n"
                   "ADD ARRAY PAIR MY N=(3,1) STEP=(4,7) AT 6.3 3.4\n") +
           kUngroupArraysAndCells + kUngroupCells);
  in_one_panel_and_tiny(dir, [&](bool, const std::string& out, const e2e::RunResult&) {
    EXPECT_NE(dir.read(out + ".CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=6\n"), std::string::npos) << out;
  });
}

// A placed cell's thin triangle lies across a parent's quadrilateral, whose
// part below the triangle the parent stores with its top a fraction of a
// unit under the triangle's slanted bottom side; the cell's tiny panels cut
// that side at a vertex rounded a little farther off.  The two are one
// figure all the same, in tiny panels as in one, and the snapped figure
// keeps the wedge under the triangle.
TEST(GeochkRun, AFigureBelowACellsSlantedSideCutByItsPanelsSnapsWithIt) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\nOUTPUT LAYER 88 R_SNAP\nOUTPUT LAYER 101 S_OVER\n"
          "OUTPUT ERROR LAYER 72 E_MAXSP\nALLSAFE\nBLOATANGLE 45\nR_SNAP = SNAP(C, 0.5)\n"
          "S_OVER = D OVERLAPPING C\nE_MAXSP = MAX_SPACING(A, B, 3)\n");
  draw(dir,
       "EDIT CELL CELL1\nUSE LAYER 3\nADD POLYGON AT (3.5,3.5) (5.0,3.3) (2.0,3.2)\n"
       "ADD POLYGON AT (2.2,0.8) (3.3,0.8) (3.3,0.0) (2.2,0.0)\nUSE LAYER 2\n"
       "ADD POLYGON AT (5.9,5.3) (6.0,4.8) (5.8,3.0) (5.5,3.4)\nUSE LAYER 4\n"
       "ADD POLYGON AT (1.8,3.4) (2.9,3.4) (2.9,3.0) (1.8,3.0)\nUSE LAYER 2\n"
       "ADD POLYGON AT (1.4,4.2) (1.9,4.2) (1.9,3.3) (1.4,3.3)\n"
       "ADD POLYGON AT (5.3,6.3) (5.4,6.2) (5.3,6.1) (5.2,6.2)\nEXIT\n"
       "EDIT CELL CELL2\nUSE LAYER 3\nADD POLYGON AT (3.9,6.3) (3.6,4.6) (3.2,3.5) (2.5,3.6)\n"
       "ADD CELL CELL1 AT 0.6 1.6\nEXIT\n"
       "ADD CELL CELL1 R 1 MY AT 3.2 10.9\nADD ARRAY CELL2 N=(1,1) STEP=(6.0,6.0) AT 12.0 3.4\n");
  const Figure joined =
      fig({{16, 9.5}, {15.5, 8.5}, {17.5, 8.5}, {15.5, 8}, {15, 7}, {14.5, 7}, {15, 8}, {14.5, 8}});
  std::multiset<Figure> in_one;
  in_one_panel_and_tiny(dir, [&](bool one_panel, const std::string& out, const e2e::RunResult&) {
    const std::multiset<Figure> snapped = figures_on(dir.read(out + ".CMD"), 88);
    EXPECT_EQ(snapped.count(joined), 1u) << (one_panel ? "one panel" : "tiny panels") << "\n" << dir.read(out + ".CMD");
    if (one_panel) in_one = snapped;
    else EXPECT_EQ(snapped, in_one);
  });
}

// A spacing line ending at the corner of an error whose top edge lies on a
// level seam of 5.3 by 4.1 panels: the panel above writes that edge as a
// line along the seam, which goes on in the corner below, not in the line.
// The count is that of one panel.
TEST(GeochkRun, ALineEndingAtTheCornerOfAnErrorAlongASeamCountsApart) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 63 SPACE_AB\nALLSAFE\n"
          "SPACE_AB = MIN_SPACING(A, B, 0.4)\n");
  draw(dir,
       std::string("EDIT CELL PAIR\nUSE LAYER 1\nADD BOX AT 0.2 2.3 3.5 6.1\nUSE LAYER 2\n"
                   "ADD BOX AT 0.5 2.5 4.3 6.4\nADD BOX AT 6.5 4 6.8 5\nUSE LAYER 1\n"
                   "ADD POLYGON AT (5.0,6.4) (6.2,4.5) (4.5,6.4)\nEXIT\n"
                   "EDIT CELL WEDGE\nUSE LAYER 2\nADD POLYGON AT (5.9,3.5) (6.7,2.4) (5.1,3.7)\n"
                   "ADD CELL PAIR AT 2.7 6.0\nEXIT\n"
                   "USE LAYER 1\nADD BOX AT 13.4 22.7 17.4 25.4\nUSE LAYER 5\nADD BOX AT -8 -8 36 36\n"
                   "ADD CELL WEDGE MY AT 17.0 25.7\nADD CELL PAIR R 3 AT 7.2 24.5\n"
                   "ADD ARRAY PAIR N=(3,2) STEP=(4,6) AT 11.5 9.6\n") +
           kUngroupArraysAndCells + kUngroupCells);
  for (const std::vector<std::string>& panels :
       {std::vector<std::string>{}, std::vector<std::string>{"PANELX=5.3", "PANELY=4.1"}}) {
    std::vector<std::string> args = {"RULES", "TOP", "OUT"};
    args.insert(args.end(), panels.begin(), panels.end());
    const e2e::RunResult r = run_args("geochk", dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(dir.read("OUT.CMD").find("GLOBAL #DRC.LOG.ERROR.COUNT=17\n"), std::string::npos) << panels.size();
  }
}

// The grid's second panel fails: its retry in halves leaves nothing of the
// failed attempt behind, and no cleanup failure is reported for the arrays
// the attempt was working on.  The boxes of the halved whole-chip panel that
// the cut crosses are measured whole by MINAREA, once each, as on a grid.
TEST(GeochkRun, APanelDividedAfterAFailureLeavesNoCleanupReportAndCutsNoFigure) {
  const std::string rules = std::string(kRules) + "OUTPUT ERROR LAYER 63 SMALL\nSMALL = MINAREA(METAL1, 2 /BORDER=0)\n";
  const std::string boxes = grid_of_boxes();
  struct Case {
    const char* frame;  // on a layer the rules do not read: the chip's extent
    std::vector<std::string> keywords;
    const char* failed;
  };
  const Case cases[] = {
      // Two rows of panels, the upper one empty: panel 2 fails.
      {"ADD BOX AT 0 0 51.7 160\n", {"PANELX=100", "PANELY=80", "USE=2000"}, "Panel 2, from x=0 to 51.7, y=0 to 80"},
      // One panel, halved at y=40.5 across the boxes of row 20.  The panel
      // is asked for: sized from the memory, the chip would be cut in two
      // from the start.
      {"ADD BOX AT 0 0 51.7 81\n", {"PANELX=1000", "PANELY=1000", "USE=2200"}, "Panel 1, from x=0 to 51.7, y=0 to 81"},
  };
  for (const Case& c : cases) {
    e2e::TempDir roomy, tight;
    for (const e2e::TempDir* d : {&roomy, &tight}) {
      compile(*d, "RULES", rules);
      draw(*d, boxes + "USE LAYER 20\n" + c.frame);
    }
    RUN_GEOCHK(a, roomy, "RULES", "TOP", "OUT");
    std::vector<std::string> args = {"RULES", "TOP", "OUT"};
    args.insert(args.end(), c.keywords.begin(), c.keywords.end());
    e2e::RunResult b = run_args("geochk", tight, args);
    ASSERT_EQ(a.exit_code, 0) << a.out;
    ASSERT_EQ(b.exit_code, 0) << b.out;
    const std::string log = tight.read("OUT.DLO");
    EXPECT_NE(log.find(std::string(c.failed) + " was too complex"), std::string::npos) << log;
    EXPECT_EQ(log.find("ATTENTION"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cleanup failure"), std::string::npos) << log;
    const std::string ac = roomy.read("OUT.CMD"), bc = tight.read("OUT.CMD");
    EXPECT_EQ(figures_on(ac, 63).size(), 1600u);
    EXPECT_EQ(figures_on(bc, 63), figures_on(ac, 63)) << c.frame;
    EXPECT_EQ(merged_legs(figures_on(bc, 62)), merged_legs(figures_on(ac, 62))) << c.frame;
  }
}

// MINAREA without a border leaves a polygon that a panel edge cuts to the
// repass, which measures it whole and writes it once.
TEST(GeochkRun, ASmallPolygonAcrossAPanelEdgeIsMeasuredWholeOnce) {
  e2e::TempDir dir;
  compile(dir, "AREA",
          "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 63 SMALL\nALLSAFE\n"
          "SMALL = MINAREA(METAL1, 2 /BORDER=0)\n");
  draw(dir, "USE LAYER 8\nADD BOX AT 1 1 2 2.5\nADD BOX AT 9.5 0 10.5 1.5\nADD BOX AT 15 0 18 3\n"
            "USE LAYER 20\nADD BOX AT 0 -5 20 5\n");
  RUN_GEOCHK(r, dir, "AREA", "TOP", "OUT", "PANELX=10", "PANELY=10");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(figures_on(dir.read("OUT.CMD"), 63).size(), 2u) << dir.read("OUT.CMD");
}

// MINAREA with a border measures a figure longer than the panels and their
// borders whole, as without one: a bar of area 4 across many panels is no
// error, a box of area 1 inside one is, in one panel as in small ones.
TEST(GeochkRun, MinareaWithABorderMeasuresAFigureAcrossManyPanelsWhole) {
  e2e::TempDir dir;
  compile(dir, "AREA",
          "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 63 SMALL\nALLSAFE\n"
          "SMALL = MINAREA(METAL1, 2 /BORDER=3)\n");
  draw(dir, "USE LAYER 8\nADD BOX AT 0 1 20 1.2\nADD BOX AT 4.5 5.5 5.5 6.5\nUSE LAYER 20\nADD BOX AT -1 -1 21 8\n");
  for (const char* size : {"PANELX=1000", "PANELX=2"}) {
    RUN_GEOCHK(r, dir, "AREA", "TOP", "OUT", size, "PANELY=1000");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string cmd = dir.read("OUT.CMD");
    EXPECT_EQ(figures_on(cmd, 63), (std::multiset<Figure>{fig({{4.5, 5.5}, {5.5, 5.5}, {5.5, 6.5}, {4.5, 6.5}})}))
        << size << "\n" << cmd;
  }
}

// An off-grid box inside a panel touches at a corner a box that crosses the
// panel's edge: the repass that judges the crossing box leaves the other,
// judged in its panel, alone, so that it is written and counted once.
TEST(GeochkRun, AFigureInsideAPanelIsNotJudgedAgainWithItsConnectionInTheRepass) {
  e2e::TempDir dir;
  compile(dir, "GRID",
          "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT ERROR LAYER 63 OFF\nALLSAFE\nOFF = OFFGRID(METAL1, 0.5)\n");
  draw(dir, "USE LAYER 8\nADD BOX AT 9 3 11 4\nADD BOX AT 8.1 4 9 4.9\nUSE LAYER 20\nADD BOX AT 0 -5 20 5\n");
  for (const char* size : {"PANELX=1000", "PANELX=10"}) {
    RUN_GEOCHK(r, dir, "GRID", "TOP", "OUT", size, "PANELY=1000");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string cmd = dir.read("OUT.CMD");
    EXPECT_EQ(figures_on(cmd, 63), (std::multiset<Figure>{fig({{8.1, 4}, {9, 4}, {9, 4.9}, {8.1, 4.9}})}))
        << size << "\n" << cmd;
    EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=1\n"), std::string::npos) << size;
  }
}

// MIN_ANGLE and MAX_ANGLE across panel edges: the error of a corner is its
// two sides, which run on to the next corners through other panels.  Cut
// into panels, the design gives one panel's error figures, whole, and its
// error count.
TEST(GeochkRun, AngleErrorsAcrossPanelEdgesAreTheErrorsOfOnePanel) {
  e2e::TempDir dir;
  compile(dir, "ANGLES",
          "INPUT LAYERS {\n  10 POLY\n}\nOUTPUT ERROR LAYER 64 ACUTE\nOUTPUT ERROR LAYER 65 OBTUSE\nALLSAFE\n"
          "ACUTE = MIN_ANGLE(POLY, 90)\nOBTUSE = MAX_ANGLE(POLY, 135)\n");
  draw(dir,
       "USE LAYER 10\nADD POLYGON AT (1,1) (9,1) (9,5)\nADD POLYGON AT (2,6) (11,9) (2,9)\n"
       "ADD POLYGON AT (13,0) (15,7) (17,0)\nADD POLYGON AT (1,11) (6,11) (9,14) (9,18) (1,18)\n"
       "USE LAYER 20\nADD BOX AT 0 -1 20 20\n");
  RUN_GEOCHK(one, dir, "ANGLES", "TOP", "ONE");
  ASSERT_EQ(one.exit_code, 0) << one.out;
  const std::string expected = dir.read("ONE.CMD");
  auto count = [](const std::string& cmd) {
    const size_t at = cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=");
    return at == std::string::npos ? std::string() : cmd.substr(at, cmd.find('\n', at) - at);
  };
  EXPECT_EQ(count(expected), "GLOBAL #DRC.LOG.ERROR.COUNT=3");
  for (const char* size : {"4", "1.5"}) {
    RUN_GEOCHK(r, dir, "ANGLES", "TOP", "MANY", std::string("PANELX=") + size, std::string("PANELY=") + size);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string cmd = dir.read("MANY.CMD");
    EXPECT_EQ(count(cmd), count(expected)) << size;
    EXPECT_EQ(figures_on(cmd, 64), figures_on(expected, 64)) << size << "\n" << cmd;
    EXPECT_EQ(figures_on(cmd, 65), figures_on(expected, 65)) << size << "\n" << cmd;
  }
}

// The command files of a run of the rules in one panel and of a run in the
// panels given (tiny ones unless said), each checked to end well.
std::pair<std::string, std::string> one_panel_and_cut(const e2e::TempDir& dir, const char* rules,
                                                      const char* panel_x = "PANELX=1.9",
                                                      const char* panel_y = "PANELY=2.3") {
  RUN_GEOCHK(one, dir, rules, "TOP", "ONE", "PANELX=1000", "PANELY=1000");
  EXPECT_EQ(one.exit_code, 0) << one.out;
  RUN_GEOCHK(cut, dir, rules, "TOP", "CUT", panel_x, panel_y);
  EXPECT_EQ(cut.exit_code, 0) << cut.out;
  return {dir.read("ONE.CMD"), dir.read("CUT.CMD")};
}

// A thin tip that a seam cuts off 0.033 short of its corner, the piece
// beyond the seam only 0.0008 wide there: the repass that judges the cut
// figure joins the pieces again with the tip, and the error lines of the
// corners are one panel's, down to the tip's corner.  The tip points down
// below a seam across y, or points left beyond a seam across x with its
// corner below the cuts.
TEST(GeochkRun, AngleErrorsOfAThinTipASeamCutsOffAreThoseOfOnePanel) {
  const struct {
    const char* what;
    const char* figure;
    const char* panels[2];
  } cases[] = {
      {"a tip down below a seam across y", "ADD POLYGON AT (2.5,5.1) (3.2,3.7) (2.2,5.6)",
       {"PANELX=1000", "PANELY=2.3"}},
      {"a tip left of a seam across x", "ADD POLYGON AT (5.1,3.5) (3.7,2.8) (5.6,3.8)",
       {"PANELX=2.3", "PANELY=1000"}},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    compile(dir, "ANGLES",
            "INPUT LAYERS {\n  10 POLY\n}\nOUTPUT ERROR LAYER 64 ACUTE\nOUTPUT ERROR LAYER 65 OBTUSE\nALLSAFE\n"
            "ACUTE = MIN_ANGLE(POLY, 90)\nOBTUSE = MAX_ANGLE(POLY, 135)\n");
    draw(dir, std::string("USE LAYER 10\n") + c.figure + "\nUSE LAYER 20\nADD BOX AT 0 0 0.5 0.5\n");
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES", c.panels[0], c.panels[1]);
    EXPECT_FALSE(figures_on(expected, 64).empty()) << c.what << "\n" << expected;
    EXPECT_EQ(figures_on(cmd, 64), figures_on(expected, 64)) << c.what << "\n" << cmd;
    EXPECT_EQ(figures_on(cmd, 65), figures_on(expected, 65)) << c.what << "\n" << cmd;
  }
}

// Obtuse and acute angles of layer 4, the rules of the angle cases below.
const char* const kAngleRules =
    "INPUT LAYERS {\n  4 D\n}\nOUTPUT ERROR LAYER 60 OBTUSE\nOUTPUT ERROR LAYER 61 ACUTE\nALLSAFE\n"
    "OBTUSE = MAX_ANGLE(D, 91)\nACUTE = MIN_ANGLE(D, 100)\n";

// Two figures whose sides meet at a point only, a seam of tiny panels
// three ticks left of it: a quadrilateral's tip and the lower side of
// another's, both ending at the point, cross the seam a third of a unit
// apart, at one rounded point.  The repass joined the pieces with the bits
// between the seam and the point laid over each other, into one figure
// round a slot whose tip lay on the seam, and the lower figure's acute
// corner at the point was lost.  Alone, and with a box that the upper
// figure runs into.
TEST(GeochkRun, FiguresMeetingAtAPointBesideASeamKeepTheAnglesOfOnePanel) {
  const struct {
    const char* what;
    const char* layout;
  } cases[] = {
      {"alone",
       "USE LAYER 4\nADD POLYGON AT (6.5,10.0) (8.5,10.3) (7.6,9.0) (6.2,9.4)\n"
       "ADD POLYGON AT (8.5,10.3) (9.1,10.5) (7.2,10.7) (7.1,10.1)\n"},
      {"with a box",
       "USE LAYER 4\nADD POLYGON AT (6.5,10.0) (8.5,10.3) (7.6,9.0) (6.2,9.4)\n"
       "ADD POLYGON AT (8.5,10.3) (9.1,10.5) (7.2,10.7) (7.1,10.1)\n"
       "ADD POLYGON AT (4.8,8.9) (7.5,8.9) (7.5,12.1) (4.8,12.1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, std::string(c.layout) + "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES");
    EXPECT_FALSE(figures_on(expected, 61).empty()) << expected;
    EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << cmd;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << cmd;
  }
}

// A thin triangle that comes out of a wider one's side as a tip thinner
// than a tick is a sliver of their merge, and one panel drops it.  A seam
// cuts the tip a tenth short of its point, where it is a quarter of a tick
// wide: the panel beyond the seam, which sees the wider triangle, drops its
// part as one panel does, while the panel of the point, which does not,
// kept the piece at the seam, and the repass judged that piece alone, with
// the acute and obtuse corners of a figure of its own.  The tip points down
// below a seam across y, up above one, and left or right of a seam across x.
TEST(GeochkRun, ASliverTipThatASeamCutsShortIsDroppedAsInOnePanel) {
  const struct {
    const char* what;
    const char* figures;
    const char* box;
    const char* panels[2];
  } cases[] = {
      {"down", "ADD POLYGON AT (0.7,9.8) (0.6,9.9) (2.7,7.9)\nADD POLYGON AT (0.6,8.2) (0.6,10.0) (2.4,8.2)\n",
       "ADD BOX AT -8 -8 36.0 36.0\n", {"PANELX=7.3", "PANELY=4.1"}},
      {"up", "ADD POLYGON AT (0.7,6.2) (0.6,6.1) (2.7,8.1)\nADD POLYGON AT (0.6,7.8) (0.6,6.0) (2.4,7.8)\n",
       "ADD BOX AT -8 -20 36.0 24.0\n", {"PANELX=7.3", "PANELY=4.1"}},
      {"right", "ADD POLYGON AT (9.8,0.7) (9.9,0.6) (7.9,2.7)\nADD POLYGON AT (8.2,0.6) (10.0,0.6) (8.2,2.4)\n",
       "ADD BOX AT -8 -8 36.0 36.0\n", {"PANELX=4.1", "PANELY=7.3"}},
      {"left", "ADD POLYGON AT (6.2,0.7) (6.1,0.6) (8.1,2.7)\nADD POLYGON AT (7.8,0.6) (6.0,0.6) (7.8,2.4)\n",
       "ADD BOX AT -20 -8 24.0 36.0\n", {"PANELX=4.1", "PANELY=7.3"}},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, std::string("USE LAYER 4\n") + c.figures + "USE LAYER 5\n" + c.box);
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES", c.panels[0], c.panels[1]);
    EXPECT_FALSE(figures_on(expected, 61).empty()) << c.what << "\n" << expected;
    EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << c.what << "\n" << cmd;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << c.what << "\n" << cmd;
  }
}

// A lone thin triangle whose last tenth, down to its point, is thinner than
// a tick, cut there by a seam across y and just above by one across x.  The
// panel beside the seam across x computed its crossing of the seam across y
// from its own rounded vertex, a unit off the one the panel of the point
// computed from the whole side: the join left that side bent by a unit at
// the cut, and dropped the point's piece as a sliver, so the error lines of
// the acute corner stopped at the seam.
TEST(GeochkRun, AThinPointCutByTwoSeamsNearItIsJoinedWholeAsInOnePanel) {
  for (const char* panel_x : {"PANELX=3.8", "PANELX=1.9"}) {
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, "USE LAYER 4\nADD POLYGON AT (7.8,0.4) (8.1,0.2) (10.5,-1.5)\nUSE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES", panel_x, "PANELY=2.3");
    EXPECT_NE(expected.find("(10.5,-1.5)"), std::string::npos) << expected;
    EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << panel_x << "\n" << cmd;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << panel_x << "\n" << cmd;
  }
}

// A rectangle whose corner lies exactly on a triangle's slanted side, the
// two meeting at that point only.  Tiny panels cut the side twice near the
// corner, at vertices rounded off it, and the corner the two cuts make of
// the triangle looked like a tip cut off: the side stayed bent when the
// pieces were joined, overlapped the corner by a tenth of a unit, and the
// two figures became one with an obtuse angle at the corner.  The side is
// one line again, and the figures stay apart as in one panel.
TEST(GeochkRun, AFigureWhoseCornerTouchesACutSlantedSideStaysApartFromIt) {
  e2e::TempDir dir;
  compile(dir, "ANGLES", kAngleRules);
  draw(dir,
       "USE LAYER 4\nADD POLYGON AT (13.0,7.2) (16.3,7.2) (16.3,6.5) (13.0,6.5)\n"
       "ADD POLYGON AT (14.8,7.5) (16.8,7.1) (15.8,8.7)\nUSE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
  const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES");
  EXPECT_TRUE(figures_on(expected, 60).empty()) << expected;
  EXPECT_FALSE(figures_on(expected, 61).empty()) << expected;
  EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << cmd;
  EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << cmd;
}

// A triangle's point touches a rectangle's upright side, the triangle's
// side running within a tick of the rectangle's for the last hundredth
// before the point, and a seam of tiny panels crosses both there.  The
// repass joined the triangle's side whole but left the rectangle's side cut
// at the seam: that vertex closed the thin wedge between the two sides as
// a sliver, and the figures became one with obtuse angles at the seam.
// The point touches the rectangle from the left and from the right.
TEST(GeochkRun, APointTouchingAnUprightSideNearASeamStaysApartFromIt) {
  const struct {
    const char* what;
    const char* layout;
  } cases[] = {
      {"from the left",
       "ADD POLYGON AT (21.1,0.4) (21.6,0.4) (21.6,-0.8) (21.1,-0.8)\n"
       "ADD POLYGON AT (21.0,-2.3) (20.2,-1.1) (21.1,-0.1)\nUSE LAYER 5\nADD BOX AT -8 -11.4 36.0 36.0\n"},
      {"from the right",
       "ADD POLYGON AT (20.6,0.4) (21.1,0.4) (21.1,-0.8) (20.6,-0.8)\n"
       "ADD POLYGON AT (21.2,-2.3) (22.0,-1.1) (21.1,-0.1)\nUSE LAYER 5\nADD BOX AT 6.2 -11.4 50.2 36.0\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, std::string("USE LAYER 4\n") + c.layout);
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES");
    EXPECT_FALSE(figures_on(expected, 60).empty()) << c.what << "\n" << expected;
    EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << c.what << "\n" << cmd;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << c.what << "\n" << cmd;
  }
}

// A thin figure whose lower end SNAP45 flattens to no width, the flattened
// end touching the corner of a snapped diamond beside it.  Left to the
// filter, the two lines of that end sliced the wedge between them and the
// diamond's side by the heights of whatever else the panel held: in one
// panel, where another diamond's snap crossed itself at a height between,
// the wedge was filled and the diamond grew a corner; in small panels,
// which put that diamond in another panel, it stayed whole.  The snap of a
// figure does not depend on what else the panel holds.
TEST(GeochkRun, AFlattenedEndOfASnappedFigureTakesNothingFromItsNeighbour) {
  const char* const rules =
      "INPUT LAYERS {\n  4 D\n}\nOUTPUT LAYER 80 SNAPPED\nALLSAFE\nBLOATANGLE 45\nSNAPPED = SNAP45(D, 0.5)\n";
  const std::string near =
      "USE LAYER 4\nADD POLYGON AT (9.3,15.3) (9.4,15.3) (9.5,15.2) (9.5,13.6) (9.4,13.5) (9.3,13.5)\n"
      "ADD POLYGON AT (8.5,14.8) (9.1,14.2) (8.5,13.6) (7.9,14.2)\n";
  const std::string far = "ADD POLYGON AT (11.8,14.9) (12.2,14.5) (11.8,14.1) (11.4,14.5)\n";
  const std::string box = "USE LAYER 5\nADD BOX AT -5.4 6.9 12.2 30.7\n";
  e2e::TempDir alone, both;
  compile(alone, "RULES", rules);
  draw(alone, near + box);
  RUN_GEOCHK(a, alone, "RULES", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
  ASSERT_EQ(a.exit_code, 0) << a.out;
  const std::multiset<Figure> near_snapped = figures_on(alone.read("OUT.CMD"), 80);
  EXPECT_EQ(near_snapped.size(), 2u) << alone.read("OUT.CMD");
  compile(both, "RULES", rules);
  draw(both, near + far + box);
  const auto [expected, cmd] = one_panel_and_cut(both, "RULES", "PANELX=7.3", "PANELY=5.1");
  EXPECT_EQ(figures_on(cmd, 80), figures_on(expected, 80)) << cmd;
  std::multiset<Figure> snapped = figures_on(expected, 80);
  for (const Figure& f : near_snapped) {
    const auto at = snapped.find(f);
    EXPECT_NE(at, snapped.end()) << expected;
    if (at != snapped.end()) snapped.erase(at);
  }
  EXPECT_EQ(snapped.size(), 1u) << expected;
}

// A parallelogram's corner lies on a triangle's slanted side in a cell the
// parent checks for notches from the pieces the cell's panels stored, the
// cell placed a quarter turned twice so that the parent's panels are tiny
// too.  One of the cell's seams crosses the triangle's side just above the
// corner and another, across x in the parent, crosses it further up: the
// panels on either side of that one rounded their crossings a unit apart in
// y, the pieces were not joined there, and the two cut edges a unit apart
// kept the figure apart from the parallelogram, whose notch went.  Turned
// and turned and mirrored.
TEST(GeochkRun, ANotchAtAPointTouchOfAQuarterTurnedCellsPiecesIsFoundInTinyPanels) {
  const char* const rules =
      "INPUT LAYERS {\n  1 A\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 61 E_NOTCH\nOUTPUT LAYER 101 S_OVER\n"
      "ALLSAFE\nBLOATANGLE 45\nE_NOTCH = MIN_NOTCH(A, 0.6)\nS_OVER = D OVERLAPPING C\n";
  const std::string cell =
      "EDIT CELL CELL1\nUSE LAYER 2\nADD POLYGON AT (7.1,3.2) (7.1,2.9) (5.2,2.9) (5.2,3.2)\n"
      "ADD POLYGON AT (2.6,6.5) (3.7,4.9) (2.5,5.2)\nEXIT\n"
      "EDIT CELL CELL2\nUSE LAYER 3\nADD POLYGON AT (3.3,1.8) (4.1,1.8) (4.1,0.8) (3.3,0.8)\n"
      "ADD POLYGON AT (4.9,3.2) (4.9,1.3) (4.8,1.2) (4.6,1.2) (4.5,1.3) (4.5,3.2)\n"
      "USE LAYER 4\nADD POLYGON AT (2.9,2.0) (6.3,2.0) (6.3,0.4) (2.9,0.4)\n"
      "USE LAYER 1\nADD POLYGON AT (2.5,2.8) (0.8,4.5) (2.4,4.5) (4.1,2.8)\n"
      "ADD POLYGON AT (4.7,4.7) (6.4,6.4) (7.9,6.4) (6.2,4.7)\n"
      "ADD POLYGON AT (4.5,4.1) (3.9,3.6) (1.9,4.8)\n"
      "ADD CELL CELL1 R 1 MY AT 3.5 2.0\nEXIT\n"
      "USE LAYER 1\nUSE LAYER 2\nUSE LAYER 3\nUSE LAYER 4\nUSE LAYER 5\n";
  const struct {
    const char* placing;
    Figure triangle_line;
  } cases[] = {
      {"R 1", fig({{-1.213, 16.836}, {-1.1, 16.7}})},
      {"R 1 MX", fig({{6.213, 16.836}, {6.1, 16.7}})},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    compile(dir, "NOTCH", rules);
    draw(dir, cell + "ADD CELL CELL2 " + c.placing + " AT 2.5 12.8\nADD CELL CELL2 " + c.placing + " AT 40 40\n");
    const auto [expected, cmd] = one_panel_and_cut(dir, "NOTCH");
    EXPECT_NE(expected.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << c.placing << "\n" << expected;
    EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << c.placing << "\n" << cmd;
    EXPECT_EQ(figures_on(expected, 61).count(c.triangle_line), 1u) << c.placing << "\n" << expected;
    EXPECT_EQ(figures_on(cmd, 61).count(c.triangle_line), 1u) << c.placing << "\n" << cmd;
  }
}

// A triangle's slanted side runs through the corner of an octagon beside
// it, the two joined below by a thin box, so that the figure touches
// itself there, a sliver of a hole beneath the corner; above it the side
// and the octagon's top make a notch.  One panel's merge leaves one outline
// through the corner, the side going on past it into the hole.  Where a
// seam cuts the figure (across x through the box, or across y through the
// side above the corner), the merge of the pieces parts the outline and the
// hole at the corner, a unit or two apart: the side then ended at the
// corner with the octagon's slanted side for its neighbour, which bounded
// the notch away, and the notch went.
TEST(GeochkRun, ANotchAboveACornerOnTheFiguresOwnSideIsFoundInCutPanels) {
  const char* const rules =
      "INPUT LAYERS {\n  1 A\n}\nOUTPUT ERROR LAYER 61 E_NOTCH\nALLSAFE\nE_NOTCH = MIN_NOTCH(A, 0.6)\n";
  const std::string layout =
      "USE LAYER 1\n"
      "ADD POLYGON AT (-0.2,11.7) (-0.2,11.5) (0.3,11.0) (1.0,11.0) (1.2,11.2) (1.2,11.7) (0.6,12.3) (0.4,12.3)\n"
      "ADD POLYGON AT (-0.6,11.4) (2.1,11.4) (2.1,11.5) (-0.6,11.5)\n"
      "ADD POLYGON AT (-2.2,12.0) (-0.4,11.0) (0.2,13.1)\n"
      "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n";
  const Figure side = fig({{0.124, 12.833}, {-0.029, 12.3}}), top = fig({{0.4, 12.3}, {0.595, 12.3}});
  const struct {
    const char* what;
    const char* panels[2];
  } cases[] = {
      {"a seam across x through the box", {"PANELX=9.3", "PANELY=1000"}},
      {"a seam across y through the side above the corner", {"PANELX=1000", "PANELY=2.3"}},
  };
  e2e::TempDir dir;
  compile(dir, "NOTCH", rules);
  draw(dir, layout);
  for (const auto& c : cases) {
    const auto [expected, cmd] = one_panel_and_cut(dir, "NOTCH", c.panels[0], c.panels[1]);
    EXPECT_NE(expected.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << expected;
    EXPECT_NE(cmd.find("GLOBAL #DRC.LOG.ERROR.COUNT=2\n"), std::string::npos) << c.what << "\n" << cmd;
    for (const std::string* out : {&expected, &cmd}) {
      EXPECT_EQ(figures_on(*out, 61).count(side), 1u) << c.what << "\n" << *out;
      EXPECT_EQ(figures_on(*out, 61).count(top), 1u) << c.what << "\n" << *out;
    }
  }
}

// A box of a placed cell overlaps a thin triangle of another cell, placed
// a quarter turned and mirrored inside a mirrored cell, and the triangle's
// tip sticks out past the box's corner.  The cells' seams cut the
// triangle's sides, across x in the parent, and the panels on either side
// rounded their crossings a unit apart in y.  The snap to 45 degrees must
// lay the tip onto the box's side in tiny panels as in one: with the
// pieces of one side joined and those of the other not, the cut edges left
// between them once reached a unit across the joined side, and a spike the
// one panel does not have stayed on the snapped box.
TEST(GeochkRun, ASnappedTipOfAQuarterTurnedCellsTriangleIsTheSameInTinyPanels) {
  const char* const rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\nOUTPUT LAYER 89 R_SNAP45\n"
      "OUTPUT ERROR LAYER 74 E_FILL\nALLSAFE\nR_SNAP45 = SNAP45(D, 0.5)\n"
      "E_FILL = MIN_FILL { A, 0.3, MARGIN = 1, XP = 4, YP = 4, DX = 8, DY = 8, SELF }\n";
  const std::string layout =
      "EDIT CELL CELL1\nUSE LAYER 4\nADD POLYGON AT (2.5,2.4) (2.6,2.4) (2.6,2.2) (2.5,2.2)\n"
      "USE LAYER 1\nADD POLYGON AT (1.1,4.2) (3.0,4.3) (0.5,3.7)\n"
      "USE LAYER 2\nADD POLYGON AT (3.6,5.3) (2.8,6.1) (3.3,6.1) (4.1,5.3)\n"
      "USE LAYER 1\nADD POLYGON AT (2.4,5.2) (5.4,5.2) (5.4,3.5) (2.4,3.5)\n"
      "USE LAYER 4\nADD POLYGON AT (4.9,5.5) (3.8,5.0) (2.4,4.7)\n"
      "ADD POLYGON AT (3.2,3.9) (4.4,2.0) (2.1,4.2)\n"
      "ADD POLYGON AT (2.4,1.7) (4.0,1.7) (4.0,1.1) (2.4,1.1)\nEXIT\n"
      "EDIT CELL CELL2\nADD CELL CELL1 R 1 MY AT 4.1 4.7\nEXIT\n"
      "USE LAYER 1\nUSE LAYER 2\nUSE LAYER 3\nUSE LAYER 4\nUSE LAYER 5\n"
      "ADD CELL CELL1 MY AT 1.0 2.6\nADD CELL CELL2 MY AT 3.6 2.4\n";
  e2e::TempDir dir;
  compile(dir, "SNAP", rules);
  draw(dir, layout);
  const auto [expected, cmd] = one_panel_and_cut(dir, "SNAP");
  const Figure snapped = fig({{3.5, 1.5}, {5, 1.5}, {5, 1}, {4.5, 1}, {3.5, 0}, {4, 1}, {3.5, 1}});
  EXPECT_EQ(figures_on(expected, 89).count(snapped), 1u) << expected;
  EXPECT_EQ(figures_on(cmd, 89), figures_on(expected, 89)) << cmd;
}

// Figures that meet at a point only are two figures in every panelling.  A
// rectangle's corner lies on a diamond's slanted side and a seam of tiny
// panels runs along the rectangle's left side through that point: the
// repass joined the diamond's pieces with the cut on the side rounded a
// tick below the corner, into one chain round both figures that passed the
// point twice, and took obtuse angles between the diamond's side and the
// rectangle's.  The figures drawn in the top cell, and in a cell placed
// turned a quarter.
TEST(GeochkRun, FiguresMeetingAtAPointOnASeamKeepTheAnglesOfOnePanel) {
  const struct {
    const char* what;
    const char* layout;
  } cases[] = {
      {"in the top cell",
       "USE LAYER 4\nADD POLYGON AT (-2.5,22.0) (-1.5,22.0) (-1.5,21.8) (-2.5,21.8)\n"
       "ADD POLYGON AT (-2.6,23.1) (-3.2,22.5) (-2.6,21.9) (-2.0,22.5)\n"},
      {"in a turned cell",
       "EDIT CELL TURNED\nUSE LAYER 4\nADD POLYGON AT (3.0,2.7) (3.2,2.7) (3.2,1.7) (3.0,1.7)\n"
       "ADD POLYGON AT (3.7,3.4) (4.3,2.8) (3.7,2.2) (3.1,2.8)\nEXIT\nADD CELL TURNED R 1 AT 0.2 18.8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, std::string(c.layout) + "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES");
    // Every corner of both figures is a right angle.
    EXPECT_TRUE(figures_on(expected, 60).empty()) << expected;
    EXPECT_EQ(figures_on(expected, 61).size(), 2u) << expected;
    EXPECT_EQ(figures_on(cmd, 60), figures_on(expected, 60)) << cmd;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << cmd;
  }
}

// A box's corner lies on a triangle's 45-degree side in a cell whose tiny
// panels cut the box a tick from its side, through that point's row; the
// cell is placed turned and mirrored, so that the cut runs along y in the
// parent, whose own panels cut the box again and leave both figures to the
// repass.  The box's upright side and the triangle's slanted side went on
// across the cut in pieces a tick apart there, and the merge joined the two
// pieces' ends into one figure round both, which MINAREA measured as one,
// too large to report.  Placed as it is, the cell's cut runs along x and
// was never joined so.  The figures that meet at a point only are two small
// figures in every panelling.  MIN_SIDE, which each panel judges from the
// pieces it reads, saw the same figure round both in the panel of the cut,
// where the pieces were joined only when some side had another slope, and
// reported the part of the triangle's side up to the box's corner.
TEST(GeochkRun, FiguresMeetingAtAPointAcrossATurnedCellsCutAreMeasuredApart) {
  e2e::TempDir dir;
  compile(dir, "AREA",
          "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\n"
          "OUTPUT ERROR LAYER 65 E_AREA\nOUTPUT ERROR LAYER 64 E_SIDE\nOUTPUT LAYER 101 S_OVER\n"
          "OUTPUT ERROR LAYER 74 E_FILL\nALLSAFE\n"
          "BLOATANGLE 45\nE_AREA = MINAREA(B, 2 /BORDER=0)\nE_SIDE = MIN_SIDE(B, 0.4)\nS_OVER = D OVERLAPPING C\n"
          "E_FILL = MIN_FILL { A, 0.3, MARGIN = 1, XP = 4, YP = 4, DX = 8, DY = 8, SELF }\n");
  draw(dir,
       "EDIT CELL CELL2\nUSE LAYER 2\nADD POLYGON AT (2.4,2.2) (2.4,4.1) (4.3,2.2)\n"
       "ADD POLYGON AT (2.6,3.9) (3.2,3.9) (3.2,5.1) (2.6,5.1)\n"
       "USE LAYER 1\nADD POLYGON AT (-3.0,0.5) (-2.2,0.5) (-2.2,2.8) (-3.0,2.8)\n"
       "ADD POLYGON AT (0.7,2.6) (3.4,2.6) (3.4,1.1) (0.7,1.1)\n"
       "ADD POLYGON AT (2.7,6.2) (3.2,6.2) (3.2,5.0) (2.7,5.0)\n"
       "USE LAYER 4\nADD POLYGON AT (1.2,5.2) (2.0,5.2) (2.0,5.1) (1.2,5.1)\n"
       "USE LAYER 3\nADD POLYGON AT (0.7,2.6) (0.8,2.6) (0.8,2.3) (0.7,2.3)\n"
       "ADD POLYGON AT (6.2,3.6) (5.9,3.9) (7.9,3.9) (8.2,3.6)\nEXIT\n"
       "ADD CELL CELL2 AT 2.6 10.2\nADD CELL CELL2 R 1 MY AT 23.7 6.9\n");
  const auto [expected, cmd] = one_panel_and_cut(dir, "AREA");
  const Figure triangle = fig({{19.6, 4.5}, {21.5, 4.5}, {21.5, 2.6}});
  const Figure box = fig({{18.6, 4.3}, {19.8, 4.3}, {19.8, 3.7}, {18.6, 3.7}});
  EXPECT_EQ(figures_on(expected, 65).count(triangle), 1u) << expected;
  EXPECT_EQ(figures_on(expected, 65).count(box), 1u) << expected;
  EXPECT_EQ(figures_on(cmd, 65), figures_on(expected, 65)) << cmd;
  // No side of either figure is shorter than 0.4; the triangle's side runs
  // on past the box's corner.
  EXPECT_TRUE(figures_on(expected, 64).empty()) << expected;
  EXPECT_EQ(figures_on(cmd, 64), figures_on(expected, 64)) << cmd;
}

// A parallelogram whose 45-degree side runs into a box's side, their
// union's corner beside it exactly 135 degrees.  Tiny panels put a seam
// across x a unit short of the box's side, on the slanted side: the side
// went on across the seam in two pieces, the merge dropped the unit piece
// between the seam and the box, and the side ended a unit low on the box,
// so the corner was a little more than 135 degrees and reported, and the
// lines of the corner at the box were a unit short.
TEST(GeochkRun, ASlantedSideCutAUnitShortOfAnotherFiguresSideKeepsItsCorners) {
  e2e::TempDir dir;
  compile(dir, "ANGLE135",
          "INPUT LAYERS {\n  3 C\n}\nOUTPUT ERROR LAYER 61 E_MAXANG\nALLSAFE\n"
          "E_MAXANG = MAX_ANGLE(C, 135)\n");
  draw(dir,
       "USE LAYER 3\nADD POLYGON AT (-2.1,20.5) (-3.7,18.9) (-4.7,18.9) (-3.1,20.5)\n"
       "ADD POLYGON AT (-1.5,18.5) (-2.5,18.5) (-2.5,21.9) (-1.5,21.9)\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
  const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLE135");
  EXPECT_EQ(figures_on(expected, 61).count(fig({{-3.7, 18.9}, {-2.5, 20.1}})), 1u) << expected;
  EXPECT_EQ(figures_on(expected, 61).count(fig({{-2.5, 20.1}, {-2.5, 18.5}})), 1u) << expected;
  EXPECT_EQ(figures_on(expected, 61).size(), 3u) << expected;
  EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << cmd;
}

// A triangle whose slanted side passes exactly through the corner of
// another triangle, a figure over both joining them into one figure that
// touches itself at that corner.  A tiny panel's top edge cuts the side
// just above the corner between two grid points, and the output's clip
// rounds the cut a third of a unit aside: the clipped side passed beside
// the corner, the round that merged the clip's lines again met it with the
// corner's sides a unit off the corner, and the panel's piece kept a notch
// and a hole there, with other angles than the figure of one panel.  In a
// cell box a little narrower tiny panels cut the slanted side at both ends
// of the piece beside the corner, whose vertex on the side the piece's
// outline drops between the two rounded cuts; joined again, the piece's
// side passes beside the other piece's corner.  The angles are those of one
// panel in both.
TEST(GeochkRun, AFigureTouchingItselfOnASideCutNearByGivesTheAnglesOfOnePanel) {
  const struct {
    const char* what;
    const char* cell_box;
  } cases[] = {
      {"the side cut once near the corner", "ADD BOX AT -8 -8 37.1 36.0\n"},
      {"the side cut twice near the corner", "ADD BOX AT -8 -8 36.0 36.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    compile(dir, "ANGLES", kAngleRules);
    draw(dir, std::string("USE LAYER 4\nADD POLYGON AT (17.0,14.4) (18.6,12.0) (17.0,13.6)\n"
                          "ADD POLYGON AT (17.4,14.8) (18.4,13.8) (17.4,13.8)\n"
                          "ADD POLYGON AT (17.7,12.8) (17.7,13.3) (19.1,14.7) (19.1,14.2)\n"
                          "USE LAYER 5\n") +
                  c.cell_box);
    const auto [expected, cmd] = one_panel_and_cut(dir, "ANGLES");
    ASSERT_FALSE(figures_on(expected, 61).empty()) << expected;
    EXPECT_EQ(figures_on(cmd, 61), figures_on(expected, 61)) << cmd;
    // The obtuse angles' lines run round the whole figure, traced from other
    // corners where the panels cut it.
    ASSERT_FALSE(figures_on(expected, 60).empty()) << expected;
    EXPECT_EQ(total_length(figures_on(cmd, 60)), total_length(figures_on(expected, 60))) << cmd;
  }
}

// A thin triangle whose tip points down, its long left side split by a
// diamond it crosses, and its mirror image pointing up.  The width check
// cuts the part of the tip's short side that the long right side makes an
// error by the line of the left side's upper piece, which runs exactly
// through the tip's corner but for the rounding of the crossing it starts
// at: rounded the one way, the cut took a sliver off the short side at that
// corner, the error parted there, and its piece along the left side's lower
// piece, shorter than the length the rule asks for, was lost; the mirror
// image, rounded the other way, kept it.  Both copies give one another's
// errors.
TEST(GeochkRun, AThinTipAndItsMirrorImageGiveMirroredWidthErrors) {
  e2e::TempDir dir;
  compile(dir, "WIDTH",
          "INPUT LAYERS {\n  2 B\n}\nOUTPUT ERROR LAYER 69 THIN\nALLSAFE\n"
          "THIN = MIN_WIDTH(B, 0.4 /LENGTH=0.5 /~DET)\n");
  draw(dir,
       "USE LAYER 2\nADD POLYGON AT (4.7,26.1) (5.4,23.9) (5.3,23.6) (5.2,23.9)\n"
       "ADD POLYGON AT (4.2,25.3) (5.1,24.4) (4.2,23.5) (3.3,24.4)\n"
       "ADD POLYGON AT (14.7,3.9) (15.4,6.1) (15.3,6.4) (15.2,6.1)\n"
       "ADD POLYGON AT (14.2,4.7) (15.1,5.6) (14.2,6.5) (13.3,5.6)\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
  RUN_GEOCHK(r, dir, "WIDTH", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  // The lower copy's figures, mirrored onto the upper one: (x, y) to
  // (x - 10, 30 - y).
  std::multiset<Figure> up, down;
  for (const Figure& f : figures_on(cmd, 69)) {
    if (f.front().second < 15000) {
      Figure m;
      for (const Point& p : f) m.push_back({p.first - 10000, 30000 - p.second});
      Figure back(m.rbegin(), m.rend());
      up.insert(std::min(m, back));
    } else {
      down.insert(f);
    }
  }
  ASSERT_FALSE(up.empty()) << cmd;
  EXPECT_EQ(merged_legs(down), merged_legs(up)) << cmd;
  EXPECT_EQ(total_length(down), total_length(up)) << cmd;
}

// The area a layer's figures cover, in square user units (the figures of a
// selection do not overlap: each panel gives its own part).
double area_on(const std::string& cmd, int layer) { return total_area(figures_on(cmd, layer)) / 1e6; }

// A placed cell's triangle and a box whose corner lies exactly on the
// triangle's slanted side, the two meeting at that point only.  The panels
// cut the side at a vertex rounded off it and store the triangle in pieces,
// which a later pass reads as polygons: BOUNDS judged the pieces as they
// were, the cut side passed a fraction of a unit beyond the box's corner,
// and the triangle and the box were taken for one figure too large to pass.
// The pieces are joined first, and both figures pass in every panelling.
// The same holds for a layer made by a logical operation, whose pieces the
// panels numbered one by one: the figures are told apart with the cut side
// straight again, and BOUNDS and IS_BOX both keep the box.
TEST(GeochkRun, BoundsInALaterPassKeepsAFigureApartFromACutSlantedSideThatItsCornerTouches) {
  e2e::TempDir dir;
  compile(dir, "FITS",
          "INPUT LAYERS {\n  1 A\n  3 C\n}\nOUTPUT ERROR LAYER 60 GRID\nOUTPUT LAYER 80 BOXES\n"
          "OUTPUT LAYER 81 FITS\nALLSAFE\nBOXES = IS_BOX(A, (0.5:2, 0.5:2))\nGRID = OFFGRID(C, 0.5)\n"
          "FITS = BOUNDS(C, (1:3, 1:4))\n");
  compile(dir, "MADE",
          "INPUT LAYERS {\n  3 C\n  5 E\n}\nOUTPUT LAYER 80 BOXES\nOUTPUT LAYER 81 FITS\n"
          "SCRATCH LAYERS { X }\nALLSAFE\nX = C AND E\nBOXES = IS_BOX(X, (0.5:2, 0.5:2))\n"
          "FITS = BOUNDS(X, (1:3, 1:4))\n");
  draw(dir,
       "EDIT CELL PAIR\nUSE LAYER 3\nADD POLYGON AT (1.8,1.2) (4.8,1.0) (1.8,0.1)\n"
       "ADD POLYGON AT (3.8,-0.5) (5.0,-0.5) (5.0,0.7) (3.8,0.7)\nEXIT\n"
       "USE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\nADD CELL PAIR AT 6.0 18.0\n");
  // The triangle's area and the box's.
  const double box = 1.2 * 1.2, both = 3.0 * 1.1 / 2 + box;
  const std::vector<std::pair<std::string, std::string>> panellings = {
      {"PANELX=1000", "PANELY=1000"}, {"PANELX=3.1", "PANELY=2.9"}, {"PANELX=7.3", "PANELY=5.1"}};
  for (const char* rules : {"FITS", "MADE"}) {
    for (const auto& [x, y] : panellings) {
      dir.write("OUT.CMD", "");
      RUN_GEOCHK(r, dir, rules, "TOP", "OUT", x, y);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const std::string cmd = dir.read("OUT.CMD");
      EXPECT_NEAR(area_on(cmd, 81), both, 0.01) << rules << " " << x << " " << y << "\n" << cmd;
      if (rules == std::string("MADE")) {
        EXPECT_NEAR(area_on(cmd, 80), box, 0.01) << x << " " << y << "\n" << cmd;
      }
    }
  }
}

// A figure of two placements of a cell whose thin tip a seam of tiny panels
// cuts off, the tip's long side going on to cross another figure's upright
// edge at a grid point, a jog of sides as long as the smoothing size beside
// the crossing.  Smoothed whole in a later pass, the pieces were joined
// with the tip's side bent at the cut: it crossed the edge a unit off, the
// jog's side grew a unit longer than the size, and SMOOTH kept a vertex
// there that one panel takes away.
TEST(GeochkRun, SmoothOfPiecesJoinedAcrossACutThinTipIsThatOfOnePanel) {
  e2e::TempDir dir;
  compile(dir, "SMOOTHED",
          "INPUT LAYERS {\n  1 A\n  2 B\n  4 D\n}\nOUTPUT LAYER 85 COPY\nOUTPUT LAYER 87 SHRUNK\n"
          "OUTPUT LAYER 90 SMOOTHED\nALLSAFE\nCOPY = D\nSHRUNK = SHRINK(B, 0.2)\nSMOOTHED = SMOOTH(A, 0.2)\n");
  draw(dir,
       "EDIT CELL CELL1\nUSE LAYER 1\n"
       "ADD POLYGON AT (2.2,1.4) (2.3,1.3) (2.3,1.1) (2.1,0.9) (1.9,0.9) (1.7,1.1) (1.7,1.4)\n"
       "USE LAYER 2\nADD POLYGON AT (4.0,6.3) (5.6,7.9) (7.4,7.9) (5.8,6.3)\nEXIT\n"
       "EDIT CELL CELL2\nUSE LAYER 1\nADD POLYGON AT (3.0,4.1) (3.0,3.3) (2.8,5.1)\n"
       "ADD POLYGON AT (1.8,4.0) (3.3,4.1) (0.9,1.3)\n"
       "USE LAYER 2\nADD POLYGON AT (2.0,4.1) (3.1,4.1) (3.1,0.4) (2.0,0.4)\n"
       "ADD POLYGON AT (2.8,2.1) (3.8,2.1) (3.8,1.9) (2.8,1.9)\n"
       "USE LAYER 4\nADD POLYGON AT (0.3,0.8) (1.0,0.8) (1.0,0.2) (0.3,0.2)\n"
       "ADD POLYGON AT (3.6,6.7) (4.4,6.7) (4.4,5.8) (3.6,5.8)\n"
       "ADD CELL CELL1 R 2 AT 5.3 3.3\nEXIT\n"
       "ADD CELL CELL2 R 1 AT 23.6 6.0\nADD CELL CELL2 R 2 AT 23.0 10.9\n");
  const auto [expected, cmd] = one_panel_and_cut(dir, "SMOOTHED");
  ASSERT_GT(area_on(expected, 90), 1.0) << expected;
  EXPECT_NEAR(area_on(cmd, 90), area_on(expected, 90), 0.002) << cmd;
}

// A slanted side crosses a small triangle's 45-degree side, which bends it
// at the rounded crossing, and then at a narrow angle the 45-degree side of
// another figure at a grid point, where a jog of exactly the smoothing size
// begins.  Crossed by its bent piece, the crossing came out more than a unit
// down that side, the jog grew longer than the size, and SMOOTH kept its
// corner; where the side comes whole to that crossing (the figures merged in
// another order, as in a cell of their own) the corner goes.
TEST(GeochkRun, SmoothTakesAJogAtACrossingOfASideBentHigherUp) {
  e2e::TempDir dir;
  compile(dir, "SMOOTHED",
          "INPUT LAYERS {\n  1 A\n}\nOUTPUT LAYER 90 SMOOTHED\nALLSAFE\nSMOOTHED = SMOOTH(A, 0.2)\n");
  draw(dir,
       "USE LAYER 1\nADD POLYGON AT (16.0,-3.0) (16.0,-2.6) (15.7,-2.3) (14.6,-2.3) (14.4,-2.5) (14.4,-3.0)\n"
       "ADD POLYGON AT (13.9,-3.2) (16.4,-3.2) (14.6,-0.8)\nADD POLYGON AT (15.4,-1.5) (15.4,-0.9) (14.8,-1.5)\n"
       "ADD POLYGON AT (14.2,-2.6) (15.3,0.2) (14.0,-1.1)\nUSE LAYER 5\nADD BOX AT 10 -6 20 3\n");
  dir.write("OUT.CMD", "");
  RUN_GEOCHK(r, dir, "SMOOTHED", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string cmd = dir.read("OUT.CMD");
  const std::multiset<Figure> smoothed = figures_on(cmd, 90);
  ASSERT_EQ(smoothed.size(), 1u) << cmd;
  const Figure& f = *smoothed.begin();
  const auto has = [&](Point p) { return std::find(f.begin(), f.end(), p) != f.end(); };
  EXPECT_TRUE(has({15800, -2400})) << cmd;
  EXPECT_TRUE(has({16000, -2667})) << cmd;
  EXPECT_FALSE(has({16000, -2600})) << cmd;
}

// A parallelogram whose slanted side meets a box's side exactly on the grid,
// leaving the box's side above it exactly as long as the minimum; a smoothed
// layer in the deck puts the side check in a later pass, on the pieces the
// panels stored.  A tiny panel's seam one unit beside that side cuts the
// slanted side there, and the join of the pieces took the gap between the
// slanted side's short piece and the box's side, narrowing to their meeting
// point from the seam down, for a gap between two figures thinner than the
// tolerance and closed it: the vertex moved a unit up onto the seam's
// crossing, and the box's side, a unit short, was reported.
TEST(GeochkRun, ABoxSideEndingOnACutSlantedSideKeepsItsLengthInTinyPanels) {
  e2e::TempDir dir;
  compile(dir, "SIDES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT LAYER 90 R_SMOOTH\nOUTPUT ERROR LAYER 64 E_SIDE\nALLSAFE\n"
          "BLOATANGLE 45\nR_SMOOTH = SMOOTH(A, 0.2)\nE_SIDE = MIN_SIDE(B, 0.4)\n");
  draw(dir,
       "USE LAYER 2\nADD POLYGON AT (-2.7,9.5) (-1.7,8.5) (-3.2,8.5) (-4.2,9.5)\n"
       "ADD BOX AT -2.5 8.6 -1.6 9.7\nUSE LAYER 5\nADD BOX AT -8 -8 36.0 36.0\n");
  const auto [expected, cmd] = one_panel_and_cut(dir, "SIDES");
  const auto upright = [](const std::set<std::pair<Point, Point>>& legs) {
    std::set<std::pair<Point, Point>> kept;
    for (const auto& [a, b] : legs)
      if (a.first == b.first || a.second == b.second) kept.insert({a, b});
    return kept;
  };
  ASSERT_FALSE(figures_on(expected, 64).empty()) << expected;
  EXPECT_EQ(upright(merged_legs(figures_on(cmd, 64))), upright(merged_legs(figures_on(expected, 64)))) << cmd;
  EXPECT_EQ(total_length(figures_on(cmd, 64)), total_length(figures_on(expected, 64))) << cmd;
}

// The editor's DRC NOW runs the checker and then its command file, whose
// result variables the session can read at once; a cell named as Stream
// files name them ("ROW#1") reaches the checker as one name.
TEST(GeochkRun, TheEditorsDrcNowReadsTheResultBack) {
  e2e::TempDir dir;
  compile(dir, "RULES", kRules);
  dir.write("MAKE.CMD",
            "USE LAYER 8\nADD BOX AT 0 0 10 0.3\nDRC RULES=RULES NOW\n$ failed=%DRC.FAILED errors=%DRC.LOG.ERROR.COUNT\n");
  e2e::RunResult r = run_args("tavo32", dir, {"ROW#1", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
  EXPECT_NE(r.out.find("failed=0 errors=1"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A placed cell's triangle of B, read whole by the panel below a seam, whose
// tip a figure of A covers beyond what that panel reads: the figures meeting
// the part of a figure read beyond the window are read too, so that A and B
// merge there as in one panel.  In small panels the spacing of A's inside to
// B lost part of an error line there and counted one error more.
TEST(GeochkRun, SpacingBesideAFigureReadWholeBeyondTheWindowIsThatOfOnePanel) {
  e2e::TempDir dir;
  compile(dir, "RULES",
          "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 60 E_SPACEIN\nALLSAFE\n"
          "E_SPACEIN = MIN_SPACING(A/IN, B, 0.3)\n");
  draw(dir,
       "EDIT CELL CELL1\nUSE LAYER 1\n"
       "ADD POLYGON AT (2.9,4.1) (3.0,4.0) (3.0,3.6) (1.8,3.6) (1.6,3.8) (1.6,4.1)\n"
       "USE LAYER 2\n"
       "ADD POLYGON AT (6.2,4.4) (6.4,4.4) (6.7,4.1) (6.7,3.1) (6.6,3.0) (6.2,3.0) (5.8,3.4) (5.8,4.0)\n"
       "ADD POLYGON AT (5.1,4.0) (5.5,4.0) (5.5,3.8) (5.1,3.8)\n"
       "USE LAYER 1\n"
       "ADD POLYGON AT (2.6,5.1) (2.7,5.1) (3.0,4.8) (3.0,4.5) (2.7,4.2) (2.4,4.2) (2.4,4.9)\n"
       "USE LAYER 2\n"
       "ADD POLYGON AT (2.4,4.3) (3.0,3.7) (1.8,3.6)\n"
       "ADD POLYGON AT (2.4,3.4) (2.6,3.4) (2.6,1.8) (2.4,1.8)\n"
       "EXIT\n"
       "ADD POLYGON AT (6.4,3.6) (6.7,3.6) (7.0,3.3) (7.0,2.8) (6.5,2.8) (6.1,3.2) (6.1,3.3)\n"
       "USE LAYER 5\nADD TEXT \"N4\" LAYER 104 SIZE 0.5 AT 5.0 22.7\n"
       "ADD CELL CELL1 R 1 MY AT 14.0 3.3\n"
       "ADD ARRAY CELL1 R 1 N=(2,1) STEP=(4.0,9.0) AT 10.1 1.3\n");
  RUN_GEOCHK(one, dir, "RULES", "TOP", "ONE", "PANELX=1000", "PANELY=1000", "HOG=32");
  ASSERT_EQ(one.exit_code, 0) << one.out;
  RUN_GEOCHK(small, dir, "RULES", "TOP", "SMALL", "PANELX=7.3", "PANELY=4.1", "HOG=32");
  ASSERT_EQ(small.exit_code, 0) << small.out;
  ASSERT_NE(dir.read("SMALL.DLO").find("2 by 7 panels"), std::string::npos) << small.out;
  const std::multiset<Figure> whole = figures_on(dir.read("ONE.CMD"), 60);
  const std::multiset<Figure> pieces = figures_on(dir.read("SMALL.CMD"), 60);
  EXPECT_FALSE(whole.empty());
  EXPECT_LT(uncovered_length(whole, pieces), 20) << dir.read("SMALL.CMD");
  EXPECT_LT(uncovered_length(pieces, whole), 20) << dir.read("SMALL.CMD");
  EXPECT_EQ(error_count_of(small.out), error_count_of(one.out));
}

// A thin tip of a placed cell's figure that a seam of the cell's panels cut
// off is joined to the rest with its sides straight again: another
// placement's edge crosses such a side a unit off where it crosses the whole
// side, and a spacing check measured the corner the crossing makes
// otherwise than one panel (an edge from a vertex just off the other
// layer's edge, or a side that passed a corner it crosses in one panel).
TEST(GeochkRun, ATipsSideCrossedByAnotherPlacementIsMeasuredAsInOnePanel) {
  struct Case {
    const char* deck;
    int layer;
    const char* panel_x;
    const char* panel_y;
    const char* layout;
  };
  const Case cases[] = {
      {"E_SPACEIN = MIN_SPACING(A/IN, B, 0.3)\nS_OVER = D OVERLAPPING C\n", 70, "PANELX=7.3", "PANELY=4.1",
         "EDIT CELL CELL1\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (3.7,3.8) (6.7,3.8) (6.7,0.5) (3.7,0.5)\n"
         "USE LAYER 2\n"
         "ADD POLYGON AT (4.7,5.7) (5.8,5.7) (6.1,5.4) (6.1,4.8) (6.0,4.7) (4.8,4.7) (4.5,5.0) (4.5,5.5)\n"
         "EXIT\n"
         "EDIT CELL CELL2\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (3.5,6.5) (2.9,5.0) (1.4,4.0) (1.3,4.7)\n"
         "USE LAYER 2\n"
         "ADD POLYGON AT (5.4,5.1) (6.7,5.1) (6.7,3.2) (5.4,3.2)\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (1.5,4.9) (2.7,4.9) (2.7,3.7) (1.5,3.7)\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (3.3,4.6) (2.2,2.9) (0.9,3.0)\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (3.5,5.3) (3.9,5.3) (3.9,5.1) (3.5,5.1)\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (5.0,2.6) (6.2,2.6) (6.2,0.7) (5.0,0.7)\n"
         "ADD CELL CELL1 R 1 MY AT 4.6 0.9\n"
         "EXIT\n"
         "USE LAYER 5\n"
         "ADD ARRAY CELL2 R 1 MY N=(2,3) STEP=(4.0,10.0) AT 1.4 0.2\n"},
      {"E_SPACEOUT = MIN_SPACING(C/OUT, D, 0.3 /~T /LENGTH=0.2)\nE_MAXSP = MAX_SPACING(A, B, 3)\n", 71,
       "PANELX=1.9", "PANELY=2.3",
         "EDIT CELL CELL1\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (2.3,5.7) (2.1,3.5) (1.3,4.5)\n"
         "USE LAYER 2\n"
         "ADD POLYGON AT (2.5,3.5) (6.2,3.5) (6.2,2.9) (2.5,2.9)\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (2.5,4.7) (2.6,4.7) (2.6,2.4) (2.5,2.4)\n"
         "USE LAYER 3\n"
         "ADD POLYGON AT (4.2,2.5) (4.2,3.5) (5.2,2.5)\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (6.2,1.6) (6.2,0.8) (4.5,0.8) (4.5,1.6)\n"
         "USE LAYER 2\n"
         "ADD POLYGON AT (5.4,6.7) (5.6,6.7) (5.8,6.5) (5.8,6.3) (5.4,6.3) (5.2,6.5)\n"
         "EXIT\n"
         "EDIT CELL CELL2\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (4.2,1.7) (4.7,1.7) (4.8,1.6) (4.8,0.5) (4.5,0.2) (4.1,0.2) (3.9,0.4) (3.9,1.4)\n"
         "USE LAYER 3\n"
         "ADD POLYGON AT (3.6,6.6) (6.1,6.6) (6.1,5.4) (3.6,5.4)\n"
         "USE LAYER 1\n"
         "ADD POLYGON AT (3.1,2.5) (3.9,2.5) (3.9,2.3) (3.1,2.3)\n"
         "USE LAYER 3\n"
         "ADD POLYGON AT (1.7,6.7) (2.6,6.7) (2.6,5.5) (1.7,5.5)\n"
         "USE LAYER 2\n"
         "ADD POLYGON AT (2.6,4.3) (2.8,4.3) (2.8,3.7) (2.6,3.7)\n"
         "USE LAYER 4\n"
         "ADD POLYGON AT (3.7,6.6) (5.8,6.6) (5.8,4.1) (3.7,4.1)\n"
         "EXIT\n"
         "USE LAYER 5\n"
         "ADD CELL CELL2 AT 8.3 21.3\n"
         "ADD CELL CELL2 MX AT 16.9 7.5\n"
         "ADD ARRAY CELL1 R 1 MX N=(2,2) STEP=(5.0,7.0) AT 1.7 10.7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    e2e::TempDir dir;
    compile(dir, "RULES",
            std::string("INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  4 D\n}\nOUTPUT ERROR LAYER 70 E_SPACEIN\n"
                        "OUTPUT ERROR LAYER 71 E_SPACEOUT\nOUTPUT ERROR LAYER 72 E_MAXSP\nOUTPUT LAYER 101 S_OVER\n"
                        "ALLSAFE\nBLOATANGLE 45\n") +
                c.deck);
    draw(dir, c.layout);
    RUN_GEOCHK(one, dir, "RULES", "TOP", "ONE", "PANELX=1000", "PANELY=1000", "HOG=32");
    ASSERT_EQ(one.exit_code, 0) << one.out;
    RUN_GEOCHK(cut, dir, "RULES", "TOP", "CUT", c.panel_x, c.panel_y, "HOG=32");
    ASSERT_EQ(cut.exit_code, 0) << cut.out;
    const std::multiset<Figure> whole = figures_on(dir.read("ONE.CMD"), c.layer);
    const std::multiset<Figure> pieces = figures_on(dir.read("CUT.CMD"), c.layer);
    EXPECT_FALSE(whole.empty());
    EXPECT_LT(uncovered_length(whole, pieces), 20) << dir.read("CUT.CMD");
    EXPECT_LT(uncovered_length(pieces, whole), 20) << dir.read("CUT.CMD");
    EXPECT_EQ(error_count_of(cut.out), error_count_of(one.out));
  }
}

}  // namespace

namespace {

// Orientation o: mirrored in x from 4 on, then o % 4 quarter turns.
Point orient(Point p, int o) {
  if (o >= 4) p.first = -p.first;
  for (int i = 0; i < o % 4; ++i) p = {-p.second, p.first};
  return p;
}

Point back(Point p, int o) {
  for (int i = 0; i < (4 - o % 4) % 4; ++i) p = {-p.second, p.first};
  if (o >= 4) p.first = -p.first;
  return p;
}

// The figures turned back; a polygon closed by its first point again.
std::multiset<Figure> turned_back(const std::multiset<Figure>& in, int o, bool closed) {
  std::multiset<Figure> out;
  for (const Figure& f : in) {
    Figure t;
    for (const Point& p : f) t.push_back(back(p, o));
    if (closed && !t.empty()) t.push_back(t.front());
    Figure r(t.rbegin(), t.rend());
    out.insert(std::min(t, r));
  }
  return out;
}

// A design of polygons on one layer, in orientation o.
std::string turned_design(const Figure* figures, size_t count, int layer, int o) {
  std::string design = "USE LAYER " + std::to_string(layer) + "\n";
  for (size_t k = 0; k < count; ++k) {
    design += "ADD POLYGON AT";
    char buf[64];
    for (const Point& p : figures[k]) {
      const Point q = orient(p, o);
      std::snprintf(buf, sizeof buf, " (%.3f,%.3f)", q.first / 1000.0, q.second / 1000.0);
      design += buf;
    }
    design += "\n";
  }
  return design;
}

}  // namespace

// A triangle's side passes exactly through a box's corner, and a
// parallelogram's side crosses it just above, where the merge bends it at a
// rounded point: the three figures leave a small gap that touches the box's
// corner, and the merged figure runs through that corner twice.  The design
// in each quarter turn, plain and mirrored, shrinks to the same figure and
// has the same short sides, turned back.  (Where the box's top was level
// and the bend came first, the bent side passed a unit beside the corner:
// the gap became a hole of its own, which shrank to other corners and
// added its third side to MIN_SIDE's errors.)
TEST(GeochkRun, FiguresMeetingAtACornerOnABentSideShrinkAndMeasureAlikeInEveryTurn) {
  const Figure figures[] = {fig({{2.1, 4.0}, {3.2, 5.1}, {4.7, 5.1}, {3.6, 4.0}}),
                            fig({{5.0, 6.0}, {5.0, 4.1}, {3.4, 4.9}}),
                            fig({{2.0, 4.5}, {4.2, 4.5}, {4.2, 1.1}, {2.0, 1.1}})};
  std::set<std::pair<Point, Point>> first_shrunk, first_sides;
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    e2e::TempDir dir;
    compile(dir, "SIDES",
            "INPUT LAYERS {\n  2 B\n}\nOUTPUT ERROR LAYER 64 E_SIDE\nOUTPUT LAYER 87 R_SHRINK\nALLSAFE\n"
            "BLOATANGLE 45\nR_SHRINK = SHRINK(B, 0.2)\nE_SIDE = MIN_SIDE(B, 0.4)\n");
    draw(dir, turned_design(figures, 3, 2, o));
    dir.write("OUT.CMD", "");
    RUN_GEOCHK(r, dir, "SIDES", "TOP", "OUT", "PANELX=1000", "PANELY=1000");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string cmd = dir.read("OUT.CMD");
    const auto shrunk = merged_legs(turned_back(figures_on(cmd, 87), o, true));
    const auto sides = merged_legs(turned_back(figures_on(cmd, 64), o, false));
    ASSERT_FALSE(shrunk.empty()) << cmd;
    if (o == 0) {
      first_shrunk = shrunk;
      first_sides = sides;
      // The gap's two sides that end at its corners, not the piece of the
      // triangle's side between the box's corner and the crossing.
      EXPECT_EQ(sides, (std::set<std::pair<Point, Point>>{{{4100, 4500}, {4133, 4533}}, {{4100, 4500}, {4200, 4500}}}))
          << cmd;
      continue;
    }
    EXPECT_EQ(shrunk, first_shrunk) << cmd;
    EXPECT_EQ(sides, first_sides) << cmd;
  }
}

// A small figure meets a larger one only at a point of the larger one's
// side, a side that a crossing with a third figure bends a fraction of a
// unit there, so that the smoothing straightens it through the point or
// past it by how the crossing rounded in the frame at hand.  The small
// figure stays a figure of its own, too small, in each quarter turn, plain
// and mirrored.  (The figures saved for the pass of the area check were
// smoothed without the point; merged again as one net, the two figures were
// joined by a neck of a unit in half of the turns, and the error was lost.)
TEST(GeochkRun, AFigureMeetingABentSideAtOnePointStaysApartInEveryTurn) {
  struct Case {
    const char* what;
    std::vector<Figure> figures;  // the small one first
  };
  const Case cases[] = {
      {"a box's corner on a triangle's side",
       {fig({{20.3, 11.5}, {20.4, 11.5}, {20.4, 12.2}, {20.3, 12.2}}), fig({{21.8, 13.3}, {22.2, 11.9}, {19.8, 12.3}}),
        fig({{22.6, 10.2}, {21.2, 9.8}, {21.6, 12.2}})}},
      {"a triangle's tip on another's side",
       {fig({{1.5, 2.4}, {3.0, 1.2}, {1.3, 2.3}}), fig({{2.3, 4.2}, {2.2, 2.7}, {0.1, 1.8}}),
        fig({{3.4, 0.8}, {1.5, 3.1}, {1.4, 3.8}})}},
  };
  for (const Case& c : cases) {
    Figure small = c.figures[0];
    small.push_back(small.front());
    const auto expected = merged_legs({small});
    for (int o = 0; o < 8; ++o) {
      SCOPED_TRACE(::testing::Message() << c.what << ", orientation " << o);
      e2e::TempDir dir;
      compile(dir, "AREA",
              "INPUT LAYERS {\n  4 D\n}\nOUTPUT ERROR LAYER 66 E_AREAB\nALLSAFE\n"
              "E_AREAB = MINAREA(D, 1.5 /BORDER=3)\n");
      draw(dir, turned_design(c.figures.data(), c.figures.size(), 4, o));
      dir.write("OUT.CMD", "");
      RUN_GEOCHK(r, dir, "AREA", "TOP", "OUT", "PANELX=1000", "PANELY=1000", "HOG=32");
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const std::string cmd = dir.read("OUT.CMD");
      EXPECT_EQ(merged_legs(turned_back(figures_on(cmd, 66), o, true)), expected) << cmd;
    }
  }
}

// The figures of the test above in a cell with others, placed twice, and
// a fill check on another layer, so that the cell is kept as a cell and
// its figures are stored for its parent's pass.  The smoothing took away
// the vertex of the bent side where the gap closes at the box's corner, the
// side then crossed the box by a fraction of a unit, and the figure the
// cell stored, merged again in its parent, had the gap as a hole with the
// piece of the triangle's side as a third short side, where the flattened
// copy had the two.  Now the vertex stays, and MIN_SIDE takes the side on
// through it.
TEST(GeochkRun, AGapClosingAtACornerOnABentSideInAKeptCellHasTheSidesOfItsFlattenedCopy) {
  const char* rules =
      "INPUT LAYERS {\n  1 A\n  2 B\n}\nOUTPUT ERROR LAYER 64 E_SIDE\nOUTPUT ERROR LAYER 74 E_FILL\nALLSAFE\n"
      "E_SIDE = MIN_SIDE(B, 0.4)\n"
      "E_FILL = MIN_FILL { A, 0.3, MARGIN = 1, XP = 4, YP = 4, DX = 8, DY = 8, SELF }\n";
  const std::string design =
      "EDIT CELL CELL1\nUSE LAYER 1\n"
      "ADD POLYGON AT (1.0,6.7) (1.1,6.7) (1.1,6.6) (1.0,6.6)\n"
      "ADD POLYGON AT (3.5,3.7) (3.5,4.4) (4.2,3.7)\n"
      "USE LAYER 2\n"
      "ADD POLYGON AT (2.1,4.0) (3.2,5.1) (4.7,5.1) (3.6,4.0)\n"
      "ADD POLYGON AT (5.0,6.0) (5.0,4.1) (3.4,4.9)\n"
      "ADD POLYGON AT (2.0,4.5) (4.2,4.5) (4.2,1.1) (2.0,1.1)\n"
      "ADD POLYGON AT (1.1,4.8) (1.6,4.8) (1.7,4.7) (1.7,4.2) (1.6,4.1) (1.0,4.1) (0.9,4.2) (0.9,4.6)\n"
      "EXIT\nADD CELL CELL1 AT 0.0 0.0\nADD CELL CELL1 AT 10.0 0.0\n";
  e2e::TempDir hier, flat;
  draw_hier_and_flat(rules, design, kUngroupCells, hier, flat);
  for (const e2e::TempDir* d : {&hier, &flat}) {
    d->write("OUT.CMD", "");
    RUN_GEOCHK(r, *d, "RULES", "TOP", "OUT", "PANELX=1000", "PANELY=1000", "HOG=32");
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  const std::multiset<Figure> errors = figures_on(flat.read("OUT.CMD"), 64);
  EXPECT_EQ(figures_on(hier.read("OUT.CMD"), 64), errors) << hier.read("OUT.CMD");
  // The gap's two sides in each copy, not the piece of the triangle's side.
  for (double x : {0.0, 10.0}) {
    EXPECT_EQ(errors.count(fig({{x + 4.133, 4.533}, {x + 4.1, 4.5}})), 1u) << x << "\n" << flat.read("OUT.CMD");
    EXPECT_EQ(errors.count(fig({{x + 4.1, 4.5}, {x + 4.2, 4.5}})), 1u) << x << "\n" << flat.read("OUT.CMD");
    EXPECT_EQ(errors.count(fig({{x + 4.2, 4.5}, {x + 4.133, 4.533}})), 0u) << x << "\n" << flat.read("OUT.CMD");
  }
}

// Two triangles a few hundredths of a micron across, on the editor's grid:
// the tip of one pokes a fraction of a unit out of the other's side.  The
// merge bent a side of the tip to where the other's side ends its piece,
// and the crossing of the tip's two sides, exactly at its corner, put it
// back: the two moves undid each other until the check stopped with an
// internal error, in two of the eight turns.  Grown, the pair is one figure,
// the same turned back in every turn.
TEST(GeochkRun, TwoTinyTrianglesWhoseCrossingsUndoEachOtherMergeInEveryTurn) {
  const Figure figures[] = {fig({{0.038, 0.026}, {0.013, 0.025}, {0.034, 0.031}}),
                            fig({{0.011, 0.038}, {0.004, 0.031}, {0.015, 0.013}})};
  std::set<std::pair<Point, Point>> first;
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(::testing::Message() << "orientation " << o);
    e2e::TempDir dir;
    compile(dir, "GROW",
            "INPUT LAYERS {\n  8 METAL1\n}\nOUTPUT LAYER 70 BIG\nALLSAFE\nBIG = BLOAT(METAL1, 0.1)\n");
    draw(dir, turned_design(figures, 2, 8, o) + "USE LAYER 20\nADD BOX AT -5 -5 5 5\n");
    RUN_GEOCHK(r, dir, "GROW", "TOP", "OUT");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(dir.exists("DRCCRASH.LOG"));
    const std::string cmd = dir.read("OUT.CMD");
    ASSERT_EQ(figures_on(cmd, 70).size(), 1u) << cmd;
    const auto grown = merged_legs(turned_back(figures_on(cmd, 70), o, true));
    if (o == 0) first = grown;
    else EXPECT_EQ(grown, first) << cmd;
  }
}
