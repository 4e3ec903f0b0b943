/*
 * Splits layers of the current cell into two outputs, polygons of the selected net and all others.
 * donode turns an action record into one selector, a node, a connection or a sorted set of nodes,
 * and passes it to split_layer for each layer concerned. A point is resolved by a depth-first walk
 * of the cell and its subcells, a name by a scan of the cell's node names. Both answers are kept
 * in the shared sel, which holds for one cell and pass only; donode empties it through
 * free_node_selection when either changes.
 */
#include "verify/engine/rules/nodeselect.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/figlookup.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/measure.h"
#include "verify/engine/rules/decide.h"
#include "verify/engine/rules/nodenames.h"
#include "verify/engine/rules/prlist.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

// Offsets of the node selection's action record.
constexpr int kNodeName = 52;       // text
// Fills bytes 134 to 137, with the layer count right behind it at 138: the offsets follow the
// record's packed layout, not C++ alignment.
constexpr int kNumber = 134;        // i32
constexpr int kLayerCount = 138;    // i16
constexpr int kLayers = 140;        // i16 each
constexpr int kPointX = 460;        // f64, user units
constexpr int kPointY = 468;
constexpr int kPointLayer = 476;    // i16
constexpr int kSelectsNode = 478;   // u8: 1 node, else connection
constexpr int kNameLength = 80;

// The selection caches of the current cell.
struct Selection {
  int32_t cell = -1;
  int32_t pass = -1;
  bool names_made = false;
  // The arrays belong to this cache; nodes_named hands out copies of their contents.
  std::map<std::string, int32_t> names;   // name -> "NODES SEL" array of its nodes
  // A miss is stored too, as -1.
  std::map<int16_t, int32_t> point_hits;  // operation -> node or connection at its point
  int32_t SEL_NODES = 0;                  // the cell's NODE_NAMEs
};
Selection sel;

// The point stays in the coordinates of the cell where the search starts; result and found_cell
// are set by the first item that holds it, which ends the walk.
struct PointSearch {
  int32_t x = 0, y = 0;
  int layer = 0;
  bool want_node = true;
  int32_t result = -1;
  int32_t found_cell = 0;
};

// The arguments come in the order left, right, top, bottom, with y growing upwards, so bottom is
// the smaller y.
bool box_holds(int32_t l, int32_t r, int32_t t, int32_t b, int32_t x, int32_t y) {
  return x >= l && x <= r && y >= b && y <= t;
}

// readpas3: the cells are walked with the point mapped back into each.
bool point_in_cell(PointSearch& s, int32_t cell_number, int32_t base, int32_t isub, const translation& placement,
                   subcell_stack& stack) {
  // A cell's own polygons come first, then its boxes, then its subcells in order, and the first
  // hit wins. The placement maps this cell's coordinates to those of the starting cell, so the
  // original point is mapped back in one step at any depth.
  const CELL_RECORDS cell = get_cell_record(cell_number, "readpas3--1");
  push_cell(stack, cell, base, isub, "readpas3--2");
  const int32_t at[2] = {s.x, s.y};
  int32_t local[2];
  untransform_point(local, at, &placement, "readpas3--3");
  bool found = false;
  // The header is taken by value, so the translation through the stack changes only this copy. The
  // stack must hold the path down to this cell at that moment.
  auto take = [&](POLYGON_HEADER h) {
    translate_item_numbers(&h, stack, nullptr, nullptr);
    s.result = s.want_node ? h.node_number : h.connection_number;
    s.found_cell = cell_number;
    found = true;
  };
  const int32_t np = cell.polygon_items.count[1];
  for (int32_t k = 0; !found && k < np && driver.POLY1; ++k) {
    POLYGON_INSTANCE p;
    runtime::get_item(driver.POLY1, cell.polygon_items.first[1] + k, &p, "readpas3--4");
    // The box test is a cheap filter: a point can lie in the box and still be outside the polygon,
    // which inpoly decides.
    if (p.header.layer != s.layer || !box_holds(p.left, p.right, p.top, p.bottom, local[0], local[1])) continue;
    if (inpoly(local[0], local[1], p, driver.CHAIN1, driver.POS1, cell_number, "readpas3--5") != 0) take(p.header);
  }
  const int32_t nb = cell.box_items.count[1];
  for (int32_t k = 0; !found && k < nb && driver.BOX1; ++k) {
    BOX_INSTANCE b;
    runtime::get_item(driver.BOX1, cell.box_items.first[1] + k, &b, "readpas3--6");
    if (b.header.layer == s.layer && box_holds(b.left, b.right, b.top, b.bottom, local[0], local[1])) take(b.header);
  }
  constexpr int32_t kRun = 20;
  SUBCELL_INSTANCE run[kRun];
  for (int32_t first = 0; !found && first < cell.subcells.count; first += kRun) {
    // With 45 subcells the runs are 20, 20 and 5. The buffer is local to each call, so the
    // recursion below does not overwrite the run being walked.
    const int32_t n = std::min(kRun, cell.subcells.count - first);
    runtime::get_items(input_pass.SUB0, cell.subcells.first + first, n, run, kRun, "readpas3--7");
    for (int32_t i = 0; !found && i < n; ++i) {
      const SUBCELL_INSTANCE& sub = run[i];
      // The placement's box is in this cell's coordinates.
      if (!box_holds(sub.box[0], sub.box[1], sub.box[2], sub.box[3], local[0], local[1])) continue;
      translation placed;
      compose_transforms(&placed, placement, translation{sub.x, sub.y, sub.orientation});
      // The number base adds up along the path, and the placement's index counts from 1 (the
      // fourth of the second run is 20 + 3 + 1 = 24); the starting cell itself has 0.
      found = point_in_cell(s, sub.cell, base + sub.number_base, first + i + 1, placed, stack);
    }
  }
  // Reached on a hit as well as on a miss: a return before this point would leave the cell on the
  // caller's stack.
  pop_cell(stack, cell, "readpas3--8");
  return found;
}

