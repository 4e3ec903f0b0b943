// Every operation that GCRULES accepts in a design rule file, run by GEOCHK
// on one small design: a table of cases, each a small rule file with one
// operation (and what it needs), and what the operation must leave on its
// result layers, as exact figures or as an area.  No case may stop with an
// internal error, and together the cases compile to every action code that
// the design rules can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"

namespace {

namespace rf = formats::rulefile;

using Point = std::pair<long, long>;  // thousandths of a user unit
using Shape = std::vector<Point>;
using Shapes = std::multiset<Shape>;

Point at(double x, double y) { return {std::lround(x * 1000), std::lround(y * 1000)}; }

// A closed outline in one form whatever its first point and direction:
// clockwise, from its least point.
Shape closed(std::vector<Point> p) {
  if (p.size() > 1 && p.front() == p.back()) p.pop_back();
  double twice = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    twice += double(a.first) * double(b.second) - double(b.first) * double(a.second);
  }
  if (twice > 0) std::reverse(p.begin(), p.end());
  std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
  return p;
}

// An open line in the direction that sorts first.
Shape open(std::vector<Point> p) {
  Shape r(p.rbegin(), p.rend());
  return std::min(p, r);
}

Shape poly(std::initializer_list<std::pair<double, double>> points) {
  std::vector<Point> p;
  for (auto [x, y] : points) p.push_back(at(x, y));
  return closed(p);
}
Shape box(double l, double b, double r, double t) { return poly({{l, b}, {r, b}, {r, t}, {l, t}}); }
Shape line(std::initializer_list<std::pair<double, double>> points) {
  std::vector<Point> p;
  for (auto [x, y] : points) p.push_back(at(x, y));
  return open(p);
}

// The design: layer 1 (A) holds boxes, an L and a U with a narrow notch;
// layer 2 (B) boxes over the first one and one alone; layer 3 (C) a
// triangle with two 45-degree corners and an octagon; layers 5 and 6 (D, E)
// a box and a box inside it; layer 7 (F) a short bar over three figures of A
// and a long thin bar between two of them; layer 8 (G) a 45-degree
// parallelogram off the unit grid and a box with a small bump.
const char* const kDesign =
    "USE LAYER 1\n"
    "ADD BOX AT 0 0 10 1\nADD BOX AT 0 3 10 3.3\nADD BOX AT 0 3.5 10 4.5\n"
    "ADD POLYGON AT (20,0) (24,0) (24,1) (21,1) (21,4) (20,4)\n"
    "ADD BOX AT 30 0 32 2\n"
    "ADD POLYGON AT (50,0) (54,0) (54,2) (52.15,2) (52.15,1) (51.85,1) (51.85,2) (50,2)\n"
    "USE LAYER 2\nADD BOX AT 5 0.5 6 2\nADD BOX AT 8 0.5 9 2\nADD BOX AT 40 0 41 1\n"
    "USE LAYER 3\nADD POLYGON AT (0,10) (4,10) (0,14)\n"
    "ADD POLYGON AT (19,10) (21,10) (22.4,11.4) (22.4,13.4) (21,14.8) (19,14.8) (17.6,13.4) (17.6,11.4)\n"
    "USE LAYER 5\nADD BOX AT 30 10 36 16\nUSE LAYER 6\nADD BOX AT 32 12 34 14\n"
    "USE LAYER 7\nADD BOX AT 9.5 0.5 9.8 4\nADD BOX AT 10 3.7 20 3.9\n"
    "USE LAYER 8\nADD POLYGON AT (0.2,20) (4.2,20) (6.2,22) (2.2,22)\n"
    "ADD POLYGON AT (10,20) (14,20) (14,21) (12.2,21) (12.2,21.2) (12,21.2) (12,21) (10,21)\n";

const Shape a1 = box(0, 0, 10, 1), a2 = box(0, 3, 10, 3.3), a6 = box(0, 3.5, 10, 4.5), a4 = box(30, 0, 32, 2);
const Shape L = poly({{20, 0}, {24, 0}, {24, 1}, {21, 1}, {21, 4}, {20, 4}});
const Shape U = poly({{50, 0}, {54, 0}, {54, 2}, {52.15, 2}, {52.15, 1}, {51.85, 1}, {51.85, 2}, {50, 2}});
const Shape triangle = poly({{0, 10}, {4, 10}, {0, 14}});
const Shape octagon =
    poly({{19, 10}, {21, 10}, {22.4, 11.4}, {22.4, 13.4}, {21, 14.8}, {19, 14.8}, {17.6, 13.4}, {17.6, 11.4}});
const Shape f1 = box(9.5, 0.5, 9.8, 4), f2 = box(10, 3.7, 20, 3.9);

// Every case's rule file starts with these declarations; the results go to
// R (editor layer 50), R2 (51) and the error layer ERR (60).
const char* const kDeclarations =
    "INPUT LAYERS {\n  1 A\n  2 B\n  3 C\n  5 D\n  6 E\n  7 F\n  8 G\n}\n"
    "OUTPUT LAYER 50 R\nOUTPUT LAYER 51 R2\nOUTPUT ERROR LAYER 60 ERR\nALLSAFE\n";

struct Result {
  std::string cmd, log, out;

