#include "verify/engine/rules/decide.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/grid.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/rules/layerops.h"
#include "verify/engine/rules/output.h"
#include "verify/engine/rules/prlist.h"
#include "verify/engine/rules/shapes.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

LAYER_STATUS& st(int32_t layer) { return layer_status(layer); }

std::vector<FRACTURE_LINE> read_all_lines(int32_t array) {
  std::vector<FRACTURE_LINE> lines(size_t(runtime::number_of_items_or_zero(array)));
  if (!lines.empty())
    runtime::get_items(array, 0, int32_t(lines.size()), lines.data(), int32_t(lines.size()), "dotext--1");
  return lines;
}

void early_separation(const rf::Action& a, const rf::LayerId& kept) {
  if (a.early_separation && kept.last_pass > driver.current_pass) separate_layer_output(a.out_layer);
}

// The connection number of the topmost, then leftmost, figure of the layer
// in the panel under work; 0 when the layer has none.
int32_t topmost_connection(int32_t layer) {
  const std::vector<FRACTURE_LINE> lines = read_all_lines(st(layer).FL);
  const FRACTURE_LINE* best = nullptr;
  for (const FRACTURE_LINE& l : lines) {
    if (l.text_number != 0) continue;
    if (!best || l.y_top > best->y_top || (l.y_top == best->y_top && l.x_top < best->x_top)) best = &l;
  }
  return best ? best->connect_number : 0;
}

// Gives every line of the array the layer.
void set_lines_layer(int32_t lines, int32_t layer) {
  std::vector<FRACTURE_LINE> all = read_all_lines(lines);
  for (FRACTURE_LINE& l : all) l.layer = int16_t(layer);
  if (!all.empty()) runtime::set_items(lines, 0, int32_t(all.size()), all.data(), "dosnap--4");
}

uint64_t point_key(int32_t x, int32_t y) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(y); }

bool slanted(const FRACTURE_LINE& l) {
  return l.text_number == 0 && l.x_top != l.x_bottom && l.y_top != l.y_bottom;
}

// Whether two arrays of lines draw the same edges, whatever their order.
bool same_figures(std::vector<FRACTURE_LINE> a, std::vector<FRACTURE_LINE> b) {
  if (a.size() != b.size()) return false;
  auto key = [](const FRACTURE_LINE& l) { return std::tuple(l.y_top, l.x_top, l.y_bottom, l.x_bottom, l.side); };
  auto by_key = [&](const FRACTURE_LINE& p, const FRACTURE_LINE& q) { return key(p) < key(q); };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  return std::equal(a.begin(), a.end(), b.begin(), [&](const FRACTURE_LINE& p, const FRACTURE_LINE& q) {
    return key(p) == key(q);
  });
}

// The lines of the layer that this panel snaps.  In a cell of several
// panels a figure that reaches out of the panel window goes on where the
// panel cannot see, and the far end of a cut edge decides where the edge
// lies once snapped; a figure near the window's edge may be snapped across
// it, where the panel writes nothing.  Such a figure is left to the repass
// of the pass, which reads it whole.  The pieces of one figure are told by
// their connection number and by the points they share.  Figures within
// two grid steps of each other go together: once snapped, the filter of
// the output may take them up together within its tolerance.
std::vector<FRACTURE_LINE> lines_to_snap(int32_t layer, int32_t operation, int32_t grid) {
  std::vector<FRACTURE_LINE> lines = read_all_lines(st(layer).FL);
  std::erase_if(lines, [](const FRACTURE_LINE& l) { return l.text_number != 0; });
  if (operation <= 0 || driver.repass_number != 0 || panel_is_whole_cell()) return lines;
  const size_t n = lines.size();
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t(0));
  auto find = [&](size_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  auto unite = [&](size_t a, size_t b) {
    a = find(a), b = find(b);
    if (a == b) return false;
    parent[b] = a;
    return true;
  };
  std::unordered_map<uint64_t, size_t> first_at;
  std::unordered_map<int32_t, size_t> first_of;
  auto join = [&](auto& first, auto key, size_t k) {
    const auto [at, fresh] = first.try_emplace(key, k);
    if (!fresh) unite(at->second, k);
  };
  for (size_t k = 0; k < n; ++k) {
    join(first_of, lines[k].connect_number, k);
    join(first_at, point_key(lines[k].x_top, lines[k].y_top), k);
    join(first_at, point_key(lines[k].x_bottom, lines[k].y_bottom), k);
  }
  struct Box {
    int64_t left = INT64_MAX, right = INT64_MIN, top = INT64_MIN, bottom = INT64_MAX;
    size_t group = 0;
  };
  std::vector<Box> boxes;
  const int64_t near = 2 * int64_t(grid);
  for (bool merged = true; merged;) {
    boxes.assign(n, Box{});
    for (size_t k = 0; k < n; ++k) {
      Box& b = boxes[find(k)];
      const int64_t x_top = lines[k].x_top, x_bottom = lines[k].x_bottom;
      const int64_t y_top = lines[k].y_top, y_bottom = lines[k].y_bottom;
      b.left = std::min({b.left, x_top, x_bottom});
      b.right = std::max({b.right, x_top, x_bottom});
      b.top = std::max(b.top, y_top);
      b.bottom = std::min(b.bottom, y_bottom);
      b.group = find(k);
    }
    std::vector<Box> groups;
    for (size_t k = 0; k < n; ++k)
      if (find(k) == k) groups.push_back(boxes[k]);
    std::sort(groups.begin(), groups.end(), [](const Box& a, const Box& b) { return a.left < b.left; });
    merged = false;
    for (size_t i = 0; i < groups.size(); ++i)
      for (size_t j = i + 1; j < groups.size() && groups[j].left <= groups[i].right + near; ++j)
        if (groups[j].bottom <= groups[i].top + near && groups[i].bottom <= groups[j].top + near)
          merged = unite(groups[i].group, groups[j].group) || merged;
  }
  const int32_t* w = panel.panel_window;
  const int32_t* clip = panel.output_clip_window;
  std::vector<FRACTURE_LINE> here;
  std::vector<int32_t> deferred;
  for (size_t k = 0; k < n; ++k) {
    const Box& b = boxes[find(k)];
    const bool read_whole = b.left > w[0] && b.right < w[1] && b.top < w[2] && b.bottom > w[3];
    const bool alone = b.left - near > clip[0] && b.right + near < clip[1] && b.top + near < clip[2] &&
                       b.bottom - near > clip[3];
    if (read_whole && alone) {
      here.push_back(lines[k]);
    } else if (b.left < w[1] && b.right > w[0] && b.bottom < w[2] && b.top > w[3]) {
      deferred.push_back(int32_t(lines[k].connect_number));
    }
  }
  std::sort(deferred.begin(), deferred.end());
  deferred.erase(std::unique(deferred.begin(), deferred.end()), deferred.end());
  for (int32_t connection : deferred) defer_to_repass(operation, layer, connection);
  return here;
}

