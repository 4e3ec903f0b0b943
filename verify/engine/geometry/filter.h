// Scan-line slicing and filtering: the engine's one sweep over sorted
// fracture lines.  It cuts the plane into horizontal slices at every line end
// and every crossing, counts how deep each point lies in each input, decides
// per operation which regions belong to the result and hands the boundary
// events of every slice to the linking, which writes the output lines, super
// vertices and polygon equivalences.  Operation -1 is the merge of one layer
// (filtering), -2 the normalisation of one input polygon, 0..13 the logical
// operations.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "verify/engine/geometry/exact.h"
#include "verify/engine/geometry/records.h"
#include "verify/engine/geometry/slice.h"

namespace engine {

constexpr int kMergeOperation = -1;
constexpr int kInputPolygonOperation = -2;

// The sweep.  Output arrays may be 0; the buffers (used by the input-polygon
// normalisation) receive lines and pairs instead of arrays when given.
// counters receives the input-polygon tallies of winding counts -1, 0, +1
// and any other value.
void scan_slices(int32_t layer_a, int32_t layer_b, int operation, int32_t output_lines,
                 int32_t output_vertices, int32_t output_pairs,
                 std::vector<FRACTURE_LINE>* output_buffer, int32_t* line_count,
                 std::vector<POLY_PAIRS>* pair_buffer, int32_t* pair_count, int32_t counters[4],
                 const char* name);

// Whether the sweep steps over runs of settled vertical lines (on; the tests
// turn it off to compare with the full walk), and how many runs it stepped
// over since the filter was reset.
void set_settled_skipping(bool on);
int64_t settled_runs_skipped();

// Merges one layer's lines in place until no line had to be moved, then
// renumbers polygons; vertices receives the super vertices.
void filter_fracture_lines(int32_t lines, int32_t vertices, int32_t output_layer, const char* name);

// Two sides that meet at a point and cross a panel seam less than a unit
// apart come back from the panels that stored them as pieces that meet at
// one rounded point on the seam, their two pieces between the seam and the
// point laid over each other with the inside on either side: merged so, the
// figures the sides bound are joined along that piece, where merged whole
// they meet at the point only.  Each of the two laid-over pieces becomes
// one line again with the piece it goes straight on in beyond the seam (its
// side's, the rounded point within a unit of the line from the point to the
// far end), where the four are the only lines ending there.  cuts_x and
// cuts_y (sorted) are the seams; the number of lines made whole.
int32_t part_sides_laid_over_at_cut(int32_t lines, const std::vector<int32_t>& cuts_x,
                                    const std::vector<int32_t>& cuts_y);

// After a filter round that had to move lines: warns once per run at the
// tenth round; past MAX_ITERATIONS rounds prints the advice and returns 0
// (the caller stops the run), else returns 1.
int check_filter_rounds(int32_t rounds);

// Exact intersection of two lines given by a point and a direction; -1 when
// the directions are parallel, else 1.
int line_intersection(Rational* x, Rational* y, int32_t x1, int32_t y1, int64_t dx1, int64_t dy1,
                      int32_t x2, int32_t y2, int64_t dx2, int64_t dy2);
// 1 when the two lines cross strictly inside [y low, y top].
int newcross(SliceLine* line1, SliceLine* line2, int32_t y_top, int32_t y_low, Rational* y,
             Rational* x);
// Splits a slice line at y (x given: the split point is moved there and the
// lower piece waits for its slice; else the lower piece joins the new lines).
// Returns the lower piece.
SliceLine* splitfl(int32_t y, const int32_t* x, SliceLine* line, SliceLine* new_head, const char* name);
// Order of two lines laid over each other (same point, same direction) from
// different inputs: a goes first when its side equals its input's sign and
// b's side the negated sign of b's input, so that a common edge does not
// break the result (the merge: side +1 first).
bool coincident_first(const SliceLine* a, const SliceLine* b);
// x of a slice line at y while the subtract-subcells flag is set: a point
// off the line is moved one unit outward of its input's region.
int32_t x_at_y_outward(SliceLine* line, int32_t y, int* moved);
// Crossing search of one slice; 1 when lines were moved.
int filtbott(int32_t y_top, int32_t* y_bottom, int* resort);

// Starts polygon numbering (counter 2) at 1 when nothing has been numbered.
void ensure_polygon_numbering();

// Tolerance in internal units.
void set_filter_tolerance(int32_t t);
void widen_filter_tolerance(int32_t t);
int32_t get_filter_tolerance();
int32_t current_filter_tolerance();
// The next filter merges lines that a snap moved onto a grid: a part of a
// figure thinner than a grid step may have turned over, a negative region
// that is no fault of the input and is left out of the result like any
// region outside.  Lasts one filter.
void allow_turned_over_regions();

// An output or split line ended up with another reduced slope than the line
// it came from: the scan must be repeated.
void note_slope_change();
int redo_flag();
// A line that a scan bent off its edge (at a rounded cut or crossing) comes
// to the round that repeats the scan as a plain line of its own ends: the
// scan notes the edge of each such line it makes, and the next round's lines
// with those ends take it back, so that their splits and crossings go back
// onto the edge as they do in the scan that bent them.
void note_emitted_edge(const FRACTURE_LINE& out, const SliceLine* from);
void take_carried_edge(SliceLine* line);
// Writes the edge the line lies on into the output record (see filter.cpp).
void store_edge(FRACTURE_LINE& out, const SliceLine* from);
// A figure's side made from the output line (its edge in the record, see
// store_edge) keeps that edge for the walks that read the figure again;
// side_edge gives it back by the cell and the side's ends in the cell's
// frame (false when there is none, or two scans gave other edges).
void note_side_edge(const FRACTURE_LINE& out);
bool side_edge(int32_t cell, int32_t x_top, int32_t y_top, int32_t x_bottom, int32_t y_bottom, int32_t edge[4]);
// A run begins with no sides noted (the cells' numbers are the run's own).
void forget_side_edges();
int32_t round_counter();
void set_round_counter(int32_t rounds);
int32_t slope_change_count();

// The subtract-subcells mode of the output step; cleared by every logical
// operation on its way out.
void set_subtract_subcells(int flag);
int get_subtract_subcells();

// The operand (0 or 1) of the next logical operation that is a window the
// other operand is cut to, -1 for none; cleared by every logical operation
// on its way out.  A piece that the window's edge leaves thinner than the
// tolerance is part of a wider figure, not a sliver: it is kept, so that the
// pieces that panels cut from one figure join into that figure again.
void set_window_operand(int input);

// While one lives (and is on), the merge (filtering) keeps every region of
// width, however thin: it joins the pieces of one net that the panels of an
// earlier pass stored, which share their cut edges exactly.  The thin tip of
// a slanted figure that a seam cut off is part of the figure, not a sliver,
// though its two edges, cut short at the seam, lie within the tolerance of
// each other.
class ExactMerge {
 public:
  explicit ExactMerge(bool on);
  ~ExactMerge();
  ExactMerge(const ExactMerge&) = delete;
  ExactMerge& operator=(const ExactMerge&) = delete;

