// Line lists of the sweep: the pool of slice-line records, the cursors that
// read up to three sorted fracture-line arrays (or one in-memory buffer)
// slice top by slice top, the merge of the lines that begin at one height
// into the new-lines list, the waiting list of lines split off for a lower
// slice top, the active list and the re-sorting of lists at a height.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/engine/geometry/slice.h"

namespace engine {

constexpr int32_t kNoLine = -2147483647;       // "no next y top"
constexpr int32_t kLowAnchorX = -2147483647;
constexpr int32_t kHighAnchorX = 2147483646;

// Opens the line lists for one scan and returns the pool's capacity.  Each
// layer out receives the layer of its list's first line (0 when empty).
int32_t init_line_lists(int32_t array1, int32_t array2, int32_t array3, int32_t extra,
                        int64_t keep_free, int sign1, int sign2, int sign3, int32_t* layer1,
                        int32_t* layer2, int32_t* layer3, int32_t buffer_count,
                        const FRACTURE_LINE* buffer);
int32_t init_one_line_list(int32_t array, int32_t extra, int64_t keep_free, int sign,
                           int32_t* layer);
int32_t init_two_line_lists(int32_t array1, int32_t array2, int32_t extra, int64_t keep_free,
                            int sign1, int sign2, int32_t* layer1, int32_t* layer2);
int32_t init_three_line_lists(int32_t array1, int32_t array2, int32_t array3, int32_t extra,
                              int64_t keep_free, int sign1, int sign2, int sign3,
                              int32_t* layer1, int32_t* layer2, int32_t* layer3);
int32_t init_buffer_line_list(int32_t extra, int64_t keep_free, int sign, int32_t* layer,
                              int32_t count, const FRACTURE_LINE* buffer);

// The largest next y top among the lists (kNoLine when all are read).
int32_t next_slice_top();
// Builds the new-lines list of y; 1 when any line was taken or moved in from
// the waiting list.
int take_new_lines(int32_t y, SliceLine** head);
SliceLine* new_slice_line();
void unlink_slice_line(SliceLine** line);
void append_waiting_line(SliceLine* line);
int32_t line_list_array(int n);
void free_line_lists();
int resort_active_lines(SliceLine* anchor, int32_t y);
int resort_new_lines(SliceLine* head, int32_t y);

// The sentinels of the lists.
SliceLine* active_head();
SliceLine* active_tail();
SliceLine* new_lines_head();
SliceLine* new_lines_tail();
int active_list_empty();
// Takes a line out of the active list; it stays in the pool.
void remove_from_active(SliceLine* line);
// Inserts a line into the active list before `at`.
void insert_active_before(SliceLine* line, SliceLine* at);
// Inserts a line into the new-lines list in the order x top, slope, side +1
// first.
void insert_new_line(SliceLine* line);
// Removes the first line of the new-lines list (the walk has taken it).
void pop_new_line(SliceLine* line);
// Head of the chain of non-vertical lines of the slice (built by the walk).
SliceLine*& slanted_chain_head();
// The index of an active list of vertical lines only: the lines by x, the
// lines by lower end, and the x of lines taken out.  It is kept up to date
// by the list's own insert and removal routines while it is on.
void start_vertical_index();
void stop_vertical_index();
bool vertical_index_on();
// The first line in list order whose x is x or more (the tail when none).
SliceLine* first_active_at_or_after(int32_t x);
// Appends the x of the lines that end at y or above, and of the lines taken
// out of the list since the last call.
void take_ending_and_removed_x(int32_t y, std::vector<int32_t>* xs);
// Sorts xs ascending.  Made for lists that come in a few runs already in
// order (the lines of the list, then groups of lines that end at one
// height): the runs are merged, pair by pair, through room.
void sort_x_runs(std::vector<int32_t>* xs, std::vector<int32_t>* room);
// The highest lower end below y among the active lines (kNoLine when none).
int32_t highest_active_bottom_below(int32_t y);
// Gives a line two fresh vertex numbers.
void give_vertex_numbers(SliceLine* line);
// Records in use / capacity (diagnostics and tests).
int32_t slice_lines_in_use();
int32_t slice_pool_capacity();

// Logs one slice line with its links, flags and vertices.
void show_slice_line(SliceLine* line, const char* title, int heading, int stop);
void print_slice_links(SliceLine* first, const char* title);

void reset_keeplist();

}  // namespace engine
