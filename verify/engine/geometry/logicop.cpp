/*
 * Computes boolean combinations of two fracture line arrays and turns raw input polygons into
 * polygon instances. logical_operation first tries to settle the result from the truth table when
 * an input is empty, and otherwise hands over to logical_sweep. Both logical_sweep and
 * filter_input_polygon run scan_slices, then join the polygon numbers it paired and renumber the
 * output. If the redo flag is up after the scan, logical_sweep passes its lines to
 * filter_fracture_lines, while filter_input_polygon feeds them back into its own loop. Polygon
 * numbers come from the shared runtime counter 2, and the output layer travels through the global
 * scan state.
 */
#include "verify/engine/geometry/logicop.h"

#include <cstring>
#include <string>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/filtlink.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/scan_state.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

// Indexed by operation code. The four flags give the result for each input pair at index 2*A + B,
// so row 9, "A AND NOT B" with {0, 0, 1, 0}, is set only at index 2, where A=1 and B=0. The count
// after them is the number of inputs, and the two signs go to init_two_line_lists for A and B; row
// 9 passes -1 for B.
const BooleanRow kRows[14] = {
    {{1, 1, 0, 0}, 1, -1, 1, "NOT A"},
    {{0, 0, 1, 1}, 1, 1, 1, "A"},
    {{1, 0, 1, 0}, 1, 1, -1, "NOT B"},
    {{0, 1, 0, 1}, 1, 1, 1, "B"},
    {{1, 1, 1, 0}, 2, -1, -1, "NOT (A AND B)"},
    {{0, 0, 0, 1}, 2, 1, 1, "A AND B"},
    {{1, 0, 1, 1}, 2, 1, -1, "A OR NOT B"},
    {{0, 1, 0, 0}, 2, -1, 1, "B AND NOT A"},
    {{1, 1, 0, 1}, 2, -1, 1, "NOT A OR B"},
    {{0, 0, 1, 0}, 2, 1, -1, "A AND NOT B"},
    {{0, 1, 1, 1}, 2, 1, 1, "A OR B"},
    {{1, 0, 0, 0}, 2, -1, -1, "NOT (A OR B)"},
    {{1, 0, 0, 1}, 2, 1, 1, "A XNOR B"},
    {{0, 1, 1, 0}, 2, 1, 1, "A XOR B"},
};
// Same truth flags as "A OR B", but counted as a one-input row. boolean_row returns it for codes
// outside 0 to 13.
const BooleanRow kMergeRow = {{0, 1, 1, 1}, 1, 1, 1, "merge"};

// Every way out of a logical operation clears the subtract-subcells mode
// that the output step set for it, and the window operand.
struct SubtractModeReset {
  ~SubtractModeReset() {
    set_subtract_subcells(0);
    set_window_operand(-1);
  }
};

// A zero handle stands for an absent input and counts as empty, so number_of_items is not called
// on it.
int32_t lines_in(int32_t array) {
  return array ? runtime::number_of_items(array, "filter--25") : 0;
}

}  // namespace

const BooleanRow& boolean_row(int operation) {
  if (operation < 0 || operation > 13) return kMergeRow;
  return kRows[operation];
}

// Copies the source block by block until to_next_items returns null, stamping the layer on each
// copied line. The source's own lines keep their layer.
void append_lines_to_layer(int32_t destination, int32_t source, int16_t layer) {
  runtime::reset_next_item(source, 0, "append--1");
  int32_t got = 0;
  std::vector<FRACTURE_LINE> run;
  while (const void* p = runtime::to_next_items(source, 0, &got, "append--2")) {
    // The block is copied out first, so it can be changed and the source unlocked before add_items
    // touches the destination.
    run.assign(static_cast<const FRACTURE_LINE*>(p), static_cast<const FRACTURE_LINE*>(p) + got);
    for (FRACTURE_LINE& l : run) l.layer = layer;
    runtime::unlock(source, 0, "append--3");
    runtime::add_items(destination, got, run.data(), "append--4");
  }
  runtime::unlock(source, 0, "append--5");
}

