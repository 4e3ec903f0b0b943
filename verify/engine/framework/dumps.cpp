#include "verify/engine/framework/dumps.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "verify/engine/framework/formatting.h"
#include "verify/runtime/runtime.h"

namespace engine {

const char* const kFractureLineHeading =
    "    Line Polygon                       Top/             On\n"
    "  Number  Number Leg Layer           Bottom          dc Off\n";

void print_fracture_line(const FRACTURE_LINE& line, int stop) {
  char row[160];
  std::snprintf(row, sizeof row, "%8ld%8ld%4d%6d  %15s", long(line.line_number),
                long(line.polygon_number), int(line.leg), int(line.layer),
                format_point(line.x_top, line.y_top));
  std::string text = row;
  if (text.size() < 54) text.append(54 - text.size(), ' ');
  std::snprintf(row, sizeof row, "%d  %2d", int(line.slope_class), int(line.side));
  text += row;
  if (line.text_number != 0) {
    std::snprintf(row, sizeof row, " TEXT %d", int(line.text_number));
    text += row;
  }
  runtime::print_log("%s\n", text.c_str());
  char slope[40];
  std::snprintf(slope, sizeof slope, "%ld, %ld", long(line.dx), long(line.dy));
  std::snprintf(row, sizeof row, "                            %15s %12s",
                format_point(line.x_bottom, line.y_bottom), slope);
  text = row;
  if (line.slope_class == 8 && line.dx != 0) {
    std::snprintf(row, sizeof row, " (%1.6lf)", double(line.dy) / double(line.dx));
    text += row;
  }
  runtime::print_log("%s\n", text.c_str());
  runtime::print_log("------------\n");
  if (line.y_top < line.y_bottom) {
    runtime::print_log("top-bottom=%lg (%lg)\n", double(line.y_top) - double(line.y_bottom),
                       (double(line.y_top) - double(line.y_bottom)) * 1.0);
    if (stop) runtime::abort_run("Negative height line.");
  }
  if (line.text_number == 0) {
    int64_t ex = int64_t(line.x_bottom) - line.x_top;
    int64_t ey = int64_t(line.y_bottom) - line.y_top;
    int64_t g = std::gcd(ex < 0 ? -ex : ex, ey < 0 ? -ey : ey);
    bool consistent = true;
    if (g != 0) consistent = ex / g == line.dx && ey / g == line.dy;
    if (ex == 0 && ey != 0) consistent = line.dx == 0 && line.dy == -1;
    if (!consistent) {
      if (stop) runtime::abort_run("Inconsistenct dx or dy.\n");
      runtime::print_log("*************Inconsistent dx or dy.\n");
    }
  }
}

void show_fracture_line(const FRACTURE_LINE& line, const char* title, int heading, int stop) {
  if (title && *title) runtime::print_log("%s\n", title);
  if (heading) runtime::print_log("%s", kFractureLineHeading);
  print_fracture_line(line, stop);
  runtime::print_log("\n");
}

}  // namespace engine
