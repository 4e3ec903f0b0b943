// The touch finders.  The lines of every figure (one polygon number of one
// input) are cut into trapezoids at the figure's own line ends, consecutive
// bands of the same two boundary lines making one trapezoid.  The trapezoids
// of all inputs are filed into a grid of buckets; two trapezoids of one
// bucket are compared only in the first bucket they share, and only when the
// two figures are not already known to touch.  Two trapezoids touch when
// over their common height some y has every left edge at most the tolerance
// right of every right edge: each condition is linear in y, so the test is
// an intersection of intervals.  The pairs found are recorded through small
// caches that drop immediate repeats.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/lead_sort.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

namespace engine {

namespace {

// ---- Lines and figures ----------------------------------------------------------------------------

int32_t node_of(const FRACTURE_LINE& l) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&l) + 22, 4);
  return v;
}
int32_t stamp_of(const FRACTURE_LINE& l) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&l) + 26, 4);
  return v;
}
void set_node(FRACTURE_LINE& l, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&l) + 22, &v, 4); }

struct Figure {
  FRACTURE_LINE head;  // the figure's first line: its header numbers
  uint8_t inside = 1;  // every line lay strictly inside the panel
};

struct Edge {
  int32_t xt, yt, xb, yb;
  long double x_at(long double y) const {
    if (yt == yb || xt == xb) return xt;
    return xt + (long double)(xb - xt) * (y - yt) / (long double)(yb - yt);
  }
};

struct Trap {
  int32_t figure;
  int32_t ytop, ybot;
  Edge left, right;
  int32_t box[4];  // left, right, top, bottom
};


std::vector<FRACTURE_LINE> read_all_lines(int32_t array, const char* where) {
  std::vector<FRACTURE_LINE> lines;
  if (!array) return lines;
  runtime::check_virtual_array_type(array, kFractureLineBytes, "FRACTURE_LINEs", where);
  const int32_t n = runtime::number_of_items(array, where);
  lines.resize(size_t(n));
  constexpr int32_t kRun = 4096;
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    runtime::get_items(array, at, count, lines.data() + at, count, where);
  }
  return lines;
}

// Whether any line of the array carries a text; the lines are looked at
// where they lie, page by page, so that a layer without texts is not copied.
bool any_text_line(int32_t array, const char* where) {
  const int32_t n = runtime::number_of_items(array, where);
  bool found = false;
  for (int32_t at = 0; at < n && !found;) {
    int32_t got = 0;
    const auto* run =
        static_cast<const unsigned char*>(runtime::get_items_pointer(array, 0, at, n - at, 0, &got, where));
    if (!run || got <= 0) runtime::abort_run("Internal error connect--12 at %s", where);
    for (int32_t k = 0; k < got && !found; ++k) {
      int32_t text = 0;
      std::memcpy(&text, run + size_t(k) * kFractureLineBytes + offsetof(FRACTURE_LINE, text_number), sizeof text);
      found = text != 0;
    }
    at += got;
  }
  if (n > 0) runtime::unlock(array, 0, where);
  return found;
}

// The trapezoids of one figure's lines (indices into lines).
void trapezoids_of(const std::vector<FRACTURE_LINE>& lines, std::vector<int32_t>& members, int32_t figure,
                   std::vector<Trap>& out) {
  // The working lists are kept from figure to figure (the sweep runs in
  // one thread), so that a figure costs no allocation.
  struct Open {
    int32_t left, right;  // line indices
    int32_t ytop;
    bool seen;
  };
  static std::vector<int32_t> ys, active;
  static std::vector<Open> open, fresh, kept;
  static std::vector<std::pair<long double, int32_t>> order;
  ys.clear(), active.clear(), open.clear();
  for (int32_t i : members) {
    ys.push_back(lines[size_t(i)].y_top);
    ys.push_back(lines[size_t(i)].y_bottom);
  }
  std::sort(ys.begin(), ys.end(), std::greater<int32_t>());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::sort(members.begin(), members.end(), [&](int32_t a, int32_t b) {
    return lines[size_t(a)].y_top > lines[size_t(b)].y_top;
  });
  size_t next = 0;
  auto close = [&](const Open& o, int32_t ybot) {
    const FRACTURE_LINE& l = lines[size_t(o.left)];
    const FRACTURE_LINE& r = lines[size_t(o.right)];
    Trap t;
    t.figure = figure;
    t.ytop = o.ytop;
    t.ybot = ybot;
    t.left = Edge{l.x_top, l.y_top, l.x_bottom, l.y_bottom};
    t.right = Edge{r.x_top, r.y_top, r.x_bottom, r.y_bottom};
    if (l.x_top == l.x_bottom && r.x_top == r.x_bottom) {
      // Two upright sides: the box is theirs, with nothing to round.
      t.box[0] = std::min(l.x_top, r.x_top);
      t.box[1] = std::max(l.x_top, r.x_top);
    } else {
      const long double xs[4] = {t.left.x_at(t.ytop), t.left.x_at(t.ybot), t.right.x_at(t.ytop),
                                 t.right.x_at(t.ybot)};
      t.box[0] = int32_t(std::floor(std::min({xs[0], xs[1], xs[2], xs[3]})));
      t.box[1] = int32_t(std::ceil(std::max({xs[0], xs[1], xs[2], xs[3]})));
    }
    t.box[2] = t.ytop;
    t.box[3] = t.ybot;
    out.push_back(t);
  };
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int32_t y1 = ys[k], y2 = ys[k + 1];
    while (next < members.size() && lines[size_t(members[next])].y_top >= y1) active.push_back(members[next++]);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](int32_t i) { return lines[size_t(i)].y_bottom >= y1; }),
                 active.end());
    // Order in the band by the x at its middle (the lines of one figure do
    // not cross inside a band).
    const long double ym = (static_cast<long double>(y1) + y2) / 2;
    order.clear();
    for (int32_t i : active) {
      const FRACTURE_LINE& l = lines[size_t(i)];
      order.push_back({Edge{l.x_top, l.y_top, l.x_bottom, l.y_bottom}.x_at(ym), i});
    }
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return lines[size_t(a.second)].side > lines[size_t(b.second)].side;
    });
    for (Open& o : open) o.seen = false;
    int winding = 0;
    int32_t left = -1;
    fresh.clear();
    for (const auto& [x, i] : order) {
      const int before = winding;
      winding += lines[size_t(i)].side >= 0 ? 1 : -1;
      if (before == 0 && winding != 0) left = i;
      if (before != 0 && winding == 0 && left >= 0) {
        bool extended = false;
        for (Open& o : open)
          if (!o.seen && o.left == left && o.right == i) o.seen = extended = true;
        if (!extended) fresh.push_back(Open{left, i, y1, true});
        left = -1;
      }
    }
    kept.clear();
    for (const Open& o : open) {
      if (o.seen) kept.push_back(o);
      else close(o, y1);
    }
    kept.insert(kept.end(), fresh.begin(), fresh.end());
    open.swap(kept);
  }
  if (!ys.empty())
    for (const Open& o : open) close(o, ys.back());
}

