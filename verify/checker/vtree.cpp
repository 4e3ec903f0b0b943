#include "verify/checker/vtree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "verify/checker/arrays.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/runtime/runtime.h"

namespace checker {

using engine::POLYGON_LIST;
using engine::VERTEX_TYPE;

namespace {

using Box = TreeBox;

Box tree_box() {
  const int32_t* b = checker_state.tree_box;
  return {b[0], b[1], b[2], b[3]};
}

// floor(sum / 2): the shift rounds down for negative sums too.
int32_t floor_half(int64_t sum) { return int32_t(sum >> 1); }

int quadrant_of(const Box& b, int32_t x, int32_t y) {
  int32_t mx = floor_half(int64_t(b.left) + b.right);
  int32_t my = floor_half(int64_t(b.top) + b.bottom);
  int right = x > mx ? 1 : 0;
  int bottom = y > my ? 0 : 2;
  return right + bottom;
}

// Quadrant q of b, whose midlines are mx and my.
Box quadrant_box(const Box& b, int q, int32_t mx, int32_t my) {
  Box c = b;
  if (q & 1) c.left = mx;
  else c.right = mx;
  if (q & 2) c.top = my;
  else c.bottom = my;
  return c;
}

// All four sides compared at once: the searches ask this of many boxes in a
// row, and which side decides is no more foreseeable than the answer.
bool overlaps(const Box& b, const Box& search) {
  return (b.left <= search.right) & (b.right >= search.left) & (b.bottom <= search.top) & (b.top >= search.bottom);
}

double user(int32_t v) { return double(v) * engine::input_pass.output_scale; }

// What the tree takes of a vertex: its point, its neighbours along its
// chain and whether it belongs to a polygon.
struct TreeVertex {
  int32_t x, y;
  int32_t last, next;
  bool live;
};

TreeVertex tree_vertex(const VERTEX_TYPE& v) {
  return {v.x, v.y, v.last, v.next, v.header.polygon_number != 0};
}

[[noreturn]] void small_box(const Box& b, const TreeVertex& old_vertex, const TreeVertex& v,
                            const Box& q, const char* where) {
  runtime::print_log_and_console("Trouble near vertex at (%lg,%lg)\n", user(v.x), user(v.y));
  runtime::print_log_and_console("left, right=%lg,%lg, top, bottom=%lg,%lg\n", user(b.left), user(b.right),
                                 user(b.top), user(b.bottom));
  runtime::print_log_and_console("Existing vertex at (%lg,%lg)\n", user(old_vertex.x), user(old_vertex.y));
  runtime::print_log_and_console("new left, right=%lg,%lg, top, bottom=%lg,%lg\n", user(q.left),
                                 user(q.right), user(q.top), user(q.bottom));
  runtime::abort_run("Internal error in make_tree--small box, from %s.", where);
}

void append_nodes(int32_t array, const std::vector<TreeNode>& nodes) {
  if (!nodes.empty()) runtime::add_items(array, int32_t(nodes.size()), nodes.data(), "pretree--3");
}

// The panel window grown by the pass border: what a vertex or an edge must
// come into to make an error inside the panel.
struct ReachBox {
  int64_t left, right, top, bottom;
};

ReachBox panel_reach() {
  const int32_t* w = engine::panel.panel_window;
  const int64_t reach = engine::panel_grid.pass_border;
  return {int64_t(w[0]) - reach, int64_t(w[1]) + reach, int64_t(w[2]) + reach, int64_t(w[3]) - reach};
}

bool point_in(const ReachBox& b, int64_t x, int64_t y) {
  return x >= b.left && x <= b.right && y >= b.bottom && y <= b.top;
}

// Whether the edge a-b passes through the box (its ends included).
bool edge_meets(const ReachBox& b, int64_t ax, int64_t ay, int64_t cx, int64_t cy) {
  if (std::max(ax, cx) < b.left || std::min(ax, cx) > b.right || std::max(ay, cy) < b.bottom ||
      std::min(ay, cy) > b.top)
    return false;
  if (ax == cx || ay == cy) return true;
  // An oblique edge whose box overlaps: it misses the box only when all four
  // corners lie strictly on one side of its line.
  const double dx = double(cx - ax), dy = double(cy - ay);
  int above = 0, below = 0;
  for (int64_t x : {b.left, b.right})
    for (int64_t y : {b.bottom, b.top}) {
      const double side = dx * double(y - ay) - dy * double(x - ax);
      if (side >= 0) ++above;
      if (side <= 0) ++below;
    }
  return above > 0 && below > 0;
}

bool edge_meets(const ReachBox& b, const TreeVertex& from, const TreeVertex& to) {
  return edge_meets(b, from.x, from.y, to.x, to.y);
}

// The quicker method leaves out the vertices that cannot take part in an
// error inside the panel: those farther out than the pass border whose two
// edges stay out too.  A vertex far away whose edge crosses the panel must
// stay: an error between two edges that both run through the panel is found
// only from their ends.
template <class At>
bool reaches_panel(const At& at, int64_t n, int32_t first, const TreeVertex& v, const ReachBox& b) {
  if (point_in(b, v.x, v.y)) return true;
  const int64_t last = int64_t(v.last) - first, next = int64_t(v.next) - first;
  if (last < 0 || last >= n || next < 0 || next >= n) return true;  // its edges are out of sight
  return edge_meets(b, at(size_t(last)), v) || edge_meets(b, v, at(size_t(next)));
}

// Whether the search box lies strictly inside b: it then meets no box that
// only touches b's edges, such as b's siblings.
bool strictly_inside(const Box& search, const Box& b) {
  return b.left < search.left && search.right < b.right && b.bottom < search.bottom && search.top < b.top;
}

// Whether the point lies inside b, off its edges.
bool holds_strictly(const Box& b, int32_t x, int32_t y) {
  return b.left < x && x < b.right && b.bottom < y && y < b.top;
}

}  // namespace

bool edge_reaches_panel(Point a, Point b) {
  return !checker_state.quick_spacing || edge_meets(panel_reach(), a.x, a.y, b.x, b.y);
}

int tree_depth_limit() {
  Box b = tree_box();
  int64_t side = std::min(int64_t(b.right) - b.left, int64_t(b.top) - b.bottom);
  int limit = 1;
  while (side > 4) {
    side /= 2;
    ++limit;
  }
  return limit;
}

namespace {

// Enters the vertices at(0 .. n) (vertex numbers first .. first + n - 1) into
// a new tree, handing each entered vertex's link, the vertex entered before
// it in its leaf or -1, to set_link(i, link).
template <class At, class SetLink>
int32_t build_tree(size_t n, const At& at, const SetLink& set_link, int32_t first,
                   std::vector<TreeNode>& nodes, int32_t* entered, const char* where) {
  nodes.assign(1, TreeNode{{0, 0, 0, 0}});
  runtime::check_escape("");
  const int limit = tree_depth_limit();
  const Box root = tree_box();
  const ReachBox reach = panel_reach();
  int32_t count = 0;
  // The descent of the last vertex: the next, mostly a neighbour along its
  // polygon, starts from the deepest node of it whose box holds the vertex
  // strictly inside, which a descent from the root reaches too.
  struct Step {
    int32_t node;
    Box box;
    int depth;
  };
  static std::vector<Step> path;
  path.assign(1, Step{0, root, 0});
  for (size_t i = 0; i < n; ++i) {
    const TreeVertex v = at(i);
    if (!v.live) continue;
    if (checker_state.quick_spacing && !reaches_panel(at, int64_t(n), first, v, reach)) continue;
    ++count;
    int32_t number = first + int32_t(i);
    int32_t link = -1;
    while (path.size() > 1 && !holds_strictly(path.back().box, v.x, v.y)) path.pop_back();
    int32_t node = path.back().node;
    Box box = path.back().box;
    int depth = path.back().depth;
    for (;;) {
      const int32_t mx = floor_half(int64_t(box.left) + box.right);
      const int32_t my = floor_half(int64_t(box.top) + box.bottom);
      const int q = (v.x > mx ? 1 : 0) + (v.y > my ? 0 : 2);
      int32_t slot = nodes[size_t(node)].slot[q];
      if (slot == 0) {
        nodes[size_t(node)].slot[q] = ~number;
        break;
      }
      Box qbox = quadrant_box(box, q, mx, my);
      if (slot < 0) {
        int32_t old = ~slot;
        const TreeVertex old_vertex = at(size_t(old - first));
        if (depth + 1 >= limit || (old_vertex.x == v.x && old_vertex.y == v.y)) {
          link = old;
          nodes[size_t(node)].slot[q] = ~number;
          break;
        }
        if (int64_t(qbox.right) - qbox.left < 2 || int64_t(qbox.top) - qbox.bottom < 2)
          small_box(box, old_vertex, v, qbox, where);
        int32_t fresh = int32_t(nodes.size());
        nodes.push_back(TreeNode{{0, 0, 0, 0}});
        nodes[size_t(fresh)].slot[quadrant_of(qbox, old_vertex.x, old_vertex.y)] = slot;
        nodes[size_t(node)].slot[q] = fresh;
        node = fresh;
      } else {
        node = slot;
      }
      box = qbox;
      ++depth;
      path.push_back(Step{node, box, depth});
    }
    set_link(i, link);
  }
  runtime::check_escape("");
  if (entered) *entered = count;
  return int32_t(nodes.size()) - 1;
}

}  // namespace

int32_t make_tree(std::vector<VERTEX_TYPE>& vertices, int32_t first, int link,
                  std::vector<TreeNode>& nodes, int32_t* entered, const char* where) {
  return build_tree(
      vertices.size(), [&](size_t i) { return tree_vertex(vertices[i]); },
      [&](size_t i, int32_t to) { vertices[i].tree[link] = to; }, first, nodes, entered, where);
}

int prepare_polygon_trees(CheckLayer& layer) {
  if (layer.poly_tree) return 1;
  if (!layer.poly || runtime::number_of_items(layer.poly, "pretree--1") == 0) return 0;
  runtime::check_virtual_array_type(layer.poly, engine::kPolygonListBytes, "POLYGON_LISTs", "pretree--2");
  std::string name = "POLYTREE_" + layer.name;
  layer.poly_tree = runtime::create_virtual_array_with_mark(name.c_str(), int(sizeof(TreeNode)), 1);
  int32_t polygons = runtime::number_of_items(layer.poly, "pretree--4");
  int32_t total = 0;
  std::vector<TreeNode> nodes;
  // The polygon lists are read and written back in runs; only the vertices
  // and the tree nodes change in between.
  constexpr int32_t kRun = 1024;
  std::vector<POLYGON_LIST> run;
  for (int32_t run_first = 0; run_first < polygons; run_first += kRun) {
    const int32_t run_count = std::min(kRun, polygons - run_first);
    run.resize(size_t(run_count));
    runtime::get_items(layer.poly, run_first, run_count, run.data(), run_count, "pretree--5");
    for (POLYGON_LIST& p : run) {
      if (p.vertex_count <= kSmallPolygon) {
        p.field_88 = -1;
      } else {
        std::vector<VERTEX_TYPE> v =
            read_range<VERTEX_TYPE>(layer.vert, p.first_vertex, p.vertex_count, "pretree--6");
        int32_t entered = 0;
        int32_t added =
            make_tree(v, p.first_vertex, kPolygonTreeLink, nodes, &entered, "pretree--7");
        runtime::set_items(layer.vert, p.first_vertex, int32_t(v.size()), v.data(), "pretree--8");
        p.field_84 = added + 1;
        p.field_88 = total;
        p.field_92 = entered;
        total += added + 1;
        checker_state.statistics.vertices_in_polygon_trees += entered;
        append_nodes(layer.poly_tree, nodes);
      }
    }
    runtime::set_items(layer.poly, run_first, run_count, run.data(), "pretree--9");
  }
  runtime::reduce_virtual_array_buffers("after polygon trees");
  return 1;
}

int prepare_layer_tree(CheckLayer& layer) {
  if (layer.layer_tree) return 1;
  if (!layer.poly || runtime::number_of_items(layer.poly, "pretree--11") == 0) return 0;
  runtime::check_virtual_array_type(layer.vert, engine::kVertexTypeBytes, "VERTEX_TYPEs", "pretree--12");
  std::string name = "TREE_" + layer.name;
  layer.layer_tree = runtime::create_virtual_array_with_mark(name.c_str(), int(sizeof(TreeNode)), 1);
  const int32_t count = runtime::number_of_items(layer.vert, "pretree--13");
  // The vertices are read where they lie, page after page, keeping only what
  // the tree takes of them; their links are then set where they lie.
  static std::vector<TreeVertex> points;
  static std::vector<int32_t> links;
  constexpr int32_t kUnset = INT32_MIN;
  points.clear();
  points.reserve(size_t(count > 0 ? count : 0));
  int32_t got = 0;
  runtime::reset_next_item(layer.vert, 0, "pretree--14");
  while (const void* page = runtime::to_next_items(layer.vert, 0, &got, "pretree--14")) {
    const VERTEX_TYPE* v = static_cast<const VERTEX_TYPE*>(page);
    for (int32_t i = 0; i < got; ++i) points.push_back(tree_vertex(v[i]));
  }
  runtime::unlock(layer.vert, 0, "pretree--14");
  if (int32_t(points.size()) != count) runtime::abort_run("Internal error pretree--14");
  links.assign(points.size(), kUnset);
  std::vector<TreeNode> nodes;
  nodes.reserve(points.size() + 1);
  int32_t entered = 0;
  build_tree(
      points.size(), [&](size_t i) { return points[i]; },
      [&](size_t i, int32_t to) { links[i] = to; }, 0, nodes, &entered, "pretree--15");
  if (entered > 0) {
    size_t at = 0;
    runtime::reset_next_item(layer.vert, 0, "pretree--16");
    while (void* page = runtime::to_next_items(layer.vert, 1, &got, "pretree--16")) {
      VERTEX_TYPE* v = static_cast<VERTEX_TYPE*>(page);
      for (int32_t i = 0; i < got; ++i, ++at)
        if (links[at] != kUnset) v[i].tree[kLayerTreeLink] = links[at];
    }
    runtime::unlock(layer.vert, 1, "pretree--16");
  }
  append_nodes(layer.layer_tree, nodes);
  layer.tree_vertex_count = entered;
  checker_state.statistics.vertices_in_layer_trees += entered;
  runtime::reduce_virtual_array_buffers("after layer tree");
  return 1;
}

int32_t find_near_vertices(const std::vector<TreeNode>& nodes, std::vector<int32_t>& found, double d,
                           Point p, Point q) {
  return NearVertexSearch(nodes).find(found, d, p, q);
}

TreeBox NearVertexSearch::search_box(double d, Point p, Point q) {
  int32_t reach = int32_t(std::min(std::ceil(d), 2147483000.0)) + 4;
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -2147483647 - 1, 2147483647)); };
  return {clamp(int64_t(std::min(p.x, q.x)) - reach), clamp(int64_t(std::max(p.x, q.x)) + reach),
          clamp(int64_t(std::max(p.y, q.y)) + reach), clamp(int64_t(std::min(p.y, q.y)) - reach)};
}

