// Edge distance geometry: vertex-to-edge closeness with sides and strict or
// inclusive limits, the part of one edge within the distance of another with
// the spacing options and caps, and the net relation of two polygons.
#include <gtest/gtest.h>

#include <cmath>

#include "verify/checker/edgedist.h"

using checker::EdgeOptions;
using checker::Point;

namespace {

struct CloseCase {
  Point p, a, b;
  double d;
  int side;
  bool inclusive;
  int close;
  int where;
};

TEST(PointCloseToLine, SidesLimitsAndEnds) {
  const CloseCase cases[] = {
      // Horizontal edge toward +x: inside (side 1) is below.
      {{5, -3}, {0, 0}, {10, 0}, 5, 1, false, 1, 0},
      {{5, 3}, {0, 0}, {10, 0}, 5, 1, false, 0, -1},
      {{5, 3}, {0, 0}, {10, 0}, 5, 2, false, 1, 0},
      {{5, 3}, {0, 0}, {10, 0}, 5, 0, false, 1, 0},
      // Exactly at the limit: strict says no, inclusive yes.
      {{5, -5}, {0, 0}, {10, 0}, 5, 0, false, 0, -1},
      {{5, -5}, {0, 0}, {10, 0}, 5, 0, true, 1, 0},
      // Beyond an end: only the end distance counts; (9, 9) off the end is 12.7.
      {{19, 9}, {0, 0}, {10, 0}, 10, 0, false, 0, -1},
      {{13, 4}, {0, 0}, {10, 0}, 10, 0, false, 1, 2},
      {{-3, 4}, {0, 0}, {10, 0}, 10, 0, false, 1, 1},
      // Edge toward -x: inside is above.
      {{5, 3}, {10, 0}, {0, 0}, 5, 1, false, 1, 0},
      // Vertical edge toward +y: inside is at greater x.
      {{3, 5}, {0, 0}, {0, 10}, 5, 1, false, 1, 0},
      {{-3, 5}, {0, 0}, {0, 10}, 5, 1, false, 0, -1},
      {{-3, 5}, {0, 0}, {0, 10}, 5, 2, false, 1, 0},
      // Oblique edge (45 degrees up-right): inside is below-right.
      {{6, 4}, {0, 0}, {10, 10}, 2, 1, false, 1, 0},
      {{4, 6}, {0, 0}, {10, 10}, 2, 1, false, 0, -1},
      {{4, 6}, {0, 0}, {10, 10}, 2, 2, false, 1, 0},
      {{6, 4}, {0, 0}, {10, 10}, 1, 0, false, 0, -1},
      {{12, 11}, {0, 0}, {10, 10}, 3, 0, false, 1, 2},
  };
  for (const CloseCase& c : cases) {
    int where = -1;
    int got = checker::point_close_to_line(c.p, c.a, c.b, c.d, c.side, &where, c.inclusive);
    EXPECT_EQ(got, c.close) << "p=(" << c.p.x << "," << c.p.y << ") a=(" << c.a.x << "," << c.a.y << ") b=("
                            << c.b.x << "," << c.b.y << ") d=" << c.d << " side " << c.side;
    if (got) {
      EXPECT_EQ(where, c.where) << "p=(" << c.p.x << "," << c.p.y << ")";
    }
  }
}

struct Part {
  int found;
  Point p0, p1;
};

Part part(Point a0, Point a1, Point b0, Point b1, double d, int side, EdgeOptions o = {},
          Point before = {0, 0}, Point after = {0, 0}) {
  Part r{0, {}, {}};
  r.found = checker::edge_error_part(a0, a1, b0, b1, d, side, before, after, o, &r.p0, &r.p1);
  return r;
}

TEST(EdgeErrorPart, ParallelEdgesReachBeyondTheEndsUnlessCapped) {
  // A parallel edge 3 away from a 10-unit edge, limit 5: the part reaches
  // sqrt(25 - 9) = 4 beyond each end of A.
  Part r = part({0, 0}, {10, 0}, {-20, 3}, {30, 3}, 5, 0);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{-4, 3}));
  EXPECT_EQ(r.p1, (Point{14, 3}));
  // B in the opposite direction: the part keeps B's own order.
  r = part({0, 0}, {10, 0}, {30, 3}, {-20, 3}, 5, 0);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{14, 3}));
  EXPECT_EQ(r.p1, (Point{-4, 3}));
  EdgeOptions cap90;
  cap90.cap = 90;
  r = part({0, 0}, {10, 0}, {-20, 3}, {30, 3}, 5, 0, cap90);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{0, 3}));
  EXPECT_EQ(r.p1, (Point{10, 3}));
  // Too far, and exactly at the limit (strict no, inclusive yes).
  EXPECT_EQ(part({0, 0}, {10, 0}, {0, 6}, {10, 6}, 5, 0).found, 0);
  EXPECT_EQ(part({0, 0}, {10, 0}, {0, 5}, {10, 5}, 5, 0).found, 0);
  EdgeOptions inclusive;
  inclusive.inclusive = true;
  EXPECT_EQ(part({0, 0}, {10, 0}, {0, 5}, {10, 5}, 5, 0, inclusive).found, 1);
}

