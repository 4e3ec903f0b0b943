#include "verify/engine/geometry/construct.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/timer_stack.h"
#include "verify/runtime/lead_sort.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

namespace engine {

namespace {

int no_layer(int32_t) { return 0; }

// The points where two figures of one set of super vertices (or polygon
// lists) meet, gathered the first time the smoothing asks, while a
// KeepMeetingPoints lives (the figures a layer leaves to the working set and
// the output, in the checker and in the extractor).  There the smoothing
// moves no vertex and takes away no notch: a corner of one figure
// that lies on the other's outline, where the sweep bent that outline a
// fraction of a unit, would otherwise end up inside the straightened side
// or outside it by how the crossings of the sweep rounded, and a later
// merge would join the two figures in one orientation of a design and keep
// them apart in another.
struct MeetingPoints {
  int32_t vertices = 0;  // super vertices, or with lists the vertices of polygon lists
  int32_t lists = 0;
  int32_t chains = 0;
  bool gathered = false;
  int32_t points = 0;  // virtual array of the sorted point keys (int64)
  MeetingPoints() = default;
  MeetingPoints(const MeetingPoints&) = delete;
  MeetingPoints& operator=(const MeetingPoints&) = delete;
  ~MeetingPoints() {
    if (points) runtime::release_virtual_array_and_clear(&points, "meetpts--release");
  }
};

// The figures of a set of fracture lines, for the question whether a point
// lies inside them: the lines are put into bands of rows once, and a point
// counts the lines of its band that pass to its right.
struct StandingFigures {
  struct Line {
    int32_t x_top, y_top, x_bottom, y_bottom, side;
  };
  int32_t lines = 0;
  bool read = false;
  std::vector<Line> all;
  int64_t low = 0, band = 1;
  std::vector<std::vector<int32_t>> bands;

  void read_lines() {
    read = true;
    const int32_t n = lines ? runtime::number_of_items_or_zero(lines) : 0;
    constexpr int32_t kRun = 256;
    FRACTURE_LINE run[kRun];
    for (int32_t at = 0; at < n;) {
      const int32_t want = std::min(kRun, n - at);
      if (runtime::get_items(lines, at, want, run, kRun, "tips--1") != want) runtime::abort_run("Internal error tips--1");
      for (int32_t i = 0; i < want; ++i) {
        const FRACTURE_LINE& l = run[i];
        if (l.text_number != 0 || l.y_top <= l.y_bottom || (l.side != 1 && l.side != -1)) continue;
        all.push_back(Line{l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.side});
      }
      at += want;
    }
    if (all.empty()) return;
    int64_t high = all[0].y_top;
    low = all[0].y_bottom;
    for (const Line& l : all) {
      low = std::min<int64_t>(low, l.y_bottom);
      high = std::max<int64_t>(high, l.y_top);
    }
    const int64_t count = std::clamp<int64_t>(int64_t(all.size()) / 4, 1, 4096);
    band = std::max<int64_t>(1, (high - low + count) / count);
    bands.assign(size_t((high - low) / band + 1), {});
    for (size_t k = 0; k < all.size(); ++k)
      for (int64_t b = (all[k].y_bottom - low) / band; b <= (all[k].y_top - low) / band; ++b)
        bands[size_t(b)].push_back(int32_t(k));
  }

  // Whether (x, y) lies inside the figures: the lines that pass the row to
  // its right, each counted by the side its inside lies on, leave it inside.
  bool inside(int64_t x, int64_t y) {
    if (!read) read_lines();
    if (bands.empty() || y <= low) return false;
    const int64_t b = (y - low) / band;
    if (b >= int64_t(bands.size())) return false;
    int winding = 0;
    for (int32_t k : bands[size_t(b)]) {
      const Line& l = all[size_t(k)];
      if (!(l.y_bottom < y && y <= l.y_top)) continue;
      // The line's x at y lies beyond x.
      const int128 beyond = int128(int64_t(l.x_bottom) - x) * (int64_t(l.y_top) - l.y_bottom) +
                            int128(y - l.y_bottom) * (int64_t(l.x_top) - l.x_bottom);
      if (beyond > 0) winding += l.side;
    }
    return winding < 0;
  }

  // Whether a point within t of (x, y) along the rows, the columns or the
  // diagonals lies inside the figures.
  bool near(int64_t x, int64_t y, int64_t t) {
    for (int64_t dx : {-t, int64_t(0), t})
      for (int64_t dy : {-t, int64_t(0), t})
        if (inside(x + dx, y + dy)) return true;
    return false;
  }
};

struct ConstructState {
  MeetingPoints* meeting = nullptr;  // while polygons are built from a whole layer
  StandingFigures* standing = nullptr;  // while KeepTipsOnFigures lives
  bool meeting_on = false;           // while KeepMeetingPoints lives
  TimerIdStack timer;
  TimerIdStack stack_timer;
  LayerTest read_with_numbers = no_layer;
  LayerTest input_layer = no_layer;
  int override_reported = 0;
  bool exact = false;  // polygons are built unsmoothed (see ExactPolygons)
  const std::vector<std::array<int32_t, 2>>* kept = nullptr;  // see KeepPoints
};
ConstructState cs;

// Heap blocks of the construction are aligned by hand: the heap hands out
// 4-byte aligned memory.
template <class T>
T* aligned(void* p) {
  uintptr_t a = (reinterpret_cast<uintptr_t>(p) + alignof(T) - 1) & ~uintptr_t(alignof(T) - 1);
  return reinterpret_cast<T*>(a);
}

struct Point {
  int64_t x, y;
};

template <class V>
Point point_of(const V& v) {
  return Point{v.x, v.y};
}

// How far a vertex lies off the line of its neighbours, as the smoothing
// measures it (legs dx1, dy1 into it and dx2, dy2 out of it).
int64_t vertex_offset(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  const int64_t m = std::max({mag(dx1), mag(dy1), mag(dx2), mag(dy2), mag(dx1 + dx2), mag(dy1 + dy2)});
  if (m == 0) return 0;
  int128 d = int128(dx1) * dy2 / m - int128(dy1) * dx2 / m;
  return int64_t(d < 0 ? -d : d);
}

// Whether a vertex with legs dx1, dy1 into it and dx2, dy2 out of it ends a
// level, upright or 45-degree leg longer than h at a leg no longer than h.
bool ends_octilinear_leg(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2, int64_t h) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  auto octilinear_long = [&](int64_t dx, int64_t dy) {
    return (dx == 0 || dy == 0 || dx == dy || dx == -dy) && (mag(dx) > h || mag(dy) > h);
  };
  auto short_leg = [&](int64_t dx, int64_t dy) { return mag(dx) <= h && mag(dy) <= h; };
  return (octilinear_long(dx1, dy1) && short_leg(dx2, dy2)) || (short_leg(dx1, dy1) && octilinear_long(dx2, dy2));
}

inline int64_t point_key(int64_t x, int64_t y) { return int64_t(uint64_t(uint32_t(x)) << 32 | uint32_t(y)); }

// A vertex seen while the points are gathered: its point and its figure.
#pragma pack(push, 1)
struct SeenVertex {
  int64_t key;
  int32_t polygon;
};
#pragma pack(pop)
static_assert(sizeof(SeenVertex) == 12);

struct SeenBefore {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    int64_t ka, kb;
    std::memcpy(&ka, a, 8);
    std::memcpy(&kb, b, 8);
    if (ka != kb) return ka < kb;
    return runtime::record_i32(a, 8) < runtime::record_i32(b, 8);
  }
};

