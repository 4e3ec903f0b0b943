/*
 * Turns the items of one pack-file cell into the records of the input pass: boxes, polygons,
 * placements and texts, scaled to the checker's units and appended to the arrays of input_pass.
 * readtavo walks the cell with a visitor, aborts on a box, polygon or text that leaves the cell
 * box, and passes figures and texts on to box0, vert0 and text0. A polygon is either stored
 * directly as a ring or, when slanted, large or possibly self-touching, sent as fracture lines to
 * filter_input_polygon. The numbering and bad-polygon total in rs run on from cell to cell until
 * reset_readtavo. REINDEX_CELLS must already hold the number of each placed cell.
 */
#include "verify/engine/framework/readtavo.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "verify/engine/framework/formatting.h"
#include "verify/engine/framework/hooks.h"
#include "verify/engine/framework/initread.h"
#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/loaded_rules.h"
#include "verify/engine/framework/run_driver.h"
#include "verify/engine/framework/run_options.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/engine/geometry/keeplist.h"
#include "verify/engine/geometry/logicop.h"
#include "verify/runtime/runtime.h"

namespace engine {

using namespace runtime;
namespace pk = formats::packfile;

namespace {

// Also the limit for horizontal edges in needs_polygon_filter, which keeps its pairwise test to at
// most 200 * 200 = 40,000 pairs. Exactly 200 edges still pass; the 201st sends the ring to the
// filter.
constexpr int kMaxVerticalEdges = 200;

// The vectors are scratch space for one polygon at a time, kept here so that their storage is
// reused.
struct ReaderState {
  int32_t figure_count = 0;  // boxes and polygons of all cells, from 1
  int64_t bad_total = 0;
  bool started = false;
  std::vector<FRACTURE_LINE> lines, output;
  std::vector<POLY_PAIRS> pairs;
};
ReaderState rs;

void print_cell_box(const CELL_RECORDS& cell) {
  const double s = input_pass.output_scale;
  print_log("Cell:\nLeft=%lg, Right=%lg, Top=%lg, Bottom=%lg\n", cell.cell_box[0] * s, cell.cell_box[1] * s,
            cell.cell_box[2] * s, cell.cell_box[3] * s);
}

// Points on the border count as inside. The cell box is ordered left, right, top, bottom, so index
// 3 is the lower y limit.
bool inside(const CELL_RECORDS& c, int32_t x, int32_t y) {
  return x >= c.cell_box[0] && x <= c.cell_box[1] && y >= c.cell_box[3] && y <= c.cell_box[2];
}

// Null means that the editor layer has no usable rule layer, and callers then drop the figure.
// Number 0 stands for "none", so entry 0 of the table is never returned.
const formats::rulefile::LayerId* layer_of(int rule_layer) {
  if (rule_layer <= 0 || rule_layer >= layer_count()) return nullptr;
  return &loaded_rules.layers[size_t(rule_layer)];
}

void box0(int editor_layer, int32_t editor_number, const int32_t* box) {
  const int16_t rl = rule_layer_of_figure(editor_layer);
  const formats::rulefile::LayerId* l = layer_of(rl);
  if (!l) return;
  if (l->polygon_check_only) return;
  add_box_instance(rl, box[0], box[1], box[2], box[3], -editor_number, input_pass.BOX0);
}

// The ring's leftmost vertical edge: its direction (+1 up, -1 down).
int leftmost_direction(const std::vector<int32_t>& p, int32_t count) {
  // The caller must supply count + 1 points, since edge k ends at point k + 1. Among edges at the
  // same x the first one met wins, and the result stays 0 when the ring has no vertical edge.
  int32_t best_x = 0;
  int dir = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x0 = p[2 * k], y0 = p[2 * k + 1], x1 = p[2 * k + 2], y1 = p[2 * k + 3];
    if (x0 != x1 || y0 == y1) continue;
    if (dir == 0 || x0 < best_x) {
      best_x = x0;
      dir = y1 > y0 ? 1 : -1;
    }
  }
  return dir;
}

// One polygon of count edges (count + 1 points, the last the first again).
int vert0(int editor_layer, int32_t editor_number, std::vector<int32_t>& p, int32_t count, int32_t figure) {
  // Returns the filter's result for a ring that went through it, and 0 for one that was dropped or
  // stored directly. The caller counts a nonzero result as a bad polygon.
  const int16_t rl = rule_layer_of_figure(editor_layer);
  const formats::rulefile::LayerId* l = layer_of(rl);
  if (!l) return 0;
  bool slanted = false;
  int verticals = 0;
  int32_t box[4] = {p[0], p[0], p[1], p[1]};
  rs.lines.clear();
  // Counts every edge, horizontal ones included, so a line's leg is its edge's place in the ring,
  // from 1. Line numbers count stored lines only and stay odd: 1, 3, 5.
  int32_t leg = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x0 = p[2 * k], y0 = p[2 * k + 1], x1 = p[2 * k + 2], y1 = p[2 * k + 3];
    box[0] = std::min(box[0], x1), box[1] = std::max(box[1], x1);
    box[2] = std::max(box[2], y1), box[3] = std::min(box[3], y1);
    ++leg;
    if (y0 == y1) continue;
    if (x0 != x1) slanted = true;
    else ++verticals;
    FRACTURE_LINE f{};
    f.line_number = int32_t(rs.lines.size()) * 2 + 1;
    f.layer = rl;
    f.polygon_number = figure;
    f.connect_number = figure;
    f.leg = leg;
    // Ends are stored as top and bottom whichever way the edge runs, so side alone keeps the
    // direction of travel.
    const bool up = y1 > y0;
    f.x_top = up ? x1 : x0, f.y_top = up ? y1 : y0;
    f.x_bottom = up ? x0 : x1, f.y_bottom = up ? y0 : y1;
    f.side = up ? 1 : -1;
    remainder(f);
    rs.lines.push_back(f);
  }
  if (l->polygon_check_only) return 0;
  // The slant test has to come first: needs_polygon_filter aborts the run on a slanted edge, and
  // the short circuit keeps such rings away from it.
  if (slanted || verticals > kMaxVerticalEdges || needs_polygon_filter(p.data(), count)) {
    start_numbering(2, 1);
    return filter_input_polygon(rs.lines, rs.output, rs.pairs, input_pass.POLY0, input_pass.CHAIN0, input_pass.POS0,
                                input_pass.BOX0, input_pass.TEXT0, editor_number, rl);
  }
  POLYGON_INSTANCE poly{};
  poly.header.layer = rl;
  poly.header.polygon_number = next_number(0);
  poly.header.connection_number = poly.header.polygon_number;
  poly.header.editor_reference = -editor_number;
  // Read before the chain is appended, so it is the count of chains already there; the position
  // count below is taken ahead of its points for the same reason. The chain's length is count + 1
  // because it includes the repeated first point, while position_count leaves that out.
  poly.first_chain = number_of_items(input_pass.CHAIN0, "vert0--1");
  poly.chain_count = 1;
  poly.position_count = count;
  poly.left = box[0], poly.right = box[1], poly.top = box[2], poly.bottom = box[3];
  add_item(input_pass.POLY0, &poly, "vert0--2");
  CHAIN_LIST chain{number_of_items(input_pass.POS0, "vert0--3"), count + 1};
  add_item(input_pass.CHAIN0, &chain, "vert0--4");
  // Clockwise: in reading order when the leftmost vertical edge goes up.
  const bool forward = leftmost_direction(p, count) > 0;
  // Both directions write the closing point, so the stored ring begins and ends at the same place.
  // With count 4 the reversed order is 4, 3, 2, 1, 0, and points 4 and 0 are equal.
  for (int32_t k = 0; k <= count; ++k) {
    const int32_t i = forward ? k : count - k;
    L_POSITION pos{p[2 * i], p[2 * i + 1]};
    add_item(input_pass.POS0, &pos, "vert0--5");
  }
  return 0;
}

