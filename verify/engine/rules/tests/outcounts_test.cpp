// Output counts per operation and layer, and the per-cell error files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/outcounts.h"

namespace {

namespace rf = formats::rulefile;

rf::LayerId layer(const char* name, int error) {
  rf::LayerId l{};
  std::snprintf(l.layer_name, sizeof l.layer_name, "%s", name);
  l.is_error_layer = uint8_t(error);
  return l;
}

class OutcountsTest : public fw_test::FrameworkTest {
 protected:
  void SetUp() override {
    fw_test::FrameworkTest::SetUp();
    start_store();
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::rule_load.largest_operation = 12;
    engine::loaded_rules.layers = {rf::LayerId{}, layer("METAL", 0), layer("M1SPACE", 1), layer("GATE", 0)};
    engine::loaded_rules.parameters.error_layer = 63;
    engine::loaded_rules.parameters.bad_poly_layer = 62;
  }
  void TearDown() override {
    engine::reset_outcounts();
    engine::reset_cmd_out();
    engine::reset_loaded_rules();
    engine::reset_rule_load();
    engine::input_pass.CELLS = 0;
    fw_test::FrameworkTest::TearDown();
  }
  void actions(std::initializer_list<std::pair<int, int>> opcode_and_operation) {
    engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(rf::Action)));
    for (auto [opcode, operation] : opcode_and_operation) {
      rf::Action a{};
      a.opcode = opcode;
      a.operation_number = int16_t(operation);
      runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
    }
  }
  // An error figure of operation 2 on the error layer, with its points noted
  // for the seams; the errors of operation 2 as the totals count them.
  static void write_error(std::initializer_list<int32_t> xy) { write_figure(std::vector<int32_t>(xy)); }
  static int64_t errors() {
    int64_t e = -1, r = -1;
    engine::reported_error_counts(2, &e, &r);
    return e;
  }
  // The errors of operation 2, counted afresh, that two panels of cell 7
  // write (each its window, which of its edges are the cell's, and its
  // figures), the second panel first with `second_first`.
  using Figures = std::vector<std::vector<int32_t>>;
  struct Panel {
    const int32_t* window;
    const uint8_t* on_cell_edge;
  };
  int64_t errors_of(Panel first, const Figures& a, Panel second, const Figures& b, bool second_first) {
    auto one_item_each = [](const Figures& figures) {
      std::vector<Figures> each;
      for (const std::vector<int32_t>& f : figures) each.push_back({f});
      return each;
    };
    return errors_of(first, one_item_each(a), second, one_item_each(b), second_first);
  }
  // The same for figures written in items (every item after a figure's
  // first goes on with it).
  int64_t errors_of(Panel first, const std::vector<Figures>& a, Panel second, const std::vector<Figures>& b,
                    bool second_first) {
    engine::reset_outcounts();
    engine::alloc_error_counts(true);
    actions({{4, 2}});
    if (second_first) write_panel(second.window, second.on_cell_edge, b);
    write_panel(first.window, first.on_cell_edge, a);
    if (!second_first) write_panel(second.window, second.on_cell_edge, b);
    engine::clear_seam_window();
    return errors();
  }
  // Two panels of cell 7 meeting at the seam y = 50, the upper one's figures
  // and the lower one's in items, the lower written first with lower_first,
  // and the errors of operation 2 they make.
  struct SeamCase {
    const char* what;
    std::vector<Figures> upper, lower;
    bool lower_first;
    int64_t errors;
  };
  template <size_t N>
  void expect_seam_cases(const SeamCase (&cases)[N]) {
    const int32_t upper[4] = {0, 200, 100, 50}, lower[4] = {0, 200, 50, 0};
    const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_edges[4] = {1, 1, 0, 1};
    for (const SeamCase& c : cases)
      EXPECT_EQ(errors_of({upper, upper_edges}, c.upper, {lower, lower_edges}, c.lower, c.lower_first), c.errors)
          << c.what;
  }
  static void write_figure(const std::vector<int32_t>& p, int32_t grid = 1) {
    engine::count_output_item(2, 2);
    engine::note_error_piece(2, 2, int32_t(p.size() / 2), p.data(), grid);
  }
  // One panel writing figures, each in its items (every item after the
  // first goes on with the figure), snapped to `grid`.
  static void write_panel(const int32_t* window, const uint8_t* edges,
                          const std::vector<std::vector<std::vector<int32_t>>>& figures, int32_t grid = 1) {
    engine::set_seam_window(7, window, edges);
    for (const auto& f : figures)
      for (size_t k = 0; k < f.size(); ++k) {
        if (k > 0) engine::continue_error_figure();
        write_figure(f[k], grid);
      }
  }
  void cells(std::initializer_list<const char*> names) {
    engine::input_pass.CELLS = runtime::create_virtual_array("CELLS", int(sizeof(engine::CELL_RECORDS)));
    int32_t k = 0;
    for (const char* name : names) {
      engine::CELL_RECORDS r{};
      r.cell_number = k++;
      std::snprintf(r.cell_name, sizeof r.cell_name, "%s", name);
      runtime::add_item(engine::input_pass.CELLS, &r, "t");
    }
  }
};

TEST_F(OutcountsTest, FiguresAreCountedByOperationAndLayer) {
  // Absent tables count nothing and read 0.
  engine::count_output_item(3, 2);
  EXPECT_EQ(engine::get_error_count(3), 0);
  EXPECT_FALSE(engine::have_layer_output_counts());

  engine::alloc_output_counts();
  engine::alloc_error_counts(true);
  engine::alloc_layer_output_counts();
  EXPECT_EQ(engine::count_output_item(3, 2), 2);  // error layer
  engine::count_output_item(3, 2);
  engine::count_output_item(3, 1);                // other layer
  engine::count_output_item(9999, 2);             // layer table only
  engine::count_output_item(0, 1);
  engine::count_output_item(5, -1);               // no layer
  engine::incrememt_error_count(4, 2, 1, "t");
  EXPECT_EQ(engine::get_error_count(3), 2);
  EXPECT_EQ(engine::get_raw_error_count(3), 2);
  EXPECT_EQ(engine::get_output_count(3), 1);
  EXPECT_EQ(engine::get_output_count(5), 1);
  EXPECT_EQ(engine::get_layer_output_count(2), 3);
  EXPECT_EQ(engine::get_layer_output_count(1), 2);
  EXPECT_EQ(engine::get_error_count(4), 2);
  EXPECT_EQ(engine::get_raw_error_count(4), 1);
  EXPECT_EQ(engine::get_error_count(99), 0) << "outside the table";

  // The checker's panel recovery puts the raw counts back.
  engine::save_raw_error_counts();
  engine::incrememt_error_count(3, 0, 7, "t");
  engine::restore_raw_error_counts();
  EXPECT_EQ(engine::get_raw_error_count(3), 2);
}


TEST_F(OutcountsTest, ARunOfFiguresCountsAsEachOfThemCountedInTurn) {
  // A run of n figures of one operation and layer counts as n calls, with
  // the first of them going on with an error figure before it or not, and
  // leaves the next error piece going on with the run's last figure alike.
  struct Case {
    int16_t operation, layer;
    int32_t n;
    bool continued;
  };
  const Case cases[] = {{2, 2, 1, true}, {2, 2, 1, false}, {2, 2, 2, true}, {2, 2, 7, true}, {2, 2, 7, false},
                        {3, 1, 5, true},  {9999, 2, 4, false}, {0, 1, 3, true}, {5, -1, 3, false}, {2, 2, 0, true}};
  const std::vector<int32_t> before = {0, 0, 100, 0, 100, 100}, after = {0, 100, 100, 100};
  for (const Case& c : cases) {
    std::vector<int64_t> got[2];
    for (int batch = 0; batch < 2; ++batch) {
      engine::reset_outcounts();
      engine::alloc_output_counts();
      engine::alloc_error_counts(true);
      engine::alloc_layer_output_counts();
      actions({{4, 2}, {4, 3}});
      write_figure(before);
      if (c.continued) engine::continue_error_figure();
      if (batch) {
        engine::count_output_items(c.operation, c.layer, c.n);
      } else {
        for (int32_t k = 0; k < c.n; ++k) engine::count_output_item(c.operation, c.layer);
      }
      engine::note_error_piece(2, 2, int32_t(after.size() / 2), after.data(), 1);
      for (int16_t op : {0, 2, 3, 5, 9999})
        got[batch].insert(got[batch].end(), {engine::get_error_count(op), engine::get_raw_error_count(op),
                                             engine::get_output_count(op)});
      for (int16_t l : {1, 2}) got[batch].push_back(engine::get_layer_output_count(l));
      got[batch].push_back(errors());
    }
    EXPECT_EQ(got[1], got[0]) << "operation " << c.operation << ", layer " << c.layer << ", " << c.n << " figures"
                              << (c.continued ? ", going on" : "");
  }
}
TEST_F(OutcountsTest, TotalsHalveTwoSidedChecksOnceAndLeaveTheTablesAlone) {
  engine::alloc_error_counts(true);
  // Operation 1 is a spacing rule compiled into two actions, 2 a width rule,
  // 3 an area rule, 4 a notch rule with no errors; 5 has no action.
  actions({{21, 1}, {21, 1}, {16, 2}, {31, 3}, {17, 4}, {4, 0}, {2, -1}});
  engine::incrememt_error_count(1, 5, 5, "t");
  engine::incrememt_error_count(2, 1, 1, "t");
  engine::incrememt_error_count(3, 4, 2, "t");
  engine::incrememt_error_count(5, 9, 9, "t");
  for (int round = 0; round < 2; ++round) {
    int64_t errors = -1, raw = -1;
    engine::sum_error_counts(&errors, &raw);
    EXPECT_EQ(errors, 3 + 1 + 4) << "round " << round;
    EXPECT_EQ(raw, 3 + 1 + 2) << "round " << round;
  }
  EXPECT_EQ(engine::get_error_count(1), 5);
  EXPECT_EQ(engine::get_raw_error_count(2), 1);

  engine::reset_outcounts();
  int64_t errors = -1, raw = -1;
  engine::sum_error_counts(&errors, &raw);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(raw, 0);
}

