/*
 * Writes the contents of cells to the log in three forms: a full listing, counts by layer, and a
 * walk down the hierarchy from one top cell. Each form picks its arrays by set, 0 for the input
 * arrays and 1 for those of the driver, then copies a cell's range of items out and prints from
 * the copy. The listing and the walk pass items through a show filter; the summary counts
 * everything. The walk carries a cell stack, a transform and a filter from level to level, and
 * these must stay in step.
 */
#include "verify/engine/framework/pass_dumps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/dumps.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/record_dumps.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

double user(int64_t v) { return double(v) * input_pass.output_scale; }

// Array number 0 means there is no array, so it counts as empty without a call to the runtime.
int32_t items_of(int32_t array) { return array ? number_of_items(array, "printpas--1") : 0; }

struct SetArrays {
  int32_t polygons, chains, points, boxes, texts;
};

// Everything but 0 selects the driver's arrays. Callers also lower set to 1 at most, because the
// same value indexes first[] and count[] in the cell record.
SetArrays set_arrays(int set) {
  if (set == 0)
    return {input_pass.POLY0, input_pass.CHAIN0, input_pass.POS0, input_boxes(1, "printpas--1"), input_pass.TEXT0};
  return {driver.POLY1, driver.CHAIN1, driver.POS1, driver.BOX1, driver.TEXT1};
}

// The cell's count in a set: for the cell and pass under way, what the
// arrays hold beyond the cell's first item.
int32_t count_in(const CELL_RECORDS& c, const ItemSets& items, int set, int32_t array) {
  // The record's count is passed over here in favour of the array's present length: with 120 items
  // in the array and the cell starting at 100, the result is 20. An array shorter than the start
  // gives 0, not a negative count.
  if (set == 1 && c.cell_number == driver.current_cell && driver.current_pass > 0)
    return std::max<int32_t>(0, items_of(array) - items.first[1]);
  return items.count[set];
}

// Copies the whole range in one read and hands the items to f in array order. f sees copies, so
// changing one doesn't alter the stored array.
template <typename Item, typename F>
void each_item(int32_t array, int32_t first, int32_t count, F f) {
  // Must come before the vector is sized: a negative count cast to size_t would ask for an
  // enormous allocation.
  if (!array || count <= 0) return;
  std::vector<Item> items(static_cast<size_t>(count));
  get_items(array, first, count, items.data(), count, "printpas--2");
  for (const Item& i : items) f(i);
}

void cell_heading(const CELL_RECORDS& c) {
  print_log("\n*******************CELL %ld, %s", long(c.cell_number), get_cell_name(c.cell_number));
  if (is_cell_ungrouped(c.cell_number)) print_log("\n******************* Ungrouped");
  print_log("\n");
}

// A leading '@' is replaced by a form feed (character 12), which starts the dump on a new page. A
// null or empty title falls back to the pass number.
void title_line(const char* title) {
  if (title && title[0] == '@') print_log("%c*****************%s\n", 12, title + 1);
  else if (title && *title) print_log("*****************%s\n", title);
  else print_log("*****************PASS %d\n", int(driver.current_pass));
}

bool in_use(const CELL_RECORDS& c) { return c.cell_number >= 0; }

// A negative cell visits every record in use; otherwise just the record at that index is read. An
// index beyond the array visits nothing and raises no error.
template <typename F>
void each_cell(int32_t cell, F f) {
  const int32_t n = items_of(input_pass.CELLS);
  for (int32_t k = 0; k < n; ++k) {
    if (cell >= 0 && k != cell) continue;
    const CELL_RECORDS c = get_cell_record(k, "printpas--3");
    if (in_use(c)) f(c);
  }
}

}  // namespace

// Turns the run options into a filter in internal units. Layer names become layer numbers,
// searched from 1, and a name that matches no layer is dropped without a message, so the filter's
// layer_count may be lower than the number of names given.
show_filter run_show_filter() {
  show_filter f;
  for (int k = 0; k < run_options.show_layer_count && k < 10 && k < kShowLayersMax; ++k) {
    for (int l = 1; l < layer_count(); ++l)
      if (std::strcmp(loaded_rules.layers[size_t(l)].layer_name, run_wide.show_layer_names[k]) == 0) {
        f.layers[f.layer_count++] = int16_t(l);
        break;
      }
  }
  for (int k = 0; k < run_wide.show_box_count && k < 5; ++k) {
    // Scaling cuts toward zero: at a scale of 1000, 1.2345 becomes 1234 and -1.2345 becomes -1234.
    for (int e = 0; e < 4; ++e) f.boxes[k][e] = int32_t(std::trunc(run_options.show_boxes[k][e] * input_pass.input_scale));
    ++f.box_count;
  }
  for (int k = 0; k < run_wide.show_node_count && k < 10; ++k) f.nodes[f.node_count++] = run_wide.show_nodes[k];
  return f;
}

