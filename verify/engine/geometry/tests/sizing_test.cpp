// Resizing and vertex angles, grid rounding and snapping, clipping and
// measures, point-in-polygon and edge overlap, and the keeping of layers.
#include <cmath>
#include <cstring>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/grid.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/measure.h"
#include "verify/engine/geometry/resize.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::LAYER_STATUS;
using engine::POLYGON_INSTANCE;
using engine::POLYGON_LIST;

namespace {

// Runs the geometry engine on small figures, written out or drawn from a fixed random seed, and
// checks the results against rings, rasters or numbers worked out by hand. Figures enter as
// fracture lines on a numbered layer, polygons() has the engine turn them into chains and
// vertices, and resized() carries those through resizing, sorting and merging back to rings. The
// engine's layer table, driver settings and loaded rules are global, so SetUp prepares them before
// each test. Within a test, each set of figures takes a fresh layer number, or the layer is
// deleted before its number is used again.
class SizingTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // The table must reach past the highest layer a test uses: the comparison of the two ways of
    // shrinking takes one layer for each of its 23 cases, 3 to 25.
    engine::create_layer_status_table(40);
    engine::driver.current_pass = 1;
  }
  // The figures merged into the layer's polygon-list form.
  const LAYER_STATUS& polygons(int layer, const Rings& figures) {
    LAYER_STATUS& s = engine::layer_status(layer);
    s.FL = make_line_array(figures, int16_t(layer), "FL_X");
    // The lines go in as raw outlines, which may overlap; prepare_vertices has to merge them
    // before Poly, Chai and Vert can be used.
    s.line_state = engine::RAW;
    EXPECT_EQ(engine::prepare_vertices(layer, "test"), 1);
    // The status is looked up again after the preparation, so the caller gets the entry as
    // prepare_vertices left it.
    return engine::layer_status(layer);
  }
  // Copies the leading part of every polygon-list item into a POLYGON_INSTANCE, the form the
  // measuring and inside tests take. This relies on the instance having the same layout as the
  // start of the list item and being no larger.
  std::vector<POLYGON_INSTANCE> instances(const LAYER_STATUS& s) {
    std::vector<POLYGON_INSTANCE> out;
    for (const POLYGON_LIST& p : read_items<POLYGON_LIST>(s.Poly)) {
      POLYGON_INSTANCE i;
      std::memcpy(&i, &p, sizeof i);
      out.push_back(i);
    }
    return out;
  }
  // The resized layer after the merge, as rings.
  Rings resized(int layer, const Rings& figures, int32_t e, int shrink) {
    // With shrink set, the rings returned are not the shrunk figure but its complement inside an
    // enclosing rectangle, so a point lies in the shrunk figure where their winding is zero.
    const LAYER_STATUS& s = polygons(layer, figures);
    int32_t out = runtime::create_virtual_array("SIZED", engine::kFractureLineBytes);
    engine::set_resize_distance(e);
    engine::resize_layer(s.Poly, s.Chai, s.Vert, shrink, out, 6);
    // Taken before the sort and the merge, so a test can find the enclosing rectangle's own lines
    // just as resize_layer wrote them. Every call overwrites the lines of the call before.
    last_lines = read_lines(out);
    engine::sort_fracture_line_array(out);
    int32_t v = runtime::create_virtual_array("SV", engine::kSuperVertexBytes);
    // The merge works on the sorted lines and joins the overlapping offset outlines; its super
    // vertices, not its lines, are what the rings are built from.
    engine::filter_fracture_lines(out, v, 6, "test");
    Rings rings = canonical(rings_from_super_vertices(read_vertices(v)));
    runtime::release_virtual_array(v, "t");
    runtime::release_virtual_array(out, "t");
    return rings;
  }
  std::vector<FRACTURE_LINE> last_lines;
};

TEST_F(SizingTest, GrowingKeepsSquareCornersAndCleanInnerCorners) {
  EXPECT_EQ(resized(3, {rect(0, 0, 10, 10)}, 2, 0), canonical({rect(-2, -2, 12, 12)}));
  Ring l = {{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}};
  // At the inner corner the side y = 10 moves up and the side x = 10 moves right, so (10, 10)
  // becomes the single point (12, 12), with no extra points around it.
  Ring grown = {{-2, -2}, {-2, 22}, {12, 22}, {12, 12}, {22, 12}, {22, -2}};
  EXPECT_EQ(resized(4, {l}, 2, 0), canonical({grown}));
  // The corners of 45 and 135 degrees of a chamfered square each get one
  // mitred point on both offset edges (the slanted edge moves 4 units out
  // along its normal: x + y = 20 + 4 sqrt 2, rounded onto x + y = 26).
  Ring chamfer = {{0, 0}, {0, 10}, {10, 10}, {20, 0}};
  // On y = 14 the moved slant x + y = 25.66 is met at x = 11.66, rounded to 12, and on y = -4 at x
  // = 29.66, rounded to 30. Both points have the sum 26, so the rounded edge is still exactly
  // diagonal.
  EXPECT_EQ(resized(5, {chamfer}, 4, 0), canonical({{{-4, -4}, {-4, 14}, {12, 14}, {30, -4}}}));
}

TEST_F(SizingTest, ShrinkingWorksOnTheComplementInsideAnEnclosingRectangle) {
  Rings complement = resized(3, {rect(0, 0, 20, 20)}, 3, 1);
  // The merged output is the enclosing rectangle less the shrunk square.
  Box b = box_of(complement);
  for (int64_t y = b.bottom; y < b.top; ++y)
    for (int64_t x = b.left; x < b.right; ++x) {
      // Coordinates name unit squares by their lower left corner. The square 0 to 20 shrunk by 3
      // spans 3 to 17, so the last unit square inside it is 16.
      const bool in_shrunk = x >= 3 && x < 17 && y >= 3 && y < 17;
      ASSERT_EQ(winding_of_rings(complement, x, y) != 0, !in_shrunk) << x << "," << y;
    }
  EXPECT_LE(b.left, -5) << "the enclosing rectangle reaches E + 2 beyond the outline";
}

