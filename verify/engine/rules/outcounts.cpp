#include "verify/engine/rules/outcounts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/prepout.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

struct Counts {
  std::vector<int32_t> error, raw, raw_saved, output, layer;
  bool raw_made = false;
};
Counts counts;
Counts panel_start;
bool panel_start_noted = false;

// Where the error figures written by panels end on seams between panels:
// the pieces that meet on a seam, written by two panels, are one error.
struct SeamKey {
  int32_t cell;
  int16_t operation;
  int16_t axis;  // 0 on a seam of fixed x, 1 of fixed y
  int32_t seam, along;
  bool operator==(const SeamKey&) const = default;
};
struct SeamKeyHash {
  size_t operator()(const SeamKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t v : {int64_t(k.cell), int64_t(k.operation), int64_t(k.axis), int64_t(k.seam), int64_t(k.along)}) {
      h ^= uint64_t(v);
      h *= 1099511628211ull;
    }
    return size_t(h);
  }
};

// The key of the point `d` steps along the seam from `key`'s, held within
// the range of a place.
SeamKey along_seam(const SeamKey& key, int64_t d) {
  SeamKey k = key;
  k.along = int32_t(std::clamp<int64_t>(int64_t(key.along) + d, INT32_MIN, INT32_MAX));
  return k;
}

struct SeamEnd {
  int32_t panel;  // the running number of the panel that wrote it
  int32_t piece;
  // The way the piece leaves the seam from this end (its legs that do not
  // run along the seam, summed as unit vectors), and whether the end has
  // met the end that goes on from it.
  double dx, dy;
  bool met;
  // A line's corner on the seam: one leg runs along the seam (the way
  // `along`, -1 or 1) and the other leaves it, or both leave it (`along` 0).
  // The legs along the seam of any end (bit 1 the lower way, bit 2 the
  // upper).
  bool corner = false;
  int8_t along = 0;
  uint8_t along_legs = 0;
  // A corner of a closed figure that only touches the seam, and whether the
  // end is a corner of a closed figure at all.
  bool touch_only = false;
  bool closed = false;
  // The far point of the one leg that leaves the seam from an end with one
  // such leg (`leaves_once`), where the piece goes on beyond that point, and
  // the point after it.
  bool leaves_once = false;
  int32_t next[4] = {0, 0, 0, 0};
  // The end it met, when met.
  SeamKey partner_key{};
  int32_t partner = -1;
  // Its place among the seam ends of its piece, in the order the figure
  // runs.
  int32_t order = 0;
  // The legs that leave the seam, each as a unit vector (an end has two at
  // most: a corner, or a vertex of a closed figure).
  uint8_t leaving = 0;
  double leg[2][2] = {{0, 0}, {0, 0}};
  // The grid its points were snapped to: ends one step apart along the seam
  // may go on from one another.
  int32_t step = 1;
  // The side of the seam its panel lies on: 1 above or right of it, -1
  // below or left.
  int8_t side = 0;
  // Where the point is a corner of its panel on a crossing seam too, the
  // side of that seam the panel lies on; else 0.
  int8_t cross_side = 0;
  void add_leg(double ux, double uy) {
    if (leaving < 2) leg[leaving][0] = ux, leg[leaving][1] = uy, ++leaving;
  }
};

// An end by its key and its place in the key's list.
struct EndRef {
  SeamKey key;
  int32_t index;
  bool operator==(const EndRef&) const = default;
};
struct EndRefHash {
  size_t operator()(const EndRef& r) const { return SeamKeyHash{}(r.key) * 31 + size_t(r.index); }
};

// An edge of a closed piece that lies on a seam, from lo to hi along it.
struct SeamEdge {
  int32_t panel, piece;
  int32_t lo, hi;
};

// Legs of a fold leave a seam point within this cosine of one another.
constexpr double kFoldParallel = 0.995;
// A leg goes on straight across a seam in a leg beyond within this cosine of
// the opposite way (the cut point of a short leg is rounded).
constexpr double kStraightOn = 0.99;

struct Pieces {
  std::unordered_map<SeamKey, std::vector<SeamEnd>, SeamKeyHash> ends;
  // The edges on each seam (keyed with along 0): closed pieces on either
  // side of a seam whose edges there overlap are one figure, wherever the
  // cuts put their corners.
  std::unordered_map<SeamKey, std::vector<SeamEdge>, SeamKeyHash> edges;
  // The pieces as sets (union by size, no path compression, so that a
  // failed panel's joins can be undone), the counted pieces in each set and
  // the joins made per operation that made two errors one.  A piece the
  // output reduced to nothing is not counted, yet joins the pieces it lay
  // between.
  std::vector<int32_t> parent, size, counted;
  // The ends each piece has on seams, and where they are.
  std::vector<int32_t> seam_ends;
  std::vector<std::vector<EndRef>> end_refs;
  std::vector<int32_t> joins;
  // What was done, to be undone back to a panel's start: a seam end or edge
  // added (the key), a join (the piece whose set was hung under another) or
  // an end that met another (the key and its place in the key's list).
  enum Kind : uint8_t { kEnd, kEdge, kJoin, kMet, kCorner };
  struct Step {
    Kind kind;
    SeamKey key;
    int32_t piece;
    bool fewer = false;  // a join that made two errors one
  };
  std::vector<Step> steps;
  // An end that became a corner (kCorner) as it stood before.
  std::vector<SeamEnd> before_corner;
  // What the totals look at once more when asked (kept as the ends and edges
  // come and go): the corners of lines on seams, the ends not met, and the
  // points of a seam where the edges of two pieces of one panel meet end to
  // end (with the step that added the later edge).
  std::vector<EndRef> corners;
  std::unordered_set<EndRef, EndRefHash> unmet;
  // The ends the panel under work added, which meet the ends of earlier
  // panels once the panel has written all its figures.
  std::vector<EndRef> pending;
  struct Touch {
    SeamKey key;
    int32_t at, panel;
    size_t step;
  };
  std::vector<Touch> touches;
  bool continuing = false, last_continued = false;
  int32_t current = -1;  // the piece of the figure being written, -1 before its first seam end
  // The panel under work: its window and which of its edges are seams.
  bool window_set = false;
  int32_t cell = -1, panel = 0;
  int32_t window[4] = {0, 0, 0, 0};
  uint8_t seam[4] = {0, 0, 0, 0};
  // The window's edges snapped to the last step asked for, and what they
  // were snapped from: every figure of a panel asks for the same.
  int32_t edge_from[4] = {0, 0, 0, 0};
  int32_t edge_step = 0;
  int32_t edge[4] = {0, 0, 0, 0};
  // The grid the written points lie on: an end one step of it along the
  // seam from another can be where the panel beyond rounded the same cut.
  int32_t step = 1;
  // At the panel's start, for a panel that fails.
  size_t saved_steps = 0, saved_pieces = 0;
  // What the corners, the abutting figures and the unmet ends change in each
  // operation's count, as last worked out, and whether it still holds: the
  // totals are asked for after every action, and most actions change the
  // ends of one operation or none.
  std::vector<int64_t> seam_change;
  std::vector<uint8_t> seam_change_known;
};
Pieces pieces;

// The first end at `key`'s point, then a step of the grid before it and
// after it along the seam, for which `take(end, key, index)` holds, or an
// index of -1.
template <class Take>
EndRef first_end_near(const SeamKey& key, int64_t step, Take take) {
  for (int64_t d : {int64_t(0), -step, step}) {
    const SeamKey k = along_seam(key, d);
    auto it = pieces.ends.find(k);
    if (it == pieces.ends.end()) continue;
    for (size_t i = 0; i < it->second.size(); ++i)
      if (take(it->second[i], k, int32_t(i))) return EndRef{k, int32_t(i)};
  }
  return EndRef{key, -1};
}

// The ends, edges or sets of an operation changed: its change of count is
// worked out again when next asked for.
void forget_seam_change(int16_t operation) {
  if (operation >= 0 && size_t(operation) < pieces.seam_change_known.size())
    pieces.seam_change_known[size_t(operation)] = 0;
}
void forget_seam_changes() { std::fill(pieces.seam_change_known.begin(), pieces.seam_change_known.end(), 0); }

// The operations of the rules, and those whose errors are found from both of
// their sides, as the action list stood when last looked at.
struct RuleOperations {
  int32_t actions = 0, count = -1;
  std::set<int16_t> all, two_sided;
};
RuleOperations rule_operations;

struct ErrorFiles {
  int stream = 0;
  int32_t cell = -1;
  std::string name;
  int32_t counter = 0;
  int32_t flags_cell = -1;
  std::vector<uint8_t> danger_told, error_told;
  // The extension of a file named after its cell and of the earlier file it
  // replaces; empty: the command file's own and "CM1".
  std::string extension, backup;
};
ErrorFiles files;

size_t operation_entries() { return size_t(rule_load.largest_operation) + 1; }

int32_t entry(const std::vector<int32_t>& table, int index) {
  return index >= 0 && size_t(index) < table.size() ? table[size_t(index)] : 0;
}
void add(std::vector<int32_t>& table, int index, int32_t value) {
  if (index >= 0 && size_t(index) < table.size()) table[size_t(index)] += value;
}

bool is_error_layer(int16_t layer) {
  return layer > 0 && layer < layer_count() && loaded_rules.layers[size_t(layer)].is_error_layer;
}

int32_t set_of(int32_t piece) {
  while (pieces.parent[size_t(piece)] != piece) piece = pieces.parent[size_t(piece)];
  return piece;
}

// Joins the sets of two pieces; a join of two sets is one error fewer.
void join_pieces(int32_t a, int32_t b, int16_t operation) {
  a = set_of(a), b = set_of(b);
  if (a == b) return;
  if (pieces.size[size_t(a)] < pieces.size[size_t(b)]) std::swap(a, b);
  const bool fewer = pieces.counted[size_t(a)] > 0 && pieces.counted[size_t(b)] > 0;
  pieces.parent[size_t(b)] = a;
  pieces.size[size_t(a)] += pieces.size[size_t(b)];
  pieces.counted[size_t(a)] += pieces.counted[size_t(b)];
  if (size_t(operation) >= pieces.joins.size()) pieces.joins.resize(size_t(operation) + 1, 0);
  if (fewer) ++pieces.joins[size_t(operation)];
  pieces.steps.push_back({Pieces::kJoin, SeamKey{0, operation, 0, 0, 0}, b, fewer});
  forget_seam_change(operation);
}

