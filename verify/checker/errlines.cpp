#include "verify/checker/errlines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>

#include "verify/checker/arrays.h"
#include "verify/checker/vtree.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/rules/prepout.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

namespace checker {

namespace {

using runtime::record_i32;

// A held-back line that a panel wrote out and back: the point of a thin V
// beyond a seam, whose two legs the seam cut at one rounded point.  It is two
// legs of the error, merged into one line with the rest of the pass's held
// lines.
constexpr int32_t kFoldedLine = 8;
// A held-back line that goes back along the line before it in its figure,
// on the same carrier: kept apart from the lines it retraces when the pass's
// held lines are merged, so that the figure keeps the length it turns back.
constexpr int32_t kRetracedLine = 16;

// A figure that goes out and back along the same points.
bool folded_figure(int32_t n, const std::vector<int32_t>& xy) {
  if (n < 3 || n % 2 == 0) return false;
  for (int32_t i = 0; i < n / 2; ++i)
    if (xy[2 * i] != xy[2 * (n - 1 - i)] || xy[2 * i + 1] != xy[2 * (n - 1 - i) + 1]) return false;
  return true;
}

// The lines being traced are the held pieces of a pass, joined at its end.
bool joining_held_pieces = false;
// The figures being written are joined from those held pieces.
bool writing_joined_figures = false;

// Every sort of the checker goes under this name in the timers.
constexpr const char* kSortName = "Unlabeled sort";

// The int32 at offset as an unsigned number in the same order, and in the
// opposite order: the sorts' keys, which order records as their comparisons
// do wherever two keys differ.
uint32_t ascending_u32(const unsigned char* r, int offset) { return uint32_t(record_i32(r, offset)) ^ 0x80000000u; }
uint32_t descending_u32(const unsigned char* r, int offset) { return ~ascending_u32(r, offset); }

struct VertexPositionLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    int32_t ya = record_i32(a, 4), yb = record_i32(b, 4);
    if (ya != yb) return ya > yb;
    int32_t xa = record_i32(a, 0), xb = record_i32(b, 0);
    if (xa != xb) return xa < xb;
    // The ends at one point pair in the order of their lines, which is the
    // same however the panels cut the lines: the figures through the point,
    // and so their count, do not depend on the panelling.
    return record_i32(a, 8) < record_i32(b, 8);
  }
  uint64_t key(const unsigned char* r) const { return (uint64_t(descending_u32(r, 4)) << 32) | ascending_u32(r, 0); }
};

struct VertexNumberLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    return record_i32(a, 8) < record_i32(b, 8);
  }
  uint64_t key(const unsigned char* r) const { return ascending_u32(r, 8); }
};

// A point's order: y descending, then x ascending.
int point_order(const unsigned char* a, int ao, const unsigned char* b, int bo) {
  int32_t ya = record_i32(a, ao + 4), yb = record_i32(b, bo + 4);
  if (ya != yb) return ya > yb ? -1 : 1;
  int32_t xa = record_i32(a, ao), xb = record_i32(b, bo);
  if (xa != xb) return xa < xb ? -1 : 1;
  return 0;
}

struct ErrorLogLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    int32_t oa = record_i32(a, 0), ob = record_i32(b, 0);
    if (oa != ob) return oa < ob;
    for (int offset : {4, 20, 12, 28}) {
      int c = point_order(a, offset, b, offset);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

struct FigureLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    return record_i32(a, 2) < record_i32(b, 2);
  }
};

struct ErrorLineLess {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    for (int offset : {16, 20, 24}) {
      int32_t x = record_i32(a, offset), y = record_i32(b, offset);
      if (x != y) return x < y;
    }
    int32_t va, vb;
    if ((va = record_i32(a, 4)) != (vb = record_i32(b, 4))) return va > vb;  // y1 descending
    if ((va = record_i32(a, 0)) != (vb = record_i32(b, 0))) return va < vb;  // x1 ascending
    if ((va = record_i32(a, 8)) != (vb = record_i32(b, 8))) return va > vb;  // x2 descending
    return record_i32(a, 12) < record_i32(b, 12);                            // y2 ascending
  }
  // No key: the lines of a pass repeat (one error is found from several
  // vertices), so that a quicker sort of keys would rarely hold.
};

std::vector<ERROR_VERTEX> read_error_vertices(int32_t array) {
  int32_t n = runtime::number_of_items(array, "outvert--2");
  std::vector<ERROR_VERTEX> v(size_t(n) + 1);  // by number, slot 0 unused
  for (int32_t i = 0; i < n; ++i) runtime::get_item(array, i, &v[size_t(i) + 1], "outvert--3");
  return v;
}

// A side's ends: the higher end first (the left one when level).
void order_side(int32_t s[4]) {
  if (s[3] > s[1] || (s[3] == s[1] && s[2] < s[0])) {
    std::swap(s[0], s[2]);
    std::swap(s[1], s[3]);
  }
}