// The figures and trapezoids of one line array, their figure numbers counted
// from 0.  texts: 0 geometry only, 1 texts only, 2 both.
struct InputPart {
  std::vector<Figure> figures;
  std::vector<Trap> traps;
  bool one_layer = true;  // every figure on the layer of the first
};

// The figures and trapezoids of a sweep's inputs (0 A, 1 B, 2 C), each
// input's part read where it is kept, not copied: figures and trapezoids
// are numbered across the inputs in their order, the trapezoids of a part
// naming their figures within it.
struct Sweep {
  struct Piece {
    std::shared_ptr<const InputPart> part;
    int input = 0;
    int32_t figure_base = 0, trap_base = 0;
  };
  std::vector<Piece> pieces;  // the inputs with figures
  int32_t figure_count = 0, trap_count = 0;
  int32_t tolerance = 0;

  void add(std::shared_ptr<const InputPart> part, int input) {
    if (part->figures.empty() && part->traps.empty()) return;
    pieces.push_back(Piece{part, input, figure_count, trap_count});
    figure_count += int32_t(part->figures.size());
    trap_count += int32_t(part->traps.size());
  }
  const Piece& piece_of_figure(int32_t f) const {
    size_t k = pieces.size() - 1;
    while (pieces[k].figure_base > f) --k;
    return pieces[k];
  }
  const Piece& piece_of_trap(int32_t t) const {
    size_t k = pieces.size() - 1;
    while (pieces[k].trap_base > t) --k;
    return pieces[k];
  }
  const Figure& figure(int32_t f) const {
    const Piece& p = piece_of_figure(f);
    return p.part->figures[size_t(f - p.figure_base)];
  }
  int input_of(int32_t f) const { return piece_of_figure(f).input; }
  const Trap& trap(int32_t t) const {
    const Piece& p = piece_of_trap(t);
    return p.part->traps[size_t(t - p.trap_base)];
  }
  // Calls each(trap index, trapezoid, figure number, input) in order.
  template <class Each>
  void each_trap(Each each) const {
    for (const Piece& p : pieces) {
      int32_t t = p.trap_base;
      for (const Trap& tr : p.part->traps) each(t++, tr, tr.figure + p.figure_base, p.input);
    }
  }
};

void build_input(const std::vector<FRACTURE_LINE>& lines, int texts, InputPart& part) {
  std::vector<Figure>& figures = part.figures;
  std::vector<Trap>& traps = part.traps;
  auto add_figure = [&](const Figure& f) {
    if (!figures.empty() && f.head.layer != figures.front().head.layer) part.one_layer = false;
    figures.push_back(f);
  };
  // (polygon and connection number, line) of the geometry lines, sorted so
  // that each figure's lines form one run.
  std::vector<runtime::SortEntry> keyed;
  keyed.reserve(lines.size());
  for (int32_t i = 0; i < int32_t(lines.size()); ++i) {
    const FRACTURE_LINE& l = lines[size_t(i)];
    if (l.text_number != 0) {
      if (texts == 0) continue;
      Figure f;
      f.head = l;
      f.inside = l.inside_panel == 1;
      const int32_t fig = int32_t(figures.size());
      add_figure(f);
      Trap t;
      t.figure = fig;
      t.ytop = t.ybot = l.y_top;
      t.left = t.right = Edge{l.x_top, l.y_top, l.x_top, l.y_top};
      t.box[0] = t.box[1] = l.x_top;
      t.box[2] = t.box[3] = l.y_top;
      traps.push_back(t);
      continue;
    }
    if (texts == 1 || l.y_top <= l.y_bottom) continue;
    keyed.push_back({(uint64_t(uint32_t(l.polygon_number)) << 32) | uint32_t(l.connect_number), i});
  }
  // Polygon numbers mostly lie close together; no two lines share a key.
  // Where they spread wide, a long list goes by the digits of its keys: the
  // lines came in order, so equal keys (none are) would keep the order of
  // the pairs too.
  using Keyed = runtime::SortEntry;
  runtime::sort_by_lead(
      keyed, [](const Keyed& k) { return k.key >> 32; },
      [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; },
      [](std::vector<Keyed>& items, auto before) {
        constexpr size_t kDigitsFrom = 4096;
        if (items.size() < kDigitsFrom) {
          std::sort(items.begin(), items.end(), before);
          return;
        }
        static std::vector<Keyed> room;
        room.resize(items.size());
        runtime::radix_sort_entries(items.data(), room.data(), items.size());
      });  // Room for the figures at once, one for each key, and a trapezoid for
  // each: grown one by one they were moved over and over.
  size_t keys = 0;
  for (size_t k = 0; k < keyed.size(); ++k) keys += k == 0 || keyed[k].key != keyed[k - 1].key;
  figures.reserve(figures.size() + keys);
  traps.reserve(traps.size() + keys);
  std::vector<int32_t> members;
  for (size_t k = 0; k < keyed.size();) {
    size_t e = k;
    while (e < keyed.size() && keyed[e].key == keyed[k].key) ++e;
    Figure f;
    f.head = lines[size_t(keyed[k].index)];
    f.inside = 1;
    for (size_t j = k; j < e; ++j)
      if (lines[size_t(keyed[j].index)].inside_panel != 1) f.inside = 0;
    const int32_t fig = int32_t(figures.size());
    add_figure(f);
    const FRACTURE_LINE& p = lines[size_t(keyed[k].index)];
    if (e - k == 2) {
      // The common case of one trapezoid (a box): its two lines over one
      // height, one on each side.
      const FRACTURE_LINE& q = lines[size_t(keyed[k + 1].index)];
      if (p.y_top == q.y_top && p.y_bottom == q.y_bottom && p.side != q.side) {
        const FRACTURE_LINE& left = p.side > 0 ? p : q;
        const FRACTURE_LINE& right = p.side > 0 ? q : p;
        if (int64_t(left.x_top) + left.x_bottom <= int64_t(right.x_top) + right.x_bottom) {
          Trap t;
          t.figure = fig;
          t.ytop = p.y_top;
          t.ybot = p.y_bottom;
          t.left = Edge{left.x_top, left.y_top, left.x_bottom, left.y_bottom};
          t.right = Edge{right.x_top, right.y_top, right.x_bottom, right.y_bottom};
          t.box[0] = std::min(left.x_top, left.x_bottom);
          t.box[1] = std::max(right.x_top, right.x_bottom);
          t.box[2] = t.ytop;
          t.box[3] = t.ybot;
          traps.push_back(t);
          k = e;
          continue;
        }
      }
    }
    members.clear();
    for (size_t j = k; j < e; ++j) members.push_back(keyed[j].index);
    trapezoids_of(lines, members, fig, traps);
    k = e;
  }
}

using runtime::ArrayKey;

// The checks of a panel sweep one layer's lines many times (a metal with
// every layer it connects to, and again for its labels): the figures and
// trapezoids made from an array are kept while the array stands unchanged.
// Entries of arrays released since are dropped at each look-up, so that the
// cache holds no more than the arrays still in the store.
struct PartCache {
  struct Entry {
    ArrayKey key;
    int texts = 0;
    uint64_t used = 0;
    std::shared_ptr<const InputPart> part;
  };
  static constexpr size_t kEntries = 8;
  std::vector<Entry> entries;
  uint64_t clock = 0;