// Error figures cut by panel seams: the pieces two panels write that meet on
// the seam between them are one error, in the totals and per operation.
TEST_F(OutcountsTest, PiecesOfAnErrorMeetingOnSeamsCountOnce) {
  engine::alloc_error_counts(true);
  engine::alloc_layer_output_counts();
  actions({{21, 1}, {4, 2}});  // a spacing rule (halved) and a layer operation
  const uint8_t inside[4] = {0, 0, 0, 0};
  auto write = [](int16_t operation, std::initializer_list<int32_t> xy) {
    const std::vector<int32_t> p(xy);
    engine::count_output_item(operation, 2);
    engine::note_error_piece(operation, 2, int32_t(p.size() / 2), p.data(), 1);
  };
  auto totals = [] {
    int64_t errors = -1, raw = -1;
    engine::sum_error_counts(&errors, &raw);
    return std::make_pair(errors, raw);
  };
  // Four panels 100 wide in a row of cell 7 that goes on to the right.
  // Operation 1: two lines along the row (each cut into four pieces);
  // operation 2: a ring around the seam at x=100, cut into two pieces.
  for (int column = 0; column < 4; ++column) {
    const int32_t left = column * 100, right = left + 100;
    const int32_t window[4] = {left, right, 50, 0};
    const uint8_t edges[4] = {uint8_t(column == 0), 0, 1, 1};
    engine::set_seam_window(7, window, edges);
    write(1, {left, 10, right, 10});
    write(1, {left, 20, right, 20});
    if (column == 0) write(2, {100, 30, 90, 30, 90, 40, 100, 40});
    if (column == 1) write(2, {100, 30, 110, 30, 110, 40, 100, 40});
  }
  engine::clear_seam_window();
  EXPECT_EQ(engine::get_error_count(1), 8) << "the tables keep every item";
  int64_t errors = 0, raw = 0;
  engine::reported_error_counts(1, &errors, &raw);
  EXPECT_EQ(errors, 1) << "two figures of one two-sided error";
  engine::reported_error_counts(2, &errors, &raw);
  EXPECT_EQ(errors, 1) << "the ring";
  EXPECT_EQ(totals(), std::make_pair(int64_t(2), int64_t(2)));

  // Pieces of one panel that touch at a point of its edge are two figures,
  // as are figures of another cell at the same point; so is an end on the
  // edge of the cell, which no panel continues.
  const int32_t first[4] = {0, 100, 50, 0}, second[4] = {100, 200, 50, 0}, fifth[4] = {400, 500, 50, 0};
  engine::set_seam_window(7, first, inside);
  write(2, {100, 0, 100, 5});
  write(2, {100, 5, 100, 9});
  engine::set_seam_window(8, second, inside);
  write(2, {100, 5, 120, 5});
  engine::clear_seam_window();
  write(2, {100, 5, 130, 5});
  engine::reported_error_counts(2, &errors, &raw);
  EXPECT_EQ(errors, 5);

  // A panel that fails takes back its pieces and their joins; a figure too
  // long for one item counts once.
  engine::save_output_counts();
  engine::set_seam_window(7, fifth, inside);
  write(1, {400, 10, 450, 10});
  write(1, {500, 60, 450, 60});
  engine::continue_error_figure();
  write(1, {450, 60, 400, 60});
  EXPECT_EQ(engine::get_error_count(1), 10);
  engine::restore_output_counts();
  EXPECT_EQ(engine::get_error_count(1), 8);
  engine::reported_error_counts(1, &errors, &raw);
  EXPECT_EQ(errors, 1);
  engine::set_seam_window(7, fifth, inside);
  write(1, {400, 10, 450, 10});
  engine::continue_error_figure();
  write(1, {450, 10, 500, 10});
  engine::clear_seam_window();
  EXPECT_EQ(engine::get_error_count(1), 9);
  engine::reported_error_counts(1, &errors, &raw);
  EXPECT_EQ(errors, 1) << "the line goes on in the next panel";

  // Points written on a grid of 10: the two panels' cuts of an oblique line,
  // each rounded its own way, lie one step of the grid apart along the seam
  // and still meet; two steps apart they are two errors.
  for (const auto& [beyond, want] : {std::pair{60, 1}, std::pair{70, 2}}) {
    engine::reset_outcounts();
    engine::alloc_error_counts(true);
    actions({{4, 2}});
    auto snapped = [](std::initializer_list<int32_t> xy) {
      const std::vector<int32_t> p(xy);
      engine::count_output_item(2, 2);
      engine::note_error_piece(2, 2, int32_t(p.size() / 2), p.data(), 10);
    };
    const int32_t left[4] = {0, 100, 100, 0}, right[4] = {100, 200, 100, 0};
    const uint8_t left_edges[4] = {1, 0, 1, 1}, right_edges[4] = {0, 1, 1, 1};
    engine::set_seam_window(7, left, left_edges);
    snapped({40, 30, 100, 50});
    engine::set_seam_window(7, right, right_edges);
    snapped({100, beyond, 160, 80});
    engine::clear_seam_window();
    engine::reported_error_counts(2, &errors, &raw);
    EXPECT_EQ(errors, want) << "the end beyond at y=" << beyond;
  }
}

// Where several errors cross a seam at one point (their cuts rounded to one
// point), each end meets one end beyond: the errors stay apart.  A piece
// that the output reduced to nothing counts for nothing, yet the pieces it
// lay between are one error through it; a failed panel takes it back.
TEST_F(OutcountsTest, ErrorsCrossingASeamAtOnePointStayApart) {
  engine::alloc_error_counts(true);
  actions({{4, 2}});
  auto nothing = [](std::initializer_list<int32_t> xy) {
    const std::vector<int32_t> p(xy);
    engine::note_uncounted_error_piece(2, 2, int32_t(p.size() / 2), p.data(), 1);
  };
  // Two panels of cell 7 with the seam x=100 between them.
  const int32_t left[4] = {0, 100, 50, 0}, right[4] = {100, 200, 50, 0};
  const uint8_t left_edges[4] = {1, 0, 1, 1}, right_edges[4] = {0, 1, 1, 1};
  // A cross whose arms meet on the seam: two errors.
  engine::set_seam_window(7, left, left_edges);
  write_error({50, 0, 100, 25});
  write_error({50, 50, 100, 25});
  engine::set_seam_window(7, right, right_edges);
  write_error({100, 25, 150, 0});
  write_error({100, 25, 150, 50});
  EXPECT_EQ(errors(), 2);
  // A thin wedge whose point the right panel reduced away: one error.
  engine::set_seam_window(7, left, left_edges);
  write_error({60, 40, 100, 30});
  write_error({60, 41, 100, 30});
  engine::save_output_counts();
  engine::set_seam_window(7, right, right_edges);
  nothing({100, 30, 104, 29, 100, 30});
  EXPECT_EQ(errors(), 3);
  engine::restore_output_counts();
  EXPECT_EQ(errors(), 4) << "the failed panel's piece is taken back";
  engine::set_seam_window(7, right, right_edges);
  nothing({100, 30, 104, 29, 100, 30});
  engine::clear_seam_window();
  EXPECT_EQ(errors(), 3);
  EXPECT_EQ(engine::get_error_count(2), 6) << "the tables keep every item written";
}

