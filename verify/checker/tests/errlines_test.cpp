// Error lines into error figures: completing and ordering lines, merging
// collinear pieces, chaining into open and closed figures, pieces of at most
// 198 legs, tiny figures stretched to the snap grid, figures held back at the
// panel border for a minimum length, and the error log.
#include "verify/checker/errlines.h"

#include <algorithm>
#include <cstring>

#include "verify/checker/tests/fixture.h"
#include "verify/checker/vtree.h"
#include "verify/engine/rules/prepout.h"
#include "verify/runtime/runtime.h"

using checker::ERROR_LINE;
using checker::make_error_line;

namespace chk_test {
namespace {

class ErrorLinesTest : public CheckerTest {
 protected:
  std::string stops_or_not(const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
      return console();
    }
    return "";
  }
  checker::CheckLayer out_layer() {
    checker::CheckLayer l;
    l.index = 7;
    l.name = "ERR";
    l.editor_layer = 63;
    return l;
  }
  int32_t lines_array(const std::vector<ERROR_LINE>& lines) {
    int32_t a = error_line_array();
    for (const ERROR_LINE& l : lines) runtime::add_item(a, &l, "t");
    return a;
  }
  int total_counted() const {
    int n = 0;
    for (auto [op, c] : counts) n += c;
    return n;
  }
};

TEST_F(ErrorLinesTest, CompletingOrdersTheEndsAndNamesTheCarrier) {
  struct Case {
    int32_t x1, y1, x2, y2;
    ERROR_LINE want;
  };
  const Case cases[] = {
      // Upper end first; for a level line the left end first.
      {0, 0, 0, 10, {0, 10, 0, 0, 0, -1, 0, 0}},
      {10, 5, 0, 5, {0, 5, 10, 5, 1, 0, 5, 0}},
      // 45 degrees: displacement x1 - round(y1 * dx / dy).
      {2, 0, 12, 10, {12, 10, 2, 0, -1, -1, 2, 0}},
      // Shallow: y1 - round(x1 * dy / dx); (dx, dy) reduced by their divisor.
      {0, 3, 9, 0, {0, 3, 9, 0, 3, -1, 3, 0}},
      // A point.
      {4, 4, 4, 4, {4, 4, 4, 4, 0, 0, 4, 0}},
  };
  for (const Case& c : cases) {
    ERROR_LINE got = make_error_line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
        << text_of(got) << " dx " << got.dx << " dy " << got.dy << " disp " << got.displacement;
  }
}

TEST_F(ErrorLinesTest, OverlappingPiecesOnOneCarrierMergeAndNeighboursOneUnitApartDoNot) {
  int32_t a = lines_array({make_error_line(0, 0, 10, 0), make_error_line(5, 0, 20, 0), make_error_line(0, 1, 20, 1),
                           make_error_line(30, 40, 30, 30), make_error_line(30, 35, 30, 20)});
  checker::linesout(out_layer(), 12, a, 0, 1);
  std::vector<std::string> got = figure_texts();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"0,0 20,0", "0,1 20,1", "30,40 30,20"}));
  EXPECT_EQ(total_counted(), 3);
  for (auto [op, c] : counts) EXPECT_EQ(op, 12);
  for (const Figure& f : figures) {
    EXPECT_EQ(f.type, 5);  // an open line
    EXPECT_EQ(f.editor_layer, 63);
    EXPECT_EQ(f.tag, 12);
    EXPECT_EQ(f.layer, 7);
  }
}

