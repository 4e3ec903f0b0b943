/*
 * Takes the cells of a layout through the rule passes, lowest level first, so that a cell finds
 * the results of the cells it places already counted. For each cell and pass the pass type decides
 * whether figures are made and checked, connections are built or the antenna hook runs; new
 * figures are numbered after each geometry pass. Results of all cells are appended to the same
 * virtual arrays, and a cell's record holds where its part starts and how long it is, so the
 * starts must be taken before anything is added. The record travels as a working copy: it is
 * stored before a call that looks it up by cell number and read again after one that changes it.
 */
#include "verify/engine/framework/cell_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/panel_loop.h"
#include "verify/engine/framework/pass_dumps.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/remempty.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/framework/zones.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;
namespace rf = formats::rulefile;

// The members have the same names as the functions, so the engine:: prefix is needed to reach the
// functions. Callers test each pointer, and a null one leaves its step out.
PassRunners::PassRunners() : run_panel_grid(engine::run_panel_grid), connect_whole_chip(engine::connect_whole_chip) {}

// Shared by the passes of the running cell. do_geometry_pass and dopass2 set up their own parts at
// the start of a pass, while last_cell_to_run is fixed by process_cells for the whole run.
CellDriverState cell_driver;

namespace {

// Runs once, before the first cell: the arrays serve all cells, and creating them per cell would
// lose the results that parents need.
void create_work_arrays() {
  RunDriverState& d = driver;
  d.POLY1 = create_virtual_array("POLY1", sizeof(POLYGON_INSTANCE));
  d.POS1 = create_virtual_array("POS1", 8);
  d.CHAIN1 = create_virtual_array("CHAIN1", 8);
  d.TEXT1 = create_virtual_array("TEXT1", sizeof(TEXT_INSTANCE));
  d.BOX1 = create_virtual_array("BOX1", sizeof(BOX_INSTANCE));
  // A zone record carries one bit per rule layer after its fixed head.
  // The layer bitmap has the geometry core's size (layer_bitmap_bytes).
  d.ZONES = create_virtual_array("ZONES", int(sizeof(ZONE_RECORD)) + std::max(layer_bitmap_bytes(), 1));
  for (int k = 0; k < 6; ++k) {
    d.ZZONES[k] = create_virtual_array(("ZZONES[" + std::to_string(k) + "]").c_str(), sizeof(ZONE_ZONE));
    d.SZONES[k] = create_virtual_array(("SZONES[" + std::to_string(k) + "]").c_str(), sizeof(ZONE_ZONE));
  }
  d.NAMED_NODES = create_virtual_array("NAMED_NODES", 24);
  d.TEXT_CONNECTIONS = create_virtual_array("TEXT_CONNECTIONS", 18);
  d.POLY_CONN = create_virtual_array("POLY_CONN", 8);
  d.NODE_CONN = create_virtual_array("NODE_CONN", 8);
  d.STAMP_CONN = create_virtual_array("STAMP_CONN", 8);
  d.PIN_NODES = d.program_kind == 1 ? create_virtual_array("PIN_NODES", 48) : 0;
  // docell tests the TAVO_NODES handle after the passes to decide whether node tables are made.
  if (run_options.node_info_file_2[0]) {
    d.TAVO_NODES = create_virtual_array("TAVO NODES", 12);
    d.TAVO_NODE_NUMBERS = create_virtual_array("TAVO NODE NUMBERS", 4);
  }
}

// Each call copies one record out of the store, so a scan over the list costs one read per action.
rf::Action action_at(int32_t k) {
  rf::Action a;
  get_item(loaded_rules.ACTIONS, k, &a, "docell--21");
  return a;
}

int32_t action_count() { return loaded_rules.ACTIONS ? number_of_items(loaded_rules.ACTIONS, "docell--20") : 0; }

// The first action of a pass, or -1.
int32_t first_action_of(int32_t pass) {
  // The list is sorted by pass, so the other actions of the pass follow directly after the index
  // returned.
  const int32_t n = action_count();
  for (int32_t k = 0; k < n; ++k)
    if (action_at(k).pass == pass) return k;
  return -1;
}

// Handle 0 stands for an array that was not created and counts as empty, which lets callers pass
// optional arrays without a test.
int32_t count_of(int32_t array) { return array ? number_of_items(array, "docell--7") : 0; }

void set_starts(CELL_RECORDS& c) {
  // The current length of each array becomes the cell's first index. If POLY1 holds 120 items now
  // and 150 after a pass, the cell has first 120 and count 30. An item added before this call
  // would fall outside the cell's range.
  const RunDriverState& d = driver;
  c.polygon_items.first[1] = count_of(d.POLY1), c.polygon_items.count[1] = 0;
  c.box_items.first[1] = count_of(d.BOX1), c.box_items.count[1] = 0;
  c.text_items.first[1] = count_of(d.TEXT1), c.text_items.count[1] = 0;
  c.zones.first = count_of(d.ZONES), c.zones.count = 0;
  for (int k = 1; k < 6; ++k) c.zz_zones[k].first = count_of(d.ZZONES[k]), c.zz_zones[k].count = 0;
  c.own_items = c.total_items = 0;
  // The entries go in pairs, first index at even places and count at odd ones; dopass2 fills in
  // the counts.
  c.conn_maps[0] = count_of(d.POLY_CONN), c.conn_maps[1] = 0;
  c.conn_maps[2] = count_of(d.NODE_CONN), c.conn_maps[3] = 0;
  c.conn_maps[4] = count_of(d.STAMP_CONN), c.conn_maps[5] = 0;
  c.pairs.first = count_of(input_pass.PAIRS), c.pairs.count = 0;
  c.connection_pairs.first = count_of(input_pass.CONN_PAIRS), c.connection_pairs.count = 0;
  c.editor_nodes.first = count_of(d.TAVO_NODES), c.editor_nodes.count = 0;
  c.devices[1] = -1;
}

// The device mask box of a device cell: a box item on the mask layer over
// the whole cell, and a zone record holding it.
void add_device_mask_box(CELL_RECORDS& c) {
  const int16_t layer = loaded_rules.parameters.device_mask_layer;
  // A cell without a definition number, or rules without a mask layer, get no box.
  if (c.definition_number == 0 || layer == 0) return;
  if (layer < 0) abort_run("Internal error docell--17");
  BOX_INSTANCE b{};
  b.header.layer = layer;
  b.header.polygon_number = b.header.connection_number = b.header.node_number = 1;
  b.header.carried_26 = c.cell_number;
  b.left = c.cell_box[0], b.right = c.cell_box[1], b.top = c.cell_box[2], b.bottom = c.cell_box[3];
  const int32_t at = add_item(driver.BOX1, &b, "docell--18");
  // The size of a zone record is known only at run time because of its layer bitmap, so the record
  // is built as raw zeroed bytes with the fixed head copied in front. Layer 19 then sets bit 3 of
  // byte 2 after the head.
  std::vector<uint8_t> raw(size_t(item_size(driver.ZONES, "docell--19")), 0);
  ZONE_RECORD head{};
  head.left = b.left, head.right = b.right, head.top = b.top, head.bottom = b.bottom;
  head.first_item = at;
  head.item_count = 1;
  std::memcpy(raw.data(), &head, sizeof head);
  // The layer's bit in the bitmap after the head.
  if (size_t(layer / 8) + sizeof head < raw.size()) raw[sizeof head + size_t(layer / 8)] |= uint8_t(1u << (layer % 8));
  add_item(driver.ZONES, raw.data(), "docell--19");
}

// Counts of the cell's pass results: the items added since its starts.
void take_counts(CELL_RECORDS& c) {
  // Counts are taken from the cell's starts and not from the last pass, so a call after each pass
  // gives the total over all passes so far.
  const RunDriverState& d = driver;
  c.zones.count = count_of(d.ZONES) - c.zones.first;
  c.polygon_items.count[1] = count_of(d.POLY1) - c.polygon_items.first[1];
  c.box_items.count[1] = count_of(d.BOX1) - c.box_items.first[1];
  c.text_items.count[1] = count_of(d.TEXT1) - c.text_items.first[1];
}

void set_cell_range(CELL_RECORDS& c) { setrange(c, driver.POLY1, driver.BOX1, driver.TEXT1); }

// A timer number of 0 or less, or a run without timers, makes this do nothing, so callers hand
// over what get_pass_timer returns untested.
void timer_on(int32_t t) {
  if (t > 0 && timers_exist()) start_timer(t);
}
void timer_off(int32_t t) {
  if (t > 0 && timers_exist()) stop_timer(t);
}

// The touch-group arrays of the cell, one per touch index of the rules.
void make_touch_groups() {
  for (size_t g = 0; g < rule_load.touch_counts.size(); ++g) {
    TouchCount& t = rule_load.touch_counts[g];
    if (t.opcode == 0) {
      // An entry without an opcode is accepted only in a checker run limited to part of the rules;
      // its group stays 0 and is passed over later. In other runs it is an internal error.
      const bool partial = run_options.checker_run && (run_options.pass_method == 2 ||
                                                       run_options.rule_subset_count > 0 ||
                                                       run_options.layer_argument_count > 0);
      if (!partial) abort_run("Internal error docell--13");
      t.group = 0;
      continue;
    }
    const std::string name = "touchgroup[" + std::to_string(g) + "]";
    // Items of kind 43 are single 4-byte integers, which do_geometry_pass sorts with
    // unique_sort_int_array. The 8-byte items of the other kinds would not fit that routine.
    t.group = create_virtual_array(name.c_str(), t.opcode == 43 ? 4 : 8);
    t.sorted = 0;
  }
}

void release_touch_groups() {
  // Counts down with the test before the decrement, so the body sees size - 1 to 0 and an empty
  // list is left at once without wrapping the unsigned index.
  for (size_t g = rule_load.touch_counts.size(); g-- > 0;) {
    TouchCount& t = rule_load.touch_counts[g];
    if (t.group) release_virtual_array(t.group, "docell--31");
    t.group = 0;
  }
}

// The pass timers of the detail timing options: timer b runs over the pass,
// b+1..b+4 take the swaps, sorts, filter and polygon work.
struct PassTimers {
  int32_t base = 0;
  bool stacked = false;
};

// A base of 0 in the result means that no timer was started, and stop_pass_timers then does
// nothing.
PassTimers start_pass_timers(int16_t type) {
  PassTimers t;
  if (!(run_options.detail_timers || run_options.stack_timers || run_options.extra_timers) || !timers_exist())
    return t;
  if (type == 1) t.base = 10;
  else if (type == 2) t.base = 30;
  else if (type == 4 || type == 5 || type == 16) t.base = 50;
  else abort_run("Internal error docell--24, pass_type=%d", int(type));
  t.stacked = run_options.stack_timers != 0;
  // The swap timer goes on before the pass timer, and stop_pass_timers takes them off in the
  // opposite order. A type 2 pass has base 30 and swap timer 31.
  if (t.stacked) {
    push_swap_stack_timer(t.base + 1);
    push_timer(t.base);
  } else {
    push_swap_timer(t.base + 1);
    start_timer(t.base);
  }
  return t;
}

// Takes the stacked flag from the start call and not from the options, so the stop always matches
// the kind of start.
void stop_pass_timers(const PassTimers& t) {
  if (!t.base) return;
  if (t.stacked) {
    pop_timer(t.base);
    pop_swap_stack_timer();
  } else {
    stop_timer(t.base);
    pop_swap_timer();
  }
}

}  // namespace