// Marks end `a` met by end `b`, and with `both` end `b` by end `a`.
void meet(const SeamKey& key_a, int32_t a, const SeamKey& key_b, int32_t b, bool both) {
  SeamEnd& ea = pieces.ends[key_a][size_t(a)];
  ea.met = true, ea.partner_key = key_b, ea.partner = b;
  pieces.unmet.erase(EndRef{key_a, a});
  pieces.steps.push_back({Pieces::kMet, key_a, a});
  forget_seam_change(key_a.operation);
  if (both) meet(key_b, b, key_a, a, false);
}

double cosine(double ax, double ay, double bx, double by) {
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  return la < 0.5 || lb < 0.5 ? 0 : (ax * bx + ay * by) / (la * lb);
}

// A thin V whose point lies beyond a seam: the seam cuts both legs at one
// rounded point, the panel beyond writes the point as one line out and back
// (one end on the seam), and this side writes the two legs, nearly parallel,
// each with its end there; one leg's end meets the end beyond, the other's is
// left.  For an end left unmet, the end of the same panel at the point that
// leaves it the same way within a few degrees and met an end that leaves the
// other way, of a piece with no other end on a seam (the point of the V): that
// end, or nullptr.  A corner of a closed figure that only touches the seam is
// no leg of a V: it was left unmet because nothing goes on from it.
const SeamEnd* folded_leg(const SeamKey& key, const SeamEnd& left) {
  if (left.touch_only) return nullptr;
  for (int32_t d : {0, -1, 1}) {
    const SeamKey k = along_seam(key, d);
    auto it = pieces.ends.find(k);
    if (it == pieces.ends.end()) continue;
    for (const SeamEnd& e : it->second) {
      if (&e == &left || e.panel != left.panel || !e.met || e.partner < 0) continue;
      if (cosine(e.dx, e.dy, left.dx, left.dy) < kFoldParallel) continue;
      // Each leg of the end left leaves with the leg beyond: the point of a
      // V that touches the seam, its two legs leaving on one side, sums to
      // the way a line beside it leaves, yet is no leg of a fold.
      bool legs_along = true;
      for (int k = 0; k < left.leaving; ++k)
        if (cosine(e.dx, e.dy, left.leg[k][0], left.leg[k][1]) < kFoldParallel) legs_along = false;
      if (!legs_along) continue;
      // Two ends that leave the point along one same leg and part beyond it
      // are no V's two legs: they are the lines of two errors written over
      // one another there (a V folded on this side whose point another error
      // crosses, the panel pairing the legs at the crossing anew).
      if (e.leaves_once && left.leaves_once && e.next[0] == left.next[0] && e.next[1] == left.next[1] &&
          (e.next[2] != left.next[2] || e.next[3] != left.next[3]))
        continue;
      const SeamEnd& o = pieces.ends[e.partner_key][size_t(e.partner)];
      if (cosine(o.dx, o.dy, left.dx, left.dy) > -kFoldParallel || pieces.seam_ends[size_t(o.piece)] != 1) continue;
      // The point goes out to its tip and at most back: a piece that turns
      // elsewhere at its leg's far point is an error of its own, and the
      // leg left here another error that ends on its line at the seam and
      // runs along it from there.
      if (o.leaves_once &&
          cosine(o.dx, o.dy, double(o.next[2]) - o.next[0], double(o.next[3]) - o.next[1]) > -kFoldParallel)
        continue;
      return &o;
    }
  }
  return nullptr;
}

// How nearly two ends go on from one another across a seam: the cosine of
// the most nearly opposite pair of their legs that leave it (-1 a line going
// on straight), 0 when either has no such leg.
double meeting_score(const SeamEnd& a, const SeamEnd& b) {
  double score = 0;
  bool any = false;
  for (int i = 0; i < a.leaving; ++i)
    for (int j = 0; j < b.leaving; ++j) {
      const double c = a.leg[i][0] * b.leg[j][0] + a.leg[i][1] * b.leg[j][1];
      if (!any || c < score) score = c, any = true;
    }
  return score;
}

// Whether the panel of end `x` has, at the same point, another end that runs
// along the seam the way end `other` does: its own copy of the line along
// the seam that `other` is an end of (a line along the seam, or a corner of
// a line that turns onto it there).
bool own_copy_along(const SeamKey& key, const SeamEnd& x, const SeamEnd& other) {
  auto it = pieces.ends.find(key);
  if (it == pieces.ends.end()) return false;
  for (const SeamEnd& o : it->second)
    if (&o != &x && o.panel == x.panel && !o.closed && (o.along_legs & other.along_legs)) return true;
  return false;
}

// Whether a panel across one of the two seams from end `x`'s, at the corner
// of four panels where `x` lies, wrote a copy of the run of `x`'s line along
// a seam from there: across the seam of the key for a run along it, across
// the crossing seam (`crossing`) for a run along that one.
bool run_copied(const SeamKey& key, const SeamEnd& x, bool crossing) {
  auto it = pieces.ends.find(key);
  if (it == pieces.ends.end()) return false;
  for (const SeamEnd& o : it->second) {
    if (o.panel == x.panel || o.closed) continue;
    if (!crossing && o.side != x.side && o.cross_side == x.cross_side && (o.along_legs & x.along_legs)) return true;
    if (crossing && o.side == x.side && o.cross_side == -x.cross_side)
      for (int k = 0; k < o.leaving; ++k)
        for (int m = 0; m < x.leaving; ++m)
          if (o.leg[k][0] * x.leg[m][0] + o.leg[k][1] * x.leg[m][1] > 0.999) return true;
  }
  return false;
}

// For an end of an earlier panel at a corner of four panels whose line runs
// along the upright seam from there (`crossing`: the seam of its key is the
// level one): whether the panel beside it in its row, across the upright
// seam, wrote no copy of that run.  Where it wrote none, the run goes on in
// the panel across the corner, as in one panel; the panels of a row are all
// written before those of the next.
bool vertical_run_uncopied(const SeamKey& key, const SeamEnd& x, bool crossing) {
  return key.axis == (crossing ? 1 : 0) && !run_copied(key, x, crossing);
}

// The same for an end of the panel under work, below the level seam, whose
// line runs along that seam from the corner (`crossing`: the seam of its key
// is the upright one): whether the panel above it wrote no copy of the run.
bool level_run_uncopied(const SeamKey& key, const SeamEnd& x, bool crossing) {
  return key.axis == (crossing ? 0 : 1) && (crossing ? x.cross_side : x.side) == -1 && !run_copied(key, x, crossing);
}

bool leaves_at_far_end_of(const SeamKey& key, const SeamEnd& copy, const SeamEnd& f);

int across_sign(const SeamKey& key, const SeamEnd& e);

// A line's corner on the seam, one leg along it and one leaving it, where
// the panel across wrote the run along the seam too, its copy ending at the
// point, and the corner's own panel has a line of another error that leaves
// the point to the same side: four legs at the point, the run's figure
// turning off the seam and another error touching it there.  The run goes
// on in its copy and the corner's leg is that figure's own, whatever line
// across leaves the point straight on from it (that line goes on in the
// other line of the corner's panel).  The copy's end, or an index of -1.
EndRef corner_run_copy(const SeamKey& key, const SeamEnd& a) {
  if (!a.corner || a.closed || a.leaving != 1 || !a.along_legs) return EndRef{key, -1};
  const auto here = pieces.ends.find(key);
  if (here == pieces.ends.end()) return EndRef{key, -1};
  const int side = across_sign(key, a);
  bool other_line = false;
  for (const SeamEnd& x : here->second)
    if (&x != &a && x.panel == a.panel && !x.met && !x.closed && x.leaving == 1 && x.along_legs == 0 &&
        across_sign(key, x) == side && set_of(x.piece) != set_of(a.piece))
      other_line = true;
  if (!other_line) return EndRef{key, -1};
  return first_end_near(key, int64_t(a.step), [&](const SeamEnd& e, const SeamKey&, int32_t) {
    return e.panel != a.panel && e.side != a.side && !e.met && !e.closed && e.leaving == 0 &&
           (e.along_legs & a.along_legs) != 0;
  });
}

// The end of a line along the seam, of end `x`'s panel at its point, that
// copies the edge on the seam of the closed piece whose corner `corner` is,
// or nullptr.
const SeamEnd* own_copy_of_edge(const SeamKey& key, const SeamEnd& x, const SeamEnd& corner) {
  auto it = pieces.ends.find(key);
  if (it == pieces.ends.end()) return nullptr;
  for (const SeamEnd& o : it->second)
    if (&o != &x && o.panel == x.panel && !o.closed && o.leaving == 0 && (o.along_legs & corner.along_legs))
      return &o;
  return nullptr;
}

// Whether end `e` (at key_e), of an earlier panel, may go on in end `n` (at
// key_n) of the panel under work.
bool may_meet(const SeamEnd& n, const SeamEnd& e, const SeamKey& key_n, const SeamKey& key_e) {
  if (e.panel == n.panel || e.met || set_of(e.piece) == set_of(n.piece)) return false;
  // An end goes on across its seam: where two seams cross, the panel beside
  // on the same side of the seam (across the other seam) has its ends at the
  // point too, which go on in this panel's ends on the other seam.  Nor
  // does a line lying along the seam go on in the panel across the point
  // from its own: the panel beside it across the seam writes it too, and a
  // line that goes on there leaves through the panels on either side of it.
  // Nor, for the same reason, a line lying along the crossing seam.
  if (e.side == n.side) return false;
  const auto along_only = [](const SeamEnd& x) { return x.leaving == 0 && x.along_legs != 0; };
  const auto plain = [](const SeamEnd& x) { return !x.closed && x.leaving > 0 && x.along_legs == 0; };
  const int along_axis = key_n.axis == 0 ? 1 : 0;
  const auto along_crossing = [&](const SeamEnd& x) {
    if (x.leaving == 0) return false;
    for (int k = 0; k < x.leaving; ++k)
      if (x.leg[k][along_axis] != 0) return false;
    return true;
  };
  if (n.cross_side && e.cross_side && n.cross_side != e.cross_side &&
      (along_only(n) || along_only(e) || along_crossing(n) || along_crossing(e)) &&
      !(!along_only(n) && !along_crossing(n) && vertical_run_uncopied(key_e, e, along_crossing(e))) &&
      !(!along_only(e) && !along_crossing(e) && level_run_uncopied(key_n, n, along_crossing(n))))
    return false;
  // A line along the seam that ends where a crossing seam cuts it goes on
  // across that seam, in the panel beside; a line that crosses the seam a
  // step of the grid from that point, where the two seams do not cross, is
  // another error.
  if ((along_only(n) && n.cross_side && plain(e) && !e.cross_side) ||
      (along_only(e) && e.cross_side && plain(n) && !n.cross_side))
    return false;
  // A corner that only touches the seam goes on in no closed figure
  // touching it so, nor in a corner of a piece with an edge on the seam
  // (that piece goes on where its edge does).
  if ((n.touch_only && (e.touch_only || e.along_legs)) || (e.touch_only && n.along_legs)) return false;
  // A line that ends on the seam, leaving it on its own side only, where a
  // line along the seam passes or ends: the panel on its side writes that
  // line too, and where it wrote it apart from this one (a line ending on
  // another's), the copy across is the same other error.
  if ((plain(n) && along_only(e) && own_copy_along(key_n, n, e)) ||
      (plain(e) && along_only(n) && own_copy_along(key_e, e, n)))
    return false;
  // A corner whose run along the seam goes on in its copy across (four legs
  // at the point) goes on in no other end there.
  for (const auto& [x, key_x, y, key_y] : {std::tuple{&n, &key_n, &e, &key_e}, std::tuple{&e, &key_e, &n, &key_n}})
    if (const EndRef copy = corner_run_copy(*key_x, *x);
        copy.index >= 0 && !(copy.key == *key_y && &pieces.ends[copy.key][size_t(copy.index)] == y))
      return false;
  // A line that ends on the seam at the corner of a closed piece across,
  // where its own panel wrote the piece's edge on the seam as a line along
  // it and has a line leaving the seam at that line's other end too: the
  // closed piece is a figure that crosses the seam and another error along
  // the seam inside it, which the panel across wrote as one.  The corner
  // goes on in the line along the seam, and the figure's piece on this side
  // in neither corner, whichever panel was written first.
  if (plain(n) && e.closed && !e.touch_only && e.along_legs)
    if (const SeamEnd* copy = own_copy_of_edge(key_n, n, e); copy && leaves_at_far_end_of(key_n, *copy, n))
      return false;
  // The pieces of a closed figure that a seam cut have their edges on it
  // along the cut, each from the same corner the same way: corners whose
  // edges on the seam part from the point are figures touching there.
  return !(n.closed && e.closed && n.along_legs && e.along_legs && !(n.along_legs & e.along_legs));
}