// -1 when side a lists before side b by position, 1 after, 0 on a full tie.
int side_order(const int32_t a[4], const int32_t b[4]) {
  for (int k : {0, 2}) {
    if (a[k + 1] != b[k + 1]) return a[k + 1] > b[k + 1] ? -1 : 1;
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

}  // namespace

void sort_error_vertices_by_position(int32_t a) { runtime::sort_records<24, VertexPositionLess>(a, kSortName); }
void sort_error_log(int32_t a) { runtime::sort_records<112, ErrorLogLess>(a, kSortName); }
void sort_figure_records(int32_t a) { runtime::sort_records<14, FigureLess>(a, kSortName); }
void sort_error_lines(int32_t a) { runtime::sort_records<32, ErrorLineLess>(a, kSortName); }
void sort_error_vertices_by_number(int32_t a) { runtime::sort_records<24, VertexNumberLess>(a, kSortName); }

void complete_error_line(ERROR_LINE& line) {
  if ((line.y1 != line.y2 && line.y1 < line.y2) || (line.y1 == line.y2 && line.x2 < line.x1)) {
    std::swap(line.x1, line.x2);
    std::swap(line.y1, line.y2);
  }
  int64_t dx = int64_t(line.x2) - line.x1, dy = int64_t(line.y2) - line.y1;
  if (dx == 0 && dy == 0) {
    line.displacement = line.y1;
  } else if (std::llabs(dy) < std::llabs(dx)) {
    line.displacement = int32_t(line.y1 - int64_t(round_half_away(double(line.x1) * double(dy) / double(dx))));
  } else {
    line.displacement = int32_t(line.x1 - int64_t(round_half_away(double(line.y1) * double(dx) / double(dy))));
  }
  int64_t g = std::gcd(dx, dy);
  if (g != 0) {
    dx /= g;
    dy /= g;
  }
  line.dx = int32_t(dx);
  line.dy = int32_t(dy);
  ++checker_state.statistics.lines_completed;
}

ERROR_LINE make_error_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  ERROR_LINE line{x1, y1, x2, y2, 0, 0, 0, 0};
  complete_error_line(line);
  return line;
}

