/*
 * Works out the geometry of MERGE and CUT apart from the database, then replaces the records in
 * one go. Both commands parse their arguments, take the selected records, turn those that need it
 * into MergeFigure values and pass these to helpers that report trouble by message or code without
 * touching the store. Only when the results are complete are new records added and the old ones
 * deleted, followed by rebuild_selection, the changed flag and set_undoable. The side and end
 * selection bits decide where figures join or are cut, so they must stay in step with the points
 * whenever an outline is reversed or closed.
 */
#include "editor/database/mergecut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/select.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"
#include "editor/database/transform.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// Compared with the point count less one, since an outline carries its closing point and an open
// path has one side fewer than points.
constexpr int kMaxSides = 199;
// Limits the full width of a converted box, not the half width stored in the figure.
constexpr int32_t kMaxWireWidth = 10000000;
// Indexed by record type, so the order must match the type numbers; messages form the plural by
// adding an S.
const char* const kKindNames[] = {"", "BOX", "POLYGON", "WIRE", "LINE", "CELL", "TEXT", "ARRAY"};

int64_t cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }
// One operand is widened before the subtraction, because the difference of two 32-bit coordinates
// may need 33 bits.
int64_t dx_of(Pt a, Pt b) { return int64_t(b.x) - a.x; }
int64_t dy_of(Pt a, Pt b) { return int64_t(b.y) - a.y; }

// Sides a1->a2 and b1->b2 lie on one line, run in opposite directions and
// overlap over a length.
bool sides_overlap(Pt a1, Pt a2, Pt b1, Pt b2) {
  // Both ends of b must give a zero cross product with a, and a negative dot product shows that
  // they run opposite ways. The ends of b are then projected onto a, scaled by a's length, and
  // clipped to 0..len. For (0,0)-(10,0) and (15,0)-(5,0), len is 100 and the projections are 150
  // and 50, leaving 50..100. Sides that only touch at a point give hi == lo and do not count.
  int64_t ux = dx_of(a1, a2), uy = dy_of(a1, a2);
  if ((ux == 0 && uy == 0) || (b1 == b2)) return false;
  if (__int128(ux) * dy_of(a1, b1) - __int128(uy) * dx_of(a1, b1) != 0) return false;
  if (__int128(ux) * dy_of(a1, b2) - __int128(uy) * dx_of(a1, b2) != 0) return false;
  __int128 dot = __int128(ux) * dx_of(b1, b2) + __int128(uy) * dy_of(b1, b2);
  if (dot >= 0) return false;
  __int128 len = __int128(ux) * ux + __int128(uy) * uy;
  __int128 t1 = __int128(ux) * dx_of(a1, b1) + __int128(uy) * dy_of(a1, b1);
  __int128 t2 = __int128(ux) * dx_of(a1, b2) + __int128(uy) * dy_of(a1, b2);
  __int128 lo = std::max<__int128>(0, std::min(t1, t2)), hi = std::min(len, std::max(t1, t2));
  return hi > lo;
}

// The turn at every vertex in steps of 45 degrees adds up to one full turn.
bool turns_once(const std::vector<Pt>& closed) {
  // Expects the first point repeated at the end, hence n sides.
  size_t n = closed.size() - 1;
  int sum = 0;
  for (size_t i = 0; i < n; ++i) {
    int in = segment_direction(closed[(i + n - 1) % n], closed[i]);
    int out = segment_direction(closed[i], closed[(i + 1) % n]);
    // A direction outside 0-7 has no 45-degree step to add, so the outline is accepted without the
    // test.
    if (in < 0 || out < 0 || in > 7 || out > 7) return true;
    // Brings the difference into -4..3 across the wrap from 7 to 0: from direction 6 to 0 gives (0
    // - 6 + 12) % 8 - 4 = 2, a quarter turn. A rectangle adds up to 8 or -8, a figure of eight to
    // 0.
    sum += (out - in + 12) % 8 - 4;
  }
  return sum == 8 || sum == -8;
}

