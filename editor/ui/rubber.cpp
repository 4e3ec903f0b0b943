/*
 * Turns figures given in database coordinates into lines and circles in window dots and toggles
 * them into the picture bip.screen with exclusive-or. The sketch functions each build a list for
 * one kind and end in sketch_circles, which compares it with the list remembered in rubber,
 * toggles the differences, remembers the new list and puts the changed rectangle on the window.
 * The whole scheme rests on one rule: what rubber remembers is what the picture carries, because
 * erasing is the same toggle done again. After a repaint from the raster has wiped the bands from
 * a rectangle, redraw_sketches must toggle them back in there.
 */
#include "editor/ui/rubber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "editor/database/geometry.h"
#include "editor/database/layers.h"
#include "editor/ui/bitimage.h"
#include "editor/ui/input.h"
#include "editor/ui/snap.h"
#include "editor/ui/view.h"

namespace editor::ui {

// Must stay in step with the picture: an entry changed here without toggling its dots leaves a
// stray band behind, and the next erase would draw instead of take away.
RubberState rubber;

namespace {

struct Clip {
  int x0, y0, x1, y1;  // inclusive-exclusive
};

// What the bands changed on the picture since it was last put on the window.
Clip touched{0, 0, 0, 0};

// Grows the touched rectangle by the box around a line, cut to the clip. The far edges get one
// added because the rectangle excludes them: a line from (3, 5) to (10, 5) gives 3 to 11 by 5 to
// 6, where without the addition it would have no height and be lost.
void touch(const SketchLine& l, const Clip& c) {
  Clip t{std::max(std::min(l.x0, l.x1), c.x0), std::max(std::min(l.y0, l.y1), c.y0),
         std::min(std::max(l.x0, l.x1) + 1, c.x1), std::min(std::max(l.y0, l.y1) + 1, c.y1)};
  if (t.x0 >= t.x1 || t.y0 >= t.y1) return;
  // An empty rectangle is replaced, not merged, since merging with the zeros would stretch the
  // result to the window's corner.
  if (touched.x0 >= touched.x1) {
    touched = t;
    return;
  }
  touched = {std::min(touched.x0, t.x0), std::min(touched.y0, t.y0), std::max(touched.x1, t.x1),
             std::max(touched.y1, t.y1)};
}

// Toggles the dots of a line inside the clip by an integer error walk. A dot is toggled before the
// step is taken and there are as many steps as the longer extent, so the end dot stays out: (0, 0)
// to (3, 0) toggles x 0, 1 and 2. Lines joined end to start therefore toggle their shared dot
// once.
void xor_line(const SketchLine& l, int colour, const Clip& c) {
  if (l.hidden || bip.screen.empty() || bip.width <= 0) return;
  touch(l, c);
  // Lines far off the window are walked only over the steps that can land
  // on it.
  int x = l.x0, y = l.y0;
  // dy is held negative so that a single error term serves both axes; in a diagonal step both
  // tests below succeed and x and y move together.
  int dx = std::abs(l.x1 - l.x0), dy = -std::abs(l.y1 - l.y0);
  int sx = l.x0 < l.x1 ? 1 : -1, sy = l.y0 < l.y1 ? 1 : -1;
  int err = dx + dy;
  int64_t steps = std::max<int64_t>(dx, -int64_t(dy));
  // A line with more steps than this is not drawn at all; for a picture of 800 by 600 the limit is
  // 5616. The choice depends on the line and the picture size alone, so drawing and erasing agree
  // while the size stays the same.
  if (steps > 4 * int64_t(bip.width + bip.height) + 16) return;
  for (int64_t i = 0; i < steps; ++i) {
    if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1) bip.screen[size_t(y) * size_t(bip.width) + size_t(x)] ^= uint8_t(colour);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

Clip whole() { return {0, 0, bip.width, bip.height}; }

// Rounds down, not towards zero, so a point half a dot left of the window gives -1 and not the
// visible column 0. The clamp is done on the double because converting one that does not fit an
// int is undefined.
int screen_x(int32_t v) {
  double d = std::floor((double(v) - view.box[0]) / view.units_per_dot);
  return int(std::clamp(d, -1e6, 1e6));
}
int screen_y(int32_t v) {
  double d = std::floor((double(v) - view.box[1]) / view.units_per_dot);
  return int(std::clamp(d, -1e6, 1e6));
}

// Held to a little beyond the window so that every line stays short.
SketchLine clipped(int x0, int y0, int x1, int y1) {
  // The limits lie just outside the window, so clamping an upright or level line changes none of
  // its visible dots: at width 800, a level line from -5000 to 300 becomes -2 to 300, and one
  // wholly off the window stays off it. A slanted line cannot be clamped this way, as moving one
  // coordinate would change its slope.
  int lo_x = -2, hi_x = bip.width + 2, lo_y = -2, hi_y = bip.height + 2;
  if (x0 == x1 || y0 == y1) {
    return {std::clamp(x0, lo_x, hi_x), std::clamp(y0, lo_y, hi_y), std::clamp(x1, lo_x, hi_x),
            std::clamp(y1, lo_y, hi_y), false};
  }
  // A slanted line is kept whole when it is near the window, else hidden
  // (digitising keeps both ends near the pointer).
  int far = 4 * (bip.width + bip.height);
  bool near = std::abs(x0) < far && std::abs(x1) < far && std::abs(y0) < far && std::abs(y1) < far;
  return {x0, y0, x1, y1, !near};
}

}  // namespace

// Forgets the bands without toggling them off; any still on the picture stay there until it is
// repainted.
void reset_rubber() { rubber = RubberState{}; }

// Colour 0 is replaced by 1 because an exclusive-or with 0 changes nothing and the band would be
// invisible.
int sketch_colour(int layer) {
  if (layer <= 0 || layer > 255) return 1;
  int c = db::lt.layers[layer].colour & 15;
  return c == 0 ? 1 : c;
}

// A radius of 0 gives one dot and a negative one none. Duplicates must go because a dot toggled
// twice vanishes; the sort is needed first, since std::unique drops only equal neighbours. Radius
// 1 produces eight entries that reduce to four dots.
std::vector<std::pair<int, int>> circle_dots(const SketchCircle& c) {
  std::vector<std::pair<int, int>> dots;
  int cx = c.x0 + (c.x1 - c.x0) / 2, cy = c.y0 + (c.y1 - c.y0) / 2, r = (c.x1 - c.x0) / 2;
  if (r < 0) return dots;
  // The midpoint rule over one eighth of the circle, mirrored; the dots
  // where two eighths meet come twice and are kept once.
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    for (auto [px, py] : {std::pair{x, y}, {y, x}, {-y, x}, {-x, y}, {-x, -y}, {-y, -x}, {y, -x}, {x, -y}})
      dots.push_back({cx + px, cy + py});
    ++y;
    // A negative error means the midpoint between the two candidate dots is inside the circle, so
    // x is kept; otherwise x moves one dot inwards.
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
  std::sort(dots.begin(), dots.end());
  dots.erase(std::unique(dots.begin(), dots.end()), dots.end());
  return dots;
}

namespace {

void xor_circle(const SketchCircle& s, int colour, const Clip& c) {
  if (s.hidden || bip.screen.empty() || bip.width <= 0) return;
  // Nothing of a circle whose square holds the whole window lands on it
  // when the window lies inside the circle.
  int cx = s.x0 + (s.x1 - s.x0) / 2, cy = s.y0 + (s.y1 - s.y0) / 2;
  // far becomes the distance from the centre to the farthest corner of the clip. With a window of
  // 800 by 600 and the centre at (400, 300) it is 500, so a circle of radius 600 is skipped
  // without computing its dots. The margin of 2 allows for rounding.
  double r = (s.x1 - s.x0) / 2.0, far = 0;
  for (int x : {c.x0, c.x1})
    for (int y : {c.y0, c.y1}) far = std::max(far, std::hypot(double(x - cx), double(y - cy)));
  if (far < r - 2) return;
  bool any = false;
  for (auto [x, y] : circle_dots(s)) {
    if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) continue;
    bip.screen[size_t(y) * size_t(bip.width) + size_t(x)] ^= uint8_t(colour);
    any = true;
  }
  // The circle's square is passed as a line between two opposite corners, because touch only looks
  // at the box around the ends.
  if (any) touch({std::max(s.x0, c.x0), std::max(s.y0, c.y0), std::min(s.x1, c.x1 - 1), std::min(s.y1, c.y1 - 1)}, c);
}

}  // namespace

// Items are compared by their place in the list, so callers that keep a side at the same index
// avoid needless redrawing. Where the lists differ in length, the surplus is only drawn or only
// erased. New before old is harmless, as exclusive-or gives the same result in either order. With
// erase_old false the old items are forgotten but not toggled off, so that suits only a picture
// that no longer carries them.
void sketch_circles(SketchKind kind, const std::vector<SketchLine>& lines, const std::vector<SketchCircle>& circles,
                    bool erase_old, int colour) {
  std::vector<SketchLine>& old = rubber.shown[kind];
  std::vector<SketchCircle>& old_circles = rubber.circles[kind];
  int old_colour = rubber.colour[kind];
  Clip c = whole();
  size_t n = std::max(lines.size(), erase_old ? old.size() : 0);
  for (size_t i = 0; i < n; ++i) {
    bool have_new = i < lines.size(), have_old = erase_old && i < old.size();
    if (have_new && have_old && lines[i] == old[i] && colour == old_colour) continue;
    if (have_new) xor_line(lines[i], colour, c);
    if (have_old) xor_line(old[i], old_colour, c);
  }
  n = std::max(circles.size(), erase_old ? old_circles.size() : 0);
  for (size_t i = 0; i < n; ++i) {
    bool have_new = i < circles.size(), have_old = erase_old && i < old_circles.size();
    if (have_new && have_old && circles[i] == old_circles[i] && colour == old_colour) continue;
    if (have_new) xor_circle(circles[i], colour, c);
    if (have_old) xor_circle(old_circles[i], old_colour, c);
  }
  old = lines;
  old_circles = circles;
  rubber.colour[kind] = colour;
  // The window is updated once, after all toggling, so half-finished states are not put on it.
  if (touched.x0 < touched.x1) put_on_screen(touched.x0, touched.y0, touched.x1 - touched.x0, touched.y1 - touched.y0);
  touched = {0, 0, 0, 0};
}

void sketch_vector_table(SketchKind kind, const std::vector<SketchLine>& lines, bool erase_old, int colour) {
  sketch_circles(kind, lines, {}, erase_old, colour);
}

void sketch_box(Point a, Point b, int layer) {
  int x0 = screen_x(std::min(a.x, b.x)), x1 = screen_x(std::max(a.x, b.x));
  int y0 = screen_y(std::min(a.y, b.y)), y1 = screen_y(std::max(a.y, b.y));
  // The list has eight places whatever is shown, so a side keeps its index; when only x1 moves,
  // the left side compares equal and is left alone.
  std::vector<SketchLine> l(8);
  // The four sides run round the box, each starting where the last one ended, so a corner dot is
  // toggled once and does not cancel itself.
  l[0] = clipped(x0, y0, x1, y0);
  l[1] = clipped(x1, y0, x1, y1);
  l[2] = clipped(x1, y1, x0, y1);
  l[3] = clipped(x0, y1, x0, y0);
  // A side of no length is hidden; a box of no width shows one side only.
  if (x0 == x1) l[0].hidden = l[2].hidden = true, l[1].hidden = true;
  if (y0 == y1) l[1].hidden = l[3].hidden = true, l[2].hidden = true;
  // The remaining side is lengthened by one because its end dot is not drawn: y from 10 to 14 then
  // shows five dots. When both extents are zero, all the sides stay hidden.
  if (x0 == x1 && y0 != y1) l[3] = clipped(x0, y0, x0, y1 + 1);
  if (y0 == y1 && x0 != x1) l[0] = clipped(x0, y0, x1 + 1, y0);
  bool inner = input.v.type > 2 && x1 - x0 > 2 && y1 - y0 > 2;
  l[4] = clipped(x0 + 1, y0 + 1, x1 - 1, y0 + 1);
  l[5] = clipped(x1 - 1, y0 + 1, x1 - 1, y1 - 1);
  l[6] = clipped(x1 - 1, y1 - 1, x0 + 1, y1 - 1);
  l[7] = clipped(x0 + 1, y1 - 1, x0 + 1, y0 + 1);
  for (int i = 4; i < 8; ++i) l[i].hidden = l[i].hidden || !inner;
  sketch_vector_table(kSketchBox, l, true, sketch_colour(layer));
}

void sketch_polyline(const std::vector<Point>& points, int layer) {
  std::vector<SketchLine> l;
  for (size_t i = 1; i < points.size(); ++i) {
    SketchLine s = clipped(screen_x(points[i - 1].x), screen_y(points[i - 1].y), screen_x(points[i].x),
                           screen_y(points[i].y));
    // A segment that falls within one dot keeps its place in the list, so that the segments after
    // it still compare with their own earlier versions.
    if (s.x0 == s.x1 && s.y0 == s.y1) s.hidden = true;
    l.push_back(s);
  }
  sketch_vector_table(kSketchFigure, l, true, sketch_colour(layer));
}

namespace {

// Takes a double so that a point plus an offset may lie outside the 32-bit range; otherwise the
// rule is that of screen_x.
int screen_xd(double v) { return int(std::clamp(std::floor((v - view.box[0]) / view.units_per_dot), -1e6, 1e6)); }
int screen_yd(double v) { return int(std::clamp(std::floor((v - view.box[1]) / view.units_per_dot), -1e6, 1e6)); }

void add_line(std::vector<SketchLine>& l, double x0, double y0, double x1, double y1) {
  SketchLine s = clipped(screen_xd(x0), screen_yd(y0), screen_xd(x1), screen_yd(y1));
  if (s.x0 == s.x1 && s.y0 == s.y1) s.hidden = true;
  l.push_back(s);
}

// A circle of radius r about a database point; one reaching past the window
// system's coordinates is hidden.
SketchCircle circle_at(double x, double y, double r) {
  // The square is built evenly about the centre dot, so circle_dots gets the same centre and
  // radius back: centre 100 and radius 5 give 95 to 105, and half of that is 5 again.
  int cx = screen_xd(x), cy = screen_yd(y);
  int rd = int(std::clamp(std::round(r / view.units_per_dot), 0.0, 1e6));
  SketchCircle s{cx - rd, cy - rd, cx + rd, cy + rd, false};
  constexpr int kRange = 32765;
  s.hidden = s.x0 < -kRange || s.y0 < -kRange || s.x1 > kRange || s.y1 > kRange;
  return s;
}

}  // namespace

void sketch_wire(const std::vector<Point>& points, int layer, int32_t half_width) {
  // The thin form uses the same sketch kind with no circles, so vertex circles left from a wide
  // form are erased when the wire turns thin.
  if (half_width <= view.corner_tolerance) {
    sketch_polyline(points, layer);
    return;
  }
  double a = half_width;
  int angle = snap.v.angle;
  bool restricted = angle == 45 || angle == 90;
  // The factor is the tangent of 22.5 degrees, which makes the octagon regular: a of 100 gives c
  // of 41. For 90 degrees c equals a, so neighbouring corners coincide in pairs, leaving a square
  // and four sides without length that add_line hides.
  double c = angle == 90 ? a : double(std::lround(a * 0.41421356237309515));
  // The octagon's corners, counter-clockwise from the lower side's left end.
  const double tx[8] = {-c, c, a, a, c, -c, -a, -a};
  const double ty[8] = {-a, -a, -c, c, a, a, c, -c};
  std::vector<SketchLine> l;
  for (size_t i = 1; i < points.size(); ++i) {
    Point p = points[i - 1], q = points[i];
    // Two equal points have no direction, and the division by len below would be by zero. The
    // vertices still get their shape in the later loop.
    if (p.x == q.x && p.y == q.y) continue;
    double ox[2], oy[2];
    int g = db::segment_direction({p.x, p.y}, {q.x, q.y});
    if (restricted && g >= 0 && g <= 7) {
      // The corners on the two faces parallel to the segment.
      int s0 = (g + 1) % 8, s1 = (g + 5) % 8;
      ox[0] = tx[s0], oy[0] = ty[s0], ox[1] = tx[s1], oy[1] = ty[s1];
    } else {
      double dx = double(q.x) - p.x, dy = double(q.y) - p.y, len = std::hypot(dx, dy);
      // The segment's direction turned by a right angle and scaled to the half-width: from (0, 0)
      // to (300, 400) with a of 10, len is 500 and the offsets are (8, -6) and (-8, 6).
      ox[0] = double(std::lround(a * dy / len));
      oy[0] = double(std::lround(-a * dx / len));
      ox[1] = -ox[0], oy[1] = -oy[0];
    }
    for (int k = 0; k < 2; ++k) add_line(l, p.x + ox[k], p.y + oy[k], q.x + ox[k], q.y + oy[k]);
  }
  std::vector<SketchCircle> round;
  for (const Point& v : points) {
    if (restricted) {
      for (int k = 0; k < 8; ++k)
        add_line(l, v.x + tx[k], v.y + ty[k], v.x + tx[(k + 1) % 8], v.y + ty[(k + 1) % 8]);
    } else {
      round.push_back(circle_at(v.x, v.y, a));
    }
  }
  sketch_circles(kSketchFigure, l, round, true, sketch_colour(layer));
}

void sketch_spacer(Point p, int layer, int32_t half_width) {
  // a is the spacing measured from the wire's edge, and the ticks run from c to d along the axes.
  // Spacing 30 with half-width 10 gives a of 40 and ticks from 10 to 50; with half-width 0 they
  // run from 15 to 30.
  double w = std::max<int32_t>(half_width, 0), a = double(spacer.v.spacing) + w;
  double c = w > 0 ? w : a / 2, d = a + w;
  int style = std::clamp(spacer.v.style, 1, 4);
  double extent = style == 1 ? a : style == 4 ? std::max(d, 2 * a) : d;
  // The last four tests drop a spacer whose extent cannot reach the window. When it is not shown,
  // the lists stay empty and the call at the end erases the previous spacer.
  bool shown = spacer.v.on && spacer.v.spacing > 0 && spacer.v.spacing >= view.three_dots && extent <= view.far_dots &&
               p.x >= view.box[0] - extent && p.x <= view.box[2] + extent && p.y >= view.box[1] - extent &&
               p.y <= view.box[3] + extent;
  std::vector<SketchLine> l;
  std::vector<SketchCircle> round;
  if (shown) {
    auto line = [&](double x0, double y0, double x1, double y1) { add_line(l, p.x + x0, p.y + y0, p.x + x1, p.y + y1); };
    auto outline = [&](const std::vector<std::pair<double, double>>& pts) {
      for (size_t i = 0; i < pts.size(); ++i) {
        auto [x0, y0] = pts[i];
        auto [x1, y1] = pts[(i + 1) % pts.size()];
        line(x0, y0, x1, y1);
      }
    };
    round.push_back(circle_at(p.x, p.y, a));
    if (style == 2 || style == 3) outline({{-a, -a}, {a, -a}, {a, a}, {-a, a}});
    if (style == 4)
      outline({{a, -a}, {2 * a, -a}, {2 * a, a}, {a, a}, {a, 2 * a}, {-a, 2 * a}, {-a, a}, {-2 * a, a}, {-2 * a, -a},
               {-a, -a}, {-a, -2 * a}, {a, -2 * a}});
    if (style >= 3) {
      line(c, 0, d, 0);
      line(-c, 0, -d, 0);
      line(0, c, 0, d);
      line(0, -c, 0, -d);
    }
  }
  sketch_circles(kSketchSpacer, l, round, true, sketch_colour(layer));
}

void sketch_moved_outline(const std::vector<std::vector<Point>>& outline, int64_t dx, int64_t dy, int layer) {
  std::vector<SketchLine> l;
  // Only successive points are joined, so a list must repeat its first point at its end to appear
  // closed. The sums are made in double, where a large move cannot overflow.
  for (const std::vector<Point>& line : outline)
    for (size_t i = 1; i < line.size(); ++i)
      add_line(l, double(line[i - 1].x) + double(dx), double(line[i - 1].y) + double(dy), double(line[i].x) + double(dx),
               double(line[i].y) + double(dy));
  sketch_vector_table(kSketchMoved, l, true, sketch_colour(layer));
}

// The crosses are split around the hot spot so that its dot is toggled once: in the large cross
// the upper arm stops at -1 and the lower starts at 1, leaving 0 to the level line. In the square,
// the line from (0, 0) to (1, 0) is the single centre dot.
std::vector<SketchLine> cursor_shape(int type) {
  switch (type) {
    case 2:  // a large cross
      return {{-15, 0, 16, 0}, {0, -15, 0, 0}, {0, 1, 0, 16}};
    case 3:  // a cross in a square
      return {{-7, 0, 8, 0}, {0, -7, 0, 0}, {0, 1, 0, 8}, {-4, -4, 4, -4}, {4, -4, 4, 4}, {4, 4, -4, 4}, {-4, 4, -4, -4}};
    case 4:  // a diagonal cross
      return {{-6, -6, 7, 7}, {6, -6, 0, 0}, {-1, 1, -7, 7}};
    case 5:  // a square with its centre
      return {{-5, -5, 5, -5}, {5, -5, 5, 5}, {5, 5, -5, 5}, {-5, 5, -5, -5}, {0, 0, 1, 0}};
    default:  // a small cross
      return {{-7, 0, 8, 0}, {0, -7, 0, 0}, {0, 1, 0, 8}};
  }
}

void sketch_marker(Point p) {
  int x = screen_x(p.x), y = screen_y(p.y);
  std::vector<SketchLine> l = cursor_shape(input.v.type);
  for (SketchLine& s : l) {
    s = {s.x0 + x, s.y0 + y, s.x1 + x, s.y1 + y, false};
    // The margin of 16 covers the longest arm, so a mark whose hot spot is just off the window
    // still shows the part that reaches in.
    s.hidden = x < -16 || y < -16 || x > bip.width + 16 || y > bip.height + 16;
  }
  sketch_vector_table(kSketchMarker, l, true, 1);
}

void sketch_crosshair(Point p, int kind) {
  int x = screen_x(p.x), y = screen_y(p.y);
  std::vector<SketchLine> l(2);
  l[0] = {x, 0, x, bip.height, !(kind & 2) || x < 0 || x >= bip.width};
  l[1] = {0, y, bip.width, y, !(kind & 1) || y < 0 || y >= bip.height};
  // The dot where they cross is drawn once.
  if (!l[0].hidden && !l[1].hidden) {
    // The level line is split around the upright one: at x of 200 and width 800 it covers 0 to 199
    // and 201 to 799. A half without length, at either edge of the window, is hidden.
    l[1] = {0, y, x, y, x == 0};
    l.push_back({x + 1, y, bip.width, y, x + 1 >= bip.width});
  }
  sketch_vector_table(kSketchCrosshair, l, true, 1);
}

// An empty list makes every remembered line and circle of the kind surplus, so sketch_circles
// toggles them all off.
void erase_sketch(SketchKind kind) { sketch_vector_table(kind, {}, true, rubber.colour[kind]); }

void erase_all_sketches() {
  for (int k = 0; k < kSketchKinds; ++k) erase_sketch(SketchKind(k));
}

// Call it once for each repaint, after the raster has been copied over this same rectangle; on
// dots that still carry the bands it would erase them. Clipping to the rectangle leaves the rest
// of a longer line untouched. The rectangle must lie inside the picture, because the clip is the
// bound used when dots are written.
void redraw_sketches(int x, int y, int w, int h) {
  Clip c{x, y, x + w, y + h};
  for (int k = 0; k < kSketchKinds; ++k) {
    for (const SketchLine& l : rubber.shown[k]) xor_line(l, rubber.colour[k], c);
    for (const SketchCircle& s : rubber.circles[k]) xor_circle(s, rubber.colour[k], c);
  }
  // The caller puts this part on the window.
  touched = {0, 0, 0, 0};
}

}  // namespace editor::ui