void meet_end(const EndRef& r, bool straight_only);
EndRef joined_copy_along(const EndRef& r, bool corner_too);

// An end of a line along the seam whose copy across, joined to its piece at
// the run's other end, ends at the same point: the run goes on in that copy
// there, not in the end of another error a step of the grid along the seam
// (two errors whose runs along the seam end a step apart).  True when it
// met the copy.
bool meet_own_copy_along(const EndRef& r) {
  const SeamEnd& a = pieces.ends[r.key][size_t(r.index)];
  if (a.met || a.closed || a.leaving != 0 || !a.along_legs) return false;
  const EndRef own = joined_copy_along(r, true);
  if (own.index < 0 || !(own.key == r.key)) return false;
  meet(own.key, own.index, r.key, r.index, true);
  return true;
}

// For an end of a piece that runs along the seam from its point: the unmet
// end, at that point or a step of the grid from it, of the panel across's
// copy of that run, joined to the end's piece already at the run's other
// end, or an index of -1.  The copy of the edge of a closed piece is a line
// along the seam; the copy of a line along the seam is a line along it too,
// or the corner where the line turns off the seam (`corner_too`).
EndRef joined_copy_along(const EndRef& r, bool corner_too) {
  const SeamEnd& a = pieces.ends[r.key][size_t(r.index)];
  return first_end_near(r.key, int64_t(a.step), [&](const SeamEnd& e, const SeamKey&, int32_t) {
    return e.panel != a.panel && e.side != a.side && !e.met && !e.closed && (e.leaving == 0 || corner_too) &&
           (e.along_legs & a.along_legs) != 0 && set_of(e.piece) == set_of(a.piece);
  });
}

// Where a piece runs from one point of a seam out and back to another: its
// two ends on that seam (of the key's cell, operation, axis and seam), when
// it has exactly two there at two points and any other end of it lies at
// one of those points (on a seam crossing there).
bool arc_ends(int32_t piece, const SeamKey& key, int32_t* lo, int32_t* hi) {
  // Two ends on the seam, and one on a crossing seam at each at most.
  if (pieces.end_refs[size_t(piece)].size() > 4) return false;
  int32_t on[2] = {0, 0};
  int n = 0;
  for (const EndRef& e : pieces.end_refs[size_t(piece)])
    if (e.key.cell == key.cell && e.key.operation == key.operation && e.key.axis == key.axis &&
        e.key.seam == key.seam) {
      if (n == 2) return false;
      on[n++] = e.key.along;
    }
  if (n != 2 || on[0] == on[1]) return false;
  for (const EndRef& e : pieces.end_refs[size_t(piece)]) {
    if (e.key.axis == key.axis && e.key.seam == key.seam) continue;
    // On the crossing seam: its point is (along, seam) there for (seam, along) here.
    if (e.key.axis == key.axis || e.key.along != key.seam || (e.key.seam != on[0] && e.key.seam != on[1])) return false;
  }
  *lo = std::min(on[0], on[1]), *hi = std::max(on[0], on[1]);
  return true;
}

// Whether ends `a` and `e` of panels on either side of a seam, where both
// leave it, are of pieces that each run between the same two points of the
// seam (one step of the grid apart at most).
bool arcs_between_the_same_points(const SeamEnd& a, const SeamKey& key_a, const SeamEnd& e, const SeamKey& key_e) {
  int32_t lo = 0, hi = 0, elo = 0, ehi = 0;
  return a.panel != e.panel && a.side != e.side && !a.closed && !e.closed && a.leaving > 0 && e.leaving > 0 &&
         a.along_legs == 0 && e.along_legs == 0 && a.piece != e.piece && arc_ends(a.piece, key_a, &lo, &hi) &&
         arc_ends(e.piece, key_e, &elo, &ehi) && std::llabs(int64_t(elo) - lo) <= a.step &&
         std::llabs(int64_t(ehi) - hi) <= a.step;
}

// A closed error that a seam cuts in two: the piece on each side runs from
// one point of the seam out and back to the other, between the same two
// points.  The two pieces go on in one another at both points, whichever
// met first, and nothing else ending at such a point goes on in either (a
// line that ends there on the figure's corner is an error of its own).  The
// end of an earlier panel at end `r`'s point, or one step of the grid from
// it, that closes such a figure with it, or an index of -1.
EndRef closing_arc(const EndRef& r) {
  const SeamEnd& a = pieces.ends[r.key][size_t(r.index)];
  // Each piece's other end on the seam met the other piece, or nothing.
  const auto other_end_free = [&](int32_t piece, const EndRef& self, int32_t across) {
    for (const EndRef& o : pieces.end_refs[size_t(piece)]) {
      const SeamEnd& x = pieces.ends[o.key][size_t(o.index)];
      if (o.key.axis != r.key.axis || o.key.seam != r.key.seam || o == self || !x.met || x.partner < 0) continue;
      if (pieces.ends[x.partner_key][size_t(x.partner)].piece != across) return false;
    }
    return true;
  };
  return first_end_near(r.key, int64_t(a.step), [&](const SeamEnd& e, const SeamKey& k, int32_t i) {
    return !e.met && arcs_between_the_same_points(a, r.key, e, k) && other_end_free(a.piece, r, e.piece) &&
           other_end_free(e.piece, EndRef{k, i}, a.piece);
  });
}

// A piece's end on a seam meets the end of another panel's piece at the same
// point, or one step of the grid its points were snapped to from it along
// the seam: the panels on either side cut an oblique line each with its own
// rounding.  An end goes on in one end only: where several figures cross the
// seam at one point, each end meets the unmet end that leaves the point the
// most nearly opposite way, so that figures that cross there stay apart.  A line that the seam cut goes on
// straight in its own piece beyond: the ends of a panel's lines meet once
// the panel has written all its figures (a corner on the seam is whole only
// when the item after it is written), in the order they were written, first
// each with an end one of whose legs goes on straight from one of its own,
// then the others.  So a line through the point of a V that lies on the seam
// goes on in itself, not in the V.  An end of a piece already joined to this
// one (the same error written on the seam by the panels on both sides) is
// left for the piece beyond.
void add_seam_end(const SeamKey& key, int32_t piece, double dx, double dy, int leaving, const double unit[2][2],
                  bool corner, int8_t along, uint8_t along_legs, bool touch_only, bool closed, int32_t step,
                  const int32_t* next, int8_t side, int8_t cross_side) {
  ++pieces.seam_ends[size_t(piece)];
  std::vector<SeamEnd>& here = pieces.ends[key];
  here.push_back({pieces.panel, piece, dx, dy, false, corner, along, along_legs});
  here.back().touch_only = touch_only;
  here.back().closed = closed;
  here.back().order = pieces.seam_ends[size_t(piece)] - 1;
  here.back().step = std::max<int32_t>(1, step);
  here.back().side = side;
  here.back().cross_side = cross_side;
  for (int k = 0; k < std::min(leaving, 2); ++k) here.back().add_leg(unit[k][0], unit[k][1]);
  if (next) {
    here.back().leaves_once = true;
    std::copy(next, next + 4, here.back().next);
  }
  pieces.steps.push_back({Pieces::kEnd, key, piece});
  forget_seam_change(key.operation);
  const int32_t added = int32_t(here.size()) - 1;
  pieces.end_refs[size_t(piece)].push_back(EndRef{key, added});
  pieces.unmet.insert(EndRef{key, added});
  if (corner) pieces.corners.push_back(EndRef{key, added});
  // The corners of closed pieces meet at once, before the edges of their
  // piece on the seam join it to the pieces beyond; a corner that only
  // touches the seam has no such edge and meets with the lines' ends, after
  // those that go on straight across.
  if (closed && !touch_only)
    meet_end(EndRef{key, added}, false);
  else
    pieces.pending.push_back(EndRef{key, added});
}

// Of the ends at the given offsets along the seam from end `r` that may
// meet it and that `accept` takes, the one leaving the most nearly opposite
// way (the first found of equals); its index is -1 when there is none.  With
// `straight_first` the one whose leg goes on the most nearly straight from
// one of `r`'s comes first, the way it leaves deciding between equals.
template <class Accept>
EndRef best_partner(const EndRef& r, std::initializer_list<int64_t> offsets, Accept&& accept,
                    bool straight_first = false) {
  const SeamEnd& a = pieces.ends[r.key][size_t(r.index)];
  EndRef best{r.key, -1};
  std::pair<double, double> best_score{2, 2};
  for (int64_t d : offsets) {
    const SeamKey k = along_seam(r.key, d);
    auto it = pieces.ends.find(k);
    if (it == pieces.ends.end()) continue;
    for (size_t i = 0; i < it->second.size(); ++i) {
      const SeamEnd& e = it->second[i];
      if (!may_meet(a, e, r.key, k) || !accept(e, EndRef{k, int32_t(i)})) continue;
      // The way an end leaves is the sum of its legs' unit vectors: compared
      // as a cosine, so that a corner whose two legs leave the seam together
      // does not outweigh a line that goes on in the opposite way.
      const std::pair<double, double> score =
          straight_first ? std::pair{meeting_score(a, e), cosine(e.dx, e.dy, a.dx, a.dy)}
                         : std::pair{e.dx * a.dx + e.dy * a.dy, 0.0};
      if (score < best_score) best_score = score, best = EndRef{k, int32_t(i)};
    }
  }
  return best;
}

