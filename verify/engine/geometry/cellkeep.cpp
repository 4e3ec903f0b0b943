/*
 * Decides which rule layers are worth keeping, squeezes the other layers' figures out of the
 * stored arrays, and maintains stamps and bounding boxes of cells. clear_unkept_layers builds one
 * flag per layer through decide_kept_layers and hands the flags to clearpas, which rewrites
 * figures, zones and cell records in place and then shortens the arrays. A file-level state holds
 * the latch that limits this to one run until reset_cellkeep. Stamping and compaction work on
 * figure set 1, while the bloat widening reads figure set 0. Box growth is stored in the cell
 * record first and then carried to the placing cells by propagate_cell_box.
 */
#include "verify/engine/geometry/cellkeep.h"

#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/transl.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/figure_sets.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct CellKeepState {
  int cleared = 0;
};
CellKeepState ck;

bool in_saved_list(int32_t layer) {
  for (int16_t l : loaded_rules.saved_layers)
    if (l == layer) return true;
  return false;
}

// The cell-box layer itself and every layer an action makes from it.
std::vector<uint8_t> made_from_cell_box(int32_t count) {
  // At least one byte is allocated, so the vector has storage even when there are no layers.
  std::vector<uint8_t> made(size_t(count > 0 ? count : 1), 0);
  const int16_t box = loaded_rules.cell_box_layer;
  if (box <= 0 || box >= count) return made;
  made[size_t(box)] = 1;
  const int32_t actions = loaded_rules.ACTIONS;
  const int32_t n = actions ? runtime::number_of_items_or_zero(actions) : 0;
  // One forward pass, so a chain is followed only in action order. With box layer 3, the actions 3
  // to 7 and then 7 to 9 mark 7 and 9; listed the other way round they mark only 7. Only
  // in_layer_1 passes the mark on.
  for (int32_t i = 0; i < n; ++i) {
    formats::rulefile::Action a;
    runtime::get_item(actions, i, &a, "keeplayer--2");
    if (a.in_layer_1 <= 0 || a.in_layer_1 >= count || !made[size_t(a.in_layer_1)]) continue;
    for (int32_t out : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (out > 0 && out < count) made[size_t(out)] = 1;
  }
  return made;
}

// Stamp and node are reached by byte offset and copied with memcpy because offsets 14 and 10 are
// not multiples of four. A figure whose node is 0 still has stamp 0 afterwards. Each to_item is
// paired with an unlock, whose flag is 1 only when the stamp was written.
void stamp_range(int32_t array, int32_t first, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    unsigned char* p = static_cast<unsigned char*>(runtime::to_item(array, first + i, 1, "selfstamp--1"));
    int32_t stamp, node;
    std::memcpy(&stamp, p + 14, 4);
    std::memcpy(&node, p + 10, 4);
    if (stamp == 0) std::memcpy(p + 14, &node, 4);
    runtime::unlock(array, stamp == 0 ? 1 : 0, "selfstamp--2");
  }
}

}  // namespace

// The caller supplies layer_count() bytes; with no layers they are left untouched. Layer 0 gets
// flag 0 in every mode.
void decide_kept_layers(uint8_t* flags) {
  const int32_t count = layer_count();
  if (count <= 0) return;
  std::memset(flags, 0, size_t(count));
  // Mode 1 makes the saved list the whole answer: inputs, outputs and cell-box layers outside it
  // are dropped.
  if (loaded_rules.parameters.save_layers == 1) {
    for (int32_t l = 1; l < count; ++l) flags[l] = in_saved_list(l) ? 1 : 0;
    return;
  }
  std::vector<uint8_t> made = made_from_cell_box(count);
  for (int32_t l = 1; l < count; ++l) {
    const formats::rulefile::LayerId& id = loaded_rules.layers[size_t(l)];
    flags[l] = (id.used_as_input || id.is_output || made[size_t(l)]) ? 1 : 0;
    // Mode 2 turns the list round: a listed layer is dropped even if it is an input or output. For
    // values other than 1 and 2 the list has no effect.
    if (loaded_rules.parameters.save_layers == 2 && in_saved_list(l)) flags[l] = 0;
  }
}