// Joins again the pieces of a slanted edge that panel edges cut when the
// layer was stored.  Where one piece ends and the next begins, the edge was
// rounded onto the internal grid across the panel edge, in each panel on
// its own: the point is no vertex of the figure, the two ends may lie apart
// along the panel edge (far, for an edge that runs nearly along it), and
// near a panel corner the filter may have taken two cuts for one point,
// within its tolerance.  Snapping such a point would bend the edge.  A line
// is joined with the one that goes on below its lower end when each is the
// only slanted line with the inside on the same side that ends or begins
// that near (or the only one of them that ends or begins exactly there, or
// else the only one in line), and both ends lie within the filter's
// tolerance of the edge from the first's top to the second's bottom.
void join_cut_lines(std::vector<FRACTURE_LINE>& lines) {
  constexpr int32_t kSlack = 2;
  const double tolerance = 2.0 * std::max(get_filter_tolerance(), 1) + kSlack;
  // The ends of the slanted lines by row (y, then x) and by column (x,
  // then y); an entry stands while its line still ends there.
  struct End {
    int32_t a, b;
    size_t line;
    bool operator<(const End& o) const { return a != o.a ? a < o.a : b < o.b; }
  };
  std::vector<End> tops_by_row, tops_by_column, bottoms_by_row, bottoms_by_column;
  for (size_t i = 0; i < lines.size(); ++i)
    if (slanted(lines[i])) {
      const FRACTURE_LINE& l = lines[i];
      tops_by_row.push_back({l.y_top, l.x_top, i});
      tops_by_column.push_back({l.x_top, l.y_top, i});
      bottoms_by_row.push_back({l.y_bottom, l.x_bottom, i});
      bottoms_by_column.push_back({l.x_bottom, l.y_bottom, i});
    }
  for (auto* v : {&tops_by_row, &tops_by_column, &bottoms_by_row, &bottoms_by_column})
    std::sort(v->begin(), v->end());
  std::vector<size_t> into(lines.size());
  std::iota(into.begin(), into.end(), size_t(0));
  std::vector<uint8_t> gone(lines.size(), 0);
  auto owner = [&](size_t k) {
    while (into[k] != k) k = into[k];
    return k;
  };
  // The lines with a top (or bottom) near (x, y) in the direction of the
  // line given: on a row near y within the slack that a rounding of y by
  // the tolerance moves x along the line, or on a column near x likewise.
  auto near = [&](bool top, int32_t x, int32_t y, const FRACTURE_LINE& along, std::vector<size_t>* found) {
    found->clear();
    const double ex = std::fabs(double(along.x_bottom) - along.x_top);
    const double ey = std::fabs(double(along.y_bottom) - along.y_top);
    auto look = [&](const std::vector<End>& ends, int32_t a, int32_t b, double spread, bool row) {
      const int64_t reach = int64_t(std::min(spread, 1e9)) + kSlack;
      const int32_t low = int32_t(std::max<int64_t>(INT32_MIN, int64_t(b) - reach));
      const int64_t high = int64_t(b) + reach;
      for (int64_t line = int64_t(a) - kSlack; line <= int64_t(a) + kSlack; ++line) {
        if (line < INT32_MIN || line > INT32_MAX) continue;
        const End from{int32_t(line), low, 0};
        for (auto at = std::lower_bound(ends.begin(), ends.end(), from);
             at != ends.end() && at->a == line && at->b <= high; ++at) {
          const size_t k = owner(at->line);
          if (gone[k]) continue;
          const FRACTURE_LINE& c = lines[k];
          const int32_t cx = top ? c.x_top : c.x_bottom, cy = top ? c.y_top : c.y_bottom;
          if ((row ? cy : cx) != at->a || (row ? cx : cy) != at->b) continue;
          if (std::find(found->begin(), found->end(), k) == found->end()) found->push_back(k);
        }
      }
    };
    look(top ? tops_by_row : bottoms_by_row, y, x, tolerance * ex / ey, true);
    look(top ? tops_by_column : bottoms_by_column, x, y, tolerance * ey / ex, false);
  };
  std::vector<size_t> found;
  constexpr size_t kNone = SIZE_MAX;
  // Only a line with the inside on the same side may go on from another: the
  // ends of the two edges of a thin figure cut at one place lie that near.
  auto alike = [&](const FRACTURE_LINE& l) {
    std::erase_if(found, [&](size_t k) { return lines[k].side != l.side || lines[k].layer != l.layer; });
  };
  // Where two cuts of an edge lie that near, by a panel corner, the piece
  // between them is a few units long and the piece beyond it ends near as
  // well: of the lines near, the one that begins (or ends) exactly at the
  // point goes on from it, when it is the only one.
  auto exactly_at = [&](bool top, int32_t x, int32_t y) {
    if (found.size() < 2) return;
    size_t at = kNone, hits = 0;
    for (size_t k : found)
      if ((top ? lines[k].x_top : lines[k].x_bottom) == x && (top ? lines[k].y_top : lines[k].y_bottom) == y)
        at = k, ++hits;
    if (hits == 1) found.assign(1, at);
  };
  // How far the ends where line i meets line j below it lie off the edge
  // from i's top to j's bottom; infinite when j does not go on below i.
  auto off_edge_of = [&](size_t i, size_t j) {
    const FRACTURE_LINE &l = lines[i], &m = lines[j];
    if (m.y_bottom >= l.y_bottom) return HUGE_VAL;
    const double ex = double(m.x_bottom) - l.x_top, ey = double(m.y_bottom) - l.y_top;
    const double length = std::hypot(ex, ey);
    auto off = [&](int32_t x, int32_t y) {
      return std::fabs(ex * (double(y) - l.y_top) - ey * (double(x) - l.x_top)) / length;
    };
    return std::max(off(l.x_bottom, l.y_bottom), off(m.x_top, m.y_top));
  };
  // Where a vertex of another figure touches the edge at the cut, the
  // lines of both figures end there with the inside on one side: of the
  // lines near, the one in line with the edge goes on, when it is the only
  // one within the tolerance.
  auto in_line = [&](auto off_edge) {
    if (found.size() < 2) return;
    size_t at = kNone, hits = 0;
    for (size_t k : found)
      if (off_edge(k) <= tolerance) at = k, ++hits;
    if (hits == 1) found.assign(1, at);
  };
  // The line that goes on below the lower end of line i, and how far the two
  // ends that meet lie off the edge the two lines make together; kNone when
  // no line may be joined to it.
  auto next_of = [&](size_t i, double* off_edge) -> size_t {
    const FRACTURE_LINE& l = lines[i];
    near(true, l.x_bottom, l.y_bottom, l, &found);
    alike(l);
    exactly_at(true, l.x_bottom, l.y_bottom);
    in_line([&](size_t k) { return off_edge_of(i, k); });
    if (found.size() != 1 || found[0] == i) return kNone;
    const size_t j = found[0];
    const FRACTURE_LINE& m = lines[j];
    near(false, m.x_top, m.y_top, m, &found);
    alike(m);
    exactly_at(false, m.x_top, m.y_top);
    in_line([&](size_t k) { return off_edge_of(k, j); });
    if (found.size() != 1 || found[0] != i) return kNone;
    *off_edge = off_edge_of(i, j);
    return *off_edge > tolerance ? kNone : j;
  };
  // The vertical lines by their top: where the two panels beside a cut put
  // its two ends at one x a unit or two apart, a vertical step joins the
  // pieces, and it goes with the cut when they are joined (left, it would
  // bound a region of its own on one side only, which a snap stretches to a
  // grid step).
  std::unordered_multimap<uint64_t, size_t> steps;
  for (size_t k = 0; k < lines.size(); ++k) {
    const FRACTURE_LINE& l = lines[k];
    if (l.text_number == 0 && l.x_top == l.x_bottom && l.y_top > l.y_bottom)
      steps.emplace(point_key(l.x_top, l.y_top), k);
  }
  // The step between the lower end of line i and the top of line j below
  // it: down from the one to the other in the direction of the edge, or up
  // (then with the inside on the other side).
  auto drop_step = [&](size_t i, size_t j) {
    const FRACTURE_LINE &l = lines[i], &m = lines[j];
    if (l.x_bottom != m.x_top || l.y_bottom == m.y_top) return;
    const bool down = l.y_bottom > m.y_top;
    const int32_t top = down ? l.y_bottom : m.y_top, bottom = down ? m.y_top : l.y_bottom;
    const int32_t side = down ? l.side : -l.side;
    auto [first, last] = steps.equal_range(point_key(l.x_bottom, top));
    for (auto at = first; at != last; ++at) {
      const FRACTURE_LINE& c = lines[at->second];
      if (gone[at->second] || c.y_bottom != bottom || c.side != side || c.layer != l.layer) continue;
      gone[at->second] = 1;
      return;
    }
  };
  std::vector<uint8_t> joined(lines.size(), 0);
  auto join = [&](size_t i, size_t j) {
    drop_step(i, j);
    lines[i].x_bottom = lines[j].x_bottom;
    lines[i].y_bottom = lines[j].y_bottom;
    into[j] = i;
    gone[j] = 1;
    joined[i] = 1;
  };
  // A join leaves fewer lines near the next cut: where two cuts lay close,
  // a line that had two pieces near its end may have one only once they are
  // joined, so the sweep goes again until it joins nothing.
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (gone[i] || !slanted(lines[i])) continue;
      for (;;) {
        double off_here = 0, off_below = 0;
        const size_t j = next_of(i, &off_here);
        if (j == kNone) break;
        // Of two joins in a row, the one nearer its edge goes first: a vertex
        // of the figure just beside a cut, nearly in line with the piece of
        // edge beyond the cut, stays, and the cut goes.
        const size_t k = next_of(j, &off_below);
        if (k != kNone && off_below < off_here) join(j, k);
        else join(i, j);
        again = true;
      }
    }
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (joined[i] && !gone[i]) remainder(lines[i]);
  size_t kept = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!gone[i]) lines[kept++] = lines[i];
  lines.resize(kept);
}