TEST(EdgeErrorPart, CollinearEdgesCountOnlyWithOverOrEnd) {
  EdgeOptions none, over, end;
  over.over = true;
  end.end = true;
  // Meeting end to end.
  EXPECT_EQ(part({0, 0}, {10, 0}, {10, 0}, {20, 0}, 5, 0, none).found, 0);
  Part r = part({0, 0}, {10, 0}, {10, 0}, {20, 0}, 5, 0, end);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{10, 0}));
  EXPECT_EQ(r.p1, (Point{15, 0}));
  // Overlapping.
  EXPECT_EQ(part({0, 0}, {10, 0}, {5, 0}, {20, 0}, 5, 0, none).found, 0);
  EXPECT_EQ(part({0, 0}, {10, 0}, {5, 0}, {20, 0}, 5, 0, over).found, 1);
  // Apart on one line: the gap counts without options.
  r = part({0, 0}, {10, 0}, {13, 0}, {20, 0}, 5, 0, none);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{13, 0}));
  EXPECT_EQ(r.p1, (Point{15, 0}));
}

TEST(EdgeErrorPart, TouchingAndCrossingEdgesNeedTAndCross) {
  EdgeOptions none, tee, cross;
  tee.tee = true;
  cross.cross = true;
  // B ends on A.
  EXPECT_EQ(part({0, 0}, {10, 0}, {5, 0}, {5, 3}, 5, 0, none).found, 0);
  Part r = part({0, 0}, {10, 0}, {5, 0}, {5, 3}, 5, 0, tee);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{5, 0}));
  EXPECT_EQ(r.p1, (Point{5, 3}));
  // B crosses A.
  EXPECT_EQ(part({0, 0}, {10, 0}, {5, -3}, {5, 3}, 5, 0, none).found, 0);
  r = part({0, 0}, {10, 0}, {5, -3}, {5, 3}, 5, 0, cross);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{5, -3}));
  EXPECT_EQ(r.p1, (Point{5, 3}));
  // A side cuts a crossing B at A's line: only the outside (left) part.
  r = part({0, 0}, {10, 0}, {5, -3}, {5, 3}, 5, 2, cross, {0, -10}, {10, -10});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{5, 0}));
  EXPECT_EQ(r.p1, (Point{5, 3}));
}

// B across A's line beyond A's end: its part does not depend on how far B
// runs on (a panel may read an edge that a neighbour figure's piece ends
// elsewhere in another panel).
TEST(EdgeErrorPart, AnEdgeAcrossTheLineBeyondAnEndHasThePartOfItsNearStretchOnly) {
  // The inside of a thin triangle's tip (A runs up to it, the side back
  // leaves it below A's line): B beyond the tip crosses A's line, and its
  // part on the other side is no inside part, whether B ends just below the
  // line or runs on down beside A.
  for (int bottom : {150, -2000}) {
    const Part r = part({0, 0}, {1000, 200}, {1060, 260}, {1060, bottom}, 80, 1, {}, {-300, -100}, {-300, -100});
    EXPECT_EQ(r.found, 0) << "B down to " << bottom << ": (" << r.p0.x << "," << r.p0.y << ")-(" << r.p1.x << ","
                          << r.p1.y << ")";
  }
  // Either side, without CROSS: B crosses A's line before A's start and
  // both its parts are measured, whether B ends on the line or goes on
  // across it.
  for (Point from : {Point{-30, 0}, Point{-50, -20}}) {
    const Part r = part({0, 0}, {90, 0}, from, {40, 70}, 30, 0);
    ASSERT_EQ(r.found, 1) << "B from (" << from.x << "," << from.y << ")";
    EXPECT_EQ(r.p0, (Point{-30, 0}));
    EXPECT_EQ(r.p1, (Point{0, 30}));
  }
}

