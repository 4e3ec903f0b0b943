// Connectivity inside a panel and connection numbers across panels, cells
// and the chip: what the panel loop and the run driver call, the touch
// finders of the layer operations, and the grouping of number pairs into
// transforms.
//
// Two figures touch when their closed areas meet or overlap within the
// filter tolerance (in x).  Touching figures of one layer share a connection
// number; touching figures of connected layers share a node number.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/framework/cells.h"

namespace engine {

#pragma pack(push, 1)
struct CONNECTED_PAIR {
  int32_t first, second;
};
struct FLAGGED_CONNECTION {
  int32_t first, second;
  uint8_t first_inside, second_inside;  // the figure lay strictly inside the panel
};
struct TRANSFORM_SET {
  int32_t old_number, new_number;
  uint8_t used;
  int16_t layer;  // 0 for node and stamp transforms
};
struct SHORT_NODE_MAKER {
  int32_t number;
  int32_t next;   // index of the next maker of its ring
  int32_t group;  // -1 until grouped
  int16_t touched;
};
#pragma pack(pop)
static_assert(sizeof(CONNECTED_PAIR) == 8 && sizeof(FLAGGED_CONNECTION) == 10);
static_assert(sizeof(TRANSFORM_SET) == 11 && sizeof(SHORT_NODE_MAKER) == 14);

// ---- Run start ------------------------------------------------------------------------------------
void alloc_connection_caches();
void clear_connection_caches();
// Restarts polygon numbering and the scan's line numbers at 1.
void alloc_polygon_ranges();
// run_panel_grid, before the first panel of a pass.
void reset_panel_connection_counter();

// ---- Touch finders --------------------------------------------------------------------------------
// Output arrays may be 0.  Same-layer outputs are FLAGGED_CONNECTION arrays
// of connection numbers, the node output FLAGGED_CONNECTION of node numbers,
// the serial and connection outputs CONNECTED_PAIR arrays of polygon and of
// connection numbers.
void connect_within_lines(int32_t lines, int across, int32_t same_layer_output, int32_t node_output,
                          int32_t serial_output, int32_t connection_output, const char* caller);
// Two layers, optionally through a third: with lines_c the figures of A and B
// are connected only where A, B and C meet, and (with a C output) each with
// the C figure there.  across 1: touching counts; 0: only overlapping areas.
void connect_line_sets(int32_t lines_a, int32_t lines_b, int32_t lines_c, int32_t a_output,
                       int32_t b_output, int32_t c_output, int32_t node_output, int32_t serial_output,
                       int32_t connection_output, int across, const char* caller);
// (connection number of the A figure, connection number of the B figure) of
// every touching (across 1) or overlapping (across 0) pair.  With a text
// pattern only the texts of B whose string matches it take part.  A equal to
// B gives both orders of every touching pair of the one set.
void find_touching(int32_t lines_a, int32_t lines_b, int32_t pair_output, int across,
                   const char* text_pattern, const char* caller);
// (connection of an A figure, stamp number of a B figure it touches, or its
// node number when the stamp is 0 or less).
void stamp(int32_t lines_a, int32_t lines_b, int32_t stamp_output, const char* caller);
// Texts over a figure of the layer go to "TEXT_ATTACHED" with the layer,
// connection and node number of the figure (the smallest connection number
// where several lie under it), the others to "TEXT_REMAINING".  An empty
// result is released and its handle 0.
void attach_texts(int32_t layer_lines, int32_t text_lines, int32_t* attached, int32_t* remaining,
                  const char* caller);

// The layer pairs connected in the current panel ("CC").
int is_pair_connected(int32_t a, int32_t b);
void add_connected_pair(int32_t a, int32_t b);
void clear_connected_pairs();

// Binary search of pairs sorted by first number within [first, last] (last
// below 0 or past the end: the last item).  Returns the index and the pair,
// or -1 and a zeroed pair.
int32_t getpair1(int32_t pairs, int32_t number, int32_t pair_out[2], int32_t first, int32_t last);

// ---- The connect pass -----------------------------------------------------------------------------
// The connect pass's arrays: per layer the pairs of connection numbers that
// reach outside a panel ("CONNECT_" + name), the cell's node pairs
// ("CROSS_LAYER"); per panel the pairs found in the panel ("CONNECT_PANEL_"
// + name, "PANEL_NODE_CONNECTIONS").  Handles are 0 where absent.
struct ConnectPassArrays {
  std::vector<int32_t> cell_layer;   // "CONNECT_" + name, by layer
  int32_t cross_layer = 0;           // "CROSS_LAYER"
  std::vector<int32_t> panel_layer;  // "CONNECT_PANEL_" + name, by layer
  int32_t panel_nodes = 0;           // "PANEL_NODE_CONNECTIONS"
};
ConnectPassArrays& connect_pass_arrays();
// Layers whose connectivity is kept in the pass (all_fl need 2).
bool is_connect_layer(int32_t layer);
// Makes "CONNECT_" + name for every connect layer and "CROSS_LAYER" (the
// connect pass does this before its panels; the first panel does it when
// they are missing); releases them after the pass.
void create_connect_pass_arrays();
void release_connect_pass_arrays();
// Start and end of a connect-pass panel.
void create_panel_connection_arrays();
void connect_local();
// Releases the panel's arrays of a failed panel.
void release_panel_connection_arrays();
// After a connect pass, for the current cell.
void connect_whole_chip();
// Sorts a pair array from the index on, drops repeated pairs, cuts it back.
void clnpairs(int32_t pairs, int32_t first_index);
// Sorts pairs by their first number, then their second.  Two pairs that
// sort alike are alike, so the pairs are sorted as 64-bit numbers.
void sort_connected_pairs(std::vector<CONNECTED_PAIR>& pairs);

// ---- Grouping and renumbering ---------------------------------------------------------------------
// A panel's flagged pairs prepared for grouping: the flagged array is
// released (handle 0); ids ("ID_LIST": int32 number, uint8 flag ANDed over
// its pairs) and the cleaned pairs go out; returns the node makers.
int32_t linklocl(int32_t* flagged, int32_t* ids, int32_t* cleaned);
// The same for plain pairs: the cleaned pairs replace the input (equal
// numbers dropped).
int32_t linkpair(int32_t pairs);
int32_t linksubs(int32_t pairs, int32_t makers);
void merge_node_rings(int32_t indexed, int32_t makers, int16_t layer, int32_t transforms);
void relabel_ring(int32_t makers, int32_t start, int32_t group);
// Groups a panel's flagged pairs: transforms of numbers whose figures lay
// inside the panel go to the transforms, the others as (old, new) pairs to
// pairs_output.
void link_panel_connections(int32_t transforms, int32_t* flagged, int16_t layer, int32_t pairs_output);
void link_pair_array(int32_t transforms, int32_t pairs, int16_t layer);

struct RenumberRequest {
  int32_t figures = 0;       // POLY1, BOX1 or TEXT1
  int32_t first = 0, count = 0;
  int32_t zone_count = 0;    // with zones: the zones from `first`, their ranges at zone_offset
  int32_t zone_offset = 0;
  int32_t source_offset = 0, target_offset = 0;  // header fields (6 connection, 10 node, 14 stamp)
  int32_t transforms = 0;
  int32_t pair_output = 0;
  int32_t box_offset = -1;   // the figure's box (left, right, top, bottom); -1 none
};
void renumber_connections(RenumberRequest request);
// kind 1 connection numbers, 0 node numbers, 2 stamp numbers from connection
// numbers; set 1 the cell's own ranges, 0 its zones.
void apply_transform_sets(const CELL_RECORDS& cell, int set, int32_t transforms, int kind,
                          int32_t pair_output, const int32_t* layer_outputs, int keep_pairs);
void keep_cross_nodes(int32_t pairs);
int32_t stamp_transforms(int32_t pairs, int32_t pass, int32_t action_identifier, int flag);
void chantouc(int32_t pairs);
void chandev(int32_t pairs);

// ---- Listings -------------------------------------------------------------------------------------
void print_pairs(int32_t pairs, const char* title);
void print_pairs_containing(int32_t pairs, int count, const int32_t* values, const char* title);
void print_node_makers(int32_t makers, int all, const char* title);
void print_transform_sets(int32_t transforms, const char* title);

void reset_connect();

}  // namespace engine
