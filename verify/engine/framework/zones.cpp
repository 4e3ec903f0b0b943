/*
 * Files a cell's placements and zone records into a pyramid of ever coarser grids and checks the
 * result. rebuild_cell_zones sets up the grids in zone_state, file_items puts each box at the
 * lowest level where find_zone accepts it, and the content is written back sorted so that a zone
 * can name its items by first index and count. Mode 1 lays down level 0 from the panel grid and
 * mode 0 builds on the level 0 it finds, so a mode 1 call has to come first. The last placement
 * filing is remembered so that an identical rebuild can be skipped.
 */
#include "verify/engine/framework/zones.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

ZoneState zone_state;

namespace {

constexpr int32_t kLow = -2147483647, kHigh = 2147483646;

// The interval of the boundaries that holds v: 0 below b[1], the last one
// at or above b[n-1], a boundary itself belonging to the interval it opens.
int32_t interval_of(const std::vector<int32_t>& b, int32_t v) {
  const int32_t n = int32_t(b.size()) - 1;
  // The search covers the inner boundaries alone, so the result stays within 0 to n-1 even for
  // values beyond the ends. With boundaries kLow, 10, 20, kHigh, 5 gives 0, 10 gives 1 and 25
  // gives 2. There must be at least two boundaries.
  const auto it = std::upper_bound(b.begin() + 1, b.begin() + n, v);
  return int32_t(it - b.begin()) - 1;
}

void log_box(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  const double s = input_pass.output_scale;
  print_log("bbox: left=%lg, right=%lg, top=%lg, bottom=%lg\n", left * s, right * s, top * s, bottom * s);
}

// Error numbers of the two filings: instances (mode 1), zone records (mode 0).
struct Codes {
  int file, order, inside, children, parent, unconsumed, unfiled;
};
constexpr Codes kInstanceCodes{7, 14, 16, 18, 20, 22, 25};
constexpr Codes kRecordCodes{28, 35, 37, 39, 41, 43, 46};

// The working copy of one box while it is filed; original is its position before sorting, by which
// the caller finds the full item again.
struct Filed {
  int32_t box[4];
  int32_t level;
  int32_t zone;
  size_t original;
};

// Derives the upper levels from level 0, which must be in place. Levels above top_level may still
// hold grids of an earlier build and must not be used.
void build_levels() {
  ZoneGrid* g = zone_state.levels;
  int top = 5;
  // Level 1 is made even when level 0 is a single zone, so the top is between 1 and 5. Sixteen
  // columns shrink to 8, 4, 2 and 1 and end at level 4; seventeen give 9, 5, 3 and 2, and level 5
  // is then forced to one zone.
  for (int i = 1; i <= 5; ++i) {
    if (i == 5) {
      g[5].x = {kLow, kHigh};
      g[5].y = {kLow, kHigh};
      break;
    }
    auto thin = [](const std::vector<int32_t>& b) {
      std::vector<int32_t> out;
      const size_t n = b.size() - 1;
      // Boundaries kLow, 10, 20, 30, kHigh become kLow, 20, kHigh. The last boundary is added
      // separately because an odd number of intervals would otherwise lose it. Since a coarser
      // grid keeps lines of the finer one, a zone never straddles two zones of the level above.
      for (size_t k = 0; k < n; k += 2) out.push_back(b[k]);
      out.push_back(b[n]);
      return out;
    };
    g[i].x = thin(g[i - 1].x);
    g[i].y = thin(g[i - 1].y);
    if (g[i].nx() == 1 && g[i].ny() == 1) {
      top = i;
      break;
    }
  }
  zone_state.top_level = top;
  ++zone_state.builds;
}

// The items in (level, zone) order, those of one zone in the order they
// had: counted out zone by zone when the zones are not many more than the
// items, else merge sorted.
void sort_by_zone(std::vector<Filed>& items, int lowest, int top) {
  size_t base[6] = {};
  size_t keys = 0;
  for (int l = lowest; l <= top; ++l) {
    const ZoneGrid& g = zone_state.levels[l];
    base[l] = keys;
    keys += size_t(std::max(g.nx(), 0)) * size_t(std::max(g.ny() + 1, 0));
  }
  bool countable = keys <= 4 * items.size() + 65536;
  // A level or zone outside the counted keys would index past the table, so such items send the
  // whole sort to the comparison branch.
  for (const Filed& f : items)
    if (countable && (f.level < lowest || f.level > top || f.zone < 0 ||
                      base[f.level] + size_t(f.zone) >= (f.level < top ? base[f.level + 1] : keys)))
      countable = false;
  if (!countable) {
    std::stable_sort(items.begin(), items.end(), [](const Filed& a, const Filed& b) {
      return a.level != b.level ? a.level < b.level : a.zone < b.zone;
    });
    return;
  }
  std::vector<size_t> start(keys + 1, 0);
  // Counts are stored one place up so that the running sum turns start[key] into the first slot of
  // that key: two items of key 0 and one of key 1 give starts 0, 2, 3. Taking the slots in input
  // order keeps equal items in their order.
  for (const Filed& f : items) ++start[base[f.level] + size_t(f.zone) + 1];
  for (size_t k = 0; k < keys; ++k) start[k + 1] += start[k];
  std::vector<Filed> sorted(items.size());
  for (const Filed& f : items) sorted[start[base[f.level] + size_t(f.zone)]++] = f;
  items.swap(sorted);
}

// Files the items at levels lowest..top of the pyramid, appending one zone
// record per occupied zone to arrays[level] and noting the ranges.  items
// come back sorted by (level, zone) with their level and zone set.
void file_items(std::vector<Filed>& items, int lowest, const int32_t* arrays, ItemRange* ranges,
                int32_t content_base, const Codes& codes) {
  const int top = zone_state.top_level;
  for (Filed& f : items) {
    f.level = -1;
    // Levels are tried from fine to coarse and the first fit wins. The top zone spans kLow to
    // kHigh, so a box reaching past that range is what remains unfiled.
    for (int l = lowest; l <= top && f.level < 0; ++l) {
      const int32_t z = find_zone(f.box[0], f.box[1], f.box[2], f.box[3], zone_state.levels[l], false);
      if (z >= 0) f.level = l, f.zone = z;
    }
    if (f.level < 0) abort_run("Internal error zzones--%d", codes.file);
  }
  sort_by_zone(items, lowest, top);
  std::vector<ZONE_ZONE> below;
  int32_t below_first = 0;
  size_t pos = 0;
  for (int j = lowest; j <= top; ++j) {
    const ZoneGrid& grid = zone_state.levels[j];
    std::vector<ZONE_ZONE> records;
    size_t child = 0;
    for (int32_t ix = 0; ix < grid.nx(); ++ix)
      for (int32_t iy = 0; iy < grid.ny(); ++iy) {
        // The same numbering as find_zone. It rises through these two loops, so one pass with the
        // cursors pos and child meets the sorted items and the sorted lower zones in step.
        const int32_t m = ix * (grid.ny() + 1) + iy;
        ZONE_ZONE r{grid.x[size_t(ix)], grid.x[size_t(ix) + 1], grid.y[size_t(iy) + 1], grid.y[size_t(iy)], 0, 0, 0, 0, -1};
        if (pos < items.size() && items[pos].level == j && items[pos].zone < m)
          abort_run("Internal error zzones--%d", codes.order);
        const size_t content_start = pos;
        while (pos < items.size() && items[pos].level == j && items[pos].zone == m) {
          const int32_t* b = items[pos].box;
          if (b[0] < r.left || b[1] > r.right || b[2] > r.top || b[3] < r.bottom)
            abort_run("Internal error zzones--%d", codes.inside);
          ++pos;
        }
        const size_t child_start = child;
        while (j > lowest && child < below.size() && below[child].parent == m) ++child;
        // Zones with neither content nor children get no record, which keeps the arrays to
        // occupied zones.
        if (pos == content_start && child == child_start) continue;
        r.first_child = below_first + int32_t(child_start);
        r.child_count = int32_t(child - child_start);
        r.first_content = content_base + int32_t(content_start);
        r.content_count = int32_t(pos - content_start);
        if (j < top) {
          // This is the zone number in the grid above, not a position in its array; the next round
          // compares it with m to gather the children.
          r.parent = find_zone(r.left, r.right, r.top, r.bottom, zone_state.levels[j + 1], false);
          if (r.parent < 0) abort_run("Internal error zzones--%d", codes.parent);
        }
        records.push_back(r);
      }
    if (pos < items.size() && items[pos].level == j) abort_run("Internal error zzones--%d", codes.order + 1);
    if (child != below.size())
      abort_run("Internal error zzones--%d, %d out of %d done", codes.unconsumed, int(child), int(below.size()));
    // Children of one parent must be adjacent to be named by first and count, and zone order does
    // not ensure that. With four rows, zone 2 (column 0, row 2) has parent 1, while the later zone
    // 5 (column 1, row 0) has parent 0.
    if (j < top)
      std::stable_sort(records.begin(), records.end(),
                       [](const ZONE_ZONE& a, const ZONE_ZONE& b) { return a.parent < b.parent; });
    // Read before the records are appended, as it is the index the first of them will get; the
    // next level uses it as the base of its child indexes.
    ranges[j].first = number_of_items(arrays[j], "zzones--21");
    ranges[j].count = int32_t(records.size());
    if (!records.empty()) add_items(arrays[j], int32_t(records.size()), records.data(), "zzones--21");
    below = std::move(records);
    below_first = ranges[j].first;
  }
  if (pos != items.size()) abort_run("Internal error zzones--%d", codes.unfiled);
}

// Cuts the cell's previous zone records off their arrays; they are the last
// ones there, as only the cell under work is rebuilt.
void clear_entries(const int32_t* arrays, ItemRange* ranges) {
  for (int k = 0; k < 6; ++k) {
    // A range that no longer ends its array is left there, since cutting at its start would also
    // remove what follows it. In either case the cell's new range starts empty at the array's end.
    if (arrays[k] && ranges[k].count > 0 && ranges[k].first + ranges[k].count == number_of_items(arrays[k], "zzones--50"))
      cut_back_virtual_array(arrays[k], ranges[k].first, "zzones--50");
    ranges[k].first = arrays[k] ? number_of_items(arrays[k], "zzones--51") : 0;
    ranges[k].count = 0;
  }
}

// The outermost panel edges are replaced by kLow and kHigh, so shapes beyond the panel grid fall
// into the border zones. The row edges are read backwards because find_zone needs rising
// boundaries. A single column or row leaves just the two limits.
void set_level_0_from_panel_grid() {
  const PanelGridState& g = panel_grid;
  ZoneGrid& z = zone_state.levels[0];
  z.x = {kLow};
  for (int32_t c = 1; c < g.columns; ++c) z.x.push_back(g.column_edges[size_t(c)]);
  z.x.push_back(kHigh);
  z.y = {kLow};
  for (int32_t r = g.rows - 1; r >= 1; --r) z.y.push_back(g.row_edges[size_t(r)]);
  z.y.push_back(kHigh);
}

// The last filing of a cell's placements into its zones: a rebuild over the
// same lowest zones, with the placements' boxes and their zone records as
// that filing left them, would file every placement where it lies already.
struct PlacementFiling {
  bool valid = false;
  int32_t cell = -1, first = 0, count = 0;
  std::vector<int32_t> x, y;  // the lowest level's boundaries
  ItemRange ranges[6] = {};
  runtime::ArrayKey zones[6];
  std::vector<std::array<int32_t, 6>> placed;  // box, zone index and level of each, in their order
};
PlacementFiling filing;

std::array<int32_t, 6> filed_as(const SUBCELL_INSTANCE& s) {
  return {s.box[0], s.box[1], s.box[2], s.box[3], s.zone_index, s.zone_level};
}

// Compares the cell, its placement range, the level 0 boundaries, the zone ranges and the array
// keys before going through the placements. Equal counts guarantee that placed has an entry for
// each of subs. Zone index and level are compared too, so placements rewritten with the same boxes
// but other zone marks are filed again.
bool filed_already(const CELL_RECORDS& cell, const std::vector<SUBCELL_INSTANCE>& subs) {
  const PlacementFiling& f = filing;
  if (!f.valid || f.cell != cell.cell_number || f.first != cell.subcells.first || f.count != cell.subcells.count ||
      f.x != zone_state.levels[0].x || f.y != zone_state.levels[0].y || cell.s_levels != zone_state.top_level)
    return false;
  for (int k = 0; k < 6; ++k)
    if (f.ranges[k].first != cell.s_zones[k].first || f.ranges[k].count != cell.s_zones[k].count ||
        !(f.zones[k] == runtime::array_key(driver.SZONES[k], "zzones--7")))
      return false;
  for (size_t k = 0; k < subs.size(); ++k)
    if (filed_as(subs[k]) != f.placed[k]) return false;
  return true;
}

void check_arrays(const int32_t* arrays) {
  for (int k = 0; k < 6; ++k)
    if (!arrays[k]) abort_run("Internal error zzones--52");
}

}  // namespace