void logical_operation(int32_t a_lines, int32_t b_lines, int32_t out_lines, int32_t out_vertices,
                       int32_t out_layer, int operation, int* shortcut, const char* name) {
  SubtractModeReset reset_mode;
  runtime::check_virtual_array_type(out_lines, kFractureLineBytes, "0FRACTURE_LINES", "filter--26");
  runtime::check_virtual_array_type(out_vertices, kSuperVertexBytes, "0SUPER_VERTEXs", "filter--27");
  count_logic_call();
  if (out_layer < 0 || out_layer > get_layer_count())
    runtime::abort_run("Internal error filter--26 at %s. out_lay=%d\n", name, int(out_layer));
  // Codes 1 to 3 have rows in the table but are refused here; only 0 and 4 to 13 may be run.
  if (operation != 0 && (operation < 4 || operation > 13))
    runtime::abort_run("Internal error filter--29, error--op=%d ant %s", operation, name);
  if (shortcut) *shortcut = 0;
  const BooleanRow& row = boolean_row(operation);
  // Operation 0 goes straight to the sweep. This also ends the recursion below, since both nested
  // calls pass 0.
  if (operation != 0) {
    int32_t na = lines_in(a_lines), nb = lines_in(b_lines);
    int g0 = -1, g1 = -1;
    int32_t other = 0;
    int other_is = 0;  // 1: the result follows A, 2: B
    // With A empty only the flags for A=0 matter: g0 is the result where the other input is
    // absent, g1 where it is present. Operation 9 gives 0 and 0 here, so nothing is written; with
    // B empty instead it reads f[0]=0 and f[2]=1, so the result is A itself.
    if (na == 0) {
      g0 = row.f[0];
      g1 = row.f[1];
      other = b_lines;
      other_is = 2;
    } else if ((b_lines == 0 && row.inputs == 2) || (b_lines != 0 && nb == 0)) {
      g0 = row.f[0];
      g1 = row.f[2];
      other = a_lines;
      other_is = 1;
    }
    if (g0 >= 0) {
      if (g0 == 0 && g1 == 0) return;
      // The result is set everywhere, which is NOT of an empty input.
      if (g0 == 1 && g1 == 1) {
        std::string n = std::string(name) + ", empty";
        logical_operation(0, 0, out_lines, out_vertices, out_layer, 0, nullptr, n.c_str());
        return;
      }
      if (g0 == 1 && g1 == 0) {
        std::string n = std::string(name) + ", NOT";
        logical_operation(other, 0, out_lines, out_vertices, out_layer, 0, nullptr, n.c_str());
        return;
      }
      // The result is the other input.
      if (lines_in(other) == 0) return;
      // A caller that passes shortcut gets 1 for A or 2 for B and no lines are copied, so it must
      // use that input itself. It stays 0 when the result was written normally or is empty.
      if (shortcut) *shortcut = other_is;
      else if (out_lines) append_lines_to_layer(out_lines, other, int16_t(out_layer));
      return;
    }
  }
  logical_sweep(a_lines, b_lines, out_lines, out_vertices, out_layer, operation, name);
}

void logical_sweep(int32_t a_lines, int32_t b_lines, int32_t out_lines, int32_t out_vertices,
                   int32_t out_layer, int operation, const char* name) {
  SubtractModeReset reset_mode;
  const BooleanRow& row = boolean_row(operation);
  ensure_polygon_numbering();
  // Read before the scan hands out numbers, so that first to last later spans the numbers equi has
  // to resolve.
  int32_t first = runtime::peek_next_number(2);
  note_first_polygon(out_layer, first);
  int32_t vertices_at_start = out_vertices ? runtime::number_of_items(out_vertices, "filter--30") : 0;
  int32_t pairs = runtime::create_virtual_array("CONNECTED_POLYS", 8);
  int32_t layer_a = 0, layer_b = 0;
  init_two_line_lists(a_lines, b_lines, 0, 5000, row.sign_a, row.sign_b, &layer_a, &layer_b);
  // The scan needs somewhere to put its lines even if the caller wants only vertices, because a
  // redo starts from them. The temporary array is released at the end.
  int32_t output = out_lines ? out_lines : runtime::create_virtual_array("TEMP_FR", kFractureLineBytes);
  scan.output_layer = int16_t(out_layer);
  scan_slices(layer_a, layer_b, operation, output, out_vertices, pairs, nullptr, nullptr, nullptr,
              nullptr, nullptr, name);
  free_line_lists();
  if (redo_flag()) {
    // Vertices from the abandoned scan are dropped, but those the caller already had in the array
    // are kept.
    if (out_vertices) runtime::cut_back_virtual_array(out_vertices, vertices_at_start, "filter--31");
    runtime::release_virtual_array(pairs, "filter--32");
    sort_fracture_line_array(output);
    std::string n = std::string(name) + ", redo";
    filter_fracture_lines(output, out_vertices, out_layer, n.c_str());
  } else {
    int32_t last = runtime::get_last_number(2);
    note_last_polygon(out_layer, last);
    // equi must work through the pairs before lines and vertices are renumbered, and the links are
    // freed only after both.
    equi(pairs, nullptr, 0, first, last);
    if (out_lines) repl_pno(out_lines);
    if (out_vertices) renumber_super_vertices(out_vertices);
    free_polygon_links();
    runtime::release_virtual_array(pairs, "filter--33");
  }
  if (!out_lines) runtime::release_virtual_array(output, "filter--34");
}

