#include "editor/ui/digitise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/display_hooks.h"
#include "editor/command/util.h"
#include "editor/database/editops.h"
#include "editor/database/geometry.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/draw.h"
#include "editor/ui/rubber.h"
#include "editor/ui/snap.h"
#include "editor/ui/view.h"
#include "platform/ui/console.h"
#include "platform/ui/ui.h"

namespace editor::ui {

namespace {

constexpr int32_t kLimit = db::kDrawingLimit;
// The most sides of a polygon, or segments of a wire or line, digitised.
constexpr size_t kMaxSides = 199;

bool same(Point a, Point b) { return a.x == b.x && a.y == b.y; }

int direction(Point a, Point b) { return db::segment_direction({a.x, a.y}, {b.x, b.y}); }

}  // namespace

Point point_at_dot(int x, int y) { return dot_point(x, y, ds.cursor_snap); }

Point apply_segment_rule(Point prev, Point pos) {
  int64_t dx = int64_t(pos.x) - prev.x, dy = int64_t(pos.y) - prev.y;
  if (snap.v.angle == 90) {
    if (std::llabs(dy) <= std::llabs(dx)) return {pos.x, prev.y};
    return {prev.x, pos.y};
  }
  if (snap.v.angle != 45) return pos;
  int64_t dev[4] = {std::llabs(dy), std::llabs(dy - dx), std::llabs(dx), std::llabs(dx + dy)};
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (dev[i] < dev[best]) best = i;
  if (best == 0) return {pos.x, prev.y};
  if (best == 2) return {prev.x, pos.y};
  int64_t step = std::max(snap.v.step_x, 1);
  // The distance along the diagonal (+1, +1), or along (-1, +1) for the
  // other one, from half the sum of the offsets.
  int64_t sum = best == 1 ? dx + dy : dy - dx;
  int64_t t = int64_t(std::floor((double(sum) / 2 + double(step) / 2) / double(step))) * step;
  int64_t sx = best == 1 ? 1 : -1;
  int64_t nx = prev.x + sx * t, ny = prev.y + t;
  // Held within the limits by moving back along the diagonal.
  while (t != 0 && (nx > kLimit || nx < -kLimit || ny > kLimit || ny < -kLimit)) {
    t += t > 0 ? -step : step;
    nx = prev.x + sx * t;
    ny = prev.y + t;
  }
  return {int32_t(nx), int32_t(ny)};
}

int intersect_lines(Point& out, Point a, int da, Point b, int db) {
  static const int vx[4] = {1, 1, 0, -1}, vy[4] = {0, 1, 1, 1};
  int ia = ((da % 4) + 4) % 4, ib = ((db % 4) + 4) % 4;
  int64_t cross = int64_t(vx[ia]) * vy[ib] - int64_t(vy[ia]) * vx[ib];
  int64_t ex = int64_t(b.x) - a.x, ey = int64_t(b.y) - a.y;
  if (cross == 0) {
    if (ex * vy[ia] - ey * vx[ia] == 0) {
      out = a;
      return 2;
    }
    return 0;
  }
  int64_t num = ex * vy[ib] - ey * vx[ib];
  if (num % cross) return 0;
  int64_t t = num / cross;
  int64_t x = a.x + t * vx[ia], y = a.y + t * vy[ia];
  if (x < -kLimit || x > kLimit || y < -kLimit || y > kLimit) return 0;
  out = {int32_t(x), int32_t(y)};
  return 1;
}

namespace {

// The grid that a digitised point lands on: the snap grid while the
// cursor snaps, else the resolution grid.
int32_t grid_step(bool y) {
  return std::max(ds.cursor_snap ? (y ? snap.v.step_y : snap.v.step_x) : (y ? snap.v.res_y : snap.v.res_x), 1);
}
int64_t grid_origin(bool y) { return ds.cursor_snap ? (y ? snap.reduced_y : snap.reduced_x) : 0; }

struct Figure {
  int kind = 0;
  // A displacement drags this outline along; a point of a figure placed
  // there (kinds 5 to 11 and 14) drags it along as placed at the point.
  std::vector<std::vector<Point>> moved;
  // Where such a point may go so that the figure stays inside the drawing
  // limits, inward on the grid: x0, y0, x1, y1.
  int64_t reach[4] = {-kLimit, -kLimit, kLimit, kLimit};
  int layer = 0;
  int32_t extra = 0;
  std::vector<Point> pts;
  bool done = false;
  bool pending_first = false;  // displacement: first point fixed

  bool drags() const { return !moved.empty() && ((kind >= 5 && kind <= 11) || kind == 14); }