// The lower left corner picks the zone and the other two sides must then stay within it, edges
// included. With boundaries 10 and 20, a box from 10 to 20 fits, while one from 5 to 12 crosses
// the line at 10 and gives -1.
int32_t find_zone(int32_t left, int32_t right, int32_t top, int32_t bottom, const ZoneGrid& grid, bool strict) {
  const int32_t ix = interval_of(grid.x, left), iy = interval_of(grid.y, bottom);
  const int32_t x0 = grid.x[size_t(ix)], x1 = grid.x[size_t(ix) + 1];
  const int32_t y0 = grid.y[size_t(iy)], y1 = grid.y[size_t(iy) + 1];
  const double s = input_pass.output_scale;
  // The interval search clamps to the end intervals, so this catches a coordinate outside the
  // grid's limits, not a box that is merely too large.
  if (left < x0 || left > x1) {
    log_box(left, right, top, bottom);
    print_log("grid.nx=%d\n", grid.nx());
    print_log("x[%d]=%lg, x[%d]=%lg\n", ix, x0 * s, ix + 1, x1 * s);
    abort_run("Internal error zzones--3, call %d", zone_state.builds);
  }
  if (bottom < y0 || bottom > y1) {
    log_box(left, right, top, bottom);
    print_log("grid.ny=%d\n", grid.ny());
    print_log("y[%d]=%lg, y[%d]=%lg\n", iy, y0 * s, iy + 1, y1 * s);
    abort_run("Internal error zzones--4, call %d", zone_state.builds);
  }
  bool fits;
  if (strict)
    fits = int64_t(left) > int64_t(x0) + 2 && int64_t(right) < int64_t(x1) - 2 && int64_t(bottom) > int64_t(y0) + 2 &&
           int64_t(top) < int64_t(y1) - 2;
  else
    fits = right <= x1 && top <= y1 && right >= x0 && top >= y0;
  // The stride is ny + 1 though iy stops at ny - 1, so one number per column stays unused: with ny
  // 3, column 2 and row 1 give 9.
  return fits ? ix * (grid.ny() + 1) + iy : -1;
}