// A window's cut can leave of a slanted line a piece one unit long that is
// upright: its carrier rounds to one x at the window's edge and a unit
// inside.  Merged with the rest of the line from their common end it takes
// the way of the carrier, not one of its own.
TEST_F(ErrorLinesTest, AnUprightUnitPieceOfASlantedLineMergesAlongItsCarrier) {
  struct Case {
    const char* what;
    ERROR_LINE line;
    std::string figure;
  } const cases[] = {
      {"down to the left", {22683, 2304, 18640, -4227, -1981, -3200, 21257, 0}, "22683,2304 18640,-4227"},
      {"down to the right", {-22683, 2304, -18640, -4227, 1981, -3200, -21257, 0}, "-22683,2304 -18640,-4227"},
  };
  for (const Case& c : cases) {
    ERROR_LINE piece = c.line;
    piece.x2 = piece.x1;
    piece.y2 = piece.y1 - 1;
    for (bool piece_first : {true, false}) {
      figures.clear();
      counts.clear();
      checker::linesout(out_layer(), 12, lines_array(piece_first ? std::vector{piece, c.line}
                                                                  : std::vector{c.line, piece}),
                        0, 1);
      EXPECT_EQ(figure_texts(), std::vector<std::string>{c.figure}) << c.what;
    }
  }
}

TEST_F(ErrorLinesTest, FourLinesOfASquareAreOneClosedFigureAndOneError) {
  int32_t a = lines_array({make_error_line(0, 0, 10, 0), make_error_line(10, 0, 10, 10),
                           make_error_line(10, 10, 0, 10), make_error_line(0, 10, 0, 0)});
  checker::linesout(out_layer(), 3, a, 0, 1);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].points.size(), 5u);
  EXPECT_EQ(figures[0].points.front(), figures[0].points.back());
  EXPECT_EQ(figures[0].type, 4) << "a ring, not an open line";
  EXPECT_EQ(total_counted(), 1);
}

// Where a panel's window cut two lines at one rounded point the errors go
// on beyond the window apart: a cut end pairs with no other end.  The ends of
// lines that meet at a point pair in the order of the lines, whatever order
// the lines came in.
TEST_F(ErrorLinesTest, EndsTheWindowCutAtOnePointStayApartAndEndsPairInLineOrder) {
  set_window(0, 100, 100, 0);
  std::vector<ERROR_LINE> cut = {make_error_line(-10, 40, 10, 60), make_error_line(-10, 60, 10, 40),
                                 make_error_line(0, 70, 10, 80), make_error_line(0, 70, 10, 90)};
  for (ERROR_LINE& l : cut) ASSERT_EQ(checker::clip_line_to_window(l), 1);
  checker::linesout(out_layer(), 2, lines_array(cut), 0, 1);
  std::vector<std::string> got = figure_texts();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"0,50 10,40", "10,60 0,50", "10,90 0,70 10,80"}));

  std::vector<ERROR_LINE> star = {make_error_line(50, 50, 60, 60), make_error_line(50, 50, 40, 60),
                                  make_error_line(50, 50, 50, 30), make_error_line(50, 50, 70, 50),
                                  make_error_line(60, 60, 70, 50)};
  std::vector<std::vector<std::string>> seen;
  for (int round = 0; round < 6; ++round) {
    figures.clear();
    checker::linesout(out_layer(), 2, lines_array(star), 0, 1);
    got = figure_texts();
    std::sort(got.begin(), got.end());
    seen.push_back(got);
    std::rotate(star.begin(), star.begin() + 1, star.end());
    if (round == 2) std::reverse(star.begin(), star.end());
  }
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
}