int64_t NearVertexSearch::start_walk(const Box& search, bool from_root, std::vector<int32_t>& found) {
  const TreeNode* const tree = nodes_.data();
  const Box root = tree_box();
  const int32_t root_radius = checker_state.tree_radius;
  if (path_.empty() || path_[0].visit.box.left != root.left || path_[0].visit.box.right != root.right ||
      path_[0].visit.box.top != root.top || path_[0].visit.box.bottom != root.bottom ||
      path_[0].visit.radius != root_radius) {
    path_.assign(1, Level{{0, root, root_radius}, 0});
    leaves_.clear();
  }
  stack_.clear();
  if (from_root || nodes_.empty()) {
    stack_.push_back(path_[0].visit);
    return 0;
  }
  // Up the kept descent to the deepest node that holds the search box,
  // then down again as far as one child node holds it.
  size_t level = path_.size() - 1;
  while (level > 0 && !strictly_inside(search, path_[level].visit.box)) --level;
  path_.resize(level + 1);
  leaves_.resize(path_[level].listed);
  for (;;) {
    const Visit v = path_.back().visit;
    const int32_t mx = floor_half(int64_t(v.box.left) + v.box.right);
    const int32_t my = floor_half(int64_t(v.box.top) + v.box.bottom);
    const int s = (search.left > mx ? 1 : 0) + (search.top < my ? 2 : 0);
    const int32_t slot = tree[size_t(v.node)].slot[s];
    if (slot <= 0) break;
    const Box c = quadrant_box(v.box, s, mx, my);
    if (!strictly_inside(search, c)) break;
    for (const int32_t leaf : tree[size_t(v.node)].slot)
      if (leaf < 0) leaves_.push_back(~leaf);
    path_.push_back(Level{{slot, c, int32_t((int64_t(v.radius) + 1) / 2)}, leaves_.size()});
  }
  // The nodes above are visited as a search from the root visits them:
  // their leaves listed, one child taken.
  const Level& start = path_.back();
  found.insert(found.end(), leaves_.begin(), leaves_.begin() + std::ptrdiff_t(start.listed));
  stack_.push_back(start.visit);
  return int64_t(path_.size()) - 1;
}

