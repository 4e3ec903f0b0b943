/*
 * Works through the panels of a cell's grid, reading, checking and writing out each one, and runs
 * a panel that proves too complex again in halves. run_panel_grid lays the grid and calls
 * one_panel for each place in it; one_panel sets the windows, may divide the panel beforehand,
 * tries the panel cache and otherwise hands over to work_panel. A failure arrives there as a
 * PanelFailure exception and returns as a code, after which undo_panel takes back what was made
 * since the panel's tick and one_panel calls itself for both halves. The steps themselves sit in a
 * replaceable table, and the state of the panel under work is shared through panel.
 */
#include "verify/engine/framework/panel_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "verify/engine/framework/cell_driver.h"
#include "verify/engine/framework/cmd_out.h"
#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/layer_release.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/panel_cache.h"
#include "verify/engine/framework/panel_grid.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/framework/progress.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/cellkeep.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/grid.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/rules/doact.h"
#include "verify/engine/rules/outcounts.h"
#include "verify/engine/rules/output.h"
#include "verify/engine/rules/panelsave.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;

namespace {

void default_read(int mode, const CELL_RECORDS& cell, const int32_t* window, int32_t list, const uint8_t* flags) {
  read_panel(mode, cell, window, 1, list, flags, "onepanel");
}

// The table lets a program put its own functions in place of these. work_panel, undo_panel and
// one_panel skip a step that is null, so a program can also leave one out.
PanelSteps default_steps() {
  PanelSteps s;
  s.read = default_read;
  s.save_start = save_panel_start;
  s.restore_start = restore_panel_start;
  s.actions = doact;
  s.output = output1;
  s.create_connection_arrays = create_panel_connection_arrays;
  s.connect_local = connect_local;
  return s;
}

PanelSteps steps = default_steps();

struct LoopState {
  // The -1 values match no cell or pass in use, so the first outline writes its heading comment.
  int32_t outline_cell = -1, outline_pass = -1;  // the panel outline comment written for
};
LoopState loop;

double user(int64_t v) { return double(v) * input_pass.output_scale; }

bool escape() { return console.escape_pressed != 0; }

void timer_on(int timer) {
  if (timers_exist()) start_timer(timer);
}
void timer_off(int timer) {
  if (timers_exist()) stop_timer(timer);
}

void poll_escape() { check_escape(nullptr); }

// The panel outline on the grid layer of the command file.
void outline_panel(const CELL_RECORDS& cell, int32_t pass) {
  // Outlines are wanted for one pass of the top cell only. one_panel calls this before it divides
  // a panel, so a panel that is divided is outlined as well as its parts.
  if (!run_options.panel_grid_layer || run_options.grid_pass != pass || cell.cell_number != driver.top_cell) return;
  if (!get_cmd_output()) return;
  if (loop.outline_cell != cell.cell_number || loop.outline_pass != pass) {
    write_cmd_comment("! Start panels for cell %s, Pass %d\n", get_cell_name(cell.cell_number), int(pass));
    loop.outline_cell = cell.cell_number;
    loop.outline_pass = pass;
  }
  const int32_t* c = panel.output_clip_window;
  write_cmd_comment("!Panel\n");
  const figure_key key{run_options.panel_grid_layer, 0, 0};
  // The first corner comes again as the fifth point to close the outline.
  const int32_t points[10] = {c[0], c[2], c[1], c[2], c[1], c[3], c[0], c[3], c[0], c[2]};
  write_cmd_comment("!panel outline\n");
  write_cmd_figure(kCmdLine, key, 4, points, "onepanel--7");
  if (run_options.grid_numbers) {
    // The text is a tenth of the panel's height, set in by a quarter of its size from the left and
    // 1.25 of it below the top. A panel 100 high gets a number 10 high, 2.5 in and 12.5 down.
    const double s = user(int64_t(c[2]) - c[3]) / 10.0;
    const int32_t x = c[0] + int32_t(std::llround(0.25 * s * input_pass.input_scale));
    const int32_t y = c[2] - int32_t(std::llround(1.25 * s * input_pass.input_scale));
    write_cmd_text_item(run_options.panel_grid_layer, 0, s, format_long_commas(panel.panel_number), x, y, "onepanel--8");
  }
  write_cmd_comment("!End Panel\n");
}

void release_after(int64_t tick, const char* where) {
  // The range ends one past the present tick, so that it takes in what was made last.
  release_virtual_arrays_between(tick, run.time_tick + 1, where);
}

void zero_layer_status() {
  // Starts at 1, leaving entry 0 as it is.
  const int32_t n = layer_status_entries();
  for (int32_t l = 1; l < n; ++l) layer_status(l) = LAYER_STATUS{};
}

// Undoes a failed panel: everything made after the tick goes, the panel's
// start state comes back.
void undo_panel(const CELL_RECORDS& cell, int32_t pass, int kind, int64_t tick, int code) {
  // The steps in here may fail in turn with a PanelFailure, and one_panel then runs the whole
  // function again with the same tick, so each step must bear being repeated.
  recover_output_after_panel_failure();
  if (steps.restore_start) steps.restore_start(tick);
  // The program puts back what it counted in the failed attempt.
  const ProgramHooks& h = program_hooks();
  if (h.recover_error_panel) h.recover_error_panel(pass, kind, cell);
  print_log_and_console("Failure %d, %s\n", code, panel.failure_text.c_str());
  const int32_t* w = panel.panel_window;
  print_log_and_console("Panel dimensions were %lg by %lg\n", user(int64_t(w[1]) - w[0]), user(int64_t(w[2]) - w[3]));
  print_log_and_console("Try subdividing panel.\n");
  // Restored a second time because the hook has run since the first, and before the heap and
  // arrays newer than the tick are given back.
  if (steps.restore_start) steps.restore_start(tick);
  release_heap_after(tick, "onepanel--4");
  release_after(tick, "onepanel--5");
  // Has to follow the release: the statuses describe layers whose arrays are now gone.
  zero_layer_status();
  // Only what the failed attempt left behind after all of it was given back
  // is a leak: the arrays it was working on when it failed are not.
  check_panel_cleanup(tick);
}

// Tells from the sign of rule_under_work where the panel stopped: above 0 it is a rule, below 0
// the output of a layer, and at 0 neither is named. It runs before the undo, while that state
// still belongs to the failed attempt.
void report_failure_start(int32_t pass) {
  const int32_t* w = panel.panel_window;
  print_log_and_console(
      "\n                    ------------------------------------\nPanel %d, from x=%lg to %lg, y=%lg to %lg was too "
      "complex",
      int(panel.panel_number), user(w[0]), user(w[1]), user(w[3]), user(w[2]));
  if (panel.rule_under_work > 0) print_log_and_console(" on rule %d, pass %d", int(panel.rule_under_work), int(pass));
  else if (panel.rule_under_work < 0)
    print_log_and_console(" on output, pass %d, layer %s", int(pass),
                          panel.output_layer > 0 ? get_layer_name(panel.output_layer) : "");
  print_log_and_console(".\n");
}

// A panel of the pass that finished judged whole the figures inside its
// window: a repass leaves them alone.
void note_finished_panel() {
  // Only the first run of a pass records windows, since it is the repass that consults them.
  if (driver.repass_number != 0) return;
  const int32_t* w = panel.panel_window;
  cell_driver.pass_windows.push_back({w[0], w[1], w[2], w[3]});
}

// The panel's work; a failure comes back as its code, 0 when it finished.
int work_panel(CELL_RECORDS& cell, int32_t pass, int kind, int32_t list, const uint8_t* layer_flags, int64_t tick,
               int64_t clock_start) {
  try {
    panel.in_panel = 1;
    panel.consecutive_failures = 0;
    timer_on(get_reinput_timer());
    // Pass 1 reads with mode 0 and later passes with mode 1, always through the read window, which
    // is the panel plus its border.
    if (steps.read) steps.read(pass == 1 ? 0 : 1, cell, panel.read_window, list, layer_flags);
    // Saved once the read is done and before any action changes the layers. undo_panel asks for
    // the matching restore.
    if (steps.save_start) steps.save_start();
    timer_off(get_reinput_timer());
    // The range is tested first because the pass is used as an index into show_panel.
    if (pass >= 0 && pass < kFlagEntries && run_options.show_panel[pass]) {
      // An empty list of debug cells means that each cell is wanted.
      bool wanted = run_options.debug_cell_count == 0;
      for (int k = 0; k < run_options.debug_cell_count && !wanted; ++k)
        wanted = run_options.debug_cells[k] == cell.cell_number;
      if (wanted) {
        print_log("After pass %d read.\n", int(pass));
        print_layer_states(0, "Layers read");
      }
    }
    poll_escape();
    if (steps.actions) steps.actions(int16_t(kind == 2 ? 2 : 1));
    poll_escape();
    timer_on(get_output_timer());
    if (get_message_console() && kind != 2) show_progress("Output");
    const ProgramHooks& h = program_hooks();
    // The hook comes before the output step and before clear_layers, so it still finds the layers
    // of the panel.
    if (h.end_panel) h.end_panel(pass, kind, cell);
    // Kind 1 writes error output, while kind 2 goes on to connect_local further down, after the
    // layers are cleared.
    if (kind == 1 && steps.output) steps.output();
    clear_layers();
    timer_off(get_output_timer());
    panel.rule_under_work = 0;
    if (kind == 2 && steps.connect_local) steps.connect_local();
    end_panel_output();
  } catch (const PanelFailure& f) {
    // 0 is the sign of success, so a failure that carries code 0 travels as -1. one_panel turns it
    // back into 0 for the message.
    return f.code == 0 ? -1 : f.code;
  }
  // Progress is added only for finished panels. The halves of a failed one add their own shares
  // later.
  panel.done_fraction += panel.area_share;
  panel.done_since_failure += panel.area_share;
  panel.panel_time_ms += clock_milliseconds() - clock_start;
  // The release goes before the cleanup check, which would otherwise report the panel's ordinary
  // working arrays as left behind.
  release_after(tick, "onepanel--9");
  panel.in_panel = 0;
  check_panel_cleanup(tick);
  return 0;
}

}  // namespace

