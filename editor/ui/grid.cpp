/*
 * Works out which of three nested grids are coarse enough to show in the current view and paints
 * them into the bit image as dots, dotted lines or crosses. Grids 2 and 3 give their step as a
 * multiple of the grid before, so a grid's step in database units is a product of steps.
 * compute_grids turns the settings and the view into screen positions kept in the shared grid
 * state, and draw_grids only reads them, so compute_grids must run again after either changes.
 * GRID and its undo both go through set_grid, which saves, journals and redraws.
 */
#include "editor/command/console.h"
#include "editor/ui/grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/geometry.h"
#include "editor/database/kernels.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/palette.h"
#include "editor/ui/view.h"

namespace editor::ui {

GridState grid;

namespace {

constexpr int64_t kLargest = db::kDrawingLimit;

void default_grids() {
  grid.grids[0] = Grid{4, true, 0, 1000};
  grid.grids[1] = Grid{5, true, 0, 5};
  grid.grids[2] = Grid{1, true, 0, 5};
}

}  // namespace

void reset_grids() {
  grid = GridState{};
  default_grids();
}

void compute_grids() {
  // With first at -1 draw_grids paints nothing, so the early returns below leave the grids hidden.
  grid.first = grid.last = -1;
  grid.cols.clear();
  grid.rows.clear();
  grid.col_index.clear();
  grid.row_index.clear();
  if (bip.width == 0 || view.cur.scale <= 0) return;
  // The smallest step that puts lines at least 7 dots apart. At a scale of 1/256 x is 1792, so
  // with the default steps grid 1 (1000) is too fine and grid 2 (5 * 1000) is the first shown.
  int64_t x = int64_t(std::ceil(7.0 / view.cur.scale));
  int64_t d = 0;
  int g = 0;
  // The walk stops at a grid that is off, so switching off a fine grid also hides the coarser ones
  // behind it.
  for (; g < 3 && grid.grids[g].on; ++g) {
    d = g == 0 ? grid.grids[0].step : d * grid.grids[g].step;
    if (d > kLargest) return;
    if (d >= x) break;
  }
  if (g >= 3 || !grid.grids[g].on) return;
  grid.first = grid.last = g;
  grid.d = d;
  int style = grid.grids[g].style;
  // Lines need half as much room again as dots. With x = 7 a step below 11 falls back to dots.
  if (style == 1 && d < x + (x + 1) / 2) style = 0;
  grid.style[g] = style;
  grid.multiple[g] = 1;
  auto axis = [&](int64_t lo, int64_t hi, bool is_x, std::vector<int32_t>& pos, std::vector<int64_t>& idx) {
    lo = std::max(lo, -kLargest);
    hi = std::min(hi, kLargest);
    // The first multiple of d not below lo, rounded up on both sides of zero: with d = 1000, lo =
    // 2500 gives k = 3 and lo = -2500 gives k = -2.
    int64_t k = lo >= 0 ? (lo + d - 1) / d : -((-lo) / d);
    for (; k * d <= hi; ++k) {
      int32_t v = int32_t(k * d);
      pos.push_back(is_x ? db::asmScreenX(v) : db::asmScreenY(v));
      idx.push_back(k);
    }
  };
  axis(view.box[0], view.box[2], true, grid.cols, grid.col_index);
  axis(view.box[1], view.box[3], false, grid.rows, grid.row_index);
  // From here a counts steps of the first shown grid, so a line belongs to grid n when its index
  // divides by a. The coarser grids need no positions of their own.
  int64_t a = 1;
  for (int n = g + 1; n < 3 && grid.grids[n].on; ++n) {
    a *= grid.grids[n].step;
    if (a * d > kLargest) break;
    grid.multiple[n] = a;
    grid.style[n] = grid.grids[n].style;
    // A grid none of whose lines fall in the view ends the walk.
    bool any_col = std::any_of(grid.col_index.begin(), grid.col_index.end(), [&](int64_t k) { return k % a == 0; });
    bool any_row = std::any_of(grid.row_index.begin(), grid.row_index.end(), [&](int64_t k) { return k % a == 0; });
    if (!any_col || !any_row) break;
    grid.last = n;
  }
}

namespace {

void grid_dot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= bip.width || y >= bip.height) return;
  uint8_t* p = dot(x, y);
  // One plane takes the colour and the other is cleared, so a grid drawn later replaces the dot of
  // an earlier one.
  if (colour_in_plane1(colour)) {
    p[bip.plane1_offset] = colour_dot_bits(colour);
    *p = 0;
  } else {
    *p = colour_dot_bits(colour);
    p[bip.plane1_offset] = 0;
  }
}

}  // namespace