// An end point moved by d along the direction from `from` to `to`.
Pt along(Pt from, Pt to, int32_t d) {
  // A negative distance is handled by mirroring `to` about `from`, so that the offset itself is
  // computed with a positive d. The mirrored point may leave the 32-bit range and is clamped.
  if (d < 0) {
    // Away from `to`.
    to = {int32_t(std::clamp<int64_t>(2 * int64_t(from.x) - to.x, INT32_MIN, INT32_MAX)),
          int32_t(std::clamp<int64_t>(2 * int64_t(from.y) - to.y, INT32_MIN, INT32_MAX))};
    d = -d;
  }
  Pt off;
  offset_along(off, d, int32_t(dx_of(from, to)), int32_t(dy_of(from, to)), segment_direction(from, to) < 8 ? segment_direction(from, to) : -1);
  return {int32_t(int64_t(from.x) + off.x), int32_t(int64_t(from.y) + off.y)};
}

// Where a cut line crosses a side: exact along axes and diagonals; across
// a slanted side the nearest resolution step when the resolution is HARD,
// else the nearest database unit.
int64_t cut_crossing(Pt a, Pt b, int64_t other, long double t, int64_t span) {
  // Interpolates as other + t * span. With other 0, t 0.25 and span 90 the value is 22.5: a HARD
  // resolution of 10 gives 20 on a slanted side, otherwise the result is 23. On axes and diagonals
  // the rounding only removes floating-point error.
  const int32_t g = settings.resolution;
  if (settings.resolution_hard && g > 1 && segment_direction(a, b) == 8)
    return std::llround(((long double)other + t * span) / g) * g;
  return other + std::llround(t * span);
}

// Tests the drawing limits only, both inclusive. It takes 64-bit values so that a far intersection
// can be refused before it is narrowed to a 32-bit point.
bool on_grid_within(int64_t x, int64_t y) {
  return x >= -kDrawingLimit && x <= kDrawingLimit && y >= -kDrawingLimit && y <= kDrawingLimit;
}

}  // namespace

// Side bits 1, 2, 4 and 8 stand for the sides at b[3], b[2], b[1] and b[0]. The polygon points are
// listed in that same order, so bit k selects side k. For a wire the longer dimension becomes the
// centre line and the selected short side becomes the end to join.
std::string box_to_figure(const int32_t b[4], uint8_t sides, int kind, MergeFigure& f) {
  f = MergeFigure{};
  f.type = kind;
  f.from_box = true;
  if (kind == cf::kPolygon) {
    f.points = {{b[0], b[3]}, {b[2], b[3]}, {b[2], b[1]}, {b[0], b[1]}};
    f.side_selected = {(sides & 1) != 0, (sides & 2) != 0, (sides & 4) != 0, (sides & 8) != 0};
    return "";
  }
  int count = __builtin_popcount(sides & 0x0f);
  if (count != 1 && count != 3) return "Box to wire conversion failed -- Exactly 1 or 3 sides must be selected.";
  uint8_t end = sides;
  // With three sides selected, two are an opposite pair and the third is the end. Bits 1, 4 and 8
  // leave 8; bits 2, 8 and 1 leave 1.
  if (count == 3) end = (sides & 0x0a) == 0x0a ? uint8_t(sides & 0x05) : uint8_t(sides & 0x0a);
  int64_t w = int64_t(b[2]) - b[0], h = int64_t(b[3]) - b[1];
  // Equal dimensions count as horizontal, so a square accepts only sides 8 and 2 as its end.
  bool horizontal = w >= h;
  int64_t width = horizontal ? h : w;
  // An even width keeps both the half width and the centre line on whole units, so the divisions
  // below are exact.
  if (width % 2) return "Box to wire conversion failed -- Width not an even number of data base units.";
  if (width > kMaxWireWidth) return "Box to wire conversion failed -- Box width > " + format_units(kMaxWireWidth);
  f.half_width = int32_t(width / 2);
  // Extended ends reach half a width past the points, so the points are pulled in by that much. A
  // box 0,0 to 100,20 becomes (10,10)-(90,10) with half width 10 and covers the same area.
  f.end_type = 0;
  if (horizontal) {
    int32_t y = int32_t((int64_t(b[1]) + b[3]) / 2);
    f.points = {{int32_t(b[0] + f.half_width), y}, {int32_t(b[2] - f.half_width), y}};
    if (end == 8) f.start_selected = true;
    else if (end == 2) f.end_selected = true;
    else return "Box to wire conversion failed -- Exactly 1 or 3 sides must be selected.";
  } else {
    int32_t x = int32_t((int64_t(b[0]) + b[2]) / 2);
    f.points = {{x, int32_t(b[1] + f.half_width)}, {x, int32_t(b[3] - f.half_width)}};
    if (end == 4) f.start_selected = true;
    else if (end == 1) f.end_selected = true;
    else return "Box to wire conversion failed -- Exactly 1 or 3 sides must be selected.";
  }
  f.side_selected.assign(1, false);
  return "";
}