// A ring touching the window's top side at (50,100), where a line along the
// side ends and another line ends from beyond the window.  In one panel the
// four ends there pair in the order of their lines, the one from beyond
// second: the ring goes on into the line along the side, one figure.  A panel
// whose window the line beyond only touches keeps its place there (a mark,
// written as nothing), so that the ends pair as in one panel, whatever order
// the lines came in; without it the ring and the line would part.
TEST_F(ErrorLinesTest, ALineBeyondTheWindowKeepsItsPlaceAmongTheEndsAtItsPoint) {
  const ERROR_LINE beyond = make_error_line(50, 120, 50, 100);
  const std::vector<ERROR_LINE> inside = {make_error_line(50, 100, 40, 90), make_error_line(40, 90, 50, 80),
                                          make_error_line(50, 80, 60, 90), make_error_line(60, 90, 50, 100),
                                          make_error_line(50, 100, 70, 100)};
  for (int32_t top : {200, 100}) {
    SCOPED_TRACE(top);
    set_window(0, 100, top, 0);
    for (bool reversed : {false, true}) {
      figures.clear();
      std::vector<ERROR_LINE> lines = inside;
      lines.insert(lines.begin() + 2, beyond);
      if (reversed) std::reverse(lines.begin(), lines.end());
      int32_t a = error_line_array();
      for (size_t k = 0; k + 1 < lines.size(); k += 2) checker::clip(lines[k], lines[k + 1], a, 0, nullptr);
      if (lines.size() % 2) checker::clip(lines.back(), lines.back(), a, 0, nullptr);
      checker::linesout(out_layer(), 2, a, 0, 1);
      const std::vector<std::string> got = figure_texts();
      ASSERT_EQ(got.size(), 1u);
      if (top == 200)
        EXPECT_NE(got[0].find("50,120"), std::string::npos) << got[0];
      else
        EXPECT_TRUE(got[0] == "50,100 40,90 50,80 60,90 50,100 70,100" ||
                    got[0] == "70,100 50,100 60,90 50,80 40,90 50,100")
            << got[0];
    }
  }
}

// Two parts of an error along one edge, from (90,50) to ends a unit apart
// beyond the window's right side, lie on two carriers; the window cuts both
// to one piece, and the two join at (90,50) into a figure that turns back on
// itself exactly, which the writer's reduction would remove whole.  It is
// written in two items that part where it turns, the second going on with
// the same error.  Pieces whose cut ends differ stay one item.
TEST_F(ErrorLinesTest, AFigureThatTurnsBackOnItselfIsWrittenInItemsPartingThere) {
  set_window(0, 100, 100, 0);
  int continued = 0;
  checker::checker_services.continue_figure = [&] { ++continued; };
  const struct {
    int32_t y1, y2;  // the two lines' ends at x = 115
    std::vector<std::string> want;
    int continued;
  } cases[] = {
      {75, 76, {"100,60 90,50", "90,50 100,60"}, 1},
      {75, 79, {"100,61 90,50 100,60"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y2);
    figures.clear();
    counts.clear();
    continued = 0;
    int32_t a = error_line_array();
    checker::clip(make_error_line(90, 50, 115, c.y1), make_error_line(90, 50, 115, c.y2), a, 0, nullptr);
    ASSERT_EQ(runtime::number_of_items(a, "t"), 2);
    checker::linesout(out_layer(), 2, a, 0, 1);
    EXPECT_EQ(figure_texts(), c.want);
    EXPECT_EQ(continued, c.continued);
    EXPECT_EQ(total_counted(), 1);
  }
  // Legs that turn back along one line only once the writer has snapped
  // their ends to its grid of 16 part there too; on a grid of 1 they do not.
  for (int32_t grid : {16, 1}) {
    SCOPED_TRACE(grid);
    engine::set_output_grid(grid, grid);
    figures.clear();
    continued = 0;
    checker::linesout(out_layer(), 2,
                      lines_array({make_error_line(207716, 321606, 211200, 324800),
                                   make_error_line(211200, 324800, 205964, 320000)}),
                      0, 1);
    EXPECT_EQ(continued, grid == 16 ? 1 : 0);
    EXPECT_EQ(figures.size(), grid == 16 ? 2u : 1u);
  }
  engine::set_output_grid(0, 0);
}

TEST_F(ErrorLinesTest, LongFiguresAreWrittenInPiecesOf198LegsSharingTheirJoints) {
  // A staircase of 450 legs: no two legs share a carrier.
  std::vector<ERROR_LINE> lines;
  int32_t x = 0, y = 0;
  for (int i = 0; i < 450; ++i) {
    int32_t nx = i % 2 == 0 ? x + 3 : x, ny = i % 2 == 0 ? y : y + 2;
    lines.push_back(make_error_line(x, y, nx, ny));
    x = nx, y = ny;
  }
  checker::linesout(out_layer(), 5, lines_array(lines), 0, 1);
  ASSERT_EQ(figures.size(), 3u);
  EXPECT_EQ(figures[0].points.size(), 199u);
  EXPECT_EQ(figures[1].points.size(), 199u);
  EXPECT_EQ(figures[2].points.size(), 55u);
  EXPECT_EQ(figures[0].points.back(), figures[1].points.front());
  EXPECT_EQ(figures[1].points.back(), figures[2].points.front());
  EXPECT_EQ(total_counted(), 1) << "one figure, one error";
}

TEST_F(ErrorLinesTest, TinyFiguresAreStretchedToTheSnapGrid) {
  checker::checker_state.output_snap_grid = 5;
  int32_t a = lines_array({make_error_line(0, 0, 1, 0), make_error_line(100, 50, 100, 48)});
  checker::linesout(out_layer(), 1, a, 0, 1);
  // The end with the greater coordinate moves to one grid step from the other.
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"100,53 100,48", "0,0 5,0"}));
  // Two tiny legs become the longer one.
  figures.clear();
  a = lines_array({make_error_line(0, 0, 1, 0), make_error_line(1, 0, 1, 3)});
  checker::linesout(out_layer(), 1, a, 0, 1);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].points.size(), 2u);
  EXPECT_EQ(figure_texts()[0], "1,5 1,0");
}