// Sets the caller's handle to 0, so a second call does nothing. The arrays made here are
// protected, hence the unprotect before the release.
void release_array(int32_t& array) {
  if (array && runtime::virtual_array_exists(array)) {
    if (runtime::is_virtual_array_protected(array)) runtime::unprotect_virtual_array(array, "donode--2");
    runtime::release_virtual_array(array, "donode--1");
  }
  array = 0;
}

// The cell's node names, once per cell and pass.
void make_cell_names(const CELL_RECORDS& cell) {
  // The flag, not the number of names, tells that the work was done, so a cell without names is
  // not collected again.
  if (sel.names_made) return;
  sel.names_made = true;
  const RunNumberMaps maps;
  sel.SEL_NODES = runtime::create_virtual_array("SEL NODES", int(sizeof(NODE_NAME)));
  runtime::protect_virtual_array(sel.SEL_NODES, "donode--3");
  getnodes(cell.cell_number, sel.SEL_NODES);
}

// The sorted nodes that carry exactly the name, once per operation.
std::vector<int32_t> nodes_named(const CELL_RECORDS& cell, const std::string& name) {
  // The key is the name alone: two operations that select the same name in a cell share one array.
  auto it = sel.names.find(name);
  if (it == sel.names.end()) {
    make_cell_names(cell);
    std::vector<int32_t> nodes;
    const int32_t n = runtime::number_of_items(sel.SEL_NODES, "donode--4");
    for (int32_t k = 0; k < n; ++k) {
      NODE_NAME entry;
      runtime::get_item(sel.SEL_NODES, k, &entry, "donode--5");
      int32_t length = 0;
      const char* text = runtime::get_text_holder_and_length(entry.holder, &length);
      // The whole text must match, by its stored length. The unary plus makes a plain copy of the
      // node, as NODE_NAME is packed and push_back takes a reference.
      if (text && std::string(text, size_t(std::max(length, 0))) == name) nodes.push_back(+entry.node);
    }
    // A node can carry the same name on several texts: 7, 3, 7 becomes 3, 7. split_layer searches
    // the result with binary_search, so it has to stay sorted.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    const int32_t array = runtime::create_virtual_array("NODES SEL", 4);
    if (!nodes.empty()) runtime::add_items(array, int32_t(nodes.size()), nodes.data(), "donode--6");
    runtime::protect_virtual_array(array, "donode--7");
    it = sel.names.emplace(name, array).first;
  }
  const int32_t n = runtime::number_of_items(it->second, "donode--8");
  std::vector<int32_t> nodes(static_cast<size_t>(n));
  if (n > 0) runtime::get_items(it->second, 0, n, nodes.data(), n, "donode--9");
  return nodes;
}

// Copies each polygon of the layer to one of the two outputs; the input layer's own polygons are
// only read.
void split_layer(int32_t layer, int32_t node, int32_t connection, const std::vector<int32_t>& named,
                 const int32_t out_1[3], int32_t layer_1, const int32_t out_2[3], int32_t layer_2) {
  if (layer <= 0 || !prepare_vertices(layer, "donode")) return;
  const LAYER_STATUS& s = layer_status(layer);
  const int32_t n = runtime::number_of_items_or_zero(s.Poly);
  for (int32_t k = 0; k < n; ++k) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, k, &p, "donode--10");
    const int32_t pn = p.header.node_number, pc = p.header.connection_number;
    // Node and connection count only when above 0, so the -1 of an unused selector or a missed
    // point matches nothing, and neither does an empty name list.
    const bool selected = (node > 0 && pn == node) || (connection > 0 && pc == connection) ||
                          std::binary_search(named.begin(), named.end(), pn);
    const int32_t* to = selected ? out_1 : out_2;
    const int32_t to_layer = selected ? layer_1 : layer_2;
    if (to_layer == 0 || !to[0]) continue;
    PolygonCopy c;
    c.source = p;
    c.source_chains = s.Chai;
    c.source_vertices = s.Vert;
    c.polygons = to[0];
    c.chains = to[1];
    c.vertices = to[2];
    c.new_layer = int16_t(to_layer);
    copypoly(c);
  }
}

}  // namespace