  std::shared_ptr<const InputPart> get(int32_t array, int texts, const char* where) {
    const ArrayKey key = runtime::array_key(array, where);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry& e) { return !runtime::array_still_there(e.key); }),
                  entries.end());
    for (Entry& e : entries)
      if (e.key == key && e.texts == texts) {
        e.used = ++clock;
        return e.part;
      }
    if (entries.size() >= kEntries) {
      auto oldest = std::min_element(entries.begin(), entries.end(),
                                     [](const Entry& a, const Entry& b) { return a.used < b.used; });
      entries.erase(oldest);
    }
    Entry e;
    e.key = key;
    e.texts = texts;
    e.used = ++clock;
    auto part = std::make_shared<InputPart>();
    build_input(read_all_lines(array, where), texts, *part);
    e.part = part;
    entries.push_back(std::move(e));
    return part;
  }
};
PartCache part_cache;

// The text pairs of the arrays that connect_texts_of paired last, as the
// arrays stood then.
struct TextPairs {
  ArrayKey key;
  int32_t tolerance = -1;
  std::vector<std::pair<Figure, Figure>> pairs;
};
std::vector<TextPairs> text_pairs;

// Adds the figures of one line array as input `input`.  texts: 0 geometry
// only, 1 texts only, 2 both.
void add_input(Sweep& s, int32_t array, int input, int texts, const char* where) {
  if (!array) return;
  runtime::check_virtual_array_type(array, kFractureLineBytes, "FRACTURE_LINEs", where);
  s.add(part_cache.get(array, texts, where), input);
}

// ---- The touch test -------------------------------------------------------------------------------

constexpr long double kEps = 1e-7L;

// How far a panel seam's cut can move an edge across, in x at one height:
// the cut's vertex is rounded to the grid, half a unit along the seam, and
// the piece's edge turns about its other end.  Along a horizontal seam that
// is half a unit in x; along a vertical seam half a unit in y, which a
// slanted edge turns into its run over its rise.  Vertical and 45-degree
// edges meet every seam at a grid point and are not moved.
long double cut_reach(const Edge& e) {
  const int64_t dx = int64_t(e.xb) - e.xt, dy = int64_t(e.yb) - e.yt;
  if (dx == 0 || dy == 0 || dx == dy || dx == -dy) return 0.0L;
  const long double run = dx < 0 ? -dx : dx, rise = dy < 0 ? -dy : dy;
  return 0.5L * std::max(1.0L, run / rise);
}

// 1 when the trapezoids have a common point (every left edge at most tol
// right of every right edge at one y of their common height); with strict
// (overlap mode) an open region in common is needed, wider than the seams'
// cuts could have made it: where a slanted edge passes through a corner of
// the other figure, a cut of the edge's figure rounded a unit's fraction
// the other way must not make the two overlap in one panelling and not in
// another.
bool traps_meet(const Trap* const* t, int n, int32_t tol, bool strict) {
  int32_t ylo = t[0]->ybot, yhi = t[0]->ytop;
  for (int i = 1; i < n; ++i) {
    ylo = std::max(ylo, t[i]->ybot);
    yhi = std::min(yhi, t[i]->ytop);
  }
  if (ylo > yhi) return false;
  if (strict && ylo == yhi) return false;
  // The most left_i(y) - right_j(y) may be.
  auto limit_of = [&](int i, int j) {
    return strict ? -(cut_reach(t[i]->left) + cut_reach(t[j]->right)) : tol + kEps;
  };
  long double lo = ylo, hi = yhi;  // the feasible heights
  for (int i = 0; i < n && lo <= hi; ++i)
    for (int j = 0; j < n && lo <= hi; ++j) {
      if (i == j) continue;
      // f(y) = left_i(y) - right_j(y) <= limit
      const long double limit = limit_of(i, j);
      const long double f0 = t[i]->left.x_at(ylo) - t[j]->right.x_at(ylo);
      const long double f1 = t[i]->left.x_at(yhi) - t[j]->right.x_at(yhi);
      const bool ok0 = f0 <= limit, ok1 = f1 <= limit;
      if (ok0 && ok1) continue;
      if (!ok0 && !ok1) return false;
      const long double y = ylo + (limit - f0) / (f1 - f0) * (static_cast<long double>(yhi) - ylo);
      if (ok0) hi = std::min(hi, y);
      else lo = std::max(lo, y);
    }
  if (lo > hi + kEps) return false;
  if (!strict) return true;
  if (hi - lo <= kEps) return false;
  const long double ym = (lo + hi) / 2;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && t[i]->left.x_at(ym) - t[j]->right.x_at(ym) >= limit_of(i, j) - kEps) return false;
  return true;
}

// ---- Buckets --------------------------------------------------------------------------------------

// One trapezoid filed in one bucket, with what the pair tests read first
// (its figure, input and box), so that they run down the bucket's entries
// without reaching into the trapezoids and figures.
struct GridEntry {
  int32_t trap;
  int32_t tag;     // figure * 4 + input
  int32_t box[4];  // the trapezoid's box
  int32_t figure() const { return tag >> 2; }
  int input() const { return tag & 3; }
};

// Storage that a resize leaves uninitialised: the counting sort writes every
// entry once, in the order of the buckets, after it has made room for them.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct Grid {
  int64_t x0 = 0, y0 = 0, cell_w = 1, cell_h = 1;
  int64_t nx = 1, ny = 1;
  // Entries sorted by bucket, and within a bucket by trapezoid; per bucket
  // that holds any, the bucket and the end of its entries.
  std::vector<GridEntry, UninitialisedAllocator<GridEntry>> entries;
  std::vector<std::pair<int64_t, size_t>> groups;
  double inverse_w = 1, inverse_h = 1;  // 1 / cell_w, 1 / cell_h
  int64_t cx(int64_t x) const { return std::clamp<int64_t>(cell_of(x - x0, cell_w, inverse_w), 0, nx - 1); }
  int64_t cy(int64_t y) const { return std::clamp<int64_t>(cell_of(y - y0, cell_h, inverse_h), 0, ny - 1); }
  void set_cells(int64_t w, int64_t h) {
    cell_w = w, cell_h = h;
    inverse_w = 1.0 / double(w), inverse_h = 1.0 / double(h);
  }
  // offset / size as signed division gives it (offsets below the grid's
  // origin only ever clamp to the first cell).  Where both fit in 32 bits
  // the quotient comes from the reciprocal: the product is within 2^-20 of
  // the exact quotient, so its whole part is off by at most one, which the
  // two products put right.
  static int64_t cell_of(int64_t offset, int64_t size, double inverse) {
    if (uint64_t(offset) <= UINT32_MAX && uint64_t(size) <= UINT32_MAX) {
      uint64_t q = uint64_t(double(offset) * inverse);
      if (q * uint64_t(size) > uint64_t(offset)) --q;
      else if ((q + 1) * uint64_t(size) <= uint64_t(offset)) ++q;
      return int64_t(q);
    }
    return offset / size;
  }
};

