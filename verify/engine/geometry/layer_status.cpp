/*
 * Keeps a per-layer record of the geometry forms that exist (raw, filtered or sorted lines, merged
 * vertices, finished polygons) and makes a missing form from the ones at hand when asked.
 * prepare_layer merges lines and leaves intermediate vertices, prepare_vertices turns those into
 * polygon and chain lists, and set_vertex_types then fills in the angles, each step calling the
 * one before it. The record of a layer's figures before its merge lets merge_as_layer answer for a
 * second merge of the same figures without running it. setneed works out per pass which forms each
 * layer must have, and record_cell_layers gathers per cell a bitmap of the layers used in it and
 * below it. The table must be created before a layer is asked for, since layer_status aborts on a
 * number outside it.
 */
#include "verify/engine/geometry/layer_status.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/geometry/resize.h"
#include "verify/runtime/array_key.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

using formats::rulefile::Action;
using formats::rulefile::LayerId;

// What a layer's lines were before their last merge, while the merged lines
// stand unchanged (see merge_as_layer).
struct Unmerged {
  // Holds both the array handle and the key of its contents, so a replaced array and a changed one
  // are both noticed.
  runtime::ArrayKey merged;  // the layer's lines as the merge left them (or sorted since)
  int32_t numbers = 0;       // the polygon numbers the merge took
  std::vector<LineFigure> figures;  // the figures of the lines before it, texts aside, in order
};

// Shared by the whole module. unmerged is indexed like table but grows only when unmerged_of first
// needs it.
struct LayerStatusState {
  std::vector<LAYER_STATUS> table;
  std::vector<Unmerged> unmerged;  // by layer
  SetneedHooks hooks;
};
LayerStatusState ls;

// Indexes into the needs array of a LayerId; the order must match the columns that setneed prints.
enum Need { kAllPoly = 0, kMainPoly = 1, kAllFl = 2, kMainFl = 3, kSave = 4, kOutlayer = 5 };

// A zero handle means no array, and the handle is cleared on release, so callers can pass fields
// that were never filled.
void release(int32_t* array, const char* where) {
  if (*array) runtime::release_virtual_array_and_clear(array, where);
}

int32_t size_of(int32_t array) { return array ? runtime::number_of_items_or_zero(array) : 0; }

// Does not check the layer number itself; callers go through layer_status first, which aborts on a
// bad one. A later resize can move the entries, so fetch the reference again after a call that may
// reach this function for a grown table.
Unmerged& unmerged_of(int32_t layer) {
  if (ls.unmerged.size() < ls.table.size()) ls.unmerged.resize(ls.table.size());
  return ls.unmerged[size_t(layer)];
}

// The merge runs with its plain settings: no bends of an earlier round to
// inherit, no widened tolerance, polygon numbering started.
bool plain_merge() {
  // A merge under other settings could give other lines from the same figures, so its result may
  // be neither recorded nor reused.
  return !redo_flag() && current_filter_tolerance() == get_filter_tolerance() && runtime::peek_next_number(2) >= 1;
}

// Whether the layer's lines still stand as their last merge left them.
bool unmerged_holds(int32_t layer, const LAYER_STATUS& s) {
  const Unmerged& u = unmerged_of(layer);
  // The handles are compared first, so the key of the contents is computed only when the array is
  // still the same one.
  return s.FL && u.merged.array == s.FL && runtime::array_key(s.FL, "unmerged") == u.merged;
}

}  // namespace

void create_layer_status_table(int32_t entries) {
  // At least one entry is made, because entry 0 is a placeholder: layer numbers start at 1.
  ls.table.assign(size_t(std::max<int32_t>(entries, 1)), LAYER_STATUS{});
}

int32_t layer_status_entries() { return int32_t(ls.table.size()); }

// Valid layers run from 1 to the table size minus 1. With 20 entries, layer 19 is the last one
// accepted and 0 or 20 aborts the run.
LAYER_STATUS& layer_status(int32_t layer) {
  if (layer <= 0 || size_t(layer) >= ls.table.size())
    runtime::abort_run("Internal error layerstatus--1, layer %ld of %ld", long(layer), long(ls.table.size()));
  return ls.table[size_t(layer)];
}

void delete_layer(int32_t layer) {
  LAYER_STATUS& s = layer_status(layer);
  const char* where = "delete_layer";
  for (int32_t* a : {&s.FL, &s.ErrL, &s.ErrV, &s.LayT, &s.PolyT, &s.OutV, &s.M.polygons, &s.M.chains,
                     &s.M.positions, &s.M.boxes, &s.O.polygons, &s.O.chains, &s.O.positions, &s.O.boxes,
                     &s.O.texts, &s.Poly, &s.Chai, &s.Vert})
    release(a, where);
  // The states go back to their defaults together with the handles; otherwise the record would
  // still claim forms whose arrays are gone.
  s = LAYER_STATUS{};
}

