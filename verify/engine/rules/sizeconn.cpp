/*
 * Runs the sizing, touching, stamping and connecting actions on the lines of the current panel.
 * Sizing builds its output layer in one step. Touching and stamping take two: the first compares
 * two layers with the help of a touch group in rule_load, and the second splits the lines of the
 * first layer between two outputs, by the touch counts of that group or by the stamp number in
 * each line. Connecting makes no layer; it adds what it finds to the shared arrays of the connect
 * pass. Danger and skipped marks travel through the layer status from inputs to outputs.
 */
#include "verify/engine/rules/sizeconn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/readpass.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/ungroup.h"
#include "verify/engine/geometry/connect.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/layer_status.h"
#include "verify/engine/geometry/layerfrac.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/refilter.h"
#include "verify/engine/geometry/resize.h"
#include "verify/engine/rules/loadrule.h"
#include "verify/engine/rules/output.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace rf = formats::rulefile;

namespace {

// Action fields of these operations.
constexpr int kSizeDistance = 52;  // real, user units
constexpr int kBloatAngle = 60;    // real, degrees
// Offset 52 is read as a real by sizing, as an int16 by touching and stamping and as a byte by
// connecting, so each constant holds only for its own kind of action.
constexpr int kTouchIndex = 52;    // int16
constexpr int kTextHolder = 54;    // int32, 0 none
constexpr int kMinimumCount = 58;  // int16, -1 no count condition
constexpr int kMaximumCount = 60;  // int16
constexpr int kKeepContacts = 52;  // byte

// Handle 0 stands for no array and counts as empty, so a layer without lines needs no test by the
// caller.
int32_t items(int32_t array) { return array ? runtime::number_of_items(array, "sizeconn--items") : 0; }

// Layer 0 fails as well, so this serves both as the range check and as the test whether an
// optional layer is given.
bool valid_layer(int32_t layer) { return layer > 0 && layer < layer_status_entries(); }

// Lets 0 through because a layer of an action may be absent; any other number outside the status
// table, negative ones included, ends the run.
void check_layer(int32_t layer, const char* where) {
  if (layer != 0 && !valid_layer(layer)) runtime::abort_run("Internal error %s, layer %d", where, int(layer));
}

// The marks of the touch and stamp actions; true when the action is skipped.
bool mark_touch_outputs(const rf::Action& a) {
  const int32_t A = a.in_layer_1, B = a.in_layer_2;
  const int32_t outs[2] = {a.out_layer, a.out_layer_2};
  const bool danger = (valid_layer(A) && layer_status(A).danger) || (valid_layer(B) && layer_status(B).danger);
  bool skipped = (valid_layer(A) && layer_status(A).skipped) || (valid_layer(B) && layer_status(B).skipped);
  // One output flattened for the current cell is enough to skip the whole action, and both outputs
  // then get the same mark.
  if (danger && !skipped)
    for (int32_t o : outs)
      if (o > 0 && is_flattened_for_layer(driver.current_cell, o)) skipped = true;
  // The marks are written for a skipped action too, since a later action that takes these layers
  // as input reads them to decide whether it is skipped itself.
  for (int32_t o : outs) {
    if (!valid_layer(o)) continue;
    layer_status(o).danger = danger ? 1 : 0;
    layer_status(o).skipped = skipped ? 1 : 0;
  }
  return skipped;
}

// The touch group of a touch index.
TouchCount& touch_group(const rf::Action& a, const char* where) {
  const int index = a.i16(kTouchIndex);
  if (index < 0 || size_t(index) >= rule_load.touch_counts.size())
    runtime::abort_run("Internal error %s, touch index %d", where, index);
  // A reference to the shared entry, not a copy: what the first step changes in it, the second
  // step finds through the same index.
  return rule_load.touch_counts[size_t(index)];
}

// A new line array with the lines of the layer, their layer field set to the
// output's: a copy that shares nothing with the input.
int32_t copy_lines_for(int32_t input, int32_t output, const char* where) {
  const int32_t out = runtime::create_virtual_array("TEMP_FL", kFractureLineBytes);
  const int32_t lines = layer_status(input).FL;
  const int32_t n = items(lines);
  std::vector<FRACTURE_LINE> run;
  constexpr int32_t kRun = 2048;
  for (int32_t at = 0; at < n; at += kRun) {
    // Runs bound the memory used: 5000 lines are copied as 2048, 2048 and 904.
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(lines, at, count, run.data(), count, where);
    for (FRACTURE_LINE& l : run) l.layer = int16_t(output);
    runtime::add_items(out, count, run.data(), where);
  }
  return out;
}

// Makes the array the line form of the layer; no caller releases it afterwards, and 0 installs an
// empty result. The two marks are saved and put back around newlines, so those set by
// mark_touch_outputs survive whatever it does to the status.
void install_lines(int32_t layer, int32_t lines, const char* where) {
  const uint8_t danger = layer_status(layer).danger, skipped = layer_status(layer).skipped;
  newlines(lines, 0, layer, RAW, NO_VERT, where);
  layer_status(layer).danger = danger;
  layer_status(layer).skipped = skipped;
}

// Separates an output ahead of time only when the action asks for it and the last pass of the
// layer is still to come: last_pass 3 in pass 2 qualifies, last_pass 2 does not. The status table
// and the layer records have separate bounds, so both are tested before the record is read.
void early_separation(const rf::Action& a, int32_t output) {
  if (!a.early_separation || !valid_layer(output)) return;
  if (output < layer_count() && layer_record(output, "sizeconn--sep").last_pass > driver.current_pass)
    separate_layer_output(output);
}

}  // namespace

