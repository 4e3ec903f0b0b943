// Fracture lines: the reduced slope, the sweep order, exact slope and
// position comparisons, and the sorts.
#include "verify/engine/geometry/tests/kit/kit.h"

#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/runtime/runtime.h"

using namespace geokit;
using engine::FRACTURE_LINE;

namespace {

// Builds small lines with known answers, passes them to the engine's geometry functions and checks
// the results by hand-worked numbers. Most lines come from the line() helper. A few tests fill the
// fields themselves, where the case is a text point, a zero height or a line near the int32 limit.
// Sorted output is judged through engine::before rather than by position, because lines that tie
// may stand in any order.
class FractureTest : public GeometryTest {};

// The tests read dx, dy and slope_class straight from the result, so make_line has to return with
// the slope already derived. Side defaults to 1 because only the order and sort tests depend on
// it.
FRACTURE_LINE line(int32_t xt, int32_t yt, int32_t xb, int32_t yb, int32_t side = 1) {
  return make_line(xt, yt, xb, yb, side);
}

// Each row gives the two end points, then the expected direction after division by the common
// factor: (-7,3) to (14,-4) is (21,-7), which reduces to (3,-1). Class 2 is vertical, 1 and 3 are
// the right and left diagonals, and 8 is every other slope listed here.
TEST_F(FractureTest, RemainderReducesTheDirectionAndNamesItsClass) {
  struct Case {
    int32_t xt, yt, xb, yb, dx, dy, slope_class;
  } cases[] = {
      {5, 10, 5, 0, 0, -1, 2},    {0, 10, 10, 0, 1, -1, 1},   {10, 10, 0, 0, -1, -1, 3},
      {0, 8, 4, 0, 1, -2, 8},     {0, 9, -6, 0, -2, -3, 8},   {-7, 3, 14, -4, 3, -1, 8},
      {0, 2000000000, 1, -2000000000, 1, -2147483647 - 1, 8},
  };
  for (const Case& c : cases) {
    // Widened before subtracting, since a height such as 4000000000 would overflow int32.
    if (int64_t(c.yt) - c.yb > 2147483647) continue;  // not a valid line: covered below
    FRACTURE_LINE l = line(c.xt, c.yt, c.xb, c.yb);
    // Unary plus yields a temporary value, so the macro's reference parameter does not bind to the
    // struct field itself.
    EXPECT_EQ(+l.dx, +c.dx) << c.xt << "," << c.yt;
    EXPECT_EQ(+l.dy, +c.dy) << c.xt << "," << c.yt;
    EXPECT_EQ(+l.slope_class, +c.slope_class) << c.xt << "," << c.yt;
  }
  // A height of 2000000000 still fits in int32, and it shares no factor with 3, so the direction
  // stays unreduced.
  FRACTURE_LINE tall = line(0, 1000000000, 3, -1000000000);
  EXPECT_EQ(+tall.dx, 3);
  EXPECT_EQ(+tall.dy, -2000000000);
}

TEST_F(FractureTest, ZeroHeightLinesStopTheRun) {
  FRACTURE_LINE point{};
  point.x_top = point.x_bottom = 4;
  point.y_top = point.y_bottom = 7;
  // The two stops are told apart by number: 1 when both differences are zero, 2 when only the
  // height is.
  EXPECT_NE(stops([&] { engine::remainder(point); }).find("Internal error remainder--1"), std::string::npos);
  FRACTURE_LINE flat = point;
  flat.x_bottom = 9;
  EXPECT_NE(stops([&] { engine::remainder(flat); }).find("Internal error remainder--2"), std::string::npos);
}

TEST_F(FractureTest, SlopeOrderBelowACommonTopPoint) {
  // A result of 1 means the first argument goes first, 2 the second, and 0 that neither does.
  FRACTURE_LINE vertical = line(0, 10, 0, 0), right = line(0, 10, 5, 0), left = line(0, 10, -5, 0);
  FRACTURE_LINE steep_right = line(0, 10, 1, 0);
  EXPECT_EQ(engine::compare_slopes(vertical, right), 1) << "a vertical line goes before one that leans right";
  EXPECT_EQ(engine::compare_slopes(vertical, left), 2) << "and after one that leans left";
  EXPECT_EQ(engine::compare_slopes(left, right), 1);
  EXPECT_EQ(engine::compare_slopes(steep_right, right), 1);
  EXPECT_EQ(engine::compare_slopes(right, line(3, 20, 8, 10)), 0) << "same reduced direction";
  EXPECT_EQ(engine::compare_direction_slopes(0, 0, 1, -1), 0) << "a text point has no slope";
  // Directions whose cross product needs more than 64 bits.
  EXPECT_EQ(engine::compare_direction_slopes(2147483646, -2147483647, 2147483645, -2147483647), 2);
  // Mirroring swaps the answer: the larger dx now leans further left, so the first direction
  // leads.
  EXPECT_EQ(engine::compare_direction_slopes(-2147483646, -2147483647, -2147483645, -2147483647), 1);
  EXPECT_TRUE(engine::same_slope(right, line(3, 20, 8, 10)));
}

TEST_F(FractureTest, BeforeOrdersBySlopeThenSideAndKeepsEqualLinesEqual) {
  FRACTURE_LINE up = line(0, 10, 5, 0, 1), down = line(0, 10, 5, 0, -1);
  EXPECT_TRUE(engine::before(up, down)) << "same top point and direction: side +1 first";
  EXPECT_FALSE(engine::before(down, up));
  EXPECT_TRUE(engine::before(line(0, 11, 9, 0), up)) << "higher top first";
  EXPECT_TRUE(engine::before(line(-1, 10, 9, 0), up)) << "then smaller x top";
  EXPECT_TRUE(engine::before(line(0, 10, 0, 0), up)) << "then the slope order";
  // Two texts at one point and duplicated lines are equal: neither is before.
  FRACTURE_LINE text{};
  // Both ends coincide, so a text has no direction for the slope step to compare.
  text.text_number = 3;
  text.x_top = text.x_bottom = 5;
  text.y_top = text.y_bottom = 5;
  FRACTURE_LINE other_text = text;
  other_text.text_number = 4;
  EXPECT_FALSE(engine::before(text, other_text));
  EXPECT_FALSE(engine::before(other_text, text));
  EXPECT_FALSE(engine::before(up, up));
  int32_t a = make_line_array(std::vector<FRACTURE_LINE>{text, up, other_text, up, down, text});
  auto sorted = read_lines(a);
  ASSERT_EQ(sorted.size(), 6u);
  // Duplicates and ties rule out one expected sequence; it is enough that no line belongs before
  // its predecessor.
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_FALSE(engine::before(sorted[i], sorted[i - 1]));
}

TEST_F(FractureTest, SortsOfArraysAndBuffersAgree) {
  std::mt19937 rng(3);
  std::vector<FRACTURE_LINE> lines;
  for (int i = 0; i < 3000; ++i) {
    // The height runs from 1 to 20, never 0, which remainder would refuse. With at most 2000
    // distinct top points for 3000 lines, ties are certain.
    int32_t yt = int32_t(rng() % 50) + 1, yb = yt - 1 - int32_t(rng() % 20);
    // C++ leaves the evaluation order of these arguments open, so another compiler may build
    // different lines from the same seed.
    lines.push_back(line(int32_t(rng() % 40), yt, int32_t(rng() % 40), yb, rng() % 2 ? 1 : -1));
  }
  std::vector<FRACTURE_LINE> buffer = lines;
  engine::sort_fracture_line_buffer(int32_t(buffer.size()), buffer.data());
  auto array = read_lines(make_line_array(lines));
  ASSERT_EQ(array.size(), buffer.size());
  for (size_t i = 1; i < buffer.size(); ++i) {
    EXPECT_FALSE(engine::before(buffer[i], buffer[i - 1])) << i;
    EXPECT_FALSE(engine::before(array[i], array[i - 1])) << i;
    // Tests equivalence, not equal fields, as the two sorts may arrange tied lines differently.
    EXPECT_FALSE(engine::before(array[i], buffer[i]) || engine::before(buffer[i], array[i])) << i;
  }
}

TEST_F(FractureTest, XAtYIsExactAtTheEndsAndRoundsHalfAwayFromZero) {
  FRACTURE_LINE l = line(0, 10, 7, 0);  // x = 0.7 per unit of y
  double exact = 0;
  EXPECT_EQ(engine::x_at_y(l, 0, &exact), 7) << "the bottom end exactly";
  EXPECT_EQ(exact, 7.0);
  EXPECT_EQ(engine::x_at_y(l, 10), 0);
  EXPECT_EQ(engine::x_at_y(l, 5, &exact), 4) << "3.5 rounds away from zero";
  EXPECT_DOUBLE_EQ(exact, 3.5);
  EXPECT_EQ(engine::x_at_y(line(0, 10, -7, 0), 5), -4) << "-3.5 rounds away from zero";
  EXPECT_EQ(engine::x_at_y(line(-1, 2, -2, 0), 1), -2) << "-1.5";
  EXPECT_EQ(engine::x_at_y(l, 4), 4) << "4.2";
  // A line whose exact x leaves the int32 range is clamped.
  FRACTURE_LINE wide{};
  wide.x_top = 2147483000;
  wide.y_top = 1;
  wide.x_bottom = 2147483600;
  wide.y_bottom = 0;
  engine::remainder(wide);
  // Six units below the top at 600 per unit gives 2147486600, beyond int32. The height lies under
  // the bottom end, so the line is extended to reach it.
  EXPECT_EQ(engine::x_at_y(wide, -5), 2147483647);
  // Exact comparisons and the floor/ceiling forms.
  engine::LineGeometry g = engine::geometry_of(l);
  EXPECT_EQ(engine::x_at_y_floor(g, 5), 3);
  EXPECT_EQ(engine::x_at_y_ceil(g, 5), 4);
  EXPECT_FALSE(engine::passes_integer_x(g, 5));
  EXPECT_TRUE(engine::passes_integer_x(g, 0));
  EXPECT_EQ(engine::compare_x_at_y(g, engine::geometry_of(line(3, 10, 4, 0)), 5), 0) << "3.5 against 3.5";
  // Four units below the top, l is at 2.8 and the other line at 3.4, hence -1.
  EXPECT_EQ(engine::compare_x_at_y(g, engine::geometry_of(line(3, 10, 4, 0)), 6), -1) << "2.8 against 3.4";
}

TEST_F(FractureTest, LinesWithinToleranceOverTheirCommonHeight) {
  auto g = [](FRACTURE_LINE l) { return engine::geometry_of(l); };
  // The tolerance is inclusive: a constant gap of 2 passes at 2 and fails at 1.
  EXPECT_TRUE(engine::lines_within_tolerance(g(line(0, 10, 0, 0)), g(line(2, 8, 2, -5)), 2));
  EXPECT_FALSE(engine::lines_within_tolerance(g(line(0, 10, 0, 0)), g(line(2, 8, 2, -5)), 1));
  // Apart at one limit only.
  EXPECT_FALSE(engine::lines_within_tolerance(g(line(0, 10, 0, 0)), g(line(0, 10, 6, 0)), 3));
  // The gap grows from 0 at the top to 6 at the bottom, so the wider end decides.
  EXPECT_TRUE(engine::lines_within_tolerance(g(line(0, 10, 0, 0)), g(line(0, 10, 6, 0)), 6));
}

TEST_F(FractureTest, ExactArithmeticHelpers) {
  EXPECT_EQ(engine::sign_of_difference(INT64_MAX, 2, INT64_MAX, 1), 1);
  EXPECT_EQ(engine::sign_of_difference(-3, 4, -2, 6), 0);
  EXPECT_EQ(engine::difference_of_products(2147483647, 2147483647, 2147483646, 2147483647),
            2147483647);
  EXPECT_EQ(engine::multiply_divide(3000000000LL, 3000000000LL, 1000000000LL), 9000000000LL);
  EXPECT_EQ(engine::multiply_divide(-7, 3, 2), -10) << "truncated toward zero";
  // The remainder takes the sign of the product: -21 less -10 times 2 is -1.
  EXPECT_EQ(engine::multiply_modulo(-7, 3, 2), -1);
  EXPECT_EQ(engine::multiply_64(-2147483647 - 1, -2147483647 - 1), int64_t(1) << 62);
  using engine::Rational;
  EXPECT_EQ(engine::compare_rational(Rational{1, 3}, Rational{2, 6}), 0);
  EXPECT_EQ(engine::compare_rational(Rational{-1, 3}, Rational{-1, 4}), -1);
  engine::int128 big = engine::int128(1) << 100;
  // Cross-multiplying compares 2^200 - 1 with 2^200, which differ by one and exceed 128 bits.
  EXPECT_EQ(engine::compare_rational(Rational{big + 1, big}, Rational{big, big - 1}), -1);
  // With -2.5, rounding away from zero and flooring both give -3; only the ceiling differs.
  EXPECT_EQ(engine::round_divide(-5, 2), -3);
  EXPECT_EQ(engine::floor_divide(-5, 2), -3);
  EXPECT_EQ(engine::ceil_divide(-5, 2), -2);
  EXPECT_EQ(engine::ceil_divide(5, 2), 3);
}

}  // namespace
