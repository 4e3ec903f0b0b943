// The framework state the geometry core stands on: the panel-failure hook,
// user-unit formatting and the fracture-line dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/program.h"
#include "tests/e2e/harness.h"
#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"
#include "verify/engine/framework/tests/support.h"
#include "verify/runtime/tests/support.h"

namespace {

// Drives engine functions that work through global state and compares what they leave behind with
// fixed texts or with printf. Each test sets the globals its call depends on, such as
// engine::panel, engine::driver or engine::input_pass.output_scale, and then makes the call.
// Results come back as a thrown PanelFailure, a returned text, or console and log text. A call
// expected to end the run goes through stops(), which returns text to search for the message, so
// the test itself carries on.
class FrameworkTest : public fw_test::FrameworkTest {
 protected:
  std::string log() { return log_text(); }
};

TEST_F(FrameworkTest, APanelFailureReturnsToThePanelUnderWork) {
  // With in_panel set, abort_panel throws PanelFailure instead of ending the run; the next test
  // does not set it and gets a stopped run.
  engine::panel.in_panel = 1;
  try {
    engine::abort_panel(102, "Checking spacing");
    // A plain return from abort_panel would skip the catch block and its check, so it has to be
    // recorded as a failure here.
    ADD_FAILURE() << "no failure";
  } catch (const engine::PanelFailure& f) {
    EXPECT_EQ(f.code, 102);
  }
  // The code travels in the exception, but the text is read from engine::panel and so has to
  // outlive the catch.
  EXPECT_EQ(engine::panel.failure_text, "Checking spacing");
}

TEST_F(FrameworkTest, AFailureOutsideAPanelStopsTheRun) {
  std::string out = stops([] { engine::abort_panel(41, "Polygon base"); });
  EXPECT_NE(out.find("Not enough memory to run."), std::string::npos);
  EXPECT_NE(out.find("Early failure 41, Polygon base"), std::string::npos);
}

TEST_F(FrameworkTest, AFailureDuringARepassCannotBeRecovered) {
  engine::panel.in_panel = 1;
  // in_panel is set as well, so repass number 2 outranks it: the call ends the run where the first
  // test got an exception.
  engine::driver.repass_number = 2;
  std::snprintf(engine::run_options.log_file, sizeof engine::run_options.log_file, "%s", "CHIP.DLO");
  std::string out = stops([] { engine::abort_panel(1, "Too many lines in a horizontal slice."); });
  EXPECT_NE(out.find("Failure 1, Too many lines in a horizontal slice."), std::string::npos);
  EXPECT_NE(out.find("The program experienced a panel failure while dealing with inter-panel"),
            std::string::npos);
  EXPECT_NE(out.find("MULTI_REPASS"), std::string::npos);
  EXPECT_NE(out.find("CHIP.DLO"), std::string::npos);
  EXPECT_NE(out.find("Run aborted."), std::string::npos);
  engine::run_options.multi_repass = 1;
  // The first stop printed MULTI_REPASS. Left on the console, that text could make the absence
  // check below fail.
  clear_console();
  runtime::reset_runtime();
  out = stops([] { engine::abort_panel(1, "x"); });
  EXPECT_EQ(out.find("MULTI_REPASS"), std::string::npos) << "not offered when already given";
}

TEST_F(FrameworkTest, UserUnitsCutTrailingZerosAndKeepThePoint) {
  engine::input_pass.output_scale = 0.001;
  // 3000 * 0.001 prints as 3.0000; zeros go from the right until the point ends the cut, which
  // leaves "3.".
  EXPECT_STREQ(engine::format_user_unit(3000), "3.");
  EXPECT_STREQ(engine::format_user_unit(-2500), "-2.5");
  EXPECT_STREQ(engine::format_user_unit(0), "0.");
  EXPECT_STREQ(engine::format_user_unit(1234), "1.234");
  EXPECT_STREQ(engine::format_user_unit(500), "0.5");
  EXPECT_STREQ(engine::format_point(1500, -250), "(1.5, -0.25)");
  // The number ring keeps a text for the next 39 calls.
  const char* first = engine::format_user_unit(7000);
  for (int i = 0; i < 39; ++i) engine::format_user_unit(i);
  EXPECT_STREQ(first, "7.");
}

// Values written as printf writes them with four decimals, at scales whose
// products fall on halves of the last decimal, round to negative zero, or
// lie on neither.
TEST_F(FrameworkTest, UserUnitsAgreeWithPrintfAtAnyScale) {
  // The fixed seed repeats the same values in each run, so a reported mismatch can be reproduced.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-200000, 200000);
  for (double scale : {0.001, 0.0005, 0.00005, 0.00001, 1.0 / 1024, 0.05, 0.1, 1.0, 2.54e-5, 1e-7}) {
    engine::input_pass.output_scale = scale;
    // Small values matter at the fine scales: 1 * 0.00005 sits on half of the fourth decimal, and
    // -1 * 1e-7 prints as -0.0000, which is cut to "-0.".
    std::vector<int32_t> values = {0, 1, -1, 5, -5, 15, -15, 25, INT32_MAX, INT32_MIN};
    for (int k = 0; k < 2000; ++k) values.push_back(k % 2 ? any(rng) : small(rng));
    for (int32_t v : values) {
      char want[64];
      // Width 8 pads short numbers with blanks on the left, which is why they are erased below
      // before the text is compared.
      std::snprintf(want, sizeof want, "%8.4lf", double(v) * scale);
      std::string w = want;
      while (w.size() > 1 && w.back() == '0') w.pop_back();
      w.erase(0, w.find_first_not_of(' '));
      if (w.size() > 20) w.resize(20);
      ASSERT_EQ(std::string(engine::format_user_unit(v)), w) << v << " at scale " << scale;
    }
  }
}

// At every scale the run's units give (ticks per unit times 4, 8 or 16
// units per tick), values and points against printf: each end of the
// coordinate range, the largest coordinates a run allows, zero, small values
// of either sign and the values whose ten-thousandths end in a half.
TEST_F(FrameworkTest, UserUnitsAndPointsAgreeWithPrintfAtRunScales) {
  // The scale is read from engine::input_pass at each call, so the loop must set output_scale
  // before it asks for an expected text.
  auto printed = [](int32_t v) {
    char want[64];
    std::snprintf(want, sizeof want, "%8.4lf", double(v) * engine::input_pass.output_scale);
    std::string w = want;
    while (w.size() > 1 && w.back() == '0') w.pop_back();
    w.erase(0, w.find_first_not_of(' '));
    if (w.size() > 20) w.resize(20);
    return w;
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int ticks : {1, 2, 5, 10, 16, 20, 25, 40, 100, 128, 200, 250, 256, 500, 1000, 1024, 2000, 2048, 2500, 5000,
                    10000, 25400, 100000, 1000000}) {
    for (int per_tick : {4, 8, 16}) {
      engine::input_pass.output_scale = 1.0 / (double(ticks) * double(per_tick));
      const int32_t units = ticks * per_tick;
      // The limit shrinks as the units get finer: 268435455 at 4 units per tick, 67108863 at 16.
      const int32_t limit = 1073741823 / per_tick;
      std::vector<int32_t> values = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, limit, -limit, limit - 1};
      for (int32_t k = -300; k <= 300; ++k) values.push_back(k);
      // Ten-thousandths ending in a half: v = (2 j + 1) units / 20000 where whole.
      for (int32_t j = -50; j <= 50; ++j) {
        // With 4000 units, j = 2 gives 5 * 4000 = 20000, so v = 1, and 1 / 4000 = 0.00025 lies
        // halfway between two fourth decimals. Where the division leaves a remainder no such whole
        // v exists.
        const int64_t v2 = int64_t(2 * j + 1) * units;
        if (v2 % 20000 == 0) values.push_back(int32_t(v2 / 20000));
        // Half a user unit past j units: with 4000 units, j = 1 gives 6000, printed as "1.5".
        values.push_back(int32_t(int64_t(j) * units + units / 2));
        values.push_back(int32_t(int64_t(j) * units / 3));
      }
      for (int k = 0; k < 200; ++k) values.push_back(any(rng));
      for (size_t k = 0; k < values.size(); ++k) {
        const int32_t v = values[k];
        ASSERT_EQ(std::string(engine::format_user_unit(v)), printed(v)) << v << " at " << units << " per unit";
        // The second coordinate is taken from elsewhere in the same list, so large, small and
        // negative values meet: k = 0 pairs 0 with INT32_MAX at index 3.
        const int32_t y = values[(k * 7 + 3) % values.size()];
        const std::string a = printed(v), b = printed(y);
        // Two numbers of at most 20 characters plus the 4 of "(", ", " and ")" make 44, and the
        // terminator makes 45.
        char want[45];
        std::snprintf(want, sizeof want, "(%.20s, %.20s)", a.c_str(), b.c_str());
        ASSERT_STREQ(engine::format_point(v, y), want) << v << ", " << y << " at " << units << " per unit";
      }
    }
  }
}