Grid build_grid(const Sweep& s) {
  Grid g;
  if (s.trap_count == 0) return g;
  if (size_t(s.figure_count) >= (size_t(1) << 29)) runtime::abort_run("Internal error connect--7");
  int64_t l = INT64_MAX, r = INT64_MIN, b = INT64_MAX, t = INT64_MIN;
  std::vector<int64_t> widths, heights;
  widths.reserve(size_t(s.trap_count));
  heights.reserve(size_t(s.trap_count));
  s.each_trap([&](int32_t, const Trap& tr, int32_t, int) {
    l = std::min<int64_t>(l, tr.box[0]), r = std::max<int64_t>(r, tr.box[1]);
    t = std::max<int64_t>(t, tr.box[2]), b = std::min<int64_t>(b, tr.box[3]);
    widths.push_back(int64_t(tr.box[1]) - tr.box[0]);
    heights.push_back(int64_t(tr.box[2]) - tr.box[3]);
  });
  const int64_t tol = s.tolerance + 1;
  g.x0 = l - tol, g.y0 = b - tol;
  const int64_t w = r - l + 2 * tol + 1, h = t - b + 2 * tol + 1;
  const long double n = (long double)s.trap_count;
  // About one trapezoid per bucket, and buckets no smaller than a typical
  // trapezoid in each direction (long wires lie in one or two buckets
  // across), but never so few buckets that each holds many figures.
  const size_t mid = widths.size() / 2;
  std::nth_element(widths.begin(), widths.begin() + long(mid), widths.end());
  std::nth_element(heights.begin(), heights.begin() + long(mid), heights.end());
  const long double base = std::sqrt((long double)w * (long double)h / n);
  long double cw = std::max(base, (long double)widths[mid]), ch = std::max(base, (long double)heights[mid]);
  const long double buckets = ((long double)w / cw + 1) * ((long double)h / ch + 1);
  if (buckets < n / 8) {
    const long double shrink = std::sqrt(buckets / (n / 8));
    cw = std::max<long double>(1, cw * shrink), ch = std::max<long double>(1, ch * shrink);
  }
  g.set_cells(std::max<int64_t>(1, int64_t(cw)), std::max<int64_t>(1, int64_t(ch)));
  g.nx = std::max<int64_t>(1, w / g.cell_w + 1);
  g.ny = std::max<int64_t>(1, h / g.cell_h + 1);
  // The buckets each trapezoid's grown box covers.
  struct Span {
    int64_t ax, bx, ay, by;
  };
  std::vector<Span> spans;
  spans.reserve(size_t(s.trap_count));
  auto entry_of = [&](int32_t i) {
    const Sweep::Piece& piece = s.piece_of_trap(i);
    const Trap& tr = piece.part->traps[size_t(i - piece.trap_base)];
    const int32_t tag = (tr.figure + piece.figure_base) * 4 + piece.input;
    return GridEntry{i, tag, {tr.box[0], tr.box[1], tr.box[2], tr.box[3]}};
  };
  int64_t total = 0;
  // Trapezoids come in their index order.
  s.each_trap([&](int32_t, const Trap& tr, int32_t, int) {
    const Span& p = spans.emplace_back(Span{g.cx(int64_t(tr.box[0]) - tol), g.cx(int64_t(tr.box[1]) + tol),
                                            g.cy(int64_t(tr.box[3]) - tol), g.cy(int64_t(tr.box[2]) + tol)});
    total += (p.bx - p.ax + 1) * (p.by - p.ay + 1);
  });
  // By bucket, and within a bucket by trapezoid: a counting sort over the
  // buckets, filled in trapezoid order; a grid with far more buckets than
  // entries is sorted by comparison.
  const int64_t most_buckets = total * 4 + 4096;
  if (g.ny <= most_buckets / g.nx) {
    const int64_t bucket_count = g.nx * g.ny;
    std::vector<int32_t> starts(size_t(bucket_count) + 1, 0);
    for (const Span& p : spans) {
      for (int64_t y = p.ay; y <= p.by; ++y)
        for (int64_t x = p.ax; x <= p.bx; ++x) ++starts[size_t(y * g.nx + x) + 1];
    }
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    g.entries.resize(size_t(total));
    // Each trapezoid's entry is made once and filed in every bucket it covers.
    s.each_trap([&](int32_t i, const Trap& tr, int32_t figure, int input) {
      const GridEntry e{i, figure * 4 + input, {tr.box[0], tr.box[1], tr.box[2], tr.box[3]}};
      const Span& p = spans[size_t(i)];
      for (int64_t y = p.ay; y <= p.by; ++y)
        for (int64_t x = p.ax; x <= p.bx; ++x) g.entries[size_t(starts[size_t(y * g.nx + x)]++)] = e;
    });
    // Each bucket's start has moved on to its end.
    size_t begin = 0;
    for (int64_t bucket = 0; bucket < bucket_count; ++bucket) {
      const size_t end = size_t(starts[size_t(bucket)]);
      if (end > begin) g.groups.push_back({bucket, end});
      begin = end;
    }
  } else {
    std::vector<std::pair<int64_t, int32_t>> filed;
    filed.reserve(size_t(total));
    for (int32_t i = 0; i < s.trap_count; ++i) {
      const Span& p = spans[size_t(i)];
      for (int64_t y = p.ay; y <= p.by; ++y)
        for (int64_t x = p.ax; x <= p.bx; ++x) filed.push_back({y * g.nx + x, i});
    }
    std::sort(filed.begin(), filed.end());
    g.entries.reserve(filed.size());
    for (size_t k = 0; k < filed.size(); ++k) {
      g.entries.push_back(entry_of(filed[k].second));
      if (k + 1 == filed.size() || filed[k + 1].first != filed[k].first) g.groups.push_back({filed[k].first, k + 1});
    }
  }
  return g;
}

// The first bucket that the grown boxes of the entries' trapezoids share.
int64_t first_common_bucket(const Grid& g, int64_t tol, const GridEntry* const* e, int n) {
  int64_t x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    x = std::max(x, g.cx(int64_t(e[i]->box[0]) - tol));
    y = std::max(y, g.cy(int64_t(e[i]->box[3]) - tol));
  }
  return y * g.nx + x;
}

bool boxes_meet(const int32_t* a, const int32_t* b, int64_t tol) {
  return int64_t(a[0]) - tol <= b[1] && int64_t(b[0]) - tol <= a[1] && a[3] <= b[2] && b[3] <= a[2];
}

// The pairs (or triples) of figures found so far: keys in an open table,
// grown to stay at most half full.  Many sweeps find few pairs among many
// figures: the table starts small.
template <class Key, uint64_t (*mix)(const Key&)>
class FoundSet {
 public:
  FoundSet() : keys_(64), full_(64, 0), shift_(64 - 6) {}
  bool contains(const Key& key) const {
    for (size_t i = slot(key);; i = (i + 1) & (keys_.size() - 1)) {
      if (!full_[i]) return false;
      if (keys_[i] == key) return true;
    }
  }
  void insert(const Key& key) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    put(key);
  }

 private:
  // The top bits of the product, which every bit of the key moves.
  size_t slot(const Key& key) const { return size_t((mix(key) * 0x9e3779b97f4a7c15ULL) >> shift_); }
  void put(const Key& key) {
    size_t i = slot(key);
    while (full_[i] && !(keys_[i] == key)) i = (i + 1) & (keys_.size() - 1);
    if (!full_[i]) keys_[i] = key, full_[i] = 1, ++count_;
  }
  void grow() {
    std::vector<Key> keys(keys_.size() * 2);
    std::vector<uint8_t> full(keys.size(), 0);
    keys.swap(keys_);
    full.swap(full_);
    --shift_;
    count_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (full[i]) put(keys[i]);
  }
  std::vector<Key> keys_;
  std::vector<uint8_t> full_;
  int shift_;
  size_t count_ = 0;
};

