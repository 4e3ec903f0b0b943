// Preparing result polygons for the editor and writing them: snapping and
// reduction, acute angles, and the cut, split and clip paths, checked on the
// command file they write (at most 200 points, one chain, no holes, and the
// area of what was asked for).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/prepout.h"

namespace {

namespace rf = formats::rulefile;
using engine::L_POSITION;
using engine::POLYGON_INSTANCE;

// Holds the points as read back from the command file, rounded to whole numbers.
struct Poly {
  std::vector<std::pair<int32_t, int32_t>> pts;
};

// The polygons and lines a command file adds, with their points.
std::vector<Poly> added(const std::string& text, const char* kind) {
  // Collects a figure over several lines: a line ending in " &" is continued by the next, and the
  // first line without it closes the figure.
  std::vector<Poly> out;
  std::istringstream in(text);
  std::string line, figure;
  bool open = false;
  auto flush = [&]() {
    if (!open) return;
    Poly p;
    // Reading starts behind AT, so nothing in the layer or tag part is taken for a point.
    size_t at = figure.find(" AT ");
    std::string rest = figure.substr(at + 4);
    // Each opening bracket starts one point; stepping k past it makes the search find the next
    // one.
    for (size_t k = 0; (k = rest.find('(', k)) != std::string::npos; ++k) {
      double x = 0, y = 0;
      std::sscanf(rest.c_str() + k, "(%lf,%lf)", &x, &y);
      p.pts.push_back({int32_t(std::lround(x)), int32_t(std::lround(y))});
    }
    out.push_back(p);
    open = false;
  };
  while (std::getline(in, line)) {
    if (open) {
      figure += line;
      if (line.size() < 2 || line.substr(line.size() - 2) != " &") flush();
      continue;
    }
    // A search backwards from position 0 matches only at the line's start. The blank after the
    // kind keeps a longer word from matching.
    if (line.rfind(std::string("ADD ") + kind + " ", 0) == 0) {
      figure = line;
      open = true;
      if (line.size() < 2 || line.substr(line.size() - 2) != " &") flush();
    }
  }
  return out;
}

// Sums the cross products of neighbouring points and halves the result. The modulo closes the
// ring, and the absolute value makes its direction irrelevant: a square of side 10 sums to 200 or
// -200 and gives 100.
double area(const Poly& p) {
  double a = 0;
  for (size_t k = 0; k < p.pts.size(); ++k) {
    const auto& u = p.pts[k];
    const auto& v = p.pts[(k + 1) % p.pts.size()];
    a += double(u.first) * v.second - double(v.first) * u.second;
  }
  return std::fabs(a) / 2;
}

// Sets up one error layer, RES, at index 1, and two shared arrays for chains and points that the
// instance helper appends to. Global engine state is reset before and after each test.
class PrepoutTest : public fw_test::FrameworkTest {
 protected:
  int32_t chains = 0, positions = 0;
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    runtime::start_numbering(1, 1);
    engine::reset_prepout();
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::input_pass.ticks_per_unit = 1;
    engine::input_pass.output_scale = 1;
    engine::run_options.obsolete_cmd = 1;
    engine::run_options.macro_prefix[0] = 0;
    rf::LayerId res{};
    std::snprintf(res.layer_name, sizeof res.layer_name, "RES");
    res.editor_layer_count = 1;
    res.editor_layers[0] = 5;
    res.is_error_layer = 1;
    res.last_operation = 3;
    engine::loaded_rules.layers = {rf::LayerId{}, res};
    engine::create_layer_status_table(5002);
    engine::rule_load.largest_operation = 5;
    engine::alloc_error_counts(false);
    engine::alloc_layer_output_counts();
    // Left, right, top, bottom: wide enough to leave the figures whole unless a test sets a
    // narrower window.
    engine::panel.panel_window[0] = -100000;
    engine::panel.panel_window[1] = 100000;
    engine::panel.panel_window[2] = 100000;
    engine::panel.panel_window[3] = -100000;
    chains = runtime::create_virtual_array("CHAINS", 8);
    positions = runtime::create_virtual_array("POS", 8);
    engine::open_cmd_output("OUT.CMD", 0, 0);
  }
  void TearDown() override {
    engine::reset_prepout();
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::reset_layer_status();
    fw_test::FrameworkTest::TearDown();
  }
  std::string written() {
    engine::close_cmd_output(1);
    return file_text("OUT.CMD");
  }
  // An instance of layer 1 from clockwise outer points and counterclockwise holes.
  POLYGON_INSTANCE instance(const std::vector<std::vector<L_POSITION>>& rings) {
    POLYGON_INSTANCE p{};
    p.header.layer = 1;
    // The start indexes are read before anything is added, so each instance points at its own
    // stretch of the shared arrays.
    p.first_chain = runtime::number_of_items(chains, "t");
    p.chain_count = int32_t(rings.size());
    p.first_position = runtime::number_of_items(positions, "t");
    // Seeded the wrong way round so that the first point sets all four edges; at least one ring
    // with a point is needed for a valid box.
    int32_t left = INT32_MAX, bottom = INT32_MAX, right = INT32_MIN, top = INT32_MIN;
    for (const auto& ring : rings) {
      engine::CHAIN_LIST c{runtime::number_of_items(positions, "t"), int32_t(ring.size())};
      runtime::add_item(chains, &c, "t");
      for (L_POSITION q : ring) {
        runtime::add_item(positions, &q, "t");
        left = std::min(left, q.x), right = std::max(right, q.x);
        bottom = std::min(bottom, q.y), top = std::max(top, q.y);
      }
      p.position_count += int32_t(ring.size());
    }
    p.left = left, p.right = right, p.top = top, p.bottom = bottom;
    return p;
  }
  // A clockwise comb of teeth alternately 10 and 20 high, 2 * teeth + 2 points.
  static std::vector<L_POSITION> comb(int teeth, int32_t width) {
    // Each tooth adds two points to the two at the base, so 49 teeth give 100 points and 60 give
    // 122. Even teeth are 10 high and odd ones 20, which keeps neighbours from merging into one
    // straight edge.
    std::vector<L_POSITION> r{{0, 0}};
    for (int k = 0; k < teeth; ++k) {
      int32_t h = k % 2 ? 20 : 10;
      r.push_back({k * width, h});
      r.push_back({(k + 1) * width, h});
    }
    r.push_back({teeth * width, 0});
    return r;
  }
  static void expect_editor_ready(const std::vector<Poly>& polys) {
    for (const Poly& p : polys) {
      EXPECT_GE(p.pts.size(), 3u);
      EXPECT_LE(p.pts.size(), 200u);
    }
  }
  static double total(const std::vector<Poly>& polys) {
    double a = 0;
    for (const Poly& p : polys) a += area(p);
    return a;
  }
};

