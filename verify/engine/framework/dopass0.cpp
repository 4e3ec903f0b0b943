/*
 * Reads one or two packed designs into the cell table and the input arrays, fixing the scales on
 * the way. do_input_pass drives the work: the cell headers are entered first, because the largest
 * coordinate of their boxes decides the scale; then the table is sorted and renumbered; then the
 * figures are read, by rising level within each file. Slot numbers, offset by a base for each
 * file, become table indexes through REINDEX_CELLS, which is released at the end of the pass. The
 * steps share input_pass and driver, so their order matters.
 */
#include "verify/engine/framework/dopass0.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/packfile.h"
#include "platform/files.h"
#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cells.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/initread.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/netlist_files.h"
#include "verify/engine/framework/readtavo.h"
#include "verify/engine/framework/extents.h"
#include "verify/engine/framework/remempty.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/framework/scales.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;
namespace pk = formats::packfile;

namespace {

// One opened design. The PackFile is owned here and stays open until do_input_pass returns, since
// the headers are read first and the figures much later through the plain pointer handed to
// ReadSource.
struct DesignFile {
  std::unique_ptr<pk::PackFile> file;
  // Zero for the first file, and the slot count of the first file for the second: when the first
  // has 5 slots, slot 2 of the second becomes number 7.
  int32_t base = 0;
  // reindex_cells replaces this number by the cell's index in CELLS, so the meaning of the field
  // changes there.
  int32_t top = 0;  // top slot plus base
};

// Opens a design and checks its header. Index 0 sets the tick size of the run and the other file
// must agree with it, because both share one set of scales; the first file therefore has to be
// opened first.
std::unique_ptr<pk::PackFile> open_packed_design(const char* name, int index) {
  std::unique_ptr<pk::PackFile> f;
  // A failure of the reader becomes an ordinary abort that carries the reader's own message.
  try {
    f = std::make_unique<pk::PackFile>(name);
  } catch (const std::exception& e) {
    abort_run("%s", e.what());
  }
  const pk::Header& h = f->header();
  if (h.flags & pk::kFlagLimitBox) print_log("*********%s includes only part of the cell area.\n", name);
  if (index == 0) {
    input_pass.ticks_per_unit = h.ticks_per_unit;
  } else if (h.ticks_per_unit != input_pass.ticks_per_unit) {
    abort_run("Attempt to run DRC on cells with incompatable scales.");
  }
  // choose_scales divides by this number, so zero must not get past here.
  if (input_pass.ticks_per_unit <= 0) abort_run("The file %s is not a valid TAVO-to-DRC file.\n", name);
  // With clean_cell_table set the main cell must sit in slot 0. reindex_cells repeats the demand
  // on the renumbered table and also refuses gaps.
  if (run_options.clean_cell_table && h.top_cell != 0)
    abort_run("The cell table is not the current version.\nThe main top_cell_no is %d\n", int(h.top_cell));
  // The range tests stand before the table access, so a bad slot number is not used as an index.
  // The slot must also be in use.
  if (h.top_cell < 0 || h.top_cell >= int32_t(f->cells().size()) || !f->cells()[size_t(h.top_cell)].used)
    abort_run("The file %s is not a valid TAVO-to-DRC file.\n", name);
  return f;
}

// Finds, to within one tick, the smallest tolerance at which the limit returned by compute_scales
// reaches largest. The tolerance doubles from one tick until it passes; then the interval between
// the last failure and the first success is halved until it is no wider than a tick. With one tick
// per unit, if 2 fails and 4 passes, 3 is tried, and the answer is 3 or 4.
void choose_scales(int64_t largest) {
  const double first = 1.0 / input_pass.ticks_per_unit;
  double passing = first;
  if (compute_scales(first, nullptr, nullptr, nullptr, nullptr, nullptr) < largest) {
    double failing = first;
    passing = first * 2;
    while (compute_scales(passing, nullptr, nullptr, nullptr, nullptr, nullptr) < largest) {
      // The coarsest scale splits a tick into four units; a design beyond it
      // cannot be held in 32-bit internal coordinates at all.
      if (passing > 16.0 / input_pass.ticks_per_unit)
        abort_run("The design is too large for this program: a coordinate of %s database units does not fit.",
                  format_int64_commas(largest));
      failing = passing;
      passing *= 2;
    }
    while (passing - failing > first) {
      const double middle = (passing + failing) / 2;
      if (compute_scales(middle, nullptr, nullptr, nullptr, nullptr, nullptr) >= largest) passing = middle;
      else failing = middle;
    }
  }
  int32_t units = 0;
  double effective = 0;
  // The search used just the returned limit; the scales themselves are fetched once, for the
  // tolerance that was settled on.
  compute_scales(passing, &units, nullptr, &effective, &input_pass.input_scale, &input_pass.output_scale);
  input_pass.drc_units_per_tick = units;
  // A large chip splits a tick into fewer internal units, but every tick
  // still is a whole number of them: the figures stay exact, and the
  // tolerance of the filter stays one tick.
  input_pass.tolerance = first;
  // One tick expressed in internal units; adding 0.5 before the cast rounds it to the nearest
  // whole number.
  const int32_t t = int32_t(input_pass.input_scale * first + 0.5);
  set_filter_tolerance(t);
  if (t <= 0) abort_run("Internal error dopass0--18");
  input_pass.smooth_tolerance = t;
  if (run_options.show_scales) {
    print_log("Final scales:\n");
    print_log("tolerance=%lg\n", input_pass.tolerance);
    print_log("TAVO ticks_per_unit=%d\n", int(input_pass.ticks_per_unit));
    print_log("drc_units_per_tick = %s\n", format_long_commas(input_pass.drc_units_per_tick));
    print_log("input_scale=%lg\noutput_scale=%lg\n", input_pass.input_scale, input_pass.output_scale);
    print_log("smooth_tolerance = %lg (internal ticks=%d)\n", input_pass.tolerance, int(input_pass.smooth_tolerance));
  }
}

// Looks up the requested names, ignoring case, among the rule layers from entry 1 on. The banner
// comes once, before the first unknown name, and the question once, after the whole list; an
// answer other than Y cancels the run.
void check_show_layers() {
  bool missing = false;
  for (int k = 0; k < run_options.show_layer_count; ++k) {
    const char* name = run_wide.show_layer_names[k];
    bool found = false;
    for (int l = 1; l < layer_count() && !found; ++l)
      found = strcasecmp(formats::rulefile::layer_name(loaded_rules.layers[size_t(l)]).c_str(), name) == 0;
    if (!found) {
      if (!missing) print_warning_banner(nullptr);
      missing = true;
      print_log_and_console("You requested printout of non-existant layer %s\n", name);
    }
  }
  if (missing && ask_choice("Do you want to proceed anyway(`Y/`N)", "YN", 'N') != 'Y') abort_run("Run canceled.");
  run_options.show_layer_count = 0;
}

// Makes cell_number equal to the index in CELLS and builds the map from old numbers: item i of
// REINDEX_CELLS holds i and the new index, or i and -1 for an unused slot. Cells numbered 0, 2 and
// 3 give (0,0), (1,-1), (2,1) and (3,2). CELLS must already be sorted by cell_number. The top of
// each file is translated at the end.
void reindex_cells(std::vector<DesignFile>& files) {
  const int32_t n = number_of_items(input_pass.CELLS, "dopass0--2");
  input_pass.REINDEX_CELLS = create_virtual_array("REINDEX_CELLS", 8);
  int32_t expected = 0;
  for (int32_t k = 0; k < n; ++k) {
    CELL_RECORDS r = get_cell_record(k, "dopass0--4");
    // expected is one past the last number seen, so a duplicate or a number out of order is caught
    // here.
    if (r.cell_number < expected) abort_run("Internal error dopass0--3");
    for (int32_t i = expected; i < r.cell_number; ++i) {
      if (run_options.clean_cell_table)
        abort_run("The cell table is not the current version.\nThere are empty cell table slot(s)\ncell[%d].icell=%d",
                  int(i), int(r.cell_number));
      const int32_t pair[2] = {i, -1};
      add_item(input_pass.REINDEX_CELLS, pair, "dopass0--5");
    }
    const int32_t pair[2] = {r.cell_number, k};
    add_item(input_pass.REINDEX_CELLS, pair, "dopass0--6");
    expected = r.cell_number + 1;
    r.cell_number = k;
    set_cell_record(r, "dopass0--7");
  }
  for (DesignFile& f : files) {
    int32_t pair[2];
    get_item(input_pass.REINDEX_CELLS, f.top, pair, "dopass0--12");
    // The first half of a pair repeats its own position, which checks that the map was filled
    // without a missing item; -1 in the second half would mean that the top slot is unused.
    if (pair[0] != f.top || pair[1] < 0) abort_run("Internal error dopass0--13");
    f.top = pair[1];
  }
  driver.top_cell = files[0].top;
  const CELL_RECORDS main = get_cell_record(driver.top_cell, "dopass0--14");
  // The chip box starts as the main cell's box; do_input_pass widens it when there is a second
  // design.
  std::memcpy(input_pass.chip_box, main.cell_box, sizeof input_pass.chip_box);
  if (driver.program_kind == 0) write_cmd_root();
  if (run_options.clean_cell_table && driver.top_cell != 0)
    abort_run("The cell table is not the current version.\nThe main cell index is %d\n", int(driver.top_cell));
}

// Reads one cell and records which stretch of each input array belongs to it, from the item counts
// before and after: if POLY0 grows from 120 to 150 items, the cell owns 30 polygons from index
// 120. This relies on cells being read one at a time. placed_top is a cell to be placed inside
// this one, or negative for none; counts may be null.
void cell0(int32_t cell, int32_t placed_top, int read_texts, const ReadSource& source, LayerCounts* counts) {
  CELL_RECORDS r = get_cell_record(cell, "cell0--1");
  start_numbering(0, 1);
  const int32_t polys = number_of_items(input_pass.POLY0, "cell0--2");
  const int32_t boxes = number_of_items(input_pass.BOX0, "cell0--3");
  const int32_t subs = number_of_items(input_pass.SUB0, "cell0--4");
  const int32_t texts = number_of_items(input_pass.TEXT0, "cell0--5");
  // The top of the second design becomes an instance in the main cell. It is added after the first
  // counts were taken, so it falls within this cell's subcell range; the fields other than cell
  // and box stay zero.
  if (placed_top >= 0) {
    const CELL_RECORDS placed = get_cell_record(placed_top, "cell0--6");
    SUBCELL_INSTANCE s{};
    s.cell = placed_top;
    std::memcpy(s.box, placed.cell_box, sizeof s.box);
    add_item(input_pass.SUB0, &s, "cell0--7");
  }
  readtavo(read_texts, r, source, counts);
  // Runs before the second set of counts, so that items it adds are credited to the top cell.
  if (cell == driver.top_cell && !netlist_files.net_list_file.empty())
    net_text(netlist_files.net_list_file.c_str(), cell);
  const int32_t polys_now = number_of_items(input_pass.POLY0, "cell0--8");
  const int32_t boxes_now = number_of_items(input_pass.BOX0, "cell0--9");
  const int32_t subs_now = number_of_items(input_pass.SUB0, "cell0--10");
  const int32_t texts_now = number_of_items(input_pass.TEXT0, "cell0--11");
  r.polygon_items.first[0] = polys, r.polygon_items.count[0] = polys_now - polys;
  r.box_items.first[0] = boxes, r.box_items.count[0] = boxes_now - boxes;
  r.text_items.first[0] = texts, r.text_items.count[0] = texts_now - texts;
  r.subcells.first = subs, r.subcells.count = subs_now - subs;
  r.empty = (polys_now == polys && boxes_now == boxes && subs_now == subs && texts_now == texts) ? 1 : 0;
  // Texts and instances keep a cell from being empty, but it takes a polygon or a box to show that
  // the design has data.
  if (polys_now != polys || boxes_now != boxes) input_pass.no_data_flag = 0;
  set_cell_record(r, "cell0--12");
}

// Every cell, children before parents: its input items numbered and its
// instances given their number blocks (so the vertex estimates that size the
// panels are known before the first pass), its layer bitmap recorded, and
// its extents taken from its input figures and from the extents of the cells
// it places.
void number_input_cells() {
  const int32_t n = number_of_items(input_pass.CELLS, "dopass0--41");
  const bool layers = loaded_rules.layers.size() > 1;
  // Counts the table entries found at their level. The outer loop ends when all have been met, so
  // a level without cells does no harm.
  int32_t met = 0;
  for (int level = 0; met < n; ++level) {
    if (level > 255) abort_run("Internal error dopass0--42");
    for (int32_t k = 0; k < n; ++k) {
      CELL_RECORDS r = get_cell_record(k, "dopass0--43");
      if (r.level != level) continue;
      // Counted before the skip below; otherwise a cell with a negative number would keep the
      // outer loop running into the level check.
      ++met;
      if (r.cell_number < 0) continue;
      countite(r, 0, 0, 0, 0, 0);
      if (layers) record_cell_layers(r.cell_number, 0);
      // Read afresh, so that the extents step works on the stored record as it stands after the
      // calls above.
      r = get_cell_record(k, "dopass0--44");
      // The placed cells lie on lower levels, so their extents are whole.
      if (extents_table(r.extents_now)) input_extents(r);
    }
  }
}

// A layer number without figures and texts gets no line. One is reported as in the rules when
// either its figures or its texts map to a rule layer.
void print_layer_lines(const LayerCounts& c) {
  for (int l = 1; l <= 255; ++l) {
    if (c.figures[l] == 0 && c.texts[l] == 0) continue;
    print_log("%3d  ", l);
    print_log("%s", rule_layer_of_figure(l) != 0 || rule_layer_of_text(l) != 0 ? "(In rules) " : "(Not used) ");
    if (c.figures[l]) print_log("%s figures, ", format_long_commas(c.figures[l]));
    else print_log("No figures, ");
    if (c.texts[l]) print_log("%s text.\n", format_long_commas(c.texts[l]));
    else print_log("No Text.\n");
  }
}

}  // namespace