// Shrinking takes a short way for rectangles and for figures of
// axis-parallel sides that keep their shape: they do not go through the
// merge of the offset outlines.  Whatever mix of figures, the lines for the
// final merge must be those of the long way, field for field (but for the
// line and polygon numbers the merges give), and the shrunk layer the same.
TEST_F(SizingTest, ShrunkRectanglesMatchTheMergeOfTheirOffsetOutlines) {
  // Both figures are used by several cases. The ring cases add a reversed rectangle to ring_outer,
  // which cuts the hole by running the other way round.
  const Ring ell = {{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}};
  const Ring ring_outer = rect(100, 0, 160, 60);
  struct Case {
    const char* what;
    Rings figures;
    int32_t e;
    bool raster = true;  // rectilinear and small: checked against the raster too
  };
  // With distance 3, figures 6 or 5 wide vanish, while the 7 by 7 square at (70, 0) leaves the
  // unit square from (73, 3) to (74, 4). The cases are built around this limit of twice the
  // distance, for widths as well as for gaps.
  std::vector<Case> cases = {
      {"a lone rectangle", {rect(0, 0, 20, 14)}, 3},
      {"rectangles as narrow as twice the distance and narrower",
       {rect(0, 0, 6, 40), rect(10, 0, 15, 40), rect(20, 0, 60, 6), rect(20, 10, 60, 15), rect(70, 0, 77, 7)},
       3},
      {"a rectangle touching an L at a corner", {ell, rect(30, 10, 50, 40)}, 3},
      {"rectangles closer than twice the distance", {rect(0, 0, 20, 20), rect(24, 2, 44, 30), rect(0, 22, 20, 50)}, 3},
      {"a rectangle in the hole of a ring",
       {ring_outer, reversed(rect(110, 10, 150, 50)), rect(120, 20, 140, 40), ell},
       3},
      {"a bevelled figure beside rectangles", {{{0, 0}, {0, 50}, {100, 0}}, rect(0, 60, 30, 90), rect(40, 60, 41, 90)}, 4, false},
      // Figures of axis-parallel sides shrink by themselves too, where their
      // moved sides keep the figure's shape; the others go to the merge.
      {"a cross, a T and a staircase",
       {rect(0, 20, 60, 40), rect(20, 0, 40, 60), rect(70, 40, 130, 60), rect(90, 0, 110, 60), rect(140, 0, 160, 20),
        rect(150, 10, 170, 30), rect(160, 20, 180, 40)},
       3},
      {"a bar on two legs and a bar under two posts",
       {rect(0, 40, 60, 60), rect(0, 0, 15, 60), rect(45, 0, 60, 60), rect(70, 0, 130, 20), rect(70, 0, 85, 60),
        rect(115, 0, 130, 60)},
       3},
      {"combs hanging from a bar and standing on one",
       {rect(0, 50, 90, 60), rect(0, 0, 10, 60), rect(30, 10, 40, 60), rect(60, 20, 70, 60), rect(0, 80, 90, 90),
        rect(10, 80, 20, 130), rect(40, 80, 50, 120), rect(70, 80, 80, 110)},
       2},
      {"necks and arms as narrow as twice the distance, narrower and a unit wider",
       {rect(0, 0, 20, 20), rect(20, 8, 40, 12), rect(40, 0, 60, 20), rect(70, 0, 110, 6), rect(70, 0, 76, 40),
        rect(120, 0, 140, 20), rect(140, 7, 160, 14), rect(160, 0, 180, 20), rect(0, 30, 7, 70), rect(0, 30, 40, 37)},
       3},
      {"a cross in the hole of a ring and a T touching a rectangle at a corner",
       {ring_outer, reversed(rect(110, 10, 150, 50)), rect(115, 25, 145, 35), rect(125, 15, 135, 45), rect(0, 20, 30, 30),
        rect(10, 0, 20, 30), rect(30, 30, 50, 50)},
       3},
      {"a cross shrunk by its half width and more", {rect(0, 20, 60, 40), rect(20, 0, 40, 60)}, 10},
  };
  // One generator feeds all the random cases below in turn, so adding or moving a draw changes the
  // figures of every random case after it.
  std::mt19937 rng(7);
  for (int k = 0; k < 3; ++k) {  // one layer each, up to the last of the table
    Rings mix;
    // Of the 40 figures 14 are Manhattan shapes, where i is a multiple of 3, and 26 are
    // rectangles. The distances are 2, 5 and 8.
    for (int i = 0; i < 40; ++i) mix.push_back(i % 3 ? random_rect(rng, 400, 60) : random_manhattan(rng, 400));
    cases.push_back({"random rectangles and Manhattan figures", mix, 2 + k * 3, false});
  }
  for (int k = 0; k < 4; ++k) {  // figures of many sides, apart and overlapping
    Rings mix;
    for (int i = 0; i < 30; ++i) mix.push_back(random_manhattan(rng, 300 + 200 * (k % 2)));
    cases.push_back({"random Manhattan figures", mix, 1 + k * 2, false});
  }
  // Rails with fingers above and below, of hundreds of corners, as the rails
  // of abutted cells merge into (distance 2): one keeps its shape; in the
  // others two fingers stand as near as twice the distance, a finger is
  // narrower than that, or the rail is cut down to a neck 3 high.
  auto comb = [](int64_t y, Rings rails, int64_t near_at, int64_t narrow_at) {
    for (int64_t i = 0; i < 40; ++i) {
      const int64_t up = 5 + 20 * i, down = 15 + 20 * i;
      // The spoiled finger is 3 wide, less than the 4 that a distance of 2 takes away, so it
      // disappears when shrunk.
      rails.push_back(rect(up, y + 12, up + (i == narrow_at ? 3 : 6), y + 32));
      rails.push_back(rect(down, y - 14, down + 6, y));
      // The finger beside it ends at up + 6, so this one stands 4 away, exactly twice the distance
      // of 2.
      if (i == near_at) rails.push_back(rect(up + 10, y + 12, up + 13, y + 32));
    }
    return rails;
  };
  {
    // The rails lie 60 apart. Fingers reach from 14 below a rail's y to 32 above it, which leaves
    // 14 units between neighbouring rows, so each rail stays a figure of its own.
    Rings all;
    for (const Rings& r : {comb(0, {rect(0, 0, 810, 12)}, -1, -1), comb(60, {rect(0, 60, 810, 72)}, 17, -1),
                           comb(120, {rect(0, 120, 810, 132)}, -1, 23),
                           comb(180, {rect(0, 180, 312, 192), rect(312, 180, 314, 183), rect(314, 180, 810, 192)}, -1, -1)})
      all.insert(all.end(), r.begin(), r.end());
    cases.push_back({"rails with fingers, keeping their shape or not", all, 2, false});
  }
  for (int k = 0; k < 3; ++k) {  // random fingers round twice the distance
    Rings mix;
    const int32_t e = 2 + k;
    // Draws with both ends included. The standard fixes the numbers of mt19937 but not how
    // uniform_int_distribution maps them, so the figures can differ between standard libraries;
    // the test compares two results for the same figures and needs no fixed one.
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    for (int row = 0; row < 4; ++row) {
      const int64_t y = row * 70;
      int64_t x = 0;
      Rings r;
      for (int i = 0; i < 30; ++i) {
        // For e = 2 the widths run from 3 to 7 and the gaps from 3 to 10. A finger 3 or 4 wide is
        // used up by the shrinking, one 5 wide leaves a strip of 1.
        const int64_t w = pick(2 * e - 1, 2 * e + 3), gap = pick(2 * e - 1, 2 * e + 6);
        const bool up = pick(0, 1) == 1;
        r.push_back(up ? rect(x, y + 12, x + w, y + 12 + pick(1, 25)) : rect(x, y - pick(1, 25), x + w, y));
        x += w + gap;
      }
      // The rail comes last because its length is known only when x has passed the final finger;
      // it reaches 5 units beyond the first finger and beyond the last gap.
      r.push_back(rect(-5, y, x + 5, y + 12));
      mix.insert(mix.end(), r.begin(), r.end());
    }
    cases.push_back({"rails with random fingers", mix, e, false});
  }
  // Each case keeps its own layer, since polygons() installs new arrays in the layer's entry and
  // this loop does not delete the old ones.
  int layer = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LAYER_STATUS& s = polygons(layer, c.figures);
    // Both ways must start from the same state. The numbering has to restart at 1000 each time, or
    // the count of numbers used could not be compared between them.
    auto start = [&] {
      engine::reset_resize();
      engine::set_resize_distance(c.e);
      engine::set_bloat_angle(44.9);
      runtime::start_numbering(2, 1000);
    };
    // The long way: every figure's offset outline merged inside the
    // enclosing rectangle, the rectangle's lines dropped, the rest turned.
    start();
    int32_t merged = runtime::create_virtual_array("LONG", engine::kFractureLineBytes);
    engine::resize_layer(s.Poly, s.Chai, s.Vert, 1, merged, 6);
    engine::sort_fracture_line_array(merged);
    // The merge rewrites the line array in place. Zero is passed for the vertex array because only
    // the merged lines are wanted here.
    engine::filter_fracture_lines(merged, 0, 6, "test");
    // Read before the second start() resets the counter. The short way has to use up as many
    // numbers, although it merges less, so that polygons numbered afterwards get the same numbers
    // either way.
    const int32_t numbers_used = runtime::peek_next_number(2);
    std::vector<FRACTURE_LINE> want;
    for (FRACTURE_LINE l : read_lines(merged))
      if (l.leg != -2) {
        // The merged lines bound the complement of the shrunk layer. Once the enclosing rectangle
        // is gone, turning the side of each remaining line makes the same edges bound the shrunk
        // figures instead.
        l.side = -l.side;
        want.push_back(l);
      }
    // Going through an array and the engine's own sort puts the wanted lines in sorted order, so
    // that they can be compared with those of the short way index by index.
    int32_t turned = make_line_array(want, "TURNED");
    engine::sort_fracture_line_array(turned);
    want = read_lines(turned);
    start();
    int32_t got_lines = runtime::create_virtual_array("SHORT", engine::kFractureLineBytes);
    // Writes the shrunk layer's lines directly, already turned and in sorted order, with no
    // enclosing rectangle to remove. The comparison below depends on all three.
    engine::shrink_layer(s.Poly, s.Chai, s.Vert, got_lines, 6);
    EXPECT_EQ(runtime::peek_next_number(2), numbers_used) << "the later polygon numbers stay where they were";
    std::vector<FRACTURE_LINE> got = read_lines(got_lines);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The numbers are blanked on copies, because the untouched lines of want are still needed
      // for the final merge.
      FRACTURE_LINE a = want[i], b = got[i];
      a.line_number = b.line_number = 0;
      a.polygon_number = b.polygon_number = a.connect_number = b.connect_number = 0;
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "line " << i << " of " << got.size() << " at (" << b.x_top
                                                  << ", " << b.y_top << ")-(" << b.x_bottom << ", " << b.y_bottom << ")";
    }
    // The shrunk layer itself, against the raster of what lies 'e' inside
    // every edge of the figures, for the rectilinear cases.
    // The final merge gives the same lines and vertices, byte for byte, both
    // ways: it numbers the polygons itself.
    int32_t long_lines = make_line_array(want, "LONG_TURNED");
    int32_t long_v = runtime::create_virtual_array("SV_LONG", engine::kSuperVertexBytes);
    // Both final merges start numbering at 5000, so the polygon numbers they give must agree and
    // are compared along with the rest of each record.
    runtime::start_numbering(2, 5000);
    // A case can shrink to nothing: the last cross has arms 20 wide and a distance of 10. The
    // merge is then skipped and the vertex array stays empty, which the checks below accept.
    if (!want.empty()) engine::filter_fracture_lines(long_lines, long_v, 6, "test");
    int32_t v = runtime::create_virtual_array("SV", engine::kSuperVertexBytes);
    runtime::start_numbering(2, 5000);
    if (!got.empty()) engine::filter_fracture_lines(got_lines, v, 6, "test");
    {
      // The merge works in place, so reading the two arrays again gives the merged lines and not
      // those that went in.
      const std::vector<FRACTURE_LINE> a = read_lines(long_lines), b = read_lines(got_lines);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) {
        FRACTURE_LINE x = a[i], y = b[i];
        x.line_number = y.line_number = 0;  // the numbers the first merge gave, kept
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "merged line " << i;
      }
      // Vertex numbers run on from the merges before: counted from the first.
      const auto va = read_vertices(long_v), vb = read_vertices(v);
      ASSERT_EQ(va.size(), vb.size());
      // An empty result has no first vertex, and 0 stands in for its number; the loop below then
      // has nothing to do.
      const int32_t first_a = va.empty() ? 0 : int32_t(va[0].vertex_number);
      const int32_t first_b = vb.empty() ? 0 : int32_t(vb[0].vertex_number);
      for (size_t i = 0; i < va.size(); ++i) {
        auto x = va[i], y = vb[i];
        // Number, last and next are all reduced by the first number of their own array. With a
        // first number of 41, vertex 43 linked to 41 becomes vertex 2 linked to 0, so the links
        // are compared as well as the order.
        for (auto* r : {&x, &y}) {
          const int32_t first = r == &x ? first_a : first_b;
          r->vertex_number = r->vertex_number - first;
          r->last = r->last - first;
          r->next = r->next - first;
        }
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "vertex " << i;
      }
    }
    const Rings shrunk = rings_from_super_vertices(read_vertices(v));
    EXPECT_EQ(check_rings(shrunk), "");
    if (c.raster) {
      const Rings whole = canonical(c.figures);
      // The margin of 2 takes in squares outside the figures, so that stray output there is
      // noticed too.
      const Box b = box_of(whole, 2);
      for (int64_t y = b.bottom; y < b.top; y += 1)
        for (int64_t x = b.left; x < b.right; x += 1) {
          // The unit square at (x, y) lies in the shrunk layer when the
          // square grown by e on every side lies in the figures.
          bool inside = true;
          // For the lone rectangle of 20 by 14 and e = 3, the inside squares have x from 3 to 16
          // and y from 3 to 10. The square (2, 5) fails at dx = -3, which looks at x = -1, outside
          // the rectangle.
          for (int64_t dy = -c.e; dy <= c.e && inside; ++dy)
            for (int64_t dx = -c.e; dx <= c.e && inside; ++dx)
              if (winding_of_rings(whole, x + dx, y + dy) == 0) inside = false;
          ASSERT_EQ(winding_of_rings(shrunk, x, y) != 0, inside) << x << "," << y;
        }
    }
    for (int32_t a : {merged, turned, got_lines, v, long_lines, long_v}) runtime::release_virtual_array(a, "t");
    ++layer;
  }
}