// The points are gathered through the engine's arrays, which page to the
// scratch files, in runs of a fixed size.
void gather_meeting_points(MeetingPoints& m) {
  m.gathered = true;
  constexpr int32_t kRun = 256;
  const int32_t seen = runtime::create_virtual_array("MEETING_SEEN", int(sizeof(SeenVertex)));
  SeenVertex out[kRun];
  int32_t held = 0;
  auto see = [&](int64_t x, int64_t y, int32_t polygon) {
    out[held++] = SeenVertex{point_key(x, y), polygon};
    if (held == kRun) {
      runtime::add_items(seen, held, out, "meetpts--1");
      held = 0;
    }
  };
  if (m.lists) {
    const bool full = runtime::item_size(m.vertices, "meetpts--2") == kVertexTypeBytes;
    const int32_t lists = runtime::number_of_items(m.lists, "meetpts--3");
    for (int32_t k = 0; k < lists; ++k) {
      POLYGON_LIST p;
      runtime::get_item(m.lists, k, &p, "meetpts--4");
      if (p.text_number != 0) continue;
      for (int32_t c = 0; c < p.chain_count; ++c) {
        CHAIN_LIST chain;
        runtime::get_item(m.chains, p.first_chain + c, &chain, "meetpts--5");
        for (int32_t at = 0; at < chain.count;) {
          const int32_t want = std::min(kRun, chain.count - at);
          if (full) {
            VERTEX_TYPE run[kRun];
            if (runtime::get_items(m.vertices, chain.first + at, want, run, kRun, "meetpts--6") != want)
              runtime::abort_run("Internal error meetpts--6");
            for (int32_t i = 0; i < want; ++i) see(run[i].x, run[i].y, k);
          } else {
            L_POSITION run[kRun];
            if (runtime::get_items(m.vertices, chain.first + at, want, run, kRun, "meetpts--7") != want)
              runtime::abort_run("Internal error meetpts--7");
            for (int32_t i = 0; i < want; ++i) see(run[i].x, run[i].y, k);
          }
          at += want;
        }
      }
    }
  } else {
    const int32_t n = runtime::number_of_items(m.vertices, "meetpts--8");
    for (int32_t at = 0; at < n;) {
      SUPER_VERTEX run[kRun];
      const int32_t want = std::min(kRun, n - at);
      if (runtime::get_items(m.vertices, at, want, run, kRun, "meetpts--9") != want)
        runtime::abort_run("Internal error meetpts--9");
      for (int32_t i = 0; i < want; ++i)
        if (!run[i].skipped) see(run[i].x, run[i].y, run[i].header.polygon_number);
      at += want;
    }
  }
  if (held > 0) runtime::add_items(seen, held, out, "meetpts--10");
  runtime::sort_records<sizeof(SeenVertex), SeenBefore>(seen, "sort_meeting_points");
  // A point that two figures' vertices share is kept once.
  m.points = runtime::create_virtual_array("MEETING_POINTS", 8);
  const int32_t total = runtime::number_of_items(seen, "meetpts--11");
  int64_t kept[kRun];
  int32_t count = 0;
  bool have = false;
  SeenVertex first{};
  int32_t last_polygon = 0;
  bool meets = false;
  auto close = [&]() {
    if (!have || !meets) return;
    kept[count++] = first.key;
    if (count == kRun) {
      runtime::add_items(m.points, count, kept, "meetpts--12");
      count = 0;
    }
  };
  for (int32_t at = 0; at < total;) {
    SeenVertex run[kRun];
    const int32_t want = std::min(kRun, total - at);
    if (runtime::get_items(seen, at, want, run, kRun, "meetpts--13") != want)
      runtime::abort_run("Internal error meetpts--13");
    for (int32_t i = 0; i < want; ++i) {
      if (!have || run[i].key != first.key) {
        close();
        have = true;
        first = run[i];
        meets = false;
      } else if (run[i].polygon != last_polygon) {
        meets = true;
      }
      last_polygon = run[i].polygon;
    }
    at += want;
  }
  close();
  if (count > 0) runtime::add_items(m.points, count, kept, "meetpts--14");
  runtime::release_virtual_array(seen, "meetpts--15");
}

// Whether (x, y) is a point where two figures being built meet.
bool is_meeting_point(int64_t x, int64_t y) {
  MeetingPoints* m = cs.meeting;
  if (!m) return false;
  if (!m->gathered) gather_meeting_points(*m);
  const int64_t key = point_key(x, y);
  int32_t lo = 0, hi = runtime::number_of_items(m->points, "meetpts--16") - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    int64_t at;
    runtime::get_item(m->points, mid, &at, "meetpts--17");
    if (at == key) return true;
    if (at < key) lo = mid + 1;
    else hi = mid - 1;
  }
  return false;
}

// Whether the vertex at (x, y), with legs dx1, dy1 into it and dx2, dy2 out
// of it, is a notch (the outline turns left there, the inside lying on its
// right) where another figure meets this one: taken away, the straightened
// side would run into that figure.
bool is_meeting_notch(int64_t x, int64_t y, int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
  return cs.meeting && sign_of_difference(dx1, dy2, dx2, dy1) > 0 && is_meeting_point(x, y);
}

// Whether the smoothing keeps the triangle it would take away whole: two of
// its corners lie on the figures a KeepTipsOnFigures names, the third lies
// off them and stands farther off the line of its neighbours than the
// smoothing takes a corner of a larger outline away at.  The figure merged
// with those it stands on has the same corner between the same two sides
// (the two corners on the figures are where its sides leave them), and keeps
// it; taken away here, the tip would be lost where the figure is split.
template <class V>
bool keeps_standing_tip(const V* v, int32_t n, int64_t h, int kind) {
  if (!cs.standing || kind != 1 || n != 3) return false;
  int32_t off = -1, on = 0;
  for (int32_t i = 0; i < 3; ++i) {
    if (cs.standing->near(v[i].x, v[i].y, h)) ++on;
    else off = i;
  }
  if (on != 2) return false;
  const V& a = v[(off + 2) % 3];
  const V& b = v[off];
  const V& c = v[(off + 1) % 3];
  return vertex_offset(int64_t(b.x) - a.x, int64_t(b.y) - a.y, int64_t(c.x) - b.x, int64_t(c.y) - b.y) >= h;
}

// Whether (x, y) is one of the points of KeepPoints.
bool is_kept_point(int64_t x, int64_t y) {
  return cs.kept && std::binary_search(cs.kept->begin(), cs.kept->end(), std::array<int32_t, 2>{int32_t(x), int32_t(y)});
}

// Whether the smoothing keeps vertex `at` (between prev and next along the
// chain) as a point of KeepPoints: a convex corner (the outline turns right
// there, the inside lying on its right), unless one of its legs is a level
// step no longer than h to a vertex that is not such a point.  The sweep
// takes that step along a slice top between the rounded points of two
// lines; the step's other end lies on the cell's side as well, and taking
// away either end keeps the part meeting the figure along it.
template <class V>
bool keeps_cut_point(const V& prev, const V& at, const V& next, int64_t h) {
  if (!cs.kept || !is_kept_point(at.x, at.y)) return false;
  const int64_t dx1 = int64_t(at.x) - prev.x, dy1 = int64_t(at.y) - prev.y;
  const int64_t dx2 = int64_t(next.x) - at.x, dy2 = int64_t(next.y) - at.y;
  if (sign_of_difference(dx1, dy2, dx2, dy1) >= 0) return false;
  auto step = [h](const V& to, int64_t dx, int64_t dy) {
    return dy == 0 && (dx < 0 ? -dx : dx) <= h && !is_kept_point(to.x, to.y);
  };
  return !step(prev, dx1, dy1) && !step(next, dx2, dy2);
}