bool wants_pass_display(int32_t pass, int32_t cell);

namespace {

// Whether, with pass 1 of the cell done, nothing reads the input boxes (BOX0)
// again.  Pass 1 reads a cell's own input; the later passes read what pass 1
// made (BOX1).  The input is read after that:
// - by the cells that run their passes later (their own input, and that of
//   the flattened cells they read in), so the cell must be the last to run;
// - in a cell that places cells, by the later passes' panel grid and panel
//   cache (the placements' lattice and the cell's own figures);
// - by the widening of the cell box for bloated layers at the end of every
//   pass (slice method 1, the extractor's);
// - by the partial dumps (SHOWBOX= with SHOWPASS=) after the later passes.
bool input_boxes_done_with(const CELL_RECORDS& c) {
  // After a release the answer stays false, which keeps the array from being released twice.
  if (!input_pass.BOX0 || input_pass.boxes_released) return false;
  if (cell_driver.last_cell_to_run < 0 || c.cell_number != cell_driver.last_cell_to_run) return false;
  if (c.subcells.count != 0 || driver.slice_method == 1) return false;
  // The search starts at pass 2 because docell writes the dumps of pass 1 before it asks for the
  // release.
  if (run_wide.show_box_count != 0)
    for (int32_t j = 2; j < kFlagEntries; ++j)
      if (run_options.show_pass[j]) return false;
  return true;
}

// Gives BOX0 back to the store when nothing reads it again: on a flat
// layout it is as large as all the boxes made from it.
void release_input_boxes(const CELL_RECORDS& c) {
  if (!input_boxes_done_with(c)) return;
  release_virtual_array(input_pass.BOX0, "docell--35");
  // Clearing the handle and setting the flag go together: the handle alone would not tell a
  // released array from one that was not created.
  input_pass.BOX0 = 0;
  input_pass.boxes_released = true;
  release_own_index(c.cell_number);
}

}  // namespace

