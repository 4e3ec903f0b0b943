// The node search through the hierarchy: the figures of one node (or one
// connection) of a cell lie in many cells below it.  One walk visits only
// the cells that can hold them, carrying the numbers sought down level by
// level, and outlines, gathers, lists or only probes what it finds.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/extractor/checks.h"
#include "verify/runtime/runtime.h"

namespace extractor {

using namespace engine;
using runtime::print_log;

namespace {

// The settings of one walk; each entry point sets them.
struct Search {
  // Takes precedence over connection when both are above 0.
  int32_t node = 0;
  int32_t connection = 0;
  // Limits the search to one rule layer when above 0; other values let all layers through.
  int layer = -1;
  // Array that receives a FIGURE_INSTANCE for each hit; 0 when nothing is gathered.
  int32_t gather = 0;
  // Kinds wanted, looked at when gathering and ignored otherwise.
  int kind_mask = 0;
  // Stops the walk at the first polygon or box that matches; texts do not count.
  bool first_hit = false;
  bool bounds = false;
  bool polygon_points = false;  // bounds mode: polygons listed with their points
  int outline_layer = 0;
  // Bit 1 prints each text found, bit 2 is the condition handed to that print, and bit 4 writes
  // the text to the outline layer.
  int text_flags = 0;
  const char* title = "";
  int32_t found = 0;
  int32_t visited = 0;
  int32_t with_target = 0;
  // Left, right, top, bottom, in the order grow_box uses.
  int32_t box[4] = {};
};
// Shared by all functions here, so a second search must not be started while one is running.
Search search;

// The sorted numbers sought in the cell being visited, one list per level.
std::vector<std::vector<int32_t>> sought;
std::vector<uint8_t> held;  // the cell at this level holds the target

// A polygon of the listing with its points, placed as its box is: its chains
// go through the placement into a copy that the polygon printer reads.
void print_placed_polygon(const WalkFigure& f) {
  POLYGON_INSTANCE p = f.mapped.polygon;
  const int32_t chains = runtime::create_virtual_array("PLACED CHAINS", int(sizeof(CHAIN_LIST)));
  const int32_t points = runtime::create_virtual_array("PLACED POINTS", int(sizeof(L_POSITION)));
  for (int32_t c = 0; c < p.chain_count; ++c) {
    CHAIN_LIST chain{};
    runtime::get_item(driver.CHAIN1, p.first_chain + c, &chain, "readpas4--50");
    // The chain starts where the copied points end so far, which has to be read before its own
    // points are added. Chains of 4 and 6 points start at 0 and 4.
    CHAIN_LIST placed{runtime::number_of_items(points, "readpas4--51"), chain.count};
    for (int32_t k = 0; k < chain.count; ++k) {
      L_POSITION q{};
      runtime::get_item(driver.POS1, chain.first + k, &q, "readpas4--52");
      const int32_t in[2] = {q.x, q.y};
      int32_t out[2];
      transform_point(out, in, &f.placement, "readpas4--53");
      const L_POSITION r{out[0], out[1]};
      runtime::add_item(points, &r, "readpas4--54");
    }
    runtime::add_item(chains, &placed, "readpas4--55");
  }
  // The copied chains are numbered from 0, whereas the polygon still pointed into CHAIN1.
  p.first_chain = 0;
  print_polygon(p, chains, points, 1, "Polygon");
  runtime::release_virtual_array(points, "readpas4--56");
  runtime::release_virtual_array(chains, "readpas4--57");
}

// The layers-per-cell bitmap of a cell: bit 0 any layer, then one bit per
// rule layer.
bool cell_bitmap_bit(const CELL_RECORDS& cell, int bit) {
  const int32_t array = input_pass.LAYERS_IN_CELLS;
  // Without a bitmap entry nothing can be ruled out, so the answer is yes and the cell is visited.
  if (!array || cell.layers_entry < 0 || cell.layers_entry >= runtime::number_of_items(array, "readpas4--1"))
    return true;
  const int32_t bytes = layer_bitmap_bytes();
  if ((bit >> 3) >= bytes) return false;
  std::vector<uint8_t> map(size_t(bytes), 0);
  runtime::get_item(array, cell.layers_entry, map.data(), "readpas4--2");
  // Bit 10, for example, is bit 2 of byte 1.
  return (map[size_t(bit >> 3)] >> (bit & 7)) & 1;
}
bool cell_has_layer(const CELL_RECORDS& cell, int layer) { return cell_bitmap_bit(cell, layer); }
bool cell_has_any_layer(const CELL_RECORDS& cell) { return cell_bitmap_bit(cell, 0); }

bool run_debug(int entry) { return engine::run_options.debug[entry] != 0; }

// The list must be sorted. The first number not below low decides: for 3, 9 and the range 4 to 8
// that is 9, so the answer is no; for 4 to 9 it is yes.
bool any_within(const std::vector<int32_t>& list, int32_t low, int32_t high) {
  if (low > high) return false;
  auto it = std::lower_bound(list.begin(), list.end(), low);
  return it != list.end() && *it <= high;
}

bool node_search() { return search.node > 0; }
bool has_target() { return search.node > 0 || search.connection > 0; }

// Extends the level's list with the numbers that the cell's own pairs map
// onto a number sought.
void extend_with_translations(const CELL_RECORDS& cell, std::vector<int32_t>& list) {
  // Nodes and connections have separate maps, and conn_maps holds a start and a count for each:
  // entries 0 and 1 for connections, 2 and 3 for nodes.
  const int32_t map = node_search() ? driver.NODE_CONN : driver.POLY_CONN;
  const int32_t first = node_search() ? cell.conn_maps[2] : cell.conn_maps[0];
  const int32_t count = node_search() ? cell.conn_maps[3] : cell.conn_maps[1];
  if (!map || count <= 0) return;
  std::vector<int32_t> pairs(size_t(count) * 2);
  runtime::get_items(map, first, count, pairs.data(), count, "readpas4--5");
  // The lookup is confined to the numbers present at the start, because those appended are not in
  // order yet. Translations therefore do not chain: with 7 sought, the pairs (3,7) and (5,3) add 3
  // but not 5.
  const size_t before = list.size();
  for (int32_t k = 0; k < count; ++k)
    if (std::binary_search(list.begin(), list.begin() + long(before), pairs[size_t(2 * k + 1)]))
      list.push_back(pairs[size_t(2 * k)]);
  // any_within and the descent into subcells both search this list by halving, so its order has to
  // be restored. Duplicates arise when a number maps onto several sought ones.
  if (list.size() != before) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

void log_search_cell(const CELL_RECORDS& cell, const std::vector<int32_t>& list) {
  print_log("%s, looking for %ld nodes:\n", "Search cell", long(list.size()));
  print_log("%s\n", get_cell_name(cell.cell_number));
  if (list.size() > 100) {
    print_log("From %ld to %ld\n", long(list.front()), long(list.back()));
  } else {
    for (int32_t n : list) print_log("     %ld\n", long(n));
  }
}

// Relies on start_search having set the empty box, so that the first figure replaces all four
// limits.
void grow_box(int32_t l, int32_t r, int32_t t, int32_t b) {
  search.box[0] = std::min(search.box[0], l), search.box[1] = std::max(search.box[1], r);
  search.box[2] = std::max(search.box[2], t), search.box[3] = std::min(search.box[3], b);
}

std::string text_of(int32_t holder) {
  int32_t n = 0;
  const char* t = runtime::get_text_holder_and_length(holder, &n);
  return t ? std::string(t, size_t(std::max(n, 0))) : std::string();
}

// Called for each figure the walk offers. Returning true goes on to the next one, also for a
// figure that does not match; false ends the whole walk, which happens for a first-hit search
// alone.
bool take_figure(const WalkFigure& f) {
  const bool text = f.kind != kPolygonKind && f.kind != kBoxKind;
  if (search.layer > 0 && f.stored.layer != search.layer) return true;
  if (has_target()) {
    const POLYGON_HEADER& h = f.mapped.polygon.header;
    const int32_t number = node_search() ? h.node_number : h.connection_number;
    if (number != (node_search() ? search.node : search.connection)) return true;
  }
  if (search.first_hit && !text) {
    ++search.found;
    return false;  // ends the whole walk
  }
  ++search.found;
  // Marks the current level, so that the cell is counted once in with_target however many hits it
  // has.
  if (!held.empty()) held.back() = 1;
  if (search.gather) {
    FIGURE_INSTANCE g{};
    g.figure = f.mapped.polygon.header.polygon_number;
    g.connection = f.mapped.polygon.header.connection_number;
    g.cell = f.cell->cell_number;
    // The placement at the current depth of the walk, which ties the record to this occurrence of
    // the cell.
    g.placement = walk_stack().entries[walk_stack().depth].placement;
    if (text) {
      // The walk can switch texts on or off just as a whole, so the single text kinds are sorted
      // out here and the count made above is taken back.
      if (!(f.kind & search.kind_mask)) {
        --search.found;
        return true;
      }
      g.holder = f.mapped.text.holder;
    }
    g.kind = int16_t(f.kind);
    runtime::add_item(search.gather, &g, "readpas4--20");
  }
  if (search.outline_layer > 0) {
    if (f.kind == kPolygonKind) {
      POLYGON_INSTANCE p = f.mapped.polygon;
      // The polygon's points are still stored unplaced, so the placement goes along with them. The
      // box below has its corners mapped already and is passed without one.
      outline_polygon(p, driver.CHAIN1, driver.POS1, search.outline_layer, 0, &f.placement, "", "readpas4--21");
    } else if (f.kind == kBoxKind) {
      outline_box(f.mapped.box, search.outline_layer, nullptr, "", "readpas4--22");
    } else {
      const std::string t = text_of(f.mapped.text.holder);
      const double s = input_pass.output_scale;
      if (search.text_flags & 1)
        runtime::print_log_and_console_if((search.text_flags & 2) != 0, "\"%s\" at (%lg, %lg)\n", t.c_str(),
                                          f.mapped.text.x * s, f.mapped.text.y * s);
      if (search.text_flags & 4)
        write_cmd_text(search.outline_layer, t.c_str(), f.mapped.text.x, f.mapped.text.y, "readpas4--23");
    }
  }
  if (search.bounds) {
    if (f.kind == kPolygonKind) {
      const POLYGON_INSTANCE& p = f.mapped.polygon;
      // The printer with points needs them placed like the box, hence the copy; without points the
      // stored chains will do.
      if (search.polygon_points) print_placed_polygon(f);
      else print_polygon(p, driver.CHAIN1, driver.POS1, 0, "Polygon");
      grow_box(p.left, p.right, p.top, p.bottom);
    } else if (f.kind == kBoxKind) {
      const BOX_INSTANCE& b = f.mapped.box;
      print_box_item(b, "Box");
      grow_box(b.left, b.right, b.top, b.bottom);
    } else {
      print_text_item(f.mapped.text);
    }
  }
  return true;
}

// readpas4: the walk from a cell.  Returns 0 when a first hit cut it short.
int readpas4(int32_t cell) {
  // A search without node or connection is accepted for gathering, where it means every figure;
  // elsewhere it ends the run.
  if (!(search.gather && !has_target()) && !has_target())
    runtime::abort_run("Internal error readpas4--41 at %s", search.title);
  // Level 0 is the start cell. From here enter adds a level and leave removes it, so both lists
  // stay as deep as the walk.
  sought.assign(1, {});
  held.assign(1, 0);
  if (node_search()) sought[0].push_back(search.node);
  else if (search.connection > 0) sought[0].push_back(search.connection);
  FigureWalk w;
  w.layer = search.layer;
  w.polygons = !search.gather || (search.kind_mask & kPolygonKind);
  w.boxes = !search.gather || (search.kind_mask & kBoxKind);
  // The walk delivers texts if one of the seven low kind bits is wanted; take_figure then picks
  // the exact kinds.
  w.texts = !search.first_hit && (!search.gather || (search.kind_mask & 0x7f));
  // Decides whether the cell's own figures can include the target. The list is extended in place,
  // and enter reads the same list for the children, so this has to run for a cell before its
  // subcells are entered.
  w.own = [&](const CELL_RECORDS& c, int32_t) {
    ++search.visited;
    if (search.bounds) print_log("------------Checking cell %s.------------------\n", get_cell_name(c.cell_number));
    if (!has_target()) return true;
    std::vector<int32_t>& list = sought.back();
    extend_with_translations(c, list);
    if (search.title && run_debug(4)) log_search_cell(c, list);
    int32_t range[2];
    std::memcpy(range, node_search() ? c.local_node_range : c.local_connection_range, sizeof range);
    // The local range covers the cell's own numbers; a miss here does not keep the walk from its
    // subcells, which enter tests separately.
    return any_within(list, range[0], range[1]);
  };
  // Decides whether to go down into a placement. A layer that the child's bitmap lacks rules it
  // out before any numbers are compared.
  w.enter = [&](const CELL_RECORDS&, const SUBCELL_INSTANCE& s, const CELL_RECORDS& child, int32_t) {
    if (child.layer_set < 1 || child.node_range[0] == 2147483646) return false;
    if (search.layer > 0 && !cell_has_layer(child, search.layer)) return false;
    if (!cell_has_any_layer(child)) return false;
    std::vector<int32_t> next;
    if (has_target()) {
      int32_t range[2];
      std::memcpy(range, node_search() ? child.node_range : child.connection_range, sizeof range);
      // A child's numbers appear in the parent raised by number_base. With base 100 and child
      // range 1 to 20, the parent's 101 to 120 are looked at, and 105 goes down as 5. Subtracting
      // one base from a sorted list leaves it sorted.
      const int32_t low = range[0] + s.number_base, high = range[1] + s.number_base;
      const std::vector<int32_t>& list = sought.back();
      for (auto it = std::lower_bound(list.begin(), list.end(), low); it != list.end() && *it <= high; ++it)
        next.push_back(*it - s.number_base);
      if (next.empty()) return false;
    }
    // Levels are added after the last test, so a rejected child leaves the lists as they were.
    sought.push_back(std::move(next));
    held.push_back(0);
    return true;
  };
  w.leave = [&](const CELL_RECORDS&) {
    if (held.back()) ++search.with_target;
    sought.pop_back();
    held.pop_back();
  };
  w.visit = take_figure;
  const int done = walk_figures(cell, w);
  // The start cell's level was not made by enter, so it is counted here if it is still present.
  if (!held.empty() && held.back()) ++search.with_target;
  sought.clear();
  held.clear();
  // take_figure stops the walk in first-hit mode alone, so an early end in another mode is an
  // error.
  if (!done && !search.first_hit) runtime::abort_run("Internal error readpas4--48");
  return done;
}

// Resets every setting and counter, so nothing carries over from the search before. Entry points
// must call it before they set their own fields.
void start_search(const char* title) {
  search = Search{};
  search.title = title;
  std::memcpy(search.box, kEmptyBox, sizeof search.box);
}

// A null format gives an empty label, and a label longer than 2047 characters is cut.
std::string vformat(const char* format, va_list args) {
  if (!format) return {};
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

// Brackets the outlines with label comments if a label is wanted and not empty, and returns the
// number of figures found.
int32_t outline_walk(int32_t cell, int label_on, const std::string& label) {
  const bool labelled = label_on && !label.empty();
  if (labelled) {
    write_cmd_comment("!%s", label.c_str());
    if (search.text_flags & 1) runtime::print_log_and_console_if((search.text_flags & 2) != 0, "%s\n", label.c_str());
  }
  readpas4(cell);
  if (labelled) write_cmd_comment("!End %s", label.c_str());
  if (run_debug(4)) {
    // Guards against a division by zero. The share is rounded to three decimals below: 3 cells of
    // 7 give 42.857.
    const double share = search.visited ? 100.0 * search.with_target / search.visited : 0.0;
    print_log("%ld cells visited, node found in %ld, or %lg%% of visits.\n", long(search.visited),
              long(search.with_target), std::round(share * 1000.0) / 1000.0);
  }
  return search.found;
}

}  // namespace

int32_t outline_node(int32_t cell, int32_t node, int outline_layer, int label_on, int text_flags, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  const std::string label = vformat(format, args);
  va_end(args);
  start_search("outline_node");
  search.node = node;
  search.outline_layer = outline_layer;
  search.text_flags = text_flags;
  return outline_walk(cell, label_on, label);
}

int32_t outline_connection(int32_t cell, int32_t connection, int layer, int outline_layer, int label_on,
                           int text_flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string label = vformat(format, args);
  va_end(args);
  start_search("outline_connection");
  search.connection = connection;
  search.layer = layer;
  search.outline_layer = outline_layer;
  search.text_flags = text_flags;
  return outline_walk(cell, label_on, label);
}

int32_t list_node_items(int32_t cell, int32_t node, int polygon_listing) {
  start_search("list_node_items");
  search.node = node;
  search.bounds = true;
  search.polygon_points = polygon_listing != 0;
  readpas4(cell);
  const double s = input_pass.output_scale;
  // The box is kept as left, right, top, bottom, so index 3 is printed before 2 to give y from low
  // to high.
  print_log("Node %d is bounded by x = %.3lf <=> %.3lf, y = %.3lf <=> %.3lf\n", int(node), search.box[0] * s,
            search.box[1] * s, search.box[3] * s, search.box[2] * s);
  return search.found;
}

void gather_node_figures(int32_t cell, int layer, int32_t node, int32_t connection, int32_t figures, int kind_mask) {
  // take_figure adds FIGURE_INSTANCE records, so an array with another item type must be refused
  // before the walk.
  runtime::check_virtual_array_type(figures, int(sizeof(FIGURE_INSTANCE)), "FIGURE_INSTANCEs", "readpas4--30");
  start_search("gather_node_figures");
  // A node above 0 wins over the connection. If neither is above 0 the search has no target and
  // gathers every figure of the wanted layer and kinds.
  search.node = node > 0 ? node : 0;
  search.connection = search.node ? 0 : (connection > 0 ? connection : 0);
  search.layer = layer;
  search.gather = figures;
  search.kind_mask = kind_mask;
  readpas4(cell);
}

int node_has_figures(int32_t cell, int32_t node) {
  // Without a target readpas4 would end the run, so such numbers are answered here.
  if (node <= 0) return 0;
  // Marks the time before the walk, so that arrays made during it can be released afterwards even
  // though a hit ends it midway.
  const int64_t mark = runtime::next_tick();
  start_search("node_has_figures");
  search.node = node;
  search.first_hit = true;
  const int done = readpas4(cell);
  runtime::release_virtual_arrays_between(mark, runtime::next_tick(), "readpas4--40");
  // The walk reports 0 when a hit cut it short, so the answer is the reverse. A node that has
  // nothing but texts gives 0.
  return done ? 0 : 1;
}

void reset_node_search() {
  search = Search{};
  sought.clear();
  held.clear();
}

}  // namespace extractor