// Comment prefixes are tried before the node prefix, so a text matching both becomes CHIP_ID. When
// neither matches, kind stays 0 and add_text_instance decides it.
void text0(const pk::Item& it, int editor_layer, int32_t x, int32_t y, int32_t cell) {
  int16_t kind = 0;
  const auto& prefixes = loaded_rules.parameters.comment_prefixes;
  for (int k = 0; k < 4; ++k) {
    // The length is bounded because a prefix may fill its whole array and leave no terminator. The
    // first empty prefix ends the list.
    std::string p(prefixes[k], strnlen(prefixes[k], sizeof prefixes[k]));
    if (p.empty()) break;
    if (it.text.compare(0, p.size(), p) == 0) {
      kind = CHIP_ID;
      break;
    }
  }
  if (kind == 0 && !program_hooks().node_prefix.empty() &&
      it.text.compare(0, program_hooks().node_prefix.size(), program_hooks().node_prefix) == 0)
    kind = CHIP_GLOBAL_NODE;
  add_text_instance(editor_layer, it.text.c_str(), x, y, kind, cell, it.id);
}

}  // namespace

// The editor number arrives already negated, unlike in add_text_instance, which negates it itself.
// The cell boundary passes 0, as no editor figure stands behind it.
void add_box_instance(int16_t rule_layer, int32_t left, int32_t right, int32_t top, int32_t bottom,
                      int32_t minus_editor_number, int32_t boxes) {
  BOX_INSTANCE b{};
  b.header.layer = rule_layer;
  b.header.polygon_number = next_number(0);
  b.header.connection_number = b.header.polygon_number;
  b.header.editor_reference = minus_editor_number;
  b.left = left, b.right = right, b.top = top, b.bottom = bottom;
  add_item(boxes, &b, "box0--1");
}