// Tests the first 100 bytes of the file, with the checks ordered so that the message fits the
// case: a missing file, a wrong signature, the 16 kind, a short header, then the two bytes at 40
// and 41.
void paktype(const char* file_name) {
  uint8_t head[100] = {};
  FILE* f = platform::open_read(file_name, "rb");
  size_t got = 0;
  if (f) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  if (!f) abort_run("File %s does not exist.", file_name);
  if (got < 6 || (std::memcmp(head, "PAK^16", 6) != 0 && std::memcmp(head, "PAK^32", 6) != 0))
    abort_run("The file %s is not a valid TAVO-to-DRC file.\n", file_name);
  // Stands before the length check, so that even a short file of this kind gets the specific
  // message.
  if (std::memcmp(head, "PAK^16", 6) == 0) {
    print_log_and_console("TAVO file %s was created with TAVO-16\n", file_name);
    print_log_and_console("This program requires TAVO-32 cells.\n");
    abort_run("Run aborted.");
  }
  if (got < 100) abort_run("The file %s is not a valid TAVO-to-DRC file.\n", file_name);
  // Two zero bytes have a message of their own; otherwise byte 40 must be 1 or 2 and byte 41 must
  // be 1.
  if (head[40] == 0 && head[41] == 0) {
    print_log_and_console("TAVO file %s was NOT created for use with the any-angle DRC.\n", file_name);
    abort_run("Run aborted.");
  }
  if ((head[40] != 1 && head[40] != 2) || head[41] != 1) {
    print_log_and_console("TAVO file %s is not compatible with this DRC version.\n", file_name);
    abort_run("Run aborted.");
  }
}