// Of the lines of one course left after the pairs, those whose parts lie
// over a line of the other inside (the snap flattened one end of a figure
// to no width and left the rest standing) are cut to what they bound: each
// stretch of the course keeps the lines of the inside that outnumbers the
// other there, as few and as long as the stretches allow.
// Adds the lines that replace them to `added` and marks them gone; returns
// whether any were.
bool cut_flattened_parts(const std::vector<FRACTURE_LINE>& all, std::vector<uint8_t>& gone,
                         std::vector<FRACTURE_LINE>& added) {
  using Course = std::tuple<int16_t, int32_t, int32_t, int32_t, int64_t>;
  std::map<Course, std::vector<size_t>> courses;
  for (size_t i = 0; i < all.size(); ++i) {
    const FRACTURE_LINE& l = all[i];
    if (gone[i] || l.text_number != 0 || (l.side != 1 && l.side != -1) || l.dy >= 0) continue;
    courses[Course{l.layer, l.cell, l.dx, l.dy, int64_t(l.x_top) * l.dy - int64_t(l.y_top) * l.dx}].push_back(i);
  }
  bool any = false;
  for (const auto& [course, on_course] : courses) {
    if (on_course.size() < 2) continue;
    // The stretches each inside covers, joined where they meet, and the
    // lines that lie over the other inside's for a stretch.
    std::vector<std::pair<int32_t, int32_t>> cover[2];
    for (size_t i : on_course) cover[all[i].side > 0 ? 0 : 1].emplace_back(all[i].y_bottom, all[i].y_top);
    if (cover[0].empty() || cover[1].empty()) continue;
    for (auto& c : cover) {
      std::sort(c.begin(), c.end());
      size_t joined = 0;
      for (size_t k = 1; k < c.size(); ++k) {
        if (c[k].first <= c[joined].second) c[joined].second = std::max(c[joined].second, c[k].second);
        else c[++joined] = c[k];
      }
      c.resize(joined + 1);
    }
    auto over_other = [&](const FRACTURE_LINE& l) {
      const auto& c = cover[l.side > 0 ? 1 : 0];
      auto at = std::upper_bound(c.begin(), c.end(), std::make_pair(l.y_top, l.y_top));
      while (at != c.begin()) {
        --at;
        if (at->second <= l.y_bottom) return false;
        if (std::min(at->second, l.y_top) > std::max(at->first, l.y_bottom)) return true;
      }
      return false;
    };
    std::vector<size_t> members;
    for (size_t i : on_course)
      if (over_other(all[i])) members.push_back(i);
    if (members.empty()) continue;
    std::vector<int32_t> ys;
    for (size_t i : members) ys.insert(ys.end(), {all[i].y_bottom, all[i].y_top});
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Stretch k runs from ys[k] up to ys[k + 1].
    const size_t stretches = ys.size() - 1;
    std::vector<int32_t> count[2] = {std::vector<int32_t>(stretches, 0), std::vector<int32_t>(stretches, 0)};
    std::vector<size_t> source[2] = {std::vector<size_t>(stretches, 0), std::vector<size_t>(stretches, 0)};
    for (size_t i : members) {
      const int here = all[i].side > 0 ? 0 : 1;
      const size_t from = size_t(std::lower_bound(ys.begin(), ys.end(), all[i].y_bottom) - ys.begin());
      for (size_t k = from; k < stretches && ys[k + 1] <= all[i].y_top; ++k) {
        if (count[here][k]++ == 0) source[here][k] = i;
      }
    }
    for (size_t k = 0; k < stretches; ++k) {
      const int32_t both = std::min(count[0][k], count[1][k]);
      count[0][k] -= both;
      count[1][k] -= both;
    }
    for (size_t i : members) gone[i] = 1;
    for (int here = 0; here < 2; ++here) {
      const int32_t most = *std::max_element(count[here].begin(), count[here].end());
      for (int32_t level = 1; level <= most; ++level)
        for (size_t k = 0; k < stretches;) {
          if (count[here][k] < level) {
            ++k;
            continue;
          }
          size_t end = k;
          while (end + 1 < stretches && count[here][end + 1] >= level) ++end;
          FRACTURE_LINE l = all[source[here][end]];
          const int32_t x0 = l.x_top, y0 = l.y_top;
          auto x_at = [&](int32_t y) { return int32_t(x0 + int64_t(y - y0) / l.dy * l.dx); };
          l.y_top = ys[end + 1];
          l.y_bottom = ys[k];
          l.x_top = x_at(l.y_top);
          l.x_bottom = x_at(l.y_bottom);
          added.push_back(l);
          k = end + 1;
        }
    }
    any = true;
  }
  return any;
}