  // The figures of an editor layer: polygons closed, wires and lines open.
  Shapes on(int layer) const {
    Shapes s;
    const std::string tag = "LAYER=" + std::to_string(layer) + " ";
    for (const std::string& l : e2e::joined_command_lines(cmd)) {
      if (l.rfind("ADD ", 0) != 0 || l.rfind("ADD TEXT", 0) == 0 || l.find(tag) == std::string::npos) continue;
      std::vector<Point> p;
      for (auto [x, y] : e2e::points_of(l)) p.push_back(at(x, y));
      s.insert(l.rfind("ADD POLY", 0) == 0 ? closed(p) : open(p));
    }
    return s;
  }
  // The area of the polygons of an editor layer, in square user units.
  double area(int layer) const {
    double sum = 0;
    for (const Shape& p : on(layer)) {
      double twice = 0;
      for (size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % p.size()];
        twice += double(a.first) * double(b.second) - double(b.first) * double(a.second);
      }
      sum += std::fabs(twice) / 2e6;
    }
    return sum;
  }
  // The length of the wires and lines of an editor layer, in user units.
  double length(int layer) const {
    double sum = 0;
    const std::string tag = "LAYER=" + std::to_string(layer) + " ";
    for (const std::string& l : e2e::joined_command_lines(cmd)) {
      if (l.rfind("ADD WIRE", 0) != 0 || l.find(tag) == std::string::npos) continue;
      const auto p = e2e::points_of(l);
      for (size_t i = 1; i < p.size(); ++i) sum += std::hypot(p[i].first - p[i - 1].first, p[i].second - p[i - 1].second);
    }
    return sum;
  }
  // The k-th text written on an editor layer ("" when there are fewer).
  std::string text(int layer, size_t k) const {
    const std::vector<std::string> t = texts(layer);
    return k < t.size() ? t[k] : "";
  }
  std::vector<std::string> texts(int layer) const {
    std::vector<std::string> t;
    const std::string tag = "LAYER=" + std::to_string(layer) + " ";
    for (const std::string& l : e2e::joined_command_lines(cmd)) {
      if (l.rfind("ADD TEXT \"", 0) != 0 || l.find(tag) == std::string::npos) continue;
      t.push_back(l.substr(10, l.find('"', 10) - 10));
    }
    return t;
  }
};

struct Case {
  const char* name;
  const char* rules;  // after the declarations
  std::function<void(const Result&)> check;
  std::vector<std::string> args = {};  // more geochk arguments
  const char* design = nullptr;        // another design (drawn once per case)
};

Shapes all_of_A() { return {a1, a2, a6, L, a4, U}; }
Shapes without(Shapes s, std::initializer_list<Shape> gone) {
  for (const Shape& g : gone) s.erase(s.find(g));
  return s;
}

const int R = 50, R2 = 51, ERR = 60;

// A hierarchy for IN_CELL: a cell SUB of two boxes placed twice, and a box
// of the top cell.
const char* const kCells =
    "EDIT CELL SUB\nUSE LAYER 1\nADD BOX AT 0 0 1 1\nADD BOX AT 2 0 3 1\nEXIT\n"
    "ADD CELL SUB AT 60 0\nADD CELL SUB AT 60 5\nUSE LAYER 1\nADD BOX AT 0 0 10 1\n";

// Figures that panel edges of 2.5 units cut: on A a bar 6 long, a box,
// and a box of the top cell that a placed box of SUB lengthens to 4 by 2;
// on B a box at the top and two bars below it.
const char* const kCutFigures =
    "EDIT CELL SUB\nUSE LAYER 1\nADD BOX AT 0 0 2 2\nEXIT\nADD CELL SUB AT 22 0\n"
    "USE LAYER 1\nADD BOX AT 0 0 6 2\nADD BOX AT 10 0 12 2\nADD BOX AT 20 0 22.5 2\n"
    "USE LAYER 2\nADD BOX AT 0 10 2 12\nADD BOX AT 0 4 10 5\nADD BOX AT 4 6 5 9\n";
// A cell placed twice, with enough figures (four more boxes on A, too small
// for the selection) to stay a cell, and figures of the top cell that meet its figures at the first
// placement only: on A a parallelogram of the cell, 2.5 by 2, that a box
// of the top cell, 0.8 by 0.6, overlaps at its slanted edge, together 2.8
// by 2; on B a box of the cell, 1 by 1, in a box of the top cell 2 by 2.
// The top cell keeps what the cell's figures leave of its own: a piece cut
// along the slanted edge and a ring.
const char* const kFiguresOfTwoCells =
    "EDIT CELL PIECE\nUSE LAYER 1\nADD POLYGON AT (0,0) (0.5,0) (2.5,2) (2,2)\n"
    "ADD BOX AT 0 9 1 10\nADD BOX AT 2 9 3 10\nADD BOX AT 4 9 5 10\nADD BOX AT 6 9 7 10\n"
    "USE LAYER 2\nADD BOX AT 0 5 1 6\nEXIT\n"
    "ADD CELL PIECE AT 0 0\nADD CELL PIECE AT 10 0\n"
    "USE LAYER 1\nADD BOX AT 2 1.2 2.8 1.8\nUSE LAYER 2\nADD BOX AT -0.5 4.5 1.5 6.5\n";
// Two cells of A, a unit box and a diamond one unit across (each with four
// small boxes to stay a cell), placed twice side by side: first the diamond
// half over the box, its top and bottom corners on the box's right corners,
// so that the two figures share area though no edges cross; then the
// diamond's left corner on the middle of the box's right side, where they
// only touch.
const char* const kBoxAndDiamondOfTwoCells =
    "EDIT CELL BOXC\nUSE LAYER 1\nADD BOX AT 0 0 1 1\n"
    "ADD BOX AT 0 5 0.2 5.2\nADD BOX AT 1 5 1.2 5.2\nADD BOX AT 2 5 2.2 5.2\nADD BOX AT 3 5 3.2 5.2\n"
    "ADD BOX AT 4 5 4.2 5.2\nEXIT\n"
    "EDIT CELL DIAM\nUSE LAYER 1\nADD POLYGON AT (0.5,0) (1,0.5) (0.5,1) (0,0.5)\n"
    "ADD BOX AT 0 -5 0.2 -4.8\nADD BOX AT 1 -5 1.2 -4.8\nADD BOX AT 2 -5 2.2 -4.8\nADD BOX AT 3 -5 3.2 -4.8\n"
    "ADD BOX AT 4 -5 4.2 -4.8\nEXIT\n"
    "ADD CELL BOXC AT 0 0\nADD CELL DIAM AT 0.5 0\nADD CELL BOXC AT 10 0\nADD CELL DIAM AT 11 0\n";
// A chip 400,000 units across: two pairs of overlapping boxes in opposite
// corners.
const char* const kHugeChip =
    "USE LAYER 1\nADD BOX AT -200000 -200000 -199990 -199990\nADD BOX AT -199995 -199995 -199985 -199985\n"
    "ADD BOX AT 199990 199990 200000 200000\nADD BOX AT 199980 199985 199995 199995\n";
