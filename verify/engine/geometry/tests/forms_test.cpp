// Polygon forms and layer forms: polygons back into lines, copies, the layer
// status entry with its conversions on demand, re-filtering, and the needs of
// a pass.
#include <array>
#include <cstring>
#include <random>

#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

using namespace geokit;
using engine::FRACTURE_LINE;
using engine::LAYER_STATUS;
using engine::POLYGON_LIST;
using formats::rulefile::Action;
using formats::rulefile::LayerId;

namespace {

// Squares 10 wide, each with a square hole 3 wide, in rows of 40.
Rings holed_squares(int64_t count) {
  // Figure 41 has column 1 and row 1, so it starts at x = 20, y = 20. A pitch of 20 for squares 10
  // wide keeps them 10 apart, and each hole is wound the other way from its square, so the winding
  // inside it comes to zero.
  Rings figures;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t x = (k % 40) * 20, y = (k / 40) * 20;
    figures.push_back(rect(x, y, x + 10, y + 10));
    figures.push_back(reversed(rect(x + 3, y + 3, x + 6, y + 6)));
  }
  return figures;
}

// The fixture puts a layer into one of two starting states, raw lines (raw_layer) or unfiltered
// polygon lists (unfiltered_layer), and the tests then ask the engine for other forms. The helpers
// write the layer status directly, so an array and the state that describes it must be set
// together.
class FormsTest : public GeometryTest {
 protected:
  void SetUp() override {
    GeometryTest::SetUp();
    // The table covers layers 0 to 11 and has to exist before a helper asks for a layer status.
    // Pass 1 is the pass in which make_layers has its layers made.
    engine::create_layer_status_table(12);
    engine::driver.current_pass = 1;
  }
  // Layer records 0..count-1 named L<n>, all made in pass 1 and needed to 2.
  void make_layers(int count) {
    // Clearing first keeps the index of a record equal to its layer number, on which set_layer_id
    // relies.
    engine::loaded_rules.layers.clear();
    for (int l = 0; l < count; ++l) {
      LayerId id{};
      id.first_pass = 1;
      id.last_pass = 2;
      std::snprintf(id.layer_name, sizeof id.layer_name, "L%d", l);
      engine::loaded_rules.layers.push_back(id);
    }
  }
  // This returns a copy, so a test that changes a field must hand the record back through
  // set_layer_id.
  LayerId layer_id(int l) { return engine::layer_record(l, "t"); }
  void set_layer_id(int l, const LayerId& id) { engine::loaded_rules.layers[size_t(l)] = id; }
  // Raw lines of the figures as the layer's line form.
  void raw_layer(int layer, const Rings& figures) {
    LAYER_STATUS& s = engine::layer_status(layer);
    s.FL = make_line_array(figures, int16_t(layer), "FL_X");
    // prepare_layer goes by this state and not by FL alone, so an array without it would not count
    // as raw lines to be filtered.
    s.line_state = engine::RAW;
  }
  // A polygon-list form of separate polygons, each given its own connection
  // number, installed as UNFILTERED_VERT (as if read from the input).
  void unfiltered_layer(int layer, const std::vector<std::pair<Ring, int32_t>>& polygons) {
    LAYER_STATUS& s = engine::layer_status(layer);
    s.Poly = runtime::create_virtual_array("POLY_X", engine::kPolygonListBytes);
    s.Chai = runtime::create_virtual_array("CHAIN_X", 8);
    s.Vert = runtime::create_virtual_array("VERT_X", engine::kVertexTypeBytes);
    for (const auto& [ring, connection] : polygons) {
      // Each polygon passes through the filter in an array of its own. In a common array,
      // overlapping polygons would merge here and leave nothing for the refiltering under test.
      int32_t a = make_line_array({ring}, int16_t(layer), "FL_ONE");
      int32_t v = runtime::create_virtual_array("SV_ONE", engine::kSuperVertexBytes);
      engine::filter_fracture_lines(a, v, layer, "test");
      // The header acts as a template: construct_polygon_lists receives the connection number and
      // layer through it, while the other fields stay zero.
      engine::POLYGON_HEADER h{};
      h.connection_number = connection;
      h.layer = int16_t(layer);
      engine::construct_polygon_lists(v, s.Poly, s.Chai, s.Vert, int16_t(layer), h, 0, 1, "test");
      // Only the two working arrays go. The polygon, chain and vertex arrays collect the results
      // of all rounds and stay with the layer status.
      runtime::release_virtual_array(v, "t");
      runtime::release_virtual_array(a, "t");
    }
    s.vertex_state = engine::UNFILTERED_VERT;
  }
  // Valid only while Vert holds polygon vertices, as after prepare_vertices. After prepare_layer
  // with form 2, Vert holds super vertices, which need rings_from_super_vertices instead.
  Rings layer_rings(int layer) {
    const LAYER_STATUS& s = engine::layer_status(layer);
    return rings_from_polygon_lists(s.Poly, s.Chai, s.Vert);
  }
};