namespace {

// The SHOWPASS= and SUMMPASS= dumps after pass j of the cell.
void pass_dumps(const CELL_RECORDS& c, int32_t j) {
  const bool top = c.cell_number == driver.top_cell;
  const std::string name = get_cell_name(c.cell_number);
  if (wants_pass_display(j, c.cell_number)) {
    const int detail = run_options.pass_dump_detail;
    if (run_wide.show_box_count == 0) {
      // Cell number -1 selects the whole chip. The top cell gets that form whatever its flag, the
      // other cells only with flag 3.
      if (top || run_options.show_pass[j] == 3)
        print_pass_cells(1, -1, format_text("Chip after pass %d for cell %s", int(j), name.c_str()), detail);
      else
        print_pass_cells(1, c.cell_number, format_text("Cell %s after pass %d", name.c_str(), int(j)), detail);
    } else {
      show_filter f = run_show_filter();
      f.node_count = 0;
      partial_print(0, c.cell_number, detail, f, format_text("Pass %d partial cell %s", int(j), name.c_str()));
      if (run_wide.show_node_count > 0)
        print_node_connections(c, run_wide.show_nodes, run_wide.show_node_count,
                               format_text("Pass %d partial cross cell nodes, cell %s", int(j), name.c_str()));
    }
  }
  // The range test guards the table index. Flag 1 prints for the top cell only, 2 for each cell
  // with its own figures, and 3 for the whole chip after each cell.
  if (j >= 0 && j <= 31 && run_options.summ_pass[j] && (run_options.summ_pass[j] >= 2 || top)) {
    if (top || run_options.summ_pass[j] == 3)
      print_pass_summary(1, -1, format_text("Chip after pass %d for cell %s", int(j), name.c_str()));
    else
      print_pass_summary(1, c.cell_number, format_text("Cell %s after pass %d", name.c_str(), int(j)));
  }
}

}  // namespace

bool wants_pass_display(int32_t pass, int32_t cell) {
  // The flag table is indexed by pass, so passes outside 0..31 have no display. Flag 1 is limited
  // to the top cell; 2 and above hold for any cell.
  if (pass > 31 || pass < 0) return false;
  const uint8_t flag = run_options.show_pass[pass];
  return flag != 0 && (flag >= 2 || cell == driver.top_cell);
}

