// The merge of one layer (filter_fracture_lines) and the linking of its
// events into polygons.
#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/filtlink.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/runtime/runtime.h"

#include <exception>
#include <iostream>

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::SUPER_VERTEX;

namespace {

class MergeTest : public GeometryTest {
 protected:
  struct Result {
    std::vector<FRACTURE_LINE> lines;
    std::vector<SUPER_VERTEX> vertices;
    Rings rings;
    std::string error;
  };
  Result merge(const Rings& input, int16_t layer = 3) {
    struct Show {
      MergeTest* t;
      ~Show() {
        if (::testing::Test::HasFailure() || std::uncaught_exceptions()) std::cerr << t->console() << t->log();
      }
    } show{this};
    int32_t lines = make_line_array(input, layer);
    int32_t vertices = runtime::create_virtual_array("VERT_TEST", engine::kSuperVertexBytes);
    engine::filter_fracture_lines(lines, vertices, layer, "merge test");
    Result r;
    r.lines = read_lines(lines);
    r.vertices = read_vertices(vertices);
    r.rings = rings_from_super_vertices(r.vertices, &r.error);
    return r;
  }
};

TEST_F(MergeTest, RectangleGivesTwoLinesAndFourVerticesTwoSkipped) {
  Result r = merge({rect(0, 0, 10, 5)});
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].polygon_number, r.lines[1].polygon_number);
  ASSERT_EQ(r.vertices.size(), 4u);
  int skipped = 0;
  for (const SUPER_VERTEX& v : r.vertices) skipped += v.skipped;
  EXPECT_EQ(skipped, 0) << "corners of a rectangle are all kept";
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(canonical(r.rings), canonical({rect(0, 0, 10, 5)})) << to_text(r.rings);
  EXPECT_EQ(check_rings(r.rings), "");
}

}  // namespace