// Drops the pairs of lines that a snap laid over each other with opposite
// insides: a figure thinner than a grid step that the snap flattened to no
// width, whole or at one end.  They bound no region, but left to the filter
// their ends would slice every figure of the panel at their heights, and the
// filter's widened tolerance would judge a figure's tip below such a height
// by what else the panel holds; a flattened end that another figure's corner
// touches joined the two, or not, by the heights at which the panel's other
// figures slice them.  Returns the array that holds the lines left.
int32_t drop_flattened_pairs(int32_t lines) {
  const std::vector<FRACTURE_LINE> all = read_all_lines(lines);
  using Key = std::tuple<int32_t, int32_t, int32_t, int32_t, int16_t, int32_t>;
  auto key = [](const FRACTURE_LINE& l) {
    return Key{l.x_top, l.y_top, l.x_bottom, l.y_bottom, l.layer, l.cell};
  };
  std::map<Key, std::vector<size_t>> open[2];
  std::vector<uint8_t> gone(all.size(), 0);
  size_t dropped = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const FRACTURE_LINE& l = all[i];
    if (l.text_number != 0 || (l.side != 1 && l.side != -1)) continue;
    const int here = l.side > 0 ? 0 : 1;
    auto other = open[1 - here].find(key(l));
    if (other != open[1 - here].end() && !other->second.empty()) {
      gone[other->second.back()] = 1;
      other->second.pop_back();
      gone[i] = 1;
      dropped += 2;
    } else {
      open[here][key(l)].push_back(i);
    }
  }
  std::vector<FRACTURE_LINE> added;
  if (!cut_flattened_parts(all, gone, added) && dropped == 0) return lines;
  std::vector<FRACTURE_LINE> kept;
  kept.reserve(all.size() + added.size());
  for (size_t i = 0; i < all.size(); ++i)
    if (!gone[i]) kept.push_back(all[i]);
  kept.insert(kept.end(), added.begin(), added.end());
  runtime::release_virtual_array(lines, "dosnap--7");
  const int32_t left = runtime::create_virtual_array("SCRATCH_FL", kFractureLineBytes);
  if (!kept.empty()) runtime::add_items(left, int32_t(kept.size()), kept.data(), "dosnap--8");
  return left;
}

}  // namespace