// A V whose point lies a unit inside the window's left side, its legs coming
// from beyond it: the window cuts both to pieces shorter than the grid.  The
// figure is the end of a larger error, which the pieces beyond go on from
// at both cut ends, and keeps both legs; the same V inside the window is a
// tiny error of its own, kept as its longer leg.
TEST_F(ErrorLinesTest, TheTinyLegsOfAFigureTheWindowCutAreKept) {
  checker::checker_state.output_snap_grid = 5;
  set_window(0, 100, 100, 0);
  int32_t a = error_line_array();
  checker::clip(make_error_line(-40, 10, 1, 50), make_error_line(1, 50, -40, 90), a, 0, nullptr);
  ASSERT_EQ(line_texts(a), (std::vector<std::string>{"(0,51)-(1,50)", "(1,50)-(0,49)"}));
  checker::linesout(out_layer(), 2, a, 0, 1);
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"0,49 1,50 0,51"}));
  EXPECT_EQ(total_counted(), 1);
  // The same legs inside the window.
  set_window(-100, 100, 100, 0);
  figures.clear();
  counts.clear();
  checker::linesout(out_layer(), 2, lines_array({make_error_line(0, 49, 1, 50), make_error_line(1, 50, 0, 51)}),
                    0, 1);
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"0,49 5,50"}));
  EXPECT_EQ(total_counted(), 1);
}

TEST_F(ErrorLinesTest, WithoutAGridOfItsOwnTheCheckerStretchesTinyFiguresToTheWritersGrid) {
  // A database unit of 16 internal units: an error line shorter than that
  // would snap to a point and not be drawn, though it is counted.
  engine::set_output_grid(16, 16);
  checker::linesout(out_layer(), 1, lines_array({make_error_line(0, 0, 5, 0)}), 0, 1);
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"0,0 16,0"}));
  EXPECT_EQ(total_counted(), 1);
  engine::set_output_grid(0, 0);
}