int clear_unkept_layers() {
  if (!run_options.clear_layers || ck.cleared) return 0;
  // Set before the work starts, so later calls return 0 until reset_cellkeep clears it.
  ck.cleared = 1;
  const int32_t count = layer_count();
  std::vector<uint8_t> keep(size_t(count > 0 ? count : 1), 0);
  decide_kept_layers(keep.data());
  for (int32_t l = 1; l < count; ++l)
    runtime::print_log(keep[size_t(l)] ? "Keep layer %s\n" : "Discard layer %s\n", format_layer_name(l));
  clearpas(keep.data());
  return 1;
}

void self_stamp_figures(const FIGURE_ARRAYS& set, int32_t polygon_first, int32_t polygon_count,
                        int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count) {
  // An array number of 0 means the set has no figures of that kind, and its range is ignored.
  if (set.polygons) stamp_range(set.polygons, polygon_first, polygon_count);
  if (set.boxes) stamp_range(set.boxes, box_first, box_count);
  if (set.texts) stamp_range(set.texts, text_first, text_count);
}

void start_error_check(const char* cell_name) {
  runtime::abort_run("Attempt error check start on cell %s\n", cell_name);
}

void end_error_check(const char* cell_name) {
  runtime::abort_run("Attempt error check end on cell %s\n", cell_name);
}

void self_stamp_cell(int32_t cell) {
  // Index 1 of the record's ranges belongs to figure set 1; the two must be changed together.
  const CELL_RECORDS r = get_cell_record(cell, "selfstamp--3");
  self_stamp_figures(figure_set(1), r.polygon_items.first[1], r.polygon_items.count[1], r.box_items.first[1],
                     r.box_items.count[1], r.text_items.first[1], r.text_items.count[1]);
}

void self_stamp_cells(int32_t cell) {
  if (cell >= 0) {
    self_stamp_cell(cell);
    return;
  }
  const int32_t n = cell_count();
  // A negative serial marks a record not in use, which clearpas skips as well.
  for (int32_t c = 0; c < n; ++c)
    if (get_cell_record(c, "selfstamp--4").serial >= 0) self_stamp_cell(c);
}

namespace {

// Moves the kept figures of one index range down to the write position;
// polygons bring their chains and positions along.  Returns the figures
// visited; kept counts the figures written.
struct Compactor {
  const uint8_t* keep;
  int32_t cell;
  // Next free index for polygons, chains, positions, boxes and texts. They run on from cell to
  // cell, so the kept figures of all cells end up packed without gaps.
  int32_t wp = 0, wc = 0, wpos = 0, wb = 0, wt = 0;

  bool kept_layer(int16_t layer) const {
    // The range test must come first, since the layer indexes keep directly.
    if (layer < 0 || layer >= layer_count() || !keep[layer]) return false;
    // The top cell loses its cell-box figures even when that layer is flagged as kept; other cells
    // keep theirs.
    return !(layer == loaded_rules.cell_box_layer && cell == driver.top_cell);
  }

  // Works in place, so reading must stay at or ahead of writing. The caller tests this for polygon
  // indices; chains and positions rely on lying in the same order as their polygons.
  int32_t polygons(int32_t first, int32_t count, int32_t* kept) {
    const FIGURE_ARRAYS set = figure_set(1);
    std::vector<L_POSITION> points;
    for (int32_t i = 0; i < count; ++i) {
      POLYGON_INSTANCE p;
      runtime::get_item(set.polygons, first + i, &p, "clearpas--14");
      if (!kept_layer(p.header.layer)) continue;
      // Remembered now because both counters advance in the loop. With wc 2 and wpos 10, a polygon
      // with chains of 4 and 3 positions gets chains 2 and 3 starting at 10 and 14, first_chain 2
      // and first_position 10, and leaves wpos at 17.
      const int32_t chain_start = wc, position_start = wpos;
      for (int32_t c = 0; c < p.chain_count; ++c) {
        CHAIN_LIST chain;
        runtime::get_item(set.chains, p.first_chain + c, &chain, "clearpas--15");
        points.resize(static_cast<size_t>(chain.count));
        if (chain.count > 0) {
          // The whole chain is buffered before it is written back, so the old and new ranges may
          // overlap.
          runtime::get_items(set.positions, chain.first, chain.count, points.data(), chain.count, "clearpas--16");
          runtime::set_items(set.positions, wpos, chain.count, points.data(), "clearpas--17");
        }
        chain.first = wpos;
        wpos += chain.count;
        runtime::set_item(set.chains, wc++, &chain, "clearpas--18");
      }
      p.first_chain = chain_start;
      if (p.chain_count > 0) p.first_position = position_start;
      runtime::set_item(set.polygons, wp++, &p, "clearpas--19");
      *kept += 1;
    }
    return count;
  }