// Visit in the slot order (left-top first) so that the leaves come out in
// the tree's own order: a node's leaves first, then its children, the first
// child next (it is pushed last).
void NearVertexSearch::open_node(const Visit& v, const Box& search, std::vector<int32_t>& leaves) {
  const TreeNode& n = nodes_[size_t(v.node)];
  const int32_t s0 = n.slot[0], s1 = n.slot[1], s2 = n.slot[2], s3 = n.slot[3];
  // A negative slot has its sign bit, and so has the or of the four.
  if ((s0 | s1 | s2 | s3) < 0) {
    if (s0 < 0) leaves.push_back(~s0);
    if (s1 < 0) leaves.push_back(~s1);
    if (s2 < 0) leaves.push_back(~s2);
    if (s3 < 0) leaves.push_back(~s3);
  }
  if (s0 <= 0 && s1 <= 0 && s2 <= 0 && s3 <= 0) return;
  const Box& b = v.box;
  const int32_t child_radius = int32_t((int64_t(v.radius) + 1) / 2);
  const int32_t mx = floor_half(int64_t(b.left) + b.right);
  const int32_t my = floor_half(int64_t(b.top) + b.bottom);
  // A quadrant meets the search box when its column and its row do: the
  // left column runs from b.left to mx, the right from mx to b.right, the
  // top row from my to b.top, the bottom from b.bottom to my.
  const bool left = b.left <= search.right && mx >= search.left;
  const bool right = mx <= search.right && b.right >= search.left;
  const bool top = my <= search.top && b.top >= search.bottom;
  const bool bottom = b.bottom <= search.top && my >= search.bottom;
  if (s3 > 0 && right && bottom) stack_.push_back({s3, {mx, b.right, my, b.bottom}, child_radius});
  if (s2 > 0 && left && bottom) stack_.push_back({s2, {b.left, mx, my, b.bottom}, child_radius});
  if (s1 > 0 && right && top) stack_.push_back({s1, {mx, b.right, b.top, my}, child_radius});
  if (s0 > 0 && left && top) stack_.push_back({s0, {b.left, mx, b.top, my}, child_radius});
}