// ---- Forms ---------------------------------------------------------------------------------------

int prepare_layer(int32_t layer, int wanted) {
  // Returns 1 when lines are ready and 0 when the layer has none. A raw layer is merged first
  // whatever is wanted. After that, 2 accepts any form, 1 accepts the merged lines in either
  // order, 3 asks for them sorted, and other values abort unless they equal the current line
  // state.
  if (driver.current_pass < 1) runtime::abort_run("Internal error prelayer--1");
  LAYER_STATUS& s = layer_status(layer);
  // Without lines, they are recovered from the vertices: unfiltered ones go through
  // refilter_layer, finished polygons are cut back into lines by fraclay, and the result of that
  // call is passed on.
  if (s.line_state == NO_LINES) {
    if (s.vertex_state == UNFILTERED_VERT) return refilter_layer(layer);
    if (s.vertex_state == FINISHED) return fraclay(layer);
    if (s.vertex_state == NO_VERT) return 0;
  }
  if (s.line_state == RAW) {
    // A layer first made in another pass is offered to refilter_layer, and only a result of 1 ends
    // the work here. With no layer records loaded the lookup is skipped.
    if (!loaded_rules.layers.empty() && layer_record(layer, "prelayer--4").first_pass != driver.current_pass &&
        refilter_layer(layer) == 1)
      return 1;
    // An empty layer stays RAW and keeps its vertex array as it was.
    if (size_of(s.FL) == 0) return 0;
    // The sort must come before the figures are recorded below, because merge_as_layer compares
    // figure by figure in this order.
    sort_fracture_line_array(s.FL);
    if (s.Vert) runtime::release_virtual_array_and_clear(&s.Vert, "prelayer--2");
    s.Vert = create_layer_array(layer, "VERT_", kSuperVertexBytes, 0, "prelayer");
    Unmerged& u = unmerged_of(layer);
    // The old record is wiped before the merge, so that a merge which is not plain leaves nothing
    // behind that could be taken for its input.
    u.merged = runtime::ArrayKey{};
    u.figures.clear();
    // Must be decided before snap_widening and snapped are cleared below, since either of them
    // makes this merge a special one.
    const bool plain = s.snap_widening <= 0 && !s.snapped && plain_merge();
    // Taken before the merge so that the difference afterwards gives the numbers used: 101 before
    // and 105 after means 4.
    const int32_t first_number = runtime::peek_next_number(2);
    // Lines that carry a text are left out, and merge_as_layer in turn refuses a list that
    // contains one.
    if (plain) {
      LineRuns lines(s.FL);
      while (const FRACTURE_LINE* l = lines.next())
        if (!l->text_number) u.figures.push_back(figure_of(*l));
    }
    // The widening counts for one merge: a value of 3 passes 6 to the filter and is then zeroed,
    // so the next merge does not widen again.
    if (s.snap_widening > 0) {
      widen_filter_tolerance(2 * s.snap_widening);
      s.snap_widening = 0;
    }
    // Also a one-time permission, used up by the merge that follows.
    if (s.snapped) {
      allow_turned_over_regions();
      s.snapped = 0;
    }
    {
      // Pieces of a figure that the panels of a placed cell stored.
      const KeepCutTips tips(s.FL);
      // tips has to be alive during this call, and the enclosing braces end it right afterwards so
      // that it does not reach later merges.
      filter_fracture_lines(s.FL, s.Vert, layer, "prelayer--3");
    }
    // The result is recorded only if the merge needed no further round and left a line array; the
    // key is taken from the merged lines, not from the input.
    if (plain && round_counter() == 0 && s.FL) {
      Unmerged& done = unmerged_of(layer);
      done.merged = runtime::array_key(s.FL, "prelayer--3a");
      done.numbers = runtime::peek_next_number(2) - first_number;
    } else {
      unmerged_of(layer).figures.clear();
    }
    s.line_state = FILTERED;
    // Vert now holds the merge's intermediate super vertices. They become polygons only in
    // prepare_vertices.
    s.vertex_state = RAW_VERT;
  }
  if (wanted == s.line_state || wanted == 2) return 1;
  if (wanted == 3) {
    if (s.FL) {
      // The lines' order is no change of their figures.
      const bool held = unmerged_holds(layer, s);
      sort_fracture_line_array(s.FL);
      // Sorting can change the key, so it is taken again; otherwise merge_as_layer would no longer
      // recognise lines that hold the same figures.
      if (held) unmerged_of(layer).merged = runtime::array_key(s.FL, "prelayer--5");
    }
    if (s.mainFL) sort_fracture_line_array(s.mainFL);
    s.line_state = BY_Y;
    return 1;
  }
  if (wanted == 4) runtime::abort_run("Internal error prelayer--6");
  if (wanted != 1) runtime::abort_run("Internal error prelayer--7");
  return 1;
}