// The written points lie on the output grid: where the panels on the two
// sides of a seam rounded one cut each its own way, the ends lie one step of
// that grid apart, and go on in one another; two steps apart they are two
// errors' ends.
TEST_F(OutcountsTest, EndsOneGridStepApartOnASeamMeet) {
  using Items = std::vector<std::vector<int32_t>>;  // the items of one figure
  struct Case {
    const char* what;
    std::vector<Items> left, right;
    int64_t errors;
  } const cases[] = {
      {"a line cut at the same point", {{{0, 0, 1600, 800}}}, {{{1600, 800, 3200, 1600}}}, 1},
      {"a line whose cut the panels rounded a step apart", {{{0, 0, 1600, 800}}}, {{{1600, 816, 3200, 1600}}}, 1},
      {"the same, the other way along the seam", {{{0, 0, 1600, 800}}}, {{{1600, 784, 3200, 1600}}}, 1},
      {"a thin V whose point beyond the seam is written as a line out and back",
       {{{0, 0, 1600, 800}}, {{0, 16, 1600, 800}}},
       {{{1600, 816, 1904, 832}, {1904, 832, 1600, 816}}},
       1},
      {"two lines ending two steps apart", {{{0, 0, 1600, 800}}}, {{{1600, 832, 3200, 1600}}}, 2},
  };
  const int32_t left[4] = {0, 1600, 1600, 0}, right[4] = {1600, 3200, 1600, 0};
  const uint8_t left_edges[4] = {1, 0, 1, 1}, right_edges[4] = {0, 1, 1, 1};
  for (const Case& c : cases) {
    engine::reset_outcounts();
    engine::alloc_error_counts(true);
    actions({{4, 2}});
    auto panel = [](const int32_t* window, const uint8_t* edges, const std::vector<Items>& figures) {
      write_panel(window, edges, figures, 16);
    };
    panel(left, left_edges, c.left);
    panel(right, right_edges, c.right);
    engine::clear_seam_window();
    EXPECT_EQ(errors(), c.errors) << c.what;
  }
}

// A polygon error cut by a seam along its edge: the pieces on either side
// meet where their edges on the seam overlap, though no corner of one lies
// on a corner of the other; edges that only touch end to end stay apart.
TEST_F(OutcountsTest, PolygonPiecesMeetWhereTheirEdgesOnASeamOverlap) {
  engine::alloc_error_counts(true);
  actions({{4, 2}});
  // Two panels of cell 7 with the seam y=50 between them.
  const int32_t upper[4] = {0, 200, 100, 50}, lower[4] = {0, 200, 50, 0};
  const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_edges[4] = {1, 1, 0, 1};
  // A wide bar above the seam with a narrow foot below it; another bar
  // with a figure below that starts beyond its end.
  engine::set_seam_window(7, upper, upper_edges);
  write_error({10, 80, 90, 80, 90, 50, 10, 50, 10, 80});
  write_error({110, 80, 150, 80, 150, 50, 110, 50, 110, 80});
  engine::save_output_counts();
  engine::set_seam_window(7, lower, lower_edges);
  write_error({30, 50, 40, 50, 40, 20, 30, 20, 30, 50});
  write_error({155, 50, 170, 50, 170, 20, 155, 20, 155, 50});
  EXPECT_EQ(errors(), 3);
  // A panel that fails takes its edges back.
  engine::restore_output_counts();
  EXPECT_EQ(errors(), 2);
  engine::set_seam_window(7, lower, lower_edges);
  write_error({60, 50, 70, 50, 70, 20, 60, 20, 60, 50});
  engine::clear_seam_window();
  EXPECT_EQ(errors(), 2);
}

// A line that ends on a seam where another error crosses it (a T whose stem
// runs along the seam) is written by one panel joined to the crossing error
// as an L with its corner on the seam: still two errors.  Where the panels
// on the two sides write one line along the seam as Ls at its two ends, that
// line is one error, and so is a U whose bottom lies on the seam, written
// in pieces where a line crosses the seam at its corner.  A true corner on
// the seam, a crossing of two errors, and two Vs whose points touch there,
// count as before.  A line that runs along the seam to a point, goes round
// below and comes back to the point as a V is one error: the run beyond the
// V's point is the copy of the line's own run, no third leg.
TEST_F(OutcountsTest, AnErrorEndingOnACrossingErrorAtASeamCountsApart) {
  struct Case {
    const char* what;
    Figures upper, lower;
    bool lower_first;
    int64_t errors;
  } const cases[] = {
      {"a T, the stem joined to the crossing line above", {{20, 50, 60, 50, 60, 70}}, {{60, 50, 60, 30}, {20, 50, 60, 50}},
       false, 2},
      {"the same T, the panel below written first", {{20, 50, 60, 50, 60, 70}}, {{60, 50, 60, 30}, {20, 50, 60, 50}},
       true, 2},
      {"a T, the stem joined to the crossing line below", {{60, 70, 60, 50}, {60, 50, 20, 50}},
       {{20, 50, 60, 50, 60, 30}}, false, 2},
      {"a T with an L on both sides", {{20, 50, 60, 50, 60, 70}}, {{20, 50, 60, 50, 60, 30}}, false, 2},
      {"an L whose corner lies on the seam", {{20, 70, 20, 50, 60, 50}}, {{20, 50, 60, 50}}, false, 1},
      {"a line that turns onto the seam", {{20, 50, 60, 50}}, {{60, 30, 60, 50, 20, 50}}, false, 1},
      {"two errors crossing, an L above only", {{20, 50, 60, 50, 60, 70}, {60, 50, 100, 50}},
       {{60, 50, 60, 30}, {20, 50, 100, 50}}, false, 2},
      {"two Vs whose points touch on the seam, both opening to the right", {{90, 58, 60, 50, 84, 57}},
       {{90, 42, 60, 50, 84, 43}}, false, 2},
      {"a line cut where the point of a V touches it, a leg of the V a few degrees off the line",
       {{130, 70, 100, 50, 104, 90}, {100, 50, 100, 90}}, {{100, 50, 100, 10}}, false, 2},
      {"the line and the V, the panel below written first", {{130, 70, 100, 50, 104, 90}, {100, 50, 100, 90}},
       {{100, 50, 100, 10}}, true, 2},
      {"a V whose point lies on the seam where a line below runs on along it", {{70, 60, 100, 50, 80, 80}},
       {{100, 50, 120, 50}}, false, 2},
      {"the V on the line along the seam, the panel below written first", {{70, 60, 100, 50, 80, 80}},
       {{100, 50, 120, 50}}, true, 2},
      {"the same, one of the V's legs going on along the seam and up again beyond",
       {{70, 60, 100, 50, 80, 80}, {120, 50, 130, 70}}, {{100, 50, 120, 50}}, false, 2},
      {"a line along the seam to a point, round below and back to the point as a V", {{50, 50, 60, 50}},
       {{60, 50, 50, 50, 60, 40, 50, 30, 40, 40, 50, 50, 50, 40}}, false, 1},
      {"the line coming back as a V, the panel below written first", {{50, 50, 60, 50}},
       {{60, 50, 50, 50, 60, 40, 50, 30, 40, 40, 50, 50, 50, 40}}, true, 1},
      // Four ends at one point, which pair up into one figure: the line from
      // above goes on in the ring's first leg below, the ring's last leg in
      // the line along the seam; the corner below is no T.
      {"a ring below whose corner on the seam a line from above and a line along the seam end at",
       {{60, 70, 60, 50}, {80, 70, 80, 50, 60, 50}}, {{60, 50, 50, 40, 60, 30, 70, 40, 60, 50, 80, 50}}, false, 1},
      {"the ring and the lines, the panel below written first", {{60, 70, 60, 50}, {80, 70, 80, 50, 60, 50}},
       {{60, 50, 50, 40, 60, 30, 70, 40, 60, 50, 80, 50}}, true, 1},
      // (100,40) (100,50) (60,50) (60,80) (20,80) (20,40) (0,40) and a line
      // (90,20) (30,80) through its corner on the seam: above, the corner's
      // leg up and the line's leg beyond are written as one V, and the part
      // along the seam apart.
      {"a line through the corner of an error where it leaves the seam",
       {{20, 50, 20, 80, 60, 80, 60, 50, 30, 80}, {60, 50, 100, 50}},
       {{20, 50, 20, 40, 0, 40}, {90, 20, 60, 50}, {100, 40, 100, 50, 60, 50}}, false, 2},
      {"the line through the corner, the panel below written first",
       {{20, 50, 20, 80, 60, 80, 60, 50, 30, 80}, {60, 50, 100, 50}},
       {{20, 50, 20, 40, 0, 40}, {90, 20, 60, 50}, {100, 40, 100, 50, 60, 50}}, true, 2},
      // (20,30) (20,70) and (60,30) (60,70) crossing the seam, and a line
      // along it between them: above, the line along the seam is written
      // with the right one as an L, below with the left one.
      {"a line along the seam between two crossing lines, an L of it on each side",
       {{20, 70, 20, 50}, {60, 70, 60, 50, 20, 50}}, {{20, 30, 20, 50, 60, 50}, {60, 50, 60, 30}}, false, 3},
      {"the same, the panel below written first", {{20, 70, 20, 50}, {60, 70, 60, 50, 20, 50}},
       {{20, 30, 20, 50, 60, 50}, {60, 50, 60, 30}}, true, 3},
      // A U (20,80) (20,50) (40,50) (40,80) with its bottom on the seam, and
      // (10,20) (30,80) crossing the seam at its corner: above, the three
      // legs at the corner are written apart.
      {"a line crossing the seam at a corner of a U whose bottom lies on it",
       {{20, 80, 20, 50}, {40, 80, 40, 50, 20, 50}, {20, 50, 30, 80}}, {{20, 50, 10, 20}, {20, 50, 40, 50}}, false,
       2},
      {"the U and the line, the panel below written first",
       {{20, 80, 20, 50}, {40, 80, 40, 50, 20, 50}, {20, 50, 30, 80}}, {{20, 50, 10, 20}, {20, 50, 40, 50}}, true,
       2},
      // (40,90) (120,10) and (120,90) (40,10) crossing on the seam: above,
      // their legs are written as one V, below apart.
      {"two lines crossing on the seam, one V above", {{40, 90, 80, 50, 120, 90}}, {{80, 50, 120, 10}, {80, 50, 40, 10}},
       false, 2},
      {"the crossing lines, the panel below written first", {{40, 90, 80, 50, 120, 90}},
       {{80, 50, 120, 10}, {80, 50, 40, 10}}, true, 2},
      // A V (40,40) (80,50) (60,90) with its point on the seam and a line
      // (80,90) (80,10) through it: below, the V's leg and the line are
      // written as one V, above apart.
      {"a V whose point a line crosses on the seam, one V below", {{80, 90, 80, 50}, {60, 90, 80, 50}},
       {{40, 40, 80, 50, 80, 10}}, false, 2},
      {"the V and the line, the panel below written first", {{80, 90, 80, 50}, {60, 90, 80, 50}},
       {{40, 40, 80, 50, 80, 10}}, true, 2},
      // A V (78,90) (80,50) (50,70) above the seam, its point on the seam on
      // a line (80,90) (80,20) (120,20): above, the three legs at the point
      // are written apart, and the V's two legs are one error.  Where the
      // line goes on straight below, the V's leg beside it is a fold's leg.
      {"a V whose point touches the seam on a line crossing it, its legs written apart above",
       {{80, 90, 80, 50}, {78, 90, 80, 50}, {50, 70, 80, 50}}, {{80, 50, 80, 20, 120, 20}}, false, 2},
      {"the V on the crossing line, the panel below written first",
       {{80, 90, 80, 50}, {78, 90, 80, 50}, {50, 70, 80, 50}}, {{80, 50, 80, 20, 120, 20}}, true, 2},
      {"the V's legs further from the line", {{80, 90, 80, 50}, {60, 90, 80, 50}, {50, 70, 80, 50}},
       {{80, 50, 80, 20, 120, 20}}, false, 2},
      {"the V beside a line going on straight below", {{80, 90, 80, 50}, {78, 90, 80, 50}, {50, 70, 80, 50}},
       {{80, 50, 80, 10}}, false, 2},
      // A ring (40,50) (50,40) (60,50) (70,40) (80,50) (80,60) (40,60) whose
      // corner (60,50) lies on the seam, a line (60,80) (60,20) through that
      // corner and a line (50,50) (60,50) along the seam ending there: below,
      // the ring's leg from the left and the line's leg down are written as
      // one V, so that the ring's pieces, closing round above, join the line.
      {"a ring whose corner on the seam a line crosses, a line along the seam ending there",
       {{60, 80, 60, 50}, {40, 50, 40, 60, 80, 60, 80, 50}, {50, 50, 60, 50}},
       {{40, 50, 50, 40, 60, 50, 60, 20}, {60, 50, 70, 40, 80, 50}, {50, 50, 60, 50}}, false, 3},
      {"the ring and the lines, the panel below written first",
       {{60, 80, 60, 50}, {40, 50, 40, 60, 80, 60, 80, 50}, {50, 50, 60, 50}},
       {{40, 50, 50, 40, 60, 50, 60, 20}, {60, 50, 70, 40, 80, 50}, {50, 50, 60, 50}}, true, 3},
      {"the ring and the crossing line without the line along the seam",
       {{60, 80, 60, 50}, {40, 50, 40, 60, 80, 60, 80, 50}},
       {{40, 50, 50, 40, 60, 50, 60, 20}, {60, 50, 70, 40, 80, 50}}, false, 2},
      // (100,10) (40,10) (40,50) (100,50), its top on the seam, and a line
      // (70,20) (40,50) ending at its corner: the panel above writes the top
      // as a line along the seam, which goes on in the corner below, not in
      // the line.
      {"a line ending at the corner of an error whose edge lies on the seam", {{40, 50, 100, 50}},
       {{70, 20, 40, 50}, {100, 10, 40, 10, 40, 50, 100, 50}}, false, 2},
      {"the same, the panel below written first", {{40, 50, 100, 50}},
       {{70, 20, 40, 50}, {100, 10, 40, 10, 40, 50, 100, 50}}, true, 2},
  };
  // Two panels of cell 7 with the seam y=50 between them.
  const int32_t upper[4] = {0, 200, 100, 50}, lower[4] = {0, 200, 50, 0};
  const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_edges[4] = {1, 1, 0, 1};
  for (const Case& c : cases)
    EXPECT_EQ(errors_of({upper, upper_edges}, c.upper, {lower, lower_edges}, c.lower, c.lower_first), c.errors)
        << c.what;
}

