// MERGE joins two selected figures of one layer (two polygons along a pair
// of overlapping selected sides, or two wires or lines at a selected end of
// each); CUT splits the selected boxes, polygons, wires and lines along a
// vertical or horizontal line.  Both replace records, so UNDO swaps back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/database/geometry.h"

namespace editor::db {

// A figure taking part in MERGE: its points (a polygon without its closing
// point), the selection of each side (side i runs from point i to i + 1),
// of each end (wires), and what it was made from.
struct MergeFigure {
  int type = 0;  // 2 POLYGON, 3 WIRE, 4 LINE
  int layer = 0, data_type = 0;
  int32_t half_width = 0;
  int end_type = 0;  // 0 extended, 1 flush
  bool from_box = false;
  std::vector<Pt> points;
  std::vector<bool> side_selected;
  bool start_selected = false, end_selected = false;
};

// Joins two polygons; returns the error message or "" (the merged outline,
// closed, in out).
std::string merge_polygons(const MergeFigure& a, MergeFigure b, std::vector<Pt>& out);
// Joins two wires (or lines) at their selected ends; out gets the points,
// the end type and the half width.
std::string merge_wires(MergeFigure a, MergeFigure b, int wire_type_setting, MergeFigure& out);
// The box converted for MERGE (kind 2 polygon, 3 wire); "" or the error.
std::string box_to_figure(const int32_t box[4], uint8_t sides, int kind, MergeFigure& out);

// Cuts a closed polygon (closing point repeated) along x = c (axis 0) or
// y = c (axis 1) through its selected sides; 0 left alone, 1 cut (into
// pieces), -1 failed.
int cut_polygon(const std::vector<Pt>& points, const std::vector<bool>& side_selected, int axis, int32_t c,
                std::vector<std::vector<Pt>>& pieces);

void exec_merge_cmd();
void exec_cut_cmd();

}  // namespace editor::db