// Takes the first pair of selected sides that overlap; if that outline proves unusable, its error
// is returned and no other pair is tried. Sides must run in opposite directions, which holds for
// neighbours drawn in the same rotation. The second pass covers polygons drawn in opposite
// rotations, and b is passed by value so it can be reversed.
std::string merge_polygons(const MergeFigure& a, MergeFigure b, std::vector<Pt>& out) {
  for (int pass = 0; pass < 2; ++pass) {
    size_t na = a.points.size(), nb = b.points.size();
    for (size_t i = 0; i < na; ++i) {
      if (!a.side_selected[i]) continue;
      for (size_t j = 0; j < nb; ++j) {
        if (!b.side_selected[j]) continue;
        if (!sides_overlap(a.points[i], a.points[(i + 1) % na], b.points[j], b.points[(j + 1) % nb])) continue;
        // The first up to the common side, the second from the far end of
        // its common side round to its start, then the rest of the first.
        out.clear();
        for (size_t k = 0; k <= i; ++k) out.push_back(a.points[k]);
        for (size_t k = 1; k <= nb; ++k) out.push_back(b.points[(j + k) % nb]);
        for (size_t k = i + 1; k < na; ++k) out.push_back(a.points[k]);
        out.push_back(out[0]);
        // The splice may leave repeated or collinear points along the common side, so the outline
        // is cleaned before counting. The count includes the closing point: 4 is a triangle, the
        // smallest area.
        int left = clean_polygon(2, out);
        if (left < 4) return "Merged polygon is degenerate -- Area = 0.";
        if (left - 1 > kMaxSides) return strprintf("Merged polygon has more than %d sides.", kMaxSides);
        bool any_angle = false;
        for (size_t k = 0; k + 1 < out.size(); ++k) any_angle |= segment_direction(out[k], out[k + 1]) == 8;
        if (!any_angle && !turns_once(out)) return "Merged polygon is invalid.";
        return "";
      }
    }
    // Once more with the second polygon's points in the other order.
    std::reverse(b.points.begin(), b.points.end());
    std::vector<bool> s(b.side_selected.size());
    // After the reversal, new side k joins old points n-1-k and n-2-k, which is old side n-2-k.
    // The extra n keeps the unsigned value from going below zero: for n = 4, side 0 comes from old
    // side 2 and side 3 from old side 3.
    for (size_t k = 0; k < s.size(); ++k) s[k] = b.side_selected[(2 * s.size() - 2 - k) % s.size()];
    b.side_selected = s;
  }
  return "Selected sides do not overlap.";
}

