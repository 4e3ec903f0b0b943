// The electrical checks' driver and the checks of shorts and open circuits:
// a node that carries two names is a short, and the analysis finds the chain
// of touching figures that joins the two labels; a name on two separate
// nodes is an open circuit.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/extractor/checks.h"
#include "verify/extractor/ecc_internal.h"
#include "verify/extractor/zarnrun.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;
using runtime::print_log;
using runtime::print_log_and_console;

namespace {

// The counter lasts across calls of disppath, so the numbers keep rising through the run until
// reset_shorts sets it back. It rises only when a path is shown, so a short with no path found
// takes no number.
struct ShortState {
  int32_t short_number = 0;  // paths shown across the run
};
ShortState ss;

// The label table in closest may grow to one entry beyond this limit. That extra entry, the 101st,
// is how closest knows that the limit was passed.
constexpr int kMaxLabels = 100;

// dups picks its sort by the same case_sensitive parameter. The two must agree, since dups
// compares only neighbouring entries.
bool names_equal(const std::string& a, const std::string& b) {
  if (loaded_rules.parameters.case_sensitive) return a == b;
  return fold(a) == fold(b);
}

// The kind is compared as a whole value, not tested as a mask, so a value with two of these bits
// set does not count as naming.
bool naming_kind(int kind) { return kind == 2 || kind == 8 || kind == 32 || kind == 64; }
std::string name_of(const NODE_NAMES& n) { return std::string(n.name, strnlen(n.name, sizeof n.name)); }

// Clearing the field first leaves no tail of an older, longer name, which matters when shorts
// overwrites an entry. Text beyond 80 bytes is cut, so dups sees two names as equal if they differ
// only after that point, while shorts compares the full texts.
void set_name(NODE_NAMES& n, const std::string& text) {
  std::memset(n.name, 0, sizeof n.name);
  std::memcpy(n.name, text.data(), std::min(text.size(), size_t(80)));
}

// The figure link pairs of the node's figures (sorted by figure number),
// one way, as the connectivity core kept them.
std::vector<CONNECTED_PAIR> node_link_pairs(const std::vector<FIGURE_INSTANCE>& figures) {
  // An empty result has two causes, a node without figures and a nodepair call that gives no
  // array. The caller cannot tell them apart and treats both as links that were not saved.
  std::vector<CONNECTED_PAIR> out;
  if (figures.empty()) return out;
  const int32_t sorted = runtime::create_virtual_array("NODE_FIGURES", int(sizeof(FIGURE_INSTANCE)));
  runtime::add_items(sorted, int32_t(figures.size()), figures.data(), "nodepair--1");
  const int32_t pairs = nodepair(sorted, 0);
  // The input array is released before the result is tested, so the early return below leaves
  // nothing behind.
  runtime::release_virtual_array(sorted, "nodepair--2");
  if (!pairs) return out;
  out = read_pairs(pairs);
  runtime::release_virtual_array(pairs, "nodepair--3");
  return out;
}

// ---- The short analysis -------------------------------------------------------------------------

struct Label {
  std::string text;
  // A tag of -1 means the label carries no node number and is identified by its text. With another
  // tag, the number alone identifies it.
  int32_t tag = -1;
  std::vector<int32_t> figures;  // indices in the node's figures
};

// One naming text at its position. The slot is an index in the label table, and the figure is an
// index in the node's sorted figures, not a figure number.
struct Placement {
  int32_t slot, figure, x, y;
};
// The records are copied as raw bytes into a runtime array for sorting and back again, so the four
// fields must lie without padding.
static_assert(sizeof(Placement) == 16);

// Two labels to be joined by a path, with first and second as indices in the node's figures. A
// covered flag says that a path already shown begins or ends at that label, and ashort uses the
// flags to choose the end from which it searches.
struct LabelPair {
  int32_t first = 0, second = 0;
  std::string name_1, name_2;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  uint8_t covered_1 = 0, covered_2 = 0;
};

// The neighbours of one figure are the slice of Analysis::links that begins at first and has count
// entries: first 4 and count 3 mean links 4, 5 and 6. The holder is nonzero only for naming texts.
// The fields dead and depth belong to a single search, and findpath resets them.
struct LinkIndex {
  int32_t first = 0, count = 0;
  int32_t holder = 0;
  uint8_t dead = 0;
  int32_t depth = INT_MAX;
};

std::string label_display(const Label& l) {
  if (l.tag != -1) return "Node " + std::string(node_number_text(l.tag)) + " ";
  return "    " + l.text + " ";
}

}  // namespace