void draw_grids() {
  if (grid.first < 0 || console.view_off) return;
  // Finest first, so that the coarser grids keep their colour where lines coincide.
  for (int g = grid.first; g <= grid.last; ++g) {
    int64_t a = grid.multiple[g];
    int colour = grid.grids[g].colour;
    int style = grid.style[g];
    if (style == 1) {
      // Lines end at the drawing limit when that lies inside the window.
      int right = std::min<int32_t>(bip.width - 1, db::asmScreenX(int32_t(kLargest)));
      int bottom = std::min<int32_t>(bip.height - 1, db::asmScreenY(int32_t(kLargest)));
      for (size_t r = 0; r < grid.rows.size(); ++r)
        if (grid.row_index[r] % a == 0)
          for (int x = right; x >= 0; x -= 3) grid_dot(x, grid.rows[r], colour);
      for (size_t c = 0; c < grid.cols.size(); ++c)
        if (grid.col_index[c] % a == 0)
          for (int y = 0; y <= bottom; y += 2) grid_dot(grid.cols[c], y, colour);
      continue;
    }
    for (size_t r = 0; r < grid.rows.size(); ++r) {
      if (grid.row_index[r] % a) continue;
      for (size_t c = 0; c < grid.cols.size(); ++c) {
        if (grid.col_index[c] % a) continue;
        int x = grid.cols[c], y = grid.rows[r];
        grid_dot(x, y, colour);
        if (style == 2) {
          grid_dot(x - 1, y, colour);
          grid_dot(x + 1, y, colour);
          grid_dot(x, y - 1, colour);
          grid_dot(x, y + 1, colour);
        }
      }
    }
  }
}

// ---- GRID --------------------------------------------------------------------------------------

namespace {

const KeywordTable kGridKeywords{{1, "STEP"}, {2, "ON"},   {2, "YES"},   {2, "ENABLED"}, {3, "OFF"},
                                 {3, "NO"},   {3, "DISABLED"}, {4, "DOTS"}, {5, "LINES"}, {6, "CROSSES"},
                                 {7, "COLOR"}};
const char* const kStyles[3] = {"DOTS", "LINES", "CROSSES"};

void set_grid(int n, const Grid& v) {
  // The copy must come before the assignment below, since undo_grid_cmd takes its values from it.
  std::memcpy(grid.undo, grid.grids, sizeof grid.undo);
  grid.undo_grid = n;
  bool changed = !(grid.grids[n] == v);
  grid.grids[n] = v;
  int64_t d = grid.grids[0].step;
  // A larger step can push the coarser grids past the drawing limit; those are switched off here.
  for (int g = 1; g < 3; ++g) {
    d *= grid.grids[g].step;
    if (d > kLargest && grid.grids[g].on) {
      grid.grids[g].on = false;
      changed = true;
    }
  }
  // Read after the loop above, so the journal shows the state that really took effect.
  const Grid& g = grid.grids[n];
  journal_append("GRID %d %s  COLOR=%s  %s  STEP=", n + 1, g.on ? "ON" : "OFF", pal.colours[g.colour].name,
                 kStyles[g.style]);
  if (n == 0) journal_append("%s", format_units(g.step).c_str());
  else journal_append("%d", g.step);
  if (changed) {
    compute_grids();
    redraw_everything();
  }
}

}  // namespace

void exec_grid_cmd() {
  int n = get_int_arg(1, 3, "grid number") - 1;
  // Keywords change this copy only, so an error part way leaves the grid as it was.
  Grid v = grid.grids[n];
  for (;;) {
    int t = xget_keyword(kGridKeywords, kKeyword, "");
    int c = sc.token_class;
    if (c == kEnd) break;
    if (c == kWord && t > 0) {
      switch (t) {
        case 1:
          if (n == 0) {
            v.step = get_distance_arg(1, int32_t(kLargest), "step size");
          } else {
            // The product of the finer steps bounds the multiple: with steps 1000 and 5, grid 3
            // may go up to kLargest / 5000. The lower bound of 1 keeps the range valid when the
            // product is already too large.
            int64_t before = grid.grids[0].step;
            for (int g = 1; g < n; ++g) before *= grid.grids[g].step;
            v.step = get_int_arg(1, int32_t(std::max<int64_t>(1, kLargest / before)), "step size");
          }
          break;
        case 2: v.on = true; break;
        case 3: v.on = false; break;
        case 4: v.style = 0; break;
        case 5: v.style = 1; break;
        case 6: v.style = 2; break;
        case 7: {
          int k = get_color_arg("color name or number");
          if (k != 0) v.colour = k;
          break;
        }
      }
      continue;
    }
    if (c == kWord) {
      int k = match_name(sc.name_text, kColorName);
      if (k < 0) error("Unrecognizable keyword or color name");
      if (k == 0) error("Cannot set COLOR=0");
      v.colour = k;
      continue;
    }
    if (c == kName || c == kString) {
      int k = match_name(sc.name_text, kColorName);
      if (k < 0) error("Unrecognizable color name");
      if (k != 0) v.colour = k;
      continue;
    }
    error("Expected keyword, color name or end of command");
  }
  set_grid(n, v);
}

void undo_grid_cmd() {
  if (grid.undo_grid < 0) return;
  journal_append(" ! ");
  int n = grid.undo_grid;
  // A copy is needed because set_grid overwrites grid.undo before it reads its argument. As that
  // saves the present values, a second undo brings them back.
  Grid previous = grid.undo[n];
  set_grid(n, previous);
}

}  // namespace editor::ui