// Tells whether merging sorted_lines would only repeat the layer's last merge. The list must be
// sorted as prepare_layer sorts its own, because the same figures in another order compare as
// different and give false.
bool merge_as_layer(int32_t layer, int32_t sorted_lines) {
  const LAYER_STATUS& s = layer_status(layer);
  if ((s.line_state != FILTERED && s.line_state != BY_Y) || !unmerged_holds(layer, s) || !plain_merge()) return false;
  const Unmerged& u = unmerged_of(layer);
  // Equal sizes are required before the loop, which also keeps the index k inside figures.
  if (size_of(sorted_lines) != int32_t(u.figures.size())) return false;
  LineRuns lines(sorted_lines);
  size_t k = 0;
  while (const FRACTURE_LINE* l = lines.next())
    if (l->text_number || !(figure_of(*l) == u.figures[k++])) return false;
  // The counters move on as if the merge had run, so later numbers come out the same. With the
  // next number at 50 and 4 numbers recorded, numbering continues at 54.
  count_filter_call();
  runtime::start_numbering(2, runtime::peek_next_number(2) + u.numbers);
  return true;
}

int prepare_vertices(int32_t layer, const char* caller) {
  // Returns 1 once polygons, chains and vertices stand finished, and 0 when the layer has nothing
  // to build them from.
  LAYER_STATUS& s = layer_status(layer);
  if (s.vertex_state == FINISHED) return 1;
  if (s.vertex_state == NO_VERT && s.line_state == NO_LINES) return 0;
  if (s.vertex_state == UNFILTERED_VERT) return refilter_layer(layer);
  // Lines without vertices are marked RAW again, because only the merge in prepare_layer produces
  // the vertices that the polygons are built from.
  if (s.vertex_state == NO_VERT) {
    s.line_state = RAW;
    if (!prepare_layer(layer, 2)) return 0;
  }
  LAYER_STATUS& t = layer_status(layer);
  // The handle is set aside because Vert is about to name the new array of finished vertices. Both
  // arrays must exist during construction, and the old one is released only after it.
  int32_t super_vertices = t.Vert;
  t.Vert = create_layer_array(layer, "VERT_", kVertexTypeBytes, 0, "prelayer");
  release(&t.Poly, "prelayer--9");
  release(&t.Chai, "prelayer--10");
  t.Poly = create_layer_array(layer, "POLY_", kPolygonListBytes, 0, "prelayer");
  t.Chai = create_layer_array(layer, "CHAIN_", 8, 0, "prelayer");
  std::string where = std::string(caller ? caller : "") + "--prelayer--11";
  construct_polygon_lists(super_vertices, t.Poly, t.Chai, t.Vert, int16_t(layer), POLYGON_HEADER{}, 0, 4,
                          where.c_str());
  runtime::release_virtual_array(super_vertices, "prelayer--12");
  t.vertex_state = FINISHED;
  t.polygon_kind = POLYGONS;
  t.polygon_count = runtime::number_of_items(t.Poly, "prelayer--13");
  // The new vertices have no angles yet; clearing the flag makes set_vertex_types compute them.
  t.angles_set = 0;
  return 1;
}

// ---- Figure sets --------------------------------------------------------------------------------

namespace {

// A positive layer gives arrays that belong to that layer, with an underscore after the name; zero
// or less gives plain ones. Prefix "M" thus makes "MPOLYS_" or "MPOLYS". Without boxes that handle
// stays 0, which the release routines skip.
void make_figure_arrays(int32_t layer, FIGURE_ARRAYS* out, const char* prefix, bool boxes) {
  auto make = [&](const char* word, int size) {
    std::string name = std::string(prefix) + word;
    if (layer > 0) return create_layer_array(layer, (name + "_").c_str(), size, 0, "create_figure_arrays");
    return runtime::create_virtual_array(name.c_str(), size);
  };
  out->polygons = make("POLYS", 84);
  out->chains = make("CHAINS", 8);
  out->positions = make("POS", 8);
  out->boxes = boxes ? make("BOX", 54) : 0;
  out->texts = make("TEXT", 52);
}

}  // namespace