// Position and box are printed as stored, in the coordinates of the cell that holds the instance;
// no outer transform is applied.
void print_subcell_item(const SUBCELL_INSTANCE& s, const char* title) {
  if (title && *title) print_log("%s\n", title);
  const int32_t cell = s.cell, x = s.x, y = s.y, base = s.number_base, editor = s.editor_number;
  print_log("----Cell %ld (%s) at (%lg, %lg), rot=%d\n", long(cell), get_cell_name(cell), user(x), user(y),
            int(s.orientation));
  print_log("     base_polygon_number=%ld, tavo number=%ld\n", long(base), long(editor));
  int32_t box[4];
  std::memcpy(box, s.box, sizeof box);
  print_box(box[0], box[1], box[2], box[3], "");
  if (is_cell_ungrouped(cell)) print_log("UNGROUPED\n");
}

void print_cell_connections(const CELL_RECORDS& c, const char* title) {
  print_log("%s:\n", title ? title : "");
  const char* names[] = {"POLYGON CONNECTIONS", "NODE CONNECTIONS", "STAMP CONNECTIONS"};
  const int32_t maps[] = {driver.POLY_CONN, driver.NODE_CONN, driver.STAMP_CONN};
  for (int k = 0; k < 3; ++k) {
    // conn_maps holds a start and a count for each map, in the order of names: polygons in slots 0
    // and 1, nodes in 2 and 3, stamps in 4 and 5.
    const int32_t first = c.conn_maps[2 * k], count = c.conn_maps[2 * k + 1];
    print_log("------------------%ld %s\n", long(count), names[k]);
    each_item<POLY_PAIRS>(maps[k], first, count,
                          [](const POLY_PAIRS& p) { print_log("     %ld => %ld\n", long(p.first), long(p.second)); });
  }
}

void print_node_connections(const CELL_RECORDS& c, const int32_t* nodes, int node_count, const char* title) {
  print_log("%s:\n", title ? title : "");
  print_log("Node connections involving:\n");
  for (int k = 0; k < node_count; ++k) print_log("    %d\n", int(nodes[k]));
  // The node map's start and count, the same slots print_cell_connections reads for k = 1. The
  // count printed below is the cell's total, not the number of pairs that match.
  const int32_t first = c.conn_maps[2], count = c.conn_maps[3];
  print_log("------------------%ld NODE CONNECTIONS\n", long(count));
  print_log("Cell %s has %d total cross cell nodes, starting at %d\n", get_cell_name(c.cell_number), int(count),
            int(first));
  each_item<POLY_PAIRS>(driver.NODE_CONN, first, count, [&](const POLY_PAIRS& p) {
    for (int k = 0; k < node_count; ++k)
      if (p.first == nodes[k] || p.second == nodes[k]) {
        print_log("     %ld => %ld\n", long(p.first), long(p.second));
        // Stops at the first match, so a pair with both ends in the list is printed once.
        break;
      }
  });
}