int32_t round_half_away(double v) {
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (r > 2147483647.0 || r < -2147483648.0) runtime::abort_run("Internal error round--1, %g out of range", v);
  return int32_t(r);
}

// ---- SNAP, SNAP45 -------------------------------------------------------------------------------------

void dosnap(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  st(out).danger = 1;
  if (st(in).skipped || is_flattened_for_layer(driver.current_cell, out)) {
    st(out).skipped = 1;
    return;
  }
  const rf::LayerId kept = layer_record(out, "dosnap--1");
  if (!prepare_layer(in, 1)) {
    delete_layer(out);
    return;
  }
  const int32_t grid = round_half_away(a.f64(rf::act::kValue) * input_pass.input_scale);
  if (grid <= 0) runtime::abort_run("Internal error dosnap--2, grid %d", grid);
  std::vector<FRACTURE_LINE> whole = lines_to_snap(in, a.operation_number, grid);
  join_cut_lines(whole);
  const int32_t first = runtime::create_virtual_array("SNAP_FL", kFractureLineBytes);
  if (!whole.empty()) runtime::add_items(first, int32_t(whole.size()), whole.data(), "dosnap--5");
  int32_t source = in;
  int result = 0;
  for (int round = 0; round < 3; ++round) {
    int32_t lines = runtime::create_virtual_array("SCRATCH_FL", kFractureLineBytes);
    const int moved =
        snap_lines(lines, round == 0 ? first : st(source).FL, grid, a.opcode == rf::kSNAP45 ? 1 : 0);
    if (round == 0) runtime::release_virtual_array(first, "dosnap--6");
    set_lines_layer(lines, out);
    lines = drop_flattened_pairs(lines);
    const std::vector<FRACTURE_LINE> snapped = read_all_lines(lines);
    newlines(lines, 0, out, RAW, NO_VERT, "dosnap--3");
    // The next filter of the output may take up what rounding the crossings
    // of snapped lines leaves, but never a region of a grid step: every
    // edge lies on the grid now, and a tolerance of a step or more would
    // cancel figures that are a few steps wide.
    st(out).snap_widening = (grid - 1) / 2;
    st(out).snapped = 1;
    result = prepare_layer(out, 2);
    if (moved) source = out;
    if (result != 1) break;
    // The rounds go on until the filter leaves the snapped figures as they
    // are, whatever else the panel holds: a filter that takes up a sliver
    // may leave a crossing off the grid, which only a further round snaps.
    if (same_figures(snapped, read_all_lines(st(out).FL))) {
      result = 0;
      break;
    }
    source = out;
  }
  if (result != 0 && st(out).FL) check_snapped_lines(st(out).FL, grid, out);
  early_separation(a, kept);
  st(source).danger = 1;
}