void create_figure_arrays(int32_t layer, FIGURE_ARRAYS* out, const char* prefix) {
  make_figure_arrays(layer, out, prefix, true);
}

void create_figure_arrays_no_boxes(int32_t layer, FIGURE_ARRAYS* out, const char* prefix) {
  make_figure_arrays(layer, out, prefix, false);
}

void release_figure_arrays(FIGURE_ARRAYS* a, const char* where) {
  for (int32_t* h : {&a->polygons, &a->chains, &a->positions, &a->boxes, &a->texts}) release(h, where);
}

// Arrays without items are dropped and their handles zeroed, so a test of the handle alone then
// tells whether there is anything to read.
void release_empty_figure_arrays(FIGURE_ARRAYS* a) {
  for (int32_t* h : {&a->polygons, &a->chains, &a->positions, &a->boxes, &a->texts})
    if (*h && runtime::number_of_items_or_zero(*h) == 0) release(h, "release_empty_figure_arrays");
}

// ---- Needs of a pass ----------------------------------------------------------------------------

void set_setneed_hooks(const SetneedHooks& hooks) { ls.hooks = hooks; }

// setneed uses this to choose between the figures of the whole hierarchy below the cell and those
// of the main cell alone.
bool forms_whole_bridges(const Action& action) {
  return driver.program_kind != 1 && (action.opcode == 36 || action.opcode == 37);
}

