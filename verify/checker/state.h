// The checker's run-wide state and the seams through which its checks reach
// the rest of the run.  The checks need three services of the run framework
// and the output side of the engine: counting errors per operation number,
// writing error figures to the editor command file, and listing an action in
// the log.  The program (and the tests) fill them in `checker_services`.
//
// A check works on the polygon form of a layer: its polygon lists, chains and
// vertices, and the vertex trees the checks build beside them.  CheckLayer is
// the part of a layer's status entry that the checks read and write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace checker {

// The checks' view of one layer's status entry.
struct CheckLayer {
  int16_t index = 0;           // rule layer
  std::string name;            // full layer name; per-layer arrays are prefix + name
  int16_t editor_layer = 0;    // first editor layer: where error figures are drawn
  int32_t poly = 0;            // POLYGON_LIST (101 bytes), 0 when the layer is empty
  int32_t chain = 0;           // CHAIN_LIST (8)
  int32_t vert = 0;            // VERTEX_TYPE (82)
  int32_t layer_tree = 0;      // "TREE_" + name: 16-byte nodes
  int32_t poly_tree = 0;       // "POLYTREE_" + name
  int32_t tree_vertex_count = 0;
};

// What the checks ask of the run.  Every member may be left empty: counting
// then does nothing, figures go nowhere and actions are not listed.
struct CheckerServices {
  // incrememt_error_count (operation number, count, raw flag, where) of the
  // output counts.
  std::function<void(int16_t operation, int32_t count, int raw, const char* where)> count_errors;
  // One LINE item (figure type 4, or 5 for an open line whose ends stay two
  // where they meet) of n points (x, y pairs) on an editor layer, tagged with
  // the operation number and counted under the rule layer.
  std::function<void(int type, int16_t editor_layer, int16_t tag, int16_t layer, int32_t points,
                     const int32_t* xy, const char* where)>
      output_figure;
  // The next item goes on with the figure of the item before it (a figure
  // too long for one item): it is not one more error.
  std::function<void()> continue_figure;
  // The action of an operation number, listed in the run log.
  std::function<void(int16_t operation)> print_action;
};

struct CheckStatistics {
  int64_t lines_completed = 0;
  int64_t vertices_in_polygon_trees = 0;
  int64_t vertices_in_layer_trees = 0;
  int64_t leaves_found = 0;
  int64_t node_visits = 0;
  int64_t detailed_tests = 0;
};

struct AccumulationEntry {
  int32_t array = 0;           // "ACCUM_" + layer: error lines held to the end of the pass
  int16_t operation = 0;
};

struct CheckerState {
  // Error counts of the run (the dispatcher's).
  int32_t total_errors = 0;
  int32_t max_errors = 2147483647;   // MAXCOUNT of the rule settings
  uint8_t stop_on_max_count = 0;     // STOPONMAXCOUNT
  uint8_t stop = 0;
  // Operation number of the action under work (its DET log items carry it).
  int16_t operation = 0;
  // Pass method and spacing method of the run.
  uint8_t quick_pass = 0;            // the quick pass method: CONN modes count as 0
  uint8_t quick_spacing = 0;         // vertices enter the trees only inside the panel window
  uint8_t slow_pass = 1;             // the slow pass method: MINAREA may defer polygons
  uint8_t single_panel = 0;          // the cell runs as one panel
  uint8_t area_trace = 0;
  // Output snap grid of error figures (internal units); below 0 the grid
  // the writer snaps every figure to (one database unit unless set).
  int32_t output_snap_grid = -1;
  // Tree box (left, right, top, bottom) and radius, set at every panel start.
  int32_t tree_box[4] = {0, 2, 2, 0};
  int32_t tree_radius = 2;
  // The run's error log ("ERROR_LOG", 112-byte items); 0 when the run keeps none.
  int32_t error_log = 0;
  // Accumulation arrays, one per rule layer (index = layer).
  std::vector<AccumulationEntry> accumulation;
  // MINAREA deferral: connection numbers of polygons measured in the repass,
  // and the operations and layers marked for it.
  std::vector<int32_t> inter_panel_devices;
  std::vector<int16_t> repass_operations;
  std::vector<int16_t> repass_layers;
  CheckStatistics statistics;
};

extern CheckerState checker_state;
extern CheckerServices checker_services;

// Sets the tree box from a box (left, right, top, bottom): widened to a square
// whose side is the smallest power of two (at least 2) not below its width or
// height, anchored at its left and bottom; the radius is half the diagonal, cut,
// plus 1.
void set_tree_box(int32_t left, int32_t right, int32_t top, int32_t bottom);

// The grid error figures are snapped to: the one set for the checker, else
// the writer's.
int32_t error_snap_grid();

// Adds to the run's error count.
void add_errors(int32_t count);
// True when the count has passed the maximum under STOPONMAXCOUNT: the checks
// stop at once.
bool past_max_count();

void count_operation_errors(int16_t operation, int32_t count, int raw, const char* where);

// Rounding half away from zero.
int32_t round_half_away(double value);

void reset_checker();

}  // namespace checker