TEST_F(FormsTest, PolygonsFractureBackIntoTheirLinesAndATextIntoOnePoint) {
  // The L has only upright and level edges; the triangle adds two slanted ones.
  Rings figures = {{{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}},
                   {{30, 0}, {40, 10}, {50, 0}}};
  raw_layer(3, figures);
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  const LAYER_STATUS& s = engine::layer_status(3);
  int32_t out = runtime::create_virtual_array("OUT", engine::kFractureLineBytes);
  // The counter holds the next line number, not the number of lines made. Starting at 1, it ends
  // one above the line count.
  int32_t counter = 1;
  for (const POLYGON_LIST& p : read_items<POLYGON_LIST>(s.Poly)) {
    engine::POLYGON_INSTANCE inst;
    // A polygon list record begins with the fields of a POLYGON_INSTANCE, so copying its leading
    // bytes gives the instance that fracture_polygon takes.
    std::memcpy(&inst, &p, sizeof inst);
    engine::fracture_polygon(inst, s.Chai, s.Vert, 7, out, &counter, "test");
  }
  auto lines = read_lines(out);
  EXPECT_EQ(counter, int32_t(lines.size()) + 1);
  // A line needs a real height, so level edges yield none; the rings are still recovered from the
  // remaining lines.
  for (const FRACTURE_LINE& l : lines) {
    EXPECT_EQ(+l.cell, 7);
    EXPECT_EQ(+l.layer, 3);
    EXPECT_GT(+l.y_top, +l.y_bottom);
  }
  EXPECT_EQ(canonical(rings_from_lines(lines)), canonical(figures));

  // A nonzero text number makes this a text, which has a position but no outline. That is why the
  // call below can pass 0 for both the chain and the vertex array.
  engine::POLYGON_INSTANCE text{};
  text.text_number = 17;
  text.left = 5;
  text.top = 9;
  int32_t one = runtime::create_virtual_array("ONE", engine::kFractureLineBytes);
  engine::fracture_polygon(text, 0, 0, 1, one, &counter, "test");
  auto t = read_lines(one);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(+t[0].text_number, 17);
  EXPECT_EQ(+t[0].x_top, 5);
  EXPECT_EQ(+t[0].y_bottom, 9);
  EXPECT_EQ(+t[0].slope_class, 2);
  EXPECT_EQ(+t[0].side, 0);
  // With text number 0 the instance counts as a polygon, and then a missing vertex array stops the
  // run with an internal error that carries the caller's name.
  EXPECT_NE(stops([&] { engine::fracture_polygon(engine::POLYGON_INSTANCE{}, s.Chai, 0, 1, one, &counter, "here"); })
                .find("Internal error here--ivchains="),
            std::string::npos);
}

TEST_F(FormsTest, ALayersPolygonsFractureAsOneByOneWhenTheirLinesGoInAtOnce) {
  // More lines than are added at once: the layer's lines are those of its
  // polygons fractured one by one, in order, numbered on.
  const Rings figures = holed_squares(1100);
  raw_layer(3, figures);
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  LAYER_STATUS& s = engine::layer_status(3);
  // With the line form gone, fraclay has to make the lines from the polygon lists.
  runtime::release_virtual_array_and_clear(&s.FL, "test");
  ASSERT_EQ(engine::fraclay(3), 1);
  const auto lines = read_lines(s.FL);
  // Each holed square gives 4 upright lines, two from the outer ring and two from the hole: 1100 x
  // 4 = 4400.
  ASSERT_EQ(lines.size(), 4400u);
  int32_t one = runtime::create_virtual_array("ONE_BY_ONE", engine::kFractureLineBytes);
  int32_t counter = 1;
  for (const POLYGON_LIST& p : read_items<POLYGON_LIST>(s.Poly)) {
    engine::POLYGON_INSTANCE inst;
    std::memcpy(&inst, &p, sizeof inst);
    // The cell has to be the current one because the records are compared byte by byte below, cell
    // number included.
    engine::fracture_polygon(inst, s.Chai, s.Vert, engine::driver.current_cell, one, &counter, "test");
  }
  // fraclay leaves its lines sorted, while these are still in polygon order, so they need the same
  // sort before the comparison.
  engine::sort_fracture_line_array(one);
  const auto want = read_lines(one);
  ASSERT_EQ(want.size(), lines.size());
  // The byte comparison covers line numbers and order as well as coordinates; the ring comparison
  // after it ties both results to the original figures.
  EXPECT_EQ(std::memcmp(want.data(), lines.data(), lines.size() * sizeof(FRACTURE_LINE)), 0);
  EXPECT_EQ(canonical(rings_from_lines(lines)), canonical(figures));
}