// Hands out the table itself, so a change made through the reference holds for the panels that
// follow until reset_panel_loop.
PanelSteps& panel_steps() { return steps; }

void reset_panel_counter() { panel.panel_counter = 0; }

// The grid is laid before everything else, because the interval choice, the cache and the loop all
// depend on it. Panels run from the top row down, and from left to right in a row.
void run_panel_grid(CELL_RECORDS& cell, int32_t pass, int kind, int32_t list, const uint8_t* layer_flags) {
  set_cell_panel_grid(cell, pass, driver.repass_number);
  if (run_options.display_interval > 0) {
    const int64_t actions = loaded_rules.ACTIONS ? number_of_items(loaded_rules.ACTIONS, "dopanels--5") : 0;
    // Panels times actions is a measure of the work: 10 by 10 panels with 50 actions make 5000.
    // Below the limit the display interval is set to 0.
    if (int64_t(panel_grid.columns) * panel_grid.rows * actions < run_options.flash_panel_limit)
      set_progress_intervals(run_options.report_interval, 0);
    else
      set_progress_intervals(run_options.report_interval, run_options.display_interval);
  }
  reset_panel_counter();
  reset_panel_connection_counter();
  panel_cache_start_grid(cell, pass, kind, list, layer_flags);
  for (int32_t r = 1; r <= panel_grid.rows; ++r)
    for (int32_t c = 1; c <= panel_grid.columns; ++c) {
      one_panel(cell, panel_column_left(c), panel_column_right(c), panel_row_top(r), panel_row_bottom(r), 0, pass,
                kind, list, layer_flags);
      poll_escape();
    }
  // The window belongs to the last panel and must not linger once the grid is done.
  clear_seam_window();
}