// End `r` meets the end of an earlier panel that leaves the point the most
// nearly opposite way; with `straight_only`, only among the ends one of whose
// legs goes on straight from one of its own, the straightest first: a line
// the seam cut goes on in its own piece beyond, not in the leg of a corner
// there that leaves a few degrees from it.
void meet_end(const EndRef& r, bool straight_only) {
  const SeamEnd& a = pieces.ends[r.key][size_t(r.index)];
  if (a.met) return;
  // A corner whose run along the seam goes on in its copy meets it first.
  if (straight_only) {
    const EndRef copy = corner_run_copy(r.key, a);
    if (copy.index >= 0) {
      meet(copy.key, copy.index, r.key, r.index, true);
      join_pieces(pieces.ends[copy.key][size_t(copy.index)].piece, a.piece, r.key.operation);
      return;
    }
  }
  if (!straight_only) {
    const EndRef arc = closing_arc(r);
    if (arc.index >= 0) {
      meet(arc.key, arc.index, r.key, r.index, true);
      join_pieces(pieces.ends[arc.key][size_t(arc.index)].piece, a.piece, r.key.operation);
      return;
    }
  }
  // A corner of a closed piece whose edge lies on the seam goes on in the
  // copy of that edge that the panel across wrote as a line along the seam,
  // not in a line of another error that crosses the seam at the corner
  // (that line goes on straight in its own piece beyond).
  if (a.closed && !a.touch_only && a.along_legs) {
    const EndRef copy = best_partner(r, {0, -a.step, a.step}, [&](const SeamEnd& e, const EndRef&) {
      return e.leaving == 0 && (e.along_legs & a.along_legs) != 0;
    });
    if (copy.index >= 0) {
      meet(copy.key, copy.index, r.key, r.index, true);
      join_pieces(pieces.ends[copy.key][size_t(copy.index)].piece, a.piece, r.key.operation);
      return;
    }
    // The copy that its other end joined to this piece already, at the
    // edge's other corner, ends here all the same: the corner goes on in it,
    // and a line of another error through the point is left to its own
    // piece beyond.
    if (const EndRef own = joined_copy_along(r, false); own.index >= 0) {
      meet(own.key, own.index, r.key, r.index, true);
      return;
    }
  }
  if (!straight_only && meet_own_copy_along(r)) return;
  const EndRef best = best_partner(
      r, {0, -a.step, a.step},
      [&](const SeamEnd& e, const EndRef&) { return !straight_only || meeting_score(a, e) <= -kStraightOn; },
      straight_only);
  if (best.index < 0) {
    // A line along the seam whose copy across was joined to it at its
    // other end goes on in that copy here, which then takes no line of
    // another error that leaves the point.
    if (!straight_only && !a.closed && a.leaving == 0 && a.along_legs)
      if (const EndRef own = joined_copy_along(r, true); own.index >= 0) meet(own.key, own.index, r.key, r.index, true);
    return;
  }
  if (straight_only) {
    // An end of this panel at the point whose leg goes on straighter in the
    // one found (a line beside a corner whose leg leaves a few degrees off
    // it) takes it in its own turn, whichever was written first.
    const SeamEnd& e = pieces.ends[best.key][size_t(best.index)];
    const double mine = meeting_score(a, e);
    const EndRef straighter =
        first_end_near(best.key, int64_t(e.step), [&](const SeamEnd& x, const SeamKey& k, int32_t i) {
          return !(EndRef{k, i} == r || x.panel != a.panel || x.met || (x.closed && !x.touch_only)) &&
                 may_meet(x, e, k, best.key) && meeting_score(x, e) < mine;
        });
    if (straighter.index >= 0) return;
  }
  meet(best.key, best.index, r.key, r.index, true);
  join_pieces(pieces.ends[best.key][size_t(best.index)].piece, a.piece, r.key.operation);
}

void meet_pending_ends() {
  for (bool straight_only : {true, false})
    for (const EndRef& r : pieces.pending) meet_end(r, straight_only);
  pieces.pending.clear();
}

// A closed piece's edge on a seam joins the pieces of other panels whose
// edges there overlap it over some length: a figure the seam cuts along an
// edge of one side's piece meets the other side's piece where its own edge
// runs, not only at the corners.
void add_seam_edge(const SeamKey& key, int32_t piece, int32_t lo, int32_t hi) {
  std::vector<SeamEdge>& here = pieces.edges[key];
  std::vector<int32_t> touching;
  for (const SeamEdge& e : here) {
    if (e.panel != pieces.panel && e.lo < hi && lo < e.hi) join_pieces(e.piece, piece, key.operation);
    if (e.panel == pieces.panel && e.piece != piece && (e.hi == lo || e.lo == hi))
      touching.push_back(e.hi == lo ? lo : hi);
  }
  here.push_back({pieces.panel, piece, lo, hi});
  pieces.steps.push_back({Pieces::kEdge, key, piece});
  forget_seam_change(key.operation);
  for (int32_t at : touching) pieces.touches.push_back({key, at, pieces.panel, pieces.steps.size() - 1});
}

void undo_pieces(size_t steps, size_t count) {
  forget_seam_changes();
  while (pieces.steps.size() > steps) {
    const Pieces::Step st = pieces.steps.back();
    pieces.steps.pop_back();
    if (st.kind == Pieces::kJoin) {
      const int32_t top = pieces.parent[size_t(st.piece)];
      pieces.size[size_t(top)] -= pieces.size[size_t(st.piece)];
      pieces.counted[size_t(top)] -= pieces.counted[size_t(st.piece)];
      pieces.parent[size_t(st.piece)] = st.piece;
      if (st.fewer) --pieces.joins[size_t(st.key.operation)];
    } else if (st.kind == Pieces::kMet) {
      auto it = pieces.ends.find(st.key);
      if (it != pieces.ends.end() && size_t(st.piece) < it->second.size()) {
        it->second[size_t(st.piece)].met = false;
        it->second[size_t(st.piece)].partner = -1;
        pieces.unmet.insert(EndRef{st.key, st.piece});
      }
    } else if (st.kind == Pieces::kCorner) {
      pieces.ends[st.key][size_t(st.piece)] = pieces.before_corner.back();
      pieces.before_corner.pop_back();
      if (!pieces.corners.empty() && pieces.corners.back() == EndRef{st.key, st.piece}) pieces.corners.pop_back();
    } else if (st.kind == Pieces::kEdge) {
      while (!pieces.touches.empty() && pieces.touches.back().step >= pieces.steps.size()) pieces.touches.pop_back();
      auto it = pieces.edges.find(st.key);
      if (it != pieces.edges.end()) {
        it->second.pop_back();
        if (it->second.empty()) pieces.edges.erase(it);
      }
    } else {
      auto it = pieces.ends.find(st.key);
      if (it != pieces.ends.end()) {
        const EndRef last{st.key, int32_t(it->second.size()) - 1};
        pieces.unmet.erase(last);
        if (!pieces.corners.empty() && pieces.corners.back() == last) pieces.corners.pop_back();
        it->second.pop_back();
        if (it->second.empty()) pieces.ends.erase(it);
      }
      if (size_t(st.piece) < pieces.end_refs.size() && !pieces.end_refs[size_t(st.piece)].empty())
        pieces.end_refs[size_t(st.piece)].pop_back();
    }
  }
  pieces.parent.resize(count);
  pieces.size.resize(count);
  pieces.counted.resize(count);
  pieces.seam_ends.resize(count);
  pieces.end_refs.resize(count);
}

const RuleOperations& operations_of_rules() {
  const int32_t a = loaded_rules.ACTIONS;
  const int32_t n = a ? number_of_items(a, "sumerr--0") : 0;
  RuleOperations& r = rule_operations;
  if (r.actions == a && r.count == n) return r;
  r = RuleOperations{};
  r.actions = a, r.count = n;
  for (int32_t k = 0; k < n; ++k) {
    formats::rulefile::Action act;
    get_item(a, k, &act, "sumerr--1");
    if (act.operation_number <= 0) continue;
    r.all.insert(act.operation_number);
    if (act.opcode == 16 || act.opcode == 17 || act.opcode == 21) r.two_sided.insert(act.operation_number);
  }
  return r;
}

// The across-seam component of the way an end leaves its seam: -1, 0 or 1.
int across_sign(const SeamKey& key, const SeamEnd& e) {
  const double v = key.axis == 0 ? e.dx : e.dy;
  return v > 1e-9 ? 1 : v < -1e-9 ? -1 : 0;
}