  template <class Figure>
  int32_t plain(int32_t array, int32_t* write, int32_t first, int32_t count, int32_t* kept) {
    // The record is moved unchanged except for its index, as no chains or positions are renumbered
    // for these kinds. The count returned includes dropped figures, which clearpas needs for its
    // totals.
    for (int32_t i = 0; i < count; ++i) {
      Figure x;
      runtime::get_item(array, first + i, &x, "clearpas--20");
      if (!kept_layer(x.header.layer)) continue;
      runtime::set_item(array, (*write)++, &x, "clearpas--21");
      *kept += 1;
    }
    return count;
  }
};

}  // namespace

void clearpas(const uint8_t* keep) {
  namespace z = zone_field;
  const int32_t cells = cell_count();
  std::vector<std::pair<int32_t, int32_t>> order;
  int32_t largest = 0;
  for (int32_t c = 0; c < cells; ++c) {
    const CELL_RECORDS r = get_cell_record(c, "clearpas--10");
    if (r.serial < 0) continue;
    order.emplace_back(int32_t(r.serial), c);
    // The largest zone count sizes one buffer that is reused for every cell.
    largest = std::max(largest, int32_t(r.zones.count));
  }
  if (!driver.ZONES || largest == 0) return;
  // Cells are handled by ascending serial, the order in which their figures are expected to lie in
  // the arrays. The checks below stop the run if a cell begins before the write position.
  std::sort(order.begin(), order.end());
  const int zone_bytes = runtime::item_size(driver.ZONES, "clearpas--1");
  std::vector<unsigned char> zones(static_cast<size_t>(zone_bytes) * size_t(largest));
  // Zones are held as raw bytes of the array's own item size, so fields are copied in and out by
  // offset.
  auto zi32 = [&](int32_t k, int offset) {
    int32_t v;
    std::memcpy(&v, zones.data() + size_t(k) * size_t(zone_bytes) + size_t(offset), 4);
    return v;
  };
  auto set_zi32 = [&](int32_t k, int offset, int32_t v) {
    std::memcpy(zones.data() + size_t(k) * size_t(zone_bytes) + size_t(offset), &v, 4);
  };
  const FIGURE_ARRAYS set = figure_set(1);
  Compactor w{keep, 0};
  for (const auto& [rank, cell] : order) {
    (void)rank;
    CELL_RECORDS r = get_cell_record(cell, "clearpas--22");
    const int32_t zone_count = r.zones.count;
    if (zone_count <= 0) continue;
    w.cell = cell;
    // The old counts are saved before the record is overwritten; they are compared with the
    // figures visited further down.
    const int32_t old_p = r.polygon_items.count[1], old_b = r.box_items.count[1], old_t = r.text_items.count[1];
    // Starting below the write position would mean that this cell's figures have already been
    // overwritten. Empty ranges are exempt, because their first index is set to 0 and says
    // nothing.
    if (old_p > 0 && r.polygon_items.first[1] < w.wp) runtime::abort_run("Internal error clearpas--7");
    if (old_b > 0 && r.box_items.first[1] < w.wb) runtime::abort_run("Internal error clearpas--8");
    if (old_t > 0 && r.text_items.first[1] < w.wt) runtime::abort_run("Internal error clearpas--9");
    runtime::get_items(driver.ZONES, r.zones.first, zone_count, zones.data(), zone_count, "clearpas--2");
    int32_t kept_p = 0, kept_b = 0, kept_t = 0, seen_p = 0, seen_b = 0, seen_t = 0;
    r.polygon_items.first[1] = w.wp;
    r.box_items.first[1] = w.wb;
    r.text_items.first[1] = w.wt;
    // A cell's zones need not list their ranges in index order (the panels
    // of a cell write their figures in panel order, the zones are kept in
    // zone order): each kind is moved down range by range in index order.
    std::vector<int32_t> by_first(static_cast<size_t>(zone_count));
    auto in_index_order = [&](int first_offset) {
      // The index list is shared by the three kinds and must be refilled before each sort.
      for (int32_t k = 0; k < zone_count; ++k) by_first[size_t(k)] = k;
      std::stable_sort(by_first.begin(), by_first.end(), [&](int32_t a, int32_t b) {
        return zi32(a, first_offset) < zi32(b, first_offset);
      });
    };
    // One kind of figure, range by range: `write` is its write position,
    // `copy` moves a range down and returns the figures it visited.
    auto move_kind = [&](int first_offset, int count_offset, const int32_t& write, const char* fault, auto copy,
                         int32_t* seen, int32_t* kept) {
      in_index_order(first_offset);
      for (int32_t k : by_first) {
        const int32_t first = zi32(k, first_offset), count = zi32(k, count_offset);
        if (count > 0 && first < write) runtime::abort_run("Internal error %s", fault);
        int32_t moved = 0;
        // write refers to the compactor's live counter, which copy advances, so the start has to
        // be taken beforehand.
        const int32_t start = write;
        *seen += copy(first, count, &moved);
        // With write at 2, ranges starting at 4 and 10 that keep 2 and 5 figures become first 2,
        // count 2 and first 4, count 5. A range that keeps nothing becomes 0, 0.
        set_zi32(k, first_offset, moved ? start : 0);
        set_zi32(k, count_offset, moved);
        *kept += moved;
      }
    };
    move_kind(z::kPolygonsFirst, z::kPolygonsCount, w.wp, "clearpas--11",
              [&](int32_t f, int32_t c, int32_t* m) { return w.polygons(f, c, m); }, &seen_p, &kept_p);
    if (set.boxes) {
      move_kind(z::kBoxesFirst, z::kBoxesCount, w.wb, "clearpas--12",
                [&](int32_t f, int32_t c, int32_t* m) { return w.plain<BOX_INSTANCE>(set.boxes, &w.wb, f, c, m); },
                &seen_b, &kept_b);
    } else {
      // Without a box array nothing is visited, so the check on seen_b passes only if the cell's
      // record counted no boxes.
      for (int32_t k = 0; k < zone_count; ++k) {
        set_zi32(k, z::kBoxesFirst, 0);
        set_zi32(k, z::kBoxesCount, 0);
      }
    }
    move_kind(z::kTextsFirst, z::kTextsCount, w.wt, "clearpas--13",
              [&](int32_t f, int32_t c, int32_t* m) { return w.plain<TEXT_INSTANCE>(set.texts, &w.wt, f, c, m); },
              &seen_t, &kept_t);
    // The zones must account for exactly the figures in the cell's record. A figure outside every
    // zone would otherwise be lost without notice, and one listed twice would be miscounted.
    if (seen_p != old_p) runtime::abort_run("Internal error clearpas--28");
    if (seen_b != old_b) runtime::abort_run("Internal error clearpas--29");
    if (seen_t != old_t) runtime::abort_run("Internal error clearpas--30");
    r.polygon_items.count[1] = kept_p;
    r.box_items.count[1] = kept_b;
    r.text_items.count[1] = kept_t;
    if (kept_p == 0) r.polygon_items.first[1] = 0;
    if (kept_b == 0) r.box_items.first[1] = 0;
    if (kept_t == 0) r.text_items.first[1] = 0;
    set_cell_record(r, "clearpas--23");
    runtime::set_items(driver.ZONES, r.zones.first, zone_count, zones.data(), "clearpas--3");
  }
  // Shortening waits until all cells are done, since later cells are still read from beyond the
  // write positions. What remains past them is stale.
  runtime::cut_back_virtual_array(set.polygons, w.wp, "clearpas--4");
  runtime::cut_back_virtual_array(set.chains, w.wc, "clearpas--5");
  runtime::cut_back_virtual_array(set.positions, w.wpos, "clearpas--6");
  if (set.boxes) runtime::cut_back_virtual_array(set.boxes, w.wb, "clearpas--31");
  runtime::cut_back_virtual_array(set.texts, w.wt, "clearpas--32");
}