// Takes the panel through to its end, including any division, so the caller need not know whether
// it ran whole. It aborts the run when a failing panel can no longer be halved.
void one_panel(CELL_RECORDS& cell, int32_t left, int32_t right, int32_t top, int32_t bottom, int32_t spawned_by,
               int32_t pass, int kind, int32_t list, const uint8_t* layer_flags) {
  ++panel.panel_counter;
  const int64_t clock_start = clock_milliseconds();
  const int failure_limit = pass == 1 ? 14 : 8;
  if (pass != panel.last_pass || cell.cell_number != panel.last_cell) {
    // The border adds up over the passes of one cell, since each pass may reach further out:
    // borders of 502 and 302 give 804. It grows once per change of pass, not per panel, and starts
    // over with a new cell.
    if (cell.cell_number != panel.last_cell) panel.accumulated_border = 0;
    panel.accumulated_border += panel_grid.pass_border;
    panel.last_cell = cell.cell_number;
    panel.last_pass = pass;
  }
  if (escape()) return;
  int32_t* width_limit = &panel.width_limit;
  int32_t* height_limit = &panel.height_limit;
  // A list marks a repass, which keeps its own learned limits. They are cleared only on the first
  // repass panel after an ordinary one, so the halves of a repass panel still see what it learned.
  if (list) {
    if (panel.previous_call_repass) panel.repass_width_limit = panel.repass_height_limit = 2147483647;
    width_limit = &panel.repass_width_limit;
    height_limit = &panel.repass_height_limit;
  }
  panel.previous_call_repass = list ? 1 : 0;
  // Kept apart from the counter, which moves on as halves are worked.
  panel.panel_number = panel.panel_counter;
  int32_t* w = panel.panel_window;
  w[0] = left, w[1] = right, w[2] = top, w[3] = bottom;
  // Beyond the cell's own edges the clip reaches as far as the borders, in
  // whole database units: the padding of each pass border, under a unit,
  // would round to a unit of output beyond the cell's edge on a coarse
  // internal grid.
  const int32_t unit = std::max<int32_t>(1, input_pass.drc_units_per_tick);
  // With an accumulated border of 804 and a unit of 100 the reach is 800. It is never below 1,
  // which the comparison for on_cell_edge relies on.
  const int32_t reach = std::max<int32_t>(1, panel.accumulated_border / unit * unit);
  int32_t* clip = panel.output_clip_window;
  // Only a side on the cell's own edge is extended. Inner sides stay put, so neighbouring panels
  // do not write the same area twice.
  clip[0] = left == cell.cell_box[0] ? left - reach : left;
  clip[1] = right == cell.cell_box[1] ? right + reach : right;
  clip[2] = top == cell.cell_box[2] ? top + reach : top;
  clip[3] = bottom == cell.cell_box[3] ? bottom - reach : bottom;
  // A side moved by the reach differs from the window, and that difference marks it as lying on
  // the cell's edge.
  for (int k = 0; k < 4; ++k) panel.on_cell_edge[k] = clip[k] != w[k] ? 1 : 0;
  // Error figures that end on an edge inside the cell go on in the panel
  // beyond it: their pieces count as one error.
  set_seam_window(cell.cell_number, w, panel.on_cell_edge);
  panel.rule_under_work = 0;
  if (run_options.log_panels || run_options.log_actions)
    print_log("Starting pass %d, panel %d, from x=%lg to %lg, y=%lg to %lg\n", int(pass), int(panel.panel_number),
              user(left), user(right), user(bottom), user(top));
  if (run_options.development) {
    print_log_flushed("    one_panel(%ldL, %ldL, %ldL, %ldL, 0);\n", long(left), long(right), long(top), long(bottom));
    if (spawned_by) print_log("Spawned by panel %d\n", int(spawned_by));
    print_log("Clipped panel from x=%lg to %lg, y=%lg to %lg\n", user(clip[0]), user(clip[1]), user(clip[3]),
              user(clip[2]));
    print_log("ADD LINE LAYER=TEXT AT (%lg, %lg) (%lg, %lg) &\n    (%lg, %lg)  (%lg, %lg)  (%lg, %lg)\n",
              user(clip[0]), user(clip[2]), user(clip[1]), user(clip[2]), user(clip[1]), user(clip[3]),
              user(clip[0]), user(clip[3]), user(clip[0]), user(clip[2]));
  }
  outline_panel(cell, pass);
  // An empty or reversed window ends the run here, before it can give a share of 0 or less or be
  // halved without end.
  if (top <= bottom) abort_run("Internal error onepanel--2--top less than bottom.");
  if (right <= left) abort_run("Internal error onepanel--3--right less than left.");
  const double area = cellarea(cell.cell_number);
  // The share is measured against the cell's area, and a cell without area counts as 0 instead of
  // dividing by it.
  panel.area_share = area > 0 ? double(int64_t(top) - bottom) * double(int64_t(right) - left) / area : 0.0;
  const int32_t border = panel_grid.pass_border;
  int32_t* rw = panel.read_window;
  // The sums are made in 64 bits and held within range, so a border at the far end of the
  // coordinates cannot wrap round.
  rw[0] = int32_t(std::max<int64_t>(-2147483647, int64_t(left) - border));
  rw[1] = int32_t(std::min<int64_t>(2147483646, int64_t(right) + border));
  rw[2] = int32_t(std::min<int64_t>(2147483646, int64_t(top) + border));
  rw[3] = int32_t(std::max<int64_t>(-2147483647, int64_t(bottom) - border));
  if (run_options.debug[13]) print_panel_window();
  poll_escape();
  show_progress_header();
  show_progress("Reading.");

  // Panels at least as large as one that failed are divided first.
  const int32_t pw = right - left, ph = top - bottom;
  int32_t xcut = 0, ycut = 0;
  bool cut_x = false, cut_y = false;
  if (pw >= *width_limit && pw >= 2) {
    const int32_t mid = left + pw / 2;
    // The cut may move up to an eighth of the width from the middle: a panel from 0 to 800 is cut
    // between 300 and 500. A cut that lands on an edge is not used.
    xcut = roundcut(mid, mid - pw / 8, mid + pw / 8, 'X', 0);
    cut_x = xcut > left && xcut < right;
  }
  if (ph >= *height_limit && ph >= 2) {
    const int32_t mid = bottom + ph / 2;
    ycut = roundcut(mid, mid - ph / 8, mid + ph / 8, 'Y', 0);
    cut_y = ycut > bottom && ycut < top;
  }
  if (cut_x || cut_y) {
    // This panel does no work of its own, so its number goes back and its first part takes it. The
    // parts pass through the same test and are divided further while they reach the limit: 800
    // with a limit of 400 ends at about 200.
    --panel.panel_counter;
    if (cut_x && cut_y) {
      one_panel(cell, left, xcut, top, ycut, spawned_by, pass, kind, list, layer_flags);
      one_panel(cell, xcut, right, top, ycut, spawned_by, pass, kind, list, layer_flags);
      one_panel(cell, left, xcut, ycut, bottom, spawned_by, pass, kind, list, layer_flags);
      one_panel(cell, xcut, right, ycut, bottom, spawned_by, pass, kind, list, layer_flags);
    } else if (cut_x) {
      one_panel(cell, left, xcut, top, bottom, spawned_by, pass, kind, list, layer_flags);
      one_panel(cell, xcut, right, top, bottom, spawned_by, pass, kind, list, layer_flags);
    } else {
      one_panel(cell, left, right, top, ycut, spawned_by, pass, kind, list, layer_flags);
      one_panel(cell, left, right, ycut, bottom, spawned_by, pass, kind, list, layer_flags);
    }
    return;
  }

  // A panel that repeats one done before, shifted, has its results written
  // again; else, when it may be repeated later, what it writes is kept.
  if (panel_cache_take(cell, pass, kind)) {
    panel.panel_time_ms += clock_milliseconds() - clock_start;
    note_finished_panel();
    return;
  }
  if (kind == 2 && steps.create_connection_arrays) steps.create_connection_arrays();
  const ProgramHooks& h = program_hooks();
  start_panel_output();
  if (h.start_panel) h.start_panel(pass, kind, cell);
  // Taken after the connection arrays, the output start and the hook, so what those make is older
  // than the tick and outlives both the undo and the release at the panel's end.
  const int64_t tick = next_tick();
  int code = work_panel(cell, pass, kind, list, layer_flags, tick, clock_start);
  // The cache hears of a failure too, as the results of a failed attempt must not be repeated
  // elsewhere.
  panel_cache_finish(code == 0);
  if (code == 0) {
    note_finished_panel();
    return;
  }

  // The panel failed: undo it and run it again in halves.  A failure while
  // the failure is undone counts towards the limit.
  const int32_t number = panel.panel_number;
  while (true) {
    report_failure_start(pass);
    try {
      undo_panel(cell, pass, kind, tick, code < 0 ? 0 : code);
      break;
    } catch (const PanelFailure& f) {
      // The newer code replaces the first and so also decides the direction of the cut below.
      code = f.code;
      if (++panel.consecutive_failures > failure_limit) panel_too_small();
    }
  }
  panel.in_panel = 0;
  panel.done_since_failure = 0;
  panel.panel_time_ms = 0;
  panel.area_share /= 2;
  if (++panel.consecutive_failures > failure_limit) panel_too_small();
  // Code 102 cuts the height and codes below 10 the width. Any other code cuts the longer side,
  // the height when both are equal: code 20 on a panel 300 wide and 400 high cuts the height.
  const bool in_y = code == 102 || !(code < 10 || ph < pw);
  if (!in_y) {
    *width_limit = std::min(*width_limit, pw);
    if (pw < border || pw < 2) panel_too_small();  // halves of a 1-unit panel would be empty
    // The plain middle, not moved by roundcut. A width of 801 gives 400 and 401, both under the
    // limit of 801 just learned, so neither half is divided again before it is tried.
    const int32_t cut = left + pw / 2;
    print_log_and_console("New panel dimensions are %lg by %lg\n", user(cut - left), user(ph));
    console_flush();
    one_panel(cell, left, cut, top, bottom, number, pass, kind, list, layer_flags);
    one_panel(cell, cut, right, top, bottom, number, pass, kind, list, layer_flags);
  } else {
    *height_limit = std::min(*height_limit, ph);
    // A panel lower than its border would read mostly its surroundings, so halving it further
    // gains little, and a height under 2 would leave an empty half.
    if (ph < border || ph < 2) panel_too_small();
    const int32_t cut = bottom + ph / 2;
    print_log_and_console("New panel dimensions are %lg by %lg\n", user(pw), user(top - cut));
    console_flush();
    one_panel(cell, left, right, top, cut, number, pass, kind, list, layer_flags);
    one_panel(cell, left, right, cut, bottom, number, pass, kind, list, layer_flags);
  }
}

