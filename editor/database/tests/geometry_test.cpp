// The arithmetic kernels and the geometry routines.
#include <gtest/gtest.h>

#include "editor/database/geometry.h"
#include "editor/database/kernels.h"

namespace {

using namespace editor::db;
namespace cf = formats::cellfile;

TEST(Kernels, ProductsAreExactIn64Bits) {
  EXPECT_EQ(asmCrossSign(3, 4, 2, 6), 0);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and turn the sign of this comparison
  // round.
  EXPECT_EQ(asmCrossSign(65536, 65536, 1, 1), 1);
  EXPECT_EQ(asmCrossSign(-65536, 65536, 1, 1), -1);
  EXPECT_EQ(asmCross(2000000000, 2000000000, -2000000000, 2000000000), 8000000000000000000LL);
  EXPECT_EQ(asmMulDiv(2000000000, 3, 4), 1500000000);
  EXPECT_EQ(asmMulDiv(-7, 3, 2), -10);  // toward zero
  // Quotient and remainder belong together: -21 is -10 * 2 - 1.
  EXPECT_EQ(asmMulMod(-7, 3, 2), -1);   // the sign of the product
}

TEST(Kernels, ScalingRoundsTowardMinusInfinity) {
  kview.view_scale = 1 << 27;  // half a dot per unit
  kview.view_box[0] = 10;
  kview.view_box[1] = 0;
  EXPECT_EQ(asmScreenX(9), -1);  // half a dot left of the origin
  EXPECT_EQ(asmScreenX(12), 1);
  EXPECT_EQ(asmScaleLength(-3), -2);
  int32_t pts[4] = {4, -4, 6, 7};
  // Unlike asmScreenX, this scales without subtracting the view's origin: x = 4 gives 2 although
  // the view box starts at 10.
  asmScalePoints(pts, 2);
  EXPECT_EQ(pts[0], 2);
  EXPECT_EQ(pts[1], -2);
  EXPECT_EQ(pts[3], 3);
  EdgeEntry chain[3];
  chain[0] = {16, 0, 0, 0, 0, 10, 10};
  chain[1] = {0, 0, 0, 99, 99, 20, 10};
  chain[2] = {128, 0, 0, 0, 0, 0, 0};
  asmScaleEdgeChain(chain);
  EXPECT_EQ(chain[0].x1, 5);
  // The start given as 99 is ignored: each entry after the first starts at the scaled end of the
  // one before, so that the chain stays joined after rounding.
  EXPECT_EQ(chain[1].x0, 5);
  EXPECT_EQ(chain[1].x1, 10);
  EXPECT_EQ(chain[2].x0, 10);
  // The view state is global, so it is put back for whatever test runs next.
  kview = ViewKernelState{};
}

TEST(Geometry, OrientationsComposeAndInvert) {
  // Orientation 1 turns +x into -y (stored axes): a counter-clockwise turn
  // for the user.
  EXPECT_EQ(orient_direction(0, 1), 6);
  EXPECT_EQ(orient_point({1, 0}, 1), (Pt{0, -1}));
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(compose_orientation(a, inverse_orientation(a)), 0) << a;
    for (int b = 0; b < 8; ++b) {
      Pt p{3, 7};
      // compose_orientation(a, b) means a first, then b. The coordinates of (3, 7) differ in size
      // and neither is zero, so the eight orientations give eight different points and a wrong one
      // cannot pass.
      EXPECT_EQ(orient_point(orient_point(p, a), b), orient_point(p, compose_orientation(a, b)));
    }
  }
  int32_t box[4] = {0, -100, 300, 0}, out[4];
  orient_box(box, out, 1);
  // The corners turn to (-100, 0) and (0, -300), so they have to be sorted again into lower and
  // upper values.
  EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{-100, -300, 0, 0}));
}

TEST(Geometry, SegmentDirectionsAndNearParallels) {
  EXPECT_EQ(segment_direction({0, 0}, {3, -3}), 7);
  // 8 stands for a side at no multiple of 45 degrees, and -1 below for two equal points, which
  // have no direction.
  EXPECT_EQ(segment_direction({0, 0}, {3, 2}), 8);
  EXPECT_EQ(segment_direction({1, 1}, {1, 1}), -1);
  // The cross product is 999 * 1001 - 1000 * 1000 = -1: not parallel, but close enough to be
  // reported apart from the exact case, which gives 1. The sign tells same from opposite.
  EXPECT_EQ(compare_directions(999, 1000, 1000, 1001), 2);
  EXPECT_EQ(compare_directions(999, 1000, -1000, -1001), -2);
  EXPECT_EQ(compare_directions(3, 2, 6, 4), 1);
  EXPECT_EQ(compare_directions(3, 2, -6, -4), -1);
  EXPECT_EQ(compare_directions(1, 0, 0, 1), 0);
}

