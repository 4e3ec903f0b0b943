/*
 * Finds figures in a cell and the cells placed below it by walking the hierarchy depth first. At
 * each cell the walk visits its own processed figures, then descends into its placements, carrying
 * a number base and a composed placement so that each figure is seen in the coordinates of the
 * cell the walk began at. The searches here are walks with different callbacks, which collect,
 * measure or match what they are shown; a visit that returns false ends the walk. The cell stack
 * is shared file state, so one walk must finish before another begins.
 */
#include "verify/engine/framework/figlookup.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/outlines.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

constexpr int32_t kRun = 256;         // figures read at a time
constexpr int32_t kPlacementRun = 20;  // placements read at a time

struct WalkState {
  subcell_stack stack;
  bool stopped = false;
};
// walk_figures overwrites this on entry and clears the stack on exit; a walk started inside a
// callback would destroy the outer walk's stack.
WalkState ws;

// Figures of one kind of the cell's own processed set.
template <typename Record>
bool walk_own(const FigureWalk& walk, const CELL_RECORDS& cell, int32_t base, const translation& placement,
              int32_t array, int32_t first, int32_t count, int kind) {
  // Having nothing to read counts as a completed walk, so the caller goes on to the next kind.
  if (!array || count <= 0) return true;
  std::vector<Record> run(size_t(std::min(count, kRun)));
  WalkFigure f;
  f.cell = &cell;
  f.base = base;
  f.placement = placement;
  // Reading in runs bounds the memory used: 600 figures are read as 256, 256 and 88, and a cell
  // with 3 figures gets a buffer of 3.
  for (int32_t at = 0; at < count; at += kRun) {
    const int32_t n = std::min(kRun, count - at);
    get_items(array, first + at, n, run.data(), int32_t(run.size()), "readpas2--1");
    for (int32_t i = 0; i < n; ++i) {
      Record r = run[size_t(i)];
      // Tested on the stored layer, before the work of mapping numbers and coordinates. A walk
      // layer of 0 or less lets each figure through.
      if (walk.layer > 0 && r.header.layer != walk.layer) continue;
      f.index = first + at + i;
      // Saved before the numbers are translated in place, because lookups by figure number need
      // the number as the cell stores it.
      f.stored = r.header;
      int16_t text_kind = 0;
      if constexpr (std::is_same_v<Record, TEXT_INSTANCE>) {
        text_kind = r.kind;
        f.stored_kind = r.kind;
        // May change text_kind along with the numbers, so the visitor gets the mapped kind in
        // f.kind and the original in f.stored_kind.
        translate_item_numbers(&r.header, ws.stack, &text_kind, nullptr);
        const int32_t point[2] = {r.x, r.y};
        int32_t out[2];
        transform_point(out, point, &placement, "readpas2--2");
        r.x = out[0], r.y = out[1];
        f.kind = text_kind;
      } else {
        translate_item_numbers(&r.header, ws.stack, nullptr, nullptr);
        int32_t box[4];
        transform_box(box, r.left, r.right, r.top, r.bottom, placement);
        r.left = box[0], r.right = box[1], r.top = box[2], r.bottom = box[3];
        f.kind = kind;
      }
      // Record types differ in size. Clearing first keeps bytes of the previous figure from
      // showing behind a shorter record, since f is reused for the whole loop; a visitor must copy
      // what it wants to keep.
      std::memset(f.mapped.bytes, 0, sizeof f.mapped.bytes);
      std::memcpy(f.mapped.bytes, &r, sizeof r);
      if (!walk.visit(f)) return false;
    }
  }
  return true;
}