// Lists each chosen cell with its ranges, items, subcells and connections. With detail 0 the item
// headings and counts remain but the polygons, boxes and texts themselves are left out.
void print_pass_cells(int set, int32_t cell, const char* title, int detail) {
  set = set > 1 ? 1 : set;
  // Either option turns on ID labels, which are written only while command output is open.
  const bool marking = run_options.mark_layer != 0 || run_options.mark_size != 0;
  title_line(title);
  if (marking && get_cmd_output()) write_cmd_comment("!Pass %d Polygon IDs\n", int(driver.current_pass));
  // The dump's title in the debug command file, around what is drawn there
  // while the dump runs.
  const char* heading = title && title[0] == '@' ? title + 1 : title;
  const bool titled = heading && *heading && debug_cmd_stream() != 0;
  if (titled) write_text_stream(debug_cmd_stream(), "! %s\n", heading);
  const SetArrays a = set_arrays(set);
  const show_filter filter = run_show_filter();
  // Cleared before the walk so that the total on the last line belongs to this dump alone.
  clear_bad_id_count();
  each_cell(cell, [&](const CELL_RECORDS& c) {
    cell_heading(c);
    // An ungrouped cell gets no item lists, ranges or connections, but its named nodes and
    // subcells are still printed below.
    if (!is_cell_ungrouped(c.cell_number)) {
      const int32_t np = count_in(c, c.polygon_items, set, a.polygons);
      const int32_t nb = count_in(c, c.box_items, set, a.boxes);
      const int32_t nt = count_in(c, c.text_items, set, a.texts);
      print_box(c.cell_box[0], c.cell_box[1], c.cell_box[2], c.cell_box[3], "Cell box");
      print_log("    %ld items in main cell, %ld total items.\n", long(c.own_items), long(c.total_items));
      print_log("      Nodes %ld <=> %ld\n", long(c.node_range[0]), long(c.node_range[1]));
      print_log("Local nodes %ld <=> %ld\n", long(c.local_node_range[0]), long(c.local_node_range[1]));
      print_log("      Connections %ld <=> %ld\n", long(c.connection_range[0]), long(c.connection_range[1]));
      print_log("Local connections %ld <=> %ld\n", long(c.local_connection_range[0]),
                long(c.local_connection_range[1]));
      // This count is taken before filtering, so fewer polygons than it says may follow. The box
      // and text headings work the same way.
      print_log("-----------------%ld POLYGONS\n", long(np));
      if (detail)
        each_item<POLYGON_INSTANCE>(a.polygons, c.polygon_items.first[set], np, [&](const POLYGON_INSTANCE& p) {
          const int32_t box[4] = {p.left, p.right, p.top, p.bottom};
          if (!passes_show_filter(&filter, p.header.layer, p.header.node_number, box, nullptr)) return;
          print_polygon(p, a.chains, a.points, 1, "");
          // Reached only by polygons that passed the filter, so the labels match what the log
          // shows. The label is placed at the polygon's left and top.
          if (marking && get_cmd_output())
            write_id_label(p.left, p.top, p.header.layer, p.header, run_options.mark_layer, run_options.mark_size,
                           run_options.mark_type);
        });
      print_log("-----------------%ld BOXES\n", long(nb));
      if (detail)
        each_item<BOX_INSTANCE>(a.boxes, c.box_items.first[set], nb, [&](const BOX_INSTANCE& b) {
          const int32_t box[4] = {b.left, b.right, b.top, b.bottom};
          if (!passes_show_filter(&filter, b.header.layer, b.header.node_number, box, nullptr)) return;
          print_box_item(b, "");
          if (marking && get_cmd_output())
            write_id_label(b.left, b.top, b.header.layer, b.header, run_options.mark_layer, run_options.mark_size,
                           run_options.mark_type);
        });
      print_log("-----------------%ld TEXT\n", long(nt));
      if (detail)
        each_item<TEXT_INSTANCE>(a.texts, c.text_items.first[set], nt, [&](const TEXT_INSTANCE& t) {
          const int32_t point[2] = {t.x, t.y};
          if (passes_show_filter(&filter, t.header.layer, t.header.node_number, nullptr, point)) print_text_item(t);
        });
    }
    print_log("%ld named nodes.\n", long(c.named_nodes.count));
    print_log("-----------------%ld SUBCELLS\n", long(c.subcells.count));
    // Subcells come from the input array for either set, and the show filter isn't applied to
    // them.
    each_item<SUBCELL_INSTANCE>(input_pass.SUB0, c.subcells.first, c.subcells.count,
                                [](const SUBCELL_INSTANCE& s) { print_subcell_item(s, ""); });
    if (!is_cell_ungrouped(c.cell_number)) print_cell_connections(c, "Connections");
  });
  if (titled) write_text_stream(debug_cmd_stream(), "!End %s\n", heading);
  if (marking && get_cmd_output()) write_cmd_comment("!End Pass %d Polygon IDs\n", int(driver.current_pass));
  print_log("%d bad ID numbers found.\n", int(bad_id_count()));
}