namespace {

// Everything the path search needs for one node. The figures stay sorted by figure number, and
// index runs parallel to them, so one index serves both. The saved pairs keep their own order
// because disppath prints positions in that list, while links is the two-way form that the search
// follows.
struct Analysis {
  std::vector<FIGURE_INSTANCE> figures;
  std::vector<LinkIndex> index;
  std::vector<int32_t> links;
  std::vector<CONNECTED_PAIR> saved;  // the node's link pairs, for the listing
  int32_t best = INT_MAX;
  std::vector<int32_t> current, result;
  int32_t start_holder = 0;
  std::string start_text;
  int32_t depth_limit = 50;
};

// Extends the current path by figure f at depth d and tells whether a path better than the best so
// far was found through it. Each call handles one figure and recurses into its neighbours, so the
// depth limit also bounds the recursion.
bool visit(Analysis& a, int32_t f, int32_t d) {
  runtime::poll_keyboard("findpath");
  LinkIndex& e = a.index[size_t(f)];
  // A path must be strictly shorter than the best, so the first of equal length is kept. A figure
  // is entered again only at a smaller depth: one reached at depth 5 is searched again at 3 but
  // refused at 5 or 7. This also stops cycles, since figures on the current path have smaller
  // depths. The test must precede the write to current, which has room only up to the depth limit.
  if (d >= a.best || d > a.depth_limit || e.dead || e.depth <= d) return false;
  e.depth = d;
  a.current[size_t(d)] = f;
  // The search ends at any naming text that differs from the start, not at one chosen label. The
  // texts are compared as well as the holders, so another holder with the same text is passed
  // through like any other figure.
  if (e.holder && e.holder != a.start_holder && holder_text(e.holder) != a.start_text) {
    a.best = d;
    // Positions 0 to d are valid, hence d + 1 figures. Entries beyond them may remain from a
    // deeper branch.
    a.result.assign(a.current.begin(), a.current.begin() + d + 1);
    return true;
  }
  // The loop goes on after a success, because a later neighbour may lead to a shorter path, which
  // then replaces the result.
  bool any = false;
  for (int32_t k = 0; k < e.count; ++k)
    if (visit(a, a.links[size_t(e.first + k)], d + 1)) any = true;
  if (!any) a.index[size_t(f)].dead = 1;
  return any;
}

}  // namespace

// findpath: depth first, with a bound that shrinks to the shortest path
// found, pruned by each figure's smallest depth reached and dead ends.
static int32_t findpath(Analysis& a, int32_t start, std::vector<int32_t>& path) {
  // The same index serves every label pair of the node, so marks from the previous search must go,
  // or they would close figures to this one.
  for (LinkIndex& e : a.index) e.dead = 0, e.depth = INT_MAX;
  // No path is longer than the node has figures.
  a.depth_limit = std::min<int32_t>(a.depth_limit, int32_t(a.figures.size()));
  a.best = INT_MAX;
  // Depths run from 0 to the limit inclusive, which needs limit + 1 places; one more is spare.
  a.current.assign(size_t(a.depth_limit) + 2, 0);
  a.result.clear();
  a.start_holder = a.index[size_t(start)].holder;
  a.start_text = holder_text(a.figures[size_t(start)].holder);
  visit(a, start, 0);
  path = a.result;
  // The result counts links, not figures: a path over 5 figures returns 4. A return of 0 means
  // that no path was found, since a path needs at least two labels.
  return a.result.empty() ? 0 : int32_t(a.result.size()) - 1;
}