bool walk_cell(const FigureWalk& walk, int32_t cell_number, int32_t base, int32_t isub,
               const translation& placement) {
  const CELL_RECORDS cell = get_cell_record(cell_number, "readpas2--3");
  // Pushed before any callback for this cell's figures, so that walk_stack shows the path down to
  // it. The pop at the end is reached on a stopped walk too, which keeps the stack balanced.
  push_cell(ws.stack, cell, base, isub, "readpas2--4");
  bool go = true;
  // A refusal from own skips only this cell's figures; its placements are still walked.
  if (!walk.own || walk.own(cell, base)) {
    if (go && walk.polygons)
      go = walk_own<POLYGON_INSTANCE>(walk, cell, base, placement, driver.POLY1, cell.polygon_items.first[1],
                                      cell.polygon_items.count[1], kPolygonKind);
    if (go && walk.boxes)
      go = walk_own<BOX_INSTANCE>(walk, cell, base, placement, driver.BOX1, cell.box_items.first[1],
                                  cell.box_items.count[1], kBoxKind);
    // The kind passed is 0 because a text's kind is taken from its own record.
    if (go && walk.texts)
      go = walk_own<TEXT_INSTANCE>(walk, cell, base, placement, driver.TEXT1, cell.text_items.first[1],
                                   cell.text_items.count[1], 0);
  }
  // Local to each call: a buffer shared between levels would be overwritten by the recursion while
  // this level still reads from it.
  SUBCELL_INSTANCE run[kPlacementRun];
  for (int32_t at = 0; go && at < cell.subcells.count; at += kPlacementRun) {
    const int32_t n = std::min(kPlacementRun, cell.subcells.count - at);
    get_items(input_pass.SUB0, cell.subcells.first + at, n, run, kPlacementRun, "readpas2--5");
    for (int32_t i = 0; go && i < n; ++i) {
      const SUBCELL_INSTANCE& s = run[i];
      // Bases add up on the way down: base 100 and a number_base of 40 give 140, so the child's
      // figure 7 is number 147 seen from the top.
      const int32_t child_base = base + s.number_base;
      if (walk.enter) {
        const CELL_RECORDS child = get_cell_record(s.cell, "readpas2--6");
        // A refusal skips the whole subtree under this placement, and leave is not called for it.
        if (!walk.enter(cell, s, child, child_base)) continue;
      }
      translation placed;
      // Places the child within this cell's own placement, so figures at any depth map straight to
      // the starting cell in one step.
      compose_transforms(&placed, placement, translation{s.x, s.y, s.orientation});
      // The placement's position is passed counting from 1: the fourth of the second run is 20 + 3
      // + 1 = 24. The starting cell gets 0.
      go = walk_cell(walk, s.cell, child_base, at + i + 1, placed);
      // Called even when the walk stopped inside the child, so a visitor that pairs enter with
      // leave stays in step.
      if (walk.leave) walk.leave(get_cell_record(s.cell, "readpas2--7"));
    }
  }
  pop_cell(ws.stack, cell, "readpas2--8");
  return go;
}

void check_array(int32_t array, int size, const char* name, const char* where) {
  if (array) check_virtual_array_type(array, size, name, where);
}

// x, y and orientation are the placement of the figure's cell, not the figure's position. The
// stored header keeps the cell's own numbers, while the figure bytes hold the mapped ones.
void fill_any(ANY_INSTANCE& a, const WalkFigure& f) {
  std::memset(&a, 0, sizeof a);
  a.kind = int16_t(f.kind);
  a.cell = f.cell->cell_number;
  a.base = f.base;
  // Marks that no cell stack was recorded; collect_figures replaces it when it stores one.
  a.first_stack = -1;
  a.x = f.placement.x;
  a.y = f.placement.y;
  a.orientation = f.placement.orientation;
  a.stored = f.stored;
  std::memcpy(a.figure.bytes, f.mapped.bytes, sizeof a.figure.bytes);
}

}  // namespace

const subcell_stack& walk_stack() { return ws.stack; }

// Puts the run's own connection arrays into the global number_maps for the lifetime of the object;
// a map the driver has not made keeps its previous value.
RunNumberMaps::RunNumberMaps() : saved_(number_maps) {
  if (driver.POLY_CONN) number_maps.POLY_CONN = driver.POLY_CONN;
  if (driver.NODE_CONN) number_maps.NODE_CONN = driver.NODE_CONN;
  if (driver.STAMP_CONN) number_maps.STAMP_CONN = driver.STAMP_CONN;
}

RunNumberMaps::~RunNumberMaps() { number_maps = saved_; }

// Returns 1 when the walk ran to its end and 0 when a visit stopped it.
int walk_figures(int32_t cell, const FigureWalk& walk) {
  // Must be a named local: it has to live until the walk is over, when its destructor puts the
  // former maps back.
  const RunNumberMaps maps;
  ws = WalkState{};
  const bool done = walk_cell(walk, cell, 0, 0, translation{0, 0, 0});
  ws.stack = subcell_stack{};
  return done ? 1 : 0;
}