// ---- SHRINK and BLOAT -----------------------------------------------------------------------------

void dobloat2(rf::Action a) {
  const int32_t A = a.in_layer_1, out = a.out_layer;
  check_layer(A, "dobloat2--1");
  check_layer(out, "dobloat2--2");
  if (!valid_layer(A) || !valid_layer(out)) return;
  // Opcode 8 selects shrinking; any other opcode that arrives here bloats.
  const bool shrink = a.opcode == 8;
  // Sizing depends on what lies around a cell.
  LAYER_STATUS& so = layer_status(out);
  // Set ahead of the skip test, so the output of a skipped sizing carries the mark too.
  so.danger = 1;
  const bool skipped = layer_status(A).skipped || is_flattened_for_layer(driver.current_cell, out);
  so.skipped = skipped ? 1 : 0;
  if (skipped) return;
  if (!prepare_vertices(A, "dobloat2")) {
    // No vertices to size gives an empty output. The mark is written again because the status may
    // have changed with the deletion; the same is done after newlines below.
    delete_layer(out);
    layer_status(out).danger = 1;
    return;
  }
  const double distance = a.f64(kSizeDistance);
  const double scaled = std::fabs(distance * input_pass.input_scale);
  // Written as a negated comparison so that a NaN ends the run too, and so that the conversion to
  // int32 below stays in range: 2147483646.9 rounds to 2147483647, the largest value that fits.
  if (!(scaled < 2147483647.0)) runtime::abort_run("Internal error dobloat2--3, distance %g", distance);
  // Rounds to the nearest unit, 12.5 becoming 13. The sign was dropped above, since the opcode
  // gives the direction. Distance and angle are kept as state by these setters, so both calls must
  // come before the sizing.
  set_resize_distance(int32_t(std::floor(scaled + 0.5)));
  set_bloat_angle(a.f64(kBloatAngle));
  const LAYER_STATUS& s = layer_status(A);
  int32_t lines = runtime::create_virtual_array("SCRATCH_FL", kFractureLineBytes);
  auto size = [&](int32_t polygons, int32_t chains, int32_t points) {
    if (shrink) {
      shrink_layer(polygons, chains, points, lines, int16_t(out));
    } else {
      resize_layer(polygons, chains, points, 0, lines, int16_t(out));
      sort_fracture_line_array(lines);
    }
  };
  // A refiltered layer is not sized from its own arrays: its figures are first merged whole into
  // temporary ones, which are released as soon as the sized lines exist.
  if (s.refiltered) {
    MergedFigures whole = merge_whole_figures(A, "dobloat2--10");
    size(whole.polygons, whole.chains, whole.vertices);
    release_whole_figures(whole, "dobloat2--11");
  } else {
    size(s.Poly, s.Chai, s.Vert);
  }
  const int32_t vertices = runtime::create_virtual_array("SCRATCH_VE", kSuperVertexBytes);
  // With no lines the filter is left out, and both arrays are installed empty.
  if (items(lines) > 0) filter_fracture_lines(lines, vertices, out, "dobloat2--8");
  if (!shrink && out < int32_t(driver.bloat_layers.size())) driver.bloat_layers[size_t(out)] = 1;
  // Read before newlines takes the array, because the message at the end must not use the handle
  // after that.
  const bool empty = items(lines) == 0;
  newlines(lines, vertices, out, FILTERED, RAW_VERT, "dobloat2--9");
  layer_status(out).danger = 1;
  layer_status(out).skipped = 0;
  early_separation(a, out);
  if (empty) runtime::print_log("    Resulting layer %s is empty.\n", get_layer_name(out));
}