// The points a chain passes more than once, not counting a vertex repeated
// next to itself: the pinches where two parts of a figure touch, sorted.
template <class V>
std::vector<int64_t> pinch_points(const V* v, int32_t n) {
  std::vector<int64_t> keys;
  keys.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const V& prev = v[(i - 1 + n) % n];
    if (n > 1 && prev.x == v[i].x && prev.y == v[i].y) continue;
    keys.push_back(point_key(v[i].x, v[i].y));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<int64_t> twice;
  for (size_t k = 1; k < keys.size(); ++k)
    if (keys[k] == keys[k - 1] && (twice.empty() || twice.back() != keys[k])) twice.push_back(keys[k]);
  return twice;
}

// Smoothing works on either form of a chain.  A point the chain passes
// twice (a pinch: a notch that closes at a corner another side runs
// through) is neither taken away nor moved: without the vertex there, the
// side beside it would run a fraction of a unit across the other part of
// the figure, an outline that crosses itself, which a later merge of the
// stored figure parts into a figure and a hole, where the figure merged
// once keeps the gap a notch.
template <class V>
int32_t smooth_pass(V* v, int32_t n, int pass, int64_t h, int kind) {
  std::vector<int64_t> pinches;
  bool pinches_known = false;
  auto is_pinch = [&](int64_t x, int64_t y) {
    if (!pinches_known) pinches = pinch_points(v, n), pinches_known = true;
    return std::binary_search(pinches.begin(), pinches.end(), point_key(x, y));
  };
  int32_t i = 0;
  while (i < n) {
    const V& a = v[(i - 1 + n) % n];
    const V& b = v[i];
    const V& c = v[(i + 1) % n];
    const V& d = v[(i + 2) % n];
    int64_t dx1 = int64_t(b.x) - a.x, dy1 = int64_t(b.y) - a.y;
    int64_t dx2 = int64_t(c.x) - b.x, dy2 = int64_t(c.y) - b.y;
    bool remove = (dx1 == 0 && dy1 == 0) || (dx2 == 0 && dy2 == 0);
    if (!remove) {
      remove = pass == 1 ? is_collinear_octilinear(dx1, dy1, dx2, dy2) != 0
                         : is_removable_vertex(dx1, dy1, dx2, dy2, kind, h, n) != 0;
      // Of two neighbours that may both go, the one nearer the line of its
      // own neighbours goes first: a point a cut left a fraction of a unit
      // off a long slanted edge, next to the sharp tip of a figure, goes, not
      // the tip, whichever of the two comes first in the chain.  Before
      // that, one that ends a long level, upright or 45-degree leg at a
      // short jog stays, and one that ends no such leg goes: taken away, the
      // first would turn that leg off its direction, and the corner at the
      // leg's far end off its angle.
      if (remove && pass == 2 && kind == 1 && n > 3) {
        const bool ends_here = ends_octilinear_leg(dx1, dy1, dx2, dy2, h);
        const int64_t here = vertex_offset(dx1, dy1, dx2, dy2);
        auto goes_first = [&](const V& before, const V& at, const V& after) {
          const int64_t ex1 = int64_t(at.x) - before.x, ey1 = int64_t(at.y) - before.y;
          const int64_t ex2 = int64_t(after.x) - at.x, ey2 = int64_t(after.y) - at.y;
          if ((ex1 == 0 && ey1 == 0) || (ex2 == 0 && ey2 == 0) || !is_removable_vertex(ex1, ey1, ex2, ey2, kind, h, n) ||
              is_meeting_notch(at.x, at.y, ex1, ey1, ex2, ey2) || keeps_cut_point(before, at, after, h))
            return false;
          const bool there = ends_octilinear_leg(ex1, ey1, ex2, ey2, h);
          if (there != ends_here) return !there;
          return vertex_offset(ex1, ey1, ex2, ey2) < here;
        };
        const V& z = v[(i - 2 + 2 * n) % n];
        if (goes_first(b, c, d) || goes_first(z, a, b))
          remove = false;
      }
      if (remove && pass == 2 && kind == 1 && is_meeting_notch(b.x, b.y, dx1, dy1, dx2, dy2)) remove = false;
      if (remove && pass == 2 && kind == 1 && keeps_cut_point(a, b, c, h)) remove = false;
      if (remove && pass == 2 && is_pinch(b.x, b.y)) remove = false;
    }
    if (!remove) {
      i += 1;
      continue;
    }
    if (n <= 3) return keeps_standing_tip(v, n, h, kind) ? n : 0;
    bool realigned = false;
    if (pass == 2 && !(kind == 1 && cs.meeting && is_meeting_point(c.x, c.y)) && !is_pinch(c.x, c.y)) {
      L_POSITION moved = realign_next_vertex(L_POSITION{a.x, a.y}, L_POSITION{b.x, b.y},
                                             L_POSITION{c.x, c.y}, L_POSITION{d.x, d.y}, h);
      V& next = v[(i + 1) % n];
      realigned = moved.x != next.x || moved.y != next.y;
      next.x = moved.x;
      next.y = moved.y;
    }
    if (pass == 2 && kind == 1 && !realigned) {
      // A jog between a long 45-degree side and a level or upright one,
      // where a panel seam cut the figure and the piece beyond the cut is
      // not here: of the jog's two ends, the one on the slanted side goes,
      // and the other moves along its level or upright leg to where the two
      // sides' lines cross, the corner of the figure uncut, in either order
      // along the chain.
      auto movable = [&](const V& p) {
        return !(cs.meeting && is_meeting_point(p.x, p.y)) && !is_pinch(p.x, p.y) && !is_kept_point(p.x, p.y);
      };
      const V& z = v[(i - 2 + 2 * n) % n];
      const L_POSITION pa{a.x, a.y}, pb{b.x, b.y}, pc{c.x, c.y}, pd{d.x, d.y}, pz{z.x, z.y};
      if (movable(c)) {
        const L_POSITION moved = realign_onto_diagonal(pa, pb, pc, pd, h);
        V& next = v[(i + 1) % n];
        realigned = moved.x != next.x || moved.y != next.y;
        next.x = moved.x;
        next.y = moved.y;
      }
      if (!realigned && movable(a)) {
        const L_POSITION moved = realign_onto_diagonal(pc, pb, pa, pz, h);
        V& before = v[(i - 1 + n) % n];
        before.x = moved.x;
        before.y = moved.y;
      }
    }
    for (int32_t k = i; k + 1 < n; ++k) v[k] = v[k + 1];
    n -= 1;
  }
  return n;
}