std::string merge_wires(MergeFigure a, MergeFigure b, int wire_type_setting, MergeFigure& out) {
  if (a.half_width != b.half_width) return "Selected wires have different widths";
  for (MergeFigure* f : {&a, &b}) {
    if (f->start_selected && f->end_selected) return "Both ends of wire selected.";
    if (!f->start_selected && !f->end_selected) return "Neither end of wire selected.";
  }
  // Puts the selected end last in a and first in b, so the rest handles one case only. The
  // selection flags are not swapped and no longer describe the points after this.
  if (a.start_selected) std::reverse(a.points.begin(), a.points.end());
  if (b.end_selected) std::reverse(b.points.begin(), b.points.end());
  size_t na = a.points.size();
  Pt p = a.points[na - 2], q = a.points[na - 1], r = b.points[0], s = b.points[1];
  int64_t ux = dx_of(p, q), uy = dy_of(p, q), vx = dx_of(r, s), vy = dy_of(r, s);
  bool any_angle = segment_direction(p, q) == 8 || segment_direction(r, s) == 8;
  __int128 den = __int128(ux) * vy - __int128(uy) * vx;
  // The joined end of a is left out here, and b's is skipped below; the corner, if there is one,
  // takes the place of both.
  std::vector<Pt> pts(a.points.begin(), a.points.end() - 1);
  if (den == 0) {
    // Parallel end segments must also share a line. A gap or overlap between the ends does not
    // matter, since both are dropped: (0,0)-(10,0) and (15,0)-(30,0) become (0,0)-(30,0).
    if (cross(ux, uy, dx_of(p, r), dy_of(p, r)) != 0) return "Wire end segments are not collinear";
    pts.insert(pts.end(), b.points.begin() + 1, b.points.end());
  } else {
    // Intersects the two infinite lines at p + u * num / den, so either wire may be lengthened or
    // shortened. For (0,0)-(10,0) and (20,5)-(20,30), den is 250 and num 500, giving the corner
    // (20,0). The products exceed 64 bits at large coordinates, hence __int128.
    __int128 num = __int128(r.x - int64_t(p.x)) * vy - __int128(r.y - int64_t(p.y)) * vx;
    __int128 nx = num * ux, ny = num * uy;
    int64_t x, y;
    if (nx % den == 0 && ny % den == 0) {
      x = int64_t(p.x + nx / den);
      y = int64_t(p.y + ny / den);
    } else if (any_angle) {
      // An inexact crossing is rounded to the resolution only if a slanted segment is involved.
      // Between axis and diagonal segments, rounding would bend a side off its direction, so that
      // case is an error.
      long double t = (long double)num / (long double)den;
      int64_t g = std::max<int32_t>(1, settings.resolution);
      x = std::llround(((long double)p.x + t * ux) / g) * g;
      y = std::llround(((long double)p.y + t * uy) / g) * g;
    } else {
      return "Wires do not intersect at a grid point.";
    }
    if (!on_grid_within(x, y)) return "Wire intersection is outside drawing boundary.";
    pts.push_back({int32_t(x), int32_t(y)});
    pts.insert(pts.end(), b.points.begin() + 1, b.points.end());
  }
  int left = clean_polygon(a.type == cf::kLine ? 4 : 3, pts);
  if (left - 1 > kMaxSides) return strprintf("Merged wire has more than %d sides.", kMaxSides);
  if (left < 2 || (left == 2 && pts[0] == pts[1])) return "Merged wire has zero length";
  out = a;
  out.from_box = false;
  // A converted box has no end type of its own and adopts the other wire's; two boxes take the
  // current setting. Between two real wires, flush (1) wins over extended (0).
  out.end_type = a.from_box && b.from_box ? wire_type_setting
                 : a.from_box             ? b.end_type
                 : b.from_box             ? a.end_type
                                          : std::max(a.end_type, b.end_type);
  // An outer end whose wire had the other end type moves by half the width,
  // so the area covered stays the same.
  if (a.type == cf::kWire && out.half_width > 0) {
    // The front comes from a and the back from b, so each is compared with its own wire's type. An
    // extended end at x = 10 with half width 10 covers to x = 0, so as a flush end it must move
    // out to 0; the negative distance moves it away from its neighbour.
    if (a.end_type != out.end_type)
      pts.front() = along(pts.front(), pts[1], out.end_type == 1 ? -out.half_width : out.half_width);
    if (b.end_type != out.end_type)
      pts.back() = along(pts.back(), pts[pts.size() - 2], out.end_type == 1 ? -out.half_width : out.half_width);
  }
  out.points = pts;
  return "";
}