TEST_F(FormsTest, CopiesAreRenumberedAndListsBecomeInstancesAndBoxes) {
  // A square, an L and a square with two holes: a copy takes every chain.
  raw_layer(3, {rect(0, 0, 10, 10), {{20, 0}, {20, 10}, {30, 10}, {30, 5}, {25, 5}, {25, 0}}, rect(40, 0, 60, 20),
                reversed(rect(42, 2, 48, 8)), reversed({{50, 10}, {50, 18}, {58, 18}, {58, 14}, {54, 14}, {54, 10}})});
  // The five rings become three polygons, since each reversed ring is a hole in the last square.
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  const LAYER_STATUS& s = engine::layer_status(3);
  // 101, 8 and 82 are the record sizes of the polygon list, chain and vertex arrays.
  int32_t dp = runtime::create_virtual_array("DP", 101), dc = runtime::create_virtual_array("DC", 8),
          dv = runtime::create_virtual_array("DV", 82);
  for (const POLYGON_LIST& p : read_items<POLYGON_LIST>(s.Poly)) {
    engine::PolygonCopy c;
    c.source = p;
    c.source_chains = s.Chai;
    c.source_vertices = s.Vert;
    c.polygons = dp;
    c.chains = dc;
    c.vertices = dv;
    // The copy takes this layer in place of that of its source, as the header check below shows.
    c.new_layer = 6;
    engine::copypoly(c);
  }
  auto copies = read_items<POLYGON_LIST>(dp);
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < copies.size(); ++i) {
    // Polygon numbers follow the place in the destination array, starting at 1.
    EXPECT_EQ(+copies[i].header.polygon_number, int32_t(i + 1));
    EXPECT_EQ(+copies[i].header.layer, 6);
  }
  // The copied chains and vertices must link up within the new arrays; links still counted from
  // the source arrays would fail here.
  EXPECT_EQ(check_vertex_rings(dp, dc, dv), "");
  EXPECT_EQ(canonical(rings_from_polygon_lists(dp, dc, dv)), canonical(layer_rings(3)));

  int32_t ip = runtime::create_virtual_array("IP", 84), ic = runtime::create_virtual_array("IC", 8),
          ipos = runtime::create_virtual_array("IPOS", 8), ib = runtime::create_virtual_array("IB", 54);
  // constcp sorts the polygons into two kinds: a plain rectangle goes to the box array, and the
  // others go to the instance array with their chains and positions.
  engine::constcp(s.Poly, s.Chai, s.Vert, ip, ic, ipos, ib, 0, "test");
  EXPECT_EQ(runtime::number_of_items(ib, "t"), 1) << "the square is a box";
  EXPECT_EQ(runtime::number_of_items(ip, "t"), 2) << "the L and the holed square stay polygons";
  EXPECT_EQ(canonical(rings_from_instances(ip, ic, ipos, ib)), canonical(layer_rings(3)));
}

TEST_F(FormsTest, CopiesHeldInBatchesEndAsCopiedOneByOne) {
  // More copies than a batch holds, of squares with a hole and Ls, into
  // arrays that already hold a copy, with a flush part way: the arrays end
  // byte for byte as copypoly leaves them copying one at a time.
  Rings figures;
  // Each k gives one polygon, whether an L or a holed square, so 1300 lists are expected even
  // though the number of rings is larger. One and two chain polygons alternate, which varies the
  // chain and vertex offsets.
  for (int64_t k = 0; k < 1300; ++k) {
    const int64_t x = (k % 40) * 20, y = (k / 40) * 20;
    if (k % 3 == 0) {
      figures.push_back({{x, y}, {x, y + 10}, {x + 10, y + 10}, {x + 10, y + 5}, {x + 5, y + 5}, {x + 5, y}});
    } else {
      figures.push_back(rect(x, y, x + 10, y + 10));
      figures.push_back(reversed(rect(x + 3, y + 3, x + 6, y + 6)));
    }
  }
  raw_layer(3, figures);
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  const LAYER_STATUS& s = engine::layer_status(3);
  const auto lists = read_items<POLYGON_LIST>(s.Poly);
  ASSERT_EQ(lists.size(), 1300u);
  auto arrays = [] {
    return std::array<int32_t, 3>{runtime::create_virtual_array("P", 101), runtime::create_virtual_array("C", 8),
                                  runtime::create_virtual_array("V", 82)};
  };
  // Both sets start with the same record sizes; one is filled directly and the other through
  // batches.
  const auto one = arrays(), held = arrays();
  auto request = [&](const POLYGON_LIST& p, const std::array<int32_t, 3>& to) {
    engine::PolygonCopy c;
    c.source = p;
    c.source_chains = s.Chai;
    c.source_vertices = s.Vert;
    c.polygons = to[0];
    c.chains = to[1];
    c.vertices = to[2];
    c.new_layer = 5;
    return c;
  };
  // One copy in each set beforehand means that the batched copies must number their polygons,
  // chains and vertices on from what is there, not from zero.
  engine::copypoly(request(lists[7], one));
  engine::copypoly(request(lists[7], held));
  for (const POLYGON_LIST& p : lists) engine::copypoly(request(p, one));
  // The batch object is tied to its three destination arrays, and added copies may be held back.
  // The arrays are complete only after the last flush, so nothing reads them before that.
  engine::PolygonCopies copies(held[0], held[1], held[2]);
  for (size_t i = 0; i < lists.size(); ++i) {
    copies.add(request(lists[i], held));
    // This flush comes after 501 copies, so the batches that follow start from a different point
    // than they would without it.
    if (i == 500) copies.flush();
  }
  copies.flush();
  // The 1300 copies and the one placed beforehand.
  EXPECT_EQ(read_items<POLYGON_LIST>(one[0]).size(), 1301u);
  for (int k = 0; k < 3; ++k) {
    const int32_t n = runtime::number_of_items(one[k], "t");
    ASSERT_EQ(runtime::number_of_items(held[k], "t"), n) << k;
    const int size = runtime::item_size(one[k], "t");
    // Whole records are compared, so a difference in a number or a link shows even where the
    // outlines agree.
    std::vector<unsigned char> a(size_t(n) * size_t(size)), b(a.size());
    runtime::get_items(one[k], 0, n, a.data(), n, "t");
    runtime::get_items(held[k], 0, n, b.data(), n, "t");
    EXPECT_TRUE(a == b) << k;
  }
  const auto made = read_items<POLYGON_LIST>(held[0]);
  EXPECT_EQ(+made.back().header.polygon_number, 1301);
  EXPECT_EQ(+made.back().header.layer, 5);
}