// Gives the four listed opcodes a tolerance of one tick where the rules left zero; a value set in
// the rules is kept. It needs the scales, so it must run after choose_scales.
void set_default_action_tolerances() {
  if (!loaded_rules.ACTIONS) return;
  const int32_t n = number_of_items(loaded_rules.ACTIONS, "dopass0--20");
  for (int32_t k = 0; k < n; ++k) {
    formats::rulefile::Action a;
    get_item(loaded_rules.ACTIONS, k, &a, "dopass0--21");
    if ((a.opcode == 29 || a.opcode == 30 || a.opcode == 36 || a.opcode == 37) && a.f64(76) == 0) {
      // smooth_tolerance is in internal units, and output_scale brings it to user units.
      a.set_f64(76, input_pass.smooth_tolerance * input_pass.output_scale);
      set_item(loaded_rules.ACTIONS, k, &a, "dopass0--22");
    }
  }
}

// Stops the run when cell0 met no polygon or box in any cell. Rules with a fill action are exempt
// and may run on an empty design.
void check_input_has_data(const char* design_file, const char* design_file_2) {
  if (!input_pass.no_data_flag || loaded_rules.fill_action_present) return;
  run.crash_report_level = 0;
  if (design_file_2 && *design_file_2)
    abort_run("Files %s and %s have no data on layers used by rule file\n%s", design_file, design_file_2,
              run_options.rules_file);
  abort_run("File %s has no data on layers used by rule file\n%s", design_file, run_options.rules_file);
}

