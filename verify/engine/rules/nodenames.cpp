/*
 * Finds the names that texts give to nodes and connections, and turns node numbers and item
 * records into readable text. A recursive walk over a cell gathers the texts, and getnodes keeps
 * those whose connection is used by a figure and appends them in sorted order. Name lookups run a
 * binary search over such a list: the current cell's list is built on first use and kept until
 * dropped, while other cells use their stored range of named nodes. The last search is remembered
 * between calls. The file also picks out the link pairs that start at given figures.
 */
#include "verify/engine/rules/nodenames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rulefile.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/transl.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"
#include "verify/runtime/sorts.h"

namespace engine {

namespace {

// The node names of the current cell. An array of 0 means the list has not been made yet. The
// count is taken once after filling and stays right because the array is then protected.
struct CurrentList {
  int32_t array = 0;
  int32_t count = 0;
};
CurrentList current;

// Search memory of getnname.
struct NameMemory {
  // The key of the remembered search. The array number alone is not enough: serial, change count
  // and clamped range must match too, or everything remembered is thrown away.
  int32_t array = 0, serial = -1;
  int64_t changes = -1;
  int32_t first = 0, last = 0;
  // Separate flags tell whether a number has been stored, since 0 could also be a node number that
  // was asked for. A miss is remembered as well, as first -1 with count 0.
  bool has_asked = false;
  int32_t asked = 0, answer_first = -1, answer_count = 0;
  bool has_found = false;
  // found_at is the first item of the run of equal nodes last found, and serves as a bound for the
  // next search.
  int32_t found_node = 0, found_at = 0;
};
NameMemory memory;

constexpr int kRingSize = 10;
constexpr int kRingLength = 522;
// Names and separators may fill 512 characters. The marker "**", the closing bracket and the
// terminating zero can still follow, 516 bytes at most, which fits a ring entry of 522.
constexpr int kNameBudget = 512;
char ring[kRingSize][kRingLength];
int ring_next = 0;

// An array number of 0 counts as empty, so callers can pass an array that was never created.
int32_t items(int32_t array) { return array ? runtime::number_of_items(array, "nodenames--items") : 0; }

// The cell in which a text was placed, from its holder's auxiliary record
// (texts without one count as placed in the main cell).
int32_t placed_cell(int32_t holder) {
  const int32_t records = runtime::find_virtual_array("TEXT AUX INFO");
  if (!records || runtime::item_size(records, "getnodes--aux") < 8) return driver.top_cell;
  static std::vector<unsigned char> aux(32768);
  std::fill(aux.begin(), aux.begin() + 16, 0);
  runtime::get_text_holder_aux(holder, aux.data());
  int32_t cell;
  std::memcpy(&cell, aux.data() + 4, 4);
  return cell;
}

const char* holder_text(int32_t holder) { return runtime::get_text_holder_or_default(holder, ""); }

// The walk of getnodes and get_connection_names: the cell and (when asked)
// everything placed in it, depth first, each figure given in the numbering
// and coordinates of the walk's top cell.
struct NameWalk {
  // The stack holds the cells from the top of the walk down to the present one. translate_number
  // uses it to turn a cell's own numbers into those of the top cell.
  subcell_stack stack;
  bool subcells = true;
  bool all_texts = false;       // every text (connection names), else node texts only
  int32_t texts = 0;            // NODE_NAME or CONNECTION_NAME items (0: texts not read)
  // With wanted (ascending connections): which of them a figure of the walk uses.
  const std::vector<int32_t>* wanted = nullptr;
  // One flag for each entry of wanted, at the same index. The caller must size it before the walk,
  // because note_connection writes to it without growing it.
  std::vector<uint8_t> used;
  void note_connection(int32_t connection) {
    // The binary search relies on wanted being ascending. Connections that no text asked for are
    // ignored.
    const auto at = std::lower_bound(wanted->begin(), wanted->end(), connection);
    if (at != wanted->end() && *at == connection) used[size_t(at - wanted->begin())] = 1;
  }
};

// Visits one cell and then recurses into its subcells. The fields of the walk select the work:
// texts are gathered when texts is set, and figures are checked when wanted is set. The top call
// passes an identity placement and zeros for isub and base.
void walk_names(NameWalk& w, int32_t number, const translation& placement, int32_t isub, int32_t base) {
  const CELL_RECORDS cell = get_cell_record(number, "getnodes--1");
  // Each push is matched by the pop at the end of this function. Between them the stack describes
  // this cell, which the number translations below depend on.
  push_cell(w.stack, cell, base, isub, "getnodes--2");
  const bool below = w.stack.depth > 0;
  const int32_t n_texts = cell.text_items.count[1];
  if (n_texts > 0 && driver.TEXT1 && w.texts) {
    std::vector<TEXT_INSTANCE> t(static_cast<size_t>(n_texts));
    runtime::get_items(driver.TEXT1, cell.text_items.first[1], n_texts, t.data(), n_texts, "getnodes--3");
    for (const TEXT_INSTANCE& x : t) {
      if (!w.all_texts) {
        if (!(x.kind & kNodeNameKinds)) continue;
        // A chip-local node text counts only in the cell where the walk starts; met in a placed
        // subcell it is passed over.
        if (x.kind == CHIP_LOCAL_NODE && below) continue;
      }
      const int32_t point[2] = {x.x, x.y};
      int32_t at[2];
      transform_point(at, point, &placement, "getnodes--4");
      const int32_t connection = translate_number(x.header.connection_number, 2, w.stack);
      if (w.all_texts) {
        const CONNECTION_NAME c{connection, x.holder, x.header.layer, at[0], at[1]};
        runtime::add_item(w.texts, &c, "getnodes--5");
      } else {
        NODE_NAME nn{};
        nn.node = translate_number(x.header.node_number, 1, w.stack);
        nn.connection = connection;
        nn.holder = x.holder;
        nn.layer = x.header.layer;
        nn.not_in_main = placed_cell(x.holder) != driver.top_cell ? 1 : 0;
        nn.x = at[0];
        nn.y = at[1];
        runtime::add_item(w.texts, &nn, "getnodes--6");
      }
    }
  }
  if (w.wanted) {
    // The figures' records are read into buffers kept across cells (the
    // walk meets every placement of every cell).
    const int32_t n_polygons = cell.polygon_items.count[1];
    if (n_polygons > 0 && driver.POLY1) {
      // The static buffer is shared by all levels of the recursion. This works because the loop
      // over it ends before the walk enters a subcell. The subcell list further down must be
      // local, since the recursion happens inside its loop.
      static std::vector<POLYGON_INSTANCE> p;
      p.resize(static_cast<size_t>(n_polygons));
      runtime::get_items(driver.POLY1, cell.polygon_items.first[1], n_polygons, p.data(), n_polygons, "getnodes--7");
      for (const POLYGON_INSTANCE& x : p) w.note_connection(translate_number(x.header.connection_number, 2, w.stack));
    }
    const int32_t n_boxes = cell.box_items.count[1];
    if (n_boxes > 0 && driver.BOX1) {
      static std::vector<BOX_INSTANCE> b;
      b.resize(static_cast<size_t>(n_boxes));
      runtime::get_items(driver.BOX1, cell.box_items.first[1], n_boxes, b.data(), n_boxes, "getnodes--9");
      for (const BOX_INSTANCE& x : b) w.note_connection(translate_number(x.header.connection_number, 2, w.stack));
    }
  }
  if (w.subcells && cell.subcells.count > 0 && input_pass.SUB0) {
    std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(cell.subcells.count));
    runtime::get_items(input_pass.SUB0, cell.subcells.first, cell.subcells.count, subs.data(), cell.subcells.count,
                       "getnodes--11");
    for (const SUBCELL_INSTANCE& s : subs) {
      const translation inner{s.x, s.y, s.orientation};
      translation composed;
      compose_transforms(&composed, placement, inner);
      // The subcell gets its own number base and the sum of the bases on the path to it. With a
      // base of 100 for a cell in the top cell and 10 for a cell inside that one, the inner call
      // receives 10 and 110.
      walk_names(w, s.cell, composed, s.number_base, base + s.number_base);
    }
  }
  pop_cell(w.stack, cell, "getnodes--12");
}

// Items are later copied straight into NODE_NAME variables, so an array with another item size
// stops the run before anything is read or added.
void check_names_array(int32_t array, const char* where) {
  if (runtime::item_size(array, where) != int(sizeof(NODE_NAME)))
    runtime::abort_run("Internal error %s, NODE_NAMEs expected", where);
}

// The list and range that name the nodes of the cell.
int32_t names_of_cell(int32_t cell, int32_t* first, int32_t* last) {
  // For the current cell the whole list is the range, and it is made here if needed. For other
  // cells the range comes from the cell record. A result of 0 means there are no names, and first
  // and last should then not be used.
  if (cell == driver.current_cell) {
    if (!current.array) make_current_node_list();
    *first = 0;
    *last = current.count - 1;
    return current.count > 0 ? current.array : 0;
  }
  if (!driver.NAMED_NODES || !input_pass.CELLS) return 0;
  const CELL_RECORDS c = get_cell_record(cell, "nodename--1");
  if (c.named_nodes.count <= 0) return 0;
  *first = c.named_nodes.first;
  *last = c.named_nodes.first + c.named_nodes.count - 1;
  return driver.NAMED_NODES;
}

}  // namespace

