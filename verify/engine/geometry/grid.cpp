/*
 * Rounds coordinates to a grid, for single cut positions and for whole arrays of fracture lines.
 * Cuts go through roundcut, which uses the driver's cut grid, stays within the given limits where
 * it can and warns when no grid position fits. Lines go through snap_lines, which writes adjusted
 * copies to a second array, and check_snapped_lines reports the ends that are still off the grid.
 * Both line functions use the same snap, so they agree on what counts as on the grid.
 */
#include "verify/engine/geometry/grid.h"

#include <cmath>
#include <cstring>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// round(c / grid) x grid with the division in floating point, halves away
// from zero.
int64_t snap(int64_t c, int32_t grid) {
  // The grid must not be 0. With grid 10, -15 becomes -1.5, then -2, then -20. The result is 64
  // bits wide because rounding outward can leave the 32-bit range.
  return int64_t(std::llround(double(c) / double(grid))) * grid;
}

void line_break_if_needed() {
  if (runtime::console_column() != 0) runtime::print_console("\n");
}

}  // namespace

int32_t round_to_grid(int32_t value, int32_t step) {
  if (step == 0) return value;
  int64_t s = step < 0 ? -int64_t(step) : step;
  int64_t v = value;
  // Works on magnitudes so that halves round away from zero on both sides: -15 with step 10 has q
  // = 1 and r = 5, giving -20.
  int64_t q = (v < 0 ? -v : v) / s, r = (v < 0 ? -v : v) % s;
  if (2 * r >= s) q += 1;
  int64_t out = (v < 0 ? -q : q) * s;
  // Rounding outward near the limit may overshoot, so the result steps back one grid position:
  // 2147483647 with step 10 gives 2147483650, then 2147483640.
  if (out > INT32_MAX) out -= s;
  if (out < INT32_MIN) out += s;
  return int32_t(out);
}

int32_t round_to_cut_grid(int32_t value) { return round_to_grid(value, driver.cut_grid); }

void warn_off_grid_cut(int32_t value, char axis, int32_t layer) {
  line_break_if_needed();
  runtime::print_log_and_console("***************************WARNING*******************\n");
  double v = double(value) * input_pass.output_scale;
  if (layer != 0)
    runtime::print_log_and_console("An off grid cut was made on layer %s at %c=%lg\n", format_layer_name(layer),
                                   axis, v);
  else
    runtime::print_log_and_console("An off grid cut was made at %c=%lg\n", axis, v);
}

int32_t roundcut(int32_t value, int32_t low, int32_t high, char axis, int32_t layer) {
  const int32_t grid = driver.cut_grid;
  if (grid == 0) return value;
  int64_t r = round_to_cut_grid(value);
  if (low <= r && r <= high) return int32_t(r);
  // The nearest grid position may fall just outside the limits while its neighbour fits. With grid
  // 10 and limits 12 to 25, 13 rounds to 10 and is moved to 20; with limits 12 to 18 neither fits
  // and 13 is returned unrounded. An axis of ' ' suppresses the warning.
  if (r < low && r + grid <= high && r + grid >= low) return int32_t(r + grid);
  if (r > high && r - grid >= low && r - grid <= high) return int32_t(r - grid);
  if (axis != ' ') warn_off_grid_cut(value, axis, layer);
  return value;
}

int snap_lines(int32_t output, int32_t input, int32_t grid, int keep_diagonals) {
  int moved = 0;
  int32_t n = runtime::number_of_items(input, "snap_lines");
  for (int32_t i = 0; i < n; ++i) {
    FRACTURE_LINE l;
    runtime::get_item(input, i, &l, "snap_lines");
    FRACTURE_LINE s = l;
    int64_t xt = snap(l.x_top, grid), yt = snap(l.y_top, grid);
    int64_t xb = snap(l.x_bottom, grid), yb = snap(l.y_bottom, grid);
    // A line whose ends land on one height is dropped; remainder would abort on it.
    if (yt == yb) continue;
    if (xt > INT32_MAX || xt < INT32_MIN || xb > INT32_MAX || xb < INT32_MIN || yt > INT32_MAX ||
        yb < INT32_MIN)
      runtime::abort_run("A line at %ld, %ld cannot be snapped to a grid of %ld inside the coordinate range",
                         long(l.x_top), long(l.y_top), long(grid));
    s.x_top = int32_t(xt);
    s.y_top = int32_t(yt);
    s.x_bottom = int32_t(xb);
    s.y_bottom = int32_t(yb);
    // Both ends of a vertical line snap to the same x, so its stored direction stays valid.
    if (l.x_top != l.x_bottom) {
      const bool diagonal = (l.dx == 1 || l.dx == -1) && l.dy == -1;
      if (keep_diagonals && diagonal) {
        const int64_t height = yt - yb;
        const int64_t want = l.dx == 1 ? height : -height;  // x bottom - x top
        // Rounding each end separately can bend a 45 degree line. With grid 10, (4, 30) to (16,
        // 18) snaps to (0, 30) and (20, 20); the height is 10, so off is -10 and the bottom x
        // becomes 10. The stored direction then still holds and remainder is not needed.
        int64_t off = want - (xb - xt);
        if (off % grid != 0) runtime::abort_run("Internal error snap--3");
        s.x_bottom = int32_t(xb + off);
      } else {
        remainder(s);
      }
      if (s.x_top != l.x_top || s.y_top != l.y_top || s.x_bottom != l.x_bottom || s.y_bottom != l.y_bottom) {
        moved = 1;
        // Snapped, the line leaves the edge it may have carried.
        std::memset(s.reserved_1, 0, sizeof s.reserved_1);
        std::memset(s.reserved_2, 0, sizeof s.reserved_2);
      }
    }
    // Lines are written in input order, which after snapping need no longer be the sweep order.
    runtime::add_item(output, &s, "snap_lines");
  }
  return moved;
}

void check_snapped_lines(int32_t lines, int32_t grid, int32_t layer) {
  if (grid == 0) return;
  int first = 1;
  int32_t n = runtime::number_of_items(lines, "check_snapped_lines");
  const double scale = input_pass.output_scale;
  for (int32_t i = 0; i < n; ++i) {
    FRACTURE_LINE l;
    runtime::get_item(lines, i, &l, "check_snapped_lines");
    // An end is off the grid when snapping would move it in x or y.
    const bool top_off = snap(l.x_top, grid) != l.x_top || snap(l.y_top, grid) != l.y_top;
    const bool bottom_off = snap(l.x_bottom, grid) != l.x_bottom || snap(l.y_bottom, grid) != l.y_bottom;
    if (!top_off && !bottom_off) continue;
    // The banner appears once, at the first offending line; the points themselves go only to the
    // log.
    if (first) {
      first = 0;
      runtime::print_log_and_console("\n*****WARNING*******WARNING*******WARNING*******WARNING*****\n");
      runtime::print_log_and_console("*****WARNING*******WARNING*******WARNING*******WARNING*****\n");
      runtime::print_log_and_console("*****WARNING*******WARNING*******WARNING*******WARNING*****\n");
      runtime::print_log_and_console("Not all of layer %s could be snapped to a %lg grid.\n",
                                     format_layer_name(layer), double(grid) * scale);
      runtime::print_log_and_console("See log file for location of off-grid points.\n\n");
      runtime::print_log("Off grid points:\n");
    }
    if (top_off) runtime::print_log("(%lg, %lg)\n", l.x_top * scale, l.y_top * scale);
    if (bottom_off) runtime::print_log("(%lg, %lg)\n", l.x_bottom * scale, l.y_bottom * scale);
  }
}

}  // namespace engine