TEST_F(ErrorLinesTest, AMinimumLengthDropsShortFiguresAndHoldsBorderFiguresForTheEndOfThePass) {
  set_window(0, 100, 100, 0);
  // One line inside the panel, short: dropped, and not counted.  One line cut
  // by the panel's right edge: held back whole for the end of the pass, and
  // counted only when it is written there.
  int32_t a = error_line_array();
  checker::clip(make_error_line(10, 10, 14, 10), make_error_line(10, 20, 30, 20), a, 10, nullptr);
  checker::clip(make_error_line(95, 50, 130, 50), make_error_line(95, 60, 96, 60), a, 10, nullptr);
  checker::CheckLayer layer = out_layer();
  std::string said = stops_or_not([&] { checker::linesout(layer, 4, a, 10, 1); });
  ASSERT_EQ(said, "");
  // (10,20)-(30,20) is long enough; the two bordered ones wait.
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"10,20 30,20"}));
  EXPECT_EQ(total_counted(), 1) << "only the figure written";
  ASSERT_GT(checker::checker_state.accumulation.size(), size_t(layer.index));
  int32_t accumulated = checker::checker_state.accumulation[size_t(layer.index)].array;
  ASSERT_NE(accumulated, 0);
  EXPECT_EQ(line_texts(accumulated), (std::vector<std::string>{"(95,50)-(100,50)"}));
  // The next panel adds the rest of the line; at the end of the pass the
  // whole line is measured and written once.
  set_window(100, 200, 100, 0);
  int32_t b = error_line_array("ERRL_B");
  checker::clip(make_error_line(95, 50, 130, 50), make_error_line(150, 90, 150, 91), b, 10, nullptr);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, b, 10, 1); }), "");
  figures.clear();
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, accumulated, 10, 2); }), "");
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"95,50 130,50"}));
  EXPECT_EQ(total_counted(), 2) << "the held line counts once, when written";
}

// A thin V whose point lies left of a seam, with a minimum length that the
// whole V passes and none of its pieces: the seam cuts both legs at one
// rounded point, the left panel holds back the point as a line out and back,
// the right one the two legs.  At the end of the pass the pieces are one
// figure of the V's whole length, written out along the point and back (in
// two items, the second going on with the first) and counted once.
TEST_F(ErrorLinesTest, AThinVCutAtOneRoundedPointIsMeasuredWholeAtTheEndOfThePass) {
  checker::CheckLayer layer = out_layer();
  int continued = 0;
  checker::checker_services.continue_figure = [&] { ++continued; };
  const ERROR_LINE long_leg = make_error_line(60, 50, 190, 56), short_leg = make_error_line(60, 50, 121, 53);
  set_window(0, 100, 100, 0);
  int32_t a = error_line_array();
  checker::clip(long_leg, short_leg, a, 150, nullptr);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, a, 150, 1); }), "");
  set_window(100, 200, 100, 0);
  int32_t b = error_line_array("ERRL_B");
  checker::clip(long_leg, short_leg, b, 150, nullptr);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, b, 150, 1); }), "");
  EXPECT_TRUE(figures.empty()) << "every piece waits for the end of the pass";
  int32_t accumulated = checker::checker_state.accumulation[size_t(layer.index)].array;
  ASSERT_NE(accumulated, 0);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, accumulated, 150, 2); }), "");
  EXPECT_EQ(figure_texts(), (std::vector<std::string>{"190,56 100,52 60,50", "60,50 100,52 121,53"}));
  EXPECT_EQ(total_counted(), 1);
  EXPECT_EQ(continued, 1);
}

