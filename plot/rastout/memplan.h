// The memory plan: within the memory budget, how many raster rows a band
// holds and how many record blocks the block cache keeps; then the band
// buffer, the per-column bound tables and the writers' row buffers.
#pragma once

#include <cstdint>

namespace rastout {

struct MemPlan {
  int64_t budget = 0;
  int max_rp = 0;   // block cache slots
  int n_lines = 0;  // band height in rows
  int head = 8;     // rows the printer prints at once
  int label = 0;    // which case of the plan applied (1-4)
};
extern MemPlan memplan;
void reset_memplan();

// The pure plan for a page width W in dots, a plot height H in rows and B
// record blocks, without allocating; fills max_rp, n_lines, head and label,
// false when the budget is too small.
bool compute_plan(bool colour, int plotter_type, int64_t W, int64_t H, int64_t B, int64_t budget, MemPlan& plan);

// Plans with the run's budget and allocates everything (fatal "Insufficient
// memory" when the plan fails).
void plan_band_memory();

}  // namespace rastout