// Numbers, lists and outlines one path. The search stored it from its start label, but the listing
// runs the other way: with 4 steps, path[4] is shown as step 1 and path[0] as step 5. The names in
// the messages follow this listed order.
static void disppath(int32_t cell, int32_t steps, const std::vector<int32_t>& path, Analysis& a) {
  const int32_t number = ++ss.short_number;
  const CheckSettings& cs = check_settings();
  const int path_layer = loaded_rules.parameters.path_layer;
  const std::string from = holder_text(a.figures[size_t(path[size_t(steps)])].holder);
  const std::string to = holder_text(a.figures[size_t(path[0])].holder);
  // Only polygons and boxes are counted, so the two labels at the ends and other texts on the way
  // do not add to the number.
  int32_t polygons = 0;
  for (int32_t k = 0; k <= steps; ++k) {
    const int kind = a.figures[size_t(path[size_t(k)])].kind;
    if (kind == kPolygonKind || kind == kBoxKind) ++polygons;
  }
  runtime::print_wrapped_text(1, runtime::run.log_stream,
                              "     The program has found a path from %s to %s thru %d intermediate polygons.",
                              from.c_str(), to.c_str(), int(polygons));
  print_log_and_console("    Outlines of the components on the path appear on layer %d\n", path_layer);
  print_log_and_console("    The path is also described in your log file.\n");
  print_log("Short %d\n", int(number));
  print_log("\nPath from %s to %s----\n", from.c_str(), to.c_str());
  write_cmd_comment("!----------Short %d, Path from %s to %s", int(number), from.c_str(), to.c_str());
  // The listed figures with their steps: the path from its end back to the
  // start, and the labels that touch each polygon of it.
  std::vector<std::pair<int32_t, int32_t>> listed;  // (figure index, step)
  // The two end labels are steps of their own. They are kept so that they are not listed again as
  // mere markings of a polygon they touch.
  const int32_t end_a = path[0], end_b = path[size_t(steps)];
  for (int32_t k = steps, step = 1; k >= 0; --k, ++step) {
    const int32_t f = path[size_t(k)];
    listed.push_back({f, step});
    if (cs.path_detail == 2 && step > 1) {
      // Because the walk goes backwards through the path, the figure of the previous step is at k
      // + 1.
      const int32_t before = path[size_t(k + 1)];
      const int32_t fa = a.figures[size_t(f)].figure, fb = a.figures[size_t(before)].figure;
      print_log("Step %d, Link :", int(step));
      int joined = 0;
      // A link is stored in one direction only, so both orders are tried. The number printed is
      // the position in the saved list, counted from 1.
      for (size_t p = 0; p < a.saved.size(); ++p)
        if ((a.saved[p].first == fa && a.saved[p].second == fb) || (a.saved[p].first == fb && a.saved[p].second == fa)) {
          print_log(" %ld", long(p + 1));
          ++joined;
        }
      // The row of stars flags a step whose two figures are not joined by exactly one saved pair.
      if (joined != 1) print_log("*******************");
      print_log("\n");
    }
    const int kind = a.figures[size_t(f)].kind;
    if (kind == kPolygonKind || kind == kBoxKind) {
      const LinkIndex& e = a.index[size_t(f)];
      for (int32_t j = 0; j < e.count; ++j) {
        const int32_t g = a.links[size_t(e.first + j)];
        const int gk = a.figures[size_t(g)].kind;
        // A touching label takes the step of its polygon, which makes the output loop below print
        // it under that step as a marking. A label that touches two polygons of the path is listed
        // under both steps.
        if (g != end_a && g != end_b && gk != kPolygonKind && gk != kBoxKind) listed.push_back({g, step});
      }
    }
  }
  // numbers, records and listed run in parallel, so records[k] belongs to listed[k]. A figure
  // listed twice also takes two places here.
  std::vector<int32_t> numbers;
  for (const auto& [f, step] : listed) numbers.push_back(+a.figures[size_t(f)].figure);
  std::vector<ANY_INSTANCE> records(numbers.size());
  std::vector<uint8_t> before(numbers.size() * sizeof(ANY_INSTANCE), 0);
  // Zeroing gives meaning to kind 0: the record was not filled. The O.K. or NOT FOUND listing
  // below depends on it.
  std::memset(records.data(), 0, records.size() * sizeof(ANY_INSTANCE));
  const int32_t found = find_figures_by_number(cell, int32_t(numbers.size()), numbers.data(), records.data());
  if (found != int32_t(numbers.size())) {
    print_log("Internal error disppath--19, %d of %d found.\n", int(found), int(numbers.size()));
    for (size_t k = 0; k < numbers.size(); ++k)
      print_log("%ld %s", long(numbers[k]), records[k].kind != 0 ? "O.K.\n" : "NOT FOUND.\n");
    runtime::abort_run("Run aborted.");
  }
  const double s = input_pass.output_scale;
  // Steps begin at 1, so 0 means that no step is open yet. A change of step closes the old block
  // in the command file and opens the next. The last block has no successor and is closed after
  // the loop.
  int32_t last_step = 0;
  for (size_t k = 0; k < listed.size(); ++k) {
    const int32_t step = listed[k].second;
    const ANY_INSTANCE& r = records[k];
    if (step != last_step) {
      if (last_step != 0) write_cmd_comment("!End short %d, step %d", int(number), int(last_step));
      print_log("Step %d-------------------------------------------------\n", int(step));
      write_cmd_comment("!Start short %d, step %d", int(number), int(step));
      last_step = step;
    } else {
      write_cmd_comment("!Marked with--");
      print_log("Marked with--\n");
    }
    char label[64];
    std::snprintf(label, sizeof label, "Short %d, Step %d", int(number), int(step));
    outline_found(r, path_layer, label);
    const char* cell_name = get_cell_name(r.cell);
    if (r.kind == kPolygonKind) {
      const POLYGON_INSTANCE& p = r.figure.polygon;
      print_log("    Polygon on layer %s, Cell %s\n        bounded by x=%lg <=>%lg, y=%lg <=> %lg\n",
                get_layer_name(p.header.layer), cell_name, p.left * s, p.right * s, p.bottom * s, p.top * s);
    } else if (r.kind == kBoxKind) {
      const BOX_INSTANCE& b = r.figure.box;
      print_log("    Box on layer %s, Cell %s, x=%lg <=>%lg, y=%lg <=> %lg\n", get_layer_name(b.header.layer),
                cell_name, b.left * s, b.right * s, b.bottom * s, b.top * s);
    } else if (r.kind & 0x7f) {
      const TEXT_INSTANCE& t = r.figure.text;
      print_log("    %s at (%lg, %lg), Cell %s\n", holder_text(t.holder).c_str(), t.x * s, t.y * s, cell_name);
    } else {
      runtime::abort_run("Internal error disppath--23, type=%d", int(r.kind));
    }
    // Detail 1 or more adds the item description here, while the link numbers above appear only at
    // exactly 2.
    if (cs.path_detail >= 1) print_log("     %s\n", describe_item(r).c_str());
  }
  print_log("-------------------------------------------------------\n");
  write_cmd_comment("!End short %d, step %d", int(number), int(last_step));
  write_cmd_comment("!End----------Short %d, Path from %s to %s", int(number), from.c_str(), to.c_str());
}