// ---- Node names --------------------------------------------------------------------------------------

int32_t getnname(int32_t array, int32_t node, int32_t first, int32_t last, int32_t* count) {
  *count = 0;
  // The items from first to last must be ascending by node. The result is the index of the first
  // item of the node, with the length of its run in count, or -1 and 0 when the node has none.
  const int32_t n = items(array);
  if (n == 0) return -1;
  // A negative or too large last means the end of the array. Clamping comes before the comparison
  // with the memory, so different ways of asking for the same range share one memory.
  if (last < 0 || last >= n) last = n - 1;
  if (first < 0) first = 0;
  if (first > last) return -1;
  NameMemory& m = memory;
  const int32_t serial = runtime::get_virtual_array_serial(array);
  const int64_t changes = runtime::virtual_array_change_count(array);
  if (m.array != array || m.serial != serial || m.changes != changes || m.first != first || m.last != last) {
    m = NameMemory{};
    m.array = array, m.serial = serial, m.changes = changes, m.first = first, m.last = last;
  } else if (m.has_asked && m.asked == node) {
    *count = m.answer_count;
    return m.answer_first;
  }
  auto node_at = [&](int32_t i) {
    NODE_NAME x;
    runtime::get_item(array, i, &x, "getnname--1");
    return x.node;
  };
  // Exclusive bounds, narrowed by the last node found.
  int32_t lo = first - 1, hi = last + 1;
  // Because the range is sorted, a larger node must lie behind the last one found and a smaller
  // one before it. The bounds are exclusive, so found_at itself is not looked at again.
  if (m.has_found) {
    if (node > m.found_node) lo = std::max(lo, m.found_at);
    else if (node < m.found_node) hi = std::min(hi, m.found_at);
  }
  int32_t hit = -1;
  // For nodes 3, 5, 5, 8, 9 and node 5 the bounds start at -1 and 5, so mid is 2 and hits at once.
  // Asking for 8 next starts from bounds 1 and 5 and hits at mid 3.
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t v = node_at(mid);
    if (v == node) {
      hit = mid;
      break;
    }
    if (v < node) lo = mid;
    else hi = mid;
  }
  int32_t answer = -1, answer_count = 0;
  if (hit >= 0) {
    // The search may land anywhere in a run of equal nodes, so the hit is widened both ways
    // without leaving the range. In the example above, hit 2 becomes items 1 to 2, a count of 2.
    int32_t a = hit, b = hit;
    while (a > first && node_at(a - 1) == node) --a;
    while (b < last && node_at(b + 1) == node) ++b;
    answer = a;
    answer_count = b - a + 1;
    // Only a hit updates the bound for later searches. A miss leaves the former one in place,
    // which still holds for the unchanged array.
    m.has_found = true;
    m.found_node = node;
    m.found_at = a;
  }
  m.has_asked = true;
  m.asked = node;
  m.answer_first = answer;
  m.answer_count = answer_count;
  *count = answer_count;
  return answer;
}