// Whether a chain's edges all run along the axes, turning at every vertex,
// none shorter than h: the smoothing of kind 1 then takes no vertex away
// (no leg is empty, no two legs in a row are collinear, and the offset of a
// corner from the line of its neighbours is its shorter leg) and moves none.
template <class V>
bool right_angles_at_least(const V* v, int32_t n, int64_t h) {
  if (n < 4 || n % 2 != 0) return false;
  auto length = [](int64_t d) { return d < 0 ? -d : d; };
  for (int32_t i = 0; i < n; ++i) {
    const V& b = v[i];
    const V& c = v[i + 1 == n ? 0 : i + 1];
    const V& d = v[i + 2 >= n ? i + 2 - n : i + 2];
    const int64_t dx = int64_t(c.x) - b.x, dy = int64_t(c.y) - b.y;
    const int64_t ex = int64_t(d.x) - c.x, ey = int64_t(d.y) - c.y;
    const bool across = dx != 0 && dy == 0 && ex == 0 && ey != 0;
    const bool along = dx == 0 && dy != 0 && ex != 0 && ey == 0;
    if (!across && !along) return false;
    if (length(dx + dy) < h) return false;
  }
  return true;
}

template <class V>
int32_t smooth(V* v, int32_t n, int64_t h, int kind) {
  if (kind == 1 && right_angles_at_least(v, n, h)) return n;
  for (;;) {
    int32_t before;
    do {
      before = n;
      n = smooth_pass(v, n, 1, h, kind);
    } while (n != before && n > 0);
    if (n == 0) return 0;
    before = n;
    n = smooth_pass(v, n, 2, h, kind);
    if (n == before || n == 0) return n;
  }
}

int32_t array_size(int32_t array) { return array ? runtime::number_of_items(array, "processp--size") : 0; }

// The editor numbers of a rebuilt polygon are gathered into a buffer that
// grows as needed; before it grows, repeats are squeezed out, and it grows
// only when that freed less than half of it.
void make_room_for(std::vector<int32_t>* numbers, size_t more) {
  if (numbers->size() + more <= numbers->capacity()) return;
  std::sort(numbers->begin(), numbers->end());
  numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  if (numbers->size() + more > numbers->capacity() / 2)
    numbers->reserve(std::max<size_t>(2 * (numbers->size() + more), 64));
}

void collect_editor_numbers(const POLYGON_HEADER& h, std::vector<int32_t>* numbers) {
  if (!numbers) return;
  if (h.editor_reference < 0) {
    make_room_for(numbers, 1);
    numbers->push_back(-h.editor_reference);
    return;
  }
  if (h.editor_reference == 0 || h.editor_count <= 0 || input_pass.TAVO_NUMBERS == 0) return;
  make_room_for(numbers, size_t(h.editor_count));
  const size_t at = numbers->size();
  numbers->resize(at + size_t(h.editor_count));
  runtime::get_items(input_pass.TAVO_NUMBERS, h.editor_reference, h.editor_count, numbers->data() + at,
                     h.editor_count, "supchain--5");
}

}  // namespace

// ---- Chains -------------------------------------------------------------------------------------

int32_t supchain(SUPER_VERTEX* run, uint8_t* used, std::vector<int32_t>* editor_numbers, L_POSITION* points,
                 VERTEX_TYPE* vertices, int32_t count, int32_t used_so_far, int32_t chain_out[2],
                 int32_t chain_array) {
  if (used_so_far == 0) {
    // Vertex numbers of the neighbours become slot indices.
    auto slot_of = [&](int32_t number, int32_t near) -> int32_t {
      if (near > 1 && run[near - 1].vertex_number == number) return near - 1;
      if (near < count && run[near + 1].vertex_number == number) return near + 1;
      int32_t lo = 1, hi = count;
      while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (run[mid].vertex_number == number) return mid;
        if (run[mid].vertex_number < number) lo = mid + 1;
        else hi = mid - 1;
      }
      runtime::abort_run("Internal error getsubs.cod");
    };
    for (int32_t i = 1; i <= count; ++i) {
      int32_t last = slot_of(run[i].last, i);
      int32_t next = slot_of(run[i].next, i);
      run[i].last = last;
      run[i].next = next;
    }
  }
  int32_t start = 1;
  if (used_so_far > 0) {
    start = 0;
    for (int32_t i = 1; i <= count; ++i) {
      if (used[i]) continue;
      if (start == 0 || run[i].y > run[start].y || (run[i].y == run[start].y && run[i].x < run[start].x))
        start = i;
    }
    if (start == 0) return used_so_far;
  }
  chain_out[0] = chain_array ? runtime::number_of_items(chain_array, "supchain--1") : 0;
  chain_out[1] = 0;
  int32_t v = start;
  do {
    used_so_far += 1;
    if (used_so_far > count) runtime::abort_run("Internal error supchain--2");
    used[v] = 1;
    collect_editor_numbers(run[v].header, editor_numbers);
    if (!run[v].skipped) {
      if (points) {
        points[chain_out[1]] = L_POSITION{run[v].x, run[v].y};
      } else {
        VERTEX_TYPE& out = vertices[chain_out[1]];
        std::memcpy(&out, reinterpret_cast<const unsigned char*>(&run[v]) + 4, 80);
        out.from_device = run[v].from_device;
        out.tree[0] = out.tree[1] = -1;
      }
      chain_out[1] += 1;
    }
    v = run[v].next;
    if (v < 1 || v > count) runtime::abort_run("Internal error supchain--2");
  } while (v != start);
  return used_so_far;
}

// ---- Smoothing ----------------------------------------------------------------------------------

int is_collinear_octilinear(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2) {
  auto octilinear = [](int64_t dx, int64_t dy) {
    return dx == 0 || dy == 0 || dx == dy || dx == -dy;
  };
  return octilinear(dx1, dy1) && octilinear(dx2, dy2) && sign_of_difference(dx1, dy2, dx2, dy1) == 0;
}

int is_removable_vertex(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2, int kind, int64_t h,
                        int32_t count) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  if (kind == 2) return mag(dx1) <= h && mag(dy1) <= h && mag(dx2) <= h && mag(dy2) <= h;
  auto octilinear = [](int64_t dx, int64_t dy) {
    return dx == 0 || dy == 0 || dx == dy || dx == -dy;
  };
  auto is_long = [&](int64_t dx, int64_t dy) {
    return octilinear(dx, dy) && (mag(dx) > h || mag(dy) > h);
  };
  if (is_long(dx1, dy1) && is_long(dx2, dy2)) return sign_of_difference(dx1, dy2, dx2, dy1) == 0;
  int64_t m = std::max({mag(dx1), mag(dy1), mag(dx2), mag(dy2), mag(dx1 + dx2), mag(dy1 + dy2)});
  if (m == 0) return 1;
  int128 a = int128(dx1) * dy2 / m, b = int128(dy1) * dx2 / m;
  int128 d = a - b;
  if (d < 0) d = -d;
  return count > 3 ? d < h : d <= h;
}