TEST_F(SizingTest, ASharpSpikeIsBevelledAndNotMitred) {
  // A spike of about 28 degrees at (100, 0).
  Ring spike = {{0, 0}, {0, 50}, {100, 0}};
  // Set before the call, because resized() sets the distance but leaves the bevel angle alone. The
  // tip is sharper than 45 degrees and must be cut off.
  engine::set_bloat_angle(45.0);
  Rings g = resized(3, {spike}, 10, 0);
  ASSERT_EQ(g.size(), 1u);
  // Measures how far the grown outline reaches from the tip. The condition x > 80 leaves out the
  // points that come from the two corners at x = 0.
  double farthest = 0;
  for (const Pt& p : g[0])
    if (p.x > 80) farthest = std::max(farthest, std::hypot(double(p.x - 100), double(p.y)));
  EXPECT_LT(farthest, 15.0) << "a mitre would reach about 40 units beyond the tip";
  // The moved sides lie 10 units from the old ones, so a point nearer to the tip than 9 would mean
  // more than rounding had been lost.
  EXPECT_GT(farthest, 9.0);
}

TEST_F(SizingTest, AnglesAndDirections) {
  // Multiples of 45 degrees are given in degrees, and another slope such as (2, 1) gives -1. A
  // vector of no length comes out as 270, the same as straight down, so callers cannot tell the
  // two apart.
  struct {
    int64_t dx, dy;
    int want;
  } classes[] = {{5, 0, 0}, {-5, 0, 180}, {3, 3, 45}, {-3, -3, 225}, {3, -3, 315}, {-3, 3, 135},
                 {0, 4, 90}, {0, -4, 270}, {0, 0, 270}, {2, 1, -1}};
  for (const auto& c : classes) EXPECT_EQ(engine::direction_angle_class(c.dx, c.dy), c.want) << c.dx << "," << c.dy;
  double co = 0, si = 0;
  // The two vectors point from the corner back to the previous vertex and on to the next one. Here
  // the walk comes from the left and turns down, a right turn, so a clockwise outline has 90
  // degrees inside.
  EXPECT_DOUBLE_EQ(engine::vertangx(-1, 0, 0, -1, &co, &si), 90.0);
  EXPECT_DOUBLE_EQ(engine::vertangx(0, 1, 1, 0, &co, &si), 270.0) << "a concave corner of a clockwise outline";
  EXPECT_DOUBLE_EQ(si, -1.0);
  EXPECT_NEAR(engine::vertangx(-1, 0, 1, -1, &co, &si), 135.0, 1e-9) << "a right turn on a clockwise walk";
  EXPECT_NEAR(engine::vertangx(-1, 0, 1, 1, &co, &si), 225.0, 1e-9) << "a left turn";
  // The rounded cosine of two equal directions may come out a hair above 1:
  // still a zero angle, not an internal error.
  EXPECT_DOUBLE_EQ(engine::vertangx(59, 57, 59, 57, &co, &si), 0.0);
  EXPECT_DOUBLE_EQ(co, 1.0);
  EXPECT_DOUBLE_EQ(engine::vertangx(-3, 4, 3, -4, &co, &si), 180.0);
  int32_t last = 0, next = 0;
  // The walk goes right and then down: the corner has 90 degrees, the side coming in has direction
  // 0 and the side going out 270, all in the engine's angle units.
  EXPECT_EQ(engine::vertangl({0, 10}, {10, 10}, {10, 0}, &last, &next, "t"), 90 * engine::kAngleUnitsPerDegree);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(next, 270 * engine::kAngleUnitsPerDegree);
  // Corners of level and upright sides, both turns, every direction, short
  // and as long as coordinates go: the angle vertangx gives and the whole
  // directions of the two sides.
  const int64_t far = 2147483647;
  // The largest 32-bit value still fits when negated, so vertices at that distance on either side
  // of the origin are legal. The differences are taken in 64 bits.
  for (int64_t reach : {int64_t(3), far}) {
    for (int from = 0; from < 4; ++from) {
      // Quarter turns left (1) and right (3). Going straight on (0) is left out because vertangl
      // stops on it, as checked below, and turning back (2) is no corner of level and upright
      // sides.
      for (int turn : {1, 3}) {
        static constexpr int kStep[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const int to = (from + turn) % 4;
        const engine::L_POSITION r{0, 0};
        // Placed so that the side into the origin runs in direction 'from'. For from = 0 and turn
        // = 3 the walk comes from the left and leaves downward, a right turn of 90 degrees.
        const engine::L_POSITION r0{int32_t(-kStep[from][0] * reach), int32_t(-kStep[from][1] * reach)};
        const engine::L_POSITION r1{int32_t(kStep[to][0] * reach), int32_t(kStep[to][1] * reach)};
        const int64_t lx = -int64_t(r0.x), ly = -int64_t(r0.y), nx = r1.x, ny = r1.y;
        const int32_t want =
            int32_t(std::llround(engine::vertangx(-lx, -ly, nx, ny, nullptr, nullptr) * engine::kAngleUnitsPerDegree));
        int32_t in = 0, out = 0;
        EXPECT_EQ(engine::vertangl(r0, r, r1, &in, &out, "t"), want) << from << " " << turn << " " << reach;
        EXPECT_EQ(in, engine::direction_angle_class(lx, ly) * engine::kAngleUnitsPerDegree);
        EXPECT_EQ(out, engine::direction_angle_class(nx, ny) * engine::kAngleUnitsPerDegree);
        EXPECT_EQ(want, (turn == 1 ? 270 : 90) * engine::kAngleUnitsPerDegree) << "a left turn is concave";
      }
    }
  }
  // vertangx answers 180 degrees for a straight line, but vertangl treats a vertex in the middle
  // of a straight side as an error and names the caller's text in the message.
  EXPECT_NE(stops([] { engine::vertangl({0, 0}, {5, 0}, {10, 0}, nullptr, nullptr, "here"); })
                .find("Internal error vertangl--2 at here"),
            std::string::npos);
  EXPECT_NE(stops([] { engine::unitvec(0, 0); }).find("Internal error unitvec--"), std::string::npos);
}

TEST_F(SizingTest, GridRoundingAndCuts) {
  // Halves round away from zero on both sides: 150 goes to 200 and -150 to -200. A step of 0
  // leaves the value as it is.
  struct {
    int32_t v, step, want;
  } rounds[] = {{149, 100, 100}, {150, 100, 200}, {-150, 100, -200}, {-149, 100, -100}, {7, 0, 7}, {0, 5, 0}};
  for (const auto& r : rounds) EXPECT_EQ(engine::round_to_grid(r.v, r.step), r.want) << r.v << "/" << r.step;
  // Has to come before cut_grid is set, since it checks that the cut stays put without a grid.
  EXPECT_EQ(engine::roundcut(149, 120, 180, 'X', 0), 149) << "no cut grid";
  engine::driver.cut_grid = 100;
  // The second and third arguments bound where the cut may go. The nearest grid line, 100, lies on
  // the lower bound and is accepted; the next two calls must turn away from the nearest line
  // because it falls outside.
  EXPECT_EQ(engine::roundcut(149, 100, 180, 'X', 0), 100);
  EXPECT_EQ(engine::roundcut(149, 160, 260, 'X', 0), 200) << "the next grid line up";
  EXPECT_EQ(engine::roundcut(251, 120, 220, 'X', 0), 200) << "the next grid line down";
  EXPECT_EQ(console().find("off grid"), std::string::npos);
  // Neither 100 nor 200 lies between 120 and 180, so the cut stays off the grid at 149 and a
  // warning is written.
  EXPECT_EQ(engine::roundcut(149, 120, 180, 'X', 0), 149);
  EXPECT_NE(console().find("An off grid cut was made at X=149\n"), std::string::npos);
  std::string before = console();
  EXPECT_EQ(engine::roundcut(149, 120, 180, ' ', 0), 149);
  EXPECT_EQ(console(), before) << "a blank axis is not warned about";
}

TEST_F(SizingTest, SnappingMovesEveryEndOntoTheGrid) {
  // On a grid of 100 the first line becomes (0, 100) to (0, 0) and so vertical. The second has its
  // top at 40 rounded to 0 and is dropped as flat. The third becomes (200, 200) to (0, 0), still
  // diagonal, and the fourth is on the grid already.
  std::vector<FRACTURE_LINE> in = {make_line(30, 100, 0, 0), make_line(100, 40, 0, 0),
                                   make_line(150, 150, 0, 0), make_line(0, 300, 0, 100)};
  int32_t input = make_line_array(in, "SNAP_IN");
  int32_t out = runtime::create_virtual_array("SNAP_OUT", engine::kFractureLineBytes);
  EXPECT_EQ(engine::snap_lines(out, input, 100, 1), 1);
  auto s = read_lines(out);
  ASSERT_EQ(s.size(), 3u) << "the flat line collapsed";
  for (const FRACTURE_LINE& l : s) {
    EXPECT_EQ(l.x_top % 100, 0);
    EXPECT_EQ(l.y_bottom % 100, 0);
    if (l.y_top == 100 && l.x_bottom == 0 && l.x_top == 0) {
      EXPECT_EQ(+l.slope_class, 2) << "became vertical";
    }
    if (l.y_top == 200) {
      EXPECT_EQ(+l.x_top, 200) << "the diagonal stays diagonal";
      EXPECT_EQ(+l.x_bottom, 0);
      EXPECT_EQ(+l.slope_class, 3);
    }
  }
  engine::check_snapped_lines(out, 100, 0);
  EXPECT_EQ(console().find("could be snapped"), std::string::npos);
  engine::loaded_rules.layers.resize(2);
  formats::rulefile::set_fixed_text(engine::loaded_rules.layers[1].layer_name,
                                    sizeof engine::loaded_rules.layers[1].layer_name, "M1");
  // The input array still holds the unsnapped lines, so the check finds (30, 100) off the grid.
  // The layer number passed here selects the name in the message, which is why M1 was set first.
  engine::check_snapped_lines(input, 100, 1);
  EXPECT_NE(console().find("Not all of layer M1 could be snapped to a 100 grid."), std::string::npos);
  EXPECT_NE(log().find("(30, 100)\n"), std::string::npos);
  // Vertical lines alone never report a moved slanted end.
  int32_t vert = make_line_array(std::vector<FRACTURE_LINE>{make_line(40, 100, 40, 0)}, "SNAP_V");
  int32_t out2 = runtime::create_virtual_array("SNAP_OUT2", engine::kFractureLineBytes);
  EXPECT_EQ(engine::snap_lines(out2, vert, 100, 0), 0);
}

TEST_F(SizingTest, AreasPerimetersAndClipping) {
  Ring l = {{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}};
  const LAYER_STATUS& s = polygons(3, {l, {{40, 0}, {45, 10}, {50, 0}}, rect(60, 0, 64, 3)});
  // The checks in the loop depend on finding a polygon by its left edge. The sum 300 + 50 + 12 =
  // 362 fails if one of the three is missing, which those conditions would pass over.
  double areas = 0;
  for (const POLYGON_INSTANCE& p : instances(s)) {
    double a = engine::polyarea(p, s.Chai, s.Vert, 0, "test");
    double per = engine::polyperi(p, 1, s.Chai, s.Vert, "test");
    areas += a;
    if (p.left == 0) {
      EXPECT_DOUBLE_EQ(a, 300.0);
      EXPECT_DOUBLE_EQ(per, 80.0);
    }
    if (p.left == 40) {
      EXPECT_DOUBLE_EQ(a, 50.0);
    }
    if (p.left == 60) {
      EXPECT_DOUBLE_EQ(a, 12.0);
      EXPECT_DOUBLE_EQ(per, 14.0);
    }
  }
  EXPECT_DOUBLE_EQ(areas, 362.0);
  // A polygon with a hole: the area leaves the hole out, the outer perimeter
  // counts only the outer chain.
  const LAYER_STATUS& h = polygons(4, {rect(0, 0, 10, 10), reversed(rect(3, 3, 6, 6))});
  auto hp = instances(h);
  ASSERT_EQ(hp.size(), 1u);
  EXPECT_DOUBLE_EQ(engine::polyarea(hp[0], h.Chai, h.Vert, 0, "test"), 91.0);
  EXPECT_DOUBLE_EQ(engine::polyperi(hp[0], 0, h.Chai, h.Vert, "test"), 40.0);
  EXPECT_DOUBLE_EQ(engine::polyperi(hp[0], 1, h.Chai, h.Vert, "test"), 52.0);

  int32_t lines = make_line_array({l}, 3, "CLIP");
  // The bounds come in the order left, right, top, bottom. The L loses what lies left of x = 5 and
  // above y = 15, while the right and bottom bounds lie outside it and cut nothing.
  engine::clipfrac(lines, 5, 30, 15, -5, "test");
  EXPECT_EQ(canonical(rings_from_lines(read_lines(lines))),
            canonical({{{5, 0}, {5, 15}, {10, 15}, {10, 10}, {20, 10}, {20, 0}}}));
  int32_t missed = make_line_array({l}, 3, "CLIP2");
  engine::clipfrac(missed, 100, 200, 300, 250, "test");
  EXPECT_EQ(runtime::number_of_items(missed, "t"), 0);
}

TEST_F(SizingTest, ChangedChainsFractureAgain) {
  int32_t chains = runtime::create_virtual_array("RC", 8), points = runtime::create_virtual_array("RP", 8);
  Rings rings = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{20, 0}, {25, 10}, {30, 0}}};
  for (const Ring& r : rings) {
    // A chain is the index of its first point and its number of points, so it must be made before
    // its own points are added. The two chains are (0, 4) and (4, 3).
    engine::CHAIN_LIST c{runtime::number_of_items(points, "t"), int32_t(r.size())};
    runtime::add_item(chains, &c, "t");
    for (const Pt& p : r) {
      engine::L_POSITION q{int32_t(p.x), int32_t(p.y)};
      runtime::add_item(points, &q, "t");
    }
  }
  engine::POLYGON_HEADER h{};
  h.polygon_number = 44;
  h.connection_number = 45;
  int32_t out = runtime::create_virtual_array("RL", engine::kFractureLineBytes);
  engine::refrac(chains, 0, points, 0, 2, h, 3, 8, out, 1, "test");
  auto lines = read_lines(out);
  // Level edges give no lines: the square leaves its two upright sides and the triangle its two
  // slanted ones.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_FALSE(engine::before(lines[i + 1], lines[i])) << "sorted";
  std::vector<int32_t> legs;
  for (const FRACTURE_LINE& l : lines) {
    EXPECT_EQ(+l.layer, 8);
    EXPECT_EQ(+l.connect_number, 45);
    EXPECT_EQ(+l.header_short, 3);
    legs.push_back(l.leg);
  }
  // The lines stand in sorted order and not in chain order, so the legs are sorted before they are
  // compared.
  std::sort(legs.begin(), legs.end());
  EXPECT_EQ(legs, (std::vector<int32_t>{1, 2, 3, 4})) << "legs count the slanted and vertical edges of the call";
  EXPECT_EQ(canonical(rings_from_lines(lines)), canonical(rings));
  // The points may come in either of two arrays, the second or the third argument, and exactly one
  // must be given. Passing neither is error 1, passing both is error 2.
  EXPECT_NE(stops([&] { engine::refrac(chains, 0, 0, 0, 1, h, 0, 8, out, 0, "here"); })
                .find("Internal error refrac--1 at here"),
            std::string::npos);
  EXPECT_NE(stops([&] { engine::refrac(chains, points, points, 0, 1, h, 0, 8, out, 0, "here"); })
                .find("Internal error refrac--2 at here"),
            std::string::npos);
}