// A panel's line that ends on a seam where another error runs through it
// (a T, the stem along the seam) is joined by the output to the part of the
// crossing error on its side, and written as an L whose corner lies on the
// seam; so is a line that ends on a seam at a corner of another error, as a
// V with its point on the seam.  Where an error leaves the corner on the
// other side (or, from a V's point, runs on along the seam in the panel
// across it), and no error at the corner runs on along the seam beyond it to
// meet one there, the corner is two errors, one more than its pieces make.
int64_t t_junctions(int16_t op) {
  const auto near = [](const SeamKey& k, auto&& visit, int32_t step = 1) {
    for (int32_t d : {0, -1, 1}) {
      SeamKey at = k;
      at.along = int32_t(std::clamp<int64_t>(int64_t(k.along) + int64_t(d) * step, INT32_MIN, INT32_MAX));
      auto it = pieces.ends.find(at);
      if (it != pieces.ends.end())
        for (const SeamEnd& x : it->second)
          if (visit(at, x)) return true;
    }
    return false;
  };
  // An error at the point that runs on along the seam away from the stem and
  // meets one there: a crossing of two errors.  (The point of a V on the
  // seam has no stem.)
  const auto crossing = [&](const SeamKey& k, const SeamEnd& c) {
    if (c.along == 0) return false;
    const uint8_t beyond = c.along < 0 ? 2 : 1;
    return near(k, [&](const SeamKey&, const SeamEnd& x) { return (x.along_legs & beyond) && x.met; });
  };
  // The seam ends of each piece of the operation, made when first needed.
  std::unordered_map<int32_t, std::vector<EndRef>> ends_of;
  const auto piece_ends = [&](int32_t piece) -> const std::vector<EndRef>& {
    if (ends_of.empty())
      for (const auto& [k, list] : pieces.ends)
        if (k.operation == op)
          for (size_t i = 0; i < list.size(); ++i) ends_of[list[i].piece].push_back(EndRef{k, int32_t(i)});
    return ends_of[piece];
  };
  // Whether the figure reaches from its part before the corner to its part
  // after it through pieces of other panels, not through the corner's
  // point: a figure whose end touches its own line on the seam, which the
  // panel there wrote with a corner at that point.  One figure, as in one
  // panel.  An end goes on in the end it met; an end left unmet goes on in
  // an unmet end of another panel at its point (or a step of the grid from
  // it) whose piece was joined to its own already, which is why the two did
  // not meet.
  const auto point_of = [](const SeamKey& k) {
    return k.axis == 0 ? std::pair<int64_t, int64_t>{k.seam, k.along} : std::pair<int64_t, int64_t>{k.along, k.seam};
  };
  const auto joined_around = [&](const EndRef& corner) {
    const SeamEnd& c = pieces.ends[corner.key][size_t(corner.index)];
    const auto [cx, cy] = point_of(corner.key);
    const auto at_corner = [&](const SeamKey& k) {
      const auto [x, y] = point_of(k);
      return std::llabs(x - cx) <= pieces.step && std::llabs(y - cy) <= pieces.step;
    };
    std::vector<EndRef> todo;
    std::unordered_set<int32_t> seen{c.piece};
    for (const EndRef& e : piece_ends(c.piece))
      if (pieces.ends[e.key][size_t(e.index)].order < c.order) todo.push_back(e);
    while (!todo.empty()) {
      const EndRef at = todo.back();
      todo.pop_back();
      if (at_corner(at.key)) continue;
      const SeamEnd& e = pieces.ends[at.key][size_t(at.index)];
      bool around = false;
      const auto go_on = [&](const SeamEnd& o) {
        if (o.piece == c.piece) return around = o.order > c.order;
        if (seen.insert(o.piece).second)
          for (const EndRef& x : piece_ends(o.piece)) todo.push_back(x);
        return false;
      };
      if (e.met && e.partner >= 0)
        go_on(pieces.ends[e.partner_key][size_t(e.partner)]);
      else
        near(
            at.key,
            [&](const SeamKey&, const SeamEnd& o) {
              return o.panel != e.panel && !o.met && set_of(o.piece) == set_of(e.piece) && go_on(o);
            },
            pieces.step);
      if (around) return true;
    }
    return false;
  };
  // Whether a V's point on the seam is the corner of a ring on a line that
  // crosses the seam there: the end across went on straight in one leg of the
  // V, and the panel's third leg at the point, leaving to the same side, is
  // of the V's own figure through pieces elsewhere.  In one panel the line
  // goes on straight through the point and the ring's two legs there close
  // it, two errors.
  const auto ring_on_crossing_line = [&](const EndRef& r) {
    const SeamEnd& c = pieces.ends[r.key][size_t(r.index)];
    if (!c.met || c.partner < 0) return false;
    const SeamEnd& p = pieces.ends[c.partner_key][size_t(c.partner)];
    if (p.leaving != 1 || p.along_legs != 0 || p.closed || meeting_score(c, p) > -kStraightOn) return false;
    const int side = across_sign(r.key, c);
    return near(r.key, [&](const SeamKey& k, const SeamEnd& x) {
      return &x != &c && x.panel == c.panel && !x.closed && x.leaving == 1 && x.along_legs == 0 &&
             across_sign(k, x) == side && set_of(x.piece) == set_of(c.piece);
    });
  };
  // Whether the corner is two errors, one more than its pieces make.
  const auto two_errors = [&](const EndRef& r) {
    const SeamEnd& c = pieces.ends[r.key][size_t(r.index)];
    const int side = across_sign(r.key, c);
    if (side == 0 || crossing(r.key, c)) return false;
    // A V's point where a line along the seam, an error apart from the V,
    // passes or ends: in one panel the leg across goes on in that line or in
    // a leg of the V, and the point's legs pair up into as many figures as
    // their pieces make.  Not where the leg across went on straight in a leg
    // of the V and the V's other leg comes back to the point as the third
    // leg there (a ring with its corner on the line that crosses the seam).
    if (c.along == 0 && !ring_on_crossing_line(r) && near(r.key, [&](const SeamKey&, const SeamEnd& x) {
          return x.leaving == 0 && x.along_legs != 0 && set_of(x.piece) != set_of(c.piece);
        }))
      return false;
    // A V's point where a line crosses the seam straight: the panel joined
    // one leg of the V to the crossing line and left the other leg, unmet,
    // leaving the point on the same side.  That leg is the rest of the V,
    // no error more.
    if (c.along == 0 && near(r.key, [&](const SeamKey& k, const SeamEnd& x) {
          return &x != &c && x.panel == c.panel && !x.met && !x.closed && x.leaving == 1 && x.along_legs == 0 &&
                 across_sign(k, x) == side && set_of(x.piece) != set_of(c.piece);
        }))
      return false;
    // The same across the seam: the panel there wrote the two errors
    // through the point apart, one going on straight from a leg of the V
    // (the end the V met) and the other left unmet (where the V is two lines
    // crossing, or a V of its own whose point lies there and a line through
    // it).  Its piece counts the second error.
    const auto straight_on = [&]() {
      if (!c.met || c.partner < 0) return false;
      const SeamEnd& p = pieces.ends[c.partner_key][size_t(c.partner)];
      return p.leaving == 1 && p.along_legs == 0 && !p.closed && meeting_score(c, p) <= -kStraightOn;
    };
    if (c.along == 0 && straight_on() && near(r.key, [&](const SeamKey& k, const SeamEnd& x) {
          return x.panel != c.panel && !x.met && !x.closed && x.leaving == 1 && x.along_legs == 0 &&
                 across_sign(k, x) == -side && set_of(x.piece) != set_of(c.piece);
        }))
      return false;
    // The crossing error leaves the point on the other side; where it is
    // written as such a corner as well, the pair counts once, from the
    // corner written first.
    bool beyond = false, counted = false;
    near(r.key, [&](const SeamKey& k, const SeamEnd& x) {
      // Or the crossing error runs on from the point along the seam, written
      // by the panel on the other side: a V's point there has a third leg.
      // Not where the V's panel wrote that run too, at the point: it is the
      // copy of a line of that panel's own (a figure that runs along the
      // seam to the point and comes back to it as the V).
      const bool along_beyond =
          c.along == 0 && x.leaving == 0 && x.along_legs != 0 && !own_copy_along(r.key, c, x);
      if (x.panel == c.panel || (across_sign(k, x) != -side && !along_beyond)) return false;
      // An error beyond that went on in another end of the corner's panel
      // at the point does not cross there: the ends at the point pair up
      // among themselves (a figure of its own through the point).
      if (x.met && x.partner >= 0 && !(x.partner_key == r.key && x.partner == r.index) &&
          pieces.ends[x.partner_key][size_t(x.partner)].panel == c.panel)
        return false;
      // An error beyond that the corner's piece was not joined to is no part
      // of it (two V errors whose points touch on the seam).
      if (set_of(x.piece) != set_of(c.piece)) return false;
      beyond = true;
      if (x.corner && x.panel < c.panel && !crossing(k, x)) counted = true;
      return counted;
    });
    return beyond && !counted && !joined_around(r);
  };
  // The line along the seam from a corner to a corner of the panel across
  // at its other end: each panel wrote that line, joined to the error that
  // leaves the seam at its own corner, and the two copies are one error.
  // The other corner, when it is one to count, or an index of -1.
  const auto bit = [](int8_t along) { return uint8_t(along < 0 ? 1 : 2); };
  const auto shared_along = [&](const EndRef& r) {
    const SeamEnd& c = pieces.ends[r.key][size_t(r.index)];
    EndRef found{r.key, -1};
    if (c.along == 0) return found;
    near(
        r.key,
        [&](const SeamKey&, const SeamEnd& x) {
          if (x.panel == c.panel || x.leaving != 0 || !(x.along_legs & bit(c.along))) return false;
          for (const EndRef& e : piece_ends(x.piece)) {
            const SeamEnd& o = pieces.ends[e.key][size_t(e.index)];
            if (e.key.cell != r.key.cell || e.key.axis != r.key.axis || e.key.seam != r.key.seam || !o.corner ||
                o.panel != x.panel || o.along != -c.along ||
                (int64_t(e.key.along) - int64_t(r.key.along)) * c.along <= 0)
              continue;
            // The corner's own piece ends there along the seam.
            const bool own_end = near(
                e.key,
                [&](const SeamKey&, const SeamEnd& y) {
                  return y.piece == c.piece && y.leaving == 0 && (y.along_legs & bit(o.along)) != 0;
                },
                pieces.step);
            if (own_end && two_errors(e)) {
              found = e;
              return true;
            }
          }
          return false;
        },
        pieces.step);
    return found;
  };
  int64_t n = 0;
  for (const EndRef& r : pieces.corners) {
    if (r.key.operation != op || !two_errors(r)) continue;
    // The pair counts once, from the corner written first.
    const EndRef other = shared_along(r);
    if (other.index >= 0 &&
        pieces.ends[other.key][size_t(other.index)].panel < pieces.ends[r.key][size_t(r.index)].panel)
      continue;
    ++n;
  }
  return n;
}

// Two polygon errors that abut along an edge across a seam are written
// apart by the panel on one side and, where nothing divides them, as one
// figure by the panel on the other: that figure's edge on the seam runs over
// the point where the edges of the two meet end to end.  Each such figure is
// one error more than the joins of its pieces leave.
int64_t merged_abutting(int16_t op) {
  // The two leave the seam along one edge from the point where they meet (a
  // figure that touches itself on the seam, its two pieces there leaving the
  // point apart, is one error).
  const auto share_an_edge = [](const Pieces::Touch& t) {
    SeamKey at = t.key;
    at.along = t.at;
    auto it = pieces.ends.find(at);
    if (it == pieces.ends.end()) return false;
    for (const SeamEnd& a : it->second)
      for (const SeamEnd& b : it->second)
        if (a.panel == t.panel && b.panel == t.panel && a.piece != b.piece &&
            cosine(a.dx, a.dy, b.dx, b.dy) > kFoldParallel)
          return true;
    return false;
  };
  int64_t n = 0;
  for (const Pieces::Touch& t : pieces.touches) {
    if (t.key.operation != op || !share_an_edge(t)) continue;
    for (const SeamEdge& e : pieces.edges[t.key])
      if (e.panel != t.panel && e.lo < t.at && t.at < e.hi) ++n;
  }
  return n;
}

