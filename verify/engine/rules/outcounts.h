// Output counts per operation and layer, and the per-cell error files.
//
// Every figure written to the editor command file is counted under the
// operation number of the action that made its layer (the figure's tag):
// figures of error layers in the error counts (and the checker's raw counts,
// which its panel recovery saves and restores), others in the output counts,
// and every figure per rule layer.  A table that was never made counts
// nothing and reads 0.
//
// Problems found in a cell (subcell geometry lost by a logical operation, air
// bridges, bad input figures) are outlined in the cell's own error command
// file, named after the cell or by a running base-36 number.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

void alloc_output_counts();
void alloc_error_counts(bool raw_counts);
void alloc_layer_output_counts();
// Counts one written figure; returns the layer.
int16_t count_output_item(int16_t operation, int16_t layer);
// n figures of one operation and layer one after the other: as n calls of
// count_output_item.
void count_output_items(int16_t operation, int16_t layer, int32_t n);
void incrememt_error_count(int16_t operation, int32_t add_error, int32_t add_raw, const char* where);
// The totals over the actions of the rules; the counts of the width, notch
// and spacing checks (which find each error from both sides) are halved in
// the totals only, and the pieces of an error cut by panel seams count once.
// The tables are left as they are.
void sum_error_counts(int64_t* error_total, int64_t* raw_total);
// The errors and raw errors of an operation as the totals count them: the
// pieces of one error once, halved for the width, notch and spacing checks.
void reported_error_counts(int16_t operation, int64_t* errors, int64_t* raw);
int32_t get_error_count(int16_t operation);
int32_t get_raw_error_count(int16_t operation);
int32_t get_output_count(int16_t operation);
int32_t get_layer_output_count(int16_t layer);
bool have_layer_output_counts();
// A listener of the counting calls while it is set (the panel loop keeps a
// panel's counts this way to count them again for a panel that repeats it):
// kind 0 count_output_item(a, b), 1 incrememt_error_count(a, b, c),
// 2 continue_error_figure(), 3 note_error_piece(a, b, c points, snap d),
// 6 note_uncounted_error_piece(a, b, c points, snap d), 7
// note_error_line_piece(a, b, c points, snap d).
using CountRecorder = void (*)(int kind, int16_t a, int32_t b, int32_t c, const int32_t* points, int32_t d);
void set_count_recorder(CountRecorder recorder);

// An error is counted once however many pieces it is written in.  A figure
// too long for one item goes on in the next: continue_error_figure() before
// that item keeps it from being counted again.  A panel's error figure that
// ends on a seam with the next panel goes on there: note_error_piece, after
// the item was counted, gives its points (snapped to the grid `snap`, 1 when
// not snapped), and the pieces that meet on a seam count as one error in the
// totals and the per-operation counts.
void continue_error_figure();
void note_error_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap);
// The same for an open error line: its first and last points are its two
// ends even where they fall on one point (a seam that cut the line at two
// points which round to one).
void note_error_line_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap);
// An error figure that the output reduced to nothing (a spike where a seam
// cut two nearly parallel error lines at one rounded point) is neither
// written nor counted, but its pieces on either side still meet through it:
// its points as they were snapped, before the reduction.
void note_uncounted_error_piece(int16_t operation, int16_t layer, int32_t points, const int32_t* xy, int32_t snap);
// The panel under work, whose edges inside the cell are seams (the panel
// loop sets it; cleared, nothing is a seam).
void set_seam_window(int32_t cell, const int32_t* window, const uint8_t* on_cell_edge);
void clear_seam_window();
// Every table as it stood at a panel's start, and back after the panel failed.
void save_output_counts();
void restore_output_counts();
void save_raw_error_counts();
void restore_raw_error_counts();

// Makes the cell's error file the command output; kind 1 explains a DANGER
// problem of the layer, kind 2 an ERROR (air bridge) problem, 0 nothing.
// The caller returns to the main command file with pop_cmd_output.
void select_error_file(int32_t cell, int32_t layer, int kind);
// The extension of the error files named after their cells, and the one
// their earlier versions are kept under ("ERR", "ER1"); until a program sets
// them, the output command file's extension and "CM1".
void set_error_file_extensions(const char* extension, const char* backup);
// After each cell.
void close_error_file();
// Back to the main command file when the error file is the current output.
void leave_error_file();
// The input pass drew bad figures of the current cell into its error file.
void report_bad_error_items();
// The input pass's hook sites (ProgramHooks): the cell's error file made
// current for its bad figures, and one bad polygon (internal units, count
// corners) drawn there on the rules' bad-figure layer.
void select_input_error_file(int32_t cell, int editor_layer);
void write_bad_input_polygon(int editor_layer, const int32_t* points, int32_t count);
// The current error file's full name ("" when none was chosen yet).
const char* current_error_file_name();
// The error-file name a cell would get: the cell name when it is short and
// made of safe characters, else "" (a numbered name is chosen then).
std::string error_file_stem(const char* cell_name);

void reset_outcounts();

}  // namespace engine