uint64_t mix_pair(const uint64_t& key) { return key; }
uint64_t mix_triple(const std::array<int32_t, 3>& k) {
  return ((uint64_t(uint32_t(k[0])) << 32) | uint32_t(k[1])) * 0xff51afd7ed558ccdULL ^ uint64_t(uint32_t(k[2]));
}
using PairSet = FoundSet<uint64_t, mix_pair>;
using TripleSet = FoundSet<std::array<int32_t, 3>, mix_triple>;

uint64_t pair_key(int32_t a, int32_t b) {
  if (a > b) std::swap(a, b);
  return (uint64_t(uint32_t(a)) << 32) | uint32_t(b);
}

// Calls found(figure a, figure b) once for every two figures (of the inputs
// that want(input a, input b) admits) whose trapezoids meet.
template <class Want, class Found>
void each_touching_pair(const Sweep& s, const Grid& g, bool strict, Want want, Found found) {
  PairSet known;
  const int64_t tol = s.tolerance + 1;
  size_t k = 0;
  for (const auto& [bucket, e] : g.groups) {
    for (size_t i = k; i < e; ++i) {
      const GridEntry& a = g.entries[i];
      for (size_t j = i + 1; j < e; ++j) {
        const GridEntry& b = g.entries[j];
        if (a.figure() == b.figure()) continue;
        if (!want(a.input(), b.input())) continue;
        if (!boxes_meet(a.box, b.box, tol)) continue;
        const GridEntry* both[2] = {&a, &b};
        if (first_common_bucket(g, tol, both, 2) != bucket) continue;
        const uint64_t key = pair_key(a.figure(), b.figure());
        if (known.contains(key)) continue;
        const Trap* pt[2] = {&s.trap(a.trap), &s.trap(b.trap)};
        if (!traps_meet(pt, 2, s.tolerance, strict)) continue;
        known.insert(key);
        found(a.figure(), b.figure());
      }
    }
    k = e;
  }
}

// Calls found(a, b, c) once for every figure of input 0, of input 1 and of
// input 2 that meet at one point.
template <class Found>
void each_touching_triple(const Sweep& s, const Grid& g, bool strict, Found found) {
  TripleSet known;
  const int64_t tol = s.tolerance + 1;
  size_t k = 0;
  std::vector<const GridEntry*> by_input[3];
  for (const auto& [bucket, e] : g.groups) {
    for (auto& v : by_input) v.clear();
    for (size_t i = k; i < e; ++i) by_input[g.entries[i].input()].push_back(&g.entries[i]);
    for (const GridEntry* c : by_input[2])
      for (const GridEntry* a : by_input[0]) {
        if (!boxes_meet(a->box, c->box, tol)) continue;
        for (const GridEntry* b : by_input[1]) {
          if (!boxes_meet(b->box, c->box, tol) || !boxes_meet(a->box, b->box, tol)) continue;
          const GridEntry* three[3] = {a, b, c};
          if (first_common_bucket(g, tol, three, 3) != bucket) continue;
          const std::array<int32_t, 3> key{a->figure(), b->figure(), c->figure()};
          if (known.contains(key)) continue;
          const Trap* pt[3] = {&s.trap(a->trap), &s.trap(b->trap), &s.trap(c->trap)};
          if (!traps_meet(pt, 3, s.tolerance, strict)) continue;
          known.insert(key);
          found(a->figure(), b->figure(), c->figure());
        }
      }
    k = e;
  }
}

// ---- Pair recording -------------------------------------------------------------------------------

struct CacheEntry {
  int32_t a, b;
  uint8_t fa, fb;
};
enum Cache { kConn1, kConn2, kConn3, kNodes, kSerial, kNodeByConn, kTouch, kStamp, kText, kCacheCount };

// An output array as a sweep left it: the same array (not released and
// made anew) that has lost none of the records it held then.
struct HeldOutput {
  int32_t array = 0, serial = 0, count = 0;
  int64_t tick = -1;
};

HeldOutput held_output(int32_t array) {
  if (!array) return HeldOutput{};
  return HeldOutput{array, runtime::get_virtual_array_serial(array), runtime::number_of_items_or_zero(array),
                    runtime::get_virtual_array_tick(array)};
}

bool output_still_holds(const HeldOutput& h, int32_t array) {
  if (h.array != array) return false;
  if (!array) return true;
  return runtime::is_virtual_array_defined(array) && runtime::get_virtual_array_serial(array) == h.serial &&
         runtime::get_virtual_array_tick(array) == h.tick && runtime::number_of_items_or_zero(array) >= h.count;
}

// A layer's lines whose pairs among themselves a sweep recorded into the
// layer's output and the node output: a later sweep of the same unchanged
// lines into the same outputs would record the same pairs again.  The
// outputs are reduced to sets of pairs before they are read (pairs sorted,
// their inside flags joined), so the repeat adds nothing.
struct PairedAlone {
  runtime::ArrayKey lines;
  int32_t tolerance = 0;
  HeldOutput out, nodes;
};

struct TouchState {
  CacheEntry caches[kCacheCount][256]{};
  // The layers paired among themselves in the current panel.
  std::vector<PairedAlone> paired_alone;
  // Outputs of the sweep under way.
  int32_t a_out = 0, b_out = 0, c_out = 0, node_out = 0, serial_out = 0, conn_out = 0;
  int32_t touch_out = 0, stamp_out = 0, text_pair_out = 0;
  int16_t layer[3] = {0, 0, 0};
  // The layer pairs connected in the current panel.
  std::vector<std::pair<int32_t, int32_t>> connected;
  // getpair1's memory.
  int64_t gp_changes = -1;
  int32_t gp_serial = -1, gp_first = 0, gp_last = 0, gp_number = 0, gp_index = -1, gp_missing = 0;
  bool gp_has_missing = false;
  int32_t gp_pair[2] = {0, 0};
};
TouchState ts;

void check_output(int32_t array, int size, const char* type, const char* where) {
  if (array) runtime::check_virtual_array_type(array, size, type, where);
}