 private:
  bool was_;
};

// While one lives, the merge keeps the thin tip of a figure that a seam cut
// off, as ExactMerge does, while thin regions elsewhere stay slivers.  The
// tips are told from the lines to be merged (pieces that panels stored share
// their cut edges exactly): two lines with the inside between them that
// begin at one point and end on one cut along x or along y, where lines of
// the same side and direction go on, or that end at one point and begin on
// one cut, where such lines come from beyond it; and two that begin at one
// point where the one that ends first goes on in a line of its own edge (a
// side that an earlier merge split in mid-edge).  Those lines, what goes on
// from them or comes to them and the cut's vertical edges bound no sliver.
class KeepCutTips {
 public:
  explicit KeepCutTips(const std::vector<FRACTURE_LINE>& lines);
  explicit KeepCutTips(int32_t line_array);  // the lines of a fracture-line array
  ~KeepCutTips();
  KeepCutTips(const KeepCutTips&) = delete;
  KeepCutTips& operator=(const KeepCutTips&) = delete;
  bool any() const;

 private:
  std::vector<std::array<int32_t, 4>> was_;
};

// While one lives, the logical operations note in `into` the ends of the
// lines of their second input that bound the result: where the placed
// cells' figures are subtracted from the layer, the points where the
// parent's own part meets the cells' figures along their sides.
class NoteCutPoints {
 public:
  explicit NoteCutPoints(std::vector<std::array<int32_t, 2>>* into);
  ~NoteCutPoints();
  NoteCutPoints(const NoteCutPoints&) = delete;
  NoteCutPoints& operator=(const NoteCutPoints&) = delete;

 private:
  std::vector<std::array<int32_t, 2>>* was_;
};

// Timer ids of the filter module, each with a 10-deep save stack.
void set_filter_timer(int timer);
void push_filter_timer(int timer);
void pop_filter_timer();
void set_filter_stack_timer(int timer);
void push_filter_stack_timer(int timer);
void pop_filter_stack_timer();

int64_t filter_call_count();
int64_t logic_call_count();
int64_t input_polygon_call_count();
void count_logic_call();
void count_input_polygon_call();
void count_filter_call();

// The cell being read by the input pass and whether it is the main cell.
void set_input_cell(int32_t cell);
int32_t get_input_cell();
void set_reading_main_cell(int flag);
int is_reading_main_cell();

// Number of rule layers: the upper bound of output layers.
void set_layer_count(int32_t count);
int32_t get_layer_count();

// Per-layer first and last polygon numbers of the latest filter or logical
// operation that wrote the layer.
void alloc_polygon_ranges(int32_t layer_count);
void note_first_polygon(int32_t layer, int32_t number);
void note_last_polygon(int32_t layer, int32_t number);
int32_t first_polygon(int32_t layer);
int32_t last_polygon(int32_t layer);

void reset_filter();

}  // namespace engine
