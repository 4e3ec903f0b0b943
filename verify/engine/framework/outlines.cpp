/*
 * Turns stored polygons, boxes and rectangles into figures of the command file. outline_any copies
 * an untyped record into its proper type and passes it to the matching function; a polygon then
 * goes chain by chain to outline_chain, which reads, places and writes its points. The figure kind
 * is not an argument: every outline takes the top of a small stack shared by the callers, so a
 * caller that needs another kind pushes it first and pops it afterwards. Figures are written with
 * their number of legs, one less than their number of points.
 */
#include "verify/engine/framework/outlines.h"

#include <cstring>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace engine {

using runtime::abort_run;

namespace {

constexpr int kStackDepth = 5;
// The command writer takes at most this many points in one figure line.
constexpr int32_t kPiecePoints = 198;
// Since this tests one bit of an int, a small negative layer such as -1 has it set too.
constexpr int kOwnLayer = 0x8000;

struct OutlineState {
  int kinds[kStackDepth] = {kCmdLine, kCmdLine, kCmdLine, kCmdLine, kCmdLine};
};
OutlineState st;

void check_kind(int kind) {
  if (kind != kCmdWire && kind != kCmdLine) abort_run("Attempt to set outline type to illegal value %d.", kind);
}

// The point is copied first because the transform writes its result over the input. Without a
// placement the point stays as it is.
void place(int32_t* xy, const translation* placement, const char* where) {
  if (!placement) return;
  int32_t in[2] = {xy[0], xy[1]};
  transform_point(xy, in, placement, where);
}

// Points first .. first + count - 1 of a chain (x, y only) into xy.
template <typename Point>
void read_points_as(int32_t points, int32_t first, int32_t count, int32_t* xy, const char* failure) {
  std::vector<Point> buf(static_cast<size_t>(count));
  // A short read stops the run, so no outline is drawn from points that were never filled in.
  if (runtime::get_items(points, first, count, buf.data(), count, failure) != count)
    abort_run("Internal error %s", failure);
  for (int32_t i = 0; i < count; ++i) {
    xy[2 * i] = buf[size_t(i)].x;
    xy[2 * i + 1] = buf[size_t(i)].y;
  }
}

void read_points(int32_t points, int point_kind, int32_t first, int32_t count, int32_t* xy) {
  if (point_kind == 1) read_points_as<L_POSITION>(points, first, count, xy, "outline--3A");
  else read_points_as<VERTEX_TYPE>(points, first, count, xy, "outline--3B");
}

// The closed ring p0 .. p(n-1), p0 in pieces of at most 198 points, each
// piece after the first starting where the previous one ended.
void outline_chain(const CHAIN_LIST& chain, int32_t points, int point_kind, int layer,
                   const translation* placement, const char* label, const char* where) {
  // The buffer never holds more than 198 points. With n = 198, the first piece takes points 0 to
  // 197 (197 legs), and the second takes point 197 and p0 again (1 leg). With n = 197, one piece
  // takes all 197 points and the closing p0, exactly 198.
  const int32_t n = chain.count;
  if (n <= 0) return;
  std::vector<int32_t> xy(2 * size_t(kPiecePoints));
  int32_t first_point[2] = {0, 0};
  read_points(points, point_kind, chain.first, 1, first_point);
  place(first_point, placement, where);
  if (label && label[0])
    write_cmd_line(where, "ADD TEXT%s LAYER=%d JUST=LT AT %s\n", quote_cmd_text(label).c_str(), layer,
                   format_point(first_point[0], first_point[1]));
  const figure_key key{int16_t(layer), 0, 0};
  int32_t start = 0;
  for (;;) {
    int32_t end = start + kPiecePoints - 1;  // ring index, n stands for p0 again
    if (end > n) end = n;
    // Ring index n has no stored point, so the read stops at n - 1 and p0 is appended below from
    // first_point, which has already been placed.
    const int32_t stored_end = end < n ? end : n - 1;
    const int32_t count = stored_end - start + 1;
    read_points(points, point_kind, chain.first + start, count, xy.data());
    for (int32_t i = 0; i < count; ++i) place(&xy[2 * size_t(i)], placement, where);
    int32_t total = count;
    if (end == n) {
      xy[2 * size_t(total)] = first_point[0];
      xy[2 * size_t(total) + 1] = first_point[1];
      ++total;
    }
    write_cmd_figure(st.kinds[0], key, total - 1, xy.data(), where);
    if (end == n) break;
    // The next piece starts on the last point of this one; starting one later would leave a gap in
    // the outline.
    start = end;
  }
}

}  // namespace

void push_outline_kind(int kind) {
  check_kind(kind);
  // The shift runs from the far end so that no entry is overwritten before it is copied. A sixth
  // nested push drops the oldest kind.
  for (int i = kStackDepth - 1; i > 0; --i) st.kinds[i] = st.kinds[i - 1];
  st.kinds[0] = kind;
}