// Looks at selected sides only. Fewer than two crossings leave the polygon alone; more than two,
// or a selected side with an end on the line, make it fail because the split would be ambiguous.
int cut_polygon(const std::vector<Pt>& p, const std::vector<bool>& sel, int axis, int32_t c,
                std::vector<std::vector<Pt>>& pieces) {
  size_t n = p.size() - 1;
  auto coord = [&](Pt q) { return axis == 0 ? q.x : q.y; };
  std::vector<size_t> crossed;
  std::vector<Pt> at;
  for (size_t i = 0; i < n; ++i) {
    if (!sel[i]) continue;
    Pt a = p[i], b = p[i + 1];
    int64_t da = int64_t(coord(a)) - c, db = int64_t(coord(b)) - c;
    if (da == 0 || db == 0) return -1;  // a vertex on the line
    if ((da < 0) == (db < 0)) continue;
    crossed.push_back(i);
    // The crossing: exact along axes and diagonals, rounded otherwise.
    long double t = (long double)(c - coord(a)) / (long double)(coord(b) - coord(a));
    int64_t other = axis == 0 ? a.y : a.x, span = axis == 0 ? dy_of(a, b) : dx_of(a, b);
    int64_t o = cut_crossing(a, b, other, t, span);
    at.push_back(axis == 0 ? Pt{c, int32_t(o)} : Pt{int32_t(o), c});
  }
  if (crossed.size() < 2) return 0;
  if (crossed.size() > 2) return -1;
  size_t i = crossed[0], j = crossed[1];
  // The pieces follow the original direction on either side of the cut. Cutting
  // (0,0),(10,0),(10,10),(0,10) at x = 4 gives at = (4,0),(4,10): one runs through (10,0),(10,10),
  // two through (0,10),(0,0), and each is closed by repeating its first point.
  std::vector<Pt> one{at[0]}, two{at[1]};
  for (size_t k = i + 1; k <= j; ++k) one.push_back(p[k]);
  one.push_back(at[1]);
  one.push_back(at[0]);
  // Runs on past the end to point i; the modulo skips the repeated closing point.
  for (size_t k = j + 1; k != i + 1 + n; ++k) two.push_back(p[k % n]);
  two.push_back(at[0]);
  two.push_back(at[1]);
  pieces = {one, two};
  for (std::vector<Pt>& q : pieces)
    if (clean_polygon(2, q) < 4) return -1;
  return 1;
}

namespace {

// The keyword values are the record types themselves, so the command compares them directly with
// rec_type.
const KeywordTable kMergeKinds = {{2, "POLYGONS"}, {3, "WIRES"}, {4, "LINES"}};
const KeywordTable kXY = {{1, "X"}, {2, "Y"}};

// The figure of a selected POLYGON, WIRE or LINE record.
MergeFigure figure_of(uint8_t* r) {
  MergeFigure f;
  Component c = decode_record(r);
  f.type = rec_type(r);
  f.layer = c.layer;
  f.data_type = c.datatype;
  f.half_width = c.half_width;
  f.end_type = f.type == cf::kWire ? c.kind : 0;
  std::vector<uint8_t> flags;
  record_to_points(c, f.points, nullptr, &flags);
  // The closing point goes, and its flag with it, so that side i can wrap round to point 0.
  if (f.type == cf::kPolygon && f.points.size() > 1) {
    f.points.pop_back();
    flags.resize(f.points.size());
  }
  size_t n = f.points.size();
  for (size_t i = 0; i < n; ++i) {
    bool closed = f.type == cf::kPolygon;
    if (!closed && i + 1 == n) break;
    // Records keep selection per point, in bit 0; a side counts as selected when both of its ends
    // are.
    f.side_selected.push_back((flags[i] & 1) && (flags[(i + 1) % n] & 1));
  }
  if (f.type != cf::kPolygon && n > 0) {
    f.start_selected = flags[0] & 1;
    f.end_selected = flags[n - 1] & 1;
  }
  return f;
}

// The callers use the component straight away, so they depend on error() not returning when the
// record cannot be built.
Component build(const MergeFigure& f, std::vector<Pt> pts) {
  Component c;
  c.type = uint8_t(f.type);
  c.layer = uint8_t(f.layer);
  c.datatype = uint8_t(f.data_type);
  if (f.type == cf::kWire) {
    c.half_width = f.half_width;
    c.kind = uint8_t(f.end_type);
  }
  if (const char* m = build_vertex_record(c, pts, {}, {})) error("%s", m);
  return c;
}

}  // namespace