void record_one(int32_t out, Cache cache, int32_t n1, uint8_t f1, int32_t n2, uint8_t f2, bool keep_order,
                bool flagged, const Figure& x, const Figure& y) {
  // Two numbers of one kind (connections, nodes, serials) that are equal
  // are one figure or one net: nothing to record.  An ordered pair (a stamp,
  // a touch, a text) joins numbers of two kinds, which may well be equal.
  if (!out || (n1 == n2 && !keep_order)) return;
  if (n1 == 0 || n2 == 0) {
    runtime::print_log("Connecting number 0 at %s\n", format_point(x.head.x_top, x.head.y_top));
    runtime::print_log("Layer:%s Serial:%ld Conn:%ld Node:%ld =>\n     Layer:%s Serial:%ld Conn:%ld Node:%ld\n",
                       get_layer_name(x.head.layer), long(x.head.polygon_number), long(x.head.connect_number),
                       long(node_of(x.head)), get_layer_name(y.head.layer), long(y.head.polygon_number),
                       long(y.head.connect_number), long(node_of(y.head)));
    runtime::abort_run("Intrnal error addconn--14");
  }
  if (!keep_order && n2 < n1) {
    std::swap(n1, n2);
    std::swap(f1, f2);
  }
  CacheEntry& slot = ts.caches[cache][(uint32_t(n1) * uint32_t(n2)) & 255u];
  if (slot.a == n1 && slot.b == n2 && slot.fa == f1 && slot.fb == f2) return;
  slot = CacheEntry{n1, n2, f1, f2};
  if (flagged) {
    FLAGGED_CONNECTION c{n1, n2, f1, f2};
    runtime::add_item(out, &c, "addconn--15");
  } else {
    CONNECTED_PAIR c{n1, n2};
    runtime::add_item(out, &c, "addconn--16");
  }
}

// One touching pair of figures.
void record_pair(const Figure& p, const Figure& q) {
  const FRACTURE_LINE& x = p.head;
  const FRACTURE_LINE& y = q.head;
  if (x.layer == 0 || y.layer == 0 || x.connect_number == 0 || y.connect_number == 0) return;
  if (x.layer == y.layer) {
    if (x.layer == ts.layer[0]) {
      record_one(ts.a_out, kConn1, x.connect_number, p.inside, y.connect_number, q.inside, false, true, p, q);
      record_one(ts.text_pair_out, kText, x.connect_number, 0, y.polygon_number, 0, true, false, p, q);
    } else if (x.layer == ts.layer[1]) {
      record_one(ts.b_out, kConn2, x.connect_number, p.inside, y.connect_number, q.inside, false, true, p, q);
    } else if (x.layer == ts.layer[2]) {
      record_one(ts.c_out, kConn3, x.connect_number, p.inside, y.connect_number, q.inside, false, true, p, q);
    } else {
      runtime::abort_run("Internal error addconn--19");
    }
  } else {
    const Figure* a = &p;
    const Figure* o = &q;
    if (x.layer != ts.layer[0]) {
      if (x.layer != ts.layer[1]) runtime::abort_run("Internal error addconn--20");
      if (y.layer == ts.layer[0]) std::swap(a, o);
      else if (y.layer != ts.layer[2]) runtime::abort_run("Internal error addconn--21");
    }
    const int32_t other_stamp = stamp_of(o->head) > 0 ? stamp_of(o->head) : node_of(o->head);
    record_one(ts.stamp_out, kStamp, a->head.connect_number, 0, other_stamp, 0, true, false, *a, *o);
    record_one(ts.touch_out, kTouch, a->head.connect_number, 0, o->head.connect_number, 0, true, false, *a, *o);
  }
  record_one(ts.node_out, kNodes, node_of(x), p.inside, node_of(y), q.inside, false, true, p, q);
  record_one(ts.serial_out, kSerial, x.polygon_number, 0, y.polygon_number, 0, false, false, p, q);
  record_one(ts.conn_out, kNodeByConn, x.connect_number, 0, y.connect_number, 0, false, false, p, q);
}

void start_sweep(const char* caller) {
  (void)caller;
  clear_connection_caches();
  ts.a_out = ts.b_out = ts.c_out = ts.node_out = ts.serial_out = ts.conn_out = 0;
  ts.touch_out = ts.stamp_out = ts.text_pair_out = 0;
  ts.layer[0] = ts.layer[1] = ts.layer[2] = 0;
}

int16_t first_layer(const Sweep& s, int input) {
  for (const Sweep::Piece& p : s.pieces)
    if (p.input == input && !p.part->figures.empty()) return p.part->figures.front().head.layer;
  return 0;
}

int32_t sweep_tolerance() { return std::max<int32_t>(0, current_filter_tolerance()); }

// Where the sweep under way records the pairs of input i among themselves:
// the output of the first input of the same layer.
int32_t alone_output(int i) {
  const int32_t outs[3] = {ts.a_out, ts.b_out, ts.c_out};
  for (int k = 0; k < 3; ++k)
    if (ts.layer[k] == ts.layer[i]) return outs[k];
  return outs[i];
}

// Only the set of a sweep's pairs counts in the layer and node outputs; the
// figure-pair and connection outputs keep every pair in its order.
bool alone_pairs_repeat_nothing() { return ts.serial_out == 0 && ts.conn_out == 0 && ts.text_pair_out == 0; }

// Whether the pairs of input i's lines among themselves stand in the
// outputs of the sweep under way already, recorded by an earlier sweep.
bool paired_alone_before(int32_t lines, int i, int32_t tolerance, const char* where) {
  if (!lines || ts.layer[i] == 0 || !alone_pairs_repeat_nothing()) return false;
  const runtime::ArrayKey key = runtime::array_key(lines, where);
  const int32_t out = alone_output(i);
  for (const PairedAlone& e : ts.paired_alone)
    if (e.lines == key && e.tolerance == tolerance && output_still_holds(e.out, out) &&
        output_still_holds(e.nodes, ts.node_out))
      return true;
  return false;
}

// Notes that the sweep under way recorded the pairs of input i's lines
// among themselves.
void note_paired_alone(int32_t lines, int i, int32_t tolerance, const char* where) {
  if (!lines || ts.layer[i] == 0 || !alone_pairs_repeat_nothing()) return;
  std::vector<PairedAlone>& v = ts.paired_alone;
  v.erase(std::remove_if(v.begin(), v.end(), [](const PairedAlone& e) { return !runtime::array_still_there(e.lines); }),
          v.end());
  constexpr size_t kKept = 16;
  if (v.size() >= kKept) v.erase(v.begin());
  v.push_back(PairedAlone{runtime::array_key(lines, where), tolerance, held_output(alone_output(i)),
                          held_output(ts.node_out)});
}

}  // namespace

// ---- Caches ---------------------------------------------------------------------------------------

void alloc_connection_caches() { clear_connection_caches(); }

void clear_connection_caches() {
  for (auto& table : ts.caches)
    for (CacheEntry& e : table) e = CacheEntry{0, 0, 0, 0};
}

// ---- Entry points ---------------------------------------------------------------------------------