// Texts are dropped without a message when their layer has no rule layer or is marked
// polygon_check_only. A nonzero kind from the caller is kept as it is.
void add_text_instance(int editor_layer, const char* text, int32_t x, int32_t y, int16_t kind, int32_t cell,
                       int32_t editor_number) {
  const int16_t rl = rule_layer_of_text(editor_layer);
  const formats::rulefile::LayerId* l = layer_of(rl);
  if (!l || l->polygon_check_only) return;
  // The layer class outranks the text itself. Otherwise "A:1" is global in any cell because of the
  // colon, while "A" is global in the top cell and local elsewhere.
  if (kind == 0) {
    if (identifier_layer_class(editor_layer) == 16) kind = CHIP_ID;
    else if (cell == driver.top_cell || std::strchr(text, ':')) kind = CHIP_GLOBAL_NODE;
    else kind = CHIP_LOCAL_NODE;
  }
#pragma pack(push, 1)
  // Handed to add_text_holder by address, so field order and sizes matter. It carries the editor
  // layer, whereas the text record's header gets the rule layer.
  struct Aux {
    int16_t kind, layer;
    int32_t cell, x, y;
  } aux{kind, int16_t(editor_layer), cell, x, y};
#pragma pack(pop)
  TEXT_INSTANCE t{};
  t.header.layer = rl;
  t.header.polygon_number = next_number(0);
  if (t.header.polygon_number <= 0) abort_run("Internal error text0--A");
  t.header.connection_number = t.header.polygon_number;
  t.header.editor_reference = -editor_number;
  t.holder = add_text_holder(text, &aux);
  t.kind = kind;
  t.x = x, t.y = y;
  add_item(input_pass.TEXT0, &t, "text0--1");
}

// Returns 1 when a ring of horizontal and vertical edges may touch itself or has too many edges to
// compare in pairs, and 0 when vert0 can store it directly. Like the other ring walks it needs
// count + 1 points.
int needs_polygon_filter(const int32_t* p, int32_t count) {
  struct H {
    int32_t x0, x1, y, prev, next;
  };
  struct V {
    int32_t y0, y1, x, index;
  };
  std::vector<H> hs;
  std::vector<V> vs;
  int32_t left_x = 0;
  bool have_left = false;
  int left_count = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x0 = p[2 * k], y0 = p[2 * k + 1], x1 = p[2 * k + 2], y1 = p[2 * k + 3];
    if (y0 == y1) {
      // Neighbour indexes wrap round the ring: with count 4, edge 0 has neighbours 3 and 1.
      hs.push_back({std::min(x0, x1), std::max(x0, x1), y0, (k + count - 1) % count, (k + 1) % count});
    } else if (x0 == x1) {
      vs.push_back({std::min(y0, y1), std::max(y0, y1), x0, k});
      if (!have_left || x0 < left_x) {
        left_x = x0;
        have_left = true;
        left_count = 1;
      } else if (x0 == left_x) {
        ++left_count;
      }
    } else {
      abort_run("Internal error vert0--12");
    }
    if (int(hs.size()) > kMaxVerticalEdges || int(vs.size()) > kMaxVerticalEdges) return 1;
  }
  // Two vertical edges at the smallest x, as in a shape open to the left, go to the filter. A ring
  // stored directly therefore gives leftmost_direction no tie to break.
  if (left_count > 1) return 1;
  for (const H& h : hs)
    for (const V& v : vs) {
      // Neighbouring edges always share a corner, which must not count as a touch. For the rest
      // the limits are inclusive: a horizontal edge from x 0 to 10 at y 5 and a vertical one at x
      // 10 from y 5 to 8 meet at (10, 5) and return 1.
      if (v.index == h.prev || v.index == h.next) continue;
      if (v.x >= h.x0 && v.x <= h.x1 && h.y >= v.y0 && h.y <= v.y1) return 1;
    }
  return 0;
}