void setneed(int32_t pass) {
  // The needs are built in a copy of the layer records: defaults first, then raised by each action
  // of the pass, then written back together. Entry 0 is not a layer and is left alone.
  const int32_t count = layer_count();
  std::vector<uint8_t> kept(size_t(std::max<int32_t>(count, 1)), 0);
  if (driver.program_kind == 1) decide_kept_layers(kept.data());
  std::vector<LayerId> ids(static_cast<size_t>(std::max<int32_t>(count, 1)));
  for (int32_t l = 1; l < count; ++l) ids[size_t(l)] = loaded_rules.layers[size_t(l)];
  const bool top = driver.current_cell == driver.top_cell;
  for (int32_t l = 1; l < count; ++l) {
    LayerId& id = ids[size_t(l)];
    id.device_restriction = 0;
    id.needs[kAllPoly] = 0;
    id.needs[kMainPoly] = 0;
    // In pass 1 each layer but the cell box layer starts with a need for its lines; in later
    // passes only outputs and actions ask for them.
    id.needs[kAllFl] = l == loaded_rules.cell_box_layer ? 0 : (pass == 1 ? 1 : 0);
    id.needs[kMainFl] = 0;
    const bool made_here = id.first_pass == pass;
    // An output layer in its last pass needs its polygons and the higher grade of line need.
    if (id.is_output && id.last_pass == pass) {
      id.needs[kAllPoly] = 1;
      id.needs[kAllFl] = 2;
    }
    // A layer made in this pass is saved if a later pass uses it or if the cell is not the top
    // one. Made in pass 2 and last used in pass 3 it is saved; last used in pass 2 of the top cell
    // it is not, unless it is kept.
    id.needs[kSave] = made_here && (id.last_pass > pass || !top);
    if (made_here && id.is_output && !top) id.needs[kSave] = 1;
    if (made_here && kept[size_t(l)]) id.needs[kSave] = 1;
    id.needs[kOutlayer] = made_here && id.is_output;
  }
  // Actions may leave an operand at 0, so numbers outside the table are ignored and the cases
  // below need no test of their own.
  auto valid = [&](int32_t l) { return l > 0 && l < count; };
  // Needs are only raised, so the order of the actions within a pass does not matter.
  auto at_least = [&](int32_t l, int need, uint8_t v) {
    if (valid(l) && ids[size_t(l)].needs[need] < v) ids[size_t(l)].needs[need] = v;
  };
  auto component_layer = [](const Action& a, int k) -> int32_t {
    if (k < 1 || k > 10) return 0;
    // Component k sits at a 16-byte stride: k = 1 is read at byte 132 and k = 10 at byte 276. An
    // index outside 1 to 10 gives 0, which at_least ignores.
    return a.i16(116 + 16 * k);
  };
  const int32_t actions = loaded_rules.ACTIONS;
  int32_t n = actions ? runtime::number_of_items(actions, "setneed--1") : 0;
  for (int32_t i = 0; i < n; ++i) {
    Action a;
    runtime::get_item(actions, i, &a, "setneed--2");
    // The loop relies on the actions being ordered by pass: earlier ones are skipped and the first
    // later one ends it.
    if (a.pass < pass) continue;
    if (a.pass > pass) break;
    const int32_t l1 = a.in_layer_1, l2 = a.in_layer_2, l3 = a.in_layer_3;
    switch (a.opcode) {
      case 0: case 1: case 3: case 48: case 49:
        break;
      case 2: case 7:
        at_least(l1, kAllFl, 1);
        break;
      case 4: case 5: case 6:
        at_least(l1, kAllFl, 1);
        at_least(l2, kAllFl, 1);
        break;
      case 8: case 9: case 39:
        at_least(l1, kAllFl, 2);
        at_least(l1, kAllPoly, 1);
        break;
      case 10: case 11: case 12: case 13: case 27: case 44:
        at_least(l1, kAllFl, 2);
        at_least(l2, kAllFl, 2);
        break;
      case 14:
        at_least(l1, kAllFl, 2);
        at_least(l2, kAllFl, 2);
        at_least(l3, kAllFl, 2);
        break;
      case 15:
        at_least(l1, kAllFl, 2);
        // The list of further input layers ends at the first zero or after 160 entries, from byte
        // 52 to byte 370.
        for (int k = 0; k < 160; ++k) {
          int32_t l = a.i16(52 + 2 * k);
          if (l == 0) break;
          at_least(l, kAllFl, 2);
        }
        break;
      case 21: case 43:
        at_least(l1, kAllPoly, 1);
        at_least(l2, kAllPoly, 1);
        break;
      case 24: case 25: case 26: case 28:
        at_least(l1, kAllFl, 2);
        break;
      case 29: case 36:
        // The checker forms bridges in the top cell only, from every figure
        // of the bridge layer below it: a bridge drawn in a subcell, or in
        // pieces across cells, is judged as the flattened design has it.
        at_least(l1, forms_whole_bridges(a) ? kAllFl : kMainFl, 2);
        for (int k = 1; k <= 10; ++k) at_least(component_layer(a, k), kAllFl, 2);
        break;
      case 30: case 37: {
        // Whole bridges need polygons from all levels; otherwise those of the main cell will do,
        // and the layer is marked as restricted to devices.
        if (forms_whole_bridges(a)) {
          at_least(l1, kAllPoly, 1);
        } else {
          at_least(l1, kMainPoly, 1);
          if (valid(l1)) ids[size_t(l1)].device_restriction = 1;
        }
        // The extra layers are the first two components: a bridge measures
        // its posts (component 1), a device of kind 3 both.
        const int16_t kind = a.i16(62);
        if (kind == 1 || (kind == 3 && a.u8(93))) at_least(component_layer(a, 2), kAllPoly, 1);
        if (kind == 4 || (kind == 3 && a.u8(93))) at_least(component_layer(a, 1), kAllPoly, 1);
        // These four fields hold component indexes, not layer numbers, so they are translated
        // first; an unused index gives layer 0 and adds nothing.
        for (int off : {66, 68, 70, 74}) at_least(component_layer(a, a.i16(off)), kAllPoly, 1);
        if (driver.program_kind == 1 && ls.hooks.device_need) ls.hooks.device_need(a);
        break;
      }
      case 45: {
        const int16_t listed = a.i16(138);
        // Without a list the action concerns every layer that is used as input or has a net label
        // kind.
        if (listed <= 0) {
          for (int32_t l = 1; l < count; ++l)
            if (ids[size_t(l)].used_as_input || ids[size_t(l)].net_label_kind) at_least(l, kAllPoly, 1);
        } else {
          for (int k = 0; k < listed && k < 160; ++k) at_least(a.i16(140 + 2 * k), kAllPoly, 1);
        }
        break;
      }
      case 40: case 46:
        runtime::abort_run("Internal error setneed--4");
      default:
        // Remaining opcodes up to 49 need the polygons of their first layer; a number outside the
        // range stops the run.
        if (a.opcode > 49 || a.opcode < 0) runtime::abort_run("Internal error setneed--4");
        at_least(l1, kAllPoly, 1);
        break;
    }
  }
  for (int32_t l = 1; l < count; ++l) loaded_rules.layers[size_t(l)] = ids[size_t(l)];
  if (ls.hooks.debug) {
    runtime::print_log("Needed on pass %d          all_poly main_poly     all_fl   main_fl save outlayer\n",
                       int(pass));
    std::vector<int32_t> unneeded;
    for (int32_t l = 1; l < count; ++l) {
      const uint8_t* nd = ids[size_t(l)].needs;
      if (nd[0] | nd[1] | nd[2] | nd[3] | nd[4] | nd[5])
        runtime::print_log("%25s %8d %9d %10d %9d %4d %8d\n", get_layer_name(l), nd[0], nd[1], nd[2], nd[3], nd[4],
                           nd[5]);
      else
        unneeded.push_back(l);
    }
    if (!unneeded.empty()) {
      runtime::print_log("Not Needed on pass %d\n", int(pass));
      for (int32_t l : unneeded) runtime::print_log("%25s\n", get_layer_name(l));
    }
  }
  // Runs last, when the new needs are already in the loaded layer records.
  if (ls.hooks.rebuild_actions) ls.hooks.rebuild_actions(pass);
}