TEST_F(SizingTest, NewLinesAndFracturingALayer) {
  // Set beforehand to show that newlines resets the line and vertex states of a layer but leaves
  // this mark alone.
  engine::layer_status(5).danger = 1;
  int32_t empty = runtime::create_virtual_array("NEWL", engine::kFractureLineBytes);
  engine::newlines(empty, 0, 5, engine::BY_Y, engine::FINISHED, "test");
  const LAYER_STATUS& s = engine::layer_status(5);
  EXPECT_EQ(s.line_state, engine::RAW);
  EXPECT_EQ(s.vertex_state, engine::NO_VERT);
  EXPECT_EQ(+s.danger, 1);
  // An empty line array is not kept on the layer, and prepare_layer then answers 0 because there
  // is nothing to prepare.
  EXPECT_EQ(s.FL, 0);
  EXPECT_EQ(engine::prepare_layer(5, 1), 0);
  int32_t some = make_line_array({rect(0, 0, 4, 4)}, 5, "NEWL2");
  engine::newlines(some, 0, 5, engine::BY_Y, engine::NO_VERT, "test");
  EXPECT_EQ(read_lines(engine::layer_status(5).FL).size(), 2u);
  EXPECT_EQ(engine::layer_status(5).polygon_kind, engine::POLYGONS);

  LAYER_STATUS& e = engine::layer_status(6);
  e.Poly = runtime::create_virtual_array("POLY_E", 101);
  e.Chai = runtime::create_virtual_array("CHAIN_E", 8);
  e.Vert = runtime::create_virtual_array("VERT_E", 82);
  // A layer can be finished and still hold no polygons; fraclay must then answer 0 and leave FL at
  // 0.
  e.vertex_state = engine::FINISHED;
  EXPECT_EQ(engine::fraclay(6), 0);
  EXPECT_EQ(engine::layer_status(6).FL, 0) << "no line array is left behind";
}