int16_t pass_type_of(int32_t pass) {
  const int32_t first = first_action_of(pass);
  // Pass 1 runs even without an action of its own, as a plain geometry pass. Any other pass number
  // without actions is an internal error.
  if (first < 0) {
    if (pass != 1) abort_run("Internal error docell--22");
    return 1;
  }
  // Type 2 is returned as it stands and is not mixed with the types of later actions. Otherwise
  // the types are bits that add up: actions of type 1 and 4 make a pass of type 5. Pass 1 starts
  // from 1 whatever its first action says.
  int16_t type = pass == 1 ? 1 : action_at(first).action_pass_type;
  if (type == 2) return type;
  const int32_t n = action_count();
  for (int32_t k = first + 1; k < n; ++k) {
    const rf::Action a = action_at(k);
    if (a.pass > pass) break;
    type = int16_t(type | a.action_pass_type);
  }
  return type;
}

// Numbers the items of one set, 0 for the input and 1 for the pass results, from start + 1 on:
// polygons, then boxes, then texts, leaving out those already numbered. With start 0 the
// placements then get blocks as large as the placed cells' totals. Three polygons, two boxes and a
// placement of a 10-item cell give 1..3, 4..5 and a block from base 5 to 15. The return value 15
// is the start for the next call.
int32_t countite(CELL_RECORDS& c, int set, int32_t start, int32_t polygons_numbered, int32_t boxes_numbered,
                 int32_t texts_numbered) {
  int32_t n = start;
  // The estimate for the input takes four vertices per box, the position count of each polygon and
  // the estimates of the placed cells. Two boxes and a polygon of 5 positions give 13.
  if (set == 0) c.vertex_estimate = 4 * c.box_items.count[0];
  const RunDriverState& d = driver;
  const int32_t polys = set == 0 ? input_pass.POLY0 : d.POLY1;
  const int32_t boxes = set == 0 ? input_boxes(c.box_items.count[0], "countite--2") : d.BOX1;
  const int32_t texts = set == 0 ? input_pass.TEXT0 : d.TEXT1;
  // Each item is numbered where it lies in the store, a page run at a time.
  auto number = [&]<class T>(int32_t array, ItemSets& items, int32_t done, bool vertices) {
    const int32_t m = items.count[set] - done;
    if (m <= 0 || !array) return;
    // Set by the first items only; later passes extend the range by moving last_number.
    if (items.first_number[set] == 0) items.first_number[set] = n + 1;
    const int32_t numbered = each_run<T>(array, items.first[set] + done, m, 1, "countite--2",
                                         [&](T* run, int32_t got, int32_t) {
      // The run works on a local counter that goes back to n at its end, so the numbering
      // continues unbroken from one page run to the next.
      int32_t number = n;
      int64_t positions = 0;
      for (int32_t i = 0; i < got; ++i) {
        // Copied out and back: the packed header's fields may stand unaligned.
        auto* item = reinterpret_cast<unsigned char*>(run + i);
        ++number;
        POLYGON_HEADER h;
        std::memcpy(&h, item, sizeof h);
        h.polygon_number = h.connection_number = h.node_number = number;
        std::memcpy(item, &h, sizeof h);
        if (vertices) {
          POLYGON_INSTANCE p;
          std::memcpy(&p, item, sizeof p);
          positions += p.position_count;
        }
      }
      n = number;
      c.own_items += got, c.total_items += got;
      c.vertex_estimate += decltype(c.vertex_estimate)(positions);
    });
    // Fewer items visited than expected would leave some without a number, so the run stops.
    if (numbered != m) abort_run("Internal error countite--2");
    items.last_number[set] = n;
  };
  // The item type cannot be deduced from the arguments, so the lambda's call operator is named
  // with its template argument. The order of these three calls fixes the order of the numbers.
  number.template operator()<POLYGON_INSTANCE>(polys, c.polygon_items, polygons_numbered, set == 0);
  number.template operator()<BOX_INSTANCE>(boxes, c.box_items, boxes_numbered, false);
  number.template operator()<TEXT_INSTANCE>(texts, c.text_items, texts_numbered, false);
  // Placements get their blocks once, in the call that begins the numbering. Later calls start
  // after those blocks and leave them alone.
  if (start == 0) {
    // The placed cells' records do not change here: the record of the cell
    // placed last is read once for the run of its placements.
    CELL_RECORDS placed;
    int32_t placed_cell = -1;
    for (int32_t k = 0; k < c.subcells.count; ++k) {
      SUBCELL_INSTANCE s;
      get_item(input_pass.SUB0, c.subcells.first + k, &s, "countite--3");
      s.number_base = n;
      if (placed_cell < 0 || s.cell != placed_cell) {
        placed = get_cell_record(s.cell, "countite--4");
        placed_cell = s.cell;
      }
      // A placed cell of a higher level has not been run yet, so its total would not be final.
      if (c.level < placed.level) abort_run("Internal error countite--10");
      if (set == 0) c.vertex_estimate += placed.vertex_estimate;
      c.total_items += placed.total_items;
      n += placed.total_items;
      // number_base and number_after enclose the block: the numbers of the placement are base + 1
      // to after, and an empty cell gives two equal values.
      s.number_after = n;
      set_item(input_pass.SUB0, c.subcells.first + k, &s, "countite--5");
    }
  }
  c.numbering = n;
  set_cell_record(c, "countite--6");
  return n;
}

