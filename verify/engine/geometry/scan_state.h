// State of the one sweep under way, shared by the slicing and the linking
// modules.  Reset at the start of every scan.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/slice.h"

namespace engine {

struct ScanState {
  int operation = 0;
  int32_t layer_a = 0, layer_b = 0;
  int32_t output_lines = 0;
  int32_t output_vertices = 0;
  int32_t output_pairs = 0;
  std::vector<FRACTURE_LINE>* output_buffer = nullptr;
  std::vector<POLY_PAIRS>* pair_buffer = nullptr;
  int32_t line_count = 0;
  int32_t pair_count = 0;
  int16_t output_layer = 0;
  int sign[2] = {1, 1};
  int f[4] = {0, 0, 0, 0};  // f(0,0), f(0,1), f(1,0), f(1,1)
  int has_border = 0;
  int32_t y_top = 0, y_bottom = 0;
  const char* name = "";
  // Boundary events of the slice (sentinels).
  SliceRecord event_head;
  SliceRecord event_tail;
  std::vector<SliceLine*> group;  // one x's events while linking
  std::vector<int32_t> forced_split_x;  // rounded x of groups the slice's walk must split
  // Lines and vertices the sweep made and has not yet added to their arrays:
  // they go in runs, in the order made, and all are in by the scan's end.
  std::vector<FRACTURE_LINE> lines_made;
  std::vector<SUPER_VERTEX> vertices_made;
  int32_t vertices_array = 0;  // the array of vertices_made (the scan may stop taking vertices)
  // See NoteCutPoints: where the lines of the second input that a logical
  // operation emits end, while one lives.
  std::vector<std::array<int32_t, 2>>* cut_points = nullptr;
};

extern ScanState scan;

// Adds the lines and vertices made so far to their arrays.
void add_made_lines_and_vertices();
inline void add_made_line(const FRACTURE_LINE& l) {
  scan.lines_made.push_back(l);
  if (scan.lines_made.size() >= 256) add_made_lines_and_vertices();
}
inline void add_made_vertex(const SUPER_VERTEX& v) {
  scan.vertices_made.push_back(v);
  if (scan.vertices_made.size() >= 512) add_made_lines_and_vertices();
}

inline SliceLine* event_head() { return &scan.event_head.hot; }
inline SliceLine* event_tail() { return &scan.event_tail.hot; }
inline int32_t event_x(SliceLine* l) {
  return (l->flags & kTopEvent) ? cold(l).top_vertex.x : cold(l).bottom_vertex.x;
}

// Order of two event lines at one rounded x of the slice top by where they
// really pass it: -1 when a lies left of b, 0 at the same exact point.
int compare_at_slice_top(SliceLine* a, SliceLine* b);

// Carry-through values of an output line keep the line's own values for these
// operations (for A AND NOT B only on lines of A, for B AND NOT A of B).
inline bool keeps_carry_values(int operation, int input) {
  return operation == -1 || operation == 5 || operation == 10 || (operation == 9 && input == 0) ||
         (operation == 7 && input == 1);
}

// The linking of one slice top's events (filtlink module).
void filtlink(SliceLine* chain_head, SliceLine* newest);
void emit_fracture_line(SliceLine* line);

}  // namespace engine
