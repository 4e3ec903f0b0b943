// Vertex trees: quad trees of vertex points built per panel, one per large
// polygon (polygon trees) and one per layer (layer tree), through which the
// distance checks find the vertices near an edge.  Also the last step of every
// error segment: completed into an error line, cut to the panel window,
// measured against the minimum error length and stored.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "verify/checker/edgedist.h"
#include "verify/checker/errlines.h"
#include "verify/checker/state.h"
#include "verify/engine/geometry/records.h"

namespace checker {

// Four slots, left-top, right-top, left-bottom, right-bottom: 0 empty, a
// positive node index, or the complement of the vertex index heading a leaf.
struct TreeNode {
  int32_t slot[4];
};
static_assert(sizeof(TreeNode) == 16);

// A node's box, its edges included.
struct TreeBox {
  int32_t left, right, top, bottom;
};

constexpr int kLayerTreeLink = 0;
constexpr int kPolygonTreeLink = 1;
constexpr int32_t kSmallPolygon = 10;  // polygons of at most this many vertices get no tree

int prepare_polygon_trees(CheckLayer& layer);
int prepare_layer_tree(CheckLayer& layer);

// Enters vertices[0 .. n) (vertex numbers first .. first + n - 1) into a new
// tree; returns the number of nodes beyond the root.
int32_t make_tree(std::vector<engine::VERTEX_TYPE>& vertices, int32_t first, int link,
                  std::vector<TreeNode>& nodes, int32_t* entered, const char* where);

// Appends to `found` the vertex heading each leaf whose box may lie within d of
// the edge p-q; returns the number found.  The leaves come in the tree's own
// order: a node's leaves, then its children's, left-top first.
int32_t find_near_vertices(const std::vector<TreeNode>& nodes, std::vector<int32_t>& found, double d,
                           Point p, Point q);

// The same search over one tree, edge after edge.  The edges of a polygon and
// of its neighbours lie close together, so one search mostly goes down the
// same nodes from the root as the one before it: the searcher keeps that
// descent and starts each search from the deepest node of it whose box holds
// the new search box strictly inside (no sibling of any node above can then
// meet it), with the leaves of the nodes above already listed.  It finds the
// same leaves in the same order as a search from the root.  The tree and the
// tree box must not change while it is in use.
class NearVertexSearch {
 public:
  explicit NearVertexSearch(const std::vector<TreeNode>& nodes) : nodes_(nodes) {}
  int32_t find(std::vector<int32_t>& found, double d, Point p, Point q);

  // The box a search for the edge p-q at distance d covers.
  static TreeBox search_box(double d, Point p, Point q);

  // The edges of one polygon search nearly the same nodes: gather walks
  // them once for a box that holds the search boxes of all the edges to come,
  // and find_gathered answers each edge from what it met, keeping the nodes
  // and leaves whose boxes meet the edge's own search box.  It finds the same
  // leaves in the same order, and counts the same visits, as find; an oblique
  // edge, whose search also drops nodes far from its line, goes to find.
  // `search`, when given, is search_box(d, p, q), made already.
  void gather(TreeBox area);
  int32_t find_gathered(std::vector<int32_t>& found, double d, Point p, Point q, const TreeBox* search = nullptr);

 private:
  struct Visit {
    int32_t node;
    TreeBox box;
    int32_t radius;
  };
  // One node of the kept descent; `listed` counts the leaves of the nodes
  // above it, kept in leaves_.
  struct Level {
    Visit visit;
    size_t listed;
  };
  // A node the gathering walk met, in the order a search visits it, and the
  // end of its leaves in met_leaves_.
  // (Every search over the polygon's edges reads the whole list: the
  // smaller an entry, the fewer lines of memory it takes.)
  struct Met {
    TreeBox box;
    int32_t leaves_begin, leaves_end;
    int32_t run_end;  // one past the last node below this one
  };
  static_assert(sizeof(Met) == 28);
  // Sets stack_ to the node a walk over `search` starts from and appends the
  // leaves of the nodes above it to found; returns the number of those nodes.
  int64_t start_walk(const TreeBox& search, bool from_root, std::vector<int32_t>& found);
  // Appends the leaves of the node to `leaves` and pushes its children whose
  // boxes meet `search`.
  void open_node(const Visit& v, const TreeBox& search, std::vector<int32_t>& leaves);

  const std::vector<TreeNode>& nodes_;
  std::vector<Level> path_;
  std::vector<int32_t> leaves_;
  std::vector<Visit> stack_;
  bool gathered_ = false;
  int64_t above_visits_ = 0;
  std::vector<int32_t> above_leaves_;
  std::vector<Met> met_;
  std::vector<int32_t> met_leaves_;
  // The gathering walk's depths of the nodes waiting in stack_, and the
  // nodes of met_ whose runs below are still open, with their depths.
  std::vector<int32_t> depths_;
  std::vector<std::pair<size_t, int32_t>> open_runs_;
};

// The error lines one check has stored.  A check measures the same two
// edges from each vertex near them and finds the same lines each time; a line
// equal to one stored before, to the last byte, changes nothing where the
// lines are merged (it lies on the same carrier, between the same ends, with
// the same border), and is not stored again.
class StoredLines {
 public:
  // False when the line was stored before.
  bool insert(const ERROR_LINE& line) { return lines_.insert(Key(line)).second; }

 private:
  struct Key {
    explicit Key(const ERROR_LINE& l) : v{l.x1, l.y1, l.x2, l.y2, l.dx, l.dy, l.displacement, l.border} {}
    int32_t v[8];
    bool operator==(const Key& o) const {
      for (int i = 0; i < 8; ++i)
        if (v[i] != o.v[i]) return false;
      return true;
    }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = 0x9e3779b97f4a7c15ull;
      for (int32_t x : k.v) h = (h ^ uint32_t(x)) * 0xff51afd7ed558ccdull;
      return size_t(h ^ (h >> 32));
    }
  };
  std::unordered_set<Key, Hash> lines_;
};

// Completes both lines, cuts them to the panel window and stores what is left
// of each (but for a line `stored` already holds); 1 when either was left.
// counted: whether either is long enough to count.
int clip(ERROR_LINE line1, ERROR_LINE line2, int32_t array, int32_t minimum_length, int* counted,
         StoredLines* stored = nullptr);
int clip_line_to_window(ERROR_LINE& line);
// The mark (kOutsideEnd) of a line that the window's cut left nothing of
// but an end of its own on the window's edge; false when it has no such end.
bool outside_end_mark(const ERROR_LINE& line, ERROR_LINE& mark);
int line_long_enough(const ERROR_LINE& line, int32_t minimum_length);
int polyline_long_enough(int32_t minimum_length, int32_t count, const int32_t* xy);
// The same for a figure joined from pieces that panels held: where seams cut
// one straight line, the pieces measure as the line, not as legs each cut
// toward zero, so that the figure is as long as in one panel.
int joined_polyline_long_enough(int32_t minimum_length, int32_t count, const int32_t* xy);

// Whether the edge a-b can take part in an error inside the panel: with the
// quicker method, whether it meets the panel window grown by the pass
// border; always without it.
bool edge_reaches_panel(Point a, Point b);

// The depth limit of the current tree box.
int tree_depth_limit();

}  // namespace checker