// A ring of error lines that a seam cuts at two of its corners: the piece
// on each side runs from one corner out and back to the other, and the two
// close at both corners, whichever met first.  A line ending at one of those
// corners from one side is an error of its own, as in one panel, though it
// leaves the corner more nearly opposite the piece across than the ring's
// own piece does.  A loop above the seam whose piece below closes at one
// point and goes on straight down from the other, where a line along the
// seam (written by the panels on both sides) ends: one panel carries the
// line down through the point and turns the loop's other leg onto the line
// along the seam, one error.  So is a line that starts on the seam, runs
// along it, goes round below and comes up through its own start: the piece
// below closes there like a ring, and its leg up goes on in the line above.
TEST_F(OutcountsTest, ARingTheSeamCutsAtTwoCornersClosesAcrossIt) {
  const SeamCase cases[] = {
      {"the ring alone", {{{40, 50, 60, 70, 80, 50}}}, {{{80, 50, 60, 30, 40, 50}}}, false, 1},
      {"a line ending on the ring's corner from above", {{{40, 50, 60, 70, 80, 50}}, {{80, 90, 80, 50}}},
       {{{80, 50, 60, 30, 40, 50}}}, false, 2},
      {"the same, the panel below written first", {{{40, 50, 60, 70, 80, 50}}, {{80, 90, 80, 50}}},
       {{{80, 50, 60, 30, 40, 50}}}, true, 2},
      {"the same, the line written before the ring", {{{80, 90, 80, 50}}, {{80, 50, 60, 70, 40, 50}}},
       {{{40, 50, 60, 30, 80, 50}}}, false, 2},
      {"the loop going on down below its corner, a line along the seam there",
       {{{40, 50, 40, 70, 50, 70, 60, 60, 60, 50}}, {{0, 50, 60, 50}}},
       {{{40, 50, 40, 40, 50, 40, 60, 50}, {60, 50, 60, 10}}, {{0, 50, 60, 50}}}, false, 1},
      {"the same, the panel below written first", {{{40, 50, 40, 70, 50, 70, 60, 60, 60, 50}}, {{0, 50, 60, 50}}},
       {{{40, 50, 40, 40, 50, 40, 60, 50}, {60, 50, 60, 10}}, {{0, 50, 60, 50}}}, true, 1},
      {"a line from a point of the seam along it, round below and up through that point",
       {{{60, 50, 60, 70, 20, 70}}, {{40, 50, 60, 50}}}, {{{40, 50, 40, 20, 60, 20, 60, 50, 40, 50}}}, false, 1},
      {"the same, the panel below written first", {{{60, 50, 60, 70, 20, 70}}, {{40, 50, 60, 50}}},
       {{{40, 50, 40, 20, 60, 20, 60, 50, 40, 50}}}, true, 1},
  };
  expect_seam_cases(cases);
}