const std::vector<std::string> kSmallPanels = {"PANELX=2.5", "PANELY=2.5"};
// A cell placed four times, with enough figures to stay a cell: on C a
// quadrilateral off the grid of 0.5 and four boxes on it, on G a
// parallelogram of 45 degrees off that grid.  Panel edges of 2.5 cut both
// figures, in the cell when it is stored and in the top cell.
const char* const kSnappedCells =
    "EDIT CELL SNAPSUB\nUSE LAYER 3\nADD POLYGON AT (0.3,0.2) (9.7,1.1) (8.2,7.9) (1.1,6.3)\n"
    "ADD BOX AT 0 12 1 13\nADD BOX AT 2 12 3 13\nADD BOX AT 4 12 5 13\nADD BOX AT 6 12 7 13\n"
    "USE LAYER 8\nADD POLYGON AT (0.2,8.3) (6.2,8.3) (9.2,11.3) (3.2,11.3)\nEXIT\n"
    "ADD ARRAY SNAPSUB N=(2,2) STEP=(12,14) AT 0 0\n";

// Three triangles on A, each with a corner of exactly 45 degrees whose sides
// run off the grid, on a chip that panels of 1.9 by 2.3 cut into many.
const char* const kFortyFiveDegreeCorners =
    "USE LAYER 1\nADD POLYGON AT (-4,8.7) (-1.7,9.2) (-1.2,6.9)\nADD POLYGON AT (-4,12.7) (-1.7,13.2) (-1.2,10.9)\n"
    "ADD POLYGON AT (3,8.7) (5.3,9.2) (5.8,6.9)\nUSE LAYER 9\nADD BOX AT -8 -8 36 36\n";
// A thin triangle on C in a cell placed twice, whose two slanted edges the
// cell's panels of 1.9 by 2.3 cut where they lie two ticks apart.
const char* const kThinTriangleCells =
    "EDIT CELL SUB\nUSE LAYER 3\nADD POLYGON AT (4.4,4.3) (4.3,4.2) (2.3,2.3)\n"
    "USE LAYER 1\nADD BOX AT 0 0 0.2 0.2\nADD BOX AT 6 6 6.2 6.2\nEXIT\n"
    "ADD CELL SUB AT 0 0\nADD CELL SUB AT 20 0\n";
// A thin quadrilateral on D in a cell, whose vertex at (4, 4.1) lies a
// twentieth beside the seam of the cell's panels and nearly in line with the
// edge beyond the seam; placed turned half round and as drawn.
const char* const kVertexBesideASeam =
    "EDIT CELL SUB\nUSE LAYER 5\nADD POLYGON AT (4.3,4.3) (5.1,3.5) (4.0,4.1) (2.6,4.9)\n"
    "USE LAYER 1\nADD BOX AT 2.2 1.5 2.4 1.7\nADD BOX AT 5.5 5.2 5.7 5.4\nEXIT\n"
    "ADD CELL SUB R 2 AT 23.7 -4.2\nADD CELL SUB AT 30 0\n";
// A thin triangle on A in a cell, its sharp tip a fifth beyond a seam of the
// cell's panels, placed turned a quarter round (the tip pointing up, the
// piece beyond the seam a sliver one tick wide at the seam) and as drawn.
const char* const kThinTipCells =
    "EDIT CELL SUB\nUSE LAYER 1\nADD POLYGON AT (5.3,3.2) (5.6,3.2) (3.0,3.1)\n"
    "USE LAYER 2\nADD BOX AT 0.2 0.2 0.4 0.4\nADD BOX AT 6.0 5.6 6.2 5.8\nEXIT\n"
    "ADD CELL SUB R 3 AT 12.1 16.1\nADD CELL SUB AT 30 0\n";
const std::vector<std::string> kTinyPanelsOfCells = {"PANELX=1.9", "PANELY=2.3", "NOFLATTEN"};
// On D a thin triangle of the top cell whose sharp tip a seam of tiny panels
// cuts off, a tick wide at the seam.
const char* const kThinTipAcrossASeam =
    "USE LAYER 5\nADD POLYGON AT (15.4,9.3) (15.5,9.2) (13.8,10.8)\nUSE LAYER 20\nADD BOX AT -8 -8 36 36\n";
// On C a quadrilateral in a cell placed once, mirrored and turned a quarter
// round: a seam of the cell's panels of 1.9 by 2.3 cuts its left edge in the
// top cell where the two panels put the cut's ends a tick apart, one above
// the other, with a vertical step of a tick between them.
const char* const kStepAtACutOfTheCell =
    "EDIT CELL SUB\nUSE LAYER 3\nADD POLYGON AT (5.0,3.3) (4.4,2.5) (3.0,2.1) (2.4,3.1)\n"
    "USE LAYER 1\nADD POLYGON AT (3.0,4.4) (6.8,4.4) (6.8,0.4) (3.0,0.4)\n"
    "USE LAYER 2\nADD BOX AT 1.9 5.5 2.2 5.8\nEXIT\n"
    "ADD CELL SUB R 1 MX AT 14.7 24.9\n";
// On D a box and a quadrilateral over its right edge whose top corner, just
// right of the box and above it, a snap to 0.5 moves onto the box's right
// edge: a sliver stands up there from the box's top, a quarter wide at its
// foot, that the filter of the snapped figure takes up, and the box's top
// then meets the slanted side off the grid.
const char* const kSliverOfASnappedCorner =
    "USE LAYER 5\nADD POLYGON AT (10.4,7.2) (11.4,7.2) (11.4,4.4) (10.4,4.4)\n"
    "ADD POLYGON AT (11.6,7.3) (12.7,5.3) (11.3,4.5) (11.3,5.1)\nUSE LAYER 20\nADD BOX AT -8 -8 36 36\n";
// On D a quadrilateral whose slanted side passes exactly through the top
// corner of a diamond on C: they touch and do not overlap.  Panels of 8.8 by
// 5.5 (a frame on layer 20 sets the chip) cut the quadrilateral at x=9.6,
// where the cut's vertex, rounded, turns the side over the corner.
const char* const kSideThroughACorner =
    "USE LAYER 5\nADD POLYGON AT (10.1,11.4) (11.0,10.7) (9.2,9.2) (9.0,11.2)\n"
    "USE LAYER 3\nADD POLYGON AT (10.4,10.2) (10.5,10.1) (10.4,10.0) (10.3,10.1)\n"
    "USE LAYER 20\nADD BOX AT -8 -8 36 36\n";