void rebuild_cell_zones(CELL_RECORDS& cell, int mode, const char* where) {
  if (mode == 1) {
    check_arrays(driver.SZONES);
    set_cell_panel_grid(cell, driver.current_pass == 0 ? 1 : driver.current_pass, 0);
    set_level_0_from_panel_grid();
    const int32_t placements = cell.subcells.count;  // the record is packed
    std::vector<SUBCELL_INSTANCE> subs(size_t(std::max(placements, 0)));
    if (!subs.empty())
      get_items(input_pass.SUB0, cell.subcells.first, cell.subcells.count, subs.data(),
                int32_t(subs.size() * sizeof(SUBCELL_INSTANCE)), "zzones--5");
    build_levels();
    // Must follow build_levels, whose level 0 and top level are compared, and precede
    // clear_entries, which would reset the ranges it compares.
    const bool again = !subs.empty() && filed_already(cell, subs);
    if (!again) clear_entries(driver.SZONES, cell.s_zones);
    cell.s_levels = zone_state.top_level;
    // Withdrawn while the zones are being changed and granted again at the end, so an interrupted
    // filing is not taken for a finished one.
    filing.valid = false;
    if (!again && !subs.empty()) {
      std::vector<Filed> items(subs.size());
      for (size_t k = 0; k < subs.size(); ++k) {
        std::memcpy(items[k].box, subs[k].box, sizeof items[k].box);
        items[k].original = k;
      }
      file_items(items, 0, driver.SZONES, cell.s_zones, cell.subcells.first, kInstanceCodes);
      std::vector<SUBCELL_INSTANCE> sorted(subs.size());
      for (size_t k = 0; k < items.size(); ++k) {
        sorted[k] = subs[items[k].original];
        sorted[k].zone_index = items[k].zone;
        sorted[k].zone_level = items[k].level;
      }
      // The sorted placements go back over the same range, because the zone records already name
      // them by their new positions. An index into SUB0 kept from before the rebuild may now point
      // to another placement of the cell.
      set_items(input_pass.SUB0, cell.subcells.first, cell.subcells.count, sorted.data(), "zzones--6");
      PlacementFiling& f = filing;
      f.cell = cell.cell_number, f.first = cell.subcells.first, f.count = cell.subcells.count;
      f.x = zone_state.levels[0].x, f.y = zone_state.levels[0].y;
      for (int k = 0; k < 6; ++k) {
        f.ranges[k] = cell.s_zones[k];
        // Taken after the new records were appended, so the keys describe the arrays as this
        // filing leaves them.
        f.zones[k] = runtime::array_key(driver.SZONES[k], "zzones--8");
      }
      f.placed.resize(sorted.size());
      for (size_t k = 0; k < sorted.size(); ++k) f.placed[k] = filed_as(sorted[k]);
    }
    filing.valid = !subs.empty();
  } else if (mode == 0) {
    check_arrays(driver.ZZONES);
    // Mode 0 does not make level 0 itself; without one the thinning and the interval search would
    // have no boundaries to work on.
    if (zone_state.levels[0].x.size() < 2) abort_run("Internal error zzones--54");
    clear_entries(driver.ZZONES, cell.zz_zones);
    build_levels();
    cell.zz_levels = zone_state.top_level;
    if (cell.zones.count > 0) {
      const int size = item_size(driver.ZONES, "zzones--30");
      // Handled as raw bytes because the item size is known only at run time: a layer bitmap
      // follows the fixed head.
      std::vector<uint8_t> raw(size_t(cell.zones.count) * size_t(size));
      get_items(driver.ZONES, cell.zones.first, cell.zones.count, raw.data(), int32_t(raw.size()), "zzones--30");
      std::vector<Filed> items(size_t(cell.zones.count));
      for (size_t k = 0; k < items.size(); ++k) {
        std::memcpy(items[k].box, raw.data() + k * size_t(size), sizeof items[k].box);
        items[k].original = k;
      }
      // The lowest level is 1, so zone records are never filed in single panels, unlike
      // placements, which start at level 0.
      file_items(items, 1, driver.ZZONES, cell.zz_zones, cell.zones.first, kRecordCodes);
      // The sorted copy goes back in place of the cell's records.
      std::vector<uint8_t> sorted(raw.size());
      for (size_t k = 0; k < items.size(); ++k) {
        uint8_t* to = sorted.data() + k * size_t(size);
        std::memcpy(to, raw.data() + items[k].original * size_t(size), size_t(size));
        // Just the fixed head is rewritten with the new zone and level; the bitmap behind it and
        // own_index move along unchanged.
        ZONE_RECORD head;
        std::memcpy(&head, to, sizeof head);
        head.zone_index = items[k].zone;
        head.zone_level = uint8_t(items[k].level);
        std::memcpy(to, &head, sizeof head);
      }
      set_items(driver.ZONES, cell.zones.first, cell.zones.count, sorted.data(), "zzones--31");
    }
  } else {
    abort_run("Internal error zzones--53");
  }
  // Stored before the check, because zzonetest reads the cell record back from CELLS.
  set_cell_record(cell, where);
  zzonetest(cell.cell_number, where);
}