// Labels: a text joins the figures of its own layer that it lies on or in,
// as a figure joins the figures it touches.  The geometry of the set was
// paired already; this pass pairs only a text with a figure.
void connect_texts_of(int32_t lines, int input, const char* caller) {
  if (!lines) return;
  (void)input;
  // The pairs of a text and a figure depend on the lines alone: a layer
  // that several connections sweep is paired once while it stands
  // unchanged, and the pairs are recorded again for every sweep.
  runtime::check_virtual_array_type(lines, kFractureLineBytes, "FRACTURE_LINEs", caller);
  const ArrayKey key = runtime::array_key(lines, caller);
  const int32_t tolerance = sweep_tolerance();
  text_pairs.erase(std::remove_if(text_pairs.begin(), text_pairs.end(),
                                  [](const TextPairs& e) { return !runtime::array_still_there(e.key); }),
                   text_pairs.end());
  auto found = std::find_if(text_pairs.begin(), text_pairs.end(), [&](const TextPairs& e) {
    return e.key == key && e.tolerance == tolerance;
  });
  if (found == text_pairs.end()) {
    constexpr size_t kKept = 8;
    if (text_pairs.size() >= kKept) text_pairs.erase(text_pairs.begin());
    TextPairs entry;
    if (any_text_line(lines, caller)) {
      // The figures, as the sweeps of the layer have them, and the texts
      // apart: only a text and a figure make a pair.
      Sweep s;
      s.tolerance = tolerance;
      s.add(part_cache.get(lines, 0, caller), 0);
      auto texts = std::make_shared<InputPart>();
      build_input(read_all_lines(lines, caller), 1, *texts);
      s.add(texts, 1);
      const Grid g = build_grid(s);
      each_touching_pair(s, g, false, [](int i, int j) { return i != j; }, [&](int32_t a, int32_t b) {
        const Figure& fa = s.figure(a);
        const Figure& fb = s.figure(b);
        if (fa.head.layer != fb.head.layer) return;
        entry.pairs.push_back({fa, fb});
      });
    }
    entry.key = key;
    entry.tolerance = tolerance;
    text_pairs.push_back(std::move(entry));
    found = text_pairs.end() - 1;
  }
  const TextPairs& last = *found;
  for (const auto& [fa, fb] : last.pairs) record_pair(fa, fb);
}

void connect_within_lines(int32_t lines, int across, int32_t same_layer_output, int32_t node_output,
                          int32_t serial_output, int32_t connection_output, const char* caller) {
  start_sweep(caller);
  check_output(same_layer_output, 10, "0FLAGGED_CONNECTIONs", caller);
  check_output(node_output, 10, "0FLAGGED_CONNECTIONs", caller);
  check_output(serial_output, 8, "0CONNECTED_PAIRs", caller);
  check_output(connection_output, 8, "0CONNECTED_PAIRs", caller);
  Sweep s;
  s.tolerance = sweep_tolerance();
  add_input(s, lines, 0, 0, caller);
  ts.layer[0] = first_layer(s, 0);
  ts.a_out = same_layer_output;
  ts.node_out = node_output;
  ts.serial_out = serial_output;
  ts.conn_out = connection_output;
  (void)across;
  if (!paired_alone_before(lines, 0, s.tolerance, caller)) {
    const Grid g = build_grid(s);
    each_touching_pair(s, g, false, [](int, int) { return true; },
                       [&](int32_t a, int32_t b) {
                         if (s.figure(a).head.layer != s.figure(b).head.layer)
                           runtime::abort_run("Internal error connect--6");
                         record_pair(s.figure(a), s.figure(b));
                       });
    note_paired_alone(lines, 0, s.tolerance, caller);
  }
  connect_texts_of(lines, 0, caller);
}

void connect_line_sets(int32_t lines_a, int32_t lines_b, int32_t lines_c, int32_t a_output, int32_t b_output,
                       int32_t c_output, int32_t node_output, int32_t serial_output, int32_t connection_output,
                       int across, const char* caller) {
  start_sweep(caller);
  for (int32_t out : {a_output, b_output, c_output, node_output})
    check_output(out, 10, "0FLAGGED_CONNECTIONs", caller);
  check_output(serial_output, 8, "0CONNECTED_PAIRs", caller);
  check_output(connection_output, 8, "0CONNECTED_PAIRs", caller);
  Sweep s;
  s.tolerance = sweep_tolerance();
  add_input(s, lines_a, 0, 0, caller);
  add_input(s, lines_b, 1, 0, caller);
  add_input(s, lines_c, 2, 0, caller);
  for (int i = 0; i < 3; ++i) ts.layer[i] = first_layer(s, i);
  // Each input's figures lie on the layer of its first (one piece per input).
  for (const Sweep::Piece& p : s.pieces)
    if (!p.part->one_layer) runtime::abort_run("Internal error connect--6");
  ts.a_out = a_output, ts.b_out = b_output, ts.c_out = c_output;
  ts.node_out = node_output, ts.serial_out = serial_output, ts.conn_out = connection_output;
  const bool strict = across == 0;
  const Grid g = build_grid(s);
  const bool with_c = lines_c != 0 && ts.layer[2] != 0;
  // Figures of one layer among themselves, where no earlier sweep of the
  // panel recorded them; A with B directly only without C.
  const int32_t lines_of[3] = {lines_a, lines_b, lines_c};
  bool alone[3];
  for (int i = 0; i < 3; ++i)
    alone[i] = (i != 2 || c_output != 0) && !paired_alone_before(lines_of[i], i, s.tolerance, caller);
  each_touching_pair(
      s, g, false,
      [&](int i, int j) {
        if (i == j) return alone[i];
        return !with_c && i + j == 1;
      },
      [&](int32_t a, int32_t b) {
        const Figure& fa = s.figure(a);
        const Figure& fb = s.figure(b);
        if (s.input_of(a) != s.input_of(b) && strict) {
          // Different layers in overlap mode: the areas must overlap.
          return;
        }
        record_pair(fa, fb);
      });
  for (int i = 0; i < 3; ++i)
    if (alone[i]) note_paired_alone(lines_of[i], i, s.tolerance, caller);
  if (strict && !with_c) {
    each_touching_pair(s, g, true, [](int i, int j) { return i + j == 1; },
                       [&](int32_t a, int32_t b) { record_pair(s.figure(a), s.figure(b)); });
  }
  if (with_c && ts.layer[0] && ts.layer[1]) {
    each_touching_triple(s, g, strict, [&](int32_t a, int32_t b, int32_t c) {
      const Figure& fa = s.figure(a);
      const Figure& fb = s.figure(b);
      const Figure& fc = s.figure(c);
      record_pair(fa, fb);
      if (c_output) {
        record_pair(fa, fc);
        record_pair(fb, fc);
      }
    });
  }
  connect_texts_of(lines_a, 0, caller);
  connect_texts_of(lines_b, 1, caller);
  if (c_output) connect_texts_of(lines_c, 2, caller);
}