// closest: the names on the node and, for each name but the last, the
// nearest placement of a later name.
static int32_t closest(const std::vector<FIGURE_INSTANCE>& figures, int32_t cell, std::vector<LabelPair>& pairs) {
  // Returns the number of distinct labels less one, which is also the number of pairs made, or 0
  // when there are too many labels to analyse.
  std::vector<Label> table;
  std::vector<Placement> placements;
  // wanted holds figure numbers for the lookup and wanted_index the matching indices in figures.
  // They grow together, so found[w] gives the position of figure wanted_index[w].
  std::vector<int32_t> wanted, wanted_index;
  for (size_t k = 0; k < figures.size(); ++k)
    if (naming_kind(figures[k].kind)) wanted.push_back(+figures[k].figure), wanted_index.push_back(int32_t(k));
  std::vector<ANY_INSTANCE> found(wanted.size());
  std::memset(found.data(), 0, found.size() * sizeof(ANY_INSTANCE));
  if (!wanted.empty()) find_figures_by_number(cell, int32_t(wanted.size()), wanted.data(), found.data());
  int32_t names_seen = 0;
  for (size_t w = 0; w < wanted.size(); ++w) {
    const FIGURE_INSTANCE& f = figures[size_t(wanted_index[w])];
    const std::string text = holder_text(f.holder);
    const int32_t tag = node_tag(text.c_str(), 1);
    // Numbered labels match by number alone, so two spellings of one number share a slot. Labels
    // without a number match by exact text, and never match a numbered one.
    size_t slot = 0;
    for (; slot < table.size(); ++slot)
      if (tag != -1 ? table[slot].tag == tag : (table[slot].tag == -1 && table[slot].text == text)) break;
    if (slot == table.size()) {
      ++names_seen;
      // Once 101 labels are in the table, new names are dropped, but texts of known names are
      // still counted.
      if (int32_t(table.size()) >= kMaxLabels + 1) continue;
      Label l;
      l.tag = tag;
      l.text = tag != -1 ? check_settings().node_prefix + node_number_text(tag) : text;
      table.push_back(l);
    }
    table[slot].figures.push_back(wanted_index[w]);
    placements.push_back({int32_t(slot), wanted_index[w], found[w].figure.text.x, found[w].figure.text.y});
  }
  // A table of 101 entries means that the limit was passed. The counts are given as minimums, and
  // the return of 0 makes ashort outline the whole node instead.
  if (int32_t(table.size()) > kMaxLabels) {
    print_log_and_console("The short is labeled with at least %d node names--giving up.\n", kMaxLabels + 1);
    print_log_and_console("The %d names are:\n", kMaxLabels + 1);
    for (int k = 0; k < kMaxLabels; ++k) {
      const Label& l = table[size_t(k)];
      print_log_and_console("%s", label_display(l).c_str());
      if (l.figures.size() == 1) print_log_and_console("at least once.\n");
      else print_log_and_console("at least %ld times.\n", long(l.figures.size()));
    }
    print_log_and_console("     %s at least once.\n", table[kMaxLabels].text.c_str());
    return 0;
  }
  print_log_and_console("The short is labeled with:\n");
  for (const Label& l : table) {
    print_log_and_console("%s", label_display(l).c_str());
    if (l.figures.size() == 1) print_log_and_console("once.\n");
    else print_log_and_console("%ld times.\n", long(l.figures.size()));
  }
  // A single label leaves nothing to pair, and the caller would take the resulting 0 for too many
  // labels.
  if (table.size() < 2) runtime::abort_run("Internal error closest--");
  // The runtime's sort: among placements equally near, the first one in its
  // order of equal keys becomes the end of a label pair.
  if (placements.size() > 1) {
    const int32_t array = runtime::create_virtual_array("PLACEMENT", int(sizeof(Placement)));
    runtime::add_items(array, int32_t(placements.size()), placements.data(), "closest--1");
    runtime::sort_text_placements(array);
    runtime::get_items(array, 0, int32_t(placements.size()), placements.data(), int32_t(placements.size()),
                       "closest--2");
    runtime::release_virtual_array(array, "closest--3");
  }
  pairs.clear();
  // Looking only at later slots gives each label but the last one pair and never the same pair
  // twice. With labels A, B and C, A is paired with the nearer of B and C, and B with C.
  for (int32_t slot = 0; slot + 1 < int32_t(table.size()); ++slot) {
    double best = -1;
    LabelPair lp;
    for (const Placement& p : placements) {
      if (p.slot != slot) continue;
      for (const Placement& q : placements) {
        if (q.slot <= slot) continue;
        // The conversion to double comes before the subtraction, since the difference of two
        // 32-bit coordinates could overflow. Only the order of distances matters, so no root is
        // taken.
        const double dx = double(p.x) - q.x, dy = double(p.y) - q.y;
        const double d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
          best = d;
          lp.first = p.figure, lp.second = q.figure;
          lp.name_1 = table[size_t(slot)].text, lp.name_2 = table[size_t(q.slot)].text;
          lp.x1 = p.x, lp.y1 = p.y, lp.x2 = q.x, lp.y2 = q.y;
        }
      }
    }
    pairs.push_back(lp);
  }
  return int32_t(table.size()) - 1;
}