// Gives all names of a node in one text, such as "[A | B]", or an empty text when it has none. The
// result lies in a ring of ten buffers, so it is overwritten by the tenth call after this one;
// callers that need it longer must copy it.
const char* nodename(int32_t cell, int32_t node) {
  char* out = ring[ring_next];
  ring_next = (ring_next + 1) % kRingSize;
  out[0] = 0;
  int32_t first = 0, last = -1;
  const int32_t array = names_of_cell(cell, &first, &last);
  if (!array || last < first) return out;
  int32_t count = 0;
  const int32_t at = getnname(array, node, first, last, &count);
  if (at < 0 || count == 0) return out;
  size_t used = 0;
  auto put = [&](const char* text, size_t length) {
    std::memcpy(out + used, text, length);
    used += length;
  };
  put("[", 1);
  for (int32_t k = 0; k < count; ++k) {
    NODE_NAME x;
    runtime::get_item(array, at + k, &x, "nodename--2");
    const char* name = holder_text(x.holder);
    const size_t length = std::strlen(name);
    // A name that does not fit is cut at the budget and marked. With 500 characters used and a
    // name of 20, 12 are copied, then "**" and "]" follow, 515 characters in all.
    if (used + length > size_t(kNameBudget)) {
      put(name, size_t(kNameBudget) - std::min(used, size_t(kNameBudget)));
      put("**", 2);
      break;
    }
    put(name, length);
    if (k + 1 < count) {
      // More names follow but the separator no longer fits, so the marker stands for the rest.
      if (used + 3 > size_t(kNameBudget)) {
        put("**", 2);
        break;
      }
      put(" | ", 3);
    }
  }
  put("]", 1);
  out[used] = 0;
  return out;
}