// On B figures that tiny panels cut: a box 2 by 1, a bar 0.3 wide, an L with a step of 0.2, a triangle, a
// pentagon with a slanted side of 0.28, a box 1.2 square, an octagon and a
// square ring with a hole of a sixth of its area.  Nothing on A.
const char* const kFiguresTinyPanelsCut =
    "USE LAYER 2\nADD BOX AT 13 27 15 28\nADD BOX AT 2 2 2.3 5\n"
    "ADD POLYGON AT (5,5) (8,5) (8,5.2) (6,5.2) (6,8) (5,8)\nADD POLYGON AT (10,10) (13,10) (10,12.5)\n"
    "ADD POLYGON AT (20,3) (23,3) (23.2,3.2) (23.2,6) (20,6)\nADD BOX AT 30 30 31.2 31.2\n"
    "ADD POLYGON AT (19,10) (21,10) (22.4,11.4) (22.4,13.4) (21,14.8) (19,14.8) (17.6,13.4) (17.6,11.4)\n"
    "ADD POLYGON AT (3,20) (9,20) (9,26) (3,26) (3,21) (5,21) (5,24) (7,24) (7,21) (3,21)\n";
const std::vector<std::string> kTinyPanels = {"PANELX=1.9", "PANELY=2.3"};
// The error count of a run, from its result variables.
int error_count(const Result& r) {
  const std::string tag = "GLOBAL #DRC.LOG.ERROR.COUNT=";
  const size_t at = r.cmd.find(tag);
  return at == std::string::npos ? -1 : std::atoi(r.cmd.c_str() + at + tag.size());
}