// Explains one short: it gathers the node's figures and links, pairs up its labels, and shows a
// path for each pair where one is found. Where the labels are too many or no path exists, it
// outlines the whole node.
void ashort(int32_t cell, int32_t node, const char* name_1, const char* name_2) {
  // The figure pairs outlive the analysis's release of what it made.
  if (!input_pass.PAIRS) input_pass.PAIRS = runtime::create_virtual_array("PAIRS", 8);
  // Arrays made after this mark are released by finish, including the gathered figures, which are
  // not released by hand. Each return below must therefore call finish first. The name table of
  // shorts was made earlier and stays outside the range.
  const int64_t mark = runtime::next_tick();
  const int first_layer = loaded_rules.parameters.error_layer;
  print_log_and_console("Analyzing the short . . .\n");
  print_log_and_console("     Gathering connections for node.\n");
  const int32_t gathered = runtime::create_virtual_array("NODE_FIGURES", int(sizeof(FIGURE_INSTANCE)));
  gather_node_figures(cell, -1, node, -1, gathered, kPolygonKind | kBoxKind | 0x7f);
  Analysis a;
  a.depth_limit = check_settings().search_depth;
  const int32_t n = runtime::number_of_items(gathered, "ashort--1");
  a.figures.resize(size_t(n));
  if (n > 0) runtime::get_items(gathered, 0, n, a.figures.data(), n, "ashort--2");
  // The order by figure number is required by node_link_pairs and by the binary searches below.
  std::sort(a.figures.begin(), a.figures.end(),
            [](const FIGURE_INSTANCE& x, const FIGURE_INSTANCE& y) { return x.figure < y.figure; });
  auto whole_node = [&] {
    print_log_and_console("Outlines of the components of the node appear on layer %d.\n", first_layer);
    outline_node(cell, node, first_layer, 1, 1, "Short between %s and %s", name_1, name_2);
  };
  auto finish = [&] { runtime::release_virtual_arrays_between(mark, runtime::next_tick(), "ashort--3"); };
  save_node_links(cell, a.figures);
  a.saved = node_link_pairs(a.figures);
  if (a.saved.empty()) {
    print_log("Information for analysing the short was not saved.\n");
    finish();
    return;
  }
  print_log_and_console("     Checking labels on node.\n");
  std::vector<LabelPair> pairs;
  // A return of 0 also means that pairs was left empty, so there is nothing to search.
  if (closest(a.figures, cell, pairs) == 0) {
    print_log_and_console("The program could not make sense of the short.\n");
    whole_node();
    finish();
    return;
  }
  // Figure numbers to indices, both ways.
  auto index_of = [&](int32_t number) {
    // A number that is absent from the node aborts the run, so callers must first filter out
    // numbers that may lie outside it.
    auto it = std::lower_bound(a.figures.begin(), a.figures.end(), number,
                               [](const FIGURE_INSTANCE& f, int32_t v) { return f.figure < v; });
    if (it == a.figures.end() || it->figure != number) {
      print_log("Cannot find id=%ld in figures.\n", long(number));
      runtime::abort_run("Internal error reindex--2");
    }
    return int32_t(it - a.figures.begin());
  };
  std::vector<int32_t> numbers;
  for (const FIGURE_INSTANCE& f : a.figures) numbers.push_back(+f.figure);
  std::vector<std::pair<int32_t, int32_t>> both;
  for (const CONNECTED_PAIR& p : a.saved) {
    // Only the second figure of a pair may lie outside the node. A first figure that does so is
    // treated as an internal error by index_of.
    if (!std::binary_search(numbers.begin(), numbers.end(), p.second)) continue;  // a pair leaving the node
    const int32_t i = index_of(p.first), j = index_of(p.second);
    // The pairs come one way, but the search must be able to cross a link from either side.
    both.push_back({i, j});
    both.push_back({j, i});
  }
  std::sort(both.begin(), both.end());
  // Sorting brings the neighbours of a figure together, as the slices need, and removing repeats
  // keeps a neighbour from being listed twice.
  both.erase(std::unique(both.begin(), both.end()), both.end());
  a.index.assign(a.figures.size(), LinkIndex{});
  // The pairs (0,1), (0,2), (1,0) give figure 0 first 0 and count 2, figure 1 first 2 and count 1,
  // and links 1, 2, 0. A figure without links keeps count 0.
  for (size_t k = 0; k < both.size(); ++k) {
    LinkIndex& e = a.index[size_t(both[k].first)];
    if (e.count == 0) e.first = int32_t(k);
    ++e.count;
    a.links.push_back(both[k].second);
  }
  for (size_t k = 0; k < a.figures.size(); ++k)
    if (naming_kind(a.figures[k].kind) && a.figures[k].kind != 4) a.index[k].holder = a.figures[k].holder;
  bool any_path = false;
  for (size_t k = 0; k < pairs.size(); ++k) {
    LabelPair& lp = pairs[k];
    // The search starts from a label that no earlier path has touched, if the pair has just one
    // such label. This favours a path that shows something new. If both or neither are covered,
    // the pair stays as it is, and it is searched in any case.
    if (lp.covered_1 && !lp.covered_2) {
      std::swap(lp.first, lp.second), std::swap(lp.name_1, lp.name_2);
      std::swap(lp.x1, lp.x2), std::swap(lp.y1, lp.y2), std::swap(lp.covered_1, lp.covered_2);
    }
    runtime::print_wrapped_text(1, runtime::run.log_stream,
                                "     Looking for a path from %s at %s to another node label.\n", lp.name_1.c_str(),
                                format_point(lp.x1, lp.y1));
    std::vector<int32_t> path;
    // The path may end at a label other than the second of the pair, because the search accepts
    // the nearest differing name.
    const int32_t steps = findpath(a, lp.first, path);
    if (steps > 0) {
      any_path = true;
      lp.covered_1 = lp.covered_2 = 1;
      // The real ends of the path are marked in the later pairs, which may share these labels, so
      // that the swap above can take account of them.
      for (size_t j = k + 1; j < pairs.size(); ++j) {
        for (int32_t end : {path.front(), path.back()}) {
          if (pairs[j].first == end) pairs[j].covered_1 = 1;
          if (pairs[j].second == end) pairs[j].covered_2 = 1;
        }
      }
      disppath(cell, steps, path, a);
    } else {
      print_log_and_console("The program could not find a path from %s to %s.\n", lp.name_1.c_str(),
                            lp.name_2.c_str());
    }
  }
  if (!any_path) {
    print_log_and_console("The program could not find a path through the short.\n");
    whole_node();
  }
  finish();
}

