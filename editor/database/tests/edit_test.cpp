// The geometry of ADD's circle kinds, the transformations of the edit
// commands, and the change chains that UNDO flips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/database/add.h"
#include "editor/database/mergecut.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"
#include "tests/e2e/harness.h"

namespace {

namespace cf = formats::cellfile;
using namespace editor::db;

// Distance from the origin, which serves as the distance from the circle's centre because the
// specs here leave the centre unset.
double radius_of(Pt p) { return std::hypot(double(p.x), double(p.y)); }

TEST(Circles, PolygonSidesTouchTheCircle) {
  CircleSpec s;
  s.kind = kCircle;
  s.sides = 4;
  s.radius = 1000;
  std::vector<Pt> p;
  ASSERT_EQ(polygonise_circle(s, p), nullptr);
  // A square whose sides touch the circle: corners at (+-1000, +-1000).
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p.front(), p.back());
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    EXPECT_EQ(std::abs(p[i].x), 1000);
    EXPECT_EQ(std::abs(p[i].y), 1000);
  }
  s.sides = 199;
  s.radius = 100000;
  ASSERT_EQ(polygonise_circle(s, p), nullptr);
  EXPECT_EQ(p.size(), 200u);
  // The sides touch the circle, so the corners lie outside it, at radius / cos(180 / sides)
  // degrees: for 199 sides about 100012.5, within the tolerance of 20.
  for (const Pt& q : p) EXPECT_NEAR(radius_of(q), 100000, 20);
}

TEST(Circles, ArcEndsLieOnTheCircleAtTheGivenAngles) {
  CircleSpec s;
  s.kind = kArc;
  s.radius = 10000;
  s.arc_sides = 6;
  s.initial = 30;
  s.span = 120;
  std::vector<Pt> p;
  ASSERT_EQ(polygonise_circle(s, p), nullptr);
  ASSERT_EQ(p.size(), 8u);  // sides + 2
  // x = r sin a, stored y = -r cos a.
  EXPECT_EQ(p.front(), (Pt{5000, -8660}));
  EXPECT_EQ(p.back(), (Pt{5000, 8660}));
  // The points between the ends are corners of sides that touch the circle, so they may lie
  // outside it but not inside; the 1 allows for rounding.
  for (size_t i = 1; i + 1 < p.size(); ++i) EXPECT_GE(radius_of(p[i]), 10000 - 1);
}

TEST(Circles, SectorClosesThroughTheCentreAndRingIsOneKeyhole) {
  CircleSpec s;
  s.kind = kSector;
  s.radius = 5000;
  s.arc_sides = 4;
  s.initial = 0;
  s.span = 90;
  std::vector<Pt> p;
  ASSERT_EQ(polygonise_circle(s, p), nullptr);
  EXPECT_EQ(p[p.size() - 2], (Pt{0, 0}));
  EXPECT_EQ(p.front(), p.back());

  CircleSpec r;
  r.kind = kRing;
  r.sides = 8;
  r.inner_sides = 6;
  r.radius = 10000;
  r.inner = 5000;
  ASSERT_EQ(polygonise_circle(r, p), nullptr);
  // outer 8 + back to the axis, inner 6 + back to the axis, closing point.
  EXPECT_EQ(p.size(), 8u + 1 + 6 + 1 + 1);
  EXPECT_EQ(p.front(), p.back());
  EXPECT_EQ(p[0].x, 0);
  // Points 0 to 8 are the outer ring, 9 to 15 the inner one and 16 closes the figure. Both rings
  // start on x = 0, so the slit that joins them runs along that axis.
  EXPECT_EQ(p[9].x, 0);
  EXPECT_LT(radius_of(p[9]), radius_of(p[0]));
}

TEST(Circles, TooManySidesForTheRadiusIsRefused) {
  CircleSpec s;
  s.kind = kCircle;
  s.sides = 100;
  s.radius = 2;
  std::vector<Pt> p;
  // A circle of radius 2 is under 13 units round, too short for 100 distinct corners on whole
  // coordinates.
  EXPECT_STREQ(polygonise_circle(s, p), "Radius too small -- change N_SIDES ?");
}