void NearVertexSearch::gather(TreeBox area) {
  above_leaves_.clear();
  met_.clear();
  met_leaves_.clear();
  gathered_ = !nodes_.empty();
  if (!gathered_) return;
  above_visits_ = start_walk(area, false, above_leaves_);
  // The node the walk starts from counts as visited whether or not it meets
  // the box: it is kept first, without leaves when it misses.  The walk goes
  // depth first, so the nodes below one follow it in met_; where each such
  // run ends is noted with it (a child's box lies in its parent's, so a
  // search box that misses a node misses the run below it).
  depths_.clear();
  open_runs_.clear();
  auto meet = [&](const Visit& v, int32_t depth, size_t leaves_begin) {
    const size_t at = met_.size();
    while (!open_runs_.empty() && open_runs_.back().second >= depth) {
      met_[open_runs_.back().first].run_end = int32_t(at);
      open_runs_.pop_back();
    }
    met_.push_back({v.box, int32_t(leaves_begin), int32_t(met_leaves_.size()), int32_t(at + 1)});
    open_runs_.emplace_back(at, depth);
  };
  depths_.assign(stack_.size(), 0);
  while (!stack_.empty()) {
    const Visit v = stack_.back();
    stack_.pop_back();
    const int32_t depth = depths_.back();
    depths_.pop_back();
    const size_t leaves_begin = met_leaves_.size();
    if (!overlaps(v.box, area)) {
      meet(v, depth, leaves_begin);
      continue;
    }
    open_node(v, area, met_leaves_);
    depths_.resize(stack_.size(), depth + 1);
    meet(v, depth, leaves_begin);
  }
  for (const auto& run : open_runs_) met_[run.first].run_end = int32_t(met_.size());
  open_runs_.clear();
}