// The point p2 after a removed jog p1, pulled along its level or upright leg
// to p3 onto the line of the long 45-degree run from p0 through p1, where
// the two lines cross (a grid point); p2 when the run is shorter than a
// jog, p1 and p2 lie farther apart than a jog, the leg to p3 is no longer
// than a jog or the crossing lies beyond p3.  The run and the leg then keep
// their directions, where taking p1 away alone would turn the leg from p2
// into the run off its 45 degrees.
L_POSITION realign_onto_diagonal(L_POSITION p0, L_POSITION p1, L_POSITION p2, L_POSITION p3, int64_t t) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  auto side = [](int64_t v, int64_t ref) { return (v > ref) - (v < ref); };
  const int64_t dx = int64_t(p1.x) - p0.x, dy = int64_t(p1.y) - p0.y;
  if (dx == 0 || mag(dx) != mag(dy) || mag(dx) <= t + 1) return p2;
  if (mag(int64_t(p2.x) - p1.x) > t + 1 || mag(int64_t(p2.y) - p1.y) > t + 1) return p2;
  const int64_t slope = (dx > 0) == (dy > 0) ? 1 : -1;
  const bool level = p2.y == p3.y && p2.x != p3.x, upright = p2.x == p3.x && p2.y != p3.y;
  if (!level && !upright) return p2;
  if (mag(int64_t(p3.x) - p2.x) + mag(int64_t(p3.y) - p2.y) <= t + 1) return p2;
  int64_t x = p2.x, y = p2.y;
  if (level) x = p1.x + (y - p1.y) * slope;
  else y = p1.y + (x - p1.x) * slope;
  if (x == p2.x && y == p2.y) return p2;
  if (mag(x - p2.x) > t + 1 || mag(y - p2.y) > t + 1) return p2;
  if (side(x, p3.x) != side(p2.x, p3.x) || side(y, p3.y) != side(p2.y, p3.y)) return p2;
  return L_POSITION{int32_t(x), int32_t(y)};
}

L_POSITION realign_next_vertex(L_POSITION p0, L_POSITION p1, L_POSITION p2, L_POSITION p3,
                               int64_t t) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  auto side = [](int64_t v, int64_t ref) { return (v > ref) - (v < ref); };
  int64_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
  // The point after a removed jog is pulled onto the line of the long run
  // before the jog; a point farther off that line than a jog (a long leg
  // that only came within the tolerance of the run's line) stays where it is.
  if (y0 == y1 && mag(x0 - x1) > t + 1 && y0 != y2 && mag(y0 - y2) <= t + 1 &&
      2 * mag(y2 - y3) >= mag(y0 - y3)) {
    int64_t x = x2;
    if (x2 != x3 && y2 != y3) x = x2 + int64_t(round_divide(int128(x2 - x3) * (y0 - y2) * (y2 - y3 < 0 ? -1 : 1), mag(y2 - y3)));
    int64_t y = y0;
    if (side(y0, y3) != side(y2, y3) || side(x, x0) != side(x1, x0)) return p2;
    return L_POSITION{int32_t(x), int32_t(y)};
  }
  if (x0 == x1 && mag(y0 - y1) > t + 1 && x0 != x2 && mag(x0 - x2) <= t + 1 &&
      2 * mag(x2 - x3) >= mag(x0 - x3)) {
    int64_t y = y2;
    if (y2 != y3 && x2 != x3) y = y2 + int64_t(round_divide(int128(y2 - y3) * (x0 - x2) * (x2 - x3 < 0 ? -1 : 1), mag(x2 - x3)));
    int64_t x = x0;
    if (side(x0, x3) != side(x2, x3) || side(y, y0) != side(y1, y0)) return p2;
    return L_POSITION{int32_t(x), int32_t(y)};
  }
  return p2;
}

void smooth_chain(L_POSITION* points, VERTEX_TYPE* vertices, int32_t count, int32_t* new_count,
                  int32_t h, int kind, const char* where) {
  if (run_options.smooth_height_override != 0.0 && driver.current_pass != 0) {
    double v = run_options.smooth_height_override * input_pass.input_scale;
    h = int32_t(v < 0 ? v - 0.5 : v + 0.5);
    if (!cs.override_reported) {
      cs.override_reported = 1;
      runtime::print_log("\nDebug override hmin=%lg\n", double(h) * input_pass.output_scale);
    }
  }
  if ((points == nullptr) == (vertices == nullptr))
    runtime::abort_run("Internal error smoothc--1 at %s", where);
  if (kind < 1 || kind > 2) runtime::abort_run("Internal error smoothc--2 at %s", where);
  if (count == 0) {
    *new_count = 0;
    return;
  }
  *new_count = points ? smooth(points, count, h, kind) : smooth(vertices, count, h, kind);
}

// ---- Polygons -----------------------------------------------------------------------------------