TEST(EdgeErrorPart, SidesNeighbourLinesAndCaps) {
  EdgeOptions cap1;
  cap1.cap = 1;
  // An inside edge at depth 4 below a 1000-unit edge running toward +x, with
  // A's neighbours going down at its ends: the neighbour lines keep B to the
  // part under A, and a cap of 1 degree (the width check's) cuts nothing more.
  Part r = part({0, 0}, {1000, 0}, {1200, -4}, {-300, -4}, 5, 1, cap1, {0, -4}, {1000, -4});
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{1000, -4}));
  EXPECT_EQ(r.p1, (Point{0, -4}));
  // The outside does not count for an inside check.
  EXPECT_EQ(part({0, 0}, {1000, 0}, {1000, 4}, {0, 4}, 5, 1, cap1, {0, -4}, {1000, -4}).found, 0);
  // A cap of 45 degrees on both sides: the part at depth 3 keeps t from 3 to
  // L - 3.
  EdgeOptions cap45;
  cap45.cap = 45;
  r = part({0, 0}, {10, 0}, {-20, -3}, {30, -3}, 5, 0, cap45);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{3, -3}));
  EXPECT_EQ(r.p1, (Point{7, -3}));
  // A cap of 180 degrees cuts nothing.
  EdgeOptions cap180;
  cap180.cap = 180;
  r = part({0, 0}, {10, 0}, {-20, 3}, {30, 3}, 5, 0, cap180);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{-4, 3}));
}

// Where a triangle of a placed cell crosses the 45-degree edge of a parent's
// figure, the edge is cut at the crossings: one of them rounded to the grid
// a unit off the parent's edge.  The edge that goes on from it, A, turns a
// little, and the triangle's other side, B, which ends at the other
// crossing exactly on the parent's edge and leaves it outward, reaches under
// A by that rounding only: no width error, as in the flattened copy where
// both crossings lie on the straight edge.  B reaching in by a few units
// still counts.
TEST(EdgeErrorPart, AnEdgeReachingInsideOnlyByARoundedVertexIsOutside) {
  EdgeOptions cap1;
  cap1.cap = 1;
  const Point before{307200, 177600}, after{346547, 202853};
  const Point b0{340800, 177600};
  for (const int32_t x : {319253, 319254}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(part({307200, 188800}, {x, 176747}, b0, {321035, 174965}, 6400, 1, cap1, before, after).found, 0);
    EXPECT_EQ(part({307200, 188800}, {x, 176747}, b0, {321032, 174962}, 6400, 1, cap1, before, after).found, 1);
  }
  // On a short edge the rounding of its ends turns its line more: beyond
  // its end a reach of 0.7 units is within it, of 2.1 units is not.  A
  // horizontal or vertical edge keeps its direction: a reach of a unit
  // counts.
  EXPECT_EQ(part({0, 0}, {20, 20}, {7, 47}, {28, 27}, 15, 1).found, 0);
  EXPECT_EQ(part({0, 0}, {20, 20}, {7, 47}, {29, 26}, 15, 1).found, 1);
  EXPECT_EQ(part({0, 0}, {20, 0}, {30, 30}, {30, -1}, 15, 1).found, 1);
  // A placed triangle's tip pokes through a 45-degree side of a parent's
  // figure: the side A runs from where the triangle's short side crosses it,
  // and B, the triangle's long side, starts where it crosses the same line
  // a little farther on and runs off outside.  Subtracting the triangle
  // from the parent's figure rounded both crossings a unit off the side's
  // line, the one the one way, the other the other, and B's start lay 1.6
  // units inside A's line: an error of the cell only, none in its flattened
  // copy, where both crossings lie on the line.  A few units in, B counts.
  const Point side_before{70400, 328000}, side_after{56000, 344000};
  for (const Point a0 : {Point{66339, 341538}, Point{66338, 341538}}) {
    SCOPED_TRACE(a0.x);
    for (const Point b0 : {Point{67269, 342470}, Point{67270, 342470}})
      EXPECT_EQ(part(a0, {62400, 337600}, b0, {84800, 326400}, 8000, 1, cap1, side_before, side_after).found, 0)
          << b0.x;
    EXPECT_EQ(part(a0, {62400, 337600}, {67267, 342472}, {84800, 326400}, 8000, 1, cap1, side_before, side_after)
                  .found,
              1);
  }
}