// On G a parallelogram and a bar with a bump of 0.2, which panels of 0.5 cut.
const char* const kBump =
    "USE LAYER 8\nADD POLYGON AT (0.2,0) (4.2,0) (6.2,2) (2.2,2)\n"
    "ADD POLYGON AT (10,0) (14,0) (14,1) (12.2,1) (12.2,1.2) (12,1.2) (12,1) (10,1)\n"
    "USE LAYER 3\nADD BOX AT 0 3 1 4\n";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"Assign", "R = A\n", [](const Result& r) { EXPECT_EQ(r.on(R), all_of_A()); }},
      // The complement within the chip box, 54 by 22, less A's 41.7.
      {"Not", "R = NOT A\n", [](const Result& r) { EXPECT_NEAR(r.area(R), 1188 - 41.7, 1e-6); }},
      {"And", "R = A AND B\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{box(5, 0.5, 6, 1), box(8, 0.5, 9, 1)})); }},
      {"Or", "R = A OR B\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 41.7 + 4 - 1, 1e-6);
         EXPECT_EQ(r.on(R).size(), 7u);
       }},
      {"Xor", "R = A XOR B\n", [](const Result& r) { EXPECT_NEAR(r.area(R), 41.7 + 4 - 2, 1e-6); }},
      {"AndNot", "R = A AND NOT B\n", [](const Result& r) { EXPECT_NEAR(r.area(R), 41.7 - 1, 1e-6); }},
      // Every figure 0.1 smaller on each side; the notch of the U widens.
      {"Shrink", "R = SHRINK(A, 0.1)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{box(0.1, 0.1, 9.9, 0.9), box(0.1, 3.1, 9.9, 3.2), box(0.1, 3.6, 9.9, 4.4),
                                    poly({{20.1, 0.1}, {23.9, 0.1}, {23.9, 0.9}, {20.9, 0.9}, {20.9, 3.9}, {20.1, 3.9}}),
                                    box(30.1, 0.1, 31.9, 1.9),
                                    poly({{50.1, 0.1}, {53.9, 0.1}, {53.9, 1.9}, {52.25, 1.9}, {52.25, 0.9},
                                          {51.75, 0.9}, {51.75, 1.9}, {50.1, 1.9}})}));
       }},
      // 0.1 larger: the two boxes 0.2 apart become one.
      {"Bloat", "R = BLOAT(A, 0.1)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{box(-0.1, -0.1, 10.1, 1.1), box(-0.1, 2.9, 10.1, 4.6),
                                    poly({{19.9, -0.1}, {24.1, -0.1}, {24.1, 1.1}, {21.1, 1.1}, {21.1, 4.1}, {19.9, 4.1}}),
                                    box(29.9, -0.1, 32.1, 2.1),
                                    poly({{49.9, -0.1}, {54.1, -0.1}, {54.1, 2.1}, {52.05, 2.1}, {52.05, 1.1},
                                          {51.95, 1.1}, {51.95, 2.1}, {49.9, 2.1}})}));
       }},
      // An action whose reach differs from the first pass's border goes into a
      // later pass, which reads B as the panels of the first stored it: the
      // pieces of a figure are shrunk as the figure they make, with no gap
      // where a panel edge cut it.
      {"ShrinkInALaterPassAcrossPanelEdges", "R2 = SMOOTH(C, 0.2)\nR = SHRINK(B, 0.2)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 1.6 * 1.6 + 9.6 * 0.6 + 0.6 * 2.6, 1e-6); }, kSmallPanels,
       kCutFigures},
      // The tip of a thin figure that the cell stored as a sliver beyond a
      // seam is bloated with the rest of the figure, as in one panel (whose
      // figures have an area of 3.8671).
      {"BloatOfAThinTipStoredBeyondTheCellsSeam", "BLOATANGLE 45\nR = BLOAT(A, 0.3)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 3.8671, 2e-3); }, kTinyPanelsOfCells, kThinTipCells},
      // A corner at the bloat angle is mitred, in one panel as in the pieces
      // of a later pass, whose cut sides were rounded onto the grid.
      {"BloatOfFortyFiveDegreeCornersInALaterPass", "BLOATANGLE 45\nR2 = SMOOTH(C, 0.2)\nR = BLOAT(A, 0.3)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 17.1132, 1e-3); }, {}, kFortyFiveDegreeCorners},
      {"BloatOfFortyFiveDegreeCornersInALaterPassInPanels",
       "BLOATANGLE 45\nR2 = SMOOTH(C, 0.2)\nR = BLOAT(A, 0.3)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 17.1132, 1e-3); }, {"PANELX=1.9", "PANELY=2.3"},
       kFortyFiveDegreeCorners},
      // The bloat of the first pass widens the cell, so the later pass cuts
      // it into other panels than the first did, and a panel may see a piece
      // of a figure and not the piece next to it.  The bump goes, and the
      // parallelogram stays whole: the area of the two figures less the bump.
      {"SmoothInALaterPassAcrossPanelEdges", "R2 = BLOAT(C, 0.3)\nR = SMOOTH(G, 0.5)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 8 + 4, 1e-3); }, {"PANELX=0.5", "PANELY=0.5"}, kBump},
      {"Touching", "R = A TOUCHING B NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a1}));
         EXPECT_EQ(r.on(R2), without(all_of_A(), {a1}));
       }},
      {"Overlapping", "R = A OVERLAPPING B NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a1}));
         EXPECT_EQ(r.on(R2), without(all_of_A(), {a1}));
       }},
      {"TouchingCount", "R = A TOUCHING 2 B\nR2 = A TOUCHING 3 B\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a1}));
         EXPECT_EQ(r.on(R2), Shapes{});
       }},
      // The two close boxes are joined through F: no spacing error between
      // them.  The connection check after the run finds every touching pair
      // on one node, and lists them.
      {"Connect", "CONNECT A F\nERR = MIN_SPACING(A, A, 0.5 /~CONN)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), Shapes{});
         EXPECT_NE(r.log.find("Checking connections for consistency.\n"), std::string::npos) << r.log;
         EXPECT_NE(r.log.find("Final links:\n"), std::string::npos) << r.log;
         EXPECT_NE(r.log.find(" Box A[1] <=> "), std::string::npos) << r.log;
         EXPECT_EQ(r.log.find("LINK BETWEEN"), std::string::npos) << r.log;
       },
       {"DEBUG(4)=2"}},
      {"Islands", "R = ISLANDS(A)\n", [](const Result& r) { EXPECT_EQ(r.on(R), without(all_of_A(), {a6})); }},
      // The checker reads no texts: the layers stay as they are.
      {"AttachText", "SCRATCH LAYERS { S; T }\nS = A\nT = B\nATTACH TEXT S T\nR = S\nR2 = T\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), all_of_A());
         EXPECT_EQ(r.on(R2), (Shapes{box(5, 0.5, 6, 2), box(8, 0.5, 9, 2), box(40, 0, 41, 1)}));
       }},
      {"MinWidth", "ERR = MIN_WIDTH(A, 0.5)\n",
       [](const Result& r) { EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 3}, {10, 3}}), line({{0, 3.3}, {10, 3.3}})})); }},
      {"MinNotch", "ERR = MIN_NOTCH(A, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), (Shapes{line({{51.85, 2}, {51.85, 1}}), line({{52.15, 2}, {52.15, 1}})}));
       }},
      {"MinSide", "ERR = MIN_SIDE(A, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 3}, {0, 3.3}}), line({{10, 3}, {10, 3.3}}),
                                      line({{51.85, 1}, {52.15, 1}})}));
       }},
      // A bloat of A, whose reach is far below the check's, takes the first
      // pass, and the check a pass of its own, which reads B as the first
      // pass's panels stored it.  The sides are those one panel finds, 0.3
      // at both ends of the bar, 0.2 at the step and 0.28 slanted, and none
      // where those panels cut a figure: its pieces join again, though
      // nothing else connects B.  So are the selections' figures.
      {"MinSideInALaterPassOfALayerNothingConnects", "R = BLOAT(A, 0.05)\nERR = MIN_SIDE(B, 0.4)\n",
       [](const Result& r) {
         EXPECT_NEAR(r.length(ERR), 0.3 + 0.3 + 0.2 + 0.2 * std::sqrt(2.0), 2e-3);
         EXPECT_EQ(error_count(r), 4);
       },
       kTinyPanels, kFiguresTinyPanelsCut},
      // The same when the only connection of B comes in a pass after the
      // check's, with a layer made later.
      {"MinSideBeforeTheOnlyConnectionOfItsLayer",
       "R = BLOAT(A, 0.05)\nERR = MIN_SIDE(B, 0.4)\nSCRATCH LAYER S\nS = SNAP(C, 0.5)\nCONNECT B S\nR2 = S\n",
       [](const Result& r) {
         EXPECT_NEAR(r.length(ERR), 0.3 + 0.3 + 0.2 + 0.2 * std::sqrt(2.0), 2e-3);
         EXPECT_EQ(error_count(r), 4);
       },
       kTinyPanels, kFiguresTinyPanelsCut},
      // Every figure but the small box, whichever panels cut it, in the
      // first pass as in a later one.
      {"MaxQuadOfFiguresTinyPanelsCut", "R = MAXQUAD(B, 1.5)\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 2 + 0.9 + 3.4 + 3.75 + (3.2 * 3 - 0.02) + 19.12 + 30, 2e-3);
         EXPECT_EQ(error_count(r), 7);
       },
       kTinyPanels, kFiguresTinyPanelsCut},
      {"IsCircleInALaterPassOfALayerNothingConnects", "R = BLOAT(A, 0.05)\nR2 = IS_CIRCLE(B, R = 0.5:2, N = 8, EPS = 0.5)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R2), 19.12, 2e-3); }, kTinyPanels, kFiguresTinyPanelsCut},
      {"HoleAreaFractionInALaterPassOfALayerNothingConnects",
       "R = BLOAT(A, 0.05)\nR2 = HOLE_AREA_FRACTION(B, 0.05, 0.5 /BORDER=2)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R2), 30, 2e-3); }, kTinyPanels, kFiguresTinyPanelsCut},
      // The two sides at each 45-degree corner of the triangle.
      {"MinAngle", "ERR = MIN_ANGLE(C, 60)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 14}, {0, 10}, {4, 10}}), line({{4, 10}, {0, 14}})}));
       }},
      // Every corner of the octagon is 135 degrees.
      {"MaxAngle", "ERR = MAX_ANGLE(C, 100)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), (Shapes{line({{19, 14.8}, {17.6, 13.4}, {17.6, 11.4}, {19, 10}, {21, 10}, {22.4, 11.4},
                                            {22.4, 13.4}, {21, 14.8}, {19, 14.8}})}));
       }},
      {"MinSpacing", "ERR = MIN_SPACING(A, A, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 3}, {0, 3.3}, {10, 3.3}, {10, 3}}),
                                      line({{0, 3.8}, {0, 3.5}, {10, 3.5}, {10, 3.8}})}));
       }},
      // The figures that are no rectangle 0.5 to 10 on each side.
      {"Rectangles", "R = RECTANGLES(A, (0.5:10, 0.5:10))\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{a2, L, U})); }},
      // Every figure but a quadrilateral with no side above 5.
      {"MaxQuad", "R = MAXQUAD(A, 5)\n", [](const Result& r) { EXPECT_EQ(r.on(R), without(all_of_A(), {a4})); }},
      // Onto a grid of 1: the thin box goes, the box at 3.5 moves up, the
      // notch closes; what lies on the grid stays as it is.
      {"Snap", "R = SNAP(A, 1)\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{a1, box(0, 4, 10, 5), L, a4, box(50, 0, 54, 2)})); }},
      {"Snap45", "R = SNAP45(G, 1)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{poly({{0, 20}, {4, 20}, {6, 22}, {2, 22}}), box(10, 20, 14, 21)}));
       }},
      // Every vertex of the placed figures onto the grid of 0.5, the
      // diagonals kept diagonal.
      {"SnapOfPlacedCells", "R = SNAP(C, 0.5)\nR2 = SNAP45(G, 0.5)\n",
       [](const Result& r) {
         Shapes snapped, diagonal;
         for (double x : {0, 12})
           for (double y : {0, 14}) {
             snapped.insert(poly({{x + 0.5, y}, {x + 9.5, y + 1}, {x + 8, y + 8}, {x + 1, y + 6.5}}));
             for (double b : {0, 2, 4, 6}) snapped.insert(box(x + b, y + 12, x + b + 1, y + 13));
             diagonal.insert(poly({{x, y + 8.5}, {x + 6, y + 8.5}, {x + 9, y + 11.5}, {x + 3, y + 11.5}}));
           }
         EXPECT_EQ(r.on(R), snapped);
         EXPECT_EQ(r.on(R2), diagonal);
       },
       {}, kSnappedCells},
      // The same in small panels: the pieces of the panels cover what one
      // panel gives, no edge bent where a panel edge cut it.
      {"SnapOfPlacedCellsInSmallPanels", "R = SNAP(C, 0.5)\nR2 = SNAP45(G, 0.5)\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 4 * (54.625 + 4), 1e-6);
         EXPECT_NEAR(r.area(R2), 4 * 18, 1e-6);
       },
       kSmallPanels, kSnappedCells},
      // The pieces of a thin figure that the cell stored panel by panel are
      // snapped as the figure they make, as in one panel: the two edges,
      // cut where they lie two ticks apart, each joined again with its own
      // piece beyond the cut.
      {"SnapOfAThinFigureInTheCellsPanels", "R = SNAP(C, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{poly({{4.5, 4.5}, {4.5, 4}, {2.5, 2.5}}),
                                    poly({{24.5, 4.5}, {24.5, 4}, {22.5, 2.5}})}));
       },
       kTinyPanelsOfCells, kThinTriangleCells},
      // The vertex beside the seam stays a vertex and the cut goes: the
      // turned figure snaps to nothing, as in one panel, and the other keeps
      // its shape.
      {"Snap45OfAVertexBesideTheCellsSeam", "R = SNAP45(D, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{poly({{32.5, 5}, {34.5, 4.5}, {35.5, 3.5}, {35, 3.5}, {34, 4}})}));
       },
       kTinyPanelsOfCells, kVertexBesideASeam},
      // The pieces that the seams cut join into the whole figure, tip and
      // all, before it is snapped, as in one panel: the tip goes to
      // (14, 11), as it does with the figure turned a quarter each way.
      {"Snap45OfAThinTipASeamCutsOff", "R = SNAP45(D, 0.5)\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{poly({{14, 11}, {16, 9}, {15.5, 9}})})); },
       {"PANELX=1.9", "PANELY=2.3"}, kThinTipAcrossASeam},
      // The step goes with the cut when the edge's pieces are joined: the
      // figure snaps as in one panel (left, the step, stretched to a grid
      // step, bounded a region on one side only, and the run stopped).
      {"SnapOfAnEdgeCutWithAStep", "R = SNAP(C, 0.5)\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{poly({{18, 30}, {18, 27.5}, {17, 28}, {17, 29.5}})})); },
       kTinyPanelsOfCells, kStepAtACutOfTheCell},
      // The crossing that the sliver leaves is snapped in a further round,
      // though nothing else in the panel moves (it stayed off the grid, and
      // in one panel with figures that kept the rounds going it did not).
      {"Snap45OfACrossingASliverLeaves", "R = SNAP45(D, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{poly({{10.5, 7}, {12, 7}, {12.5, 5.5}, {11.5, 4.5}, {10.5, 4.5}})}));
       },
       {}, kSliverOfASnappedCorner},
      // A figure touched by two figures of B that are not connected is
      // stamped twice; the figures touched by none are not stamped.
      {"Stamp", "STAMP A BY B MULTI = R NONE = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a1}));
         EXPECT_EQ(r.on(R2), without(all_of_A(), {a1}));
       }},
      {"MinArea", "R = MINAREA(A, 5 /BORDER=0)\n", [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{a2, a4})); }},
      {"OffGrid", "R = OFFGRID(A, 1)\n", [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{a2, a6, U})); }},
      {"Bounds", "R = BOUNDS(A, (1:20, 0.5:20)) NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), without(all_of_A(), {a2}));
         EXPECT_EQ(r.on(R2), (Shapes{a2}));
       }},
      // Width over height from 2 to 20.
      {"AspectRatio", "R = ASPECT_RATIO(A, 20, (2:20, 1:1)) NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a1, a6, U}));
         EXPECT_EQ(r.on(R2), (Shapes{a2, L, a4}));
       }},
      {"IsBox", "R = IS_BOX(A, (2, 2)) NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{a4}));
         EXPECT_EQ(r.on(R2), without(all_of_A(), {a4}));
       }},
      // The long bar rests on two posts; the short one touches three.
      {"Bridge", "BRIDGE { BRIDGE = F, POSTS = A, WIDTH = 0.1:1, LENGTH = 1:20, IS_BRIDGE = R, NOT_BRIDGE = R2 }\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{f2}));
         EXPECT_EQ(r.on(R2), (Shapes{f1}));
       }},
      // The bump of 0.2 goes; the parallelogram's sides are long.
      {"Smooth", "R = SMOOTH(G, 0.5)\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{poly({{0.2, 20}, {4.2, 20}, {6.2, 22}, {2.2, 22}}), box(10, 20, 14, 21)}));
       }},
      {"IsCircle", "R = IS_CIRCLE(C, R = 2.5:2.7, N = 8, EPS = 0.05, POLYINSIDE) NOT = R2\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{octagon}));
         EXPECT_EQ(r.on(R2), (Shapes{triangle}));
       }},
      // A box of 36 with a hole of 4: a hole fraction of 1/9.
      {"HoleAreaFraction", "SCRATCH LAYER H\nH = D AND NOT E\nR = HOLE_AREA_FRACTION(H, 0.1, 0.5) NOT = R2\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 32, 1e-6);
         EXPECT_EQ(r.on(R2), Shapes{});
       }},
      // The figures with no other figure of A within 5.
      {"MaxSpacing", "R = MAX_SPACING(A, A, 5)\n", [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{L, a4, U})); }},
      // One window over the box of each kind, A covering 41.7 of it.
      {"MinFillTavo", "ERR = MIN_FILL { A, 0.5, TAVO }\n",
       [](const Result& r) {
         EXPECT_EQ(r.text(ERR, 2), "Area 1188, layer A[1] filled area 41.7, fraction filled = 0.035");
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 0}, {54, 0}, {54, 22}, {0, 22}, {0, 0}})}));
       }},
      {"MinFillSelf", "ERR = MIN_FILL { A, 0.5, SELF }\n",
       [](const Result& r) {
         EXPECT_EQ(r.text(ERR, 2), "Area 243, layer A[1] filled area 41.7, fraction filled = 0.172");
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 0}, {54, 0}, {54, 4.5}, {0, 4.5}, {0, 0}})}));
       }},
      // B spans 5 to 41 by 0 to 2: a1 gives 5, the L 5 and the square 4.
      {"MinFillExtent", "ERR = MIN_FILL { A, 0.5, EXTENT = B }\n",
       [](const Result& r) {
         EXPECT_EQ(r.text(ERR, 2), "Area 72, layer A[1] filled area 14, fraction filled = 0.194");
         EXPECT_EQ(r.on(ERR), (Shapes{line({{5, 0}, {41, 0}, {41, 2}, {5, 2}, {5, 0}})}));
       }},
      // The input layers that the rules read, A and C: 54 by 14.8.
      {"MinFillExtentIn", "R = C\nERR = MIN_FILL { A, 0.5, EXTENTIN }\n",
       [](const Result& r) {
         EXPECT_EQ(r.text(ERR, 2), "Area 799.2, layer A[1] filled area 41.7, fraction filled = 0.052");
         EXPECT_EQ(r.on(ERR), (Shapes{line({{0, 0}, {54, 0}, {54, 14.8}, {0, 14.8}, {0, 0}})}));
       }},
      {"Extent", "R = EXTENT(A)\n", [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{box(0, 0, 54, 4.5)})); }},
      {"ExtentIn", "R2 = A OR C\nR = EXTENT_IN\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{box(0, 0, 54, 14.8)})); }},
      {"Debug", "DEBUG ON\nR = A AND B\nDEBUG OFF\n",
       [](const Result& r) { EXPECT_EQ(r.on(R), (Shapes{box(5, 0.5, 6, 1), box(8, 0.5, 9, 1)})); }},
      // The figures of A that lie in the cell SUB, in both placements.
      // Every panel keeps the same figure, the topmost of the cell.
      {"IslandsInSmallPanels", "R = ISLANDS(B)\n",
       [](const Result& r) { EXPECT_NEAR(r.area(R), 10 + 3, 1e-6); }, kSmallPanels, kCutFigures},
      // The whole figure is measured, not what a panel or a cell holds of it.
      {"BoundsOfWholeFigures", "R = BOUNDS(A, (1:3, 1:3)) NOT = R2\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 4, 1e-6);
         EXPECT_NEAR(r.area(R2), 12 + 8, 1e-6);
       },
       kSmallPanels, kCutFigures},
      {"IsBoxOfWholeFigures", "R = IS_BOX(A, (3.5:4.5, 1.5:2.5)) NOT = R2\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), 8, 1e-6);
         EXPECT_NEAR(r.area(R2), 12 + 4, 1e-6);
       },
       kSmallPanels, kCutFigures},
      // A figure made of a figure of a cell and what a figure of the top
      // cell adds to it is measured whole: the parallelogram with the box,
      // and the ring with the box in it, which together are a box.  The
      // first selection, of a shorter reach, takes the first pass: the two
      // others run in the third, on the figures the first pass stored.
      {"BoxSelectionsOfFiguresOfTwoCells",
       "ERR = BOUNDS(G, (0.1:0.5, 0.1:0.5))\nR = BOUNDS(A, (2:3, 2:3))\nR2 = NOT IS_BOX(B, (1.5:2.5, 1.5:2.5))\n",
       [](const Result& r) {
         EXPECT_NEAR(r.area(R), (1 + 0.48 - 0.045) + 1, 1e-6);
         EXPECT_EQ(r.on(R2), (Shapes{box(10, 5, 11, 6)}));
       },
       {}, kFiguresOfTwoCells},
      // Figures of two cells whose edges meet only at corners are one figure
      // where they share area: the box with the diamond half over it is no
      // box, the box that the diamond only touches is.  The bloat takes the
      // first pass, so that the selection runs on the figures it stored.
      {"IsBoxOfFiguresSharingAreaAtCorners", "R2 = BLOAT(A, 0.3)\nR = IS_BOX(A, (0.5:2, 0.5:2))\n",
       [](const Result& r) {
         const Shapes selected = r.on(R);
         EXPECT_EQ(std::set<Shape>(selected.begin(), selected.end()), (std::set<Shape>{box(10, 0, 11, 1)}));
       },
       {}, kBoxAndDiamondOfTwoCells},
      // Every corner on the editor's grid and within the chip, no slanted
      // edge where the complement meets the chip's edge.
      {"NotOfAHugeChip", "R = NOT A\n",
       [](const Result& r) {
         EXPECT_NE(r.out.find("No acute angles were output"), std::string::npos) << r.out;
         EXPECT_EQ(r.out.find("coarse"), std::string::npos) << r.out;
         int corners = 0;
         for (const std::string& l : e2e::joined_command_lines(r.cmd)) {
           if (l.rfind("ADD POLY LAYER=50 ", 0) != 0) continue;
           for (auto [x, y] : e2e::points_of(l)) {
             ++corners;
             EXPECT_NEAR(x * 1000, std::round(x * 1000), 1e-3) << l;
             EXPECT_NEAR(y * 1000, std::round(y * 1000), 1e-3) << l;
             EXPECT_LE(std::fabs(x), 200000) << l;
             EXPECT_LE(std::fabs(y), 200000) << l;
           }
         }
         EXPECT_GE(corners, 12);
       },
       {}, kHugeChip},
      // A figure that only touches another at a corner overlaps it in no
      // panelling, however a seam's cut rounds its side.
      {"OverlappingOfASideThroughACornerInPanels", "R = D OVERLAPPING C NOT = R2\n",
       [](const Result& r) {
         EXPECT_TRUE(r.on(R).empty());
         EXPECT_NEAR(r.area(R2), 2.425, 1e-3);
       },
       {"PANELX=9.3", "PANELY=6.1"}, kSideThroughACorner},
      {"InCell", "R = A IN_CELL SUB\n",
       [](const Result& r) {
         EXPECT_EQ(r.on(R), (Shapes{box(60, 0, 61, 1), box(62, 0, 63, 1), box(60, 5, 61, 6), box(62, 5, 63, 6)}));
       },
       {}, kCells},
  };
  return all;
}