int32_t NearVertexSearch::find_gathered(std::vector<int32_t>& found, double d, Point p, Point q,
                                        const TreeBox* made) {
  if (!gathered_ || (p.x != q.x && p.y != q.y)) return find(found, d, p, q);
  const Box search = made ? *made : search_box(d, p, q);
  const size_t before = found.size();
  found.insert(found.end(), above_leaves_.begin(), above_leaves_.end());
  // A node below the start meets the search box only where its parent does,
  // which a search from the root checks first: the nodes below one that
  // misses it are passed over.
  int64_t visits = above_visits_ + 1;
  const Met* const met = met_.data();
  const int32_t* const leaves = met_leaves_.data();
  const size_t count = met_.size();
  for (size_t i = 0; i < count;) {
    const Met& m = met[i];
    if (!overlaps(m.box, search)) {
      i = size_t(m.run_end);
      continue;
    }
    if (i > 0) ++visits;
    if (m.leaves_end != m.leaves_begin) found.insert(found.end(), leaves + m.leaves_begin, leaves + m.leaves_end);
    ++i;
  }
  CheckStatistics& stats = checker_state.statistics;
  stats.node_visits += visits;
  const int32_t got = int32_t(found.size() - before);
  stats.leaves_found += got;
  return got;
}

int32_t NearVertexSearch::find(std::vector<int32_t>& found, double d, Point p, Point q) {
  const Box search = search_box(d, p, q);
  const bool oblique = p.x != q.x && p.y != q.y;
  const size_t before = found.size();
  int64_t visits = start_walk(search, oblique, found), tests = 0;
  while (!stack_.empty()) {
    const Visit v = stack_.back();
    stack_.pop_back();
    ++visits;
    if (!overlaps(v.box, search)) continue;
    if (oblique) {
      ++tests;
      Point mid{floor_half(int64_t(v.box.left) + v.box.right), floor_half(int64_t(v.box.top) + v.box.bottom)};
      if (!point_close_to_line(mid, p, q, double(v.radius) + d, 0, nullptr, false)) continue;
    }
    open_node(v, search, found);
  }
  CheckStatistics& stats = checker_state.statistics;
  stats.node_visits += visits;
  stats.detailed_tests += tests;
  const int32_t got = int32_t(found.size() - before);
  stats.leaves_found += got;
  return got;
}