// Items must be 4 bytes long. The whole list is read into memory, sorted, made single and moved
// back over the old contents: 7, 3, 7, 1 becomes 1, 3, 7. An empty array is left as it is.
void unique_sort_int_array(int32_t& array) {
  const int32_t n = number_of_items(array, "unique_sort--1");
  if (n == 0) return;
  std::vector<int32_t> v(static_cast<size_t>(n));
  get_items(array, 0, n, v.data(), int32_t(v.size() * 4), "unique_sort--2");
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  const int32_t list = create_virtual_array("TEMP LIST", 4);
  add_items(list, int32_t(v.size()), v.data(), "unique_sort--3");
  move_virtual_array(array, list, "unique_sort--4");
}

void do_geometry_pass(CELL_RECORDS& c) {
  const int16_t type = driver.pass_type;
  if (console.escape_pressed) return;
  // A pass of error checks alone runs on the top cell only. Type 5, which also makes geometry,
  // runs on each cell that comes here.
  if (type == 4 && c.cell_number != driver.top_cell) return;
  const ProgramHooks& h = program_hooks();
  const int32_t pass = driver.current_pass;
  const int32_t pass_timer = get_pass_timer(pass, 0);
  timer_on(pass_timer);
  // Bit 4 marks error checks, so the hooks to start and end them are required for types such as 4
  // and 5.
  if (type & 4) {
    if (!h.start_error_check) abort_run("Attempt error check start on cell %s\n", get_cell_name(c.cell_number));
    h.start_error_check();
  }
  if (!loaded_rules.layers.empty() && layer_status_entries() > 0) setneed(pass);
  CellDriverState& s = cell_driver;
  driver.bloat_layers.assign(size_t(std::max(layer_count(), 1)) + 1, 0);
  // The larger of the two counts plus one, so that both an operation number and an action index
  // fit as subscripts of the repass flags.
  const size_t actions = size_t(std::max<int32_t>(rule_load.largest_operation, action_count())) + 1;
  s.repass_layers.assign(5001, 0);
  s.must_repass_action.assign(actions, 0);
  s.repass_action.assign(actions, 0);
  driver.repass_number = 0;
  s.deferred_figures.clear();
  s.repass_figures.clear();
  s.pass_windows.clear();
  s.inter_panel_devices = create_virtual_array("INTER PANEL DEVICES", 4);
  // Kept to see at the end whether this pass added zone records that still have to be filed.
  const int32_t zones_before = count_of(driver.ZONES);
  if (s.runners.run_panel_grid) s.runners.run_panel_grid(c, pass, 1, 0, nullptr);
  // The zone grid follows the panel grid of the pass again, and the pair
  // lists of kind 43 are kept sorted and single.
  rebuild_cell_zones(c, 1, "dopass1--11");
  // The entries are const here while the sort takes its handle by reference, hence the copy of the
  // handle.
  for (const TouchCount& t : rule_load.touch_counts)
    if (t.opcode == 43 && t.group) {
      int32_t group = t.group;
      unique_sort_int_array(group);
    }
  // Repasses take the figures that panel edges cut, until no panel cuts
  // one.  Each round must leave fewer of them than the one before, or the
  // repasses would never end.
  int32_t previous = 2147483647;
  // Each round turns what the grid left behind into the input of the next run and gives the grid
  // empty lists to fill. The loop ends when a run adds no figure to the new list.
  while (number_of_items(s.inter_panel_devices, "dopass1--12") > 0) {
    show_progress("Checking panel overlaps");
    unique_sort_int_array(s.inter_panel_devices);
    const int32_t old = s.inter_panel_devices;
    // Counted after duplicates are gone, since one figure may be listed several times. A fall from
    // 40 to 12 goes on; 12 followed by 12 stops the run.
    const int32_t distinct = number_of_items(old, "dopass1--13");
    if (distinct >= previous) {
      print_log_and_console(
          "Repass %d of pass %d left %d figures cut by panel edges, no fewer than the %d before it; the figures "
          "across panel edges cannot be finished.\n",
          int(driver.repass_number), int(pass), int(distinct), int(previous));
      abort_run("Insuffecient memory for cross-panel devices.");
    }
    previous = distinct;
    s.inter_panel_devices = create_virtual_array("INTER PANEL DEVICES", 4);
    // The marks of the last run become the actions to repeat, then the marks are cleared for the
    // run to come. In the other order nothing would be repeated.
    s.repass_action = s.must_repass_action;
    std::fill(s.must_repass_action.begin(), s.must_repass_action.end(), 0);
    s.repass_figures.swap(s.deferred_figures);
    s.deferred_figures.clear();
    std::sort(s.repass_figures.begin(), s.repass_figures.end());
    s.repass_figures.erase(std::unique(s.repass_figures.begin(), s.repass_figures.end()), s.repass_figures.end());
    // The grid gets a copy, so a change to repass_layers during the run does not alter the list it
    // works from.
    const std::vector<uint8_t> layers = s.repass_layers;
    ++driver.repass_number;
    const int32_t repass_timer = get_pass_timer(pass, driver.repass_number);
    timer_on(repass_timer);
    if (s.runners.run_panel_grid) s.runners.run_panel_grid(c, pass, 1, old, layers.data());
    // The old list is the grid's input and may go only after the run has returned.
    release_virtual_array(old, "dopass1--14");
    timer_off(repass_timer);
  }
  driver.repass_number = 0;
  s.deferred_figures.clear();
  s.repass_figures.clear();
  s.pass_windows.clear();
  show_progress("Pass wrap up.");
  release_virtual_array(s.inter_panel_devices, "dopass1--15");
  s.inter_panel_devices = 0;
  if (extents_table(c.extents_now)) extent(c, 1, driver.POLY1, driver.BOX1, "dopass1--16");
  if (type & 4) {
    show_progress("Error pass wrap up.");
    if (!h.end_error_check) abort_run("Attempt error check end on cell %s\n", get_cell_name(c.cell_number));
    h.end_error_check();
  }
  show_progress("Pass wrap up.");
  // Counts and record are stored before record_cell_layers, which works by cell number; the copy
  // is read again afterwards so that the next store does not undo its changes.
  take_counts(c);
  set_cell_record(c, "dopass1--17");
  if (!(run_options.checker_run && run_options.pass_method == 2) && loaded_rules.layers.size() > 1) {
    record_cell_layers(c.cell_number, 1);
    c = get_cell_record(c.cell_number, "dopass1--22");
  }
  fixext(c, false);
  set_cell_record(c, "dopass1--23");
  // True means the stored cell box has changed: the working copy is out of date, and the zones
  // built on the old box have to be made again.
  if (widen_cell_box_for_bloat(c.cell_number)) {
    show_progress("Changing subcell boundries.");
    c = get_cell_record(c.cell_number, "dopass1--24");
    rebuild_cell_zones(c, 1, "dopass1--25");
  }
  show_progress("Pass wrap up.");
  // Zone records made in this pass are filed into the cell's zone pyramid.
  if (count_of(driver.ZONES) != zones_before) {
    // Each record is read and written at its full run-time size, so the layer bitmap behind the
    // head survives. Only own_index changes, to the record's place in the shared array and not
    // within the cell.
    std::vector<uint8_t> raw(size_t(item_size(driver.ZONES, "dopass1--18")));
    for (int32_t k = 0; k < c.zones.count; ++k) {
      const int32_t at = c.zones.first + k;
      get_item(driver.ZONES, at, raw.data(), "dopass1--18");
      std::memcpy(raw.data() + offsetof(ZONE_RECORD, own_index), &at, 4);
      set_item(driver.ZONES, at, raw.data(), "dopass1--19");
    }
    rebuild_cell_zones(c, 0, "dopass1--20");
  }
  if (extents_table(c.extents_now)) extent(c, 1, driver.POLY1, driver.BOX1, "dopass1--21");
  if (h.check_fills) h.check_fills();
  timer_off(pass_timer);
}