// The action codes that a design rule file can hold: the operations of the
// rule compiler's keyword table that design rules admit, with the second
// steps of the two-step ones.  DELETE is inserted by the checker itself,
// NODE, DEVICE and AREA_RATIO belong to the other kinds of rules and MASK to
// none.
const std::set<int32_t> kDesignOpcodes = {
    rf::kDEBUG,      rf::kASSIGN,     rf::kAND,           rf::kOR,           rf::kXOR,
    rf::kNOT,        rf::kSHRINK,     rf::kBLOAT,         rf::kTOUCHING1,    rf::kTOUCHING2,
    rf::kOVERLAPPING1, rf::kOVERLAPPING2, rf::kCONNECT,   rf::kATTACH_TEXT,  rf::kMIN_WIDTH,
    rf::kMIN_NOTCH,  rf::kMIN_SIDE,   rf::kMIN_ANGLE,     rf::kMAX_ANGLE,    rf::kMIN_SPACING,
    rf::kRECTANGLES, rf::kMAXQUAD,    rf::kSNAP,          rf::kSNAP45,       rf::kISLANDS,
    rf::kSTAMP1,     rf::kSTAMP2,     rf::kMINAREA,       rf::kOFFGRID,      rf::kBOUNDS,
    rf::kASPECT_RATIO, rf::kIS_BOX,   rf::kBRIDGE1,       rf::kBRIDGE2,      rf::kIN_CELL,
    rf::kSMOOTH,     rf::kIS_CIRCLE,  rf::kHOLE_AREA_FRACTION, rf::kMAX_SPACING1, rf::kMAX_SPACING2,
    rf::kMIN_FILL,   rf::kEXTENT,     rf::kEXTENT_IN,
};