// Checks both filings whichever one was rebuilt, so the ranges of the other must still match its
// arrays. Touching an edge counts as inside, as in the non-strict find_zone.
int zzonetest(int32_t cell_number, const char* where) {
  const CELL_RECORDS cell = get_cell_record(cell_number, "zzonetest--1");
  auto fail = [&]() -> int {
    if (!where || !*where) return 0;
    abort_run("Internal error %s", where);
  };
  auto inside = [](const ZONE_ZONE& z, const int32_t* b) {
    return b[0] >= z.left && b[1] <= z.right && b[3] >= z.bottom && b[2] <= z.top;
  };
  auto check = [&](const int32_t* arrays, const ItemRange* ranges, int lowest, int top, int32_t content,
                   int content_box_offset) -> bool {
    const size_t size = size_t(item_size(content, "zzonetest--3"));
    constexpr int32_t kRun = 256;  // content items read at a time
    std::vector<uint8_t> items;
    for (int j = lowest; j <= top && j < 6; ++j) {
      if (!arrays[j]) continue;
      for (int32_t k = 0; k < ranges[j].count; ++k) {
        ZONE_ZONE z;
        get_item(arrays[j], ranges[j].first + k, &z, "zzonetest--2");
        // Content is read in runs of 256 to save single reads; a zone with 600 items takes runs of
        // 256, 256 and 88.
        for (int32_t c = 0; c < z.content_count; c += kRun) {
          const int32_t n = std::min(kRun, z.content_count - c);
          items.resize(size_t(n) * size);
          const int32_t got = get_items(content, z.first_content + c, n, items.data(), n, "zzonetest--3");
          // An item beyond the array's end stops the run as a single read does.
          if (got < n) get_item(content, z.first_content + c + got, items.data(), "zzonetest--3");
          for (int32_t i = 0; i < n; ++i) {
            int32_t b[4];
            std::memcpy(b, items.data() + size_t(i) * size + size_t(content_box_offset), sizeof b);
            if (!inside(z, b)) return false;
          }
        }
        // The lowest level has no zones below it, so its child fields are not followed.
        for (int32_t c = 0; j > lowest && c < z.child_count; ++c) {
          ZONE_ZONE ch;
          get_item(arrays[j - 1], z.first_child + c, &ch, "zzonetest--4");
          const int32_t b[4] = {ch.left, ch.right, ch.top, ch.bottom};
          if (!inside(z, b)) return false;
        }
      }
    }
    return true;
  };
  if (driver.ZONES && !check(driver.ZZONES, cell.zz_zones, 1, cell.zz_levels, driver.ZONES, 0)) return fail();
  if (input_pass.SUB0 &&
      !check(driver.SZONES, cell.s_zones, 0, cell.s_levels, input_pass.SUB0, int(offsetof(SUBCELL_INSTANCE, box))))
    return fail();
  return 1;
}

// The remembered filing is dropped together with the grids, so the next mode 1 rebuild cannot be
// skipped on the strength of an earlier one.
void reset_zones() {
  zone_state = ZoneState{};
  filing = PlacementFiling{};
}

}  // namespace engine