// The panels on the two sides of a seam cut an oblique error line each with
// its own rounding: held pieces whose cut ends lie one unit apart along the
// seam are one figure at the end of the pass, measured whole.  Pieces whose
// ends lie two units apart are two.
TEST_F(ErrorLinesTest, HeldPiecesOneUnitApartOnASeamAreOneFigure) {
  struct Case {
    int32_t right_y;  // where the right panel's piece starts on the seam x=100
    size_t figures;
    int counted;
  } const cases[] = {{52, 1, 1}, {53, 1, 1}, {51, 1, 1}, {54, 0, 0}};
  for (const Case& c : cases) {
    checker::checker_state.accumulation.clear();
    figures.clear();
    counts.clear();
    checker::CheckLayer layer = out_layer();
    ERROR_LINE left = make_error_line(60, 50, 100, 52), right = make_error_line(100, c.right_y, 190, 56);
    left.border = 1 | checker::kBorderCut1;    // the upper end, on the seam
    right.border = 1 | checker::kBorderCut2;  // the lower end, on the seam
    set_window(0, 100, 100, 0);
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, lines_array({left}), 100, 1); }), "");
    set_window(100, 200, 100, 0);
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, lines_array({right}), 100, 1); }), "");
    int32_t accumulated = checker::checker_state.accumulation[size_t(layer.index)].array;
    ASSERT_NE(accumulated, 0);
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, accumulated, 100, 2); }), "");
    EXPECT_EQ(figures.size(), c.figures) << "at y=" << c.right_y;
    EXPECT_EQ(total_counted(), c.counted) << "at y=" << c.right_y;
  }
}

// Lines of one error edge on carriers a fraction of a unit apart, merged in
// each panel and cut where one or the other crosses the seam: the held
// pieces' ends lie a few units apart on the seam, the more, the flatter the
// edge crosses it.  Pieces that leave the seam to its two sides along one
// line are one figure at the end of the pass, measured whole (each alone is
// shorter than the minimum length); pieces on lines further apart, going the
// same way from the seam, or further apart along it than the writer's grid
// (each long enough here) are not.
TEST_F(ErrorLinesTest, HeldPiecesOfOneLineCutAFewUnitsApartOnASeamAreOneFigure) {
  struct Case {
    const char* what;
    ERROR_LINE one, other;
    size_t figures;
  } const cases[] = {
      {"a steep edge across an upright seam, two units apart",
       make_error_line(60, 100, 100, -100), make_error_line(100, -102, 140, -302), 1},
      {"a flat edge across a level seam, three units apart",
       make_error_line(-300, 130, 100, 100), make_error_line(103, 100, 503, 70), 1},
      {"lines three units apart", make_error_line(60, 100, 100, -100), make_error_line(100, -115, 140, -315), 0},
      {"both pieces on one side of the seam", make_error_line(60, 100, 100, -100),
       make_error_line(100, -102, 60, 98), 0},
      {"further apart along the seam than the grid", make_error_line(-3000, 100, 100, 90),
       make_error_line(120, 90, 3220, 80), 2},
  };
  for (const Case& c : cases) {
    checker::checker_state.output_snap_grid = 16;
    figures.clear();
    counts.clear();
    ASSERT_EQ(stops_or_not([&] { checker::linesout(out_layer(), 4, lines_array({c.one, c.other}), 300, 2); }), "");
    EXPECT_EQ(figures.size(), c.figures) << c.what;
    EXPECT_EQ(total_counted(), int(c.figures)) << c.what;
  }
}

// At the end of the pass, the held pieces that meet at one point of a seam
// go on as the error lines went: a short piece that lies along a longer one
// from the point, on a carrier a unit off, pairs with none where the longer
// one goes on straight beyond the point; of two errors
// whose lines the seam cut at one rounded point each piece goes on straight
// beyond the seam, not back along its neighbour.
TEST_F(ErrorLinesTest, HeldPiecesMeetingAtOneSeamPointGoOnStraight) {
  struct Case {
    const char* what;
    std::vector<ERROR_LINE> lines;
    std::vector<std::string> figures;
  };
  const Case cases[] = {
      {"a short piece along a long one",
       {make_error_line(100, 50, 10, 20), make_error_line(100, 50, 71, 40), make_error_line(100, 50, 280, 111)},
       {"280,111 100,50 10,20"}},
      {"two errors cut at one point",
       {make_error_line(1000, 500, 100, 200), make_error_line(1000, 500, 100, 230),
        make_error_line(1000, 500, 1900, 771), make_error_line(1000, 500, 1900, 801)},
       {"1900,771 1000,500 100,230", "1900,801 1000,500 100,200"}},
  };
  for (const Case& c : cases) {
    figures.clear();
    counts.clear();
    ASSERT_EQ(stops_or_not([&] { checker::linesout(out_layer(), 4, lines_array(c.lines), 150, 2); }), "");
    std::vector<std::string> got = figure_texts();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.figures) << c.what;
    EXPECT_EQ(total_counted(), int(c.figures.size())) << c.what;
  }
}