// Appends to names, which must hold NODE_NAME items; what is already there stays. Two walks are
// made, the first for the texts and the second for the figures that use their connections.
void getnodes(int32_t cell, int32_t names) {
  check_names_array(names, "getnodes--13");
  NameWalk w;
  // Subcells are entered only for program kind 1. For other kinds only the cell's own texts and
  // figures count, and the second walk copies this choice so that both cover the same cells.
  w.subcells = driver.program_kind == 1;
  const int32_t node_texts = runtime::create_virtual_array("TEXT_NODE", sizeof(NODE_NAME));
  w.texts = node_texts;
  const translation identity{0, 0, 0};
  walk_names(w, cell, identity, 0, 0);
  const int32_t n_texts = items(node_texts);
  if (n_texts > 0) {
    runtime::sort_node_names_by_connect(node_texts);
    // A text names a node when a figure of the walk has its connection: the
    // texts' connections are looked for in a second walk over the figures.
    std::vector<NODE_NAME> all(static_cast<size_t>(n_texts));
    runtime::get_items(node_texts, 0, n_texts, all.data(), n_texts, "getnodes--15");
    std::vector<int32_t> wanted;
    // Several texts may share a connection, so the list is sorted and made unique. That gives
    // note_connection its ascending order and each connection a single flag.
    for (const NODE_NAME& x : all) wanted.push_back(x.connection);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    NameWalk figures;
    figures.subcells = w.subcells;
    figures.wanted = &wanted;
    figures.used.assign(wanted.size(), 0);
    walk_names(figures, cell, identity, 0, 0);
    const int32_t used = runtime::create_virtual_array("USED_TEXT", sizeof(NODE_NAME));
    for (const NODE_NAME& x : all) {
      const size_t at = size_t(std::lower_bound(wanted.begin(), wanted.end(), x.connection) - wanted.begin());
      // Each text's connection is in wanted by construction, so the index found is valid. Texts on
      // a connection without a figure are dropped here.
      if (figures.used[at]) runtime::add_item(used, &x, "getnodes--17");
    }
    if (items(used) > 0) {
      runtime::sort_node_names(used);
      const int32_t n = items(used);
      NODE_NAME last{};
      bool any = false;
      for (int32_t i = 0; i < n; ++i) {
        NODE_NAME x;
        runtime::get_item(used, i, &x, "getnodes--18");
        // Each text is compared with the last one kept, which relies on the sort for bringing
        // repeats together. "VDD" and "vdd" on the same node count as one name, but if only one of
        // them was placed in the main cell both are kept.
        if (any && x.node == last.node && x.not_in_main == last.not_in_main &&
            runtime::equal_nocase(holder_text(x.holder), holder_text(last.holder)))
          continue;
        runtime::add_item(names, &x, "getnodes--19");
        last = x;
        any = true;
      }
    }
    runtime::release_virtual_array(used, "getnodes--20");
  }
  runtime::release_virtual_array(node_texts, "getnodes--22");
}