// A's slanted neighbour goes on across a corner of the figure to the end of
// B, a unit from where the line meets B: B's end was rounded onto the grid
// there (its flattened copy's lies on the line).  What the neighbour line
// leaves of B is that unit: no error.  Left a few units of B, the part
// counts.
TEST(EdgeErrorPart, WhatARoundedNeighbourLineLeavesOfAnEdgeWithinARoundingIsNoPart) {
  EdgeOptions cap1;
  cap1.cap = 1;
  const Point a0{67200, 160000}, a1{68800, 160000}, before{68800, 139200}, after{73600, 158691};
  for (const int32_t x : {74666, 74667})
    EXPECT_EQ(part(a0, a1, {84800, 158400}, {x, 158400}, 8000, 1, cap1, before, after).found, 0) << x;
  EXPECT_EQ(part(a0, a1, {84800, 158400}, {74660, 158400}, 8000, 1, cap1, before, after).found, 1);
}

// A placed cell's slanted side B crosses the corner where A, an upright
// side of a parent's figure, meets its bottom neighbour, exactly the
// distance from A there, and goes on away from A into the figure.  B ends
// below at a crossing that a merge rounded onto the grid: in the turned
// cell a unit to the one side, in its flattened copy to the other, and the
// one turned B's line a third of a unit within the distance beside the
// neighbour line, a part of two units of the cell alone.  Either way B lies
// the distance from A, no nearer; B reaching in by a few units counts.
TEST(EdgeErrorPart, AnEdgeWithinTheDistanceOnlyByARoundedVertexIsNoPart) {
  const Point a0{32000, 33600}, a1{32000, 20800}, before{22400, 33600}, after{22400, 20800};
  for (const int32_t x : {29128, 29129})
    EXPECT_EQ(part(a0, a1, {24000, 38400}, {x, 10193}, 4800, 1, {}, before, after).found, 0) << x;
  const Part r = part(a0, a1, {24000, 38400}, {29134, 10193}, 4800, 1, {}, before, after);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p1, (Point{27203, 20800}));
}

// A thin spike's side A ends at the tip; the tip's other side goes on
// from it to a vertex where a placed figure crosses the spike's outline,
// and beyond that figure the outline goes on along the same line: B, which
// starts at the other crossing.  Rounded in the cell, the neighbour line
// turns a unit one way and B crosses it near its start; rounded in the
// flattened copy, it turns the other way and B lies beside it by a unit or
// two over its whole length, and the end of B within the distance of A was
// an error part of the flattened copy only.  B along the line lies on it,
// however the crossings were rounded; moved a few units off it, B counts.
TEST(EdgeErrorPart, AnEdgeAlongARoundedNeighbourLineLiesOnItEitherWayItWasRounded) {
  EdgeOptions cap1;
  cap1.cap = 1;
  const Point a0{242844, 171200}, a1{243200, 168000}, before{244800, 171200};
  struct Rounding {
    int32_t after_x, b0_y;
  };
  for (const Rounding r : {Rounding{238578, 173539}, Rounding{238577, 173538}}) {
    SCOPED_TRACE(r.after_x);
    const Point after{r.after_x, 171200};
    EXPECT_EQ(part(a0, a1, {235200, r.b0_y}, {222400, 182400}, 8000, 1, cap1, before, after).found, 0);
    EXPECT_EQ(part(a0, a1, {235204, r.b0_y + 6}, {222404, 182406}, 8000, 1, cap1, before, after).found, 1);
  }
}

