/*
 * Keeps the cell records consistent with what the cells hold. remempty works on copies of all
 * CELLS and SUB0 items in memory, and rewrites both arrays only if an instance was dropped.
 * setrange fills the number ranges of one cell and builds on the stored ranges of the cells it
 * places, so those must be finished and stored first. It changes only the record passed in;
 * storing that record is left to the caller.
 */
#include "verify/engine/framework/remempty.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

void remempty() {
  const int32_t n = number_of_items(input_pass.CELLS, "remempty--1");
  std::vector<CELL_RECORDS> cells(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) get_item(input_pass.CELLS, k, &cells[size_t(k)], "remempty--2");
  const int32_t m = number_of_items(input_pass.SUB0, "remempty--3");
  std::vector<SUBCELL_INSTANCE> subs(static_cast<size_t>(m));
  for (int32_t k = 0; k < m; ++k) get_item(input_pass.SUB0, k, &subs[size_t(k)], "remempty--4");
  std::vector<uint8_t> keep(size_t(m), 1);
  bool changed = false;
  // A cell's instances place cells of lower levels only, so walking the
  // levels upward settles every child before its parents.
  int max_level = 0;
  for (const CELL_RECORDS& c : cells) max_level = std::max<int>(max_level, c.level);
  for (int level = 0; level <= max_level; ++level)
    for (CELL_RECORDS& c : cells) {
      if (c.level != level || c.cell_number < 0 || c.empty) continue;
      int32_t removed = 0;
      for (int32_t k = 0; k < c.subcells.count; ++k) {
        const size_t i = size_t(c.subcells.first + k);
        // A negative index turns into a huge size_t, so this one test catches both ends.
        if (i >= subs.size()) abort_run("Internal error remempty--11");
        const int32_t placed = subs[i].cell;
        if (placed >= 0 && placed < n && cells[size_t(placed)].empty) {
          keep[i] = 0;
          ++removed;
        }
      }
      if (removed == 0) continue;
      changed = true;
      // Set 0 is tested here, while setrange reads set 1. A cell that loses all its instances but
      // has a figure or text of its own stays, and so do its parents' instances of it.
      if (removed == c.subcells.count && c.polygon_items.count[0] == 0 && c.box_items.count[0] == 0 &&
          c.text_items.count[0] == 0)
        c.empty = 1;
    }
  if (!changed) return;
  // Close the gaps: every cell's instances move down by the instances
  // removed before them.
  std::vector<int32_t> removed_before(size_t(m) + 1, 0);
  // With keep 1,0,0,1 the sums are 0,0,1,2,2. A cell with first 1 and count 3 then gets count 3 -
  // (2 - 0) = 1 and first 1 - 0 = 1. The extra entry at the end makes last == m a valid index.
  for (int32_t k = 0; k < m; ++k) removed_before[size_t(k) + 1] = removed_before[size_t(k)] + (keep[size_t(k)] ? 0 : 1);
  for (CELL_RECORDS& c : cells) {
    const int32_t first = c.subcells.first, last = first + c.subcells.count;
    if (first < 0 || last > m) continue;
    c.subcells.count -= removed_before[size_t(last)] - removed_before[size_t(first)];
    c.subcells.first = first - removed_before[size_t(first)];
  }
  cut_back_virtual_array(input_pass.SUB0, 0, "remempty--5");
  // The refill must keep the old order, because the new first indexes were computed for it.
  for (int32_t k = 0; k < m; ++k)
    if (keep[size_t(k)]) add_item(input_pass.SUB0, &subs[size_t(k)], "remempty--6");
  for (const CELL_RECORDS& c : cells) set_item(input_pass.CELLS, c.cell_number, &c, "remempty--7");
}

void setrange(CELL_RECORDS& cell, int32_t poly1, int32_t box1, int32_t text1) {
  // The limits start reversed, so a cell without any numbers ends with its minimum above its
  // maximum, which marks an empty range.
  int32_t node[2] = {2147483646, -2147483647}, conn[2] = {2147483646, -2147483647};
  // The headers are read where they lie in the store, a page run at a time.
  auto take = [&]<class T>(int32_t array, const ItemSets& set) {
    if (!array) return;
    const int32_t first = set.first[1], m = set.count[1];
    if (m <= 0) return;
    const int32_t read = each_run<T>(array, first, m, 0, "setrange--1", [&](const T* run, int32_t got, int32_t) {
      for (int32_t i = 0; i < got; ++i) {
        POLYGON_HEADER h;
        // All three item types are read through their leading bytes, so the header has to stay at
        // the start of each.
        std::memcpy(&h, reinterpret_cast<const unsigned char*>(run + i), sizeof h);
        // Copied out: the packed header's fields may stand unaligned.
        const int32_t n = h.node_number, c = h.connection_number;
        node[0] = std::min(node[0], n), node[1] = std::max(node[1], n);
        conn[0] = std::min(conn[0], c), conn[1] = std::max(conn[1], c);
      }
    });
    if (read != m) abort_run("Internal error setrange--1");
  };
  take.template operator()<POLYGON_INSTANCE>(poly1, cell.polygon_items);
  take.template operator()<BOX_INSTANCE>(box1, cell.box_items);
  take.template operator()<TEXT_INSTANCE>(text1, cell.text_items);
  // Stored before the loop below widens the same variables: the local ranges cover the cell's own
  // items only.
  std::memcpy(cell.local_node_range, node, sizeof node);
  std::memcpy(cell.local_connection_range, conn, sizeof conn);
  // The record of the cell placed last is read once for the run of its
  // placements: nothing here changes it.
  CELL_RECORDS placed;
  int32_t placed_cell = -1;
  for (int32_t k = 0; k < cell.subcells.count; ++k) {
    SUBCELL_INSTANCE s;
    get_item(input_pass.SUB0, cell.subcells.first + k, &s, "setrange--2");
    if (placed_cell < 0 || s.cell != placed_cell) {
      get_item(input_pass.CELLS, s.cell, &placed, "setrange--3");
      placed_cell = s.cell;
    }
    // An empty range must be skipped, since its reversed limits would otherwise enter the result
    // and could overflow when the base is added. Node and connection limits come from the same
    // items, so one test serves both.
    if (placed.node_range[0] > placed.node_range[1]) continue;
    // The base shifts the placed cell's numbers into this cell's: 1..40 with base 100 covers
    // 101..140.
    node[0] = std::min(node[0], placed.node_range[0] + s.number_base);
    node[1] = std::max(node[1], placed.node_range[1] + s.number_base);
    conn[0] = std::min(conn[0], placed.connection_range[0] + s.number_base);
    conn[1] = std::max(conn[1], placed.connection_range[1] + s.number_base);
  }
  std::memcpy(cell.node_range, node, sizeof node);
  std::memcpy(cell.connection_range, conn, sizeof conn);
}

}  // namespace engine