// The advice about earlier passes is given only after pass 1, when there is data inherited from
// them.
void panel_too_small() {
  print_log_and_console("Panel is too small to subdivide further.\n");
  if (driver.current_pass > 1)
    print_wrapped_text(1, run.log_stream, "%s",
                       "   Sometimes, data in large panels inherited from previous passes makes it impossible to "
                       "subdivide panels in future passes.  Try a smaller initial panel size.");
  panel.in_panel = 0;
  abort_run("Run aborted.");
}

// Looks through the virtual arrays for ones newer than the tick that are not protected. It only
// reports and releases nothing, so callers release first.
void check_panel_cleanup(int64_t start_tick) {
  // Nothing is checked while the panel counter is at most 1, and nothing more once the report
  // count has passed 10.
  if (panel.panel_counter <= 1 || panel.cleanup_reports > 10) return;
  bool titled = false;
  for (int32_t a = 1;; ++a) {
    const int64_t t = get_virtual_array_tick(a);
    if (t == -3) break;  // past the highest array
    // Other negative ticks mean there is nothing to judge at this number, while higher numbers may
    // still be in use.
    if (t < 0) continue;
    if (t <= start_tick || is_virtual_array_protected(a)) continue;
    // The long notice appears with the very first report, the title line once for each call that
    // finds something.
    if (panel.cleanup_reports == 0) {
      print_log_and_console("\n**********ATTENTION********\n");
      print_wrapped_text(1, run.log_stream, "%s",
                         "    Examination of the program's internal storage indicates that it may not have cleaned up "
                         "its temporary storage.");
      print_wrapped_text(1, run.log_stream, "%s",
                         "     **YOUR ANSWERS ARE NOT AFFECTED.**  However, this is a symptom of a problem that may "
                         "affect larger cases.  Please keep the cell files and the rules file of this run and send "
                         "them with a bug report.");
    }
    if (!titled) {
      print_log("Cleanup failure at pass %d, panel %d, start tick %s\n", int(driver.current_pass),
                int(panel.panel_number), format_int64_commas(start_tick));
      titled = true;
    }
    print_log("    %s, created %s, mark %d\n", describe_virtual_array(a, 0), format_int64_commas(t),
              int(get_virtual_array_mark(a, "onepanel--10")));
    if (++panel.cleanup_reports > 10) break;
  }
}

