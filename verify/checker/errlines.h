// Error lines, error figures and the error log.  The edge checks leave error
// lines, one segment per offending piece of edge, in the output layer's
// error-line array.  At the end of a panel (or, with a minimum error length,
// of the pass) linesout sorts them, merges collinear overlapping lines, chains
// lines that meet end to end into figures and writes every figure as LINE
// items of at most 198 legs, counting one error per figure.  For rules with
// DET the two sides of every width, notch and spacing error go to the run's
// error log, listed in the run log at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "verify/checker/state.h"
#include "verify/engine/geometry/records.h"

namespace checker {

struct ERROR_LINE {
  int32_t x1, y1;        // upper end (left end when horizontal)
  int32_t x2, y2;        // lower (right) end
  int32_t dx, dy;        // direction from end 1 to end 2, reduced
  int32_t displacement;  // with (dx, dy) names the carrier line
  int32_t border;        // touches or was cut by the panel window (bit 0),
                         // end 1 cut (kBorderCut1), end 2 cut (kBorderCut2)
};
constexpr int32_t kBorderCut1 = 2, kBorderCut2 = 4;
// The mark of a line that lies beyond the panel window but for one end on
// its edge: of no length, at that end, on the line's carrier.  It is written
// as nothing; the ends of the window's lines at its point pair up as they do
// with the line there.
constexpr int32_t kOutsideEnd = 32;
static_assert(sizeof(ERROR_LINE) == 32);

struct ERROR_VERTEX {
  int32_t x, y;
  int32_t number;        // 1-based; the ends of line k are 2k - 1 and 2k
  int32_t line_link;     // the other end of its line
  int32_t other_link;    // a vertex of another line at the same point, 0 none
  int32_t clip;          // border flag of its line (bit 0); kBorderCut1 when
                         // the window cut the line at this end
};
static_assert(sizeof(ERROR_VERTEX) == 24);

#pragma pack(push, 1)

struct ERROR_SIDE_HEADER {
  engine::POLYGON_HEADER header;
  int16_t from_device;
};
static_assert(sizeof(ERROR_SIDE_HEADER) == 38);

// The first 14 bytes of a polygon header: layer, polygon, connection, node.
struct FIGURE_RECORD {
  int16_t layer;
  int32_t polygon_number;
  int32_t connection_number;
  int32_t node_number;
};
static_assert(sizeof(FIGURE_RECORD) == 14);

#pragma pack(pop)

struct ERROR_LOG {
  int32_t operation;
  int32_t side1[4];      // x, y of its first end, x, y of its second end
  int32_t side2[4];
  ERROR_SIDE_HEADER header1;
  ERROR_SIDE_HEADER header2;
};
static_assert(sizeof(ERROR_LOG) == 112);
static_assert(offsetof(ERROR_LOG, header1) == 36 && offsetof(ERROR_LOG, header2) == 74);

constexpr int kErrorLineBytes = 32;
constexpr int kErrorVertexBytes = 24;
constexpr int kErrorLogBytes = 112;
constexpr int kMaxFigureLegs = 198;

// Orders the ends (upper end first; left end first when horizontal) and fills
// the reduced direction and the displacement.
void complete_error_line(ERROR_LINE& line);
ERROR_LINE make_error_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// One error line per pair of consecutive points, border flag 0.
void relinerr(int32_t count, const int32_t* xy, int32_t array);

// stage 1: panel end; 2: end of the pass (the accumulated lines).
void linesout(const CheckLayer& layer, int16_t operation, int32_t lines, int32_t minimum_length,
              int stage);

void filter_error_lines(int32_t lines, int32_t vertices);
void process_error_lines(int32_t sorted_lines, int32_t output);
void connect_error_vertices(int32_t lines, int32_t vertices);
void output_error_vertices(const CheckLayer& layer, int16_t operation, int32_t vertices,
                           int32_t minimum_length, int32_t accumulation);
// One error figure of n points (x, y pairs; may be changed by the stretching of
// tiny figures): a ring, its first point again at the end, or an open figure,
// whose two ends stay two ends where the window cut it at points that round
// onto one.
void output_error_figure(const CheckLayer& layer, int16_t operation, std::vector<int32_t>& xy,
                         int border, int32_t minimum_length, int32_t accumulation, bool ring);

// order: 0 decided by position, 1 as given, 2 the sides exchanged.
void logerr(int16_t operation, int order, const ERROR_SIDE_HEADER& header1, const int32_t side1[4],
            const ERROR_SIDE_HEADER& header2, const int32_t side2[4]);
void print_error_log();

// The figure record of a polygon number in an array sorted by polygon number.
void findserl(FIGURE_RECORD* out, int32_t figures, int32_t polygon_number);

// The checker's sort instances.
void sort_error_vertices_by_position(int32_t array);
void sort_error_log(int32_t array);
void sort_figure_records(int32_t array);
void sort_error_lines(int32_t array);
void sort_error_vertices_by_number(int32_t array);

}  // namespace checker
