/*
 * Prints fracture lines into the run log, checking their geometry, and draws them as text commands
 * into a debug command file. The drawing routines share one stream handle, set by
 * open_debug_cmd_file; while it is zero they return at once, so callers need not test it.
 * Coordinates pass through drawn on their way to the command file, whereas the log shows them
 * through format_point.
 */
#include "verify/engine/framework/dumps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/run_options.h"
#include "verify/runtime/runtime.h"

namespace engine {

// The two heading rows match the two rows that print_fracture_line writes for a line, so a change
// to the column widths there has to be made here too.
const char* const kFractureLineHeading =
    "    Line Polygon                       Top/             On\n"
    "  Number  Number Leg Layer           Bottom          dc Off\n";

// Prints a line and then tests it. With stop set, a line whose top lies below its bottom, or whose
// dx and dy do not match its ends, aborts the run; otherwise it is just reported.
void print_fracture_line(const FRACTURE_LINE& line, int stop) {
  char row[160];
  std::snprintf(row, sizeof row, "%8ld%8ld%4d%6d  %15s", long(line.line_number),
                long(line.polygon_number), int(line.leg), int(line.layer),
                format_point(line.x_top, line.y_top));
  std::string text = row;
  // Pads to column 54, so that the slope class lands under its heading even when the point text is
  // short.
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
  // The ratio is printed for slope class 8 alone, and the test on dx avoids a division by zero.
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
    // Taken in 64 bits, because the difference of two 32-bit coordinates may not fit in 32.
    int64_t ex = int64_t(line.x_bottom) - line.x_top;
    int64_t ey = int64_t(line.y_bottom) - line.y_top;
    // dx and dy must be the top-to-bottom step in lowest terms: from (0,30) to (20,0) the step is
    // (20,-30), the divisor 10, and the line must carry (2,-3). A line of zero length has divisor
    // 0 and is not tested.
    int64_t g = std::gcd(ex < 0 ? -ex : ex, ey < 0 ? -ey : ey);
    bool consistent = true;
    if (g != 0) consistent = ex / g == line.dx && ey / g == line.dy;
    // A vertical line must carry (0,-1) whichever way its ends lie.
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

// ---- Drawings into the debug command file ------------------------------------------------

namespace {

// Zero means that no file is open.
int32_t g_debug_cmd = 0;

// A coordinate of the drawing: user units times CMDSCALE.
double drawn(int32_t v) { return double(v) * input_pass.output_scale * run_options.cmd_scale; }

// Returns a string of its own, so two points can be used in the same output call.
std::string drawn_point(int32_t x, int32_t y) {
  char b[80];
  std::snprintf(b, sizeof b, "(%lg,%lg)", drawn(x), drawn(y));
  return b;
}

char side_mark(const FRACTURE_LINE& l) { return l.side > 0 ? '+' : l.side < 0 ? '-' : ' '; }
// The labels stand inside the figure: to the right of a line whose inside
// is on its right, to the left of one whose inside is on its left.
char side_just(const FRACTURE_LINE& l) { return l.side > 0 ? 'L' : l.side < 0 ? 'R' : 'C'; }

void out(const char* format, ...) RT_PRINTF(1, 2);
// Text beyond 511 characters is cut off. The finished text goes out through %s, so a percent sign
// in a title or cell name is not read as a format.
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char b[512];
  std::vsnprintf(b, sizeof b, format, args);
  va_end(args);
  runtime::write_text_stream(g_debug_cmd, "%s", b);
}

}  // namespace

// Closes a file left open by an earlier call, so at most one is in use.
void open_debug_cmd_file(const char* file_name) {
  close_debug_cmd_file();
  g_debug_cmd = runtime::open_text_write(file_name);
}

int32_t debug_cmd_stream() { return g_debug_cmd; }

void close_debug_cmd_file() {
  if (g_debug_cmd) runtime::close_text_write(g_debug_cmd);
  g_debug_cmd = 0;
}

// Drops the handle without closing the stream; close_debug_cmd_file is the call that closes it.
void reset_dumps() { g_debug_cmd = 0; }

void draw_fracture_line(const FRACTURE_LINE& l, int layer) {
  if (!g_debug_cmd) return;
  const double size = run_options.cmd_text_size;
  const double height = drawn(l.y_top) - drawn(l.y_bottom);
  const char mark = side_mark(l), just = side_just(l);
  out("!LINE NO %ld, polygon %ld\n", long(l.line_number), long(l.polygon_number));
  // End labels appear when the line is taller than two text heights, on a layer 30 above the
  // line's own. With size 2, a height of 5 gets them and a height of 4 does not.
  if (2 * size < height) {
    out("ADD TEXT \"T%ld%c\" LAYER=%d SIZE=%lg JUST=T%c AT %s\n", long(l.line_number), mark, layer + 30, size, just,
        drawn_point(l.x_top, l.y_top).c_str());
    out("ADD TEXT \"B%ld%c\" LAYER=%d SIZE=%lg JUST=B%c AT %s\n", long(l.line_number), mark, layer + 30, size, just,
        drawn_point(l.x_bottom, l.y_bottom).c_str());
  }
  // The middle label shrinks with a short line, but not below the minimum size, and it never
  // exceeds the normal size. Size 2, height 0.5 and minimum 1 give 1.
  const double middle_size = std::max(std::min(size, height), std::min(size, run_options.cmd_min_text_size));
  // The sum is formed in 64 bits, since two large coordinates could overflow 32.
  const int32_t mx = int32_t((int64_t(l.x_top) + l.x_bottom) / 2), my = int32_t((int64_t(l.y_top) + l.y_bottom) / 2);
  out("ADD TEXT \"%ld%c\" LAYER=%d SIZE=%lg JUST=C%c AT %s\n", long(l.line_number), mark, layer, middle_size, just,
      drawn_point(mx, my).c_str());
  out("ADD LINE LAYER=%d AT %s  %s\n", layer, drawn_point(l.x_top, l.y_top).c_str(),
      drawn_point(l.x_bottom, l.y_bottom).c_str());
}

// Labels both ends at a fixed size of .5, whatever the height of the line, and has no middle
// label.
void draw_fracture_line_small(const FRACTURE_LINE& l, int layer) {
  if (!g_debug_cmd) return;
  const char* mark = l.side > 0 ? "+" : l.side < 0 ? "-" : "";
  out("!LINE NO %ld, polygon %ld\n", long(l.line_number), long(l.polygon_number));
  out("ADD TEXT \"%ldT%s\" LAYER=%d SIZE=.5 AT (%lg,%lg)\n", long(l.line_number), mark, layer, drawn(l.x_top),
      drawn(l.y_top));
  out("ADD TEXT \"%ldB%s\" LAYER=%d SIZE=.5 AT (%lg,%lg)\n", long(l.line_number), mark, layer, drawn(l.x_bottom),
      drawn(l.y_bottom));
  out("ADD LINE LAYER=%d AT %s  %s\n", layer, drawn_point(l.x_top, l.y_top).c_str(),
      drawn_point(l.x_bottom, l.y_bottom).c_str());
}

void draw_fracture_line_array(const char* title, int32_t lines, int32_t cell, int layer, int second_layer,
                              int small) {
  if (!g_debug_cmd) return;
  const char* t = title ? title : "";
  // A zero array is noted in the log and skipped, without stopping the run.
  if (!lines) {
    runtime::print_log("*******Attempt to cmd fracture line array 0 at %s\n", t);
    return;
  }
  // Items are copied straight into a FRACTURE_LINE, so an array with another item size must not be
  // read.
  if (runtime::item_size(lines, "drawfl--1") != int(sizeof(FRACTURE_LINE))) runtime::abort_run("Run aborted--print--17");
  const std::string name = runtime::describe_virtual_array(lines, 0);
  const std::string cell_name = get_cell_name(cell);
  out("! %s, array %s, cell %s\n", t, name.c_str(), cell_name.c_str());
  const int32_t n = runtime::number_of_items(lines, "drawfl--2");
  for (int32_t k = 0; k < n; ++k) {
    FRACTURE_LINE l;
    runtime::get_item(lines, k, &l, "drawfl--3");
    // Lines with side -1 go to the second layer, so the two sides can be told apart in the
    // drawing.
    const int on = l.side == -1 ? second_layer : layer;
    if (small) draw_fracture_line_small(l, on);
    else draw_fracture_line(l, on);
  }
  out("! End %s, array %s, cell %s\n", t, name.c_str(), cell_name.c_str());
}

// dx and dy are offsets from the start point: (10,20) with (5,-5) ends at (15,15).
void draw_segment(const char* title, int layer, int32_t x, int32_t y, int32_t dx, int32_t dy) {
  if (!g_debug_cmd) return;
  out("!%s\n", title ? title : "");
  out("ADD LINE LAYER=%d, AT (%lg,%lg) (%lg,%lg)\n", layer, drawn(x), drawn(y), drawn(int32_t(int64_t(x) + dx)),
      drawn(int32_t(int64_t(y) + dy)));
}

}  // namespace engine