int clip_line_to_window(ERROR_LINE& line) {
  const int32_t* w = engine::panel.panel_window;
  const int32_t left = w[0], right = w[1], top = w[2], bottom = w[3];
  if (line.y2 > top || line.y1 < bottom || std::min(line.x1, line.x2) > right ||
      std::max(line.x1, line.x2) < left)
    return 0;
  int border = line.y1 >= top;
  // A cut end lies where the line's carrier crosses the window's edge: the
  // parts of one error edge, which share the edge's carrier however their
  // rounded ends lie, are cut at one point, in the panels on both sides of
  // a seam alike, and no farther out than the line's own ends.  (A level or
  // upright line keeps its other coordinate.)
  const bool oblique = line.dx != 0 && line.dy != 0;
  const bool steep = std::llabs(int64_t(line.dy)) >= std::llabs(int64_t(line.dx));
  const double slope = oblique ? double(line.dy) / double(line.dx) : 0.0;
  // The end (x, y) moves to the window's edge at y = to (x = to) on the
  // line's way to its other end (ox, oy); an other end on that edge is
  // where the line meets it.
  auto move_y = [&](int32_t& x, int32_t& y, int32_t ox, int32_t oy, int32_t to) {
    if (oy == to) {
      x = ox;
    } else if (oblique) {
      const double across = steep ? double(to) / slope : (double(to) - double(line.displacement)) / slope;
      const int64_t at = steep ? int64_t(line.displacement) + round_half_away(across) : round_half_away(across);
      x = int32_t(std::clamp<int64_t>(at, std::min(x, ox), std::max(x, ox)));
    } else if (ox != x) {
      x += round_half_away(double(int64_t(to) - y) * double(int64_t(ox) - x) / double(int64_t(oy) - y));
    }
    y = to;
  };
  auto move_x = [&](int32_t& x, int32_t& y, int32_t ox, int32_t oy, int32_t to) {
    if (ox == to) {
      y = oy;
    } else if (oblique) {
      const double along = steep ? (double(to) - double(line.displacement)) * slope : double(to) * slope;
      const int64_t at = steep ? round_half_away(along) : int64_t(line.displacement) + round_half_away(along);
      y = int32_t(std::clamp<int64_t>(at, std::min(y, oy), std::max(y, oy)));
    } else if (oy != y) {
      y += round_half_away(double(int64_t(to) - x) * double(int64_t(oy) - y) / double(int64_t(ox) - x));
    }
    x = to;
  };
  // Which ends the window cut, besides the flag: a cut end is no end of
  // the error, which goes on beyond the window.
  bool cut1 = false, cut2 = false;
  if (line.y1 > top) move_y(line.x1, line.y1, line.x2, line.y2, top), cut1 = true;
  if (line.y2 <= bottom) border = 1;
  if (line.y2 < bottom) move_y(line.x2, line.y2, line.x1, line.y1, bottom), cut2 = true;
  if (line.x1 <= left || line.x1 >= right) border = 1;
  if (line.x1 < left) move_x(line.x1, line.y1, line.x2, line.y2, left), cut1 = true;
  else if (line.x1 > right) move_x(line.x1, line.y1, line.x2, line.y2, right), cut1 = true;
  if (line.x2 <= left || line.x2 >= right) border = 1;
  if (line.x2 < left) move_x(line.x2, line.y2, line.x1, line.y1, left), cut2 = true;
  else if (line.x2 > right) move_x(line.x2, line.y2, line.x1, line.y1, right), cut2 = true;
  if (line.x1 == line.x2 && line.y1 == line.y2) return 0;
  // A slanted line cut at both ends that comes out level or upright runs
  // through a corner of the window, its carrier's rounding putting one cut a
  // unit beside the corner: nothing of it lies inside (the panels across
  // the corner keep its halves, which end there).
  if (oblique && cut1 && cut2 && (line.x1 == line.x2 || line.y1 == line.y2)) return 0;
  line.border = border | (cut1 ? kBorderCut1 : 0) | (cut2 ? kBorderCut2 : 0);
  return 1;
}