void check_fills() {}

// One bit per layer number from 0, with room for bits up to layer_count() + 1: 20 layers take 3
// bytes and 23 take 4.
int32_t layer_bitmap_bytes() { return (layer_count() + 9) / 8; }

// Adds to the bits already in the bitmap and does not clear it, so the caller may pass one that
// holds the layers of subcells. Only the low bit of set_index picks the figure set.
void mark_layers_used(uint8_t* bitmap, int set_index, int32_t polygon_first, int32_t polygon_count,
                      int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count) {
  const FIGURE_ARRAYS set = figure_set(set_index & 1);
  const int32_t bytes = layer_bitmap_bytes();
  auto mark = [&](int32_t array, int32_t first, int32_t n) {
    // A page's run of records at a time.
    const size_t size = size_t(runtime::item_size(array, "mark_layers_used"));
    for (int32_t i = 0; i < n;) {
      int32_t got = 0;
      const auto* p = static_cast<const unsigned char*>(
          runtime::to_items(array, first + i, n - i, 0, &got, "mark_layers_used"));
      for (int32_t k = 0; k < got; ++k) {
        // The layer is read from the first two bytes of each record, which polygons, boxes and
        // texts must therefore have in common.
        int16_t layer;
        std::memcpy(&layer, p + size_t(k) * size, 2);
        // Layer 19 sets bit 3 of byte 2. Numbers outside the bitmap are ignored.
        if (layer >= 0 && (layer >> 3) < bytes) bitmap[layer >> 3] |= uint8_t(1u << (layer & 7));
      }
      runtime::unlock(array, 0, "mark_layers_used");
      // A read that yields nothing would otherwise repeat for ever, as i would not advance.
      if (got <= 0) break;
      i += got;
    }
  };
  if (set.polygons) mark(set.polygons, polygon_first, polygon_count);
  if (set.boxes) mark(set.boxes, box_first, box_count);
  if (set.texts) mark(set.texts, text_first, text_count);
  // Bit 0 of the first byte serves as a summary: it is set as soon as some bit is, so one test
  // tells an empty bitmap from a used one.
  for (int32_t i = 0; i < bytes; ++i)
    if (bitmap[i]) {
      bitmap[0] |= 1;
      break;
    }
}

// Joins the cell's own layers with those already recorded for its subcells, so the subcells must
// be recorded first. One level of lookup is enough because their entries include what lies below
// them.
void record_cell_layers(int32_t cell, int set_index) {
  const int32_t bytes = layer_bitmap_bytes();
  std::vector<uint8_t> acc(static_cast<size_t>(bytes), 0), sub(static_cast<size_t>(bytes), 0);
  int32_t& layers_in_cells = input_pass.LAYERS_IN_CELLS;
  // The item size is fixed when the array is made, so the layer count must not change while it is
  // in use.
  if (!layers_in_cells) layers_in_cells = runtime::create_virtual_array("LAYERS PER CELL", bytes);
  CELL_RECORDS r = get_cell_record(cell, "reclayers--5");
  const int32_t recorded = runtime::number_of_items(layers_in_cells, "reclayers--1");
  // The placements a run at a time; a cell placed many times adds its
  // layers once.
  constexpr int32_t kRun = 256;
  const int32_t placements = r.subcells.count, first_placement = r.subcells.first;
  std::vector<SUBCELL_INSTANCE> run(static_cast<size_t>(std::min(kRun, std::max(placements, 1))));
  std::vector<uint8_t> seen;
  for (int32_t k = 0; k < placements; k += kRun) {
    const int32_t n = std::min(kRun, placements - k);
    const int32_t got =
        runtime::get_items(input_pass.SUB0, first_placement + k, n, run.data(), int32_t(run.size()), "reclayers--2");
    // A placement beyond the array's end stops the run as a single read does.
    if (got < n) runtime::get_item(input_pass.SUB0, first_placement + k + got, run.data(), "reclayers--2");
    for (int32_t i = 0; i < n; ++i) {
      const int32_t cell_number = run[size_t(i)].cell;
      // A negative number cannot index seen and goes straight to get_cell_record.
      if (cell_number >= 0) {
        if (size_t(cell_number) >= seen.size()) seen.resize(size_t(cell_number) + 1, 0);
        if (seen[size_t(cell_number)]) continue;
        seen[size_t(cell_number)] = 1;
      }
      const CELL_RECORDS child = get_cell_record(cell_number, "reclayers--6");
      const int32_t index = child.layers_entry;
      // A subcell without an entry adds nothing.
      if (index < 0 || index >= recorded) continue;
      runtime::get_item(layers_in_cells, index, sub.data(), "reclayers--3");
      for (int32_t b = 0; b < bytes; ++b) acc[size_t(b)] |= sub[size_t(b)];
    }
  }
  const int s = set_index & 1;
  mark_layers_used(acc.data(), s, r.polygon_items.first[s], r.polygon_items.count[s], r.box_items.first[s],
                   r.box_items.count[s], r.text_items.first[s], r.text_items.count[s]);
  r.layer_set = int16_t(s);
  // The count taken before the new entry is added is that entry's index: with 7 entries recorded,
  // this cell gets index 7.
  r.layers_entry = recorded;
  set_cell_record(r, "reclayers--7");
  runtime::add_item(layers_in_cells, acc.data(), "reclayers--4");
}

