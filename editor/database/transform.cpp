/*
 * Carries out COPY, MOVE, MIRROR and ROTATE on the selected records and takes them back again.
 * exec_transform_cmd has read_transform turn the command line into an orientation and an offset,
 * lists the selection as page and slot pairs, and for COPY first adds unmoved copies that take
 * over the selection. transform_records then works out each new record on scratch data and writes
 * to the store only if none of them failed. What was changed stays in ts, from which
 * undo_transform applies the inverse; it stores that inverse there in turn, so a second call
 * redoes the command.
 */
#include "editor/database/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "editor/command/args.h"
#include "editor/command/cmderr.h"
#include "editor/command/console.h"
#include "editor/command/dispatch.h"
#include "editor/command/display_hooks.h"
#include "editor/command/journal.h"
#include "editor/command/keywords.h"
#include "editor/command/scan.h"
#include "editor/command/util.h"
#include "editor/database/celltab.h"
#include "editor/database/editops.h"
#include "editor/database/geometry.h"
#include "editor/database/select.h"
#include "editor/database/settings.h"
#include "editor/database/store.h"

namespace editor::db {

namespace cf = formats::cellfile;

namespace {

// The records the last transform changed, and for COPY the originals.
struct TransformState {
  // Records are remembered as page and slot, not as pointers, because a page can leave the pool
  // and come back elsewhere; rec_of looks the address up at each use. After COPY this list holds
  // the copies, after the other commands the records changed in place.
  std::vector<SlotRef> moved;
  std::vector<SlotRef> originals;
  Transform last;
  bool sides = false;
  bool replaced = false;  // reshaped figures replaced their records
  Pt displacement;
};
TransformState ts;

const KeywordTable kMoveKeywords = {{1, "BY"}, {2, "SIDE"}, {3, "VERTEX"}, {4, "X"}, {5, "Y"}};
const KeywordTable kXYKeywords = {{1, "X"}, {2, "Y"}};
const KeywordTable kCopyKeywords = {{10, "MOVE"}, {11, "MIRROR"}, {12, "ROTATE"}};
const KeywordTable kAtKeyword = {{1, "AT"}};

uint8_t* rec_of(const SlotRef& s) { return pool_page(page_address(s.vp)) + s.slot * kSlotBytes; }


bool point_within(Pt p) {
  return p.x >= -kDrawingLimit && p.x <= kDrawingLimit && p.y >= -kDrawingLimit && p.y <= kDrawingLimit;
}

// Offsets would wrap past 32 bits for records far out: such a record fails.
bool box_transform(const int32_t in[4], int32_t out[4], const Transform& t) {
  // The box is turned first and shifted afterwards, in 64 bits, so the limit test sees the true
  // sum. On false, out may already hold some of the new edges, which is why transform_record
  // passes a scratch box.
  int32_t b[4];
  orient_box(in, b, t.orientation);
  int64_t v[4] = {int64_t(b[0]) + t.offset.x, int64_t(b[1]) + t.offset.y, int64_t(b[2]) + t.offset.x,
                  int64_t(b[3]) + t.offset.y};
  for (int k = 0; k < 4; ++k) {
    if (v[k] < -kDrawingLimit || v[k] > kDrawingLimit) return false;
    out[k] = int32_t(v[k]);
  }
  return true;
}

}  // namespace

int32_t read_axis_coordinate(int axis) {
  xget_token(kEmptyTable, kKeyword, axis == 0 ? "x position" : "y position");
  if (sc.token_class != kInteger && sc.token_class != kReal) {
    sc.push_back = true;
    check_interactive("Digitize in the graphics window");
    error("Expected coordinate or end of command");
  }
  return scanned_coordinate(axis == 0 ? 0 : 1);
}

Transform inverse_transform(const Transform& t) {
  Transform r;
  r.orientation = inverse_orientation(t.orientation);
  // From q = orient(p) + offset follows p = inverse(q) - inverse(offset), so the offset itself has
  // to be turned before it is negated. A mirror at x = 50 has offset (100, 0); mirrored that is
  // (-100, 0), negated (100, 0) again, as a mirror is its own inverse.
  Pt o = orient_point(t.offset, r.orientation);
  r.offset = {-o.x, -o.y};
  return r;
}

bool transform_record(uint8_t* r, const Transform& t) {
  // All work is done on the decoded copy c, and r is written only after the last test, so a false
  // return leaves the record as it was.
  Component c = decode_record(r);
  int type = rec_type(r);
  int32_t nb[4];
  switch (type) {
    case cf::kBox:
    case cf::kText:
      if (!box_transform(c.box, nb, t)) return false;
      std::memcpy(c.box, nb, 16);
      // The low three bits of kind hold the orientation, and the new one is composed with what the
      // text already had.
      if (type == cf::kText) c.kind = uint8_t(compose_orientation(c.kind & 7, t.orientation));
      break;
    case cf::kPolygon:
    case cf::kWire:
    case cf::kLine: {
      if (!box_transform(c.box, nb, t)) return false;
      orient_vertices(c, t.orientation);
      c.x = int32_t(int64_t(c.x) + t.offset.x);
      c.y = int32_t(int64_t(c.y) + t.offset.y);
      std::memcpy(c.box, nb, 16);
      break;
    }
    case cf::kCell:
    case cf::kArray: {
      const CellEntry& e = cell(rec_u16(r, 6));
      // An instance's box is not turned but computed anew from the cell's entry, the composed
      // orientation and the moved origin. For a single instance the new origin is used only to
      // find the box, while an array also stores it in x and y.
      Pt origin = instance_origin(e, r);
      int o = compose_orientation(c.kind & 7, t.orientation);
      Pt p = orient_point(origin, t.orientation);
      int64_t nx = int64_t(p.x) + t.offset.x, ny = int64_t(p.y) + t.offset.y;
      if (nx < -kDrawingLimit || nx > kDrawingLimit || ny < -kDrawingLimit || ny > kDrawingLimit) return false;
      Pt no{int32_t(nx), int32_t(ny)};
      if (type == cf::kCell) {
        instance_box(e, o, no, nb);
      } else {
        array_box(e, o, no, c.columns, c.rows, c.span_x, c.span_y, nb);
        c.x = no.x;
        c.y = no.y;
      }
      if (!box_within_limits(nb) || !point_within(no)) return false;
      c.kind = uint8_t(o);
      std::memcpy(c.box, nb, 16);
      break;
    }
    default: crash("Unimplemented type trap in exec_mov_cmd_1()");
  }
  std::vector<uint8_t> buf(static_cast<size_t>(kPageBytes));
  int n = encode_record(c, buf.data());
  // The record is overwritten where it stands, so its encoded form must fill exactly the slots it
  // has now: one plus the count in byte 2.
  if (n != 1 + r[2]) return false;
  uint8_t keep[6];
  // The first six bytes belong to the record's place in the page, among them the selection bits in
  // byte 1, the slot count in byte 2 and the chain link in byte 4. They are put back after the
  // copy, or the page's chains would break.
  std::memcpy(keep, r, 6);
  std::memcpy(r, buf.data(), size_t(n) * kSlotBytes);
  std::memcpy(r, keep, 6);
  return true;
}

bool move_box_sides(uint8_t* r, Pt d) {
  // The box lies in bytes 8 to 23 as x0, y0, x1, y1, and the low four bits of byte 24 tell which
  // sides are selected. With only bit 8 set, moving (0, 0, 10, 10) by (4, 7) gives (4, 0, 10, 10);
  // the y part is ignored. A move by (10, 0) would make x0 equal x1 and fails.
  int32_t b[4];
  std::memcpy(b, r + 8, 16);
  uint8_t sides = r[24] & 0x0f;
  int64_t v[4] = {b[0], b[1], b[2], b[3]};
  if (sides & 8) v[0] += d.x;
  if (sides & 2) v[2] += d.x;
  if (sides & 4) v[1] += d.y;  // the user's top is stored y0
  if (sides & 1) v[3] += d.y;
  if (v[0] >= v[2] || v[1] >= v[3]) return false;
  for (int64_t x : v)
    if (x < -kDrawingLimit || x > kDrawingLimit) return false;
  for (int k = 0; k < 4; ++k) b[k] = int32_t(v[k]);
  std::memcpy(r + 8, b, 16);
  return true;
}

namespace {

int64_t cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * by - ay * bx; }

// The point where the line through a + d along u meets the line through c
// along v; false when there is none on a whole unit.
struct Line {
  Pt p;
  int64_t ux = 0, uy = 0;
};
bool meet(const Line& l, Pt d, const Line& m, bool any_angle, Pt& out) {
  int64_t ax = int64_t(l.p.x) + d.x, ay = int64_t(l.p.y) + d.y;
  __int128 den = cross(l.ux, l.uy, m.ux, m.uy);
  if (den == 0) return false;
  // Solves a + t * u = m.p + s * v for t by crossing both sides with v, which leaves t = num /
  // den. For a side through (0, 0) along (10, 0), moved by (0, 3), and an upright through (10, 0)
  // along (0, 10), num and den are both 100, so t is 1 and the point is (10, 3). Dividing last
  // keeps the result exact while the remainders are zero.
  __int128 num = __int128(m.p.x - ax) * m.uy - __int128(m.p.y - ay) * m.ux;
  __int128 nx = num * l.ux, ny = num * l.uy;
  int64_t x, y;
  if (nx % den == 0 && ny % den == 0) {
    x = int64_t(ax + nx / den);
    y = int64_t(ay + ny / den);
  } else if (any_angle) {
    // A slanted side keeps its direction only when the crossing lies on a
    // whole unit, give or take what the real arithmetic loses.
    long double t = (long double)num / (long double)den;
    long double rx = (long double)ax + t * l.ux, ry = (long double)ay + t * l.uy;
    x = int64_t(std::llround(rx));
    y = int64_t(std::llround(ry));
    if (std::fabs(rx - (long double)x) > 0.001L || std::fabs(ry - (long double)y) > 0.0001L) return false;
  } else {
    return false;
  }
  // Lines that are nearly parallel can cross very far away, so the range is tested before the
  // narrowing to 32 bits.
  if (x < -kDrawingLimit || x > kDrawingLimit || y < -kDrawingLimit || y > kDrawingLimit) return false;
  out = {int32_t(x), int32_t(y)};
  return true;
}

__int128 twice_area(const std::vector<Pt>& p) {
  // Sums the cross products of neighbouring points, so the first point must be repeated at the
  // end. The square (0, 0), (10, 0), (10, 10), (0, 10), (0, 0) gives 200, and the same square run
  // the other way gives -200; reshape needs only this sign.
  __int128 a = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) a += __int128(p[i].x) * p[i + 1].y - __int128(p[i + 1].x) * p[i].y;
  return a;
}