// Builds the table of named nodes, one entry per node, and reports shorts on the way. The caller
// owns the returned array and must release it. short_count may be null.
int32_t shorts(int32_t cell_number, int32_t* short_count) {
  const CheckSettings& cs = check_settings();
  print_log_and_console("\nChecking for shorts.\n");
  const CELL_RECORDS cell = get_cell_record(cell_number, "shorts--1");
  const RunNumberMaps maps;
  const std::vector<uint8_t> flags = net_label_flags();
  // (node, holder, pin) of every node-naming text; pin texts name a node
  // only where nothing else does.
  struct Named {
    int32_t node, holder;
    bool pin;
  };
  std::vector<Named> pairs;
  // The first pass takes the ordinary labels, with cell texts only if the setting asks for them,
  // and the second takes the pin texts.
  for (const bool pin : {false, true}) {
    const int32_t array = runtime::create_virtual_array("CONNECTED_PAIRs", 8);
    gather_text(cell, array, pin ? (32 | 64) : (2 | (cs.cell_texts_name_nodes ? 8 : 0)), 1, flags.data());
    for (const CONNECTED_PAIR& p : read_pairs(array)) pairs.push_back({p.first, p.second, pin});
    runtime::release_virtual_array(array, "shorts--2");
  }
  // The order groups the texts by node. Whether a text is a pin plays no part in it, so a pin may
  // come before an ordinary label of the same node, and the loop below must handle both orders.
  std::sort(pairs.begin(), pairs.end(), [](const Named& a, const Named& b) {
    return a.node != b.node ? a.node < b.node : a.holder < b.holder;
  });
  if (cs.list_labeled_nodes) {
    print_log("Labeled nodes in cell %s\n", get_cell_name(cell_number));
    for (const Named& p : pairs) print_log("%ld => \"%s\"\n", long(p.node), holder_text(p.holder).c_str());
  }
  const int32_t names = runtime::create_virtual_array("NODE_NAMES", int(sizeof(NODE_NAMES)));
  int32_t count = 0;
  for (size_t i = 0; i < pairs.size();) {
    const int32_t node = pairs[i].node;
    size_t j = i;
    while (j < pairs.size() && pairs[j].node == node) ++j;
    bool named = false, from_pin = false, is_short = false;
    // The smallest integer stands for no terminal seen yet on this node.
    int32_t entry = -1, tag = -1, terminal_node = INT_MIN;
    std::string name;
    // The loop ends at the first conflict, so a node with five different names still counts as one
    // short.
    for (size_t k = i; k < j && !is_short; ++k) {
      const int32_t holder = pairs[k].holder;
      const std::string text = holder_text(holder);
      const bool pin = pairs[k].pin;
      // Once the node has a name, from whatever source, a pin text is ignored and so cannot cause
      // a short.
      if (pin && named) continue;
      if (cs.optional_terminals) {
        TERMINAL t;
        // Two terminals with different node values on one node are a short, and this is decided
        // before the names are compared. Equal values do not settle the matter: the names are
        // still compared below.
        if (parse_terminal(text, &t)) {
          if (terminal_node != INT_MIN && t.node != terminal_node) is_short = true;
          if (terminal_node == INT_MIN) terminal_node = t.node;
        }
      }
      if (is_short) {
        ++count;
        report_short(cell_number, node, name, text);
        break;
      }
      // An ordinary label replaces a name that came from a pin, without a comparison. The entry is
      // rewritten in place and keeps its node, so the table still has one entry for it.
      if (named && from_pin && !pin) {
        name = text, from_pin = false, tag = node_tag(text.c_str(), 0);
        NODE_NAMES e;
        runtime::get_item(names, entry, &e, "shorts--3");
        set_name(e, name), e.holder = holder, e.tag = tag;
        runtime::set_item(names, entry, &e, "shorts--4");
        continue;
      }
      if (!named) {
        named = true, from_pin = pin, name = text, tag = node_tag(text.c_str(), 0);
        NODE_NAMES e{};
        set_name(e, name), e.node = node, e.holder = holder, e.tag = tag;
        // The position is kept because a later ordinary label may have to overwrite this entry.
        entry = runtime::add_item(names, &e, "shorts--5");
        continue;
      }
      // If the first name is numbered, only the numbers are compared. A later text without a
      // number gives -1 and is a short against 12, for example.
      if (tag != -1) is_short = node_tag(text.c_str(), 0) != tag;
      else is_short = !names_equal(name, text);
      if (is_short) {
        ++count;
        report_short(cell_number, node, name, text);
      }
    }
    i = j;
  }
  if (count > 0) print_log_and_console("%d shorts were found in cell %s\n", int(count), get_cell_name(cell_number));
  else print_log_and_console("No shorts were found in cell %s\n", get_cell_name(cell_number));
  ecc_counters().shorts += count;
  if (short_count) *short_count = count;
  return names;
}