// ---- ISLANDS ----------------------------------------------------------------------------------------

void doisland(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  st(out).danger = 1;
  if (st(in).skipped == 1 || is_flattened_for_layer(driver.current_cell, out)) {
    st(out).skipped = 1;
    return;
  }
  if (!prepare_layer(in, 3)) return;
  // The figure that stays is the cell's topmost, not the panel's: a panel
  // sees only the figures that reach it, and each would keep another.
  int32_t top = find_topmost_connection(driver.current_cell, in);
  if (top == 0) top = topmost_connection(in);
  if (top == 0) return;
  const std::vector<FRACTURE_LINE> lines = read_all_lines(st(in).FL);
  const int32_t islands = runtime::create_virtual_array("Island lines", kFractureLineBytes);
  for (FRACTURE_LINE l : lines) {
    if (l.connect_number == top) continue;
    l.layer = int16_t(out);
    runtime::add_item(islands, &l, "doisland--1");
  }
  newlines(islands, 0, out, BY_Y, NO_VERT, "doisland--2");
}

// ---- ATTACH_TEXT --------------------------------------------------------------------------------------

int32_t attach_texts_to_layer(int32_t texts, int32_t layer, bool* attached_any) {
  if (!prepare_layer(layer, 3)) return texts;
  // The connection finder's attachment: a text over a figure takes the
  // figure's layer, connection and node numbers.
  int32_t attached = 0, remaining = 0;
  attach_texts(st(layer).FL, texts, &attached, &remaining, "dotext");
  if (!attached) {
    if (remaining) runtime::release_virtual_array(remaining, "dotext--2");
    return texts;
  }
  if (attached_any) *attached_any = true;
  runtime::copy_virtual_items(st(layer).FL, attached, 0, runtime::number_of_items(attached, "dotext--3"),
                              "dotext--3");
  runtime::release_virtual_array(attached, "dotext--4");
  sort_fracture_line_array(st(layer).FL);
  runtime::release_virtual_array(texts, "dotext--5");
  return remaining;
}

void dotext(rf::Action a) {
  const int32_t t = a.in_layer_1;
  if (!prepare_layer(t, 1)) return;
  const int32_t line_form = st(t).line_state;
  const std::vector<FRACTURE_LINE> lines = read_all_lines(st(t).FL);
  std::vector<FRACTURE_LINE> texts, others;
  for (const FRACTURE_LINE& l : lines) (l.text_number != 0 ? texts : others).push_back(l);
  if (texts.empty()) return;
  int32_t moving = runtime::create_virtual_array("TEXT TO MOVE", kFractureLineBytes);
  runtime::add_items(moving, int32_t(texts.size()), texts.data(), "dotext--5");
  sort_fracture_line_array(moving);
  // A released array's number may come back for the next one: whether any
  // text moved is told, not read from the handles.
  bool attached = false;
  for (int k = 0; k < rf::act::kMaxTextLayers && moving; ++k) {
    const int32_t target = a.i16(rf::act::kTextLayers + 2 * k);
    if (target == 0) break;
    if (target == t || target >= layer_status_entries()) continue;
    moving = attach_texts_to_layer(moving, target, &attached);
  }
  if (!attached) {
    runtime::release_virtual_array(moving, "dotext--6");
    return;
  }
  const int32_t rest = runtime::create_virtual_array("NON TEXT", kFractureLineBytes);
  if (!others.empty()) runtime::add_items(rest, int32_t(others.size()), others.data(), "dotext--7");
  if (moving) {
    runtime::copy_virtual_items(rest, moving, 0, runtime::number_of_items(moving, "dotext--8"), "dotext--8");
    runtime::release_virtual_array(moving, "dotext--9");
  }
  sort_fracture_line_array(rest);
  runtime::move_virtual_array(st(t).FL, rest, "dotext--10");
  if (line_form != RAW) st(t).line_state = FILTERED;
  // The super vertices no longer describe the lines.
  if (st(t).Vert && st(t).vertex_state == RAW_VERT) {
    runtime::release_virtual_array_and_clear(&st(t).Vert, "dotext--11");
    st(t).vertex_state = NO_VERT;
  }
}

// ---- EXTENT, EXTENT_IN ---------------------------------------------------------------------------------