// Does nothing when the list exists, so it can be called freely. The list is protected once
// filled, and drop_current_node_list has to lift that protection before releasing it.
void make_current_node_list() {
  if (current.array) return;
  current.array = runtime::create_virtual_array("CURRENT NODE LIST", sizeof(NODE_NAME));
  getnodes(driver.current_cell, current.array);
  current.count = items(current.array);
  runtime::protect_virtual_array(current.array, "make_current_node_list");
}

void drop_current_node_list() {
  if (!current.array) return;
  // The array is touched only if the runtime still knows it, as the call may come after the
  // virtual arrays are gone. The state is cleared in either case, so the next request builds a new
  // list.
  if (runtime::virtual_arrays_initialized() && runtime::virtual_array_exists(current.array)) {
    runtime::unprotect_virtual_array(current.array, "drop_current_node_list");
    runtime::release_virtual_array(current.array, "drop_current_node_list");
  }
  current = CurrentList{};
}

// Appends the current cell's names to the caller's array, making the list first if needed, and
// returns how many were added rather than the array's new size.
int32_t copy_current_node_list(int32_t array) {
  check_names_array(array, "copy_current_node_list");
  if (!current.array) make_current_node_list();
  const int32_t n = current.count;
  NODE_NAME x;
  for (int32_t i = 0; i < n; ++i) {
    runtime::get_item(current.array, i, &x, "copy_current_node_list");
    runtime::add_item(array, &x, "copy_current_node_list");
  }
  return n;
}

int32_t current_node_list() { return current.array; }
int32_t current_node_list_count() { return current.count; }

void print_node_names(int32_t array, int32_t first, int32_t count, const char* title) {
  bool console = false;
  if (title) {
    // A leading "!" is not printed; it sends the heading and the names to the console as well as
    // the log. Without a title there is no heading and the names go to the log only.
    if (title[0] == '!') {
      console = true;
      ++title;
    }
    runtime::print_log_and_console_if(console ? 1 : 0, "%s:\n", title);
  }
  check_names_array(array, "print_node_names");
  const int32_t n = items(array);
  // A negative count means up to the end of the array. A negative first still shortens the range:
  // first -2 with count 5 ends before item 3, so items 0 to 2 are printed.
  const int32_t end = count < 0 ? n : std::min(n, first + count);
  for (int32_t i = std::max(first, 0); i < end; ++i) {
    NODE_NAME x;
    runtime::get_item(array, i, &x, "print_node_names");
    runtime::print_log_and_console_if(console ? 1 : 0, "  %ld: %s\n", long(x.node), holder_text(x.holder));
  }
}

