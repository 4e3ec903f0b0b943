// Huge arrays rendered whole: the walk enters only the elements that meet the
// band and each place once, and the picture is the one a small array at the
// same places gives.
#include <gtest/gtest.h>

#include <string>

#include "plot/rastout/rastout.h"
#include "plot/rastout/testtool/decode.h"
#include "plot/rastout/testtool/plottext.h"
#include "tests/e2e/harness.h"

namespace {

// A 100 x 100 dot colour bitmap (one unit a dot) of TOP, whose items are
// given, placing E: a 10 x 10 solid box.
std::string plot_of(const std::string& top) {
  return "header ticks=100 limit=0,0,100,100\n"
         "params scale=10 texts=8 labels=0\n"
         "config type=11 dpi=100 page=2000,2000\n"
         "layer 1 colour=3 pattern=1\n"
         "pattern 0 clear\n"
         "pattern 1 solid\n"
         "cell TOP\n" +
         top + "end\ncell E\n  box 1 0 0 10 10\nend\n";
}

plotdecode::Picture render(const e2e::TempDir& dir, const std::string& name, const std::string& top) {
  plottext::write_plot(plot_of(top), dir.file(name + ".VEC"));
  e2e::RunOptions o;
  o.args = {name};
  o.unset_env = {"QZ_DEBUG", "NO_PLOT", "TAVO_HOME", "TAVO_USER"};
  e2e::RunResult r = e2e::run_in_process(rastout_main, "rastout", dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return plotdecode::read_bitmap(dir.read(name + ".BMP")).indices;
}

}  // namespace

TEST(RastoutArrays, HugeArraysDrawWhatTheirPlacesShow) {
  e2e::TempDir dir;
  struct Case {
    const char* what;
    std::string huge, small;
  } cases[] = {
      // A hundred thousand by a hundred thousand elements at a pitch of 20,
      // of which the plot shows six by six.
      {"far beyond the plot", "  array E 0 100000 100000 5 95 2000000 2000000\n",
       "  array E 0 6 6 5 95 120 120\n"},
      // A billion columns over a span of 60: the places 0-60, each a unit
      // apart, as 61 columns at a pitch of 1 give them.
      {"closer than a unit", "  array E 0 1000000000 1 10 50 60 0\n", "  array E 0 61 1 10 50 61 0\n"},
      // Two billion rows over a span of 3, and a million columns from far
      // off to the left, the last two in view.
      {"both at once", "  array E 0 1000001 2000000000 -19999990 60 20000020 3\n",
       "  array E 0 2 4 -10 60 40 4\n"},
  };
  for (const Case& c : cases) {
    plotdecode::Picture huge = render(dir, "HUGE", c.huge);
    plotdecode::Picture small = render(dir, "SMALL", c.small);
    EXPECT_EQ(huge.text(".YGR"), small.text(".YGR")) << c.what;
    int dots = 0;
    for (int v : huge.px) dots += v != 1;
    EXPECT_GT(dots, 0) << c.what;  // the arrays are in view
  }
}