// Prints the panel window and the wider read window in forms that can be pasted back to run or
// draw this one panel.
void print_panel_window() {
  const int32_t* w = panel.panel_window;
  const int32_t* r = panel.read_window;
  print_log("    one_panel(cell, %ldL, %ldL, %ldL, %ldL, 0, ipass, type);\n", long(w[0]), long(w[1]), long(w[2]),
            long(w[3]));
  print_log("UNS IN %lg %lg %lg %lg\n", user(r[0]), user(r[1]), user(r[2]), user(r[3]));
  print_log("ADD LINE LAYER=100 AT (%lg, %lg) (%lg, %lg) (%lg, %lg) &\n(%lg, %lg) (%lg, %lg)\n", user(r[0]), user(r[2]),
            user(r[1]), user(r[2]), user(r[1]), user(r[3]), user(r[0]), user(r[3]), user(r[0]), user(r[2]));
  print_log_flushed("LEFT=%lg, RIGHT=%lg, TOP=%lg, BOTTOM=%lg\n", user(w[0]), user(w[1]), user(w[2]), user(w[3]));
}

// Steps installed through panel_steps are lost here, so a program has to install them again before
// its next run.
void reset_panel_loop() {
  steps = default_steps();
  reset_panel_cache();
  loop = LoopState{};
}

}  // namespace engine