void mark_record_layers(uint8_t* zone) {
  if (!driver.ZONES) return;
  namespace z = zone_field;
  auto at = [&](int offset) {
    int32_t v;
    // The zone is a plain byte record, so its counts are copied out rather than read through a
    // pointer that might not be aligned.
    std::memcpy(&v, zone + offset, 4);
    return v;
  };
  mark_layers_used(zone + z::kBitmap, 1, at(z::kPolygonsFirst), at(z::kPolygonsCount), at(z::kBoxesFirst),
                   at(z::kBoxesCount), at(z::kTextsFirst), at(z::kTextsCount));
}

// ---- Vertex angles ------------------------------------------------------------------------------

namespace {
// Lent by set_vertex_types to set_chain_vertex_types for chains that cross pages. It is null
// outside that run, and a local copy is used instead.
VERTEX_TYPE* angle_buffer = nullptr;
int32_t angle_capacity = 0;
}  // namespace

namespace {

// Sets the angles of one chain's vertices v[0, count); false when a
// vertex's neighbour lies outside the chain.
bool type_chain(VERTEX_TYPE* v, int32_t count) {
  // Vertices are numbered consecutively along the chain, so a neighbour's number minus base is its
  // index. With base 100 and 4 vertices, a next of 100 closes the ring at index 0, while 104 lies
  // outside and fails.
  const int32_t base = v[0].vertex_number;
  for (int32_t i = 0; i < count; ++i) {
    VERTEX_TYPE& x = v[i];
    int32_t pi = x.last - base, ni = x.next - base;
    if (pi < 0 || pi >= count || ni < 0 || ni >= count) return false;
    int32_t in = 0, out = 0;
    x.angle = vertangl(L_POSITION{v[pi].x, v[pi].y}, L_POSITION{x.x, x.y}, L_POSITION{v[ni].x, v[ni].y}, &in, &out,
                       "!setvert");
    x.in_angle = in;
    x.out_angle = out;
  }
  return true;
}

}  // namespace

void set_chain_vertex_types(int32_t vertices, int32_t first, int32_t count) {
  runtime::check_virtual_array_type(vertices, kVertexTypeBytes, "VERTEX_TYPEs", "setvert--1");
  if (count <= 0) return;
  // A chain within one page is typed where it lies; one across pages in a
  // copy written back.
  int32_t got = 0;
  void* page = runtime::get_items_pointer(vertices, 0, first, count, 0, &got, "setvert--2");
  VERTEX_TYPE* v = static_cast<VERTEX_TYPE*>(page);
  // got may be less than count when the page ends inside the chain; then the page is let go
  // unchanged and the copy is used.
  const bool in_place = v && got == count;
  std::vector<VERTEX_TYPE> local;
  if (!in_place) {
    if (v) runtime::unlock(vertices, 0, "setvert--2");
    v = angle_buffer;
    if (!v || count > angle_capacity) {
      local.resize(size_t(count));
      v = local.data();
    }
    runtime::get_items(vertices, first, count, v, count, "setvert--2");
  }
  if (!type_chain(v, count)) {
    if (in_place) runtime::unlock(vertices, 0, "setvert--3");
    runtime::abort_run("Internal error setvert--3");
  }
  // The 1 reports the page as changed, so that the angles written into it are kept.
  if (in_place) runtime::unlock(vertices, 1, "setvert--4");
  else runtime::set_items(vertices, first, count, v, "setvert--4");
}