TEST_F(PrepoutTest, SnappingAndReductionOfPoints) {
  struct SnapCase {
    int32_t snap, x, y, sx, sy;
  };
  // On grid 2 an odd value goes down, 3 to 2 and -3 to -4. On grid 10 a half step goes away from
  // zero, 15 to 20 and -15 to -20, while 14 goes back to 10.
  const SnapCase snaps[] = {{2, 3, -3, 2, -4}, {10, 15, -15, 20, -20}, {10, 14, -14, 10, -10}, {1, 7, -7, 7, -7}};
  for (const SnapCase& c : snaps) {
    // The second point lies 1000 away, a multiple of every grid used here, so the line keeps its
    // length and cannot vanish.
    int32_t xy[] = {c.x, c.y, c.x + 1000, c.y};
    ASSERT_EQ(engine::red(c.snap, 3, 1, xy), 1);
    EXPECT_EQ(xy[0], c.sx) << c.snap << " " << c.x;
    EXPECT_EQ(xy[1], c.sy) << c.snap << " " << c.y;
  }
  struct ReduceCase {
    int type;
    std::vector<int32_t> xy;  // n + 1 points
    std::vector<int32_t> kept;
  };
  const ReduceCase cases[] = {
      // A point in the middle of a straight edge goes.
      {2, {0, 0, 10, 0, 20, 0, 20, 10, 0, 10, 0, 0}, {0, 0, 20, 0, 20, 10, 0, 10}},
      // Collinear points vanish as a polygon.
      {2, {0, 0, 5, 0, 10, 0, 0, 0}, {}},
      // A repeated point, and a point on a slanted run (any angle).
      {2, {0, 0, 0, 0, 3, 1, 6, 2, 6, 10, 0, 0}, {0, 0, 6, 2, 6, 10}},
      // The ring's start on a straight run is dropped too.
      {2, {5, 0, 10, 0, 10, 10, 0, 10, 0, 0, 5, 0}, {10, 0, 10, 10, 0, 10, 0, 0}},
      // A line keeps its ends.
      {3, {0, 0, 5, 0, 10, 0, 10, 5}, {0, 0, 10, 0, 10, 5}},
  };
  for (const ReduceCase& c : cases) {
    std::vector<int32_t> xy = c.xy;
    // The count passed is one less than the points held: a polygon repeats its first point at the
    // end, and a line is counted by its segments. Six points give 5.
    int32_t n = int32_t(xy.size() / 2) - 1;
    n = engine::red(1, c.type, n, xy.data());
    // A reduced polygon is read without its closing point, so n points count; a line has one point
    // more than segments. In the first case n falls from 5 to 4.
    std::vector<int32_t> kept(xy.begin(), xy.begin() + 2 * (c.type == 2 ? n : n + 1));
    if (n == 0) kept.clear();
    EXPECT_EQ(kept, c.kept) << c.xy.size();
  }
  EXPECT_NE(stops([] {
              int32_t xy[] = {0, 0, 1, 1};
              engine::red(0, 3, 1, xy);
            }).find("Internal error red--1, snap=0"),
            std::string::npos);
}