void report_short(int32_t cell, int32_t node, const std::string& name, const std::string& text) {
  print_log_and_console("\n********A node in cell %s is connected to %s and %s\n", get_cell_name(cell), name.c_str(),
                        text.c_str());
  ashort(cell, node, name.c_str(), text.c_str());
}

// Finds names that lie on more than one node by sorting the table and comparing neighbours. The
// sort works on the caller's array, which stays in the new order afterwards.
void dups(int32_t cell, int32_t names) {
  const CheckSettings& cs = check_settings();
  print_log_and_console("\nChecking for open circuits.\n");
  const int32_t n = runtime::number_of_items(names, "dups--1");
  // This counts pieces, not names: one name on three nodes adds 3.
  int32_t total = 0;
  if (n >= 2) {
    if (loaded_rules.parameters.case_sensitive) runtime::sort_net_name(names);
    else runtime::sort_net_nameu(names);
    std::vector<NODE_NAMES> list(static_cast<size_t>(n));
    runtime::get_items(names, 0, n, list.data(), n, "dups--2");
    const int first_layer = loaded_rules.parameters.error_layer;
    // The pieces of the current run of one name.
    struct Run {
      int32_t pieces = 0;
      int32_t first_node = 0;
      std::string name;
      int32_t tag = -1;
      bool legal = false;
      bool active = false;
    } run;
    auto piece_label = [&]() { return run.tag != -1 ? std::to_string(run.tag) : run.name; };
    // The first piece is only remembered, since a single piece is no error. For nodes 4, 9 and 12,
    // nothing is drawn at 4, pieces 1 and 2 are drawn at 9, and piece 3 at 12. Nodes without
    // figures are not counted.
    auto add_piece = [&](int32_t node) {
      if (!node_has_figures(cell, node)) return;
      ++run.pieces;
      if (run.pieces == 1) {
        run.first_node = node;
        return;
      }
      if (run.pieces == 2)
        outline_node(cell, run.first_node, first_layer, 1, 1, "Duplicate node %s, piece 1", piece_label().c_str());
      outline_node(cell, node, first_layer, 1, 1, "Duplicate node %s, piece %d", piece_label().c_str(),
                   int(run.pieces));
    };
    // Reports a run if it has at least two pieces, then clears it for the next name. It is called
    // at each change of name and once after the loop, as the last run has no following entry to
    // end it.
    auto close_run = [&]() {
      if (run.active && run.pieces >= 2) {
        if (run.tag != -1)
          print_log_and_console("*******There are %d unconnected nodes numbered %ld.\n", int(run.pieces),
                                long(run.tag));
        else
          print_log_and_console("*******There are %d unconnected nodes labeled %s.\n", int(run.pieces),
                                run.name.c_str());
        runtime::print_wrapped_text(1, runtime::run.log_stream,
                                    "Outlines of the components of the nodes appear on layer %d.  A listing of the "
                                    "text in the nodes appears on your log file.",
                                    first_layer);
        total += run.pieces;
      }
      run = Run{};
    };
    const NODE_NAMES* previous = nullptr;
    for (const NODE_NAMES& e : list) {
      // A skipped entry does not become previous, so the entries on either side of it are still
      // compared with each other.
      if (e.tag == -100) continue;
      if (previous) {
        // Two numbered entries match by number and two unnumbered ones by name. A numbered entry
        // never matches an unnumbered one.
        const bool same = (e.tag != -1 && e.tag == previous->tag) ||
                          (e.tag == -1 && previous->tag == -1 && names_equal(name_of(e), name_of(*previous)));
        if (same) {
          // A run is noticed only at its second entry, so the first one has to be added from
          // previous.
          if (!run.active) {
            run.active = true;
            run.name = name_of(*previous);
            run.tag = previous->tag;
            // For a name that may lie on several nodes, no pieces are added, so close_run finds
            // fewer than two and reports nothing.
            run.legal = may_lie_on_several_nodes(run.name);
            if (!run.legal) add_piece(previous->node);
          }
          if (!run.legal) add_piece(e.node);
        } else {
          close_run();
        }
      }
      // The pointer stays valid because the list is not resized during the loop.
      previous = &e;
    }
    close_run();
    (void)cs;
  }
  if (total > 0)
    print_log_and_console("%d illegal duplicate net names were found in cell %s\n", int(total), get_cell_name(cell));
  else
    print_log_and_console("No illegal duplicate net names were found in cell %s\n", get_cell_name(cell));
  ecc_counters().open_fragments += total;
}