void process_polygon(PolygonBuild r) {
  int timer = cs.timer.current, stack_timer = cs.stack_timer.current;
  if (timer > 0) runtime::start_timer(timer);
  if (stack_timer > 0) runtime::push_timer(stack_timer);
  const bool list_mode = r.list_out != nullptr;
  if (list_mode && !r.source) runtime::abort_run("Internal error processp--2 call from %s", r.where);
  int32_t count = r.vertex_count;
  if (!r.source) {
    count = 0;
    for (int32_t c = 0; c < r.polygon.chain_count; ++c) {
      CHAIN_LIST chain;
      runtime::get_item(r.source_chains, r.polygon.first_chain + c, &chain, "processp--3");
      if (chain.count > count) count = chain.count;
    }
    if (count == 0) {
      runtime::print_log("From %s\n", r.where);
      runtime::print_log("Polygon %ld, layer %d, %ld chains from %ld, box %ld %ld %ld %ld\n",
                         long(r.polygon.header.polygon_number), int(r.polygon.header.layer),
                         long(r.polygon.chain_count), long(r.polygon.first_chain), long(r.polygon.left),
                         long(r.polygon.right), long(r.polygon.top), long(r.polygon.bottom));
      runtime::abort_run("Internal error processp--6");
    }
  }
  L_POSITION* points = nullptr;
  VERTEX_TYPE* vertices = nullptr;
  void* buffer = nullptr;
  // Most polygons are small (a rectangle has four vertices): their work
  // space lies on the stack, the heap serves the larger ones.
  constexpr int32_t kSmallPolygon = 64;
  const bool small = count <= kSmallPolygon;
  alignas(8) unsigned char small_buffer[kVertexTypeBytes * (kSmallPolygon + 1)];
  uint8_t small_used[kSmallPolygon + 2];
  if (list_mode) {
    buffer = small ? small_buffer
                   : runtime::must_malloc("Process polygon vertices", kVertexTypeBytes, int64_t(count) + 1, 402);
    vertices = static_cast<VERTEX_TYPE*>(buffer);
  } else {
    buffer = small ? small_buffer : runtime::must_malloc("Process polygon points", 8, int64_t(count) + 1, 401);
    points = aligned<L_POSITION>(buffer);
  }
  uint8_t* used = nullptr;
  std::vector<int32_t> editor_numbers;
  std::vector<int32_t>* editor = nullptr;
  if (r.source) {
    if (small) {
      std::memset(small_used, 0, size_t(count) + 2);
      used = small_used;
    } else {
      used = static_cast<uint8_t*>(runtime::must_calloc("81 Touch output", 1, int64_t(count) + 2, 81));
    }
    if (run_options.keep_editor_numbers && cs.input_layer(r.layer)) {
      editor_numbers.reserve(size_t(2 * count + 2));
      editor = &editor_numbers;
    }
  }
  const int32_t out_chains = list_mode ? r.list_chains : r.out_chains;
  const int32_t out_points = list_mode ? r.list_vertices : r.out_positions;
  const int32_t chains_at_start = array_size(out_chains);
  const int32_t points_at_start = array_size(out_points);
  POLYGON_INSTANCE& p = r.polygon;
  // A rebuilt polygon reads its chains from where the source record points.
  const int32_t source_first_chain = p.first_chain;
  const int32_t source_chain_count = p.chain_count;
  p.first_chain = chains_at_start;
  p.chain_count = 0;
  p.rectangle = 0;
  p.first_position = points_at_start;
  p.position_count = 0;
  int32_t box[4] = {2147483646, -2147483647, -2147483647, 2147483646};  // left right top bottom
  uint8_t legs = 0;
  int32_t used_so_far = 0;
  int32_t next_source_chain = 0;
  // A first chain of four points is held back: when it stays the only chain
  // and makes a rectangle, the figure goes out as a box, and its chain and
  // points, which the box replaces, are never stored.
  const bool may_box = !list_mode && r.out_boxes;
  L_POSITION held[4];
  int32_t held_first = 0;
  bool holding = false;
  auto store_held = [&]() {
    if (!holding) return;
    holding = false;
    runtime::add_items(out_points, 4, held, "processp--8");
    const CHAIN_LIST chain{held_first, 4};
    if (out_chains) runtime::add_item(out_chains, &chain, "processp--9");
  };
  for (;;) {
    int32_t n = 0;
    if (r.source) {
      if (used_so_far >= count) break;
      int32_t chain_out[2] = {0, 0};
      int32_t before = used_so_far;
      used_so_far = supchain(r.source, used, editor, points, vertices,
                             count, used_so_far, chain_out, out_chains);
      if (used_so_far == before) break;
      n = chain_out[1];
    } else {
      if (next_source_chain >= source_chain_count) break;
      CHAIN_LIST chain;
      runtime::get_item(r.source_chains, source_first_chain + next_source_chain, &chain, "processp--4");
      next_source_chain += 1;
      int size = runtime::item_size(r.source_vertices, "processp--5");
      for (int32_t i = 0; i < chain.count; ++i) {
        if (size == kVertexTypeBytes) {
          VERTEX_TYPE v;
          runtime::get_item(r.source_vertices, chain.first + i, &v, "processp--7");
          points[i] = L_POSITION{v.x, v.y};
        } else {
          runtime::get_item(r.source_vertices, chain.first + i, &points[i], "processp--7");
        }
      }
      n = chain.count;
    }
    if (!cs.exact && driver.current_pass != 0 && input_pass.smooth_tolerance != 0)
      smooth_chain(points, vertices, n, &n, input_pass.smooth_tolerance, 1, r.where);
    if (n == 0) {
      if (p.chain_count == 0) break;
      continue;
    }
    p.chain_count += 1;
    p.position_count += n;
    store_held();
    int32_t first = array_size(out_points);
    if (list_mode) {
      for (int32_t i = 0; i < n; ++i) {
        VERTEX_TYPE& v = vertices[i];
        v.vertex_number = first + i;
        v.last = first + i - 1;
        v.next = first + i + 1;
        v.tree[0] = v.tree[1] = -1;
        v.polygon_index = r.polygon_index;
        v.header = p.header;
        v.from_device = p.from_device;
      }
      vertices[0].last = first + n - 1;
      vertices[n - 1].next = first;
      runtime::add_items(out_points, n, vertices, "processp--8");
    } else if (may_box && p.chain_count == 1 && n == 4) {
      std::memcpy(held, points, sizeof held);
      held_first = first;
      holding = true;
    } else {
      runtime::add_items(out_points, n, points, "processp--8");
    }
    CHAIN_LIST chain{first, n};
    if (out_chains && !holding) runtime::add_item(out_chains, &chain, "processp--9");
    auto x_of = [&](int32_t i) -> int64_t { return list_mode ? vertices[i].x : points[i].x; };
    auto y_of = [&](int32_t i) -> int64_t { return list_mode ? vertices[i].y : points[i].y; };
    if (p.chain_count == 1) {
      bool rect = n == 4;
      for (int32_t i = 0; i < n && rect; ++i) {
        int32_t j = (i + 1) % n;
        if (x_of(i) != x_of(j) && y_of(i) != y_of(j)) rect = false;
      }
      p.rectangle = rect ? 1 : 0;
      for (int32_t i = 0; i < n; ++i) {
        box[0] = int32_t(std::min<int64_t>(box[0], x_of(i)));
        box[1] = int32_t(std::max<int64_t>(box[1], x_of(i)));
        box[2] = int32_t(std::max<int64_t>(box[2], y_of(i)));
        box[3] = int32_t(std::min<int64_t>(box[3], y_of(i)));
      }
    } else {
      p.rectangle = 0;
    }
    if (!p.rectangle) {
      for (int32_t i = 0; i < n && legs != 9; ++i) {
        int32_t j = (i + 1) % n;
        int64_t dx = x_of(j) - x_of(i), dy = y_of(j) - y_of(i);
        if (dx == 0 || dy == 0) continue;
        legs |= (dx == dy || dx == -dy) ? 1 : 8;
      }
    }
  }
  if (editor && !editor_numbers.empty()) {
    std::sort(editor_numbers.begin(), editor_numbers.end());
    editor_numbers.erase(std::unique(editor_numbers.begin(), editor_numbers.end()), editor_numbers.end());
    const int32_t editor_count = int32_t(editor_numbers.size());
    if (editor_count == 1) {
      p.header.editor_reference = -editor_numbers[0];
      p.header.editor_count = 0;
    } else {
      p.header.editor_reference = runtime::number_of_items(input_pass.TAVO_NUMBERS, "processp--10");
      runtime::add_items(input_pass.TAVO_NUMBERS, editor_count, editor_numbers.data(), "processp--11");
      p.header.editor_count = editor_count;
    }
  }
  p.left = box[0];
  p.right = box[1];
  p.top = box[2];
  p.bottom = box[3];
  if (p.chain_count >= 1 && !list_mode && p.rectangle && r.out_boxes) {
    if (!holding) {
      if (out_chains) runtime::cut_back_virtual_array(out_chains, chains_at_start, "processp--12");
      runtime::cut_back_virtual_array(out_points, points_at_start, "processp--13");
    }
    BOX_INSTANCE b{};
    b.header = p.header;
    b.header.layer = r.layer;
    b.from_device = p.from_device;
    b.left = p.left;
    b.right = p.right;
    b.top = p.top;
    b.bottom = p.bottom;
    runtime::add_item(r.out_boxes, &b, "processp--14");
  } else if (p.chain_count >= 1) {
    store_held();
    p.leg_classes = p.rectangle ? 0 : legs;
    p.header.layer = r.layer;
    if (list_mode) *r.list_out = p;
    else runtime::add_item(r.out_polygons, &p, "processp--15");
  } else {
    if (out_chains) runtime::cut_back_virtual_array(out_chains, chains_at_start, "processp--16");
    if (out_points) runtime::cut_back_virtual_array(out_points, points_at_start, "processp--17");
    if (list_mode) std::memset(static_cast<void*>(r.list_out), 0, sizeof(POLYGON_INSTANCE));
  }
  if (!small) {
    if (used) runtime::free_last_allocation("processp--19", used);
    runtime::free_last_allocation("processp--20", buffer);
  }
  if (timer > 0) runtime::stop_timer(timer);
  if (stack_timer > 0) runtime::pop_timer(stack_timer);
}