// Builds the connections of a cell. The layer arrays and the cross-layer pairs must exist before
// the panel grid runs in mode 2 and last until connect_whole_chip has returned; both are released
// at the end of the pass.
void dopass2(CELL_RECORDS& c) {
  if (console.escape_pressed) return;
  CellDriverState& s = cell_driver;
  const int32_t pass = driver.current_pass;
  const int32_t pass_timer = get_pass_timer(pass, 0);
  timer_on(pass_timer);
  if (!loaded_rules.layers.empty() && layer_status_entries() > 0) setneed(pass);
  // The connection arrays of the connected layers and the cross-layer pairs.
  const int layers = layer_count();
  // Indexed by layer number. A 0 marks a layer that takes no part in connections, and the release
  // loop passes over it.
  s.connect_arrays.assign(size_t(std::max(layers, 1)), 0);
  for (int l = 1; l < layers; ++l) {
    if (loaded_rules.layers[size_t(l)].needs[2] != 2) continue;
    s.connect_arrays[size_t(l)] = create_layer_array(l, "CONNECT_", 8, 0, "dopass2--3");
    set_write_as_added(s.connect_arrays[size_t(l)], "dopass2--4");
  }
  s.cross_layer = create_virtual_array("CROSS_LAYER", 8);
  set_write_as_added(s.cross_layer, "dopass2--5");
  if (s.runners.run_panel_grid) s.runners.run_panel_grid(c, pass, 2, 0, nullptr);
  release_zone_indexes();
  if (s.runners.connect_whole_chip) s.runners.connect_whole_chip();
  show_progress("Pass wrap up.");
  for (int32_t& a : s.connect_arrays)
    if (a) release_virtual_array_and_clear(&a, "dopass2--6");
  s.connect_arrays.clear();
  if (s.cross_layer) release_virtual_array_and_clear(&s.cross_layer, "dopass2--7");
  const RunDriverState& d = driver;
  c.conn_maps[1] = count_of(d.POLY_CONN) - c.conn_maps[0];
  c.conn_maps[3] = count_of(d.NODE_CONN) - c.conn_maps[2];
  c.conn_maps[5] = count_of(d.STAMP_CONN) - c.conn_maps[4];
  // The count is taken twice because clnpairs may shorten the list. It is given the cell's first
  // index, so the pairs of earlier cells stay out of the work.
  c.pairs.count = count_of(input_pass.PAIRS) - c.pairs.first;
  if (c.pairs.count > 0) {
    clnpairs(input_pass.PAIRS, c.pairs.first);
    c.pairs.count = count_of(input_pass.PAIRS) - c.pairs.first;
  }
  c.connection_pairs.count = count_of(input_pass.CONN_PAIRS) - c.connection_pairs.first;
  if (c.connection_pairs.count > 0) {
    clnpairs(input_pass.CONN_PAIRS, c.connection_pairs.first);
    c.connection_pairs.count = count_of(input_pass.CONN_PAIRS) - c.connection_pairs.first;
  }
  set_cell_record(c, "dopass2--13");
  timer_off(pass_timer);
}

