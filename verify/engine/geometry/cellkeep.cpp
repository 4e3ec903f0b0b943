#include "verify/engine/geometry/cellkeep.h"

#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

#include "verify/engine/framework/rule_tables.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

struct CellKeepState {
  int cleared = 0;
};
CellKeepState ck;

bool in_saved_list(int32_t layer) {
  const int32_t n = rule_tables.saved_layers ? runtime::number_of_items_or_zero(rule_tables.saved_layers) : 0;
  for (int32_t i = 0; i < n; ++i) {
    int16_t l;
    runtime::get_item(rule_tables.saved_layers, i, &l, "keeplayer--1");
    if (l == layer) return true;
  }
  return false;
}

// The cell-box layer itself and every layer an action makes from it.
std::vector<uint8_t> made_from_cell_box(int32_t count) {
  std::vector<uint8_t> made(size_t(count > 0 ? count : 1), 0);
  const int16_t box = rule_tables.cell_box_layer;
  if (box <= 0 || box >= count) return made;
  made[size_t(box)] = 1;
  const int32_t n = rule_tables.actions ? runtime::number_of_items_or_zero(rule_tables.actions) : 0;
  for (int32_t i = 0; i < n; ++i) {
    formats::rulefile::Action a;
    runtime::get_item(rule_tables.actions, i, &a, "keeplayer--2");
    if (a.in_layer_1 <= 0 || a.in_layer_1 >= count || !made[size_t(a.in_layer_1)]) continue;
    for (int32_t out : {int32_t(a.out_layer), int32_t(a.out_layer_2)})
      if (out > 0 && out < count) made[size_t(out)] = 1;
  }
  return made;
}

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

void decide_kept_layers(uint8_t* flags) {
  const int32_t count = rule_tables.layer_count;
  if (count <= 0) return;
  std::memset(flags, 0, size_t(count));
  if (rule_tables.keep_mode == 1) {
    for (int32_t l = 1; l < count; ++l) flags[l] = in_saved_list(l) ? 1 : 0;
    return;
  }
  std::vector<uint8_t> made = made_from_cell_box(count);
  for (int32_t l = 1; l < count; ++l) {
    formats::rulefile::LayerId id = get_layer_id(l);
    flags[l] = (id.used_as_input || id.is_output || made[size_t(l)]) ? 1 : 0;
    if (rule_tables.keep_mode == 2 && in_saved_list(l)) flags[l] = 0;
  }
}

int clear_unkept_layers() {
  if (!rule_tables.clear_layers || ck.cleared) return 0;
  ck.cleared = 1;
  const int32_t count = rule_tables.layer_count;
  std::vector<uint8_t> keep(size_t(count > 0 ? count : 1), 0);
  decide_kept_layers(keep.data());
  for (int32_t l = 1; l < count; ++l)
    runtime::print_log(keep[size_t(l)] ? "Keep layer %s\n" : "Discard layer %s\n", rule_layer_text(l));
  clearpas(keep.data());
  return 1;
}

void self_stamp_figures(const FIGURE_ARRAYS& set, int32_t polygon_first, int32_t polygon_count,
                        int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count) {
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
  namespace f = cell_field;
  CellRecord r = read_cell_record(cell);
  self_stamp_figures(cell_table.figure_set[1], r.i32(f::polygons_first(1)), r.i32(f::polygons_count(1)),
                     r.i32(f::boxes_first(1)), r.i32(f::boxes_count(1)), r.i32(f::texts_first(1)),
                     r.i32(f::texts_count(1)));
}

void self_stamp_cells(int32_t cell) {
  if (cell >= 0) {
    self_stamp_cell(cell);
    return;
  }
  const int32_t n = cell_count();
  for (int32_t c = 0; c < n; ++c)
    if (read_cell_record(c).i32(cell_field::kOrder) >= 0) self_stamp_cell(c);
}

namespace {

// Moves the kept figures of one index range down to the write position;
// polygons bring their chains and positions along.  Returns the figures
// visited; kept counts the figures written.
struct Compactor {
  const uint8_t* keep;
  int32_t cell;
  int32_t wp = 0, wc = 0, wpos = 0, wb = 0, wt = 0;

  bool kept_layer(int16_t layer) const {
    if (layer < 0 || layer >= rule_tables.layer_count || !keep[layer]) return false;
    return !(layer == rule_tables.cell_box_layer && cell == driver.top_cell);
  }

