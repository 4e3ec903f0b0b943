// Panel geometry reading: the figures of a cell and of every cell placed
// below it that touch a window, placed into the cell's coordinates, go into
// the per-layer work arrays of the pass in the form each layer needs
// (fracture lines or polygon lists).  The same walk counts the points of a
// window for panel sizing, reads one layer into a given array, gathers the
// texts of a hierarchy and copies a cell's own polygons or boxes.
//
// The walk prunes before it touches figures: zone records and placements
// whose boxes miss the window, or whose layer bitmaps hold none of the
// layers wanted, are passed over; each placement is composed once, and
// figures are read a page run at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// Reads the panel window of the cell into the layer arrays.  mode 0 reads
// each cell's own figures from the input set, 1 through the zone records of
// the working set (cells already done are always read that way).
// node_list (0: none) is a sorted array of int32 connection numbers: only
// figures whose connection number, in the cell's numbering, is in it are
// read.  layer_flags (null: all) holds one byte per rule layer.
void read_panel(int mode, const CELL_RECORDS& cell, const int32_t* window, int read_subcells, int32_t node_list,
                const uint8_t* layer_flags, const char* where);
// The same over the unbounded window with a node range and list.
void read_panel_nodes(const CELL_RECORDS& cell, int read_subcells, int32_t node_list, int32_t lowest, int32_t highest,
                      const char* where);
// Fracture lines of one layer (texts too) inside the window into target;
// layer_override >= 0 is written into every line instead of the figure's.
void read_window_layer(int mode, const CELL_RECORDS& cell, const int32_t* window, int layer, int layer_override,
                       int32_t target, const char* where);
// The same for what lies below the cell only (its subcells, through the
// hierarchy, as they were saved), without the cell's own figures: the
// output's separation of a cell's own results.
void read_window_layer_subcells(const CELL_RECORDS& cell, const int32_t* window, int layer, int32_t target,
                                const char* where);
// Points of the figures inside the window (a chain counts its points, less
// one when it is closed by a repeated first point; a box 4); figures, when
// given, receives the number of chains and boxes.
int64_t count_window(int mode, const CELL_RECORDS& cell, const int32_t* window, int64_t* figures, const char* where);
// The most points count_window finds in any one of the windows; a cell with
// many placements has them indexed once for all the windows.
int64_t most_in_windows(int mode, const CELL_RECORDS& cell, const std::vector<std::array<int32_t, 4>>& windows,
                        const char* where);
// (node, text holder) pairs (mode 1, 8-byte items) or (node, holder, text
// number) triples (mode 2, 12-byte items) of every working-set text below
// the cell whose kind shares a bit with mask (127: any) and whose layer's
// flag is set (null: any layer).
void gather_text(const CELL_RECORDS& cell, int32_t target, int mask, int mode, const uint8_t* layer_flags);
// New arrays "POLYS" / "BOXES" with the cell's own working-set polygons or
// boxes (all, or of one rule layer when layer >= 0).
int32_t copy_cell_polygons(const CELL_RECORDS& cell, int layer);
int32_t copy_cell_boxes(const CELL_RECORDS& cell, int layer);
// Timer run around every read_panel walk (0: none).
void set_read_timer(int timer);

// Counters of the last walk, for the benchmarks and tests.
struct ReadStatistics {
  int64_t placements_tested = 0;  // boxes tested against the window
  int64_t placements_followed = 0;
  int64_t placements_pruned = 0;
  int64_t zone_records_read = 0;
  int64_t figures_tested = 0;
  int64_t figures_stored = 0;
};
const ReadStatistics& last_read_statistics();

// The lines of an array made of the current panel's polygon lists, where
// the pieces of a figure that placed cells' panels stored are joined: the
// lines of a slanted edge that the cells' panels cut at vertices rounded off
// it become one line again, as the panel's read does for its line arrays.
// With any_numbers set, lines of other numbers join as well (a merge of
// figures whatever their nets).
// True when any lines were joined.
bool straighten_panel_cut_edges(int32_t lines, bool any_numbers = false);

// A copy of a line array of the current panel with those lines joined, as
// straighten_panel_cut_edges joins them (nets compared), sorted; 0 when the
// panel's cuts join none of them.  The caller releases the copy.
int32_t straightened_panel_copy(int32_t lines);

// Gives up the indexes of the working set's zones that the panels of a pass
// made (at the end of the pass's panels).
void release_zone_indexes();
// Gives up the index of a cell's input figures, once nothing reads them again.
void release_own_index(int32_t cell);
void reset_readpass();

}  // namespace engine