// All checks come before journal_append and the first change to the store. The merged record takes
// its layer and data type from the first selected component; layers must agree, data types need
// not.
void exec_merge_cmd() {
  int kind = xget_keyword(kMergeKinds, kKeyword, "");
  if (sc.token_class != kWord || kind <= 0) error("Expected POLYGON, WIRE or LINE keyword.");
  expect_end_of_command();
  const char* opts = kind == 2 ? "LAYER 1:255 SIDE NEAR" : "LAYERS 1:255 END IN";
  bool embedded = false;
  if (!require_selection(opts, embedded)) return;
  std::vector<RecRef> sel = selected_records();
  if (sel.size() > 2) error("More than 2 items selected.");
  if (sel.size() < 2) error("Only one component selected.");
  const char* kname = kKindNames[kind];
  MergeFigure f[2];
  for (int k = 0; k < 2; ++k) {
    uint8_t* r = sel[size_t(k)].rec;
    int t = rec_type(r);
    // A box may stand in for a polygon or a wire, but not for a line. Its coordinates are copied
    // out of the raw record by memcpy, which needs no alignment.
    if (t == cf::kBox && kind != cf::kLine) {
      int32_t b[4];
      std::memcpy(b, r + 8, 16);
      std::string e = box_to_figure(b, uint8_t(r[24] & 0x0f), kind, f[k]);
      if (!e.empty()) error("%s", e.c_str());
      f[k].layer = r[6];
      f[k].data_type = r[7];
    } else if (t == kind) {
      f[k] = figure_of(r);
    } else if (kind == cf::kLine) {
      error("%s selected -- operation works with LINES.", kKindNames[t]);
    } else {
      error("%s selected -- operation works with %sS and BOXES.", kKindNames[t], kname);
    }
  }
  if (f[0].layer != f[1].layer) error("Selected items are on different layers");
  Component merged;
  if (kind == cf::kPolygon) {
    std::vector<Pt> out;
    std::string e = merge_polygons(f[0], f[1], out);
    if (!e.empty()) error("%s", e.c_str());
    merged = build(f[0], out);
  } else {
    MergeFigure out;
    std::string e = merge_wires(f[0], f[1], use.wire_type, out);
    if (!e.empty()) error("%s", e.c_str());
    merged = build(out, out.points);
  }
  journal_append("MERGE %sS", kname);
  reset_change_chains();
  add_record(merged, false, 0);
  for (const RecRef& r : sel) delete_record(r);
  rebuild_selection();
  ct.cur.changed = true;
  set_undoable(38, embedded);
}