namespace {

// Sorts super vertices by polygon number, then vertex number (no two of one
// polygon share a number).  The keys are read once and sorted in memory, and
// the vertices moved in their new order only when it differs: for the arrays
// of a panel that is far cheaper than the general sort's merge passes through
// the store.  Returns the keys in the array's new order, or null when the
// array was too large to hold twice and went through the general sort.
struct VertexKey {
  int32_t polygon, vertex, index;
};

const std::vector<VertexKey>* sort_vertices(int32_t vertices, int32_t n) {
  constexpr int32_t kMostInMemory = 1 << 20;
  if (n > kMostInMemory) {
    runtime::sort_super_vertices(vertices);
    return nullptr;
  }
  static std::vector<VertexKey> keys;
  keys.clear();
  keys.reserve(size_t(n));
  bool sorted = true;
  runtime::reset_next_item(vertices, 0, "listpoly--7");
  int32_t got = 0;
  while (const void* p = runtime::to_next_items(vertices, 0, &got, "listpoly--7")) {
    const SUPER_VERTEX* v = static_cast<const SUPER_VERTEX*>(p);
    for (int32_t i = 0; i < got; ++i) {
      VertexKey k{v[i].header.polygon_number, v[i].vertex_number, int32_t(keys.size())};
      if (!keys.empty() && (keys.back().polygon > k.polygon ||
                            (keys.back().polygon == k.polygon && keys.back().vertex >= k.vertex)))
        sorted = false;
      keys.push_back(k);
    }
  }
  runtime::unlock(vertices, 0, "listpoly--7");
  if (int32_t(keys.size()) != n) runtime::abort_run("Internal error listpoly--7");
  if (sorted) return &keys;
  // The polygon numbers of a panel lie close together, and no two keys are
  // equal.
  runtime::sort_by_lead(
      keys, [](const VertexKey& k) { return k.polygon; },
      [](const VertexKey& a, const VertexKey& b) {
        return a.polygon != b.polygon ? a.polygon < b.polygon : a.vertex < b.vertex;
      });
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].polygon == keys[i - 1].polygon && keys[i].vertex == keys[i - 1].vertex)
      runtime::abort_run("Internal error sortsupv--1");
  // The copy goes when the vertices are in order: held from panel to panel
  // it would stand beside the largest arrays of the later passes.
  std::vector<SUPER_VERTEX> all;
  all.reserve(size_t(n));
  runtime::reset_next_item(vertices, 0, "listpoly--7");
  while (const void* p = runtime::to_next_items(vertices, 0, &got, "listpoly--7")) {
    const SUPER_VERTEX* v = static_cast<const SUPER_VERTEX*>(p);
    all.insert(all.end(), v, v + got);
  }
  runtime::unlock(vertices, 0, "listpoly--7");
  runtime::reset_next_item(vertices, 0, "listpoly--8");
  size_t next = 0;
  // The vertices are gathered from all over the copy: the one wanted a few
  // steps on is fetched while these are moved.
  constexpr size_t kAhead = 8;
  while (void* p = runtime::to_next_items(vertices, 1, &got, "listpoly--8")) {
    SUPER_VERTEX* v = static_cast<SUPER_VERTEX*>(p);
    for (int32_t i = 0; i < got; ++i, ++next) {
      if (next + kAhead < keys.size()) {
        const char* ahead = reinterpret_cast<const char*>(&all[size_t(keys[next + kAhead].index)]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(SUPER_VERTEX) - 1);
      }
      std::memcpy(&v[i], &all[size_t(keys[next].index)], sizeof(SUPER_VERTEX));
    }
  }
  runtime::unlock(vertices, 1, "listpoly--8");
  return &keys;
}

}  // namespace

namespace {

// The vertex counts of the polygons of the super vertices, in their sorted
// order, and the largest.
struct PolygonRuns {
  std::vector<int32_t> counts;
  int32_t largest = 0;
};

PolygonRuns polygon_runs(int32_t vertices, const char* where) {
  int push = detail_timing_on();
  static int timer = 0;
  if (push) runtime::make_timer("list_polygons", &timer, 0, 1, 2);
  PolygonRuns runs;
  int32_t& most = runs.largest;
  int32_t n = runtime::number_of_items(vertices, "0listpoly--1");
  if (n > 0) {
    runtime::check_virtual_array_type(vertices, kSuperVertexBytes, "SUPER_VERTEXs", where);
    const std::vector<VertexKey>* keys = sort_vertices(vertices, n);
    int32_t current = 0, run = 0;
    bool any = false;
    auto finish = [&](bool last) {
      if (run < 2) runtime::abort_run(last ? "Internal error listpoly--6" : "Internal error listpoly--4");
      runs.counts.push_back(run);
      if (run > most) most = run;
    };
    auto count = [&](int32_t number) {
      if (any && number == current) {
        run += 1;
        return;
      }
      if (any) finish(false);
      any = true;
      current = number;
      run = 1;
    };
    if (keys) {
      for (const VertexKey& k : *keys) count(k.polygon);
    } else {
      runtime::reset_next_item(vertices, 0, "listpoly--2");
      int32_t got = 0;
      while (const void* p = runtime::to_next_items(vertices, 0, &got, "listpoly--5")) {
        const SUPER_VERTEX* v = static_cast<const SUPER_VERTEX*>(p);
        for (int32_t i = 0; i < got; ++i) count(v[i].header.polygon_number);
      }
      runtime::unlock(vertices, 0, "listpoly--5");
    }
    if (any) finish(true);
  }
  if (push) runtime::pop_timer(timer);
  return runs;
}

}  // namespace

int32_t list_polygons(int32_t vertices, int32_t* largest, const char* where) {
  const PolygonRuns runs = polygon_runs(vertices, where);
  int32_t counts = runtime::create_virtual_array("numbers of vert", 4);
  if (!runs.counts.empty())
    runtime::add_items(counts, int32_t(runs.counts.size()), runs.counts.data(), "listpoly--3");
  if (largest) *largest = runs.largest;
  return counts;
}

namespace {

// Offers the meeting points of one set of super vertices to the smoothing
// while its polygons are built.
class MeetingScope {
 public:
  explicit MeetingScope(MeetingPoints* m) : was_(cs.meeting) { cs.meeting = cs.meeting_on ? m : nullptr; }
  ~MeetingScope() { cs.meeting = was_; }
  MeetingScope(const MeetingScope&) = delete;
  MeetingScope& operator=(const MeetingScope&) = delete;

 private:
  MeetingPoints* was_;
};

// Calls build(slots, n) for every polygon of the super vertices, in the order
// of list_polygons, with its n vertices in slots 1..n between two zeroed
// sentinels; the counts must add up to the whole array.  Returns the number
// of polygons.
template <class Build>
int32_t each_polygon_run(int32_t vertices, const char* where, const char* count_error, Build build) {
  const PolygonRuns runs = polygon_runs(vertices, where);
  SUPER_VERTEX* slots = static_cast<SUPER_VERTEX*>(
      runtime::must_malloc("Construct polygon vertices", kSuperVertexBytes, int64_t(runs.largest) + 2, 91));
  int32_t total = 0;
  const int32_t polygon_count = int32_t(runs.counts.size());
  const int32_t available = runtime::number_of_items(vertices, "constc--2");
  for (int32_t k = 0; k < polygon_count; ++k) {
    const int32_t n = runs.counts[size_t(k)];
    std::memset(static_cast<void*>(&slots[0]), 0, sizeof(SUPER_VERTEX));
    // One polygon's vertices are read in one piece.
    if (n > available - total ||
        runtime::get_items(vertices, total, n, &slots[1], n, "constv--2") != n)
      runtime::abort_run("Internal error constv--3");
    std::memset(static_cast<void*>(&slots[n + 1]), 0, sizeof(SUPER_VERTEX));
    total += n;
    build(slots, n);
  }
  if (total != runtime::number_of_items(vertices, "constc--4")) runtime::abort_run("%s", count_error);
  runtime::free_last_allocation("constc--5", slots);
  return polygon_count;
}

}  // namespace

