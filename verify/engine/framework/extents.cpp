/*
 * Keeps, for each cell, boxes per layer that grow as figures and placed cells are added. The
 * tables live in one file-wide state and cell records carry only handles to them. Tables must be
 * created before boxes are added, and placed cells must be done before the cells that place them,
 * because merging looks one level down and takes the child's table as it stands. For the input
 * pass, a cell's own figures go in first, then the child entries are merged and marked as set.
 */
#include "verify/engine/framework/extents.h"

#include <algorithm>
#include <memory>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/transl.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

// Each table sits behind its own pointer, so a table's address survives growth of the outer vector
// when another cell's tables are made.
struct ExtentsState {
  // Handle h is tables[h - 1]; released tables stay as null slots.
  std::vector<std::unique_ptr<std::vector<ExtentEntry>>> tables;
};
ExtentsState state;

uint32_t new_table() {
  // At least one entry, so that entry 0, the box over the layers together, exists even with no
  // rule layers.
  const int n = std::max(layer_count(), 1);
  state.tables.push_back(std::make_unique<std::vector<ExtentEntry>>(size_t(n)));
  return uint32_t(state.tables.size());
}

// An empty entry starts with its sides inverted, so the first box simply replaces it. Adding left
// 10, right 50, top 80, bottom 20 gives just that; adding 0, 30, 90, 40 then gives 0, 50, 90, 20.
// The set flag is left to the caller.
void grow(ExtentEntry& e, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  e.left = std::min(e.left, left);
  e.right = std::max(e.right, right);
  e.top = std::max(e.top, top);
  e.bottom = std::min(e.bottom, bottom);
}

// Entry [layer] of a table; a layer outside the table is a fault of the
// caller, not of the design.
ExtentEntry& entry(std::vector<ExtentEntry>& table, int layer, const char* where) {
  if (layer < 0 || size_t(layer) >= table.size()) abort_run("Internal error extbox--3 at %s", where);
  return table[size_t(layer)];
}

translation placement_of(const SUBCELL_INSTANCE& s) { return translation{s.x, s.y, s.orientation}; }

}  // namespace

// A second call for a cell gives it new handles; the earlier tables remain in the state until
// reset_extents.
void create_cell_extents(CELL_RECORDS& cell, bool with_input) {
  cell.extents_now = new_table();
  cell.extents_in = with_input ? new_table() : 0;
}

// The state owns the table, so the pointer must not be kept past reset_extents.
std::vector<ExtentEntry>* extents_table(uint32_t handle) {
  if (handle == 0 || handle > state.tables.size()) return nullptr;
  return state.tables[handle - 1].get();
}

void extbox(CELL_RECORDS& cell, int layer, bool input, int32_t left, int32_t right, int32_t top,
            int32_t bottom, const char* where) {
  std::vector<ExtentEntry>* now = extents_table(cell.extents_now);
  if (!now) abort_run("Internal error extbox--1 at %s", where);
  std::vector<ExtentEntry>* in = nullptr;
  if (input) {
    in = extents_table(cell.extents_in);
    if (!in) abort_run("Internal error extbox--2 at %s", where);
  }
  // A box with right below left is empty: it changes no entry and its layer is not checked, but
  // the record is still stored below.
  if (right >= left) {
    ExtentEntry& e = entry(*now, layer, where);
    e.set = 1;
    grow(e, left, right, top, bottom);
    if (in) {
      ExtentEntry& i = entry(*in, layer, where);
      i.set = 1;
      grow(i, left, right, top, bottom);
    }
  }
  set_cell_record(cell, where);
}