  int32_t polygons(int32_t first, int32_t count, int32_t* kept) {
    const FIGURE_ARRAYS& set = cell_table.figure_set[1];
    std::vector<L_POSITION> points;
    for (int32_t i = 0; i < count; ++i) {
      POLYGON_INSTANCE p;
      runtime::get_item(set.polygons, first + i, &p, "clearpas--14");
      if (!kept_layer(p.header.layer)) continue;
      const int32_t chain_start = wc, position_start = wpos;
      for (int32_t c = 0; c < p.chain_count; ++c) {
        CHAIN_LIST chain;
        runtime::get_item(set.chains, p.first_chain + c, &chain, "clearpas--15");
        points.resize(static_cast<size_t>(chain.count));
        if (chain.count > 0) {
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
  namespace f = cell_field;
  namespace z = zone_field;
  const int32_t cells = cell_count();
  std::vector<std::pair<int32_t, int32_t>> order;
  int32_t largest = 0;
  for (int32_t c = 0; c < cells; ++c) {
    CellRecord r = read_cell_record(c);
    if (r.i32(f::kOrder) < 0) continue;
    order.emplace_back(r.i32(f::kOrder), c);
    largest = std::max(largest, r.i32(f::kZoneCount));
  }
  if (!cell_table.ZONES || largest == 0) return;
  std::sort(order.begin(), order.end());
  const int zone_bytes = runtime::item_size(cell_table.ZONES, "clearpas--1");
  std::vector<unsigned char> zones(static_cast<size_t>(zone_bytes) * size_t(largest));
  auto zi32 = [&](int32_t k, int offset) {
    int32_t v;
    std::memcpy(&v, zones.data() + size_t(k) * size_t(zone_bytes) + size_t(offset), 4);
    return v;
  };
  auto set_zi32 = [&](int32_t k, int offset, int32_t v) {
    std::memcpy(zones.data() + size_t(k) * size_t(zone_bytes) + size_t(offset), &v, 4);
  };
  const FIGURE_ARRAYS& set = cell_table.figure_set[1];
  Compactor w{keep, 0};
  for (const auto& [rank, cell] : order) {
    (void)rank;
    CellRecord r = read_cell_record(cell);
    const int32_t zone_count = r.i32(f::kZoneCount);
    if (zone_count <= 0) continue;
    w.cell = cell;
    const int32_t old_p = r.i32(f::polygons_count(1)), old_b = r.i32(f::boxes_count(1)),
                  old_t = r.i32(f::texts_count(1));
    if (old_p > 0 && r.i32(f::polygons_first(1)) < w.wp) runtime::abort_run("Internal error clearpas--7");
    if (old_b > 0 && r.i32(f::boxes_first(1)) < w.wb) runtime::abort_run("Internal error clearpas--8");
    if (old_t > 0 && r.i32(f::texts_first(1)) < w.wt) runtime::abort_run("Internal error clearpas--9");
    runtime::get_items(cell_table.ZONES, r.i32(f::kFirstZone), zone_count, zones.data(), zone_count, "clearpas--2");
    int32_t kept_p = 0, kept_b = 0, kept_t = 0, seen_p = 0, seen_b = 0, seen_t = 0;
    r.set_i32(f::polygons_first(1), w.wp);
    r.set_i32(f::boxes_first(1), w.wb);
    r.set_i32(f::texts_first(1), w.wt);
    for (int32_t k = 0; k < zone_count; ++k) {
      const int32_t pf = zi32(k, z::kPolygonsFirst), pc = zi32(k, z::kPolygonsCount);
      const int32_t bf = zi32(k, z::kBoxesFirst), bc = zi32(k, z::kBoxesCount);
      const int32_t tf = zi32(k, z::kTextsFirst), tc = zi32(k, z::kTextsCount);
      if (pc > 0 && pf < w.wp) runtime::abort_run("Internal error clearpas--11");
      if (bc > 0 && bf < w.wb) runtime::abort_run("Internal error clearpas--12");
      if (tc > 0 && tf < w.wt) runtime::abort_run("Internal error clearpas--13");
      int32_t zp = 0, zb = 0, zt = 0;
      const int32_t start_p = w.wp, start_b = w.wb, start_t = w.wt;
      seen_p += w.polygons(pf, pc, &zp);
      if (set.boxes) seen_b += w.plain<BOX_INSTANCE>(set.boxes, &w.wb, bf, bc, &zb);
      seen_t += w.plain<TEXT_INSTANCE>(set.texts, &w.wt, tf, tc, &zt);
      set_zi32(k, z::kPolygonsFirst, zp ? start_p : 0);
      set_zi32(k, z::kPolygonsCount, zp);
      set_zi32(k, z::kBoxesFirst, zb ? start_b : 0);
      set_zi32(k, z::kBoxesCount, zb);
      set_zi32(k, z::kTextsFirst, zt ? start_t : 0);
      set_zi32(k, z::kTextsCount, zt);
      kept_p += zp;
      kept_b += zb;
      kept_t += zt;
    }
    if (seen_p != old_p) runtime::abort_run("Internal error clearpas--28");
    if (seen_b != old_b) runtime::abort_run("Internal error clearpas--29");
    if (seen_t != old_t) runtime::abort_run("Internal error clearpas--30");
    r.set_i32(f::polygons_count(1), kept_p);
    r.set_i32(f::boxes_count(1), kept_b);
    r.set_i32(f::texts_count(1), kept_t);
    if (kept_p == 0) r.set_i32(f::polygons_first(1), 0);
    if (kept_b == 0) r.set_i32(f::boxes_first(1), 0);
    if (kept_t == 0) r.set_i32(f::texts_first(1), 0);
    write_cell_record(cell, r);
    runtime::set_items(cell_table.ZONES, r.i32(f::kFirstZone), zone_count, zones.data(), "clearpas--3");
  }
  runtime::cut_back_virtual_array(set.polygons, w.wp, "clearpas--4");
  runtime::cut_back_virtual_array(set.chains, w.wc, "clearpas--5");
  runtime::cut_back_virtual_array(set.positions, w.wpos, "clearpas--6");
  if (set.boxes) runtime::cut_back_virtual_array(set.boxes, w.wb, "clearpas--31");
  runtime::cut_back_virtual_array(set.texts, w.wt, "clearpas--32");
}

namespace {

bool widen(int32_t box[4], int32_t left, int32_t right, int32_t top, int32_t bottom) {
  bool changed = false;
  if (left < box[0]) box[0] = left, changed = true;
  if (right > box[1]) box[1] = right, changed = true;
  if (top > box[2]) box[2] = top, changed = true;
  if (bottom < box[3]) box[3] = bottom, changed = true;
  return changed;
}

void read_box(const CellRecord& r, int32_t box[4]) {
  for (int i = 0; i < 4; ++i) box[i] = r.i32(cell_field::kBox + 4 * i);
}

void write_box(CellRecord& r, const int32_t box[4]) {
  for (int i = 0; i < 4; ++i) r.set_i32(cell_field::kBox + 4 * i, box[i]);
}

}  // namespace

int widen_cell_box_for_bloat(int32_t cell) {
  namespace f = cell_field;
  if (cell_table.slice_method != 1) {
    cell_table.bloat_layers.clear();
    return 0;
  }
  CellRecord r = read_cell_record(cell);
  int32_t box[4];
  read_box(r, box);
  bool changed = false;
  const FIGURE_ARRAYS& set = cell_table.figure_set[0];
  for (size_t layer = 1; layer < cell_table.bloat_layers.size(); ++layer) {
    if (!cell_table.bloat_layers[layer]) continue;
    for (int32_t i = 0; i < r.i32(f::polygons_count(0)); ++i) {
      POLYGON_INSTANCE p;
      runtime::get_item(set.polygons, r.i32(f::polygons_first(0)) + i, &p, "bloatbox--1");
      if (p.header.layer == int16_t(layer)) changed |= widen(box, p.left, p.right, p.top, p.bottom);
    }
    if (!set.boxes) continue;
    for (int32_t i = 0; i < r.i32(f::boxes_count(0)); ++i) {
      BOX_INSTANCE b;
      runtime::get_item(set.boxes, r.i32(f::boxes_first(0)) + i, &b, "bloatbox--2");
      if (b.header.layer == int16_t(layer)) changed |= widen(box, b.left, b.right, b.top, b.bottom);
    }
  }
  cell_table.bloat_layers.clear();
  if (!changed) return 0;
  write_box(r, box);
  write_cell_record(cell, r);
  propagate_cell_box(cell);
  return 1;
}

void propagate_cell_box(int32_t cell) {
  namespace f = cell_field;
  if (!cell_table.place_box) runtime::abort_run("Internal error propbox--1");
  int32_t changed_box[4];
  read_box(read_cell_record(cell), changed_box);
  const int32_t n = cell_count();
  for (int32_t c = 0; c < n; ++c) {
    if (c == cell) continue;
    CellRecord r = read_cell_record(c);
    int32_t box[4];
    read_box(r, box);
    bool grown = false;
    for (int32_t k = 0; k < r.i32(f::kPlacementCount); ++k) {
      const int32_t index = r.i32(f::kFirstPlacement) + k;
      SubcellInstance s;
      runtime::get_item(cell_table.SUB0, index, s.bytes, "propbox--2");
      if (s.i32(subcell_field::kCell) != cell) continue;
      int32_t placed[4];
      cell_table.place_box(s.bytes + subcell_field::kPlacement, changed_box, placed);
      for (int i = 0; i < 4; ++i) s.set_i32(subcell_field::kBox + 4 * i, placed[i]);
      runtime::set_item(cell_table.SUB0, index, s.bytes, "propbox--3");
      grown |= widen(box, placed[0], placed[1], placed[2], placed[3]);
    }
    if (!grown) continue;
    write_box(r, box);
    write_cell_record(c, r);
    propagate_cell_box(c);
  }
}

double cellarea(int32_t cell) {
  int32_t box[4];
  read_box(read_cell_record(cell), box);
  return (double(box[1]) - box[0]) * (double(box[2]) - box[3]);
}

void reset_cellkeep() { ck = CellKeepState{}; }

}  // namespace engine