int32_t node_at_point(int32_t cell, int32_t x, int32_t y, int layer, int want_node) {
  const RunNumberMaps maps;
  PointSearch s;
  s.x = x, s.y = y, s.layer = layer, s.want_node = want_node != 0;
  subcell_stack stack;
  if (!point_in_cell(s, cell, 0, 0, translation{0, 0, 0}, stack)) return -1;
  runtime::print_log("Item at cell %s, %s", get_cell_name(s.found_cell), format_point(x, y));
  if (s.found_cell != cell) runtime::print_log("( Cell %s, %s)", get_cell_name(cell), format_point(x, y));
  runtime::print_log(" on layer %s is\n", get_layer_name(layer));
  int32_t node = s.result, connection = s.result;
  if (s.want_node) {
    // The second walk only supplies the other number for the log. want_node does not affect which
    // item is hit, so it stops at the same one; it gets a stack of its own.
    PointSearch other = s;
    other.want_node = false;
    subcell_stack again;
    point_in_cell(other, cell, 0, 0, translation{0, 0, 0}, again);
    connection = other.result;
  } else {
    PointSearch other = s;
    other.want_node = true;
    subcell_stack again;
    point_in_cell(other, cell, 0, 0, translation{0, 0, 0}, again);
    node = other.result;
  }
  runtime::print_log("    Node %d Connection %d\n", int(node), int(connection));
  return s.result;
}

// A point layer takes precedence over a number, and a number over a name; just one of node,
// connection and named is filled.
void donode(const rf::Action& a, int32_t polygons_1, int32_t chains_1, int32_t vertices_1, int32_t layer_1,
            int32_t polygons_2, int32_t chains_2, int32_t vertices_2, int32_t layer_2) {
  const CELL_RECORDS cell = get_cell_record(driver.current_cell, "donode--11");
  if (sel.cell != driver.current_cell || sel.pass != driver.current_pass) {
    free_node_selection();
    sel.cell = driver.current_cell;
    sel.pass = driver.current_pass;
  }
  const bool selects_node = a.u8(kSelectsNode) == 1;
  const int point_layer = a.i16(kPointLayer);
  int32_t node = -1, connection = -1;
  std::vector<int32_t> named;
  if (point_layer > 0) {
    const int16_t operation = a.operation_number;
    auto it = sel.point_hits.find(operation);
    if (it == sel.point_hits.end()) {
      // The point is given in user units: at an input scale of 1000, 2.5 becomes 2500.
      const int32_t x = round_half_away(a.f64(kPointX) * input_pass.input_scale);
      const int32_t y = round_half_away(a.f64(kPointY) * input_pass.input_scale);
      const int32_t hit = node_at_point(cell.cell_number, x, y, point_layer, selects_node ? 1 : 0);
      // Only a warning: the run goes on with -1, which selects nothing, so the polygons go to the
      // second output.
      if (hit < 0) {
        int16_t banner = 0;
        runtime::print_warning_banner(&banner);
        runtime::print_log("For operation:\n");
        print_action(a, runtime::run.log_stream, 0);
        runtime::print_log("There is nothing on layer %s at (%lg, %lg)\n", get_layer_name(point_layer), a.f64(kPointX),
                           a.f64(kPointY));
      }
      // Storing the miss as well keeps the search and its warning to once per operation in a cell
      // and pass.
      it = sel.point_hits.emplace(operation, hit).first;
    }
    (selects_node ? node : connection) = it->second;
  } else if (a.i32(kNumber) > 0) {
    (selects_node ? node : connection) = a.i32(kNumber);
  } else {
    const std::string name = a.text(kNodeName, kNameLength);
    if (!name.empty()) named = nodes_named(cell, name);
  }
  const int32_t out_1[3] = {polygons_1, chains_1, vertices_1};
  const int32_t out_2[3] = {polygons_2, chains_2, vertices_2};
  // The point's layer is split even when the list does not name it; the loops below skip it, or
  // its polygons would be written twice.
  if (point_layer > 0) split_layer(point_layer, node, connection, named, out_1, layer_1, out_2, layer_2);
  const int count = std::max<int>(0, a.i16(kLayerCount));
  for (int k = 0; k < count && kLayers + 2 * k + 2 <= 478; ++k) {
    const int layer = a.i16(kLayers + 2 * k);
    if (layer != point_layer) split_layer(layer, node, connection, named, out_1, layer_1, out_2, layer_2);
  }
  // Without a layer list a node or name selection covers the input and net label layers. A
  // connection that was found is confined to the point's layer, if there is one.
  if (count == 0 && connection <= 0)
    for (int layer = 1; layer < layer_count(); ++layer) {
      const rf::LayerId& l = loaded_rules.layers[size_t(layer)];
      if (layer != point_layer && (l.used_as_input || l.net_label_kind))
        split_layer(layer, node, connection, named, out_1, layer_1, out_2, layer_2);
    }
}

void free_node_selection() {
  for (auto& [name, array] : sel.names) release_array(array);
  release_array(sel.SEL_NODES);
  // Puts cell and pass back to -1 and clears names_made, so the next donode starts afresh.
  sel = Selection{};
}

}  // namespace engine
