// Node names, connection names and item descriptions.  A node gets its
// names from the texts on it, collected through the hierarchy below a cell;
// the current cell's list is built on demand and dropped whenever the
// numbering can change, the finished cells' lists live in NAMED_NODES.
#pragma once

#include <cstdint>

namespace engine {

#pragma pack(push, 1)

// One name of a node (NAMED_NODES, "CURRENT NODE LIST"; also written to the
// node-information file).
struct NODE_NAME {
  int32_t node;          // in the numbering of the named cell
  int32_t connection;
  int32_t holder;        // text holder of the name
  int16_t layer;         // rule layer of the text
  int16_t not_in_main;   // 1: placed in a cell other than the design's main cell
  int32_t x, y;          // in the named cell's coordinates
};
static_assert(sizeof(NODE_NAME) == 24);

// One text of a cell or below it, by connection (TEXT_CONNECTIONS).
struct CONNECTION_NAME {
  int32_t connection;
  int32_t holder;
  int16_t layer;
  int32_t x, y;
};
static_assert(sizeof(CONNECTION_NAME) == 18);

#pragma pack(pop)

// Kinds of item records beyond the text kinds 1 to 64.
constexpr int16_t kItemPolygon = 128;
constexpr int16_t kItemBox = 256;
constexpr int16_t kNodeNameKinds = 0x6e;
constexpr int16_t kTextKinds = 0x7f;

// "[name | name ...]" of the node of the cell, "" when it has none; from a
// ring of 10 texts.
const char* nodename(int32_t cell, int32_t node);
// First index of the run of items of the NODE_NAME array (sorted by node)
// with that node within [first, last] (last < 0 or past the end: the end),
// its length in *count; -1 and 0 when there is none.
int32_t getnname(int32_t array, int32_t node, int32_t first, int32_t last, int32_t* count);
// Appends the sorted names of every node of the cell to the NODE_NAME array.
void getnodes(int32_t cell, int32_t names);

// The current cell's "CURRENT NODE LIST".
void make_current_node_list();
void drop_current_node_list();
// Appends the current list (built when missing) to the array; the count.
int32_t copy_current_node_list(int32_t array);
int32_t current_node_list();        // 0 when none
int32_t current_node_list_count();

// Logs count names of the array from first (count < 0: all the rest) under
// "title:"; a title beginning with '!' goes to the console as well.
void print_node_names(int32_t array, int32_t first, int32_t count, const char* title);
// Appends one CONNECTION_NAME per text of the cell and everything below it,
// sorted by connection.
void get_connection_names(int32_t cell, int32_t array);
// "NODE_PAIRS" from the connectivity core's figure link pairs and the
// figures (22-byte FIGURE_INSTANCEs or 154-byte ANY_INSTANCEs); 0 when none.
int32_t nodepair(int32_t figures, int both_ways);
// "NC" for -100, else the number.
const char* node_number_text(int32_t number);
// One-line description (at most 80 characters) of a 154-byte ANY_INSTANCE.
const char* itemstr(const void* item);

void reset_nodenames();

}  // namespace engine