// A 45-degree error line that a level seam cuts eleven units below its upper
// end, going on level at its lower end: the upper panel holds a piece
// shorter than the writer's grid, which keeps its points (stretched, it lay
// off the line, and the joined figure measured a corner there).  At the end
// of the pass the figure is the one line and its level leg, as in one
// panel: 1599 + 1600 units long.
TEST_F(ErrorLinesTest, ATinyHeldPieceOfASlantedLineKeepsItsPoints) {
  const ERROR_LINE slanted = make_error_line(1131, 1131, 0, 0), level = make_error_line(0, 0, -1600, 0);
  struct Case {
    int32_t minimum;
    std::vector<std::string> figures;
  } const cases[] = {{3200, {}}, {3199, {"1131,1131 0,0 -1600,0"}}};
  for (const Case& c : cases) {
    checker::checker_state.accumulation.clear();
    checker::checker_state.output_snap_grid = 16;
    figures.clear();
    counts.clear();
    checker::CheckLayer layer = out_layer();
    set_window(-2000, 2000, 3000, 1120);
    int32_t above = error_line_array();
    checker::clip(slanted, level, above, c.minimum, nullptr);
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, above, c.minimum, 1); }), "");
    int32_t accumulated = checker::checker_state.accumulation[size_t(layer.index)].array;
    ASSERT_NE(accumulated, 0);
    EXPECT_EQ(line_texts(accumulated), (std::vector<std::string>{"(1131,1131)-(1120,1120)"}));
    set_window(-2000, 2000, 1120, -2000);
    int32_t below = error_line_array("ERRL_B");
    checker::clip(slanted, level, below, c.minimum, nullptr);
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, below, c.minimum, 1); }), "");
    EXPECT_TRUE(figures.empty());
    ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, accumulated, c.minimum, 2); }), "");
    EXPECT_EQ(figure_texts(), c.figures) << "minimum " << c.minimum;
    EXPECT_EQ(total_counted(), int(c.figures.size())) << "minimum " << c.minimum;
  }
}

// A held figure that turns back along itself on one carrier keeps the length
// it turns back at the end of the pass, where its legs merge with the pass's
// other held lines: the leg back is not swallowed by the leg out.
TEST_F(ErrorLinesTest, AHeldFigureThatTurnsBackKeepsItsLengthAtTheEndOfThePass) {
  checker::checker_state.accumulation.clear();
  checker::CheckLayer layer = out_layer();
  // The window cut the line at its upper end; it keeps its carrier.
  ERROR_LINE out = make_error_line(2050, 3101, 800, 600);
  out.x1 = 1000, out.y1 = 1000;
  out.border = 1 | checker::kBorderCut1;
  set_window(0, 2000, 1000, 0);
  ASSERT_EQ(stops_or_not([&] {
              checker::linesout(layer, 4, lines_array({out, make_error_line(800, 600, 850, 700)}), 700, 1);
            }),
            "");
  ERROR_LINE above = make_error_line(1100, 1200, 1000, 1000);
  above.border = 1 | checker::kBorderCut2;
  set_window(0, 2000, 2000, 1000);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, lines_array({above}), 700, 1); }), "");
  EXPECT_TRUE(figures.empty());
  int32_t accumulated = checker::checker_state.accumulation[size_t(layer.index)].array;
  ASSERT_NE(accumulated, 0);
  ASSERT_EQ(stops_or_not([&] { checker::linesout(layer, 4, accumulated, 700, 2); }), "");
  ASSERT_EQ(figures.size(), 2u);  // written in two items, parting where it turns
  EXPECT_EQ(total_counted(), 1);
}