// The new figure of a partly selected polygon, wire or line: a vertex
// between two selected sides (or a selected vertex) moves by d; one between
// a selected and an unselected side moves along the unselected side to the
// moved side's line, so every side keeps its direction.
bool reshape(const uint8_t* r, Pt d, bool vertex_mode, Component& out) {
  Component c = decode_record(r);
  std::vector<Pt> pts;
  std::vector<uint8_t> flags;
  record_to_points(c, pts, nullptr, &flags);
  int kind = rec_type(r);
  bool closed = kind == cf::kPolygon;
  // A polygon's list ends with its first point again. n leaves that repeat out, so at and sel can
  // wrap around, with index -1 meaning the last corner.
  size_t n = pts.size() - (closed ? 1 : 0);
  if (n < 2) return false;
  bool any_angle = (c.vertex_flags & 8) != 0;
  auto at = [&](long i) { return pts[size_t((i + long(n)) % long(n))]; };
  auto sel = [&](long i) { return (flags[size_t((i + long(n)) % long(n))] & 1) != 0; };
  // Side i runs from point i to i + 1; the end caps of a wire or line
  // count as sides selected with their end point, running across the end.
  auto side = [&](long i, Line& l) {
    if (closed || (i >= 0 && i + 1 < long(n))) {
      Pt a = at(i), b = at(i + 1);
      l = {a, int64_t(b.x) - a.x, int64_t(b.y) - a.y};
      return sel(i) && sel(i + 1);
    }
    long e = i < 0 ? 0 : long(n) - 1, o = i < 0 ? 1 : long(n) - 2;
    Pt p = pts[size_t(e)], q = pts[size_t(o)];
    // The cap's direction is the end segment turned by a quarter. If only the first point of a
    // wire from (0, 0) to (10, 0) is selected and d is (-3, 5), the cap line moves to x = -3 and
    // meets the unmoved side at (-3, 0): the end slides along its own side and the wire grows by
    // 3.
    l = {p, -(int64_t(q.y) - p.y), int64_t(q.x) - p.x};
    return sel(e);
  };
  std::vector<Pt> moved(n);
  for (long i = 0; i < long(n); ++i) {
    Pt p = pts[size_t(i)];
    Pt shifted{int32_t(int64_t(p.x) + d.x), int32_t(int64_t(p.y) + d.y)};
    Pt& m = moved[size_t(i)];
    if (vertex_mode) {
      m = sel(i) ? shifted : p;
      continue;
    }
    Line lb, la;
    bool before = side(i - 1, lb), after = side(i, la);
    // The moved line goes first into meet, because d is added to that argument only. Parallel
    // neighbours have no crossing point, and then the whole figure fails.
    if (before && after) m = shifted;
    else if (before) {
      if (!meet(lb, d, la, any_angle, m)) return false;
    } else if (after) {
      if (!meet(la, d, lb, any_angle, m)) return false;
    } else {
      m = p;
    }
    // A move by whole resolution steps keeps a corner that was on the
    // resolution grid on it.
    const int32_t g = settings.resolution;
    if (g > 1 && d.x % g == 0 && d.y % g == 0 && p.x % g == 0 && p.y % g == 0 && (m.x % g != 0 || m.y % g != 0))
      return false;
    if (m.x < -kDrawingLimit || m.x > kDrawingLimit || m.y < -kDrawingLimit || m.y > kDrawingLimit) return false;
  }
  std::vector<uint8_t> f(flags.begin(), flags.begin() + long(n));
  if (closed) {
    moved.push_back(moved[0]);
    f.push_back(f[0]);
  }
  int left = clean_points_with_flags(closed ? 2 : 3, moved, f);
  // Points that fall together may be dropped by the cleaning. A closed figure needs at least three
  // corners plus the repeated first point, an open one two points.
  if (closed ? left < 4 : left < 2) return false;
  // A side pushed past the sides across from it would turn the polygon
  // inside out: that is a failure, not a new figure.
  if (closed && (twice_area(pts) > 0) != (twice_area(moved) > 0)) return false;
  f.push_back(closed ? f[0] : uint8_t(flags.back()));
  out = c;
  // build_vertex_record returns a message on failure and null on success. Starting from a copy of
  // c carries over the attributes of the old figure.
  if (const char* m = build_vertex_record(out, moved, {}, f)) {
    (void)m;
    return false;
  }
  out.id = c.id;
  return true;
}

}  // namespace

