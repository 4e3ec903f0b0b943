// Polygon construction: super vertices, the corner points that the sweep
// leaves with their neighbours along the boundary, become polygons in two
// forms: polygon instances with chains and positions, and polygon lists with
// chains and VERTEX_TYPE vertices.  One routine, process_polygon, builds every
// polygon of either form: it walks the boundary chains, smooths them, decides
// whether the polygon is a rectangle, computes its box and keeps the editor
// numbers of the components it came from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "verify/engine/framework/instances.h"
#include "verify/engine/geometry/records.h"

namespace engine {

// Build request of process_polygon.
struct PolygonBuild {
  SUPER_VERTEX* source = nullptr;  // one polygon's super vertices in slots 1..count
  int32_t vertex_count = 0;
  POLYGON_INSTANCE polygon{};      // header filled by the caller
  int32_t source_chains = 0;       // an existing polygon rebuilt (no vertex source)
  int32_t source_vertices = 0;
  int32_t out_polygons = 0;
  int32_t out_chains = 0;
  int32_t out_positions = 0;
  int32_t out_boxes = 0;
  int32_t out_texts = 0;
  int16_t layer = 0;
  POLYGON_INSTANCE* list_out = nullptr;  // list mode: the caller's 84 bytes
  int32_t polygon_index = 0;
  int32_t list_polygons = 0;
  int32_t list_chains = 0;
  int32_t list_vertices = 0;
  int16_t unused = 0;
  const char* where = "";
};

void process_polygon(PolygonBuild request);

// Returns the number of polygons the vertices make.
int32_t construct_polygon_instances(int32_t vertices, int32_t polygons, int32_t chains,
                                    int32_t positions, int32_t boxes, int32_t texts,
                                    int32_t editor_number, int16_t layer, const char* where);
void construct_polygon_lists(int32_t vertices, int32_t polygon_lists, int32_t chains,
                             int32_t vertex_types, int16_t layer, const POLYGON_HEADER& header,
                             int16_t from_device, int32_t origin_tag, const char* where);
// What construct_polygon_lists leaves behind beside the lists of a layer's
// polygons (the cell's polygon counter moved past their numbers), for a
// layer whose lists would be released unread.
void skip_polygon_lists(int32_t polygons, int16_t layer);
// Sorts the super vertices (polygon, vertex number) and returns an int array
// "numbers of vert" with the vertex count of each polygon.
int32_t list_polygons(int32_t vertices, int32_t* largest, const char* where);
// Walks one chain of a polygon's vertex run; returns the vertices used so far.
// editor_numbers (null when not kept) collects the editor numbers of the
// walked vertices; it grows as needed.
int32_t supchain(SUPER_VERTEX* run, uint8_t* used, std::vector<int32_t>* editor_numbers, L_POSITION* points,
                 VERTEX_TYPE* vertices, int32_t count, int32_t used_so_far, int32_t chain_out[2],
                 int32_t chain_array);

// Chain smoothing (kind 1 or 2, minimum height h).
void smooth_chain(L_POSITION* points, VERTEX_TYPE* vertices, int32_t count, int32_t* new_count,
                  int32_t h, int kind, const char* where);
int is_collinear_octilinear(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2);
int is_removable_vertex(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2, int kind, int64_t h,
                        int32_t count);
L_POSITION realign_next_vertex(L_POSITION p0, L_POSITION p1, L_POSITION p2, L_POSITION p3,
                               int64_t t);
L_POSITION realign_onto_diagonal(L_POSITION p0, L_POSITION p1, L_POSITION p2, L_POSITION p3, int64_t t);

// While it lives, the polygons rebuilt from these polygon lists (with their
// chains and vertices) keep, through the smoothing, the points where two of
// them meet, as the polygons built from super vertices do.
class MeetingPointsOfLists {
 public:
  MeetingPointsOfLists(int32_t lists, int32_t chains, int32_t vertices);
  ~MeetingPointsOfLists();
  MeetingPointsOfLists(const MeetingPointsOfLists&) = delete;
  MeetingPointsOfLists& operator=(const MeetingPointsOfLists&) = delete;

 private:
  void* points_;
  void* was_;
};

// While one lives, the smoothing keeps the points where figures meet.
class KeepMeetingPoints {
 public:
  KeepMeetingPoints();
  ~KeepMeetingPoints();
  KeepMeetingPoints(const KeepMeetingPoints&) = delete;
  KeepMeetingPoints& operator=(const KeepMeetingPoints&) = delete;

 private:
  bool was_;
};

// While one lives, the smoothing keeps a thin triangle of the figures built
// that stands on the figures of the given fracture lines (the placed cells'
// figures taken away from a layer) and reaches out of them to a corner that
// the smoothing of a larger outline keeps: there the triangle is the tip of
// a figure that goes on into a placed cell, and the figure merged whole, as
// in the flattened copy, keeps the tip.  The lines are read when the
// smoothing first asks.
class KeepTipsOnFigures {
 public:
  explicit KeepTipsOnFigures(int32_t lines);
  ~KeepTipsOnFigures();
  KeepTipsOnFigures(const KeepTipsOnFigures&) = delete;
  KeepTipsOnFigures& operator=(const KeepTipsOnFigures&) = delete;