// Whether the panel of end `f` has an end that leaves the seam at the far
// end of the line along the seam whose end `copy` is (at `key`).
bool leaves_at_far_end_of(const SeamKey& key, const SeamEnd& copy, const SeamEnd& f) {
  for (const EndRef& o : pieces.end_refs[size_t(copy.piece)]) {
    if (o.key.axis != key.axis || o.key.seam != key.seam || o.key.along == key.along) continue;
    for (const SeamEnd& y : pieces.ends[o.key])
      if (y.panel == f.panel && y.piece != copy.piece && y.leaving > 0) return true;
  }
  return false;
}

// A line that ends on the seam, unmet, where a closed piece across has a
// corner whose leg leaves the seam straight on from it and whose edge on the
// seam met its copy, a line along the seam that the line's own panel wrote:
// one line that comes back to its first leg at the seam, the seam closing
// the part beyond.  The corner goes on in the copy along its edge and in the
// line along its leg, one error as in one panel; that end, or nullptr.
// Where the panel has a line leaving the seam at the copy's other end too,
// the closed piece is a figure that crosses the seam and another error along
// the seam inside it, which the panel across wrote as one: the copy is that
// error, and the figure goes on in the lines across at neither corner.
const SeamEnd* ring_corner_straight_on(const SeamKey& key, const SeamEnd& f) {
  if (f.met || f.closed || f.leaving != 1 || f.along_legs != 0) return nullptr;
  for (const SeamEnd& x : pieces.ends[key]) {
    if (x.panel == f.panel || x.side == f.side || !x.closed || x.touch_only || x.leaving != 1 || !x.along_legs ||
        !x.met || x.partner < 0 || set_of(x.piece) == set_of(f.piece))
      continue;
    const SeamEnd& copy = pieces.ends[x.partner_key][size_t(x.partner)];
    if (copy.panel == f.panel && copy.leaving == 0 && meeting_score(f, x) <= -kStraightOn &&
        !leaves_at_far_end_of(x.partner_key, copy, f))
      return &x;
  }
  return nullptr;
}

// For an unmet end of a line that leaves a seam at a point where a line of
// another error crosses the seam straight: the panel's one other end at the
// point, the other leg of a V whose point touches the seam there, left
// unmet too (one panel, the crossing line going on straight through the
// point, joins the V's two legs at it), or nullptr.  The legs of a fold are
// left to the fold.
const SeamEnd* v_leg_written_apart(const EndRef& r) {
  const SeamEnd& f = pieces.ends[r.key][size_t(r.index)];
  const auto plain_leg = [](const SeamEnd& x) { return !x.met && !x.closed && x.leaving == 1 && x.along_legs == 0; };
  if (!plain_leg(f)) return nullptr;
  const SeamEnd *leg = nullptr, *crossing = nullptr;
  int others = 0;
  for (const SeamEnd& x : pieces.ends[r.key]) {
    if (&x == &f || x.panel != f.panel) continue;
    ++others;
    if (plain_leg(x) && set_of(x.piece) != set_of(f.piece)) leg = &x;
    if (x.leaving == 1 && x.along_legs == 0 && !x.closed && x.met && x.partner >= 0 &&
        meeting_score(x, pieces.ends[x.partner_key][size_t(x.partner)]) <= -kStraightOn)
      crossing = &x;
  }
  if (others != 2 || !leg || !crossing || set_of(crossing->piece) == set_of(f.piece) ||
      set_of(crossing->piece) == set_of(leg->piece))
    return nullptr;
  if (folded_leg(r.key, f) || folded_leg(r.key, *leg)) return nullptr;
  return leg;
}

// The errors fewer for the ends left unmet: where the panels on the two
// sides of a seam rounded one cut each its own way, the written ends lie a
// step of the output grid apart; each such end left unmet goes on in an
// unmet end of another panel a step from it (the one that leaves the most
// nearly the opposite way), once the ends that lie on one another have met.
// Then each leg left unmet of a fold is one error with the point beyond that
// its other leg met.
int64_t fold_joins(int16_t op) {
  std::unordered_map<int32_t, int32_t> parent;  // over the sets of the pieces
  const auto root = [&](int32_t a) {
    for (auto it = parent.find(a); it != parent.end() && it->second != a; it = parent.find(a)) a = it->second;
    return a;
  };
  int64_t n = 0;
  const auto join = [&](int32_t piece_a, int32_t piece_b) {
    const int32_t a = root(set_of(piece_a)), b = root(set_of(piece_b));
    if (a == b) return;
    parent[a] = b;
    if (pieces.counted[size_t(a)] > 0 && pieces.counted[size_t(b)] > 0) ++n;
  };
  std::unordered_set<EndRef, EndRefHash> used;
  if (pieces.step > 1) {
    std::vector<EndRef> unmet;
    for (const EndRef& r : pieces.unmet)
      if (r.key.operation == op) unmet.push_back(r);
    std::sort(unmet.begin(), unmet.end(), [](const EndRef& a, const EndRef& b) {
      return std::tuple(a.key.cell, a.key.axis, a.key.seam, a.key.along, a.index) <
             std::tuple(b.key.cell, b.key.axis, b.key.seam, b.key.along, b.index);
    });
    for (const EndRef& r : unmet) {
      if (used.count(r)) continue;
      const SeamEnd& f = pieces.ends[r.key][size_t(r.index)];
      const int64_t step = pieces.step;
      const EndRef best =
          best_partner(r, {-step, step}, [&](const SeamEnd&, const EndRef& x) { return used.count(x) == 0; });
      if (best.index < 0) continue;
      used.insert(r);
      used.insert(best);
      join(f.piece, pieces.ends[best.key][size_t(best.index)].piece);
    }
  }
  for (const EndRef& r : pieces.unmet) {
    if (r.key.operation != op || used.count(r)) continue;
    const SeamEnd& f = pieces.ends[r.key][size_t(r.index)];
    const SeamEnd* o = folded_leg(r.key, f);
    if (o) join(f.piece, o->piece);
  }
  // A line that leaves the seam from the end of a line along the seam, at a
  // point where a third error crosses the seam straight: with three legs at
  // the point the panel wrote the three apart, where one panel, the crossing
  // line going on straight, joins the other two at their corner.  The line
  // left unmet goes on in the line along the seam (which the panel across
  // writes too).
  for (const EndRef& r : pieces.unmet) {
    if (r.key.operation != op || used.count(r)) continue;
    const SeamEnd& f = pieces.ends[r.key][size_t(r.index)];
    if (f.met || f.closed || f.leaving != 1 || f.along_legs != 0) continue;
    const SeamEnd *along = nullptr, *crossing = nullptr;
    int others = 0;
    uint8_t copied = 0;  // the ways the panels across run along the seam from the point
    for (const SeamEnd& x : pieces.ends[r.key])
      if (x.panel != f.panel && x.leaving == 0) copied |= x.along_legs;
    for (const SeamEnd& x : pieces.ends[r.key]) {
      if (&x == &f || x.panel != f.panel) continue;
      ++others;
      if (x.leaving == 0 && x.along_legs != 0 && (x.along_legs & copied) != 0 && set_of(x.piece) != set_of(f.piece))
        along = &x;
      if (x.leaving == 1 && x.along_legs == 0 && x.met && x.partner >= 0 &&
          meeting_score(x, pieces.ends[x.partner_key][size_t(x.partner)]) <= -kStraightOn)
        crossing = &x;
    }
    if (others == 2 && along && crossing && set_of(crossing->piece) != set_of(along->piece))
      join(f.piece, along->piece);
  }
  // The same with the V's second leg in the place of the line along the
  // seam: a V whose point touches the seam where a line crosses it, the
  // panel on the V's side writing the three legs at the point apart.
  for (const EndRef& r : pieces.unmet) {
    if (r.key.operation != op || used.count(r)) continue;
    if (const SeamEnd* other = v_leg_written_apart(r))
      join(pieces.ends[r.key][size_t(r.index)].piece, other->piece);
  }
  // A line coming back to its first leg at a seam, closed beyond it.
  for (const EndRef& r : pieces.unmet) {
    if (r.key.operation != op || used.count(r)) continue;
    const SeamEnd& f = pieces.ends[r.key][size_t(r.index)];
    if (const SeamEnd* corner = ring_corner_straight_on(r.key, f)) join(f.piece, corner->piece);
  }
  // The point of a V on a seam where a line along the seam ends, which the
  // panels on both sides write, and where the piece across that closes a
  // ring with the V's piece (each running between the same two points of the
  // seam) goes on straight in one leg of the V: one panel, with four legs at
  // the point, carries that piece on straight and turns the V's other leg
  // onto the line along the seam.  The V's panel paired its two legs and
  // wrote the line apart.
  for (const EndRef& r : pieces.corners) {
    if (r.key.operation != op) continue;
    const SeamEnd& c = pieces.ends[r.key][size_t(r.index)];
    if (c.closed || c.along != 0 || c.leaving != 2 || c.along_legs != 0) continue;
    const SeamEnd *along = nullptr, *straight = nullptr;
    uint8_t copied = 0;
    for (const SeamEnd& x : pieces.ends[r.key])
      if (x.panel != c.panel && x.side != c.side && x.leaving == 0) copied |= x.along_legs;
    for (const SeamEnd& x : pieces.ends[r.key]) {
      if (&x == &c) continue;
      if (x.panel == c.panel && x.leaving == 0 && (x.along_legs & copied) != 0 && set_of(x.piece) != set_of(c.piece))
        along = &x;
      if (x.leaving == 1 && arcs_between_the_same_points(c, r.key, x, r.key) && meeting_score(c, x) <= -kStraightOn)
        straight = &x;
    }
    if (along && straight) join(c.piece, along->piece);
  }
  return n;
}

// What the corners, the abutting figures and the unmet ends of an operation
// change in its count, worked out again only after its ends changed.
int64_t seam_change(int16_t op) {
  if (op < 0) return -t_junctions(op) - merged_abutting(op) + fold_joins(op);
  if (size_t(op) >= pieces.seam_change_known.size()) {
    pieces.seam_change.resize(size_t(op) + 1, 0);
    pieces.seam_change_known.resize(size_t(op) + 1, 0);
  }
  if (!pieces.seam_change_known[size_t(op)]) {
    pieces.seam_change[size_t(op)] = -t_junctions(op) - merged_abutting(op) + fold_joins(op);
    pieces.seam_change_known[size_t(op)] = 1;
  }
  return pieces.seam_change[size_t(op)];
}

