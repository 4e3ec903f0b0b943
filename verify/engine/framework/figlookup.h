// Looking figures up by their numbers across the hierarchy, after the passes
// have numbered them: the figures of a node, its bounding box, the figures
// with given figure numbers, the topmost figure of a layer, the node numbers
// in use.  Every walk starts at a cell with the identity placement, looks at
// the cell's own figures of the processed set (POLY1, BOX1, TEXT1) and then,
// depth first, at every placed cell with the placement composed and the
// number base added.  A figure's connection, node and stamp numbers are
// mapped up the cell stack before they are compared, so every number is the
// starting cell's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "verify/engine/framework/instances.h"
#include "verify/engine/framework/transl.h"

namespace engine {

#pragma pack(push, 1)

// One found figure (154 bytes).
struct ANY_INSTANCE {
  int16_t kind;          // 128 polygon, 256 box, else the text's kind bits
  int32_t cell;          // the cell that holds the figure
  int32_t base;          // that cell's number base in the starting cell
  int32_t first_stack;   // first IN_STACK entry saved for it, -1 none
  int16_t stack_count;
  uint8_t spare_16[4];
  int32_t x, y;          // placement of the cell in the starting cell
  int16_t orientation;
  POLYGON_HEADER stored; // the identity block as stored
  int16_t stored_short;
  uint8_t spare_68[2];
  // The figure record with its numbers mapped and its box (or point)
  // placed into the starting cell's coordinates.
  union {
    POLYGON_INSTANCE polygon;
    BOX_INSTANCE box;
    TEXT_INSTANCE text;
    uint8_t bytes[84];
  } figure;
};
static_assert(sizeof(ANY_INSTANCE) == 154);
static_assert(offsetof(ANY_INSTANCE, stored) == 30 && offsetof(ANY_INSTANCE, figure) == 70);

// One gathered figure of the node search (22 bytes).
struct FIGURE_INSTANCE {
  int32_t figure;      // figure number in the starting cell's numbering
  int32_t connection;  // mapped to the starting cell
  int32_t holder;      // text holder, 0 for a polygon or box
  int32_t cell;
  int32_t placement;
  int16_t kind;        // 128 polygon, 256 box, else the text kind
};
static_assert(sizeof(FIGURE_INSTANCE) == 22);

// The numbers of one figure (14 bytes): the first fields of its identity
// block.
struct FIGURE_NUMBERS {
  int16_t layer;
  int32_t polygon_number;
  int32_t connection_number;
  int32_t node_number;
};
static_assert(sizeof(FIGURE_NUMBERS) == 14);

#pragma pack(pop)

constexpr int kPolygonKind = 128;
constexpr int kBoxKind = 256;

// ---- The walk under every lookup ----------------------------------------------------------------

// One figure met by the walk: its record with the numbers mapped to the
// starting cell and its box (polygons, boxes) or point (texts) placed into
// the starting cell; polygons keep their chains in the cell's coordinates.
struct WalkFigure {
  int kind = 0;               // 128 polygon, 256 box, else the text kind after mapping
  int16_t stored_kind = 0;    // a text's kind as stored
  const CELL_RECORDS* cell = nullptr;
  int32_t base = 0;           // the cell's number base in the starting cell
  int32_t index = 0;          // index in POLY1, BOX1 or TEXT1
  translation placement{0, 0, 0};
  POLYGON_HEADER stored{};    // the identity block as stored
  union {
    POLYGON_INSTANCE polygon;
    BOX_INSTANCE box;
    TEXT_INSTANCE text;
    uint8_t bytes[84];
  } mapped{};
};

struct FigureWalk {
  bool polygons = true, boxes = true, texts = true;
  int layer = -1;  // a rule layer, or -1 for every layer
  // Whether the cell's own figures are looked at (empty: always).
  std::function<bool(const CELL_RECORDS& cell, int32_t base)> own;
  // Whether a placed cell is entered (empty: always); `base` is the placed
  // cell's number base in the starting cell.
  std::function<bool(const CELL_RECORDS& parent, const SUBCELL_INSTANCE& placement, const CELL_RECORDS& child,
                     int32_t base)>
      enter;
  // After a placed cell entered through `enter` has been walked.
  std::function<void(const CELL_RECORDS& child)> leave;
  // Each figure; false ends the whole walk at once.
  std::function<bool(const WalkFigure& figure)> visit;
};

// Walks the cell and everything placed in it; returns 0 when a visit ended
// the walk early.  The walk's cell stack is `walk_stack()` while it runs.
int walk_figures(int32_t cell, const FigureWalk& walk);
const subcell_stack& walk_stack();
// The run's number maps, as the connectivity core left them, for the
// mapping of numbers up the cell stack; the maps in use before come back
// when the object goes.
struct RunNumberMaps {
  RunNumberMaps();
  ~RunNumberMaps();
  RunNumberMaps(const RunNumberMaps&) = delete;
  RunNumberMaps& operator=(const RunNumberMaps&) = delete;

 private:
  NumberMaps saved_;
};

// The placement an ANY_INSTANCE carries.
translation any_placement(const ANY_INSTANCE& item);

// Appends every figure of the node below the cell to `figures`
// (ANY_INSTANCE), and, when `stack` (IN_STACK) is given, the cell stack of
// each; returns the count.
int32_t collect_node_figures(int32_t cell, int32_t node, int32_t figures, int32_t stack);
// The same for every node in one walk: each figure that collect_node_figures
// would give for its node, in the order of the walk.
int32_t collect_all_node_figures(int32_t cell, int32_t figures, int32_t stack);
// One ANY_INSTANCE per wanted figure number, at the number's position;
// records of numbers not found are left as they are.  Returns the number
// found.
int32_t find_figures_by_number(int32_t cell, int32_t count, const int32_t* numbers, ANY_INSTANCE* records);
int find_figure_by_number(int32_t cell, int32_t number, ANY_INSTANCE* record);
// Finds the figure (0 when absent); copies it out when record is given; with
// layer 0 or more outlines it (inner chains too when `inner` is set).
int find_and_outline_figure(int32_t cell, int32_t number, int layer, int inner, ANY_INSTANCE* record,
                            const char* label);
// Left, right, top, bottom of the node's polygons and boxes below the cell;
// the empty box (kEmptyBox) when there are none.
void get_node_box(int32_t cell, int32_t node, int32_t box[4]);
// The connection of the layer's figures whose placed boxes together reach
// the greatest top (ties: the smallest left of them together, then the
// smallest right, the greatest bottom, the one met last); 0 when there is
// none.
int32_t find_topmost_connection(int32_t cell, int layer);
// A new "NODE_NUMBERS" array (i32) of the distinct node numbers below the
// cell, ascending.
int32_t collect_node_numbers(int32_t cell);

// A new "NODE_NUMBERS" array with one FIGURE_NUMBERS per figure of the cell
// and everything placed in it, numbers mapped to the cell, in walk order.
int32_t collect_cell_node_numbers(int32_t cell, const char* where);

void reset_figlookup();

}  // namespace engine