// A's neighbour is a short piece between rounded vertices, and B lies far
// out along its line, where the roundings turn the line by a unit or more.
// A thin spike of one triangle stands out of another's slanted side, at
// crossings a placed cell rounds a unit otherwise than its flattened copy:
// beyond the spike's lower side B starts where the same side crosses the
// other triangle, and what the line leaves of B beside it is the
// rounding's; beyond the spike's tip, the triangle's side B goes on from the
// crossing along the line of its piece at the tip.  In a figure of another
// layout a long B crosses the line where its end lies, 1.7 units off the
// line, on it but for the roundings.  Either way no part; moved a few units
// off, beyond what the roundings reach that far out (about seven units
// there, some five of the neighbour's lengths out), B counts.
TEST(EdgeErrorPart, FarOutAlongARoundedNeighbourLineTheRoundingDecidesNoPart) {
  EdgeOptions cap1;
  cap1.cap = 1;
  struct Rounding {
    int32_t upper_x, lower_x, box_x;
  };
  for (const Rounding r : {Rounding{87190, 87451, 91733}, Rounding{87189, 87450, 91734}}) {
    SCOPED_TRACE(r.upper_x);
    const Point upper{r.upper_x, 205155}, lower{r.lower_x, 202979};
    EXPECT_EQ(part({84800, 203200}, upper, {92821, 202532}, {92800, 202514}, 8000, 1, cap1, lower, {83200, 238400})
                  .found,
              0);
    EXPECT_EQ(part({84800, 203200}, upper, {92821, 202540}, {92800, 202522}, 8000, 1, cap1, lower, {83200, 238400})
                  .found,
              1);
    const Point box{r.box_x, 201600};
    EXPECT_EQ(part(box, {88000, 198400}, upper, {83200, 238400}, 8000, 1, cap1, {92800, 201600}, lower).found, 0);
    EXPECT_EQ(part(box, {88000, 198400}, {upper.x + 12, upper.y}, {83212, 238400}, 8000, 1, cap1, {92800, 201600},
                   lower)
                  .found,
              1);
  }
  const Point a0{130788, 222629}, a1{129600, 222400}, before{134400, 220622}, after{130190, 222961};
  EXPECT_EQ(part(a0, a1, {104000, 248000}, {132401, 225061}, 8000, 1, cap1, before, after).found, 0);
  EXPECT_EQ(part(a0, a1, {104000, 248000}, {132406, 225056}, 8000, 1, cap1, before, after).found, 1);
  // A triangle's top side at a slope of 1/19, covered from the side by
  // another figure but for its start at the tip and its end at the far
  // corner: the end, 0.2 long, is the neighbour of the bottom side A there,
  // and the start lies some ten of its lengths out along its line, where
  // the crossing that ends it, rounded either way, turns the line by four
  // or five units.
  for (const int32_t crossing_y : {299368, 299369}) {
    SCOPED_TRACE(crossing_y);
    EXPECT_EQ(part({116800, 299200}, {76800, 291200}, {86400, 300800}, {87920, 300720}, 8000, 1, cap1,
                   {113600, crossing_y}, {86400, 300800})
                  .found,
              0);
  }
}

// A dart's tip stands out of a triangle's long side: its lower side goes on
// beyond the triangle as A, the spike's side from the tip to the crossing.
// Inside the triangle the dart's side is covered; before it, the side meets
// the triangle's other side B at a vertex on A's line, some nine of A's
// lengths out.  The crossing that ends A, rounded a unit otherwise in a
// turned cell than in its flattened copy, turns A's line by some three units
// there, to the one side or the other: B reaches inside by the rounding
// alone, and neither copy has a part.  B's end moved a dozen units inside
// still counts.
TEST(EdgeErrorPart, AnEdgeEndingFarOutOnAShortEdgesLineReachesInsideOnlyBeyondItsRoundings) {
  EdgeOptions cap1;
  cap1.cap = 1;
  const Point tip{252800, 56000}, before{252500, 56433}, after{217600, 44800}, b0{230400, 59200};
  for (const int32_t crossing_x : {252363, 252364}) {
    SCOPED_TRACE(crossing_x);
    const Point crossing{crossing_x, 56388};
    EXPECT_EQ(part(tip, crossing, b0, {248285, 60013}, 6400, 1, cap1, before, after).found, 0);
    EXPECT_EQ(part(tip, crossing, b0, {248293, 60022}, 6400, 1, cap1, before, after).found, 1);
  }
}

TEST(EdgeErrorPart, ObliqueEdgesAreCutToTheBandAndTheEndDiscs) {
  // A 45-degree B passing A's end: the part lies within 5 of A.
  Part r = part({0, 0}, {10, 0}, {8, 2}, {18, 12}, 5, 0);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{8, 2}));
  // The far end is on the circle of radius 5 around (10, 0).
  double dx = r.p1.x - 10.0, dy = r.p1.y;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 5.0, 1.0);
  // Wholly beyond the band.
  EXPECT_EQ(part({0, 0}, {10, 0}, {0, 6}, {10, 16}, 5, 0).found, 0);
  // B touches the disc around A's end at one point, exactly the distance
  // away: inclusive, that point is the part however the frame's arithmetic
  // rounds; strict, a point is no part.
  EdgeOptions inclusive;
  inclusive.inclusive = true;
  r = part({150400, 329600}, {190400, 294400}, {185600, 246400}, {201600, 246400}, 48000, 0, inclusive);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{190400, 246400}));
  EXPECT_EQ(r.p1, (Point{190400, 246400}));
  EXPECT_EQ(part({150400, 329600}, {190400, 294400}, {185600, 246400}, {201600, 246400}, 48000, 0).found, 0);
  // The same with B wholly beyond A's end: moved onto the circle from
  // both ends, B shrinks to the point of touching.
  r = part({336000, 313600}, {329600, 307200}, {324800, 259200}, {340800, 259200}, 48000, 0, inclusive);
  ASSERT_EQ(r.found, 1);
  EXPECT_EQ(r.p0, (Point{329600, 259200}));
  EXPECT_EQ(r.p1, (Point{329600, 259200}));
  // A tick farther, not even inclusive.
  EXPECT_EQ(part({150400, 329600}, {190400, 294400}, {185600, 246399}, {201600, 246399}, 48000, 0, inclusive).found,
            0);
}