void pop_outline_kind() {
  for (int i = 0; i < kStackDepth - 1; ++i) st.kinds[i] = st.kinds[i + 1];
  // The freed entry becomes LINE, so more pops than pushes end in the starting state.
  st.kinds[kStackDepth - 1] = kCmdLine;
}

void set_outline_kind(int kind) {
  check_kind(kind);
  st.kinds[0] = kind;
}

int get_outline_kind() { return st.kinds[0]; }

void outline_polygon(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int layer,
                     int inner_layer, const translation* placement, const char* label,
                     const char* where) {
  runtime::check_virtual_array_type(chains, int(sizeof(CHAIN_LIST)), "CHAIN_LIST", where);
  // The result is 1 for L_POSITION; read_points takes any other value as VERTEX_TYPE.
  const int point_kind = runtime::check_array_of_two_types(points, int(sizeof(L_POSITION)), "L_POSITION",
                                                           int(sizeof(VERTEX_TYPE)), "VERTEX_TYPE", where);
  const int own = polygon.header.layer;
  if (layer & kOwnLayer) layer = own;
  if (inner_layer & kOwnLayer) inner_layer = own;
  write_cmd_comment("!POLYGON, layer %s", format_layer_name(own));
  // The own-layer bit is resolved before this test, so an inner layer that resolves to 0 also
  // limits the outline to the first chain.
  const int32_t count = inner_layer == 0 ? (polygon.chain_count > 0 ? 1 : 0) : polygon.chain_count;
  for (int32_t c = 0; c < count; ++c) {
    CHAIN_LIST chain{};
    runtime::get_item(chains, polygon.first_chain + c, &chain, where);
    outline_chain(chain, points, point_kind, c == 0 ? layer : inner_layer, placement, label, where);
  }
}

void outline_box(const BOX_INSTANCE& box, int layer, const translation* placement,
                 const char* label, const char* where) {
  if (layer < 0) layer = box.header.layer;
  write_cmd_comment("!BOX, layer %s", format_layer_name(box.header.layer));
  // Five points close the ring, with the first corner repeated. All are placed before the label is
  // written, so the label sits on the placed left top corner even when the placement turns the
  // box.
  int32_t xy[10] = {box.left, box.top, box.right, box.top, box.right, box.bottom,
                    box.left, box.bottom, box.left, box.top};
  for (int i = 0; i < 5; ++i) place(&xy[2 * i], placement, where);
  if (label && label[0])
    write_cmd_line(where, "ADD TEXT%s LAYER=%d JUST=LT AT (%lg,%lg)\n", quote_cmd_text(label).c_str(), layer,
                   double(xy[0]) * input_pass.output_scale, double(xy[1]) * input_pass.output_scale);
  write_cmd_figure(st.kinds[0], figure_key{int16_t(layer), 0, int16_t(layer)}, 4, xy, where);
}

void outline_rectangle(int32_t left, int32_t right, int32_t bottom, int32_t top, int16_t layer,
                       const char* comment) {
  if (comment && comment[0]) write_cmd_line("outline_rectangle", "!%s\n", comment);
  const int32_t xy[10] = {left, bottom, right, bottom, right, top, left, top, left, bottom};
  write_cmd_figure(st.kinds[0], figure_key{layer, 0, 0}, 4, xy, "outline_rectangle");
}

void outline_any(int layer, int inner_layer, int kind, const translation& placement,
                 const void* figure, int32_t chains, int32_t points, const char* label) {
  // Unlike outline_polygon, this draws nothing for a layer with the own-layer bit, whatever the
  // kind.
  if (layer & kOwnLayer) return;
  if (kind == 128) {
    POLYGON_INSTANCE polygon{};
    std::memcpy(&polygon, figure, sizeof polygon);
    outline_polygon(polygon, chains, points, layer, inner_layer, &placement, label, "outany--1");
  } else if (kind == 256) {
    BOX_INSTANCE box{};
    std::memcpy(&box, figure, sizeof box);
    // A box arrives already placed, so no placement is passed on; applying it again would move the
    // box twice.
    outline_box(box, layer, nullptr, label, "outany--2");
  } else if (kind & 0x7F) {
    TEXT_INSTANCE text{};
    std::memcpy(&text, figure, sizeof text);
    char buffer[81];
    // One byte is held back for the terminating zero, which limits the text to 80 characters.
    const int32_t n = runtime::copy_text_holder(int32_t(sizeof buffer) - 1, buffer, text.holder);
    buffer[n] = 0;
    write_cmd_text(layer, buffer, text.x, text.y, "outany--3");
  } else {
    abort_run("Internal error at %s, type=%d\n", "outany", kind);
  }
}

void reset_outlines() { st = OutlineState{}; }

}  // namespace engine