bool outside_end_mark(const ERROR_LINE& line, ERROR_LINE& mark) {
  const int32_t* w = engine::panel.panel_window;
  const int32_t left = w[0], right = w[1], top = w[2], bottom = w[3];
  for (const auto& [x, y] : {std::pair{line.x1, line.y1}, std::pair{line.x2, line.y2}}) {
    if (x < left || x > right || y < bottom || y > top) continue;
    if (x != left && x != right && y != top && y != bottom) continue;
    mark = line;
    mark.x1 = mark.x2 = x;
    mark.y1 = mark.y2 = y;
    mark.border = 1 | kOutsideEnd;
    return true;
  }
  return false;
}

int line_long_enough(const ERROR_LINE& line, int32_t minimum_length) {
  int64_t dx = std::llabs(int64_t(line.x2) - line.x1), dy = std::llabs(int64_t(line.y2) - line.y1);
  if (dx == 0) return dy >= minimum_length;
  if (dy == 0) return dx >= minimum_length;
  return round_half_away(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy))) >= minimum_length;
}

int polyline_long_enough(int32_t minimum_length, int32_t count, const int32_t* xy) {
  int64_t sum = 0;
  if (minimum_length <= 0) return 1;
  for (int32_t i = 1; i < count; ++i) {
    int64_t dx = std::llabs(int64_t(xy[2 * i]) - xy[2 * i - 2]);
    int64_t dy = std::llabs(int64_t(xy[2 * i + 1]) - xy[2 * i - 1]);
    if (dx == 0) sum += dy;
    else if (dy == 0) sum += dx;
    else sum += int64_t(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
    if (sum >= minimum_length) return 1;
  }
  return 0;
}

namespace {

// Whether point k lies on the way from point a to point b, within the
// rounding of a seam's cut: between them and at most two units off the line.
bool on_the_way(const int32_t* xy, int32_t a, int32_t k, int32_t b) {
  const double ux = double(xy[2 * b]) - xy[2 * a], uy = double(xy[2 * b + 1]) - xy[2 * a + 1];
  const double vx = double(xy[2 * k]) - xy[2 * a], vy = double(xy[2 * k + 1]) - xy[2 * a + 1];
  const double wx = double(xy[2 * b]) - xy[2 * k], wy = double(xy[2 * b + 1]) - xy[2 * k + 1];
  if (ux * vx + uy * vy <= 0 || ux * wx + uy * wy <= 0) return false;
  const double cross = ux * vy - uy * vx;
  return cross * cross <= 4.0 * (ux * ux + uy * uy);
}

}  // namespace

int joined_polyline_long_enough(int32_t minimum_length, int32_t count, const int32_t* xy) {
  if (minimum_length <= 0) return 1;
  std::vector<int32_t> corners;
  int32_t from = 0;
  corners.push_back(0);
  for (int32_t k = 1; k < count; ++k) {
    bool straight = k + 1 < count;
    for (int32_t j = from + 1; j <= k && straight; ++j) straight = on_the_way(xy, from, j, k + 1);
    if (straight) continue;
    corners.push_back(k);
    from = k;
  }
  std::vector<int32_t> kept;
  kept.reserve(2 * corners.size());
  for (int32_t k : corners) kept.insert(kept.end(), {xy[2 * k], xy[2 * k + 1]});
  return polyline_long_enough(minimum_length, int32_t(corners.size()), kept.data());
}

int clip(ERROR_LINE line1, ERROR_LINE line2, int32_t array, int32_t minimum_length, int* counted,
         StoredLines* stored_lines) {
  int stored = 0, counts = 0;
  // The lines come complete, each on its carrier, which the window's cut
  // keeps.
  for (ERROR_LINE* line : {&line1, &line2}) {
    const ERROR_LINE whole = *line;
    if (!clip_line_to_window(*line)) {
      // A line that reaches the window's edge at an end of its own from
      // beyond: the ends of other errors' lines there pair up in the order
      // of all the lines at the point, this one with them, as they do in
      // the panel beyond the edge and in one panel.
      ERROR_LINE mark;
      if (outside_end_mark(whole, mark) && (!stored_lines || stored_lines->insert(mark)))
        runtime::add_item(array, &mark, "clip--2");
      continue;
    }
    if (!stored_lines || stored_lines->insert(*line)) runtime::add_item(array, line, "clip--1");
    stored = 1;
    if (minimum_length == 0 || line_long_enough(*line, minimum_length)) counts = 1;
  }
  if (counted) *counted = counts;
  return stored;
}

}  // namespace checker