// A figure whose end touches its own line at a point of a seam: the panel
// below writes the end's leg and the line's part below joined with a corner
// there, and the line goes on above.  The figure runs round through a
// panel beside from the one part to the other: one error, as in one panel.
// Without that way round, the corner is a V with a line going on from its
// point: two errors.  Nor do two lines crossing at the seam point, written
// there as Vs (below as one line out and back, its legs rounded together),
// run round where the two legs meet the panel beside at one point.
TEST_F(OutcountsTest, AFigureTouchingItsOwnLineOnASeamIsOneError) {
  using Items = std::vector<std::vector<int32_t>>;  // the items of one figure
  struct Case {
    const char* what;
    std::vector<Items> upper, lower_left, lower_right;
    bool upper_last;
    int64_t errors;
  } const cases[] = {
      {"the end's leg goes round to the line through the panel beside", {{{60, 70, 60, 50}}},
       {{{50, 40, 40, 30, 50, 30}}}, {{{50, 40, 60, 50, 60, 30, 50, 30}}}, false, 1},
      {"a V with a line going on from its point", {{{60, 70, 60, 50}}}, {{{50, 40, 40, 30}}},
       {{{50, 40, 60, 50, 60, 30, 50, 30}}}, false, 2},
      {"two lines crossing at the seam point", {{{70, 70, 60, 50, 72, 70}}}, {{{50, 40, 40, 30}}, {{50, 40, 42, 30}}},
       {{{50, 40, 60, 50}, {60, 50, 50, 40}}}, true, 2},
  };
  // Cell 7 cut at y=50, and below it at x=50.
  const int32_t upper[4] = {0, 200, 100, 50}, lower_left[4] = {0, 50, 50, 0}, lower_right[4] = {50, 200, 50, 0};
  const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_left_edges[4] = {1, 0, 0, 1}, lower_right_edges[4] = {0, 1, 0, 1};
  for (const Case& c : cases) {
    engine::reset_outcounts();
    engine::alloc_error_counts(true);
    actions({{4, 2}});
    auto panel = [](const int32_t* window, const uint8_t* edges, const std::vector<Items>& figures) {
      write_panel(window, edges, figures);
    };
    if (!c.upper_last) panel(upper, upper_edges, c.upper);
    panel(lower_left, lower_left_edges, c.lower_left);
    panel(lower_right, lower_right_edges, c.lower_right);
    if (c.upper_last) panel(upper, upper_edges, c.upper);
    engine::clear_seam_window();
    EXPECT_EQ(errors(), c.errors) << c.what;
  }
}

// A thin V whose point lies beyond a seam: both legs cut at one rounded
// point, the point written beyond as one short line.  The legs are one error
// with it, in whichever order the panels come; two errors written over one
// another, a line that goes on across another seam, and two pieces leaving
// the point along one leg and parting beyond it (a V folded on the near side,
// its point crossed by another error and the legs paired anew there), are
// not a V; legs that round onto one line are, but not an error that ends at
// the seam on another's line and runs along it beyond, where that line turns
// away on the far side instead of coming back, nor a V whose point touches
// the seam, its legs leaving on one side the way a line beside it does.  A
// V whose point lies on a line crossing the seam, one leg written with that
// line and the other apart, is two errors, not a T's three.
// Polygon errors that abut on a seam, written apart on one side and as one
// figure on the other, are two errors still; a polygon that touches itself
// at a point of the seam is one.  Polygons that touch one another at a
// corner on the seam, not cut by it, are two, and so are such a polygon and
// a piece that the seam cut at that corner; a line that goes on from such a
// corner is one error with its figure.  A polygon whose edge lies on the
// seam, written by the panel across as a line along it, goes on in that
// line, not in another error's line that crosses the seam at its corner.
// Errors folded and abutting at the seam x=100 between two panels of cell 7
// (the left panel's left edge a seam too), and what they count.
struct FoldCase {
  const char* what;
  std::vector<std::vector<int32_t>> left, right;
  bool right_first;
  int64_t errors;
};
std::vector<FoldCase> fold_cases() {
  return {
      {"a V whose point lies left of the seam", {{100, 50, 40, 46}}, {{100, 50, 160, 54}, {100, 50, 190, 56}}, false, 1},
      {"the same V, the right panel first", {{100, 50, 40, 46}}, {{100, 50, 160, 54}, {100, 50, 190, 56}}, true, 1},
      {"two errors over one another", {{40, 46, 100, 50}, {40, 46, 100, 50}},
       {{100, 50, 160, 54}, {100, 50, 190, 56}}, false, 2},
      {"two errors over one another, the right panel first", {{40, 46, 100, 50}, {40, 46, 100, 50}},
       {{100, 50, 160, 54}, {100, 50, 190, 56}}, true, 2},
      {"a line across the left panel", {{10, 48, 100, 50}}, {{100, 50, 160, 54}, {100, 50, 190, 56}}, false, 2},
      {"a V folded right of the seam whose point another error crosses", {{40, 46, 100, 50}},
       {{100, 50, 160, 54, 160, 90}, {100, 50, 160, 54, 190, 30}}, false, 2},
      {"the same, the right panel first", {{40, 46, 100, 50}},
       {{100, 50, 160, 54, 160, 90}, {100, 50, 160, 54, 190, 30}}, true, 2},
      {"a V so thin that its legs right of the seam round onto one line", {{40, 46, 100, 50}},
       {{100, 50, 160, 54}, {100, 50, 160, 54}}, false, 1},
      {"the same, going on alike beyond the first leg", {{40, 46, 100, 50}},
       {{100, 50, 160, 54, 100, 58}, {100, 50, 160, 54, 100, 58}}, false, 1},
      {"two polygons abutting, one figure on the left", {{60, 10, 100, 10, 100, 50, 60, 50, 60, 10}},
       {{100, 10, 140, 10, 140, 30, 100, 30, 100, 10}, {100, 30, 140, 30, 140, 50, 100, 50, 100, 30}}, false, 2},
      {"the same, the right panel first", {{60, 10, 100, 10, 100, 50, 60, 50, 60, 10}},
       {{100, 10, 140, 10, 140, 30, 100, 30, 100, 10}, {100, 30, 140, 30, 140, 50, 100, 50, 100, 30}}, true, 2},
      {"a polygon touching itself on the seam", {{60, 10, 100, 10, 100, 50, 60, 50, 60, 10}},
       {{100, 10, 140, 10, 100, 30, 100, 10}, {100, 30, 140, 50, 100, 50, 100, 30}}, false, 1},
      {"a U whose arms the seam parts", {{60, 10, 100, 10, 100, 50, 60, 50, 60, 10}},
       {{100, 10, 140, 10, 140, 20, 100, 20, 100, 10}, {100, 40, 140, 40, 140, 50, 100, 50, 100, 40}}, false, 1},
      {"two polygons touching at a corner on the seam", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30}},
       {{100, 30, 120, 20, 120, 40, 100, 30}}, false, 2},
      {"the same, the right panel first", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30}},
       {{100, 30, 120, 20, 120, 40, 100, 30}}, true, 2},
      {"a polygon touching the seam at a corner where another is cut", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30}},
       {{100, 20, 120, 20, 120, 40, 100, 40, 100, 20}}, false, 2},
      {"a polygon touching the seam at the corner of a piece cut by it", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30}},
       {{100, 30, 120, 30, 120, 40, 100, 40, 100, 30}}, false, 2},
      {"a polygon touching the seam at a corner where a line crosses it", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30},
       {60, 30, 100, 30}}, {{100, 30, 150, 30}}, false, 2},
      {"the polygon and the line, the right panel first", {{80, 30, 90, 20, 100, 30, 90, 40, 80, 30}, {60, 30, 100, 30}},
       {{100, 30, 150, 30}}, true, 2},
      {"a polygon cut by the seam at a corner where another cut by it touches it",
       {{60, 30, 100, 30, 100, 50, 60, 50, 60, 30}, {100, 30, 90, 20, 100, 10, 100, 30}},
       {{100, 50, 100, 30, 140, 30, 140, 50, 100, 50}, {100, 30, 100, 10, 110, 20, 100, 30}}, false, 2},
      {"the two cut polygons, the right panel first",
       {{60, 30, 100, 30, 100, 50, 60, 50, 60, 30}, {100, 30, 90, 20, 100, 10, 100, 30}},
       {{100, 50, 100, 30, 140, 30, 140, 50, 100, 50}, {100, 30, 100, 10, 110, 20, 100, 30}}, true, 2},
      {"a ring of lines touching the seam at a corner, a line going on from it beyond",
       {{60, 20, 100, 30, 60, 40, 60, 20}}, {{100, 30, 150, 30}}, false, 1},
      {"an error ending at the seam on another's line, the two along one another beyond",
       {{100, 50, 40, 20, 90, 10}}, {{100, 50, 160, 80}, {100, 50, 130, 65}}, false, 2},
      {"the same, the right panel first", {{100, 50, 40, 20, 90, 10}}, {{100, 50, 160, 80}, {100, 50, 130, 65}},
       true, 2},
      {"a V whose point touches the seam where a line beside it goes on across",
       {{60, 40, 100, 50, 60, 60}, {40, 50, 100, 50}}, {{100, 50, 160, 50}}, false, 2},
      {"the same, the right panel first", {{60, 40, 100, 50, 60, 60}, {40, 50, 100, 50}}, {{100, 50, 160, 50}},
       true, 2},
      {"a V whose point lies on a line crossing the seam, one leg written with that line",
       {{40, 50, 100, 50, 60, 30}, {100, 50, 60, 70}}, {{100, 50, 160, 50}}, false, 2},
      {"the same, the lone leg first", {{100, 50, 60, 70}, {40, 50, 100, 50, 60, 30}}, {{100, 50, 160, 50}}, false,
       2},
      {"the same, the right panel first", {{40, 50, 100, 50, 60, 30}, {100, 50, 60, 70}}, {{100, 50, 160, 50}},
       true, 2},
      {"a polygon with an edge on the seam, a line crossing the seam at its corner",
       {{60, 70, 100, 30}, {100, 30, 100, 50}}, {{100, 30, 130, 0}, {100, 30, 120, 30, 120, 50, 100, 50, 100, 30}},
       false, 2},
      {"the same, the polygon first", {{60, 70, 100, 30}, {100, 30, 100, 50}},
       {{100, 30, 120, 30, 120, 50, 100, 50, 100, 30}, {100, 30, 130, 0}}, false, 2},
      {"the same, the right panel first", {{60, 70, 100, 30}, {100, 30, 100, 50}},
       {{100, 30, 130, 0}, {100, 30, 120, 30, 120, 50, 100, 50, 100, 30}}, true, 2},
  };
}

