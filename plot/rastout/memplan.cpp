/*
 * Splits the memory budget between the band of raster rows being drawn and the cache of record
 * blocks, then allocates both sides' buffers. compute_plan is pure arithmetic; plan_band_memory
 * feeds it the page and plot sizes, stops the run when it fails, and otherwise publishes the
 * result in memplan before sizing the bound tables, row buffers and band from it. The plot
 * settings must therefore be derived before it is called.
 */
#include "plot/rastout/memplan.h"

#include <algorithm>
#include <cstdio>

#include "plot/rastout/colors.h"
#include "plot/rastout/files.h"
#include "plot/rastout/header.h"
#include "plot/rastout/prims.h"
#include "plot/rastout/run.h"
#include "plot/rastout/scan.h"
#include "plot/rastout/writers.h"

namespace rastout {

MemPlan memplan;
void reset_memplan() { memplan = MemPlan{}; }

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kBlockCost = 2024;       // a cached block and its bookkeeping
constexpr int64_t kCacheReserve = 202400;  // what a whole band must leave for the cache

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The fewest k >= 2 for which ceil(n / k) <= most, or 0 when none.
int64_t fewest_parts(int64_t n, int64_t most) {
  if (most < 1) return 0;
  return std::max<int64_t>(2, ceil_div(n, most));
}

}  // namespace

bool compute_plan(bool colour, int plotter_type, int64_t W, int64_t H, int64_t B, int64_t budget, MemPlan& plan) {
  plan.budget = budget;
  int64_t rows = 0, max_rp = 0;
  if (!colour) {
    int64_t head = plotter_type == 2 ? 24 : 8;
    plan.head = int(head);
    int64_t cost = W + 37;
    int64_t U = budget - 6 * cost - (budget / kMiB) * 4096;
    // Height is counted in stripes of 8 rows, rounded up to whole print heads: H = 100 with a head
    // of 24 gives Hr = 120, S = 15 and g = 3.
    int64_t Hr = ceil_div(std::max<int64_t>(H, 0), head) * head;
    int64_t S = (Hr + 7) / 8;
    int64_t g = head / 8;
    int64_t stripes;
    if (S * cost + B * kBlockCost < U) {
      plan.label = 1, max_rp = B, stripes = S;
    } else if (S * cost <= U - kCacheReserve) {
      plan.label = 3, stripes = S, max_rp = std::min(B, (U - S * cost) / kBlockCost);
    } else if (B * kBlockCost <= U / 4) {
      plan.label = 2, max_rp = B, stripes = (U - B * kBlockCost) / cost / g * g;
    } else {
      plan.label = 4;
      // The band may take three quarters of U, in whole heads. Dividing S by k, rather than using
      // this limit outright, makes the bands nearly equal in height.
      int64_t most = (3 * U / 4) / cost / g * g;
      int64_t k = fewest_parts(S, most);
      stripes = k ? ceil_div(ceil_div(S, k), g) * g : 0;
      max_rp = std::min(B, (U - stripes * cost) / kBlockCost);
    }
    // Fewer than 25 stripes or 16 cache slots is refused, unless the plot itself is that short or
    // has that few blocks.
    if (U <= 0 || stripes < std::min<int64_t>(25, S) || (max_rp < 16 && B > max_rp)) return false;
    rows = 8 * stripes;
  } else {
    plan.head = 1;
    // A colour row has two planes of one byte per dot, hence twice W.
    int64_t L = 2 * W + 18;
    int64_t U = budget - 10 * L - (budget / kMiB) * 4096;
    int64_t lines;
    if (H * L + B * kBlockCost < U) {
      plan.label = 1, max_rp = B, lines = H;
    } else if (H * L <= U - kCacheReserve) {
      plan.label = 2, lines = H, max_rp = std::min(B, (U - H * L) / kBlockCost);
    } else if (B * kBlockCost <= U / 4) {
      plan.label = 3, max_rp = B, lines = (U - B * kBlockCost) / L;
    } else {
      plan.label = 4;
      int64_t k = fewest_parts(H, (3 * U / 4) / L);
      lines = k ? ceil_div(H, k) : 0;
      max_rp = std::min(B, (U - lines * L) / kBlockCost);
    }
    if (U <= 0 || lines < std::min<int64_t>(200, H) || (max_rp < 16 && B > max_rp)) return false;
    rows = lines;
  }
  plan.max_rp = int(std::min<int64_t>(std::max<int64_t>(max_rp, 0), 65534));
  plan.n_lines = int(rows);
  return true;
}

void plan_band_memory() {
  int64_t W = plot.lx_page_dots;
  int64_t H = (!plot.roll && plot.ny > 1) ? plot.ly1_page_dots : plot.ly_plot_dots;
  int64_t B = plot.hdr.n_pages;
  int64_t budget = memory_budget();
  MemPlan plan;
  bool ok = compute_plan(plot.colour, plot.plotter_type, W, H, B, budget, plan);
  if (run.debug)
    std::printf("%d: max_rp=%ld  y_lines=%ld\n", plan.label, long(plan.max_rp),
                long(plot.colour ? plan.n_lines : plan.n_lines / 8));
  if (!ok) insufficient_memory();
  memplan = plan;

  must_alloc(bounds.lower, size_t(W + 10));
  must_alloc(bounds.upper, size_t(W + 10));
  if (plot.colour) alloc_color_table();
  alloc_row_buffers(int(W), memplan.head);
  band.colour = plot.colour;
  band.row_bytes = int(W + 8);
  band.rows = memplan.n_lines;
  // The spare 10 rows, or 6 stripes, are the counts compute_plan took off the budget first;
  // changing one means changing the other.
  if (plot.colour)
    must_alloc(band.bytes, size_t(memplan.n_lines + 10) * 2 * size_t(W + 8) + 8);
  else
    must_alloc(band.bytes, size_t(memplan.n_lines / 8 + 6) * size_t(W + 8) + 8);
}

}  // namespace rastout