int transform_records(const std::vector<SlotRef>& recs, const Transform& t, bool sides, Pt d,
                      std::vector<SlotRef>* in_place, bool vertex_mode) {
  // Every record's new form is worked out first; nothing changes unless
  // every one of them can be changed.
  struct Plan {
    SlotRef at;
    std::vector<uint8_t> bytes;  // the record changed in place
    bool replace = false;
    Component figure;  // the new record of a reshaped figure
  };
  std::vector<Plan> plans;
  int failed = 0;
  for (const SlotRef& s : recs) {
    uint8_t* r = rec_of(s);
    // Either of the two 0x30 bits marks a record as selected in some way; both together mean
    // wholly selected, which the tests below rely on.
    if (rec_deleted(r) || !(r[1] & 0x30)) continue;
    Plan p{s, std::vector<uint8_t>(r, r + size_t(1 + r[2]) * kSlotBytes), false, {}};
    bool ok;
    int type = rec_type(r);
    if ((r[1] & 0x30) == 0x30) {
      ok = transform_record(p.bytes.data(), t);
    } else if (type == cf::kBox) {
      ok = move_box_sides(p.bytes.data(), d);
    } else if (type == cf::kPolygon || type == cf::kWire || type == cf::kLine) {
      p.replace = true;
      ok = reshape(r, d, vertex_mode, p.figure);
    } else {
      // Other types that are only partly selected are passed over: they are neither changed nor
      // counted as failures.
      continue;
    }
    if (!ok) {
      ++failed;
      // The loop goes on after a failure, so fail_list names each record that could not be
      // changed, not just the first.
      fail_list.push_back({s.vp, rec_i32(r, 28)});
      continue;
    }
    plans.push_back(std::move(p));
  }
  (void)sides;
  if (failed) return failed;
  for (Plan& p : plans) {
    // The address is looked up again, since planning the other records may have brought in other
    // pages and moved this one.
    uint8_t* r = rec_of(p.at);
    int32_t old[4];
    std::memcpy(old, r + 8, 16);
    // The old area is marked for redrawing before the bytes change and the new area afterwards, as
    // each box is read from the record itself.
    redraw_box(old);
    if (p.replace) {
      // A reshaped figure may have a different number of points and so need another number of
      // slots. It is therefore added as a new record and the old one deleted, instead of being
      // overwritten.
      delete_record(RecRef{p.at.vp, pool_page(page_address(p.at.vp)), p.at.slot, r});
      add_record(p.figure, true, 0);
      continue;
    }
    // Writing starts at byte 6 so that the live flags and chain link stay, and not the copies
    // taken while planning.
    std::memcpy(r + 6, p.bytes.data() + 6, p.bytes.size() - 6);
    int32_t now[4];
    std::memcpy(now, r + 8, 16);
    redraw_box(now);
    if (in_place) in_place->push_back(p.at);
  }
  rebuild_selection();
  return 0;
}