void start_input_vertices() {
  rs.started = true;
  rs.lines.reserve(608);
  rs.output.reserve(608);
}

// Only the scratch vectors are emptied; figure numbers and the bad total carry on.
void end_input_vertices() {
  rs.lines = {};
  rs.output = {};
  rs.pairs = {};
  rs.started = false;
}

void readtavo(int read_texts, CELL_RECORDS& cell, const ReadSource& source, LayerCounts* counts) {
  // Keeps the layers of the file with index 1 apart from the other's: its layer 5 is looked up as
  // 1005.
  const int offset = source.file_index == 1 ? 1000 : 0;
  const int32_t dupt = input_pass.drc_units_per_tick;
  std::map<int, int32_t> bad_by_layer;
  int32_t bad = 0;
  bool error_file = false;
  // The cell's own outline becomes a box when a rule layer is mapped to editor layer 256 (1256
  // with the offset). A box without width or height is left out.
  const int16_t boundary = rule_layer_of_figure(256 + offset);
  if (boundary != 0 && cell.cell_box[0] < cell.cell_box[1] && cell.cell_box[2] > cell.cell_box[3])
    add_box_instance(boundary, cell.cell_box[0], cell.cell_box[1], cell.cell_box[2], cell.cell_box[3], 0,
                     input_pass.BOX0);
  const std::string name = cell.cell_name;
  std::vector<int32_t> points;
  auto visit = [&](const pk::Item& raw) {
    if (raw.kind != pk::kBox && raw.kind != pk::kPoly && raw.kind != pk::kCell && raw.kind != pk::kText) return;
    const pk::Item& it = raw;
    int layer = it.kind == pk::kCell ? 0 : it.layer;
    // Counted before the offset is added and before any check, so texts are included even when
    // read_texts is 0 and figures even when they are dropped later.
    if (layer != 0 && counts) (it.kind == pk::kText ? counts->texts : counts->figures)[layer & 255] += 1;
    if (layer != 0) layer += offset;
    // Reorders the item's left, bottom, right, top into left, right, top, bottom. With 2 units per
    // tick, {1, 2, 5, 9} becomes {2, 10, 18, 4}.
    const int32_t box[4] = {it.box[0] * dupt, it.box[2] * dupt, it.box[3] * dupt, it.box[1] * dupt};
    switch (it.kind) {
      case pk::kBox: {
        // Two opposite corners are enough, since both boxes are parallel to the axes.
        if (!inside(cell, box[0], box[3]) || !inside(cell, box[1], box[2])) {
          print_log("Out of bounds box in cell %s\n.", name.c_str());
          print_cell_box(cell);
          const double s = input_pass.output_scale;
          print_log("Box: Left=%lg, Right=%lg, Top=%lg, Bottom=%lg\n", box[0] * s, box[1] * s, box[2] * s, box[3] * s);
          abort_run("Internal error in readtavo--2 Box out of bounds.");
        }
        ++rs.figure_count;
        // Or-ing the coordinates leaves the lowest bit set when at least one of them is odd.
        if (run_options.development && ((box[0] | box[1] | box[2] | box[3]) & 1)) {
          print_log_and_console("Internal error readtavo--3,  odd box\n");
          print_log_and_console("x0, x1=%ld, %ld, y0, y1=%ld, %ld\n", long(box[0]), long(box[1]), long(box[3]),
                                long(box[2]));
          abort_run("Run aborted.");
        }
        box0(layer, it.id, box);
        break;
      }
      case pk::kPoly: {
        points.clear();
        for (const pk::Point& q : it.points) points.push_back(q.x * dupt), points.push_back(q.y * dupt);
        if (points.size() < 2) return;
        // Closes an open ring by repeating its first point. A square given as 4 open or 5 closed
        // points ends up with 5 points and n = 4 edges either way.
        if (points[0] != points[points.size() - 2] || points[1] != points.back())
          points.push_back(points[0]), points.push_back(points[1]);
        const int32_t n = int32_t(points.size() / 2) - 1;
        for (int32_t k = 0; k <= n; ++k)
          if (!inside(cell, points[2 * k], points[2 * k + 1])) {
            print_log("Out of bounds polygon in cell %s.\n", name.c_str());
            print_cell_box(cell);
            print_log("Polygon:\n");
            for (int32_t j = 0; j <= n; ++j) print_log("%s\n", format_point(points[2 * j], points[2 * j + 1]));
            abort_run("Internal error in readtavo, Polygon out of bounds.");
          }
        // The number is taken before the edge count is tested, so a polygon with fewer than three
        // edges uses one up although nothing is stored for it.
        ++rs.figure_count;
        if (run_options.development)
          for (int32_t k = 0; k < n; ++k)
            if ((points[2 * k] | points[2 * k + 1]) & 1) {
              print_log_and_console("Internal error readtavo--4, odd polygon\n");
              print_log_and_console("(lx,ly)=(%ld,%ld)\n", long(points[2 * k]), long(points[2 * k + 1]));
              abort_run("Run aborted.");
            }
        if (n < 3) return;
        const int not_simple = vert0(layer, it.id, points, n, rs.figure_count);
        if (not_simple && loaded_rules.parameters.bad_poly_layer != 0) {
          ++bad;
          bad_by_layer[layer] += 1;
          // The error file is selected at the cell's first bad polygon, so cells without one never
          // select it; error_file also makes the end of the read close it.
          if (!error_file) {
            error_file = true;
            if (program_hooks().select_error_file) program_hooks().select_error_file(cell.cell_number, layer);
          }
          if (program_hooks().write_bad_polygon) program_hooks().write_bad_polygon(layer, points.data(), n);
        }
        break;
      }
      case pk::kCell: {
        int32_t pair[2];
        const int32_t placed_slot = it.cell + source.slot_base;
        // An entry must repeat its own slot and hold a cell number that is not negative; otherwise
        // the placement would point at a wrong or unnumbered cell. The slot includes slot_base,
        // but the file's own cell table below is indexed without it.
        get_item(input_pass.REINDEX_CELLS, placed_slot, pair, "readtavo--6");
        if (pair[0] != placed_slot) abort_run("Internal error readtavo--7");
        if (pair[1] < 0) abort_run("Internal error readtavo--8");
        const pk::CellEntry& placed = source.file->cells()[size_t(it.cell)];
        SUBCELL_INSTANCE s{};
        s.cell = pair[1];
        // The origin is the placed box's low corner less the cell's corner in that orientation,
        // scaled afterwards. A box starting at x 30 with corner x -5 gives 35 ticks, or 70 at 2
        // units per tick.
        s.x = (it.box[0] - placed.corner[it.orientation][0]) * dupt;
        s.y = (it.box[1] - placed.corner[it.orientation][1]) * dupt;
        s.orientation = it.orientation;
        s.box[0] = box[0], s.box[1] = box[1], s.box[2] = box[2], s.box[3] = box[3];
        s.editor_number = it.id;
        add_item(input_pass.SUB0, &s, "readtavo--9");
        break;
      }
      // Only texts get here, as the test at the top of the visitor let just four kinds through.
      // The low corner of the item's box is the text's position.
      default: {
        if (!read_texts) return;
        const int32_t x = it.box[0] * dupt, y = it.box[1] * dupt;
        if (!inside(cell, x, y)) {
          print_log("Out of bounds text in cell %s.\n", name.c_str());
          print_cell_box(cell);
          const double s = input_pass.output_scale;
          print_log("Text:X=%lg, Y=%lg\n", x * s, y * s);
          abort_run("Internal error in readtavo, Text out of bounds.");
        }
        text0(it, layer, x, y, cell.cell_number);
        break;
      }
    }
  };
  try {
    source.file->for_each_item(source.slot, visit);
  } catch (const pk::PackFileError& e) {
    // The message goes through "%s" so that a percent sign in it is not taken as a format.
    abort_run("%s", e.what());
  }
  free_line_lists();
  if (bad > 0) {
    rs.bad_total += bad;
    print_log_and_console("\n%s bad polygons in cell %s\n", format_long_commas(bad), name.c_str());
    // Layers come out in ascending order from the map and include the file's offset.
    for (const auto& [layer, n] : bad_by_layer) print_log("     %s bad polygons on layer %d\n", format_long_commas(n), layer);
    if (program_hooks().report_bad_error_items) program_hooks().report_bad_error_items();
  }
  if (error_file) {
    print_log("\n");
    if (program_hooks().close_error_file) program_hooks().close_error_file();
  }
}

int64_t bad_polygon_total() { return rs.bad_total; }

// Also restarts figure numbers at 1 and clears the bad total, which end_input_vertices does not
// do.
void reset_readtavo() { rs = ReaderState{}; }

}  // namespace engine