void exec_cut_cmd() {
  int axis = xget_keyword(kXY, kKeyword, "");
  if (sc.token_class != kWord || axis <= 0) error("Expected X or Y keyword");
  axis -= 1;
  int32_t c = read_axis_coordinate(axis);
  expect_end_of_command();
  bool embedded = false;
  if (!require_selection("LAYERS 1:* SIDE IN", embedded)) return;
  if (embedded && store.level_selected > 100) error("Cannot use EMBEDDED SELECT to cut more than 100 components");
  journal_append("CUT %s=", axis == 0 ? "X" : "Y");
  // The Y value is written with its sign turned round from the one used for cutting. Widening
  // first lets even the lowest 32-bit value be negated.
  journal_text(format_units(axis == 0 ? int64_t(c) : -int64_t(c)).c_str());
  // Every cut is worked out first: nothing changes unless all succeed.
  struct Cut {
    RecRef at;
    std::vector<Component> pieces;
  };
  std::vector<Cut> cuts;
  int failed = 0;
  for (const RecRef& ref : selected_records()) {
    uint8_t* r = ref.rec;
    int t = rec_type(r);
    Component base = decode_record(r);
    // The pieces are new components: they keep the shape attributes of the original but not its
    // properties, list memberships, state or ID.
    base.property_slots.clear();
    base.list_bits = 0;
    base.state = 0;
    base.id = 0;
    if (t == cf::kBox) {
      int32_t b[4];
      std::memcpy(b, r + 8, 16);
      uint8_t s = r[24] & 0x0f;
      // A line along the edge leaves the box alone. Both sides that the line crosses must be
      // selected: bits 1 and 4 for X, 2 and 8 for Y.
      bool inside = axis == 0 ? (b[0] < c && c < b[2]) : (b[1] < c && c < b[3]);
      bool crossed_selected = axis == 0 ? (s & 5) == 5 : (s & 10) == 10;
      if (!inside || !crossed_selected) continue;
      Component one = base, two = base;
      one.kind = two.kind = 0;
      one.count = two.count = 0;
      if (axis == 0) one.box[2] = two.box[0] = c;
      else one.box[3] = two.box[1] = c;
      cuts.push_back({ref, {one, two}});
      continue;
    }
    if (t != cf::kPolygon && t != cf::kWire && t != cf::kLine) continue;
    MergeFigure f = figure_of(r);
    std::vector<std::vector<Pt>> parts;
    if (t == cf::kPolygon) {
      std::vector<Pt> closed = f.points;
      // figure_of dropped the closing point, but cut_polygon needs it.
      closed.push_back(closed[0]);
      int k = cut_polygon(closed, f.side_selected, axis, c, parts);
      if (k == 0) continue;
      if (k < 0) {
        ++failed;
        continue;
      }
    } else {
      auto coord = [&](Pt q) { return axis == 0 ? q.x : q.y; };
      int hits = 0;
      size_t seg = 0;
      bool bad = false;
      for (size_t i = 0; i + 1 < f.points.size(); ++i) {
        if (!f.side_selected[i]) continue;
        int64_t da = int64_t(coord(f.points[i])) - c, db = int64_t(coord(f.points[i + 1])) - c;
        if (da == 0 || db == 0) bad = true;
        else if ((da < 0) != (db < 0)) {
          ++hits;
          seg = i;
        }
      }
      if (!hits && !bad) continue;
      // An open path can be cut at one place only; an end of a selected segment on the line also
      // fails. Components not reached by the line were skipped above and are not counted as
      // failures.
      if (bad || hits > 1) {
        ++failed;
        continue;
      }
      Pt a = f.points[seg], b = f.points[seg + 1];
      long double tt = (long double)(c - coord(a)) / (long double)(coord(b) - coord(a));
      int64_t o = cut_crossing(a, b, axis == 0 ? a.y : a.x, tt, axis == 0 ? dy_of(a, b) : dx_of(a, b));
      Pt x = axis == 0 ? Pt{c, int32_t(o)} : Pt{int32_t(o), c};
      Pt end1 = x, end2 = x;
      int dir = segment_direction(a, b);
      // Extended ends would reach over the cut, so on axis-aligned segments (even directions) each
      // new end is drawn back by half the width. A wire (0,0)-(100,0) of half width 5 cut at x =
      // 40 ends at 35 and restarts at 45, and both pieces cover exactly to 40.
      if (t == cf::kWire && f.end_type == 0 && f.half_width > 0 && dir >= 0 && dir < 8 && dir % 2 == 0) {
        end1 = along(x, a, f.half_width);
        end2 = along(x, b, f.half_width);
      }
      std::vector<Pt> one(f.points.begin(), f.points.begin() + long(seg) + 1), two{end2};
      one.push_back(end1);
      two.insert(two.end(), f.points.begin() + long(seg) + 1, f.points.end());
      // Catches a cut too close to a vertex. With half width 5 and a cut at x = 3, the new end
      // would be at -2, behind the start at 0, and the segment would reverse. Rounding that
      // changes a slanted segment's direction class is refused too.
      if (one.size() < 2 || two.size() < 2 || one[one.size() - 2] == end1 || two[1] == end2 ||
          segment_direction(one[one.size() - 2], end1) != dir || segment_direction(end2, two[1]) != dir) {
        ++failed;
        continue;
      }
      parts = {one, two};
    }
    Cut cut{ref, {}};
    bool ok = true;
    for (const std::vector<Pt>& q : parts) {
      Component pc = base;
      if (build_vertex_record(pc, q, {}, {})) ok = false;
      cut.pieces.push_back(pc);
    }
    if (!ok) {
      ++failed;
      continue;
    }
    cuts.push_back(std::move(cut));
  }
  // One failure abandons the whole command, including cuts that worked, before any record is added
  // or deleted.
  if (failed) {
    journal_append("~!***** Cut failed for %ld component(s) *****", long(failed));
    journal_append("~");
    error_beep();
    undo.command = 0;
    return;
  }
  reset_change_chains();
  for (Cut& cut : cuts) {
    // References were gathered before any change, so new pieces are never cut again in this loop.
    for (const Component& pc : cut.pieces) add_record(pc, false, 0);
    delete_record(cut.at);
  }
  rebuild_selection();
  ct.cur.changed = true;
  set_undoable(21, embedded);
}

}  // namespace editor::db
