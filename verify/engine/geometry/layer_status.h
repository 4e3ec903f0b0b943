// Layer status and layer forms.  Every rule layer of the running pass keeps
// its geometry in one LAYER_STATUS entry: the handles of the virtual arrays
// that hold the layer in its different forms (fracture lines, super
// vertices, polygon lists, figure sets, error figures and search trees) and
// three state words that say which forms are present and current.  Layer
// operations never build a form themselves: they ask prepare_layer for
// fracture lines or super vertices and prepare_vertices for the polygon-list
// form, and those convert between forms on demand.  Also here: the per-pass
// needs of each layer (setneed), the figure sets, the vertex angle pass and
// the deletion of a layer's forms.
#pragma once

#include <cstdint>

#include "formats/rulefile.h"
#include "verify/engine/geometry/figure_sets.h"

namespace engine {

enum LineState : int32_t { NO_LINES = 0, RAW = 1, FILTERED = 2, BY_Y = 3, BY_POLY = 4 };
enum PolygonKind : int32_t { UNKNOWN = 0, POLYGONS = 1, ERROR_LINES = 2, MIXED = 3 };
enum VertexState : int32_t { NO_VERT = 0, RAW_VERT = 1, UNFILTERED_VERT = 2, FINISHED = 3 };

struct LAYER_STATUS {
  int32_t FL = 0;       // "FL_" + name: FRACTURE_LINE
  int32_t mainFL = 0;   // "MAIN_FL_" + name: lines of the main cell only
  int32_t ErrL = 0;     // error lines
  int32_t ErrV = 0;     // error vertices
  int32_t LayT = 0;     // vertex search tree
  int32_t PolyT = 0;    // polygon search tree
  int32_t OutV = 0;     // output vertices
  FIGURE_ARRAYS M;      // the layer's figures of the main cell
  FIGURE_ARRAYS O;      // the figures the output step writes
  int32_t Poly = 0;     // "POLY_": POLYGON_LIST
  int32_t Chai = 0;     // "CHAIN_": CHAIN_LIST
  int32_t Vert = 0;     // "VERT_": SUPER_VERTEX while RAW_VERT, else VERTEX_TYPE
  uint8_t danger = 0;
  uint8_t skipped = 0;
  uint8_t read_with_numbers = 0;
  uint8_t angles_set = 0;
  uint8_t device_measure = 0;
  uint8_t refiltered = 0;
  uint8_t snapped = 0;  // the lines were snapped since the last super-vertex build
  // What the panel's read stored of the layer: figures of processed placed
  // cells (read through placements of cells that ran their passes, as the
  // reader of what lies below a cell reads them), and anything else (the
  // cell's own figures, those of cells flattened into it, texts).
  uint8_t read_in_placements = 0;
  uint8_t read_elsewhere = 0;
  int32_t polygon_count = 0;
  int32_t tree_vertex_count = 0;
  int32_t snap_widening = 0;  // twice the snap grid, for the next super-vertex build
  int32_t line_state = NO_LINES;
  int32_t polygon_kind = UNKNOWN;
  int32_t vertex_state = NO_VERT;
};

// The table: one entry per rule layer (entry 0 unused).  The rule loader
// makes it with 5002 entries; the extractor's check driver makes a fresh one.
void create_layer_status_table(int32_t entries);
int32_t layer_status_entries();
LAYER_STATUS& layer_status(int32_t layer);

// Releases every array the entry holds (except the main lines and the
// fifth array of the first figure set) and zeroes the entry.
void delete_layer(int32_t layer);

// wanted 1 fracture lines, 2 super vertices (or a form that has them),
// 3 lines sorted for slicing; 0 when the layer is empty in this cell.
int prepare_layer(int32_t layer, int wanted);
// The finished polygon-list form; 0 when empty.
int prepare_vertices(int32_t layer, const char* caller);
// When merging the sorted lines would give the layer's lines again (they
// are, figure for figure and without texts, the lines the layer's last merge
// started from; that merge took one round with the plain settings the merge
// has now, and the layer's lines stand as it left them), takes the polygon
// numbers such a merge takes, as it would, and answers true: the lines
// themselves are left unmerged.  Else false.
bool merge_as_layer(int32_t layer, int32_t sorted_lines);

void create_figure_arrays(int32_t layer, FIGURE_ARRAYS* out, const char* prefix);
void create_figure_arrays_no_boxes(int32_t layer, FIGURE_ARRAYS* out, const char* prefix);
void release_figure_arrays(FIGURE_ARRAYS* arrays, const char* where);
void release_empty_figure_arrays(FIGURE_ARRAYS* arrays);

// Needs of every layer for the pass, then the program's rebuild of the
// pass's action list.
void setneed(int32_t pass);

// A BRIDGE action of the checker: bridges are formed in the top cell only,
// from every figure of the bridge layer, whichever cell it was drawn in.
bool forms_whole_bridges(const formats::rulefile::Action& action);
using PassHook = void (*)(int32_t pass);
using ActionHook = void (*)(const formats::rulefile::Action& action);
struct SetneedHooks {
  ActionHook device_need = nullptr;        // extractor: set_zarn_need
  PassHook rebuild_actions = nullptr;      // insdelet
  int debug = 0;                           // the setneed listing
};
void set_setneed_hooks(const SetneedHooks& hooks);

// Program hook after a geometry pass: nothing in the extractor.
void check_fills();

// Bytes of one layer bitmap: (layers + 9) / 8.
int32_t layer_bitmap_bytes();
// ORs the layers of the figures in the given index ranges of figure set
// set_index into a bitmap; bit 0 of byte 0 when any layer bit is set.
void mark_layers_used(uint8_t* bitmap, int set_index, int32_t polygon_first, int32_t polygon_count,
                      int32_t box_first, int32_t box_count, int32_t text_first, int32_t text_count);
// The cell's bitmap from its own figures in the figure set and its
// subcells' bitmaps, appended to the layers-per-cell array.
void record_cell_layers(int32_t cell, int set_index);
// The bitmap of a zone record (header and bitmap bytes) from its own ranges
// in set 1; nothing when zones are not kept.
void mark_record_layers(uint8_t* zone_record);

// Fills the angle fields of every VERTEX_TYPE of the layer; 0 when empty.
int set_vertex_types(int32_t layer);
void set_chain_vertex_types(int32_t vertices, int32_t first, int32_t count);

void reset_layer_status();

}  // namespace engine