// Unlike getnodes, this always enters subcells, takes texts of every kind, and neither checks for
// figures nor drops repeats.
void get_connection_names(int32_t cell, int32_t array) {
  if (runtime::item_size(array, "get_connection_names--1") != int(sizeof(CONNECTION_NAME)))
    runtime::abort_run("Internal error get_connection_names--1, CONNECTION_NAMEs expected");
  NameWalk w;
  w.subcells = true;
  w.all_texts = true;
  // The texts are gathered and sorted in an array of their own, so that items already in the
  // caller's array are not mixed into the sort.
  w.texts = runtime::create_virtual_array("CONNECTION_TEXT", sizeof(CONNECTION_NAME));
  const translation identity{0, 0, 0};
  walk_names(w, cell, identity, 0, 0);
  const int32_t n = items(w.texts);
  if (n > 0) {
    runtime::sort_connection_names_by_connect(w.texts);
    CONNECTION_NAME x;
    for (int32_t i = 0; i < n; ++i) {
      runtime::get_item(w.texts, i, &x, "get_connection_names--2");
      runtime::add_item(array, &x, "get_connection_names--3");
    }
  }
  runtime::release_virtual_array(w.texts, "get_connection_names--4");
}

// ---- Node pairs --------------------------------------------------------------------------------------

int32_t nodepair(int32_t figures, int both_ways) {
  const int32_t pairs = input_pass.PAIRS;
  if (!pairs || items(pairs) == 0) return 0;
  // The link pairs sorted, repeated ones dropped.
  runtime::sort_pairs(pairs, 0);
  {
    const int32_t n = items(pairs);
    int32_t kept = 0;
    int32_t last[2] = {0, 0};
    for (int32_t i = 0; i < n; ++i) {
      int32_t p[2];
      runtime::get_item(pairs, i, p, "nodepair--1");
      // The test on kept lets a first pair of 0, 0 through, which would otherwise equal the
      // starting value of last.
      if (kept > 0 && p[0] == last[0] && p[1] == last[1]) continue;
      if (kept != i) runtime::set_item(pairs, kept, p, "nodepair--2");
      last[0] = p[0], last[1] = p[1];
      ++kept;
    }
    if (kept < n) runtime::cut_back_virtual_array(pairs, kept, "nodepair--3");
  }
  const int size = runtime::item_size(figures, "nodepair--4");
  if (size != 22 && size != 154) runtime::abort_run("Internal error nodepair--4, item size %d", size);
  const int32_t n_figures = items(figures);
  if (n_figures == 0) runtime::abort_run("Internal error nodepair--5");
  if (size == 22) runtime::sort_figures_by_id(figures);
  else runtime::sort_any_by_id(figures);
  // Two record sizes are accepted: items of 22 bytes have their id at the start, items of 154
  // bytes at offset 72.
  const int id_offset = size == 22 ? 0 : 72;
  const int32_t result = runtime::create_virtual_array("NODE_PAIRS", 8);
  const int32_t n_pairs = items(pairs);
  if (n_pairs == 0) runtime::abort_run("Internal error nodepair--7");
  std::vector<unsigned char> item(static_cast<size_t>(size));
  int32_t f = 0, p = 0;
  int32_t pair[2];
  runtime::get_item(pairs, 0, pair, "nodepair--8");
  runtime::get_item(figures, 0, item.data(), "nodepair--9");
  int32_t figure = runtime::record_i32(item.data(), id_offset);
  int32_t steps = 0;
  // Both lists ascend, so one pass merges them. With pairs (2,7), (2,9), (3,1) and figures 2, 4,
  // the first two pairs match figure 2. Pair (3,1) then moves on to figure 4, is smaller than
  // that, and is skipped.
  while (f < n_figures && p < n_pairs) {
    if ((++steps & 4095) == 0) runtime::check_escape("");
    if (pair[0] == figure) {
      runtime::add_item(result, pair, "nodepair--10");
      if (both_ways) {
        const int32_t reverse[2] = {pair[1], pair[0]};
        runtime::add_item(result, reverse, "nodepair--11");
      }
      // Only the pair advances on a match, so one figure can match several pairs. A repeated
      // figure id does not repeat the output, because the pair has moved on.
      if (++p < n_pairs) runtime::get_item(pairs, p, pair, "nodepair--12");
    } else if (pair[0] < figure) {
      if (++p < n_pairs) runtime::get_item(pairs, p, pair, "nodepair--13");
    } else {
      if (++f < n_figures) {
        runtime::get_item(figures, f, item.data(), "nodepair--14");
        figure = runtime::record_i32(item.data(), id_offset);
      }
    }
  }
  if (items(result) == 0) {
    runtime::release_virtual_array(result, "nodepair--15");
    return 0;
  }
  // The reversed pairs were added between the others and break the order, so the result is sorted
  // again.
  if (both_ways) runtime::sort_pairs(result, 0);
  return result;
}