void reported_counts(int16_t op, bool halve, int64_t* errors, int64_t* raw) {
  meet_pending_ends();
  const int64_t joined = entry(pieces.joins, op) + seam_change(op);
  int64_t ev = entry(counts.error, op), rv = entry(counts.raw, op);
  if (!counts.error.empty()) ev = std::max<int64_t>(0, ev - joined);
  if (!counts.raw.empty()) rv = std::max<int64_t>(0, rv - joined);
  if (halve) {
    ev = (ev + 1) / 2;
    rv = (rv + 1) / 2;
  }
  *errors = ev;
  *raw = rv;
}

const char* layer_name(int32_t layer) {
  if (layer > 0 && layer < layer_count()) return loaded_rules.layers[size_t(layer)].layer_name;
  return format_layer_name(int(layer));
}

// Characters a cell name may hold to become a file name of its own: nothing
// that names a directory, starts an option or means anything to a shell.
bool safe_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '-';
}

std::string base36(int32_t n) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(3, '0');
  for (int k = 2; k >= 0; --k) {
    s[size_t(k)] = digits[n % 36];
    n /= 36;
  }
  return s;
}

std::string new_error_file_name(const char* cell_name) {
  const char* cmd = run_options.output_cmd_file;
  const std::string stem = error_file_stem(cell_name);
  if (!stem.empty()) {
    path_parts parts = split_file_path(cmd, 0);
    parts.name = stem;
    if (!files.extension.empty()) parts.extension = files.extension;
    if (!parts.extension.empty() && parts.extension[0] != '.') parts.extension = "." + parts.extension;
    std::string name = join_file_name(parts);
    back_up_file_quietly(name.c_str(), files.backup.empty() ? "CM1" : files.backup.c_str());
    return name;
  }
  for (;;) {
    if (files.counter > 46655) abort_run("Too many hierarchical error conditions.\n");
    std::string name = change_extension(cmd, base36(files.counter++).c_str());
    if (!file_exists(name.c_str())) return name;
  }
}

void explain(int32_t cell, int32_t layer, int kind) {
  if (files.flags_cell != cell) {
    files.danger_told.assign(size_t(layer_count()) + 1, 0);
    files.error_told.assign(size_t(layer_count()) + 1, 0);
    files.flags_cell = cell;
  }
  std::vector<uint8_t>& told = kind == 1 ? files.danger_told : files.error_told;
  if (layer < 0 || size_t(layer) >= told.size() || told[size_t(layer)]) return;
  told[size_t(layer)] = 1;
  const std::string l = layer_name(layer);
  const std::string c = get_cell_name(cell);
  const int outline = loaded_rules.parameters.error_layer;
  const int log = run.log_stream;
  if (kind == 1) {
    print_log_and_console(
        "\n*****DANGER******DANGER******DANGER******DANGER******DANGER****\n"
        "*****DANGER******DANGER******DANGER******DANGER******DANGER****\n"
        "*****DANGER******DANGER******DANGER******DANGER******DANGER****\n");
    print_wrapped_text(1, log,
                       "\n    A logical error was made processing layer %s in cell %s.  One of %s's subcells contains "
                       "a section of %s that was removed by a logical operation in %s.  This means any further "
                       "results in %s or a cell containing %s involving layer %s are likely to be wrong.",
                       l.c_str(), c.c_str(), c.c_str(), l.c_str(), c.c_str(), c.c_str(), c.c_str(), l.c_str());
    if (driver.program_kind == 1) {
      print_wrapped_text(1, log,
                         "    If the subcell is not a device cell or subcircuit, the problem can be corrected by "
                         "specifing that layer %s or the problem subcells (not %s) be ungrouped.",
                         l.c_str(), c.c_str());
      print_wrapped_text(1, log,
                         "    If the subcell is a device cell or subcircuit, this problem indicates at least a "
                         "violation of the conceptual design hierarchy and probably an error.");
    } else {
      print_wrapped_text(1, log,
                         "    The problem can be corrected by specifing that layer %s or the problem subcells (not "
                         "%s) be ungrouped.",
                         l.c_str(), c.c_str());
    }
    print_wrapped_text(1, log,
                       "     An outline of the offending area (in cell %s coordinates) appears on layer %d of error "
                       "file %s.  This outline can be used to locate the offending subcells.\n\n",
                       c.c_str(), outline, files.name.c_str());
    return;
  }
  print_log_and_console(
      "\n*****ERROR******ERROR******ERROR******ERROR******ERROR****\n"
      "*****ERROR******ERROR******ERROR******ERROR******ERROR****\n"
      "*****ERROR******ERROR******ERROR******ERROR******ERROR****\n");
  print_wrapped_text(1, log,
                     "\n     In computing layer %s, for cell %s, air bridge structures were found that are are "
                     "formed by touching polygon(s) in different cells.",
                     l.c_str(), c.c_str());
  print_wrapped_text(1, log,
                     "     An outline of the offending area(s) (in cell %s coordinates) appears on layer %d of "
                     "error file %s.\n\n",
                     c.c_str(), outline, files.name.c_str());
  print_wrapped_text(1, log, "The erroroneous polygons will not be used in further computations.");
}

}  // namespace

void alloc_output_counts() { counts.output.assign(operation_entries(), 0); }

void alloc_error_counts(bool raw_counts) {
  counts.error.assign(operation_entries(), 0);
  counts.raw_made = raw_counts;
  if (raw_counts) {
    counts.raw.assign(operation_entries(), 0);
    counts.raw_saved.assign(operation_entries(), 0);
  }
}

void alloc_layer_output_counts() { counts.layer.assign(size_t(layer_count()) + 1, 0); }

namespace {
CountRecorder count_recorder = nullptr;
}

void set_count_recorder(CountRecorder recorder) { count_recorder = recorder; }

int16_t count_output_item(int16_t operation, int16_t layer) {
  if (count_recorder) count_recorder(0, operation, layer, 0, nullptr, 0);
  // An item that goes on with the figure before it is no new error.
  pieces.last_continued = pieces.continuing;
  pieces.continuing = false;
  if (operation != 9999 && operation > 0) {
    if (is_error_layer(layer) && !counts.error.empty()) {
      if (!pieces.last_continued) {
        add(counts.error, operation, 1);
        add(counts.raw, operation, 1);
      }
    } else {
      add(counts.output, operation, 1);
    }
  }
  if (layer >= 0) add(counts.layer, layer, 1);
  return layer;
}

void count_output_items(int16_t operation, int16_t layer, int32_t n) {
  if (n <= 0) return;
  if (count_recorder || n == 1) {
    for (int32_t k = 0; k < n; ++k) count_output_item(operation, layer);
    return;
  }
  // Only the first can go on with the figure before it.
  const bool first_continued = pieces.continuing;
  pieces.last_continued = false;
  pieces.continuing = false;
  if (operation != 9999 && operation > 0) {
    if (is_error_layer(layer) && !counts.error.empty()) {
      const int32_t counted = first_continued ? n - 1 : n;
      add(counts.error, operation, counted);
      add(counts.raw, operation, counted);
    } else {
      add(counts.output, operation, n);
    }
  }
  if (layer >= 0) add(counts.layer, layer, n);
}

void incrememt_error_count(int16_t operation, int32_t add_error, int32_t add_raw, const char*) {
  if (count_recorder) count_recorder(1, operation, add_error, add_raw, nullptr, 0);
  add(counts.error, operation, add_error);
  add(counts.raw, operation, add_raw);
}

void continue_error_figure() {
  if (count_recorder) count_recorder(2, 0, 0, 0, nullptr, 0);
  pieces.continuing = true;
}

namespace {
void note_seam_ends(int16_t operation, int32_t points, const int32_t* xy, int32_t snap, bool counted,
                    bool continued = false, bool open = false);

// A counted piece, an open line with `open`.
void note_counted_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap,
                        bool open) {
  const bool continued = pieces.last_continued;
  pieces.last_continued = false;
  if (!continued) pieces.current = -1;
  if (operation == 9999 || operation <= 0 || !is_error_layer(layer) || counts.error.empty()) return;
  if (count_recorder) count_recorder(open ? 7 : 3, operation, layer, points, xy, snap);
  note_seam_ends(operation, points, xy, snap, true, continued, open);
}
}  // namespace

void note_error_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap) {
  note_counted_piece(operation, layer, points, xy, snap, false);
}

void note_error_line_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap) {
  note_counted_piece(operation, layer, points, xy, snap, true);
}

void note_uncounted_error_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap) {
  if (operation == 9999 || operation <= 0 || !is_error_layer(layer) || counts.error.empty()) return;
  if (count_recorder) count_recorder(6, operation, layer, points, xy, snap);
  const int32_t current = pieces.current;
  pieces.current = -1;
  note_seam_ends(operation, points, xy, snap, false);
  pieces.current = current;
}