void report_bad_input_figure(int32_t x, int32_t y, int16_t layer) {
  // A figure that still moves after five rounds is the design's, not ours.
  runtime::print_log_and_console(
      "Bad input figure on layer %d at %s: it crosses itself in a way that cannot be made into "
      "clean polygons.\n",
      int(layer), format_point(x, y));
  runtime::abort_run_without_dump("Bad input figure at %s.", format_point(x, y));
}

// Rescans the figure until a round ends without the redo flag, then builds the polygon instances
// from that round's vertices. Returns 1 if the figure was not simple, else 0. Both vectors are
// working storage: lines is sorted and may be overwritten, and output and pairs hold the last
// round's results.
int filter_input_polygon(std::vector<FRACTURE_LINE>& lines, std::vector<FRACTURE_LINE>& output,
                         std::vector<POLY_PAIRS>& pairs, int32_t polygons, int32_t chains,
                         int32_t positions, int32_t boxes, int32_t texts, int32_t editor_number,
                         int16_t layer) {
  count_input_polygon_call();
  runtime::check_virtual_array_type(polygons, 84, "polygon instances", "filtpoly--1");
  runtime::check_virtual_array_type(chains, 8, "chains", "filtpoly--2");
  runtime::check_virtual_array_type(positions, 8, "positions", "filtpoly--3");
  runtime::check_virtual_array_type(boxes, 54, "0boxes", "filtpoly--4");
  set_round_counter(0);
  int not_simple = 0;
  int32_t vertices = 0;
  int32_t last = 0;
  int32_t pair_count = 0;
  int32_t line_count = 0;
  for (;;) {
    if (!lines.empty()) sort_fracture_line_buffer(int32_t(lines.size()), lines.data());
    int32_t buffer_layer = 0;
    init_buffer_line_list(0, 52288, 1, &buffer_layer, int32_t(lines.size()), lines.data());
    // Numbering restarts at 1 in each round, so numbers from a discarded round do not linger and
    // equi can take 1 to last.
    runtime::start_numbering(2, 1);
    scan.output_layer = layer;
    vertices = runtime::create_virtual_array("VERT", kSuperVertexBytes);
    output.clear();
    pairs.clear();
    int32_t counters[4] = {0, 0, 0, 0};
    scan_slices(buffer_layer, 0, kInputPolygonOperation, 0, vertices, 0, &output, &line_count,
                &pairs, &pair_count, counters, "vertex_fl_list");
    // The flag is not cleared between rounds, so a figure that trips this once is still reported
    // as not simple after later rounds settle.
    if (counters[3] > 0 || (counters[0] > 0 && counters[2] > 0)) not_simple = 1;
    last = runtime::get_last_number(2);
    if (!redo_flag()) break;
    set_round_counter(round_counter() + 1);
    // Ten redos are allowed; the eleventh raises the counter to 11 and ends the run. The position
    // reported is the top of the first line, or 0, 0 if there are none.
    if (round_counter() > 10) {
      runtime::release_virtual_array(vertices, "filtpoly--5");
      report_bad_input_figure(lines.empty() ? 0 : lines.front().x_top,
                              lines.empty() ? 0 : lines.front().y_top, layer);
    }
    runtime::release_virtual_array(vertices, "filtpoly--6");
    vertices = 0;
    // The next round starts from this round's output, not from the original figure.
    lines.assign(output.begin(), output.end());
  }
  // Without pairs there is nothing to join, so a last number above 1 already means several
  // polygons. With pairs, that is known only after renumbering, from what renumber_line_buffer
  // returns.
  if (pair_count == 0) {
    if (last > 1) not_simple = 1;
  } else {
    equi(0, pairs.data(), pair_count, 1, last);
    if (renumber_line_buffer(output.data(), int32_t(output.size()))) not_simple = 1;
  }
  renumber_super_vertices(vertices);
  construct_polygon_instances(vertices, polygons, chains, positions, boxes, texts, editor_number,
                              layer, "filtpoly--7");
  free_polygon_links();
  runtime::release_virtual_array(vertices, "filtpoly--8");
  return not_simple;
}

}  // namespace engine
