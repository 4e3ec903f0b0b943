// What the tests of the checker read from its result command files: runs of
// the suite's programs with TAVO_HOME at the build's programs, the command
// lines with their continuations joined, and the outlines drawn on a layer.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// Runs a program of the suite in dir, finding the others it starts in the
// build's program directory.
inline RunResult run_with_home(const std::string& program, const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.env["TAVO_HOME"] = bin_dir();
  return run(program, dir, o);
}

// The lines of an editor command file, a line ending in " &" joined with
// the next.
inline std::vector<std::string> joined_command_lines(const std::string& cmd) {
  std::vector<std::string> lines;
  std::string joined;
  size_t at = 0;
  while (at < cmd.size()) {
    size_t end = cmd.find('\n', at);
    if (end == std::string::npos) end = cmd.size();
    const std::string line = cmd.substr(at, end - at);
    at = end + 1;
    const bool more = line.size() >= 2 && line.compare(line.size() - 2, 2, " &") == 0;
    joined += more ? line.substr(0, line.size() - 2) : line;
    if (!more) lines.push_back(joined), joined.clear();
  }
  return lines;
}

// The points of an ADD line, in user units.
inline std::vector<std::pair<double, double>> points_of(const std::string& line) {
  std::vector<std::pair<double, double>> points;
  const size_t from = line.find(" AT ");
  if (from == std::string::npos) return points;
  for (size_t open = line.find('(', from); open != std::string::npos; open = line.find('(', open + 1)) {
    double x = 0, y = 0;
    if (std::sscanf(line.c_str() + open, "(%lf ,%lf )", &x, &y) == 2) points.push_back({x, y});
  }
  return points;
}

using Outline = std::vector<std::pair<double, double>>;

// The ADD POLY and ADD BOX figures of one editor layer, a box as its four
// corners.
inline std::vector<Outline> outlines_on(const std::string& cmd, int layer) {
  std::vector<Outline> out;
  const std::string tag = "LAYER=" + std::to_string(layer) + " ";
  for (const std::string& line : joined_command_lines(cmd)) {
    const bool box = line.rfind("ADD BOX", 0) == 0;
    if (!(box || line.rfind("ADD POLY", 0) == 0) || line.find(tag) == std::string::npos) continue;
    Outline o = points_of(line);
    if (box && o.size() == 2)
      o = {{o[0].first, o[0].second}, {o[0].first, o[1].second}, {o[1].first, o[1].second}, {o[1].first, o[0].second}};
    out.push_back(o);
  }
  return out;
}

// Whether a point lies inside the outlines (non-zero winding).
inline bool inside(const std::vector<Outline>& outlines, double x, double y) {
  int winding = 0;
  for (const Outline& o : outlines)
    for (size_t i = 0; i < o.size(); ++i) {
      const auto [x0, y0] = o[i];
      const auto [x1, y1] = o[(i + 1) % o.size()];
      if ((y0 <= y) != (y1 <= y)) {
        const double cx = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
        if (cx > x) winding += y1 > y0 ? 1 : -1;
      }
    }
  return winding != 0;
}

}  // namespace e2e
