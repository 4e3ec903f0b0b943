// Polygons back into fracture lines, copies of polygon lists and the turn of
// a polygon-list form into polygon instances.
#include <cstddef>
#include <cstring>
#include <vector>

#include "verify/engine/framework/input_pass.h"
#include "verify/engine/framework/panels.h"
#include "verify/engine/geometry/construct.h"
#include "verify/engine/geometry/filter.h"
#include "verify/engine/geometry/fracture.h"
#include "verify/runtime/runtime.h"

namespace engine {

namespace {

int32_t running_line_number = 1;

// Reads chain points of either kind as positions.
void read_points(int32_t points, int kind, int32_t first, int32_t count, std::vector<L_POSITION>& out,
                 const char* where) {
  out.resize(size_t(count));
  if (count == 0) return;
  if (kind == 1) {
    runtime::get_items(points, first, count, out.data(), count, where);
    return;
  }
  // Only the places are wanted of the vertices: they are read where they lie
  // in the store, a page at a time, not copied out whole.
  int32_t at = 0;
  while (at < count) {
    int32_t got = 0;
    const auto* v = static_cast<const VERTEX_TYPE*>(runtime::peek_items(points, first + at, count - at, &got, where));
    if (!v || got <= 0) break;
    for (int32_t i = 0; i < got; ++i) out[size_t(at + i)] = L_POSITION{v[i].x, v[i].y};
    at += got;
  }
}

int point_kind_of(int32_t points, const char* where) {
  int size = runtime::item_size(points, where);
  if (size == 8) return 1;
  if (size == kVertexTypeBytes) return 2;
  runtime::check_array_of_two_types(points, 8, "L_POSITIONs", kVertexTypeBytes, "VERTEX_TYPEs", where);
  return 1;
}

}  // namespace

void set_edge_line(FRACTURE_LINE& l, L_POSITION from, L_POSITION to) {
  const bool rises = to.y > from.y;
  const L_POSITION& top = rises ? to : from;
  const L_POSITION& bottom = rises ? from : to;
  l.x_top = top.x;
  l.y_top = top.y;
  l.x_bottom = bottom.x;
  l.y_bottom = bottom.y;
  l.side = rises ? 1 : -1;
  remainder(l);
}

void set_line_header(FRACTURE_LINE& line, const POLYGON_HEADER& header) {
  std::memcpy(reinterpret_cast<unsigned char*>(&line) + kLineHeaderOffset, &header, sizeof header);
}

int32_t next_line_number() { return running_line_number++; }
void set_line_number(int32_t next) { running_line_number = next; }

namespace {

// The lines of fracture_chains, appended to lines in the order they are made.
void append_chain_lines(int32_t layer, int32_t* line_counter, const POLYGON_INSTANCE& polygon, int in_panel,
                        int32_t cell, const PointMap* placement, int mirror, int32_t chains, int32_t first_chain,
                        int32_t chain_count, int32_t points, int point_kind, std::vector<FRACTURE_LINE>& lines,
                        const char* where) {
  FRACTURE_LINE tmpl{};
  set_line_header(tmpl, polygon.header);
  tmpl.header_short = polygon.from_device;
  tmpl.inside_panel = int16_t(in_panel);
  tmpl.cell = cell;
  if (layer >= 0) tmpl.layer = int16_t(layer);
  tmpl.text_number = 0;
  int32_t leg = 0;
  // The points are gathered in a buffer kept from call to call.
  static std::vector<L_POSITION> p;
  for (int32_t c = 0; c < chain_count; ++c) {
    CHAIN_LIST chain;
    runtime::get_item(chains, first_chain + c, &chain, where);
    read_points(points, point_kind, chain.first, chain.count, p, where);
    if (placement && placement->apply)
      for (L_POSITION& q : p) q = placement->apply(q, placement->context);
    for (int32_t i = 0; i < chain.count; ++i) {
      L_POSITION a = p[size_t(i)], b = p[size_t((i + 1) % chain.count)];
      if (a.y == b.y) continue;
      // Made where it is kept: the line is not put together apart and copied.
      lines.push_back(tmpl);
      FRACTURE_LINE& l = lines.back();
      l.leg = ++leg;
      set_edge_line(l, a, b);
      // A side made off a slanted edge takes the edge a scan left with it.
      int32_t e[4];
      if (!placement && l.dx != 0 && side_edge(cell, l.x_top, l.y_top, l.x_bottom, l.y_bottom, e)) {
        std::memcpy(l.reserved_1, e, 8);
        std::memcpy(l.reserved_2, e + 2, 8);
      }
      if (mirror) l.side = -l.side;
      l.line_number = line_counter ? (*line_counter)++ : next_line_number();
    }
  }
}

}  // namespace

void fracture_chains(int32_t layer, int32_t* line_counter, const POLYGON_INSTANCE& polygon,
                     int in_panel, int32_t cell, const PointMap* placement, int mirror,
                     int32_t chains, int32_t first_chain, int32_t chain_count, int32_t points,
                     int32_t output_lines, int point_kind, const char* where) {
  // A polygon's lines are added to the output at once, in the order they
  // were made, from a buffer kept from call to call.
  static std::vector<FRACTURE_LINE> lines;
  lines.clear();
  append_chain_lines(layer, line_counter, polygon, in_panel, cell, placement, mirror, chains, first_chain,
                     chain_count, points, point_kind, lines, where);
  if (!lines.empty()) runtime::add_items(output_lines, int32_t(lines.size()), lines.data(), where);
}

void fracture_polygon_lines(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                            int32_t* line_counter, std::vector<FRACTURE_LINE>& lines, const char* where) {
  if ((chains == 0) != (points == 0))
    runtime::abort_run("Internal error %s--ivchains=%d, ivpoints=%d", where, int(chains), int(points));
  // Lines of a polygon that lies strictly inside the panel window are marked:
  // they need no clipping at the panel's edges.
  const int32_t* w = panel.panel_window;  // left, right, top, bottom
  int in_panel = polygon.left > w[0] && polygon.right < w[1] && polygon.top < w[2] &&
                 polygon.bottom > w[3];
  if (polygon.text_number != 0) {
    FRACTURE_LINE l{};
    set_line_header(l, polygon.header);
    l.line_number = line_counter ? (*line_counter)++ : next_line_number();
    l.text_number = polygon.text_number;
    l.header_short = polygon.from_device;
    l.inside_panel = int16_t(in_panel);
    l.cell = cell;
    l.x_top = l.x_bottom = polygon.left;
    l.y_top = l.y_bottom = polygon.top;
    l.leg = 1;
    l.slope_class = 2;
    lines.push_back(l);
    return;
  }
  if (chains == 0) runtime::abort_run("Internal error %s--ivchains=%d, ivpoints=%d", where, 0, 0);
  runtime::check_virtual_array_type(chains, 8, "CHAIN_LISTs", where);
  append_chain_lines(-1, line_counter, polygon, in_panel, cell, nullptr, 0, chains, polygon.first_chain,
                     polygon.chain_count, points, point_kind_of(points, where), lines, where);
}

void fracture_polygon(const POLYGON_INSTANCE& polygon, int32_t chains, int32_t points, int32_t cell,
                      int32_t output_lines, int32_t* line_counter, const char* where) {
  runtime::check_virtual_array_type(output_lines, kFractureLineBytes, "FRACTURE_LINEs", where);
  static std::vector<FRACTURE_LINE> lines;
  lines.clear();
  fracture_polygon_lines(polygon, chains, points, cell, line_counter, lines, where);
  if (!lines.empty()) runtime::add_items(output_lines, int32_t(lines.size()), lines.data(), where);
}

void copypoly(PolygonCopy r) {
  PolygonCopies copies(r.polygons, r.chains, r.vertices);
  copies.add(r);
  copies.flush();
}

PolygonCopies::PolygonCopies(int32_t polygons, int32_t chains, int32_t vertices)
    : polygons_(polygons), chains_(chains), vertices_(vertices) {}

void PolygonCopies::add(const PolygonCopy& r) {
  const char* where = "copypoly";
  if (r.polygons != polygons_ || r.chains != chains_ || r.vertices != vertices_)
    runtime::abort_run("Internal error copypoly--2");
  // Full batches go first; the copies number their chains, vertices and
  // polygons after what the arrays and the batch already hold.
  if (held_polygons_.size() >= 1024 || vertices_added_ >= 8192) flush();
  if (polygon_base_ < 0) {
    polygon_base_ = runtime::number_of_items(polygons_, where);
    chain_base_ = runtime::number_of_items(chains_, where);
    vertex_base_ = runtime::number_of_items(vertices_, where);
    vertices_added_ = 0;
  }
  POLYGON_LIST copy = r.source;
  copy.first_chain = chain_base_ + int32_t(held_chains_.size());
  copy.first_vertex = vertex_base_ + vertices_added_;
  copy.header.polygon_number = polygon_base_ + int32_t(held_polygons_.size()) + 1;
  if (r.new_layer > 0) copy.header.layer = r.new_layer;
  // The chains are read at once, each chain's vertices following the last
  // chain's.
  const int32_t chain_count = r.source.chain_count > 0 ? r.source.chain_count : 0;
  source_chains_.resize(size_t(chain_count));
  if (chain_count > 0 && runtime::get_items(r.source_chains, r.source.first_chain, chain_count,
                                             source_chains_.data(), chain_count, where) != chain_count)
    runtime::abort_run("Internal error copypoly--1");
  int32_t first = copy.first_vertex;
  // The polygon's header and device number, the same in every vertex, are
  // laid out once and copied as one block.
  constexpr size_t kTail = offsetof(VERTEX_TYPE, from_device) + sizeof(int16_t) - offsetof(VERTEX_TYPE, header);
  static_assert(offsetof(VERTEX_TYPE, header) + kTail == sizeof(VERTEX_TYPE));
  VERTEX_TYPE tail{};
  tail.header = copy.header;
  tail.from_device = copy.from_device;
  const unsigned char* tail_bytes = reinterpret_cast<const unsigned char*>(&tail) + offsetof(VERTEX_TYPE, header);
  // The vertices go straight into the destination array, read from the
  // source into the room the array hands out and renumbered there: no list
  // holds them, as nothing else adds to the array until flush() (only the
  // chain and polygon lists wait for it).
  bool room_taken = false;
  for (const CHAIN_LIST& chain : source_chains_) {
    held_chains_.push_back(CHAIN_LIST{first, chain.count});
    if (chain.count <= 0) continue;
    int32_t done = 0;
    while (done < chain.count) {
      int32_t got = 0;
      VERTEX_TYPE* run =
          static_cast<VERTEX_TYPE*>(runtime::to_add_items(vertices_, chain.count - done, &got, where));
      if (!run || got <= 0) runtime::abort_run("Internal error copypoly--3");
      room_taken = true;
      const int32_t read = runtime::get_items(r.source_vertices, chain.first + done, got, run, got, where);
      if (read < got) std::memset(static_cast<void*>(run + read), 0, size_t(got - read) * sizeof(VERTEX_TYPE));
      for (int32_t k = 0; k < got; ++k) {
        const int32_t i = done + k;
        VERTEX_TYPE& x = run[k];
        std::memcpy(reinterpret_cast<unsigned char*>(&x) + offsetof(VERTEX_TYPE, header), tail_bytes, kTail);
        x.vertex_number = first + i;
        x.last = i == 0 ? first + chain.count - 1 : first + i - 1;
        x.next = i + 1 == chain.count ? first : first + i + 1;
        x.polygon_index = copy.header.polygon_number;
        x.tree[0] = x.tree[1] = -1;
      }
      done += got;
    }
    first += chain.count;
    vertices_added_ += chain.count;
  }
  if (room_taken) runtime::unlock(vertices_, 1, where);
  held_polygons_.push_back(copy);
}

void PolygonCopies::flush() {
  const char* where = "copypoly";
  if (!held_chains_.empty()) runtime::add_items(chains_, int32_t(held_chains_.size()), held_chains_.data(), where);
  if (!held_polygons_.empty())
    runtime::add_items(polygons_, int32_t(held_polygons_.size()), held_polygons_.data(), where);
  held_chains_.clear();
  held_polygons_.clear();
  polygon_base_ = chain_base_ = vertex_base_ = -1;
  vertices_added_ = 0;
}

void constcp(int32_t polygon_lists, int32_t list_chains, int32_t list_vertices, int32_t polygons,
             int32_t chains, int32_t positions, int32_t boxes, int32_t texts, const char* where) {
  int32_t n = runtime::number_of_items(polygon_lists, where);
  MeetingPointsOfLists meeting(polygon_lists, list_chains, list_vertices);
  for (int32_t i = 0; i < n; ++i) {
    POLYGON_LIST p;
    runtime::get_item(polygon_lists, i, &p, where);
    if (p.text_number != 0) continue;
    if (p.rectangle && boxes) {
      const int64_t t = input_pass.smooth_tolerance;
      if (int64_t(p.right) - p.left > t && int64_t(p.top) - p.bottom > t) {
        BOX_INSTANCE b;
        std::memcpy(&b, &p, 38);
        b.left = p.left;
        b.right = p.right;
        b.top = p.top;
        b.bottom = p.bottom;
        runtime::add_item(boxes, &b, where);
      }
      continue;
    }
    PolygonBuild r;
    std::memcpy(&r.polygon, &p, sizeof(POLYGON_INSTANCE));
    r.source_chains = list_chains;
    r.source_vertices = list_vertices;
    r.out_polygons = polygons;
    r.out_chains = chains;
    r.out_positions = positions;
    r.out_boxes = boxes;
    r.out_texts = texts;
    r.layer = p.header.layer;
    r.where = where;
    process_polygon(r);
  }
}

}  // namespace engine