TEST(Geometry, CleaningDropsSpikesRepeatsAndCollinearPoints) {
  std::vector<Pt> spike{{0, 0}, {10, 0}, {0, 0}};
  EXPECT_EQ(clean_polygon(3, spike), 1);
  std::vector<Pt> poly{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}};
  // (5, 0) lies on a straight side and (10, 10) comes twice; the five left include the closing
  // point.
  EXPECT_EQ(clean_polygon(2, poly), 5);
  EXPECT_EQ(poly.front(), poly.back());
  std::vector<Pt> flat{{0, 0}, {5, 0}, {10, 0}, {0, 0}};
  // All the points lie on one line, so no area remains and nothing is kept.
  EXPECT_EQ(clean_polygon(2, flat), 0);
  std::vector<Pt> line{{0, 0}, {5, 0}, {10, 0}};
  std::vector<uint8_t> flags{0, 1, 0};
  EXPECT_EQ(clean_points_with_flags(3, line, flags), 2);
  EXPECT_EQ(flags[0], 1);  // the dropped point's selection goes to the point kept
}

TEST(Geometry, VertexRecordsRoundTrip) {
  cf::Component c;
  c.type = cf::kPolygon;
  std::vector<Pt> pts{{0, 0}, {100, 0}, {200, -100}, {200, -300}, {37, -311}, {0, 0}};
  EXPECT_EQ(build_vertex_record(c, pts, {}, {}), nullptr);
  // The closing point is not counted; record_to_points() supplies it again.
  EXPECT_EQ(c.count, 5);
  EXPECT_EQ(c.vertex_flags & 9, 9);  // a diagonal and an any-angle side
  std::vector<Pt> back;
  std::vector<int> codes;
  record_to_points(c, back, &codes, nullptr);
  EXPECT_EQ(back, pts);
  // A code describes the side that arrives at its point: codes[2] is the diagonal from (100, 0) to
  // (200, -100).
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(codes[2], 7);
  EXPECT_EQ(codes[4], 8);
  EXPECT_EQ(std::vector<int32_t>(c.box, c.box + 4), (std::vector<int32_t>{0, -311, 200, 0}));
  // Turned and turned back.
  cf::Component t = c;
  // Orientation 5 is its own inverse, so applying it twice must give the first points back.
  orient_vertices(t, 5);
  orient_vertices(t, 5);
  std::vector<Pt> again;
  record_to_points(t, again, nullptr, nullptr);
  EXPECT_EQ(again, pts);
}

TEST(Geometry, RectanglePolygonsBecomeBoxesAndSelectedWiresStaySelected) {
  cf::Component c;
  c.type = cf::kPolygon;
  std::vector<Pt> rect{{0, 0}, {10, 0}, {10, -20}, {0, -20}, {0, 0}};
  build_vertex_record(c, rect, {}, {0, 1, 1, 1, 1, 0});
  EXPECT_EQ(c.type, cf::kBox);
  EXPECT_EQ(c.state & 0x30, 0x30);
  // Flags 1 to 4 belong to the sides that arrive at those points; with all four set, the box gets
  // all four side bits.
  EXPECT_EQ(c.kind, 0x0f);
  cf::Component w;
  w.type = cf::kWire;
  w.half_width = 5;
  build_vertex_record(w, {{0, 0}, {100, 0}}, {}, {1, 1, 1});
  EXPECT_EQ(w.state & 0x30, 0x30);
  EXPECT_EQ(std::vector<int32_t>(w.box, w.box + 4), (std::vector<int32_t>{-5, -5, 105, 5}));
  cf::Component far;
  far.type = cf::kLine;
  EXPECT_STREQ(build_vertex_record(far, {{0, 0}, {kDrawingLimit + 1, 0}}, {}, {}),
               "Component extends beyond drawing limits");
}

TEST(Geometry, WireOutlinesAreMitred) {
  cf::Component w;
  w.type = cf::kWire;
  w.half_width = 10;
  build_vertex_record(w, {{0, 0}, {100, 0}, {100, 100}}, {}, {});
  std::vector<Pt> o = wire_outline(w);
  // Extended ends: pushed out by the half width; the right-angle corner at
  // (100 +- 10, 0 -+ 10).
  std::vector<Pt> want{{-10, 10}, {90, 10}, {90, 110}, {110, 110}, {110, -10}, {-10, -10}, {-10, 10}};
  EXPECT_EQ(o, want);
  w.kind = 1;  // flush ends
  std::vector<Pt> f = wire_outline(w);
  EXPECT_EQ(f.front(), (Pt{0, 10}));
  wire_box(w);
  // The flush start stays at x = 0 and the flush end at y = 100; only the sides add the half
  // width.
  EXPECT_EQ(std::vector<int32_t>(w.box, w.box + 4), (std::vector<int32_t>{0, -10, 110, 100}));
  // A 45-degree turn from an axis side: the corner offset (-m, w).
  cf::Component d;
  d.type = cf::kWire;
  d.half_width = 10;
  d.kind = 1;
  build_vertex_record(d, {{0, 0}, {100, 0}, {200, 100}}, {}, {});
  std::vector<Pt> od = wire_outline(d);
  int32_t m = 4;  // round(10 * tan 22.5) + 1 = 5, down to even
  EXPECT_EQ(od[1], (Pt{100 - m, 10}));
  // Any angle: the mitre of the offset lines.
  cf::Component a;
  a.type = cf::kWire;
  a.half_width = 10;
  a.kind = 1;
  build_vertex_record(a, {{0, 0}, {300, 100}}, {}, {});
  std::vector<Pt> oa = wire_outline(a);
  ASSERT_EQ(oa.size(), 5u);
  // The offset at right angles to (300, 100) with length 10 is (-3.16, 9.49), which comes out as
  // (-3, 9).
  EXPECT_EQ(oa[0], (Pt{-3, 9}));
}

}  // namespace