namespace {

std::vector<SlotRef> selected_slots() {
  std::vector<SlotRef> out;
  for (const RecRef& r : selected_records()) out.push_back({r.vp, r.slot});
  return out;
}

// Reads the transformation of MOVE, MIRROR or ROTATE and journals it.
namespace {

// The selection's outline as the display drags it: each polygon and wire by
// its outline, anything else by its box; only the selection's extent when
// there are too many points to follow the pointer.
std::vector<std::vector<editor::Point>> selection_outline() {
  constexpr size_t kMostPoints = 20000;
  std::vector<std::vector<editor::Point>> out;
  size_t points = 0;
  // The extent starts inside out, so the first record sets all four edges. If it is still inside
  // out at the end, nothing was selected and the outline is empty.
  int32_t ext[4] = {kDrawingLimit, kDrawingLimit, -kDrawingLimit, -kDrawingLimit};
  auto box = [](const int32_t b[4]) {
    return std::vector<editor::Point>{{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}, {b[0], b[1]}};
  };
  for (const RecRef& r : selected_records()) {
    int32_t rb[4];
    std::memcpy(rb, r.rec + 8, 16);
    ext[0] = std::min(ext[0], rb[0]), ext[1] = std::min(ext[1], rb[1]);
    ext[2] = std::max(ext[2], rb[2]), ext[3] = std::max(ext[3], rb[3]);
    // Once the limit is passed, the remaining records only widen the extent; their points would
    // not be used anyway.
    if (points > kMostPoints) continue;
    Component c = decode_record(r.rec);
    std::vector<Pt> pts;
    if (c.type == cf::kPolygon || c.type == cf::kLine) record_to_points(c, pts, nullptr, nullptr);
    else if (c.type == cf::kWire) pts = wire_outline(c);
    std::vector<editor::Point> line;
    for (const Pt& p : pts) line.push_back({p.x, p.y});
    if (c.type == cf::kPolygon || c.type == cf::kWire) {
      if (!line.empty() && (line.front().x != line.back().x || line.front().y != line.back().y)) line.push_back(line.front());
    }
    // Boxes, texts and instances have no points here, so they are drawn as the closed five-point
    // box.
    if (line.size() < 2) line = box(rb);
    points += line.size();
    out.push_back(std::move(line));
  }
  if (ext[0] > ext[2]) return {};
  if (points > kMostPoints) return {box(ext)};
  return out;
}

}  // namespace

// The sides flag is reset here but vertex is not, so the caller must pass it in as false. d is set
// only for a move; a mirror or rotation is described fully by the returned transform.
Transform read_transform(int token, bool& sides, bool& vertex, Pt& d) {
  Transform t;
  sides = false;
  if (token == 10) {
    int mode = 0;
    bool by = false;
    for (;;) {
      int k = xget_keyword(kMoveKeywords, kKeyword, "");
      if (sc.token_class == kEnd) {
        sc.push_back = true;
        break;
      }
      if (sc.token_class != kWord) {
        sc.push_back = true;
        break;
      }
      if (k <= 0) {
        // A word that is a main command gets a different message from one that is not known at
        // all.
        if (search_list(int(std::strlen(sc.name_text)), sc.name_text, main_command_table(), nullptr, kTakeFirst))
          error("Inappropriate keyword");
        error("Unrecognizable keyword");
      }
      if (k == 1) {
        by = true;
        break;
      }
      // VERTEX switches on both flags, while X and Y only choose how the displacement is read.
      if (k == 2 || k == 3) sides = true;
      if (k == 3) vertex = true;
      if (k == 4) mode = 1;
      if (k == 5) mode = 2;
    }
    (void)by;
    // Digitised, the displacement drags the selection's outline along.
    struct MovedOutline {
      MovedOutline() { display_hooks.moved_outline = selection_outline(); }
      ~MovedOutline() { display_hooks.moved_outline.clear(); }
    } moved;
    editor::Point p = get_displacement_arg(mode);
    d = {p.x, p.y};
    t.offset = d;
    // The journal gets one uniform form, BY with both coordinates, however the displacement was
    // entered.
    journal_append("MOVE %sBY", vertex ? "VERTEX " : sides ? "SIDE " : "");
    journal_coord(d.x, d.y);
  } else if (token == 11) {
    int k = xget_keyword(kXYKeywords, kKeyword, "");
    if (sc.token_class != kWord || k <= 0) error("Expected X or Y keywords");
    int32_t c = read_axis_coordinate(k == 1 ? 0 : 1);
    if (k == 1) {
      t.orientation = 6;
      // Mirroring at c maps x to 2c - x, hence the doubled offset: with c = 50, a point at x = 30
      // lands on 70.
      t.offset = {int32_t(2 * int64_t(c)), 0};
    } else {
      t.orientation = 4;
      t.offset = {0, int32_t(2 * int64_t(c))};
    }
    journal_append("MIRROR %s ", k == 1 ? "X" : "Y");
    // Stored y runs opposite to the user's y, so it is negated for the journal; x goes out
    // unchanged.
    journal_text(format_units(k == 1 ? int64_t(c) : -int64_t(c)).c_str());
  } else {
    int r = get_int_arg(-3, 3, "rotation code");
    if (r == 0) error("Illegal rotation count");
    // Negative codes become the matching positive turn, so -1 is handled as 3, while the journal
    // keeps the code as typed.
    int q = r < 0 ? r + 4 : r;
    int k = xget_keyword(kAtKeyword, kKeyword, "");
    if (sc.token_class == kWord && k != 1) error("Unrecognizable keyword");
    if (sc.token_class != kWord) sc.push_back = true;
    std::vector<editor::Point> p;
    get_coordinates_arg(kPosition, p, false);
    int64_t cx = p[0].x, cy = p[0].y;
    t.orientation = q;
    // The offset is the centre minus the turned centre, so that the centre stays in place. For
    // code 1 and centre (10, 4) it is (6, 14), which brings the turned centre (4, -10) back to
    // (10, 4).
    int64_t ox = q == 1 ? cx - cy : q == 2 ? 2 * cx : cx + cy;
    int64_t oy = q == 1 ? cx + cy : q == 2 ? 2 * cy : cy - cx;
    if (ox < INT32_MIN || ox > INT32_MAX || oy < INT32_MIN || oy > INT32_MAX) error("Coordinate out of range");
    t.offset = {int32_t(ox), int32_t(oy)};
    journal_append("ROTATE %d  AT", r);
    journal_coord(p[0].x, p[0].y);
  }
  expect_end_of_command();
  return t;
}

void report_failure(const char* what, int failed) {
  journal_append("~!***** %s failed for %ld component(s) *****", what, long(failed));
  journal_append("~");
  error_beep();
}

}  // namespace

