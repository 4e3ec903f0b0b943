// Whole runs of GEOCHK on arrays large enough to be cut into many panels:
// the panels of an array repeat one another, and the checker works out each
// kind of panel once.  The results must be those of the same design
// flattened by the editor and checked in one panel: the same error figures,
// the same output figures, the same counts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/command_file.h"
#include "tests/e2e/geochk_fixture.h"
#include "tests/e2e/harness.h"

namespace {

const auto run_args = e2e::run_with_home;

using geochk_test::compile;
using geochk_test::draw;

// Every ADD line of an editor layer (continuations joined) in thousandths,
// counted.
std::map<std::vector<long>, int> figures_on(const std::string& cmd, int layer) {
  std::map<std::vector<long>, int> out;
  const std::string tag = "LAYER=" + std::to_string(layer) + " ";
  for (const std::string& line : e2e::joined_command_lines(cmd)) {
    if (line.rfind("ADD ", 0) != 0 || line.find(tag) == std::string::npos) continue;
    std::vector<long> f;
    for (auto [x, y] : e2e::points_of(line)) f.push_back(std::lround(x * 1000)), f.push_back(std::lround(y * 1000));
    ++out[f];
  }
  return out;
}

std::string line_of(const std::string& cmd, const std::string& start) {
  const size_t at = cmd.find(start);
  if (at == std::string::npos) return "";
  return cmd.substr(at, cmd.find('\n', at) - at);
}

const char* const kRules = geochk_test::kMetalViaRules;

// A cell of a hundred pads 0.6 apart, a narrow strip, vias over some pads,
// and a rail that ends 0.2 short of the next placement's rail: width errors
// inside every placement, spacing errors between neighbouring placements.
std::string unit_cell() {
  std::string s = "EDIT CELL UNIT\nUSE LAYER 8\n";
  char line[128];
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      std::snprintf(line, sizeof line, "ADD BOX AT %.1f %.1f %.1f %.1f\n", i * 1.1, j * 1.1, i * 1.1 + 0.5,
                    j * 1.1 + 0.6);
      s += line;
    }
  s += "ADD BOX AT 0 11.2 3 11.5\n";      // narrow: a width error
  s += "ADD BOX AT 0 -1.3 11.8 -0.7\n";   // the rail
  s += "USE LAYER 9\n";
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      std::snprintf(line, sizeof line, "ADD BOX AT %.2f %.1f %.2f %.1f\n", i * 2.2 + 0.25, j * 2.2, i * 2.2 + 0.75,
                    j * 2.2 + 0.4);
      s += line;
    }
  s += "EXIT\n";
  return s;
}

TEST(GeochkArray, AnArrayCutIntoRepeatedPanelsGivesTheResultsOfItsFlattenedCopy) {
  e2e::TempDir hier, flat;
  compile(hier, "RULES", kRules);
  compile(flat, "RULES", kRules);
  const std::string design = unit_cell() + "USE LAYER 8\nADD ARRAY UNIT N=(12,10) STEP=(12,14) AT 0 0\n";
  draw(hier, design);
  draw(flat, design + geochk_test::kUngroupArraysAndCells);
  e2e::RunResult h = run_args("geochk", hier, {"RULES", "TOP", "OUT"});
  e2e::RunResult f = run_args("geochk", flat, {"RULES", "TOP", "OUT"});
  ASSERT_EQ(h.exit_code, 0) << h.out;
  ASSERT_EQ(f.exit_code, 0) << f.out;
  const std::string hc = hier.read("OUT.CMD"), fc = flat.read("OUT.CMD");
  for (int layer : {61, 62, 70, 71}) {
    const auto a = figures_on(hc, layer), b = figures_on(fc, layer);
    EXPECT_EQ(a, b) << "layer " << layer;
    EXPECT_FALSE(a.empty()) << "layer " << layer;
  }
  // One narrow strip per placement, one rail gap between neighbours in a
  // row (each error drawn on both of its sides).
  EXPECT_EQ(line_of(hc, "GLOBAL #DRC.LOG.ERROR.COUNT="), line_of(fc, "GLOBAL #DRC.LOG.ERROR.COUNT="));
  EXPECT_EQ(line_of(hc, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="), line_of(fc, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="));
  int width = 0, spacing = 0;
  for (const auto& [figure, n] : figures_on(hc, 61)) width += n;
  for (const auto& [figure, n] : figures_on(hc, 62)) spacing += n;
  EXPECT_EQ(width, 2 * 12 * 10);
  EXPECT_EQ(spacing, 2 * 11 * 10);
  // The array was cut into panels: "(7 by 6=42 panels.)".
  EXPECT_NE(h.out.find("panels.)"), std::string::npos) << h.out;
}

// Figures of the cell's own over part of the array: the panels they reach
// are worked out in full, the others repeat one another; the panel edges
// keep clear of them.  The results are those of the whole design checked in
// one panel.
TEST(GeochkArray, OwnFiguresOverAnArrayGiveTheResultsOfOnePanel) {
  e2e::TempDir dir;
  compile(dir, "RULES", kRules);
  draw(dir, unit_cell() + "USE LAYER 8\nADD ARRAY UNIT N=(12,10) STEP=(12,14) AT 0 0\n"
                          "ADD BOX AT 20 20 60 20.3\nUSE LAYER 9\nADD BOX AT 30 10 31 60\n");
  e2e::RunResult many = run_args("geochk", dir, {"RULES", "TOP", "MANY"});
  e2e::RunResult one = run_args("geochk", dir, {"RULES", "TOP", "ONE", "PANELX=1000", "PANELY=1000"});
  ASSERT_EQ(many.exit_code, 0) << many.out;
  ASSERT_EQ(one.exit_code, 0) << one.out;
  EXPECT_NE(many.out.find("panels.)"), std::string::npos) << many.out;
  EXPECT_EQ(one.out.find("panels.)"), std::string::npos) << one.out;
  const std::string mc = dir.read("MANY.CMD"), oc = dir.read("ONE.CMD");
  for (int layer : {61, 62, 70, 71}) EXPECT_EQ(figures_on(mc, layer), figures_on(oc, layer)) << "layer " << layer;
  EXPECT_EQ(line_of(mc, "GLOBAL #DRC.LOG.ERROR.COUNT="), line_of(oc, "GLOBAL #DRC.LOG.ERROR.COUNT="));
  EXPECT_EQ(line_of(mc, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="), line_of(oc, "GLOBAL #DRC.LOG.OUTPUT.FIGURES="));
}

}  // namespace
