#include "verify/engine/geometry/refilter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"
#include "verify/runtime/sortarray.h"

namespace engine {

namespace {

struct RefilterState {
  OutlineGroupHook outline = nullptr;
  int32_t outline_layer = 0;
  RefilterCounts counts;
};
RefilterState rf;

// Layer, then text number descending, then connection number ascending:
// text polygons come first in each layer.
struct RefilterOrder {
  bool operator()(const unsigned char* a, const unsigned char* b) const {
    int16_t la = runtime::record_i16(a, 0), lb = runtime::record_i16(b, 0);
    if (la != lb) return la < lb;
    int32_t ta = runtime::record_i32(a, 70), tb = runtime::record_i32(b, 70);
    if (ta != tb) return ta > tb;
    return runtime::record_i32(a, 6) < runtime::record_i32(b, 6);
  }
  // The layer, the text number and the connection number as one number,
  // for the text numbers from 0 to 65533; the others take two numbers (for
  // those above and those below), and their order is the comparison's.
  uint64_t key(const unsigned char* r) const {
    const uint64_t layer = uint16_t(uint16_t(runtime::record_i16(r, 0)) ^ 0x8000u);
    const int32_t t = runtime::record_i32(r, 70);
    if (t < 0) return (layer << 48) | (uint64_t(0xFFFF) << 32);
    if (t > 0xFFFD) return layer << 48;
    const uint64_t connection = uint32_t(runtime::record_i32(r, 6)) ^ 0x80000000u;
    return (layer << 48) | (uint64_t(0xFFFE - t) << 32) | connection;
  }
};

int32_t items(int32_t array) { return array ? runtime::number_of_items_or_zero(array) : 0; }


void release_if_empty(int32_t* array) {
  if (*array && items(*array) == 0) runtime::release_virtual_array_and_clear(array, "refilter--1");
}

POLYGON_INSTANCE instance_of(const POLYGON_LIST& p) {
  POLYGON_INSTANCE i;
  std::memcpy(&i, &p, sizeof i);
  return i;
}

// Whether a polygon that nothing else of its net joins ends in a tip cut
// short, thinner than the tolerance where it is cut: a level or upright side
// shorter than the tolerance whose two neighbouring sides are slanted and
// run off to the same side of it, turning inward at both its ends (the
// figure lies between them; a notch's floor turns outward).  Such a side is
// the cut of a panel's edge across a thin tip, and the rest of the figure
// beyond the cut is not stored: the neighbouring panel, which saw the figure
// the tip comes out of, dropped it there as a sliver, as one panel drops the
// whole tip.
bool has_thin_tip_cut_alone(const POLYGON_LIST& p, int32_t chains, int32_t vertices, int32_t tolerance,
                            const char* where) {
  if (p.chain_count <= 0 || tolerance <= 0 || p.leg_classes == 0) return false;
  std::vector<CHAIN_LIST> list(size_t(p.chain_count));
  runtime::get_items(chains, p.first_chain, p.chain_count, list.data(), p.chain_count, where);
  std::vector<VERTEX_TYPE> v;
  // The figure lies on one side of every chain (the holes wind the other
  // way): a turn that winds as the outer chain does is inward.
  int inward = 0;
  for (const CHAIN_LIST& c : list) {
    if (c.count < 3) {
      if (inward == 0) return false;
      continue;
    }
    v.resize(size_t(c.count));
    runtime::get_items(vertices, c.first, c.count, v.data(), c.count, where);
    const size_t n = v.size();
    if (inward == 0) {
      __int128 area = 0;
      for (size_t k = 0; k < n; ++k) {
        const VERTEX_TYPE& a = v[k];
        const VERTEX_TYPE& b = v[(k + 1) % n];
        area += __int128(a.x) * b.y - __int128(b.x) * a.y;
      }
      inward = area > 0 ? 1 : area < 0 ? -1 : 0;
      if (inward == 0) return false;
    }
    auto turn = [](const VERTEX_TYPE& from, const VERTEX_TYPE& at, const VERTEX_TYPE& to) {
      const __int128 t = __int128(int64_t(at.x) - from.x) * (int64_t(to.y) - at.y) -
                         __int128(int64_t(at.y) - from.y) * (int64_t(to.x) - at.x);
      return t > 0 ? 1 : t < 0 ? -1 : 0;
    };
    for (size_t k = 0; k < n; ++k) {
      const VERTEX_TYPE& a = v[k];
      const VERTEX_TYPE& b = v[(k + 1) % n];
      const VERTEX_TYPE& before = v[(k + n - 1) % n];
      const VERTEX_TYPE& after = v[(k + 2) % n];
      const bool level = a.y == b.y, upright = a.x == b.x;
      if (level == upright) continue;
      const int64_t length = level ? std::llabs(int64_t(b.x) - a.x) : std::llabs(int64_t(b.y) - a.y);
      if (length >= tolerance) continue;
      auto slanted = [](const VERTEX_TYPE& from, const VERTEX_TYPE& to) { return from.x != to.x && from.y != to.y; };
      if (!slanted(before, a) || !slanted(b, after)) continue;
      const int64_t off_before = level ? int64_t(before.y) - a.y : int64_t(before.x) - a.x;
      const int64_t off_after = level ? int64_t(after.y) - b.y : int64_t(after.x) - b.x;
      if ((off_before > 0) == (off_after > 0) && turn(before, a, b) == inward && turn(a, b, after) == inward)
        return true;
    }
  }
  return false;
}

// The seams of the cell's panels in this pass, where they cut the figures
// they stored: the edges of the pass's grid, of the panels that finished it
// and of the panel under work, sorted.
struct Seams {
  std::vector<int32_t> x, y;
};
Seams pass_seams() {
  Seams s;
  auto add = [&](const int32_t* w) {
    s.x.push_back(w[0]), s.x.push_back(w[1]);
    s.y.push_back(w[2]), s.y.push_back(w[3]);
  };
  for (const std::array<int32_t, 4>& w : cell_driver.pass_windows) add(w.data());
  add(panel.panel_window);
  if (driver.repass_number == 0) {
    s.x.insert(s.x.end(), panel_grid.column_edges.begin(), panel_grid.column_edges.end());
    s.y.insert(s.y.end(), panel_grid.row_edges.begin(), panel_grid.row_edges.end());
  }
  for (std::vector<int32_t>* v : {&s.x, &s.y}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return s;
}

}  // namespace

void set_refilter_outline_hook(OutlineGroupHook hook, int32_t outline_layer) {
  rf.outline = hook;
  rf.outline_layer = outline_layer;
}

RefilterCounts refilter_counts() { return rf.counts; }

int refilter_layer(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  if (s.refiltered == 1 || s.line_state == FILTERED) return 1;
  release_if_empty(&s.Chai);
  release_if_empty(&s.Vert);
  release_if_empty(&s.Poly);
  if (!s.Poly) return 0;
  const char* where = "refilter_layer";
  int32_t new_poly = runtime::create_virtual_array("NEW_POLY", kPolygonListBytes);
  int32_t new_chain = runtime::create_virtual_array("NEW_CHAIN", 8);
  int32_t new_vert = runtime::create_virtual_array("NEW_VERT", kVertexTypeBytes);
  bool all_fl = false, main_fl = false, main_poly = false, restricted = false;
  if (!loaded_rules.layers.empty()) {
    const formats::rulefile::LayerId& id = layer_record(layer, "refilter--9");
    main_poly = id.needs[1] != 0;
    all_fl = id.needs[2] != 0;
    main_fl = id.needs[3] != 0;
    restricted = id.device_restriction != 0;
  }
  int32_t fl = 0, main_lines = 0;
  if (all_fl) {
    if (s.FL) runtime::release_virtual_array_and_clear(&s.FL, where);
    fl = create_layer_array(layer, "FL_", kFractureLineBytes, 0, "refilter_layer");
  }
  if (main_fl) {
    if (s.mainFL) runtime::release_virtual_array_and_clear(&s.mainFL, where);
    main_lines = create_layer_array(layer, "MAIN_FL_", kFractureLineBytes, 0, "refilter_layer");
  }
  sort_polygons_by_text_and_connect(s.Poly);
  const int32_t chains = s.Chai, vertices = s.Vert;
  int32_t counter = 1;
  // Fractures one polygon as it was read into the wanted line arrays.
  auto fracture_into = [&](const POLYGON_LIST& p, bool to_all, bool to_main) {
    if (!to_all && !to_main) return;
    POLYGON_INSTANCE inst = instance_of(p);
    if (to_all && to_main) {
      int32_t temp = runtime::create_virtual_array("TEMP_FL", kFractureLineBytes);
      fracture_polygon(inst, chains, vertices, driver.current_cell, temp, &counter, where);
      runtime::copy_virtual_items(fl, temp, 0, items(temp), where);
      runtime::copy_virtual_items(main_lines, temp, 0, items(temp), where);
      runtime::release_virtual_array(temp, where);
    } else {
      fracture_polygon(inst, chains, vertices, driver.current_cell, to_all ? fl : main_lines, &counter, where);
    }
    rf.counts.fractured += 1;
  };
  const int32_t n = items(s.Poly);
  int64_t outlined = 0;
  std::vector<POLYGON_LIST> group;
  // The polygon lists are read in runs (nothing below changes them).
  constexpr int32_t kRun = 1024;
  std::vector<POLYGON_LIST> run;
  int32_t run_first = 0;
  auto polygon_at = [&](int32_t k) -> const POLYGON_LIST& {
    if (k < run_first || k >= run_first + int32_t(run.size())) {
      const int32_t count = std::min(kRun, n - k);
      run.resize(size_t(count));
      runtime::get_items(s.Poly, k, count, run.data(), count, where);
      run_first = k;
    }
    return run[size_t(k - run_first)];
  };
  // The copies of lone polygons wait in batches: whatever else adds to the
  // new arrays first adds what waits.
  PolygonCopies copies(new_poly, new_chain, new_vert);
  Seams seams;
  int32_t i = 0;
  while (i < n) {
    const POLYGON_LIST p = polygon_at(i);
    if (p.text_number != 0) {
      copies.flush();
      runtime::add_item(new_poly, &p, where);
      fracture_into(p, all_fl, main_fl);
      i += 1;
      continue;
    }
    group.clear();
    group.push_back(p);
    int32_t j = i + 1;
    for (; j < n; ++j) {
      const POLYGON_LIST& q = polygon_at(j);
      if (q.text_number != 0 || q.header.layer != p.header.layer ||
          q.header.connection_number != p.header.connection_number)
        break;
      group.push_back(q);
    }
    i = j;
    // The extractor's merges are exact and keep such a tip in any case.
    if (group.size() == 1 &&
        (driver.program_kind == 1 ||
         !has_thin_tip_cut_alone(p, chains, vertices, current_filter_tolerance(), where))) {
      PolygonCopy c;
      c.source = p;
      c.source.field_88 = -1;
      c.source.origin_tag = 2;
      c.source_chains = chains;
      c.source_vertices = vertices;
      c.polygons = new_poly;
      c.chains = new_chain;
      c.vertices = new_vert;
      copies.add(c);
      rf.counts.copied += 1;
      fracture_into(p, all_fl, main_fl && p.header.place == 0);
      continue;
    }
    // Several polygons of one net, or one with a thin tip cut alone: merged
    // through the filter.
    int32_t refilt = runtime::create_virtual_array("REFILT_FL", kFractureLineBytes);
    const bool keep_records = restricted || main_fl || main_poly;
    bool all_devices = true;
    for (const POLYGON_LIST& q : group) {
      fracture_polygon(instance_of(q), chains, vertices, driver.current_cell, refilt, &counter, where);
      if (q.from_device == 0) all_devices = false;
    }
    int32_t place = 0;
    bool conflict = false;
    if (keep_records) {
      place = group[0].header.place;
      for (size_t k = 1; k < group.size(); ++k)
        if (group[k].header.place != place) {
          if (restricted) conflict = true;
          place = 0;
        }
    }
    if (conflict) {
      // Polygons of one net that the device identification sees in different
      // places: outlined for the user and left out of the rebuilt layer.
      if (rf.outline) {
        int32_t kept = runtime::create_virtual_array("REFILT_P", kPolygonListBytes);
        for (POLYGON_LIST q : group) {
          q.field_88 = -1;
          runtime::add_item(kept, &q, where);
        }
        rf.outline(layer, kept, chains, vertices, 0, int32_t(group.size()));
        runtime::release_virtual_array(kept, where);
      }
      outlined += int64_t(group.size());
      runtime::release_virtual_array(refilt, where);
      continue;
    }
    // The lines of a slanted edge that a placed cell's panels cut at a vertex
    // rounded off it are one line again, as where the panel reads lines,
    // the sides of a tip that a seam cut off as well: the figure is then
    // whole as one panel stores it.  Left bent at the cut, a tip's side
    // crossed another placement's edge a unit off the crossing of the whole
    // side, and a spacing check measured that corner otherwise than one
    // panel; left bent elsewhere, such an edge through another figure's
    // corner overlapped it by a fraction of a unit and joined the two, which
    // meet at a point only.
    straighten_panel_cut_edges(refilt);
    // Two sides through one point, which a seam crossed less than a unit
    // apart, are parted again where their pieces lie over each other.
    if (seams.x.empty() && seams.y.empty()) seams = pass_seams();
    part_sides_laid_over_at_cut(refilt, seams.x, seams.y);
    sort_fracture_line_array(refilt);
    int32_t temp_vertices = runtime::create_virtual_array("TEMPV", kSuperVertexBytes);
    {
      // The extractor measures its devices on the joined pieces: a gate
      // whose thin tip a seam cut off must come back whole.  The checker's
      // merges keep the tolerance (merged exactly, the minimum-area errors
      // of one hierarchical layout no longer agreed with its flat copy's),
      // but not at such a tip: the figure is sized, snapped and measured
      // whole, tip and all, as in one panel.
      const ExactMerge exact(driver.program_kind == 1);
      const KeepCutTips tips(refilt);
      filter_fracture_lines(refilt, temp_vertices, layer, where);
    }
    rf.counts.filter_runs += 1;
    const POLYGON_LIST& last = group.back();
    const bool to_all = all_fl, to_main = main_fl && place == 0;
    if (to_all || to_main) {
      const int32_t m = items(refilt);
      for (int32_t k = 0; k < m; ++k) {
        FRACTURE_LINE l;
        runtime::get_item(refilt, k, &l, where);
        set_line_header(l, last.header);
        l.layer = int16_t(layer);
        l.header_short = last.from_device;
        if (to_all) runtime::add_item(fl, &l, where);
        if (to_main) runtime::add_item(main_lines, &l, where);
      }
    }
    copies.flush();
    construct_polygon_lists(temp_vertices, new_poly, new_chain, new_vert, int16_t(layer), last.header,
                            int16_t(all_devices ? 1 : 0), 3, where);
    runtime::release_virtual_array(temp_vertices, where);
    runtime::release_virtual_array(refilt, where);
  }
  copies.flush();
  LAYER_STATUS& t = layer_status(layer);
  runtime::move_virtual_array(t.Poly, new_poly, where);
  if (t.Chai) runtime::move_virtual_array(t.Chai, new_chain, where);
  else t.Chai = new_chain;
  if (t.Vert) runtime::move_virtual_array(t.Vert, new_vert, where);
  else t.Vert = new_vert;
  if (fl) {
    t.FL = fl;
    if (items(fl) == 0) runtime::release_virtual_array_and_clear(&t.FL, where);
    else sort_fracture_line_array(fl);
  }
  if (main_lines) {
    t.mainFL = main_lines;
    if (items(main_lines) == 0) runtime::release_virtual_array_and_clear(&t.mainFL, where);
    else sort_fracture_line_array(main_lines);
  }
  t.line_state = (t.FL || t.mainFL || all_fl) ? FILTERED : NO_LINES;
  t.vertex_state = FINISHED;
  t.polygon_kind = POLYGONS;
  t.polygon_count = items(t.Poly);
  t.angles_set = 0;
  t.refiltered = 1;
  t.device_measure = 0;
  if (outlined > 0) {
    rf.counts.outlined += outlined;
    runtime::print_log_and_console("%ld layer %s figures were outlined on layer %d.\n", long(outlined),
                                   get_layer_name(layer), int(rf.outline_layer));
  }
  return 1;
}

MergedFigures merge_whole_figures(int32_t layer, const char* where, const std::vector<uint8_t>* keep) {
  const LAYER_STATUS& s = layer_status(layer);
  MergedFigures w;
  w.polygons = runtime::create_virtual_array("WHOLE_POLY", kPolygonListBytes);
  w.chains = runtime::create_virtual_array("WHOLE_CHAIN", 8);
  w.vertices = runtime::create_virtual_array("WHOLE_VERT", kVertexTypeBytes);
  const int32_t n = items(s.Poly);
  const int32_t lines = runtime::create_virtual_array("WHOLE_FL", kFractureLineBytes);
  int32_t counter = 1;
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(s.Poly, i, &p, where);
    if (p.text_number != 0 || p.chain_count <= 0 || (keep && (size_t(i) >= keep->size() || !(*keep)[size_t(i)])))
      continue;
    fracture_polygon(instance_of(p), s.Chai, s.Vert, driver.current_cell, lines, &counter, where);
  }
  if (items(lines) > 0) {
    // The lines of a slanted edge that the panels which stored the pieces
    // cut at vertices rounded off it are one line again, whatever the
    // pieces' numbers and tips: the figure is merged whole, and no tip is
    // kept apart in this merge.  Left bent, the edge crossed another
    // figure's side a unit off the point where the whole edge crosses it,
    // and smoothing kept a vertex there that one panel takes away.
    straighten_panel_cut_edges(lines, true);
    sort_fracture_line_array(lines);
    const int32_t super_vertices = runtime::create_virtual_array("WHOLE_SV", kSuperVertexBytes);
    filter_fracture_lines(lines, super_vertices, layer, where);
    construct_polygon_lists(super_vertices, w.polygons, w.chains, w.vertices, int16_t(layer), POLYGON_HEADER{}, 0,
                            4, where);
    runtime::release_virtual_array(super_vertices, where);
  }
  runtime::release_virtual_array(lines, where);
  return w;
}

void release_whole_figures(MergedFigures& figures, const char* where) {
  for (int32_t* a : {&figures.polygons, &figures.chains, &figures.vertices})
    if (*a) runtime::release_virtual_array_and_clear(a, where);
}

void sort_polygons_by_text_and_connect(int32_t array) {
  runtime::sort_records<kPolygonListBytes, RefilterOrder>(array, "sort_polygons_by_text_and_connect");
}

void reset_refilter() { rf = RefilterState{}; }

}  // namespace engine
