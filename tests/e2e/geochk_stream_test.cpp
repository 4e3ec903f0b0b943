// GEOCHK on designs that come from a GDSII file, as a user's do: GDSIN's two
// runs, the editor's DRC command for the packed design, GCRULES and GEOCHK.
// An arrayed cell gives the errors of the same design written flat.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/harness.h"
#include "tests/tools/stream_writer.h"

namespace {

const auto run_args = e2e::run_with_home;

const char* kRules =
    "INPUT LAYERS {\n  1 L1\n}\n"
    "OUTPUT ERROR LAYER 61 L1_WIDTH\n"
    "OUTPUT ERROR LAYER 62 L1_SPACE\n"
    "ALLSAFE\n"
    "L1_WIDTH = MIN_WIDTH(L1, 0.10)\n"
    "L1_SPACE = MIN_SPACING(L1, L1, 0.10)\n";

struct Rect {
  int32_t x0, y0, x1, y1;
};

// Rectangles 0.1 um apart or more, in two rows: no width or spacing error
// anywhere, in a cell or between its placements (pitch 6 um).
const std::vector<Rect> kCell = {{4351, 1078, 4530, 1490}, {4805, 1078, 5354, 1197}, {200, 2001, 460, 2128},
                                 {587, 2001, 721, 2473},   {836, 2001, 1119, 2233},  {1282, 2001, 1599, 2122}};

// The layout as a Stream file: the cell arrayed cols x rows, or every
// placement's rectangles written into the top structure.
std::string stream(int cols, int rows, bool flat) {
  testgds::StreamWriter w;
  w.lib_begin("LIB");
  if (!flat) {
    w.str_begin("CELL");
    for (const Rect& r : kCell) w.rect(1, 0, r.x0, r.y0, r.x1, r.y1);
    w.endstr();
  }
  w.str_begin("TOP");
  if (flat) {
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < rows; ++k)
        for (const Rect& r : kCell) w.rect(1, 0, r.x0 + 6000 * c, r.y0 + 6000 * k, r.x1 + 6000 * c, r.y1 + 6000 * k);
  } else {
    w.aref("CELL", cols, rows, {0, 0}, {6000 * cols, 0}, {0, 6000 * rows});
  }
  w.endstr();
  w.endlib();
  return w.bytes;
}

// Runs the whole flow in dir; gives the result command file.
std::string check(const e2e::TempDir& dir, const std::string& layout) {
  dir.write("layout.sf", layout);
  for (int pass = 0; pass < 2; ++pass) {
    e2e::RunResult g = run_args("gdsin", dir, {"layout.sf", "-D"});
    EXPECT_EQ(g.exit_code, 0) << g.out;
  }
  dir.write("RULES.rul", kRules);
  EXPECT_EQ(run_args("gcrules", dir, {"RULES"}).exit_code, 0);
  dir.write("PACK.CMD", "DRC RULES=RULES\n");
  e2e::RunResult t = run_args("tavo32", dir, {"TOP", "BATCH=ON", "EXIT=PACK.CMD"});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  e2e::RunResult r = run_args("geochk", dir, {"RULES", "TOP", "OUT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << dir.read("OUT.DLO");
  return dir.read("OUT.CMD");
}

int error_figures(const std::string& cmd) {
  int n = 0;
  for (size_t at = cmd.find("ADD "); at != std::string::npos; at = cmd.find("ADD ", at + 1))
    if (cmd.compare(at, 16, "ADD WIRE LAYER=6") == 0) ++n;
  return n;
}

TEST(GeochkStream, AnArrayedCellGivesTheErrorsOfItsFlatCopy) {
  for (auto [cols, rows] : std::vector<std::pair<int, int>>{{2, 1}, {3, 2}}) {
    e2e::TempDir hier, flat;
    const std::string h = check(hier, stream(cols, rows, false));
    const std::string f = check(flat, stream(cols, rows, true));
    EXPECT_EQ(error_figures(f), 0) << cols << " x " << rows << "\n" << f;
    EXPECT_EQ(error_figures(h), error_figures(f)) << cols << " x " << rows << "\n" << h;
  }
}

}  // namespace