translation any_placement(const ANY_INSTANCE& item) { return translation{item.x, item.y, item.orientation}; }

namespace {

// Every figure the walk meets that `wanted` accepts, with its cell stack.
int32_t collect_figures(int32_t cell, bool polygons_and_boxes, const std::function<bool(const WalkFigure&)>& wanted,
                        int32_t figures, int32_t stack) {
  // Both arrays are checked before the walk, so a wrong record type is caught before anything is
  // added. A stack handle of 0 means stacks are not wanted.
  check_array(figures, int(sizeof(ANY_INSTANCE)), "ANY_INSTANCEs", "readpas2--10");
  check_array(stack, int(sizeof(IN_STACK)), "IN_STACKs", "readpas2--11");
  int32_t found = 0;
  FigureWalk w;
  w.polygons = w.boxes = polygons_and_boxes;
  w.visit = [&](const WalkFigure& f) {
    if (!wanted(f)) return true;
    ANY_INSTANCE a;
    fill_any(a, f);
    if (stack) {
      const subcell_stack& s = walk_stack();
      // depth is the index of the last entry, so a depth of 2 stores 3 entries. They are added one
      // after another, and a reader finds them from first_stack and stack_count.
      a.stack_count = int16_t(s.depth + 1);
      for (int k = 0; k <= s.depth; ++k) {
        const int32_t at = add_item(stack, &s.entries[k], "readpas2--12");
        if (k == 0) a.first_stack = at;
      }
    }
    add_item(figures, &a, "readpas2--13");
    ++found;
    return true;
  };
  walk_figures(cell, w);
  return found;
}

}  // namespace

int32_t collect_node_figures(int32_t cell, int32_t node, int32_t figures, int32_t stack) {
  // For node 0 or below, polygons and boxes are left out of the walk. The test reads the header
  // through the polygon member for the other kinds too, which relies on the records starting with
  // the same header.
  return collect_figures(
      cell, node > 0, [node](const WalkFigure& f) { return f.mapped.polygon.header.node_number == node; }, figures,
      stack);
}

int32_t collect_all_node_figures(int32_t cell, int32_t figures, int32_t stack) {
  // Polygons and boxes belong to a node only with a node number above 0;
  // a text belongs to whatever node it carries.
  return collect_figures(
      cell, true,
      [](const WalkFigure& f) {
        return f.mapped.polygon.header.node_number > 0 || (f.kind != kPolygonKind && f.kind != kBoxKind);
      },
      figures, stack);
}