void doextent(rf::Action a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0) return;
  const CELL_RECORDS c = get_cell_record(driver.current_cell, "doextent--1");
  const std::vector<ExtentEntry>* table = extents_table(a.opcode == rf::kEXTENT_IN ? c.extents_in : c.extents_now);
  if (!table && a.opcode == rf::kEXTENT_IN) table = extents_table(c.extents_now);
  if (!table) runtime::abort_run("Internal error doextent--3");
  if (in < 0 || size_t(in) >= table->size() || !(*table)[size_t(in)].set) {
    delete_layer(out);
    return;
  }
  const ExtentEntry e = (*table)[size_t(in)];
  const int32_t polygons = runtime::create_virtual_array("TEMP_P1", kPolygonListBytes);
  const int32_t chains = runtime::create_virtual_array("TEMP_C1", sizeof(CHAIN_LIST));
  const int32_t vertices = runtime::create_virtual_array("TEMP_V1", kVertexTypeBytes);
  POLYGON_LIST p{};
  p.header.layer = int16_t(out);
  p.header.polygon_number = 1;
  p.first_chain = 0;
  p.chain_count = 1;
  p.first_vertex = 0;
  p.vertex_count = 4;
  p.left = e.left;
  p.right = e.right;
  p.top = e.top;
  p.bottom = e.bottom;
  p.rectangle = 1;
  p.field_88 = -1;
  runtime::add_item(polygons, &p, "doextent--4");
  const CHAIN_LIST chain{0, 4};
  runtime::add_item(chains, &chain, "doextent--5");
  // Clockwise from the upper left corner, as the engine's own polygons go:
  // the other way round a panel that clips the box would see its inside as
  // outside.
  const int32_t xs[4] = {e.left, e.right, e.right, e.left};
  const int32_t ys[4] = {e.top, e.top, e.bottom, e.bottom};
  for (int v = 0; v < 4; ++v) {
    VERTEX_TYPE vt{};
    vt.x = xs[v];
    vt.y = ys[v];
    vt.vertex_number = v;
    vt.last = (v + 3) % 4;
    vt.next = (v + 1) % 4;
    vt.tree[0] = vt.tree[1] = -1;
    vt.polygon_index = 1;
    vt.header = p.header;
    runtime::add_item(vertices, &vt, "doextent--6");
  }
  set_chain_vertex_types(vertices, 0, 4);
  newpoly(out, polygons, chains, vertices, FINISHED, "doextent--");
}

// ---- NODE_SELECT --------------------------------------------------------------------------------------

void doclass(const rf::Action& a, Classifier classifier) {
  int32_t sets[2][3] = {};
  const int32_t outs[2] = {a.out_layer, a.out_layer_2};
  const char* names[2][3] = {{"TEMP_P1", "TEMP_C1", "TEMP_V1"}, {"TEMP_P2", "TEMP_C2", "TEMP_V2"}};
  for (int k = 0; k < 2; ++k) {
    if (outs[k] == 0) continue;
    sets[k][0] = runtime::create_virtual_array(names[k][0], kPolygonListBytes);
    sets[k][1] = runtime::create_virtual_array(names[k][1], sizeof(CHAIN_LIST));
    sets[k][2] = runtime::create_virtual_array(names[k][2], kVertexTypeBytes);
  }
  classifier(a, sets[0][0], sets[0][1], sets[0][2], outs[0], sets[1][0], sets[1][1], sets[1][2], outs[1]);
  for (int k = 0; k < 2; ++k) {
    if (outs[k] == 0) continue;
    if (runtime::number_of_items_or_zero(sets[k][0]) > 0) {
      newpoly(outs[k], sets[k][0], sets[k][1], sets[k][2], FINISHED, "doclass--");
    } else {
      for (int32_t& s : sets[k]) runtime::release_virtual_array_and_clear(&s, "doclass--1");
      delete_layer(outs[k]);
    }
  }
}

// ---- OFFGRID ------------------------------------------------------------------------------------------

void do_offg(const rf::Action& a) {
  const int32_t in = a.in_layer_1, out = a.out_layer;
  if (out == 0 || !prepare_vertices(in, "do_offg--")) return;
  int32_t polygons = create_layer_array(out, "POLY_", kPolygonListBytes, 1, "do_offg--1");
  int32_t chains = create_layer_array(out, "CHAIN_", sizeof(CHAIN_LIST), 1, "do_offg--2");
  int32_t vertices = create_layer_array(out, "VERT_", kVertexTypeBytes, 1, "do_offg--3");
  const int32_t grid = round_half_away(a.f64(rf::act::kValue) * input_pass.input_scale);
  check_gr(in, a.operation_number, out, grid, polygons, chains, vertices);
  if (runtime::number_of_items_or_zero(polygons) > 0) {
    newpoly(out, polygons, chains, vertices, FINISHED, "do_offg--");
  } else {
    for (int32_t* s : {&polygons, &chains, &vertices}) runtime::release_virtual_array_and_clear(s, "do_offg--4");
    delete_layer(out);
  }
}

// ---- Skip decision ------------------------------------------------------------------------------------