  void set_reach() {
    int64_t box[4] = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const std::vector<Point>& line : moved)
      for (const Point& q : line) {
        box[0] = std::min<int64_t>(box[0], q.x);
        box[1] = std::min<int64_t>(box[1], q.y);
        box[2] = std::max<int64_t>(box[2], q.x);
        box[3] = std::max<int64_t>(box[3], q.y);
      }
    // An arc is a wire: its sides lie half its width beyond the outline.
    int64_t grow = kind == 9 ? std::max(extra, 0) : 0;
    for (int k = 0; k < 2; ++k) box[k] -= grow, box[k + 2] += grow;
    for (int k = 0; k < 2; ++k) {
      int64_t step = grid_step(k == 1), at = grid_origin(k == 1);
      int64_t lo = -kLimit - box[k], hi = kLimit - box[k + 2];
      auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
      lo = at - floor_div(at - lo, step) * step;  // up onto the grid
      hi = at + floor_div(hi - at, step) * step;  // down onto the grid
      // A figure too large for the limits is not held: placing it fails.
      if (lo <= hi) reach[k] = lo, reach[k + 2] = hi;
    }
  }
  Point held(Point p) const {
    return {int32_t(std::clamp<int64_t>(p.x, reach[0], reach[2])), int32_t(std::clamp<int64_t>(p.y, reach[1], reach[3]))};
  }

  void vertex(Point v) {
    if (!pts.empty() && same(v, pts.back())) return;
    // A segment along the previous one takes its place (backtracking).
    if (pts.size() >= 2) {
      Point a = pts[pts.size() - 2], b = pts.back();
      if (db::compare_directions(b.x - a.x, b.y - a.y, v.x - b.x, v.y - b.y) != 0) {
        pts.pop_back();
        if (same(pts.back(), v)) return;
      }
    }
    pts.push_back(v);
  }

  void left(Point pos) {
    switch (kind) {
      case 1:
        if (pts.empty()) {
          pts.push_back(pos);
        } else if (!(layer != 0 && (pos.x == pts[0].x || pos.y == pts[0].y)) && !same(pos, pts[0])) {
          Point a = pts[0], b = pos;
          order_box(a, b);
          pts = {a, b};
          done = true;
        }
        break;
      case 2: {
        if (pts.empty()) {
          pts.push_back(pos);
          break;
        }
        Point v = apply_segment_rule(pts.back(), pos);
        if (same(v, pts.back())) break;
        if (pts.size() >= 3 && same(v, pts[0])) {
          pts.push_back(pts[0]);
          done = true;
          break;
        }
        vertex(v);
        if (pts.size() > kMaxSides) {
          // The rubber band goes and the window shows the picture again.
          erase_all_sketches();
          put_on_screen(0, 0, bip.width, bip.height);
          error("Maximum number of sides [%d] exceeded", int(kMaxSides));
        }
        break;
      }
      case 3: case 4: {
        if (pts.empty()) {
          pts.push_back(pos);
          break;
        }
        Point v = apply_segment_rule(pts.back(), pos);
        if (!same(v, pts.back())) vertex(v);
        if (pts.size() > kMaxSides) {
          clear_message_area();
          error_beep();
          print(kNormalColor, strprintf("Maximum number of segments [%d] digitized\n", int(kMaxSides)));
          done = true;
        }
        break;
      }
      case 13:
        if (pts.empty()) {
          pts.push_back(pos);
        } else if ((extra == 1 && pos.x != pts[0].x) || (extra == 2 && pos.y != pts[0].y) ||
                   (extra == 0 && !same(pos, pts[0]))) {
          Point p = pos;
          if (extra == 1) p.y = pts[0].y;
          if (extra == 2) p.x = pts[0].x;
          pts.push_back(p);
          done = true;
        }
        break;
      default:
        pts = {drags() ? held(pos) : pos};
        done = true;
    }
  }

  // The figure so far with its segment to the pointer.
  // A point is awaited with the marker in place of the pointer: every
  // figure's first point while the cursor snaps.
  bool marker() const { return pts.empty() && ds.cursor_snap; }