// Returns 1 when the angles are set, and 0 when the layer has no polygons or one of its chains is
// longer than the buffer.
int set_vertex_types(int32_t layer) {
  if (layer_status(layer).angles_set) return 1;
  if (!prepare_vertices(layer, "setvert--5")) return 0;
  LAYER_STATUS& s = layer_status(layer);
  if (size_of(s.Poly) == 0 || size_of(s.Chai) == 0) return 0;
  int32_t capacity = 0;
  void* block = runtime::try_malloc("SET VERTICES", kVertexTypeBytes, 0, 5000, 50, INT32_MAX, &capacity, 29);
  angle_buffer = static_cast<VERTEX_TYPE*>(block);
  angle_capacity = capacity;
  int32_t n = runtime::number_of_items(s.Poly, "setvert--6");
  runtime::check_virtual_array_type(s.Vert, kVertexTypeBytes, "VERTEX_TYPEs", "setvert--1");
  const int32_t vertex_total = runtime::number_of_items(s.Vert, "setvert--6");
  // The polygon lists and each polygon's chains are read in runs, and the
  // chains typed where they lie, a page held while the chains after it lie
  // in it too; a chain across pages goes through a copy.
  constexpr int32_t kRun = 1024;
  std::vector<POLYGON_LIST> run;
  std::vector<CHAIN_LIST> chains;
  VERTEX_TYPE* held = nullptr;
  int32_t held_first = 0, held_count = 0;
  // The page must be let go before another is taken or the function is left; changed tells whether
  // angles were written into it.
  auto release_held = [&](int changed) {
    if (held) runtime::unlock(s.Vert, changed, "setvert--4");
    held = nullptr;
  };
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(s.Poly, at, count, run.data(), count, "setvert--7");
    for (const POLYGON_LIST& p : run) {
      if (p.chain_count <= 0) continue;
      chains.resize(size_t(p.chain_count));
      if (runtime::get_items(s.Chai, p.first_chain, p.chain_count, chains.data(), p.chain_count, "setvert--8") !=
          p.chain_count)
        runtime::abort_run("Internal error setvert--8");
      for (const CHAIN_LIST& chain : chains) {
        // The buffer's capacity limits chains that could be typed in place too, so the outcome
        // does not depend on where page borders fall.
        if (chain.count > capacity) {
          release_held(1);
          runtime::free_last_allocation("setvert--9", block);
          angle_buffer = nullptr;
          runtime::call_memory_failure_hook(30, "Too many vertices in one polygon.");
          return 0;
        }
        if (chain.count <= 0) continue;
        // The held page serves only if it contains the whole chain. With 100 vertices held from
        // 200, a chain of 50 from 250 fits and one of 51 does not. The sums are 64 bits wide so
        // that they cannot overflow.
        if (!held || chain.first < held_first || int64_t(chain.first) + chain.count > int64_t(held_first) + held_count) {
          release_held(1);
          int32_t got = 0;
          // Asks for everything up to the end of the array, and got tells how much of it lies in
          // this page, so following chains can use it as well.
          void* page = chain.first >= 0 && chain.first < vertex_total
                           ? runtime::get_items_pointer(s.Vert, 0, chain.first, vertex_total - chain.first, 0, &got,
                                                        "setvert--2")
                           : nullptr;
          if (page && got >= chain.count) {
            held = static_cast<VERTEX_TYPE*>(page);
            held_first = chain.first;
            held_count = got;
          } else {
            if (page) runtime::unlock(s.Vert, 0, "setvert--2");
            set_chain_vertex_types(s.Vert, chain.first, chain.count);
            continue;
          }
        }
        if (!type_chain(held + (chain.first - held_first), chain.count)) {
          release_held(0);
          runtime::abort_run("Internal error setvert--3");
        }
      }
    }
  }
  // The last page is still held here and must be given back before the buffer is freed and the
  // angles are declared set.
  release_held(1);
  runtime::free_last_allocation("setvert--10", block);
  angle_buffer = nullptr;
  angle_capacity = 0;
  s.angles_set = 1;
  return 1;
}

// Only forgets the table, the merge records and the hooks; giving arrays back is the work of
// delete_layer and has to come before this.
void reset_layer_status() { ls = LayerStatusState{}; angle_buffer = nullptr; angle_capacity = 0; }

}  // namespace engine