// The action codes of a compiled rule file, in order.
std::vector<int32_t> compiled_actions(const e2e::TempDir& dir, const std::string& name) {
  const rf::RuleFile f = rf::read_rule_file(dir.file(name + ".BB"));
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < f.actions.count; ++i) codes.push_back(f.actions.record<rf::Action>(i).opcode);
  return codes;
}

class GeochkActions : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<e2e::TempDir>();
    draw(*dir_, kDesign);
  }
  static void TearDownTestSuite() {
    // Together the cases hold every action code of the design rules (when
    // the whole table ran).
    if (ran_ == cases().size()) {
      EXPECT_EQ(opcodes_, kDesignOpcodes);
    }
    dir_.reset();
  }

  static void draw(const e2e::TempDir& dir, const std::string& commands) {
    dir.write("MAKE.CMD", commands + "DRC\n");
    e2e::RunResult r = e2e::run_with_home("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=MAKE.CMD", "TMP=."});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(dir.exists("TOP.POK")) << r.out;
  }

  static std::unique_ptr<e2e::TempDir> dir_;
  static std::set<int32_t> opcodes_;
  static size_t ran_;
};

std::unique_ptr<e2e::TempDir> GeochkActions::dir_;
std::set<int32_t> GeochkActions::opcodes_;
size_t GeochkActions::ran_ = 0;