TEST_F(SizingTest, PointInPolygonAgreesWithTheRasterOracle) {
  std::mt19937 rng(5);
  int tested = 0;
  for (int round = 0; round < 6; ++round) {
    Ring r = round % 2 ? random_any_angle(rng, 40) : random_octilinear(rng, 40);
    // At double size the middle of unit square (x, y) falls on the whole point (2x + 1, 2y + 1),
    // which inpoly can take, since its coordinates are integers.
    Ring doubled = scaled(r, 2);
    const LAYER_STATUS& s = polygons(3, {doubled});
    for (const POLYGON_INSTANCE& p : instances(s)) {
      Box b = box_of({r}, 1);
      for (int64_t y = b.bottom; y < b.top; ++y)
        for (int64_t x = b.left; x < b.right; ++x) {
          // Points on an edge or nearly so are skipped, because inpoly counts the boundary as
          // inside and the raster could decide otherwise.
          if (distance_to_edges({r}, x, y) < 0.01) continue;
          tested += 1;
          const bool inside = engine::inpoly(int32_t(2 * x + 1), int32_t(2 * y + 1), p, s.Chai, s.Vert, 0, "t") != 0;
          ASSERT_EQ(inside, winding_of_rings({r}, x, y) != 0) << to_text({r}) << " at " << x << "," << y;
        }
    }
    engine::delete_layer(3);
  }
  // Guards against the loops passing because nearly every point was skipped.
  EXPECT_GT(tested, 1000);
  // The boundary counts as inside: a point on the left edge and the top vertex.
  const LAYER_STATUS& t = polygons(4, {{{0, 0}, {10, 20}, {20, 0}}});
  POLYGON_INSTANCE tri = instances(t)[0];
  EXPECT_NE(engine::inpoly(5, 10, tri, t.Chai, t.Vert, 0, "t"), 0);
  EXPECT_NE(engine::inpoly(10, 20, tri, t.Chai, t.Vert, 0, "t"), 0);
  EXPECT_EQ(engine::inpoly(10, 21, tri, t.Chai, t.Vert, 0, "t"), 0);
  // This point lies within the triangle's bounding box but left of its slanted side, so testing
  // the box alone would give the wrong answer.
  EXPECT_EQ(engine::inpoly(1, 19, tri, t.Chai, t.Vert, 0, "t"), 0);
  POLYGON_INSTANCE box{};
  // A polygon marked as a rectangle is decided from its four bounds alone, so no chain or vertex
  // arrays are needed. The edge x = 10 counts as inside.
  box.rectangle = 1;
  box.left = 0, box.right = 10, box.top = 10, box.bottom = 0;
  EXPECT_EQ(engine::inpoly(10, 0, box, 0, 0, 0, "t"), 1);
  EXPECT_EQ(engine::inpoly(11, 0, box, 0, 0, 0, "t"), 0);
}