// Two edges whose nearest points are their ends, exactly the distance
// apart, each leaving the other: inclusive, each is the other's part at that
// end, whichever the slanted frame's arithmetic rounds the far end to, and
// however the figure is turned or mirrored; strict, or a tick farther, none.
TEST(EdgeErrorPart, EndsExactlyTheDistanceApartMeetInclusive) {
  struct EndCase {
    Point a0, a1, b0, b1;
  };
  // A figure's corner three units (48000) from another's, as 3-4-5
  // triangles: the sides of a placed cell's figure turned by a quarter and
  // mirrored, those of the cell itself, and a side cut short by a seam.
  const EndCase cases[] = {
      {{-262400, 179200}, {-265600, 174400}, {-236800, 136000}, {-235200, 136000}},
      {{-265600, 174400}, {-289600, 220800}, {-236800, 136000}, {-235200, 136000}},
      {{-263600, 177400}, {-265600, 174400}, {-236800, 136000}, {-235200, 136000}},
      {{-265600, 174400}, {-262400, 179200}, {-241600, 121600}, {-236800, 136000}},
      {{67200, 38400}, {62400, 41600}, {9600, 17600}, {24000, 12800}},
      {{62400, 41600}, {108800, 65600}, {24000, 12800}, {24000, 11200}},
      {{262400, 179200}, {265600, 174400}, {236800, 136000}, {235200, 136000}},
  };
  EdgeOptions inclusive;
  inclusive.inclusive = true;
  for (const EndCase& c : cases) {
    for (bool swapped : {false, true}) {
      const Point a0 = swapped ? c.b0 : c.a0, a1 = swapped ? c.b1 : c.a1;
      const Point b0 = swapped ? c.a0 : c.b0, b1 = swapped ? c.a1 : c.b1;
      SCOPED_TRACE(testing::Message() << "A (" << a0.x << "," << a0.y << ")-(" << a1.x << "," << a1.y << ") B ("
                                      << b0.x << "," << b0.y << ")-(" << b1.x << "," << b1.y << ")");
      // B's end nearest A: the one exactly 48000 from an end of A.
      auto dist2 = [](Point p, Point q) {
        return (double(p.x) - q.x) * (double(p.x) - q.x) + (double(p.y) - q.y) * (double(p.y) - q.y);
      };
      const Point near_b = dist2(b0, a0) == 48000.0 * 48000 || dist2(b0, a1) == 48000.0 * 48000 ? b0 : b1;
      ASSERT_TRUE(dist2(near_b, a0) == 48000.0 * 48000 || dist2(near_b, a1) == 48000.0 * 48000);
      const Part r = part(a0, a1, b0, b1, 48000, 0, inclusive);
      ASSERT_EQ(r.found, 1);
      EXPECT_EQ(r.p0, near_b);
      EXPECT_EQ(r.p1, near_b);
      EXPECT_EQ(part(a0, a1, b0, b1, 48000, 0).found, 0);
      EXPECT_EQ(part(a0, a1, b0, b1, 47999, 0, inclusive).found, 0);
    }
  }
}

TEST(ConnectionRelation, StampBeforeNodeAndNegativeNets) {
  engine::POLYGON_HEADER a{}, b{};
  a.node_number = 4, b.node_number = 4;
  EXPECT_EQ(checker::connection_relation(a, b), 1);
  b.stamp_number = 9;
  EXPECT_EQ(checker::connection_relation(a, b), -1);
  a.stamp_number = 9;
  EXPECT_EQ(checker::connection_relation(a, b), 1);
  a.stamp_number = -9, b.stamp_number = -9;
  EXPECT_EQ(checker::connection_relation(a, b), -1);
}

}  // namespace