void relinerr(int32_t count, const int32_t* xy, int32_t array) {
  for (int32_t i = 1; i < count; ++i) {
    ERROR_LINE line = make_error_line(xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
    line.border = 0;
    runtime::add_item(array, &line, "relinerr--1");
  }
}

static void merge_error_lines(int32_t sorted, const std::vector<int32_t>& items, int32_t output);

void process_error_lines(int32_t sorted, int32_t output) {
  int32_t n = runtime::number_of_items(sorted, "proclin--1");
  if (n == 0) return;
  // Retraced lines merge among themselves, after the others.  The marks of
  // lines beyond the window merge with nothing: each point and carrier once,
  // in its place among the lines.
  bool retraced = false;
  std::vector<uint8_t> mark(size_t(n), 0);
  std::vector<ERROR_LINE> marks;
  for (int32_t i = 0; i < n; ++i) {
    ERROR_LINE line;
    runtime::get_item(sorted, i, &line, "proclin--6");
    retraced = retraced || (line.border & kRetracedLine);
    if (!(line.border & kOutsideEnd)) continue;
    mark[size_t(i)] = 1;
    if (marks.empty() || std::memcmp(&marks.back(), &line, sizeof line) != 0) marks.push_back(line);
  }
  for (int pass = 0; pass < (retraced ? 2 : 1); ++pass) {
    std::vector<int32_t> items;
    for (int32_t i = 0; i < n; ++i) {
      if (mark[size_t(i)]) continue;
      ERROR_LINE line;
      if (retraced) runtime::get_item(sorted, i, &line, "proclin--7");
      if (!retraced || bool(line.border & kRetracedLine) == (pass == 1)) items.push_back(i);
    }
    if (!items.empty()) merge_error_lines(sorted, items, output);
  }
  if (marks.empty()) return;
  for (const ERROR_LINE& m : marks) runtime::add_item(output, &m, "proclin--8");
  sort_error_lines(output);
}

// Merges collinear overlapping lines among the given items of a sorted array.
static void merge_error_lines(int32_t sorted, const std::vector<int32_t>& items, int32_t output) {
  const size_t n = items.size();
  ERROR_LINE c;
  runtime::get_item(sorted, items[0], &c, "proclin--2");
  for (size_t i = 1; i < n; ++i) {
    ERROR_LINE line;
    runtime::get_item(sorted, items[i], &line, "proclin--3");
    bool same_carrier = line.dx == c.dx && line.dy == c.dy && line.displacement == c.displacement;
    bool merged = false;
    // The merged line ends where the one reaching further ends, cut or not.
    // Which way the lines run is the carrier's: a piece that the window's
    // rounding left upright or level on a slanted carrier has no way of its
    // own.
    const bool rightwards = c.dx >= 0;
    const bool takes_end2 =
        line.y2 < c.y2 || (line.y2 == c.y2 && (rightwards ? line.x2 > c.x2 : line.x2 < c.x2));
    const int32_t end2_cut = (takes_end2 ? line.border : c.border) & kBorderCut2;
    if (same_carrier && line.y1 >= c.y2) {
      if (rightwards && line.x1 <= c.x2) {
        c.x2 = std::max(c.x2, line.x2);
        merged = true;
      } else if (!rightwards && line.x1 >= c.x2) {
        c.x2 = std::min(c.x2, line.x2);
        merged = true;
      }
    }
    if (merged) {
      c.y2 = std::min(c.y2, line.y2);
      // A piece cut by the window keeps the merged line at the window too, so
      // that its figure is held back with the rest of it.
      c.border = ((c.border | line.border) & ~(kBorderCut1 | kBorderCut2)) | (c.border & kBorderCut1) | end2_cut;
    } else {
      runtime::add_item(output, &c, "proclin--4");
      c = line;
    }
  }
  runtime::add_item(output, &c, "proclin--5");
}

void connect_error_vertices(int32_t lines, int32_t vertices) {
  // The lines are read once, and their ends added at once; nothing below
  // changes the lines.
  const std::vector<ERROR_LINE> all_lines = read_all<ERROR_LINE>(lines, "convert--2");
  const int32_t n = int32_t(all_lines.size());
  {
    std::vector<ERROR_VERTEX> ends;
    ends.reserve(size_t(n) * 2);
    for (int32_t k = 1; k <= n; ++k) {
      const ERROR_LINE& line = all_lines[size_t(k - 1)];
      const int32_t flag = line.border & ~(kBorderCut1 | kBorderCut2);
      ends.push_back({line.x1, line.y1, 2 * k - 1, 2 * k, 0, flag | (line.border & kBorderCut1 ? kBorderCut1 : 0)});
      ends.push_back({line.x2, line.y2, 2 * k, 2 * k - 1, 0, flag | (line.border & kBorderCut2 ? kBorderCut1 : 0)});
    }
    if (!ends.empty()) runtime::add_items(vertices, int32_t(ends.size()), ends.data(), "convert--3");
  }
  sort_error_vertices_by_position(vertices);
  // Ends at one point pair in order; an end that the window cut pairs with
  // none: the lines of two errors that the window cut where their rounded
  // cuts fall together are no figure, each goes on beyond the window.
  // A folded line's ends pair first with the ends of other lines at their
  // point, so that the V goes out along the fold and back.
  int32_t count = runtime::number_of_items(vertices, "convert--5");
  std::vector<std::pair<ERROR_VERTEX, int32_t>> here;
  // The far end of the line of an end.
  auto far_end = [&](const ERROR_VERTEX& v) {
    const int32_t at = (v.number + 1) / 2 - 1;
    if (at < 0 || at >= n) runtime::abort_run("Internal error convert--13");
    const ERROR_LINE& line = all_lines[size_t(at)];
    return v.number % 2 ? std::pair{line.x2, line.y2} : std::pair{line.x1, line.y1};
  };
  // Whether the line of end a lies along the line of end b from their point:
  // no longer, the same way, and its far end no more than a unit from b's.
  auto lies_along = [&](const ERROR_VERTEX& a, const ERROR_VERTEX& b) {
    const auto [ax, ay] = far_end(a);
    const auto [bx, by] = far_end(b);
    const double ux = double(ax) - a.x, uy = double(ay) - a.y, vx = double(bx) - b.x, vy = double(by) - b.y;
    const double la = ux * ux + uy * uy, lb = vx * vx + vy * vy;
    return la > 0 && la <= lb && ux * vx + uy * vy > 0 && std::fabs(ux * vy - uy * vx) <= std::sqrt(lb);
  };
  // The ends at one point by kind, and the order they pair in: kept from
  // point to point.
  std::vector<size_t> folded, plain, order;
  auto pair_up = [&] {
    // At the end of the pass, a seam the panels on its two sides cut with
    // their own rounding can leave, beside a held piece, a short one of the
    // same error edge on a carrier a unit off, which overlaps it from their
    // common end.  Where the ends at a point do not pair up and the longer
    // piece goes on straight in a piece beyond the seam, the short one pairs
    // with none.  (Without a piece going on straight, the two are the legs
    // of a thin V, as in one panel.)
    auto straight_on = [&](size_t j, size_t k) {
      const auto [ax, ay] = far_end(here[j].first);
      const double ux = double(ax) - here[j].first.x, uy = double(ay) - here[j].first.y;
      for (size_t m = 0; m < here.size(); ++m) {
        if (m == j || m == k) continue;
        const auto [bx, by] = far_end(here[m].first);
        const double vx = double(bx) - here[m].first.x, vy = double(by) - here[m].first.y;
        const double l = std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
        if (l > 0 && (ux * vx + uy * vy) / l < -0.9999) return true;
      }
      return false;
    };
    if (joining_held_pieces && here.size() % 2 == 1 && here.size() >= 3) {
      for (size_t k = 0; k < here.size(); ++k) {
        bool along = false;
        for (size_t j = 0; j < here.size() && !along; ++j)
          along = j != k && !(here[k].first.clip & kFoldedLine) && lies_along(here[k].first, here[j].first) &&
                  !(lies_along(here[j].first, here[k].first) && j > k) && straight_on(j, k);
        if (along) {
          here.erase(here.begin() + std::ptrdiff_t(k));
          break;
        }
      }
    }
    folded.clear();
    plain.clear();
    order.clear();
    for (size_t k = 0; k < here.size(); ++k) (here[k].first.clip & kFoldedLine ? folded : plain).push_back(k);
    if (joining_held_pieces && folded.empty() && here.size() >= 4 && here.size() % 2 == 0) {
      // Two errors whose lines the seam cut at one rounded point: each held
      // piece goes on to the piece beyond the seam that goes on most nearly
      // straight, not back along the piece beside it.  (Where the ends do
      // not pair up, one of them is a figure's own end, and the order
      // pairs them as in one panel.)
      std::vector<std::pair<double, std::pair<size_t, size_t>>> pairs;
      std::vector<std::pair<double, double>> way(here.size());
      for (size_t k = 0; k < here.size(); ++k) {
        const auto [x, y] = far_end(here[k].first);
        const double ux = double(x) - here[k].first.x, uy = double(y) - here[k].first.y;
        const double l = std::sqrt(ux * ux + uy * uy);
        way[k] = l > 0 ? std::pair{ux / l, uy / l} : std::pair{0.0, 0.0};
      }
      for (size_t k = 0; k < here.size(); ++k)
        for (size_t j = k + 1; j < here.size(); ++j)
          pairs.push_back({way[k].first * way[j].first + way[k].second * way[j].second, {k, j}});
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<uint8_t> taken(here.size(), 0);
      for (const auto& [c, kj] : pairs)
        if (!taken[kj.first] && !taken[kj.second]) {
          taken[kj.first] = taken[kj.second] = 1;
          order.insert(order.end(), {kj.first, kj.second});
        }
    } else if (folded.empty() || plain.empty()) {
      for (size_t k = 0; k < here.size(); ++k) order.push_back(k);
    } else {
      const size_t both = std::min(folded.size(), plain.size());
      for (size_t k = 0; k < both; ++k) order.insert(order.end(), {plain[k], folded[k]});
      for (size_t k = both; k < folded.size(); ++k) order.push_back(folded[k]);
      for (size_t k = both; k < plain.size(); ++k) order.push_back(plain[k]);
    }
    for (size_t k = 0; k + 1 < order.size(); k += 2) {
      ERROR_VERTEX &a = here[order[k]].first, &b = here[order[k + 1]].first;
      // The end paired with a line beyond the window goes on there.
      if ((a.clip | b.clip) & kOutsideEnd) continue;
      a.other_link = b.number;
      b.other_link = a.number;
      runtime::set_item(vertices, here[order[k]].second, &a, "convert--8");
      runtime::set_item(vertices, here[order[k + 1]].second, &b, "convert--9");
    }
    here.clear();
  };
  // The ends in their sorted order, read at once: the pairing writes back
  // only ends it has read already.
  const std::vector<ERROR_VERTEX> sorted = read_all<ERROR_VERTEX>(vertices, "convert--6");
  if (int32_t(sorted.size()) != count) runtime::abort_run("Internal error convert--6");
  for (int32_t i = 0; i < count; ++i) {
    const ERROR_VERTEX& v = sorted[size_t(i)];
    if (!here.empty() && (here[0].first.x != v.x || here[0].first.y != v.y)) pair_up();
    if (v.clip & kBorderCut1) continue;
    // A line beyond the window holds one place at its end.
    if ((v.clip & kOutsideEnd) && v.number % 2 == 0) continue;
    here.push_back({v, i});
  }
  pair_up();
  if (!joining_held_pieces) return;
  // The panels on the two sides of a seam each cut an oblique error line
  // with their own rounding: held pieces whose free ends lie one unit apart
  // along a seam go on from one another.
  std::vector<std::pair<ERROR_VERTEX, int32_t>> free_ends;
  for (int32_t i = 0; i < count; ++i) {
    ERROR_VERTEX v;
    runtime::get_item(vertices, i, &v, "convert--10");
    if (v.other_link == 0 && !(v.clip & kOutsideEnd)) free_ends.push_back({v, i});
  }
  auto key = [](int32_t x, int32_t y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); };
  std::unordered_map<uint64_t, std::vector<size_t>> at;
  for (size_t k = 0; k < free_ends.size(); ++k) at[key(free_ends[k].first.x, free_ends[k].first.y)].push_back(k);
  // Joins free ends k and partner: each goes on in the other.
  auto link_ends = [&](size_t k, size_t partner, const char* where_k, const char* where_partner) {
    ERROR_VERTEX& a = free_ends[k].first;
    ERROR_VERTEX& b = free_ends[partner].first;
    a.other_link = b.number;
    b.other_link = a.number;
    runtime::set_item(vertices, free_ends[k].second, &a, where_k);
    runtime::set_item(vertices, free_ends[partner].second, &b, where_partner);
  };
  for (size_t k = 0; k < free_ends.size(); ++k) {
    ERROR_VERTEX& a = free_ends[k].first;
    if (a.other_link != 0) continue;
    for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
      if ((dx < 0 && a.x == INT32_MIN) || (dx > 0 && a.x == INT32_MAX) || (dy < 0 && a.y == INT32_MIN) ||
          (dy > 0 && a.y == INT32_MAX))
        continue;
      auto it = at.find(key(a.x + dx, a.y + dy));
      if (it == at.end()) continue;
      size_t partner = free_ends.size();
      for (size_t j : it->second)
        if (free_ends[j].first.other_link == 0 && free_ends[j].first.number != a.line_link) {
          partner = j;
          break;
        }
      if (partner == free_ends.size()) continue;
      link_ends(k, partner, "convert--11", "convert--12");
      break;
    }
  }
  // A panel merges the lines of one error edge whose rounded ends put them
  // on carriers a fraction of a unit apart, and cuts the merged line where
  // one of them crosses the seam; the panel across may cut it where the
  // other does.  The two pieces' free ends then lie a few units apart on the
  // seam (the more, the flatter the edge crosses it), each on the other's
  // line within the carriers' distance and the rounding of the cuts: the
  // pieces, leaving the seam to its two sides along one line, go on from
  // one another.  Ends further apart along the seam than the writer's grid
  // stay apart.
  constexpr double kCarrierSlack = 1.5;
  const int64_t along_seam = std::max<int32_t>(2, error_snap_grid());
  std::unordered_map<int32_t, std::vector<size_t>> on_x, on_y;
  for (size_t k = 0; k < free_ends.size(); ++k)
    if (free_ends[k].first.other_link == 0) {
      on_x[free_ends[k].first.x].push_back(k);
      on_y[free_ends[k].first.y].push_back(k);
    }
  // How far end b lies off the line of end a's piece, or -1 where the two
  // pieces do not leave the seam line through them to its two sides, back
  // to back; `vertical` names the seam's way.
  auto off_line = [&](const ERROR_VERTEX& a, const ERROR_VERTEX& b, bool vertical) {
    const auto [ax, ay] = far_end(a);
    const auto [bx, by] = far_end(b);
    const double side_a = vertical ? double(ax) - a.x : double(ay) - a.y;
    const double side_b = vertical ? double(bx) - b.x : double(by) - b.y;
    if (side_a == 0 || side_b == 0 || (side_a > 0) == (side_b > 0)) return -1.0;
    const double ux = double(ax) - a.x, uy = double(ay) - a.y, vx = double(bx) - b.x, vy = double(by) - b.y;
    const double la = std::sqrt(ux * ux + uy * uy), lb = std::sqrt(vx * vx + vy * vy);
    if ((ux * vx + uy * vy) / (la * lb) > -0.999) return -1.0;
    const double wx = double(b.x) - a.x, wy = double(b.y) - a.y;
    return std::max(std::fabs(ux * wy - uy * wx) / la, std::fabs(vx * wy - vy * wx) / lb);
  };
  for (size_t k = 0; k < free_ends.size(); ++k) {
    ERROR_VERTEX& a = free_ends[k].first;
    if (a.other_link != 0) continue;
    size_t partner = free_ends.size();
    double best = kCarrierSlack;
    for (const bool vertical : {true, false}) {
      const std::vector<size_t>& seam = vertical ? on_x[a.x] : on_y[a.y];
      for (size_t j : seam) {
        const ERROR_VERTEX& b = free_ends[j].first;
        if (j == k || b.other_link != 0 || b.number == a.line_link) continue;
        const int64_t apart = vertical ? std::llabs(int64_t(b.y) - a.y) : std::llabs(int64_t(b.x) - a.x);
        if (apart == 0 || apart > along_seam) continue;
        const double off = off_line(a, b, vertical);
        if (off >= 0 && off <= best) best = off, partner = j;
      }
    }
    if (partner == free_ends.size()) continue;
    link_ends(k, partner, "convert--14", "convert--15");
  }
}