namespace {

// Box order is left, right, top, bottom, with top the larger y. Widening {0, 100, 50, 0} by 90,
// 120, 40, -5 gives {0, 120, 50, -5} and true; merely touching an edge counts as no change.
bool widen(int32_t box[4], int32_t left, int32_t right, int32_t top, int32_t bottom) {
  bool changed = false;
  if (left < box[0]) box[0] = left, changed = true;
  if (right > box[1]) box[1] = right, changed = true;
  if (top > box[2]) box[2] = top, changed = true;
  if (bottom < box[3]) box[3] = bottom, changed = true;
  return changed;
}

void read_box(const CELL_RECORDS& r, int32_t box[4]) { std::memcpy(box, r.cell_box, sizeof r.cell_box); }

void write_box(CELL_RECORDS& r, const int32_t box[4]) { std::memcpy(r.cell_box, box, sizeof r.cell_box); }

}  // namespace

int widen_cell_box_for_bloat(int32_t cell) {
  if (driver.slice_method != 1) {
    // The layer list is used up by each call, on this path too, so marks do not carry over to the
    // next cell.
    driver.bloat_layers.clear();
    return 0;
  }
  CELL_RECORDS r = get_cell_record(cell, "bloatbox--3");
  int32_t box[4];
  read_box(r, box);
  bool changed = false;
  const FIGURE_ARRAYS set = figure_set(0);
  for (size_t layer = 1; layer < driver.bloat_layers.size(); ++layer) {
    if (!driver.bloat_layers[layer]) continue;
    for (int32_t i = 0; i < r.polygon_items.count[0]; ++i) {
      POLYGON_INSTANCE p;
      runtime::get_item(set.polygons, r.polygon_items.first[0] + i, &p, "bloatbox--1");
      if (p.header.layer == int16_t(layer)) changed |= widen(box, p.left, p.right, p.top, p.bottom);
    }
    if (!set.boxes) continue;
    for (int32_t i = 0; i < r.box_items.count[0]; ++i) {
      BOX_INSTANCE b;
      runtime::get_item(set.boxes, r.box_items.first[0] + i, &b, "bloatbox--2");
      if (b.header.layer == int16_t(layer)) changed |= widen(box, b.left, b.right, b.top, b.bottom);
    }
  }
  driver.bloat_layers.clear();
  if (!changed) return 0;
  write_box(r, box);
  set_cell_record(r, "bloatbox--4");
  // The record must be stored first, because propagate_cell_box reads the grown box back from it.
  propagate_cell_box(cell);
  return 1;
}