TEST_F(OutcountsTest, FoldedAndAbuttingErrorsAtASeamCountAsInOnePanel) {
  const std::vector<FoldCase> cases = fold_cases();
  // Two panels of cell 7 with the seam x=100 between them; the left one's
  // left edge is a seam too.
  const int32_t left[4] = {10, 100, 100, 0}, right[4] = {100, 200, 100, 0};
  const uint8_t left_edges[4] = {0, 0, 1, 1}, right_edges[4] = {0, 1, 1, 1};
  for (const FoldCase& c : cases)
    EXPECT_EQ(errors_of({left, left_edges}, c.left, {right, right_edges}, c.right, c.right_first), c.errors)
        << c.what;
}

// The totals are asked for after every action of every panel, and each
// operation's count is worked out again only once its ends changed: with
// each of the cases above an operation of its own in one run, asked for
// after every action, after a panel that failed and was taken back, and
// once more at the end, every operation still counts as it does alone.
TEST_F(OutcountsTest, CountsAskedForAfterEveryActionAgreeWithCountsAskedOnce) {
  std::vector<FoldCase> cases;
  for (const FoldCase& c : fold_cases())
    if (!c.right_first) cases.push_back(c);
  engine::rule_load.largest_operation = int32_t(cases.size()) + 1;
  engine::alloc_error_counts(true);
  engine::loaded_rules.ACTIONS = runtime::create_virtual_array("ACTIONS", int(sizeof(rf::Action)));
  for (size_t k = 0; k < cases.size(); ++k) {
    rf::Action a{};
    a.opcode = 4;
    a.operation_number = int16_t(k + 1);
    runtime::add_item(engine::loaded_rules.ACTIONS, &a, "t");
  }
  const int32_t left[4] = {10, 100, 100, 0}, right[4] = {100, 200, 100, 0};
  const uint8_t left_edges[4] = {0, 0, 1, 1}, right_edges[4] = {0, 1, 1, 1};
  int64_t asked = 0;
  const auto panel = [&](const int32_t* window, const uint8_t* edges, bool right_side) {
    engine::set_seam_window(7, window, edges);
    for (size_t k = 0; k < cases.size(); ++k) {
      for (const std::vector<int32_t>& f : right_side ? cases[k].right : cases[k].left) {
        engine::count_output_item(int16_t(k + 1), 2);
        engine::note_error_piece(int16_t(k + 1), 2, int32_t(f.size() / 2), f.data(), 1);
      }
      engine::sum_error_counts(&asked, nullptr);
    }
  };
  const auto each = [&] {
    std::vector<int64_t> got;
    for (size_t k = 0; k < cases.size(); ++k) {
      int64_t errors = -1, raw = -1;
      engine::reported_error_counts(int16_t(k + 1), &errors, &raw);
      got.push_back(errors);
    }
    return got;
  };
  panel(left, left_edges, false);
  const std::vector<int64_t> left_alone = each();
  // The right panel fails once, after its every action was counted: its
  // pieces taken back, the counts are the left panel's again.
  engine::save_output_counts();
  panel(right, right_edges, true);
  engine::restore_output_counts();
  EXPECT_EQ(each(), left_alone);
  panel(right, right_edges, true);
  engine::clear_seam_window();
  int64_t want = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    int64_t errors = -1, raw = -1;
    engine::reported_error_counts(int16_t(k + 1), &errors, &raw);
    EXPECT_EQ(errors, cases[k].errors) << cases[k].what;
    want += cases[k].errors;
  }
  int64_t total = -1;
  engine::sum_error_counts(&total, nullptr);
  EXPECT_EQ(total, want);
}

// Where a vertical and a horizontal seam cross, each panel of the four
// around the point writes the parts of lines lying on its seams: a line
// along one seam and a line along the other that cross there stay two
// errors, and a line along a seam goes on in its copy beyond the crossing
// seam, in the corner where it turns off, and in the legs that leave the
// seam from its ends where only one side writes it.  A line ending at the
// crossing on a line along a seam is an error of its own, whichever copy of
// that line lies across; a line through the crossing goes on in the panel
// diagonally across.
TEST_F(OutcountsTest, LinesAlongTwoSeamsCrossingAtACornerOfFourPanelsStayApart) {
  using Items = std::vector<std::vector<int32_t>>;  // the items of one figure
  struct Case {
    const char* what;
    std::vector<Items> upper_left, upper_right, lower_left, lower_right;
    int64_t errors;
  } const cases[] = {
      // (110,20) (110,40) (100,40) (100,60) (110,60) (110,80) across
      // (120,30) (80,30) (80,50) (120,50).
      {"a line along each seam, crossing at the corner",
       {{{100, 60, 100, 50}}, {{80, 50, 100, 50}}},
       {{{100, 50, 100, 60, 110, 60, 110, 80}}, {{100, 50, 120, 50}}},
       {{{100, 50, 100, 40}}, {{100, 30, 80, 30, 80, 50, 100, 50}}},
       {{{100, 50, 100, 40, 110, 40, 110, 20}}, {{100, 30, 120, 30}}, {{100, 50, 120, 50}}},
       2},
      {"the line along the horizontal seam alone", {{{80, 50, 100, 50}}}, {{{100, 50, 120, 50}}},
       {{{100, 30, 80, 30, 80, 50, 100, 50}}}, {{{100, 30, 120, 30}}, {{100, 50, 120, 50}}}, 1},
      {"an L along both seams, its corner at the crossing", {{{80, 50, 100, 50}}}, {},
       {{{80, 50, 100, 50, 100, 20}}}, {{{100, 50, 100, 20}}}, 1},
      {"a ring whose edge on the seam only the panel below writes", {{{20, 50, 20, 70, 40, 70, 40, 50}}}, {},
       {{{20, 50, 40, 50}}}, {}, 1},
      // (100,80) (100,20) and (60,50) (100,50): the panels left of the
      // vertical seam write the line along the horizontal one apart from
      // their copies of the line it ends on.
      {"a line along one seam ending on a line along the other, at the crossing",
       {{{100, 80, 100, 50}}, {{60, 50, 100, 50}}}, {{{100, 80, 100, 50}}},
       {{{100, 50, 100, 20}}, {{60, 50, 100, 50}}}, {{{100, 50, 100, 20}}}, 2},
      {"a line ending at the crossing on a line along the vertical seam, from below",
       {{{100, 80, 100, 50}}}, {{{100, 80, 100, 50}}}, {{{100, 50, 100, 20}}, {{60, 30, 100, 50}}},
       {{{100, 50, 100, 20}}}, 2},
      {"the same from above", {{{100, 80, 100, 50}}, {{60, 70, 100, 50}}}, {{{100, 80, 100, 50}}},
       {{{100, 50, 100, 20}}}, {{{100, 50, 100, 20}}}, 2},
      {"a line through the crossing", {{{60, 90, 100, 50}}}, {}, {}, {{{100, 50, 140, 10}}}, 1},
      // (101,90) (101,20) across (60,50) (140,50) (140,20): the copies of
      // the line along the horizontal seam that the panels left of the
      // vertical one write end at the crossing, a step of the grid from where
      // the upright crosses.
      {"a line along a seam crossing the other seam a step from an upright",
       {{{60, 50, 100, 50}}}, {{{101, 90, 101, 50}}, {{100, 50, 140, 50}}}, {{{60, 50, 100, 50}}},
       {{{101, 50, 101, 20}}, {{140, 20, 140, 50, 100, 50}}}, 2},
      // (60,30) (80,30) (100,50) (100,70) (80,90) (60,90): the run along the
      // vertical seam only the panel right of it writes.
      {"a line turning up the vertical seam at the crossing, written on its right alone",
       {{{100, 70, 80, 90, 60, 90}}}, {{{100, 70, 100, 50}}}, {{{100, 50, 80, 30, 60, 30}}}, {}, 1},
      // (60,50) (100,50) (120,70) (120,90): the run along the horizontal
      // seam only the panel below it writes.
      {"a line along the horizontal seam turning up at the crossing, written below alone", {},
       {{{100, 50, 120, 70, 120, 90}}}, {{{60, 50, 100, 50}}}, {}, 1},
  };
  // Cell 7 cut at x=100 and at y=50; the panels above first, left to right.
  const int32_t upper_left[4] = {0, 100, 100, 50}, upper_right[4] = {100, 200, 100, 50};
  const int32_t lower_left[4] = {0, 100, 50, 0}, lower_right[4] = {100, 200, 50, 0};
  const uint8_t upper_left_edges[4] = {1, 0, 1, 0}, upper_right_edges[4] = {0, 1, 1, 0};
  const uint8_t lower_left_edges[4] = {1, 0, 0, 1}, lower_right_edges[4] = {0, 1, 0, 1};
  for (const Case& c : cases) {
    engine::reset_outcounts();
    engine::alloc_error_counts(true);
    actions({{4, 2}});
    write_panel(upper_left, upper_left_edges, c.upper_left);
    write_panel(upper_right, upper_right_edges, c.upper_right);
    write_panel(lower_left, lower_left_edges, c.lower_left);
    write_panel(lower_right, lower_right_edges, c.lower_right);
    engine::clear_seam_window();
    EXPECT_EQ(errors(), c.errors) << c.what;
  }
}