// Decides whether the checks can run at all. It must come before zov3, which returns at once if
// ecc_off is set.
void ecc_allowed_check() {
  take_run_settings();
  EccCounters& c = ecc_counters();
  if (loaded_rules.parameters.no_ecc) {
    print_log_and_console("The rule set specifies no ECC checks will be done.\n");
    c.ecc_off = 1;
    return;
  }
  bool labels = false;
  // Layer 0 is left out of the search. One layer with a label kind is enough to keep the checks
  // on.
  for (int l = 1; l < layer_count(); ++l) labels = labels || loaded_rules.layers[size_t(l)].net_label_kind != 0;
  if (!labels) {
    int16_t banner = 0;
    runtime::print_warning_banner(&banner);
    runtime::print_wrapped_text(1, runtime::run.log_stream,
                                "No layers have been specified as having node labels.  No ECC errors will be found.");
    c.ecc_off = 1;
    check_settings().shorts = 0;
    // During a run take_run_settings combines the shorts setting with this switch, so the source
    // is cleared along with the record.
    if (zarn_run.run_stage == 1) extractor_switches.ecc = 0;
  }
}

int ecc_ran() { return ecc_counters().ecc_ran; }

// Runs the checks on the top cell in a fixed order. shorts comes first whatever the switches say,
// because the checks for opens and unconnected nodes both work from the name table it returns.
void zov3() {
  take_run_settings();
  EccCounters& c = ecc_counters();
  if (c.ecc_off) return;
  CheckSettings& cs = check_settings();
  // The size is compared with node boxes in the engine's units.
  unconnected_size() = int32_t(std::lround(loaded_rules.parameters.pad_size * input_pass.input_scale));
  create_layer_status_table(5001);
  const RunNumberMaps maps;
  c.ecc_ran = 1;
  const int32_t main_cell = driver.top_cell;
  int32_t count = 0;
  const int32_t names = shorts(main_cell, &count);
  // The table is protected while the later checks use it, and the protection is lifted before the
  // release.
  runtime::protect_virtual_array(names, "zov3--1");
  if (cs.opens) dups(main_cell, names);
  if (cs.unconnected) unconn(main_cell, names);
  runtime::unprotect_virtual_array(names, "zov3--2");
  runtime::release_virtual_array(names, "zov3--3");
  if (cs.unattached) {
    // Both handles stay 0 when optional terminals are off, and labels is then called with zeros.
    // When they are on, the same two arrays go first to labels and then to checkors, so they are
    // released only after both.
    int32_t ors = 0, xors = 0;
    if (cs.optional_terminals) {
      ors = runtime::create_virtual_array("ORs", int(sizeof(TERMINAL)));
      xors = runtime::create_virtual_array("XORs", int(sizeof(TERMINAL)));
    }
    labels(main_cell, xors, ors);
    if (cs.optional_terminals) {
      checkors(xors, ors);
      runtime::release_virtual_array(ors, "zov3--4");
      runtime::release_virtual_array(xors, "zov3--5");
    }
  }
}

// Sets the numbering back, so the next path shown is Short 1 again.
void reset_shorts() { ss = ShortState{}; }

}  // namespace extractor