TEST_F(ErrorLinesTest, BrokenVertexLinksStopTheRun) {
  int32_t v = runtime::create_virtual_array("ERROR_VERTICES", checker::kErrorVertexBytes);
  checker::ERROR_VERTEX a{0, 0, 1, 2, 0, 0}, b{5, 0, 2, 1, 1, 0};  // b's other link points back at a
  runtime::add_item(v, &a, "t");
  runtime::add_item(v, &b, "t");
  checker::CheckLayer layer = out_layer();
  EXPECT_NE(stops([&] { checker::output_error_vertices(layer, 1, v, 0, 0); }).find("Internal error outvert--"),
            std::string::npos);
  int32_t wrong = runtime::create_virtual_array("NOT_VERTICES", 32);
  ERROR_LINE line = make_error_line(0, 0, 1, 1);
  runtime::add_item(wrong, &line, "t");
  EXPECT_NE(stops([&] { checker::output_error_vertices(layer, 1, wrong, 0, 0); }).find("Internal error outvert--6"),
            std::string::npos);
}

TEST_F(ErrorLinesTest, TheErrorLogOrdersSidesListsRepeatsOnceAndGivesTheAngle) {
  checker::checker_state.error_log = runtime::create_virtual_array("ERROR_LOG", checker::kErrorLogBytes);
  std::vector<int> listed;
  checker::checker_services.print_action = [&](int16_t op) { listed.push_back(op); };
  checker::ERROR_SIDE_HEADER h1{}, h2{};
  h1.header.polygon_number = 11;
  h2.header.polygon_number = 22;
  const int32_t low[4] = {10, 0, 0, 0};    // ends given lower-right first
  const int32_t high[4] = {0, 5, 10, 5};
  checker::logerr(7, 0, h1, low, h2, high);  // by position: the higher side first
  checker::logerr(7, 0, h1, low, h2, high);  // the same again
  checker::logerr(3, 1, h1, low, h2, high);  // as given
  auto items = std::vector<checker::ERROR_LOG>(3);
  for (int i = 0; i < 3; ++i) runtime::get_item(checker::checker_state.error_log, i, &items[size_t(i)], "t");
  EXPECT_EQ(+items[0].header1.header.polygon_number, 22);
  EXPECT_EQ(items[0].side1[0], 0);
  EXPECT_EQ(items[0].side2[0], 0) << "the level side's left end comes first";
  EXPECT_EQ(+items[2].header1.header.polygon_number, 11);
  checker::print_error_log();
  std::string text = log();
  EXPECT_NE(text.find("Involved sides for Spacing, Width, and Notch errors"), std::string::npos);
  EXPECT_EQ(listed, (std::vector<int>{3, 7}));
  EXPECT_NE(text.find("1: 11 (    0.0000,    0.0000)-(   10.0000,    0.0000) <-> 22 (    0.0000,    5.0000)-(   "
                      "10.0000,    5.0000)\nAngle =   0.0000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("2: 22 (    0.0000,    5.0000)"), std::string::npos) << text;
  EXPECT_EQ(text.find("3: "), std::string::npos) << "the repeated item is listed once";
}

TEST_F(ErrorLinesTest, FigureRecordsAreFoundByPolygonNumber) {
  int32_t a = runtime::create_virtual_array("FIGS", 14);
  for (int32_t n : {9, 2, 5}) {
    checker::FIGURE_RECORD r{3, n, n * 10, n * 100};
    runtime::add_item(a, &r, "t");
  }
  checker::sort_figure_records(a);
  checker::FIGURE_RECORD got{};
  checker::findserl(&got, a, 5);
  EXPECT_EQ(+got.connection_number, 50);
  EXPECT_NE(stops([&] { checker::findserl(&got, a, 4); }).find("Cannot find id=4 in figures."), std::string::npos);
}

}  // namespace
}  // namespace chk_test