// Returns how many positions of records were filled. Positions whose number is not met are left
// untouched, so the caller should prepare them.
int32_t find_figures_by_number(int32_t cell, int32_t count, const int32_t* numbers, ANY_INSTANCE* records) {
  if (count <= 0) return 0;
  // (number, position) sorted, to find each figure's place by binary search.
  std::vector<std::pair<int32_t, int32_t>> wanted;
  // Keeping the position lets a repeated number fill each of its places: 7, 3, 7 sorts to (3, 1),
  // (7, 0), (7, 2).
  for (int32_t k = 0; k < count; ++k) wanted.push_back({numbers[k], k});
  std::sort(wanted.begin(), wanted.end());
  const int32_t lowest = wanted.front().first, highest = wanted.back().first;
  std::vector<uint8_t> filled(size_t(count), 0);
  int32_t distinct = 0;
  // Counts different numbers, 2 in the case of 7, 3, 7; the walk can stop once that many have been
  // met.
  for (size_t k = 0; k < wanted.size(); ++k) distinct += k == 0 || wanted[k].first != wanted[k - 1].first;
  int32_t found = 0, found_distinct = 0;
  // Tells whether a cell's number range can hold a wanted number. With 100 to 120 wanted and a
  // base of 90, the cell's own numbers would be 10 to 30, so a cell holding 1 to 15 is searched
  // and one holding 1 to 9 is not.
  auto meets = [&](const ItemSets& items, int32_t base) {
    if (items.count[1] <= 0) return false;
    if (items.first_number[1] <= 0) return true;  // numbers not recorded: look
    return items.first_number[1] <= highest - base && items.last_number[1] >= lowest - base;
  };
  FigureWalk w;
  // Passing over cells by range saves reading their figures; the cells placed in them are still
  // visited with their own bases.
  w.own = [&](const CELL_RECORDS& c, int32_t base) {
    return meets(c.polygon_items, base) || meets(c.box_items, base) || meets(c.text_items, base);
  };
  w.visit = [&](const WalkFigure& f) {
    const ItemSets& items = f.kind == kPolygonKind ? f.cell->polygon_items
                            : f.kind == kBoxKind   ? f.cell->box_items
                                                   : f.cell->text_items;
    // The cell may have been let in for another kind of figure, so the range is tested again for
    // this one.
    if (!meets(items, f.base)) return true;
    const int32_t number = f.stored.polygon_number + f.base;
    // Positions start at 0, so pairing the number with INT32_MIN lands on the first entry holding
    // it.
    auto it = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(number, INT32_MIN));
    if (it == wanted.end() || it->first != number) return true;
    ++found_distinct;
    for (; it != wanted.end() && it->first == number; ++it) {
      ANY_INSTANCE& a = records[it->second];
      fill_any(a, f);
      if (f.kind != kPolygonKind && f.kind != kBoxKind) {
        // Texts name their own kind; on a layer without net labels the node
        // kinds read as identifiers.
        int16_t kind = f.stored_kind;
        const int layer = f.stored.layer;
        const bool labels = layer > 0 && layer < layer_count() && loaded_rules.layers[size_t(layer)].net_label_kind != 0;
        // On a layer without net labels, kind 4 meets both masks and becomes 16; kind 2 meets only
        // the first and becomes 1; kind 16 does not meet the first and stays as it is.
        if ((kind & 0x6e) && !labels) kind = (kind & 0x5c) ? 16 : 1;
        a.kind = kind;
      }
      // A position counts once, even if its number is met again.
      if (!filled[size_t(it->second)]) filled[size_t(it->second)] = 1, ++found;
    }
    return found_distinct < distinct;
  };
  walk_figures(cell, w);
  return found;
}

int find_figure_by_number(int32_t cell, int32_t number, ANY_INSTANCE* record) {
  return find_figures_by_number(cell, 1, &number, record) > 0 ? 1 : 0;
}

int find_and_outline_figure(int32_t cell, int32_t number, int layer, int inner, ANY_INSTANCE* record,
                            const char* label) {
  ANY_INSTANCE a;
  std::memset(&a, 0, sizeof a);
  if (!find_figure_by_number(cell, number, &a)) return 0;
  // Copied before the layer test, so a caller that passes a negative layer gets the record with
  // nothing drawn.
  if (record) *record = a;
  if (layer >= 0) {
    POLYGON_INSTANCE unplaced{};
    const void* figure = a.figure.bytes;
    if (a.kind == kPolygonKind) {
      // The polygon's chains are drawn through its placement.
      unplaced = a.figure.polygon;
      figure = &unplaced;
    }
    outline_any(layer, inner ? layer : 0, a.kind, any_placement(a), figure, driver.CHAIN1, driver.POS1,
                label ? label : "");
  }
  return 1;
}

void get_node_box(int32_t cell, int32_t node, int32_t box[4]) {
  // Starts from the empty box, which is what the caller gets back when the node has no polygon or
  // box.
  std::memcpy(box, kEmptyBox, sizeof kEmptyBox);
  FigureWalk w;
  w.texts = false;
  w.visit = [&](const WalkFigure& f) {
    if (f.mapped.polygon.header.node_number != node) return true;
    const bool p = f.kind == kPolygonKind;
    // Polygon and box records keep their sides in different members, so the kind decides which one
    // is read.
    const int32_t l = p ? f.mapped.polygon.left : f.mapped.box.left;
    const int32_t r = p ? f.mapped.polygon.right : f.mapped.box.right;
    const int32_t t = p ? f.mapped.polygon.top : f.mapped.box.top;
    const int32_t bo = p ? f.mapped.polygon.bottom : f.mapped.box.bottom;
    box[0] = std::min(box[0], l), box[1] = std::max(box[1], r);
    box[2] = std::max(box[2], t), box[3] = std::min(box[3], bo);
    return true;
  };
  walk_figures(cell, w);
}