// Runs the passes of one cell and closes its results. The steps before the loop fix the cell's
// starts, create its touch groups and open its circuit in the extractor; the steps after it undo
// or complete these.
void docell(CELL_RECORDS& c) {
  const ProgramHooks& h = program_hooks();
  const bool extractor = driver.program_kind == 1;
  if (run_options.log_cells) print_log("Start cell %s\n", get_cell_name(c.cell_number));
  if (run_options.hierarchical_output) set_cmd_cell(c.cell_number);
  driver.current_cell = c.cell_number;
  // A DEBCELL= cell (without DEBACT= rules) has its debug output in the log.
  bool debug_cell = false;
  if (run_options.debug_rule_count == 0)
    for (int k = 0; k < run_options.debug_cell_count && !debug_cell; ++k)
      debug_cell = run_options.debug_cells[k] == c.cell_number;
  if (debug_cell) set_debug_stream(run.log_stream, "docell--3");
  // A cell with no input and no placements has nothing to run, unless the rules hold a fill
  // action. The debug stream must be switched off on this way out too.
  if (c.polygon_items.count[0] == 0 && c.box_items.count[0] == 0 && c.text_items.count[0] == 0 &&
      c.subcells.count == 0 && !loaded_rules.fill_action_present) {
    if (debug_cell) set_debug_stream(0, "docell--4");
    return;
  }
  if (run_options.debug[1] > 0) {
    print_log("\n\n--------------------Starting cell %s[%ld]\n", get_cell_name(c.cell_number), long(c.cell_number));
    if (run_options.debug[1] >= 2)
      print_console("\n\n--------------------Starting cell %s[%ld]\n", get_cell_name(c.cell_number),
                    long(c.cell_number));
  }
  if (h.start_stamp_errors) h.start_stamp_errors();
  rebuild_cell_zones(c, 1, "docell--6");
  set_starts(c);
  set_cell_record(c, "docell--7");
  make_touch_groups();
  set_output_figure_number(1);
  if (extractor) {
    if (!h.start_cell_circuit) abort_run("Internal error docell--9, no start_cell_circuit");
    h.start_cell_circuit(c.cell_number);
    c = get_cell_record(c.cell_number, "docell--10");
  }
  // Comes after set_starts, so that the box and its zone count as results of this cell.
  add_device_mask_box(c);
  // The pass results are numbered afresh: the first numbering gives the
  // instances their blocks again, now as large as the placed cells' results.
  int32_t last_number = 0;
  int32_t test_stop = 0;
  for (int32_t j = 1; j <= loaded_rules.pass_count; ++j) {
    // A last_pass of 0 sets no limit.
    if (run_options.last_pass > 0 && j > run_options.last_pass) break;
    driver.current_pass = j;
    panel.done_fraction = panel.done_since_failure = 0;
    panel.panel_time_ms = 0;
    if (run_options.long_case)
      show_progress(format_text("Start cell %s pass %d.", get_cell_name(c.cell_number), int(j)));
    driver.pass_type = pass_type_of(j);
    const int16_t type = driver.pass_type;
    const bool debug_pass = j < 31 && run_options.deb_pass[j] && !debug_cell;
    if (debug_pass) set_debug_stream(run.log_stream, "docell--23");
    const PassTimers timers = start_pass_timers(type);
    // The mask 13 covers bits 1, 4 and 8. Type 5 is a geometry pass by it, while 2 and 16 share no
    // bit with it and go to their own branches.
    if (type & 13) {
      do_geometry_pass(c);
      // The counts numbered before are handed over so that only new items get numbers. If pass 1
      // left 100 boxes and pass 2 brings them to 130, the second call numbers the last 30, after
      // the highest number given so far.
      last_number = countite(c, 1, last_number, c.numbered[0], c.numbered[1], c.numbered[2]);
      c.numbered[0] = c.polygon_items.count[1];
      c.numbered[1] = c.box_items.count[1];
      c.numbered[2] = c.text_items.count[1];
      set_cell_record(c, "docell--25");
      clear_layers();
    } else if (type == 2) {
      dopass2(c);
    } else if (type == 16) {
      if (!h.do_antenna_pass) abort_run("Intenal error dummy do_antenna_pass");
      h.do_antenna_pass(action_at(first_action_of(j)));
    } else {
      abort_run("Internal error docell--26, pass %d=%d", int(j), int(type));
    }
    stop_pass_timers(timers);
    if (debug_pass) set_debug_stream(0, "docell--33");
    // The cell's named nodes: the program appends them after the last pass.
    c.named_nodes.first = count_of(driver.NAMED_NODES);
    c.named_nodes.count = 0;
    set_cell_record(c, "docell--32");
    if (run_options.debug[8] > 0 && c.cell_number == driver.top_cell)
      list_virtual_arrays(run.log_stream, 0, format_text("At end of pass %d", int(j)));
    pass_dumps(c, j);
    // Leaves the loop without the cell wrap-up; the run is ended further down, after the groups
    // and the error file are dealt with.
    if (run_options.stop_pass == j && run_options.stop_cell == c.cell_number) {
      print_log_and_console("Test stop after pass %d.\n", int(j));
      test_stop = j;
      break;
    }
    // Comes after the dumps of pass 1, which may still print the input boxes.
    if (j == 1) release_input_boxes(c);
  }
  if (!test_stop) {
    driver.current_pass = 0;
    show_progress("Cell wrap up.");
    set_cell_range(c);
    set_cell_record(c, "docell--27");
    if (extractor) {
      if (!h.close_cell_circuit) abort_run("Internal error docell--28, no close_cell_circuit");
      h.close_cell_circuit(c.cell_number);
      c = get_cell_record(c.cell_number, "docell--28");
    }
  }
  release_touch_groups();
  if (h.report_stamp_errors) h.report_stamp_errors();
  if (h.close_error_file) h.close_error_file();
  // Stored after the circuit has been closed and the record read back, as an earlier mark would be
  // overwritten by that read.
  c.done = 1;
  set_cell_record(c, "docell--29");
  if (driver.TAVO_NODES) {
    if (!h.tabulate_tavo_numbers_and_nodes) abort_run("Internal error docell--16, no node tables");
    h.tabulate_tavo_numbers_and_nodes(c.cell_number, driver.TAVO_NODES, driver.TAVO_NODE_NUMBERS);
    // The first index was taken in set_starts before any pass, so the difference is what was
    // tabulated for this cell.
    c.editor_nodes.count = count_of(driver.TAVO_NODES) - c.editor_nodes.first;
    set_cell_record(c, "docell--30");
  }
  if (debug_cell) set_debug_stream(0, "docell--34");
  // The stop is delayed to this point so that the record is stored and the error file closed
  // first.
  if (test_stop) {
    run.short_crash_report = 1;
    abort_run("Test stop after pass %d", int(test_stop));
  }
  if (run_options.hierarchical_output) end_cmd_cell();
}