TEST(Circles, AnglesAreNormalised) {
  struct Case {
    double a, b;
    double start, span;
    const char* error;
  } cases[] = {
      {350, 10, 350, 20, nullptr},
      {-90, 0, 270, 90, nullptr},
      {0, 360, 0, 0, "ARC or SECTOR must subtend at least 0.001 degrees"},
      {0, 359.9995, 0, 0, "ARC or SECTOR cannot be a full circle"},
      {720, 45, 0, 45, nullptr},
  };
  for (const Case& c : cases) {
    double a = c.a, b = c.b, span = 0;
    // The start angle is normalised in place and the span comes back separately. From 350 to 10
    // the difference is -340, and a full turn added makes the span 20.
    const char* e = normalise_angles(a, b, span);
    if (c.error) {
      EXPECT_STREQ(e, c.error) << c.a << " " << c.b;
      continue;
    }
    EXPECT_EQ(e, nullptr);
    EXPECT_NEAR(a, c.start, 1e-9);
    EXPECT_NEAR(span, c.span, 1e-9);
  }
}

TEST(Circles, JustificationPoints) {
  int32_t b[4] = {0, -20, 100, 0};  // stored: the user's bottom is y1 = 0
  // The code adds side bits: 8 left, 4 top, 2 right, 1 bottom. So 9 is left and bottom, 6 is top
  // and right, and 0 takes the middle of both axes.
  EXPECT_EQ(box_justify_point(9, b), (Pt{0, 0}));      // LB
  EXPECT_EQ(box_justify_point(6, b), (Pt{100, -20}));  // RT
  EXPECT_EQ(box_justify_point(0, b), (Pt{50, -10}));   // CC
}

TEST(Transforms, EveryTransformIsUndoneByItsInverse) {
  for (int o = 0; o < 8; ++o) {
    Transform t{o, {1234, -567}};
    // The inverse offset is not just the negated one, because the turn comes before the move. For
    // orientation 1 the offset (1234, -567) inverts to (-567, -1234): (10, 3) goes to (1237,
    // -577), turns back to (577, 1237) and moves to (10, 3).
    Transform inv = inverse_transform(t);
    for (Pt p : {Pt{0, 0}, Pt{10, 3}, Pt{-7, 22}}) {
      Pt q = orient_point(p, t.orientation);
      q = {q.x + t.offset.x, q.y + t.offset.y};
      Pt back = orient_point(q, inv.orientation);
      back = {back.x + inv.offset.x, back.y + inv.offset.y};
      EXPECT_EQ(back, p) << "orientation " << o;
    }
  }
}

TEST(Transforms, RecordsMoveTurnAndRefuseTheDrawingEdge) {
  Component w;
  w.type = cf::kWire;
  w.layer = 3;
  w.half_width = 10;
  ASSERT_EQ(build_vertex_record(w, {{0, 0}, {100, 0}, {100, -50}}, {}, {}), nullptr);
  std::vector<uint8_t> rec(static_cast<size_t>(kPageBytes));
  encode_record(w, rec.data());
  // A quarter turn about the origin: (x, y) -> (y, -x).
  ASSERT_TRUE(transform_record(rec.data(), Transform{1, {0, 0}}));
  std::vector<Pt> pts;
  record_to_points(decode_record(rec.data()), pts, nullptr, nullptr);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[1], (Pt{0, -100}));
  EXPECT_EQ(pts[2], (Pt{-50, -100}));
  std::vector<uint8_t> before(rec);
  // The points at x = 0 would land on the limit itself, and the half width of 10 reaches past it.
  // A refused transformation must leave the record's bytes as they were.
  EXPECT_FALSE(transform_record(rec.data(), Transform{0, {kDrawingLimit, 0}}));
  EXPECT_EQ(rec, before);

  Component b;
  b.type = cf::kBox;
  b.box[0] = 0, b.box[1] = -10, b.box[2] = 20, b.box[3] = 0;
  b.kind = 8;  // the left side selected
  encode_record(b, rec.data());
  ASSERT_TRUE(move_box_sides(rec.data(), {5, 0}));
  EXPECT_EQ(decode_record(rec.data()).box[0], 5);
  // The left side now stands at 5, so this move would take it to 35, beyond the right side at 20.
  EXPECT_FALSE(move_box_sides(rec.data(), {30, 0}));  // past the right side
}