// design_file_2 may be null or empty for a run on one design. With two, the second design's top is
// placed inside the first one's main cell, and the rest of the run sees a single hierarchy.
void do_input_pass(const char* design_file, const char* design_file_2, int read_texts) {
  driver.current_pass = 0;
  // Assumed until cell0 meets a polygon or a box.
  input_pass.no_data_flag = 1;
  LayerCounts totals;
  paktype(design_file);
  build_input_layer_index();
  if (!netlist_files.subcircuit_list_file.empty()) readsubc(netlist_files.subcircuit_list_file.c_str());
  input_pass.CELLS = create_virtual_array("CELLS", int(sizeof(CELL_RECORDS)));
  input_pass.PAIRS = create_virtual_array("PAIRS", 8);
  input_pass.CONN_PAIRS = create_virtual_array("CONN_PAIRS", 8);
  input_pass.POLY0 = create_virtual_array("POLY0", int(sizeof(POLYGON_INSTANCE)));
  input_pass.POS0 = create_virtual_array("POS0", int(sizeof(L_POSITION)));
  input_pass.CHAIN0 = create_virtual_array("CHAIN0", int(sizeof(CHAIN_LIST)));
  input_pass.SUB0 = create_virtual_array("SUB0", int(sizeof(SUBCELL_INSTANCE)));
  input_pass.TAVO_NUMBERS = create_virtual_array("TAVO_NUMBERS", 4);
  const int32_t first_number = 2147483647;
  // Item 0 is taken by the largest 32-bit value, so numbers added later start at item 1.
  add_item(input_pass.TAVO_NUMBERS, &first_number, "dopass0--1");
  input_pass.TEXT0 = create_virtual_array("TEXT0", int(sizeof(TEXT_INSTANCE)));
  input_pass.BOX0 = create_virtual_array("BOX0", int(sizeof(BOX_INSTANCE)));

  const bool two = design_file_2 && *design_file_2;
  if (two) paktype(design_file_2);
  std::vector<DesignFile> files(two ? 2 : 1);
  int64_t largest = 0;
  for (size_t h = 0; h < files.size(); ++h) {
    DesignFile& d = files[h];
    d.file = open_packed_design(h == 0 ? design_file : design_file_2, int(h));
    d.base = h == 0 ? 0 : int32_t(files[0].file->cells().size());
    d.top = d.file->header().top_cell + d.base;
    const auto& table = d.file->cells();
    for (size_t s = 0; s < table.size(); ++s) {
      const pk::CellEntry& e = table[s];
      // An unused slot still uses up its number; reindex_cells enters it in the map with -1.
      if (!e.used) continue;
      CELL_RECORDS r{};
      r.cell_number = d.base + int32_t(s);
      std::string name = e.name;
      // The suffix .1 or .2 tells apart cells that have the same name in both designs.
      if (two) name += format_text(".%d", int(h) + 1);
      if (name.size() > 33) name.resize(33);
      std::memcpy(r.cell_name, name.c_str(), name.size() + 1);
      r.level = e.level;
      // The file stores left, bottom, right, top; the cell table wants left, right, top, bottom.
      r.cell_box[0] = e.box[0], r.cell_box[1] = e.box[2], r.cell_box[2] = e.box[3], r.cell_box[3] = e.box[1];
      // This copy stays in file ticks, while cell_box is multiplied into internal units further
      // down.
      std::memcpy(r.file_box, r.cell_box, sizeof r.file_box);
      if (loaded_rules.parameters.extent_used) create_cell_extents(r, true);
      add_item(input_pass.CELLS, &r, "dopass0--8");
      // Coordinates on either side of the origin must fit.
      for (int32_t v : e.box) largest = std::max<int64_t>(largest, std::llabs(int64_t(v)));
    }
  }
  // Needs the largest coordinate of both files, so it waits until every header has been entered.
  choose_scales(largest);
  checkdim();
  set_default_action_tolerances();
  if (run_options.show_layer_count > 0) check_show_layers();
  const int32_t dupt = input_pass.drc_units_per_tick;
  const int32_t count = number_of_items(input_pass.CELLS, "dopass0--9");
  for (int32_t k = 0; k < count; ++k) {
    CELL_RECORDS r;
    get_item(input_pass.CELLS, k, &r, "dopass0--10");
    // With 10 internal units per tick, an edge at 250 becomes 2500. The scale was chosen so that
    // the largest box coordinate still fits.
    for (int k2 = 0; k2 < 4; ++k2) r.cell_box[k2] = r.cell_box[k2] * dupt;
    set_item(input_pass.CELLS, k, &r, "dopass0--11");
  }
  // reindex_cells depends on this order and aborts without it.
  sort_cell_table(input_pass.CELLS);
  reindex_cells(files);
  if (two) {
    CELL_RECORDS main = get_cell_record(driver.top_cell, "dopass0--15");
    const CELL_RECORDS second = get_cell_record(files[1].top, "dopass0--16");
    // The main cell now contains the second design, so its box grows to the union of both: minimum
    // for left and bottom, maximum for right and top.
    main.cell_box[0] = std::min(main.cell_box[0], second.cell_box[0]);
    main.cell_box[1] = std::max(main.cell_box[1], second.cell_box[1]);
    main.cell_box[2] = std::max(main.cell_box[2], second.cell_box[2]);
    main.cell_box[3] = std::min(main.cell_box[3], second.cell_box[3]);
    set_cell_record(main, "dopass0--17");
    std::memcpy(input_pass.chip_box, main.cell_box, sizeof input_pass.chip_box);
    int highest = 0;
    for (const pk::CellEntry& e : files[1].file->cells())
      if (e.used) highest = std::max<int>(highest, e.level);
    // Every cell of the first file lies above the second file's cells.
    for (int32_t slot = 0; slot < files[1].base; ++slot) {
      // If the second file's highest level is 3, a level 0 cell of the first file moves to 4. The
      // main cell then lies above the top it places, as passes that go up by level require.
      int32_t pair[2];
      get_item(input_pass.REINDEX_CELLS, slot, pair, "dopass0--19");
      if (pair[1] < 0) continue;
      CELL_RECORDS r = get_cell_record(pair[1], "dopass0--18");
      // Checked before the cast, because the level is stored in 8 bits and would wrap around.
      if (r.level + highest + 1 > 255) abort_run("The cell hierarchy is too deep: more than 255 levels.");
      r.level = uint8_t(r.level + highest + 1);
      set_cell_record(r, "dopass0--20");
    }
  }
  apply_ungroup_rules();
  start_input_vertices();
  for (size_t h = 0; h < files.size(); ++h) {
    DesignFile& d = files[h];
    const auto& table = d.file->cells();
    int max_level = 0;
    for (const pk::CellEntry& e : table)
      if (e.used) max_level = std::max<int>(max_level, e.level);
    // The table is scanned once for each level, lowest first. These are the levels of the file
    // itself, not the raised ones in CELLS; within one file the order is the same.
    for (int level = 0; level <= max_level; ++level)
      for (size_t s = 0; s < table.size(); ++s) {
        if (!table[s].used || table[s].level != level) continue;
        int32_t pair[2];
        get_item(input_pass.REINDEX_CELLS, d.base + int32_t(s), pair, "dopass0--28");
        if (pair[0] != d.base + int32_t(s)) abort_run("Internal error dopass0--29");
        if (pair[1] < 0) abort_run("Internal error dopass0--30, jcell=%d", int(d.base + int32_t(s)));
        // Just one cell of the run is the main cell, and it belongs to the first file even when
        // there are two.
        const bool main = h == 0 && pair[1] == files[0].top;
        set_input_cell(pair[1]);
        set_reading_main_cell(main ? 1 : 0);
        start_cell_layer_warnings();
        LayerCounts cell_counts;
        ReadSource source{d.file.get(), int(h), d.base, int32_t(s)};
        const int32_t number = pair[1];
        cell0(number, main && two ? files[1].top : -1, read_texts, source, run_options.cell_layers ? &cell_counts : nullptr);
        if (run_options.cell_layers) {
          for (int l = 0; l < 256; ++l) {
            totals.figures[l] += cell_counts.figures[l];
            totals.texts[l] += cell_counts.texts[l];
          }
          // The value 2 asks for a list for each cell as well as the totals printed after the
          // loop.
          if (run_options.cell_layers == 2) {
            print_log("Layers used in cell %s:\n", get_cell_name(number));
            print_layer_lines(cell_counts);
          }
        }
      }
  }
  if (run_options.cell_layers) {
    print_log("Layers used in cell:\n");
    print_layer_lines(totals);
  }
  set_reading_main_cell(0);
  // The flag is final here, since the cells of both files have been read.
  check_input_has_data(design_file, design_file_2);
  end_input_vertices();
  remempty();
  // The size is held to at least one byte, so an empty bitmap still gives a valid item size.
  input_pass.LAYERS_IN_CELLS = create_virtual_array("LAYERS_IN_CELLS", std::max<int32_t>(1, layer_bitmap_bytes()));
  number_input_cells();
  free_input_layer_index();
  if (run_options.stop_pass == 0) {
    run.crash_report_level = 0;
    abort_run("Test stop after pass 0.");
  }
  decide_flattening();
  release_virtual_array(input_pass.REINDEX_CELLS, "dopass0--40");
  // The handle is cleared with the release, so that later code cannot take it for a live array.
  input_pass.REINDEX_CELLS = 0;
  if (driver.program_kind == 0 && program_hooks().after_input_pass) program_hooks().after_input_pass();
}

}  // namespace engine