TEST_F(SizingTest, VertexFetchAndEdgeOverlap) {
  const LAYER_STATUS& s = polygons(3, {rect(0, 0, 4, 4)});
  engine::L_POSITION buffer[4];
  // Fetches four vertices starting at index 0. They are compared in canonical form because the
  // corner the chain starts at does not matter.
  engine::getvert(3, 0, 4, buffer, "t");
  EXPECT_EQ(canonical({{{buffer[0].x, buffer[0].y}, {buffer[1].x, buffer[1].y}, {buffer[2].x, buffer[2].y},
                        {buffer[3].x, buffer[3].y}}}),
            canonical({rect(0, 0, 4, 4)}));
  (void)s;
  LAYER_STATUS& raw = engine::layer_status(4);
  // Gives the layer a vertex array without taking it through prepare_vertices; getvert must stop
  // instead of reading from it.
  raw.Vert = runtime::create_virtual_array("VERT_R", engine::kSuperVertexBytes);
  EXPECT_NE(stops([] { engine::getvert(4, 0, 1, nullptr, "t"); }).find("Internal error getvert--7"),
            std::string::npos);

  const int32_t t = 4;  // twice the tolerance is 8
  // Parallel edges 4 apart lie within the limit of 8 and share y from 0 to 100. At 24 apart they
  // count as separate, and edges that touch only at their ends share no length.
  EXPECT_DOUBLE_EQ(engine::overlap_length(0, 0, 0, 100, 4, -50, 4, 100, t), 100.0);
  EXPECT_DOUBLE_EQ(engine::overlap_length(0, 0, 0, 100, 24, -50, 24, 100, t), 0.0);
  EXPECT_DOUBLE_EQ(engine::overlap_length(0, 0, 50, 0, 50, 0, 90, 0, t), 0.0) << "end to end";
  EXPECT_DOUBLE_EQ(engine::overlap_length(0, 0, 60, 0, 20, 3, 100, 3, t), 40.0);
  EXPECT_NEAR(engine::overlap_length(0, 0, 30, 40, 0, 0, 30, 40, t), 50.0, 1e-9)
      << "coincident sloped edges measure their common length";
  EXPECT_DOUBLE_EQ(engine::overlap_length(0, 0, 30, 40, 100, 0, 130, 40, t), 0.0);
}