// Finds the placing cells by scanning every cell's subcell list. The growth climbs by recursion
// and stops at cells whose box already covers the placements, which relies on cells not placing
// each other in a circle.
void propagate_cell_box(int32_t cell) {
  int32_t changed_box[4];
  read_box(get_cell_record(cell, "propbox--1"), changed_box);
  const int32_t n = cell_count();
  for (int32_t c = 0; c < n; ++c) {
    if (c == cell) continue;
    CELL_RECORDS r = get_cell_record(c, "propbox--4");
    int32_t box[4];
    read_box(r, box);
    bool grown = false;
    for (int32_t k = 0; k < r.subcells.count; ++k) {
      const int32_t index = r.subcells.first + k;
      SUBCELL_INSTANCE s;
      runtime::get_item(input_pass.SUB0, index, &s, "propbox--2");
      if (s.cell != cell) continue;
      int32_t placed[4];
      transform_box(placed, changed_box[0], changed_box[1], changed_box[2], changed_box[3],
                    translation{s.x, s.y, s.orientation});
      // The placement's own box is refreshed even if the placing cell does not grow.
      std::memcpy(s.box, placed, sizeof s.box);
      runtime::set_item(input_pass.SUB0, index, &s, "propbox--3");
      // Several placements of the same cell add up in one box, so the parent is stored and passed
      // on once.
      grown |= widen(box, placed[0], placed[1], placed[2], placed[3]);
    }
    if (!grown) continue;
    write_box(r, box);
    set_cell_record(r, "propbox--5");
    propagate_cell_box(c);
  }
}

double cellarea(int32_t cell) {
  int32_t box[4];
  read_box(get_cell_record(cell, "cellarea--1"), box);
  // Converting before subtracting avoids 32-bit overflow: edges at -2000000000 and 2000000000 give
  // a width of 4000000000.
  return (double(box[1]) - box[0]) * (double(box[2]) - box[3]);
}

void reset_cellkeep() { ck = CellKeepState{}; }

}  // namespace engine