// A run of an error along a seam, written by the panels on both sides, whose
// copies were joined at one end of the run: at the other end each copy goes
// on in the other, and a line of another error through that point goes on
// in its own piece beyond.  A ring below whose edge lies on the seam, a line
// through the edge's corner; a line that runs along the seam and turns up at
// the corner where another error leaves the seam nearly along it; two errors
// whose runs along the seam end a step of the grid apart, each turning off
// the seam below at its far end.  A line that comes back to its own first
// leg on the seam, the part below closed there, is one error: the corner
// below goes on in the copy of its edge and in the leg above; a ring across
// the seam with a line along the seam inside it, written below as one closed
// figure, is two, whichever panel was written first.  A run along the seam
// that turns off it at its end, where another error touches it with a
// corner, goes on in its copy there and not in a line across that leaves
// the point straight on from its turning leg: two errors.
TEST_F(OutcountsTest, ARunAlongASeamGoesOnInItsCopyAtBothEnds) {
  const SeamCase cases[] = {
      // (50,90) (50,20) (60,20) (60,50) (50,50).
      {"a line going on straight in a ring's edge below at its corner", {{{50, 90, 50, 50}}, {{50, 50, 60, 50}}},
       {{{50, 50, 50, 20, 60, 20, 60, 50, 50, 50}}}, false, 1},
      {"the same, the panel below written first", {{{50, 90, 50, 50}}, {{50, 50, 60, 50}}},
       {{{50, 50, 50, 20, 60, 20, 60, 50, 50, 50}}}, true, 1},
      {"the same, the copy of the edge written first above", {{{50, 50, 60, 50}}, {{50, 90, 50, 50}}},
       {{{50, 50, 60, 50, 60, 20, 50, 20, 50, 50}}}, false, 1},
      // (40,50) (40,60) (60,60) (60,20) (40,20) (40,50) and (40,50) (60,50).
      {"a ring the seam cuts, a line of another error along the seam across it, the panel above written first",
       {{{40, 50, 40, 60, 60, 60, 60, 50}}, {{40, 50, 60, 50}}}, {{{40, 50, 40, 20, 60, 20, 60, 50, 40, 50}}}, false, 2},
      {"the ring and the line along the seam, the panel below written first",
       {{{40, 50, 40, 60, 60, 60, 60, 50}}, {{40, 50, 60, 50}}}, {{{40, 50, 40, 20, 60, 20, 60, 50, 40, 50}}}, true, 2},
      // (20,30) (20,50) (40,50) and (41,50) (60,50).
      {"an L turning onto the seam and a line along it a step of the grid beyond its end",
       {{{20, 50, 40, 50}}, {{41, 50, 60, 50}}}, {{{20, 30, 20, 50, 40, 50}}, {{41, 50, 60, 50}}}, false, 2},
      {"the L and the line beyond it, the panel below written first", {{{20, 50, 40, 50}}, {{41, 50, 60, 50}}},
       {{{20, 30, 20, 50, 40, 50}}, {{41, 50, 60, 50}}}, true, 2},
      // (40,50) (60,30) (100,30) (80,50) (40,50) and (80,90) (80,10).
      {"a ring below with its edge on the seam, a line through the corner",
       {{{80, 90, 80, 50}}, {{40, 50, 80, 50}}}, {{{80, 50, 80, 10}}, {{40, 50, 60, 30, 100, 30, 80, 50, 40, 50}}},
       false, 2},
      {"the same, the panel below written first", {{{80, 90, 80, 50}}, {{40, 50, 80, 50}}},
       {{{80, 50, 80, 10}}, {{40, 50, 60, 30, 100, 30, 80, 50, 40, 50}}}, true, 2},
      // (90,40) (100,50) (20,50) (10,60) and (10,30) (20,30) (20,50)
      // (100,55) (80,70).
      {"a run along the seam turning up where another error leaves it nearly along it",
       {{{20, 50, 100, 55, 80, 70}}, {{100, 50, 20, 50, 10, 60}}},
       {{{90, 40, 100, 50, 20, 50}}, {{20, 50, 20, 30, 10, 30}}}, false, 2},
      {"the same, the panel below written first", {{{20, 50, 100, 55, 80, 70}}, {{100, 50, 20, 50, 10, 60}}},
       {{{90, 40, 100, 50, 20, 50}}, {{20, 50, 20, 30, 10, 30}}}, true, 2},
      // (20,40) (20,50) (40,50) and (41,50) (80,50) (90,40): two errors
      // whose runs along the seam end a step of the grid apart.
      {"runs along the seam a step apart, turning down at their far ends",
       {{{20, 50, 40, 50}}, {{41, 50, 80, 50}}}, {{{20, 40, 20, 50, 40, 50}}, {{41, 50, 80, 50, 90, 40}}}, false, 2},
      {"the same, the panel below written first", {{{20, 50, 40, 50}}, {{41, 50, 80, 50}}},
       {{{20, 40, 20, 50, 40, 50}}, {{41, 50, 80, 50, 90, 40}}}, true, 2},
      // (30,80) (30,20) (60,20) (60,50) (30,50): a line that comes back to
      // its own first leg at the seam, closed below it.
      {"a line ending on its own leg at the seam",
       {{{30, 80, 30, 50}}, {{60, 50, 30, 50}}}, {{{30, 50, 30, 20, 60, 20, 60, 50, 30, 50}}}, false, 1},
      {"the same, the panel below written first", {{{30, 80, 30, 50}}, {{60, 50, 30, 50}}},
       {{{30, 50, 30, 20, 60, 20, 60, 50, 30, 50}}}, true, 1},
      // (30,20) (30,60) (60,60) (60,20) (30,20) and (30,50) (60,50): a
      // ring across the seam and a line along the seam inside it, which the
      // panel below writes as one closed figure, the panel above first as
      // the panels of a column come.
      {"a ring across the seam, a line along the seam inside it",
       {{{30, 50, 30, 60, 60, 60, 60, 50}}, {{30, 50, 60, 50}}}, {{{30, 50, 30, 20, 60, 20, 60, 50, 30, 50}}}, false,
       2},
      {"the ring across the seam and the line inside it, the panel below written first",
       {{{30, 50, 30, 60, 60, 60, 60, 50}}, {{30, 50, 60, 50}}}, {{{30, 50, 30, 20, 60, 20, 60, 50, 30, 50}}}, true,
       2},
      // (40,70) (40,50) (60,50) (70,40) and (58,42) (60,50) (50,60): a run
      // along the seam turning down at its end, where another error touches
      // it with a corner and a line across goes on straight in its leg down.
      // The run goes on in its copy, the line from above in the other line
      // below.
      {"a run along the seam turning off it where another error's corner touches it",
       {{{40, 70, 40, 50, 60, 50}}, {{50, 60, 60, 50}}}, {{{60, 50, 58, 42}}, {{40, 50, 60, 50, 70, 40}}}, false, 2},
      {"the same, the panel below written first", {{{40, 70, 40, 50, 60, 50}}, {{50, 60, 60, 50}}},
       {{{60, 50, 58, 42}}, {{40, 50, 60, 50, 70, 40}}}, true, 2},
      {"the same, the run written before the other line below", {{{50, 60, 60, 50}}, {{40, 70, 40, 50, 60, 50}}},
       {{{40, 50, 60, 50, 70, 40}}, {{60, 50, 58, 42}}}, true, 2},
  };
  expect_seam_cases(cases);
}