// Tallies each cell's items by layer without printing them. No show filter is applied, so the
// totals can exceed what a filtered print_pass_cells lists.
void print_pass_summary(int set, int32_t cell, const char* title) {
  set = set > 1 ? 1 : set;
  title_line(title);
  const SetArrays a = set_arrays(set);
  const int layers = std::max(layer_count(), 1);
  each_cell(cell, [&](const CELL_RECORDS& c) {
    cell_heading(c);
    if (!is_cell_ungrouped(c.cell_number)) {
      std::vector<int64_t> polygons(size_t(layers) + 1, 0), boxes(size_t(layers) + 1, 0), texts(size_t(layers) + 1, 0);
      // Keeps a bad layer number inside the vectors. With 12 layers there are slots 0 to 12: layer
      // -3 lands in slot 0 and layer 40 in slot 12, and both are printed with the name "?".
      auto layer_of = [&](int16_t l) { return size_t(std::clamp<int>(l, 0, layers)); };
      each_item<POLYGON_INSTANCE>(a.polygons, c.polygon_items.first[set], count_in(c, c.polygon_items, set, a.polygons),
                                  [&](const POLYGON_INSTANCE& p) { ++polygons[layer_of(p.header.layer)]; });
      each_item<BOX_INSTANCE>(a.boxes, c.box_items.first[set], count_in(c, c.box_items, set, a.boxes),
                              [&](const BOX_INSTANCE& b) { ++boxes[layer_of(b.header.layer)]; });
      each_item<TEXT_INSTANCE>(a.texts, c.text_items.first[set], count_in(c, c.text_items, set, a.texts),
                               [&](const TEXT_INSTANCE& t) { ++texts[layer_of(t.header.layer)]; });
      for (int l = 0; l <= layers; ++l)
        if (polygons[size_t(l)] || boxes[size_t(l)] || texts[size_t(l)])
          print_log("%ld polygons, %ld boxes, %ld text on layer %s\n", long(polygons[size_t(l)]), long(boxes[size_t(l)]),
                    long(texts[size_t(l)]), l > 0 && l < layer_count() ? get_layer_name(l) : "?");
    }
    print_log("%ld named nodes.\n", long(c.named_nodes.count));
    print_log("-----------------%ld SUBCELLS\n", long(c.subcells.count));
  });
}

void printscs(const subcell_stack& stack, const char* title) {
  if (title && *title) print_log("%s:\n", title);
  print_log("Cell depth=%d\n", int(stack.depth));
  print_log("              Cell       base\n");
  // depth is the index of the innermost entry, so a depth of 0 still prints one line. The second
  // test keeps the loop inside the entries array.
  for (int k = 0; k <= stack.depth && k < kStackEntries; ++k) {
    const IN_STACK& e = stack.entries[k];
    print_log("%4d: %12s %10d", k, get_cell_name(e.cell), int(e.base));
    print_log("\n");
  }
  print_log("-----------------------------------\n");
}