// ---- TOUCHING and OVERLAPPING ---------------------------------------------------------------------

void dotouch1(rf::Action a) {
  const int32_t A = a.in_layer_1, B = a.in_layer_2;
  check_layer(A, "dotouch1--1");
  check_layer(B, "dotouch1--2");
  if (mark_touch_outputs(a)) return;
  TouchCount& g = touch_group(a, "dotouch1--3");
  // The group must exist before the first step runs; this function only adds pairs to it.
  if (!g.group) runtime::abort_run("Internal error dotouch1--4");
  if (!valid_layer(A) || !valid_layer(B)) return;
  // An input with nothing in this panel adds no pairs and leaves the group as it was.
  if (!fraclay(A) || !fraclay(B)) return;
  const int32_t holder = a.i32(kTextHolder);
  const char* pattern = holder ? runtime::get_text_holder_or_default(holder, "") : nullptr;
  find_touching(layer_status(A).FL, layer_status(B).FL, g.group, a.opcode == 10 ? 1 : 0, pattern, "dotouch1");
  // The group now holds raw pairs again, so dotouch2 must count them itself and not read the
  // second number as a count.
  g.sorted = 0;
}

// Sends each line of A to out_layer or out_layer_2 by the number of distinct items its figure
// touched. Lines and group entries are walked side by side in ascending connect number, so the
// group must be the one dotouch1 filled under the same touch index.
void dotouch2(rf::Action a) {
  const int32_t A = a.in_layer_1, out1 = a.out_layer, out2 = a.out_layer_2;
  check_layer(A, "dotouch2--1");
  check_layer(out1, "dotouch2--2");
  check_layer(out2, "dotouch2--3");
  if (mark_touch_outputs(a)) return;
  TouchCount& g = touch_group(a, "dotouch2--4");
  if (!valid_layer(A)) return;
  const int16_t minimum = a.i16(kMinimumCount), maximum = a.i16(kMaximumCount);
  if (!fraclay(A)) {
    // Nothing of A in this panel: both results are empty here.
    for (int32_t o : {out1, out2})
      if (valid_layer(o)) install_lines(o, 0, "dotouch2--5");
    return;
  }
  // The group as (A number, count of touched items): the cell's connect
  // step counts it; pairs not counted yet are counted here, without
  // changing the group that later panels add to.
  const int32_t entries = items(g.group);
  std::vector<CONNECTED_PAIR> group(static_cast<size_t>(entries));
  if (entries > 0) runtime::get_items(g.group, 0, entries, group.data(), entries, "dotouch2--9");
  // A group marked sorted is taken as already counted and in ascending order of number, which the
  // walk below depends on. Sorting by both numbers puts repeated pairs next to each other.
  if (!g.sorted && !group.empty()) {
    std::sort(group.begin(), group.end(), [](const CONNECTED_PAIR& x, const CONNECTED_PAIR& y) {
      return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    std::vector<CONNECTED_PAIR> counted;
    // Turns pairs into counts, leaving out repeats: (5,9), (5,9), (5,12), (7,3) become (5,2) and
    // (7,1).
    for (size_t i = 0; i < group.size();) {
      size_t j = i;
      int32_t distinct = 0;
      for (; j < group.size() && group[j].first == group[i].first; ++j)
        if (j == i || group[j].second != group[j - 1].second) ++distinct;
      counted.push_back(CONNECTED_PAIR{group[i].first, distinct});
      i = j;
    }
    group.swap(counted);
  }
  if (group.empty()) {
    // No figure of A touched anything, so all lines go to one side: the first output for a minimum
    // of 0, the second for any other minimum, -1 included.
    const int32_t to = minimum == 0 ? out1 : out2;
    const int32_t other = to == out1 ? out2 : out1;
    if (valid_layer(to) && to != A) install_lines(to, copy_lines_for(A, to, "dotouch2--6"), "dotouch2--7");
    // When both outputs are the same layer, the test against the other one keeps this from
    // replacing the copy just installed with an empty result.
    if (valid_layer(other) && other != to && other != A) install_lines(other, 0, "dotouch2--8");
    return;
  }
  const int32_t lines = layer_status(A).FL;
  // This reorders the array of A itself, not a copy; it is sorted back after the walk.
  runtime::sort_fracture_lines_by_connect(lines);
  const int32_t new1 = valid_layer(out1) ? runtime::create_virtual_array("New 1", kFractureLineBytes) : 0;
  // Outputs that are the same layer share one array; with two, the second install would replace
  // the lines of the first.
  const int32_t new2 = valid_layer(out2) ? (out2 == out1 ? new1 : runtime::create_virtual_array("New 2", kFractureLineBytes)) : 0;
  const int32_t n = items(lines);
  size_t e = 0;
  std::vector<FRACTURE_LINE> run;
  constexpr int32_t kRun = 2048;
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(lines, at, count, run.data(), count, "dotouch2--10");
    for (FRACTURE_LINE l : run) {
      const int32_t number = l.connect_number;
      while (e < group.size() && group[e].first < number) ++e;
      bool first_output;
      if (e >= group.size()) {
        first_output = minimum == 0;
      } else if (group[e].first == number) {
        const int32_t c = group[e].second;
        // With limits 2 and 4, a count of 3 goes to the first output and 5 to the second. A
        // minimum of -1 accepts any figure that has an entry.
        first_output = minimum == -1 || (minimum <= c && c <= maximum);
      } else {
        // A number missing from the group means a count of 0, so a minimum of -1 or above 0 sends
        // the line to the second output.
        first_output = minimum == 0 && maximum >= 0;
      }
      const int32_t to = first_output ? out1 : out2;
      const int32_t array = first_output ? new1 : new2;
      // Lines meant for an output that is not given are dropped.
      if (!array) continue;
      l.layer = int16_t(to);
      runtime::add_item(array, &l, "dotouch2--11");
    }
  }
  // Must come before the installs: an output may be A itself, and its install then replaces this
  // array.
  sort_fracture_line_array(lines);
  if (new1) install_lines(out1, new1, "dotouch2--12");
  if (new2 && new2 != new1) install_lines(out2, new2, "dotouch2--13");
}

// ---- STAMP ----------------------------------------------------------------------------------------

void dostamp1(rf::Action a) {
  const int32_t A = a.in_layer_1, B = a.in_layer_2;
  check_layer(A, "dostamp1--1");
  check_layer(B, "dostamp1--2");
  if (mark_touch_outputs(a)) return;
  TouchCount& g = touch_group(a, "dostamp1--3");
  if (!g.group) runtime::abort_run("Internal error dostamp1--4");
  if (!valid_layer(A) || !valid_layer(B)) return;
  if (!fraclay(A) || !fraclay(B)) return;
  // The second step does not read the group; it goes by the stamp number found in the lines of A.
  stamp(layer_status(A).FL, layer_status(B).FL, g.group, "dostamp1");
}

// Splits the lines of A by stamp number: -1 goes to the first output, 0 to the second. Lines with
// any other number go to neither, so the outputs together may hold less than A.
void dostamp2(rf::Action a) {
  const int32_t A = a.in_layer_1, multi = a.out_layer, none = a.out_layer_2;
  check_layer(A, "dostamp2--1");
  check_layer(multi, "dostamp2--2");
  check_layer(none, "dostamp2--3");
  if (mark_touch_outputs(a)) return;
  if (!valid_layer(A)) return;
  if (!fraclay(A)) {
    for (int32_t o : {multi, none})
      if (valid_layer(o)) install_lines(o, 0, "dostamp2--4");
    return;
  }
  const int32_t lines = layer_status(A).FL;
  runtime::sort_fracture_lines_by_connect(lines);
  const int32_t new1 = valid_layer(multi) ? runtime::create_virtual_array("New 1", kFractureLineBytes) : 0;
  const int32_t new2 =
      valid_layer(none) ? (none == multi ? new1 : runtime::create_virtual_array("New 2", kFractureLineBytes)) : 0;
  const int32_t n = items(lines);
  std::vector<FRACTURE_LINE> run;
  constexpr int32_t kRun = 2048;
  for (int32_t at = 0; at < n; at += kRun) {
    const int32_t count = std::min(kRun, n - at);
    run.resize(size_t(count));
    runtime::get_items(lines, at, count, run.data(), count, "dostamp2--5");
    for (FRACTURE_LINE l : run) {
      int32_t stamp_number;
      // Offset 26 is not a multiple of 4, so the number is copied bytewise and not read through an
      // int32 pointer. The offset is tied to the layout of FRACTURE_LINE and must change with it.
      std::memcpy(&stamp_number, reinterpret_cast<const uint8_t*>(&l) + 26, 4);
      int32_t array = 0, to = 0;
      if (stamp_number == -1) array = new1, to = multi;
      else if (stamp_number == 0) array = new2, to = none;
      if (!array) continue;
      l.layer = int16_t(to);
      runtime::add_item(array, &l, "dostamp2--6");
    }
  }
  // Undoes the reordering of A before an install can replace its array, as in dotouch2.
  sort_fracture_line_array(lines);
  if (new1) install_lines(multi, new1, "dostamp2--7");
  if (new2 && new2 != new1) install_lines(none, new2, "dostamp2--8");
}

// ---- CONNECT --------------------------------------------------------------------------------------

namespace {

// Off at the start; once set it holds for all later connect steps until
// keep_connected_figure_pairs changes it.
bool keep_figure_pairs = false;

int32_t figure_pair_output() { return keep_figure_pairs ? input_pass.PAIRS : 0; }

// The panel array that collects the figures of the layer, or 0 for a layer the pass has no entry
// for.
int32_t panel_array_of(int32_t layer) {
  const ConnectPassArrays& c = connect_pass_arrays();
  return layer > 0 && size_t(layer) < c.panel_layer.size() ? c.panel_layer[size_t(layer)] : 0;
}

}  // namespace

// Records the touches within one layer. Unlike connect_two it keeps no note of having run, so a
// repeated call does the search again.
void connect_one(int32_t layer) {
  if (!valid_layer(layer)) return;
  if (!fraclay(layer)) return;
  // The pieces of a slanted edge that placed cells' panels stored, cut at
  // vertices rounded off it, touch what lies beside the edge as the whole
  // edge does: left bent, a piece lay a fraction of a unit farther from a
  // figure that a panel holding the whole edge finds within the tolerance,
  // and the two stayed apart as nets.
  const int32_t straightened = straightened_panel_copy(layer_status(layer).FL);
  // The straightened copy serves this search only and is released below; without one the lines of
  // the layer are used directly.
  connect_within_lines(straightened ? straightened : layer_status(layer).FL, 1, panel_array_of(layer),
                       connect_pass_arrays().panel_nodes, figure_pair_output(), 0, "connect_one");
  if (straightened) runtime::release_virtual_array(straightened, "connect_one");
}

// Joins touching figures of A and B, through C if given, and falls back to whatever is present
// when some of the layers are empty in this panel.
void connect_two(int32_t A, int32_t B, int32_t C, int keep) {
  if (A == B) runtime::abort_run("Internal error doconn--4");
  if (is_pair_connected(A, B)) return;
  // Noted before the layers are looked at, so a pair counts as done even if one side is empty. C
  // is not part of the key.
  add_connected_pair(A, B);
  const bool a = valid_layer(A) && fraclay(A);
  const bool b = valid_layer(B) && fraclay(B);
  const bool c = C != 0 && valid_layer(C) && fraclay(C);
  // Kept figures of C must still be connected among themselves, even with nothing of A or B here.
  if (!a && !b) {
    if (keep && C) connect_one(C);
    return;
  }
  if (a != b) {
    const int32_t other = a ? A : B;
    // The layer that is present can still meet the kept figures of C. The inner call has neither a
    // third layer nor keep, so the recursion ends after one level.
    if (keep && C && other != C) connect_two(other, C, 0, 0);
    else connect_one(other);
    return;
  }
  // A third layer is named but has nothing here, so A and B cannot be joined through it and each
  // is connected only within itself.
  if (C != 0 && !c) {
    connect_one(A);
    connect_one(B);
    return;
  }
  // The panel array of C is passed only with keep; otherwise C links figures of A and B without
  // its own figures joining the nodes.
  connect_line_sets(layer_status(A).FL, layer_status(B).FL, C ? layer_status(C).FL : 0, panel_array_of(A),
                    panel_array_of(B), C && keep ? panel_array_of(C) : 0, connect_pass_arrays().panel_nodes,
                    figure_pair_output(), 0, 1, "connect_two");
}


void keep_connected_figure_pairs(bool keep) { keep_figure_pairs = keep; }

// Reduces the action to the forms the two helpers accept: connect_two aborts on equal layers, so
// those cases are turned aside here.
void doconn(rf::Action a) {
  const int32_t A = a.in_layer_1, B = a.in_layer_2, C = a.in_layer_3;
  check_layer(A, "doconn--1");
  check_layer(B, "doconn--2");
  check_layer(C, "doconn--3");
  if (A == B) {
    if (C == 0 || C == A) connect_one(A);
    else connect_two(A, C, 0, 0);
  } else {
    // A third layer equal to A or B adds nothing and becomes 0, a direct connection; keep then has
    // no effect.
    connect_two(A, B, C == A || C == B ? 0 : C, C ? a.u8(kKeepContacts) : 0);
  }
}

}  // namespace engine