  void sketch(Point pos) {
    if (marker()) sketch_marker(pos);
    else erase_sketch(kSketchMarker);
    if (kind == 15) {
      // The NEAR box around the point, within the drawing limits.
      int32_t h = int32_t(std::min<double>(kLimit, std::max<double>(db::near_half_width(), db::use.near_dots * view.units_per_dot)));
      auto at = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -kLimit, kLimit)); };
      sketch_box({at(int64_t(pos.x) - h), at(int64_t(pos.y) - h)}, {at(int64_t(pos.x) + h), at(int64_t(pos.y) + h)}, 0);
    }
    if (drags()) {
      Point p = held(pos);
      sketch_moved_outline(moved, p.x, p.y, layer);
    }
    if (pts.empty()) return;
    if (kind == 1) {
      sketch_box(pts[0], pos, layer);
    } else if (kind == 2 || kind == 3 || kind == 4) {
      std::vector<Point> shown = pts;
      shown.push_back(apply_segment_rule(pts.back(), pos));
      if (kind == 3) sketch_wire(shown, layer, extra);
      else sketch_polyline(shown, layer);
    } else if (kind == 13) {
      Point p = pos;
      if (extra == 1) p.y = pts[0].y;
      if (extra == 2) p.x = pts[0].x;
      sketch_polyline({pts[0], p}, layer);
      if (!moved.empty()) sketch_moved_outline(moved, int64_t(p.x) - pts[0].x, int64_t(p.y) - pts[0].y, layer);
    }
  }

  void right(Point pos) {
    switch (kind) {
      case 2: {
        if (pts.size() < 3) break;
        if (snap.v.angle == 0) {
          pts.push_back(pts[0]);
          done = true;
          break;
        }
        Point corner;
        int last_dir = direction(pts[pts.size() - 2], pts.back());
        int first_dir = direction(pts[0], pts[1]);
        if (last_dir < 0 || first_dir < 0 || last_dir > 7 || first_dir > 7) break;
        int r = intersect_lines(corner, pts.back(), last_dir, pts[0], first_dir);
        if (r == 0) break;
        if (r == 1 && !same(corner, pts.back()) && !same(corner, pts[0])) pts.push_back(corner);
        pts.push_back(pts[0]);
        done = true;
        break;
      }
      case 3: case 4: {
        if (pts.size() < 2) break;
        Point v = apply_segment_rule(pts.back(), pos);
        if (!same(v, pts.back())) vertex(v);
        done = true;
        break;
      }
      case 13:
        if (!pts.empty()) {
          pts.push_back(pos);
          done = true;
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace

int iget(int kind, std::vector<Point>& points, int layer, int32_t extra) {
  if (kind > 15) crash("iget type error");
  if (!blink.window || bip.width == 0) return 0;
  Figure f;
  f.kind = kind;
  f.layer = layer;
  f.extra = extra;
  if (kind == 13 || (kind >= 5 && kind <= 11) || kind == 14) f.moved = display_hooks.moved_outline;
  if (f.drags()) f.set_reach();
  // A figure starts with no button held over from the one before.
  input.middle_esc_mask = 0;
  input.buttons = input.pending = 0;
  struct EndInput {
    int mode = input.mode;
    ~EndInput() { input.mode = mode; }
  } end_input;
  input.mode = 1;
  warp_cursor_to_point(input.last_point);
  // The rubber band leaves the window with the figure, however it ends.
  struct EndSketch {
    ~EndSketch() { erase_all_sketches(); }
  } end_sketch;
  // Spacer tracks follow boxes, polygons and wires drawn on a layer.
  bool tracks = spacer.v.on && layer != 0 && spacer.v.spacing != 0 && kind >= 1 && kind <= 3;
  // How the figure ends, on the message lines.
  if (kind >= 2 && kind <= 4) {
    if (console.out_col > 0) print(kNormalColor, "\n");
    print(kNormalColor, kind == 2 ? "Redigitize starting vertex to signal end of command."
                                  : "Hit RIGHT button after digitizing final vertex to signal end of command.");
  }
  // The pointer for the input, put back to the general one afterwards.
  struct EndCursor {
    ~EndCursor() { platform::ui::backend().set_input_cursor(-1); }
  } end_cursor;
  // The marker shows at once where the pointer is.
  if (f.marker() || f.drags()) f.sketch(point_at_dot(input.x, input.y));
  while (!f.done) {
    platform::ui::backend().set_input_cursor(f.marker() ? 0 : input.v.type);
    Point pos{0, 0};
    // The right button recentres the pointer while nothing is fixed yet of a
    // point or a wire; elsewhere it ends or closes the figure.
    bool recentre = kind == 0 || (kind == 3 && f.pts.empty());
    int code = get_point(pos, recentre, f.pts.empty() ? 1 : 2);
    if (code == kNoInput) return 0;
    if (code == 1) f.left(pos);
    else if (code == 2) f.right(pos);
    if (!f.done) f.sketch(pos);
    if (tracks && !f.done) sketch_spacer(pos, layer, kind == 3 ? extra : 0);
  }
  if (!f.done) return 0;
  for (const Point& p : f.pts) add_refresh_point(p.x, p.y);
  points = f.pts;
  return int(points.size());
}

}  // namespace editor::ui