void find_touching(int32_t lines_a, int32_t lines_b, int32_t pair_output, int across, const char* text_pattern,
                   const char* caller) {
  start_sweep(caller);
  check_output(pair_output, 8, "0CONNECTED_PAIRs", caller);
  Sweep s;
  s.tolerance = sweep_tolerance();
  const bool one_set = lines_a == lines_b;
  const bool with_pattern = text_pattern && *text_pattern;
  add_input(s, lines_a, 0, 0, caller);
  if (!one_set) add_input(s, lines_b, 1, with_pattern ? 1 : 0, caller);
  ts.layer[0] = first_layer(s, 0);
  ts.layer[1] = one_set ? ts.layer[0] : first_layer(s, 1);
  if (with_pattern) {
    // Only the texts that match take part: B's part is copied without the
    // trapezoids of the others.
    for (Sweep::Piece& p : s.pieces) {
      if (p.input != 1) continue;
      std::vector<uint8_t> keep(p.part->figures.size(), 1);
      for (size_t f = 0; f < p.part->figures.size(); ++f) {
        const char* text = runtime::get_text_holder_or_default(p.part->figures[f].head.text_number, "");
        keep[f] = runtime::match_alternatives(text_pattern, text, 0) ? 1 : 0;
      }
      auto kept = std::make_shared<InputPart>();
      kept->figures = p.part->figures;
      for (const Trap& t : p.part->traps)
        if (keep[size_t(t.figure)]) kept->traps.push_back(t);
      p.part = kept;
    }
    // Trapezoid numbers follow the kept trapezoids.
    int32_t traps = 0;
    for (Sweep::Piece& p : s.pieces) {
      p.trap_base = traps;
      traps += int32_t(p.part->traps.size());
    }
    s.trap_count = traps;
  }
  const Grid g = build_grid(s);
  const bool strict = across == 0;
  each_touching_pair(
      s, g, strict, [&](int i, int j) { return one_set || i != j; },
      [&](int32_t a, int32_t b) {
        const Figure* fa = &s.figure(a);
        const Figure* fb = &s.figure(b);
        if (s.input_of(a) == 1) std::swap(fa, fb);
        if (fa->head.connect_number == 0 || fb->head.connect_number == 0) return;
        CONNECTED_PAIR p{fa->head.connect_number, fb->head.connect_number};
        if (!pair_output || p.first == p.second) return;
        runtime::add_item(pair_output, &p, "addconn--17");
        if (one_set) {
          std::swap(p.first, p.second);
          runtime::add_item(pair_output, &p, "addconn--17");
        }
      });
}

void stamp(int32_t lines_a, int32_t lines_b, int32_t stamp_output, const char* caller) {
  start_sweep(caller);
  check_output(stamp_output, 8, "0CONNECTED_PAIRs", caller);
  Sweep s;
  s.tolerance = sweep_tolerance();
  add_input(s, lines_a, 0, 0, caller);
  add_input(s, lines_b, 1, 0, caller);
  ts.layer[0] = first_layer(s, 0);
  ts.layer[1] = first_layer(s, 1);
  ts.stamp_out = stamp_output;
  const Grid g = build_grid(s);
  each_touching_pair(s, g, false, [](int i, int j) { return i != j; },
                     [&](int32_t a, int32_t b) { record_pair(s.figure(a), s.figure(b)); });
}

void attach_texts(int32_t layer_lines, int32_t text_lines, int32_t* attached, int32_t* remaining,
                  const char* caller) {
  start_sweep(caller);
  Sweep s;
  s.tolerance = sweep_tolerance();
  add_input(s, layer_lines, 0, 0, caller);
  const int32_t texts_from = s.figure_count;
  add_input(s, text_lines, 1, 1, caller);
  // Per text: the figure under it with the smallest connection number.
  std::vector<int32_t> under(size_t(s.figure_count), -1);
  const Grid g = build_grid(s);
  each_touching_pair(s, g, false, [](int i, int j) { return i != j; }, [&](int32_t a, int32_t b) {
    if (s.input_of(a) == 1) std::swap(a, b);
    int32_t& best = under[size_t(b)];
    if (best < 0 || s.figure(a).head.connect_number < s.figure(best).head.connect_number ||
        (s.figure(a).head.connect_number == s.figure(best).head.connect_number && a < best))
      best = a;
  });
  *attached = runtime::create_virtual_array("TEXT_ATTACHED", kFractureLineBytes);
  *remaining = runtime::create_virtual_array("TEXT_REMAINING", kFractureLineBytes);
  for (int32_t f = texts_from; f < s.figure_count; ++f) {
    FRACTURE_LINE l = s.figure(f).head;
    const int32_t best = under[size_t(f)];
    if (best >= 0) {
      const FRACTURE_LINE& h = s.figure(best).head;
      l.layer = h.layer;
      l.connect_number = h.connect_number;
      set_node(l, node_of(h));
      runtime::add_item(*attached, &l, "attach--1");
    } else {
      runtime::add_item(*remaining, &l, "attach--2");
    }
  }
  runtime::release_virtual_array_if_empty(attached);
  runtime::release_virtual_array_if_empty(remaining);
}

// ---- Layer pairs of the panel ---------------------------------------------------------------------

int is_pair_connected(int32_t a, int32_t b) {
  if (a == b) runtime::abort_run("Internal error addconn--10");
  for (const auto& [x, y] : ts.connected)
    if ((x == a && y == b) || (x == b && y == a)) return 1;
  return 0;
}

void add_connected_pair(int32_t a, int32_t b) { ts.connected.push_back({a, b}); }
void clear_connected_pairs() {
  ts.connected.clear();
  ts.paired_alone.clear();
}

// ---- Pair search ----------------------------------------------------------------------------------

int32_t getpair1(int32_t pairs, int32_t number, int32_t pair_out[2], int32_t first, int32_t last) {
  pair_out[0] = pair_out[1] = 0;
  const int32_t n = runtime::number_of_items(pairs, "getpair1--1");
  if (n == 0) return -1;
  if (last < 0 || last >= n) last = n - 1;
  if (first < 0) first = 0;
  if (first > last) return -1;
  const int32_t serial = runtime::get_virtual_array_serial(pairs);
  const int64_t changes = runtime::virtual_array_change_count(pairs);
  const bool same_window =
      serial == ts.gp_serial && first == ts.gp_first && last == ts.gp_last && changes == ts.gp_changes;
  int32_t lo = first, hi = last;
  if (same_window) {
    if (ts.gp_index >= 0 && number == ts.gp_number) {
      pair_out[0] = ts.gp_pair[0], pair_out[1] = ts.gp_pair[1];
      return ts.gp_index;
    }
    if (ts.gp_has_missing && number == ts.gp_missing) return -1;
    if (ts.gp_index >= 0) {
      if (number > ts.gp_number) lo = ts.gp_index + 1;
      else hi = ts.gp_index - 1;
    }
  } else {
    ts.gp_serial = serial, ts.gp_first = first, ts.gp_last = last, ts.gp_changes = changes;
    ts.gp_index = -1;
    ts.gp_has_missing = false;
  }
  int32_t found = -1;
  CONNECTED_PAIR p{};
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    runtime::get_item(pairs, mid, &p, "getpair1--2");
    if (p.first == number) {
      found = mid;
      // The first pair of the number.
      hi = mid - 1;
    } else if (p.first < number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found < 0) {
    ts.gp_has_missing = true;
    ts.gp_missing = number;
    return -1;
  }
  runtime::get_item(pairs, found, &p, "getpair1--3");
  pair_out[0] = p.first, pair_out[1] = p.second;
  ts.gp_number = number, ts.gp_index = found;
  ts.gp_pair[0] = p.first, ts.gp_pair[1] = p.second;
  return found;
}

void reset_touch_state() {
  ts = TouchState{};
  part_cache = PartCache{};
  text_pairs.clear();
}

}  // namespace engine