void exec_transform_cmd(int token) {
  int sub = token;
  if (token == 9) {
    int k = xget_keyword(kCopyKeywords, kKeyword, "");
    if (sc.token_class == kWord && k > 0) {
      sub = k;
    } else if (sc.token_class == kEnd || sc.token_class == kInteger || sc.token_class == kReal) {
      // COPY followed directly by a number or by the end of the line means COPY MOVE; the token is
      // pushed back so that read_transform sees it.
      sc.push_back = true;
      sub = 10;
    } else {
      error("Expected MOVE, MIRROR or ROTATE keyword");
    }
  }
  bool embedded = false;
  if (!require_selection(sub == 10 && token != 9 ? "NEAR" : "NEAR", embedded)) return;
  if (embedded && token == 10 && store.level_selected > 100)
    error("Cannot use EMBEDDED SELECT to move more than 100 components");
  if (token == 9) journal_append("COPY ");
  bool sides = false, vertex = false;
  Pt d;
  Transform t = read_transform(sub, sides, vertex, d);
  std::vector<SlotRef> recs = selected_slots();
  // The chains are reset before the first record is added, because flip_change_chains is later
  // used to take back just what this command added and deleted.
  reset_change_chains();
  ts.originals.clear();
  if (token == 9) {
    // The copies carry the selection; the components they came from lose it.
    std::vector<SlotRef> copies;
    for (const SlotRef& s : recs) {
      uint8_t* r = rec_of(s);
      // Only wholly selected records are copied; partly selected ones stay as they are.
      if ((r[1] & 0x30) != 0x30) continue;
      Component c = decode_record(r);
      c.property_slots.clear();
      c.list_bits = 0;
      // The original is decoded and deselected before add_record runs, as r must not be used once
      // another page may have been brought in.
      set_record_selection(r, false);
      ts.originals.push_back(s);
      RecRef n = add_record(c, false, 0);
      set_record_selection(n.rec, true);
      copies.push_back({n.vp, n.slot});
    }
    rebuild_selection();
    // From here on the copies, still lying exactly on their originals, are what gets transformed.
    recs = copies;
    sides = false;
  }
  std::vector<SlotRef> in_place;
  fail_list.clear();
  int failed = transform_records(recs, t, sides, d, &in_place, vertex);
  if (failed) {
    // A failed transform_records has changed nothing, so only COPY has something to take back.
    // Setting undo.command to 0 leaves no command to undo.
    if (token == 9) {
      flip_change_chains();  // the copies go, the originals come back selected
      for (const SlotRef& s : ts.originals) set_record_selection(rec_of(s), true);
      rebuild_selection();
    }
    report_failure("Move", failed);
    undo.command = 0;
    return;
  }
  ts.moved = token == 9 ? recs : in_place;
  // Fewer records changed in place than were selected is taken to mean that figures were replaced.
  // COPY is left out, since its undo flips the chains in any case.
  ts.replaced = in_place.size() != recs.size() && token != 9;
  ts.last = t;
  ts.sides = sides;
  ts.displacement = d;
  ct.cur.changed = true;
  set_undoable(token, embedded);
  undo.orientation = t.orientation;
  undo.offset = t.offset;
}

void undo_transform() {
  if (undo.command == 9) {
    flip_change_chains();
    // The first copy tells which way the flip went: if it is now deleted, the originals get their
    // selection back, otherwise this was a redo and they lose it.
    bool copies_gone = !ts.moved.empty() && rec_deleted(rec_of(ts.moved[0]));
    for (const SlotRef& s : ts.originals) set_record_selection(rec_of(s), copies_gone);
    rebuild_selection();
    return;
  }
  Transform inv = inverse_transform(ts.last);
  Pt back{-ts.displacement.x, -ts.displacement.y};
  // The flip deals with the figures that were replaced by new records, while ts.moved lists only
  // those changed in place. This is why the call below needs no vertex mode.
  if (ts.replaced) flip_change_chains();
  transform_records(ts.moved, inv, false, back, nullptr, false);
  // After undoing a move by (10, 0) the stored offset is (-10, 0), and the next call inverts it to
  // (10, 0) again. The selection was already rebuilt at the end of transform_records.
  ts.last = inv;
  ts.displacement = back;
}

}  // namespace editor::db