void extent(CELL_RECORDS& cell, int set, int32_t polygons, int32_t boxes, const char* where) {
  if (!extents_table(cell.extents_now)) abort_run("Internal error extent--4 at %s", where);
  // Set 0 holds the input figures, so they also go into "Extents in"; the cell must then have that
  // table or extbox stops the run.
  const bool input = set == 0;
  // Layer 0 is grown for each figure regardless; a figure's own layer is grown only where the
  // rules ask for its extent.
  auto wants_layer = [](int layer) {
    return layer > 0 && layer < layer_count() && layer_record(layer, "extent--1").extent_required;
  };
  // An array handle of 0 leaves that kind of figure out.
  for (int32_t k = 0; polygons && k < cell.polygon_items.count[set]; ++k) {
    POLYGON_INSTANCE p;
    get_item(polygons, cell.polygon_items.first[set] + k, &p, "extent--1");
    extbox(cell, 0, input, p.left, p.right, p.top, p.bottom, where);
    if (wants_layer(p.header.layer)) extbox(cell, p.header.layer, input, p.left, p.right, p.top, p.bottom, where);
  }
  for (int32_t k = 0; boxes && k < cell.box_items.count[set]; ++k) {
    BOX_INSTANCE b;
    get_item(boxes, cell.box_items.first[set] + k, &b, "extent--2");
    extbox(cell, 0, input, b.left, b.right, b.top, b.bottom, where);
    if (wants_layer(b.header.layer)) extbox(cell, b.header.layer, input, b.left, b.right, b.top, b.bottom, where);
  }
  // What the placed cells hold so far widens this cell's current extents;
  // the set flags stay as the cell's own figures left them.
  std::vector<ExtentEntry>& now = *extents_table(cell.extents_now);
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    get_item(input_pass.SUB0, cell.subcells.first + k, &s, "extent--3");
    const CELL_RECORDS placed = get_cell_record(s.cell, "extent--3");
    const std::vector<ExtentEntry>* there = extents_table(placed.extents_now);
    // A placed cell without a table means the cells were taken in the wrong order, so the run
    // stops.
    if (!there) abort_run("Internal error extent--3");
    const size_t n = std::min(there->size(), now.size());
    for (size_t l = 0; l < n; ++l) {
      const ExtentEntry& e = (*there)[l];
      if (!e.set || e.right < e.left) continue;
      int32_t box[4];
      transform_box(box, e.left, e.right, e.top, e.bottom, placement_of(s));
      // An entry widened only here still reads as unset to code that tests the flag, until fixext
      // marks it.
      grow(now[l], box[0], box[1], box[2], box[3]);
    }
  }
  set_cell_record(cell, where);
}

// Changes only the tables, not the record, and does not store the cell.
void fixext(CELL_RECORDS& cell, bool input) {
  std::vector<ExtentEntry>* now = extents_table(cell.extents_now);
  std::vector<ExtentEntry>* in = input ? extents_table(cell.extents_in) : nullptr;
  if (!now && !in) return;
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    get_item(input_pass.SUB0, cell.subcells.first + k, &s, "fixext--1");
    const CELL_RECORDS placed = get_cell_record(s.cell, "fixext--2");
    auto take = [&](std::vector<ExtentEntry>* mine, const std::vector<ExtentEntry>* there) {
      // Unlike in extent, a missing table on either side is passed over and does not stop the run.
      if (!mine || !there) return;
      const size_t n = std::min(mine->size(), there->size());
      for (size_t l = 0; l < n; ++l) {
        const ExtentEntry& e = (*there)[l];
        if (!e.set || e.right < e.left) continue;
        int32_t box[4];
        // The box is turned and moved into this cell's coordinates before merging: 0 to 10 by 0 to
        // 20, placed unturned at (100, 50), becomes 100 to 110 by 50 to 70.
        transform_box(box, e.left, e.right, e.top, e.bottom, placement_of(s));
        (*mine)[l].set = 1;
        grow((*mine)[l], box[0], box[1], box[2], box[3]);
      }
    };
    take(in, extents_table(placed.extents_in));
    take(now, extents_table(placed.extents_now));
  }
}

void input_extents(CELL_RECORDS& cell) {
  // Fills both tables from the cell's own input figures and widens "Extents now" by the placed
  // cells; the input boxes of the placed cells come only with fixext.
  extent(cell, 0, input_pass.POLY0, input_boxes(cell.box_items.count[0], "inext--1"), "inext--1");
  fixext(cell, true);
  set_cell_record(cell, "inext--2");
}

// Handles start again from 1 afterwards, so one kept in an old cell record could name another
// cell's new table.
void reset_extents() { state = ExtentsState{}; }

}  // namespace engine