// Creates the shared arrays, finds the cell that will run last and then goes through the levels
// from 0 up, scanning the whole cell table once per level.
void process_cells() {
  create_work_arrays();
  forget_side_edges();
  const int32_t n = number_of_items(input_pass.CELLS, "process_cells--1");
  // The cell run last: the one of the highest level that runs its passes,
  // the last of its level in the table.
  cell_driver.last_cell_to_run = -1;
  for (int32_t k = 0, level = -1; k < n; ++k) {
    const CELL_RECORDS c = get_cell_record(k, "process_cells--10");
    // Ties replace the earlier choice: levels 0, 2, 1, 2 make the fourth cell the last, which
    // agrees with the order of the run below. Ungrouped cells run no passes and do not qualify.
    if (c.cell_number < 0 || is_cell_ungrouped(c.cell_number) || c.level < level) continue;
    level = c.level;
    cell_driver.last_cell_to_run = c.cell_number;
  }
  int32_t level = -1, done = 0, serial = 0;
  while (done < n) {
    ++level;
    for (int32_t k = 0; k < n; ++k) {
      CELL_RECORDS c = get_cell_record(k, "process_cells--2");
      if (c.level != level) continue;
      // Records with a negative cell number are counted too, or done would not reach n and the
      // loop would go on.
      ++done;
      if (c.cell_number < 0) continue;
      c.serial = ++serial;
      if (is_cell_ungrouped(c.cell_number)) {
        // Read into its parents: no passes of its own.
        set_cell_record(c, "process_cells--3");
        rebuild_cell_zones(c, 1, "process_cells--4");
        // Its parents reserve blocks for what it holds after the passes: the
        // input pass's count of its items does not carry over.
        c.own_items = c.total_items = 0;
        // Start 0 gives the placements new blocks and adds up the totals of the placed cells, so
        // parents reserve room for what lies beneath this cell.
        countite(c, 1, 0, 0, 0, 0);
        set_cell_range(c);
        set_cell_record(c, "process_cells--5");
        if (loaded_rules.layers.size() > 1) record_cell_layers(c.cell_number, 1);
        if (driver.program_kind == 1) {
          if (!program_hooks().skip_cell_circuit) abort_run("Internal error process_cells--9, no skip_cell_circuit");
          program_hooks().skip_cell_circuit(c.cell_number);
        }
      } else {
        // Stores the new serial number first, because docell calls routines that fetch the record
        // by cell number. The store after docell keeps the record of a cell that returned early as
        // well.
        set_cell_record(c, "process_cells--6");
        docell(c);
        set_cell_record(c, "process_cells--7");
      }
      driver.last_cell_index = k;
    }
    // Levels 0 to 255 are valid. A cell outside that range is not met by the scans, and this test
    // ends a search that would otherwise not finish.
    if (level > 255) abort_run("Internal error process_cells--8");
  }
  driver.current_pass = 0;
}

void reset_cell_driver() { cell_driver = CellDriverState{}; }

}  // namespace engine