int skipact(const rf::Action& a) {
  const int32_t inputs[3] = {a.in_layer_1, a.in_layer_2, a.in_layer_3};
  bool in_skipped = false, in_danger = false;
  for (int32_t l : inputs)
    if (l > 0) {
      in_skipped = in_skipped || st(l).skipped;
      in_danger = in_danger || st(l).danger;
    }
  bool makes_danger = true, top_only = false;
  switch (a.opcode) {
    case rf::kDEBUG: case rf::kASSIGN: case rf::kDELETE: case rf::kCONNECT: case rf::kATTACH_TEXT:
    case rf::kSTAMP1: case rf::kIN_CELL: case rf::kEXTENT: case rf::kEXTENT_IN:
      makes_danger = false;
      break;
    case rf::kAND: case rf::kOR: case rf::kXOR: case rf::kNOT:
      makes_danger = logic_is_dangerous(a) != 0;
      break;
    case rf::kTOUCHING1: case rf::kTOUCHING2: case rf::kOVERLAPPING1: case rf::kOVERLAPPING2:
      makes_danger = !(a.i16(rf::act::kTouchCountMin) == -1 && a.out_layer_2 == 0);
      break;
    case rf::kBRIDGE1: case rf::kBRIDGE2: case rf::kMIN_FILL:
      top_only = true;
      break;
    default:
      if (a.opcode == rf::kMASK || a.opcode == rf::kAREA_RATIO || a.opcode < 1 || a.opcode > 49) {
        print_action(a, runtime::run.log_stream, 1);
        runtime::abort_run("Internal error skipact--1");
      }
      break;
  }
  const bool dangerous = in_danger || makes_danger;
  if (dangerous)
    for (int32_t o : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (o > 0) st(o).danger = 1;
  const int32_t cell = driver.current_cell;
  if (cell == driver.top_cell) return 0;
  bool skip = in_skipped || top_only;
  if (!skip && dangerous)
    for (int32_t o : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (o > 0 && is_flattened_for_layer(cell, o)) skip = true;
  if (skip)
    for (int32_t o : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (o > 0) st(o).skipped = 1;
  return skip ? 1 : 0;
}

// ---- Shape tests --------------------------------------------------------------------------------------

namespace {

std::vector<L_POSITION> chain_points(int32_t layer, int32_t first, int32_t count) {
  const int32_t vertices = st(layer).Vert;
  const int size = runtime::item_size(vertices, "manhattn--1");
  std::vector<L_POSITION> points(size_t(std::max(count, 0)));
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  for (int32_t i = 0; i < count; ++i) {
    runtime::get_item(vertices, first + i, raw.data(), "manhattn--2");
    std::memcpy(&points[size_t(i)], raw.data(), sizeof(L_POSITION));
  }
  return points;
}

}  // namespace

int manhattn(int32_t layer, const POLYGON_LIST& p) {
  if (p.rectangle) return 1;
  for (int32_t c = 0; c < p.chain_count; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(st(layer).Chai, p.first_chain + c, &chain, "manhattn--3");
    const std::vector<L_POSITION> pts = chain_points(layer, chain.first, chain.count);
    for (size_t i = 0; i < pts.size(); ++i) {
      const L_POSITION& u = pts[i];
      const L_POSITION& v = pts[(i + 1) % pts.size()];
      if (u.x != v.x && u.y != v.y) return 0;
    }
  }
  return 1;
}

int nearbox(const POLYGON_LIST& p, int32_t layer, int32_t tolerance) {
  if (p.chain_count != 1) return 0;
  CHAIN_LIST chain;
  runtime::get_item(st(layer).Chai, p.first_chain, &chain, "nearbox--1");
  if (chain.count != 4) return 0;
  VERTEX_TYPE v[4];
  for (int i = 0; i < 4; ++i) runtime::get_item(st(layer).Vert, chain.first + i, &v[i], "nearbox--2");
  bool right_angles = true;
  for (const VERTEX_TYPE& x : v) right_angles = right_angles && x.angle == 536870880;
  if (right_angles) return 1;
  double len[4], ux[4], uy[4];
  int q = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = double(v[(i + 1) % 4].x) - v[i].x, dy = double(v[(i + 1) % 4].y) - v[i].y;
    len[i] = dx == 0 ? std::fabs(dy) : dy == 0 ? std::fabs(dx) : std::sqrt(dx * dx + dy * dy);
    ux[i] = len[i] > 0 ? dx / len[i] : 0;
    uy[i] = len[i] > 0 ? dy / len[i] : 0;
    if (len[i] > len[q]) q = i;
  }
  const double limit = std::sqrt(2.0) * tolerance;
  if (std::fabs(len[0] - len[2]) > limit || std::fabs(len[1] - len[3]) > limit) return 0;
  const int before = (q + 3) % 4, after = (q + 1) % 4, opposite = (q + 2) % 4;
  const double h = (len[before] + len[after]) / 2;
  // Perpendicular to edge q, pointing away from the direction of edge q-1.
  double nx = -uy[q] * h, ny = ux[q] * h;
  if (nx * ux[before] + ny * uy[before] > 0) {
    nx = -nx;
    ny = -ny;
  }
  auto near = [&](const VERTEX_TYPE& from, const VERTEX_TYPE& to) {
    const int32_t x = round_half_away(from.x + nx), y = round_half_away(from.y + ny);
    return std::llabs(int64_t(x) - to.x) <= tolerance && std::llabs(int64_t(y) - to.y) <= tolerance;
  };
  return near(v[q], v[before]) && near(v[after], v[opposite]) ? 1 : 0;
}

}  // namespace engine
