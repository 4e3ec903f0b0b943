/*
 * Holds the checker's single global state and service table, with small helpers that size the tree
 * box, count errors up to a ceiling and round to 32 bits.
 */
#include "verify/checker/state.h"

#include <cmath>

#include "verify/engine/rules/prepout.h"

namespace checker {

CheckerState checker_state;
CheckerServices checker_services;

int32_t error_snap_grid() {
  return checker_state.output_snap_grid >= 0 ? checker_state.output_snap_grid : engine::output_snap_grid();
}

void set_tree_box(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  int64_t width = int64_t(right) - left;
  int64_t height = int64_t(top) - bottom;
  // A box 5 wide and 3 high gets side 8 and radius 6: half the diagonal is 5.65, cut to 5, plus 1.
  // The 64-bit sums keep wide boxes from overflowing, and edges stop at 2147483647.
  int64_t side = 2;
  while (side < width || side < height) side *= 2;
  CheckerState& s = checker_state;
  s.tree_box[0] = left;
  s.tree_box[1] = int32_t(std::min<int64_t>(int64_t(left) + side, 2147483647));
  s.tree_box[2] = int32_t(std::min<int64_t>(int64_t(bottom) + side, 2147483647));
  s.tree_box[3] = bottom;
  double w = double(s.tree_box[1]) - s.tree_box[0];
  double h = double(s.tree_box[2]) - s.tree_box[3];
  s.tree_radius = int32_t(std::sqrt(w * w + h * h) / 2.0) + 1;
}

void add_errors(int32_t count) {
  // The sum is taken in 64 bits and held at the maximum, so the count cannot wrap to a negative
  // number and slip under the limit in past_max_count.
  int64_t total = int64_t(checker_state.total_errors) + count;
  checker_state.total_errors = int32_t(std::min<int64_t>(total, 2147483647));
}

bool past_max_count() {
  return checker_state.stop_on_max_count && checker_state.total_errors > checker_state.max_errors;
}

void count_operation_errors(int16_t operation, int32_t count, int raw, const char* where) {
  if (checker_services.count_errors) checker_services.count_errors(operation, count, raw, where);
}

int32_t round_half_away(double value) {
  // 2.5 gives 3 and -2.5 gives -3.
  double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return int32_t(r);
}

void reset_checker() {
  checker_state = CheckerState{};
  checker_services = CheckerServices{};
}

}  // namespace checker