TEST_F(PrepoutTest, FiguresAreWrittenCountedAndAcuteAnglesMarked) {
  const int32_t square[] = {0, 0, 0, 10, 10, 10, 10, 0};
  engine::output_figure(2, 5, 3, 1, 4, square, "t");
  const int32_t flat[] = {0, 0, 5, 0, 10, 0};
  engine::output_figure(2, 5, 3, 1, 3, flat, "t");  // vanishes: not counted
  const int32_t line[] = {0, 0, 10, 0, 10, 10};
  engine::output_figure(4, 5, 3, 1, 3, line, "t");
  // The square and the wire count; the flat figure has no area left after reduction and adds
  // nothing.
  EXPECT_EQ(engine::get_error_count(3), 2);
  // An acute triangle: logged and counted with mark layer 0, marked on 7.
  engine::loaded_rules.parameters.log_acute = 1;
  engine::loaded_rules.parameters.acute_tag = 77;
  const int32_t sharp[] = {0, 0, 100, 10, 100, 0};
  // With -1 acute angles are not looked for, so the count stays at 0 although the triangle has
  // them.
  engine::set_acute_mark_layer(-1);
  engine::output_figure(2, 5, 3, 1, 3, sharp, "t");
  EXPECT_EQ(engine::acute_angle_count(), 0);
  engine::set_acute_mark_layer(0);
  engine::output_figure(2, 5, 3, 1, 3, sharp, "t");
  // The triangle has about 6 degrees at (0,0), 84 at (100,10) and a right angle at (100,0), so two
  // of its corners are acute.
  EXPECT_EQ(engine::acute_angle_count(), 2);
  engine::set_acute_mark_layer(7);
  engine::output_figure(2, 5, 3, 1, 4, square, "t");  // right angles only
  engine::output_figure(2, 5, 3, 1, 3, sharp, "t");
  EXPECT_EQ(engine::acute_angle_count(), 4);
  const std::string text = written();
  // Two squares and three triangles; the mark layer changes what is marked, not whether the figure
  // itself is written.
  EXPECT_EQ(added(text, "POLY").size(), 5u) << text;
  EXPECT_TRUE(has(text, "ADD POLY LAYER=5 TAG=3 AT (0,0)(0,10)(10,10)(10,0)\n")) << text;
  EXPECT_TRUE(has(text, "ADD WIRE LAYER=5 TAG=3 AT (0,0)(10,0)(10,10)\n")) << text;
  // The marks come only from the triangle drawn with mark layer 7, one for each acute corner; the
  // run with layer 0 counted its angles without drawing.
  EXPECT_EQ(added(text, "LINE").size(), 2u) << text;
  EXPECT_TRUE(has(text, "!TAG=77, LAYER=7\n")) << text;
  EXPECT_TRUE(has(log_text(), "An acute angle was formed on output of TAVO layer 5 at (100, 10)"));
  EXPECT_TRUE(has(log_text(), "The acute angle(s) will be marked on layer 7\n"));
}

TEST_F(PrepoutTest, LargePolygonsAreSplitAndHolesOpened) {
  // 100 points go straight out; 122 are split; holes are cut open.
  auto hundred = comb(49, 10);
  ASSERT_EQ(hundred.size(), 100u);
  engine::output_polygon_instance(instance({hundred}), chains, positions, "t");
  engine::output_polygon_instance(instance({comb(60, 10)}), chains, positions, "t");
  engine::output_polygon_instance(
      instance({{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}},
                {{100, 100}, {200, 100}, {200, 200}, {100, 200}},
                {{600, 700}, {700, 700}, {700, 800}, {600, 800}}}),
      chains, positions, "t");
  const std::vector<Poly> polys = added(written(), "POLY");
  expect_editor_ready(polys);
  // One polygon comes from the first comb, so the second comb and the holed square must give at
  // least four between them.
  ASSERT_GE(polys.size(), 5u);
  EXPECT_EQ(polys[0].pts.size(), 100u);
  // Thirty teeth of each height give 3000 + 6000 = 9000. The 49-tooth comb has 25 low and 24 high
  // teeth, 2500 + 4800 = 7300.
  const double comb_area = 30 * 10 * 10.0 + 30 * 20 * 10.0;  // 60 teeth
  const double hundred_area = 25 * 10 * 10.0 + 24 * 20 * 10.0;
  const double holed = 1000.0 * 1000 - 2 * 100 * 100;
  // An overlap between pieces would raise the sum and a lost piece or filled hole would change it,
  // so equal totals check the cuts without fixing where they fall.
  EXPECT_DOUBLE_EQ(total(polys), hundred_area + comb_area + holed);
}

