// The geometry of ADD's circle kinds, the transformations of the edit
// commands, and the change chains that UNDO flips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "editor/database/add.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"
#include "tests/e2e/harness.h"

namespace {

namespace cf = formats::cellfile;
using namespace editor::db;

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
  EXPECT_EQ(p[9].x, 0);
  EXPECT_LT(radius_of(p[9]), radius_of(p[0]));
}

TEST(Circles, TooManySidesForTheRadiusIsRefused) {
  CircleSpec s;
  s.kind = kCircle;
  s.sides = 100;
  s.radius = 2;
  std::vector<Pt> p;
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
  EXPECT_EQ(box_justify_point(9, b), (Pt{0, 0}));      // LB
  EXPECT_EQ(box_justify_point(6, b), (Pt{100, -20}));  // RT
  EXPECT_EQ(box_justify_point(0, b), (Pt{50, -10}));   // CC
}

TEST(Transforms, EveryTransformIsUndoneByItsInverse) {
  for (int o = 0; o < 8; ++o) {
    Transform t{o, {1234, -567}};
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
  EXPECT_FALSE(transform_record(rec.data(), Transform{0, {kDrawingLimit, 0}}));
  EXPECT_EQ(rec, before);

  Component b;
  b.type = cf::kBox;
  b.box[0] = 0, b.box[1] = -10, b.box[2] = 20, b.box[3] = 0;
  b.kind = 8;  // the left side selected
  encode_record(b, rec.data());
  ASSERT_TRUE(move_box_sides(rec.data(), {5, 0}));
  EXPECT_EQ(decode_record(rec.data()).box[0], 5);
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
  rebuild_selection();
  EXPECT_EQ(store.level_selected, 150);
  EXPECT_EQ(live(), 300);
  reset_change_chains();
  for (const RecRef& r : selected_records()) delete_record(r);
  rebuild_selection();
  EXPECT_EQ(live(), 150);
  EXPECT_EQ(store.level_selected, 0);
  flip_change_chains();  // UNDO: back, still selected
  EXPECT_EQ(live(), 300);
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
  EXPECT_EQ(id, 301);
  flip_change_chains();
  EXPECT_EQ(live(), 150);
  flip_change_chains();
  EXPECT_EQ(live(), 151);
}

}  // namespace