TEST_F(SizingTest, KeptLayersStampsAndTheExtractorsErrorHooks) {
  for (int l = 0; l < 6; ++l) {
    formats::rulefile::LayerId id{};
    id.used_as_input = l == 1;
    id.is_output = l == 2;
    std::snprintf(id.layer_name, sizeof id.layer_name, "K%d", l);
    engine::loaded_rules.layers.push_back(id);
  }
  engine::loaded_rules.cell_box_layer = 3;
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", formats::rulefile::kActionSize);
  formats::rulefile::Action a{};
  a.opcode = 7;
  a.in_layer_1 = 3;
  a.out_layer = 4;
  runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  engine::loaded_rules.saved_layers = {2};
  uint8_t keep[6];
  engine::decide_kept_layers(keep);
  // Before save_layers is set, layers 1 to 4 are kept: 1 is an input, 2 an output, 3 and 4 are
  // used by the action. Nothing uses layer 5. Entry 0 is not looked at.
  EXPECT_EQ(std::vector<uint8_t>(keep + 1, keep + 6), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
  engine::loaded_rules.parameters.save_layers = 2;
  engine::decide_kept_layers(keep);
  // With save_layers at 2, layer 2 drops out, the output that no action reads. With 1 it is the
  // other way round and layer 2 alone is kept.
  EXPECT_EQ(std::vector<uint8_t>(keep + 1, keep + 6), (std::vector<uint8_t>{1, 0, 1, 1, 0}));
  engine::loaded_rules.parameters.save_layers = 1;
  engine::decide_kept_layers(keep);
  EXPECT_EQ(std::vector<uint8_t>(keep + 1, keep + 6), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(engine::clear_unkept_layers(), 1);
  EXPECT_EQ(engine::clear_unkept_layers(), 0) << "once per run";
  EXPECT_NE(log().find("Keep layer K2\nDiscard layer K3\n"), std::string::npos);

  engine::FIGURE_ARRAYS f;
  engine::create_figure_arrays(0, &f, "S");
  engine::BOX_INSTANCE b1{}, b2{};
  b1.header.stamp_number = 5;
  b1.header.node_number = 9;
  b2.header.node_number = 12;
  runtime::add_item(f.boxes, &b1, "t");
  runtime::add_item(f.boxes, &b2, "t");
  // A figure that already has a stamp keeps it, so the first box stays at 5 in spite of its node
  // 9. The second has none and takes its own node number, 12.
  engine::self_stamp_figures(f, 0, 0, 0, 2, 0, 0);
  auto boxes = read_items<engine::BOX_INSTANCE>(f.boxes);
  EXPECT_EQ(+boxes[0].header.stamp_number, 5);
  EXPECT_EQ(+boxes[1].header.stamp_number, 12);

  EXPECT_NE(stops([] { engine::start_error_check("TOP"); }).find("Attempt error check start on cell TOP"),
            std::string::npos);
  EXPECT_NE(stops([] { engine::end_error_check("TOP"); }).find("Attempt error check end on cell TOP"),
            std::string::npos);
}

// ---- Properties on random figures ----------------------------------------------------------------

// Several overlapping Manhattan figures, merged: growing by E gives exactly
// the square dilation, shrinking the square erosion, the areas add up to the
// pixel count, and clipping gives the figure AND the rectangle.
TEST_F(SizingTest, RandomManhattanFiguresGrowShrinkMeasureAndClipExactly) {
  std::mt19937 rng(17);
  for (int round = 0; round < 6; ++round) {
    Rings figures;
    for (int k = 0; k < 3; ++k) figures.push_back(translated(random_manhattan(rng, 24), rng() % 12, rng() % 12));
    const int32_t e = 1 + int32_t(rng() % 3);
    // The margin exceeds the distance, so the grown figures lie wholly inside the box that is
    // compared.
    Box b = box_of(figures, e + 3);
    Raster in = raster_of_rings(figures, b);
    // Looks at the square reaching e units each way around a unit square. With want_all it answers
    // whether all of it is covered, which is the erosion; without, whether any of it is, which is
    // the dilation. Squares outside the raster count as empty and must be ruled out before in.at
    // is asked.
    auto near_all = [&](int64_t x, int64_t y, bool want_all) {
      for (int64_t v = y - e; v <= y + e; ++v)
        for (int64_t u = x - e; u <= x + e; ++u) {
          const bool inside = u >= b.left && u < b.right && v >= b.bottom && v < b.top && in.at(u, v);
          if (want_all && !inside) return false;
          if (!want_all && inside) return true;
        }
      return want_all;
    };
    Rings grown = resized(3, figures, e, 0);
    EXPECT_EQ(check_rings(grown), "") << to_text(figures);
    // Must be the last call of resized() before the loop below, which reads the enclosing
    // rectangle from last_lines.
    Rings complement = resized(4, figures, e, 1);
    // The enclosing rectangle of the shrink: its two lines carry leg -2.
    int64_t rl = INT64_MAX, rr = INT64_MIN, rt = 0, rb = 0;
    for (const FRACTURE_LINE& l : last_lines)
      if (l.leg == -2) {
        rl = std::min<int64_t>(rl, l.x_top);
        rr = std::max<int64_t>(rr, l.x_top);
        rt = l.y_top;
        rb = l.y_bottom;
      }
    // Fails if no lines of the rectangle were found, because rl and rr would still hold their
    // extreme starting values.
    ASSERT_LT(rl, rr);
    for (int64_t y = b.bottom; y < b.top; ++y)
      for (int64_t x = b.left; x < b.right; ++x) {
        ASSERT_EQ(winding_of_rings(grown, x, y) != 0, near_all(x, y, false))
            << "grow by " << e << " at " << x << "," << y << " of " << to_text(figures);
        // Beyond the enclosing rectangle the complement has winding zero as well, and would be
        // mistaken for the shrunk figure.
        if (x < rl || x >= rr || y < rb || y >= rt) continue;
        ASSERT_EQ(winding_of_rings(complement, x, y) == 0, near_all(x, y, true))
            << "shrink by " << e << " at " << x << "," << y << " of " << to_text(figures);
      }
    // Areas of the merged polygons, holes left out, against the pixel count.
    const LAYER_STATUS& s = engine::layer_status(3);
    double area = 0;
    for (const POLYGON_INSTANCE& p : instances(s)) area += engine::polyarea(p, s.Chai, s.Vert, 0, "t");
    double pixels = 0;
    for (uint8_t bit : in.bits) pixels += bit;
    EXPECT_DOUBLE_EQ(area, pixels) << to_text(figures);
    // Clipping the merged lines to a random rectangle.
    const int32_t x0 = int32_t(rng() % 20), y0 = int32_t(rng() % 20);
    const int32_t x1 = x0 + 3 + int32_t(rng() % 20), y1 = y0 + 3 + int32_t(rng() % 20);
    int32_t lines = runtime::create_virtual_array("CLIPPED", engine::kFractureLineBytes);
    // Gathers the lines of every polygon in one array, so the whole layer is clipped at once.
    for (const POLYGON_INSTANCE& p : instances(s)) engine::fracture_polygon(p, s.Chai, s.Vert, 0, lines, nullptr, "t");
    engine::clipfrac(lines, x0, x1, y1, y0, "t");
    auto clipped = read_lines(lines);
    runtime::release_virtual_array(lines, "t");
    for (int64_t y = b.bottom; y < b.top; ++y)
      for (int64_t x = b.left; x < b.right; ++x) {
        const bool want = in.at(x, y) && x >= x0 && x < x1 && y >= y0 && y < y1;
        ASSERT_EQ(winding_of_lines(clipped, x, y) != 0, want) << "clip at " << x << "," << y;
      }
    // Frees both layer numbers for the next round.
    for (int l : {3, 4}) engine::delete_layer(l);
  }
}

// Snapping random slanted lines leaves every end on the grid and keeps the
// 45-degree lines diagonal when asked.
TEST_F(SizingTest, SnappedLinesEndOnTheGrid) {
  std::mt19937 rng(23);
  std::vector<FRACTURE_LINE> lines;
  for (int k = 0; k < 200; ++k) {
    int32_t xt = int32_t(rng() % 2000) - 1000, yt = int32_t(rng() % 2000) - 1000;
    int32_t h = 1 + int32_t(rng() % 500);
    // Every third line runs at exactly 45 degrees, leaning one way for odd k and the other for
    // even k. The others shift sideways by -300 to 299. The bottom is at least 1 below the top, so
    // no input line is flat.
    int32_t xb = k % 3 == 0 ? xt + (k % 2 ? h : -h) : xt + int32_t(rng() % 600) - 300;
    lines.push_back(make_line(xt, yt, xb, yt - h));
  }
  int32_t input = make_line_array(lines, "SNAP_R");
  for (int32_t grid : {7, 50, 100}) {
    int32_t out = runtime::create_virtual_array("SNAP_RO", engine::kFractureLineBytes);
    engine::snap_lines(out, input, grid, 1);
    auto snapped = read_lines(out);
    // Short lines may collapse on a coarse grid and be dropped, but more than half must remain, or
    // the checks below would prove little.
    EXPECT_GT(snapped.size(), 100u);
    for (const FRACTURE_LINE& l : snapped) {
      // The remainder of a negative multiple is 0 in C++ too, so the test also holds for
      // coordinates below zero.
      ASSERT_EQ(l.x_top % grid, 0);
      ASSERT_EQ(l.y_top % grid, 0);
      ASSERT_EQ(l.x_bottom % grid, 0);
      ASSERT_EQ(l.y_bottom % grid, 0);
      ASSERT_GT(+l.y_top, +l.y_bottom);
      // Class 1 runs down to the right and class 3 down to the left. In both the sideways shift
      // must equal the height after snapping, so the two ends may not be rounded in ways that
      // break the diagonal.
      if (l.slope_class == 1) {
        ASSERT_EQ(l.x_bottom - l.x_top, l.y_top - l.y_bottom);
      } else if (l.slope_class == 3) {
        ASSERT_EQ(l.x_top - l.x_bottom, l.y_top - l.y_bottom);
      }
    }
    runtime::release_virtual_array(out, "t");
  }
}

}  // namespace