// ---- Item descriptions ------------------------------------------------------------------------------

const char* node_number_text(int32_t number) {
  if (number == -100) return runtime::format_text("NC");
  return runtime::format_text("%ld", long(number));
}

// Describes an item record in one line of at most 80 characters, built in a local string and
// copied to the shared format buffer at the end. The kind must be exactly one of the listed
// values; a combination of them stops the run.
const char* itemstr(const void* item) {
  const unsigned char* r = static_cast<const unsigned char*>(item);
  const int16_t kind = runtime::record_i16(r, 0);
  char* out = runtime::get_format_buffer();
  if (kind == 0) {
    std::snprintf(out, 81, "NON-EXISTENT");
    return out;
  }
  const char* kind_text = nullptr;
  switch (kind) {
    case 1: kind_text = "ID from net list \""; break;
    case 2: kind_text = "Node from net list \""; break;
    case 4: kind_text = "Local node from TAVO cell \""; break;
    case 8: kind_text = "Global node from TAVO cell \""; break;
    case 16: kind_text = "ID from TAVO cell \""; break;
    case 32: kind_text = "Pin from net list \""; break;
    case 64: kind_text = "Pin from TAVO cell \""; break;
    case 128: kind_text = "Polygon "; break;
    case 256: kind_text = "Box "; break;
    default: runtime::abort_run("Internal error itemstr--1, type=%d\n", int(kind));
  }
  const int16_t layer = runtime::record_i16(r, 70);
  std::string kind_line = kind_text;
  // The layer is checked against the table before it is used as an index. The note lands behind
  // the opening quote of the kind text, directly before the item's own text.
  if ((kind & kNodeNameKinds) && layer > 0 && layer < layer_count() &&
      loaded_rules.layers[size_t(layer)].net_label_kind == 0) {
    kind_line += "[Used as comment]";
    if (kind_line.size() > 81) kind_line.resize(81);
  }
  char head[200];
  std::snprintf(head, sizeof head, "%ld: N %ld, C %ld Pl %ld %s", long(runtime::record_i32(r, 72)),
                long(runtime::record_i32(r, 80)), long(runtime::record_i32(r, 76)), long(runtime::record_i32(r, 100)),
                kind_line.c_str());
  std::string line = head;
  if (kind & kTextKinds) {
    const char* text = holder_text(runtime::record_i32(r, 108));
    // The text stops at 78 so that the closing quote and blank end at 80. A line of 60 takes only
    // 18 characters of a 30-character text, and no room is left for layer and cell name.
    if (line.size() < 78) line.append(text, std::min(std::strlen(text), 78 - line.size()));
    line += "\" ";
  }
  const char* layer_name = format_layer_name(layer);
  if (line.size() < 80) line.append(layer_name, std::min(std::strlen(layer_name), 80 - line.size()));
  // The cell name is added only when at least four of its characters fit after the blank: from a
  // length of 75, the blank makes 76 and leaves 4.
  if (runtime::record_i32(r, 6) != 0 && line.size() < 76) {
    line += ' ';
    const char* cell_name = get_cell_name(runtime::record_i32(r, 2));
    line.append(cell_name, std::min(std::strlen(cell_name), 80 - line.size()));
  }
  if (line.size() > 80) line.resize(80);
  std::snprintf(out, size_t(runtime::get_format_buffer_length()), "%s", line.c_str());
  return out;
}

// Only forgets the state, without unprotecting or releasing the list's array;
// drop_current_node_list does that. Texts returned earlier by nodename stay in the ring, but the
// next call starts again at its first entry.
void reset_nodenames() {
  current = CurrentList{};
  memory = NameMemory{};
  ring_next = 0;
}

}  // namespace engine