// A figure written in two items that part at a point of a seam (where it
// turns back) has its corner there as in one item: five lines ending at one
// point of a seam, a V in two items above it and a V in two items and a line
// below, are three errors as in one panel; a V so written above and a line
// below, two; the V alone, one.  A line that the seam cuts where the point of
// a V so written touches it goes on in its own piece, not in the V, whichever
// side of the seam the V lies on: two errors.
TEST_F(OutcountsTest, AFigureInItemsPartingOnASeamHasItsCornerThere) {
  using Items = std::vector<std::vector<int32_t>>;  // the items of one figure
  struct Case {
    const char* what;
    std::vector<Items> upper, lower;
    int64_t errors;
  } const cases[] = {
      {"five lines at one point", {{{60, 70, 100, 50}, {100, 50, 70, 75}}},
       {{{60, 30, 100, 50}, {100, 50, 70, 25}}, {{100, 50, 65, 28}}}, 3},
      {"a V above and a line below", {{{60, 70, 100, 50}, {100, 50, 70, 75}}}, {{{100, 50, 65, 28}}}, 2},
      {"the V alone", {{{60, 70, 100, 50}, {100, 50, 70, 75}}}, {}, 1},
      {"an L through the point of a V below", {{{100, 50, 100, 80, 130, 80}}},
       {{{86, 29, 100, 50}, {100, 50, 92, 35}}, {{100, 50, 100, 43}}}, 2},
      {"an L through the point of a V above", {{{86, 71, 100, 50}, {100, 50, 92, 65}}, {{100, 50, 100, 57}}},
       {{{100, 50, 100, 20, 130, 20}}}, 2},
  };
  const int32_t upper[4] = {0, 200, 100, 50}, lower[4] = {0, 200, 50, 0};
  const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_edges[4] = {1, 1, 0, 1};
  for (const Case& c : cases)
    EXPECT_EQ(errors_of({upper, upper_edges}, c.upper, {lower, lower_edges}, c.lower, false), c.errors) << c.what;
}

// An open error line that a seam cut at two points rounded onto one, so that
// the piece on one side ends where it began: its two ends there go on in
// the two pieces beyond, one error as in one panel, though its points close
// like a ring's.
TEST_F(OutcountsTest, AnOpenLineEndingWhereItBeganOnASeamHasTwoEnds) {
  engine::alloc_error_counts(true);
  actions({{4, 2}});
  const int32_t upper[4] = {0, 200, 100, 50}, lower[4] = {0, 200, 50, 0};
  const uint8_t upper_edges[4] = {1, 1, 1, 0}, lower_edges[4] = {1, 1, 0, 1};
  // (60,60) (60,50) (70,50) (72,45) (40,60), its last leg crossing the seam
  // where the rounding puts the second point.
  write_panel(upper, upper_edges, {{{60, 60, 60, 50}}, {{60, 50, 40, 60}}});
  engine::set_seam_window(7, lower, lower_edges);
  const std::vector<int32_t> below = {60, 50, 70, 50, 72, 45, 60, 50};
  engine::count_output_item(2, 2);
  engine::note_error_line_piece(2, 2, int32_t(below.size() / 2), below.data(), 1);
  engine::clear_seam_window();
  EXPECT_EQ(errors(), 1);
}

TEST_F(OutcountsTest, ErrorFilesAreNamedAfterSafeCellNamesElseNumbered) {
  struct Case {
    const char* cell;
    bool own_name;
  };
  const Case table[] = {{"ALU", true},      {"ADDER_16BIT", false}, {"A.B", false}, {"../X", false},
                        {"a b", false},     {"$X-1", true},         {"", false},    {"X;RM", false},
                        {"12345678", true}, {"*", false}};
  for (const Case& c : table) EXPECT_EQ(!engine::error_file_stem(c.cell).empty(), c.own_name) << c.cell;

  cells({"ALU", "ADDER_16BIT", "A.B", "../X"});
  std::snprintf(engine::run_options.output_cmd_file, sizeof engine::run_options.output_cmd_file, "%s",
                dir_.file("OUT.CMD").c_str());
  write("ALU.CMD", "older\n");
  write("OUT.000", "someone else's\n");
  engine::open_cmd_output(dir_.file("OUT.CMD").c_str(), 0, 0);
  for (int32_t cell = 0; cell < 4; ++cell) {
    engine::select_error_file(cell, 1, 0);
    engine::write_cmd_comment("cell %d", int(cell));
    engine::pop_cmd_output();
  }
  engine::close_error_file();
  EXPECT_EQ(file_text("ALU.CM1"), "older\n");
  EXPECT_EQ(file_text("ALU.CMD"), "!cell 0\n");
  EXPECT_EQ(file_text("OUT.000"), "someone else's\n");
  EXPECT_EQ(file_text("OUT.001"), "!cell 1\n");
  EXPECT_EQ(file_text("OUT.002"), "!cell 2\n");
  EXPECT_EQ(file_text("OUT.003"), "!cell 3\n");
  // A later problem of the same cell appends to the file its record names.
  engine::select_error_file(1, 1, 0);
  engine::write_cmd_comment("again");
  engine::pop_cmd_output();
  engine::close_error_file();
  EXPECT_EQ(file_text("OUT.001"), "!cell 1\n!again\n");
  engine::CELL_RECORDS r = engine::get_cell_record(1, "t");
  EXPECT_EQ(std::string(r.error_file_name), dir_.file("OUT.001"));
  engine::close_cmd_output(1);
  EXPECT_FALSE(has(file_text("OUT.CMD"), "!cell"));
}

// The extractor names a cell's error file CELL.ERR and keeps an earlier one
// as CELL.ER1; the numbered names stay the command file's.
TEST_F(OutcountsTest, ErrorFilesTakeTheExtensionsTheProgramSets) {
  cells({"ALU", "ADDER_16BIT"});
  std::snprintf(engine::run_options.output_cmd_file, sizeof engine::run_options.output_cmd_file, "%s",
                dir_.file("OUT.CMD").c_str());
  write("ALU.ERR", "older\n");
  write("ALU.CMD", "the command file of another run\n");
  engine::set_error_file_extensions("ERR", "ER1");
  engine::open_cmd_output(dir_.file("OUT.CMD").c_str(), 0, 0);
  for (int32_t cell = 0; cell < 2; ++cell) {
    engine::select_error_file(cell, 1, 0);
    engine::write_cmd_comment("cell %d", int(cell));
    engine::pop_cmd_output();
  }
  engine::close_error_file();
  engine::close_cmd_output(1);
  EXPECT_EQ(file_text("ALU.ER1"), "older\n");
  EXPECT_EQ(file_text("ALU.ERR"), "!cell 0\n");
  EXPECT_EQ(file_text("ALU.CMD"), "the command file of another run\n");
  EXPECT_EQ(file_text("OUT.000"), "!cell 1\n");
  EXPECT_EQ(std::string(engine::get_cell_record(0, "t").error_file_name), dir_.file("ALU.ERR"));
}

TEST_F(OutcountsTest, DangerIsExplainedOncePerLayerAndCell) {
  cells({"ALU", "TOP"});
  std::snprintf(engine::run_options.output_cmd_file, sizeof engine::run_options.output_cmd_file, "%s",
                dir_.file("OUT.CMD").c_str());
  engine::open_cmd_output(dir_.file("OUT.CMD").c_str(), 0, 0);
  engine::driver.program_kind = 0;
  auto danger = [&](int32_t cell, int32_t layer, int kind) {
    engine::driver.current_cell = cell;
    engine::select_error_file(cell, layer, kind);
    engine::pop_cmd_output();
  };
  danger(0, 1, 1);
  danger(0, 1, 1);
  danger(0, 3, 1);
  danger(0, 1, 2);
  danger(1, 1, 1);
  engine::close_error_file();
  engine::close_cmd_output(1);
  const std::string log = log_text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count("A logical error was made processing layer METAL in cell ALU."), 1u) << log;
  EXPECT_EQ(count("A logical error was made processing layer GATE in cell ALU."), 1u);
  EXPECT_EQ(count("A logical error was made processing layer METAL in cell TOP."), 1u);
  EXPECT_EQ(count("air bridge structures"), 1u);
  EXPECT_EQ(count("*****DANGER******DANGER******DANGER******DANGER******DANGER****\n"), 9u);
  EXPECT_TRUE(has(log, "The problem can be corrected by specifing that layer METAL")) << log;
  EXPECT_FALSE(has(log, "device cell or subcircuit")) << "the checker's advice only";
  EXPECT_TRUE(has(log, "layer 63 of error")) << log;
}

}  // namespace