// The change chains in a store of its own: DELETE and ADD put records on
// them, UNDO flips them, and a second UNDO flips them back.
struct Chains : ::testing::Test {
  e2e::TempDir t;
  void SetUp() override {
    allocate_store(1024, 1024, t.path(), 8);
    store.level_first = 0;
    reset_edit_ops();
  }
  void TearDown() override { release_store(); }
  int live() {
    int n = 0;
    for_each_level_slot([&](const RecRef&) { ++n; });
    return n;
  }
};

TEST_F(Chains, UndoFlipsDeletedAndAddedRecordsBothWays) {
  for (int i = 0; i < 300; ++i) {  // more than one page
    Component b;
    b.type = cf::kBox;
    b.layer = 1;
    b.box[0] = i, b.box[1] = 0, b.box[2] = i + 1, b.box[3] = 1;
    RecRef r = add_record(b, false, 0);
    if (i % 2) set_record_selection(r.rec, true);
  }
  // Marking a record does not bring the level's totals up to date, so the selection is rebuilt
  // before it is counted or walked.
  rebuild_selection();
  EXPECT_EQ(store.level_selected, 150);
  EXPECT_EQ(live(), 300);
  // The 300 ADDs are on the chains too; without this reset the flip below would undo them along
  // with the deletions.
  reset_change_chains();
  for (const RecRef& r : selected_records()) delete_record(r);
  rebuild_selection();
  EXPECT_EQ(live(), 150);
  EXPECT_EQ(store.level_selected, 0);
  flip_change_chains();  // UNDO: back, still selected
  EXPECT_EQ(live(), 300);
  // The count is right without rebuild_selection(), so the flip has to restore it along with the
  // records.
  EXPECT_EQ(store.level_selected, 150);
  flip_change_chains();  // UNDO again: deleted again
  EXPECT_EQ(live(), 150);

  // An ADD's chain: the new record goes, then comes back.
  reset_change_chains();
  Component b;
  b.type = cf::kBox;
  b.layer = 2;
  b.box[2] = b.box[3] = 5;
  RecRef r = add_record(b, false, 0);
  int32_t id = rec_i32(r.rec, 28);
  // Numbers of deleted records are not given again: 150 boxes are live, yet the next number
  // follows the 300 already used.
  EXPECT_EQ(id, 301);
  flip_change_chains();
  EXPECT_EQ(live(), 150);
  flip_change_chains();
  EXPECT_EQ(live(), 151);
}

}  // namespace