namespace {

// The ends of a piece on the panel's seams, each meeting the end that goes
// on from it in the panel beyond.
// The end a figure's item left on a seam where the next item of the figure
// goes on (an item parts where the figure turns back, or after 198 legs):
// the point is a corner of the figure, as it would be in one item.  Returns
// whether the end was found and made the corner.
bool turn_end_into_corner(const SeamKey& key, bool vertical, double ox, double oy) {
  auto it = pieces.ends.find(key);
  if (it == pieces.ends.end()) return false;
  for (size_t n = it->second.size(); n-- > 0;) {
    SeamEnd& e = it->second[n];
    if (e.panel != pieces.panel || e.piece != pieces.current) continue;
    if (e.corner) return false;
    pieces.before_corner.push_back(e);
    const double length = std::hypot(ox, oy);
    const bool was_leaving = e.along_legs == 0;
    if (length > 0 && (vertical ? ox : oy) == 0) {
      const int8_t along = (vertical ? oy : ox) < 0 ? -1 : 1;
      e.along_legs |= along < 0 ? 1 : 2;
      if (was_leaving) e.along = along;
    } else if (length > 0) {
      e.dx += ox / length, e.dy += oy / length;
      e.add_leg(ox / length, oy / length);
      if (was_leaving) e.along = 0;
    }
    e.corner = was_leaving || (length > 0 && (vertical ? ox : oy) != 0);
    pieces.steps.push_back({Pieces::kCorner, key, int32_t(n)});
    forget_seam_change(key.operation);
    if (e.corner) pieces.corners.push_back(EndRef{key, int32_t(n)});
    return true;
  }
  return false;
}

void note_seam_ends(int16_t operation, int32_t points, const int32_t* xy, int32_t snap, bool counted,
                    bool continued, bool open) {
  if (!pieces.window_set) return;
  if (pieces.step != std::max<int32_t>(1, snap)) forget_seam_changes();
  pieces.step = std::max<int32_t>(1, snap);
  if (snap != pieces.edge_step || !std::equal(pieces.window, pieces.window + 4, pieces.edge_from)) {
    for (int k = 0; k < 4; ++k) {
      pieces.edge[k] = snap > 1 ? snap_value(pieces.window[k], snap) : pieces.window[k];
      pieces.edge_from[k] = pieces.window[k];
    }
    pieces.edge_step = snap;
  }
  const int32_t* const edge = pieces.edge;
  // A closed figure repeats its first point at the end; an open line may end
  // where it began.
  const bool closed = !open && points > 3 && xy[0] == xy[2 * points - 2] && xy[1] == xy[2 * points - 1];
  const int32_t distinct = closed ? points - 1 : points;
  for (int32_t i = 0; i < distinct; ++i) {
    const int32_t x = xy[2 * i], y = xy[2 * i + 1];
    for (int k = 0; k < 4; ++k) {
      const bool vertical = k < 2;
      if (!pieces.seam[k] || (vertical ? x : y) != edge[k]) continue;
      if (pieces.current < 0) {
        pieces.current = int32_t(pieces.parent.size());
        pieces.parent.push_back(pieces.current);
        pieces.size.push_back(1);
        pieces.counted.push_back(counted ? 1 : 0);
        pieces.seam_ends.push_back(0);
        pieces.end_refs.emplace_back();
      }
      double dx = 0, dy = 0, unit[2][2] = {{0, 0}, {0, 0}};
      int legs = 0, leaving = 0, sides = 0;
      int32_t next[4] = {0, 0, 0, 0};
      bool goes_on = false;
      int8_t along = 0;
      uint8_t along_legs = 0;
      for (int32_t j : {i - 1, i + 1}) {
        if (closed) j = (j + distinct) % distinct;
        if (j < 0 || j >= distinct) continue;
        const double ox = double(xy[2 * j]) - x, oy = double(xy[2 * j + 1]) - y;
        const double length = std::hypot(ox, oy);
        if (length == 0) continue;
        ++legs;
        if ((vertical ? ox : oy) == 0) {
          along = (vertical ? oy : ox) < 0 ? -1 : 1;
          along_legs |= along < 0 ? 1 : 2;
          continue;
        }
        ++leaving;
        if (const int32_t after = closed ? ((2 * j - i) % distinct + distinct) % distinct : 2 * j - i;
            after >= 0 && after < distinct && after != i) {
          next[0] = xy[2 * j], next[1] = xy[2 * j + 1], next[2] = xy[2 * after], next[3] = xy[2 * after + 1];
          goes_on = true;
        }
        sides |= (vertical ? ox : oy) < 0 ? 1 : 2;
        dx += ox / length, dy += oy / length;
        if (leaving <= 2) unit[leaving - 1][0] = ox / length, unit[leaving - 1][1] = oy / length;
      }
      // A closed figure whose corner only touches the seam, both its sides
      // there leaving to one side, was not cut by it: a polygon the seam cuts
      // has an edge on it.
      if (continued && i == 0 && !closed && pieces.current >= 0 && points > 1 &&
          turn_end_into_corner(
              SeamKey{pieces.cell, operation, int16_t(vertical ? 0 : 1), edge[k], vertical ? y : x}, vertical,
              double(xy[2]) - x, double(xy[3]) - y))
        continue;
      int8_t cross_side = 0;
      for (int c = vertical ? 2 : 0; c < (vertical ? 4 : 2); ++c)
        if (pieces.seam[c] && (vertical ? y : x) == edge[c]) cross_side = int8_t(c == 0 || c == 3 ? 1 : -1);
      const bool touch_only = closed && leaving == 2 && sides != 3;
      const bool corner = !closed && legs == 2 && leaving >= 1;
      if (leaving == 2) along = 0;
      add_seam_end(SeamKey{pieces.cell, operation, int16_t(vertical ? 0 : 1), edge[k], vertical ? y : x},
                   pieces.current, dx, dy, leaving, unit, corner, along, along_legs, touch_only, closed, snap,
                   leaving == 1 && goes_on ? next : nullptr, int8_t(k == 0 || k == 3 ? 1 : -1), cross_side);
    }
  }
  if (!closed || pieces.current < 0) return;
  for (int32_t i = 0; i < distinct; ++i) {
    const int32_t j = (i + 1) % distinct;
    for (int k = 0; k < 4; ++k) {
      const bool vertical = k < 2;
      const int32_t across = vertical ? 0 : 1, along = 1 - across;
      if (!pieces.seam[k] || xy[2 * i + across] != edge[k] || xy[2 * j + across] != edge[k]) continue;
      const int32_t a = xy[2 * i + along], b = xy[2 * j + along];
      if (a == b) continue;
      add_seam_edge(SeamKey{pieces.cell, operation, int16_t(across), edge[k], 0}, pieces.current, std::min(a, b),
                    std::max(a, b));
    }
  }
}

}  // namespace

void set_seam_window(int32_t cell, const int32_t* window, const uint8_t* on_cell_edge) {
  meet_pending_ends();
  pieces.window_set = true;
  pieces.cell = cell;
  ++pieces.panel;
  for (int k = 0; k < 4; ++k) {
    pieces.window[k] = window[k];
    pieces.seam[k] = on_cell_edge[k] ? 0 : 1;
  }
}

void clear_seam_window() {
  meet_pending_ends();
  pieces.window_set = false;
}

void reported_error_counts(int16_t operation, int64_t* errors, int64_t* raw) {
  int64_t e = 0, r = 0;
  if (operation > 0 && (!counts.error.empty() || !counts.raw.empty()))
    reported_counts(operation, operations_of_rules().two_sided.count(operation) != 0, &e, &r);
  if (errors) *errors = e;
  if (raw) *raw = r;
}

void sum_error_counts(int64_t* error_total, int64_t* raw_total) {
  int64_t e = 0, r = 0;
  if (loaded_rules.ACTIONS && (!counts.error.empty() || !counts.raw.empty())) {
    // Each operation is counted once, however many actions carry its number;
    // the width, notch and spacing checks see every error from both of its
    // sides, so their counts are halved (rounding up) in the totals.
    const RuleOperations& ops = operations_of_rules();
    for (int16_t op : ops.all) {
      int64_t ev = 0, rv = 0;
      reported_counts(op, ops.two_sided.count(op) != 0, &ev, &rv);
      e += ev;
      r += rv;
    }
  }
  if (error_total) *error_total = e;
  if (raw_total) *raw_total = r;
}

int32_t get_error_count(int16_t operation) { return entry(counts.error, operation); }
int32_t get_raw_error_count(int16_t operation) { return entry(counts.raw, operation); }
int32_t get_output_count(int16_t operation) { return entry(counts.output, operation); }
int32_t get_layer_output_count(int16_t layer) { return entry(counts.layer, layer); }
bool have_layer_output_counts() { return !counts.layer.empty(); }

void save_output_counts() {
  panel_start = counts;
  panel_start_noted = true;
  pieces.saved_steps = pieces.steps.size();
  pieces.saved_pieces = pieces.parent.size();
}
void restore_output_counts() {
  if (!panel_start_noted) return;
  // The pieces the failed panel wrote are taken back with its figures.
  pieces.pending.clear();
  undo_pieces(pieces.saved_steps, pieces.saved_pieces);
  pieces.continuing = pieces.last_continued = false;
  pieces.current = -1;
  // Tables made since the save (none in a run) keep their state.
  if (panel_start.error.size() == counts.error.size() && panel_start.output.size() == counts.output.size() &&
      panel_start.layer.size() == counts.layer.size() && panel_start.raw.size() == counts.raw.size())
    counts = panel_start;
}

void save_raw_error_counts() {
  if (counts.raw_made) counts.raw_saved = counts.raw;
}
void restore_raw_error_counts() {
  if (counts.raw_made) counts.raw = counts.raw_saved;
}

std::string error_file_stem(const char* cell_name) {
  const size_t n = cell_name ? std::strlen(cell_name) : 0;
  if (n == 0 || n > 8) return "";
  for (size_t k = 0; k < n; ++k)
    if (!safe_name_char(cell_name[k])) return "";
  return cell_name;
}

void select_error_file(int32_t cell, int32_t layer, int kind) {
  if (cell != files.cell) {
    if (files.stream) close_error_file();
    CELL_RECORDS record = get_cell_record(cell, "errfile--1");
    if (record.error_file_name[0]) {
      files.name = std::string(record.error_file_name, strnlen(record.error_file_name, sizeof record.error_file_name));
      int existed = 0;
      files.stream = open_text_append(files.name.c_str(), 0, &existed);
    } else {
      const std::string cell_name(record.cell_name, strnlen(record.cell_name, sizeof record.cell_name));
      files.name = new_error_file_name(cell_name.c_str());
      std::snprintf(record.error_file_name, sizeof record.error_file_name, "%s", files.name.c_str());
      set_cell_record(record, "errfile--2");
      files.stream = open_text_write(files.name.c_str());
    }
  }
  suspend_cmd_output(files.stream, "errfile--3");
  if (kind == 1 || kind == 2) explain(cell, layer, kind);
  files.cell = cell;
}

void close_error_file() {
  if (!files.stream) return;
  // The cell's lines are all written before its error file closes; a panel
  // that failed while its error file was current has left the output there:
  // the main command file takes it back first.
  commit_cmd_transaction();
  if (get_cmd_output() == files.stream) pop_cmd_output();
  close_text_write(files.stream);
  files.stream = 0;
  files.cell = -1;
}

void leave_error_file() {
  if (files.stream && get_cmd_output() == files.stream) pop_cmd_output();
}

void report_bad_error_items() {
  print_wrapped_text(1, run.log_stream,
                     "     Bad polygon(s) or wire(s) appear on layer %d of error file %s in cell %s coordinates.",
                     int(loaded_rules.parameters.bad_poly_layer), files.name.c_str(),
                     get_cell_name(driver.current_cell));
}

void select_input_error_file(int32_t cell, int editor_layer) { select_error_file(cell, editor_layer, 0); }

void write_bad_input_polygon(int, const int32_t* points, int32_t count) {
  if (count < 3) return;
  const int16_t layer = loaded_rules.parameters.bad_poly_layer;
  write_cmd_figure(kCmdPoly, figure_key{layer, 0, 0}, count, points, "readtavo--bad");
}

const char* current_error_file_name() { return files.name.c_str(); }

void set_error_file_extensions(const char* extension, const char* backup) {
  files.extension = extension ? extension : "";
  files.backup = backup ? backup : "";
}

void reset_outcounts() {
  counts = Counts{};
  panel_start = Counts{};
  panel_start_noted = false;
  files = ErrorFiles{};
  count_recorder = nullptr;
  pieces = Pieces{};
  rule_operations = RuleOperations{};
}

}  // namespace engine