 private:
  void* figures_;
  void* was_;
};

// While one lives, the smoothing takes away no convex corner at one of
// these points (sorted) but across a short level step (see
// keeps_cut_point), as it keeps a meeting point's notch: where the
// parent's own part meets a placed cell's figure along the cell's side, the
// part is merged with the figure again, and a tip of the part that a cut
// shorter than the smoothing height ends on that side, taken away, left the
// two meeting at a point only, where the figures merged flat go on into
// each other across the cut.
class KeepPoints {
 public:
  explicit KeepPoints(const std::vector<std::array<int32_t, 2>>& sorted);
  ~KeepPoints();
  KeepPoints(const KeepPoints&) = delete;
  KeepPoints& operator=(const KeepPoints&) = delete;

 private:
  const void* was_;
};

// While one lives, polygons are built as the sweep left them, unsmoothed.
// The pieces a window cuts from a figure keep the short legs along the cut:
// a thin piece (the tip of a slanted figure just past a seam) is not
// smoothed away, and the pieces on both sides of the cut share the cut edge,
// so that they join into the figure again.
class ExactPolygons {
 public:
  ExactPolygons();
  ~ExactPolygons();
  ExactPolygons(const ExactPolygons&) = delete;
  ExactPolygons& operator=(const ExactPolygons&) = delete;

 private:
  bool was_;
};

// Timer ids of process_polygon, each with a 10-deep save stack.
void set_polygon_timer(int timer);
void push_polygon_timer(int timer);
void pop_polygon_timer();
void set_polygon_stack_timer(int timer);
void push_polygon_stack_timer(int timer);
void pop_polygon_stack_timer();

// What the construction asks of the layer table (set by the rule loader):
// whether a layer's polygons were read with their own numbers, and whether
// a layer is an input layer (its polygons keep editor numbers).
using LayerTest = int (*)(int32_t layer);
void set_read_with_numbers_test(LayerTest test);
void set_input_layer_test(LayerTest test);

// ---- Polygons back into lines, copies and instances -----------------------------------------------

// A placement of a cell's figures into its parent, applied point by point.
struct PointMap {
  L_POSITION (*apply)(L_POSITION point, const void* context) = nullptr;
  const void* context = nullptr;
};

// Fractures one polygon (POLYGON_LIST or POLYGON_INSTANCE: the first 84
// bytes are read) into lines appended to output_lines.  chains and points may
// both be 0 only for a text polygon; points holds L_POSITIONs or VERTEX_TYPEs.
void fracture_polygon(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                      int32_t output_lines, int32_t* line_counter, const char* where);
// The same lines appended to lines instead, for callers that add the lines
// of many polygons at once.
void fracture_polygon_lines(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                            int32_t* line_counter, std::vector<FRACTURE_LINE>& lines, const char* where);
// Fractures chain_count chains from first_chain: every leg that is not
// horizontal becomes a line with the polygon's header; layer >= 0 replaces
// the header's layer.  point_kind 1: L_POSITION, 2: VERTEX_TYPE.
void fracture_chains(int32_t layer, int32_t* line_counter, const POLYGON_INSTANCE& polygon,
                     int in_panel, int32_t cell, const PointMap* placement, int mirror,
                     int32_t chains, int32_t first_chain, int32_t chain_count, int32_t points,
                     int32_t output_lines, int point_kind, const char* where);

// Appends a renumbered copy of one polygon list (its chains and vertices)
// to the destination arrays; new_layer > 0 gives the copy that layer.
struct PolygonCopy {
  POLYGON_LIST source{};
  int32_t source_chains = 0;
  int32_t source_vertices = 0;
  int32_t polygons = 0;
  int32_t chains = 0;
  int32_t vertices = 0;
  int16_t new_layer = 0;
};
void copypoly(PolygonCopy request);

// Copies of many polygon lists into the same destination arrays: the
// vertices are added at once, the chain and polygon lists held and added in
// batches; the arrays end as copying each one by copypoly leaves them.
// Nothing else may add to the destination arrays until flush().
class PolygonCopies {
 public:
  PolygonCopies(int32_t polygons, int32_t chains, int32_t vertices);
  PolygonCopies(const PolygonCopies&) = delete;
  PolygonCopies& operator=(const PolygonCopies&) = delete;
  // request's destination arrays are those of this batch.
  void add(const PolygonCopy& request);
  void flush();

 private:
  int32_t polygons_, chains_, vertices_;
  int32_t polygon_base_ = -1, chain_base_ = -1, vertex_base_ = -1;  // -1: nothing held
  int32_t vertices_added_ = 0;  // to the vertex array since the batch began
  std::vector<POLYGON_LIST> held_polygons_;
  std::vector<CHAIN_LIST> held_chains_;
  std::vector<CHAIN_LIST> source_chains_;
};

// Turns a polygon-list form into polygon instances (rectangles wider and
// higher than the tolerance into boxes when a box array is given).
void constcp(int32_t polygon_lists, int32_t list_chains, int32_t list_vertices, int32_t polygons,
             int32_t chains, int32_t positions, int32_t boxes, int32_t texts, const char* where);

// A line along the edge from one point to the next: top and bottom, side
// +1 when the edge rises and -1 when it falls, and the reduced slope.  The
// edge must not be horizontal.
void set_edge_line(FRACTURE_LINE& line, L_POSITION from, L_POSITION to);
// Copies a polygon header into a line's header bytes.
void set_line_header(FRACTURE_LINE& line, const POLYGON_HEADER& header);

// The line counter that fracturing numbers its lines from.
int32_t next_line_number();
void set_line_number(int32_t next);

void reset_construct();

}  // namespace engine