namespace {

TEST(MergeCut, PolygonsJoinAlongOverlappingSidesInEitherPointOrder) {
  MergeFigure a, b;
  int32_t left[4] = {0, -10, 10, 0}, right[4] = {10, -10, 20, 0};
  ASSERT_EQ(box_to_figure(left, 2, 2, a), "");   // right side selected
  ASSERT_EQ(box_to_figure(right, 8, 2, b), "");  // left side selected
  std::vector<Pt> out;
  ASSERT_EQ(merge_polygons(a, b, out), "");
  // The points where the boxes met at x = 10 now lie on straight sides and are dropped, leaving
  // four corners and the closing point.
  EXPECT_EQ(out.size(), 5u);  // one rectangle
  // The second given clockwise: its points are turned round and the search
  // repeated.
  std::reverse(b.points.begin(), b.points.end());
  std::vector<bool> s(4);
  // Flags belong to sides, so they do not simply reverse with the points. The four points have no
  // closing repeat: new side k runs from old point 3 - k to 2 - k, which is old side 2 - k. Adding
  // 4 before the modulo keeps the index from going negative, so k = 3 gives 3.
  for (size_t k = 0; k < 4; ++k) s[k] = b.side_selected[(6 - k) % 4];
  b.side_selected = s;
  ASSERT_EQ(merge_polygons(a, b, out), "");
  EXPECT_EQ(out.size(), 5u);
  // Touching in one point only.
  MergeFigure c = a;
  c.side_selected = {true, true, true, true};
  MergeFigure d = a;
  d.points = {{0, -10}, {10, -10}, {10, 0}, {0, 0}};
  d.side_selected = {false, false, false, false};
  d.side_selected[1] = true;
  c.points = {{10, 0}, {20, 0}, {20, 5}, {10, 5}};
  // Both selected sides lie on x = 10, but one covers y from -10 to 0 and the other from 0 to 5,
  // so the overlap has no length.
  EXPECT_EQ(merge_polygons(d, c, out), "Selected sides do not overlap.");
}

TEST(MergeCut, BoxesBecomeWiresAlongTheirLongAxis) {
  MergeFigure f;
  int32_t b[4] = {0, -10, 100, 0};
  EXPECT_EQ(box_to_figure(b, 8, 3, f), "");
  EXPECT_EQ(f.half_width, 5);
  EXPECT_TRUE(f.start_selected);
  // The centre line stops one half width short of each end, so that the wire's extended ends fill
  // the box exactly.
  EXPECT_EQ(f.points.front(), (Pt{5, -5}));
  EXPECT_EQ(f.points.back(), (Pt{95, -5}));
  EXPECT_EQ(box_to_figure(b, 8 | 4, 3, f), "Box to wire conversion failed -- Exactly 1 or 3 sides must be selected.");
  // Three sides count only as one end with both long sides. Left, right and bottom name both ends,
  // so the direction would be unclear.
  EXPECT_EQ(box_to_figure(b, 8 | 2 | 1, 3, f), "Box to wire conversion failed -- Exactly 1 or 3 sides must be selected.");
  EXPECT_EQ(box_to_figure(b, 8 | 4 | 1, 3, f), "");  // left, with the pair top and bottom
  int32_t odd[4] = {0, -9, 100, 0};
  EXPECT_EQ(box_to_figure(odd, 8, 3, f), "Box to wire conversion failed -- Width not an even number of data base units.");
}

TEST(MergeCut, WiresJoinAtTheirCornerAndFlushEndsWin) {
  MergeFigure a, b, out;
  a.type = b.type = 3;
  a.half_width = b.half_width = 10;
  a.points = {{0, 0}, {100, 0}};
  a.end_selected = true;
  a.end_type = 0;  // extended
  b.points = {{150, 50}, {150, 200}};
  b.start_selected = true;
  b.end_type = 1;  // flush
  ASSERT_EQ(merge_wires(a, b, 0, out), "");
  EXPECT_EQ(out.end_type, 1);
  ASSERT_EQ(out.points.size(), 3u);
  // Neither wire reaches the corner: both ends are moved to where the centre lines y = 0 and x =
  // 150 cross.
  EXPECT_EQ(out.points[1], (Pt{150, 0}));
  EXPECT_EQ(out.points[0], (Pt{-10, 0}));  // the extended end kept its reach
  b.points = {{150, 10}, {250, 10}};
  EXPECT_EQ(merge_wires(a, b, 0, out), "Wire end segments are not collinear");
  b.half_width = 12;
  // The segments are still not in line, so the widths must be compared before the geometry.
  EXPECT_EQ(merge_wires(a, b, 0, out), "Selected wires have different widths");
}

TEST(MergeCut, PolygonsCutThroughTwoSelectedSides) {
  std::vector<Pt> sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  std::vector<bool> all(4, true);
  std::vector<std::vector<Pt>> pieces;
  // The result is 1 for a cut made, 0 when the crossed sides are not both selected, and -1 when
  // the line cannot make a clean cut in two.
  EXPECT_EQ(cut_polygon(sq, all, 0, 4, pieces), 1);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 5u);
  EXPECT_EQ(pieces[1].size(), 5u);
  EXPECT_EQ(cut_polygon(sq, all, 0, 10, pieces), -1);  // through a vertex
  EXPECT_EQ(cut_polygon(sq, {true, false, false, false}, 0, 4, pieces), 0);
  // A U crossed four times.
  std::vector<Pt> u{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}, {0, 0}};
  // The line y = 20 meets the U at x = 30, 20, 10 and 0, which would leave more than two pieces.
  EXPECT_EQ(cut_polygon(u, std::vector<bool>(8, true), 1, 20, pieces), -1);
}

}  // namespace