TEST_F(PrepoutTest, SplittingEndsWhenTheCutGridIsCoarserThanThePolygon) {
  // A comb narrower than one cut-grid step: a cut on the grid would miss it.
  engine::driver.cut_grid = 100000;
  // The comb has 162 points within a width of 80, while the grid lines are 100000 apart. The split
  // must still make progress, or the test would not come to an end.
  engine::output_polygon_instance(instance({comb(80, 1)}), chains, positions, "t");
  const std::vector<Poly> polys = added(written(), "POLY");
  expect_editor_ready(polys);
  EXPECT_GE(polys.size(), 2u);
  EXPECT_DOUBLE_EQ(total(polys), 40 * 10 + 40 * 20);
}

TEST_F(PrepoutTest, PolygonsAcrossThePanelWindowAreClippedAndTextsWritten) {
  engine::panel.panel_window[0] = 0;
  engine::panel.panel_window[1] = 500;
  engine::panel.panel_window[2] = 500;
  engine::panel.panel_window[3] = 0;
  // The rectangle from -100 to 300 and -100 to 200 keeps only 0 to 300 by 0 to 200, an area of
  // 60000.
  engine::output_polygon_instance(instance({{{-100, -100}, {-100, 200}, {300, 200}, {300, -100}}}), chains,
                                  positions, "t");
  // Lies wholly beyond the window, so it must leave no figure; the count of one polygon below
  // depends on that.
  engine::output_polygon_instance(instance({{{600, 600}, {600, 700}, {700, 700}, {700, 600}}}), chains, positions,
                                  "t");
  // A text travels as a polygon without chains: its box shrinks to a single point and text_number
  // names the text.
  POLYGON_INSTANCE text{};
  text.header.layer = 1;
  text.left = text.right = 40;
  text.top = text.bottom = 50;
  text.text_number = runtime::add_text_holder("VDD", nullptr);
  engine::output_polygon_instance(text, chains, positions, "t");
  // Without chains and without a text there is nothing to write, and the engine stops instead of
  // skipping the instance.
  text.text_number = 0;
  EXPECT_TRUE(has(stops([&] { engine::output_polygon_instance(text, chains, positions, "t"); }),
                  "Internal error outpoly--"));
  const std::string out = written();
  const std::vector<Poly> polys = added(out, "POLY");
  ASSERT_EQ(polys.size(), 1u) << out;
  EXPECT_DOUBLE_EQ(area(polys[0]), 300.0 * 200);
  for (auto [x, y] : polys[0].pts) {
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
  }
  EXPECT_TRUE(has(out, "ADD TEXT \"VDD\" LAYER=5 AT (40,50)\n")) << out;
}

TEST_F(PrepoutTest, ATextPolygonOnAPanelSeamIsWrittenOnce) {
  POLYGON_INSTANCE text{};
  text.header.layer = 1;
  text.left = text.right = 500;
  text.top = text.bottom = 50;
  text.text_number = runtime::add_text_holder("SEAM", nullptr);
  // The cell spans both panels.
  engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", 844);
  engine::CELL_RECORDS cell{};
  cell.cell_box[0] = 0, cell.cell_box[1] = 1000, cell.cell_box[2] = 500, cell.cell_box[3] = 0;
  runtime::add_item(engine::input_pass.CELLS, &cell, "t");
  engine::driver.current_cell = 0;
  // The windows 0 to 500 and 500 to 1000 share the edge on which the text lies, so both panels are
  // offered it.
  for (int32_t left : {0, 500}) {
    engine::panel.panel_window[0] = left;
    engine::panel.panel_window[1] = left + 500;
    engine::panel.panel_window[2] = 500;
    engine::panel.panel_window[3] = 0;
    engine::output_polygon_instance(text, chains, positions, "t");
  }
  // This fixture's TearDown does not clear the handle, so the test does it itself before the store
  // goes away.
  engine::input_pass.CELLS = 0;
  const std::string out = written();
  // The first and last match coincide when the text occurs once, but also when it is missing; the
  // next check rules out the latter.
  EXPECT_EQ(out.find("SEAM"), out.rfind("SEAM")) << out;
  EXPECT_TRUE(has(out, "ADD TEXT \"SEAM\" LAYER=5 AT (500,50)\n")) << out;
}

}  // namespace