TEST_P(GeochkActions, RunsAndLeavesItsResult) {
  const Case& c = GetParam();
  ++ran_;
  std::unique_ptr<e2e::TempDir> own;
  if (c.design) {
    own = std::make_unique<e2e::TempDir>();
    draw(*own, c.design);
  }
  const e2e::TempDir& dir = own ? *own : *dir_;
  const std::string name = std::string("R_") + c.name;
  dir.write(name + ".rul", std::string(kDeclarations) + c.rules);
  e2e::RunResult compiled = e2e::run_with_home("gcrules", dir, {name});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out;
  for (int32_t code : compiled_actions(dir, name)) opcodes_.insert(code);
  const std::string out = std::string("O_") + c.name;
  // A small memory budget: the design is small, and a run starts faster.
  std::vector<std::string> args = {name, "TOP", out, "USE=20000"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  e2e::RunResult run = e2e::run_with_home("geochk", dir, args);
  Result r{dir.read(out + ".CMD"), dir.read(out + ".DLO"), run.out};
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(r.out.find("Internal error"), std::string::npos) << r.out;
  EXPECT_NE(r.cmd.find("GLOBAL #DRC.FAILED=0\n"), std::string::npos) << r.cmd;
  c.check(r);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "rules:\n" << c.rules << "\ncommand file:\n" << r.cmd;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, GeochkActions, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