void filter_error_lines(int32_t lines, int32_t vertices) {
  int32_t scratch = runtime::create_virtual_array("ERROR_LINES_SCRATCH", kErrorLineBytes);
  process_error_lines(lines, scratch);
  // The accumulated lines of a pass are protected from the panel marks; they
  // take the merged lines all the same.
  bool kept = runtime::is_virtual_array_protected(lines);
  if (kept) runtime::unprotect_virtual_array(lines, "filterr--2");
  runtime::move_virtual_array(lines, scratch, "filterr--1");
  if (kept) runtime::protect_virtual_array(lines, "filterr--3");
  // A folded line is the two legs it was written as again.
  const int32_t merged = runtime::number_of_items(lines, "filterr--4");
  for (int32_t i = 0; i < merged; ++i) {
    ERROR_LINE line;
    runtime::get_item(lines, i, &line, "filterr--5");
    if (line.border & kFoldedLine) runtime::add_item(lines, &line, "filterr--6");
  }
  connect_error_vertices(lines, vertices);
  sort_error_vertices_by_number(vertices);
}

void output_error_figure(const CheckLayer& layer, int16_t operation, std::vector<int32_t>& xy, int border,
                         int32_t minimum_length, int32_t accumulation, bool ring) {
  int32_t n = int32_t(xy.size() / 2);
  const int32_t grid = error_snap_grid();
  auto tiny = [&](int32_t i) {
    return std::llabs(int64_t(xy[2 * i + 2]) - xy[2 * i]) <= grid &&
           std::llabs(int64_t(xy[2 * i + 3]) - xy[2 * i + 1]) <= grid;
  };
  // A figure held for the end of the pass is a piece of the figure that the
  // pass's pieces join into, and keeps its points: the tiny legs of that
  // figure are its own, and are stretched when it is written.  (A piece of
  // a slanted line that a seam cut a few units from its end, stretched
  // here, lay off the line, and the joined figure measured its bend as a
  // corner.)
  const bool held = accumulation && border;
  // A figure the window cut goes on beyond it: its legs are the ends of a
  // larger error, which the pieces beyond go on from, however short they
  // are here (both legs of a V whose point lies just beyond a seam).
  const bool cut = border & kBorderCut1;
  if (grid > 0 && n == 3 && tiny(0) && tiny(1) && !cut && !held) {
    // Two tiny legs: keep the longer one.
    auto length2 = [&](int32_t i) {
      double dx = double(xy[2 * i + 2]) - xy[2 * i], dy = double(xy[2 * i + 3]) - xy[2 * i + 1];
      return dx * dx + dy * dy;
    };
    if (length2(1) > length2(0)) xy.erase(xy.begin(), xy.begin() + 2);
    else xy.resize(4);
    n = 2;
  }
  if (grid > 0 && n == 2 && tiny(0) && !held) {
    int64_t dx = std::llabs(int64_t(xy[2]) - xy[0]), dy = std::llabs(int64_t(xy[3]) - xy[1]);
    int axis = dx >= dy ? 0 : 1;
    if (xy[2 + axis] >= xy[axis]) xy[2 + axis] = xy[axis] + grid;
    else xy[axis] = xy[2 + axis] + grid;
  }
  // A figure held for the end of the pass, or too short to report, is not
  // an error yet: only the figures written are counted.
  if (held) {
    if (folded_figure(n, xy)) {
      for (int32_t i = 1; i < n; ++i) {
        ERROR_LINE line = make_error_line(xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
        line.border = kFoldedLine;
        runtime::add_item(accumulation, &line, "relinerr--2");
      }
    } else {
      // A leg that goes back along the leg before it on the same carrier is
      // marked, and so is every other leg after it that turns back again.
      bool back = false;
      ERROR_LINE previous{};
      for (int32_t i = 1; i < n; ++i) {
        ERROR_LINE line = make_error_line(xy[2 * i - 2], xy[2 * i - 1], xy[2 * i], xy[2 * i + 1]);
        if (i > 1 && line.dx == previous.dx && line.dy == previous.dy &&
            line.displacement == previous.displacement) {
          // On one carrier, the legs turn back where they meet (each leg's
          // end 1 is its upper end, so compare the way they run).
          const int64_t ux = int64_t(xy[2 * i - 2]) - xy[2 * i - 4], uy = int64_t(xy[2 * i - 1]) - xy[2 * i - 3];
          const int64_t vx = int64_t(xy[2 * i]) - xy[2 * i - 2], vy = int64_t(xy[2 * i + 1]) - xy[2 * i - 1];
          if (ux * vx + uy * vy < 0) back = !back;
        }
        previous = line;
        line.border = back ? kRetracedLine : 0;
        runtime::add_item(accumulation, &line, "relinerr--3");
      }
    }
    return;
  }
  if (minimum_length && !(writing_joined_figures ? joined_polyline_long_enough(minimum_length, n, xy.data())
                                              : polyline_long_enough(minimum_length, n, xy.data())))
    return;
  count_operation_errors(operation, 1, 0, "outvert--1");
  if (!checker_services.output_figure) return;
  // Two parts of an error along one edge whose rounded ends differ lie on
  // two carriers (a line keeps the carrier of its ends before the window cut
  // it), and the window can cut both to the same piece, or to pieces on one
  // line once the writer has snapped their ends: joined at their uncut end,
  // the figure turns back along itself, and the writer's reduction, which
  // takes out every point between legs on one line, would take away the
  // part it retraces (all of a figure that is only that).  The figure is
  // written in items that part where, on the writer's grid, it turns back.
  const int32_t snap = engine::output_snap_grid();
  std::vector<int32_t> snapped;
  if (snap > 1) {
    snapped = xy;
    for (int32_t& v : snapped) v = engine::snap_value(v, snap);
  }
  const int32_t* on_grid = snap > 1 ? snapped.data() : xy.data();
  auto at = [&](int32_t k, int axis) { return int64_t(on_grid[2 * k + axis]); };
  auto same = [&](int32_t a, int32_t b) { return at(a, 0) == at(b, 0) && at(a, 1) == at(b, 1); };
  auto turns_back = [&](int32_t start, int32_t k) {
    int32_t a = k - 1, b = k + 1;
    while (a > start && same(a, k)) --a;
    while (b < n - 1 && same(b, k)) ++b;
    if (same(a, k) || same(b, k)) return false;
    const int64_t ux = at(k, 0) - at(a, 0), uy = at(k, 1) - at(a, 1);
    const int64_t vx = at(b, 0) - at(k, 0), vy = at(b, 1) - at(k, 1);
    return __int128(ux) * vy == __int128(uy) * vx && __int128(ux) * vx + __int128(uy) * vy < 0;
  };
  for (int32_t start = 0, legs = 0; start < n - 1; start += legs) {
    legs = std::min(kMaxFigureLegs, n - 1 - start);
    for (int32_t k = start + 1; k < start + legs; ++k)
      if (turns_back(start, k)) {
        legs = k - start;
        break;
      }
    // The items after the first go on with the same error.
    if (start > 0 && checker_services.continue_figure) checker_services.continue_figure();
    checker_services.output_figure(ring ? 4 : 5, layer.editor_layer, operation, layer.index, legs + 1,
                                   xy.data() + 2 * start, "outvert--2");
  }
}

void output_error_vertices(const CheckLayer& layer, int16_t operation, int32_t vertices, int32_t minimum_length,
                           int32_t accumulation) {
  if (runtime::item_size(vertices, "outvert--5") != kErrorVertexBytes) {
    runtime::print_log("Call to output_error_vertices for virtual array %d, %s\n", int(vertices),
                       runtime::describe_virtual_array(vertices, 0));
    runtime::print_log("This is not an error vertex file--it is composed of %d byte items\n",
                       runtime::item_size(vertices, "outvert--5"));
    runtime::abort_run("Internal error outvert--6");
  }
  std::vector<ERROR_VERTEX> v = read_error_vertices(vertices);
  const int32_t n = int32_t(v.size()) - 1;
  std::vector<uint8_t> visited(v.size(), 0);
  std::vector<int32_t> xy;
  // Walks a figure from `start` along error lines and the joints between
  // them; an open figure ends at a free end, a ring back at its start (whose
  // point then ends the figure again).
  auto walk = [&](int32_t start, bool ring) {
    xy.assign({v[size_t(start)].x, v[size_t(start)].y});
    visited[size_t(start)] = 1;
    int border = v[size_t(start)].clip;
    for (int32_t at = start;;) {
      int32_t next = v[size_t(at)].line_link;
      if (next < 1 || next > n || visited[size_t(next)])
        runtime::abort_run("Internal error %s", ring ? "outvert--13" : "outvert--10");
      visited[size_t(next)] = 1;
      xy.push_back(v[size_t(next)].x);
      xy.push_back(v[size_t(next)].y);
      border |= v[size_t(next)].clip;
      int32_t other = v[size_t(next)].other_link;
      if (ring ? other == start : other == 0) break;
      if (other < 1 || other > n) runtime::abort_run("Internal error %s", ring ? "outvert--14" : "outvert--11");
      if (visited[size_t(other)]) runtime::abort_run("Internal error %s", ring ? "outvert--15" : "outvert--12");
      visited[size_t(other)] = 1;
      border |= v[size_t(other)].clip;
      at = other;
    }
    output_error_figure(layer, operation, xy, border, minimum_length, accumulation, ring);
  };
  // The marks of lines beyond the window are no figures.
  for (int32_t k = 1; k <= n; ++k)
    if (v[size_t(k)].clip & kOutsideEnd) visited[size_t(k)] = 1;
  // Open figures first, from each free end in number order; what is left lies
  // on rings.
  for (int32_t start = 1; start <= n; ++start)
    if (!visited[size_t(start)] && v[size_t(start)].other_link == 0) walk(start, false);
  for (int32_t start = 1; start <= n; ++start)
    if (!visited[size_t(start)]) walk(start, true);
  for (int32_t k = 1; k <= n; ++k)
    if (!visited[size_t(k)]) runtime::abort_run("Internal error outvert--16");
  runtime::reduce_virtual_array_buffers("after output_error_vertices");
}

void linesout(const CheckLayer& layer, int16_t operation, int32_t lines, int32_t minimum_length, int stage) {
  if (!lines || runtime::number_of_items(lines, "linesout--1") == 0) return;
  int32_t accumulation = 0;
  if (stage == 1 && minimum_length > 0) {
    std::vector<AccumulationEntry>& table = checker_state.accumulation;
    if (size_t(layer.index) >= table.size()) table.resize(size_t(layer.index) + 1);
    AccumulationEntry& entry = table[size_t(layer.index)];
    if (!entry.array) {
      std::string name = "ACCUM_" + layer.name;
      entry.array = runtime::create_virtual_array_with_mark(name.c_str(), kErrorLineBytes, 0);
      runtime::protect_virtual_array(entry.array, "linesout--2");
      entry.operation = operation;
    }
    accumulation = entry.array;
  }
  sort_error_lines(lines);
  int32_t vertices = runtime::create_virtual_array("ERROR_VERTICES", kErrorVertexBytes);
  joining_held_pieces = stage == 2;
  filter_error_lines(lines, vertices);
  joining_held_pieces = false;
  writing_joined_figures = stage == 2;
  output_error_vertices(layer, operation, vertices, minimum_length, accumulation);
  writing_joined_figures = false;
  runtime::release_virtual_array(vertices, "linesout--3");
}

void logerr(int16_t operation, int order, const ERROR_SIDE_HEADER& header1, const int32_t side1[4],
            const ERROR_SIDE_HEADER& header2, const int32_t side2[4]) {
  if (!checker_state.error_log) return;
  ERROR_LOG item{};
  item.operation = operation;
  std::memcpy(item.side1, side1, sizeof item.side1);
  std::memcpy(item.side2, side2, sizeof item.side2);
  item.header1 = header1;
  item.header2 = header2;
  order_side(item.side1);
  order_side(item.side2);
  bool exchange = order == 2 || (order == 0 && side_order(item.side2, item.side1) < 0);
  if (exchange) {
    std::swap(item.side1, item.side2);
    std::swap(item.header1, item.header2);
  }
  runtime::add_item(checker_state.error_log, &item, "logerr--1");
}

void print_error_log() {
  int32_t log = checker_state.error_log;
  int stream = runtime::run.log_stream;
  if (!log || !stream || !runtime::is_text_write_open(stream)) return;
  int32_t n = runtime::number_of_items(log, "prerrlog--1");
  if (n == 0) return;
  sort_error_log(log);
  runtime::write_text_stream(stream,
                             "\n     Involved sides for Spacing, Width, and Notch errors, sorted by rule,\nthen by "
                             "side in 1st layer, top to bottom, left to right, then by side in 2nd\nlayer (or 2nd "
                             "side if same layer).\n\n");
  const double scale = engine::input_pass.output_scale;
  ERROR_LOG previous{};
  long number = 0;
  for (int32_t i = 0; i < n; ++i) {
    ERROR_LOG item;
    runtime::get_item(log, i, &item, "prerrlog--2");
    if (i == 0 || item.operation != previous.operation) {
      if (checker_services.print_action) checker_services.print_action(int16_t(item.operation));
      runtime::write_text_stream(stream, "\n");
    } else if (std::memcmp(&item, &previous, sizeof item) == 0) {
      continue;
    }
    previous = item;
    ++number;
    runtime::write_text_stream(
        stream, "%ld: %ld (%10.4f,%10.4f)-(%10.4f,%10.4f) <-> %ld (%10.4f,%10.4f)-(%10.4f,%10.4f)\n", number,
        long(item.header1.header.polygon_number), item.side1[0] * scale, item.side1[1] * scale,
        item.side1[2] * scale, item.side1[3] * scale, long(item.header2.header.polygon_number),
        item.side2[0] * scale, item.side2[1] * scale, item.side2[2] * scale, item.side2[3] * scale);
    auto direction = [](const int32_t s[4], double& x, double& y) {
      int64_t dx = int64_t(s[2]) - s[0], dy = int64_t(s[3]) - s[1];
      int64_t g = std::gcd(dx, dy);
      if (g != 0) dx /= g, dy /= g;
      x = double(dx), y = double(dy);
    };
    double ax, ay, bx, by;
    direction(item.side1, ax, ay);
    direction(item.side2, bx, by);
    double norm = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
    double c = norm > 0 ? (ax * bx + ay * by) / norm : 1.0;
    c = std::clamp(c, -1.0, 1.0);
    runtime::write_text_stream(stream, "Angle = %8.4lf\n\n", std::acos(c) * 180.0 / M_PI);
  }
}

void findserl(FIGURE_RECORD* out, int32_t figures, int32_t polygon_number) {
  int32_t count = runtime::number_of_items(figures, "findserl--1");
  int32_t lo = -1, hi = std::min(polygon_number + 1, count);
  while (hi - lo > 1) {
    int32_t mid = lo + (hi - lo) / 2;
    FIGURE_RECORD r;
    runtime::get_item(figures, mid, &r, "findserl--3");
    if (r.polygon_number == polygon_number) {
      *out = r;
      return;
    }
    if (r.polygon_number < polygon_number) lo = mid;
    else hi = mid;
  }
  runtime::print_log_and_console("Cannot find id=%ld in figures.\n", long(polygon_number));
  runtime::abort_run("Internal error findserl--2");
}

}  // namespace checker