int32_t find_topmost_connection(int32_t cell, int layer) {
  // A figure is judged by the box of its connection, all its figures
  // together: a figure that the panels of its cell stored in pieces has the
  // box of the whole, whichever piece reaches the top.
  struct Extent {
    int32_t top, left, right, bottom;
    int64_t met;  // when its last figure was met
  };
  std::unordered_map<int32_t, Extent> extents;  // by connection
  int64_t met = 0;
  FigureWalk w;
  w.texts = false;
  w.layer = layer;
  w.visit = [&](const WalkFigure& f) {
    // The walk filters only on a layer above 0; this test makes the match exact for other values
    // as well.
    if (f.stored.layer != layer) return true;
    const bool p = f.kind == kPolygonKind;
    const Extent e{p ? f.mapped.polygon.top : f.mapped.box.top, p ? f.mapped.polygon.left : f.mapped.box.left,
                   p ? f.mapped.polygon.right : f.mapped.box.right, p ? f.mapped.polygon.bottom : f.mapped.box.bottom,
                   met++};
    const int32_t connection = f.mapped.polygon.header.connection_number;  // a copy: the record is packed
    // The first figure of a connection sets its extent; later ones widen it. Pieces with tops 40
    // and 70 are judged by a top of 70.
    const auto [at, fresh] = extents.try_emplace(connection, e);
    if (!fresh) {
      Extent& x = at->second;
      x.top = std::max(x.top, e.top), x.left = std::min(x.left, e.left);
      x.right = std::max(x.right, e.right), x.bottom = std::min(x.bottom, e.bottom);
      x.met = e.met;
    }
    return true;
  };
  walk_figures(cell, w);
  // Of figures level at the top and the left, the one whose box ends
  // further left, then higher, is taken: the order the figures were stored
  // in changes with a placement's turn or mirror and with the flattening of
  // the design, their boxes do not.  Two figures apart cannot span the same
  // box (a path across it from left to right would cross one from top to
  // bottom), so the order met decides only between figures that touch at a
  // point.
  auto before = [](const Extent& a, const Extent& b) {
    if (a.top != b.top) return a.top > b.top;
    if (a.left != b.left) return a.left < b.left;
    if (a.right != b.right) return a.right < b.right;
    if (a.bottom != b.bottom) return a.bottom > b.bottom;
    // Each connection has its own value here, so two never tie, and the result does not depend on
    // the order in which the unordered map is read.
    return a.met > b.met;
  };
  int32_t best = 0;
  const Extent* b = nullptr;
  for (const auto& [connection, e] : extents)
    if (!b || before(e, *b)) best = connection, b = &e;
  // 0 when the walk met no figure on the layer.
  return best;
}

int32_t collect_node_numbers(int32_t cell) {
  std::vector<int32_t> numbers;
  int32_t last = 0;
  bool have = false;
  FigureWalk w;
  w.visit = [&](const WalkFigure& f) {
    const int32_t n = f.mapped.polygon.header.node_number;
    // Dropping immediate repeats keeps the list short before sorting: 5, 5, 3, 5 is stored as 5,
    // 3, 5 and ends as 3, 5. The have flag lets a first number of 0 through although last also
    // starts at 0.
    if (!have || n != last) numbers.push_back(n);
    last = n, have = true;
    return true;
  };
  walk_figures(cell, w);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  const int32_t out = create_virtual_array("NODE_NUMBERS", 4);
  // With no figures, the new array is still returned, empty.
  if (!numbers.empty()) add_items(out, int32_t(numbers.size()), numbers.data(), "readpas2--20");
  return out;
}

int32_t collect_cell_node_numbers(int32_t cell, const char* where) {
  const int32_t out = create_virtual_array("NODE_NUMBERS", int(sizeof(FIGURE_NUMBERS)));
  std::vector<FIGURE_NUMBERS> records;
  FigureWalk w;
  w.visit = [&](const WalkFigure& f) {
    const POLYGON_HEADER& h = f.mapped.polygon.header;
    // One record per figure in the order of the walk, repeats included. The numbers are the mapped
    // ones, as seen from the starting cell.
    records.push_back({h.layer, h.polygon_number, h.connection_number, h.node_number});
    return true;
  };
  walk_figures(cell, w);
  if (!records.empty()) add_items(out, int32_t(records.size()), records.data(), where);
  return out;
}

void reset_figlookup() { ws = WalkState{}; }

}  // namespace engine