TEST_F(FrameworkTest, AFractureLineDumpChecksItsLine) {
  engine::FRACTURE_LINE l{};
  l.line_number = 12;
  l.polygon_number = 3;
  l.leg = 2;
  l.layer = 5;
  l.x_top = 0;
  l.y_top = 10;
  l.x_bottom = 3;
  l.y_bottom = 4;
  l.slope_class = 8;
  // The ends run 3 across and 6 down, which reduces to dx 1 and dy -2; the dump prints their
  // quotient as -2.000000.
  l.dx = 1;
  l.dy = -2;
  l.side = 1;
  engine::show_fracture_line(l, "A line", 1, 1);
  std::string text = log();
  EXPECT_NE(text.find("A line\n"), std::string::npos);
  EXPECT_NE(text.find("    Line Polygon                       Top/             On\n"), std::string::npos);
  EXPECT_NE(text.find("      12       3   2     5"), std::string::npos) << text;
  EXPECT_NE(text.find("1, -2 (-2.000000)"), std::string::npos) << text;
  EXPECT_NE(text.find("------------"), std::string::npos);
  engine::FRACTURE_LINE upside = l;
  upside.y_bottom = 20;
  // With 0 as the second argument the upside-down line is only logged, with its height 10 - 20 =
  // -10; with 1 the same line ends the run.
  engine::print_fracture_line(upside, 0);
  EXPECT_NE(log().find("top-bottom=-10"), std::string::npos);
  EXPECT_NE(stops([&] { engine::print_fracture_line(upside, 1); }).find("Negative height line."),
            std::string::npos);
  engine::FRACTURE_LINE wrong = l;
  // dx 2 with dy -2 no longer agrees with ends that run 3 by -6, while the height is still
  // positive, so this stop comes from the direction check.
  wrong.dx = 2;
  EXPECT_NE(stops([&] { engine::print_fracture_line(wrong, 1); }).find("Inconsistenct dx or dy."),
            std::string::npos);
}

}  // namespace
