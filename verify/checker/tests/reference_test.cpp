// MIN_SPACING and MIN_WIDTH on generated layouts against a brute-force
// reference of their own: two figures are too close when some pair of their
// edges is nearer than the rule (exact integer arithmetic, every pair tried);
// a rectangle or a 45-degree square is too narrow when its sides are.  The
// checks must mark exactly the figures the reference finds.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "verify/checker/spacing.h"
#include "verify/checker/tests/fixture.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/tests/kit/exact.h"
#include "verify/runtime/runtime.h"

using geokit::Pt;
using geokit::Ring;
using geokit::Rings;
using geokit::Seg;
using geokit::segments_near;
using geokit::point_near;

namespace chk_test {
namespace {

std::vector<Seg> edges_of(const Rings& rings) {
  std::vector<Seg> out;
  for (const Ring& r : rings)
    for (size_t i = 0; i < r.size(); ++i) out.push_back({r[i], r[(i + 1) % r.size()]});
  return out;
}

class ReferenceTest : public CheckerTest {
 protected:
  // The rings of every polygon of a layer, polygon by polygon.
  std::vector<Rings> polygons_of(const checker::CheckLayer& layer) {
    std::vector<Rings> out;
    for (const auto& p : geokit::read_items<engine::POLYGON_LIST>(layer.poly)) {
      Rings rings;
      for (int32_t c = 0; c < p.chain_count; ++c) {
        engine::CHAIN_LIST chain;
        runtime::get_item(layer.chain, p.first_chain + c, &chain, "t");
        Ring r;
        for (int32_t v = 0; v < chain.count; ++v) {
          engine::VERTEX_TYPE x;
          runtime::get_item(layer.vert, chain.first + v, &x, "t");
          r.push_back({x.x, x.y});
        }
        rings.push_back(r);
      }
      out.push_back(rings);
    }
    return out;
  }
  // The polygons on whose boundary an error line lies (its middle within a
  // unit of an edge, for the rounded ends of oblique lines).
  std::set<size_t> marked(const std::vector<Rings>& polygons, int32_t lines) {
    std::set<size_t> out;
    for (const checker::ERROR_LINE& l : lines_of(lines)) {
      const Pt m{(int64_t(l.x1) + l.x2) / 2, (int64_t(l.y1) + l.y2) / 2};
      for (size_t k = 0; k < polygons.size(); ++k)
        for (const Seg& e : edges_of(polygons[k]))
          if (point_near(m, e, 2)) out.insert(k);
    }
    return out;
  }
};

TEST_F(ReferenceTest, SpacingMarksExactlyTheFiguresNearerThanTheRule) {
  constexpr int64_t kRule = 10;
  int violations = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Rings figures;
    for (int k = 0; k < 10; ++k) {
      Ring r = k % 2 ? geokit::random_rect(rng, 240, 40) : geokit::random_octilinear(rng, 60);
      if (k % 2 == 0) r = geokit::translated(r, int64_t(rng() % 200), int64_t(rng() % 200));
      figures.push_back(r);
    }
    checker::CheckLayer layer = layer_of(figures, 3, "SP" + std::to_string(seed));
    const std::vector<Rings> polygons = polygons_of(layer);
    std::set<size_t> expected;
    for (size_t i = 0; i < polygons.size(); ++i)
      for (size_t j = i + 1; j < polygons.size(); ++j) {
        bool near = false;
        for (const Seg& e : edges_of(polygons[i]))
          for (const Seg& f : edges_of(polygons[j]))
            if (!near && segments_near(e, f, kRule)) near = true;
        if (near) expected.insert(i), expected.insert(j), ++violations;
      }
    const int32_t lines = error_line_array(("ERRL_SP" + std::to_string(seed)).c_str());
    checker::SpacingParameters p;
    p.distance = double(kRule);
    checker::check_space(layer, layer, p, lines, 0, false);
    EXPECT_EQ(marked(polygons, lines), expected) << "seed " << seed << "\n" << geokit::to_text(figures);
  }
  EXPECT_GT(violations, 20) << "the layouts should hold violations";
}

TEST_F(ReferenceTest, WidthMarksExactlyTheRectanglesAndSquaresNarrowerThanTheRule) {
  constexpr int64_t kRule = 10;
  int narrow = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    Rings figures;
    std::vector<bool> too_narrow;
    for (int k = 0; k < 12; ++k) {
      const int64_t x = 100 * k;
      if (k % 2) {
        const int64_t w = 1 + rng() % 30, h = 1 + rng() % 30;
        figures.push_back(geokit::rect(x, 0, x + w, h));
        too_narrow.push_back(std::min(w, h) < kRule);
      } else {
        // A square turned 45 degrees: its sides are a * sqrt(2) apart.
        const int64_t a = 1 + rng() % 20;
        figures.push_back({{x + a, 2 * a}, {x + 2 * a, a}, {x + a, 0}, {x, a}});
        too_narrow.push_back(2 * a * a < kRule * kRule);
      }
    }
    checker::CheckLayer layer = layer_of(figures, 4, "W" + std::to_string(seed));
    const std::vector<Rings> polygons = polygons_of(layer);
    ASSERT_EQ(polygons.size(), figures.size());
    std::set<size_t> expected;
    for (size_t k = 0; k < polygons.size(); ++k) {
      // Polygons come in the order of the sweep: find each figure's own.
      const int64_t left = polygons[k][0][0].x;
      const size_t figure = size_t(left / 100);
      if (too_narrow[figure]) expected.insert(k), ++narrow;
    }
    const int32_t lines = error_line_array(("ERRL_W" + std::to_string(seed)).c_str());
    checker::check_width(layer, int32_t(kRule), checker::kWidthMode, 0, lines, 0);
    EXPECT_EQ(marked(polygons, lines), expected) << "seed " << seed << "\n" << geokit::to_text(figures);
  }
  EXPECT_GT(narrow, 20);
}

}  // namespace
}  // namespace chk_test