int32_t construct_polygon_instances(int32_t vertices, int32_t polygons, int32_t chains,
                                    int32_t positions, int32_t boxes, int32_t texts,
                                    int32_t editor_number, int16_t layer, const char* where) {
  runtime::check_virtual_array_type(vertices, kSuperVertexBytes, "SUPER VERTEXs", where);
  runtime::check_virtual_array_type(polygons, 84, "POLYGON INSTANCEs", where);
  runtime::check_virtual_array_type(chains, 8, "CHAIN_LISTs", where);
  runtime::check_virtual_array_type(positions, 8, "L_POSITIONs", where);
  runtime::check_virtual_array_type(boxes, 54, "0BOX_INSTANCEs", where);
  MeetingPoints meeting;
  meeting.vertices = vertices;
  MeetingScope scope(&meeting);
  return each_polygon_run(vertices, where, "Internal error constc--7", [&](SUPER_VERTEX* slots, int32_t n) {
    PolygonBuild r;
    r.source = slots;
    r.vertex_count = n;
    r.polygon.header.polygon_number = runtime::next_number(1);
    r.polygon.header.editor_reference = -editor_number;
    r.polygon.header.layer = layer;
    r.out_polygons = polygons;
    r.out_chains = chains;
    r.out_positions = positions;
    r.out_boxes = boxes;
    r.out_texts = texts;
    r.layer = layer;
    r.where = where;
    process_polygon(r);
  });
}

void construct_polygon_lists(int32_t vertices, int32_t polygon_lists, int32_t chains,
                             int32_t vertex_types, int16_t layer, const POLYGON_HEADER& header,
                             int16_t from_device, int32_t origin_tag, const char* where) {
  runtime::check_virtual_array_type(vertices, kSuperVertexBytes, "SUPER_VERTEXs", where);
  runtime::check_virtual_array_type(vertex_types, kVertexTypeBytes, "VERTEX_TYPEs", where);
  runtime::check_virtual_array_type(polygon_lists, kPolygonListBytes, "POLYGON_LISTs", where);
  runtime::check_virtual_array_type(chains, 8, "CHAIN_LISTs", where);
  const bool fresh = !cs.read_with_numbers(layer) && header.connection_number == 0;
  int32_t counter = fresh ? get_cell_polygon_counter() : 0;
  MeetingPoints meeting;
  meeting.vertices = vertices;
  MeetingScope scope(&meeting);
  each_polygon_run(vertices, where, "Internal error constv--9", [&](SUPER_VERTEX* slots, int32_t n) {
    POLYGON_HEADER h = header;
    int16_t device = from_device;
    if (!fresh && header.connection_number == 0) {
      // The header of the vertex with the smallest connection number.
      int32_t best = 1;
      for (int32_t i = 2; i <= n; ++i)
        if (slots[i].header.connection_number < slots[best].header.connection_number) best = i;
      h = slots[best].header;
      device = slots[best].from_device;
    }
    POLYGON_LIST rec{};
    if (!fresh) {
      rec.header = h;
      rec.header.polygon_number = runtime::number_of_items(polygon_lists, "constv--6") + 1;
    } else {
      counter += 1;
      rec.header.polygon_number = counter;
      rec.header.connection_number = counter;
      rec.header.node_number = counter;
    }
    if (rec.header.connection_number == 0) rec.header.connection_number = rec.header.polygon_number;
    rec.from_device = device;
    rec.field_88 = -1;
    rec.origin_tag = origin_tag;
    PolygonBuild r;
    r.source = slots;
    r.vertex_count = n;
    std::memcpy(&r.polygon, &rec, sizeof(POLYGON_INSTANCE));
    r.layer = layer;
    POLYGON_INSTANCE built{};
    r.list_out = &built;
    r.polygon_index = runtime::number_of_items(polygon_lists, "constv--7") + 1;
    r.list_polygons = polygon_lists;
    r.list_chains = chains;
    r.list_vertices = vertex_types;
    r.where = where;
    process_polygon(r);
    if (built.chain_count >= 1) {
      std::memcpy(&rec, &built, sizeof built);
      runtime::add_item(polygon_lists, &rec, "constv--8");
    }
  });
  if (fresh) set_cell_polygon_counter(counter);
}

void skip_polygon_lists(int32_t polygons, int16_t layer) {
  // construct_polygon_lists numbers every polygon of the vertices.
  if (!cs.read_with_numbers(layer)) set_cell_polygon_counter(get_cell_polygon_counter() + polygons);
}

// ---- Timers and layer tests ----------------------------------------------------------------------

MeetingPointsOfLists::MeetingPointsOfLists(int32_t lists, int32_t chains, int32_t vertices)
    : points_(new MeetingPoints), was_(cs.meeting) {
  MeetingPoints* m = static_cast<MeetingPoints*>(points_);
  m->lists = lists;
  m->chains = chains;
  m->vertices = vertices;
  cs.meeting = cs.meeting_on ? m : nullptr;
}

KeepMeetingPoints::KeepMeetingPoints() : was_(cs.meeting_on) { cs.meeting_on = true; }
KeepMeetingPoints::~KeepMeetingPoints() { cs.meeting_on = was_; }

MeetingPointsOfLists::~MeetingPointsOfLists() {
  cs.meeting = static_cast<MeetingPoints*>(was_);
  delete static_cast<MeetingPoints*>(points_);
}

KeepTipsOnFigures::KeepTipsOnFigures(int32_t lines) : figures_(new StandingFigures), was_(cs.standing) {
  StandingFigures* f = static_cast<StandingFigures*>(figures_);
  f->lines = lines;
  cs.standing = f;
}

KeepTipsOnFigures::~KeepTipsOnFigures() {
  cs.standing = static_cast<StandingFigures*>(was_);
  delete static_cast<StandingFigures*>(figures_);
}

KeepPoints::KeepPoints(const std::vector<std::array<int32_t, 2>>& sorted) : was_(cs.kept) { cs.kept = &sorted; }
KeepPoints::~KeepPoints() { cs.kept = static_cast<const std::vector<std::array<int32_t, 2>>*>(was_); }

ExactPolygons::ExactPolygons() : was_(cs.exact) { cs.exact = true; }
ExactPolygons::~ExactPolygons() { cs.exact = was_; }

void set_polygon_timer(int timer) { cs.timer.current = timer; }
void push_polygon_timer(int timer) { cs.timer.push(timer); }
void pop_polygon_timer() { cs.timer.pop(); }
void set_polygon_stack_timer(int timer) { cs.stack_timer.current = timer; }
void push_polygon_stack_timer(int timer) { cs.stack_timer.push(timer); }
void pop_polygon_stack_timer() { cs.stack_timer.pop(); }

void set_read_with_numbers_test(LayerTest test) { cs.read_with_numbers = test ? test : no_layer; }
void set_input_layer_test(LayerTest test) { cs.input_layer = test ? test : no_layer; }

void reset_construct() {
  cs = ConstructState{};
  set_line_number(1);
}

}  // namespace engine