namespace {

// One object is passed by reference through the whole recursion, so the stack always describes the
// path to the cell being printed.
struct PartialPrint {
  int set = 0;
  int detail = 0;
  subcell_stack stack;
};

// Prints one cell's items, then calls itself for its subcells. t carries this cell's coordinates
// to those of the top cell, base is the sum of number bases along the path, and isub is the last
// step of that sum. filter is a private copy whose boxes are already in this cell's coordinates.
void print_partial_cell(PartialPrint& pp, int32_t number, const translation& t, int32_t base, int32_t isub,
                        show_filter filter) {
  const CELL_RECORDS c = get_cell_record(number, "readpas6--1");
  push_cell(pp.stack, c, base, isub, "readpas6--2");
  const SetArrays a = set_arrays(pp.set);
  bool shown = false;
  // The stack is printed before the first item that passes the filter and not again for this cell,
  // so cells with nothing to show leave no heading.
  auto heading = [&] {
    if (!shown) printscs(pp.stack, "");
    shown = true;
  };
  auto placed_box = [&](int32_t l, int32_t r, int32_t tp, int32_t b, int32_t* out) { transform_box(out, l, r, tp, b, t); };
  each_item<POLYGON_INSTANCE>(a.polygons, c.polygon_items.first[pp.set], c.polygon_items.count[pp.set],
                              [&](POLYGON_INSTANCE p) {
                                // Done before the filter test, so the node number compared is the
                                // translated one. The lambda takes p by value, which makes the
                                // change local.
                                translate_item_numbers(&p.header, pp.stack, nullptr, nullptr);
                                const int32_t own[4] = {p.left, p.right, p.top, p.bottom};
                                // The untransformed box is tested because the filter boxes were
                                // moved into this cell's coordinates; the placed box serves only
                                // for printing.
                                if (!passes_show_filter(&filter, p.header.layer, p.header.node_number, own, nullptr))
                                  return;
                                heading();
                                int32_t box[4];
                                placed_box(p.left, p.right, p.top, p.bottom, box);
                                print_log("-----Polygon\n     Layer %s, %ld chains\n", get_layer_name(p.header.layer),
                                          long(p.chain_count));
                                print_item_numbers(p.header, "");
                                print_box(box[0], box[1], box[2], box[3], "");
                                // Here the polygon goes out in the cell's own coordinates, unlike
                                // the box printed just above, which is placed in the top cell.
                                if (pp.detail) print_polygon(p, a.chains, a.points, 1, "");
                              });
  each_item<BOX_INSTANCE>(a.boxes, c.box_items.first[pp.set], c.box_items.count[pp.set], [&](BOX_INSTANCE b) {
    translate_item_numbers(&b.header, pp.stack, nullptr, nullptr);
    const int32_t own[4] = {b.left, b.right, b.top, b.bottom};
    if (!passes_show_filter(&filter, b.header.layer, b.header.node_number, own, nullptr)) return;
    heading();
    print_log("----Box");
    print_item_numbers(b.header, "");
    print_log("     Layer %s\n", get_layer_name(b.header.layer));
    int32_t box[4];
    placed_box(b.left, b.right, b.top, b.bottom, box);
    print_box(box[0], box[1], box[2], box[3], "");
  });
  each_item<TEXT_INSTANCE>(a.texts, c.text_items.first[pp.set], c.text_items.count[pp.set], [&](TEXT_INSTANCE x) {
    translate_item_numbers(&x.header, pp.stack, nullptr, nullptr);
    const int32_t point[2] = {x.x, x.y};
    if (!passes_show_filter(&filter, x.header.layer, x.header.node_number, nullptr, point)) return;
    heading();
    int32_t at[2];
    transform_point(at, point, &t, "readpas6--3");
    // print_text_item takes its position from the item, so the placed point is written into the
    // local copy, after the filter has tested the original one.
    x.x = at[0], x.y = at[1];
    print_text_item(x);
  });
  if (c.subcells.count > 0) {
    // A cell with subcells but a negative level count is inconsistent, and the run stops before
    // descending into it.
    if (c.s_levels < 0) abort_run("Internal error readpas6--20");
    std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(c.subcells.count));
    get_items(input_pass.SUB0, c.subcells.first, c.subcells.count, subs.data(), c.subcells.count, "readpas6--4");
    for (const SUBCELL_INSTANCE& s : subs) {
      int32_t box[4];
      std::memcpy(box, s.box, sizeof box);
      // A subcell whose box is rejected is skipped together with everything beneath it, which
      // spares the descent.
      if (!passes_show_filter(&filter, 0, 0, box, nullptr)) continue;
      const translation inner{s.x, s.y, s.orientation};
      translation composed;
      // The inner placement applies first and t second, taking a point from the subcell through
      // this cell to the top cell.
      compose_transforms(&composed, t, inner);
      show_filter inside = filter;
      for (int k = 0; k < inside.box_count; ++k) {
        int32_t b[4];
        // Moves each filter box into the subcell's coordinates by undoing its placement. For a
        // subcell at x = 100 with orientation 0, a box from 120 to 180 becomes 20 to 80. Layers
        // and nodes are carried over unchanged.
        untransform_box(b, filter.boxes[k][0], filter.boxes[k][1], filter.boxes[k][2], filter.boxes[k][3], inner);
        std::memcpy(inside.boxes[k], b, sizeof b);
      }
      // The base accumulates while isub is this step alone: from base 1000, a subcell with
      // number_base 200 is entered with 1200 and 200.
      print_partial_cell(pp, s.cell, composed, base + s.number_base, s.number_base, inside);
    }
  }
  // Balances push_cell at the top. The returns inside the lambdas leave only the lambda, so this
  // line is still reached after rejected items.
  pop_cell(pp.stack, c, "readpas6--5");
}

}  // namespace

// Starts the walk with the identity transform and base 0, so printed placements are relative to
// top_cell. The boxes in filter must likewise be in top_cell's coordinates and internal units.
void partial_print(int set, int32_t top_cell, int detail, show_filter filter, const char* title) {
  PartialPrint pp;
  pp.set = set > 1 ? 1 : set;
  pp.detail = detail;
  if (title && *title) print_log("*******%s\n", title);
  else print_log("*******%s\nStarting partial print from cell %s", "", get_cell_name(top_cell));
  print_show_filter(filter);
  const translation identity{0, 0, 0};
  print_partial_cell(pp, top_cell, identity, 0, 0, filter);
}

}  // namespace engine