TEST_F(FormsTest, AnEmptyLayerStaysEmptyAndMakesNoArrays) {
  // A result of 0 means that the layer has no figures; it is not an error.
  EXPECT_EQ(engine::prepare_layer(2, 1), 0);
  EXPECT_EQ(engine::prepare_layer(2, 3), 0);
  EXPECT_EQ(engine::prepare_vertices(2, "test"), 0);
  const LAYER_STATUS& s = engine::layer_status(2);
  EXPECT_EQ(s.FL + s.Vert + s.Poly + s.Chai, 0);
  // Pass numbers start at 1, and prepare_layer stops on pass 0 even for an empty layer.
  engine::driver.current_pass = 0;
  EXPECT_NE(stops([] { engine::prepare_layer(2, 1); }).find("Internal error prelayer--1"), std::string::npos);
}

TEST_F(FormsTest, FormsAreBuiltOnDemandAndKeptOnceBuilt) {
  Rings figures = {rect(0, 0, 10, 10), rect(5, 5, 20, 12)};
  raw_layer(4, figures);
  raw_layer(6, figures);
  // The second argument selects the form: 1 asks for fracture lines, 2 for super vertices and 3
  // for lines sorted by y. Raw lines are filtered on the way, and another value, such as 4, stops
  // the run.
  EXPECT_EQ(engine::prepare_layer(6, 1), 1) << "fracture lines are there in every line form";
  EXPECT_EQ(engine::layer_status(6).line_state, engine::FILTERED);
  EXPECT_EQ(engine::prepare_layer(6, 1), 1);
  EXPECT_EQ(engine::prepare_layer(4, 2), 1);
  // This is a copy, not a reference, so it keeps showing the state as it was at this moment and is
  // read anew after prepare_vertices.
  LAYER_STATUS s = engine::layer_status(4);
  EXPECT_EQ(s.line_state, engine::FILTERED);
  EXPECT_EQ(s.vertex_state, engine::RAW_VERT);
  EXPECT_EQ(runtime::item_size(s.Vert, "t"), engine::kSuperVertexBytes);
  std::string error;
  // The merged outline is taken now, while Vert still holds super vertices, to compare with the
  // finished polygons later.
  Rings merged = canonical(rings_from_super_vertices(read_vertices(s.Vert), &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(engine::prepare_layer(4, 3), 1);
  EXPECT_EQ(engine::layer_status(4).line_state, engine::BY_Y);
  // Already sorted: asking for super vertices builds nothing more.
  int32_t vert = engine::layer_status(4).Vert;
  // An unchanged array number shows that the existing super vertices were kept and not built
  // again.
  EXPECT_EQ(engine::prepare_layer(4, 2), 1);
  EXPECT_EQ(engine::layer_status(4).Vert, vert);
  ASSERT_EQ(engine::prepare_vertices(4, "test"), 1);
  s = engine::layer_status(4);
  EXPECT_EQ(s.vertex_state, engine::FINISHED);
  // The two rectangles share the area from 5 to 10 in both directions, so they end as one polygon.
  EXPECT_EQ(s.polygon_count, 1);
  EXPECT_EQ(canonical(layer_rings(4)), merged);
  EXPECT_EQ(check_vertex_rings(s.Poly, s.Chai, s.Vert), "");
  EXPECT_EQ(+read_items<POLYGON_LIST>(s.Poly)[0].origin_tag, 4);
  EXPECT_NE(stops([] { engine::prepare_layer(4, 4); }).find("Internal error prelayer--6"), std::string::npos);
}

TEST_F(FormsTest, AFinishedPolygonFormFracturesBackIntoSortedLines) {
  raw_layer(5, {rect(0, 0, 10, 10)});
  ASSERT_EQ(engine::prepare_vertices(5, "test"), 1);
  LAYER_STATUS& s = engine::layer_status(5);
  // Array and state are cleared together. NO_LINES is what sends prepare_layer to the finished
  // polygons for its lines.
  runtime::release_virtual_array_and_clear(&s.FL, "t");
  s.line_state = engine::NO_LINES;
  EXPECT_EQ(engine::prepare_layer(5, 3), 1);
  EXPECT_EQ(engine::layer_status(5).line_state, engine::BY_Y);
  EXPECT_EQ(canonical(rings_from_lines(read_lines(engine::layer_status(5).FL))), canonical({rect(0, 0, 10, 10)}));
}

TEST_F(FormsTest, ASnapWideningIsUsedByTheNextBuildOnly) {
  // Two squares 6 apart: merged only with a tolerance of at least 6.
  raw_layer(4, {rect(0, 0, 10, 10), rect(16, 0, 26, 10)});
  // With a base tolerance of 0, only the widening can close the gap of 16 - 10 = 6.
  engine::set_filter_tolerance(0);
  engine::layer_status(4).snap_widening = 3;  // a snap on a grid of 1.5 leaves twice the grid
  EXPECT_EQ(engine::prepare_layer(4, 2), 1);
  EXPECT_EQ(engine::layer_status(4).snap_widening, 0);
  EXPECT_EQ(rings_from_super_vertices(read_vertices(engine::layer_status(4).Vert)).size(), 1u)
      << "the gap of 6 closed under a tolerance of 2 x 3";
  EXPECT_EQ(engine::current_filter_tolerance(), 0) << "the widening lasts one build";
  // The same squares on a layer without a widening stay apart, which shows that nothing leaked
  // from layer 4 into the common tolerance.
  raw_layer(5, {rect(0, 0, 10, 10), rect(16, 0, 26, 10)});
  EXPECT_EQ(engine::prepare_layer(5, 2), 1);
  EXPECT_EQ(rings_from_super_vertices(read_vertices(engine::layer_status(5).Vert)).size(), 2u);
}

TEST_F(FormsTest, LinesThatWouldMergeIntoTheLayersLinesAgainAreKnownWithoutMerging) {
  // A cell's own lines of a layer and the same figures read again from its
  // placed cells, overlapping copies among them.
  const Rings figures = {rect(0, 0, 10, 10), rect(5, 5, 20, 12), rect(5, 5, 20, 12), rect(30, 0, 40, 4)};
  auto sorted_lines = [](const Rings& r) {
    const int32_t a = make_line_array(r, 4, "FL_PLACED");
    // merge_as_layer is given its lines sorted, so the order in which the figures were read does
    // not matter.
    engine::sort_fracture_line_array(a);
    return a;
  };
  // The numbering has to be in place before the first peek, or the differences below would not
  // measure the merge alone.
  engine::ensure_polygon_numbering();
  raw_layer(4, figures);
  const int32_t placed = sorted_lines(figures);
  int32_t at = runtime::peek_next_number(2);
  ASSERT_EQ(engine::prepare_layer(4, 3), 1);
  // Counter 2 advances as a merge hands out numbers; this difference is the cost that
  // merge_as_layer has to reproduce.
  const int32_t merge_took = runtime::peek_next_number(2) - at;
  ASSERT_GT(merge_took, 0);
  at = runtime::peek_next_number(2);
  // A yes also moves the counter on by the cost of the merge it spares, so later numbers come out
  // as if the merge had been done.
  EXPECT_TRUE(engine::merge_as_layer(4, placed));
  EXPECT_EQ(runtime::peek_next_number(2), at + merge_took) << "the numbers a merge of them takes";
  // Four rectangles with two upright lines each make 8, the repeated rectangle included.
  EXPECT_EQ(read_lines(placed).size(), 8u) << "left unmerged";
  // Merged for real, they take as many numbers and give the layer's figures.
  at = runtime::peek_next_number(2);
  // Passing 0 for the vertex array filters the lines in place without building super vertices.
  engine::filter_fracture_lines(placed, 0, 4, "test");
  EXPECT_EQ(runtime::peek_next_number(2), at + merge_took);
  EXPECT_EQ(canonical(rings_from_lines(read_lines(placed))),
            canonical(rings_from_lines(read_lines(engine::layer_status(4).FL))));

  // Other figures, or lines that merged already: no, and no numbers taken.
  at = runtime::peek_next_number(2);
  // This set lacks the repeated rectangle and the one at x = 30, so it is not what the layer was
  // merged from.
  EXPECT_FALSE(engine::merge_as_layer(4, sorted_lines({rect(0, 0, 10, 10), rect(5, 5, 20, 12)})));
  // The real merge above changed these lines, so they no longer match the unmerged ones.
  EXPECT_FALSE(engine::merge_as_layer(4, placed));
  EXPECT_EQ(runtime::peek_next_number(2), at);
  // Once the layer's lines change, or after a merge with a widened tolerance,
  // the lines they were merged from are forgotten.
  const int32_t again = sorted_lines(figures);
  // The earlier refusals did not disturb what is remembered: a fresh set of the same lines is
  // still recognised.
  EXPECT_TRUE(engine::merge_as_layer(4, again));
  FRACTURE_LINE extra = read_lines(engine::layer_status(4).FL)[0];
  runtime::add_item(engine::layer_status(4).FL, &extra, "t");
  EXPECT_FALSE(engine::merge_as_layer(4, again));
  raw_layer(5, figures);
  // Any nonzero widening will do here; the figures are the same as before and only the tolerance
  // of the merge differs.
  engine::layer_status(5).snap_widening = 1;
  ASSERT_EQ(engine::prepare_layer(5, 3), 1);
  EXPECT_FALSE(engine::merge_as_layer(5, again));
}

TEST_F(FormsTest, VertexAnglesAreSetOnce) {
  raw_layer(3, {{{0, 0}, {0, 20}, {10, 20}, {10, 10}, {20, 10}, {20, 0}}});
  // The call starts from raw lines and builds the polygon form itself before it sets the angles.
  ASSERT_EQ(engine::set_vertex_types(3), 1);
  auto v = read_items<engine::VERTEX_TYPE>(engine::layer_status(3).Vert);
  ASSERT_EQ(v.size(), 6u);
  int convex = 0, concave = 0;
  for (const engine::VERTEX_TYPE& x : v) {
    // Angles are whole numbers with 5965232 units to a degree, so 90 degrees is 536870880. Even
    // 360 degrees, 2147483520, still fits a signed 32-bit integer.
    if (x.angle == 90 * 5965232) convex += 1;
    if (x.angle == 270 * 5965232) concave += 1;
    // The edges run along the axes, so their directions must come to whole degrees.
    EXPECT_EQ(+x.in_angle % 5965232, 0);
  }
  EXPECT_EQ(convex, 5);
  EXPECT_EQ(concave, 1);
  // A second call finds the angles set and touches nothing.
  runtime::set_item(engine::layer_status(3).Vert, 0, &v[1], "t");
  EXPECT_EQ(engine::set_vertex_types(3), 1);
  engine::VERTEX_TYPE first;
  runtime::get_item(engine::layer_status(3).Vert, 0, &first, "t");
  EXPECT_EQ(+first.x, +v[1].x);
  EXPECT_EQ(engine::set_vertex_types(6), 0) << "an empty layer";
}

TEST_F(FormsTest, VertexAnglesAreSetOnEveryChainOfManyPolygons) {
  // More polygons than are read at once, each a square with a square hole:
  // every outer corner is convex and every hole's corner concave.
  raw_layer(3, holed_squares(1100));
  ASSERT_EQ(engine::set_vertex_types(3), 1);
  const LAYER_STATUS& s = engine::layer_status(3);
  ASSERT_EQ(runtime::number_of_items(s.Poly, "t"), 1100);
  auto v = read_items<engine::VERTEX_TYPE>(s.Vert);
  // Four outer corners and four hole corners for each of 1100 squares: 8 x 1100 = 8800.
  ASSERT_EQ(v.size(), 8800u);
  int convex = 0, concave = 0;
  for (const engine::VERTEX_TYPE& x : v) {
    if (x.angle == 90 * 5965232) convex += 1;
    // At a hole's corner the material fills three quarters of the turn, hence 270 degrees.
    if (x.angle == 270 * 5965232) concave += 1;
  }
  EXPECT_EQ(convex, 4400);
  EXPECT_EQ(concave, 4400);
}

TEST_F(FormsTest, RefilteringMergesANetAndCopiesSinglePolygons) {
  // Refiltering consults the layer records, so they must exist before the layer is prepared.
  make_layers(8);
  LayerId id = layer_id(3);
  id.needs[2] = 1;  // all lines
  set_layer_id(3, id);
  // The two polygons of net 5 share the area from 5 to 10 in both directions and must merge. Nets
  // 6 and 7 have a single polygon each, which can be copied without filtering.
  unfiltered_layer(3, {{rect(0, 0, 10, 10), 5}, {rect(5, 5, 15, 15), 5}, {rect(12, 0, 20, 4), 6},
                       {rect(40, 40, 50, 50), 7}});
  // The UNFILTERED_VERT state leads this call to refilter the layer.
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  const LAYER_STATUS& s = engine::layer_status(3);
  auto polys = read_items<POLYGON_LIST>(s.Poly);
  ASSERT_EQ(polys.size(), 3u);
  int fp = 0, cp = 0;
  for (const POLYGON_LIST& p : polys) {
    // In this test tag 3 marks the polygon that came out of the filter and tag 2 those that were
    // copied.
    if (p.origin_tag == 3) {
      fp += 1;
      EXPECT_EQ(+p.header.connection_number, 5);
    }
    if (p.origin_tag == 2) cp += 1;
  }
  EXPECT_EQ(fp, 1);
  EXPECT_EQ(cp, 2) << "net 6 overlaps net 5 but is another net";
  EXPECT_EQ(check_vertex_rings(s.Poly, s.Chai, s.Vert), "");
  EXPECT_EQ(s.line_state, engine::FILTERED);
  EXPECT_EQ(+s.refiltered, 1);
  ASSERT_NE(s.FL, 0);
  // The rebuilt lines describe the same region as the rebuilt polygons.
  Rings from_polys = layer_rings(3);
  // The margin of 2 takes in cells outside the figures, so stray lines beyond the outline would
  // show too.
  Box b = box_of(from_polys, 2);
  auto lines = read_lines(s.FL);
  for (int64_t y = b.bottom; y < b.top; ++y)
    for (int64_t x = b.left; x < b.right; ++x)
      ASSERT_EQ(winding_of_lines(lines, x, y) != 0, winding_of_rings(from_polys, x, y) != 0) << x << "," << y;
  // Twice in one cell does the work once.
  auto counts = engine::refilter_counts();
  // The call still reports that the layer has figures, but the unchanged count of filter runs
  // shows that it returned early.
  EXPECT_EQ(engine::refilter_layer(3), 1);
  EXPECT_EQ(engine::refilter_counts().filter_runs, counts.filter_runs);
}

// The polygon lists sort for refiltering by layer, text number (higher
// first) and connection number in the very order a sort by those fields
// alone gives, ties and all: records equal in the three fields but apart in
// other bytes, text numbers below 0 and past 65533, layers and connection
// numbers of either sign, over many pages and in one.
TEST_F(FormsTest, PolygonListsSortForRefilteringAsByTheirFieldsAlone) {
  // This is the plain statement of the order: layer at byte 0 ascending, text number at byte 70
  // descending, connection number at byte 6 ascending. Direct comparisons avoid the overflow that
  // subtracting the extreme values would cause.
  struct ByFields {
    bool operator()(const unsigned char* a, const unsigned char* b) const {
      if (runtime::record_i16(a, 0) != runtime::record_i16(b, 0))
        return runtime::record_i16(a, 0) < runtime::record_i16(b, 0);
      if (runtime::record_i32(a, 70) != runtime::record_i32(b, 70))
        return runtime::record_i32(a, 70) > runtime::record_i32(b, 70);
      return runtime::record_i32(a, 6) < runtime::record_i32(b, 6);
    }
  };
  const int16_t layers[] = {3, -2, 3, 7};
  const int32_t texts[] = {0, 0, 0, 1, -1, -70000, 65533, 65534, 65535, 70000, 2};
  // The smallest 32-bit value is written as a difference because 2147483648 does not fit an int
  // literal.
  const int32_t connections[] = {5, 6, -4, 2147483647, -2147483647 - 1, 70000, 5, 6};
  for (const int32_t count : {40, 3000}) {
    // Seeding with the count makes each run draw the same records.
    std::mt19937 rng(static_cast<uint32_t>(count));
    std::vector<std::array<unsigned char, engine::kPolygonListBytes>> records(static_cast<size_t>(count));
    for (auto& r : records) {
      // Random bytes come first and the three fields are written over them. Records with equal
      // fields then still differ elsewhere, which makes the order of ties visible.
      for (unsigned char& b : r) b = static_cast<unsigned char>(rng());
      const int16_t layer = layers[rng() % 4];
      const int32_t text = texts[rng() % 11], connection = connections[rng() % 8];
      // The offsets must agree with those in ByFields. memcpy is used because the fields lie at
      // byte positions that need not be aligned.
      std::memcpy(r.data(), &layer, 2);
      std::memcpy(r.data() + 6, &connection, 4);
      std::memcpy(r.data() + 70, &text, 4);
    }
    int32_t sorted[2];
    // Both arrays receive the records in the same order, since the outcome for ties can depend on
    // it.
    for (int32_t& a : sorted) {
      a = runtime::create_virtual_array("POLY_SORT", engine::kPolygonListBytes);
      for (const auto& r : records) runtime::add_item(a, r.data(), "t");
    }
    engine::sort_polygons_by_text_and_connect(sorted[0]);
    runtime::sort_records<engine::kPolygonListBytes, ByFields>(sorted[1], "by fields");
    std::vector<std::array<unsigned char, engine::kPolygonListBytes>> got[2];
    for (int k = 0; k < 2; ++k) {
      got[k].resize(size_t(count));
      runtime::get_items(sorted[k], 0, count, got[k].data(), count, "t");
      runtime::release_virtual_array(sorted[k], "t");
    }
    // There are only 3 x 9 x 6 = 162 different keys, so 3000 records must contain many ties, and
    // comparing whole records checks each of them.
    for (size_t k = 0; k < got[0].size(); ++k) ASSERT_TRUE(got[0][k] == got[1][k]) << count << " records, place " << k;
  }
}

TEST_F(FormsTest, ARefilteredGroupInConflictOfPlacesIsOutlinedAndLeftOut) {
  make_layers(8);
  LayerId id = layer_id(3);
  // With this restriction set, polygons of one net may be merged only when their places agree.
  id.device_restriction = 1;
  set_layer_id(3, id);
  unfiltered_layer(3, {{rect(0, 0, 10, 10), 5}, {rect(5, 5, 15, 15), 5}, {rect(40, 40, 50, 50), 7}});
  // The second polygon of net 5 lies in another place.
  LAYER_STATUS& s = engine::layer_status(3);
  POLYGON_LIST p;
  // Items count from 0, so item 1 is the second polygon of net 5.
  runtime::get_item(s.Poly, 1, &p, "t");
  p.header.place = 2;
  runtime::set_item(s.Poly, 1, &p, "t");
  // The hook captures nothing, so its tally has to be static. It is reset separately because a
  // static keeps its value if the test runs again in the same process.
  static int outlined = 0;
  outlined = 0;
  engine::set_refilter_outline_hook(
      [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t count) { outlined += count; }, 9);
  ASSERT_EQ(engine::refilter_layer(3), 1);
  // Both polygons of net 5 are outlined, not just the one that was moved, and only net 7 remains
  // in the layer.
  EXPECT_EQ(outlined, 2);
  EXPECT_EQ(runtime::number_of_items(engine::layer_status(3).Poly, "t"), 1);
  EXPECT_NE(console().find("2 layer L3 figures were outlined on layer 9."), std::string::npos);
}

TEST_F(FormsTest, RawLinesOfAnEarlierPassAreRefilteredNotFilteredAgain) {
  make_layers(8);
  unfiltered_layer(3, {{rect(0, 0, 10, 10), 5}, {rect(5, 5, 15, 15), 5}});
  LAYER_STATUS& s = engine::layer_status(3);
  // The status now looks like that of a layer finished earlier: polygons marked as done beside raw
  // lines.
  s.vertex_state = engine::FINISHED;
  s.FL = make_line_array({rect(0, 0, 10, 10), rect(5, 5, 15, 15)}, 3, "FL_OLD");
  s.line_state = engine::RAW;
  // The pass is now later than the layer's first pass, which is what turns the request from plain
  // filtering to refiltering.
  engine::driver.current_pass = 2;  // the layer was made in pass 1
  const auto before = engine::refilter_counts();
  EXPECT_EQ(engine::prepare_layer(3, 2), 1);
  EXPECT_EQ(engine::refilter_counts().filter_runs, before.filter_runs + 1);
  EXPECT_EQ(+engine::layer_status(3).refiltered, 1);
  auto polys = read_items<POLYGON_LIST>(engine::layer_status(3).Poly);
  // One filter run joins the two overlapping squares of net 5 into one polygon.
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(+polys[0].origin_tag, 3);
}

TEST_F(FormsTest, TextPolygonsSurviveRefilteringAsPointLines) {
  make_layers(8);
  LayerId id = layer_id(3);
  // This need makes refiltering produce lines as well, and those are checked at the end.
  id.needs[2] = 1;
  set_layer_id(3, id);
  LAYER_STATUS& s = engine::layer_status(3);
  s.Poly = runtime::create_virtual_array("POLY_X", 101);
  s.Chai = runtime::create_virtual_array("CHAIN_X", 8);
  s.Vert = runtime::create_virtual_array("VERT_X", 82);
  s.vertex_state = engine::UNFILTERED_VERT;
  for (int k = 1; k <= 2; ++k) {
    // A text has no chain and no vertices, so both arrays stay empty; the nonzero text number
    // tells it from a polygon.
    POLYGON_LIST t{};
    t.header.layer = 3;
    t.text_number = k;
    t.left = 10 * k;
    t.top = 3;
    runtime::add_item(s.Poly, &t, "t");
  }
  ASSERT_EQ(engine::refilter_layer(3), 1);
  EXPECT_EQ(runtime::number_of_items(engine::layer_status(3).Poly, "t"), 2);
  auto lines = read_lines(engine::layer_status(3).FL);
  ASSERT_EQ(lines.size(), 2u);
  // The text number has to survive on the line, since a point without it could not be recognised
  // as a text.
  for (const FRACTURE_LINE& l : lines) EXPECT_NE(+l.text_number, 0);
}

TEST_F(FormsTest, NeedsOfAPassFollowTheActions) {
  make_layers(10);
  engine::loaded_rules.cell_box_layer = 9;
  LayerId out = layer_id(7);
  // Layer 7 is not an input of any action, so its needs can come only from being an output layer
  // whose last pass is 2.
  out.is_output = 1;
  out.last_pass = 2;
  out.first_pass = 2;
  set_layer_id(7, out);
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", formats::rulefile::kActionSize);
  // An input layer left at 0 stands for an unused slot.
  auto add = [](int opcode, int pass, int l1, int l2 = 0, int l3 = 0) {
    Action a{};
    a.opcode = opcode;
    a.pass = int16_t(pass);
    a.in_layer_1 = int16_t(l1);
    a.in_layer_2 = int16_t(l2);
    a.in_layer_3 = int16_t(l3);
    runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  };
  // This belongs to pass 1: it must leave no trace in setneed(2) and show up in setneed(1) below.
  add(5, 1, 1, 2);
  add(14, 2, 3, 4, 5);
  add(21, 2, 6, 1);
  add(38, 2, 8);
  add(46, 3, 1);  // a later pass is never reached
  // The hook captures nothing, so it reports the pass through a static, reset here for repeated
  // runs.
  static int rebuilt = 0;
  rebuilt = 0;
  engine::SetneedHooks hooks;
  hooks.rebuild_actions = [](int32_t pass) { rebuilt = pass; };
  // The debug setting makes setneed write the list of needs that is looked for in the log below.
  hooks.debug = 1;
  engine::set_setneed_hooks(hooks);
  engine::setneed(2);
  EXPECT_EQ(rebuilt, 2);
  EXPECT_EQ(layer_id(1).needs[2], 0) << "pass 1's action does not count";
  // The three inputs of opcode 14 get the value 2 in needs[2], whereas those of opcodes 21 and 38
  // are marked in needs[0].
  for (int l : {3, 4, 5}) EXPECT_EQ(layer_id(l).needs[2], 2) << l;
  EXPECT_EQ(layer_id(6).needs[0], 1);
  EXPECT_EQ(layer_id(1).needs[0], 1);
  EXPECT_EQ(layer_id(8).needs[0], 1);
  EXPECT_EQ(layer_id(7).needs[0], 1) << "an output layer finished in this pass";
  EXPECT_EQ(layer_id(7).needs[2], 2);
  EXPECT_EQ(layer_id(7).needs[5], 1);
  EXPECT_NE(log().find("Needed on pass 2"), std::string::npos);
  // The needs are worked out anew for each pass: needs[2] of layer 1 was 0 for pass 2 and becomes
  // 1 through the action with opcode 5.
  engine::setneed(1);
  EXPECT_EQ(layer_id(1).needs[2], 1);
  EXPECT_EQ(layer_id(9).needs[2], 0) << "the cell-box layer";
  EXPECT_NE(stops([] { engine::setneed(3); }).find("Internal error setneed--4"), std::string::npos);
}

TEST_F(FormsTest, DeletingALayerReleasesItsFormsAndFigureSetsComeAndGo) {
  raw_layer(3, {rect(0, 0, 10, 10)});
  ASSERT_EQ(engine::prepare_vertices(3, "test"), 1);
  engine::FIGURE_ARRAYS f;
  engine::create_figure_arrays(3, &f, "M");
  EXPECT_NE(f.boxes, 0);
  // The layer status takes over the array numbers, so delete_layer releases these arrays and f
  // must not be used to release them again.
  engine::layer_status(3).M = f;
  engine::layer_status(3).danger = 1;
  engine::delete_layer(3);
  const LAYER_STATUS& s = engine::layer_status(3);
  EXPECT_EQ(s.FL + s.Poly + s.Vert + s.Chai + s.M.polygons + s.danger, 0);
  engine::FIGURE_ARRAYS g;
  engine::create_figure_arrays_no_boxes(0, &g, "W");
  EXPECT_EQ(g.boxes, 0);
  // The bytes of g are mere filler; what matters is that the chain array is no longer empty.
  runtime::add_item(g.chains, &g, "t");
  // Arrays without items are released and their numbers set to 0, while the chain array stays
  // because it holds an item. The full release below then takes that one too.
  engine::release_empty_figure_arrays(&g);
  EXPECT_EQ(g.polygons, 0);
  EXPECT_NE(g.chains, 0);
  engine::release_figure_arrays(&g, "t");
  EXPECT_EQ(g.chains, 0);
}

}  // namespace
